// The external merge sort.
#include "sort.h"
#include "rsfileio.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstring>

namespace {

constexpr int64_t megabyte = 1048576;
constexpr int32_t default_work_mem_mb = 30;
// The setting's largest useful value: beyond it one run buffer alone would
// take most of a machine's memory.
constexpr int32_t max_work_mem_mb = 2047;
// Run files are written and read in blocks of about this size.
constexpr int64_t io_block = 256 * 1024;
// The time-out is looked at once per this many records taken from the runs.
constexpr int64_t merge_check_interval = 4096;

// The first positive work_mem_size of the process (0 until one is seen).
std::atomic<int32_t> process_work_mem_mb{0};

// A number of megabytes from the setting's text: leading blanks, a sign and
// digits, anything after them ignored; 0 for no positive number.
int32_t parse_work_mem(const char* text) {
    // A null text, such as an attribute that was not found, counts as no setting and gives 0.
    if (!text) return 0;
    while (*text == ' ' || *text == '\t') ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*text))) return 0;
    int64_t n = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
        n = n * 10 + (*text - '0');
        // The cap sits one above the maximum so that n stays small however many digits follow: for
        // "99999" n is 9, 99, 999, then 2048 and 2048 again, and the return clamps it to 2047.
        if (n > max_work_mem_mb) n = max_work_mem_mb + 1; // keeps counting digits without overflow
    }
    if (negative || n <= 0) return 0;
    return static_cast<int32_t>(std::min<int64_t>(n, max_work_mem_mb));
}

// Mirrors the leading fields of a key cell, so that its lengths can be checked before compare_dm
// sees the cell.
struct cell_head {
    int32_t length, length2, type;
};

cell_head head_at(const char* p) {
    cell_head h;
    // Copied rather than cast, because a cell can start at any byte offset in a row and need not
    // be aligned for int32_t.
    std::memcpy(&h, p, sizeof h);
    return h;
}

