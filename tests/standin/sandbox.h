// Test isolation: HKEY_CURRENT_USER of this process redirected to a key of its own, and
// g_pAddin pointing at an add-in object that holds a stand-in Application.
#pragma once

#include <windows.h>

#include <string>

#include "AddIn.h"

namespace standin {

// While it lives, HKEY_CURRENT_USER opened by this process is a fresh, empty key
// (under the real HKEY_CURRENT_USER\Software\TandrelTests), deleted at the end.
class RegistrySandbox {
public:
    RegistrySandbox()
    {
        static LONG s_serial = 0;
        char name[128];
        wsprintfA(name, "Software\\TandrelTests\\%lu-%lu-%ld", GetCurrentProcessId(), GetTickCount(),
                  InterlockedIncrement(&s_serial));
        m_path = name;
        RegCreateKeyExA(HKEY_CURRENT_USER, m_path.c_str(), 0, NULL, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, NULL,
                        &m_key, NULL);
        m_ok = m_key != NULL && RegOverridePredefKey(HKEY_CURRENT_USER, m_key) == ERROR_SUCCESS;
    }
    ~RegistrySandbox()
    {
        RegOverridePredefKey(HKEY_CURRENT_USER, NULL);
        if (m_key != NULL) {
            RegDeleteTreeA(m_key, NULL);
            RegCloseKey(m_key);
            RegDeleteKeyA(HKEY_CURRENT_USER, m_path.c_str());
            RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\TandrelTests");  // when it is empty
        }
    }
    RegistrySandbox(const RegistrySandbox&) = delete;
    RegistrySandbox& operator=(const RegistrySandbox&) = delete;

    bool Ok() const { return m_ok; }

private:
    std::string m_path;
    HKEY m_key = NULL;
    bool m_ok = false;
};

// g_pAddin points at an add-in object with the given Application while it lives.
class AddinScope {
public:
    explicit AddinScope(IDispatch* application)
    {
        m_addin.m_pApplication = application;
        if (application != NULL)
            application->AddRef();
        m_previous = g_pAddin;
        g_pAddin = &m_addin;
    }
    ~AddinScope()
    {
        g_pAddin = m_previous;
        if (m_addin.m_pApplication != NULL)
            m_addin.m_pApplication->Release();
    }
    AddinScope(const AddinScope&) = delete;
    AddinScope& operator=(const AddinScope&) = delete;

private:
    CAddIn m_addin;
    CAddIn* m_previous = NULL;
};

}  // namespace standin
