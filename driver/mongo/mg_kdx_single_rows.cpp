// Row operations of the MongoDB back-end on one document: the keyed read,
// the insert, update and delete. A write is one libmongoc call whose reply
// gives the row count; the documents and filters every row operation sends
// are built here from the engine's values and the table description, and
// are logged only at the detail level. The queued inserts, the changes of
// many rows and the queued keyed changes are in files of their own
// (mg_kdx_queued_inserts.cpp, mg_kdx_many_rows.cpp,
// mg_kdx_queued_changes.cpp), which share what mg_kdx_rowops.h declares.
#include "mg_kdx_rowops.h"
#include "mg_kdx_rowid.h"
#include "mg_owned.h"
#include "numeric.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

const char kdx_log_source[] = "mg_kdx_rowops";

using namespace kdx_rowid;

} // namespace

using namespace kdx_rowops;

namespace kdx_rowops {

KDXConnection* connection_of(const KDXIterator* it) { return it->handle ? it->handle->connection : nullptr; }

void post(KDXIterator* it, const std::string& message, const DiagState& state, int32_t native) {
    kdx_post_error(it->handle, it->statement, state, native, KDX_COMPONENT, message.c_str());
}
void post(KDXIterator* it, const DiagState& state) {
    kdx_post_error(it->handle, it->statement, state, 0, KDX_COMPONENT);
}

// "<operation> error [code,domain]: message", the code as native error.
void post_write_error(KDXIterator* it, const char* operation, const bson_error_t& error) {
    char message[sizeof error.message + 64];
    std::snprintf(message, sizeof message, "%s error [%d,%d]: %s", operation, static_cast<int>(error.code),
                  static_cast<int>(error.domain), error.message);
    // The server's text may quote the values written (a duplicate key
    // does): the log of errors gets the codes alone.
    KDX_LOG(connection_of(it), KDX_LOG_ERROR, "%s error [%d,%d]", operation, static_cast<int32_t>(error.code),
            static_cast<int32_t>(error.domain));
    post(it, message, kdx_error_state(error), static_cast<int32_t>(error.code));
}

} // namespace kdx_rowops

namespace {

// Whether a failed write went without the server's answer: the link failed
// or timed out, or the wait was cancelled, after the write may have been
// sent. The server may or may not have made it.
bool unanswered(const bson_error_t& error) {
    return error.domain == MONGOC_ERROR_STREAM || error.domain == MONGOC_ERROR_SERVER_SELECTION ||
           error.domain == MONGOC_ERROR_CLIENT;
}

} // namespace

namespace kdx_rowops {

// A failed write's count: what its answered parts changed, told as not
// the whole when the failure left the server's answer out.
void count_failure(int32_t* row_count, const bson_error_t& error) {
    if (row_count && unanswered(error)) *row_count = kdx_unanswered(*row_count);
}

// The count a write's reply gives under `name`; 0 without one.
int32_t reply_count(const bson_t* reply, const char* name) {
    bson_iter_t iter;
    if (!bson_iter_init_find(&iter, reply, name) || !BSON_ITER_HOLDS_NUMBER(&iter)) return 0;
    return static_cast<int32_t>(bson_iter_as_int64(&iter));
}

} // namespace kdx_rowops

