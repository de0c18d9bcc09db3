// Kept rows. A row is its items' cell offsets (from the row's start) and
// the cells; a cell is its head (in one of two forms) and its datum. Rows
// and cells lie at any byte offset, so both are moved with memcpy.
#include "keptrow.h"

#include <cstddef>
#include <cstring>

struct kept_chunk {
    kept_chunk* next;
    size_t used;
    size_t size;
};

namespace {

constexpr size_t chunk_bytes = 256 * 1024;

// What a copy of the value keeps besides its datum.
struct cell_head {
    int32_t type;
    int32_t length;
    int32_t data_length;
    int32_t retrieval_offset;
    int32_t precision;
    int32_t scale;
    int32_t leading_precision;
    int32_t seconds_precision;
    int32_t null_indicator;
    int32_t datum; // bytes of the datum; no_area, held_value
};

constexpr int32_t no_area = -1;    // a text or binary string without an area
constexpr int32_t held_value = -2; // the datum is a Value* of the cell's own

// The datum bytes of a value whose datum a cell lays out: the fixed-size
// data of its type, or its string with a text's terminator. held_value for
// any other kind.
int32_t datum_bytes(const Value* v) {
    const int32_t length = v->length > 0 ? v->length : 0;
    switch (v->type) {
    case VT_INTEGER:
    case VT_BIT: return sizeof(int32_t);
    case VT_DOUBLE: return sizeof(double);
    case VT_BIGINT: return sizeof(int64_t);
    case VT_DATE: return sizeof(SQL_DATE_STRUCT);
    case VT_TIME: return sizeof(SQL_TIME_STRUCT);
    case VT_TIMESTAMP: return sizeof(SQL_TIMESTAMP_STRUCT);
    case VT_NUMERIC: return sizeof(SQL_NUMERIC_STRUCT);
    case VT_INTERVAL_YM:
    case VT_INTERVAL_DS: return sizeof(SQL_INTERVAL_STRUCT);
    case VT_NULL: return 0;
    case VT_STRING: return v->data.text ? length + 1 : no_area;
    case VT_BINARY: return v->data.bytes ? length : no_area;
    default: return held_value;
    }
}

// datum_bytes of the 4- and 8-byte number types; 0 for any other.
inline int32_t fixed_datum_bytes(int32_t type) {
    switch (type) {
    case VT_INTEGER:
    case VT_BIT: return sizeof(int32_t);
    case VT_DOUBLE: return sizeof(double);
    case VT_BIGINT: return sizeof(int64_t);
    default: return 0;
    }
}

// A column's values mostly share their precisions, retrieval offset and
// significant length: a cell whose are those of its item's first value
// keeps the short head, the first of its forms, and takes them from there.
enum cell_form : unsigned char { short_form = 1, whole_form = 2 };

struct short_head {
    int32_t type;
    int32_t length;
    int32_t null_indicator;
    int32_t datum;
};

} // namespace

struct kept_usual {
    int32_t set;
    int32_t data_length;
    int32_t retrieval_offset;
    int32_t precision;
    int32_t scale;
    int32_t leading_precision;
    int32_t seconds_precision;
};

