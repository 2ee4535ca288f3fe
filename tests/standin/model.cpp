// The model behind the stand-in MAPI objects: profiles, stores, folders, messages,
// faults and notifications.
#include "internal.h"

#include <stdio.h>

#include <atomic>

namespace standin {

namespace {

std::recursive_mutex g_model;
thread_local int t_depth = 0;
thread_local std::vector<std::pair<ProfileData*, Delivery>>* t_pending = NULL;

struct Fault {
    int countdown;
    int times;
    HRESULT hr;
};
std::mutex g_faultMutex;
std::map<std::string, Fault> g_faults;
std::map<std::string, long> g_calls;
long g_failNth = 0;
HRESULT g_failNthHr = S_OK;
bool g_nthFailed = false;
// Per-thread depth of stand-in calls, in the system's own thread storage: the runtime's
// thread-local variables allocate on first use, which a test's allocation hook sees.
DWORD g_callDepthSlot = TlsAlloc();

// Depth of synchronous deliveries on this thread, and the calls made during them.
DWORD g_deliveryDepthSlot = TlsAlloc();
long g_callsDuringDelivery = 0;
char g_firstCallDuringDelivery[64] = "";

long CallDepth() { return (long)(intptr_t)TlsGetValue(g_callDepthSlot); }
long DeliveryDepth() { return (long)(intptr_t)TlsGetValue(g_deliveryDepthSlot); }
void SetDeliveryDepth(long depth) { TlsSetValue(g_deliveryDepthSlot, (void*)(intptr_t)depth); }
void SetCallDepth(long depth) { TlsSetValue(g_callDepthSlot, (void*)(intptr_t)depth); }
std::atomic<long> g_liveObjects(0);
std::atomic<int> g_profileSerial(0);

const BYTE kStoreProvider[16] = {'S', 'T', 'N', 'D', 'P', 'R', 'O', 'V',
                                 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
// pbExchangeProviderPublicGuid of edkmdb.h, the PR_MDB_PROVIDER of Exchange's public
// folders store ("PidTagStoreProvider", "Public Folders" in Exchange's MAPI documentation).
const BYTE kPublicProvider[16] = {0x78, 0xB2, 0xFA, 0x70, 0xAF, 0xF7, 0x11, 0xCD,
                                  0x9B, 0xC8, 0x00, 0xAA, 0x00, 0x2F, 0xC4, 0x5A};

Bytes NameKey(const std::string& name)
{
    // Stable for a profile name, different between names: two FNV-1a runs.
    Bytes key(16);
    for (int half = 0; half < 2; ++half) {
        unsigned long long h = 1469598103934665603ULL ^ (unsigned long long)(half * 0x9E37);
        for (char c : name) {
            h ^= (unsigned char)c;
            h *= 1099511628211ULL;
        }
        h ^= half;
        h *= 1099511628211ULL;
        for (int i = 0; i < 8; ++i)
            key[half * 8 + i] = (BYTE)(h >> (8 * i));
    }
    return key;
}

}  // namespace

// ---- Lock and delivery ----

ModelLock::ModelLock()
{
    g_model.lock();
    SetCallDepth(CallDepth() + 1);
    if (++t_depth == 1)
        SharedStoresLock();
}

ModelLock::~ModelLock()
{
    std::vector<std::pair<ProfileData*, Delivery>> pending;
    if (t_depth == 1)
        SharedStoresUnlock();
    if (--t_depth == 0 && t_pending != NULL) {
        pending.swap(*t_pending);
        delete t_pending;
        t_pending = NULL;
    }
    g_model.unlock();
    // Where the profile batches, the records that piled up for one sink go out in one
    // call: IMAPIAdviseSink::OnNotify takes an array of NOTIFICATION structures
    // ("IMAPIAdviseSink::OnNotify", cNotif: the count of structures at lpNotifications).
    std::vector<Delivery> group;
    for (size_t i = 0; i < pending.size(); ++i) {
        ProfileData* pd = pending[i].first;
        if (pd->onWorker) {
            pd->Enqueue(std::move(pending[i].second));
            continue;
        }
        group.push_back(std::move(pending[i].second));
        bool joins = pd->batch && i + 1 < pending.size() && pending[i + 1].first == pd &&
                     pending[i + 1].second.sink == group.back().sink;
        if (!joins) {
            // Delivered inside the call that raised it, as MAPI may: what the sink
            // calls into the stand-in meanwhile is recorded.
            SetDeliveryDepth(DeliveryDepth() + 1);
            DeliverRecords(group);
            SetDeliveryDepth(DeliveryDepth() - 1);
        }
    }
    SetCallDepth(CallDepth() - 1);
}

void DeliverRecords(std::vector<Delivery>& group)
{
    if (group.empty())
        return;
    std::vector<NOTIFICATION> records(group.size());
    for (size_t i = 0; i < group.size(); ++i) {
        Delivery& d = group[i];
        NOTIFICATION& n = records[i];
        memset(&n, 0, sizeof(n));
        n.ulEventType = d.eventType;
        n.info.obj.cbEntryID = (ULONG)d.entryId.size();
        n.info.obj.lpEntryID = d.entryId.empty() ? NULL : (LPENTRYID)d.entryId.data();
        n.info.obj.ulObjType = d.objType;
        n.info.obj.cbParentID = (ULONG)d.parentId.size();
        n.info.obj.lpParentID = d.parentId.empty() ? NULL : (LPENTRYID)d.parentId.data();
        n.info.obj.cbOldID = (ULONG)d.oldId.size();
        n.info.obj.lpOldID = d.oldId.empty() ? NULL : (LPENTRYID)d.oldId.data();
        n.info.obj.cbOldParentID = (ULONG)d.oldParentId.size();
        n.info.obj.lpOldParentID = d.oldParentId.empty() ? NULL : (LPENTRYID)d.oldParentId.data();
    }
    {
        StandinCall::Pause outside;
        group[0].sink->OnNotify((ULONG)records.size(), records.data());
    }
    for (Delivery& d : group)
        d.sink->Release();
    group.clear();
}

bool ModelLockHeld() { return t_depth > 0; }

void QueueDelivery(ProfileData* pd, Delivery&& d)
{
    if (t_pending == NULL)
        t_pending = new std::vector<std::pair<ProfileData*, Delivery>>;
    t_pending->push_back(std::make_pair(pd, std::move(d)));
}

void ProfileData::Enqueue(Delivery&& d)
{
    std::unique_lock<std::mutex> lock(queueMutex);
    if (!worker.joinable())
        worker = std::thread(&ProfileData::WorkerLoop, this);
    queue.push_back(std::move(d));
    queueCv.notify_all();
}

void ProfileData::WorkerLoop()
{
    CoInitializeEx(NULL, COINIT_MULTITHREADED);
    std::unique_lock<std::mutex> lock(queueMutex);
    for (;;) {
        queueCv.wait(lock, [this] { return stop || !queue.empty(); });
        if (queue.empty() && stop)
            break;
        std::vector<Delivery> group;
        group.push_back(std::move(queue.front()));
        queue.pop_front();
        while (batch && !queue.empty() && queue.front().sink == group[0].sink) {
            group.push_back(std::move(queue.front()));
            queue.pop_front();
        }
        busy = true;
        lock.unlock();
        DeliverRecords(group);
        lock.lock();
        busy = false;
        queueCv.notify_all();
    }
    lock.unlock();
    CoUninitialize();
}

// ---- Faults and counters ----

HRESULT CheckFault(const char* method)
{
    StandinCall inside;  // the call count's own allocation is the stand-in's
    std::lock_guard<std::mutex> lock(g_faultMutex);
    ++g_calls[method];
    if (DeliveryDepth() > 0 && g_callsDuringDelivery++ == 0)
        snprintf(g_firstCallDuringDelivery, sizeof(g_firstCallDuringDelivery), "%s", method);
    if (g_failNth > 0 && --g_failNth == 0) {
        g_nthFailed = true;
        return g_failNthHr;
    }
    auto it = g_faults.find(method);
    if (it == g_faults.end())
        return S_OK;
    Fault& f = it->second;
    if (f.countdown > 1) {
        --f.countdown;
        return S_OK;
    }
    HRESULT hr = f.hr;
    if (--f.times <= 0)
        g_faults.erase(it);
    return hr;
}

void FailCall(const char* method, int nth, HRESULT hr, int times)
{
    std::lock_guard<std::mutex> lock(g_faultMutex);
    g_faults[method] = Fault{nth < 1 ? 1 : nth, times < 1 ? 1 : times, hr};
}

void ClearFaults()
{
    std::lock_guard<std::mutex> lock(g_faultMutex);
    g_faults.clear();
    g_failNth = 0;
}

void FailNthCall(long nth, HRESULT hr)
{
    std::lock_guard<std::mutex> lock(g_faultMutex);
    g_failNth = nth > 0 ? nth : 0;
    g_failNthHr = hr;
    g_nthFailed = false;
}

bool NthCallFailed()
{
    std::lock_guard<std::mutex> lock(g_faultMutex);
    return g_nthFailed;
}

bool InStandinCall() { return CallDepth() > 0; }

StandinCall::StandinCall() { SetCallDepth(CallDepth() + 1); }
StandinCall::~StandinCall() { SetCallDepth(CallDepth() - 1); }
StandinCall::Pause::Pause() : m_saved(CallDepth()) { SetCallDepth(0); }
StandinCall::Pause::~Pause() { SetCallDepth(m_saved); }

long CallsDuringDelivery()
{
    std::lock_guard<std::mutex> lock(g_faultMutex);
    return g_callsDuringDelivery;
}

std::string FirstCallDuringDelivery()
{
    std::lock_guard<std::mutex> lock(g_faultMutex);
    return g_firstCallDuringDelivery;
}

long CallCount(const char* method)
{
    std::lock_guard<std::mutex> lock(g_faultMutex);
    auto it = g_calls.find(method);
    return it == g_calls.end() ? 0 : it->second;
}

void ObjectCreated() { ++g_liveObjects; }
void ObjectDestroyed() { --g_liveObjects; }
long LiveObjects() { return g_liveObjects; }

// ---- The test mapi32.dll ----

namespace {
FARPROC Mapi32Entry(const char* name)
{
    HMODULE mapi = GetModuleHandleA("mapi32.dll");
    return mapi != NULL ? GetProcAddress(mapi, name) : NULL;
}
}  // namespace

namespace {

// The utility functions of the test mapi32.dll fail by the same plan as the methods,
// when the code under test calls them (not when the stand-in itself does).
HRESULT MapiFunctionFault(const char* name)
{
    if (InStandinCall())
        return S_OK;
    StandinCall inside;  // what the plan allocates is the stand-in's
    return CheckFault(name);
}

bool HookMapiFunctions()
{
    typedef void (*SetHookFn)(HRESULT (*)(const char*));
    SetHookFn set = (SetHookFn)(void*)Mapi32Entry("StandinMapiSetFaultHook");
    if (set != NULL)
        set(&MapiFunctionFault);
    return set != NULL;
}

const bool s_mapiFunctionsHooked = HookMapiFunctions();

}  // namespace

bool TestMapi32Loaded()
{
    typedef const char* (*IdentifyFn)();
    IdentifyFn identify = (IdentifyFn)(void*)Mapi32Entry("StandinMapiIdentify");
    return identify != NULL && strcmp(identify(), "Tandrel test mapi32") == 0;
}

long MapiLiveBuffers()
{
    typedef LONG (*Fn)();
    Fn fn = (Fn)(void*)Mapi32Entry("StandinMapiLiveBuffers");
    return fn != NULL ? fn() : -1;
}

long MapiCallCount(const char* function)
{
    typedef LONG (*Fn)(const char*);
    Fn fn = (Fn)(void*)Mapi32Entry("StandinMapiCallCount");
    return fn != NULL ? fn(function) : -1;
}

void HoldNextNotification()
{
    typedef void (*Fn)();
    Fn fn = (Fn)(void*)Mapi32Entry("StandinMapiHoldNextNotify");
    if (fn != NULL)
        fn();
}

bool WaitNotificationHeld(DWORD milliseconds)
{
    typedef BOOL (*Fn)(DWORD);
    Fn fn = (Fn)(void*)Mapi32Entry("StandinMapiWaitHeld");
    return fn != NULL && fn(milliseconds);
}

void ReleaseHeldNotification()
{
    typedef void (*Fn)();
    Fn fn = (Fn)(void*)Mapi32Entry("StandinMapiReleaseHeld");
    if (fn != NULL)
        fn();
}

long MapiBadFrees()
{
    typedef LONG (*Fn)();
    Fn fn = (Fn)(void*)Mapi32Entry("StandinMapiBadFrees");
    return fn != NULL ? fn() : -1;
}

// ---- Values ----

Prop Prop::String(ULONG tag, const std::string& value)
{
    Prop p;
    p.tag = PROP_TAG(PT_STRING8, PROP_ID(tag));
    p.s = value;
    return p;
}

Prop Prop::Unicode(ULONG tag, const std::wstring& value)
{
    Prop p;
    p.tag = PROP_TAG(PT_UNICODE, PROP_ID(tag));
    p.w = value;
    return p;
}

Prop Prop::Binary(ULONG tag, const Bytes& value)
{
    Prop p;
    p.tag = PROP_TAG(PT_BINARY, PROP_ID(tag));
    p.bin = value;
    return p;
}

Prop Prop::Long(ULONG tag, LONG value)
{
    Prop p;
    p.tag = PROP_TAG(PT_LONG, PROP_ID(tag));
    p.l = value;
    return p;
}

Prop Prop::Bool(ULONG tag, bool value)
{
    Prop p;
    p.tag = PROP_TAG(PT_BOOLEAN, PROP_ID(tag));
    p.b = value;
    return p;
}

Bytes ToBytes(ULONG cb, const void* data)
{
    const BYTE* b = (const BYTE*)data;
    return b != NULL ? Bytes(b, b + cb) : Bytes();
}

HRESULT CopyBytes(const Bytes& bytes, ULONG* cb, LPENTRYID* eid)
{
    *cb = 0;
    *eid = NULL;
    void* buffer = NULL;
    HRESULT hr = MAPIAllocateBuffer((ULONG)(bytes.empty() ? 1 : bytes.size()), &buffer);
    if (FAILED(hr))
        return hr;
    if (!bytes.empty())
        memcpy(buffer, bytes.data(), bytes.size());
    *cb = (ULONG)bytes.size();
    *eid = (LPENTRYID)buffer;
    return S_OK;
}

// ---- Computed properties ----

PropMap StoreProps(const Store::Impl* s)
{
    PropMap all = s->props;
    auto put = [&all](const Prop& p) { all[PROP_ID(p.tag)] = p; };
    put(Prop::Binary(PR_ENTRYID, s->entryId));
    put(Prop::Binary(PR_RECORD_KEY, s->uid));
    put(Prop::Binary(PR_STORE_ENTRYID, s->entryId));
    put(Prop::Binary(PR_STORE_RECORD_KEY, s->uid));
    put(Prop::Binary(PR_INSTANCE_KEY, s->uid));
    put(Prop::String(PR_DISPLAY_NAME_A, s->name));
    put(Prop::Bool(PR_DEFAULT_STORE, s->isDefault));
    if (all.find(PROP_ID(PR_MDB_PROVIDER)) == all.end())  // a store of another provider keeps its own
        put(Prop::Binary(PR_MDB_PROVIDER, Bytes(kStoreProvider, kStoreProvider + 16)));
    put(Prop::Long(PR_OBJECT_TYPE, MAPI_STORE));
    put(Prop::Long(PR_RESOURCE_FLAGS, s->isDefault ? STATUS_DEFAULT_STORE : 0));
    // A public folders store names its IPM root in PR_IPM_PUBLIC_FOLDERS_ENTRYID and has
    // no PR_IPM_SUBTREE_ENTRYID ("PidTagIpmPublicFoldersEntryId").
    if (s->ipm != NULL)
        put(Prop::Binary(s->publicFolders ? PR_IPM_PUBLIC_FOLDERS_ENTRYID : PR_IPM_SUBTREE_ENTRYID,
                         s->ipm->entryId));
    return all;
}

PropMap FolderProps(const Folder::Impl* f)
{
    PropMap all = f->props;
    auto put = [&all](const Prop& p) { all[PROP_ID(p.tag)] = p; };
    put(Prop::Binary(PR_ENTRYID, f->entryId));
    put(Prop::Binary(PR_RECORD_KEY, f->recordKey));
    put(Prop::Binary(PR_INSTANCE_KEY, f->recordKey));
    put(Prop::Binary(PR_PARENT_ENTRYID, f->parent != NULL ? f->parent->entryId : f->entryId));
    put(Prop::Binary(PR_STORE_ENTRYID, f->store->entryId));
    put(Prop::Binary(PR_STORE_RECORD_KEY, f->store->uid));
    put(Prop::Long(PR_OBJECT_TYPE, MAPI_FOLDER));
    put(Prop::Long(PR_FOLDER_TYPE, f->parent != NULL ? FOLDER_GENERIC : FOLDER_ROOT));
    bool sub = false;
    for (auto& c : f->folders)
        sub = sub || !c->deleted;
    put(Prop::Bool(PR_SUBFOLDERS, sub));
    LONG normal = 0, assoc = 0;
    for (auto* m : f->messages)
        ++(m->associated ? assoc : normal);
    put(Prop::Long(PR_CONTENT_COUNT, normal));
    put(Prop::Long(PR_ASSOC_CONTENT_COUNT, assoc));
    put(Prop::Long(PR_ACCESS, f->readOnly ? MAPI_ACCESS_READ
                                          : (MAPI_ACCESS_READ | MAPI_ACCESS_MODIFY |
                                             MAPI_ACCESS_CREATE_CONTENTS |
                                             MAPI_ACCESS_CREATE_HIERARCHY)));
    return all;
}

PropMap MessageProps(const Message::Impl* m, const PropMap& stored)
{
    PropMap all = stored;
    auto put = [&all](const Prop& p) { all[PROP_ID(p.tag)] = p; };
    put(Prop::Binary(PR_ENTRYID, m->entryId));
    put(Prop::Binary(PR_RECORD_KEY, m->recordKey));
    put(Prop::Binary(PR_INSTANCE_KEY, m->recordKey));
    put(Prop::Binary(PR_PARENT_ENTRYID, m->parent->entryId));
    put(Prop::Binary(PR_STORE_ENTRYID, m->store->entryId));
    put(Prop::Binary(PR_STORE_RECORD_KEY, m->store->uid));
    put(Prop::Long(PR_OBJECT_TYPE, MAPI_MESSAGE));
    LONG flags = m->inFolder ? MSGFLAG_READ : (MSGFLAG_READ | MSGFLAG_UNSENT);
    if (m->associated)
        flags |= MSGFLAG_ASSOCIATED;
    put(Prop::Long(PR_MESSAGE_FLAGS, flags));
    return all;
}

// ---- Store ----

Bytes PublicStoreProvider() { return Bytes(kPublicProvider, kPublicProvider + 16); }

Bytes StoreEntryIdOf(const Bytes& uid)
{
    Bytes id(4, 0);
    id.insert(id.end(), kStoreProvider, kStoreProvider + 16);
    id.insert(id.end(), uid.begin(), uid.end());
    return id;
}

Bytes Store::Impl::NewEntryId(ULONG kind)
{
    Bytes id(4, 0);
    id.insert(id.end(), uid.begin(), uid.end());
    ULONG serial = nextSerial++;
    for (int i = 0; i < 4; ++i)
        id.push_back((BYTE)(kind >> (8 * i)));
    for (int i = 0; i < 4; ++i)
        id.push_back((BYTE)(serial >> (8 * i)));
    return id;
}

Folder::Impl* Store::Impl::FindFolder(const Bytes& id, Folder::Impl* from) const
{
    if (from == NULL)
        from = root.get();
    if (from == NULL)
        return NULL;
    if (from->entryId == id)
        return from->deleted ? NULL : from;
    for (auto& c : from->folders) {
        Folder::Impl* f = FindFolder(id, c.get());
        if (f != NULL)
            return f;
    }
    return NULL;
}

Message::Impl* Store::Impl::FindMessage(const Bytes& id) const
{
    for (auto& m : allMessages)
        if (m->entryId == id && !m->deleted && m->inFolder)
            return m.get();
    return NULL;
}

Folder::Impl* Store::Impl::NewFolder(Folder::Impl* parent, const std::string& name,
                                     const std::string& containerClass)
{
    std::unique_ptr<Folder::Impl> f(new Folder::Impl);
    f->pub.impl = f.get();
    f->pd = pd;
    f->store = this;
    f->parent = parent;
    f->entryId = NewEntryId(1);
    f->recordKey = Bytes(f->entryId.begin() + 4, f->entryId.end());
    f->props[PROP_ID(PR_DISPLAY_NAME_A)] = Prop::String(PR_DISPLAY_NAME_A, name);
    if (!containerClass.empty())
        f->props[PROP_ID(PR_CONTAINER_CLASS_A)] = Prop::String(PR_CONTAINER_CLASS_A, containerClass);
    Folder::Impl* raw = f.get();
    if (parent != NULL)
        parent->folders.push_back(std::move(f));
    else
        root = std::move(f);
    return raw;
}

Message::Impl* Store::Impl::NewMessage(Folder::Impl* parent, bool associated)
{
    std::unique_ptr<Message::Impl> m(new Message::Impl);
    m->pub.impl = m.get();
    m->pd = pd;
    m->store = this;
    m->parent = parent;
    m->associated = associated;
    m->entryId = NewEntryId(2);
    m->recordKey = Bytes(m->entryId.begin() + 4, m->entryId.end());
    Message::Impl* raw = m.get();
    allMessages.push_back(std::move(m));
    return raw;
}

void Store::Impl::Raise(ULONG eventType, const Bytes& id, const Bytes& parentId, ULONG objType,
                        const Bytes& oldId, const Bytes& oldParentId)
{
    for (const Advise& a : advises) {
        if ((a.mask & eventType) == 0)
            continue;
        if (!a.entryId.empty() && a.entryId != id && a.entryId != oldId)
            continue;
        ++notified[eventType];
        Delivery d;
        d.sink = a.sink;
        d.sink->AddRef();
        d.eventType = eventType;
        d.entryId = id;
        d.parentId = parentId;
        d.oldId = oldId;
        d.oldParentId = oldParentId;
        d.objType = objType;
        QueueDelivery(pd, std::move(d));
    }
}

Bytes Store::EntryId() const { ModelLock l; return impl->entryId; }
Bytes Store::RecordKey() const { ModelLock l; return impl->uid; }
std::string Store::Name() const { ModelLock l; return impl->name; }
Folder* Store::Root() const { ModelLock l; return &impl->root->pub; }
Folder* Store::IpmSubtree() const { ModelLock l; return impl->ipm != NULL ? &impl->ipm->pub : NULL; }
Folder* Store::Inbox() const { ModelLock l; return impl->inbox != NULL ? &impl->inbox->pub : NULL; }

Folder* Store::Calendar() const
{
    ModelLock l;
    if (impl->inbox == NULL)
        return NULL;
    auto it = impl->inbox->props.find(PROP_ID(PR_IPM_APPOINTMENT_ENTRYID));
    if (it == impl->inbox->props.end())
        return NULL;
    Folder::Impl* f = impl->FindFolder(it->second.bin);
    return f != NULL ? &f->pub : NULL;
}

void Store::SetDefault(bool isDefault) { ModelLock l; impl->isDefault = isDefault; }
void Store::RefuseOpen(HRESULT hr) { ModelLock l; impl->refuseOpen = hr; }
int Store::AdviseCount() const { ModelLock l; return (int)impl->advises.size(); }
int Store::Notified(ULONG eventType) const { ModelLock l; return impl->notified[eventType]; }

Message* Store::FindMessage(const Bytes& entryId) const
{
    ModelLock l;
    Message::Impl* m = impl->FindMessage(entryId);
    return m != NULL ? &m->pub : NULL;
}

void Store::SetProp(const Prop& prop)
{
    ModelLock l;
    impl->props[PROP_ID(prop.tag)] = prop;
}

void Store::SetPropertyLimit(ULONG limit) { ModelLock l; impl->propLimit = limit; }
void Store::SetClosesOnSave(bool closes) { ModelLock l; impl->closeOnSave = closes; }
void Store::SetEntryIdAfterSave(bool after) { ModelLock l; impl->entryIdAfterSave = after; }
void Store::SetUnknownEntryIdError(bool unknown) { ModelLock l; impl->unknownEntryIdError = unknown; }

// ---- Folder ----

Bytes Folder::EntryId() const { ModelLock l; return impl->entryId; }
Store* Folder::GetStore() const { return &impl->store->pub; }
Folder* Folder::Parent() const { ModelLock l; return impl->parent != NULL ? &impl->parent->pub : NULL; }

std::string Folder::Name() const
{
    ModelLock l;
    auto it = impl->props.find(PROP_ID(PR_DISPLAY_NAME_A));
    return it != impl->props.end() ? it->second.s : std::string();
}

Folder* Folder::AddFolder(const std::string& name, const std::string& containerClass)
{
    ModelLock l;
    return &impl->store->NewFolder(impl, name, containerClass)->pub;
}

Message* Folder::AddMessage(const std::string& subject, const char* body,
                            const std::string& messageClass, bool associated)
{
    ModelLock l;
    Message::Impl* m = impl->store->NewMessage(impl, associated);
    m->props[PROP_ID(PR_SUBJECT_A)] = Prop::String(PR_SUBJECT_A, subject);
    m->props[PROP_ID(PR_MESSAGE_CLASS_A)] = Prop::String(PR_MESSAGE_CLASS_A, messageClass);
    if (body != NULL)
        m->props[PROP_ID(PR_BODY_A)] = Prop::String(PR_BODY_A, body);
    m->inFolder = true;
    impl->messages.push_back(m);
    return &m->pub;
}

Folder* Folder::FindFolder(const std::string& name) const
{
    ModelLock l;
    for (auto& c : impl->folders)
        if (!c->deleted && lstrcmpiA(c->pub.Name().c_str(), name.c_str()) == 0)
            return &c->pub;
    return NULL;
}

Message* Folder::FindMessage(const std::string& subject, bool associated) const
{
    ModelLock l;
    for (auto* m : impl->messages)
        if (m->associated == associated && m->pub.String(PR_SUBJECT_A) == subject)
            return &m->pub;
    return NULL;
}

std::vector<Message*> Folder::Messages(bool associated) const
{
    ModelLock l;
    std::vector<Message*> list;
    for (auto* m : impl->messages)
        if (m->associated == associated)
            list.push_back(&m->pub);
    return list;
}

std::vector<Folder*> Folder::Folders() const
{
    ModelLock l;
    std::vector<Folder*> list;
    for (auto& c : impl->folders)
        if (!c->deleted)
            list.push_back(&c->pub);
    return list;
}

void Folder::SetProp(const Prop& prop)
{
    ModelLock l;
    impl->props[PROP_ID(prop.tag)] = prop;
}

void Folder::SetReadOnly(bool readOnly) { ModelLock l; impl->readOnly = readOnly; }

// ---- Message ----

Bytes Message::EntryId() const { ModelLock l; return impl->entryId; }
Folder* Message::Parent() const { ModelLock l; return &impl->parent->pub; }
bool Message::Associated() const { return impl->associated; }
bool Message::Deleted() const { ModelLock l; return impl->deleted; }
int Message::SaveCount() const { ModelLock l; return impl->saves; }

void Message::SetProp(const Prop& prop)
{
    ModelLock l;
    impl->props[PROP_ID(prop.tag)] = prop;
    ++impl->version;
}

void Message::SetString(ULONG tag, const std::string& value) { SetProp(Prop::String(tag, value)); }
void Message::SetUnicode(ULONG tag, const std::wstring& value) { SetProp(Prop::Unicode(tag, value)); }
void Message::SetBinary(ULONG tag, const Bytes& value) { SetProp(Prop::Binary(tag, value)); }

void Message::RemoveProp(ULONG tag)
{
    ModelLock l;
    impl->props.erase(PROP_ID(tag));
    ++impl->version;
}

bool Message::HasProp(ULONG tag) const
{
    ModelLock l;
    return impl->props.count(PROP_ID(tag)) != 0;
}

std::string Message::String(ULONG tag) const
{
    ModelLock l;
    auto it = impl->props.find(PROP_ID(tag));
    if (it == impl->props.end())
        return std::string();
    return PROP_TYPE(it->second.tag) == PT_UNICODE ? StoreNarrow(it->second.w) : it->second.s;
}

std::wstring Message::Unicode(ULONG tag) const
{
    ModelLock l;
    auto it = impl->props.find(PROP_ID(tag));
    if (it == impl->props.end())
        return std::wstring();
    return PROP_TYPE(it->second.tag) == PT_UNICODE ? it->second.w : StoreWiden(it->second.s);
}

bool Message::HeldAsUnicode(ULONG tag) const
{
    ModelLock l;
    auto it = impl->props.find(PROP_ID(tag));
    return it != impl->props.end() && PROP_TYPE(it->second.tag) == PT_UNICODE;
}

Bytes Message::Binary(ULONG tag) const
{
    ModelLock l;
    auto it = impl->props.find(PROP_ID(tag));
    return it != impl->props.end() ? it->second.bin : Bytes();
}

void Message::SaveExternally(const Prop& prop)
{
    ModelLock l;
    impl->props[PROP_ID(prop.tag)] = prop;
    ++impl->version;
    ++impl->saves;
    impl->store->Raise(fnevObjectModified, impl->entryId, impl->parent->entryId, MAPI_MESSAGE);
}

void Message::AddEditorFormats(const std::string& text)
{
    // PR_RTF_COMPRESSED holds a compressed RTF stream whose header says "uncompressed"
    // ('MELA') in the documented format of [MS-OXRTFCP]; PR_HTML the HTML text.
    std::string rtf = "{\\rtf1\\ansi " + text + "}";
    ULONG raw = (ULONG)rtf.size();
    Bytes compressed;
    auto put32 = [&compressed](ULONG v) {
        for (int i = 0; i < 4; ++i)
            compressed.push_back((BYTE)(v >> (8 * i)));
    };
    put32(raw + 12);
    put32(raw);
    put32(0x414C454D);
    put32(0);
    compressed.insert(compressed.end(), rtf.begin(), rtf.end());
    std::string html = "<html><body><pre>" + text + "</pre></body></html>";
    ModelLock l;
    impl->props[PROP_ID(PR_RTF_COMPRESSED)] = Prop::Binary(PR_RTF_COMPRESSED, compressed);
    impl->props[PROP_ID(PR_HTML)] = Prop::Binary(PR_HTML, Bytes(html.begin(), html.end()));
    ++impl->version;
}

void Message::Delete()
{
    ModelLock l;
    if (impl->deleted)
        return;
    impl->deleted = true;
    auto& list = impl->parent->messages;
    list.erase(std::remove(list.begin(), list.end(), impl), list.end());
    impl->store->Raise(fnevObjectDeleted, impl->entryId, impl->parent->entryId, MAPI_MESSAGE);
}

void Message::MoveTo(Folder* target)
{
    ModelLock l;
    if (impl->deleted || target == NULL)
        return;
    Folder::Impl* to = target->impl;
    Bytes oldId = impl->entryId;
    Bytes oldParent = impl->parent->entryId;
    auto& list = impl->parent->messages;
    list.erase(std::remove(list.begin(), list.end(), impl), list.end());
    // The moved copy is a new message with the same properties; the old entry id
    // no longer opens anything.
    impl->deleted = true;
    Message::Impl* moved = to->store->NewMessage(to, impl->associated);
    moved->props = impl->props;
    moved->inFolder = true;
    moved->saves = impl->saves;
    to->messages.push_back(moved);
    impl->store->Raise(fnevObjectMoved, moved->entryId, to->entryId, MAPI_MESSAGE, oldId, oldParent);
}

// ---- Profile ----

ProfileData::ProfileData() : serial(++g_profileSerial) {}

ProfileData::~ProfileData()
{
    ForgetSharedStores(this);
    {
        std::unique_lock<std::mutex> lock(queueMutex);
        stop = true;
        queueCv.notify_all();
    }
    if (worker.joinable()) {
        if (worker.get_id() == std::this_thread::get_id())
            worker.detach();
        else
            worker.join();
    }
    for (Delivery& d : queue)
        d.sink->Release();
    for (auto& s : stores) {
        for (Advise& a : s->advises)
            a.sink->Release();
    }
}

Store::Impl* ProfileData::FindStore(const Bytes& storeEntryId) const
{
    for (auto& s : stores)
        if (!s->removed && s->entryId == storeEntryId)
            return s.get();
    return NULL;
}

Store::Impl* ProfileData::StoreOfEntry(const Bytes& id) const
{
    if (id.size() < 20)
        return NULL;
    Bytes uid(id.begin() + 4, id.begin() + 20);
    for (auto& s : stores)
        if (!s->removed && s->uid == uid)
            return s.get();
    // A store entry id carries the store's uid after the provider's.
    if (id.size() == 36) {
        Bytes suid(id.begin() + 20, id.end());
        for (auto& s : stores)
            if (!s->removed && s->uid == suid)
                return s.get();
    }
    return NULL;
}

Profile::Profile(const std::string& name) : data(std::make_shared<ProfileData>())
{
    data->name = name;
    data->searchKey = NameKey(name);
}

Profile::~Profile()
{
    FlushNotifications();
}

std::string Profile::Name() const { return data->name; }

Store* Profile::AddStore(const std::string& name, bool isDefault, bool standardFolders)
{
    ModelLock l;
    std::unique_ptr<Store::Impl> s(new Store::Impl);
    s->pub.impl = s.get();
    s->pd = data.get();
    s->name = name;
    s->isDefault = isDefault;
    int index = (int)data->stores.size() + 1;
    s->uid = {'S', 'T', 'N', 'D'};
    for (int i = 0; i < 4; ++i)
        s->uid.push_back((BYTE)(data->serial >> (8 * i)));
    for (int i = 0; i < 4; ++i)
        s->uid.push_back((BYTE)(index >> (8 * i)));
    s->uid.insert(s->uid.end(), {0x5A, 0xA5, 0x5A, 0xA5});
    s->entryId = StoreEntryIdOf(s->uid);
    if (isDefault)
        for (auto& other : data->stores)
            other->isDefault = false;
    s->NewFolder(NULL, "", "");
    s->ipm = s->NewFolder(s->root.get(), "Top of Information Store", "");
    if (standardFolders) {
        s->inbox = s->NewFolder(s->ipm, "Inbox", "IPF.Note");
        Folder::Impl* calendar = s->NewFolder(s->ipm, "Calendar", "IPF.Appointment");
        s->inbox->props[PROP_ID(PR_IPM_APPOINTMENT_ENTRYID)] =
            Prop::Binary(PR_IPM_APPOINTMENT_ENTRYID, calendar->entryId);
        s->root->props[PROP_ID(PR_IPM_APPOINTMENT_ENTRYID)] =
            Prop::Binary(PR_IPM_APPOINTMENT_ENTRYID, calendar->entryId);
    }
    Store* pub = &s->pub;
    data->stores.push_back(std::move(s));
    return pub;
}

Store* Profile::AddPublicStore(const std::string& name)
{
    ModelLock l;
    Store* store = AddStore(name, false, false);
    Store::Impl* s = store->impl;
    s->publicFolders = true;
    s->props[PROP_ID(PR_MDB_PROVIDER)] =
        Prop::Binary(PR_MDB_PROVIDER, Bytes(kPublicProvider, kPublicProvider + 16));
    s->ipm->props[PROP_ID(PR_DISPLAY_NAME_A)] = Prop::String(PR_DISPLAY_NAME_A, "All Public Folders");
    return store;
}

void Profile::RemoveStore(Store* store)
{
    ModelLock l;
    store->impl->removed = true;
}

std::vector<Store*> Profile::Stores() const
{
    ModelLock l;
    std::vector<Store*> list;
    for (auto& s : data->stores)
        if (!s->removed)
            list.push_back(&s->pub);
    return list;
}

Store* Profile::DefaultStore() const
{
    ModelLock l;
    for (auto& s : data->stores)
        if (!s->removed && s->isDefault)
            return &s->pub;
    return NULL;
}

Bytes Profile::SearchKey() const { ModelLock l; return data->searchKey; }
void Profile::SetSearchKey(const Bytes& key) { ModelLock l; data->searchKey = key; }

IMAPISession* Profile::NewSession()
{
    return NewSessionObject(data);
}

void Profile::DeliverOnWorkerThread(bool onWorker)
{
    ModelLock l;
    data->onWorker = onWorker;
}

void Profile::BatchNotifications(bool batch)
{
    ModelLock l;
    std::lock_guard<std::mutex> lock(data->queueMutex);
    data->batch = batch;
}

NotificationBatch::NotificationBatch() : m_lock(new ModelLock) {}
NotificationBatch::~NotificationBatch() { delete static_cast<ModelLock*>(m_lock); }

void Profile::FlushNotifications()
{
    StandinCall inside;  // the thread library sets a lock up on its first use
    std::unique_lock<std::mutex> lock(data->queueMutex);
    data->queueCv.wait(lock, [this] { return data->queue.empty() && !data->busy; });
}

}  // namespace standin
