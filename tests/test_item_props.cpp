// Item property helpers: late-bound item properties, MAPI properties behind an item,
// named properties, subject templates.
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "helpers.h"
#include "standin.h"

using namespace standin;

namespace {

class ItemTest : public testing::Test {
protected:
    ItemTest() : profile("Items")
    {
        store = profile.AddStore("Mailbox", true);
        message = store->Inbox()->AddMessage("Budget", "text");
        message->SetBinary(PR_ROAMING_XMLSTREAM, Bytes{0x3C, 0x3F, 0x00});
        session = profile.NewSession();
        Bytes sid = store->EntryId();
        session->OpenMsgStore(0, (ULONG)sid.size(), (LPENTRYID)sid.data(), NULL, MDB_WRITE, &mdb);
        Bytes id = message->EntryId();
        ULONG type = 0;
        mdb->OpenEntry((ULONG)id.size(), (LPENTRYID)id.data(), NULL, MAPI_MODIFY, &type, (IUnknown**)&msg);
        item = NewItem(msg, true, 43);
    }
    ~ItemTest() override
    {
        AsDispatch(item)->Release();
        msg->Release();
        mdb->Release();
        session->Release();
    }
    IDispatch* Item() { return AsDispatch(item); }

    Profile profile;
    Store* store = NULL;
    Message* message = NULL;
    IMAPISession* session = NULL;
    IMsgStore* mdb = NULL;
    IMessage* msg = NULL;
    DispatchObject* item = NULL;
};

std::wstring Text(BSTR b)
{
    return b != NULL ? std::wstring(b) : std::wstring();
}

}  // namespace

TEST(SubjectTemplate, RewritesAfterTheTemplate)
{
    struct Case {
        const wchar_t* subject;
        const wchar_t* tmpl;
        const wchar_t* out;  // NULL: already follows the template
    } cases[] = {
        {L"AW: RE: Budget", L"[%u] %s", L"AW: RE: [Sales] Budget"},
        {L"AW: RE: [Sales] Budget", L"[%u] %s", NULL},
        {L"RE: Budget", L"Report", L"RE: Report"},
        {L"RE: Report", L"Report", NULL},
        {L"Budget", L"%%%x", L"%"},
        {L"Budget", L"A%sB%sC", L"ABudgetC"},
        {L"ABudgetC", L"A%sB%sC", NULL},
        {L"ABCD: x", L"[%s]", L"[ABCD: x]"},
        {L"RE:x", L"[%s]", L"[RE:x]"},
        {L"Fw: x", L"%c-%s-%C", L"Fw: Co-x-Co"},
        {L"x", L"tail%", L"tail"},
    };
    for (const Case& c : cases) {
        WCHAR out[600] = L"untouched";
        bool written = ApplySubjectTemplate(c.subject, c.tmpl, L"Sales", L"Co", out);
        if (c.out == NULL) {
            EXPECT_FALSE(written) << c.tmpl;
            EXPECT_STREQ(L"untouched", out);
        } else {
            EXPECT_TRUE(written) << c.tmpl;
            EXPECT_STREQ(c.out, out) << c.tmpl;
        }
    }
}

TEST(SubjectTemplate, LongTemplateAndPrefixesStayInTheirBuffers)
{
    std::wstring tmpl(1000, L'x');
    tmpl += L"%s";
    std::wstring subject;
    for (int i = 0; i < 200; ++i)
        subject += L"RE: ";
    subject += L"end";
    std::vector<WCHAR> out(4000, L'\0');
    EXPECT_TRUE(ApplySubjectTemplate(subject.c_str(), tmpl.c_str(), L"", L"", out.data()));
    std::wstring result(out.data());
    EXPECT_LT(result.size(), 255u + 255u + subject.size() + 1);
    EXPECT_EQ(L"end", result.substr(result.size() - 3));
}

