// The window layer: message maps reach the right handlers, subclassed controls get their
// messages and let go when destroyed, dialogs hand back their EndDialog code.
#include <windows.h>
#include <commctrl.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ControlImpl.h"
#include "dialog_driver.h"
#include "fault_hook.h"
#include "helpers.h"
#include "lang_fixture.h"
#include "screenshot.h"
#include "trace.h"
#include "winlayer.h"
#include "winlayer_test_res.h"

namespace {

class QuietTrace : public testing::Environment
{
public:
    void SetUp() override
    {
        TraceSetLevel(TRACE_ERROR);
        g_hInstance = GetModuleHandleA(NULL);  // the test dialog is in this program
    }
};
testing::Environment* const s_env = testing::AddGlobalTestEnvironment(new QuietTrace);

// An edit that counts the characters typed into it and leaves them to the edit.
class CCountingEdit : public CWindowImpl<CCountingEdit, CEdit>
{
public:
    int m_chars = 0;
    int m_finalMessages = 0;
    HWND m_finalWindow = NULL;

    BEGIN_MSG_MAP(CCountingEdit)
        MESSAGE_HANDLER(WM_CHAR, OnChar)
    END_MSG_MAP()

    LRESULT OnChar(UINT, WPARAM, LPARAM, BOOL& bHandled)
    {
        ++m_chars;
        bHandled = FALSE;  // the edit still takes the character
        return 0;
    }
    void OnFinalMessage(HWND hWnd) override
    {
        ++m_finalMessages;
        m_finalWindow = hWnd;
    }
};

// A list view that takes the notifications its parent reflects back to it.
class CReflectingList : public CWindowImpl<CReflectingList, CListViewCtrl>
{
public:
    std::vector<int> m_changed;  // items whose state changed

    BEGIN_MSG_MAP(CReflectingList)
        REFLECTED_NOTIFY_CODE_HANDLER(LVN_ITEMCHANGED, OnItemChanged)
        DEFAULT_REFLECTION_HANDLER()
    END_MSG_MAP()

    LRESULT OnItemChanged(int, LPNMHDR pnmh, BOOL&)
    {
        m_changed.push_back(((NMLISTVIEW*)pnmh)->iItem);
        return 0;
    }
};

// An owner-drawn combo that draws its own entries from the reflected WM_DRAWITEM.
class COwnerDrawCombo : public CWindowImpl<COwnerDrawCombo, CComboBox>
{
public:
    int m_drawn = 0;

    BEGIN_MSG_MAP(COwnerDrawCombo)
        MESSAGE_HANDLER(OCM__BASE + WM_DRAWITEM, OnDrawItem)
        DEFAULT_REFLECTION_HANDLER()
    END_MSG_MAP()

    LRESULT OnDrawItem(UINT, WPARAM, LPARAM lParam, BOOL&)
    {
        DRAWITEMSTRUCT* pDraw = (DRAWITEMSTRUCT*)lParam;
        ++m_drawn;
        CDCHandle dc(pDraw->hDC);
        dc.FillSolidRect(&pDraw->rcItem, (pDraw->itemState & ODS_SELECTED) ? RGB(0, 0, 128) : RGB(255, 255, 255));
        if (pDraw->itemID != (UINT)-1) {
            std::string text = GetLBText((int)pDraw->itemID);
            dc.SetBkMode(TRANSPARENT);
            dc.SetTextColor((pDraw->itemState & ODS_SELECTED) ? RGB(255, 255, 255) : RGB(0, 0, 0));
            RECT rc = pDraw->rcItem;
            rc.left += 2;
            dc.DrawText(text.c_str(), -1, &rc, DT_SINGLELINE | DT_VCENTER);
        }
        return TRUE;
    }
};

std::vector<std::string> g_opened;
HINSTANCE WINAPI FakeShellExecute(HWND, LPCSTR verb, LPCSTR file, LPCSTR, LPCSTR, INT show)
{
    g_opened.push_back(std::string(verb) + " " + file + " " + std::to_string(show));
    return (HINSTANCE)42;
}

class CTestDlg : public CDialogImpl<CTestDlg>
{
public:
    enum { IDD = IDD_WL_TEST };

    std::vector<std::string> m_calls;
    LPARAM m_initParam = -1;
    bool m_blockSelection = false;
    bool m_reflect = false;
    int m_finalMessages = 0;
    CCountingEdit m_edit;
    CReflectingList m_list;
    COwnerDrawCombo m_combo;
    CHyperLink m_link;

    BEGIN_MSG_MAP(CTestDlg)
        MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        COMMAND_ID_HANDLER(IDOK, OnOK)
        COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
        COMMAND_HANDLER(IDC_WL_EDIT, EN_CHANGE, OnEditChange)
        COMMAND_ID_HANDLER(IDC_WL_BUTTON, OnButtonFirst)
        COMMAND_HANDLER(IDC_WL_BUTTON, BN_CLICKED, OnButtonClicked)
        NOTIFY_HANDLER(IDC_WL_LIST, LVN_ITEMCHANGING, OnItemChanging)
        NOTIFY_HANDLER(IDC_WL_LIST, LVN_ITEMCHANGED, OnItemChanged)
        if (m_reflect) {
            REFLECT_NOTIFICATIONS()
        }
    END_MSG_MAP()

