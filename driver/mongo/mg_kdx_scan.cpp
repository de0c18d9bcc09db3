// Table scans of the MongoDB back-end: the start of a scan (its filter and
// projection are built in mg_kdx_filter.cpp), the fetch of documents or of
// array elements for a virtual table, and the values of the current row in
// the types the engine asks for.
#include "mg_kdx.h"
#include "mg_kdx_calendar.h"
#include "mg_kdx_convert.h"
#include "mg_kdx_fields.h"
#include "mg_kdx_rowid.h"
#include "mg_kdx_text.h"
#include "mg_owned.h"

#include "numeric.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

const char kdx_log_source[] = "mg_kdx_scan";

static_assert(sizeof(bson_value_t) == 32, "the row identity is a 32-byte BSON value record");
constexpr int64_t identity_size = sizeof(bson_value_t);
using namespace kdx_calendar;
using namespace kdx_text;
using namespace kdx_rowid;

KDXConnection* connection_of(const KDXIterator* it) { return it->handle ? it->handle->connection : nullptr; }

void post(KDXIterator* it, const std::string& message, const DiagState& state = diag_state::backend_general) {
    kdx_post_error(it->handle, it->statement, state, 0, KDX_COMPONENT, message.c_str());
}

} // namespace

bool kdx_time_limit_error(const bson_error_t& error) {
    constexpr uint32_t max_time_ms_expired = 50;
    return error.code == max_time_ms_expired &&
           (error.domain == MONGOC_ERROR_SERVER || error.domain == MONGOC_ERROR_QUERY);
}

// A new row reads every column from its start. Only a read cut short leaves
// an offset, so a row in which none was cut needs no pass over the table's
// columns, however many it has.
void kdx_reset_offsets(KDXIterator* it) {
    if (!it->scan.offsets_left) return;
    std::fill(it->scan.piece_offsets.begin(), it->scan.piece_offsets.end(), 0);
    it->scan.offsets_left = 0;
}

// ---------------------------------------------------------------------------
// The scan

