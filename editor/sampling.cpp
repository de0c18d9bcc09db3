// Collection discovery: the columns a sample of documents proposes.
#include "schema_store.h"
#include "store_util.h"

#include <algorithm>

namespace {

// These are the BSON type codes as bson_iter_type reports them, held as plain ints so that they
// can be compared and stored in mongo_type. A code without a name here, such as null, falls to the
// default branches below.
enum : int {
    T_DOUBLE = 1, T_UTF8 = 2, T_DOCUMENT = 3, T_ARRAY = 4, T_BINARY = 5, T_UNDEFINED = 6, T_OID = 7, T_BOOL = 8,
    T_DATE = 9, T_INT32 = 16, T_TIMESTAMP = 17, T_INT64 = 18, T_MAXKEY = 127, T_MINKEY = 255,
};
enum : int32_t {
    SQL_VARCHAR_ = 12, SQL_WVARCHAR_ = -9, SQL_DOUBLE_ = 8, SQL_VARBINARY_ = -3, SQL_TINYINT_ = -6,
    SQL_TIMESTAMP_ = 93, SQL_INTEGER_ = 4, SQL_BIGINT_ = -5,
};

int32_t text_type(bool wide) { return wide ? SQL_WVARCHAR_ : SQL_VARCHAR_; }

// The pointer leads into the columns vector, so the next append_column may invalidate it. Use it
// up before adding a column or recursing into child elements.
db_column_t* find_column(db_column_list_t& list, const std::string& sql_name) {
    const auto at = list.by_sql_name.find(sql_name);
    return at == list.by_sql_name.end() ? nullptr : &list.columns[at->second];
}

// The size before push_back is the position the new column will take, so the map entry has to be
// made first. Positions in by_sql_name hold only while columns are neither erased nor reordered.
// emplace keeps an existing entry, so look the name up before calling.
void append_column(db_column_list_t& list, db_column_t&& column) {
    list.by_sql_name.emplace(column.sql_name, list.columns.size());
    list.columns.push_back(std::move(column));
}

} // namespace

// Strings, ObjectIds, documents, arrays and unnamed codes become text, wide or narrow by
// default_wide. A BSON timestamp is narrow text whatever that flag says.
int32_t SchemaStore::bsonTypeToSqlType(int bson_type, bool default_wide) {
    switch (bson_type) {
    case T_DOUBLE: return SQL_DOUBLE_;
    case T_BINARY: return SQL_VARBINARY_;
    case T_BOOL: return SQL_TINYINT_;
    case T_DATE: return SQL_TIMESTAMP_;
    case T_INT32: return SQL_INTEGER_;
    case T_TIMESTAMP: return SQL_VARCHAR_;
    case T_INT64: return SQL_BIGINT_;
    default: return text_type(default_wide);
    }
}

// Widens a column's SQL type so that it also holds a value of BSON type t. An INT32 column that
// meets an INT64 becomes SQL_BIGINT_, a double then makes it SQL_DOUBLE_, and a string after that
// makes it text. Pairs without a return of their own leave the switch and end as text.
int32_t SchemaStore::mergeSqlType(int32_t sql_type, int t, bool default_wide) {
    switch (sql_type) {
    case SQL_INTEGER_:
        if (t == T_DOUBLE) return SQL_DOUBLE_;
        if (t == T_BINARY) return SQL_VARBINARY_;
        if (t == T_UNDEFINED || t == T_BOOL || t == T_INT32) return SQL_INTEGER_;
        if (t == T_INT64) return SQL_BIGINT_;
        break;
    case SQL_DOUBLE_:
        if (t == T_DOUBLE || t == T_UNDEFINED || t == T_INT32 || t == T_INT64) return SQL_DOUBLE_;
        if (t == T_BINARY) return SQL_VARBINARY_;
        break;
    case SQL_TINYINT_:
        if (t == T_DOUBLE) return SQL_DOUBLE_;
        if (t == T_BINARY) return SQL_VARBINARY_;
        if (t == T_UNDEFINED || t == T_BOOL) return SQL_TINYINT_;
        if (t == T_INT32) return SQL_INTEGER_;
        if (t == T_INT64) return SQL_BIGINT_;
        break;
    case SQL_BIGINT_:
        if (t == T_DOUBLE) return SQL_DOUBLE_;
        if (t == T_BINARY) return SQL_VARBINARY_;
        if (t == T_UNDEFINED || t == T_BOOL || t == T_INT32 || t == T_INT64) return SQL_BIGINT_;
        break;
    case SQL_TIMESTAMP_:
        if (t == T_BINARY) return SQL_VARBINARY_;
        if (t == T_UNDEFINED || t == T_DATE) return SQL_TIMESTAMP_;
        break;
    case SQL_VARBINARY_:
        // Once binary, a column stays binary for the codes 0 to 18 and the two key types; another
        // code turns it into text.
        if ((t >= 0 && t <= T_INT64) || t == T_MAXKEY || t == T_MINKEY) return SQL_VARBINARY_;
        break;
    // Text columns land here, and binary is the one type that changes them into something else.
    default:
        if (t == T_BINARY) return SQL_VARBINARY_;
        break;
    }
    return text_type(default_wide);
}

std::string SchemaStore::joinPath(const db_path_t& path, char separator) {
    std::string joined;
    for (size_t i = 0; i < path.size(); ++i) {
        if (i) joined += separator;
        joined += path[i];
    }
    return joined;
}

