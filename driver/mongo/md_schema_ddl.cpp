// Table definitions with a schema database: each statement changes the
// data side (a collection, its indexes, the documents' fields) and the
// store's documents in step. A table is reached through its mapping (the
// `tables` document's mongo_database and mongo_name, a column's mongo_name),
// never through its SQL names, so a table mapped by the schema editor is
// changed where its data lives. A statement that fails part-way undoes what
// it had done, by what it made (the collection or index it created, the
// documents it inserted by their _id), never by name, so nothing that
// existed before is removed by an undo.
#include "md_schema.h"
#include "mg_owned.h"
#include "backend_common.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kdx_log_source[] = "md_schema_ddl";

// Server error codes told apart here.
constexpr uint32_t namespace_not_found = 26;
constexpr uint32_t index_not_found = 27;
constexpr uint32_t namespace_exists = 48;

const char dbo[] = "dbo";

bool server_code(const bson_error_t& error, uint32_t code) {
    return error.domain == MONGOC_ERROR_SERVER && error.code == code;
}

std::string text_of(const char* text) { return text ? text : ""; }

// A text argument of a state's format.
const char* c_text(const std::string& text) { return text.c_str(); }
const char* c_text(const char* text) { return text; }

// A name field of a record, read no further than the field.
std::string name_of(const char (&name)[KDX_NAME_SIZE]) { return std::string(name, strnlen(name, KDX_NAME_SIZE)); }

// The working state of one statement: where it posts, and what it made, so
// that a failure can take exactly that back.
struct ddl_call {
    KDXIterator* it;
    KDXHandle* handle;
    KDXConnection* c;
    const char* name; // the operation, for the log
    int warnings = 0;

    struct made_document {
        const char* collection;
        bson_oid_t id;
    };
    std::vector<made_document> documents;
    std::string created_database, created_collection;         // a collection this call created
    std::string index_database, index_collection, index_name; // an index this call created

    ddl_call(KDXIterator* iterator, const char* operation)
        : it(iterator), handle(iterator ? iterator->handle : nullptr), c(handle ? handle->connection : nullptr),
          name(operation) {
        KDX_LOG(c, KDX_LOG_ENTRY, "%s (%p)", name, static_cast<void*>(handle));
    }

    // Posts `state`, its format filled from the texts, and logs the message.
    template <typename... Texts>
    void post_native(const DiagState& state, int32_t native, const Texts&... texts) {
        const std::string message = kdx_format(state, c_text(texts)...);
        KDX_LOG(c, KDX_LOG_ERROR, "%s - %s", name, message.c_str());
        kdx_post_text(handle, it && it->statement ? it->statement : handle->engine_connection, state, native,
                      KDX_COMPONENT, message.c_str());
    }
    template <typename... Texts>
    void post(const DiagState& state, const Texts&... texts) {
        post_native(state, 0, texts...);
    }
    void warn(const std::string& message) {
        post(diag_state::backend_warning, message);
        ++warnings;
    }
    // A command or query the server refused: its own reason.
    void post_server(const bson_error_t& error) {
        post(kdx_error_state(error), std::string("An error occurred: ") + error.message);
    }
    // A write that failed: "<what> error [code,domain]: message".
    void post_write(const char* what, const bson_error_t& error) {
        char head[96];
        std::snprintf(head, sizeof head, "%s error [%u,%u]: ", what, error.code, error.domain);
        post_native(kdx_error_state(error), static_cast<int32_t>(error.code), head + std::string(error.message));
    }

    int done(int result) {
        KDX_LOG(c, KDX_LOG_EXIT, "%s - %s", name, md_result_name(result));
        return result;
    }
    int finish() { return done(warnings ? KDX_SUCCESS_WITH_INFO : KDX_SUCCESS); }

    // Gives up: undoes what the call made, the last first, and fails.
    int fail() {
        undo();
        return done(KDX_ERROR);
    }

    void undo();
};

// The key of one table in every schema document.
void append_key(bson_t* document, const std::string& catalog, const std::string& schema, const std::string& table) {
    BSON_APPEND_UTF8(document, "sql_catalog", catalog.c_str());
    BSON_APPEND_UTF8(document, "sql_schema", schema.c_str());
    BSON_APPEND_UTF8(document, "sql_table", table.c_str());
}

std::string catalog_of(const ddl_call& call, const KDXTableInfo* table) {
    if (table && table->catalog[0]) return name_of(table->catalog);
    return call.c ? call.c->database.c_str() : "";
}

// ADD and DROP COLUMN take the record's schema; the others always "dbo".
std::string schema_of(const KDXTableInfo* table) { return table && table->schema[0] ? name_of(table->schema) : dbo; }

// Whether a name field of a record ends within it: one that fills the
// field has lost its end and is not read past the field.
bool bounded(const char (&name)[KDX_NAME_SIZE]) { return std::memchr(name, 0, KDX_NAME_SIZE) != nullptr; }

