// Table scans of the MongoDB back-end and the conversions between engine
// values and BSON: the start of a scan (its filter from the restrictions
// the engine pushes down, its exclusion projection from the columns the
// statement does not use), the fetch of documents or of array elements for
// a virtual table, and the values of the current row in the types the
// engine asks for.
#include "mg_kdx.h"
#include "mg_kdx_calendar.h"
#include "mg_kdx_convert.h"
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
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

const char kdx_log_source[] = "mg_kdx_scan";

static_assert(sizeof(bson_value_t) == 32, "the row identity is a 32-byte BSON value record");
constexpr int64_t identity_size = sizeof(bson_value_t);
using namespace kdx_calendar;
using namespace kdx_text;

KDXConnection* connection_of(const KDXIterator* it) { return it->handle ? it->handle->connection : nullptr; }

void post(KDXIterator* it, const std::string& message, const char* sqlstate = "HY000") {
    kdx_post_error(it->handle, it->statement, KDX_COMPONENT, 0, sqlstate, message.c_str());
}

// The server ended the operation at the time limit the statement's query
// time-out gave it (MaxTimeMSExpired).
bool is_time_limit_error(const bson_error_t& error) {
    constexpr uint32_t max_time_ms_expired = 50;
    return error.code == max_time_ms_expired &&
           (error.domain == MONGOC_ERROR_SERVER || error.domain == MONGOC_ERROR_QUERY);
}

// ---------------------------------------------------------------------------
// Row identities

using identity_pool = std::unordered_set<std::string>;

// The value as the engine may keep it: inline values as they are, values
// that point at data pointed at a copy the connection keeps.
bool keep_identity(KDXHandle* handle, const bson_value_t* value, bson_value_t* out) {
    switch (value->value_type) {
    case BSON_TYPE_UTF8:
    case BSON_TYPE_DOCUMENT:
    case BSON_TYPE_ARRAY:
    case BSON_TYPE_BINARY:
    case BSON_TYPE_REGEX:
    case BSON_TYPE_DBPOINTER:
    case BSON_TYPE_CODE:
    case BSON_TYPE_SYMBOL:
    case BSON_TYPE_CODEWSCOPE: break;
    default: *out = *value; return true;
    }
    if (!handle->row_identities) handle->row_identities = new (std::nothrow) identity_pool;
    auto* pool = static_cast<identity_pool*>(handle->row_identities);
    if (!pool) return false;
    bson_t holder = BSON_INITIALIZER;
    owned_bson holder_owner(&holder);
    if (!bson_append_value(&holder, "", 0, value)) return false;
    const auto [kept, inserted] =
        pool->emplace(reinterpret_cast<const char*>(bson_get_data(&holder)), holder.len);
    holder_owner.reset();
    bson_t copy;
    bson_iter_t it;
    if (!bson_init_static(&copy, reinterpret_cast<const uint8_t*>(kept->data()), kept->size()) ||
        !bson_iter_init(&it, &copy) || !bson_iter_next(&it))
        return false;
    *out = *bson_iter_value(&it);
    return true;
}

// ---------------------------------------------------------------------------
// Filters

bool subset(uint32_t types, std::initializer_list<int32_t> allowed) {
    uint32_t mask = 0;
    for (int32_t t : allowed) mask |= kdx_bson_type_bit(t);
    return types != 0 && (types & ~mask) == 0;
}

// The BSON types a column's field holds, NULL and undefined aside: those
// the sample met, or the one the schema store declares.
uint32_t field_types(const KDXSchemaColumn* column) {
    const uint32_t types = column->bson_types ? column->bson_types : kdx_bson_type_bit(column->mongo_type);
    return types & ~(kdx_bson_type_bit(BSON_TYPE_NULL) | kdx_bson_type_bit(BSON_TYPE_UNDEFINED));
}

// Path components a filter or projection may name: none empty, none
// holding a dot, none starting with '$' (which the server would take for
// an operator).
bool plain_path(const KDXSchemaColumn* column, std::string* dotted) {
    std::vector<const char*> components;
    if (column->path)
        for (char** p = column->path; *p; ++p) components.push_back(*p);
    else if (column->mongo_name)
        components.push_back(column->mongo_name);
    if (components.empty()) return false;
    dotted->clear();
    for (const char* component : components) {
        if (!*component || *component == '$' || std::strchr(component, '.')) return false;
        if (!dotted->empty()) *dotted += '.';
        *dotted += component;
    }
    return true;
}

// The description's column of a column description: the one at its
// ordinal when the names agree, else the one of its name. The description
// a scan holds may have been read again since the statement was validated.
const KDXSchemaColumn* described_column(const KDXTableSchema* table, const KDXColumnInfo* info) {
    if (!info) return nullptr;
    auto same = [info](const KDXSchemaColumn* column) {
        return column->sql_name && std::strncmp(column->sql_name, info->name, KDX_NAME_SIZE - 1) == 0;
    };
    if (info->ordinal >= 0 && info->ordinal < table->column_count && same(table->columns[info->ordinal]))
        return table->columns[info->ordinal];
    for (int32_t i = 0; i < table->column_count; ++i)
        if (same(table->columns[i])) return table->columns[i];
    return nullptr;
}

struct condition {
    const char* op; // "$lt" ... or "$eq"
    bson_value_t value; // any text lives in `text`
    std::string text;
    bool is_text = false;
};

struct path_conditions {
    std::string path;
    std::vector<condition> conditions;
    uint32_t types = 0; // the BSON types the server's comparison is trusted for
};