void set_message(SortControl* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
void set_message(SortControl* s, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(s->message, sizeof s->message, format, args);
    va_end(args);
}

int os_file_error(SortControl* s, const char* step) {
    // Callers clear errno before the file call, so a value found here belongs to that call. A
    // short read or write that sets no errno is reported as EIO instead of as error 0.
    int error = errno ? errno : EIO;
    set_message(s, "OSFile error (%s) %d", step, error);
    return SORT_FILE_ERROR;
}

// The text and code come from the spill file itself, so s->rows must already be set. The step
// number goes into the message in brackets and tells which call failed.
int spill_file_error(SortControl* s, int32_t step) {
    int32_t code = 0;
    const char* text = "";
    rs_file_error(s->rows, &code, &text);
    set_message(s, "RSFile error '%s' %d [%d]", text, code, step);
    return SORT_FILE_ERROR;
}

int out_of_memory(SortControl* s) {
    set_message(s, "Out of memory in sort routine");
    return SORT_NO_MEMORY;
}

bool cancelled(SortControl* s) {
    // A sort opened without a statement has no time-out to look at and is never cancelled here.
    Statement* st = s->statement;
    return st && check_timeout(&st->timeout, st->diag) != 0;
}

// Reallocation in the sort's handle; the old block is kept on failure.
bool grow_block(SortControl* s, char** block, int64_t old_bytes, int64_t new_bytes) {
    if (new_bytes <= 0 || static_cast<uint64_t>(new_bytes) > SIZE_MAX) return false;
    char* fresh = static_cast<char*>(tv_mem_alloc(s->mem, static_cast<size_t>(new_bytes)));
    if (!fresh) return false;
    if (*block && old_bytes > 0) std::memcpy(fresh, *block, static_cast<size_t>(old_bytes));
    tv_mem_free(s->mem, *block);
    *block = fresh;
    return true;
}

// Doubles a count from `have` towards `need`, never beyond `limit`.
int64_t grown_count(int64_t have, int64_t need, int64_t limit) {
    // Growth starts at 4 and doubles up to the limit: with a limit of 1000, an empty block goes to
    // 4, a full one of 400 goes to 800, and a full one of 800 goes to 1000.
    int64_t n = have > 0 ? have : 4;
    while (n < need) n = n > limit / 2 ? limit : n * 2;
    return std::min(std::max(n, need), limit);
}

char* record_at(const SortControl* s, int64_t index) { return s->run_buffer + index * s->record_length; }

int64_t row_number_of(const SortControl* s, const char* record) {
    int64_t n;
    // The row number follows the key cells directly, at an offset that need not be a multiple of
    // 8, hence the copy.
    std::memcpy(&n, record + s->key_length, sizeof n);
    return n;
}

// ---------------------------------------------------------------------------
// Rows: in memory while they and the key records fit the budget, then in a
// record spill file.

char* row_in_memory(const SortControl* s, int64_t number) { return s->row_store + number * s->row_length; }

// Moves the rows held in memory to a new spill file, numbered as they were.
int rows_to_spill_file(SortControl* s) {
    RSFile* f = rs_open_file(s->row_length, s->statement ? s->statement->connection : nullptr);
    if (!f) return out_of_memory(s);
    // Stored before the first write, because spill_file_error reads the error from s->rows and
    // sort_close closes the file through it.
    s->rows = f;
    for (int64_t i = 0; i < s->rows_in_memory; ++i) {
        rs_file_seek(f, i);
        if (rs_file_write(row_in_memory(s, i), s->row_length, f) != s->row_length) return spill_file_error(s, 454);
    }
    // From here on a non-null s->rows is what tells keep_row and fetch_row where the rows are. The
    // move happens once per sort; rows do not come back to memory.
    tv_mem_free(s->mem, s->row_store);
    s->row_store = nullptr;
    s->row_store_rows = 0;
    s->rows_in_memory = 0;
    return SORT_OK;
}

// Stores a row under its put number. While rows are in memory, rows_in_memory equals that number,
// so the row's position in the store is its number and fetch_row can find it without an index.
int keep_row(SortControl* s, const void* row, int64_t number) {
    if (!s->rows && s->rows_in_memory == s->row_store_rows) {
        const int64_t rows_fit = std::max<int64_t>(1, s->budget / s->row_length);
        const int64_t want = grown_count(s->row_store_rows, s->rows_in_memory + 1, rows_fit);
        // Counts the room allocated for key records, not just the records in use. sort_put calls
        // ensure_run_room first, so the room for the current record is already included.
        const int64_t key_bytes = s->run_buffer_records * s->record_length;
        if (s->rows_in_memory + 1 > rows_fit || want * s->row_length + key_bytes > s->budget ||
            !grow_block(s, &s->row_store, s->rows_in_memory * s->row_length, want * s->row_length)) {
            // Failing to get a bigger row store is not an error of the sort: the rows move to the
            // file just as they do when the budget is used up. The new row is then written by the
            // branch below.
            if (int rc = rows_to_spill_file(s)) return rc;
        } else {
            s->row_store_rows = want;
        }
    }
    if (s->rows) {
        rs_file_seek(s->rows, number);
        if (rs_file_write(row, s->row_length, s->rows) != s->row_length) return spill_file_error(s, 454);
        return SORT_OK;
    }
    std::memcpy(row_in_memory(s, s->rows_in_memory), row, static_cast<size_t>(s->row_length));
    s->rows_in_memory++;
    return SORT_OK;
}

// Turns a key record back into its full row by the number stored in it. The two step numbers only
// label the error message, so that the in-memory and the merge path can be told apart.
int fetch_row(SortControl* s, const char* record, void* row, int32_t seek_step, int32_t read_step) {
    const int64_t number = row_number_of(s, record);
    if (!s->rows) {
        std::memcpy(row, row_in_memory(s, number), static_cast<size_t>(s->row_length));
        return SORT_OK;
    }
    if (rs_file_seek(s->rows, number) != 0) return spill_file_error(s, seek_step);
    if (rs_file_read(row, s->row_length, s->rows) != s->row_length) return spill_file_error(s, read_step);
    return SORT_OK;
}

// ---------------------------------------------------------------------------
// Key records in the run buffer.

int compare_records(const SortControl* s, const char* a, const char* b) {
    // Keys are compared in the order given to sort_open, and the first difference decides. The row
    // number takes no part, so records with equal keys give 0; the sort relies on that for
    // stability and the distinct check for finding duplicates.
    for (int32_t k = 0; k < s->key_count; ++k) {
        const int32_t at = s->key_positions[k];
        int c = compare_dm(reinterpret_cast<const dm_cell*>(a + at), reinterpret_cast<const dm_cell*>(b + at));
        // A descending key maps the result to 1 or -1 instead of negating it, since negating
        // INT_MIN would overflow.
        if (c != 0) return (s->keys[k].flags & SORT_DESCENDING) ? (c < 0 ? 1 : -1) : c;
    }
    return 0;
}

// A cell whose head claims more datum bytes than its key holds would make
// every comparison read past the record.
bool cell_fits(const char* cell, int32_t length) {
    cell_head h = head_at(cell);
    // Not negative, because sort_open refuses keys shorter than DM_CELL_HEAD. For a key of
    // DM_CELL_HEAD + 10 bytes, a length of 10 fits and 11 does not.
    const int32_t room = length - DM_CELL_HEAD;
    // With a negative length the cell is accepted without looking at length2.
    if (h.length < 0) return true;
    return h.length <= room && h.length2 >= 0 && h.length2 <= room;
}

// Makes room for one more key record. sort_put flushes a full run first, so buffered is below
// run_limit here and the wanted count stays within the limit. The buffer may move, so record
// pointers must be taken afterwards.
int ensure_run_room(SortControl* s) {
    if (s->buffered < s->run_buffer_records) return SORT_OK;
    const int64_t want = grown_count(s->run_buffer_records, s->buffered + 1, s->run_limit);
    if (!grow_block(s, &s->run_buffer, s->buffered * s->record_length, want * s->record_length))
        return out_of_memory(s);
    s->run_buffer_records = want;
    return SORT_OK;
}

// Puts the buffered records' indices in key order into `order`; equal keys
// keep their put order.
int sort_buffered(SortControl* s) {
    // Looked at once before the sort; the sort itself runs to its end without another check.
    if (cancelled(s)) return SORT_CANCELLED;
    const int64_t n = s->buffered;
    if (s->order_records < n) {
        char* block = reinterpret_cast<char*>(s->order);
        const int64_t want = std::max(n, std::min(s->run_limit, s->order_records * 2));
        // The old indices are not copied, as the loop below fills them all anew.
        if (!grow_block(s, &block, 0, want * int64_t{sizeof(uint32_t)})) return out_of_memory(s);
        s->order = reinterpret_cast<uint32_t*>(block);
        s->order_records = want;
    }
    bool in_order = true;
    for (int64_t i = 0; i < n; ++i) {
        s->order[i] = static_cast<uint32_t>(i);
        // Compares neighbours until the first pair out of order. Input that arrives sorted, equal
        // keys included, needs n - 1 comparisons and skips the sort.
        if (i > 0 && in_order && compare_records(s, record_at(s, i - 1), record_at(s, i)) > 0) in_order = false;
    }
    if (!in_order) {
        // Only the 4-byte indices move; the records stay where they were put. Stability matters
        // beyond the order of equal rows: with distinct, it is the earliest put row of each key
        // that is delivered.
        std::stable_sort(s->order, s->order + n, [s](uint32_t a, uint32_t b) {
            return compare_records(s, record_at(s, a), record_at(s, b)) < 0;
        });
    }
    return SORT_OK;
}

int write_run_bytes(SortControl* s, const char* bytes, int64_t n) {
    while (n > 0) {
        // file_write gets its length as a 32-bit value, so larger amounts go out in parts.
        const int32_t part = static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX / 2));
        errno = 0;
        if (file_write(bytes, part, s->run_file) != part) return os_file_error(s, "FILEWRITE");
        bytes += part;
        n -= part;
        // spill_bytes is the total written to the run file so far, and flush_run takes it as the
        // start offset of the next run. It must therefore advance with every part written.
        s->spill_bytes += part;
    }
    return SORT_OK;
}

