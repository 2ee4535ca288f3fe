#include "ComDispatch.h"

#include "ComModule.h"
#include "trace.h"

CComTypeInfoHolder::CComTypeInfoHolder(const GUID* plibid, WORD wMajor, WORD wMinor, const IID* piid)
    : m_plibid(plibid), m_wMajor(wMajor), m_wMinor(wMinor), m_piid(piid), m_pInfo(NULL)
{
}

void CComTypeInfoHolder::ReleaseAtTerm(void* pv)
{
    CComTypeInfoHolder* pHolder = static_cast<CComTypeInfoHolder*>(pv);
    if (pHolder->m_pInfo) {
        pHolder->m_pInfo->Release();
        pHolder->m_pInfo = NULL;
    }
}

HRESULT CComTypeInfoHolder::GetTI(LCID lcid, ITypeInfo** ppInfo)
{
    if (!ppInfo)
        return E_POINTER;
    *ppInfo = NULL;
    if (!m_pInfo) {
        // Only the registered library counts: the module file itself is not searched.
        ITypeLib* pTypeLib = NULL;
        HRESULT hr = LoadRegTypeLib(*m_plibid, m_wMajor, m_wMinor, lcid, &pTypeLib);
        if (FAILED(hr)) {
            TRACE(TRACE_ERROR, "LoadRegTypeLib() failed: hr=%lx\n", hr);
            return hr;
        }
        ITypeInfo* pInfo = NULL;
        hr = pTypeLib->GetTypeInfoOfGuid(*m_piid, &pInfo);
        pTypeLib->Release();
        if (FAILED(hr)) {
            TRACE(TRACE_ERROR, "GetTypeInfoOfGuid() failed: hr=%lx\n", hr);
            return hr;
        }
        m_pInfo = pInfo;
        g_ComModule.AddTermFunc(&CComTypeInfoHolder::ReleaseAtTerm, this);
    }
    m_pInfo->AddRef();
    *ppInfo = m_pInfo;
    return S_OK;
}

HRESULT CComTypeInfoHolder::GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo)
{
    if (!ppTInfo)
        return E_POINTER;
    *ppTInfo = NULL;
    if (iTInfo != 0)
        return DISP_E_BADINDEX;
    return GetTI(lcid, ppTInfo);
}

HRESULT CComTypeInfoHolder::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                          DISPID* rgDispId)
{
    if (!IsEqualIID(riid, IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo* pInfo = NULL;
    HRESULT hr = GetTI(lcid, &pInfo);
    if (FAILED(hr))
        return hr;
    hr = pInfo->GetIDsOfNames(rgszNames, cNames, rgDispId);
    pInfo->Release();
    return hr;
}

HRESULT CComTypeInfoHolder::Invoke(IDispatch* pThis, DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                   DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                                   UINT* puArgErr)
{
    if (!IsEqualIID(riid, IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo* pInfo = NULL;
    HRESULT hr = GetTI(lcid, &pInfo);
    if (FAILED(hr))
        return hr;
    // The type information finds the member by DISPID (DISP_E_MEMBERNOTFOUND when
    // there is none), converts the arguments and calls the vtable slot.
    hr = pInfo->Invoke(pThis, dispIdMember, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
    pInfo->Release();
    return hr;
}
