// The schema store: set-up of the schema database at connect, the table
// descriptions read from it, and its answers to the table lookup and the
// catalog functions.
#include "md_schema.h"
#include "mg_kdx_catalog.h"
#include "mg_owned.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Keeps the SQL view of MongoDB collections in three collections of a schema database (tables,
// columns and index entries) and answers metadata requests from them. At connect the collections
// and their indexes are created and checked; later a table name is resolved, its description read
// and cached, and its key looked up. A catalog function opens a cursor or a distinct reply into a
// KDXIterator and sets its mode, by which the fetch and get-data dispatchers pick their handlers.
// The iterator's current document and walk state carry a row from fetch to get-data, so a fetch
// has to succeed before columns are read.
const char kdx_log_source[] = "md_schema";

// Server error codes the store tells apart.
constexpr uint32_t namespace_not_found = 26;
constexpr uint32_t namespace_exists = 48;
constexpr uint32_t command_not_found = 59;

// Used for log lines only; a code without a case of its own is logged as UNKNOWN and does not
// disturb the result being returned.
const char* result_name(int result) {
    switch (result) {
    case KDX_SUCCESS: return "KDX_SUCCESS";
    case KDX_SUCCESS_WITH_INFO: return "KDX_SUCCESS_WITH_INFO";
    case KDX_NO_DATA: return "KDX_NO_DATA";
    case KDX_ERROR: return "KDX_ERROR";
    case KDX_TABLE_NOT_FOUND: return "KDX_TABLE_NOT_FOUND";
    default: return "UNKNOWN";
    }
}

// Accepts a null handle, so callers can test the connection alone instead of both pointers.
KDXConnection* connection_of(KDXHandle* handle) { return handle ? handle->connection : nullptr; }

// A null engine_handle sends the message to the connection, which is how the work done without a
// statement, such as the connect-time check, reports its errors. The handle itself must not be
// null.
void post(KDXHandle* handle, void* engine_handle, const std::string& message,
          const DiagState& state = diag_state::backend_general) {
    kdx_post_error(handle, engine_handle ? engine_handle : handle->engine_connection, state, 0, KDX_COMPONENT,
                   message.c_str());
}

// Like post, but the state is derived from the driver's error by kdx_error_state instead of being
// the general back-end state, so error must have been filled by a failed call.
void post_error_text(KDXHandle* handle, void* engine_handle, const bson_error_t& error) {
    kdx_post_error(handle, engine_handle ? engine_handle : handle->engine_connection, kdx_error_state(error), 0,
                   KDX_COMPONENT, (std::string("An error occurred: ") + error.message).c_str());
}

// Returns null when there is no connection or the schema client is not open. Otherwise the caller
// owns the collection object and must destroy it, hence the owned_collection wrappers around the
// calls. Getting the object does not contact the server, so a non-null result does not show that
// the collection exists.
mongoc_collection_t* open_collection(KDXHandle* handle, const char* name) {
    KDXConnection* c = connection_of(handle);
    if (!c || !c->schema_open) return nullptr;
    return mongoc_client_get_collection(c->schema_client.get(), c->schema_database.c_str(), name);
}

// Codes are only meaningful within their domain: a client-side error could carry the same number
// as a server error, so both parts must match.
bool is_server_error(const bson_error_t& error, uint32_t code) {
    return error.domain == MONGOC_ERROR_SERVER && error.code == code;
}

// A field's text form (strings, numbers, booleans and ObjectIds); false
// when the field is missing or holds nothing a text can show.
bool field_text(const bson_t* document, const char* field, std::string* out) {
    bson_iter_t it;
    if (!document || !bson_iter_init_find(&it, document, field)) return false;
    char number[64];
    switch (bson_iter_type(&it)) {
    case BSON_TYPE_UTF8: {
        uint32_t length = 0;
        const char* text = bson_iter_utf8(&it, &length);
        // The text is copied with its stored length, since a BSON string may contain zero bytes
        // that would end a C string early.
        out->assign(text, length);
        return true;
    }
    case BSON_TYPE_INT32: std::snprintf(number, sizeof number, "%d", bson_iter_int32(&it)); break;
    case BSON_TYPE_INT64:
        std::snprintf(number, sizeof number, "%lld", static_cast<long long>(bson_iter_int64(&it)));
        break;
    case BSON_TYPE_DOUBLE: std::snprintf(number, sizeof number, "%f", bson_iter_double(&it)); break;
    case BSON_TYPE_BOOL: std::snprintf(number, sizeof number, "%s", bson_iter_bool(&it) ? "true" : "false"); break;
    // An ObjectId takes 24 hexadecimal digits and a terminator, 25 of the 64 bytes.
    case BSON_TYPE_OID: bson_oid_to_string(bson_iter_oid(&it), number); break;
    default: return false;
    }
    out->assign(number);
    return true;
}

// A field read as an integer: doubles truncated, booleans 0 or 1, 64-bit
// integers cut to their low 32 bits, other types 0. False when the field is
// missing, null or undefined.
bool field_int(const bson_t* document, const char* field, int32_t* out) {
    bson_iter_t it;
    if (!document || !bson_iter_init_find(&it, document, field)) return false;
    switch (bson_iter_type(&it)) {
    case BSON_TYPE_INT32: *out = bson_iter_int32(&it); return true;
    case BSON_TYPE_INT64: *out = static_cast<int32_t>(bson_iter_int64(&it)); return true;
    case BSON_TYPE_DOUBLE: *out = static_cast<int32_t>(bson_iter_double(&it)); return true;
    case BSON_TYPE_BOOL: *out = bson_iter_bool(&it) ? 1 : 0; return true;
    case BSON_TYPE_NULL:
    // The output is left untouched here, so a caller has to look at the return value before using
    // it. This is what lets the get-data functions report NULL instead of 0.
    case BSON_TYPE_UNDEFINED: return false;
    default: *out = 0; return true;
    }
}

// Folds missing, null and unconvertible fields into 0. Where NULL must be told from 0, as for the
// sql_type of a column row, field_int is called directly.
int32_t field_int_or_zero(const bson_t* document, const char* field) {
    int32_t value = 0;
    return field_int(document, field, &value) ? value : 0;
}

// Only a stored boolean true counts; a number 1, a text or a missing field does not.
bool field_is_true(const bson_t* document, const char* field) {
    bson_iter_t it;
    return document && bson_iter_init_find(&it, document, field) && BSON_ITER_HOLDS_BOOL(&it) && bson_iter_bool(&it);
}

// Not the opposite of field_is_true: a missing or non-boolean field makes both return false. The
// statistics rows rely on this, so that an index entry without "asc" is reported as ascending.
bool field_is_false(const bson_t* document, const char* field) {
    bson_iter_t it;
    return document && bson_iter_init_find(&it, document, field) && BSON_ITER_HOLDS_BOOL(&it) && !bson_iter_bool(&it);
}

// {sql_catalog, sql_table} with each part only when not empty.
void append_table_key(bson_t* filter, const std::string& catalog, const std::string& table) {
    // Leaving out an empty part widens the query: with no catalog the filter matches the table
    // name in all catalogs, and with neither part it matches the whole collection.
    if (!catalog.empty()) BSON_APPEND_UTF8(filter, "sql_catalog", catalog.c_str());
    if (!table.empty()) BSON_APPEND_UTF8(filter, "sql_table", table.c_str());
}

// Find options that sort by the "index" field.
void sort_by_index(bson_t* opts) {
    bson_t sort;
    // The nested document is written into the buffer of opts, so it must be ended before anything
    // else is appended to opts. The result is {"sort": {"index": 1}}.
    BSON_APPEND_DOCUMENT_BEGIN(opts, "sort", &sort);
    BSON_APPEND_INT32(&sort, "index", 1);
    bson_append_document_end(opts, &sort);
}

// The escapes are taken out because the catalog ends up in an equality filter, where an escaped
// underscore would be compared together with its escape character. Without an argument the
// connection's own database is used, or an empty text when there is no connection.
std::string catalog_or_database(KDXHandle* handle, const char* catalog, int32_t length) {
    std::string text;
    if (kdx_catalog_argument(catalog, length, &text)) {
        kdx_remove_escapes(&text);
        return text;
    }
    KDXConnection* c = connection_of(handle);
    return c ? c->database.c_str() : "";
}

