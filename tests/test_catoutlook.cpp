// The category handler against the stand-in profile and Outlook: the shared-list message,
// Outlook's XML category list message, and the choice by Outlook version.
#include <windows.h>
#include <mapix.h>

#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CatHandler.h"
#include "Settings.h"
#include "helpers.h"
#include "standin.h"
#include "sync_fixture.h"
#include "codepage_fixture.h"

using synctest::SetText;
using synctest::XmlTempFiles;

namespace {

const char s_outlookXml[] =
    "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n"
    "<categories default=\"Red Category\" lastSavedSession=\"2\" "
    "lastSavedTime=\"2009-03-02T10:11:12.000\" xmlns=\"CategoryList.xsd\">"
    "<category name=\"Red Category\" color=\"0\" keyboardShortcut=\"0\" usageCount=\"7\" "
    "lastTimeUsed=\"2009-03-02T10:11:12.000\" guid=\"{3A6D9B56-1B5F-4D7A-9C3C-5B7D0C2F0E11}\" "
    "renameOnFirstUse=\"1\"/>"
    "<category name=\"Blue Category\" color=\"7\" keyboardShortcut=\"0\" usageCount=\"0\" "
    "guid=\"{7C1E2A0B-0D24-4F61-A3B5-1E9C8D7F6A52}\" renameOnFirstUse=\"1\"/>"
    "</categories>";

standin::Bytes AsBytes(const std::string& text)
{
    return standin::Bytes(text.begin(), text.end());
}

std::string AsString(const standin::Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

void Configure(standin::Store* store, standin::Message* message)
{
    standin::Bytes key = store->RecordKey();
    standin::Bytes id = message->EntryId();
    SBinary keyBin = {(ULONG)key.size(), key.data()};
    SBinary idBin = {(ULONG)id.size(), id.data()};
    ASSERT_EQ(g_Settings.SetStoreRecordKey(&keyBin), S_OK);
    ASSERT_EQ(g_Settings.SetItemEntryId(&idBin), S_OK);
}

class SharedList : public testing::Test
{
protected:
    void SetUp() override
    {
        m_mailbox = m_profile.AddStore("Mailbox", true);
        m_list = m_mailbox->IpmSubtree()->AddFolder("Shared")->AddMessage(
            "Categories", "Work;3\r\nhome;-1\r\n", "IPM.Post");
        m_outlook.reset(new standin::Outlook(&m_profile, "12.0.4518.1014"));
        Configure(m_mailbox, m_list);
        m_tempBefore = XmlTempFiles();
        m_liveObjects = standin::LiveObjects();
        m_liveBuffers = standin::MapiLiveBuffers();
    }
    void TearDown() override
    {
        standin::ClearFaults();
        g_Settings.Reset();
        EXPECT_EQ(XmlTempFiles(), m_tempBefore);
        EXPECT_EQ(standin::LiveObjects(), m_liveObjects);
        EXPECT_EQ(standin::MapiLiveBuffers(), m_liveBuffers);
        EXPECT_EQ(standin::MapiBadFrees(), 0);
        m_outlook.reset();
    }

    IDispatch* App() { return m_outlook->Application(); }
    standin::Folder* Calendar() { return m_mailbox->Calendar(); }
    std::vector<standin::Message*> CategoryMessages() { return Calendar()->Messages(true); }
    std::string Body() { return m_list->String(PR_BODY_A); }

    standin::Profile m_profile{"Default"};
    standin::Store* m_mailbox = NULL;
    standin::Message* m_list = NULL;
    std::unique_ptr<standin::Outlook> m_outlook;
    std::vector<std::string> m_tempBefore;
    long m_liveObjects = 0;
    long m_liveBuffers = 0;
};

// ---- The shared-list body ----

TEST_F(SharedList, InterpretBodyReadsTheMessage)
{
    ASSERT_TRUE(standin::TestMapi32Loaded());
    CCatHandler handler;
    EXPECT_EQ(handler.InterpretBody(App()), S_OK);
    EXPECT_EQ(SetText(handler), "home:-1|Work:3");
}

TEST_F(SharedList, InterpretBodyWithoutListOrBodyGivesAnEmptySet)
{
    CCatHandler handler;
    m_list->RemoveProp(PR_BODY_A);
    EXPECT_EQ(handler.InterpretBody(App()), MAPI_W_ERRORS_RETURNED);
    EXPECT_EQ(SetText(handler), "");

    g_Settings.Reset();
    ASSERT_EQ(handler.AddCat("Old", 1L), S_OK);
    EXPECT_EQ(handler.InterpretBody(App()), S_OK);
    EXPECT_EQ(SetText(handler), "");
}

TEST_F(SharedList, InterpretBodyOfAMissingListFails)
{
    CCatHandler handler;
    m_list->Delete();
    EXPECT_EQ(handler.InterpretBody(App()), MAPI_E_NOT_FOUND);
    m_profile.RemoveStore(m_mailbox);
    EXPECT_EQ(handler.InterpretBody(App()), MAPI_E_NOT_FOUND);
    EXPECT_EQ(SetText(handler), "");
}

TEST_F(SharedList, SaveChangesIntoMsgWritesTheBodyAndKeepsTheMessage)
{
    CCatHandler handler;
    ASSERT_EQ(handler.AddCat("Zed", 24L), S_OK);
    ASSERT_EQ(handler.AddCat("alpha", 0L), S_OK);
    int saves = m_list->SaveCount();
    EXPECT_EQ(handler.SaveChangesIntoMsg(App()), S_OK);
    EXPECT_EQ(Body(), "alpha;0\r\nZed;24\r\n");
    EXPECT_EQ(m_list->SaveCount(), saves + 1);
    EXPECT_EQ(m_list->String(PR_SUBJECT_A), "Categories");
    EXPECT_EQ(m_list->String(PR_MESSAGE_CLASS_A), "IPM.Post");

    CCatHandler read;
    EXPECT_EQ(read.InterpretBody(App()), S_OK);
    EXPECT_EQ(SetText(read), SetText(handler));

    CCatHandler empty;
    EXPECT_EQ(empty.SaveChangesIntoMsg(App()), S_OK);
    EXPECT_TRUE(m_list->HasProp(PR_BODY_A));
    EXPECT_EQ(Body(), "");
}

TEST_F(SharedList, FailedWriteLeavesTheBodyAsItWas)
{
    synctest::TraceCapture trace;
    CCatHandler handler;
    ASSERT_EQ(handler.AddCat("New", 1L), S_OK);
    standin::FailCall("IMessage::SetProps", 1, E_ACCESSDENIED);
    EXPECT_EQ(handler.SaveChangesIntoMsg(App()), E_ACCESSDENIED);
    EXPECT_EQ(Body(), "Work;3\r\nhome;-1\r\n");
    standin::FailCall("IMessage::SaveChanges", 1, MAPI_E_NO_ACCESS);
    EXPECT_EQ(handler.SaveChangesIntoMsg(App()), MAPI_E_NO_ACCESS);
    EXPECT_EQ(Body(), "Work;3\r\nhome;-1\r\n");
    EXPECT_TRUE(trace.Has("SaveChanges() failed. hr = 80070005\n")) << trace.Log();
    EXPECT_TRUE(trace.Has("SetBody() failed. hr = 80070005\n")) << trace.Log();

    g_Settings.Reset();
    EXPECT_EQ(handler.SaveChangesIntoMsg(App()), MAPI_E_NOT_FOUND);
}

// ---- Outlook's XML category list ----

TEST_F(SharedList, ImportCreatesTheCategoryMessageOnceAndFindsItAgain)
{
    ASSERT_TRUE(CategoryMessages().empty());
    CCatHandler first;
    ASSERT_EQ(first.AddCat("One", 1L), S_OK);
    EXPECT_EQ(first.ImportCatListIntoOutlook(App(), 12), S_OK);
    std::vector<standin::Message*> messages = CategoryMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0]->Associated());
    EXPECT_EQ(messages[0]->String(PR_MESSAGE_CLASS_A), "IPM.Configuration.CategoryList");
    EXPECT_EQ(messages[0]->String(PR_SUBJECT_A), "IPM.Configuration.CategoryList");
    std::string text;
    ASSERT_EQ(first.CategoriesAsXML(text), S_OK);
    EXPECT_EQ(AsString(messages[0]->Binary(PR_ROAMING_XMLSTREAM)), text);