    LRESULT OnInitDialog(UINT, WPARAM, LPARAM lParam, BOOL&)
    {
        m_calls.push_back("init");
        m_initParam = lParam;
        EXPECT_TRUE(m_edit.SubclassWindow(GetDlgItem(IDC_WL_EDIT)));
        if (m_reflect) {
            EXPECT_TRUE(m_list.SubclassWindow(GetDlgItem(IDC_WL_LIST)));
            EXPECT_TRUE(m_combo.SubclassWindow(GetDlgItem(IDC_WL_COMBO)));
            m_combo.AddString("first");
            m_combo.AddString("second");
            m_combo.SetCurSel(1);
        }
        EXPECT_TRUE(m_link.SubclassWindow(GetDlgItem(IDC_WL_LINK)));
        CListViewCtrl list(GetDlgItem(IDC_WL_LIST));
        list.InsertColumn(0, "Name", LVCFMT_LEFT, 150);
        list.InsertItem(0, "alpha");
        list.InsertItem(1, "beta");
        return TRUE;
    }
    LRESULT OnOK(WORD, WORD, HWND, BOOL&)
    {
        m_calls.push_back("ok");
        EndDialog(42);
        return 0;
    }
    LRESULT OnCancel(WORD, WORD, HWND, BOOL&)
    {
        m_calls.push_back("cancel");
        EndDialog(IDCANCEL);
        return 0;
    }
    LRESULT OnEditChange(WORD, WORD, HWND, BOOL&)
    {
        m_calls.push_back("edit:" + CWindow(GetDlgItem(IDC_WL_EDIT)).GetWindowTextString());
        return 0;
    }
    // Declines, so the search goes on to the next entry for the same control.
    LRESULT OnButtonFirst(WORD, WORD, HWND, BOOL& bHandled)
    {
        m_calls.push_back("button-first");
        bHandled = FALSE;
        return 0;
    }
    LRESULT OnButtonClicked(WORD code, WORD id, HWND hWndCtl, BOOL&)
    {
        EXPECT_EQ(hWndCtl, GetDlgItem(IDC_WL_BUTTON));
        m_calls.push_back("button:" + std::to_string(id) + ":" + std::to_string(code));
        return 0;
    }
    // TRUE refuses the change: the answer must reach the list through the dialog's result.
    LRESULT OnItemChanging(int, LPNMHDR, BOOL&) { return m_blockSelection ? TRUE : FALSE; }
    LRESULT OnItemChanged(int idCtrl, LPNMHDR pnmh, BOOL& bHandled)
    {
        NMLISTVIEW* pnmv = (NMLISTVIEW*)pnmh;
        if ((pnmv->uNewState & LVIS_SELECTED) != 0)
            m_calls.push_back("selected:" + std::to_string(idCtrl) + ":" + std::to_string(pnmv->iItem));
        // Left unhandled, so the reflection further down gets it too.
        bHandled = FALSE;
        return 0;
    }
    void OnFinalMessage(HWND) override { ++m_finalMessages; }
};

void SelectListItem(HWND hDlg, int item)
{
    CListViewCtrl list(GetDlgItem(hDlg, IDC_WL_LIST));
    list.SetItemState(item, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

}  // namespace

TEST(WinLayerDialog, MessagesAndNotificationsReachTheirHandlersAndTheResultComesBack)
{
    CTestDlg dlg;
    DialogDriver driver;
    driver.Then([](HWND hDlg) {
        SetItemText(hDlg, IDC_WL_EDIT, "abc");
        EXPECT_TRUE(Click(hDlg, IDC_WL_BUTTON));
        SelectListItem(hDlg, 1);
        EXPECT_TRUE(Click(hDlg, IDOK));
    });
    INT_PTR result = dlg.DoModal(NULL, 1234);

    EXPECT_EQ(result, 42);
    EXPECT_EQ(dlg.m_initParam, 1234);
    std::vector<std::string> expected = {"init", "edit:abc", "button-first", "button:1002:0", "selected:1003:1", "ok"};
    EXPECT_EQ(dlg.m_calls, expected);
    EXPECT_EQ(dlg.m_finalMessages, 1);
    EXPECT_EQ(dlg.m_hWnd, nullptr);
    EXPECT_EQ(driver.Pending(), 0u);
    EXPECT_TRUE(driver.Unexpected().empty());
}

TEST(WinLayerDialog, EscapeAndCloseBoxEndTheDialogThroughTheCancelHandler)
{
    CTestDlg dlg;
    DialogDriver driver;
    driver.Then([](HWND hDlg) { PostMessageA(hDlg, WM_SYSCOMMAND, SC_CLOSE, 0); });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(dlg.m_calls.back(), "cancel");
}

TEST(WinLayerDialog, NotifyHandlerResultReachesTheControl)
{
    CTestDlg dlg;
    dlg.m_blockSelection = true;
    bool selected = true;
    DialogDriver driver;
    driver.Then([&](HWND hDlg) {
        SelectListItem(hDlg, 0);
        selected = CListViewCtrl(GetDlgItem(hDlg, IDC_WL_LIST)).GetSelectedIndex() != -1;
        Click(hDlg, IDOK);
    });
    EXPECT_EQ(dlg.DoModal(), 42);
    EXPECT_FALSE(selected);
}

TEST(WinLayerDialog, MissingTemplateGivesMinusOne)
{
    struct CNoTemplateDlg : public CDialogImpl<CNoTemplateDlg>
    {
        enum { IDD = 999 };
        BEGIN_MSG_MAP(CNoTemplateDlg)
        END_MSG_MAP()
    } dlg;
    EXPECT_EQ(dlg.DoModal(NULL), -1);
}

TEST(WinLayerSubclass, ControlGetsItsMessagesAndIsReleasedOnDestroy)
{
    CTestDlg dlg;
    HWND editWindow = NULL;
    DialogDriver driver;
    driver.Then([&](HWND hDlg) {
        editWindow = GetDlgItem(hDlg, IDC_WL_EDIT);
        EXPECT_EQ(dlg.m_edit.m_hWnd, editWindow);
        for (char ch : std::string("xyz"))
            SendMessageA(editWindow, WM_CHAR, (WPARAM)ch, 1);
        // The edit's own procedure still ran: the characters are in it.
        EXPECT_EQ(WindowText(editWindow), "xyz");
        // A second object cannot take the same window.
        CCountingEdit other;
        EXPECT_FALSE(other.SubclassWindow(editWindow));
        Click(hDlg, IDOK);
    });
    dlg.DoModal();
    EXPECT_EQ(dlg.m_edit.m_chars, 3);
    EXPECT_EQ(dlg.m_edit.m_hWnd, nullptr);
    EXPECT_EQ(dlg.m_edit.m_finalMessages, 1);
    EXPECT_EQ(dlg.m_edit.m_finalWindow, editWindow);
}

TEST(WinLayerSubclass, UnsubclassGivesTheWindowItsProcedureBack)
{
    HWND hEdit = CreateWindowExA(0, "EDIT", "", WS_POPUP, 0, 0, 50, 20, NULL, NULL, GetModuleHandleA(NULL), NULL);
    ASSERT_NE(hEdit, nullptr);
    LONG_PTR original = GetWindowLongPtrA(hEdit, GWLP_WNDPROC);
    {
        CCountingEdit edit;
        ASSERT_TRUE(edit.SubclassWindow(hEdit));
        EXPECT_NE(GetWindowLongPtrA(hEdit, GWLP_WNDPROC), original);
        SendMessageA(hEdit, WM_CHAR, 'a', 1);
        EXPECT_EQ(edit.UnsubclassWindow(), hEdit);
        EXPECT_EQ(GetWindowLongPtrA(hEdit, GWLP_WNDPROC), original);
        SendMessageA(hEdit, WM_CHAR, 'b', 1);
        EXPECT_EQ(edit.m_chars, 1);
        // Taken again, and let go by the object's end while the window lives on.
        ASSERT_TRUE(edit.SubclassWindow(hEdit));
    }
    EXPECT_EQ(GetWindowLongPtrA(hEdit, GWLP_WNDPROC), original);
    EXPECT_EQ(WindowText(hEdit), "ab");
    DestroyWindow(hEdit);
}

// A later subclasser on top keeps calling our procedure after a forced let-go: the
// released object, here already gone, must get nothing more.
LRESULT CALLBACK PassOnProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    WNDPROC below = (WNDPROC)GetPropA(hWnd, "WinLayerTest.Below");
    return CallWindowProcA(below, hWnd, uMsg, wParam, lParam);
}

TEST(WinLayerSubclass, ReleasedObjectGetsNoMessagesThroughAnOuterSubclasser)
{
    HWND hEdit = CreateWindowExA(0, "EDIT", "", WS_POPUP, 0, 0, 50, 20, NULL, NULL, GetModuleHandleA(NULL), NULL);
    ASSERT_NE(hEdit, nullptr);
    alignas(CCountingEdit) unsigned char storage[sizeof(CCountingEdit)];
    CCountingEdit* pEdit = new (storage) CCountingEdit;
    ASSERT_TRUE(pEdit->SubclassWindow(hEdit));
    SetPropA(hEdit, "WinLayerTest.Below", (HANDLE)GetWindowLongPtrA(hEdit, GWLP_WNDPROC));
    SetWindowLongPtrA(hEdit, GWLP_WNDPROC, (LONG_PTR)PassOnProc);
    SendMessageA(hEdit, WM_CHAR, 'a', 1);
    EXPECT_EQ(pEdit->m_chars, 1);
    EXPECT_EQ(pEdit->UnsubclassWindow(), nullptr);  // not without force: we are not on top
    EXPECT_EQ(pEdit->UnsubclassWindow(TRUE), hEdit);
    SendMessageA(hEdit, WM_CHAR, 'b', 1);
    EXPECT_EQ(pEdit->m_chars, 1);
    // Subclassed again and destroyed with the window still alive under the outer one:
    // a dead object's count would show in its memory.
    ASSERT_TRUE(pEdit->SubclassWindow(hEdit));
    pEdit->~CCountingEdit();
    memset(storage, 0, sizeof(storage));
    SendMessageA(hEdit, WM_CHAR, 'c', 1);
    for (unsigned char byte : storage)
        ASSERT_EQ(byte, 0);
    DestroyWindow(hEdit);
}

TEST(WinLayerSubclass, ReflectedNotificationsReachTheControlsOwnMap)
{
    CTestDlg dlg;
    dlg.m_reflect = true;
    DialogDriver driver;
    driver.Then([&](HWND hDlg) {
        SelectListItem(hDlg, 1);
        RedrawWindow(GetDlgItem(hDlg, IDC_WL_COMBO), NULL, NULL, RDW_INVALIDATE | RDW_UPDATENOW);
        SaveScreenshot(ScreenshotPath("winlayer_test_dialog").c_str(), hDlg);
        Click(hDlg, IDOK);
    });
    dlg.DoModal();
    // The dialog's own handler saw it first and let it go on to the list.
    EXPECT_EQ(dlg.m_calls[1], "selected:1003:1");
    ASSERT_FALSE(dlg.m_list.m_changed.empty());
    EXPECT_EQ(dlg.m_list.m_changed.back(), 1);
    EXPECT_GT(dlg.m_combo.m_drawn, 0);
}

TEST(WinLayerWindow, OwnClassWindowGetsCreateAndFinalMessage)
{
    class CPlainWindow : public CWindowImpl<CPlainWindow>
    {
    public:
        DECLARE_WND_CLASS("WinLayerTestWindow")
        int m_created = 0;
        int m_final = 0;
        BEGIN_MSG_MAP(CPlainWindow)
            MESSAGE_HANDLER(WM_CREATE, OnCreate)
        END_MSG_MAP()
        LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&)
        {
            ++m_created;
            return 0;
        }
        void OnFinalMessage(HWND) override { ++m_final; }
    };
    CPlainWindow first, second;
    RECT rect = {0, 0, 10, 10};
    ASSERT_NE(first.Create(NULL, rect, "one", WS_POPUP), nullptr);
    ASSERT_NE(second.Create(NULL, rect, "two", WS_POPUP), nullptr);
    EXPECT_EQ(first.m_created, 1);
    EXPECT_EQ(second.m_created, 1);
    char className[64] = "";
    GetClassNameA(first, className, sizeof(className));
    EXPECT_STREQ(className, "WinLayerTestWindow");
    EXPECT_TRUE(first.DestroyWindow());
    EXPECT_EQ(first.m_final, 1);
    EXPECT_EQ(second.m_final, 0);
    EXPECT_TRUE(second.DestroyWindow());
    EXPECT_EQ(second.m_final, 1);
}

