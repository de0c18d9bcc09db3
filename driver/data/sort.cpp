// The external merge sort.
#include "sort.h"
#include "rsfileio.h" // the work directory's temporary files
#include "mem_owner.h"

#include <algorithm>
#include <atomic>
#include <bit>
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
// The run buffer is sorted in pieces of about this size, then merged.
constexpr int64_t sort_piece_bytes = 512 * 1024;
// About what a core's caches hold: a larger run buffer has each sorted
// piece laid out in order before the merge.
constexpr int64_t cached_buffer_bytes = 2 * 1024 * 1024;
// A buffer's sorted pieces go out as runs of their own only while every run
// written so far would still get this much of the budget as its reader's
// block in the final merge: a sort of many gigabytes would otherwise merge
// thousands of runs through reads of a few records each.
constexpr int64_t least_reader_bytes = 64 * 1024;
// The time-out is looked at once per this many records taken from the runs.
constexpr int64_t merge_check_interval = 4096;

// The first positive work_mem_size of the process (0 until one is seen).
std::atomic<int32_t> process_work_mem_mb{0};

// A number of megabytes from the setting's text: leading blanks, a sign and
// digits, anything after them ignored; 0 for no positive number.
int32_t parse_work_mem(const char* text) {
    if (!text) return 0;
    while (*text == ' ' || *text == '\t') ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*text))) return 0;
    int64_t n = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
        n = n * 10 + (*text - '0');
        if (n > max_work_mem_mb) n = max_work_mem_mb + 1; // keeps counting digits without overflow
    }
    if (negative || n <= 0) return 0;
    return static_cast<int32_t>(std::min<int64_t>(n, max_work_mem_mb));
}

struct cell_head {
    int32_t length, length2, type;
};

cell_head head_at(const char* p) {
    cell_head h;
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
    int error = errno ? errno : EIO;
    set_message(s, "OSFile error (%s) %s", step,
                rs_work_failure(s->statement ? s->statement->connection : nullptr, error).c_str());
    return SORT_FILE_ERROR;
}

int out_of_memory(SortControl* s) {
    set_message(s, "Out of memory in sort routine");
    return SORT_NO_MEMORY;
}

bool cancelled(SortControl* s) {
    Statement* st = s->statement;
    return st && tv_check_stop(&st->timeout, st->diag) != 0;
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
    int64_t n = have > 0 ? have : 4;
    while (n < need) n = n > limit / 2 ? limit : n * 2;
    return std::min(std::max(n, need), limit);
}

char* record_at(const SortControl* s, int64_t index) { return s->run_buffer + index * s->record_length; }

// ---------------------------------------------------------------------------
// Rows in the run buffer.

// Eight bytes as a number that orders as memcmp orders them.
uint64_t byte_order(const unsigned char* p) {
    uint64_t u;
    std::memcpy(&u, p, 8);
    if constexpr (std::endian::native == std::endian::little) u = __builtin_bswap64(u);
    return u;
}

bool holds_nul(uint64_t u) { return ((u - 0x0101010101010101ull) & ~u & 0x8080808080808080ull) != 0; }

// Texts of m and n bytes as the comparison operators see them: each up to
// its first NUL, the shorter filled up with blanks. Eight bytes a step while
// neither holds a NUL: a call of strnlen for each and of memcmp cost the
// sort more than the bytes they looked at.
int compare_texts(const unsigned char* p, size_t m, const unsigned char* q, size_t n) {
    const size_t both = std::min(m, n);
    size_t i = 0;
    for (; i + 8 <= both; i += 8) {
        const uint64_t u = byte_order(p + i), v = byte_order(q + i);
        if (holds_nul(u) || holds_nul(v)) break;
        if (u != v) return u < v ? -1 : 1;
    }
    for (; i < both; ++i) {
        if (!p[i] || !q[i]) {
            if (!p[i]) m = i;
            if (!q[i]) n = i;
            break;
        }
        if (p[i] != q[i]) return p[i] < q[i] ? -1 : 1;
    }
    // Equal up to i, where one text ends: the other's rest against blanks.
    const bool p_longer = m > i;
    const unsigned char* rest = p_longer ? p : q;
    for (const size_t end = p_longer ? m : n; i < end && rest[i]; ++i)
        if (rest[i] != ' ') return (rest[i] > ' ') == p_longer ? 1 : -1;
    return 0;
}