    CCatHandler second;
    ASSERT_EQ(second.AddCat("Two", 2L), S_OK);
    EXPECT_EQ(second.ImportCatListIntoOutlook(App(), 12), S_OK);
    ASSERT_EQ(CategoryMessages().size(), 1u);
    ASSERT_EQ(second.CategoriesAsXML(text), S_OK);
    EXPECT_EQ(AsString(messages[0]->Binary(PR_ROAMING_XMLSTREAM)), text);
}

TEST_F(SharedList, CategoryMessageClassMatchesWholeAndWithoutCase)
{
    standin::Message* lower = Calendar()->AddMessage("x", NULL, "ipm.configuration.categorylist", true);
    standin::Message* longer =
        Calendar()->AddMessage("y", NULL, "IPM.Configuration.CategoryList.Old", true);
    longer->SetBinary(PR_ROAMING_XMLSTREAM, AsBytes("old"));
    CCatHandler handler;
    ASSERT_EQ(handler.AddCat("A", 1L), S_OK);
    EXPECT_EQ(handler.ImportCatListIntoOutlook(App(), 12), S_OK);
    EXPECT_EQ(CategoryMessages().size(), 2u);
    EXPECT_TRUE(lower->HasProp(PR_ROAMING_XMLSTREAM));
    EXPECT_EQ(AsString(longer->Binary(PR_ROAMING_XMLSTREAM)), "old");

    // Only the longer class: not found, so a new message is made.
    lower->Delete();
    EXPECT_EQ(handler.ImportCatListIntoOutlook(App(), 12), S_OK);
    EXPECT_EQ(CategoryMessages().size(), 2u);
    EXPECT_EQ(AsString(longer->Binary(PR_ROAMING_XMLSTREAM)), "old");
}