owned_collection data_collection(const ddl_call& call, const std::string& database, const std::string& collection) {
    return owned_collection(mongoc_client_get_collection(call.c->client.get(), database.c_str(), collection.c_str()));
}

bool run_command(ddl_call& call, mongoc_collection_t* collection, mongoc_database_t* database, const bson_t* command,
                 bson_t* reply, bson_error_t* error) {
    KDX_LOG(call.c, KDX_LOG_DETAIL, "command: %B", command);
    return collection ? mongoc_collection_command_simple(collection, command, nullptr, reply, error)
                      : mongoc_database_command_simple(database, command, nullptr, reply, error);
}

// Inserts a schema document under an _id of our own, remembered for undo.
bool insert_document(ddl_call& call, const char* collection_name, bson_t* fields) {
    const owned_collection collection(md_open_collection(call.handle, collection_name));
    if (!collection) {
        call.post(diag_state::backend_schema_open);
        return false;
    }
    ddl_call::made_document made{collection_name, {}};
    bson_oid_init(&made.id, nullptr);
    bson_t document = BSON_INITIALIZER;
    const owned_bson owner(&document);
    BSON_APPEND_OID(&document, "_id", &made.id);
    bson_concat(&document, fields);
    KDX_LOG(call.c, KDX_LOG_DETAIL, "query: %B", &document);
    bson_error_t error;
    if (!mongoc_collection_insert_one(collection.get(), &document, nullptr, nullptr, &error)) {
        call.post_write("Insert", error);
        return false;
    }
    call.documents.push_back(made);
    return true;
}

// Removes every schema document matching the filter.
bool remove_documents(ddl_call& call, const char* collection_name, const bson_t* filter) {
    const owned_collection collection(md_open_collection(call.handle, collection_name));
    if (!collection) {
        call.post(diag_state::backend_schema_open);
        return false;
    }
    KDX_LOG(call.c, KDX_LOG_DETAIL, "query: %B", filter);
    bson_error_t error;
    if (!mongoc_collection_delete_many(collection.get(), filter, nullptr, nullptr, &error)) {
        call.post_write("Remove", error);
        return false;
    }
    return true;
}

// Reads the schema documents matching the filter, in `index` order.
bool read_documents(ddl_call& call, const char* collection_name, const bson_t* filter, std::vector<owned_bson>* out) {
    const owned_collection collection(md_open_collection(call.handle, collection_name));
    if (!collection) {
        call.post(diag_state::backend_schema_create);
        return false;
    }
    bson_t opts = BSON_INITIALIZER, sort;
    const owned_bson opts_owner(&opts);
    BSON_APPEND_DOCUMENT_BEGIN(&opts, "sort", &sort);
    BSON_APPEND_INT32(&sort, "index", 1);
    bson_append_document_end(&opts, &sort);
    KDX_LOG(call.c, KDX_LOG_DETAIL, "query: %B", filter);
    const owned_cursor cursor(mongoc_collection_find_with_opts(collection.get(), filter, &opts, nullptr));
    const bson_t* document;
    while (mongoc_cursor_next(cursor.get(), &document)) out->emplace_back(bson_copy(document));
    bson_error_t error;
    if (mongoc_cursor_error(cursor.get(), &error)) {
        call.post_server(error);
        return false;
    }
    return true;
}

bool drop_index(ddl_call& call, const std::string& database, const std::string& collection, const std::string& name,
                bson_error_t* error) {
    const owned_collection data(data_collection(call, database, collection));
    bson_t command = BSON_INITIALIZER, reply;
    const owned_bson command_owner(&command);
    BSON_APPEND_UTF8(&command, "dropIndexes", collection.c_str());
    BSON_APPEND_UTF8(&command, "index", name.c_str());
    const bool ok = run_command(call, data.get(), nullptr, &command, &reply, error);
    const owned_bson reply_owner(&reply);
    return ok;
}

bool drop_collection(ddl_call& call, const std::string& database, const std::string& collection, bson_error_t* error) {
    const owned_database data(mongoc_client_get_database(call.c->client.get(), database.c_str()));
    bson_t command = BSON_INITIALIZER, reply;
    const owned_bson command_owner(&command);
    BSON_APPEND_UTF8(&command, "drop", collection.c_str());
    const bool ok = run_command(call, nullptr, data.get(), &command, &reply, error);
    const owned_bson reply_owner(&reply);
    return ok || server_code(*error, namespace_not_found);
}

void ddl_call::undo() {
    bson_error_t error;
    for (auto made = documents.rbegin(); made != documents.rend(); ++made) {
        bson_t filter = BSON_INITIALIZER;
        const owned_bson filter_owner(&filter);
        BSON_APPEND_OID(&filter, "_id", &made->id);
        remove_documents(*this, made->collection, &filter);
    }
    documents.clear();
    if (!index_name.empty() && !drop_index(*this, index_database, index_collection, index_name, &error))
        post_server(error);
    index_name.clear();
    if (!created_collection.empty() && !drop_collection(*this, created_database, created_collection, &error))
        post_server(error);
    created_collection.clear();
}

