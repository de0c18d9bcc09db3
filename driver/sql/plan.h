// The plan nodes: what validation makes of each statement and the executor
// runs. Every node is a zero-filled record made by newNode in the statement's
// parse memory, its kind first. The fields before "Executor" in each record
// are filled by the validators; the executor's working fields follow them
// and are zero until it writes them.
#pragma once

#include "tvsupp.h"
#include "dal.h"
#include "extended_type.h"
#include "sql92parse.h"

#include <cstdint>

struct Statement;
struct DALIterator;
struct ExecNodeSelect;
struct SortControl;
struct TableStatistics;
struct Tree;

enum PlanNodeKind : int32_t {
    PLAN_QUERY = 400,
    PLAN_TABLE = 401,
    PLAN_SELECT_ITEM = 402,
    PLAN_ROOT = 403,
    PLAN_EXEC_CATALOG = 404, // the executor's own node of a catalog result
    PLAN_EXEC_SELECT = 405,  // the executor's own node of a running SELECT
    PLAN_SET_FUNCTION = 406,
    PLAN_CREATE_TABLE = 407,
    PLAN_COLUMN_DEF = 408,
    PLAN_DROP_TABLE = 409,
    PLAN_DROP_INDEX = 410,
    PLAN_CREATE_INDEX = 411,
    PLAN_INDEX_COLUMN = 412,
    PLAN_INSERT = 413,
    PLAN_ASSIGNMENT = 414,
    PLAN_DELETE = 415,
    PLAN_UPDATE = 416,
    PLAN_POSITIONED_DELETE = 417,
    PLAN_POSITIONED_UPDATE = 418,
    PLAN_JOIN = 419,
    PLAN_GRANT = 421,
    PLAN_REVOKE = 422,
    PLAN_DROP_COLUMN = 424,
    PLAN_ADD_COLUMN = 425,
    PLAN_CREATE_VIEW = 426,
    PLAN_DROP_VIEW = 427,
    PLAN_OUTER_REF = 429,
    PLAN_COMMIT = 430,
    PLAN_ROLLBACK = 431,
    PLAN_CALL = 432,
    PLAN_CREATE_USER = 433,
    PLAN_DROP_USER = 434,
};

// The results of the executor's fetch and execute steps, and of the
// validators'; the values are SQLRETURN's, so that a result can be an
// export's return code as it is.
enum : int {
    EXEC_ERROR = -1,            // an error, its diagnostic already posted
    EXEC_SUCCESS = 0,           // a row, or the step done
    EXEC_SUCCESS_WITH_INFO = 1, // the same, with a warning posted
    EXEC_NO_DATA = 100,         // no more rows
};

// The fetch function of an executing node: EXEC_SUCCESS a row,
// EXEC_SUCCESS_WITH_INFO a row with a warning, EXEC_NO_DATA no more rows,
// EXEC_ERROR an error already posted. Only the result-set cache's own
// functions read the orientation and offset.
typedef int (*ExecFetchFn)(Statement* statement, int32_t orientation, int64_t offset);

struct PlanTable;
struct PlanSelectItem;
struct PlanJoin;

// One GROUP BY entry.
struct PlanGroupEntry {
    Node* expression;
    int32_t cell_length; // the executor's
    int32_t sql_type;    // of the expression, and its column size
    int32_t column_size;
};

// Row-key text of a table's current row, as the executor keeps it.
typedef char PlanKeyText[33];