const char* comparison_operator(int32_t restriction_class) {
    switch (restriction_class) {
    case RESTRICT_LESS: return "$lt";
    case RESTRICT_GREATER: return "$gt";
    case RESTRICT_GREATER_EQUAL: return "$gte";
    case RESTRICT_LESS_EQUAL: return "$lte";
    case RESTRICT_EQUAL: return "$eq";
    case RESTRICT_NOT_EQUAL: return "$ne";
    default: return nullptr;
    }
}

condition text_condition(const char* op, std::string text) {
    condition c{op, {}, std::move(text), true};
    return c;
}

// The engine compares texts as if the shorter were filled up with blanks;
// the server compares bytes. So the conditions sent are ranges that hold
// every text the engine's comparison keeps: below the value with its
// trailing blanks taken off and "!" (the byte after the blank) added, and
// from that value cut before its first control character (which sorts
// below the blank) on.
bool string_conditions(int32_t restriction_class, const char* text, size_t size, std::vector<condition>* out) {
    std::string value(text, size);
    std::string trimmed = value;
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
    std::string lower = trimmed;
    for (size_t i = 0; i < lower.size(); ++i) {
        if (static_cast<unsigned char>(lower[i]) < 0x20) {
            lower.resize(i);
            break;
        }
    }
    const std::string upper = trimmed + "!";
    switch (restriction_class) {
    case RESTRICT_EQUAL:
        out->push_back(text_condition("$gte", lower));
        out->push_back(text_condition("$lt", upper));
        return true;
    case RESTRICT_LESS:
    case RESTRICT_LESS_EQUAL: out->push_back(text_condition("$lt", upper)); return true;
    case RESTRICT_GREATER:
    case RESTRICT_GREATER_EQUAL: out->push_back(text_condition("$gte", lower)); return true;
    case RESTRICT_NOT_EQUAL: out->push_back(text_condition("$ne", value)); return true;
    default: return false;
    }
}

bool lower_hex_object_id(const char* text, size_t size) {
    if (size != 24) return false;
    for (size_t i = 0; i < size; ++i)
        if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f'))) return false;
    return true;
}

// The conditions that stand for one restriction, when the server's
// comparison of the BSON form keeps every row the engine's comparison of
// the column keeps; false otherwise (the restriction is the engine's).
bool restriction_conditions(const KDXTableSchema* table, const ScanRestriction* r, std::string* path,
                            std::vector<condition>* out, uint32_t* trusted_types) {
    if (!r || !r->value || r->value->null_indicator != 0) return false;
    const char* op = comparison_operator(r->restriction_class);
    if (!op || !r->column || r->column->type.searchable == 0) return false;
    const KDXSchemaColumn* column = described_column(table, r->column);
    if (!column || column->mongo_type < 0 || !plain_path(column, path)) return false;

    const Value* v = r->value;
    const uint32_t types = field_types(column);
    *trusted_types = types;
    const int32_t sql_type = r->column->type.sql_type;
    const char* as = nullptr; // the BSON type the value is given
    switch (v->type) {
    case VT_STRING: {
        if (sql_type != SQL_CHAR && sql_type != SQL_VARCHAR && sql_type != SQL_WCHAR && sql_type != SQL_WVARCHAR)
            return false;
        const char* text = v->data.text ? v->data.text : "";
        const size_t size = v->length > 0 ? strnlen(text, static_cast<size_t>(v->length)) : 0;
        if (subset(types, {BSON_TYPE_UTF8})) return string_conditions(r->restriction_class, text, size, out);
        // ObjectId text is 24 lower-case digits, whose order is the order of
        // the identifiers' bytes.
        if (subset(types, {BSON_TYPE_OID}) && lower_hex_object_id(text, size)) {
            as = "OID";
            break;
        }
        return false;
    }
    case VT_INTEGER:
    case VT_BIT: {
        const bool integer_column = sql_type == SQL_INTEGER || sql_type == SQL_SMALLINT || sql_type == SQL_TINYINT ||
                                    sql_type == SQL_BIT;
        if (!integer_column) return false;
        if (v->type == VT_INTEGER && subset(types, {BSON_TYPE_INT32})) {
            as = "INT32";
        } else if (subset(types, {BSON_TYPE_BOOL}) && (v->data.integer == 0 || v->data.integer == 1)) {
            // A boolean reads as 0 or 1; other numbers have no BSON boolean
            // that compares like them.
            as = "BOOL";
        } else {
            return false;
        }
        break;
    }
    case VT_BIGINT:
        if (sql_type != SQL_BIGINT || !subset(types, {BSON_TYPE_INT32, BSON_TYPE_INT64})) return false;
        as = "INT64";
        break;
    case VT_DOUBLE:
        if ((sql_type != SQL_DOUBLE && sql_type != SQL_FLOAT && sql_type != SQL_REAL) ||
            !subset(types, {BSON_TYPE_DOUBLE, BSON_TYPE_INT32}) || std::isnan(v->data.dbl))
            return false;
        as = "DOUBLE";
        break;
    case VT_TIMESTAMP:
        // BSON dates hold milliseconds: a finer fraction has no equal.
        if ((sql_type != SQL_TYPE_TIMESTAMP && sql_type != SQL_TIMESTAMP) ||
            !subset(types, {BSON_TYPE_DATE_TIME}) || v->data.timestamp.fraction % 1000000 != 0)
            return false;
        as = "DATE_TIME";
        break;
    default:
        // NUMERIC values would go as text, dates and times lose or invent
        // parts of the day, binary data sorts by length on the server.
        return false;
    }
    condition c{op, {}, {}, false};
    char* owned = nullptr;
    if (!value_to_bson(v, nullptr, &c.value, as, &owned)) return false;
    bson_free(owned);
    out->push_back(std::move(c));
    return true;
}

