// The select-message dialog over the stand-in profile: it opens at the configured shared
// list, lists and previews messages, accepts posts and mails only, and hands out copies
// of the chosen message's entry id and store record key.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SelectCatMsgDlg.h"
#include "codepage_fixture.h"
#include "dialog_driver.h"
#include "control_spy.h"
#include "folders_fixture.h"
#include "screenshot.h"

using namespace folderstest;

namespace {

class SelectMessage : public FolderUiTest
{
protected:
    void SetUp() override
    {
        FolderUiTest::SetUp();
        if (HasFatalFailure())
            return;
        MakeProfile();
    }
    static HWND Tree(HWND dlg) { return GetDlgItem(dlg, IDC_FOLDER_TREE); }
    static HWND List(HWND dlg) { return GetDlgItem(dlg, IDC_SELECT_MSG_LIST); }
    static std::string SelectedFolder(HWND dlg)
    {
        HTREEITEM hItem = TreeView_GetSelection(Tree(dlg));
        return hItem != NULL ? TreeItemText(Tree(dlg), hItem) : std::string("<none>");
    }
    // Selects a folder by its path of names, expanding what lies above it.
    static void SelectFolder(HWND dlg, const std::vector<std::string>& path)
    {
        HWND tree = Tree(dlg);
        HTREEITEM hItem = NULL;
        for (size_t i = 0; i < path.size(); ++i) {
            hItem = FindTreeChild(tree, hItem, path[i]);
            ASSERT_NE(hItem, nullptr) << path[i];
            if (i + 1 < path.size())
                TreeView_Expand(tree, hItem, TVE_EXPAND);
        }
        TreeView_SelectItem(tree, hItem);
    }
    static void Choose(HWND dlg, const std::string& subject)
    {
        int nItem = FindListItem(List(dlg), subject);
        ASSERT_NE(nItem, -1) << subject;
        SelectListItem(List(dlg), nItem);
    }
    static int ColumnCount(HWND dlg)
    {
        HWND header = (HWND)SendMessageA(List(dlg), LVM_GETHEADER, 0, 0);
        return header != NULL ? (int)SendMessageA(header, HDM_GETITEMCOUNT, 0, 0) : 0;
    }
};

TEST_F(SelectMessage, OpensAtTheConfiguredMessageAndReturnsItsIdentity)
{
    Configure(m_mailbox, m_teamList);
    DialogDriver driver;
    driver.Then([](HWND dlg) {
        EXPECT_EQ(WindowText(dlg), "Choose the shared category list");
        EXPECT_EQ(ItemText(dlg, IDOK), "OK");
        EXPECT_EQ(ItemText(dlg, IDCANCEL), "Cancel");
        EXPECT_EQ(SelectedFolder(dlg), "Team");
        EXPECT_TRUE(TreeItemExpanded(Tree(dlg), FindTreePath(Tree(dlg), {"Mailbox", "Shared", "Lists"})));
        EXPECT_EQ(ListItemTexts(List(dlg)), (std::vector<std::string>{"Team categories"}));
        EXPECT_EQ(ListSelection(List(dlg)), 0);
        EXPECT_EQ(ItemText(dlg, IDC_SELECT_MSG_PREVIEW), "Projects;4\r\nVisitors;-1\r\n");
        EXPECT_TRUE(IsItemEnabled(dlg, IDOK));
        SaveScreenshot(ScreenshotPath("select_message_configured").c_str(), dlg);
        EXPECT_TRUE(Click(dlg, IDOK));
    });
    CSelectCatMsgDlg dlg(App());
    EXPECT_EQ(dlg.DoModal(NULL), IDOK);
    EXPECT_EQ(driver.Pending(), 0u);
    EXPECT_TRUE(driver.Unexpected().empty());

    SBinary* id1 = dlg.GetItemEntryId();
    SBinary* id2 = dlg.GetItemEntryId();
    SBinary* key = dlg.GetStoreRecordKey();
    ASSERT_NE(id1, nullptr);
    EXPECT_NE(id1, id2);
    EXPECT_EQ(ToBytes(id1), m_teamList->EntryId());
    EXPECT_EQ(ToBytes(id2), m_teamList->EntryId());
    EXPECT_EQ(ToBytes(key), m_mailbox->RecordKey());
    // As its callers do: the copies become the shared-list identity, saved.
    ASSERT_EQ(g_Settings.SetItemEntryId(id1), S_OK);
    ASSERT_EQ(g_Settings.SetStoreRecordKey(key), S_OK);
    ASSERT_EQ(g_Settings.SaveSettings(), S_OK);
    EXPECT_EQ(RegistryValue("ItemEntryID"), m_teamList->EntryId());
    EXPECT_EQ(RegistryValue("StoreRecordKey"), m_mailbox->RecordKey());
    EXPECT_TRUE(IsSharedCategoryListAvailable(App()));
    FreeSBinary(&id1);
    FreeSBinary(&id2);
    FreeSBinary(&key);
    // The dialog's own values stay after the caller freed its copies.
    SBinary* again = dlg.GetItemEntryId();
    EXPECT_EQ(ToBytes(again), m_teamList->EntryId());
    FreeSBinary(&again);
}

TEST_F(SelectMessage, WithoutAConfiguredListNothingIsChosen)
{
    long opens = standin::CallCount("IMAPISession::OpenMsgStore");
    DialogDriver driver;
    driver.Then([&](HWND dlg) {
        HWND tree = Tree(dlg);
        EXPECT_EQ(TreeChildNames(tree, NULL),
                  (std::vector<std::string>{"Archive", "Mailbox", "Personal Folders", "Public Folders"}));
        for (HTREEITEM hStore : TreeChildren(tree, NULL))
            EXPECT_FALSE(TreeItemExpanded(tree, hStore));
        EXPECT_EQ(SelectedFolder(dlg), "<none>");
        EXPECT_EQ(standin::CallCount("IMAPISession::OpenMsgStore"), opens);  // no store opened by itself
        EXPECT_EQ(ListView_GetItemCount(List(dlg)), 0);
        EXPECT_EQ(ItemText(dlg, IDC_SELECT_MSG_PREVIEW), "");
        EXPECT_FALSE(IsItemEnabled(dlg, IDOK));
        EXPECT_EQ(ColumnCount(dlg), 1);
        Answer(dlg, IDOK);  // OK is off: nothing happens
        Answer(dlg, IDCANCEL);
    });
    CSelectCatMsgDlg dlg(App());
    EXPECT_EQ(dlg.DoModal(NULL), IDCANCEL);
    EXPECT_EQ(dlg.GetItemEntryId(), nullptr);
    EXPECT_EQ(dlg.GetStoreRecordKey(), nullptr);
}

TEST_F(SelectMessage, AcceptsPostsAndMailsAndPreviewsEveryBody)
{
    m_shared->AddMessage("Lower case post", "lower", "ipm.post");
    m_shared->AddMessage("Post form", "form", "IPM.Post.Custom");
    struct Case {
        const char* subject;
        const char* body;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"Office categories", "Red;0\r\nBlue;7\r\n", true},
        {"A note", "Just a note", true},
        {"Meeting", "Let us meet", false},
        {"Lower case post", "lower", true},
        {"Post form", "form", true},
    };
    DialogDriver driver;
    driver.Then([&](HWND dlg) {
        SelectFolder(dlg, {"Mailbox", "Shared"});
        EXPECT_EQ(ListItemTexts(List(dlg)), (std::vector<std::string>{"A note", "Lower case post", "Meeting",
                                                                      "Office categories", "Post form"}));
        // Listing chooses nothing.
        EXPECT_FALSE(IsItemEnabled(dlg, IDOK));
        EXPECT_EQ(ItemText(dlg, IDC_SELECT_MSG_PREVIEW), "");
        for (const Case& c : cases) {
            Choose(dlg, c.subject);
            EXPECT_EQ(ItemText(dlg, IDC_SELECT_MSG_PREVIEW), c.body) << c.subject;
            EXPECT_EQ(IsItemEnabled(dlg, IDOK), c.accepted) << c.subject;
        }
        Choose(dlg, "Office categories");
        SaveScreenshot(ScreenshotPath("select_message_shared").c_str(), dlg);
        EXPECT_TRUE(Click(dlg, IDOK));
    });
    CSelectCatMsgDlg dlg(App());
    EXPECT_EQ(dlg.DoModal(NULL), IDOK);
    SBinary* id = dlg.GetItemEntryId();
    EXPECT_EQ(ToBytes(id), m_sharedList->EntryId());
    FreeSBinary(&id);
    // The dialog leaves the settings to its caller.
    EXPECT_TRUE(SettingsEntryId().empty());
}