// Whether the collection exists: listCollections filtered by its name, or
// collStats on a server without listCollections.
int collection_exists(KDXHandle* handle, void* statement, mongoc_database_t* database, const char* name, bool* exists) {
    KDXConnection* c = connection_of(handle);
    bson_t opts = BSON_INITIALIZER, filter;
    // Only opts needs an owner: filter is a child written into its buffer and is finished by
    // bson_append_document_end.
    const owned_bson opts_owner(&opts);
    BSON_APPEND_DOCUMENT_BEGIN(&opts, "filter", &filter);
    BSON_APPEND_UTF8(&filter, "name", name);
    bson_append_document_end(&opts, &filter);
    KDX_LOG(c, KDX_LOG_DETAIL, "command: %B", &opts);
    const owned_cursor cursor(mongoc_database_find_collections_with_opts(database, &opts));
    const bson_t* document;
    *exists = false;
    while (mongoc_cursor_next(cursor.get(), &document)) *exists = true;
    bson_error_t error;
    // The cursor is read to its end first, since mongoc_cursor_next returns false both at the end
    // and on failure. Only this check tells "no such collection" from "could not ask".
    const bool failed = mongoc_cursor_error(cursor.get(), &error);
    if (!failed) return KDX_SUCCESS;
    // The fallback is taken only when the server does not know the command. Any other failure,
    // such as a lost connection or a missing permission, is reported at once.
    if (!is_server_error(error, command_not_found)) {
        KDX_LOG(c, KDX_LOG_ERROR, "ensure_schema_collection('%s') - err = '%s'", name, error.message);
        post_error_text(handle, statement, error);
        return KDX_ERROR;
    }

    bson_t command = BSON_INITIALIZER, reply;
    const owned_bson command_owner(&command);
    BSON_APPEND_UTF8(&command, "collStats", name);
    KDX_LOG(c, KDX_LOG_DETAIL, "command: %B", &command);
    const bool ok = mongoc_database_command_simple(database, &command, nullptr, &reply, &error);
    // The driver initialises the reply even when the command fails, so it is owned on both paths.
    const owned_bson reply_owner(&reply);
    // Two answers settle the question: statistics came back, so the collection exists, or the
    // server said the namespace is not found, so it does not. Here ok doubles as the value of
    // exists. Other errors leave the question open and are posted.
    if (ok || is_server_error(error, namespace_not_found)) {
        *exists = ok;
        return KDX_SUCCESS;
    }
    KDX_LOG(c, KDX_LOG_ERROR, "ensure_schema_collection('%s') - err = '%s'", name, error.message);
    post_error_text(handle, statement, error);
    return KDX_ERROR;
}

// One unique index of a schema collection. The order of keys is the order of the fields in the
// compound index, so it decides which lookups the index can serve. The texts are not copied and
// must outlive the table, as literals do.
struct schema_index {
    const char* collection;
    const char* name;
    std::vector<const char*> keys;
};

// All of these are built as unique, so they are also rules on the data: a table is described once,
// and within a table no two columns share a name or a position. init_schema picks the entries
// whose collection it has just created, in the order given here.
const schema_index schema_indexes[] = {
    {MD_TABLES, "tables_index_1", {"sql_catalog", "sql_schema", "sql_table"}},
    {MD_COLUMNS, "columns_index_1", {"sql_catalog", "sql_schema", "sql_table", "sql_name"}},
    {MD_COLUMNS, "columns_index_2", {"sql_catalog", "sql_schema", "sql_table", "index"}},
    {MD_INDEX, "index_index_1", {"sql_catalog", "sql_schema", "sql_table", "sql_col_name", "index", "index_name"}},
};

// Sends {createIndexes, indexes: [{key, name, unique}]} for one entry of schema_indexes. The
// children indexes, entry and key share the buffer of command, so they are closed from the
// innermost outwards and only command is owned. The connection is used without a test: a non-null
// collection can only have come from an existing connection.
int create_index(KDXHandle* handle, void* statement, mongoc_collection_t* collection, const schema_index& index) {
    KDXConnection* c = connection_of(handle);
    bson_t command = BSON_INITIALIZER, indexes, entry, key;
    const owned_bson command_owner(&command);
    BSON_APPEND_UTF8(&command, "createIndexes", index.collection);
    BSON_APPEND_ARRAY_BEGIN(&command, "indexes", &indexes);
    BSON_APPEND_DOCUMENT_BEGIN(&indexes, "0", &entry);
    BSON_APPEND_DOCUMENT_BEGIN(&entry, "key", &key);
    for (const char* field : index.keys) BSON_APPEND_INT32(&key, field, 1);
    bson_append_document_end(&entry, &key);
    BSON_APPEND_UTF8(&entry, "name", index.name);
    BSON_APPEND_BOOL(&entry, "unique", true);
    bson_append_document_end(&indexes, &entry);
    bson_append_array_end(&command, &indexes);
    KDX_LOG(c, KDX_LOG_DETAIL, "command: %B", &command);
    bson_t reply;
    bson_error_t error;
    const bool ok = mongoc_collection_command_simple(collection, &command, nullptr, &reply, &error);
    const owned_bson reply_owner(&reply);
    if (ok) return KDX_SUCCESS;
    KDX_LOG(c, KDX_LOG_ERROR, "init_schema('%s','%s') - err = '%s'", index.collection, c->schema_database.c_str(),
            error.message);
    post_error_text(handle, statement, error);
    return KDX_ERROR;
}

// Turns one column document into a description. Numbers that are missing become 0 and names that
// are missing stay unset, so readers must test sql_name and mongo_name before use.
std::unique_ptr<KDXSchemaColumn> make_column(const bson_t* document) {
    auto column = std::make_unique<KDXSchemaColumn>();
    std::string text;
    if (field_text(document, "sql_name", &text)) column->sql_name = text;
    if (field_text(document, "mongo_name", &text)) {
        column->mongo_name = text;
        // Only a dotted name gets a path; for a plain field it stays empty. For "address.city" the
        // dot is found at 7, "address" is stored, start moves to 8, and the line after the loop
        // adds "city".
        if (text.find('.') != std::string::npos) {
            size_t start = 0;
            for (size_t dot; (dot = text.find('.', start)) != std::string::npos; start = dot + 1)
                column->path.push_back(text.substr(start, dot - start));
            column->path.push_back(text.substr(start));
        }
    }
    column->sql_type = field_int_or_zero(document, "sql_type");
    column->mongo_type = field_int_or_zero(document, "mongo_type");
    column->length = field_int_or_zero(document, "length");
    column->precision = field_int_or_zero(document, "precision");
    column->scale = field_int_or_zero(document, "scale");
    return column;
}

// A field that is missing or has no text form becomes SQL NULL, not an empty string.
int put_field_text(const bson_t* document, const char* field, void* buffer, int64_t buffer_length,
                   int64_t* out_length) {
    std::string text;
    if (!field_text(document, field, &text)) return kdx_put_null(out_length);
    return kdx_put_text(text, buffer, buffer_length, out_length);
}

// The first visible column of the description with this SQL name, or -1.
int32_t find_column(const KDXTableSchema* table, const std::string& name) {
    if (!table) return -1;
    // The comparison is exact, letter case included. That fits its use here, where both names are
    // read from the schema database rather than typed by a user.
    for (int32_t i = 0; i < table->column_count; ++i)
        if (table->columns[i]->sql_name && name == table->columns[i]->sql_name.c_str()) return i;
    return -1;
}

// Keeps a copy of the cursor's next document. KDX_NO_DATA at the end;
// KDX_ERROR after posting when the cursor failed.
int next_document(KDXIterator* it) {
    // The previous row's document is released first, so pointers into it must not be kept across a
    // fetch.
    kdx_release_document(it);
    const bson_t* document;
    if (it->cursor && mongoc_cursor_next(it->cursor.get(), &document)) {
        // The cursor owns the document it hands out and may reuse it at the next step, while
        // get-data calls come later. The iterator therefore keeps its own copy.
        kdx_own_document(it, bson_copy(document));
        it->documents_read++;
        return KDX_SUCCESS;
    }
    // Set before the error test, so a failed cursor also counts as finished. An iterator without a
    // cursor takes this path too and gives KDX_NO_DATA.
    it->end_of_data = 1;
    bson_error_t error;
    if (it->cursor && mongoc_cursor_error(it->cursor.get(), &error)) {
        post_error_text(it->handle, it->statement, error);
        return KDX_ERROR;
    }
    return KDX_NO_DATA;
}

