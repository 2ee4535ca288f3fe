#include "Registrar.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "trace.h"

namespace {

const HRESULT E_SCRIPT_SYNTAX = HRESULT_FROM_WIN32(ERROR_BAD_FORMAT);

// The registry holds keys at most 512 levels deep; the reader recurses once a level.
const int MAX_KEY_DEPTH = 512;

HRESULT RegErrorToHr(LONG err)
{
    return err == ERROR_SUCCESS ? S_OK : static_cast<HRESULT>((err & 0xFFFF) | 0x80070000);
}

enum TokenType { TOK_WORD, TOK_STRING, TOK_OPEN, TOK_CLOSE, TOK_EQUALS };

struct Token
{
    TokenType type;
    std::string text;
    int line;
};

struct Value
{
    DWORD type;
    std::string text;
    DWORD number;
};

struct NamedValue
{
    std::string name;
    Value value;
};

struct KeyNode
{
    KeyNode() : noRemove(false), forceRemove(false), hasValue(false) {}
    std::string name;
    bool noRemove;
    bool forceRemove;
    bool hasValue;
    Value value;
    std::vector<NamedValue> values;
    std::vector<KeyNode> subkeys;
};

struct RootNode
{
    HKEY hRoot;
    std::vector<KeyNode> keys;
};

bool IsWordChar(char ch)
{
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '.' ||
           ch == '_' || ch == '-' || ch == '%';
}

class Parser
{
public:
    Parser(const char* text, size_t length, const RegistryVariable* vars)
        : m_text(text), m_length(length), m_vars(vars), m_pos(0)
    {
    }

    HRESULT Parse(std::vector<RootNode>& roots)
    {
        HRESULT hr = Tokenize();
        if (FAILED(hr))
            return hr;
        while (m_pos < m_tokens.size()) {
            RootNode root;
            const Token& tok = m_tokens[m_pos];
            if (tok.type != TOK_WORD || !RootKey(tok.text, &root.hRoot))
                return Fail("unknown root key", tok.line);
            ++m_pos;
            if (!Take(TOK_OPEN))
                return Fail("'{' expected", Line());
            while (!Take(TOK_CLOSE)) {
                if (m_pos >= m_tokens.size())
                    return Fail("'}' expected", Line());
                KeyNode key;
                hr = ParseKey(key, 1);
                if (FAILED(hr))
                    return hr;
                root.keys.push_back(key);
            }
            roots.push_back(root);
        }
        return S_OK;
    }

private:
    HRESULT Fail(const char* what, int line)
    {
        TRACE(TRACE_ERROR, "Registry script: %s in line %d\n", what, line);
        return E_SCRIPT_SYNTAX;
    }

    int Line() const
    {
        if (m_tokens.empty())
            return 1;
        return m_pos < m_tokens.size() ? m_tokens[m_pos].line : m_tokens.back().line;
    }

    bool Take(TokenType type)
    {
        if (m_pos < m_tokens.size() && m_tokens[m_pos].type == type) {
            ++m_pos;
            return true;
        }
        return false;
    }

    bool IsKeyword(const char* keyword) const
    {
        return m_pos < m_tokens.size() && m_tokens[m_pos].type == TOK_WORD &&
               _stricmp(m_tokens[m_pos].text.c_str(), keyword) == 0;
    }

