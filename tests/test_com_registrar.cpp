// Registry scripts: what registering writes, and that unregistering leaves the registry
// as it was, but for keys that are never removed.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "ComModule.h"
#include "Registrar.h"
#include "registry_dump.h"

namespace {

const UINT IDR_TEST_SCRIPT = 9101;
const char* const TEST_CLSID_KEY = "CLSID\\{5A2D0B8E-1C33-4E55-9F0B-7B1D3C6E2A91}";
const HRESULT E_SYNTAX = HRESULT_FROM_WIN32(ERROR_BAD_FORMAT);

struct KeyRef
{
    HKEY root;
    const char* path;
};

// Everything the test script may touch.
const KeyRef TOUCHED[] = {
    { HKEY_CLASSES_ROOT, "TandrelComTest.Thing.1" },
    { HKEY_CLASSES_ROOT, "TandrelComTest.Thing" },
    { HKEY_CLASSES_ROOT, TEST_CLSID_KEY },
    { HKEY_CURRENT_USER, "Software\\TandrelComTest" },
    { HKEY_CURRENT_USER, "Software\\TandrelComTestKeep" },
    { HKEY_CURRENT_USER, "Software\\TandrelComTestBad" },
};

std::string Snapshot()
{
    std::string text;
    for (const KeyRef& key : TOUCHED)
        text += std::string(key.root == HKEY_CLASSES_ROOT ? "HKCR\\" : "HKCU\\") + DumpRegistryKey(key.root, key.path);
    return text;
}

void WriteString(HKEY root, const std::string& path, const char* value, const char* text)
{
    HKEY hKey;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(root, path.c_str(), 0, NULL, 0, KEY_WRITE, NULL, &hKey, NULL));
    RegSetValueExA(hKey, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), lstrlenA(text) + 1);
    RegCloseKey(hKey);
}

class RegistrarTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_ComModule.Init(NULL, GetModuleHandleA(NULL), NULL);
        Clean();
    }
    void TearDown() override
    {
        Clean();
        g_ComModule.Term();
    }
    static void Clean()
    {
        for (const KeyRef& key : TOUCHED)
            DeleteRegistryTree(key.root, key.path);
    }
};

TEST_F(RegistrarTest, RegisterWritesTheScriptWithTheModulePath)
{
    ASSERT_HRESULT_SUCCEEDED(g_ComModule.UpdateRegistryFromResource(IDR_TEST_SCRIPT, TRUE));

    char modulePath[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(NULL, modulePath, MAX_PATH), 0u);
    std::string clsidKey = TEST_CLSID_KEY;
    EXPECT_EQ(modulePath, ReadRegistryString(HKEY_CLASSES_ROOT, clsidKey + "\\InprocServer32", NULL));
    EXPECT_EQ("Apartment", ReadRegistryString(HKEY_CLASSES_ROOT, clsidKey + "\\InprocServer32", "ThreadingModel"));
    EXPECT_EQ("Thing Class", ReadRegistryString(HKEY_CLASSES_ROOT, clsidKey, NULL));
    EXPECT_EQ("TandrelComTest.Thing.1", ReadRegistryString(HKEY_CLASSES_ROOT, clsidKey + "\\ProgID", NULL));
    EXPECT_TRUE(RegistryKeyExists(HKEY_CLASSES_ROOT, clsidKey + "\\Programmable"));
    EXPECT_EQ("TandrelComTest.Thing.1", ReadRegistryString(HKEY_CLASSES_ROOT, "TandrelComTest.Thing\\CurVer", NULL));
    EXPECT_EQ("{5A2D0B8E-1C33-4E55-9F0B-7B1D3C6E2A91}",
              ReadRegistryString(HKEY_CLASSES_ROOT, "TandrelComTest.Thing.1\\CLSID", NULL));
    EXPECT_EQ(3u, ReadRegistryDword(HKEY_CURRENT_USER, "Software\\TandrelComTest", "Count"));
    EXPECT_EQ(16u, ReadRegistryDword(HKEY_CURRENT_USER, "Software\\TandrelComTest", "Hex"));
    EXPECT_EQ("it's here", ReadRegistryString(HKEY_CURRENT_USER, "Software\\TandrelComTest\\Sub", NULL));
    EXPECT_EQ("by the script", ReadRegistryString(HKEY_CURRENT_USER, "Software\\TandrelComTestKeep", "Added"));

    ASSERT_HRESULT_SUCCEEDED(g_ComModule.UpdateRegistryFromResource(IDR_TEST_SCRIPT, FALSE));
}

