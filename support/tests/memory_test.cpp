// Memory handles, tracked blocks, kind pools, lists and the hash table.
#include "tvsupp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Internal helpers of memory.cpp (linked statically).
int32_t tv_mem_pool_count(int32_t kind);
int32_t tv_mem_refcount(void* block);
mem_handle* tv_mem_owner(void* block);

// A record type that two kinds share, as DROP TABLE and DROP VIEW do.
struct TwoKindRecord {
    int32_t kind;
    int32_t body;
};
NODE_KINDS(TwoKindRecord, 2001, 2002);

namespace {

// ---------------------------------------------------------------------------
// Handles and tracked blocks

// Destructors record which block went, in order.
std::vector<std::string> g_destroyed;

struct tagged {
    char name[16];
};

void record_destruction(void* block) { g_destroyed.emplace_back(static_cast<tagged*>(block)->name); }

tagged* tagged_block(mem_handle* h, const char* name) {
    auto* t = static_cast<tagged*>(tv_mem_alloc_ex(h, sizeof(tagged), record_destruction));
    std::snprintf(t->name, sizeof t->name, "%s", name);
    return t;
}

bool child_chain_contains(mem_handle* parent, mem_handle* child) {
    for (mem_handle* c = parent->first_child; c; c = c->next_sibling)
        if (c == child) return true;
    return false;
}

class MemoryHandles : public ::testing::Test {
protected:
    void SetUp() override { g_destroyed.clear(); }
};

TEST_F(MemoryHandles, ReleaseFreesDescendantsBeforeOwnBlocksNewestFirst) {
    mem_handle* root = tv_mem_alloc_handle(nullptr);
    ASSERT_NE(root, nullptr);
    tagged_block(root, "root1");
    mem_handle* a = tv_mem_alloc_handle(root);
    mem_handle* g = tv_mem_alloc_handle(a);
    mem_handle* b = tv_mem_alloc_handle(root);
    tagged_block(a, "a");
    tagged_block(g, "g");
    tagged_block(b, "b");
    tagged_block(root, "root2");

    EXPECT_EQ(root->first_child, b); // newest child first
    EXPECT_EQ(b->next_sibling, a);
    EXPECT_EQ(a->parent, root);
    EXPECT_EQ(g->parent, a);

    tv_mem_release_handle(root);
    // Children newest first, each one's subtree before its own blocks; the
    // handle's own blocks last, newest first.
    std::vector<std::string> expected = {"b", "g", "a", "root2", "root1"};
    EXPECT_EQ(g_destroyed, expected);
}

TEST_F(MemoryHandles, ChildReleasedAloneLeavesParentChain) {
    mem_handle* root = tv_mem_alloc_handle(nullptr);
    mem_handle* first = tv_mem_alloc_handle(root);
    mem_handle* middle = tv_mem_alloc_handle(root);
    mem_handle* last = tv_mem_alloc_handle(root);
    tagged_block(middle, "middle");
    tagged_block(first, "first");
    tagged_block(last, "last");

    tv_mem_release_handle(middle);
    EXPECT_EQ(g_destroyed, std::vector<std::string>{"middle"});
    EXPECT_FALSE(child_chain_contains(root, middle));
    EXPECT_TRUE(child_chain_contains(root, first));
    EXPECT_TRUE(child_chain_contains(root, last));

    tv_mem_release_handle(root); // must not touch the released child again
    EXPECT_EQ(g_destroyed, (std::vector<std::string>{"middle", "last", "first"}));
}

// Children released one by one in any order leave the parent's chain
// holding exactly the others, newest first, and each child's blocks go
// with it alone.
TEST_F(MemoryHandles, ChildrenReleasedInAnyOrderLeaveTheOthersChained) {
    constexpr int n = 6;
    const std::vector<std::vector<int>> orders = {
        {0, 1, 2, 3, 4, 5}, // oldest first: each the tail of the chain
        {5, 4, 3, 2, 1, 0}, // newest first: each the head
        {2, 0, 5, 3, 1, 4}, // middle, tail, head, ...
    };
    for (const std::vector<int>& order : orders) {
        g_destroyed.clear();
        mem_handle* root = tv_mem_alloc_handle(nullptr);
        std::vector<mem_handle*> children;
        for (int i = 0; i < n; ++i) {
            children.push_back(tv_mem_alloc_handle(root));
            tagged_block(children.back(), std::to_string(i).c_str());
        }
        std::vector<bool> live(n, true);
        std::vector<std::string> expected_destroyed;
        for (int gone : order) {
            tv_mem_release_handle(children[static_cast<size_t>(gone)]);
            live[static_cast<size_t>(gone)] = false;
            expected_destroyed.push_back(std::to_string(gone));
            std::vector<mem_handle*> expected_chain, chain;
            for (int i = n - 1; i >= 0; --i)
                if (live[static_cast<size_t>(i)]) expected_chain.push_back(children[static_cast<size_t>(i)]);
            for (mem_handle* c = root->first_child; c && chain.size() <= n; c = c->next_sibling) chain.push_back(c);
            EXPECT_EQ(chain, expected_chain) << "after releasing child " << gone;
            EXPECT_EQ(g_destroyed, expected_destroyed);
        }
        EXPECT_EQ(root->first_child, nullptr);
        // A new child after them all is chained alone, and goes with the parent.
        tagged_block(tv_mem_alloc_handle(root), "late");
        tv_mem_release_handle(root);
        expected_destroyed.push_back("late");
        EXPECT_EQ(g_destroyed, expected_destroyed);
    }
}

TEST_F(MemoryHandles, FreeUsesTheBlocksOwnerNotTheHandleGiven) {
    mem_handle* owner = tv_mem_alloc_handle(nullptr);
    mem_handle* other = tv_mem_alloc_handle(nullptr);
    void* keep = tv_mem_alloc(owner, 8);
    tagged* t = tagged_block(owner, "t");
    EXPECT_EQ(tv_mem_owner(t), owner);

    tv_mem_free(other, t);
    EXPECT_EQ(g_destroyed, std::vector<std::string>{"t"});
    EXPECT_EQ(tv_mem_owner(keep), owner);

    // Releasing the owner would free the block a second time if it were
    // still chained there.
    tv_mem_release_handle(owner);
    tv_mem_release_handle(other);
    EXPECT_EQ(g_destroyed.size(), 1u);
}

TEST_F(MemoryHandles, SharedBlockOutlivesItsHandle) {
    mem_handle* h = tv_mem_alloc_handle(nullptr);
    tagged* t = tagged_block(h, "shared");
    EXPECT_EQ(tv_mem_refcount(t), 1);
    EXPECT_EQ(tv_mem_clone(nullptr, t), t);
    EXPECT_EQ(tv_mem_refcount(t), 2);

    tv_mem_release_handle(h);
    EXPECT_TRUE(g_destroyed.empty());
    EXPECT_EQ(tv_mem_refcount(t), 1);
    EXPECT_EQ(tv_mem_owner(t), nullptr);
    EXPECT_STREQ(t->name, "shared"); // still valid for its remaining holder

    tv_mem_free(nullptr, t);
    EXPECT_EQ(g_destroyed, std::vector<std::string>{"shared"});
}

TEST_F(MemoryHandles, FreeDropsOneReferenceAtATime) {
    mem_handle* h = tv_mem_alloc_handle(nullptr);
    tagged* t = tagged_block(h, "t");
    tv_mem_clone(h, t);
    tv_mem_clone(h, t);
    tv_mem_free(h, t);
    tv_mem_free(h, t);
    EXPECT_TRUE(g_destroyed.empty());
    EXPECT_EQ(tv_mem_refcount(t), 1);
    EXPECT_EQ(tv_mem_owner(t), h);
    tv_mem_free(h, t);
    EXPECT_EQ(g_destroyed.size(), 1u);
    tv_mem_release_handle(h);
    EXPECT_EQ(g_destroyed.size(), 1u);
}

// A destructor may free another block of the handle being released.
mem_handle* g_peer_handle;
void* g_peer_block;
void free_peer(void*) { tv_mem_free(g_peer_handle, g_peer_block); }

TEST_F(MemoryHandles, DestructorMayFreeAnotherBlockDuringRelease) {
    mem_handle* h = tv_mem_alloc_handle(nullptr);
    g_peer_handle = h;
    g_peer_block = tagged_block(h, "peer");
    tv_mem_alloc_ex(h, 16, free_peer); // newer: released first, frees the peer
    tv_mem_release_handle(h);
    EXPECT_EQ(g_destroyed, std::vector<std::string>{"peer"});
}

TEST_F(MemoryHandles, BlocksKeepAllocatorAlignment) {
    mem_handle* h = tv_mem_alloc_handle(nullptr);
    for (size_t n : {1u, 3u, 17u, 100u}) {
        auto addr = reinterpret_cast<uintptr_t>(tv_mem_alloc(h, n));
        EXPECT_EQ(addr % alignof(std::max_align_t), 0u) << "size " << n;
    }
    void* node = newNode(24, 1500, h);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(node) % alignof(std::max_align_t), 0u);
    tv_mem_release_handle(h);
}

