// One user's Outlook for the two-user road: a Wine process of its own with its own
// HKEY_CURRENT_USER (a key the road names), its own profile (a mailbox and the shared
// "Public Folders" store of the road's file) and a stand-in Outlook of the version it
// is given, into which the real Tandrel.dll is loaded through COM as Outlook loads it.
//
// The road (test_road.exe) sends one command per line on stdin; every answer is one
// line "@@ OK ..." or "@@ ERR ..." on stdout. The dialogs and message boxes the add-in
// shows on this process's user-interface thread are acted on by steps the road queues
// (firstrun, box, edit), in the order they come up; each one is recorded, and with
// --demo=DIR photographed.
//
//   road_user.exe --user=B --version=11.0.5604 --hkcu=Software\... --store=C:\...
//                 [--no-store] [--go=EVENT] [--demo=DIR]
// An Outlook 12 user starts with the categories Work, Home and Private of its own (its
// mailbox lives as long as the process); an Outlook 11 user's list is in its registry.
#include <windows.h>
#include <commctrl.h>
#include <ole2.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CatHandler.h"
#include "OutlookInterfaces.h"
#include "dialog_driver.h"
#include "optionsdlg.h"
#include "resource.h"
#include "screenshot.h"
#include "standin.h"
#include "wine_paths.h"