TEST_F(SelectMessage, AHundredAndTwentyMessagesAreListedInOrder)
{
    standin::Folder* big = m_mailbox->IpmSubtree()->AddFolder("Big");
    std::vector<std::string> subjects;
    for (int i = 0; i < 120; ++i) {
        char subject[32];
        snprintf(subject, sizeof(subject), "Message %03d", (i * 37) % 120);
        big->AddMessage(subject, "body", "IPM.Note");
        subjects.push_back(subject);
    }
    std::sort(subjects.begin(), subjects.end());
    DialogDriver driver;
    driver.Then([&](HWND dlg) {
        {
            // Filled once, with the wait cursor, and painted when whole.
            ControlSpy spy(List(dlg));
            SelectFolder(dlg, {"Mailbox", "Big"});
            EXPECT_EQ(spy.refills, 1);
            EXPECT_EQ(spy.inserts, 120);
            EXPECT_EQ(spy.insertsRedrawn, 0);
            EXPECT_EQ(spy.insertsWithoutWait, 0);
            EXPECT_TRUE(spy.redraw);
        }
        EXPECT_NE(GetCursor(), LoadCursorA(NULL, (LPCSTR)IDC_WAIT));
        EXPECT_EQ(ListItemTexts(List(dlg)), subjects);
        SelectFolder(dlg, {"Mailbox", "Inbox"});
        EXPECT_EQ(ListView_GetItemCount(List(dlg)), 0);
        Answer(dlg, IDCANCEL);
    });
    CSelectCatMsgDlg dlg(App());
    EXPECT_EQ(dlg.DoModal(NULL), IDCANCEL);
}