// The collection a table reads, from its `tables` document.
struct mapped_table {
    std::string database;
    std::string collection; // empty: the document names none
    bool virtual_array = false;
};

// KDX_SUCCESS with the mapping; KDX_TABLE_NOT_FOUND after posting 42S02;
// KDX_ERROR after posting.
int find_table(ddl_call& call, const std::string& catalog, const std::string& schema, const std::string& table,
               mapped_table* out) {
    bson_t filter = BSON_INITIALIZER;
    const owned_bson filter_owner(&filter);
    append_key(&filter, catalog, schema, table);
    std::vector<owned_bson> found;
    if (!read_documents(call, MD_TABLES, &filter, &found)) return KDX_ERROR;
    if (found.empty()) {
        call.post(diag_state::backend_table_not_found, table);
        return KDX_TABLE_NOT_FOUND;
    }
    const bson_t* document = found.front().get();
    if (!md_field_text(document, "mongo_database", &out->database)) out->database = catalog;
    md_field_text(document, "mongo_name", &out->collection);
    out->virtual_array = md_field_is_true(document, "virtual_array");
    return KDX_SUCCESS;
}

// The SQL table keys (catalog, table) of every table that reads the
// collection, virtual tables included.
bool tables_reading(ddl_call& call, const mapped_table& mapped, std::vector<std::pair<std::string, std::string>>* out,
                    bool* other_table) {
    bson_t filter = BSON_INITIALIZER;
    const owned_bson filter_owner(&filter);
    BSON_APPEND_UTF8(&filter, "mongo_name", mapped.collection.c_str());
    std::vector<owned_bson> found;
    if (!read_documents(call, MD_TABLES, &filter, &found)) return false;
    int plain = 0;
    for (const owned_bson& document : found) {
        std::string database, catalog, table;
        md_field_text(document.get(), "sql_catalog", &catalog);
        md_field_text(document.get(), "sql_table", &table);
        if (!md_field_text(document.get(), "mongo_database", &database)) database = catalog;
        if (database != mapped.database) continue;
        if (!md_field_is_true(document.get(), "virtual_array")) ++plain;
        if (out) out->emplace_back(catalog, table);
    }
    if (other_table) *other_table = plain > 1;
    return true;
}

// A column name that can be a top-level field of a document: not empty,
// no "." (a path) and no leading "$" (an operator).
bool valid_field_name(ddl_call& call, const char (&name)[KDX_NAME_SIZE]) {
    if (bounded(name) && name[0] && name[0] != '$' && !std::strchr(name, '.')) return true;
    call.post(diag_state::backend_general, std::string("Column name '") +
                                               std::string(name, strnlen(name, KDX_NAME_SIZE)) +
                                               "' cannot name a MongoDB field");
    return false;
}

bool valid_collection_name(ddl_call& call, const std::string& name) {
    if (!name.empty() && name.find('$') == std::string::npos && name.rfind("system.", 0) != 0) return true;
    call.post(diag_state::backend_general, "Table name '" + name + "' cannot name a MongoDB collection");
    return false;
}

// What a column definition asks that MongoDB does not keep: a warning each.
void warn_unkept(ddl_call& call, const ColumnDefinition& column) {
    const std::string name = name_of(column.name);
    if (column.not_null) call.warn("NOT NULL of column '" + name + "' is not enforced");
    if (column.default_value) call.warn("DEFAULT of column '" + name + "' is not kept");
    if (column.identity_increment) call.warn("Automatic numbering of column '" + name + "' is not kept");
}

// The `columns` document of a new column.
void column_document(bson_t* document, const std::string& catalog, const std::string& schema, const std::string& table,
                     int32_t position, const ColumnDefinition& column) {
    append_key(document, catalog, schema, table);
    BSON_APPEND_INT32(document, "index", position);
    BSON_APPEND_UTF8(document, "sql_name", column.name);
    BSON_APPEND_UTF8(document, "mongo_name", column.name);
    BSON_APPEND_INT32(document, "sql_type", column.sql_type);
    BSON_APPEND_INT32(document, "mongo_type", sql_to_bson_type(column.sql_type));
    BSON_APPEND_BOOL(document, "visible", true);
    if (has_length(column.sql_type)) BSON_APPEND_INT32(document, "length", column.length);
    if (column.sql_type == 2 || column.sql_type == 3) {
        BSON_APPEND_INT32(document, "precision", column.precision);
        BSON_APPEND_INT32(document, "scale", column.scale);
    }
}

