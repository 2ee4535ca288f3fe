// The category set: order and case rules, the locale switch, the body text, the indexed
// read, out-of-memory paths, and random sequences against a plain reference.
#include <windows.h>
#include <limits.h>
#include <locale.h>
#include <math.h>
#include <share.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "RedBlackTree.h"
#include "trace.h"

extern FILE* g_pTraceFile;

namespace {

// Every test starts and ends under the "C" rules with allocations working.
class CategorySet : public testing::Test
{
protected:
    void SetUp() override
    {
        UseCCategoryLocale();
        SetCategoryAllocFailureAfter(-1);
    }
    void TearDown() override
    {
        m_tree.makeEmpty();
        UseCCategoryLocale();
        SetCategoryAllocFailureAfter(-1);
    }

    std::vector<std::string> Names()
    {
        std::vector<std::string> names;
        for (ULONG i = 0; i < m_tree.count(); ++i) {
            CatElement e = {NULL, 0};
            EXPECT_EQ(m_tree.getElem(i, &e), S_OK);
            names.push_back(e.pszName ? e.pszName : "<null>");
            free(e.pszName);
        }
        return names;
    }

    // Shape, colours, names and colours of the whole tree, to prove it did not change.
    std::string Shape(RBNode* t)
    {
        if (m_tree.isEmptyTree(t))
            return ".";
        return "(" + std::string(t->nodeColor == RED ? "R" : "B") + t->info.pszName + ":" +
               std::to_string(t->info.lColor) + " " + Shape(t->left) + " " + Shape(t->right) + ")";
    }

    std::string Body()
    {
        ULONG length = m_tree.getMasterCatMsgBodyLength();
        char* body = NULL;
        EXPECT_EQ(m_tree.buildMasterCatMsgBody(length + 1, &body), S_OK);
        std::string text = body ? body : "<null>";
        EXPECT_EQ(text.size(), length);
        free(body);
        return text;
    }

    CRedBlackTree m_tree;
};

TEST_F(CategorySet, EmptySet)
{
    EXPECT_TRUE(m_tree.isEmpty());
    EXPECT_EQ(m_tree.count(), 0u);
    EXPECT_EQ(m_tree.getMasterCatMsgBodyLength(), 0u);
    char* body = NULL;
    ASSERT_EQ(m_tree.buildMasterCatMsgBody(1, &body), S_OK);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body[0], '\0');
    free(body);
    body = NULL;
    ASSERT_EQ(m_tree.buildMasterCatMsgBody(0, &body), S_OK);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body[0], '\0');
    free(body);
    CatElement e = {NULL, 77};
    EXPECT_EQ(m_tree.getElem(0, &e), S_OK);
    EXPECT_EQ(e.pszName, nullptr);
    EXPECT_EQ(e.lColor, 77);
}

TEST_F(CategorySet, EqualNameKeepsTheFirstCategory)
{
    EXPECT_TRUE(m_tree.insertElem("Work", 3));
    EXPECT_TRUE(m_tree.insertElem("WORK", 5));
    EXPECT_EQ(m_tree.count(), 1u);
    CatElement e = {NULL, 0};
    ASSERT_EQ(m_tree.getElem(0, &e), S_OK);
    EXPECT_STREQ(e.pszName, "Work");
    EXPECT_EQ(e.lColor, 3);
    free(e.pszName);
    EXPECT_TRUE(m_tree.isMember("wOrK", 0));
}

TEST_F(CategorySet, FiveNamesComeOutInOrder)
{
    for (const char* name : {"cherry", "Banana", "apple", "ab", "_x"})
        ASSERT_TRUE(m_tree.insertElem(name, 0));
    EXPECT_EQ(Names(), (std::vector<std::string>{"_x", "ab", "apple", "Banana", "cherry"}));
    EXPECT_TRUE(m_tree.isRedBlackTree(m_tree.m_root));
    EXPECT_EQ(m_tree.m_root->nodeColor, BLACK);
}

TEST_F(CategorySet, CompareRules)
{
    struct Case
    {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"a", "B", -1},         {"B", "a", 1},       {"Work", "WORK", 0}, {"", "", 0},
        {"ab", "abc", -1},      {"abc", "AB", 1},    {"", "a", -1},       {"_x", "a", -1},
        {"_x", "A", -1},        {"Z", "_", 1},       {"[", "a", -1},      {"`", "A", -1},
        {"@", "A", -1},         {"\xE4", "z", 1},    {"\xC4", "\xE4", -1}, {"a\x80", "A\x7F", 1},
    };
    for (const Case& c : cases) {
        CatElement a = {(char*)c.a, 1};
        CatElement b = {(char*)c.b, 2};
        EXPECT_EQ(m_tree.compareElem(a, b), c.expected) << "'" << c.a << "' vs '" << c.b << "'";
    }
}

