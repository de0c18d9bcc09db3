// The MongoDB back-end's catalog answers without a schema store. The
// database and collection walks keep their lists in the iterator (names:
// databases, collections: those of the current one); the column rows
// walk the same lists, so one collection and all of them share one path.
#include "mg_kdx_catalog.h"
#include "mg_owned.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kdx_log_source[] = "mg_kdx_catalog";

// Length that marks a NUL-terminated argument in kdx_catalog_argument. Zero and the other negative
// lengths give an empty text there, which still counts as given.
constexpr int32_t sql_nts = -3;

// Server error codes told apart here.
constexpr uint32_t namespace_not_found = 26;
// The two codes steer kdx_index_listing_failure: 59 makes list_indexes turn to system.indexes, 26
// makes KDXStatistics answer with no rows instead of an error.
constexpr uint32_t command_not_found = 59;

KDXConnection* connection_of(KDXIterator* it) { return it->handle ? it->handle->connection : nullptr; }

void post(KDXIterator* it, const std::string& message, int32_t native_error = 0,
          const DiagState& state = diag_state::backend_general) {
    kdx_post_error(it->handle, it->statement, state, native_error, KDX_COMPONENT, message.c_str());
}

// The domain is compared as well as the code, because the client library numbers its own errors
// too and a bare 26 or 59 could come from another domain. Server replies arrive under either of
// these two domains, depending on the error API in use.
bool is_server_error(const bson_error_t& error, uint32_t code) {
    return (error.domain == MONGOC_ERROR_SERVER || error.domain == MONGOC_ERROR_QUERY) && error.code == code;
}

// Exactly "%": every catalog, table or column.
bool is_all(const std::string& text) { return text == "%"; }

// Gives an empty string when the iterator has no handle or the handle no connection, so callers
// can use the result without a test.
std::string data_source_database(KDXIterator* it) {
    KDXConnection* c = connection_of(it);
    return c ? c->database.c_str() : "";
}

// The catalog of a call: the argument without its escapes, the data
// source's database when none is given. An empty catalog names no database
// the server could open; applications send it to mean "any" (DBI's ping
// lists a table that way), as the schema database's form reads it too.
std::string catalog_of(KDXIterator* it, const char* catalog, int32_t length) {
    std::string text;
    if (!kdx_catalog_argument(catalog, length, &text) || text.empty()) return data_source_database(it);
    // Applications escape the pattern characters of a name, so my\_db has to become my_db before
    // it is compared with the server's names. The data source's own database is returned above
    // untouched, as it is a plain name and not a pattern.
    kdx_remove_escapes(&text);
    return text;
}

// The server's databases; the data source's database alone when the user
// may not list them.
std::vector<std::string> database_list(KDXIterator* it) {
    KDXConnection* c = connection_of(it);
    std::vector<std::string> names;
    bson_error_t error;
    // A closed client and a refused listing both end as a null list. Nothing is posted in either
    // case, since the fallback below still gives the caller a usable answer.
    char** listed =
        c && c->client_open ? mongoc_client_get_database_names_with_opts(c->client.get(), nullptr, &error) : nullptr;
    if (listed) {
        for (char** p = listed; *p; ++p) names.emplace_back(*p);
        // Frees the array and its strings together, which is why the names are copied into the
        // vector first.
        bson_strfreev(listed);
    } else {
        names.push_back(data_source_database(it));
    }
    return names;
}

// Posts the out-of-memory diagnostic; the false it returns carries no information beyond that, and
// KDXStatistics discards it in favour of KDX_ERROR.
bool memory_failed(KDXIterator* it) {
    kdx_post_error(it->handle, it->statement, diag_state::backend_memory, 0, KDX_COMPONENT);
    return false;
}

// The walk of a list of names (databases, or table types): names holds
// them, position the current one (-1 before the first).
bool begin_names(KDXIterator* it, const std::vector<std::string>& list) {
    // Resets both levels of the walk, so that a collection list left by an earlier call cannot be
    // taken for the first database's. Clearing end_of_data is what makes rows available. The
    // column state (it->table and walk.count) is not touched here; the callers that serve column
    // rows reset it themselves.
    it->walk.names = list;
    it->walk.collections.clear();
    it->walk.position = -1;
    it->walk.sub_position = -1;
    it->end_of_data = 0;
    return true;
}

bool begin_databases(KDXIterator* it, const std::vector<std::string>& databases) { return begin_names(it, databases); }

// The pointer leads into walk.names and holds until that list is replaced. Position -1, before the
// first fetch, and a position past the end both give null.
const char* current_name(const KDXIterator* it) {
    return it->walk.position >= 0 && static_cast<size_t>(it->walk.position) < it->walk.names.size()
               ? it->walk.names[static_cast<size_t>(it->walk.position)].c_str()
               : nullptr;
}
const char* current_database(const KDXIterator* it) { return current_name(it); }
// The pointer leads into walk.collections, so it must not be kept across a step of the walk:
// moving to another database clears or replaces that list.
const char* current_collection(const KDXIterator* it) {
    return it->walk.sub_position >= 0 && static_cast<size_t>(it->walk.sub_position) < it->walk.collections.size()
               ? it->walk.collections[static_cast<size_t>(it->walk.sub_position)].c_str()
               : nullptr;
}

// Whether the walk of names has one after the current.
bool more_names(const KDXIterator* it) { return static_cast<size_t>(it->walk.position + 1) < it->walk.names.size(); }

// Lists the collections of a database into it->walk.collections. KDX_ERROR after posting;
// KDX_SUCCESS_WITH_INFO when names were left out (posted as a warning).
int list_collections(KDXIterator* it, const char* database_name) {
    KDXConnection* c = connection_of(it);
    // The old list goes first, so a failure further down leaves no current collection instead of
    // one that belongs to the previous database.
    it->walk.collections.clear();
    it->walk.sub_position = -1;
    const owned_database database(c && c->client_open ? mongoc_client_get_database(c->client.get(), database_name)
                                                      : nullptr);
    if (!database) {
        const std::string message = std::string("Get Database: failed on '") + database_name + "'";
        KDX_LOG(c, KDX_LOG_ERROR, "KDXTables '%s'", message.c_str());
        post(it, message);
        return KDX_ERROR;
    }
    bson_t opts = BSON_INITIALIZER;
    const owned_bson opts_owner(&opts);
    // Asks the server for names without the collections' options, which is all the loop below
    // reads.
    BSON_APPEND_BOOL(&opts, "nameOnly", true);
    // The library hands back a cursor even when the command fails; the failure shows only through
    // mongoc_cursor_error once the iteration has stopped. An empty loop therefore does not by
    // itself mean an empty database.
    const owned_cursor cursor(mongoc_database_find_collections_with_opts(database.get(), &opts));
    std::vector<std::string> names;
    const bson_t* document;
    std::string name;
    int32_t too_long = 0;
    while (mongoc_cursor_next(cursor.get(), &document)) {
        if (!kdx_listed_collection_name(document, &name)) continue;
        // A name no statement can take is not listed as a table: the
        // catalogs show only what SELECT can read.
        if (name.size() > static_cast<size_t>(KDX_NAME_SIZE - 1)) ++too_long;
        else names.push_back(name);
    }
    bson_error_t error;
    // Tested before anything is stored in the walk: a listing that breaks off halfway is reported
    // as an error, not served as a shorter list.
    if (mongoc_cursor_error(cursor.get(), &error)) {
        char message[1024];
        std::snprintf(message, sizeof message, "Get Collection Names error [%u,%u]: %s", error.code, error.domain,
                      error.message);
        KDX_LOG(c, KDX_LOG_ERROR, "KDXTables '%s'", message);
        post(it, message, static_cast<int32_t>(error.code), kdx_error_state(error));
        return KDX_ERROR;
    }
    if (too_long > 0)
        post(it,
             std::to_string(too_long) + " collection(s) of database '" + database_name + "' have names longer than " +
                 std::to_string(KDX_NAME_SIZE - 1) + " bytes, which no statement can name; they are not listed",
             0, diag_state::backend_warning);
    // The server promises no order, so the names are sorted by byte value. Rows come out ordered
    // within one database, while the databases keep the order of walk.names.
    std::sort(names.begin(), names.end());
    it->walk.collections = std::move(names);
    return too_long > 0 ? KDX_SUCCESS_WITH_INFO : KDX_SUCCESS;
}

