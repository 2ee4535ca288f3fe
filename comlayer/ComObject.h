// COM objects: the object root with its reference count, the interface table, the
// object wrappers (plain and aggregated), the creatable-class base and the class factory.
//
//   class CThing : public CComObjectRootEx<CComSingleThreadModel>,
//                  public CComCoClass<CThing, &CLSID_Thing>,
//                  public IDispatchImpl<IThing, &LIBID_Tandrel> {
//   public:
//       COM_REGISTRY_RESOURCE(101)
//       COM_MAP_BEGIN(CThing)
//           COM_MAP_ENTRY(IThing)
//           COM_MAP_ENTRY_IID(IID_IDispatch, IThing)
//       COM_MAP_END()
//       ...
//   };
//   CComObject<CThing>* p; CComObject<CThing>::CreateInstance(&p); p->AddRef();
//
// An event sink answers the source's event dispinterface with its own dual interface,
// whose DISPIDs are the event ids, and is advised on the source's connection point:
//       COM_MAP_ENTRY_IID(DIID_ApplicationEvents, IApplicationSink)
//   AtlAdvise(pSource, GetUnknown(), DIID_ApplicationEvents, &m_dwCookie);
#pragma once

#include <windows.h>
#include <ole2.h>

#include <new>

#include "ComModule.h"

// Objects live on one apartment thread: the count is a plain counter.
struct CComSingleThreadModel
{
    static ULONG Increment(LONG* p) { return static_cast<ULONG>(++*p); }
    static ULONG Decrement(LONG* p) { return static_cast<ULONG>(--*p); }
};

class CComObjectRootBase
{
public:
    CComObjectRootBase() : m_dwRef(0), m_pOuterUnknown(NULL) {}

    // Hooks run right after construction and right before destruction; FinalRelease
    // also runs after a failed FinalConstruct, to undo what it did.
    HRESULT FinalConstruct() { return S_OK; }
    void FinalRelease() {}

    LONG m_dwRef;
    IUnknown* m_pOuterUnknown;  // the controlling object when aggregated, else NULL
};

template <class ThreadModel>
class CComObjectRootEx : public CComObjectRootBase
{
public:
    ULONG InternalAddRef() { return ThreadModel::Increment(&m_dwRef); }
    ULONG InternalRelease() { return ThreadModel::Decrement(&m_dwRef); }
};

// One interface of a class: its id and how to reach it from the object.
struct ComMapEntry
{
    const IID* piid;
    IUnknown* (*pfnCast)(void* pObject);
};

template <class T, class I>
IUnknown* ComMapCast(void* pObject)
{
    return static_cast<I*>(static_cast<T*>(pObject));
}

// Looks riid up in the table; IUnknown is the first entry. The reference goes through
// the interface found, so an aggregated object counts on its outer object.
HRESULT ComMapQueryInterface(void* pObject, const ComMapEntry* pEntries, REFIID riid, void** ppv);

#define COM_MAP_BEGIN(cls)                                                   \
public:                                                                      \
    typedef cls ComMapClass;                                                 \
    static const ComMapEntry* GetComMap()                                    \
    {                                                                        \
        static const ComMapEntry s_entries[] = {
// An interface answered by the class's sub-object of the same type.
#define COM_MAP_ENTRY(I) { &__uuidof(I), &ComMapCast<ComMapClass, I> },
// Another id answered by the sub-object I (IDispatch, an event dispinterface).
#define COM_MAP_ENTRY_IID(iid, I) { &(iid), &ComMapCast<ComMapClass, I> },
#define COM_MAP_END()                                                        \
            { NULL, NULL } };                                                \
        return s_entries;                                                    \
    }                                                                        \
    IUnknown* GetUnknown() { return GetComMap()[0].pfnCast(this); }          \
    IUnknown* GetControllingUnknown()                                        \
    {                                                                        \
        return m_pOuterUnknown ? m_pOuterUnknown : GetUnknown();             \
    }                                                                        \
    HRESULT InternalQueryInterface(REFIID riid, void** ppv)                  \
    {                                                                        \
        return ComMapQueryInterface(this, GetComMap(), riid, ppv);           \
    }

// A standalone object: owns its count and holds one module lock while it lives.
template <class Base>
class CComObject : public Base
{
public:
    CComObject() { g_ComModule.Lock(); }
    virtual ~CComObject()
    {
        this->FinalRelease();
        g_ComModule.Unlock();
    }