// The order of the list is the list control's own: subjects that differ in case, accents,
// punctuation and digits stand as a sorted list view of the same texts puts them.
TEST_F(SelectMessage, SubjectsStandAsTheSortedListControlPutsThem)
{
    const char* subjects[] = {"beta", "Beta", "BETA", "alpha", "\xC4lpha", "alpha-2", "alpha2", "alpha 2",
                              "", "zeta", "Zeta", "_x", "10", "9", "co-op", "coop", "Co-op", "coop",
                              "\xE4lpha", "Alpha", "a", "A"};
    standin::Folder* mixed = m_mailbox->IpmSubtree()->AddFolder("Mixed");
    for (const char* subject : subjects)
        mixed->AddMessage(subject, "body", "IPM.Note");

    // The reference: the same texts inserted one by one into a sorted list view.
    HWND reference = CreateWindowExA(0, WC_LISTVIEWA, "", WS_POPUP | LVS_REPORT | LVS_SORTASCENDING, 0, 0,
                                     200, 200, NULL, NULL, NULL, NULL);
    ASSERT_NE(reference, nullptr);
    LVCOLUMNA column = {};
    column.mask = LVCF_WIDTH;
    column.cx = 100;
    ListView_InsertColumn(reference, 0, &column);
    for (const char* subject : subjects) {
        LVITEMA item = {};
        item.mask = LVIF_TEXT;
        item.pszText = const_cast<char*>(subject);
        SendMessageA(reference, LVM_INSERTITEMA, 0, (LPARAM)&item);
    }
    std::vector<std::string> expected = ListItemTexts(reference);
    DestroyWindow(reference);

    std::vector<std::string> shown;
    DWORD style = 0;
    DialogDriver driver;
    driver.Then([&](HWND dlg) {
        SelectFolder(dlg, {"Mailbox", "Mixed"});
        shown = ListItemTexts(List(dlg));
        style = (DWORD)GetWindowLongA(List(dlg), GWL_STYLE);
        Answer(dlg, IDCANCEL);
    });
    CSelectCatMsgDlg dlg(App());
    EXPECT_EQ(dlg.DoModal(NULL), IDCANCEL);
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(shown.size(), sizeof(subjects) / sizeof(subjects[0]));
    EXPECT_TRUE(style & LVS_SORTASCENDING);
}