// Moves to the next collection of the walk whose database and name the
// search asks for: it->walk.catalog (exactly "%": any) and it->walk.table_name (none
// or exactly "%": any). A database the catalog rules out is passed over
// without asking the server for its collections. KDX_SUCCESS_WITH_INFO
// when a listing on the way left names out.
int next_collection(KDXIterator* it) {
    const std::string& catalog = it->walk.catalog;
    const std::string& table = it->walk.table_name;
    int found = KDX_SUCCESS;
    // Each turn does one of two things: it steps inside the current collection list, or, with no
    // current collection, it moves to the next database. With databases a {x} and b {y}, the step
    // after x puts sub_position at 1, past the end; the following turn finds no current
    // collection, goes on to b and returns y.
    while (true) {
        if (current_collection(it)) {
            ++it->walk.sub_position;
            const char* name = current_collection(it);
            if (!name) continue;
            if (table.empty() || is_all(table) || table == name) return found;
            continue;
        }
        if (!more_names(it)) {
            it->walk.collections.clear();
            // The last database stays the current name, but the cleared list leaves no current
            // collection, so values asked for after the end come out as NULL.
            it->end_of_data = 1;
            return KDX_NO_DATA;
        }
        // Moves on before the catalog is compared, so that a database that does not match is left
        // behind as well and the loop is sure to end.
        ++it->walk.position;
        const char* database = current_name(it);
        if (!is_all(catalog) && catalog != database) {
            it->walk.collections.clear();
            continue;
        }
        const int listed = list_collections(it, database);
        // The warning is remembered in found rather than returned at once, because this database
        // may hold no matching collection; it then goes out with the first match in a later one.
        if (listed == KDX_SUCCESS_WITH_INFO) found = listed;
        else if (listed != KDX_SUCCESS) {
            // A database that cannot be listed ends the whole walk. The databases after it are not
            // tried, and the listing's own result reaches the caller.
            it->end_of_data = 1;
            return listed;
        }
        // Before the first: the next step moves onto it.
        if (!it->walk.collections.empty()) {
            // The step at the top of the loop needs a current collection to move from, so the
            // first name is tested here. On a mismatch it stays current and the next turn goes on
            // to index 1. An empty list keeps sub_position at -1, and the next turn takes another
            // database.
            it->walk.sub_position = 0;
            const char* name = it->walk.collections[0].c_str();
            if (table.empty() || is_all(table) || table == name) return found;
        }
    }
}

// Serves the three plain lists. On the end it leaves position on the last name; end_of_data and
// KDX_NO_DATA tell the caller that there is no further row.
int names_fetch(KDXIterator* it) {
    if (!more_names(it)) {
        it->end_of_data = 1;
        return KDX_NO_DATA;
    }
    ++it->walk.position;
    return KDX_SUCCESS;
}

// ---------------------------------------------------------------------------
// Column rows

// The description of the walk's current collection, replacing the last.
// KDX_ERROR when it cannot be made (the reason is posted).
int describe_current(KDXIterator* it) {
    // The old description is released and the pointer cleared before the new one is asked for, so
    // no path leaves it->table pointing at something released. Setting count to -1 lets the
    // pre-increment in columns_fetch begin with column 0.
    kdx_release_table_schema(it->handle, it->table, 1);
    it->table = nullptr;
    it->walk.count = -1;
    it->table = kdx_get_table_schema(it->handle, it->statement, current_collection(it), current_database(it), 0);
    return it->table ? KDX_SUCCESS : KDX_ERROR;
}

bool column_wanted(const KDXIterator* it, const KDXSchemaColumn* column) {
    // The comparison is exact and case-sensitive, with "%" as the single wildcard form: "na%"
    // would match just a column of that very name. A column without an SQL name passes when no
    // column is asked for, but cannot match a given one.
    if (it->walk.column_name.empty() || is_all(it->walk.column_name)) return true;
    return column->sql_name && it->walk.column_name == column->sql_name.c_str();
}

// Returns one column row per call and resumes from walk.count. The rest of the current description
// is used up first; then next_collection picks another collection, describe_current replaces the
// description, and the loop comes back to the first branch with count at -1.
int columns_fetch(KDXIterator* it) {
    while (true) {
        if (it->table) {
            while (++it->walk.count < it->table->column_count)
                if (column_wanted(it, it->table->columns[it->walk.count].get())) return KDX_SUCCESS;
        }
        // Asked between collections, before the server is contacted for the next one; the
        // remaining rows of a description already in memory are not interrupted.
        if (kdx_stop_requested(it)) {
            it->end_of_data = 1;
            return KDX_ERROR;
        }
        const int next = next_collection(it);
        if (next != KDX_SUCCESS && next != KDX_SUCCESS_WITH_INFO) return next;
        // A collection that cannot be described ends the walk with an error. Passing over it would
        // leave a result that looks complete but lacks a table.
        if (int result = describe_current(it); result != KDX_SUCCESS) {
            it->end_of_data = 1;
            return result;
        }
        // The warning of a listing goes with the first row after it.
        if (next == KDX_SUCCESS_WITH_INFO) {
            while (++it->walk.count < it->table->column_count)
                if (column_wanted(it, it->table->columns[it->walk.count].get())) return next;
        }
    }
}

// Shared by the column, primary key and special column rows, where walk.count is an index into the
// description. It gives null before the first fetch (-1), when key_column found no key (-1) and
// once the index has run past the last column.
const KDXSchemaColumn* current_column(const KDXIterator* it) {
    if (!it->table || it->walk.count < 0 || it->walk.count >= it->table->column_count) return nullptr;
    return it->table->columns[it->walk.count].get();
}

