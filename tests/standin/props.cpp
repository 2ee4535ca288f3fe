// Property values between the model and MAPI's structures; restrictions.
#include "internal.h"

namespace standin {

// "MAPI String Properties": a client that uses PT_STRING8 works with a provider that keeps
// Unicode, and the reverse; the provider hands each string out in the width asked for.
// [MS-OXCDATA] 2.11.1.2 "String Property Values": 8-bit strings are in the client's code
// page. A Unicode store (Exchange, a Unicode PST) thus gives PR_BODY_A of a body it keeps
// as PR_BODY_W converted into the code page, which cannot carry every character: this is
// WideCharToMultiByte's default conversion, with best-fit look-alikes where the code page
// has them and the default character '?' elsewhere. Widening valid 8-bit text is exact.
std::string StoreNarrow(const std::wstring& w)
{
    if (w.empty())
        return std::string();
    int n = WideCharToMultiByte(CP_ACP, 0, w.c_str(), (int)w.size(), NULL, 0, NULL, NULL);
    std::string s(n, '\0');
    WideCharToMultiByte(CP_ACP, 0, w.c_str(), (int)w.size(), &s[0], n, NULL, NULL);
    return s;
}

std::wstring StoreWiden(const std::string& s)
{
    if (s.empty())
        return std::wstring();
    int n = MultiByteToWideChar(CP_ACP, 0, s.c_str(), (int)s.size(), NULL, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(CP_ACP, 0, s.c_str(), (int)s.size(), &w[0], n);
    return w;
}

namespace {

std::string Narrow(const std::wstring& w) { return StoreNarrow(w); }
std::wstring Widen(const std::string& s) { return StoreWiden(s); }

bool IsString(ULONG type) { return type == PT_STRING8 || type == PT_UNICODE; }

// The stored value as the requested tag's type, when MAPI would convert it.
bool Coerce(const Prop& stored, ULONG wantedTag, Prop* out)
{
    ULONG want = PROP_TYPE(wantedTag);
    ULONG have = PROP_TYPE(stored.tag);
    if (want == PT_UNSPECIFIED || want == have) {
        *out = stored;
        return true;
    }
    if (IsString(want) && IsString(have)) {
        *out = stored;
        out->tag = PROP_TAG(want, PROP_ID(stored.tag));
        if (want == PT_STRING8)
            out->s = Narrow(stored.w);
        else
            out->w = Widen(stored.s);
        return true;
    }
    return false;
}

int CompareValues(const Prop& a, const Prop& b, bool ignoreCase)
{
    ULONG ta = PROP_TYPE(a.tag);
    if (IsString(ta) && IsString(PROP_TYPE(b.tag))) {
        std::wstring x = ta == PT_UNICODE ? a.w : Widen(a.s);
        std::wstring y = PROP_TYPE(b.tag) == PT_UNICODE ? b.w : Widen(b.s);
        int r = CompareStringW(LOCALE_INVARIANT, ignoreCase ? NORM_IGNORECASE : 0, x.c_str(),
                               (int)x.size(), y.c_str(), (int)y.size());
        return r - CSTR_EQUAL;
    }
    switch (ta) {
    case PT_LONG:
    case PT_SHORT:
    case PT_ERROR:
        return a.l < b.l ? -1 : (a.l > b.l ? 1 : 0);
    case PT_BOOLEAN:
        return (int)a.b - (int)b.b;
    case PT_I8:
    case PT_SYSTIME:
        return a.i8 < b.i8 ? -1 : (a.i8 > b.i8 ? 1 : 0);
    case PT_DOUBLE:
        return a.d < b.d ? -1 : (a.d > b.d ? 1 : 0);
    case PT_BINARY:
        if (a.bin.size() != b.bin.size())
            return a.bin.size() < b.bin.size() ? -1 : 1;
        return a.bin.empty() ? 0 : memcmp(a.bin.data(), b.bin.data(), a.bin.size());
    default:
        return 1;
    }
}

bool Lookup(const PropMap& row, ULONG tag, Prop* out)
{
    auto it = row.find(PROP_ID(tag));
    return it != row.end() && Coerce(it->second, tag, out);
}

}  // namespace

HRESULT ToSPropValue(const Prop& prop, SPropValue* out, void* parent)
{
    memset(out, 0, sizeof(*out));
    out->ulPropTag = prop.tag;
    HRESULT hr = S_OK;
    switch (PROP_TYPE(prop.tag)) {
    case PT_LONG:
    case PT_ERROR:
        out->Value.l = prop.l;
        break;
    case PT_SHORT:
        out->Value.i = (short)prop.l;
        break;
    case PT_BOOLEAN:
        out->Value.b = prop.b ? 1 : 0;
        break;
    case PT_I8:
        out->Value.li.QuadPart = prop.i8;
        break;
    case PT_SYSTIME:
        out->Value.ft.dwLowDateTime = (DWORD)prop.i8;
        out->Value.ft.dwHighDateTime = (DWORD)((ULONGLONG)prop.i8 >> 32);
        break;
    case PT_DOUBLE:
        out->Value.dbl = prop.d;
        break;
    case PT_STRING8: {
        void* p = NULL;
        if (FAILED(hr = MAPIAllocateMore((ULONG)prop.s.size() + 1, parent, &p)))
            return hr;
        memcpy(p, prop.s.c_str(), prop.s.size() + 1);
        out->Value.lpszA = (LPSTR)p;
        break;
    }
    case PT_UNICODE: {
        void* p = NULL;
        ULONG cb = (ULONG)((prop.w.size() + 1) * sizeof(WCHAR));
        if (FAILED(hr = MAPIAllocateMore(cb, parent, &p)))
            return hr;
        memcpy(p, prop.w.c_str(), cb);
        out->Value.lpszW = (LPWSTR)p;
        break;
    }
    case PT_BINARY: {
        out->Value.bin.cb = (ULONG)prop.bin.size();
        if (!prop.bin.empty()) {
            void* p = NULL;
            if (FAILED(hr = MAPIAllocateMore((ULONG)prop.bin.size(), parent, &p)))
                return hr;
            memcpy(p, prop.bin.data(), prop.bin.size());
            out->Value.bin.lpb = (LPBYTE)p;
        }
        break;
    }
    default:
        out->ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(prop.tag));
        out->Value.err = MAPI_E_NO_SUPPORT;
    }
    return S_OK;
}

bool FromSPropValue(const SPropValue& v, Prop* out)
{
    Prop p;
    p.tag = v.ulPropTag;
    switch (PROP_TYPE(v.ulPropTag)) {
    case PT_LONG:
        p.l = v.Value.l;
        break;
    case PT_SHORT:
        p.l = v.Value.i;
        break;
    case PT_BOOLEAN:
        p.b = v.Value.b != 0;
        break;
    case PT_I8:
        p.i8 = v.Value.li.QuadPart;
        break;
    case PT_SYSTIME:
        p.i8 = (LONGLONG)(((ULONGLONG)v.Value.ft.dwHighDateTime << 32) | v.Value.ft.dwLowDateTime);
        break;
    case PT_DOUBLE:
        p.d = v.Value.dbl;
        break;
    case PT_STRING8:
        if (v.Value.lpszA == NULL)
            return false;
        p.s = v.Value.lpszA;
        break;
    case PT_UNICODE:
        if (v.Value.lpszW == NULL)
            return false;
        p.w = v.Value.lpszW;
        break;
    case PT_BINARY:
        if (v.Value.bin.cb > 0 && v.Value.bin.lpb == NULL)
            return false;
        p.bin = ToBytes(v.Value.bin.cb, v.Value.bin.lpb);
        break;
    default:
        return false;
    }
    *out = p;
    return true;
}

HRESULT GetPropsFrom(const PropMap& all, LPSPropTagArray tags, ULONG flags, ULONG* count,
                     LPSPropValue* values, ULONG limit)
{
    if (count == NULL || values == NULL)
        return MAPI_E_INVALID_PARAMETER;
    *count = 0;
    *values = NULL;
    std::vector<ULONG> wanted;
    if (tags != NULL) {
        for (ULONG i = 0; i < tags->cValues; ++i)
            wanted.push_back(tags->aulPropTag[i]);
    } else {
        for (auto& p : all) {
            ULONG tag = p.second.tag;
            // Without a tag list, strings come in the caller's width.
            if (IsString(PROP_TYPE(tag)))
                tag = PROP_TAG((flags & MAPI_UNICODE) ? PT_UNICODE : PT_STRING8, PROP_ID(tag));
            wanted.push_back(tag);
        }
    }
    LPSPropValue array = NULL;
    HRESULT hr = MAPIAllocateBuffer((ULONG)(sizeof(SPropValue) * (wanted.empty() ? 1 : wanted.size())),
                                    (void**)&array);
    if (FAILED(hr))
        return hr;
    bool errors = false;
    for (size_t i = 0; i < wanted.size(); ++i) {
        Prop p;
        if (Lookup(all, wanted[i], &p) && TooLarge(p, limit)) {
            memset(&array[i], 0, sizeof(SPropValue));
            array[i].ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(wanted[i]));
            array[i].Value.err = MAPI_E_NOT_ENOUGH_MEMORY;
        } else if (Lookup(all, wanted[i], &p)) {
            if (FAILED(hr = ToSPropValue(p, &array[i], array))) {
                MAPIFreeBuffer(array);
                return hr;
            }
        } else {
            memset(&array[i], 0, sizeof(SPropValue));
            array[i].ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(wanted[i]));
            array[i].Value.err = MAPI_E_NOT_FOUND;
        }
        if (PROP_TYPE(array[i].ulPropTag) == PT_ERROR)
            errors = true;
    }
    *count = (ULONG)wanted.size();
    *values = array;
    return errors ? MAPI_W_ERRORS_RETURNED : S_OK;
}

