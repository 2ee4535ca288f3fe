#include "AddIn.h"

#include <stdlib.h>

#include "Application.h"
#include "CatHandler.h"
#include "CreateCatMsgDlg.h"
#include "FirstRunDlg.h"
#include "LanguageSettings.h"
#include "PropPage.h"
#include "SelectCatMsgDlg.h"
#include "Settings.h"
#include "helpers.h"
#include "trace.h"


CAddIn* g_pAddin = NULL;

namespace {

const long DEFAULT_LANGUAGE_ID = 1033;
const long TEXT_STORE_MISSING = 79;
const long TEXT_CORRUPT_LIST = 81;
// Object deleted, modified and moved.
const ULONG WATCHED_EVENTS = fnevObjectDeleted | fnevObjectModified | fnevObjectMoved;

enum FirstRunChoice { CHOICE_CREATE = 1, CHOICE_CHOOSE = 2, CHOICE_NO_FIRST_RUN = 3 };

}  // namespace

HRESULT RegisterAddin()
{
    return g_ComModule.UpdateRegistryFromResource(IDR_OUTLOOK_ADDIN, TRUE);
}

HRESULT UnregisterAddin()
{
    return g_ComModule.UpdateRegistryFromResource(IDR_OUTLOOK_ADDIN, FALSE);
}

CAddIn::CAddIn() : m_pApplication(NULL), m_pApplicationSink(NULL)
{
    g_pAddin = this;
}

CAddIn::~CAddIn()
{
    // Should Outlook ever hold two, the one still alive stays reachable.
    if (g_pAddin == this)
        g_pAddin = NULL;
    if (m_pApplicationSink) {
        m_pApplicationSink->Release();
        m_pApplicationSink = NULL;
    }
    if (m_pApplication) {
        m_pApplication->Release();
        m_pApplication = NULL;
    }
}

STDMETHODIMP CAddIn::OnConnection(IDispatch* Application, ext_ConnectMode ConnectMode, IDispatch*, SAFEARRAY**)
{
    switch (ConnectMode) {
    case ext_cm_AfterStartup:
        TRACE(TRACE_DEBUG, "ConnectMode: ext_cm_AfterStartup\n");
        break;
    case ext_cm_Startup:
        TRACE(TRACE_DEBUG, "ConnectMode: ext_cm_Startup\n");
        break;
    case ext_cm_External:
        TRACE(TRACE_DEBUG, "ConnectMode: ext_cm_External\n");
        break;
    case ext_cm_CommandLine:
        TRACE(TRACE_DEBUG, "ConnectMode: ext_cm_CommandLine\n");
        break;
    default:
        TRACE(TRACE_DEBUG, "ConnectMode unknown: %ld\n", (long)ConnectMode);
        break;
    }
    HRESULT hr = static_cast<IAddIn*>(this)->Startup(Application);
    if (FAILED(hr))
        TRACE(TRACE_ERROR, "Init() failed: hr=%lx\n", hr);
    return hr;
}

STDMETHODIMP CAddIn::OnDisconnection(ext_DisconnectMode RemoveMode, SAFEARRAY**)
{
    switch (RemoveMode) {
    case ext_dm_HostShutdown:
        TRACE(TRACE_DEBUG, "RemoveMode: ext_dm_HostShutdown\n");
        break;
    case ext_dm_UserClosed:
        TRACE(TRACE_DEBUG, "RemoveMode: ext_dm_UserClosed\n");
        break;
    default:
        TRACE(TRACE_DEBUG, "RemoveMode unknown: %ld\n", (long)RemoveMode);
        break;
    }
    HRESULT hr = static_cast<IAddIn*>(this)->Shutdown();
    if (FAILED(hr))
        TRACE(TRACE_ERROR, "Shutdown() failed: hr=%lx\n", hr);
    return hr;
}

STDMETHODIMP CAddIn::OnAddInsUpdate(SAFEARRAY**)
{
    return S_OK;
}