// Accepts the ODBC 2 codes (SQL_DATE and its kin) next to the ODBC 3 ones (SQL_TYPE_DATE and its
// kin), so the answer does not depend on which set the type description uses.
bool is_datetime(int32_t type) {
    return type == SQL_DATE || type == SQL_TIME || type == SQL_TIMESTAMP || type == SQL_TYPE_DATE ||
           type == SQL_TYPE_TIME || type == SQL_TYPE_TIMESTAMP;
}
bool is_character_or_binary(int32_t type) {
    switch (type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: return true;
    default: return false;
    }
}

// A catalog row's number, NULL where the type has none.
int put_size(int32_t n, void* buffer, int64_t length, int64_t* out) {
    // A negative number stands for "does not apply", while 0 is a real value, such as zero decimal
    // digits, and is put as a number.
    return n < 0 ? kdx_put_null(out) : kdx_put_int(n, buffer, length, out);
}

// One column's catalog values, from the description the table lookups
// give the engine.
int column_value(KDXIterator* it, const KDXSchemaColumn* column, const char* catalog, const char* table, int32_t number,
                 void* buffer, int64_t length, int64_t* out) {
    KDXColumnInfo info;
    if (kdx_fill_column_info(it->handle, &info, column, it->walk.count, catalog, table) != KDX_SUCCESS)
        return KDX_ERROR;
    const TypeInfo& t = info.type;
    const TypeSizes sizes = type_sizes_of(t);
    // Only the top-level _id is the key. A nested field such as a._id has a path and stays
    // nullable. Columns 11 and 18 both take their answer from this flag and so cannot contradict
    // each other.
    const bool key = column->mongo_name && !std::strcmp(column->mongo_name, "_id") && column->path.empty();
    // The numbers are the column positions of ODBC's SQLColumns result. Positions without a case,
    // such as the remarks (12) and the default value (13), come out as NULL.
    switch (number) {
    case 1: return kdx_put_text(catalog ? catalog : "", buffer, length, out);
    case 2: return kdx_put_text("dbo", buffer, length, out);
    case 3: return kdx_put_text(table ? table : "", buffer, length, out);
    case 4: return kdx_put_text(info.name, buffer, length, out);
    case 5: return kdx_put_int(t.sql_type, buffer, length, out);
    case 6: return kdx_put_text(t.type_name, buffer, length, out);
    case 7: return kdx_put_int(sizes.column_size, buffer, length, out);
    case 8: return kdx_put_int(sizes.octet_length, buffer, length, out);
    case 9: return put_size(sizes.decimal_digits, buffer, length, out);
    case 10: return sizes.radix > 0 ? kdx_put_int(sizes.radix, buffer, length, out) : kdx_put_null(out);
    case 11: return kdx_put_int(key ? SQL_NO_NULLS : SQL_NULLABLE, buffer, length, out);
    // ODBC splits date and time types in two: this column holds the general SQL_DATETIME and the
    // next one the subcode. For a timestamp, column 5 keeps the concise type, 14 gives
    // SQL_DATETIME and 15 the datetime code; for an integer, 14 repeats column 5 and 15 is NULL.
    case 14: return kdx_put_int(is_datetime(t.sql_type) ? SQL_DATETIME : t.sql_type, buffer, length, out);
    case 15: return is_datetime(t.sql_type) ? kdx_put_int(t.datetime_code, buffer, length, out) : kdx_put_null(out);
    case 16:
        return is_character_or_binary(t.sql_type) ? kdx_put_int(sizes.octet_length, buffer, length, out)
                                                  : kdx_put_null(out);
    // The position counts from 1 within the whole description, not within the rows returned: a
    // search for one column that sits at index 2 reports 3.
    case 17: return kdx_put_int(it->walk.count + 1, buffer, length, out);
    case 18: return kdx_put_text(key ? "NO" : "YES", buffer, length, out);
    default: return kdx_put_null(out);
    }
}

int columns_get_data(KDXIterator* it, int32_t column, void* buffer, int64_t length, int64_t* out) {
    const KDXSchemaColumn* c = current_column(it);
    if (!c) return kdx_put_null(out);
    // Database and collection come from the walk and not from the search arguments, because those
    // may be "%" or empty when many tables are listed.
    return column_value(it, c, current_database(it), current_collection(it), column, buffer, length, out);
}

// ---------------------------------------------------------------------------
// The _id rows

// The position of the document key among the description's columns, or -1.
// A top-level field whose name holds a dot is not a path, so only a column
// without one can be the key.
int32_t key_column(const KDXTableSchema* table) {
    // The test of table inside the condition lets a null description fall through to -1, the same
    // answer as a description without a key.
    for (int32_t i = 0; table && i < table->column_count; ++i) {
        const KDXSchemaColumn* c = table->columns[i].get();
        if (c->mongo_name && c->path.empty() && !std::strcmp(c->mongo_name, "_id")) return i;
    }
    return -1;
}

int single_row_fetch(KDXIterator* it) {
    // The one row is announced as the last while it is being returned. Nothing moves here, so the
    // column stays current for the value calls, and another fetch would give the same row again:
    // end_of_data is what marks the end.
    it->end_of_data = 1;
    return current_column(it) ? KDX_SUCCESS : KDX_NO_DATA;
}

int primary_key_get_data(KDXIterator* it, int32_t column, void* buffer, int64_t length, int64_t* out) {
    const KDXSchemaColumn* c = current_column(it);
    switch (column) {
    case 1: return kdx_put_text(it->walk.catalog, buffer, length, out);
    case 2: return kdx_put_text("dbo", buffer, length, out);
    case 3: return kdx_put_text(it->walk.table_name, buffer, length, out);
    case 4: return c && c->sql_name ? kdx_put_text(c->sql_name.c_str(), buffer, length, out) : kdx_put_null(out);
    // The key is a single column, so its sequence number within the key is 1. The key name, column
    // 6, falls to the default and is NULL.
    case 5: return kdx_put_int(1, buffer, length, out);
    default: return kdx_put_null(out);
    }
}

int special_column_get_data(KDXIterator* it, int32_t column, void* buffer, int64_t length, int64_t* out) {
    const KDXSchemaColumn* c = current_column(it);
    if (!c) return kdx_put_null(out);
    KDXColumnInfo info;
    if (kdx_fill_column_info(it->handle, &info, c, it->walk.count, it->walk.catalog.c_str(),
                             it->walk.table_name.c_str()) != KDX_SUCCESS)
        return KDX_ERROR;
    const TypeInfo& t = info.type;
    const TypeSizes sizes = type_sizes_of(t);
    switch (column) {
    // The _id of a stored document cannot be changed, so a value read once goes on identifying the
    // row for the whole session.
    case 1: return kdx_put_int(SQL_SCOPE_SESSION, buffer, length, out);
    case 2: return kdx_put_text(info.name, buffer, length, out);
    case 3: return kdx_put_int(t.sql_type, buffer, length, out);
    case 4: return kdx_put_text(t.type_name, buffer, length, out);
    case 5: return kdx_put_int(sizes.column_size, buffer, length, out);
    case 6: return kdx_put_int(sizes.octet_length, buffer, length, out);
    case 7: return put_size(sizes.decimal_digits, buffer, length, out);
    case 8: return kdx_put_int(SQL_PC_NOT_PSEUDO, buffer, length, out);
    default: return kdx_put_null(out);
    }
}