    static bool RootKey(const std::string& name, HKEY* phKey)
    {
        static const struct { const char* shortName; const char* longName; HKEY hKey; } s_roots[] = {
            { "HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT },
            { "HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER },
            { "HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE },
        };
        for (const auto& root : s_roots) {
            if (_stricmp(name.c_str(), root.shortName) == 0 || _stricmp(name.c_str(), root.longName) == 0) {
                *phKey = root.hKey;
                return true;
            }
        }
        return false;
    }

    // A name or a text: a word or a quoted string.
    bool TakeText(std::string* text)
    {
        if (m_pos < m_tokens.size() && (m_tokens[m_pos].type == TOK_WORD || m_tokens[m_pos].type == TOK_STRING)) {
            *text = m_tokens[m_pos].text;
            ++m_pos;
            return true;
        }
        return false;
    }

    HRESULT ParseName(std::string* name)
    {
        int line = Line();
        if (!TakeText(name))
            return Fail("key or value name expected", line);
        if (name->empty() || name->find('\\') != std::string::npos || name->size() > 255)
            return Fail("invalid key or value name", line);
        return S_OK;
    }

    HRESULT ParseValue(Value& value)
    {
        int line = Line();
        std::string text;
        if (IsKeyword("s")) {
            ++m_pos;
            if (!TakeText(&value.text))
                return Fail("text expected", line);
            value.type = REG_SZ;
            value.number = 0;
            return S_OK;
        }
        if (IsKeyword("d")) {
            ++m_pos;
            if (!TakeText(&text) || text.empty())
                return Fail("number expected", line);
            char* end = NULL;
            errno = 0;
            unsigned long long number = strtoull(text.c_str(), &end, 0);
            if (*end != '\0' || errno != 0 || number > 0xFFFFFFFFull || text[0] == '-')
                return Fail("invalid number", line);
            value.type = REG_DWORD;
            value.number = static_cast<DWORD>(number);
            return S_OK;
        }
        return Fail("value type 's' or 'd' expected", line);
    }

    HRESULT ParseKey(KeyNode& key, int depth)
    {
        if (depth > MAX_KEY_DEPTH)
            return Fail("keys nested too deeply", Line());
        for (;;) {
            if (IsKeyword("NoRemove"))
                key.noRemove = true;
            else if (IsKeyword("ForceRemove"))
                key.forceRemove = true;
            else
                break;
            ++m_pos;
        }
        HRESULT hr = ParseName(&key.name);
        if (FAILED(hr))
            return hr;
        if (Take(TOK_EQUALS)) {
            hr = ParseValue(key.value);
            if (FAILED(hr))
                return hr;
            key.hasValue = true;
        }
        if (!Take(TOK_OPEN))
            return S_OK;
        while (!Take(TOK_CLOSE)) {
            if (m_pos >= m_tokens.size())
                return Fail("'}' expected", Line());
            if (IsKeyword("val")) {
                ++m_pos;
                NamedValue named;
                hr = ParseName(&named.name);
                if (FAILED(hr))
                    return hr;
                if (!Take(TOK_EQUALS))
                    return Fail("'=' expected", Line());
                hr = ParseValue(named.value);
                if (FAILED(hr))
                    return hr;
                key.values.push_back(named);
            } else {
                KeyNode sub;
                hr = ParseKey(sub, depth + 1);
                if (FAILED(hr))
                    return hr;
                key.subkeys.push_back(sub);
            }
        }
        return S_OK;
    }

    HRESULT Substitute(std::string& text, int line)
    {
        std::string out;
        size_t i = 0;
        while (i < text.size()) {
            if (text[i] != '%') {
                out += text[i++];
                continue;
            }
            size_t end = text.find('%', i + 1);
            if (end == std::string::npos)
                return Fail("unterminated variable", line);
            std::string name = text.substr(i + 1, end - i - 1);
            if (name.empty()) {
                out += '%';
            } else {
                const RegistryVariable* var = m_vars;
                while (var && var->name && _stricmp(var->name, name.c_str()) != 0)
                    ++var;
                if (!var || !var->name || !var->value)
                    return Fail("unknown variable", line);
                out += var->value;
            }
            i = end + 1;
        }
        text = out;
        return S_OK;
    }

    HRESULT Tokenize()
    {
        int line = 1;
        size_t i = 0;
        while (i < m_length) {
            char ch = m_text[i];
            if (ch == '\0')
                break;  // padding after the text
            if (ch == '\n') {
                ++line;
                ++i;
            } else if (ch == ' ' || ch == '\t' || ch == '\r') {
                ++i;
            } else if (ch == '/' && i + 1 < m_length && m_text[i + 1] == '/') {
                while (i < m_length && m_text[i] != '\n')
                    ++i;
            } else if (ch == '{' || ch == '}' || ch == '=') {
                Token tok;
                tok.type = ch == '{' ? TOK_OPEN : ch == '}' ? TOK_CLOSE : TOK_EQUALS;
                tok.line = line;
                m_tokens.push_back(tok);
                ++i;
            } else if (ch == '\'') {
                Token tok;
                tok.type = TOK_STRING;
                tok.line = line;
                ++i;
                for (;;) {
                    if (i >= m_length || m_text[i] == '\n' || m_text[i] == '\0')
                        return Fail("unterminated text", tok.line);
                    if (m_text[i] == '\'') {
                        if (i + 1 < m_length && m_text[i + 1] == '\'') {
                            tok.text += '\'';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    tok.text += m_text[i++];
                }
                HRESULT hr = Substitute(tok.text, tok.line);
                if (FAILED(hr))
                    return hr;
                m_tokens.push_back(tok);
            } else if (IsWordChar(ch)) {
                Token tok;
                tok.type = TOK_WORD;
                tok.line = line;
                while (i < m_length && IsWordChar(m_text[i]))
                    tok.text += m_text[i++];
                HRESULT hr = Substitute(tok.text, tok.line);
                if (FAILED(hr))
                    return hr;
                m_tokens.push_back(tok);
            } else {
                return Fail("unexpected character", line);
            }
        }
        return S_OK;
    }

    const char* m_text;
    size_t m_length;
    const RegistryVariable* m_vars;
    std::vector<Token> m_tokens;
    size_t m_pos;
};

// Removes a key with everything below it; a missing key is ERROR_FILE_NOT_FOUND.
LONG DeleteKeyTree(HKEY hParent, const char* name)
{
    HKEY hKey = NULL;
    LONG err = RegOpenKeyExA(hParent, name, 0, KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE, &hKey);
    if (err != ERROR_SUCCESS)
        return err;
    for (;;) {
        char sub[256];
        DWORD size = sizeof(sub);
        err = RegEnumKeyExA(hKey, 0, sub, &size, NULL, NULL, NULL, NULL);
        if (err == ERROR_NO_MORE_ITEMS)
            break;
        if (err == ERROR_SUCCESS)
            err = DeleteKeyTree(hKey, sub);
        if (err != ERROR_SUCCESS) {
            RegCloseKey(hKey);
            return err;
        }
    }
    RegCloseKey(hKey);
    return RegDeleteKeyA(hParent, name);
}

std::string SubPath(const std::string& parentPath, const std::string& name)
{
    return parentPath.empty() ? name : parentPath + "\\" + name;
}

// A value's type and bytes; ERROR_FILE_NOT_FOUND when there is none.
LONG ReadValueData(HKEY hKey, const char* name, DWORD* pType, std::string* pData)
{
    DWORD type = 0, size = 0;
    LONG err = RegQueryValueExA(hKey, name, NULL, &type, NULL, &size);
    for (int tries = 0; err == ERROR_SUCCESS && tries < 4; ++tries) {
        pData->resize(size);
        DWORD got = size;
        err = RegQueryValueExA(hKey, name, NULL, &type, size ? reinterpret_cast<BYTE*>(&(*pData)[0]) : NULL, &got);
        if (err == ERROR_MORE_DATA) {
            // It grew in between: once more with the new size.
            size = got;
            err = ERROR_SUCCESS;
            continue;
        }
        if (err == ERROR_SUCCESS) {
            pData->resize(got);
            *pType = type;
            return ERROR_SUCCESS;
        }
    }
    return err == ERROR_SUCCESS ? ERROR_MORE_DATA : err;
}

// A value's present data for the journal, before it is written over or removed.
bool ReadOldValue(HKEY hKey, const char* name, RegistryJournal::Entry& entry)
{
    LONG err = ReadValueData(hKey, name, &entry.type, &entry.data);
    entry.existed = err == ERROR_SUCCESS;
    return err == ERROR_SUCCESS || err == ERROR_FILE_NOT_FOUND;
}

// Notes a value's old data in the journal (if one records) before it changes.
HRESULT RecordValue(HKEY hRoot, HKEY hKey, const std::string& path, const char* name)
{
    RegistryJournal* pJournal = RegistryJournal::Current();
    if (!pJournal)
        return S_OK;
    RegistryJournal::Entry entry;
    entry.kind = RegistryJournal::WRITTEN_VALUE;
    entry.hRoot = hRoot;
    entry.path = path;
    entry.isDefault = name == NULL || *name == '\0';
    entry.name = name ? name : "";
    if (!ReadOldValue(hKey, name, entry)) {
        TRACE(TRACE_ERROR, "RegQueryValueEx(%s\\%s) failed: the old value cannot be kept\n", path.c_str(),
              entry.name.c_str());
        return E_FAIL;
    }
    if (!pJournal->Reserve())
        return E_OUTOFMEMORY;
    pJournal->Add(std::move(entry));
    return S_OK;
}

HRESULT SetValue(HKEY hRoot, HKEY hKey, const std::string& path, const char* name, const Value& value)
{
    HRESULT hr = RecordValue(hRoot, hKey, path, name);
    if (FAILED(hr))
        return hr;
    LONG err;
    if (value.type == REG_DWORD)
        err = RegSetValueExA(hKey, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value.number),
                             sizeof(value.number));
    else
        err = RegSetValueExA(hKey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.text.c_str()),
                             static_cast<DWORD>(value.text.size() + 1));
    hr = RegErrorToHr(err);
    if (FAILED(hr))
        TRACE(TRACE_ERROR, "RegSetValueEx(%s\\%s) failed: hr=%lx\n", path.c_str(), name ? name : "", hr);
    return hr;
}

// Writes the key, its values and its subkeys. A ForceRemove key that is there already is
// written over here; what it held besides is removed by PruneForcedKeys afterwards.
HRESULT RegisterKey(HKEY hRoot, HKEY hParent, const std::string& parentPath, const KeyNode& key)
{
    const std::string path = SubPath(parentPath, key.name);
    RegistryJournal* pJournal = RegistryJournal::Current();
    RegistryJournal::Entry created;
    if (pJournal) {
        created.kind = RegistryJournal::CREATED_KEY;
        created.hRoot = hRoot;
        created.path = path;
        if (!pJournal->Reserve())
            return E_OUTOFMEMORY;
    }
    HKEY hKey = NULL;
    DWORD disposition = 0;
    LONG err = RegCreateKeyExA(hParent, key.name.c_str(), 0, NULL, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE,
                               NULL, &hKey, &disposition);
    HRESULT hr = RegErrorToHr(err);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "RegCreateKeyEx(%s) failed: hr=%lx\n", path.c_str(), hr);
        return hr;
    }
    if (pJournal && disposition == REG_CREATED_NEW_KEY)
        pJournal->Add(std::move(created));
    if (key.hasValue)
        hr = SetValue(hRoot, hKey, path, NULL, key.value);
    for (size_t i = 0; SUCCEEDED(hr) && i < key.values.size(); ++i)
        hr = SetValue(hRoot, hKey, path, key.values[i].name.c_str(), key.values[i].value);
    for (size_t i = 0; SUCCEEDED(hr) && i < key.subkeys.size(); ++i)
        hr = RegisterKey(hRoot, hKey, path, key.subkeys[i]);
    RegCloseKey(hKey);
    return hr;
}

bool NamesSubkey(const KeyNode& key, const char* name)
{
    for (const KeyNode& sub : key.subkeys)
        if (_stricmp(sub.name.c_str(), name) == 0)
            return true;
    return false;
}

bool NamesValue(const KeyNode& key, const char* name)
{
    if (*name == '\0')
        return key.hasValue;
    for (const NamedValue& named : key.values)
        if (_stricmp(named.name.c_str(), name) == 0)
            return true;
    return false;
}

// Removes from an open key the values and subkeys that the script does not name.
HRESULT PruneKey(HKEY hRoot, HKEY hKey, const std::string& path, const KeyNode& key)
{
    HRESULT hr = S_OK;
    std::vector<std::string> values, subkeys;
    std::vector<char> name(16384);  // the longest value name the registry allows
    for (DWORD i = 0;; ++i) {
        DWORD size = static_cast<DWORD>(name.size());
        LONG err = RegEnumValueA(hKey, i, name.data(), &size, NULL, NULL, NULL, NULL);
        if (err == ERROR_NO_MORE_ITEMS)
            break;
        if (err != ERROR_SUCCESS)
            return RegErrorToHr(err);
        if (!NamesValue(key, name.data()))
            values.push_back(name.data());
    }
    for (DWORD i = 0;; ++i) {
        char sub[256];
        DWORD size = sizeof(sub);
        LONG err = RegEnumKeyExA(hKey, i, sub, &size, NULL, NULL, NULL, NULL);
        if (err == ERROR_NO_MORE_ITEMS)
            break;
        if (err != ERROR_SUCCESS)
            return RegErrorToHr(err);
        if (!NamesSubkey(key, sub))
            subkeys.push_back(sub);
    }
    for (const std::string& value : values) {
        HRESULT hrValue = RecordValue(hRoot, hKey, path, value.c_str());
        LONG err = SUCCEEDED(hrValue) ? RegDeleteValueA(hKey, value.c_str()) : ERROR_SUCCESS;
        if (SUCCEEDED(hrValue) && err != ERROR_SUCCESS && err != ERROR_FILE_NOT_FOUND)
            hrValue = RegErrorToHr(err);
        if (FAILED(hrValue)) {
            TRACE(TRACE_ERROR, "RegDeleteValue(%s\\%s) failed: hr=%lx\n", path.c_str(), value.c_str(), hrValue);
            if (SUCCEEDED(hr))
                hr = hrValue;
        }
    }
    for (const std::string& sub : subkeys) {
        LONG err = DeleteKeyTree(hKey, sub.c_str());
        if (err != ERROR_SUCCESS && err != ERROR_FILE_NOT_FOUND) {
            HRESULT hrKey = RegErrorToHr(err);
            TRACE(TRACE_ERROR, "DeleteKeyTree(%s\\%s) failed: hr=%lx\n", path.c_str(), sub.c_str(), hrKey);
            if (SUCCEEDED(hr))
                hr = hrKey;
        }
    }
    return hr;
}

// After a script registered: everything in and below a ForceRemove key that the script
// does not name goes.
bool HoldsForced(const KeyNode& key)
{
    if (key.forceRemove)
        return true;
    for (const KeyNode& sub : key.subkeys)
        if (HoldsForced(sub))
            return true;
    return false;
}

HRESULT PruneForcedKeys(HKEY hRoot, HKEY hParent, const std::string& parentPath, const KeyNode& key, bool inForced)
{
    bool forced = inForced || key.forceRemove;
    if (!forced && !HoldsForced(key))
        return S_OK;
    const std::string path = SubPath(parentPath, key.name);
    HKEY hKey = NULL;
    // The keys above a ForceRemove key are only passed through.
    LONG err = RegOpenKeyExA(hParent, key.name.c_str(), 0, forced ? KEY_READ | KEY_WRITE : KEY_READ, &hKey);
    if (err != ERROR_SUCCESS) {
        HRESULT hr = RegErrorToHr(err);
        TRACE(TRACE_ERROR, "RegOpenKeyEx(%s) failed: hr=%lx\n", path.c_str(), hr);
        return hr;
    }
    HRESULT hr = forced ? PruneKey(hRoot, hKey, path, key) : S_OK;
    for (const KeyNode& sub : key.subkeys) {
        HRESULT hrSub = PruneForcedKeys(hRoot, hKey, path, sub, forced);
        if (FAILED(hrSub) && SUCCEEDED(hr))
            hr = hrSub;
    }
    RegCloseKey(hKey);
    return hr;
}

// Removes as much as it can; the first failure is the result. What is already gone
// counts as removed.
HRESULT UnregisterKey(HKEY hParent, const KeyNode& key)
{
    if (!key.noRemove) {
        LONG err = DeleteKeyTree(hParent, key.name.c_str());
        if (err == ERROR_SUCCESS || err == ERROR_FILE_NOT_FOUND)
            return S_OK;
        HRESULT hr = RegErrorToHr(err);
        TRACE(TRACE_ERROR, "DeleteKeyTree(%s) failed: hr=%lx\n", key.name.c_str(), hr);
        return hr;
    }
    HKEY hKey = NULL;
    LONG err = RegOpenKeyExA(hParent, key.name.c_str(), 0, KEY_READ | KEY_WRITE, &hKey);
    if (err == ERROR_FILE_NOT_FOUND)
        return S_OK;
    HRESULT hr = RegErrorToHr(err);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "RegOpenKeyEx(%s) failed: hr=%lx\n", key.name.c_str(), hr);
        return hr;
    }
    for (const NamedValue& named : key.values) {
        err = RegDeleteValueA(hKey, named.name.c_str());
        if (err != ERROR_SUCCESS && err != ERROR_FILE_NOT_FOUND && SUCCEEDED(hr)) {
            hr = RegErrorToHr(err);
            TRACE(TRACE_ERROR, "RegDeleteValue(%s\\%s) failed: hr=%lx\n", key.name.c_str(), named.name.c_str(), hr);
        }
    }
    for (const KeyNode& sub : key.subkeys) {
        HRESULT hrSub = UnregisterKey(hKey, sub);
        if (FAILED(hrSub) && SUCCEEDED(hr))
            hr = hrSub;
    }
    RegCloseKey(hKey);
    return hr;
}

}  // namespace