// One `index` document per key column of an index.
bool insert_index_documents(ddl_call& call, const std::string& catalog, const std::string& table,
                            const std::string& index_name, bool primary, bool unique,
                            const std::vector<std::pair<std::string, bool>>& keys) {
    int32_t position = 0;
    for (const auto& [column, ascending] : keys) {
        bson_t document = BSON_INITIALIZER;
        const owned_bson owner(&document);
        append_key(&document, catalog, dbo, table);
        BSON_APPEND_UTF8(&document, "sql_col_name", column.c_str());
        BSON_APPEND_INT32(&document, "index", ++position);
        BSON_APPEND_BOOL(&document, "primary", primary);
        BSON_APPEND_UTF8(&document, "index_name", index_name.c_str());
        BSON_APPEND_BOOL(&document, "native_id", false);
        BSON_APPEND_BOOL(&document, "unique", unique);
        BSON_APPEND_BOOL(&document, "asc", ascending);
        if (!insert_document(call, MD_INDEX, &document)) return false;
    }
    return true;
}

// Makes an index on the data collection; remembered for undo only when
// this call made it (a server answers an index that exists with success).
bool create_data_index(ddl_call& call, const mapped_table& mapped, const std::string& index_name, bool unique,
                       const std::vector<std::pair<std::string, bool>>& fields) {
    // A unique key of _id alone is the collection's own _id index, which
    // every collection has and a server refuses to be given again ("unique"
    // is no option of an _id index): a table keyed by _id needs none.
    if (unique && fields.size() == 1 && fields[0].first == "_id" && fields[0].second) return true;
    const owned_collection data(data_collection(call, mapped.database, mapped.collection));
    if (!data) {
        call.post(diag_state::backend_schema_open);
        return false;
    }
    bson_t command = BSON_INITIALIZER, indexes, entry, key, reply;
    const owned_bson command_owner(&command);
    BSON_APPEND_UTF8(&command, "createIndexes", mapped.collection.c_str());
    BSON_APPEND_ARRAY_BEGIN(&command, "indexes", &indexes);
    BSON_APPEND_DOCUMENT_BEGIN(&indexes, "0", &entry);
    BSON_APPEND_DOCUMENT_BEGIN(&entry, "key", &key);
    for (const auto& [field, ascending] : fields) BSON_APPEND_INT32(&key, field.c_str(), ascending ? 1 : -1);
    bson_append_document_end(&entry, &key);
    BSON_APPEND_UTF8(&entry, "name", index_name.c_str());
    if (unique) BSON_APPEND_BOOL(&entry, "unique", true);
    bson_append_document_end(&indexes, &entry);
    bson_append_array_end(&command, &indexes);
    bson_error_t error;
    const bool ok = run_command(call, data.get(), nullptr, &command, &reply, &error);
    const owned_bson reply_owner(&reply);
    if (!ok) {
        call.post_server(error);
        return false;
    }
    bson_iter_t before, after;
    const bool counted = bson_iter_init_find(&before, &reply, "numIndexesBefore") &&
                         bson_iter_init_find(&after, &reply, "numIndexesAfter");
    if (!counted || bson_iter_as_int64(&after) > bson_iter_as_int64(&before)) {
        call.index_database = mapped.database;
        call.index_collection = mapped.collection;
        call.index_name = index_name;
    }
    return true;
}

// Whether any `index` document of the table has this index name.
bool index_documents_exist(ddl_call& call, const std::string& catalog, const std::string& table,
                           const std::string& index_name, bool* exist) {
    bson_t filter = BSON_INITIALIZER;
    const owned_bson filter_owner(&filter);
    append_key(&filter, catalog, dbo, table);
    BSON_APPEND_UTF8(&filter, "index_name", index_name.c_str());
    std::vector<owned_bson> found;
    if (!read_documents(call, MD_INDEX, &filter, &found)) return false;
    *exist = !found.empty();
    return true;
}

} // namespace

int32_t sql_to_bson_type(int32_t sql_type) {
    switch (sql_type) {
    case 4:
    case 5:
    case -6:
    case -15:
    case -16:
    case -17:
    case -18:
    case -26:
    case -28: return BSON_TYPE_INT32;
    case 6:
    case 7:
    case 8: return BSON_TYPE_DOUBLE;
    case 9:
    case 10:
    case 11:
    case 91:
    case 92:
    case 93: return BSON_TYPE_DATE_TIME;
    case -5:
    case -25:
    case -27: return BSON_TYPE_INT64;
    case -7: return BSON_TYPE_BOOL;
    case -2:
    case -3:
    case -4: return BSON_TYPE_BINARY;
    default: return BSON_TYPE_UTF8;
    }
}

bool has_length(int32_t sql_type) {
    switch (sql_type) {
    case 1:
    case 12:
    case -9:
    case -8:
    case -3:
    case -2: return true;
    default: return false;
    }
}