// A handler that runs out of memory: its exception stops at the window procedure and the
// window goes on with its next message.
class CThrowingWindow : public CWindowImpl<CThrowingWindow>
{
public:
    DECLARE_WND_CLASS("WinLayerThrowingWindow")
    int m_after = 0;
    BEGIN_MSG_MAP(CThrowingWindow)
        MESSAGE_HANDLER(WM_USER, OnThrow)
        MESSAGE_HANDLER(WM_USER + 1, OnAfter)
    END_MSG_MAP()
    LRESULT OnThrow(UINT, WPARAM, LPARAM, BOOL&) { throw std::bad_alloc(); }
    LRESULT OnAfter(UINT, WPARAM, LPARAM, BOOL&) { return ++m_after; }
};

class CThrowingDlg : public CDialogImpl<CThrowingDlg>
{
public:
    enum { IDD = IDD_WL_TEST };
    BEGIN_MSG_MAP(CThrowingDlg)
        MESSAGE_HANDLER(WM_USER, OnThrow)
        COMMAND_ID_HANDLER(IDOK, OnOK)
    END_MSG_MAP()
    LRESULT OnThrow(UINT, WPARAM, LPARAM, BOOL&) { throw std::bad_alloc(); }
    LRESULT OnOK(WORD, WORD, HWND, BOOL&)
    {
        EndDialog(5);
        return 0;
    }
};