namespace {

void release_scan(KDXIterator* it) {
    kdx_release_cursor(it);
    kdx_release_table_schema(it->handle, it->table, 1);
    it->table = nullptr;
    it->scan.array_path.reset();
}

// The end of a scan's cursor: its error posted when it failed, which is no
// end of the data. Kept apart from next_document, whose every other call
// returns a row and should not pay for this one's frame.
[[gnu::noinline, gnu::cold]] int cursor_ended(KDXIterator* it) {
    it->end_of_data = 1;
    bson_error_t error;
    if (it->cursor && mongoc_cursor_error(it->cursor.get(), &error)) {
        KDX_LOG(connection_of(it), KDX_LOG_ERROR, "cursor error '%s'", error.message);
        if (kdx_time_limit_error(error))
            kdx_post_error(it->handle, it->statement, diag_state::backend_timeout_expired, 0, KDX_COMPONENT);
        else post(it, std::string("An error occurred: ") + error.message, kdx_error_state(error));
        return KDX_ERROR;
    }
    return KDX_NO_DATA;
}

// The cursor of a scan's find, at the scan's first fetch.
[[gnu::noinline, gnu::cold]] void start_find(KDXIterator* it) {
    bson_t projection = BSON_INITIALIZER, opts = BSON_INITIALIZER;
    const owned_bson projection_owner(&projection), opts_owner(&opts);
    kdx_build_projection(it->table, it->find_used, &projection);
    KDX_LOG(connection_of(it), KDX_LOG_DETAIL, "field: %B", &projection);
    if (!bson_empty(&projection)) BSON_APPEND_DOCUMENT(&opts, "projection", &projection);
    // The server stops a find that works past the statement's time-out,
    // which the checks between rows cannot do while it has not answered.
    if (it->find_time_limit_ms > 0) BSON_APPEND_INT64(&opts, "maxTimeMS", it->find_time_limit_ms);
    it->cursor.reset(mongoc_collection_find_with_opts(it->collection.get(), it->find_filter.get(),
                                                      bson_empty(&opts) ? nullptr : &opts, nullptr));
    it->find_filter.reset();
    it->find_used.clear();
}

// The cursor's next document as the current one.
inline int next_document(KDXIterator* it) {
    kdx_release_document(it);
    const bson_t* document = nullptr;
    if (!it->cursor && it->find_filter) start_find(it);
    // Called only while the scan has rows (KDXFetch tests end_of_data), so
    // the cursor has not yet answered its end: mongoc_cursor_more would
    // only repeat what mongoc_cursor_next finds.
    if (!it->cursor || !mongoc_cursor_next(it->cursor.get(), &document)) return cursor_ended(it);
    // Read in place: nothing reads a row's values past the next fetch,
    // whose first step is to let go of this document. Row identities the
    // engine keeps are copied when handed out (keep_identity).
    it->document = document;
    it->documents_read++;
    return KDX_SUCCESS;
}

// The array of a virtual table in the current document: the top-level
// field of that name, or, for a dotted path, the nested field it leads to.
// A dotted path is never a top-level key whose own name holds the dots:
// the schema store's other columns of the same path read the nested field,
// and a document may hold both.
bool find_array(KDXIterator* it) {
    const char* path = it->scan.array_path->c_str();
    bool found = false;
    if (!std::strchr(path, '.')) {
        found = bson_iter_init(&it->scan.document_iter, it->document) && bson_iter_find(&it->scan.document_iter, path);
    } else {
        bson_iter_t top;
        found = bson_iter_init(&top, it->document) && bson_iter_find_descendant(&top, path, &it->scan.document_iter);
    }
    return found && BSON_ITER_HOLDS_ARRAY(&it->scan.document_iter) &&
           bson_iter_recurse(&it->scan.document_iter, &it->scan.element_iter);
}

// ---------------------------------------------------------------------------
// Values of the current row

int put_null(int64_t* out_length) {
    if (out_length) *out_length = SQL_NULL_DATA;
    return KDX_SUCCESS;
}

template <typename T>
int put_fixed(KDXIterator* it, const T& value, void* buffer, int64_t buffer_length, int64_t* out_length) {
    if (!buffer || buffer_length < static_cast<int64_t>(sizeof value)) {
        post(it, "The buffer is too small for the value");
        return KDX_ERROR;
    }
    std::memcpy(buffer, &value, sizeof value);
    if (out_length) *out_length = sizeof value;
    return KDX_SUCCESS;
}

// A text piece from the column's piece offset (none: the whole text). A
// read that reaches the end starts the next read of the column over, so
// that a value read again in the same row comes whole again.
int put_text_piece(int32_t* place, const char* data, int64_t size, void* buffer, int64_t buffer_length,
                   int64_t* out_length) {
    int64_t offset = place ? *place : 0;
    char* out = static_cast<char*>(buffer);
    const int64_t rest = copy_window(data, size, offset, out, buffer_length);
    if (!out || buffer_length < 1) {
        if (out_length) *out_length = rest;
        return KDX_SUCCESS_WITH_INFO;
    }
    if (rest < buffer_length) {
        if (out_length) *out_length = rest;
        if (place) *place = 0;
        return KDX_SUCCESS;
    }
    if (out_length) *out_length = buffer_length - 1;
    if (place) *place = static_cast<int32_t>(std::min<int64_t>(offset + buffer_length - 1, INT32_MAX));
    return KDX_SUCCESS_WITH_INFO;
}

int put_text(int32_t* place, const bson_iter_t* value, void* buffer, int64_t buffer_length, int64_t* out_length) {
    // A string, the common case, is its own text: copied from the document
    // without the general text form's checks and copies. The iterator
    // stands on a field that a walk of the document has checked.
    if (bson_iter_type_unsafe(value) == BSON_TYPE_UTF8) {
        size_t n = 0;
        const char* text = bson_iter_utf8_unsafe(value, &n);
        return put_text_piece(place, text, static_cast<int64_t>(n), buffer, buffer_length, out_length);
    }
    const int64_t offset = place ? *place : 0;
    int64_t rest = 0;
    char scratch[1];
    const bool writable = buffer && buffer_length > 0;
    char* out = writable ? static_cast<char*>(buffer) : scratch;
    if (!bson_value_to_text(value, &rest, out, writable ? buffer_length : 1, offset)) return put_null(out_length);
    if (!writable) {
        if (out_length) *out_length = rest;
        return KDX_SUCCESS_WITH_INFO;
    }
    if (rest < buffer_length) {
        if (out_length) *out_length = rest;
        if (place) *place = 0;
        return KDX_SUCCESS;
    }
    if (out_length) *out_length = buffer_length - 1;
    if (place) *place = static_cast<int32_t>(std::min<int64_t>(offset + buffer_length - 1, INT32_MAX));
    return KDX_SUCCESS_WITH_INFO;
}

// Binary pieces have no terminator: a piece that exactly fills the buffer
// is the value's last when nothing follows it, and ends the read.
int put_bytes(int32_t* place, const uint8_t* data, int64_t size, void* buffer, int64_t buffer_length,
              int64_t* out_length) {
    const int64_t offset = *place;
    const int64_t rest = offset < size ? size - offset : 0;
    if (!buffer || buffer_length < 0) buffer_length = 0;
    if (rest <= buffer_length) {
        if (rest > 0) std::memcpy(buffer, data + offset, static_cast<size_t>(rest));
        if (out_length) *out_length = rest;
        *place = 0;
        return KDX_SUCCESS;
    }
    if (buffer_length > 0) std::memcpy(buffer, data + offset, static_cast<size_t>(buffer_length));
    if (out_length) *out_length = rest;
    *place = static_cast<int32_t>(std::min<int64_t>(offset + buffer_length, INT32_MAX));
    return KDX_SUCCESS_WITH_INFO;
}

int put_binary(int32_t* place, const bson_iter_t* value, void* buffer, int64_t buffer_length, int64_t* out_length) {
    if (BSON_ITER_HOLDS_BINARY(value)) {
        uint32_t n = 0;
        const uint8_t* data = nullptr;
        bson_subtype_t subtype;
        bson_iter_binary(value, &subtype, &n, &data);
        return put_bytes(place, data, n, buffer, buffer_length, out_length);
    }
    // Any other value gives the bytes of its text.
    std::string owned;
    const char* data = nullptr;
    size_t size = 0;
    if (!text_form(value, &owned, &data, &size)) return put_null(out_length);
    return put_bytes(place, reinterpret_cast<const uint8_t*>(data), static_cast<int64_t>(size), buffer, buffer_length,
                     out_length);
}

// The name of a column in a diagnostic.
std::string column_name(const KDXSchemaColumn* column) {
    return column->sql_name ? column->sql_name : (column->mongo_name ? column->mongo_name : "?");
}

// A value whose BSON type has no form in the column's type at all (a
// document or a date read as a number, a number read as a timestamp)
// reads as NULL with a warning, once per column and scan: the row stays
// readable, and comparisons treat the value as unknown.
int put_no_form(KDXIterator* it, const KDXSchemaColumn* column, const bson_iter_t* value, const char* wanted,
                int64_t* out_length) {
    int32_t index = 63;
    for (int32_t i = 0; it->table && i < it->table->column_count && i < 63; ++i)
        if (it->table->columns[i].get() == column) index = i;
    const uint64_t bit = uint64_t{1} << index;
    if (!(it->scan.warned_columns & bit)) {
        it->scan.warned_columns |= bit;
        post(it,
             "Column " + column_name(column) + " holds a value of BSON type " +
                 bson_type_name(static_cast<int32_t>(bson_iter_type(value))) + ", which has no " + wanted +
                 " form; it reads as NULL",
             diag_state::backend_warning);
    }
    return put_null(out_length);
}

// A text that is not a number read for a number column: as a cast of that
// text would fail.
int not_a_number(KDXIterator* it, const KDXSchemaColumn* column) {
    post(it,
         "Invalid character value for cast specification: column " + column_name(column) +
             " holds a text that is not a number",
         diag_state::backend_cast);
    return KDX_ERROR;
}

// A number in the C type asked for, when that type holds it whole. Any
// other number is KDX_OTHER_TYPE, so that the engine reads it in a wider
// type and compares and computes with the value as stored: 7.5 in a column
// described as INTEGER is 7.5 to `a = 7` and to `a + 0 = 7` alike.
int put_number(KDXIterator* it, const KDXSchemaColumn* column, int32_t c_type, const bson_iter_t* value, void* buffer,
               int64_t buffer_length, int64_t* out_length) {
    // A number stored in the type asked for, or in a narrower integer, goes
    // out as it is; every other pairing is weighed by kdx_number.
    switch (bson_iter_type_unsafe(value)) {
    case BSON_TYPE_INT32:
        if (c_type == SQL_C_LONG)
            return put_fixed(it, bson_iter_int32_unsafe(value), buffer, buffer_length, out_length);
        if (c_type == SQL_C_SBIGINT || c_type == SQL_BIGINT)
            return put_fixed(it, int64_t{bson_iter_int32_unsafe(value)}, buffer, buffer_length, out_length);
        break;
    case BSON_TYPE_INT64:
        if (c_type == SQL_C_SBIGINT || c_type == SQL_BIGINT)
            return put_fixed(it, bson_iter_int64_unsafe(value), buffer, buffer_length, out_length);
        break;
    case BSON_TYPE_DOUBLE:
        if (c_type == SQL_C_DOUBLE)
            return put_fixed(it, bson_iter_double_unsafe(value), buffer, buffer_length, out_length);
        break;
    default: break;
    }
    // A text's digits are the engine's to read at the scale it wants.
    if (c_type == SQL_C_NUMERIC && bson_iter_type_unsafe(value) == BSON_TYPE_UTF8) return KDX_OTHER_TYPE;
    const kdx_number n = kdx_number_of(value);
    switch (n.kind) {
    case kdx_kind::null: return put_null(out_length);
    case kdx_kind::not_number: return not_a_number(it, column);
    case kdx_kind::no_form: return put_no_form(it, column, value, "number", out_length);
    default: break;
    }
    switch (c_type) {
    case SQL_C_LONG: {
        int32_t i = 0;
        if (!kdx_number_to_int32(n, &i)) return KDX_OTHER_TYPE;
        return put_fixed(it, i, buffer, buffer_length, out_length);
    }
    case SQL_C_DOUBLE: {
        double d = 0;
        if (!kdx_number_to_double(n, &d)) return KDX_OTHER_TYPE;
        return put_fixed(it, d, buffer, buffer_length, out_length);
    }
    case SQL_C_NUMERIC: {
        SQL_NUMERIC_STRUCT exact{};
        if (!kdx_number_to_numeric(n, &exact)) return KDX_OTHER_TYPE;
        return put_fixed(it, exact, buffer, buffer_length, out_length);
    }
    default: {
        int64_t i = 0;
        if (!kdx_number_to_int64(n, &i)) return KDX_OTHER_TYPE;
        return put_fixed(it, i, buffer, buffer_length, out_length);
    }
    }
}

int put_date(KDXIterator* it, const KDXSchemaColumn* column, int32_t c_type, const bson_iter_t* value, void* buffer,
             int64_t buffer_length, int64_t* out_length) {
    SQL_TIMESTAMP_STRUCT d{};
    switch (bson_iter_type(value)) {
    case BSON_TYPE_DATE_TIME: {
        const utc_time t = from_milliseconds(bson_iter_date_time(value));
        // Beyond the years a SQLSMALLINT holds there is no timestamp to give.
        if (t.year < 1 || t.year > 9999) return put_no_form(it, column, value, "timestamp", out_length);
        d = SQL_TIMESTAMP_STRUCT{static_cast<SQLSMALLINT>(t.year),
                                 static_cast<SQLUSMALLINT>(t.month),
                                 static_cast<SQLUSMALLINT>(t.day),
                                 static_cast<SQLUSMALLINT>(t.hour),
                                 static_cast<SQLUSMALLINT>(t.minute),
                                 static_cast<SQLUSMALLINT>(t.second),
                                 static_cast<SQLUINTEGER>(t.millisecond * 1000000)};
        break;
    }
    case BSON_TYPE_UTF8: {
        uint32_t n = 0;
        const char* text = bson_iter_utf8(value, &n);
        if (!kdx_timestamp_from_text(text ? text : "", text ? n : 0, &d)) {
            post(it,
                 "Invalid character value for cast specification: column " + column_name(column) +
                     " holds a text that is not a date and time",
                 diag_state::backend_cast);
            return KDX_ERROR;
        }
        break;
    }
    case BSON_TYPE_NULL:
    case BSON_TYPE_UNDEFINED: return put_null(out_length);
    default: return put_no_form(it, column, value, "timestamp", out_length);
    }
    switch (c_type) {
    case SQL_DATE:
    case SQL_TYPE_DATE: {
        SQL_DATE_STRUCT date{d.year, d.month, d.day};
        return put_fixed(it, date, buffer, buffer_length, out_length);
    }
    case SQL_TIME:
    case SQL_TYPE_TIME: {
        SQL_TIME_STRUCT time{d.hour, d.minute, d.second};
        return put_fixed(it, time, buffer, buffer_length, out_length);
    }
    default: return put_fixed(it, d, buffer, buffer_length, out_length);
    }
}

bool is_text_request(int32_t c_type) { return c_type == SQL_C_CHAR || c_type == SQL_VARCHAR; }

int unsupported(KDXIterator* it, int32_t c_type) {
    post(it, "Unsupported data type " + std::to_string(c_type) + " in GetData");
    return KDX_ERROR;
}

// The array index column: the element's position.
int put_array_index(KDXIterator* it, int32_t* place, int32_t c_type, void* buffer, int64_t buffer_length,
                    int64_t* out_length) {
    const char* key = bson_iter_key(&it->scan.element_iter);
    if (is_text_request(c_type))
        return put_text_piece(place, key, static_cast<int64_t>(std::strlen(key)), buffer, buffer_length, out_length);
    const int64_t position = std::strtoll(key, nullptr, 10);
    switch (c_type) {
    case SQL_C_LONG: return put_fixed(it, static_cast<int32_t>(position), buffer, buffer_length, out_length);
    case SQL_C_DOUBLE: return put_fixed(it, static_cast<double>(position), buffer, buffer_length, out_length);
    case SQL_C_SBIGINT:
    case SQL_BIGINT: return put_fixed(it, static_cast<int64_t>(position), buffer, buffer_length, out_length);
    default: return put_null(out_length);
    }
}

// The scan's field map, made with the first value read from the table. False
// after posting when memory ran out.
bool ensure_field_map(KDXIterator* it) {
    if (it->scan.fields && it->scan.fields->table == it->table) return true;
    it->scan.fields.reset(kdx_field_map_new(it->table));
    if (it->scan.fields) return true;
    kdx_post_error(it->handle, it->statement, diag_state::backend_memory, 0, KDX_COMPONENT);
    return false;
}

// Finds each component in turn, descending into documents and arrays.
bool descend(bson_iter_t* current, std::span<const std::string> components, bson_iter_t* out) {
    bson_iter_t level = *current;
    for (auto p = components.begin(); p != components.end(); ++p) {
        if (!bson_iter_find(&level, p->c_str())) return false;
        if (p + 1 == components.end()) {
            *out = level;
            return true;
        }
        if (!(BSON_ITER_HOLDS_DOCUMENT(&level) || BSON_ITER_HOLDS_ARRAY(&level))) return false;
        bson_iter_t child;
        if (!bson_iter_recurse(&level, &child)) return false;
        level = child;
    }
    return false;
}

// The components of an element column's path below the element: past the
// array's own path when the column's path starts with it, else past the
// first component.
std::span<const std::string> element_rest(const KDXIterator* it, const KDXSchemaColumn* column) {
    const std::span<const std::string> rest = column->path;
    const char* array = it->scan.array_path->c_str();
    size_t matched = 0;
    while (matched < rest.size()) {
        const size_t n = rest[matched].size();
        if (std::strncmp(array, rest[matched].c_str(), n) != 0 || (array[n] != '\0' && array[n] != '.')) break;
        ++matched;
        if (array[n] == '\0') return rest.subspan(matched);
        array += n + 1;
    }
    return rest.subspan(1);
}

// The value the column at `index` (from 0) reads in the current row, or
// null when it reads NULL. The document's own fields come from the field
// map, which ensure_field_map made, and stay where the map keeps them (no
// copy of the iterator); a field below an array element is found into
// `scratch`. Valid until the next row or the next walk of the map.
const bson_iter_t* locate(KDXIterator* it, const KDXSchemaColumn* column, int32_t index, bson_iter_t* scratch) {
    const int32_t type = column->mongo_type;
    if (type == -2 || type == -3 || type == -4) {
        if (it->scan.array_index < 0) return nullptr;
        const bool document = BSON_ITER_HOLDS_DOCUMENT(&it->scan.element_iter);
        if (type == -4) return document ? nullptr : &it->scan.element_iter;
        if (document && !column->path.empty()) {
            const std::span<const std::string> rest = element_rest(it, column);
            if (rest.empty()) return &it->scan.element_iter;
            bson_iter_t inside;
            return bson_iter_recurse(&it->scan.element_iter, &inside) && descend(&inside, rest, scratch) ? scratch
                                                                                                         : nullptr;
        }
        if (type == -3 && !document) return nullptr;
        return &it->scan.element_iter;
    }
    return kdx_field_map_at(it->scan.fields.get(), it->document, index);
}

// The engine's value type that holds a stored value as it is (see
// KDX_C_STORED_TYPE).
int32_t stored_value_type(const bson_iter_t* value) {
    switch (value ? bson_iter_type(value) : BSON_TYPE_EOD) {
    case BSON_TYPE_INT32: return VT_INTEGER;
    case BSON_TYPE_INT64: return VT_BIGINT;
    case BSON_TYPE_DOUBLE: return VT_DOUBLE;
    case BSON_TYPE_UTF8: return VT_STRING;
    default: return 0;
    }
}

// The value of a column (index from 0) of the current document in the C type
// asked for; a text or binary value from `place`, the scan's offset in it.
int column_value(KDXIterator* it, KDXSchemaColumn* column, int32_t index, int32_t* place, int32_t c_type, void* buffer,
                 int64_t buffer_length, int64_t* out_length) {
    if (c_type == KDX_C_STORED_TYPE && column->mongo_type == -1)
        return put_fixed(it, int32_t{0}, buffer, buffer_length, out_length);
    if (column->mongo_type == -1) {
        if (it->scan.array_index < 0) return put_null(out_length);
        return put_array_index(it, place, c_type, buffer, buffer_length, out_length);
    }
    if (!ensure_field_map(it)) return KDX_ERROR;
    bson_iter_t scratch;
    const bson_iter_t* value = locate(it, column, index, &scratch);
    if (c_type == KDX_C_STORED_TYPE) return put_fixed(it, stored_value_type(value), buffer, buffer_length, out_length);
    switch (c_type) {
    case SQL_C_CHAR:
    case SQL_VARCHAR:
        if (!value) return put_null(out_length);
        return put_text(place, value, buffer, buffer_length, out_length);
    case SQL_C_LONG:
    case SQL_C_DOUBLE:
    case SQL_C_SBIGINT:
    case SQL_BIGINT:
    case SQL_C_NUMERIC:
        if (!value) return put_null(out_length);
        return put_number(it, column, c_type, value, buffer, buffer_length, out_length);
    case SQL_DATE:
    case SQL_TYPE_DATE:
    case SQL_TIME:
    case SQL_TYPE_TIME:
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
        if (!value) return put_null(out_length);
        return put_date(it, column, c_type, value, buffer, buffer_length, out_length);
    case SQL_C_BINARY:
    case SQL_VARBINARY:
        if (!value || BSON_ITER_HOLDS_NULL(value) || BSON_ITER_HOLDS_UNDEFINED(value)) return put_null(out_length);
        return put_binary(place, value, buffer, buffer_length, out_length);
    default: return unsupported(it, c_type);
    }
}

} // namespace