struct PlanQuery { // 400, one query specification
    int32_t kind;
    int32_t table_count;
    int32_t select_count;
    int32_t union_all; // joined to the previous query of its UNION chain by UNION ALL
    int32_t distinct;
    int32_t top; // 0 when none
    SelectNode* select;
    PlanTable** tables;
    PlanSelectItem** select_items;
    Node* having;
    QuerySpecNode* subquery; // of a sub-query, derived table or join operand
    QueryStatementNode* cursor_spec; // on the first query of a cursor specification
    int32_t for_update;
    List* select_set_functions; // PlanSetFunction
    List* having_set_functions; // PlanSetFunction
    List* having_columns;       // ColumnRefNode resolved in HAVING
    PlanQuery* previous;        // UNION chain
    PlanQuery* next;
    PlanQuery* enclosing; // null for a statement's own query
    List* dependents;     // PlanQuery: sub-queries that refer to this query's columns
    List* outer_references;  // PlanOuterRef made by this query
    List* predicate_queries; // PlanQuery of EXISTS, IN, quantified and scalar comparisons
    List* derived_queries;   // PlanQuery of derived tables and join operands
    List* column_references; // ColumnRefNode
    int32_t group_count;
    PlanGroupEntry* groups;
    List* parameters;  // ParamMarkerNode, sub-queries' included
    List* or_operands; // of an outer-join operand's restriction
    int32_t keyset;    // every table has distinct key information
    int32_t has_outer_reference; // the query is correlated
    List* order_keys;      // OrderItemNode, on the last query of a cursor specification
    List* like_parameters; // LikeNode with a parameter pattern
    int32_t single_link;   // written by the statement rewrites
    int32_t link_index;
    int32_t joined; // a FROM item is a joined table
    // Set once the columns its parts use are marked, the query's
    // validation being complete: the marking of a query above it need not
    // walk it again (nor every join operand nested below it).
    int32_t columns_marked;
    ParseContext* parse_context; // a sub-query's own
    // Executor.
    Value*** column_values; // per table, one Value per column
    Value** key_values;     // per table
    PlanKeyText* key_texts; // per table
    List* bound_outside;    // outer references bound outside a derived query
    SortControl* distinct_sort;
    int32_t distinct_record_length;
    // The query's rows come from fetch. When the statement's cursor reads
    // them through a result-set cache, cache_fetch is the cache's delivery:
    // the fetch dispatcher calls it, and it pulls its rows from fetch.
    ExecFetchFn fetch;
    ExecFetchFn cache_fetch;
    ExecNodeSelect* exec_node;
    Statement* owner; // the statement that runs the query
    TableStatistics* statistics;
    int32_t pass_through_candidate;
    int32_t pass_through_index;
    DALIterator* pass_through_iterator;
    mem_handle* pass_through_memory;
    int32_t no_optimise;
    int32_t single_table_or;
    struct SubqueryRun* run; // of a subquery: its rows read so far in this execution
    struct QueryRows* rows;  // of a derived table or join operand: the same
    struct Expansion* expansions; // subqueries of the WHERE replaced by their values for this execution
    // Of a join operand read by key: its table's column (lookup_column)
    // restricted to equal the other operand's current value (lookup_value),
    // pushed with its scan's restrictions and re-run per row of the other
    // operand; null when its rows are read whole.
    Node* lookup_column;
    Node* lookup_value;
};

struct PlanTable { // 401, one FROM item
    int32_t kind;
    FromItemNode* from;
    // A base table's description; of a derived or joined table only the
    // column count is set (and a derived table's pass-through flag).
    KDXTableInfo info;
    KDXColumnInfo* columns; // base tables only, info.column_count entries
    int32_t* fetch_marks;     // column count + 1: 2 key column, 1 selected for update
    int32_t* updatable_marks; // column count: a positioned update may set the column
    int32_t* key_positions;   // info.key_count: column index, or the back-end's -1 and -2
    Node* derived; // QuerySpecNode of a derived table, JoinedTableNode of a joined one
    // Executor: what the table's back-end supports (KDXSupport), asked once
    // per execution, and the values-on-demand answer whenever a scan opens.
    int32_t numeric_mode_asked;
    int32_t numeric_mode; // native_numeric, cleared when such a read fails
    int32_t pushable_asked;
    int32_t pushable_bits; // restriction_kinds
    int32_t deferred_read; // values_on_demand
    int32_t sub_statement_created;
};

