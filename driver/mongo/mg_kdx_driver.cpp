// The MongoDB back-end's record of operations for the multiplexor. With a
// schema endpoint the catalog functions are answered by the schema store,
// without one by the server's own lists (mg_kdx_catalog); table
// definitions need the schema store and are refused without it.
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

const char kdx_log_source[] = "mg_kdx_driver";

// The cast has no runtime check: the pointer must be one this back-end handed out itself. A null
// pointer stays null, so callers can still test the result.
KDXHandle* handle_of(KDXBackendHandle* handle) { return static_cast<KDXHandle*>(handle); }
KDXIterator* iterator_of(KDXBackendIterator* iterator) { return static_cast<KDXIterator*>(iterator); }

// The door of the back-end: every operation below that can reach a client,
// a cursor, the schema cache or the row identities runs under the server
// lock of its handle, whichever thread calls it.
template <typename Fn>
auto serialised(KDXHandle* handle, Fn&& fn) {
    // The guard lives until fn has returned, so the result is complete before the lock is
    // released. `return fn()` also accepts a function that returns nothing, which lets the void
    // operations share this template. The result comes back by value; a pointer in it is used
    // outside the lock unless the caller holds the iterator.
    kdx_server_guard guard(handle);
    return fn();
}
// Chosen by the pointer's type, this overload finds the handle through the iterator and passes on
// to the one above. A null iterator gives a null handle, and fn still runs: the function it calls
// receives the null iterator and has to deal with it.
template <typename Fn>
auto serialised(KDXIterator* iterator, Fn&& fn) {
    return serialised(iterator ? iterator->handle : nullptr, std::forward<Fn>(fn));
}

// A null handle, or one without a connection, counts as having no schema, so callers may ask
// before testing either. Ask under the server lock: connecting and disconnecting run under it too,
// so neither can change the answer between the test and the call that depends on it.
bool schema_open(const KDXHandle* h) { return h && h->connection && h->connection->schema_open; }

// Describes the key by which rows of a table are read again and written. The guard is taken
// directly, so the choice between store and fallback and the work that follows are one locked
// step. The qualified name and the number after it are not used on either path; without a schema,
// `table` and `columns` are left untouched as well.
int32_t table_pk_info(void* engine, KDXBackendHandle* handle, const KDXQualifiedName&, int32_t,
                      KDXKeyDescription* out_key, KDXTableInfo* table, KDXColumnInfo* columns) {
    KDXHandle* h = handle_of(handle);
    kdx_server_guard guard(h);
    if (schema_open(h)) return MD_KDXTablePKInfo(h, out_key, table, columns);
    // Without a schema a document is identified by its _id as stored: the
    // back-end's row identity carries that value, of whatever type, from
    // the read to the write, where a column's value would be its rendering
    // in the column's type.
    KDXKeyDescription* key = out_key;
    if (!key) {
        // The error is posted on the object the engine passed in, or failing that on the handle's
        // engine connection; with neither, a null target is passed.
        kdx_post_error(h, engine ? engine : (h ? h->engine_connection : nullptr), diag_state::backend_general, 0,
                       nullptr, "Fails to describe the key");
        return KDX_ERROR;
    }
    // One key part with an empty name and column -2. No column has a negative index, so code that
    // reads this key must test for the marker before it uses `column` to index the column array.
    key->count = 1;
    key->keys[0].name[0] = '\0';
    key->keys[0].column = -2;
    return KDX_SUCCESS;
}

// The catalog operations: the schema store's answer when it is open, else
// the server's own lists.
template <int (*Server)(KDXIterator*, const CatalogArgs&), int (*Store)(KDXIterator*, const CatalogArgs&)>
int32_t catalog(KDXBackendIterator* iterator, const CatalogArgs& a) {
    // Both answers are template arguments, so each pair becomes a plain function with the
    // signature the record needs. The iterator must not be null here: its handle is read at once,
    // where ddl below tests for it first.
    KDXIterator* it = iterator_of(iterator);
    kdx_server_guard guard(it->handle);
    return schema_open(it->handle) ? Store(it, a) : Server(it, a);
}

