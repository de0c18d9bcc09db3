// The write path against a model: seeded random sequences of INSERT (with
// literals, parameters, column-wise and row-wise parameter arrays, from a
// query), searched UPDATE and DELETE, positioned changes WHERE CURRENT OF on
// forward-only and keyset cursors, and SQLSetPos changes, each run through
// the driver manager and applied at the same time to a model the test keeps
// of the collection (a map from the typed _id to the document's fields).
// After every step the collection is read back with libmongoc and compared
// with the model: the set of documents, every field's value and BSON type,
// the return code class and the row count.
//
// The collection's first three documents are uniform and are all the sample
// (Preview = 3) sees; the others hold what it never saw: Int64 and double
// values and numeric text in an INTEGER column, texts of 300+ characters and
// non-ASCII text (astral characters too), nulls and missing fields, arrays,
// sub-documents, dates with milliseconds, and (in the mixed-key fixtures)
// _id values of every type: int32, int64, double, text, the text "1" beside
// the number 1, an ObjectId, a sub-document.
//
// Environment:
//   TV_WRITE_DIFF_SEED   first seed (default 1)
//   TV_WRITE_DIFF_SEEDS  how many seeds from it (default 3)
//   TV_WRITE_DIFF_STEPS  steps per seed and fixture (default 60)
//   TV_WRITE_DIFF_VERBOSE=1  print every step's SQL
//   TV_WRITE_DIFF_FIXTURE    one fixture only: int_keys, mixed_keys, document_key
//   TV_WRITE_DIFF_CONTINUE=1 go on after a difference from the documents as
//                            they are (a survey of every kind)
// A long run, e.g. 100,000 steps of each fixture:
//   cd build && TV_WRITE_DIFF_STEPS=100000 TV_WRITE_DIFF_SEEDS=1
//     ctest -R WriteDiff --output-on-failure --timeout 100000
// A difference prints the seed, the step, the SQL (and the parameters), the
// expected and the actual documents; it fails the test and ends
// that sequence (the next seed and fixture still run). The run ends with a
// count of the differences by operation kind, fixture and symptom.
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "live_fixture.h"

namespace {

using tv::testing::describe;
using tv::testing::OdbcConnection;
using tv::testing::sql_text;

// ODBC passes integer attributes in the pointer argument of SQLSetStmtAttr. The value is the
// number itself, not an address.
SQLPOINTER as_value(SQLULEN v) { return reinterpret_cast<SQLPOINTER>(v); }

// Unset and empty both give the fallback. A text that does not start with a number reads as 0,
// which for the step count means a sequence without steps.
long env_number(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

// ---------------------------------------------------------------------------
// Values as BSON holds them.

enum class Kind { Missing, Null, Int32, Int64, Double, Utf8, Date, Oid, Document, Array, Bool, Other };

// The model's picture of one BSON value. Document, Array, Null and Other carry no payload here:
// what a container holds is compared through the paths that flatten() writes beside it.
struct Value {
    Kind kind = Kind::Missing;
    int64_t i = 0;  // Int32, Int64, Date (milliseconds), Bool
    double d = 0;
    std::string s;  // Utf8 (UTF-8 bytes), Oid (hex)

    // Picks the type by size: 2147483647 is an Int32 and 2147483648 an Int64. Use int64_of where a
    // small number has to stay an Int64.
    static Value int_of(int64_t v) {
        Value x;
        x.kind = v >= INT32_MIN && v <= INT32_MAX ? Kind::Int32 : Kind::Int64;
        x.i = v;
        return x;
    }
    static Value int64_of(int64_t v) { Value x; x.kind = Kind::Int64; x.i = v; return x; }
    static Value double_of(double v) { Value x; x.kind = Kind::Double; x.d = v; return x; }
    static Value text(std::string v) { Value x; x.kind = Kind::Utf8; x.s = std::move(v); return x; }
    static Value date(int64_t ms) { Value x; x.kind = Kind::Date; x.i = ms; return x; }
    static Value of(Kind k) { Value x; x.kind = k; return x; }

    bool absent() const { return kind == Kind::Missing || kind == Kind::Null; }
    // The type counts before the value, so int32 1 and int64 1 differ, as do int32 1 and double
    // 1.0. Doubles are compared exactly, and two values of a kind without payload are equal.
    bool operator==(const Value& o) const {
        if (kind != o.kind) return false;
        switch (kind) {
        case Kind::Int32: case Kind::Int64: case Kind::Date: case Kind::Bool: return i == o.i;
        case Kind::Double: return d == o.d;
        case Kind::Utf8: case Kind::Oid: return s == o.s;
        default: return true;
        }
    }
};

// Escapes quotes, backslashes and control bytes, and lets UTF-8 bytes through unchanged so that
// non-ASCII text stays readable in a report.
std::string shown_text(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
        else if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        } else out += static_cast<char>(c);
    }
    return out + "\"";
}

// More than a message: id_key and model_insert use this text as the map key of a document, and
// kind_word takes the type from its first word. A change of format has to keep distinct values
// distinct and the type in front.
std::string shown(const Value& v) {
    char b[64];
    switch (v.kind) {
    case Kind::Missing: return "missing";
    case Kind::Null: return "null";
    case Kind::Int32: return "int32 " + std::to_string(v.i);
    case Kind::Int64: return "int64 " + std::to_string(v.i);
    // 17 significant digits tell any two different doubles apart, which a double used as an _id
    // needs.
    case Kind::Double: std::snprintf(b, sizeof b, "double %.17g", v.d); return b;
    case Kind::Utf8: return "text(" + std::to_string(v.s.size()) + ") " + shown_text(v.s);
    case Kind::Date: return "date " + std::to_string(v.i);
    case Kind::Oid: return "oid " + v.s;
    case Kind::Document: return "document";
    case Kind::Array: return "array";
    case Kind::Bool: return v.i ? "true" : "false";
    case Kind::Other: return "other";
    }
    return "?";
}

// The iterator must already stand on an element. Nothing is advanced here, so flatten() can still
// recurse into the same element afterwards.
Value value_of(const bson_iter_t* it) {
    switch (bson_iter_type(it)) {
    case BSON_TYPE_NULL: return Value::of(Kind::Null);
    case BSON_TYPE_INT32: { Value v; v.kind = Kind::Int32; v.i = bson_iter_int32(it); return v; }
    case BSON_TYPE_INT64: return Value::int64_of(bson_iter_int64(it));
    case BSON_TYPE_DOUBLE: return Value::double_of(bson_iter_double(it));
    case BSON_TYPE_UTF8: {
        uint32_t length = 0;
        const char* p = bson_iter_utf8(it, &length);
        // Built from the length BSON gives, so a text holding a NUL is kept whole.
        return Value::text(std::string(p, length));
    }
    case BSON_TYPE_DATE_TIME: return Value::date(bson_iter_date_time(it));
    case BSON_TYPE_OID: {
        // 24 hex digits and the terminator.
        char hex[25];
        bson_oid_to_string(bson_iter_oid(it), hex);
        Value v;
        v.kind = Kind::Oid;
        v.s = hex;
        return v;
    }
    case BSON_TYPE_DOCUMENT: return Value::of(Kind::Document);
    case BSON_TYPE_ARRAY: return Value::of(Kind::Array);
    case BSON_TYPE_BOOL: { Value v; v.kind = Kind::Bool; v.i = bson_iter_bool(it); return v; }
    default: return Value::of(Kind::Other);
    }
}

// A document as flat paths ("sub.a", "arr.0"), the containers included with
// their kind, so that an array turned into a sub-document shows.
using Fields = std::map<std::string, Value>;

// Walks one level and calls itself for each container. {"arr": [1, 2]} becomes arr as an array,
// arr.0 as int32 1 and arr.1 as int32 2. The map sorts by path, so the order of fields in a
// document is not compared.
void flatten(bson_iter_t* it, const std::string& prefix, Fields& out) {
    while (bson_iter_next(it)) {
        const std::string path = prefix + bson_iter_key(it);
        // Only the top-level _id is left out, since Doc keeps it apart and the maps are keyed by
        // it. Below that level the path has a prefix, and a field named _id inside a sub-document
        // stays.
        if (path == "_id") continue;
        out[path] = value_of(it);
        bson_iter_t child;
        if ((BSON_ITER_HOLDS_DOCUMENT(it) || BSON_ITER_HOLDS_ARRAY(it)) && bson_iter_recurse(it, &child))
            flatten(&child, path + ".", out);
    }
}

// The _id as a map key that keeps its type: the number 1 and the text "1"
// are two documents. An _id that is a sub-document is keyed by its JSON.
std::string id_key(const bson_t* doc) {
    bson_iter_t it;
    // A document without an _id still gets a key, so it would show up as an extra document and not
    // vanish.
    if (!bson_iter_init_find(&it, doc, "_id")) return "none";
    if (BSON_ITER_HOLDS_DOCUMENT(&it)) {
        uint32_t length = 0;
        const uint8_t* data = nullptr;
        bson_iter_document(&it, &length, &data);
        // A view over the bytes of doc without a copy: it is valid only while doc is, and needs no
        // bson_destroy.
        bson_t sub;
        bson_init_static(&sub, data, length);
        // Canonical extended JSON writes the number types out, so sub-documents that differ only
        // in a number's type get different keys. The string belongs to the caller and is released
        // with bson_free.
        char* json = bson_as_canonical_extended_json(&sub, nullptr);
        std::string key = std::string("document ") + json;
        bson_free(json);
        return key;
    }
    return shown(value_of(&it));
}

// One document of the model or of the collection. Both sides use the same form, so comparing two
// Docs is comparing two maps.
struct Doc {
    Value id;  // the _id as stored; conditions on _id read it
    Fields fields;
    // The unique tag every document carries in k: how the test knows which
    // document a cursor stands on whatever its _id.
    int64_t k() const {
        // -1 stands for a document without a tag. The fixtures and generated rows count upward
        // from 1, so it never equals a real one.
        auto it = fields.find("k");
        return it == fields.end() ? -1 : it->second.i;
    }
    // Returns a reference in every case: an absent path gives the one static Missing value, so
    // callers need no test of their own. _id is looked up apart because flatten() leaves it out of
    // fields.
    const Value& at(const std::string& path) const {
        static const Value missing;
        if (path == "_id") return id;
        auto it = fields.find(path);
        return it == fields.end() ? missing : it->second;
    }
};
using Docs = std::map<std::string, Doc>;  // by id_key

// The _id is not printed here. compare_documents writes the key in front of this text.
std::string shown(const Doc& d) {
    std::string out = "{";
    for (auto& [path, v] : d.fields) out += (out.size() > 1 ? ", " : "") + path + ": " + shown(v);
    return out + "}";
}

// ---------------------------------------------------------------------------
// The fixtures. Columns from the sample: _id, k, n INTEGER, s VARCHAR,
// x DOUBLE, ts TIMESTAMP, sub_a INTEGER, sub_b VARCHAR, arr, arr_0, arr_1.