// Sorts the run buffer and appends it to the run file as one run.
int flush_run(SortControl* s) {
    if (s->run_count == s->run_capacity) {
        const int32_t capacity = s->run_capacity + 64;
        char* records = reinterpret_cast<char*>(s->run_records);
        char* offsets = reinterpret_cast<char*>(s->run_offsets);
        if (!grow_block(s, &records, s->run_count * int64_t{8}, capacity * int64_t{8}))
            return out_of_memory(s);
        // Stored at once, because grow_block has already freed the old array. run_capacity is
        // raised only after both arrays have grown; if the second fails, the count still holds for
        // both.
        s->run_records = reinterpret_cast<int64_t*>(records);
        if (!grow_block(s, &offsets, s->run_count * int64_t{8}, capacity * int64_t{8}))
            return out_of_memory(s);
        s->run_offsets = reinterpret_cast<int64_t*>(offsets);
        s->run_capacity = capacity;
    }
    if (int rc = sort_buffered(s)) return rc;
    // The run file is created by the first flush, so a sort that fits in one run buffer has none.
    if (s->run_file == TV_INVALID_FILE) {
        errno = 0;
        s->run_file = rs_file_create(s->statement ? s->statement->connection : nullptr);
        if (s->run_file == TV_INVALID_FILE) return os_file_error(s, "FILEWRITE");
    }
    // Whole records only: at 100 bytes a record, 262144 / 100 gives 2621 records per write. A
    // record longer than the block is staged alone.
    const int64_t staging_records = std::max<int64_t>(1, io_block / s->record_length);
    if (!s->staging) {
        s->staging = static_cast<char*>(tv_mem_alloc(s->mem, static_cast<size_t>(staging_records * s->record_length)));
        if (!s->staging) return out_of_memory(s);
    }
    // With records of 100 bytes and a first run of 1000 records, the first run starts at 0 and the
    // second at 100000.
    s->run_offsets[s->run_count] = s->spill_bytes;
    int64_t staged = 0;
    for (int64_t i = 0; i < s->buffered; ++i) {
        // The records are gathered in key order here, as the run buffer itself is still in put
        // order.
        std::memcpy(s->staging + staged * s->record_length, record_at(s, s->order[i]),
                    static_cast<size_t>(s->record_length));
        if (++staged == staging_records) {
            if (int rc = write_run_bytes(s, s->staging, staged * s->record_length)) return rc;
            staged = 0;
        }
    }
    if (staged > 0) {
        if (int rc = write_run_bytes(s, s->staging, staged * s->record_length)) return rc;
    }
    // The run counts as existing only once it is fully written. The run buffer and the staging
    // block are kept for the next run; just the record count goes back to 0.
    s->run_records[s->run_count] = s->buffered;
    s->run_count++;
    s->buffered = 0;
    return SORT_OK;
}

} // namespace