HRESULT RunRegistryScriptText(const char* text, size_t length, BOOL bRegister, const RegistryVariable* vars)
{
    if (!text)
        return E_POINTER;
    std::vector<RootNode> roots;
    HRESULT hr = S_OK;
    try {
        Parser parser(text, length, vars);
        hr = parser.Parse(roots);
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
        TRACE(TRACE_ERROR, "Registry script: out of memory. hr=%lx\n", hr);
    }
    if (FAILED(hr))
        return hr;
    if (!bRegister) {
        for (const RootNode& root : roots) {
            for (const KeyNode& key : root.keys) {
                HRESULT hrKey = UnregisterKey(root.hRoot, key);
                if (FAILED(hrKey) && SUCCEEDED(hr))
                    hr = hrKey;
            }
        }
        return hr;
    }
    try {
        for (const RootNode& root : roots) {
            for (const KeyNode& key : root.keys) {
                hr = RegisterKey(root.hRoot, root.hRoot, std::string(), key);
                if (FAILED(hr))
                    return hr;
            }
        }
        for (const RootNode& root : roots) {
            for (const KeyNode& key : root.keys) {
                hr = PruneForcedKeys(root.hRoot, root.hRoot, std::string(), key, false);
                if (FAILED(hr))
                    return hr;
            }
        }
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
        TRACE(TRACE_ERROR, "Registry script: out of memory. hr=%lx\n", hr);
    }
    return hr;
}

