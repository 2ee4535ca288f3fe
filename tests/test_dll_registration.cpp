// Registration of the real DLL, as regsvr32 and rundll32 run it: the COM class, the type
// library and Outlook's add-in key, and that unregistering leaves nothing behind.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <string>

#include "Tandrel_h.h"
#include "registry_dump.h"
#include "trace.h"
#include "wine_paths.h"

namespace {

const char* const CLSID_KEY = "CLSID\\{3920EA42-9363-4867-999B-823AA4531E19}";
const char* const ADDIN_KEY = "Software\\Microsoft\\Office\\Outlook\\Addins\\Tandrel.AddIn";
const char* const TYPELIB_KEY = "TypeLib\\{D445C9AC-8418-4171-BD0E-E9F9E17E1D51}";
// The dual interfaces' marshalling keys that the type library's registration writes.
const char* const INTERFACE_KEYS[] = {"Interface\\{31710F20-822E-4574-A73E-6E593F8991B1}",
                                      "Interface\\{7070AAC2-58E4-11D9-96D1-00C026284CBE}",
                                      "Interface\\{C21EC087-DC67-4488-B7FB-C88C5B0B9A5F}"};

std::string DllPath()
{
    return UnixToWine(TANDREL_DIST_DLL);
}

std::string Snapshot()
{
    return DumpRegistryKey(HKEY_CLASSES_ROOT, "Tandrel.AddIn.1") + DumpRegistryKey(HKEY_CLASSES_ROOT, "Tandrel.AddIn") +
           DumpRegistryKey(HKEY_CLASSES_ROOT, CLSID_KEY) + DumpRegistryKey(HKEY_CLASSES_ROOT, TYPELIB_KEY) +
           DumpRegistryKey(HKEY_CURRENT_USER, ADDIN_KEY) + DumpRegistryKey(HKEY_CLASSES_ROOT, INTERFACE_KEYS[0]) +
           DumpRegistryKey(HKEY_CLASSES_ROOT, INTERFACE_KEYS[1]) + DumpRegistryKey(HKEY_CLASSES_ROOT, INTERFACE_KEYS[2]);
}

// Runs a program of the prefix and returns its exit code (-1 when it did not start).
int RunProgram(const std::string& commandLine)
{
    STARTUPINFOA si;
    ZeroMemory(&si, sizeof(si));
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    std::string line = commandLine;
    if (!CreateProcessA(NULL, &line[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi))
        return -1;
    WaitForSingleObject(pi.hProcess, 60000);
    DWORD code = (DWORD)-1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return (int)code;
}

void ExpectOutlookAddinKeyExactly()
{
    // Exactly these four values and nothing else.
    EXPECT_EQ(std::string(ADDIN_KEY) + "\n" + ADDIN_KEY + " [CommandLineSafe] type 4 = 0\n" + ADDIN_KEY +
                  " [Description] type 1 = Addin for shared Outlook categories" + std::string(1, '\0') + "\n" +
                  ADDIN_KEY + " [FriendlyName] type 1 = Tandrel" + std::string(1, '\0') + "\n" + ADDIN_KEY +
                  " [LoadBehavior] type 4 = 3\n",
              DumpRegistryKey(HKEY_CURRENT_USER, ADDIN_KEY));
}

void ExpectClassRegistered(const std::string& module)
{
    const std::string key = CLSID_KEY;
    EXPECT_EQ("AddIn Class", ReadRegistryString(HKEY_CLASSES_ROOT, key, NULL));
    EXPECT_EQ("Tandrel.AddIn.1", ReadRegistryString(HKEY_CLASSES_ROOT, key + "\\ProgID", NULL));
    EXPECT_EQ("Tandrel.AddIn", ReadRegistryString(HKEY_CLASSES_ROOT, key + "\\VersionIndependentProgID", NULL));
    EXPECT_TRUE(RegistryKeyExists(HKEY_CLASSES_ROOT, key + "\\Programmable"));
    EXPECT_EQ(module, ReadRegistryString(HKEY_CLASSES_ROOT, key + "\\InprocServer32", NULL));
    EXPECT_EQ("Apartment", ReadRegistryString(HKEY_CLASSES_ROOT, key + "\\InprocServer32", "ThreadingModel"));
    EXPECT_EQ("{D445C9AC-8418-4171-BD0E-E9F9E17E1D51}", ReadRegistryString(HKEY_CLASSES_ROOT, key + "\\TypeLib", NULL));
    EXPECT_EQ("Tandrel.AddIn.1", ReadRegistryString(HKEY_CLASSES_ROOT, "Tandrel.AddIn\\CurVer", NULL));
    CLSID clsid = CLSID_NULL;
    EXPECT_EQ(S_OK, CLSIDFromProgID(L"Tandrel.AddIn", &clsid));
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_AddIn));
    EXPECT_EQ(S_OK, CLSIDFromProgID(L"Tandrel.AddIn.1", &clsid));
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_AddIn));
    ITypeLib* lib = NULL;
    EXPECT_EQ(S_OK, LoadRegTypeLib(LIBID_Tandrel, 1, 0, LOCALE_NEUTRAL, &lib));
    if (lib)
        lib->Release();
    for (const char* iface : INTERFACE_KEYS)
        EXPECT_TRUE(RegistryKeyExists(HKEY_CLASSES_ROOT, iface)) << iface;
    ExpectOutlookAddinKeyExactly();
}