// ---------------------------------------------------------------------------
// The merge: one reader per run with a block of its records, and a heap of
// the runs ordered by their current record (ties by run number, so that
// the earlier put comes first and the sort stays stable).

struct SortRunReader {
    char* block;
    int64_t block_records; // room in block
    int64_t loaded;        // records in block
    int64_t position;      // next record in block
    int64_t next_offset;   // next unread byte of the run in the run file
    int64_t left;          // records of the run not yet loaded
};

namespace {

// Valid only for a run whose position is below loaded. Each run in the heap meets this:
// next_from_runs reloads a used-up block or takes the run out before the heap is compared again.
const char* head_of(const SortControl* s, int32_t run) {
    const SortRunReader& r = s->readers[run];
    return r.block + r.position * s->record_length;
}

bool heap_less(const SortControl* s, int32_t a, int32_t b) {
    int c = compare_records(s, head_of(s, a), head_of(s, b));
    // Runs are numbered in the order they were written, so every record of a lower run was put
    // before those of a higher one. Without the tie rule equal keys would come out in no fixed
    // order.
    return c < 0 || (c == 0 && a < b);
}

// Restores the heap below i when only the entry at i may be out of place. The children of i are 2i
// + 1 and 2i + 2, and the smallest run is at index 0.
void sift_down(SortControl* s, int32_t i) {
    int32_t* h = s->heap;
    const int32_t n = s->heap_size;
    for (;;) {
        int32_t smallest = i;
        const int32_t l = 2 * i + 1, r = l + 1;
        if (l < n && heap_less(s, h[l], h[smallest])) smallest = l;
        if (r < n && heap_less(s, h[r], h[smallest])) smallest = r;
        if (smallest == i) return;
        std::swap(h[i], h[smallest]);
        i = smallest;
    }
}

// Loads the next block of a run; false with the message set on failure.
int load_block(SortControl* s, SortRunReader* r) {
    // Callers ask only while left is above 0, so at least one record is loaded. The last block of
    // a run may be shorter than the others.
    const int64_t n = std::min(r->block_records, r->left);
    const int64_t bytes = n * s->record_length;
    errno = 0;
    // A short read counts as an error, since the run's length is known exactly. The reader's
    // fields change only after a full read.
    if (bytes > INT32_MAX || file_read_at(r->block, static_cast<int32_t>(bytes), s->run_file, r->next_offset) != bytes)
        return os_file_error(s, "MERGEREAD");
    r->loaded = n;
    r->position = 0;
    r->next_offset += bytes;
    r->left -= n;
    return SORT_OK;
}

int start_merge(SortControl* s) {
    // The run buffer's memory goes to the readers.
    tv_mem_free(s->mem, s->run_buffer);
    tv_mem_free(s->mem, s->order);
    s->run_buffer = nullptr;
    s->order = nullptr;
    s->run_buffer_records = s->order_records = 0;
    tv_mem_free(s->mem, s->staging);
    s->staging = nullptr;

    const int32_t k = s->run_count;
    s->readers = static_cast<SortRunReader*>(tv_mem_alloc(s->mem, sizeof(SortRunReader) * static_cast<size_t>(k)));
    s->heap = static_cast<int32_t*>(tv_mem_alloc(s->mem, sizeof(int32_t) * static_cast<size_t>(k)));
    s->read_record = static_cast<char*>(tv_mem_alloc(s->mem, static_cast<size_t>(s->record_length)));
    if (!s->readers || !s->heap || !s->read_record) return out_of_memory(s);
    // Zeroed so that a reader skipped or not yet reached has a null block.
    std::memset(s->readers, 0, sizeof(SortRunReader) * static_cast<size_t>(k));
    // The budget is shared among the readers, each between one record and
    // one I/O block.
    int64_t per_run = std::min<int64_t>(io_block, s->budget / k) / s->record_length;
    per_run = std::max<int64_t>(1, per_run);
    s->heap_size = 0;
    for (int32_t i = 0; i < k; ++i) {
        SortRunReader& r = s->readers[i];
        r.block_records = std::min(per_run, s->run_records[i]);
        r.next_offset = s->run_offsets[i];
        r.left = s->run_records[i];
        if (r.left == 0) continue;
        r.block = static_cast<char*>(tv_mem_alloc(s->mem, static_cast<size_t>(r.block_records * s->record_length)));
        if (!r.block) return out_of_memory(s);
        if (int rc = load_block(s, &r)) return rc;
        s->heap[s->heap_size++] = i;
    }
    // Builds the heap from the last parent up to the root, so both subtrees are already heaps when
    // an entry is sifted. Every run in it has its first block loaded by now.
    for (int32_t i = s->heap_size / 2 - 1; i >= 0; --i) sift_down(s, i);
    // From now on sort_get takes records from the runs instead of the run buffer.
    s->merging = 1;
    s->checks_due = merge_check_interval;
    return SORT_OK;
}

// The next key record in order, copied to read_record; SORT_END after the
// last.
int next_from_runs(SortControl* s, const char** record) {
    if (s->heap_size == 0) return SORT_END;
    if (--s->checks_due <= 0) {
        s->checks_due = merge_check_interval;
        if (cancelled(s)) return SORT_CANCELLED;
    }
    const int32_t run = s->heap[0];
    SortRunReader& r = s->readers[run];
    // Copied before the reader advances, because loading the next block overwrites the record and
    // the end of the run frees it. The copy lasts until the next call.
    std::memcpy(s->read_record, head_of(s, run), static_cast<size_t>(s->record_length));
    if (++r.position == r.loaded) {
        if (r.left > 0) {
            if (int rc = load_block(s, &r)) return rc;
        } else {
            tv_mem_free(s->mem, r.block);
            r.block = nullptr;
            // The last heap entry takes the place of the finished run. For the last run of all
            // this copies the entry to itself and leaves the heap empty, which the next call
            // reports as SORT_END.
            s->heap[0] = s->heap[--s->heap_size];
        }
    }
    // The root run now shows a later record, or another run stands there, so it has to find its
    // place again before the next call.
    if (s->heap_size > 0) sift_down(s, 0);
    *record = s->read_record;
    return SORT_OK;
}

int next_in_memory(SortControl* s, const char** record) {
    if (s->cursor >= s->buffered) return SORT_END;
    *record = record_at(s, s->order[s->cursor++]);
    return SORT_OK;
}

} // namespace

