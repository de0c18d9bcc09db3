// Rows as the documents hold them, whatever the sample saw and whatever the
// server is asked to filter. A collection whose first documents (the ones
// the driver samples to describe it) are regular and whose later ones hold
// longer strings, Int64 values beyond 32 bits, doubles and numeric text in
// integer fields, booleans, dates with milliseconds, nulls, missing fields
// and sub-documents is queried through the driver manager with one WHERE
// clause per case. The rows must equal those the test computes itself from
// the documents with SQL's three-valued logic, and those of the same query
// with push-down defeated (each column wrapped in an expression, `col + 0`
// or `col || ''`, which the optimiser cannot hand to the server).
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <iostream>
#include <fstream>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "documents.h"
#include "live_fixture.h"
#include "odbc_fixture.h"
#include "sql_truth.h"
#include "test_server.h"

namespace {

using namespace tv::testing::sql_truth;

using tv::testing::describe;
using tv::testing::sql_text;

constexpr int sampled_documents = 100; // the driver's default Preview
constexpr int document_count = 160;

// ---------------------------------------------------------------------------
// The documents

// One field of a document as stored.
struct Field {
    enum Kind { Missing, Null, Int32, Int64, Double, Text, Bool, Date, SubDocument } kind = Missing;
    int64_t integer = 0; // Int32, Int64, Bool, Date (milliseconds), SubDocument (its x)
    double real = 0;
    std::string text;
};

Field field(Field::Kind kind, int64_t integer = 0, double real = 0, const std::string& text = "") {
    return {kind, integer, real, text};
}
Field missing() { return {}; }
Field null() { return field(Field::Null); }
Field int32(int64_t v) { return field(Field::Int32, v); }
Field int64(int64_t v) { return field(Field::Int64, v); }
Field dbl(double v) { return field(Field::Double, 0, v); }
Field text(const std::string& v) { return field(Field::Text, 0, 0, v); }
Field boolean(bool v) { return field(Field::Bool, v ? 1 : 0); }
Field sub_document(int64_t x) { return field(Field::SubDocument, x); }

// Milliseconds since 1970 of a UTC date and time.
int64_t utc(int year, int month, int day, int hour, int minute, int second, int millisecond) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<int64_t>(timegm(&t)) * 1000 + millisecond;
}
// 2020-01-05 00:mm:ss.mmm
Field at(int minute, int second = 0, int millisecond = 0) {
    return field(Field::Date, utc(2020, 1, 5, 0, minute, second, millisecond));
}

struct Document {
    int id = 0;
    Field i, d, s, t, f;
    Field g;     // Null, Missing, or SubDocument standing for {w, h}
    Field g_w, g_h;
};

// Sampled documents: i int32, d double, s two letters, t a date on the whole
// minute, g {w, h} with h = 2 w exactly on every third document, f bool.
Document regular(int k) {
    Document doc;
    doc.id = k;
    doc.i = int32(k % 10);
    doc.d = dbl((k % 8) * 0.5);
    doc.s = text(std::string{static_cast<char>('a' + k % 26), static_cast<char>('a' + (k / 26) % 26)});
    doc.t = at(k % 20);
    doc.g = sub_document(0);
    doc.g_w = int32(k % 7);
    doc.g_h = int32(2 * (k % 7) + (k % 3 == 0 ? 0 : 1));
    doc.f = boolean(k % 2 == 0);
    return doc;
}

// The documents past the sample, each unlike the sample in one field.
std::vector<Document> fixture() {
    std::vector<Document> docs;
    for (int k = 1; k <= sampled_documents; ++k) docs.push_back(regular(k));
    const std::vector<std::function<void(Document&)>> changes = {
        [](Document& x) { x.i = int64(5000000001); },
        [](Document& x) { x.i = int64(-5000000001); },
        [](Document& x) { x.i = dbl(7.5); },
        [](Document& x) { x.i = dbl(7.0); },
        [](Document& x) { x.i = text("7"); },
        [](Document& x) { x.i = boolean(true); },
        [](Document& x) { x.i = null(); },
        [](Document& x) { x.i = missing(); },
        [](Document& x) { x.i = int64(7); },
        [](Document& x) { x.i = int64(2147483648); },
        [](Document& x) { x.i = dbl(-0.5); },
        [](Document& x) { x.i = text(" 12 "); },
        [](Document& x) { x.i = int32(1234567), x.d = dbl(3000000); },
        [](Document& x) { x.d = int32(3); },
        [](Document& x) { x.d = int64(4); },
        [](Document& x) { x.d = text("2.5"); },
        [](Document& x) { x.d = null(); },
        [](Document& x) { x.d = missing(); },
        [](Document& x) { x.d = boolean(true); },
        [](Document& x) { x.s = text("a much longer string value"); },
        [](Document& x) { x.s = text("abcdefgh"); },
        [](Document& x) { x.s = text("ba   "); },
        [](Document& x) { x.s = text("42"); },
        [](Document& x) { x.s = int32(5); },
        [](Document& x) { x.s = boolean(true); },
        [](Document& x) { x.s = sub_document(1); },
        [](Document& x) { x.s = null(); },
        [](Document& x) { x.s = missing(); },
        [](Document& x) { x.s = text("zzzzzzzzzzzz"); },
        [](Document& x) { x.s = text(""); },
        [](Document& x) { x.t = at(0, 0, 28); },
        [](Document& x) { x.t = at(0, 0, 10); },
        [](Document& x) { x.t = at(9, 0, 999); },
        [](Document& x) { x.t = at(0, 0, 9); },
        [](Document& x) { x.t = null(); },
        [](Document& x) { x.t = missing(); },
        [](Document& x) { x.t = text("2020-01-05 00:03:00.500"); },
        [](Document& x) { x.t = at(18, 0, 501); },
        [](Document& x) { x.t = at(3, 0, 500); },
        [](Document& x) { x.t = at(19, 59, 999); },
        [](Document& x) { x.g = missing(), x.g_w = missing(), x.g_h = missing(); },
        [](Document& x) { x.g = null(), x.g_w = missing(), x.g_h = missing(); },
        [](Document& x) { x.g_w = dbl(2.5), x.g_h = int32(5); },
        [](Document& x) { x.g_w = int32(3), x.g_h = int64(6); },
        [](Document& x) { x.g_w = int32(4), x.g_h = missing(); },
        [](Document& x) { x.g_w = null(), x.g_h = int32(0); },
        [](Document& x) { x.g_w = int64(3000000000), x.g_h = int64(6000000000); },
        [](Document& x) { x.f = int32(1); },
        [](Document& x) { x.f = int32(0); },
        [](Document& x) { x.f = null(); },
        [](Document& x) { x.f = int32(2); },
        // Several fields at once.
        [](Document& x) { x.i = int64(6000000000), x.s = text("zebra crossing"), x.t = at(1, 30, 250); },
        [](Document& x) { x.i = dbl(3.25), x.d = int64(-1), x.t = at(0, 0, 1); },
        [](Document& x) { x.i = null(), x.s = null(), x.t = null(), x.d = null(); },
        [](Document& x) { x.i = missing(), x.s = missing(), x.t = missing(), x.d = missing(), x.f = missing(); },
        [](Document& x) { x.i = text("-3"), x.s = text("ba"), x.t = at(2, 0, 0); },
        [](Document& x) { x.i = int64(1), x.s = text("ab"), x.g_w = int32(0), x.g_h = int32(0); },
        [](Document& x) { x.i = dbl(1e10), x.d = dbl(1e10); },
        [](Document& x) { x.i = int32(4), x.s = text("mmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmm"); },
        [](Document& x) { x.i = dbl(2.999), x.t = at(5, 0, 0); },
        [](Document& x) { x.i = int64(-2147483649), x.f = boolean(true); },
        // Texts for LIKE: wildcard and escape characters as data, upper case,
        // a long text, a multi-byte character.
        [](Document& x) { x.s = text("50% off_now *?\\"); },
        [](Document& x) { x.s = text("ABC def"); },
        [](Document& x) { x.s = text("abcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabc!"); },
        [](Document& x) { x.s = text("caf\xc3\xa9"); },
        [](Document& x) { x.s = text("4"); },
    };
    int k = sampled_documents;
    for (const auto& change : changes) {
        Document doc = regular(++k);
        change(doc);
        docs.push_back(doc);
    }
    return docs;
}

void append(bson_t* document, const char* key, const Field& f) {
    switch (f.kind) {
    case Field::Missing: break;
    case Field::Null: BSON_APPEND_NULL(document, key); break;
    case Field::Int32: BSON_APPEND_INT32(document, key, static_cast<int32_t>(f.integer)); break;
    case Field::Int64: BSON_APPEND_INT64(document, key, f.integer); break;
    case Field::Double: BSON_APPEND_DOUBLE(document, key, f.real); break;
    case Field::Text: BSON_APPEND_UTF8(document, key, f.text.c_str()); break;
    case Field::Bool: BSON_APPEND_BOOL(document, key, f.integer != 0); break;
    case Field::Date: BSON_APPEND_DATE_TIME(document, key, f.integer); break;
    case Field::SubDocument: {
        bson_t inner;
        BSON_APPEND_DOCUMENT_BEGIN(document, key, &inner);
        BSON_APPEND_INT32(&inner, "x", static_cast<int32_t>(f.integer));
        bson_append_document_end(document, &inner);
        break;
    }
    }
}