STDMETHODIMP CAddIn::OnStartupComplete(SAFEARRAY**)
{
    return S_OK;
}

STDMETHODIMP CAddIn::OnBeginShutdown(SAFEARRAY**)
{
    return S_OK;
}

HRESULT CAddIn::getCurrentLanguage()
{
    DWORD languageID = DEFAULT_LANGUAGE_ID;
    HKEY hKey = NULL;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, REG_TANDREL_KEY, 0, KEY_READ, &hKey) != ERROR_SUCCESS &&
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, REG_TANDREL_KEY, 0, KEY_READ, &hKey) != ERROR_SUCCESS)
        hKey = NULL;
    if (hKey != NULL) {
        DWORD value = 0, size = sizeof(value);
        LONG error = RegQueryValueExA(hKey, "CurrentLanguageID", NULL, NULL, reinterpret_cast<BYTE*>(&value), &size);
        if (error == ERROR_SUCCESS && size == sizeof(value)) {
            languageID = value;
        } else {
            // A value of another size would leave part of the id unread: take the default.
            TRACE(TRACE_WARNING, "Failed to get current language key (error %ld). Using default of %ld\n",
                  error != ERROR_SUCCESS ? error : (long)ERROR_INVALID_DATA, DEFAULT_LANGUAGE_ID);
        }
        RegCloseKey(hKey);
    } else {
        TRACE(TRACE_ERROR, "Failed to open registry key. Using default language %ld\n", DEFAULT_LANGUAGE_ID);
    }

    HRESULT hr = InitLanguageModule();
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "Failed to initialize language module - exiting: hr = 0x%08lx\n", hr);
        return hr;
    }
    hr = LoadLanguageFiles((long)languageID);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "Failed to load language files - exiting: hr = 0x%08lx\n", hr);
        return hr;
    }
    SetDefaultLanguageID((long)languageID);
    return hr;
}

STDMETHODIMP CAddIn::Startup(IDispatch* Application)
{
    HRESULT hr = StartupSteps(Application);
    if (FAILED(hr)) {
        // Outlook does not disconnect an add-in whose start failed: undo what was set
        // up, or the sink and the loader thread would keep the DLL alive.
        Teardown();
    }
    return hr;
}

void CAddIn::Teardown()
{
    if (m_pApplicationSink) {
        HRESULT hr = m_pApplicationSink->Disconnect();
        if (FAILED(hr))
            TRACE(TRACE_ERROR, "Disconnect() failed: hr=%lx\n", hr);
    }
    // The watch ends before the texts go: a change reported later would find the
    // language module closed.
    HRESULT hr = m_StoreSink.UnAdvise();
    if (FAILED(hr))
        TRACE(TRACE_ERROR, "UnAdvise() failed. hr=0x%08x\n", hr);
    // Outlook 2000 to 2003 stay in memory while an add-in holds any of their objects.
    m_StoreSink.SetApplication(NULL);
    // The help window the page opened shows this add-in's file: it goes with the add-in.
    CloseHelpViewer();
    hr = CloseLanguageModule();
    if (FAILED(hr))
        TRACE(TRACE_ERROR, "CloseLanguageModule() failed: hr=%lx\n", hr);
    if (m_pApplicationSink) {
        m_pApplicationSink->Release();
        m_pApplicationSink = NULL;
    }
    if (m_pApplication) {
        m_pApplication->Release();
        m_pApplication = NULL;
    }
}

