// The key tree.
#include "keytree.h"

#include <cstring>

namespace {

// Read-only after its constant initialisation: no operation writes into
// it, which is what lets every tree of every thread share it.
TreeNode sentinel_node{&sentinel_node, &sentinel_node, nullptr, TREE_BLACK, nullptr, 0, nullptr};

// An empty tree has a null root and a missing child is the sentinel, so this one test ends a walk
// in both cases.
bool real(const TreeNode* n) { return n && n != &sentinel_node; }

// A negative result means the stored key sorts before the sought one, and both walks then go left.
// Larger keys therefore sit to the left, the mirror of the usual layout. Insertion and lookup must
// share this argument order, or stored keys would not be found.
int compare_with(const Tree* tree, const TreeNode* stored, const void* key, int32_t key_length) {
    tree_compare_fn compare = tree->compare ? tree->compare : TREEcompare;
    return compare(stored->key_length, stored->key, key_length, key);
}

// Puts `to` where `from` hangs (under from's parent, or as the root).
void replace_child(Tree* tree, TreeNode* from, TreeNode* to) {
    TreeNode* p = from->parent;
    if (!p) tree->root = to;
    else if (p->left == from) p->left = to;
    else p->right = to;
    // The sentinel may arrive here as `to`; its parent is left alone because other threads read
    // the same node.
    if (real(to)) to->parent = p;
}

// Needs a real right child, since x takes y's place below it and the sentinel must not be written.
void rotate_left(Tree* tree, TreeNode* x) {
    TreeNode* y = x->right;
    x->right = y->left;
    if (real(y->left)) y->left->parent = x;
    // Reads x's parent, so it has to run before that link is turned to y.
    replace_child(tree, x, y);
    y->left = x;
    x->parent = y;
}

void rotate_right(Tree* tree, TreeNode* x) {
    TreeNode* y = x->left;
    x->left = y->right;
    if (real(y->right)) y->right->parent = x;
    replace_child(tree, x, y);
    y->right = x;
    x->parent = y;
}

// Restores the rule that a red node has no red parent. With the default order, inserting "1", "2",
// "3" makes a left chain; rotating right at "1" leaves "2" black above red "3" and "1". Inserting
// "4" then finds the red uncle "1", so only colours change.
void repair_after_insert(Tree* tree, TreeNode* n) {
    while (n->parent && n->parent->colour == TREE_RED) {
        TreeNode* p = n->parent;
        TreeNode* g = p->parent; // a red node is never the root, so it exists
        if (p == g->left) {
            TreeNode* u = g->right;
            if (real(u) && u->colour == TREE_RED) {
                p->colour = u->colour = TREE_BLACK;
                g->colour = TREE_RED;
                // Recolouring keeps the black count of each path but may leave g red under a red
                // parent, so the check resumes two levels up.
                n = g;
                continue;
            }
            // An inner grandchild is first turned into an outer one. The rotation swaps the roles
            // of n and p, so p is read again before the colours are set.
            if (n == p->right) {
                n = p;
                rotate_left(tree, n);
                p = n->parent;
            }
            p->colour = TREE_BLACK;
            g->colour = TREE_RED;
            rotate_right(tree, g);
        } else {
            TreeNode* u = g->left;
            if (real(u) && u->colour == TREE_RED) {
                p->colour = u->colour = TREE_BLACK;
                g->colour = TREE_RED;
                n = g;
                continue;
            }
            if (n == p->left) {
                n = p;
                rotate_right(tree, n);
                p = n->parent;
            }
            p->colour = TREE_BLACK;
            g->colour = TREE_RED;
            rotate_left(tree, g);
        }
    }
    // The first node goes in red, and recolouring can redden the root; blackening it adds one to
    // every path alike.
    tree->root->colour = TREE_BLACK;
}

} // namespace

TreeNode* tree_sentinel() { return &sentinel_node; }

int TREEcreate(Tree** result, int32_t reserved, tree_compare_fn compare, void* reserved_pointer,
               tree_free_fn free_callback, mem_handle* mem) {
    if (!result) return TREE_BAD_ARGUMENT;
    Tree* tree = static_cast<Tree*>(tv_mem_alloc(mem, sizeof(Tree)));
    if (!tree) return TREE_NO_MEMORY;
    *tree = Tree{reserved, nullptr, compare, reserved_pointer, free_callback, mem};
    *result = tree;
    return TREE_OK;
}