bson_t* to_bson(const Document& doc) {
    bson_t* b = bson_new();
    BSON_APPEND_INT32(b, "_id", doc.id);
    append(b, "i", doc.i);
    append(b, "d", doc.d);
    append(b, "s", doc.s);
    append(b, "t", doc.t);
    if (doc.g.kind == Field::SubDocument) {
        bson_t inner;
        BSON_APPEND_DOCUMENT_BEGIN(b, "g", &inner);
        append(&inner, "w", doc.g_w);
        append(&inner, "h", doc.g_h);
        bson_append_document_end(b, &inner);
    } else {
        append(b, "g", doc.g);
    }
    append(b, "f", doc.f);
    return b;
}

// ---------------------------------------------------------------------------
// SQL values (sql_truth.h has the logic)

Sql ts(int minute, int second = 0, int millisecond = 0) { return time_of(utc(2020, 1, 5, 0, minute, second, millisecond)); }

// A number written as text, blanks around it allowed.
bool parse_number(const std::string& text, long double* out) {
    const char* start = text.c_str();
    char* end = nullptr;
    const long double v = std::strtold(start, &end);
    if (end == start) return false;
    while (*end == ' ') ++end;
    if (*end) return false;
    *out = v;
    return true;
}

// The value of a field in a numeric column (INTEGER, BIGINT, DOUBLE and the
// TINYINT of booleans): numbers and numeric text as the number they are,
// booleans as 0 or 1.
Sql as_number(const Field& f) {
    switch (f.kind) {
    case Field::Int32:
    case Field::Int64:
    case Field::Bool: return num(static_cast<long double>(f.integer));
    case Field::Double: return num(f.real);
    case Field::Text: {
        long double v = 0;
        if (parse_number(f.text, &v)) return num(v);
        ADD_FAILURE() << "the fixture holds no text that is not a number in a numeric field";
        return {};
    }
    default: return {};
    }
}

// The value of a field in a text column: the text forms of the other types.
Sql as_text(const Field& f) {
    switch (f.kind) {
    case Field::Text: return chars(f.text);
    case Field::Int32:
    case Field::Int64: return chars(std::to_string(f.integer));
    case Field::Bool: return chars(f.integer ? "true" : "false");
    case Field::SubDocument: return chars("{ \"x\" : " + std::to_string(f.integer) + " }");
    case Field::Double: {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%f", f.real);
        return chars(buffer);
    }
    default: return {};
    }
}

// The value of a field in a timestamp column: dates, and text in the
// form yyyy-mm-dd hh:mm:ss.fff.
Sql as_time(const Field& f) {
    if (f.kind == Field::Date) return time_of(f.integer);
    if (f.kind == Field::Text) {
        int y, mo, d, h, mi, s, ms;
        if (std::sscanf(f.text.c_str(), "%d-%d-%d %d:%d:%d.%3d", &y, &mo, &d, &h, &mi, &s, &ms) == 7)
            return time_of(utc(y, mo, d, h, mi, s, ms));
        ADD_FAILURE() << "unexpected date text " << f.text;
    }
    return {};
}

struct Row {
    Sql i, d, s, t, g_w, g_h, f, id;
};

Row row_of(const Document& doc) {
    return {as_number(doc.i), as_number(doc.d), as_text(doc.s), as_time(doc.t),
            as_number(doc.g_w), as_number(doc.g_h), as_number(doc.f), num(doc.id)};
}

Sql coalesce(const Sql& v, const Sql& otherwise) { return v.kind == Sql::Null ? otherwise : v; }
Sql nullif(const Sql& v, const Sql& w) { return eq(v, w) == T ? Sql{} : v; }

Sql times(const Sql& v, long double n) { return v.kind == Sql::Null ? v : num(v.number * n); }
Sql plus(const Sql& v, long double n) { return v.kind == Sql::Null ? v : num(v.number + n); }

// ---------------------------------------------------------------------------
// Cases

// A parameter bound to the statement.
struct Parameter {
    // Decimal: the digits in chars, bound as an exact numeric.
    enum Kind { Integer, Chars, Timestamp, Double, Decimal } kind = Integer;
    int32_t integer = 0;
    std::string chars;
    SQL_TIMESTAMP_STRUCT timestamp{};
    double real = 0;
};
Parameter int_parameter(int32_t v) {
    Parameter p{Parameter::Integer, 0, {}, {}};
    p.integer = v;
    return p;
}
Parameter text_parameter(const std::string& v) {
    Parameter p{Parameter::Chars, 0, {}, {}};
    p.chars = v;
    return p;
}
Parameter double_parameter(double v) {
    Parameter p{Parameter::Double, 0, {}, {}};
    p.real = v;
    return p;
}
Parameter decimal_parameter(const std::string& digits) {
    Parameter p{Parameter::Decimal, 0, {}, {}};
    p.chars = digits;
    return p;
}
Parameter ts_parameter(int minute, int second, int millisecond) {
    Parameter p{Parameter::Timestamp, 0, {}, {}};
    p.timestamp = {2020, 1, 5, 0, static_cast<SQLUSMALLINT>(minute), static_cast<SQLUSMALLINT>(second),
                   static_cast<SQLUINTEGER>(millisecond) * 1000000u};
    return p;
}

// "{column} IN (values)" with the values written out, kept for the cases'
// lifetime; and the values as SQL sees them.
const char* in_list(const char* column, const std::vector<std::string>& values, bool negated = false) {
    static std::deque<std::string> texts;
    std::string out = std::string("{") + column + "}" + (negated ? " NOT IN (" : " IN (");
    for (size_t k = 0; k < values.size(); ++k) out += (k ? ", " : "") + values[k];
    texts.push_back(out + ")");
    return texts.back().c_str();
}
std::vector<std::string> numbers_text(int from, int count, int step = 1, double scale = 1) {
    std::vector<std::string> out;
    for (int k = 0; k < count; ++k) {
        const double v = (from + k * step) * scale;
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, scale == 1 ? "%.0f" : "%.1f", v);
        out.push_back(buffer);
    }
    return out;
}
std::vector<Sql> numbers_of(int from, int count, int step = 1, double scale = 1) {
    std::vector<Sql> out;
    for (int k = 0; k < count; ++k) out.push_back(num((from + k * step) * scale));
    return out;
}
template <class T>
std::vector<T> with(std::vector<T> list, const std::vector<T>& more) {
    list.insert(list.end(), more.begin(), more.end());
    return list;
}
// The two-letter texts of the sampled documents 1 to 65, the first with
// trailing blanks, and texts only later documents hold.
std::vector<std::string> texts_text() {
    std::vector<std::string> out = {"'ba   '", "'42'", "'zebra crossing'", "'ABC def'", "''"};
    for (int k = 2; k <= 65; ++k)
        out.push_back(std::string("'") + static_cast<char>('a' + k % 26) + static_cast<char>('a' + (k / 26) % 26) + "'");
    return out;
}
std::vector<Sql> texts_of() {
    std::vector<Sql> out = {chars("ba   "), chars("42"), chars("zebra crossing"), chars("ABC def"), chars("")};
    for (int k = 2; k <= 65; ++k)
        out.push_back(chars(std::string{static_cast<char>('a' + k % 26), static_cast<char>('a' + (k / 26) % 26)}));
    return out;
}

struct Case {
    const char* name;
    // The condition with each column written {column}: the query puts the
    // column there, the defeated query an expression over it.
    const char* where;
    std::function<Truth(const Row&)> expected;
    std::vector<Parameter> parameters = {};
    // Why the case cannot pass yet: what it needs is not built. Null when
    // it must pass.
    const char* pending = nullptr;
};

// What a failing case prints of its parameter.
void PrintTo(const Case& c, std::ostream* os) { *os << c.where; }

