// Drives the modal dialogs and message boxes that code under test opens on the test's own
// thread. A thread-local CBT hook notices each dialog window (class #32770: our dialogs
// and MessageBox alike) when it is first activated, i.e. after WM_INITDIALOG, and a
// thread timer then hands it to the next queued step from inside the modal loop.
//
//   DialogDriver driver;
//   driver.Then([](HWND box) { EXPECT_EQ(MessageBoxText(box), "..."); Answer(box, IDOK); })
//         .Then([](HWND dlg) { Click(dlg, 285); Click(dlg, IDOK); });
//   INT_PTR result = dlg.DoModal();
//   EXPECT_EQ(driver.Pending(), 0u);
//
// A window that comes up when no step is left is recorded in Unexpected() and closed
// with IDCANCEL, and a watchdog closes whatever is still open after 20 seconds, so a
// test fails instead of hanging.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

class DialogDriver
{
public:
    using Step = std::function<void(HWND)>;

    struct Seen
    {
        std::string caption;
        std::string text;  // a message box's text; empty for other dialogs
        bool messageBox = false;
        HWND owner = NULL;
        // Another window of the thread was disabled while it was open: a message box
        // without owner was task-modal.
        bool othersDisabled = false;
    };

    DialogDriver();
    ~DialogDriver();
    DialogDriver(const DialogDriver&) = delete;
    DialogDriver& operator=(const DialogDriver&) = delete;

    // The next window to come up goes to step.
    DialogDriver& Then(Step step);
    size_t Pending() const { return m_steps.size(); }
    // Every window that came up, in order, and those that found no step.
    const std::vector<Seen>& Windows() const { return m_seen; }
    const std::vector<Seen>& Unexpected() const { return m_unexpected; }
    // How many message boxes came up.
    size_t MessageBoxCount() const;

private:
    static LRESULT CALLBACK CbtProc(int nCode, WPARAM wParam, LPARAM lParam);
    static void CALLBACK StepTimer(HWND, UINT, UINT_PTR idEvent, DWORD);
    static void CALLBACK Watchdog(HWND, UINT, UINT_PTR idEvent, DWORD);
    void Run(HWND hWnd);

    HHOOK m_hHook = NULL;
    HWND m_hProbe = NULL;  // an unowned window of the thread, for othersDisabled
    UINT_PTR m_watchdog = 0;
    std::deque<Step> m_steps;
    std::vector<Seen> m_seen;
    std::vector<Seen> m_unexpected;
    std::vector<HWND> m_open;                          // noticed, not yet destroyed
    std::vector<std::pair<UINT_PTR, HWND>> m_timers;   // timer -> window waiting for its step
};

// Helpers for steps. Texts are ANSI, as the add-in's are.
std::string WindowText(HWND hWnd);
std::string ItemText(HWND hDlg, int nID);
// WM_SETTEXT on the control: an edit sends EN_CHANGE as it would for typing.
void SetItemText(HWND hDlg, int nID, const char* pszText);
// Clicks a button as a user would: false (and nothing happens) when it is disabled,
// hidden or missing. The handlers have run when it returns.
bool Click(HWND hDlg, int nID);
bool IsItemEnabled(HWND hDlg, int nID);
// Selects the item of that text in a list view as a click would: false when there is none.
bool SelectListViewItem(HWND hList, const std::string& text);
bool IsItemChecked(HWND hDlg, int nID);
bool IsMessageBox(HWND hWnd);
// The text of a MessageBox (its static with id 0xFFFF).
std::string MessageBoxText(HWND hBox);
// Ends a message box (or any dialog) as if button nID were pressed.
void Answer(HWND hDlg, int nID);
