// The MongoDB back-end: its handle and connection records, the table
// description shared by schema discovery and the schema store, the
// iterator, and the operations that connect, answer and disconnect. The
// handle, the iterator and the table descriptions own what they hold
// (strings, lists and the mg_owned.h owners).
#pragma once

#include "kdx_interface.h"
#include "mg_log.h"
#include "mg_owned.h"
#include "mg_stream.h"
#include "mg_uri.h"
#include "mongo_backend.h"
#include "recursive_lock.h"

#include <mongoc/mongoc.h>
#include <pthread.h>

#include <cmath>
#include <cstring>
#include <forward_list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct ConnectionSettings;
struct SchemaCacheEntry;
struct KDXTableSchema;
struct kdx_field_map;
struct kdx_insert_queue;
namespace kdx_rowid {
struct identity_pool;
}

// The owners of records that only their own files know: the handle's row
// identities, a table description (kdx_free_table_schema).
struct kdx_identity_pool_deleter {
    void operator()(kdx_rowid::identity_pool* pool) const noexcept;
};
struct kdx_table_schema_deleter {
    void operator()(KDXTableSchema* table) const noexcept;
};
using owned_identity_pool = std::unique_ptr<kdx_rowid::identity_pool, kdx_identity_pool_deleter>;
using owned_table_schema = std::unique_ptr<KDXTableSchema, kdx_table_schema_deleter>;
struct kdx_change_queue;

// The diagnostics component of everything the back-end posts.
#define KDX_COMPONENT "Tervale ODBC-MongoDB Driver"

enum { KDX_TEXT_SIZE = 1024, KDX_DEFAULT_PORT = 27017 };

// KDXSetAttr attributes.
enum { KDX_ATTR_ODBC_VERSION = 0 };

struct KDXConnection;

// Locks, taken only in this order: the engine's connection lock (held by
// every ODBC call on the connection and by its worker while it runs a job),
// the engine's connection-state lock (transaction ends reach the back-ends
// under it), then a handle's server_lock, then the leaves: the engine's
// diagnostics lock and the locks of its memory handles, libmongoc's log
// target (kdx_mongoc_log_handler) and a connection's log_lock. Nothing that
// holds a leaf enters the back-end.
// Made by KDXAllocHandle and deleted by KDXFreeHandle; its members own what
// they hold but the connection record, which the disconnect releases.
struct KDXHandle : KDXBackendHandle {
    KDXConnection* connection = nullptr;
    int32_t odbc_version = 0;
    DALServiceFn service = nullptr;
    DALPostFn post = nullptr;
    std::string dsn;                   // empty: none
    void* engine_connection = nullptr; // opaque; diagnostics of connect-level operations go here
    int32_t legacy_namespaces = 0;
    // The descriptions sampled on this connection, or (with a schema store)
    // those read from the store since the current statement began; the
    // newest first.
    std::forward_list<SchemaCacheEntry> schema_cache;
    // The entries of schema_cache not yet stale, by database and collection
    // joined with a NUL byte: the newest of each, the one a walk from the
    // front would find.
    std::unordered_map<std::string, SchemaCacheEntry*> schema_cache_current;
    // Copies of the row identities handed out by KDXGetData column -2 whose
    // BSON values point at data (strings, binary data, documents): the
    // engine keeps an identity past the fetch that frees its document, so
    // it must point here. Freed with the handle.
    owned_identity_pool row_identities;
    // libmongoc's clients are not thread-safe: every use of this handle's
    // clients and of the collections, databases and cursors made from
    // them, and every use of the schema cache and the row identities, is
    // made under this lock. The back-end's door (mg_kdx_init's operations)
    // takes it, so the code behind the door may assume it. Recursive,
    // because an operation may reach the engine, which may call back in.
    // Taken per row by the fetch and its cells: uncontended, its entry and
    // leave are one atomic operation each, inline.
    tv_recursive_lock server_lock;
};