// Starts a query on one schema collection into the iterator.
int open_query(KDXIterator* it, const char* collection, const bson_t* filter, const bson_t* opts) {
    it->collection.reset(open_collection(it->handle, collection));
    if (!it->collection) {
        post(it->handle, it->statement, "Fails to create schema collection");
        return KDX_ERROR;
    }
    KDX_LOG(connection_of(it->handle), KDX_LOG_DETAIL, "query: %B", filter);
    // The driver sends the query at the first mongoc_cursor_next, not here. KDX_SUCCESS from this
    // function therefore says nothing about the server's answer; a refused query shows up in
    // next_document.
    it->cursor.reset(mongoc_collection_find_with_opts(it->collection.get(), filter, opts, nullptr));
    // Callers that start from an empty result set end_of_data to 1 beforehand; only an opened
    // query turns it back.
    it->end_of_data = 0;
    return KDX_SUCCESS;
}

// Modes 11 and 12: the "values" of a distinct reply.
int open_distinct(KDXIterator* it, const char* key, uint32_t mode) {
    KDXConnection* c = connection_of(it->handle);
    it->collection.reset(open_collection(it->handle, MD_TABLES));
    if (!it->collection) {
        post(it->handle, it->statement, "Fails to create schema collection");
        return KDX_ERROR;
    }
    bson_t command = BSON_INITIALIZER, reply;
    const owned_bson command_owner(&command);
    BSON_APPEND_UTF8(&command, "distinct", MD_TABLES);
    BSON_APPEND_UTF8(&command, "key", key);
    KDX_LOG(c, KDX_LOG_DETAIL, "command: %B", &command);
    bson_error_t error;
    const bool ok = mongoc_collection_command_simple(it->collection.get(), &command, nullptr, &reply, &error);
    const owned_bson reply_owner(&reply);
    it->mode = mode;
    // Stays at the end unless a values array is found below, so a failed command or an unexpected
    // reply reads as no rows.
    it->end_of_data = 1;
    if (!ok) {
        post_error_text(it->handle, it->statement, error);
        return KDX_ERROR;
    }
    // The list iterator set up below points into the document's memory. It must walk the
    // iterator's own copy, since reply is destroyed when this function returns.
    kdx_own_document(it, bson_copy(&reply));
    bson_iter_t values;
    // After the recursion the iterator stands before the first element; md_values_fetch moves it
    // onto one, so the first fetch yields the first value.
    if (it->document && bson_iter_init_find(&values, it->document, "values") && BSON_ITER_HOLDS_ARRAY(&values) &&
        bson_iter_recurse(&values, &it->walk.list_iter))
        it->end_of_data = 0;
    return KDX_SUCCESS;
}

// The key of a catalog form's table: catalog (the data source's database
// when none is given) and table; false when no table is given.
bool table_argument(KDXIterator* it, const CatalogArgs& a) {
    std::string name;
    if (!kdx_catalog_argument(a.table.text, a.table.length, &name)) return false;
    kdx_remove_escapes(&name);
    // The catalog and table stored here serve twice: as the filter of the query, and later as the
    // catalog and table columns of the key and statistics rows.
    it->walk.catalog = catalog_or_database(it->handle, a.catalog.text, a.catalog.length);
    it->walk.table_name = name;
    return true;
}

// Dates and times have two codes, the older 9 to 11 and the newer 91 to 93, and both give the same
// name. A code without a case is reported as VARCHAR.
const char* odbc2_type_name(int32_t t) {
    switch (t) {
    case 1: return "CHAR";
    case 2: return "NUMERIC";
    case 3: return "DECIMAL";
    case 4: return "INTEGER";
    case 5: return "SMALLINT";
    case 6: return "FLOAT";
    case 7: return "REAL";
    case 8: return "DOUBLE";
    case 9:
    case 91: return "DATE";
    case 10:
    case 92: return "TIME";
    case 11:
    case 93: return "TIMESTAMP";
    case -9: return "WVARCHAR";
    case -8: return "WCHAR";
    case -6: return "TINYINT";
    case -5: return "BIGINT";
    case -7: return "BIT";
    case -4: return "LONGVARBINARY";
    case -3: return "VARBINARY";
    case -2: return "BINARY";
    case -1: return "LONGNVARCHAR";
    default: return "VARCHAR";
    }
}

// Produces one column of the current column row, by its number in the SQLColumns result. The sizes
// are worked out from the stored type, length, precision and scale on each call; nothing is kept
// between calls.
int md_columns_get_data(KDXIterator* it, int32_t column, void* buffer, int64_t length, int64_t* out) {
    const bson_t* d = it->document;
    int32_t t = 0;
    const bool has_type = field_int(d, "sql_type", &t);
    const int32_t len = field_int_or_zero(d, "length");
    const int32_t precision = field_int_or_zero(d, "precision");
    const int32_t scale = field_int_or_zero(d, "scale");
    std::string mongo_name;
    const bool has_mongo_name = field_text(d, "mongo_name", &mongo_name);
    // These columns are derived from the SQL type, so without a stored type they are NULL instead
    // of values computed for type 0.
    if (!has_type && ((column >= 5 && column <= 10) || (column >= 14 && column <= 16))) return kdx_put_null(out);
    const TypeSizes sizes = md_type_sizes(t, len, precision, scale);
    switch (column) {
    case 1: return put_field_text(d, "sql_catalog", buffer, length, out);
    case 2: return put_field_text(d, "sql_schema", buffer, length, out);
    case 3: return put_field_text(d, "sql_table", buffer, length, out);
    case 4: return put_field_text(d, "sql_name", buffer, length, out);
    case 5: {
        int32_t reported = t;
        // The application gets the date codes of the ODBC version it asked for, whichever set is
        // stored. The two sets lie 82 apart: for version 3 a stored 9 is reported as 91 and 11 as
        // 93, while for another version 93 becomes 11. Codes already in the right set pass
        // unchanged.
        if (it->handle->odbc_version == 3) {
            if (t >= 9 && t <= 11) reported = t + 82;
        } else if (t >= 91 && t <= 93) {
            reported = t - 82;
        }
        return kdx_put_int(reported, buffer, length, out);
    }
    case 6: return kdx_put_text(odbc2_type_name(t), buffer, length, out);
    case 7: return kdx_put_int(sizes.column_size, buffer, length, out);
    case 8: return kdx_put_int(sizes.octet_length, buffer, length, out);
    case 9:
        // A negative digit count marks a type for which decimal digits do not apply, while 0 is a
        // real answer, hence the test for less than zero.
        return sizes.decimal_digits < 0 ? kdx_put_null(out) : kdx_put_int(sizes.decimal_digits, buffer, length, out);
    case 10: return sizes.radix > 0 ? kdx_put_int(sizes.radix, buffer, length, out) : kdx_put_null(out);
    // MongoDB gives each stored document an _id, so a column mapped to exactly that field is
    // reported as not nullable. Other fields may be absent from a document and are nullable.
    // Column 18 gives the same answer as text, so the two must be changed together.
    case 11: return has_mongo_name ? kdx_put_int(mongo_name == "_id" ? 0 : 1, buffer, length, out) : kdx_put_null(out);
    case 14: return kdx_put_int(t, buffer, length, out);
    case 15: {
        int32_t sub = 0;
        if (t == 9 || t == 91) sub = 1;
        else if (t == 10 || t == 92) sub = 2;
        else if (t == 11 || t == 93) sub = 3;
        return kdx_put_int(sub, buffer, length, out);
    }
    case 16: {
        // The length in bytes applies to character and binary types only; numbers and dates get
        // NULL here, although column 8 gives them a size.
        const bool sized = t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR || t == SQL_WCHAR ||
                           t == SQL_WVARCHAR || t == SQL_WLONGVARCHAR || t == SQL_BINARY || t == SQL_VARBINARY ||
                           t == SQL_LONGVARBINARY;
        return sized ? kdx_put_int(sizes.octet_length, buffer, length, out) : kdx_put_null(out);
    }
    // documents_read is not a plain row count in this mode: md_columns_fetch restarts it at 1 for
    // each table.
    case 17: return kdx_put_int(it->documents_read, buffer, length, out);
    case 18:
        return has_mongo_name ? kdx_put_text(mongo_name == "_id" ? "NO" : "YES", buffer, length, out)
                              : kdx_put_null(out);
    default: return kdx_put_null(out);
    }
}

int md_tables_get_data(KDXIterator* it, int32_t column, void* buffer, int64_t length, int64_t* out) {
    static const char* const fields[] = {"sql_catalog", "sql_schema", "sql_table", "type"};
    // The range test also protects the array lookup below, where column 1 is fields[0]. Columns
    // past the fourth have no stored field and are NULL.
    if (column < 1 || column > 4) return kdx_put_null(out);
    return put_field_text(it->document, fields[column - 1], buffer, length, out);
}