// The trace line of a handler's exception that a procedure stopped.
std::string StoppedLine(const char* where, const char* windowClass, UINT uMsg)
{
    char line[200];
    snprintf(line, sizeof(line),
             "Message handler failed: exception stopped at the %s, window class \"%s\", message 0x%04x\n", where,
             windowClass, uMsg);
    return line;
}

TEST(WinLayerWindow, AHandlersExceptionStopsAtTheWindowProcedureAndIsTraced)
{
    langtest::CapturedLog log(TRACE_ERROR);
    CThrowingWindow window;
    RECT rect = {0, 0, 10, 10};
    ASSERT_NE(window.Create(NULL, rect, "throws", WS_POPUP), nullptr);
    EXPECT_EQ(SendMessageA(window, WM_USER, 0, 0), 0);
    EXPECT_EQ(SendMessageA(window, WM_USER + 1, 0, 0), 1);
    EXPECT_TRUE(window.DestroyWindow());
    EXPECT_TRUE(log.Has(StoppedLine("window procedure", "WinLayerThrowingWindow", WM_USER))) << log.Text();
}

TEST(WinLayerDialog, AHandlersExceptionStopsAtTheDialogProcedureAndIsTraced)
{
    langtest::CapturedLog log(TRACE_ERROR);
    CThrowingDlg dlg;
    DialogDriver driver;
    driver.Then([](HWND hDlg) {
        EXPECT_EQ(SendMessageA(hDlg, WM_USER, 0, 0), 0);
        EXPECT_TRUE(Click(hDlg, IDOK));
    });
    EXPECT_EQ(dlg.DoModal(NULL), 5);
    EXPECT_EQ(driver.Pending(), 0u);
    EXPECT_TRUE(log.Has(StoppedLine("dialog procedure", "#32770", WM_USER))) << log.Text();
}