// compare_dm, with the commonest pairs (two integers, two texts) compared
// here without building values: the sort spends most of its time in this.
int compare_cells(const char* a, const char* b) {
    const cell_head x = head_at(a), y = head_at(b);
    if (x.type == y.type && x.length >= 0 && y.length >= 0) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(a) + DM_CELL_HEAD;
        const unsigned char* q = reinterpret_cast<const unsigned char*>(b) + DM_CELL_HEAD;
        if (x.type == VT_INTEGER && x.length == 4 && y.length == 4) {
            int32_t i, j;
            std::memcpy(&i, p, 4);
            std::memcpy(&j, q, 4);
            return (i > j) - (i < j);
        }
        if (x.type == VT_BIGINT && x.length == 8 && y.length == 8) {
            int64_t i, j;
            std::memcpy(&i, p, 8);
            std::memcpy(&j, q, 8);
            return (i > j) - (i < j);
        }
        if (x.type == VT_STRING)
            return compare_texts(p, static_cast<size_t>(x.length), q, static_cast<size_t>(y.length));
    }
    return compare_dm(reinterpret_cast<const dm_cell*>(a), reinterpret_cast<const dm_cell*>(b));
}

// From key `first` on: the keys before it are known to be equal.
int compare_records(const SortControl* s, const char* a, const char* b, int32_t first = 0) {
    for (int32_t k = first; k < s->key_count; ++k) {
        const int32_t at = s->keys[k].offset;
        int c = compare_cells(a + at, b + at);
        if (c != 0) return (s->keys[k].flags & SORT_DESCENDING) ? (c < 0 ? 1 : -1) : c;
    }
    return 0;
}

// A cell whose head claims more datum bytes than its key holds would make
// every comparison read past the record.
bool cell_fits(const char* cell, int32_t length) {
    cell_head h = head_at(cell);
    const int32_t room = length - DM_CELL_HEAD;
    if (h.length < 0) return true;
    return h.length <= room && h.length2 >= 0 && h.length2 <= room;
}

int ensure_run_room(SortControl* s) {
    if (s->buffered < s->run_buffer_records) return SORT_OK;
    const int64_t want = grown_count(s->run_buffer_records, s->buffered + 1, s->run_limit);
    if (!grow_block(s, &s->run_buffer, s->buffered * s->record_length, want * s->record_length))
        return out_of_memory(s);
    s->run_buffer_records = want;
    return SORT_OK;
}

// A row's first key as an unsigned number that orders as compare_records
// does wherever two differ (NULL as 0, an integer with its sign bit
// flipped; all inverted for a descending key), so that most comparisons
// touch no record. Only integers and NULLs have one: false for a key of
// another kind.
bool key_prefix(const SortControl* s, const char* record, uint64_t* prefix) {
    const SortKey& key = s->keys[0];
    const uint64_t invert = (key.flags & SORT_DESCENDING) ? ~uint64_t{0} : 0;
    const char* cell = record + key.offset;
    const cell_head h = head_at(cell);
    int64_t value = 0;
    if (h.length < 0) {
        *prefix = invert;
        return true;
    }
    if (h.type == VT_INTEGER && h.length == 4) {
        int32_t v;
        std::memcpy(&v, cell + DM_CELL_HEAD, 4);
        value = v;
    } else if (h.type == VT_BIGINT && h.length == 8) {
        std::memcpy(&value, cell + DM_CELL_HEAD, 8);
    } else {
        return false;
    }
    // INT64_MIN meets NULL's 0: equal prefixes leave it to compare_records.
    *prefix = (static_cast<uint64_t>(value) ^ (uint64_t{1} << 63)) ^ invert;
    return true;
}