int MD_KDXCreateTable(KDXIterator* it, const KDXTableInfo* table, int32_t column_count, const ColumnDefinition* columns,
                      int32_t key_count, const ColumnDefinition* keys, int32_t constraint_count,
                      const TableConstraint* constraints) {
    ddl_call call(it, "MD_KDXCreateTable");
    const std::string catalog = catalog_of(call, table), name = name_of(table->table);
    if (!valid_collection_name(call, name)) return call.done(KDX_ERROR);
    for (int32_t i = 0; i < column_count; ++i)
        if (!valid_field_name(call, columns[i].name)) return call.done(KDX_ERROR);
    // A CHECK the server cannot enforce is refused rather than dropped.
    std::vector<const TableConstraint*> unique_constraints;
    for (int32_t i = 0; i < constraint_count; ++i) {
        if (constraints[i].kind == TABLE_CONSTRAINT_CHECK) {
            call.post(diag_state::backend_not_supported, "CHECK constraints are not supported");
            return call.done(KDX_ERROR);
        }
        if (constraints[i].kind == TABLE_CONSTRAINT_UNIQUE && constraints[i].column_count > 0)
            unique_constraints.push_back(&constraints[i]);
    }

    // 1. The collection: new, or adopted when the data source allows it.
    // Some servers refuse to create a collection that exists
    // (NamespaceExists), others take the create as done: it is asked
    // first, so that a collection that was there is never taken for one
    // this statement made (which an undo would drop with its documents)
    // and is adopted only where the data source allows it.
    mapped_table mapped{catalog, name, false};
    bool adopted = false;
    {
        const owned_database database(mongoc_client_get_database(call.c->client.get(), catalog.c_str()));
        bool exists = false;
        if (md_collection_exists(call.handle, call.it ? call.it->statement : nullptr, database.get(), name.c_str(),
                                 &exists) != KDX_SUCCESS)
            return call.done(KDX_ERROR);
        bson_t command = BSON_INITIALIZER, reply = BSON_INITIALIZER;
        const owned_bson command_owner(&command);
        BSON_APPEND_UTF8(&command, "create", name.c_str());
        bson_error_t error;
        bool ok = false;
        if (exists)
            bson_set_error(&error, MONGOC_ERROR_SERVER, namespace_exists, "Collection %s.%s already exists.",
                           catalog.c_str(), name.c_str());
        else ok = run_command(call, nullptr, database.get(), &command, &reply, &error);
        const owned_bson reply_owner(&reply);
        if (ok) {
            call.created_database = catalog;
            call.created_collection = name;
        } else if (server_code(error, namespace_exists) && call.c->create_on_existing) {
            call.warn(std::string("Warning: ") + error.message + " :used existing collection");
            KDX_LOG(call.c, KDX_LOG_DETAIL, "MD_KDXCreateTable - %s", error.message);
            adopted = true;
        } else {
            call.post_server(error);
            return call.done(KDX_ERROR);
        }
    }

    std::vector<std::pair<std::string, bool>> primary;
    for (int32_t i = 0; i < key_count; ++i) primary.emplace_back(name_of(keys[i].name), true);
    const std::string pk_name = "PK_" + catalog + "_" + dbo + "_" + name;
    struct unique_index {
        std::string name;
        std::vector<std::pair<std::string, bool>> columns;
    };
    std::vector<unique_index> uniques;
    for (const TableConstraint* u : unique_constraints) {
        unique_index index{"ID_" + catalog + "_" + dbo + "_" + name, {}};
        for (int32_t j = 0; j < u->column_count; ++j) {
            index.name += "_" + name_of(u->columns[j].name);
            index.columns.emplace_back(name_of(u->columns[j].name), true);
        }
        // A UNIQUE over the key's columns, or one stated twice, is kept by
        // the index already there.
        bool kept = index.columns == primary;
        for (const unique_index& earlier : uniques) kept = kept || earlier.columns == index.columns;
        if (!kept) uniques.push_back(std::move(index));
    }

    // 2. The indexes of a new collection (an adopted one is left as it
    // is). Undoing drops the new collection, and every index made on it.
    if (!adopted) {
        if (!primary.empty() && !create_data_index(call, mapped, pk_name, true, primary)) return call.fail();
        call.index_name.clear();
        for (const unique_index& u : uniques) {
            if (!create_data_index(call, mapped, u.name, true, u.columns)) return call.fail();
            call.index_name.clear();
        }
    }

    // 3. The schema documents.
    {
        bson_t document = BSON_INITIALIZER;
        const owned_bson owner(&document);
        append_key(&document, catalog, dbo, name);
        BSON_APPEND_UTF8(&document, "mongo_name", name.c_str());
        BSON_APPEND_UTF8(&document, "mongo_database", catalog.c_str());
        BSON_APPEND_UTF8(&document, "type", "TABLE");
        if (!insert_document(call, MD_TABLES, &document)) return call.fail();
    }
    for (int32_t i = 0; i < column_count; ++i) {
        bson_t document = BSON_INITIALIZER;
        const owned_bson owner(&document);
        column_document(&document, catalog, dbo, name, i + 1, columns[i]);
        if (!insert_document(call, MD_COLUMNS, &document)) return call.fail();
    }
    if (!primary.empty() && !insert_index_documents(call, catalog, name, pk_name, true, true, primary))
        return call.fail();
    for (const unique_index& u : uniques)
        if (!insert_index_documents(call, catalog, name, u.name, false, true, u.columns)) return call.fail();

    for (int32_t i = 0; i < column_count; ++i) warn_unkept(call, columns[i]);
    return call.finish();
}

