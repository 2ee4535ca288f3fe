#include "RedBlackTree.h"

#include <assert.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "trace.h"

// ---- Name folding ----
//
// Outlook shares msvcrt.dll with us, so the fold may never go through setlocale(). We keep a
// 256-byte lower-case table of our own and publish it through one atomic pointer. The user's
// table is filled once, on the first switch, from a private CRT locale (_create_locale with
// the empty name, i.e. the user's default), or from LCMapStringA when the CRT cannot make one.
// Both tables are static and never freed, so a comparison running on another thread while
// the pointer changes still reads valid memory.

namespace {

struct FoldTable
{
    unsigned char map[256];
};

constexpr FoldTable MakeCFold()
{
    FoldTable table{};
    for (int i = 0; i < 256; ++i)
        table.map[i] = (unsigned char)((i >= 'A' && i <= 'Z') ? i - 'A' + 'a' : i);
    return table;
}

constexpr FoldTable s_cFold = MakeCFold();
std::atomic<const unsigned char*> s_pFold{s_cFold.map};

typedef int(__cdecl* TolowerLocaleFn)(int, _locale_t);

FoldTable MakeUserFold()
{
    FoldTable table = s_cFold;
    // Looked up, not imported: an older msvcrt.dll without it must not stop the DLL loading.
    HMODULE crt = GetModuleHandleA("msvcrt.dll");
    TolowerLocaleFn tolowerLocale =
        crt != NULL ? (TolowerLocaleFn)(void*)GetProcAddress(crt, "_tolower_l") : NULL;
    _locale_t locale = tolowerLocale != NULL ? _create_locale(LC_ALL, "") : NULL;
    if (locale != NULL) {
        for (int i = 1; i < 256; ++i) {
            int lower = tolowerLocale(i, locale);
            if (lower > 0 && lower < 256)
                table.map[i] = (unsigned char)lower;
        }
        _free_locale(locale);
        return table;
    }
    LCID lcid = GetUserDefaultLCID();
    for (int i = 1; i < 256; ++i) {
        char in = (char)i;
        char out[4] = {0};
        if (LCMapStringA(lcid, LCMAP_LOWERCASE, &in, 1, out, sizeof(out)) == 1 && out[0] != '\0')
            table.map[i] = (unsigned char)out[0];
    }
    return table;
}

const unsigned char* UserFold()
{
    static const FoldTable s_userFold = MakeUserFold();
    return s_userFold.map;
}

// Allocation failures on demand, for the tests of the out-of-memory paths.
std::atomic<long> s_lAllocFailAfter{-1};

void* CatAlloc(size_t size, bool zeroed)
{
    long left = s_lAllocFailAfter.load();
    if (left == 0) {
        s_lAllocFailAfter.store(-1);
        return NULL;
    }
    if (left > 0)
        s_lAllocFailAfter.store(left - 1);
    return zeroed ? calloc(size, 1) : malloc(size);
}

ULONG DecimalLength(long value)
{
    ULONG length = value < 0 ? 2 : 1;
    unsigned long magnitude = value < 0 ? 0UL - (unsigned long)value : (unsigned long)value;
    while (magnitude >= 10) {
        magnitude /= 10;
        ++length;
    }
    return length;
}

const HRESULT HR_COLOR_OUT_OF_RANGE = (HRESULT)0x800706F5;

}  // namespace

void UseUserDefaultCategoryLocale()
{
    s_pFold.store(UserFold());
}

void UseCCategoryLocale()
{
    s_pFold.store(s_cFold.map);
}

void SetCategoryAllocFailureAfter(long n)
{
    s_lAllocFailAfter.store(n < 0 ? -1 : n);
}

HRESULT long2CatColor(long lColor, CatColor* pColor)
{
    if (lColor >= -1 && lColor <= 24) {
        *pColor = lColor;
        return S_OK;
    }
    HRESULT hr = HR_COLOR_OUT_OF_RANGE;
    TRACE(TRACE_ERROR, "lColor = %d out of range. hr = 0x%8x\n", (int)lColor, (unsigned)hr);
    *pColor = -1;
    return hr;
}

// ---- The tree ----

CRedBlackTree::CRedBlackTree()
    : m_root(&m_nullNode), m_bError(0)
{
    m_nullNode.nodeColor = BLACK;
    m_nullNode.info.pszName = NULL;
    m_nullNode.info.lColor = -1;
    m_nullNode.left = &m_nullNode;
    m_nullNode.right = &m_nullNode;
    m_nullNode.size = 0;
}