TEST_F(RegistrarTest, UnregisterRestoresTheRegistryAroundANeverRemovedKey)
{
    // The never-removed key exists with content of its own, which must survive.
    WriteString(HKEY_CURRENT_USER, "Software\\TandrelComTestKeep", "Own", "mine");
    WriteString(HKEY_CURRENT_USER, "Software\\TandrelComTestKeep\\Other", NULL, "other");
    std::string before = Snapshot();

    ASSERT_HRESULT_SUCCEEDED(g_ComModule.UpdateRegistryFromResource(IDR_TEST_SCRIPT, TRUE));
    EXPECT_NE(before, Snapshot());
    ASSERT_HRESULT_SUCCEEDED(g_ComModule.UpdateRegistryFromResource(IDR_TEST_SCRIPT, FALSE));

    EXPECT_EQ(before, Snapshot());
    EXPECT_TRUE(RegistryKeyExists(HKEY_CLASSES_ROOT, "CLSID"));
}

TEST_F(RegistrarTest, ANeverRemovedKeyThatWasMissingStaysEmpty)
{
    std::string before = Snapshot();
    ASSERT_HRESULT_SUCCEEDED(g_ComModule.UpdateRegistryFromResource(IDR_TEST_SCRIPT, TRUE));
    ASSERT_HRESULT_SUCCEEDED(g_ComModule.UpdateRegistryFromResource(IDR_TEST_SCRIPT, FALSE));

    std::string expected = before;
    const std::string missing = "HKCU\\Software\\TandrelComTestKeep (missing)\n";
    size_t at = expected.find(missing);
    ASSERT_NE(std::string::npos, at);
    expected.replace(at, missing.size(), "HKCU\\Software\\TandrelComTestKeep\n");
    EXPECT_EQ(expected, Snapshot());
}

TEST_F(RegistrarTest, ForceRemoveDropsStaleContentOthersKeepIt)
{
    std::string clsidKey = TEST_CLSID_KEY;
    WriteString(HKEY_CLASSES_ROOT, clsidKey + "\\Stale\\Deeper", NULL, "old");
    WriteString(HKEY_CLASSES_ROOT, clsidKey, "OldValue", "old");
    WriteString(HKEY_CLASSES_ROOT, clsidKey + "\\Programmable\\Junk", NULL, "old");
    WriteString(HKEY_CLASSES_ROOT, "TandrelComTest.Thing\\Kept", NULL, "old");

    ASSERT_HRESULT_SUCCEEDED(g_ComModule.UpdateRegistryFromResource(IDR_TEST_SCRIPT, TRUE));

    EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, clsidKey + "\\Stale"));
    EXPECT_EQ("(no value)", ReadRegistryString(HKEY_CLASSES_ROOT, clsidKey, "OldValue"));
    EXPECT_TRUE(RegistryKeyExists(HKEY_CLASSES_ROOT, clsidKey + "\\Programmable"));
    EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, clsidKey + "\\Programmable\\Junk"));
    EXPECT_TRUE(RegistryKeyExists(HKEY_CLASSES_ROOT, clsidKey + "\\InprocServer32"));
    // A key without the mark is written over, not cleared.
    EXPECT_EQ("old", ReadRegistryString(HKEY_CLASSES_ROOT, "TandrelComTest.Thing\\Kept", NULL));

    ASSERT_HRESULT_SUCCEEDED(g_ComModule.UpdateRegistryFromResource(IDR_TEST_SCRIPT, FALSE));
    EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, clsidKey));
    EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, "TandrelComTest.Thing"));
}