int MD_KDXDropTable(KDXIterator* it, const KDXTableInfo* table) {
    ddl_call call(it, "MD_KDXDropTable");
    const std::string catalog = catalog_of(call, table), name = name_of(table->table);
    mapped_table mapped;
    if (find_table(call, catalog, dbo, name, &mapped) != KDX_SUCCESS) return call.done(KDX_ERROR);

    // 1. The data side, unless the data source keeps collections, the
    // table is a virtual one (its collection is its parent's), or another
    // table reads the same collection.
    bool shared = false;
    if (!call.c->create_on_existing && !mapped.virtual_array && !mapped.collection.empty()) {
        if (!tables_reading(call, mapped, nullptr, &shared)) return call.done(KDX_ERROR);
        bson_error_t error;
        if (!shared && !drop_collection(call, mapped.database, mapped.collection, &error)) {
            call.post_server(error);
            return call.done(KDX_ERROR);
        }
    }

    // 2. The schema documents: the table disappears from lookups first.
    for (const char* collection : {MD_TABLES, MD_COLUMNS, MD_INDEX}) {
        bson_t filter = BSON_INITIALIZER;
        const owned_bson filter_owner(&filter);
        append_key(&filter, catalog, dbo, name);
        if (!remove_documents(call, collection, &filter)) return call.done(KDX_ERROR);
    }
    return call.finish();
}

int MD_KDXCreateIndex(KDXIterator* it, const KDXTableInfo* table, const KDXTableInfo* index, int32_t non_unique,
                      int32_t key_count, const IndexColumn* keys) {
    ddl_call call(it, "MD_KDXCreateIndex");
    const std::string catalog = catalog_of(call, table), name = name_of(table->table);
    std::string index_name = name_of(index->table);
    if (index_name.empty()) {
        index_name = "ID_" + catalog + "_" + dbo + "_" + name;
        for (int32_t i = 0; i < key_count; ++i) index_name += "_" + name_of(keys[i].name);
    }
    mapped_table mapped;
    if (find_table(call, catalog, dbo, name, &mapped) != KDX_SUCCESS) return call.done(KDX_ERROR);
    if (mapped.virtual_array || mapped.collection.empty()) {
        call.post(diag_state::backend_general, "Indexes of virtual tables are not supported");
        return call.done(KDX_ERROR);
    }
    if (key_count <= 0) return call.finish();

    // The fields the key columns read.
    bson_t filter = BSON_INITIALIZER;
    const owned_bson filter_owner(&filter);
    append_key(&filter, catalog, dbo, name);
    std::vector<owned_bson> table_columns;
    if (!read_documents(call, MD_COLUMNS, &filter, &table_columns)) return call.done(KDX_ERROR);
    std::vector<std::pair<std::string, bool>> fields, columns;
    for (int32_t i = 0; i < key_count; ++i) {
        std::string path;
        for (const owned_bson& document : table_columns) {
            std::string sql_name;
            if (md_field_text(document.get(), "sql_name", &sql_name) && sql_name == name_of(keys[i].name)) {
                md_field_text(document.get(), "mongo_name", &path);
                break;
            }
        }
        if (path.empty()) {
            call.post(diag_state::backend_column_not_found, name_of(keys[i].name), name);
            return call.done(KDX_ERROR);
        }
        if (!md_valid_field_path(path)) {
            call.post(diag_state::backend_general,
                      "Invalid field path '" + path + "' of column '" + name_of(keys[i].name) + "'");
            return call.done(KDX_ERROR);
        }
        fields.emplace_back(path, keys[i].ascending != 0);
        columns.emplace_back(name_of(keys[i].name), keys[i].ascending != 0);
    }
    bool exists = false;
    if (!index_documents_exist(call, catalog, name, index_name, &exists)) return call.done(KDX_ERROR);
    if (exists) {
        call.post(diag_state::backend_index_exists, index_name);
        return call.done(KDX_ERROR);
    }

    // The MongoDB index first: a failure there (existing documents that
    // break a UNIQUE, a conflicting index) leaves nothing to undo.
    const bool unique = non_unique == 0;
    if (!create_data_index(call, mapped, index_name, unique, fields)) return call.done(KDX_ERROR);
    if (!insert_index_documents(call, catalog, name, index_name, false, unique, columns)) return call.fail();
    return call.finish();
}