// Table definitions: handed to the schema store, whose documents are the
// only place SQL names, types and keys of a collection can be kept.
template <const char* Operation, typename Fn>
int32_t ddl(KDXBackendIterator* iterator, Fn&& fn) {
    // The common frame of the table definitions: lock, log, check the store, run the operation,
    // drop cached descriptions, log the result. The operation is a callable because the argument
    // lists differ. `Operation` is a template argument, so it must be a named array such as those
    // of kdx_names; a string literal would not compile.
    KDXIterator* it = iterator_of(iterator);
    KDXHandle* h = it ? it->handle : nullptr;
    kdx_server_guard guard(h);
    KDXConnection* c = h ? h->connection : nullptr;
    KDX_LOG(c, KDX_LOG_ENTRY, "%s (%p)", Operation, static_cast<void*>(h));
    int32_t result;
    if (schema_open(h)) {
        // The operation runs only once init_schema has succeeded; if that fails, fn is never
        // called and the caller gets KDX_ERROR. Either way control goes on below, so cached
        // descriptions are dropped after a failed definition as well as after a successful one.
        result = init_schema(h, it ? it->statement : nullptr) == KDX_SUCCESS ? fn(it) : KDX_ERROR;
    } else {
        // The refusal goes to the statement when the iterator has one, otherwise to the handle's
        // engine connection, so that a call without a statement can still report it.
        kdx_post_error(h, it && it->statement ? it->statement : (h ? h->engine_connection : nullptr),
                       diag_state::backend_general, 0, KDX_COMPONENT, "DDL not available without external schema");
        result = KDX_ERROR;
    }
    // Whatever the statement read of the store may have changed: its own
    // later lookups, and those of statements still open, read it afresh.
    if (schema_open(h)) md_forget_descriptions(h);
    KDX_LOG(c, KDX_LOG_EXIT, "%s (%p) return value %d", Operation, static_cast<void*>(h), result);
    return result;
}

int32_t create_table(KDXBackendIterator* iterator, KDXTableInfo* table, int32_t count, ColumnDefinition* definitions,
                     int32_t key_count, ColumnDefinition* keys, int32_t constraint_count,
                     TableConstraint* constraints) {
    // Capturing by reference is sound because ddl calls the lambda before it returns and does not
    // keep it. The same goes for the other definitions below.
    return ddl<n_create_table>(iterator, [&](KDXIterator* it) {
        return MD_KDXCreateTable(it, table, count, definitions, key_count, keys, constraint_count, constraints);
    });
}

int32_t drop_table(KDXBackendIterator* iterator, KDXTableInfo* table) {
    return ddl<n_drop_table>(iterator, [&](KDXIterator* it) { return MD_KDXDropTable(it, table); });
}

int32_t create_index(KDXBackendIterator* iterator, KDXTableInfo* table, KDXTableInfo* index, int32_t non_unique,
                     int32_t count, IndexColumn* columns) {
    return ddl<n_create_index>(
        iterator, [&](KDXIterator* it) { return MD_KDXCreateIndex(it, table, index, non_unique, count, columns); });
}

// The index comes before its table here, the reverse of create_index. Both are KDXTableInfo
// pointers, so the compiler would not notice if they were swapped.
int32_t drop_index(KDXBackendIterator* iterator, KDXTableInfo* index, KDXTableInfo* table) {
    return ddl<n_drop_index>(iterator, [&](KDXIterator* it) { return MD_KDXDropIndex(it, index, table); });
}

int32_t add_column(KDXBackendIterator* iterator, KDXTableInfo* table, int32_t count, ColumnDefinition* definitions) {
    return ddl<n_add_column>(iterator, [&](KDXIterator* it) { return MD_KDXAddColumn(it, table, count, definitions); });
}