void append_condition_value(bson_t* document, const char* key, const condition& c) {
    if (c.is_text) bson_append_utf8(document, key, -1, c.text.data(), static_cast<int>(c.text.size()));
    else bson_append_value(document, key, -1, &c.value);
}

// {path: {op: value, ...}}, or {path: value} for one equality.
void append_path(bson_t* document, const std::string& path, const std::vector<condition>& conditions) {
    if (conditions.size() == 1 && !std::strcmp(conditions[0].op, "$eq")) {
        append_condition_value(document, path.c_str(), conditions[0]);
        return;
    }
    bson_t operators;
    bson_append_document_begin(document, path.c_str(), -1, &operators);
    for (const condition& c : conditions) append_condition_value(&operators, c.op, c);
    bson_append_document_end(document, &operators);
}

// The documents whose field the server's comparison cannot be trusted
// with, as further alternatives of an $or list (keys from *index on):
// those holding a type other than the trusted ones (null aside: it reads
// NULL, which no comparison keeps; a missing field likewise), and arrays,
// which $type judges by their elements while the engine reads the whole
// array as one value.
void append_type_guard(bson_t* list, int32_t* index, const std::string& path, uint32_t types) {
    bson_t other, field, negated, names, array_field, array_type;
    std::string key = std::to_string((*index)++);
    bson_append_document_begin(list, key.c_str(), -1, &other);
    bson_append_document_begin(&other, path.c_str(), -1, &field);
    bson_append_bool(&field, "$exists", -1, true);
    bson_append_document_begin(&field, "$not", -1, &negated);
    bson_append_array_begin(&negated, "$type", -1, &names);
    int32_t n = 0;
    auto add = [&](int32_t type) {
        const std::string k = std::to_string(n++);
        bson_append_int32(&names, k.c_str(), -1, type);
    };
    const uint32_t listed = types | kdx_bson_type_bit(BSON_TYPE_NULL);
    for (int32_t t = 0; t <= 19; ++t)
        if (listed & kdx_bson_type_bit(t)) add(t);
    if (listed & kdx_bson_type_bit(BSON_TYPE_MAXKEY)) add(127);
    if (listed & kdx_bson_type_bit(BSON_TYPE_MINKEY)) add(-1);
    bson_append_array_end(&negated, &names);
    bson_append_document_end(&field, &negated);
    bson_append_document_end(&other, &field);
    bson_append_document_end(list, &other);

    key = std::to_string((*index)++);
    bson_append_document_begin(list, key.c_str(), -1, &array_field);
    bson_append_document_begin(&array_field, path.c_str(), -1, &array_type);
    bson_append_utf8(&array_type, "$type", -1, "array", -1);
    bson_append_document_end(&array_field, &array_type);
    bson_append_document_end(list, &array_field);
}

} // namespace

// ---------------------------------------------------------------------------
// Values to BSON

int value_to_bson(const Value* value, void*, bson_value_t* out, const char* type_name, char** owned_text) {
    if (owned_text) *owned_text = nullptr;
    if (!value || value->null_indicator != 0) return 0;
    const std::string column_type = type_name ? type_name : "";
    *out = bson_value_t{};
    switch (value->type) {
    case VT_INTEGER:
        if (column_type == "BOOL") {
            out->value_type = BSON_TYPE_BOOL;
            out->value.v_bool = value->data.integer != 0;
        } else {
            out->value_type = BSON_TYPE_INT32;
            out->value.v_int32 = value->data.integer;
        }
        return 1;
    case VT_DOUBLE:
        out->value_type = BSON_TYPE_DOUBLE;
        out->value.v_double = value->data.dbl;
        return 1;
    case VT_STRING: {
        const char* text = value->data.text ? value->data.text : "";
        const size_t size = value->length > 0 ? strnlen(text, static_cast<size_t>(value->length)) : 0;
        auto object_id = [&] {
            out->value_type = BSON_TYPE_OID;
            for (size_t i = 0; i < 12; ++i) {
                int high = 0, low = 0;
                if (2 * i >= size || !hex_digit(text[2 * i], &high)) high = 0;
                if (2 * i + 1 >= size || !hex_digit(text[2 * i + 1], &low)) low = 0;
                out->value.v_oid.bytes[i] = static_cast<uint8_t>(high << 4 | low);
            }
            return 1;
        };
        const std::string copy(text, size);
        if (column_type == "OID") return object_id();
        if (column_type == "INT32") {
            if (size == 24) return object_id();
            out->value_type = BSON_TYPE_INT32;
            out->value.v_int32 = static_cast<int32_t>(std::strtol(copy.c_str(), nullptr, 10));
            return 1;
        }
        if (column_type == "DOUBLE") {
            out->value_type = BSON_TYPE_DOUBLE;
            out->value.v_double = std::strtod(copy.c_str(), nullptr);
            return 1;
        }
        out->value_type = BSON_TYPE_UTF8;
        out->value.v_utf8.str = const_cast<char*>(text);
        out->value.v_utf8.len = static_cast<uint32_t>(size);
        return 1;
    }
    case VT_BIT:
        out->value_type = BSON_TYPE_BOOL;
        out->value.v_bool = (value->data.integer & 0xFF) != 0;
        return 1;
    case VT_BINARY: {
        int32_t n = value->data_length;
        if (value->length > 0 && n > value->length) n = value->length;
        out->value_type = BSON_TYPE_BINARY;
        out->value.v_binary.subtype = BSON_SUBTYPE_BINARY;
        out->value.v_binary.data = value->data.bytes;
        out->value.v_binary.data_len = value->data.bytes && n > 0 ? static_cast<uint32_t>(n) : 0;
        return 1;
    }
    case VT_DATE: {
        const SQL_DATE_STRUCT& d = value->data.date;
        out->value_type = BSON_TYPE_DATE_TIME;
        out->value.v_datetime = to_milliseconds(d.year, d.month, d.day, 0, 0, 0, 0);
        return 1;
    }
    case VT_TIME: {
        const SQL_TIME_STRUCT& t = value->data.time;
        const int64_t today = floor_div(static_cast<int64_t>(std::time(nullptr)), 86400);
        out->value_type = BSON_TYPE_DATE_TIME;
        out->value.v_datetime = (today * 86400 + t.hour * 3600 + t.minute * 60 + t.second) * 1000;
        return 1;
    }
    case VT_TIMESTAMP: {
        const SQL_TIMESTAMP_STRUCT& t = value->data.timestamp;
        out->value_type = BSON_TYPE_DATE_TIME;
        out->value.v_datetime =
            to_milliseconds(t.year, t.month, t.day, t.hour, t.minute, t.second, t.fraction / 1000000);
        return 1;
    }
    case VT_NUMERIC: {
        char* text = static_cast<char*>(bson_malloc0(128));
        int32_t length = 0;
        if (numeric_to_string(&value->data.numeric, text, 128, &length) != 0) {
            bson_free(text);
            return 0;
        }
        out->value_type = BSON_TYPE_UTF8;
        out->value.v_utf8.str = text;
        out->value.v_utf8.len = static_cast<uint32_t>(strnlen(text, 127));
        if (owned_text) *owned_text = text;
        else bson_free(text);
        return owned_text ? 1 : 0;
    }
    case VT_BIGINT:
        out->value_type = BSON_TYPE_INT64;
        out->value.v_int64 = value->data.bigint;
        return 1;
    default: return 0;
    }
}