namespace {

const char* kStoreName = "Public Folders";
const char* kFolderName = "Workgroup";
const char* kListSubject = "Tandrel";

struct Args {
    std::string user, version, hkcu, store, go, demo;
    bool noStore = false;
} g_args;

bool MajorAtLeast12() { return atoi(g_args.version.c_str()) >= 12; }

void Reply(const std::string& line)
{
    printf("@@ %s\n", line.c_str());
    fflush(stdout);
}

// ---- The user's own category list, read and seeded as Outlook keeps it ----

std::string SetText(CCatHandler& handler)
{
    std::string text;
    ULONG count = 0;
    handler.GetCatCount(&count);
    for (ULONG i = 0; i < count; ++i) {
        CatElement e = {NULL, 0};
        if (FAILED(handler.GetCatItem(i, &e)))
            continue;
        if (!text.empty())
            text += "|";
        text += std::string(e.pszName ? e.pszName : "") + ":" + std::to_string(e.lColor);
        free(e.pszName);
    }
    return text;
}

standin::Message* g_config = NULL;  // Outlook 12's XML list in the mailbox's calendar

std::string OwnList()
{
    CCatHandler handler;
    if (MajorAtLeast12()) {
        standin::Bytes stream = g_config->Binary(PR_ROAMING_XMLSTREAM);
        if (stream.empty() || FAILED(handler.ReadCatListFromXML(stream.data(), (ULONG)stream.size())))
            return "<unreadable>";
    } else if (FAILED(handler.ReadCatListFromRegistry(atoi(g_args.version.c_str())))) {
        return "";  // no list yet
    }
    return SetText(handler);
}

void SeedOwnList()
{
    CCatHandler handler;
    handler.AddCat("Work", 3);
    handler.AddCat("Home", 7);
    handler.AddCat("Private", 1);
    std::string xml;
    handler.CategoriesAsXML(xml);
    g_config->SetBinary(PR_ROAMING_XMLSTREAM, standin::Bytes(xml.begin(), xml.end()));
}

// ---- Windows that come up, and what the user does with them ----

struct Step {
    std::string what;  // "box", "firstrun", "createlist", "selectlist", "edit"
    std::function<void(HWND)> act;
};

std::deque<Step> g_steps;
std::vector<std::string> g_seen;  // "caption|text" of every window, in order
std::vector<HWND> g_known;
std::string g_label = "start";
int g_shots = 0;

std::string Slug(const std::string& text)
{
    std::string slug;
    for (char c : text) {
        if (isalnum((unsigned char)c))
            slug += (char)tolower((unsigned char)c);
        else if (!slug.empty() && slug.back() != '-')
            slug += '-';
        if (slug.size() >= 24)
            break;
    }
    while (!slug.empty() && slug.back() == '-')
        slug.pop_back();
    return slug.empty() ? "window" : slug;
}

void Photograph(HWND hwnd, const std::string& what)
{
    if (g_args.demo.empty())
        return;
    char name[256];
    snprintf(name, sizeof(name), "%s_%s_%02d_%s.bmp", g_label.c_str(), g_args.user.c_str(), ++g_shots,
             Slug(what).c_str());
    UpdateWindow(hwnd);
    Sleep(150);
    SaveScreenshot((g_args.demo + "\\" + name).c_str(), hwnd);
}

void RunStep(HWND hwnd)
{
    std::string caption = WindowText(hwnd);
    bool box = IsMessageBox(hwnd);
    std::string text = box ? MessageBoxText(hwnd) : "";
    for (char& c : text)
        if (c == '\r' || c == '\n')
            c = ' ';
    g_seen.push_back(caption + "|" + text);
    Photograph(hwnd, box ? "box-" + text : caption);
    if (g_steps.empty()) {
        g_seen.back() += "|unexpected";
        Answer(hwnd, box ? IDOK : IDCANCEL);
        return;
    }
    Step step = g_steps.front();
    g_steps.pop_front();
    if ((step.what == "box") != box) {
        g_seen.back() += "|not a " + step.what;
        Answer(hwnd, IDCANCEL);
        return;
    }
    step.act(hwnd);
}

void CALLBACK StepTimer(HWND, UINT, UINT_PTR id, DWORD)
{
    KillTimer(NULL, id);
    for (HWND hwnd : std::vector<HWND>(g_known)) {
        if (!IsWindow(hwnd) || GetPropA(hwnd, "RoadStepDone"))
            continue;
        if (!IsWindowVisible(hwnd)) {  // activated before its modal loop shows it
            SetTimer(NULL, 0, 10, StepTimer);
            continue;
        }
        SetPropA(hwnd, "RoadStepDone", (HANDLE)1);
        RunStep(hwnd);
    }
}

// A static control that loaded its bitmap from the dialog template destroys it with
// itself on Windows ("When will the static control automatically delete the image
// loaded into it", The Old New Thing, 2014-02-19); Wine's keeps it. The add-in never
// sets such an image itself, so the road deletes it as Windows would, and a bitmap
// that stays behind is the add-in's.
void DeleteTemplateBitmap(HWND hwnd)
{
    char cls[16] = "";
    GetClassNameA(hwnd, cls, sizeof(cls));
    if (lstrcmpiA(cls, "Static") != 0 || (GetWindowLongA(hwnd, GWL_STYLE) & SS_TYPEMASK) != SS_BITMAP)
        return;
    HGDIOBJ bitmap = (HGDIOBJ)SendMessageA(hwnd, STM_GETIMAGE, IMAGE_BITMAP, 0);
    if (bitmap != NULL) {
        SendMessageA(hwnd, STM_SETIMAGE, IMAGE_BITMAP, 0);  // gone before its control
        DeleteObject(bitmap);
    }
}

BOOL CALLBACK DeleteChildTemplateBitmap(HWND child, LPARAM)
{
    DeleteTemplateBitmap(child);
    return TRUE;
}

// A dialog in the list that is no longer a window went without the hook being told of it;
// it is not open.
void ForgetDeadWindows()
{
    g_known.erase(std::remove_if(g_known.begin(), g_known.end(), [](HWND hwnd) { return !IsWindow(hwnd); }),
                  g_known.end());
}

LRESULT CALLBACK CbtProc(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_ACTIVATE) {
        HWND hwnd = (HWND)wParam;
        char cls[16] = "";
        GetClassNameA(hwnd, cls, sizeof(cls));
        // Wine tells this thread's hook of the other user's windows as they come to the
        // front; only this thread's own dialogs are this user's to act on and to wait for.
        bool own = GetWindowThreadProcessId(hwnd, NULL) == GetCurrentThreadId();
        if (own && strcmp(cls, "#32770") == 0 &&
            std::find(g_known.begin(), g_known.end(), hwnd) == g_known.end()) {
            g_known.push_back(hwnd);
            SetTimer(NULL, 0, 10, StepTimer);  // acted on from the modal loop
        }
    } else if (code == HCBT_DESTROYWND) {
        HWND hwnd = (HWND)wParam;
        DeleteTemplateBitmap(hwnd);  // the hook is told of the window, not of its children
        EnumChildWindows(hwnd, DeleteChildTemplateBitmap, 0);
        RemovePropA(hwnd, "RoadStepDone");
        g_known.erase(std::remove_if(g_known.begin(), g_known.end(),
                                     [hwnd](HWND known) { return known == hwnd || IsChild(hwnd, known); }),
                      g_known.end());
    }
    return CallNextHookEx(NULL, code, wParam, lParam);
}

