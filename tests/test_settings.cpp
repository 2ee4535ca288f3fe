// Settings: the registry layout per user and per profile, loading and saving, the
// copy contract.
#include <windows.h>

#include <vector>

#include <gtest/gtest.h>

#include "Settings.h"
#include "helpers.h"
#include "sandbox.h"
#include "standin.h"
#include "trace.h"

extern FILE* g_pTraceFile;

using namespace standin;

namespace {

const char* PRODUCT = "Software\\Morvane\\Tandrel";

std::string HexOf(const Bytes& bytes)
{
    std::string text;
    char two[3];
    for (BYTE b : bytes) {
        wsprintfA(two, "%02X", b);
        text += two;
    }
    return text;
}

bool ReadValue(const std::string& key, const char* name, DWORD* type, Bytes* data)
{
    HKEY h = NULL;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_QUERY_VALUE, &h) != ERROR_SUCCESS)
        return false;
    DWORD cb = 0;
    LONG err = RegQueryValueExA(h, name, NULL, type, NULL, &cb);
    if (err == ERROR_SUCCESS) {
        data->assign(cb, 0);
        err = RegQueryValueExA(h, name, NULL, type, cb ? data->data() : NULL, &cb);
    }
    RegCloseKey(h);
    return err == ERROR_SUCCESS;
}

void WriteValue(const std::string& key, const char* name, DWORD type, const Bytes& data)
{
    HKEY h = NULL;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, NULL, 0, KEY_SET_VALUE, NULL, &h, NULL));
    RegSetValueExA(h, name, 0, type, data.empty() ? NULL : data.data(), (DWORD)data.size());
    RegCloseKey(h);
}

SBinary Bin(Bytes& bytes)
{
    SBinary b;
    b.cb = (ULONG)bytes.size();
    b.lpb = bytes.data();
    return b;
}

Bytes Held(SBinary* bin)
{
    return bin != NULL ? Bytes(bin->lpb, bin->lpb + bin->cb) : Bytes();
}

class SettingsTest : public testing::Test {
protected:
    SettingsTest() : profile("Work"), outlook(&profile), addin(outlook.Application())
    {
        profile.AddStore("Mailbox", true);
    }
    void SetUp() override { ASSERT_TRUE(sandbox.Ok()); }

    std::string ProfileKey(Profile& p) { return std::string(PRODUCT) + "\\" + HexOf(p.SearchKey()); }

    RegistrySandbox sandbox;
    Profile profile;
    Outlook outlook;
    AddinScope addin;
};

}  // namespace

TEST_F(SettingsTest, FirstStartFailsWithFileNotFoundAndKeepsMemory)
{
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string log = std::string(temp) + "settings_" + std::to_string(GetCurrentProcessId()) + ".log";
    TraceOpenLogFile(log.c_str());
    int level = TraceSetLevel(TRACE_ERROR);
    CSettings settings;
    EXPECT_EQ((HRESULT)0x80070002, settings.LoadSettings());
    fclose(g_pTraceFile);
    g_pTraceFile = NULL;
    TraceSetLevel(level);
    std::string text;
    FILE* f = fopen(log.c_str(), "rb");
    ASSERT_NE(nullptr, f);
    char buffer[1024];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0)
        text.append(buffer, n);
    fclose(f);
    DeleteFileA(log.c_str());
    EXPECT_NE(std::string::npos, text.find(" E["));
    EXPECT_NE(std::string::npos, text.find("-Settings.cpp:"));
    EXPECT_NE(std::string::npos, text.find("] RegOpenKeyEx() failed: lError=0x2\r\n"));

    long mode = -1;
    settings.GetAutoUpdateMode(&mode);
    EXPECT_EQ(0, mode);
    SBinary* id = NULL;
    EXPECT_EQ(S_OK, settings.GetItemEntryId(&id));
    EXPECT_EQ(NULL, id);
    EXPECT_EQ(0UL, settings.GetNoFirstRunDlg());
}