// The description of the one table of a key call, kept in the iterator
// with the key column as its current column; false for no rows.
int begin_key_row(KDXIterator* it, const CatalogArgs& a) {
    std::string name;
    // Without a table there is nothing to describe and the call succeeds with no rows. This relies
    // on both callers having set end_of_data to 1 beforehand.
    if (!kdx_catalog_argument(a.table.text, a.table.length, &name)) return KDX_SUCCESS;
    kdx_remove_escapes(&name);
    it->walk.catalog = catalog_of(it, a.catalog.text, a.catalog.length);
    it->walk.table_name = name;
    KDXConnection* c = connection_of(it);
    KDX_LOG(c, KDX_LOG_DETAIL, "extract schema for %s,%s", it->walk.table_name.c_str(), it->walk.catalog.c_str());
    kdx_release_table_schema(it->handle, it->table, 1);
    it->table =
        kdx_get_table_schema(it->handle, it->statement, it->walk.table_name.c_str(), it->walk.catalog.c_str(), 0);
    KDX_LOG(c, KDX_LOG_DETAIL, "extract schema for %s,%s = %p", it->walk.table_name.c_str(), it->walk.catalog.c_str(),
            static_cast<void*>(it->table));
    if (!it->table) return KDX_ERROR;
    it->walk.count = key_column(it->table);
    // Opens the result for its one row only when a key was found. Otherwise end_of_data stays at 1
    // and the call still succeeds, as an empty result.
    if (it->walk.count >= 0) it->end_of_data = 0;
    return KDX_SUCCESS;
}

// ---------------------------------------------------------------------------
// Index rows. The index documents are read whole into it->document (as
// elements "0", "1", ...); it->walk.count is the current index, it->walk.sub_position
// its current key, it->walk.position -1 before the statistics row, 0 on it and
// 1 on a key row.

bool index_at(const bson_t* indexes, int32_t n, bson_t* out) {
    if (!indexes || n < 0) return false;
    // The elements are found by their decimal names, as read_documents wrote them. Those run from
    // "0" without gaps, so the first number not found is the end of the list. Sixteen bytes hold
    // any 32-bit number with its sign and terminator.
    char key[16];
    std::snprintf(key, sizeof key, "%d", n);
    bson_iter_t it;
    if (!bson_iter_init_find(&it, indexes, key) || !BSON_ITER_HOLDS_DOCUMENT(&it)) return false;
    uint32_t length = 0;
    const uint8_t* data = nullptr;
    bson_iter_document(&it, &length, &data);
    // Makes out a view of the bytes inside indexes, without a copy. It holds as long as the list
    // is neither changed nor freed.
    return bson_init_static(out, data, length);
}

// Finds the n-th field of the index's "key" document, counting from 0 in stored order, which is
// the order that matters to a compound index. For {a: 1, b: -1}, n = 1 gives b and n = 2 gives
// false, which index_rows_fetch takes as the sign to go on to the next index.
bool key_at(const bson_t* index, int32_t n, bson_iter_t* key) {
    bson_iter_t it, keys;
    if (!bson_iter_init_find(&it, index, "key") || !BSON_ITER_HOLDS_DOCUMENT(&it) || !bson_iter_recurse(&it, &keys))
        return false;
    for (int32_t i = 0; bson_iter_next(&keys); ++i)
        if (i == n) {
            *key = keys;
            return true;
        }
    return false;
}

bool index_name(const bson_t* index, std::string* name) {
    bson_iter_t it;
    if (!bson_iter_init_find(&it, index, "name") || !BSON_ITER_HOLDS_UTF8(&it)) return false;
    uint32_t n = 0;
    const char* text = bson_iter_utf8(&it, &n);
    name->assign(text, n);
    return true;
}

// Whether the index keeps its keys unique: the key index _id_ always; others
// when their "unique" holds true (a number other than 0 counts as true).
bool index_unique(const bson_t* index) {
    std::string name;
    // The server's listing shows no "unique" field for the index of _id, although it is unique, so
    // the name has to decide.
    if (index_name(index, &name) && name == "_id_") return true;
    bson_iter_t it;
    return bson_iter_init_find(&it, index, "unique") && bson_iter_as_bool(&it);
}

bool index_wanted(const bson_t* index, int32_t unique) {
    // Filtering happens only for SQL_INDEX_UNIQUE; with any other value all indexes are listed.
    if (unique != SQL_INDEX_UNIQUE) return true;
    std::string name;
    return !index_name(index, &name) || index_unique(index);
}

bool current_key(const KDXIterator* it, bson_t* index, bson_iter_t* key) {
    // The position has to be checked first: on the statistics row count and sub_position are both
    // 0, which would otherwise name the first key of the first index.
    return it->walk.position == 1 && index_at(it->document, it->walk.count, index) &&
           key_at(index, it->walk.sub_position, key);
}

// Gives the statistics row first and then one row per key field. With _id_ on {_id: 1} and a
// second index on {a: 1, b: -1}, the calls return the statistics, _id, a, b and then KDX_NO_DATA.
// The pair (count, sub_position) goes through (0,0), (1,0) and (1,1) for the key rows.
int index_rows_fetch(KDXIterator* it) {
    if (it->walk.position == -1) {
        it->walk.position = 0;
        return KDX_SUCCESS;
    }
    if (it->walk.position == 0) {
        it->walk.position = 1;
        it->walk.count = 0;
        it->walk.sub_position = 0;
    } else {
        ++it->walk.sub_position;
    }
    while (true) {
        bson_t index;
        if (!index_at(it->document, it->walk.count, &index)) {
            it->end_of_data = 1;
            return KDX_NO_DATA;
        }
        bson_iter_t key;
        if (index_wanted(&index, it->walk.unique) && key_at(&index, it->walk.sub_position, &key)) return KDX_SUCCESS;
        // Reached when the index is not wanted or its keys are used up. The key position must go
        // back to 0 here, or the next index would lose its leading fields.
        ++it->walk.count;
        it->walk.sub_position = 0;
    }
}

// "D" for a descending key (any negative number), "A" for every other.
const char* key_direction(const bson_iter_t* key) {
    // Special indexes hold a string such as "text" or "hashed" in place of a number; they reach
    // the default and are reported as ascending.
    switch (bson_iter_type(key)) {
    case BSON_TYPE_DOUBLE: return bson_iter_double(key) < 0 ? "D" : "A";
    case BSON_TYPE_INT32: return bson_iter_int32(key) < 0 ? "D" : "A";
    case BSON_TYPE_INT64: return bson_iter_int64(key) < 0 ? "D" : "A";
    case BSON_TYPE_DECIMAL128: {
        bson_decimal128_t value;
        char text[BSON_DECIMAL128_STRING];
        if (!bson_iter_decimal128(key, &value)) return "A";
        bson_decimal128_to_string(&value, text);
        // A negative zero orders as zero; every other negative descends.
        if (text[0] != '-') return "A";
        // Looks for a digit other than 0 in the coefficient and stops at the exponent. "-1.5"
        // descends at its first digit, while "-0E+3" is a zero whose 3 must not be counted.
        for (const char* p = text + 1; *p && *p != 'E'; ++p)
            if (*p >= '1' && *p <= '9') return "D";
        return "A";
    }
    default: return "A";
    }
}

