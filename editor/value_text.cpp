// The data sample: values as text, that text as a column's SQL type would
// present it, and the sample rows of a table and of a virtual table.
#include "schema_store.h"
#include "store_util.h"

#include <sqlext.h>

#include <cinttypes>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Shown for a field that is absent, for BSON null, for an empty binary and for the BSON types
// bsonValueToText has no case for, so these cannot be told apart in the sample.
const char null_text[] = "<null>";
const char refused_prefix[] = "Cannot convert data : ";

// The attribute lets the compiler check the arguments against the format. It sits on a separate
// declaration because GCC does not accept it in this place on a definition.
std::string printf_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string printf_text(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length the whole text needs, even when the buffer is too short. Up to
    // 511 characters are served from the stack; a longer text is formatted a second time into a
    // string of the exact size.
    const int n = vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) return {};
    if (static_cast<size_t>(n) < sizeof buffer) return std::string(buffer, n);
    std::string out(static_cast<size_t>(n) + 1, '\0');
    // The first vsnprintf used up the argument list, so it must be started again before the second
    // pass.
    va_start(args, format);
    vsnprintf(out.data(), out.size(), format, args);
    va_end(args);
    // Drops the extra character that was reserved for vsnprintf's terminating zero.
    out.resize(n);
    return out;
}

// "%f" gives six decimals and the trailing zeros then go: 2.5 becomes "2.500000" and then "2.5",
// 3.0 becomes "3", and 0.0000001 becomes "0". Infinity and NaN have no point and stay as printed.
std::string double_text(double d) {
    std::string text = printf_text("%f", d);
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0') text.pop_back();
        if (!text.empty() && text.back() == '.') text.pop_back();
    }
    return text;
}

// Milliseconds since 1970 as "YYYY-MM-DD HH:MM:SS.mmm" in UTC. The
// milliseconds keep their three digits, so that 5 ms is not read as half a
// second, and times before 1970 are shown like any other.
std::string date_text(int64_t millis) {
    int64_t seconds = millis / 1000, rest = millis % 1000;
    // Division rounds toward zero, so a time before 1970 leaves a negative rest. Borrowing one
    // second makes it 0 to 999: -1 ms becomes second -1 and rest 999, shown as 1969-12-31
    // 23:59:59.999.
    if (rest < 0) {
        rest += 1000;
        --seconds;
    }
    const time_t t = static_cast<time_t>(seconds);
    struct tm parts;
    if (!gmtime_r(&t, &parts)) return {};
    char buffer[64];
    const size_t n = strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &parts);
    return std::string(buffer, n) + printf_text(".%03d", static_cast<int>(rest));
}

std::string quoted_key(int position) { return printf_text("\"%i\":", position); }

// An empty text stays empty, so an empty string in, say, an integer column shows as a blank cell
// and not as a bare message.
std::string refused(const std::string& text) { return text.empty() ? std::string() : refused_prefix + text; }

// A double truncated toward zero as an int64, when it has one.
bool truncated(double d, int64_t* out) {
    // Converting a double outside the int64 range is undefined in C++, so the range is tested
    // first. The test is written as a negated "inside" because NaN fails both comparisons and is
    // thereby refused too. On refusal *out is left untouched.
    if (!(d > -9223372036854775808.0 && d < 9223372036854775808.0)) return false;
    *out = static_cast<int64_t>(d);
    return true;
}

// The numeric presentation: zero-padded to the column's width, `scale`
// decimals; refused when it does not fit.
std::string numeric_text(const std::string& text, double value, const db_sample_column_t& column) {
    const int scale = column.scale > 0 ? column.scale : 0;
    // The precision counts digits only, so the point and the minus sign each add one. With
    // precision 5 and scale 2 the width is 6 and 3.14159 gives "003.14"; -3.14159 gets width 7 and
    // gives "-003.14".
    const int width = column.precision + (column.scale > 0 ? 1 : 0) + (value < 0 ? 1 : 0);
    // printf takes a negative "*" width as a request to align left, so such a width must not reach
    // it.
    if (width < 0 || scale > 300) return refused(text);
    const std::string out = printf_text("%0*.*f", width, scale, value);
    // The width given to printf is only a minimum, so a value that is too large shows up as a
    // longer text. The test comes after rounding: with precision 5 and scale 2, 999.999 becomes
    // "1000.00", 7 characters against 6, and is refused.
    if (out.size() > static_cast<size_t>(width)) return refused(text);
    return out;
}