// The last argument is not passed to the store, so its value makes no difference to the result.
int32_t drop_column(KDXBackendIterator* iterator, KDXTableInfo* table, const char* column, int32_t) {
    return ddl<n_drop_column>(iterator, [&](KDXIterator* it) { return MD_KDXDropColumn(it, table, column); });
}

// MongoDB applies each write at once: there is no transaction to start,
// commit or roll back here. What an application is told about that is the
// engine's to decide.
int32_t start_transaction(void* engine, KDXBackendHandle* handle) {
    // No lock is taken, since only the handle's pointers are read for the log. The autocommit
    // setting is logged, as 0 when `engine` yields no connection, and has no effect on the result.
    KDXHandle* h = handle_of(handle);
    KDXConnection* c = h ? h->connection : nullptr;
    const Connection* connection = as_dbc(engine);
    KDX_LOG(c, KDX_LOG_ENTRY, "KDXStartTransaction (%p, %d)", static_cast<void*>(h),
            connection ? connection->autocommit : 0);
    KDX_LOG(c, KDX_LOG_EXIT, "KDXStartTransaction (%p)", static_cast<void*>(h));
    return KDX_SUCCESS;
}

// The last argument is ignored: whatever way of ending the engine asks for, the answer is success
// and no write already made is undone.
int32_t end_transaction(void*, KDXBackendHandle* handle, int32_t) {
    KDXHandle* h = handle_of(handle);
    KDXConnection* c = h ? h->connection : nullptr;
    KDX_LOG(c, KDX_LOG_ENTRY, "KDXEndTransaction (%p)", static_cast<void*>(h));
    KDX_LOG(c, KDX_LOG_EXIT, "KDXEndTransaction (%p)", static_cast<void*>(h));
    return KDX_SUCCESS;
}

// Privileges are not kept.
template <const char* Operation>
int32_t privilege(KDXBackendIterator* iterator, KDXTableInfo*, void*) {
    // Reports success without reading the table or the other argument. `Operation` serves the log
    // only, and even a null iterator gets KDX_SUCCESS.
    KDXIterator* it = iterator_of(iterator);
    KDXHandle* h = it ? it->handle : nullptr;
    KDXConnection* c = h ? h->connection : nullptr;
    KDX_LOG(c, KDX_LOG_ENTRY, "%s (%p)", Operation, static_cast<void*>(h));
    KDX_LOG(c, KDX_LOG_EXIT, "%s (%p)", Operation, static_cast<void*>(h));
    return KDX_SUCCESS;
}

} // namespace

