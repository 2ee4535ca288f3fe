// The stand-in profile and the test mapi32.dll behave as MAPI does where the add-in
// relies on it: later tests trust them.
#include <windows.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "mapi_checks.h"
#include "standin.h"

using namespace standin;

namespace {

Bytes ToBytesForTest(ULONG cb, const void* data)
{
    const BYTE* b = (const BYTE*)data;
    return b != NULL ? Bytes(b, b + cb) : Bytes();
}

struct NotifyLog {
    std::atomic<int> calls{0};
    std::atomic<int> records{0};
    std::atomic<ULONG> lastEvent{0};
    std::atomic<DWORD> thread{0};
    Bytes lastEntryId;
};

LONG WINAPI RecordNotify(LPVOID context, ULONG count, LPNOTIFICATION notifications)
{
    NotifyLog* log = (NotifyLog*)context;
    for (ULONG i = 0; i < count; ++i) {
        log->lastEvent = notifications[i].ulEventType;
        log->lastEntryId = ToBytesForTest(notifications[i].info.obj.cbEntryID,
                                          notifications[i].info.obj.lpEntryID);
    }
    log->thread = GetCurrentThreadId();
    log->records += (int)count;
    ++log->calls;
    return 0;
}

IMsgStore* OpenStore(IMAPISession* session, Store* store)
{
    Bytes id = store->EntryId();
    IMsgStore* mdb = NULL;
    EXPECT_EQ(S_OK, session->OpenMsgStore(0, (ULONG)id.size(), (LPENTRYID)id.data(), NULL,
                                          MDB_WRITE, &mdb));
    return mdb;
}

IMessage* OpenMessage(IMsgStore* mdb, Message* message, ULONG flags)
{
    Bytes id = message->EntryId();
    ULONG type = 0;
    IUnknown* unk = NULL;
    EXPECT_EQ(S_OK, mdb->OpenEntry((ULONG)id.size(), (LPENTRYID)id.data(), NULL, flags, &type, &unk));
    EXPECT_EQ((ULONG)MAPI_MESSAGE, type);
    return (IMessage*)unk;
}

}  // namespace

TEST(Mapi32, OursIsLoadedAndFreesChains)
{
    ASSERT_TRUE(TestMapi32Loaded());
    long before = MapiLiveBuffers();
    void* root = NULL;
    void* more = NULL;
    ASSERT_EQ(S_OK, MAPIAllocateBuffer(16, &root));
    ASSERT_EQ(S_OK, MAPIAllocateMore(32, root, &more));
    EXPECT_EQ(before + 1, MapiLiveBuffers());
    long bad = MapiBadFrees();
    MAPIFreeBuffer(more);  // a chained block is not freed on its own
    EXPECT_EQ(bad + 1, MapiBadFrees());
    MAPIFreeBuffer(root);
    EXPECT_EQ(before, MapiLiveBuffers());
    MAPIFreeBuffer(root);  // a double free is refused, not a heap corruption
    EXPECT_EQ(bad + 2, MapiBadFrees());
    testsupport::ExpectBadFrees(2);  // the teardown check sees both
}

TEST(Mapi32, AdviseSinkCallsTheCallback)
{
    NotifyLog log;
    IMAPIAdviseSink* sink = NULL;
    ASSERT_EQ(S_OK, HrAllocAdviseSink(RecordNotify, &log, &sink));
    IMAPIAdviseSink* queried = NULL;
    ASSERT_EQ(S_OK, sink->QueryInterface(IID_IMAPIAdviseSink, (void**)&queried));
    queried->Release();
    NOTIFICATION n;
    memset(&n, 0, sizeof(n));
    n.ulEventType = fnevObjectModified;
    sink->OnNotify(1, &n);
    EXPECT_EQ(1, log.calls);
    EXPECT_EQ((ULONG)fnevObjectModified, log.lastEvent);
    EXPECT_EQ(0UL, sink->Release());
}

TEST(Mapi32, QueryAllRowsHonoursColumnsAndRestriction)
{
    Profile profile("Rows");
    profile.AddStore("A", true);
    profile.AddStore("B");
    profile.AddStore("C");
    IMAPISession* session = profile.NewSession();
    IMAPITable* table = NULL;
    ASSERT_EQ(S_OK, session->GetMsgStoresTable(0, &table));
    SizedSPropTagArray(1, cols) = {1, {PR_DISPLAY_NAME_A}};
    SPropValue name;
    name.ulPropTag = PR_DISPLAY_NAME_A;
    name.Value.lpszA = (LPSTR) "b";
    SRestriction res;
    res.rt = RES_CONTENT;
    res.res.resContent.ulFuzzyLevel = FL_FULLSTRING | FL_IGNORECASE;
    res.res.resContent.ulPropTag = PR_DISPLAY_NAME_A;
    res.res.resContent.lpProp = &name;
    long before = MapiLiveBuffers();
    LPSRowSet rows = NULL;
    ASSERT_EQ(S_OK, HrQueryAllRows(table, (LPSPropTagArray)&cols, &res, NULL, 0, &rows));
    ASSERT_EQ(1UL, rows->cRows);
    ASSERT_EQ(1UL, rows->aRow[0].cValues);
    EXPECT_STREQ("B", rows->aRow[0].lpProps[0].Value.lpszA);
    FreeProws(rows);
    EXPECT_EQ(before, MapiLiveBuffers());
    table->Release();
    session->Release();
    EXPECT_GT(MapiCallCount("HrQueryAllRows"), 0);
}