TEST_F(MemoryHandles, NullArgumentsAreHarmless) {
    tv_mem_release_handle(nullptr);
    tv_mem_free(nullptr, nullptr);
    EXPECT_EQ(tv_mem_clone(nullptr, nullptr), nullptr);
    tv_mem_trace_init();
    tv_mem_trace_term();
}

// ---------------------------------------------------------------------------
// Records and kind pools
//
// Pools are process-wide, so each test uses kinds of its own, well away from
// those the library itself allocates (headers, records, values).

struct Record64 {
    int32_t kind;
    unsigned char body[60];
};

void drain_pool(int32_t kind, mem_handle* sink) {
    while (tv_mem_pool_count(kind) > 0) newNode(sizeof(Record64), kind, sink);
}

class KindPools : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef TV_NO_POOLS
        GTEST_SKIP() << "pools are off in this build";
#endif
        h = tv_mem_alloc_handle(nullptr);
    }
    void TearDown() override { tv_mem_release_handle(h); }
    mem_handle* h = nullptr;
};

TEST_F(KindPools, RecycledRecordIsTheSameBlockCleared) {
    constexpr int32_t kind = 990;
    drain_pool(kind, h);
    mem_handle* first = tv_mem_alloc_handle(h);
    auto* r = static_cast<Record64*>(newNode(sizeof(Record64), kind, first));
    std::memset(r->body, 0xAB, sizeof r->body);
    tv_mem_free(first, r);
    EXPECT_EQ(tv_mem_pool_count(kind), 1);

    mem_handle* second = tv_mem_alloc_handle(h);
    auto* again = static_cast<Record64*>(newNode(sizeof(Record64), kind, second));
    EXPECT_EQ(again, r);
    EXPECT_EQ(tv_mem_pool_count(kind), 0);
    EXPECT_EQ(again->kind, kind);
    EXPECT_EQ(tv_mem_owner(again), second);
    EXPECT_EQ(tv_mem_refcount(again), 1);
    for (unsigned char c : again->body) ASSERT_EQ(c, 0);
}