TEST_F(SharedList, LargeSetReachesThePropertyByteForByte)
{
    CCatHandler handler;
    for (int i = 0; i < 600; ++i) {
        char name[64];
        snprintf(name, sizeof(name), "Category %04d K\xE4se & <%d>", i, i * 7);
        ASSERT_EQ(handler.AddCat(name, (long)(i % 26) - 1), S_OK);
    }
    std::string text;
    ASSERT_EQ(handler.CategoriesAsXML(text), S_OK);
    ASSERT_GT(text.size(), 20000u);
    EXPECT_EQ(handler.ImportCatListIntoOutlook(App(), 12), S_OK);
    ASSERT_EQ(CategoryMessages().size(), 1u);
    standin::Bytes stored = CategoryMessages()[0]->Binary(PR_ROAMING_XMLSTREAM);
    EXPECT_EQ(stored.size(), text.size());
    EXPECT_TRUE(AsString(stored) == text);

    CCatHandler read;
    ASSERT_EQ(read.ReadCatListFromXML(stored.data(), (ULONG)stored.size()), S_OK);
    EXPECT_EQ(SetText(read), SetText(handler));
}

TEST_F(SharedList, FailedImportLeavesTheUsersListAsItWas)
{
    standin::Message* config =
        Calendar()->AddMessage("c", NULL, "IPM.Configuration.CategoryList", true);
    config->SetBinary(PR_ROAMING_XMLSTREAM, AsBytes(s_outlookXml));
    CCatHandler handler;
    ASSERT_EQ(handler.AddCat("New", 1L), S_OK);
    const char* faults[] = {"IMessage::SetProps", "IMessage::SaveChanges",
                            "IMAPIFolder::GetContentsTable", "IMAPITable::QueryRows",
                            "IMAPIFolder::OpenEntry"};
    for (const char* method : faults) {
        standin::FailCall(method, 1, MAPI_E_CALL_FAILED);
        EXPECT_EQ(handler.ImportCatListIntoOutlook(App(), 12), MAPI_E_CALL_FAILED) << method;
        standin::ClearFaults();
        EXPECT_EQ(AsString(config->Binary(PR_ROAMING_XMLSTREAM)), s_outlookXml) << method;
        EXPECT_EQ(CategoryMessages().size(), 1u) << method;
    }
}

TEST_F(SharedList, ExportReadsOutlooksListIntoTheSharedList)
{
    standin::Message* config =
        Calendar()->AddMessage("c", NULL, "IPM.Configuration.CategoryList", true);
    config->SetBinary(PR_ROAMING_XMLSTREAM, AsBytes(s_outlookXml));
    CCatHandler handler;
    EXPECT_EQ(handler.ExportCatListFromOutlook(App(), 12), S_OK);
    EXPECT_EQ(Body(), "Blue Category;7\r\nRed Category;0\r\n");
}