// The column a key path names: the description's column of that path,
// component by component (a dotted path is a nested field, never a name
// holding dots at the top level or below), or the path itself when the
// sample never met the field.
std::string key_column_name(const KDXTableSchema* table, const char* path) {
    std::vector<std::string> components;
    // Splits the path at its dots: "address.city" becomes "address" and "city", and a path without
    // a dot gives one component. The pointer is set onto the dot at the end of a turn, and the
    // loop's increment carries it past.
    for (const char* p = path;; ++p) {
        const char* dot = std::strchr(p, '.');
        components.emplace_back(p, dot ? static_cast<size_t>(dot - p) : std::strlen(p));
        if (!dot) break;
        p = dot;
    }
    for (int32_t i = 0; table && i < table->column_count; ++i) {
        const KDXSchemaColumn* c = table->columns[i].get();
        if (!c->mongo_name || !c->sql_name) continue;
        // A column without a path is a top-level field and can match a path of one component only;
        // any other column has to agree in the whole list of components. The first match in column
        // order wins.
        const bool same =
            c->path.empty() ? components.size() == 1 && components[0] == c->mongo_name.c_str() : c->path == components;
        if (same) return c->sql_name.c_str();
    }
    return path;
}

int index_rows_get_data(KDXIterator* it, int32_t column, void* buffer, int64_t length, int64_t* out) {
    switch (column) {
    case 1: return kdx_put_text(it->walk.catalog, buffer, length, out);
    case 2: return kdx_put_text("dbo", buffer, length, out);
    case 3: return kdx_put_text(it->walk.table_name, buffer, length, out);
    default: break;
    }
    // ODBC wants the table statistics row to carry NULL in the fields that describe an index.
    // Beyond the three names above, it holds the row type in column 7 and the number of documents
    // in column 11.
    if (it->walk.position == 0) {
        if (column == 11) return kdx_put_table_rows(it->walk.table_rows, buffer, length, out);
        return column == 7 ? kdx_put_int(SQL_TABLE_STAT, buffer, length, out) : kdx_put_null(out);
    }
    bson_t index;
    bson_iter_t key;
    if (!current_key(it, &index, &key)) return kdx_put_null(out);
    std::string name;
    const bool named = index_name(&index, &name);
    switch (column) {
    // The column is NON_UNIQUE, the reverse of what index_unique answers: 0 for a unique index and
    // 1 for the others.
    case 4: return kdx_put_int(index_unique(&index) ? 0 : 1, buffer, length, out);
    case 5:
    case 6: return named ? kdx_put_text(name, buffer, length, out) : kdx_put_null(out);
    case 7: return kdx_put_int(named && name == "_id_" ? SQL_INDEX_CLUSTERED : SQL_INDEX_OTHER, buffer, length, out);
    // Key fields count from 1 here, while sub_position counts from 0.
    case 8: return kdx_put_int(it->walk.sub_position + 1, buffer, length, out);
    case 9: return kdx_put_text(key_column_name(it->table, bson_iter_key(&key)), buffer, length, out);
    case 10: return kdx_put_text(key_direction(&key), buffer, length, out);
    default: return kdx_put_null(out);
    }
}

// Reads a cursor's documents into the index list from element `next` on.
int read_documents(mongoc_cursor_t* cursor, bson_t* indexes, int32_t* next, bson_error_t* error) {
    const bson_t* document;
    while (mongoc_cursor_next(cursor, &document)) {
        char key[16];
        // The element name is the running number that index_at later searches for. The counter
        // belongs to the caller, who has to start it at 0 for an empty list.
        std::snprintf(key, sizeof key, "%d", (*next)++);
        if (!bson_append_document(indexes, key, -1, document)) {
            // The append fails when the list would outgrow what one BSON document can hold.
            // Reporting it under the BSON domain keeps kdx_index_listing_failure from taking it
            // for a server reply, so it ends as a plain KDX_ERROR.
            bson_set_error(error, MONGOC_ERROR_BSON, MONGOC_ERROR_BSON_INVALID, "index list too large");
            return KDX_ERROR;
        }
    }
    return mongoc_cursor_error(cursor, error) ? KDX_ERROR : KDX_SUCCESS;
}

// Servers before listIndexes keep their index documents in system.indexes.
int legacy_indexes(KDXIterator* it, bson_t* indexes) {
    // The connection is used without a test: KDXStatistics has made sure of an open client before
    // it calls list_indexes, the one way here.
    KDXConnection* c = connection_of(it);
    const owned_collection collection(
        mongoc_client_get_collection(c->client.get(), it->walk.catalog.c_str(), "system.indexes"));
    if (!collection) {
        KDX_LOG(c, KDX_LOG_ERROR, "Fails to create collection");
        post(it, "Fails to create collection");
        return KDX_ERROR;
    }
    bson_t filter = BSON_INITIALIZER;
    const owned_bson filter_owner(&filter);
    // system.indexes holds the indexes of a whole database, and its "ns" field names the
    // collection with the database in front, as in shop.orders for collection orders of shop.
    const std::string ns = it->walk.catalog + "." + it->walk.table_name;
    BSON_APPEND_UTF8(&filter, "ns", ns.c_str());
    KDX_LOG(c, KDX_LOG_DETAIL, "find in collection '%s.system.indexes' '%B'", it->walk.catalog.c_str(), &filter);
    const owned_cursor cursor(mongoc_collection_find_with_opts(collection.get(), &filter, nullptr, nullptr));
    int32_t next = 0;
    bson_error_t error;
    if (read_documents(cursor.get(), indexes, &next, &error) == KDX_SUCCESS) return KDX_SUCCESS;
    KDX_LOG(c, KDX_LOG_ERROR, "cursor error '%s'", error.message);
    post(it, std::string("An error occurred: ") + error.message, 0, kdx_error_state(error));
    return KDX_ERROR;
}

// The table's index documents into `indexes`: KDX_SUCCESS, KDX_NO_DATA when
// the collection does not exist (no rows at all), KDX_ERROR after posting.
int list_indexes(KDXIterator* it, bson_t* indexes) {
    KDXConnection* c = connection_of(it);
    // The flag lives in the handle, so once a server has refused listIndexes, later calls through
    // the same handle go straight to system.indexes. KDXStatistics reads it as well to choose the
    // iterator's mode.
    if (!it->handle->legacy_namespaces) {
        const owned_collection collection(
            mongoc_client_get_collection(c->client.get(), it->walk.catalog.c_str(), it->walk.table_name.c_str()));
        KDX_LOG(c, KDX_LOG_DETAIL, "command: listIndexes %s.%s", it->walk.catalog.c_str(), it->walk.table_name.c_str());
        const owned_cursor cursor(mongoc_collection_find_indexes_with_opts(collection.get(), nullptr));
        bson_error_t error;
        switch (kdx_read_index_cursor(cursor.get(), indexes, &error)) {
        case KDX_SUCCESS: return KDX_SUCCESS;
        case KDX_TABLE_NOT_FOUND: return KDX_NO_DATA;
        case KDX_NO_DATA:
            it->handle->legacy_namespaces = 1;
            KDX_LOG(c, KDX_LOG_ERROR, "revert to pre 3.0 operation");
            // Empties the list before the second attempt, because legacy_indexes numbers its
            // documents from 0 again and leftovers would give two elements the same name.
            bson_reinit(indexes);
            break;
        default:
            KDX_LOG(c, KDX_LOG_ERROR, "cursor error '%s'", error.message);
            post(it, std::string("An error occurred: ") + error.message, 0, kdx_error_state(error));
            return KDX_ERROR;
        }
    }
    return legacy_indexes(it, indexes);
}