// Holds a handle's server lock for a scope; a null handle holds nothing.
class kdx_server_guard {
public:
    explicit kdx_server_guard(KDXHandle* handle) : handle_(handle) {
        if (handle_) handle_->server_lock.enter();
    }
    ~kdx_server_guard() {
        if (handle_) handle_->server_lock.leave();
    }
    kdx_server_guard(const kdx_server_guard&) = delete;
    kdx_server_guard& operator=(const kdx_server_guard&) = delete;

private:
    KDXHandle* handle_;
};

// The characters of an ObjectId's text (24 hexadecimal digits).
constexpr int32_t KDX_OBJECT_ID_TEXT = 24;

// Made with new and freed by release_connection, which also releases tls
// and log_lock: the C records libmongoc and pthreads define.
struct KDXConnection {
    std::string server;
    std::string database;
    std::string scheme;
    uint16_t port;
    std::string uri; // the data URI as logged: its password masked
    int32_t preview;
    owned_client client;
    int32_t client_open;
    uint32_t log_mask;
    char log_file[512];
    pthread_mutex_t log_lock;
    std::optional<std::string> schema_server; // none without a schema store
    std::string schema_database;
    std::string schema_scheme;
    uint16_t schema_port;
    std::string schema_uri;
    owned_client schema_client;
    int32_t schema_open;
    int32_t schema_ready; // the schema store's collections and indexes made (init_schema)
    int32_t charlen;
    int32_t object_id_width; // the described width of a column of ObjectIds
    int32_t defaultw;
    int32_t create_on_existing;
    mongoc_ssl_opt_t tls;
    kdx_link_options links; // how both clients make their links (tls)
    // Whether the server takes every BSON type number in $type
    // (kdx_type_codes), learnt by the first filter sent to a collection
    // holding a document.
    int32_t type_codes;
    // Collections of the data client that scans are done with, the newest
    // last, for the next scan of the namespace to take rather than make its
    // own (kdx_take_collection): the client's read and write settings stay
    // as made, so a kept collection is what a new one would be. Emptied
    // before the client is destroyed.
    struct spare_collection {
        std::string database;
        std::string name;
        owned_collection collection;
    };
    std::vector<spare_collection> spare_collections;
    // The data client's database last looked in (kdx_database), kept for
    // the same reason; emptied with the spares.
    std::string kept_database_name;
    owned_database kept_database;
};

// What a server's $type takes: not known yet; every type number; only those
// of the types it can store (it refuses the others, whose values it then
// cannot hold either).
enum kdx_type_codes : int32_t { KDX_TYPE_CODES_UNKNOWN = 0, KDX_TYPE_CODES_ALL = 1, KDX_TYPE_CODES_STORED = 2 };

// A name a table description owns, which may be missing: c_str() is then
// nullptr, while an empty name is "" (catalog rows and the schema store's
// checks tell the two apart). It converts to const char* implicitly so that
// the many readers of a description's names read them as the C strings
// they were; no other type of the back-end is given such a conversion.
class kdx_name_text {
public:
    kdx_name_text() noexcept = default;
    kdx_name_text(const kdx_name_text& other) { assign(other.c_str()); }
    kdx_name_text(kdx_name_text&&) noexcept = default;
    kdx_name_text& operator=(const kdx_name_text& other) {
        if (this != &other) assign(other.c_str());
        return *this;
    }
    kdx_name_text& operator=(kdx_name_text&&) noexcept = default;
    kdx_name_text& operator=(const char* text) {
        assign(text);
        return *this;
    }
    kdx_name_text& operator=(const std::string& text) {
        assign(text.c_str());
        return *this;
    }
    const char* c_str() const noexcept { return text_.get(); }
    operator const char*() const noexcept { return text_.get(); }

private:
    // Copies before it lets go, so a name assigned from itself stays.
    void assign(const char* text) {
        if (!text) {
            text_.reset();
            return;
        }
        const size_t size = std::strlen(text) + 1;
        std::unique_ptr<char[]> copy(new char[size]);
        std::memcpy(copy.get(), text, size);
        text_ = std::move(copy);
    }
    std::unique_ptr<char[]> text_;
};