TEST_F(SharedList, ExportOfAStreamThatIsNoXmlSavesAnEmptyList)
{
    standin::Message* config =
        Calendar()->AddMessage("c", NULL, "IPM.Configuration.CategoryList", true);
    config->SetBinary(PR_ROAMING_XMLSTREAM, AsBytes("garbage, not XML"));
    CCatHandler handler;
    EXPECT_EQ(handler.ExportCatListFromOutlook(App(), 12), S_OK);
    EXPECT_EQ(Body(), "");
}

TEST_F(SharedList, ExportWithoutCategoryMessageCreatesItAndSavesNothing)
{
    synctest::TraceCapture trace;
    CCatHandler handler;
    EXPECT_EQ(handler.ExportCatListFromOutlook(App(), 12), MAPI_E_NOT_FOUND);
    EXPECT_EQ(Body(), "Work;3\r\nhome;-1\r\n");
    ASSERT_EQ(CategoryMessages().size(), 1u);
    EXPECT_FALSE(CategoryMessages()[0]->HasProp(PR_ROAMING_XMLSTREAM));
    std::string log = trace.Log();
    EXPECT_NE(log.find("failed: !pRows->cRows. hr=0x8004010f\n"), std::string::npos) << log;
    EXPECT_NE(log.find("HrGetOneProp() failed: hr=0x8004010f\n"), std::string::npos) << log;
}

// ---- The choice by Outlook version ----

class ByVersion : public SharedList
{
protected:
    synctest::OutlookRegistrySnapshot m_snapshot;
};

TEST_F(ByVersion, ImportGoesWhereTheRunningOutlookKeepsItsList)
{
    struct Case {
        const char* version;
        bool registry;    // the value of 9 to 11
        bool xml;         // the calendar's category message
        const char* trace;
    } cases[] = {
        {"8.0.0.4202", false, false, "Unsupported Outlook Version: 8\n"},
        {"9.0.0.2711", true, false, NULL},
        {"11.0.5604", true, false, NULL},
        {"12.0.4518.1014", false, true, NULL},
        {"14.0.4760.1000", false, true, "Unknown Outlook Version: 14\n"},
        {"-3.0", false, true, "Unknown Outlook Version: -3\n"},
    };
    for (const Case& c : cases) {
        synctest::TraceCapture trace;
        for (standin::Message* m : CategoryMessages())
            m->Delete();
        for (int v : {9, 11})
            synctest::DeleteValue(v);
        m_outlook->SetVersion(c.version);
        CCatHandler handler;
        ASSERT_EQ(handler.AddCat("Blue", 7L), S_OK);
        EXPECT_EQ(handler.ImportIntoOutlook(App()), S_OK) << c.version;
        int major = atoi(c.version);
        bool wroteRegistry = false;
        for (int v : {9, 11})
            wroteRegistry = wroteRegistry || synctest::ReadValue(v).present;
        EXPECT_EQ(wroteRegistry, c.registry) << c.version;
        if (c.registry) {
            EXPECT_TRUE(synctest::ReadValue(major).present) << c.version;
        }
        EXPECT_EQ(!CategoryMessages().empty(), c.xml) << c.version;
        if (c.trace) {
            EXPECT_TRUE(trace.Has(c.trace)) << c.version << trace.Log();
        }
    }
}

TEST_F(ByVersion, ExportReadsWhereTheRunningOutlookKeepsItsList)
{
    synctest::WriteValue(11, REG_BINARY, {'R', 0, 'e', 0, 'g', 0, 0, 0});
    synctest::WriteValue(9, REG_SZ, {'N', 'i', 'n', 'e', 0});
    standin::Message* config =
        Calendar()->AddMessage("c", NULL, "IPM.Configuration.CategoryList", true);
    config->SetBinary(PR_ROAMING_XMLSTREAM, AsBytes(s_outlookXml));
    struct Case {
        const char* version;
        const char* body;
    } cases[] = {
        {"8.0", "unchanged"},
        {"9.0", "Nine;-1\r\n"},
        {"11.0", "Reg;-1\r\n"},
        {"12.0", "Blue Category;7\r\nRed Category;0\r\n"},
        {"14.0", "Blue Category;7\r\nRed Category;0\r\n"},
        {"-1", "Blue Category;7\r\nRed Category;0\r\n"},
    };
    for (const Case& c : cases) {
        m_list->SetString(PR_BODY_A, "unchanged");
        m_outlook->SetVersion(c.version);
        CCatHandler handler;
        EXPECT_EQ(handler.ExportFromOutlook(App()), S_OK) << c.version;
        EXPECT_EQ(Body(), c.body) << c.version;
    }
}

