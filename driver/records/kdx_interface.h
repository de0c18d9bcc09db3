// The KDX interface between the engine and a data back-end: the record of
// back-end operations, the result codes, the table and column descriptions,
// the engine's service callback and diagnostic post as a back-end receives
// them.
#pragma once

#include "handle_records.h"
#include "diag_states.h"
#include "type_catalogue.h"

#include <array>
#include <cstdint>

struct Value;
struct Node;
struct LikeNode;
struct con_str;
struct long_buffer;

// Back-end results, returned by every back-end operation and most DAL entries.
enum KDXResult : int32_t {
    KDX_SUCCESS = 0,
    KDX_SUCCESS_WITH_INFO = 1, // a diagnostic may have been posted; a text was cut
    KDX_NO_DATA = 2,           // no (more) rows; the operation is not available
    KDX_ERROR = 3,             // the diagnostic is already posted; nobody posts another
    KDX_TABLE_NOT_FOUND = 4,
    // KDXGetData of a number: the value has no exact form in the type asked
    // for (an Int64 beyond 32 bits asked as an integer, 7.5 asked as a big
    // integer). Nothing is written or posted; the engine asks again in a
    // wider type.
    KDX_OTHER_TYPE = 5,
};

// The count a back-end's write gives when it failed without the server's
// answer (the link lost, the time-out passed or a cancel came after it was
// sent): the server may or may not have made it. A change of many rows
// gives the rows its earlier, answered parts changed as kdx_unanswered(n).
constexpr int32_t kdx_unanswered(int32_t answered) { return -1 - answered; }
constexpr bool kdx_is_unanswered(int32_t count) { return count < 0; }
constexpr int32_t kdx_answered_part(int32_t count) { return count < 0 ? -1 - count : count; }

// The C type with which KDXGetData tells the value type (an int32_t
// value_type) that holds a column's stored value as it is stored: a number
// of the back-end's 32-bit, 64-bit or floating type, or a text; 0 for any
// other value or none. A copy keeps the type the document holds by it.
constexpr int32_t KDX_C_STORED_TYPE = 30001;

constexpr int32_t DAL_BACKEND_COUNT = 3;
constexpr int32_t DAL_BACKEND_VIEWS = 0;
constexpr int32_t DAL_BACKEND_INFO_SCHEMA = 1;
constexpr int32_t DAL_BACKEND_MONGO = 2;
constexpr int32_t KDX_NAME_SIZE = 128;

// A stored date holds milliseconds, so every back-end describes a timestamp
// as "yyyy-mm-dd hh:mm:ss.fff": 23 characters, 3 fractional digits.
constexpr int32_t KDX_TIMESTAMP_SIZE = TYPE_TIMESTAMP_SIZE;
constexpr int32_t KDX_TIMESTAMP_DIGITS = TYPE_TIMESTAMP_DIGITS;

// A table description: the back-end fills the names and counts, the
// multiplexor the rest.
struct KDXTableInfo {
    char catalog[KDX_NAME_SIZE];
    char schema[KDX_NAME_SIZE];
    char table[KDX_NAME_SIZE];
    int32_t column_count;
    int32_t key_count; // columns that identify a row
    int32_t driver;    // the owning back-end
    int32_t pass_through;
    char link[KDX_NAME_SIZE];
};

struct KDXColumnInfo {
    char catalog[KDX_NAME_SIZE];
    char schema[KDX_NAME_SIZE];
    char table[KDX_NAME_SIZE];
    char name[KDX_NAME_SIZE];
    TypeInfo type;
    int32_t ordinal;
    int32_t driver; // the owning back-end
    int32_t used;   // the current statement references the column
};

// One key or value of a keyed fetch, insert, update or delete.
struct KDXColumnValue {
    KDXColumnInfo* column;
    int32_t number; // -2: the row identity that KDXGetData column -2 returns
    Value* value;
    int32_t set; // an update assigns the column (1), or adds the value to it (2; KDXChangeMany only)
};

// The columns that identify a row: name and 0-based column number of each.
// The engine reads as many entries as the table's key count: a column
// number, or -1 or -2 for a key the back-end keeps itself (-2: the
// row identity), or -3 for a table whose rows cannot be told apart.
enum { KDX_MAX_KEY_COLUMNS = 32 };
struct KDXKeyColumn {
    char name[KDX_NAME_SIZE];
    int32_t column;
};
struct KDXKeyDescription {
    int32_t count;
    KDXKeyColumn keys[KDX_MAX_KEY_COLUMNS];
};

