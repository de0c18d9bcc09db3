// The executor's spine: loading and describing the statements of a batch,
// executing the current plan node, fetching through the executing node's
// fetch function, parameters from the application's buffers (including data
// at execution), freeing the execution state, and the small tree utilities
// the compiler shares with the executor (traverse_tree: exec_services.h).
//
// Results are the engine's: 0 success, 1 success with a warning posted, 100
// no data, -1 error with its diagnostic posted (on the statement unless
// noted).
#pragma once

#include "catalog_rows.h"
#include "exec_services.h"
#include "handle_records.h"
#include "plan.h"

#include <span>
#include <vector>

struct DALIterator;

// The executing node of a catalog function's result (kind 404). The
// catalog results fill it; the spine reads its fetch function and closes it.
// fetch and cache_fetch as a PlanQuery's.
struct ExecNodeCatalog {
    int32_t kind; // PLAN_EXEC_CATALOG
    DALIterator* iterator;
    ExecFetchFn fetch;
    ExecFetchFn cache_fetch;
    CatalogRows rows; // the rows in order, when the result has key columns
};
NODE_KINDS(ExecNodeCatalog, PLAN_EXEC_CATALOG);

// Batch and description.
int load_first_exec(Statement* statement);
// A fresh description of count result columns (zeroed records, the bookmark
// record filled when bookmarks are on); on failure the IRD is left empty
// and HY001 posted.
int fresh_result_records(Statement* statement, int32_t count);
// For a result the engine produces itself (a procedure's, a catalog
// function's): forces the cursor attributes to what it can offer (read-only,
// insensitive, static at most) and opens the result-set cache over the IRD
// in the statement's parse memory. 1 when an attribute changed (01S02
// posted).
int open_read_only_result(Statement* statement);
int load_next_exec(Statement* statement);
int describe_result_columns(Statement* statement, Node* plan);
int describe_call_result(Statement* statement, PlanCall* plan);
int describe_parameters(Statement* statement, Node* plan);
int describe_sub_statement(Statement* statement, Node* plan);

// The query time-out of one execution of an application's statement, as
// its calls spend it: a call that restarts it (an execution) begins a new
// budget; each call (the execution, then the fetches and reads of its
// cursor) runs with the deadline the budget has left and, however it ends,
// adds its time to what was used. The time between calls is not counted.
// A scope on a statement that runs for another, or nested inside a running
// call of the same statement, leaves the running deadline alone.
class call_deadline {
public:
    call_deadline(Statement* statement, bool restart);
    ~call_deadline();
    call_deadline(const call_deadline&) = delete;
    call_deadline& operator=(const call_deadline&) = delete;

private:
    Statement* started_ = nullptr;
    int64_t began_ = 0;
};
// The statement's next execution goes on with the time its text's
// compilation has just spent (SQLExecDirect: one budget for both).
inline void carry_compile_time(Statement* statement) { statement->timeout.carry_spent = true; }

// Execution and fetch.
int execute_statement(Statement* statement);
int execute_param_sets(Statement* statement, int32_t run);
// The sets of a data change's parameter array as their outcomes become
// known: each set's status goes into the application's array (when it
// gave one), and the counts decide what the execution returns.
struct param_set_tally {
    SQLUSMALLINT* status = nullptr;
    int32_t executed = 0, failed = 0, warned = 0, no_data = 0;
    // A set (from 0) that ran, with SQL_PARAM_SUCCESS, _SUCCESS_WITH_INFO
    // or _ERROR; changed_nothing for a success that reached no row.
    void record(int32_t set, SQLUSMALLINT row_status, bool changed_nothing = false);
    // 0 when every set ran cleanly, 100 when none changed a row, 1 when
    // some set failed or warned, -1 when every set that ran failed (the
    // return code set on the diagnostics for 1 and -1).
    int outcome(Statement* statement) const;
};
// The diagnostics a parameter set posted, from `after` on (all of them
// when none came before), name that set (1-based) as their row.
void number_set_diagnostics(ErrorHeader* diag, const ErrorRecord* after, int32_t set);
int fetch_row(Statement* statement, int32_t orientation, int64_t offset);
int free_exec_state(Statement* statement);
int close_exec_state(Statement* statement);
void clear_result_descriptor(Statement* statement);
void release_result_values(Statement* statement);