// The folder Public Folders/Workgroup in a dialog's folder tree, as the user opens it.
HTREEITEM TreeChild(HWND tree, HTREEITEM parent, const char* name)
{
    for (HTREEITEM item = parent ? TreeView_GetChild(tree, parent) : TreeView_GetRoot(tree); item;
         item = TreeView_GetNextSibling(tree, item)) {
        char text[256] = "";
        TVITEMA tv = {};
        tv.mask = TVIF_TEXT;
        tv.hItem = item;
        tv.pszText = text;
        tv.cchTextMax = sizeof(text);
        SendMessageA(tree, TVM_GETITEMA, 0, (LPARAM)&tv);
        if (strcmp(text, name) == 0)
            return item;
    }
    return NULL;
}

void SelectWorkgroupFolder(HWND dlg)
{
    HWND tree = GetDlgItem(dlg, IDC_FOLDER_TREE);
    HTREEITEM store = TreeChild(tree, NULL, kStoreName);
    if (!store)
        return;
    TreeView_Expand(tree, store, TVE_EXPAND);
    if (HTREEITEM folder = TreeChild(tree, store, kFolderName))
        TreeView_SelectItem(tree, folder);
}

int ListItem(HWND list, const std::string& name)
{
    int count = ListView_GetItemCount(list);
    for (int i = 0; i < count; ++i) {
        char text[256] = "";
        LVITEMA item = {};
        item.pszText = text;
        item.cchTextMax = sizeof(text);
        SendMessageA(list, LVM_GETITEMTEXTA, i, (LPARAM)&item);
        if (lstrcmpiA(text, name.c_str()) == 0)
            return i;
    }
    return -1;
}

