#include "Inspector.h"

#include <wchar.h>

#include "Application.h"
#include "ComAdvise.h"
#include "InspectorMap.h"
#include "helpers.h"
#include "trace.h"

CInspectorSink::CInspectorSink() : m_pInspector(NULL), m_dwCookie(0), m_pItemSink(NULL), m_lID(0)
{
}

CInspectorSink::~CInspectorSink()
{
    if (m_pItemSink) {
        m_pItemSink->Release();
        m_pItemSink = NULL;
    }
    if (m_pInspector) {
        m_pInspector->Release();
        m_pInspector = NULL;
    }
    m_dwCookie = 0;
    m_lID = 0;
}

STDMETHODIMP CInspectorSink::Connect(IUnknown* ConnectionPoint)
{
    if (ConnectionPoint == NULL)
        return S_OK;
    if (m_dwCookie != 0)
        return E_UNEXPECTED;  // connected already
    if (m_pInspector) {
        m_pInspector->Release();
        m_pInspector = NULL;
    }
    HRESULT hr = ConnectionPoint->QueryInterface(IID__Inspector, reinterpret_cast<void**>(&m_pInspector));
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "QueryInterface() failed: hr=%lx\n", hr);
        m_pInspector = NULL;
        return hr;
    }
    hr = AtlAdvise(m_pInspector, GetUnknown(), DIID_InspectorEvents, &m_dwCookie);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "AtlAdvise() failed: hr=%lx\n", hr);
        m_pInspector->Release();
        m_pInspector = NULL;
        m_dwCookie = 0;
        return hr;
    }
    hr = ConnectItem();
    if (FAILED(hr))
        TRACE(TRACE_ERROR, "ConnectItem() failed: hr=%lx\n", hr);
    return hr;
}

HRESULT CInspectorSink::ConnectItem()
{
    IDispatch* pItem = NULL;
    HRESULT hr = GetDispatchProperty(m_pInspector, L"CurrentItem", &pItem);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "get_CurrentItem() failed: hr=%lx\n", hr);
        return hr;
    }
    if (m_pItemSink) {
        m_pItemSink->Disconnect();
        m_pItemSink->Release();
        m_pItemSink = NULL;
    }
    if (FAILED(CComObject<CItemSink>::CreateInstance(&m_pItemSink)) || m_pItemSink == NULL) {
        m_pItemSink = NULL;
        if (pItem)
            pItem->Release();
        return E_OUTOFMEMORY;
    }
    m_pItemSink->AddRef();
    hr = m_pItemSink->Connect(pItem);
    if (FAILED(hr))
        TRACE(TRACE_ERROR, "Connect() failed: hr=%lx\n", hr);
    if (pItem)
        pItem->Release();
    return hr;
}

HRESULT CInspectorSink::DisconnectItem()
{
    if (m_pItemSink == NULL)
        return S_OK;
    HRESULT hr = m_pItemSink->Disconnect();
    if (FAILED(hr))
        TRACE(TRACE_ERROR, "Disconnect() failed: hr=%lx\n", hr);
    return hr;
}

STDMETHODIMP CInspectorSink::Disconnect()
{
    HRESULT hr = DisconnectItem();
    if (FAILED(hr))
        TRACE(TRACE_ERROR, "DisconnectItem() failed: hr=%lx\n", hr);
    if (m_dwCookie == 0)
        return hr;
    hr = AtlUnadvise(m_pInspector, DIID_InspectorEvents, m_dwCookie);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "AtlUnadvise() failed: hr=%lx\n", hr);
        return hr;
    }
    m_dwCookie = 0;
    return hr;
}

STDMETHODIMP CInspectorSink::get_Inspector(IDispatch** pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = m_pInspector;
    if (m_pInspector)
        m_pInspector->AddRef();
    return S_OK;
}

STDMETHODIMP CInspectorSink::get_ItemValid(long* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = FALSE;
    if (m_pItemSink == NULL)
        return S_OK;
    IDispatch* pCurrent = NULL;
    IDispatch* pOriginal = NULL;
    HRESULT hr = GetDispatchProperty(m_pInspector, L"CurrentItem", &pCurrent);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "get_CurrentItem() failed: hr=%lx\n", hr);
        return hr;
    }
    if (pCurrent == NULL) {
        TRACE(TRACE_DEBUG, "CurrentItem = null\n");
        return hr;
    }
    hr = m_pItemSink->get_Item(&pOriginal);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "get_Item() failed: hr=%lx\n", hr);
    } else if (pOriginal == NULL) {
        TRACE(TRACE_DEBUG, "OriginalItem = null\n");
    } else {
        BSTR original = NULL, current = NULL;
        hr = GetEntryID(pOriginal, &original);
        if (SUCCEEDED(hr))
            hr = GetEntryID(pCurrent, &current);
        if (FAILED(hr)) {
            TRACE(TRACE_ERROR, "GetEntryID() failed: hr=%lx\n", hr);
        } else {
            *pVal = wcscmp(original ? original : L"", current ? current : L"") == 0 ? TRUE : FALSE;
            TRACE(TRACE_DEBUG, "strOrgEID: %ls\n", original ? original : L"");
            TRACE(TRACE_DEBUG, "strCurEID: %ls\n", current ? current : L"");
            TRACE(TRACE_DEBUG, "Equal: %ld\n", *pVal);
        }
        SysFreeString(original);
        SysFreeString(current);
    }
    if (pOriginal)
        pOriginal->Release();
    pCurrent->Release();
    return hr;
}

STDMETHODIMP CInspectorSink::get_ID(long* pVal)
{
    if (pVal == NULL)
        return E_INVALIDARG;
    *pVal = m_lID;
    return S_OK;
}

STDMETHODIMP CInspectorSink::put_ID(long newVal)
{
    m_lID = newVal;
    return S_OK;
}

STDMETHODIMP CInspectorSink::Activate()
{
    IInspectorSink* pSelf = this;  // the map may drop the last reference meanwhile
    pSelf->AddRef();
    CheckInspectors();
    pSelf->Release();
    return S_OK;
}

STDMETHODIMP CInspectorSink::Deactivate()
{
    return Activate();
}

STDMETHODIMP CInspectorSink::Close()
{
    IInspectorSink* pSelf = this;
    pSelf->AddRef();
    RemoveInspector(m_lID);
    CheckInspectors();
    pSelf->Release();
    return S_OK;
}
