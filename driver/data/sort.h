// The external merge sort: orders fixed-length rows by a list of key cells,
// optionally dropping rows whose keys repeat, and hands them back one at a
// time. ORDER BY, GROUP BY, SELECT DISTINCT, UNION and the catalog results
// go through it.
//
// Rows gather in a buffer that grows as they arrive, up to the
// `work_mem_size` budget, and are sorted there through an array of their
// indices. A sort that fits is read straight from the buffer; otherwise
// each full buffer is written in key order as one run of a temporary file
// (a buffer past the cache's size as one run per sorted piece of it, while
// the runs stay few enough to share the budget in the merge),
// and at the end the runs are merged through buffered readers and a tournament
// straight into sort_get. The whole row travels with its keys: a sort that
// kept only keys and a row number would fetch every row again by number
// on the way out, one random read per row, where runs are read in order.
//
// Calling order: sort_open, any number of sort_put, sort_end, then sort_get
// (and sort_unget) until SORT_END; sort_close at any time. Every call
// returns a status below and posts nothing: callers turn a status other
// than SORT_END into their own diagnostic, taking the text from
// sort_error_text. A time-out or cancel (SORT_CANCELLED) has already posted
// the statement's own diagnostic.
#pragma once

#include "handle_records.h"

#include <cstdint>

enum sort_status : int {
    SORT_OK = 0,
    SORT_BAD_ARGUMENT = 1,
    SORT_NO_MEMORY = 2,
    SORT_END = 4,
    SORT_FILE_ERROR = 5,
    SORT_CANCELLED = 6,
};

enum : int32_t {
    SORT_DESCENDING = 1, // SortKey.flags: the key sorts descending
};

// One key of the caller's rows. The cell at `offset` is a dm_cell image of
// `length` bytes in all, head included; its datum must fit inside those
// bytes (value_to_dm with a capacity of length - DM_CELL_HEAD cuts a longer
// text and says so). A cell whose head claims more is refused by sort_put.
struct SortKey {
    int32_t type;   // the cell's value_type; each cell carries its own, so the sort does not read it
    int32_t offset;
    int32_t length;
    int32_t flags;
};

// Keys compare cell by cell with compare_dm, the order the comparison
// operators use: texts as if blank-padded ('ab' equals 'ab '), numbers by
// value across their types. NULL sorts first ascending, last descending.
// Ties keep the order of the puts; under `distinct` the first-put row of a
// group of equal keys survives. Only keys are compared, never whole rows.
// compare_dm is no total order across a key whose cells mix texts that
// spell no number with numbers, or that hold a NaN: such rows all come out,
// but in no guaranteed order among themselves.
struct SortRunReader;

struct SortControl {
    int64_t record_length;     // bytes of a run record: the row itself
    int32_t distinct_requested;
    int32_t key_count;
    int64_t total;             // rows put
    int64_t delivered;         // records consumed by sort_get, duplicates included
    int32_t run_count;         // runs written
    int32_t run_capacity;      // entries of the run tables
    int64_t* run_records;      // per run, its records
    int64_t* run_offsets;      // per run, its first byte in the run file
    tv_file run_file;          // TV_INVALID_FILE until the first run
    SortKey* keys;
    int64_t budget;            // bytes of rows held in memory
    int64_t run_limit;         // rows per run, at least 2
    int64_t buffered;          // rows in the run buffer
    char* run_buffer;          // grown on demand up to run_limit rows
    int64_t run_buffer_records;// rows the run buffer has room for now
    uint32_t* order;           // the sorted order of the buffered rows
    int64_t order_records;     // entries of `order`
    int64_t cursor;            // after an in-memory finish: next entry of `order`
    int32_t distinct;
    int32_t first_pending;     // 1 until a row has passed the duplicate check
    char* last_record;         // the last row delivered, under `distinct`
    mem_handle* mem;           // the sort's own, under the caller's
    int32_t unget_pending;
    char* unget_row;           // made on the first sort_unget
    int32_t row_length;
    int32_t key_length;        // the key cells' bytes together
    Statement* statement;      // time-out checks and settings; may be null
    int32_t finished;          // sort_end has run
    int32_t merging;           // the rows come from the run readers
    SortRunReader* readers;    // one per run while merging
    int32_t* heap;             // the runs' loser tree: heap[0] the run whose head comes first
    int32_t heap_size;         // runs not used up
    int32_t unprefixed;        // a row's first key has no 64-bit prefix: the merge compares records
    int64_t spill_bytes;       // bytes written to the run file
    char* staging;             // run writes gather here
    int64_t checks_due;        // rows taken from the runs until the next time-out check
    char message[1024];        // the last error, empty when none
};

// row_length and key_count at least 1, keys and result present, every key
// inside the row (else SORT_BAD_ARGUMENT). SORT_NO_MEMORY, or SORT_OK with
// *result set. No large buffer is made here: a sort of three rows uses
// a few rows' worth of memory and no file.
int sort_open(int32_t row_length, int32_t distinct, int32_t key_count, const SortKey* keys, SortControl** result,
              mem_handle* mem, Statement* statement);
// SORT_OK, SORT_BAD_ARGUMENT (null sort, a key cell longer than its key,
// a put after sort_end), SORT_NO_MEMORY, SORT_FILE_ERROR, SORT_CANCELLED.
int sort_put(SortControl* sort, const void* row);
int sort_end(SortControl* sort);
// SORT_OK with the next row copied to `row` (row_length bytes), SORT_END,
// SORT_FILE_ERROR, SORT_CANCELLED, SORT_BAD_ARGUMENT before sort_end.
int sort_get(SortControl* sort, void* row);
// The next sort_get returns a copy of `row` before anything else, even
// after SORT_END; a second unget before that replaces the first.
int sort_unget(SortControl* sort, const void* row);
// Frees everything and closes the run file (which vanishes). SORT_OK, or
// SORT_BAD_ARGUMENT for a null sort. Releasing the memory handle the sort
// was opened under does the same.
int sort_close(SortControl* sort);
// Copies the last error's text (at most 1023 bytes and a terminator).
void sort_error_text(SortControl* sort, char* buffer);
// Negative, 0 or positive: row a against row b, by the keys.
int sort_compare(const SortControl* sort, const void* a, const void* b);

// The budget in bytes for the rows a sort on this statement's
// connection gets: the process's first positive `work_mem_size` (in MB,
// at most 2047), else 30 MB.
int64_t sort_budget_bytes(Statement* statement);
