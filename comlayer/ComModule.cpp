#include "ComModule.h"

#include <string.h>

#include "ComObject.h"
#include "Registrar.h"
#include "trace.h"

CComModule g_ComModule;

CComModule::CComModule() : m_nLockCount(0), m_hInstance(NULL), m_plibid(NULL), m_pObjectMap(NULL)
{
    InitializeCriticalSection(&m_csTerm);
}

CComModule::~CComModule()
{
    DeleteCriticalSection(&m_csTerm);
}

HRESULT CComModule::Init(ComObjectMapEntry* map, HINSTANCE hInstance, const GUID* plibid)
{
    m_pObjectMap = map;
    m_hInstance = hInstance;
    m_plibid = plibid;
    return S_OK;
}

void CComModule::Term()
{
    if (m_pObjectMap) {
        for (ComObjectMapEntry* pEntry = m_pObjectMap; pEntry->pclsid; ++pEntry) {
            IUnknown* pFactory = static_cast<IUnknown*>(InterlockedExchangePointer(
                reinterpret_cast<PVOID*>(&pEntry->pClassFactory), NULL));
            if (pFactory)
                pFactory->Release();
        }
    }
    EnterCriticalSection(&m_csTerm);
    std::vector<TermFunc> funcs;
    funcs.swap(m_termFuncs);
    LeaveCriticalSection(&m_csTerm);
    for (size_t i = funcs.size(); i-- > 0;)
        funcs[i].pfn(funcs[i].pv);
}

LONG CComModule::Lock()
{
    return InterlockedIncrement(&m_nLockCount);
}

LONG CComModule::Unlock()
{
    return InterlockedDecrement(&m_nLockCount);
}

void CComModule::AddTermFunc(void (*pfn)(void* pv), void* pv)
{
    TermFunc func = { pfn, pv };
    EnterCriticalSection(&m_csTerm);
    try {
        m_termFuncs.push_back(func);
    } catch (const std::bad_alloc&) {
        // Only the clean-up at the end is lost; the caller's object stays usable.
        TRACE(TRACE_ERROR, "AddTermFunc() failed: hr=%lx\n", (long)E_OUTOFMEMORY);
    }
    LeaveCriticalSection(&m_csTerm);
}

HRESULT CComModule::GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = NULL;
    ComObjectMapEntry* pEntry = m_pObjectMap;
    while (pEntry && pEntry->pclsid && !IsEqualCLSID(*pEntry->pclsid, rclsid))
        ++pEntry;
    if (!pEntry || !pEntry->pclsid)
        return CLASS_E_CLASSNOTAVAILABLE;
    if (!pEntry->pClassFactory) {
        CComClassFactory* pNew = new (std::nothrow) CComClassFactory(pEntry->pfnCreateInstance);
        if (!pNew)
            return E_OUTOFMEMORY;
        pNew->AddRef();  // the cache's reference
        // Two apartments may ask at once: the first factory stored is the one kept.
        if (InterlockedCompareExchangePointer(reinterpret_cast<PVOID*>(&pEntry->pClassFactory),
                                              static_cast<IUnknown*>(pNew), NULL) != NULL)
            pNew->Release();
    }
    return pEntry->pClassFactory->QueryInterface(riid, ppv);
}

HRESULT CComModule::RegisterServer(BOOL bRegTypeLib)
{
    for (ComObjectMapEntry* pEntry = m_pObjectMap; pEntry && pEntry->pclsid; ++pEntry) {
        HRESULT hr = pEntry->pfnUpdateRegistry(TRUE);
        if (FAILED(hr))
            return hr;
    }
    return bRegTypeLib ? RegisterTypeLib() : S_OK;
}

HRESULT CComModule::UnregisterServer(BOOL bUnRegTypeLib)
{
    HRESULT hr = S_OK;
    for (ComObjectMapEntry* pEntry = m_pObjectMap; pEntry && pEntry->pclsid; ++pEntry) {
        HRESULT hrEntry = pEntry->pfnUpdateRegistry(FALSE);
        if (FAILED(hrEntry) && SUCCEEDED(hr))
            hr = hrEntry;
    }
    if (bUnRegTypeLib) {
        HRESULT hrLib = UnRegisterTypeLib();
        if (FAILED(hrLib) && SUCCEEDED(hr))
            hr = hrLib;
    }
    return hr;
}

bool CComModule::GetModulePath(char* path, DWORD size) const
{
    DWORD n = GetModuleFileNameA(m_hInstance, path, size);
    return n > 0 && n < size;
}

HRESULT CComModule::UpdateRegistryFromResource(UINT nResId, BOOL bRegister)
{
    char path[MAX_PATH];
    if (!GetModulePath(path, sizeof(path))) {
        HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
        if (SUCCEEDED(hr))
            hr = E_FAIL;
        TRACE(TRACE_ERROR, "GetModuleFileName() failed: hr=%lx\n", hr);
        return hr;
    }
    const RegistryVariable vars[] = { { "MODULE", path }, { NULL, NULL } };
    return RunRegistryScript(m_hInstance, nResId, bRegister, vars);
}

