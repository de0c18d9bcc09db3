// The handle records: the four records the driver manager holds for an
// application, the descriptor record, and the table of engine entry points
// every connection carries. Every layer sees this header; besides the
// records it declares only the call on them defined in this folder
// (statement_copy).
#pragma once

#include "tvsupp.h"
#include "diagpost.h"

#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <cstddef>
#include <type_traits>

struct ParseContext;
struct ExtraPredicate;
struct PlanRoot;
struct DALHandle;
struct ExecNode;
struct RowsetCache;
struct SortControl;
struct OutputCells;
struct Value;
struct CatalogArgs;
struct DataTypeNode;
struct LikeNode;
struct eval_context;
struct QuerySpecNode;
struct ValidationContext;
struct TypeInfo;
struct Statement;
struct Connection;
struct Environment;
struct Descriptor;
struct DescriptorRecord;
struct DataAtExecCells;

// The driver's own configuration key (its defaults and system settings).
#define TV_DRIVER_CONFIG_KEY "Software\\Tervale MongoDB ODBC Driver\\Configuration"

enum DescriptorRole : int32_t {
    ROLE_ARD = 10010,
    ROLE_APD = 10011,
    ROLE_IRD = 10012,
    ROLE_IPD = 10013,
};

// The engine's entry points, filled when a connection is allocated and never
// changed. The data-access layer and the back-ends reach the driver only
// through this table, and the compiler and the executor reach the layers
// above their own through it.
struct DriverServices {
    int (*desc_reset)(Descriptor* descriptor);               // 1
    void (*init_desc)(Descriptor* descriptor, int32_t role); // 2
    int (*alloc_desc)(Connection* connection, Statement* statement, Descriptor** out,
                      int32_t implicit);                            // 3
    int (*init_stmt)(Statement* statement, Connection* connection); // 4
    int (*load_first_exec)(Statement* statement);                   // 5
    int (*validate_statements)(Statement* statement);               // 6
    void (*parse_context_free)(ParseContext* context);              // 7
    const char* (*parse_error_text)(ParseContext* context);         // 8
    int (*sql_parse)(ParseContext* context, const char* text, int32_t extra_count, ExtraPredicate** extras,
                     int32_t case_mode);                                         // 9
    ParseContext* (*parse_context_new)(mem_handle* parent);                      // 10
    int (*release_stmt)(Statement* statement);                                   // 11
    int (*free_desc)(Descriptor* descriptor);                                    // 12
    int (*desc_release)(Descriptor* descriptor);                                 // 13
    int (*free_exec_state)(Statement* statement);                                // 14
    int (*fetch_row)(Statement* statement, int32_t orientation, int64_t offset); // 15
    int (*get_column_data)(Statement* statement, int32_t column, int32_t c_type, int32_t interval_code, void* target,
                           int32_t buffer_length, SQLLEN* indicator, SQLLEN* length,
                           int32_t reset);                                                     // 16
    int (*execute_statement)(Statement* statement);                                            // 17
    int (*like_match)(const LikeNode* like_node, Value* value);                                // 18
    int (*like_compile)(LikeNode* like_node, mem_handle* mem, eval_context* context);          // 19
    int32_t (*eval_condition)(Statement* statement, Node* expression, void* row_context);      // 20
    Value* (*eval_value)(Statement* statement, Node* expression, void* row_context);           // 21
    Value* (*cast_value)(Value* value, const DataTypeNode* cast_target, Statement* statement); // 22
    int (*service_tables)(Statement* statement, CatalogArgs* args);                            // 23
    int (*service_column_privileges)(Statement* statement, CatalogArgs* args);                 // 24
    int (*service_columns)(Statement* statement, CatalogArgs* args);                           // 25
    int (*service_statistics)(Statement* statement, CatalogArgs* args);                        // 26
    int (*service_table_privileges)(Statement* statement, CatalogArgs* args);                  // 27
    int (*service_views)(Statement* statement, CatalogArgs* args);                             // 28
    int (*service_get_info)(Connection* connection, int32_t info_type, void* value, int32_t buffer_length,
                            int16_t* length_out);                                    // 29
    int (*refresh_correlated_subquery)(Statement* statement, Node* subquery);        // 30
    Value* (*get_deferred_column)(DescriptorRecord* record, Connection* connection); // 31
    int (*extract_from_long_buffer)(long_buffer* buffer, void* out, int32_t out_length, int32_t* length_out,
                                    int32_t is_binary);                                       // 32
    void (*rewind_long_buffer)(long_buffer* buffer);                                          // 33
    int (*validate_query_spec)(ValidationContext* context, QuerySpecNode* query_node);        // 34
    int (*expression_type)(ValidationContext* context, Node* expression, TypeInfo* out);      // 35
    int (*enter_transaction)(Connection* connection);                                         // 36
    int (*end_transaction)(Connection* connection, int32_t completion, Statement* statement); // 37
    void (*note_changes)(Connection* connection);                                             // 38
};
static_assert(sizeof(DriverServices) == 38 * sizeof(void*));