HRESULT GetPropListFrom(const PropMap& all, LPSPropTagArray* tags)
{
    if (tags == NULL)
        return MAPI_E_INVALID_PARAMETER;
    LPSPropTagArray array = NULL;
    HRESULT hr = MAPIAllocateBuffer(CbNewSPropTagArray(all.size()), (void**)&array);
    if (FAILED(hr))
        return hr;
    array->cValues = 0;
    for (auto& p : all)
        array->aulPropTag[array->cValues++] = p.second.tag;
    *tags = array;
    return S_OK;
}

HRESULT SetPropsInto(PropMap& target, ULONG count, LPSPropValue values,
                     LPSPropProblemArray* problems)
{
    if (values == NULL && count > 0)
        return MAPI_E_INVALID_PARAMETER;
    std::vector<SPropProblem> found;
    for (ULONG i = 0; i < count; ++i) {
        Prop p;
        ULONG type = PROP_TYPE(values[i].ulPropTag);
        if (type == PT_ERROR || type == PT_NULL || type == PT_OBJECT ||
            !FromSPropValue(values[i], &p)) {
            SPropProblem problem = {i, values[i].ulPropTag,
                                    type == PT_ERROR || type == PT_NULL ? MAPI_E_INVALID_PARAMETER
                                                                        : MAPI_E_INVALID_TYPE};
            found.push_back(problem);
            continue;
        }
        target[PROP_ID(p.tag)] = p;
    }
    if (problems != NULL) {
        *problems = NULL;
        if (!found.empty()) {
            LPSPropProblemArray array = NULL;
            HRESULT hr = MAPIAllocateBuffer(CbNewSPropProblemArray(found.size()), (void**)&array);
            if (FAILED(hr))
                return hr;
            array->cProblem = (ULONG)found.size();
            for (size_t i = 0; i < found.size(); ++i)
                array->aProblem[i] = found[i];
            *problems = array;
        }
    }
    return S_OK;
}