TEST_F(SelectMessage, AnotherFolderEmptiesTheChoiceAndCancelGivesNothing)
{
    DialogDriver driver;
    driver.Then([](HWND dlg) {
        SelectFolder(dlg, {"Mailbox", "Shared"});
        Choose(dlg, "Office categories");
        EXPECT_TRUE(IsItemEnabled(dlg, IDOK));
        // Clicking the empty part of the list takes the selection away, not the choice.
        ListView_SetItemState(List(dlg), ListSelection(List(dlg)), 0, LVIS_SELECTED);
        EXPECT_TRUE(IsItemEnabled(dlg, IDOK));
        SelectFolder(dlg, {"Mailbox", "Shared", "Lists", "Team"});
        EXPECT_EQ(ListItemTexts(List(dlg)), (std::vector<std::string>{"Team categories"}));
        EXPECT_EQ(ItemText(dlg, IDC_SELECT_MSG_PREVIEW), "");
        EXPECT_FALSE(IsItemEnabled(dlg, IDOK));
        EXPECT_TRUE(Click(dlg, IDCANCEL));
    });
    CSelectCatMsgDlg dlg(App());
    EXPECT_EQ(dlg.DoModal(NULL), IDCANCEL);
}

TEST_F(SelectMessage, OnlyASelectedMessageBecomesTheChoice)
{
    DialogDriver driver;
    driver.Then([](HWND dlg) {
        SelectFolder(dlg, {"Mailbox", "Shared"});
        Choose(dlg, "Office categories");
        // The focus moving to a meeting request, without selecting it, chooses nothing.
        int meeting = FindListItem(List(dlg), "Meeting");
        ASSERT_NE(meeting, -1);
        ListView_SetItemState(List(dlg), meeting, LVIS_FOCUSED, LVIS_FOCUSED);
        EXPECT_EQ(ItemText(dlg, IDC_SELECT_MSG_PREVIEW), "Red;0\r\nBlue;7\r\n");
        EXPECT_TRUE(IsItemEnabled(dlg, IDOK));
        // Nor does taking the selection away: the choice and its preview stay.
        ListView_SetItemState(List(dlg), ListSelection(List(dlg)), 0, LVIS_SELECTED);
        EXPECT_EQ(ListSelection(List(dlg)), -1);
        EXPECT_EQ(ItemText(dlg, IDC_SELECT_MSG_PREVIEW), "Red;0\r\nBlue;7\r\n");
        EXPECT_TRUE(IsItemEnabled(dlg, IDOK));
        EXPECT_TRUE(Click(dlg, IDOK));
    });
    CSelectCatMsgDlg dlg(App());
    EXPECT_EQ(dlg.DoModal(NULL), IDOK);
    SBinary* id = dlg.GetItemEntryId();
    EXPECT_EQ(ToBytes(id), m_sharedList->EntryId());
    FreeSBinary(&id);
}

TEST_F(SelectMessage, AStoreOfTheProfileIsAFolderToo)
{
    Configure(m_mailbox, m_topList);
    DialogDriver driver;
    driver.Then([](HWND dlg) {
        EXPECT_EQ(SelectedFolder(dlg), "Mailbox");
        EXPECT_EQ(ListItemTexts(List(dlg)), (std::vector<std::string>{"Top list"}));
        EXPECT_TRUE(IsItemEnabled(dlg, IDOK));
        EXPECT_TRUE(Click(dlg, IDOK));
    });
    CSelectCatMsgDlg dlg(App());
    EXPECT_EQ(dlg.DoModal(NULL), IDOK);
    SBinary* key = dlg.GetStoreRecordKey();
    EXPECT_EQ(ToBytes(key), m_mailbox->RecordKey());
    FreeSBinary(&key);
}