// The records of table definitions: query execution builds them (zero-filled)
// and the data-access layer hands them to the back-end unchanged.
//
// One column of CREATE TABLE or ALTER TABLE ADD (or, name only, a key column).
struct ColumnDefinition {
    char name[KDX_NAME_SIZE];
    int32_t sql_type;
    int32_t length;
    int32_t precision;
    int32_t scale;
    Value* default_value;    // the DEFAULT evaluated; none without a DEFAULT
    int32_t constraint_flag; // ADD COLUMN: the statement also adds table constraints
    int32_t type_word;
    int32_t not_null;
    int32_t identity_seed; // 0 and 1 for an automatically numbered column
    int32_t identity_increment;
    int64_t option_word;
    int32_t key_word; // key columns of CREATE TABLE only
};

enum TableConstraintKind : int32_t {
    TABLE_CONSTRAINT_UNIQUE = 1,
    TABLE_CONSTRAINT_CHECK = 3,
    TABLE_CONSTRAINT_OPTION = 11,
    TABLE_CONSTRAINT_OPTION_COUNT = 12,
};

struct TableConstraint {
    int32_t kind;
    int32_t column_count;      // UNIQUE
    ColumnDefinition* columns; // UNIQUE
    char* check_text;          // CHECK: the condition as SQL text
    int64_t option_value;      // kind 11
    int32_t option_count;      // kind 12
};

// One key column of CREATE INDEX.
struct IndexColumn {
    char name[KDX_NAME_SIZE];
    int32_t ordinal;   // the column's position in the table, from 1
    int32_t ascending; // 0 for DESC
    int32_t option_word;
};

// Restriction classes: the six comparisons (comparison_class gives an
// operator's), the range two bounds make, and three predicates.
enum RestrictionClass : int32_t {
    RESTRICT_LESS = 7,
    RESTRICT_GREATER = 8,
    RESTRICT_GREATER_EQUAL = 9,
    RESTRICT_LESS_EQUAL = 10,
    RESTRICT_EQUAL = 11,
    RESTRICT_NOT_EQUAL = 12,
    RESTRICT_RANGE = 13,
    RESTRICT_LIKE = 14,
    RESTRICT_IS_NULL = 15,
    RESTRICT_IN = 16,
};

// The kinds of restriction a back-end's scan takes as they are, beyond
// comparisons of a column with a value, which every scan is handed. A LIKE
// or IS NULL the back-end does not take is left to the engine; for a LIKE
// the engine then hands over the range of texts its literal prefix allows,
// and with KDX_TAKES_LIKE_PREFIX also that whole prefix (letters and all,
// matched without regard to case) as a restriction of class LIKE.
enum KDXRestrictionSupport : int32_t {
    KDX_TAKES_COLUMN_PAIRS = 1, // a comparison of two columns of the table
    KDX_TAKES_LIKE = 2,
    KDX_TAKES_IS_NULL = 4,
    KDX_TAKES_LIKE_PREFIX = 8,
};

// What a back-end supports for a table, filled in one go by its KDXGetInfo
// and read by name. A back-end writes what it knows and leaves the rest;
// what it leaves, and the whole record of a back-end without the
// operation, keeps these defaults.
struct KDXSupport {
    int32_t restriction_kinds = 0; // KDXRestrictionSupport bits
    double row_estimate = 0;       // the table's estimated row count
    int32_t native_numeric = 0;    // NUMERIC values read as SQL_C_NUMERIC, every digit kept
    int32_t values_on_demand = 0;  // a column may be read when first needed, after the row is fetched
    int32_t reserved_flag = 0;     // a back-end flag no engine part reads
    // An index whose leading part is unrestricted does not narrow a scan:
    // the optimiser ranks it as no use rather than as a small one.
    int32_t leading_part_only = 0;
    // A single table's OR branches are taken as one query: its
    // restrictions come with a negated count and hold joined by OR.
    int32_t single_query_or = 0;
};

// One pushed-down condition of a table scan, built by query execution and
// handed unchanged through DALStartQuery to the back-end.
struct ScanRestriction {
    KDXColumnInfo* column;
    int32_t column_number;
    KDXColumnInfo* other_column;
    int32_t other_column_number;
    int32_t restriction_class;
    Node* value_expression; // for LIKE, IS NULL and IN the predicate node itself
    Node* column_node;
    Value* value; // the comparison value, cast to the column's type
    int32_t recheck_count;
    // IN: the list's values, each cast to the column's type as `value` is
    // (a NULL of the list left out, since it equals no row's value).
    Value** values;
    int32_t value_count;
};

