// The category list as the rest of the add-in handles it: one category set, the
// shared-list body, and Outlook's own category storage (registry and XML forms).
#pragma once

#include <windows.h>
#include <ole2.h>
#include <mapix.h>

#include <string>

#include "RedBlackTree.h"
#include "helpers.h"

// AddCat found the name already in the set and changed nothing.
#define CAT_S_EXISTS ((HRESULT)0x00000900L)

#ifndef PR_ROAMING_XMLSTREAM
#define PR_ROAMING_XMLSTREAM PROP_TAG(PT_BINARY, 0x7C08)
#endif

// Message class (and subject) of Outlook's XML category list message.
#define CATEGORY_LIST_MESSAGE_CLASS "IPM.Configuration.CategoryList"

class CCatHandler
{
public:
    CCatHandler();
    virtual ~CCatHandler();

    // ---- Shared-list body ----
    // *pcLeftOut (when given): the lines left out because this computer's code page
    // cannot hold their category name.
    HRESULT InterpretBody(IDispatch* pApplication, ULONG* pcLeftOut = NULL);
    HRESULT SaveChangesIntoMsg(IDispatch* pApplication);
    // *ppBody: the body as a copy to release with delete[]; untouched when there is none.
    HRESULT GetBody(IDispatch* pApplication, char** ppBody, ULONG* pcLeftOut = NULL);
    // The body in the ANSI code page. 8-bit text that is the whole Unicode text (or
    // without one) is taken as it is; otherwise the Unicode text is converted line by
    // line, and a line whose name the code page cannot hold exactly is left out, traced
    // with its line number and counted in *pcLeftOut.
    static HRESULT BodyInCodePage(const ItemBodies& bodies, std::string* pBody, ULONG* pcLeftOut);
    HRESULT SetBody(IDispatch* pApplication, const char* body);
    // Replaces the set by the categories of a body text (the parse of InterpretBody).
    // hrNoLine is the result when the text holds no category line.
    HRESULT InterpretBodyText(const char* body, HRESULT hrNoLine = S_OK);

    HRESULT AddCat(const char* name, long lColor);
    HRESULT AddCat(const char* name, const char* colourText);
    HRESULT RemoveCat(const char* name, long lColor);
    HRESULT ClearCats();
    HRESULT GetCatCount(ULONG* pCount);
    HRESULT GetCatItem(ULONG index, CatElement* pElement);

    static const char* GetNextLine(const char* pos, char* line);
    static void SplitCatLine(const char* line, char* name, char* colourText);
    // TRUE when the body format can carry the name as a line of its own.
    static BOOL IsCarriableName(const char* name);

    // ---- Choice by Outlook version and the registry form ----
    HRESULT ImportIntoOutlook(IDispatch* pApplication);
    HRESULT ExportFromOutlook(IDispatch* pApplication);
    HRESULT ImportCatListIntoRegistry(long version);
    HRESULT CategoriesAsString(std::wstring& text);
    HRESULT ExportCatListFromRegistry(IDispatch* pApplication, long version);
    // Adds the names of the version's registry list to the set (the read of the export).
    HRESULT ReadCatListFromRegistry(long version);
    // Adds the names of one registry value's data, by its type.
    HRESULT AddCatsFromRegistryValue(DWORD type, const BYTE* data, DWORD size);

    // ---- XML form ----
    HRESULT ImportCatListIntoOutlook(IDispatch* pApplication, long version);
    HRESULT ExportCatListFromOutlook(IDispatch* pApplication, long version);
    HRESULT CategoriesAsXML(std::string& text);
    HRESULT GetCategoryMsg(IDispatch* pApplication, long version, IMessage** ppMessage);
    // Replaces the set by the categories of an XML stream (the read of the export); a
    // failure before the selection leaves the set as it was.
    HRESULT ReadCatListFromXML(const BYTE* stream, ULONG size);

    CRedBlackTree m_treeCategories;
};
