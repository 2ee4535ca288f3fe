#include "dialog_driver.h"

#include <commctrl.h>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

thread_local DialogDriver* t_pDriver = NULL;

bool IsDialogClass(HWND hWnd)
{
    char name[16] = "";
    GetClassNameA(hWnd, name, sizeof(name));
    return strcmp(name, "#32770") == 0;
}

}  // namespace

DialogDriver::DialogDriver()
{
    EXPECT_EQ(t_pDriver, nullptr) << "one DialogDriver per thread at a time";
    t_pDriver = this;
    m_hProbe = CreateWindowA("STATIC", "probe", WS_POPUP, 0, 0, 10, 10, NULL, NULL, NULL, NULL);
    m_hHook = SetWindowsHookExA(WH_CBT, CbtProc, NULL, GetCurrentThreadId());
    EXPECT_NE(m_hHook, nullptr);
    m_watchdog = SetTimer(NULL, 0, 20000, Watchdog);
}

DialogDriver::~DialogDriver()
{
    for (auto& timer : m_timers)
        KillTimer(NULL, timer.first);
    KillTimer(NULL, m_watchdog);
    if (m_hHook != NULL)
        UnhookWindowsHookEx(m_hHook);
    if (m_hProbe != NULL)
        DestroyWindow(m_hProbe);
    t_pDriver = NULL;
}

DialogDriver& DialogDriver::Then(Step step)
{
    m_steps.push_back(std::move(step));
    return *this;
}

size_t DialogDriver::MessageBoxCount() const
{
    return std::count_if(m_seen.begin(), m_seen.end(), [](const Seen& s) { return s.messageBox; });
}

LRESULT CALLBACK DialogDriver::CbtProc(int nCode, WPARAM wParam, LPARAM lParam)
{
    DialogDriver* self = t_pDriver;
    if (self != NULL && nCode == HCBT_ACTIVATE) {
        HWND hWnd = (HWND)wParam;
        bool known = std::find(self->m_open.begin(), self->m_open.end(), hWnd) != self->m_open.end();
        if (!known && IsDialogClass(hWnd)) {
            self->m_open.push_back(hWnd);
            // The step runs from the modal loop, not inside the activation.
            UINT_PTR timer = SetTimer(NULL, 0, 10, StepTimer);
            self->m_timers.push_back({timer, hWnd});
        }
    } else if (self != NULL && nCode == HCBT_DESTROYWND) {
        auto& open = self->m_open;
        open.erase(std::remove(open.begin(), open.end(), (HWND)wParam), open.end());
    }
    return CallNextHookEx(NULL, nCode, wParam, lParam);
}

void CALLBACK DialogDriver::StepTimer(HWND, UINT, UINT_PTR idEvent, DWORD)
{
    KillTimer(NULL, idEvent);
    DialogDriver* self = t_pDriver;
    if (self == NULL)
        return;
    HWND hWnd = NULL;
    for (auto it = self->m_timers.begin(); it != self->m_timers.end(); ++it) {
        if (it->first == idEvent) {
            hWnd = it->second;
            self->m_timers.erase(it);
            break;
        }
    }
    if (hWnd == NULL || !IsWindow(hWnd))
        return;
    // A modal dialog may be activated (its first focus) before its loop shows it.
    if (!IsWindowVisible(hWnd)) {
        UINT_PTR timer = SetTimer(NULL, 0, 10, StepTimer);
        self->m_timers.push_back({timer, hWnd});
        return;
    }
    self->Run(hWnd);
}

void DialogDriver::Run(HWND hWnd)
{
    Seen seen;
    seen.caption = WindowText(hWnd);
    seen.messageBox = IsMessageBox(hWnd);
    if (seen.messageBox)
        seen.text = MessageBoxText(hWnd);
    seen.owner = GetWindow(hWnd, GW_OWNER);
    seen.othersDisabled = m_hProbe != NULL && !IsWindowEnabled(m_hProbe);
    m_seen.push_back(seen);
    if (m_steps.empty()) {
        m_unexpected.push_back(seen);
        Answer(hWnd, IDCANCEL);
        return;
    }
    Step step = std::move(m_steps.front());
    m_steps.pop_front();
    step(hWnd);
}

void CALLBACK DialogDriver::Watchdog(HWND, UINT, UINT_PTR idEvent, DWORD)
{
    KillTimer(NULL, idEvent);
    DialogDriver* self = t_pDriver;
    if (self == NULL)
        return;
    ADD_FAILURE() << "a dialog was still open after 20 seconds";
    std::vector<HWND> open = self->m_open;
    for (HWND hWnd : open)
        if (IsWindow(hWnd))
            Answer(hWnd, IDCANCEL);
}

std::string WindowText(HWND hWnd)
{
    int length = GetWindowTextLengthA(hWnd);
    std::string text(length + 1, '\0');
    int copied = GetWindowTextA(hWnd, &text[0], length + 1);
    text.resize(copied > 0 ? copied : 0);
    return text;
}

std::string ItemText(HWND hDlg, int nID)
{
    HWND hItem = GetDlgItem(hDlg, nID);
    return hItem != NULL ? WindowText(hItem) : std::string();
}

void SetItemText(HWND hDlg, int nID, const char* pszText)
{
    SendDlgItemMessageA(hDlg, nID, WM_SETTEXT, 0, (LPARAM)pszText);
}

bool Click(HWND hDlg, int nID)
{
    HWND hItem = GetDlgItem(hDlg, nID);
    if (hItem == NULL || !IsWindowEnabled(hItem) || !IsWindowVisible(hItem))
        return false;
    SendMessageA(hItem, BM_CLICK, 0, 0);
    return true;
}

bool IsItemEnabled(HWND hDlg, int nID)
{
    HWND hItem = GetDlgItem(hDlg, nID);
    return hItem != NULL && IsWindowEnabled(hItem);
}

bool SelectListViewItem(HWND hList, const std::string& text)
{
    LVFINDINFOA find = {};
    find.flags = LVFI_STRING;
    find.psz = text.c_str();
    int item = (int)SendMessageA(hList, LVM_FINDITEMA, (WPARAM)-1, (LPARAM)&find);
    if (item < 0)
        return false;
    LVITEMA state = {};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageA(hList, LVM_SETITEMSTATE, item, (LPARAM)&state);
    return true;
}

bool IsItemChecked(HWND hDlg, int nID)
{
    return IsDlgButtonChecked(hDlg, nID) == BST_CHECKED;
}

// A message box holds its text (id 0xFFFF), perhaps an icon, and answer buttons only;
// any other control id makes it a dialog of its own.
bool IsMessageBox(HWND hWnd)
{
    if (!IsDialogClass(hWnd) || GetDlgItem(hWnd, 0xFFFF) == NULL)
        return false;
    for (HWND hChild = GetWindow(hWnd, GW_CHILD); hChild != NULL; hChild = GetWindow(hChild, GW_HWNDNEXT)) {
        int id = GetDlgCtrlID(hChild) & 0xFFFF;
        bool answer = id >= IDOK && id <= 11;  // IDOK .. IDCONTINUE, IDHELP among them
        if (id != 0xFFFF && id != 0x14 && id != 0x440 && !answer)
            return false;
    }
    return true;
}

std::string MessageBoxText(HWND hBox)
{
    return ItemText(hBox, 0xFFFF);
}

void Answer(HWND hDlg, int nID)
{
    PostMessageA(hDlg, WM_COMMAND, MAKEWPARAM(nID, BN_CLICKED), (LPARAM)GetDlgItem(hDlg, nID));
}