const Case cases[] = {
    // Every comparison class over an int32 field that later holds Int64,
    // doubles, numeric text, booleans, nulls and nothing.
    {"IntegerEqual", "{i} = 7", [](const Row& r) { return eq(r.i, num(7)); }},
    {"IntegerNotEqual", "{i} <> 7", [](const Row& r) { return ne(r.i, num(7)); }},
    {"IntegerLess", "{i} < 3", [](const Row& r) { return lt(r.i, num(3)); }},
    {"IntegerLessEqual", "{i} <= 3", [](const Row& r) { return le(r.i, num(3)); }},
    {"IntegerGreater", "{i} > 8", [](const Row& r) { return gt(r.i, num(8)); }},
    {"IntegerBeyond32Bits", "{i} >= 100000", [](const Row& r) { return ge(r.i, num(100000)); }},
    {"IntegerBelow32Bits", "{i} < -100", [](const Row& r) { return lt(r.i, num(-100)); }},
    {"IntegerAgainstAFraction", "{i} > 2.5 AND {i} < 7.75",
     [](const Row& r) { return gt(r.i, num(2.5)) && lt(r.i, num(7.75)); }},
    // A double field that later holds integers, numeric text and a boolean.
    {"DoubleGreaterEqual", "{d} >= 2.5", [](const Row& r) { return ge(r.d, num(2.5)); }},
    {"DoubleEqual", "{d} = 3", [](const Row& r) { return eq(r.d, num(3)); }},
    // A text field sampled two letters wide that later holds longer texts,
    // trailing blanks, numbers, a boolean and a sub-document.
    {"TextEqual", "{s} = 'ba'", [](const Row& r) { return eq(r.s, chars("ba")); }},
    {"TextNotEqual", "{s} <> 'ba'", [](const Row& r) { return ne(r.s, chars("ba")); }},
    {"TextGreater", "{s} > 'y'", [](const Row& r) { return gt(r.s, chars("y")); }},
    {"TextLess", "{s} < 'ab'", [](const Row& r) { return lt(r.s, chars("ab")); }},
    {"TextLongerThanSampled", "{s} = 'a much longer string value'",
     [](const Row& r) { return eq(r.s, chars("a much longer string value")); }},
    {"TextRange", "{s} >= 'abc' AND {s} < 'abd'", [](const Row& r) { return ge(r.s, chars("abc")) && lt(r.s, chars("abd")); }},
    // Dates with milliseconds against literals with a fraction.
    {"TimestampLessThanAFraction", "{t} < {ts '2020-01-05 00:00:00.010'}",
     [](const Row& r) { return lt(r.t, ts(0, 0, 10)); }},
    {"TimestampEqualToMilliseconds", "{t} = {ts '2020-01-05 00:00:00.028'}",
     [](const Row& r) { return eq(r.t, ts(0, 0, 28)); }},
    {"TimestampRange", "{t} >= TIMESTAMP '2020-01-05 00:09:00.999' AND {t} <= {ts '2020-01-05 00:10:00'}",
     [](const Row& r) { return ge(r.t, ts(9, 0, 999)) && le(r.t, ts(10)); }},
    {"TimestampBetween", "{t} BETWEEN {ts '2020-01-05 00:03:00'} AND {ts '2020-01-05 00:03:00.500'}",
     [](const Row& r) { return between(r.t, ts(3), ts(3, 0, 500)); }},
    {"TimestampGreaterThanAFraction", "{t} > {ts '2020-01-05 00:18:00.5'}",
     [](const Row& r) { return gt(r.t, ts(18, 0, 500)); }},
    // Values of the same row are no constants.
    {"SameTableExpression", "{g_w} * 2 = {g_h}", [](const Row& r) { return eq(times(r.g_w, 2), r.g_h); }},
    {"SameTableOtherColumn", "{i} = {g_w} + 1", [](const Row& r) { return eq(r.i, plus(r.g_w, 1)); }},
    {"OrWithASameTableExpression", "{t} = {ts '2020-01-05 00:09:00'} OR {g_w} * 2 = {g_h}",
     [](const Row& r) { return eq(r.t, ts(9)) || eq(times(r.g_w, 2), r.g_h); }},
    // OR branches restricting different columns: no row lost, none twice.
    {"OrOfTwoColumns", "{i} = 1 OR {s} = 'ba'", [](const Row& r) { return eq(r.i, num(1)) || eq(r.s, chars("ba")); }},
    {"OrOfAConjunctionAndARange", "({i} < 3 AND {d} > 1) OR {t} < {ts '2020-01-05 00:02:00'}",
     [](const Row& r) { return (lt(r.i, num(3)) && gt(r.d, num(1))) || lt(r.t, ts(2)); }},
    {"OrOfThreeColumns", "{g_h} > 5 AND {g_w} < 3 OR {s} > 'x' OR {t} = {ts '2020-01-05 00:00:00.028'}",
     [](const Row& r) { return (gt(r.g_h, num(5)) && lt(r.g_w, num(3))) || gt(r.s, chars("x")) || eq(r.t, ts(0, 0, 28)); }},
    {"NotOfAnOr", "NOT ({i} > 2 OR {s} < 'm')", [](const Row& r) { return !(gt(r.i, num(2)) || lt(r.s, chars("m"))); }},
    {"NotAndAnd", "NOT ({d} = 1.5) AND {i} <> 0", [](const Row& r) { return !eq(r.d, num(1.5)) && ne(r.i, num(0)); }},
    // Booleans read as 0 and 1, beside integers in the same field.
    {"BooleanEqual", "{f} = 1", [](const Row& r) { return eq(r.f, num(1)); }},
    {"BooleanAndInteger", "{f} <> 0 AND {i} >= 5", [](const Row& r) { return ne(r.f, num(0)) && ge(r.i, num(5)); }},
    // NULL and missing fields alike.
    {"IsNull", "{i} IS NULL OR {t} IS NULL", [](const Row& r) { return is_null(r.i) || is_null(r.t); }},
    {"IsNotNull", "{s} IS NOT NULL AND {d} < 1", [](const Row& r) { return !is_null(r.s) && lt(r.d, num(1)); }},
    {"IsNullOfASubDocumentField", "{g_w} IS NULL", [](const Row& r) { return is_null(r.g_w); }},
    {"NotIsNull", "NOT ({f} IS NULL) AND {i} IS NOT NULL", [](const Row& r) { return !is_null(r.f) && !is_null(r.i); }},
    // IN and NOT IN with and without NULL among the values: an IN is the OR
    // of its comparisons, so a NULL makes a NOT IN UNKNOWN (no row).
    {"InList", "{i} IN (1, 3, 7)", [](const Row& r) { return in(r.i, {num(1), num(3), num(7)}); }},
    {"NotInList", "{i} NOT IN (1, 3, 7)", [](const Row& r) { return !in(r.i, {num(1), num(3), num(7)}); }},
    {"InListOfTexts", "{s} IN ('ba', 'ab', 'zebra crossing', '4')",
     [](const Row& r) { return in(r.s, {chars("ba"), chars("ab"), chars("zebra crossing"), chars("4")}); }},
    {"InWithANullValue", "{i} IN (1, {g_w})", [](const Row& r) { return in(r.i, {num(1), r.g_w}); }},
    {"NotInWithANullValue", "{i} NOT IN (1, {g_w})", [](const Row& r) { return !in(r.i, {num(1), r.g_w}); }},
    // Over the indexed _id a list becomes one comparison per value, with
    // the same answer: a NULL value leaves NOT IN UNKNOWN.
    {"IndexedInWithANullValue", "{_id} IN (3, 101, {g_w})", [](const Row& r) { return in(r.id, {num(3), num(101), r.g_w}); }},
    {"IndexedNotInWithANullValue", "{_id} NOT IN (3, 101, {g_w})",
     [](const Row& r) { return !in(r.id, {num(3), num(101), r.g_w}); }},
    {"IndexedNotIn", "{_id} NOT IN (3, 101)", [](const Row& r) { return !in(r.id, {num(3), num(101)}); }},
    // Lists of any length go to the server as one $in over the values each
    // with an exact form in the column's type, under the guard of =; the
    // evaluator checks a long list by a search of its sorted values. The
    // answers are those of the OR of the comparisons.
    {"InListOfOne", "{i} IN (7)", [](const Row& r) { return in(r.i, {num(7)}); }},
    {"InListOf65Integers", in_list("i", numbers_text(-32, 65)), [](const Row& r) { return in(r.i, numbers_of(-32, 65)); }},
    {"NotInListOf65Integers", in_list("i", numbers_text(-32, 65), true),
     [](const Row& r) { return !in(r.i, numbers_of(-32, 65)); }},
    {"InListOf400Doubles", in_list("d", numbers_text(-1, 400, 1, 0.5)),
     [](const Row& r) { return in(r.d, numbers_of(-1, 400, 1, 0.5)); }},
    {"InListOf400IntegersAndANull", in_list("i", with(numbers_text(-199, 399), {"CAST(NULL AS INTEGER)"})),
     [](const Row& r) { return in(r.i, with(numbers_of(-199, 399), {Sql{}})); }},
    {"InListOfIntegersBeyond32Bits", in_list("i", with(numbers_text(1, 20), {"5000000001", "2147483648"})),
     [](const Row& r) { return in(r.i, with(numbers_of(1, 20), {num(5000000001.0L), num(2147483648.0L)})); }},
    {"NotInListWithANull", "{i} NOT IN (1, CAST(NULL AS INTEGER), 3)", [](const Row& r) { return !in(r.i, {num(1), Sql{}, num(3)}); }},
    {"NotInLongListWithANull", in_list("i", with(numbers_text(0, 64), {"CAST(NULL AS INTEGER)"}), true),
     [](const Row& r) { return !in(r.i, with(numbers_of(0, 64), {Sql{}})); }},
    {"InListOfNullsOnly", "{i} IN (CAST(NULL AS INTEGER), CAST(NULL AS DOUBLE))", [](const Row& r) { return in(r.i, {Sql{}, Sql{}}); }},
    // An integer column against integers and doubles: a fraction has no
    // exact integer form, so the list stays the evaluator's; 2.0 has one.
    // (A text beside numbers in one list is refused as a type mismatch.)
    {"InShortListOfMixedTypes", "{i} IN (1, 2.0, 7.5)", [](const Row& r) { return in(r.i, {num(1), num(2), num(7.5)}); }},
    {"InShortListOfExactDoubles", "{i} IN (1, 2.0, 3E0)", [](const Row& r) { return in(r.i, {num(1), num(2), num(3)}); }},
    {"InLongListOfMixedTypes", in_list("i", with({"1", "2.0", "7.5", "-0.5", "5000000001"}, numbers_text(20, 20))),
     [](const Row& r) {
         return in(r.i, with({num(1), num(2), num(7.5), num(-0.5), num(5000000001.0L)}, numbers_of(20, 20)));
     }},
    {"InLongListOfDoublesOverIntegers", in_list("i", numbers_text(-20, 60, 1, 0.5)),
     [](const Row& r) { return in(r.i, numbers_of(-20, 60, 1, 0.5)); }},
    {"InListOf69Texts", in_list("s", texts_text()), [](const Row& r) { return in(r.s, texts_of()); }},
    {"NotInListOf69Texts", in_list("s", texts_text(), true), [](const Row& r) { return !in(r.s, texts_of()); }},
    {"InListOfTimestamps", "{t} IN ({ts '2020-01-05 00:00:00.028'}, {ts '2020-01-05 00:09:00'}, {ts '2020-01-05 00:03:00.5'})",
     [](const Row& r) { return in(r.t, {ts(0, 0, 28), ts(9), ts(3, 0, 500)}); }},
    {"InListOfParameters", "{i} IN (?, ?, 9)", [](const Row& r) { return in(r.i, {num(1), num(7), num(9)}); },
     {int_parameter(1), int_parameter(7)}},
    {"InLongListWithAParameter", in_list("i", with({"?"}, numbers_text(100, 64))),
     [](const Row& r) { return in(r.i, with({num(7)}, numbers_of(100, 64))); }, {int_parameter(7)}},
    {"IndexedInListOf65", in_list("_id", numbers_text(1, 65, 2)), [](const Row& r) { return in(r.id, numbers_of(1, 65, 2)); }},
    {"IndexedInListOf400", in_list("_id", numbers_text(-100, 400)), [](const Row& r) { return in(r.id, numbers_of(-100, 400)); }},
    {"IndexedNotInListOf65", in_list("_id", numbers_text(1, 65, 2), true),
     [](const Row& r) { return !in(r.id, numbers_of(1, 65, 2)); }},
    {"IndexedInListOfMixedTypes", in_list("_id", with({"3", "4.0", "5.5", "6E0"}, numbers_text(140, 20))),
     [](const Row& r) { return in(r.id, with({num(3), num(4), num(5.5), num(6)}, numbers_of(140, 20))); }},
    {"InListsOnTwoColumns", "{_id} IN (101, 102, 103, 104, 105, 150) AND {i} IN (7, 1, 2)",
     [](const Row& r) {
         return in(r.id, {num(101), num(102), num(103), num(104), num(105), num(150)}) && in(r.i, {num(7), num(1), num(2)});
     }},
    {"NotOfAnIn", "NOT ({i} IN (2, 4) OR {d} IN (0.5))",
     [](const Row& r) { return !(in(r.i, {num(2), num(4)}) || in(r.d, {num(0.5)})); }},
    {"Between", "{i} BETWEEN 2 AND 4", [](const Row& r) { return between(r.i, num(2), num(4)); }},
    {"NotBetween", "{i} NOT BETWEEN 2 AND 4", [](const Row& r) { return !between(r.i, num(2), num(4)); }},
    // LIKE over texts longer than the sample's, in either case, with its
    // wildcard and escape characters as data; a prefix of digits goes to
    // the server as a range, one of letters does not (it matches in both
    // cases).
    {"LikePrefix", "{s} LIKE 'a%'", [](const Row& r) { return like(r.s, "a%"); }},
    {"LikeUpperCasePattern", "{s} LIKE 'ZE%'", [](const Row& r) { return like(r.s, "ZE%"); }},
    {"LikeDigitPrefix", "{s} LIKE '4%'", [](const Row& r) { return like(r.s, "4%"); }},
    {"LikeDigitPrefixAndMore", "{s} LIKE '50!% off%' ESCAPE '!'", [](const Row& r) { return like(r.s, "50!% off%", '!'); }},
    {"LikeSuffix", "{s} LIKE '%ING'", [](const Row& r) { return like(r.s, "%ING"); }},
    {"LikeUnderscores", "{s} LIKE 'b_'", [](const Row& r) { return like(r.s, "b_"); }},
    {"LikeOneMultiByteCharacter", "{s} LIKE 'caf_'", [](const Row& r) { return like(r.s, "caf_"); }},
    {"LikeManyPercents", "{s} LIKE '%abc%abc%abc%abc%!'", [](const Row& r) { return like(r.s, "%abc%abc%abc%abc%!"); }},
    {"LikeStarAndQuestionMarkAreCharacters", "{s} LIKE '%*?%'", [](const Row& r) { return like(r.s, "%*?%"); }},
    {"LikeBackslashIsACharacter", "{s} LIKE '%\\'", [](const Row& r) { return like(r.s, "%\\"); }},
    {"LikeEscapedUnderscore", "{s} LIKE '%#_%' {escape '#'}", [](const Row& r) { return like(r.s, "%#_%", '#'); }},
    {"NotLike", "{s} NOT LIKE '%a%'", [](const Row& r) { return !like(r.s, "%a%"); }},
    {"LikeWithAParameter", "{s} LIKE ?", [](const Row& r) { return like(r.s, "%ng"); }, {text_parameter("%ng")}},
    {"LikePrefixInAParameter", "{s} LIKE ?", [](const Row& r) { return like(r.s, "Ab%"); }, {text_parameter("Ab%")}},
    {"LikeLetterPrefixAndMore", "{s} LIKE 'aB_d%' AND {s} LIKE '%h'",
     [](const Row& r) { return like(r.s, "aB_d%") && like(r.s, "%h"); }},
    {"LikeEscapedLetterPrefix", "{s} LIKE 'Z#%%' ESCAPE '#' OR {s} LIKE 'zz%'",
     [](const Row& r) { return like(r.s, "Z#%%", '#') || like(r.s, "zz%"); }},
    {"LikeRegexCharactersInPrefix", "{s} LIKE '50!% off!_n%' ESCAPE '!'",
     [](const Row& r) { return like(r.s, "50!% off!_n%", '!'); }},
    {"LikePrefixOfABlank", "{s} LIKE 'ba %'", [](const Row& r) { return like(r.s, "ba %"); }},
    // CASE, COALESCE and NULLIF in conditions.
    {"SearchedCase", "CASE WHEN {i} > 5 THEN 'big' WHEN {i} >= 0 THEN 'small' END = 'big'",
     [](const Row& r) { return gt(r.i, num(5)); }},
    {"SimpleCase", "CASE {i} WHEN 1 THEN 10 WHEN 2 THEN 20 ELSE 0 END > 5",
     [](const Row& r) { return eq(r.i, num(1)) || eq(r.i, num(2)); }},
    {"CaseWithoutMatchIsNull", "CASE WHEN {i} = 3 THEN 1 END IS NULL", [](const Row& r) { return truth(eq(r.i, num(3)) != T); }},
    {"Coalesce", "COALESCE({i}, {d}, -1) = -1",
     [](const Row& r) { return eq(coalesce(coalesce(r.i, r.d), num(-1)), num(-1)); }},
    {"Nullif", "NULLIF({i}, 7) IS NULL", [](const Row& r) { return is_null(nullif(r.i, num(7))); }},
    // Parameters.
    {"ParameterInteger", "{i} <= ?", [](const Row& r) { return le(r.i, num(4)); }, {int_parameter(4)}},
    {"ParameterOrBranches", "({d} > 0.5 AND ? >= {i}) OR ({t} BETWEEN ? AND ?)",
     [](const Row& r) { return (gt(r.d, num(0.5)) && ge(num(5), r.i)) || between(r.t, ts(5), ts(6, 0, 500)); },
     {int_parameter(5), ts_parameter(5, 0, 0), ts_parameter(6, 0, 500)}},
    // The same shape over fields whose later values the scan reads as
    // stored already: the text "2.5" in the double field d is a row the
    // first branch holds (a filter without its guard hid it from that
    // branch, and the second one left it to the first).
    {"ParameterInAnEarlierBranch", "({d} > 0.5 AND ? >= {g_h}) OR ({t} BETWEEN ? AND ?)",
     [](const Row& r) { return (gt(r.d, num(0.5)) && ge(num(5), r.g_h)) || between(r.t, ts(5), ts(6, 0, 500)); },
     {int_parameter(5), ts_parameter(5, 0, 0), ts_parameter(6, 0, 500)}},
    {"ParameterOverTextInADoubleField", "({g_h} < 12 AND ? >= {d}) OR ({t} BETWEEN ? AND ?)",
     [](const Row& r) { return (lt(r.g_h, num(12)) && ge(num(3), r.d)) || between(r.t, ts(15), ts(15, 30, 0)); },
     {int_parameter(3), ts_parameter(15, 0, 0), ts_parameter(15, 30, 0)}},
    {"ParameterText", "{s} = ?", [](const Row& r) { return eq(r.s, chars("ba")); }, {text_parameter("ba")}},
    {"ParameterTimestamp", "{t} < ?", [](const Row& r) { return lt(r.t, ts(0, 0, 10)); }, {ts_parameter(0, 0, 10)}},
};

