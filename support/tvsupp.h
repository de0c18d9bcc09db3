// The support library's chief header: the records every other part of the
// driver shares (memory handles, kind-tagged records, lists, diagnostics)
// and the functions that make and free them. The families that build on
// these have headers of their own, included at the end.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <type_traits>

#define TV_API extern "C" __attribute__((visibility("default")))

// ---------------------------------------------------------------------------
// Memory handles and tracked blocks

struct mem_node;

// One allocation context. Handles form a tree; releasing one frees every
// block allocated in it and every handle below it.
struct mem_handle {
    mem_node* allocations;   // newest first
    mem_handle* parent;
    mem_handle* next_sibling;
    // A handle leaves its parent's chain without walking it: a parent with
    // many children released one by one would otherwise take time growing
    // with the square of their number.
    mem_handle* prev_sibling;
    mem_handle* first_child; // newest first
    // Guards this handle's chains of blocks and of children (memory.cpp):
    // threads that allocate in different handles never wait for each other.
    std::atomic<bool> busy;
};

typedef void (*tv_destructor)(void* block);

TV_API mem_handle* tv_mem_alloc_handle(mem_handle* parent);
TV_API void tv_mem_release_handle(mem_handle* handle);
TV_API void* tv_mem_alloc(mem_handle* handle, size_t n);
TV_API void* tv_mem_alloc_ex(mem_handle* handle, size_t n, tv_destructor destructor);
// A block of n bytes that goes back to the calling thread's pool of `kind`
// (below NODE_KIND_LIMIT) when freed, and may come from it; uncleared.
TV_API void* tv_mem_alloc_pooled(mem_handle* handle, size_t n, int32_t kind);
TV_API void tv_mem_free(mem_handle* handle, void* block);
TV_API void* tv_mem_clone(mem_handle* handle, void* block);
TV_API void tv_mem_trace_init(void);
TV_API void tv_mem_trace_term(void);

// ---------------------------------------------------------------------------
// Kind-tagged records

enum NodeKind : int32_t {
    NODE_PARSE_FIRST = 100,
    NODE_VALUE = 154,
    NODE_PARAMETER = 155,
    NODE_VALUE_WITH_TEXT = 166,
    NODE_PARSE_LAST = 169,
    NODE_LIST_ELEMENT = 170, // a list's element (ListAppend), pooled like a record
    NODE_ENVIRONMENT = 200,
    NODE_CONNECTION = 201,
    NODE_STATEMENT = 202,
    NODE_DESCRIPTOR = 203,
    NODE_ERROR_HEADER = 300,
    NODE_ERROR_RECORD = 301,
    NODE_PLAN_FIRST = 400,
    NODE_PLAN_LAST = 434,
    NODE_KIND_LIMIT = 1000, // kinds at or above this are never pooled
};

// Any record made by newNode: the first 32-bit word is its kind.
struct Node {
    int32_t kind;
};

TV_API void* newNode(size_t size, int32_t kind, mem_handle* handle);

// Checked casts between kind-tagged records. Each family lists the kinds its
// records are made with (NODE_KINDS, beside the records; a record type that
// several kinds share lists them all). node_cast<T>(p) turns a pointer to any
// kind-tagged record, or the void* of a list element, into a T*, keeping
// const and null. A debug build aborts with the expected and found kinds when
// the record is not one of T's, because reading it as T would read another
// record's fields as T's; a release build does no check and the cast costs
// nothing. Every record is a Node, so node_cast<Node> never checks.
template <typename T>
struct node_kinds; // a record without a kind list cannot be cast to

