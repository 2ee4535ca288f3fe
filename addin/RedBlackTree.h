// The category set: an ordered set of {name, colour}, names compared without regard to
// case, kept as a red-black search tree.
#pragma once

#include <windows.h>

// -1 is no colour, 0 to 24 are Outlook's 25 category colours.
typedef long CatColor;

// A range check of a colour number: -1 to 24 pass, anything else gives -1 and 0x800706F5.
HRESULT long2CatColor(long lColor, CatColor* pColor);

// The name folding behind the order is the add-in's own, never the host's: msvcrt.dll is
// shared with Outlook, so setlocale() would change Outlook's locale. "C" rules until the
// first colour text is parsed, the user's default locale from then on.
void UseUserDefaultCategoryLocale();
// Tests only: back to the "C" rules.
void UseCCategoryLocale();

// Tests only: the next n allocations of any category set succeed and the one after fails
// (-1, the default, never fails).
void SetCategoryAllocFailureAfter(long n);

struct CatElement
{
    char* pszName;  // malloc'ed; a copy handed out by getElem belongs to the receiver
    long lColor;    // a CatColor
};

enum { RED = 0, BLACK = 1 };

struct RBNode
{
    int nodeColor;  // RED or BLACK
    CatElement info;
    RBNode* left;   // an empty subtree is the tree's sentinel, never NULL
    RBNode* right;
    ULONG size;     // categories in this subtree, so indexed access takes one descent
};

class CRedBlackTree
{
public:
    CRedBlackTree();
    virtual ~CRedBlackTree();

    BOOL insertElem(const char* pszName, long lColor);
    BOOL isMember(const char* pszName, long lColor);
    void deleteElem(const char* pszName, long lColor);
    void makeEmpty();
    ULONG count();
    HRESULT getElem(ULONG index, CatElement* out);
    ULONG getMasterCatMsgBodyLength();
    HRESULT buildMasterCatMsgBody(ULONG size, char** lpszMsgBody);
    int compareElem(CatElement a, CatElement b);
    BOOL isEmptyTree(RBNode* t);
    HRESULT copyElem(const char* pszName, long lColor, CatElement* out);

    // Checks of the invariants.
    BOOL isEmpty();
    RBNode* getNullNode();
    RBNode* makeTree(const char* pszName, long lColor);
    BOOL isRedBlackTree(RBNode* t);
    BOOL isSearchTree(RBNode* t);
    BOOL allLess(RBNode* t, CatElement e);
    BOOL allGreater(RBNode* t, CatElement e);
    BOOL isRedRuleKept(RBNode* t);
    BOOL hasRedChild(RBNode* t);
    ULONG blackHeight(RBNode* t);
    ULONG height(RBNode* t);
    ULONG minDepth(RBNode* t);

    RBNode* m_root;  // the sentinel when the set is empty

private:
    CRedBlackTree(const CRedBlackTree&) = delete;
    CRedBlackTree& operator=(const CRedBlackTree&) = delete;

    RBNode* makeNode(const char* pszName, long lColor);
    RBNode* insertNode(RBNode* t, const CatElement& e);
    RBNode* balanceLeft(RBNode* t);
    RBNode* balanceRight(RBNode* t);
    RBNode* restructure(RBNode* x, RBNode* y, RBNode* z, RBNode* t2, RBNode* t3);
    RBNode* deleteNode(RBNode* t, const CatElement& e);
    RBNode* merge(RBNode* t1, RBNode* t2);
    RBNode* joinUnder(RBNode* t1, RBNode* t2);
    void freeNode(RBNode* t);
    void freeTree(RBNode* t);
    BOOL findNode(RBNode* t, const CatElement& e);
    HRESULT getElemNode(RBNode* t, ULONG index, CatElement* out);
    ULONG bodyLength(RBNode* t);
    HRESULT appendBody(RBNode* t, char** ppEnd, ULONG* pRemaining);
    ULONG sizeOf(RBNode* t);
    void resize(RBNode* t);
    static ULONG(max)(ULONG a, ULONG b);  // parenthesised: windows.h has min/max macros
    static ULONG(min)(ULONG a, ULONG b);

    RBNode m_nullNode;
    int m_bError;
};
