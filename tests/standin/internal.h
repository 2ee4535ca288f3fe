// Inner workings of the stand-in profile: the model, its lock, notifications, and the
// conversions between model values and MAPI's structures.
#pragma once

#include "standin.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace standin {

typedef std::map<ULONG, Prop> PropMap;  // keyed by property id

// One lock over the whole model; notifications raised under it are delivered once the
// outermost holder on this thread lets go.
class ModelLock {
public:
    ModelLock();
    ~ModelLock();
    ModelLock(const ModelLock&) = delete;
    ModelLock& operator=(const ModelLock&) = delete;
};

HRESULT CheckFault(const char* method);

// Marks a stand-in method's run on this thread (InStandinCall); Pause lifts the mark
// while the method calls out to code under test.
class StandinCall {
public:
    StandinCall();
    ~StandinCall();
    StandinCall(const StandinCall&) = delete;
    StandinCall& operator=(const StandinCall&) = delete;
    class Pause {
    public:
        Pause();
        ~Pause();
    private:
        long m_saved;
    };
};
void ObjectCreated();
void ObjectDestroyed();

struct Delivery {
    IMAPIAdviseSink* sink = NULL;  // one reference held
    ULONG eventType = 0;
    Bytes entryId, parentId, oldId, oldParentId;
    ULONG objType = 0;
};

struct Message::Impl {
    Message pub;
    ProfileData* pd = NULL;
    Store::Impl* store = NULL;
    Folder::Impl* parent = NULL;
    Bytes entryId;
    Bytes recordKey;
    bool associated = false;
    bool deleted = false;
    bool inFolder = false;  // saved at least once
    PropMap props;
    int version = 0;        // bumped by every save
    int saves = 0;
};

struct Folder::Impl {
    Folder pub;
    ProfileData* pd = NULL;
    Store::Impl* store = NULL;
    Folder::Impl* parent = NULL;
    Bytes entryId;
    Bytes recordKey;
    PropMap props;
    bool readOnly = false;
    bool deleted = false;
    std::vector<std::unique_ptr<Folder::Impl>> folders;
    std::vector<Message::Impl*> messages;  // saved messages, in order of creation
};

struct Advise {
    ULONG connection;
    Bytes entryId;  // empty: the whole store
    ULONG mask;
    IMAPIAdviseSink* sink;
};

struct Store::Impl {
    Store pub;
    ProfileData* pd = NULL;
    Bytes uid;  // 16 bytes, also the record key
    Bytes entryId;
    std::string name;
    PropMap props;
    bool isDefault = false;
    bool removed = false;
    HRESULT refuseOpen = S_OK;
    std::unique_ptr<Folder::Impl> root;
    Folder::Impl* ipm = NULL;
    Folder::Impl* inbox = NULL;
    ULONG nextSerial = 1;
    std::vector<std::unique_ptr<Message::Impl>> allMessages;  // deleted ones stay here
    std::map<std::pair<std::string, std::wstring>, ULONG> stringNames;
    std::map<std::pair<std::string, LONG>, ULONG> idNames;
    struct Name {
        GUID guid;
        ULONG kind;
        std::wstring name;
        LONG id;
    };
    std::map<ULONG, Name> namesById;  // for GetNamesFromIDs
    ULONG nextNameId = 0x8000;
    std::vector<Advise> advises;
    // How closely it follows real stores (README, "Real stores").
    ULONG propLimit = kDefaultPropertyLimit;
    bool closeOnSave = true;
    bool entryIdAfterSave = true;
    bool unknownEntryIdError = false;
    bool publicFolders = false;
    std::map<ULONG, int> notified;  // by event type: notifications handed to sinks

    Bytes NewEntryId(ULONG kind);
    Folder::Impl* FindFolder(const Bytes& entryId, Folder::Impl* from = NULL) const;
    Message::Impl* FindMessage(const Bytes& entryId) const;
    Folder::Impl* NewFolder(Folder::Impl* parent, const std::string& name,
                            const std::string& containerClass);
    Message::Impl* NewMessage(Folder::Impl* parent, bool associated);
    void Raise(ULONG eventType, const Bytes& entryId, const Bytes& parentId, ULONG objType,
               const Bytes& oldId = Bytes(), const Bytes& oldParentId = Bytes());
};