#define NODE_KINDS(Record, ...)                                                               \
    template <>                                                                               \
    struct node_kinds<Record> {                                                               \
        static_assert(std::is_standard_layout_v<Record>, #Record " is a plain record");       \
        static_assert(offsetof(Record, kind) == 0, #Record " has its kind first");            \
        static constexpr const char* name = #Record;                                          \
        static constexpr int32_t kinds[] = {__VA_ARGS__};                                     \
    }

template <typename T>
concept kind_listed = requires { node_kinds<T>::kinds; };

template <typename S>
concept kind_tagged = std::is_void_v<std::remove_const_t<S>> || std::is_same_v<std::remove_const_t<S>, Node> ||
                      kind_listed<std::remove_const_t<S>>;

template <typename T>
constexpr bool node_kind_fits(int32_t kind) {
    for (int32_t k : node_kinds<T>::kinds)
        if (k == kind) return true;
    return false;
}

// True when some kind is both an A and a B: a cast between two record types
// that share none is refused at compile time.
template <typename A, typename B>
constexpr bool node_kinds_meet() {
    for (int32_t k : node_kinds<A>::kinds)
        if (node_kind_fits<B>(k)) return true;
    return false;
}

[[noreturn]] inline void node_cast_failed(const char* record, const int32_t* kinds, size_t count, int32_t found) {
    std::fprintf(stderr, "node_cast: a record of kind %d read as %s (kind", static_cast<int>(found), record);
    for (size_t i = 0; i < count; ++i) std::fprintf(stderr, "%s %d", i ? " or" : "", static_cast<int>(kinds[i]));
    std::fprintf(stderr, ")\n");
    std::abort();
}

template <typename T, typename S>
    requires kind_tagged<S> && (std::is_same_v<T, Node> || kind_listed<T>)
inline auto node_cast(S* p) {
    using Source = std::remove_const_t<S>;
    using Result = std::conditional_t<std::is_const_v<S>, const T, T>;
    if constexpr (!std::is_same_v<T, Node> && !std::is_same_v<T, Source>) {
        if constexpr (kind_listed<Source>)
            static_assert(node_kinds_meet<Source, T>(), "no record is of both kinds");
#ifndef NDEBUG
        if (p) {
            const int32_t kind = static_cast<const Node*>(static_cast<const void*>(p))->kind;
            if (!node_kind_fits<T>(kind))
                node_cast_failed(node_kinds<T>::name, node_kinds<T>::kinds, std::size(node_kinds<T>::kinds), kind);
        }
#endif
    }
    return static_cast<Result*>(static_cast<std::conditional_t<std::is_const_v<S>, const void, void>*>(p));
}


// ---------------------------------------------------------------------------
// Lists

struct ListElement {
    void* data;
    ListElement* next;
    ListElement* prev;
};

struct List {
    ListElement* first;
    ListElement* last;
    int32_t count;
};

typedef void (*list_enum_fn)(void* data, void* argument, int is_last);

TV_API List* ListAppend(void* data, List* list, mem_handle* handle);
TV_API ListElement* ListDelete(List* list, ListElement* element, mem_handle* handle);
TV_API List* ListMerge(List* list1, List* list2);
TV_API void ListEnumerate(List* list, list_enum_fn fn, void* argument);
TV_API ListElement* ListFirst(List* list);
TV_API ListElement* ListLast(List* list);
TV_API ListElement* ListNext(ListElement* element);
TV_API ListElement* ListPrior(ListElement* element);
TV_API void* ListData(ListElement* element);
TV_API void* ListRewrite(ListElement* element, void* data);
TV_API int32_t ListCount(List* list);

// ---------------------------------------------------------------------------
// Locks, threads and events

enum {
    TV_LOCK_PARSER = 0,
    TV_LOCK_MEMORY = 1,
    TV_LOCK_DATETIME_PARSER = 2,
    TV_LOCK_DIAGNOSTICS = 3,
    TV_LOCK_CONNECTION_STATE = 4,
    // The ODBC installer library keeps its file paths in static buffers:
    // every call into it is made under this lock.
    TV_LOCK_INSTALLER = 5,
    TV_LOCK_COUNT = 6,
};

// An event or a thread; both can be waited on.
struct tv_sync;
typedef tv_sync* tv_sync_handle;
typedef void (*tv_thread_start)(void* argument);

TV_API int odbc_thread_init(int which);
TV_API int thread_term(int which);
TV_API int mutex_entry(int n);
TV_API int mutex_exit(int n);

// Holds numbered lock n for a scope, released on every way out of it. The
// locks are recursive: code run under one may take the same lock again.
struct numbered_lock_guard {
    explicit numbered_lock_guard(int n) : lock(n) { mutex_entry(lock); }
    ~numbered_lock_guard() { mutex_exit(lock); }
    numbered_lock_guard(const numbered_lock_guard&) = delete;
    numbered_lock_guard& operator=(const numbered_lock_guard&) = delete;
    const int lock;
};
TV_API int odbc_thread_create(tv_sync_handle* thread, tv_thread_start start, void* argument,
                              tv_sync_handle* job_posted, tv_sync_handle* job_done);
TV_API int thread_wait_on_semaphore(tv_sync_handle handle, int32_t ms);
TV_API void thread_clear_semaphore(tv_sync_handle event);
TV_API void thread_close_semaphore(tv_sync_handle handle);
TV_API void thread_cleanup(tv_sync_handle thread);
TV_API int can_statement_async(void);
TV_API int can_connect_async(void);

// A recursive lock that one handle record points at (the records stay plain
// and zero-filled). A record that is freed while its own lock is held
// retires the lock: the holder's last leave then deletes it, so the
// record's memory may go before the lock is left.
struct tv_lock;
typedef tv_lock* tv_lock_handle;
TV_API tv_lock_handle tv_lock_create(void);
TV_API void tv_lock_enter(tv_lock_handle lock);
TV_API void tv_lock_leave(tv_lock_handle lock);
TV_API void tv_lock_retire(tv_lock_handle lock);

// ---------------------------------------------------------------------------
// Hash table

struct hash_item {
    hash_item* next;
    const char* key;
    void* data;
    int32_t hits;
};

struct hash_table {
    hash_item** buckets;
    int32_t bucket_count;
    int32_t item_count;
};

typedef void (*hash_free_fn)(void* data);

TV_API hash_table* tv_make_hash_table(int32_t n);
TV_API hash_item* tv_add_hash_item(const char* key, hash_table* table);
TV_API hash_item* tv_find_hash_item(const char* key, hash_table* table);
TV_API hash_item* tv_remove_hash_item(const char* key, hash_table* table);
TV_API void tv_flush_hash_table(hash_table* table, hash_free_fn free_data, int free_keys_and_data);
TV_API void tv_dispose_hash_table(hash_table* table);

// ---------------------------------------------------------------------------
// Diagnostics

struct ErrorRecord {
    int32_t kind; // NODE_ERROR_RECORD
    int32_t class_flag;
    int32_t column;
    int32_t native_error;
    int32_t row;
    char sqlstate[6];
    char* origin;
    char* message;
    char* subclass_origin;
    ErrorRecord* next;
};

struct ErrorHeader {
    int32_t kind; // NODE_ERROR_HEADER
    int32_t dynamic_function_code;
    int32_t return_code;
    int32_t record_count;
    int32_t odbc_version;
    int32_t row_count;
    mem_handle* mem;
    ErrorRecord* first;
    ErrorRecord* last;
    // The next record an ODBC 2 SQLError sequence returns (they come last
    // first), -1 when no sequence is under way; a new call's clearing ends
    // the sequence.
    int32_t sqlerror_next;
};

// The leading fields of the driver's handle records that the support library
// reads (the driver checks its layouts against these at compile time).
struct tv_env_prefix {
    int32_t kind;
    mem_handle* memory;
    int32_t odbc_version;
    ErrorHeader* diag;
};
struct tv_dbc_prefix {
    int32_t kind;
    mem_handle* memory;
    void* environment;
    ErrorHeader* diag;
};
struct tv_stmt_prefix {
    int32_t kind;
    mem_handle* memory;
    void* environment;
    void* connection;
    ErrorHeader* diag;
};

#define TV_DEFAULT_ORIGIN "Tervale ODBC"
#define TV_SERVER_NAME "Tervale ODBC 3.0"
#define TV_MESSAGE_LIMIT 32767

TV_API ErrorHeader* CreateErrorHeader(mem_handle* mem, void* owner);
TV_API void SetupErrorHeader(ErrorHeader* header, int32_t code);
TV_API int32_t SetReturnCode(ErrorHeader* header, int32_t code);
// Drops the records after the first keep and sets the return code back: for
// a step whose failure is not the call's (a back-end without statistics).
TV_API void DiscardErrorsAfter(ErrorHeader* header, int32_t keep, int32_t return_code);
TV_API int32_t SetErrorCount(ErrorHeader* header, int32_t count);
// Gives the records after the first `from` that name no row (0) the row
// number `row`, and those that name no column the column `column` (0 leaves
// them as they are): what a row's or a column's work posted belongs to it.
TV_API void NumberErrorsAfter(ErrorHeader* header, int32_t from, int32_t row, int32_t column);
// NumberErrorsAfter that also appends `where` (" in column 3 (price)") to
// the text of each of those records whose state is a value's failure to
// convert (22001, 22003, 22018, HY105): the value says where it was. Null
// or empty appends nothing.
TV_API void LocateErrorsAfter(ErrorHeader* header, int32_t from, int32_t row, int32_t column, const char* where);
TV_API void PostError(ErrorHeader* header, int32_t class_flag, int32_t column, const char* origin,
                      int32_t native_error, int32_t row, const char* subclass_origin,
                      const char* sqlstate, const char* format, ...)
    __attribute__((format(printf, 9, 10)));
TV_API void VPostError(ErrorHeader* header, int32_t class_flag, int32_t column, const char* origin,
                       int32_t native_error, int32_t row, const char* subclass_origin,
                       const char* sqlstate, const char* format, va_list args);
TV_API void PostDalError(void* handle, const char* origin, int32_t native_error,
                         const char* sqlstate, const char* text);
// Appends one record of a state of the table (diag_states.h), its format
// filled from the arguments: what every post of a named state comes down
// to, the ODBC layer's post_diag family included. The return code is the
// caller's; a null header posts nothing.
struct DiagState;
TV_API void VPostState(ErrorHeader* header, int32_t native_error, const DiagState* state, va_list args);
TV_API void PostState(ErrorHeader* header, const DiagState* state, ...);
TV_API void FreeErrorHeader(ErrorHeader* header);
TV_API int GetDiagRec(ErrorHeader* header, int32_t record_number, char* sqlstate_out,
                      int32_t* native_out, char* message_buffer, int32_t buffer_length,
                      int16_t* message_length_out);
TV_API int GetDiagField(int32_t handle_type, ErrorHeader* header, int32_t record_number,
                        int32_t field_id, void* value_out, int32_t buffer_length,
                        int16_t* length_out);
TV_API const char* map_sqlstate_odbc2(const char* sqlstate);
TV_API const char* dynamic_function_name(int32_t code);

// ---------------------------------------------------------------------------
// Copying text into application buffers and small string helpers

// A full length the out-parameter's width cannot hold is reported as its
// largest value, never as a wrapped (negative) number.
TV_API int copy_str_buffer(char* buffer, int32_t buffer_length, int16_t* length_out, const char* text);
TV_API int copy_str_bufferi(char* buffer, int32_t buffer_length, int32_t* length_out, const char* text);
TV_API int copy_str_bufferl(char* buffer, int64_t buffer_length, int64_t* length_out, const char* text);
// The UTF-8 text as UTF-16; lengths in 16-bit units (unicode.h).
TV_API int copy_nstr_bufferl(char16_t* buffer, int64_t buffer_length, int64_t* length_out, const char* text);
// `position` counts the whole text built so far (it may pass the buffer's
// end); it stops at INT32_MAX.
TV_API int cat_str_buffer(char* buffer, int32_t buffer_length, int32_t* position, const char* text);
TV_API int string_compare(const char* a, const char* b);
TV_API char* string_duplicate(const char* text, mem_handle* mem);
TV_API char* safe_strtok(char* text, const char* delimiters, char** cursor);

// ---------------------------------------------------------------------------
// Trace and the supported-OS check

enum {
    TV_TRACE_ENTRY = 4,
    TV_TRACE_RETURN_FAIL = 8,
};

TV_API void log_message(const char* source_file, int line, uint32_t mask, const char* format, ...);
// The process-wide trace mask. Call sites on paths that run per row or per
// call test it (tv_trace_on) before they evaluate a trace line's arguments
// and make the variadic call; log_message tests it again.
TV_API std::atomic<uint32_t> tv_trace_mask;
inline bool tv_trace_on(uint32_t mask) { return (mask & tv_trace_mask.load(std::memory_order_relaxed)) != 0; }
TV_API int tv_os_check(const char* identifier, char* text, int32_t text_length, uint32_t flags);
TV_API int tv_os_is_desktop(void);
TV_API int tv_os_version_string(char* out, int32_t length);
TV_API int tv_os_list(const char* identifier, FILE* stream);
// Copies a connection string with the value of every password-like key
// (PWD, PASSWORD, MD_PASSWORD, PEM_PWD, ...) replaced by asterisks, for traces
// and logs. Result as copy_str_buffer; -1 without an output buffer.
TV_API int mask_connection_string(const char* in, int32_t in_length, char* out, int32_t out_size);

// ---------------------------------------------------------------------------
// The families built on the records above.
#include "config.h"
#include "longbuf.h"
#include "numeric.h"
#include "datetime.h"
#include "value.h"
