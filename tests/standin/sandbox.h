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

// g_pAddin points at an add-in object with the given Application while it lives (a
// real add-in object that Startup never ran on; it holds the module while it lives).
class AddinScope {
public:
    explicit AddinScope(IDispatch* application)
    {
        m_previous = g_pAddin;
        CComObject<CAddIn>::CreateInstance(&m_addin);
        if (m_addin != NULL) {
            m_addin->AddRef();
            m_addin->m_pApplication = application;
            if (application != NULL)
                application->AddRef();
        }
    }
    ~AddinScope()
    {
        if (m_addin != NULL)
            m_addin->Release();  // releases the Application
        g_pAddin = m_previous;
    }
    AddinScope(const AddinScope&) = delete;
    AddinScope& operator=(const AddinScope&) = delete;

    CAddIn* Get() const { return m_addin; }

private:
    CComObject<CAddIn>* m_addin = NULL;
    CAddIn* m_previous = NULL;
};

}  // namespace standin