// One text argument of a catalog function: none allowed, and the length as
// the application gave it (SQL_NTS stays SQL_NTS).
struct CatalogText {
    const char* text;
    int32_t length;
};

// The arguments of a catalog function, as one record from the ODBC call
// through the data-access layer to each back-end's catalog operation. A
// function reads the members it has; the others stay empty.
struct CatalogArgs {
    // SQLForeignKeys: the primary-key table's.
    CatalogText catalog, schema, table;
    CatalogText column;                          // SQLColumns, SQLColumnPrivileges, SQLProcedureColumns
    CatalogText types;                           // SQLTables: the table types
    CatalogText procedure;                       // SQLProcedures, SQLProcedureColumns
    CatalogText fk_catalog, fk_schema, fk_table; // SQLForeignKeys: the foreign-key table's
    int32_t identifier_type;                     // SQLSpecialColumns
    int32_t scope;                               // SQLSpecialColumns
    int32_t nullable;                            // SQLSpecialColumns
    int32_t unique;                              // SQLStatistics
    int32_t reserved;                            // SQLStatistics
    int32_t data_type;                           // SQLGetTypeInfo
    // The INFORMATION_SCHEMA's request of its tables service: the tables
    // without columns too.
    int32_t empty_tables;

    // Every text, for what treats them alike (checks, copies).
    static constexpr size_t text_count = 9;
    std::array<CatalogText*, text_count> texts() {
        return {&catalog, &schema, &table, &column, &types, &procedure, &fk_catalog, &fk_schema, &fk_table};
    }
    std::array<const CatalogText*, text_count> texts() const {
        return {&catalog, &schema, &table, &column, &types, &procedure, &fk_catalog, &fk_schema, &fk_table};
    }
};

// The engine's services to the back-ends. A diagnostic is not one of them:
// it goes through the typed DALPostFn.
enum DALServiceKind : int32_t {
    DAL_SVC_ALLOC = 2,
    DAL_SVC_LONG_LENGTH = 3,
    DAL_SVC_LONG_READ = 4,
    DAL_SVC_LIKE_COMPILE = 5,
    DAL_SVC_EVAL_CONDITION = 6,
    DAL_SVC_TYPE_INFO = 7,
    DAL_SVC_LONG_REWIND = 8,
    DAL_SVC_ATTR_COUNT = 9,
    DAL_SVC_CREDENTIALS = 10,
    DAL_SVC_EVAL_VALUE = 11,
    // Has the statement's time-out passed or has it been cancelled? When
    // so, the diagnostic (HYT00 or HY008) is posted on it and stop is 1.
    DAL_SVC_CHECK_STOP = 12,
};

// One request to the service callback; the member of its kind is used.
struct DALServiceRequest {
    union {
        struct {
            mem_handle* memory;
            int32_t size;
            void* block;
        } alloc;
        struct {
            Value* value;
            int32_t total_length;
        } long_length;
        struct {
            Value* value;
            void* buffer;
            int32_t buffer_length;
            int32_t length_read;
            int32_t result;
        } long_read;
        struct {
            LikeNode* like_node;
            mem_handle* memory;
            int32_t result;
        } like_compile;
        struct {
            Statement* statement;
            int32_t result;
            Node* expression;
            void* row_context;
        } eval_condition;
        struct {
            TypeInfo* out;
            int32_t sql_type;
            int32_t result;
        } type_info;
        struct {
            Value* value;
        } long_rewind;
        struct {
            Connection* connection;
            int32_t count;
        } attr_count;
        struct {
            Connection* connection;
            char user[KDX_NAME_SIZE];
            char password[KDX_NAME_SIZE];
        } credentials;
        struct {
            Value* value;
            Statement* statement;
            Node* expression;
            void* row_context;
        } eval_value;
        struct {
            void* engine_handle;
            int32_t stop;
        } check_stop;
    };
};

typedef void (*DALServiceFn)(int32_t kind, DALServiceRequest* request);

