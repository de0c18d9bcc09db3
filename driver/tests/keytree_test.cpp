// The key tree: sets of byte keys under the default and a caller's order,
// duplicates, empty keys, the red-black shape after sorted and random
// insertions, the destroy walk, and the shared sentinel left untouched.
#include "keytree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Makes key trees on a memory handle of the test's own, fills them through TREEinsert and checks
// them by lookup and by walking the nodes directly. The walk starts at the root, which is null in
// an empty tree, and ends at the sentinel that all trees share. Trees are torn down with
// TREEdestroy, and several tests then expect the handle's allocation list to be empty, which shows
// that nodes and the tree record are gone. Tests that need to know the sentinel was not written to
// copy it first and compare it afterwards.
struct TreeFixture : ::testing::Test {
    mem_handle* mem = tv_mem_alloc_handle(nullptr);
    ~TreeFixture() override { tv_mem_release_handle(mem); }

    // A null compare selects the default order, TREEcompare. The caller has to destroy the tree
    // before expecting the handle to be empty.
    Tree* make(tree_compare_fn compare = nullptr, tree_free_fn free_callback = nullptr) {
        Tree* tree = nullptr;
        EXPECT_EQ(TREEcreate(&tree, 0, compare, nullptr, free_callback, mem), TREE_OK);
        return tree;
    }
    // The length comes from the string, so an empty string gives a key of length 0 with a pointer
    // that is not null.
    static int insert(Tree* t, const std::string& key, void* data = nullptr) {
        return TREEinsert(t, key.data(), static_cast<int32_t>(key.size()), data);
    }
    static int lookup(Tree* t, const std::string& key, void** data = nullptr) {
        return TREElookup(t, key.data(), static_cast<int32_t>(key.size()), data);
    }
};

// Height and black height of a whole tree, checking every rule on the way.
void expect_red_black(const Tree* tree) {
    // An empty tree stops here because its root is null, so this check needs at least one key
    // inserted.
    ASSERT_NE(tree->root, nullptr);
    EXPECT_EQ(tree->root->colour, TREE_BLACK);
    EXPECT_EQ(tree->root->parent, nullptr);
    struct Walk {
        const Tree* tree;
        // Returns black height; sets height.
        int go(const TreeNode* n, const TreeNode* parent, int* height) {
            const TreeNode* sentinel = tree_sentinel();
            if (n == sentinel) {
                *height = 0;
                // The sentinel counts as one black node of height 0, so a lone black root has
                // black height 2 and height 1.
                return 1;
            }
            EXPECT_EQ(n->parent, parent);
            if (n->colour == TREE_RED) {
                // The children may be the sentinel; it can be read like any node and is black, so
                // no separate test is needed.
                EXPECT_NE(n->left->colour, TREE_RED);
                EXPECT_NE(n->right->colour, TREE_RED);
            }
            // A negative compare (stored key first) sends a key left; after
            // rotations an equal key may stand on either side.
            tree_compare_fn compare = tree->compare ? tree->compare : TREEcompare;
            // Each node is compared with its direct children only. The order puts greater keys on
            // the left: a stored key that compares below the new one sends it left.
            if (n->left != sentinel) {
                EXPECT_LE(compare(n->key_length, n->key, n->left->key_length, n->left->key), 0);
            }
            if (n->right != sentinel) {
                EXPECT_GE(compare(n->key_length, n->key, n->right->key_length, n->right->key), 0);
            }
            int lh = 0, rh = 0;
            int lb = go(n->left, n, &lh), rb = go(n->right, n, &rh);
            EXPECT_EQ(lb, rb) << "paths of unequal black length";
            *height = std::max(lh, rh) + 1;
            return lb + (n->colour == TREE_BLACK ? 1 : 0);
        }
    } walk{tree};
    int height = 0;
    int black = walk.go(tree->root, nullptr, &height);
    // No red node has a red child, so at most every other node on a path is red. A black root with
    // one red child has height 2 and black height 2, well within the bound of 4.
    EXPECT_LE(height, 2 * black) << "the tree is out of balance";
}

// Returns a copy, so later writes to the shared node cannot change what it is compared with.
TreeNode sentinel_snapshot() { return *tree_sentinel(); }

// The sentinel belongs to every tree on every thread, so even a parent link left behind by
// balancing would be a change seen by the others.
void expect_sentinel_untouched(const TreeNode& before) {
    const TreeNode* s = tree_sentinel();
    EXPECT_EQ(s->colour, TREE_BLACK);
    EXPECT_EQ(s->parent, before.parent);
    EXPECT_EQ(s->left, before.left);
    EXPECT_EQ(s->right, before.right);
    EXPECT_EQ(s->data, nullptr);
}

