// Memory handles, tracked blocks and the per-kind record pools.
//
// Every block handed out carries its bookkeeping record (`mem_node`) just in
// front of the caller's pointer, padded so the caller's data keeps the
// allocator's alignment. Allocation and free are on every row's path, so no
// lock is shared by the whole process: each handle has a small lock of its
// own over its chain of blocks and its chain of children, the pools belong
// to the thread that frees into them, and a block's reference count is
// atomic. No lock is held while a destructor runs (a destructor may free
// other blocks, of the same handle too), and no two handle locks are ever
// held at once.
#include "tvsupp.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

struct mem_node {
    void* block;        // the raw allocation (this record lies at its start)
    int32_t size;       // size first asked for; a recycled block keeps it
    mem_node* next;
    mem_node* prev;
    tv_destructor destructor;
    std::atomic<int32_t> refcount;
    int32_t pool_kind;  // -1: never pooled
    // Changed only under the owner's lock. Holders of a reference read it
    // after their decrement of the count, which orders them after a release
    // of the owner that cut the block loose (owner none).
    mem_handle* owner;
};

namespace {

constexpr size_t header_size =
    (sizeof(mem_node) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);

#ifdef TV_NO_POOLS
constexpr int32_t pool_capacity = 0; // sanitizer builds: every free really frees
constexpr int32_t value_pool_capacity = 0;
#else
constexpr int32_t pool_capacity = 10;
// Plain values come and go by the thousand with one statement (the literals
// of a long IN list and their copies for the back-end), so their pool keeps
// that many: some 200 KB a thread at most; the elements of the list that
// holds them likewise, some 90 KB.
constexpr int32_t value_pool_capacity = 1024;
#endif

inline int32_t capacity_of(int32_t kind) {
    return kind == NODE_VALUE || kind == NODE_LIST_ELEMENT ? value_pool_capacity : pool_capacity;
}

struct kind_pool {
    mem_node* first;
    int32_t count;
};

// The pools of one thread: a block goes to the pool of the thread that frees
// it, whichever made it, and the thread's pools go back to the allocator
// when it ends.
struct thread_pools {
    kind_pool pools[NODE_KIND_LIMIT] = {};
    ~thread_pools() {
        for (kind_pool& pool : pools) {
            while (mem_node* node = pool.first) {
                pool.first = node->next;
                std::free(node->block);
            }
            // Full from here on: what a later destructor of this thread
            // frees goes straight back to the allocator.
            pool.count = value_pool_capacity;
        }
    }
};

thread_local thread_pools local_pools;

// Holds one handle's lock. The chains it guards change in a few stores, so
// a waiter spins briefly before it yields.
class handle_guard {
public:
    explicit handle_guard(mem_handle* handle) : handle_(handle) {
        if (!handle_) return;
        for (int spins = 0; handle_->busy.exchange(true, std::memory_order_acquire);) {
            while (handle_->busy.load(std::memory_order_relaxed))
                if (++spins > 64) std::this_thread::yield();
        }
    }
    ~handle_guard() {
        if (handle_) handle_->busy.store(false, std::memory_order_release);
    }
    handle_guard(const handle_guard&) = delete;
    handle_guard& operator=(const handle_guard&) = delete;

private:
    mem_handle* handle_;
};

inline void* user_pointer(mem_node* node) { return static_cast<char*>(node->block) + header_size; }
inline mem_node* node_of(void* block) {
    return reinterpret_cast<mem_node*>(static_cast<char*>(block) - header_size);
}

mem_node* raw_allocate(size_t n, int32_t pool_kind) {
    if (n > static_cast<size_t>(INT32_MAX) - header_size) return nullptr;
    void* raw = std::malloc(header_size + n);
    if (!raw) return nullptr;
    mem_node* node = new (raw) mem_node;
    node->block = raw;
    node->size = static_cast<int32_t>(n);
    node->pool_kind = pool_kind;
    return node;
}

[[gnu::always_inline]] inline void link_into(mem_handle* handle, mem_node* node) {
    node->prev = nullptr;
    if (!handle) {
        node->owner = nullptr;
        node->next = nullptr;
        return;
    }
    handle_guard guard(handle);
    node->owner = handle;
    node->next = handle->allocations;
    if (node->next) node->next->prev = node;
    handle->allocations = node;
}

// Takes the block out of its owner's chain. The caller holds the last
// reference, so no release of the owner can be cutting it loose meanwhile.
void unlink_from_owner(mem_node* node) {
    mem_handle* owner = node->owner;
    if (owner) {
        handle_guard guard(owner);
        if (node->prev) node->prev->next = node->next;
        else owner->allocations = node->next;
        if (node->next) node->next->prev = node->prev;
        node->owner = nullptr;
    }
    node->next = node->prev = nullptr;
}

// Runs the destructor and gives the block back to this thread's pool or to
// the allocator. The node must already be out of every chain. A caller that
// frees many blocks passes the thread's pools, looked up once.
[[gnu::always_inline]] inline void dispose(mem_node* node, thread_pools& pools = local_pools) {
    if (node->destructor) {
        tv_destructor d = node->destructor;
        node->destructor = nullptr;
        d(user_pointer(node));
    }
    const int32_t kind = node->pool_kind;
    if (kind >= 0 && kind < NODE_KIND_LIMIT) {
        kind_pool& pool = pools.pools[kind];
        if (pool.count < capacity_of(kind)) {
            node->next = pool.first;
            pool.first = node;
            pool.count++;
            return;
        }
    }
    std::free(node->block);
}

// On the path of every record and value made: kept inline in each caller.
[[gnu::always_inline]] inline mem_node* tracked_allocate(mem_handle* handle, size_t n, int32_t pool_kind,
                                                         tv_destructor destructor) {
    mem_node* node = nullptr;
    if (pool_kind >= 0 && pool_kind < NODE_KIND_LIMIT) {
        kind_pool& pool = local_pools.pools[pool_kind];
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
    node->refcount.store(1, std::memory_order_relaxed);
    node->destructor = destructor;
    link_into(handle, node);
    return node;
}

void release(mem_handle* handle) {
    for (;;) {
        mem_handle* child;
        {
            handle_guard guard(handle);
            child = handle->first_child;
        }
        if (!child) break;
        release(child); // takes itself out of this handle's chain
    }

    if (mem_handle* parent = handle->parent) {
        handle_guard guard(parent);
        if (handle->prev_sibling) handle->prev_sibling->next_sibling = handle->next_sibling;
        else if (parent->first_child == handle) parent->first_child = handle->next_sibling;
        if (handle->next_sibling) handle->next_sibling->prev_sibling = handle->prev_sibling;
    }

    // Always take the current head: a destructor may free other blocks of
    // this handle while we walk it.
    thread_pools& pools = local_pools;
    for (;;) {
        mem_node* node;
        {
            handle_guard guard(handle);
            node = handle->allocations;
            if (!node) break;
            handle->allocations = node->next;
            if (node->next) node->next->prev = nullptr;
            node->next = node->prev = nullptr;
            node->owner = nullptr; // lives on, owned by none, while others hold it
        }
        if (node->refcount.fetch_sub(1, std::memory_order_acq_rel) == 1) dispose(node, pools);
    }
    std::free(handle);
}

} // namespace

TV_API mem_handle* tv_mem_alloc_handle(mem_handle* parent) {
    void* raw = std::calloc(1, sizeof(mem_handle));
    if (!raw) return nullptr;
    mem_handle* handle = new (raw) mem_handle{};
    handle->parent = parent;
    if (parent) {
        handle_guard guard(parent);
        handle->next_sibling = parent->first_child;
        if (handle->next_sibling) handle->next_sibling->prev_sibling = handle;
        parent->first_child = handle;
    }
    return handle;
}

TV_API void tv_mem_release_handle(mem_handle* handle) {
    if (handle) release(handle);
}

TV_API void* tv_mem_alloc_ex(mem_handle* handle, size_t n, tv_destructor destructor) {
    mem_node* node = tracked_allocate(handle, n, -1, destructor);
    return node ? user_pointer(node) : nullptr;
}

TV_API void* tv_mem_alloc(mem_handle* handle, size_t n) { return tv_mem_alloc_ex(handle, n, nullptr); }

TV_API void* tv_mem_alloc_pooled(mem_handle* handle, size_t n, int32_t kind) {
    mem_node* node = tracked_allocate(handle, n, kind >= 0 && kind < NODE_KIND_LIMIT ? kind : -1, nullptr);
    return node ? user_pointer(node) : nullptr;
}

TV_API void tv_mem_free(mem_handle*, void* block) {
    if (!block) return;
    mem_node* node = node_of(block);
    if (node->refcount.fetch_sub(1, std::memory_order_acq_rel) > 1) return;
    unlink_from_owner(node);
    dispose(node);
}

TV_API void* tv_mem_clone(mem_handle*, void* block) {
    if (!block) return nullptr;
    node_of(block)->refcount.fetch_add(1, std::memory_order_relaxed);
    return block;
}

TV_API void tv_mem_trace_init(void) {}
TV_API void tv_mem_trace_term(void) {}

TV_API void* newNode(size_t size, int32_t kind, mem_handle* handle) {
    if (size < sizeof(Node)) return nullptr;
    int32_t pool_kind = (kind >= 0 && kind < NODE_KIND_LIMIT) ? kind : -1;
    mem_node* node = tracked_allocate(handle, size, pool_kind, nullptr);
    if (!node) return nullptr;
    void* record = user_pointer(node);
    std::memset(record, 0, size);
    static_cast<Node*>(record)->kind = kind;
    if (kind == NODE_VALUE) static_cast<Value*>(record)->owner = handle;
    return record;
}

// Test and diagnostic helpers, not exported: how many blocks the calling
// thread's pool holds, the reference count and the owner of a block.
int32_t tv_mem_pool_count(int32_t kind) {
    return (kind >= 0 && kind < NODE_KIND_LIMIT) ? local_pools.pools[kind].count : 0;
}

int32_t tv_mem_refcount(void* block) {
    return block ? node_of(block)->refcount.load(std::memory_order_relaxed) : 0;
}

mem_handle* tv_mem_owner(void* block) { return block ? node_of(block)->owner : nullptr; }