// The distinct modes fill a single column: wanted is 1 for catalogs and 2 for schemas, and the
// rest of the row is NULL. The value comes from the element the list iterator stands on, so a
// fetch must have succeeded first. Elements that are not strings are reported as NULL.
int md_values_get_data(KDXIterator* it, int32_t column, int32_t wanted, void* buffer, int64_t length, int64_t* out) {
    if (column != wanted || !BSON_ITER_HOLDS_UTF8(&it->walk.list_iter)) return kdx_put_null(out);
    uint32_t n = 0;
    const char* text = bson_iter_utf8(&it->walk.list_iter, &n);
    return kdx_put_text(std::string(text, n), buffer, length, out);
}

// The catalog and table are those the caller asked for, taken from the walk state, and the schema
// is the constant "dbo". Only the column name, its place in the key and the index name come from
// the document.
int md_primary_keys_get_data(KDXIterator* it, int32_t column, void* buffer, int64_t length, int64_t* out) {
    switch (column) {
    case 1: return kdx_put_text(it->walk.catalog, buffer, length, out);
    case 2: return kdx_put_text("dbo", buffer, length, out);
    case 3: return kdx_put_text(it->walk.table_name, buffer, length, out);
    case 4: return put_field_text(it->document, "sql_col_name", buffer, length, out);
    case 5: {
        int32_t value;
        return field_int(it->document, "index", &value) ? kdx_put_int(value, buffer, length, out) : kdx_put_null(out);
    }
    case 6: return put_field_text(it->document, "index_name", buffer, length, out);
    default: return kdx_put_null(out);
    }
}

int md_special_columns_get_data(KDXIterator* it, int32_t column, void* buffer, int64_t length, int64_t* out) {
    // sub_position is an index into the columns of the table description, set by the fetch.
    // Without a description or a valid position there is no column to describe, so the answer is
    // NULL.
    if (!it->table || it->walk.sub_position < 0 || it->walk.sub_position >= it->table->column_count)
        return kdx_put_null(out);
    const KDXSchemaColumn* c = it->table->columns[it->walk.sub_position].get();
    const TypeSizes sizes = md_type_sizes(c->sql_type, c->length, c->precision, c->scale);
    switch (column) {
    case 1: return kdx_put_int(SQL_SCOPE_SESSION, buffer, length, out);
    case 2: return c->sql_name ? kdx_put_text(c->sql_name.c_str(), buffer, length, out) : kdx_put_null(out);
    case 3: return kdx_put_int(c->sql_type, buffer, length, out);
    // The type name here is that of the BSON type, unlike the column list, which names the SQL
    // type.
    case 4: return kdx_put_text(bson_type_name(c->mongo_type), buffer, length, out);
    case 5: return kdx_put_int(sizes.column_size, buffer, length, out);
    case 6: return kdx_put_int(sizes.octet_length, buffer, length, out);
    case 7:
        return sizes.decimal_digits < 0 ? kdx_put_null(out) : kdx_put_int(sizes.decimal_digits, buffer, length, out);
    case 8: return kdx_put_int(SQL_PC_NOT_PSEUDO, buffer, length, out);
    default: return kdx_put_null(out);
    }
}

// Serves two kinds of rows. The first three columns are common to both; after that sub_position
// tells the single table row (-1) from the rows of index columns (0 and up).
int md_statistics_get_data(KDXIterator* it, int32_t column, void* buffer, int64_t length, int64_t* out) {
    if (column < 1 || column > 13) return KDX_SUCCESS;
    switch (column) {
    case 1: return kdx_put_text(it->walk.catalog, buffer, length, out);
    case 2: return kdx_put_text("dbo", buffer, length, out);
    case 3: return kdx_put_text(it->walk.table_name, buffer, length, out);
    default: break;
    }
    const bool statistics_row = it->walk.sub_position == -1;
    if (statistics_row) {
        // The table row carries only its type and its row count; the columns that describe an
        // index are NULL in it.
        if (column == 11) return kdx_put_table_rows(it->walk.table_rows, buffer, length, out);
        return column == 7 ? kdx_put_int(SQL_TABLE_STAT, buffer, length, out) : kdx_put_null(out);
    }
    const bson_t* d = it->document;
    switch (column) {
    // The column asks whether the index is not unique, so the stored flag is inverted: true gives
    // 0, and false or a missing flag gives 1.
    case 4: return kdx_put_int(field_is_true(d, "unique") ? 0 : 1, buffer, length, out);
    case 5: return kdx_put_text("dbo", buffer, length, out);
    case 6: return put_field_text(d, "index_name", buffer, length, out);
    case 7:
        return kdx_put_int(field_is_true(d, "primary") ? SQL_INDEX_CLUSTERED : SQL_INDEX_OTHER, buffer, length, out);
    case 8: {
        int32_t value;
        return field_int(d, "index", &value) ? kdx_put_int(value, buffer, length, out) : kdx_put_null(out);
    }
    case 9: {
        // The column name is taken from the table description rather than the index document, and
        // the position is checked against column_count before it is used.
        const KDXSchemaColumn* c =
            it->table && it->walk.sub_position >= 0 && it->walk.sub_position < it->table->column_count
                ? it->table->columns[it->walk.sub_position].get()
                : nullptr;
        return c && c->sql_name ? kdx_put_text(c->sql_name.c_str(), buffer, length, out) : kdx_put_null(out);
    }
    case 10: return kdx_put_text(field_is_false(d, "asc") ? "D" : "A", buffer, length, out);
    default: return kdx_put_null(out);
    }
}

// The key column named by the current index document, or -1.
int32_t key_column_of_document(KDXIterator* it) {
    // The lookup goes through the cached description, which holds visible columns only. An index
    // entry that names a hidden or unknown column therefore gives -1.
    std::string name;
    if (!field_text(it->document, "sql_col_name", &name)) return -1;
    return find_column(it->table, name);
}

int md_special_columns_fetch(KDXIterator* it) {
    int result = next_document(it);
    if (result != KDX_SUCCESS) return result;
    // Remembers which column of the description the key entry stands for;
    // md_special_columns_get_data reads the row through this position, so KDX_SUCCESS is returned
    // only when it is valid.
    it->walk.sub_position = key_column_of_document(it);
    if (it->walk.sub_position >= 0) return KDX_SUCCESS;
    it->end_of_data = 1;
    return KDX_NO_DATA;
}

// Steps through a small state kept in sub_position: -2 is not started, -1 the table row, 0 and up
// an index column. The first call reads a document but shows the table row; the second shows that
// same document as an index row; later calls read on. With two index documents the calls give the
// table row, the first entry, the second entry and then KDX_NO_DATA.
int md_statistics_fetch(KDXIterator* it) {
    if (it->walk.sub_position == -2) {
        int result = next_document(it);
        if (result == KDX_SUCCESS) it->walk.sub_position = -1;
        return result;
    }
    // After the table row the document already held has not been shown yet; reading another here
    // would lose the first index entry.
    if (it->walk.sub_position != -1) {
        int result = next_document(it);
        if (result != KDX_SUCCESS) return result;
    }
    it->walk.sub_position = key_column_of_document(it);
    if (it->walk.sub_position >= 0) return KDX_SUCCESS;
    it->end_of_data = 1;
    return KDX_NO_DATA;
}

// A column document's table, as one text: catalog, schema and table, each
// after its length, so that no two tables share a key.
std::string table_key(const bson_t* document) {
    std::string key, part;
    for (const char* field : {"sql_catalog", "sql_schema", "sql_table"}) {
        // field_text leaves its output alone when the field is missing, so part would still hold
        // the previous field's text. A missing part is written as "0:"; catalog "db", schema "dbo"
        // and table "t" give "2:db3:dbo1:t".
        if (!field_text(document, field, &part)) part.clear();
        key += std::to_string(part.size()) + ":" + part;
    }
    return key;
}