// How a back-end posts a diagnostic on the engine handle (a connection or a
// statement) on whose behalf it runs: one named state, the native error,
// the back-end component that reports it (may be null) and the text the
// state's format was filled into. A warning leaves a successful call's
// outcome success with information; 08S01 marks the connection's server
// lost for every later call.
typedef void (*DALPostFn)(void* engine_handle, const DiagState& state, int32_t native_error, const char* component,
                          const char* message);

// What a back-end's own handle and iterator records derive from: the
// multiplexor holds them by these types and never looks inside; each
// back-end turns them back into its own record in one place.
struct KDXBackendHandle {};
struct KDXBackendIterator {};

// The name a lookup asks for, as the statement wrote it: a part may be null
// (not given); a quoted part is compared exactly, another as the back-end
// compares names. It views the caller's texts for the one call.
struct KDXQualifiedName {
    const char* catalog = nullptr;
    bool catalog_quoted = false;
    const char* schema = nullptr;
    bool schema_quoted = false;
    const char* table = nullptr;
    bool table_quoted = false;
};

// The back-end operations. "engine" is the statement or connection on whose
// behalf a call runs (diagnostics go there); "handle" the back-end's own
// handle; "iterator" the back-end's iterator. A catalog operation reads the
// members of its function in one record (texts with a length, SQL_NTS
// allowed); a lookup reads the name it asks for in one.
typedef int32_t (*KDXAllocHandleFn)(Connection* engine, KDXBackendHandle** handle, DALServiceFn service, DALPostFn post,
                                    const char* dsn);
typedef int32_t (*KDXHandleFn)(KDXBackendHandle* handle);
typedef int32_t (*KDXConnectFn)(KDXBackendHandle* handle, con_str* keywords, void* window, char* out_text,
                                int32_t out_size);
typedef int32_t (*KDXGetInfoFn)(KDXBackendHandle* handle, KDXSupport* out);
typedef int32_t (*KDXSetAttrFn)(KDXBackendHandle* handle, int32_t attribute, intptr_t value);
typedef int32_t (*KDXGetTableInfoFn)(void* engine, KDXBackendHandle* handle, const KDXQualifiedName& name,
                                     KDXTableInfo* out);
// found: what the back-end's table lookup answered for the same name in the
// same statement (the names as it resolved them), or null.
typedef int32_t (*KDXGetColumnInfoFn)(void* engine, KDXBackendHandle* handle, const KDXQualifiedName& name,
                                      int32_t column_count, KDXColumnInfo* out, const KDXTableInfo* found);
typedef KDXBackendIterator* (*KDXOpenIteratorFn)(void* engine, KDXBackendHandle* handle);
typedef void (*KDXIteratorVoidFn)(KDXBackendIterator* iterator);
typedef int32_t (*KDXFetchFn)(KDXBackendIterator* iterator);
typedef int32_t (*KDXTablesFn)(KDXBackendIterator* iterator, const CatalogArgs& args);
typedef int32_t (*KDXColumnsFn)(KDXBackendIterator* iterator, const CatalogArgs& args);
typedef int32_t (*KDXPrimaryKeysFn)(KDXBackendIterator* iterator, const CatalogArgs& args);
typedef int32_t (*KDXSpecialColumnsFn)(KDXBackendIterator* iterator, const CatalogArgs& args);
typedef int32_t (*KDXStatisticsFn)(KDXBackendIterator* iterator, const CatalogArgs& args);
typedef int32_t (*KDXForeignKeysFn)(KDXBackendIterator* iterator, const CatalogArgs& args);
typedef int32_t (*KDXGetDataFn)(KDXBackendIterator* iterator, int32_t column, int32_t c_type, void* buffer,
                                int64_t buffer_length, int64_t* length_or_indicator);
typedef int32_t (*KDXStartQueryFn)(KDXBackendIterator* iterator, KDXTableInfo* table, KDXColumnInfo* columns,
                                   void* executor_word, int32_t restriction_count, ScanRestriction** restrictions);
typedef int32_t (*KDXGetTypeInfoFn)(KDXBackendIterator* iterator, int32_t sql_type);
typedef int32_t (*KDXCreateTableFn)(KDXBackendIterator* iterator, KDXTableInfo* table, int32_t definition_count,
                                    ColumnDefinition* definitions, int32_t key_count, ColumnDefinition* keys,
                                    int32_t constraint_count, TableConstraint* constraints);
typedef int32_t (*KDXCreateIndexFn)(KDXBackendIterator* iterator, KDXTableInfo* table, KDXTableInfo* index,
                                    int32_t non_unique, int32_t column_count, IndexColumn* columns);
