// Filters and projections of the MongoDB back-end's scans: what the server
// may select for the engine, and the fields a scan needs.
#include "mg_kdx.h"
#include "mg_kdx_convert.h"
#include "mg_owned.h"
#include "numeric.h"

#include <algorithm>
#include <climits>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

// ---------------------------------------------------------------------------
// Fields of columns

// The BSON types a column's field holds, NULL and undefined aside: those
// the sample met, or the one the schema store declares.
uint32_t kdx_field_types(const KDXSchemaColumn* column) {
    const uint32_t types = column->bson_types ? column->bson_types : kdx_bson_type_bit(column->mongo_type);
    return types & ~(kdx_bson_type_bit(BSON_TYPE_NULL) | kdx_bson_type_bit(BSON_TYPE_UNDEFINED));
}

// Path components a filter or projection may name: none empty, none
// holding a dot, none starting with '$' (which the server would take for
// an operator).
bool kdx_plain_path(const KDXSchemaColumn* column, std::string* dotted) {
    if (column->path.empty() && !column->mongo_name) return false;
    dotted->clear();
    auto add = [dotted](const char* component) {
        if (!*component || *component == '$' || std::strchr(component, '.')) return false;
        if (!dotted->empty()) *dotted += '.';
        *dotted += component;
        return true;
    };
    if (column->path.empty()) return add(column->mongo_name);
    for (const std::string& component : column->path)
        if (!add(component.c_str())) return false;
    return true;
}

// The description's column of a column description: the one at its
// ordinal when the names agree, else the one of its name. The description
// a scan holds may have been read again since the statement was validated.
const KDXSchemaColumn* kdx_described_column(const KDXTableSchema* table, const KDXColumnInfo* info) {
    if (!info) return nullptr;
    auto same = [info](const KDXSchemaColumn* column) {
        return column->sql_name && std::strncmp(column->sql_name, info->name, KDX_NAME_SIZE - 1) == 0;
    };
    if (info->ordinal >= 0 && info->ordinal < table->column_count && same(table->columns[info->ordinal].get()))
        return table->columns[info->ordinal].get();
    for (int32_t i = 0; i < table->column_count; ++i)
        if (same(table->columns[i].get())) return table->columns[i].get();
    return nullptr;
}