// The owner empties the set first; this only catches an owner that forgot.
CRedBlackTree::~CRedBlackTree()
{
    makeEmpty();
}

BOOL CRedBlackTree::isEmptyTree(RBNode* t)
{
    return t == &m_nullNode;
}

BOOL CRedBlackTree::isEmpty()
{
    return isEmptyTree(m_root);
}

RBNode* CRedBlackTree::getNullNode()
{
    return &m_nullNode;
}

ULONG CRedBlackTree::sizeOf(RBNode* t)
{
    return isEmptyTree(t) ? 0 : t->size;
}

void CRedBlackTree::resize(RBNode* t)
{
    t->size = sizeOf(t->left) + sizeOf(t->right) + 1;
}

int CRedBlackTree::compareElem(CatElement a, CatElement b)
{
    const unsigned char* fold = s_pFold.load();
    const unsigned char* p = (const unsigned char*)a.pszName;
    const unsigned char* q = (const unsigned char*)b.pszName;
    for (;; ++p, ++q) {
        unsigned char c1 = fold[*p];
        unsigned char c2 = fold[*q];
        if (c1 != c2)
            return c1 < c2 ? -1 : 1;
        if (c1 == '\0')
            return 0;
    }
}

HRESULT CRedBlackTree::copyElem(const char* pszName, long lColor, CatElement* out)
{
    size_t length = strlen(pszName) + 1;
    out->pszName = (char*)CatAlloc(length, false);
    if (out->pszName == NULL) {
        HRESULT hr = E_OUTOFMEMORY;
        TRACE(TRACE_ERROR, "malloc() failed: hr=0x%lx\n", hr);
        return hr;
    }
    memcpy(out->pszName, pszName, length);
    out->lColor = lColor;
    return S_OK;
}

RBNode* CRedBlackTree::makeNode(const char* pszName, long lColor)
{
    RBNode* node = (RBNode*)CatAlloc(sizeof(RBNode), false);
    if (node == NULL) {
        TRACE(TRACE_ERROR, "malloc() failed: hr=0x%lx\n", E_OUTOFMEMORY);
        m_bError = 1;
        return &m_nullNode;
    }
    node->info.pszName = NULL;
    HRESULT hr = copyElem(pszName, lColor, &node->info);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "copyElem() failed: hr=0x%lx\n", hr);
        free(node);
        m_bError = 1;
        return &m_nullNode;
    }
    node->nodeColor = RED;
    node->left = &m_nullNode;
    node->right = &m_nullNode;
    node->size = 1;
    return node;
}

// On a failed allocation nothing below has changed, so the path is returned as it was.
RBNode* CRedBlackTree::insertNode(RBNode* t, const CatElement& e)
{
    if (isEmptyTree(t))
        return makeNode(e.pszName, e.lColor);
    int order = compareElem(e, t->info);
    if (order < 0) {
        t->left = insertNode(t->left, e);
        if (m_bError)
            return t;
        resize(t);
        return balanceLeft(t);
    }
    if (order > 0) {
        t->right = insertNode(t->right, e);
        if (m_bError)
            return t;
        resize(t);
        return balanceRight(t);
    }
    return t;
}

BOOL CRedBlackTree::insertElem(const char* pszName, long lColor)
{
    m_bError = 0;
    CatElement e = {(char*)pszName, lColor};
    RBNode* root = insertNode(m_root, e);
    if (m_bError)
        return FALSE;
    m_root = root;
    m_root->nodeColor = BLACK;
    return TRUE;
}

RBNode* CRedBlackTree::makeTree(const char* pszName, long lColor)
{
    m_bError = 0;
    CatElement e = {(char*)pszName, lColor};
    RBNode* t = insertNode(&m_nullNode, e);
    if (!m_bError)
        t->nodeColor = BLACK;
    return t;
}

RBNode* CRedBlackTree::balanceLeft(RBNode* t)
{
    assert(!isEmptyTree(t));
    if (t->nodeColor == RED)
        return t;
    RBNode* l = t->left;
    if (l->nodeColor == RED && l->left->nodeColor == RED)
        return restructure(l->left, l, t, l->left->right, l->right);
    if (l->nodeColor == RED && l->right->nodeColor == RED)
        return restructure(l, l->right, t, l->right->left, l->right->right);
    return t;
}