HRESULT CAddIn::StartupSteps(IDispatch* Application)
{
    HRESULT hr = getCurrentLanguage();
    if (FAILED(hr)) {
        TRACE(TRACE_DEBUG, "getCurrentLanguage() failed: hr=%lx\n", hr);
        return hr;
    }
    if (Application == NULL) {
        TRACE(TRACE_ERROR, "QueryInterface() failed: hr=%lx\n", E_POINTER);
        return E_POINTER;
    }

    // A second start must not leak what the first one holds.
    if (m_pApplicationSink) {
        m_pApplicationSink->Disconnect();
        m_pApplicationSink->Release();
        m_pApplicationSink = NULL;
    }
    if (m_pApplication) {
        m_pApplication->Release();
        m_pApplication = NULL;
    }
    hr = HoldSameDispatch(Application, IID__Application, &m_pApplication);
    if (FAILED(hr))
        return hr;

    hr = m_StoreSink.SetApplication(m_pApplication);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "SetApplication() failed: hr=%lx\n", hr);
        return hr;
    }

    CComObject<CApplicationSink>* pSink = NULL;
    if (FAILED(CComObject<CApplicationSink>::CreateInstance(&pSink)) || pSink == NULL)
        return E_OUTOFMEMORY;
    m_pApplicationSink = pSink;
    m_pApplicationSink->AddRef();

    hr = m_pApplicationSink->Connect(m_pApplication);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "Connect() failed: hr=%lx\n", hr);
        return hr;
    }

    RunFirstRun();
    if (m_pApplication == NULL) {
        // Outlook disconnected us while a dialog was open: nothing is left to watch.
        TRACE(TRACE_WARNING, "Shut down during start-up\n");
        return S_OK;
    }

    hr = SetSharedCategoriesSink();
    if (SUCCEEDED(hr))
        return hr;
    // A failed start makes Outlook switch the add-in off until the user turns it on
    // again: a store that cannot be reached now (network, rights, a stored identity
    // without its store) must not end the sync for good. Run without the watch; the
    // next start or Apply tries again.
    if (hr == MAPI_E_NOT_FOUND)
        TRACE(TRACE_DEBUG, "SetSharedCategoriesSink() failed: hr=%lx\n", hr);
    else
        TRACE(TRACE_ERROR, "SetSharedCategoriesSink() failed: hr=%lx\n", hr);
    char* text = NULL;
    HRESULT hrText = GetLanguageText(&text, TEXT_STORE_MISSING);
    if (FAILED(hrText) || text == NULL) {
        if (SUCCEEDED(hrText))
            hrText = E_FAIL;
        TRACE(TRACE_ERROR, "GetLanguageText(id=%d) failed: hr = 0x%08lx\n", (int)TEXT_STORE_MISSING, hrText);
        free(text);
        return hrText;
    }
    {
        CSharedListBox report(CSharedListBox::REPORT);
        ShowMessageBox(NULL, text, MB_ICONHAND);
    }
    free(text);
    return S_OK;
}

void CAddIn::RunFirstRun()
{
    // Outlook may connect a new add-in object in the same process: what an earlier
    // one loaded must not stand in for settings that the registry no longer holds.
    g_Settings.Reset();
    // The dialogs pump messages: Outlook may shut the add-in down meanwhile, and then
    // nothing may be asked or acted on any more.
    for (; m_pApplication != NULL;) {
        HRESULT hr = g_Settings.LoadSettings();
        if (SUCCEEDED(hr))
            return;
        TRACE(TRACE_DEBUG, "LoadSettings() failed: hr=%lx\n", hr);
        if (g_Settings.GetNoFirstRunDlg() != 0)
            return;
        int choice = 0;
        {
            CFirstRunDlg dlg;
            if (dlg.DoModal(GetActiveWindow()) != IDOK)
                return;  // asked again at the next start
            choice = dlg.m_nChoice;
        }
        if (m_pApplication == NULL)
            return;
        switch (choice) {
        case CHOICE_CREATE: {
            CCreateCatMsgDlg dlg(m_pApplication);
            if (dlg.DoModal(GetActiveWindow()) == IDOK && m_pApplication != NULL) {
                g_Settings.SetAutoUpdateMode(UPDATE_REQUEST);
                g_Settings.SaveSettings();
                ExportOwnCategories(m_pApplication);
            }
            break;
        }
        case CHOICE_CHOOSE:
            ChooseExistingList();
            break;
        case CHOICE_NO_FIRST_RUN:
            g_Settings.SetNoFirstRunDlg();
            g_Settings.SaveSettings();
            return;
        default:
            return;  // no choice made: nothing to act on
        }
    }
}

