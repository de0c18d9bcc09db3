// A catalogue back-end for tests and fuzz targets that validate statements
// without a server: tables with typed columns and keys, nothing else.
#pragma once

#include "dal.h"
#include "extended_type.h"
#include "odbc.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace catalogue_fixture {

// A zero length or precision leaves the type's defaults in place; the scale counts only together
// with a precision.
struct column_spec {
    const char* name;
    int32_t sql_type;
    int32_t length;
    int32_t precision;
    int32_t scale;
};

// Keys index the columns from 0, while the ordinals reported by column_info start at 1. In
// test_tables the key {1} of dept is therefore its second column, id.
struct table_spec {
    std::string name;
    std::vector<column_spec> columns;
    std::vector<int32_t> keys; // column numbers, or the back-end's -2 (row identity) and -3
};

// Deriving from the back-end's handle type lets a catalogue be stored as a driver's handle. The
// callbacks cast it back, which is valid only for a driver set up by install.
struct catalogue : KDXBackendHandle {
    std::vector<table_spec> tables;
};

// Returns a pointer into the catalogue's vector, so it stays valid only while the tables are not
// changed. A null name matches no table.
inline const table_spec* find(const catalogue* c, const char* name) {
    for (const table_spec& t : c->tables)
        if (name && string_compare(t.name.c_str(), name) == 0) return &t;
    return nullptr;
}

// Looks the table up by its name alone; a catalogue or schema given in the request is ignored, and
// the answer carries the same fixed pair for every table.
inline int32_t table_info(void*, KDXBackendHandle* handle, const KDXQualifiedName& name, KDXTableInfo* out) {
    const table_spec* t = find(static_cast<catalogue*>(handle), name.table);
    if (!t) return KDX_TABLE_NOT_FOUND;
    std::snprintf(out->catalog, sizeof out->catalog, "db");
    std::snprintf(out->schema, sizeof out->schema, "dbo");
    std::snprintf(out->table, sizeof out->table, "%s", t->name.c_str());
    // The two counts tell a caller how much room the column and key answers need.
    out->column_count = static_cast<int32_t>(t->columns.size());
    out->key_count = static_cast<int32_t>(t->keys.size());
    return KDX_SUCCESS;
}

inline int32_t column_info(void*, KDXBackendHandle* handle, const KDXQualifiedName& name, int32_t count,
                           KDXColumnInfo* out, const KDXTableInfo*) {
    const table_spec* t = find(static_cast<catalogue*>(handle), name.table);
    if (!t) return KDX_TABLE_NOT_FOUND;
    // Both limits matter: count is the room in the caller's array, and the table may have fewer
    // columns than that. Entries past the table's last column are left untouched.
    for (int32_t i = 0; i < count && i < static_cast<int32_t>(t->columns.size()); ++i) {
        const column_spec& c = t->columns[static_cast<size_t>(i)];
        KDXColumnInfo& o = out[i];
        std::snprintf(o.catalog, sizeof o.catalog, "db");
        std::snprintf(o.schema, sizeof o.schema, "dbo");
        std::snprintf(o.table, sizeof o.table, "%s", t->name.c_str());
        std::snprintf(o.name, sizeof o.name, "%s", c.name);
        // The type's defaults have to be filled in first, since the lengths and precision below
        // replace parts of them.
        type_info_for_sql_type(&o.type, c.sql_type);
        // One length serves as octets, column size and display size, so VARCHAR with 30 reports 30
        // for all three.
        if (c.length) o.type.octet_length = o.type.column_size = o.type.display_size = c.length;
        // For example budget, a SQL_NUMERIC with length 0, precision 10 and scale 2, keeps its
        // default sizes and gets the 10 and the 2.
        if (c.precision) {
            o.type.precision = c.precision;
            o.type.scale = c.scale;
        }
        o.ordinal = i + 1;
    }
    return KDX_SUCCESS;
}

inline int32_t pk_info(void*, KDXBackendHandle* handle, const KDXQualifiedName& name, int32_t,
                       KDXKeyDescription* out_key, KDXTableInfo*, KDXColumnInfo*) {
    const table_spec* t = find(static_cast<catalogue*>(handle), name.table);
    if (!t) return KDX_TABLE_NOT_FOUND;
    KDXKeyDescription* d = out_key;
    // Keys are appended at the description's current count, so the caller must pass one whose
    // count starts at 0. A table without keys, such as loose, adds nothing and still succeeds.
    for (int32_t k : t->keys) {
        KDXKeyColumn& key = d->keys[d->count++];
        key.column = k;
        // The special negative keys belong to no column and get an empty name; testing the sign
        // first also keeps them from being used as an index.
        std::snprintf(key.name, sizeof key.name, "%s", k >= 0 ? t->columns[static_cast<size_t>(k)].name : "");
    }
    return KDX_SUCCESS;
}