const char* bson_value_to_text(const bson_iter_t* element, int64_t* remaining, char* buffer, int64_t room,
                               int64_t offset) {
    if (offset < 0) offset = 0;
    if (BSON_ITER_HOLDS_BINARY(element)) {
        // Two upper-case digits a byte; the offset counts digits.
        uint32_t n = 0;
        const uint8_t* bytes = nullptr;
        bson_subtype_t subtype;
        bson_iter_binary(element, &subtype, &n, &bytes);
        static const char digits[] = "0123456789ABCDEF";
        const int64_t size = 2 * static_cast<int64_t>(n);
        const int64_t rest = offset < size ? size - offset : 0;
        *remaining = rest;
        if (buffer && room > 0) {
            const int64_t count = rest < room - 1 ? rest : room - 1;
            for (int64_t i = 0; i < count; ++i) {
                const int64_t k = offset + i;
                const uint8_t byte = bytes[k / 2];
                buffer[i] = digits[k % 2 == 0 ? byte >> 4 : byte & 0xF];
            }
            buffer[count] = '\0';
        }
        return buffer;
    }
    std::string owned;
    const char* data = nullptr;
    size_t size = 0;
    if (!text_form(element, &owned, &data, &size)) {
        *remaining = 0;
        return nullptr;
    }
    *remaining = copy_window(data, static_cast<int64_t>(size), offset, buffer, room);
    return buffer;
}

void kdx_free_row_identities(KDXHandle* handle) {
    delete static_cast<identity_pool*>(handle->row_identities);
    handle->row_identities = nullptr;
}

// ---------------------------------------------------------------------------
// Filter and projection

