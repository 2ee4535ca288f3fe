#include "ComAdvise.h"

static HRESULT FindConnectionPoint(IUnknown* pUnkCP, REFIID iid, IConnectionPoint** ppCP)
{
    *ppCP = NULL;
    if (!pUnkCP)
        return E_INVALIDARG;
    IConnectionPointContainer* pContainer = NULL;
    HRESULT hr = pUnkCP->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&pContainer));
    if (FAILED(hr))
        return hr;
    hr = pContainer->FindConnectionPoint(iid, ppCP);
    pContainer->Release();
    if (SUCCEEDED(hr) && !*ppCP)
        hr = E_POINTER;
    return hr;
}

HRESULT AtlAdvise(IUnknown* pUnkCP, IUnknown* pUnk, REFIID iid, DWORD* pdw)
{
    if (!pdw)
        return E_POINTER;
    *pdw = 0;
    if (!pUnk)
        return E_INVALIDARG;
    IConnectionPoint* pCP = NULL;
    HRESULT hr = FindConnectionPoint(pUnkCP, iid, &pCP);
    if (FAILED(hr))
        return hr;
    hr = pCP->Advise(pUnk, pdw);
    pCP->Release();
    return hr;
}

HRESULT AtlUnadvise(IUnknown* pUnkCP, REFIID iid, DWORD dw)
{
    IConnectionPoint* pCP = NULL;
    HRESULT hr = FindConnectionPoint(pUnkCP, iid, &pCP);
    if (FAILED(hr))
        return hr;
    hr = pCP->Unadvise(dw);
    pCP->Release();
    return hr;
}