void SelectListItem(HWND dlg, int listId, int index)
{
    HWND list = GetDlgItem(dlg, listId);
    SetFocus(list);
    ListView_SetItemState(list, index, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

// ---- The edit dialog, as a user types and clicks ----

std::vector<std::string> Split(const std::string& text, char sep)
{
    std::vector<std::string> parts;
    size_t at = 0;
    for (;;) {
        size_t end = text.find(sep, at);
        parts.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            return parts;
        at = end + 1;
    }
}

void TypeName(HWND dlg, const std::string& name)
{
    SetFocus(GetDlgItem(dlg, IDC_EDITCAT_NAME));
    SetItemText(dlg, IDC_EDITCAT_NAME, name.c_str());
}

void PickColor(HWND dlg, int colour)
{
    HWND combo = GetDlgItem(dlg, IDC_EDITCAT_COLOR);
    SetFocus(combo);
    SendMessageA(combo, CB_SETCURSEL, colour + 1, 0);
    SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(IDC_EDITCAT_COLOR, CBN_SELCHANGE), (LPARAM)combo);
}

bool SelectCategory(HWND dlg, const std::string& name)
{
    int index = ListItem(GetDlgItem(dlg, IDC_EDITCAT_LIST), name);
    if (index < 0)
        return false;
    SelectListItem(dlg, IDC_EDITCAT_LIST, index);
    return true;
}

// ops: "add:Name:colour", "color:Name:colour", "del:Name", "ren:Old:New", comma-separated.
std::string Edit(HWND dlg, const std::string& ops)
{
    std::string problems;
    for (const std::string& op : Split(ops, ',')) {
        std::vector<std::string> f = Split(op, ':');
        bool ok = false;
        if ((f[0] == "add" || f[0] == "color") && f.size() == 3) {
            TypeName(dlg, f[1]);
            PickColor(dlg, atoi(f[2].c_str()));
            ok = Click(dlg, IDC_EDITCAT_ADD);
        } else if (f[0] == "del" && f.size() == 2) {
            ok = SelectCategory(dlg, f[1]) && Click(dlg, IDC_EDITCAT_DELETE);
        } else if (f[0] == "ren" && f.size() == 3) {
            // Selecting shows its name and colour; the new name is added with that
            // colour, then the old one is deleted.
            ok = SelectCategory(dlg, f[1]);
            TypeName(dlg, f[2]);
            ok = ok && Click(dlg, IDC_EDITCAT_ADD) && SelectCategory(dlg, f[1]) && Click(dlg, IDC_EDITCAT_DELETE);
        }
        if (!ok)
            problems += " " + op;
    }
    return problems;
}

// ---- Outlook and the add-in ----

standin::Profile* g_profile = NULL;
standin::Outlook* g_outlook = NULL;
standin::OfficeExtensibility2* g_addin = NULL;
HKEY g_machine = NULL;  // the language registration the installer writes, for this user

HRESULT Start()
{
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(L"Tandrel.AddIn", &clsid);
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(clsid, NULL, CLSCTX_INPROC_SERVER, standin::IID_OfficeExtensibility2,
                              (void**)&g_addin);
    if (FAILED(hr))
        return hr;
    SAFEARRAY* custom = NULL;
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, g_machine);
    hr = g_addin->OnConnection(g_outlook->Application(), 1 /* ext_cm_Startup */, NULL, &custom);
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, NULL);
    if (SUCCEEDED(hr))
        g_addin->OnStartupComplete(&custom);
    return hr;
}

HRESULT Stop()
{
    if (!g_addin)
        return S_FALSE;
    SAFEARRAY* custom = NULL;
    g_addin->OnBeginShutdown(&custom);
    HRESULT hr = g_addin->OnDisconnection(0 /* ext_dm_HostShutdown */, &custom);
    g_addin->Release();
    g_addin = NULL;
    CoFreeUnusedLibrariesEx(0, 0);
    return hr;
}

// The options dialog with the add-in's page; act runs on the page's window.
std::string WithOptionsPage(const std::function<std::string(standin::OptionsDialog&, HWND)>& act)
{
    standin::OptionsDialog dialog;
    if (dialog.RaiseOptionsPagesAdd(g_outlook->ApplicationObject()) != 1 || dialog.PageCount() != 1)
        return "ERR no options page";
    if (FAILED(dialog.Show()))
        return "ERR the options dialog did not show";
    HWND page = dialog.PageWindow(0);
    standin::PumpMessages(100);
    Photograph(dialog.Window(), "options");
    std::string result = act(dialog, page);
    dialog.Close();
    standin::PumpMessages(50);
    return result;
}

std::string SetMode(const std::string& mode)
{
    int radio = mode == "auto" ? IDC_PAGE_RADIO_UPDATE_AUTO
                : mode == "ask" ? IDC_PAGE_RADIO_UPDATE_REQUEST
                                : IDC_PAGE_RADIO_UPDATE_MANUAL;
    return WithOptionsPage([&](standin::OptionsDialog& dialog, HWND page) -> std::string {
        Click(page, radio);
        Photograph(dialog.Window(), "options-" + mode);
        if (dialog.ApplyEnabled() && FAILED(dialog.ClickApply()))
            return "ERR apply failed";
        return IsItemChecked(page, radio) ? "OK" : "ERR the radio is not checked";
    });
}