// The prefixes of every buffered row: null (and no memory taken) when any
// row has none, or when there is no memory for them. A row without one
// keeps the final merge from using them.
uint64_t* key_prefixes(SortControl* s, int64_t n) {
    uint64_t* prefixes = static_cast<uint64_t*>(tv_mem_alloc(s->mem, sizeof(uint64_t) * static_cast<size_t>(n)));
    for (int64_t i = 0; prefixes && i < n; ++i) {
        if (!key_prefix(s, record_at(s, i), &prefixes[i])) {
            tv_mem_free(s->mem, prefixes);
            prefixes = nullptr;
        }
    }
    if (!prefixes) s->unprefixed = 1;
    return prefixes;
}

struct PrefixEntry {
    uint64_t prefix;
    uint32_t index;
};

// The keys two rows with equal prefixes are known to share: the first,
// unless the prefix is the one NULL shares with the least integer.
int32_t keys_settled(const SortControl* s, uint64_t prefix) {
    return prefix != ((s->keys[0].flags & SORT_DESCENDING) ? ~uint64_t{0} : 0) ? 1 : 0;
}

// Sorts order[from, to) by the records' keys, equal keys in put order.
// With `scratch` (room for the piece's records) the records themselves are
// then laid out in that order, so that the merge after reads each piece
// front to back instead of jumping about a buffer many times the cache.
// With `prefixes` (see key_prefixes; `entries` has room for the piece) the
// prefixes decide wherever they differ, and move with the order.
void sort_piece(SortControl* s, int64_t from, int64_t to, char* scratch, uint64_t* prefixes, PrefixEntry* entries) {
    bool in_order = true;
    for (int64_t i = from + 1; i < to && in_order; ++i) {
        if (prefixes && prefixes[i - 1] != prefixes[i]) {
            in_order = prefixes[i - 1] < prefixes[i];
            continue;
        }
        in_order = compare_records(s, record_at(s, s->order[i - 1]), record_at(s, s->order[i])) <= 0;
    }
    if (in_order) return;
    if (prefixes) {
        const int64_t m = to - from;
        for (int64_t i = 0; i < m; ++i) entries[i] = PrefixEntry{prefixes[from + i], s->order[from + i]};
        std::stable_sort(entries, entries + m, [s](const PrefixEntry& a, const PrefixEntry& b) {
            if (a.prefix != b.prefix) return a.prefix < b.prefix;
            return compare_records(s, record_at(s, a.index), record_at(s, b.index), keys_settled(s, a.prefix)) < 0;
        });
        for (int64_t i = 0; i < m; ++i) {
            s->order[from + i] = entries[i].index;
            prefixes[from + i] = entries[i].prefix;
        }
    } else {
        std::stable_sort(s->order + from, s->order + to, [s](uint32_t a, uint32_t b) {
            return compare_records(s, record_at(s, a), record_at(s, b)) < 0;
        });
    }
    if (!scratch) return;
    const size_t length = static_cast<size_t>(s->record_length);
    for (int64_t i = from; i < to; ++i) {
        std::memcpy(scratch + static_cast<size_t>(i - from) * length, record_at(s, s->order[i]), length);
        s->order[i] = static_cast<uint32_t>(i);
    }
    std::memcpy(record_at(s, from), scratch, static_cast<size_t>(to - from) * length);
}

