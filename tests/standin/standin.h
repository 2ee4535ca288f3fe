// Stand-in MAPI profile and Outlook application for the tests: real COM objects over an
// in-memory model of profiles, stores, folders and messages. See README.md.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <ocidl.h>
#include <olectl.h>
#include <mapix.h>
#include <mapiutil.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#ifndef PR_IPM_APPOINTMENT_ENTRYID
#define PR_IPM_APPOINTMENT_ENTRYID PROP_TAG(PT_BINARY, 0x36D0)
#endif
#ifndef PR_IPM_PUBLIC_FOLDERS_ENTRYID
#define PR_IPM_PUBLIC_FOLDERS_ENTRYID PROP_TAG(PT_BINARY, 0x6631)
#endif
#ifndef PR_ROAMING_XMLSTREAM
#define PR_ROAMING_XMLSTREAM PROP_TAG(PT_BINARY, 0x7C08)
#endif

#ifndef PR_HTML
#define PR_HTML PROP_TAG(PT_BINARY, 0x1013)
#endif

namespace standin {

typedef std::vector<BYTE> Bytes;

// The largest string or binary value a store hands out through GetProps or takes
// through SetProps, unless told otherwise (Store::SetPropertyLimit).
const ULONG kDefaultPropertyLimit = 16 * 1024;

// One property value of the model. The tag's type says which member holds it.
struct Prop {
    ULONG tag = PR_NULL;
    LONG l = 0;             // PT_LONG, PT_ERROR
    bool b = false;         // PT_BOOLEAN
    LONGLONG i8 = 0;        // PT_I8, PT_SYSTIME (as 100-ns units)
    double d = 0;           // PT_DOUBLE
    std::string s;          // PT_STRING8
    std::wstring w;         // PT_UNICODE
    Bytes bin;              // PT_BINARY

    static Prop String(ULONG tag, const std::string& value);
    static Prop Unicode(ULONG tag, const std::wstring& value);
    static Prop Binary(ULONG tag, const Bytes& value);
    static Prop Long(ULONG tag, LONG value);
    static Prop Bool(ULONG tag, bool value);
};

struct ProfileData;
class Store;
class Folder;

// A message of the model. Its stored properties are what a saved message holds; an
// opened IMessage works on its own copy until SaveChanges.
class Message {
public:
    Bytes EntryId() const;
    Folder* Parent() const;
    bool Associated() const;
    bool Deleted() const;

    // Direct model access: no notification, as if the message had always been so.
    void SetProp(const Prop& prop);
    void SetString(ULONG tag, const std::string& value);
    // A Unicode value (PT_UNICODE), as a Unicode store keeps text and Outlook's editor
    // writes a body there: GetProps of the PT_STRING8 tag converts it into the code page.
    void SetUnicode(ULONG tag, const std::wstring& value);
    void SetBinary(ULONG tag, const Bytes& value);
    void RemoveProp(ULONG tag);
    bool HasProp(ULONG tag) const;
    std::string String(ULONG tag) const;  // "" when missing; a Unicode value converted
    std::wstring Unicode(ULONG tag) const;  // L"" when missing; an 8-bit value widened
    bool HeldAsUnicode(ULONG tag) const;
    Bytes Binary(ULONG tag) const;        // empty when missing

    // Another user's Outlook changes the message: stored and notified like a save.
    void SaveExternally(const Prop& prop);
    // The body as Outlook's editor leaves it: PR_RTF_COMPRESSED and PR_HTML beside
    // PR_BODY_A, both carrying the given text.
    void AddEditorFormats(const std::string& text);
    // Removed from its folder (fnevObjectDeleted) or moved to another one
    // (fnevObjectMoved; the message gets a new entry id, as in a real store).
    void Delete();
    void MoveTo(Folder* target);
    int SaveCount() const;  // saves through IMessage::SaveChanges and SaveExternally

    struct Impl;
    Impl* impl;
};

class Folder {
public:
    Bytes EntryId() const;
    std::string Name() const;
    Store* GetStore() const;
    Folder* Parent() const;  // NULL for the store's root

    Folder* AddFolder(const std::string& name, const std::string& containerClass = "IPF.Note");
    // A saved message; associated messages go to the folder's associated contents.
    Message* AddMessage(const std::string& subject, const char* body = NULL,
                        const std::string& messageClass = "IPM.Note", bool associated = false);
    Folder* FindFolder(const std::string& name) const;
    Message* FindMessage(const std::string& subject, bool associated = false) const;
    std::vector<Message*> Messages(bool associated = false) const;
    std::vector<Folder*> Folders() const;

    void SetProp(const Prop& prop);
    // Read-only: CreateMessage, CreateFolder and saving its messages fail with
    // MAPI_E_NO_ACCESS.
    void SetReadOnly(bool readOnly);