namespace {

// A value in a field the map found, whose type and size are checked
// already: read in place, as the library's unchecked getters read it.
template <typename T>
T read_le(const uint8_t* data) {
    T x;
    std::memcpy(&x, data, sizeof x);
    if constexpr (std::is_same_v<T, double>) return BSON_DOUBLE_FROM_LE(x);
    else if constexpr (sizeof x == 8) return static_cast<T>(BSON_UINT64_FROM_LE(static_cast<uint64_t>(x)));
    else return static_cast<T>(BSON_UINT32_FROM_LE(static_cast<uint32_t>(x)));
}

// A text's bytes before its terminator.
size_t text_length(const uint8_t* value) {
    const int32_t size = read_le<int32_t>(value);
    return size > 0 ? static_cast<size_t>(size - 1) : 0;
}

// A cell's value when it has the cell's form exactly; false leaves the
// cell to the general reading (put_number, put_text, put_date), which
// knows every other case and what to report about it. `value` is the
// field's value bytes (a text's length before its bytes).
bool put_cell(KDXCell& cell, bson_type_t type, const uint8_t* value) {
    switch (cell.form) {
    case KDX_CELL_INTEGER: {
        int64_t x;
        switch (type) {
        case BSON_TYPE_INT32: x = read_le<int32_t>(value); break;
        case BSON_TYPE_INT64: x = read_le<int64_t>(value); break;
        case BSON_TYPE_BOOL: x = value[0] ? 1 : 0; break;
        case BSON_TYPE_DOUBLE: {
            kdx_number n;
            n.kind = kdx_kind::real;
            n.real = read_le<double>(value);
            if (!kdx_number_to_int64(n, &x)) return false;
            break;
        }
        default: return false;
        }
        if (x < cell.low || x > cell.high) return false;
        switch (cell.width) {
        case 1: *static_cast<int8_t*>(cell.data) = static_cast<int8_t>(x); break;
        case 2: {
            const int16_t v = static_cast<int16_t>(x);
            std::memcpy(cell.data, &v, 2);
            break;
        }
        case 4: {
            const int32_t v = static_cast<int32_t>(x);
            std::memcpy(cell.data, &v, 4);
            break;
        }
        case 8: std::memcpy(cell.data, &x, 8); break;
        default: return false;
        }
        if (cell.length) *cell.length = cell.width;
        return true;
    }
    case KDX_CELL_DOUBLE: {
        double d;
        switch (type) {
        case BSON_TYPE_DOUBLE: d = read_le<double>(value); break;
        case BSON_TYPE_INT32: d = read_le<int32_t>(value); break;
        case BSON_TYPE_BOOL: d = value[0] ? 1 : 0; break;
        case BSON_TYPE_INT64: {
            kdx_number n;
            n.kind = kdx_kind::integer;
            n.integer = read_le<int64_t>(value);
            if (!kdx_number_to_double(n, &d)) return false;
            break;
        }
        default: return false;
        }
        std::memcpy(cell.data, &d, sizeof d);
        if (cell.length) *cell.length = sizeof d;
        return true;
    }
    case KDX_CELL_TEXT: {
        if (type != BSON_TYPE_UTF8) return false;
        const size_t n = text_length(value);
        const char* text = reinterpret_cast<const char*>(value + 4);
        // The engine's texts end at their first NUL: one inside the value
        // is left to it.
        if (static_cast<int64_t>(n) >= cell.capacity || std::memchr(text, 0, n)) return false;
        std::memcpy(cell.data, text, n);
        static_cast<char*>(cell.data)[n] = '\0';
        if (cell.length) *cell.length = static_cast<int64_t>(n);
        return true;
    }
    case KDX_CELL_WTEXT: {
        if (type != BSON_TYPE_UTF8) return false;
        const size_t n = text_length(value);
        const char* text = reinterpret_cast<const char*>(value + 4);
        if (static_cast<int64_t>(2 * n + 2) > cell.capacity) return false;
        // Only plain ASCII: any other text is decoded by the engine, which
        // knows what to do with every sequence.
        for (size_t i = 0; i < n; ++i)
            if (static_cast<unsigned char>(text[i]) - 1u >= 0x7fu) return false;
        char* out = static_cast<char*>(cell.data);
        for (size_t i = 0; i < n; ++i) {
            const char16_t unit = static_cast<unsigned char>(text[i]);
            std::memcpy(out + 2 * i, &unit, 2);
        }
        const char16_t end = 0;
        std::memcpy(out + 2 * n, &end, 2);
        if (cell.length) *cell.length = static_cast<int64_t>(2 * n);
        return true;
    }
    case KDX_CELL_TIMESTAMP: {
        if (type != BSON_TYPE_DATE_TIME) return false;
        // A date and time is a 64-bit count of milliseconds, read as one.
        const utc_time t = from_milliseconds(read_le<int64_t>(value));
        if (t.year < 1 || t.year > 9999) return false;
        const SQL_TIMESTAMP_STRUCT d{static_cast<SQLSMALLINT>(t.year),
                                     static_cast<SQLUSMALLINT>(t.month),
                                     static_cast<SQLUSMALLINT>(t.day),
                                     static_cast<SQLUSMALLINT>(t.hour),
                                     static_cast<SQLUSMALLINT>(t.minute),
                                     static_cast<SQLUSMALLINT>(t.second),
                                     static_cast<SQLUINTEGER>(t.millisecond * 1000000)};
        std::memcpy(cell.data, &d, sizeof d);
        if (cell.length) *cell.length = sizeof d;
        return true;
    }
    default: return false;
    }
}

} // namespace

