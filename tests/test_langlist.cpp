// The list of installed languages: LangDir, the folder's files and the language names.
#include <windows.h>
#include <direct.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "LanguageDict.h"
#include "lang_fixture.h"

using namespace langtest;

namespace {

class LanguageListTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_folder = TempFolder("langlist");
        m_registry.SetName(1033, "English");
        m_registry.SetName(1031, "German");
        m_registry.SetLangDir(m_folder);
    }
    void TearDown() override { RemoveFolder(m_folder); }
    std::string Write(const std::string& name, const std::string& bytes)
    {
        std::string path = m_folder + "\\" + name;
        WriteBytes(path, bytes);
        return path;
    }

    struct Entry {
        long id;
        std::string name;
        std::string path;
        bool operator<(const Entry& o) const { return path < o.path; }
    };
    // Builds the list the way the module asks for it.
    HRESULT List(CLanguageDict& dict, std::set<Entry>& entries, ULONG* countOut = nullptr)
    {
        ULONG count = 77;
        CLanguageInfo* list = (CLanguageInfo*)1;
        HRESULT hr = dict.GetSupportedLanguageList("Tandrel", 1033, &count, &list, "*.lng");
        if (countOut)
            *countOut = count;
        if (FAILED(hr)) {
            EXPECT_EQ(list, nullptr);
            EXPECT_EQ(count, 0u);
            return hr;
        }
        for (ULONG i = 0; i < count; ++i) {
            char* name = nullptr;
            char* path = nullptr;
            EXPECT_EQ(list[i].GetLocalizedLanguageName(&name), S_OK);
            EXPECT_EQ(list[i].GetFileLocation(&path), S_OK);
            entries.insert({list[i].GetLanguageID(), name ? name : "", path ? path : ""});
            free(name);
            free(path);
        }
        delete[] list;
        return hr;
    }

    std::string m_folder;
    LanguageRegistry m_registry;
};

TEST_F(LanguageListTest, LangDirWithAndWithoutBackslashGivesOneBackslash)
{
    Write("en.lng", LngFile(1033, {{1, "One"}}));
    Write("de.lng", LngFile(1031, {{1, "Eins"}}));
    Write("v1.lng", ";L_VER:1\n; L_ID:1033\n1\tx\n");  // left out silently
    Write("broken.lng", "no header\n");                 // left out silently
    for (const std::string& langDir : {m_folder, m_folder + "\\"}) {
        SCOPED_TRACE(langDir);
        m_registry.SetLangDir(langDir);
        CLanguageDict dict;
        std::set<Entry> entries;
        ASSERT_EQ(List(dict, entries), S_OK);
        std::set<Entry> expected = {{1033, "English", m_folder + "\\en.lng"},
                                    {1031, "German", m_folder + "\\de.lng"}};
        ASSERT_EQ(entries.size(), 2u);
        for (const Entry& e : expected) {
            auto found = entries.find(e);
            ASSERT_NE(found, entries.end()) << e.path;
            EXPECT_EQ(found->id, e.id);
            EXPECT_EQ(found->name, e.name);
        }
    }
}

// The slot of this program's import of one function, or NULL.
void** FindImport(const char* dll, const char* function)
{
    BYTE* base = (BYTE*)GetModuleHandleA(NULL);
    IMAGE_NT_HEADERS* nt = (IMAGE_NT_HEADERS*)(base + ((IMAGE_DOS_HEADER*)base)->e_lfanew);
    IMAGE_DATA_DIRECTORY dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (IMAGE_IMPORT_DESCRIPTOR* d = (IMAGE_IMPORT_DESCRIPTOR*)(base + dir.VirtualAddress); d->Name != 0;
         ++d) {
        if (_stricmp((const char*)(base + d->Name), dll) != 0 || d->OriginalFirstThunk == 0)
            continue;
        IMAGE_THUNK_DATA* names = (IMAGE_THUNK_DATA*)(base + d->OriginalFirstThunk);
        IMAGE_THUNK_DATA* slots = (IMAGE_THUNK_DATA*)(base + d->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (names->u1.Ordinal & IMAGE_ORDINAL_FLAG)
                continue;
            IMAGE_IMPORT_BY_NAME* byName = (IMAGE_IMPORT_BY_NAME*)(base + names->u1.AddressOfData);
            if (strcmp((const char*)byName->Name, function) == 0)
                return (void**)&slots->u1.Function;
        }
    }
    return nullptr;
}

