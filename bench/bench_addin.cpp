// Start-up of the built add-in as Outlook starts it: the DLL registered, created through
// its ProgID, OnConnection with the stand-in Outlook. Outlook disables an add-in whose
// start takes too long, so the start must not grow with the installed languages beyond
// what reading each file's header and name costs, nor with the stores of the profile.
#include <windows.h>
#include <ole2.h>
#include <mapix.h>
#include <stdio.h>
#include <string.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "OutlookInterfaces.h"
#include "Settings.h"
#include "bench.h"
#include "sandbox.h"
#include "saved_settings.h"
#include "standin.h"
#include "trace.h"
#include "wine_paths.h"

namespace {

const long FIRST_ID = 6100;
const int RUNS = 5;  // starts per case
const double NaN = std::numeric_limits<double>::quiet_NaN();

std::string ReadFile(const std::string& path)
{
    std::string bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == NULL)
        return bytes;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0)
        bytes.append(buffer, n);
    fclose(f);
    return bytes;
}

bool WriteFile(const std::string& path, const std::string& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (f == NULL)
        return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

bool SetString(HKEY root, const char* path, const char* name, const std::string& value)
{
    HKEY key = NULL;
    if (RegCreateKeyExA(root, path, 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL) != ERROR_SUCCESS)
        return false;
    bool ok = RegSetValueExA(key, name, 0, REG_SZ, (const BYTE*)value.c_str(), (DWORD)value.size() + 1) ==
              ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

// The DLL registered as regsvr32 registers it, for the area's run; taken back only when
// it was not registered before.
class Registration
{
public:
    Registration()
    {
        CLSID clsid;
        m_wasRegistered = SUCCEEDED(CLSIDFromProgID(L"Tandrel.AddIn", &clsid));
        m_ok = Call("DllRegisterServer");
    }
    ~Registration()
    {
        if (m_ok && !m_wasRegistered)
            Call("DllUnregisterServer");
    }
    bool Ok() const { return m_ok; }

private:
    static bool Call(const char* entry)
    {
        std::string dll = UnixToWine(std::string(TANDREL_BUILD_DIR) + "/dist/Tandrel.dll");
        HMODULE module = LoadLibraryA(dll.c_str());
        if (module == NULL) {
            BenchFail("%s could not be loaded (error %lu)", dll.c_str(), GetLastError());
            return false;
        }
        auto function = (HRESULT(STDAPICALLTYPE*)())(void*)GetProcAddress(module, entry);
        HRESULT hr = function != NULL ? function() : E_NOINTERFACE;
        FreeLibrary(module);
        if (FAILED(hr))
            BenchFail("%s failed: 0x%08lx", entry, hr);
        return SUCCEEDED(hr);
    }
    bool m_wasRegistered = false;
    bool m_ok = false;
};

// The installer's language set-up in a key of the area's own, which stands in for
// HKEY_LOCAL_MACHINE while the add-in starts: the shipped English file and 39 copies of
// it under other ids, each with its name.
class Languages
{
public:
    Languages()
    {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        m_folder = std::string(temp) + "tandrel_bench_addin";
        CreateDirectoryA(m_folder.c_str(), NULL);
        char keyPath[96];
        snprintf(keyPath, sizeof(keyPath), "Software\\TandrelTests\\bench_addin_%lu", GetCurrentProcessId());
        m_keyPath = keyPath;
        m_ok = RegCreateKeyExA(HKEY_CURRENT_USER, keyPath, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &m_machine, NULL) ==
               ERROR_SUCCESS;
        m_english = ReadFile(UnixToWine(std::string(TANDREL_SOURCE_DIR) + "/lang/english.lng"));
        m_ok = m_ok && m_english.find("L_ID:1033") != std::string::npos &&
               SetString(m_machine, "Software\\Morvane\\Tandrel", "LangDir", m_folder) &&
               SetString(m_machine, "Software\\Morvane\\Languages\\1033", "1033", "English");
        for (int i = 1; m_ok && i < 40; ++i)
            m_ok = SetString(m_machine, "Software\\Morvane\\Languages\\1033", std::to_string(FIRST_ID + i).c_str(),
                             "Bench language " + std::to_string(FIRST_ID + i));
        if (!m_ok)
            BenchFail("the add-in's language set-up failed");
    }
    ~Languages()
    {
        Install(0);
        RemoveDirectoryA(m_folder.c_str());
        if (m_machine != NULL) {
            RegCloseKey(m_machine);
            RegDeleteTreeA(HKEY_CURRENT_USER, m_keyPath.c_str());
        }
    }
    bool Ok() const { return m_ok; }
    HKEY Machine() const { return m_machine; }

    // Exactly count files in the folder: English first, then the copies.
    bool Install(int count)
    {
        m_paths.clear();
        m_names.clear();
        bool ok = true;
        for (int i = 0; i < 40; ++i) {
            std::string path = m_folder + "\\l" + std::to_string(i) + ".lng";
            if (i >= count) {
                DeleteFileA(path.c_str());
                continue;
            }
            std::string bytes = m_english;
            if (i > 0)
                bytes.replace(bytes.find("L_ID:1033"), 9, "L_ID:" + std::to_string(FIRST_ID + i));
            ok = WriteFile(path, bytes) && ok;
            m_paths.push_back(path);
            m_names.push_back(i == 0 ? "1033" : std::to_string(FIRST_ID + i));
        }
        return ok;
    }
    const std::vector<std::string>& Paths() const { return m_paths; }
    const std::vector<std::string>& Names() const { return m_names; }

private:
    std::string m_folder, m_keyPath, m_english;
    std::vector<std::string> m_paths, m_names;
    HKEY m_machine = NULL;
    bool m_ok = false;
};

// A profile of stores stores with the shared list in the default mailbox, added last, and
// the settings of a user whose add-in applies changes without asking.
class StartProfile
{
public:
    StartProfile(int stores, const char* name) : m_profile(name)
    {
        for (int i = 1; i < stores; ++i)
            m_profile.AddStore("Store " + std::to_string(i));
        m_mailbox = m_profile.AddStore("Mailbox", true);
        standin::Message* list =
            m_mailbox->IpmSubtree()->AddFolder("Shared")->AddMessage("Categories", "Work;3\r\n", "IPM.Post");
        standin::Message* config = m_mailbox->Calendar()->AddMessage("c", NULL, "IPM.Configuration.CategoryList", true);
        config->SetBinary(PR_ROAMING_XMLSTREAM, standin::Bytes{'m', 'i', 'n', 'e'});
        m_outlook.reset(new standin::Outlook(&m_profile, "12.0.4518.1014"));
        standin::AddConnectionPoint(m_outlook->ApplicationObject(), DIID_ApplicationEvents);

        m_ok = SUCCEEDED(SaveEarlierSettings(m_outlook->Application(), list, m_mailbox, UPDATE_AUTO));
        if (!m_ok)
            BenchFail("the settings of the profile could not be saved");
    }
    bool Ok() const { return m_ok; }
    IDispatch* App() const { return m_outlook->Application(); }
    standin::Store* Mailbox() const { return m_mailbox; }

private:
    standin::Profile m_profile;
    standin::Store* m_mailbox = NULL;
    std::unique_ptr<standin::Outlook> m_outlook;
    bool m_ok = false;
};

// Seconds of one OnConnection, the DLL loaded afresh by COM and shut down and unloaded
// again outside the measured time; not a number when the start failed or set no watch.
double StartOnce(const StartProfile& profile, HKEY machine)
{
    CLSID clsid;
    standin::OfficeExtensibility2* ext = NULL;
    HRESULT hr = CLSIDFromProgID(L"Tandrel.AddIn", &clsid);
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(clsid, NULL, CLSCTX_INPROC_SERVER, standin::IID_OfficeExtensibility2, (void**)&ext);
    if (FAILED(hr)) {
        BenchFail("the add-in could not be created: 0x%08lx", hr);
        return NaN;
    }
    SAFEARRAY* custom = NULL;
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, machine);
    double start = BenchNow();
    hr = ext->OnConnection(profile.App(), ext_cm_Startup, NULL, &custom);
    double elapsed = BenchNow() - start;
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, NULL);
    bool watched = profile.Mailbox()->AdviseCount() == 1;
    HRESULT down = ext->OnDisconnection(ext_dm_HostShutdown, &custom);
    ext->Release();
    CoFreeUnusedLibrariesEx(0, 0);
    if (FAILED(hr) || FAILED(down) || !watched) {
        BenchFail("OnConnection 0x%08lx, OnDisconnection 0x%08lx, watch %s", hr, down, watched ? "set" : "missing");
        return NaN;
    }
    return elapsed;
}

