// Row operations of the MongoDB back-end. A write is one libmongoc call
// whose reply gives the row count; the documents and filters sent are
// built here from the engine's values and the table description, and are
// logged only at the detail level.
#include "mg_kdx_rowops.h"
#include "mg_kdx_rowid.h"
#include "mg_owned.h"
#include "numeric.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

const char kdx_log_source[] = "mg_kdx_rowops";

using namespace kdx_rowid;

KDXConnection* connection_of(const KDXIterator* it) { return it->handle ? it->handle->connection : nullptr; }

void post(KDXIterator* it, const std::string& message, const DiagState& state = diag_state::backend_general,
          int32_t native = 0) {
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

// Whether a failed write went without the server's answer: the link failed
// or timed out, or the wait was cancelled, after the write may have been
// sent. The server may or may not have made it.
bool unanswered(const bson_error_t& error) {
    return error.domain == MONGOC_ERROR_STREAM || error.domain == MONGOC_ERROR_SERVER_SELECTION ||
           error.domain == MONGOC_ERROR_CLIENT;
}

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

// A value to write into a column, as the element `key` of `holder` (by
// default ""). 1 when appended, 0 for NULL, -1 after posting.
int written_value(KDXIterator* it, const KDXColumnValue& entry, const KDXSchemaColumn* column, bson_t* holder,
                  const char* key = "", int key_length = 0) {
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

// A table's row operation logged at entry and exit.
struct logged_call {
    KDXIterator* it;
    const char* name;
    logged_call(KDXIterator* iterator, const char* operation) : it(iterator), name(operation) {
        KDX_LOG(connection_of(it), KDX_LOG_ENTRY, "%s (%p)", name, static_cast<void*>(it));
    }
    int done(int result) const {
        KDX_LOG(connection_of(it), KDX_LOG_EXIT, "%s (%p) return value %d", name, static_cast<void*>(it), result);
        return result;
    }
};

bool keys_present(KDXIterator* it, int32_t key_count, const KDXColumnValue* keys) {
    bool present = key_count > 0 && keys;
    for (int32_t i = 0; present && i < key_count; ++i) present = keys[i].value != nullptr;
    if (!present) post(it, "The key of the row is missing");
    return present;
}

// Whether two values are the same BSON: the same type and the same bytes.
bool same_bson(const bson_value_t* a, const bson_value_t* b) {
    bson_t left = BSON_INITIALIZER, right = BSON_INITIALIZER;
    const owned_bson left_owner(&left), right_owner(&right);
    return bson_append_value(&left, "", 0, a) && bson_append_value(&right, "", 0, b) && bson_equal(&left, &right);
}

// A top-level field name a filter gives as itself: no path, no operator.
bool plain_field_name(const char* name) { return name && *name && *name != '$' && !std::strchr(name, '.'); }

} // namespace

namespace kdx_rowops {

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

namespace {

// The field name of a column whose field is a top-level one; none for a
// nested field.
const char* top_level_name(const KDXSchemaColumn* column) {
    if (column->path.empty()) return column->mongo_name ? column->mongo_name : "";
    return column->path.size() == 1 ? column->path[0].c_str() : nullptr;
}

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

using namespace kdx_rowops;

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

// The document an insert of the row writes, logged; KDX_ERROR (or the
// table's failure to open) after posting. `opened`: the iterator holds the
// table already.
int insert_document(KDXIterator* it, KDXTableInfo* info, int32_t value_count, KDXColumnValue* values, bson_t* document,
                    bool opened = false) {
    if (!opened)
        if (const int rc = kdx_open_table(it, info, true); rc != KDX_SUCCESS) return rc;
    if (build_document(it, value_count, values, document) != KDX_SUCCESS) return KDX_ERROR;
    KDX_LOG(connection_of(it), KDX_LOG_DETAIL, "insert: %B", document);
    return KDX_SUCCESS;
}

} // namespace

namespace {

// Whether a document's element passes the insert check on sight: a key
// that needs no closer look and a value of one of the flat types (a text
// only when it is valid UTF-8). False leaves the element to the library's
// general walk.
bool settled_key(const char* key, uint32_t key_length) {
    return key_length != 0 && key[0] != '$' && bson_utf8_validate(key, key_length, false);
}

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

bool settled_element(const bson_iter_t* iter) {
    return settled_key(bson_iter_key(iter), bson_iter_key_len(iter)) && settled_value(iter);
}

bool invalid_for_insert(const bson_t* document, bson_error_t* error) {
    return !bson_validate_with_error(document, static_cast<bson_validate_flags_t>(insert_validation), error);
}

} // namespace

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

// ---------------------------------------------------------------------------
// Queued inserts: the documents of a parameter array's rows sent as bulk
// writes. A send carries at most a thousand documents or about 16 MB,
// so that a failure part-way leaves a bounded number of rows whose fate is
// unknown, and libmongoc never has to split what one send holds by more
// than the server's message size.

// What the server made of a queued document that a send settled without
// the engine being told yet.
struct kdx_settled_insert {
    bool refused;
    bson_error_t error; // refused: what the single insert would have posted
};

// Where each value of a queued row goes: worked out with the first row
// after the table was opened, for the table description and the engine's
// row of values of that row, and used while the rows come with the same
// columns, the same of them without a value (the columns the statement
// does not name). Only a row whose other fields are all top-level ones,
// of distinct names that pass the insert check, is built by it; any other
// goes the general way.
struct kdx_insert_field {
    const KDXColumnInfo* column; // the entry's column the field was found for
    bool absent;                 // the entry had no value
    const KDXSchemaColumn* described;
    const char* name;
    int name_length;
    // What written_value would look up for every value of the field: a
    // number it writes as the number it is, a text as the text it is.
    bool numbers_as_is = false;
    bool texts_as_is = false;
    bool integers_as_bool = false;
};

struct kdx_insert_plan {
    const KDXTableSchema* table = nullptr;
    std::vector<kdx_insert_field> fields;
    bool flat = false;

    void forget() {
        table = nullptr;
        fields.clear();
        flat = false;
    }
    bool made_for(const KDXIterator* it, int32_t value_count, const KDXColumnValue* values) const {
        if (!table || table != it->table || !values || fields.size() != static_cast<size_t>(value_count)) return false;
        for (int32_t i = 0; i < value_count; ++i)
            if (values[i].column != fields[i].column || (values[i].value == nullptr) != fields[i].absent) return false;
        return true;
    }
};

struct kdx_insert_queue {
    std::vector<uint8_t> bytes; // the documents, one after another
    std::vector<size_t> starts; // where each document begins in bytes
    size_t first = 0;           // the first document the engine was not told of
    // The documents from `first` on that the last send settled, in order.
    std::vector<kdx_settled_insert> settled;
    size_t settled_next = 0;
    // The table the iterator opened for the documents queued since the
    // last send: the rows of an array all go to one table, and opening it
    // again for each would cost a collection handle per row.
    const KDXTableInfo* opened_for = nullptr;
    kdx_insert_plan plan;
    // The document of each row is built here and copied into bytes.
    owned_bson scratch{bson_sized_new(512)};

    size_t size() const { return starts.size() - first; }
    size_t length(size_t i) const { return (i + 1 < starts.size() ? starts[i + 1] : bytes.size()) - starts[i]; }
};

namespace {

constexpr size_t queued_documents_per_send = 1000;
constexpr size_t queued_bytes_per_send = size_t{16} * 1024 * 1024;

// The documents a write that the server refused some of settled: each
// refused one at the index its error gives, every other one written (the
// write is unordered: see KDXSendInserts). False when the reply names no
// refused document (the write failed as a whole).
bool settle_refusals(const bson_t* reply, const bson_error_t& error, size_t count, kdx_insert_queue* q) {
    struct refusal {
        size_t index;
        bson_error_t error;
    };
    std::vector<refusal> refusals;
    bson_iter_t errors, entry;
    if (bson_iter_init_find(&errors, reply, "writeErrors") && BSON_ITER_HOLDS_ARRAY(&errors) &&
        bson_iter_recurse(&errors, &entry)) {
        while (bson_iter_next(&entry)) {
            bson_iter_t field;
            if (!BSON_ITER_HOLDS_DOCUMENT(&entry) || !bson_iter_recurse(&entry, &field)) continue;
            int64_t index = -1;
            int32_t code = 0;
            const char* message = "";
            while (bson_iter_next(&field)) {
                const char* key = bson_iter_key(&field);
                if (!std::strcmp(key, "index") && BSON_ITER_HOLDS_NUMBER(&field)) index = bson_iter_as_int64(&field);
                else if (!std::strcmp(key, "code") && BSON_ITER_HOLDS_NUMBER(&field))
                    code = static_cast<int32_t>(bson_iter_as_int64(&field));
                else if (!std::strcmp(key, "errmsg") && BSON_ITER_HOLDS_UTF8(&field))
                    message = bson_iter_utf8(&field, nullptr);
            }
            if (index < 0 || static_cast<size_t>(index) >= count) continue;
            bson_error_t one;
            bson_set_error(&one, error.domain, static_cast<uint32_t>(code), "%s", message);
            refusals.push_back({static_cast<size_t>(index), one});
        }
    }
    if (refusals.empty()) return false;
    std::sort(refusals.begin(), refusals.end(), [](const refusal& a, const refusal& b) { return a.index < b.index; });
    q->settled.assign(count, kdx_settled_insert{false, {}});
    for (const refusal& r : refusals) q->settled[r.index] = {true, r.error};
    q->settled_next = 0;
    return true;
}

// Tells the engine of the settled documents up to the next refused one:
// KDX_ERROR after posting that one's error, KDX_SUCCESS when none is left.
int report_settled(KDXIterator* it, kdx_insert_queue* q, int32_t* written, int32_t* refused) {
    while (q->settled_next < q->settled.size()) {
        const kdx_settled_insert& s = q->settled[q->settled_next++];
        ++q->first;
        if (!s.refused) {
            ++*written;
            continue;
        }
        post_write_error(it, "Insert", s.error);
        *refused = 1;
        return KDX_ERROR;
    }
    q->settled.clear();
    q->settled_next = 0;
    return KDX_SUCCESS;
}

// The plan for rows of these columns; its flat flag false when some row
// of them could not be built by it.
void make_insert_plan(const KDXIterator* it, int32_t value_count, const KDXColumnValue* values, kdx_insert_plan* plan) {
    plan->forget();
    if (!values || value_count <= 0) return;
    plan->table = it->table;
    plan->flat = true;
    for (int32_t i = 0; i < value_count; ++i) {
        const KDXColumnInfo* info = values[i].column;
        if (!values[i].value) {
            plan->fields.push_back({info, true, nullptr, nullptr, 0});
            continue;
        }
        const KDXSchemaColumn* described = info ? kdx_described_column(it->table, info) : nullptr;
        const char* name = described && described->mongo_type >= 0 ? top_level_name(described) : nullptr;
        const int length = name ? static_cast<int>(std::strlen(name)) : 0;
        if (!name || !settled_key(name, static_cast<uint32_t>(length))) plan->flat = false;
        for (const kdx_insert_field& f : plan->fields)
            if (name && f.name && std::strcmp(f.name, name) == 0) plan->flat = false;
        kdx_insert_field field{info, false, described, name, length};
        if (name) {
            const uint32_t types = kdx_field_types(described);
            const uint32_t text_bit = kdx_bson_type_bit(BSON_TYPE_UTF8);
            const uint32_t containers = kdx_bson_type_bit(BSON_TYPE_DOCUMENT) | kdx_bson_type_bit(BSON_TYPE_ARRAY);
            field.numbers_as_is = types != text_bit;
            field.texts_as_is = !((types & containers) && !(types & text_bit)) &&
                                described->mongo_type != BSON_TYPE_OID && described->mongo_type != BSON_TYPE_DECIMAL128;
            field.integers_as_bool = described->mongo_type == BSON_TYPE_BOOL;
        }
        plan->fields.push_back(field);
    }
}

// Appends to a document libbson owns an element whose value takes
// `value_size` bytes: its type and key are written in place and the
// document's length and end with them. Returns where the value goes, or
// null, the document unchanged, where the element would pass BSON's size
// limit. The bytes are those libbson's own appends write; those appends
// copy each part through a general path, which for the rows of a
// parameter array was most of the cost of their documents.
uint8_t* append_element(bson_t* document, bson_type_t type, const char* key, int key_length, uint64_t value_size) {
    const uint64_t at = document->len - 1; // the document's end, written over
    const uint64_t total = at + 1 + static_cast<uint64_t>(key_length) + 1 + value_size + 1;
    if (total > INT32_MAX) return nullptr;
    uint8_t* data = bson_reserve_buffer(document, static_cast<uint32_t>(total));
    if (!data) return nullptr;
    uint8_t* p = data + at;
    *p++ = static_cast<uint8_t>(type);
    std::memcpy(p, key, static_cast<size_t>(key_length));
    p += key_length;
    *p++ = 0;
    data[total - 1] = 0;
    const uint32_t length = BSON_UINT32_TO_LE(static_cast<uint32_t>(total));
    std::memcpy(data, &length, sizeof length);
    return p;
}

template <class T>
bool append_fixed(bson_t* document, bson_type_t type, const kdx_insert_field& f, T little_endian) {
    uint8_t* p = append_element(document, type, f.name, f.name_length, sizeof little_endian);
    if (p) std::memcpy(p, &little_endian, sizeof little_endian);
    return p != nullptr;
}

// The element written_value appends for the values the rows of a parameter
// array mostly hold, appended without its per-value look-ups. False leaves
// the value to written_value, which also tells a failure to append.
bool direct_element(const kdx_insert_field& f, const Value* value, bson_t* document) {
    switch (value->type) {
    case VT_INTEGER:
        if (!f.numbers_as_is) return false;
        if (f.integers_as_bool) return append_fixed(document, BSON_TYPE_BOOL, f, uint8_t{value->data.integer != 0});
        return append_fixed(document, BSON_TYPE_INT32, f,
                            BSON_UINT32_TO_LE(static_cast<uint32_t>(value->data.integer)));
    case VT_BIGINT:
        return f.numbers_as_is &&
               append_fixed(document, BSON_TYPE_INT64, f, BSON_UINT64_TO_LE(static_cast<uint64_t>(value->data.bigint)));
    case VT_DOUBLE:
        return f.numbers_as_is && append_fixed(document, BSON_TYPE_DOUBLE, f, BSON_DOUBLE_TO_LE(value->data.dbl));
    case VT_STRING: {
        if (!f.texts_as_is) return false;
        // (A text of no bytes may have no pointer.)
        const size_t n = value->data.text && value->length > 0 ? static_cast<size_t>(value->length) : 0;
        uint8_t* p = append_element(document, BSON_TYPE_UTF8, f.name, f.name_length, 4 + uint64_t{n} + 1);
        if (!p) return false;
        // The length counts the text's NUL.
        const uint32_t length = BSON_UINT32_TO_LE(static_cast<uint32_t>(n + 1));
        std::memcpy(p, &length, sizeof length);
        if (n) std::memcpy(p + 4, value->data.text, n);
        p[4 + n] = 0;
        return true;
    }
    default: return false;
    }
}

// A row's document by the plan: build_flat_document's document, and each
// element checked as insertable_document checks it as it is appended.
// KDX_SUCCESS, or KDX_ERROR after posting.
int planned_document(KDXIterator* it, const kdx_insert_plan& plan, const KDXColumnValue* values, bson_t* document,
                     bool* checked) {
    *checked = true;
    for (size_t i = 0; i < plan.fields.size(); ++i) {
        const KDXColumnValue& entry = values[i];
        if (!entry.value || entry.value->null_indicator != 0) continue;
        const kdx_insert_field& f = plan.fields[i];
        const uint32_t at = document->len - 1;
        const int written = direct_element(f, entry.value, document)
                                ? 1
                                : written_value(it, entry, f.described, document, f.name, f.name_length);
        if (written < 0) return KDX_ERROR;
        if (written == 0) continue;
        if (*checked && !settled_value_at(document, at, static_cast<uint32_t>(f.name_length))) *checked = false;
    }
    KDX_LOG(connection_of(it), KDX_LOG_DETAIL, "insert: %B", document);
    return KDX_SUCCESS;
}

} // namespace

void kdx_release_inserts(KDXIterator* it) { it->inserts.reset(); }

void kdx_insert_queue_deleter::operator()(kdx_insert_queue* queue) const noexcept { delete queue; }

int KDXQueueInsert(KDXIterator* it, KDXTableInfo* info, int32_t value_count, KDXColumnValue* values, int32_t* full) {
    const logged_call call(it, "KDXQueueInsert");
    *full = 0;
    if (!it->inserts) it->inserts.reset(new (std::nothrow) kdx_insert_queue);
    kdx_insert_queue* q = it->inserts.get();
    if (!q) {
        post(it, diag_state::backend_memory);
        return call.done(KDX_ERROR);
    }
    if (!q->scratch) {
        post(it, diag_state::backend_memory);
        return call.done(KDX_ERROR);
    }
    bson_t* document = q->scratch.get();
    bson_reinit(document);
    const bool opened = q->opened_for == info && it->table && it->collection;
    q->opened_for = nullptr;
    if (!opened) {
        q->plan.forget();
        if (const int rc = kdx_open_table(it, info, true); rc != KDX_SUCCESS) return call.done(rc);
    }
    if (!q->plan.made_for(it, value_count, values)) make_insert_plan(it, value_count, values, &q->plan);
    // Checked here as the single insert checks it, so that a document the
    // library would refuse is this row's failure and not its send's.
    bool checked = false;
    const int built = q->plan.flat ? planned_document(it, q->plan, values, document, &checked)
                                   : insert_document(it, info, value_count, values, document, true);
    if (built != KDX_SUCCESS) return call.done(built);
    q->opened_for = info;
    // A planned row had each element looked at as it was appended: what
    // that did not settle takes the library's walk.
    bson_error_t invalid;
    const bool refused =
        !checked && (q->plan.flat ? invalid_for_insert(document, &invalid) : !insertable_document(document, &invalid));
    if (refused) {
        bson_error_t error;
        bson_set_error(&error, MONGOC_ERROR_COMMAND, MONGOC_ERROR_COMMAND_INVALID_ARG,
                       "invalid document for insert: %s", invalid.message);
        post_write_error(it, "Insert", error);
        return call.done(KDX_ERROR);
    }
    const uint8_t* data = bson_get_data(document);
    q->starts.push_back(q->bytes.size());
    q->bytes.insert(q->bytes.end(), data, data + document->len);
    *full = q->size() >= queued_documents_per_send || q->bytes.size() - q->starts[q->first] >= queued_bytes_per_send;
    return call.done(KDX_SUCCESS);
}

int KDXSendInserts(KDXIterator* it, KDXTableInfo* info, int32_t* written, int32_t* refused) {
    const logged_call call(it, "KDXSendInserts");
    *written = *refused = 0;
    kdx_insert_queue* q = it->inserts.get();
    if (q && report_settled(it, q, written, refused) != KDX_SUCCESS) return call.done(KDX_ERROR);
    if (!q || q->size() == 0) {
        kdx_release_inserts(it);
        return call.done(KDX_SUCCESS);
    }
    if (const int opened = kdx_open_table(it, info, true); opened != KDX_SUCCESS) {
        kdx_release_inserts(it);
        return call.done(opened);
    }
    bson_t opts = BSON_INITIALIZER, reply = BSON_INITIALIZER;
    const owned_bson opts_owner(&opts), reply_owner(&reply);
    // Unordered: a refused document does not stop the ones after it, as a
    // failed set of the array does not stop the sets after it when each
    // runs alone; the server still takes the documents in their order, so
    // a key two sets share is refused to the later one. (An ordered write
    // would have to be sent again after each refusal, and some compatible
    // servers write past the refused document of an ordered write, leaving
    // no way to tell which of the rest they took.)
    BSON_APPEND_BOOL(&opts, "ordered", false);
    // Each document was checked when it was queued. One write of them all
    // reads these options once, where a bulk operation reads an insert's
    // own options for every document.
    BSON_APPEND_BOOL(&opts, "validate", false);
    const size_t count = q->size();
    // (bson_t in a struct: the vector keeps the alignment its type asks.)
    struct held_document {
        bson_t document;
    };
    std::vector<held_document> documents(count);
    // (Named by the struct's own tag: bson_t's alignment attribute does not
    // carry into a template argument, and a pointer does not need it.)
    std::vector<const struct _bson_t*> pointers(count);
    for (size_t i = 0; i < count; ++i) {
        const size_t k = q->first + i;
        // Each was copied whole from a document libbson built.
        bson_init_static(&documents[i].document, q->bytes.data() + q->starts[k], q->length(k));
        pointers[i] = &documents[i].document;
    }
    bson_error_t error;
    const bool sent =
        mongoc_collection_insert_many(it->collection.get(), pointers.data(), count, &opts, &reply, &error);
    if (sent) {
        *written += static_cast<int32_t>(count);
        kdx_release_inserts(it);
        return call.done(KDX_SUCCESS);
    }
    if (settle_refusals(&reply, error, count, q)) return call.done(report_settled(it, q, written, refused));
    *written += std::max(reply_count(&reply, "insertedCount"), 0);
    post_write_error(it, "Insert", error);
    kdx_release_inserts(it);
    return call.done(KDX_ERROR);
}

namespace {

// The BSON types a row-by-row change reads a column's field in without
// fail and writes back as the same field: numbers in a number column,
// texts in a text column, dates in a timestamp column, booleans in a bit
// column. None for the other columns.
uint32_t readable_types(const KDXSchemaColumn* column) {
    auto bits = [](std::initializer_list<int32_t> types) {
        uint32_t mask = 0;
        for (int32_t t : types) mask |= kdx_bson_type_bit(t);
        return mask;
    };
    switch (column->sql_type) {
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIGINT:
    case SQL_DOUBLE:
    case SQL_FLOAT:
    case SQL_REAL: return bits({BSON_TYPE_INT32, BSON_TYPE_INT64, BSON_TYPE_DOUBLE});
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR: return bits({BSON_TYPE_UTF8});
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP: return bits({BSON_TYPE_DATE_TIME});
    case SQL_BIT: return bits({BSON_TYPE_BOOL});
    default: return 0;
    }
}

// A document whose top-level field `path` holds a value of `type`, as a
// change reads it before it writes.
void stored_as(const std::string& path, bson_type_t type, bson_t* read) {
    if (type == BSON_TYPE_INT64) bson_append_int64(read, path.c_str(), -1, 0);
    else bson_append_double(read, path.c_str(), -1, 0.0);
}

// The update that writes `values` as the row-by-row change would into each
// document whose written fields hold only trusted types. A number keeps
// the numeric type its field holds (build_update with the read): where the
// type a field may hold changes what is written, no one update does, and
// false leaves the change to the engine; also when the values cannot be
// written (the engine reports it for a row it finds).
bool one_update(KDXIterator* it, int32_t value_count, const KDXColumnValue* values,
                const std::vector<kdx_guarded_field>& written, bson_t* update) {
    if (build_update(it, value_count, values, update) != KDX_SUCCESS || bson_empty(update)) return false;
    for (const kdx_guarded_field& field : written) {
        for (bson_type_t type : {BSON_TYPE_INT64, BSON_TYPE_DOUBLE}) {
            if (!(field.types & kdx_bson_type_bit(type))) continue;
            bson_t read = BSON_INITIALIZER, kept = BSON_INITIALIZER;
            const owned_bson read_owner(&read), kept_owner(&kept);
            stored_as(field.path, type, &read);
            if (build_update(it, value_count, values, &kept, &read) != KDX_SUCCESS || !bson_equal(&kept, update))
                return false;
        }
    }
    return true;
}

// The documents both conditions select (an empty one selects all).
void all_of(const bson_t* first, const bson_t* second, bson_t* out) {
    if (bson_empty(first) || bson_empty(second)) {
        bson_concat(out, bson_empty(first) ? second : first);
        return;
    }
    bson_t list;
    BSON_APPEND_ARRAY_BEGIN(out, "$and", &list);
    BSON_APPEND_DOCUMENT(&list, "0", first);
    BSON_APPEND_DOCUMENT(&list, "1", second);
    bson_append_array_end(out, &list);
}

// A field $inc adds an amount to. In a document the change selects, the
// sum is what the row-by-row change writes only where the field holds the
// column's own integer type and the sum stays within it: a missing or null
// field reads NULL (and the sum is NULL), another type is converted first,
// and a sum past the type's range is the engine's error.
struct added_field {
    std::string path;
    bson_type_t own; // Int32 or Int64
    int64_t amount;
    bool sums_alike(const bson_t* document) const {
        bson_iter_t field;
        if (!bson_iter_init_find(&field, document, path.c_str()) || bson_iter_type(&field) != own) return false;
        const bool int32 = own == BSON_TYPE_INT32;
        const int64_t value = int32 ? bson_iter_int32(&field) : bson_iter_int64(&field);
        const int64_t lowest = int32 ? INT32_MIN : INT64_MIN, highest = int32 ? INT32_MAX : INT64_MAX;
        return amount > 0 ? value <= highest - amount : value >= lowest - amount;
    }
};

// The identities of the documents the filter selects, read before anything
// is changed (as a keyset cursor reads them), as the elements of *ids. The
// same read looks, anywhere in the collection, for a document holding in
// one of the guarded fields a type the change does not trust there (the
// row-by-row change would read and compare it in its own way; a written
// field only in the documents selected, a number of another type only near
// the numbers the conditions keep), and for a
// selected one in which an added field does not sum alike: *untrusted
// tells whether it found one, and the identities are then incomplete. A
// document read that is not untrusted was read for the filter. False after
// an error (posted).
bool identities(KDXIterator* it, const bson_t* filter, const std::vector<kdx_guarded_field>& guarded,
                const std::vector<added_field>& added, bson_t* ids, bool* untrusted) {
    *untrusted = false;
    bson_t opts = BSON_INITIALIZER, either = BSON_INITIALIZER, projection;
    const owned_bson opts_owner(&opts), either_owner(&either);
    BSON_APPEND_DOCUMENT_BEGIN(&opts, "projection", &projection);
    BSON_APPEND_INT32(&projection, "_id", 1);
    std::vector<std::string> projected = {"_id"};
    for (const kdx_guarded_field& g : guarded) {
        if (std::find(projected.begin(), projected.end(), g.path) != projected.end()) continue;
        projected.push_back(g.path);
        bson_append_int32(&projection, g.path.c_str(), -1, 1);
    }
    bson_append_document_end(&opts, &projection);
    // In as few replies as their size allows: the first would otherwise
    // hold a hundred documents, and each further one costs a round trip.
    BSON_APPEND_INT32(&opts, "batchSize", 100000);
    const bson_t* selector = filter;
    if (!guarded.empty() && !bson_empty(filter)) {
        bson_t list, untrusted_filter = BSON_INITIALIZER;
        const owned_bson untrusted_owner(&untrusted_filter);
        kdx_build_untrusted_filter(guarded, &untrusted_filter, connection_of(it)->type_codes, filter);
        BSON_APPEND_ARRAY_BEGIN(&either, "$or", &list);
        BSON_APPEND_DOCUMENT(&list, "0", filter);
        BSON_APPEND_DOCUMENT(&list, "1", &untrusted_filter);
        bson_append_array_end(&either, &list);
        selector = &either;
    }
    KDX_LOG(connection_of(it), KDX_LOG_DETAIL, "identities and untrusted: %B", selector);
    const owned_cursor cursor(mongoc_collection_find_with_opts(it->collection.get(), selector, &opts, nullptr));
    const bson_t* document = nullptr;
    for (int64_t n = 0; !*untrusted && mongoc_cursor_next(cursor.get(), &document);) {
        *untrusted = kdx_untrusted_document(document, guarded, connection_of(it)->type_codes) ||
                     !std::all_of(added.begin(), added.end(),
                                  [document](const added_field& f) { return f.sums_alike(document); });
        bson_iter_t id;
        if (!*untrusted && bson_iter_init_find(&id, document, "_id"))
            bson_append_value(ids, std::to_string(n++).c_str(), -1, bson_iter_value(&id));
    }
    bson_error_t error;
    const bool failed = !*untrusted && mongoc_cursor_error(cursor.get(), &error);
    if (failed) post_write_error(it, "Query", error);
    return !failed;
}

// Whether some document anywhere in the collection holds, in one of the
// guarded fields, a type the change does not trust there (as identities
// looks for one): one such
// document is enough to tell, and none need be read when there is none.
// The one document is asked as a single batch of one, not with a limit:
// given a limit, the v2 server's planner walks the _id index for a filter
// over two or more fields, reading every document, where without one it
// reads those the fields' own indexes give. False after an error (posted).
bool untrusted_anywhere(KDXIterator* it, const bson_t* filter, const std::vector<kdx_guarded_field>& guarded,
                        bool* untrusted) {
    *untrusted = false;
    bson_t selector = BSON_INITIALIZER, opts = BSON_INITIALIZER, projection;
    const owned_bson selector_owner(&selector), opts_owner(&opts);
    kdx_build_untrusted_filter(guarded, &selector, connection_of(it)->type_codes, filter);
    BSON_APPEND_DOCUMENT_BEGIN(&opts, "projection", &projection);
    BSON_APPEND_INT32(&projection, "_id", 1);
    bson_append_document_end(&opts, &projection);
    BSON_APPEND_INT32(&opts, "batchSize", 1);
    BSON_APPEND_BOOL(&opts, "singleBatch", true);
    KDX_LOG(connection_of(it), KDX_LOG_DETAIL, "untrusted anywhere: %B", &selector);
    const owned_cursor cursor(mongoc_collection_find_with_opts(it->collection.get(), &selector, &opts, nullptr));
    const bson_t* document = nullptr;
    *untrusted = mongoc_cursor_next(cursor.get(), &document);
    bson_error_t error;
    const bool failed = !*untrusted && mongoc_cursor_error(cursor.get(), &error);
    if (failed) post_write_error(it, "Query", error);
    return !failed;
}

double elapsed_ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// The connection's socket time-out (libmongoc's default where the URI sets
// none; 0, no time-out, taken as that too).
double socket_time_out_ms(KDXConnection* c) {
    const int32_t ms = mongoc_uri_get_option_as_int32(mongoc_client_get_uri(c->client.get()),
                                                      MONGOC_URI_SOCKETTIMEOUTMS, MONGOC_DEFAULT_SOCKETTIMEOUTMS);
    return ms > 0 ? ms : MONGOC_DEFAULT_SOCKETTIMEOUTMS;
}

} // namespace

void kdx_rowops::next_piece(bson_iter_t* next, bool* more, int32_t size, bool by_rest, bson_t* piece) {
    bson_t in, list;
    int32_t listed = 0;
    BSON_APPEND_DOCUMENT_BEGIN(piece, "_id", &in);
    bson_append_array_begin(&in, by_rest ? "$nin" : "$in", -1, &list);
    for (int32_t n = 0; *more && n < size; ++n, *more = bson_iter_next(next))
        if (!by_rest) bson_append_value(&list, std::to_string(listed++).c_str(), -1, bson_iter_value(next));
    bson_iter_t after = *next;
    for (bool left = by_rest && *more; left; left = bson_iter_next(&after))
        bson_append_value(&list, std::to_string(listed++).c_str(), -1, bson_iter_value(&after));
    bson_append_array_end(&in, &list);
    bson_append_document_end(piece, &in);
}

namespace {

using kdx_rowops::next_piece;
using kdx_rowops::piece_size;

// An amount added to a field by $inc gives what the row-by-row change
// writes only where the field holds the column's own integer type and the
// sum stays within it (added_field). Appends to `increments` the amount
// and to *added the field. False when the column or amount is not one $inc
// can add.
bool increment(const KDXSchemaColumn* column, const std::string& path, const Value* amount, bson_t* increments,
               std::vector<added_field>* added) {
    const bool int32 = column->mongo_type == BSON_TYPE_INT32 && amount->type == VT_INTEGER;
    const bool int64 = column->mongo_type == BSON_TYPE_INT64 && amount->type == VT_BIGINT;
    if (!(int32 || int64) || amount->null_indicator != 0) return false;
    const int64_t n = int32 ? amount->data.integer : amount->data.bigint;
    added->push_back({path, int32 ? BSON_TYPE_INT32 : BSON_TYPE_INT64, n});
    return int32 ? bson_append_int32(increments, path.c_str(), -1, static_cast<int32_t>(n))
                 : bson_append_int64(increments, path.c_str(), -1, n);
}

// Whether one of the fields is _id or a key of a unique index: the server
// may refuse a row part-way, and not every server says how many documents
// its update_many had changed by then, which the row-by-row change counts
// one by one. False also after an error (posted in *failed).
bool unique_key_written(KDXIterator* it, const std::vector<kdx_guarded_field>& written, bool* failed) {
    *failed = false;
    for (const kdx_guarded_field& field : written)
        if (field.path == "_id") return true;
    if (written.empty()) return false;
    const owned_cursor cursor(mongoc_collection_find_indexes_with_opts(it->collection.get(), nullptr));
    const bson_t* index = nullptr;
    bool found = false;
    while (!found && mongoc_cursor_next(cursor.get(), &index)) {
        bson_iter_t unique, key, part;
        if (!bson_iter_init_find(&unique, index, "unique") || !bson_iter_as_bool(&unique) ||
            !bson_iter_init_find(&key, index, "key") || !BSON_ITER_HOLDS_DOCUMENT(&key) ||
            !bson_iter_recurse(&key, &part))
            continue;
        while (!found && bson_iter_next(&part)) {
            const std::string name = bson_iter_key(&part);
            const std::string top = name.substr(0, name.find('.'));
            for (const kdx_guarded_field& field : written) found = found || field.path == top;
        }
    }
    bson_error_t error;
    if (!found && mongoc_cursor_error(cursor.get(), &error)) {
        post_write_error(it, "Query", error);
        *failed = true;
    }
    return found;
}

} // namespace

int KDXChangeMany(KDXIterator* it, KDXTableInfo* info, int32_t restriction_count, ScanRestriction** restrictions,
                  int32_t value_count, KDXColumnValue* values, int32_t* row_count) {
    const logged_call call(it, "KDXChangeMany");
    KDXConnection* c = connection_of(it);
    *row_count = 0;
    // A virtual table's refusal is the row-by-row change's to report, when
    // it finds a row to change.
    if (const int opened = kdx_open_table(it, info, false); opened != KDX_SUCCESS) return call.done(opened);
    if (it->table->virtual_array || it->table->array_path) return call.done(KDX_NO_DATA);
    // The filter's guards and the look for untrusted documents take the
    // form the server's $type allows, which a change may be the first to ask.
    kdx_learn_type_codes(it);
    bson_t filter = BSON_INITIALIZER;
    const owned_bson filter_owner(&filter);
    std::vector<kdx_guarded_field> guarded;
    if (!kdx_exact_filter(it->table, restriction_count, restrictions, &filter, &guarded)) return call.done(KDX_NO_DATA);

    // The fields written must hold what the row-by-row change reads without
    // fail, for it would have stopped at the first that does not.
    std::vector<kdx_guarded_field> written, assigned;
    bson_t increments = BSON_INITIALIZER;
    const owned_bson increments_owner(&increments);
    std::vector<added_field> added;
    for (int32_t i = 0; values && i < value_count; ++i) {
        if (values[i].set != 1 && values[i].set != 2) continue;
        const KDXSchemaColumn* column = values[i].column ? kdx_described_column(it->table, values[i].column) : nullptr;
        std::string path;
        if (!column || column->mongo_type < 0 || !column->path.empty() || !kdx_plain_path(column, &path))
            return call.done(KDX_NO_DATA);
        if (values[i].set == 2) {
            if (!values[i].value || !increment(column, path, values[i].value, &increments, &added))
                return call.done(KDX_NO_DATA);
            const uint32_t own = kdx_bson_type_bit(column->mongo_type);
            written.push_back({path, own});
            guarded.push_back({path, own, -HUGE_VAL, HUGE_VAL, true});
            continue;
        }
        const uint32_t types = kdx_field_types(column) & readable_types(column);
        if (!readable_types(column)) return call.done(KDX_NO_DATA);
        written.push_back({path, types});
        assigned.push_back({path, types});
        guarded.push_back({path, types, -HUGE_VAL, HUGE_VAL, true});
    }
    bson_t update = BSON_INITIALIZER;
    const owned_bson update_owner(&update);
    if (values && !assigned.empty() && !one_update(it, value_count, values, assigned, &update))
        return call.done(KDX_NO_DATA);
    if (!bson_empty(&increments) && !bson_append_document(&update, "$inc", 4, &increments)) {
        post(it, diag_state::backend_memory);
        return call.done(KDX_ERROR);
    }
    if (values && bson_empty(&update)) return call.done(KDX_NO_DATA);
    bool failed = false;
    if (unique_key_written(it, written, &failed)) return call.done(KDX_NO_DATA);
    if (failed) return call.done(KDX_ERROR);
    bson_t ids = BSON_INITIALIZER;
    const owned_bson ids_owner(&ids);
    piece_size pieces;
    pieces.budget_ms = socket_time_out_ms(c) / 4.0;
    // The test server deletes a document two to four times slower than it
    // reads one, the more so the larger the collection: a delete is sized
    // as if it cost four times a read of what it selects.
    constexpr double delete_to_read = 4;
    // The test server rewrites documents far slower than it reads them, and
    // the slower the larger the collection: its update_many of a hundred to
    // a thousand documents takes 14 to 38 times its check of the whole
    // collection for untrusted documents, of three thousand 93 times, of
    // ten thousand 440 times (the v2 server's, 6 to 12 times). An update
    // goes whole only where a hundred times the check fits the budget and
    // ten seconds: that server then holds no more than two thousand or so
    // documents, and rewrites them in about that time.
    constexpr double update_to_read = 100, longest_whole_update_ms = 10000;
    // A delete changes no field, and an update that adds nothing ($inc)
    // checks no sum on the documents it selects, so neither needs their
    // identities when the filter alone goes: only that no document anywhere
    // is untrusted. Where no index serves it, that check reads the whole
    // collection as the server's change does, so where the change's cost in
    // reads of it fits the budget, one operation makes the whole change. (An
    // index-served check says less of the server's pace; the servers that
    // keep such indexes rewrite a document in microseconds.)
    bool whole = false;
    if (!guarded.empty() && added.empty()) {
        const auto checked = std::chrono::steady_clock::now();
        bool untrusted = false;
        if (!untrusted_anywhere(it, &filter, guarded, &untrusted)) return call.done(KDX_ERROR);
        if (untrusted) return call.done(KDX_NO_DATA);
        const double check_ms = elapsed_ms(checked);
        whole = values ? check_ms * update_to_read <= std::min(pieces.budget_ms, longest_whole_update_ms)
                       : check_ms * delete_to_read <= pieces.budget_ms;
        KDX_LOG(c, KDX_LOG_DETAIL, "no untrusted document, checked in %d ms", static_cast<int32_t>(check_ms));
    }
    int64_t left = 0;
    if (!whole) {
        const auto started = std::chrono::steady_clock::now();
        bool untrusted = false;
        if (!identities(it, &filter, guarded, added, &ids, &untrusted)) return call.done(KDX_ERROR);
        if (untrusted) return call.done(KDX_NO_DATA);
        const double read_ms = elapsed_ms(started);
        left = bson_count_keys(&ids);
        KDX_LOG(c, KDX_LOG_DETAIL, "%l identities read in %d ms", left, static_cast<int32_t>(read_ms));
        // A delete's first operation is sized by the read, as if it had
        // addressed every document selected at four times the read's cost:
        // where that still fits, the filter alone removes them all.
        if (!values) pieces.after(static_cast<int32_t>(std::min<int64_t>(left, INT32_MAX)), read_ms * delete_to_read);
        pieces.fixed_ms = read_ms;
    }
    // A server may rewrite documents far slower than it reads them (the
    // test server's update takes fifty times its read of the same
    // documents, 6 to 11 ms each in a collection of a few thousand): an
    // update's first operation addresses no more than a server taking twice
    // that answers within the budget, and the next ones go by its own pace,
    // down to that many where fifty would not fit a short time-out.
    constexpr double slowest_rewrite_ms = 25;
    int64_t fewest = 0;
    if (values) {
        const double room = std::max(pieces.budget_ms - pieces.fixed_ms, pieces.budget_ms / 4);
        pieces.reach = std::clamp<int64_t>(static_cast<int64_t>(room / slowest_rewrite_ms), 1, pieces.reach);
        fewest = std::min<int64_t>(pieces.reach, piece_size{.reach = 0}.size());
    }
    bson_iter_t next;
    bool more = whole || (bson_iter_init(&next, &ids) && bson_iter_next(&next));
    for (bool first = true; more; first = false) {
        bson_t piece = BSON_INITIALIZER, selector = BSON_INITIALIZER, reply = BSON_INITIALIZER;
        const owned_bson piece_owner(&piece), selector_owner(&selector), reply_owner(&reply);
        // Every identity left, where the filter alone selects just those
        // (the documents deleted before match it no more; nothing updated
        // yet): the server is spared comparing each document with the list.
        const bool rest = whole || (left <= pieces.reach && (first || !values));
        const int64_t most = values ? std::clamp<int64_t>(pieces.reach, fewest, pieces.size()) : pieces.size();
        const int32_t count = static_cast<int32_t>(rest ? left : std::min<int64_t>(left, most));
        if (rest) {
            bson_concat(&selector, &filter);
            more = false;
        } else {
            next_piece(&next, &more, count, !values && left - count < count, &piece);
            all_of(&filter, &piece, &selector);
        }
        left -= count;
        KDX_LOG(c, KDX_LOG_DETAIL, "query: %B", &selector);
        bson_error_t error;
        bool done = false;
        const auto started = std::chrono::steady_clock::now();
        if (values) {
            KDX_LOG(c, KDX_LOG_DETAIL, "update: %B", &update);
            done = mongoc_collection_update_many(it->collection.get(), &selector, &update, nullptr, &reply, &error);
            // The rows matched, also those already holding the new values:
            // the row-by-row change counts them as well.
            *row_count += reply_count(&reply, "matchedCount");
        } else {
            done = mongoc_collection_delete_many(it->collection.get(), &selector, nullptr, &reply, &error);
            *row_count += reply_count(&reply, "deletedCount");
        }
        if (!done) {
            post_write_error(it, values ? "Update" : "Remove", error);
            count_failure(row_count, error);
            return call.done(KDX_ERROR);
        }
        const double took = elapsed_ms(started);
        KDX_LOG(c, KDX_LOG_DETAIL, "%d documents addressed in %d ms", whole ? *row_count : count,
                static_cast<int32_t>(took));
        pieces.after(count, took);
    }
    return call.done(KDX_SUCCESS);
}

int KDXCountRows(KDXIterator* it, KDXTableInfo* info, int32_t restriction_count, ScanRestriction** restrictions,
                 int64_t* count) {
    const logged_call call(it, "KDXCountRows");
    *count = 0;
    if (const int opened = kdx_open_table(it, info, false); opened != KDX_SUCCESS) return call.done(opened);
    // A virtual table's rows are the elements of arrays, which no count of
    // documents tells.
    if (it->table->virtual_array || it->table->array_path) return call.done(KDX_NO_DATA);
    if (restriction_count != 0) kdx_learn_type_codes(it);
    bson_t filter = BSON_INITIALIZER, opts = BSON_INITIALIZER;
    const owned_bson filter_owner(&filter), opts_owner(&opts);
    std::vector<kdx_guarded_field> guarded;
    if (!kdx_exact_filter(it->table, restriction_count, restrictions, &filter, &guarded)) return call.done(KDX_NO_DATA);
    // The filter's guards let through every document the server's
    // comparison is not trusted with, for the engine to judge: the count is
    // the engine's only where there is none.
    if (!guarded.empty()) {
        bool untrusted = false;
        if (!untrusted_anywhere(it, &filter, guarded, &untrusted)) return call.done(KDX_ERROR);
        if (untrusted) return call.done(KDX_NO_DATA);
    }
    if (it->time_limit_ms > 0) BSON_APPEND_INT64(&opts, "maxTimeMS", it->time_limit_ms);
    KDX_LOG(connection_of(it), KDX_LOG_DETAIL, "count: %B", &filter);
    bson_error_t error;
    const int64_t n = mongoc_collection_count_documents(it->collection.get(), &filter, &opts, nullptr, nullptr, &error);
    if (n < 0) {
        if (kdx_time_limit_error(error))
            kdx_post_error(it->handle, it->statement, diag_state::backend_timeout_expired, 0, KDX_COMPONENT);
        else post_write_error(it, "Count", error);
        return call.done(KDX_ERROR);
    }
    *count = n;
    return call.done(KDX_SUCCESS);
}

// ---------------------------------------------------------------------------
// Queued keyed changes: the guarded updates and deletes of a row-by-row
// searched change sent as ordered bulk writes. A bulk reply gives totals,
// not which write reached its document, so after a shortfall the batch's
// documents are read back: a document still as the change read it was not
// reached (its guard failed, or an ordered write stopped before it) and
// goes back to the engine to be read again and decided afresh; one that
// holds what the change wrote was changed; one that is gone or holds
// something else was reached by another writer, before or after this one,
// and the server's total must tell which. When the totals cannot be
// trusted (a write was refused) or do not settle it, nothing is guessed:
// a write is never sent twice, and a missed guard never counts as changed.

struct kdx_queued_change {
    owned_bson read;     // the document as the change read it
    owned_bson selector; // its _id and the guard of the read
    owned_bson update;   // none for a delete
    owned_bson expected; // an update: the read document as the update leaves it
};

struct kdx_change_queue {
    std::vector<kdx_queued_change> changes;
    // The collection the changes go to, kept apart from the iterator's,
    // which each read of a row replaces.
    owned_collection collection;
    const KDXTableInfo* table = nullptr;
    size_t batch = 8; // the changes a send holds: see change_batch_size
};

namespace {

// Small sends, each answered well within the socket time-out: a server
// that looks each guarded write's document up by a scan takes one write
// of a big collection in milliseconds, and some compatible servers stall
// for minutes on a bulk of a few hundred. A send holds a few changes
// first, then twice as many after a quick answer (up to 64) and half as
// many after a slow one.
struct change_batch_size {
    size_t size = 8;
    void after(std::chrono::steady_clock::duration took) {
        if (took < std::chrono::milliseconds(250) && size < 64) size *= 2;
        else if (took > std::chrono::seconds(1) && size > 1) size /= 2;
    }
};

// Whether two documents hold the same top-level fields with the same
// values, in whatever order: a server may move a field it rewrote.
bool same_fields(const bson_t* a, const bson_t* b) {
    if (bson_count_keys(a) != bson_count_keys(b)) return false;
    bson_iter_t field;
    for (bool more = bson_iter_init(&field, a) && bson_iter_next(&field); more; more = bson_iter_next(&field)) {
        bson_iter_t other;
        if (!bson_iter_init_find(&other, b, bson_iter_key(&field)) ||
            !same_bson(bson_iter_value(&field), bson_iter_value(&other)))
            return false;
    }
    return true;
}

// The read document as an update of top-level fields ($set, $unset) leaves
// it, into `out`; false when the update names a nested field.
bool applied_update(const bson_t* read, const bson_t* update, bson_t* out) {
    bson_t set = BSON_INITIALIZER, unset = BSON_INITIALIZER;
    auto part = [&](const char* name, bson_t* into) {
        bson_iter_t iter;
        if (!bson_iter_init_find(&iter, update, name)) return true;
        uint32_t length = 0;
        const uint8_t* data = nullptr;
        if (!BSON_ITER_HOLDS_DOCUMENT(&iter)) return false;
        bson_iter_document(&iter, &length, &data);
        if (!bson_init_static(into, data, length)) return false;
        bson_iter_t field;
        for (bool more = bson_iter_init(&field, into) && bson_iter_next(&field); more; more = bson_iter_next(&field))
            if (!plain_field_name(bson_iter_key(&field))) return false;
        return true;
    };
    if (bson_count_keys(update) > 2 || !part("$set", &set) || !part("$unset", &unset)) return false;
    bson_iter_t field, found;
    bool appended = true;
    for (bool more = bson_iter_init(&field, read) && bson_iter_next(&field); more; more = bson_iter_next(&field)) {
        const char* key = bson_iter_key(&field);
        if (bson_iter_init_find(&found, &unset, key)) continue;
        const bool assigned = bson_iter_init_find(&found, &set, key);
        appended = appended && bson_append_value(out, key, -1, bson_iter_value(assigned ? &found : &field));
    }
    for (bool more = bson_iter_init(&field, &set) && bson_iter_next(&field); more; more = bson_iter_next(&field))
        if (!bson_iter_init_find(&found, read, bson_iter_key(&field)))
            appended = appended && bson_append_value(out, bson_iter_key(&field), -1, bson_iter_value(&field));
    return appended;
}

// A document's _id as bytes that compare equal exactly when the values do.
std::string identity_key(const bson_t* document) {
    bson_iter_t id;
    bson_t holder = BSON_INITIALIZER;
    const owned_bson holder_owner(&holder);
    if (!bson_iter_init_find(&id, document, "_id") || !bson_append_value(&holder, "", 0, bson_iter_value(&id)))
        return {};
    return std::string(reinterpret_cast<const char*>(bson_get_data(&holder)), holder.len);
}

// The documents of the changes, read back by _id, by identity_key; false
// after posting when the read fails.
bool read_back(KDXIterator* it, mongoc_collection_t* collection, const std::vector<kdx_queued_change>& changes,
               std::map<std::string, owned_bson>* found) {
    bson_t filter = BSON_INITIALIZER, in, ids;
    const owned_bson filter_owner(&filter);
    bool built = bson_append_document_begin(&filter, "_id", 3, &in) && bson_append_array_begin(&in, "$in", 3, &ids);
    uint32_t n = 0;
    for (const kdx_queued_change& change : changes) {
        bson_iter_t id;
        char key[16];
        const char* index = nullptr;
        const size_t length = bson_uint32_to_string(n++, &index, key, sizeof key);
        built = built && bson_iter_init_find(&id, change.read.get(), "_id") &&
                bson_append_value(&ids, index, static_cast<int>(length), bson_iter_value(&id));
    }
    built = built && bson_append_array_end(&in, &ids) && bson_append_document_end(&filter, &in);
    if (!built) {
        post(it, diag_state::backend_memory);
        return false;
    }
    const owned_cursor cursor(mongoc_collection_find_with_opts(collection, &filter, nullptr, nullptr));
    const bson_t* document = nullptr;
    while (mongoc_cursor_next(cursor.get(), &document)) (*found)[identity_key(document)].reset(bson_copy(document));
    bson_error_t error;
    if (mongoc_cursor_error(cursor.get(), &error)) {
        post_write_error(it, "Query", error);
        return false;
    }
    return true;
}

// Whether a bulk reply names writes the server refused.
bool refused_writes(const bson_t* reply) {
    bson_iter_t errors;
    return bson_iter_init_find(&errors, reply, "writeErrors") && BSON_ITER_HOLDS_ARRAY(&errors) &&
           bson_iter_recurse(&errors, &errors) && bson_iter_next(&errors);
}

} // namespace

void kdx_release_changes(KDXIterator* it) {
    delete it->changes;
    it->changes = nullptr;
}

int KDXQueueChange(KDXIterator* it, KDXTableInfo* info, int32_t key_count, KDXColumnValue* keys, int32_t value_count,
                   KDXColumnValue* values, int32_t* queued, int32_t* full) {
    const logged_call call(it, "KDXQueueChange");
    *queued = *full = 0;
    if (key_count == 0 || (it->changes && it->changes->table != info)) return call.done(KDX_SUCCESS);
    bson_t* read = nullptr;
    if (!read_document(it, &read)) return call.done(KDX_ERROR);
    owned_bson read_owner(read);
    // The table and collection are the read's, which stays the iterator's
    // current row: a change not queued is then written alone, guarded by
    // that same read.
    if (!read || !it->table || !it->collection) return call.done(KDX_SUCCESS);
    owned_bson selector(bson_new());
    bool by_identity = false;
    if (!selector || build_selector(it, key_count, keys, selector.get(), &by_identity) != KDX_SUCCESS)
        return call.done(KDX_ERROR);
    if (!by_identity) return call.done(KDX_SUCCESS);
    if (append_read_guard(it, read, selector.get()) != KDX_SUCCESS) return call.done(KDX_ERROR);
    kdx_queued_change change;
    if (values) {
        change.update.reset(bson_new());
        change.expected.reset(bson_new());
        if (!change.update || !change.expected ||
            build_update(it, value_count, values, change.update.get(), read) != KDX_SUCCESS)
            return call.done(KDX_ERROR);
        // A write that would leave the document as it is could not be told
        // from one that missed its guard.
        if (bson_empty(change.update.get()) || !applied_update(read, change.update.get(), change.expected.get()) ||
            same_fields(read, change.expected.get()))
            return call.done(KDX_SUCCESS);
    }
    if (!it->changes) it->changes = new (std::nothrow) kdx_change_queue;
    kdx_change_queue* q = it->changes;
    if (q && !q->collection) {
        q->collection.reset(mongoc_collection_copy(it->collection.get()));
        q->table = info;
    }
    if (!q || !q->collection) {
        post(it, diag_state::backend_memory);
        return call.done(KDX_ERROR);
    }
    change.read = std::move(read_owner);
    change.selector = std::move(selector);
    q->changes.push_back(std::move(change));
    *queued = 1;
    *full = q->changes.size() >= q->batch;
    return call.done(KDX_SUCCESS);
}

int KDXSendChanges(KDXIterator* it, KDXTableInfo*, int32_t* changed, int32_t* retry, int32_t* retry_count,
                   int32_t* unsure) {
    const logged_call call(it, "KDXSendChanges");
    KDXConnection* c = connection_of(it);
    *changed = *retry_count = *unsure = 0;
    kdx_change_queue* q = it->changes;
    if (!q || q->changes.empty()) return call.done(KDX_SUCCESS);
    std::vector<kdx_queued_change> batch = std::move(q->changes);
    q->changes.clear();
    const bool updates = batch.front().update != nullptr;
    const char* operation = updates ? "Update" : "Remove";

    bson_t opts = BSON_INITIALIZER, reply = BSON_INITIALIZER;
    const owned_bson opts_owner(&opts), reply_owner(&reply);
    // Ordered: a write the server refuses stops the ones after it, as the
    // single writes stop at it.
    BSON_APPEND_BOOL(&opts, "ordered", true);
    const owned_bulk bulk(mongoc_collection_create_bulk_operation_with_opts(q->collection.get(), &opts));
    bson_error_t error;
    for (const kdx_queued_change& change : batch) {
        KDX_LOG(c, KDX_LOG_DETAIL, "query: %B", change.selector.get());
        const bool added =
            updates ? mongoc_bulk_operation_update_one_with_opts(bulk.get(), change.selector.get(), change.update.get(),
                                                                 nullptr, &error)
                    : mongoc_bulk_operation_remove_one_with_opts(bulk.get(), change.selector.get(), nullptr, &error);
        if (!added) {
            post_write_error(it, operation, error);
            return call.done(KDX_ERROR);
        }
    }
    const auto started = std::chrono::steady_clock::now();
    const bool sent = mongoc_bulk_operation_execute(bulk.get(), &reply, &error) != 0;
    change_batch_size next{q->batch};
    next.after(std::chrono::steady_clock::now() - started);
    q->batch = next.size;
    const int32_t total = reply_count(&reply, updates ? "nMatched" : "nRemoved");
    // A refusal comes as the write's error, or (from some compatible
    // servers) as the whole command's, with the writes before it made
    // and totals that cannot be trusted.
    const bool refused = !sent && (refused_writes(&reply) || error.domain == MONGOC_ERROR_SERVER);
    if (!sent && !refused) {
        // Failed as a whole (the server lost, the time-out passed): which
        // of the batch the server wrote cannot be asked. No server found
        // is the one failure before anything went.
        *changed = std::max(total, 0);
        if (error.domain != MONGOC_ERROR_SERVER_SELECTION) *unsure = static_cast<int32_t>(batch.size()) - *changed;
        post_write_error(it, operation, error);
        return call.done(KDX_ERROR);
    }
    if (sent && total == static_cast<int32_t>(batch.size())) {
        *changed = total;
        return call.done(KDX_SUCCESS);
    }

    std::map<std::string, owned_bson> found;
    if (!read_back(it, q->collection.get(), batch, &found)) {
        // The server's answer counted the writes it made, unless it
        // refused one.
        if (sent) *changed = total;
        else *unsure = static_cast<int32_t>(batch.size());
        return call.done(KDX_ERROR);
    }
    int32_t landed = 0, gone = 0;
    std::vector<int32_t> missed, others;
    for (size_t i = 0; i < batch.size(); ++i) {
        const auto at = found.find(identity_key(batch[i].read.get()));
        const bson_t* now = at == found.end() ? nullptr : at->second.get();
        if (!now) ++gone;
        else if (!updates || same_fields(now, batch[i].read.get())) missed.push_back(static_cast<int32_t>(i));
        else if (same_fields(now, batch[i].expected.get())) ++landed;
        else others.push_back(static_cast<int32_t>(i));
    }
    // The server's total is the rows this statement changed; the documents
    // gone or changed otherwise are each this statement's only when the
    // total leaves room for them.
    bool settled = false;
    if (!updates) {
        *changed = refused ? gone : total;
        settled = true;
    } else if (!refused && total == landed) {
        *changed = total;
        missed.insert(missed.end(), others.begin(), others.end());
        std::sort(missed.begin(), missed.end());
        settled = true;
    } else if (!refused && others.empty() && total > landed && total <= landed + gone) {
        *changed = total;
        settled = true;
    } else if (!refused && total == 0) {
        // None of the batch's writes was made: a document holding what one
        // would have written got it from another writer (the same increment
        // of the same value), and is read again as the others are.
        *changed = 0;
        missed.clear();
        for (size_t i = 0; i < batch.size(); ++i)
            if (found.count(identity_key(batch[i].read.get()))) missed.push_back(static_cast<int32_t>(i));
        settled = true;
    } else if (refused && others.empty() && gone == 0) {
        *changed = landed;
        settled = true;
    } else {
        *changed = refused ? landed : total;
    }
    KDX_LOG(c, KDX_LOG_DETAIL, "%s of %d: %d changed, %d to read again", operation, static_cast<int32_t>(batch.size()),
            *changed, static_cast<int32_t>(missed.size()));
    if (!settled) {
        // After a refusal the documents alone tell what was written, and
        // other writers' changes blur them.
        if (refused) *unsure = static_cast<int32_t>(batch.size()) - *changed;
        post(it, diag_state::backend_rows_kept_changing);
        return call.done(KDX_ERROR);
    }
    std::copy(missed.begin(), missed.end(), retry);
    *retry_count = static_cast<int32_t>(missed.size());
    return call.done(KDX_SUCCESS);
}