// The handles' states, numbered as ODBC's state tables number them (E0-E2,
// C0-C6, S0-S12, D0-D2); statetransitions.cpp moves handles between them.
enum : int32_t {
    ENV_FREED = 0,
    ENV_ALLOCATED = 1,
    ENV_CONNECTIONS = 2, // with at least one connection allocated
};
enum : int32_t {
    DBC_FREED = 0,
    DBC_DISCONNECTED = 1, // allocated, and disconnected after a connection
    DBC_ALLOCATED = 2,
    DBC_NEED_DATA = 3, // SQLBrowseConnect asked for more
    DBC_CONNECTED = 4,
    DBC_STATEMENTS = 5,  // connected, with statements allocated
    DBC_TRANSACTION = 6, // a transaction in progress
};
enum : int32_t {
    STMT_FREED = 0,
    STMT_ALLOCATED = 1,
    STMT_PREPARED = 2,         // prepared, no result set
    STMT_PREPARED_RESULT = 3,  // prepared, with a result set
    STMT_EXECUTED = 4,         // executed, no result set
    STMT_CURSOR = 5,           // executed, a cursor open before its first row
    STMT_FETCHED = 6,          // on a row fetched by SQLFetch or SQLFetchScroll
    STMT_EXTENDED_FETCHED = 7, // on a rowset fetched by SQLExtendedFetch
    STMT_NEED_DATA = 8,
    STMT_MUST_PUT = 9,   // SQLParamData named a parameter
    STMT_CAN_PUT = 10,   // SQLPutData has sent some of it
    STMT_RUNNING = 11,   // a job runs on the worker
    STMT_CANCELLED = 12, // the running job was cancelled
};
enum : int32_t {
    DESC_FREED = 0,
    DESC_IMPLICIT = 1,
    DESC_EXPLICIT = 2,
};

struct Environment {
    int32_t kind; // NODE_ENVIRONMENT
    mem_handle* memory;
    int32_t odbc_version; // -1 until set
    ErrorHeader* diag;
    int32_t state;
    int32_t connection_count;
    registry_handle* config;
    tv_lock_handle lock; // held by every call on the environment
};