void WriteSlot(void** slot, void* value)
{
    DWORD old = 0;
    VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &old);
    *slot = value;
    VirtualProtect(slot, sizeof(void*), old, &old);
}

// Counts this program's RegQueryValueExA calls for value names made of digits (the
// language names) while it lives, by pointing the program's import of it at a counter.
class NameQueryCounter
{
public:
    NameQueryCounter()
    {
        s_count = 0;
        m_slot = FindImport("advapi32.dll", "RegQueryValueExA");
        if (m_slot != nullptr) {
            s_real = (QueryFn)*m_slot;
            Write((void*)&Counting);
        }
    }
    ~NameQueryCounter()
    {
        if (m_slot != nullptr)
            Write((void*)s_real);
    }
    bool Ok() const { return m_slot != nullptr; }
    static int Count() { return s_count; }

private:
    typedef LONG(WINAPI* QueryFn)(HKEY, LPCSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD);

    static LONG WINAPI Counting(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                LPDWORD size)
    {
        if (name != nullptr && *name != '\0' && strspn(name, "0123456789") == strlen(name))
            ++s_count;
        return s_real(key, name, reserved, type, data, size);
    }
    void Write(void* value) { WriteSlot(m_slot, value); }

    static inline QueryFn s_real = nullptr;
    static inline int s_count = 0;
    void** m_slot = nullptr;
};

// Each language name is one registry query, whatever its length: the longest name of the
// key is read whole.
TEST_F(LanguageListTest, OneRegistryQueryPerLanguageName)
{
    std::string longName(300, 'n');
    m_registry.SetName(1044, longName);
    Write("en.lng", LngFile(1033, {{1, "One"}}));
    Write("de.lng", LngFile(1031, {{1, "Eins"}}));
    Write("no.lng", LngFile(1044, {{1, "En"}}));
    CLanguageDict dict;
    std::set<Entry> entries;
    {
        NameQueryCounter counter;
        ASSERT_TRUE(counter.Ok());
        ASSERT_EQ(List(dict, entries), S_OK);
        EXPECT_EQ(NameQueryCounter::Count(), 3);
    }
    std::set<std::string> names;
    for (const Entry& e : entries)
        names.insert(e.name);
    EXPECT_EQ(names, (std::set<std::string>{"English", "German", longName}));
}

// While it lives, every calloc of this program hands out a block followed by marked bytes
// instead of whatever the heap holds there: a string that lacks its terminator runs into
// the marks instead of into a zero by chance.
class MarkedCallocTail
{
public:
    MarkedCallocTail()
    {
        m_slot = FindImport("msvcrt.dll", "calloc");
        if (m_slot != nullptr) {
            s_real = (CallocFn)*m_slot;
            WriteSlot(m_slot, (void*)&Marked);
        }
    }
    ~MarkedCallocTail()
    {
        if (m_slot != nullptr)
            WriteSlot(m_slot, (void*)s_real);
    }
    bool Ok() const { return m_slot != nullptr; }

private:
    typedef void*(__cdecl* CallocFn)(size_t, size_t);
    static const size_t MARKS = 16;
    static void* __cdecl Marked(size_t count, size_t size)
    {
        size_t bytes = count * size;
        char* block = (char*)s_real(bytes + MARKS + 1, 1);
        if (block != nullptr)
            memset(block + bytes, '#', MARKS);
        return block;
    }
    static inline CallocFn s_real = nullptr;
    void** m_slot = nullptr;
};

// The localized name of that language, where a list that the dictionary gave holds it.
void NameFromList(CLanguageInfo* list, ULONG count, long languageID, std::string& name)
{
    for (ULONG i = 0; i < count; ++i) {
        char* text = nullptr;
        if (list[i].GetLanguageID() == languageID && SUCCEEDED(list[i].GetLocalizedLanguageName(&text)))
            name = text;
        free(text);
    }
}

