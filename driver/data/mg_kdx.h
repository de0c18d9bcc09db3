// The MongoDB back-end: its handle and connection records, the table
// description shared by schema discovery and the schema store, the
// iterator, and the operations that connect, answer and disconnect. The
// records are plain and live on the C heap; libmongoc objects are owned by
// the record that holds them.
#pragma once

#include "dal.h"
#include "mg_log.h"

#include <mongoc/mongoc.h>
#include <pthread.h>

struct ConnectionSettings;
struct SchemaCacheEntry;
struct KDXTableSchema;

// The diagnostics component of everything the back-end posts.
#define KDX_COMPONENT "Tervale ODBC-MongoDB Driver"

enum { KDX_TEXT_SIZE = 1024, KDX_DEFAULT_PORT = 27017 };

// KDXSetAttr attributes.
enum { KDX_ATTR_ODBC_VERSION = 0 };

struct KDXConnection;

struct KDXHandle {
    KDXConnection* connection;
    int32_t odbc_version;
    DALServiceFn service;
    char* dsn;
    void* engine_connection; // opaque; diagnostics of connect-level operations go here
    int32_t legacy_namespaces;
    SchemaCacheEntry* schema_cache;
};

struct KDXConnection {
    char* server;
    char* database;
    char* scheme;
    uint16_t port;
    char* uri; // the data URI as logged: its password masked
    int32_t preview;
    mongoc_client_t* client;
    int32_t client_open;
    uint32_t log_mask;
    char log_file[512];
    pthread_mutex_t log_lock;
    char* schema_server;
    char* schema_database;
    char* schema_scheme;
    uint16_t schema_port;
    char* schema_uri;
    mongoc_client_t* schema_client;
    int32_t schema_open;
    int32_t charlen;
    int32_t defaultw;
    int32_t create_on_existing;
    mongoc_ssl_opt_t tls;
};

// One column of a table description.
struct KDXSchemaColumn {
    char* sql_name;
    char* mongo_name;
    int32_t sql_type;
    int32_t mongo_type;
    int32_t length;
    int32_t precision;
    int32_t scale;
    int32_t retrieval_offset;
    char** path; // components of a dotted mongo_name, null-terminated; none for a plain name
    KDXSchemaColumn* next;
};

struct KDXTableSchema {
    char* database;
    char* collection;
    int32_t virtual_array;
    char* array_path;
    int32_t column_count;
    KDXSchemaColumn** columns;
    KDXSchemaColumn* column_list;
    KDXHandle* handle;
};

struct SchemaCacheEntry {
    char* database;
    char* collection;
    int32_t use_count;
    KDXTableSchema* table;
    SchemaCacheEntry* next;
};

// One open scan or catalog result. Which fields are in use depends on the
// mode the starting operation set.
struct KDXIterator {
    void* statement;
    KDXHandle* handle;
    uint32_t mode;
    int32_t end_of_data;
    char** names;
    char** names2;
    int32_t position;
    int32_t position2; // also the current column of the column modes
    mongoc_database_t* database;
    char* catalog;
    char* table_name;
    char* column_name;
    KDXTableSchema* table;
    bson_iter_t list_iter;   // over the "values" of a distinct reply
    bson_iter_t batch_iter;
    int32_t count;
    int32_t unique;
    mongoc_collection_t* collection;
    mongoc_cursor_t* cursor;
    bson_t* document;
    int32_t documents_read;
    int32_t array_index;
    char* array_path;
    bson_iter_t document_iter;
    bson_iter_t element_iter;
};

// Iterator modes served by the schema store.
enum : uint32_t {
    KDX_MODE_NONE = 0,
    KDX_MODE_MD_COLUMNS = 6,
    KDX_MODE_MD_TABLES = 10,
    KDX_MODE_MD_CATALOGS = 11,
    KDX_MODE_MD_SCHEMAS = 12,
    KDX_MODE_MD_PRIMARY_KEYS = 13,
    KDX_MODE_MD_SPECIAL_COLUMNS = 14,
    KDX_MODE_MD_STATISTICS = 15,
};

// Fills the MongoDB back-end's operation slots of its multiplexor record.
void mg_kdx_init(KDXDriver* driver);

// Connection life.
int KDXAllocHandle(void* engine_connection, KDXHandle** out, DALServiceFn service, const char* dsn);
int KDXFreeHandle(KDXHandle* handle);
int KDXConnect(KDXHandle* handle, con_str* attributes, void* window, char* out_text, int32_t out_size);
int KDXDisconnect(KDXHandle* handle);
int KDXGetInfo(KDXHandle* handle, int32_t item, void* out);
int KDXSetAttr(KDXHandle* handle, int32_t attribute, intptr_t value);

// Posting and engine services.
void kdx_post_error(KDXHandle* handle, void* engine_handle, const char* component, int32_t native_error,
                    const char* sqlstate, const char* message);
int32_t kdx_long_length(KDXHandle* handle, Value* value);
void kdx_mongoc_log_handler(mongoc_log_level_t level, const char* domain, const char* message, void* unused);
// Initialises libmongoc once per process; it is cleaned up when the driver
// library leaves the process.
void kdx_mongoc_init();

// Iterators (the schema-store modes).
KDXIterator* KDXOpenIterator(void* statement, KDXHandle* handle);
void KDXResetIterator(KDXIterator* iterator);
void KDXCloseIterator(KDXIterator* iterator);
int KDXFetch(KDXIterator* iterator);
int KDXGetData(KDXIterator* iterator, int32_t column, int32_t c_type, void* buffer, int64_t buffer_length,
               int64_t* out_length);

// Table descriptions.
void kdx_free_table_schema(KDXTableSchema* table);
// The name of a BSON type code, or of the schema store's array codes.
const char* bson_type_name(int32_t type);
void kdx_release_table_schema(KDXHandle* handle, KDXTableSchema* table, int keep_cached);

// Parts of a connection URI; the texts belong to the caller.
struct kdx_uri_parts {
    bool srv;              // mongodb+srv: no port
    const char* host;
    uint16_t port;
    const char* database;
    bool credentials;      // put user and password into the URI
    const char* user;
    const char* password;
    bool tls;
    bool sasl;             // PLAIN against $external
    const char* auth_source; // ignored with sasl
    int32_t connect_timeout_ms;
    int32_t server_selection_timeout_ms;
};

// Builds the URI from its parts with libmongoc's setters, so that no part
// can add options of its own. Null with the reason in *error. `display`
// (when given) receives the URI as it may be logged: the password masked.
mongoc_uri_t* kdx_build_uri(const kdx_uri_parts& parts, bson_error_t* error, char** display);

// The connection test the setup library calls (exported by name).
extern "C" __attribute__((visibility("default"))) int driver_test(ConnectionSettings* settings, char* message,
                                                                 int32_t message_size);