TEST(Standin, QueryRowsInBatchesEndsWithEmptyBatch)
{
    Profile profile("Batches");
    for (int i = 0; i < 30; ++i)
        profile.AddStore("Store" + std::to_string(i), i == 0);
    IMAPISession* session = profile.NewSession();
    IMAPITable* table = NULL;
    ASSERT_EQ(S_OK, session->GetMsgStoresTable(0, &table));
    std::vector<ULONG> sizes;
    for (;;) {
        LPSRowSet rows = NULL;
        ASSERT_EQ(S_OK, table->QueryRows(25, 0, &rows));
        sizes.push_back(rows->cRows);
        ULONG n = rows->cRows;
        FreeProws(rows);
        if (n == 0)
            break;
    }
    EXPECT_EQ((std::vector<ULONG>{25, 5, 0}), sizes);
    table->Release();
    session->Release();
}

TEST(Standin, MissingPropertyComesAsErrorValue)
{
    Profile profile("Props");
    Store* store = profile.AddStore("Mailbox", true);
    Message* message = store->Inbox()->AddMessage("No body");
    IMAPISession* session = profile.NewSession();
    IMsgStore* mdb = OpenStore(session, store);
    IMessage* msg = OpenMessage(mdb, message, 0);
    SizedSPropTagArray(2, tags) = {2, {PR_SUBJECT_A, PR_BODY_A}};
    ULONG count = 0;
    LPSPropValue values = NULL;
    EXPECT_EQ(MAPI_W_ERRORS_RETURNED, msg->GetProps((LPSPropTagArray)&tags, 0, &count, &values));
    ASSERT_EQ(2UL, count);
    EXPECT_STREQ("No body", values[0].Value.lpszA);
    EXPECT_EQ((ULONG)PROP_TAG(PT_ERROR, PROP_ID(PR_BODY_A)), values[1].ulPropTag);
    EXPECT_EQ(MAPI_E_NOT_FOUND, values[1].Value.err);
    MAPIFreeBuffer(values);
    LPSPropValue one = NULL;
    EXPECT_EQ(MAPI_E_NOT_FOUND, HrGetOneProp(msg, PR_BODY_A, &one));
    // Opened read-only: changes are refused.
    SPropValue body;
    body.ulPropTag = PR_BODY_A;
    body.Value.lpszA = (LPSTR) "x";
    EXPECT_EQ(MAPI_E_NO_ACCESS, HrSetOneProp(msg, &body));
    msg->Release();
    mdb->Release();
    session->Release();
}

TEST(Standin, SaveNotifiesOnCallingOrWorkerThread)
{
    for (bool worker : {false, true}) {
        Profile profile(worker ? "Worker" : "Caller");
        profile.DeliverOnWorkerThread(worker);
        Store* store = profile.AddStore("Mailbox", true);
        Message* message = store->Inbox()->AddMessage("Shared list", "");
        IMAPISession* session = profile.NewSession();
        IMsgStore* mdb = OpenStore(session, store);
        NotifyLog log;
        IMAPIAdviseSink* sink = NULL;
        ASSERT_EQ(S_OK, HrAllocAdviseSink(RecordNotify, &log, &sink));
        Bytes id = message->EntryId();
        ULONG connection = 0;
        ASSERT_EQ(S_OK, mdb->Advise((ULONG)id.size(), (LPENTRYID)id.data(), 0x38, sink, &connection));
        sink->Release();

        IMessage* msg = OpenMessage(mdb, message, MAPI_MODIFY);
        SPropValue body;
        body.ulPropTag = PR_BODY_A;
        body.Value.lpszA = (LPSTR) "Red,1\r\n";
        ASSERT_EQ(S_OK, HrSetOneProp(msg, &body));
        EXPECT_EQ("", message->String(PR_BODY_A));  // nothing stored before the save
        ASSERT_EQ(S_OK, msg->SaveChanges(KEEP_OPEN_READWRITE));
        profile.FlushNotifications();
        EXPECT_EQ("Red,1\r\n", message->String(PR_BODY_A));
        EXPECT_EQ(1, log.calls);
        EXPECT_EQ((ULONG)fnevObjectModified, log.lastEvent);
        EXPECT_EQ(id, log.lastEntryId);
        EXPECT_EQ(worker, log.thread != GetCurrentThreadId());

        message->SaveExternally(Prop::String(PR_BODY_A, "Blue,2\r\n"));
        profile.FlushNotifications();
        EXPECT_EQ(2, log.calls);
        // This object is now older than the stored message.
        EXPECT_EQ(MAPI_E_OBJECT_CHANGED, msg->SaveChanges(KEEP_OPEN_READWRITE));
        EXPECT_EQ(S_OK, msg->SaveChanges(FORCE_SAVE));
        profile.FlushNotifications();
        EXPECT_EQ(3, log.calls);
        msg->Release();

        message->Delete();
        profile.FlushNotifications();
        EXPECT_EQ(4, log.calls);
        EXPECT_EQ((ULONG)fnevObjectDeleted, log.lastEvent);
        EXPECT_EQ(S_OK, mdb->Unadvise(connection));
        EXPECT_EQ(0, store->AdviseCount());
        mdb->Release();
        session->Release();
    }
}