int32_t kdx_scan_get_cells(KDXIterator* it, KDXCell* cells, int32_t count) {
    // The elements of a virtual table's array, and a scan whose field map
    // cannot be made, read the general way.
    if (it->mode != KDX_MODE_SCAN || !it->document || it->scan.array_path || !it->table) return 0;
    if (!it->scan.fields || it->scan.fields->table != it->table) {
        it->scan.fields.reset(kdx_field_map_new(it->table));
        if (!it->scan.fields) return 0;
    }
    kdx_field_map* map = it->scan.fields.get();
    // The map holds a place for each column of the table it was made for.
    const int32_t columns = std::min(it->table->column_count, static_cast<int32_t>(map->column_node.size()));
    int32_t done = 0;
    const bson_t* document = it->document;
    // What decides a cell apart from the row's values is read once per
    // call: the map's nodes stay where they are while it lives, and its
    // pass moves only with the document. A column the map does not hold
    // (a missing schema column among them) is left to the general reading.
    const int32_t* const column_node = map->column_node.data();
    kdx_fields_detail::field_node* const nodes = map->nodes.data();
    const uint64_t pass = map->pass;
    // Offsets are left only while offsets_left is set.
    const bool pieces = it->scan.offsets_left != 0;
    for (int32_t i = 0; i < count; ++i) {
        KDXCell& cell = cells[i];
        if (cell.column < 1) continue;
        cell.done = 0;
        if (cell.column > columns) continue;
        const size_t index = static_cast<size_t>(cell.column - 1);
        const int32_t node = column_node[index];
        if (node <= 0) continue;
        // A column read in pieces goes on from where its last piece ended.
        if (pieces && index < it->scan.piece_offsets.size() && it->scan.piece_offsets[index]) continue;
        const kdx_fields_detail::field_node& n = nodes[node];
        const bool found = n.found_in == pass || kdx_field_map_resolve(map, node, document);
        const bson_type_t type = found ? bson_iter_type_unsafe(&n.value) : BSON_TYPE_EOD;
        if (!found || type == BSON_TYPE_NULL) {
            if (!cell.indicator) continue;
            *cell.indicator = SQL_NULL_DATA;
            cell.done = 1;
            ++done;
            continue;
        }
        cell.done = put_cell(cell, type, n.value.raw + n.value.d1) ? 1 : 0;
        done += cell.done;
    }
    return done;
}

