// The stand-in's MAPI objects: session, profile section, store, folder, message, table.
#include "internal.h"

#include <algorithm>
#include <set>

namespace standin {

namespace {

// Asked by CopyMessages for the stand-in folder behind an IMAPIFolder.
const IID kIID_StandinFolder = {0x5d3c1f0a, 0x7e21, 0x4c55, {0x9a, 0x1b, 0x3e, 0x52, 0x11, 0x6f, 0x20, 0x01}};

#define STANDIN_FAULT(name)                   \
    StandinCall standinCall;                  \
    do {                                      \
        HRESULT faultHr = CheckFault(name);   \
        if (faultHr != S_OK)                  \
            return faultHr;                   \
    } while (0)

std::string Method(const char* iface, const char* method)
{
    return std::string(iface) + "::" + method;
}

// ---- Table ----

class CTable : public IMAPITable {
public:
    CTable(const std::vector<PropMap>& rows, const char* iface) : m_rows(rows), m_iface(iface)
    {
        ObjectCreated();
        for (size_t i = 0; i < m_rows.size(); ++i)
            m_view.push_back(i);
        // Default columns: those of the first row.
        if (!m_rows.empty())
            for (auto& p : m_rows[0])
                m_columns.push_back(p.second.tag);
    }
    virtual ~CTable() { ObjectDestroyed(); }

    STDMETHODIMP QueryInterface(REFIID riid, LPVOID* ppv) override
    {
        if (ppv == NULL)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMAPITable)) {
            *ppv = static_cast<IMAPITable*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = NULL;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_ref); }
    STDMETHODIMP_(ULONG) Release() override
    {
        LONG r = InterlockedDecrement(&m_ref);
        if (r == 0)
            delete this;
        return r;
    }