TEST(Standin, FaultsAndReadOnlyFolders)
{
    Profile profile("Faults");
    Store* store = profile.AddStore("Mailbox", true);
    Folder* folder = store->IpmSubtree()->AddFolder("Locked");
    IMAPISession* session = profile.NewSession();
    IMsgStore* mdb = OpenStore(session, store);

    FailCall("IMsgStore::OpenEntry", 2, MAPI_E_CALL_FAILED);
    Bytes id = folder->EntryId();
    ULONG type = 0;
    IUnknown* unk = NULL;
    ASSERT_EQ(S_OK, mdb->OpenEntry((ULONG)id.size(), (LPENTRYID)id.data(), NULL, MAPI_BEST_ACCESS, &type, &unk));
    unk->Release();
    EXPECT_EQ(MAPI_E_CALL_FAILED,
              mdb->OpenEntry((ULONG)id.size(), (LPENTRYID)id.data(), NULL, MAPI_BEST_ACCESS, &type, &unk));
    ASSERT_EQ(S_OK, mdb->OpenEntry((ULONG)id.size(), (LPENTRYID)id.data(), NULL, MAPI_BEST_ACCESS, &type, &unk));
    IMAPIFolder* f = (IMAPIFolder*)unk;
    ASSERT_EQ((ULONG)MAPI_FOLDER, type);

    folder->SetReadOnly(true);
    IMessage* msg = NULL;
    EXPECT_EQ(MAPI_E_NO_ACCESS, f->CreateMessage(NULL, 0, &msg));
    folder->SetReadOnly(false);
    IMAPIFolder* sub = NULL;
    ASSERT_EQ(S_OK, f->CreateFolder(FOLDER_GENERIC, (LPTSTR) "Sub", NULL, NULL, 0, &sub));
    sub->Release();
    EXPECT_EQ(MAPI_E_COLLISION, f->CreateFolder(FOLDER_GENERIC, (LPTSTR) "sub", NULL, NULL, 0, &sub));
    f->Release();

    store->RefuseOpen(MAPI_E_NETWORK_ERROR);
    Bytes sid = store->EntryId();
    IMsgStore* refused = NULL;
    EXPECT_EQ(MAPI_E_NETWORK_ERROR,
              session->OpenMsgStore(0, (ULONG)sid.size(), (LPENTRYID)sid.data(), NULL, MDB_WRITE, &refused));
    mdb->Release();
    session->Release();
    ClearFaults();
}

TEST(Standin, NamedPropertiesCreatedPerStore)
{
    Profile profile("Names");
    Store* store = profile.AddStore("Mailbox", true);
    Message* message = store->Inbox()->AddMessage("Item");
    IMAPISession* session = profile.NewSession();
    IMsgStore* mdb = OpenStore(session, store);
    IMessage* msg = OpenMessage(mdb, message, MAPI_MODIFY);
    MAPINAMEID name;
    name.lpguid = (LPGUID)&PS_PUBLIC_STRINGS;
    name.ulKind = MNID_STRING;
    name.Kind.lpwstrName = (LPWSTR)L"Tandrel Flag";
    LPMAPINAMEID names[1] = {&name};
    LPSPropTagArray tags = NULL;
    EXPECT_EQ(MAPI_W_ERRORS_RETURNED, msg->GetIDsFromNames(1, names, 0, &tags));
    MAPIFreeBuffer(tags);
    ASSERT_EQ(S_OK, msg->GetIDsFromNames(1, names, MAPI_CREATE, &tags));
    ULONG id = PROP_ID(tags->aulPropTag[0]);
    EXPECT_GE(id, 0x8000UL);
    MAPIFreeBuffer(tags);
    ASSERT_EQ(S_OK, msg->GetIDsFromNames(1, names, 0, &tags));
    EXPECT_EQ(id, PROP_ID(tags->aulPropTag[0]));
    MAPIFreeBuffer(tags);
    msg->Release();
    mdb->Release();
    session->Release();
}

TEST(Standin, OutlookGivesSessionAndVersionByName)
{
    long objects = LiveObjects();
    {
        Profile profile("Outlook");
        profile.AddStore("Mailbox", true);
        Outlook outlook(&profile, "11.0.5604");
        IDispatch* app = outlook.Application();
        LPOLESTR name = (LPOLESTR)L"Version";
        DISPID id = 0;
        ASSERT_EQ(S_OK, app->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_SYSTEM_DEFAULT, &id));
        DISPPARAMS none = {NULL, NULL, 0, 0};
        VARIANT v;
        VariantInit(&v);
        ASSERT_EQ(S_OK, app->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &v, NULL, NULL));
        EXPECT_STREQ(L"11.0.5604", V_BSTR(&v));
        VariantClear(&v);

        name = (LPOLESTR)L"Session";
        ASSERT_EQ(S_OK, app->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_SYSTEM_DEFAULT, &id));
        ASSERT_EQ(S_OK, app->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &v, NULL, NULL));
        IDispatch* ns = V_DISPATCH(&v);
        name = (LPOLESTR)L"MAPIOBJECT";
        ASSERT_EQ(S_OK, ns->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_SYSTEM_DEFAULT, &id));
        VARIANT mapi;
        VariantInit(&mapi);
        ASSERT_EQ(S_OK, ns->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &mapi, NULL, NULL));
        ASSERT_EQ(VT_UNKNOWN, V_VT(&mapi));
        IMAPISession* session = NULL;
        ASSERT_EQ(S_OK, V_UNKNOWN(&mapi)->QueryInterface(IID_IMAPISession, (void**)&session));
        EXPECT_EQ(outlook.Session(), session);
        session->Release();
        VariantClear(&mapi);
        VariantClear(&v);
    }
    EXPECT_EQ(objects, LiveObjects());
}

namespace {

// An event sink that records the ids it is called with; it answers the event
// interface it is made for (none: IDispatch alone).
class RecordingSink : public IDispatch {
public:
    explicit RecordingSink(const IID& events = IID_NULL) : events(events) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
            (!IsEqualIID(events, IID_NULL) && IsEqualIID(riid, events))) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = NULL;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++ref; }
    STDMETHODIMP_(ULONG) Release() override { return --ref; }
    STDMETHODIMP GetTypeInfoCount(UINT* n) override { *n = 0; return S_OK; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        ids.push_back(id);
        return S_OK;
    }
    IID events;
    ULONG ref = 1;
    std::vector<DISPID> ids;
};

}  // namespace

