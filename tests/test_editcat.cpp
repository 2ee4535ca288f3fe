// The edit-categories dialog over a stand-in shared list, the colour combo and icons,
// and the category list view.
#include <windows.h>
#include <commctrl.h>
#include <mapix.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CatHandler.h"
#include "CategoryColorComboBox.h"
#include "CategoryListView.h"
#include "DlgCategoryColors.h"
#include "control_spy.h"
#include "EditCatDlg.h"
#include "LanguageSettings.h"
#include "Settings.h"
#include "dialog_driver.h"
#include "helpers.h"
#include "lang_fixture.h"
#include "resource.h"
#include "sandbox.h"
#include "screenshot.h"
#include "sync_fixture.h"
#include "codepage_fixture.h"
#include "standin.h"
#include "wine_paths.h"

namespace {

std::string LanguageText(long id)
{
    char* text = NULL;
    if (FAILED(GetLanguageText(&text, id)) || !text)
        return std::string();
    std::string copy = text;
    free(text);
    return copy;
}

// The dialogs' templates and icons come from the built DLL; the language texts from the
// project's language files. HKEY_CURRENT_USER is a sandbox for the whole program, so the
// language module's current-language value never reaches the real one.
class DialogEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        m_sandbox = new standin::RegistrySandbox;
        ASSERT_TRUE(m_sandbox->Ok());
        m_languages = new langtest::LanguageRegistry;
        m_languages->SetLangDir(UnixToWine(std::string(TANDREL_SOURCE_DIR) + "/lang"));
        m_languages->SetName(1033, "English");
        m_languages->SetName(1031, "German");
        InitLanguageModule();
        ASSERT_EQ(LoadLanguageFiles(1033), S_OK);
        SetDefaultLanguageID(1033);
        ASSERT_FALSE(LanguageText(52).empty());

        std::string dll = UnixToWine(std::string(TANDREL_BUILD_DIR) + "/dist/Tandrel.dll");
        m_previous = g_hInstance;
        g_hInstance = LoadLibraryExA(dll.c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(g_hInstance, nullptr) << dll;
        INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&icc);
    }
    void TearDown() override
    {
        if (g_hInstance)
            FreeLibrary(g_hInstance);
        g_hInstance = m_previous;
        CloseLanguageModule();
        delete m_languages;
        delete m_sandbox;
    }

private:
    standin::RegistrySandbox* m_sandbox = NULL;
    langtest::LanguageRegistry* m_languages = NULL;
    HINSTANCE m_previous = NULL;
};

testing::Environment* const s_dialogs = testing::AddGlobalTestEnvironment(new DialogEnvironment);

// ---- Acting on the dialog as a user ----

HWND Item(HWND dlg, int id) { return GetDlgItem(dlg, id); }

// Typing: the field has the focus when its text changes.
void TypeName(HWND dlg, const char* text)
{
    SetFocus(Item(dlg, IDC_EDITCAT_NAME));
    SetItemText(dlg, IDC_EDITCAT_NAME, text);
}

// Picking a colour entry in the open combo: the focus is there, the selection changes
// and the combo tells its parent.
void PickColor(HWND dlg, int entry)
{
    HWND combo = Item(dlg, IDC_EDITCAT_COLOR);
    SetFocus(combo);
    SendMessageA(combo, CB_SETCURSEL, entry, 0);
    SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(IDC_EDITCAT_COLOR, CBN_SELCHANGE), (LPARAM)combo);
}

