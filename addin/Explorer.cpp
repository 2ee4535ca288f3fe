#include "Explorer.h"

#include "ComAdvise.h"
#include "ExplorerMap.h"
#include "trace.h"

CExplorerSink::CExplorerSink() : m_pExplorer(NULL), m_dwCookie(0), m_lID(0)
{
}

CExplorerSink::~CExplorerSink()
{
    if (m_pExplorer) {
        m_pExplorer->Release();
        m_pExplorer = NULL;
    }
    m_dwCookie = 0;
    m_lID = 0;
}

STDMETHODIMP CExplorerSink::Connect(IUnknown* ConnectionPoint)
{
    if (ConnectionPoint == NULL)
        return S_OK;
    if (m_dwCookie != 0)
        return E_UNEXPECTED;  // connected already
    if (m_pExplorer) {
        m_pExplorer->Release();
        m_pExplorer = NULL;
    }
    HRESULT hr = ConnectionPoint->QueryInterface(IID__Explorer, reinterpret_cast<void**>(&m_pExplorer));
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "QueryInterface() failed: hr=%lx\n", hr);
        m_pExplorer = NULL;
        return hr;
    }
    hr = AtlAdvise(m_pExplorer, GetUnknown(), DIID_ExplorerEvents, &m_dwCookie);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "AtlAdvise() failed: hr=%lx\n", hr);
        m_pExplorer->Release();
        m_pExplorer = NULL;
        m_dwCookie = 0;
    }
    return hr;
}

STDMETHODIMP CExplorerSink::Disconnect()
{
    if (m_dwCookie == 0)
        return S_OK;
    HRESULT hr = AtlUnadvise(m_pExplorer, DIID_ExplorerEvents, m_dwCookie);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "AtlUnadvise() failed: hr=%lx\n", hr);
        return hr;
    }
    m_dwCookie = 0;
    return S_OK;
}

STDMETHODIMP CExplorerSink::get_ID(long* pVal)
{
    if (pVal == NULL)
        return E_INVALIDARG;
    *pVal = m_lID;
    return S_OK;
}

STDMETHODIMP CExplorerSink::put_ID(long newVal)
{
    m_lID = newVal;
    return S_OK;
}

STDMETHODIMP CExplorerSink::Activate()
{
    return S_OK;
}

STDMETHODIMP CExplorerSink::FolderSwitch()
{
    return S_OK;
}

STDMETHODIMP CExplorerSink::BeforeFolderSwitch(IDispatch*, VARIANT_BOOL*)
{
    return S_OK;
}

STDMETHODIMP CExplorerSink::ViewSwitch()
{
    return S_OK;
}

STDMETHODIMP CExplorerSink::BeforeViewSwitch(VARIANT, VARIANT_BOOL*)
{
    return S_OK;
}

STDMETHODIMP CExplorerSink::Deactivate()
{
    return S_OK;
}

STDMETHODIMP CExplorerSink::SelectionChange()
{
    return S_OK;
}

STDMETHODIMP CExplorerSink::Close()
{
    // Leaving the map may drop the last references to this object while it runs.
    IExplorerSink* pSelf = this;
    pSelf->AddRef();
    RemoveExplorer(m_lID);
    pSelf->Release();
    return S_OK;
}