    struct Impl;
    Impl* impl;
};

class Store {
public:
    Bytes EntryId() const;
    Bytes RecordKey() const;
    std::string Name() const;
    Folder* Root() const;
    Folder* IpmSubtree() const;
    Folder* Inbox() const;     // the default receive folder (NULL without standard folders)
    Folder* Calendar() const;  // named by the receive folder's PR_IPM_APPOINTMENT_ENTRYID

    void SetDefault(bool isDefault);
    // OpenMsgStore of this store fails with hr (S_OK opens again).
    void RefuseOpen(HRESULT hr);
    Message* FindMessage(const Bytes& entryId) const;
    int AdviseCount() const;  // open Advise connections
    // Notifications of that event type handed to sinks so far (one per sink advised
    // for it: the sink's mask holds the event and its entry id matches).
    int Notified(ULONG eventType) const;
    void SetProp(const Prop& prop);

    // Real stores' behaviour, each on by default as most stores do it:
    // string and binary values above limit bytes fail in GetProps and SetProps and go
    // through OpenProperty(IID_IStream) only (0: no limit);
    void SetPropertyLimit(ULONG limit);
    // SaveChanges without KEEP_OPEN_* closes the message: later calls fail;
    void SetClosesOnSave(bool closes);
    // a new message has PR_ENTRYID only once it is saved;
    void SetEntryIdAfterSave(bool after);
    // off by default: unknown entry ids give MAPI_E_UNKNOWN_ENTRYID, not MAPI_E_NOT_FOUND.
    void SetUnknownEntryIdError(bool unknown);

    struct Impl;
    Impl* impl;
};

// A MAPI profile: its stores and its profile section's PR_SEARCH_KEY.
class Profile {
public:
    explicit Profile(const std::string& name);
    ~Profile();
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;

    std::string Name() const;
    // A store with a root, an IPM subtree and, unless told otherwise, an Inbox (the
    // receive folder) and a Calendar.
    Store* AddStore(const std::string& name, bool isDefault = false, bool standardFolders = true);
    // Exchange's public folders: its provider's PR_MDB_PROVIDER, no
    // PR_IPM_SUBTREE_ENTRYID, its IPM root ("All Public Folders", IpmSubtree()) named by
    // PR_IPM_PUBLIC_FOLDERS_ENTRYID; no Inbox, no Calendar.
    Store* AddPublicStore(const std::string& name = "Public Folders");
    void RemoveStore(Store* store);  // gone from the stores table and from OpenMsgStore
    // A store whose contents live in the file at path, shared with every process that
    // adds a store of the same name and path: the same entry ids everywhere, a save in
    // one process seen by the next call in another, and the other process's sinks told
    // of it (created, modified, deleted) on a watcher thread. A public folders store as
    // AddPublicStore makes it; the first process makes its root and "All Public
    // Folders". NULL when the file cannot be opened.
    Store* AddSharedStore(const std::string& name, const std::string& path);
    std::vector<Store*> Stores() const;
    Store* DefaultStore() const;

    Bytes SearchKey() const;
    void SetSearchKey(const Bytes& key);  // an empty key removes PR_SEARCH_KEY

    // A new session on this profile (the caller releases it).
    IMAPISession* NewSession();

    // Notifications: on the calling thread (default) or on a worker thread of the
    // profile; FlushNotifications waits until the worker has delivered all queued.
    void DeliverOnWorkerThread(bool onWorker);
    void FlushNotifications();
    // On by default: the records one change (or one NotificationBatch) raises for a sink
    // come in one OnNotify call; off: one call per record.
    void BatchNotifications(bool batch);

