// The first-run dialog: the choice it records, OK waiting for one, its texts and their
// fallbacks.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FirstRunDlg.h"
#include "dialog_driver.h"
#include "helpers.h"
#include "screenshot.h"
#include "ui_language.h"

namespace {

class ResourcesHere : public testing::Environment
{
public:
    void SetUp() override { g_hInstance = GetModuleHandleA(NULL); }
};
testing::Environment* const s_env = testing::AddGlobalTestEnvironment(new ResourcesHere);

const int RADIOS[] = {IDC_FIRSTRUN_CREATE_LIST, IDC_FIRSTRUN_CHOOSE_LIST, IDC_FIRSTRUN_NO_FIRST_RUN_DLG};

struct Outcome
{
    INT_PTR result = 0;
    int choice = -1;
};

// Opens the dialog, clicks the controls in turn, and gives its result and choice.
Outcome ClickThrough(const std::vector<int>& clicks)
{
    CFirstRunDlg dlg;
    DialogDriver driver;
    driver.Then([&](HWND hDlg) {
        for (int id : clicks)
            EXPECT_TRUE(Click(hDlg, id)) << "control " << id;
    });
    Outcome run;
    run.result = dlg.DoModal();
    run.choice = dlg.m_nChoice;
    EXPECT_EQ(driver.Pending(), 0u);
    EXPECT_TRUE(driver.Unexpected().empty());
    return run;
}

}  // namespace