// Literals of more than six digits are exact numerics: one with an integer
// equal goes to the server as that integer, and a long list of them is
// searched as one.
const Case long_literal_cases[] = {
    {"IntegerEqualToASevenDigitLiteral", "{i} = 1234567", [](const Row& r) { return eq(r.i, num(1234567)); }},
    {"IntegerAboveASevenDigitLiteral", "{i} > 1000000.000", [](const Row& r) { return gt(r.i, num(1000000)); }},
    {"IntegerInALongListOfLongLiterals",
     "{i} IN (1000000, 1000001, 1000002, 1000003, 1000004, 1000005, 1234567, 2147483648, 5000000001, "
     "6000000000.5, 10000000000, 7, 3)",
     [](const Row& r) {
         return in(r.i,
                   {num(1000000), num(1000001), num(1000002), num(1000003), num(1000004), num(1000005), num(1234567),
                    num(2147483648.0L), num(5000000001.0L), num(6000000000.5L), num(10000000000.0L), num(7), num(3)});
     }},
    {"DoubleInALongListOfLongLiterals",
     "{d} IN (1000000, 1000001, 1000002, 1000003, 1000004, 1000005, 1000006, 1000007, 1000008, 3000000, "
     "10000000000, 2.5, 1)",
     [](const Row& r) {
         return in(r.d,
                   {num(1000000), num(1000001), num(1000002), num(1000003), num(1000004), num(1000005), num(1000006),
                    num(1000007), num(1000008), num(3000000), num(10000000000.0L), num(2.5), num(1)});
     }},
};