TEST_F(SettingsTest, SaveAndLoadRoundTripInTheRegistryLayout)
{
    Bytes entry = {0x00, 0x01, 0xAB, 0xFF};
    Bytes record = {0x10, 0x20};
    {
        CSettings settings;
        SBinary e = Bin(entry), r = Bin(record);
        settings.SetAutoUpdateMode(UPDATE_REQUEST);
        settings.SetItemEntryId(&e);
        settings.SetStoreRecordKey(&r);
        entry[0] = 0x77;  // the settings hold their own copy
        ASSERT_EQ(S_OK, settings.SaveSettings());
    }
    entry[0] = 0x00;
    DWORD type = 0;
    Bytes data;
    ASSERT_TRUE(ReadValue(PRODUCT, "UpdateMode", &type, &data));
    EXPECT_EQ((DWORD)REG_DWORD, type);
    EXPECT_EQ((Bytes{2, 0, 0, 0}), data);
    ASSERT_TRUE(ReadValue(ProfileKey(profile), "ItemEntryID", &type, &data));
    EXPECT_EQ((DWORD)REG_BINARY, type);
    EXPECT_EQ(entry, data);
    ASSERT_TRUE(ReadValue(ProfileKey(profile), "StoreRecordKey", &type, &data));
    EXPECT_EQ(record, data);
    EXPECT_FALSE(ReadValue(ProfileKey(profile), "NoFirstRunDlg", &type, &data));

    CSettings loaded;
    ASSERT_EQ(S_OK, loaded.LoadSettings());
    long mode = 0;
    loaded.GetAutoUpdateMode(&mode);
    EXPECT_EQ(UPDATE_REQUEST, mode);
    SBinary* id = NULL;
    SBinary* key = NULL;
    ASSERT_EQ(S_OK, loaded.GetItemEntryId(&id));
    ASSERT_EQ(S_OK, loaded.GetStoreRecordKey(&key));
    EXPECT_EQ(entry, Held(id));
    EXPECT_EQ(record, Held(key));
    FreeSBinary(&id);
    FreeSBinary(&key);
}

TEST_F(SettingsTest, NoFirstRunDialogAloneLoadsTheFlagThenFails)
{
    {
        CSettings settings;
        settings.SetNoFirstRunDlg();
        ASSERT_EQ(S_OK, settings.SaveSettings());
    }
    DWORD type = 0;
    Bytes data;
    ASSERT_TRUE(ReadValue(ProfileKey(profile), "NoFirstRunDlg", &type, &data));
    EXPECT_EQ((DWORD)REG_DWORD, type);
    EXPECT_EQ((Bytes{1, 0, 0, 0}), data);
    EXPECT_FALSE(ReadValue(ProfileKey(profile), "ItemEntryID", &type, &data));

    CSettings loaded;
    EXPECT_EQ((HRESULT)0x80070002, loaded.LoadSettings());
    EXPECT_EQ(1UL, loaded.GetNoFirstRunDlg());

    // Saving with the flag 0 leaves the stored 1 alone.
    CSettings later;
    ASSERT_EQ(S_OK, later.SaveSettings());
    ASSERT_TRUE(ReadValue(ProfileKey(profile), "NoFirstRunDlg", &type, &data));
    EXPECT_EQ((Bytes{1, 0, 0, 0}), data);
}

TEST_F(SettingsTest, TwoProfilesKeepTheirIdentityAndShareTheMode)
{
    Profile home("Home");
    home.AddStore("Personal", true);
    Bytes workEntry = {1, 1, 1}, homeEntry = {2, 2};
    Bytes key = {9};
    {
        CSettings settings;
        SBinary e = Bin(workEntry), k = Bin(key);
        settings.SetItemEntryId(&e);
        settings.SetStoreRecordKey(&k);
        settings.SetAutoUpdateMode(UPDATE_AUTO);
        ASSERT_EQ(S_OK, settings.SaveSettings());
        outlook.SetProfile(&home);
        e = Bin(homeEntry);
        settings.SetItemEntryId(&e);
        settings.SetNoFirstRunDlg();
        settings.SetAutoUpdateMode(UPDATE_REQUEST);
        ASSERT_EQ(S_OK, settings.SaveSettings());
    }
    EXPECT_NE(ProfileKey(profile), ProfileKey(home));
    CSettings loaded;
    ASSERT_EQ(S_OK, loaded.LoadSettings());
    SBinary* id = NULL;
    loaded.GetItemEntryId(&id);
    EXPECT_EQ(homeEntry, Held(id));
    EXPECT_EQ(1UL, loaded.GetNoFirstRunDlg());

    outlook.SetProfile(&profile);
    ASSERT_EQ(S_OK, loaded.LoadSettings());
    loaded.GetItemEntryId(&id);
    EXPECT_EQ(workEntry, Held(id));
    EXPECT_EQ(0UL, loaded.GetNoFirstRunDlg());
    long mode = 0;
    loaded.GetAutoUpdateMode(&mode);
    EXPECT_EQ(UPDATE_REQUEST, mode);  // one mode for every profile
    FreeSBinary(&id);
}

TEST_F(SettingsTest, ModeStoredAsFourByteBinaryIsRead)
{
    WriteValue(PRODUCT, "UpdateMode", REG_BINARY, Bytes{1, 0, 0, 0});
    WriteValue(ProfileKey(profile), "ItemEntryID", REG_BINARY, Bytes{5});
    WriteValue(ProfileKey(profile), "StoreRecordKey", REG_BINARY, Bytes{6});
    CSettings settings;
    ASSERT_EQ(S_OK, settings.LoadSettings());
    long mode = 0;
    settings.GetAutoUpdateMode(&mode);
    EXPECT_EQ(UPDATE_AUTO, mode);
}

