// Memory handles, tracked blocks and the per-kind record pools.
//
// Every block handed out carries its bookkeeping record (`mem_node`) just in
// front of the caller's pointer, padded so the caller's data keeps the
// allocator's alignment. All handle, block and pool operations run under
// numbered lock 1; the lock is recursive because a destructor may free other
// blocks while a release is walking its handle.
#include "tvsupp.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

struct mem_node {
    void* block;        // the raw allocation (this record lies at its start)
    int32_t size;       // size first asked for; a recycled block keeps it
    mem_node* next;
    mem_node* prev;
    tv_destructor destructor;
    int32_t refcount;
    int32_t pool_kind;  // -1: never pooled
    mem_handle* owner;
};

namespace {

constexpr size_t header_size =
    (sizeof(mem_node) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);

#ifdef TV_NO_POOLS
constexpr int32_t pool_capacity = 0; // sanitizer builds: every free really frees
#else
constexpr int32_t pool_capacity = 10;
#endif

struct kind_pool {
    mem_node* first;
    int32_t count;
};

kind_pool pools[NODE_KIND_LIMIT];

inline void* user_pointer(mem_node* node) { return static_cast<char*>(node->block) + header_size; }
inline mem_node* node_of(void* block) {
    return reinterpret_cast<mem_node*>(static_cast<char*>(block) - header_size);
}

mem_node* raw_allocate(size_t n, int32_t pool_kind) {
    if (n > static_cast<size_t>(INT32_MAX) - header_size) return nullptr;
    void* raw = std::malloc(header_size + n);
    if (!raw) return nullptr;
    mem_node* node = static_cast<mem_node*>(raw);
    node->block = raw;
    node->size = static_cast<int32_t>(n);
    node->pool_kind = pool_kind;
    return node;
}

void link_into(mem_handle* handle, mem_node* node) {
    node->owner = handle;
    node->prev = nullptr;
    node->next = handle ? handle->allocations : nullptr;
    if (node->next) node->next->prev = node;
    if (handle) handle->allocations = node;
}

void unlink_from_owner(mem_node* node) {
    mem_handle* owner = node->owner;
    if (owner) {
        if (node->prev) node->prev->next = node->next;
        else owner->allocations = node->next;
        if (node->next) node->next->prev = node->prev;
    }
    node->next = node->prev = nullptr;
    node->owner = nullptr;
}

// Runs the destructor and gives the block back to its pool or the allocator.
// The node must already be out of every chain.
void dispose(mem_node* node) {
    if (node->destructor) {
        tv_destructor d = node->destructor;
        node->destructor = nullptr;
        d(user_pointer(node));
    }
    int32_t kind = node->pool_kind;
    if (kind >= 0 && kind < NODE_KIND_LIMIT && pools[kind].count < pool_capacity) {
        node->next = pools[kind].first;
        pools[kind].first = node;
        pools[kind].count++;
        return;
    }
    std::free(node->block);
}

mem_node* tracked_allocate(mem_handle* handle, size_t n, int32_t pool_kind, tv_destructor destructor) {
    mem_node* node = nullptr;
    if (pool_kind >= 0 && pool_kind < NODE_KIND_LIMIT) {
        kind_pool& pool = pools[pool_kind];
        while (pool.first && !node) {
            mem_node* candidate = pool.first;
            pool.first = candidate->next;
            pool.count--;
            // One size per kind is the rule; a block smaller than asked for
            // would be overrun, so it goes back to the allocator instead.
            if (static_cast<size_t>(candidate->size) >= n) node = candidate;
            else std::free(candidate->block);
        }
    }
    if (!node) node = raw_allocate(n, pool_kind);
    if (!node) return nullptr;
    node->refcount = 1;
    node->destructor = destructor;
    link_into(handle, node);
    return node;
}

void release_locked(mem_handle* handle) {
    while (handle->first_child) release_locked(handle->first_child);

    if (mem_handle* parent = handle->parent) {
        mem_handle** link = &parent->first_child;
        while (*link && *link != handle) link = &(*link)->next_sibling;
        if (*link) *link = handle->next_sibling;
    }

    // Always take the current head: a destructor may free other blocks of
    // this handle while we walk it.
    while (mem_node* node = handle->allocations) {
        unlink_from_owner(node);
        if (node->refcount > 1) {
            node->refcount--; // lives on for its other holders, owned by none
            continue;
        }
        dispose(node);
    }
    std::free(handle);
}

} // namespace

TV_API mem_handle* tv_mem_alloc_handle(mem_handle* parent) {
    mem_handle* handle = static_cast<mem_handle*>(std::calloc(1, sizeof(mem_handle)));
    if (!handle) return nullptr;
    numbered_lock_guard lock(TV_LOCK_MEMORY);
    handle->parent = parent;
    if (parent) {
        handle->next_sibling = parent->first_child;
        parent->first_child = handle;
    }
    return handle;
}

TV_API void tv_mem_release_handle(mem_handle* handle) {
    if (!handle) return;
    numbered_lock_guard lock(TV_LOCK_MEMORY);
    release_locked(handle);
}

TV_API void* tv_mem_alloc_ex(mem_handle* handle, size_t n, tv_destructor destructor) {
    numbered_lock_guard lock(TV_LOCK_MEMORY);
    mem_node* node = tracked_allocate(handle, n, -1, destructor);
    return node ? user_pointer(node) : nullptr;
}

TV_API void* tv_mem_alloc(mem_handle* handle, size_t n) { return tv_mem_alloc_ex(handle, n, nullptr); }

TV_API void tv_mem_free(mem_handle*, void* block) {
    if (!block) return;
    numbered_lock_guard lock(TV_LOCK_MEMORY);
    mem_node* node = node_of(block);
    if (node->refcount > 1) {
        node->refcount--;
        return;
    }
    unlink_from_owner(node);
    dispose(node);
}

TV_API void* tv_mem_clone(mem_handle*, void* block) {
    if (!block) return nullptr;
    numbered_lock_guard lock(TV_LOCK_MEMORY);
    node_of(block)->refcount++;
    return block;
}

TV_API void tv_mem_trace_init(void) {}
TV_API void tv_mem_trace_term(void) {}

TV_API void* newNode(size_t size, int32_t kind, mem_handle* handle) {
    if (size < sizeof(Node)) return nullptr;
    numbered_lock_guard lock(TV_LOCK_MEMORY);
    int32_t pool_kind = (kind >= 0 && kind < NODE_KIND_LIMIT) ? kind : -1;
    mem_node* node = tracked_allocate(handle, size, pool_kind, nullptr);
    if (!node) return nullptr;
    void* record = user_pointer(node);
    std::memset(record, 0, size);
    static_cast<Node*>(record)->kind = kind;
    if (kind == NODE_VALUE) static_cast<Value*>(record)->owner = handle;
    return record;
}

// Test and diagnostic helpers, not exported: how many blocks a pool holds and
// the reference count of a block.
int32_t tv_mem_pool_count(int32_t kind) {
    numbered_lock_guard lock(TV_LOCK_MEMORY);
    return (kind >= 0 && kind < NODE_KIND_LIMIT) ? pools[kind].count : 0;
}

int32_t tv_mem_refcount(void* block) {
    numbered_lock_guard lock(TV_LOCK_MEMORY);
    return block ? node_of(block)->refcount : 0;
}

mem_handle* tv_mem_owner(void* block) {
    numbered_lock_guard lock(TV_LOCK_MEMORY);
    return block ? node_of(block)->owner : nullptr;
}