class Registration : public testing::Test
{
protected:
    void SetUp() override
    {
        TraceSetLevel(TRACE_ERROR);
        m_before = Snapshot();
        // A test starts from an unregistered product (never-removed keys aside).
        ASSERT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, CLSID_KEY)) << m_before;
        ASSERT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, ADDIN_KEY)) << m_before;
    }
    void TearDown() override
    {
        EXPECT_EQ(m_before, Snapshot());
        EXPECT_TRUE(RegistryKeyExists(HKEY_CLASSES_ROOT, "CLSID"));
        EXPECT_TRUE(RegistryKeyExists(HKEY_CURRENT_USER, "Software\\Microsoft\\Office\\Outlook\\Addins"));
    }
    std::string m_before;
};

TEST_F(Registration, ServerEntryPointsRegisterEverythingAndUnregisterItAll)
{
    HMODULE dll = LoadLibraryA(DllPath().c_str());
    ASSERT_NE(dll, nullptr) << GetLastError();
    char module[MAX_PATH] = "";
    GetModuleFileNameA(dll, module, MAX_PATH);
    auto reg = (HRESULT(STDAPICALLTYPE*)())GetProcAddress(dll, "DllRegisterServer");
    auto unreg = (HRESULT(STDAPICALLTYPE*)())GetProcAddress(dll, "DllUnregisterServer");
    ASSERT_NE(reg, nullptr);
    ASSERT_NE(unreg, nullptr);

    EXPECT_EQ(S_OK, reg());
    ExpectClassRegistered(module);
    // Registering again changes nothing.
    std::string once = Snapshot();
    EXPECT_EQ(S_OK, reg());
    EXPECT_EQ(once, Snapshot());

    EXPECT_EQ(S_OK, unreg());
    EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, "Tandrel.AddIn"));
    EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, ADDIN_KEY));
    ITypeLib* lib = NULL;
    EXPECT_NE(S_OK, LoadRegTypeLib(LIBID_Tandrel, 1, 0, LOCALE_NEUTRAL, &lib));
    if (lib)
        lib->Release();
    FreeLibrary(dll);
}

TEST_F(Registration, Regsvr32RegistersAndUnregisters)
{
    ASSERT_EQ(0, RunProgram("regsvr32.exe /s \"" + DllPath() + "\""));
    ExpectClassRegistered(DllPath());
    ASSERT_EQ(0, RunProgram("regsvr32.exe /u /s \"" + DllPath() + "\""));
    EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, CLSID_KEY));
}