TEST_F(CategorySet, LocaleSwitchFoldsAccentedCapitals)
{
    // Under "C" only A to Z fold.
    ASSERT_TRUE(m_tree.insertElem("\xE4", 1));
    EXPECT_FALSE(m_tree.isMember("\xC4", 0));
    ASSERT_TRUE(m_tree.insertElem("\xC4", 2));
    EXPECT_EQ(m_tree.count(), 2u);
    m_tree.makeEmpty();

    char codePage[8] = {0};
    GetLocaleInfoA(GetUserDefaultLCID(), LOCALE_IDEFAULTANSICODEPAGE, codePage, sizeof(codePage));
    if (strcmp(codePage, "1252") != 0)
        GTEST_SKIP() << "the user's default locale uses code page " << codePage << ", not 1252";

    std::string hostLocale = setlocale(LC_ALL, NULL);
    UseUserDefaultCategoryLocale();
    ASSERT_TRUE(m_tree.insertElem("\xE4", 1));
    EXPECT_TRUE(m_tree.isMember("\xC4", 0));
    EXPECT_TRUE(m_tree.insertElem("\xC4", 2));
    EXPECT_EQ(m_tree.count(), 1u);
    CatElement a = {(char*)"\xC4pfel", 0};
    CatElement b = {(char*)"\xE4PFEL", 0};
    EXPECT_EQ(m_tree.compareElem(a, b), 0);
    // The host's runtime locale is left alone.
    EXPECT_EQ(hostLocale, setlocale(LC_ALL, NULL));
    EXPECT_EQ(tolower(0xC4), 0xC4);

    UseCCategoryLocale();
    EXPECT_NE(m_tree.compareElem(a, b), 0);
}

TEST_F(CategorySet, DeleteAbsentAndDifferentlyCasedNames)
{
    m_tree.deleteElem("nothing", 0);
    EXPECT_TRUE(m_tree.isEmpty());
    for (const char* name : {"Work", "Home", "Travel"})
        ASSERT_TRUE(m_tree.insertElem(name, 2));
    std::string before = Shape(m_tree.m_root);
    m_tree.deleteElem("Worker", 0);
    m_tree.deleteElem("Wor", 0);
    EXPECT_EQ(Shape(m_tree.m_root), before);
    m_tree.deleteElem("work", 0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Home", "Travel"}));
    EXPECT_FALSE(m_tree.isMember("Work", 0));
    m_tree.deleteElem("HOME", 0);
    m_tree.deleteElem("tRAVEL", 0);
    EXPECT_TRUE(m_tree.isEmpty());
    EXPECT_EQ(m_tree.count(), 0u);
}

TEST_F(CategorySet, BodyBytesAreExact)
{
    ASSERT_TRUE(m_tree.insertElem("Zed", 24));
    ASSERT_TRUE(m_tree.insertElem("Work", 3));
    ASSERT_TRUE(m_tree.insertElem("apple", -1));
    ASSERT_TRUE(m_tree.insertElem("x y;z", 0));
    const char expected[] = "apple;-1\r\nWork;3\r\nx y;z;0\r\nZed;24\r\n";
    EXPECT_EQ(m_tree.getMasterCatMsgBodyLength(), sizeof(expected) - 1);
    EXPECT_EQ(Body(), expected);

    // A larger buffer is zero-filled behind the text.
    char* body = NULL;
    ASSERT_EQ(m_tree.buildMasterCatMsgBody(sizeof(expected) + 10, &body), S_OK);
    EXPECT_EQ(memcmp(body, expected, sizeof(expected)), 0);
    for (size_t i = sizeof(expected); i < sizeof(expected) + 10; ++i)
        EXPECT_EQ(body[i], '\0');
    free(body);
}

TEST_F(CategorySet, BodyThatDoesNotFitIsRefused)
{
    ASSERT_TRUE(m_tree.insertElem("apple", 1));
    ASSERT_TRUE(m_tree.insertElem("pear", 2));
    ULONG length = m_tree.getMasterCatMsgBodyLength();
    for (ULONG size : {0UL, 1UL, 9UL, length}) {
        char* body = NULL;
        EXPECT_EQ(m_tree.buildMasterCatMsgBody(size, &body), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER))
            << size;
        EXPECT_EQ(body, nullptr);
    }
}