namespace {

std::string column_name(const KDXColumnValue& entry) { return entry.column ? entry.column->name : "?"; }

// Posts a state whose one argument is the entry's column.
void post_column(KDXIterator* it, const DiagState& state, const KDXColumnValue& entry) {
    kdx_post_error(it->handle, it->statement, state, 0, KDX_COMPONENT, column_name(entry).c_str());
}

// The table description's column of an entry; null after posting.
const KDXSchemaColumn* column_of(KDXIterator* it, const KDXColumnValue& entry) {
    const KDXSchemaColumn* column = entry.column ? kdx_described_column(it->table, entry.column) : nullptr;
    if (!column || column->mongo_type < 0) post(it, "Column " + column_name(entry) + " is not in the table");
    return column && column->mongo_type >= 0 ? column : nullptr;
}

// The dotted path of an entry's field for a filter or an update; false
// after posting when its field cannot be named so (a name that holds a dot
// or starts with '$').
bool path_of(KDXIterator* it, const KDXColumnValue& entry, const KDXSchemaColumn* column, std::string* path) {
    if (kdx_plain_path(column, path)) return true;
    post(it, "The field of column " + column_name(entry) + " cannot be named in a filter or an update");
    return false;
}

// A long value read whole through the engine's services. The reads have
// the semantics of text (each fills the room offered but one byte), so
// each is offered the bytes still missing and one more.
bool read_long(KDXIterator* it, Value* value, std::string* out) {
    KDXHandle* h = it->handle;
    if (!h || !h->service) return false;
    const int32_t total = kdx_long_length(h, value);
    if (total < 0) return false;
    DALServiceRequest request{};
    request.long_rewind.value = value;
    h->service(DAL_SVC_LONG_REWIND, &request);
    out->assign(static_cast<size_t>(total) + 1, '\0');
    int32_t done = 0;
    while (done < total) {
        request = DALServiceRequest{};
        request.long_read.value = value;
        request.long_read.buffer = out->data() + done;
        request.long_read.buffer_length = total - done + 1;
        h->service(DAL_SVC_LONG_READ, &request);
        const int32_t result = request.long_read.result;
        if (result != 0 && result != 1) return false;
        // The length reported is what was left before the read.
        const int32_t left = total - done;
        const int32_t got = result == 1 ? left : std::min(request.long_read.length_read, left);
        if (got <= 0) return false;
        done += got;
    }
    out->resize(static_cast<size_t>(total));
    return true;
}

bool hex_object_id(const char* text, size_t size, bool lower_only) {
    if (size != 24) return false;
    for (size_t i = 0; i < size; ++i) {
        const char ch = text[i];
        const bool digit =
            (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (!lower_only && ch >= 'A' && ch <= 'F');
        if (!digit) return false;
    }
    return true;
}

// A text's bytes: its length counts them all, NUL bytes inside included.
std::string text_of(const Value* value) {
    const char* text = value->data.text;
    return text && value->length > 0 ? std::string(text, static_cast<size_t>(value->length)) : std::string();
}

// A NUMERIC's digits at its own scale: 1.50 goes to a Decimal128 or a text
// field as 1.50, which keeps the scale the value was given.
bool numeric_text(const Value* value, std::string* out) {
    char text[256];
    int32_t length = 0;
    if (numeric_to_scaled_string(&value->data.numeric, text, sizeof text, &length) != 0) return false;
    out->assign(text, strnlen(text, sizeof text));
    return true;
}

bool append_numeric_decimal(bson_t* holder, const Value* value, const char* key = "", int key_length = 0) {
    std::string text;
    bson_decimal128_t decimal;
    return numeric_text(value, &text) && bson_decimal128_from_string(text.c_str(), &decimal) &&
           bson_append_decimal128(holder, key, key_length, &decimal);
}

// A NUMERIC value in the numeric type of the field it goes to: a Decimal128
// as it is, a double as the nearest double, a whole number as an integer
// when it fits the field's type, a number with a fraction as a double when
// one holds it. 1 when appended, 0 when the field's type takes no such form (the value is
// then written as its text).
int numeric_in_field_type(const Value* value, int32_t field_type, bson_t* holder, const char* key, int key_length) {
    if (field_type == BSON_TYPE_DECIMAL128) return append_numeric_decimal(holder, value, key, key_length) ? 1 : -1;
    std::string text;
    if (!numeric_text(value, &text)) return 0;
    if (field_type == BSON_TYPE_DOUBLE)
        return bson_append_double(holder, key, key_length, std::strtod(text.c_str(), nullptr)) ? 1 : -1;
    if (field_type != BSON_TYPE_INT32 && field_type != BSON_TYPE_INT64) return 0;
    errno = 0;
    char* end = nullptr;
    const long long whole = std::strtoll(text.c_str(), &end, 10);
    // A fraction an integer field cannot hold: a double when its 15 digits
    // keep the number (the numeric type every server stores), else the text.
    if (end != text.c_str() && *end == '.' && std::strspn(end + 1, "0") != std::strlen(end + 1)) {
        const size_t first = text.find_first_of("123456789");
        size_t digits = 0;
        for (size_t i = first; i < text.size(); ++i) digits += text[i] != '.';
        if (digits > 15) return 0;
        return bson_append_double(holder, key, key_length, std::strtod(text.c_str(), nullptr)) ? 1 : -1;
    }
    // Zeros after the point (5.00) leave a whole number.
    if (end != text.c_str() && *end == '.') end += std::strlen(end);
    if (errno != 0 || end == text.c_str() || *end != '\0') return 0;
    if (field_type == BSON_TYPE_INT32 && whole >= INT32_MIN && whole <= INT32_MAX)
        return bson_append_int32(holder, key, key_length, static_cast<int32_t>(whole)) ? 1 : -1;
    return bson_append_int64(holder, key, key_length, whole) ? 1 : -1;
}

// Whether a key is an array position as an array's document spells it:
// digits without a leading zero.
bool index_key(const std::string& key) {
    if (key.empty() || key.size() > 9 || (key[0] == '0' && key.size() > 1)) return false;
    return std::all_of(key.begin(), key.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

// Whether a document's keys are the positions 0, 1, 2 ... of an array.
bool array_keys(const bson_t* document) {
    bson_iter_t iter;
    if (!bson_iter_init(&iter, document)) return false;
    for (uint32_t expected = 0; bson_iter_next(&iter); ++expected)
        if (std::to_string(expected) != bson_iter_key(&iter)) return false;
    return true;
}

// One JSON document or array, and nothing after it, into `out`.
bool parse_json(const std::string& text, bson_t* out) {
    bson_json_reader_t* reader = bson_json_data_reader_new(false, 0);
    if (!reader) return false;
    bson_json_data_reader_ingest(reader, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    bson_error_t error;
    bson_t rest = BSON_INITIALIZER;
    const owned_bson rest_owner(&rest);
    const bool one =
        bson_json_reader_read(reader, out, &error) == 1 && bson_json_reader_read(reader, &rest, &error) == 0;
    bson_json_reader_destroy(reader);
    return one;
}

// Text assigned to a field that holds documents or arrays, and no text, as
// the container its JSON spells. An array is also taken in the form a read
// shows it ({"0": .., "1": ..}) when the field holds no documents. 1 when
// appended, 0 when the text is no JSON of a kind the field holds, -1 when
// memory ran out.
int json_container(const std::string& text, uint32_t types, bson_t* holder, const char* key, int key_length) {
    const bool documents = types & kdx_bson_type_bit(BSON_TYPE_DOCUMENT);
    const bool arrays = types & kdx_bson_type_bit(BSON_TYPE_ARRAY);
    const size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos || (text[start] != '{' && text[start] != '[')) return 0;
    bson_t parsed = BSON_INITIALIZER;
    const owned_bson parsed_owner(&parsed);
    if (!parse_json(text, &parsed)) return 0;
    const bool as_array = text[start] == '[' || !documents;
    if (as_array ? !arrays || !array_keys(&parsed) : !documents) return 0;
    const bool appended = as_array ? bson_append_array(holder, key, key_length, &parsed)
                                   : bson_append_document(holder, key, key_length, &parsed);
    return appended ? 1 : -1;
}

// A number assigned to a field that holds text and nothing else, as its
// text: a text stays a text. False for a value that is no number.
bool number_as_text(const Value* value, std::string* out) {
    char text[64];
    switch (value->type) {
    case VT_INTEGER: *out = std::to_string(value->data.integer); return true;
    case VT_BIGINT: *out = std::to_string(value->data.bigint); return true;
    case VT_NUMERIC: return numeric_text(value, out);
    case VT_DOUBLE:
        if (!std::isfinite(value->data.dbl)) return false;
        // The shortest form that reads back as the same double.
        for (int digits = 15; digits <= 17; ++digits) {
            std::snprintf(text, sizeof text, "%.*g", digits, value->data.dbl);
            if (std::strtod(text, nullptr) == value->data.dbl) break;
        }
        *out = text;
        return true;
    default: return false;
    }
}

// The bytes of a text or long value, read whole; false after posting.
bool whole_text(KDXIterator* it, const KDXColumnValue& entry, std::string* out) {
    if (entry.value->type == VT_STRING) {
        *out = text_of(entry.value);
        return true;
    }
    if (read_long(it, entry.value, out)) return true;
    post(it, "Fails to read the long value of column " + column_name(entry));
    return false;
}

// A text written into a field of documents or arrays: the container its
// JSON spells, or an error (22018) with nothing written.
int written_container(KDXIterator* it, const KDXColumnValue& entry, uint32_t types, bson_t* holder, const char* key,
                      int key_length) {
    std::string text;
    if (!whole_text(it, entry, &text)) return -1;
    const int made = json_container(text, types, holder, key, key_length);
    if (made > 0) return 1;
    if (made < 0) {
        post_column(it, diag_state::backend_value_memory, entry);
        return -1;
    }
    const bool documents = types & kdx_bson_type_bit(BSON_TYPE_DOCUMENT);
    const bool arrays = types & kdx_bson_type_bit(BSON_TYPE_ARRAY);
    const char* kind = documents && arrays ? "a document or an array" : documents ? "a document" : "an array";
    kdx_post_error(it->handle, it->statement, diag_state::backend_json_text, 0, KDX_COMPONENT,
                   column_name(entry).c_str(), kind);
    return -1;
}

} // namespace

namespace kdx_rowops {

// A value to write into a column, as the element `key` of `holder` (by
// default ""). 1 when appended, 0 for NULL, -1 after posting.
int written_value(KDXIterator* it, const KDXColumnValue& entry, const KDXSchemaColumn* column, bson_t* holder,
                  const char* key, int key_length) {
    Value* value = entry.value;
    if (!value || value->null_indicator != 0) return 0;
    const uint32_t types = kdx_field_types(column);
    const uint32_t text_bit = kdx_bson_type_bit(BSON_TYPE_UTF8);
    const uint32_t containers = kdx_bson_type_bit(BSON_TYPE_DOCUMENT) | kdx_bson_type_bit(BSON_TYPE_ARRAY);
    if (std::string number; types == text_bit && number_as_text(value, &number)) {
        if (!bson_append_utf8(holder, key, key_length, number.data(), static_cast<int>(number.size()))) {
            post_column(it, diag_state::backend_value_memory, entry);
            return -1;
        }
        return 1;
    }
    if ((types & containers) && !(types & text_bit) && (value->type == VT_STRING || value->type == VT_LONG_STRING))
        return written_container(it, entry, types, holder, key, key_length);
    switch (value->type) {
    case VT_LONG_STRING:
    case VT_LONG_BINARY: {
        std::string data;
        if (!whole_text(it, entry, &data)) return -1;
        const bool appended =
            value->type == VT_LONG_STRING
                ? bson_append_utf8(holder, key, key_length, data.data(), static_cast<int>(data.size()))
                : bson_append_binary(holder, key, key_length, BSON_SUBTYPE_BINARY,
                                     reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint32_t>(data.size()));
        if (!appended) break;
        return 1;
    }
    case VT_STRING: {
        // Text stays text unless the field holds ObjectIds and the text is
        // one: a text that is not a number or an identifier is not made one.
        // Read in place: the rows of a parameter array each come this way.
        // (An empty text keeps a pointer: libbson writes a null one as NULL.)
        const std::string_view text = value->data.text && value->length > 0
                                          ? std::string_view(value->data.text, static_cast<size_t>(value->length))
                                          : std::string_view("", 0);
        if (column->mongo_type == BSON_TYPE_OID && hex_object_id(text.data(), text.size(), false)) {
            bson_oid_t oid;
            bson_oid_init_from_string(&oid, std::string(text).c_str());
            if (!bson_append_oid(holder, key, key_length, &oid)) break;
            return 1;
        }
        // A Decimal128 field reads as text; a text that is a decimal number
        // goes back as one.
        bson_decimal128_t decimal;
        if (column->mongo_type == BSON_TYPE_DECIMAL128 && text.find('\0') == std::string_view::npos &&
            bson_decimal128_from_string(std::string(text).c_str(), &decimal)) {
            if (!bson_append_decimal128(holder, key, key_length, &decimal)) break;
            return 1;
        }
        if (!bson_append_utf8(holder, key, key_length, text.data(), static_cast<int>(text.size()))) break;
        return 1;
    }
    case VT_NUMERIC:
        if (const int made = numeric_in_field_type(value, column->mongo_type, holder, key, key_length); made != 0) {
            if (made < 0) break;
            return 1;
        }
        [[fallthrough]];
    default: {
        bson_value_t converted;
        char* owned = nullptr;
        const int made = value_to_bson(value, it->statement, &converted, bson_type_name(column->mongo_type), &owned);
        const bool appended = made && bson_append_value(holder, key, key_length, &converted);
        bson_free(owned);
        if (!made) {
            post(it, "The value of column " + column_name(entry) + " has no BSON form");
            return -1;
        }
        if (!appended) break;
        return 1;
    }
    }
    post_column(it, diag_state::backend_value_memory, entry);
    return -1;
}

} // namespace kdx_rowops

namespace {

// A key's value as the element "" of `holder`, when the server's equality
// on it selects exactly the documents whose field the engine read as this
// value; otherwise false after posting. Numbers compare by value across
// the numeric types; a text matches only itself, or, in a field of
// nothing but ObjectIds, the ObjectId it spells. Values the engine read
// with a loss (a date cut from a date-time, a time, a timestamp finer than
// milliseconds) or that are ambiguous between the field's types are not
// used: the write would address another document or none.
bool key_value(KDXIterator* it, const KDXColumnValue& key, const KDXSchemaColumn* column, bson_t* holder) {
    const Value* value = key.value;
    if (value->null_indicator != 0) return bson_append_null(holder, "", 0);
    const uint32_t types = kdx_field_types(column);
    const uint32_t oid = kdx_bson_type_bit(BSON_TYPE_OID), boolean = kdx_bson_type_bit(BSON_TYPE_BOOL);
    bool usable = false, appended = false;
    switch (value->type) {
    case VT_STRING: {
        const std::string text = text_of(value);
        const bool spells_oid = hex_object_id(text.data(), text.size(), true);
        if (spells_oid && types == oid) {
            bson_oid_t id;
            bson_oid_init_from_string(&id, text.c_str());
            usable = true;
            appended = bson_append_oid(holder, "", 0, &id);
        } else if (!(spells_oid && (types & oid))) {
            usable = true;
            appended = bson_append_utf8(holder, "", 0, text.data(), static_cast<int>(text.size()));
        }
        break;
    }
    case VT_INTEGER:
        if (!(types & boolean)) {
            usable = true;
            appended = bson_append_int32(holder, "", 0, value->data.integer);
        } else if (types == boolean && (value->data.integer == 0 || value->data.integer == 1)) {
            usable = true;
            appended = bson_append_bool(holder, "", 0, value->data.integer != 0);
        }
        break;
    case VT_BIT:
        if (types == boolean) {
            usable = true;
            appended = bson_append_bool(holder, "", 0, (value->data.integer & 0xFF) != 0);
        }
        break;
    case VT_BIGINT:
        usable = true;
        appended = bson_append_int64(holder, "", 0, value->data.bigint);
        break;
    case VT_DOUBLE:
        usable = !std::isnan(value->data.dbl);
        appended = usable && bson_append_double(holder, "", 0, value->data.dbl);
        break;
    case VT_NUMERIC:
        // A Decimal128 equals every number of the same value.
        usable = true;
        appended = append_numeric_decimal(holder, value);
        break;
    case VT_TIMESTAMP:
        if (value->data.timestamp.fraction % 1000000 == 0) {
            bson_value_t converted;
            char* owned = nullptr;
            usable = value_to_bson(value, it->statement, &converted, "DATE_TIME", &owned) != 0;
            appended = usable && bson_append_value(holder, "", 0, &converted);
            bson_free(owned);
        }
        break;
    case VT_BINARY: {
        int32_t n = value->data_length;
        if (value->length > 0 && n > value->length) n = value->length;
        usable = true;
        appended = bson_append_binary(holder, "", 0, BSON_SUBTYPE_BINARY, value->data.bytes,
                                      value->data.bytes && n > 0 ? static_cast<uint32_t>(n) : 0);
        break;
    }
    default: break;
    }
    if (!usable) {
        post(it, "The key value of column " + column_name(key) + " cannot select its document");
        return false;
    }
    if (!appended) post(it, diag_state::backend_memory);
    return appended;
}

// The first element of a holder.
const bson_value_t* held_value(const bson_t* holder, bson_iter_t* iter) {
    return bson_iter_init(iter, holder) && bson_iter_next(iter) ? bson_iter_value(iter) : nullptr;
}

// The fields of a new document as a tree: a nested column's value goes
// into the document or array of its path's first components.
struct field_node {
    std::string name;
    const bson_t* value = nullptr; // a holder; none for a container of nested fields
    std::vector<field_node> children;
    // The description says the field holds documents, never arrays.
    bool document_only = false;
};

// Whether a container of nested fields is an array: each of its fields
// named by a position, and the field not known to hold documents alone.
// The sample describes top-level containers only; deeper, an array is
// known by its positions.
bool array_node(const field_node& node) {
    return !node.document_only && !node.children.empty() &&
           std::all_of(node.children.begin(), node.children.end(),
                       [](const field_node& child) { return index_key(child.name); });
}

bool append_node(bson_t* parent, const char* key, int length, const field_node& node);

bool append_nodes(bson_t* document, const std::vector<field_node>& nodes) {
    for (const field_node& node : nodes)
        if (!append_node(document, node.name.data(), static_cast<int>(node.name.size()), node)) return false;
    return true;
}

// An array's elements in the order of their positions; a position that no
// column gives holds null, so that each element stays where it was read.
bool append_elements(bson_t* array, const std::vector<field_node>& children) {
    std::vector<const field_node*> at;
    for (const field_node& child : children) {
        const size_t position = std::stoul(child.name);
        if (position >= at.size()) at.resize(position + 1, nullptr);
        at[position] = &child;
    }
    for (size_t position = 0; position < at.size(); ++position) {
        const std::string key = std::to_string(position);
        const int length = static_cast<int>(key.size());
        if (!(at[position] ? append_node(array, key.data(), length, *at[position])
                           : bson_append_null(array, key.data(), length)))
            return false;
    }
    return true;
}

bool append_node(bson_t* parent, const char* key, int length, const field_node& node) {
    if (node.value) {
        bson_iter_t iter;
        const bson_value_t* value = held_value(node.value, &iter);
        return value && bson_append_value(parent, key, length, value);
    }
    bson_t child;
    const bool array = array_node(node);
    if (!(array ? bson_append_array_begin(parent, key, length, &child)
                : bson_append_document_begin(parent, key, length, &child)))
        return false;
    const bool ok = array ? append_elements(&child, node.children) : append_nodes(&child, node.children);
    const bool ended = array ? bson_append_array_end(parent, &child) : bson_append_document_end(parent, &child);
    return ended && ok;
}

// The components of a column's field: its path, or its name as one.
std::vector<std::string> components_of(const KDXSchemaColumn* column) {
    if (!column->path.empty()) return column->path;
    return {column->mongo_name ? column->mongo_name : ""};
}

// Whether the description has a column for the field of the first `count`
// components that holds documents and never arrays.
bool documents_only(const KDXTableSchema* table, const std::vector<std::string>& components, size_t count) {
    const uint32_t document = kdx_bson_type_bit(BSON_TYPE_DOCUMENT), array = kdx_bson_type_bit(BSON_TYPE_ARRAY);
    for (int32_t i = 0; table && i < table->column_count; ++i) {
        const KDXSchemaColumn* column = table->columns[i].get();
        const std::vector<std::string> path = components_of(column);
        if (path.size() != count || !std::equal(path.begin(), path.end(), components.begin())) continue;
        const uint32_t types = kdx_field_types(column);
        if ((types & document) && !(types & array)) return true;
    }
    return false;
}

} // namespace

namespace kdx_rowops {

logged_call::logged_call(KDXIterator* iterator, const char* operation) : it(iterator), name(operation) {
    KDX_LOG(connection_of(it), KDX_LOG_ENTRY, "%s (%p)", name, static_cast<void*>(it));
}

int logged_call::done(int result) const {
    KDX_LOG(connection_of(it), KDX_LOG_EXIT, "%s (%p) return value %d", name, static_cast<void*>(it), result);
    return result;
}

} // namespace kdx_rowops

namespace {

bool keys_present(KDXIterator* it, int32_t key_count, const KDXColumnValue* keys) {
    bool present = key_count > 0 && keys;
    for (int32_t i = 0; present && i < key_count; ++i) present = keys[i].value != nullptr;
    if (!present) post(it, "The key of the row is missing");
    return present;
}

} // namespace

namespace kdx_rowops {

// Whether two values are the same BSON: the same type and the same bytes.
bool same_bson(const bson_value_t* a, const bson_value_t* b) {
    bson_t left = BSON_INITIALIZER, right = BSON_INITIALIZER;
    const owned_bson left_owner(&left), right_owner(&right);
    return bson_append_value(&left, "", 0, a) && bson_append_value(&right, "", 0, b) && bson_equal(&left, &right);
}

// A top-level field name a filter gives as itself: no path, no operator.
bool plain_field_name(const char* name) { return name && *name && *name != '$' && !std::strchr(name, '.'); }

bool read_document(const KDXIterator* it, bson_t** out) {
    *out = nullptr;
    if (!it->scan.read_whole || it->mode != KDX_MODE_SCAN || !it->document || it->scan.array_path) return true;
    *out = bson_copy(it->document);
    return *out != nullptr;
}

int append_read_guard(KDXIterator* it, const bson_t* read, bson_t* selector) {
    bson_iter_t id, at;
    if (!bson_iter_init_find(&at, selector, "_id") || !bson_iter_init_find(&id, read, "_id") ||
        !same_bson(bson_iter_value(&id), bson_iter_value(&at))) {
        post(it, "The row read is not the row changed");
        return KDX_ERROR;
    }
    bool appended = true;
    auto equal = [&](const char* name, const bson_value_t* value) {
        bson_t condition;
        appended = appended && bson_append_document_begin(selector, name, -1, &condition) &&
                   bson_append_value(&condition, "$eq", 3, value) && bson_append_document_end(selector, &condition);
    };
    bson_iter_t field;
    for (bool more = bson_iter_init(&field, read) && bson_iter_next(&field); more; more = bson_iter_next(&field)) {
        // A field the keys name is compared by them already.
        const char* name = bson_iter_key(&field);
        bson_iter_t keyed;
        if (plain_field_name(name) && !bson_iter_init_find(&keyed, selector, name))
            equal(name, bson_iter_value(&field));
    }
    // A column's field the read did not find must still be absent (or
    // null, which reads the same).
    bson_value_t null{};
    null.value_type = BSON_TYPE_NULL;
    for (int32_t i = 0; it->table && i < it->table->column_count; ++i) {
        const KDXSchemaColumn* column = it->table->columns[i].get();
        const char* top = column && !column->path.empty() ? column->path[0].c_str()
                          : column                        ? column->mongo_name.c_str()
                                                          : nullptr;
        bson_iter_t found;
        if (!plain_field_name(top) || bson_iter_init_find(&found, read, top) ||
            bson_iter_init_find(&found, selector, top))
            continue;
        equal(top, &null);
    }
    if (!appended) {
        post(it, diag_state::backend_memory);
        return KDX_ERROR;
    }
    return KDX_SUCCESS;
}

int build_selector(KDXIterator* it, int32_t key_count, const KDXColumnValue* keys, bson_t* selector,
                   bool* by_identity) {
    *by_identity = false;
    if (!keys_present(it, key_count, keys)) return KDX_ERROR;
    for (int32_t i = 0; i < key_count; ++i) {
        const KDXColumnValue& key = keys[i];
        if (key.number == -2) {
            // The row identity: the BSON value record KDXGetData column -2
            // handed out, its data in the connection's copies.
            bson_value_t identity;
            const Value* v = key.value;
            const bool sized = v->null_indicator == 0 && v->type == VT_BINARY && v->data.bytes &&
                               v->data_length == static_cast<int32_t>(sizeof identity);
            if (sized) std::memcpy(&identity, v->data.bytes, sizeof identity);
            if (!sized || !known_identity(it->handle, &identity)) {
                post(it, "The row identity is not usable");
                return KDX_ERROR;
            }
            if (!bson_append_value(selector, "_id", 3, &identity)) {
                post(it, diag_state::backend_memory);
                return KDX_ERROR;
            }
            *by_identity = true;
            continue;
        }
        const KDXSchemaColumn* column = column_of(it, key);
        std::string path;
        if (!column || !path_of(it, key, column, &path)) return KDX_ERROR;
        bson_t holder = BSON_INITIALIZER;
        const owned_bson holder_owner(&holder);
        if (!key_value(it, key, column, &holder)) return KDX_ERROR;
        bson_iter_t iter;
        const bson_value_t* value = held_value(&holder, &iter);
        if (!value || !bson_append_value(selector, path.c_str(), -1, value)) {
            post(it, diag_state::backend_memory);
            return KDX_ERROR;
        }
    }
    if (bson_empty(selector)) {
        post(it, "The key of the row is missing");
        return KDX_ERROR;
    }
    return KDX_SUCCESS;
}

// The field name of a column whose field is a top-level one; none for a
// nested field.
const char* top_level_name(const KDXSchemaColumn* column) {
    if (column->path.empty()) return column->mongo_name ? column->mongo_name : "";
    return column->path.size() == 1 ? column->path[0].c_str() : nullptr;
}

namespace {

// The document of values whose fields are all top-level ones, each value
// in the order the tree would give it (the order of the values), without
// the tree: the rows of a parameter array are built here one after another.
// 1 when built, 0 when some field is nested (nothing appended), -1 after
// posting.
int build_flat_document(KDXIterator* it, int32_t value_count, const KDXColumnValue* values, bson_t* document) {
    std::vector<std::pair<const KDXColumnValue*, const KDXSchemaColumn*>> fields;
    fields.reserve(static_cast<size_t>(value_count));
    for (int32_t i = 0; values && i < value_count; ++i) {
        const KDXColumnValue& entry = values[i];
        if (!entry.value || entry.value->null_indicator != 0) continue;
        const KDXSchemaColumn* column = column_of(it, entry);
        if (!column) return -1;
        if (!top_level_name(column)) return 0;
        fields.emplace_back(&entry, column);
    }
    std::vector<const char*> names;
    names.reserve(fields.size());
    for (const auto& [entry, column] : fields) {
        const char* name = top_level_name(column);
        if (std::any_of(names.begin(), names.end(), [&](const char* n) { return std::strcmp(n, name) == 0; })) {
            // The value's own failure, if it has one, is told first.
            bson_t holder = BSON_INITIALIZER;
            const owned_bson holder_owner(&holder);
            if (written_value(it, *entry, column, &holder) < 0) return -1;
            post(it, "Column " + column_name(*entry) + " and another column give the same field");
            return -1;
        }
        // Straight into the document: no element to copy over.
        const int written = written_value(it, *entry, column, document, name, static_cast<int>(std::strlen(name)));
        if (written < 0) return -1;
        if (written == 0) continue;
        names.push_back(name);
    }
    return 1;
}

} // namespace

int build_document(KDXIterator* it, int32_t value_count, const KDXColumnValue* values, bson_t* document) {
    if (const int flat = build_flat_document(it, value_count, values, document); flat != 0)
        return flat == 1 ? KDX_SUCCESS : KDX_ERROR;
    std::vector<owned_bson> holders;
    std::vector<field_node> top;
    for (int32_t i = 0; values && i < value_count; ++i) {
        const KDXColumnValue& entry = values[i];
        if (!entry.value || entry.value->null_indicator != 0) continue;
        const KDXSchemaColumn* column = column_of(it, entry);
        if (!column) return KDX_ERROR;
        holders.emplace_back(bson_new());
        const int written = written_value(it, entry, column, holders.back().get());
        if (written < 0) return KDX_ERROR;
        if (written == 0) continue;
        std::vector<field_node>* level = &top;
        const std::vector<std::string> components = components_of(column);
        for (size_t k = 0; k < components.size(); ++k) {
            const bool last = k + 1 == components.size();
            field_node* node = nullptr;
            for (field_node& n : *level)
                if (n.name == components[k]) node = &n;
            // Two columns for one field, or a value where another column
            // needs a document: no document can hold both.
            if (node && (last || node->value)) {
                post(it, "Column " + column_name(entry) + " and another column give the same field");
                return KDX_ERROR;
            }
            if (!node) {
                level->push_back(field_node{components[k], nullptr, {}, false});
                node = &level->back();
                if (!last) node->document_only = documents_only(it->table, components, k + 1);
            }
            if (last) node->value = holders.back().get();
            level = &node->children;
        }
    }
    if (!append_nodes(document, top)) {
        post(it, diag_state::backend_memory);
        return KDX_ERROR;
    }
    return KDX_SUCCESS;
}

namespace {

// An integer written into a field that holds a 64-bit integer or a double
// takes that field's type, and a number written into a field that holds
// text is its text, as the value the field held was: the column's type
// comes from a sample and does not retype a document's field. `text` holds
// the characters of a number made text.
void keep_stored_number_type(const bson_t* read, const std::string& path, const Value* written, bson_value_t* value,
                             std::string* text) {
    const bool number = value->value_type == BSON_TYPE_INT32 || value->value_type == BSON_TYPE_INT64 ||
                        value->value_type == BSON_TYPE_DOUBLE;
    bson_iter_t top, found;
    if (!read || !bson_iter_init(&top, read) || !bson_iter_find_descendant(&top, path.c_str(), &found)) return;
    // A number of any kind written into a field that holds a Decimal128
    // stays a decimal, of its exact digits: 2.5 + 1 is the decimal 3.5,
    // never a double, and a sum of 30 digits never a text.
    if (BSON_ITER_HOLDS_DECIMAL128(&found) && value->value_type != BSON_TYPE_DECIMAL128) {
        std::string digits;
        const bool numeric = written->type == VT_NUMERIC || written->type == VT_INTEGER || written->type == VT_BIGINT ||
                             written->type == VT_DOUBLE;
        bson_decimal128_t decimal;
        if (numeric && number_as_text(written, &digits) && bson_decimal128_from_string(digits.c_str(), &decimal)) {
            value->value_type = BSON_TYPE_DECIMAL128;
            value->value.v_decimal128 = decimal;
        }
        return;
    }
    if (!number) return;
    if (BSON_ITER_HOLDS_UTF8(&found)) {
        if (!number_as_text(written, text)) return;
        value->value_type = BSON_TYPE_UTF8;
        value->value.v_utf8.str = text->data();
        value->value.v_utf8.len = static_cast<uint32_t>(text->size());
        return;
    }
    if (value->value_type == BSON_TYPE_DOUBLE) return;
    const int64_t whole = value->value_type == BSON_TYPE_INT32 ? value->value.v_int32 : value->value.v_int64;
    switch (bson_iter_type(&found)) {
    case BSON_TYPE_INT64:
        value->value_type = BSON_TYPE_INT64;
        value->value.v_int64 = whole;
        break;
    case BSON_TYPE_DOUBLE:
        // Only where the double holds the integer exactly.
        if (whole >= -(int64_t{1} << 53) && whole <= (int64_t{1} << 53)) {
            value->value_type = BSON_TYPE_DOUBLE;
            value->value.v_double = static_cast<double>(whole);
        }
        break;
    default: break;
    }
}

} // namespace

int build_update(KDXIterator* it, int32_t value_count, const KDXColumnValue* values, bson_t* update,
                 const bson_t* read) {
    bson_t set = BSON_INITIALIZER, unset = BSON_INITIALIZER;
    const owned_bson set_owner(&set), unset_owner(&unset);
    for (int32_t i = 0; values && i < value_count; ++i) {
        const KDXColumnValue& entry = values[i];
        // An assigned column without a value (SET c = DEFAULT) keeps its
        // field as it is: a document has no default to write.
        if (entry.set != 1 || !entry.value) continue;
        const KDXSchemaColumn* column = column_of(it, entry);
        std::string path;
        if (!column || !path_of(it, entry, column, &path)) return KDX_ERROR;
        if (entry.value->null_indicator != 0) {
            if (!bson_append_utf8(&unset, path.c_str(), -1, "", 0)) {
                post(it, diag_state::backend_memory);
                return KDX_ERROR;
            }
            continue;
        }
        bson_t holder = BSON_INITIALIZER;
        const owned_bson holder_owner(&holder);
        if (written_value(it, entry, column, &holder) < 0) return KDX_ERROR;
        bson_iter_t iter;
        const bson_value_t* held = held_value(&holder, &iter);
        bson_value_t kept{};
        std::string kept_text;
        if (held) {
            kept = *held;
            keep_stored_number_type(read, path, entry.value, &kept, &kept_text);
        }
        if (!held || !bson_append_value(&set, path.c_str(), -1, &kept)) {
            post(it, diag_state::backend_memory);
            return KDX_ERROR;
        }
    }
    const bool ok = (bson_empty(&set) || bson_append_document(update, "$set", 4, &set)) &&
                    (bson_empty(&unset) || bson_append_document(update, "$unset", 6, &unset));
    if (!ok) {
        post(it, diag_state::backend_memory);
        return KDX_ERROR;
    }
    return KDX_SUCCESS;
}

} // namespace kdx_rowops

int KDXFetchRow(KDXIterator* it, KDXTableInfo* info, KDXColumnInfo* columns, int32_t key_count, KDXColumnValue* keys) {
    const logged_call call(it, "KDXFetchRow");
    KDXConnection* c = connection_of(it);
    if (key_count == 0) return call.done(KDX_NO_DATA);
    if (const int opened = kdx_open_table(it, info, true); opened != KDX_SUCCESS) return call.done(opened);
    bson_t selector = BSON_INITIALIZER, projection = BSON_INITIALIZER, opts = BSON_INITIALIZER;
    const owned_bson selector_owner(&selector), projection_owner(&projection), opts_owner(&opts);
    bool by_identity = false;
    if (build_selector(it, key_count, keys, &selector, &by_identity) != KDX_SUCCESS) return call.done(KDX_ERROR);
    KDX_LOG(c, KDX_LOG_DETAIL, "query: %B", &selector);
    // By its identity the row is read whole (a change computed from it is
    // guarded by all it holds); by other keys with the fields a scan of the
    // statement would read.
    if (!by_identity) kdx_build_projection(it->table, info, columns, &projection);
    KDX_LOG(c, KDX_LOG_DETAIL, "fields: %B", &projection);
    if (!bson_empty(&projection)) BSON_APPEND_DOCUMENT(&opts, "projection", &projection);
    // The keys address one document: the cursor ends after it.
    BSON_APPEND_INT64(&opts, "limit", 1);
    BSON_APPEND_BOOL(&opts, "singleBatch", true);
    it->cursor.reset(mongoc_collection_find_with_opts(it->collection.get(), &selector, &opts, nullptr));
    it->mode = KDX_MODE_SCAN;
    const int fetched = kdx_scan_fetch(it);
    it->scan.read_whole = by_identity && fetched == KDX_SUCCESS;
    return call.done(fetched);
}

namespace {

// A field whose own name holds a dot is written as it was read; the other
// checks of a new document stay.
constexpr int32_t insert_validation =
    BSON_VALIDATE_UTF8 | BSON_VALIDATE_UTF8_ALLOW_NULL | BSON_VALIDATE_EMPTY_KEYS | BSON_VALIDATE_DOLLAR_KEYS;

} // namespace

namespace kdx_rowops {

// The document an insert of the row writes, logged; KDX_ERROR (or the
// table's failure to open) after posting. `opened`: the iterator holds the
// table already.
int insert_document(KDXIterator* it, KDXTableInfo* info, int32_t value_count, KDXColumnValue* values, bson_t* document,
                    bool opened) {
    if (!opened)
        if (const int rc = kdx_open_table(it, info, true); rc != KDX_SUCCESS) return rc;
    if (build_document(it, value_count, values, document) != KDX_SUCCESS) return KDX_ERROR;
    KDX_LOG(connection_of(it), KDX_LOG_DETAIL, "insert: %B", document);
    return KDX_SUCCESS;
}

// Whether a document's element passes the insert check on sight: a key
// that needs no closer look and a value of one of the flat types (a text
// only when it is valid UTF-8). False leaves the element to the library's
// general walk.
bool settled_key(const char* key, uint32_t key_length) {
    return key_length != 0 && key[0] != '$' && bson_utf8_validate(key, key_length, false);
}

} // namespace kdx_rowops

namespace {

// The value types that need no look inside.
bool flat_type(bson_type_t type) {
    switch (type) {
    case BSON_TYPE_DOUBLE:
    case BSON_TYPE_INT32:
    case BSON_TYPE_INT64:
    case BSON_TYPE_BOOL:
    case BSON_TYPE_DATE_TIME:
    case BSON_TYPE_NULL:
    case BSON_TYPE_OID:
    case BSON_TYPE_DECIMAL128:
    case BSON_TYPE_BINARY:
    case BSON_TYPE_TIMESTAMP: return true;
    default: return false;
    }
}

bool settled_value(const bson_iter_t* iter) {
    if (bson_iter_type(iter) != BSON_TYPE_UTF8) return flat_type(bson_iter_type(iter));
    uint32_t length = 0;
    const char* text = bson_iter_utf8(iter, &length);
    return bson_utf8_validate(text, length, true);
}

} // namespace

namespace kdx_rowops {

// settled_value of the element that begins `at` bytes into a document
// libbson built, read where it lies: the rows of a parameter array each
// have every element looked at so.
bool settled_value_at(const bson_t* document, uint32_t at, uint32_t key_length) {
    const uint8_t* element = bson_get_data(document) + at;
    const auto type = static_cast<bson_type_t>(element[0]);
    if (type != BSON_TYPE_UTF8) return flat_type(type);
    // type, key and its NUL, then the length (the text's NUL counted)
    int32_t length = 0;
    std::memcpy(&length, element + key_length + 2, sizeof length);
    length = BSON_UINT32_FROM_LE(length);
    return length >= 1 && bson_utf8_validate(reinterpret_cast<const char*>(element + key_length + 6),
                                             static_cast<size_t>(length - 1), true);
}

} // namespace kdx_rowops

namespace {

bool settled_element(const bson_iter_t* iter) {
    return settled_key(bson_iter_key(iter), bson_iter_key_len(iter)) && settled_value(iter);
}

} // namespace

namespace kdx_rowops {

bool invalid_for_insert(const bson_t* document, bson_error_t* error) {
    return !bson_validate_with_error(document, static_cast<bson_validate_flags_t>(insert_validation), error);
}

} // namespace kdx_rowops

bool kdx_rowops::insertable_document(const bson_t* document, bson_error_t* error) {
    // The flat documents of a parameter array's rows are checked here
    // without the library's general walk; whatever this does not settle
    // (a key to look at closer, a text that is not valid, a value holding
    // other values) is left to that walk, which also gives the reason.
    bson_iter_t iter;
    bool settled = bson_iter_init(&iter, document);
    while (settled && bson_iter_next(&iter)) settled = settled_element(&iter);
    if (settled && !iter.err_off) return true;
    return !invalid_for_insert(document, error);
}

int KDXInsert(KDXIterator* it, KDXTableInfo* info, int32_t value_count, KDXColumnValue* values, int32_t* row_count) {
    const logged_call call(it, "KDXInsert");
    if (row_count) *row_count = 0;
    bson_t document = BSON_INITIALIZER, opts = BSON_INITIALIZER, reply = BSON_INITIALIZER;
    const owned_bson document_owner(&document), opts_owner(&opts), reply_owner(&reply);
    if (const int built = insert_document(it, info, value_count, values, &document); built != KDX_SUCCESS)
        return call.done(built);
    BSON_APPEND_INT32(&opts, "validate", insert_validation);
    bson_error_t error;
    if (!mongoc_collection_insert_one(it->collection.get(), &document, &opts, &reply, &error)) {
        post_write_error(it, "Insert", error);
        count_failure(row_count, error);
        return call.done(KDX_ERROR);
    }
    if (row_count) *row_count += reply_count(&reply, "insertedCount");
    return call.done(KDX_SUCCESS);
}

int KDXUpdateRow(KDXIterator* it, KDXTableInfo* info, int32_t key_count, KDXColumnValue* keys, int32_t value_count,
                 KDXColumnValue* values, int32_t* row_count) {
    const logged_call call(it, "KDXUpdateRow");
    KDXConnection* c = connection_of(it);
    if (row_count) *row_count = 0;
    if (key_count == 0) return call.done(KDX_NO_DATA);
    bson_t* read = nullptr;
    if (!read_document(it, &read)) return call.done(KDX_ERROR);
    const owned_bson read_owner(read);
    if (const int opened = kdx_open_table(it, info, true); opened != KDX_SUCCESS) return call.done(opened);
    bson_t selector = BSON_INITIALIZER, update = BSON_INITIALIZER, reply = BSON_INITIALIZER;
    const owned_bson selector_owner(&selector), update_owner(&update), reply_owner(&reply);
    bool by_identity = false;
    if (build_selector(it, key_count, keys, &selector, &by_identity) != KDX_SUCCESS ||
        (read && by_identity && append_read_guard(it, read, &selector) != KDX_SUCCESS) ||
        build_update(it, value_count, values, &update, read) != KDX_SUCCESS)
        return call.done(KDX_ERROR);
    if (bson_empty(&update)) {
        // Only DEFAULTs assigned: the document keeps every field, and the
        // row the engine has just read and matched counts as updated, as
        // one already holding its new values does. Counted as none, it
        // would look like a row another writer changed and be tried again
        // until the statement gave up.
        const bool assigned =
            values && std::any_of(values, values + value_count, [](const KDXColumnValue& v) { return v.set == 1; });
        if (row_count && assigned) *row_count += 1;
        return call.done(KDX_SUCCESS);
    }
    KDX_LOG(c, KDX_LOG_DETAIL, "query: %B", &selector);
    KDX_LOG(c, KDX_LOG_DETAIL, "update: %B", &update);
    bson_error_t error;
    if (!mongoc_collection_update_one(it->collection.get(), &selector, &update, nullptr, &reply, &error)) {
        post_write_error(it, "Update", error);
        count_failure(row_count, error);
        return call.done(KDX_ERROR);
    }
    // The rows the update reached: one that already held the new values
    // was updated too, though the server changed nothing in it.
    if (row_count) *row_count += reply_count(&reply, "matchedCount");
    return call.done(KDX_SUCCESS);
}

int KDXDeleteRow(KDXIterator* it, KDXTableInfo* info, int32_t key_count, KDXColumnValue* keys, int32_t* row_count) {
    const logged_call call(it, "KDXDeleteRow");
    KDXConnection* c = connection_of(it);
    if (row_count) *row_count = 0;
    bson_t* read = nullptr;
    if (key_count != 0 && !read_document(it, &read)) return call.done(KDX_ERROR);
    const owned_bson read_owner(read);
    if (const int opened = kdx_open_table(it, info, true); opened != KDX_SUCCESS) return call.done(opened);
    bson_t selector = BSON_INITIALIZER, reply = BSON_INITIALIZER;
    const owned_bson selector_owner(&selector), reply_owner(&reply);
    // No keys at all is the engine's DELETE without a condition; keys that
    // are given must each select, or nothing is removed.
    bool by_identity = false;
    if (key_count != 0 && (build_selector(it, key_count, keys, &selector, &by_identity) != KDX_SUCCESS ||
                           (read && by_identity && append_read_guard(it, read, &selector) != KDX_SUCCESS)))
        return call.done(KDX_ERROR);
    KDX_LOG(c, KDX_LOG_DETAIL, "query: %B", &selector);
    bson_error_t error;
    const bool removed = key_count == 0
                             ? mongoc_collection_delete_many(it->collection.get(), &selector, nullptr, &reply, &error)
                             : mongoc_collection_delete_one(it->collection.get(), &selector, nullptr, &reply, &error);
    if (!removed) {
        post_write_error(it, "Remove", error);
        count_failure(row_count, error);
        return call.done(KDX_ERROR);
    }
    if (row_count) *row_count += reply_count(&reply, "deletedCount");
    return call.done(KDX_SUCCESS);
}