struct PlanSelectItem { // 402
    int32_t kind;
    SelectItemNode* column;
    int32_t sql_type; // from expression_type
    TypeInfo type;    // from expression_type_info
    int32_t typed;
    int32_t columns_marked; // the columns its expression reads are marked used
    // Of a join operand's item: 1 while nothing outside the operand reads
    // it (its rows need not hold it), 2 once a reference from outside does;
    // 0 for any other query's item.
    int32_t outside_read;
    // Executor.
    int32_t null_row; // set while an outer join delivers a row of NULLs
    // The names a reference bound to this item goes by (its column, then
    // its table, schema, link and catalog), each worked out once: the
    // item's expression may reach them through one query for every join
    // nested below it. Bit i of names_known is set once names[i] is; they
    // hold for the column node names_of, and go when the item gets another.
    const char* names[5];
    int32_t names_known;
    const SelectItemNode* names_of;
};

struct PlanRoot { // 403
    int32_t kind;
    int32_t count;
    List* plans; // one plan node per statement of the text
    // Executor.
    ListElement* cursor; // the next plan of the batch
};

struct PlanSetFunction { // 406
    int32_t kind;
    SetFunctionNode* node; // which points back here
    // Executor.
    int32_t length; // declared octet length of the result
    Tree* distinct_tree;
    Value* accumulator;
    int64_t count;
    struct SetAccumulation* accumulation; // the running sums and the DISTINCT values seen
    // The scale a NUMERIC result is described with (SUM and AVG of NUMERIC).
    int32_t result_scale;
    int32_t result_scale_set;
};

struct PlanJoin { // 419, one joined table
    int32_t kind;
    QuerySpecNode* first; // whose plan_query describes the operand
    QuerySpecNode* second;
    int32_t inner_outer; // JOIN_INNER or JOIN_OUTER
    int32_t join_type;   // JOIN_SIDE_LEFT (also INNER), _RIGHT or _FULL
    Node* condition;     // USING and NATURAL comparisons included
    int32_t natural_count;
    int32_t* natural_marks;    // items of both operands, 1 where NATURAL matched
    int32_t natural_mark_count; // entries of natural_marks
    // Executor.
    int32_t inner_row;
    int32_t second_pass;
    Tree* matched; // inner row numbers delivered, for FULL
    int32_t restart;
    int32_t match_count;
};

struct PlanOuterRef { // 429
    int32_t kind;
    ColumnRefNode* reference; // of a sub-query, naming an enclosing query's column
    // Executor.
    Value* last_value;
};

// Table definitions.

struct PlanCreateTable { // 407
    int32_t kind;
    KDXTableInfo table; // names and link of the new table
    List* columns;      // PlanColumnDef
    List* constraints;  // TableConstraintNode: TC_UNIQUE over PlanColumnDef, TC_CHECK
    List* primary_key;  // PlanColumnDef
    int64_t table_option;
    int32_t key_option;
};

struct PlanColumnDef { // 408
    int32_t kind;
    const char* name;
    int32_t sql_type;
    int32_t length;
    int32_t second_size;
    int32_t precision;
    int32_t scale;
    int32_t qualifier;
    Node* default_value;
    int32_t not_null;
    KDXTableInfo referenced;
    KDXColumnInfo* referenced_columns;
    int32_t referenced_position;
    int32_t has_reference;
    int32_t identity_seed;
    int32_t identity_increment;
    int64_t start_value;
    int32_t key_option;
};

struct PlanDropTable { // 409
    int32_t kind;
    KDXTableInfo table;
    int32_t behaviour; // 0 none, 1 CASCADE, 2 RESTRICT
};

struct PlanDropIndex { // 410
    int32_t kind;
    KDXTableInfo index; // catalog, schema and name of the index
    KDXTableInfo table;
};

struct PlanCreateIndex { // 411
    int32_t kind;
    KDXTableInfo table;
    KDXTableInfo index;
    KDXColumnInfo* columns;
    List* index_columns; // PlanIndexColumn
    int32_t unique;
    int32_t index_option;
};

