// Registry scripts: a "REGISTRY" resource describes keys and values to write when a
// component registers and to remove when it unregisters.
//
// Script language:
//   script  := root*
//   root    := ('HKCR' | 'HKCU' | 'HKLM' | HKEY_CLASSES_ROOT | ...) '{' key* '}'
//   key     := flag* name ['=' value] ['{' (key | 'val' name '=' value)* '}']
//   flag    := 'NoRemove'     the key is never removed (the values and subkeys the
//                             script names under it are)
//            | 'ForceRemove'  the key and everything below it is removed before it is
//                             written, so nothing stale stays under it
//   value   := 's' text       REG_SZ
//            | 'd' number     REG_DWORD (decimal or 0x hex, quoted or not)
//   name, text: a word of letters, digits and . _ - %, or quoted 'like this' ('' is
//   a quote inside); one key level per name (no backslash). // starts a comment.
//   %NAME% inside a name or text is replaced by the caller's variable NAME (the module
//   object supplies MODULE, the module file's full path); %% is a percent sign. The
//   replacement is made after the script is split into words, so a quote in a value
//   cannot change the script.
// Registering writes every key and value; what a ForceRemove key held before and the
// script does not name is removed once the whole script has registered (so a script that
// fails part way has not yet destroyed what was there). Unregistering removes every key
// not marked NoRemove with everything below it, and in NoRemove keys the script's named
// values. A script is checked completely before the registry is touched.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct RegistryVariable
{
    const char* name;   // without the percent signs
    const char* value;
};

// vars: an array ended by an entry with name NULL (or NULL for none).
HRESULT RunRegistryScript(HINSTANCE hInstance, UINT nResId, BOOL bRegister, const RegistryVariable* vars);
HRESULT RunRegistryScriptText(const char* text, size_t length, BOOL bRegister, const RegistryVariable* vars);
// Removes a key with everything below it; a missing key is ERROR_FILE_NOT_FOUND.
LONG RegistrarDeleteTree(HKEY hParent, const char* name);

// While it lives, records on this thread what registry scripts register, so that a
// registration that fails part way takes back what it wrote and nothing else: keys it
// created go, values it wrote get their old data back (or go, when they are new). Keys
// that existed before stay, with their values. Stale content that a ForceRemove key
// lost after its script succeeded is not brought back.
class RegistryJournal
{
public:
    RegistryJournal();
    ~RegistryJournal();
    RegistryJournal(const RegistryJournal&) = delete;
    RegistryJournal& operator=(const RegistryJournal&) = delete;

    // A key that another writer (the type library's registration) may create or write
    // over. When it is missing now, Rollback removes it; with pszTypeLibOwner (a LIBID),
    // only while its TypeLib subkey names that library: an interface key of another
    // library stays. When it is there, its values and subkeys are read now and Rollback
    // puts them back as they were. Fails (nothing written yet) when they cannot be read.
    HRESULT WatchKey(HKEY hRoot, const std::string& path, const char* pszTypeLibOwner = NULL);
    // Takes back what was recorded, newest first; the first failure is the result.
    HRESULT Rollback();

    // For the registrar.
    enum Kind { CREATED_KEY, WRITTEN_VALUE, WATCHED_KEY };
    struct SavedValue
    {
        std::string name;   // empty for the default value
        DWORD type = 0;
        std::string data;
    };
    // A key's content as it was, all levels below it included.
    struct SavedKey
    {
        std::string name;
        std::vector<SavedValue> values;
        std::vector<SavedKey> subkeys;
    };
    struct Entry
    {
        Kind kind;
        HKEY hRoot;
        std::string path;   // below the root
        std::string name;   // value name; empty with isDefault for the default value
        bool isDefault = false;
        bool existed = false;
        DWORD type = 0;
        std::string data;   // the old value's bytes
        std::string owner;  // WATCHED_KEY: the library the key must name to be removed
        bool saved = false; // WATCHED_KEY that existed: tree holds its content
        SavedKey tree;
    };
    static RegistryJournal* Current();
    // Room for one more entry, so that adding it after a registry write cannot fail.
    bool Reserve();
    void Add(Entry&& entry) noexcept;

private:
    std::vector<Entry> m_entries;
    RegistryJournal* m_pPrevious;
};