TEST_F(KindPools, PoolKeepsAtMostTenBlocks) {
    constexpr int32_t kind = 991;
    drain_pool(kind, h);
    mem_handle* batch = tv_mem_alloc_handle(h);
    std::vector<void*> records;
    for (int i = 0; i < 12; ++i) records.push_back(newNode(sizeof(Record64), kind, batch));
    for (int i = 0; i < 10; ++i) tv_mem_free(batch, records[static_cast<size_t>(i)]);
    EXPECT_EQ(tv_mem_pool_count(kind), 10);
    tv_mem_free(batch, records[10]);
    EXPECT_EQ(tv_mem_pool_count(kind), 10);
    tv_mem_release_handle(batch); // the twelfth goes through the release path
    EXPECT_EQ(tv_mem_pool_count(kind), 10);
    drain_pool(kind, h);
}

// Plain values are pooled by the thousand: a long IN list's literals and
// their copies come back for the next statement.
TEST_F(KindPools, ValuePoolKeepsAThousandBlocks) {
    drain_pool(NODE_VALUE, h);
    mem_handle* batch = tv_mem_alloc_handle(h);
    for (int i = 0; i < 1030; ++i) newNode(sizeof(Value), NODE_VALUE, batch);
    tv_mem_release_handle(batch);
    EXPECT_EQ(tv_mem_pool_count(NODE_VALUE), 1024);
    drain_pool(NODE_VALUE, h);
}

