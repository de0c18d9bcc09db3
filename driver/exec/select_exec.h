// The SELECT executor: its executing node, one branch per top-level OR of
// the WHERE condition, one table scan per table and branch joined by nested
// loops, and the optimiser that orders the scans and chooses what each scan
// pushes down to its back-end.
#pragma once

#include "handle_records.h"
#include "plan.h"

struct ExecNodeSelect;
struct OutputCells;
struct CellStage;

// A table's restrictions: the list as extracted, and the same records in the
// order they are pushed down.
struct RestrictionList {
    List* list;
    int32_t count;
    ScanRestriction** array;
};

struct TableScan {
    PlanTable* table;
    DALIterator* iterator;
    int32_t values_pending; // a row was fetched and its values are not marked yet
    int16_t restart;
    int16_t row_ready;
    int32_t inner_exhausted;
    int32_t outer_matched;
    int32_t at_end;
    // Of a derived table: the index of its next row; of a joined table: the
    // walk over its operands' rows.
    int32_t query_row;
    struct JoinCursor* join;
};

// Of one table, for every row of an execution.
struct TableRowWork {
    int32_t* long_columns; // the used long columns, loaded as soon as a row is found; -1 ends; null: none
    int32_t backend_keys;  // some key column is the back-end's own (read per row for a keyset)
};

struct SelectBranch {
    TableScan* table_scans;              // by table number
    TableScan** scan_order;              // by position; the last is the outermost loop
    Node* condition;                     // null without WHERE
    RestrictionList* restriction_lists;  // by table number
    RestrictionList** restriction_order; // by position
    int32_t always_false;
};

typedef int (*SelectFetchFn)(Statement* statement, ExecNodeSelect* node);

struct ExecNodeSelect {
    int32_t kind; // PLAN_EXEC_SELECT
    int32_t branch_count;
    int32_t current_branch;
    int32_t table_count;
    mem_handle* mem;
    SelectBranch* branches;
    SelectFetchFn fetch_fn;
    int32_t* group_key_offsets;
    int32_t group_record_length;
    int32_t group_key_length;
    Node** slot_nodes;
    int32_t* slot_lengths;
    int32_t* slot_types;
    int32_t reference_count;
    int32_t column_count;
    // Grouping and DISTINCT (grouping.cpp).
    // Per slot, its table and column; a slot of a derived table's or join
    // operand's item has table -1, the item in slot_columns, its query in
    // slot_operands and the record its loaded cell is shown in slot_shown.
    int32_t* slot_tables;
    int32_t* slot_columns;
    struct PlanQuery** slot_operands;
    Value** slot_shown;
    char* group_current;
    char* group_previous;
    CellStage* group_stage;       // the spilled rows' cell widths and long values
    struct GroupHash* group_hash; // the groups accumulated in memory (grouping.cpp)
    SelectFetchFn source_fetch;   // the rows a DISTINCT sort is filled from
    OutputCells* distinct_cells;
    int32_t feeding; // rows go into a sort, not to the application
    int32_t group_filled;
    int32_t distinct_filled;
    // What every row of this execution needs, worked out once when it is
    // set up (prepare_row_work): per table, what its rows need beyond the
    // marks of their values; and per output column the select-list
    // expression its record evaluates on demand.
    TableRowWork* table_work;
    int32_t any_long_column;
    Node** item_expressions;
    int32_t item_count;
    int32_t set_functions; // the select list aggregates: one row over all rows
    // The output records as this node's last full marking left them
    // (mark_deferred_columns): while they are, a row only renews the marks.
    DescriptorRecord* marked_records;
    int32_t marked_count;
    int32_t marked_first;    // the first deferred record; 0 when none is
    uint64_t marked_changes; // deferred_marks_changed's count at the last marking
    // A plain projection of one base table (plain_projection): each row
    // goes from the table's scan straight to the transfer, its values
    // (these, the table's) only marked for reading on demand.
    int32_t plain_rows;
    Value** plain_values;
    int32_t plain_value_count;
};

// Index information of one table, as the statistics call describes it.
struct IndexKeyPart {
    int32_t unique;
    int32_t column_number; // 1-based
    int32_t ordinal;
    int32_t cardinality;
    int32_t matched;
    int32_t restriction_class;
};

struct IndexInfo {
    char name[KDX_NAME_SIZE];
    List* parts; // IndexKeyPart, the first is the leading key column
};

struct TableStatistics {
    int32_t fetched;
    int32_t rows;
    int32_t leading_part_only; // what the table's back-end answers (KDXSupport)
    List* indexes;             // IndexInfo
};

// SELECT set-up and the nested-loop join (select_exec.cpp).
int execute_select(Statement* statement);
int setup_select(Statement* statement, PlanQuery* query);
int fetch_select_row(Statement* statement, ExecNodeSelect* node);
// The node whose rows a forward rowset may take straight from its scan
// (next_plain_rowset_row) rather than through the result's fetch: a plain
// projection's, with no sort, no further UNION block and nothing feeding on
// it; null otherwise. A row so taken is the one the result's fetch gives,
// left for the caller to transfer.
ExecNodeSelect* plain_rows_source(Statement* statement);
int next_plain_rowset_row(Statement* statement, ExecNodeSelect* node);
int next_joined_row(Statement* statement, ExecNodeSelect* node);
// With a parameter array: whether the application marked the set
// SQL_PARAM_IGNORE, and whether every set has been run.
bool parameter_set_ignored(Statement* statement, int32_t set);
bool parameter_sets_done(Statement* statement);
int restart_select(Statement* statement, PlanQuery* query, ExecNodeSelect* node);
void free_select_state(PlanQuery* query, Statement* statement);
// One block's node, scans and sorts; the statement's executing node stays.
void release_select_node(Statement* statement, PlanQuery* query);