TEST_F(ItemTest, ObjectModelProperties)
{
    bool sent = false;
    EXPECT_EQ(S_OK, GetSent(Item(), &sent));
    EXPECT_TRUE(sent);
    long itemClass = 0;
    EXPECT_EQ(S_OK, GetClass(Item(), &itemClass));
    EXPECT_EQ(43, itemClass);
    AddProperty(item, L"Class", [](VARIANT* out) {
        V_VT(out) = VT_BSTR;
        V_BSTR(out) = SysAllocString(L"43");
        return S_OK;
    });
    EXPECT_EQ(DISP_E_TYPEMISMATCH, GetClass(Item(), &itemClass));

    BSTR subject = NULL;
    EXPECT_EQ(S_OK, GetSubject(Item(), &subject));
    EXPECT_EQ(L"Budget", Text(subject));
    BSTR changed = SysAllocString(L"RE: Budget");
    EXPECT_EQ(S_OK, SetSubject(Item(), changed));
    EXPECT_EQ(S_OK, GetSubject(Item(), &subject));
    EXPECT_EQ(L"RE: Budget", Text(subject));
    SysFreeString(changed);
    SysFreeString(subject);

    BSTR entryId = NULL;
    EXPECT_EQ(S_OK, GetEntryID(Item(), &entryId));
    EXPECT_EQ(message->EntryId().size() * 2, SysStringLen(entryId));
    SysFreeString(entryId);

    SPropValue importance;
    importance.ulPropTag = PR_IMPORTANCE;
    importance.Value.l = IMPORTANCE_HIGH;
    HrSetOneProp(msg, &importance);
    EXPECT_EQ(S_OK, TouchImportance(Item()));
    LPSPropValue value = NULL;
    ASSERT_EQ(S_OK, HrGetOneProp(msg, PR_IMPORTANCE, &value));
    EXPECT_EQ(IMPORTANCE_HIGH, value->Value.l);
    MAPIFreeBuffer(value);

    BSTR unknown = SysAllocString(L"NoSuchProperty");
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(DISP_E_UNKNOWNNAME, GetOOMProp(Item(), unknown, &v));
    SysFreeString(unknown);
    IUnknown* object = NULL;
    EXPECT_EQ(E_INVALIDARG, GetMAPIObject(NULL, &object));
}

TEST_F(ItemTest, MapiPropertiesByTag)
{
    BSTR text = SysAllocString(L"keep");
    EXPECT_EQ(S_FALSE, GetOOMMapiProp(Item(), PR_SENDER_NAME_A, &text));
    EXPECT_EQ(L"keep", Text(text));
    EXPECT_EQ(S_OK, GetOOMMapiProp(Item(), PR_SUBJECT_A, &text));
    EXPECT_EQ(L"Budget", Text(text));
    EXPECT_EQ(S_OK, GetOOMMapiProp(Item(), PR_SUBJECT_W, &text));
    EXPECT_EQ(L"Budget", Text(text));
    EXPECT_EQ(S_OK, GetOOMMapiProp(Item(), PR_ROAMING_XMLSTREAM, &text));
    EXPECT_EQ(L"3C3F00", Text(text));
    EXPECT_EQ(E_INVALIDARG, GetOOMMapiProp(Item(), PR_OBJECT_TYPE, &text));  // a PT_LONG the item has
    SysFreeString(text);
}

TEST_F(ItemTest, NamedPropertiesCreatedOnFirstRead)
{
    long buffers = MapiLiveBuffers();
    BSTR name = SysAllocString(L"Tandrel Counter");
    long value = 99;
    EXPECT_EQ(S_OK, GetNamedPropLong(Item(), name, &value));
    EXPECT_EQ(0, value);
    // The read made the name known to the store.
    MAPINAMEID id;
    id.lpguid = (LPGUID)&PS_PUBLIC_STRINGS;
    id.ulKind = MNID_STRING;
    id.Kind.lpwstrName = name;
    LPMAPINAMEID names[1] = {&id};
    LPSPropTagArray tags = NULL;
    ASSERT_EQ(S_OK, msg->GetIDsFromNames(1, names, 0, &tags));
    ULONG tag = 0;
    EXPECT_EQ(S_OK, GetTag(&PS_PUBLIC_STRINGS, name, msg, &tag));
    EXPECT_EQ(PROP_ID(tags->aulPropTag[0]), PROP_ID(tag));
    EXPECT_EQ(0UL, PROP_TYPE(tag));
    MAPIFreeBuffer(tags);

    EXPECT_EQ(S_OK, SetNamedPropLong(Item(), name, 42));
    EXPECT_EQ(S_OK, GetNamedPropLong(Item(), name, &value));
    EXPECT_EQ(42, value);

    BSTR textName = SysAllocString(L"Tandrel Note");
    BSTR text = SysAllocString(L"old");
    EXPECT_EQ(S_OK, GetNamedPropString(Item(), textName, &text));
    EXPECT_EQ(L"", Text(text));
    BSTR note = SysAllocString(L"shared");
    EXPECT_EQ(S_OK, SetNamedPropString(Item(), textName, note));
    EXPECT_EQ(S_OK, GetNamedPropString(Item(), textName, &text));
    EXPECT_EQ(L"shared", Text(text));
    EXPECT_FALSE(message->HasProp(PROP_TAG(PT_STRING8, PROP_ID(tag))));  // not saved here
    SysFreeString(note);
    SysFreeString(text);
    SysFreeString(textName);

    FailCall("IMessage::GetIDsFromNames", 1, MAPI_W_ERRORS_RETURNED);
    EXPECT_EQ((HRESULT)(MAPI_W_ERRORS_RETURNED | 0x80000000), GetNamedPropLong(Item(), name, &value));
    ClearFaults();
    SysFreeString(name);
    EXPECT_EQ(buffers, MapiLiveBuffers());
}