// One column of a table description.
struct KDXSchemaColumn {
    kdx_name_text sql_name;
    kdx_name_text mongo_name;
    int32_t sql_type = 0;
    int32_t mongo_type = 0;
    int32_t length = 0;
    // The most characters a sampled value's text held (length counts its
    // bytes); 0 for a column the sample did not measure so.
    int32_t characters = 0;
    int32_t precision = 0;
    int32_t scale = 0;
    // The components of a dotted mongo_name; empty for a plain name.
    std::vector<std::string> path;
    // The BSON types sampling met in this field (kdx_bson_type_bit of each);
    // 0 for a column the schema store declares, whose mongo_type is the
    // field's type.
    uint32_t bson_types = 0;
};

// The columns are held one by one so that a column a reader (the sampler,
// a field map, a lookup) points at stays where it is while the list grows.
struct KDXTableSchema {
    kdx_name_text database;
    kdx_name_text collection;
    int32_t virtual_array = 0;
    kdx_name_text array_path;
    int32_t column_count = 0; // the size of columns, as its readers count
    std::vector<std::unique_ptr<KDXSchemaColumn>> columns;
    KDXHandle* handle = nullptr;
};

struct SchemaCacheEntry {
    std::string database;
    std::string collection;
    int32_t use_count = 0;
    // Read before the statement that now runs began: never handed out
    // again, and freed by the release that ends its last use (an open scan
    // of an earlier statement may still read it).
    bool stale = false;
    owned_table_schema table;
};

// The owners of the iterator's field map and insert queue, whose records
// only their own files know.
struct kdx_field_map_deleter {
    void operator()(kdx_field_map* map) const noexcept;
};
struct kdx_insert_queue_deleter {
    void operator()(kdx_insert_queue* queue) const noexcept;
};
using owned_field_map = std::unique_ptr<kdx_field_map, kdx_field_map_deleter>;
using owned_insert_queue = std::unique_ptr<kdx_insert_queue, kdx_insert_queue_deleter>;

// The walk of a catalog answer: what the server-list modes and the schema
// store's modes read their rows from. A catalog call starts it afresh; a
// reset drops what it holds.
struct kdx_catalog_walk {
    // The names a catalog answer walks (databases, schemas or table types),
    // `position` the current one (-1 before the first); the collections of
    // the current database, `sub_position` the current one.
    std::vector<std::string> names;
    std::vector<std::string> collections;
    int32_t position = 0;
    // The current collection of the walk; the current column of the schema
    // store's column modes; the current key of the index rows.
    int32_t sub_position = 0;
    // The catalog search: its catalog, table and column (empty: none).
    std::string catalog;
    std::string table_name;
    std::string column_name;
    bson_iter_t list_iter{}; // over the "values" of a distinct reply
    bson_iter_t batch_iter{};
    int32_t count = 0;
    int32_t unique = 0;
    // The schema store's column rows: the table whose columns documents_read
    // numbers (catalog, schema and table in one key).
    std::string counted_table;
    // The statistics rows: the table's rows as the server's metadata counts
    // them (the CARDINALITY of its SQL_TABLE_STAT row); -1 when not known.
    int64_t table_rows = -1;
};

// Where a table scan stands in its documents and the values it read. Set
// afresh when a scan opens its table, once per scan, never per row.
struct kdx_scan_state {
    // Where the current document's fields sit, for the scan's columns; made
    // with the first value read of a scan and kept until the scan ends.
    owned_field_map fields;
    // Where the next piece of each column's value starts (by column, from
    // 0), for a value read in pieces. The scan's own: the description is
    // shared by every scan of the table on the connection. offsets_left:
    // whether a read of this scan left one set.
    std::vector<int32_t> piece_offsets;
    int32_t offsets_left = 0;
    int32_t array_index = -1;
    // The array a scan of a virtual table walks; none for other tables.
    std::optional<std::string> array_path;
    bson_iter_t document_iter{};
    bson_iter_t element_iter{};
    int32_t row_number = 0; // rows of the scan fetched so far, counted from 1
    // The current document was read whole by its identity (KDXFetchRow):
    // a change on this iterator is written only if the document still
    // holds what that read found.
    int32_t read_whole = 0;
    // Columns (bit i for column i + 1; bit 63 for the rest) whose values
    // without a form in the column's type this scan has warned of, so that
    // a scan warns once per column, not once per row.
    uint64_t warned_columns = 0;
};