struct ProfileData {
    ProfileData();
    ~ProfileData();

    int serial;
    std::string name;
    Bytes searchKey;
    std::vector<std::unique_ptr<Store::Impl>> stores;  // removed ones stay, flagged
    ULONG nextConnection = 1;

    // Worker-thread delivery.
    bool onWorker = false;
    bool batch = true;  // records for one sink raised together come in one OnNotify
    std::mutex queueMutex;
    std::condition_variable queueCv;
    std::deque<Delivery> queue;
    bool busy = false;
    bool stop = false;
    std::thread worker;

    Store::Impl* FindStore(const Bytes& storeEntryId) const;
    Store::Impl* StoreOfEntry(const Bytes& entryId) const;  // by the uid inside an entry id
    void Enqueue(Delivery&& d);
    void WorkerLoop();
};

void QueueDelivery(ProfileData* pd, Delivery&& d);
// Calls the sink once with one record per delivery (all for that sink), then lets go
// of the sink references.
void DeliverRecords(std::vector<Delivery>& group);

// ---- Real stores' limits (strict.cpp) ----

// Bytes a string or binary value takes in a GetProps answer; 0 for other types.
size_t LargeValueSize(const Prop& prop);
// Strings between the widths as a store converts them for a client of the other width.
std::string StoreNarrow(const std::wstring& w);
std::wstring StoreWiden(const std::string& s);
bool TooLarge(const Prop& prop, ULONG limit);
// A property's value as the bytes of its stream, and back.
Bytes StreamBytes(const Prop& prop);
Prop FromStreamBytes(ULONG tag, const Bytes& bytes);
// A stream over a copy of a property's bytes. commit (when set) receives the bytes on
// IStream::Commit; owner is held while the stream lives.
IStream* NewPropStream(IUnknown* owner, const Bytes& content,
                       std::function<HRESULT(const Bytes&)> commit);

// Stores shared with other processes through a file (sharedstore.cpp): taken and
// brought up to date with the outermost model lock, written back when it is let go.
void SharedStoresLock();
void SharedStoresUnlock();
void ForgetSharedStores(ProfileData* pd);
bool ModelLockHeld();  // by this thread
Bytes StoreEntryIdOf(const Bytes& uid);
Bytes PublicStoreProvider();  // PR_MDB_PROVIDER of a public folders store

// Properties as a MAPI object of the model shows them: stored ones plus computed ones.
PropMap FolderProps(const Folder::Impl* f);
PropMap MessageProps(const Message::Impl* m, const PropMap& stored);
PropMap StoreProps(const Store::Impl* s);

// Conversions.
HRESULT ToSPropValue(const Prop& prop, SPropValue* out, void* parent);
bool FromSPropValue(const SPropValue& value, Prop* out);
// limit: string and binary values above it come as PT_ERROR MAPI_E_NOT_ENOUGH_MEMORY
// (0: no limit).
HRESULT GetPropsFrom(const PropMap& all, LPSPropTagArray tags, ULONG flags, ULONG* count,
                     LPSPropValue* values, ULONG limit = 0);
HRESULT GetPropListFrom(const PropMap& all, LPSPropTagArray* tags);
HRESULT SetPropsInto(PropMap& target, ULONG count, LPSPropValue values,
                     LPSPropProblemArray* problems);
HRESULT DeletePropsFrom(PropMap& target, LPSPropTagArray tags, LPSPropProblemArray* problems);
HRESULT CheckRestriction(const SRestriction* res);
bool Matches(const SRestriction* res, const PropMap& row);
HRESULT CopyBytes(const Bytes& bytes, ULONG* cb, LPENTRYID* eid);  // MAPIAllocateBuffer
Bytes ToBytes(ULONG cb, const void* data);

// COM objects (mapiobjects.cpp).
IMAPISession* NewSessionObject(std::shared_ptr<ProfileData> pd);
IMAPITable* NewTable(const std::vector<PropMap>& rows, const char* iface);

}  // namespace standin