namespace {

// Per-user type-library registration exists from Windows Vista on; looked up at run
// time so that the DLL still loads on older systems.
typedef HRESULT(WINAPI* RegisterTypeLibForUserFunc)(ITypeLib*, OLECHAR*, OLECHAR*);
typedef HRESULT(WINAPI* UnRegisterTypeLibForUserFunc)(REFGUID, WORD, WORD, LCID, SYSKIND);

void* OleAutProc(const char* name)
{
    HMODULE hOleAut = GetModuleHandleA("oleaut32.dll");
    return hOleAut ? reinterpret_cast<void*>(GetProcAddress(hOleAut, name)) : NULL;
}

bool IsAccessFailure(HRESULT hr)
{
    return hr == TYPE_E_REGISTRYACCESS || hr == E_ACCESSDENIED;
}

}  // namespace

// The module's type library resource; pPath receives the module path (MAX_PATH).
static HRESULT LoadModuleTypeLib(const CComModule& module, WCHAR* pPath, ITypeLib** ppTypeLib)
{
    char path[MAX_PATH];
    if (!module.GetModulePath(path, sizeof(path))) {
        HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
        if (SUCCEEDED(hr))
            hr = E_FAIL;
        TRACE(TRACE_ERROR, "GetModuleFileName() failed: hr=%lx\n", hr);
        return hr;
    }
    if (!MultiByteToWideChar(CP_ACP, 0, path, -1, pPath, MAX_PATH))
        return HRESULT_FROM_WIN32(GetLastError());
    HRESULT hr = LoadTypeLibEx(pPath, REGKIND_NONE, ppTypeLib);
    if (FAILED(hr))
        TRACE(TRACE_ERROR, "LoadTypeLibEx() failed: hr=%lx\n", hr);
    return hr;
}

HRESULT CComModule::RegisterTypeLib()
{
    WCHAR path[MAX_PATH];
    ITypeLib* pTypeLib = NULL;
    HRESULT hr = LoadModuleTypeLib(*this, path, &pTypeLib);
    if (FAILED(hr))
        return hr;
    WCHAR helpDir[MAX_PATH];
    memcpy(helpDir, path, sizeof(helpDir));
    WCHAR* pSlash = wcsrchr(helpDir, L'\\');
    if (pSlash)
        *pSlash = L'\0';
    // Machine-wide, where the class registration in HKEY_CLASSES_ROOT goes too, so every
    // user's Outlook finds the library; a user without the right to write there gets a
    // registration of the user's own.
    hr = ::RegisterTypeLib(pTypeLib, path, helpDir);
    if (IsAccessFailure(hr)) {
        RegisterTypeLibForUserFunc pfn =
            reinterpret_cast<RegisterTypeLibForUserFunc>(OleAutProc("RegisterTypeLibForUser"));
        if (pfn) {
            TRACE(TRACE_WARNING, "RegisterTypeLib() failed: hr=%lx, registering for the user\n", hr);
            hr = pfn(pTypeLib, path, helpDir);
        }
    }
    if (FAILED(hr))
        TRACE(TRACE_ERROR, "RegisterTypeLib() failed: hr=%lx\n", hr);
    pTypeLib->Release();
    return hr;
}

// A GUID as the registry spells it in key names.
static bool GuidText(REFGUID guid, char (&text)[40])
{
    WCHAR wide[40];
    return StringFromGUID2(guid, wide, 40) &&
           WideCharToMultiByte(CP_ACP, 0, wide, -1, text, sizeof(text), NULL, NULL);
}

// The interface id of the library's type i, when that type is an interface.
static bool InterfaceIdText(ITypeLib* pTypeLib, UINT i, char (&iid)[40])
{
    ITypeInfo* pInfo = NULL;
    if (FAILED(pTypeLib->GetTypeInfo(i, &pInfo)))
        return false;
    bool found = false;
    TYPEATTR* pType = NULL;
    if (SUCCEEDED(pInfo->GetTypeAttr(&pType))) {
        found = (pType->typekind == TKIND_INTERFACE || pType->typekind == TKIND_DISPATCH) &&
                GuidText(pType->guid, iid);
        pInfo->ReleaseTypeAttr(pType);
    }
    pInfo->Release();
    return found;
}

// True when the version's key is still seen under HKEY_CLASSES_ROOT (machine or user).
static bool IsTypeLibVersionRegistered(const TLIBATTR* pAttr)
{
    char guidA[40];
    if (!GuidText(pAttr->guid, guidA))
        return true;
    char key[96];
    wsprintfA(key, "TypeLib\\%s\\%x.%x", guidA, pAttr->wMajorVerNum, pAttr->wMinorVerNum);
    HKEY hKey = NULL;
    LONG err = RegOpenKeyExA(HKEY_CLASSES_ROOT, key, 0, KEY_READ, &hKey);
    if (err == ERROR_SUCCESS)
        RegCloseKey(hKey);
    return err != ERROR_FILE_NOT_FOUND;
}