std::string UpdateNow()
{
    return WithOptionsPage([](standin::OptionsDialog&, HWND page) -> std::string {
        return Click(page, IDC_PAGE_BUTTON_START_UPDATE) ? "OK" : "ERR the update button is disabled";
    });
}

// held: once the edits are made, says "HELD" and waits for the road's go before OK, so
// two users' dialogs are open at once.
std::string EditList(const std::string& ops, bool held)
{
    std::string problems;
    bool opened = false;
    g_steps.push_back({"edit", [&, held](HWND dlg) {
                           opened = true;
                           problems = Edit(dlg, ops);
                           Photograph(dlg, "edited");
                           if (held) {
                               Reply("HELD");
                               HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, g_args.go.c_str());
                               if (!go || WaitForSingleObject(go, 30000) != WAIT_OBJECT_0)
                                   problems += " no go";
                               if (go)
                                   CloseHandle(go);
                           }
                           Click(dlg, IDOK);
                       }});
    std::string result = WithOptionsPage([&](standin::OptionsDialog&, HWND page) -> std::string {
        return Click(page, IDC_PAGE_BUTTON_EDIT_CATEGORIES) ? "OK" : "ERR the edit button is disabled";
    });
    if (!opened) {
        g_steps.pop_back();  // never ran: it must not act on a later window
        return "ERR the edit dialog did not come up";
    }
    if (!problems.empty())
        return "ERR could not do:" + problems;
    return result;
}

void QueueFirstRun(const std::string& choice)
{
    bool create = choice == "create";
    g_steps.push_back({"firstrun", [create](HWND dlg) {
                           Click(dlg, create ? IDC_FIRSTRUN_CREATE_LIST : IDC_FIRSTRUN_CHOOSE_LIST);
                           Photograph(dlg, "firstrun-chosen");
                           Click(dlg, IDOK);
                       }});
    if (create) {
        g_steps.push_back({"createlist", [](HWND dlg) {
                               SelectWorkgroupFolder(dlg);
                               Photograph(dlg, "createlist-folder");
                               Click(dlg, IDOK);
                           }});
    } else {
        g_steps.push_back({"selectlist", [](HWND dlg) {
                               SelectWorkgroupFolder(dlg);
                               int item = ListItem(GetDlgItem(dlg, IDC_SELECT_MSG_LIST), kListSubject);
                               if (item >= 0)
                                   SelectListItem(dlg, IDC_SELECT_MSG_LIST, item);
                               Photograph(dlg, "selectlist-chosen");
                               Click(dlg, IDOK);
                           }});
    }
}

void QueueBox(const std::string& answer)
{
    int id = answer == "yes" ? IDYES : answer == "no" ? IDNO : IDOK;
    g_steps.push_back({"box", [id](HWND box) { Answer(box, id); }});
}

// ---- Leaks: what this process holds now against what it held before the add-in ----

struct Counts {
    long buffers, objects;
    DWORD gdi, user;
    int windows, gdiTable;
};

// Wine's GetGuiResources counts nothing. Its GDI handle table takes a bare index as a
// handle of any generation, so the live GDI objects of the process can be counted by
// probing every index.
int GdiObjectsInTable()
{
    int n = 0;
    for (ULONG_PTR i = 1; i < 0x10000; ++i)
        if (GetObjectType((HGDIOBJ)i) != 0)
            ++n;
    return n;
}

BOOL CALLBACK CountWindow(HWND, LPARAM count)
{
    ++*(int*)count;
    return TRUE;
}

int WindowCount()
{
    int windows = 0;
    EnumThreadWindows(GetCurrentThreadId(), CountWindow, (LPARAM)&windows);
    HWND child = NULL;
    while ((child = FindWindowExA(HWND_MESSAGE, child, NULL, NULL)) != NULL) {
        DWORD pid = 0;
        GetWindowThreadProcessId(child, &pid);
        if (pid == GetCurrentProcessId())
            ++windows;
    }
    return windows;
}