// One open scan or catalog result: what every mode uses, with the catalog
// walk's state in `walk` and the table scan's in `scan`, which the mode the
// starting operation set reads. Made by KDXOpenIterator and deleted by
// KDXCloseIterator; every member owns what it holds, but the description
// (`table`), which the handle's cache shares and KDXResetIterator gives back.
struct KDXIterator : KDXBackendIterator {
    void* statement = nullptr;
    KDXHandle* handle = nullptr;
    uint32_t mode = 0;
    int32_t end_of_data = 0;
    KDXTableSchema* table = nullptr;
    owned_collection collection;
    // The namespace of `collection` when kdx_take_collection gave it, for
    // the release to hand it back to the connection's spares.
    const mongoc_collection_t* taken = nullptr;
    std::string taken_database;
    std::string taken_name;
    owned_cursor cursor;
    // A scan's find until its first fetch makes the cursor from them: a
    // scan nothing reads (a COUNT(*) the server answers) builds none.
    owned_bson find_filter;
    // Its projection is built with the cursor as well, from the used flags
    // of the columns (none: the scan was given no columns, and projects
    // nothing) and the time limit, as KDXStartQuery was given them.
    std::vector<uint8_t> find_used;
    int32_t find_time_limit_ms = 0;
    // The current document. The scan reads the cursor's own document, which
    // stays valid until the cursor's next advance (the next fetch): it is
    // not copied, only viewed. Other modes keep theirs in document_owner,
    // which `document` then views.
    const bson_t* document = nullptr;
    owned_bson document_owner;
    // Documents a scan has read, and the schema store's column number.
    int32_t documents_read = 0;
    kdx_catalog_walk walk;
    kdx_scan_state scan;
    // The statement's remaining query time, given by KDXSetTimeout before
    // a scan starts; the scan's find carries it as the server's time limit.
    // 0: none. A reset clears it.
    int32_t time_limit_ms = 0;
    // KDXHoldIterator: how many holds the statement's thread has on the
    // handle's server_lock for this iterator, so that a release without a
    // hold lets nothing go. An iterator serves one statement, whose calls
    // the engine's connection lock serialises, so only that thread reads it
    // while it is set. The calls made under a hold nest their entries in
    // the (recursive) lock.
    int32_t hold_depth = 0;
    // Documents KDXQueueInsert built that KDXSendInserts has not sent; none
    // until the first is queued. A reset drops them.
    owned_insert_queue inserts;
    // Keyed changes KDXQueueChange built that KDXSendChanges has not sent;
    // none until the first is queued. A reset keeps them (the rows are read
    // on while they wait); closing drops them.
    kdx_change_queue* changes = nullptr;
};

// Iterator modes: the table scan, and those served by the schema store.
enum : uint32_t {
    KDX_MODE_NONE = 0,
    KDX_MODE_SCAN = 1,
    KDX_MODE_MD_COLUMNS = 6,
    KDX_MODE_MD_TABLES = 10,
    KDX_MODE_MD_CATALOGS = 11,
    KDX_MODE_MD_SCHEMAS = 12,
    KDX_MODE_MD_PRIMARY_KEYS = 13,
    KDX_MODE_MD_SPECIAL_COLUMNS = 14,
    KDX_MODE_MD_STATISTICS = 15,
};

// Connection life.
int KDXAllocHandle(void* engine_connection, KDXHandle** out, DALServiceFn service, DALPostFn post, const char* dsn);
int KDXFreeHandle(KDXHandle* handle);
int KDXConnect(KDXHandle* handle, con_str* attributes, void* window, char* out_text, int32_t out_size);
int KDXDisconnect(KDXHandle* handle);
int KDXGetInfo(KDXHandle* handle, KDXSupport* out);
int KDXSetAttr(KDXHandle* handle, int32_t attribute, intptr_t value);

// Posting and engine services.
// Posts `state` on the engine handle through the handle's typed post, its
// format filled from the arguments (outside text only ever as an argument).
void kdx_post_error(KDXHandle* handle, void* engine_handle, DiagState state, int32_t native_error,
                    const char* component, ...);
