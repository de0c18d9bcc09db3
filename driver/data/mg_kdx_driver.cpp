// The MongoDB back-end's record of operations for the multiplexor. With a
// schema endpoint the catalog functions are answered by the schema store,
// without one by the server's own lists (mg_kdx_catalog);
// operations whose MongoDB forms are not built yet post
// "General error: <operation> of the MongoDB back-end is not yet available"
// and fail, like those of the other back-ends.
#include "mg_kdx.h"
#include "md_schema.h"
#include "mg_kdx_catalog.h"
#include "mg_kdx_rowops.h"
#include "kdx_names.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace {

using namespace kdx_names;

// Connects the multiplexor's slots to the MongoDB functions through thin adapters that cast its
// untyped pointers to KDXHandle and KDXIterator. Calls that work on the connection, a scan or a
// row go through serialised or take a kdx_server_guard themselves, so that threads sharing a
// handle take turns. The five catalog functions and the primary key lookup then choose between the
// schema store and the back-end's own answer, depending on whether a schema endpoint is open.
// Slots without a MongoDB form end in not_available.
KDXHandle* handle_of(void* handle) { return static_cast<KDXHandle*>(handle); }
KDXIterator* iterator_of(void* iterator) { return static_cast<KDXIterator*>(iterator); }

// The door of the back-end: every operation below that can reach a client,
// a cursor, the schema cache or the row identities runs under the server
// lock of its handle, whichever thread calls it.
template <typename Fn>
auto serialised(KDXHandle* handle, Fn&& fn) {
    // The guard lives until fn has returned, so the result is complete before the lock is given
    // up.
    kdx_server_guard guard(handle);
    return fn();
}
// The lock belongs to the handle and not to the iterator, so two iterators of one handle also
// exclude each other. A null iterator passes a null handle to the guard.
template <typename Fn>
auto serialised(KDXIterator* iterator, Fn&& fn) {
    return serialised(iterator ? iterator->handle : nullptr, std::forward<Fn>(fn));
}

// A handle that is null or has no connection counts as having no schema endpoint, so callers need
// no test of their own before they choose.
bool schema_open(const KDXHandle* h) { return h && h->connection && h->connection->schema_open; }

int32_t not_available(KDXHandle* h, void* engine, const char* operation) {
    char message[160];
    std::snprintf(message, sizeof message, "General error: %s of the MongoDB back-end is not yet available", operation);
    // The message goes to the engine handle of the call when there is one, otherwise to the
    // connection the handle was made for.
    kdx_post_error(h, engine ? engine : (h ? h->engine_connection : nullptr), nullptr, 0, "HY000", message);
    return KDX_ERROR;
}

// The operation's name is a template argument because the slot is a plain function pointer and has
// no place to carry it. The remaining parameter types are deduced from the slot.
template <const char* Operation, typename... Rest>
int32_t on_engine(void* engine, void* handle, Rest...) {
    return not_available(handle_of(handle), engine, Operation);
}

// The statement the iterator was opened for receives the message; a null iterator leaves both the
// handle and the engine handle null.
template <const char* Operation, typename... Rest>
int32_t on_iterator(void* iterator, Rest...) {
    KDXIterator* it = iterator_of(iterator);
    return not_available(it ? it->handle : nullptr, it ? it->statement : nullptr, Operation);
}


// Describes the columns that identify a row. The schema store answers when it is open; otherwise
// the column stored as _id becomes the only key, and a table without such a column is an error.
// The unnamed parameters, the table's name among them, are not used, since the table and its
// columns arrive already described.
int32_t table_pk_info(void* engine, void* handle, const char*, int32_t, const char*, int32_t, const char*, int32_t,
                      int32_t, void* out_key, KDXTableInfo* table, KDXColumnInfo* columns) {
    KDXHandle* h = handle_of(handle);
    kdx_server_guard guard(h);
    if (schema_open(h)) return MD_KDXTablePKInfo(h, static_cast<KDXKeyDescription*>(out_key), table, columns);
    // Without a schema a document is identified by its _id.
    KDXKeyDescription* key = static_cast<KDXKeyDescription*>(out_key);
    // Null pointers end the loop at once and lead to the same error as a missing _id column.
    for (int32_t i = 0; table && columns && key && i < table->column_count; ++i) {
        // The match is on the path in the document, because the SQL name may differ. With columns
        // "name" and "id", the second having the path "_id", the key gets count 1, name "id" and
        // column 1.
        if (std::strcmp(columns[i].type.mongo_path, "_id") == 0) {
            key->count = 1;
            std::snprintf(key->keys[0].name, sizeof key->keys[0].name, "%s", columns[i].name);
            // The index counts from 0, in the order of the columns array.
            key->keys[0].column = i;
            return KDX_SUCCESS;
        }
    }
    kdx_post_error(h, engine ? engine : (h ? h->engine_connection : nullptr), nullptr, 0, "HY000",
                   "Fails to find _id column");
    return KDX_ERROR;
}