    std::shared_ptr<ProfileData> data;
};

// Changes made while it lives are delivered together when it ends, several records in
// one OnNotify where the profile batches (as a store delivers what piled up meanwhile).
class NotificationBatch {
public:
    NotificationBatch();
    ~NotificationBatch();
    NotificationBatch(const NotificationBatch&) = delete;
    NotificationBatch& operator=(const NotificationBatch&) = delete;

private:
    void* m_lock;
};

// ---- Faults and call counts ----

// From now on, the nth call (1 = the next) of method fails with hr, and so do the
// (times - 1) calls after it. Method names are "Interface::Method", e.g.
// "IMAPITable::QueryRows", "IMessage::SaveChanges", "IMsgStore::OpenEntry".
void FailCall(const char* method, int nth, HRESULT hr, int times = 1);
void ClearFaults();
long CallCount(const char* method);  // calls since the process started
// For a sweep over every call: from now on the nth call of any method (1 = the next)
// fails with hr; 0 ends it. NthCallFailed tells whether that call was reached.
void FailNthCall(long nth, HRESULT hr);
bool NthCallFailed();
// True while this thread runs inside a stand-in method (a notification delivered from
// inside one runs outside it): what is allocated there is the platform's, not the caller's.
bool InStandinCall();
long LiveObjects();                  // stand-in COM objects not yet released

// ---- The test mapi32.dll ----

bool TestMapi32Loaded();      // the process uses the project's mapi32.dll
long MapiLiveBuffers();       // MAPI buffers not yet freed
long MapiCallCount(const char* function);
long MapiBadFrees();          // MAPIFreeBuffer of pointers that were no root buffers
// The next delivery to a sink made by HrAllocAdviseSink stops inside the sink, before
// its callback, until released (a delivery under way while the watch ends).
void HoldNextNotification();
bool WaitNotificationHeld(DWORD milliseconds);
void ReleaseHeldNotification();

// Calls into the stand-in's MAPI and Outlook objects made on the delivering thread while
// a notification is delivered from inside the call that raised it (SaveChanges, ...),
// counted since the process started, and the first of them.
long CallsDuringDelivery();
std::string FirstCallDuringDelivery();

// ---- Outlook object model ----

// An automation object whose members are found by name (GetIDsOfNames, Invoke).
class DispatchObject;
typedef std::function<HRESULT(VARIANT* result)> Getter;
typedef std::function<HRESULT(const VARIANT& value)> Setter;
typedef std::function<HRESULT(DISPPARAMS* params, VARIANT* result)> Method;

DispatchObject* NewDispatchObject();  // one reference, for the caller
IDispatch* AsDispatch(DispatchObject* object);
void AddProperty(DispatchObject* object, const std::wstring& name, Getter get, Setter put = Setter());
void AddMethod(DispatchObject* object, const std::wstring& name, Method method);
void AddInterface(DispatchObject* object, REFIID iid);  // QueryInterface answers it too
// Events: the object becomes a connection-point container with a point for iid; its
// Advise takes only a sink that answers iid. FireEvent calls Invoke(dispid) on every sink
// advised there (in the order advised) and returns the number of sinks called. An event
// of Outlook's event interfaces must come as Outlook sends it (every parameter, last
// first, Cancel as VT_BYREF | VT_BOOL, objects as VT_DISPATCH): otherwise no sink is
// called, FireEvent returns -1 and LastEventResult() tells DISP_E_BADPARAMCOUNT or
// DISP_E_TYPEMISMATCH, as Windows' type-library dispatch would answer.
void AddConnectionPoint(DispatchObject* object, REFIID iid);
int FireEvent(DispatchObject* object, REFIID iid, DISPID dispid, DISPPARAMS* params = NULL);
int SinkCount(DispatchObject* object, REFIID iid);
// What the last sink's Invoke of the last FireEvent returned.
HRESULT LastEventResult();

// Outlook's Application: "Session" (a NameSpace whose "MAPIOBJECT" is the session's
// IUnknown), "GetNamespace" ("MAPI" gives the same NameSpace) and "Version". A version
// "9.x" (Outlook 2000) has no "Session". The Application belongs to the test's thread.
class Outlook {
public:
    explicit Outlook(Profile* profile, const std::string& version = "12.0.4518.1014");
    ~Outlook();
    Outlook(const Outlook&) = delete;
    Outlook& operator=(const Outlook&) = delete;

    IDispatch* Application() const;  // borrowed
    ULONG ApplicationRefs() const;   // the Application's reference count
    DispatchObject* ApplicationObject() const;
    DispatchObject* NameSpaceObject() const;
    IMAPISession* Session() const;   // borrowed; NULL without a profile
    void SetVersion(const std::string& version);
    void SetProfile(Profile* profile);  // NULL: "MAPIOBJECT" gives no session
    void FailSession(HRESULT hr);        // reading "Session" fails (S_OK: works again)
    void FailVersion(HRESULT hr);

private:
    struct Impl;
    Impl* impl;
};

// Office's add-in connection as Outlook calls it, declared here from Office's add-in
// designer type library (msaddndr.dll, {AC0714F2-3D04-11D1-AE7D-00A0C90F26F4}): a dual
// interface, DISPIDs 1 to 5 in slots 7 to 11. The modes are ext_ConnectMode and
// ext_DisconnectMode values.
struct OfficeExtensibility2 : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE OnConnection(IDispatch* Application, long ConnectMode, IDispatch* AddInInst,
                                                   SAFEARRAY** custom) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnDisconnection(long RemoveMode, SAFEARRAY** custom) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnAddInsUpdate(SAFEARRAY** custom) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnStartupComplete(SAFEARRAY** custom) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnBeginShutdown(SAFEARRAY** custom) = 0;
};
extern const IID IID_OfficeExtensibility2;  // {B65AD801-ABAF-11D0-BB8B-00A0C90F2744}

// An Outlook item over a message: "MAPIOBJECT", "Subject" (get and put on the opened
// message), "EntryID" (hexadecimal), "Importance" (VT_I4), "Sent" (VT_BOOL), "Class"
// (VT_I4, 43 = mail). Tests replace members with AddProperty.
DispatchObject* NewItem(IMessage* message, bool sent = false, long itemClass = 43);

}  // namespace standin
