// The MongoDB back-end's iterator and table descriptions: opening, resetting
// and closing an iterator, the dispatch of fetches and column values by the
// iterator's mode (the table scan, the catalog modes of mg_kdx_catalog and
// the schema store's modes of md_schema), and the release of descriptions.
#include "mg_kdx.h"
#include "md_schema.h"
#include "mg_kdx_catalog.h"
#include "mg_kdx_fields.h"

#include <climits>
#include <new>

namespace {

// Manages the life of an iterator, from allocation through reuse to deletion, and routes its
// fetches and column reads to the code for its current mode. An iterator reaches its connection
// through its handle, and the connection keeps collections and one database object for reuse by
// later scans. Resetting hands the collection back to the connection and the table description
// back to the handle's cache, leaving the iterator ready for another mode. Closing runs the same
// reset first, then drops what a reset keeps.
const char kdx_log_source[] = "mg_kdx";

} // namespace

// Returns string literals, so the caller must not free them. The negative codes are not BSON types
// but markers for array columns.
const char* bson_type_name(int32_t type) {
    switch (type) {
    case 0: return "EOD";
    case 1: return "DOUBLE";
    case 2: return "UTF8";
    case 3: return "DOCUMENT";
    case 4: return "ARRAY";
    case 5: return "BINARY";
    case 6: return "UNDEFINED";
    case 7: return "OID";
    case 8: return "BOOL";
    case 9: return "DATE_TIME";
    case 10: return "NULL";
    case 11: return "REGEX";
    case 12: return "DBPOINTER";
    case 13: return "CODE";
    case 14: return "SYMBOL";
    case 15: return "CODEWSCOPE";
    case 16: return "INT32";
    case 17: return "TIMESTAMP";
    case 18: return "INT64";
    case 127: return "MAXKEY";
    case 255: return "MINKEY";
    case -1: return "ARRAY INDEX";
    case -2:
    case -3:
    case -4: return "ARRAY ELEMENT";
    default: return "UNKNOWN";
    }
}

void kdx_free_table_schema(KDXTableSchema* table) { delete table; }

void kdx_table_schema_deleter::operator()(KDXTableSchema* table) const noexcept { kdx_free_table_schema(table); }

// A cached table only loses one use here, and its entry goes when it is both stale and unused: a
// stale entry with a count of 2 survives the first release and is removed by the second. With
// keep_cached zero, or when no entry holds the table, it is deleted at once, so zero must not be
// passed for a table an entry still owns.
void kdx_release_table_schema(KDXHandle* handle, KDXTableSchema* table, int keep_cached) {
    if (!table) return;
    if (keep_cached && handle) {
        for (SchemaCacheEntry& entry : handle->schema_cache) {
            if (entry.table.get() != table) continue;
            if (entry.use_count > 0) entry.use_count--;
            if (entry.stale && entry.use_count == 0)
                handle->schema_cache.remove_if([table](const SchemaCacheEntry& e) { return e.table.get() == table; });
            // The loop must end here, because the removal above may have destroyed the entry it
            // stands on.
            return;
        }
    }
    kdx_free_table_schema(table);
}

KDXIterator* KDXOpenIterator(void* statement, KDXHandle* handle) {
    KDXConnection* c = handle ? handle->connection : nullptr;
    KDX_LOG(c, KDX_LOG_ENTRY, "KDXOpenIterator");
    // The non-throwing new turns exhausted memory into a null that can be posted as an error, and
    // the braces start the members from their defaults.
    KDXIterator* it = new (std::nothrow) KDXIterator{};
    if (!it) {
        KDX_LOG(c, KDX_LOG_EXIT, "KDXOpenIterator - Memory allocation failure");
        kdx_post_error(handle, statement, diag_state::backend_memory, 0, "Tervale ODBC-KDX SQL Engine");
        return nullptr;
    }
    it->statement = statement;
    it->handle = handle;
    KDX_LOG(c, KDX_LOG_EXIT, "KDXOpenIterator - allocated %p", static_cast<void*>(it));
    return it;
}

namespace {

// The spares a connection keeps: a statement's scans and its count.
constexpr size_t spare_limit = 4;

// The iterator's collection, back to the connection's spares when
// kdx_take_collection gave it and the client is still open, else destroyed.
void give_back_collection(KDXIterator* it) {
    KDXConnection* c = it->handle ? it->handle->connection : nullptr;
    // Comparing with taken tells a collection borrowed through kdx_take_collection from one the
    // iterator got another way.
    if (it->collection && it->collection.get() == it->taken && c && c->client_open) {
        auto& spares = c->spare_collections;
        // New spares go to the back, so the front one is the oldest: with four kept, a fifth
        // pushes out the first.
        if (spares.size() == spare_limit) spares.erase(spares.begin());
        spares.push_back({std::move(it->taken_database), std::move(it->taken_name), std::move(it->collection)});
    }
    it->collection.reset();
    it->taken = nullptr;
}

} // namespace

// The iterator's present collection is given back before the search, so asking again for the same
// names finds it among the spares. That step moves out taken_database and taken_name, so the
// arguments must not point into those strings. The handle must not be null.
void kdx_take_collection(KDXIterator* it, const char* database, const char* name) {
    give_back_collection(it);
    KDXConnection* c = it->handle->connection;
    auto& spares = c->spare_collections;
    for (auto s = spares.rbegin(); s != spares.rend(); ++s) {
        if (s->name != name || s->database != database) continue;
        it->collection = std::move(s->collection);
        it->taken_database = std::move(s->database);
        it->taken_name = std::move(s->name);
        // A reverse iterator's base is one element further on, hence the next: for the last of
        // three spares, s.base() is the end and std::next(s).base() is index 2.
        spares.erase(std::next(s).base());
        it->taken = it->collection.get();
        return;
    }
    it->collection.reset(mongoc_client_get_collection(c->client.get(), database, name));
    it->taken = it->collection.get();
    it->taken_database = database;
    it->taken_name = name;
}