// File-wide because the callback receives only the data pointer. Tests set it to 0 just before the
// destroy they count.
int frees = 0;
void count_free(void*) { ++frees; }

using KeyTree = TreeFixture;

TEST_F(KeyTree, EmptyTree) {
    Tree* t = make();
    EXPECT_EQ(t->root, nullptr);
    EXPECT_EQ(lookup(t, "x"), TREE_NOT_FOUND);
    EXPECT_EQ(lookup(t, ""), TREE_NOT_FOUND);
    frees = 0;
    // Set on the tree after creation; with no nodes the destroy walk must not call it at all.
    t->free_callback = count_free;
    EXPECT_EQ(TREEdestroy(t), TREE_OK);
    EXPECT_EQ(frees, 0);
    EXPECT_EQ(mem->allocations, nullptr) << "the record itself is freed";
}

TEST_F(KeyTree, Arguments) {
    EXPECT_EQ(TREEcreate(nullptr, 0, nullptr, nullptr, nullptr, mem), TREE_BAD_ARGUMENT);
    Tree* t = make();
    EXPECT_EQ(TREEinsert(nullptr, "a", 1, nullptr), TREE_BAD_ARGUMENT);
    EXPECT_EQ(TREEinsert(t, "a", -1, nullptr), TREE_BAD_ARGUMENT);
    EXPECT_EQ(TREEinsert(t, nullptr, 3, nullptr), TREE_BAD_ARGUMENT);
    // The refused insertions must leave the tree as it was, still without a root.
    EXPECT_EQ(t->root, nullptr);
    // A lookup without a tree reports the key as not found, where an insertion reports a bad
    // argument.
    EXPECT_EQ(TREElookup(nullptr, "a", 1, nullptr), TREE_NOT_FOUND);
    EXPECT_EQ(TREEdestroy(t), TREE_OK);
}

TEST_F(KeyTree, EmptyKeyAndDuplicates) {
    Tree* t = make(nullptr, count_free);
    int one = 1, two = 2;
    EXPECT_EQ(insert(t, ""), TREE_OK);
    EXPECT_EQ(lookup(t, ""), TREE_OK);
    EXPECT_EQ(insert(t, "k", &one), TREE_OK);
    EXPECT_EQ(insert(t, "k", &two), TREE_OK);
    void* data = nullptr;
    EXPECT_EQ(lookup(t, "k", &data), TREE_OK);
    // Either entry may be found, since rotations can lift one duplicate above the other.
    EXPECT_TRUE(data == &one || data == &two);
    EXPECT_EQ(lookup(t, "K"), TREE_OK) << "the default order is case-blind";
    EXPECT_EQ(lookup(t, "kk"), TREE_NOT_FOUND);
    expect_red_black(t);
    frees = 0;
    EXPECT_EQ(TREEdestroy(t), TREE_OK);
    // Three insertions made three nodes. The one for the empty key has null data, so the callback
    // runs for null data too.
    EXPECT_EQ(frees, 3) << "once per node, duplicates included";
    EXPECT_EQ(mem->allocations, nullptr);
}

TEST_F(KeyTree, DefaultOrder) {
    struct Case {
        std::string a, b;
        int sign;
    };
    // Length decides first, so b comes before aa; equal lengths then compare without regard to
    // case. Bytes above 0x7F sort below the others, as signed values would. The characters ~ and ^
    // differ by 0x20, just as a letter's two cases do, yet must stay distinct.
    const std::vector<Case> cases = {
        {"abc", "ABC", 0},   {"ab", "abc", -1}, {"b", "aa", -1}, {"b", "A", 1},
        {"\xE9", "A", -1},   {"", "", 0},       {"a b", "A B", 0}, {"~", "^", 1},
        {"\x01", "\x02", -1}, {"a\xFF", "a\x7F", -1},
    };
    for (const Case& c : cases) {
        int r = TREEcompare(static_cast<int32_t>(c.a.size()), c.a.data(), static_cast<int32_t>(c.b.size()), c.b.data());
        // Reduces the result to -1, 0 or 1, because only its sign carries meaning.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << "'" << c.a << "' against '" << c.b << "'";
    }
}