// The next column row: ORDINAL_POSITION (documents_read) counts the visible
// columns of the row's own table from 1, the column name given (if any)
// passes over the others.
int md_columns_fetch(KDXIterator* it) {
    while (true) {
        const int result = next_document(it);
        if (result != KDX_SUCCESS) return result;
        const std::string key = table_key(it->document);
        // A table's key is never empty (each part is written with its
        // length), so an empty one is no table counted yet.
        if (key != it->walk.counted_table) {
            it->walk.counted_table = key;
            // next_document has already counted this row, so the restart value is 1, not 0. Two
            // columns of one table followed by one of another are numbered 1, 2, 1. This depends
            // on the sort that MD_KDXColumns asks for: rows of different tables mixed together
            // would restart the count at each change.
            it->documents_read = 1;
        }
        std::string name;
        // The name is tested after the row was counted. Asking for the third column of a table
        // passes over two rows and reports the match with position 3.
        if (it->walk.column_name.empty() ||
            (field_text(it->document, "sql_name", &name) && name == it->walk.column_name))
            return KDX_SUCCESS;
    }
}

// Moves through the array inside the iterator's own document; no request goes to the server.
int md_values_fetch(KDXIterator* it) {
    if (bson_iter_next(&it->walk.list_iter)) return KDX_SUCCESS;
    it->end_of_data = 1;
    return KDX_NO_DATA;
}

// Common start of the modes that read one table's keys.
int open_key_query(KDXIterator* it, const char* name, const bson_t* filter) {
    // The entries come back in key order because of the sort on "index", which the primary key and
    // statistics rows depend on. The mode and walk state are left to the caller.
    bson_t opts = BSON_INITIALIZER;
    const owned_bson opts_owner(&opts);
    sort_by_index(&opts);
    const int result = open_query(it, MD_INDEX, filter, &opts);
    KDX_LOG(connection_of(it->handle), KDX_LOG_EXIT, "%s - %s", name, result_name(result));
    return result;
}

} // namespace

int md_collection_exists(KDXHandle* handle, void* statement, mongoc_database_t* database, const char* name,
                         bool* exists) {
    return collection_exists(handle, statement, database, name, exists);
}

// Makes sure that one schema collection exists. created may be null; when given, it becomes 1 only
// if this very call made the collection, which init_schema uses to decide whether indexes are to
// be built. An existing collection gives KDX_SUCCESS with created at 0.
int ensure_schema_collection(KDXHandle* handle, void* statement, const char* name, int* created) {
    KDXConnection* c = connection_of(handle);
    if (created) *created = 0;
    // Without an open schema client the owner holds null, and the test below reports it instead of
    // running commands on a null database.
    const owned_database owned(
        c && c->schema_open ? mongoc_client_get_database(c->schema_client.get(), c->schema_database.c_str()) : nullptr);
    mongoc_database_t* database = owned.get();
    if (!database) {
        post(handle, statement, "Fails to create database");
        return KDX_ERROR;
    }
    bool exists = false;
    int result = collection_exists(handle, statement, database, name, &exists);
    if (result == KDX_SUCCESS && !exists) {
        bson_t command = BSON_INITIALIZER, reply;
        const owned_bson command_owner(&command);
        BSON_APPEND_UTF8(&command, "create", name);
        KDX_LOG(c, KDX_LOG_DETAIL, "command: %B", &command);
        bson_error_t error;
        const bool ok = mongoc_database_command_simple(database, &command, nullptr, &reply, &error);
        const owned_bson reply_owner(&reply);
        if (ok) {
            if (created) *created = 1;
        } else if (!is_server_error(error, namespace_exists)) {
            // Another connection making the same collection meanwhile is
            // not a failure: the collection exists either way.
            post_error_text(handle, statement, error);
            KDX_LOG(c, KDX_LOG_EXIT, "init_schema - %s", result_name(KDX_ERROR));
            result = KDX_ERROR;
        }
    }
    return result;
}

// Runs its work once per connection: schema_ready makes later calls return at once. It is set only
// after all three collections were handled, so a call that failed is followed by a full pass the
// next time.
int init_schema(KDXHandle* handle, void* statement) {
    KDXConnection* c = connection_of(handle);
    if (c && c->schema_ready) return KDX_SUCCESS;
    for (const char* name : {MD_TABLES, MD_COLUMNS, MD_INDEX}) {
        int created = 0;
        if (ensure_schema_collection(handle, statement, name, &created) != KDX_SUCCESS) return KDX_ERROR;
        // Indexes are built only for a collection made by this call; one that was there before is
        // left as it is.
        if (!created) continue;
        const owned_collection owned(open_collection(handle, name));
        mongoc_collection_t* collection = owned.get();
        if (!collection) {
            post(handle, statement, "Fails to create schema collection");
            KDX_LOG(c, KDX_LOG_ERROR, "init_schema('%s','%s') - Fails to create schema collection", name,
                    c->schema_database.c_str());
            return KDX_ERROR;
        }
        int result = KDX_SUCCESS;
        // The test of result stops further index builds after the first failure, whose code is
        // then returned.
        for (const schema_index& index : schema_indexes)
            if (result == KDX_SUCCESS && !std::strcmp(index.collection, name))
                result = create_index(handle, statement, collection, index);
        if (result != KDX_SUCCESS) return result;
    }
    // The connection cannot be null here: without one, ensure_schema_collection would already have
    // failed in the first round.
    c->schema_ready = 1;
    return KDX_SUCCESS;
}

// Tests whether the schema database describes at least one table, by reading a single document
// with an empty filter. An empty or absent database gives a warning and KDX_SUCCESS_WITH_INFO
// rather than an error, since tables may still be created.
int check_schema_database(KDXHandle* handle) {
    KDXConnection* c = connection_of(handle);
    const owned_collection tables(open_collection(handle, MD_TABLES));
    if (!tables) {
        post(handle, nullptr, "Fails to create schema collection");
        return KDX_ERROR;
    }
    bson_t filter = BSON_INITIALIZER, opts = BSON_INITIALIZER;
    const owned_bson filter_owner(&filter), opts_owner(&opts);
    BSON_APPEND_INT64(&opts, "limit", 1);
    const owned_cursor cursor(mongoc_collection_find_with_opts(tables.get(), &filter, &opts, nullptr));
    const bson_t* document;
    const bool described = mongoc_cursor_next(cursor.get(), &document);
    bson_error_t error;
    // Must come before described is used: a failed read also leaves it false and would otherwise
    // be reported as an empty schema database.
    if (mongoc_cursor_error(cursor.get(), &error)) {
        KDX_LOG(c, KDX_LOG_ERROR, "check_schema_database('%s') - err = '%s'", c->schema_database.c_str(),
                error.message);
        post_error_text(handle, nullptr, error);
        return KDX_ERROR;
    }
    if (described) return KDX_SUCCESS;
    // Every table would be missing without a word: say which database was
    // named, since a mistyped name is the usual cause.
    const std::string message = std::string("The schema database '") + c->schema_database +
                                "' does not exist or describes no tables: no table can be found until it is "
                                "filled by CREATE TABLE (create_on_existing for existing collections) or the "
                                "schema editor";
    kdx_post_error(handle, handle->engine_connection, diag_state::backend_warning, 0, KDX_COMPONENT, message.c_str());
    return KDX_SUCCESS_WITH_INFO;
}

