// Outlook's registry category list (versions 9 to 11): the exact value written, the
// reader by the value's type, and the odd strings a user's list may hold.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CatHandler.h"
#include "sync_fixture.h"

using synctest::SetText;

namespace {

using synctest::Bytes;
using synctest::DeleteValue;
using synctest::KeyPath;
using synctest::ReadValue;
using synctest::Value;
using synctest::WriteValue;

Bytes Ansi(const std::string& text, bool nul = true)
{
    Bytes bytes(text.begin(), text.end());
    if (nul)
        bytes.push_back(0);
    return bytes;
}

Bytes Utf16(const std::wstring& text, bool nul = true)
{
    Bytes bytes;
    for (wchar_t ch : text) {
        bytes.push_back((BYTE)(ch & 0xFF));
        bytes.push_back((BYTE)(ch >> 8));
    }
    if (nul) {
        bytes.push_back(0);
        bytes.push_back(0);
    }
    return bytes;
}

// The keys are real Outlook's: what a test changes is put back as it was (ctest runs
// these tests under a resource lock of their own).
class CatRegistry : public testing::Test
{
protected:
    synctest::OutlookRegistrySnapshot m_snapshot;
};

TEST_F(CatRegistry, WritesTheExactValueForEachVersion)
{
    CCatHandler handler;
    ASSERT_EQ(handler.AddCat("green", 4L), S_OK);
    ASSERT_EQ(handler.AddCat("Blue", 7L), S_OK);

    struct Case {
        int version;
        DWORD type;
        Bytes data;
    } cases[] = {
        {9, REG_SZ, {0x42, 0x6C, 0x75, 0x65, 0x3B, 0x67, 0x72, 0x65, 0x65, 0x6E, 0x00}},
        {10, REG_BINARY, {0x42, 0, 0x6C, 0, 0x75, 0, 0x65, 0, 0x3B, 0, 0x67, 0, 0x72, 0, 0x65, 0,
                          0x65, 0, 0x6E, 0, 0, 0}},
        {11, REG_BINARY, {0x42, 0, 0x6C, 0, 0x75, 0, 0x65, 0, 0x3B, 0, 0x67, 0, 0x72, 0, 0x65, 0,
                          0x65, 0, 0x6E, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // The import creates a missing key.
        RegDeleteKeyA(HKEY_CURRENT_USER, KeyPath(c.version).c_str());
        EXPECT_EQ(handler.ImportCatListIntoRegistry(c.version), S_OK) << c.version;
        Value value = ReadValue(c.version);
        ASSERT_TRUE(value.present) << c.version;
        EXPECT_EQ(value.type, c.type) << c.version;
        EXPECT_EQ(value.data, c.data) << c.version;
    }
}

TEST_F(CatRegistry, ImportReplacesTheWholeValue)
{
    WriteValue(11, REG_BINARY, Utf16(L"Old;List;With;Many;Names"));
    CCatHandler handler;
    ASSERT_EQ(handler.AddCat("K\xE4se", 1L), S_OK);
    ASSERT_EQ(handler.ImportCatListIntoRegistry(11), S_OK);
    EXPECT_EQ(ReadValue(11).data, Utf16(L"K\u00e4se"));
}

TEST_F(CatRegistry, CategoriesAsStringJoinsNamesInOrder)
{
    CCatHandler handler;
    std::wstring text = L"stale";
    EXPECT_EQ(handler.CategoriesAsString(text), S_OK);
    EXPECT_EQ(text, L"");
    ASSERT_EQ(handler.AddCat("b", 1L), S_OK);
    ASSERT_EQ(handler.AddCat("A", 2L), S_OK);
    ASSERT_EQ(handler.AddCat("c c", -1L), S_OK);
    EXPECT_EQ(handler.CategoriesAsString(text), S_OK);
    EXPECT_EQ(text, L"A;b;c c");
}

struct ReadCase
{
    const char* what;
    DWORD type;
    Bytes data;
    HRESULT result;
    const char* set;
};

TEST_F(CatRegistry, ReaderGoesByTheValuesType)
{
    const ReadCase cases[] = {
        {"ANSI text", REG_SZ, Ansi("Blue;green"), S_OK, "Blue:-1|green:-1"},
        {"UTF-16 text", REG_BINARY, Utf16(L"Blue;green"), S_OK, "Blue:-1|green:-1"},
        {"trailing separator", REG_SZ, Ansi("A;B;"), S_OK, "A:-1|B:-1"},
        {"empty piece", REG_BINARY, Utf16(L"A;;B"), S_OK, "A:-1|B:-1"},
        {"leading separator", REG_SZ, Ansi(";A"), S_OK, "A:-1"},
        {"nothing trimmed", REG_BINARY, Utf16(L" A;B "), S_OK, " A:-1|B :-1"},
        {"same name twice", REG_SZ, Ansi("Work;work"), S_OK, "Work:-1"},
        {"empty value", REG_SZ, Ansi(""), S_OK, ""},
        {"no data at all", REG_BINARY, Bytes(), S_OK, ""},
        {"UTF-16 without NUL", REG_BINARY, Utf16(L"A;Bc", false), S_OK, "A:-1|Bc:-1"},
        {"ANSI without NUL", REG_SZ, Ansi("A;Bc", false), S_OK, "A:-1|Bc:-1"},
        {"text ends at the first NUL", REG_SZ, Ansi(std::string("A;B\0C;D", 7)), S_OK,
         "A:-1|B:-1"},
        {"odd byte count", REG_BINARY, Bytes{'A', 0, ';', 0, 'B', 0, 'C'}, S_OK, "A:-1|B:-1"},
        {"names the code page cannot hold are left out", REG_BINARY,
         Utf16(L"K\u00e4se;\u65e5;\u0141\u00f3d\u017a;Work"), S_OK, "K\xE4se:-1|Work:-1"},
        {"line breaks are no names", REG_SZ, Ansi("A\r\nB;C"), S_OK, "C:-1"},
        {"expandable string", REG_EXPAND_SZ, Ansi("A;B"), S_FALSE, ""},
        {"number", REG_DWORD, Bytes{1, 0, 0, 0}, S_FALSE, ""},
    };
    for (const ReadCase& c : cases) {
        CCatHandler handler;
        EXPECT_EQ(handler.AddCatsFromRegistryValue(c.type, c.data.data(), (DWORD)c.data.size()),
                  c.result)
            << c.what;
        EXPECT_EQ(SetText(handler), c.set) << c.what;
    }
}

TEST_F(CatRegistry, ReadsTheValueOfTheVersionsKey)
{
    synctest::TraceCapture trace;
    struct Case {
        int version;
        DWORD type;
        Bytes data;
        HRESULT result;
        const char* set;
    } cases[] = {
        {11, REG_SZ, Ansi("Ansi;under 11"), S_OK, "Ansi:-1|under 11:-1"},
        {9, REG_BINARY, Utf16(L"Wide;under 9"), S_OK, "under 9:-1|Wide:-1"},
        {10, REG_EXPAND_SZ, Ansi("A;B"), S_FALSE, ""},
    };
    for (const Case& c : cases) {
        WriteValue(c.version, c.type, c.data);
        CCatHandler handler;
        EXPECT_EQ(handler.ReadCatListFromRegistry(c.version), c.result) << c.version;
        EXPECT_EQ(SetText(handler), c.set) << c.version;
    }
    EXPECT_TRUE(trace.Has("Unknown format\n")) << trace.Log();
}

TEST_F(CatRegistry, MissingKeyOrValueFails)
{
    synctest::TraceCapture trace;
    RegDeleteKeyA(HKEY_CURRENT_USER, KeyPath(11).c_str());
    CCatHandler handler;
    EXPECT_EQ(handler.ReadCatListFromRegistry(11), (HRESULT)0x80070002);
    EXPECT_EQ(handler.ExportCatListFromRegistry(NULL, 11), (HRESULT)0x80070002);
    EXPECT_TRUE(trace.Has("RegOpenKeyEx() failed: lError=0x2\n")) << trace.Log();

    WriteValue(11, REG_SZ, Ansi("A"));
    DeleteValue(11);
    EXPECT_EQ(handler.ReadCatListFromRegistry(11), (HRESULT)0x80070002);
    EXPECT_TRUE(trace.Has("RegQueryValueEx() failed: lError=0x2\n")) << trace.Log();
    EXPECT_EQ(SetText(handler), "");
}

TEST_F(CatRegistry, ColoursDoNotSurviveTheRegistry)
{
    CCatHandler written;
    ASSERT_EQ(written.AddCat("Red", 0L), S_OK);
    ASSERT_EQ(written.AddCat("Blue", 7L), S_OK);
    ASSERT_EQ(written.ImportCatListIntoRegistry(10), S_OK);
    CCatHandler read;
    ASSERT_EQ(read.ReadCatListFromRegistry(10), S_OK);
    EXPECT_EQ(SetText(read), "Blue:-1|Red:-1");
}

}  // namespace
