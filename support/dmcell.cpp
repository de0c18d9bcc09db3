// Data cells: the flat form of a value in rows, sort records and spill
// files. A cell may lie at any byte offset, so heads and data are moved
// with memcpy, never read through a typed pointer.
#include "tvsupp.h"

#include <cstring>

#include <sqlext.h>

namespace {

struct cell_head {
    int32_t length, length2, type;
};

cell_head read_head(const dm_cell* cell) {
    cell_head h;
    std::memcpy(&h, cell, sizeof h);
    return h;
}

void write_head(dm_cell* cell, int32_t length, int32_t length2, int32_t type) {
    cell_head h{length, length2, type};
    std::memcpy(cell, &h, sizeof h);
}

unsigned char* datum_of(dm_cell* cell) { return reinterpret_cast<unsigned char*>(cell) + DM_CELL_HEAD; }
const unsigned char* datum_of(const dm_cell* cell) {
    return reinterpret_cast<const unsigned char*>(cell) + DM_CELL_HEAD;
}

// Datum bytes of the fixed-size types; -1 for text and binary, 0 for none.
int32_t fixed_size(int32_t type) {
    switch (type) {
    case VT_INTEGER:
    case VT_BIT:
        return 4;
    case VT_DOUBLE:
    case VT_BIGINT:
        return 8;
    case VT_DATE:
    case VT_TIME:
        return 6;
    case VT_TIMESTAMP:
        return 16;
    case VT_NUMERIC:
        return 19;
    case VT_INTERVAL_YM:
    case VT_INTERVAL_DS:
        return 28;
    case VT_STRING:
    case VT_BINARY:
        return -1;
    default:
        return 0;
    }
}

// Copies n bytes of the cell's datum into a fixed-size datum, zero-filling
// what a short cell does not hold.
void load_fixed(const dm_cell* cell, int32_t cell_length, void* datum, int32_t size) {
    if (cell_length >= size) {
        // The whole datum, as nearly every cell holds: the common sizes in
        // moves of a known length.
        switch (size) {
        case 4: std::memcpy(datum, datum_of(cell), 4); return;
        case 8: std::memcpy(datum, datum_of(cell), 8); return;
        default: std::memcpy(datum, datum_of(cell), static_cast<size_t>(size)); return;
        }
    }
    std::memset(datum, 0, static_cast<size_t>(size));
    int32_t n = cell_length < size ? cell_length : size;
    if (n > 0) std::memcpy(datum, datum_of(cell), static_cast<size_t>(n));
}

// A cell viewed as a value without copying its text or bytes.
Value view_of(const dm_cell* cell, const cell_head& h) {
    Value v{};
    v.kind = NODE_VALUE;
    v.type = h.type;
    int32_t size = fixed_size(h.type);
    if (size > 0) {
        load_fixed(cell, h.length, &v.data, size);
    } else if (size < 0) {
        v.length = h.length;
        v.data_length = h.length2;
        v.data.bytes = const_cast<unsigned char*>(datum_of(cell));
    }
    return v;
}

bool integer_cell(int32_t type) { return type == VT_INTEGER || type == VT_BIT || type == VT_BIGINT; }

// The value of a cell of an integer type, read as view_of reads it.
int64_t integer_in(const dm_cell* cell, const cell_head& h) {
    if (h.type == VT_BIGINT) {
        int64_t n;
        load_fixed(cell, h.length, &n, sizeof n);
        return n;
    }
    int32_t n;
    load_fixed(cell, h.length, &n, sizeof n);
    return n;
}

} // namespace