struct PlanIndexColumn { // 412
    int32_t kind;
    KDXColumnInfo* column;
    int32_t order; // 1 ASC, 2 DESC
};

struct PlanDropColumn { // 424
    int32_t kind;
    KDXTableInfo table;
    KDXColumnInfo* columns;
    const char* column_name;
    int32_t column_number; // from 1
    int32_t behaviour;
};

struct PlanAddColumn { // 425
    int32_t kind;
    KDXTableInfo table;
    KDXColumnInfo* columns;
    List* new_columns;  // PlanColumnDef
    List* constraints;  // TableConstraintNode: TC_UNIQUE over IdentNode, TC_CHECK
    List* primary_key;  // PlanColumnDef naming existing columns
};

// Data changes.

struct PlanInsert { // 413
    int32_t kind;
    KDXTableInfo table;
    KDXColumnInfo* columns;
    List* assignments; // PlanAssignment
    List* parameters;
    PlanQuery* source; // of INSERT ... SELECT
    Statement* source_statement;
    int32_t pass_through;
};

struct PlanAssignment { // 414
    int32_t kind;
    Node* value; // null for NULL and DEFAULT
    int32_t is_default;
    KDXColumnInfo* column;
    int32_t position; // 0-based in the table
    PlanQuery* subquery;
    Statement* subquery_statement;
};

struct PlanDelete { // 415
    int32_t kind;
    KDXTableInfo table;
    PlanQuery* keyset;
    Statement* keyset_statement;
    List* parameters;
    int32_t pass_through;
};

struct PlanUpdate { // 416
    int32_t kind;
    KDXTableInfo table;
    KDXColumnInfo* columns;
    PlanQuery* keyset;
    List* assignments;
    List* parameters;
    Statement* keyset_statement;
    int32_t pass_through;
};

// A positioned change names its cursor. The cursor's statement is what it
// was at validation; since the application may free that statement or run
// another query on it before this one executes, the executor finds it
// again by cursor_name (positioned_cursor_statement) instead of trusting
// the pointer, and takes the changed table and its columns (by position)
// from the query the cursor holds then. cursor_table is a copy of the
// changed table's description at validation.
struct PlanPositionedDelete { // 417
    int32_t kind;
    Statement* cursor_statement;
    int32_t table_position;
    char cursor_name[TV_CURSOR_NAME_LIMIT + 1];
    KDXTableInfo cursor_table;
};

struct PlanPositionedUpdate { // 418
    int32_t kind;
    Statement* cursor_statement;
    int32_t table_position; // of the updated table in the cursor's query
    List* assignments;      // columns by position in that table
    List* parameters;
    char cursor_name[TV_CURSOR_NAME_LIMIT + 1];
    KDXTableInfo cursor_table;
};

// GRANT, REVOKE, CREATE VIEW, DROP VIEW and CALL are refused by validation;
// their nodes exist for the executor's dispatch.
struct PlanPrivileges { // 421 GRANT, 422 REVOKE
    int32_t kind;
    KDXTableInfo table;
    List* privileges;
};

struct PlanCreateView { // 426
    int32_t kind;
    KDXTableInfo view;
    List* columns;
    Node* query;
};

struct PlanDropView { // 427
    int32_t kind;
    KDXTableInfo view;
    int32_t behaviour;
};

struct PlanProcedureColumn {
    char column_name[KDX_NAME_SIZE];
    int32_t column_type;
    int32_t data_type;
    int32_t column_size;
    int32_t decimal_digits;
    int32_t interval_code;
    int32_t verbose_type;
    int32_t buffer_length;
    char type_name[KDX_NAME_SIZE];
    int32_t nullable;
    int32_t radix;
};

struct PlanCall { // 432
    int32_t kind;
    PlanProcedureColumn* procedure_columns;
    int32_t procedure_column_count;
    int32_t result_column_count;
    const char* catalog;
    const char* procedure;
    Node** arguments;
    int32_t first_argument;
    int32_t argument_count;
    ExecFetchFn fetch;
    DALIterator* iterator;
    List* parameters;
};