// So are the elements of the list that holds them, which a later list takes
// back from the pool.
TEST_F(KindPools, ListElementPoolKeepsAThousandBlocks) {
    drain_pool(NODE_LIST_ELEMENT, h);
    int item = 0;
    mem_handle* batch = tv_mem_alloc_handle(h);
    List* list = nullptr;
    for (int i = 0; i < 1030; ++i) list = ListAppend(&item, list, batch);
    ASSERT_EQ(ListCount(list), 1030);
    tv_mem_release_handle(batch);
    EXPECT_EQ(tv_mem_pool_count(NODE_LIST_ELEMENT), 1024);

    batch = tv_mem_alloc_handle(h);
    list = nullptr;
    for (int i = 0; i < 3; ++i) list = ListAppend(&item, list, batch);
    EXPECT_EQ(tv_mem_pool_count(NODE_LIST_ELEMENT), 1021);
    ListDelete(list, ListFirst(list), batch);
    EXPECT_EQ(tv_mem_pool_count(NODE_LIST_ELEMENT), 1022);
    ASSERT_EQ(ListCount(list), 2);
    for (ListElement* e = ListFirst(list); e; e = ListNext(e)) EXPECT_EQ(ListData(e), &item);
    tv_mem_release_handle(batch);
    drain_pool(NODE_LIST_ELEMENT, h);
}

TEST_F(KindPools, ReleasedHandleReturnsItsRecordsToThePool) {
    constexpr int32_t kind = 992;
    drain_pool(kind, h);
    mem_handle* batch = tv_mem_alloc_handle(h);
    for (int i = 0; i < 3; ++i) newNode(sizeof(Record64), kind, batch);
    tv_mem_alloc(batch, sizeof(Record64)); // plain blocks are never pooled
    tv_mem_release_handle(batch);
    EXPECT_EQ(tv_mem_pool_count(kind), 3);
    drain_pool(kind, h);
}

TEST_F(KindPools, SmallerPooledBlockIsNotReusedForALargerRecord) {
    constexpr int32_t kind = 993;
    drain_pool(kind, h);
    void* small = newNode(16, kind, h);
    tv_mem_free(h, small);
    ASSERT_EQ(tv_mem_pool_count(kind), 1);

    auto* large = static_cast<Record64*>(newNode(sizeof(Record64), kind, h));
    EXPECT_NE(static_cast<void*>(large), small);
    EXPECT_EQ(tv_mem_pool_count(kind), 0); // the small block went back to the allocator
    std::memset(large->body, 0x11, sizeof large->body);

    // A larger pooled block serves a smaller request and keeps its size.
    tv_mem_free(h, large);
    void* smaller = newNode(16, kind, h);
    EXPECT_EQ(smaller, static_cast<void*>(large));
    tv_mem_free(h, smaller);
    auto* full = static_cast<Record64*>(newNode(sizeof(Record64), kind, h));
    EXPECT_EQ(full, large);
    for (unsigned char c : full->body) ASSERT_EQ(c, 0);
}

TEST(KindPoolsOff, KindsOutsideThePoolRangeAreNeverPooled) {
    mem_handle* h = tv_mem_alloc_handle(nullptr);
    for (int32_t kind : {-1, 1000, 4242}) {
        auto* r = static_cast<Node*>(newNode(sizeof(Record64), kind, h));
        ASSERT_NE(r, nullptr) << "kind " << kind;
        EXPECT_EQ(r->kind, kind);
        tv_mem_free(h, r);
        EXPECT_EQ(tv_mem_pool_count(kind), 0) << "kind " << kind;
    }
    tv_mem_release_handle(h);
}

#ifdef TV_NO_POOLS
TEST(KindPoolsOff, PoolsHoldNothingInThisBuild) {
    mem_handle* h = tv_mem_alloc_handle(nullptr);
    void* r = newNode(sizeof(Record64), 994, h);
    tv_mem_free(h, r);
    EXPECT_EQ(tv_mem_pool_count(994), 0);
    tv_mem_release_handle(h);
}
#endif

TEST(Records, NewNodeClearsAndTagsTheRecord) {
    mem_handle* h = tv_mem_alloc_handle(nullptr);
    auto* r = static_cast<Record64*>(newNode(sizeof(Record64), 1234, h));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->kind, 1234);
    for (unsigned char c : r->body) ASSERT_EQ(c, 0);
    EXPECT_EQ(tv_mem_owner(r), h);
    EXPECT_EQ(newNode(2, 1234, h), nullptr); // too small to hold its kind
    tv_mem_release_handle(h);
}

// A value made directly by newNode must know the handle its later areas go to.
TEST(Records, ValueRecordRemembersItsHandle) {
    mem_handle* h = tv_mem_alloc_handle(nullptr);
    auto* v = static_cast<Value*>(newNode(sizeof(Value), NODE_VALUE, h));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->kind, NODE_VALUE);
    EXPECT_EQ(v->owner, h);
    tv_mem_release_handle(h);
}