namespace {

bool is_usual(const cell_head& h, const kept_usual& u) {
    return u.set && h.data_length == u.data_length && h.retrieval_offset == u.retrieval_offset &&
           h.precision == u.precision && h.scale == u.scale && h.leading_precision == u.leading_precision &&
           h.seconds_precision == u.seconds_precision;
}

int32_t head_bytes(bool usual) { return 1 + static_cast<int32_t>(usual ? sizeof(short_head) : sizeof(cell_head)); }

// Writes the head, short where `usual`; the datum follows it.
unsigned char* write_head(unsigned char* cell, const cell_head& h, bool usual) {
    if (usual) {
        const short_head s{h.type, h.length, h.null_indicator, h.datum};
        cell[0] = short_form;
        std::memcpy(cell + 1, &s, sizeof s);
        return cell + 1 + sizeof s;
    }
    cell[0] = whole_form;
    std::memcpy(cell + 1, &h, sizeof h);
    return cell + 1 + sizeof h;
}

// The head (its usual part from `u`, where given), and where the datum
// starts in *datum.
cell_head read_head(const unsigned char* cell, const kept_usual* u = nullptr, const unsigned char** datum = nullptr) {
    cell_head h{};
    const unsigned char* at;
    if (cell[0] == short_form) {
        short_head s;
        std::memcpy(&s, cell + 1, sizeof s);
        h.type = s.type;
        h.length = s.length;
        h.null_indicator = s.null_indicator;
        h.datum = s.datum;
        if (u) {
            h.data_length = u->data_length;
            h.retrieval_offset = u->retrieval_offset;
            h.precision = u->precision;
            h.scale = u->scale;
            h.leading_precision = u->leading_precision;
            h.seconds_precision = u->seconds_precision;
        }
        at = cell + 1 + sizeof s;
    } else {
        std::memcpy(&h, cell + 1, sizeof h);
        at = cell + 1 + sizeof h;
    }
    if (datum) *datum = at;
    return h;
}

// A datum's bytes: the fixed sizes of the number types copied without a
// call.
inline void copy_datum(void* to, const void* from, size_t n) {
    switch (n) {
    case sizeof(int32_t): std::memcpy(to, from, sizeof(int32_t)); break;
    case sizeof(int64_t): std::memcpy(to, from, sizeof(int64_t)); break;
    default: std::memcpy(to, from, n); break;
    }
}

const unsigned char* cell_at(const unsigned char* row, int32_t item) {
    uint32_t offset;
    std::memcpy(&offset, row + sizeof(uint32_t) * static_cast<size_t>(item), sizeof offset);
    return row + offset;
}

Value* held_of(const unsigned char* cell) {
    const unsigned char* datum;
    read_head(cell, nullptr, &datum);
    Value* v;
    std::memcpy(&v, datum, sizeof v);
    return v;
}

bool grow_scratch(KeptRows* rows, int64_t need, mem_handle* mem) {
    if (need <= rows->scratch_size) return true;
    if (need > INT32_MAX / 2) return false;
    int32_t size = rows->scratch_size ? rows->scratch_size : 256;
    while (size < need) size *= 2;
    auto* grown = static_cast<unsigned char*>(tv_mem_alloc(mem, static_cast<size_t>(size)));
    if (!grown) return false;
    if (rows->used) std::memcpy(grown, rows->scratch, static_cast<size_t>(rows->used));
    if (rows->scratch) tv_mem_free(mem, rows->scratch);
    rows->scratch = grown;
    rows->scratch_size = size;
    return true;
}

// Ends the row's next cell, of `size` bytes from rows->used: its offset
// noted in the row's head.
void end_cell(KeptRows* rows, int32_t size) {
    const auto offset = static_cast<uint32_t>(rows->used);
    std::memcpy(rows->scratch + sizeof(uint32_t) * static_cast<size_t>(rows->items), &offset, sizeof offset);
    rows->used += size;
    rows->items++;
}

// Releases the Values the first `items` cells of a row hold.
int32_t release_held(const unsigned char* row, int32_t items, mem_handle* mem) {
    int32_t released = 0;
    for (int32_t i = 0; i < items; ++i) {
        const unsigned char* cell = cell_at(row, i);
        if (read_head(cell).datum != held_value) continue;
        release_value(mem, held_of(cell));
        ++released;
    }
    return released;
}

} // namespace

void kept_rows_init(KeptRows* rows, int32_t width) {
    *rows = KeptRows{};
    rows->width = width > 0 ? width : 0;
}

bool kept_row_add(KeptRows* rows, const Value* value, mem_handle* mem) {
    if (!rows->usual && rows->width > 0) {
        rows->usual = static_cast<kept_usual*>(tv_mem_alloc(mem, sizeof(kept_usual) * static_cast<size_t>(rows->width)));
        if (!rows->usual) return false;
        std::memset(rows->usual, 0, sizeof(kept_usual) * static_cast<size_t>(rows->width));
    }
    if (rows->items == 0) {
        rows->used = 0;
        if (!grow_scratch(rows, sizeof(uint32_t) * static_cast<int64_t>(rows->width), mem)) return false;
        rows->used = static_cast<int32_t>(sizeof(uint32_t)) * rows->width;
    }
    if (rows->items >= rows->width || !value) {
        kept_row_abandon(rows, mem);
        return false;
    }
    // A number whose precisions are its item's usual ones, with room left
    // for it: the short head and the datum written without the general
    // sizing.
    if (const int32_t fixed = fixed_datum_bytes(value->type)) {
        const cell_head head{value->type,           value->length, value->data_length,       value->retrieval_offset,
                             value->precision,      value->scale,  value->leading_precision, value->seconds_precision,
                             value->null_indicator, fixed};
        const int32_t size = head_bytes(true) + fixed;
        if (is_usual(head, rows->usual[rows->items]) && rows->used + size <= rows->scratch_size) {
            copy_datum(write_head(rows->scratch + rows->used, head, true), &value->data, static_cast<size_t>(fixed));
            end_cell(rows, size);
            return true;
        }
    }
    const int32_t datum = datum_bytes(value);
    const cell_head head{value->type,      value->length,    value->data_length,
                         value->retrieval_offset, value->precision, value->scale,
                         value->leading_precision, value->seconds_precision, value->null_indicator,
                         datum};
    kept_usual& usual = rows->usual[rows->items];
    if (!usual.set)
        usual = kept_usual{1,           head.data_length, head.retrieval_offset, head.precision, head.scale,
                           head.leading_precision, head.seconds_precision};
    const bool short_head_fits = is_usual(head, usual);
    const int64_t size = static_cast<int64_t>(head_bytes(short_head_fits)) +
                         (datum == held_value ? static_cast<int64_t>(sizeof(Value*)) : datum > 0 ? datum : 0);
    Value* held = datum == held_value ? duplicate_value(mem, value) : nullptr;
    if ((datum == held_value && !held) || !grow_scratch(rows, rows->used + size, mem)) {
        if (held) release_value(mem, held);
        kept_row_abandon(rows, mem);
        return false;
    }
    unsigned char* at = write_head(rows->scratch + rows->used, head, short_head_fits);
    if (held) {
        std::memcpy(at, &held, sizeof held);
    } else if (value->type == VT_STRING && datum > 0) {
        // As a copy of the value: its bytes up to its length, terminated.
        std::memcpy(at, value->data.text, static_cast<size_t>(datum - 1));
        at[datum - 1] = '\0';
    } else if (value->type == VT_BINARY && datum > 0) {
        std::memcpy(at, value->data.bytes, static_cast<size_t>(datum));
    } else if (datum > 0) {
        copy_datum(at, &value->data, static_cast<size_t>(datum));
    }
    end_cell(rows, static_cast<int32_t>(size));
    if (held) rows->held++;
    return true;
}