// A name that fills the longest value of the names key: binary data is read as stored, so
// its size is the key's longest value size exactly (a string is stored as UTF-16, twice
// its ANSI length, and never fills the buffer). Each reader of names keeps room for the
// terminator and reads the whole value.
TEST_F(LanguageListTest, NameOfTheLongestValuesLengthIsReadWhole)
{
    std::string longest;
    for (int i = 0; i < 600; ++i)
        longest += (char)('a' + i % 26);
    HKEY key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, NAMES_KEY, 0, KEY_SET_VALUE | KEY_QUERY_VALUE, &key),
              ERROR_SUCCESS);
    RegSetValueExA(key, "1044", 0, REG_BINARY, (const BYTE*)longest.data(), (DWORD)longest.size());
    DWORD maxValue = 0;
    RegQueryInfoKeyA(key, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, &maxValue, NULL, NULL);
    RegCloseKey(key);
    ASSERT_EQ(maxValue, longest.size()) << "the name must be the longest value of the key";
    std::string en = Write("en.lng", LngFile(1033, {{1, "One"}}));
    std::string no = Write("no.lng", LngFile(1044, {{1, "En"}}));

    struct Case {
        const char* reader;
        HRESULT (*read)(CLanguageDict&, const std::string&, const std::string&, std::string&);
    } cases[] = {
        {"list of the installed files",
         [](CLanguageDict& dict, const std::string&, const std::string&, std::string& name) {
             ULONG count = 0;
             CLanguageInfo* list = nullptr;
             HRESULT hr = dict.GetSupportedLanguageList("Tandrel", 1033, &count, &list, "*.lng");
             if (SUCCEEDED(hr))
                 NameFromList(list, count, 1044, name);
             delete[] list;
             return hr;
         }},
        {"one language's name",
         [](CLanguageDict& dict, const std::string&, const std::string&, std::string& name) {
             char* text = nullptr;
             HRESULT hr = dict.GetLanguageName(1044, &text);
             if (text != nullptr)
                 name = text;
             free(text);
             return hr;
         }},
        {"names of the loaded languages",
         [](CLanguageDict& dict, const std::string& en, const std::string& no, std::string& name) {
             if (!dict.Load(en.c_str()) || !dict.Load(no.c_str()) || !dict.SetLanguage(1033))
                 return E_UNEXPECTED;
             ULONG count = 0;
             CLanguageInfo* list = nullptr;
             HRESULT hr = dict.GetSupportedLanguageList(&count, &list);
             if (SUCCEEDED(hr))
                 NameFromList(list, count, 1044, name);
             delete[] list;
             return hr;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reader);
        CLanguageDict dict;
        std::string name = "<none>";
        HRESULT hr;
        {
            MarkedCallocTail marks;
            ASSERT_TRUE(marks.Ok());
            hr = c.read(dict, en, no, name);
        }
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(name.size(), longest.size());
        EXPECT_TRUE(name == longest);
    }
}

TEST_F(LanguageListTest, TwoFilesOfOneLanguageAreBothListed)
{
    Write("en.lng", LngFile(1033, {{1, "One"}}));
    Write("en-old.lng", LngFile(1033, {{1, "Old"}}));
    CLanguageDict dict;
    std::set<Entry> entries;
    ASSERT_EQ(List(dict, entries), S_OK);
    ASSERT_EQ(entries.size(), 2u);
    for (const Entry& e : entries)
        EXPECT_EQ(e.id, 1033);
}

TEST_F(LanguageListTest, LanguageWithoutNameFailsTheWholeList)
{
    Write("en.lng", LngFile(1033, {{1, "One"}}));
    Write("de.lng", LngFile(1031, {{1, "Eins"}}));
    Write("xx.lng", LngFile(3999, {{1, "?"}}));
    CLanguageDict dict;
    CapturedLog log(TRACE_ERROR);
    std::set<Entry> entries;
    EXPECT_EQ(List(dict, entries), E_FAIL);
    EXPECT_TRUE(log.Has("GetLanguageName() failed: hr = 0x80004005\n")) << log.Text();
    EXPECT_TRUE(log.Has("BuildSupportedLanguageInfo() failed: hr = 0x80004005\n"));
    // After a failed build the names' language stays the dictionary's.
    EXPECT_EQ(dict.GetLanguage(), 1033);
}