// The registry form saves the shared list only from a value it could read.
TEST_F(ByVersion, ExportOfTheRegistryFormSavesOnlyAReadableValue)
{
    struct Case {
        const char* what;
        const char* version;
        int key;        // the version whose key the case prepares
        bool keyMissing;
        DWORD type;
        synctest::Bytes data;
        HRESULT result;
        const char* body;
    } cases[] = {
        {"key missing", "11.0", 11, true, 0, {}, (HRESULT)0x80070002, "unchanged"},
        {"empty value", "10.0", 10, false, REG_SZ, {0}, S_OK, ""},
        {"expandable string", "10.0", 10, false, REG_EXPAND_SZ, {'A', ';', 'B', 0}, S_OK,
         "unchanged"},
    };
    for (const Case& c : cases) {
        if (c.keyMissing)
            RegDeleteKeyA(HKEY_CURRENT_USER, synctest::KeyPath(c.key).c_str());
        else
            synctest::WriteValue(c.key, c.type, c.data);
        m_list->SetString(PR_BODY_A, "unchanged");
        m_outlook->SetVersion(c.version);
        CCatHandler handler;
        EXPECT_EQ(handler.ExportFromOutlook(App()), c.result) << c.what;
        EXPECT_EQ(Body(), c.body) << c.what;
    }
}

TEST_F(ByVersion, EmptySetWritesNothingAnywhere)
{
    synctest::TraceCapture trace(TRACE_WARNING);
    synctest::WriteValue(11, REG_BINARY, {'R', 0, 0, 0});
    for (const char* version : {"11.0", "12.0"}) {
        m_outlook->SetVersion(version);
        CCatHandler handler;
        EXPECT_EQ(handler.ImportIntoOutlook(App()), S_OK);
    }
    EXPECT_TRUE(CategoryMessages().empty());
    EXPECT_EQ(synctest::ReadValue(11).data, (synctest::Bytes{'R', 0, 0, 0}));
    EXPECT_TRUE(trace.Has("m_treeCategories.count() == 0.\n")) << trace.Log();
}

TEST_F(ByVersion, FailedVersionQueryIsHandedUp)
{
    m_outlook->FailVersion(E_ACCESSDENIED);
    CCatHandler handler;
    ASSERT_EQ(handler.AddCat("A", 1L), S_OK);
    EXPECT_EQ(handler.ImportIntoOutlook(App()), E_ACCESSDENIED);
    EXPECT_EQ(handler.ExportFromOutlook(App()), E_ACCESSDENIED);
    m_outlook->FailVersion(S_OK);
    EXPECT_EQ(Body(), "Work;3\r\nhome;-1\r\n");
}

}  // namespace

// ---- Lists of any size on stores with a property limit ----

namespace {

// A set whose body is at least size bytes: names of about a hundred bytes, high bytes
// and XML's special characters among them.
void FillToBodySize(CCatHandler& handler, size_t size)
{
    std::string filler(80, 'x');
    for (int i = 0; synctest::BodyText(handler).size() < size; ++i) {
        int step = std::max(1, (int)((size - synctest::BodyText(handler).size()) / 100));
        for (int j = 0; j < step; ++j, ++i) {
            char name[160];
            snprintf(name, sizeof(name), "Category %06d K\xE4se & <%s>", i, filler.c_str());
            ASSERT_EQ(handler.AddCat(name, (long)(i % 26) - 1), S_OK);
        }
    }
}

}  // namespace

