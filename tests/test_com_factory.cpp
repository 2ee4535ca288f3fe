// Class objects of the module: made once and kept, LockServer and living objects hold
// the module, instances plain or aggregated in an outer object.
#include <windows.h>

#include <gtest/gtest.h>

#include "ComDispatch.h"
#include "ComModule.h"
#include "ComObject.h"
#include "Tandrel_h.h"

namespace {

// {0C6C2B5E-7D0A-4B8E-A3B1-1F2E3D4C5B6A}
const CLSID CLSID_TestThing = { 0x0C6C2B5E, 0x7D0A, 0x4B8E, { 0xA3, 0xB1, 0x1F, 0x2E, 0x3D, 0x4C, 0x5B, 0x6A } };

int s_livingThings = 0;
HRESULT s_finalConstructResult = S_OK;

class CTestThing : public CComObjectRootEx<CComSingleThreadModel>,
                   public CComCoClass<CTestThing, &CLSID_TestThing>,
                   public IDispatchImpl<ICategoryColorComboBox, &LIBID_Tandrel>
{
public:
    COM_MAP_BEGIN(CTestThing)
        COM_MAP_ENTRY(ICategoryColorComboBox)
        COM_MAP_ENTRY_IID(IID_IDispatch, ICategoryColorComboBox)
    COM_MAP_END()

    CTestThing() { ++s_livingThings; }
    ~CTestThing() { --s_livingThings; }
    HRESULT FinalConstruct() { return s_finalConstructResult; }
};

COM_OBJECT_MAP_BEGIN(s_objectMap)
    COM_OBJECT_ENTRY(CLSID_TestThing, CTestThing)
COM_OBJECT_MAP_END()

ULONG RefCount(IUnknown* p)
{
    p->AddRef();
    return p->Release();
}

// An object that aggregates a CTestThing and passes its interface on.
class COuter : public IUnknown
{
public:
    COuter() : m_ref(1), m_pInner(NULL) {}
    virtual ~COuter()
    {
        if (m_pInner)
            m_pInner->Release();
    }
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv)
    {
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        if (IsEqualIID(riid, IID_ICategoryColorComboBox) && m_pInner)
            return m_pInner->QueryInterface(riid, ppv);
        *ppv = NULL;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() { return ++m_ref; }
    STDMETHOD_(ULONG, Release)()
    {
        ULONG n = --m_ref;
        if (n == 0)
            delete this;
        return n;
    }
    ULONG m_ref;
    IUnknown* m_pInner;
};

class FactoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_ComModule.Init(s_objectMap, GetModuleHandleA(NULL), &LIBID_Tandrel);
        s_finalConstructResult = S_OK;
        ASSERT_EQ(0, g_ComModule.GetLockCount());
    }
    void TearDown() override
    {
        g_ComModule.Term();
        EXPECT_EQ(0, s_livingThings);
        EXPECT_EQ(0, g_ComModule.GetLockCount());
    }
    IClassFactory* Factory()
    {
        IClassFactory* pFactory = NULL;
        EXPECT_HRESULT_SUCCEEDED(
            g_ComModule.GetClassObject(CLSID_TestThing, IID_IClassFactory, reinterpret_cast<void**>(&pFactory)));
        return pFactory;
    }
};

TEST_F(FactoryTest, TheClassFactoryIsMadeOnceAndKept)
{
    IClassFactory* pFirst = Factory();
    IClassFactory* pSecond = Factory();
    ASSERT_NE(nullptr, pFirst);
    EXPECT_EQ(pFirst, pSecond);
    pSecond->Release();
    pFirst->Release();
    IClassFactory* pThird = Factory();
    EXPECT_EQ(pFirst, pThird);
    pThird->Release();
    // Holding the factory alone does not keep the module.
    EXPECT_EQ(S_OK, g_ComModule.CanUnloadNow());
}

TEST_F(FactoryTest, OnlyClassesOfTheMapHaveAClassObject)
{
    void* pv = reinterpret_cast<void*>(1);
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, g_ComModule.GetClassObject(CLSID_AddIn, IID_IClassFactory, &pv));
    EXPECT_EQ(nullptr, pv);
    EXPECT_EQ(E_NOINTERFACE, g_ComModule.GetClassObject(CLSID_TestThing, IID_IDispatch, &pv));
    EXPECT_EQ(nullptr, pv);
    EXPECT_EQ(E_POINTER, g_ComModule.GetClassObject(CLSID_TestThing, IID_IClassFactory, NULL));

    CComModule empty;
    empty.Init(NULL, GetModuleHandleA(NULL), NULL);
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, empty.GetClassObject(CLSID_TestThing, IID_IClassFactory, &pv));
}

TEST_F(FactoryTest, LockServerAndLivingObjectsHoldTheModule)
{
    IClassFactory* pFactory = Factory();
    EXPECT_HRESULT_SUCCEEDED(pFactory->LockServer(TRUE));
    EXPECT_HRESULT_SUCCEEDED(pFactory->LockServer(TRUE));
    EXPECT_EQ(2, g_ComModule.GetLockCount());
    EXPECT_EQ(S_FALSE, g_ComModule.CanUnloadNow());
    EXPECT_HRESULT_SUCCEEDED(pFactory->LockServer(FALSE));
    EXPECT_HRESULT_SUCCEEDED(pFactory->LockServer(FALSE));
    EXPECT_EQ(S_OK, g_ComModule.CanUnloadNow());

    ICategoryColorComboBox* pThing = NULL;
    ASSERT_HRESULT_SUCCEEDED(
        pFactory->CreateInstance(NULL, IID_ICategoryColorComboBox, reinterpret_cast<void**>(&pThing)));
    EXPECT_EQ(1, s_livingThings);
    EXPECT_EQ(1, g_ComModule.GetLockCount());
    EXPECT_EQ(S_FALSE, g_ComModule.CanUnloadNow());
    EXPECT_EQ(1u, RefCount(pThing));
    EXPECT_EQ(0u, pThing->Release());
    EXPECT_EQ(0, s_livingThings);
    EXPECT_EQ(S_OK, g_ComModule.CanUnloadNow());
    pFactory->Release();
}