TEST_F(Registration, RundllEntryPointsTouchOnlyOutlooksAddinKey)
{
    // rundll32 exits 0 even without the entry point: the registry tells.
    ASSERT_EQ(0, RunProgram("rundll32.exe \"" + DllPath() + "\",RunDllRegisterAddin"));
    ExpectOutlookAddinKeyExactly();
    EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, CLSID_KEY));
    EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, "Tandrel.AddIn"));
    EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, TYPELIB_KEY));

    ASSERT_EQ(0, RunProgram("rundll32.exe \"" + DllPath() + "\",RunDllUnregisterAddin"));
    EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, ADDIN_KEY));
}

// HKEY_CLASSES_ROOT and HKEY_CURRENT_USER of this process redirected to fresh keys,
// with the keys a real HKEY_CLASSES_ROOT always has. Wine does not enforce registry
// rights, so a refused write is made another way: a volatile key takes no lasting
// subkeys (RegCreateKeyEx fails with ERROR_CHILD_MUST_BE_VOLATILE), as a key the user
// may not write takes none on Windows.
class RefusingClassesRoot
{
public:
    RefusingClassesRoot(bool rootRefuses, const char* refusingKey)
    {
        char name[96];
        snprintf(name, sizeof(name), "Software\\TandrelTests\\registration_%lu", GetCurrentProcessId());
        m_path = name;
        DWORD rootOption = rootRefuses ? REG_OPTION_VOLATILE : REG_OPTION_NON_VOLATILE;
        HKEY base = NULL;
        if (RegCreateKeyExA(HKEY_CURRENT_USER, m_path.c_str(), 0, NULL, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                            NULL, &base, NULL) == ERROR_SUCCESS)
            RegCloseKey(base);
        m_ok = RegCreateKeyExA(HKEY_CURRENT_USER, (m_path + "\\classes").c_str(), 0, NULL, rootOption,
                               KEY_ALL_ACCESS, NULL, &m_classes, NULL) == ERROR_SUCCESS &&
               RegCreateKeyExA(HKEY_CURRENT_USER, (m_path + "\\user").c_str(), 0, NULL, REG_OPTION_NON_VOLATILE,
                               KEY_ALL_ACCESS, NULL, &m_user, NULL) == ERROR_SUCCESS;
        for (const char* key : {"CLSID", "TypeLib", "Interface"}) {
            bool refuses = rootRefuses || strcmp(key, refusingKey) == 0;
            HKEY sub = NULL;
            m_ok = m_ok && RegCreateKeyExA(m_classes, key, 0, NULL, refuses ? REG_OPTION_VOLATILE : 0, KEY_ALL_ACCESS,
                                           NULL, &sub, NULL) == ERROR_SUCCESS;
            if (sub)
                RegCloseKey(sub);
        }
        m_ok = m_ok && RegOverridePredefKey(HKEY_CLASSES_ROOT, m_classes) == ERROR_SUCCESS &&
               RegOverridePredefKey(HKEY_CURRENT_USER, m_user) == ERROR_SUCCESS;
    }
    ~RefusingClassesRoot()
    {
        RegOverridePredefKey(HKEY_CLASSES_ROOT, NULL);
        RegOverridePredefKey(HKEY_CURRENT_USER, NULL);
        if (m_classes)
            RegCloseKey(m_classes);
        if (m_user)
            RegCloseKey(m_user);
        RegDeleteTreeA(HKEY_CURRENT_USER, m_path.c_str());
        RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\TandrelTests");  // when it is empty
    }
    bool Ok() const { return m_ok; }
    // Everything in both redirected roots.
    std::string Dump() const
    {
        return DumpRegistryKey(HKEY_CLASSES_ROOT, "") + DumpRegistryKey(HKEY_CURRENT_USER, "");
    }

private:
    std::string m_path;
    HKEY m_classes = NULL;
    HKEY m_user = NULL;
    bool m_ok = false;
};