void kdx_build_filter(const KDXTableSchema* table, int32_t restriction_count, ScanRestriction** restrictions,
                      bson_t* filter) {
    if (!table || !restrictions || restriction_count == 0) return;
    const bool alternatives = restriction_count < 0;
    const int64_t count = alternatives ? -static_cast<int64_t>(restriction_count) : restriction_count;

    // A filter may narrow the documents only to a set that still holds
    // every row the engine's own evaluation keeps: the engine evaluates
    // the whole condition again on each row it is given, so a document
    // sent in excess costs a little time while one held back is a wrong
    // answer. The server's comparison agrees with the engine's only for
    // the BSON types the column was described from (restriction_conditions
    // checks the value against those); a later document may hold another
    // one (a string "7" or a double 7.5 in a field sampled as int32), which
    // the engine converts and compares and the server compares otherwise
    // or not at all. So a field's conditions always go out with their
    // guard, {$or: [conditions, other type, array]}, and a restriction the
    // server cannot compare like the engine is not sent.
    if (alternatives) {
        // One alternative the server cannot be given makes the whole OR the
        // engine's: any part of it left out would lose its rows.
        std::vector<path_conditions> parts;
        for (int64_t i = 0; i < count; ++i) {
            path_conditions part;
            if (!restriction_conditions(table, restrictions[i], &part.path, &part.conditions, &part.types)) return;
            parts.push_back(std::move(part));
        }
        bson_t list;
        int32_t index = 0;
        bson_append_array_begin(filter, "$or", -1, &list);
        for (const path_conditions& part : parts) {
            bson_t alternative;
            const std::string key = std::to_string(index++);
            bson_append_document_begin(&list, key.c_str(), -1, &alternative);
            append_path(&alternative, part.path, part.conditions);
            bson_append_document_end(&list, &alternative);
        }
        // Two columns over one field trust only the types both trust.
        std::vector<std::string> guarded;
        for (const path_conditions& part : parts) {
            if (std::find(guarded.begin(), guarded.end(), part.path) != guarded.end()) continue;
            guarded.push_back(part.path);
            uint32_t types = part.types;
            for (const path_conditions& other : parts)
                if (other.path == part.path) types &= other.types;
            append_type_guard(&list, &index, part.path, types);
        }
        bson_append_array_end(filter, &list);
        return;
    }

    // All restrictions hold together: those on one field share one operator
    // document; an operator met twice on a field goes to a further one,
    // since a document cannot name it twice.
    struct field {
        std::string path;
        uint32_t types = 0;
        std::vector<std::vector<condition>> groups;
    };
    std::vector<field> fields;
    for (int64_t i = 0; i < count; ++i) {
        path_conditions part;
        if (!restriction_conditions(table, restrictions[i], &part.path, &part.conditions, &part.types)) continue;
        field* entry = nullptr;
        for (field& f : fields)
            if (f.path == part.path) entry = &f;
        if (!entry) {
            fields.push_back({part.path, part.types, {}});
            entry = &fields.back();
        }
        entry->types &= part.types;
        for (condition& c : part.conditions) {
            std::vector<condition>* group = nullptr;
            for (std::vector<condition>& g : entry->groups) {
                bool repeated = false;
                for (const condition& d : g) repeated = repeated || !std::strcmp(d.op, c.op);
                if (!repeated) {
                    group = &g;
                    break;
                }
            }
            if (!group) {
                entry->groups.emplace_back();
                group = &entry->groups.back();
            }
            group->push_back(std::move(c));
        }
    }
    auto append_field = [](bson_t* document, const field& f) {
        bson_t list, conditions;
        int32_t index = 1;
        bson_append_array_begin(document, "$or", -1, &list);
        bson_append_document_begin(&list, "0", -1, &conditions);
        if (f.groups.size() == 1) {
            append_path(&conditions, f.path, f.groups[0]);
        } else {
            bson_t all;
            bson_append_array_begin(&conditions, "$and", -1, &all);
            for (size_t g = 0; g < f.groups.size(); ++g) {
                bson_t one;
                const std::string key = std::to_string(g);
                bson_append_document_begin(&all, key.c_str(), -1, &one);
                append_path(&one, f.path, f.groups[g]);
                bson_append_document_end(&all, &one);
            }
            bson_append_array_end(&conditions, &all);
        }
        bson_append_document_end(&list, &conditions);
        append_type_guard(&list, &index, f.path, f.types);
        bson_append_array_end(document, &list);
    };
    if (fields.size() == 1) {
        append_field(filter, fields[0]);
        return;
    }
    if (fields.empty()) return;
    bson_t list;
    bson_append_array_begin(filter, "$and", -1, &list);
    for (size_t i = 0; i < fields.size(); ++i) {
        bson_t one;
        const std::string key = std::to_string(i);
        bson_append_document_begin(&list, key.c_str(), -1, &one);
        append_field(&one, fields[i]);
        bson_append_document_end(&list, &one);
    }
    bson_append_array_end(filter, &list);
}

void kdx_build_projection(const KDXTableSchema* table, const KDXTableInfo* table_info, const KDXColumnInfo* columns,
                          bson_t* projection) {
    if (!table || !table_info || !columns) return;
    const int32_t count = table_info->column_count < table->column_count ? table_info->column_count
                                                                         : table->column_count;
    auto first_component = [](const KDXSchemaColumn* column) {
        if (column->path && column->path[0]) return std::string(column->path[0]);
        return std::string(column->mongo_name ? column->mongo_name : "");
    };
    // A field some used column reads from, at any depth, stays: leaving out
    // a document would take its nested columns with it.
    std::unordered_set<std::string> needed = {"_id"};
    if (table->array_path) needed.insert(std::string(table->array_path).substr(0, std::strcspn(table->array_path, ".")));
    for (int32_t i = 0; i < count; ++i)
        if (i == 0 || columns[i].used) needed.insert(first_component(table->columns[i]));
    std::unordered_set<std::string> excluded;
    for (int32_t i = 1; i < count; ++i) {
        const KDXSchemaColumn* column = table->columns[i];
        const int32_t type = column->mongo_type;
        if (columns[i].used || column->path || type == BSON_TYPE_DOCUMENT || type == BSON_TYPE_ARRAY || type < 0)
            continue;
        std::string path;
        if (!plain_path(column, &path) || needed.count(path) || !excluded.insert(path).second) continue;
        BSON_APPEND_INT32(projection, path.c_str(), 0);
    }
}

// ---------------------------------------------------------------------------
// The scan