void CAddIn::ChooseExistingList()
{
    {
        CSelectCatMsgDlg dlg(m_pApplication);
        if (dlg.DoModal(GetActiveWindow()) != IDOK || m_pApplication == NULL)
            return;
        SBinary* pEntryId = dlg.GetItemEntryId();
        SBinary* pRecordKey = dlg.GetStoreRecordKey();
        // Half an identity (a message with another store's key) must never be saved.
        HRESULT hr = HoldSharedListIdentity(pEntryId, pRecordKey);
        FreeSBinary(&pEntryId);
        FreeSBinary(&pRecordKey);
        if (FAILED(hr))
            return;
    }
    g_Settings.SetAutoUpdateMode(UPDATE_REQUEST);
    g_Settings.SaveSettings();

    if (!IsAutoUpdateWanted())
        return;
    CCatHandler handler;
    HRESULT hr = handler.InterpretBody(m_pApplication);
    if (SUCCEEDED(hr)) {
        hr = handler.ImportIntoOutlook(m_pApplication);
        if (FAILED(hr))
            TRACE(TRACE_ERROR, "ImportIntoOutlook() failed. hr=0x%08x\n", hr);
        return;
    }
    TRACE(TRACE_ERROR, "InterpretBody() failed. hr=%08x\n", hr);
    if (hr == MAPI_E_CORRUPT_DATA) {
        char* text = NULL;
        HRESULT hr2 = GetLanguageText(&text, TEXT_CORRUPT_LIST);
        if (FAILED(hr2) || text == NULL)
            TRACE(TRACE_ERROR, "GetLanguageText(id=%d) failed: hr2 = 0x%08lx\n", (int)TEXT_CORRUPT_LIST, hr2);
        {
            CSharedListBox report(CSharedListBox::REPORT);
            ShowMessageBox(NULL, text, MB_ICONHAND);
        }
        free(text);
    }
}

HRESULT CAddIn::SetSharedCategoriesSink()
{
    long mode = UPDATE_MANUAL;
    HRESULT hr = g_Settings.GetAutoUpdateMode(&mode);
    if (FAILED(hr)) {
        TRACE(TRACE_DEBUG, "GetAutoUpdateMode() failed: hr=%lx\n", hr);
        mode = UPDATE_MANUAL;
    }
    if (mode != UPDATE_AUTO && mode != UPDATE_REQUEST) {
        hr = m_StoreSink.UnAdvise();
        if (FAILED(hr))
            TRACE(TRACE_ERROR, "UnAdvise() failed. hr=0x%08x\n", hr);
        return hr;
    }

    SBinary* pEntryId = NULL;
    hr = g_Settings.GetItemEntryId(&pEntryId);
    if (pEntryId == NULL) {
        TRACE(TRACE_WARNING, "pEntryID == NULL\n");
        return hr;
    }
    IMsgStore* pStore = NULL;
    hr = GetSharedCategoriesStore(m_pApplication, &pStore);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "GetSharedCategoriesStore() failed. hr=0x%08x\n", hr);
    } else {
        hr = m_StoreSink.Advise(pStore, pEntryId->cb, reinterpret_cast<ENTRYID*>(pEntryId->lpb), WATCHED_EVENTS);
        if (FAILED(hr))
            TRACE(TRACE_ERROR, "Advise() failed. hr=0x%08x\n", hr);
    }
    if (pStore)
        pStore->Release();
    FreeSBinary(&pEntryId);
    return hr;
}

STDMETHODIMP CAddIn::Shutdown()
{
    Teardown();
    return S_OK;
}

STDMETHODIMP CAddIn::get_LanguageID(long* pVal)
{
    if (pVal == NULL)
        return E_INVALIDARG;
    *pVal = GetDefaultLanguageID();
    return S_OK;
}

STDMETHODIMP CAddIn::put_LanguageID(long newVal)
{
    return SetDefaultLanguageID(newVal);
}