// The iterator must not be null, as its handle is read before anything else.
int32_t tables(void* iterator, const char* catalog, int32_t catalog_length, const char* schema, int32_t schema_length,
               const char* table, int32_t table_length, const char* types, int32_t types_length) {
    KDXIterator* it = iterator_of(iterator);
    // The lock is taken before the schema test. Connect and disconnect run under the same lock, so
    // the connection cannot change between the choice and the call.
    kdx_server_guard guard(it->handle);
    if (!schema_open(it->handle))
        return KDXTables(it, catalog, catalog_length, schema, schema_length, table, table_length, types, types_length);
    return MD_KDXTables(it, catalog, catalog_length, schema, schema_length, table, table_length, types, types_length);
}

int32_t columns(void* iterator, const char* catalog, int32_t catalog_length, const char* schema, int32_t schema_length,
                const char* table, int32_t table_length, const char* column, int32_t column_length) {
    KDXIterator* it = iterator_of(iterator);
    kdx_server_guard guard(it->handle);
    // The server's own lists are searched without the schema argument, which is dropped on this
    // path; only the schema store receives it.
    if (!schema_open(it->handle)) return KDXColumns(it, catalog, catalog_length, table, table_length, column, column_length);
    return MD_KDXColumns(it, catalog, catalog_length, schema, schema_length, table, table_length, column,
                         column_length);
}

int32_t primary_keys(void* iterator, const char* catalog, int32_t catalog_length, const char* schema,
                     int32_t schema_length, const char* table, int32_t table_length) {
    KDXIterator* it = iterator_of(iterator);
    kdx_server_guard guard(it->handle);
    if (!schema_open(it->handle)) return KDXPrimaryKeys(it, catalog, catalog_length, table, table_length);
    return MD_KDXPrimaryKeys(it, catalog, catalog_length, schema, schema_length, table, table_length);
}

// The last two arguments are accepted to fit the slot and reach neither implementation.
int32_t special_columns(void* iterator, int32_t identifier_type, const char* catalog, int32_t catalog_length,
                        const char* schema, int32_t schema_length, const char* table, int32_t table_length, int32_t,
                        int32_t) {
    KDXIterator* it = iterator_of(iterator);
    kdx_server_guard guard(it->handle);
    if (!schema_open(it->handle))
        return KDXSpecialColumns(it, identifier_type, catalog, catalog_length, table, table_length);
    return MD_KDXSpecialColumns(it, identifier_type, catalog, catalog_length, schema, schema_length, table,
                                table_length);
}

// The unique argument is passed on by both paths, while the unnamed one after it is ignored.
int32_t statistics(void* iterator, const char* catalog, int32_t catalog_length, const char* schema,
                   int32_t schema_length, const char* table, int32_t table_length, int32_t unique, int32_t) {
    KDXIterator* it = iterator_of(iterator);
    kdx_server_guard guard(it->handle);
    if (!schema_open(it->handle)) return KDXStatistics(it, catalog, catalog_length, table, table_length, unique);
    return MD_KDXStatistics(it, catalog, catalog_length, schema, schema_length, table, table_length, unique);
}

} // namespace