// Adds one element to the list or merges it into the column with the same SQL name. A document or
// array gets a column of its own and then one for each descendant: {"a": {"b": 1}, "tags": ["x"]}
// gives a, a_b, tags and tags_0, with the Mongo names a, a.b, tags and tags.0.
void SchemaStore::addDiscoveredField(db_column_list_t& list, const bson_iter_t* element, const db_path_t* parent) {
    const std::string key = bson_iter_key(element);
    const int type = static_cast<int>(bson_iter_type(element));
    const bool wide = list.default_wide;
    if (type == T_DOCUMENT || type == T_ARRAY) {
        // A copy, because the parent's path is shared by its other children. It must outlive the
        // recursion below, which receives its address.
        db_path_t path = parent ? *parent : db_path_t{};
        path.push_back(key);
        uint32_t size = 0;
        const uint8_t* data = nullptr;
        if (type == T_DOCUMENT) bson_iter_document(element, &size, &data);
        else bson_iter_array(element, &size, &data);
        bson_t inner;
        uint32_t json_length = 0;
        // The static bson_t only views the element's bytes and needs no destroy. If the bytes are
        // missing or malformed, the length stays 0 and the column is still recorded.
        if (data && bson_init_static(&inner, data, size)) {
            size_t n = 0;
            char* json = bson_as_json(&inner, &n);
            // The length of a document or array column is the byte length of its JSON text;
            // merging keeps the longest one seen.
            json_length = static_cast<uint32_t>(json ? n : 0);
            bson_free(json);
        }
        const std::string sql_name = joinPath(path, '_');
        if (db_column_t* c = find_column(list, sql_name)) {
            c->sql_type = mergeSqlType(c->sql_type, type, wide);
            c->mongo_type = type;
            c->length = std::max(c->length, json_length);
            c->path = path;
        } else {
            db_column_t column;
            column.sql_name = sql_name;
            column.mongo_name = joinPath(path, '.');
            column.sql_type = bsonTypeToSqlType(type, wide);
            column.mongo_type = type;
            column.length = json_length;
            column.path = path;
            append_column(list, std::move(column));
        }
        bson_iter_t child;
        // Array elements have their position as key, so each position becomes a separate column.
        // If the recursion cannot start, the container's own column remains.
        if (bson_iter_recurse(element, &child))
            while (bson_iter_next(&child)) addDiscoveredField(list, &child, &path);
        return;
    }

    // A scalar at the top level keeps an empty path, while a top-level document or array stores a
    // path of one key. Nested elements store the full path.
    db_path_t path;
    std::string sql_name = key, mongo_name = key;
    if (parent) {
        path = *parent;
        path.push_back(key);
        sql_name = joinPath(path, '_');
        mongo_name = joinPath(path, '.');
    }
    uint32_t value_length = 0;
    if (type == T_UTF8) bson_iter_utf8(element, &value_length);
    else if (type == T_BINARY) {
        // libbson gives the length only together with the data pointer.
        const uint8_t* data = nullptr;
        bson_iter_binary(element, nullptr, &value_length, &data);
    }
    const bool sized = type == T_UTF8 || type == T_BINARY;
    if (db_column_t* c = find_column(list, sql_name)) {
        c->sql_type = mergeSqlType(c->sql_type, type, wide);
        // mongo_type is the type seen last, whereas sql_type accumulates over all documents
        // sampled.
        c->mongo_type = type;
        c->path = path;
        // Strings and binaries count with their real byte length, other types with 255. Strings of
        // 12 and 40 bytes give 40, and a number in a later document raises that to 255.
        c->length = std::max(c->length, sized ? value_length : 255u);
        if (type == T_OID) c->length = 24;
        return;
    }
    db_column_t column;
    column.sql_name = sql_name;
    column.mongo_name = mongo_name;
    column.sql_type = bsonTypeToSqlType(type, wide);
    column.mongo_type = type;
    column.length = sized ? value_length : type == T_OID ? 24 : 255;
    column.path = path;
    append_column(list, std::move(column));
}

void SchemaStore::sampleDocument(db_column_list_t& list, const bson_t* document) {
    bson_iter_t it;
    // A document the iterator cannot open adds nothing, and sampling goes on with the next one.
    if (!bson_iter_init(&it, document)) return;
    while (bson_iter_next(&it)) addDiscoveredField(list, &it, nullptr);
}

// Returns false only without a data client or collection handle. An empty collection gives true
// and no columns.
bool SchemaStore::sampleCollection(DBINFO& info, const std::string& collection, db_column_list_t* out) {
    out->columns.clear();
    out->by_sql_name.clear();
    out->complete = true;
    out->default_wide = info.default_wide;
    if (!info.data_client) return false;
    const owned_collection c(
        mongoc_client_get_collection(info.data_client.get(), info.database.c_str(), collection.c_str()));
    if (!c) return false;
    bson_t filter = BSON_INITIALIZER, opts = BSON_INITIALIZER;
    const owned_bson filter_owner(&filter), opts_owner(&opts);
    // Zero or a negative preview_size sets no limit, so the whole collection is read.
    if (info.preview_size > 0) BSON_APPEND_INT64(&opts, "limit", info.preview_size);
    const owned_cursor cursor(mongoc_collection_find_with_opts(c.get(), &filter, &opts, nullptr));
    const bson_t* document;
    while (mongoc_cursor_next(cursor.get(), &document)) sampleDocument(*out, document);
    bson_error_t error;
    // mongoc_cursor_next returns false both at the end and on an error, so the cursor has to be
    // asked afterwards. The columns found up to then are kept, and complete tells the caller that
    // the sample was cut short.
    if (mongoc_cursor_error(cursor.get(), &error)) out->complete = false;
    return true;
}