void SelectItem(HWND dlg, int index)
{
    HWND list = Item(dlg, IDC_EDITCAT_LIST);
    SetFocus(list);
    ListView_SetItemState(list, index, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

int SelectedColorEntry(HWND dlg)
{
    return (int)SendMessageA(Item(dlg, IDC_EDITCAT_COLOR), CB_GETCURSEL, 0, 0);
}

int SelectedItem(HWND dlg)
{
    return ListView_GetNextItem(Item(dlg, IDC_EDITCAT_LIST), -1, LVNI_SELECTED);
}

// The list as "name:image|name:image", image being column 1's colour icon.
std::string ListText(HWND dlg)
{
    HWND list = Item(dlg, IDC_EDITCAT_LIST);
    std::string text;
    int count = ListView_GetItemCount(list);
    for (int i = 0; i < count; ++i) {
        char name[512] = "";
        ListView_GetItemText(list, i, 0, name, sizeof(name));
        LVITEMA sub = {};
        sub.mask = LVIF_IMAGE;
        sub.iItem = i;
        sub.iSubItem = 1;
        ListView_GetItem(list, &sub);
        if (!text.empty())
            text += "|";
        text += std::string(name) + ":" + std::to_string(sub.iImage);
    }
    return text;
}

std::string ComboText(HWND dlg, int entry)
{
    HWND combo = Item(dlg, IDC_EDITCAT_COLOR);
    int length = (int)SendMessageA(combo, CB_GETLBTEXTLEN, entry, 0);
    if (length < 0)
        return "<none>";
    std::string text(length + 1, '\0');
    SendMessageA(combo, CB_GETLBTEXT, entry, (LPARAM)&text[0]);
    text.resize(length);
    return text;
}

// Lets the dialog paint before a screenshot.
void Pump(DWORD milliseconds)
{
    DWORD start = GetTickCount();
    while (GetTickCount() - start < milliseconds) {
        MSG msg;
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        Sleep(10);
    }
}

// ---- The dialog over a stand-in shared list ----

class EditCatDlg : public testing::Test
{
protected:
    void SetUp() override
    {
        m_mailbox = m_profile.AddStore("Mailbox", true);
        m_list = m_mailbox->IpmSubtree()->AddFolder("Shared")->AddMessage(
            "Categories", "beta;3\r\nAlpha;-1\r\n", "IPM.Post");
        m_outlook.reset(new standin::Outlook(&m_profile, "12.0.4518.1014"));
        standin::Bytes key = m_mailbox->RecordKey();
        standin::Bytes id = m_list->EntryId();
        SBinary keyBin = {(ULONG)key.size(), key.data()};
        SBinary idBin = {(ULONG)id.size(), id.data()};
        ASSERT_EQ(g_Settings.SetStoreRecordKey(&keyBin), S_OK);
        ASSERT_EQ(g_Settings.SetItemEntryId(&idBin), S_OK);
        // The Outlook stand-in makes its session on first use: before the leak counts.
        IMAPISession* session = NULL;
        ASSERT_EQ(GetMapiSession(m_outlook->Application(), &session), S_OK);
        session->Release();
    }
    void TearDown() override
    {
        standin::ClearFaults();
        g_Settings.Reset();
        m_outlook.reset();
    }

    void SetBody(const std::string& body) { m_list->SetString(PR_BODY_A, body); }
    // The settings name this message as the shared list.
    void PointAt(standin::Message* message)
    {
        m_list = message;
        standin::Bytes id = message->EntryId();
        SBinary idBin = {(ULONG)id.size(), id.data()};
        ASSERT_EQ(g_Settings.SetItemEntryId(&idBin), S_OK);
    }
    std::string Body() { return m_list->String(PR_BODY_A); }
    int Saves() { return m_list->SaveCount(); }

    // Opens the dialog and hands it to step; whatever step leaves open is cancelled.
    INT_PTR Run(DialogDriver& driver)
    {
        long objects = standin::LiveObjects();
        long buffers = standin::MapiLiveBuffers();
        INT_PTR result = -1;
        {
            CEditCatDlg dlg((_Application*)m_outlook->Application());
            result = dlg.DoModal(NULL);
        }
        EXPECT_TRUE(driver.Unexpected().empty());
        EXPECT_EQ(standin::LiveObjects(), objects);
        EXPECT_EQ(standin::MapiLiveBuffers(), buffers);
        return result;
    }
    // The dialog alone, and whatever boxes come up after it, in order.
    // boxesFirst: the boxes come up while the dialog opens, before it shows.
    INT_PTR RunWith(std::function<void(HWND)> step, std::vector<DialogDriver::Step> boxes = {},
                    bool boxesFirst = false)
    {
        DialogDriver driver;
        if (boxesFirst)
            for (auto& box : boxes)
                driver.Then(box);
        driver.Then([step](HWND dlg) {
            step(dlg);
            if (IsWindow(dlg))
                Answer(dlg, IDCANCEL);
        });
        if (!boxesFirst)
            for (auto& box : boxes)
                driver.Then(box);
        INT_PTR result = Run(driver);
        m_boxes.clear();
        for (const auto& seen : driver.Windows())
            if (seen.messageBox)
                m_boxes.push_back(seen);
        EXPECT_EQ(driver.Pending(), 0u);
        return result;
    }

    standin::Profile m_profile{"Default"};
    standin::Store* m_mailbox = NULL;
    standin::Message* m_list = NULL;
    std::unique_ptr<standin::Outlook> m_outlook;
    std::vector<DialogDriver::Seen> m_boxes;
};

// A message box step: records nothing itself (the driver does), answers with answer.
DialogDriver::Step AnswerBox(int answer)
{
    return [answer](HWND box) {
        EXPECT_TRUE(IsMessageBox(box));
        Answer(box, answer);
    };
}

TEST_F(EditCatDlg, OpensWithTheListInOrderAndTheColourCombo)
{
    std::string list, caption, head0, head1, okText;
    std::vector<std::string> entries;
    bool ownerDrawn = false, addEnabled = true, deleteEnabled = true;
    COLORREF iconBorder = 0, iconMiddle = 0;
    int images = 0, selected = 0, colorEntry = -2;
    INT_PTR result = RunWith([&](HWND dlg) {
        list = ListText(dlg);
        caption = WindowText(dlg);
        okText = ItemText(dlg, IDOK);
        HWND lv = Item(dlg, IDC_EDITCAT_LIST);
        char text[128] = "";
        LVCOLUMNA column = {};
        column.mask = LVCF_TEXT;
        column.pszText = text;
        column.cchTextMax = sizeof(text);
        ListView_GetColumn(lv, 0, &column);
        head0 = text;
        ListView_GetColumn(lv, 1, &column);
        head1 = text;
        images = ImageList_GetImageCount(ListView_GetImageList(lv, LVSIL_SMALL));
        HWND combo = Item(dlg, IDC_EDITCAT_COLOR);
        for (int k = 0; k < (int)SendMessageA(combo, CB_GETCOUNT, 0, 0); ++k)
            entries.push_back(ComboText(dlg, k));
        ownerDrawn = (GetWindowLongA(combo, GWL_STYLE) & CBS_OWNERDRAWFIXED) != 0;
        // Entry 16 (colour 15) drawn as the combo draws it: its icon, then its name.
        HDC screen = GetDC(NULL);
        HDC dc = CreateCompatibleDC(screen);
        HBITMAP bitmap = CreateCompatibleBitmap(screen, 120, 18);
        HGDIOBJ old = SelectObject(dc, bitmap);
        DRAWITEMSTRUCT item = {};
        item.CtlType = ODT_COMBOBOX;
        item.CtlID = IDC_EDITCAT_COLOR;
        item.itemID = 16;
        item.itemAction = ODA_DRAWENTIRE;
        item.hwndItem = combo;
        item.hDC = dc;
        item.rcItem = {0, 0, 120, 18};
        SendMessageA(dlg, WM_DRAWITEM, IDC_EDITCAT_COLOR, (LPARAM)&item);
        iconBorder = GetPixel(dc, 2, 1 + 7);
        iconMiddle = GetPixel(dc, 2 + 7, 1 + 7);
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
        ReleaseDC(NULL, screen);
        selected = SelectedItem(dlg);
        colorEntry = SelectedColorEntry(dlg);
        addEnabled = IsItemEnabled(dlg, IDC_EDITCAT_ADD);
        deleteEnabled = IsItemEnabled(dlg, IDC_EDITCAT_DELETE);
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(list, "Alpha:0|beta:4");
    EXPECT_EQ(caption, LanguageText(13));
    EXPECT_EQ(head0, LanguageText(14));
    EXPECT_EQ(head1, LanguageText(15));
    EXPECT_EQ(okText, LanguageText(18));
    EXPECT_EQ(images, 26);
    ASSERT_EQ(entries.size(), 26u);
    for (int k = 0; k < 26; ++k)
        EXPECT_EQ(entries[k], LanguageText(52 + k)) << "entry " << k;
    EXPECT_TRUE(ownerDrawn);
    EXPECT_EQ(iconBorder, RGB(0x66, 0x12, 0x17));
    EXPECT_EQ(iconMiddle, RGB(0xC0, 0x20, 0x2A));
    EXPECT_EQ(selected, -1);
    EXPECT_EQ(colorEntry, 0);
    EXPECT_FALSE(addEnabled);
    EXPECT_FALSE(deleteEnabled);
    EXPECT_TRUE(m_boxes.empty());
}

TEST_F(EditCatDlg, AddIsEnabledByTypedInputOnly)
{
    struct Seen
    {
        bool add, del;
        std::string name;
        int color, selected;
    };
    std::vector<Seen> seen;
    RunWith([&](HWND dlg) {
        auto look = [&] {
            seen.push_back({IsItemEnabled(dlg, IDC_EDITCAT_ADD), IsItemEnabled(dlg, IDC_EDITCAT_DELETE),
                            ItemText(dlg, IDC_EDITCAT_NAME), SelectedColorEntry(dlg), SelectedItem(dlg)});
        };
        TypeName(dlg, "Work");
        look();  // 0: typed
        TypeName(dlg, "");
        look();  // 1: emptied again
        SelectItem(dlg, 1);
        look();  // 2: a selection fills the fields, which is no input
        TypeName(dlg, "beta2");
        look();  // 3: typing keeps the selection
        SelectItem(dlg, 0);
        look();  // 4: another selection drops the input
        PickColor(dlg, 7);
        look();  // 5: a picked colour is input
    });
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_TRUE(seen[0].add);
    EXPECT_FALSE(seen[0].del);
    EXPECT_FALSE(seen[1].add);
    EXPECT_FALSE(seen[2].add);
    EXPECT_TRUE(seen[2].del);
    EXPECT_EQ(seen[2].name, "beta");
    EXPECT_EQ(seen[2].color, 4);
    EXPECT_TRUE(seen[3].add);
    EXPECT_EQ(seen[3].selected, 1);
    EXPECT_FALSE(seen[4].add);
    EXPECT_EQ(seen[4].name, "Alpha");
    EXPECT_EQ(seen[4].color, 0);
    EXPECT_TRUE(seen[5].add);
    EXPECT_EQ(seen[5].color, 7);
}

// Each row: what the user does, then the list shown and the body that OK writes.
struct EditCase
{
    const char* what;
    std::function<void(HWND)> act;
    const char* list;  // nullptr: OK itself adds
    const char* body;
};

void Add(HWND dlg, const char* name, int entry)
{
    TypeName(dlg, name);
    PickColor(dlg, entry);
    EXPECT_TRUE(Click(dlg, IDC_EDITCAT_ADD)) << name;
}

TEST_F(EditCatDlg, EditsAndOkWritesExactlyTheSet)
{
    const EditCase cases[] = {
        {"add", [](HWND d) { Add(d, "Gamma", 5); }, "Alpha:0|beta:4|Gamma:5",
         "Alpha;-1\r\nbeta;3\r\nGamma;4\r\n"},
        {"add without colour", [](HWND d) { Add(d, "Gamma", 0); }, "Alpha:0|beta:4|Gamma:0",
         "Alpha;-1\r\nbeta;3\r\nGamma;-1\r\n"},
        {"same name in other case replaces it", [](HWND d) { Add(d, "alpha", 5); }, "alpha:5|beta:4",
         "alpha;4\r\nbeta;3\r\n"},
        {"colour change of a selected one",
         [](HWND d) {
             SelectItem(d, 1);
             PickColor(d, 25);
             EXPECT_TRUE(Click(d, IDC_EDITCAT_ADD));
         },
         "Alpha:0|beta:25", "Alpha;-1\r\nbeta;24\r\n"},
        {"rename is delete and add",
         [](HWND d) {
             SelectItem(d, 0);
             EXPECT_TRUE(Click(d, IDC_EDITCAT_DELETE));
             Add(d, "Aleph", 1);
         },
         "Aleph:1|beta:4", "Aleph;0\r\nbeta;3\r\n"},
        {"delete", [](HWND d) {
             SelectItem(d, 1);
             EXPECT_TRUE(Click(d, IDC_EDITCAT_DELETE));
         },
         "Alpha:0", "Alpha;-1\r\n"},
        {"delete all", [](HWND d) {
             SelectItem(d, 0);
             EXPECT_TRUE(Click(d, IDC_EDITCAT_DELETE));
             SelectItem(d, 0);
             EXPECT_TRUE(Click(d, IDC_EDITCAT_DELETE));
         },
         "", ""},
        {"typed but not added is added by OK",
         [](HWND d) {
             TypeName(d, "Zed");
             PickColor(d, 3);
         },
         nullptr, "Alpha;-1\r\nbeta;3\r\nZed;2\r\n"},
        {"spaces and high bytes are kept", [](HWND d) { Add(d, " K\xE4se ", 2); },
         " K\xE4se :2|Alpha:0|beta:4", " K\xE4se ;1\r\nAlpha;-1\r\nbeta;3\r\n"},
    };
    for (const EditCase& c : cases) {
        SetBody("beta;3\r\nAlpha;-1\r\n");
        int saves = Saves();
        std::string list;
        bool after = false;
        INT_PTR result = RunWith([&](HWND dlg) {
            c.act(dlg);
            list = ListText(dlg);
            after = !IsItemEnabled(dlg, IDC_EDITCAT_ADD) && SelectedItem(dlg) == -1;
            EXPECT_TRUE(Click(dlg, IDOK));
        });
        EXPECT_EQ(result, IDOK) << c.what;
        if (c.list) {
            EXPECT_EQ(list, c.list) << c.what;
            EXPECT_TRUE(after) << c.what;  // nothing pending, nothing selected after a change
        }
        EXPECT_EQ(Body(), c.body) << c.what;
        EXPECT_EQ(Saves(), saves + 1) << c.what;
        EXPECT_TRUE(m_boxes.empty()) << c.what;
    }
}

TEST_F(EditCatDlg, CancelWritesNothing)
{
    int saves = Saves();
    INT_PTR result = RunWith([&](HWND dlg) {
        Add(dlg, "Gamma", 5);
        SelectItem(dlg, 0);
        EXPECT_TRUE(Click(dlg, IDC_EDITCAT_DELETE));
        EXPECT_TRUE(Click(dlg, IDCANCEL));
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(Body(), "beta;3\r\nAlpha;-1\r\n");
    EXPECT_EQ(Saves(), saves);

    // The close box is a cancel too.
    result = RunWith([&](HWND dlg) {
        Add(dlg, "Gamma", 5);
        SendMessageA(dlg, WM_SYSCOMMAND, SC_CLOSE, 0);
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(Saves(), saves);
}

TEST_F(EditCatDlg, RefusesNamesTheListCannotCarry)
{
    const char* names[] = {"a;b", ";lead", "trail;", "two\r\nlines", "line\nfeed", "carriage\rreturn"};
    for (const char* name : names) {
        int saves = Saves();
        std::string list, field;
        bool stillOpen = false;
        RunWith(
            [&](HWND dlg) {
                TypeName(dlg, name);
                PickColor(dlg, 3);
                if (!IsItemEnabled(dlg, IDC_EDITCAT_ADD)) {
                    ADD_FAILURE() << "Add disabled for " << name;
                    return;
                }
                Click(dlg, IDC_EDITCAT_ADD);
                list = ListText(dlg);
                // OK with the refused input pending: told again, nothing saved, still open.
                Click(dlg, IDOK);
                stillOpen = IsWindow(dlg) && IsWindowVisible(dlg);
            },
            {AnswerBox(IDOK), AnswerBox(IDOK)});
        EXPECT_EQ(list, "Alpha:0|beta:4") << name;
        EXPECT_TRUE(stillOpen) << name;
        ASSERT_EQ(m_boxes.size(), 2u) << name;
        for (const auto& box : m_boxes) {
            EXPECT_EQ(box.text, LanguageText(TEXT_CATEGORY_NAME_REFUSED)) << name;
            EXPECT_EQ(box.caption, "Tandrel");
        }
        EXPECT_EQ(Saves(), saves) << name;
        EXPECT_EQ(Body(), "beta;3\r\nAlpha;-1\r\n") << name;
    }
    EXPECT_FALSE(LanguageText(TEXT_CATEGORY_NAME_REFUSED).empty());
}

TEST_F(EditCatDlg, DamagedListIsSavedOnlyWhenTheUserAgrees)
{
    SetBody("A;1\r\nB;x\r\nC;2\r\n");
    int saves = Saves();
    std::string list;
    bool openAfterNo = false;
    INT_PTR result = RunWith(
        [&](HWND dlg) {
            list = ListText(dlg);
            Click(dlg, IDOK);  // No
            openAfterNo = IsWindow(dlg) != FALSE;
            Click(dlg, IDCANCEL);
        },
        {AnswerBox(IDNO)});
    EXPECT_EQ(list, "A:2");
    EXPECT_TRUE(openAfterNo);
    EXPECT_EQ(result, IDCANCEL);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, LanguageText(TEXT_SAVE_DAMAGED_LIST));
    EXPECT_EQ(Saves(), saves);

    result = RunWith([&](HWND dlg) { Click(dlg, IDOK); }, {AnswerBox(IDYES)});
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(Body(), "A;1\r\n");
    EXPECT_EQ(Saves(), saves + 1);
}

TEST_F(EditCatDlg, UnreadableListIsNeverSavedOver)
{
    struct Case
    {
        const char* what;
        std::function<void(standin::Message*)> breakIt;
        long text;
    } cases[] = {
        {"body read fails",
         [](standin::Message*) { standin::FailCall("IMessage::GetProps", 1, MAPI_E_CALL_FAILED); },
         TEXT_LIST_NOT_READABLE},
        {"message gone", [](standin::Message* m) { m->Delete(); }, 80},
        {"message unknown to its store",
         [this](standin::Message* m) {
             m_mailbox->SetUnknownEntryIdError(true);
             m->Delete();
         },
         80},
    };
    for (const Case& c : cases) {
        PointAt(m_mailbox->IpmSubtree()->FindFolder("Shared")->AddMessage(
            c.what, "beta;3\r\nAlpha;-1\r\n", "IPM.Post"));
        standin::Message* list = m_list;
        int saves = list->SaveCount();
        c.breakIt(list);
        std::string shown;
        bool okEnabled = true, addEnabled = true, nameEnabled = true;
        INT_PTR result = RunWith(
            [&](HWND dlg) {
                shown = ListText(dlg);
                okEnabled = IsItemEnabled(dlg, IDOK);
                nameEnabled = IsItemEnabled(dlg, IDC_EDITCAT_NAME);
                TypeName(dlg, "Gamma");
                addEnabled = IsItemEnabled(dlg, IDC_EDITCAT_ADD);
                // Enter in the field is OK too: nothing happens.
                SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            },
            {AnswerBox(IDOK)}, true);
        EXPECT_EQ(result, IDCANCEL) << c.what;
        EXPECT_EQ(shown, "") << c.what;
        EXPECT_FALSE(okEnabled) << c.what;
        EXPECT_FALSE(addEnabled) << c.what;
        EXPECT_FALSE(nameEnabled) << c.what;
        EXPECT_EQ(list->SaveCount(), saves) << c.what;
        ASSERT_EQ(m_boxes.size(), 1u) << c.what;
        EXPECT_EQ(m_boxes[0].text, LanguageText(c.text)) << c.what;
        EXPECT_EQ(m_boxes[0].caption, "Tandrel");
        standin::ClearFaults();
    }
}

// Outlook's editor on a Unicode store saved the list as PR_BODY_W with a name this
// computer's code page cannot hold. The dialog shows the other names whole and never the
// name under a look-alike spelling; OK tells the user (text 101) and saves nothing, so
// the name is not lost for everybody. Also when the name came while the dialog was open.
TEST_F(EditCatDlg, AListWithANameTheCodePageCannotHoldIsNeverSavedOver)
{
    ASSERT_EQ(GetACP(), 1252u) << "the list is made for code page 1252";
    for (bool whileOpen : {false, true}) {
        SCOPED_TRACE(whileOpen ? "saved by another user while open" : "there at opening");
        if (whileOpen)
            SetBody("K\xE4se;4\r\nWork;9\r\n");
        else
            m_list->SetUnicode(PR_BODY_W, codepagetest::kUnicodeList);
        int saves = Saves();
        std::string shown, after;
        synctest::TraceCapture trace(TRACE_WARNING);
        INT_PTR result = RunWith(
            [&](HWND dlg) {
                shown = ListText(dlg);
                Add(dlg, "Gamma", 5);
                after = ListText(dlg);
                if (whileOpen)
                    m_list->SaveExternally(standin::Prop::Unicode(PR_BODY_W, codepagetest::kUnicodeList));
                Click(dlg, IDOK);
            },
            {[whileOpen](HWND box) {
                EXPECT_TRUE(IsMessageBox(box));
                if (!whileOpen)
                    EXPECT_TRUE(SaveScreenshot(ScreenshotPath("editcat_names_not_in_code_page").c_str(), box));
                Answer(box, IDOK);
            }});
        EXPECT_EQ(result, IDOK);
        EXPECT_EQ(shown, "K\xE4se:5|Work:10");
        EXPECT_EQ(after, "Gamma:5|K\xE4se:5|Work:10");
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0].text, LanguageText(TEXT_NAMES_NOT_IN_CODE_PAGE));
        EXPECT_EQ(m_boxes[0].caption, "Tandrel");
        EXPECT_EQ(Saves(), saves + (whileOpen ? 1 : 0));
        EXPECT_TRUE(m_list->HeldAsUnicode(PR_BODY_W));
        EXPECT_EQ(m_list->Unicode(PR_BODY_W), codepagetest::kUnicodeList);
        EXPECT_TRUE(trace.Has(codepagetest::kForeignNameLeftOut)) << trace.Log();
    }
    EXPECT_EQ(LanguageText(TEXT_NAMES_NOT_IN_CODE_PAGE),
              "The shared category list holds names that cannot be shown on this computer. It has "
              "not been changed.");
}

// A list too large for one property read opens whole and is saved whole; the editor's
// RTF and HTML copies of the old list go with the save.
TEST_F(EditCatDlg, ALargeListIsEditedWhole)
{
    // A store with a small limit: a hundred categories cross it (adding to a list of
    // hundreds takes the dialog seconds here).
    m_mailbox->SetPropertyLimit(1024);
    CCatHandler expected;
    std::string body;
    for (int i = 0; body.size() < 2 * 1024; ++i) {
        std::string name = "Category " + std::to_string(100000 + i);
        body += name + ";" + std::to_string(i % 25) + "\r\n";
        ASSERT_EQ(expected.AddCat(name.c_str(), (long)(i % 25)), S_OK);
    }
    SetBody(body);
    m_list->AddEditorFormats("beta;3");
    ASSERT_EQ(expected.AddCat("Gamma", 4L), S_OK);  // entry 5 is colour 4
    size_t shown = 0;
    INT_PTR result = RunWith([&](HWND dlg) {
        shown = (size_t)ListView_GetItemCount(GetDlgItem(dlg, IDC_EDITCAT_LIST));
        Add(dlg, "Gamma", 5);
        EXPECT_TRUE(Click(dlg, IDOK));
    });
    EXPECT_EQ(result, IDOK);
    ULONG count = 0;
    expected.GetCatCount(&count);
    EXPECT_EQ(shown + 1, (size_t)count);
    std::string saved = Body();
    EXPECT_EQ(saved.size(), synctest::BodyText(expected).size());
    EXPECT_TRUE(saved == synctest::BodyText(expected));
    EXPECT_FALSE(m_list->HasProp(PR_RTF_COMPRESSED));
    EXPECT_FALSE(m_list->HasProp(PR_HTML));
}

TEST_F(EditCatDlg, FailedSaveKeepsTheEdits)
{
    int saves = Saves();
    std::string listAfterFailure;
    INT_PTR result = RunWith(
        [&](HWND dlg) {
            Add(dlg, "Gamma", 5);
            standin::FailCall("IMessage::SaveChanges", 1, E_ACCESSDENIED);
            Click(dlg, IDOK);
            listAfterFailure = ListText(dlg);
            Click(dlg, IDOK);
        },
        {AnswerBox(IDOK)});
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(listAfterFailure, "Alpha:0|beta:4|Gamma:5");
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, LanguageText(TEXT_LIST_NOT_SAVED));
    EXPECT_EQ(Body(), "Alpha;-1\r\nbeta;3\r\nGamma;4\r\n");
    EXPECT_EQ(Saves(), saves + 1);
}

// The language module started again on a copy of the English file that lacks one
// colour name; the project's files come back when the object goes.
class LanguageWithoutText
{
public:
    explicit LanguageWithoutText(long textId)
    {
        std::string source = langtest::ReadBytes(UnixToWine(std::string(TANDREL_SOURCE_DIR) + "/lang/english.lng"));
        std::string prefix = "\r\n" + std::to_string(textId) + "\t";
        size_t at = source.find(prefix);
        EXPECT_NE(at, std::string::npos);
        size_t end = source.find("\r\n", at + prefix.size());
        source.erase(at, end - at);
        m_folder = langtest::TempFolder("editcat_lang");
        langtest::WriteBytes(m_folder + "\\english.lng", source);
        Restart(m_folder);
    }
    ~LanguageWithoutText()
    {
        Restart(UnixToWine(std::string(TANDREL_SOURCE_DIR) + "/lang"));
        langtest::RemoveFolder(m_folder);
    }

private:
    static void Restart(const std::string& folder)
    {
        CloseLanguageModule();
        langtest::SetMachineString(langtest::PRODUCT_KEY, "LangDir", folder);
        InitLanguageModule();
        EXPECT_EQ(LoadLanguageFiles(1033), S_OK);
        SetDefaultLanguageID(1033);
    }
    std::string m_folder;
};

TEST_F(EditCatDlg, MissingColourNameKeepsEveryEntry)
{
    std::vector<std::string> entries;
    {
        LanguageWithoutText language(60);  // colour 7
        ASSERT_TRUE(LanguageText(60).empty());
        RunWith(
            [&](HWND dlg) {
                for (int k = 0; k < (int)SendDlgItemMessageA(dlg, IDC_EDITCAT_COLOR, CB_GETCOUNT, 0, 0); ++k)
                    entries.push_back(ComboText(dlg, k));
            },
            {AnswerBox(IDOK)}, true);
    }
    ASSERT_EQ(entries.size(), 26u);
    EXPECT_EQ(entries[8], "ID_COLOR_07");
    EXPECT_EQ(entries[9], LanguageText(61));
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, LanguageText(78));
}

// Add, change and delete each rebuild the list once, with its redraw off while the items
// go in, and leave the same list as before: order, names and colour icons.
TEST_F(EditCatDlg, EachActionRefillsTheListOnceWithItsRedrawOff)
{
    SetBody("beta;3\r\nAlpha;-1\r\nGamma;7\r\n");
    struct Seen
    {
        int refills, inserts, insertsRedrawn;
        bool redraw;
        std::string list;
        int selected;
    };
    std::vector<Seen> seen;
    RunWith([&](HWND dlg) {
        auto watch = [&](std::function<void()> action) {
            ControlSpy spy(Item(dlg, IDC_EDITCAT_LIST));
            action();
            seen.push_back({spy.refills, spy.inserts, spy.insertsRedrawn, spy.redraw, ListText(dlg),
                            SelectedItem(dlg)});
        };
        watch([&] {
            TypeName(dlg, "Delta");
            PickColor(dlg, 5);
            Click(dlg, IDC_EDITCAT_ADD);
        });
        watch([&] {
            TypeName(dlg, "alpha");
            PickColor(dlg, 2);
            Click(dlg, IDC_EDITCAT_ADD);
        });
        watch([&] {
            SelectItem(dlg, 1);
            Click(dlg, IDC_EDITCAT_DELETE);
        });
    });
    const char* lists[] = {"Alpha:0|beta:4|Delta:5|Gamma:8", "alpha:2|beta:4|Delta:5|Gamma:8",
                           "alpha:2|Delta:5|Gamma:8"};
    const int counts[] = {4, 4, 3};
    ASSERT_EQ(seen.size(), 3u);
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].list, lists[i]) << i;
        EXPECT_EQ(seen[i].refills, 1) << i;
        EXPECT_EQ(seen[i].inserts, counts[i]) << i;
        EXPECT_EQ(seen[i].insertsRedrawn, 0) << i;
        EXPECT_TRUE(seen[i].redraw) << i;
        EXPECT_EQ(seen[i].selected, -1) << i;
    }
}