int kdx_open_table(KDXIterator* it, const KDXTableInfo* info, bool rows) {
    KDXConnection* c = connection_of(it);
    release_scan(it);
    it->mode = KDX_MODE_NONE;
    it->end_of_data = 0;
    it->documents_read = 0;
    it->scan.row_number = 0;
    it->scan.read_whole = 0;
    it->scan.warned_columns = 0;
    it->scan.array_index = -1;
    if (!info || !c) {
        post(it, "Fails to create collection");
        return KDX_ERROR;
    }
    it->table = kdx_get_table_schema(it->handle, it->statement, info->table, info->catalog, 0);
    if (!it->table) {
        KDX_LOG(c, KDX_LOG_ERROR, "failed to find schema %s.%s", info->catalog, info->table);
        return KDX_ERROR;
    }
    if (rows && it->table->virtual_array) {
        post(it, "Virtual tables read only");
        return KDX_ERROR;
    }
    const char* database = it->table->database && *it->table->database ? it->table->database : info->catalog;
    const char* collection = it->table->collection;
    if (c->client_open && collection && *collection) kdx_take_collection(it, database, collection);
    if (!it->collection) {
        KDX_LOG(c, KDX_LOG_ERROR, "failed to create collection %s.%s", database, collection);
        post(it, "Fails to create collection");
        return KDX_ERROR;
    }
    return KDX_SUCCESS;
}