TEST_F(CategorySet, GetElemContract)
{
    for (const char* name : {"b", "a", "c"})
        ASSERT_TRUE(m_tree.insertElem(name, 7));
    char mine[] = "mine";
    CatElement e = {mine, 42};
    EXPECT_EQ(m_tree.getElem(1, &e), S_OK);
    EXPECT_EQ(e.pszName, mine);
    EXPECT_EQ(e.lColor, 42);

    for (ULONG index : {3UL, 4UL, (ULONG)ULONG_MAX}) {
        CatElement past = {NULL, 42};
        EXPECT_EQ(m_tree.getElem(index, &past), S_OK);
        EXPECT_EQ(past.pszName, nullptr);
        EXPECT_EQ(past.lColor, 42);
    }

    CatElement last = {NULL, 0};
    ASSERT_EQ(m_tree.getElem(2, &last), S_OK);
    EXPECT_STREQ(last.pszName, "c");
    EXPECT_EQ(last.lColor, 7);
    free(last.pszName);
}

TEST_F(CategorySet, Long2CatColor)
{
    struct Case
    {
        long in;
        long out;
        HRESULT hr;
    } cases[] = {
        {-1, -1, S_OK},   {0, 0, S_OK},   {24, 24, S_OK}, {25, -1, (HRESULT)0x800706F5},
        {-2, -1, (HRESULT)0x800706F5}, {LONG_MAX, -1, (HRESULT)0x800706F5},
        {LONG_MIN, -1, (HRESULT)0x800706F5},
    };
    for (const Case& c : cases) {
        CatColor color = 99;
        EXPECT_EQ(long2CatColor(c.in, &color), c.hr) << c.in;
        EXPECT_EQ(color, c.out) << c.in;
    }
}

TEST_F(CategorySet, FailedAllocationLeavesTheTreeUnchanged)
{
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(m_tree.insertElem(("name" + std::to_string(i * 7 % 40)).c_str(), i % 25));
    std::string before = Shape(m_tree.m_root);
    // 0: the node itself fails; 1: the copy of its name fails.
    for (long failAfter : {0L, 1L}) {
        for (const char* name : {"a", "name19x", "zzz", "name5a"}) {
            SetCategoryAllocFailureAfter(failAfter);
            EXPECT_FALSE(m_tree.insertElem(name, 1)) << name;
            EXPECT_EQ(Shape(m_tree.m_root), before) << name;
            EXPECT_EQ(m_tree.count(), 40u);
        }
    }
    // An equal name needs no allocation and still succeeds.
    SetCategoryAllocFailureAfter(0);
    EXPECT_TRUE(m_tree.insertElem("NAME3", 4));
    SetCategoryAllocFailureAfter(-1);
    EXPECT_EQ(Shape(m_tree.m_root), before);

    ASSERT_TRUE(m_tree.insertElem("zzz", 1));
    EXPECT_EQ(m_tree.count(), 41u);
    EXPECT_TRUE(m_tree.isRedBlackTree(m_tree.m_root));
}

TEST_F(CategorySet, FailedCopiesReportOutOfMemory)
{
    ASSERT_TRUE(m_tree.insertElem("one", 1));
    ASSERT_TRUE(m_tree.insertElem("two", 2));

    SetCategoryAllocFailureAfter(0);
    CatElement e = {NULL, 5};
    EXPECT_EQ(m_tree.getElem(1, &e), E_OUTOFMEMORY);
    EXPECT_EQ(e.pszName, nullptr);

    SetCategoryAllocFailureAfter(0);
    char* body = NULL;
    EXPECT_EQ(m_tree.buildMasterCatMsgBody(m_tree.getMasterCatMsgBodyLength() + 1, &body), E_OUTOFMEMORY);
    EXPECT_EQ(body, nullptr);

    SetCategoryAllocFailureAfter(0);
    char stale[] = "stale";
    CatElement c = {stale, 0};
    EXPECT_EQ(m_tree.copyElem("x", 3, &c), E_OUTOFMEMORY);
    EXPECT_EQ(c.pszName, nullptr);

    EXPECT_EQ(Body(), "one;1\r\ntwo;2\r\n");
}

