// The shipped English language file as the running language, for tests of dialogs:
// copied into a folder of the test's own (with chosen texts left out, to see fallbacks),
// registered, loaded and made current; all put back when the object goes.
// Programs using it take the "lang_registry" RESOURCE_LOCK.
//
//   UiLanguage language;                 // every text
//   UiLanguage language({43, 51});       // without texts 43 and 51
//   UiLanguage language({}, {{51, "x"}}); // text 51 reads "x"
//   ASSERT_TRUE(language.Started());
#pragma once

#include <windows.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

#include "LanguageSettings.h"
#include "lang_fixture.h"
#include "wine_paths.h"

class UiLanguage
{
public:
    explicit UiLanguage(const std::set<long>& missing = {}, const std::map<long, std::string>& replaced = {})
    {
        using namespace langtest;
        m_savedCurrent = ReadCurrent();
        m_folder = TempFolder("ui_language");
        std::string english = ReadBytes(UnixToWine(std::string(TANDREL_SOURCE_DIR) + "/lang/english.lng"));
        EXPECT_FALSE(english.empty()) << "lang/english.lng not found";
        WriteBytes(m_folder + "\\english.lng", Edited(english, missing, replaced));
        m_registry.SetLangDir(m_folder);
        m_registry.SetName(1033, "English");
        m_started = InitLanguageModule() == S_OK && LoadLanguageFiles(1033) == S_OK &&
                    SetDefaultLanguageID(1033) == S_OK;
    }
    ~UiLanguage()
    {
        CloseLanguageModule();
        if (m_savedCurrent != 0) {
            SetDefaultLanguageID((long)m_savedCurrent);
        } else {
            HKEY key;
            if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Morvane\\Tandrel", 0, KEY_SET_VALUE, &key) ==
                ERROR_SUCCESS) {
                RegDeleteValueA(key, "CurrentLanguageID");
                RegCloseKey(key);
            }
        }
        langtest::RemoveFolder(m_folder);
    }
    UiLanguage(const UiLanguage&) = delete;
    UiLanguage& operator=(const UiLanguage&) = delete;

    bool Started() const { return m_started; }

    // The text as the dialogs get it.
    static std::string Text(long textID)
    {
        char* text = NULL;
        if (FAILED(GetLanguageText(&text, textID)) || text == NULL)
            return "<missing " + std::to_string(textID) + ">";
        std::string copy = text;
        free(text);
        return copy;
    }

private:
    // The file without the lines of the missing ids, with the replaced ones' new texts.
    static std::string Edited(const std::string& file, const std::set<long>& missing,
                              const std::map<long, std::string>& replaced)
    {
        std::string result;
        std::istringstream lines(file);
        std::string line;
        while (std::getline(lines, line)) {
            char* end = NULL;
            long id = strtol(line.c_str(), &end, 10);
            bool textLine = end != line.c_str() && *end == '\t';
            if (textLine && missing.count(id) != 0)
                continue;
            if (textLine && replaced.count(id) != 0)
                line = std::to_string(id) + "\t" + replaced.at(id) + "\r";
            result += line + "\n";
        }
        return result;
    }
    static DWORD ReadCurrent()
    {
        DWORD value = 0, size = sizeof(value);
        HKEY key;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Morvane\\Tandrel", 0, KEY_READ, &key) == ERROR_SUCCESS) {
            if (RegQueryValueExA(key, "CurrentLanguageID", NULL, NULL, (BYTE*)&value, &size) != ERROR_SUCCESS)
                value = 0;
            RegCloseKey(key);
        }
        return value;
    }

    std::string m_folder;
    langtest::LanguageRegistry m_registry;
    DWORD m_savedCurrent = 0;
    bool m_started = false;
};
