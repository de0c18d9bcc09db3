// Small helpers the schema store's sources share: reading typed fields of a
// document and telling server errors apart by code.
#pragma once

#include "dbinfo.h"

#include <mongoc/mongoc.h>

#include <string>

namespace store_util {

inline bool is_server_error(const bson_error_t& error, uint32_t code) {
    return (error.domain == MONGOC_ERROR_SERVER || error.domain == MONGOC_ERROR_WRITE_CONCERN ||
            error.domain == MONGOC_ERROR_QUERY) &&
           error.code == code;
}

// The first field of that name as a text; empty when missing or not a text.
inline std::string text_field(const bson_t* document, const char* key) {
    bson_iter_t it;
    if (!bson_iter_init_find(&it, document, key) || !BSON_ITER_HOLDS_UTF8(&it)) return {};
    uint32_t length = 0;
    const char* text = bson_iter_utf8(&it, &length);
    return std::string(text, length);
}

inline bool bool_field(const bson_t* document, const char* key) {
    bson_iter_t it;
    return bson_iter_init_find(&it, document, key) && BSON_ITER_HOLDS_BOOL(&it) && bson_iter_bool(&it);
}

// The table key every schema document starts with.
inline void append_table_key(bson_t* document, const std::string& catalog, const std::string& schema,
                             const std::string& table) {
    BSON_APPEND_UTF8(document, "sql_catalog", catalog.c_str());
    BSON_APPEND_UTF8(document, "sql_schema", schema.c_str());
    BSON_APPEND_UTF8(document, "sql_table", table.c_str());
}

inline mongoc_collection_t* schema_collection(DBINFO& info, const char* name) {
    return info.schema_db ? mongoc_database_get_collection(info.schema_db.get(), name) : nullptr;
}

// The fields of a "columns" document from its position to its scale;
// length, precision and scale only when set.
inline void append_column_fields(bson_t* d, const db_column_t& c, int32_t index) {
    BSON_APPEND_INT32(d, "index", index);
    BSON_APPEND_UTF8(d, "sql_name", c.sql_name.c_str());
    BSON_APPEND_INT32(d, "sql_type", c.sql_type);
    BSON_APPEND_UTF8(d, "mongo_name", c.mongo_name.c_str());
    BSON_APPEND_INT32(d, "mongo_type", c.mongo_type);
    if (c.length != 0) BSON_APPEND_INT32(d, "length", static_cast<int32_t>(c.length));
    if (c.precision > 0) BSON_APPEND_INT32(d, "precision", c.precision);
    if (c.scale > 0) BSON_APPEND_INT32(d, "scale", c.scale);
}

// Calls `each` with every document of a schema collection, in the server's order.
template <typename F> void for_each_document(DBINFO& info, const char* collection, F each) {
    const owned_collection c(schema_collection(info, collection));
    if (!c) return;
    bson_t filter = BSON_INITIALIZER;
    const owned_cursor cursor(mongoc_collection_find_with_opts(c.get(), &filter, nullptr, nullptr));
    const bson_t* d;
    while (mongoc_cursor_next(cursor.get(), &d)) each(d);
}

} // namespace store_util