TEST_F(Registration, AStepThatFailsLeavesNothingRegistered)
{
    HMODULE dll = LoadLibraryA(DllPath().c_str());
    ASSERT_NE(dll, nullptr) << GetLastError();
    auto reg = (HRESULT(STDAPICALLTYPE*)())GetProcAddress(dll, "DllRegisterServer");
    ASSERT_NE(reg, nullptr);
    struct Case {
        const char* what;
        bool rootRefuses;
        const char* refusingKey;
    } cases[] = {
        {"no write anywhere in the classes", true, ""},
        {"the type library refused", false, "TypeLib"},
        {"the class refused after the type library registered", false, "CLSID"},
    };
    for (const Case& c : cases) {
        RefusingClassesRoot root(c.rootRefuses, c.refusingKey);
        ASSERT_TRUE(root.Ok()) << c.what;
        std::string before = root.Dump();
        EXPECT_TRUE(FAILED(reg())) << c.what;
        // Above all no add-in key that names a class Outlook cannot create.
        EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, ADDIN_KEY)) << c.what;
        EXPECT_EQ(before, root.Dump()) << c.what;
    }
    // With the rights back, the same registration works.
    {
        RefusingClassesRoot root(false, "");
        ASSERT_TRUE(root.Ok());
        EXPECT_EQ(S_OK, reg());
        EXPECT_TRUE(RegistryKeyExists(HKEY_CLASSES_ROOT, CLSID_KEY));
        ExpectOutlookAddinKeyExactly();
    }
    FreeLibrary(dll);
}

// Writes a string value, making the key (volatile when asked) where it is missing.
void WriteKey(HKEY root, const std::string& path, const char* value, const char* text, bool isVolatile = false)
{
    HKEY key = NULL;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(root, path.c_str(), 0, NULL, isVolatile ? REG_OPTION_VOLATILE : 0,
                                             KEY_ALL_ACCESS, NULL, &key, NULL))
        << path;
    if (text)
        RegSetValueExA(key, value, 0, REG_SZ, (const BYTE*)text, (DWORD)strlen(text) + 1);
    RegCloseKey(key);
}

void WriteDword(HKEY root, const std::string& path, const char* value, DWORD data)
{
    HKEY key = NULL;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(root, path.c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key, NULL));
    RegSetValueExA(key, value, 0, REG_DWORD, (const BYTE*)&data, sizeof(data));
    RegCloseKey(key);
}

typedef HRESULT(STDAPICALLTYPE* ExportFn)();

ExportFn Export(HMODULE dll, const char* name)
{
    return (ExportFn)(void*)GetProcAddress(dll, name);
}

TEST_F(Registration, ARefusedRegistrationLeavesTheUsersAddinKeyAsItWas)
{
    HMODULE dll = LoadLibraryA(DllPath().c_str());
    ASSERT_NE(dll, nullptr) << GetLastError();
    ExportFn reg = Export(dll, "DllRegisterServer");
    ASSERT_NE(reg, nullptr);
    for (const char* refusing : {"TypeLib", "CLSID"}) {
        RefusingClassesRoot root(false, refusing);
        ASSERT_TRUE(root.Ok()) << refusing;
        // Registered for this user earlier (rundll32), and switched off in Outlook since.
        WriteKey(HKEY_CURRENT_USER, ADDIN_KEY, "FriendlyName", "Tandrel");
        WriteKey(HKEY_CURRENT_USER, ADDIN_KEY, "Description", "Addin for shared Outlook categories");
        WriteDword(HKEY_CURRENT_USER, ADDIN_KEY, "LoadBehavior", 2);
        WriteDword(HKEY_CURRENT_USER, ADDIN_KEY, "CommandLineSafe", 0);
        std::string before = root.Dump();
        EXPECT_TRUE(FAILED(reg())) << refusing;
        EXPECT_EQ(2u, ReadRegistryDword(HKEY_CURRENT_USER, ADDIN_KEY, "LoadBehavior")) << refusing;
        EXPECT_EQ(before, root.Dump()) << refusing;
    }
    FreeLibrary(dll);
}

