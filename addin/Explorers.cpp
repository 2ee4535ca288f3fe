#include "Explorers.h"

#include "Application.h"
#include "ComAdvise.h"
#include "Explorer.h"
#include "ExplorerMap.h"
#include "trace.h"

CExplorersSink::CExplorersSink() : m_pExplorers(NULL), m_dwCookie(0)
{
}

CExplorersSink::~CExplorersSink()
{
    if (m_pExplorers) {
        m_pExplorers->Release();
        m_pExplorers = NULL;
    }
    m_dwCookie = 0;
}

STDMETHODIMP CExplorersSink::Connect(IUnknown* ConnectionPoint)
{
    if (ConnectionPoint == NULL)
        return S_OK;
    if (m_dwCookie != 0)
        return E_UNEXPECTED;  // connected already
    if (m_pExplorers) {
        m_pExplorers->Release();
        m_pExplorers = NULL;
    }
    HRESULT hr = ConnectionPoint->QueryInterface(IID__Explorers, reinterpret_cast<void**>(&m_pExplorers));
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "QueryInterface() failed: hr=%lx\n", hr);
        m_pExplorers = NULL;
        return hr;
    }
    hr = AtlAdvise(m_pExplorers, GetUnknown(), DIID_ExplorersEvents, &m_dwCookie);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "AtlAdvise() failed: hr=%lx\n", hr);
        m_pExplorers->Release();
        m_pExplorers = NULL;
        m_dwCookie = 0;
        return hr;
    }
    hr = ConnectExisting();
    if (FAILED(hr))
        TRACE(TRACE_ERROR, "ConnectExisting() failed: hr=%lx\n", hr);
    return hr;
}

STDMETHODIMP CExplorersSink::Disconnect()
{
    RemoveAllExplorers();
    if (m_dwCookie == 0)
        return S_OK;
    HRESULT hr = AtlUnadvise(m_pExplorers, DIID_ExplorersEvents, m_dwCookie);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "AtlUnadvise() failed: hr=%lx\n", hr);
        return hr;
    }
    m_dwCookie = 0;
    return S_OK;
}

HRESULT CExplorersSink::ConnectExisting()
{
    VARIANT count;
    HRESULT hr = InvokeByName(m_pExplorers, L"Count", DISPATCH_PROPERTYGET, NULL, 0, &count);
    long n = 0;
    if (SUCCEEDED(hr) && SUCCEEDED(VariantChangeType(&count, &count, 0, VT_I4)))
        n = count.lVal;
    VariantClear(&count);
    hr = S_OK;
    for (long i = 1; i <= n; ++i) {
        VARIANT index, explorer;
        VariantInit(&index);
        index.vt = VT_I4;
        index.lVal = i;
        hr = InvokeByName(m_pExplorers, L"Item", DISPATCH_METHOD | DISPATCH_PROPERTYGET, &index, 1, &explorer);
        if (FAILED(hr)) {
            TRACE(TRACE_ERROR, "Item() failed: hr=%lx\n", hr);
            break;
        }
        if (explorer.vt == VT_DISPATCH || explorer.vt == VT_UNKNOWN)
            NewExplorer(explorer.punkVal);
        VariantClear(&explorer);
    }
    return hr;
}

STDMETHODIMP CExplorersSink::NewExplorer(IUnknown* Explorer)
{
    if (Explorer == NULL)
        return S_OK;
    _Explorer* pExplorer = NULL;
    HRESULT hr = Explorer->QueryInterface(IID__Explorer, reinterpret_cast<void**>(&pExplorer));
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "QueryInterface() failed: hr=%lx\n", hr);
        return S_OK;
    }
    CComObject<CExplorerSink>* pSink = NULL;
    if (SUCCEEDED(CComObject<CExplorerSink>::CreateInstance(&pSink)) && pSink != NULL) {
        pSink->AddRef();
        hr = pSink->Connect(pExplorer);
        if (FAILED(hr)) {
            TRACE(TRACE_ERROR, "Connect() failed: hr=%lx\n", hr);
        } else {
            long id = 0;
            if (SUCCEEDED(AddExplorer(pSink, &id)))
                pSink->put_ID(id);
        }
        pSink->Release();
    }
    pExplorer->Release();
    return S_OK;
}
