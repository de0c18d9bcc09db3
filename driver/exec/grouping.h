// Grouped, de-duplicated, ordered and united results. Each is put in order
// before its first row comes out: GROUP BY through groups accumulated in
// memory and, past half the sort's budget, its node's spilled rows, sorted
// in runs of their own (grouping.cpp); the others through the sort
// (sort.h): SELECT DISTINCT through the DISTINCT sort of
// its query, and ORDER BY and UNION without ALL through the statement's
// result sort. The rows travel as records of value cells; long values stay
// out of the records, in a long store beside the sort (longstore.h), so
// that every row comes back exactly as it was produced.
//
// Results are the engine's: 0 a row (or success), 1 with a warning posted,
// 100 no more rows, -1 an error posted on the statement.
#pragma once

#include "select_exec.h"
#include "longstore.h"

#include <string>

// Rows on their way into a sort, each a run of value cells of the lengths
// their values need. The widest value of each cell is known only once every
// row is in, and a sort takes records of one length: the rows are kept here
// (in memory, then in a temporary file of the work directory), and laid out
// in records whose cells are as wide as the widest value once they are all
// in, so that no value is ever cut to a width its column was described with.
struct CellStage {
    int32_t cell_count; // per row
    int32_t* widest;    // per cell: the most bytes a cell needed, head included
    uint8_t* long_cells; // per cell: a long value's place follows the head
    long_store longs;    // the bytes of the long values
    tv_file file;        // TV_INVALID_FILE while the rows fit the buffer
    char* buffer;
    int64_t capacity;
    int64_t used;    // while writing: bytes in the buffer; while reading: bytes read from it
    int64_t filled;  // while reading: bytes in the buffer
    int64_t rows;
    int64_t memory_limit; // the most the buffer grows to before the rows go to the file
    int32_t reading;
    Connection* connection;
    mem_handle* mem;
};

int stage_open(Statement* statement, mem_handle* mem, int32_t cell_count, CellStage** out);
// One value as cell `cell` of the row being written: 0, or -1 posted.
int stage_value(Statement* statement, CellStage* stage, int32_t cell, Value* value);
// One value as a cell at the end of `out`, as the stage would hold it (a
// long value's bytes go into `longs`): 0, or -1 posted.
int append_cell(Statement* statement, long_store* longs, Value* value, std::string* out);
// Head and datum bytes of a cell made by append_cell or read from a stage.
int32_t cell_bytes(const char* cell);
// The rows are all in: from here on they are read back in the order written.
int stage_rewind(Statement* statement, CellStage* stage);
// The next row's cells into a zeroed record at offsets[cell]: 0, or -1 posted.
int stage_read_row(Statement* statement, CellStage* stage, char* record, const int32_t* offsets);
// Lengths and offsets of cells first..first+count-1 laid one after another
// from `start`; the end offset, or -1 posted when the record grows too long.
int64_t stage_lay_out(Statement* statement, const CellStage* stage, int32_t first, int32_t count, int64_t start,
                      int32_t* offsets, int32_t* lengths);
// The stage's file and long store; its memory goes with its handle.
void stage_close(CellStage* stage);
// A stored cell back into a value (long values from the stage's store).
int stage_load_value(Statement* statement, const CellStage* stage, const char* cell, Value* value, int32_t column,
                     mem_handle* mem);

// Feeds the staged rows, laid out at offsets, into a sort opened for
// records of `length` bytes (record is the work buffer) and ends its
// input: 0, or -1 posted.
int sort_staged_rows(Statement* statement, CellStage* stage, SortControl* sort, char* record, int32_t length,
                     const int32_t* offsets);
// A sort's failure as the statement's diagnostic (a time-out or cancel has
// posted its own).
void post_sort_failure(Statement* statement, SortControl* sort, int status);

// Where a query's output columns lie in a sorted result's record.
struct OutputCells {
    int32_t count;
    int32_t* offsets;
    int32_t* lengths;
    CellStage* stage; // the rows' stage, whose long store the long values stay in
    mem_handle* own_memory; // a sorted result's: released with it (null for a DISTINCT sort's, in its node's)
};

int open_output_cells(Statement* statement, mem_handle* mem, OutputCells** out);
// The current row's output columns into the stage as cells 0..count-1:
// 0, or -1 posted.
int stage_output_cells(Statement* statement, OutputCells* cells);
// The record's cells into the output columns' values: 0, or -1 posted.
int get_output_cells(Statement* statement, OutputCells* cells, const char* record);
void close_output_cells(OutputCells* cells);

// GROUP BY and DISTINCT (grouping.cpp). Called by setup_select for every
// SELECT: they install the node's fetch function when the query groups or
// is DISTINCT, and do nothing otherwise.
int open_group_sort(ExecNodeSelect* node, Statement* statement);
int open_distinct_sort(PlanQuery* query, Statement* statement);
int fill_group_sort(Statement* statement, ExecNodeSelect* node);
int fetch_group_row(Statement* statement, ExecNodeSelect* node);
// Whether the node's rows are its groups (fetch_group_row) and the table's
// column one of the slots: every group the node delivers then has that
// value loaded from its stage, never left for the back-end to read.
bool group_slot_column(const ExecNodeSelect* node, int32_t table, int32_t column);
int fill_distinct_sort(Statement* statement, ExecNodeSelect* node);
int fetch_distinct_row(Statement* statement, ExecNodeSelect* node);
// Aggregate queries without GROUP BY: every joined row fed to the set
// functions; 100 when the input had no row at all.
int aggregate_all_rows(Statement* statement, ExecNodeSelect* node);
// The node's sorts and what they hold; the node's memory goes with the node.
void close_grouping(PlanQuery* query, ExecNodeSelect* node);

// UNION and ORDER BY (ordering.cpp).
int next_union_row(Statement* statement);
int setup_union_sort(PlanQuery* query, Statement* statement);
int setup_order_sort(PlanQuery* query, Statement* statement);
// The producer of every SELECT: the sorted result's next row, or without a
// result sort the next row of the UNION chain.
int refetch_row_by_key(Statement* statement, int32_t orientation, int64_t offset);
// The result sort and its cells.
void close_result_sort(Statement* statement);