const unsigned char* kept_row_finish(KeptRows* rows, mem_handle* mem) {
    if (rows->items != rows->width || (rows->width == 0 && !grow_scratch(rows, 1, mem))) {
        kept_row_abandon(rows, mem);
        return nullptr;
    }
    const size_t size = rows->width ? static_cast<size_t>(rows->used) : 1;
    kept_chunk* chunk = rows->chunks;
    if (!chunk || chunk->size - chunk->used < size) {
        // A row larger than a chunk has a chunk of its own.
        const size_t room = size > chunk_bytes / 4 ? size : chunk_bytes;
        chunk = static_cast<kept_chunk*>(tv_mem_alloc(mem, sizeof(kept_chunk) + room));
        if (!chunk) {
            kept_row_abandon(rows, mem);
            return nullptr;
        }
        chunk->used = 0;
        chunk->size = room;
        if (size > chunk_bytes / 4 && rows->chunks) {
            // Behind the current chunk, whose room stays in use.
            chunk->next = rows->chunks->next;
            rows->chunks->next = chunk;
        } else {
            chunk->next = rows->chunks;
            rows->chunks = chunk;
        }
    }
    unsigned char* row = reinterpret_cast<unsigned char*>(chunk + 1) + chunk->used;
    std::memcpy(row, rows->scratch, size);
    chunk->used += size;
    rows->items = 0;
    rows->used = 0;
    return row;
}

void kept_row_abandon(KeptRows* rows, mem_handle* mem) {
    if (rows->items > 0) rows->held -= release_held(rows->scratch, rows->items, mem);
    rows->items = 0;
    rows->used = 0;
}

namespace {

// The view's fields from a cell's head, its datum aside.
inline void view_head(Value* view, const cell_head& h) {
    view->type = h.type;
    view->length = h.length;
    view->data_length = h.data_length;
    view->retrieval_offset = h.retrieval_offset;
    view->precision = h.precision;
    view->scale = h.scale;
    view->leading_precision = h.leading_precision;
    view->seconds_precision = h.seconds_precision;
    view->null_indicator = h.null_indicator;
    view->long_buffer = nullptr;
    view->fetch_pending = 0;
    view->fetch_source = nullptr;
    view->fetch_column = 0;
    view->fetch_info = nullptr;
}

} // namespace

Value* kept_row_value(const KeptRows* rows, const unsigned char* row, int32_t item, Value* view) {
    const unsigned char* cell = cell_at(row, item);
    const unsigned char* datum;
    const cell_head h = read_head(cell, rows->usual ? &rows->usual[item] : nullptr, &datum);
    if (h.datum == held_value) return held_of(cell);
    view_head(view, h);
    if (h.type == VT_STRING || h.type == VT_BINARY) {
        // Read in place: the view never owns its area, so nothing frees it.
        view->data.bytes = h.datum == no_area ? nullptr : const_cast<unsigned char*>(datum);
        view->inline_buffer = 1;
    } else {
        std::memset(&view->data, 0, sizeof view->data);
        if (h.datum > 0) copy_datum(&view->data, datum, static_cast<size_t>(h.datum));
        view->inline_buffer = 0;
    }
    return view;
}

void kept_rows_clear(KeptRows* rows, const unsigned char* const* kept, int32_t count, mem_handle* mem) {
    kept_row_abandon(rows, mem);
    for (int32_t r = 0; r < count && rows->held > 0; ++r) rows->held -= release_held(kept[r], rows->width, mem);
    while (kept_chunk* chunk = rows->chunks) {
        rows->chunks = chunk->next;
        tv_mem_free(mem, chunk);
    }
    rows->held = 0;
}