// Reads one table's description in two queries, first the table document and then its visible
// columns in order. Returns a new description owned by the caller, or null after a diagnostic was
// posted. Until the final release the description belongs to a local owner, so the early returns
// free whatever was built.
KDXTableSchema* extract_md_schema(KDXHandle* handle, void* statement, const char* table, const char* catalog) {
    KDXConnection* c = connection_of(handle);
    const std::string t = table ? table : "", k = catalog ? catalog : "";
    KDX_LOG(c, KDX_LOG_ENTRY, "extract_md_schema('%s','%s')", table, catalog);

    const owned_collection tables(open_collection(handle, MD_TABLES));
    const owned_collection columns(open_collection(handle, MD_COLUMNS));
    owned_table_schema schema(new (std::nothrow) KDXTableSchema);
    if (!schema) {
        post(handle, statement, diag_state::backend_memory.format, diag_state::backend_memory);
        return nullptr;
    }
    if (!tables || !columns) {
        post(handle, statement, "Fails to create schema collection");
        KDX_LOG(c, KDX_LOG_EXIT, "extract_md_schema('%s','%s') - Fails to create schema collection", table, catalog);
        return nullptr;
    }
    schema->handle = handle;

    bson_t filter = BSON_INITIALIZER;
    const owned_bson filter_owner(&filter);
    append_table_key(&filter, k, t);
    KDX_LOG(c, KDX_LOG_DETAIL, "query %B", &filter);
    owned_cursor cursor(mongoc_collection_find_with_opts(tables.get(), &filter, nullptr, nullptr));
    const bson_t* document;
    bool out_of_memory = false;
    std::string bad_path; // why the description is refused
    try {
        // Only the first matching table document is used. Finding none is not an error at this
        // point: the collection and database names stay unset and the columns are read all the
        // same.
        if (mongoc_cursor_next(cursor.get(), &document)) {
            std::string text;
            if (field_text(document, "mongo_name", &text)) schema->collection = text;
            if (field_text(document, "mongo_database", &text)) schema->database = text;
            schema->virtual_array = field_is_true(document, "virtual_array") ? 1 : 0;
        }
    } catch (const std::bad_alloc&) {
        out_of_memory = true;
    }

    // The filter is reused for the columns, so this condition is added only after the table query
    // was started; it is not meant to narrow that one.
    BSON_APPEND_BOOL(&filter, "visible", true);
    bson_t opts = BSON_INITIALIZER;
    const owned_bson opts_owner(&opts);
    sort_by_index(&opts);
    KDX_LOG(c, KDX_LOG_DETAIL, "query %B", &filter);
    cursor.reset(mongoc_collection_find_with_opts(columns.get(), &filter, &opts, nullptr));
    // The loop body is a try block, so an allocation failure in one round becomes a flag that ends
    // the loop and is posted as a memory error below, instead of an exception leaving this
    // function.
    while (!out_of_memory && mongoc_cursor_next(cursor.get(), &document)) try {
            std::unique_ptr<KDXSchemaColumn> column = make_column(document);
            // A path the server would read as an operator, or one with an
            // empty component, would change what a filter, projection or
            // update does: the table is refused rather than read wrongly.
            if (column->mongo_name && !md_valid_field_path(column->mongo_name.c_str())) {
                const std::string message = std::string("Invalid field path '") + column->mongo_name.c_str() +
                                            "' of column '" + (column->sql_name ? column->sql_name.c_str() : "") +
                                            "' in the schema database";
                bad_path = message;
                break;
            }
            // A column description holds 127 bytes of name: a longer name cut
            // there would name another column, or none.
            if (column->sql_name && std::strlen(column->sql_name) >= static_cast<size_t>(KDX_NAME_SIZE)) {
                bad_path = std::string("Column name '") + column->sql_name.c_str() +
                           "' in the schema database is longer than " + std::to_string(KDX_NAME_SIZE - 1) + " bytes";
                break;
            }
            // In a virtual table the first visible column with mongo_type -1, in index order,
            // gives the array path; later ones do not replace it. The test has to come before the
            // column is moved into the list, after which the pointer is empty.
            if (schema->virtual_array && !schema->array_path && column->mongo_type == -1 && column->mongo_name)
                schema->array_path = column->mongo_name;
            schema->columns.push_back(std::move(column));
            // column_count is kept equal to the size of columns; the loops and range checks in the
            // other functions rely on it as their bound.
            schema->column_count++;
        } catch (const std::bad_alloc&) {
            out_of_memory = true;
        }
    if (!bad_path.empty()) {
        post(handle, statement, bad_path);
        KDX_LOG(c, KDX_LOG_EXIT, "extract_md_schema('%s','%s') - %s", table, catalog, bad_path.c_str());
        return nullptr;
    }
    bson_error_t error;
    // A cursor that stopped on an error looks like one that reached its end, so the columns read
    // so far are accepted only after this test.
    const bool failed = mongoc_cursor_error(cursor.get(), &error);

    if (!failed && !out_of_memory) {
        KDX_LOG(c, KDX_LOG_EXIT, "extract_md_schema('%s','%s') - OK", table, catalog);
        return schema.release();
    }
    if (failed) {
        post_error_text(handle, statement, error);
        KDX_LOG(c, KDX_LOG_EXIT, "extract_md_schema('%s','%s') - err = '%s'", table, catalog, error.message);
    } else {
        post(handle, statement, diag_state::backend_memory.format, diag_state::backend_memory);
    }
    return nullptr;
}

// Looks in the handle's cache first and reads the schema database only on a miss. A failed read is
// not cached, so the next call tries again. The description is shared: users hand it back with
// kdx_release_table_schema and do not delete it.
KDXTableSchema* md_table_schema(KDXHandle* handle, void* statement, const char* table, const char* catalog) {
    const char* t = table ? table : "";
    const char* k = catalog ? catalog : "";
    if (KDXTableSchema* hit = kdx_cached_table_schema(handle, k, t)) return hit;
    KDXTableSchema* read = extract_md_schema(handle, statement, t, k);
    if (read) kdx_cache_table_schema(handle, k, t, read);
    return read;
}

// Makes later lookups read the schema database again. Descriptions nobody uses are dropped at
// once; those with a use count are still referred to by running work, so they are only marked
// stale and stay in place.
void md_forget_descriptions(KDXHandle* handle) {
    handle->schema_cache.remove_if([](const SchemaCacheEntry& e) { return e.use_count == 0; });
    for (SchemaCacheEntry& entry : handle->schema_cache) entry.stale = true;
    handle->schema_cache_current.clear();
}

// Finds the stored name for the one asked for. Zero matches give KDX_TABLE_NOT_FOUND without a
// diagnostic, more than one gives an error, and in the any-case form the picker receives table as
// the place for its choice.
int md_resolve_table(KDXHandle* handle, void* statement, const std::string& catalog, int32_t quoted,
                     std::string* table) {
    KDXConnection* c = connection_of(handle);
    const owned_collection tables(open_collection(handle, MD_TABLES));
    if (!tables) {
        post(handle, statement, "Fails to create schema collection");
        return KDX_ERROR;
    }
    bson_t filter = BSON_INITIALIZER, opts = BSON_INITIALIZER, projection;
    const owned_bson filter_owner(&filter), opts_owner(&opts);
    BSON_APPEND_UTF8(&filter, "sql_catalog", catalog.c_str());
    const bool any_case = kdx_name_any_case(handle, quoted);
    // Exactly the name, or (any case) every table of the catalog to choose from.
    if (!any_case) BSON_APPEND_UTF8(&filter, "sql_table", table->c_str());
    // Only the name is compared, so the rest of each table document is not fetched; this matters
    // when the whole catalog is read.
    BSON_APPEND_DOCUMENT_BEGIN(&opts, "projection", &projection);
    BSON_APPEND_INT32(&projection, "sql_table", 1);
    bson_append_document_end(&opts, &projection);
    KDX_LOG(c, KDX_LOG_DETAIL, "query: %B", &filter);
    const owned_cursor cursor(mongoc_collection_find_with_opts(tables.get(), &filter, &opts, nullptr));
    std::vector<std::string> names;
    int32_t exact = 0;
    const bson_t* document;
    std::string name;
    while (mongoc_cursor_next(cursor.get(), &document)) {
        if (!field_text(document, "sql_table", &name)) continue;
        if (name == *table) ++exact;
        names.push_back(name);
    }
    bson_error_t error;
    // Checked before the matches are counted, so that a broken read is not taken for a missing
    // table.
    if (mongoc_cursor_error(cursor.get(), &error)) {
        post_error_text(handle, statement, error);
        return KDX_ERROR;
    }
    // An exact match wins over those that differ in case. With "Orders" and "orders" stored,
    // asking for "orders" counts one exact match and succeeds; the any-case choice is made only
    // when no exact one exists and the rules for the name allow it.
    const int32_t count = exact > 0 || !any_case ? exact : kdx_pick_any_case(names, *table, table);
    if (count == 0) return KDX_TABLE_NOT_FOUND;
    if (count > 1) {
        post(handle, statement, "Ambiguious table name");
        return KDX_ERROR;
    }
    return KDX_SUCCESS;
}