HRESULT DeletePropsFrom(PropMap& target, LPSPropTagArray tags, LPSPropProblemArray* problems)
{
    if (tags == NULL)
        return MAPI_E_INVALID_PARAMETER;
    if (problems != NULL)
        *problems = NULL;
    for (ULONG i = 0; i < tags->cValues; ++i)
        target.erase(PROP_ID(tags->aulPropTag[i]));
    return S_OK;
}

HRESULT CheckRestriction(const SRestriction* res)
{
    if (res == NULL)
        return S_OK;
    switch (res->rt) {
    case RES_AND:
    case RES_OR:
        for (ULONG i = 0; i < res->res.resAnd.cRes; ++i) {
            HRESULT hr = CheckRestriction(&res->res.resAnd.lpRes[i]);
            if (FAILED(hr))
                return hr;
        }
        return S_OK;
    case RES_NOT:
        return CheckRestriction(res->res.resNot.lpRes);
    case RES_CONTENT:
        if (res->res.resContent.lpProp == NULL)
            return MAPI_E_INVALID_PARAMETER;
        return (res->res.resContent.ulFuzzyLevel & 0xFFFF) <= FL_PREFIX ? S_OK : MAPI_E_TOO_COMPLEX;
    case RES_PROPERTY:
        if (res->res.resProperty.lpProp == NULL)
            return MAPI_E_INVALID_PARAMETER;
        return res->res.resProperty.relop <= RELOP_NE ? S_OK : MAPI_E_TOO_COMPLEX;
    case RES_EXIST:
    case RES_BITMASK:
    case RES_COMPAREPROPS:
        return S_OK;
    default:
        return MAPI_E_TOO_COMPLEX;
    }
}