// IN lists whose literals go to the server in the column's type: an
// integer or a date of another type than the column's beside values of
// the column's own, and a list whose last value has no form in the
// column's type after several that had one (the list then stays the
// evaluator's).
const Case converted_list_cases[] = {
    {"DatesAndATimestampOverTimestamps", "{t} IN ({d '2020-01-05'}, {d '2020-01-06'}, {ts '2020-01-05 00:09:00'})",
     [](const Row& r) {
         return in(r.t, {ts(0), time_of(utc(2020, 1, 6, 0, 0, 0, 0)), ts(9)});
     }},
    {"IntegersAndAFractionOverDoubles", "{d} IN (1, 3, 2.5, 1234567)",
     [](const Row& r) {
         return in(r.d, {num(1), num(3), num(2.5), num(1234567)});
     }},
    {"ConvertedValuesBeforeOneWithoutAnInteger", "{i} IN (2.0, 1234567, 7, 5000000001)",
     [](const Row& r) {
         return in(r.i, {num(2), num(1234567), num(7), num(5000000001.0L)});
     }},
};

// A date meets a timestamp as midnight of its day, whichever side of the
// comparison it is written on.
const Case date_literal_cases[] = {
    {"DateLiteralBeforeTimestamps", "{d '2020-01-05'} < {t}", [](const Row& r) { return lt(ts(0), r.t); }},
    {"DateLiteralEqualToTimestamps", "{d '2020-01-05'} = {t}", [](const Row& r) { return eq(ts(0), r.t); }},
    {"DateLiteralNotEqualToTimestamps", "{d '2020-01-05'} <> {t}", [](const Row& r) { return ne(ts(0), r.t); }},
    {"DateLiteralAtOrAfterTimestamps", "{d '2020-01-05'} >= {t}", [](const Row& r) { return ge(ts(0), r.t); }},
    {"TimestampsAfterADateLiteral", "{t} > {d '2020-01-05'}", [](const Row& r) { return gt(r.t, ts(0)); }},
};

// A parameter keeps the type it is bound as, whatever the column it is
// compared with: 3.25 bound as a DOUBLE is not the INTEGER 3.
const Case bound_type_cases[] = {
    {"DoubleOverIntegers", "{i} >= ?", [](const Row& r) { return ge(r.i, num(3.25)); }, {double_parameter(3.25)}},
    {"DoubleLeftOfIntegers", "? > {i}", [](const Row& r) { return gt(num(2.5), r.i); }, {double_parameter(2.5)}},
    {"DoubleBetween",
     "{i} BETWEEN ? AND 6",
     [](const Row& r) { return between(r.i, num(2.5), num(6)); },
     {double_parameter(2.5)}},
    {"DoubleInAList",
     "{i} IN (?, 3)",
     [](const Row& r) {
         return in(r.i, {num(7.5), num(3)});
     },
     {double_parameter(7.5)}},
    {"DoubleOverANestedField", "{g_h} < ?", [](const Row& r) { return lt(r.g_h, num(1.5)); }, {double_parameter(1.5)}},
    {"DecimalOverIntegers", "{i} >= ?", [](const Row& r) { return ge(r.i, num(2.5)); }, {decimal_parameter("2.50")}},
    {"DecimalOverNested", "{g_h} >= ?", [](const Row& r) { return ge(r.g_h, num(1.25)); }, {decimal_parameter("1.25")}},
    {"DecimalOverDoubles", "{d} <= ?", [](const Row& r) { return le(r.d, num(2.75)); }, {decimal_parameter("2.75")}},
};

// The condition with the columns put in: as they are, or each inside an
// expression that keeps it from the server.
std::string condition(const char* where, bool defeated) {
    static const std::map<std::string, std::string> wrapped = {
        {"i", "(i + 0)"},     {"d", "(d + 0)"},     {"s", "(s || '')"}, {"t", "(t + 0)"},
        {"g_w", "(g_w + 0)"}, {"g_h", "(g_h + 0)"}, {"f", "(f + 0)"}, {"_id", "(_id + 0)"},
    };
    std::string out;
    for (const char* p = where; *p; ++p) {
        if (*p != '{' || (p[1] == 't' && p[2] == 's' && p[3] == ' ')) {
            out += *p;
            continue;
        }
        const char* close = std::strchr(p, '}');
        const std::string name(p + 1, close);
        const auto w = wrapped.find(name);
        if (w == wrapped.end()) {
            out += *p;
            continue;
        }
        out += defeated ? w->second : name;
        p = close;
    }
    return out;
}

std::string ids_text(const std::set<int>& ids) {
    std::string out;
    for (int id : ids) out += std::to_string(id) + " ";
    return out;
}

// The collection loaded and a connection to it, with further data source
// keys when a test asks for them.
class MixedCollection : public tv::testing::LiveFixture {
protected:
    MixedCollection() : LiveFixture("pushdown") {}
    // The fixture's SetUp: the documents loaded and the connection made
    // with the further data-source keys given.
    void open(const std::vector<std::string>& keys = {}) {
        LiveFixture::SetUp();
        if (!ready()) return;
        uri = server.uri;
        load();
        if (HasFatalFailure()) return;
        std::vector<std::string> all = {"Preview = " + std::to_string(sampled_documents)};
        all.insert(all.end(), keys.begin(), keys.end());
        connect_plain(all);
    }

    void load() {
        tv::testing::DocumentClient server(uri);
        if (!server) return;
        // The sample must be the regular documents: the first the server
        // returns.
        tv::testing::DocumentList written;
        for (const Document& doc : documents) written.adopt(to_bson(doc));
        server.insert_in_order(database, "mixed", written, sampled_documents);
    }

    // The _id of every row, or the diagnostics of a failure.
    std::set<int> run(const std::string& sql, const std::vector<Parameter>& parameters, std::string* failure) {
        std::set<int> ids;
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
        std::vector<SQLLEN> lengths(parameters.size() + 1, 0);
        SQLRETURN rc = SQLPrepare(stmt, sql_text(sql), SQL_NTS);
        for (size_t n = 0; SQL_SUCCEEDED(rc) && n < parameters.size(); ++n) {
            const Parameter& p = parameters[n];
            const SQLUSMALLINT number = static_cast<SQLUSMALLINT>(n + 1);
            if (p.kind == Parameter::Integer) {
                rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                                      const_cast<int32_t*>(&p.integer), 0, nullptr);
            } else if (p.kind == Parameter::Chars) {
                lengths[n] = static_cast<SQLLEN>(p.chars.size());
                rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, p.chars.size(), 0,
                                      const_cast<char*>(p.chars.c_str()), 0, &lengths[n]);
            } else if (p.kind == Parameter::Double) {
                rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0,
                                      const_cast<double*>(&p.real), 0, nullptr);
            } else if (p.kind == Parameter::Decimal) {
                const size_t point = p.chars.find('.');
                const SQLSMALLINT scale =
                    static_cast<SQLSMALLINT>(point == std::string::npos ? 0 : p.chars.size() - point - 1);
                lengths[n] = static_cast<SQLLEN>(p.chars.size());
                rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, 15, scale,
                                      const_cast<char*>(p.chars.c_str()), 0, &lengths[n]);
            } else {
                rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3,
                                      const_cast<SQL_TIMESTAMP_STRUCT*>(&p.timestamp), 0, nullptr);
            }
        }
        if (SQL_SUCCEEDED(rc)) rc = SQLExecute(stmt);
        while (SQL_SUCCEEDED(rc)) {
            rc = SQLFetch(stmt);
            if (!SQL_SUCCEEDED(rc)) break;
            SQLINTEGER id = 0;
            SQLLEN indicator = 0;
            rc = SQLGetData(stmt, 1, SQL_C_SLONG, &id, 0, &indicator);
            if (SQL_SUCCEEDED(rc)) ids.insert(id);
        }
        if (rc != SQL_NO_DATA) *failure = describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt));
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return ids;
    }

    const std::vector<Document> documents = fixture();
    std::string uri;
};