TEST(Records, NodeCastKeepsNullConstnessAndEveryKindOfTheRecord) {
    TwoKindRecord r{2002, 7};
    Node* n = node_cast<Node>(&r);
    EXPECT_EQ(node_cast<TwoKindRecord>(n), &r);
    r.kind = 2001;
    const Node* c = n;
    static_assert(std::is_same_v<decltype(node_cast<TwoKindRecord>(c)), const TwoKindRecord*>);
    EXPECT_EQ(node_cast<TwoKindRecord>(c)->body, 7);
    EXPECT_EQ(node_cast<TwoKindRecord>(static_cast<Node*>(nullptr)), nullptr);
}

#ifndef NDEBUG
// A record read as another kind's would have its fields read as the other's:
// a debug build stops at the cast and names both kinds.
TEST(RecordsDeathTest, NodeCastOfAnotherKindAbortsInDebugBuilds) {
    Node n{NODE_STATEMENT};
    EXPECT_DEATH(node_cast<TwoKindRecord>(&n), "kind 202 read as TwoKindRecord \\(kind 2001 or 2002\\)");
}
#endif

// ---------------------------------------------------------------------------
// Handles and blocks shared between threads
//
// Statements of different connections allocate at once below one parent,
// and a block may be freed on another thread than the one that made it,
// even while its owner is released there. Under the thread sanitizer a
// race in the chains or the counts is reported; everywhere, each block's
// destructor runs exactly once.

std::atomic<int> g_shared_destroyed{0};
void count_shared(void*) { g_shared_destroyed.fetch_add(1, std::memory_order_relaxed); }

