// The shipped DLL: a 32-bit PE whose imports are Windows system DLLs only.
#include <windows.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "wine_paths.h"

TEST(DistDll, LoadsAndImportsOnlySystemDlls)
{
    std::string path = UnixToWine(TANDREL_BUILD_DIR "/dist/Tandrel.dll");
    HMODULE dll = LoadLibraryExA(path.c_str(), NULL, DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_NE(dll, nullptr) << path << " error " << GetLastError();

    const BYTE* base = (const BYTE*)((ULONG_PTR)dll & ~(ULONG_PTR)3);
    const IMAGE_DOS_HEADER* dos = (const IMAGE_DOS_HEADER*)base;
    const IMAGE_NT_HEADERS32* nt = (const IMAGE_NT_HEADERS32*)(base + dos->e_lfanew);
    EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
    EXPECT_TRUE(nt->FileHeader.Characteristics & IMAGE_FILE_DLL);

    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    ASSERT_NE(dir.VirtualAddress, 0u);
    std::set<std::string> allowed = {
        "kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "ole32.dll", "oleaut32.dll",
        "comctl32.dll", "shell32.dll", "shlwapi.dll", "msvcrt.dll", "mapi32.dll", "hhctrl.ocx",
        "comdlg32.dll", "version.dll"};
    for (const IMAGE_IMPORT_DESCRIPTOR* imp = (const IMAGE_IMPORT_DESCRIPTOR*)(base + dir.VirtualAddress);
         imp->Name != 0; ++imp) {
        std::string name = (const char*)(base + imp->Name);
        for (char& ch : name)
            ch = (char)tolower((unsigned char)ch);
        EXPECT_TRUE(allowed.count(name) || name.rfind("api-ms-win-", 0) == 0) << name;
    }
    FreeLibrary(dll);
}