// Learns once per connection whether the server names every BSON type in
// $type (kdx_type_codes), which the filter's guard depends on. Only a
// document found is an answer: a server may judge a filter only against the
// documents it reads, and so takes any filter of a collection that holds
// none (missing or still empty). Then, as after a failure of another kind,
// it stays unknown, the filter goes out in the form every server takes, and
// the next scan with a filter asks again.
void kdx_learn_type_codes(KDXIterator* it) {
    KDXConnection* c = connection_of(it);
    if (!c || c->type_codes != KDX_TYPE_CODES_UNKNOWN || !it->collection) return;
    // The numbers go first in an $or whose other alternative any document
    // meets: a server that checks them only as it compares a document then
    // meets them on the first one, and the find stops there (a $type of _id
    // alone would have some servers read every document for no match).
    bson_t filter = BSON_INITIALIZER, list, first, id, names, second, exists, opts = BSON_INITIALIZER, projection;
    const owned_bson filter_owner(&filter), opts_owner(&opts);
    bson_append_array_begin(&filter, "$or", -1, &list);
    bson_append_document_begin(&list, "0", -1, &first);
    bson_append_document_begin(&first, "_id", -1, &id);
    bson_append_array_begin(&id, "$type", -1, &names);
    int32_t n = 0;
    for (int32_t type : {12, 13, 14, 15, 19, -1, 127}) bson_append_int32(&names, std::to_string(n++).c_str(), -1, type);
    bson_append_array_end(&id, &names);
    bson_append_document_end(&first, &id);
    bson_append_document_end(&list, &first);
    bson_append_document_begin(&list, "1", -1, &second);
    bson_append_document_begin(&second, "_id", -1, &exists);
    bson_append_bool(&exists, "$exists", -1, true);
    bson_append_document_end(&second, &exists);
    bson_append_document_end(&list, &second);
    bson_append_array_end(&filter, &list);
    BSON_APPEND_DOCUMENT_BEGIN(&opts, "projection", &projection);
    BSON_APPEND_INT32(&projection, "_id", 1);
    bson_append_document_end(&opts, &projection);
    BSON_APPEND_INT64(&opts, "limit", 1);
    BSON_APPEND_BOOL(&opts, "singleBatch", true);
    if (it->time_limit_ms > 0) BSON_APPEND_INT64(&opts, "maxTimeMS", it->time_limit_ms);
    const owned_cursor cursor(mongoc_collection_find_with_opts(it->collection.get(), &filter, &opts, nullptr));
    const bson_t* document = nullptr;
    bson_error_t error;
    const bool compared = mongoc_cursor_next(cursor.get(), &document);
    if (compared) {
        c->type_codes = KDX_TYPE_CODES_ALL;
    } else if (mongoc_cursor_error(cursor.get(), &error) &&
               (error.domain == MONGOC_ERROR_SERVER || error.domain == MONGOC_ERROR_QUERY) &&
               (error.code == 2 || error.code == 238)) {
        // BadValue or NotImplemented: the type numbers themselves refused.
        c->type_codes = KDX_TYPE_CODES_STORED;
    }
    KDX_LOG(c, KDX_LOG_DETAIL, "$type type numbers: %d (0 not known yet, 1 all, 2 only stored types)", c->type_codes);
}