// The compare callback gets the stored key first, the sought key second.
TEST_F(KeyTree, CallerCompareStoredKeyFirst) {
    // Static so that the lambda can record calls without a capture; one with captures would not
    // convert to a plain function pointer.
    static std::vector<std::pair<std::string, std::string>> calls;
    calls.clear();
    auto bytes = [](int32_t la, const void* a, int32_t lb, const void* b) {
        calls.emplace_back(std::string(static_cast<const char*>(a), la), std::string(static_cast<const char*>(b), lb));
        int c = std::memcmp(a, b, static_cast<size_t>(std::min(la, lb)));
        return c ? c : la - lb;
    };
    Tree* t = make(bytes);
    EXPECT_EQ(insert(t, "m"), TREE_OK);
    EXPECT_TRUE(calls.empty()) << "the first key meets nothing";
    EXPECT_EQ(insert(t, "z"), TREE_OK);
    // With one stored key, the second insertion compares exactly once, which makes the argument
    // order plain to see.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, "m");
    EXPECT_EQ(calls[0].second, "z");
    // Bytewise: case counts under this order.
    EXPECT_EQ(lookup(t, "M"), TREE_NOT_FOUND);
    EXPECT_EQ(lookup(t, "z"), TREE_OK);
    TREEdestroy(t);
}

TEST_F(KeyTree, BalancedAfterSortedAndRandomInsertions) {
    const TreeNode before = sentinel_snapshot();
    // Zero padding gives the keys one length, 42 becoming 00000042, so the default order, which
    // looks at length first, compares their digits.
    auto key_of = [](int i) {
        char text[16];
        std::snprintf(text, sizeof text, "%08d", i);
        return std::string(text);
    };
    for (int pattern = 0; pattern < 3; ++pattern) {
        SCOPED_TRACE(pattern);
        Tree* t = make();
        std::vector<int> order(3000);
        for (int i = 0; i < 3000; ++i) order[i] = i;
        if (pattern == 1) std::reverse(order.begin(), order.end());
        // The fixed seed gives the same shuffle on each run of one build, so a failure can be
        // repeated.
        if (pattern == 2) std::shuffle(order.begin(), order.end(), std::mt19937(7));
        // The data is i + 1 so that key 0 does not carry a null pointer, which would look like
        // data never set.
        for (int i : order) ASSERT_EQ(insert(t, key_of(i), reinterpret_cast<void*>(static_cast<intptr_t>(i + 1))), TREE_OK);
        expect_red_black(t);
        for (int i = 0; i < 3000; i += 7) {
            void* data = nullptr;
            ASSERT_EQ(lookup(t, key_of(i), &data), TREE_OK);
            EXPECT_EQ(reinterpret_cast<intptr_t>(data), i + 1);
        }
        EXPECT_EQ(lookup(t, key_of(3000)), TREE_NOT_FOUND);
        // Seven zeros are a prefix of key 00000000 and must not match it.
        EXPECT_EQ(lookup(t, "0000000"), TREE_NOT_FOUND);
        EXPECT_EQ(TREEdestroy(t), TREE_OK);
        EXPECT_EQ(mem->allocations, nullptr);
    }
    expect_sentinel_untouched(before);
}

// Trees on several threads at once share only the sentinel.
TEST_F(KeyTree, TreesOnSeveralThreads) {
    const TreeNode before = sentinel_snapshot();
    std::vector<std::thread> threads;
    // Sized before the threads start, so each writes its own element and the vector never moves.
    std::vector<int> found(4, 0);
    for (int n = 0; n < 4; ++n) {
        // Each thread has its own handle, tree and generator. Results go into found and are
        // checked on the main thread after the joins.
        threads.emplace_back([n, &found] {
            mem_handle* m = tv_mem_alloc_handle(nullptr);
            Tree* t = nullptr;
            TREEcreate(&t, 0, nullptr, nullptr, nullptr, m);
            std::mt19937 random(static_cast<uint32_t>(n));
            std::set<std::string> keys;
            for (int i = 0; i < 2000; ++i) {
                std::string k = std::to_string(random() % 5000);
                // Numbers drawn again are skipped, so the tree and the set hold the same distinct
                // keys.
                if (TREElookup(t, k.data(), static_cast<int32_t>(k.size()), nullptr) == TREE_NOT_FOUND) {
                    TREEinsert(t, k.data(), static_cast<int32_t>(k.size()), nullptr);
                    keys.insert(k);
                }
            }
            for (const std::string& k : keys)
                if (TREElookup(t, k.data(), static_cast<int32_t>(k.size()), nullptr) == TREE_OK) ++found[n];
            // Leaves 0 when every key was found, and minus the number missing otherwise.
            found[n] -= static_cast<int>(keys.size());
            TREEdestroy(t);
            tv_mem_release_handle(m);
        });
    }
    for (std::thread& t : threads) t.join();
    for (int f : found) EXPECT_EQ(f, 0);
    expect_sentinel_untouched(before);
}

} // namespace