// A control of the test's own class that notes the last message reaching its procedure.
int g_controlNcDestroys = 0;
LRESULT CALLBACK TestControlProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (uMsg == WM_NCDESTROY)
        ++g_controlNcDestroys;
    return DefWindowProcA(hWnd, uMsg, wParam, lParam);
}

HWND CreateTestControl()
{
    WNDCLASSA wc = {};
    wc.lpfnWndProc = TestControlProc;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.lpszClassName = "WinLayerTestControl";
    RegisterClassA(&wc);
    return CreateWindowExA(0, "WinLayerTestControl", "", WS_POPUP, 0, 0, 50, 20, NULL, NULL, GetModuleHandleA(NULL),
                           NULL);
}

// Its handlers fail on every message they map, the last one included.
class CFailingControl : public CWindowImpl<CFailingControl>
{
public:
    int m_finalMessages = 0;
    BEGIN_MSG_MAP(CFailingControl)
        MESSAGE_HANDLER(WM_USER, OnThrow)
        MESSAGE_HANDLER(WM_NCDESTROY, OnThrow)
    END_MSG_MAP()
    LRESULT OnThrow(UINT, WPARAM, LPARAM, BOOL&) { throw std::bad_alloc(); }
    void OnFinalMessage(HWND) override { ++m_finalMessages; }
};

TEST(WinLayerSubclass, TheControlsOwnProcedureGetsTheLastMessageWhenTheHandlerFails)
{
    langtest::CapturedLog log(TRACE_ERROR);
    HWND hControl = CreateTestControl();
    ASSERT_NE(hControl, nullptr);
    CFailingControl control;
    ASSERT_TRUE(control.SubclassWindow(hControl));
    g_controlNcDestroys = 0;
    EXPECT_TRUE(DestroyWindow(hControl));
    EXPECT_EQ(g_controlNcDestroys, 1) << "the control's own clean-up did not run";
    EXPECT_EQ(control.m_hWnd, nullptr);
    EXPECT_EQ(control.m_finalMessages, 1);
    EXPECT_TRUE(log.Has(StoppedLine("window procedure", "WinLayerTestControl", WM_NCDESTROY))) << log.Text();
}

// The options page's kind of window: a composite control, here over the test dialog.
class CFailingComposite : public CComCompositeControl<CFailingComposite>, public IOleInPlaceActiveObject
{
public:
    enum { IDD = IDD_WL_TEST };
    static HINSTANCE GetDialogInstance() { return GetModuleHandleA(NULL); }
    BOOL ProcessWindowMessage(HWND, UINT uMsg, WPARAM, LPARAM, LRESULT&, DWORD) override
    {
        if (uMsg == WM_USER || uMsg == WM_NCDESTROY)
            throw std::bad_alloc();
        return FALSE;
    }
    // Never asked for here: the control is not activated in a container.
    STDMETHOD(QueryInterface)(REFIID, void** ppv) override
    {
        *ppv = NULL;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return 1; }
    STDMETHOD_(ULONG, Release)() override { return 1; }
    STDMETHOD(GetWindow)(HWND*) override { return E_NOTIMPL; }
    STDMETHOD(ContextSensitiveHelp)(WINBOOL) override { return E_NOTIMPL; }
    STDMETHOD(TranslateAccelerator)(LPMSG) override { return E_NOTIMPL; }
    STDMETHOD(OnFrameWindowActivate)(WINBOOL) override { return E_NOTIMPL; }
    STDMETHOD(OnDocWindowActivate)(WINBOOL) override { return E_NOTIMPL; }
    STDMETHOD(ResizeBorder)(LPCRECT, IOleInPlaceUIWindow*, WINBOOL) override { return E_NOTIMPL; }
    STDMETHOD(EnableModeless)(WINBOOL) override { return E_NOTIMPL; }
};