// Hands the result through unchanged, so that a return statement can log and return in one step.
// The call has to come after the last change to end_of_data, since that value is logged too.
int logged(KDXIterator* it, const char* name, int result) {
    KDX_LOG(connection_of(it), KDX_LOG_EXIT, "%s (%p) return value %d, eod %d", name, static_cast<void*>(it), result,
            it->end_of_data);
    return result;
}

} // namespace

// The return value tells a NULL argument (false) from one that was given but is empty (true), a
// difference ODBC gives a meaning to. In both cases out ends up empty, whatever it held before.
bool kdx_catalog_argument(const char* text, int32_t length, std::string* out) {
    out->clear();
    if (!text) return false;
    if (length == sql_nts) out->assign(text);
    else if (length > 0) out->assign(text, strnlen(text, static_cast<size_t>(length)));
    return true;
}

void kdx_remove_escapes(std::string* text) { text->erase(std::remove(text->begin(), text->end(), '\\'), text->end()); }

// The modes named here are the ones kdx_catalog_fetch and kdx_catalog_get_data serve; a new mode
// has to be added in all three places.
bool kdx_is_catalog_mode(uint32_t mode) {
    switch (mode) {
    case KDX_MODE_CATALOGS:
    case KDX_MODE_SCHEMAS:
    case KDX_MODE_TABLE_TYPES:
    case KDX_MODE_COLLECTIONS:
    case KDX_MODE_COLUMNS:
    case KDX_MODE_PRIMARY_KEY:
    case KDX_MODE_SPECIAL_COLUMN:
    case KDX_MODE_SYSTEM_INDEXES:
    case KDX_MODE_LIST_INDEXES: return true;
    default: return false;
    }
}

namespace {

// Given, and empty: the form ODBC keeps for the three lists (a NULL
// argument is "any", never empty).
bool given_empty(const CatalogText& t) { return t.text && (t.length == 0 || t.text[0] == '\0'); }

// Exactly "%": SQL_ALL_CATALOGS, SQL_ALL_SCHEMAS, SQL_ALL_TABLE_TYPES.
bool given_all(const CatalogText& t) {
    std::string value;
    // Compared as passed, with escapes left in, so that an escaped percent sign is not taken for
    // the request of a list.
    return kdx_catalog_argument(t.text, t.length, &value) && value == "%";
}

} // namespace

kdx_tables_request kdx_tables_request_of(const CatalogArgs& a) {
    // Only empty strings select a list. Catalog "%" with schema and table "" asks for the
    // catalogs, while the same catalog with NULL for both is a search through all databases.
    const bool no_catalog = given_empty(a.catalog), no_schema = given_empty(a.schema), no_table = given_empty(a.table);
    if (given_all(a.catalog) && no_schema && no_table) return kdx_tables_request::catalogs;
    if (given_all(a.schema) && no_catalog && no_table) return kdx_tables_request::schemas;
    if (given_all(a.types) && no_catalog && no_schema && no_table) return kdx_tables_request::table_types;
    return kdx_tables_request::search;
}

bool kdx_begin_table_types(KDXIterator* it) {
    it->mode = KDX_MODE_TABLE_TYPES;
    // These two texts have to agree with those kdx_collection_type returns, since applications
    // pass them back as the type filter of a search.
    return begin_names(it, {"SYSTEM TABLE", "TABLE"});
}

kdx_table_types kdx_parse_table_types(const char* types, int32_t types_length) {
    kdx_table_types wanted;
    std::string list;
    // No list, or an empty one, returns the structure with its default values; a list that holds
    // something starts from neither type and adds what it names.
    if (!kdx_catalog_argument(types, types_length, &list) || list.empty()) return wanted;
    if (list.size() > 1023) list.resize(1023);
    for (char& ch : list) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    wanted.tables = wanted.system_tables = false;
    size_t start = 0;
    // The bound includes the size itself, so a list ending in a comma yields one last empty piece,
    // which matches nothing. The last turn sets start to size + 1 and ends the loop. For "'TABLE',
    // 'VIEW'" the pieces come down to TABLE and VIEW; the first is set and the second ignored.
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        std::string piece = list.substr(start, comma - start);
        // Applications write "'TABLE', 'VIEW'" as often as "TABLE,VIEW".
        const size_t first = piece.find_first_not_of(" \t");
        const size_t last = piece.find_last_not_of(" \t");
        piece = first == std::string::npos ? "" : piece.substr(first, last - first + 1);
        // Quotes are taken off only as a matching pair, and the size test keeps a lone quote from
        // being treated as both ends.
        if (piece.size() >= 2 && (piece.front() == '\'' || piece.front() == '"') && piece.back() == piece.front())
            piece = piece.substr(1, piece.size() - 2);
        // SQL_ALL_TABLE_TYPES in a search (pyodbc's tables(tableType="%")) takes every type.
        if (piece == "%") wanted.tables = wanted.system_tables = true;
        if (piece == "TABLE" || piece == "TABLES") wanted.tables = true;
        if (piece == "SYSTEM TABLE" || piece == "SYSTEM TABLES") wanted.system_tables = true;
        start = comma + 1;
    }
    return wanted;
}

const char* kdx_collection_type(const char* collection) {
    // Just these two names count as system tables; other collections whose names begin with
    // "system." are listed as ordinary tables.
    return !std::strcmp(collection, "system.indexes") || !std::strcmp(collection, "system.profile") ? "SYSTEM TABLE"
                                                                                                    : "TABLE";
}

bool kdx_listed_collection_name(const bson_t* document, std::string* name) {
    bson_iter_t it;
    if (!bson_iter_init_find(&it, document, "name") || !BSON_ITER_HOLDS_UTF8(&it)) return false;
    uint32_t n = 0;
    const char* text = bson_iter_utf8(&it, &n);
    // A name with a NUL byte could not be asked for again.
    if (n == 0 || std::memchr(text, '\0', n)) return false;
    name->assign(text, n);
    return true;
}

int kdx_read_index_cursor(mongoc_cursor_t* cursor, bson_t* indexes, bson_error_t* error) {
    int32_t next = 0;
    if (read_documents(cursor, indexes, &next, error) == KDX_SUCCESS) return KDX_SUCCESS;
    // The list may already hold some documents when the cursor fails, so a caller that goes on
    // after a failure has to clear it.
    return kdx_index_listing_failure(*error);
}

int kdx_index_listing_failure(const bson_error_t& error) {
    if (is_server_error(error, command_not_found)) return KDX_NO_DATA;
    if (is_server_error(error, namespace_not_found)) return KDX_TABLE_NOT_FOUND;
    return KDX_ERROR;
}

