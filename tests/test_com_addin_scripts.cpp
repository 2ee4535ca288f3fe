// The add-in's own registry scripts, run by the registrar with this program as the
// module: what they write, and that unregistering takes all of it away again.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "ComModule.h"
#include "Tandrel_h.h"
#include "registry_dump.h"
#include "resource.h"

namespace {

// The path is relative to HKEY_CLASSES_ROOT, while ADDIN_KEY below is relative to
// HKEY_CURRENT_USER. The first test spells the same GUID again as the expected CLSID value, so a
// new class id has to be changed in both places.
const char* const CLSID_KEY = "CLSID\\{3920EA42-9363-4867-999B-823AA4531E19}";
const char* const ADDIN_KEY = "Software\\Microsoft\\Office\\Outlook\\Addins\\Tandrel.AddIn";

// Joins the dumps of four keys into one string, so a single comparison covers whole subtrees. A
// script that starts writing under another key needs that key added here, or leftovers there go
// unnoticed.
std::string Snapshot()
{
    return DumpRegistryKey(HKEY_CLASSES_ROOT, "Tandrel.AddIn.1") + DumpRegistryKey(HKEY_CLASSES_ROOT, "Tandrel.AddIn") +
           DumpRegistryKey(HKEY_CLASSES_ROOT, CLSID_KEY) + DumpRegistryKey(HKEY_CURRENT_USER, ADDIN_KEY);
}

// Exactly Outlook's four values under the add-in key.
void ExpectOutlookAddinKey()
{
    EXPECT_EQ("Tandrel", ReadRegistryString(HKEY_CURRENT_USER, ADDIN_KEY, "FriendlyName"));
    EXPECT_EQ("Addin for shared Outlook categories", ReadRegistryString(HKEY_CURRENT_USER, ADDIN_KEY, "Description"));
    EXPECT_EQ(3u, ReadRegistryDword(HKEY_CURRENT_USER, ADDIN_KEY, "LoadBehavior"));
    EXPECT_EQ(0u, ReadRegistryDword(HKEY_CURRENT_USER, ADDIN_KEY, "CommandLineSafe"));
    HKEY hKey;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, ADDIN_KEY, 0, KEY_READ, &hKey));
    // The reads above prove that the four values exist, and the counts prove that nothing else
    // does: a fifth value or a subkey fails. The query's result is not checked, but on failure
    // values stays 0 and the comparison with 4 fails.
    DWORD values = 0, subkeys = 0;
    RegQueryInfoKeyA(hKey, NULL, NULL, NULL, &subkeys, NULL, NULL, &values, NULL, NULL, NULL, NULL);
    RegCloseKey(hKey);
    EXPECT_EQ(4u, values);
    EXPECT_EQ(0u, subkeys);
}

class AddinScriptsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Init has to precede the script runs. The handle is that of the running program, which is
        // why the first test expects this program's own path under InprocServer32.
        g_ComModule.Init(NULL, GetModuleHandleA(NULL), &LIBID_Tandrel);
        m_before = Snapshot();
    }
    void TearDown() override
    {
        // Cleans up even when an ASSERT left a test early. The result is ignored, since a test may
        // have unregistered already. IDR_ADDIN is enough because that script covers Outlook's key
        // as well. It has to run before Term.
        g_ComModule.UpdateRegistryFromResource(IDR_ADDIN, FALSE);
        EXPECT_EQ(m_before, Snapshot());
        g_ComModule.Term();
    }
    std::string m_before;
};