TEST_F(LanguageListTest, UnsupportedVersionsOnlyGiveAnEmptyList)
{
    Write("v1.lng", ";L_VER:1\n; L_ID:1033\n1\tx\n");
    CLanguageDict dict;
    std::set<Entry> entries;
    ULONG count = 5;
    EXPECT_EQ(List(dict, entries, &count), S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(entries.empty());
}

TEST_F(LanguageListTest, MissingPiecesFail)
{
    CapturedLog log(TRACE_ERROR);
    std::set<Entry> entries;
    {
        CLanguageDict dict;  // a folder without matching files
        EXPECT_EQ(List(dict, entries), E_FAIL);
        EXPECT_TRUE(log.Has("FindFirstFile() failed: Error code ")) << log.Text();
    }
    {
        CLanguageDict dict;  // a folder that is not there
        m_registry.SetLangDir(m_folder + "\\missing");
        EXPECT_EQ(List(dict, entries), E_FAIL);
        EXPECT_TRUE(log.Has("_chdir(" + m_folder + "\\missing) failed!\n")) << log.Text();
    }
    {
        CLanguageDict dict;  // environment references are not expanded
        m_registry.SetLangDir("%TEMP%\\nowhere");
        EXPECT_EQ(List(dict, entries), E_FAIL);
    }
    {
        CLanguageDict dict;  // no LangDir
        m_registry.RemoveLangDir();
        EXPECT_EQ(List(dict, entries), E_FAIL);
        EXPECT_TRUE(log.Has("RegQueryValueEx(Software\\Morvane\\Tandrel, LangDir) failed: Error code 2\n"))
            << log.Text();
        EXPECT_TRUE(log.Has("GetLanguageFileDirectory() failed: hr = 0x80004005\n"));
    }

    struct Case {
        const char* product;
        const char* mask;
        bool listOut;
        const char* logged;
    } cases[] = {
        {nullptr, "*.lng", true, "Failure: Invalid product name specified!\n"},
        {"", "*.lng", true, "Failure: Empty product name specified!\n"},
        {"Tandrel", nullptr, true, "Failure: Invalid mask specified!\n"},
        {"Tandrel", "", true, "Failure: Empty mask specified!\n"},
        {"Tandrel", "*.lng", false, "Failure: Invalid language info pointer specified!\n"},
    };
    for (const Case& c : cases) {
        CLanguageDict dict;
        ULONG count = 0;
        CLanguageInfo* list = nullptr;
        EXPECT_EQ(dict.GetSupportedLanguageList(c.product, 1033, &count, c.listOut ? &list : nullptr, c.mask),
                  E_INVALIDARG);
        EXPECT_TRUE(log.Has(c.logged)) << c.logged;
    }
    CLanguageDict dict;
    CLanguageInfo* list = nullptr;
    EXPECT_EQ(dict.GetSupportedLanguageList("Tandrel", 1033, nullptr, &list, "*.lng"), E_INVALIDARG);
    char* folder = (char*)"used";
    EXPECT_EQ(dict.GetLanguageFileDirectory("Tandrel", &folder), E_INVALIDARG);
    EXPECT_TRUE(log.Has("Failure: Used directory location specified!\n"));
}

TEST_F(LanguageListTest, CurrentDirectoryAndLanguageAreRestored)
{
    Write("en.lng", LngFile(1033, {{1, "One"}}));
    char before[MAX_PATH];
    ASSERT_NE(_getcwd(before, MAX_PATH), nullptr);

    CLanguageDict dict;
    std::string dePath = Write("de-for-current.lng", LngFile(1031, {{1, "Eins"}}));
    ASSERT_TRUE(dict.Load(dePath.c_str()));
    ASSERT_TRUE(dict.SetLanguage(1031));
    DeleteFileA(dePath.c_str());

    std::set<Entry> entries;
    ASSERT_EQ(List(dict, entries), S_OK);
    EXPECT_EQ(dict.GetLanguage(), 1031);
    char after[MAX_PATH];
    ASSERT_NE(_getcwd(after, MAX_PATH), nullptr);
    EXPECT_STREQ(after, before);

    // And after a failure the directory is back as well.
    Write("zz.lng", LngFile(3998, {{1, "?"}}));
    entries.clear();
    EXPECT_EQ(List(dict, entries), E_FAIL);
    ASSERT_NE(_getcwd(after, MAX_PATH), nullptr);
    EXPECT_STREQ(after, before);
}

TEST_F(LanguageListTest, RelativeLangDirIsTakenFromTheCurrentDirectory)
{
    Write("en.lng", LngFile(1033, {{1, "One"}}));
    char before[MAX_PATH];
    ASSERT_NE(_getcwd(before, MAX_PATH), nullptr);
    std::string parent = m_folder.substr(0, m_folder.rfind('\\'));
    std::string leaf = m_folder.substr(m_folder.rfind('\\') + 1);
    ASSERT_EQ(_chdir(parent.c_str()), 0);
    m_registry.SetLangDir(leaf);
    CLanguageDict dict;
    std::set<Entry> entries;
    EXPECT_EQ(List(dict, entries), S_OK);
    _chdir(before);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.begin()->path, m_folder + "\\en.lng");
}