void kdx_begin_index_rows(KDXIterator* it, owned_bson indexes, int32_t unique, uint32_t mode) {
    // Ownership of the list passes to the iterator, because each row is read from it->document
    // during later fetches. The description in it->table should be in place by then, as the key
    // names are looked up in it.
    kdx_own_document(it, indexes.release());
    it->mode = mode;
    it->walk.unique = unique;
    it->walk.position = -1;
    it->walk.sub_position = 0;
    it->walk.count = 0;
    it->end_of_data = 0;
}

bool kdx_begin_column_rows(KDXIterator* it, KDXTableSchema* table, const char* database, const char* collection) {
    kdx_release_table_schema(it->handle, it->table, 1);
    it->table = table;
    it->mode = KDX_MODE_COLUMNS;
    it->walk.count = -1;
    // Has to run before the three assignments below, since it clears the collection list and sets
    // both positions to -1. Afterwards the walk already stands on the given collection:
    // columns_fetch serves the description passed in without asking the server, and the next step
    // finds no further name and ends.
    if (!begin_databases(it, {database})) return false;
    it->walk.collections = {collection};
    it->walk.position = 0;
    it->walk.sub_position = 0;
    return true;
}

int KDXTables(KDXIterator* it, const CatalogArgs& a) {
    KDXConnection* c = connection_of(it);
    KDX_LOG(c, KDX_LOG_ENTRY, "KDXTables (%p)", static_cast<void*>(it));
    auto done = [&](int result) {
        KDX_LOG(c, KDX_LOG_EXIT, "KDXTables (%p) return value %d", static_cast<void*>(it), result);
        return result;
    };
    // Starts as an empty result, so an early return needs nothing more; begin_names clears the
    // flag again where there are rows to fetch.
    it->end_of_data = 1;
    switch (kdx_tables_request_of(a)) {
    case kdx_tables_request::catalogs:
        KDX_LOG(c, KDX_LOG_DETAIL, "KDXTables type 1");
        it->mode = KDX_MODE_CATALOGS;
        return done(begin_databases(it, database_list(it)) ? KDX_SUCCESS : KDX_ERROR);
    case kdx_tables_request::schemas:
        KDX_LOG(c, KDX_LOG_DETAIL, "KDXTables type 2");
        it->mode = KDX_MODE_SCHEMAS;
        return done(begin_names(it, {"dbo"}) ? KDX_SUCCESS : KDX_ERROR);
    case kdx_tables_request::table_types: return done(kdx_begin_table_types(it) ? KDX_SUCCESS : KDX_ERROR);
    case kdx_tables_request::search: break;
    }
    it->mode = KDX_MODE_COLLECTIONS;
    const kdx_table_types wanted = kdx_parse_table_types(a.types.text, a.types.length);
    // A list naming only types that do not exist here, such as "VIEW", is a valid search without a
    // match: it succeeds with no rows.
    if (!wanted.tables && !wanted.system_tables) return done(KDX_SUCCESS);
    // In this mode walk.unique serves as a bit mask of the wanted types, 1 for tables and 2 for
    // system tables, which kdx_catalog_fetch tests for each collection. The index modes use the
    // same field for the kind of index asked for.
    it->walk.unique = (wanted.tables ? 1 : 0) | (wanted.system_tables ? 2 : 0);
    std::string name;
    if (kdx_catalog_argument(a.table.text, a.table.length, &name)) kdx_remove_escapes(&name);
    it->walk.catalog = catalog_of(it, a.catalog.text, a.catalog.length);
    it->walk.table_name = name;
    const bool every_database = is_all(it->walk.catalog);
    // Only the databases are settled here. Their collections are listed as the rows are fetched,
    // so an error in a listing appears at a fetch and not in this call.
    const std::vector<std::string> databases =
        every_database ? database_list(it) : std::vector<std::string>{it->walk.catalog};
    return done(begin_databases(it, databases) ? KDX_SUCCESS : KDX_ERROR);
}

int KDXColumns(KDXIterator* it, const CatalogArgs& a) {
    KDXConnection* c = connection_of(it);
    KDX_LOG(c, KDX_LOG_ENTRY, "KDXColumns (%p)", static_cast<void*>(it));
    it->mode = KDX_MODE_COLUMNS;
    it->end_of_data = 1;
    std::string name, column_text;
    if (kdx_catalog_argument(a.table.text, a.table.length, &name)) kdx_remove_escapes(&name);
    const bool has_column = kdx_catalog_argument(a.column.text, a.column.length, &column_text);
    kdx_remove_escapes(&column_text);
    it->walk.catalog = catalog_of(it, a.catalog.text, a.catalog.length);
    it->walk.table_name = name;
    it->walk.column_name = has_column ? column_text : std::string();
    // One named table, or (no table, or "%") every collection of the catalog.
    const std::vector<std::string> databases =
        is_all(it->walk.catalog) ? database_list(it) : std::vector<std::string>{it->walk.catalog};
    if (!begin_databases(it, databases)) return logged(it, "KDXColumns", KDX_ERROR);
    // A description left from an earlier use of the iterator would be served as the first rows,
    // because columns_fetch looks at it->table before it moves the walk.
    kdx_release_table_schema(it->handle, it->table, 1);
    it->table = nullptr;
    it->walk.count = -1;
    return logged(it, "KDXColumns", KDX_SUCCESS);
}

int KDXPrimaryKeys(KDXIterator* it, const CatalogArgs& a) {
    KDX_LOG(connection_of(it), KDX_LOG_ENTRY, "KDXPrimaryKeys (%p)", static_cast<void*>(it));
    it->mode = KDX_MODE_PRIMARY_KEY;
    it->end_of_data = 1;
    return logged(it, "KDXPrimaryKeys", begin_key_row(it, a));
}

int KDXSpecialColumns(KDXIterator* it, const CatalogArgs& a) {
    KDX_LOG(connection_of(it), KDX_LOG_ENTRY, "KDXSpecialColumns (%p)", static_cast<void*>(it));
    it->mode = KDX_MODE_SPECIAL_COLUMN;
    it->end_of_data = 1;
    // No column changes by itself when a document is updated.
    if (a.identifier_type == SQL_ROWVER) return logged(it, "KDXSpecialColumns", KDX_SUCCESS);
    return logged(it, "KDXSpecialColumns", begin_key_row(it, a));
}

