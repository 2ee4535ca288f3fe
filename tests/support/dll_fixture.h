// The add-in's start-up as Outlook's machine offers it to the tests: the language
// registry that the installer writes, in a key of the program's own below
// HKEY_CURRENT_USER that stands in for HKEY_LOCAL_MACHINE while the add-in starts
// (RegOverridePredefKey around OnConnection), and, for programs built with
// TANDREL_DIST_DLL, the built DLL registered as regsvr32 would for the program's life.
//   static ::testing::Environment* const s_env =
//       ::testing::AddGlobalTestEnvironment(new dlltest::DllEnvironment("dllunload"));
#pragma once

#include <windows.h>
#include <stdio.h>

#include <string>

#include <gtest/gtest.h>

#include "trace.h"
#include "wine_paths.h"

namespace dlltest {

// The key that stands in for HKEY_LOCAL_MACHINE, open while the environment is set up.
inline HKEY g_machine = NULL;

inline void SetString(HKEY root, const char* path, const char* value, const std::string& text)
{
    HKEY key = NULL;
    ASSERT_EQ(RegCreateKeyExA(root, path, 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL), ERROR_SUCCESS);
    RegSetValueExA(key, value, 0, REG_SZ, (const BYTE*)text.c_str(), (DWORD)text.size() + 1);
    RegCloseKey(key);
}

// The project's language files.
inline std::string LangDir()
{
    return UnixToWine(std::string(TANDREL_SOURCE_DIR) + "/lang");
}

// HKEY_CURRENT_USER\Software\TandrelTests\<program>_<process id>, created with the
// installer's language registry in it: the folder of the project's files, English and
// German named. The key is left open in *key.
inline void CreateMachineKey(const char* program, HKEY* key, std::string* path)
{
    char name[96];
    snprintf(name, sizeof(name), "Software\\TandrelTests\\%s_%lu", program, GetCurrentProcessId());
    *path = name;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, name, 0, NULL, 0, KEY_ALL_ACCESS, NULL, key, NULL), ERROR_SUCCESS);
    SetString(*key, "Software\\Morvane\\Tandrel", "LangDir", LangDir());
    SetString(*key, "Software\\Morvane\\Languages\\1033", "1033", "English");
    SetString(*key, "Software\\Morvane\\Languages\\1033", "1031", "German");
}

// The machine key in g_machine for the program's life.
class MachineEnvironment : public testing::Environment
{
public:
    explicit MachineEnvironment(const char* program) : m_program(program) {}
    void SetUp() override { CreateMachineKey(m_program, &g_machine, &m_path); }
    void TearDown() override
    {
        if (g_machine) {
            RegCloseKey(g_machine);
            g_machine = NULL;
            RegDeleteTreeA(HKEY_CURRENT_USER, m_path.c_str());
        }
    }

private:
    const char* m_program;
    std::string m_path;
};

#ifdef TANDREL_DIST_DLL

inline std::string DllPath()
{
    return UnixToWine(TANDREL_DIST_DLL);
}

// Calls an export of the built DLL that takes no argument, the DLL loaded for the call.
inline HRESULT CallExport(const char* name)
{
    HMODULE dll = LoadLibraryA(DllPath().c_str());
    if (!dll)
        return HRESULT_FROM_WIN32(GetLastError());
    typedef HRESULT(STDAPICALLTYPE * ExportFn)();
    ExportFn fn = (ExportFn)(void*)GetProcAddress(dll, name);
    HRESULT hr = fn ? fn() : E_FAIL;
    FreeLibrary(dll);
    return hr;
}

// The DLL as loaded in the process now (by COM or the test), or NULL.
inline HMODULE LoadedDll()
{
    return GetModuleHandleA(DllPath().c_str());
}

// DllCanUnloadNow of the loaded DLL, as COM asks it; E_UNEXPECTED when none is loaded.
inline HRESULT CanUnloadNow()
{
    HMODULE dll = LoadedDll();
    typedef HRESULT(STDAPICALLTYPE * CanUnloadFn)();
    CanUnloadFn fn = dll ? (CanUnloadFn)(void*)GetProcAddress(dll, "DllCanUnloadNow") : NULL;
    return fn ? fn() : E_UNEXPECTED;
}

// The DLL registered for the program's life (errors traced only, as in Outlook without a
// trace ini file), and the machine key.
class DllEnvironment : public MachineEnvironment
{
public:
    explicit DllEnvironment(const char* program) : MachineEnvironment(program) {}
    void SetUp() override
    {
        TraceSetLevel(TRACE_ERROR);
        ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
        m_registered = true;
        MachineEnvironment::SetUp();
    }
    void TearDown() override
    {
        MachineEnvironment::TearDown();
        if (m_registered) {
            EXPECT_EQ(CallExport("DllUnregisterServer"), S_OK);
        }
    }

private:
    bool m_registered = false;
};

#endif

}  // namespace dlltest