LONG RegistrarDeleteTree(HKEY hParent, const char* name)
{
    return DeleteKeyTree(hParent, name);
}

HRESULT RunRegistryScript(HINSTANCE hInstance, UINT nResId, BOOL bRegister, const RegistryVariable* vars)
{
    HRSRC hRes = FindResourceA(hInstance, MAKEINTRESOURCEA(nResId), "REGISTRY");
    if (!hRes) {
        HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
        if (SUCCEEDED(hr))
            hr = E_FAIL;
        TRACE(TRACE_ERROR, "FindResource(REGISTRY %u) failed: hr=%lx\n", nResId, hr);
        return hr;
    }
    // The resource is not NUL-terminated: its size bounds the text.
    DWORD size = SizeofResource(hInstance, hRes);
    HGLOBAL hData = LoadResource(hInstance, hRes);
    const char* text = hData ? static_cast<const char*>(LockResource(hData)) : NULL;
    if (!text) {
        HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
        if (SUCCEEDED(hr))
            hr = E_FAIL;
        TRACE(TRACE_ERROR, "LoadResource(REGISTRY %u) failed: hr=%lx\n", nResId, hr);
        return hr;
    }
    return RunRegistryScriptText(text, size, bRegister, vars);
}

namespace {
thread_local RegistryJournal* t_pJournal = NULL;

bool NamesTypeLib(HKEY hRoot, const std::string& path, const std::string& libid)
{
    char owner[64] = "";
    LONG size = sizeof(owner);
    return RegQueryValueA(hRoot, (path + "\\TypeLib").c_str(), owner, &size) == ERROR_SUCCESS &&
           lstrcmpiA(owner, libid.c_str()) == 0;
}

// The names of an open key's values (the default value as "") or of its subkeys.
LONG ListValueNames(HKEY hKey, std::vector<std::string>& names)
{
    std::vector<char> name(16384);  // the longest value name the registry allows
    for (DWORD i = 0;; ++i) {
        DWORD size = static_cast<DWORD>(name.size());
        LONG err = RegEnumValueA(hKey, i, name.data(), &size, NULL, NULL, NULL, NULL);
        if (err == ERROR_NO_MORE_ITEMS)
            return ERROR_SUCCESS;
        if (err != ERROR_SUCCESS)
            return err;
        names.push_back(name.data());
    }
}

LONG ListSubkeyNames(HKEY hKey, std::vector<std::string>& names)
{
    for (DWORD i = 0;; ++i) {
        char sub[256];
        DWORD size = sizeof(sub);
        LONG err = RegEnumKeyExA(hKey, i, sub, &size, NULL, NULL, NULL, NULL);
        if (err == ERROR_NO_MORE_ITEMS)
            return ERROR_SUCCESS;
        if (err != ERROR_SUCCESS)
            return err;
        names.push_back(sub);
    }
}

// Reads an open key's values and subkeys, all levels below it.
LONG SaveKey(HKEY hKey, RegistryJournal::SavedKey& saved, int depth)
{
    if (depth > MAX_KEY_DEPTH)
        return ERROR_BAD_FORMAT;
    std::vector<std::string> names;
    LONG err = ListValueNames(hKey, names);
    for (size_t i = 0; err == ERROR_SUCCESS && i < names.size(); ++i) {
        RegistryJournal::SavedValue value;
        value.name = names[i];
        // A name that was listed and cannot be read back counts as a failure too.
        err = ReadValueData(hKey, names[i].c_str(), &value.type, &value.data);
        if (err == ERROR_SUCCESS)
            saved.values.push_back(std::move(value));
    }
    names.clear();
    if (err == ERROR_SUCCESS)
        err = ListSubkeyNames(hKey, names);
    for (size_t i = 0; err == ERROR_SUCCESS && i < names.size(); ++i) {
        HKEY hSub = NULL;
        err = RegOpenKeyExA(hKey, names[i].c_str(), 0, KEY_READ, &hSub);
        if (err != ERROR_SUCCESS)
            break;
        RegistryJournal::SavedKey sub;
        sub.name = names[i];
        err = SaveKey(hSub, sub, depth + 1);
        RegCloseKey(hSub);
        if (err == ERROR_SUCCESS)
            saved.subkeys.push_back(std::move(sub));
    }
    return err;
}

const RegistryJournal::SavedValue* FindSaved(const std::vector<RegistryJournal::SavedValue>& values,
                                             const std::string& name)
{
    for (const RegistryJournal::SavedValue& value : values)
        if (_stricmp(value.name.c_str(), name.c_str()) == 0)
            return &value;
    return NULL;
}

bool HasSavedSubkey(const RegistryJournal::SavedKey& saved, const std::string& name)
{
    for (const RegistryJournal::SavedKey& sub : saved.subkeys)
        if (_stricmp(sub.name.c_str(), name.c_str()) == 0)
            return true;
    return false;
}

// Makes the key hold again what it held when it was saved: values and subkeys that came
// since go, changed values get their old data, missing ones come back. What is as it
// was is not written, so a key that nothing changed needs no right to write.
LONG RestoreKey(HKEY hRoot, const std::string& path, const RegistryJournal::SavedKey& saved)
{
    HKEY hKey = NULL;
    LONG err = RegOpenKeyExA(hRoot, path.c_str(), 0, KEY_READ, &hKey);
    if (err == ERROR_FILE_NOT_FOUND)
        err = RegCreateKeyExA(hRoot, path.c_str(), 0, NULL, REG_OPTION_NON_VOLATILE, KEY_READ, NULL, &hKey, NULL);
    if (err != ERROR_SUCCESS)
        return err;
    std::vector<std::string> names;
    err = ListValueNames(hKey, names);
    std::vector<std::string> removed;
    std::vector<const RegistryJournal::SavedValue*> changed;
    for (const std::string& name : names)
        if (!FindSaved(saved.values, name))
            removed.push_back(name);
    for (const RegistryJournal::SavedValue& value : saved.values) {
        DWORD type = 0;
        std::string data;
        if (ReadValueData(hKey, value.name.c_str(), &type, &data) != ERROR_SUCCESS || type != value.type ||
            data != value.data)
            changed.push_back(&value);
    }
    if (err == ERROR_SUCCESS && (!removed.empty() || !changed.empty())) {
        HKEY hWrite = NULL;
        err = RegOpenKeyExA(hRoot, path.c_str(), 0, KEY_SET_VALUE, &hWrite);
        for (size_t i = 0; err == ERROR_SUCCESS && i < removed.size(); ++i) {
            err = RegDeleteValueA(hWrite, removed[i].c_str());
            if (err == ERROR_FILE_NOT_FOUND)
                err = ERROR_SUCCESS;
        }
        for (size_t i = 0; err == ERROR_SUCCESS && i < changed.size(); ++i)
            err = RegSetValueExA(hWrite, changed[i]->name.c_str(), 0, changed[i]->type,
                                 reinterpret_cast<const BYTE*>(changed[i]->data.data()),
                                 static_cast<DWORD>(changed[i]->data.size()));
        if (hWrite)
            RegCloseKey(hWrite);
    }
    names.clear();
    if (err == ERROR_SUCCESS)
        err = ListSubkeyNames(hKey, names);
    for (size_t i = 0; err == ERROR_SUCCESS && i < names.size(); ++i) {
        if (!HasSavedSubkey(saved, names[i])) {
            err = DeleteKeyTree(hKey, names[i].c_str());
            if (err == ERROR_FILE_NOT_FOUND)
                err = ERROR_SUCCESS;
        }
    }
    RegCloseKey(hKey);
    for (size_t i = 0; err == ERROR_SUCCESS && i < saved.subkeys.size(); ++i)
        err = RestoreKey(hRoot, SubPath(path, saved.subkeys[i].name), saved.subkeys[i]);
    return err;
}

LONG TakeBack(const RegistryJournal::Entry& entry)
{
    switch (entry.kind) {
    case RegistryJournal::CREATED_KEY:
        return DeleteKeyTree(entry.hRoot, entry.path.c_str());
    case RegistryJournal::WATCHED_KEY:
        if (entry.existed) {
            if (!entry.saved)
                return ERROR_SUCCESS;
            try {
                return RestoreKey(entry.hRoot, entry.path, entry.tree);
            } catch (const std::bad_alloc&) {
                return ERROR_NOT_ENOUGH_MEMORY;
            }
        }
        if (!entry.owner.empty() && !NamesTypeLib(entry.hRoot, entry.path, entry.owner))
            return ERROR_SUCCESS;
        return DeleteKeyTree(entry.hRoot, entry.path.c_str());
    case RegistryJournal::WRITTEN_VALUE: {
        HKEY hKey = NULL;
        LONG err = RegOpenKeyExA(entry.hRoot, entry.path.c_str(), 0, KEY_SET_VALUE, &hKey);
        if (err != ERROR_SUCCESS)
            return err;
        const char* name = entry.isDefault ? NULL : entry.name.c_str();
        if (entry.existed)
            err = RegSetValueExA(hKey, name, 0, entry.type, reinterpret_cast<const BYTE*>(entry.data.data()),
                                 static_cast<DWORD>(entry.data.size()));
        else
            err = RegDeleteValueA(hKey, name);
        RegCloseKey(hKey);
        return err;
    }
    }
    return ERROR_SUCCESS;
}
}  // namespace