int KDXStartQuery(KDXIterator* it, KDXTableInfo* info, KDXColumnInfo* columns, void*, int32_t restriction_count,
                  ScanRestriction** restrictions) {
    KDXConnection* c = connection_of(it);
    KDX_LOG(c, KDX_LOG_ENTRY, "KDXStartQuery (%p)", static_cast<void*>(it));
    auto done = [c, it](int result) {
        KDX_LOG(c, KDX_LOG_EXIT, "KDXStartQuery (%p), return value %d", static_cast<void*>(it), result);
        return result;
    };
    if (const int opened = kdx_open_table(it, info, false); opened != KDX_SUCCESS) return done(opened);
    if (it->table->virtual_array && it->table->array_path) it->scan.array_path = it->table->array_path;

    owned_bson filter(bson_new());
    if (restriction_count != 0) kdx_learn_type_codes(it);
    kdx_build_filter(it->table, restriction_count, restrictions, filter.get());
    KDX_LOG(c, KDX_LOG_DETAIL, "query: %B", filter.get());
    // The cursor is made at the first fetch (next_document), from the find
    // as it stands here: the filter, which the restrictions given here
    // make, and what the projection and the options are made of.
    it->find_filter = std::move(filter);
    it->find_used.clear();
    if (info && columns) {
        const int32_t count = std::min(info->column_count, it->table->column_count);
        it->find_used.resize(static_cast<size_t>(std::max(count, 0)));
        for (int32_t i = 0; i < count; ++i) it->find_used[static_cast<size_t>(i)] = columns[i].used != 0;
    }
    it->find_time_limit_ms = it->time_limit_ms;
    it->mode = KDX_MODE_SCAN;
    return done(KDX_SUCCESS);
}