class LivePushdown : public MixedCollection, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        if (GetParam().pending) GTEST_SKIP() << GetParam().pending;
        open();
    }
};

TEST_P(LivePushdown, RowsAreThoseTheDocumentsSatisfy) {
    const Case& c = GetParam();
    std::set<int> expected;
    for (const Document& doc : documents)
        if (c.expected(row_of(doc)) == T) expected.insert(doc.id);
    for (const bool defeated : {false, true}) {
        const std::string sql = "SELECT _id FROM mixed WHERE " + condition(c.where, defeated);
        std::string failure;
        const std::set<int> actual = run(sql, c.parameters, &failure);
        EXPECT_EQ(failure, "") << sql;
        EXPECT_EQ(actual, expected) << sql << "\n  expected: " << ids_text(expected) << "\n  actual:   "
                                    << ids_text(actual);
    }
}

// COUNT(*) under the same condition counts those rows, whether the server
// counts them (where its filter is exact) or the engine does.
TEST_P(LivePushdown, CountIsTheNumberOfRowsTheDocumentsSatisfy) {
    const Case& c = GetParam();
    int expected = 0;
    for (const Document& doc : documents) expected += c.expected(row_of(doc)) == T ? 1 : 0;
    for (const bool defeated : {false, true}) {
        const std::string sql = "SELECT COUNT(*) FROM mixed WHERE " + condition(c.where, defeated);
        std::string failure;
        const std::set<int> counted = run(sql, c.parameters, &failure);
        EXPECT_EQ(failure, "") << sql;
        EXPECT_EQ(counted, std::set<int>{expected}) << sql;
    }
}