TEST_F(RegistrarTest, UnregisteringWhatIsNotRegisteredChangesNothing)
{
    std::string before = Snapshot();
    EXPECT_HRESULT_SUCCEEDED(g_ComModule.UpdateRegistryFromResource(IDR_TEST_SCRIPT, FALSE));
    EXPECT_EQ(before, Snapshot());
}

TEST_F(RegistrarTest, AMissingScriptResourceFails)
{
    EXPECT_HRESULT_FAILED(g_ComModule.UpdateRegistryFromResource(9199, TRUE));
    EXPECT_HRESULT_FAILED(RunRegistryScript(GetModuleHandleA(NULL), 9199, FALSE, NULL));
}

TEST_F(RegistrarTest, AVariableIsInsertedAsItIs)
{
    // A quote or brace in a path cannot end the text early or change the script.
    const char script[] = "HKCU { NoRemove Software { TandrelComTest = s '%PATH%' { val V = s 'x%%y%PATH%' } } }";
    const RegistryVariable vars[] = { { "PATH", "C:\\Users\\O'Brien\\{x} = s 'y'" }, { NULL, NULL } };
    ASSERT_HRESULT_SUCCEEDED(RunRegistryScriptText(script, sizeof(script) - 1, TRUE, vars));
    EXPECT_EQ("C:\\Users\\O'Brien\\{x} = s 'y'", ReadRegistryString(HKEY_CURRENT_USER, "Software\\TandrelComTest", NULL));
    EXPECT_EQ("x%yC:\\Users\\O'Brien\\{x} = s 'y'", ReadRegistryString(HKEY_CURRENT_USER, "Software\\TandrelComTest", "V"));
    ASSERT_HRESULT_SUCCEEDED(RunRegistryScriptText(script, sizeof(script) - 1, FALSE, vars));
    EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, "Software\\TandrelComTest"));
}

TEST_F(RegistrarTest, UnregisterRemovesTheScriptsValuesFromANeverRemovedKey)
{
    WriteString(HKEY_CURRENT_USER, "Software\\TandrelComTestKeep", "Own", "mine");
    const char script[] = "HKCU { NoRemove Software { NoRemove TandrelComTestKeep = s 'default' "
                          "{ val Mine = s 'm' } } }";
    ASSERT_HRESULT_SUCCEEDED(RunRegistryScriptText(script, sizeof(script) - 1, TRUE, NULL));
    EXPECT_EQ("m", ReadRegistryString(HKEY_CURRENT_USER, "Software\\TandrelComTestKeep", "Mine"));
    ASSERT_HRESULT_SUCCEEDED(RunRegistryScriptText(script, sizeof(script) - 1, FALSE, NULL));
    EXPECT_EQ("(no value)", ReadRegistryString(HKEY_CURRENT_USER, "Software\\TandrelComTestKeep", "Mine"));
    EXPECT_EQ("mine", ReadRegistryString(HKEY_CURRENT_USER, "Software\\TandrelComTestKeep", "Own"));
}

TEST_F(RegistrarTest, AFaultyScriptWritesNothing)
{
    // Each script starts with a valid key, so a script run before it is checked whole
    // would leave TandrelComTestBad behind.
    const char* const valid = "HKCU { NoRemove Software { TandrelComTestBad = s 'x' } } ";
    const char* const faults[] = {
        "HKXX { Key }",                                 // unknown root
        "HKCU { NoRemove Software { Key }",             // '}' missing
        "HKCU { Key = s 'open }",                       // text not ended
        "HKCU { Key = s '%NOPE%' }",                    // unknown variable
        "HKCU { Key = s '%MODULE' }",                   // variable not ended
        "HKCU { Key = x 'a' }",                         // unknown value type
        "HKCU { Key = d 'abc' }",                       // not a number
        "HKCU { Key = d 0x100000000 }",                 // too large for a DWORD
        "HKCU { Key = d -1 }",                          // negative
        "HKCU { 'Software\\Other' }",                   // more than one key level
        "HKCU { Key { val V 's' } }",                   // '=' missing
        "HKCU { Key # }",                               // stray character
        "HKCU { Key = }",                               // value missing
        "HKCU Key",                                     // '{' missing
    };
    for (const char* fault : faults) {
        std::string script = std::string(valid) + fault;
        EXPECT_EQ(E_SYNTAX, RunRegistryScriptText(script.c_str(), script.size(), TRUE, NULL)) << fault;
        EXPECT_EQ(E_SYNTAX, RunRegistryScriptText(script.c_str(), script.size(), FALSE, NULL)) << fault;
        EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, "Software\\TandrelComTestBad")) << fault;
    }
    std::string good = std::string(valid) + "// a comment\nHKCU { NoRemove Software { TandrelComTestBad { Key } } }";
    EXPECT_HRESULT_SUCCEEDED(RunRegistryScriptText(good.c_str(), good.size(), FALSE, NULL));
}