const std::string kLong = std::string(150, 'L') + " Grüße " + std::string(160, 'm');  // 317 chars

// These must come first in each fixture and agree in their fields and types, since the driver
// derives the columns from them. Their number matches the Preview setting in SetUp.
const std::vector<std::string> kSampleDocs = {
    R"({"_id": 1, "k": 1, "n": 10, "s": "alpha", "x": 1.5, "ts": {"$date": "2021-03-04T05:06:07.123Z"},
        "sub": {"a": 1, "b": "p"}, "arr": [1, 2]})",
    R"({"_id": 2, "k": 2, "n": 20, "s": "beta", "x": 2.5, "ts": {"$date": "2021-03-05T05:06:07.456Z"},
        "sub": {"a": 2, "b": "q"}, "arr": [3, 4]})",
    R"({"_id": 3, "k": 3, "n": 30, "s": "gamma", "x": 3.25, "ts": {"$date": "2021-03-06T05:06:07.789Z"},
        "sub": {"a": 3, "b": "r"}, "arr": [5, 6]})",
};

// Past the sample, integer keys.
const std::vector<std::string> kOddDocs = {
    R"({"_id": 4, "k": 4, "n": {"$numberLong": "6000000000"}, "s": ")" + kLong + R"(", "x": 4.0})",
    R"({"_id": 5, "k": 5, "n": null, "s": "Grüße 𝄞 日本 😀", "ts": {"$date": "2022-12-31T23:59:59.999Z"}})",
    R"({"_id": 6, "k": 6, "s": null, "x": -1.25, "sub": {"a": 7}})",
    R"({"_id": 7, "k": 7, "n": 3.5, "s": "seven", "arr": [9, 10, 11]})",
    R"({"_id": 8, "k": 8, "n": "7", "s": "eight", "sub": {"a": 8, "b": "𝄞"}})",
    R"({"_id": 9, "k": 9, "n": {"$numberLong": "-7000000000"}, "s": "nine", "x": null, "ts": null})",
    R"({"_id": 10, "k": 10, "n": 12, "x": 6.0, "ts": {"$date": "2020-01-05T00:00:00.028Z"}})",
};

// _id values of every type.
const std::vector<std::string> kMixedKeyDocs = {
    R"({"_id": "1", "k": 11, "n": 40, "s": "text one"})",
    R"({"_id": {"$numberLong": "5000000000"}, "k": 12, "n": 41, "s": "long key"})",
    R"({"_id": 6.5, "k": 13, "n": 42, "s": "double key"})",
    R"({"_id": "t7", "k": 14, "n": 43, "s": "text key"})",
    R"({"_id": {"$oid": "65a1b2c3d4e5f60718293a4b"}, "k": 15, "n": 44, "s": "object id"})",
    R"({"_id": {"$numberLong": "16"}, "k": 16, "n": 45, "s": "small long key"})",
};
// A sub-document as _id, used only in the last fixture.
const std::vector<std::string> kDocumentKeyDocs = {
    R"({"_id": {"a": 1, "b": "x"}, "k": 17, "n": 46, "s": "document key"})",
};

// The parts are pointers to the global vectors above and are joined in the order given, so
// kSampleDocs has to be the first.
struct FixtureSet {
    const char* name;
    std::vector<const std::vector<std::string>*> parts;
};
// Each set holds the one before it and adds harder keys. The name selects a fixture through the
// environment and also enters the random seed, so renaming a set changes its sequences.
const FixtureSet kFixtures[] = {
    {"int_keys", {&kSampleDocs, &kOddDocs}},
    {"mixed_keys", {&kSampleDocs, &kOddDocs, &kMixedKeyDocs}},
    {"document_key", {&kSampleDocs, &kOddDocs, &kMixedKeyDocs, &kDocumentKeyDocs}},
};

// ---------------------------------------------------------------------------
// SQL values the generator writes, and what the model expects them to become.

// A text in both encodings: UTF-8 for SQL text and SQL_C_CHAR, UTF-16 for
// SQL_C_WCHAR.
struct Text {
    std::string utf8;
    std::u16string utf16;
};
// Joins both encodings at once, which keeps the two halves of a Text the same text.
Text operator+(const Text& a, const Text& b) { return {a.utf8 + b.utf8, a.utf16 + b.utf16}; }
// Copies bytes to units one for one, so the argument must be plain ASCII. Other texts are written
// out in both encodings, as in kTextPieces.
Text ascii(const std::string& s) { return {s, std::u16string(s.begin(), s.end())}; }

// The quote in the second piece exercises the doubling in sql_literal. The empty text must stay
// last: random_text picks from 0 to 4 where it wants no empty piece and from 0 to 5 where one may
// occur.
const Text kTextPieces[] = {
    ascii("plain"),
    ascii("it's"),
    {"Grüße", u"Grüße"},
    {"日本語", u"日本語"},
    {"𝄞 and 😀", u"𝄞 and 😀"},
    ascii(""),
};

// A SQL value: NULL, an integer, a double, a text or a timestamp in ms.
struct SqlValue {
    // A default SqlValue is NULL, which the generators use for a column they leave empty.
    enum Type { Null, Integer, Real, String, Timestamp } type = Null;
    int64_t i = 0;
    double d = 0;
    Text t;
};

// The SQL spelling of a value. It is also used in reports for values that were sent as parameters.
std::string sql_literal(const SqlValue& v) {
    char b[64];
    switch (v.type) {
    case SqlValue::Null: return "NULL";
    case SqlValue::Integer: return std::to_string(v.i);
    // A whole number printed by %.17g has neither a point nor an exponent, so .0 is added to keep
    // it a double in SQL: 3 becomes 3.0.
    case SqlValue::Real: std::snprintf(b, sizeof b, "%.17g", v.d); return std::strchr(b, '.') || std::strchr(b, 'e') ? b : std::string(b) + ".0";
    case SqlValue::String: {
        std::string out = "'";
        // Doubles each quote: it's is written 'it''s'.
        for (char c : v.t.utf8) out += c == '\'' ? std::string("''") : std::string(1, c);
        return out + "'";
    }
    case SqlValue::Timestamp: {
        // Seconds and milliseconds are split by / and %, which needs a value that is not negative;
        // random_timestamp gives positive ones. 1500000000123 becomes {ts '2017-07-14
        // 02:40:00.123'}, in UTC.
        const time_t seconds = static_cast<time_t>(v.i / 1000);
        struct tm tm;
        gmtime_r(&seconds, &tm);
        std::snprintf(b, sizeof b, "{ts '%04d-%02d-%02d %02d:%02d:%02d.%03d'}", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(v.i % 1000));
        return b;
    }
    }
    return "?";
}

// The model's choices of what a write stores. Each is one small function so
// that a decision can be changed in one place.

// A SQL value written into a field that held `old` (missing for an INSERT).
// NULL removes the field (an INSERT leaves it out). An integer is an Int32
// where it fits, else an Int64, except that a field holding an Int64 or a
// double keeps that type and a field holding text stays text. A double is a
// double, a text a text, a timestamp a date to the millisecond.
Value stored_value(const SqlValue& v, const Value& old) {
    // The old value matters for numbers only. Writing 5 gives int64 5 over an Int64, double 5 over
    // a double, the text "5" over a text, and int32 5 over anything else or nothing.
    switch (v.type) {
    case SqlValue::Null: return Value::of(Kind::Missing);
    case SqlValue::Integer:
        if (old.kind == Kind::Int64) return Value::int64_of(v.i);
        if (old.kind == Kind::Double) return Value::double_of(static_cast<double>(v.i));
        if (old.kind == Kind::Utf8) return Value::text(std::to_string(v.i));
        return Value::int_of(v.i);
    case SqlValue::Real:
        if (old.kind == Kind::Utf8) {
            char b[64];
            // No .0 is added here, unlike in sql_literal: 2.0 written over a text is stored as
            // "2".
            std::snprintf(b, sizeof b, "%.17g", v.d);
            return Value::text(b);
        }
        return Value::double_of(v.d);
    case SqlValue::String: return Value::text(v.t.utf8);
    case SqlValue::Timestamp: return Value::date(v.i);
    }
    return {};
}

// A value an INSERT ... SELECT copies from a field: it keeps its BSON type
// (an Int64 stays an Int64, a numeric text in an INTEGER column stays text).
Value copied_value(const Value& stored) { return stored.kind == Kind::Null ? Value::of(Kind::Missing) : stored; }

// The number a stored value is in a numeric column: numbers as they are, a
// text that spells a number as that number; anything else has none (NULL
// for comparisons).
std::optional<long double> numeric(const Value& v) {
    // Numeric conditions and plus() both read fields through this, so it decides what counts as
    // NULL in a numeric column.
    switch (v.kind) {
    case Kind::Int32: case Kind::Int64: return static_cast<long double>(v.i);
    case Kind::Double: return v.d;
    case Kind::Utf8: {
        char* end = nullptr;
        const long double n = std::strtold(v.s.c_str(), &end);
        // The whole text has to be consumed: "7" is the number 7, while "t7", "7 apples" and the
        // empty text have none.
        if (!v.s.empty() && end && *end == '\0') return n;
        return std::nullopt;
    }
    default: return std::nullopt;
    }
}