RegistryJournal::RegistryJournal() : m_pPrevious(t_pJournal)
{
    t_pJournal = this;
}

RegistryJournal::~RegistryJournal()
{
    t_pJournal = m_pPrevious;
}

RegistryJournal* RegistryJournal::Current()
{
    return t_pJournal;
}

bool RegistryJournal::Reserve()
{
    try {
        m_entries.reserve(m_entries.size() + 1);
        return true;
    } catch (const std::bad_alloc&) {
        TRACE(TRACE_ERROR, "Registry journal: out of memory\n");
        return false;
    }
}

void RegistryJournal::Add(Entry&& entry) noexcept
{
    m_entries.push_back(std::move(entry));
}

HRESULT RegistryJournal::WatchKey(HKEY hRoot, const std::string& path, const char* pszTypeLibOwner)
{
    try {
        Entry entry;
        entry.kind = WATCHED_KEY;
        entry.hRoot = hRoot;
        entry.path = path;
        entry.owner = pszTypeLibOwner ? pszTypeLibOwner : "";
        HKEY hKey = NULL;
        LONG err = RegOpenKeyExA(hRoot, path.c_str(), 0, KEY_READ, &hKey);
        // A key that cannot be seen for another reason counts as there: it stays, and as
        // it cannot be read, it cannot be written over either.
        entry.existed = err != ERROR_FILE_NOT_FOUND;
        if (err == ERROR_SUCCESS) {
            err = SaveKey(hKey, entry.tree, 1);
            RegCloseKey(hKey);
            if (err != ERROR_SUCCESS) {
                HRESULT hr = RegErrorToHr(err);
                TRACE(TRACE_ERROR, "Reading %s failed, its content cannot be kept: hr=%lx\n", path.c_str(), hr);
                return hr;
            }
            entry.saved = true;
        }
        m_entries.push_back(std::move(entry));
        return S_OK;
    } catch (const std::bad_alloc&) {
        TRACE(TRACE_ERROR, "Registry journal: out of memory\n");
        return E_OUTOFMEMORY;
    }
}

HRESULT RegistryJournal::Rollback()
{
    HRESULT hr = S_OK;
    for (size_t i = m_entries.size(); i-- > 0;) {
        const Entry& entry = m_entries[i];
        LONG err = TakeBack(entry);
        if (err != ERROR_SUCCESS && err != ERROR_FILE_NOT_FOUND) {
            HRESULT hrEntry = RegErrorToHr(err);
            TRACE(TRACE_ERROR, "Taking back the registration of %s%s%s failed: hr=%lx\n", entry.path.c_str(),
                  entry.kind == WRITTEN_VALUE ? "\\" : "", entry.kind == WRITTEN_VALUE ? entry.name.c_str() : "",
                  hrEntry);
            if (SUCCEEDED(hr))
                hr = hrEntry;
        }
    }
    m_entries.clear();
    return hr;
}