// Turns a name from a statement into the table's catalog, stored name, column count and key count.
// The name is folded, then resolved to its stored spelling, and only that spelling is used for the
// description and the key query. out is filled only on success.
int MD_KDXGetTableInfo(void* statement, KDXHandle* handle, const KDXQualifiedName& asked, KDXTableInfo* out) {
    KDXConnection* c = connection_of(handle);
    KDX_LOG(c, KDX_LOG_ENTRY, "MD_KDXGetTableInfo");
    auto done = [c](int result) {
        KDX_LOG(c, KDX_LOG_EXIT, "MD_KDXGetTableInfo - %s", result_name(result));
        return result;
    };
    std::string t = kdx_fold_name(handle, asked.table, asked.table_quoted);
    const std::string k = asked.catalog && *asked.catalog ? kdx_fold_name(handle, asked.catalog, asked.catalog_quoted)
                                                          : std::string(c ? c->database.c_str() : "");
    if (const int resolved = md_resolve_table(handle, statement, k, asked.table_quoted, &t); resolved != KDX_SUCCESS)
        return done(resolved);

    bson_t filter = BSON_INITIALIZER;
    const owned_bson filter_owner(&filter);
    BSON_APPEND_UTF8(&filter, "sql_catalog", k.c_str());
    BSON_APPEND_UTF8(&filter, "sql_table", t.c_str());
    bson_error_t error;
    KDXTableSchema* schema = md_table_schema(handle, statement, t.c_str(), k.c_str());
    if (!schema) return done(KDX_ERROR);
    const owned_collection index(open_collection(handle, MD_INDEX));
    BSON_APPEND_BOOL(&filter, "primary", true);
    KDX_LOG(c, KDX_LOG_DETAIL, "query: %B", &filter);
    // -1 stands for both failures, a collection that could not be opened and a count that failed.
    // The branch below tells them apart by index, since error is filled only when the count ran.
    const int64_t keys =
        index ? mongoc_collection_count_documents(index.get(), &filter, nullptr, nullptr, nullptr, &error) : -1;
    if (keys < 0) {
        // The description was taken from the cache above and has to be given back on this path as
        // well as on the successful one.
        kdx_release_table_schema(handle, schema, 1);
        if (index) post_error_text(handle, statement, error);
        else post(handle, statement, "Fails to create schema collection");
        return done(KDX_ERROR);
    }
    std::snprintf(out->catalog, sizeof out->catalog, "%s", k.c_str());
    std::snprintf(out->schema, sizeof out->schema, "dbo");
    std::snprintf(out->table, sizeof out->table, "%s", t.c_str());
    out->column_count = schema->column_count;
    // A table without a primary key reports one key column. MD_KDXTablePKInfo does likewise and
    // returns a single entry for it, so the two numbers must stay in agreement.
    out->key_count = keys > 0 ? static_cast<int32_t>(keys) : 1;
    kdx_release_table_schema(handle, schema, 1);
    return done(KDX_SUCCESS);
}

// Describes the primary key as positions in the caller's column array, in key order. columns must
// hold at least table->column_count entries. The key is cleared first, so a failure does not leave
// an earlier table's key behind.
int MD_KDXTablePKInfo(KDXHandle* handle, KDXKeyDescription* key, const KDXTableInfo* table,
                      const KDXColumnInfo* columns) {
    KDXConnection* c = connection_of(handle);
    KDX_LOG(c, KDX_LOG_ENTRY, "MD_KDXTablePKInfo");
    auto done = [c](int result) {
        KDX_LOG(c, KDX_LOG_EXIT, "MD_KDXTablePKInfo - %s", result_name(result));
        return result;
    };
    *key = KDXKeyDescription{};
    const owned_collection index(open_collection(handle, MD_INDEX));
    if (!index) {
        post(handle, nullptr, "Fails to create schema collection");
        return done(KDX_ERROR);
    }
    bson_t filter = BSON_INITIALIZER, opts = BSON_INITIALIZER;
    const owned_bson filter_owner(&filter), opts_owner(&opts);
    BSON_APPEND_UTF8(&filter, "sql_catalog", table->catalog);
    BSON_APPEND_UTF8(&filter, "sql_table", table->table);
    BSON_APPEND_BOOL(&filter, "primary", true);
    sort_by_index(&opts);
    KDX_LOG(c, KDX_LOG_DETAIL, "query: %B", &filter);
    const owned_cursor cursor(mongoc_collection_find_with_opts(index.get(), &filter, &opts, nullptr));
    const bson_t* document;
    while (mongoc_cursor_next(cursor.get(), &document)) {
        std::string name;
        // Entries past KDX_MAX_KEY_COLUMNS are passed over, which keeps the write into keys within
        // its array.
        if (!field_text(document, "sql_col_name", &name) || key->count >= KDX_MAX_KEY_COLUMNS) continue;
        for (int32_t i = 0; i < table->column_count; ++i) {
            if (name != columns[i].name) continue;
            KDXKeyColumn& entry = key->keys[key->count++];
            std::snprintf(entry.name, sizeof entry.name, "%s", columns[i].name);
            // The position counts from 0 in the caller's array and is independent of the place in
            // the key: a key on the third column alone gives keys[0].column = 2.
            entry.column = i;
            break;
        }
    }
    bson_error_t error;
    const bool failed = mongoc_cursor_error(cursor.get(), &error);
    if (failed) {
        post_error_text(handle, nullptr, error);
        return done(KDX_ERROR);
    }
    // No usable key entry was found: one entry with the marker -2 is returned instead of an empty
    // key, matching the key count of 1 from MD_KDXGetTableInfo. Real positions start at 0, so the
    // marker cannot be confused with one.
    if (key->count == 0) {
        key->count = 1;
        key->keys[0].column = -2;
    }
    return done(KDX_SUCCESS);
}

int MD_KDXTables(KDXIterator* it, const CatalogArgs& a) {
    KDXConnection* c = connection_of(it->handle);
    KDX_LOG(c, KDX_LOG_ENTRY, "MD_KDXTables");
    auto done = [c](int result) {
        KDX_LOG(c, KDX_LOG_EXIT, "MD_KDXTables - %s", result_name(result));
        return result;
    };
    // Three special forms of the call list catalogs, schemas or table types instead of tables.
    // They set up the iterator themselves and return here; only a search goes on to build a
    // filter.
    switch (kdx_tables_request_of(a)) {
    case kdx_tables_request::catalogs: return done(open_distinct(it, "sql_catalog", KDX_MODE_MD_CATALOGS));
    case kdx_tables_request::schemas: return done(open_distinct(it, "sql_schema", KDX_MODE_MD_SCHEMAS));
    case kdx_tables_request::table_types: return done(kdx_begin_table_types(it) ? KDX_SUCCESS : KDX_ERROR);
    case kdx_tables_request::search: break;
    }

    std::string k, t;
    if (kdx_catalog_argument(a.catalog.text, a.catalog.length, &k)) kdx_remove_escapes(&k);
    if (kdx_catalog_argument(a.table.text, a.table.length, &t)) kdx_remove_escapes(&t);
    // "%" is every catalog, as an empty one is.
    if (k == "%") k.clear();
    const kdx_table_types wanted = kdx_parse_table_types(a.types.text, a.types.length);
    const bool want_tables = wanted.tables, want_system = wanted.system_tables;
    it->mode = KDX_MODE_MD_TABLES;
    // None of the requested types exists in the store, so the answer is an empty result and a
    // success, without a query.
    if (!want_tables && !want_system) {
        it->end_of_data = 1;
        return done(KDX_SUCCESS);
    }
    bson_t filter = BSON_INITIALIZER;
    const owned_bson filter_owner(&filter);
    if (!k.empty()) BSON_APPEND_UTF8(&filter, "sql_catalog", k.c_str());
    if (!t.empty() && t != "%") BSON_APPEND_UTF8(&filter, "sql_table", t.c_str());
    // A condition on the type is needed only when one of the two kinds is wanted. Tables alone
    // give type "TABLE", system tables alone "SYSTEM TABLE", and both together leave the filter
    // out.
    if (want_tables != want_system) BSON_APPEND_UTF8(&filter, "type", want_tables ? "TABLE" : "SYSTEM TABLE");
    const int result = open_query(it, MD_TABLES, &filter, nullptr);
    return done(result);
}

int MD_KDXColumns(KDXIterator* it, const CatalogArgs& a) {
    KDX_LOG(connection_of(it->handle), KDX_LOG_ENTRY, "MD_KDXColumns");
    std::string k, t, name;
    if (kdx_catalog_argument(a.catalog.text, a.catalog.length, &k)) kdx_remove_escapes(&k);
    if (kdx_catalog_argument(a.table.text, a.table.length, &t)) kdx_remove_escapes(&t);
    if (kdx_catalog_argument(a.column.text, a.column.length, &name)) kdx_remove_escapes(&name);
    // "%" stands for all columns, which md_columns_fetch expresses as an empty name.
    if (name == "%") name.clear();
    bson_t filter = BSON_INITIALIZER, opts = BSON_INITIALIZER, sort;
    const owned_bson filter_owner(&filter), opts_owner(&opts);
    append_table_key(&filter, k, t);
    BSON_APPEND_BOOL(&filter, "visible", true);
    // Each table's columns together and in order: md_columns_fetch numbers
    // them, and picks the named column itself so that its number is still
    // its place in the table.
    BSON_APPEND_DOCUMENT_BEGIN(&opts, "sort", &sort);
    for (const char* key : {"sql_catalog", "sql_schema", "sql_table", "index"}) BSON_APPEND_INT32(&sort, key, 1);
    bson_append_document_end(&opts, &sort);
    const int result = open_query(it, MD_COLUMNS, &filter, &opts);
    it->walk.column_name = name;
    // Clears the numbering state of an earlier use of the iterator, so that the first row counts
    // as the start of a new table.
    it->walk.counted_table.clear();
    it->documents_read = 0;
    it->mode = KDX_MODE_MD_COLUMNS;
    KDX_LOG(connection_of(it->handle), KDX_LOG_EXIT, "MD_KDXColumns - %s", result_name(result));
    return result;
}