namespace {

void release_scan(KDXIterator* it) {
    kdx_release_cursor(it);
    kdx_release_table_schema(it->handle, it->table, 1);
    it->table = nullptr;
    std::free(it->array_path);
    it->array_path = nullptr;
}

void reset_offsets(KDXIterator* it) {
    if (!it->table) return;
    for (KDXSchemaColumn* column = it->table->column_list; column; column = column->next) column->retrieval_offset = 0;
}

// The cursor's next document as the current one. A cursor that fails is
// no end of the data: its error is posted.
int next_document(KDXIterator* it) {
    if (it->document) {
        bson_destroy(it->document);
        it->document = nullptr;
    }
    const bson_t* document = nullptr;
    if (it->cursor && mongoc_cursor_more(it->cursor) && mongoc_cursor_next(it->cursor, &document)) {
        it->document = bson_copy(document);
        if (!it->document) {
            it->end_of_data = 1;
            post(it, "Memory allocation error");
            return KDX_ERROR;
        }
        it->documents_read++;
        return KDX_SUCCESS;
    }
    it->end_of_data = 1;
    bson_error_t error;
    if (it->cursor && mongoc_cursor_error(it->cursor, &error)) {
        KDX_LOG(connection_of(it), KDX_LOG_ERROR, "cursor error '%s'", error.message);
        if (is_time_limit_error(error))
            kdx_post_error(it->handle, it->statement, KDX_COMPONENT, 0, "HYT00", "Timeout Expired");
        else
            post(it, std::string("An error occurred: ") + error.message, kdx_error_sqlstate(error));
        return KDX_ERROR;
    }
    return KDX_NO_DATA;
}

// The array of a virtual table in the current document: the top-level
// field of that name, or, for a dotted path, the field it leads to.
bool find_array(KDXIterator* it) {
    if (!bson_iter_init(&it->document_iter, it->document)) return false;
    bool found = bson_iter_find(&it->document_iter, it->array_path);
    if (!found && std::strchr(it->array_path, '.')) {
        bson_iter_t top;
        found = bson_iter_init(&top, it->document) && bson_iter_find_descendant(&top, it->array_path, &it->document_iter);
    }
    return found && BSON_ITER_HOLDS_ARRAY(&it->document_iter) && bson_iter_recurse(&it->document_iter, &it->element_iter);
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

// A text piece from the column's retrieval offset. A read that reaches
// the end starts the next read of the column over, so that a value read
// again in the same row comes whole again.
int put_text_piece(KDXSchemaColumn* column, const char* data, int64_t size, void* buffer, int64_t buffer_length,
                   int64_t* out_length) {
    int64_t offset = column ? column->retrieval_offset : 0;
    char* out = static_cast<char*>(buffer);
    const int64_t rest = copy_window(data, size, offset, out, buffer_length);
    if (!out || buffer_length < 1) {
        if (out_length) *out_length = rest;
        return KDX_SUCCESS_WITH_INFO;
    }
    if (rest < buffer_length) {
        if (out_length) *out_length = rest;
        if (column) column->retrieval_offset = 0;
        return KDX_SUCCESS;
    }
    if (out_length) *out_length = buffer_length - 1;
    if (column) column->retrieval_offset = static_cast<int32_t>(std::min<int64_t>(offset + buffer_length - 1, INT32_MAX));
    return KDX_SUCCESS_WITH_INFO;
}

int put_text(KDXSchemaColumn* column, const bson_iter_t* value, void* buffer, int64_t buffer_length,
             int64_t* out_length) {
    const int64_t offset = column ? column->retrieval_offset : 0;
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
        if (column) column->retrieval_offset = 0;
        return KDX_SUCCESS;
    }
    if (out_length) *out_length = buffer_length - 1;
    if (column) column->retrieval_offset = static_cast<int32_t>(std::min<int64_t>(offset + buffer_length - 1, INT32_MAX));
    return KDX_SUCCESS_WITH_INFO;
}

int put_bytes(KDXSchemaColumn* column, const uint8_t* data, int64_t size, void* buffer, int64_t buffer_length,
              int64_t* out_length) {
    const int64_t offset = column->retrieval_offset;
    const int64_t rest = offset < size ? size - offset : 0;
    if (!buffer || buffer_length < 0) buffer_length = 0;
    if (rest < buffer_length || (rest == 0 && buffer_length == 0)) {
        if (rest > 0) std::memcpy(buffer, data + offset, static_cast<size_t>(rest));
        if (out_length) *out_length = rest;
        column->retrieval_offset = 0;
        return KDX_SUCCESS;
    }
    if (buffer_length > 0) std::memcpy(buffer, data + offset, static_cast<size_t>(buffer_length));
    if (out_length) *out_length = rest;
    column->retrieval_offset = static_cast<int32_t>(std::min<int64_t>(offset + buffer_length, INT32_MAX));
    return KDX_SUCCESS_WITH_INFO;
}

int put_binary(KDXSchemaColumn* column, const bson_iter_t* value, void* buffer,
               int64_t buffer_length, int64_t* out_length) {
    if (BSON_ITER_HOLDS_BINARY(value)) {
        uint32_t n = 0;
        const uint8_t* data = nullptr;
        bson_subtype_t subtype;
        bson_iter_binary(value, &subtype, &n, &data);
        return put_bytes(column, data, n, buffer, buffer_length, out_length);
    }
    // Any other value gives the bytes of its text.
    std::string owned;
    const char* data = nullptr;
    size_t size = 0;
    if (!text_form(value, &owned, &data, &size)) return put_null(out_length);
    return put_bytes(column, reinterpret_cast<const uint8_t*>(data), static_cast<int64_t>(size), buffer,
                     buffer_length, out_length);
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
        if (it->table->columns[i] == column) index = i;
    const uint64_t bit = uint64_t{1} << index;
    if (!(it->warned_columns & bit)) {
        it->warned_columns |= bit;
        post(it,
             "Column " + column_name(column) + " holds a value of BSON type " +
                 bson_type_name(static_cast<int32_t>(bson_iter_type(value))) + ", which has no " + wanted +
                 " form; it reads as NULL",
             "01000");
    }
    return put_null(out_length);
}

// A text that is not a number read for a number column: as a cast of that
// text would fail.
int not_a_number(KDXIterator* it, const KDXSchemaColumn* column) {
    post(it, "Invalid character value for cast specification: column " + column_name(column) +
                 " holds a text that is not a number",
         "22018");
    return KDX_ERROR;
}

// A number in the C type asked for, when that type holds it whole. Any
// other number is KDX_OTHER_TYPE, so that the engine reads it in a wider
// type and compares and computes with the value as stored: 7.5 in a column
// described as INTEGER is 7.5 to `a = 7` and to `a + 0 = 7` alike.
int put_number(KDXIterator* it, const KDXSchemaColumn* column, int32_t c_type, const bson_iter_t* value,
               void* buffer, int64_t buffer_length, int64_t* out_length) {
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
        d = SQL_TIMESTAMP_STRUCT{static_cast<SQLSMALLINT>(t.year),    static_cast<SQLUSMALLINT>(t.month),
                                 static_cast<SQLUSMALLINT>(t.day),    static_cast<SQLUSMALLINT>(t.hour),
                                 static_cast<SQLUSMALLINT>(t.minute), static_cast<SQLUSMALLINT>(t.second),
                                 static_cast<SQLUINTEGER>(t.millisecond * 1000000)};
        break;
    }
    case BSON_TYPE_UTF8: {
        uint32_t n = 0;
        const char* text = bson_iter_utf8(value, &n);
        if (!kdx_timestamp_from_text(text ? text : "", text ? n : 0, &d)) {
            post(it, "Invalid character value for cast specification: column " + column_name(column) +
                         " holds a text that is not a date and time",
                 "22018");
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
int put_array_index(KDXIterator* it, KDXSchemaColumn* column, int32_t c_type, void* buffer, int64_t buffer_length,
                    int64_t* out_length) {
    const char* key = bson_iter_key(&it->element_iter);
    if (is_text_request(c_type))
        return put_text_piece(column, key, static_cast<int64_t>(std::strlen(key)), buffer, buffer_length, out_length);
    const int64_t position = std::strtoll(key, nullptr, 10);
    switch (c_type) {
    case SQL_C_LONG: return put_fixed(it, static_cast<int32_t>(position), buffer, buffer_length, out_length);
    case SQL_C_DOUBLE: return put_fixed(it, static_cast<double>(position), buffer, buffer_length, out_length);
    case SQL_C_SBIGINT:
    case SQL_BIGINT: return put_fixed(it, static_cast<int64_t>(position), buffer, buffer_length, out_length);
    default: return put_null(out_length);
    }
}

// Finds each component in turn, descending into documents and arrays.
bool descend(bson_iter_t* current, char* const* components, bson_iter_t* out) {
    bson_iter_t level = *current;
    for (char* const* p = components; *p; ++p) {
        if (!bson_iter_find(&level, *p)) return false;
        if (!p[1]) {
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
char* const* element_rest(const KDXIterator* it, const KDXSchemaColumn* column) {
    char* const* rest = column->path;
    const char* array = it->array_path;
    size_t matched = 0;
    while (rest[matched]) {
        const size_t n = std::strlen(rest[matched]);
        if (std::strncmp(array, rest[matched], n) != 0 || (array[n] != '\0' && array[n] != '.')) break;
        ++matched;
        if (array[n] == '\0') return rest + matched;
        array += n + 1;
    }
    return rest + 1;
}

// The value a column reads in the current row; false when it reads NULL.
bool locate(KDXIterator* it, const KDXSchemaColumn* column, bson_iter_t* out) {
    const int32_t type = column->mongo_type;
    if (type == -2 || type == -3 || type == -4) {
        if (it->array_index < 0) return false;
        const bool document = BSON_ITER_HOLDS_DOCUMENT(&it->element_iter);
        if (type == -4) {
            if (document) return false;
            *out = it->element_iter;
            return true;
        }
        if (document && column->path) {
            char* const* rest = element_rest(it, column);
            if (!*rest) {
                *out = it->element_iter;
                return true;
            }
            bson_iter_t inside;
            return bson_iter_recurse(&it->element_iter, &inside) && descend(&inside, rest, out);
        }
        if (type == -3 && !document) return false;
        *out = it->element_iter;
        return true;
    }
    bson_iter_t top;
    if (!it->document || !bson_iter_init(&top, it->document)) return false;
    if (!column->path) {
        if (!column->mongo_name || !bson_iter_find(&top, column->mongo_name)) return false;
        *out = top;
        return true;
    }
    return descend(&top, column->path, out);
}

} // namespace

int KDXStartQuery(KDXIterator* it, KDXTableInfo* info, KDXColumnInfo* columns, void*, int32_t restriction_count,
                  ScanRestriction** restrictions) {
    KDXConnection* c = connection_of(it);
    KDX_LOG(c, KDX_LOG_ENTRY, "KDXStartQuery (%p)", static_cast<void*>(it));
    auto done = [c, it](int result) {
        KDX_LOG(c, KDX_LOG_EXIT, "KDXStartQuery (%p), return value %d", static_cast<void*>(it), result);
        return result;
    };
    release_scan(it);
    it->mode = KDX_MODE_NONE;
    it->end_of_data = 0;
    it->documents_read = 0;
    it->row_number = 0;
    it->warned_columns = 0;
    it->array_index = -1;
    if (!info || !c) {
        post(it, "Fails to create collection");
        return done(KDX_ERROR);
    }
    it->table = kdx_get_table_schema(it->handle, it->statement, info->table, info->catalog, 0);
    if (!it->table) {
        KDX_LOG(c, KDX_LOG_ERROR, "failed to find schema %s.%s", info->catalog, info->table);
        return done(KDX_ERROR);
    }
    const char* database = it->table->database && *it->table->database ? it->table->database : info->catalog;
    const char* collection = it->table->collection;
    if (c->client_open && collection && *collection)
        it->collection = mongoc_client_get_collection(c->client, database, collection);
    if (!it->collection) {
        KDX_LOG(c, KDX_LOG_ERROR, "failed to create collection %s.%s", database, collection);
        post(it, "Fails to create collection");
        return done(KDX_ERROR);
    }
    if (it->table->virtual_array && it->table->array_path && !(it->array_path = strdup(it->table->array_path))) {
        post(it, "Memory allocation error");
        return done(KDX_ERROR);
    }

    bson_t projection = BSON_INITIALIZER, filter = BSON_INITIALIZER, opts = BSON_INITIALIZER;
    const owned_bson projection_owner(&projection), filter_owner(&filter), opts_owner(&opts);
    kdx_build_projection(it->table, info, columns, &projection);
    KDX_LOG(c, KDX_LOG_DETAIL, "field: %B", &projection);
    kdx_build_filter(it->table, restriction_count, restrictions, &filter);
    KDX_LOG(c, KDX_LOG_DETAIL, "query: %B", &filter);
    if (!bson_empty(&projection)) BSON_APPEND_DOCUMENT(&opts, "projection", &projection);
    // The server stops a find that works past the statement's time-out,
    // which the checks between rows cannot do while it has not answered.
    if (it->time_limit_ms > 0) BSON_APPEND_INT64(&opts, "maxTimeMS", it->time_limit_ms);
    it->cursor = mongoc_collection_find_with_opts(it->collection, &filter, &opts, nullptr);
    it->mode = KDX_MODE_SCAN;
    return done(KDX_SUCCESS);
}

int kdx_scan_fetch(KDXIterator* it) {
    if (!it->array_path) {
        const int result = next_document(it);
        if (result == KDX_SUCCESS) {
            reset_offsets(it);
            it->row_number++;
        }
        return result;
    }
    if (it->document && it->array_index >= 0 && bson_iter_next(&it->element_iter)) {
        it->array_index++;
        reset_offsets(it);
        it->row_number++;
        return KDX_SUCCESS;
    }
    for (bool first = true;; first = false) {
        // Documents without elements give the engine no row, so it cannot
        // check between them: a long run of them is checked here.
        if (!first && kdx_stop_requested(it)) {
            it->end_of_data = 1;
            return KDX_ERROR;
        }
        it->array_index = -1;
        const int result = next_document(it);
        if (result != KDX_SUCCESS) return result;
        if (find_array(it) && bson_iter_next(&it->element_iter)) {
            it->array_index = 0;
            reset_offsets(it);
            it->row_number++;
            return KDX_SUCCESS;
        }
    }
}

int kdx_scan_get_data(KDXIterator* it, int32_t number, int32_t c_type, void* buffer, int64_t buffer_length,
                      int64_t* out_length) {
    if (number == -2) {
        bson_iter_t id;
        if (!it->document || !bson_iter_init_find(&id, it->document, "_id")) return put_null(out_length);
        bson_value_t kept;
        if (!keep_identity(it->handle, bson_iter_value(&id), &kept)) {
            post(it, "Memory allocation error");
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
            const std::string text = std::to_string(it->row_number);
            return put_text_piece(nullptr, text.data(), static_cast<int64_t>(text.size()), buffer, buffer_length,
                                  out_length);
        }
        if (c_type == SQL_C_LONG || c_type == SQL_C_SLONG) return put_fixed(it, it->row_number, buffer, buffer_length, out_length);
        return unsupported(it, c_type);
    }
    if (!it->table || number < 1 || number > it->table->column_count) {
        post(it, "Column " + std::to_string(number) + " is not in the table");
        return KDX_ERROR;
    }
    if (!it->document) return put_null(out_length);
    KDXSchemaColumn* column = it->table->columns[number - 1];
    if (column->mongo_type == -1) {
        if (it->array_index < 0) return put_null(out_length);
        return put_array_index(it, column, c_type, buffer, buffer_length, out_length);
    }
    bson_iter_t value;
    const bool found = locate(it, column, &value);
    switch (c_type) {
    case SQL_C_CHAR:
    case SQL_VARCHAR:
        if (!found) return put_null(out_length);
        return put_text(column, &value, buffer, buffer_length, out_length);
    case SQL_C_LONG:
    case SQL_C_DOUBLE:
    case SQL_C_SBIGINT:
    case SQL_BIGINT:
        if (!found) return put_null(out_length);
        return put_number(it, column, c_type, &value, buffer, buffer_length, out_length);
    case SQL_DATE:
    case SQL_TYPE_DATE:
    case SQL_TIME:
    case SQL_TYPE_TIME:
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
        if (!found) return put_null(out_length);
        return put_date(it, column, c_type, &value, buffer, buffer_length, out_length);
    case SQL_C_BINARY:
    case SQL_VARBINARY:
        if (!found || BSON_ITER_HOLDS_NULL(&value) || BSON_ITER_HOLDS_UNDEFINED(&value)) return put_null(out_length);
        return put_binary(column, &value, buffer, buffer_length, out_length);
    default: return unsupported(it, c_type);
    }
}