TEST(MemoryThreads, BlocksMadeFreedAndReleasedOnManyThreads) {
    constexpr int thread_count = 4, rounds = 200, blocks = 8;
    constexpr int32_t kind = 995;
    g_shared_destroyed = 0;
    mem_handle* root = tv_mem_alloc_handle(nullptr);
    struct mailbox {
        std::mutex lock;
        std::vector<void*> blocks;
    } boxes[thread_count];
    auto work = [&](int self) {
        mailbox& next = boxes[(self + 1) % thread_count];
        auto empty_own = [&] {
            std::vector<void*> taken;
            {
                std::lock_guard<std::mutex> guard(boxes[self].lock);
                taken.swap(boxes[self].blocks);
            }
            for (void* b : taken) tv_mem_free(nullptr, b);
        };
        for (int r = 0; r < rounds; ++r) {
            mem_handle* h = tv_mem_alloc_handle(root);
            mem_handle* child = tv_mem_alloc_handle(h);
            void* in_root = tv_mem_alloc_ex(root, 24, count_shared);
            for (int i = 0; i < blocks; ++i) {
                void* b = tv_mem_alloc_ex(i % 2 ? h : child, 32, count_shared);
                if (i % 3 == 0) {
                    // Another thread frees its reference, maybe while this
                    // thread releases the owner below.
                    tv_mem_clone(nullptr, b);
                    std::lock_guard<std::mutex> guard(next.lock);
                    next.blocks.push_back(b);
                } else if (i % 3 == 1) {
                    tv_mem_free(h, b);
                }
                tv_mem_free(h, newNode(64, kind, i % 2 ? h : root));
            }
            tv_mem_free(root, in_root);
            empty_own();
            tv_mem_release_handle(h);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) threads.emplace_back(work, t);
    for (std::thread& t : threads) t.join();
    for (mailbox& box : boxes)
        for (void* b : box.blocks) tv_mem_free(nullptr, b);
    EXPECT_EQ(root->first_child, nullptr);
    EXPECT_EQ(root->allocations, nullptr);
    tv_mem_release_handle(root);
    EXPECT_EQ(g_shared_destroyed.load(), thread_count * rounds * (blocks + 1));
}

// Threads that end while another thread frees what they made: each fills its
// own pools and hands blocks over, some threads are detached (their storage
// goes back without a join), and a thread-local object of the application
// that was made before the pools frees a block after they are gone. Under
// the thread sanitizer a race with the end of a thread is reported;
// everywhere, each destructor runs once and no pooled block is lost.
struct frees_at_exit {
    void* block = nullptr;
    void* node = nullptr;
    ~frees_at_exit() {
        tv_mem_free(nullptr, block);
        tv_mem_free(nullptr, node);
    }
};

TEST(MemoryThreads, ThreadsEndWhileAnotherFreesTheirBlocks) {
    constexpr int waves = 20, per_wave = 4, blocks = 12;
    constexpr int32_t kind = 996;
    g_shared_destroyed = 0;
    std::mutex lock;
    std::vector<void*> handed;
    std::atomic<int> ended{0};
    std::atomic<bool> done{false};
    std::thread freer([&] {
        for (;;) {
            std::vector<void*> taken;
            {
                std::lock_guard<std::mutex> guard(lock);
                taken.swap(handed);
            }
            for (void* b : taken) tv_mem_free(nullptr, b);
            if (taken.empty()) {
                if (done) break;
                std::this_thread::yield();
            }
        }
    });
    auto work = [&] {
        thread_local frees_at_exit late;
        late.block = tv_mem_alloc_ex(nullptr, 40, count_shared); // made before the pools
        late.node = newNode(64, kind, nullptr);
        for (int i = 0; i < blocks; ++i) {
            void* node = newNode(64, kind, nullptr);
            void* b = tv_mem_alloc_ex(nullptr, 32, count_shared);
            if (i % 2) {
                tv_mem_free(nullptr, node); // into this thread's pool
                std::lock_guard<std::mutex> guard(lock);
                handed.push_back(b);
            } else {
                std::lock_guard<std::mutex> guard(lock);
                handed.push_back(node);
                handed.push_back(b);
            }
        }
        ended.fetch_add(1, std::memory_order_release);
    };
    for (int w = 0; w < waves; ++w) {
        std::vector<std::thread> joined;
        for (int t = 0; t < per_wave; ++t) {
            if (t % 2) std::thread(work).detach();
            else joined.emplace_back(work);
        }
        for (std::thread& t : joined) t.join();
    }
    while (ended.load(std::memory_order_acquire) < waves * per_wave) std::this_thread::yield();
    done = true;
    freer.join();
    // A detached thread may still be running its thread-local destructors.
    while (g_shared_destroyed.load() < waves * per_wave * (blocks + 1)) std::this_thread::yield();
    EXPECT_EQ(g_shared_destroyed.load(), waves * per_wave * (blocks + 1));
}

// ---------------------------------------------------------------------------
// Lists

class Lists : public ::testing::Test {
protected:
    void SetUp() override { h = tv_mem_alloc_handle(nullptr); }
    void TearDown() override { tv_mem_release_handle(h); }

    List* make(std::initializer_list<int*> items) {
        List* list = nullptr;
        for (int* p : items) list = ListAppend(p, list, h);
        return list;
    }
    // The data in forward order, checked against the backward walk.
    std::vector<int*> contents(List* list) {
        std::vector<int*> forward, backward;
        for (ListElement* e = ListFirst(list); e; e = ListNext(e)) forward.push_back(static_cast<int*>(ListData(e)));
        for (ListElement* e = ListLast(list); e; e = ListPrior(e)) backward.insert(backward.begin(), static_cast<int*>(ListData(e)));
        EXPECT_EQ(forward, backward) << "links disagree";
        EXPECT_EQ(static_cast<size_t>(ListCount(list)), forward.size()) << "count disagrees";
        return forward;
    }

    mem_handle* h = nullptr;
    int a = 1, b = 2, c = 3, d = 4;
};

TEST_F(Lists, AppendKeepsOrderAndOneHeader) {
    List* list = ListAppend(&a, nullptr, h);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(ListAppend(&b, list, h), list);
    EXPECT_EQ(ListAppend(&c, list, h), list);
    EXPECT_EQ(contents(list), (std::vector<int*>{&a, &b, &c}));
    EXPECT_EQ(tv_mem_owner(list), h);
    EXPECT_EQ(tv_mem_owner(ListFirst(list)), h);
}

TEST_F(Lists, NoListBehavesAsEmpty) {
    EXPECT_EQ(ListFirst(nullptr), nullptr);
    EXPECT_EQ(ListLast(nullptr), nullptr);
    EXPECT_EQ(ListCount(nullptr), 0);
    EXPECT_EQ(ListNext(nullptr), nullptr);
    EXPECT_EQ(ListPrior(nullptr), nullptr);
    EXPECT_EQ(ListData(nullptr), nullptr);
    EXPECT_EQ(ListDelete(nullptr, nullptr, h), nullptr);
}

TEST_F(Lists, DeleteFixesEndsAndReturnsFollowing) {
    List* list = make({&a, &b, &c, &d});
    ListElement* second = ListNext(ListFirst(list));
    EXPECT_EQ(ListData(ListDelete(list, second, h)), &c);
    EXPECT_EQ(contents(list), (std::vector<int*>{&a, &c, &d}));

    EXPECT_EQ(ListData(ListDelete(list, ListFirst(list), h)), &c);
    EXPECT_EQ(contents(list), (std::vector<int*>{&c, &d}));

    EXPECT_EQ(ListDelete(list, ListLast(list), h), nullptr);
    EXPECT_EQ(contents(list), (std::vector<int*>{&c}));
}

TEST_F(Lists, DeletingTheOnlyElementEmptiesTheHeaderForReuse) {
    List* list = make({&a});
    EXPECT_EQ(ListDelete(list, ListFirst(list), h), nullptr);
    EXPECT_EQ(list->first, nullptr);
    EXPECT_EQ(list->last, nullptr);
    EXPECT_EQ(list->count, 0);
    EXPECT_EQ(ListDelete(list, ListFirst(list), h), nullptr); // empty: nothing to do

    EXPECT_EQ(ListAppend(&b, list, h), list);
    EXPECT_EQ(ListAppend(&c, list, h), list);
    EXPECT_EQ(contents(list), (std::vector<int*>{&b, &c}));
}

TEST_F(Lists, Merge) {
    struct Case {
        const char* what;
        std::vector<int*> first; // empty vector with make_first: empty header
        bool first_exists;
        std::vector<int*> second;
        bool second_exists;
        std::vector<int*> expected;
    };
    std::vector<Case> cases = {
        {"both filled", {&a}, true, {&b, &c}, true, {&a, &b, &c}},
        {"empty first header", {}, true, {&b, &c}, true, {&b, &c}},
        {"empty second header", {&a, &b}, true, {}, true, {&a, &b}},
        {"no first list", {}, false, {&c, &d}, true, {&c, &d}},
        {"no second list", {&a}, true, {}, false, {&a}},
    };
    for (const Case& k : cases) {
        auto build = [&](const std::vector<int*>& items, bool exists) -> List* {
            if (!exists) return nullptr;
            List* list = ListAppend(nullptr, nullptr, h);
            ListDelete(list, ListFirst(list), h);
            for (int* p : items) ListAppend(p, list, h);
            return list;
        };
        List* l1 = build(k.first, k.first_exists);
        List* l2 = build(k.second, k.second_exists);
        List* merged = ListMerge(l1, l2);
        EXPECT_EQ(merged, l1 ? l1 : l2) << k.what;
        EXPECT_EQ(contents(merged), k.expected) << k.what;
    }
}

struct enum_call {
    int* data;
    void* argument;
    int is_last;
};

void collect(void* data, void* argument, int is_last) {
    auto* calls = static_cast<std::vector<enum_call>*>(argument);
    calls->push_back({static_cast<int*>(data), argument, is_last});
}

TEST_F(Lists, EnumerateFlagsOnlyTheLastElement) {
    List* list = make({&a, &b, &c});
    std::vector<enum_call> calls;
    ListEnumerate(list, collect, &calls);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].data, &a);
    EXPECT_EQ(calls[2].data, &c);
    EXPECT_EQ(calls[0].argument, &calls);
    EXPECT_EQ(calls[0].is_last, 0);
    EXPECT_EQ(calls[1].is_last, 0);
    EXPECT_EQ(calls[2].is_last, 1);

    calls.clear();
    ListEnumerate(nullptr, collect, &calls);
    EXPECT_TRUE(calls.empty());
}