int MD_KDXPrimaryKeys(KDXIterator* it, const CatalogArgs& a) {
    KDX_LOG(connection_of(it->handle), KDX_LOG_ENTRY, "MD_KDXPrimaryKeys");
    it->mode = KDX_MODE_MD_PRIMARY_KEYS;
    // The result starts out as empty; a call that names no table then succeeds with no rows, and
    // open_query lifts the mark once a query is set up.
    it->end_of_data = 1;
    if (!table_argument(it, a)) return KDX_SUCCESS;
    bson_t filter = BSON_INITIALIZER;
    const owned_bson filter_owner(&filter);
    append_table_key(&filter, it->walk.catalog, it->walk.table_name);
    BSON_APPEND_BOOL(&filter, "primary", true);
    const int result = open_key_query(it, "MD_KDXPrimaryKeys", &filter);
    return result;
}

int MD_KDXSpecialColumns(KDXIterator* it, const CatalogArgs& a) {
    KDX_LOG(connection_of(it->handle), KDX_LOG_ENTRY, "MD_KDXSpecialColumns");
    it->mode = KDX_MODE_MD_SPECIAL_COLUMNS;
    it->end_of_data = 1;
    // Columns that change by themselves on an update are not described in the store, so this form
    // has an empty result.
    if (a.identifier_type == SQL_ROWVER) return KDX_SUCCESS;
    if (!table_argument(it, a)) return KDX_SUCCESS;
    // An iterator that is used again may still hold a description; it is given back before the
    // pointer is replaced, or its use count would stay raised.
    kdx_release_table_schema(it->handle, it->table, 1);
    it->table = md_table_schema(it->handle, it->statement, it->walk.table_name.c_str(), it->walk.catalog.c_str());
    if (!it->table) return KDX_SUCCESS;
    bson_t filter = BSON_INITIALIZER;
    const owned_bson filter_owner(&filter);
    append_table_key(&filter, it->walk.catalog, it->walk.table_name);
    BSON_APPEND_BOOL(&filter, "primary", true);
    const int result = open_key_query(it, "MD_KDXSpecialColumns", &filter);
    return result;
}

int MD_KDXStatistics(KDXIterator* it, const CatalogArgs& a) {
    KDX_LOG(connection_of(it->handle), KDX_LOG_ENTRY, "MD_KDXStatistics (%p)", static_cast<void*>(it->handle));
    it->mode = KDX_MODE_MD_STATISTICS;
    it->end_of_data = 1;
    if (!table_argument(it, a)) return KDX_SUCCESS;
    kdx_release_table_schema(it->handle, it->table, 1);
    it->table = md_table_schema(it->handle, it->statement, it->walk.table_name.c_str(), it->walk.catalog.c_str());
    if (!it->table) return KDX_SUCCESS;
    bson_t filter = BSON_INITIALIZER;
    const owned_bson filter_owner(&filter);
    append_table_key(&filter, it->walk.catalog, it->walk.table_name);
    // Restricts the result only when unique indexes were asked for; otherwise all entries of the
    // table are read.
    if (a.unique == SQL_INDEX_UNIQUE) BSON_APPEND_BOOL(&filter, "unique", true);
    const int result = open_key_query(it, "MD_KDXStatistics", &filter);
    // Puts md_statistics_fetch in its starting state, so that the table row comes before the index
    // entries.
    it->walk.sub_position = -2;
    // A virtual table has a row per array element, which no count of the
    // documents tells.
    const char* database =
        it->table->database && *it->table->database ? it->table->database.c_str() : it->walk.catalog.c_str();
    // Worked out once here and shown later as column 11 of the table row. The collection is
    // counted in the database named by the description or, when that is empty, in the one named
    // like the catalog.
    it->walk.table_rows =
        it->table->virtual_array ? -1 : kdx_collection_rows(it->handle, database, it->table->collection);
    return result;
}

// Chooses the fetch by the mode that the opening function set. A new mode needs a case here and in
// md_get_data: without the first it yields no rows, without the second no values.
int md_fetch(KDXIterator* it) {
    switch (it->mode) {
    case KDX_MODE_MD_COLUMNS: return md_columns_fetch(it);
    case KDX_MODE_MD_TABLES:
    case KDX_MODE_MD_PRIMARY_KEYS: return next_document(it);
    case KDX_MODE_MD_CATALOGS:
    case KDX_MODE_MD_SCHEMAS: return md_values_fetch(it);
    case KDX_MODE_MD_SPECIAL_COLUMNS: return md_special_columns_fetch(it);
    case KDX_MODE_MD_STATISTICS: return md_statistics_fetch(it);
    default: return KDX_NO_DATA;
    }
}

// Catalog and schema lists share one handler and differ in the column they fill, 1 or 2. Reading a
// column does not move the iterator, so columns can be read in any order and more than once.
int md_get_data(KDXIterator* it, int32_t column, void* buffer, int64_t buffer_length, int64_t* out_length) {
    switch (it->mode) {
    case KDX_MODE_MD_COLUMNS: return md_columns_get_data(it, column, buffer, buffer_length, out_length);
    case KDX_MODE_MD_TABLES: return md_tables_get_data(it, column, buffer, buffer_length, out_length);
    case KDX_MODE_MD_CATALOGS: return md_values_get_data(it, column, 1, buffer, buffer_length, out_length);
    case KDX_MODE_MD_SCHEMAS: return md_values_get_data(it, column, 2, buffer, buffer_length, out_length);
    case KDX_MODE_MD_PRIMARY_KEYS: return md_primary_keys_get_data(it, column, buffer, buffer_length, out_length);
    case KDX_MODE_MD_SPECIAL_COLUMNS: return md_special_columns_get_data(it, column, buffer, buffer_length, out_length);
    case KDX_MODE_MD_STATISTICS: return md_statistics_get_data(it, column, buffer, buffer_length, out_length);
    default: return KDX_NO_DATA;
    }
}

// The caller owns the returned collection and must destroy it; null means that the schema client
// is not open.
mongoc_collection_t* md_open_collection(KDXHandle* handle, const char* name) { return open_collection(handle, name); }
bool md_field_text(const bson_t* document, const char* field, std::string* out) {
    return field_text(document, field, out);
}
bool md_field_is_true(const bson_t* document, const char* field) { return field_is_true(document, field); }
const char* md_result_name(int result) { return result_name(result); }

// Accepts a path when each part between dots is non-empty and does not begin with a dollar sign.
// For "a..b" the second round starts at 2 and finds the next dot there, so the part is empty and
// the path is refused; "a." and an empty text fail the same way. A dollar sign later in a part, as
// in "a$b", is allowed.
bool md_valid_field_path(const std::string& path) {
    size_t start = 0;
    while (true) {
        const size_t dot = path.find('.', start);
        const size_t end = dot == std::string::npos ? path.size() : dot;
        if (end == start || path[start] == '$') return false;
        if (dot == std::string::npos) return true;
        start = dot + 1;
    }
}

// Adjusts the stored numbers before type_sizes works on them. A DECIMAL stored with precision 10
// passes 10 on, while a DOUBLE stored with 15 passes 0; a long text type passes INT32_MAX whatever
// length is stored.
TypeSizes md_type_sizes(int32_t sql_type, int32_t length, int32_t precision, int32_t scale) {
    // A long type has no declared length.
    const bool unbounded = sql_type == SQL_LONGVARCHAR || sql_type == SQL_WLONGVARCHAR || sql_type == SQL_LONGVARBINARY;
    // Only an exact number's stored precision is a declared one.
    const bool exact = sql_type == SQL_NUMERIC || sql_type == SQL_DECIMAL;
    return type_sizes(sql_type, unbounded ? INT32_MAX : length, exact ? precision : 0, scale);
}