// Parameters. reuse_values: a parameter's value of the last
// set is made again in place rather than released and allocated anew (the
// caller holds no pointer to it past the set).
int bind_parameter_values(Statement* statement, bool reuse_values = false);
// Where each parameter's value lies in the sets of one execution: the
// descriptor records, the element steps and the bind offset looked up once,
// so that binding a set walks only its cells. Made for each execution (a
// binding changed between executions is seen) and used only within it.
struct param_binding {
    struct param {
        DescriptorRecord* apd_record;
        DescriptorRecord* ipd_record;
        char* data;         // set 0's cell, bind offset added; null when unbound
        char* indicator;    // as data
        char* octet_length; // as data
        int64_t data_step;
        int64_t length_step; // of the indicator and octet length arrays

        void* data_at(int32_t set) const { return data ? data + set * data_step : nullptr; }
        SQLLEN* indicator_at(int32_t set) const { return length_at(indicator, set); }
        SQLLEN* octet_length_at(int32_t set) const { return length_at(octet_length, set); }
        SQLLEN* length_at(char* base, int32_t set) const {
            return base ? reinterpret_cast<SQLLEN*>(base + set * length_step) : nullptr;
        }
    };
    std::vector<param> params;
    // A marker after those in params has no binding: each set fails on it
    // once the ones before it are converted.
    bool unbound = false;
};
param_binding plan_parameter_binding(Statement* statement);
// bind_parameter_values for the statement's current set (param_row) through
// a plan made for this execution.
int bind_parameter_set(Statement* statement, const param_binding& binding, bool reuse_values);
// With a parameter array on a SELECT: the values of the first set to run
// (see execute.cpp); earlier_failed tells whether a set before it failed.
int bind_first_parameter_set(Statement* statement, bool* earlier_failed);
// Data at execution. begin_data_at_exec, at SQLExecute and SQLExecDirect,
// finds the data-at-execution parameters of every parameter set that runs:
// 1 when there are any (the execution waits for their data), 0 when none.
// next_data_at_exec_param, at each SQLParamData, moves to the next of them:
// 1 with its token (its buffer at the bind offset and the set's row, as the
// application bound it), 0 when every one has had its turn. put_data_piece
// adds an SQLPutData piece to the parameter of the last token; the pieces
// are converted, whole, when their set's values are bound.
int begin_data_at_exec(Statement* statement);
int next_data_at_exec_param(Statement* statement, void** token);
int put_data_piece(Statement* statement, void* data, SQLLEN length_or_indicator);

// The executor of each plan kind, and whether the statement commits even in
// manual-commit mode. The spine dispatches through the engine's table; a
// unit test may put a table of its own in its place while no statement runs
// (an empty table puts the engine's back), so that it can drive the entry
// points over fakes of the executors.
struct executor_entry {
    int32_t kind;
    int (*run)(Statement*);
    bool always_commits;
};
std::span<const executor_entry> engine_executors();
void set_executors_for_testing(std::span<const executor_entry> table);

// Descriptor records (the rest are declared with the handle records).
void desc_release_values(Descriptor* descriptor);

// Reads the iterator's next row into the IRD records' values: texts as
// SQL_C_CHAR into each record's data buffer, integers as SQL_C_LONG; other
// types are not read. 100 at the end, 1 when a read warned (or, with no
// column read, the fetch did).
int read_iterator_row(Statement* statement, DALIterator* iterator);

// The fetch functions of this part.
int fetch_procedure_row(Statement* statement, int32_t orientation, int64_t offset);
int fetch_passthrough_row(Statement* statement, int32_t orientation, int64_t offset);

// The measuring sink of the SQL printer: adds the piece's length to the
// int32 total and goes on.
int sql_text_measure(const char* piece, void* total);
