// The schema editor's model: its settings and connection record `DBINFO`,
// the columns, index entries and table entries its operations pass around,
// and the catalog tree the window shows. Nothing here knows about widgets,
// so the start-up, the schema store and the tests use it without a display.
#pragma once

#include "mg_owned.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// The editor's modes: the window title names the one start-up chose.
enum editor_mode : int32_t { MODE_EDIT = 0, MODE_READ_ONLY = 1, MODE_VIEW_ONLY = 2 };

// Overwrites a text that held a secret before it goes away.
void wipe_secret(std::string& text);

// A key path, root first: a.b.c is {"a", "b", "c"}.
using db_path_t = std::vector<std::string>;

// One key column of one index.
struct db_index_t {
    std::string column_name; // SQL name of the column in the key
    int32_t position = 0;    // 1-based position in the key
    bool primary = false;
    std::string index_name;
    bool unique = false;
    bool native_id = false;
    bool ascending = false;
    bool loaded = false;     // read from the schema database
};

struct db_column_t {
    std::string document_id; // the "columns" document's ObjectId, 24 hex digits; empty for sampled columns
    int32_t position = 0;
    std::string sql_name;
    std::string mongo_name;  // dotted path
    int32_t sql_type = 0;
    int32_t mongo_type = 0;  // BSON type; -1 and -2 for a virtual table's element position and value
    std::vector<db_index_t> indexes;
    uint32_t length = 0;
    int32_t precision = 0;
    int32_t scale = 0;
    bool visible = true;
    bool is_virtual = false; // this array column also makes a virtual table
    std::string virtual_parent;
    bool shown = false;
    db_path_t path;          // sampled columns only
};

// The columns one sample found, in discovery order. `complete` is false
// when the sample ended on a cursor error: the columns found so far are
// there, but the collection may hold more.
struct db_column_list_t {
    std::vector<db_column_t> columns;
    bool complete = true;
    bool default_wide = false;
    // Where each SQL name stands in `columns`: a sample of wide documents
    // (long arrays make a column per element) looks names up often.
    std::unordered_map<std::string, size_t> by_sql_name;
};

// One entry of the two lists the schema check compares.
struct db_table_entry_t {
    std::string key;        // catalog.schema.collection
    std::string collection_name;
    std::string table_name;
    bool matched = false;
    bool is_virtual = false;
};

// The catalog tree: catalogs, their schemas, their tables, each in the
// order their names first appeared, each name once among its siblings.
struct db_catalog_t {
    struct schema_node {
        std::string name;
        std::vector<std::string> tables;
    };
    struct catalog_node {
        std::string name;
        std::vector<schema_node> schemas;
    };
    std::vector<catalog_node> catalogs;

    void add(const std::string& catalog, const std::string& schema, const std::string& table);
    void clear() { catalogs.clear(); }
    bool empty() const { return catalogs.empty(); }
};

// TLS settings of both endpoints; a file or password not given is empty.
struct tls_settings {
    std::optional<std::string> pem_file, pem_pwd, ca_file, ca_dir, crl_file;
    bool weak_cert_validation = false;
};

// A yes/no setting that may be unset: the command line sets it first, and
// only an unset one is taken from the data source.
enum class tri : char { unset = ' ', yes = 'Y', no = 'N' };

struct DBINFO {
    DBINFO() = default;
    ~DBINFO();
    DBINFO(const DBINFO&) = delete;
    DBINFO& operator=(const DBINFO&) = delete;

    // The selection of the window.
    std::string current_catalog, current_schema, current_table, current_qualified, current_virtual;

    std::string dsn;
    std::string server, database, user, password;
    std::string schema_server, schema_database, schema_user, schema_password;
    // Keys the driver reads too, so that the editor reaches the servers the
    // driver reaches from the same data source.
    std::string port, schema_port, auth_source;
    tri sasl = tri::unset, srv = tri::unset, schema_srv = tri::unset, ignore_auth = tri::unset;

    db_catalog_t catalog;
    owned_client data_client, schema_client;
    owned_database data_db, schema_db;

    int32_t preview_size = 0;
    int32_t display_width = 0;
    bool default_wide = false;
    std::vector<db_table_entry_t> data_collections, schema_tables;
    int32_t mode = MODE_EDIT;
    bool view_change = false;
    std::string dump_file;
    tri ssl = tri::unset;
    tri weak_cert = tri::unset;
    tls_settings tls;
    bool legacy_listing = false;
    // Failures the schema store met that the user is to be told of, each a
    // message and MongoDB's error text; the window shows and clears them.
    struct message {
        std::string text, detail;
    };
    std::vector<message> messages;

    // Resets every setting the command line and the data source fill.
    void reset_settings();
};
