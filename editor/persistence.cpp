// A table's columns, index entries and virtual tables in the schema
// database.
#include "schema_store.h"
#include "store_util.h"

#include <algorithm>

using namespace store_util;

namespace {

// A number field as the editor reads it: int32 and int64 as they are,
// doubles truncated toward zero, anything else 0.
int32_t number(const bson_iter_t* it) {
    // Numbers may be stored as any of these types: a double 2.9 gives 2 and -2.9 gives -2, while a
    // string "7" gives 0.
    switch (bson_iter_type(it)) {
    case BSON_TYPE_INT32: return bson_iter_int32(it);
    case BSON_TYPE_INT64: return static_cast<int32_t>(bson_iter_int64(it));
    case BSON_TYPE_DOUBLE: return static_cast<int32_t>(bson_iter_double(it));
    default: return 0;
    }
}

std::string text(const bson_iter_t* it) {
    // A field of another type reads as empty text instead of failing the whole document.
    if (!BSON_ITER_HOLDS_UTF8(it)) return {};
    uint32_t n = 0;
    const char* t = bson_iter_utf8(it, &n);
    return std::string(t, n);
}

// Runs one query for one column, matched by its SQL name within the table. Without a schema
// collection the result is empty, the same as for a column that has no index entries.
std::vector<db_index_t> column_indexes(DBINFO& info, const std::string& catalog, const std::string& schema,
                                       const std::string& table, const std::string& column) {
    std::vector<db_index_t> entries;
    const owned_collection index(schema_collection(info, "index"));
    if (!index) return entries;
    bson_t filter = BSON_INITIALIZER;
    const owned_bson filter_owner(&filter);
    append_table_key(&filter, catalog, schema, table);
    BSON_APPEND_UTF8(&filter, "sql_col_name", column.c_str());
    const owned_cursor cursor(mongoc_collection_find_with_opts(index.get(), &filter, nullptr, nullptr));
    const bson_t* d;
    while (mongoc_cursor_next(cursor.get(), &d)) {
        db_index_t entry;
        entry.column_name = column;
        bson_iter_t it;
        if (bson_iter_init_find(&it, d, "index")) entry.position = number(&it);
        entry.index_name = text_field(d, "index_name");
        entry.loaded = true;
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Queues the failed step together with the error's own text; nothing is shown from here, so
// callers can go on with their next step.
void message(DBINFO& info, const char* text, const bson_error_t& error) {
    info.messages.push_back({text, error.message});
}

// Deletes every document that matches. Matching none is a success as well, so a first save, with
// nothing old to remove, leaves no message.
bool remove_matching(DBINFO& info, const char* collection, const bson_t* filter, const char* failure) {
    const owned_collection c(schema_collection(info, collection));
    bson_error_t error;
    if (c && mongoc_collection_delete_many(c.get(), filter, nullptr, nullptr, &error)) return true;
    // Without a collection no call has filled the error, so one is made here before message()
    // reads it.
    if (!c) bson_set_error(&error, MONGOC_ERROR_CLIENT, MONGOC_ERROR_CLIENT_NOT_READY, "no schema connection");
    message(info, failure, error);
    return false;
}

// A failed insert is reported and not returned: addVirtualTable goes on with its remaining
// documents.
void insert_or_tell(DBINFO& info, mongoc_collection_t* collection, const bson_t* document) {
    bson_error_t error;
    if (!mongoc_collection_insert_one(collection, document, nullptr, nullptr, &error))
        message(info, "Mongo error adding virtual table.", error);
}

} // namespace

// Builds each column from one document of "columns", field by field, then attaches its index
// entries with a further query. Fields absent from the document keep the defaults of db_column_t.
std::vector<db_column_t> SchemaStore::loadColumns(DBINFO& info, const std::string& catalog,
                                                  const std::string& schema, const std::string& table,
                                                  std::vector<std::string>* virtual_names) {
    std::vector<db_column_t> columns;
    // Cleared before the first return, so the caller never sees the names of a table loaded
    // earlier.
    if (virtual_names) virtual_names->clear();
    const owned_collection c(schema_collection(info, "columns"));
    if (!c) return columns;
    // `sort` needs no initialiser, because beginning the sub-document sets it up. It must be ended
    // before `opts` is used.
    bson_t filter = BSON_INITIALIZER, opts = BSON_INITIALIZER, sort;
    const owned_bson filter_owner(&filter), opts_owner(&opts);
    append_table_key(&filter, catalog, schema, table);
    BSON_APPEND_DOCUMENT_BEGIN(&opts, "sort", &sort);
    BSON_APPEND_INT32(&sort, "sql_name", 1);
    bson_append_document_end(&opts, &sort);
    const owned_cursor cursor(mongoc_collection_find_with_opts(c.get(), &filter, &opts, nullptr));
    const bson_t* d;
    while (mongoc_cursor_next(cursor.get(), &d)) {
        db_column_t column;
        bson_iter_t it;
        if (!bson_iter_init(&it, d)) continue;
        while (bson_iter_next(&it)) {
            const std::string key = bson_iter_key(&it);
            // These three are the filter's own fields, the same in every document found.
            if (key == "sql_catalog" || key == "sql_schema" || key == "sql_table") continue;
            // Chosen by type and ahead of the name tests: the document's ObjectId is kept as text
            // in document_id, whatever the field is called.
            if (BSON_ITER_HOLDS_OID(&it)) {
                // An ObjectId is 12 bytes: 24 hex digits and the closing zero.
                char hex[25];
                bson_oid_to_string(bson_iter_oid(&it), hex);
                column.document_id = hex;
            } else if (key == "sql_name") column.sql_name = text(&it);
            else if (key == "mongo_name") column.mongo_name = text(&it);
            else if (key == "virtual_parent") column.virtual_parent = text(&it);
            else if (key == "index") column.position = number(&it);
            else if (key == "mongo_type") column.mongo_type = number(&it);
            else if (key == "sql_type") column.sql_type = number(&it);
            else if (key == "length") column.length = static_cast<uint32_t>(number(&it));
            else if (key == "precision") column.precision = number(&it);
            else if (key == "scale") column.scale = number(&it);
            else if (key == "visible") column.visible = BSON_ITER_HOLDS_BOOL(&it) && bson_iter_bool(&it);
            else if (key == "virtual_array") column.is_virtual = BSON_ITER_HOLDS_BOOL(&it) && bson_iter_bool(&it);
        }
        // Stands after the field loop because the query needs sql_name, which may come at any
        // place in the document.
        column.indexes = column_indexes(info, catalog, schema, table, column.sql_name);
        if (column.is_virtual && virtual_names) virtual_names->push_back(column.sql_name);
        columns.push_back(std::move(column));
    }
    // "_id" leads; the rest stay in SQL-name order.
    std::stable_partition(columns.begin(), columns.end(), [](const db_column_t& c) { return c.mongo_name == "_id"; });
    return columns;
}

// Fetches the entries of one column of the current table afresh, without loading its columns
// again.
std::vector<db_index_t> SchemaStore::loadColumnIndexes(DBINFO& info, const std::string& column) {
    return column_indexes(info, info.current_catalog, info.current_schema, info.current_table, column);
}

// Replaces the table's stored columns by the given list, then rebuilds what is derived from them:
// the index entries and the virtual tables. The list must be complete, since a column left out of
// it is deleted.
void SchemaStore::saveColumns(DBINFO& info, const std::vector<db_column_t>& columns) {
    const owned_collection c(schema_collection(info, "columns"));
    if (!c) return;
    bson_t filter = BSON_INITIALIZER;
    const owned_bson filter_owner(&filter);
    append_table_key(&filter, info.current_catalog, info.current_schema, info.current_table);
    bson_error_t error;
    const bool removed = mongoc_collection_delete_many(c.get(), &filter, nullptr, nullptr, &error);
    // If the old documents could not be deleted, nothing is inserted, or each column would be
    // stored twice.
    if (removed) {
        int32_t index = 0;
        for (const db_column_t& column : columns) {
            bson_t d = BSON_INITIALIZER;
            const owned_bson d_owner(&d);
            append_table_key(&d, info.current_catalog, info.current_schema, info.current_table);
            // Numbers follow the order of the list, from 1, and not column.position, so gaps left
            // by removed columns close up.
            append_column_fields(&d, column, ++index);
            BSON_APPEND_BOOL(&d, "visible", column.visible);
            BSON_APPEND_BOOL(&d, "virtual_array", column.is_virtual);
            // A virtual table's own columns keep their parent, or its
            // removal would no longer find them.
            if (!column.virtual_parent.empty())
                BSON_APPEND_UTF8(&d, "virtual_parent", column.virtual_parent.c_str());
            mongoc_collection_insert_one(c.get(), &d, nullptr, nullptr, nullptr);
        }
    }
    syncIndexes(info, columns, info.current_table);
    // Old virtual tables go before new ones are written. This avoids duplicates and also drops the
    // table of an array that is no longer marked virtual.
    removeVirtualTables(info);
    // Only columns without a parent get a virtual table, so saving a virtual table does not build
    // further ones below it.
    for (const db_column_t& column : columns)
        if (column.is_virtual && column.virtual_parent.empty()) addVirtualTable(info, info.current_table, column);
}

// Turns one index description from the server into one entry per key field. With the key {a: 1, b:
// -1} it gives a at position 1, ascending, and b at position 2, descending. column_name holds the
// MongoDB field name until mapIndexKeys replaces it.
std::vector<db_index_t> SchemaStore::indexKeys(const bson_t* description) {
    std::vector<db_index_t> keys;
    bson_iter_t it, key;
    const bool unique = bson_iter_init_find(&it, description, "unique") && bson_iter_as_bool(&it);
    const std::string name = text_field(description, "name");
    // A description without a key document gives an empty list, which syncIndexes passes over.
    if (!bson_iter_init_find(&it, description, "key") || !BSON_ITER_HOLDS_DOCUMENT(&it) || !bson_iter_recurse(&it, &key))
        return keys;
    int32_t position = 0;
    while (bson_iter_next(&key)) {
        db_index_t entry;
        entry.column_name = bson_iter_key(&key);
        // The order of fields in the key document is the order of the index, so the position is
        // counted as they come, from 1.
        entry.position = ++position;
        entry.index_name = name;
        // A key that is not a number (text, hashed, geospatial) has no
        // direction; it is taken as ascending.
        switch (bson_iter_type(&key)) {
        case BSON_TYPE_DOUBLE: entry.ascending = bson_iter_double(&key) > 0; break;
        case BSON_TYPE_INT32: entry.ascending = bson_iter_int32(&key) > 0; break;
        case BSON_TYPE_INT64: entry.ascending = static_cast<int32_t>(bson_iter_int64(&key)) > 0; break;
        default: entry.ascending = true; break;
        }
        // The server keeps _id unique, but its description of that index has no "unique" field, so
        // the flag is set here.
        entry.unique = entry.column_name == "_id" ? true : unique;
        keys.push_back(std::move(entry));
    }
    return keys;
}

// Replaces MongoDB field names by SQL names, all or nothing. On false, earlier keys may already be
// renamed, so the caller must drop the list: for an index on a and b with b hidden, a has been
// changed when b fails.
bool SchemaStore::mapIndexKeys(std::vector<db_index_t>& keys, const std::vector<db_column_t>& columns) {
    if (keys.empty()) return false;
    for (db_index_t& key : keys) {
        // Hidden columns do not count as a match. If several visible columns share the field, the
        // first in the list gives the name.
        const auto c = std::find_if(columns.begin(), columns.end(), [&key](const db_column_t& column) {
            return column.visible && column.mongo_name == key.column_name;
        });
        if (c == columns.end()) return false;
        key.column_name = c->sql_name;
    }
    return true;
}

// Fills `out` with copies of the index descriptions of one collection. False means the list could
// not be had, and `out` is then empty; without a data database `error` is left untouched.
bool SchemaStore::listIndexes(DBINFO& info, const std::string& collection, std::vector<owned_bson>* out,
                              bson_error_t* error) {
    out->clear();
    if (!info.data_db) return false;
    // Declared outside the branches so that one loop reads the result of either way of listing.
    owned_cursor cursor;
    if (info.legacy_listing) {
        const owned_collection system(mongoc_database_get_collection(info.data_db.get(), "system.indexes"));
        bson_t filter = BSON_INITIALIZER;
        const owned_bson filter_owner(&filter);
        // In system.indexes the indexes of all collections of a database lie together, and "ns"
        // names the owner: collection orders in database shop is "shop.orders".
        BSON_APPEND_UTF8(&filter, "ns", (info.database + "." + collection).c_str());
        cursor.reset(mongoc_collection_find_with_opts(system.get(), &filter, nullptr, nullptr));
    } else {
        const owned_collection c(mongoc_database_get_collection(info.data_db.get(), collection.c_str()));
        cursor.reset(mongoc_collection_find_indexes_with_opts(c.get(), nullptr));
    }
    // The cursor owns the document it hands out and may reuse it at the next step, so each one is
    // copied.
    const bson_t* d;
    while (mongoc_cursor_next(cursor.get(), &d)) out->emplace_back(bson_copy(d));
    // The loop ends in the same way at the last document and on a failure; only this check tells
    // them apart. A partial list is dropped below, so that it isn't taken for the whole.
    if (!mongoc_cursor_error(cursor.get(), error)) return true;
    out->clear();
    return false;
}

// Rebuilds the stored index entries of a table from the indexes the server has now. The result is
// true on every path; a failed removal shows up in info.messages.
bool SchemaStore::syncIndexes(DBINFO& info, const std::vector<db_column_t>& columns, const std::string& table) {
    if (!info.schema_client) return true;
    removeIndexes(info, table);
    // The old entries have been removed by now: without a data connection, or when listing fails,
    // none are written in their place.
    if (!info.data_client) return true;
    std::vector<owned_bson> descriptions;
    bson_error_t error;
    if (!listIndexes(info, table, &descriptions, &error)) return true;
    const owned_collection index(schema_collection(info, "index"));
    for (const owned_bson& description : descriptions) {
        std::vector<db_index_t> keys = indexKeys(description.get());
        // An index is stored only if each of its keys has a visible column. A part of it would
        // misstate what is unique or sorted.
        if (!keys.empty() && mapIndexKeys(keys, columns)) {
            for (const db_index_t& key : keys) {
                bson_t d = BSON_INITIALIZER;
                const owned_bson d_owner(&d);
                // The same three values as in the filter of removeIndexes, so the next run finds
                // and replaces what is written here.
                append_table_key(&d, info.database, "dbo", table);
                BSON_APPEND_UTF8(&d, "sql_col_name", key.column_name.c_str());
                BSON_APPEND_INT32(&d, "index", key.position);
                BSON_APPEND_BOOL(&d, "primary", false);
                BSON_APPEND_UTF8(&d, "index_name", key.index_name.c_str());
                BSON_APPEND_BOOL(&d, "unique", key.unique);
                BSON_APPEND_BOOL(&d, "native_id", false);
                BSON_APPEND_BOOL(&d, "asc", key.ascending);
                mongoc_collection_insert_one(index.get(), &d, nullptr, nullptr, nullptr);
            }
        }
    }
    return true;
}

bool SchemaStore::removeIndexes(DBINFO& info, const std::string& table) {
    // With no schema connection or no table name there is nothing to remove, which counts as
    // success and leaves no message.
    if (!info.schema_client || table.empty()) return true;
    bson_t filter = BSON_INITIALIZER;
    const owned_bson filter_owner(&filter);
    // The table name must match exactly, so entries of virtual tables, stored under names such as
    // orders_items, stay; removeVirtualTables handles those.
    append_table_key(&filter, info.database, "dbo", table);
    const bool ok = remove_matching(info, "index", &filter, "Mongo error removing old index.");
    return ok;
}

// Describes an array column as a table of its own: one document in "tables", three in "columns"
// and two in "index". It does not look for existing documents, so old ones must be removed first,
// as saveColumns does.
bool SchemaStore::addVirtualTable(DBINFO& info, const std::string& table, const db_column_t& column) {
    const owned_collection tables(schema_collection(info, "tables"));
    const owned_collection columns(schema_collection(info, "columns"));
    const owned_collection index(schema_collection(info, "index"));
    if (!tables || !columns || !index) return true;
    // For table orders and column items the table is orders_items, with the columns _id,
    // items$index and items$value.
    const std::string name = table + "_" + column.sql_name;
    const std::string position = column.sql_name + "$index", value = column.sql_name + "$value";
    // Each document begins with the virtual table's key and ends with the two marks of `finish`.
    // removeVirtualTables searches by those marks, so a document without them would be left
    // behind.
    auto start = [&](bson_t* d) {
        append_table_key(d, info.database, "dbo", name);
    };
    auto finish = [&](bson_t* d) {
        BSON_APPEND_BOOL(d, "virtual_array", true);
        BSON_APPEND_UTF8(d, "virtual_parent", table.c_str());
    };
    bson_t d = BSON_INITIALIZER;
    const owned_bson d_owner(&d);
    start(&d);
    // The virtual table has no collection of its own; it points to the parent's.
    BSON_APPEND_UTF8(&d, "mongo_name", table.c_str());
    BSON_APPEND_UTF8(&d, "mongo_database", info.database.c_str());
    BSON_APPEND_UTF8(&d, "type", "TABLE");
    finish(&d);
    insert_or_tell(info, tables.get(), &d);
    // One bson_t serves all the documents in turn and must be emptied after each insert, or the
    // next would also carry the previous fields.
    bson_reinit(&d);

    // Holds pointers to the names, not copies, so the strings must outlive the array below.
    struct column_doc {
        int32_t index;
        const std::string* sql_name;
        const std::string* mongo_name;
        int32_t mongo_type, sql_type, length;
    };
    static const std::string id = "_id";
    // The position and the value both take the array's own MongoDB name; mongo_type, -1 against
    // -2, tells them apart.
    const column_doc column_docs[] = {
        {1, &id, &id, 7, 1, 24},
        {2, &position, &column.mongo_name, -1, 4, 0},
        {3, &value, &column.mongo_name, -2, 12, 512},
    };
    for (const column_doc& c : column_docs) {
        start(&d);
        BSON_APPEND_INT32(&d, "index", c.index);
        BSON_APPEND_UTF8(&d, "sql_name", c.sql_name->c_str());
        BSON_APPEND_UTF8(&d, "mongo_name", c.mongo_name->c_str());
        BSON_APPEND_INT32(&d, "mongo_type", c.mongo_type);
        BSON_APPEND_INT32(&d, "sql_type", c.sql_type);
        BSON_APPEND_BOOL(&d, "visible", true);
        // Zero stands for no length: the position column is stored without the field.
        if (c.length) BSON_APPEND_INT32(&d, "length", c.length);
        finish(&d);
        insert_or_tell(info, columns.get(), &d);
        bson_reinit(&d);
    }
    // Both entries carry the name index1 and so form one primary key of two parts. _id alone would
    // not do, since the elements of one array share their document's _id.
    const struct {
        const std::string* column;
        int32_t position;
        bool native_id;
    } keys[] = {{&id, 1, true}, {&position, 2, false}};
    for (const auto& k : keys) {
        start(&d);
        BSON_APPEND_UTF8(&d, "sql_col_name", k.column->c_str());
        BSON_APPEND_INT32(&d, "index", k.position);
        BSON_APPEND_BOOL(&d, "primary", true);
        BSON_APPEND_UTF8(&d, "index_name", "index1");
        BSON_APPEND_BOOL(&d, "unique", true);
        BSON_APPEND_BOOL(&d, "native_id", k.native_id);
        BSON_APPEND_BOOL(&d, "asc", true);
        finish(&d);
        insert_or_tell(info, index.get(), &d);
        bson_reinit(&d);
    }
    // True even after a failed insert; insert_or_tell has put the failure into info.messages.
    return true;
}

// Removes all virtual tables of the current table from the three collections, in which
// addVirtualTable wrote them.
bool SchemaStore::removeVirtualTables(DBINFO& info) {
    if (!info.schema_client) return true;
    bson_t filter = BSON_INITIALIZER;
    const owned_bson filter_owner(&filter);
    BSON_APPEND_UTF8(&filter, "sql_catalog", info.current_catalog.c_str());
    BSON_APPEND_UTF8(&filter, "sql_schema", info.current_schema.c_str());
    // Searches by parent and not by table name, so tables of renamed or deleted array columns are
    // found too. The parent's own array columns also have virtual_array set, but no virtual_parent
    // naming this table, and so they stay.
    BSON_APPEND_UTF8(&filter, "virtual_parent", info.current_table.c_str());
    BSON_APPEND_BOOL(&filter, "virtual_array", true);
    // The three removals are independent: when one fails it leaves its message and the others
    // still run.
    remove_matching(info, "tables", &filter, "Mongo error removing virtual table.");
    remove_matching(info, "columns", &filter, "Mongo error removing virtual table column.");
    remove_matching(info, "index", &filter, "Mongo error removing virtual table index.");
    return true;
}