// A public folders store names its IPM root in PR_IPM_PUBLIC_FOLDERS_ENTRYID only.
TEST_F(SelectMessage, AListInPublicFoldersCanBeChosen)
{
    DialogDriver driver;
    driver.Then([this](HWND dlg) {
        SelectFolder(dlg, {"Public Folders", "Office"});
        EXPECT_EQ(SelectedFolder(dlg), "Office");
        Choose(dlg, "Workgroup categories");
        EXPECT_EQ(ItemText(dlg, IDC_SELECT_MSG_PREVIEW), "Clients;2\r\n");
        SaveScreenshot(ScreenshotPath("select_public").c_str(), dlg);
        EXPECT_TRUE(Click(dlg, IDOK));
    });
    CSelectCatMsgDlg dlg(App());
    EXPECT_EQ(dlg.DoModal(NULL), IDOK);
    SBinary* key = dlg.GetStoreRecordKey();
    EXPECT_EQ(ToBytes(key), m_public->RecordKey());
    FreeSBinary(&key);
    SBinary* id = dlg.GetItemEntryId();
    EXPECT_EQ(ToBytes(id), m_publicList->EntryId());
    FreeSBinary(&id);
}

// A body too large for one property read is previewed whole through its stream.
TEST_F(SelectMessage, ALargeListIsPreviewedWhole)
{
    std::string body;
    for (int i = 0; body.size() < 40000; ++i)
        body += "Category " + std::to_string(i) + ";" + std::to_string(i % 25) + "\r\n";
    m_publicList->SetString(PR_BODY_A, body);
    DialogDriver driver;
    driver.Then([&body](HWND dlg) {
        SelectFolder(dlg, {"Public Folders", "Office"});
        Choose(dlg, "Workgroup categories");
        EXPECT_TRUE(ItemText(dlg, IDC_SELECT_MSG_PREVIEW) == body);
        EXPECT_TRUE(Click(dlg, IDCANCEL));
    });
    CSelectCatMsgDlg dlg(App());
    EXPECT_EQ(dlg.DoModal(NULL), IDCANCEL);
}

// A list that Outlook's editor saved as PR_BODY_W on a Unicode store is previewed as it
// will be read: a name this computer's code page cannot hold is left out, never shown
// under a look-alike spelling; the others are shown whole; small and large bodies alike.
TEST_F(SelectMessage, APreviewLeavesOutANameTheCodePageCannotHold)
{
    ASSERT_EQ(GetACP(), 1252u) << "the list is made for code page 1252";
    m_mailbox->SetPropertyLimit(4096);
    for (size_t filler : {0, 400}) {
        SCOPED_TRACE(filler);
        std::wstring wide = codepagetest::kUnicodeList;
        std::string expected = "Work;9\r\nK\xE4se;4\r\n";
        for (size_t i = 0; i < filler; ++i) {
            wide += L"Filler " + std::to_wstring(i) + L";1\r\n";
            expected += "Filler " + std::to_string(i) + ";1\r\n";
        }
        m_sharedList->SetUnicode(PR_BODY_W, wide);
        langtest::CapturedLog log(TRACE_WARNING);
        std::string preview;
        DialogDriver driver;
        driver.Then([&](HWND dlg) {
            SelectFolder(dlg, {"Mailbox", "Shared"});
            Choose(dlg, "Office categories");
            preview = ItemText(dlg, IDC_SELECT_MSG_PREVIEW);
            if (filler == 0)
                SaveScreenshot(ScreenshotPath("select_message_codepage").c_str(), dlg);
            EXPECT_TRUE(IsItemEnabled(dlg, IDOK));
            EXPECT_TRUE(Click(dlg, IDCANCEL));
        });
        CSelectCatMsgDlg dlg(App());
        EXPECT_EQ(dlg.DoModal(NULL), IDCANCEL);
        EXPECT_TRUE(preview == expected) << preview.substr(0, 60);
        EXPECT_TRUE(codepagetest::HoldsNoAlteredForeignName(preview));
        EXPECT_TRUE(log.Has(codepagetest::kForeignNameLeftOut)) << log.Text();
    }
}