int KDXStatistics(KDXIterator* it, const CatalogArgs& a) {
    KDXConnection* c = connection_of(it);
    KDX_LOG(c, KDX_LOG_ENTRY, "KDXStatistics (%p)", static_cast<void*>(it));
    it->mode = KDX_MODE_LIST_INDEXES;
    it->end_of_data = 1;
    std::string name;
    if (!kdx_catalog_argument(a.table.text, a.table.length, &name)) return logged(it, "KDXStatistics", KDX_SUCCESS);
    kdx_remove_escapes(&name);
    it->walk.catalog = catalog_of(it, a.catalog.text, a.catalog.length);
    it->walk.table_name = name;
    owned_bson indexes(bson_new());
    // The comma expression posts the diagnostic first and then yields KDX_ERROR as the logged
    // result.
    if (!indexes) return logged(it, "KDXStatistics", (memory_failed(it), KDX_ERROR));
    // Guards the calls below, as list_indexes and legacy_indexes use the client without a test of
    // their own.
    if (!c || !c->client_open) {
        post(it, "Fails to create collection");
        return logged(it, "KDXStatistics", KDX_ERROR);
    }
    // A missing collection is a success without rows: end_of_data is still 1 from the start of the
    // call, and nothing has been put into the iterator but the names.
    if (const int listed = list_indexes(it, indexes.get()); listed != KDX_SUCCESS)
        return logged(it, "KDXStatistics", listed == KDX_NO_DATA ? KDX_SUCCESS : KDX_ERROR);
    // The client library answers a collection that does not exist with an
    // empty list, and every collection has the index of its _id: no index
    // at all is no table, and no rows.
    if (bson_empty(indexes.get())) return logged(it, "KDXStatistics", KDX_SUCCESS);
    // Key paths are shown as the column names the table's description
    // gives them; the description is the cached one the lookups use.
    kdx_release_table_schema(it->handle, it->table, 1);
    it->table =
        kdx_get_table_schema(it->handle, it->statement, it->walk.table_name.c_str(), it->walk.catalog.c_str(), 0);
    if (!it->table) return logged(it, "KDXStatistics", KDX_ERROR);
    kdx_begin_index_rows(it, std::move(indexes), a.unique,
                         it->handle->legacy_namespaces ? KDX_MODE_SYSTEM_INDEXES : KDX_MODE_LIST_INDEXES);
    // Counted once and kept for the statistics row. A failed count gives -1, which
    // kdx_put_table_rows shows as NULL, so it does not fail the call.
    it->walk.table_rows = kdx_collection_rows(it->handle, it->walk.catalog.c_str(), it->walk.table_name.c_str());
    return logged(it, "KDXStatistics", KDX_SUCCESS);
}

int64_t kdx_collection_rows(KDXHandle* handle, const char* database, const char* collection) {
    KDXConnection* c = handle ? handle->connection : nullptr;
    if (!c || !c->client_open || !database || !collection || !*collection) return -1;
    const owned_collection source(mongoc_client_get_collection(c->client.get(), database, collection));
    if (!source) return -1;
    bson_error_t error;
    // The estimate comes from the collection's metadata and reads no documents, so it stays cheap
    // for large collections at the price of exactness. On failure the library returns -1, the
    // value the early exits above use as well.
    const int64_t rows = mongoc_collection_estimated_document_count(source.get(), nullptr, nullptr, nullptr, &error);
    KDX_LOG(c, KDX_LOG_DETAIL, "documents of %s.%s: %lld", database, collection, static_cast<long long>(rows));
    return rows;
}

int kdx_put_table_rows(int64_t rows, void* buffer, int64_t length, int64_t* out) {
    if (rows < 0) return kdx_put_null(out);
    // The column is a 32-bit integer, so larger counts are held at its maximum: 3000000000
    // documents are reported as 2147483647.
    return kdx_put_int(rows > INT32_MAX ? INT32_MAX : static_cast<int32_t>(rows), buffer, length, out);
}

int KDXNoCatalogRows(KDXIterator* it, const char* operation) {
    KDX_LOG(connection_of(it), KDX_LOG_ENTRY, "%s (%p)", operation, static_cast<void*>(it));
    // With this mode a fetch answers KDX_NO_DATA and a value call gives NULL, so the result
    // behaves as an empty one without further setup.
    it->mode = KDX_MODE_NONE;
    it->end_of_data = 1;
    KDX_LOG(connection_of(it), KDX_LOG_EXIT, "%s (%p)", operation, static_cast<void*>(it));
    return KDX_SUCCESS;
}

int kdx_catalog_fetch(KDXIterator* it) {
    switch (it->mode) {
    case KDX_MODE_CATALOGS:
    case KDX_MODE_SCHEMAS:
    case KDX_MODE_TABLE_TYPES: return names_fetch(it);
    case KDX_MODE_COLLECTIONS:
        // Steps over collections of a type that was not asked for. With mask 1 and the collections
        // system.profile and users, the first is skipped and users is returned. The warning is
        // kept outside the turns, so it is not lost when the collection it came with is one of
        // those skipped.
        for (int warned = KDX_SUCCESS;;) {
            const int result = next_collection(it);
            if (result == KDX_SUCCESS_WITH_INFO) warned = result;
            else if (result != KDX_SUCCESS) return result;
            const bool system = !std::strcmp(kdx_collection_type(current_collection(it)), "SYSTEM TABLE");
            if (it->walk.unique & (system ? 2 : 1)) return warned;
        }
    case KDX_MODE_COLUMNS: return columns_fetch(it);
    case KDX_MODE_PRIMARY_KEY:
    case KDX_MODE_SPECIAL_COLUMN: return single_row_fetch(it);
    case KDX_MODE_SYSTEM_INDEXES:
    case KDX_MODE_LIST_INDEXES: return index_rows_fetch(it);
    default: return KDX_NO_DATA;
    }
}

int kdx_catalog_get_data(KDXIterator* it, int32_t column, void* buffer, int64_t length, int64_t* out) {
    switch (it->mode) {
    case KDX_MODE_CATALOGS:
        // Each of the three lists fills the single column it is about, 1 for catalogs, 2 for
        // schemas and 4 for table types; ODBC expects NULL in the others.
        return column == 1 && current_database(it) ? kdx_put_text(current_database(it), buffer, length, out)
                                                   : kdx_put_null(out);
    // One schema serves every database: the list names it alone.
    case KDX_MODE_SCHEMAS: return column == 2 ? kdx_put_text("dbo", buffer, length, out) : kdx_put_null(out);
    case KDX_MODE_TABLE_TYPES:
        return column == 4 && current_name(it) ? kdx_put_text(current_name(it), buffer, length, out)
                                               : kdx_put_null(out);
    case KDX_MODE_COLLECTIONS: {
        // Null before the first fetch and after the last, where the whole row reads as NULL. The
        // test also protects the type lookup below, which compares the name as a C string.
        const char* collection = current_collection(it);
        if (!collection) return kdx_put_null(out);
        switch (column) {
        case 1: return kdx_put_text(current_database(it), buffer, length, out);
        case 2: return kdx_put_text("dbo", buffer, length, out);
        case 3: return kdx_put_text(collection, buffer, length, out);
        case 4: return kdx_put_text(kdx_collection_type(collection), buffer, length, out);
        default: return kdx_put_null(out);
        }
    }
    case KDX_MODE_COLUMNS: return columns_get_data(it, column, buffer, length, out);
    case KDX_MODE_PRIMARY_KEY: return primary_key_get_data(it, column, buffer, length, out);
    case KDX_MODE_SPECIAL_COLUMN: return special_column_get_data(it, column, buffer, length, out);
    case KDX_MODE_SYSTEM_INDEXES:
    case KDX_MODE_LIST_INDEXES: return index_rows_get_data(it, column, buffer, length, out);
    default: return kdx_put_null(out);
    }
}