// A numeric column's value plus an integer, as the SQL value it computes.
// NULL stays NULL; an integer stays an integer; a double a double.
SqlValue plus(const Value& v, int64_t c) {
    // The result is a SQL value, not a stored one: stored_value then decides the BSON type from
    // what the field held. Text "7" plus 2 is the integer 9 and goes back as the text "9", while
    // 3.5 plus 1 is the double 4.5.
    SqlValue out;
    const auto n = numeric(v);
    if (!n) return out;
    // A double stays a double even when it is whole, so 4.0 + 1 is 5.0. A text counts as an
    // integer only when it is spelled without a point or exponent.
    const bool integral = v.kind == Kind::Int32 || v.kind == Kind::Int64 ||
                          (v.kind == Kind::Utf8 && *n == std::floor(*n) && v.s.find_first_of(".eE") == std::string::npos);
    if (integral) {
        out.type = SqlValue::Integer;
        out.i = static_cast<int64_t>(*n) + c;
    } else {
        out.type = SqlValue::Real;
        out.d = static_cast<double>(*n + c);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Conditions: a SQL text and the model's judgement of a document (true,
// false, or unknown as nullopt).

using Judge = std::function<std::optional<bool>(const Doc&)>;
// The two halves must mean the same thing, since a disagreement would be reported as a driver
// difference. Judges capture their operands by value because a condition is copied and used after
// the function that built it has returned.
struct Condition {
    std::string sql;
    Judge judge;
};

// An absent value gives unknown for every operator, <> included, so such a document is not
// selected. The last line stands for >=.
std::optional<bool> compare(std::optional<long double> a, const char* op, long double b) {
    if (!a) return std::nullopt;
    const std::string o = op;
    if (o == "=") return *a == b;
    if (o == "<>") return *a != b;
    if (o == "<") return *a < b;
    if (o == "<=") return *a <= b;
    if (o == ">") return *a > b;
    return *a >= b;
}

// The text a text column reads.
std::optional<std::string> text_value(const Value& v) {
    // Any other kind reads as NULL, which the IS NULL condition on s relies on.
    if (v.kind == Kind::Utf8) return v.s;
    return std::nullopt;
}

// ---------------------------------------------------------------------------

enum class Op {
    // The order must follow kOpNames, which is indexed with these numbers. Count is no operation;
    // it marks that no step has been chosen yet.
    InsertLiteral,
    InsertParams,
    InsertArrayColumns,
    InsertArrayRows,
    InsertSelect,
    UpdateSearched,
    UpdateParams,
    DeleteSearched,
    UpdatePositioned,
    DeletePositioned,
    SetPosUpdate,
    SetPosDelete,
    Count
};
// Used in the reports and in the summary at the end, by the numeric value of Op.
const char* const kOpNames[] = {"insert-literal", "insert-params", "insert-array-columns", "insert-array-rows",
                                "insert-select", "update-searched", "update-params", "delete-searched",
                                "update-positioned", "delete-positioned", "setpos-update", "setpos-delete"};

enum class Outcome { Success, NoData, Error };
const char* shown(Outcome o) { return o == Outcome::Success ? "success" : o == Outcome::NoData ? "SQL_NO_DATA" : "error"; }
// SQL_SUCCESS_WITH_INFO is a success. SQL_NO_DATA is kept apart from errors because it is the
// expected answer to a change that matches no row.
Outcome outcome_of(SQLRETURN rc) {
    return SQL_SUCCEEDED(rc) ? Outcome::Success : rc == SQL_NO_DATA ? Outcome::NoData : Outcome::Error;
}

// Each fixture set starts in a database of its own, on a connection of its
// own (`session`) made after its documents are in place; the fixture's
// connection stays unused.
class WriteDiff : public tv::testing::LiveFixture {
protected:
    WriteDiff() : LiveFixture("wdiff") {}
    void SetUp() override {
        LiveFixture::SetUp();
        if (!ready()) return;
        // Preview matches the three uniform documents at the head of each fixture, so the column
        // types come from them alone.
        add_plain_dsn({"Preview = 3"});
        verbose = env_number("TV_WRITE_DIFF_VERBOSE", 0) != 0;
    }
    void TearDown() override {
        // The statements belong to session, not to the fixture's connection, so they are freed
        // here and set to null before the base class cleans up.
        close_statements();
        LiveFixture::TearDown();
    }

    // ---- the sequence's plumbing

    void open(const FixtureSet& fixture) {
        // Statements go before the connection they were allocated on, and the connection before
        // the move to the next database.
        close_statements();
        session.reset();
        move_to_new_database();
        std::vector<std::string> all;
        for (auto* part : fixture.parts) all.insert(all.end(), part->begin(), part->end());
        // The order of insertion decides what the sample sees, hence the in-order insert with the
        // sample's size passed along.
        ASSERT_NO_FATAL_FAILURE(documents->insert_json_in_order(database, "w", all, kSampleDocs.size()));
        // The model starts from what the server stored and not from the JSON above, so both sides
        // of the first comparison have the same origin.
        model = read_back();
        session = std::make_unique<OdbcConnection>();
        ASSERT_EQ(session->connect("plain"), SQL_SUCCESS) << describe(session->diags());
        // Above the tags 1 to 17 of the fixtures. Restarting at 100 also keeps a sequence
        // independent of those that ran before it.
        next_k = 100;
    }
    void close_statements() {
        // Pointers to the members, so that each handle is set to null as it is freed and a second
        // call does nothing.
        for (SQLHSTMT* s : {&stmt, &cursor}) {
            if (*s) SQLFreeHandle(SQL_HANDLE_STMT, *s);
            *s = SQL_NULL_HSTMT;
        }
    }
    // Replaces the handle in place. A new statement carries over no cursor, binding or attribute
    // from the step before, which matters because bindings would point into buffers that are gone.
    SQLHSTMT fresh(SQLHSTMT& s) {
        if (s) SQLFreeHandle(SQL_HANDLE_STMT, s);
        s = SQL_NULL_HSTMT;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, session->dbc, &s), SQL_SUCCESS);
        return s;
    }

    Docs read_back() {
        // Reads with libmongoc, so the driver under test has no part in the result it is judged
        // by.
        Docs out;
        mongoc_collection_t* c = mongoc_client_get_collection(documents->client, database.c_str(), "w");
        bson_t filter = BSON_INITIALIZER;
        mongoc_cursor_t* found = tv::testing::find_each_once(c, &filter);
        const bson_t* doc = nullptr;
        while (mongoc_cursor_next(found, &doc)) {
            Doc d;
            bson_iter_t it;
            // flatten() skips the _id, so a second lookup fetches it for conditions on _id.
            if (bson_iter_init(&it, doc)) flatten(&it, "", d.fields);
            if (bson_iter_init_find(&it, doc, "_id")) d.id = value_of(&it);
            out[id_key(doc)] = d;
        }
        bson_error_t error;
        // mongoc_cursor_next returns false both at the end and on an error. Without this check a
        // broken read would look like missing documents.
        EXPECT_FALSE(mongoc_cursor_error(found, &error)) << error.message;
        mongoc_cursor_destroy(found);
        bson_destroy(&filter);
        mongoc_collection_destroy(c);
        return out;
    }

    // ---- random choices

    int64_t pick(int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); }
    // chance(35) is true for draws 1 to 35 out of 100. Each call uses up a random number, so
    // adding or moving one changes the later steps of every seed.
    bool chance(int percent) { return pick(1, 100) <= percent; }
    // The vector must not be empty, since pick(0, -1) has no valid range. Callers with a list
    // gathered from the model test it first.
    template <class T> const T& one_of(const std::vector<T>& v) { return v[pick(0, static_cast<int64_t>(v.size()) - 1)]; }

    // Half the draws join one to three pieces and may come out empty. The others give a short tag,
    // one letter repeated 256 to 400 times, or a long mixed text.
    Text random_text() {
        switch (pick(0, 5)) {
        case 0: return ascii("v" + std::to_string(pick(0, 999)));
        case 1: return ascii(std::string(static_cast<size_t>(pick(256, 400)), static_cast<char>('a' + pick(0, 25))));
        case 2: {
            // At most 140 + 20 * 9 = 320 units, or 140 + 20 * 13 = 400 UTF-8 bytes. With the 400
            // letters of the case above, generated texts stay below the 512 units of a parameter
            // cell.
            Text t = ascii(std::string(static_cast<size_t>(pick(120, 140)), 'w'));
            for (int i = 0; i < 20; ++i) t = t + kTextPieces[pick(0, 4)];
            return t;
        }
        default: {
            Text t;
            for (int i = 0, n = static_cast<int>(pick(1, 3)); i < n; ++i) t = t + kTextPieces[pick(0, 5)];
            return t;
        }
        }
    }
    SqlValue random_int() {
        SqlValue v;
        v.type = SqlValue::Integer;
        switch (pick(0, 3)) {
        case 0: v.i = pick(-5, 100); break;
        // 3, 6 or 9 thousand million with either sign, all outside the Int32 range.
        case 1: v.i = pick(1, 3) * 3000000000LL * (chance(50) ? 1 : -1); break;
        // The largest Int32 or the one below it, so that a later n + 1 can cross into Int64:
        // 2147483647 + 1 is stored as int64 2147483648.
        case 2: v.i = INT32_MAX - pick(0, 1); break;
        default: v.i = pick(-100000, 100000); break;
        }
        return v;
    }
    SqlValue random_real() {
        SqlValue v;
        v.type = SqlValue::Real;
        // Eighths between -500 and 500 are exact in binary, so the literal, the bound double and
        // the model's value are the same number and can be compared with ==.
        v.d = static_cast<double>(pick(-4000, 4000)) / 8.0;
        return v;
    }
    SqlValue random_string() {
        SqlValue v;
        v.type = SqlValue::String;
        v.t = random_text();
        return v;
    }
    SqlValue random_timestamp() {
        SqlValue v;
        v.type = SqlValue::Timestamp;
        // Between July 2017 and January 2027, with a millisecond part, and always positive as
        // sql_literal and to_timestamp need.
        v.i = 1500000000000LL + pick(0, 300000000) * 1000 + pick(0, 999);
        return v;
    }
    // Turns 15 in 100 values into NULL. The value is generated first either way, so its random
    // numbers are used up even when it is dropped.
    SqlValue maybe_null(SqlValue v) { return chance(15) ? SqlValue{} : v; }

    // ---- conditions

    // A value some document holds, to compare with.
    std::optional<long double> some_number(const std::string& path) {
        std::vector<long double> seen;
        for (auto& [id, d] : model)
            if (auto n = numeric(d.at(path))) seen.push_back(*n);
        // Mostly a value that occurs, so that equality and range limits hit documents; now and
        // then, or when no document has a number, one from -10 to 50. A value therefore always
        // comes back, and callers dereference it without a test.
        if (seen.empty() || chance(20)) return static_cast<long double>(pick(-10, 50));
        return one_of(seen);
    }
    std::string number_text(long double n) {
        char b[64];
        // Whole numbers are written as integers as long as they fit an int64. Anything else gets
        // 17 digits.
        if (n == std::floor(n) && std::fabs(n) < 9e18) return std::to_string(static_cast<int64_t>(n));
        std::snprintf(b, sizeof b, "%.17Lg", n);
        return b;
    }

    // column is the SQL name and path the place in the document, as with sub_a and sub.a.
    Condition numeric_condition(const std::string& column, const std::string& path) {
        const bool defeat = chance(35);
        // In about a third of the cases the column stands inside an expression that does not
        // change its value. The judge is the same, so both forms must select the same documents.
        const std::string lhs = defeat ? column + " + 0" : column;
        const long double a = *some_number(path);
        switch (pick(0, 5)) {
        case 0: case 1: {
            static const char* ops[] = {"=", "<>", "<", "<=", ">", ">="};
            const char* op = ops[pick(0, 5)];
            // The lambda copies the pointer op, not the text. That is sound because the operators
            // are literals in a static array.
            return {lhs + " " + op + " " + number_text(a),
                    [=](const Doc& d) { return compare(numeric(d.at(path)), op, a); }};
        }
        case 2: {
            // The upper limit is never below the lower one; with a draw of 0 the range is the
            // single value a.
            const long double b = a + static_cast<long double>(pick(0, 20));
            return {lhs + " BETWEEN " + number_text(a) + " AND " + number_text(b), [=](const Doc& d) -> std::optional<bool> {
                        auto n = numeric(d.at(path));
                        if (!n) return std::nullopt;
                        return *n >= a && *n <= b;
                    }};
        }
        case 3: {
            // The list may hold the same value twice, which must not change the result or the row
            // count.
            std::vector<long double> list = {a, *some_number(path), *some_number(path)};
            std::string sql;
            for (long double v : list) sql += (sql.empty() ? "" : ", ") + number_text(v);
            return {lhs + " IN (" + sql + ")", [=](const Doc& d) -> std::optional<bool> {
                        auto n = numeric(d.at(path));
                        if (!n) return std::nullopt;
                        return std::find(list.begin(), list.end(), *n) != list.end();
                    }};
        }
        default: {
            // These conditions are never unknown. A text that spells no number counts as NULL
            // here, since numeric() finds no value in it.
            const bool negated = chance(50);
            return {lhs + (negated ? " IS NOT NULL" : " IS NULL"), [=](const Doc& d) -> std::optional<bool> {
                        return numeric(d.at(path)).has_value() == negated;
                    }};
        }
        }
    }

    Condition text_condition() {
        std::vector<std::string> seen;
        // A statement's text holds no NUL (the driver refuses one), so a
        // stored text holding one is not written as a literal.
        for (auto& [id, d] : model)
            if (auto t = text_value(d.at("s")); t && t->find('\0') == std::string::npos) seen.push_back(*t);
        // Mostly a stored text, so that equality finds something; otherwise a new one that
        // probably matches nothing. With no text in the model the literal is always new.
        const std::string a = seen.empty() || chance(15) ? random_text().utf8 : one_of(seen);
        SqlValue lit;
        lit.type = SqlValue::String;
        // Only the UTF-8 half is filled, which is all sql_literal reads.
        lit.t.utf8 = a;
        const bool defeat = chance(35);
        // Joining an empty text leaves s as it is, and a NULL stays NULL, so the judges below need
        // not know which form was written.
        const std::string lhs = defeat ? "{fn CONCAT(s, '')}" : "s";
        switch (pick(0, 2)) {
        case 0:
            return {lhs + " = " + sql_literal(lit), [=](const Doc& d) -> std::optional<bool> {
                        auto t = text_value(d.at("s"));
                        if (!t) return std::nullopt;
                        return *t == a;
                    }};
        case 1:
            return {lhs + " <> " + sql_literal(lit), [=](const Doc& d) -> std::optional<bool> {
                        auto t = text_value(d.at("s"));
                        if (!t) return std::nullopt;
                        return *t != a;
                    }};
        default: {
            const bool negated = chance(50);
            return {"s" + std::string(negated ? " IS NOT NULL" : " IS NULL"),
                    [=](const Doc& d) -> std::optional<bool> { return text_value(d.at("s")).has_value() == negated; }};
        }
        }
    }

    Condition simple_condition() {
        switch (pick(0, 6)) {
        // The tag k gets two of the seven draws. Each document carries one, so these conditions
        // are not unknown for any of them.
        case 0: case 1: return numeric_condition("k", "k");
        case 2: return numeric_condition("n", "n");
        case 3: return text_condition();
        case 4: return numeric_condition("x", "x");
        // The _id column can meet a text that is no number. Steps that use a condition ask
        // reads_word_id about this.
        case 5: return numeric_condition("_id", "_id");
        default: return numeric_condition("sub_a", "sub.a");
        }
    }

    Condition random_condition() {
        Condition a = simple_condition();
        // 70 in 100 conditions stay simple; the others join two with AND or OR in equal parts.
        if (chance(70)) return a;
        Condition b = simple_condition();
        if (chance(50))
            return {"(" + a.sql + ") AND (" + b.sql + ")", [=](const Doc& d) -> std::optional<bool> {
                        auto x = a.judge(d), y = b.judge(d);
                        // SQL's three-valued AND: one false side settles it even when the other is
                        // unknown. Only then does an unknown side make the whole unknown.
                        if ((x && !*x) || (y && !*y)) return false;
                        if (!x || !y) return std::nullopt;
                        return true;
                    }};
        return {"(" + a.sql + ") OR (" + b.sql + ")", [=](const Doc& d) -> std::optional<bool> {
                    auto x = a.judge(d), y = b.judge(d);
                    // The mirror case for OR: one true side settles it. For a document without x,
                    // "(x = 1) OR (k = 5)" is true when k is 5 and unknown otherwise.
                    if ((x && *x) || (y && *y)) return true;
                    if (!x || !y) return std::nullopt;
                    return false;
                }};
    }

    // ---- assignments

    struct Assignment {
        // One column of a SET list with the SQL to send and the function the model computes the
        // same value with. When parameter is set, sql is a question mark and the value is bound.
        std::string column, path;  // SQL column, document path
        std::string sql;           // the right-hand side
        std::function<SqlValue(const Doc&)> value;
        std::optional<SqlValue> parameter;  // bound as ? when set
    };

    // parameters allows question marks, for n and s only and for 60 in 100 of their values that
    // are not NULL. A NULL is always written as a literal.
    Assignment random_assignment(bool parameters) {
        switch (pick(0, 9)) {
        case 0: case 1: {
            SqlValue v = maybe_null(random_int());
            if (parameters && v.type != SqlValue::Null && chance(60))
                return {"n", "n", "?", [=](const Doc&) { return v; }, v};
            return {"n", "n", sql_literal(v), [=](const Doc&) { return v; }, std::nullopt};
        }
        case 2: {
            // c may be negative or 0, giving texts such as n + -3. The model computes from the
            // document the statement finds, so each row gets its own value.
            const int64_t c = pick(-3, 3);
            return {"n", "n", "n + " + std::to_string(c), [=](const Doc& d) { return plus(d.at("n"), c); }, std::nullopt};
        }
        case 3: case 4: {
            SqlValue v = maybe_null(random_string());
            if (parameters && v.type != SqlValue::Null && chance(60))
                return {"s", "s", "?", [=](const Doc&) { return v; }, v};
            return {"s", "s", sql_literal(v), [=](const Doc&) { return v; }, std::nullopt};
        }
        case 5: {
            SqlValue v = maybe_null(random_real());
            return {"x", "x", sql_literal(v), [=](const Doc&) { return v; }, std::nullopt};
        }
        case 6: {
            const int64_t c = pick(1, 3);
            return {"x", "x", "x + " + std::to_string(c), [=](const Doc& d) { return plus(d.at("x"), c); }, std::nullopt};
        }
        case 7: {
            SqlValue v = maybe_null(random_timestamp());
            return {"ts", "ts", sql_literal(v), [=](const Doc&) { return v; }, std::nullopt};
        }
        case 8: {
            SqlValue v = random_int();
            // Only the type of the drawn value is kept. The number is replaced by a small one, and
            // sub_a is never set to NULL by an update.
            v.i = pick(-50, 50);
            return {"sub_a", "sub.a", sql_literal(v), [=](const Doc&) { return v; }, std::nullopt};
        }
        default: {
            SqlValue v = random_string();
            return {"sub_b", "sub.b", sql_literal(v), [=](const Doc&) { return v; }, std::nullopt};
        }
        }
    }
    std::vector<Assignment> random_assignments(bool parameters) {
        std::vector<Assignment> out;
        std::set<std::string> columns;
        for (int i = 0, n = static_cast<int>(pick(1, 3)); i < n; ++i) {
            Assignment a = random_assignment(parameters);
            // A column drawn twice is kept once, since one SET list must not name a column twice.
            // The first draw always goes in, so the list is never empty.
            if (columns.insert(a.column).second) out.push_back(std::move(a));
        }
        return out;
    }
    std::string set_clause(const std::vector<Assignment>& as) {
        std::string sql;
        for (const Assignment& a : as) sql += (sql.empty() ? "" : ", ") + a.column + " = " + a.sql;
        return sql;
    }

    // The model's change of one document by a SET list; values computed from
    // the document before any assignment.
    void apply(Doc& d, const std::vector<Assignment>& as) {
        // The right-hand sides read this copy, so one assignment cannot change the input of the
        // next. The old type that assign() looks at comes from d itself, which is the same thing
        // because no column occurs twice in the list.
        const Doc before = d;
        for (const Assignment& a : as) assign(d, a.path, a.value(before));
    }
    // Writes one value at a path of the flattened document, for updates and inserts alike. An
    // insert starts from an empty Doc, so there the old value is Missing.
    static void assign(Doc& d, const std::string& path, const SqlValue& v) {
        const Value stored = stored_value(v, d.at(path));
        // A NULL removes just this path. Clearing sub.b leaves sub as a document even if nothing
        // remains in it, and a NULL for a sub-field that never existed creates no parent.
        if (stored.kind == Kind::Missing) {
            d.fields.erase(path);
            return;
        }
        const auto dot = path.find('.');
        if (dot != std::string::npos) {
            const std::string parent = path.substr(0, dot);
            // A parent that is already a container is left alone. Otherwise setting sub.a on a
            // document without sub has to add two entries, sub as a document and sub.a with the
            // value.
            if (d.at(parent).kind != Kind::Document && d.at(parent).kind != Kind::Array) {
                // A field inside a sub-document that was not there (or held a
                // scalar) makes the sub-document.
                for (auto it = d.fields.lower_bound(parent + "."); it != d.fields.end() && it->first.rfind(parent + ".", 0) == 0;)
                    it = d.fields.erase(it);
                d.fields[parent] = Value::of(Kind::Document);
            }
        }
        d.fields[path] = stored;
    }

    // ---- binding parameters

    // Storage that stays put while a statement runs.
    struct Bound {
        // ODBC reads bound buffers when the statement executes, not when they are bound. Each
        // buffer is its own allocation, so adding another does not move those whose address the
        // driver already has.
        std::vector<std::unique_ptr<std::vector<char>>> buffers;
        std::vector<std::unique_ptr<SQLLEN>> lengths;
        char* buffer(size_t n) {
            // The 8 extra bytes give an empty text a real address as well.
            buffers.push_back(std::make_unique<std::vector<char>>(n + 8));
            return buffers.back()->data();
        }
        SQLLEN* length(SQLLEN v) {
            lengths.push_back(std::make_unique<SQLLEN>(v));
            return lengths.back().get();
        }
    };

    // Binds one value as parameter `number`; text as SQL_C_WCHAR or UTF-8
    // SQL_C_CHAR at random, with a column size of its length.
    std::string bind_value(SQLHSTMT s, SQLUSMALLINT number, const SqlValue& v, Bound& bound) {
        // Returns a description such as "?1=SBIGINT 5" for the report and leaves the value in
        // bound, which the caller must keep alive until after SQLExecute.
        SQLRETURN rc = SQL_SUCCESS;
        std::string how;
        switch (v.type) {
        case SqlValue::Null: {
            // A NULL goes as a character parameter whatever the column's type; the indicator alone
            // says what it is.
            rc = SQLBindParameter(s, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0, bound.buffer(1), 0,
                                  bound.length(SQL_NULL_DATA));
            how = "NULL";
            break;
        }
        case SqlValue::Integer: {
            auto* p = reinterpret_cast<int64_t*>(bound.buffer(8));
            *p = v.i;
            // No indicator is passed: for a fixed-size type a null pointer means that the value is
            // present.
            rc = SQLBindParameter(s, number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 19, 0, p, 0, nullptr);
            how = "SBIGINT " + std::to_string(v.i);
            break;
        }
        case SqlValue::Real: {
            auto* p = reinterpret_cast<double*>(bound.buffer(8));
            *p = v.d;
            rc = SQLBindParameter(s, number, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, p, 0, nullptr);
            how = "DOUBLE " + sql_literal(v);
            break;
        }
        case SqlValue::String: {
            if (chance(50)) {
                // The buffer length and the indicator count bytes, the column size counts units.
                // 20 units are 40 bytes with a column size of 20.
                const size_t bytes = v.t.utf16.size() * 2;
                char* p = bound.buffer(bytes);
                std::memcpy(p, v.t.utf16.data(), bytes);
                // The column size is at least 1 so that an empty text does not declare a size of
                // 0. The indicator still gives its true length of 0 bytes.
                rc = SQLBindParameter(s, number, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                                      std::max<SQLULEN>(1, v.t.utf16.size()), 0, p, static_cast<SQLLEN>(bytes),
                                      bound.length(static_cast<SQLLEN>(bytes)));
                how = "WCHAR";
            } else {
                char* p = bound.buffer(v.t.utf8.size());
                std::memcpy(p, v.t.utf8.data(), v.t.utf8.size());
                // The narrow form declares its size in UTF-8 bytes. The same text may thus reach
                // the driver in two encodings and has to be stored identically.
                rc = SQLBindParameter(s, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                                      std::max<SQLULEN>(1, v.t.utf8.size()), 0, p, static_cast<SQLLEN>(v.t.utf8.size()),
                                      bound.length(static_cast<SQLLEN>(v.t.utf8.size())));
                how = "CHAR";
            }
            how += " " + sql_literal(v);
            break;
        }
        case SqlValue::Timestamp: {
            auto* p = reinterpret_cast<SQL_TIMESTAMP_STRUCT*>(bound.buffer(sizeof(SQL_TIMESTAMP_STRUCT)));
            to_timestamp(v.i, *p);
            rc = SQLBindParameter(s, number, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3, p, 0,
                                  nullptr);
            how = "TIMESTAMP " + sql_literal(v);
            break;
        }
        }
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << describe(tv::testing::diagnostics(SQL_HANDLE_STMT, s));
        return "?" + std::to_string(number) + "=" + how;
    }
    static void to_timestamp(int64_t ms, SQL_TIMESTAMP_STRUCT& t) {
        const time_t seconds = static_cast<time_t>(ms / 1000);
        struct tm tm;
        gmtime_r(&seconds, &tm);
        // struct tm counts years from 1900 and months from 0, ODBC from 0 and 1.
        t.year = static_cast<SQLSMALLINT>(tm.tm_year + 1900);
        t.month = static_cast<SQLUSMALLINT>(tm.tm_mon + 1);
        t.day = static_cast<SQLUSMALLINT>(tm.tm_mday);
        t.hour = static_cast<SQLUSMALLINT>(tm.tm_hour);
        t.minute = static_cast<SQLUSMALLINT>(tm.tm_min);
        t.second = static_cast<SQLUSMALLINT>(tm.tm_sec);
        // The fraction is in billionths of a second, so 123 milliseconds become 123000000.
        t.fraction = static_cast<SQLUINTEGER>(ms % 1000) * 1000000u;
    }

    // ---- the steps

    struct Expectation {
        // What the model foresees for a statement. The default is a success with no check of the
        // row count.
        Outcome outcome = Outcome::Success;
        std::optional<SQLLEN> count;   // checked when the statement succeeded
        bool nothing_changed = false;  // an UPDATE/DELETE matching no row
        // The WHERE reads _id as a number and a document's _id is a word:
        // the SELECT with that WHERE fails with 22018 when it reaches it,
        // and the change may fail so too, before it changes anything.
        bool may_fail_as_select = false;
    };

    // Whether a condition reads _id while a document holds a text _id that
    // is no number (which the _id column, sampled as INTEGER, cannot read).
    bool reads_word_id(const Condition& c) const {
        // Looks at the SQL text of the condition. It says only that a failure is possible: the
        // driver may answer without reaching the document in question.
        if (c.sql.find("_id") == std::string::npos) return false;
        for (const auto& [key, d] : model)
            if (d.id.kind == Kind::Utf8 && !numeric(d.id)) return true;
        return false;
    }
    static bool failed_as_select(const Expectation& e, SQLRETURN rc, SQLHSTMT s) {
        // sqlstates gives the states as one text, so the test is whether it begins with 22018.
        // Another state, or the same one where e does not allow it, counts as a difference.
        return e.may_fail_as_select && rc == SQL_ERROR && tv::testing::sqlstates(s).rfind("22018", 0) == 0;
    }

    // One row an INSERT writes: the columns it names and their values.
    struct InsertRow {
        int64_t id = 0, k = 0;
        SqlValue n, s, x, ts, sub_a;
    };
    // Makes one row with a new tag. The model is asked for a key collision only where the _id
    // differs from the tag.
    InsertRow random_row() {
        InsertRow r;
        r.k = next_k++;
        // About one row in five gets an _id beyond the Int32 range, 4000000100 for k = 100, which
        // must be stored as an Int64. The others use the tag itself.
        r.id = chance(20) && !model.count(shown(Value::int_of(4000000000LL + r.k))) ? 4000000000LL + r.k : r.k;
        // NULL by two routes: 40 in 100 draw no number, and 15 in 100 of the rest lose theirs, so
        // about half the rows have an n.
        r.n = maybe_null(chance(60) ? random_int() : SqlValue{});
        r.s = maybe_null(random_string());
        r.x = maybe_null(random_real());
        r.ts = maybe_null(random_timestamp());
        if (chance(50)) {
            r.sub_a.type = SqlValue::Integer;
            r.sub_a.i = pick(-9, 9);
        }
        return r;
    }
    // The order must match kInsertColumns and kInsertPaths, since the three are combined by
    // position.
    static std::vector<SqlValue> cells(const InsertRow& r) {
        SqlValue id, k;
        id.type = k.type = SqlValue::Integer;
        id.i = r.id;
        k.i = r.k;
        return {id, k, r.n, r.s, r.x, r.ts, r.sub_a};
    }
    static constexpr const char* kInsertColumns = "_id, k, n, s, x, ts, sub_a";
    // The document paths of the same seven columns. Only the last one differs from its SQL name.
    static constexpr const char* kInsertPaths[] = {"_id", "k", "n", "s", "x", "ts", "sub.a"};

    void model_insert(const InsertRow& r) {
        Doc d;
        const auto values = cells(r);
        d.id = stored_value(values[0], Value{});
        // Starts at 1 because the _id is kept in d.id and is not one of the fields.
        for (size_t c = 1; c < values.size(); ++c) assign(d, kInsertPaths[c], values[c]);
        // The key is built as id_key builds it for a scalar _id, so the document meets its
        // counterpart when the collection is read back.
        model[shown(d.id)] = d;
    }

    // Runs a prepared or direct statement and checks its outcome; returns
    // false after a difference.
    bool check_outcome(SQLHSTMT s, SQLRETURN rc, const Expectation& e, const std::string& what) {
        // An allowed failure is accepted here without looking at the documents. The caller's
        // comparison afterwards still shows whether the failed statement changed anything.
        if (failed_as_select(e, rc, s)) return true;
        Outcome got = outcome_of(rc);
        // A value no row count takes, so a count that SQLRowCount did not set is recognisable in
        // the report.
        SQLLEN count = -99;
        if (got == Outcome::Success) SQLRowCount(s, &count);
        Outcome want = e.outcome;
        bool ok = got == want;
        // Such a change must return SQL_NO_DATA and not a success with count 0. want is changed
        // too, so the report names what was really expected.
        if (e.nothing_changed && want == Outcome::Success) {
            // An UPDATE/DELETE that changed nothing.
            ok = got == Outcome::NoData;
            want = Outcome::NoData;
        } else if (ok && got == Outcome::Success && e.count && count != *e.count) {
            ok = false;
        }
        if (ok) return true;
        const auto states = tv::testing::sqlstates(s);
        // The detail holds the full values for this one case. The signature leaves them out, so
        // that cases of the same kind are counted together at the end.
        report(what, "return: expected " + std::string(shown(want)) +
                         (e.count ? " with row count " + std::to_string(*e.count) : "") + ", got " + shown(got) +
                         (got == Outcome::Success ? " with row count " + std::to_string(count) : "") + "\n" +
                         describe(tv::testing::diagnostics(SQL_HANDLE_STMT, s)),
               std::string("return ") + shown(got) + " for " + shown(want) + " " + states);
        return false;
    }

    void report(const std::string& what, const std::string& detail, const std::string& signature) {
        // Counts by operation, fixture and symptom; the test prints the table when it ends.
        signatures[std::string(kOpNames[static_cast<int>(op)]) + " [" + fixture_name + "]: " + signature]++;
        std::ostringstream out;
        out << "write difference: fixture " << fixture_name << ", seed " << seed << ", step " << step << " ("
            << kOpNames[static_cast<int>(op)] << ")\n  " << what << "\n" << detail;
        // A non-fatal failure, so control comes back here. Whether the sequence goes on is decided
        // by run_sequence from the false that the step returns.
        ADD_FAILURE() << out.str();
        ++differences;
    }

    // The collection against the model; false after a difference.
    bool compare_documents(const std::string& what) {
        const Docs actual = read_back();
        std::string detail, signature;
        // The union of both key sets, so a document that is missing and one that should not exist
        // are both found.
        std::set<std::string> keys;
        for (auto& [key, d] : model) keys.insert(key);
        for (auto& [key, d] : actual) keys.insert(key);
        for (const std::string& key : keys) {
            auto e = model.find(key);
            auto a = actual.find(key);
            // The _id needs no comparison of its own: equal keys already mean equal type and
            // value.
            if (e != model.end() && a != actual.end() && e->second.fields == a->second.fields) continue;
            if (e == model.end() || a == actual.end())
                signature += e == model.end() ? " extra document;" : " document missing;";
            detail += "  _id " + key + "\n    expected " + (e == model.end() ? "no document" : shown(e->second)) +
                      "\n    actual   " + (a == actual.end() ? "no document" : shown(a->second)) + "\n";
            // Field by field only when both sides have the document; otherwise the missing or
            // extra document is the whole message.
            if (e != model.end() && a != actual.end())
                for (auto& [path, v] : merged(e->second.fields, a->second.fields)) {
                    const Value& want = e->second.at(path);
                    const Value& got = a->second.at(path);
                    if (want == got) continue;
                    detail += "    field " + path + ": expected " + shown(want) + ", actual " + shown(got) + "\n";
                    // Kinds without values, such as "n int32->int64", which lets the summary group
                    // differences that have the same cause.
                    signature += " " + path + " " + kind_word(want) + "->" + kind_word(got) + ";";
                }
        }
        if (detail.empty()) return true;
        report(what, detail, "documents" + signature);
        model = actual;  // a sequence that goes on starts from what is there
        return false;
    }

    static Fields merged(const Fields& a, const Fields& b) {
        Fields out = a;
        // insert keeps the entry of a where both have the path. The caller uses only the paths of
        // the result and looks the values up itself.
        out.insert(b.begin(), b.end());
        return out;
    }
    // A value's kind for the summary: its type, and for two values of the
    // same type "value".
    static std::string kind_word(const Value& v) {
        const std::string s = shown(v);
        // The name ends at the first space or bracket: "text(317) ..." gives text and "int32 5"
        // gives int32.
        return s.substr(0, s.find_first_of(" ("));
    }

    // Writes all seven values into the statement text, so quoting, number spelling and timestamp
    // escapes are what this step exercises.
    bool insert_literal() {
        const InsertRow r = random_row();
        std::string values;
        for (const SqlValue& v : cells(r)) values += (values.empty() ? "" : ", ") + sql_literal(v);
        const std::string sql = std::string("INSERT INTO w (") + kInsertColumns + ") VALUES (" + values + ")";
        return run_direct(sql, {Outcome::Success, 1}, [&] { model_insert(r); });
    }

    // Runs one statement without parameters on a new handle, applies change to the model, then
    // checks the return code and the collection, in that order. The comparison is skipped once the
    // outcome has already been reported.
    bool run_direct(const std::string& sql, Expectation e, const std::function<void()>& change) {
        fresh(stmt);
        if (verbose) std::printf("step %ld: %s\n", step, sql.c_str());
        const SQLRETURN rc = SQLExecDirect(stmt, sql_text(sql), SQL_NTS);
        // The model changes even if the statement failed unexpectedly, because it states what
        // should have happened. After an allowed failure it stays as it was, and the comparison
        // then proves that the statement changed nothing.
        if (!failed_as_select(e, rc, stmt)) change();
        return check_outcome(stmt, rc, e, sql) && compare_documents(sql);
    }

    bool insert_params() {
        const InsertRow r = random_row();
        fresh(stmt);
        const std::string sql = std::string("INSERT INTO w (") + kInsertColumns + ") VALUES (?, ?, ?, ?, ?, ?, ?)";
        std::string what = sql;
        // A refused SQLPrepare is passed on as an error against the default expectation of
        // success, so it is reported with its diagnostics.
        if (!SQL_SUCCEEDED(SQLPrepare(stmt, sql_text(sql), SQL_NTS))) return check_outcome(stmt, SQL_ERROR, {}, sql);
        // Has to outlive SQLExecute, which reads the values through the bound addresses.
        Bound bound;
        SQLUSMALLINT number = 1;
        // cells() gives the values in the order of the column list, so numbering them from 1
        // matches the question marks.
        for (const SqlValue& v : cells(r)) what += "\n  " + bind_value(stmt, number++, v, bound);
        if (verbose) std::printf("step %ld: %s\n", step, what.c_str());
        const SQLRETURN rc = SQLExecute(stmt);
        model_insert(r);
        return check_outcome(stmt, rc, {Outcome::Success, 1}, what) && compare_documents(what);
    }

    // Parameter arrays: each column bound once for every row, either as one
    // array per column or as an array of row structures reached through a
    // bind offset. Text goes as SQL_C_WCHAR, NULL by its indicator.
    static constexpr size_t kTextCells = 512;  // UTF-16 units per cell
    // One row of a row-wise array, each value with its own indicator. The driver steps from row to
    // row by sizeof(RowCells), padding included, so members may be added without changing any
    // arithmetic.
    struct RowCells {
        int64_t id, k, n;
        SQLLEN id_ind, k_ind, n_ind;
        SQLWCHAR s[kTextCells];
        SQLLEN s_ind;
        double x;
        SQLLEN x_ind;
        SQL_TIMESTAMP_STRUCT ts;
        SQLLEN ts_ind;
    };
    static void fill(RowCells& c, const InsertRow& r) {
        // 0 in the indicator of a fixed-size value means that it is present.
        c.id = r.id, c.k = r.k, c.id_ind = c.k_ind = 0;
        c.n = r.n.i, c.n_ind = r.n.type == SqlValue::Null ? SQL_NULL_DATA : 0;
        // Leaves one unit of the cell for the terminator. Generated texts have at most 400 units,
        // so they fit whole.
        const size_t units = std::min(r.s.t.utf16.size(), kTextCells - 1);
        std::memcpy(c.s, r.s.t.utf16.data(), units * 2);
        c.s[units] = 0;
        // The length is in bytes, twice the units, and does not include the terminator.
        c.s_ind = r.s.type == SqlValue::Null ? SQL_NULL_DATA : static_cast<SQLLEN>(units * 2);
        c.x = r.x.d, c.x_ind = r.x.type == SqlValue::Null ? SQL_NULL_DATA : 0;
        // A NULL timestamp converts the default 0, which gives a valid date in 1970. The indicator
        // on the next line makes the driver ignore it.
        to_timestamp(r.ts.i, c.ts);
        c.ts_ind = r.ts.type == SqlValue::Null ? SQL_NULL_DATA : 0;
    }
    InsertRow array_row() {
        InsertRow r = random_row();
        // The array statement has no sub_a column, so the value is dropped here; otherwise the
        // model would expect a field that was never sent.
        r.sub_a = {};
        if (r.n.type != SqlValue::Null && r.n.type != SqlValue::Integer) r.n = {};
        return r;
    }

    // Builds the rows once as structures and copies them into separate arrays as well, then binds
    // one of the two forms. Both send the same data, so the expected documents do not depend on
    // row_wise.
    bool insert_array(bool row_wise) {
        const size_t rows = static_cast<size_t>(pick(1, 5));
        array_rows = rows;
        std::vector<InsertRow> data;
        for (size_t i = 0; i < rows; ++i) data.push_back(array_row());
        // One to three unused rows at the front of the row-wise array. The parameters are bound to
        // the first of them, and a bind offset has to carry the driver past them to the data.
        const size_t pad = row_wise ? static_cast<size_t>(pick(1, 3)) : 0;
        std::vector<RowCells> row_cells(rows + pad);
        for (size_t i = 0; i < rows; ++i) fill(row_cells[pad + i], data[i]);
        // Column-wise arrays, copied from the rows.
        std::vector<int64_t> ids(rows), ks(rows), ns(rows);
        std::vector<SQLLEN> id_ind(rows), k_ind(rows), n_ind(rows), s_ind(rows), x_ind(rows), ts_ind(rows);
        // One flat block with 512 units per row. Row i starts at i * kTextCells, short texts
        // included.
        std::vector<SQLWCHAR> ss(rows * kTextCells);
        std::vector<double> xs(rows);
        std::vector<SQL_TIMESTAMP_STRUCT> tss(rows);
        for (size_t i = 0; i < rows; ++i) {
            const RowCells& c = row_cells[pad + i];
            ids[i] = c.id, ks[i] = c.k, ns[i] = c.n, xs[i] = c.x, tss[i] = c.ts;
            id_ind[i] = c.id_ind, k_ind[i] = c.k_ind, n_ind[i] = c.n_ind, s_ind[i] = c.s_ind, x_ind[i] = c.x_ind,
            ts_ind[i] = c.ts_ind;
            std::memcpy(&ss[i * kTextCells], c.s, sizeof c.s);
        }
        fresh(stmt);
        const std::string sql = "INSERT INTO w (_id, k, n, s, x, ts) VALUES (?, ?, ?, ?, ?, ?)";
        std::string what = sql + (row_wise ? "\n  row-wise, bind offset " + std::to_string(pad) + " rows" : "\n  column-wise") +
                           ", " + std::to_string(rows) + " rows";
        for (const InsertRow& r : data) {
            what += "\n  (";
            for (const SqlValue& v : cells(r)) what += sql_literal(v) + ", ";
            what += ")";
        }
        if (verbose) std::printf("step %ld: %s\n", step, what.c_str());
        if (!SQL_SUCCEEDED(SQLPrepare(stmt, sql_text(sql), SQL_NTS))) return check_outcome(stmt, SQL_ERROR, {}, what);
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, as_value(rows), 0);
        // 99 is no status ODBC defines, so an entry the driver did not write fails the check below
        // instead of passing as SQL_PARAM_SUCCESS, which is 0.
        std::vector<SQLUSMALLINT> statuses(rows, 99);
        SQLULEN processed = 0;
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses.data(), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
        // In bytes, added to value and indicator addresses alike: with pad 2, row i is read at
        // base + (2 + i) * sizeof(RowCells). The driver gets the address of this variable, so it
        // must still exist when the statement executes.
        SQLULEN offset = pad * sizeof(RowCells);
        const SQLLEN text_bytes = static_cast<SQLLEN>(kTextCells * sizeof(SQLWCHAR));
        if (row_wise) {
            RowCells& c = row_cells[0];
            // The row size switches the statement to row-wise binding. Without it the arrays are
            // read column-wise, which the other branch relies on.
            SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_BIND_TYPE, as_value(sizeof(RowCells)), 0);
            SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_BIND_OFFSET_PTR, &offset, 0);
            SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 19, 0, &c.id, 0, &c.id_ind);
            SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 19, 0, &c.k, 0, &c.k_ind);
            SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 19, 0, &c.n, 0, &c.n_ind);
            SQLBindParameter(stmt, 4, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, kTextCells, 0, c.s, text_bytes, &c.s_ind);
            SQLBindParameter(stmt, 5, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &c.x, 0, &c.x_ind);
            SQLBindParameter(stmt, 6, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3, &c.ts, 0, &c.ts_ind);
        } else {
            SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 19, 0, ids.data(), 0, id_ind.data());
            SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 19, 0, ks.data(), 0, k_ind.data());
            SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 19, 0, ns.data(), 0, n_ind.data());
            // The buffer length is the distance from one text to the next: 512 units are 1024
            // bytes, the same step as in ss.
            SQLBindParameter(stmt, 4, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, kTextCells, 0, ss.data(), text_bytes, s_ind.data());
            SQLBindParameter(stmt, 5, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, xs.data(), 0, x_ind.data());
            SQLBindParameter(stmt, 6, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3, tss.data(), 0, ts_ind.data());
        }
        const SQLRETURN rc = SQLExecute(stmt);
        for (InsertRow r : data) {
            if (utf16_cut(r)) r.s.t = {};
            model_insert(r);
        }
        // The row count is the sum over the parameter sets, one document each.
        if (!check_outcome(stmt, rc, {Outcome::Success, static_cast<SQLLEN>(rows)}, what)) return false;
        for (size_t i = 0; i < rows; ++i)
            if (statuses[i] != SQL_PARAM_SUCCESS) {
                report(what, "row " + std::to_string(i) + " status " + std::to_string(statuses[i]), "row status");
                return false;
            }
        // All sets must have been worked through, not just those before some row at which the
        // driver stopped.
        if (processed != rows) {
            report(what, "processed " + std::to_string(processed), "processed count");
            return false;
        }
        return compare_documents(what);
    }
    static bool utf16_cut(const InsertRow& r) { return r.s.t.utf16.size() >= kTextCells; }

    bool insert_select() {
        // A copying step can double the collection, so above 40 documents a delete is run in its
        // place. The operation recorded in op remains the insert.
        if (model.size() > 40) return delete_searched();
        const Condition c = random_condition();
        // A new multiple of 100000 for each step: with next_k at 100 the offset is 10000000, and
        // the document with k = 5 is copied to k = 10000005.
        const int64_t offset = 100000 * (next_k++);
        const std::string o = std::to_string(offset);
        const std::string sql = "INSERT INTO w (_id, k, n, s, x, ts) SELECT k + " + o + ", k + " + o +
                                ", n, s, x, ts FROM w WHERE " + c.sql;
        // The copies are worked out from the model before the statement runs. The statement reads
        // the collection it writes to, and it must not copy its own new documents.
        std::vector<Doc> copies;
        for (auto& [key, d] : model) {
            auto j = c.judge(d);
            // Unknown counts like false, as in a WHERE clause.
            if (!j || !*j) continue;
            Doc copy;
            copy.fields["k"] = Value::int_of(d.k() + offset);
            // The statement selects the same expression for _id and k, so the two are equal in a
            // copy.
            copy.id = copy.fields["k"];
            // Only the selected columns are carried over. Arrays and sub-documents of the source
            // do not appear in the copy.
            for (const char* p : {"n", "s", "x", "ts"}) {
                const Value v = copied_value(d.at(p));
                if (v.kind != Kind::Missing) copy.fields[p] = v;
            }
            copies.push_back(copy);
        }
        // The offsets of earlier copies can add up to a key the collection
        // already holds: such a step would be a duplicate key, which the
        // model does not foresee, so another step is taken instead.
        std::set<int64_t> taken;
        for (auto& [key, d] : model) {
            // Tags and integer _ids both count as taken, since a new key must clash with neither.
            taken.insert(d.k());
            if (d.id.kind == Kind::Int32 || d.id.kind == Kind::Int64) taken.insert(d.id.i);
        }
        for (const Doc& copy : copies)
            if (!taken.insert(copy.k()).second) return delete_searched();
        Expectation e{Outcome::Success, static_cast<SQLLEN>(copies.size())};
        // An INSERT whose query finds nothing is expected to return SQL_NO_DATA, with no row count
        // to check.
        if (copies.empty()) e = {Outcome::NoData, std::nullopt};
        e.may_fail_as_select = reads_word_id(c);
        return run_direct(sql, e, [&] {
            for (Doc& copy : copies) model[shown(Value::int_of(copy.k()))] = copy;
        });
    }

    std::vector<std::string> matching(const Condition& c) {
        // Returns keys and not references, so the caller can erase documents while going through
        // the list.
        std::vector<std::string> keys;
        for (auto& [key, d] : model) {
            auto j = c.judge(d);
            if (j && *j) keys.push_back(key);
        }
        return keys;
    }

    // Shared by the plain and the parameter form. When no assignment came out as a parameter, the
    // statement is run directly in either case.
    bool update_searched(bool parameters) {
        const Condition c = random_condition();
        const auto as = random_assignments(parameters);
        const std::string sql = "UPDATE w SET " + set_clause(as) + " WHERE " + c.sql;
        // Chosen before anything changes: an update of n may make a document stop matching a WHERE
        // on n, and it still counts as updated.
        const auto keys = matching(c);
        // The count expected is that of the documents matched, even where the new value equals the
        // old one.
        Expectation e{Outcome::Success, static_cast<SQLLEN>(keys.size())};
        e.nothing_changed = keys.empty();
        e.may_fail_as_select = reads_word_id(c);
        auto change = [&] {
            for (const std::string& key : keys) apply(model[key], as);
        };
        bool any_parameter = false;
        for (const Assignment& a : as) any_parameter |= a.parameter.has_value();
        if (!any_parameter) return run_direct(sql, e, change);
        fresh(stmt);
        std::string what = sql;
        if (!SQL_SUCCEEDED(SQLPrepare(stmt, sql_text(sql), SQL_NTS))) return check_outcome(stmt, SQL_ERROR, e, sql);
        Bound bound;
        // Numbers advance only for assignments that have a parameter, in the order in which
        // set_clause writes the question marks. The WHERE clause holds literals and takes no
        // numbers.
        SQLUSMALLINT number = 1;
        for (const Assignment& a : as)
            if (a.parameter) what += "\n  " + bind_value(stmt, number++, *a.parameter, bound);
        if (verbose) std::printf("step %ld: %s\n", step, what.c_str());
        const SQLRETURN rc = SQLExecute(stmt);
        // The same rule as in run_direct: an allowed failure leaves the model as it was.
        if (!failed_as_select(e, rc, stmt)) change();
        return check_outcome(stmt, rc, e, what) && compare_documents(what);
    }

    bool delete_searched() {
        const Condition c = random_condition();
        const std::string sql = "DELETE FROM w WHERE " + c.sql;
        const auto keys = matching(c);
        Expectation e{Outcome::Success, static_cast<SQLLEN>(keys.size())};
        e.nothing_changed = keys.empty();
        e.may_fail_as_select = reads_word_id(c);
        // The keys were gathered beforehand, so erasing does not disturb a walk over the model.
        return run_direct(sql, e, [&] {
            for (const std::string& key : keys) model.erase(key);
        });
    }

    // The model's document with tag k.
    std::string key_of_k(int64_t k) {
        // The empty text means that no document has the tag. It cannot be a real key, since each
        // key starts with the name of a type or is "none".
        for (auto& [key, d] : model)
            if (d.k() == k) return key;
        return "";
    }

    // Tells the two meanings of an empty text from open_cursor apart: a failure that was allowed,
    // or one that has been reported.
    bool cursor_failed_as_select = false;

    // Opens SELECT ... FOR UPDATE on `cursor`; the statement text.
    // A failure `e` allows is no difference: the text is then empty and
    // cursor_failed_as_select set.
    std::string open_cursor(SQLULEN type, SQLULEN rowset, const Condition* c, const Expectation& e) {
        cursor_failed_as_select = false;
        fresh(cursor);
        // Cursor type, concurrency and rowset size are set before the statement executes, as they
        // decide what kind of cursor it opens.
        SQLSetStmtAttr(cursor, SQL_ATTR_CURSOR_TYPE, as_value(type), 0);
        SQLSetStmtAttr(cursor, SQL_ATTR_CONCURRENCY, as_value(SQL_CONCUR_LOCK), 0);
        if (rowset > 1) SQLSetStmtAttr(cursor, SQL_ATTR_ROW_ARRAY_SIZE, as_value(rowset), 0);
        // k comes first because the caller finds the model's document through it. The OF list
        // names the columns random_assignment can choose, so each of its changes is permitted at
        // the cursor.
        const std::string sql = "SELECT k, n, s FROM w" + (c ? " WHERE " + c->sql : std::string()) +
                                " FOR UPDATE OF n, s, x, ts, sub_a, sub_b";
        // The statement's length: a text literal may hold a NUL.
        const SQLRETURN rc = SQLExecDirect(cursor, sql_text(sql), static_cast<SQLINTEGER>(sql.size()));
        if (failed_as_select(e, rc, cursor)) {
            cursor_failed_as_select = true;
            return "";
        }
        if (!SQL_SUCCEEDED(rc)) {
            report(sql, "the cursor did not open: " + describe(tv::testing::diagnostics(SQL_HANDLE_STMT, cursor)),
                   "cursor open " + tv::testing::sqlstates(cursor));
            return "";
        }
        return sql;
    }

    // Opens a cursor, moves it to a random row, finds out by k which document that is, and changes
    // it through WHERE CURRENT OF on a second statement. The order in which rows arrive is not
    // assumed.
    bool positioned(bool update) {
        const SQLULEN type = chance(50) ? SQL_CURSOR_FORWARD_ONLY : SQL_CURSOR_KEYSET_DRIVEN;
        const Condition c = random_condition();
        const bool restricted = chance(50);
        // A cursor whose WHERE reads _id over a word _id fails as the same
        // SELECT does, at opening or at the row, and changes nothing.
        Expectation as_select;
        as_select.may_fail_as_select = restricted && reads_word_id(c);
        const std::string select = open_cursor(type, 1, restricted ? &c : nullptr, as_select);
        // An allowed failure ends the step as good; any other empty text has already been reported
        // and ends it as a difference.
        if (select.empty()) return as_select.may_fail_as_select && cursor_failed_as_select;
        const size_t available = restricted ? matching(c).size() : model.size();
        // Nothing to stand on, so there is nothing to change and the step counts as passed.
        if (available == 0) return true;
        // Never more fetches than there are rows, so a fetch that finds none is a difference. The
        // limit of 6 keeps the step short.
        const int64_t fetches = pick(1, static_cast<int64_t>(std::min<size_t>(available, 6)));
        int64_t k = -1;
        for (int64_t i = 0; i < fetches; ++i) {
            SQLRETURN rc = SQLFetch(cursor);
            if (failed_as_select(as_select, rc, cursor)) return true;
            if (!SQL_SUCCEEDED(rc)) {
                report(select, "fetch " + std::to_string(i + 1) + " of " + std::to_string(available) + ": " +
                                   describe(tv::testing::diagnostics(SQL_HANDLE_STMT, cursor)),
                       "fetch " + tv::testing::sqlstates(cursor));
                return false;
            }
            SQLLEN ind = 0;
            // Read after each fetch, so that k is the tag of the last row reached, the one the
            // cursor stands on.
            SQLGetData(cursor, 1, SQL_C_SBIGINT, &k, 0, &ind);
        }
        SQLCHAR name[128] = "";
        SQLSMALLINT length = 0;
        // The test gives the cursor no name, so this is the one the driver made up. The second
        // statement refers to the cursor by it.
        SQLGetCursorName(cursor, name, sizeof name, &length);
        const std::string key = key_of_k(k);
        std::string what = select + "\n  " + (type == SQL_CURSOR_FORWARD_ONLY ? "forward-only" : "keyset") +
                           ", on row " + std::to_string(fetches) + " (k = " + std::to_string(k) + ")\n  ";
        std::string sql;
        std::function<void()> change;
        // Declared outside the branch because the lambda in change refers to it and runs later.
        std::vector<Assignment> as;
        if (update) {
            as = random_assignments(false);
            sql = "UPDATE w SET " + set_clause(as) + " WHERE CURRENT OF " + reinterpret_cast<char*>(name);
            change = [&] { if (!key.empty()) apply(model[key], as); };
        } else {
            sql = std::string("DELETE FROM w WHERE CURRENT OF ") + reinterpret_cast<char*>(name);
            change = [&] { if (!key.empty()) model.erase(key); };
        }
        what += sql;
        // Checked before the statement runs: a row the model does not know would leave no way to
        // judge the change.
        if (key.empty()) {
            report(what, "the cursor stands on k = " + std::to_string(k) + ", no document of the model", "cursor row");
            return false;
        }
        return run_direct_as(what, sql, {Outcome::Success, 1}, change);
    }

    // Like run_direct, but with the cursor's history in the report and no allowed failure, so the
    // model always changes. The statement goes with its length and not as a terminated text.
    bool run_direct_as(const std::string& what, const std::string& sql, Expectation e, const std::function<void()>& change) {
        fresh(stmt);
        if (verbose) std::printf("step %ld: %s\n", step, what.c_str());
        const SQLRETURN rc = SQLExecDirect(stmt, sql_text(sql), static_cast<SQLINTEGER>(sql.size()));
        change();
        return check_outcome(stmt, rc, e, what) && compare_documents(what);
    }

    // Changes a row through SQLSetPos on the cursor itself, with the new values taken from the
    // bound columns. The rowset has three rows, so the driver must also pick the right one among
    // them.
    bool set_pos(bool update) {
        constexpr SQLULEN kRowset = 3;
        const std::string select = open_cursor(SQL_CURSOR_KEYSET_DRIVEN, kRowset, nullptr, Expectation());
        if (select.empty()) return false;
        if (model.empty()) return true;
        SQLUSMALLINT statuses[kRowset] = {};
        SQLULEN fetched = 0;
        SQLSetStmtAttr(cursor, SQL_ATTR_ROW_STATUS_PTR, statuses, 0);
        SQLSetStmtAttr(cursor, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
        int64_t ks[kRowset] = {}, ns[kRowset] = {};
        SQLLEN k_ind[kRowset] = {}, n_ind[kRowset] = {}, s_ind[kRowset] = {};
        // The text column as UTF-16 or as UTF-8, kTextCells * 2 bytes a row.
        const bool wide = chance(50);
        constexpr size_t kCellBytes = kTextCells * sizeof(SQLWCHAR);
        std::vector<char> ss(kRowset * kCellBytes);
        SQLBindCol(cursor, 1, SQL_C_SBIGINT, ks, 0, k_ind);
        SQLBindCol(cursor, 2, SQL_C_SBIGINT, ns, 0, n_ind);
        SQLBindCol(cursor, 3, wide ? SQL_C_WCHAR : SQL_C_CHAR, ss.data(), kCellBytes, s_ind);
        // At most the model's size divided by 3, rounded up: 10 documents allow 4 rowsets, and the
        // last then holds a single row.
        const int64_t scrolls = pick(1, static_cast<int64_t>((model.size() + kRowset - 1) / kRowset));
        for (int64_t i = 0; i < scrolls; ++i) {
            const SQLRETURN rc = SQLFetchScroll(cursor, SQL_FETCH_NEXT, 0);
            if (!SQL_SUCCEEDED(rc)) {
                report(select, "fetch of rowset " + std::to_string(i + 1) + ": " +
                                   describe(tv::testing::diagnostics(SQL_HANDLE_STMT, cursor)),
                       "fetch " + tv::testing::sqlstates(cursor));
                return false;
            }
        }
        if (fetched == 0) return true;
        // Drawn from the rows really fetched, as the last rowset may be short. SQLSetPos counts
        // rows from 1, the arrays from 0.
        const SQLUSMALLINT row = static_cast<SQLUSMALLINT>(pick(1, static_cast<int64_t>(fetched)));
        const size_t r = row - 1;
        // Taken from the bound buffer before the update below writes to any of them.
        const int64_t k = ks[r];
        const std::string key = key_of_k(k);
        std::string what = select + "\n  keyset, s bound as " + (wide ? "SQL_C_WCHAR" : "SQL_C_CHAR") + ", rowset " +
                           std::to_string(scrolls) + ", SQLSetPos row " +
                           std::to_string(row) + " (k = " + std::to_string(k) + ") " + (update ? "SQL_UPDATE" : "SQL_DELETE");
        if (key.empty()) {
            report(what, "the cursor stands on k = " + std::to_string(k) + ", no document of the model", "cursor row");
            return false;
        }
        std::vector<Assignment> as;
        if (update) {
            // The indicators still hold what the fetch left there. SQL_COLUMN_IGNORE keeps the tag
            // out of the update, which writes each bound column not marked so.
            for (size_t i = 0; i < kRowset; ++i) k_ind[i] = SQL_COLUMN_IGNORE;
            // When n is not chosen s always is, so there is at least one column to update.
            const bool set_n = chance(70), set_s = !set_n || chance(50);
            n_ind[r] = SQL_COLUMN_IGNORE;
            s_ind[r] = SQL_COLUMN_IGNORE;
            if (set_n) {
                SqlValue v = maybe_null(random_int());
                // Puts the new value where the fetch had put the old one. SQLSetPos sends the
                // buffer's content, so the SQL spelling beside it serves the report alone.
                ns[r] = v.i;
                n_ind[r] = v.type == SqlValue::Null ? SQL_NULL_DATA : 0;
                as.push_back({"n", "n", sql_literal(v), [=](const Doc&) { return v; }, std::nullopt});
            }
            if (set_s) {
                SqlValue v = maybe_null(random_string());
                // The length follows the binding chosen earlier, UTF-16 bytes or UTF-8 bytes.
                const size_t bytes = wide ? v.t.utf16.size() * 2 : v.t.utf8.size();
                if (bytes >= kCellBytes) v = {};  // not generated: texts stay shorter
                // A NULL copies nothing and leaves the fetched text in the buffer; its indicator
                // is what counts.
                std::memcpy(&ss[r * kCellBytes], wide ? static_cast<const void*>(v.t.utf16.data()) : v.t.utf8.data(),
                            v.type == SqlValue::Null ? 0 : bytes);
                s_ind[r] = v.type == SqlValue::Null ? SQL_NULL_DATA : static_cast<SQLLEN>(bytes);
                as.push_back({"s", "s", sql_literal(v), [=](const Doc&) { return v; }, std::nullopt});
            }
            what += " with " + set_clause(as);
        }
        if (verbose) std::printf("step %ld: %s\n", step, what.c_str());
        // The call runs on the cursor's own statement, and the diagnostics are read from there
        // too.
        const SQLRETURN rc = SQLSetPos(cursor, row, update ? SQL_UPDATE : SQL_DELETE, SQL_LOCK_NO_CHANGE);
        if (update) apply(model[key], as);
        else model.erase(key);
        // Only the outcome and the documents are checked here, not a row count.
        return check_outcome(cursor, rc, {Outcome::Success, std::nullopt}, what) && compare_documents(what);
    }

    // Chooses one operation, runs it and returns false when it found a difference.
    bool run_step() {
        // Kinds weighted so that the collection neither empties nor grows
        // without bound.
        static const std::vector<Op> kGrow = {Op::InsertLiteral, Op::InsertParams, Op::InsertArrayColumns,
                                              Op::InsertArrayRows, Op::InsertSelect};
        static const std::vector<Op> kShrink = {Op::DeleteSearched, Op::DeletePositioned, Op::SetPosDelete};
        static const std::vector<Op> kChange = {Op::UpdateSearched, Op::UpdateParams, Op::UpdatePositioned,
                                                Op::SetPosUpdate};
        {
            // Drawn even when the size of the collection decides, so each step begins with the
            // same number of draws. From 8 to 45 documents, 30 in 100 steps add, 20 remove and 50
            // change; below that range they only add, above it only remove.
            const int64_t roll = pick(1, 100);
            const auto& group = model.size() < 8 ? kGrow : model.size() > 45 ? kShrink
                                : roll <= 30 ? kGrow : roll <= 50 ? kShrink : kChange;
            // Stored in the member because report() names the operation from it.
            op = one_of(group);
        }
        switch (op) {
        case Op::InsertLiteral: return insert_literal();
        case Op::InsertParams: return insert_params();
        case Op::InsertArrayColumns: return insert_array(false);
        case Op::InsertArrayRows: return insert_array(true);
        case Op::InsertSelect: return insert_select();
        case Op::UpdateSearched: return update_searched(false);
        case Op::UpdateParams: return update_searched(true);
        case Op::DeleteSearched: return delete_searched();
        case Op::UpdatePositioned: return positioned(true);
        case Op::DeletePositioned: return positioned(false);
        case Op::SetPosUpdate: return set_pos(true);
        case Op::SetPosDelete: return set_pos(false);
        case Op::Count: break;
        }
        return true;
    }

    void run_sequence(const FixtureSet& fixture, long seed_value, long steps) {
        fixture_name = fixture.name;
        seed = seed_value;
        // Fixture and seed together decide the sequence, so a reported pair can be run again
        // alone. std::hash and the distributions may differ between standard libraries, so the
        // same seed need not give the same steps with another one.
        rng.seed(static_cast<std::mt19937_64::result_type>(seed_value) * 7919u + std::hash<std::string>{}(fixture_name));
        open(fixture);
        const bool go_on = env_number("TV_WRITE_DIFF_CONTINUE", 0) != 0;
        for (step = 1; step <= steps; ++step) {
            // A failed ASSERT in open() leaves only that function. This test stops the sequence
            // before a step runs without a usable session.
            if (HasFatalFailure()) return;
            if (run_step()) continue;
            if (!go_on) return;
            // A step can return before it compared the documents, with the model and the
            // collection apart. Reading again keeps one difference from being reported at each
            // later step.
            model = read_back();
        }
    }

    // The connection the steps run on, replaced for each sequence. Both statement handles hang on
    // it.
    std::unique_ptr<OdbcConnection> session;
    // Holds the open cursor of positioned and SQLSetPos steps, while stmt runs the statement that
    // refers to it.
    SQLHSTMT cursor = SQL_NULL_HSTMT;
    Docs model;
    std::mt19937_64 rng;
    std::string fixture_name;
    long seed = 0, step = 0;
    Op op = Op::Count;
    // The next unused tag. Inserted rows take it as k, and insert_select uses it to make its
    // offset new.
    int64_t next_k = 100;
    int differences = 0;
    size_t array_rows = 0;       // rows of the parameter array the step runs
    std::map<std::string, int> signatures;  // a summary of the kinds of difference
    bool verbose = false;
};

TEST_F(WriteDiff, RandomSequencesAgreeWithTheModel) {
    const long first = env_number("TV_WRITE_DIFF_SEED", 1);
    const long seeds = env_number("TV_WRITE_DIFF_SEEDS", 3);
    const long steps = env_number("TV_WRITE_DIFF_STEPS", 60);
    // A name that matches no fixture selects none, and the test then passes without running a
    // step.
    const char* only = std::getenv("TV_WRITE_DIFF_FIXTURE");
    for (const FixtureSet& fixture : kFixtures)
        if (!only || !*only || fixture.name == std::string(only))
            for (long s = first; s < first + seeds; ++s) run_sequence(fixture, s, steps);
    // Printed after a clean run as well, where it shows 0 and no lines follow.
    std::printf("write differences: %d\n", differences);
    for (auto& [signature, count] : signatures) std::printf("  %5d  %s\n", count, signature.c_str());
}

}  // namespace