int MD_KDXDropIndex(KDXIterator* it, const KDXTableInfo* index, const KDXTableInfo* table) {
    ddl_call call(it, "MD_KDXDropIndex");
    const std::string catalog = catalog_of(call, table), name = name_of(table->table),
                      index_name = name_of(index->table);
    mapped_table mapped;
    if (find_table(call, catalog, dbo, name, &mapped) != KDX_SUCCESS) return call.done(KDX_ERROR);
    bool documented = false;
    if (!index_documents_exist(call, catalog, name, index_name, &documented)) return call.done(KDX_ERROR);

    bool dropped = false;
    if (!call.c->create_on_existing && !mapped.virtual_array && !mapped.collection.empty()) {
        bson_error_t error;
        dropped = drop_index(call, mapped.database, mapped.collection, index_name, &error);
        // An index the store knows but the server no longer has is only
        // forgotten; any other refusal stops before the store is changed.
        if (!dropped &&
            !(documented && (server_code(error, index_not_found) || server_code(error, namespace_not_found)))) {
            if (server_code(error, index_not_found)) call.post(diag_state::backend_index_not_found, index_name);
            else call.post_server(error);
            return call.done(KDX_ERROR);
        }
    }
    if (!documented && !dropped) {
        call.post(diag_state::backend_index_not_found, index_name);
        return call.done(KDX_ERROR);
    }
    bson_t filter = BSON_INITIALIZER;
    const owned_bson filter_owner(&filter);
    append_key(&filter, catalog, dbo, name);
    BSON_APPEND_UTF8(&filter, "index_name", index_name.c_str());
    if (!remove_documents(call, MD_INDEX, &filter)) return call.done(KDX_ERROR);
    return call.finish();
}

int MD_KDXAddColumn(KDXIterator* it, const KDXTableInfo* table, int32_t column_count, const ColumnDefinition* columns) {
    ddl_call call(it, "MD_KDXAddColumn");
    const std::string catalog = catalog_of(call, table), schema = schema_of(table), name = name_of(table->table);
    for (int32_t i = 0; i < column_count; ++i) {
        // The statement's table constraints do not reach the back-end: they
        // are refused rather than lost.
        if (columns[i].constraint_flag) {
            call.post(diag_state::backend_not_supported, "Table constraints in ALTER TABLE ADD are not supported");
            return call.done(KDX_ERROR);
        }
        if (!valid_field_name(call, columns[i].name)) return call.done(KDX_ERROR);
    }
    mapped_table mapped;
    if (find_table(call, catalog, schema, name, &mapped) != KDX_SUCCESS) return call.done(KDX_ERROR);
    if (mapped.virtual_array) {
        call.post(diag_state::backend_general, "Virtual tables read only");
        return call.done(KDX_ERROR);
    }

    // The new columns go after the highest position in use.
    bson_t filter = BSON_INITIALIZER;
    const owned_bson filter_owner(&filter);
    append_key(&filter, catalog, schema, name);
    std::vector<owned_bson> existing;
    if (!read_documents(call, MD_COLUMNS, &filter, &existing)) return call.done(KDX_ERROR);
    int32_t highest = 0;
    for (const owned_bson& document : existing) {
        bson_iter_t position;
        if (bson_iter_init_find(&position, document.get(), "index") && BSON_ITER_HOLDS_NUMBER(&position))
            highest = std::max<int32_t>(highest, static_cast<int32_t>(bson_iter_as_int64(&position)));
    }
    for (int32_t i = 0; i < column_count; ++i) {
        bson_t document = BSON_INITIALIZER;
        const owned_bson owner(&document);
        column_document(&document, catalog, schema, name, highest + 1 + i, columns[i]);
        if (!insert_document(call, MD_COLUMNS, &document)) return call.fail();
    }
    for (int32_t i = 0; i < column_count; ++i) warn_unkept(call, columns[i]);
    return call.finish();
}