// ---------------------------------------------------------------------------

int64_t sort_budget_bytes(Statement* statement) {
    // The first positive setting seen counts for the whole process; later statements with another
    // value still get the first one.
    int32_t mb = process_work_mem_mb.load();
    if (mb <= 0) {
        const char* setting = nullptr;
        if (statement && statement->connection)
            setting = get_attribute_value(statement->connection->attributes, "work_mem_size");
        const int32_t configured = parse_work_mem(setting);
        if (configured > 0) {
            int32_t expected = 0;
            // Two first sorts at once: whichever stores first is kept by both.
            mb = process_work_mem_mb.compare_exchange_strong(expected, configured) ? configured : expected;
        } else {
            // The default is not stored, so a later statement that has a setting can still fix the
            // value.
            mb = default_work_mem_mb;
        }
    }
    return int64_t{mb} * megabyte;
}

int sort_open(int32_t row_length, int32_t distinct, int32_t key_count, const SortKey* keys, SortControl** result,
              mem_handle* mem, Statement* statement) {
    if (row_length < 1 || key_count < 1 || !keys || !result) return SORT_BAD_ARGUMENT;
    int64_t key_length = 0;
    for (int32_t k = 0; k < key_count; ++k) {
        const SortKey& key = keys[k];
        // The sum is formed in 64 bits, so a large offset and length cannot wrap round and pass
        // the check.
        if (key.offset < 0 || key.length < DM_CELL_HEAD || int64_t{key.offset} + key.length > row_length)
            return SORT_BAD_ARGUMENT;
        key_length += key.length;
    }
    // The 8 bytes are the row number kept behind the key cells of each record.
    if (key_length + 8 > INT32_MAX) return SORT_BAD_ARGUMENT;

    // Everything the sort allocates, its control record included, comes from this handle of its
    // own. Releasing it is thus the whole memory clean-up, here on failure and in sort_close.
    mem_handle* own = tv_mem_alloc_handle(mem);
    if (!own) return SORT_NO_MEMORY;
    SortControl* s = static_cast<SortControl*>(tv_mem_alloc(own, sizeof(SortControl)));
    const size_t n = static_cast<size_t>(key_count);
    SortKey* copy = s ? static_cast<SortKey*>(tv_mem_alloc(own, sizeof(SortKey) * n)) : nullptr;
    int32_t* positions = copy ? static_cast<int32_t*>(tv_mem_alloc(own, sizeof(int32_t) * n)) : nullptr;
    // Each allocation is tried only if the one before succeeded, so a null here covers all three.
    if (!positions) {
        tv_mem_release_handle(own);
        return SORT_NO_MEMORY;
    }
    std::memset(s, 0, sizeof *s);
    std::memcpy(copy, keys, sizeof(SortKey) * n);
    int32_t at = 0;
    for (int32_t k = 0; k < key_count; ++k) {
        // Keys are packed without gaps in the record: keys of 20 and 30 bytes lie at 0 and 20, and
        // the row number at 50, whatever their offsets in the row.
        positions[k] = at;
        at += keys[k].length;
    }
    s->mem = own;
    s->keys = copy;
    s->key_positions = positions;
    s->key_count = key_count;
    s->key_length = static_cast<int32_t>(key_length);
    s->record_length = key_length + 8;
    s->row_length = row_length;
    s->distinct_requested = distinct;
    s->distinct = distinct != 0;
    s->first_pending = s->distinct;
    s->statement = statement;
    s->run_file = TV_INVALID_FILE;
    s->budget = sort_budget_bytes(statement);
    // Room for two records at least, however long a record is: a run of
    // one record would never merge.
    s->run_limit = std::max<int64_t>(2, s->budget / s->record_length);
    // The order array holds 32-bit indices, so a run may not have more records than they can
    // number. Normally the budget decides: 30 MB and records of 100 bytes give 314572.
    s->run_limit = std::min<int64_t>(s->run_limit, UINT32_MAX);
    if (s->distinct) {
        s->last_record = static_cast<char*>(tv_mem_alloc(own, static_cast<size_t>(s->record_length)));
        if (!s->last_record) {
            tv_mem_release_handle(own);
            return SORT_NO_MEMORY;
        }
    }
    *result = s;
    return SORT_OK;
}