TEST(CtlLayerComposite, AHandlersExceptionIsTracedAndTheDialogManagerStillCleansUp)
{
    langtest::CapturedLog log(TRACE_ERROR);
    CFailingComposite control;
    RECT rect = {0, 0, 200, 150};
    HWND hWnd = control.CreateControlWindow(NULL, rect);
    ASSERT_NE(hWnd, nullptr);
    EXPECT_EQ(SendMessageA(hWnd, WM_USER, 0, 0), 0);
    EXPECT_TRUE(log.Has(StoppedLine("dialog procedure", "#32770", WM_USER))) << log.Text();
    // The dialog manager made the template's font and deletes it on the last message,
    // when the dialog procedure leaves that message to it.
    HFONT hFont = (HFONT)SendMessageA(hWnd, WM_GETFONT, 0, 0);
    ASSERT_NE(hFont, nullptr);
    ASSERT_EQ(GetObjectType(hFont), (DWORD)OBJ_FONT);
    EXPECT_TRUE(DestroyWindow(hWnd));
    EXPECT_EQ(GetObjectType(hFont), 0u) << "the dialog's own clean-up did not run";
    EXPECT_EQ(control.m_hWndCD, nullptr);
    EXPECT_TRUE(log.Has(StoppedLine("dialog procedure", "#32770", WM_NCDESTROY))) << log.Text();
}

// A window of our own class that counts a message.
class CCountingWindow : public CWindowImpl<CCountingWindow>
{
public:
    DECLARE_WND_CLASS("WinLayerCountingWindow")
    int m_count = 0;
    BEGIN_MSG_MAP(CCountingWindow)
        MESSAGE_HANDLER(WM_USER, OnCount)
    END_MSG_MAP()
    LRESULT OnCount(UINT, WPARAM, LPARAM, BOOL&) { return ++m_count; }
};

HWND CreatePlainEdit()
{
    return CreateWindowExA(0, "EDIT", "", WS_POPUP, 0, 0, 50, 20, NULL, NULL, GetModuleHandleA(NULL), NULL);
}

// What a window-table insert that runs out of memory leaves behind, seen on a thread of
// its own: a lock left held would block it, and the test must not hang with it.
struct FailedInsert
{
    bool creating = false;  // Create of our own class, else SubclassWindow of an edit
    bool threw = false;
    bool fired = false;
    bool attached = true;
    std::string typed;      // the failed window's text after a typed character
    int otherCount = 0;     // the other subclassed window's count of two messages
    int otherEditChars = 0;

    static DWORD WINAPI Run(void* p)
    {
        FailedInsert& r = *(FailedInsert*)p;
        // Each kind of window once before: the thread's first use of the runtime
        // allocates, and the fault must hit the insert.
        {
            CCountingWindow warm;
            RECT rect = {0, 0, 10, 10};
            warm.Create(NULL, rect, "warm", WS_POPUP);
            warm.DestroyWindow();
            try {
                throw std::bad_alloc();
            } catch (const std::bad_alloc&) {
            }
        }
        CCountingWindow other;
        RECT rect = {0, 0, 10, 10};
        CCountingEdit otherEdit;
        HWND hOtherEdit = CreatePlainEdit();
        if (other.Create(NULL, rect, "other", WS_POPUP) == NULL || !otherEdit.SubclassWindow(hOtherEdit))
            return 1;
        HWND hEdit = CreatePlainEdit();
        CCountingEdit edit;
        CCountingWindow window;
        faults::Arm(1);
        try {
            r.attached = r.creating ? window.Create(NULL, rect, "fails", WS_POPUP) != NULL : edit.SubclassWindow(hEdit) != FALSE;
        } catch (...) {
            r.threw = true;
        }
        r.fired = faults::Fired();
        faults::Disarm();
        if (!r.creating) {
            SendMessageA(hEdit, WM_CHAR, 'q', 1);
            r.typed = WindowText(hEdit);
        }
        SendMessageA(other, WM_USER, 0, 0);
        r.otherCount = (int)SendMessageA(other, WM_USER, 0, 0);
        SendMessageA(hOtherEdit, WM_CHAR, 'z', 1);
        r.otherEditChars = otherEdit.m_chars;
        DestroyWindow(hEdit);
        other.DestroyWindow();
        DestroyWindow(hOtherEdit);
        return 0;
    }
};