    STDMETHODIMP GetLastError(HRESULT, ULONG, LPMAPIERROR* err) override
    {
        if (err != NULL)
            *err = NULL;
        return S_OK;
    }
    STDMETHODIMP Advise(ULONG, LPMAPIADVISESINK, ULONG*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP Unadvise(ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP GetStatus(ULONG* status, ULONG* type) override
    {
        if (status != NULL)
            *status = TBLSTAT_COMPLETE;
        if (type != NULL)
            *type = TBLTYPE_SNAPSHOT;
        return S_OK;
    }
    STDMETHODIMP SetColumns(LPSPropTagArray tags, ULONG) override
    {
        STANDIN_FAULT(Method(m_iface, "SetColumns").c_str());
        if (tags == NULL)
            return MAPI_E_INVALID_PARAMETER;
        ModelLock l;
        m_columns.assign(tags->aulPropTag, tags->aulPropTag + tags->cValues);
        return S_OK;
    }
    STDMETHODIMP QueryColumns(ULONG, LPSPropTagArray* tags) override
    {
        if (tags == NULL)
            return MAPI_E_INVALID_PARAMETER;
        LPSPropTagArray array = NULL;
        HRESULT hr = MAPIAllocateBuffer(CbNewSPropTagArray(m_columns.size()), (void**)&array);
        if (FAILED(hr))
            return hr;
        array->cValues = (ULONG)m_columns.size();
        for (size_t i = 0; i < m_columns.size(); ++i)
            array->aulPropTag[i] = m_columns[i];
        *tags = array;
        return S_OK;
    }
    STDMETHODIMP GetRowCount(ULONG, ULONG* count) override
    {
        STANDIN_FAULT(Method(m_iface, "GetRowCount").c_str());
        if (count == NULL)
            return MAPI_E_INVALID_PARAMETER;
        *count = (ULONG)m_view.size();
        return S_OK;
    }
    STDMETHODIMP SeekRow(BOOKMARK origin, LONG rows, LONG* sought) override
    {
        STANDIN_FAULT(Method(m_iface, "SeekRow").c_str());
        LONG base;
        if (origin == BOOKMARK_BEGINNING)
            base = 0;
        else if (origin == BOOKMARK_CURRENT)
            base = (LONG)m_cursor;
        else if (origin == BOOKMARK_END)
            base = (LONG)m_view.size();
        else
            return MAPI_E_INVALID_BOOKMARK;
        LONG target = std::max(0L, std::min((LONG)m_view.size(), base + rows));
        if (sought != NULL)
            *sought = target - base;
        m_cursor = (size_t)target;
        return S_OK;
    }
    STDMETHODIMP SeekRowApprox(ULONG num, ULONG den) override
    {
        if (den == 0)
            return MAPI_E_INVALID_PARAMETER;
        m_cursor = (size_t)((ULONGLONG)m_view.size() * num / den);
        return S_OK;
    }
    STDMETHODIMP QueryPosition(ULONG* row, ULONG* num, ULONG* den) override
    {
        if (row != NULL)
            *row = (ULONG)m_cursor;
        if (num != NULL)
            *num = (ULONG)m_cursor;
        if (den != NULL)
            *den = (ULONG)m_view.size();
        return S_OK;
    }
    STDMETHODIMP FindRow(LPSRestriction res, BOOKMARK origin, ULONG) override
    {
        STANDIN_FAULT(Method(m_iface, "FindRow").c_str());
        HRESULT hr = CheckRestriction(res);
        if (FAILED(hr))
            return hr;
        size_t start = origin == BOOKMARK_BEGINNING ? 0 : (origin == BOOKMARK_END ? m_view.size() : m_cursor);
        for (size_t i = start; i < m_view.size(); ++i)
            if (Matches(res, m_rows[m_view[i]])) {
                m_cursor = i;
                return S_OK;
            }
        return MAPI_E_NOT_FOUND;
    }
    STDMETHODIMP Restrict(LPSRestriction res, ULONG) override
    {
        STANDIN_FAULT(Method(m_iface, "Restrict").c_str());
        HRESULT hr = CheckRestriction(res);
        if (FAILED(hr))
            return hr;
        m_view.clear();
        for (size_t i = 0; i < m_rows.size(); ++i)
            if (Matches(res, m_rows[i]))
                m_view.push_back(i);
        m_cursor = 0;
        return S_OK;
    }
    STDMETHODIMP CreateBookmark(BOOKMARK*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP FreeBookmark(BOOKMARK) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP SortTable(LPSSortOrderSet sort, ULONG) override
    {
        STANDIN_FAULT(Method(m_iface, "SortTable").c_str());
        if (sort == NULL)
            return MAPI_E_INVALID_PARAMETER;
        std::vector<SSortOrder> keys(sort->aSort, sort->aSort + sort->cSorts);
        const std::vector<PropMap>& rows = m_rows;
        std::stable_sort(m_view.begin(), m_view.end(), [&keys, &rows](size_t a, size_t b) {
            for (const SSortOrder& k : keys) {
                auto ia = rows[a].find(PROP_ID(k.ulPropTag));
                auto ib = rows[b].find(PROP_ID(k.ulPropTag));
                bool ha = ia != rows[a].end(), hb = ib != rows[b].end();
                if (ha != hb)
                    return ha;  // rows without the value last
                if (!ha)
                    continue;
                SRestriction lt;
                SPropValue v;
                memset(&lt, 0, sizeof(lt));
                lt.rt = RES_PROPERTY;
                lt.res.resProperty.relop = RELOP_LT;
                lt.res.resProperty.ulPropTag = k.ulPropTag;
                if (FAILED(ToSPropValue(ib->second, &v, NULL)))
                    return false;
                lt.res.resProperty.lpProp = &v;
                PropMap one;
                one[ia->first] = ia->second;
                bool less = Matches(&lt, one);
                lt.res.resProperty.relop = RELOP_EQ;
                bool equal = Matches(&lt, one);
                // String and binary values were allocated on their own.
                if (PROP_TYPE(v.ulPropTag) == PT_STRING8 || PROP_TYPE(v.ulPropTag) == PT_UNICODE ||
                    PROP_TYPE(v.ulPropTag) == PT_BINARY)
                    MAPIFreeBuffer(v.Value.lpszA);
                if (equal)
                    continue;
                return k.ulOrder == TABLE_SORT_DESCEND ? !less : less;
            }
            return false;
        });
        m_cursor = 0;
        return S_OK;
    }
    STDMETHODIMP QuerySortOrder(LPSSortOrderSet*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP QueryRows(LONG count, ULONG flags, LPSRowSet* rows) override
    {
        STANDIN_FAULT(Method(m_iface, "QueryRows").c_str());
        if (rows == NULL || count <= 0)
            return MAPI_E_INVALID_PARAMETER;
        *rows = NULL;
        size_t n = std::min((size_t)count, m_view.size() - m_cursor);
        LPSRowSet set = NULL;
        HRESULT hr = MAPIAllocateBuffer(CbNewSRowSet(n), (void**)&set);
        if (FAILED(hr))
            return hr;
        set->cRows = 0;
        for (size_t i = 0; i < n; ++i) {
            const PropMap& row = m_rows[m_view[m_cursor + i]];
            SPropTagArray* tags = (SPropTagArray*)malloc(CbNewSPropTagArray(m_columns.size()));
            tags->cValues = (ULONG)m_columns.size();
            for (size_t c = 0; c < m_columns.size(); ++c)
                tags->aulPropTag[c] = m_columns[c];
            ULONG got = 0;
            LPSPropValue values = NULL;
            hr = GetPropsFrom(row, tags, 0, &got, &values);
            free(tags);
            if (FAILED(hr)) {
                FreeProws(set);
                return hr;
            }
            set->aRow[i].ulAdrEntryPad = 0;
            set->aRow[i].cValues = got;
            set->aRow[i].lpProps = values;
            set->cRows = (ULONG)(i + 1);
        }
        if ((flags & TBL_NOADVANCE) == 0)
            m_cursor += n;
        *rows = set;
        return S_OK;
    }
    STDMETHODIMP Abort() override { return S_OK; }
    STDMETHODIMP ExpandRow(ULONG, LPBYTE, ULONG, ULONG, LPSRowSet*, ULONG*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP CollapseRow(ULONG, LPBYTE, ULONG, ULONG*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP WaitForCompletion(ULONG, ULONG, ULONG* status) override
    {
        if (status != NULL)
            *status = TBLSTAT_COMPLETE;
        return S_OK;
    }
    STDMETHODIMP GetCollapseState(ULONG, ULONG, LPBYTE, ULONG*, LPBYTE*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP SetCollapseState(ULONG, ULONG, LPBYTE, BOOKMARK*) override { return MAPI_E_NO_SUPPORT; }

private:
    LONG m_ref = 1;
    std::vector<PropMap> m_rows;
    std::vector<size_t> m_view;
    std::vector<ULONG> m_columns;
    size_t m_cursor = 0;
    const char* m_iface;
};

// ---- Property objects ----

template <class Base>
class CProp : public Base {
public:
    CProp(std::shared_ptr<ProfileData> pd, Store::Impl* store, const char* iface, bool writable)
        : m_pd(pd), m_store(store), m_iface(iface), m_writable(writable)
    {
        ObjectCreated();
    }
    virtual ~CProp() { ObjectDestroyed(); }

    STDMETHODIMP QueryInterface(REFIID riid, LPVOID* ppv) override
    {
        if (ppv == NULL)
            return E_POINTER;
        *ppv = NULL;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMAPIProp) || Answers(riid)) {
            *ppv = static_cast<Base*>(this);
        } else if (IsEqualIID(riid, kIID_StandinFolder) && Folder() != NULL) {
            *ppv = Folder();  // no reference: the caller holds the interface
            return S_OK;
        } else {
            return E_NOINTERFACE;
        }
        this->AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_ref); }
    STDMETHODIMP_(ULONG) Release() override
    {
        LONG r = InterlockedDecrement(&m_ref);
        if (r == 0)
            delete this;
        return r;
    }

    STDMETHODIMP GetLastError(HRESULT, ULONG, LPMAPIERROR* err) override
    {
        if (err != NULL)
            *err = NULL;
        return S_OK;
    }
    STDMETHODIMP SaveChanges(ULONG flags) override
    {
        STANDIN_FAULT(Method(m_iface, "SaveChanges").c_str());
        ModelLock l;
        return DoSave(flags);
    }
    STDMETHODIMP GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* values) override
    {
        STANDIN_FAULT(Method(m_iface, "GetProps").c_str());
        ModelLock l;
        HRESULT hr = Usable();
        if (FAILED(hr))
            return hr;
        return GetPropsFrom(AllProps(), tags, flags, count, values, Limit());
    }
    STDMETHODIMP GetPropList(ULONG, LPSPropTagArray* tags) override
    {
        STANDIN_FAULT(Method(m_iface, "GetPropList").c_str());
        ModelLock l;
        HRESULT hr = Usable();
        if (FAILED(hr))
            return hr;
        return GetPropListFrom(AllProps(), tags);
    }
    STDMETHODIMP OpenProperty(ULONG tag, LPCIID iid, ULONG, ULONG flags, LPUNKNOWN* unk) override
    {
        STANDIN_FAULT(Method(m_iface, "OpenProperty").c_str());
        if (unk == NULL || iid == NULL)
            return MAPI_E_INVALID_PARAMETER;
        *unk = NULL;
        ULONG type = PROP_TYPE(tag);
        if (!IsEqualIID(*iid, IID_IStream))
            return MAPI_E_INTERFACE_NOT_SUPPORTED;
        if (type != PT_STRING8 && type != PT_UNICODE && type != PT_BINARY)
            return MAPI_E_NO_SUPPORT;
        ModelLock l;
        HRESULT hr = Usable();
        if (FAILED(hr))
            return hr;
        bool modify = (flags & MAPI_MODIFY) != 0;
        if (modify && (!m_writable || Writable() == NULL))
            return MAPI_E_NO_ACCESS;
        Bytes content;
        if ((flags & MAPI_CREATE) == 0) {
            PropMap all = AllProps();
            auto it = all.find(PROP_ID(tag));
            Prop p;
            if (it == all.end())
                return MAPI_E_NOT_FOUND;
            p = it->second;
            if (PROP_TYPE(p.tag) != type) {
                // Strings come in the width asked for, as GetProps gives them.
                if (type == PT_BINARY || PROP_TYPE(p.tag) == PT_BINARY)
                    return MAPI_E_NOT_FOUND;
                SizedSPropTagArray(1, one) = {1, {tag}};
                PropMap single;
                single[PROP_ID(tag)] = p;
                ULONG n = 0;
                LPSPropValue v = NULL;
                if (SUCCEEDED(GetPropsFrom(single, (LPSPropTagArray)&one, 0, &n, &v)) && v != NULL)
                    FromSPropValue(v[0], &p);
                MAPIFreeBuffer(v);
            }
            content = StreamBytes(p);
        }
        std::function<HRESULT(const Bytes&)> commit;
        if (modify)
            commit = [this, tag](const Bytes& bytes) -> HRESULT {
                ModelLock lock;
                HRESULT usable = Usable();
                if (FAILED(usable))
                    return usable;
                PropMap* target = Writable();
                if (!m_writable || target == NULL)
                    return MAPI_E_NO_ACCESS;
                (*target)[PROP_ID(tag)] = FromStreamBytes(tag, bytes);
                m_unsaveable.erase(PROP_ID(tag));  // a stream takes any size
                return S_OK;
            };
        *unk = NewPropStream(static_cast<Base*>(this), content, commit,
                             m_store != NULL && m_store->streamWritesNothing);
        return S_OK;
    }
    STDMETHODIMP SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) override
    {
        STANDIN_FAULT(Method(m_iface, "SetProps").c_str());
        ModelLock l;
        HRESULT hr = Usable();
        if (FAILED(hr))
            return hr;
        if (!m_writable || Writable() == NULL)
            return MAPI_E_NO_ACCESS;
        std::vector<ULONG> tooLarge;
        for (ULONG i = 0; values != NULL && i < count; ++i) {
            Prop p;
            if (FromSPropValue(values[i], &p) && TooLarge(p, Limit()))
                tooLarge.push_back(i);
        }
        Store::LargeValueRefusal how = m_store != NULL ? m_store->largeRefusal : Store::REFUSE_IN_CALL;
        if (tooLarge.empty() || how == Store::REFUSE_AT_SAVE) {
            // "IMAPIProp::SetProps", notes to callers: S_OK does not guarantee that every
            // property was set; a provider may hold the call back until SaveChanges, which
            // then reports what it cannot take.
            hr = SetPropsInto(*Writable(), count, values, problems);
            for (ULONG i = 0; SUCCEEDED(hr) && values != NULL && i < count; ++i) {
                ULONG id = PROP_ID(values[i].ulPropTag);
                if (std::find(tooLarge.begin(), tooLarge.end(), i) != tooLarge.end())
                    m_unsaveable.insert(id);
                else
                    m_unsaveable.erase(id);
            }
            return hr;
        }
        // Older references give MAPI_E_NOT_ENOUGH_MEMORY as the call's own result.
        if (how == Store::REFUSE_IN_CALL)
            return MAPI_E_NOT_ENOUGH_MEMORY;
        // "IMAPIProp::SetProps": a property that cannot be set goes into the problem
        // array (MAPI_E_NOT_ENOUGH_MEMORY: larger than the RPC buffer), the call itself
        // returns S_OK; the other values are set.
        return SetPropsInto(*Writable(), count, values, problems, tooLarge);
    }
    STDMETHODIMP DeleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems) override
    {
        STANDIN_FAULT(Method(m_iface, "DeleteProps").c_str());
        ModelLock l;
        HRESULT hr = Usable();
        if (FAILED(hr))
            return hr;
        if (!m_writable || Writable() == NULL)
            return MAPI_E_NO_ACCESS;
        for (ULONG i = 0; tags != NULL && i < tags->cValues; ++i)
            m_unsaveable.erase(PROP_ID(tags->aulPropTag[i]));
        return DeletePropsFrom(*Writable(), tags, problems);
    }
    STDMETHODIMP CopyTo(ULONG, LPCIID, LPSPropTagArray, ULONG, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                        LPSPropProblemArray*) override
    {
        return MAPI_E_NO_SUPPORT;
    }
    STDMETHODIMP CopyProps(LPSPropTagArray, ULONG, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                           LPSPropProblemArray*) override
    {
        return MAPI_E_NO_SUPPORT;
    }
    STDMETHODIMP GetNamesFromIDs(LPSPropTagArray* tags, LPGUID, ULONG, ULONG* count,
                                 LPMAPINAMEID** names) override
    {
        STANDIN_FAULT(Method(m_iface, "GetNamesFromIDs").c_str());
        if (tags == NULL || *tags == NULL || count == NULL || names == NULL || m_store == NULL)
            return MAPI_E_NO_SUPPORT;
        ModelLock l;
        ULONG n = (*tags)->cValues;
        LPMAPINAMEID* array = NULL;
        HRESULT hr = MAPIAllocateBuffer(sizeof(LPMAPINAMEID) * (n ? n : 1), (void**)&array);
        if (FAILED(hr))
            return hr;
        bool missing = false;
        for (ULONG i = 0; i < n; ++i) {
            auto it = m_store->namesById.find(PROP_ID((*tags)->aulPropTag[i]));
            array[i] = NULL;
            if (it == m_store->namesById.end()) {
                missing = true;
                continue;
            }
            const Store::Impl::Name& src = it->second;
            MAPINAMEID* copy = NULL;
            MAPIAllocateMore(sizeof(MAPINAMEID), array, (void**)&copy);
            GUID* guid = NULL;
            MAPIAllocateMore(sizeof(GUID), array, (void**)&guid);
            *guid = src.guid;
            copy->lpguid = guid;
            copy->ulKind = src.kind;
            if (src.kind == MNID_STRING) {
                size_t cb = (src.name.size() + 1) * sizeof(WCHAR);
                MAPIAllocateMore((ULONG)cb, array, (void**)&copy->Kind.lpwstrName);
                memcpy(copy->Kind.lpwstrName, src.name.c_str(), cb);
            } else {
                copy->Kind.lID = src.id;
            }
            array[i] = copy;
        }
        *count = n;
        *names = array;
        return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
    }
    STDMETHODIMP GetIDsFromNames(ULONG count, LPMAPINAMEID* names, ULONG flags,
                                 LPSPropTagArray* tags) override
    {
        STANDIN_FAULT(Method(m_iface, "GetIDsFromNames").c_str());
        if (tags == NULL)
            return MAPI_E_INVALID_PARAMETER;
        *tags = NULL;
        if (m_store == NULL)
            return MAPI_E_NO_SUPPORT;
        if (count == 0 || names == NULL)
            return MAPI_E_TOO_COMPLEX;
        ModelLock l;
        LPSPropTagArray array = NULL;
        HRESULT hr = MAPIAllocateBuffer(CbNewSPropTagArray(count), (void**)&array);
        if (FAILED(hr))
            return hr;
        array->cValues = count;
        bool missing = false;
        for (ULONG i = 0; i < count; ++i) {
            MAPINAMEID* name = names[i];
            ULONG id = 0;
            if (name != NULL && name->lpguid != NULL &&
                (name->ulKind == MNID_ID || (name->ulKind == MNID_STRING && name->Kind.lpwstrName != NULL))) {
                std::string guid((const char*)name->lpguid, sizeof(GUID));
                if (name->ulKind == MNID_STRING) {
                    auto key = std::make_pair(guid, std::wstring(name->Kind.lpwstrName));
                    auto it = m_store->stringNames.find(key);
                    if (it != m_store->stringNames.end())
                        id = it->second;
                    else if (flags & MAPI_CREATE)
                        id = m_store->stringNames[key] = Remember(name);
                } else {
                    auto key = std::make_pair(guid, name->Kind.lID);
                    auto it = m_store->idNames.find(key);
                    if (it != m_store->idNames.end())
                        id = it->second;
                    else if (flags & MAPI_CREATE)
                        id = m_store->idNames[key] = Remember(name);
                }
            }
            if (id == 0) {
                missing = true;
                array->aulPropTag[i] = PROP_TAG(PT_ERROR, 0);
            } else {
                array->aulPropTag[i] = PROP_TAG(PT_UNSPECIFIED, id);
            }
        }
        *tags = array;
        return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
    }

protected:
    virtual bool Answers(REFIID riid) = 0;
    virtual PropMap AllProps() = 0;
    virtual PropMap* Writable() { return NULL; }
    virtual HRESULT DoSave(ULONG) { return S_OK; }
    virtual HRESULT Usable() { return S_OK; }
    virtual void* Folder() { return NULL; }
    ULONG Limit() const { return m_store != NULL ? m_store->propLimit : 0; }

    ULONG Remember(MAPINAMEID* name)
    {
        ULONG id = m_store->nextNameId++;
        Store::Impl::Name entry;
        entry.guid = *name->lpguid;
        entry.kind = name->ulKind;
        entry.id = name->ulKind == MNID_STRING ? 0 : name->Kind.lID;
        if (name->ulKind == MNID_STRING)
            entry.name = name->Kind.lpwstrName;
        m_store->namesById[id] = entry;
        return id;
    }

    LONG m_ref = 1;
    std::shared_ptr<ProfileData> m_pd;
    Store::Impl* m_store;
    const char* m_iface;
    bool m_writable;
    // Set through SetProps, too large for the store: SaveChanges refuses them
    // (Store::REFUSE_AT_SAVE).
    std::set<ULONG> m_unsaveable;
};

HRESULT OpenInStore(std::shared_ptr<ProfileData> pd, Store::Impl* store, ULONG cb, LPENTRYID eid,
                    LPCIID iface, ULONG flags, Folder::Impl* self, ULONG* type, LPUNKNOWN* unk);

class CMessage : public CProp<IMessage> {
public:
    CMessage(std::shared_ptr<ProfileData> pd, Message::Impl* m, bool writable)
        : CProp<IMessage>(pd, m->store, "IMessage", writable), m_msg(m), m_pending(m->props),
          m_openVersion(m->version) {}