// Table scans (select_scans.cpp).
int create_column_values(ExecNodeSelect* node, PlanQuery* query, int32_t table, Statement* statement);
int open_table_scan(TableScan* scan, RestrictionList* restrictions, Statement* statement, ExecNodeSelect* node);
// The restrictions of a scan as its back-end is handed them, in the node's
// memory: each value evaluated and cast exactly to its column's type (one
// that is not held exactly stays the evaluator's), a LIKE the back-end
// cannot match as the range of its literal prefix, what the back-end does
// not take left out. push_restrictions returns 0, or -1 after an error
// (posted); release_pushed gives back the values and the array.
struct PushedRestrictions {
    ScanRestriction** array = nullptr;
    int32_t count = 0;
};
int push_restrictions(PlanTable* table, DALIterator* iterator, RestrictionList* restrictions, Statement* statement,
                      ExecNodeSelect* node, PushedRestrictions* out);
void release_pushed(ExecNodeSelect* node, PushedRestrictions* pushed);
// The plain `SELECT COUNT(*) FROM t [WHERE ...]` of one base table whose
// whole condition is pushed down, counted by the table's back-end where it
// counts exactly: 1 with *count, 0 where the rows are to be counted as
// they are read, -1 after an error (posted).
int count_on_backend(Statement* statement, PlanQuery* query, ExecNodeSelect* node, int64_t* count);
int next_table_row(TableScan* scan, RestrictionList* restrictions, Statement* statement, SelectBranch* branch,
                   ExecNodeSelect* node);
int read_row_values(Statement* statement, PlanQuery* query, SelectBranch* branch);
// Whether a node's rows come from one scan of one base table read on demand
// with nothing between a document and its row: one branch with no condition
// and no restriction to check again, no long column loaded early, no
// parameter sets, no back-end key read per row, not a subquery.
bool plain_scan(const Statement* statement, const PlanQuery* query, const ExecNodeSelect* node);
// The next row of such a scan, as next_joined_row gives it (0 or 1 a row,
// 100 none left, -1 error), with `values` (its table's value records)
// marked to be read on demand from it.
int next_scan_row(TableScan* scan, Value* const* values, int32_t count);
void load_long_columns(Statement* statement, PlanQuery* query, SelectBranch* branch, int32_t positions);
// Fills the node's per-execution row work (the fields after distinct_filled)
// once its tables' value records exist; -1 after a memory error (posted).
int prepare_row_work(ExecNodeSelect* node, PlanQuery* query, Statement* statement);
// The keys of table t's current row that its back-end keeps itself (the row
// number, the row identity) into the query's key value (rowset_keyset.cpp);
// -1 after an error posted by the back-end.
int read_backend_keys(PlanQuery* query, int32_t table, DALIterator* iterator);

// The value a restriction hands to the back-end: the value itself when the
// column's type holds it unchanged, an exact conversion of it, or null when
// no value of the column's type compares with every row as the original
// does (the restriction then stays the evaluator's).
Value* exact_restriction_value(Value* value, const KDXColumnInfo* column, mem_handle* mem);

// The optimiser (optimise.cpp).
int prepare_or_branches(Statement* statement, PlanQuery* query);
void mark_false_branch(Statement* statement, SelectBranch* branch);
int optimise_query(Statement* statement, PlanQuery* query, SelectBranch* branch, ExecNodeSelect* node);
void load_index_info(Statement* statement, PlanQuery* query, int32_t table);
// A comparison operator's restriction class (`column op value`), 0 for an
// operator that compares nothing; a comparison class's operator, 0 for any
// other class; and the class of the same comparison with its operands
// swapped (a < b is b > a).
int32_t comparison_class(int32_t op);
int32_t class_operator(int32_t cls);
int32_t mirrored_class(int32_t cls);
// Whether an equality on `column` (a column of the query's only table)
// makes its scan a look-up by a unique key of the back-end, as the join
// order ranks it; *rows receives the table's rows by the back-end's
// statistics.
bool unique_key_column(Statement* statement, PlanQuery* query, Node* column, double* rows);

// How many OR branches the distribution of AND over OR may make; beyond it
// the condition stays one branch.
constexpr int32_t MAX_OR_BRANCHES = 64;
// Up to this many tables every join order is costed; beyond it the order is
// built greedily, one position at a time.
constexpr int32_t MAX_EXHAUSTIVE_JOIN_TABLES = 6;

// A test hook: called by optimise_query with the chosen order of a branch
// (table numbers by position) and, per table, the name of the index that
// ranked best (empty when none).
typedef void (*join_order_observer)(const int32_t* order, int32_t count, const char* const* index_names);
void set_join_order_observer(join_order_observer observer);