TEST_F(EditCatDlg, Screenshots)
{
    SetBody("Work;3\r\nhome;-1\r\nCustomers;7\r\nUrgent;0\r\nProjects;19\r\nHolidays;4\r\n");
    RunWith([&](HWND dlg) {
        SelectItem(dlg, 0);
        Pump(300);
        EXPECT_TRUE(SaveScreenshot(ScreenshotPath("editcat_dialog").c_str(), dlg));
        HWND combo = Item(dlg, IDC_EDITCAT_COLOR);
        SetFocus(combo);
        SendMessageA(combo, CB_SHOWDROPDOWN, TRUE, 0);
        Pump(300);
        EXPECT_TRUE(SaveScreenshot(ScreenshotPath("editcat_color_combo").c_str(), NULL));
        SendMessageA(combo, CB_SHOWDROPDOWN, FALSE, 0);
    });
}

// The module restarted with another current language for the life of the object.
class CurrentLanguage
{
public:
    explicit CurrentLanguage(long languageID) { Restart(languageID); }
    ~CurrentLanguage() { Restart(1033); }

private:
    static void Restart(long languageID)
    {
        CloseLanguageModule();
        InitLanguageModule();
        EXPECT_EQ(LoadLanguageFiles(languageID), S_OK);
        SetDefaultLanguageID(languageID);
    }
};