TEST_F(AddinScriptsTest, TheClassScriptRegistersTheClassAndTheAddinKey)
{
    ASSERT_HRESULT_SUCCEEDED(g_ComModule.UpdateRegistryFromResource(IDR_ADDIN, TRUE));

    char modulePath[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(NULL, modulePath, MAX_PATH), 0u);
    const std::string clsid = "{3920EA42-9363-4867-999B-823AA4531E19}";
    const std::string key = CLSID_KEY;
    EXPECT_EQ("AddIn Class", ReadRegistryString(HKEY_CLASSES_ROOT, "Tandrel.AddIn.1", NULL));
    EXPECT_EQ(clsid, ReadRegistryString(HKEY_CLASSES_ROOT, "Tandrel.AddIn.1\\CLSID", NULL));
    EXPECT_EQ("AddIn Class", ReadRegistryString(HKEY_CLASSES_ROOT, "Tandrel.AddIn", NULL));
    EXPECT_EQ(clsid, ReadRegistryString(HKEY_CLASSES_ROOT, "Tandrel.AddIn\\CLSID", NULL));
    EXPECT_EQ("Tandrel.AddIn.1", ReadRegistryString(HKEY_CLASSES_ROOT, "Tandrel.AddIn\\CurVer", NULL));
    EXPECT_EQ("AddIn Class", ReadRegistryString(HKEY_CLASSES_ROOT, key, NULL));
    EXPECT_EQ("Tandrel.AddIn.1", ReadRegistryString(HKEY_CLASSES_ROOT, key + "\\ProgID", NULL));
    EXPECT_EQ("Tandrel.AddIn", ReadRegistryString(HKEY_CLASSES_ROOT, key + "\\VersionIndependentProgID", NULL));
    // This key is checked for existence alone; no value is expected in it.
    EXPECT_TRUE(RegistryKeyExists(HKEY_CLASSES_ROOT, key + "\\Programmable"));
    EXPECT_EQ(modulePath, ReadRegistryString(HKEY_CLASSES_ROOT, key + "\\InprocServer32", NULL));
    EXPECT_EQ("Apartment", ReadRegistryString(HKEY_CLASSES_ROOT, key + "\\InprocServer32", "ThreadingModel"));
    EXPECT_EQ("{D445C9AC-8418-4171-BD0E-E9F9E17E1D51}", ReadRegistryString(HKEY_CLASSES_ROOT, key + "\\TypeLib", NULL));
    ExpectOutlookAddinKey();

    // CLSIDFromProgID finds the class through the version-independent ProgID.
    CLSID found = CLSID_NULL;
    EXPECT_HRESULT_SUCCEEDED(CLSIDFromProgID(L"Tandrel.AddIn", &found));
    // The checks above compare text with text. This one ties the GUID written in the script to the
    // CLSID_AddIn constant the code is compiled with.
    EXPECT_TRUE(IsEqualCLSID(CLSID_AddIn, found));

    // Unregistering here, not just in TearDown, lets the test assert that the call itself
    // succeeds.
    ASSERT_HRESULT_SUCCEEDED(g_ComModule.UpdateRegistryFromResource(IDR_ADDIN, FALSE));
    EXPECT_EQ(m_before, Snapshot());
    // The parent is shared by every COM class on the machine, so removal has to stop at the
    // add-in's own subkey.
    EXPECT_TRUE(RegistryKeyExists(HKEY_CLASSES_ROOT, "CLSID"));
}

TEST_F(AddinScriptsTest, TheAddinKeyScriptTouchesOnlyOutlooksKey)
{
    ASSERT_HRESULT_SUCCEEDED(g_ComModule.UpdateRegistryFromResource(IDR_OUTLOOK_ADDIN, TRUE));
    ExpectOutlookAddinKey();
    // Needs a machine where the add-in is not registered: a class key present beforehand would
    // fail here although this script did not write it.
    EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, CLSID_KEY));
    EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, "Tandrel.AddIn"));

    ASSERT_HRESULT_SUCCEEDED(g_ComModule.UpdateRegistryFromResource(IDR_OUTLOOK_ADDIN, FALSE));
    EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, ADDIN_KEY));
    // Other add-ins register under this parent, so it has to survive the removal.
    EXPECT_TRUE(RegistryKeyExists(HKEY_CURRENT_USER, "Software\\Microsoft\\Office\\Outlook\\Addins"));
}

TEST_F(AddinScriptsTest, BothScriptsTogetherAsTheServerRegistersAndUnregisters)
{
    ASSERT_HRESULT_SUCCEEDED(g_ComModule.UpdateRegistryFromResource(IDR_OUTLOOK_ADDIN, TRUE));
    // Both scripts write Outlook's key, so the second runs over the first one's values and must
    // still leave exactly four.
    ASSERT_HRESULT_SUCCEEDED(g_ComModule.UpdateRegistryFromResource(IDR_ADDIN, TRUE));
    ExpectOutlookAddinKey();
    ASSERT_HRESULT_SUCCEEDED(g_ComModule.UpdateRegistryFromResource(IDR_OUTLOOK_ADDIN, FALSE));
    // Outlook's key is already gone by now, and this script must succeed without it.
    ASSERT_HRESULT_SUCCEEDED(g_ComModule.UpdateRegistryFromResource(IDR_ADDIN, FALSE));
    EXPECT_EQ(m_before, Snapshot());
}

}  // namespace
