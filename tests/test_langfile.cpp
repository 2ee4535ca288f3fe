// Language files: header checks, body lines, the text table and the dictionary's loads.
#include <windows.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LanguageDict.h"
#include "lang_fixture.h"

using namespace langtest;

namespace {

class LanguageFileTest : public testing::Test
{
protected:
    void SetUp() override { m_folder = TempFolder("langfile"); }
    void TearDown() override { RemoveFolder(m_folder); }
    std::string Write(const std::string& name, const std::string& bytes)
    {
        std::string path = m_folder + "\\" + name;
        WriteBytes(path, bytes);
        return path;
    }
    std::string m_folder;
};

std::string Text(CLanguageDict& dict, long languageID, long textID)
{
    char* text = dict.GetLanguageText(languageID, textID);
    if (text == nullptr)
        return "<none>";
    std::string copy = text;
    free(text);
    return copy;
}

// What the reader's check and the dictionary make of one file.
struct FormatCase
{
    const char* name;
    const char* bytes;
    bool capable;          // IsCapableToLoad
    long listedID;         // its language id out (when the header could be read)
    bool loads;            // CLanguageDict::Load
    long filedID;          // the id the dictionary files it under
    long textID;           // a text to look up when it loads
    const char* expected;  // that text, or "<none>"
    const char* logged;    // a trace text the case must write, or ""
};

const FormatCase kFormatCases[] = {
    {"plain", ";L_VER:0\n; L_ID:1033\n5\tFive\n", true, 1033, true, 1033, 5, "Five", ""},
    {"byte order mark", "\xEF\xBB\xBF;L_VER:0\n; L_ID:1033\n5\tFive\n", false, 0, false, 0, 5, "<none>",
     "Failure: Invalid file format!\n"},
    {"version 1", ";L_VER:1\n; L_ID:1033\n5\tFive\n", false, 1033, false, 0, 5, "<none>",
     "for language 1033; Version number 1 unsupported!\n"},
    {"blank then 1 reads as version 0", ";L_VER: 1\n; L_ID:1033\n5\tFive\n", true, 1033, true, 1033, 5,
     "Five", ""},
    {"nothing after L_VER:", ";L_VER:\n; L_ID:1033\n5\tFive\n", false, 0, false, 0, 5, "<none>",
     "Failure: Invalid file format(3)!\n"},
    {"version 0a", ";L_VER:0a\n; L_ID:1033\n5\tFive\n", false, 0, false, 0, 5, "<none>",
     "Failure: Invalid number format!\n"},
    {"no L_VER: keyword", "; version 0\n; L_ID:1033\n5\tFive\n", false, 0, false, 0, 5, "<none>",
     "Failure: Invalid file format (2)t!\n"},
    {"L_ID: only on line 1", ";L_VER:0 L_ID:1044\n; comment\n5\tFive\n", true, 1044, false, 0, 5,
     "<none>", "Failed to get language number from file '"},
    {"two L_ID: lines, the dictionary takes the last", ";L_VER:0\n; L_ID:1031\n; L_ID:1044\n5\tFive\n",
     true, 1031, true, 1044, 5, "Five", ""},
    {"empty line ends the header before L_ID:", ";L_VER:0\n\n; L_ID:1033\n5\tFive\n", false, 0, false, 0,
     5, "<none>", "Unable to load language file due."},
    {"L_ID: then blank is id 0", ";L_VER:0\n; L_ID: 1033\n5\tFive\n", true, 0, true, 0, 5, "Five", ""},
    {"L_ID:12a is a comment to the dictionary", ";L_VER:0\n; L_ID:1031\n; L_ID:12a\n5\tFive\n", true,
     1031, true, 1031, 5, "Five", ""},
    {"L_ID: at the end of a line is a comment", ";L_VER:0\n; L_ID:1031\n; L_ID:\n5\tFive\n", true, 1031,
     true, 1031, 5, "Five", ""},
    {"blank-only body line fails the file", ";L_VER:0\n; L_ID:1033\n5\tFive\n   \n", true, 1033, false, 0,
     5, "<none>", "Failure: No head available!\n"},
    {"blank-led body line fails the file", ";L_VER:0\n; L_ID:1033\n 5\tFive\n", true, 1033, false, 0, 5,
     "<none>", "Failure: No head available!\n"},
    {"TAB-led body line fails the file", ";L_VER:0\n; L_ID:1033\n\t5\tFive\n", true, 1033, false, 0, 5,
     "<none>", "Failure: No head available!\n"},
    {"digits-only body line fails the file", ";L_VER:0\n; L_ID:1033\n5\tFive\n12\n", true, 1033, false, 0,
     5, "<none>", "Failure: No separator found!\n"},
    {"selector 0012 is text 12", ";L_VER:0\n; L_ID:1033\n0012\tTwelve\n", true, 1033, true, 1033, 12,
     "Twelve", ""},
    {"selector 12a", ";L_VER:0\n; L_ID:1033\n12a\tx\n", true, 1033, false, 0, 12, "<none>",
     "Failure: Invalid selector format for \"a\": Character 'a'!\n"},
    {"selector with a plus sign", ";L_VER:0\n; L_ID:1033\n+12\tx\n", true, 1033, false, 0, 12, "<none>",
     "Failure: Invalid selector format for \"+12\": Character '+'!\n"},
    {"selector with a minus sign", ";L_VER:0\n; L_ID:1033\n-12\tx\n", true, 1033, false, 0, 12, "<none>",
     "Failure: Invalid selector format for \"-12\": Character '-'!\n"},
    {"selector wraps modulo 2^32", ";L_VER:0\n; L_ID:1033\n4294967308\tWrapped\n", true, 1033, true, 1033,
     12, "Wrapped", ""},
    {"language id wraps modulo 2^32", ";L_VER:0\n; L_ID:4294968329\n5\tFive\n", true, 1033, true, 1033, 5,
     "Five", ""},
    {"CR inside a line disappears", ";L_VER:0\r\n; L_ID:1033\r\n5\tab\rcd\r\n", true, 1033, true, 1033, 5,
     "abcd", ""},
    {"last line without line end", ";L_VER:0\n; L_ID:1033\n5\tFive\n6\tSix", true, 1033, true, 1033, 6,
     "Six", ""},
    {"repeated text id: the later wins", ";L_VER:0\n; L_ID:1033\n5\tFirst\n5\tSecond\n", true, 1033, true,
     1033, 5, "Second", ""},
    {"backslash-n stays raw", ";L_VER:0\n; L_ID:1033\n5\tOne\\nTwo\n", true, 1033, true, 1033, 5,
     "One\\nTwo", ""},
    {"Ctrl-Z ends the file", ";L_VER:0\n; L_ID:1033\n5\tFive\n\x1A" "6\tSix\n", true, 1033, true, 1033, 6,
     "<none>", ""},
    {"empty text", ";L_VER:0\n; L_ID:1033\n5\t\n", true, 1033, true, 1033, 5, "", ""},
    {"separator run is skipped, trailing blank kept", ";L_VER:0\n; L_ID:1033\n12\t  word \n", true, 1033,
     true, 1033, 12, "word ", ""},
    {"comments and empty lines in the body", ";L_VER:0\n; L_ID:1033\n\n; note\n5\tFive\n\n", true, 1033,
     true, 1033, 5, "Five", ""},
    {"bytes of code page 1252 unchanged", ";L_VER:0\n; L_ID:1031\n5\tGr\xFCn\n", true, 1031, true, 1031, 5,
     "Gr\xFCn", ""},
    {"header ends with its L_ID: line and a line end", ";L_VER:0\n; L_ID:1033\n", true, 1033, true, 1033, 5,
     "<none>", "WARNING: Text 5 for language 1033 not present!\n"},
    // The check's header scan reaches the end of the file and marks the reader, so the
    // same reader's next open fails.
    {"header ends with its L_ID: line without a line end", ";L_VER:0\n; L_ID:1033", true, 1033, false, 0,
     5, "<none>", "WARN: Read behind end-of-file\n"},
};

TEST_F(LanguageFileTest, FormatCases)
{
    int n = 0;
    for (const FormatCase& c : kFormatCases) {
        SCOPED_TRACE(c.name);
        std::string path = Write("case" + std::to_string(n++) + ".lng", c.bytes);
        CapturedLog log(TRACE_WARNING);

        CLanguageFile reader;
        long listed = 0;
        EXPECT_EQ(reader.IsCapableToLoad(path.c_str(), &listed), c.capable ? TRUE : FALSE);
        EXPECT_EQ(listed, c.listedID);

        CLanguageDict dict;
        EXPECT_EQ(dict.Load(path.c_str()), c.loads ? TRUE : FALSE);
        if (c.loads) {
            EXPECT_NE(dict.GetLanguageObj(c.filedID), nullptr);
            EXPECT_EQ(Text(dict, c.filedID, c.textID), c.expected);
        }
        if (c.logged[0] != '\0') {
            EXPECT_TRUE(log.Has(c.logged)) << log.Text();
        }
    }
}

TEST_F(LanguageFileTest, LastHeaderLineQuirkAlsoFailsTheOpen)
{
    std::string path = Write("quirk.lng", ";L_VER:0\n; L_ID:1033");
    CapturedLog log(TRACE_WARNING);
    CLanguageDict dict;
    EXPECT_FALSE(dict.Load(path.c_str()));
    std::string text = log.Text();
    size_t warn = text.find("WARN: Read behind end-of-file\n");
    size_t null = text.find("Failure: GetLine() returned NULL!\n");
    ASSERT_NE(warn, std::string::npos) << text;
    ASSERT_NE(null, std::string::npos) << text;
    EXPECT_LT(warn, null);
    EXPECT_TRUE(log.Has("Failed to open file " + path + " (Error ")) << text;
}

TEST_F(LanguageFileTest, ReloadReplacesTheTable)
{
    std::string first = Write("first.lng", LngFile(1033, {{1, "One"}, {2, "Two"}}));
    std::string second = Write("second.lng", LngFile(1033, {{2, "Zwei"}, {3, "Drei"}}));
    CLanguage language;
    ASSERT_TRUE(language.LoadLanguage(1033, first.c_str()));
    ASSERT_TRUE(language.LoadLanguage(1033, second.c_str()));

    CapturedLog log(TRACE_WARNING);
    char* text = (char*)1;
    EXPECT_FALSE(language.Lookup(1033, 1, &text));
    EXPECT_EQ(text, nullptr);
    EXPECT_TRUE(log.Has("WARNING: Text 1 for language 1033 not present!\n"));
    ASSERT_TRUE(language.Lookup(1033, 2, &text));
    EXPECT_STREQ(text, "Zwei");
    free(text);

    // Another language id than the table's.
    text = (char*)1;
    EXPECT_FALSE(language.Lookup(1031, 2, &text));
    EXPECT_EQ(text, nullptr);
    EXPECT_TRUE(log.Has("Failure: Language 1031 required, but language 1033 loaded!\n"));

    // A file that cannot be opened leaves an empty table with the new id.
    EXPECT_FALSE(language.LoadLanguage(1044, (m_folder + "\\missing.lng").c_str()));
    EXPECT_EQ(language.GetLanguageID(), 1044);
    EXPECT_FALSE(language.Lookup(1044, 2, &text));
    EXPECT_TRUE(log.Has("Failed to open file "));
}

TEST_F(LanguageFileTest, BadLineKeepsTheTextsBeforeIt)
{
    std::string path = Write("bad.lng", ";L_VER:0\n; L_ID:1033\n1\tOne\n2x\tTwo\n3\tThree\n");
    CLanguage language;
    CapturedLog log(TRACE_ERROR);
    EXPECT_FALSE(language.LoadLanguage(1033, path.c_str()));
    EXPECT_TRUE(log.Has("IsSelectorOK() failed!\n")) << log.Text();
    char* text = nullptr;
    ASSERT_TRUE(language.Lookup(1033, 1, &text));
    EXPECT_STREQ(text, "One");
    free(text);
    EXPECT_FALSE(language.Lookup(1033, 3, &text));
}

TEST_F(LanguageFileTest, SplitLineAndArguments)
{
    CLanguageFile reader;
    struct Case {
        const char* line;
        bool ok;
        const char* head;
        const char* tail;
        const char* logged;
    } cases[] = {
        {"12\tText", true, "12", "Text", ""},
        {"12 \t \tText \t", true, "12", "Text \t", ""},
        {"12\t", true, "12", "", ""},
        {"", false, nullptr, nullptr, "Failure: No head available!\n"},
        {"\t12", false, nullptr, nullptr, "Failure: No head available!\n"},
        {"12", false, nullptr, nullptr, "Failure: No separator found!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        CapturedLog log(TRACE_ERROR);
        char* head = (char*)1;
        char* tail = (char*)1;
        EXPECT_EQ(reader.SplitLine(c.line, &head, &tail, "\t "), c.ok ? TRUE : FALSE);
        if (c.ok) {
            EXPECT_STREQ(head, c.head);
            EXPECT_STREQ(tail, c.tail);
        } else {
            EXPECT_EQ(head, nullptr);
            EXPECT_EQ(tail, nullptr);
            EXPECT_TRUE(log.Has(c.logged)) << log.Text();
        }
        free(head == (char*)1 ? nullptr : head);
        free(tail == (char*)1 ? nullptr : tail);
    }

    CapturedLog log(TRACE_ERROR);
    char* head = nullptr;
    char* tail = nullptr;
    EXPECT_FALSE(reader.SplitLine(nullptr, &head, &tail, "\t "));
    EXPECT_FALSE(reader.SplitLine("1 x", &head, &tail, nullptr));
    EXPECT_FALSE(reader.IsCharIn('a', nullptr));
    EXPECT_FALSE(reader.IsCharIn('\0', "abc"));
    EXPECT_FALSE(reader.GetLine(nullptr));
    EXPECT_FALSE(reader.ReadVersion());
    EXPECT_FALSE(reader.OpenFile(nullptr, "r"));
    EXPECT_FALSE(reader.OpenFile("x", nullptr));
    int value = 7;
    EXPECT_FALSE(reader.GetNumericValue(nullptr, &value));
    EXPECT_FALSE(reader.GetNumericValue((char*)"\xB2", &value));
    EXPECT_EQ(value, 7);
    std::string text = log.Text();
    for (const char* line :
         {"Failure: Invalid line specification!\n", "Failure: Invalid separator specification!\n",
          "Failure: Invalid set specisfication!\n", "Failure: Invalid line pointer!\n",
          "Failure: File not open!\n", "Failure: Invalid file specification!\n",
          "Failure: Invalid mode specification!\n", "Failure: Called with NULL argument!\n",
          "Failure: Invalid number format!\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

// The line buffer grows geometrically: a line of n bytes costs about log2(n) allocations,
// so a very long line is read in linear time. The shorter lines come first: a buffer that
// grows by a fixed step fails there at once instead of running into the time-out.
TEST_F(LanguageFileTest, LineBufferGrowthIsLogarithmicInTheLineLength)
{
    for (size_t length : {(size_t)1000, (size_t)64 * 1024, (size_t)1 << 20}) {
        SCOPED_TRACE(length);
        std::string path = Write("grow.lng", ";L_VER:0\n; L_ID:1033\n" + std::string(length, 'g') + "\n");
        CLanguageFile reader;
        ASSERT_TRUE(reader.OpenFile(path.c_str(), "r"));
        char* line = nullptr;
        ASSERT_TRUE(reader.GetLine(&line));  // "; L_ID:1033"
        free(line);
        line = nullptr;
        long before = LanguageLineBufferGrowths();
        ASSERT_TRUE(reader.GetLine(&line));
        long growths = LanguageLineBufferGrowths() - before;
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(strlen(line), length);
        free(line);
        long log2 = 0;
        while (((size_t)1 << log2) < length)
            ++log2;
        ASSERT_GE(growths, 1);
        ASSERT_LE(growths, log2 + 2) << "allocations for one line of " << length << " bytes";
    }
}

TEST_F(LanguageFileTest, LongLinesAndThePositionAfterOpen)
{
    std::string longText(1000, 'x');
    std::string path = Write("long.lng", ";L_VER:0\n; L_ID:1033\n; more header\n7\t" + longText + "\n");
    CLanguageFile reader;
    ASSERT_TRUE(reader.OpenFile(path.c_str(), "r"));
    // Positioned after line 1, whatever the header scan read.
    char* line = nullptr;
    ASSERT_TRUE(reader.GetLine(&line));
    EXPECT_STREQ(line, "; L_ID:1033");
    free(line);
    EXPECT_EQ(reader.GetLanguageID(), 1033);

    CLanguage language;
    ASSERT_TRUE(language.LoadLanguage(1033, path.c_str()));
    char* text = nullptr;
    ASSERT_TRUE(language.Lookup(1033, 7, &text));
    EXPECT_EQ(std::string(text), longText);
    free(text);
}

// Lines of every length around the buffer's growth steps read back byte for byte, with
// their CRs dropped, whatever the line end.
TEST_F(LanguageFileTest, LinesOfEveryLengthReadBackExactly)
{
    const size_t lengths[] = {0, 1, 77, 78, 79, 80, 81, 158, 159, 160, 161, 318, 319, 320, 321,
                              639, 640, 641, 5000, 1 << 20};
    std::string bytes = ";L_VER:0\n; L_ID:1033\n";
    std::vector<std::string> expected;
    for (size_t i = 0; i < sizeof(lengths) / sizeof(lengths[0]); ++i) {
        std::string line;
        for (size_t k = 0; k < lengths[i]; ++k)
            line += (char)('a' + (k * 7 + i) % 26);
        expected.push_back(line);
        // A CR in the middle and one before the LF disappear.
        std::string written = line;
        if (written.size() > 2)
            written.insert(written.size() / 2, "\r");
        bytes += written + (i % 2 ? "\r\n" : "\n");
    }
    bytes += "9\tlast line without end";
    expected.push_back("9\tlast line without end");
    std::string path = Write("lengths.lng", bytes);

    CLanguageFile reader;
    ASSERT_TRUE(reader.OpenFile(path.c_str(), "r"));
    char* line = nullptr;
    ASSERT_TRUE(reader.GetLine(&line));
    EXPECT_STREQ(line, "; L_ID:1033");
    free(line);
    for (size_t i = 0; i < expected.size(); ++i) {
        line = nullptr;
        ASSERT_TRUE(reader.GetLine(&line)) << i;
        ASSERT_NE(line, nullptr) << i;
        EXPECT_EQ(strlen(line), expected[i].size()) << i;
        EXPECT_TRUE(line == expected[i]) << "line of length " << expected[i].size();
        free(line);
    }
    EXPECT_TRUE(reader.IsEOF());
}

// A long first line is read by the check and the open alike, and the open still stands
// after line 1.
TEST_F(LanguageFileTest, LongFirstLine)
{
    std::string comment(300000, 'c');
    std::string path = Write("first.lng", ";L_VER:0 " + comment + "\n; L_ID:1031\n5\tFive\n");
    CLanguageFile reader;
    long id = 0;
    EXPECT_TRUE(reader.IsCapableToLoad(path.c_str(), &id));
    EXPECT_EQ(id, 1031);
    ASSERT_TRUE(reader.OpenFile(path.c_str(), "r"));
    char* line = nullptr;
    ASSERT_TRUE(reader.GetLine(&line));
    EXPECT_STREQ(line, "; L_ID:1031");
    free(line);
}

TEST_F(LanguageFileTest, CallTraceLines)
{
    std::string path = Write("trace.lng", LngFile(1033, {{1, "One"}}));
    CapturedLog log(TRACE_CALL);
    CLanguageDict dict;
    ASSERT_TRUE(dict.Load(path.c_str()));
    std::string text = log.Text();
    char exitLine[64];
    snprintf(exitLine, sizeof(exitLine), "[0x%lx] <--Load()\n", GetCurrentThreadId());
    EXPECT_NE(text.find("] -->Load()\n"), std::string::npos);
    EXPECT_NE(text.find(exitLine), std::string::npos);
    EXPECT_NE(text.find("] -->CLanguage::CLanguage("), std::string::npos);
    EXPECT_NE(text.find("] -->IsCapableToLoad()\n"), std::string::npos);
    // Information lines are above the call-trace level.
    EXPECT_EQ(text.find("Opening file"), std::string::npos);
}

TEST_F(LanguageFileTest, RejectedFileIsNotOpenedAgain)
{
    std::string path = Write("v1.lng", ";L_VER:1\n; L_ID:1033\n5\tFive\n");
    CapturedLog log(TRACE_INFO);
    CLanguageDict dict;
    EXPECT_FALSE(dict.Load(path.c_str()));
    EXPECT_EQ(Count(log.Text(), "Opening file '" + path + "'"), 1u);
    EXPECT_TRUE(log.Has("Unable to load language file due."));
    EXPECT_EQ(dict.GetLanguageObj(1033), nullptr);

    // An accepted file is read by the check, the header scan and the table.
    std::string good = Write("good.lng", LngFile(1033, {{5, "Five"}}));
    CapturedLog log2(TRACE_INFO);
    EXPECT_TRUE(dict.Load(good.c_str()));
    EXPECT_EQ(Count(log2.Text(), "Opening file '" + good + "'"), 3u);
}

TEST_F(LanguageFileTest, DictionaryLookupsAndCurrentLanguage)
{
    std::string en = Write("en.lng", LngFile(1033, {{1, "One"}}));
    std::string en2 = Write("en2.lng", LngFile(1033, {{1, "Uno"}}));
    CLanguageDict dict;
    ASSERT_TRUE(dict.Load(en.c_str()));
    CLanguage* object = dict.GetLanguageObj(1033);
    ASSERT_TRUE(dict.Load(en2.c_str()));
    EXPECT_EQ(dict.GetLanguageObj(1033), object);  // same object, new texts
    EXPECT_EQ(Text(dict, 1033, 1), "Uno");

    CapturedLog log(TRACE_WARNING);
    EXPECT_EQ(Text(dict, 1031, 1), "<none>");
    EXPECT_TRUE(log.Has("Language 1031 not present!\n"));
    EXPECT_EQ(Text(dict, 1033, 99), "<none>");
    EXPECT_TRUE(log.Has("WARNING: Text 99 for language 1033 not present!\n"));
    EXPECT_TRUE(log.Has("Lookup() failed!\n"));

    EXPECT_EQ(dict.GetLanguage(), 0);
    EXPECT_FALSE(dict.SetLanguage(1031));
    EXPECT_TRUE(log.Has("Language 1031 is not present!\n"));
    EXPECT_TRUE(dict.SetLanguage(1033));
    EXPECT_EQ(dict.GetLanguage(), 1033);
    char* text = dict.GetLanguageText(1);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "Uno");
    free(text);

    // The loaded languages, named from the registry: none of them here has a name key of
    // its own, so only the empty dictionary case is checked.
    CLanguageDict empty;
    ULONG count = 9;
    CLanguageInfo* list = (CLanguageInfo*)1;
    EXPECT_EQ(empty.GetSupportedLanguageList(&count, &list), S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(list, nullptr);
    EXPECT_TRUE(log.Has("WARNING: No languages were loaded, so no language information will be returned!\n"));
}

TEST_F(LanguageFileTest, FailedReloadLeavesTheLoadedTexts)
{
    std::string good = Write("good.lng", LngFile(1033, {{1, "One"}, {5, "Five"}}));
    std::string bad = Write("bad.lng", LngFile(1033, {{1, "Uno"}}) + "2x\tbroken\n5\tCinque\n");
    CLanguageDict dict;
    ASSERT_TRUE(dict.Load(good.c_str()));
    CLanguage* object = dict.GetLanguageObj(1033);
    CapturedLog log(TRACE_ERROR);
    EXPECT_FALSE(dict.Load(bad.c_str()));
    EXPECT_TRUE(log.Has("LoadLanguage() failed!\n"));
    EXPECT_EQ(dict.GetLanguageObj(1033), object);
    EXPECT_EQ(Text(dict, 1033, 1), "One");
    EXPECT_EQ(Text(dict, 1033, 5), "Five");
    EXPECT_FALSE(dict.Load((m_folder + "\\missing.lng").c_str()));
    EXPECT_EQ(Text(dict, 1033, 5), "Five");
}

TEST_F(LanguageFileTest, DictionaryLoadsAFolder)
{
    Write("a.lng", LngFile(2001, {{1, "A"}}));
    Write("b.lng", LngFile(2002, {{1, "B"}}));
    Write("bad.lng", ";L_VER:0\n; L_ID:2003\n1x\tBad\n");
    Write("other.txt", LngFile(2004, {{1, "D"}}));
    CreateDirectoryA((m_folder + "\\dir.lng").c_str(), NULL);

    for (const std::string& folder : {m_folder, m_folder + "\\"}) {
        SCOPED_TRACE(folder);
        CLanguageDict dict;
        CapturedLog log(TRACE_ERROR);
        EXPECT_TRUE(dict.LoadLanguageFiles(folder.c_str(), nullptr));
        EXPECT_EQ(Text(dict, 2001, 1), "A");
        EXPECT_EQ(Text(dict, 2002, 1), "B");
        EXPECT_EQ(dict.GetLanguageObj(2003), nullptr);
        EXPECT_EQ(dict.GetLanguageObj(2004), nullptr);
        EXPECT_TRUE(log.Has("Load(" + m_folder + "\\bad.lng) failed!\n")) << log.Text();
    }

    CLanguageDict dict;
    EXPECT_TRUE(dict.LoadLanguageFiles(m_folder.c_str(), "*.txt"));
    EXPECT_EQ(Text(dict, 2004, 1), "D");
    RemoveDirectoryA((m_folder + "\\dir.lng").c_str());

    CapturedLog log(TRACE_ERROR);
    EXPECT_FALSE(dict.LoadLanguageFiles(nullptr, nullptr));
    EXPECT_TRUE(log.Has("Failure: Invalid directory string specified!\n"));
    EXPECT_FALSE(dict.LoadLanguageFiles((m_folder + "\\none").c_str(), nullptr));
    EXPECT_TRUE(log.Has("FindFirstFile() failed!\n"));
}

TEST_F(LanguageFileTest, FolderOfUnsupportedVersionsLoadsNothing)
{
    Write("v1.lng", ";L_VER:1\n; L_ID:2001\n1\tA\n");
    CreateDirectoryA((m_folder + "\\sub.lng").c_str(), NULL);
    CLanguageDict dict;
    CapturedLog log(TRACE_ERROR);
    EXPECT_FALSE(dict.LoadLanguageFiles(m_folder.c_str(), nullptr));
    EXPECT_EQ(log.Text(), "");
    RemoveDirectoryA((m_folder + "\\sub.lng").c_str());
}

}  // namespace