int TREEinsert(Tree* tree, const void* key, int32_t key_length, void* data) {
    if (!tree || key_length < 0 || (!key && key_length > 0)) return TREE_BAD_ARGUMENT;
    TreeNode* parent = nullptr;
    bool go_left = false;
    // The walk doesn't stop at an equal key but continues to a free place, which is how duplicates
    // get nodes of their own.
    for (TreeNode* n = tree->root; real(n);) {
        parent = n;
        go_left = compare_with(tree, n, key, key_length) < 0;
        n = go_left ? n->left : n->right;
    }
    TreeNode* node = static_cast<TreeNode*>(tv_mem_alloc(tree->mem, sizeof(TreeNode)));
    // Even an empty key gets a block of its own, so that every node's key
    // is freed the same way.
    unsigned char* copy = node ? static_cast<unsigned char*>(tv_mem_alloc(tree->mem, key_length ? key_length : 1))
                               : nullptr;
    // Both blocks are obtained before any link changes, so a failure leaves nothing to undo in the
    // tree.
    if (!node || !copy) {
        if (node) tv_mem_free(tree->mem, node);
        return TREE_NO_MEMORY;
    }
    if (key_length) std::memcpy(copy, key, static_cast<size_t>(key_length));
    *node = TreeNode{&sentinel_node, &sentinel_node, parent, TREE_RED, copy, key_length, data};
    if (!parent) tree->root = node;
    else if (go_left) parent->left = node;
    else parent->right = node;
    repair_after_insert(tree, node);
    return TREE_OK;
}

int TREElookup(Tree* tree, const void* key, int32_t key_length, void** data) {
    if (!tree) return TREE_NOT_FOUND;
    for (TreeNode* n = tree->root; real(n);) {
        int c = compare_with(tree, n, key, key_length);
        if (c == 0) {
            // Written only on a match; after TREE_NOT_FOUND the caller's variable keeps its old
            // value.
            if (data) *data = n->data;
            return TREE_OK;
        }
        n = c < 0 ? n->left : n->right;
    }
    return TREE_NOT_FOUND;
}

// Children go before the node because its links are read first. The parent's link and tree->root
// aren't reset, so the freed part must not be walked afterwards.
void TREEfree(Tree* tree, tree_free_fn callback, TreeNode* node) {
    if (!tree || !real(node)) return;
    // The red-black balance keeps the depth near 2 log n, so recursion is
    // safe for any tree memory can hold.
    TREEfree(tree, callback, node->right);
    TREEfree(tree, callback, node->left);
    (callback ? callback : null_callback)(node->data);
    tv_mem_free(tree->mem, node->key);
    tv_mem_free(tree->mem, node);
}

int TREEdestroy(Tree* tree) {
    if (!tree) return TREE_OK;
    TREEfree(tree, tree->free_callback ? tree->free_callback : null_callback, tree->root);
    tv_mem_free(tree->mem, tree);
    return TREE_OK;
}

int TREEcompare(int32_t stored_length, const void* stored, int32_t other_length, const void* other) {
    // Length decides first, so "z" (1 - 2 = -1) sorts before "aa".
    if (stored_length != other_length) return stored_length - other_length;
    const unsigned char* a = static_cast<const unsigned char*>(stored);
    const unsigned char* b = static_cast<const unsigned char*>(other);
    auto printable = [](unsigned char c) { return c >= 0x20 && c <= 0x7E; };
    auto upper = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
    for (int32_t i = 0; i < stored_length; ++i) {
        int x, y;
        // "a" and "A" both become 65 and compare equal, so a set under this order treats them as
        // one key. A byte 0x80 counts as -128 and sorts before every ASCII byte.
        if (printable(a[i]) && printable(b[i])) {
            x = upper(a[i]);
            y = upper(b[i]);
        } else {
            x = static_cast<signed char>(a[i]);
            y = static_cast<signed char>(b[i]);
        }
        if (x != y) return x - y;
    }
    return 0;
}

// Leaves the data untouched, so without a callback the tree never releases what its nodes point
// to.
void null_callback(void*) {}