RBNode* CRedBlackTree::balanceRight(RBNode* t)
{
    assert(!isEmptyTree(t));
    if (t->nodeColor == RED)
        return t;
    RBNode* r = t->right;
    if (r->nodeColor == RED && r->left->nodeColor == RED)
        return restructure(t, r->left, r, r->left->left, r->left->right);
    if (r->nodeColor == RED && r->right->nodeColor == RED)
        return restructure(t, r, r->right, r->left, r->right->left);
    return t;
}

RBNode* CRedBlackTree::restructure(RBNode* x, RBNode* y, RBNode* z, RBNode* t2, RBNode* t3)
{
    x->right = t2;
    z->left = t3;
    y->left = x;
    y->right = z;
    x->nodeColor = BLACK;
    z->nodeColor = BLACK;
    y->nodeColor = RED;
    resize(x);
    resize(z);
    resize(y);
    return y;
}

void CRedBlackTree::deleteElem(const char* pszName, long lColor)
{
    CatElement e = {(char*)pszName, lColor};
    m_root = deleteNode(m_root, e);
}

RBNode* CRedBlackTree::deleteNode(RBNode* t, const CatElement& e)
{
    if (isEmptyTree(t))
        return t;
    int order = compareElem(e, t->info);
    if (order < 0) {
        t->left = deleteNode(t->left, e);
        resize(t);
        return balanceLeft(t);
    }
    if (order > 0) {
        t->right = deleteNode(t->right, e);
        resize(t);
        return balanceRight(t);
    }
    RBNode* m = merge(t->left, t->right);
    freeNode(t);
    return m;
}

RBNode* CRedBlackTree::merge(RBNode* t1, RBNode* t2)
{
    if (isEmptyTree(t1))
        return t2;
    if (isEmptyTree(t2))
        return t1;
    if (compareElem(t2->info, t1->info) != 1)
        return joinUnder(t1, t2);
    return joinUnder(t2, t1);
}

// t1 has the greater root: it stays in place and t2 goes into its left side.
RBNode* CRedBlackTree::joinUnder(RBNode* t1, RBNode* t2)
{
    assert(!isEmptyTree(t1));
    assert(!isEmptyTree(t2));
    assert(compareElem(t1->info, t2->info) == 1);
    t1->left = merge(t1->left, t2);
    resize(t1);
    return t1;
}

void CRedBlackTree::freeNode(RBNode* t)
{
    free(t->info.pszName);
    free(t);
}

void CRedBlackTree::freeTree(RBNode* t)
{
    if (isEmptyTree(t))
        return;
    freeTree(t->left);
    freeTree(t->right);
    freeNode(t);
}

void CRedBlackTree::makeEmpty()
{
    freeTree(m_root);
    m_root = &m_nullNode;
}

BOOL CRedBlackTree::findNode(RBNode* t, const CatElement& e)
{
    while (!isEmptyTree(t)) {
        int order = compareElem(e, t->info);
        if (order == 0)
            return TRUE;
        t = order < 0 ? t->left : t->right;
    }
    return FALSE;
}

BOOL CRedBlackTree::isMember(const char* pszName, long lColor)
{
    CatElement e = {(char*)pszName, lColor};
    return findNode(m_root, e);
}

ULONG CRedBlackTree::count()
{
    return sizeOf(m_root);
}

// One descent by the subtree sizes: a walk by index costs n log n, not n squared.
HRESULT CRedBlackTree::getElemNode(RBNode* t, ULONG index, CatElement* out)
{
    if (isEmptyTree(t))
        return S_OK;
    ULONG leftSize = sizeOf(t->left);
    HRESULT hr;
    if (index < leftSize) {
        hr = getElemNode(t->left, index, out);
        if (FAILED(hr))
            TRACE(TRACE_ERROR, "getElem() failed: hr=0x%lx\n", hr);
        return hr;
    }
    if (index == leftSize) {
        if (out->pszName != NULL)
            return S_OK;
        hr = copyElem(t->info.pszName, t->info.lColor, out);
        if (FAILED(hr))
            TRACE(TRACE_ERROR, "CopyElem() failed: hr=0x%lx\n", hr);
        return hr;
    }
    hr = getElemNode(t->right, index - leftSize - 1, out);
    if (FAILED(hr))
        TRACE(TRACE_ERROR, "getElem() failed: hr=0x%lx\n", hr);
    return hr;
}

HRESULT CRedBlackTree::getElem(ULONG index, CatElement* out)
{
    HRESULT hr = getElemNode(m_root, index, out);
    if (FAILED(hr))
        TRACE(TRACE_ERROR, "getElem() failed: hr=0x%lx\n", hr);
    return hr;
}