// Every colour name of both language files fits the combo, closed and dropped down,
// measured with the dialog's font; the combo stays beside the name field in the dialog.
TEST_F(EditCatDlg, ColourComboShowsEveryNameInFull)
{
    SetBody("Work;3\r\nhome;-1\r\nCustomers;7\r\n");
    struct Case
    {
        long language;
        const char* tag;
        const char* longName;  // one of the file's longest names
    } cases[] = {{1033, "english", "Dark maroon"}, {1031, "german", "Dunkles Kastanienbraun"}};
    for (const Case& c : cases) {
        CurrentLanguage language(c.language);
        std::vector<std::string> names;
        for (long id = 52; id <= 77; ++id)
            names.push_back(LanguageText(id));
        ASSERT_NE(std::find(names.begin(), names.end(), c.longName), names.end()) << c.tag;
        RunWith([&](HWND dlg) {
            Pump(300);  // shown and active: a drop-down opened before would close again
            HWND combo = Item(dlg, IDC_EDITCAT_COLOR);
            HDC dc = GetDC(dlg);
            HGDIOBJ old = SelectObject(dc, (HFONT)SendMessageA(dlg, WM_GETFONT, 0, 0));
            std::vector<int> widths;
            for (const std::string& name : names) {
                EXPECT_FALSE(name.empty()) << c.tag;
                SIZE size = {};
                GetTextExtentPoint32A(dc, name.c_str(), (int)name.size(), &size);
                widths.push_back(size.cx);
            }
            SelectObject(dc, old);
            ReleaseDC(dlg, dc);

            COMBOBOXINFO info = {};
            info.cbSize = sizeof(info);
            ASSERT_TRUE(GetComboBoxInfo(combo, &info));
            // The closed combo draws its entry inset by a pixel on each side of the field.
            int closed = info.rcItem.right - info.rcItem.left - 2 - CCategoryColorComboBox::TEXT_LEFT;
            SetFocus(combo);
            SendMessageA(combo, CB_SETCURSEL, 25, 0);  // the list shows the last names
            SendMessageA(combo, CB_SHOWDROPDOWN, TRUE, 0);
            Pump(200);
            EXPECT_TRUE(IsWindowVisible(info.hwndList)) << c.tag;
            RECT rcList = {};
            GetClientRect(info.hwndList, &rcList);
            int dropped = rcList.right - CCategoryColorComboBox::TEXT_LEFT;
            if (c.language == 1031) {
                EXPECT_TRUE(SaveScreenshot(ScreenshotPath("editcat_combo_german_dropped").c_str(), NULL));
            }
            SendMessageA(combo, CB_SHOWDROPDOWN, FALSE, 0);
            for (size_t k = 0; k < names.size(); ++k) {
                EXPECT_LE(widths[k], closed) << c.tag << ": " << names[k];
                EXPECT_LE(widths[k], dropped) << c.tag << ": " << names[k];
            }

            RECT rcDlg, rcCombo, rcName;
            GetClientRect(dlg, &rcDlg);
            GetWindowRect(combo, &rcCombo);
            GetWindowRect(Item(dlg, IDC_EDITCAT_NAME), &rcName);
            MapWindowPoints(NULL, dlg, (POINT*)&rcCombo, 2);
            MapWindowPoints(NULL, dlg, (POINT*)&rcName, 2);
            EXPECT_LE(rcCombo.right, rcDlg.right) << c.tag;
            EXPECT_LT(rcName.right, rcCombo.left) << c.tag;
            Pump(200);
            if (c.language == 1031) {
                EXPECT_TRUE(SaveScreenshot(ScreenshotPath("editcat_combo_german_closed").c_str(), dlg));
            }
        });
    }
}

