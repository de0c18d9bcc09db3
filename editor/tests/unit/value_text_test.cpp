// Values of every BSON type as the data sample shows them, first as text,
// then as each SQL type of the column grid presents that text.
#include "schema_store.h"

#include <gtest/gtest.h>
#include <sqlext.h>

#include <functional>

namespace {

// (bson_t by its struct's tag: its alignment attribute means nothing in a
// template argument.)
using append_fn = std::function<void(struct _bson_t*)>;

// A document holding one value under "v".
struct one_value {
    // The order matters: appending can move the document's buffer, so the iterator is placed only
    // after the value is in. The append function must use the key "v", or the search fails.
    explicit one_value(const append_fn& append) {
        bson_init(&document);
        append(&document);
        EXPECT_TRUE(bson_iter_init_find(&it, &document, "v"));
    }
    // The iterator points into the document's data, so it is usable only as long as this object
    // lives.
    ~one_value() { bson_destroy(&document); }
    bson_t document;
    bson_iter_t it;
};

// Returns what bsonValueToText returns, which is no value for an array. A caller that wants an
// array's text passes its own accumulator; otherwise a local one takes it and is dropped.
std::optional<std::string> text_of(const append_fn& append, std::string* accumulator = nullptr) {
    one_value v(append);
    std::string own;
    return SchemaStore::bsonValueToText(accumulator ? accumulator : &own, &v.it, 0);
}

// Takes a value through both stages, first to text and then to the form its column's SQL type asks
// for. Precision and scale matter to the numeric cases and stay 0 elsewhere.
std::string shown(const append_fn& append, int32_t sql_type, int32_t precision = 0, int32_t scale = 0) {
    one_value v(append);
    std::string accumulator;
    std::optional<std::string> text = SchemaStore::bsonValueToText(&accumulator, &v.it, 0);
    // An array returns no text of its own but leaves it in the accumulator, so it is fetched from
    // there before the conversion.
    if (!text) text = accumulator;
    db_sample_column_t column;
    column.sql_type = sql_type;
    column.precision = precision;
    column.scale = scale;
    // The conversion gets the text and the iterator. A binary presentation shows the value's
    // stored bytes, while a refusal quotes the text.
    return SchemaStore::convertValue(text, &v.it, column);
}

// These helpers each return a function that appends one value under "v". The lambdas capture by
// copy because they run after the helper has returned.
append_fn dbl(double d) { return [d](bson_t* b) { BSON_APPEND_DOUBLE(b, "v", d); }; }
// Only the pointer is captured, so the string must outlive the returned function, as the literals
// in the tables do.
append_fn str(const char* s) { return [s](bson_t* b) { BSON_APPEND_UTF8(b, "v", s); }; }
append_fn i32(int32_t n) { return [n](bson_t* b) { BSON_APPEND_INT32(b, "v", n); }; }
append_fn i64(int64_t n) { return [n](bson_t* b) { BSON_APPEND_INT64(b, "v", n); }; }
append_fn boolean(bool f) { return [f](bson_t* b) { BSON_APPEND_BOOL(b, "v", f); }; }
append_fn date(int64_t ms) { return [ms](bson_t* b) { BSON_APPEND_DATE_TIME(b, "v", ms); }; }
append_fn bin(std::vector<uint8_t> bytes) {
    // The lambda holds its own copy of the bytes, which keeps data() valid when it runs later.
    return [bytes](bson_t* b) { BSON_APPEND_BINARY(b, "v", BSON_SUBTYPE_BINARY, bytes.data(), bytes.size()); };
}
append_fn oid(const char* hex) {
    return [hex](bson_t* b) {
        bson_oid_t o;
        // bson_oid_init_from_string expects 24 hexadecimal digits, two for each of the 12 bytes.
        bson_oid_init_from_string(&o, hex);
        BSON_APPEND_OID(b, "v", &o);
    };
}
// Serves the types that have no helper of their own. The argument is a whole JSON document and has
// to contain the key "v" itself.
append_fn json(const char* key_value) {
    return [key_value](bson_t* b) {
        bson_error_t error;
        bson_t* from = bson_new_from_json(reinterpret_cast<const uint8_t*>(key_value), -1, &error);
        ASSERT_NE(from, nullptr) << error.message;
        // bson_concat copies the elements into the target, so the parsed document can be destroyed
        // right after.
        bson_concat(b, from);
        bson_destroy(from);
    };
}

struct text_case {
    const char* name;
    append_fn value;
    // No value means that the text is expected in the accumulator, as for arrays.
    std::optional<std::string> text;
};

TEST(ValueText, EveryBsonType) {
    const int64_t ms_2016 = 1451606400000; // 2016-01-01 00:00:00 UTC
    // Types without a text form, such as timestamp, Decimal128 and regular expression, are shown
    // as <null>, just like a real null. Dates before 1970 round down to the second: -1500 ms is -2
    // s plus 500 ms, hence 23:59:58.500.
    const text_case cases[] = {
        {"double with a fraction", dbl(2.5), "2.5"},
        {"whole double", dbl(3.0), "3"},
        {"negative double", dbl(-0.125), "-0.125"},
        {"zero double", dbl(0.0), "0"},
        {"string", str("abc"), "abc"},
        {"empty string", str(""), ""},
        {"document", json(R"({"v": {"a": 1, "b": "x"}})"), R"({ "a" : 1, "b" : "x" })"},
        {"array", json(R"({"v": [1]})"), std::nullopt},
        {"binary as hex", bin({0x00, 0xab, 0x10}), "0x00ab10"},
        {"binary without data", bin({}), "<null>"},
        {"ObjectId", oid("5f1e2d3c4b5a697887960504"), "5f1e2d3c4b5a697887960504"},
        {"true", boolean(true), "1"},
        {"false", boolean(false), "0"},
        {"date in whole seconds", date(ms_2016), "2016-01-01 00:00:00.000"},
        // Milliseconds keep three digits: 5 ms is not half a second.
        {"date with milliseconds", date(ms_2016 + 5), "2016-01-01 00:00:00.005"},
        {"date with 123 ms", date(ms_2016 + 86400123), "2016-01-02 00:00:00.123"},
        {"date before 1970", date(-1500), "1969-12-31 23:59:58.500"},
        {"int32", i32(-42), "-42"},
        {"int64 beyond 32 bits", i64(INT64_C(1) << 40), "1099511627776"},
        {"largest int64", i64(INT64_MAX), "9223372036854775807"},
        {"smallest int64", i64(INT64_MIN), "-9223372036854775808"},
        {"null", json(R"({"v": null})"), "<null>"},
        {"timestamp", json(R"({"v": {"$timestamp": {"t": 1, "i": 2}}})"), "<null>"},
        {"decimal128", json(R"({"v": {"$numberDecimal": "1.5"}})"), "<null>"},
        {"regular expression", json(R"({"v": {"$regex": "a", "$options": ""}})"), "<null>"},
    };
    // Comparing optionals keeps a missing text apart from an empty one.
    for (const text_case& c : cases) EXPECT_EQ(text_of(c.value), c.text) << c.name;
}

TEST(ValueText, ArraysAreBuiltIntoTheAccumulator) {
    // The array text looks like JSON but uses square brackets around index keys: [1, [2, 3]]
    // becomes ["0":1,"1":["0":2,"1":3]]. Strings are quoted and a boolean is written as 1 or 0.
    const struct {
        const char* name;
        const char* json;
        const char* text;
    } cases[] = {
        {"strings are quoted", R"({"v": ["x", "y"]})", R"(["0":"x","1":"y"])"},
        {"numbers", R"({"v": [1, 2.5, true]})", R"(["0":1,"1":2.5,"2":1])"},
        {"nested array", R"({"v": [1, [2, 3]]})", R"(["0":1,"1":["0":2,"1":3]])"},
        {"document element", R"({"v": [{"a": 1}]})", R"(["0":{ "a" : 1 }])"},
        {"empty", R"({"v": []})", "[]"},
    };
    for (const auto& c : cases) {
        // Each case starts with an empty accumulator, so the comparison sees the text of one array
        // only.
        std::string accumulator;
        EXPECT_EQ(text_of(json(c.json), &accumulator), std::nullopt) << c.name;
        EXPECT_EQ(accumulator, c.text) << c.name;
    }
}

// One value, the column type it is shown under and the text expected in the grid.
struct convert_case {
    const char* name;
    append_fn value;
    int32_t sql_type;
    // Used by the SQL_NUMERIC rows. Precision 5 and scale 2 leave three digits before the point,
    // so 2.5 is shown as 002.50, and 123456 does not fit and is refused.
    int32_t precision, scale;
    std::string shown;
};

TEST(ValueText, PresentationBySqlType) {
    // A refused conversion shows this prefix followed by the value's text, so the user still sees
    // the data.
    const std::string refused = "Cannot convert data : ";
    const int64_t ms_2016 = 1451606400000;
    // Narrower integer types keep the low bits instead of refusing: 300 as tinyint is 300 - 256 =
    // 44, 70000 as smallint is 70000 - 65536 = 4464, and 2^40 as integer is 0. A double is cut to
    // a whole number first, so 300.7 also gives 44. Binary shows numbers with the low byte first,
    // as BSON stores them: int32 1 is 0x01000000. Numeric refuses 2^60 + 1, which no double holds
    // exactly, while the largest int64 under SQL_DOUBLE keeps every digit.
    const convert_case cases[] = {
        // double
        {"double as binary", dbl(1.0), SQL_BINARY, 0, 0, "0x000000000000f03f"},
        {"double as bit", dbl(1.0), SQL_BIT, 0, 0, refused + "1"},
        {"double as tinyint wraps", dbl(300.7), SQL_TINYINT, 0, 0, "44"},
        {"double as smallint wraps", dbl(70000.0), SQL_SMALLINT, 0, 0, "4464"},
        {"double as integer truncates", dbl(-2.9), SQL_INTEGER, 0, 0, "-2"},
        {"double as bigint", dbl(1e12), SQL_BIGINT, 0, 0, "1000000000000"},
        {"double beyond bigint", dbl(1e30), SQL_BIGINT, 0, 0, refused + "1000000000000000019884624838656"},
        {"double as double", dbl(2.5), SQL_DOUBLE, 0, 0, "2.5"},
        {"double as numeric", dbl(2.5), SQL_NUMERIC, 5, 2, "002.50"},
        {"negative double as numeric", dbl(-2.5), SQL_NUMERIC, 5, 2, "-002.50"},
        {"double too wide for numeric", dbl(123456.0), SQL_NUMERIC, 5, 2, refused + "123456"},
        {"double as timestamp", dbl(2.5), SQL_TYPE_TIMESTAMP, 0, 0, refused + "2.5"},
        {"double as varchar", dbl(2.5), SQL_VARCHAR, 0, 0, "2.5"},
        {"double as an unlisted type", dbl(2.5), SQL_VARBINARY, 0, 0, refused + "2.5"},
        // string
        {"string as binary ends with its zero byte", str("abc"), SQL_BINARY, 0, 0, "0x61626300"},
        {"string as integer", str("12"), SQL_INTEGER, 0, 0, refused + "12"},
        {"empty string refused stays empty", str(""), SQL_INTEGER, 0, 0, ""},
        {"string as wide long text", str("abc"), SQL_WLONGVARCHAR, 0, 0, "abc"},
        // document and array
        {"document as binary", json(R"({"v": {"a": 1}})"), SQL_BINARY, 0, 0, "0x7b20226122203a2031207d"},
        {"array as varchar", json(R"({"v": ["x"]})"), SQL_VARCHAR, 0, 0, R"(["0":"x"])"},
        {"array as integer", json(R"({"v": [1]})"), SQL_INTEGER, 0, 0, refused + R"(["0":1])"},
        // binary
        {"binary as binary", bin({1, 2}), SQL_BINARY, 0, 0, "0x0102"},
        {"binary as varchar", bin({1, 2}), SQL_VARCHAR, 0, 0, refused + "0x0102"},
        // ObjectId
        {"ObjectId as binary", oid("5f1e2d3c4b5a697887960504"), SQL_BINARY, 0, 0, "0x5f1e2d3c4b5a697887960504"},
        {"ObjectId as varchar", oid("5f1e2d3c4b5a697887960504"), SQL_WVARCHAR, 0, 0, "5f1e2d3c4b5a697887960504"},
        {"ObjectId as integer", oid("5f1e2d3c4b5a697887960504"), SQL_INTEGER, 0, 0,
         refused + "5f1e2d3c4b5a697887960504"},
        // boolean
        {"true as binary", boolean(true), SQL_BINARY, 0, 0, "0x01"},
        {"true as bit", boolean(true), SQL_BIT, 0, 0, "1"},
        {"true as tinyint", boolean(true), SQL_TINYINT, 0, 0, refused + "1"},
        {"false as long text", boolean(false), SQL_LONGVARCHAR, 0, 0, "0"},
        // date
        {"date as binary", date(1), SQL_BINARY, 0, 0, "0x0100000000000000"},
        {"date as timestamp", date(ms_2016 + 5), SQL_TYPE_TIMESTAMP, 0, 0, "2016-01-01 00:00:00.005"},
        {"date as integer", date(ms_2016), SQL_INTEGER, 0, 0, refused + "2016-01-01 00:00:00.000"},
        // int32
        {"int32 as binary", i32(1), SQL_BINARY, 0, 0, "0x01000000"},
        {"int32 as bit", i32(300), SQL_BIT, 0, 0, refused + "300"},
        {"int32 as tinyint keeps the low 8 bits", i32(300), SQL_TINYINT, 0, 0, "44"},
        {"int32 as smallint keeps the low 16 bits", i32(-70000), SQL_SMALLINT, 0, 0, "-4464"},
        {"int32 as integer", i32(-7), SQL_INTEGER, 0, 0, "-7"},
        {"int32 as bigint", i32(INT32_MIN), SQL_BIGINT, 0, 0, "-2147483648"},
        {"int32 as double", i32(7), SQL_DOUBLE, 0, 0, "7"},
        {"int32 as numeric", i32(42), SQL_NUMERIC, 4, 1, "042.0"},
        {"int32 as timestamp", i32(42), SQL_TYPE_TIMESTAMP, 0, 0, refused + "42"},
        // int64
        {"int64 as binary", i64(-2), SQL_BINARY, 0, 0, "0xfeffffffffffffff"},
        {"int64 as tinyint", i64(300), SQL_TINYINT, 0, 0, "44"},
        {"int64 as integer keeps the low 32 bits", i64(INT64_C(1) << 40), SQL_INTEGER, 0, 0, "0"},
        {"int64 as bigint", i64(INT64_MIN), SQL_BIGINT, 0, 0, "-9223372036854775808"},
        {"int64 as double", i64(INT64_MAX), SQL_DOUBLE, 0, 0, "9223372036854775807"},
        {"int64 as numeric", i64(12345), SQL_NUMERIC, 7, 2, "12345.00"},
        {"int64 without an exact double", i64((INT64_C(1) << 60) + 1), SQL_NUMERIC, 30, 0,
         refused + "1152921504606846977"},
        {"int64 as bit", i64(1), SQL_BIT, 0, 0, refused + "1"},
        // any other type is shown as its text whatever the SQL type
        {"null as integer", json(R"({"v": null})"), SQL_INTEGER, 0, 0, "<null>"},
        {"timestamp as binary", json(R"({"v": {"$timestamp": {"t": 1, "i": 2}}})"), SQL_BINARY, 0, 0, "<null>"},
    };
    // The case name is part of the failure message, since the loop gives every row the same source
    // position.
    for (const convert_case& c : cases)
        EXPECT_EQ(shown(c.value, c.sql_type, c.precision, c.scale), c.shown) << c.name;
}

TEST(ValueText, BytesToHex) {
    // Bytes below 0x10 check that a leading zero is kept, so each byte takes two lower-case
    // digits.
    const uint8_t bytes[] = {0x00, 0x0f, 0xf0, 0xff};
    EXPECT_EQ(SchemaStore::bytesToHex(bytes, 4, "0x"), "0x000ff0ff");
    // A null prefix means none, and the count of 2 leaves out the last two bytes of the array.
    EXPECT_EQ(SchemaStore::bytesToHex(bytes, 2, nullptr), "000f");
    // With no bytes the prefix alone remains.
    EXPECT_EQ(SchemaStore::bytesToHex(bytes, 0, "0x"), "0x");
}

TEST(ValueText, CollectionOfATable) {
    DBINFO info;
    // The third value is the table name that is asked for, and the first two hold the collection's
    // name. They differ only in the orders row, which is therefore the one that shows which name
    // comes back.
    info.schema_tables = {
        {"shop.dbo.orders_2016", "orders_2016", "orders", false, false},
        {"other.dbo.people", "people", "people", false, false},
        {"shop.dbo.people", "people", "people", false, false},
    };
    // Asking for the table orders gives the collection orders_2016, not the name that was passed
    // in.
    EXPECT_EQ(SchemaStore::resolveCollectionName(info, "shop", "orders"), "orders_2016");
    EXPECT_EQ(SchemaStore::resolveCollectionName(info, "shop", "people"), "people");
    EXPECT_EQ(SchemaStore::resolveCollectionName(info, "shop", "missing"), "");
    // The mode changes what a miss returns: in MODE_VIEW_ONLY the requested name itself comes back
    // as the collection name, although no row of schema_tables has it.
    info.mode = MODE_VIEW_ONLY;
    EXPECT_EQ(SchemaStore::resolveCollectionName(info, "shop", "missing"), "missing");
}

} // namespace