// Every list arrives whole, however large and whatever the store's limit: read, saved and
// read back, imported into both forms and exported again, byte for byte.
TEST_F(ByVersion, ListsOfAnySizeArriveWhole)
{
    const size_t sizes[] = {1024, 4096, 65536, 1024 * 1024};
    const ULONG limits[] = {0, 4096, 16384};
    for (size_t size : sizes) {
        CCatHandler source;
        FillToBodySize(source, size);
        std::string body = synctest::BodyText(source);
        ULONG count = 0;
        source.GetCatCount(&count);
        // The registry form carries the names only: they come back without colour.
        CCatHandler namesOnly;
        for (ULONG i = 0; i < count; ++i) {
            CatElement e = {NULL, 0};
            ASSERT_EQ(source.GetCatItem(i, &e), S_OK);
            ASSERT_EQ(namesOnly.AddCat(e.pszName, -1L), S_OK);
            free(e.pszName);
        }
        std::string namesBody = synctest::BodyText(namesOnly);
        for (ULONG limit : limits) {
            SCOPED_TRACE(testing::Message() << "body " << body.size() << " bytes, limit " << limit);
            m_mailbox->SetPropertyLimit(limit);
            m_list->SetString(PR_BODY_A, body);
            m_list->AddEditorFormats("Old;1");

            CCatHandler read;
            EXPECT_EQ(read.InterpretBody(App()), S_OK);
            ULONG readCount = 0;
            read.GetCatCount(&readCount);
            EXPECT_EQ(readCount, count);
            EXPECT_TRUE(synctest::BodyText(read) == body);

            m_list->SetString(PR_BODY_A, "Old;1\r\n");
            EXPECT_EQ(read.SaveChangesIntoMsg(App()), S_OK);
            EXPECT_EQ(Body().size(), body.size());
            EXPECT_TRUE(Body() == body);
            EXPECT_FALSE(m_list->HasProp(PR_RTF_COMPRESSED));
            EXPECT_FALSE(m_list->HasProp(PR_HTML));

            for (bool registry : {false, true}) {
                SCOPED_TRACE(registry ? "registry form" : "XML form");
                const std::string& expected = registry ? namesBody : body;
                m_outlook->SetVersion(registry ? "11.0.5604" : "12.0.4518.1014");
                EXPECT_EQ(read.ImportIntoOutlook(App()), S_OK);
                m_list->SetString(PR_BODY_A, "Old;1\r\n");
                CCatHandler exported;
                EXPECT_EQ(exported.ExportFromOutlook(App()), S_OK);
                EXPECT_EQ(Body().size(), expected.size());
                EXPECT_TRUE(Body() == expected);
            }
            for (standin::Message* m : CategoryMessages())
                m->Delete();
        }
    }
}

// A stream that breaks off fails the call: nothing shorter passes for the list, and
// neither list changes.
TEST_F(ByVersion, ABrokenStreamFailsAndChangesNeitherList)
{
    m_mailbox->SetPropertyLimit(4096);
    CCatHandler source;
    FillToBodySize(source, 65536);
    std::string body = synctest::BodyText(source);
    m_list->SetString(PR_BODY_A, body);
    m_outlook->SetVersion("12.0.4518.1014");
    ASSERT_EQ(source.ImportIntoOutlook(App()), S_OK);
    ASSERT_EQ(CategoryMessages().size(), 1u);
    standin::Bytes xml = CategoryMessages()[0]->Binary(PR_ROAMING_XMLSTREAM);

    for (const char* method : {"IMessage::OpenProperty", "IStream::Read"}) {
        SCOPED_TRACE(method);
        int nth = strcmp(method, "IStream::Read") == 0 ? 2 : 1;
        standin::FailCall(method, nth, STG_E_READFAULT);
        CCatHandler read;
        EXPECT_EQ(read.InterpretBody(App()), STG_E_READFAULT);
        ULONG count = 1;
        read.GetCatCount(&count);
        EXPECT_EQ(count, 0u);
        standin::FailCall(method, nth, STG_E_READFAULT);
        CCatHandler exported;
        EXPECT_EQ(exported.ExportFromOutlook(App()), STG_E_READFAULT);
        standin::ClearFaults();
        EXPECT_TRUE(Body() == body);
    }
    for (const char* method : {"IStream::Write", "IStream::Commit"}) {
        SCOPED_TRACE(method);
        CCatHandler other;
        FillToBodySize(other, 20000);
        ASSERT_EQ(other.AddCat("Another", 3L), S_OK);
        standin::FailCall(method, 1, STG_E_MEDIUMFULL, 100);
        EXPECT_EQ(other.SaveChangesIntoMsg(App()), STG_E_MEDIUMFULL);
        EXPECT_EQ(other.ImportIntoOutlook(App()), STG_E_MEDIUMFULL);
        standin::ClearFaults();
        EXPECT_TRUE(Body() == body);
        EXPECT_TRUE(CategoryMessages()[0]->Binary(PR_ROAMING_XMLSTREAM) == xml);
    }
}