// ---- Colour names and icons ----

TEST(ColorNames, ComeFromTheLanguageTexts)
{
    struct Case
    {
        CatColor color;
        long text;
    } cases[] = {{-1, 52}, {0, 53}, {14, 67}, {24, 77}};
    for (const Case& c : cases) {
        char* name = NULL;
        EXPECT_EQ(CatColor2LPTSTR(c.color, &name), S_OK);
        EXPECT_EQ(std::string(name ? name : ""), LanguageText(c.text));
        free(name);
    }
    for (CatColor bad : {-2L, 25L}) {
        char* name = (char*)"x";
        EXPECT_EQ(CatColor2LPTSTR(bad, &name), E_INVALIDARG);
        EXPECT_EQ(name, nullptr);
    }
}

COLORREF Rgb(DWORD rrggbb) { return RGB((rrggbb >> 16) & 0xFF, (rrggbb >> 8) & 0xFF, rrggbb & 0xFF); }

TEST(ColorIcons, EachImageShowsItsColour)
{
    // Border and middle colour of each image, in image order.
    const DWORD colours[26][2] = {
        {0x808080, 0xFFFFFF}, {0xA71D23, 0xEB8D90}, {0xAD4D0D, 0xF6B280}, {0xB48002, 0xFFDA7D},
        {0x9A9519, 0xFFFA87}, {0x377E2D, 0xA6DD9E}, {0x2C7E65, 0x9CDDC8}, {0x64743E, 0xC5D2AA},
        {0x28518E, 0x97B3E4}, {0x4D318D, 0xB09CDD}, {0x813D5F, 0xD4A5BB}, {0x455677, 0xD9DBE5},
        {0x2F394D, 0x63718E}, {0x4F4F4F, 0xBCBCBC}, {0x333333, 0x696969}, {0x000000, 0x313131},
        {0x661217, 0xC0202A}, {0x662E08, 0xD05E11}, {0x664901, 0xC19222}, {0x7A7A1D, 0xB1AC00},
        {0x2C6625, 0x3C8F32}, {0x266652, 0x359677}, {0x434D29, 0x728347}, {0x1F3A66, 0x2F5CA4},
        {0x2B1B4D, 0x5C3EA1}, {0x4D2539, 0x93436C},
    };
    HDC screen = GetDC(NULL);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 16, 16);
    HGDIOBJ old = SelectObject(dc, bitmap);
    for (int image = 0; image < 26; ++image) {
        HICON icon = LoadCatColorIcon(image);
        ASSERT_NE(icon, nullptr) << image;
        RECT all = {0, 0, 16, 16};
        FillRect(dc, &all, (HBRUSH)GetStockObject(BLACK_BRUSH));
        DrawIconEx(dc, 0, 0, icon, 16, 16, 0, NULL, DI_NORMAL);
        DestroyIcon(icon);
        EXPECT_EQ(GetPixel(dc, 0, 7), Rgb(colours[image][0])) << "border of image " << image;
        EXPECT_EQ(GetPixel(dc, 7, 14), Rgb(colours[image][0])) << "border of image " << image;
        EXPECT_EQ(GetPixel(dc, 7, 7), Rgb(colours[image][1])) << "middle of image " << image;
        // Nothing is transparent: the corners and the margin are white.
        EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 255, 255)) << image;
        EXPECT_EQ(GetPixel(dc, 15, 15), RGB(255, 255, 255)) << image;
    }
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(NULL, screen);
}