TEST_F(Lists, RewrittenToNoneStaysInTheList) {
    List* list = make({&a, &b});
    ListElement* first = ListFirst(list);
    EXPECT_EQ(ListRewrite(first, nullptr), nullptr);
    EXPECT_EQ(ListCount(list), 2);
    EXPECT_EQ(ListFirst(list), first);
    EXPECT_EQ(ListData(first), nullptr);
    EXPECT_EQ(ListRewrite(first, &c), &c);
    EXPECT_EQ(contents(list), (std::vector<int*>{&c, &b}));
}

// ---------------------------------------------------------------------------
// Hash table

class HashTable : public ::testing::Test {
protected:
    void TearDown() override {
        if (table) {
            tv_flush_hash_table(table, nullptr, 0);
            tv_dispose_hash_table(table);
        }
    }
    hash_table* table = nullptr;
};

TEST_F(HashTable, DefaultsTo53Buckets) {
    table = tv_make_hash_table(0);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->bucket_count, 53);
    EXPECT_EQ(table->item_count, 0);
}

TEST_F(HashTable, KeysHashAsSignedCharactersWithTopBitCleared) {
    table = tv_make_hash_table(53);
    struct Case {
        const char* key;
        int32_t bucket;
    };
    // "AB": 65*4+66 = 326, 326 % 53 = 8. "\xff": -1 -> 0x7fffffff % 53 = 20.
    // "\xff\xff": -5 -> 0x7ffffffb % 53 = 16.
    std::vector<Case> cases = {{"AB", 8}, {"\xff", 20}, {"\xff\xff", 16}};
    for (const Case& k : cases) {
        hash_item* item = tv_add_hash_item(k.key, table);
        bool found = false;
        for (hash_item* i = table->buckets[k.bucket]; i; i = i->next) found |= i == item;
        EXPECT_TRUE(found) << "key \"" << k.key << "\" expected in bucket " << k.bucket;
    }
}