TEST(WinLayerWindowTable, AnInsertThatFailsLeavesTheWindowUsableAndTheOthersWorking)
{
    try {
        throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
    }
    ASSERT_TRUE(faults::Install());
    for (bool creating : {false, true}) {
        FailedInsert r;
        r.creating = creating;
        HANDLE thread = CreateThread(NULL, 0, FailedInsert::Run, &r, 0, NULL);
        ASSERT_NE(thread, nullptr);
        DWORD wait = WaitForSingleObject(thread, 10000);
        DWORD code = 0;
        GetExitCodeThread(thread, &code);
        CloseHandle(thread);
        if (wait != WAIT_OBJECT_0) {
            ADD_FAILURE() << "a message blocked: the window table's lock was left held (creating: " << creating << ")";
            // Every later message to a subclassed window would block as well.
            fflush(stdout);
            ExitProcess(1);
        }
        ASSERT_EQ(code, 0u) << creating;
        EXPECT_TRUE(r.fired) << creating;
        EXPECT_FALSE(r.threw) << creating;
        EXPECT_FALSE(r.attached) << creating;
        if (!creating) {
            EXPECT_EQ(r.typed, "q");  // the edit's own procedure still has it
        }
        EXPECT_EQ(r.otherCount, 2) << creating;
        EXPECT_EQ(r.otherEditChars, 1) << creating;
    }
}

// An object whose window went without its last message reaching it (an outer
// subclasser kept it) removes its entry when it goes: the handle, reused, must not
// lead to whatever lives in its memory by then.
LRESULT CALLBACK KeepLastMessageProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (uMsg == WM_NCDESTROY)
        return 0;
    return PassOnProc(hWnd, uMsg, wParam, lParam);
}

TEST(WinLayerSubclass, AnObjectWhoseWindowWentUnnoticedLeavesNoEntryBehind)
{
    HWND hEdit = CreatePlainEdit();
    ASSERT_NE(hEdit, nullptr);
    alignas(CCountingEdit) unsigned char storage[sizeof(CCountingEdit)];
    CCountingEdit* pEdit = new (storage) CCountingEdit;
    ASSERT_TRUE(pEdit->SubclassWindow(hEdit));
    WNDPROC ours = (WNDPROC)GetWindowLongPtrA(hEdit, GWLP_WNDPROC);
    SetPropA(hEdit, "WinLayerTest.Below", (HANDLE)ours);
    SetWindowLongPtrA(hEdit, GWLP_WNDPROC, (LONG_PTR)KeepLastMessageProc);
    EXPECT_TRUE(DestroyWindow(hEdit));
    ASSERT_FALSE(IsWindow(hEdit));
    EXPECT_EQ(pEdit->m_hWnd, hEdit);  // it never heard
    pEdit->~CCountingEdit();
    // Another object in the same memory; a message for the old handle finds nothing.
    CCountingEdit* pLater = new (storage) CCountingEdit;
    CallWindowProcA(ours, hEdit, WM_CHAR, 'x', 1);
    EXPECT_EQ(pLater->m_chars, 0) << "the old handle reached the object now in the dead one's memory";
    pLater->~CCountingEdit();
}

// A second kind of edit, so that its procedure differs from CCountingEdit's.
class COtherEdit : public CWindowImpl<COtherEdit, CEdit>
{
public:
    int m_chars = 0;
    BEGIN_MSG_MAP(COtherEdit)
        MESSAGE_HANDLER(WM_CHAR, OnChar)
    END_MSG_MAP()
    LRESULT OnChar(UINT, WPARAM, LPARAM, BOOL& bHandled)
    {
        ++m_chars;
        bHandled = FALSE;
        return 0;
    }
};

TEST(WinLayerSubclass, AnObjectThatLetsGoRemovesOnlyItsOwnEntry)
{
    HWND hEdit = CreatePlainEdit();
    ASSERT_NE(hEdit, nullptr);
    WNDPROC editProc = (WNDPROC)GetWindowLongPtrA(hEdit, GWLP_WNDPROC);
    {
        CCountingEdit first;
        ASSERT_TRUE(first.SubclassWindow(hEdit));
        // The handle as a reused one looks to the next object: a window with its own
        // procedure and no object's property.
        SetWindowLongPtrA(hEdit, GWLP_WNDPROC, (LONG_PTR)editProc);
        RemovePropA(hEdit, winlayer::WindowObjectProperty());
        COtherEdit second;
        ASSERT_TRUE(second.SubclassWindow(hEdit));
        // The first object goes while the second has the handle.
        first.~CCountingEdit();
        new (&first) CCountingEdit;
        SendMessageA(hEdit, WM_CHAR, 'a', 1);
        EXPECT_EQ(second.m_chars, 1) << "the first object took the second one's entry with it";
        EXPECT_EQ(WindowText(hEdit), "a");
        // The window is still the second object's: no third one can take it.
        CCountingEdit third;
        EXPECT_FALSE(third.SubclassWindow(hEdit));
    }
    DestroyWindow(hEdit);
}