// The second key's first eight bytes as a number that orders as
// compare_texts does wherever two differ (up to a NUL, filled up with
// blanks; inverted for a descending key): a merge's runs whose first keys
// tie, as heads of many runs often do, mostly part on it. Only texts have
// one: false for a key of another kind or a NULL.
bool text_word(const SortControl* s, const char* record, uint64_t* word) {
    if (s->key_count < 2) return false;
    const SortKey& key = s->keys[1];
    const char* cell = record + key.offset;
    const cell_head h = head_at(cell);
    if (h.type != VT_STRING || h.length < 0) return false;
    const uint64_t invert = (key.flags & SORT_DESCENDING) ? ~uint64_t{0} : 0;
    const unsigned char* text = reinterpret_cast<const unsigned char*>(cell) + DM_CELL_HEAD;
    if (h.length >= 8) {
        const uint64_t whole = byte_order(text);
        if (!holds_nul(whole)) {
            *word = whole ^ invert;
            return true;
        }
    }
    unsigned char bytes[8];
    std::memset(bytes, ' ', sizeof bytes);
    for (int32_t i = 0; i < std::min(h.length, 8) && text[i]; ++i) bytes[i] = text[i];
    *word = byte_order(bytes) ^ invert;
    return true;
}

// A tournament of sorted sequences (a loser tree): tree[0] is the sequence
// whose head comes first, tree[1..k-1] the loser of each match on the way
// up. Taking the winner's next head replays only its own path, one
// comparison a level where a heap compares twice a level. head(i) is
// sequence i's current record and its prefix (0 where there are none), the
// record null once the sequence is used up (it loses every match). Of
// equal heads the lower sequence wins, which keeps the sort stable.
struct SortHead {
    const char* record;
    uint64_t prefix;
    int32_t settled; // keys_settled by an equal prefix; 0 without prefixes
    int32_t worded;  // `word` holds the second key's text_word
    uint64_t word;
};

template <class Head>
bool comes_first(const SortControl* s, const Head& head, int32_t a, int32_t b) {
    const SortHead x = head(a), y = head(b);
    if (!x.record || !y.record) return x.record != nullptr;
    if (x.prefix != y.prefix) return x.prefix < y.prefix;
    if (x.settled && x.worded && y.worded && x.word != y.word) return x.word < y.word;
    const int c = compare_records(s, x.record, y.record, x.settled);
    return c < 0 || (c == 0 && a < b);
}

// The winner below `node` (leaves are nodes k to 2k-1), the losers kept.
template <class Head>
int32_t play(const SortControl* s, int32_t* tree, int32_t k, const Head& head, int32_t node) {
    if (node >= k) return node - k;
    const int32_t a = play(s, tree, k, head, 2 * node), b = play(s, tree, k, head, 2 * node + 1);
    const bool first = comes_first(s, head, a, b);
    tree[node] = first ? b : a;
    return first ? a : b;
}

template <class Head>
void start_tournament(const SortControl* s, int32_t* tree, int32_t k, const Head& head) {
    tree[0] = play(s, tree, k, head, 1);
}

// After the winner's head moved on.
template <class Head>
void replay(const SortControl* s, int32_t* tree, int32_t k, const Head& head) {
    int32_t winner = tree[0];
    for (int32_t node = (winner + k) / 2; node >= 1; node /= 2)
        if (comes_first(s, head, tree[node], winner)) std::swap(tree[node], winner);
    tree[0] = winner;
}