typedef int32_t (*KDXDropTableFn)(KDXBackendIterator* iterator, KDXTableInfo* table);
typedef int32_t (*KDXDropIndexFn)(KDXBackendIterator* iterator, KDXTableInfo* index, KDXTableInfo* table);
typedef int32_t (*KDXTablePKInfoFn)(void* engine, KDXBackendHandle* handle, const KDXQualifiedName& name, int32_t flag,
                                    KDXKeyDescription* out_key, KDXTableInfo* table_info, KDXColumnInfo* columns);
typedef int32_t (*KDXFetchRowFn)(KDXBackendIterator* iterator, KDXTableInfo* table, KDXColumnInfo* columns,
                                 int32_t key_count, KDXColumnValue* keys);
typedef int32_t (*KDXInsertFn)(KDXBackendIterator* iterator, KDXTableInfo* table, int32_t value_count,
                               KDXColumnValue* values, int32_t* row_count);
// Inserts queued on an iterator and sent together, in their order. The
// queue builds a row's document as KDXInsert does (KDX_ERROR after posting
// when it cannot: the row is not queued) and sets *full once the queue holds
// what one send should carry.
typedef int32_t (*KDXQueueInsertFn)(KDXBackendIterator* iterator, KDXTableInfo* table, int32_t value_count,
                                    KDXColumnValue* values, int32_t* full);
// Sends the queued rows in order, and tells of them up to the first the
// server refused. KDX_SUCCESS: all of them were written (*written).
// KDX_ERROR with *refused 1: the first *written were written and the next
// was refused (its diagnostic posted); the rest are told by the next send. KDX_ERROR with
// *refused 0: the send failed (posted); the first *written are known to be
// written, the rest are dropped and may or may not have been.
typedef int32_t (*KDXSendInsertsFn)(KDXBackendIterator* iterator, KDXTableInfo* table, int32_t* written,
                                    int32_t* refused);
// Keyed changes queued on the iterator that read their rows, each written
// only while its document still holds what that read found, and sent
// together. The queue outlives the iterator's resets (the read goes on
// while changes wait) and is dropped unsent when the iterator closes.
// With values an update, without them a delete of the current row, built
// as KDXUpdateRow and KDXDeleteRow build theirs; *queued 0 when the change
// is not one the queue takes (not read whole by its identity, a nested
// field, a write that would leave the document as it is): the engine then
// writes it alone. *full once a send should go.
typedef int32_t (*KDXQueueChangeFn)(KDXBackendIterator* iterator, KDXTableInfo* table, int32_t key_count,
                                    KDXColumnValue* keys, int32_t value_count, KDXColumnValue* values, int32_t* queued,
                                    int32_t* full);
// Sends the queued changes. *changed: the rows the server changed.
// retry (room for every queued change) gets *retry_count positions in the
// queue, ascending, of changes that reached no document and must be read
// again and decided afresh, as a single guarded change that reached none.
// KDX_ERROR after posting: the send failed, or what the server did cannot
// be told apart from what other writers did (40001); *changed still holds
// the rows known to be changed, and *unsure how many more of the send may
// or may not have been (writes that went without an answer).
typedef int32_t (*KDXSendChangesFn)(KDXBackendIterator* iterator, KDXTableInfo* table, int32_t* changed, int32_t* retry,
                                    int32_t* retry_count, int32_t* unsure);
typedef int32_t (*KDXDeleteRowFn)(KDXBackendIterator* iterator, KDXTableInfo* table, int32_t key_count,
                                  KDXColumnValue* keys, int32_t* row_count);
typedef int32_t (*KDXUpdateRowFn)(KDXBackendIterator* iterator, KDXTableInfo* table, int32_t key_count,
                                  KDXColumnValue* keys, int32_t value_count, KDXColumnValue* values,
                                  int32_t* row_count);
typedef int32_t (*KDXStartTransactionFn)(void* engine, KDXBackendHandle* handle);
typedef int32_t (*KDXEndTransactionFn)(void* engine, KDXBackendHandle* handle, int32_t completion);
typedef int32_t (*KDXPrivilegeFn)(KDXBackendIterator* iterator, KDXTableInfo* table, void* privilege);
typedef int32_t (*KDXDropColumnFn)(KDXBackendIterator* iterator, KDXTableInfo* table, const char* column_name,
                                   int32_t column_number);