// The connection owns the result and keeps just one, so a call with another name destroys the
// database returned before. Callers must not destroy it or hold it across such a call.
mongoc_database_t* kdx_database(KDXConnection* c, const std::string& name) {
    if (!c->kept_database || c->kept_database_name != name) {
        c->kept_database.reset(mongoc_client_get_database(c->client.get(), name.c_str()));
        c->kept_database_name = name;
    }
    return c->kept_database.get();
}

// The document, cursor and collection of the scan in progress, released in
// the order they depend on each other.
void kdx_release_cursor(KDXIterator* it) {
    kdx_reset_offsets(it);
    // Must come before the fields are reset, since it passes the field map on to be told that the
    // document is gone.
    kdx_release_document(it);
    it->scan.fields.reset();
    it->cursor.reset();
    it->find_filter.reset();
    it->find_used.clear();
    give_back_collection(it);
}

void kdx_release_document(KDXIterator* it) {
    it->document = nullptr;
    it->document_owner.reset();
    kdx_field_map_forget(it->scan.fields.get());
}

// Takes ownership of the document. The previous one is freed first, so passing the document
// already owned would leave a dangling pointer.
void kdx_own_document(KDXIterator* it, bson_t* document) {
    kdx_release_document(it);
    it->document_owner.reset(document);
    it->document = document;
}

void KDXResetIterator(KDXIterator* it) {
    if (!it) return;
    KDXConnection* c = it->handle ? it->handle->connection : nullptr;
    KDX_LOG(c, KDX_LOG_ENTRY, "KDXResetIterator (%p)", static_cast<void*>(it));
    kdx_release_cursor(it);
    kdx_release_inserts(it);
    kdx_release_table_schema(it->handle, it->table, 1);
    // Clearing the pointer keeps a second reset, such as the one in KDXCloseIterator, from
    // lowering the cache's use count twice.
    it->table = nullptr;
    it->walk = kdx_catalog_walk{};
    it->scan = kdx_scan_state{};
    it->time_limit_ms = 0;
    it->mode = KDX_MODE_NONE;
    KDX_LOG(c, KDX_LOG_EXIT, "KDXResetIterator");
}

void KDXCloseIterator(KDXIterator* it) {
    if (!it) return;
    KDX_LOG(it->handle ? it->handle->connection : nullptr, KDX_LOG_ENTRY, "KDXCloseIterator (%p)",
            static_cast<void*>(it));
    KDXResetIterator(it);
    // Changes outlive a reset and are released only here, while the iterator still exists.
    kdx_release_changes(it);
    delete it;
}

int KDXFetch(KDXIterator* it) {
    KDXConnection* c = it->handle ? it->handle->connection : nullptr;
    KDX_LOG(c, KDX_LOG_ENTRY, "KDXFetch (%p)", static_cast<void*>(it));
    int result = KDX_NO_DATA;
    // Once end_of_data is set, further fetches return KDX_NO_DATA without calling the mode's code.
    if (!it->end_of_data) {
        if (it->mode == KDX_MODE_SCAN) result = kdx_scan_fetch(it);
        else if (kdx_is_catalog_mode(it->mode)) result = kdx_catalog_fetch(it);
        else result = md_fetch(it);
    }
    KDX_LOG(c, KDX_LOG_EXIT, "KDXFetch (%p) return value %d, eod %d", static_cast<void*>(it), result, it->end_of_data);
    return result;
}

// Only a table scan receives c_type; the catalog and schema store readers are not told which C
// type the caller asked for.
int KDXGetData(KDXIterator* it, int32_t column, int32_t c_type, void* buffer, int64_t buffer_length,
               int64_t* out_length) {
    KDXConnection* c = it->handle ? it->handle->connection : nullptr;
    KDX_LOG(c, KDX_LOG_ENTRY, "KDXGetData (%p), type = %d", static_cast<void*>(it), static_cast<int32_t>(it->mode));
    int result;
    if (it->mode == KDX_MODE_SCAN) result = kdx_scan_get_data(it, column, c_type, buffer, buffer_length, out_length);
    else if (kdx_is_catalog_mode(it->mode))
        result = kdx_catalog_get_data(it, column, buffer, buffer_length, out_length);
    else result = md_get_data(it, column, buffer, buffer_length, out_length);
    KDX_LOG(c, KDX_LOG_EXIT, "KDXGetData (%p), return value %d", static_cast<void*>(it), result);
    return result;
}

void KDXSetTimeout(KDXIterator* it, int32_t seconds) {
    if (!it) return;
    // The cap keeps the multiplication within 32 bits: 2147483 seconds gives 2147483000 ms, while
    // one second more would overflow. Zero or negative seconds store 0, the value a reset also
    // leaves, so a limit must be set again after each reset.
    constexpr int32_t most_seconds = INT32_MAX / 1000;
    it->time_limit_ms = seconds <= 0 ? 0 : (seconds > most_seconds ? most_seconds : seconds) * 1000;
}

// Asks the engine through the handle's service callback, which answers in the request itself.
// Without a handle or a callback there is nobody to ask, and work goes on.
bool kdx_stop_requested(KDXIterator* it) {
    if (!it || !it->handle || !it->handle->service) return false;
    DALServiceRequest request{};
    request.check_stop.engine_handle = it->statement;
    it->handle->service(DAL_SVC_CHECK_STOP, &request);
    return request.check_stop.stop != 0;
}