TEST(Standin, ApplicationEventsThroughConnectionPoints)
{
    const IID events = {0x0006304E, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    Profile profile("Events");
    Outlook outlook(&profile);
    AddConnectionPoint(outlook.ApplicationObject(), events);
    IConnectionPointContainer* container = NULL;
    ASSERT_EQ(S_OK, outlook.Application()->QueryInterface(IID_IConnectionPointContainer, (void**)&container));
    IConnectionPoint* point = NULL;
    ASSERT_EQ(S_OK, container->FindConnectionPoint(events, &point));
    RecordingSink sink(events);
    DWORD cookie = 0;
    ASSERT_EQ(S_OK, point->Advise(&sink, &cookie));
    VARIANT pages;
    V_VT(&pages) = VT_DISPATCH;
    V_DISPATCH(&pages) = outlook.Application();
    DISPPARAMS params = {&pages, NULL, 1, 0};
    EXPECT_EQ(1, FireEvent(outlook.ApplicationObject(), events, 0xF005, &params));
    EXPECT_EQ((std::vector<DISPID>{0xF005}), sink.ids);
    EXPECT_EQ(S_OK, point->Unadvise(cookie));
    EXPECT_EQ(0, FireEvent(outlook.ApplicationObject(), events, 0xF005, &params));
    EXPECT_EQ(1UL, sink.ref);

    // A sink that answers IDispatch but not the event interface is not connected.
    RecordingSink plain;
    cookie = 0;
    EXPECT_EQ(CONNECT_E_CANNOTCONNECT, point->Advise(&plain, &cookie));
    EXPECT_EQ(1UL, plain.ref);
    EXPECT_EQ(0, SinkCount(outlook.ApplicationObject(), events));
    point->Release();
    container->Release();
}

TEST(Standin, OutlookEventsMustComeAsOutlookSendsThem)
{
    const IID appEvents = {0x0006304E, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    const IID itemEvents = {0x0006303A, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    const IID explorerEvents = {0x0006304F, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    // The sinks outlive the objects that hold them.
    RecordingSink appSink(appEvents), itemSink(itemEvents), explorerSink(explorerEvents);
    Profile profile("Events");
    Outlook outlook(&profile);
    DispatchObject* app = outlook.ApplicationObject();
    DispatchObject* item = NewDispatchObject();
    AddConnectionPoint(app, appEvents);
    AddConnectionPoint(item, itemEvents);
    AddConnectionPoint(item, explorerEvents);
    for (auto& s : std::vector<std::pair<const IID*, RecordingSink*>>{
             {&appEvents, &appSink}, {&itemEvents, &itemSink}, {&explorerEvents, &explorerSink}}) {
        DispatchObject* source = s.first == &appEvents ? app : item;
        IConnectionPointContainer* container = NULL;
        ASSERT_EQ(S_OK, AsDispatch(source)->QueryInterface(IID_IConnectionPointContainer, (void**)&container));
        IConnectionPoint* point = NULL;
        ASSERT_EQ(S_OK, container->FindConnectionPoint(*s.first, &point));
        DWORD cookie = 0;
        ASSERT_EQ(S_OK, point->Advise(s.second, &cookie));
        point->Release();
        container->Release();
    }

    VARIANT_BOOL cancel = VARIANT_FALSE;
    VARIANT byRef, byValue, object, text, empty;
    V_VT(&byRef) = VT_BYREF | VT_BOOL;
    V_BOOLREF(&byRef) = &cancel;
    V_VT(&byValue) = VT_BOOL;
    V_BOOL(&byValue) = VARIANT_FALSE;
    V_VT(&object) = VT_DISPATCH;
    V_DISPATCH(&object) = outlook.Application();
    V_VT(&text) = VT_BSTR;
    V_BSTR(&text) = SysAllocString(L"Subject");
    VariantInit(&empty);

    // Arguments last first, as in DISPPARAMS.
    struct Case {
        const IID* events;
        DISPID dispid;
        std::vector<VARIANT> args;
        int called;
        HRESULT result;
    } cases[] = {
        {&appEvents, 0xF002, {byRef, object}, 1, S_OK},                    // ItemSend(Item, Cancel)
        {&appEvents, 0xF002, {byValue, object}, -1, DISP_E_TYPEMISMATCH},  // Cancel by value
        {&appEvents, 0xF002, {object, byRef}, -1, DISP_E_TYPEMISMATCH},    // first to last
        {&appEvents, 0xF002, {byRef}, -1, DISP_E_BADPARAMCOUNT},
        {&appEvents, 0xF005, {}, -1, DISP_E_BADPARAMCOUNT},                // OptionsPagesAdd(Pages)
        {&appEvents, 0xF005, {empty}, -1, DISP_E_TYPEMISMATCH},
        {&appEvents, 0xF006, {}, 1, S_OK},                                 // Startup
        {&appEvents, 0xFA6A, {object}, 1, S_OK},  // an event of a later Outlook: passed as given
        {&itemEvents, 0xF002, {byRef}, 1, S_OK},                           // Write(Cancel)
        {&itemEvents, 0xF004, {byValue}, -1, DISP_E_TYPEMISMATCH},         // Close(Cancel)
        {&itemEvents, 0xF009, {text}, 1, S_OK},                            // PropertyChange(Name)
        {&itemEvents, 0xF006, {byRef, object, object}, 1, S_OK},           // CustomAction
        {&itemEvents, 0xF00D, {byValue, object}, -1, DISP_E_TYPEMISMATCH}, // BeforeAttachmentSave
        {&explorerEvents, 0xF005, {byRef, text}, 1, S_OK},                 // BeforeViewSwitch(View, Cancel)
        {&explorerEvents, 0xF003, {byValue, object}, -1, DISP_E_TYPEMISMATCH},
    };
    for (Case& c : cases) {
        DISPPARAMS params = {c.args.empty() ? NULL : c.args.data(), NULL, (UINT)c.args.size(), 0};
        DispatchObject* source = c.events == &appEvents ? app : item;
        EXPECT_EQ(c.called, FireEvent(source, *c.events, c.dispid, &params)) << std::hex << c.dispid;
        EXPECT_EQ(c.result, LastEventResult()) << std::hex << c.dispid;
    }
    // Only the well-formed events reached the sinks.
    EXPECT_EQ((std::vector<DISPID>{0xF002, 0xF006, 0xFA6A}), appSink.ids);
    EXPECT_EQ((std::vector<DISPID>{0xF002, 0xF009, 0xF006}), itemSink.ids);
    EXPECT_EQ((std::vector<DISPID>{0xF005}), explorerSink.ids);
    SysFreeString(V_BSTR(&text));
    AsDispatch(item)->Release();
}

TEST(Standin, MoveGivesNewEntryIdAndNotifiesTheOldOne)
{
    Profile profile("Move");
    Store* store = profile.AddStore("Mailbox", true);
    Folder* archive = store->IpmSubtree()->AddFolder("Archive");
    Message* message = store->Inbox()->AddMessage("List");
    Bytes oldId = message->EntryId();
    IMAPISession* session = profile.NewSession();
    IMsgStore* mdb = OpenStore(session, store);
    NotifyLog log;
    IMAPIAdviseSink* sink = NULL;
    ASSERT_EQ(S_OK, HrAllocAdviseSink(RecordNotify, &log, &sink));
    ULONG connection = 0;
    ASSERT_EQ(S_OK, mdb->Advise((ULONG)oldId.size(), (LPENTRYID)oldId.data(), fnevObjectMoved, sink, &connection));
    sink->Release();
    message->MoveTo(archive);
    EXPECT_EQ(1, log.calls);
    EXPECT_EQ((ULONG)fnevObjectMoved, log.lastEvent);
    Message* moved = archive->FindMessage("List");
    ASSERT_NE(nullptr, moved);
    EXPECT_NE(oldId, moved->EntryId());
    EXPECT_EQ(moved->EntryId(), log.lastEntryId);
    ULONG type = 0;
    IUnknown* unk = NULL;
    EXPECT_EQ(MAPI_E_NOT_FOUND, mdb->OpenEntry((ULONG)oldId.size(), (LPENTRYID)oldId.data(), NULL, 0, &type, &unk));
    mdb->Unadvise(connection);
    mdb->Release();
    session->Release();
}

// ---- Real stores' strictness ----

namespace {

std::string Pattern(size_t size)
{
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i)
        text[i] = (char)('a' + (i * 7) % 26);
    return text;
}

std::string ReadStream(IMAPIProp* prop, ULONG tag, HRESULT* result)
{
    IStream* stream = NULL;
    *result = prop->OpenProperty(tag, &IID_IStream, STGM_READ, 0, (LPUNKNOWN*)&stream);
    std::string bytes;
    if (FAILED(*result))
        return bytes;
    char buffer[1000];
    ULONG n = 0;
    while (SUCCEEDED(stream->Read(buffer, sizeof(buffer), &n)) && n > 0)
        bytes.append(buffer, n);
    stream->Release();
    return bytes;
}

HRESULT WriteStream(IMAPIProp* prop, ULONG tag, const std::string& bytes, bool commit)
{
    IStream* stream = NULL;
    HRESULT hr = prop->OpenProperty(tag, &IID_IStream, STGM_WRITE, MAPI_CREATE | MAPI_MODIFY,
                                    (LPUNKNOWN*)&stream);
    if (FAILED(hr))
        return hr;
    ULONG written = 0;
    hr = stream->Write(bytes.data(), (ULONG)bytes.size(), &written);
    if (SUCCEEDED(hr) && commit)
        hr = stream->Commit(STGC_DEFAULT);
    stream->Release();
    return hr;
}

}  // namespace

// A value above the store's limit is refused by GetProps, HrGetOneProp and SetProps, and
// goes whole through a stream; a stream let go uncommitted changes nothing.
TEST(Standin, LargeValuesGoThroughStreamsOnly)
{
    const ULONG limits[] = {0, 4096, kDefaultPropertyLimit};
    const size_t sizes[] = {1000, 4096, 65536};
    for (ULONG limit : limits) {
        for (size_t size : sizes) {
            SCOPED_TRACE(testing::Message() << "limit " << limit << ", size " << size);
            Profile profile("Large");
            Store* store = profile.AddStore("Mailbox", true);
            store->SetPropertyLimit(limit);
            std::string text = Pattern(size);
            Message* message = store->Inbox()->AddMessage("List", text.c_str());
            IMAPISession* session = profile.NewSession();
            IMsgStore* mdb = OpenStore(session, store);
            IMessage* msg = OpenMessage(mdb, message, MAPI_MODIFY);
            bool tooLarge = limit != 0 && size + 1 > limit;

            SizedSPropTagArray(1, tags) = {1, {PR_BODY_A}};
            ULONG count = 0;
            LPSPropValue values = NULL;
            EXPECT_EQ(tooLarge ? MAPI_W_ERRORS_RETURNED : S_OK,
                      msg->GetProps((LPSPropTagArray)&tags, 0, &count, &values));
            ASSERT_EQ(1UL, count);
            if (tooLarge) {
                EXPECT_EQ((ULONG)PROP_TAG(PT_ERROR, PROP_ID(PR_BODY_A)), values[0].ulPropTag);
                EXPECT_EQ(MAPI_E_NOT_ENOUGH_MEMORY, values[0].Value.err);
            } else {
                EXPECT_EQ(text, values[0].Value.lpszA);
            }
            MAPIFreeBuffer(values);
            LPSPropValue one = NULL;
            EXPECT_EQ(tooLarge ? MAPI_E_NOT_ENOUGH_MEMORY : S_OK, HrGetOneProp(msg, PR_BODY_A, &one));
            MAPIFreeBuffer(one);
            HRESULT read = E_FAIL;
            EXPECT_EQ(text, ReadStream(msg, PR_BODY_A, &read));
            EXPECT_EQ(S_OK, read);

            std::string other = Pattern(size + 3).substr(3);
            SPropValue body;
            body.ulPropTag = PR_BODY_A;
            body.Value.lpszA = &other[0];
            EXPECT_EQ(tooLarge ? MAPI_E_NOT_ENOUGH_MEMORY : S_OK, HrSetOneProp(msg, &body));
            EXPECT_EQ(S_OK, WriteStream(msg, PR_ROAMING_XMLSTREAM, other, false));
            EXPECT_EQ(S_OK, WriteStream(msg, PR_BODY_A, other, true));
            EXPECT_EQ(text, message->String(PR_BODY_A));  // nothing stored before the save
            ASSERT_EQ(S_OK, msg->SaveChanges(KEEP_OPEN_READWRITE));
            EXPECT_EQ(other, message->String(PR_BODY_A));
            EXPECT_FALSE(message->HasProp(PR_ROAMING_XMLSTREAM));
            msg->Release();
            mdb->Release();
            session->Release();
        }
    }
}

// A Unicode store keeps the body as PR_BODY_W and hands out PR_BODY_A converted into the
// code page, lossy for characters outside it; an 8-bit body comes as PR_BODY_W widened.
TEST(Standin, BodyComesInBothWidths)
{
    ASSERT_EQ(GetACP(), 1252u) << "the cases below are for code page 1252";
    Profile profile("Widths");
    Store* store = profile.AddStore("Mailbox", true);
    const std::wstring unicode = L"Work;9\r\n\x0141\x00F3" L"d\x017A;3\r\n";
    Message* wide = store->Inbox()->AddMessage("Wide");
    wide->SetUnicode(PR_BODY_W, unicode);
    Message* narrow = store->Inbox()->AddMessage("Narrow", "K\xE4se;4\r\n");
    IMAPISession* session = profile.NewSession();
    IMsgStore* mdb = OpenStore(session, store);
    SizedSPropTagArray(2, tags) = {2, {PR_BODY_A, PR_BODY_W}};

    IMessage* msg = OpenMessage(mdb, wide, 0);
    ULONG count = 0;
    LPSPropValue values = NULL;
    ASSERT_EQ(S_OK, msg->GetProps((LPSPropTagArray)&tags, 0, &count, &values));
    ASSERT_EQ(2UL, count);
    std::string ansi = values[0].Value.lpszA;
    EXPECT_EQ(unicode, values[1].Value.lpszW);
    EXPECT_EQ(ansi.substr(0, 8), "Work;9\r\n");
    EXPECT_EQ(ansi.size(), 16u);           // one byte per character, none kept as it was
    wchar_t back[32] = L"";
    MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, back, 32);
    EXPECT_NE(unicode, back) << "code page 1252 has no L with stroke, no z with acute";
    EXPECT_EQ(ansi[9], '\xF3');           // what the code page holds stays as it is
    EXPECT_EQ(ansi, wide->String(PR_BODY_A));
    EXPECT_TRUE(wide->HeldAsUnicode(PR_BODY_W));
    MAPIFreeBuffer(values);
    HRESULT read = E_FAIL;
    EXPECT_EQ(ansi, ReadStream(msg, PR_BODY_A, &read));
    EXPECT_EQ(S_OK, read);
    msg->Release();

    msg = OpenMessage(mdb, narrow, 0);
    ASSERT_EQ(S_OK, msg->GetProps((LPSPropTagArray)&tags, 0, &count, &values));
    EXPECT_STREQ("K\xE4se;4\r\n", values[0].Value.lpszA);
    EXPECT_EQ(std::wstring(L"K\x00E4se;4\r\n"), values[1].Value.lpszW);
    EXPECT_EQ(std::wstring(L"K\x00E4se;4\r\n"), narrow->Unicode(PR_BODY_A));
    EXPECT_FALSE(narrow->HeldAsUnicode(PR_BODY_A));
    MAPIFreeBuffer(values);
    msg->Release();
    mdb->Release();
    session->Release();
}

TEST(Standin, StreamsRefuseWhatTheObjectRefuses)
{
    Profile profile("Streams");
    Store* store = profile.AddStore("Mailbox", true);
    Message* message = store->Inbox()->AddMessage("List", "A;1\r\n");
    IMAPISession* session = profile.NewSession();
    IMsgStore* mdb = OpenStore(session, store);
    IMessage* readOnly = OpenMessage(mdb, message, 0);
    IUnknown* unk = NULL;
    EXPECT_EQ(MAPI_E_NO_ACCESS, readOnly->OpenProperty(PR_BODY_A, &IID_IStream, STGM_WRITE,
                                                       MAPI_CREATE | MAPI_MODIFY, &unk));
    EXPECT_EQ(MAPI_E_NOT_FOUND, readOnly->OpenProperty(PR_ROAMING_XMLSTREAM, &IID_IStream, STGM_READ, 0, &unk));
    EXPECT_EQ(MAPI_E_INTERFACE_NOT_SUPPORTED,
              readOnly->OpenProperty(PR_BODY_A, &IID_IStorage, 0, 0, &unk));
    readOnly->Release();
    // A stream outliving a save that closed its message commits nothing.
    IMessage* msg = OpenMessage(mdb, message, MAPI_MODIFY);
    IStream* stream = NULL;
    ASSERT_EQ(S_OK, msg->OpenProperty(PR_BODY_A, &IID_IStream, STGM_WRITE, MAPI_CREATE | MAPI_MODIFY,
                                      (LPUNKNOWN*)&stream));
    ASSERT_EQ(S_OK, msg->SaveChanges(0));
    EXPECT_EQ(S_OK, stream->Write("B;2", 3, NULL));
    EXPECT_EQ(MAPI_E_NO_ACCESS, stream->Commit(STGC_DEFAULT));
    stream->Release();
    msg->Release();
    EXPECT_EQ("A;1\r\n", message->String(PR_BODY_A));
    mdb->Release();
    session->Release();
}

// Without KEEP_OPEN_* a save closes the message (FORCE_SAVE alone too); KEEP_OPEN_READONLY
// keeps it readable. A new message has its entry id once saved.
TEST(Standin, SaveClosesUnlessKeptOpen)
{
    const struct {
        ULONG flags;
        bool closes;  // as a store that closes saved objects
        HRESULT read, write;
    } cases[] = {
        {0, true, MAPI_E_NO_ACCESS, MAPI_E_NO_ACCESS},
        {FORCE_SAVE, true, MAPI_E_NO_ACCESS, MAPI_E_NO_ACCESS},
        {KEEP_OPEN_READONLY, true, S_OK, MAPI_E_NO_ACCESS},
        {FORCE_SAVE | KEEP_OPEN_READONLY, true, S_OK, MAPI_E_NO_ACCESS},
        {KEEP_OPEN_READWRITE, true, S_OK, S_OK},
        {0, false, S_OK, MAPI_E_NO_ACCESS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags << (c.closes ? "" : ", kept open"));
        Profile profile("Close");
        Store* store = profile.AddStore("Mailbox", true);
        store->SetClosesOnSave(c.closes);
        IMAPISession* session = profile.NewSession();
        IMsgStore* mdb = OpenStore(session, store);
        Bytes inboxId = store->Inbox()->EntryId();
        ULONG type = 0;
        IMAPIFolder* inbox = NULL;
        ASSERT_EQ(S_OK, mdb->OpenEntry((ULONG)inboxId.size(), (LPENTRYID)inboxId.data(), NULL, MAPI_MODIFY,
                                       &type, (LPUNKNOWN*)&inbox));
        IMessage* msg = NULL;
        ASSERT_EQ(S_OK, inbox->CreateMessage(NULL, 0, &msg));
        LPSPropValue id = NULL;
        EXPECT_EQ(MAPI_E_NOT_FOUND, HrGetOneProp(msg, PR_ENTRYID, &id));
        ASSERT_EQ(S_OK, msg->SaveChanges(c.flags));
        EXPECT_EQ(c.read, HrGetOneProp(msg, PR_ENTRYID, &id));
        if (SUCCEEDED(c.read))
            EXPECT_NE(nullptr, store->FindMessage(ToBytesForTest(id->Value.bin.cb, id->Value.bin.lpb)));
        MAPIFreeBuffer(id);
        SPropValue subject;
        subject.ulPropTag = PR_SUBJECT_A;
        subject.Value.lpszA = (LPSTR) "x";
        EXPECT_EQ(c.write, HrSetOneProp(msg, &subject));
        EXPECT_EQ(FAILED(c.write) ? c.write : S_OK, msg->SaveChanges(KEEP_OPEN_READWRITE));
        msg->Release();
        inbox->Release();
        mdb->Release();
        session->Release();
    }
}

// Two opened copies of one message: the second save meets the first one's change.
TEST(Standin, SecondCopySavedLaterMeetsTheChange)
{
    Profile profile("Copies");
    Store* store = profile.AddStore("Mailbox", true);
    Message* message = store->Inbox()->AddMessage("List", "A;1\r\n");
    IMAPISession* session = profile.NewSession();
    IMsgStore* mdb = OpenStore(session, store);
    IMessage* first = OpenMessage(mdb, message, MAPI_MODIFY);
    IMessage* second = OpenMessage(mdb, message, MAPI_MODIFY);
    SPropValue body;
    body.ulPropTag = PR_BODY_A;
    body.Value.lpszA = (LPSTR) "B;2\r\n";
    ASSERT_EQ(S_OK, HrSetOneProp(first, &body));
    ASSERT_EQ(S_OK, first->SaveChanges(0));
    body.Value.lpszA = (LPSTR) "C;3\r\n";
    ASSERT_EQ(S_OK, HrSetOneProp(second, &body));
    EXPECT_EQ(MAPI_E_OBJECT_CHANGED, second->SaveChanges(0));
    EXPECT_EQ("B;2\r\n", message->String(PR_BODY_A));
    EXPECT_EQ(S_OK, second->SaveChanges(FORCE_SAVE));
    EXPECT_EQ("C;3\r\n", message->String(PR_BODY_A));
    first->Release();
    second->Release();
    mdb->Release();
    session->Release();
}

TEST(Standin, SeveralRecordsComeInOneDelivery)
{
    for (bool worker : {false, true}) {
        for (bool batch : {true, false}) {
            SCOPED_TRACE(testing::Message() << (worker ? "worker" : "caller") << (batch ? ", batched" : ""));
            Profile profile("Batch");
            profile.DeliverOnWorkerThread(worker);
            profile.BatchNotifications(batch);
            Store* store = profile.AddStore("Mailbox", true);
            Message* message = store->Inbox()->AddMessage("List", "");
            IMAPISession* session = profile.NewSession();
            IMsgStore* mdb = OpenStore(session, store);
            NotifyLog log;
            IMAPIAdviseSink* sink = NULL;
            ASSERT_EQ(S_OK, HrAllocAdviseSink(RecordNotify, &log, &sink));
            Bytes id = message->EntryId();
            ULONG connection = 0;
            ASSERT_EQ(S_OK, mdb->Advise((ULONG)id.size(), (LPENTRYID)id.data(), fnevObjectModified | fnevObjectDeleted,
                                        sink, &connection));
            sink->Release();
            {
                NotificationBatch together;
                message->SaveExternally(Prop::String(PR_BODY_A, "A;1\r\n"));
                message->SaveExternally(Prop::String(PR_BODY_A, "B;2\r\n"));
                message->Delete();
                EXPECT_EQ(0, log.calls);
            }
            profile.FlushNotifications();
            // On the worker, what piled up meanwhile may also come in one call.
            if (batch)
                EXPECT_EQ(1, log.calls);
            else
                EXPECT_EQ(3, log.calls);
            EXPECT_EQ(3, log.records);
            EXPECT_EQ((ULONG)fnevObjectDeleted, log.lastEvent);
            mdb->Unadvise(connection);
            mdb->Release();
            session->Release();
        }
    }
}

TEST(Standin, PublicFoldersStoreHasItsRootElsewhere)
{
    Profile profile("Public");
    profile.AddStore("Mailbox", true);
    Store* store = profile.AddPublicStore();
    EXPECT_EQ("All Public Folders", store->IpmSubtree()->Name());
    EXPECT_EQ(nullptr, store->Inbox());
    IMAPISession* session = profile.NewSession();
    IMsgStore* mdb = OpenStore(session, store);
    LPSPropValue value = NULL;
    EXPECT_EQ(MAPI_E_NOT_FOUND, HrGetOneProp(mdb, PR_IPM_SUBTREE_ENTRYID, &value));
    ASSERT_EQ(S_OK, HrGetOneProp(mdb, PR_IPM_PUBLIC_FOLDERS_ENTRYID, &value));
    EXPECT_EQ(store->IpmSubtree()->EntryId(), ToBytesForTest(value->Value.bin.cb, value->Value.bin.lpb));
    MAPIFreeBuffer(value);
    ASSERT_EQ(S_OK, HrGetOneProp(mdb, PR_MDB_PROVIDER, &value));
    const BYTE publicGuid[16] = {0x78, 0xB2, 0xFA, 0x70, 0xAF, 0xF7, 0x11, 0xCD,
                                 0x9B, 0xC8, 0x00, 0xAA, 0x00, 0x2F, 0xC4, 0x5A};
    EXPECT_EQ(Bytes(publicGuid, publicGuid + 16), ToBytesForTest(value->Value.bin.cb, value->Value.bin.lpb));
    MAPIFreeBuffer(value);
    mdb->Release();
    session->Release();
}

TEST(Standin, UnknownEntryIdsAsTheStoreAnswersThem)
{
    for (bool unknown : {false, true}) {
        Profile profile("Unknown");
        Store* store = profile.AddStore("Mailbox", true);
        store->SetUnknownEntryIdError(unknown);
        Message* message = store->Inbox()->AddMessage("List");
        Bytes id = message->EntryId();
        message->Delete();
        IMAPISession* session = profile.NewSession();
        IMsgStore* mdb = OpenStore(session, store);
        ULONG type = 0;
        IUnknown* unk = NULL;
        EXPECT_EQ(unknown ? MAPI_E_UNKNOWN_ENTRYID : MAPI_E_NOT_FOUND,
                  mdb->OpenEntry((ULONG)id.size(), (LPENTRYID)id.data(), NULL, 0, &type, &unk));
        mdb->Release();
        session->Release();
    }
}

TEST(Standin, EditorFormatsSitBesideTheBody)
{
    Profile profile("Editor");
    Store* store = profile.AddStore("Mailbox", true);
    Message* message = store->Inbox()->AddMessage("List", "A;1\r\n");
    message->AddEditorFormats("Old;2");
    EXPECT_TRUE(message->HasProp(PR_RTF_COMPRESSED));
    Bytes html = message->Binary(PR_HTML);
    EXPECT_NE(std::string::npos, std::string(html.begin(), html.end()).find("Old;2"));
    EXPECT_EQ("A;1\r\n", message->String(PR_BODY_A));
}

// The teardown check of every test program: a wrong MAPIFreeBuffer fails its test. The
// program runs this test again as a child that makes the wrong free.
TEST(Mapi32, AWrongFreeFailsTheTestThatMadeIt)
{
    char flag[8] = "";
    if (GetEnvironmentVariableA("TANDREL_WRONG_FREE", flag, sizeof(flag)) > 0) {
        int notABuffer = 0;
        MAPIFreeBuffer(&notABuffer);
        return;
    }
    char exe[MAX_PATH] = "";
    GetModuleFileNameA(NULL, exe, MAX_PATH);
    std::string command = std::string("\"") + exe + "\" --gtest_filter=Mapi32.AWrongFreeFailsTheTestThatMadeIt";
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), NULL, TRUE};
    HANDLE nul = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, nul);
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = si.hStdOutput = si.hStdError = nul;
    PROCESS_INFORMATION pi = {};
    SetEnvironmentVariableA("TANDREL_WRONG_FREE", "1");
    BOOL started = CreateProcessA(NULL, &command[0], NULL, NULL, TRUE, CREATE_NO_WINDOW, NULL, NULL, &si, &pi);
    SetEnvironmentVariableA("TANDREL_WRONG_FREE", NULL);
    CloseHandle(nul);
    ASSERT_TRUE(started);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(pi.hProcess, 60000));
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    EXPECT_EQ(1u, code);
}
