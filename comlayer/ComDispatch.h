// IDispatch of a dual interface, served by the interface's type information from a
// registered type library: names resolve to DISPIDs and an Invoke reaches the vtable
// method of that DISPID with its arguments converted to the declared types.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <oleauto.h>

// The type information of one interface, loaded on first use from the library
// registered under its LIBID and version, and kept until the module ends.
class CComTypeInfoHolder
{
public:
    CComTypeInfoHolder(const GUID* plibid, WORD wMajor, WORD wMinor, const IID* piid);

    // A referenced ITypeInfo; the failure of loading is traced and returned (and tried
    // again on the next call).
    HRESULT GetTI(LCID lcid, ITypeInfo** ppInfo);

    HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo);
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId);
    HRESULT Invoke(IDispatch* pThis, DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                   DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr);

private:
    static void ReleaseAtTerm(void* pv);

    const GUID* m_plibid;
    WORD m_wMajor;
    WORD m_wMinor;
    const IID* m_piid;
    ITypeInfo* m_pInfo;
};

// template <dual interface, its library's LIBID, version>
template <class I, const GUID* plibid, WORD wMajor = 1, WORD wMinor = 0>
class IDispatchImpl : public I
{
public:
    STDMETHOD(GetTypeInfoCount)(UINT* pctinfo)
    {
        if (!pctinfo)
            return E_POINTER;
        *pctinfo = 1;
        return S_OK;
    }
    STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo)
    {
        return TypeInfo().GetTypeInfo(iTInfo, lcid, ppTInfo);
    }
    STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId)
    {
        return TypeInfo().GetIDsOfNames(riid, rgszNames, cNames, lcid, rgDispId);
    }
    STDMETHOD(Invoke)(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                      VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr)
    {
        return TypeInfo().Invoke(static_cast<I*>(this), dispIdMember, riid, lcid, wFlags, pDispParams,
                                 pVarResult, pExcepInfo, puArgErr);
    }

    static CComTypeInfoHolder& TypeInfo()
    {
        static CComTypeInfoHolder s_info(plibid, wMajor, wMinor, &__uuidof(I));
        return s_info;
    }
};