struct Connection {
    int32_t kind; // NODE_CONNECTION
    mem_handle* memory;
    Environment* environment;
    ErrorHeader* diag;
    int32_t state;
    int32_t statement_count;
    Statement* statements; // newest first, through Statement::next
    int32_t async_enable;
    int32_t enable_auto_ipd;
    int32_t access_mode;
    int32_t autocommit;
    // Manual-commit mode: a statement changed data since the transaction
    // began. The back-ends apply changes at once, so a roll-back cannot undo
    // them. Guarded by TV_LOCK_CONNECTION_STATE.
    int32_t changes_applied;
    int32_t connection_timeout;
    char* current_catalog;
    int32_t login_timeout;
    int32_t metadata_id;
    int32_t odbc_cursors;
    int32_t packet_size;
    intptr_t quiet_mode;
    int32_t trace;
    char* tracefile;
    char* translate_lib;
    int32_t translate_option;
    int32_t txn_isolation;
    int32_t txn_isolation_fixed;
    DALHandle* dal;
    con_str* attributes;
    DriverServices services;
    Statement* template_statement;
    void* replication_map;
    int32_t relational_opt;
    int32_t in_expansion;
    int32_t case_sensitive;
    int32_t catalog_schema_check;
    int32_t catalog_probe_flags[2];
    tv_cursor_list cursors; // statements that carry a cursor name; under `lock`
    int32_t msysconf_probe;
    // Held by every call on the connection, its statements and descriptors,
    // and by a statement's worker while it runs a job: the statement list,
    // the cursor-name list, the back-ends' client and the records hanging
    // from the connection are used by one thread at a time.
    tv_lock_handle lock;
    // Statements of the connection in state 11 or 12: read without `lock`
    // by the calls that must refuse while a job holds it.
    std::atomic<int32_t> running_jobs;
    // Counts the calls on the connection, its statements and descriptors
    // (each guard adds one under `lock`). An application changes bindings
    // only within a call, so a statement's two fetches whose calls are
    // consecutive read the same bindings.
    uint64_t call_serial;
    Statement* fetching; // the statement whose SQLFetch runs now, or null
};

struct Descriptor {
    int32_t kind; // NODE_DESCRIPTOR
    mem_handle* memory;
    mem_handle* records_memory;
    Environment* environment;
    Connection* connection;
    Statement* statement; // owner of an implicit descriptor
    ErrorHeader* diag;
    int32_t state; // DESC_FREED, DESC_IMPLICIT or DESC_EXPLICIT
    int32_t populated;
    int32_t implicit;
    int32_t role;
    int16_t alloc_type;
    int32_t array_size;
    int32_t rowset_size;
    SQLUSMALLINT* array_status_ptr;
    SQLLEN* bind_offset_ptr;
    int32_t bind_type;
    int16_t count;
    SQLULEN* rows_processed_ptr;
    DescriptorRecord* records; // record 0 is the bookmark record
};

struct DescriptorRecord {
    int32_t reserved;
    int16_t type;
    int32_t auto_unique_value;
    char* base_column_name;
    char* base_table_name;
    int32_t case_sensitive;
    char* catalog_name;
    int16_t concise_type;
    void* data_ptr;
    int16_t datetime_interval_code;
    int32_t datetime_interval_precision;
    int32_t display_size;
    int16_t fixed_prec_scale;
    SQLLEN* indicator_ptr;
    char* label;
    int32_t length;
    char literal_prefix[64];
    char literal_suffix[64];
    char local_type_name[64];
    char* name;
    int16_t nullable;
    int32_t num_prec_radix;
    int32_t octet_length;
    SQLLEN* octet_length_ptr;
    int32_t cell_octets; // as TypeInfo's: 0 sizes the engine's cells by octet_length
    int16_t parameter_type;
    int16_t precision;
    int16_t scale;
    char* schema_name;
    int16_t searchable;
    char* table_name;
    char type_name[64];
    int16_t unnamed;
    int16_t is_unsigned;
    int16_t updatable;
    Value* value;
    // The engine's fields of a result column.
    int32_t materialised;     // the value is stored in cache rows and transferred to bound buffers
    mem_handle* value_memory; // where the record's value was made
    int32_t deferred;         // the value is computed on demand by get_deferred_column
    int32_t deferred_pending; // the stored value belongs to an earlier row
    Node* deferred_expression;
    Statement* deferred_statement;
    mem_handle* deferred_mem;
    int32_t null_mark_request; // a NULL-row marking waits for the next evaluation
    int32_t null_mark_value;   // 1 mark, 0 unmark
};

typedef void (*job_routine_fn)(void* job_data);