void BenchAddinStart()
{
    // As in Outlook without a trace ini file: errors only.
    int savedLevel = TraceSetLevel(TRACE_ERROR);
    {
        Registration registration;
        Languages languages;
        standin::RegistrySandbox sandbox;
        if (registration.Ok() && languages.Ok() && sandbox.Ok()) {
            StartProfile oneStore(1, "Default"), thirtyStores(30, "Thirty stores");
            // The cases take turns, so that the machine's changing load falls on each alike.
            std::vector<double> oneFile, fortyFiles, thirty, floors;
            bool ok = oneStore.Ok() && thirtyStores.Ok();
            for (int run = 0; ok && run < RUNS; ++run) {
                ok = languages.Install(1);
                oneFile.push_back(StartOnce(oneStore, languages.Machine()));
                thirty.push_back(StartOnce(thirtyStores, languages.Machine()));
                ok = ok && languages.Install(40);
                fortyFiles.push_back(StartOnce(oneStore, languages.Machine()));
                HKEY names = NULL;
                if (RegOpenKeyExA(languages.Machine(), "Software\\Morvane\\Languages\\1033", 0, KEY_READ, &names) ==
                    ERROR_SUCCESS) {
                    floors.push_back(BenchFloorPerFile(languages.Paths(), names, languages.Names()));
                    RegCloseKey(names);
                }
            }
            if (!ok)
                BenchFail("the language files could not be written");
            // A failed start is a NaN in its set: the whole figure fails then.
            auto median = [](const std::vector<double>& values) {
                for (double v : values)
                    if (!(v > 0))
                        return NaN;
                return values.size() == (size_t)RUNS ? BenchMedian(values) : NaN;
            };
            double one = median(oneFile), forty = median(fortyFiles), stores = median(thirty);
            double floor = median(floors);
            double perFile = (forty - one) / 39;
            printf("OnConnection, 1 store: 1 language file %.2f ms, 40 files %.2f ms; 30 stores, 1 file %.2f ms\n",
                   one * 1e3, forty * 1e3, stores * 1e3);
            printf("OnConnection, added per language file: %.3f ms; floor per file (open, read 1 KB, close, "
                   "one registry value): %.3f ms\n",
                   perFile * 1e3, floor * 1e3);
            BenchCheck("addin-start-per-file", perFile / floor, 2.0, one > 0 && forty > 0 && floor > 0);
            BenchCheck("addin-start-stores", stores / one, 1.3, one > 0 && stores > 0);
        } else {
            BenchFail("the add-in's set-up failed");
        }
    }
    TraceSetLevel(savedLevel);
}

BenchRegistration s_reg("addin", &BenchAddinStart);

}  // namespace