// Fills the engine's record with this back-end's entry points. The lambdas capture nothing and
// mostly just cast the handle or iterator and take the lock. Inside them a name such as KDXConnect
// means the free function, not the record's member of the same name, so an entry does not call
// itself.
void mg_kdx_init(KDXDriver* d) {
    d->KDXAllocHandle = [](Connection* engine, KDXBackendHandle** out, DALServiceFn service, DALPostFn post,
                           const char* dsn) -> int32_t {
        // A typed local is needed because a KDXBackendHandle** cannot be passed as a KDXHandle**.
        // It starts as null and is copied to `*out` whatever the result, so a failure that sets
        // nothing gives the engine null rather than a stale pointer. No lock is taken, as there is
        // no handle yet to take it from.
        KDXHandle* handle = nullptr;
        const int result = KDXAllocHandle(engine, &handle, service, post, dsn);
        *out = handle;
        return result;
    };
    // Not run under the lock, because the lock is reached through the handle: a guard would have
    // to release it after the handle was gone. The caller must therefore see to it that no other
    // thread is still using the handle.
    d->KDXFreeHandle = [](KDXBackendHandle* handle) -> int32_t { return KDXFreeHandle(handle_of(handle)); };
    d->KDXConnect = [](KDXBackendHandle* handle, con_str* keywords, void* window, char* out, int32_t size) -> int32_t {
        return serialised(handle_of(handle),
                          [&] { return KDXConnect(handle_of(handle), keywords, window, out, size); });
    };
    d->KDXDisconnect = [](KDXBackendHandle* handle) -> int32_t {
        return serialised(handle_of(handle), [&] { return KDXDisconnect(handle_of(handle)); });
    };
    // Runs without the lock, so KDXGetInfo must stay clear of whatever the lock protects: the
    // client, cursors, the schema cache and the row identities.
    d->KDXGetInfo = [](KDXBackendHandle* handle, KDXSupport* out) -> int32_t {
        return KDXGetInfo(handle_of(handle), out);
    };
    d->KDXSetAttr = [](KDXBackendHandle* handle, int32_t attribute, intptr_t value) -> int32_t {
        return serialised(handle_of(handle), [&] { return KDXSetAttr(handle_of(handle), attribute, value); });
    };
    d->KDXGetTableInfo = [](void* engine, KDXBackendHandle* handle, const KDXQualifiedName& name,
                            KDXTableInfo* out) -> int32_t {
        return serialised(handle_of(handle), [&] { return KDXGetTableInfo(engine, handle_of(handle), name, out); });
    };
    d->KDXGetColumnInfo = [](void* engine, KDXBackendHandle* handle, const KDXQualifiedName& name, int32_t count,
                             KDXColumnInfo* out, const KDXTableInfo* found) -> int32_t {
        return serialised(handle_of(handle),
                          [&] { return KDXGetColumnInfo(engine, handle_of(handle), name, count, out, found); });
    };
    d->KDXOpenIterator = [](void* engine, KDXBackendHandle* handle) -> KDXBackendIterator* {
        return serialised(handle_of(handle), [&] { return KDXOpenIterator(engine, handle_of(handle)); });
    };
    // The handle is read from the iterator before the close, and the guard is built on the handle,
    // so releasing the lock afterwards does not need the iterator. The handle must outlive its
    // iterators for this to work.
    d->KDXCloseIterator = [](KDXBackendIterator* iterator) {
        serialised(iterator_of(iterator), [&] { KDXCloseIterator(iterator_of(iterator)); });
    };
    d->KDXResetIterator = [](KDXBackendIterator* iterator) {
        serialised(iterator_of(iterator), [&] { KDXResetIterator(iterator_of(iterator)); });
    };
    d->KDXFetch = [](KDXBackendIterator* iterator) -> int32_t {
        return serialised(iterator_of(iterator), [&] { return KDXFetch(iterator_of(iterator)); });
    };
    // The first argument answers without a schema store, the second with one. Both have the same
    // type, so a swapped pair would compile and ask the wrong source.
    d->KDXTables = catalog<KDXTables, MD_KDXTables>;
    d->KDXColumns = catalog<KDXColumns, MD_KDXColumns>;
    d->KDXColumnPrivileges = [](KDXBackendIterator* iterator, const CatalogArgs&) -> int32_t {
        return KDXNoCatalogRows(iterator_of(iterator), "KDXColumnPrivileges");
    };
    d->KDXPrimaryKeys = catalog<KDXPrimaryKeys, MD_KDXPrimaryKeys>;
    d->KDXSpecialColumns = catalog<KDXSpecialColumns, MD_KDXSpecialColumns>;
    d->KDXStatistics = catalog<KDXStatistics, MD_KDXStatistics>;
    // Goes to KDXNoCatalogRows whether or not a schema store is open, and the search arguments are
    // ignored, as for both kinds of privileges.
    d->KDXForeignKeys = [](KDXBackendIterator* iterator, const CatalogArgs&) -> int32_t {
        return KDXNoCatalogRows(iterator_of(iterator), "KDXForeignKeys");
    };
    d->KDXTablePrivileges = [](KDXBackendIterator* iterator, const CatalogArgs&) -> int32_t {
        return KDXNoCatalogRows(iterator_of(iterator), "KDXTablePrivileges");
    };
    d->KDXGetData = [](KDXBackendIterator* iterator, int32_t column, int32_t c_type, void* buffer, int64_t length,
                       int64_t* out) -> int32_t {
        // Under the caller's hold (KDXHoldIterator) the lock is this
        // thread's already: the entry only nests.
        KDXIterator* it = iterator_of(iterator);
        return serialised(it, [&] { return KDXGetData(it, column, c_type, buffer, length, out); });
    };
    d->KDXStartQuery = [](KDXBackendIterator* iterator, KDXTableInfo* table, KDXColumnInfo* columns, void* word,
                          int32_t count, ScanRestriction** restrictions) -> int32_t {
        return serialised(iterator_of(iterator), [&] {
            return KDXStartQuery(iterator_of(iterator), table, columns, word, count, restrictions);
        });
    };
    // Taken without the lock, so setting a timeout does not wait for an operation that another
    // thread is running on the same handle.
    d->KDXSetTimeout = [](KDXBackendIterator* iterator, int32_t seconds) {
        KDXSetTimeout(iterator_of(iterator), seconds);
    };
    // Lets a caller keep the server lock over a run of calls, such as reading a row's cells one by
    // one. Holds nest: two holds take `hold_depth` from 0 to 2, and two releases bring it back to
    // 0, with one enter and one leave for each pair. The thread that took a hold must be the one
    // to release it.
    d->KDXHoldIterator = [](KDXBackendIterator* iterator, int32_t hold) {
        KDXIterator* it = iterator_of(iterator);
        if (!it || !it->handle) return;
        if (hold) {
            // The count goes up after entering and down before leaving, so it changes only while
            // the lock is held. Reversing either pair would let two threads change it at once.
            it->handle->server_lock.enter();
            it->hold_depth++;
        } else if (it->hold_depth > 0) {
            // A release without a hold finds the depth at 0 and does nothing, so the lock is not
            // left more often than this iterator's holds entered it.
            --it->hold_depth;
            it->handle->server_lock.leave();
        }
    };
    d->KDXGetCells = [](KDXBackendIterator* iterator, KDXCell* cells, int32_t count) -> int32_t {
        KDXIterator* it = iterator_of(iterator);
        // A null iterator is answered with 0 here, before any lock is taken, so kdx_scan_get_cells
        // does not see one.
        if (!it) return 0;
        return serialised(it, [&] { return kdx_scan_get_cells(it, cells, count); });
    };
    d->KDXGetTypeInfo = kdx_ok;
    // The definitions and table_pk_info are assigned without a wrapper because they take the lock
    // themselves.
    d->KDXCreateTable = create_table;
    d->KDXCreateIndex = create_index;
    d->KDXDropTable = drop_table;
    d->KDXDropIndex = drop_index;
    d->KDXTablePKInfo = table_pk_info;
    d->KDXFetchRow = [](KDXBackendIterator* iterator, KDXTableInfo* table, KDXColumnInfo* columns, int32_t key_count,
                        KDXColumnValue* keys) -> int32_t {
        return serialised(iterator_of(iterator),
                          [&] { return KDXFetchRow(iterator_of(iterator), table, columns, key_count, keys); });
    };
    d->KDXInsert = [](KDXBackendIterator* iterator, KDXTableInfo* table, int32_t value_count, KDXColumnValue* values,
                      int32_t* row_count) -> int32_t {
        return serialised(iterator_of(iterator),
                          [&] { return KDXInsert(iterator_of(iterator), table, value_count, values, row_count); });
    };
    // The lock covers one call only. Between queueing a row and sending the queue, another thread
    // may use the handle unless the caller holds the iterator; the same goes for KDXQueueChange
    // and KDXSendChanges.
    d->KDXQueueInsert = [](KDXBackendIterator* iterator, KDXTableInfo* table, int32_t value_count,
                           KDXColumnValue* values, int32_t* full) -> int32_t {
        return serialised(iterator_of(iterator),
                          [&] { return KDXQueueInsert(iterator_of(iterator), table, value_count, values, full); });
    };
    d->KDXSendInserts = [](KDXBackendIterator* iterator, KDXTableInfo* table, int32_t* written,
                           int32_t* refused) -> int32_t {
        return serialised(iterator_of(iterator),
                          [&] { return KDXSendInserts(iterator_of(iterator), table, written, refused); });
    };
    d->KDXDeleteRow = [](KDXBackendIterator* iterator, KDXTableInfo* table, int32_t key_count, KDXColumnValue* keys,
                         int32_t* row_count) -> int32_t {
        return serialised(iterator_of(iterator),
                          [&] { return KDXDeleteRow(iterator_of(iterator), table, key_count, keys, row_count); });
    };
    // Keys come before values, each with its own count. Both are KDXColumnValue pointers, so
    // swapped arguments would compile, here and in KDXQueueChange.
    d->KDXUpdateRow = [](KDXBackendIterator* iterator, KDXTableInfo* table, int32_t key_count, KDXColumnValue* keys,
                         int32_t value_count, KDXColumnValue* values, int32_t* row_count) -> int32_t {
        return serialised(iterator_of(iterator), [&] {
            return KDXUpdateRow(iterator_of(iterator), table, key_count, keys, value_count, values, row_count);
        });
    };
    d->KDXQueueChange = [](KDXBackendIterator* iterator, KDXTableInfo* table, int32_t key_count, KDXColumnValue* keys,
                           int32_t value_count, KDXColumnValue* values, int32_t* queued, int32_t* full) -> int32_t {
        return serialised(iterator_of(iterator), [&] {
            return KDXQueueChange(iterator_of(iterator), table, key_count, keys, value_count, values, queued, full);
        });
    };
    d->KDXSendChanges = [](KDXBackendIterator* iterator, KDXTableInfo* table, int32_t* changed, int32_t* retry,
                           int32_t* retry_count, int32_t* unsure) -> int32_t {
        return serialised(iterator_of(iterator), [&] {
            return KDXSendChanges(iterator_of(iterator), table, changed, retry, retry_count, unsure);
        });
    };
    d->KDXChangeMany = [](KDXBackendIterator* iterator, KDXTableInfo* table, int32_t restriction_count,
                          ScanRestriction** restrictions, int32_t value_count, KDXColumnValue* values,
                          int32_t* row_count) -> int32_t {
        return serialised(iterator_of(iterator), [&] {
            return KDXChangeMany(iterator_of(iterator), table, restriction_count, restrictions, value_count, values,
                                 row_count);
        });
    };
    // The count is 64 bits wide, where the `row_count` of the writes is 32: a variable of one kind
    // cannot be passed for the other.
    d->KDXCountRows = [](KDXBackendIterator* iterator, KDXTableInfo* table, int32_t restriction_count,
                         ScanRestriction** restrictions, int64_t* count) -> int32_t {
        return serialised(iterator_of(iterator), [&] {
            return KDXCountRows(iterator_of(iterator), table, restriction_count, restrictions, count);
        });
    };
    d->KDXStartTransaction = start_transaction;
    d->KDXEndTransaction = end_transaction;
    d->KDXGrant = privilege<n_grant>;
    d->KDXRevoke = privilege<n_revoke>;
    d->KDXDropColumn = drop_column;
    d->KDXAddColumn = add_column;
    d->KDXNewStatement = [](void*, KDXBackendHandle* handle) {
        KDXHandle* h = handle_of(handle);
        // The lock keeps descriptions from being dropped while another thread's operation on the
        // same handle is reading them.
        kdx_server_guard guard(h);
        // Sampled descriptions live as long as the connection; those of the
        // store are shared within one statement only, since the schema
        // editor or another connection may change the store between two.
        if (schema_open(h)) md_forget_descriptions(h);
    };
}