// Merges the sorted pieces of `order` (each `piece` long, the last maybe
// shorter) into one order; of equal keys the earlier piece's comes first.
// prefixes, when there are some, are those of the entries of `order`.
int merge_pieces(SortControl* s, int64_t n, int64_t piece, const uint64_t* prefixes) {
    const int32_t count = static_cast<int32_t>((n + piece - 1) / piece);
    uint32_t* merged = static_cast<uint32_t*>(tv_mem_alloc(s->mem, sizeof(uint32_t) * static_cast<size_t>(n)));
    int64_t* next = static_cast<int64_t*>(tv_mem_alloc(s->mem, sizeof(int64_t) * static_cast<size_t>(count)));
    int32_t* tree = static_cast<int32_t*>(tv_mem_alloc(s->mem, sizeof(int32_t) * static_cast<size_t>(count)));
    if (!merged || !next || !tree) {
        tv_mem_free(s->mem, merged);
        tv_mem_free(s->mem, next);
        tv_mem_free(s->mem, tree);
        return out_of_memory(s);
    }
    auto head = [&](int32_t p) {
        if (next[p] == std::min(n, (p + 1) * piece)) return SortHead{nullptr, 0, 0, 0, 0};
        if (!prefixes) return SortHead{record_at(s, s->order[next[p]]), 0, 0, 0, 0};
        const uint64_t prefix = prefixes[next[p]];
        return SortHead{record_at(s, s->order[next[p]]), prefix, keys_settled(s, prefix), 0, 0};
    };
    for (int32_t p = 0; p < count; ++p) next[p] = p * piece;
    start_tournament(s, tree, count, head);
    for (int64_t out = 0; out < n; ++out) {
        merged[out] = s->order[next[tree[0]]++];
        replay(s, tree, count, head);
    }
    std::memcpy(s->order, merged, sizeof(uint32_t) * static_cast<size_t>(n));
    tv_mem_free(s->mem, merged);
    tv_mem_free(s->mem, next);
    tv_mem_free(s->mem, tree);
    return SORT_OK;
}

// Puts the buffered records' indices in key order into `order`; equal keys
// keep their put order. With `pieces` (a buffer on its way to the run file),
// a buffer whose pieces were laid out in order is left so, unmerged, and
// *pieces says the rows of a piece; otherwise it is 0 and `order` is whole.
int sort_buffered(SortControl* s, int64_t* pieces = nullptr) {
    if (pieces) *pieces = 0;
    if (cancelled(s)) return SORT_CANCELLED;
    const int64_t n = s->buffered;
    if (s->order_records < n) {
        char* block = reinterpret_cast<char*>(s->order);
        const int64_t want = std::max(n, std::min(s->run_limit, s->order_records * 2));
        if (!grow_block(s, &block, 0, want * int64_t{sizeof(uint32_t)})) return out_of_memory(s);
        s->order = reinterpret_cast<uint32_t*>(block);
        s->order_records = want;
    }
    for (int64_t i = 0; i < n; ++i) s->order[i] = static_cast<uint32_t>(i);
    // Pieces that fit the processor's cache are sorted on their own and
    // then merged: one sort over a buffer of many megabytes would miss the
    // cache on nearly every comparison.
    const int64_t piece = std::max<int64_t>(2, sort_piece_bytes / s->record_length);
    char* scratch = nullptr;
    if (n * s->record_length > cached_buffer_bytes) {
        scratch = static_cast<char*>(tv_mem_alloc(s->mem, static_cast<size_t>(piece * s->record_length)));
        if (!scratch) return out_of_memory(s);
    }
    uint64_t* prefixes = key_prefixes(s, n);
    PrefixEntry* entries = nullptr;
    if (prefixes) {
        entries = static_cast<PrefixEntry*>(
            tv_mem_alloc(s->mem, sizeof(PrefixEntry) * static_cast<size_t>(std::min(n, piece))));
        if (!entries) {
            tv_mem_free(s->mem, prefixes);
            prefixes = nullptr;
        }
    }
    for (int64_t from = 0; from < n; from += piece)
        sort_piece(s, from, std::min(n, from + piece), scratch, prefixes, entries);
    tv_mem_free(s->mem, entries);
    const int64_t piece_runs = (n + piece - 1) / piece;
    if (pieces && scratch && n > piece && (s->run_count + piece_runs) * least_reader_bytes <= s->budget) {
        tv_mem_free(s->mem, scratch);
        tv_mem_free(s->mem, prefixes);
        *pieces = piece;
        return SORT_OK;
    }
    tv_mem_free(s->mem, scratch);
    const int rc = n > piece ? merge_pieces(s, n, piece, prefixes) : SORT_OK;
    tv_mem_free(s->mem, prefixes);
    return rc;
}