namespace {

// ---------------------------------------------------------------------------
// Filters

bool subset(uint32_t types, std::initializer_list<int32_t> allowed) {
    uint32_t mask = 0;
    for (int32_t t : allowed) mask |= kdx_bson_type_bit(t);
    return types != 0 && (types & ~mask) == 0;
}

struct condition {
    const char* op;     // "$lt" ... or "$eq"
    bson_value_t value; // any text lives in `text`
    std::string text;
    bool is_text = false;
};

// What the engine turns a field's value into for a comparison: its text
// (of any type that has one), a number, or a timestamp.
enum class reading { text, number, timestamp };

struct path_conditions {
    std::string path;
    std::vector<condition> conditions;
    uint32_t types = 0; // the BSON types the server's comparison is trusted for
    reading as = reading::number;
    // An IN list: `conditions` holds those of every value in a row, value
    // i's ending before ends[i] (starting at the end of the one before);
    // the field's value meets any value's.
    bool list = false;
    std::vector<uint32_t> ends;
};

// The conditions of one alternative (or of one restriction that holds
// with others on the field) and the reading they compare under.
struct conditions_view {
    reading as;
    std::span<const condition> conditions;
};

// The values of an IN list, each as its own alternative.
std::vector<conditions_view> list_values(const path_conditions& part) {
    std::vector<conditions_view> out;
    out.reserve(part.ends.size());
    uint32_t begin = 0;
    for (uint32_t end : part.ends) {
        out.push_back({part.as, std::span<const condition>(part.conditions).subspan(begin, end - begin)});
        begin = end;
    }
    return out;
}

// The numbers a field's value may hold for the engine to keep the document,
// from low to high, either end open (infinite). A type the server's
// comparison is not trusted with (a double or an Int64 in a field sampled
// as Int32) is still a number the engine compares by its value; the range
// lets a guard ask for such numbers near the conditions' values only, which
// an index on the field serves, where naming their types has the server
// walk every number the index holds (its entries of all numeric types lie
// in one range).
struct number_range {
    double low = -HUGE_VAL, high = HUGE_VAL;
    bool bounded() const { return low != -HUGE_VAL || high != HUGE_VAL; }
};

bool number_of_value(const bson_value_t& v, double* out) {
    switch (v.value_type) {
    case BSON_TYPE_INT32: *out = v.value.v_int32; return true;
    case BSON_TYPE_INT64: *out = static_cast<double>(v.value.v_int64); return true;
    case BSON_TYPE_DOUBLE: *out = v.value.v_double; return !std::isnan(*out);
    case BSON_TYPE_BOOL: *out = v.value.v_bool ? 1 : 0; return true;
    default: return false;
    }
}

// A stored number as a double, near enough for a widened range; false for
// a NaN and any other type.
bool number_of_field(const bson_iter_t* field, double* out) {
    if (bson_iter_type(field) == BSON_TYPE_DECIMAL128) {
        bson_decimal128_t d;
        char text[BSON_DECIMAL128_STRING];
        if (!bson_iter_decimal128(field, &d)) return false;
        bson_decimal128_to_string(&d, text);
        char* end = nullptr;
        *out = std::strtod(text, &end);
        return end != text && !std::isnan(*out);
    }
    bson_iter_t copy = *field;
    return number_of_value(*bson_iter_value(&copy), out);
}

// Wider than the exact range by one, or for a large value by far more
// than a double's rounding of it, so that no conversion on either side (an
// Int64 or a Decimal128 read as a double) can put a kept number outside.
number_range widened(number_range r) {
    auto margin = [](double x) { return std::max(1.0, std::fabs(x) * 0x1p-40); };
    if (std::isfinite(r.low)) r.low -= margin(r.low);
    if (std::isfinite(r.high)) r.high += margin(r.high);
    return r;
}

// The range of numbers a restriction's conditions keep, before widening:
// open where a condition does not bound it ($ne), and open at both ends
// for a field read as anything but a number.
number_range range_of(reading as, std::span<const condition> conditions) {
    number_range r;
    if (as != reading::number) return r;
    for (const condition& c : conditions) {
        double v = 0;
        if (c.is_text || !number_of_value(c.value, &v)) return number_range{};
        const std::string_view op = c.op;
        if (op == "$eq" || op == "$gt" || op == "$gte") r.low = std::max(r.low, v);
        if (op == "$eq" || op == "$lt" || op == "$lte") r.high = std::min(r.high, v);
        if (op == "$ne") return number_range{};
    }
    return r;
}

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

// Whether a component below the top level is all digits: a position, when
// the field above it is an array.
bool position_in_path(const KDXSchemaColumn* column) {
    for (size_t i = 1; i < column->path.size(); ++i) {
        const std::string& component = column->path[i];
        if (!component.empty() &&
            std::all_of(component.begin(), component.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return true;
    }
    return false;
}

bool value_conditions(const KDXSchemaColumn* column, const ScanRestriction* r, const char* op, path_conditions* part);

// An IN list as the equalities of its values, when the server can be
// given every one of them; false otherwise (the list is the engine's).
bool list_conditions(const KDXTableSchema* table, const ScanRestriction* r, path_conditions* part) {
    if (!r->column || r->column->type.searchable == 0 || (r->value_count > 0 && !r->values)) return false;
    const KDXSchemaColumn* column = kdx_described_column(table, r->column);
    if (!column || column->mongo_type < 0 || !kdx_plain_path(column, &part->path)) return false;
    part->list = true;
    part->types = kdx_field_types(column);
    part->ends.reserve(static_cast<size_t>(std::max(r->value_count, 0)));
    part->conditions.reserve(static_cast<size_t>(std::max(r->value_count, 0)));
    // Each value an equality of the one field: the column and its path are
    // the list's, its conditions follow the values before it.
    ScanRestriction equal = *r;
    equal.restriction_class = RESTRICT_EQUAL;
    equal.values = nullptr;
    equal.value_count = 0;
    for (int32_t i = 0; i < r->value_count; ++i) {
        equal.value = r->values[i];
        if (!equal.value || equal.value->null_indicator != 0) return false;
        part->as = reading::number;
        if (!value_conditions(column, &equal, "$eq", part)) return false;
        part->ends.push_back(static_cast<uint32_t>(part->conditions.size()));
    }
    return true;
}

// A LIKE's literal prefix (the engine matches it with a-z in either case)
// as an anchored $regex: each ASCII letter a class of its two cases, every
// other ASCII character escaped, the rest as it is. It ends before the
// first blank or control character, which a blank-padded text may hold
// where the stored one ends, and before a character the engine's cut of
// the prefix left incomplete. Empty when nothing is left.
std::string prefix_regex(std::string_view prefix) {
    size_t n = 0;
    while (n < prefix.size() && static_cast<unsigned char>(prefix[n]) > 0x20) ++n;
    size_t whole = 0;
    for (size_t i = 0; i < n;) {
        const unsigned char lead = static_cast<unsigned char>(prefix[i]);
        const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (i + length > n) break;
        i += length;
        whole = i;
    }
    if (whole == 0) return "";
    std::string out = "^";
    for (size_t i = 0; i < whole; ++i) {
        const unsigned char c = static_cast<unsigned char>(prefix[i]);
        if (std::isalpha(c) && c < 0x80) {
            out += '[';
            out += static_cast<char>(std::toupper(c));
            out += static_cast<char>(std::tolower(c));
            out += ']';
        } else if (c < 0x80 && !std::isdigit(c)) {
            out += '\\';
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The prefix of a LIKE over a text column whose field the sample saw hold
// strings only: the server's $regex compares strings alone, the guard
// lets every other type through.
bool like_prefix_conditions(const KDXTableSchema* table, const ScanRestriction* r, path_conditions* part) {
    const Value* v = r->value;
    if (!v || v->null_indicator != 0 || v->type != VT_STRING || !r->column || r->column->type.searchable == 0)
        return false;
    const int32_t sql_type = r->column->type.sql_type;
    if (sql_type != SQL_CHAR && sql_type != SQL_VARCHAR && sql_type != SQL_WCHAR && sql_type != SQL_WVARCHAR)
        return false;
    const KDXSchemaColumn* column = kdx_described_column(table, r->column);
    if (!column || column->mongo_type < 0 || !kdx_plain_path(column, &part->path)) return false;
    part->types = kdx_field_types(column);
    if (!subset(part->types, {BSON_TYPE_UTF8})) return false;
    part->as = reading::text;
    const char* text = v->data.text ? v->data.text : "";
    const std::string regex = prefix_regex({text, v->length > 0 ? strnlen(text, static_cast<size_t>(v->length)) : 0});
    if (regex.empty()) return false;
    part->conditions.push_back(text_condition("$regex", regex));
    return true;
}

// The conditions that stand for one restriction, when the server's
// comparison of the BSON form keeps every row the engine's comparison of
// the column keeps; false otherwise (the restriction is the engine's).
bool restriction_conditions(const KDXTableSchema* table, const ScanRestriction* r, path_conditions* part) {
    if (r && r->restriction_class == RESTRICT_IN) return list_conditions(table, r, part);
    std::string* path = &part->path;
    if (!r || !r->value || r->value->null_indicator != 0) return false;
    if (r->restriction_class == RESTRICT_LIKE) return like_prefix_conditions(table, r, part);
    const char* op = comparison_operator(r->restriction_class);
    if (!op || !r->column || r->column->type.searchable == 0) return false;
    const KDXSchemaColumn* column = kdx_described_column(table, r->column);
    if (!column || column->mongo_type < 0 || !kdx_plain_path(column, path)) return false;
    // Where the field is an array, a position names its element and also
    // the field of that name in each of the array's documents: the server's
    // $ne refuses a document where any of them holds the value ({"m": [5,
    // {"0": 2}]} for m.0 <> 2), while the engine compares the element alone.
    if (r->restriction_class == RESTRICT_NOT_EQUAL && position_in_path(column)) return false;
    return value_conditions(column, r, op, part);
}

// The conditions of a comparison (op) of the field of a described column,
// whose path the part holds, with the restriction's value.
bool value_conditions(const KDXSchemaColumn* column, const ScanRestriction* r, const char* op, path_conditions* part) {
    std::vector<condition>* out = &part->conditions;
    const Value* v = r->value;
    const uint32_t types = kdx_field_types(column);
    part->types = types;
    const int32_t sql_type = r->column->type.sql_type;
    const char* as = nullptr; // the BSON type the value is given
    switch (v->type) {
    case VT_STRING: {
        if (sql_type != SQL_CHAR && sql_type != SQL_VARCHAR && sql_type != SQL_WCHAR && sql_type != SQL_WVARCHAR)
            return false;
        const char* text = v->data.text ? v->data.text : "";
        const size_t size = v->length > 0 ? strnlen(text, static_cast<size_t>(v->length)) : 0;
        part->as = reading::text;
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
        const bool integer_column =
            sql_type == SQL_INTEGER || sql_type == SQL_SMALLINT || sql_type == SQL_TINYINT || sql_type == SQL_BIT;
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
        if ((sql_type != SQL_TYPE_TIMESTAMP && sql_type != SQL_TIMESTAMP) || !subset(types, {BSON_TYPE_DATE_TIME}) ||
            v->data.timestamp.fraction % 1000000 != 0)
            return false;
        part->as = reading::timestamp;
        as = "DATE_TIME";
        break;
    default:
        // NUMERIC values would go as text, dates and times lose or invent
        // parts of the day, binary data sorts by length on the server.
        return false;
    }
    condition& c = out->emplace_back();
    c.op = op;
    char* owned = nullptr;
    if (!value_to_bson(v, nullptr, &c.value, as, &owned)) {
        out->pop_back();
        return false;
    }
    bson_free(owned);
    return true;
}

void append_condition_value(bson_t* document, const char* key, const condition& c) {
    if (c.is_text) bson_append_utf8(document, key, -1, c.text.data(), static_cast<int>(c.text.size()));
    else if (c.value.value_type == BSON_TYPE_INT32) bson_append_int32(document, key, -1, c.value.value.v_int32);
    else bson_append_value(document, key, -1, &c.value);
}

// {path: {op: value, ...}}, or {path: value} for one equality.
void append_path(bson_t* document, const std::string& path, std::span<const condition> conditions) {
    if (conditions.size() == 1 && !std::strcmp(conditions[0].op, "$eq")) {
        append_condition_value(document, path.c_str(), conditions[0]);
        return;
    }
    bson_t operators;
    bson_append_document_begin(document, path.c_str(), -1, &operators);
    for (const condition& c : conditions) append_condition_value(&operators, c.op, c);
    bson_append_document_end(document, &operators);
}

// An array of Int32 values, written as its bytes at once (an IN list holds
// thousands of them: libbson's append of one element costs more than its
// encoding); false, with nothing written, when some value is of another
// type.
bool append_int32_array(bson_t* document, const char* key, std::span<const condition> values) {
    for (const condition& c : values)
        if (c.is_text || c.value.value_type != BSON_TYPE_INT32) return false;
    // Each element: its type, its position in decimal digits ending in a
    // zero byte, the value little-endian; the whole between its length
    // and a zero byte.
    // A position has at most ten digits: an element takes sixteen bytes
    // at most.
    std::string bytes(4 + values.size() * 16 + 1, '\0');
    char* out = bytes.data() + 4;
    auto put_le = [&out](uint32_t v) {
        for (int b = 0; b < 4; ++b) *out++ = static_cast<char>(v >> (8 * b));
    };
    for (size_t i = 0; i < values.size(); ++i) {
        *out++ = static_cast<char>(BSON_TYPE_INT32);
        char digits[20];
        char* last = digits + sizeof digits;
        char* first = last;
        size_t position = i;
        do {
            *--first = static_cast<char>('0' + position % 10);
            position /= 10;
        } while (position);
        out = std::copy(first, last, out);
        *out++ = '\0';
        put_le(static_cast<uint32_t>(values[i].value.value.v_int32));
    }
    *out++ = '\0';
    bytes.resize(static_cast<size_t>(out - bytes.data()));
    out = bytes.data();
    put_le(static_cast<uint32_t>(bytes.size()));
    bson_t array;
    if (!bson_init_static(&array, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) return false;
    bson_append_array(document, key, -1, &array);
    return true;
}

// The alternatives of an IN list, from *index on in an $or list: one
// {path: {$in: [...]}} where every value goes as an equality, else one
// alternative a value (a text goes as the range of its blank-padded equals).
void append_any_of(bson_t* list, int32_t* index, const path_conditions& part) {
    const std::string& path = part.path;
    // One condition a value, an equality each.
    const bool equalities = part.conditions.size() == part.ends.size() &&
                            std::all_of(part.conditions.begin(), part.conditions.end(),
                                        [](const condition& c) { return !std::strcmp(c.op, "$eq"); });
    if (!equalities) {
        for (const conditions_view& alternative : list_values(part)) {
            bson_t one;
            const std::string key = std::to_string((*index)++);
            bson_append_document_begin(list, key.c_str(), -1, &one);
            append_path(&one, path, alternative.conditions);
            bson_append_document_end(list, &one);
        }
        return;
    }
    bson_t one, field, values;
    const std::string key = std::to_string((*index)++);
    bson_append_document_begin(list, key.c_str(), -1, &one);
    bson_append_document_begin(&one, path.c_str(), -1, &field);
    if (!append_int32_array(&field, "$in", part.conditions)) {
        bson_append_array_begin(&field, "$in", -1, &values);
        for (size_t i = 0; i < part.conditions.size(); ++i) {
            char digits[16];
            const char* key_text = nullptr;
            bson_uint32_to_string(static_cast<uint32_t>(i), &key_text, digits, sizeof digits);
            append_condition_value(&values, key_text, part.conditions[i]);
        }
        bson_append_array_end(&field, &values);
    }
    bson_append_document_end(&one, &field);
    bson_append_document_end(list, &one);
}

bool numeric_type(int32_t t) {
    return t == BSON_TYPE_DOUBLE || t == BSON_TYPE_INT32 || t == BSON_TYPE_INT64 || t == BSON_TYPE_DECIMAL128;
}

// The operators, in a field's document, that select the numbers of the
// untrusted numeric types within the range: {$gte: low, $lte: high, $not:
// {$type: [the trusted numeric types]}}. The bounds select numbers only
// and let an index on the field narrow its entries to them; the types
// then sift the documents read.
void append_number_range(bson_t* field, const number_range& r, uint32_t trusted) {
    if (r.low != -HUGE_VAL) bson_append_double(field, "$gte", -1, r.low);
    if (r.high != HUGE_VAL) bson_append_double(field, "$lte", -1, r.high);
    bson_t negated, names;
    int32_t n = 0;
    for (int32_t t : {BSON_TYPE_DOUBLE, BSON_TYPE_INT32, BSON_TYPE_INT64, BSON_TYPE_DECIMAL128}) {
        if (!(trusted & kdx_bson_type_bit(t))) continue;
        if (n == 0) {
            bson_append_document_begin(field, "$not", -1, &negated);
            bson_append_array_begin(&negated, "$type", -1, &names);
        }
        bson_append_int32(&names, std::to_string(n++).c_str(), -1, t);
    }
    if (n == 0) return;
    bson_append_array_end(&negated, &names);
    bson_append_document_end(field, &negated);
}

// {path: {...}} as the next alternative of an $or list (keys from *index
// on), its operators from `fill`.
template <typename Fill>
void append_field_alternative(bson_t* list, int32_t* index, const std::string& path, Fill&& fill) {
    bson_t one, field;
    const std::string key = std::to_string((*index)++);
    bson_append_document_begin(list, key.c_str(), -1, &one);
    bson_append_document_begin(&one, path.c_str(), -1, &field);
    fill(&field);
    bson_append_document_end(&one, &field);
    bson_append_document_end(list, &one);
}

void append_array_alternative(bson_t* list, int32_t* index, const std::string& path) {
    append_field_alternative(list, index, path,
                             [](bson_t* field) { bson_append_utf8(field, "$type", -1, "array", -1); });
}

// The documents whose field the server's comparison cannot be trusted
// with, as further alternatives of an $or list (keys from *index on):
// those holding a type other than the trusted ones (null aside: it reads
// NULL, which no comparison keeps; a missing field likewise), and arrays,
// which $type judges by their elements while the engine reads the whole
// array as one value. Where the numbers a change may keep are bounded
// (`numbers`), a double, Int32 or Int64 of an untrusted type counts only
// within them, as append_named_type_guard has it; a Decimal128 counts
// anywhere, this form being for servers not known to name its type.
void append_type_guard(bson_t* list, int32_t* index, const std::string& path, uint32_t types,
                       const number_range& numbers = {}) {
    bson_t other, field, negated, names;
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
    uint32_t listed = types | kdx_bson_type_bit(BSON_TYPE_NULL);
    if (numbers.bounded())
        listed |= kdx_bson_type_bit(BSON_TYPE_DOUBLE) | kdx_bson_type_bit(BSON_TYPE_INT32) |
                  kdx_bson_type_bit(BSON_TYPE_INT64);
    for (int32_t t = 0; t <= 19; ++t)
        if (listed & kdx_bson_type_bit(t)) add(t);
    if (listed & kdx_bson_type_bit(BSON_TYPE_MAXKEY)) add(127);
    if (listed & kdx_bson_type_bit(BSON_TYPE_MINKEY)) add(-1);
    bson_append_array_end(&negated, &names);
    bson_append_document_end(&field, &negated);
    bson_append_document_end(&other, &field);
    bson_append_document_end(list, &other);

    if (numbers.bounded() && (listed & ~types &
                              (kdx_bson_type_bit(BSON_TYPE_DOUBLE) | kdx_bson_type_bit(BSON_TYPE_INT32) |
                               kdx_bson_type_bit(BSON_TYPE_INT64))))
        append_field_alternative(list, index, path, [&](bson_t* f) { append_number_range(f, numbers, types); });

    append_array_alternative(list, index, path);
}

// The same documents as append_type_guard selects, for a server that names
// every BSON type in $type: the field holding one of the types other than
// the trusted ones and null, each named, or an array. An index on the field
// serves each type named as a range of its own, where the $not of the
// other form holds for nearly every entry and has the server read them all.
// Where the numbers a change may keep are bounded (`numbers`), a number of
// an untrusted type counts only within them: all numeric types share one
// range of the index, which naming them has the server walk whole.
void append_named_type_guard(bson_t* list, int32_t* index, const std::string& path, uint32_t types,
                             const number_range& numbers) {
    bson_t other, field, names;
    std::string key = std::to_string((*index)++);
    bson_append_document_begin(list, key.c_str(), -1, &other);
    bson_append_document_begin(&other, path.c_str(), -1, &field);
    bson_append_array_begin(&field, "$type", -1, &names);
    int32_t n = 0;
    const uint32_t kept = types | kdx_bson_type_bit(BSON_TYPE_NULL) | kdx_bson_type_bit(BSON_TYPE_ARRAY);
    bool untrusted_numbers = false;
    for (int32_t t : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, -1, 127}) {
        const int32_t bson_type = t == -1 ? BSON_TYPE_MINKEY : t;
        if (kept & kdx_bson_type_bit(bson_type)) continue;
        if (numbers.bounded() && numeric_type(t)) {
            untrusted_numbers = true;
            continue;
        }
        bson_append_int32(&names, std::to_string(n++).c_str(), -1, t);
    }
    bson_append_array_end(&field, &names);
    bson_append_document_end(&other, &field);
    bson_append_document_end(list, &other);

    if (untrusted_numbers)
        append_field_alternative(list, index, path, [&](bson_t* f) { append_number_range(f, numbers, types); });

    append_array_alternative(list, index, path);
}

// The BSON type numbers of the values that `as` turns into something a
// comparison may keep, the trusted types aside: they all go to the engine,
// whose comparison of them the server cannot make. Null, undefined and the
// types the reading has no form for read NULL, which no comparison keeps;
// arrays are weighed apart (text_of_array_may_match). The numbers of types
// some servers can neither store nor name (decimal, the deprecated ones,
// the key bounds) go only to a server that takes them.
std::vector<int32_t> kept_other_types(reading as, uint32_t trusted, bool every_code) {
    static const std::vector<int32_t> text = {1, 2, 3, 5, 7, 8, 9, 11, 16, 17, 18},
                                      text_rare = {12, 13, 14, 15, 19, -1, 127};
    static const std::vector<int32_t> number = {1, 2, 8, 16, 18}, number_rare = {19};
    static const std::vector<int32_t> timestamp = {2, 9}, timestamp_rare = {};
    const bool is_text = as == reading::text, is_number = as == reading::number;
    const std::vector<int32_t>& common = is_text ? text : is_number ? number : timestamp;
    const std::vector<int32_t>& rare = is_text ? text_rare : is_number ? number_rare : timestamp_rare;
    std::vector<int32_t> out;
    for (const std::vector<int32_t>* list : {&common, &rare}) {
        if (list == &rare && !every_code) break;
        for (int32_t t : *list) {
            const int32_t bson_type = t == -1 ? BSON_TYPE_MINKEY : t;
            if (!(trusted & kdx_bson_type_bit(bson_type))) out.push_back(t);
        }
    }
    return out;
}

// Whether some text starting with "{" meets every condition: a text column
// reads an array as the JSON text of its content shown as a document
// ("{ }", or "{ "0" : ..."), which the engine then compares, while the
// server compares the array's elements. A condition on another form than
// text or ObjectId is not judged (true).
bool text_of_array_may_match(std::span<const condition> conditions) {
    for (const condition& c : conditions) {
        std::string x;
        if (c.is_text) {
            x = c.text;
        } else if (c.value.value_type == BSON_TYPE_OID) {
            char hex[25];
            bson_oid_to_string(&c.value.value.v_oid, hex);
            x = hex;
        } else {
            return true;
        }
        // Texts starting with "{" lie from "{" up to, not including, "|".
        const std::string op = c.op;
        if ((op == "$lt" && !(std::string("{") < x)) || (op == "$lte" && !(std::string("{") <= x)) ||
            ((op == "$gt" || op == "$gte") && !(x < "|")) || (op == "$eq" && x.rfind('{', 0) != 0))
            return false;
    }
    return true;
}

// A field's guard: the alternatives of an $or list (keys from *index on)
// that keep the documents the server's comparison cannot be trusted with.
// Once the server is known, each alternative names the field with the
// types it holds ({field: {$type: [...]}}), so that an index on the field
// serves every alternative; arrays go along only where the engine could
// keep one. Before that, the guard of any server: every type but the
// trusted ones, and every array.
struct field_guard {
    uint32_t trusted = 0;
    std::vector<int32_t> others;
    bool arrays = false;
    number_range numbers; // where bounded, the numeric others go as a range (widened)
};

// The guard of the restrictions on one field: alternatives, or (`together`)
// restrictions that all hold, whose conditions an array's text must then
// meet all at once.
field_guard guard_of(std::span<const conditions_view> parts, uint32_t trusted, bool every_code, bool together) {
    field_guard g;
    g.trusted = trusted;
    std::vector<condition> all;
    bool text = false;
    // The other types depend on the reading alone: an IN list's thousand
    // values share one.
    bool read_as[3] = {false, false, false};
    for (const conditions_view& part : parts) {
        if (bool& seen = read_as[static_cast<int>(part.as)]; !seen) {
            seen = true;
            for (int32_t t : kept_other_types(part.as, trusted, every_code))
                if (std::find(g.others.begin(), g.others.end(), t) == g.others.end()) g.others.push_back(t);
        }
        if (part.as != reading::text) continue;
        text = true;
        if (together) all.insert(all.end(), part.conditions.begin(), part.conditions.end());
        else g.arrays = g.arrays || text_of_array_may_match(part.conditions);
    }
    if (together) g.arrays = text && text_of_array_may_match(all);
    // Restrictions that all hold keep the numbers all their ranges share;
    // alternatives, those any of them keeps.
    bool first = true;
    for (const conditions_view& part : parts) {
        const number_range r = range_of(part.as, part.conditions);
        if (first) g.numbers = r;
        else if (together) g.numbers = {std::max(g.numbers.low, r.low), std::min(g.numbers.high, r.high)};
        else g.numbers = {std::min(g.numbers.low, r.low), std::max(g.numbers.high, r.high)};
        first = false;
    }
    g.numbers = widened(g.numbers);
    return g;
}

// guard_of over the alternatives of an IN list read as numbers, each of
// them one equality (as list_conditions makes them): the numbers kept lie
// between the least and the greatest value, found in one pass over the
// list instead of a range an alternative. False, `g` untouched, for any
// other list.
bool number_list_guard(const path_conditions& part, uint32_t trusted, bool every_code, field_guard* g) {
    if (part.as != reading::number || part.conditions.empty() || part.conditions.size() != part.ends.size())
        return false;
    number_range r{HUGE_VAL, -HUGE_VAL};
    bool open = false;
    for (size_t i = 0; i < part.conditions.size(); ++i) {
        const condition& c = part.conditions[i];
        if (part.ends[i] != i + 1 || std::strcmp(c.op, "$eq") != 0) return false;
        double v = 0;
        if (c.is_text || !number_of_value(c.value, &v)) open = true;
        else if (!open) {
            r.low = std::min(r.low, v);
            r.high = std::max(r.high, v);
        }
    }
    *g = field_guard{};
    g->trusted = trusted;
    g->others = kept_other_types(reading::number, trusted, every_code);
    g->numbers = widened(open ? number_range{} : r);
    return true;
}

void append_guard(bson_t* list, int32_t* index, const std::string& path, const field_guard& g, int32_t codes) {
    if (codes == KDX_TYPE_CODES_UNKNOWN) {
        append_type_guard(list, index, path, g.trusted);
        return;
    }
    auto alternative = [&](auto&& fill) { append_field_alternative(list, index, path, fill); };
    std::vector<int32_t> named;
    bool numbers = false;
    for (int32_t t : g.others) {
        if (g.numbers.bounded() && numeric_type(t)) numbers = true;
        else named.push_back(t);
    }
    if (!named.empty())
        alternative([&](bson_t* field) {
            bson_t names;
            bson_append_array_begin(field, "$type", -1, &names);
            for (size_t i = 0; i < named.size(); ++i)
                bson_append_int32(&names, std::to_string(i).c_str(), -1, named[i]);
            bson_append_array_end(field, &names);
        });
    if (numbers) alternative([&](bson_t* field) { append_number_range(field, g.numbers, g.trusted); });
    if (g.arrays) append_array_alternative(list, index, path);
}

} // namespace

// ---------------------------------------------------------------------------
// Filter and projection

void kdx_build_filter(const KDXTableSchema* table, int32_t restriction_count, ScanRestriction** restrictions,
                      bson_t* filter) {
    if (!table || !restrictions || restriction_count == 0) return;
    const int32_t codes =
        table->handle && table->handle->connection ? table->handle->connection->type_codes : KDX_TYPE_CODES_UNKNOWN;
    const bool every_code = codes == KDX_TYPE_CODES_ALL;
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
            if (!restriction_conditions(table, restrictions[i], &part) || part.list) return;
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
            std::vector<conditions_view> same_field;
            for (const path_conditions& other : parts) {
                if (other.path != part.path) continue;
                types &= other.types;
                same_field.push_back({other.as, other.conditions});
            }
            append_guard(&list, &index, part.path, guard_of(same_field, types, every_code, false), codes);
        }
        bson_append_array_end(filter, &list);
        return;
    }

    // All restrictions hold together: those on one field share one operator
    // document; an operator met twice on a field goes to a further one,
    // since a document cannot name it twice. An IN list is a field of its
    // own, whose groups are alternatives.
    struct field {
        std::string path;
        uint32_t types = 0;
        std::vector<std::vector<condition>> groups;
        std::vector<path_conditions> parts; // the restrictions on the field, for its guard
        bool list = false;
    };
    std::vector<field> fields;
    for (int64_t i = 0; i < count; ++i) {
        path_conditions part;
        if (!restriction_conditions(table, restrictions[i], &part)) continue;
        if (part.list) {
            // The list is the field's one part, which both its values and
            // its guard are written from.
            field f{part.path, part.types, {}, {}, true};
            f.parts.push_back(std::move(part));
            fields.push_back(std::move(f));
            continue;
        }
        field* entry = nullptr;
        for (field& f : fields)
            if (f.path == part.path && !f.list) entry = &f;
        if (!entry) {
            fields.push_back({part.path, part.types, {}, {}});
            entry = &fields.back();
        }
        entry->types &= part.types;
        entry->parts.push_back(part);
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
    auto append_list = [codes, every_code](bson_t* document, const field& f) {
        bson_t list;
        int32_t index = 0;
        bson_append_array_begin(document, "$or", -1, &list);
        const path_conditions& values = f.parts[0];
        append_any_of(&list, &index, values);
        // No value (the list held NULLs only) keeps no row: nothing to guard.
        if (!values.ends.empty()) {
            field_guard g;
            if (!number_list_guard(values, f.types, every_code, &g))
                g = guard_of(list_values(values), f.types, every_code, false);
            append_guard(&list, &index, f.path, g, codes);
        }
        bson_append_array_end(document, &list);
    };
    auto append_field = [codes, every_code, &append_list](bson_t* document, const field& f) {
        if (f.list) {
            append_list(document, f);
            return;
        }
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
        std::vector<conditions_view> parts;
        for (const path_conditions& part : f.parts) parts.push_back({part.as, part.conditions});
        append_guard(&list, &index, f.path, guard_of(parts, f.types, every_code, true), codes);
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

bool kdx_exact_filter(const KDXTableSchema* table, int32_t restriction_count, ScanRestriction** restrictions,
                      bson_t* filter, std::vector<kdx_guarded_field>* guarded) {
    if (!table || restriction_count < 0 || (restriction_count > 0 && !restrictions)) return false;
    for (int32_t i = 0; i < restriction_count; ++i) {
        const ScanRestriction* r = restrictions[i];
        // <> keeps documents without the field, which the engine's NULL
        // comparison does not.
        if (!r || r->restriction_class == RESTRICT_NOT_EQUAL || r->restriction_class == RESTRICT_IN) return false;
        const KDXSchemaColumn* column = kdx_described_column(table, r->column);
        if (!column || !column->path.empty()) return false;
        path_conditions part;
        if (!restriction_conditions(table, r, &part)) return false;
        // Texts go as ranges wider than the engine's blank-padded equality.
        for (const condition& c : part.conditions)
            if (c.is_text) return false;
        auto same = [&](const kdx_guarded_field& g) { return g.path == part.path; };
        auto found = std::find_if(guarded->begin(), guarded->end(), same);
        const number_range range = range_of(part.as, part.conditions);
        if (found == guarded->end()) {
            guarded->push_back({part.path, part.types, range.low, range.high});
        } else {
            found->types &= part.types;
            found->low = std::max(found->low, range.low);
            found->high = std::min(found->high, range.high);
        }
    }
    kdx_build_filter(table, restriction_count, restrictions, filter);
    return true;
}

void kdx_build_untrusted_filter(const std::vector<kdx_guarded_field>& guarded, bson_t* filter, int32_t codes,
                                const bson_t* selected) {
    const bool scoped = selected && !bson_empty(selected);
    auto append = [codes](bson_t* list, int32_t* index, const kdx_guarded_field& g) {
        const number_range numbers = widened({g.low, g.high});
        if (codes == KDX_TYPE_CODES_ALL) append_named_type_guard(list, index, g.path, g.types, numbers);
        else append_type_guard(list, index, g.path, g.types, numbers);
    };
    bson_t list;
    int32_t index = 0;
    bson_append_array_begin(filter, "$or", -1, &list);
    for (const kdx_guarded_field& g : guarded)
        if (!scoped || !g.selected_only) append(&list, &index, g);
    if (scoped &&
        std::any_of(guarded.begin(), guarded.end(), [](const kdx_guarded_field& g) { return g.selected_only; })) {
        bson_t within, both, inner;
        int32_t inner_index = 0;
        const std::string key = std::to_string(index++);
        bson_append_document_begin(&list, key.c_str(), -1, &within);
        bson_append_array_begin(&within, "$and", -1, &both);
        bson_append_document(&both, "0", -1, selected);
        bson_t one;
        bson_append_document_begin(&both, "1", -1, &one);
        bson_append_array_begin(&one, "$or", -1, &inner);
        for (const kdx_guarded_field& g : guarded)
            if (g.selected_only) append(&inner, &inner_index, g);
        bson_append_array_end(&one, &inner);
        bson_append_document_end(&both, &one);
        bson_append_array_end(&within, &both);
        bson_append_document_end(&list, &within);
    }
    bson_append_array_end(filter, &list);
}

bool kdx_untrusted_document(const bson_t* document, const std::vector<kdx_guarded_field>& guarded, int32_t codes) {
    for (const kdx_guarded_field& g : guarded) {
        bson_iter_t field;
        if (!bson_iter_init_find(&field, document, g.path.c_str())) continue;
        // An array is untrusted whatever its elements, as the filter's
        // {$type: "array"} alternative has it.
        const bson_type_t type = bson_iter_type(&field);
        if (type == BSON_TYPE_ARRAY) return true;
        if ((g.types | kdx_bson_type_bit(BSON_TYPE_NULL)) & kdx_bson_type_bit(type)) continue;
        // A number outside the change's range, as the filter bounds it (a
        // Decimal128 only where the server names its type); one that has no
        // double (a NaN among them) counts as untrusted.
        const number_range r = widened({g.low, g.high});
        double x = 0;
        const bool bounded_type = type == BSON_TYPE_DECIMAL128 ? codes == KDX_TYPE_CODES_ALL : numeric_type(type);
        if (bounded_type && r.bounded() && number_of_field(&field, &x) && (x < r.low || x > r.high)) continue;
        return true;
    }
    return false;
}

namespace {

// The projection of the first `count` columns of the table, used(i) telling
// whether the statement reads column i.
template <typename Used>
void build_projection(const KDXTableSchema* table, int32_t count, Used used, bson_t* projection) {
    // The sets hold views of the description's names, which outlive them.
    auto first_component = [](const KDXSchemaColumn* column) {
        if (!column->path.empty()) return std::string_view(column->path[0]);
        return std::string_view(column->mongo_name ? column->mongo_name : "");
    };
    // A field some used column reads from, at any depth, stays: leaving out
    // a document would take its nested columns with it.
    std::unordered_set<std::string_view> needed = {"_id"};
    if (table->array_path) needed.insert(std::string_view(table->array_path, std::strcspn(table->array_path, ".")));
    for (int32_t i = 0; i < count; ++i)
        if (i == 0 || used(i)) needed.insert(first_component(table->columns[i].get()));
    std::unordered_set<std::string_view> excluded;
    std::string path;
    for (int32_t i = 1; i < count; ++i) {
        const KDXSchemaColumn* column = table->columns[i].get();
        const int32_t type = column->mongo_type;
        if (used(i) || !column->path.empty() || type == BSON_TYPE_DOCUMENT || type == BSON_TYPE_ARRAY || type < 0)
            continue;
        // Without nested components the plain path is the field's name
        // itself, mongo_name.
        if (!kdx_plain_path(column, &path) || needed.count(path) || !excluded.insert(column->mongo_name.c_str()).second)
            continue;
        BSON_APPEND_INT32(projection, path.c_str(), 0);
    }
}

} // namespace

void kdx_build_projection(const KDXTableSchema* table, const KDXTableInfo* table_info, const KDXColumnInfo* columns,
                          bson_t* projection) {
    if (!table || !table_info || !columns) return;
    const int32_t count = std::min(table_info->column_count, table->column_count);
    build_projection(
        table, count, [columns](int32_t i) { return columns[i].used != 0; }, projection);
}

void kdx_build_projection(const KDXTableSchema* table, const std::vector<uint8_t>& used, bson_t* projection) {
    if (!table) return;
    const int32_t count = std::min(static_cast<int32_t>(used.size()), table->column_count);
    build_projection(
        table, count, [&used](int32_t i) { return used[static_cast<size_t>(i)] != 0; }, projection);
}