TV_API int value_to_dm(dm_cell* cell, const Value* value, int32_t capacity) {
    if (!cell || !value) return -1;
    int32_t type = value->type;
    if (value->null_indicator != 0) {
        write_head(cell, -1, 0, type);
        return 0;
    }
    if (capacity < 0) capacity = 0;
    int32_t size = fixed_size(type);
    if (size > 0) {
        if (size > capacity) return -1;
        std::memcpy(datum_of(cell), &value->data, static_cast<size_t>(size));
        write_head(cell, size, 0, type);
        return 0;
    }
    if (size == 0) { // long values and VT_NULL carry no datum
        write_head(cell, 0, 0, type);
        return 0;
    }
    int32_t length = value->length > 0 ? value->length : 0;
    int rc = 0;
    if (length > capacity) length = capacity, rc = 1;
    unsigned char* datum = datum_of(cell);
    std::memset(datum, 0, static_cast<size_t>(length));
    int32_t length2 = 0;
    if (type == VT_STRING) {
        if (value->data.text) {
            size_t n = strnlen(value->data.text, static_cast<size_t>(length));
            std::memcpy(datum, value->data.text, n);
        }
    } else {
        if (value->data.bytes) std::memcpy(datum, value->data.bytes, static_cast<size_t>(length));
        length2 = value->data_length < 0 ? 0 : (value->data_length > length ? length : value->data_length);
    }
    write_head(cell, length, length2, type);
    return rc;
}

TV_API int dm_to_value(const dm_cell* cell, Value* value) {
    if (!cell || !value) return -1;
    cell_head h = read_head(cell);
    if (h.length < 0) {
        value->null_indicator = -1;
        return 0;
    }
    value->null_indicator = 0;
    value->retrieval_offset = 0;
    // A number keeps the type it was stored in: a column's values need not
    // all be of the column's own number type.
    auto number = [](int32_t t) { return t == VT_INTEGER || t == VT_BIGINT || t == VT_DOUBLE; };
    if (number(value->type) && number(h.type)) value->type = h.type;
    int32_t size = fixed_size(value->type);
    if (size > 0) {
        load_fixed(cell, h.length, &value->data, size);
        return 0;
    }
    if (size == 0) return 0;

    bool text = value->type == VT_STRING;
    int32_t n = h.length;
    int rc = 0;
    bool fits = value->data.text && value->length >= n;
    if (!fits && value->owner) {
        size_t area = static_cast<size_t>(n) + (text ? 1 : 0);
        unsigned char* fresh = nullptr;
        if (area > 0) {
            fresh = static_cast<unsigned char*>(tv_mem_alloc(value->owner, area));
            if (!fresh) {
                value->null_indicator = -1;
                return -1;
            }
        }
        if (value->data.text && !value->inline_buffer) tv_mem_free(value->owner, value->data.text);
        value->data.bytes = fresh;
        value->inline_buffer = 0;
    } else if (!fits) {
        // Without an owner nothing may be allocated: load what the area holds.
        if (!value->data.text) {
            value->null_indicator = -1;
            return -1;
        }
        n = value->length > 0 ? value->length : 0;
        rc = 1;
    }
    if (n > 0) std::memcpy(value->data.bytes, datum_of(cell), static_cast<size_t>(n));
    if (text) value->data.text[n] = '\0';
    value->length = n;
    if (!text) value->data_length = h.length2 < n ? (h.length2 < 0 ? 0 : h.length2) : n;
    return rc;
}

TV_API int32_t get_dm_length(int32_t sql_type, int32_t column_size) {
    switch (sql_type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_BINARY:
    case SQL_VARBINARY:
        return column_size;
    case SQL_WCHAR:
    case SQL_WVARCHAR: {
        int64_t n = 3 * static_cast<int64_t>(column_size);
        return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
    }
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_BIT:
    case SQL_TINYINT:
        return 4;
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
    case SQL_BIGINT:
        return 8;
    default:
        return tv_shared_type_size(sql_type);
    }
}

TV_API int32_t get_length_from_dm(const dm_cell* cell, const Value* value) {
    cell_head h = read_head(cell);
    if (h.length < 0) return 0;
    int32_t size = fixed_size(value->type);
    return size < 0 ? h.length : size;
}

// Orders cells exactly as compare_values orders the values they hold.
TV_API int compare_dm(const dm_cell* cell_a, const dm_cell* cell_b) {
    cell_head a = read_head(cell_a), b = read_head(cell_b);
    if (a.length < 0 && b.length < 0) return 0;
    if (a.length < 0) return -1;
    if (b.length < 0) return 1;
    // Two integers, the commonest keys, compare by value without a view.
    if (integer_cell(a.type) && integer_cell(b.type)) {
        const int64_t x = integer_in(cell_a, a), y = integer_in(cell_b, b);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    Value va = view_of(cell_a, a), vb = view_of(cell_b, b);
    return tv_compare_present(&va, &vb);
}