int sort_put(SortControl* s, const void* row) {
    if (!s || !row || s->finished) return SORT_BAD_ARGUMENT;
    const char* bytes = static_cast<const char*>(row);
    for (int32_t k = 0; k < s->key_count; ++k) {
        // Checked before anything is stored, so a refused row leaves the sort as it was.
        if (!cell_fits(bytes + s->keys[k].offset, s->keys[k].length)) {
            set_message(s, "Sort key %d holds more than its %d bytes", k + 1, s->keys[k].length - DM_CELL_HEAD);
            return SORT_BAD_ARGUMENT;
        }
    }
    // A full buffer is flushed by the next put, not by the one that fills it. Input of exactly
    // run_limit records is therefore sorted in memory without a run file.
    if (s->buffered == s->run_limit) {
        if (int rc = flush_run(s)) return rc;
    }
    if (int rc = ensure_run_room(s)) return rc;
    if (int rc = keep_row(s, row, s->total)) return rc;
    // Taken only after ensure_run_room, which may have moved the buffer.
    char* record = record_at(s, s->buffered);
    for (int32_t k = 0; k < s->key_count; ++k)
        std::memcpy(record + s->key_positions[k], bytes + s->keys[k].offset, static_cast<size_t>(s->keys[k].length));
    std::memcpy(record + s->key_length, &s->total, sizeof s->total);
    s->buffered++;
    // total is the number the next row gets. It advances after every step that can fail, so key
    // record and stored row keep the same number.
    s->total++;
    return SORT_OK;
}