// The same with the message already filled in.
void kdx_post_text(KDXHandle* handle, void* engine_handle, const DiagState& state, int32_t native_error,
                   const char* component, const char* message);
// The state of a failed server call: the link lost (08S01) when the server
// can no longer be reached (a socket error, or no server left to select)
// unless the statement's cancel or time-out ended the wait, an integrity
// violation for a duplicate key, the general error otherwise. Each takes
// the caller's text as its message.
const DiagState& kdx_error_state(const bson_error_t& error);
// The server ended the operation at the time limit the statement's query
// time-out gave it (MaxTimeMSExpired).
bool kdx_time_limit_error(const bson_error_t& error);
// A name as the engine's case_sensitive option folds it when unquoted, so
// lookups in the schema store and by sampling agree on one spelling.
std::string kdx_fold_name(KDXHandle* handle, const char* name, int32_t quoted);
// Whether an unquoted table name that no table has exactly also finds one
// whose name differs only in case: case_sensitive 0 (the default) and any
// mode other than 1 (upper), 2 (lower) and 3 (as written, exactly).
bool kdx_name_any_case(KDXHandle* handle, int32_t quoted);
// The names among `names` equal to `wanted` but for case; *found is the
// first. Returns how many there are.
int32_t kdx_pick_any_case(const std::vector<std::string>& names, const std::string& wanted, std::string* found);
int32_t kdx_long_length(KDXHandle* handle, Value* value);
void kdx_mongoc_log_handler(mongoc_log_level_t level, const char* domain, const char* message, void* unused);
// Initialises libmongoc once per process; it is cleaned up when the driver
// library leaves the process.
void kdx_mongoc_init();

// Iterators.
KDXIterator* KDXOpenIterator(void* statement, KDXHandle* handle);
void KDXResetIterator(KDXIterator* iterator);
void KDXCloseIterator(KDXIterator* iterator);
int KDXFetch(KDXIterator* iterator);
int KDXGetData(KDXIterator* iterator, int32_t column, int32_t c_type, void* buffer, int64_t buffer_length,
               int64_t* out_length);
void KDXSetTimeout(KDXIterator* iterator, int32_t seconds);
// Asks the engine whether the statement the iterator works for must stop
// (its time-out passed or it was cancelled; the engine has then posted
// HYT00 or HY008 on it). For loops of the back-end that pass over documents
// without handing a row to the engine, which checks between rows itself.
bool kdx_stop_requested(KDXIterator* iterator);

// Table descriptions.
void kdx_free_table_schema(KDXTableSchema* table);
// The name of a BSON type code, or of the schema store's array codes.
const char* bson_type_name(int32_t type);
void kdx_release_table_schema(KDXHandle* handle, KDXTableSchema* table, int keep_cached);
// Releases the iterator's document, cursor and collection (the scan in
// progress), and clears the retrieval offsets it left on its table.
void kdx_release_cursor(KDXIterator* it);
// Gives the iterator the data client's collection of the namespace: a
// spare of the connection, else a new one (null when none can be made).
void kdx_take_collection(KDXIterator* it, const char* database, const char* name);
// The data client's database of the name, which the connection keeps (null
// when none can be made); the client must be open.
mongoc_database_t* kdx_database(KDXConnection* c, const std::string& name);
// Drops the inserts queued on the iterator, unsent.
void kdx_release_inserts(KDXIterator* it);
// Drops the changes queued on the iterator, unsent.
void kdx_release_changes(KDXIterator* it);
// Clears the retrieval offsets of the table's columns when a read of this
// iterator left one set.
void kdx_reset_offsets(KDXIterator* it);
// Lets go of the iterator's current document (destroyed when the iterator
// owns it); its field positions are forgotten.
void kdx_release_document(KDXIterator* it);
// Makes the document (null: none) the iterator's current one, owned by it.
void kdx_own_document(KDXIterator* it, bson_t* document);

// Schema discovery: the table and column lookups of the validators.
int KDXGetTableInfo(void* engine, KDXHandle* handle, const KDXQualifiedName& name, KDXTableInfo* out);
int KDXGetColumnInfo(void* engine, KDXHandle* handle, const KDXQualifiedName& name, int32_t column_count,
                     KDXColumnInfo* out, const KDXTableInfo* found);
