// Dictionary of the loaded languages and the list of installed languages.
#pragma once

#include <windows.h>

#include <map>

#include "Language.h"
#include "LanguageFile.h"

// One installed language: name, id and the path of its .lng file. Arrays of it are made
// with new[] and released with delete[].
class CLanguageInfo final
{
public:
    CLanguageInfo();
    ~CLanguageInfo();

    // Virtual operations; their order is the class's virtual table.
    virtual HRESULT Init(const char* pszName, const char* pszFileLocation, long lLanguageID);
    virtual HRESULT Init(const char* pszName, long lLanguageID);
    virtual long GetLanguageID();
    virtual HRESULT GetLocalizedLanguageName(char** ppszName);
    virtual HRESULT GetFileLocation(char** ppszFileLocation);

    void Clear();

private:
    CLanguageInfo(const CLanguageInfo&) = delete;
    CLanguageInfo& operator=(const CLanguageInfo&) = delete;

    char* m_pszName;
    long m_lLanguageID;
    char* m_pszFileLocation;
};

class CLanguageDict
{
public:
    CLanguageDict();
    virtual ~CLanguageDict();

    // Virtual operations; their order is the class's virtual table.
    virtual HRESULT BuildSupportedLanguageInfo(char* pszFolder, const char* pszMask, ULONG* pnCount,
                                               CLanguageInfo** ppList);
    virtual HRESULT GetLanguageName(long lLanguageID, char** ppszName);
    virtual HRESULT GetLanguageName(HKEY hKey, long lLanguageID, DWORD cbBuffer, char* pszBuffer);
    virtual HRESULT OpenLanguageNameKey(long lNameLanguageID, HKEY* phKey, DWORD* pcbMaxValue);
    virtual CLanguage* GetLanguageObj(long lLanguageID);
    virtual HRESULT GetLanguageFileDirectory(const char* pszProduct, char** ppszFolder);
    virtual HRESULT GetSupportedLanguageList(ULONG* pnCount, CLanguageInfo** ppList);
    virtual HRESULT GetSupportedLanguageList(const char* pszProduct, long lNameLanguageID,
                                             ULONG* pnCount, CLanguageInfo** ppList,
                                             const char* pszMask);
    virtual BOOL LoadLanguageFiles(const char* pszFolder, const char* pszMask);

    BOOL Load(const char* pszPath);
    BOOL SetLanguage(long lLanguageID);
    long GetLanguage();
    char* GetLanguageText(long lLanguageID, long lTextID);
    char* GetLanguageText(long lTextID);

protected:
    CLanguageDict(const CLanguageDict&) = delete;
    CLanguageDict& operator=(const CLanguageDict&) = delete;

    long m_lCurrentLanguage;
    std::map<long, CLanguage*> m_mapLanguages;  // owns every object, never NULL
};