TEST_F(Registration, ARefusedReRegistrationLeavesTheClassRegistered)
{
    HMODULE dll = LoadLibraryA(DllPath().c_str());
    ASSERT_NE(dll, nullptr) << GetLastError();
    char module[MAX_PATH] = "";
    GetModuleFileNameA(dll, module, MAX_PATH);
    ExportFn reg = Export(dll, "DllRegisterServer");
    ASSERT_NE(reg, nullptr);
    {
        // Registered completely once; the type library's keys went since, and the
        // classes root takes no new ones there now.
        RefusingClassesRoot root(false, "");
        ASSERT_TRUE(root.Ok());
        ASSERT_EQ(S_OK, reg());
        RegDeleteTreeA(HKEY_CLASSES_ROOT, "TypeLib");
        WriteKey(HKEY_CLASSES_ROOT, "TypeLib", NULL, NULL, true);
        std::string before = root.Dump();
        EXPECT_TRUE(FAILED(reg()));
        EXPECT_EQ(before, root.Dump());
        EXPECT_EQ(module, ReadRegistryString(HKEY_CLASSES_ROOT, std::string(CLSID_KEY) + "\\InprocServer32", NULL));
        for (const char* iface : INTERFACE_KEYS)
            EXPECT_TRUE(RegistryKeyExists(HKEY_CLASSES_ROOT, iface)) << iface;
        ExpectOutlookAddinKeyExactly();
    }
    {
        // The class of an earlier build (no Programmable key) in a CLSID key that takes
        // no new subkeys: the re-registration is refused at the class.
        RefusingClassesRoot root(false, "CLSID");
        ASSERT_TRUE(root.Ok());
        const std::string key = CLSID_KEY;
        WriteKey(HKEY_CLASSES_ROOT, key, NULL, "AddIn Class", true);
        WriteKey(HKEY_CLASSES_ROOT, key + "\\ProgID", NULL, "Tandrel.AddIn.1", true);
        WriteKey(HKEY_CLASSES_ROOT, key + "\\VersionIndependentProgID", NULL, "Tandrel.AddIn", true);
        WriteKey(HKEY_CLASSES_ROOT, key + "\\InprocServer32", NULL, module, true);
        WriteKey(HKEY_CLASSES_ROOT, key + "\\InprocServer32", "ThreadingModel", "Apartment", true);
        WriteKey(HKEY_CLASSES_ROOT, key + "\\TypeLib", NULL, "{D445C9AC-8418-4171-BD0E-E9F9E17E1D51}", true);
        WriteKey(HKEY_CLASSES_ROOT, "Tandrel.AddIn", NULL, "AddIn Class");
        WriteKey(HKEY_CLASSES_ROOT, "Tandrel.AddIn\\CLSID", NULL, "{3920EA42-9363-4867-999B-823AA4531E19}");
        WriteKey(HKEY_CLASSES_ROOT, "Tandrel.AddIn\\CurVer", NULL, "Tandrel.AddIn.1");
        std::string before = root.Dump();
        EXPECT_TRUE(FAILED(reg()));
        EXPECT_EQ(before, root.Dump());
        // (COM itself does not read the redirected root: the keys tell.)
        EXPECT_EQ("{3920EA42-9363-4867-999B-823AA4531E19}", ReadRegistryString(HKEY_CLASSES_ROOT, "Tandrel.AddIn\\CLSID", NULL));
        EXPECT_EQ(module, ReadRegistryString(HKEY_CLASSES_ROOT, key + "\\InprocServer32", NULL));
    }
    FreeLibrary(dll);
}