TEST_F(RegistrarTest, ARefusalTakesBackTheOldDataOfValuesWrittenBeforeIt)
{
    // Values that were there with other data (one of another type), one that was not,
    // then a key the registry refuses: a volatile key takes no lasting subkeys.
    const std::string keep = "Software\\TandrelComTestKeep";
    WriteString(HKEY_CURRENT_USER, keep, NULL, "old default");
    WriteString(HKEY_CURRENT_USER, keep, "Own", "mine");
    HKEY hKey = NULL;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, keep.c_str(), 0, NULL, 0, KEY_WRITE, NULL, &hKey, NULL));
    const DWORD seven = 7;
    RegSetValueExA(hKey, "Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seven), sizeof(seven));
    RegCloseKey(hKey);
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\TandrelComTestBad", 0, NULL,
                                             REG_OPTION_VOLATILE, KEY_WRITE, NULL, &hKey, NULL));
    RegCloseKey(hKey);
    std::string before = Snapshot();
    const char script[] = "HKCU { NoRemove Software { NoRemove TandrelComTestKeep = s 'new default' "
                          "{ val Own = s 'theirs' val Count = s 'seven' val Added = s 'new' } "
                          "TandrelComTestBad { Refused } } }";
    {
        RegistryJournal journal;
        EXPECT_HRESULT_FAILED(RunRegistryScriptText(script, sizeof(script) - 1, TRUE, NULL));
        EXPECT_EQ("theirs", ReadRegistryString(HKEY_CURRENT_USER, keep, "Own"));
        EXPECT_HRESULT_SUCCEEDED(journal.Rollback());
    }
    EXPECT_EQ("mine", ReadRegistryString(HKEY_CURRENT_USER, keep, "Own"));
    EXPECT_EQ(7u, ReadRegistryDword(HKEY_CURRENT_USER, keep, "Count"));
    EXPECT_EQ(before, Snapshot());
}

// Keys nested `depth` levels below HKCU, the innermost with a value.
std::string NestedScript(int depth)
{
    std::string script = "HKCU { ";
    for (int i = 0; i < depth; ++i)
        script += i == 0 ? "NoRemove Software { " : i == 1 ? "TandrelComTestBad { " : "K { ";
    script += "val V = s 'x' ";
    for (int i = 0; i < depth; ++i)
        script += "} ";
    return script + "}";
}

TEST_F(RegistrarTest, AScriptNestedDeeperThanTheRegistryAllowsIsRefused)
{
    // 2,900 levels overflowed the stack of a reader that recursed without a bound.
    for (int depth : {513, 3000}) {
        std::string script = NestedScript(depth);
        EXPECT_EQ(E_SYNTAX, RunRegistryScriptText(script.c_str(), script.size(), TRUE, NULL)) << depth;
        EXPECT_EQ(E_SYNTAX, RunRegistryScriptText(script.c_str(), script.size(), FALSE, NULL)) << depth;
        EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, "Software\\TandrelComTestBad")) << depth;
    }
    // 512 levels are what the registry holds: the script is read (removing what is not
    // there succeeds).
    std::string deepest = NestedScript(512);
    EXPECT_EQ(S_OK, RunRegistryScriptText(deepest.c_str(), deepest.size(), FALSE, NULL));
}

}  // namespace