INSTANTIATE_TEST_SUITE_P(Where, LivePushdown, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(LongLiterals, LivePushdown, ::testing::ValuesIn(long_literal_cases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(ConvertedLists, LivePushdown, ::testing::ValuesIn(converted_list_cases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(DateLiterals, LivePushdown, ::testing::ValuesIn(date_literal_cases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(BoundTypes, LivePushdown, ::testing::ValuesIn(bound_type_cases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// What the scan hands the server, as the back-end's log shows it: a LIKE
// whose pattern begins with characters that have no other case goes as the
// range of texts with that prefix; one that begins with a letter (which
// matches in either case) or a wildcard goes as nothing; an IN list goes as
// one $in. The rows are those of the same query with
// push-down defeated either way.
class LivePushdownLog : public MixedCollection {
protected:
    void SetUp() override {
        log_path = std::filesystem::temp_directory_path() / (tv::testing::unique_name("pushdown") + ".log");
        open({"Logging = yes", "LogFile = " + log_path.string()});
    }
    void TearDown() override {
        MixedCollection::TearDown();
        // The disconnect is logged too: the log goes after it.
        SQLDisconnect(connection.dbc);
        std::filesystem::remove(log_path);
    }

    // The filters the back-end logged while the query ran.
    std::vector<std::string> filters_of(const std::string& sql, std::set<int>* ids) {
        const size_t before = filters().size();
        std::string failure;
        *ids = run(sql, {}, &failure);
        EXPECT_EQ(failure, "") << sql;
        std::vector<std::string> all = filters();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end());
    }
    std::vector<std::string> filters() { return logged("query: "); }
    // The text after `marker` of each line of the log that holds it.
    std::vector<std::string> logged(const std::string& marker) {
        std::vector<std::string> out;
        std::ifstream in(log_path);
        for (std::string line; std::getline(in, line);)
            if (auto at = line.find(marker); at != std::string::npos) out.push_back(line.substr(at + marker.size()));
        return out;
    }

    std::filesystem::path log_path;
};

TEST_F(LivePushdownLog, InListsAndLikePrefixesAsTheLogShowsThem) {
    struct Case {
        const char* where;               // or, starting with a select item, what follows SELECT
        size_t filters;                  // one per OR branch the optimiser made; 0: not counted
        std::vector<std::string> pushed; // each in one filter or another
        std::vector<std::string> not_pushed;
        bool no_rows = false;
    };
    const std::vector<Case> cases = {
        {"{s} LIKE '4%'", 1, {R"("$gte" : "4")", R"("$lt" : "5)"}, {}},
        // The prefix ends before the letter; its trailing blank is the
        // back-end's to handle as texts compare.
        {"{s} LIKE '50!% o%' ESCAPE '!'", 1, {R"("$gte" : "50%)", R"("$lt" : "50%!)"}, {}},
        // A letter matches in either case: from the first one on the prefix
        // goes as an anchored $regex with both cases, the characters a
        // regex would read otherwise escaped.
        {"{s} LIKE 'ze%'", 1, {R"("$regex" : "^[Zz][Ee]")"}, {"$gte", "$lt"}},
        {"{s} LIKE 'Ab.c*(%'", 1, {R"("$regex" : "^[Aa][Bb]\\.[Cc]\\*\\(")"}, {"$gte", "$lt"}, true},
        {"{s} LIKE 'ab_d%'", 1, {R"("$regex" : "^[Aa][Bb]")"}, {"$gte", "$lt", "[Dd]"}},
        {"{s} LIKE '4%'", 1, {}, {"$regex"}},
        {"{s} LIKE '50!% o%' ESCAPE '!'", 1, {R"("$regex" : "^50\\%")"}, {}},
        {"{s} LIKE '%4'", 1, {}, {"$gte", "$lt", "$regex"}},
        {"{s} NOT LIKE '4%'", 1, {}, {"$gte", "$lt"}},
        // A list goes as one $in, indexed field or not, any length; texts
        // as the range of each value's blank-padded equals. A value without
        // an exact form in the column's type keeps the list the evaluator's.
        {"{i} IN (1, 3, 7)", 1, {R"("i" : { "$in" : [ 1, 3, 7 ] })"}, {}},
        {in_list("i", numbers_text(0, 400)), 1, {R"("i" : { "$in" : [ 0, 1, 2, )", "399 ]"}, {}},
        {"{i} IN (1, 2.5)", 1, {}, {"\"i\""}},
        {"{s} IN ('ba', '42')", 1, {R"("s" : { "$gte" : "ba", "$lt" : "ba!" })", R"("s" : { "$gte" : "42", "$lt" : "42!" })"}, {"$in"}},
        {"{_id} IN (3, 101, 150)", 1, {R"("_id" : { "$in" : [ 3, 101, 150 ] })"}, {}},
        {"{_id} NOT IN (3, 101, 150)", 1, {}, {"$in"}},
        // A join's lists become OR branches only while the branches stay
        // within the cap (4 x 4 here): the third list stays whole and goes
        // to its table as one $in, rather than all three staying OR chains
        // that nothing could be pushed from.
        {"a._id FROM mixed a, mixed b, mixed c WHERE a._id = b._id AND b._id = c._id AND a._id IN (1, 2, 3, 4) "
         "AND b._id IN (1, 2, 3, 5) AND c._id IN (1, 2, 3, 4, 6)",
         0, {R"("_id" : { "$in" : [ 1, 2, 3, 4, 6 ] })"}, {}},
    };
    // Literals of more than six digits are exact numerics: one with an
    // integer equal goes as that integer, alone or in a list.
    const std::vector<Case> long_literals = {
        {"{i} IN (1234567, 1000000, 3)", 1, {R"("i" : { "$in" : [ 1234567, 1000000, 3 ] })"}, {}},
        {"{i} = 1234567", 1, {R"("i" : 1234567)"}, {}},
        {"{i} IN (1234567, 1000000.5)", 1, {}, {"\"i\""}},
    };
    for (const std::vector<Case>* table : {&cases, &long_literals})
        for (const Case& c : *table) {
            std::set<int> rows, defeated_rows;
            const bool whole = std::strncmp(c.where, "a._id FROM", 10) == 0;
            auto statement = [&](bool defeated) {
                return whole ? "SELECT " + std::string(c.where)
                             : "SELECT _id FROM mixed WHERE " + condition(c.where, defeated);
            };
            const std::string sql = statement(false);
            const std::vector<std::string> sent = filters_of(sql, &rows);
            filters_of(statement(true), &defeated_rows);
            EXPECT_EQ(rows, defeated_rows) << sql;
            EXPECT_EQ(rows.empty(), c.no_rows) << sql;
            std::string all;
            for (const std::string& f : sent) all += f + "\n";
            std::cout << "[ LOGGED   ] " << sql << "\n" << all;
            if (c.filters) {
                EXPECT_EQ(sent.size(), c.filters) << sql << "\n" << all;
            }
            for (const std::string& p : c.pushed) EXPECT_NE(all.find(p), std::string::npos) << sql << "\n" << all;
            for (const std::string& p : c.not_pushed) EXPECT_EQ(all.find(p), std::string::npos) << sql << "\n" << all;
        }
}

// COUNT(*) answered by the server's count where the back-end's filter is
// exact: "clean" holds in i and d nothing but the sampled types, NULLs and
// missing fields (its other fields hold what they like past the sample),
// "mixed" other types in every field, and "arrays" an array in i. Each
// count must equal the rows the test computes from the documents and the
// count with push-down defeated; the log shows whether the server counted.
std::vector<Document> clean_fixture() {
    std::vector<Document> docs;
    for (int k = 1; k <= sampled_documents; ++k) docs.push_back(regular(k));
    const std::vector<std::function<void(Document&)>> changes = {
        [](Document& x) { x.i = null(); },
        [](Document& x) { x.i = missing(); },
        [](Document& x) { x.d = null(); },
        [](Document& x) { x.d = missing(); },
        [](Document& x) { x.i = missing(), x.d = missing(); },
        [](Document& x) { x.s = int32(5); },
        [](Document& x) { x.s = sub_document(3); },
        [](Document& x) { x.s = text(std::string(300, 'q')); },
        [](Document& x) { x.s = null(), x.t = null(); },
        [](Document& x) { x.t = missing(); },
        [](Document& x) { x.g = missing(), x.g_w = missing(), x.g_h = missing(), x.f = int32(2); },
        [](Document& x) { x.i = int32(-7), x.d = dbl(-2.5); },
        [](Document& x) { x.i = int32(2147483647), x.d = dbl(1e300); },
    };
    int k = sampled_documents;
    for (const auto& change : changes) {
        Document doc = regular(++k);
        change(doc);
        docs.push_back(doc);
    }
    return docs;
}

class LiveServerCount : public LivePushdownLog {
protected:
    void SetUp() override {
        LivePushdownLog::SetUp();
        if (!ready()) return;
        tv::testing::DocumentClient client(uri);
        if (!client) return;
        tv::testing::DocumentList written, arrays;
        for (const Document& doc : clean) written.adopt(to_bson(doc));
        client.insert_in_order(database, "clean", written, sampled_documents);
        // The last document holds an array in i.
        for (const Document& doc : clean) {
            Document copy = doc;
            if (doc.id == clean.back().id) copy.i = missing();
            bson_t* b = to_bson(copy);
            if (doc.id == clean.back().id) {
                bson_t list;
                BSON_APPEND_ARRAY_BEGIN(b, "i", &list);
                BSON_APPEND_INT32(&list, "0", 5);
                BSON_APPEND_INT32(&list, "1", 1);
                bson_append_array_end(b, &list);
            }
            arrays.adopt(b);
        }
        client.insert_in_order(database, "arrays", arrays, sampled_documents);
    }

    const std::vector<Document> clean = clean_fixture();
};

TEST_F(LiveServerCount, CountsTheRowsTheConditionKeeps) {
    if (!ready()) return;
    enum Counted { ByServer, ByEngine };
    struct Case {
        const char* table;
        const char* select; // the select list
        const char* where;  // empty: none
        Counted counted;
        // Of the table's documents; none: the rows of the query's condition
        // with push-down defeated.
        std::function<Truth(const Row&)> keeps;
        std::vector<Parameter> parameters = {};
        std::vector<std::string> sent = {}; // in the count's filter
    };
    auto all = [](const Row&) { return T; };
    const std::vector<Case> cases = {
        {"clean", "COUNT(*)", "", ByServer, all},
        {"mixed", "COUNT(*)", "", ByServer, all},
        {"clean", "COUNT(*)", "{i} >= 3", ByServer, [](const Row& r) { return ge(r.i, num(3)); }, {}, {R"("$gte" : 3)"}},
        {"clean", "COUNT(*)", "{i} = ?", ByServer, [](const Row& r) { return eq(r.i, num(4)); }, {int_parameter(4)},
         {R"("i" : 4)"}},
        {"clean", "COUNT(*)", "{i} > 2 AND {d} <= 2.5 AND {i} < 9", ByServer,
         [](const Row& r) { return gt(r.i, num(2)) && le(r.d, num(2.5)) && lt(r.i, num(9)); }, {},
         {R"("$gt" : 2)", R"("$lte" : 2.5)", R"("$lt" : 9)"}},
        {"clean", "COUNT(*)", "{t} < {ts '2020-01-05 00:05:00'}", ByServer, [](const Row& r) { return lt(r.t, ts(5)); }},
        {"clean", "COUNT(*)", "{i} >= 100", ByServer, [](const Row& r) { return ge(r.i, num(100)); }},
        {"clean", "COUNT(*)", "{i} BETWEEN 2 AND 5", ByServer, [](const Row& r) { return between(r.i, num(2), num(5)); }},
        // Conditions the server would not decide as the engine does.
        {"mixed", "COUNT(*)", "{i} >= 3", ByEngine, [](const Row& r) { return ge(r.i, num(3)); }},
        {"arrays", "COUNT(*)", "{i} >= 3", ByEngine, nullptr},
        {"clean", "COUNT(*)", "{s} = 'ba'", ByEngine, [](const Row& r) { return eq(r.s, chars("ba")); }},
        {"clean", "COUNT(*)", "{i} <> 3", ByEngine, [](const Row& r) { return ne(r.i, num(3)); }},
        {"clean", "COUNT(*)", "{i} IN (1, 2)", ByEngine, [](const Row& r) { return in(r.i, {num(1), num(2)}); }},
        {"clean", "COUNT(*)", "{i} >= 3 OR {d} < 1", ByEngine,
         [](const Row& r) { return ge(r.i, num(3)) || lt(r.d, num(1)); }},
        {"clean", "COUNT(*)", "{i} >= 3 AND {i} + 0 < 8", ByEngine,
         [](const Row& r) { return ge(r.i, num(3)) && lt(r.i, num(8)); }},
        {"clean", "COUNT(*)", "{i} < 2.5", ByEngine, [](const Row& r) { return lt(r.i, num(2.5)); }},
        {"clean", "COUNT(*)", "{i} IS NULL", ByEngine, [](const Row& r) { return is_null(r.i); }},
        {"clean", "COUNT(*)", "{s} LIKE '4%'", ByEngine, [](const Row& r) { return like(r.s, "4%"); }},
        {"clean", "COUNT(*)", "{d} = {g_w}", ByEngine, [](const Row& r) { return eq(r.d, r.g_w); }},
        // Not the plain form.
        {"clean", "COUNT(i)", "", ByEngine, [](const Row& r) { return truth(r.i.kind != Sql::Null); }},
        {"clean", "COUNT(DISTINCT _id)", "", ByEngine, all},
        {"clean", "COUNT(*) + 0", "{i} >= 3", ByEngine, [](const Row& r) { return ge(r.i, num(3)); }},
    };
    for (const Case& c : cases) {
        const std::vector<Document>& docs = std::string(c.table) == "mixed" ? documents : clean;
        int expected = 0;
        std::string failure;
        if (c.keeps)
            for (const Document& doc : docs) expected += c.keeps(row_of(doc)) == T ? 1 : 0;
        else
            expected = static_cast<int>(
                run(std::string("SELECT _id FROM ") + c.table + " WHERE " + condition(c.where, true), c.parameters, &failure)
                    .size());
        EXPECT_EQ(failure, "") << c.where;
        for (const bool defeated : {false, true}) {
            std::string sql = std::string("SELECT ") + c.select + " FROM " + c.table;
            if (*c.where) sql += std::string(" WHERE ") + condition(c.where, defeated);
            const size_t before = logged("count: ").size();
            const std::set<int> counted = run(sql, c.parameters, &failure);
            EXPECT_EQ(failure, "") << sql;
            EXPECT_EQ(counted, std::set<int>{expected}) << sql;
            const std::vector<std::string> sent = logged("count: ");
            const bool by_server = sent.size() > before;
            EXPECT_EQ(by_server, c.counted == ByServer && (!defeated || !*c.where)) << sql;
            for (const std::string& part : c.sent)
                if (by_server) {
                    EXPECT_NE(sent.back().find(part), std::string::npos) << sql << "\n" << sent.back();
                }
        }
    }
}

// A virtual table's rows are the elements of its collection's arrays: its
// count is theirs, never the collection's document count, which the table
// the schema database describes over the same collection is counted by.
TEST_F(LiveServerCount, AVirtualTableCountsTheElementsOfItsArrays) {
    if (!ready()) return;
    tv::testing::DocumentClient client(uri);
    const std::string md = database + "_md";
    struct dropped {
        tv::testing::DocumentClient& client;
        const std::string& name;
        ~dropped() { client.drop(name); }
    } md_dropped{client, md};
    for (const char* doc : {R"({"_id": 1, "tags": ["red", "blue", "red"]})", R"({"_id": 2, "tags": ["green"]})",
                            R"({"_id": 3})", R"({"_id": 4, "tags": []})", R"({"_id": 5, "tags": "plain"})"})
        client.insert_json(database, "things", doc);
    const std::string key = R"("sql_catalog": ")" + database + R"(", "sql_schema": "dbo", )";
    auto table = [&](const char* name, bool virtual_array) {
        client.insert_json(md, "tables",
                           "{" + key + R"("sql_table": ")" + name + R"(", "mongo_name": "things", "mongo_database": ")" +
                               database + R"(", "type": "TABLE", "virtual_array": )" + (virtual_array ? "true" : "false") +
                               "}");
    };
    auto column = [&](const char* name, int index, const char* column_name, const char* path, int sql_type,
                      int mongo_type, int length) {
        client.insert_json(md, "columns",
                           "{" + key + R"("sql_table": ")" + name + R"(", "index": )" + std::to_string(index) +
                               R"(, "sql_name": ")" + column_name + R"(", "mongo_name": ")" + path +
                               R"(", "sql_type": )" + std::to_string(sql_type) + R"(, "mongo_type": )" +
                               std::to_string(mongo_type) + R"(, "length": )" + std::to_string(length) +
                               R"(, "visible": true})");
    };
    table("tags", true);
    column("tags", 1, "_id", "_id", SQL_INTEGER, 16, 0);
    column("tags", 2, "tags$index", "tags", SQL_INTEGER, -1, 0);
    column("tags", 3, "tags$value", "tags", SQL_VARCHAR, -2, 100);
    table("things", false);
    column("things", 1, "_id", "_id", SQL_INTEGER, 16, 0);
    const std::filesystem::path virtual_log = log_path.string() + ".virtual";
    config.add_dsn("virtual", {"Server = " + server.address(), "Database = " + database, "MD_Server = " + server.address(),
                               "MD_Database = " + md, "Logging = yes", "LogFile = " + virtual_log.string()});
    {
        tv::testing::OdbcConnection other;
        ASSERT_TRUE(SQL_SUCCEEDED(other.connect("virtual"))) << describe(other.diags());
        const struct {
            const char* sql;
            const char* count;
            bool by_server;
        } cases[] = {
            {"SELECT COUNT(*) FROM tags", "4.000000", false},
            {"SELECT COUNT(*) FROM tags WHERE _id >= 2", "1.000000", false},
            {"SELECT COUNT(*) FROM things", "5.000000", true},
            {"SELECT COUNT(*) FROM things WHERE _id >= 2", "4.000000", true},
        };
        for (const auto& c : cases) {
            size_t before = 0;
            {
                std::ifstream in(virtual_log);
                for (std::string line; std::getline(in, line);) before += line.find("count: ") != std::string::npos;
            }
            EXPECT_EQ(tv::testing::query_rows(other.dbc, c.sql), tv::testing::ResultRows{c.count}) << c.sql;
            size_t after = 0;
            std::ifstream in(virtual_log);
            for (std::string line; std::getline(in, line);) after += line.find("count: ") != std::string::npos;
            EXPECT_EQ(after > before, c.by_server) << c.sql;
        }
    }
    std::filesystem::remove(virtual_log);
}

TEST(LivePushdownFixture, LaterDocumentsDifferFromTheSample) {
    const std::vector<Document> docs = fixture();
    ASSERT_GE(docs.size(), 150u);
    std::set<int> kinds;
    for (size_t n = sampled_documents; n < docs.size(); ++n)
        for (const Field* f : {&docs[n].i, &docs[n].d, &docs[n].s, &docs[n].t, &docs[n].g, &docs[n].f})
            kinds.insert(f->kind);
    for (int kind : {Field::Missing, Field::Null, Field::Int64, Field::Double, Field::Text, Field::Bool, Field::Date,
                     Field::SubDocument})
        EXPECT_TRUE(kinds.count(kind)) << "no later document holds kind " << kind;
}

// IN lists over a field and an _id sampled as Int32 whose later documents
// hold the same numbers as Int64, double and Decimal128 (which the v1 test
// server cannot store), text, NULL and nothing: pushed ($in with its guard)
// or not (a fraction in the list), short or long enough to be searched, the
// rows are those the documents hold and those of the list with push-down
// defeated.
class LiveInListOverNumericTypes : public tv::testing::LiveFixture {
protected:
    LiveInListOverNumericTypes() : LiveFixture("inlisttypes") {}
    void SetUp() override {
        LiveFixture::SetUp();
        if (!ready()) return;
        if (!server.v2) GTEST_SKIP() << "the v1 test server cannot store Decimal128 (a MongoDB server can)";
        auto dec = [](const char* digits) { return std::string(R"({"$numberDecimal": ")") + digits + R"("})"; };
        documents->insert_json_in_order(
            database, "t",
            {R"({"_id": 1, "n": 7, "tag": "a"})", R"({"_id": 2, "n": 3, "tag": "b"})", R"({"_id": 3, "n": 5, "tag": "c"})",
             R"({"_id": {"$numberLong": "4"}, "n": {"$numberLong": "7"}, "tag": "d"})",
             R"({"_id": 5.5, "n": 7.0, "tag": "e"})", R"({"_id": )" + dec("6") + R"(, "n": )" + dec("7.0") + R"(, "tag": "f"})",
             R"({"_id": 7, "n": )" + dec("7.5") + R"(, "tag": "g"})", R"({"_id": 8, "n": )" + dec("1E+1") + R"(, "tag": "h"})",
             R"({"_id": 9, "n": null, "tag": "i"})", R"({"_id": 10, "tag": "j"})", R"({"_id": 11, "n": "3", "tag": "k"})",
             R"({"_id": 12, "n": 2.5, "tag": "l"})"},
            3);
        connect_plain({"Preview = 3"});
    }
};

TEST_F(LiveInListOverNumericTypes, RowsAreThoseTheDocumentsHold) {
    std::string long_tail;
    for (int k = 100; k < 120; ++k) long_tail += ", " + std::to_string(k);
    const struct {
        std::string where; // {c} the column, which the defeated form wraps
        tv::testing::ResultRows tags;
    } cases[] = {
        {"{n} IN (7, 10, 3)", {"a", "b", "d", "e", "f", "h", "k"}},
        {"{n} IN (7, 10, 3" + long_tail + ")", {"a", "b", "d", "e", "f", "h", "k"}},
        {"{n} NOT IN (7, 10, 3" + long_tail + ")", {"c", "g", "l"}},
        {"{n} IN (7.5, 2.5" + long_tail + ")", {"g", "l"}},
        {"{_id} IN (1, 4, 6, 8)", {"a", "d", "f", "h"}},
        {"{_id} IN (1, 4, 5.5, 6, 8" + long_tail + ")", {"a", "d", "e", "f", "h"}},
    };
    for (const auto& c : cases)
        for (const bool defeated : {false, true}) {
            std::string where = c.where;
            for (const char* name : {"n", "_id"}) {
                const std::string mark = std::string("{") + name + "}";
                if (const size_t at = where.find(mark); at != std::string::npos)
                    where.replace(at, mark.size(), defeated ? std::string("(") + name + " + 0)" : std::string(name));
            }
            const std::string sql = "SELECT tag FROM t WHERE " + where;
            const tv::testing::ResultRows rows = tv::testing::query_rows(connection.dbc, sql);
            EXPECT_EQ(rows, c.tags) << sql << tv::testing::rows_text(rows);
        }
}

// The back-end learns once per connection whether the server names every
// BSON type in $type, and shapes every guard after it. A server that
// refuses some type numbers may say so only when it has a document to
// compare: a collection emptied after its description, queried, then
// filled again, must still be queried in the form that server takes.
class LiveTypeNumbers : public tv::testing::LiveFixture {
protected:
    LiveTypeNumbers() : LiveFixture("typenumbers") {}
};

TEST_F(LiveTypeNumbers, AnEmptyCollectionTeachesNothing) {
    if (!ready()) return;
    auto fill = [&] {
        for (int k = 1; k <= 3; ++k)
            documents->insert_json(database, "t",
                                   R"({"_id": )" + std::to_string(k) + R"(, "n": )" + std::to_string(k) + "}");
    };
    fill();
    connect_plain();
    EXPECT_EQ(tv::testing::query_rows(connection.dbc, "SELECT _id FROM t"),
              (tv::testing::ResultRows{"1.000000", "2.000000", "3.000000"}));
    mongoc_collection_t* c = mongoc_client_get_collection(documents->client, database.c_str(), "t");
    bson_t all = BSON_INITIALIZER;
    bson_error_t error;
    ASSERT_TRUE(mongoc_collection_delete_many(c, &all, nullptr, nullptr, &error)) << error.message;
    mongoc_collection_destroy(c);
    EXPECT_EQ(tv::testing::query_rows(connection.dbc, "SELECT _id FROM t WHERE n = 1"), tv::testing::ResultRows{});
    fill();
    EXPECT_EQ(tv::testing::query_rows(connection.dbc, "SELECT _id FROM t WHERE n = 2"),
              tv::testing::ResultRows{"2.000000"});
}

} // namespace