    STDMETHOD_(ULONG, AddRef)() { return this->InternalAddRef(); }
    STDMETHOD_(ULONG, Release)()
    {
        ULONG n = this->InternalRelease();
        if (n == 0)
            delete this;
        return n;
    }
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) { return this->InternalQueryInterface(riid, ppv); }

    // A new object with a count of 0 (the caller takes the first reference).
    static HRESULT CreateInstance(CComObject<Base>** pp)
    {
        if (!pp)
            return E_POINTER;
        *pp = NULL;
        CComObject<Base>* p = new (std::nothrow) CComObject<Base>();
        if (!p)
            return E_OUTOFMEMORY;
        // FinalConstruct may hand out and drop references to the object.
        p->InternalAddRef();
        HRESULT hr = p->FinalConstruct();
        p->InternalRelease();
        if (FAILED(hr)) {
            delete p;
            return hr;
        }
        *pp = p;
        return S_OK;
    }
};

// The inner part of an aggregated object: its IUnknown calls go to the outer object.
template <class Base>
class CComContainedObject : public Base
{
public:
    explicit CComContainedObject(IUnknown* pOuter) { this->m_pOuterUnknown = pOuter; }

    STDMETHOD_(ULONG, AddRef)() { return this->m_pOuterUnknown->AddRef(); }
    STDMETHOD_(ULONG, Release)() { return this->m_pOuterUnknown->Release(); }
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) { return this->m_pOuterUnknown->QueryInterface(riid, ppv); }
};

// An aggregated object: this IUnknown is the one the outer object holds and counts on;
// the object's own interfaces delegate to the outer object.
template <class Base>
class CComAggObject : public IUnknown
{
public:
    explicit CComAggObject(IUnknown* pOuter) : m_dwRef(0), m_contained(pOuter) { g_ComModule.Lock(); }
    virtual ~CComAggObject()
    {
        m_contained.FinalRelease();
        g_ComModule.Unlock();
    }

    STDMETHOD_(ULONG, AddRef)() { return static_cast<ULONG>(++m_dwRef); }
    STDMETHOD_(ULONG, Release)()
    {
        ULONG n = static_cast<ULONG>(--m_dwRef);
        if (n == 0)
            delete this;
        return n;
    }
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv)
    {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return m_contained.InternalQueryInterface(riid, ppv);
    }

    static HRESULT CreateInstance(IUnknown* pOuter, CComAggObject<Base>** pp)
    {
        if (!pp)
            return E_POINTER;
        *pp = NULL;
        if (!pOuter)
            return E_INVALIDARG;
        CComAggObject<Base>* p = new (std::nothrow) CComAggObject<Base>(pOuter);
        if (!p)
            return E_OUTOFMEMORY;
        ++p->m_dwRef;
        HRESULT hr = p->m_contained.FinalConstruct();
        --p->m_dwRef;
        if (FAILED(hr)) {
            delete p;
            return hr;
        }
        *pp = p;
        return S_OK;
    }

    LONG m_dwRef;
    CComContainedObject<Base> m_contained;
};

// Registration of a class from its registry script; put inside the class.
#define COM_REGISTRY_RESOURCE(id)                                            \
    static HRESULT UpdateRegistry(BOOL bRegister)                            \
    {                                                                        \
        return g_ComModule.UpdateRegistryFromResource((id), bRegister);      \
    }

// A class that has a class id and can be made by the class factory.
template <class T, const CLSID* pclsid>
class CComCoClass
{
public:
    static const CLSID& GetObjectCLSID() { return *pclsid; }

    // A class without a registry script registers nothing.
    static HRESULT UpdateRegistry(BOOL) { return S_OK; }

    // The instance creator of the object map.
    static HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv)
    {
        if (!ppv)
            return E_POINTER;
        *ppv = NULL;
        HRESULT hr;
        IUnknown* pUnk = NULL;
        if (pUnkOuter) {
            // An aggregating object must ask for the inner object's own IUnknown.
            if (!IsEqualIID(riid, IID_IUnknown))
                return CLASS_E_NOAGGREGATION;
            CComAggObject<T>* p = NULL;
            hr = CComAggObject<T>::CreateInstance(pUnkOuter, &p);
            pUnk = p;
        } else {
            CComObject<T>* p = NULL;
            hr = CComObject<T>::CreateInstance(&p);
            if (p)
                pUnk = p->GetUnknown();
        }
        if (FAILED(hr))
            return hr;
        pUnk->AddRef();
        hr = pUnk->QueryInterface(riid, ppv);
        pUnk->Release();
        return hr;
    }
};

// The class factory of one class of the object map; the module makes it once and
// keeps it. It holds no module lock of its own: LockServer does.
class CComClassFactory : public IClassFactory
{
public:
    explicit CComClassFactory(ComCreatorFunc pfnCreateInstance);
    virtual ~CComClassFactory() {}

    STDMETHOD(QueryInterface)(REFIID riid, void** ppv);
    STDMETHOD_(ULONG, AddRef)();
    STDMETHOD_(ULONG, Release)();
    STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppv);
    STDMETHOD(LockServer)(BOOL fLock);

private:
    LONG m_dwRef;
    ComCreatorFunc m_pfnCreateInstance;
};