// The bytes appear in the machine's memory order: on a little-endian machine the int32_t 1 gives
// "0x01000000". The type of the argument sets the number of digits, so a cast at the call changes
// the output.
template <typename T> std::string hex_of(const T& value) {
    uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    return SchemaStore::bytesToHex(bytes, sizeof(T), "0x");
}

bool is_character_type(int32_t sql_type) {
    return sql_type == SQL_VARCHAR || sql_type == SQL_WVARCHAR || sql_type == SQL_LONGVARCHAR ||
           sql_type == SQL_WLONGVARCHAR;
}

// The width counts bytes, and a width below 1 means no cut. Callers cut after conversion, so
// refusal messages and "<null>" are shortened as well.
std::string cut(std::string text, int32_t width) {
    if (width >= 1 && text.size() > static_cast<size_t>(width)) text.resize(width);
    return text;
}

} // namespace

std::string SchemaStore::bytesToHex(const uint8_t* bytes, size_t count, const char* prefix) {
    static const char digits[] = "0123456789abcdef";
    std::string out = prefix ? prefix : "";
    out.reserve(out.size() + 2 * count);
    for (size_t i = 0; i < count; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// An array is the one case that returns nullopt: its text is appended to the accumulator, and the
// caller must take it from there. Other types return their text and leave the accumulator alone.
// Start a top-level call with an empty accumulator. [1, "a"] gives ["0":1,"1":"a"].
std::optional<std::string> SchemaStore::bsonValueToText(std::string* accumulator, const bson_iter_t* value,
                                                        int position) {
    switch (bson_iter_type(value)) {
    case BSON_TYPE_DOUBLE: return double_text(bson_iter_double(value));
    case BSON_TYPE_UTF8: {
        uint32_t n = 0;
        const char* s = bson_iter_utf8(value, &n);
        return std::string(s, n);
    }
    case BSON_TYPE_DOCUMENT: {
        uint32_t n = 0;
        const uint8_t* data = nullptr;
        bson_iter_document(value, &n, &data);
        // A read-only view of the iterator's own bytes, so only the JSON string made from it has
        // to be freed.
        bson_t document;
        if (!data || !bson_init_static(&document, data, n)) return std::string(null_text);
        char* json = bson_as_json(&document, nullptr);
        std::string text = json ? json : null_text;
        bson_free(json);
        return text;
    }
    case BSON_TYPE_ARRAY: {
        // A non-empty accumulator means this array lies inside another one. It writes its own key,
        // since the loop below adds a later element's key only when the call returned text: in [1,
        // [2]] the inner array adds ,"1": before its bracket.
        if (!accumulator->empty()) *accumulator += "," + quoted_key(position);
        *accumulator += "[";
        bson_iter_t element;
        if (bson_iter_recurse(value, &element)) {
            int index = 0;
            while (bson_iter_next(&element)) {
                if (index == 0) *accumulator += quoted_key(0);
                std::optional<std::string> text = bsonValueToText(accumulator, &element, index);
                if (text) {
                    if (index > 0) *accumulator += "," + quoted_key(index);
                    // Only string elements get quotes; an object id or a date inside an array
                    // stands bare.
                    if (BSON_ITER_HOLDS_UTF8(&element)) *accumulator += "\"" + *text + "\"";
                    else *accumulator += *text;
                }
                ++index;
            }
        }
        *accumulator += "]";
        return std::nullopt;
    }
    case BSON_TYPE_BINARY: {
        bson_subtype_t subtype;
        uint32_t n = 0;
        const uint8_t* data = nullptr;
        bson_iter_binary(value, &subtype, &n, &data);
        if (!data || n == 0) return std::string(null_text);
        return bytesToHex(data, n, "0x");
    }
    case BSON_TYPE_OID: {
        // 24 hex digits and the terminating zero.
        char hex[25];
        bson_oid_to_string(bson_iter_oid(value), hex);
        return std::string(hex);
    }
    case BSON_TYPE_BOOL: return std::string(bson_iter_bool(value) ? "1" : "0");
    case BSON_TYPE_DATE_TIME: return date_text(bson_iter_date_time(value));
    case BSON_TYPE_INT32: return printf_text("%" PRId32, bson_iter_int32(value));
    case BSON_TYPE_INT64: return printf_text("%" PRId64, bson_iter_int64(value));
    default: return std::string(null_text);
    }
}

// value_text must be the text bsonValueToText made from this same value, with an array's
// accumulator already put in place of nullopt, because nullopt reads as "<null>" here. The
// iterator must still stand on the value: its type picks the branch, and many branches read the
// raw value again.
std::string SchemaStore::convertValue(const std::optional<std::string>& value_text, const bson_iter_t* value,
                                      const db_sample_column_t& column) {
    const std::string text = value_text ? *value_text : std::string(null_text);
    const int32_t sql = column.sql_type;
    if (is_character_type(sql)) {
        // Every type reads as text, except bytes, which have no text.
        return bson_iter_type(value) == BSON_TYPE_BINARY ? refused(text) : text;
    }
    switch (bson_iter_type(value)) {
    case BSON_TYPE_DOUBLE: {
        const double d = bson_iter_double(value);
        int64_t whole = 0;
        switch (sql) {
        case SQL_BINARY: return hex_of(d);
        case SQL_TINYINT:
            // The range test is against int64 only; the narrowing cast then keeps the low 8 bits.
            // 300.7 is truncated to 300 and shown as 44.
            return truncated(d, &whole) ? printf_text("%i", static_cast<int>(static_cast<int8_t>(whole))) : refused(text);
        case SQL_SMALLINT:
            return truncated(d, &whole) ? printf_text("%i", static_cast<int>(static_cast<int16_t>(whole))) : refused(text);
        case SQL_INTEGER:
            return truncated(d, &whole) ? printf_text("%" PRId32, static_cast<int32_t>(whole)) : refused(text);
        case SQL_BIGINT: return truncated(d, &whole) ? printf_text("%" PRId64, whole) : refused(text);
        case SQL_DOUBLE: return text;
        // The value passes through float, which shows at larger scales: 0.1 with scale 10 gives
        // digits ending in 0.1000000015.
        case SQL_NUMERIC: return numeric_text(text, static_cast<float>(d), column);
        default: return refused(text);
        }
    }
    case BSON_TYPE_UTF8:
        if (sql == SQL_BINARY) {
            uint32_t n = 0;
            const char* s = bson_iter_utf8(value, &n);
            // The length from bson_iter_utf8 leaves out the terminating zero, and n + 1 includes
            // it: "ab" gives 0x616200.
            return bytesToHex(reinterpret_cast<const uint8_t*>(s), n + 1, "0x");
        }
        return refused(text);
    case BSON_TYPE_DOCUMENT:
    case BSON_TYPE_ARRAY:
        // These are the bytes of the displayed text, not of the BSON encoding.
        if (sql == SQL_BINARY) return bytesToHex(reinterpret_cast<const uint8_t*>(text.data()), text.size(), "0x");
        return refused(text);
    case BSON_TYPE_BINARY: return sql == SQL_BINARY ? text : refused(text);
    // The text of an object id is bare hex, so the prefix is added here; binary text already
    // carries it from bytesToHex.
    case BSON_TYPE_OID: return sql == SQL_BINARY ? "0x" + text : refused(text);
    case BSON_TYPE_BOOL:
        if (sql == SQL_BINARY) return hex_of(static_cast<uint8_t>(bson_iter_bool(value) ? 1 : 0));
        return sql == SQL_BIT ? text : refused(text);
    case BSON_TYPE_DATE_TIME:
        if (sql == SQL_BINARY) return hex_of(bson_iter_date_time(value));
        return sql == SQL_TYPE_TIMESTAMP ? text : refused(text);
    case BSON_TYPE_INT32: {
        const int32_t v = bson_iter_int32(value);
        switch (sql) {
        case SQL_BINARY: return hex_of(v);
        case SQL_TINYINT: return printf_text("%i", static_cast<int>(static_cast<int8_t>(v)));
        case SQL_SMALLINT: return printf_text("%i", static_cast<int>(static_cast<int16_t>(v)));
        case SQL_INTEGER:
        case SQL_BIGINT:
        case SQL_DOUBLE: return printf_text("%" PRId32, v);
        case SQL_NUMERIC: return numeric_text(text, static_cast<float>(v), column);
        default: return refused(text);
        }
    }
    case BSON_TYPE_INT64: {
        const int64_t v = bson_iter_int64(value);
        switch (sql) {
        case SQL_BINARY: return hex_of(v);
        case SQL_TINYINT: return printf_text("%i", static_cast<int>(static_cast<int8_t>(v)));
        case SQL_SMALLINT: return printf_text("%i", static_cast<int>(static_cast<int16_t>(v)));
        case SQL_INTEGER: return printf_text("%" PRId32, static_cast<int32_t>(v));
        case SQL_BIGINT: return text;
        case SQL_DOUBLE: return printf_text("%" PRId64, v);
        case SQL_NUMERIC: {
            const double d = static_cast<double>(v);
            int64_t back = 0;
            // Refuses an integer that a double cannot hold exactly: 9007199254740993 comes back as
            // 9007199254740992. The largest int64 rounds up to 2^63, which truncated already turns
            // down.
            if (!truncated(d, &back) || back != v) return refused(text);
            return numeric_text(text, d, column);
        }
        default: return refused(text);
        }
    }
    // BSON null and the other types without a case arrive as "<null>" and stay so in any column
    // type, without the refusal message.
    default: return text;
    }
}

// Outside view-only mode the key must match as well as the table name, which keeps same-named
// tables of two databases apart: database "shop" and collection "orders" need the key
// "shop.dbo.orders". No match gives an empty name, for which sample_cursor opens no cursor.
std::string SchemaStore::resolveCollectionName(const DBINFO& info, const std::string& database,
                                               const std::string& table) {
    if (info.mode == MODE_VIEW_ONLY) return table;
    for (const db_table_entry_t& entry : info.schema_tables)
        if (entry.table_name == table && entry.key == database + ".dbo." + entry.collection_name)
            return entry.collection_name;
    return {};
}

std::vector<db_column_t> SchemaStore::discoverColumns(DBINFO& info, const std::string& table) {
    db_column_list_t sample;
    sample.default_wide = info.default_wide;
    sampleCollection(info, table, &sample);
    // A member of a local is not moved implicitly on return; without std::move the whole list
    // would be copied.
    return std::move(sample.columns);
}

namespace {

// The find of a sample: at most `limit` documents (no bound when 0) that
// match `filter`, in batches no larger, so that a huge collection is read
// only as far as the sample goes.
owned_cursor sample_cursor(DBINFO& info, const std::string& database, const std::string& collection, int32_t limit,
                           const bson_t* filter) {
    // Callers test for the empty cursor and return no rows.
    if (!info.data_client || collection.empty()) return owned_cursor();
    const owned_collection c(mongoc_client_get_collection(info.data_client.get(), database.c_str(), collection.c_str()));
    bson_t opts = BSON_INITIALIZER;
    const owned_bson opts_owner(&opts);
    if (limit > 0) {
        BSON_APPEND_INT64(&opts, "limit", limit);
        BSON_APPEND_INT32(&opts, "batchSize", limit);
    }
    owned_cursor cursor(mongoc_collection_find_with_opts(c.get(), filter, &opts, nullptr));
    return cursor;
}

} // namespace

std::vector<std::vector<std::string>> SchemaStore::tableSample(DBINFO& info,
                                                               const std::vector<db_sample_column_t>& columns,
                                                               const std::string& catalog, const std::string& table) {
    std::vector<std::vector<std::string>> rows;
    const std::string collection = resolveCollectionName(info, catalog, table);
    // Must come before the query, because sample_cursor takes a limit of 0 as no limit at all.
    if (info.preview_size < 1) return rows;
    bson_t everything = BSON_INITIALIZER;
    const owned_cursor cursor = sample_cursor(info, catalog, collection, info.preview_size, &everything);
    if (!cursor) return rows;
    const bson_t* document;
    // The count is tested first, so no further document is fetched once the sample is full. The
    // document belongs to the cursor and lasts only until the next call, so the cells are built as
    // strings of their own.
    while (rows.size() < static_cast<size_t>(info.preview_size) && mongoc_cursor_next(cursor.get(), &document)) {
        std::vector<std::string>& row = rows.emplace_back();
        for (const db_sample_column_t& column : columns) {
            bson_iter_t it;
            std::string text;
            // The whole name is tried first as a literal top-level key, then as a dotted path, so
            // a field really named "n.x" wins over x inside n. The failed search has used up the
            // iterator, hence the second init.
            if ((bson_iter_init_find(&it, document, column.mongo_name.c_str()) ||
                 (bson_iter_init(&it, document) && bson_iter_find_descendant(&it, column.mongo_name.c_str(), &it)))) {
                std::string accumulator;
                std::optional<std::string> value = bsonValueToText(&accumulator, &it, 0);
                if (!value) value = accumulator;
                text = convertValue(value, &it, column);
            } else {
                text = null_text;
            }
            row.push_back(cut(std::move(text), info.display_width));
        }
    }
    return rows;
}

// Gives one row per array element: the document's id, the element's position from 0, and its text.
std::vector<std::vector<std::string>> SchemaStore::virtualTableSample(DBINFO& info, const std::string& id_field,
                                                                     const std::string& array_field) {
    std::vector<std::vector<std::string>> rows;
    const std::string collection = resolveCollectionName(info, info.current_catalog, info.current_table);
    if (info.preview_size < 1) return rows;
    // Only documents that hold the array count: the server picks them, so
    // that the limit bounds what is read.
    bson_t holding = BSON_INITIALIZER, type;
    const owned_bson holding_owner(&holding);
    BSON_APPEND_DOCUMENT_BEGIN(&holding, array_field.c_str(), &type);
    BSON_APPEND_INT32(&type, "$type", BSON_TYPE_ARRAY);
    // The inner document is written inside the outer one, so it has to be closed before the filter
    // is used.
    bson_append_document_end(&holding, &type);
    const owned_cursor cursor = sample_cursor(info, info.current_catalog, collection, info.preview_size, &holding);
    if (!cursor) return rows;
    // Counts documents, not rows: a preview size of 2 over arrays of 3 and 4 elements gives 7
    // rows. An empty array counts but adds none.
    int32_t handled = 0;
    const bson_t* document;
    while (handled < info.preview_size && mongoc_cursor_next(cursor.get(), &document)) {
        bson_iter_t it;
        if (!bson_iter_init(&it, document)) continue;
        // Filled only from an ObjectId field that comes before the array, since the loop stops at
        // the array; otherwise the id cell stays empty.
        std::string id;
        while (bson_iter_next(&it)) {
            const char* key = bson_iter_key(&it);
            if (id_field == key && BSON_ITER_HOLDS_OID(&it)) {
                char hex[25];
                bson_oid_to_string(bson_iter_oid(&it), hex);
                id = hex;
            } else if (array_field == key && BSON_ITER_HOLDS_ARRAY(&it)) {
                ++handled;
                bson_iter_t element;
                if (bson_iter_recurse(&it, &element)) {
                    int position = 0;
                    while (bson_iter_next(&element)) {
                        db_sample_column_t as_text;
                        // As a character column the element keeps its plain text, except that
                        // binary is still refused by convertValue.
                        as_text.sql_type = SQL_VARCHAR;
                        as_text.mongo_type = bson_iter_type(&element);
                        // A fresh accumulator for each element keeps one row's array text out of
                        // the next, and makes a nested array start without a key.
                        std::string accumulator;
                        std::optional<std::string> value = bsonValueToText(&accumulator, &element, 0);
                        if (!value) value = accumulator;
                        rows.push_back({id, printf_text("%i", position++),
                                        cut(convertValue(value, &element, as_text), info.display_width)});
                    }
                }
                // One array per document: a repeated key of the same name is not read again.
                break;
            }
        }
    }
    return rows;
}
