// The about box: its texts and fallbacks, the link that opens its own text and keeps
// its colour, and how it ends.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DlgInfo.h"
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

std::vector<std::string> g_opened;
HINSTANCE WINAPI FakeShellExecute(HWND, LPCSTR verb, LPCSTR file, LPCSTR, LPCSTR, INT show)
{
    g_opened.push_back(std::string(verb) + "|" + file + "|" + std::to_string(show));
    return (HINSTANCE)42;
}

// No browser starts from these tests.
class FakeShell
{
public:
    FakeShell() : m_previous(CHyperLink::s_pfnShellExecute)
    {
        CHyperLink::s_pfnShellExecute = FakeShellExecute;
        g_opened.clear();
    }
    ~FakeShell() { CHyperLink::s_pfnShellExecute = m_previous; }

private:
    CHyperLink::ShellExecuteFunc m_previous;
};

// How many pixels of the control have the colour.
int CountPixels(HWND hWnd, COLORREF colour)
{
    RECT client;
    GetClientRect(hWnd, &client);
    HDC hDC = GetDC(hWnd);
    int n = 0;
    for (int y = 0; y < client.bottom; ++y)
        for (int x = 0; x < client.right; ++x)
            if (GetPixel(hDC, x, y) == colour)
                ++n;
    ReleaseDC(hWnd, hDC);
    return n;
}