TEST_F(SettingsTest, OversizedModeLeavesTheModeInMemory)
{
    WriteValue(PRODUCT, "UpdateMode", REG_BINARY, Bytes{1, 0, 0, 0, 0, 0, 0, 0});
    CSettings settings;
    settings.SetAutoUpdateMode(UPDATE_REQUEST);
    settings.LoadSettings();
    long mode = 0;
    settings.GetAutoUpdateMode(&mode);
    EXPECT_EQ(UPDATE_REQUEST, mode);
}

TEST_F(SettingsTest, ClearedEntryIdComesBackFromTheRegistry)
{
    Bytes entry = {3, 4}, key = {5};
    CSettings settings;
    SBinary e = Bin(entry), k = Bin(key);
    settings.SetItemEntryId(&e);
    settings.SetStoreRecordKey(&k);
    ASSERT_EQ(S_OK, settings.SaveSettings());
    settings.SetItemEntryId(NULL);
    settings.SetAutoUpdateMode(7);
    ASSERT_EQ(S_OK, settings.SaveSettings());
    SBinary* id = NULL;
    settings.GetItemEntryId(&id);
    EXPECT_EQ(NULL, id);
    ASSERT_EQ(S_OK, settings.LoadSettings());
    settings.GetItemEntryId(&id);
    EXPECT_EQ(entry, Held(id));
    long mode = 0;
    settings.GetAutoUpdateMode(&mode);
    EXPECT_EQ(7, mode);  // stored as given
    FreeSBinary(&id);
}

TEST_F(SettingsTest, MissingRecordKeyLeavesTheOldOneBesideTheNewEntryId)
{
    WriteValue(PRODUCT, "UpdateMode", REG_DWORD, Bytes{0, 0, 0, 0});
    WriteValue(ProfileKey(profile), "ItemEntryID", REG_BINARY, Bytes{8, 8});
    CSettings settings;
    Bytes oldEntry = {1}, oldKey = {2};
    SBinary e = Bin(oldEntry), k = Bin(oldKey);
    settings.SetItemEntryId(&e);
    settings.SetStoreRecordKey(&k);
    EXPECT_EQ((HRESULT)0x80070002, settings.LoadSettings());
    SBinary* id = NULL;
    SBinary* key = NULL;
    settings.GetItemEntryId(&id);
    settings.GetStoreRecordKey(&key);
    EXPECT_EQ((Bytes{8, 8}), Held(id));
    EXPECT_EQ(oldKey, Held(key));
    FreeSBinary(&id);
    FreeSBinary(&key);
}

TEST_F(SettingsTest, WithoutAddinOnlyTheModeIsWritten)
{
    CAddIn* saved = g_pAddin;
    g_pAddin = NULL;
    CSettings settings;
    settings.SetAutoUpdateMode(UPDATE_AUTO);
    EXPECT_EQ(E_FAIL, settings.SaveSettings());
    EXPECT_EQ(E_FAIL, settings.LoadSettings());
    g_pAddin = saved;
    DWORD type = 0;
    Bytes data;
    EXPECT_TRUE(ReadValue(PRODUCT, "UpdateMode", &type, &data));
    EXPECT_FALSE(ReadValue(ProfileKey(profile), "NoFirstRunDlg", &type, &data));
}

TEST_F(SettingsTest, ResetKeepsTheFirstRunFlag)
{
    Bytes entry = {1};
    CSettings settings;
    SBinary e = Bin(entry);
    settings.SetItemEntryId(&e);
    settings.SetAutoUpdateMode(UPDATE_AUTO);
    settings.SetNoFirstRunDlg();
    EXPECT_EQ(S_OK, settings.Reset());
    long mode = -1;
    settings.GetAutoUpdateMode(&mode);
    EXPECT_EQ(0, mode);
    SBinary* id = NULL;
    settings.GetItemEntryId(&id);
    EXPECT_EQ(NULL, id);
    EXPECT_EQ(1UL, settings.GetNoFirstRunDlg());
}

TEST_F(SettingsTest, ProfileWithoutSearchKeyFailsWithoutTouchingOtherKeys)
{
    profile.SetSearchKey(Bytes());
    CSettings settings;
    settings.SetNoFirstRunDlg();
    EXPECT_FALSE(SUCCEEDED(settings.SaveSettings()));
    DWORD type = 0;
    Bytes data;
    EXPECT_FALSE(ReadValue(PRODUCT, "NoFirstRunDlg", &type, &data));
}
