// The shared-list body: reading lines into the set, writing the set back, the colour
// rules, and names the body cannot carry.
#include <windows.h>
#include <mapix.h>

#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "CatHandler.h"
#include "sync_fixture.h"

using synctest::BodyText;
using synctest::SetText;

namespace {

struct BodyCase
{
    const char* body;
    HRESULT result;
    const char* set;  // what the set holds afterwards
};

const BodyCase s_bodyCases[] = {
    // Line ends: CR LF, LF, CR; empty lines are skipped.
    {"Work;3\r\nhome;-1\r\n", S_OK, "home:-1|Work:3"},
    {"Work;3\nhome;-1\n", S_OK, "home:-1|Work:3"},
    {"Work;3\rhome;-1\r", S_OK, "home:-1|Work:3"},
    {"Work;3\r\n\r\n\n\rhome;-1", S_OK, "home:-1|Work:3"},
    {"", S_OK, ""},
    {"\r\n\r\n\n", S_OK, ""},
    // Leading ';' are dropped.
    {";Work;3", S_OK, "Work:3"},
    {";;Work;3\r\n", S_OK, "Work:3"},
    // Colour text read like strtol; the first corrupt line ends the read.
    {"A;1\r\nWork\r\nB;2\r\n", MAPI_E_CORRUPT_DATA, "A:1"},
    {"A;1\r\nWork;\r\nB;2\r\n", MAPI_E_CORRUPT_DATA, "A:1"},
    {"Work;abc", MAPI_E_CORRUPT_DATA, ""},
    {"Work; ", MAPI_E_CORRUPT_DATA, ""},
    {"Work;+", MAPI_E_CORRUPT_DATA, ""},
    {"Work;7x", S_OK, "Work:7"},
    {"Work; 7", S_OK, "Work:7"},
    {"Work;+7", S_OK, "Work:7"},
    {"Work;0", S_OK, "Work:0"},
    {"Work;-0", S_OK, "Work:0"},
    {"Work;-1", S_OK, "Work:-1"},
    {"Work;24", S_OK, "Work:24"},
    {"Work;99", S_OK, "Work:-1"},
    {"Work;-2", S_OK, "Work:-1"},
    {"Work;2147483647", S_OK, "Work:-1"},
    {"Work;99999999999", MAPI_E_CORRUPT_DATA, ""},
    {"Work;-99999999999", MAPI_E_CORRUPT_DATA, ""},
    {"Work;2147483648", MAPI_E_CORRUPT_DATA, ""},
    {"Work;5;extra", S_OK, "Work:5"},
    {"Work;5;;;", S_OK, "Work:5"},
    // Nothing is trimmed; high bytes are taken as they are.
    {"Work ;5", S_OK, "Work :5"},
    {" Work;5", S_OK, " Work:5"},
    {"K\xE4se;4", S_OK, "K\xE4se:4"},
    // Duplicates: the first line wins; CAT_S_EXISTS when the last line repeated a name.
    {"Work;3\r\nWORK;5\r\n", CAT_S_EXISTS, "Work:3"},
    {"Work;3\r\nWORK;5\r\nA;1\r\n", S_OK, "A:1|Work:3"},
    // What a name the body cannot carry would turn into.
    {"a;b;2\r\n", MAPI_E_CORRUPT_DATA, ""},
    {";-1\r\n", MAPI_E_CORRUPT_DATA, ""},
};

TEST(CatBody, ReadsLinesByTheRules)
{
    for (const BodyCase& c : s_bodyCases) {
        CCatHandler handler;
        EXPECT_EQ(handler.InterpretBodyText(c.body), c.result) << c.body;
        EXPECT_EQ(SetText(handler), c.set) << c.body;
    }
}

TEST(CatBody, ReadReplacesTheWholeSet)
{
    CCatHandler handler;
    ASSERT_EQ(handler.AddCat("Old", 1L), S_OK);
    EXPECT_EQ(handler.InterpretBodyText("New;2\r\n"), S_OK);
    EXPECT_EQ(SetText(handler), "New:2");
}

TEST(CatBody, BodyWithoutLinesGivesTheCallersResult)
{
    CCatHandler handler;
    EXPECT_EQ(handler.InterpretBodyText("\r\n", MAPI_W_ERRORS_RETURNED), MAPI_W_ERRORS_RETURNED);
    EXPECT_EQ(handler.InterpretBodyText(NULL, MAPI_W_ERRORS_RETURNED), MAPI_W_ERRORS_RETURNED);
    EXPECT_EQ(handler.InterpretBodyText("A;1", MAPI_W_ERRORS_RETURNED), S_OK);
}

TEST(CatBody, WritesAscendingLinesWithCrLf)
{
    CCatHandler handler;
    EXPECT_EQ(BodyText(handler), "");
    ASSERT_EQ(handler.AddCat("Work", 3L), S_OK);
    ASSERT_EQ(handler.AddCat("home", -1L), S_OK);
    std::string body = BodyText(handler);
    EXPECT_EQ(body, "home;-1\r\nWork;3\r\n");
    EXPECT_EQ(body.size(), 17u);
}

TEST(CatBody, WrittenBodyReadsBackTheSameSet)
{
    CCatHandler written;
    const char* names[] = {"Work", "home", " spaced ", "K\xE4se", "a-b", "_x", "24", "Z"};
    long colour = -1;
    for (const char* name : names) {
        ASSERT_EQ(written.AddCat(name, colour), S_OK) << name;
        colour = (colour + 5) % 25;
    }
    std::string body = BodyText(written);
    CCatHandler read;
    EXPECT_EQ(read.InterpretBodyText(body.c_str()), S_OK);
    EXPECT_EQ(SetText(read), SetText(written));
    EXPECT_EQ(BodyText(read), body);
}

TEST(CatBody, AddCatReportsAnExistingName)
{
    synctest::TraceCapture trace;
    CCatHandler handler;
    EXPECT_EQ(handler.AddCat("Work", 3L), S_OK);
    EXPECT_EQ(handler.AddCat("WORK", 5L), CAT_S_EXISTS);
    EXPECT_EQ(handler.AddCat("work", "7"), CAT_S_EXISTS);
    EXPECT_EQ(SetText(handler), "Work:3");
    EXPECT_TRUE(trace.Has("Skip category. Category exists = <WORK,5>\n")) << trace.Log();
}

// The body cannot carry these names: refused before they reach a set.
TEST(CatBody, AddCatRefusesNamesTheBodyCannotCarry)
{
    synctest::TraceCapture trace;
    const char* names[] = {"", "a;b", ";a", "a;", "a\rb", "a\n", "\r\n"};
    for (const char* name : names) {
        CCatHandler handler;
        EXPECT_EQ(handler.AddCat(name, 2L), E_INVALIDARG) << name;
        EXPECT_EQ(handler.AddCat(name, "2"), E_INVALIDARG) << name;
        ULONG count = 99;
        EXPECT_EQ(handler.GetCatCount(&count), S_OK);
        EXPECT_EQ(count, 0u) << name;
    }
    CCatHandler handler;
    EXPECT_EQ(handler.AddCat(NULL, 2L), E_INVALIDARG);
    EXPECT_TRUE(trace.Has("Category name not allowed in the shared list: <a;b>.")) << trace.Log();
}

TEST(CatBody, AddCatWithColourTextFollowsTheBodyRules)
{
    synctest::TraceCapture trace;
    CCatHandler handler;
    EXPECT_EQ(handler.AddCat("A", "abc"), MAPI_E_CORRUPT_DATA);
    EXPECT_EQ(handler.AddCat("B", "30"), S_OK);
    EXPECT_EQ(handler.AddCat("C", "12"), S_OK);
    EXPECT_EQ(SetText(handler), "B:-1|C:12");
    std::string log = trace.Log();
    EXPECT_NE(log.find("strtol(\"abc\") failed: hr = 0x8004011b\n"), std::string::npos) << log;
    EXPECT_NE(log.find("lColor = 30 out of color range."), std::string::npos) << log;
}

// The first colour text parsed switches the name folding to the user's locale.
TEST(CatBody, ColourTextSwitchesTheFoldToTheUsersLocale)
{
    char codePage[8] = {0};
    GetLocaleInfoA(GetUserDefaultLCID(), LOCALE_IDEFAULTANSICODEPAGE, codePage, sizeof(codePage));
    if (strcmp(codePage, "1252") != 0)
        GTEST_SKIP() << "the user's default locale uses code page " << codePage << ", not 1252";

    UseCCategoryLocale();
    CCatHandler before;
    EXPECT_EQ(before.AddCat("\xE4", 1L), S_OK);
    EXPECT_EQ(before.AddCat("\xC4", 2L), S_OK);  // two names under the "C" rules

    CCatHandler after;
    EXPECT_EQ(after.AddCat("\xE4", "1"), S_OK);
    EXPECT_EQ(after.AddCat("\xC4", 2L), CAT_S_EXISTS);
    EXPECT_EQ(after.InterpretBodyText("\xC4pfel;3\r\n\xE4PFEL;4\r\n"), CAT_S_EXISTS);
    EXPECT_EQ(SetText(after), "\xC4pfel:3");
    UseCCategoryLocale();
}

TEST(CatBody, AllocationFailureEndsTheRead)
{
    CCatHandler handler;
    SetCategoryAllocFailureAfter(2);  // the first category takes a node and a name
    EXPECT_EQ(handler.InterpretBodyText("A;1\r\nB;2\r\nC;3\r\n"), E_OUTOFMEMORY);
    SetCategoryAllocFailureAfter(-1);
    EXPECT_EQ(SetText(handler), "A:1");
}

TEST(CatBody, GetCatItemContract)
{
    CCatHandler handler;
    ASSERT_EQ(handler.AddCat("B", 2L), S_OK);
    ASSERT_EQ(handler.AddCat("a", 1L), S_OK);
    EXPECT_EQ(handler.GetCatItem(0, NULL), E_INVALIDARG);

    CatElement element = {NULL, 77};
    EXPECT_EQ(handler.GetCatItem(2, &element), S_OK);
    EXPECT_EQ(element.pszName, nullptr);
    EXPECT_EQ(element.lColor, 77);

    char mine[] = "mine";
    element.pszName = mine;
    EXPECT_EQ(handler.GetCatItem(0, &element), S_OK);
    EXPECT_EQ(element.pszName, mine);
    EXPECT_EQ(element.lColor, 77);

    element.pszName = NULL;
    EXPECT_EQ(handler.GetCatItem(1, &element), S_OK);
    ASSERT_NE(element.pszName, nullptr);
    EXPECT_STREQ(element.pszName, "B");
    EXPECT_EQ(element.lColor, 2);
    free(element.pszName);
}

TEST(CatBody, RemoveAndClear)
{
    CCatHandler handler;
    ASSERT_EQ(handler.AddCat("Work", 1L), S_OK);
    ASSERT_EQ(handler.AddCat("Home", 2L), S_OK);
    EXPECT_EQ(handler.RemoveCat("absent", -1), S_OK);
    EXPECT_EQ(handler.RemoveCat("work", -1), S_OK);
    EXPECT_EQ(SetText(handler), "Home:2");
    EXPECT_EQ(handler.ClearCats(), S_OK);
    EXPECT_EQ(SetText(handler), "");
    EXPECT_EQ(handler.GetCatCount(NULL), E_INVALIDARG);
}

TEST(CatBody, GetNextLineAndSplitCatLine)
{
    char line[64];
    const char* text = ";;a;1\r\nb";
    const char* pos = CCatHandler::GetNextLine(text, line);
    EXPECT_STREQ(line, "");
    EXPECT_EQ(pos, text + 1);
    pos = CCatHandler::GetNextLine(pos, line);
    EXPECT_EQ(pos, text + 2);
    pos = CCatHandler::GetNextLine(pos, line);
    EXPECT_STREQ(line, "a;1");
    EXPECT_EQ(pos, text + 6);
    pos = CCatHandler::GetNextLine(pos, line);
    EXPECT_STREQ(line, "");
    pos = CCatHandler::GetNextLine(pos, line);
    EXPECT_STREQ(line, "b");
    EXPECT_EQ(pos, nullptr);

    struct Split {
        const char* line;
        const char* name;
        const char* colour;
    } splits[] = {
        {"Work;3", "Work", "3"},
        {"Work", "Work", ""},
        {"Work;", "Work", ""},
        {"Work;5;extra;more", "Work", "5"},
        {"a b ; 7 ", "a b ", " 7 "},
    };
    for (const Split& s : splits) {
        char name[64] = "x";
        char colour[64] = "x";
        CCatHandler::SplitCatLine(s.line, name, colour);
        EXPECT_STREQ(name, s.name) << s.line;
        EXPECT_STREQ(colour, s.colour) << s.line;
    }
}

}  // namespace
