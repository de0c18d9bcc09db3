// The key tree: the engine's in-memory set of byte-string keys, a
// red-black tree whose nodes hold a private copy of a key and an optional
// data pointer. The evaluator remembers the values a DISTINCT set function
// or an IN list has seen in one; a full outer join remembers which inner
// rows found a partner. Keys are never removed one by one: a tree grows
// until it is destroyed whole (or its memory handle is released).
//
// Order: the compare callback gets the stored key first and the key sought
// or inserted second; a negative result goes left, zero or positive right.
// Inserting an equal key adds a second node; a lookup returns the first
// equal node on its path. A tree belongs to one thread; the shared sentinel
// is never written, so trees on different threads do not interfere.
#pragma once

#include "tvsupp.h"

#include <cstdint>

// Only the sign of the result is read.
typedef int (*tree_compare_fn)(int32_t stored_length, const void* stored, int32_t other_length, const void* other);
typedef void (*tree_free_fn)(void* data);

enum tree_status : int {
    TREE_OK = 0,
    TREE_BAD_ARGUMENT = 1,
    TREE_NO_MEMORY = 2,
    TREE_NOT_FOUND = 3,
};

enum : int32_t { TREE_RED = 0, TREE_BLACK = 1 };

struct TreeNode {
    TreeNode* left;   // the sentinel when missing, never null
    TreeNode* right;
    TreeNode* parent; // null for the root
    int32_t colour;
    unsigned char* key;
    int32_t key_length;
    void* data;
};

struct Tree {
    int32_t reserved;           // stored, never read
    TreeNode* root;             // null while empty
    tree_compare_fn compare;    // null: TREEcompare
    void* reserved_pointer;     // stored, never read
    tree_free_fn free_callback; // null: null_callback
    mem_handle* mem;            // the record, every node and every key copy
};

// The leaf every tree shares: black, no children, never written.
TreeNode* tree_sentinel();

// TREE_OK with *result holding an empty tree; TREE_BAD_ARGUMENT without a
// result slot; TREE_NO_MEMORY.
int TREEcreate(Tree** result, int32_t reserved, tree_compare_fn compare, void* reserved_pointer,
               tree_free_fn free_callback, mem_handle* mem);
// Copies the key. TREE_OK; TREE_NO_MEMORY (the tree is unchanged);
// TREE_BAD_ARGUMENT for a null tree, a negative length or a missing key.
int TREEinsert(Tree* tree, const void* key, int32_t key_length, void* data);
// TREE_OK (with the node's data in *data when asked for), or
// TREE_NOT_FOUND (also for an empty or null tree).
int TREElookup(Tree* tree, const void* key, int32_t key_length, void** data);
// Runs the free callback on every node's data, frees every node, key copy
// and the record. TREE_OK; the caller clears its pointer.
int TREEdestroy(Tree* tree);
// The walk behind TREEdestroy: the node's right subtree, its left subtree,
// then the node itself. Nothing for a null node or the sentinel.
void TREEfree(Tree* tree, tree_free_fn callback, TreeNode* node);
// The default order: a shorter key first whatever its bytes; keys of one
// length byte by byte, printable ASCII pairs by their upper-case forms,
// other pairs as signed bytes.
int TREEcompare(int32_t stored_length, const void* stored, int32_t other_length, const void* other);
void null_callback(void* data);