TEST_F(HashTable, AddFindRemove) {
    table = tv_make_hash_table(1); // every key in one chain
    std::string alpha_copy = "alpha";
    hash_item* alpha = tv_add_hash_item("alpha", table);
    hash_item* beta = tv_add_hash_item("beta", table);
    hash_item* gamma = tv_add_hash_item("gamma", table);
    ASSERT_TRUE(alpha && beta && gamma);
    EXPECT_EQ(alpha->data, nullptr);
    EXPECT_EQ(alpha->hits, 0);
    EXPECT_EQ(table->item_count, 3);
    // Appended in order to the bucket's chain.
    EXPECT_EQ(table->buckets[0], alpha);
    EXPECT_EQ(alpha->next, beta);
    EXPECT_EQ(beta->next, gamma);

    // An equal key, wherever it lives, finds the existing item.
    EXPECT_EQ(tv_add_hash_item(alpha_copy.c_str(), table), alpha);
    EXPECT_EQ(table->item_count, 3);

    EXPECT_EQ(tv_find_hash_item("beta", table), beta);
    EXPECT_EQ(tv_find_hash_item("beta", table), beta);
    EXPECT_EQ(beta->hits, 2);
    EXPECT_EQ(tv_find_hash_item("bet", table), nullptr);
    EXPECT_EQ(tv_find_hash_item("betas", table), nullptr);
    EXPECT_EQ(tv_find_hash_item("BETA", table), nullptr);
    EXPECT_EQ(tv_find_hash_item("beta", nullptr), nullptr);

    EXPECT_EQ(tv_remove_hash_item("beta", table), beta);
    EXPECT_EQ(table->item_count, 2);
    EXPECT_EQ(alpha->next, gamma);
    EXPECT_EQ(tv_find_hash_item("beta", table), nullptr);
    EXPECT_EQ(tv_find_hash_item("gamma", table), gamma);
    EXPECT_EQ(tv_remove_hash_item("beta", table), nullptr);
    std::free(beta); // removal hands the item back to the caller
}

int g_freed_data;
void count_and_free(void* data) {
    ++g_freed_data;
    std::free(data);
}

TEST_F(HashTable, FlushFreesItemsAndOptionallyKeysAndData) {
    table = tv_make_hash_table(7);
    for (const char* k : {"one", "two", "three"}) {
        hash_item* item = tv_add_hash_item(strdup(k), table);
        item->data = std::malloc(4);
    }
    hash_item* plain = tv_add_hash_item(strdup("four"), table);
    plain->data = nullptr;

    g_freed_data = 0;
    tv_flush_hash_table(table, count_and_free, 1);
    EXPECT_EQ(g_freed_data, 4);
    EXPECT_EQ(table->item_count, 4); // left as it was
    for (int32_t b = 0; b < table->bucket_count; ++b) EXPECT_EQ(table->buckets[b], nullptr);
    EXPECT_EQ(tv_find_hash_item("one", table), nullptr);

    // Without a free function the data is freed directly.
    hash_item* again = tv_add_hash_item(strdup("five"), table);
    again->data = std::malloc(8);
    tv_flush_hash_table(table, nullptr, 1);
    EXPECT_EQ(tv_find_hash_item("five", table), nullptr);
}

} // namespace