TEST_F(Registration, ARefusedReRegistrationLeavesTheEarlierTypeLibraryAsItWas)
{
    HMODULE dll = LoadLibraryA(DllPath().c_str());
    ASSERT_NE(dll, nullptr) << GetLastError();
    ExportFn reg = Export(dll, "DllRegisterServer");
    ASSERT_NE(reg, nullptr);
    // Registered earlier from another folder (marshalled through the dispatch proxy back
    // then); the copy here is refused at the class keys, after its type library
    // registered over the old one.
    RefusingClassesRoot root(false, "CLSID");
    ASSERT_TRUE(root.Ok());
    const std::string lib = std::string(TYPELIB_KEY) + "\\1.0";
    const char* const oldPath = "C:\\Program Files\\Tandrel (old)\\Tandrel.dll";
    WriteKey(HKEY_CLASSES_ROOT, lib, NULL, "Tandrel 1.0 (old)");
    WriteKey(HKEY_CLASSES_ROOT, lib + "\\FLAGS", NULL, "1");
    WriteKey(HKEY_CLASSES_ROOT, lib + "\\HELPDIR", NULL, "C:\\Program Files\\Tandrel (old)");
    WriteKey(HKEY_CLASSES_ROOT, lib + "\\0\\win32", NULL, oldPath);
    const std::string iface = INTERFACE_KEYS[0];
    WriteKey(HKEY_CLASSES_ROOT, iface, NULL, "IAddInOld");
    WriteKey(HKEY_CLASSES_ROOT, iface + "\\ProxyStubClsid32", NULL, "{00020420-0000-0000-C000-000000000046}");
    WriteKey(HKEY_CLASSES_ROOT, iface + "\\TypeLib", NULL, "{D445C9AC-8418-4171-BD0E-E9F9E17E1D51}");
    std::string before = root.Dump();
    EXPECT_TRUE(FAILED(reg()));
    EXPECT_EQ(oldPath, ReadRegistryString(HKEY_CLASSES_ROOT, lib + "\\0\\win32", NULL));
    EXPECT_EQ(before, root.Dump());
    FreeLibrary(dll);
}

TEST_F(Registration, UnregisteringRemovesOnlyTheInterfaceKeysThatNameOurLibrary)
{
    HMODULE dll = LoadLibraryA(DllPath().c_str());
    ASSERT_NE(dll, nullptr) << GetLastError();
    ExportFn unreg = Export(dll, "DllUnregisterServer");
    ASSERT_NE(unreg, nullptr);
    RefusingClassesRoot root(false, "");
    ASSERT_TRUE(root.Ok());
    // Left behind by a registration that failed part way: interface keys without the
    // library's own key. One of them belongs to another library by now.
    const std::string ours = INTERFACE_KEYS[0], other = INTERFACE_KEYS[1];
    WriteKey(HKEY_CLASSES_ROOT, ours, NULL, "IAddIn");
    WriteKey(HKEY_CLASSES_ROOT, ours + "\\TypeLib", NULL, "{D445C9AC-8418-4171-BD0E-E9F9E17E1D51}");
    WriteKey(HKEY_CLASSES_ROOT, other, NULL, "IOtherThing");
    WriteKey(HKEY_CLASSES_ROOT, other + "\\ProxyStubClsid32", NULL, "{00020424-0000-0000-C000-000000000046}");
    WriteKey(HKEY_CLASSES_ROOT, other + "\\TypeLib", NULL, "{0B5C6F2E-3A61-4E2C-9A3B-5F1E2D3C4B5A}");
    std::string otherBefore = DumpRegistryKey(HKEY_CLASSES_ROOT, other);
    EXPECT_EQ(S_OK, unreg());
    EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, ours));
    EXPECT_EQ(otherBefore, DumpRegistryKey(HKEY_CLASSES_ROOT, other));
    FreeLibrary(dll);
}

TEST_F(Registration, ExportsAreUndecorated)
{
    HMODULE dll = LoadLibraryA(DllPath().c_str());
    ASSERT_NE(dll, nullptr);
    for (const char* name : {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer",
                             "RunDllRegisterAddin", "RunDllUnregisterAddin"})
        EXPECT_NE(GetProcAddress(dll, name), nullptr) << name;
    FreeLibrary(dll);
}

}  // namespace