int write_run_bytes(SortControl* s, const char* bytes, int64_t n) {
    while (n > 0) {
        const int32_t part = static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX / 2));
        errno = 0;
        if (file_write(bytes, part, s->run_file) != part) return os_file_error(s, "FILEWRITE");
        bytes += part;
        n -= part;
        s->spill_bytes += part;
    }
    return SORT_OK;
}

// Room in the run tables for `more` runs after those written.
int reserve_runs(SortControl* s, int64_t more) {
    if (s->run_count + more <= s->run_capacity) return SORT_OK;
    const int64_t capacity = s->run_count + more + 64;
    if (capacity > INT32_MAX) return out_of_memory(s);
    char* records = reinterpret_cast<char*>(s->run_records);
    char* offsets = reinterpret_cast<char*>(s->run_offsets);
    if (!grow_block(s, &records, s->run_count * int64_t{8}, capacity * 8)) return out_of_memory(s);
    s->run_records = reinterpret_cast<int64_t*>(records);
    if (!grow_block(s, &offsets, s->run_count * int64_t{8}, capacity * 8)) return out_of_memory(s);
    s->run_offsets = reinterpret_cast<int64_t*>(offsets);
    s->run_capacity = static_cast<int32_t>(capacity);
    return SORT_OK;
}

// Sorts the run buffer and appends it to the run file: as one run, or, for a
// buffer past the cache's size, as one run per sorted piece.
int flush_run(SortControl* s) {
    int64_t piece = 0;
    if (int rc = sort_buffered(s, &piece)) return rc;
    if (int rc = reserve_runs(s, piece > 0 ? (s->buffered + piece - 1) / piece : 1)) return rc;
    if (s->run_file == TV_INVALID_FILE) {
        errno = 0;
        s->run_file = rs_file_create(s->statement ? s->statement->connection : nullptr);
        if (s->run_file == TV_INVALID_FILE) return os_file_error(s, "FILEWRITE");
    }
    if (piece > 0) {
        // Merging the pieces here would copy every row out of a buffer many
        // times the cache in an order that jumps between them; as runs of
        // their own they go out front to back, and the final merge, which
        // reads every run anyway, takes them in with the others.
        for (int64_t from = 0; from < s->buffered; from += piece) {
            s->run_offsets[s->run_count] = s->spill_bytes + from * s->record_length;
            s->run_records[s->run_count++] = std::min(piece, s->buffered - from);
        }
        const int rc = write_run_bytes(s, s->run_buffer, s->buffered * s->record_length);
        s->buffered = 0;
        return rc;
    }
    const int64_t staging_records = std::max<int64_t>(1, io_block / s->record_length);
    if (!s->staging) {
        s->staging = static_cast<char*>(tv_mem_alloc(s->mem, static_cast<size_t>(staging_records * s->record_length)));
        if (!s->staging) return out_of_memory(s);
    }
    s->run_offsets[s->run_count] = s->spill_bytes;
    int64_t staged = 0;
    for (int64_t i = 0; i < s->buffered; ++i) {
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
    s->run_records[s->run_count] = s->buffered;
    s->run_count++;
    s->buffered = 0;
    return SORT_OK;
}

} // namespace

// ---------------------------------------------------------------------------
// The merge: one reader per run with a block of its records, and a
// tournament of the runs by their current record (ties by run number, so
// that the earlier put comes first and the sort stays stable).

struct SortRunReader {
    const char* head;      // the current record, null once the run is used up
    uint64_t prefix;       // the head's key_prefix, 0 without prefixes
    int32_t settled;       // keys_settled by that prefix
    int32_t worded;        // `word` holds the head's text_word
    uint64_t word;
    char* block;
    int64_t block_records; // room in block
    int64_t loaded;        // records in block
    int64_t position;      // next record in block
    int64_t next_offset;   // next unread byte of the run in the run file
    int64_t left;          // records of the run not yet loaded
};