// What SQLGetData's last piece of a VT_STRING value measured of its text, so
// that the next piece of it need not measure the whole text again: valid
// for the value, its text and its length field as they were, at the
// retrieval offset the piece left; `value` null: nothing.
struct TextPieceMemo {
    const Value* value;
    const char* text;
    int32_t length;
    int32_t offset;
    int32_t end; // the text's bytes, to its terminator
    // Where the pieces stop for SQL_ATTR_MAX_LENGTH `max` (0: none), in
    // whole characters when `whole_chars`.
    int32_t max;
    int32_t whole_chars;
    int32_t window;
    // After a piece of 16-bit characters (`wide`): the window's rest holds
    // `units` units, the first of them the low one of a pair when `half`,
    // all of its bytes ASCII when `ascii` (not known otherwise).
    int32_t wide;
    int32_t half;
    int32_t ascii;
    int64_t units;
};

struct Statement {
    int32_t kind; // NODE_STATEMENT
    mem_handle* memory;
    Environment* environment;
    Connection* connection;
    ErrorHeader* diag;
    ExecNode* exec_node;
    int32_t state;
    int32_t prepared;
    Descriptor* ard;
    Descriptor* apd;
    Descriptor* ird;
    Descriptor* ipd;
    Descriptor* cur_ard;
    Descriptor* cur_apd;
    Descriptor* cur_ird;
    Descriptor* cur_ipd;
    // Statement attributes.
    int32_t concurrency;
    int32_t cursor_scrollable;
    int32_t cursor_sensitivity;
    int32_t cursor_type;
    int32_t enable_auto_ipd;
    SQLLEN* fetch_bookmark_ptr;
    int32_t keyset_size;
    int32_t max_length;
    int32_t max_rows;
    int32_t metadata_id;
    int32_t noscan;
    int32_t query_timeout;
    int32_t retrieve_data;
    int32_t simulate_cursor;
    int32_t row_number;
    int32_t use_bookmarks;
    int64_t row_limit; // the executor's; not initialised here
    ParseContext* parse_context;
    mem_handle* parse_memory;
    int32_t has_result_set;
    int32_t is_cursor_spec;
    PlanRoot* plan_root;
    // Execution state.
    void* current_plan;
    int32_t param_row;
    // The parameter sets of the current execution: fixed when it starts,
    // whatever SQL_ATTR_PARAMSET_SIZE says while its rows are fetched.
    int32_t param_sets;
    int32_t rowset_row;
    int32_t getdata_column; // the column SQLGetData read last in the current row; -1 after a fetch
    int32_t getdata_direct; // that read handed its value out whole straight from the row
    TextPieceMemo text_piece; // see dataio
    int32_t row_count;
    // Rows of a failed change sent without an answer: beyond row_count,
    // any number of them up to this one may have been changed.
    int32_t row_count_uncertain;
    Value* bookmark_value; // the current row's bookmark (column 0), an INTEGER; null without one
    // The executor's.
    int64_t statement_time;        // seconds since 1970: what CURRENT_DATE, CURRENT_TIME and NOW() read
    DataAtExecCells* data_at_exec; // the parameters of the data-at-execution sequence, in its memory
    int32_t engine_prepared;       // an internal statement the engine prepared from its own SQL text
    RowsetCache* rowset;           // the result-set cache behind the cursor
    SortControl* sort;             // the statement's own sort, and its record
    char* sort_record;
    int32_t sort_record_length;
    OutputCells* result_cells; // where the sorted result's output columns lie in its record
    int32_t repositioning;     // the cache re-reads a row: 1 for a positioned operation (keys only), 2 for SQLGetData
    tv_cursor_name cursor;
    int32_t cursor_name_set;
    Statement* owner_statement;
    tv_timeout timeout; // query time-out and cancel request, followed up the owner links
    int32_t params_changed;
    Statement* next;
    int32_t need_data_function;
    int32_t need_data_saved_state;
    int32_t extended_fetch;
    int32_t async_enable;
    std::atomic<int32_t> async_result;
    int32_t async_saved_state;
    int32_t async_function;
    tv_sync_handle worker;
    tv_sync_handle job_posted;
    tv_sync_handle job_done;
    int32_t job_id;
    void* job_data;
    job_routine_fn job_routine;
    // Calls on the statement that hold the connection's lock now: SQLCancel
    // from another thread reads it instead of waiting for that lock.
    std::atomic<int32_t> in_call;
    // Calls on the statement waiting for the connection's lock, which
    // SQLCancel stops as it does the running ones.
    std::atomic<int32_t> lock_waiters;
    // When the running call began to wait for that lock (tv_monotonic_ms()),
    // what its query time-out counts from; 0 when it did not wait. Written
    // and read under the lock.
    int64_t lock_wait_began;
    // Set by a SQLCancel that succeeded outside a job and a data-at-execution
    // sequence: the driver manager then takes the cursor as closed, whether
    // a call was running or not, and lets through calls that need it closed.
    // The first such call closes it (statetransitions); closing clears it.
    std::atomic<int32_t> cursor_cancelled;
};