typedef int32_t (*KDXAddColumnFn)(KDXBackendIterator* iterator, KDXTableInfo* table, int32_t definition_count,
                                  ColumnDefinition* definitions);
typedef int32_t (*KDXAddPrimaryKeyFn)(KDXBackendIterator* iterator, KDXTableInfo* table, int32_t key_count,
                                      ColumnDefinition* keys, intptr_t word1, intptr_t word2);
typedef int32_t (*KDXProceduresFn)(KDXBackendIterator* iterator, const CatalogArgs& args);
typedef int32_t (*KDXProcedureColumnsFn)(KDXBackendIterator* iterator, const CatalogArgs& args);
typedef int32_t (*KDXPassThroughFn)(KDXBackendIterator* iterator, void* word1, void* word2, int32_t backend,
                                    void* word3);
typedef int32_t (*KDXUserFn)(KDXBackendIterator* iterator, void* word1, void* word2);
typedef void (*KDXSetTimeoutFn)(KDXBackendIterator* iterator, int32_t seconds);
// hold 1: the calling thread takes what serialises the iterator's back-end
// operations once, for a run of KDXGetData calls on one row, which then
// need not take it each; hold 0 gives it back. Holds nest and pair.
typedef void (*KDXHoldIteratorFn)(KDXBackendIterator* iterator, int32_t hold);
// A statement of the connection begins (prepared, executed or a catalog
// function): what a back-end keeps of the tables' descriptions for the
// statements before it must not be trusted past this point.
typedef void (*KDXNewStatementFn)(void* engine, KDXBackendHandle* handle);

// A cell of the current row read straight into an application's buffer,
// for a plain column whose value needs no conversion beyond its form's.
// The back-end writes the cell only when the stored value has that form
// exactly (done 1); any other value (a text in a number column, a number
// out of the target's range, a text that does not fit, a date beyond the
// years a timestamp holds...) is left alone (done 0) without a diagnostic,
// and the engine reads it the general way, which reports what is wrong.
enum KDXCellForm : int32_t {
    KDX_CELL_INTEGER = 1, // an integer in [low, high], written in `width` bytes
    KDX_CELL_DOUBLE,      // a number a double holds exactly
    KDX_CELL_TEXT,        // a BSON string, shorter than `capacity`, with no NUL in it; terminated
    KDX_CELL_TIMESTAMP,   // a BSON date and time, as SQL_TIMESTAMP_STRUCT
    KDX_CELL_WTEXT, // a BSON string of ASCII characters (no NUL) as UTF-16 with its terminator, fitting `capacity`
};
struct KDXCell {
    int32_t column; // of the iterator's table, from 1; 0: skipped, `done` untouched
    int32_t form;   // KDXCellForm
    int32_t width;  // KDX_CELL_INTEGER: 1, 2, 4 or 8
    int32_t done;   // out
    int64_t low, high;
    void* data;         // never null
    int64_t capacity;   // bytes at data
    int64_t* length;    // may be null: the octet length of a written value
    int64_t* indicator; // may be null: SQL_NULL_DATA for a NULL (missing, BSON null); without it NULL is not done
};
// Returns how many cells it did.
typedef int32_t (*KDXGetCellsFn)(KDXBackendIterator* iterator, KDXCell* cells, int32_t count);

// A searched change made by the back-end without the engine reading rows,
// on every document the restrictions (all of them together) select: with
// values an update of those values, without them a delete. The back-end
// takes it only when its result is exactly that of the engine's row-by-row
// change (the condition decided by the server as the engine would decide
// it, each field written in the type the row-by-row write gives it);
// KDX_NO_DATA when it does not, with nothing sent. After KDX_ERROR
// *row_count holds the rows changed before the failure.
typedef int32_t (*KDXChangeManyFn)(KDXBackendIterator* iterator, KDXTableInfo* table, int32_t restriction_count,
                                   ScanRestriction** restrictions, int32_t value_count, KDXColumnValue* values,
                                   int32_t* row_count);

// The number of rows a scan of the table with these restrictions (all of
// them together) gives whose restrictions all hold by the engine's own
// evaluation, counted by the back-end without the engine reading rows. The
// back-end takes it only when that number is exact: every restriction
// decided as the engine would decide it and no row a guard lets through in
// excess (nor a row of its own making, such as an element of an array);
// KDX_NO_DATA when it does not, with *count 0.
typedef int32_t (*KDXCountRowsFn)(KDXBackendIterator* iterator, KDXTableInfo* table, int32_t restriction_count,
                                  ScanRestriction** restrictions, int64_t* count);