TEST(FirstRunDlg, OpensWithNothingChosenAndTheEnglishTexts)
{
    UiLanguage language;
    ASSERT_TRUE(language.Started());
    CFirstRunDlg dlg;
    EXPECT_EQ(dlg.m_nChoice, 0);
    DialogDriver driver;
    driver.Then([&](HWND hDlg) {
        EXPECT_FALSE(IsItemEnabled(hDlg, IDOK));
        EXPECT_TRUE(IsItemEnabled(hDlg, IDCANCEL));
        for (int id : RADIOS)
            EXPECT_FALSE(IsItemChecked(hDlg, id)) << id;
        EXPECT_EQ(dlg.m_nChoice, 0);
        EXPECT_EQ(WindowText(hDlg), "Welcome to Tandrel");
        const struct { int id; long text; } texts[] = {
            {IDC_STATIC_FIRST_RUN_INFO, 44}, {IDC_FIRSTRUN_CREATE_LIST, 45}, {IDC_FIRSTRUN_CHOOSE_LIST, 46},
            {IDC_FIRSTRUN_NO_FIRST_RUN_DLG, 47}, {IDOK, 48}, {IDCANCEL, 49}};
        for (const auto& t : texts)
            EXPECT_EQ(ItemText(hDlg, t.id), UiLanguage::Text(t.text)) << t.id;
        EXPECT_EQ(ItemText(hDlg, IDOK), "OK");
        EXPECT_TRUE(SaveScreenshot(ScreenshotPath("first_run_dialog").c_str(), hDlg));
        Click(hDlg, IDC_FIRSTRUN_CHOOSE_LIST);
        EXPECT_TRUE(IsItemChecked(hDlg, IDC_FIRSTRUN_CHOOSE_LIST));
        EXPECT_TRUE(SaveScreenshot(ScreenshotPath("first_run_dialog_chosen").c_str(), hDlg));
        Click(hDlg, IDCANCEL);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(driver.MessageBoxCount(), 0u);
}

TEST(FirstRunDlg, ChoicesGiveTheirResults)
{
    UiLanguage language;
    ASSERT_TRUE(language.Started());
    const struct
    {
        std::vector<int> clicks;
        INT_PTR result;
        int choice;
    } cases[] = {
        {{IDC_FIRSTRUN_CREATE_LIST, IDOK}, IDOK, 1},
        {{IDC_FIRSTRUN_CHOOSE_LIST, IDOK}, IDOK, 2},
        {{IDC_FIRSTRUN_NO_FIRST_RUN_DLG, IDOK}, IDOK, 3},
        {{IDC_FIRSTRUN_CHOOSE_LIST, IDC_FIRSTRUN_CREATE_LIST, IDOK}, IDOK, 1},  // the last click counts
        {{IDC_FIRSTRUN_NO_FIRST_RUN_DLG, IDCANCEL}, IDCANCEL, 3},               // kept, but no answer
        {{IDCANCEL}, IDCANCEL, 0},
    };
    for (const auto& c : cases) {
        Outcome run = ClickThrough(c.clicks);
        EXPECT_EQ(run.result, c.result) << "clicks " << c.clicks.size() << " ending " << c.clicks.back();
        EXPECT_EQ(run.choice, c.choice) << "clicks " << c.clicks.size() << " ending " << c.clicks.back();
    }
}

TEST(FirstRunDlg, OkStaysDisabledUntilARadioIsClicked)
{
    UiLanguage language;
    ASSERT_TRUE(language.Started());
    CFirstRunDlg dlg;
    DialogDriver driver;
    driver.Then([&](HWND hDlg) {
        EXPECT_FALSE(Click(hDlg, IDOK));
        // Enter presses the default button: nothing while it is disabled.
        SendMessageA(hDlg, DM_SETDEFID, IDOK, 0);
        EXPECT_FALSE(IsItemEnabled(hDlg, IDOK));
        Click(hDlg, IDC_FIRSTRUN_NO_FIRST_RUN_DLG);
        EXPECT_TRUE(IsItemEnabled(hDlg, IDOK));
        EXPECT_EQ(dlg.m_nChoice, 3);
        Click(hDlg, IDOK);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.m_nChoice, 3);
}

TEST(FirstRunDlg, CloseBoxAndEscapeCancel)
{
    UiLanguage language;
    ASSERT_TRUE(language.Started());
    for (bool closeBox : {true, false}) {
        CFirstRunDlg dlg;
        DialogDriver driver;
        driver.Then([&](HWND hDlg) {
            Click(hDlg, IDC_FIRSTRUN_CREATE_LIST);
            if (closeBox)
                PostMessageA(hDlg, WM_SYSCOMMAND, SC_CLOSE, 0);
            else
                PostMessageA(GetFocus(), WM_KEYDOWN, VK_ESCAPE, 0);
        });
        EXPECT_EQ(dlg.DoModal(), IDCANCEL) << (closeBox ? "close box" : "escape");
        EXPECT_EQ(dlg.m_nChoice, 1);
    }
}

TEST(FirstRunDlg, MissingCaptionTextLeavesItEmptyAndWarnsOnce)
{
    UiLanguage language({43});
    ASSERT_TRUE(language.Started());
    std::string warning;
    CFirstRunDlg dlg;
    DialogDriver driver;
    driver
        .Then([&](HWND hBox) {
            warning = MessageBoxText(hBox);
            Answer(hBox, IDOK);
        })
        .Then([&](HWND hDlg) {
            EXPECT_EQ(WindowText(hDlg), "");
            EXPECT_EQ(ItemText(hDlg, IDC_FIRSTRUN_CREATE_LIST), UiLanguage::Text(45));
            EXPECT_EQ(ItemText(hDlg, IDCANCEL), "Cancel");
            Click(hDlg, IDCANCEL);
        });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(warning, UiLanguage::Text(78));
    EXPECT_EQ(driver.MessageBoxCount(), 1u);
    EXPECT_EQ(driver.Windows().front().caption, "Tandrel");
    EXPECT_EQ(driver.Pending(), 0u);
}

TEST(FirstRunDlg, MissingControlTextsShowTheirKeysWithOneWarning)
{
    UiLanguage language({44, 45, 46, 47, 48, 49});
    ASSERT_TRUE(language.Started());
    CFirstRunDlg dlg;
    DialogDriver driver;
    driver.Then([&](HWND hBox) { Answer(hBox, IDOK); })
        .Then([&](HWND hDlg) {
            EXPECT_EQ(WindowText(hDlg), "Welcome to Tandrel");
            const struct { int id; const char* key; } keys[] = {
                {IDC_STATIC_FIRST_RUN_INFO, "FIRST_RUN_IDC_STATIC_FIRST_RUN_INFO"},
                {IDC_FIRSTRUN_CREATE_LIST, "FIRST_RUN_IDC_FIRSTRUN_CREATE_LIST"},
                {IDC_FIRSTRUN_CHOOSE_LIST, "FIRST_RUN_IDC_FIRSTRUN_CHOOSE_LIST"},
                {IDC_FIRSTRUN_NO_FIRST_RUN_DLG, "FIRST_RUN_IDC_FIRSTRUN_NO_FIRST_RUN_DLG"},
                {IDOK, "FIRST_RUN_IDOK"},
                {IDCANCEL, "FIRST_RUN_IDCANCEL"}};
            for (const auto& k : keys)
                EXPECT_EQ(ItemText(hDlg, k.id), k.key);
            EXPECT_TRUE(SaveScreenshot(ScreenshotPath("first_run_dialog_keys").c_str(), hDlg));
            Click(hDlg, IDCANCEL);
        });
    dlg.DoModal();
    EXPECT_EQ(driver.MessageBoxCount(), 1u);
    EXPECT_EQ(driver.Pending(), 0u);
}

TEST(FirstRunDlg, CentredOverItsParent)
{
    UiLanguage language;
    ASSERT_TRUE(language.Started());
    HWND hParent = CreateWindowExA(0, "STATIC", "parent", WS_POPUP | WS_VISIBLE, 40, 30, 900, 700, NULL, NULL,
                                   GetModuleHandleA(NULL), NULL);
    ASSERT_NE(hParent, nullptr);
    RECT parent, own = {};
    GetWindowRect(hParent, &parent);
    CFirstRunDlg dlg;
    DialogDriver driver;
    driver.Then([&](HWND hDlg) {
        GetWindowRect(hDlg, &own);
        Click(hDlg, IDCANCEL);
    });
    dlg.DoModal(hParent);
    DestroyWindow(hParent);
    EXPECT_NEAR((own.left + own.right) / 2, (parent.left + parent.right) / 2, 2);
    EXPECT_NEAR((own.top + own.bottom) / 2, (parent.top + parent.bottom) / 2, 2);
}
