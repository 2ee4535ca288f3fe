// Reading registry keys back in tests: a key's whole content as text, single values,
// and removal of a test's own keys.
#pragma once

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

inline void DeleteRegistryTree(HKEY root, const char* path)
{
    HKEY hKey;
    if (RegOpenKeyExA(root, path, 0, KEY_READ | KEY_WRITE, &hKey) != ERROR_SUCCESS)
        return;
    char sub[256];
    DWORD size = sizeof(sub);
    while (RegEnumKeyExA(hKey, 0, sub, &size, NULL, NULL, NULL, NULL) == ERROR_SUCCESS) {
        DeleteRegistryTree(hKey, sub);
        size = sizeof(sub);
    }
    RegCloseKey(hKey);
    RegDeleteKeyA(root, path);
}

// A key with its values and subkeys as text, in name order; "(missing)" when absent.
inline std::string DumpRegistryKey(HKEY root, const std::string& path)
{
    HKEY hKey;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS)
        return path + " (missing)\n";
    std::vector<std::string> lines;
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD nameSize = sizeof(name), type = 0;
        BYTE data[1024];
        DWORD dataSize = sizeof(data);
        if (RegEnumValueA(hKey, i, name, &nameSize, NULL, &type, data, &dataSize) != ERROR_SUCCESS)
            break;
        std::string line = path + " [" + name + "] type " + std::to_string(type) + " = ";
        if (type == REG_DWORD)
            line += std::to_string(*reinterpret_cast<DWORD*>(data));
        else
            line += std::string(reinterpret_cast<char*>(data), dataSize);
        lines.push_back(line + "\n");
    }
    std::vector<std::string> subkeys;
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD nameSize = sizeof(name);
        if (RegEnumKeyExA(hKey, i, name, &nameSize, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
            break;
        subkeys.push_back(name);
    }
    RegCloseKey(hKey);
    std::sort(lines.begin(), lines.end());
    std::sort(subkeys.begin(), subkeys.end());
    std::string text = path + "\n";
    for (const std::string& line : lines)
        text += line;
    for (const std::string& sub : subkeys)
        text += DumpRegistryKey(root, path + "\\" + sub);
    return text;
}

inline bool RegistryKeyExists(HKEY root, const std::string& path)
{
    HKEY hKey;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS)
        return false;
    RegCloseKey(hKey);
    return true;
}

// A REG_SZ value, or "(no key)", "(no value)", "(type n)".
inline std::string ReadRegistryString(HKEY root, const std::string& path, const char* value)
{
    HKEY hKey;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS)
        return "(no key)";
    char data[1024] = "";
    DWORD size = sizeof(data) - 1, type = 0;
    LONG err = RegQueryValueExA(hKey, value, NULL, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(hKey);
    if (err != ERROR_SUCCESS)
        return "(no value)";
    if (type != REG_SZ)
        return "(type " + std::to_string(type) + ")";
    return std::string(data);
}

// A REG_DWORD value, or 0xDEADBEEF.
inline DWORD ReadRegistryDword(HKEY root, const std::string& path, const char* value)
{
    HKEY hKey;
    DWORD data = 0xDEADBEEF, size = sizeof(data), type = 0;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS)
        return data;
    LONG err = RegQueryValueExA(hKey, value, NULL, &type, reinterpret_cast<BYTE*>(&data), &size);
    RegCloseKey(hKey);
    return err == ERROR_SUCCESS && type == REG_DWORD ? data : 0xDEADBEEF;
}