Counts Now()
{
    Counts c;
    c.buffers = standin::MapiLiveBuffers();
    c.objects = standin::LiveObjects();
    c.gdi = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    c.user = GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
    // Wine counts no GUI resources; the windows of this thread are counted instead.
    c.gdiTable = GdiObjectsInTable();
    c.windows = WindowCount();
    return c;
}

Counts g_start;

// The class names of the windows Now() counts, to tell which one a leak is.
BOOL CALLBACK AddWindowClass(HWND hwnd, LPARAM text)
{
    char name[64] = "";
    GetClassNameA(hwnd, name, sizeof(name));
    *(std::string*)text += std::string(" ") + name;
    return TRUE;
}

std::string WindowClasses()
{
    std::string text;
    EnumThreadWindows(GetCurrentThreadId(), AddWindowClass, (LPARAM)&text);
    HWND child = NULL;
    while ((child = FindWindowExA(HWND_MESSAGE, child, NULL, NULL)) != NULL) {
        DWORD pid = 0;
        GetWindowThreadProcessId(child, &pid);
        if (pid == GetCurrentProcessId())
            AddWindowClass(child, (LPARAM)&text);
    }
    return text;
}

std::string g_startClasses;

std::string GdiTypes()
{
    int types[16] = {0};
    for (ULONG_PTR i = 1; i < 0x10000; ++i) {
        DWORD t = GetObjectType((HGDIOBJ)i);
        if (t > 0 && t < 16)
            ++types[t];
    }
    std::string text;
    for (int t = 1; t < 16; ++t)
        if (types[t])
            text += " t" + std::to_string(t) + "=" + std::to_string(types[t]);
    return text;
}

std::string Leaks()
{
    Counts now = Now();

    char text[256];
    snprintf(text, sizeof(text),
             "buffers=%ld objects=%ld gdi=%ld user=%ld windows=%d gditable=%d (gdi %lu user %lu gditable %d at start)",
             now.buffers - g_start.buffers, now.objects - g_start.objects, (long)now.gdi - (long)g_start.gdi,
             (long)now.user - (long)g_start.user, now.windows - g_start.windows, now.gdiTable - g_start.gdiTable,
             g_start.gdi, g_start.user, g_start.gdiTable);
    if (now.windows != g_start.windows)
        return std::string(text) + " windows at start:" + g_startClasses + "; now:" + WindowClasses();
    return text;
}

// ---- Commands ----

