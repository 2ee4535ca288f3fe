#include "ComObject.h"

HRESULT ComMapQueryInterface(void* pObject, const ComMapEntry* pEntries, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = NULL;
    IUnknown* pUnk = NULL;
    if (IsEqualIID(riid, IID_IUnknown)) {
        pUnk = pEntries[0].pfnCast(pObject);
    } else {
        for (const ComMapEntry* pEntry = pEntries; pEntry->piid; ++pEntry) {
            if (IsEqualIID(riid, *pEntry->piid)) {
                pUnk = pEntry->pfnCast(pObject);
                break;
            }
        }
    }
    if (!pUnk)
        return E_NOINTERFACE;
    pUnk->AddRef();
    *ppv = pUnk;
    return S_OK;
}

CComClassFactory::CComClassFactory(ComCreatorFunc pfnCreateInstance)
    : m_dwRef(0), m_pfnCreateInstance(pfnCreateInstance)
{
}

STDMETHODIMP CComClassFactory::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = NULL;
    return E_NOINTERFACE;
}

// COM may hand the cached factory to several apartments: the count is interlocked.
STDMETHODIMP_(ULONG) CComClassFactory::AddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&m_dwRef));
}

STDMETHODIMP_(ULONG) CComClassFactory::Release()
{
    LONG n = InterlockedDecrement(&m_dwRef);
    if (n == 0)
        delete this;
    return static_cast<ULONG>(n);
}

STDMETHODIMP CComClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = NULL;
    return m_pfnCreateInstance(pUnkOuter, riid, ppv);
}

STDMETHODIMP CComClassFactory::LockServer(BOOL fLock)
{
    if (fLock)
        g_ComModule.Lock();
    else
        g_ComModule.Unlock();
    return S_OK;
}