// ---- The category list view ----

class ListViewTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_parent = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 300, 200, NULL, NULL, NULL, NULL);
        HWND list = CreateWindowExA(0, WC_LISTVIEWA, "", WS_CHILD | LVS_REPORT | LVS_SINGLESEL, 0, 0,
                                    300, 200, m_parent, NULL, NULL, NULL);
        ASSERT_TRUE(m_view.SubclassWindow(list));
        LVCOLUMNA column = {};
        column.mask = LVCF_WIDTH;
        column.cx = 200;
        ListView_InsertColumn(list, 0, &column);
        m_store = m_profile.AddStore("Mailbox", true);
        IMAPISession* session = m_profile.NewSession();
        ASSERT_EQ(GetDefaultStore(session, &m_msgStore), S_OK);
        session->Release();
    }
    void TearDown() override
    {
        standin::ClearFaults();
        if (m_msgStore)
            m_msgStore->Release();
        DestroyWindow(m_parent);
    }
    void AddItem(const char* text, SBinary* id)
    {
        LVITEMA item = {};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = ListView_GetItemCount(m_view.m_hWnd);
        item.pszText = (char*)text;
        item.lParam = (LPARAM)id;
        ListView_InsertItem(m_view.m_hWnd, &item);
    }
    int Selected() { return ListView_GetNextItem(m_view.m_hWnd, -1, LVNI_SELECTED); }

    HWND m_parent = NULL;
    CCategoryListView m_view;
    standin::Profile m_profile{"Default"};
    standin::Store* m_store = NULL;
    IMsgStore* m_msgStore = NULL;
};