// Each failure leaves its level-0 lines in the log, in the order of the calls.
TEST_F(CategorySet, FailuresAreTraced)
{
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    std::string path = std::string(dir) + "tandrel_category_set_test.log";
    DeleteFileA(path.c_str());
    int savedLevel = TraceSetLevel(TRACE_ERROR);
    TraceOpenLogFile(path.c_str());
    ASSERT_NE(g_pTraceFile, nullptr);

    CatColor color;
    long2CatColor(25, &color);
    ASSERT_TRUE(m_tree.insertElem("one", 1));
    SetCategoryAllocFailureAfter(0);
    m_tree.insertElem("two", 2);
    SetCategoryAllocFailureAfter(1);
    m_tree.insertElem("two", 2);
    SetCategoryAllocFailureAfter(0);
    CatElement e = {NULL, 0};
    m_tree.getElem(0, &e);
    SetCategoryAllocFailureAfter(0);
    char* body = NULL;
    m_tree.buildMasterCatMsgBody(10, &body);
    SetCategoryAllocFailureAfter(-1);
    m_tree.buildMasterCatMsgBody(2, &body);

    fclose(g_pTraceFile);
    g_pTraceFile = NULL;
    TraceSetLevel(savedLevel);
    std::string log;
    FILE* f = _fsopen(path.c_str(), "r", _SH_DENYNO);
    ASSERT_NE(f, nullptr);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0)
        log.append(buffer, n);
    fclose(f);
    DeleteFileA(path.c_str());

    const char* expected[] = {
        "lColor = 25 out of range. hr = 0x800706f5\n",
        "malloc() failed: hr=0x8007000e\n",
        "malloc() failed: hr=0x8007000e\n",
        "copyElem() failed: hr=0x8007000e\n",
        "CopyElem() failed: hr=0x8007000e\n",
        "getElem() failed: hr=0x8007000e\n",
        "calloc() failed: hr=0x8007000e\n",
        "buildMasterCatMsgBody() failed: hr=0x8007007a\n",
    };
    size_t at = 0;
    for (const char* text : expected) {
        size_t found = log.find(text, at);
        ASSERT_NE(found, std::string::npos) << text << " in\n" << log;
        size_t lineStart = log.rfind('\n', found);
        lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
        std::string prefix = log.substr(lineStart, found - lineStart);
        EXPECT_NE(prefix.find(" E["), std::string::npos) << prefix;
        EXPECT_NE(prefix.find("-RedBlackTree.cpp:"), std::string::npos) << prefix;
        at = found + strlen(text);
    }
}

TEST_F(CategorySet, MakeTreeLeavesTheRootAlone)
{
    RBNode* t = m_tree.makeTree("solo", 4);
    ASSERT_FALSE(m_tree.isEmptyTree(t));
    EXPECT_EQ(t->nodeColor, BLACK);
    EXPECT_STREQ(t->info.pszName, "solo");
    EXPECT_EQ(t->left, m_tree.getNullNode());
    EXPECT_EQ(t->right, m_tree.getNullNode());
    EXPECT_TRUE(m_tree.isEmpty());
    EXPECT_TRUE(m_tree.isRedBlackTree(t));
    free(t->info.pszName);
    free(t);
}

// Insertion balances exactly as the Okasaki cases say, and the checks catch each kind of
// broken tree.
TEST_F(CategorySet, BalancingAndChecks)
{
    for (const char* name : {"d", "b", "f", "a", "c", "e", "g"})
        ASSERT_TRUE(m_tree.insertElem(name, 0));
    RBNode* root = m_tree.m_root;
    ASSERT_EQ(Shape(root), "(Bb:0 (Ba:0 . .) (Re:0 (Bd:0 (Rc:0 . .) .) (Bf:0 . (Rg:0 . .))))");
    ASSERT_TRUE(m_tree.isRedBlackTree(root));
    EXPECT_EQ(m_tree.blackHeight(root), 3u);
    EXPECT_EQ(m_tree.height(root), 4u);
    EXPECT_EQ(m_tree.minDepth(root), 2u);

    RBNode* a = root->left;
    RBNode* e = root->right;
    RBNode* d = e->left;
    RBNode* c = d->left;
    EXPECT_TRUE(m_tree.hasRedChild(d));
    EXPECT_FALSE(m_tree.hasRedChild(a));

    d->nodeColor = RED;  // a red node under a red one
    EXPECT_FALSE(m_tree.isRedRuleKept(root));
    EXPECT_FALSE(m_tree.isRedBlackTree(root));
    d->nodeColor = BLACK;

    a->nodeColor = RED;  // one black node fewer on the leftmost path only
    EXPECT_TRUE(m_tree.isRedRuleKept(root));
    EXPECT_EQ(m_tree.blackHeight(root), (ULONG)-1);
    EXPECT_FALSE(m_tree.isRedBlackTree(root));
    a->nodeColor = BLACK;

    std::swap(a->info, c->info);  // two names out of place
    EXPECT_FALSE(m_tree.isSearchTree(root));
    EXPECT_FALSE(m_tree.isRedBlackTree(root));
    std::swap(a->info, c->info);
    EXPECT_TRUE(m_tree.isRedBlackTree(root));
}