void ClickAt(HWND hWnd, int x, int y)
{
    SendMessageA(hWnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    SendMessageA(hWnd, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
}

}  // namespace

TEST(DlgInfo, ShowsTheLinkFromTheLanguageFileAndOpensIt)
{
    UiLanguage language;
    ASSERT_TRUE(language.Started());
    FakeShell shell;
    const std::string url = UiLanguage::Text(51);
    CDlgInfo dlg;
    int blueBefore = 0, blueAfter = 0, purpleAfter = 0;
    DialogDriver driver;
    driver.Then([&](HWND hDlg) {
        EXPECT_EQ(WindowText(hDlg), "About Tandrel");
        HWND hLink = GetDlgItem(hDlg, IDC_STATIC_URL);
        EXPECT_EQ(WindowText(hLink), url);
        EXPECT_EQ(dlg.m_HyperLink.m_hWnd, hLink);
        EXPECT_EQ(dlg.m_HyperLink.GetLabel(), url);
        EXPECT_EQ(dlg.m_HyperLink.GetHyperLink(), url);
        EXPECT_TRUE(SaveScreenshot(ScreenshotPath("about_dialog").c_str(), hDlg));
        blueBefore = CountPixels(hLink, RGB(0, 0, 255));
        ClickAt(hLink, 4, 4);
        UpdateWindow(hLink);
        blueAfter = CountPixels(hLink, RGB(0, 0, 255));
        purpleAfter = CountPixels(hLink, RGB(128, 0, 128));
        EXPECT_TRUE(IsWindow(hDlg));  // the box stays open
        Click(hDlg, IDOK);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(driver.MessageBoxCount(), 0u);
    ASSERT_EQ(g_opened.size(), 1u);
    EXPECT_EQ(g_opened[0], "open|" + url + "|" + std::to_string(SW_SHOWNORMAL));
    EXPECT_GT(blueBefore, 0);
    EXPECT_GT(blueAfter, blueBefore * 9 / 10);  // the focus rectangle covers a few
    EXPECT_EQ(purpleAfter, 0);
    EXPECT_EQ(dlg.m_HyperLink.m_clrVisited, RGB(0, 0, 255));
    EXPECT_EQ(dlg.m_HyperLink.m_hWnd, nullptr);  // let go when the box closed
}

TEST(DlgInfo, EscapeAndCloseBoxCancel)
{
    UiLanguage language;
    ASSERT_TRUE(language.Started());
    for (bool closeBox : {true, false}) {
        CDlgInfo dlg;
        DialogDriver driver;
        driver.Then([&](HWND hDlg) {
            if (closeBox)
                PostMessageA(hDlg, WM_SYSCOMMAND, SC_CLOSE, 0);
            else
                PostMessageA(GetFocus(), WM_KEYDOWN, VK_ESCAPE, 0);
        });
        EXPECT_EQ(dlg.DoModal(), IDCANCEL) << (closeBox ? "close box" : "escape");
    }
}

TEST(DlgInfo, MissingTextsFallBackWithOneWarning)
{
    const struct
    {
        std::set<long> missing;
        const char* caption;
        const char* link;  // NULL: the language file's text 51
        const char* screenshot;
    } cases[] = {
        {{51}, "About Tandrel", "ABOUT_IDC_STATIC_URL", "about_dialog_key"},
        {{50}, "", NULL, NULL},
        {{50, 51}, "", "ABOUT_IDC_STATIC_URL", NULL},
    };
    for (const auto& c : cases) {
        UiLanguage language(c.missing);
        ASSERT_TRUE(language.Started());
        FakeShell shell;
        std::string warning;
        std::string link;
        CDlgInfo dlg;
        DialogDriver driver;
        driver.Then([&](HWND hBox) {
                  warning = MessageBoxText(hBox);
                  Answer(hBox, IDOK);
              })
            .Then([&](HWND hDlg) {
                EXPECT_EQ(WindowText(hDlg), c.caption);
                link = ItemText(hDlg, IDC_STATIC_URL);
                if (c.screenshot != NULL)
                    SaveScreenshot(ScreenshotPath(c.screenshot).c_str(), hDlg);
                ClickAt(GetDlgItem(hDlg, IDC_STATIC_URL), 4, 4);
                Click(hDlg, IDOK);
            });
        EXPECT_EQ(dlg.DoModal(), IDOK);
        std::string expectedLink = c.link != NULL ? c.link : UiLanguage::Text(51);
        EXPECT_EQ(link, expectedLink) << c.missing.size();
        EXPECT_EQ(warning, UiLanguage::Text(78));
        EXPECT_EQ(driver.MessageBoxCount(), 1u) << c.missing.size();
        EXPECT_EQ(driver.Pending(), 0u);
        // The link opens the address it shows; the fallback key is no address and opens nothing.
        if (c.link == NULL) {
            ASSERT_EQ(g_opened.size(), 1u);
            EXPECT_EQ(g_opened[0], "open|" + expectedLink + "|" + std::to_string(SW_SHOWNORMAL));
        } else {
            EXPECT_TRUE(g_opened.empty()) << g_opened[0];
        }
    }
}

// The target is language-file data handed to the shell: web addresses only. (Texts
// here avoid backslashes, which the language file treats as escapes.)
TEST(DlgInfo, OpensWebAddressesOnly)
{
    const struct
    {
        const char* text;
        bool opened;
    } cases[] = {
        {"https://www.morvane.example/tandrel/", true},
        {"HTTP://intranet.example/help", true},
        {"C:/Windows/notepad.exe", false},
        {"notepad", false},
        {"file://C:/Windows/notepad.exe", false},
        {"mailto:help@morvane.example", false},
        {"https://", false},
        {"https://a.example/x\" --evil", false},
        {"https://a.example/ x", false},
    };
    for (const auto& c : cases) {
        UiLanguage language({}, {{51, c.text}});
        ASSERT_TRUE(language.Started());
        FakeShell shell;
        std::string link;
        CDlgInfo dlg;
        DialogDriver driver;
        driver.Then([&](HWND hDlg) {
            link = ItemText(hDlg, IDC_STATIC_URL);
            ClickAt(GetDlgItem(hDlg, IDC_STATIC_URL), 4, 4);
            Click(hDlg, IDOK);
        });
        EXPECT_EQ(dlg.DoModal(), IDOK);
        EXPECT_EQ(link, c.text);
        EXPECT_EQ(g_opened.size(), c.opened ? 1u : 0u) << c.text;
        EXPECT_TRUE(driver.Unexpected().empty());
    }
}
