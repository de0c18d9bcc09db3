// Placeholder back-end operations.
#include "kdx_pending.h"
#include "kdx_names.h"
#include "kdx_values.h"

#include <cstdio>
#include <cstdlib>

namespace {

using namespace kdx_names;

// Gives a back-end a set of operations that can be called before its real ones exist. Three
// adapters, on_handle, on_engine and on_iterator, differ only in where they find the engine handle
// and the service callback; all of them end in not_available, which posts the message and fails.
// Handles and iterators are small zeroed heap blocks that carry those two pointers from one call
// to the next. The back-end index picks the text from this array, so its order has to follow the
// DAL_BACKEND_ values.
constexpr const char* backend_names[DAL_BACKEND_COUNT] = {
    "the view catalogue",
    "the INFORMATION_SCHEMA back-end",
    "the MongoDB back-end",
};

struct pending_handle {
    Connection* engine;
    DALServiceFn service;
};

struct pending_iterator {
    void* engine;
    pending_handle* handle;
};

// Without a handle there is no callback to post through, so the message is dropped, though the
// operation still fails with KDX_ERROR.
void post(pending_handle* h, void* engine, const char* sqlstate, const char* message) {
    if (h) kdx_service_post(h->service, engine, sqlstate, message);
}

template <int Backend, const char* Operation>
int32_t not_available(pending_handle* h, void* engine) {
    // The longest text these templates build, KDXColumnPrivileges of the INFORMATION_SCHEMA
    // back-end, has 90 characters, so 160 leaves room; snprintf would cut a longer one.
    char message[160];
    std::snprintf(message, sizeof message, "General error: %s of %s is not yet available", Operation,
                  backend_names[Backend]);
    post(h, engine, "HY000", message);
    return KDX_ERROR;
}

// The trailing parameter types are deduced from the slot the function is assigned to, so one
// template fits slots of different signatures. The message goes to the connection stored by
// alloc_handle.
template <int Backend, const char* Operation, typename... Rest>
int32_t on_handle(void* handle, Rest...) {
    pending_handle* h = static_cast<pending_handle*>(handle);
    return not_available<Backend, Operation>(h, h ? h->engine : nullptr);
}

// For slots that receive the engine handle first; the message goes to that handle and not to the
// stored connection.
template <int Backend, const char* Operation, typename... Rest>
int32_t on_engine(void* engine, void* handle, Rest...) {
    return not_available<Backend, Operation>(static_cast<pending_handle*>(handle), engine);
}

template <int Backend, const char* Operation, typename... Rest>
int32_t on_iterator(void* iterator, Rest...) {
    pending_iterator* it = static_cast<pending_iterator*>(iterator);
    return not_available<Backend, Operation>(it ? it->handle : nullptr, it ? it->engine : nullptr);
}

// The view catalogue and INFORMATION_SCHEMA hold no tables yet: a lookup
// there is "not found", so the search goes on and an unknown name ends in
// the multiplexor's own 42S02 rather than in a placeholder's error.
template <typename... Rest>
int32_t no_such_table(void*, void*, Rest...) {
    return KDX_TABLE_NOT_FOUND;
}

// On failure *out is left untouched, so the caller has to go by the return value. The block
// belongs to the caller until free_handle.
int32_t alloc_handle(Connection* engine, void** out, DALServiceFn service, const char*) {
    pending_handle* h = static_cast<pending_handle*>(std::calloc(1, sizeof(pending_handle)));
    if (!h) return KDX_ERROR;
    h->engine = engine;
    h->service = service;
    *out = h;
    return KDX_SUCCESS;
}

int32_t free_handle(void* handle) {
    std::free(handle);
    return KDX_SUCCESS;
}

void* open_iterator(void* engine, void* handle) {
    pending_iterator* it = static_cast<pending_iterator*>(std::calloc(1, sizeof(pending_iterator)));
    if (!it) {
        // The return type leaves no room for a status, so the reason is posted here and null tells
        // the caller of the failure.
        post(static_cast<pending_handle*>(handle), engine, "HY001", "Memory allocation error");
        return nullptr;
    }
    it->engine = engine;
    // The iterator borrows the handle and does not free it; the handle has to outlive its
    // iterators for their messages to be posted.
    it->handle = static_cast<pending_handle*>(handle);
    return it;
}

void close_iterator(void* iterator) { std::free(iterator); }


template <int B>
void install(KDXDriver* d) {
    d->KDXAllocHandle = alloc_handle;
    d->KDXFreeHandle = free_handle;
    d->KDXConnect = on_handle<B, n_connect>;
    d->KDXDisconnect = on_handle<B, n_disconnect>;
    d->KDXGetInfo = on_handle<B, n_get_info>;
    d->KDXSetAttr = on_handle<B, n_set_attr>;
    // A lookup in the MongoDB back-end fails with the placeholder's error, while the other two
    // report "not found" and let the search go on.
    if constexpr (B == DAL_BACKEND_MONGO) {
        d->KDXGetTableInfo = on_engine<B, n_get_table_info>;
        d->KDXGetColumnInfo = on_engine<B, n_get_column_info>;
    } else {
        d->KDXGetTableInfo = no_such_table;
        d->KDXGetColumnInfo = no_such_table;
    }
    d->KDXOpenIterator = open_iterator;
    d->KDXCloseIterator = close_iterator;
    d->KDXResetIterator = kdx_nop;
    d->KDXFetch = on_iterator<B, n_fetch>;
    d->KDXTables = on_iterator<B, n_tables>;
    d->KDXColumns = on_iterator<B, n_columns>;
    d->KDXColumnPrivileges = on_iterator<B, n_column_privileges>;
    d->KDXPrimaryKeys = on_iterator<B, n_primary_keys>;
    d->KDXSpecialColumns = on_iterator<B, n_special_columns>;
    d->KDXStatistics = on_iterator<B, n_statistics>;
    d->KDXForeignKeys = on_iterator<B, n_foreign_keys>;
    d->KDXTablePrivileges = on_iterator<B, n_table_privileges>;
    d->KDXGetData = on_iterator<B, n_get_data>;
    d->KDXStartQuery = on_iterator<B, n_start_query>;
    d->KDXGetTypeInfo = on_iterator<B, n_get_type_info>;
    d->KDXCreateTable = on_iterator<B, n_create_table>;
    d->KDXCreateIndex = on_iterator<B, n_create_index>;
    d->KDXDropTable = on_iterator<B, n_drop_table>;
    d->KDXDropIndex = on_iterator<B, n_drop_index>;
    d->KDXTablePKInfo = on_engine<B, n_table_pk_info>;
    d->KDXFetchRow = on_iterator<B, n_fetch_row>;
    d->KDXInsert = on_iterator<B, n_insert>;
    d->KDXDeleteRow = on_iterator<B, n_delete_row>;
    d->KDXUpdateRow = on_iterator<B, n_update_row>;
    d->KDXStartTransaction = on_engine<B, n_start_transaction>;
    d->KDXEndTransaction = on_engine<B, n_end_transaction>;
    d->KDXGrant = on_iterator<B, n_grant>;
    d->KDXRevoke = on_iterator<B, n_revoke>;
    d->KDXDropColumn = on_iterator<B, n_drop_column>;
    d->KDXAddColumn = on_iterator<B, n_add_column>;
}

} // namespace

// Turns the run-time index into the template argument that fixes the name in every message. An
// index other than the first two gets the MongoDB set.
void kdx_install_pending(KDXDriver* driver, int32_t backend) {
    switch (backend) {
    case DAL_BACKEND_VIEWS: install<DAL_BACKEND_VIEWS>(driver); break;
    case DAL_BACKEND_INFO_SCHEMA: install<DAL_BACKEND_INFO_SCHEMA>(driver); break;
    default: install<DAL_BACKEND_MONGO>(driver); break;
    }
}
