// The explorer, inspector and item sinks and the message window: the add-in never
// connects them, but connected to stand-in Outlook objects they keep their maps right.
#include <windows.h>
#include <ole2.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Explorer.h"
#include "ExplorerMap.h"
#include "Explorers.h"
#include "Inspector.h"
#include "InspectorMap.h"
#include "Inspectors.h"
#include "Item.h"
#include "MsgWnd.h"
#include "OutlookInterfaces.h"
#include "helpers.h"
#include "standin.h"
#include "trace.h"

namespace {

class Quiet : public testing::Environment
{
public:
    void SetUp() override { TraceSetLevel(TRACE_ERROR); }
};
testing::Environment* const s_quiet = testing::AddGlobalTestEnvironment(new Quiet);

// An Outlook collection: Count and Item(index) over the given objects.
standin::DispatchObject* NewCollection(REFIID iid, REFIID events, std::vector<standin::DispatchObject*>* items)
{
    standin::DispatchObject* c = standin::NewDispatchObject();
    standin::AddInterface(c, iid);
    standin::AddConnectionPoint(c, events);
    standin::AddProperty(c, L"Count", [items](VARIANT* out) -> HRESULT {
        out->vt = VT_I4;
        out->lVal = (LONG)items->size();
        return S_OK;
    });
    standin::AddMethod(c, L"Item", [items](DISPPARAMS* params, VARIANT* out) -> HRESULT {
        if (params->cArgs != 1 || params->rgvarg[0].vt != VT_I4)
            return DISP_E_TYPEMISMATCH;
        long i = params->rgvarg[0].lVal;
        if (i < 1 || i > (long)items->size())
            return DISP_E_BADINDEX;
        out->vt = VT_DISPATCH;
        out->pdispVal = standin::AsDispatch((*items)[i - 1]);
        out->pdispVal->AddRef();
        return S_OK;
    });
    return c;
}

standin::DispatchObject* NewExplorerObject()
{
    standin::DispatchObject* e = standin::NewDispatchObject();
    standin::AddInterface(e, IID__Explorer);
    standin::AddConnectionPoint(e, DIID_ExplorerEvents);
    return e;
}

TEST(ExplorerSinks, EveryExplorerGetsAFiledSinkAndCloseUnfilesIt)
{
    std::vector<standin::DispatchObject*> explorers = {NewExplorerObject(), NewExplorerObject()};
    standin::DispatchObject* collection = NewCollection(IID__Explorers, DIID_ExplorersEvents, &explorers);
    long firstId = g_lLastExplorerID + 1;

    CComObject<CExplorersSink>* sink = NULL;
    ASSERT_EQ(CComObject<CExplorersSink>::CreateInstance(&sink), S_OK);
    sink->AddRef();
    EXPECT_EQ(sink->Connect(NULL), S_OK);
    ASSERT_EQ(sink->Connect(standin::AsDispatch(collection)), S_OK);
    EXPECT_EQ(standin::SinkCount(collection, DIID_ExplorersEvents), 1);
    ASSERT_EQ(g_mapExplorers.size(), 2u);
    EXPECT_EQ(g_mapExplorers.begin()->first, firstId);
    for (standin::DispatchObject* e : explorers)
        EXPECT_EQ(standin::SinkCount(e, DIID_ExplorerEvents), 1);

    // A new explorer opens; one that cannot be followed is not filed.
    explorers.push_back(NewExplorerObject());
    EXPECT_EQ(sink->NewExplorer(standin::AsDispatch(explorers.back())), S_OK);
    EXPECT_EQ(g_mapExplorers.size(), 3u);
    standin::DispatchObject* stubborn = NewExplorerObject();
    standin::FailCall("IConnectionPoint::Advise", 1, E_FAIL);
    EXPECT_EQ(sink->NewExplorer(standin::AsDispatch(stubborn)), S_OK);
    standin::ClearFaults();
    EXPECT_EQ(g_mapExplorers.size(), 3u);
    EXPECT_EQ(sink->NewExplorer(standin::AsDispatch(collection)), S_OK);  // no explorer at all
    EXPECT_EQ(g_mapExplorers.size(), 3u);

    // The first explorer closes: its sink leaves the map and the connection point.
    IExplorerSink* first = g_mapExplorers.begin()->second;
    first->AddRef();
    EXPECT_EQ(first->Close(), S_OK);
    EXPECT_EQ(g_mapExplorers.size(), 2u);
    EXPECT_EQ(standin::SinkCount(explorers[0], DIID_ExplorerEvents), 0);
    first->Release();
    // Ids are not reused.
    long last = g_lLastExplorerID;
    explorers.push_back(NewExplorerObject());
    sink->NewExplorer(standin::AsDispatch(explorers.back()));
    EXPECT_EQ(g_mapExplorers.rbegin()->first, last + 1);
    EXPECT_EQ(RemoveExplorer(firstId), DISP_E_BADINDEX);
    EXPECT_EQ(RemoveExplorer(-5), DISP_E_BADINDEX);
    EXPECT_EQ(g_mapExplorers.size(), 3u);

    EXPECT_EQ(sink->Disconnect(), S_OK);
    EXPECT_TRUE(g_mapExplorers.empty());
    EXPECT_EQ(standin::SinkCount(collection, DIID_ExplorersEvents), 0);
    for (standin::DispatchObject* e : explorers)
        EXPECT_EQ(standin::SinkCount(e, DIID_ExplorerEvents), 0);
    EXPECT_EQ(sink->Disconnect(), S_OK);
    sink->Release();
    for (standin::DispatchObject* e : explorers)
        standin::AsDispatch(e)->Release();
    standin::AsDispatch(stubborn)->Release();
    standin::AsDispatch(collection)->Release();
    EXPECT_EQ(g_ComModule.GetLockCount(), 0);
}

TEST(ExplorerSinks, ExplorerSinkIdAndEvents)
{
    CComObject<CExplorerSink>* sink = NULL;
    ASSERT_EQ(CComObject<CExplorerSink>::CreateInstance(&sink), S_OK);
    sink->AddRef();
    long id = -1;
    EXPECT_EQ(sink->get_ID(&id), S_OK);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(sink->get_ID(NULL), E_INVALIDARG);
    EXPECT_EQ(sink->put_ID(42), S_OK);
    EXPECT_EQ(sink->get_ID(&id), S_OK);
    EXPECT_EQ(id, 42);
    VARIANT_BOOL cancel = VARIANT_FALSE;
    VARIANT view;
    VariantInit(&view);
    EXPECT_EQ(sink->BeforeFolderSwitch(NULL, &cancel), S_OK);
    EXPECT_EQ(sink->BeforeViewSwitch(view, &cancel), S_OK);
    EXPECT_EQ(cancel, VARIANT_FALSE);
    EXPECT_EQ(sink->Connect(NULL), S_OK);
    EXPECT_EQ(sink->Disconnect(), S_OK);
    sink->Release();
}

// An inspector showing an item (or none): CurrentItem gives it.
struct InspectorObject {
    standin::DispatchObject* inspector;
    standin::DispatchObject* item;  // may be NULL
};

standin::DispatchObject* NewItemObject(const std::string& entryId)
{
    standin::DispatchObject* item = standin::NewDispatchObject();
    standin::AddConnectionPoint(item, DIID_ItemEvents);
    standin::AddProperty(item, L"EntryID", [entryId](VARIANT* out) -> HRESULT {
        out->vt = VT_BSTR;
        out->bstrVal = SysAllocString(std::wstring(entryId.begin(), entryId.end()).c_str());
        return S_OK;
    });
    return item;
}

standin::DispatchObject* NewInspectorObject(std::shared_ptr<standin::DispatchObject*> current)
{
    standin::DispatchObject* inspector = standin::NewDispatchObject();
    standin::AddInterface(inspector, IID__Inspector);
    standin::AddConnectionPoint(inspector, DIID_InspectorEvents);
    standin::AddProperty(inspector, L"CurrentItem", [current](VARIANT* out) -> HRESULT {
        out->vt = VT_DISPATCH;
        out->pdispVal = *current ? standin::AsDispatch(*current) : NULL;
        if (out->pdispVal)
            out->pdispVal->AddRef();
        return S_OK;
    });
    return inspector;
}

TEST(InspectorSinks, SinksFollowTheItemTheirInspectorShows)
{
    standin::DispatchObject* itemA = NewItemObject("00AA");
    standin::DispatchObject* itemB = NewItemObject("00BB");
    auto showsA = std::make_shared<standin::DispatchObject*>(itemA);
    auto showsNothing = std::make_shared<standin::DispatchObject*>(nullptr);
    std::vector<standin::DispatchObject*> inspectors = {NewInspectorObject(showsA)};
    standin::DispatchObject* collection = NewCollection(IID__Inspectors, DIID_InspectorsEvents, &inspectors);

    CComObject<CInspectorsSink>* sink = NULL;
    ASSERT_EQ(CComObject<CInspectorsSink>::CreateInstance(&sink), S_OK);
    sink->AddRef();
    EXPECT_EQ(sink->Connect(NULL), S_OK);
    EXPECT_EQ(g_pTimerInspectorsSink, nullptr);
    long before = g_lLastInspectorID;
    ASSERT_EQ(sink->Connect(standin::AsDispatch(collection)), S_OK);
    EXPECT_EQ(g_pTimerInspectorsSink, sink);
    ASSERT_EQ(g_mapInspectors.size(), 1u);
    EXPECT_EQ(g_mapInspectors.begin()->first, before + 1);
    EXPECT_EQ(standin::SinkCount(itemA, DIID_ItemEvents), 1);
    long valid = -1;
    EXPECT_EQ(g_mapInspectors.begin()->second->get_ItemValid(&valid), S_OK);
    EXPECT_EQ(valid, 1);

    // An inspector that shows no item: its sink goes again at once.
    standin::DispatchObject* empty = NewInspectorObject(showsNothing);
    EXPECT_EQ(sink->NewInspector(standin::AsDispatch(empty)), S_OK);
    EXPECT_EQ(g_mapInspectors.size(), 1u);
    EXPECT_EQ(standin::SinkCount(empty, DIID_InspectorEvents), 0);

    // The first inspector now shows another item: the next activation drops its sink.
    *showsA = itemB;
    IInspectorSink* first = g_mapInspectors.begin()->second;
    first->AddRef();
    EXPECT_EQ(first->get_ItemValid(&valid), S_OK);
    EXPECT_EQ(valid, 0);
    EXPECT_EQ(first->Activate(), S_OK);
    EXPECT_TRUE(g_mapInspectors.empty());
    EXPECT_EQ(standin::SinkCount(itemA, DIID_ItemEvents), 0);
    EXPECT_EQ(standin::SinkCount(inspectors[0], DIID_InspectorEvents), 0);
    first->Release();
    EXPECT_EQ(RemoveInspector(before + 1), DISP_E_BADINDEX);

    // Close unfiles; ids go on.
    *showsA = itemA;
    EXPECT_EQ(sink->NewInspector(standin::AsDispatch(inspectors[0])), S_OK);
    ASSERT_EQ(g_mapInspectors.size(), 1u);
    EXPECT_GT(g_mapInspectors.begin()->first, before + 1);
    IInspectorSink* again = g_mapInspectors.begin()->second;
    again->AddRef();
    EXPECT_EQ(again->Close(), S_OK);
    EXPECT_TRUE(g_mapInspectors.empty());
    again->Release();

    // The hourly timer logs through the registered sink only.
    MsgWndTimerProc(NULL, WM_TIMER, 2, 0);
    MsgWndTimerProc(NULL, WM_TIMER, MSGWND_TIMER_ID, 0);  // the collection has no Parent: silent

    EXPECT_EQ(sink->NewInspector(standin::AsDispatch(inspectors[0])), S_OK);
    EXPECT_EQ(sink->Disconnect(), S_OK);
    EXPECT_EQ(g_pTimerInspectorsSink, nullptr);
    EXPECT_TRUE(g_mapInspectors.empty());
    EXPECT_EQ(standin::SinkCount(collection, DIID_InspectorsEvents), 0);
    EXPECT_EQ(standin::SinkCount(itemA, DIID_ItemEvents), 0);
    sink->Release();
    for (auto* o : {itemA, itemB, inspectors[0], empty, collection})
        standin::AsDispatch(o)->Release();
    EXPECT_EQ(g_ComModule.GetLockCount(), 0);
}

TEST(InspectorSinks, ItemSinkAcknowledgesEveryEvent)
{
    CComObject<CItemSink>* sink = NULL;
    ASSERT_EQ(CComObject<CItemSink>::CreateInstance(&sink), S_OK);
    sink->AddRef();
    IDispatch* item = (IDispatch*)1;
    EXPECT_EQ(sink->get_Item(&item), S_OK);
    EXPECT_EQ(item, nullptr);
    VARIANT_BOOL cancel = VARIANT_FALSE;
    BSTR name = SysAllocString(L"Subject");
    EXPECT_EQ(sink->Open(&cancel), S_OK);
    EXPECT_EQ(sink->Send(&cancel), S_OK);
    EXPECT_EQ(sink->Write(&cancel), S_OK);
    EXPECT_EQ(sink->Close(&cancel), S_OK);
    EXPECT_EQ(sink->PropertyChange(name), S_OK);
    EXPECT_EQ(sink->CustomPropertyChange(NULL), S_OK);
    EXPECT_EQ(cancel, VARIANT_FALSE);
    SysFreeString(name);
    EXPECT_EQ(sink->Disconnect(), S_OK);
    sink->Release();
}

TEST(MessageWindow, CreatedDisabledWithItsTimerAndDestroyedAgain)
{
    g_hInstance = GetModuleHandleA(NULL);
    HWND wnd = NULL;
    ASSERT_EQ(CreateMsgWindow(&wnd), S_OK);
    ASSERT_NE(wnd, nullptr);
    char cls[64] = "";
    GetClassNameA(wnd, cls, sizeof(cls));
    EXPECT_STREQ(cls, MSGWND_CLASS_NAME);
    LONG style = GetWindowLongA(wnd, GWL_STYLE);
    EXPECT_TRUE(style & WS_POPUP);
    EXPECT_TRUE(style & WS_DISABLED);
    EXPECT_FALSE(IsWindowVisible(wnd));
    EXPECT_EQ(DestroyMsgWindow(&wnd), S_OK);
    EXPECT_EQ(wnd, nullptr);
    // A second round registers the class again.
    ASSERT_EQ(CreateMsgWindow(&wnd), S_OK);
    EXPECT_EQ(DestroyMsgWindow(&wnd), S_OK);
    EXPECT_EQ(g_hMsgWnd, nullptr);
}

}  // namespace