int MD_KDXDropColumn(KDXIterator* it, const KDXTableInfo* table, const char* column) {
    ddl_call call(it, "MD_KDXDropColumn");
    const std::string catalog = catalog_of(call, table), schema = schema_of(table), name = name_of(table->table),
                      sql_name = text_of(column);
    mapped_table mapped;
    if (find_table(call, catalog, schema, name, &mapped) != KDX_SUCCESS) return call.done(KDX_ERROR);

    // 1-2. The column, and not the table's last.
    bson_t filter = BSON_INITIALIZER;
    const owned_bson filter_owner(&filter);
    append_key(&filter, catalog, schema, name);
    std::vector<owned_bson> table_columns;
    if (!read_documents(call, MD_COLUMNS, &filter, &table_columns)) return call.done(KDX_ERROR);
    const bson_t* dropped = nullptr;
    for (const owned_bson& document : table_columns) {
        std::string text;
        if (md_field_text(document.get(), "sql_name", &text) && text == sql_name) dropped = document.get();
    }
    if (!dropped) {
        call.post(diag_state::backend_general, "Column '" + sql_name + "' not found in table '" + name + "'");
        return call.done(KDX_ERROR);
    }
    if (table_columns.size() == 1) {
        call.post(diag_state::backend_general, "Can't delete last column in table '" + name + "'");
        return call.done(KDX_ERROR);
    }

    // 3. Not part of a key or an index.
    {
        bson_t key = BSON_INITIALIZER;
        const owned_bson key_owner(&key);
        append_key(&key, catalog, schema, name);
        BSON_APPEND_UTF8(&key, "sql_col_name", sql_name.c_str());
        std::vector<owned_bson> indexes;
        if (!read_documents(call, MD_INDEX, &key, &indexes)) return call.done(KDX_ERROR);
        bool primary = false;
        for (const owned_bson& document : indexes) primary = primary || md_field_is_true(document.get(), "primary");
        if (!indexes.empty()) {
            call.post(diag_state::backend_general,
                      "Column '" + sql_name +
                          (primary ? "' part of primary key in table '" : "' part of index in table '") + name + "'");
            return call.done(KDX_ERROR);
        }
    }

    // The field the column reads is cleared in the documents unless
    // another column (of this table or another reading the collection)
    // reads it or a field inside it, or the table is virtual (its field is
    // the parent's array).
    std::string path;
    md_field_text(dropped, "mongo_name", &path);
    bool clear_field = !path.empty() && path != "_id" && !mapped.virtual_array && !mapped.collection.empty();
    if (clear_field && !md_valid_field_path(path)) {
        call.post(diag_state::backend_general, "Invalid field path '" + path + "' of column '" + sql_name + "'");
        return call.done(KDX_ERROR);
    }
    if (clear_field) {
        std::vector<std::pair<std::string, std::string>> readers;
        if (!tables_reading(call, mapped, &readers, nullptr)) return call.done(KDX_ERROR);
        for (const auto& [reader_catalog, reader_table] : readers) {
            bson_t others = BSON_INITIALIZER;
            const owned_bson others_owner(&others);
            BSON_APPEND_UTF8(&others, "sql_catalog", reader_catalog.c_str());
            BSON_APPEND_UTF8(&others, "sql_table", reader_table.c_str());
            std::vector<owned_bson> found;
            if (!read_documents(call, MD_COLUMNS, &others, &found)) return call.done(KDX_ERROR);
            for (const owned_bson& document : found) {
                std::string other_name, other_path;
                md_field_text(document.get(), "sql_name", &other_name);
                md_field_text(document.get(), "mongo_name", &other_path);
                const bool same_column = reader_catalog == catalog && reader_table == name && other_name == sql_name;
                if (!same_column && (other_path == path || other_path.rfind(path + ".", 0) == 0)) clear_field = false;
            }
        }
    }

    // 4. The column document; kept for the undo of step 5.
    const owned_bson saved(bson_copy(dropped));
    bson_t column_filter = BSON_INITIALIZER;
    const owned_bson column_filter_owner(&column_filter);
    append_key(&column_filter, catalog, schema, name);
    BSON_APPEND_UTF8(&column_filter, "sql_name", sql_name.c_str());
    if (!remove_documents(call, MD_COLUMNS, &column_filter)) return call.done(KDX_ERROR);

    // 5. The field in every document.
    if (clear_field) {
        const owned_collection data(data_collection(call, mapped.database, mapped.collection));
        bson_t selector = BSON_INITIALIZER, update = BSON_INITIALIZER, unset;
        const owned_bson selector_owner(&selector), update_owner(&update);
        BSON_APPEND_DOCUMENT_BEGIN(&update, "$unset", &unset);
        BSON_APPEND_UTF8(&unset, path.c_str(), "");
        bson_append_document_end(&update, &unset);
        KDX_LOG(call.c, KDX_LOG_DETAIL, "query: %B", &update);
        bson_error_t error;
        if (!data || !mongoc_collection_update_many(data.get(), &selector, &update, nullptr, nullptr, &error)) {
            if (data) call.post_write("Update", error);
            else call.post(diag_state::backend_schema_create);
            // The column comes back: documents the update reached before
            // it failed have lost the field.
            const owned_collection columns_store(md_open_collection(call.handle, MD_COLUMNS));
            bson_error_t undo_error;
            if (columns_store &&
                !mongoc_collection_insert_one(columns_store.get(), saved.get(), nullptr, nullptr, &undo_error))
                call.post_write("Insert", undo_error);
            return call.done(KDX_ERROR);
        }
    }
    return call.finish();
}