namespace {

SortHead head_of(const SortControl* s, int32_t run) {
    const SortRunReader& r = s->readers[run];
    return SortHead{r.head, r.prefix, r.settled, r.worded, r.word};
}

// After a run's position moved: its head, and the head's prefix where every
// row has one.
void set_head(const SortControl* s, SortRunReader* r) {
    r->head = r->block + r->position * s->record_length;
    if (s->unprefixed) return;
    key_prefix(s, r->head, &r->prefix);
    r->settled = keys_settled(s, r->prefix);
    r->worded = text_word(s, r->head, &r->word);
}

void replay_runs(SortControl* s) {
    replay(s, s->heap, s->run_count, [s](int32_t run) { return head_of(s, run); });
}

// Loads the next block of a run; false with the message set on failure.
int load_block(SortControl* s, SortRunReader* r) {
    const int64_t n = std::min(r->block_records, r->left);
    const int64_t bytes = n * s->record_length;
    errno = 0;
    if (bytes > INT32_MAX || file_read_at(r->block, static_cast<int32_t>(bytes), s->run_file, r->next_offset) != bytes)
        return os_file_error(s, "MERGEREAD");
    r->loaded = n;
    r->position = 0;
    set_head(s, r);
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
    if (!s->readers || !s->heap) return out_of_memory(s);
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
        s->heap_size++;
    }
    start_tournament(s, s->heap, k, [s](int32_t run) { return head_of(s, run); });
    s->merging = 1;
    s->checks_due = merge_check_interval;
    return SORT_OK;
}

// Moves past the smallest head: the next record of its run becomes that
// run's head, or the run leaves the heap.
int advance_runs(SortControl* s) {
    if (--s->checks_due <= 0) {
        s->checks_due = merge_check_interval;
        if (cancelled(s)) return SORT_CANCELLED;
    }
    const int32_t run = s->heap[0];
    SortRunReader& r = s->readers[run];
    if (++r.position < r.loaded) {
        set_head(s, &r);
    } else if (r.left > 0) {
        if (int rc = load_block(s, &r)) return rc;
    } else {
        tv_mem_free(s->mem, r.block);
        r.block = nullptr;
        r.head = nullptr;
        s->heap_size--;
    }
    if (s->heap_size > 0) replay_runs(s);
    return SORT_OK;
}

void close_run_file(void* block) {
    SortControl* s = static_cast<SortControl*>(block);
    if (s->run_file != TV_INVALID_FILE) file_close(s->run_file);
    s->run_file = TV_INVALID_FILE;
}

} // namespace

// ---------------------------------------------------------------------------

int64_t sort_budget_bytes(Statement* statement) {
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
        if (key.offset < 0 || key.length < DM_CELL_HEAD || int64_t{key.offset} + key.length > row_length)
            return SORT_BAD_ARGUMENT;
        key_length += key.length;
    }

    owned_mem_handle owner(tv_mem_alloc_handle(mem));
    mem_handle* own = owner.get();
    if (!own) return SORT_NO_MEMORY;
    // The run file closes with the control record, so that a caller that
    // releases its memory handle without sort_close leaves no file open.
    SortControl* s = static_cast<SortControl*>(tv_mem_alloc_ex(own, sizeof(SortControl), close_run_file));
    const size_t n = static_cast<size_t>(key_count);
    SortKey* copy = s ? static_cast<SortKey*>(tv_mem_alloc(own, sizeof(SortKey) * n)) : nullptr;
    if (!copy) return SORT_NO_MEMORY;
    std::memset(s, 0, sizeof *s);
    s->run_file = TV_INVALID_FILE;
    std::memcpy(copy, keys, sizeof(SortKey) * n);
    s->mem = own;
    s->keys = copy;
    s->key_count = key_count;
    s->key_length = static_cast<int32_t>(key_length);
    s->record_length = row_length;
    s->row_length = row_length;
    s->distinct_requested = distinct;
    s->distinct = distinct != 0;
    s->first_pending = s->distinct;
    s->statement = statement;
    s->budget = sort_budget_bytes(statement);
    // Room for two rows at least, however long a row is: runs of one row
    // each would make the merge hold every row's block at once.
    s->run_limit = std::max<int64_t>(2, s->budget / s->record_length);
    s->run_limit = std::min<int64_t>(s->run_limit, UINT32_MAX);
    if (s->distinct) {
        s->last_record = static_cast<char*>(tv_mem_alloc(own, static_cast<size_t>(s->record_length)));
        if (!s->last_record) return SORT_NO_MEMORY;
    }
    // The control record keeps its memory from here on (s->mem).
    owner.release();
    *result = s;
    return SORT_OK;
}