// Stores the catalogue by pointer and takes no ownership, so it must outlive the driver's use of
// it. Entries not assigned here keep the value they had, which is null in a driver made by
// install_catalogues.
inline void install(KDXDriver* d, catalogue* c, const char* link) {
    std::snprintf(d->link, sizeof d->link, "%s", link);
    d->handle = c;
    d->KDXAllocHandle = kdx_err;
    d->KDXFreeHandle = kdx_ok;
    d->KDXConnect = kdx_ok;
    d->KDXDisconnect = kdx_ok;
    d->KDXGetTableInfo = table_info;
    d->KDXGetColumnInfo = column_info;
    d->KDXTablePKInfo = pk_info;
    d->KDXStartTransaction = kdx_ok;
    d->KDXEndTransaction = kdx_ok;
    // No scans: an iterator (for index statistics) cannot be opened.
    d->KDXOpenIterator = [](void*, KDXBackendHandle*) -> KDXBackendIterator* { return nullptr; };
}

// The views back-end's one view.
inline catalogue test_views() {
    // The empty first brace initialises the base class and the second the tables. The key {0}
    // makes id the key.
    return {{}, {{"v", {{"id", SQL_INTEGER, 0, 0, 0}, {"name", SQL_VARCHAR, 30, 0, 0}}, {0}}}};
}

// The tables of the engine's tests: keys of every kind, every text type.
inline catalogue test_tables() {
    // Between them the tables have a key in the first column, a key in a later one, no key at all,
    // and the row identity -2 in rows.
    return {{}, {
        {"emp",
         {{"id", SQL_INTEGER, 0, 0, 0},
          {"name", SQL_VARCHAR, 30, 0, 0},
          {"dept", SQL_INTEGER, 0, 0, 0},
          {"salary", SQL_DOUBLE, 0, 0, 0},
          {"hired", SQL_TYPE_DATE, 0, 0, 0}},
         {0}},
        {"dept",
         {{"title", SQL_VARCHAR, 30, 0, 0}, {"id", SQL_INTEGER, 0, 0, 0}, {"budget", SQL_NUMERIC, 0, 10, 2}},
         {1}},
        {"proj", {{"pid", SQL_INTEGER, 0, 0, 0}, {"title", SQL_VARCHAR, 40, 0, 0}, {"dept", SQL_INTEGER, 0, 0, 0}}, {0}},
        {"loose", {{"x", SQL_INTEGER, 0, 0, 0}, {"y", SQL_VARCHAR, 10, 0, 0}}, {}},
        {"rows", {{"r", SQL_INTEGER, 0, 0, 0}, {"s", SQL_VARCHAR, 10, 0, 0}}, {-2}},
        {"texts",
         {{"c", SQL_CHAR, 5, 0, 0},
          {"v", SQL_VARCHAR, 300, 0, 0},
          {"w", SQL_WVARCHAR, 30, 0, 0},
          {"l", SQL_LONGVARCHAR, 0, 0, 0},
          {"wl", SQL_WLONGVARCHAR, 0, 0, 0}},
         {}},
    }};
}

// The three back-ends of a connection (views, information schema, MongoDB)
// over the catalogues, as a connected connection has them.
inline void install_catalogues(Connection* connection, catalogue* views, catalogue* info, catalogue* mongo) {
    DALHandle* dal = connection->dal;
    // calloc clears the memory, so the driver pointers and the function entries that install does
    // not set start out null.
    dal->drivers = static_cast<KDXDriver**>(std::calloc(DAL_BACKEND_COUNT, sizeof(KDXDriver*)));
    dal->count = DAL_BACKEND_COUNT;
    // The two arrays are matched by index, so a back-end and its link text must stand at the same
    // position; the last one has an empty link.
    catalogue* backends[DAL_BACKEND_COUNT] = {views, info, mongo};
    const char* links[DAL_BACKEND_COUNT] = {"$$$VIEWS$$$", "$$$INFO_SCHEMA$$$", ""};
    for (int i = 0; i < DAL_BACKEND_COUNT; ++i) {
        dal->drivers[i] = static_cast<KDXDriver*>(std::calloc(1, sizeof(KDXDriver)));
        install(dal->drivers[i], backends[i], links[i]);
    }
}

} // namespace catalogue_fixture