TEST_F(LanguageListTest, DriveRootIsSearchedAsTheRoot)
{
    std::string root = m_folder.substr(0, 3);  // "C:\"
    std::string file = root + "tdl_root_" + std::to_string(GetCurrentProcessId()) + ".lng";
    WriteBytes(file, LngFile(1031, {{1, "Eins"}}));
    // The current directory of that drive holds a language file too; it must not be listed.
    Write("en.lng", LngFile(1033, {{1, "One"}}));
    char before[MAX_PATH];
    ASSERT_NE(_getcwd(before, MAX_PATH), nullptr);
    ASSERT_EQ(_chdir(m_folder.c_str()), 0);
    m_registry.SetLangDir(root);
    CLanguageDict dict;
    std::set<Entry> entries;
    HRESULT hr = List(dict, entries);
    _chdir(before);
    DeleteFileA(file.c_str());
    ASSERT_EQ(hr, S_OK);
    bool found = false;
    for (const Entry& e : entries) {
        EXPECT_EQ(e.path.find(m_folder), std::string::npos) << e.path;
        found = found || e.path == file;
    }
    EXPECT_TRUE(found);
}

TEST_F(LanguageListTest, LanguageInfoRecord)
{
    CLanguageInfo info;
    char* text = (char*)1;
    EXPECT_EQ(info.GetLocalizedLanguageName(&text), E_FAIL);
    EXPECT_EQ(text, nullptr);
    ASSERT_EQ(info.GetFileLocation(&text), S_OK);
    EXPECT_STREQ(text, "");
    free(text);
    EXPECT_EQ(info.GetLocalizedLanguageName(nullptr), E_INVALIDARG);
    EXPECT_EQ(info.GetFileLocation(nullptr), E_INVALIDARG);
    EXPECT_EQ(info.Init(nullptr, 1033), E_INVALIDARG);
    EXPECT_EQ(info.Init("English", nullptr, 1033), E_INVALIDARG);
    ASSERT_EQ(info.Init("English", "C:\\x.lng", 1033), S_OK);
    EXPECT_EQ(info.GetLanguageID(), 1033);
    ASSERT_EQ(info.GetLocalizedLanguageName(&text), S_OK);
    EXPECT_STREQ(text, "English");
    free(text);
    ASSERT_EQ(info.GetFileLocation(&text), S_OK);
    EXPECT_STREQ(text, "C:\\x.lng");
    free(text);
    ASSERT_EQ(info.Init("Deutsch", 1031), S_OK);  // the file location goes with the rest
    ASSERT_EQ(info.GetFileLocation(&text), S_OK);
    EXPECT_STREQ(text, "");
    free(text);
}

TEST_F(LanguageListTest, NamesOfTheLoadedLanguages)
{
    std::string en = Write("en.lng", LngFile(1033, {{1, "One"}}));
    std::string de = Write("de.lng", LngFile(1031, {{1, "Eins"}}));
    CLanguageDict dict;
    ASSERT_TRUE(dict.Load(en.c_str()));
    ASSERT_TRUE(dict.Load(de.c_str()));
    ASSERT_TRUE(dict.SetLanguage(1033));
    // In id order, from one buffer: a long name read before a short one stored without its
    // terminating NUL leaves nothing behind.
    m_registry.SetName(1031, "German (Germany)");
    HKEY key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, NAMES_KEY, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    RegSetValueExA(key, "1033", 0, REG_SZ, (const BYTE*)"English", 7);
    RegCloseKey(key);
    ULONG count = 0;
    CLanguageInfo* list = nullptr;
    ASSERT_EQ(dict.GetSupportedLanguageList(&count, &list), S_OK);
    ASSERT_EQ(count, 2u);
    char* name = nullptr;
    EXPECT_EQ(list[0].GetLanguageID(), 1031);
    ASSERT_EQ(list[0].GetLocalizedLanguageName(&name), S_OK);
    EXPECT_STREQ(name, "German (Germany)");
    free(name);
    ASSERT_EQ(list[1].GetLocalizedLanguageName(&name), S_OK);
    EXPECT_STREQ(name, "English");
    free(name);
    delete[] list;

    m_registry.RemoveName(1031);
    list = (CLanguageInfo*)1;
    EXPECT_EQ(dict.GetSupportedLanguageList(&count, &list), E_FAIL);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0u);
}

}  // namespace