namespace {

// The next row of a virtual table: the next element of the current
// document's array, else the first of the next document that has one.
[[gnu::noinline]] int fetch_element(KDXIterator* it) {
    if (it->document && it->scan.array_index >= 0 && bson_iter_next(&it->scan.element_iter)) {
        it->scan.array_index++;
        kdx_reset_offsets(it);
        it->scan.row_number++;
        return KDX_SUCCESS;
    }
    for (bool first = true;; first = false) {
        // Documents without elements give the engine no row, so it cannot
        // check between them: a long run of them is checked here.
        if (!first && kdx_stop_requested(it)) {
            it->end_of_data = 1;
            return KDX_ERROR;
        }
        it->scan.array_index = -1;
        const int result = next_document(it);
        if (result != KDX_SUCCESS) return result;
        if (find_array(it) && bson_iter_next(&it->scan.element_iter)) {
            it->scan.array_index = 0;
            kdx_reset_offsets(it);
            it->scan.row_number++;
            return KDX_SUCCESS;
        }
    }
}

} // namespace

int kdx_scan_fetch(KDXIterator* it) {
    if (it->scan.array_path) return fetch_element(it);
    const int result = next_document(it);
    if (result == KDX_SUCCESS) {
        kdx_reset_offsets(it);
        it->scan.row_number++;
    }
    return result;
}

int kdx_scan_get_data(KDXIterator* it, int32_t number, int32_t c_type, void* buffer, int64_t buffer_length,
                      int64_t* out_length) {
    if (number == -2) {
        bson_iter_t id;
        if (!it->document || !bson_iter_init_find(&id, it->document, "_id")) return put_null(out_length);
        bson_value_t kept;
        if (!keep_identity(it->handle, bson_iter_value(&id), &kept)) {
            post(it, diag_state::backend_memory.format, diag_state::backend_memory);
            return KDX_ERROR;
        }
        if (!buffer || buffer_length < identity_size) {
            post(it, "The buffer is too small for the row identity");
            return KDX_ERROR;
        }
        std::memcpy(buffer, &kept, sizeof kept);
        if (out_length) *out_length = identity_size;
        return KDX_SUCCESS;
    }
    if (number == -1) {
        if (is_text_request(c_type)) {
            const std::string text = std::to_string(it->scan.row_number);
            return put_text_piece(nullptr, text.data(), static_cast<int64_t>(text.size()), buffer, buffer_length,
                                  out_length);
        }
        if (c_type == SQL_C_LONG || c_type == SQL_C_SLONG)
            return put_fixed(it, it->scan.row_number, buffer, buffer_length, out_length);
        return unsupported(it, c_type);
    }
    if (!it->table || number < 1 || number > it->table->column_count) {
        post(it, "Column " + std::to_string(number) + " is not in the table");
        return KDX_ERROR;
    }
    if (!it->document) return put_null(out_length);
    KDXSchemaColumn* column = it->table->columns[number - 1].get();
    std::vector<int32_t>& offsets = it->scan.piece_offsets;
    if (offsets.size() < static_cast<size_t>(it->table->column_count))
        offsets.resize(static_cast<size_t>(it->table->column_count), 0);
    int32_t* place = &offsets[static_cast<size_t>(number - 1)];
    const int result = column_value(it, column, number - 1, place, c_type, buffer, buffer_length, out_length);
    if (*place) it->scan.offsets_left = 1;
    return result;
}