ULONG CRedBlackTree::bodyLength(RBNode* t)
{
    if (isEmptyTree(t))
        return 0;
    return bodyLength(t->left) + (ULONG)strlen(t->info.pszName) + DecimalLength(t->info.lColor) + 3 +
           bodyLength(t->right);
}

ULONG CRedBlackTree::getMasterCatMsgBodyLength()
{
    return bodyLength(m_root);
}

// Appends at *ppEnd; a line that would not fit (with the final NUL) stops the walk.
HRESULT CRedBlackTree::appendBody(RBNode* t, char** ppEnd, ULONG* pRemaining)
{
    if (isEmptyTree(t))
        return S_OK;
    HRESULT hr = appendBody(t->left, ppEnd, pRemaining);
    if (FAILED(hr))
        return hr;
    ULONG line = (ULONG)strlen(t->info.pszName) + DecimalLength(t->info.lColor) + 3;
    if (line >= *pRemaining)
        return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    sprintf(*ppEnd, "%s;%i\r\n", t->info.pszName, (int)t->info.lColor);
    *ppEnd += line;
    *pRemaining -= line;
    return appendBody(t->right, ppEnd, pRemaining);
}

HRESULT CRedBlackTree::buildMasterCatMsgBody(ULONG size, char** lpszMsgBody)
{
    assert(*lpszMsgBody == NULL);
    ULONG allocated = size > 0 ? size : 1;
    char* text = (char*)CatAlloc(allocated, true);
    if (text == NULL) {
        HRESULT hr = E_OUTOFMEMORY;
        TRACE(TRACE_ERROR, "calloc() failed: hr=0x%lx\n", hr);
        return hr;
    }
    char* end = text;
    ULONG remaining = allocated;
    HRESULT hr = appendBody(m_root, &end, &remaining);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "buildMasterCatMsgBody() failed: hr=0x%lx\n", hr);
        free(text);
        return hr;
    }
    *lpszMsgBody = text;
    return S_OK;
}

// ---- Checks of the invariants ----

BOOL CRedBlackTree::isRedBlackTree(RBNode* t)
{
    return isSearchTree(t) && isRedRuleKept(t) && blackHeight(t) != (ULONG)-1;
}

BOOL CRedBlackTree::isSearchTree(RBNode* t)
{
    if (isEmptyTree(t))
        return TRUE;
    return allLess(t->left, t->info) && allGreater(t->right, t->info) && isSearchTree(t->left) &&
           isSearchTree(t->right);
}

BOOL CRedBlackTree::allLess(RBNode* t, CatElement e)
{
    for (; !isEmptyTree(t); t = t->right) {
        if (compareElem(t->info, e) != -1)
            return FALSE;
    }
    return TRUE;
}

BOOL CRedBlackTree::allGreater(RBNode* t, CatElement e)
{
    for (; !isEmptyTree(t); t = t->left) {
        if (compareElem(t->info, e) != 1)
            return FALSE;
    }
    return TRUE;
}

BOOL CRedBlackTree::hasRedChild(RBNode* t)
{
    return !isEmptyTree(t) && (t->left->nodeColor == RED || t->right->nodeColor == RED);
}

BOOL CRedBlackTree::isRedRuleKept(RBNode* t)
{
    if (isEmptyTree(t))
        return TRUE;
    if (t->nodeColor == RED && hasRedChild(t))
        return FALSE;
    return isRedRuleKept(t->left) && isRedRuleKept(t->right);
}

ULONG CRedBlackTree::blackHeight(RBNode* t)
{
    if (isEmptyTree(t))
        return 1;
    ULONG left = blackHeight(t->left);
    ULONG right = blackHeight(t->right);
    if (left != right || left == (ULONG)-1)
        return (ULONG)-1;
    return left + (t->nodeColor == BLACK ? 1 : 0);
}

ULONG (CRedBlackTree::max)(ULONG a, ULONG b)
{
    return a > b ? a : b;
}

ULONG (CRedBlackTree::min)(ULONG a, ULONG b)
{
    return a < b ? a : b;
}

ULONG CRedBlackTree::height(RBNode* t)
{
    if (isEmptyTree(t))
        return 0;
    return 1 + (max)(height(t->left), height(t->right));
}

ULONG CRedBlackTree::minDepth(RBNode* t)
{
    if (isEmptyTree(t))
        return 0;
    return 1 + (min)(minDepth(t->left), minDepth(t->right));
}