// A collection's description: from the schema store, else from the cache,
// else by sampling (then cached). Null after posting on `engine`. Given
// back with kdx_release_table_schema and the keep-cached flag.
KDXTableSchema* kdx_get_table_schema(KDXHandle* handle, void* engine, const char* collection, const char* database,
                                     int add_id);
// The cached description of the collection (one more use), or null.
KDXTableSchema* kdx_cached_table_schema(KDXHandle* handle, const char* database, const char* collection);
// Adds the description to the head of the cache with one use; out of
// memory it stays uncached and its release frees it.
void kdx_cache_table_schema(KDXHandle* handle, const char* database, const char* collection, KDXTableSchema* table);
int32_t bson_to_sql_type(int32_t bson_type, int32_t wide);
int32_t merge_sql_type(int32_t sql_type, int32_t bson_type, int32_t wide);
// Fills one column description; KDX_ERROR after posting on the handle's
// engine connection for an SQL type the back-end cannot describe.
int kdx_fill_column_info(KDXHandle* handle, KDXColumnInfo* out, const KDXSchemaColumn* column, int32_t ordinal,
                         const char* catalog, const char* table);

// Sampling, one document at a time into a description that starts empty;
// kdx_finish_sampling puts the columns in their order. Both false when memory ran
// out. A field whose name (its path joined with "_", cut to 127 bytes)
// another field already has gets the first free name of name_2, name_3 ...
// in the order the sample meets them.
// A table is described by at most KDX_MAX_SAMPLED_COLUMNS columns: fields
// met after that many are left out and kdx_sampler_capped answers true.
constexpr int32_t KDX_MAX_SAMPLED_COLUMNS = 4096;
struct kdx_sampler;
bool kdx_sampler_capped(const kdx_sampler* sampler);
kdx_sampler* kdx_sampler_new(KDXTableSchema* table, int32_t charlen, int32_t wide);
bool kdx_sample_document(kdx_sampler* sampler, const bson_t* document);
bool kdx_finish_sampling(kdx_sampler* sampler);
void kdx_sampler_free(kdx_sampler* sampler);
// The bit of a BSON type in KDXSchemaColumn::bson_types.
uint32_t kdx_bson_type_bit(int32_t bson_type);
// The width a text column typed by sampled strings is described with, from
// its longest sampled value (bytes, or characters for a wide column) and
// the data source's charlen: ten times the sample, up to 2550, never under
// charlen nor under the sample itself.
int32_t kdx_described_text_width(int32_t sampled, int32_t charlen);

// Scans and values.
int KDXStartQuery(KDXIterator* iterator, KDXTableInfo* table, KDXColumnInfo* columns, void* executor_word,
                  int32_t restriction_count, ScanRestriction** restrictions);
int kdx_scan_fetch(KDXIterator* iterator);
int kdx_scan_get_data(KDXIterator* iterator, int32_t column, int32_t c_type, void* buffer, int64_t buffer_length,
                      int64_t* out_length);
// KDXGetCells for a scan: the cells whose values have their form exactly.
int32_t kdx_scan_get_cells(KDXIterator* iterator, KDXCell* cells, int32_t count);
// The filter and the exclusion projection of a scan over the description,
// into the two empty documents. A restriction goes into the filter only
// when the server compares its BSON form the way the engine compares the
// column; one that does not is left to the engine, which checks every row
// (and the back-end answers information item 1 with none of the optional
// classes). A negative count makes the restrictions alternatives of one
// OR, pushed only when every alternative can be.
void kdx_build_filter(const KDXTableSchema* table, int32_t restriction_count, ScanRestriction** restrictions,
                      bson_t* filter);
void kdx_build_projection(const KDXTableSchema* table, const KDXTableInfo* table_info, const KDXColumnInfo* columns,
                          bson_t* projection);