TEST_F(ListViewTest, SelectItemByEntryIDSelectsTheFirstMatch)
{
    BYTE a[] = {1, 2, 3}, b[] = {4, 5, 6}, b2[] = {4, 5, 6};
    SBinary idA = {3, a}, idB = {3, b}, idB2 = {3, b2}, wanted = {3, b}, none = {2, a};
    EXPECT_EQ(m_view.SelectItemByEntryID(m_msgStore, &wanted), S_OK);  // empty list
    EXPECT_EQ(Selected(), -1);
    AddItem("a", &idA);
    AddItem("b", &idB);
    AddItem("b again", &idB2);
    EXPECT_EQ(m_view.SelectItemByEntryID(m_msgStore, &none), S_OK);
    EXPECT_EQ(Selected(), -1);
    EXPECT_EQ(m_view.SelectItemByEntryID(m_msgStore, &wanted), S_OK);
    EXPECT_EQ(Selected(), 1);
    EXPECT_TRUE(ListView_GetItemState(m_view.m_hWnd, 1, LVIS_FOCUSED) & LVIS_FOCUSED);

    ListView_SetItemState(m_view.m_hWnd, -1, 0, LVIS_SELECTED);
    standin::FailCall("IMsgStore::CompareEntryIDs", 1, MAPI_E_CALL_FAILED, 3);
    EXPECT_EQ(m_view.SelectItemByEntryID(m_msgStore, &wanted), MAPI_E_CALL_FAILED);
    EXPECT_EQ(Selected(), -1);
}