// A message kept by Outlook's editor also holds the list as RTF and HTML: the save
// removes both, so nobody sees or saves back the old list.
TEST_F(SharedList, SavingTheBodyDropsTheEditorsFormats)
{
    m_list->AddEditorFormats("Old;1");
    CCatHandler handler;
    ASSERT_EQ(handler.AddCat("New", 2L), S_OK);
    EXPECT_EQ(handler.SaveChangesIntoMsg(App()), S_OK);
    EXPECT_EQ(Body(), "New;2\r\n");
    EXPECT_FALSE(m_list->HasProp(PR_RTF_COMPRESSED));
    EXPECT_FALSE(m_list->HasProp(PR_HTML));
    // A failed removal saves nothing.
    m_list->AddEditorFormats("Old;1");
    standin::FailCall("IMessage::DeleteProps", 1, MAPI_E_NO_ACCESS);
    ASSERT_EQ(handler.AddCat("Newer", 3L), S_OK);
    EXPECT_EQ(handler.SaveChangesIntoMsg(App()), MAPI_E_NO_ACCESS);
    EXPECT_EQ(Body(), "New;2\r\n");
    EXPECT_TRUE(m_list->HasProp(PR_HTML));
}

// A store that answers MAPI_E_UNKNOWN_ENTRYID for a message it no longer holds: the list
// is missing, as on any other store.
TEST_F(SharedList, AnUnknownEntryIdIsAMissingList)
{
    m_mailbox->SetUnknownEntryIdError(true);
    m_list->Delete();
    CCatHandler handler;
    EXPECT_EQ(handler.InterpretBody(App()), MAPI_E_NOT_FOUND);
    EXPECT_EQ(handler.SaveChangesIntoMsg(App()), MAPI_E_NOT_FOUND);
    EXPECT_FALSE(IsSharedCategoryListAvailable(App()));
}

// ---- Names this computer's code page cannot hold ----

// Outlook's editor on a Unicode store saves the body as PR_BODY_W: a line whose name the
// code page cannot hold is left out with its line number, never read as a look-alike;
// a body all of whose names it holds reads byte for byte as the 8-bit one.
TEST_F(SharedList, UnicodeBodyLeavesOutTheNamesTheCodePageCannotHold)
{
    ASSERT_EQ(GetACP(), 1252u) << "the cases are for code page 1252";
    struct Case {
        const char* what;
        std::wstring wide;
        const char* body;
        ULONG leftOut;
        const char* trace;
    } cases[] = {
        {"names all in the code page", L"K\x00E4se;4\r\nWork;9\r\n", "K\xE4se;4\r\nWork;9\r\n", 0, NULL},
        {"one name outside, CR LF", codepagetest::kUnicodeList, "Work;9\r\nK\xE4se;4\r\n", 1,
         codepagetest::kForeignNameLeftOut},
        {"LF only, on the third line", L"A;1\nB;2\n\x0141;3\n", "A;1\nB;2\n", 1,
         "Line 3: category name not in this computer's code page, left out: <\\u0141>\n"},
        {"after leading separators", L";;\x017A;1\r\nA;2", "A;2", 1,
         "Line 1: category name not in this computer's code page, left out: <\\u017A>\n"},
        {"a name of another script", L"B;2\r\r\x65E5;1", "B;2\r\r", 1,
         "Line 3: category name not in this computer's code page, left out: <\\u65E5>\n"},
        {"outside the code page after the name only", L"A;1;\x0141\r\n", "A;1;?\r\n", 0, NULL},
    };
    for (const Case& c : cases) {
        synctest::TraceCapture trace;
        m_list->SetUnicode(PR_BODY_W, c.wide);
        CCatHandler handler;
        char* body = NULL;
        ULONG leftOut = 0;
        EXPECT_EQ(handler.GetBody(App(), &body, &leftOut), S_OK) << c.what;
        EXPECT_EQ(std::string(body ? body : "<none>"), c.body) << c.what;
        EXPECT_EQ(leftOut, c.leftOut) << c.what;
        if (c.trace)
            EXPECT_TRUE(trace.Has(c.trace)) << c.what << trace.Log();
        else
            EXPECT_EQ(trace.Log().find("left out"), std::string::npos) << c.what;
        delete[] body;
    }

    // The whole read, also of a list too large for one property read.
    m_mailbox->SetPropertyLimit(1024);
    for (size_t filler : {0, 600}) {
        SCOPED_TRACE(filler);
        std::wstring wide = codepagetest::kUnicodeList;
        std::string expected;
        for (size_t i = 0; i < filler; ++i) {
            wide += L"Filler " + std::to_wstring(1000 + i) + L";1\r\n";
            expected += "Filler " + std::to_string(1000 + i) + ":1|";
        }
        expected += codepagetest::kUnicodeListSet;
        m_list->SetUnicode(PR_BODY_W, wide);
        synctest::TraceCapture trace;
        CCatHandler handler;
        ULONG leftOut = 0;
        EXPECT_EQ(handler.InterpretBody(App(), &leftOut), S_OK);
        EXPECT_TRUE(SetText(handler) == expected);
        EXPECT_EQ(leftOut, 1u);
        EXPECT_TRUE(trace.Has(codepagetest::kForeignNameLeftOut)) << trace.Log();
    }
}

