// The dialogs at scale, driven as a user would drive them, on a display (run under Xvfb):
// the edit dialog with 1,000 and 10,000 categories, the select-message dialog on a folder
// of 5,000 messages and the folder tree on a folder with 1,000 subfolders. Each figure
// includes the repaint that makes the result visible.
#include <windows.h>
#include <commctrl.h>
#include <mapix.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EditCatDlg.h"
#include "LanguageSettings.h"
#include "SelectCatMsgDlg.h"
#include "Settings.h"
#include "bench.h"
#include "helpers.h"
#include "resource.h"
#include "sandbox.h"
#include "standin.h"
#include "trace.h"
#include "wine_paths.h"

namespace {

const char* const PRODUCT_KEY = "Software\\Morvane\\Tandrel";
const char* const NAMES_KEY = "Software\\Morvane\\Languages\\1033";

// The project's language files and the built DLL's dialog templates, for one area's run;
// the machine's language set-up is put back afterwards.
class DialogEnvironment
{
public:
    DialogEnvironment()
    {
        m_hadDir = ReadMachineValue(PRODUCT_KEY, "LangDir", m_savedDir);
        m_hadName = ReadMachineValue(NAMES_KEY, "1033", m_savedName);
        m_hadGerman = ReadMachineValue(NAMES_KEY, "1031", m_savedGerman);
        std::string dir = UnixToWine(std::string(TANDREL_SOURCE_DIR) + "/lang");
        std::string name = "English", german = "German";
        WriteMachineValue(PRODUCT_KEY, "LangDir", &dir);
        WriteMachineValue(NAMES_KEY, "1033", &name);
        WriteMachineValue(NAMES_KEY, "1031", &german);
        InitLanguageModule();
        HRESULT hr = LoadLanguageFiles(1033);
        if (FAILED(hr))
            printf("LoadLanguageFiles failed: 0x%08lx\n", hr);
        m_ok = SUCCEEDED(hr);
        SetDefaultLanguageID(1033);
        std::string dll = UnixToWine(std::string(TANDREL_BUILD_DIR) + "/dist/Tandrel.dll");
        m_previous = g_hInstance;
        g_hInstance = LoadLibraryExA(dll.c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
        if (g_hInstance == NULL)
            printf("%s could not be loaded\n", dll.c_str());
        m_ok = m_ok && g_hInstance != NULL && m_sandbox.Ok();
        INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_LISTVIEW_CLASSES | ICC_TREEVIEW_CLASSES |
                                                     ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&icc);
    }
    ~DialogEnvironment()
    {
        if (g_hInstance != NULL)
            FreeLibrary(g_hInstance);
        g_hInstance = m_previous;
        CloseLanguageModule();
        WriteMachineValue(PRODUCT_KEY, "LangDir", m_hadDir ? &m_savedDir : NULL);
        WriteMachineValue(NAMES_KEY, "1033", m_hadName ? &m_savedName : NULL);
        WriteMachineValue(NAMES_KEY, "1031", m_hadGerman ? &m_savedGerman : NULL);
    }
    bool Ok() const { return m_ok; }

private:
    standin::RegistrySandbox m_sandbox;
    std::string m_savedDir, m_savedName, m_savedGerman;
    bool m_hadDir = false, m_hadName = false, m_hadGerman = false, m_ok = false;
    HINSTANCE m_previous = NULL;
};

// Runs step on the dialog once its modal loop is up, then cancels it.
std::function<void(HWND)> s_step;

BOOL CALLBACK FindDialog(HWND hWnd, LPARAM lParam)
{
    char name[16] = "";
    GetClassNameA(hWnd, name, sizeof(name));
    if (strcmp(name, "#32770") == 0 && IsWindowVisible(hWnd)) {
        *(HWND*)lParam = hWnd;
        return FALSE;
    }
    return TRUE;
}

void CALLBACK StepTimer(HWND, UINT, UINT_PTR idEvent, DWORD)
{
    // The dialog shows itself once its loop is idle: until then, wait for the next tick.
    HWND dlg = NULL;
    EnumThreadWindows(GetCurrentThreadId(), FindDialog, (LPARAM)&dlg);
    if (dlg == NULL)
        return;
    KillTimer(NULL, idEvent);
    if (s_step)
        s_step(dlg);
    if (IsWindow(dlg))
        PostMessageA(dlg, WM_COMMAND, IDCANCEL, 0);
}

template <class Dialog>
void RunDialog(Dialog& dlg, std::function<void(HWND)> step)
{
    s_step = step;
    SetTimer(NULL, 0, 1, StepTimer);
    dlg.DoModal(NULL);
    s_step = nullptr;
}

// A shared list of n categories in the body's form.
std::string MakeBody(int n)
{
    std::string body;
    unsigned value = 12345;
    for (int i = 0; i < n; ++i) {
        value = value * 1103515245u + 12345u;
        char line[64];
        snprintf(line, sizeof(line), "Category %05u-%d;%d\r\n", (value >> 8) % 100000, i,
                 (int)(value % 26) - 1);
        body += line;
    }
    return body;
}

class ListProfile
{
public:
    explicit ListProfile(const std::string& body)
    {
        m_store = m_profile.AddStore("Mailbox", true);
        standin::Message* list =
            m_store->IpmSubtree()->AddFolder("Shared")->AddMessage("Categories", body.c_str(), "IPM.Post");
        m_outlook.reset(new standin::Outlook(&m_profile, "12.0.4518.1014"));
        standin::Bytes key = m_store->RecordKey();
        standin::Bytes id = list->EntryId();
        SBinary keyBin = {(ULONG)key.size(), key.data()};
        SBinary idBin = {(ULONG)id.size(), id.data()};
        g_Settings.SetStoreRecordKey(&keyBin);
        g_Settings.SetItemEntryId(&idBin);
    }
    ~ListProfile() { g_Settings.Reset(); }
    _Application* App() { return (_Application*)m_outlook->Application(); }
    standin::Store* Store() { return m_store; }

private:
    standin::Profile m_profile{"Bench"};
    standin::Store* m_store = NULL;
    std::unique_ptr<standin::Outlook> m_outlook;
};

int ItemCount(HWND dlg, int id) { return ListView_GetItemCount(GetDlgItem(dlg, id)); }

// ---- The edit dialog ----

void BenchEditorOpen(int n, double& seconds, bool& ok)
{
    ListProfile profile(MakeBody(n));
    CEditCatDlg dlg(profile.App());
    double start = BenchNow();
    RunDialog(dlg, [&](HWND hDlg) {
        UpdateWindow(hDlg);
        seconds = BenchNow() - start;
        ok = ItemCount(hDlg, IDC_EDITCAT_LIST) == n;
    });
}

// Median of five adds of a new name and five deletes of a selected category.
void BenchEditorActions(int n, double& add, double& remove, bool& ok)
{
    ListProfile profile(MakeBody(n));
    CEditCatDlg dlg(profile.App());
    std::vector<double> adds, removes;
    RunDialog(dlg, [&](HWND hDlg) {
        HWND name = GetDlgItem(hDlg, IDC_EDITCAT_NAME);
        HWND combo = GetDlgItem(hDlg, IDC_EDITCAT_COLOR);
        HWND list = GetDlgItem(hDlg, IDC_EDITCAT_LIST);
        UpdateWindow(hDlg);
        int expected = n;
        for (int i = 0; i < 5; ++i) {
            SetFocus(name);
            SetWindowTextA(name, ("Added category " + std::to_string(i)).c_str());
            SetFocus(combo);
            SendMessageA(combo, CB_SETCURSEL, 5, 0);
            SendMessageA(hDlg, WM_COMMAND, MAKEWPARAM(IDC_EDITCAT_COLOR, CBN_SELCHANGE), (LPARAM)combo);
            double start = BenchNow();
            SendDlgItemMessageA(hDlg, IDC_EDITCAT_ADD, BM_CLICK, 0, 0);
            UpdateWindow(hDlg);
            adds.push_back(BenchNow() - start);
            ok = ok && ItemCount(hDlg, IDC_EDITCAT_LIST) == ++expected;
        }
        for (int i = 0; i < 5; ++i) {
            SetFocus(list);
            int item = (int)(expected / 2);
            ListView_SetItemState(list, item, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
            UpdateWindow(hDlg);
            double start = BenchNow();
            SendDlgItemMessageA(hDlg, IDC_EDITCAT_DELETE, BM_CLICK, 0, 0);
            UpdateWindow(hDlg);
            removes.push_back(BenchNow() - start);
            ok = ok && ItemCount(hDlg, IDC_EDITCAT_LIST) == --expected;
        }
    });
    add = BenchMedian(adds);
    remove = BenchMedian(removes);
    ok = ok && adds.size() == 5 && removes.size() == 5;
}

void BenchEditor()
{
    int savedLevel = TraceSetLevel(TRACE_ERROR);
    {
        DialogEnvironment environment;
        if (!environment.Ok()) {
            BenchFail("the dialogs' set-up failed");
            TraceSetLevel(savedLevel);
            return;
        }
        double add = 0, remove = 0, open = 0;
        bool okActions = true, okOpen = true;
        BenchEditorActions(1000, add, remove, okActions);
        std::vector<double> opens;
        for (int run = 0; run < 3; ++run) {
            double seconds = 0;
            BenchEditorOpen(10000, seconds, okOpen);
            opens.push_back(seconds);
        }
        open = BenchMedian(opens);
        printf("edit dialog, 1,000 categories: add %.1f ms, delete %.1f ms%s\n", add * 1e3, remove * 1e3,
               okActions ? "" : "  FAILED");
        printf("edit dialog, opening with 10,000 categories: %.1f ms%s\n", open * 1e3,
               okOpen ? "" : "  FAILED");
        BenchCheck("editor-add-1000", add * 1e3, 100, okActions);
        BenchCheck("editor-delete-1000", remove * 1e3, 100, okActions);
        BenchCheck("editor-open-10000", open * 1e3, 1000, okOpen);
    }
    TraceSetLevel(savedLevel);
}

// ---- The select-message dialog and the folder tree ----

HTREEITEM FindChild(HWND tree, HTREEITEM parent, const char* pszName)
{
    HTREEITEM item = parent == NULL ? TreeView_GetRoot(tree) : TreeView_GetChild(tree, parent);
    for (; item != NULL; item = TreeView_GetNextSibling(tree, item)) {
        char text[256] = "";
        TVITEMA tv = {};
        tv.mask = TVIF_HANDLE | TVIF_TEXT;
        tv.hItem = item;
        tv.pszText = text;
        tv.cchTextMax = sizeof(text);
        SendMessageA(tree, TVM_GETITEMA, 0, (LPARAM)&tv);
        if (strcmp(text, pszName) == 0)
            return item;
    }
    return NULL;
}

// A store with a folder of 5,000 messages, one of a single message and one of 1,000
// subfolders, in no particular order.
class BigProfile
{
public:
    BigProfile()
    {
        standin::Store* store = m_profile.AddStore("Mailbox", true);
        standin::Folder* big = store->IpmSubtree()->AddFolder("Big");
        unsigned value = 54321;
        for (int i = 0; i < 5000; ++i) {
            value = value * 1103515245u + 12345u;
            big->AddMessage("Message " + std::to_string((value >> 8) % 100000) + "-" + std::to_string(i),
                            "body", "IPM.Post");
        }
        store->IpmSubtree()->AddFolder("Small")->AddMessage("Only message", "body", "IPM.Post");
        standin::Folder* many = store->IpmSubtree()->AddFolder("Many");
        for (int i = 0; i < 1000; ++i) {
            value = value * 1103515245u + 12345u;
            many->AddFolder("Folder " + std::to_string((value >> 8) % 100000) + "-" + std::to_string(i));
        }
        m_outlook.reset(new standin::Outlook(&m_profile, "12.0.4518.1014"));
        g_Settings.Reset();
    }
    IDispatch* App() { return m_outlook->Application(); }

private:
    standin::Profile m_profile{"Bench"};
    std::unique_ptr<standin::Outlook> m_outlook;
};

void BenchFolders()
{
    int savedLevel = TraceSetLevel(TRACE_ERROR);
    {
        DialogEnvironment environment;
        if (!environment.Ok()) {
            BenchFail("the dialogs' set-up failed");
            TraceSetLevel(savedLevel);
            return;
        }
        BigProfile profile;
        std::vector<double> selects, expands;
        bool okSelect = true, okExpand = true;
        for (int run = 0; run < 3; ++run) {
            CSelectCatMsgDlg dlg(profile.App());
            RunDialog(dlg, [&](HWND hDlg) {
                HWND tree = GetDlgItem(hDlg, IDC_FOLDER_TREE);
                HTREEITEM store = FindChild(tree, NULL, "Mailbox");
                TreeView_Expand(tree, store, TVE_EXPAND);
                HTREEITEM big = FindChild(tree, store, "Big");
                HTREEITEM small = FindChild(tree, store, "Small");
                HTREEITEM many = FindChild(tree, store, "Many");
                UpdateWindow(hDlg);
                for (int i = 0; big != NULL && small != NULL && i < 2; ++i) {
                    double start = BenchNow();
                    TreeView_SelectItem(tree, big);
                    UpdateWindow(hDlg);
                    selects.push_back(BenchNow() - start);
                    okSelect = okSelect && ItemCount(hDlg, IDC_SELECT_MSG_LIST) == 5000;
                    TreeView_SelectItem(tree, small);
                    UpdateWindow(hDlg);
                }
                okSelect = okSelect && big != NULL && small != NULL;
                if (many == NULL) {
                    okExpand = false;
                    return;
                }
                double start = BenchNow();
                TreeView_Expand(tree, many, TVE_EXPAND);
                UpdateWindow(hDlg);
                expands.push_back(BenchNow() - start);
                int children = 0;
                for (HTREEITEM item = TreeView_GetChild(tree, many); item != NULL;
                     item = TreeView_GetNextSibling(tree, item))
                    ++children;
                okExpand = okExpand && children == 1000;
            });
        }
        double select = BenchMedian(selects), expand = BenchMedian(expands);
        printf("select-message dialog, folder of 5,000 messages: %.1f ms%s\n", select * 1e3,
               okSelect ? "" : "  FAILED");
        printf("folder tree, expanding 1,000 subfolders: %.1f ms%s\n", expand * 1e3,
               okExpand ? "" : "  FAILED");
        BenchCheck("select-folder-5000", select * 1e3, 500, okSelect);
        BenchCheck("tree-expand-1000", expand * 1e3, 500, okExpand);
    }
    TraceSetLevel(savedLevel);
}

BenchRegistration s_regEditor("editor", &BenchEditor);
BenchRegistration s_regFolders("folders", &BenchFolders);

}  // namespace
