#include "Application.h"

#include "ComAdvise.h"
#include "trace.h"

#include "PropPage.h"

HRESULT HoldSameDispatch(IUnknown* pObject, REFIID iid, IDispatch** ppHeld)
{
    IDispatch* pObtained = NULL;
    HRESULT hr = pObject->QueryInterface(iid, reinterpret_cast<void**>(&pObtained));
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "QueryInterface() failed: hr=%lx\n", hr);
        return hr;
    }
    if (static_cast<IUnknown*>(pObtained) != pObject) {
        TRACE(TRACE_WARNING, "Using IDispatch* Application to ensure proper cleanup\n");
        // The caller's pointer is kept only when it really is a dispatch pointer of
        // the object; anything else could not be called as one.
        IDispatch* pDispatch = NULL;
        if (SUCCEEDED(pObject->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&pDispatch)))) {
            if (static_cast<IUnknown*>(pDispatch) == pObject) {
                pObtained->Release();
                pObtained = pDispatch;
            } else {
                pDispatch->Release();
            }
        }
    }
    *ppHeld = pObtained;
    return S_OK;
}

HRESULT InvokeByName(IDispatch* pObject, const WCHAR* name, WORD flags, VARIANT* pArgs, UINT cArgs,
                     VARIANT* pResult)
{
    if (pObject == NULL || pResult == NULL || cArgs > 8)
        return E_INVALIDARG;
    VariantInit(pResult);
    OLECHAR* names = const_cast<OLECHAR*>(name);
    DISPID dispid = DISPID_UNKNOWN;
    HRESULT hr = pObject->GetIDsOfNames(IID_NULL, &names, 1, LOCALE_USER_DEFAULT, &dispid);
    if (FAILED(hr))
        return hr;
    VARIANT reversed[8];
    for (UINT i = 0; i < cArgs; ++i)
        reversed[i] = pArgs[cArgs - 1 - i];
    DISPPARAMS params = { cArgs ? reversed : NULL, NULL, cArgs, 0 };
    return pObject->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, pResult, NULL, NULL);
}

HRESULT GetDispatchProperty(IDispatch* pObject, const WCHAR* name, IDispatch** ppValue)
{
    if (ppValue == NULL)
        return E_POINTER;
    *ppValue = NULL;
    VARIANT value;
    HRESULT hr = InvokeByName(pObject, name, DISPATCH_PROPERTYGET, NULL, 0, &value);
    if (FAILED(hr))
        return hr;
    if (value.vt == VT_DISPATCH || value.vt == VT_UNKNOWN) {
        if (value.punkVal != NULL)
            hr = value.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(ppValue));
    } else if (value.vt != VT_EMPTY && value.vt != VT_NULL) {
        hr = DISP_E_TYPEMISMATCH;
    }
    VariantClear(&value);
    return hr;
}

CApplicationSink::CApplicationSink() : m_pApplication(NULL), m_dwCookie(0)
{
}

CApplicationSink::~CApplicationSink()
{
    if (m_pApplication) {
        m_pApplication->Release();
        m_pApplication = NULL;
    }
    m_dwCookie = 0;
}

STDMETHODIMP CApplicationSink::Connect(IUnknown* ConnectionPoint)
{
    if (ConnectionPoint == NULL)
        return S_OK;
    // A second connect would leak the first advise: end it first.
    if (m_dwCookie != 0) {
        HRESULT hr = Disconnect();
        if (FAILED(hr))
            return hr;
    }
    if (m_pApplication) {
        m_pApplication->Release();
        m_pApplication = NULL;
    }
    HRESULT hr = HoldSameDispatch(ConnectionPoint, IID__Application, &m_pApplication);
    if (FAILED(hr))
        return hr;
    hr = AtlAdvise(m_pApplication, GetUnknown(), DIID_ApplicationEvents, &m_dwCookie);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "AtlAdvise() failed: hr=%lx\n", hr);
        m_pApplication->Release();
        m_pApplication = NULL;
        m_dwCookie = 0;
        return hr;
    }
    return S_OK;
}

STDMETHODIMP CApplicationSink::Disconnect()
{
    if (m_dwCookie == 0)
        return S_OK;
    HRESULT hr = AtlUnadvise(m_pApplication, DIID_ApplicationEvents, m_dwCookie);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "AtlUnadvise() failed: hr=%lx\n", hr);
        return hr;
    }
    m_dwCookie = 0;
    return S_OK;
}

STDMETHODIMP CApplicationSink::ItemSend(IDispatch*, VARIANT_BOOL*)
{
    return S_OK;
}

STDMETHODIMP CApplicationSink::NewMail()
{
    return S_OK;
}

STDMETHODIMP CApplicationSink::Reminder(IDispatch*)
{
    return S_OK;
}

namespace {

// PropertyPages.Add(page, title) through the collection's dispatch interface.
HRESULT AddPage(IDispatch* pPages, VARIANT* pPage)
{
    // No title: Outlook asks the page's Caption.
    VARIANT args[2];
    args[0] = *pPage;
    VariantInit(&args[1]);
    args[1].vt = VT_BSTR;
    args[1].bstrVal = NULL;
    VARIANT result;
    HRESULT hr = InvokeByName(pPages, L"Add", DISPATCH_METHOD, args, 2, &result);
    VariantClear(&result);
    return hr;
}

}  // namespace

STDMETHODIMP CApplicationSink::OptionsPagesAdd(IUnknown* Pages)
{
    if (Pages == NULL) {
        TRACE(TRACE_ERROR, "QueryInterface() failed: hr=%lx\n", E_POINTER);
        return E_POINTER;
    }
    PropertyPages* pPages = NULL;
    HRESULT hr = Pages->QueryInterface(IID_PropertyPages, reinterpret_cast<void**>(&pPages));
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "QueryInterface() failed: hr=%lx\n", hr);
        return hr;
    }
    CComObject<CPropPage>* pObject = NULL;
    hr = CComObject<CPropPage>::CreateInstance(&pObject);
    if (FAILED(hr) || pObject == NULL) {
        pPages->Release();
        return E_OUTOFMEMORY;
    }
    pObject->AddRef();
    IPropPage* pPage = NULL;
    hr = pObject->QueryInterface(IID_IPropPage, reinterpret_cast<void**>(&pPage));
    if (SUCCEEDED(hr)) {
        HRESULT hrApp = pPage->put_Application(m_pApplication);
        if (FAILED(hrApp))
            TRACE(TRACE_ERROR, "put_Application() failed: hr=%lx\n", hrApp);
        VARIANT page;
        VariantInit(&page);
        page.vt = VT_DISPATCH;
        page.pdispVal = pPage;  // the variant's own reference
        pPage = NULL;
        hr = AddPage(pPages, &page);
        if (FAILED(hr))
            TRACE(TRACE_ERROR, "Add() failed: hr=%lx\n", hr);
        VariantClear(&page);
    } else {
        TRACE(TRACE_ERROR, "QueryInterface() failed: hr=%lx\n", hr);
    }
    pObject->Release();
    pPages->Release();
    return hr;
}

STDMETHODIMP CApplicationSink::Startup()
{
    return S_OK;
}

STDMETHODIMP CApplicationSink::Quit()
{
    return S_OK;
}