// The lambdas stored here capture nothing, which lets them convert to plain function pointers. The
// inner ones capture by reference, which holds because serialised runs them before the slot
// returns.
void mg_kdx_init(KDXDriver* d) {
    d->KDXAllocHandle = [](Connection* engine, void** out, DALServiceFn service, const char* dsn) -> int32_t {
        // The typed local is needed because the slot's out parameter is a void**. It starts as
        // null, so *out is written even when the allocation fails.
        KDXHandle* handle = nullptr;
        const int result = KDXAllocHandle(engine, &handle, service, dsn);
        *out = handle;
        return result;
    };
    // No guard here: the lock is a member of the handle, and a guard around the call would have to
    // unlock it after the handle is gone.
    d->KDXFreeHandle = [](void* handle) -> int32_t { return KDXFreeHandle(handle_of(handle)); };
    d->KDXConnect = [](void* handle, con_str* keywords, void* window, char* out, int32_t size) -> int32_t {
        return serialised(handle_of(handle),
                          [&] { return KDXConnect(handle_of(handle), keywords, window, out, size); });
    };
    d->KDXDisconnect = [](void* handle) -> int32_t {
        return serialised(handle_of(handle), [&] { return KDXDisconnect(handle_of(handle)); });
    };
    // Called without the server lock, unlike the connect and attribute slots around it.
    d->KDXGetInfo = [](void* handle, int32_t item, void* out) -> int32_t {
        return KDXGetInfo(handle_of(handle), item, out);
    };
    d->KDXSetAttr = [](void* handle, int32_t attribute, intptr_t value) -> int32_t {
        return serialised(handle_of(handle), [&] { return KDXSetAttr(handle_of(handle), attribute, value); });
    };
    d->KDXGetTableInfo = [](void* engine, void* handle, const char* catalog, int32_t catalog_quoted,
                            const char* schema, int32_t schema_quoted, const char* table, int32_t table_quoted,
                            KDXTableInfo* out) -> int32_t {
        return serialised(handle_of(handle), [&] {
            return KDXGetTableInfo(engine, handle_of(handle), catalog, catalog_quoted, schema, schema_quoted, table,
                                   table_quoted, out);
        });
    };
    d->KDXGetColumnInfo = [](void* engine, void* handle, const char* catalog, int32_t catalog_quoted,
                             const char* schema, int32_t schema_quoted, const char* table, int32_t table_quoted,
                             int32_t count, KDXColumnInfo* out) -> int32_t {
        return serialised(handle_of(handle), [&] {
            return KDXGetColumnInfo(engine, handle_of(handle), catalog, catalog_quoted, schema, schema_quoted, table,
                                    table_quoted, count, out);
        });
    };
    // Opening takes the handle's lock as well, since no iterator exists yet from which the handle
    // could be found.
    d->KDXOpenIterator = [](void* engine, void* handle) -> void* {
        return serialised(handle_of(handle), [&] { return KDXOpenIterator(engine, handle_of(handle)); });
    };
    d->KDXCloseIterator = [](void* iterator) {
        // The handle is read from the iterator before the call, so the guard can still unlock it
        // after the iterator is closed.
        serialised(iterator_of(iterator), [&] { KDXCloseIterator(iterator_of(iterator)); });
    };
    d->KDXResetIterator = [](void* iterator) {
        serialised(iterator_of(iterator), [&] { KDXResetIterator(iterator_of(iterator)); });
    };
    d->KDXFetch = [](void* iterator) -> int32_t {
        return serialised(iterator_of(iterator), [&] { return KDXFetch(iterator_of(iterator)); });
    };
    d->KDXTables = tables;
    d->KDXColumns = columns;
    d->KDXColumnPrivileges = [](void* iterator, const char*, int32_t, const char*, int32_t, const char*, int32_t,
                                 const char*, int32_t) -> int32_t {
        // The catalog arguments are dropped; the iterator and the operation's name are all that is
        // passed on. The foreign key and table privilege slots work the same way.
        return KDXNoCatalogRows(iterator_of(iterator), "KDXColumnPrivileges");
    };
    d->KDXPrimaryKeys = primary_keys;
    d->KDXSpecialColumns = special_columns;
    d->KDXStatistics = statistics;
    d->KDXForeignKeys = [](void* iterator, const char*, int32_t, const char*, int32_t, const char*, int32_t,
                           const char*, int32_t, const char*, int32_t, const char*, int32_t) -> int32_t {
        return KDXNoCatalogRows(iterator_of(iterator), "KDXForeignKeys");
    };
    d->KDXTablePrivileges = [](void* iterator, const char*, int32_t, const char*, int32_t, const char*,
                               int32_t) -> int32_t {
        return KDXNoCatalogRows(iterator_of(iterator), "KDXTablePrivileges");
    };
    d->KDXGetData = [](void* iterator, int32_t column, int32_t c_type, void* buffer, int64_t length,
                       int64_t* out) -> int32_t {
        KDXIterator* it = iterator_of(iterator);
        // Under the caller's hold the lock is this thread's already.
        if (it && it->hold_depth > 0 && pthread_equal(it->holder, pthread_self()))
            return KDXGetData(it, column, c_type, buffer, length, out);
        // Reached without a hold, or when another thread has it; in the second case the call waits
        // until that hold ends.
        return serialised(it, [&] { return KDXGetData(it, column, c_type, buffer, length, out); });
    };
    d->KDXStartQuery = [](void* iterator, KDXTableInfo* table, KDXColumnInfo* columns, void* word, int32_t count,
                          ScanRestriction** restrictions) -> int32_t {
        return serialised(iterator_of(iterator),
                          [&] {
                              return KDXStartQuery(iterator_of(iterator), table, columns, word, count, restrictions);
                          });
    };
    // The adapter takes no lock here, so setting a timeout does not wait in it for an operation
    // that is running on the handle.
    d->KDXSetTimeout = [](void* iterator, int32_t seconds) { KDXSetTimeout(iterator_of(iterator), seconds); };
    // Lets a caller keep the server lock over a run of calls, so that KDXGetData need not take it
    // for each column. Until the hold is released, other threads' locked calls on the same handle
    // wait. Each hold needs its own release, from the same thread, because a pthread mutex is
    // unlocked by its owner.
    d->KDXHoldIterator = [](void* iterator, int32_t hold) {
        KDXIterator* it = iterator_of(iterator);
        if (!it || !it->handle) return;
        if (hold) {
            pthread_mutex_lock(&it->handle->server_lock);
            // Only the first hold records the thread. Holds nest: two of them lock the mutex twice
            // and bring the depth to 2, so the mutex has to be one that its owner can lock again.
            if (it->hold_depth++ == 0) it->holder = pthread_self();
        } else if (it->hold_depth > 0) {
            // The depth changes while the lock is still held, since another thread may take it
            // right after the unlock. A release without a hold is ignored, which keeps the mutex
            // from being unlocked once too often. The holder is not cleared, so it means something
            // only while the depth is above 0.
            --it->hold_depth;
            pthread_mutex_unlock(&it->handle->server_lock);
        }
    };
    d->KDXGetTypeInfo = kdx_ok;
    // The table and index definitions, like the transaction, grant and column slots at the end,
    // only post their message and fail; they touch no client and so need no lock.
    d->KDXCreateTable = on_iterator<n_create_table>;
    d->KDXCreateIndex = on_iterator<n_create_index>;
    d->KDXDropTable = on_iterator<n_drop_table>;
    d->KDXDropIndex = on_iterator<n_drop_index>;
    d->KDXTablePKInfo = table_pk_info;
    d->KDXFetchRow = [](void* iterator, KDXTableInfo* table, KDXColumnInfo* columns, int32_t key_count,
                        KDXColumnValue* keys) -> int32_t {
        return serialised(iterator_of(iterator),
                          [&] { return KDXFetchRow(iterator_of(iterator), table, columns, key_count, keys); });
    };
    d->KDXInsert = [](void* iterator, KDXTableInfo* table, int32_t value_count, KDXColumnValue* values,
                      int32_t* row_count) -> int32_t {
        return serialised(iterator_of(iterator),
                          [&] { return KDXInsert(iterator_of(iterator), table, value_count, values, row_count); });
    };
    d->KDXDeleteRow = [](void* iterator, KDXTableInfo* table, int32_t key_count, KDXColumnValue* keys,
                         int32_t* row_count) -> int32_t {
        return serialised(iterator_of(iterator),
                          [&] { return KDXDeleteRow(iterator_of(iterator), table, key_count, keys, row_count); });
    };
    d->KDXUpdateRow = [](void* iterator, KDXTableInfo* table, int32_t key_count, KDXColumnValue* keys,
                         int32_t value_count, KDXColumnValue* values, int32_t* row_count) -> int32_t {
        // The lock covers the whole update, so no other locked call on this handle can come
        // between its steps.
        return serialised(iterator_of(iterator), [&] {
            return KDXUpdateRow(iterator_of(iterator), table, key_count, keys, value_count, values, row_count);
        });
    };
    d->KDXStartTransaction = on_engine<n_start_transaction>;
    d->KDXEndTransaction = on_engine<n_end_transaction>;
    d->KDXGrant = on_iterator<n_grant>;
    d->KDXRevoke = on_iterator<n_revoke>;
    d->KDXDropColumn = on_iterator<n_drop_column>;
    d->KDXAddColumn = on_iterator<n_add_column>;
}
