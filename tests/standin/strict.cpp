// What real stores do with large values: the GetProps/SetProps limit and the property
// streams of IMAPIProp::OpenProperty.
#include "internal.h"

namespace standin {

size_t LargeValueSize(const Prop& prop)
{
    switch (PROP_TYPE(prop.tag)) {
    case PT_STRING8:
        return prop.s.size() + 1;
    case PT_UNICODE:
        return (prop.w.size() + 1) * sizeof(WCHAR);
    case PT_BINARY:
        return prop.bin.size();
    default:
        return 0;
    }
}

// "IMAPIProp::GetProps": a string or binary property too large for the call comes back
// as PT_ERROR with MAPI_E_NOT_ENOUGH_MEMORY, typically at 4 KB or more. SetProps refuses
// it with the same code ("IMAPIProp::SetProps", MAPI_E_NOT_ENOUGH_MEMORY): how, the store's
// LargeValueRefusal says (CProp::SetProps).
bool TooLarge(const Prop& prop, ULONG limit)
{
    return limit != 0 && LargeValueSize(prop) > limit;
}

Bytes StreamBytes(const Prop& prop)
{
    switch (PROP_TYPE(prop.tag)) {
    case PT_STRING8:
        return Bytes(prop.s.begin(), prop.s.end());
    case PT_UNICODE: {
        const BYTE* p = (const BYTE*)prop.w.data();
        return Bytes(p, p + prop.w.size() * sizeof(WCHAR));
    }
    case PT_BINARY:
        return prop.bin;
    default:
        return Bytes();
    }
}

Prop FromStreamBytes(ULONG tag, const Bytes& bytes)
{
    // A string ends at its first terminator, as the text the stream's writer meant.
    if (PROP_TYPE(tag) == PT_STRING8) {
        std::string s(bytes.begin(), bytes.end());
        return Prop::String(tag, s.substr(0, s.find('\0')));
    }
    if (PROP_TYPE(tag) == PT_UNICODE) {
        std::wstring w(bytes.size() / sizeof(WCHAR), L'\0');
        if (!w.empty())
            memcpy(&w[0], bytes.data(), w.size() * sizeof(WCHAR));
        return Prop::Unicode(tag, w.substr(0, w.find(L'\0')));
    }
    return Prop::Binary(tag, bytes);
}

namespace {

// "IMAPIProp::OpenProperty" with IID_IStream: the stream reads the value whole; one
// opened with MAPI_MODIFY writes it, and the message sees the new value once the stream
// is committed ("IStream::Commit"); a stream let go uncommitted changes nothing.
class CPropStream : public IStream {
public:
    CPropStream(IUnknown* owner, const Bytes& content, std::function<HRESULT(const Bytes&)> commit,
                bool writesNothing)
        : m_owner(owner), m_data(content), m_commit(commit), m_writesNothing(writesNothing)
    {
        m_owner->AddRef();
        ObjectCreated();
    }
    virtual ~CPropStream()
    {
        m_owner->Release();
        ObjectDestroyed();
    }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == NULL)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IStream) ||
            IsEqualIID(riid, IID_ISequentialStream)) {
            *ppv = static_cast<IStream*>(this);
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

    STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override
    {
        StandinCall standinCall;
        HRESULT fault = CheckFault("IStream::Read");
        if (fault != S_OK)
            return fault;
        if (pv == NULL && cb > 0)
            return STG_E_INVALIDPOINTER;
        size_t left = m_pos < m_data.size() ? m_data.size() - m_pos : 0;
        ULONG n = (ULONG)std::min<size_t>(cb, left);
        if (n > 0)
            memcpy(pv, m_data.data() + m_pos, n);
        m_pos += n;
        if (pcbRead != NULL)
            *pcbRead = n;
        return S_OK;
    }
    STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override
    {
        StandinCall standinCall;
        HRESULT fault = CheckFault("IStream::Write");
        if (fault != S_OK)
            return fault;
        if (!m_commit)
            return STG_E_ACCESSDENIED;
        if (pv == NULL && cb > 0)
            return STG_E_INVALIDPOINTER;
        if (m_writesNothing && cb > 0) {
            // "ISequentialStream::Write": pcbWritten is the number of bytes actually
            // written, and the seek pointer moves by that many; here none. Asked again and
            // again, it refuses at last, so a writer that never gives up ends its test.
            if (pcbWritten != NULL)
                *pcbWritten = 0;
            return ++m_emptyWrites > kEmptyWritesBeforeRefusal ? STG_E_MEDIUMFULL : S_OK;
        }
        if (m_pos + cb > m_data.size())
            m_data.resize(m_pos + cb);
        if (cb > 0)
            memcpy(m_data.data() + m_pos, pv, cb);
        m_pos += cb;
        if (pcbWritten != NULL)
            *pcbWritten = cb;
        return S_OK;
    }
    STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPos) override
    {
        StandinCall standinCall;
        LONGLONG base = origin == STREAM_SEEK_SET ? 0
                      : origin == STREAM_SEEK_CUR ? (LONGLONG)m_pos
                      : origin == STREAM_SEEK_END ? (LONGLONG)m_data.size()
                                                  : -1;
        if (base < 0)
            return STG_E_INVALIDFUNCTION;
        LONGLONG target = base + move.QuadPart;
        if (target < 0)
            return STG_E_INVALIDFUNCTION;
        m_pos = (size_t)target;
        if (newPos != NULL)
            newPos->QuadPart = (ULONGLONG)target;
        return S_OK;
    }
    STDMETHODIMP SetSize(ULARGE_INTEGER size) override
    {
        StandinCall standinCall;
        if (!m_commit)
            return STG_E_ACCESSDENIED;
        m_data.resize((size_t)size.QuadPart);
        return S_OK;
    }
    STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override
    {
        return E_NOTIMPL;
    }
    STDMETHODIMP Commit(DWORD) override
    {
        StandinCall standinCall;
        HRESULT fault = CheckFault("IStream::Commit");
        if (fault != S_OK)
            return fault;
        if (!m_commit)
            return STG_E_ACCESSDENIED;
        return m_commit(m_data);
    }
    STDMETHODIMP Revert() override { return E_NOTIMPL; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP Stat(STATSTG* stat, DWORD) override
    {
        StandinCall standinCall;
        if (stat == NULL)
            return STG_E_INVALIDPOINTER;
        memset(stat, 0, sizeof(*stat));
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = m_data.size();
        stat->grfMode = m_commit ? STGM_READWRITE : STGM_READ;
        return S_OK;
    }
    STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }

private:
    LONG m_ref = 1;
    IUnknown* m_owner;
    Bytes m_data;
    size_t m_pos = 0;
    std::function<HRESULT(const Bytes&)> m_commit;
    bool m_writesNothing;
    static const int kEmptyWritesBeforeRefusal = 100;
    int m_emptyWrites = 0;
};

}  // namespace

IStream* NewPropStream(IUnknown* owner, const Bytes& content, std::function<HRESULT(const Bytes&)> commit,
                       bool writesNothing)
{
    return new CPropStream(owner, content, commit, writesNothing);
}

}  // namespace standin