TEST_F(SelectMessage, AMessageThatDoesNotOpenCannotBeChosen)
{
    DialogDriver driver;
    driver.Then([](HWND dlg) {
        SelectFolder(dlg, {"Mailbox", "Shared"});
        Choose(dlg, "A note");
        EXPECT_TRUE(IsItemEnabled(dlg, IDOK));
        ListView_SetItemState(List(dlg), -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
        standin::FailCall("IMAPIFolder::OpenEntry", 1, MAPI_E_NOT_FOUND);
        Choose(dlg, "Office categories");
        EXPECT_FALSE(IsItemEnabled(dlg, IDOK));
        EXPECT_EQ(ItemText(dlg, IDC_SELECT_MSG_PREVIEW), "");
        ListView_SetItemState(List(dlg), -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
        standin::FailCall("IMessage::GetProps", 1, MAPI_E_CALL_FAILED);
        Choose(dlg, "A note");
        EXPECT_FALSE(IsItemEnabled(dlg, IDOK));
        Answer(dlg, IDCANCEL);
    });
    CSelectCatMsgDlg dlg(App());
    EXPECT_EQ(dlg.DoModal(NULL), IDCANCEL);
}

TEST_F(SelectMessage, AConfiguredListInAStoreThatIsGoneOpensEmpty)
{
    Configure(m_archive, m_teamList);
    m_profile->RemoveStore(m_archive);
    DialogDriver driver;
    driver.Then([](HWND dlg) {
        EXPECT_EQ(TreeChildNames(Tree(dlg), NULL),
                  (std::vector<std::string>{"Mailbox", "Personal Folders", "Public Folders"}));
        EXPECT_EQ(SelectedFolder(dlg), "<none>");
        EXPECT_FALSE(IsItemEnabled(dlg, IDOK));
        Answer(dlg, IDCANCEL);
    });
    CSelectCatMsgDlg dlg(App());
    EXPECT_EQ(dlg.DoModal(NULL), IDCANCEL);
}

TEST_F(SelectMessage, WithoutTheColumnTextTheListStaysBareAndNothingIsPreselected)
{
    StartLanguage(EnglishWithout(25));
    Configure(m_mailbox, m_teamList);
    DialogDriver driver;
    driver.Then([](HWND box) {
        EXPECT_TRUE(IsMessageBox(box));
        EXPECT_EQ(WindowText(box), "Tandrel");
        Answer(box, IDOK);
    });
    driver.Then([](HWND dlg) {
        EXPECT_EQ(WindowText(dlg), "Nachricht ausw\xE4hlen");
        EXPECT_EQ(ItemText(dlg, IDCANCEL), "Abbrechen");
        EXPECT_EQ(ColumnCount(dlg), 0);
        EXPECT_EQ(SelectedFolder(dlg), "<none>");
        EXPECT_FALSE(TreeItemExpanded(Tree(dlg), FindTreePath(Tree(dlg), {"Mailbox"})));
        Answer(dlg, IDCANCEL);
    });
    CSelectCatMsgDlg dlg(App());
    EXPECT_EQ(dlg.DoModal(NULL), IDCANCEL);
    EXPECT_EQ(driver.MessageBoxCount(), 1u);
    EXPECT_TRUE(driver.Unexpected().empty());
}

TEST_F(SelectMessage, MissingButtonTextsShowTheirKeysAndOneWarning)
{
    StartLanguage(EnglishWithout(23));
    DialogDriver driver;
    driver.Then([](HWND box) {
        EXPECT_TRUE(IsMessageBox(box));
        Answer(box, IDOK);
    });
    driver.Then([](HWND dlg) {
        EXPECT_EQ(ItemText(dlg, IDOK), "ID_SELECT_CAT_MSG_IDOK");
        EXPECT_EQ(ItemText(dlg, IDCANCEL), "Cancel");
        EXPECT_EQ(ColumnCount(dlg), 1);
        Answer(dlg, IDCANCEL);
    });
    CSelectCatMsgDlg dlg(App());
    EXPECT_EQ(dlg.DoModal(NULL), IDCANCEL);
    EXPECT_EQ(driver.MessageBoxCount(), 1u);
}

}  // namespace
