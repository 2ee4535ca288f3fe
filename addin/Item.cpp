#include "Item.h"

#include "ComAdvise.h"
#include "trace.h"

CItemSink::CItemSink() : m_pItem(NULL), m_dwCookie(0)
{
}

CItemSink::~CItemSink()
{
    if (m_pItem) {
        m_pItem->Release();
        m_pItem = NULL;
    }
    m_dwCookie = 0;
}

STDMETHODIMP CItemSink::Connect(IUnknown* ConnectionPoint)
{
    if (ConnectionPoint == NULL)
        return S_OK;
    if (m_dwCookie != 0)
        return E_UNEXPECTED;  // connected already
    if (m_pItem) {
        m_pItem->Release();
        m_pItem = NULL;
    }
    HRESULT hr = ConnectionPoint->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&m_pItem));
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "QueryInterface() failed: hr=%lx\n", hr);
        m_pItem = NULL;
        return hr;
    }
    hr = AtlAdvise(m_pItem, GetUnknown(), DIID_ItemEvents, &m_dwCookie);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "AtlAdvise() failed: hr=%lx\n", hr);
        m_pItem->Release();
        m_pItem = NULL;
        m_dwCookie = 0;
    }
    return hr;
}

STDMETHODIMP CItemSink::Disconnect()
{
    if (m_dwCookie == 0)
        return S_OK;
    HRESULT hr = AtlUnadvise(m_pItem, DIID_ItemEvents, m_dwCookie);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "AtlUnadvise() failed: hr=%lx\n", hr);
        return hr;
    }
    m_dwCookie = 0;
    return hr;
}

STDMETHODIMP CItemSink::get_Item(IDispatch** pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = m_pItem;
    if (m_pItem)
        m_pItem->AddRef();
    return S_OK;
}

STDMETHODIMP CItemSink::Open(VARIANT_BOOL*) { return S_OK; }
STDMETHODIMP CItemSink::CustomAction(IDispatch*, IDispatch*, VARIANT_BOOL*) { return S_OK; }

STDMETHODIMP CItemSink::CustomPropertyChange(BSTR Name)
{
    TRACE(TRACE_DEBUG, "Name: %ls\n", Name ? Name : L"");
    return S_OK;
}

STDMETHODIMP CItemSink::Forward(IDispatch*, VARIANT_BOOL*) { return S_OK; }
STDMETHODIMP CItemSink::Close(VARIANT_BOOL*) { return S_OK; }

STDMETHODIMP CItemSink::PropertyChange(BSTR Name)
{
    TRACE(TRACE_DEBUG, "Name: %ls\n", Name ? Name : L"");
    return S_OK;
}

STDMETHODIMP CItemSink::Read() { return S_OK; }
STDMETHODIMP CItemSink::Reply(IDispatch*, VARIANT_BOOL*) { return S_OK; }
STDMETHODIMP CItemSink::ReplyAll(IDispatch*, VARIANT_BOOL*) { return S_OK; }
STDMETHODIMP CItemSink::Send(VARIANT_BOOL*) { return S_OK; }
STDMETHODIMP CItemSink::Write(VARIANT_BOOL*) { return S_OK; }
STDMETHODIMP CItemSink::BeforeCheckNames(VARIANT_BOOL*) { return S_OK; }
STDMETHODIMP CItemSink::AttachmentAdd(IUnknown*) { return S_OK; }
STDMETHODIMP CItemSink::AttachmentRead(IUnknown*) { return S_OK; }
STDMETHODIMP CItemSink::BeforeAttachmentSave(IUnknown*, VARIANT_BOOL*) { return S_OK; }