int sort_put(SortControl* s, const void* row) {
    if (!s || !row || s->finished) return SORT_BAD_ARGUMENT;
    const char* bytes = static_cast<const char*>(row);
    for (int32_t k = 0; k < s->key_count; ++k) {
        if (!cell_fits(bytes + s->keys[k].offset, s->keys[k].length)) {
            set_message(s, "Sort key %d holds more than its %d bytes", k + 1, s->keys[k].length - DM_CELL_HEAD);
            return SORT_BAD_ARGUMENT;
        }
    }
    if (s->buffered == s->run_limit) {
        if (int rc = flush_run(s)) return rc;
    }
    if (int rc = ensure_run_room(s)) return rc;
    std::memcpy(record_at(s, s->buffered), bytes, static_cast<size_t>(s->row_length));
    s->buffered++;
    s->total++;
    return SORT_OK;
}

int sort_end(SortControl* s) {
    if (!s || s->finished) return SORT_BAD_ARGUMENT;
    s->finished = 1;
    if (s->run_count == 0) {
        s->cursor = 0;
        return sort_buffered(s);
    }
    if (s->buffered > 0) {
        if (int rc = flush_run(s)) return rc;
    }
    return start_merge(s);
}

int sort_get(SortControl* s, void* row) {
    if (!s || !row) return SORT_BAD_ARGUMENT;
    if (s->unget_pending) {
        std::memcpy(row, s->unget_row, static_cast<size_t>(s->row_length));
        s->unget_pending = 0;
        return SORT_OK;
    }
    if (!s->finished) return SORT_BAD_ARGUMENT;
    for (;;) {
        const char* record = nullptr;
        if (s->merging) {
            if (s->heap_size == 0) return SORT_END;
            record = s->readers[s->heap[0]].head;
        } else {
            if (s->cursor >= s->buffered) return SORT_END;
            record = record_at(s, s->order[s->cursor]);
        }
        const bool repeated = s->distinct && !s->first_pending && compare_records(s, s->last_record, record) == 0;
        if (!repeated) {
            std::memcpy(row, record, static_cast<size_t>(s->row_length));
            if (s->distinct) {
                std::memcpy(s->last_record, record, static_cast<size_t>(s->row_length));
                s->first_pending = 0;
            }
        }
        s->delivered++;
        if (s->merging) {
            if (int rc = advance_runs(s)) return rc;
        } else {
            s->cursor++;
        }
        if (!repeated) return SORT_OK;
    }
}

int sort_unget(SortControl* s, const void* row) {
    if (!s || !row) return SORT_BAD_ARGUMENT;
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
    tv_mem_release_handle(s->mem); // the control record, and with it the run file
    return SORT_OK;
}

void sort_error_text(SortControl* s, char* buffer) {
    if (!buffer) return;
    if (!s) {
        buffer[0] = '\0';
        return;
    }
    std::memcpy(buffer, s->message, sizeof s->message);
    buffer[sizeof s->message - 1] = '\0';
}

int sort_compare(const SortControl* s, const void* a, const void* b) {
    return compare_records(s, static_cast<const char*>(a), static_cast<const char*>(b));
}