// The same from the used flags of the columns, in their order (the first
// table->column_count of them count).
void kdx_build_projection(const KDXTableSchema* table, const std::vector<uint8_t>& used, bson_t* projection);
// A top-level field and the BSON types its column's values are trusted in.
// Where the field's conditions bound the numbers they keep (low, high; an
// open end infinite), a number of another type than the trusted ones
// counts only near that range. A field a change writes counts only in the
// documents the change selects (`selected_only`): it reads no other's.
struct kdx_guarded_field {
    std::string path;
    uint32_t types;
    double low = -HUGE_VAL, high = HUGE_VAL;
    bool selected_only = false;
};
// The filter of restrictions that all hold together, as a scan sends it,
// when on documents whose restricted fields hold only the types the guards
// trust it selects exactly the rows the engine's condition keeps: each
// restriction a comparison other than <> the server makes on a value of a
// trusted type, on a top-level field. The fields and their trusted types
// go to *guarded. False when the engine would still have to check rows.
bool kdx_exact_filter(const KDXTableSchema* table, int32_t restriction_count, ScanRestriction** restrictions,
                      bson_t* filter, std::vector<kdx_guarded_field>* guarded);
// {$or: [...]}: the documents in which one of the fields holds a type its
// column is not trusted in (null and missing aside), or an array. With the
// server's kdx_type_codes known to be KDX_TYPE_CODES_ALL the other types
// are named one by one, a form an index on the field serves; otherwise the
// filter names the trusted ones, which every server takes.
// The fields `selected_only` go as {$and: [selected, {$or: [...]}]} where
// `selected`, the change's filter, is given and selects less than all.
void kdx_build_untrusted_filter(const std::vector<kdx_guarded_field>& guarded, bson_t* filter,
                                int32_t codes = KDX_TYPE_CODES_UNKNOWN, const bson_t* selected = nullptr);
// Whether the document is one kdx_build_untrusted_filter selects: judged
// here on a document read, so that one read both finds the documents a
// change selects and tells whether any is untrusted (the filter built for
// the same `codes`).
bool kdx_untrusted_document(const bson_t* document, const std::vector<kdx_guarded_field>& guarded,
                            int32_t codes = KDX_TYPE_CODES_UNKNOWN);
// The BSON types a column's field holds, NULL and undefined aside: those
// the sample met, or the one the schema store declares.
uint32_t kdx_field_types(const KDXSchemaColumn* column);
// The dotted path of a column's field when every component can be named in
// a filter, projection or update (none empty, none holding a dot, none
// starting with '$'); false otherwise.
bool kdx_plain_path(const KDXSchemaColumn* column, std::string* dotted);
// The description's column of a column description: the one at its
// ordinal when the names agree, else the one of its name; null when the
// description has none.
const KDXSchemaColumn* kdx_described_column(const KDXTableSchema* table, const KDXColumnInfo* info);
// Starts the iterator on a table: what it held before is let go, the
// table's description (kept in the iterator) and its collection are taken.
// For a change or a keyed read (`rows`) a virtual table is refused. KDX_ERROR
// after posting on the iterator's statement.
int kdx_open_table(KDXIterator* iterator, const KDXTableInfo* table, bool rows);
// Learns, when not known yet, whether the connection's server names every
// BSON type in $type (kdx_type_codes), by a find of one document of the
// opened table's collection. It stays unknown while the collection has no
// document to tell by.
void kdx_learn_type_codes(KDXIterator* iterator);
// An engine value as BSON for a column of the BSON type named. 1 with
// the value in *out, 0 when there is none (NULL, or a type without a
// conversion). Text made for the value is handed back in *owned_text, to
// be freed with bson_free after use. Dates and times are UTC.
int value_to_bson(const Value* value, void* statement, bson_value_t* out, const char* bson_type_name,
                  char** owned_text);
// The text form of the element's value from byte `offset` on: at most
// room - 1 bytes and a terminator into buffer; *remaining receives the
// bytes of the text from offset to its end. Null for a value whose text
// form is NULL.
const char* bson_value_to_text(const bson_iter_t* element, int64_t* remaining, char* buffer, int64_t room,
                               int64_t offset);
void kdx_free_row_identities(KDXHandle* handle);

// The connection test the setup library calls (exported by name).
extern "C" __attribute__((visibility("default"))) int driver_test(ConnectionSettings* settings, char* message,
                                                                  int32_t message_size);