int sort_end(SortControl* s) {
    if (!s || s->finished) return SORT_BAD_ARGUMENT;
    // Set before the work, so that no more rows are taken and a second call is refused even if
    // this one fails.
    s->finished = 1;
    // No run was written, so all key records are still in the run buffer and sorting their indices
    // is enough.
    if (s->run_count == 0) {
        s->cursor = 0;
        return sort_buffered(s);
    }
    // The remaining records become the last, usually shorter, run, so the merge has a single
    // source to read from.
    if (s->buffered > 0) {
        if (int rc = flush_run(s)) return rc;
    }
    return start_merge(s);
}

int sort_get(SortControl* s, void* row) {
    if (!s || !row) return SORT_BAD_ARGUMENT;
    // Comes before the check of finished: a row given back is returned first, even if sort_end has
    // not been called.
    if (s->unget_pending) {
        std::memcpy(row, s->unget_row, static_cast<size_t>(s->row_length));
        s->unget_pending = 0;
        return SORT_OK;
    }
    if (!s->finished) return SORT_BAD_ARGUMENT;
    for (;;) {
        const char* record = nullptr;
        int rc = s->merging ? next_from_runs(s, &record) : next_in_memory(s, &record);
        if (rc) return rc;
        // Counts key records taken in order, including duplicates that distinct drops, but not
        // rows returned again after sort_unget.
        s->delivered++;
        if (s->distinct) {
            // Records arrive in key order, so equal keys are neighbours and one remembered record
            // is enough. For keys A, A, B the second A is skipped without fetching its row:
            // delivered is 3 and two rows come out. first_pending keeps last_record from being
            // compared before it is filled.
            if (!s->first_pending && compare_records(s, s->last_record, record) == 0) continue;
            s->first_pending = 0;
            std::memcpy(s->last_record, record, static_cast<size_t>(s->record_length));
        }
        return s->merging ? fetch_row(s, record, row, 639, 645) : fetch_row(s, record, row, 615, 622);
    }
}