// The interface keys that name this library. A registration that failed part way can
// leave them without the library's own key, and the system's unregistration, which
// starts from that key, then leaves them behind.
static void RemoveInterfaceKeys(ITypeLib* pTypeLib, const TLIBATTR* pAttr)
{
    char libidA[40];
    if (!GuidText(pAttr->guid, libidA))
        return;
    UINT count = pTypeLib->GetTypeInfoCount();
    for (UINT i = 0; i < count; ++i) {
        char iidA[40], key[96], owner[40] = "";
        LONG size = sizeof(owner);
        if (!InterfaceIdText(pTypeLib, i, iidA))
            continue;
        wsprintfA(key, "Interface\\%s\\TypeLib", iidA);
        if (RegQueryValueA(HKEY_CLASSES_ROOT, key, owner, &size) == ERROR_SUCCESS &&
            lstrcmpiA(owner, libidA) == 0) {
            wsprintfA(key, "Interface\\%s", iidA);
            LONG err = RegistrarDeleteTree(HKEY_CLASSES_ROOT, key);
            if (err != ERROR_SUCCESS && err != ERROR_FILE_NOT_FOUND)
                TRACE(TRACE_ERROR, "DeleteKeyTree(%s) failed: hr=%lx\n", key, HRESULT_FROM_WIN32(err));
        }
    }
}

HRESULT CComModule::UnRegisterTypeLib()
{
    WCHAR path[MAX_PATH];
    ITypeLib* pTypeLib = NULL;
    HRESULT hr = LoadModuleTypeLib(*this, path, &pTypeLib);
    if (FAILED(hr))
        return hr;
    TLIBATTR* pAttr = NULL;
    hr = pTypeLib->GetLibAttr(&pAttr);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "GetLibAttr() failed: hr=%lx\n", hr);
        pTypeLib->Release();
        return hr;
    }
    hr = ::UnRegisterTypeLib(pAttr->guid, pAttr->wMajorVerNum, pAttr->wMinorVerNum, pAttr->lcid, pAttr->syskind);
    if (FAILED(hr)) {
        UnRegisterTypeLibForUserFunc pfn =
            reinterpret_cast<UnRegisterTypeLibForUserFunc>(OleAutProc("UnRegisterTypeLibForUser"));
        if (pfn) {
            HRESULT hrUser =
                pfn(pAttr->guid, pAttr->wMajorVerNum, pAttr->wMinorVerNum, pAttr->lcid, pAttr->syskind);
            if (SUCCEEDED(hrUser))
                hr = hrUser;
        }
    }
    // A library that is not registered is as good as unregistered, once no interface
    // key of it is left.
    if (FAILED(hr) && !IsTypeLibVersionRegistered(pAttr)) {
        RemoveInterfaceKeys(pTypeLib, pAttr);
        hr = S_OK;
    }
    if (FAILED(hr))
        TRACE(TRACE_ERROR, "UnRegisterTypeLib() failed: hr=%lx\n", hr);
    pTypeLib->ReleaseTLibAttr(pAttr);
    pTypeLib->Release();
    return hr;
}

HRESULT CComModule::WatchTypeLibKeys(RegistryJournal& journal)
{
    WCHAR path[MAX_PATH];
    ITypeLib* pTypeLib = NULL;
    if (FAILED(LoadModuleTypeLib(*this, path, &pTypeLib)))
        return S_OK;  // the registration fails the same way, before it writes anything
    TLIBATTR* pAttr = NULL;
    char libidA[40];
    if (FAILED(pTypeLib->GetLibAttr(&pAttr))) {
        pTypeLib->Release();
        return S_OK;  // as above: the registration reads the same attributes first
    }
    HRESULT hr = S_OK;
    if (GuidText(pAttr->guid, libidA)) {
        char key[96];
        wsprintfA(key, "TypeLib\\%s", libidA);
        hr = journal.WatchKey(HKEY_CLASSES_ROOT, key);
        wsprintfA(key, "TypeLib\\%s\\%x.%x", libidA, pAttr->wMajorVerNum, pAttr->wMinorVerNum);
        if (SUCCEEDED(hr))
            hr = journal.WatchKey(HKEY_CLASSES_ROOT, key);
        UINT count = pTypeLib->GetTypeInfoCount();
        for (UINT i = 0; SUCCEEDED(hr) && i < count; ++i) {
            char iidA[40];
            if (!InterfaceIdText(pTypeLib, i, iidA))
                continue;
            wsprintfA(key, "Interface\\%s", iidA);
            hr = journal.WatchKey(HKEY_CLASSES_ROOT, key, libidA);
        }
    }
    pTypeLib->ReleaseTLibAttr(pAttr);
    pTypeLib->Release();
    return hr;
}