// The support library reads the leading fields of the handle records.
static_assert(std::is_standard_layout_v<Environment> && std::is_standard_layout_v<Connection> &&
              std::is_standard_layout_v<Statement> && std::is_standard_layout_v<Descriptor>);
static_assert(offsetof(Environment, memory) == offsetof(tv_env_prefix, memory));
static_assert(offsetof(Environment, odbc_version) == offsetof(tv_env_prefix, odbc_version));
static_assert(offsetof(Environment, diag) == offsetof(tv_env_prefix, diag));
static_assert(offsetof(Connection, environment) == offsetof(tv_dbc_prefix, environment));
static_assert(offsetof(Connection, diag) == offsetof(tv_dbc_prefix, diag));
static_assert(offsetof(Statement, connection) == offsetof(tv_stmt_prefix, connection));
static_assert(offsetof(Statement, diag) == offsetof(tv_stmt_prefix, diag));

// The row count SQLRowCount and SQL_DIAG_ROW_COUNT give: -1, not known,
// while a failed change may have changed more rows than it counted.
inline int32_t told_row_count(const Statement* stmt) { return stmt->row_count_uncertain ? -1 : stmt->row_count; }

// row_count_uncertain when a failed change may have changed any number of
// rows besides those counted (a change of many rows sent whole).
constexpr int32_t row_count_unbounded = INT32_MAX;
inline void add_uncertain_rows(Statement* stmt, int32_t rows) {
    const int64_t sum = int64_t{stmt->row_count_uncertain} + rows;
    stmt->row_count_uncertain = sum >= row_count_unbounded ? row_count_unbounded : static_cast<int32_t>(sum);
}

// A statement's state, read and written by threads that need not hold the
// connection's lock (a poll, SQLCancel, a positioned update looking for its
// cursor).
inline int32_t load_state(Statement* statement) { return std::atomic_ref<int32_t>(statement->state).load(); }
inline void store_state(Statement* statement, int32_t state) {
    std::atomic_ref<int32_t>(statement->state).store(state);
}

// A record of kind NODE_STATEMENT in mem that stands in for source while one
// of its queries runs apart (keyset and source queries of data changes): it
// shares source's diagnostics, attributes, descriptors and parse, points its
// own cursor and time-out records at itself, follows source's cancel through
// the owner link, and has no worker thread; null when out of memory.
Statement* statement_copy(Statement* source, mem_handle* mem);

// Checked casts from ODBC handles: null when the handle is null or of
// another kind.
template <typename Record, int32_t Kind>
inline Record* handle_cast(SQLHANDLE handle) {
    if (!handle || static_cast<Node*>(handle)->kind != Kind) return nullptr;
    return static_cast<Record*>(handle);
}
inline Environment* as_env(SQLHANDLE h) { return handle_cast<Environment, NODE_ENVIRONMENT>(h); }
inline Connection* as_dbc(SQLHANDLE h) { return handle_cast<Connection, NODE_CONNECTION>(h); }
inline Statement* as_stmt(SQLHANDLE h) { return handle_cast<Statement, NODE_STATEMENT>(h); }
inline Descriptor* as_desc(SQLHANDLE h) { return handle_cast<Descriptor, NODE_DESCRIPTOR>(h); }