TEST_F(FactoryTest, APlainInstanceAnswersItsInterfacesWithOneIdentity)
{
    IClassFactory* pFactory = Factory();
    IUnknown* pUnk = NULL;
    ASSERT_HRESULT_SUCCEEDED(pFactory->CreateInstance(NULL, IID_IUnknown, reinterpret_cast<void**>(&pUnk)));
    ICategoryColorComboBox* pThing = NULL;
    IDispatch* pDispatch = NULL;
    ASSERT_HRESULT_SUCCEEDED(pUnk->QueryInterface(IID_ICategoryColorComboBox, reinterpret_cast<void**>(&pThing)));
    ASSERT_HRESULT_SUCCEEDED(pUnk->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&pDispatch)));
    EXPECT_EQ(static_cast<IDispatch*>(pThing), pDispatch);
    IUnknown* pIdentity = NULL;
    ASSERT_HRESULT_SUCCEEDED(pDispatch->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pIdentity)));
    EXPECT_EQ(pUnk, pIdentity);
    EXPECT_EQ(4u, RefCount(pUnk));

    void* pv = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, pUnk->QueryInterface(IID_IClassFactory, &pv));
    EXPECT_EQ(nullptr, pv);
    EXPECT_EQ(E_POINTER, pUnk->QueryInterface(IID_IDispatch, NULL));

    pIdentity->Release();
    pDispatch->Release();
    pThing->Release();
    EXPECT_EQ(0u, pUnk->Release());
    pFactory->Release();
}

TEST_F(FactoryTest, AnAggregatedInstanceCountsOnItsOuterObject)
{
    IClassFactory* pFactory = Factory();
    COuter* pOuter = new COuter;
    ASSERT_HRESULT_SUCCEEDED(pFactory->CreateInstance(pOuter, IID_IUnknown, reinterpret_cast<void**>(&pOuter->m_pInner)));
    EXPECT_EQ(1, s_livingThings);
    EXPECT_EQ(1, g_ComModule.GetLockCount());
    EXPECT_EQ(1u, pOuter->m_ref);

    ICategoryColorComboBox* pThing = NULL;
    ASSERT_HRESULT_SUCCEEDED(pOuter->QueryInterface(IID_ICategoryColorComboBox, reinterpret_cast<void**>(&pThing)));
    EXPECT_EQ(2u, pOuter->m_ref);  // the inner interface's reference is the outer's
    IUnknown* pIdentity = NULL;
    ASSERT_HRESULT_SUCCEEDED(pThing->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pIdentity)));
    EXPECT_EQ(static_cast<IUnknown*>(pOuter), pIdentity);
    pIdentity->Release();
    // The inner object's own IUnknown is not the outer one and keeps its own count.
    IUnknown* pInnerUnknown = NULL;
    ASSERT_HRESULT_SUCCEEDED(pOuter->m_pInner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pInnerUnknown)));
    EXPECT_EQ(pOuter->m_pInner, pInnerUnknown);
    EXPECT_NE(static_cast<IUnknown*>(pOuter), pInnerUnknown);
    EXPECT_EQ(1u, pInnerUnknown->Release());
    pThing->Release();
    EXPECT_EQ(1u, pOuter->m_ref);

    pOuter->Release();  // releases the inner object too
    EXPECT_EQ(0, s_livingThings);
    EXPECT_EQ(0, g_ComModule.GetLockCount());
    pFactory->Release();
}

TEST_F(FactoryTest, AnOuterObjectMustAskForTheInnerUnknown)
{
    IClassFactory* pFactory = Factory();
    COuter outer;
    void* pv = reinterpret_cast<void*>(1);
    EXPECT_EQ(CLASS_E_NOAGGREGATION, pFactory->CreateInstance(&outer, IID_ICategoryColorComboBox, &pv));
    EXPECT_EQ(nullptr, pv);
    EXPECT_EQ(0, s_livingThings);
    EXPECT_EQ(E_POINTER, pFactory->CreateInstance(NULL, IID_IUnknown, NULL));
    pFactory->Release();
}

TEST_F(FactoryTest, AFailedFinalConstructLeavesNothingBehind)
{
    IClassFactory* pFactory = Factory();
    s_finalConstructResult = E_OUTOFMEMORY;
    void* pv = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_OUTOFMEMORY, pFactory->CreateInstance(NULL, IID_IUnknown, &pv));
    EXPECT_EQ(nullptr, pv);
    COuter outer;
    EXPECT_EQ(E_OUTOFMEMORY, pFactory->CreateInstance(&outer, IID_IUnknown, &pv));
    EXPECT_EQ(nullptr, pv);
    EXPECT_EQ(0, s_livingThings);
    EXPECT_EQ(0, g_ComModule.GetLockCount());
    pFactory->Release();
}

TEST_F(FactoryTest, ANewObjectStartsWithoutReferences)
{
    CComObject<CTestThing>* pThing = NULL;
    ASSERT_HRESULT_SUCCEEDED(CComObject<CTestThing>::CreateInstance(&pThing));
    EXPECT_EQ(1, g_ComModule.GetLockCount());
    EXPECT_EQ(1u, pThing->AddRef());
    EXPECT_EQ(0u, pThing->Release());
    EXPECT_EQ(0, s_livingThings);
}

}  // namespace