// The reference folds A to Z only, as the "C" rules do, and compares bytes unsigned.
struct FoldLess
{
    static unsigned char Fold(char c)
    {
        unsigned char u = (unsigned char)c;
        return (u >= 'A' && u <= 'Z') ? (unsigned char)(u - 'A' + 'a') : u;
    }
    bool operator()(const std::string& a, const std::string& b) const
    {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [](char x, char y) { return Fold(x) < Fold(y); });
    }
};

std::string RandomName(std::mt19937& random)
{
    static const char alphabet[] = "aAbBzZ_[09\xE4\xC4";
    std::string name;
    int length = 1 + (int)(random() % 4);
    for (int i = 0; i < length; ++i)
        name += alphabet[random() % (sizeof(alphabet) - 1)];
    return name;
}

void ExpectSameAsReference(CRedBlackTree& tree, const std::map<std::string, long, FoldLess>& reference)
{
    ASSERT_EQ(tree.count(), reference.size());
    ULONG i = 0;
    for (const auto& entry : reference) {
        CatElement e = {NULL, 0};
        ASSERT_EQ(tree.getElem(i++, &e), S_OK);
        ASSERT_NE(e.pszName, nullptr);
        EXPECT_EQ(entry.first, e.pszName);
        EXPECT_EQ(entry.second, e.lColor);
        free(e.pszName);
    }
    EXPECT_TRUE(tree.isSearchTree(tree.m_root));
    std::string body;
    for (const auto& entry : reference)
        body += entry.first + ";" + std::to_string(entry.second) + "\r\n";
    EXPECT_EQ(tree.getMasterCatMsgBodyLength(), body.size());
    char* text = NULL;
    ASSERT_EQ(tree.buildMasterCatMsgBody((ULONG)body.size() + 1, &text), S_OK);
    EXPECT_EQ(body, text);
    free(text);
}

TEST_F(CategorySet, RandomInsertionsKeepTheRedBlackRules)
{
    for (unsigned seed = 1; seed <= 20; ++seed) {
        std::mt19937 random(seed);
        std::map<std::string, long, FoldLess> reference;
        CRedBlackTree tree;
        int inserts = 50 + (int)(random() % 400);
        for (int i = 0; i < inserts; ++i) {
            std::string name = RandomName(random);
            long color = (long)(random() % 26) - 1;
            ASSERT_TRUE(tree.insertElem(name.c_str(), color));
            reference.insert({name, color});
            ASSERT_TRUE(tree.isRedBlackTree(tree.m_root)) << "seed " << seed << " step " << i;
            ASSERT_EQ(tree.m_root->nodeColor, BLACK);
        }
        ExpectSameAsReference(tree, reference);
        double bound = 2.0 * log2((double)tree.count() + 1.0);
        EXPECT_LE((double)tree.height(tree.m_root), bound) << "seed " << seed;
        tree.makeEmpty();
        EXPECT_TRUE(tree.isEmpty());
    }
}

TEST_F(CategorySet, RandomInsertionsAndDeletionsKeepOrderAndCount)
{
    for (unsigned seed = 100; seed < 120; ++seed) {
        std::mt19937 random(seed);
        std::map<std::string, long, FoldLess> reference;
        CRedBlackTree tree;
        for (int i = 0; i < 600; ++i) {
            std::string name = RandomName(random);
            if (random() % 3 == 0) {
                tree.deleteElem(name.c_str(), 0);
                reference.erase(name);
            } else {
                long color = (long)(random() % 26) - 1;
                ASSERT_TRUE(tree.insertElem(name.c_str(), color));
                reference.insert({name, color});
            }
            ASSERT_EQ(tree.count(), reference.size()) << "seed " << seed << " step " << i;
            if (i % 50 == 0)
                ExpectSameAsReference(tree, reference);
        }
        ExpectSameAsReference(tree, reference);
        tree.makeEmpty();
    }
}

}  // namespace
