#include "Inspectors.h"

#include "Application.h"
#include "ComAdvise.h"
#include "Inspector.h"
#include "InspectorMap.h"
#include "MsgWnd.h"
#include "trace.h"

CInspectorsSink::CInspectorsSink() : m_pInspectors(NULL), m_dwCookie(0)
{
}

CInspectorsSink::~CInspectorsSink()
{
    // The timer holds no reference: it must never reach a destroyed sink.
    if (g_pTimerInspectorsSink == this)
        ResetTimerInspectorsSink();
    if (m_pInspectors) {
        m_pInspectors->Release();
        m_pInspectors = NULL;
    }
    m_dwCookie = 0;
}

STDMETHODIMP CInspectorsSink::Connect(IUnknown* ConnectionPoint)
{
    if (ConnectionPoint == NULL)
        return S_OK;
    if (m_dwCookie != 0)
        return E_UNEXPECTED;  // connected already
    if (m_pInspectors) {
        m_pInspectors->Release();
        m_pInspectors = NULL;
    }
    HRESULT hr = ConnectionPoint->QueryInterface(IID__Inspectors, reinterpret_cast<void**>(&m_pInspectors));
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "QueryInterface() failed: hr=%lx\n", hr);
        m_pInspectors = NULL;
        return hr;
    }
    hr = AtlAdvise(m_pInspectors, GetUnknown(), DIID_InspectorsEvents, &m_dwCookie);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "AtlAdvise() failed: hr=%lx\n", hr);
        m_pInspectors->Release();
        m_pInspectors = NULL;
        m_dwCookie = 0;
        return hr;
    }
    hr = ConnectExisting();
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "ConnectExisting() failed: hr=%lx\n", hr);
        return hr;
    }
    return SetTimerInspectorsSink(this);
}

STDMETHODIMP CInspectorsSink::Disconnect()
{
    ResetTimerInspectorsSink();
    RemoveAllInspectors();
    if (m_dwCookie == 0)
        return S_OK;
    HRESULT hr = AtlUnadvise(m_pInspectors, DIID_InspectorsEvents, m_dwCookie);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "AtlUnadvise() failed: hr=%lx\n", hr);
        return hr;
    }
    m_dwCookie = 0;
    return hr;
}

HRESULT CInspectorsSink::ConnectExisting()
{
    VARIANT count;
    HRESULT hr = InvokeByName(m_pInspectors, L"Count", DISPATCH_PROPERTYGET, NULL, 0, &count);
    long n = 0;
    if (SUCCEEDED(hr) && SUCCEEDED(VariantChangeType(&count, &count, 0, VT_I4)))
        n = count.lVal;
    VariantClear(&count);
    hr = S_OK;
    for (long i = 1; i <= n; ++i) {
        VARIANT index, inspector;
        VariantInit(&index);
        index.vt = VT_I4;
        index.lVal = i;
        hr = InvokeByName(m_pInspectors, L"Item", DISPATCH_METHOD | DISPATCH_PROPERTYGET, &index, 1, &inspector);
        if (FAILED(hr)) {
            TRACE(TRACE_ERROR, "Item() failed: hr=%lx\n", hr);
            break;
        }
        if (inspector.vt == VT_DISPATCH || inspector.vt == VT_UNKNOWN)
            static_cast<IInspectorsSink*>(this)->NewInspector(inspector.punkVal);
        VariantClear(&inspector);
    }
    return hr;
}

STDMETHODIMP CInspectorsSink::NewInspector(IUnknown* Inspector)
{
    if (Inspector == NULL)
        return S_OK;
    _Inspector* pInspector = NULL;
    HRESULT hr = Inspector->QueryInterface(IID__Inspector, reinterpret_cast<void**>(&pInspector));
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "QueryInterface() failed: hr=%lx\n", hr);
        return S_OK;
    }
    CComObject<CInspectorSink>* pSink = NULL;
    if (SUCCEEDED(CComObject<CInspectorSink>::CreateInstance(&pSink)) && pSink != NULL) {
        pSink->AddRef();
        hr = pSink->Connect(pInspector);
        if (FAILED(hr)) {
            TRACE(TRACE_ERROR, "Connect() failed: hr=%lx\n", hr);
            // Its item sink may be advised already: a dropped sink leaves nothing behind.
            pSink->Disconnect();
        } else {
            long id = 0;
            if (SUCCEEDED(AddInspector(pSink, &id)))
                pSink->put_ID(id);
        }
        pSink->Release();
    }
    pInspector->Release();
    CheckInspectors();
    return S_OK;
}

void CInspectorsSink::LogActiveInspector()
{
    IDispatch* pParent = NULL;
    if (FAILED(GetDispatchProperty(m_pInspectors, L"Parent", &pParent)) || pParent == NULL)
        return;
    IDispatch* pApplication = NULL;
    if (SUCCEEDED(pParent->QueryInterface(IID__Application, reinterpret_cast<void**>(&pApplication)))) {
        VARIANT active;
        if (SUCCEEDED(InvokeByName(pApplication, L"ActiveInspector", DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                                   NULL, 0, &active))) {
            IUnknown* pActive = (active.vt == VT_DISPATCH || active.vt == VT_UNKNOWN) ? active.punkVal : NULL;
            if (pActive)
                TRACE(TRACE_DEBUG, "Found one: %08lx\n", (unsigned long)(ULONG_PTR)pActive);
            else
                TRACE(TRACE_DEBUG, "Found none\n");
            VariantClear(&active);
        }
        pApplication->Release();
    }
    pParent->Release();
}