bool Matches(const SRestriction* res, const PropMap& row)
{
    if (res == NULL)
        return true;
    switch (res->rt) {
    case RES_AND:
        for (ULONG i = 0; i < res->res.resAnd.cRes; ++i)
            if (!Matches(&res->res.resAnd.lpRes[i], row))
                return false;
        return true;
    case RES_OR:
        for (ULONG i = 0; i < res->res.resOr.cRes; ++i)
            if (Matches(&res->res.resOr.lpRes[i], row))
                return true;
        return false;
    case RES_NOT:
        return !Matches(res->res.resNot.lpRes, row);
    case RES_EXIST: {
        Prop p;
        return Lookup(row, res->res.resExist.ulPropTag, &p);
    }
    case RES_CONTENT: {
        Prop have, want;
        if (!Lookup(row, res->res.resContent.ulPropTag, &have) ||
            !FromSPropValue(*res->res.resContent.lpProp, &want))
            return false;
        ULONG level = res->res.resContent.ulFuzzyLevel;
        bool ignoreCase = (level & FL_IGNORECASE) != 0;
        if (IsString(PROP_TYPE(have.tag)) && IsString(PROP_TYPE(want.tag))) {
            std::wstring h = PROP_TYPE(have.tag) == PT_UNICODE ? have.w : Widen(have.s);
            std::wstring w = PROP_TYPE(want.tag) == PT_UNICODE ? want.w : Widen(want.s);
            if (ignoreCase) {
                CharUpperBuffW(&h[0], (DWORD)h.size());
                CharUpperBuffW(&w[0], (DWORD)w.size());
            }
            switch (level & 0xFFFF) {
            case FL_SUBSTRING:
                return h.find(w) != std::wstring::npos;
            case FL_PREFIX:
                return h.compare(0, w.size(), w) == 0;
            default:
                return h == w;
            }
        }
        if (PROP_TYPE(have.tag) == PT_BINARY && PROP_TYPE(want.tag) == PT_BINARY) {
            const Bytes& h = have.bin;
            const Bytes& w = want.bin;
            switch (level & 0xFFFF) {
            case FL_SUBSTRING:
                return std::search(h.begin(), h.end(), w.begin(), w.end()) != h.end() || w.empty();
            case FL_PREFIX:
                return h.size() >= w.size() && std::equal(w.begin(), w.end(), h.begin());
            default:
                return h == w;
            }
        }
        return false;
    }
    case RES_PROPERTY: {
        Prop have, want;
        if (!Lookup(row, res->res.resProperty.ulPropTag, &have) ||
            !FromSPropValue(*res->res.resProperty.lpProp, &want))
            return false;
        if (PROP_TYPE(have.tag) != PROP_TYPE(want.tag) &&
            !(IsString(PROP_TYPE(have.tag)) && IsString(PROP_TYPE(want.tag))))
            return false;
        int c = CompareValues(have, want, false);
        switch (res->res.resProperty.relop) {
        case RELOP_LT: return c < 0;
        case RELOP_LE: return c <= 0;
        case RELOP_GT: return c > 0;
        case RELOP_GE: return c >= 0;
        case RELOP_EQ: return c == 0;
        case RELOP_NE: return c != 0;
        default: return false;
        }
    }
    case RES_BITMASK: {
        Prop have;
        if (!Lookup(row, res->res.resBitMask.ulPropTag, &have))
            return false;
        bool zero = (have.l & (LONG)res->res.resBitMask.ulMask) == 0;
        return res->res.resBitMask.relBMR == BMR_EQZ ? zero : !zero;
    }
    case RES_COMPAREPROPS: {
        Prop a, b;
        if (!Lookup(row, res->res.resCompareProps.ulPropTag1, &a) ||
            !Lookup(row, res->res.resCompareProps.ulPropTag2, &b))
            return false;
        int c = CompareValues(a, b, false);
        switch (res->res.resCompareProps.relop) {
        case RELOP_EQ: return c == 0;
        case RELOP_NE: return c != 0;
        case RELOP_LT: return c < 0;
        case RELOP_GT: return c > 0;
        default: return false;
        }
    }
    default:
        return false;
    }
}

}  // namespace standin