int sort_unget(SortControl* s, const void* row) {
    if (!s || !row) return SORT_BAD_ARGUMENT;
    // There is one slot, allocated at the first use and kept. A second unget before the next
    // sort_get replaces the first row.
    if (!s->unget_row) {
        s->unget_row = static_cast<char*>(tv_mem_alloc(s->mem, static_cast<size_t>(s->row_length)));
        if (!s->unget_row) return out_of_memory(s);
    }
    std::memcpy(s->unget_row, row, static_cast<size_t>(s->row_length));
    s->unget_pending = 1;
    return SORT_OK;
}

int sort_close(SortControl* s) {
    if (!s) return SORT_BAD_ARGUMENT;
    // Both files are closed before the handle is released, since their handles are read from the
    // control record, which is freed with it. The caller's pointer is dead afterwards.
    if (s->run_file != TV_INVALID_FILE) file_close(s->run_file);
    if (s->rows) rs_close_file(s->rows);
    tv_mem_release_handle(s->mem); // the control record goes with it
    return SORT_OK;
}

void sort_error_text(SortControl* s, char* buffer) {
    if (!buffer) return;
    if (!s) {
        buffer[0] = '\0';
        return;
    }
    // The whole message array is copied whatever the text's length, so the caller's buffer must
    // have at least that size. The text is that of the last failure that set one; cancellation,
    // for one, sets none here.
    std::memcpy(buffer, s->message, sizeof s->message);
    buffer[sizeof s->message - 1] = '\0';
}

int sort_compare(const SortControl* s, const void* a, const void* b) {
    // Both arguments are read as key records, with the cells at key_positions, and not as rows
    // with the cells at the offsets given to sort_open. The result follows the sort's direction,
    // so a descending key gives the reversed sign.
    return compare_records(s, static_cast<const char*>(a), static_cast<const char*>(b));
}