// Statements without tables.

struct PlanCommit { // 430
    int32_t kind;
};

struct PlanRollback { // 431
    int32_t kind;
};

struct PlanCreateUser { // 433
    int32_t kind;
    const char* user;
    const char* password; // or null
    const char* link;     // or null
};

struct PlanDropUser { // 434
    int32_t kind;
    const char* user;
    const char* link; // or null
};

// The kinds each plan record is made with, for node_cast. A statement holds
// its running plan as an opaque ExecNode: a query, a call or the executor's
// catalog node.
NODE_KINDS(PlanQuery, PLAN_QUERY);
NODE_KINDS(PlanTable, PLAN_TABLE);
NODE_KINDS(PlanSelectItem, PLAN_SELECT_ITEM);
NODE_KINDS(PlanRoot, PLAN_ROOT);
NODE_KINDS(PlanSetFunction, PLAN_SET_FUNCTION);
NODE_KINDS(PlanJoin, PLAN_JOIN);
NODE_KINDS(PlanOuterRef, PLAN_OUTER_REF);
NODE_KINDS(PlanCreateTable, PLAN_CREATE_TABLE);
NODE_KINDS(PlanColumnDef, PLAN_COLUMN_DEF);
NODE_KINDS(PlanDropTable, PLAN_DROP_TABLE);
NODE_KINDS(PlanDropIndex, PLAN_DROP_INDEX);
NODE_KINDS(PlanCreateIndex, PLAN_CREATE_INDEX);
NODE_KINDS(PlanIndexColumn, PLAN_INDEX_COLUMN);
NODE_KINDS(PlanDropColumn, PLAN_DROP_COLUMN);
NODE_KINDS(PlanAddColumn, PLAN_ADD_COLUMN);
NODE_KINDS(PlanInsert, PLAN_INSERT);
NODE_KINDS(PlanAssignment, PLAN_ASSIGNMENT);
NODE_KINDS(PlanDelete, PLAN_DELETE);
NODE_KINDS(PlanUpdate, PLAN_UPDATE);
NODE_KINDS(PlanPositionedDelete, PLAN_POSITIONED_DELETE);
NODE_KINDS(PlanPositionedUpdate, PLAN_POSITIONED_UPDATE);
NODE_KINDS(PlanPrivileges, PLAN_GRANT, PLAN_REVOKE);
NODE_KINDS(PlanCreateView, PLAN_CREATE_VIEW);
NODE_KINDS(PlanDropView, PLAN_DROP_VIEW);
NODE_KINDS(PlanCall, PLAN_CALL);
NODE_KINDS(PlanCommit, PLAN_COMMIT);
NODE_KINDS(PlanRollback, PLAN_ROLLBACK);
NODE_KINDS(PlanCreateUser, PLAN_CREATE_USER);
NODE_KINDS(PlanDropUser, PLAN_DROP_USER);

struct ExecNode;
template <>
struct node_kinds<ExecNode> {
    static constexpr const char* name = "ExecNode";
    static constexpr int32_t kinds[] = {PLAN_QUERY, PLAN_CALL, PLAN_EXEC_CATALOG};
};

// The state every validator receives. Validators that need another current
// plan or statement copy the whole record and change the copy. An error is
// posted and leaves by throwing eval_exit (support/numeric.h) to the guarded
// entry, which returns result (-1).
struct ValidationContext {
    Statement* statement; // or a private copy while a keyset or source query is validated
    void* unused;
    int32_t result;
    Node* current_plan;
    PlanJoin* current_join; // whose condition is being resolved
    int32_t select_list_mode;
    int32_t having_mode;
    int32_t order_by_mode; // a name is a result column's before a table column's
    int32_t set_function_seen;
    int32_t join_match_count;
    int32_t* join_marks;
    int32_t join_mark_count; // entries of join_marks
    void* reserved;
};