TEST(WinLayerHyperlink, ClickOpensTheTargetAndShowsTheLinkColour)
{
    CHyperLink::ShellExecuteFunc previous = CHyperLink::s_pfnShellExecute;
    CHyperLink::s_pfnShellExecute = FakeShellExecute;
    g_opened.clear();
    CTestDlg dlg;
    bool visitedColour = false;
    std::vector<LRESULT> cursors;
    DialogDriver driver;
    driver.Then([&](HWND hDlg) {
        EXPECT_EQ(dlg.m_link.GetLabel(), "http://example.invalid/path");
        EXPECT_EQ(dlg.m_link.GetHyperLink(), "http://example.invalid/path");
        HWND hLink = GetDlgItem(hDlg, IDC_WL_LINK);
        // A press and release over the label opens it; one beside it does nothing.
        SendMessageA(hLink, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
        SendMessageA(hLink, WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
        RECT client;
        GetClientRect(hLink, &client);
        SendMessageA(hLink, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(client.right - 1, 3));
        SendMessageA(hLink, WM_LBUTTONUP, 0, MAKELPARAM(client.right - 1, 3));
        SaveScreenshot(ScreenshotPath("winlayer_hyperlink").c_str(), hDlg);
        // The hand over the label, not beside it.
        POINT onLabel = {3, 3}, beside = {client.right - 1, 3};
        for (POINT pt : {onLabel, beside}) {
            ClientToScreen(hLink, &pt);
            SetCursorPos(pt.x, pt.y);
            // The pointer moves through the X server: wait until it is there.
            POINT now = {-1, -1};
            // A loaded machine can take its time over it, and the X events of the move
            // before may still come in and put the pointer back: it must stay put for a while.
            int steady = 0;
            for (int i = 0; i < 500 && steady < 5; ++i) {
                MSG msg;
                PeekMessageA(&msg, NULL, 0, 0, PM_NOREMOVE);  // lets Wine take in X's events
                Sleep(30);
                steady = GetCursorPos(&now) && now.x == pt.x && now.y == pt.y ? steady + 1 : 0;
                if (!steady)
                    SetCursorPos(pt.x, pt.y);
            }
            EXPECT_EQ(now.x, pt.x);
            EXPECT_EQ(now.y, pt.y);
            // TRUE: the link set its own cursor. (GetCursor is no witness: windows of other
            // test programs may lie under the pointer too.)
            cursors.push_back(SendMessageA(hLink, WM_SETCURSOR, (WPARAM)hLink, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)));
        }
        // The label is drawn in the visited colour now: purple pixels in the control. The
        // repaint the click asked for is done first, so the pixels are read after it.
        UpdateWindow(hLink);
        HDC hDC = GetDC(hLink);
        bool purple = false;
        for (int x = 0; x < 60 && !purple; ++x)
            for (int y = 0; y < client.bottom && !purple; ++y)
                purple = GetPixel(hDC, x, y) == RGB(128, 0, 128);
        visitedColour = purple;
        ReleaseDC(hLink, hDC);
        Click(hDlg, IDOK);
    });
    dlg.DoModal();
    CHyperLink::s_pfnShellExecute = previous;
    ASSERT_EQ(g_opened.size(), 1u);
    EXPECT_EQ(g_opened[0], "open http://example.invalid/path " + std::to_string(SW_SHOWNORMAL));
    EXPECT_TRUE(dlg.m_link.m_bVisited);
    EXPECT_TRUE(visitedColour);
    ASSERT_EQ(cursors.size(), 2u);
    EXPECT_EQ(cursors[0], TRUE);
    EXPECT_EQ(cursors[1], FALSE);
}

TEST(WinLayerDriver, MessageBoxesAreReadAndAnswered)
{
    DialogDriver driver;
    std::string text;
    driver.Then([&](HWND hBox) {
        EXPECT_TRUE(IsMessageBox(hBox));
        text = MessageBoxText(hBox);
        Answer(hBox, IDNO);
    });
    int answer = MessageBoxA(NULL, "Replace the list?", "Tandrel", MB_YESNO | MB_ICONQUESTION);
    EXPECT_EQ(answer, IDNO);
    EXPECT_EQ(text, "Replace the list?");
    ASSERT_EQ(driver.Windows().size(), 1u);
    EXPECT_EQ(driver.Windows()[0].caption, "Tandrel");
    EXPECT_EQ(driver.MessageBoxCount(), 1u);
}

TEST(WinLayerDriver, WindowWithoutAStepIsClosedAndReported)
{
    DialogDriver driver;
    int answer = MessageBoxA(NULL, "Unexpected", "Tandrel", MB_OKCANCEL);
    EXPECT_EQ(answer, IDCANCEL);
    ASSERT_EQ(driver.Unexpected().size(), 1u);
    EXPECT_EQ(driver.Unexpected()[0].text, "Unexpected");
}