TEST_F(ListViewTest, GetItemTextHandsOutLongTexts)
{
    std::string longText(300, 'x');
    AddItem("short", NULL);
    AddItem(longText.c_str(), NULL);
    for (int i = 0; i < 2; ++i) {
        char* text = NULL;
        ASSERT_TRUE(m_view.GetItemText(i, 0, text));
        EXPECT_EQ(std::string(text), i == 0 ? std::string("short") : longText);
        free(text);
    }
}

// ---- The colour picker ----

TEST(ColorPicker, ButtonsShowTheColoursAndChoose)
{
    HWND host = CreateWindowExA(0, "STATIC", "", WS_POPUP | WS_VISIBLE, 10, 10, 240, 280, NULL, NULL,
                                NULL, NULL);
    CDlgCategoryColors picker;
    EXPECT_EQ(picker.GetColor(), -1);
    HWND dlg = picker.Create(host);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(WindowText(GetDlgItem(dlg, IDC_PICKER_NO_COLOR)), LanguageText(52));
    HWND fourth = GetDlgItem(dlg, IDC_PICKER_COLOR_03);
    EXPECT_TRUE(GetWindowLongA(fourth, GWL_STYLE) & BS_ICON);
    EXPECT_NE(SendMessageA(fourth, BM_GETIMAGE, IMAGE_ICON, 0), 0);
    SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(IDC_PICKER_COLOR_24, BN_CLICKED),
                 (LPARAM)GetDlgItem(dlg, IDC_PICKER_COLOR_24));
    EXPECT_EQ(picker.GetColor(), 24);
    SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(IDC_PICKER_NO_COLOR, BN_CLICKED),
                 (LPARAM)GetDlgItem(dlg, IDC_PICKER_NO_COLOR));
    EXPECT_EQ(picker.GetColor(), -1);
    DestroyWindow(dlg);
    DestroyWindow(host);
}

}  // namespace