// One back-end of the multiplexor (C heap; freed by the multiplexor). The
// operation slots keep this order. An empty slot is allowed only where the
// comment says so.
struct KDXDriver {
    int32_t pass_through_disabled;
    char link[KDX_NAME_SIZE]; // compared without regard to case
    KDXAllocHandleFn KDXAllocHandle;
    KDXHandleFn KDXFreeHandle;
    KDXConnectFn KDXConnect;
    KDXHandleFn KDXDisconnect;
    KDXGetInfoFn KDXGetInfo; // may be empty: KDX_NO_DATA
    KDXSetAttrFn KDXSetAttr; // may be empty: not called
    KDXGetTableInfoFn KDXGetTableInfo;
    KDXGetColumnInfoFn KDXGetColumnInfo;
    KDXOpenIteratorFn KDXOpenIterator;
    KDXIteratorVoidFn KDXCloseIterator;
    KDXIteratorVoidFn KDXResetIterator;
    KDXFetchFn KDXFetch;
    KDXTablesFn KDXTables;
    KDXColumnsFn KDXColumns;
    KDXColumnsFn KDXColumnPrivileges;
    KDXPrimaryKeysFn KDXPrimaryKeys;
    KDXSpecialColumnsFn KDXSpecialColumns;
    KDXStatisticsFn KDXStatistics;
    KDXForeignKeysFn KDXForeignKeys;
    KDXPrimaryKeysFn KDXTablePrivileges;
    KDXGetDataFn KDXGetData;
    KDXStartQueryFn KDXStartQuery;
    KDXGetTypeInfoFn KDXGetTypeInfo;
    KDXCreateTableFn KDXCreateTable;
    KDXCreateIndexFn KDXCreateIndex;
    KDXDropTableFn KDXDropTable;
    KDXDropIndexFn KDXDropIndex;
    KDXTablePKInfoFn KDXTablePKInfo;
    KDXFetchRowFn KDXFetchRow;
    KDXInsertFn KDXInsert;
    KDXDeleteRowFn KDXDeleteRow;
    KDXUpdateRowFn KDXUpdateRow;
    KDXStartTransactionFn KDXStartTransaction;
    KDXEndTransactionFn KDXEndTransaction;
    KDXPrivilegeFn KDXGrant;
    KDXPrivilegeFn KDXRevoke;
    KDXDropColumnFn KDXDropColumn;
    KDXAddColumnFn KDXAddColumn;
    KDXAddPrimaryKeyFn KDXAddPrimaryKey;       // may be empty: IM001
    KDXProceduresFn KDXProcedures;             // may be empty: no rows
    KDXProcedureColumnsFn KDXProcedureColumns; // may be empty: no rows
    KDXPassThroughFn KDXPassThrough;           // may be empty: no pass-through
    KDXUserFn KDXCreateUser;                   // may be empty: IM001
    KDXUserFn KDXDropUser;                     // may be empty: IM001
    KDXSetTimeoutFn KDXSetTimeout;             // may be empty: not called
    KDXHoldIteratorFn KDXHoldIterator;         // may be empty: not called
    KDXGetCellsFn KDXGetCells;                 // may be empty: no cell done
    KDXQueueInsertFn KDXQueueInsert;           // may be empty (with KDXSendInserts): rows inserted one by one
    KDXSendInsertsFn KDXSendInserts;
    KDXChangeManyFn KDXChangeMany;   // may be empty: KDX_NO_DATA
    KDXQueueChangeFn KDXQueueChange; // may be empty (with KDXSendChanges): changes written one by one
    KDXSendChangesFn KDXSendChanges;
    KDXCountRowsFn KDXCountRows;       // may be empty: KDX_NO_DATA
    KDXNewStatementFn KDXNewStatement; // may be empty: not called
    KDXBackendHandle* handle;
};

// The shared operations the back-ends put in slots they have nothing of their
// own for: ok does nothing and succeeds, err does nothing and fails without a
// diagnostic, nop does nothing.
template <typename... Args>
int32_t kdx_ok(Args...) {
    return KDX_SUCCESS;
}
template <typename... Args>
int32_t kdx_err(Args...) {
    return KDX_ERROR;
}
template <typename... Args>
void kdx_nop(Args...) {}