void Pump(DWORD ms, const std::function<bool()>& done = nullptr)
{
    DWORD until = GetTickCount() + ms;
    while ((LONG)(until - GetTickCount()) > 0 && !(done && done())) {
        MsgWaitForMultipleObjects(0, NULL, FALSE, 10, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
}

// The dialogs still open, for a wait that timed out.
std::string OpenDialogsText()
{
    std::string text;
    for (HWND hwnd : g_known)
        text += " [" + WindowText(hwnd) + (IsWindowVisible(hwnd) ? "" : ", hidden") + "]";
    return text.empty() ? " none" : text;
}

std::string SeenText()
{
    std::string text;
    for (const std::string& s : g_seen)
        text += (text.empty() ? "" : " ;; ") + s;
    return text;
}

bool Handle(const std::string& line)
{
    size_t space = line.find(' ');
    std::string verb = line.substr(0, space), rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (verb == "label") {
        g_label = rest;
        Reply("OK");
    } else if (verb == "firstrun") {
        QueueFirstRun(rest);
        Reply("OK");
    } else if (verb == "box") {
        QueueBox(rest);
        Reply("OK");
    } else if (verb == "start") {
        HRESULT hr = Start();
        char text[64];
        snprintf(text, sizeof(text), "OK %08lx", (unsigned long)hr);
        Reply(text);
    } else if (verb == "stop") {
        HRESULT hr = Stop();
        Pump(200);
        // A window whose end was posted goes on a loaded machine only when its message is
        // handled; a window really left over stays and is counted.
        Pump(3000, [] { return WindowCount() == g_start.windows; });
        Reply(SUCCEEDED(hr) ? "OK" : "ERR disconnect failed");
    } else if (verb == "mode") {
        Reply(SetMode(rest));
    } else if (verb == "update") {
        Reply(UpdateNow());
    } else if (verb == "edit" || verb == "edit-held") {
        Reply(EditList(rest, verb == "edit-held"));
    } else if (verb == "list") {
        Reply("OK " + OwnList());
    } else if (verb == "seen") {
        Reply("OK " + std::to_string(g_seen.size()) + " " + SeenText());
    } else if (verb == "wait") {
        // Until that many windows have come up and been acted on, no step is left and no
        // dialog is open, the windows meanwhile handled; an error if the time is up first.
        std::vector<std::string> f = Split(rest, ' ');
        size_t windows = (size_t)atoi(f[0].c_str());
        DWORD ms = f.size() > 1 ? (DWORD)atoi(f[1].c_str()) : 5000;
        auto met = [windows] {
            ForgetDeadWindows();
            return g_seen.size() >= windows && g_steps.empty() && g_known.empty();
        };
        Pump(ms, met);
        if (met())
            Reply("OK " + std::to_string(g_seen.size()));
        else
            Reply("ERR timed out: seen " + std::to_string(g_seen.size()) + " of " + std::to_string(windows) +
                  ", steps pending " + std::to_string(g_steps.size()) + ", dialogs open" + OpenDialogsText());
    } else if (verb == "waitlist") {
        // Until no dialog is open and the user's list reads as given; an error if the time
        // is up first.
        size_t at = rest.find(' ');
        DWORD ms = (DWORD)atoi(rest.substr(0, at).c_str());
        std::string want = at == std::string::npos ? "" : rest.substr(at + 1);
        auto met = [&want] {
            ForgetDeadWindows();
            return g_known.empty() && OwnList() == want;
        };
        Pump(ms, met);
        if (met())
            Reply("OK " + OwnList());
        else
            Reply("ERR timed out: list " + OwnList() + ", dialogs open" + OpenDialogsText());
    } else if (verb == "pump") {
        Pump((DWORD)atoi(rest.c_str()));
        Reply("OK");
    } else if (verb == "pending") {
        Reply("OK " + std::to_string(g_steps.size()));
    } else if (verb == "gdi") {
        Reply("OK " + std::to_string(GdiObjectsInTable()) + GdiTypes());
    } else if (verb == "leaks") {
        Reply("OK " + Leaks());
    } else if (verb == "quit") {
        Reply("OK");
        return false;
    } else {
        Reply("ERR unknown command " + verb);
    }
    return true;
}

// Commands wait in a queue of their own, not in the thread's message queue: a modal
// loop of the add-in would take and drop a thread message.
std::mutex g_commandMutex;
std::deque<std::string> g_commands;
HANDLE g_commandEvent = NULL;

void PushCommand(const std::string& text)
{
    std::lock_guard<std::mutex> lock(g_commandMutex);
    g_commands.push_back(text);
    SetEvent(g_commandEvent);
}

bool PopCommand(std::string* text)
{
    std::lock_guard<std::mutex> lock(g_commandMutex);
    if (g_commands.empty())
        return false;
    *text = g_commands.front();
    g_commands.pop_front();
    return true;
}

DWORD WINAPI ReadCommands(LPVOID)
{
    char line[4096];
    while (fgets(line, sizeof(line), stdin)) {
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        PushCommand(text);
    }
    PushCommand("quit");
    return 0;
}

// Handles commands as they come and every message meanwhile, until "quit".
void CommandLoop()
{
    for (;;) {
        DWORD r = MsgWaitForMultipleObjects(1, &g_commandEvent, FALSE, INFINITE, QS_ALLINPUT);
        if (r == WAIT_OBJECT_0) {
            std::string line;
            while (PopCommand(&line))
                if (!Handle(line))
                    return;
            continue;
        }
        MSG msg;
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
}

std::string Arg(const char* arg, const char* name)
{
    size_t n = strlen(name);
    return strncmp(arg, name, n) == 0 ? std::string(arg + n) : std::string();
}

void SetString(HKEY root, const char* path, const char* value, const std::string& text)
{
    HKEY key = NULL;
    if (RegCreateKeyExA(root, path, 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL) == ERROR_SUCCESS) {
        RegSetValueExA(key, value, 0, REG_SZ, (const BYTE*)text.c_str(), (DWORD)text.size() + 1);
        RegCloseKey(key);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!Arg(a, "--user=").empty()) g_args.user = Arg(a, "--user=");
        if (!Arg(a, "--version=").empty()) g_args.version = Arg(a, "--version=");
        if (!Arg(a, "--hkcu=").empty()) g_args.hkcu = Arg(a, "--hkcu=");
        if (!Arg(a, "--store=").empty()) g_args.store = Arg(a, "--store=");
        if (!Arg(a, "--go=").empty()) g_args.go = Arg(a, "--go=");
        if (!Arg(a, "--demo=").empty()) g_args.demo = Arg(a, "--demo=");
        g_args.noStore = g_args.noStore || strcmp(a, "--no-store") == 0;
    }
    OleInitialize(NULL);
    g_commandEvent = CreateEventA(NULL, FALSE, FALSE, NULL);

    // This user's HKEY_CURRENT_USER: a key of the road's, kept from one start to the next.
    HKEY user = NULL;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, g_args.hkcu.c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &user, NULL) !=
            ERROR_SUCCESS ||
        RegOverridePredefKey(HKEY_CURRENT_USER, user) != ERROR_SUCCESS) {
        Reply("ERR no registry of its own");
        return 2;
    }
    RegCreateKeyExA(HKEY_CURRENT_USER, "Machine", 0, NULL, 0, KEY_ALL_ACCESS, NULL, &g_machine, NULL);
    SetString(g_machine, "Software\\Morvane\\Tandrel", "LangDir", UnixToWine(std::string(TANDREL_SOURCE_DIR) + "/lang"));
    SetString(g_machine, "Software\\Morvane\\Languages\\1033", "1033", "English");
    SetString(g_machine, "Software\\Morvane\\Languages\\1033", "1031", "German");
    INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);

    {
        standin::Profile profile("User " + g_args.user);
        g_profile = &profile;
        standin::Store* mailbox = profile.AddStore("Mailbox", true);
        g_config = mailbox->Calendar()->AddMessage("IPM.Configuration.CategoryList", NULL,
                                                   "IPM.Configuration.CategoryList", true);
        if (!g_args.noStore && profile.AddSharedStore(kStoreName, g_args.store) == NULL) {
            Reply("ERR the shared store's file does not open");
            return 2;
        }
        {
            standin::Outlook outlook(&profile, g_args.version);
            g_outlook = &outlook;
            standin::AddConnectionPoint(outlook.ApplicationObject(), DIID_ApplicationEvents);
            if (MajorAtLeast12())
                SeedOwnList();
            g_start = Now();
            g_startClasses = WindowClasses();

            HHOOK hook = SetWindowsHookExA(WH_CBT, CbtProc, NULL, GetCurrentThreadId());
            CreateThread(NULL, 0, ReadCommands, NULL, 0, NULL);
            Reply("OK ready");
            CommandLoop();
            Stop();
            UnhookWindowsHookEx(hook);
            g_outlook = NULL;
        }
        g_profile = NULL;
    }
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, NULL);
    RegCloseKey(g_machine);
    RegOverridePredefKey(HKEY_CURRENT_USER, NULL);
    RegCloseKey(user);
    OleUninitialize();
    fflush(stdout);
    ExitProcess(0);  // the command reader may still wait on stdin
}