// An 8-bit body is read as it is, byte for byte, bytes the code page leaves undefined too.
TEST_F(SharedList, EightBitBodyIsReadByteForByte)
{
    const std::string text = "K\xE4se;4\r\nodd \x81\x8D\x90;1\nWork;9";
    m_list->SetString(PR_BODY_A, text);
    CCatHandler handler;
    char* body = NULL;
    ULONG leftOut = 0;
    EXPECT_EQ(handler.GetBody(App(), &body, &leftOut), S_OK);
    EXPECT_EQ(std::string(body ? body : "<none>"), text);
    EXPECT_EQ(leftOut, 0u);
    delete[] body;
}

// The user's own list exported into the shared list: a name the code page cannot hold is
// left out, traced; the others arrive whole.
TEST_F(ByVersion, ExportLeavesOutTheNamesTheCodePageCannotHold)
{
    ASSERT_EQ(GetACP(), 1252u) << "the cases are for code page 1252";
    std::wstring names = std::wstring(L"Work;") + codepagetest::kForeignName + L";K\x00E4se;\x65E5";
    synctest::Bytes utf16((const BYTE*)names.c_str(), (const BYTE*)(names.c_str() + names.size() + 1));
    synctest::WriteValue(11, REG_BINARY, utf16);
    standin::Message* config =
        Calendar()->AddMessage("c", NULL, "IPM.Configuration.CategoryList", true);
    config->SetBinary(PR_ROAMING_XMLSTREAM,
                      AsBytes("<?xml version=\"1.0\"?><categories xmlns=\"CategoryList.xsd\">"
                              "<category name=\"Work\" color=\"9\"/>"
                              "<category name=\"\xC5\x81\xC3\xB3" "d\xC5\xBA\" color=\"3\"/>"
                              "<category name=\"K\xC3\xA4se\" color=\"4\"/></categories>"));
    struct Case {
        const char* version;
        const char* body;
    } cases[] = {
        {"11.0", "K\xE4se;-1\r\nWork;-1\r\n"},
        {"12.0", "K\xE4se;4\r\nWork;9\r\n"},
    };
    for (const Case& c : cases) {
        synctest::TraceCapture trace;
        m_list->SetString(PR_BODY_A, "unchanged");
        m_outlook->SetVersion(c.version);
        CCatHandler handler;
        EXPECT_EQ(handler.ExportFromOutlook(App()), S_OK) << c.version;
        EXPECT_EQ(Body(), c.body) << c.version;
        EXPECT_TRUE(codepagetest::HoldsNoAlteredForeignName(Body())) << c.version;
        EXPECT_TRUE(trace.Has(codepagetest::kForeignNameSkipped)) << c.version << trace.Log();
    }
}
