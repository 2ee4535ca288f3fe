// The COM module: lock count, object map with cached class factories, registration of
// registry scripts and of the type library from the module's own resources.
//
// A DLL's exports come down to:
//   COM_OBJECT_MAP_BEGIN(s_ObjectMap) COM_OBJECT_ENTRY(CLSID_X, CX) COM_OBJECT_MAP_END()
//   DllMain:             g_ComModule.Init(s_ObjectMap, hInstance, &LIBID_X) / Term()
//   DllCanUnloadNow:     return g_ComModule.CanUnloadNow();
//   DllGetClassObject:   return g_ComModule.GetClassObject(rclsid, riid, ppv);
//   DllRegisterServer:   return g_ComModule.RegisterServer(TRUE);
//   DllUnregisterServer: return g_ComModule.UnregisterServer(TRUE);
#pragma once

#include <windows.h>
#include <ole2.h>

#include <vector>

class RegistryJournal;

// Makes an instance of a class: plain, or aggregated when an outer object is given.
typedef HRESULT (*ComCreatorFunc)(IUnknown* pUnkOuter, REFIID riid, void** ppv);
// Registers (TRUE) or unregisters (FALSE) a class.
typedef HRESULT (*ComUpdateRegistryFunc)(BOOL bRegister);

struct ComObjectMapEntry
{
    const CLSID* pclsid;
    ComUpdateRegistryFunc pfnUpdateRegistry;
    ComCreatorFunc pfnCreateInstance;
    IUnknown* pClassFactory;  // made on the first request, kept until Term
};

// COM_OBJECT_MAP_BEGIN(s_ObjectMap) COM_OBJECT_ENTRY(CLSID_X, CX) ... COM_OBJECT_MAP_END()
// CX derives from CComCoClass, which gives UpdateRegistry (COM_REGISTRY_RESOURCE) and
// CreateInstance.
#define COM_OBJECT_MAP_BEGIN(name) ComObjectMapEntry name[] = {
#define COM_OBJECT_ENTRY(clsid, cls) { &(clsid), &cls::UpdateRegistry, &cls::CreateInstance, NULL },
#define COM_OBJECT_MAP_END() { NULL, NULL, NULL, NULL } };

class CComModule
{
public:
    CComModule();
    ~CComModule();

    // map may be NULL (no creatable classes); plibid names the module's type library.
    HRESULT Init(ComObjectMapEntry* map, HINSTANCE hInstance, const GUID* plibid);
    // Releases the cached class factories and the type information loaded by the
    // dispatch implementations. Not at process exit (DllMain's reserved argument set):
    // the libraries those objects come from may be gone by then.
    void Term();

    LONG Lock();
    LONG Unlock();
    LONG GetLockCount() const { return m_nLockCount; }
    // S_OK when nothing holds the module, else S_FALSE.
    HRESULT CanUnloadNow() const { return m_nLockCount == 0 ? S_OK : S_FALSE; }

    HINSTANCE GetModuleInstance() const { return m_hInstance; }
    const GUID* GetLibID() const { return m_plibid; }

    // The class object of a class in the map; CLASS_E_CLASSNOTAVAILABLE for any other.
    HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);

    // Every class of the map, then the type library.
    HRESULT RegisterServer(BOOL bRegTypeLib);
    HRESULT UnregisterServer(BOOL bUnRegTypeLib);

    // Runs the "REGISTRY" resource nResId of the module with %MODULE% = the module's path.
    HRESULT UpdateRegistryFromResource(UINT nResId, BOOL bRegister);

    // Type library resource 1 of the module file.
    HRESULT RegisterTypeLib();
    HRESULT UnRegisterTypeLib();
    // Has journal watch the keys that registering the type library creates or writes
    // over (its own keys and its interfaces'), so that a rollback removes those that
    // were not there and puts back the content of those that were. Fails when that
    // content cannot be read; the registration must not go on then.
    HRESULT WatchTypeLibKeys(RegistryJournal& journal);

    // Called at Term (for objects loaded once and kept for the module's life).
    void AddTermFunc(void (*pfn)(void* pv), void* pv);

    // The module file's full path; false when it cannot be had.
    bool GetModulePath(char* path, DWORD size) const;

private:
    struct TermFunc { void (*pfn)(void*); void* pv; };

    LONG m_nLockCount;
    HINSTANCE m_hInstance;
    const GUID* m_plibid;
    ComObjectMapEntry* m_pObjectMap;
    CRITICAL_SECTION m_csTerm;
    std::vector<TermFunc> m_termFuncs;
};

// The one module object of the binary.
extern CComModule g_ComModule;