    STDMETHODIMP GetAttachmentTable(ULONG, LPMAPITABLE* table) override
    {
        if (table == NULL)
            return MAPI_E_INVALID_PARAMETER;
        *table = NewTable(std::vector<PropMap>(), "IMAPITable");
        return S_OK;
    }
    STDMETHODIMP OpenAttach(ULONG, LPCIID, ULONG, LPATTACH*) override { return MAPI_E_NOT_FOUND; }
    STDMETHODIMP CreateAttach(LPCIID, ULONG, ULONG*, LPATTACH*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP DeleteAttach(ULONG, ULONG, LPMAPIPROGRESS, ULONG) override { return MAPI_E_NOT_FOUND; }
    STDMETHODIMP GetRecipientTable(ULONG, LPMAPITABLE* table) override
    {
        if (table == NULL)
            return MAPI_E_INVALID_PARAMETER;
        *table = NewTable(std::vector<PropMap>(), "IMAPITable");
        return S_OK;
    }
    STDMETHODIMP ModifyRecipients(ULONG, LPADRLIST) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP SubmitMessage(ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP SetReadFlag(ULONG) override { return S_OK; }

protected:
    bool Answers(REFIID riid) override { return IsEqualIID(riid, IID_IMessage); }
    PropMap AllProps() override
    {
        PropMap all = MessageProps(m_msg, m_pending);
        // "IMAPIProp::SaveChanges": a provider need not make PR_ENTRYID before the save.
        if (!m_msg->inFolder && m_store->entryIdAfterSave)
            all.erase(PROP_ID(PR_ENTRYID));
        return all;
    }
    PropMap* Writable() override { return m_closed ? NULL : &m_pending; }
    HRESULT Usable() override
    {
        if (m_msg->deleted)
            return MAPI_E_OBJECT_DELETED;
        // Closed by a save without KEEP_OPEN_*: nothing more can be read or changed.
        return m_closed ? MAPI_E_NO_ACCESS : S_OK;
    }
    HRESULT DoSave(ULONG flags) override
    {
        HRESULT usable = Usable();
        if (FAILED(usable))
            return usable;
        if (!m_writable || m_msg->parent->readOnly)
            return MAPI_E_NO_ACCESS;
        if (m_msg->inFolder && m_msg->version != m_openVersion && (flags & FORCE_SAVE) == 0)
            return MAPI_E_OBJECT_CHANGED;
        // Held back by SetProps: nothing is stored, the message stays open as it was.
        if (!m_unsaveable.empty())
            return MAPI_E_NOT_ENOUGH_MEMORY;
        bool created = !m_msg->inFolder;
        m_msg->props = m_pending;
        ++m_msg->version;
        ++m_msg->saves;
        m_openVersion = m_msg->version;
        if (created) {
            m_msg->inFolder = true;
            m_msg->parent->messages.push_back(m_msg);
            m_store->Raise(fnevObjectCreated, m_msg->entryId, m_msg->parent->entryId, MAPI_MESSAGE);
        }
        m_store->Raise(fnevObjectModified, m_msg->entryId, m_msg->parent->entryId, MAPI_MESSAGE);
        // "IMAPIProp::SaveChanges": KEEP_OPEN_READONLY keeps it for reading,
        // KEEP_OPEN_READWRITE for more changes; without either (FORCE_SAVE alone too) the
        // object is closed.
        if ((flags & KEEP_OPEN_READWRITE) == 0) {
            m_writable = false;
            m_closed = (flags & KEEP_OPEN_READONLY) == 0 && m_store->closeOnSave;
        }
        return S_OK;
    }

private:
    Message::Impl* m_msg;
    PropMap m_pending;
    int m_openVersion;
    bool m_closed = false;
};

class CFolder : public CProp<IMAPIFolder> {
public:
    CFolder(std::shared_ptr<ProfileData> pd, Folder::Impl* f, bool writable)
        : CProp<IMAPIFolder>(pd, f->store, "IMAPIFolder", writable), m_folder(f) {}

    Folder::Impl* Model() const { return m_folder; }

    STDMETHODIMP GetContentsTable(ULONG flags, LPMAPITABLE* table) override
    {
        STANDIN_FAULT("IMAPIFolder::GetContentsTable");
        if (table == NULL)
            return MAPI_E_INVALID_PARAMETER;
        ModelLock l;
        std::vector<PropMap> rows;
        bool associated = (flags & MAPI_ASSOCIATED) != 0;
        for (Message::Impl* m : m_folder->messages)
            if (m->associated == associated)
                rows.push_back(MessageProps(m, m->props));
        *table = NewTable(rows, "IMAPITable");
        return S_OK;
    }
    STDMETHODIMP GetHierarchyTable(ULONG flags, LPMAPITABLE* table) override
    {
        STANDIN_FAULT("IMAPIFolder::GetHierarchyTable");
        if (table == NULL)
            return MAPI_E_INVALID_PARAMETER;
        ModelLock l;
        std::vector<PropMap> rows;
        AddLevel(m_folder, 1, (flags & CONVENIENT_DEPTH) != 0, rows);
        *table = NewTable(rows, "IMAPITable");
        return S_OK;
    }
    STDMETHODIMP OpenEntry(ULONG cb, LPENTRYID eid, LPCIID iface, ULONG flags, ULONG* type,
                           LPUNKNOWN* unk) override
    {
        STANDIN_FAULT("IMAPIFolder::OpenEntry");
        return OpenInStore(m_pd, m_store, cb, eid, iface, flags, m_folder, type, unk);
    }
    STDMETHODIMP SetSearchCriteria(LPSRestriction, LPENTRYLIST, ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP GetSearchCriteria(ULONG, LPSRestriction*, LPENTRYLIST*, ULONG*) override { return MAPI_E_NO_SUPPORT; }

    STDMETHODIMP CreateMessage(LPCIID iface, ULONG flags, LPMESSAGE* message) override
    {
        STANDIN_FAULT("IMAPIFolder::CreateMessage");
        if (message == NULL)
            return MAPI_E_INVALID_PARAMETER;
        *message = NULL;
        if (iface != NULL && !IsEqualIID(*iface, IID_IMessage) && !IsEqualIID(*iface, IID_IMAPIProp))
            return MAPI_E_INTERFACE_NOT_SUPPORTED;
        ModelLock l;
        if (m_folder->readOnly || !m_writable)
            return MAPI_E_NO_ACCESS;
        Message::Impl* m = m_store->NewMessage(m_folder, (flags & MAPI_ASSOCIATED) != 0);
        *message = new CMessage(m_pd, m, true);
        return S_OK;
    }
    STDMETHODIMP CopyMessages(LPENTRYLIST list, LPCIID, LPVOID dest, ULONG, LPMAPIPROGRESS,
                              ULONG flags) override
    {
        STANDIN_FAULT("IMAPIFolder::CopyMessages");
        if (list == NULL || dest == NULL)
            return MAPI_E_INVALID_PARAMETER;
        void* raw = NULL;
        if (FAILED(((IUnknown*)dest)->QueryInterface(kIID_StandinFolder, &raw)) || raw == NULL)
            return MAPI_E_NO_SUPPORT;
        Folder::Impl* to = static_cast<CFolder*>(raw)->Model();
        ModelLock l;
        if (to->readOnly || ((flags & MESSAGE_MOVE) && m_folder->readOnly))
            return MAPI_E_NO_ACCESS;
        bool partial = false;
        for (ULONG i = 0; i < list->cValues; ++i) {
            Message::Impl* m = m_store->FindMessage(ToBytes(list->lpbin[i].cb, list->lpbin[i].lpb));
            if (m == NULL || m->parent != m_folder) {
                partial = true;
                continue;
            }
            if (flags & MESSAGE_MOVE) {
                m->pub.MoveTo(&to->pub);
            } else {
                Message::Impl* copy = to->store->NewMessage(to, m->associated);
                copy->props = m->props;
                copy->inFolder = true;
                to->messages.push_back(copy);
                to->store->Raise(fnevObjectCopied, copy->entryId, to->entryId, MAPI_MESSAGE,
                                 m->entryId, m_folder->entryId);
            }
        }
        return partial ? MAPI_W_PARTIAL_COMPLETION : S_OK;
    }
    STDMETHODIMP DeleteMessages(LPENTRYLIST list, ULONG, LPMAPIPROGRESS, ULONG) override
    {
        STANDIN_FAULT("IMAPIFolder::DeleteMessages");
        if (list == NULL)
            return MAPI_E_INVALID_PARAMETER;
        ModelLock l;
        if (m_folder->readOnly)
            return MAPI_E_NO_ACCESS;
        bool partial = false;
        for (ULONG i = 0; i < list->cValues; ++i) {
            Message::Impl* m = m_store->FindMessage(ToBytes(list->lpbin[i].cb, list->lpbin[i].lpb));
            if (m == NULL || m->parent != m_folder) {
                partial = true;
                continue;
            }
            m->pub.Delete();
        }
        return partial ? MAPI_W_PARTIAL_COMPLETION : S_OK;
    }
    STDMETHODIMP CreateFolder(ULONG, LPTSTR name, LPTSTR, LPCIID iface, ULONG flags,
                              LPMAPIFOLDER* folder) override
    {
        STANDIN_FAULT("IMAPIFolder::CreateFolder");
        if (folder == NULL || name == NULL)
            return MAPI_E_INVALID_PARAMETER;
        *folder = NULL;
        if (iface != NULL && !IsEqualIID(*iface, IID_IMAPIFolder) && !IsEqualIID(*iface, IID_IMAPIProp) &&
            !IsEqualIID(*iface, IID_IMAPIContainer))
            return MAPI_E_INTERFACE_NOT_SUPPORTED;
        std::string folderName;
        if (flags & MAPI_UNICODE) {
            const WCHAR* w = (const WCHAR*)name;
            int n = WideCharToMultiByte(CP_ACP, 0, w, -1, NULL, 0, NULL, NULL);
            folderName.resize(n > 0 ? n - 1 : 0);
            if (n > 1)
                WideCharToMultiByte(CP_ACP, 0, w, -1, &folderName[0], n, NULL, NULL);
        } else {
            folderName = name;
        }
        ModelLock l;
        if (m_folder->readOnly || !m_writable)
            return MAPI_E_NO_ACCESS;
        standin::Folder* existing = m_folder->pub.FindFolder(folderName);
        if (existing != NULL) {
            if ((flags & OPEN_IF_EXISTS) == 0)
                return MAPI_E_COLLISION;
            *folder = new CFolder(m_pd, existing->impl, true);
            return S_OK;
        }
        if (folderName.empty())
            return MAPI_E_INVALID_PARAMETER;
        Folder::Impl* f = m_store->NewFolder(m_folder, folderName, "IPF.Note");
        m_store->Raise(fnevObjectCreated, f->entryId, m_folder->entryId, MAPI_FOLDER);
        *folder = new CFolder(m_pd, f, true);
        return S_OK;
    }
    STDMETHODIMP CopyFolder(ULONG, LPENTRYID, LPCIID, LPVOID, LPTSTR, ULONG, LPMAPIPROGRESS, ULONG) override
    {
        return MAPI_E_NO_SUPPORT;
    }
    STDMETHODIMP DeleteFolder(ULONG cb, LPENTRYID eid, ULONG, LPMAPIPROGRESS, ULONG) override
    {
        STANDIN_FAULT("IMAPIFolder::DeleteFolder");
        ModelLock l;
        if (m_folder->readOnly)
            return MAPI_E_NO_ACCESS;
        Bytes id = ToBytes(cb, eid);
        for (auto& c : m_folder->folders)
            if (c->entryId == id && !c->deleted) {
                c->deleted = true;
                m_store->Raise(fnevObjectDeleted, id, m_folder->entryId, MAPI_FOLDER);
                return S_OK;
            }
        return MAPI_E_NOT_FOUND;
    }
    STDMETHODIMP SetReadFlags(LPENTRYLIST, ULONG, LPMAPIPROGRESS, ULONG) override { return S_OK; }
    STDMETHODIMP GetMessageStatus(ULONG, LPENTRYID, ULONG, ULONG* status) override
    {
        if (status != NULL)
            *status = 0;
        return S_OK;
    }
    STDMETHODIMP SetMessageStatus(ULONG, LPENTRYID, ULONG, ULONG, ULONG*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP SaveContentsSort(LPSSortOrderSet, ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP EmptyFolder(ULONG, LPMAPIPROGRESS, ULONG) override { return MAPI_E_NO_SUPPORT; }

protected:
    bool Answers(REFIID riid) override
    {
        return IsEqualIID(riid, IID_IMAPIFolder) || IsEqualIID(riid, IID_IMAPIContainer);
    }
    PropMap AllProps() override { return FolderProps(m_folder); }
    PropMap* Writable() override { return m_folder->readOnly ? NULL : &m_folder->props; }
    HRESULT Usable() override { return m_folder->deleted ? MAPI_E_OBJECT_DELETED : S_OK; }
    void* Folder() override { return this; }

private:
    static void AddLevel(Folder::Impl* f, LONG depth, bool deep, std::vector<PropMap>& rows)
    {
        for (auto& c : f->folders) {
            if (c->deleted)
                continue;
            PropMap row = FolderProps(c.get());
            row[PROP_ID(PR_DEPTH)] = Prop::Long(PR_DEPTH, depth);
            rows.push_back(row);
            if (deep)
                AddLevel(c.get(), depth + 1, deep, rows);
        }
    }

    Folder::Impl* m_folder;
};

HRESULT OpenInStore(std::shared_ptr<ProfileData> pd, Store::Impl* store, ULONG cb, LPENTRYID eid,
                    LPCIID iface, ULONG flags, Folder::Impl* self, ULONG* type, LPUNKNOWN* unk)
{
    if (type == NULL || unk == NULL)
        return MAPI_E_INVALID_PARAMETER;
    *unk = NULL;
    ModelLock l;
    bool modify = (flags & MAPI_MODIFY) != 0;
    bool best = (flags & MAPI_BEST_ACCESS) != 0;
    IMAPIProp* object = NULL;
    if (cb == 0 || eid == NULL) {
        Folder::Impl* f = self != NULL ? self : store->root.get();
        if (modify && f->readOnly)
            return MAPI_E_NO_ACCESS;
        object = new CFolder(pd, f, (modify || best) && !f->readOnly);
        *type = MAPI_FOLDER;
    } else {
        Bytes id = ToBytes(cb, eid);
        if (Folder::Impl* f = store->FindFolder(id)) {
            if (modify && f->readOnly)
                return MAPI_E_NO_ACCESS;
            object = new CFolder(pd, f, (modify || best) && !f->readOnly);
            *type = MAPI_FOLDER;
        } else if (Message::Impl* m = store->FindMessage(id)) {
            if (modify && m->parent->readOnly)
                return MAPI_E_NO_ACCESS;
            object = new CMessage(pd, m, (modify || best) && !m->parent->readOnly);
            *type = MAPI_MESSAGE;
        } else {
            // Some providers answer an entry id they cannot place with
            // MAPI_E_UNKNOWN_ENTRYID ("IMsgStore::OpenEntry", return values).
            return store->unknownEntryIdError ? MAPI_E_UNKNOWN_ENTRYID : MAPI_E_NOT_FOUND;
        }
    }
    HRESULT hr = S_OK;
    if (iface != NULL) {
        hr = object->QueryInterface(*iface, (void**)unk);
        object->Release();
        return FAILED(hr) ? MAPI_E_INTERFACE_NOT_SUPPORTED : S_OK;
    }
    *unk = object;
    return S_OK;
}

class CStore : public CProp<IMsgStore> {
public:
    CStore(std::shared_ptr<ProfileData> pd, Store::Impl* s, bool writable)
        : CProp<IMsgStore>(pd, s, "IMsgStore", writable) {}

    STDMETHODIMP Advise(ULONG cb, LPENTRYID eid, ULONG mask, LPMAPIADVISESINK sink,
                        ULONG* connection) override
    {
        STANDIN_FAULT("IMsgStore::Advise");
        if (sink == NULL || connection == NULL || mask == 0)
            return MAPI_E_INVALID_PARAMETER;
        ModelLock l;
        standin::Advise a;
        a.connection = m_pd->nextConnection++;
        a.entryId = ToBytes(cb, eid);
        a.mask = mask;
        a.sink = sink;
        sink->AddRef();
        m_store->advises.push_back(a);
        *connection = a.connection;
        return S_OK;
    }
    STDMETHODIMP Unadvise(ULONG connection) override
    {
        STANDIN_FAULT("IMsgStore::Unadvise");
        IMAPIAdviseSink* sink = NULL;
        {
            ModelLock l;
            auto& list = m_store->advises;
            for (auto it = list.begin(); it != list.end(); ++it)
                if (it->connection == connection) {
                    sink = it->sink;
                    list.erase(it);
                    break;
                }
        }
        if (sink == NULL)
            return MAPI_E_NOT_FOUND;
        sink->Release();
        return S_OK;
    }
    STDMETHODIMP CompareEntryIDs(ULONG cb1, LPENTRYID e1, ULONG cb2, LPENTRYID e2, ULONG,
                                 ULONG* result) override
    {
        STANDIN_FAULT("IMsgStore::CompareEntryIDs");
        if (result == NULL)
            return MAPI_E_INVALID_PARAMETER;
        *result = ToBytes(cb1, e1) == ToBytes(cb2, e2) ? TRUE : FALSE;
        return S_OK;
    }
    STDMETHODIMP OpenEntry(ULONG cb, LPENTRYID eid, LPCIID iface, ULONG flags, ULONG* type,
                           LPUNKNOWN* unk) override
    {
        STANDIN_FAULT("IMsgStore::OpenEntry");
        return OpenInStore(m_pd, m_store, cb, eid, iface, flags, NULL, type, unk);
    }
    STDMETHODIMP SetReceiveFolder(LPTSTR, ULONG, ULONG, LPENTRYID) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP GetReceiveFolder(LPTSTR, ULONG, ULONG* cb, LPENTRYID* eid, LPTSTR* explicitClass) override
    {
        STANDIN_FAULT("IMsgStore::GetReceiveFolder");
        if (cb == NULL || eid == NULL)
            return MAPI_E_INVALID_PARAMETER;
        *cb = 0;
        *eid = NULL;
        if (explicitClass != NULL)
            *explicitClass = NULL;
        ModelLock l;
        if (m_store->inbox == NULL)
            return MAPI_E_NOT_FOUND;
        HRESULT hr = CopyBytes(m_store->inbox->entryId, cb, eid);
        if (FAILED(hr))
            return hr;
        if (explicitClass != NULL && SUCCEEDED(MAPIAllocateBuffer(1, (void**)explicitClass)))
            (*explicitClass)[0] = '\0';
        return S_OK;
    }
    STDMETHODIMP GetReceiveFolderTable(ULONG, LPMAPITABLE*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP StoreLogoff(ULONG*) override { return S_OK; }
    STDMETHODIMP AbortSubmit(ULONG, LPENTRYID, ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP GetOutgoingQueue(ULONG, LPMAPITABLE*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP SetLockState(LPMESSAGE, ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP FinishedMsg(ULONG, ULONG, LPENTRYID) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP NotifyNewMail(LPNOTIFICATION) override { return MAPI_E_NO_SUPPORT; }

protected:
    bool Answers(REFIID riid) override { return IsEqualIID(riid, IID_IMsgStore); }
    PropMap AllProps() override { return StoreProps(m_store); }
    PropMap* Writable() override { return &m_store->props; }
};

class CProfSect : public CProp<IProfSect> {
public:
    CProfSect(std::shared_ptr<ProfileData> pd, const PropMap& props)
        : CProp<IProfSect>(pd, NULL, "IProfSect", false), m_props(props) {}

protected:
    bool Answers(REFIID riid) override { return IsEqualIID(riid, IID_IProfSect); }
    PropMap AllProps() override { return m_props; }

private:
    PropMap m_props;
};

class CSession : public IMAPISession {
public:
    explicit CSession(std::shared_ptr<ProfileData> pd) : m_pd(pd) { ObjectCreated(); }
    virtual ~CSession() { ObjectDestroyed(); }

    STDMETHODIMP QueryInterface(REFIID riid, LPVOID* ppv) override
    {
        if (ppv == NULL)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMAPISession)) {
            *ppv = static_cast<IMAPISession*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = NULL;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_ref); }
    STDMETHODIMP_(ULONG) Release() override
    {
        LONG r = InterlockedDecrement(&m_ref);
        if (r == 0)
            delete this;
        return r;
    }

    STDMETHODIMP GetLastError(HRESULT, ULONG, LPMAPIERROR* err) override
    {
        if (err != NULL)
            *err = NULL;
        return S_OK;
    }
    STDMETHODIMP GetMsgStoresTable(ULONG, LPMAPITABLE* table) override
    {
        STANDIN_FAULT("IMAPISession::GetMsgStoresTable");
        if (table == NULL)
            return MAPI_E_INVALID_PARAMETER;
        ModelLock l;
        std::vector<PropMap> rows;
        for (auto& s : m_pd->stores)
            if (!s->removed) {
                PropMap all = StoreProps(s.get());
                PropMap row;
                for (ULONG tag : {PR_ENTRYID, PR_RECORD_KEY, PR_DISPLAY_NAME_A, PR_DEFAULT_STORE,
                                  PR_MDB_PROVIDER, PR_RESOURCE_FLAGS, PR_INSTANCE_KEY, PR_OBJECT_TYPE})
                    row[PROP_ID(tag)] = all[PROP_ID(tag)];
                rows.push_back(row);
            }
        *table = NewTable(rows, "IMAPITable");
        return S_OK;
    }
    STDMETHODIMP OpenMsgStore(ULONG_PTR, ULONG cb, LPENTRYID eid, LPCIID iface, ULONG flags,
                              LPMDB* mdb) override
    {
        STANDIN_FAULT("IMAPISession::OpenMsgStore");
        if (mdb == NULL || eid == NULL || cb == 0)
            return MAPI_E_INVALID_PARAMETER;
        *mdb = NULL;
        if (iface != NULL && !IsEqualIID(*iface, IID_IMsgStore) && !IsEqualIID(*iface, IID_IMAPIProp))
            return MAPI_E_INTERFACE_NOT_SUPPORTED;
        ModelLock l;
        Store::Impl* s = m_pd->FindStore(ToBytes(cb, eid));
        if (s == NULL)
            return MAPI_E_NOT_FOUND;
        if (FAILED(s->refuseOpen))
            return s->refuseOpen;
        *mdb = new CStore(m_pd, s, (flags & (MDB_WRITE | MAPI_BEST_ACCESS)) != 0);
        return S_OK;
    }
    STDMETHODIMP OpenAddressBook(ULONG_PTR, LPCIID, ULONG, LPADRBOOK*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP OpenProfileSection(LPMAPIUID uid, LPCIID, ULONG, LPPROFSECT* section) override
    {
        STANDIN_FAULT("IMAPISession::OpenProfileSection");
        if (uid == NULL || section == NULL)
            return MAPI_E_INVALID_PARAMETER;
        *section = NULL;
        ModelLock l;
        PropMap props;
        if (memcmp(uid, &MUID_PROFILE_INSTANCE, sizeof(MAPIUID)) == 0) {
            if (!m_pd->searchKey.empty())
                props[PROP_ID(PR_SEARCH_KEY)] = Prop::Binary(PR_SEARCH_KEY, m_pd->searchKey);
            props[PROP_ID(PR_PROFILE_NAME_A)] = Prop::String(PR_PROFILE_NAME_A, m_pd->name);
        }
        *section = new CProfSect(m_pd, props);
        return S_OK;
    }
    STDMETHODIMP GetStatusTable(ULONG, LPMAPITABLE*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP OpenEntry(ULONG cb, LPENTRYID eid, LPCIID iface, ULONG flags, ULONG* type,
                           LPUNKNOWN* unk) override
    {
        STANDIN_FAULT("IMAPISession::OpenEntry");
        if (unk == NULL || type == NULL)
            return MAPI_E_INVALID_PARAMETER;
        *unk = NULL;
        ModelLock l;
        Bytes id = ToBytes(cb, eid);
        if (Store::Impl* s = m_pd->FindStore(id)) {
            if (FAILED(s->refuseOpen))
                return s->refuseOpen;
            *type = MAPI_STORE;
            *unk = static_cast<IMsgStore*>(new CStore(m_pd, s, (flags & (MAPI_MODIFY | MAPI_BEST_ACCESS)) != 0));
            return S_OK;
        }
        Store::Impl* s = m_pd->StoreOfEntry(id);
        if (s == NULL)
            return MAPI_E_NOT_FOUND;
        return OpenInStore(m_pd, s, cb, eid, iface, flags, NULL, type, unk);
    }
    STDMETHODIMP CompareEntryIDs(ULONG cb1, LPENTRYID e1, ULONG cb2, LPENTRYID e2, ULONG,
                                 ULONG* result) override
    {
        STANDIN_FAULT("IMAPISession::CompareEntryIDs");
        if (result == NULL)
            return MAPI_E_INVALID_PARAMETER;
        *result = ToBytes(cb1, e1) == ToBytes(cb2, e2) ? TRUE : FALSE;
        return S_OK;
    }
    STDMETHODIMP Advise(ULONG, LPENTRYID, ULONG, LPMAPIADVISESINK, ULONG*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP Unadvise(ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP MessageOptions(ULONG_PTR, ULONG, LPTSTR, LPMESSAGE) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP QueryDefaultMessageOpt(LPTSTR, ULONG, ULONG*, LPSPropValue*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP EnumAdrTypes(ULONG, ULONG*, LPTSTR**) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP QueryIdentity(ULONG*, LPENTRYID*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP Logoff(ULONG_PTR, ULONG, ULONG) override { return S_OK; }
    STDMETHODIMP SetDefaultStore(ULONG, ULONG, LPENTRYID) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP AdminServices(ULONG, LPSERVICEADMIN*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP ShowForm(ULONG_PTR, LPMDB, LPMAPIFOLDER, LPCIID, ULONG, LPMESSAGE, ULONG, ULONG, ULONG,
                          ULONG, LPSTR) override
    {
        return MAPI_E_NO_SUPPORT;
    }
    STDMETHODIMP PrepareForm(LPCIID, LPMESSAGE, ULONG*) override { return MAPI_E_NO_SUPPORT; }

private:
    LONG m_ref = 1;
    std::shared_ptr<ProfileData> m_pd;
};

}  // namespace

IMAPITable* NewTable(const std::vector<PropMap>& rows, const char* iface)
{
    return new CTable(rows, iface);
}

IMAPISession* NewSessionObject(std::shared_ptr<ProfileData> pd)
{
    return new CSession(pd);
}

}  // namespace standin
