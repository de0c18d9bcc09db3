// Decimal128 values end to end through unixODBC's driver manager: read in
// every C type an application asks for, compared in WHERE (as written and
// with push-down defeated), sorted, grouped and summed, written by INSERT
// and changed by searched UPDATE, each write read back with libmongoc.
//
// The sample (Preview = 3) sees the first three documents of each
// collection; the rest, written after them in the same ordered insert,
// hold what the sample never saw: Decimal128 in fields sampled as Int32 or
// Double, other numbers in a field sampled as Decimal128, and the values at
// a decimal's edges (negative zero, NaN, the infinities, large exponents,
// more digits than a double keeps). A field sampled as Decimal128 is a text
// column holding the decimal's own digits; a number column keeps every
// digit of a decimal stored past its sample.
//
// A server that cannot store Decimal128 (the v1 test server) skips every
// case; a MongoDB server stores them as the v2 server does.
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "c_values.h"
#include "documents.h"
#include "live_fixture.h"
#include "odbc_fixture.h"
#include "test_server.h"

namespace {

using tv::testing::describe;
using tv::testing::sql_text;

std::string dec(const std::string& digits) { return R"({"$numberDecimal": ")" + digits + R"("})"; }
std::string int64(long long v) { return R"({"$numberLong": ")" + std::to_string(v) + R"("})"; }

// ---------------------------------------------------------------------------
// Exact decimal numbers, to compute from the documents what a comparison,
// an ordering or a sum gives.

struct Exact {
    bool negative = false;
    std::string digits = "0"; // no leading zeros
    int scale = 0;            // digits after the point, trailing zeros removed
};

// Digits with an optional point and exponent, as a decimal, an integer or
// an exactly representable double prints; nullopt for NaN and the
// infinities, which no comparison with a number keeps.
std::optional<Exact> exact_of(const std::string& text) {
    Exact x;
    size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) x.negative = text[i++] == '-';
    std::string digits;
    int scale = 0;
    bool point = false;
    for (; i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.'); ++i) {
        if (text[i] == '.') point = true;
        else digits += text[i], scale += point ? 1 : 0;
    }
    if (digits.empty()) return std::nullopt;
    if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) scale -= std::stoi(text.substr(i + 1));
    if (scale < 0) digits.append(static_cast<size_t>(-scale), '0'), scale = 0;
    while (scale > 0 && digits.back() == '0') digits.pop_back(), --scale;
    if (static_cast<int>(digits.size()) <= scale) digits.insert(0, static_cast<size_t>(scale + 1 - digits.size()), '0');
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - scale - 1));
    x.digits = digits;
    x.scale = scale;
    if (x.digits.find_first_not_of('0') == std::string::npos) x.negative = false;
    return x;
}

int compare(const Exact& a, const Exact& b) {
    if (a.negative != b.negative) return a.negative ? -1 : 1;
    const int sign = a.negative ? -1 : 1;
    const std::string ai = a.digits.substr(0, a.digits.size() - a.scale);
    const std::string bi = b.digits.substr(0, b.digits.size() - b.scale);
    if (ai.size() != bi.size()) return ai.size() < bi.size() ? -sign : sign;
    std::string af = a.digits.substr(ai.size()), bf = b.digits.substr(bi.size());
    const size_t n = std::max(af.size(), bf.size());
    af.resize(n, '0');
    bf.resize(n, '0');
    const int c = (ai + af).compare(bi + bf);
    return c < 0 ? -sign : c > 0 ? sign : 0;
}

std::string text_of(const Exact& x) {
    std::string t = x.digits;
    if (x.scale > 0) t.insert(t.size() - x.scale, ".");
    return (x.negative ? "-" : "") + t;
}

// a + b, exactly.
Exact add(const Exact& a, const Exact& b) {
    const int scale = std::max(a.scale, b.scale);
    auto units = [scale](const Exact& x) { return x.digits + std::string(static_cast<size_t>(scale - x.scale), '0'); };
    std::string p = units(a), q = units(b);
    const size_t n = std::max(p.size(), q.size()) + 1;
    p.insert(0, n - p.size(), '0');
    q.insert(0, n - q.size(), '0');
    std::string r(n, '0');
    bool negative = a.negative;
    if (a.negative == b.negative) {
        int carry = 0;
        for (size_t i = n; i-- > 0;) {
            const int d = (p[i] - '0') + (q[i] - '0') + carry;
            r[i] = static_cast<char>('0' + d % 10), carry = d / 10;
        }
    } else {
        if (p < q) std::swap(p, q), negative = b.negative;
        int borrow = 0;
        for (size_t i = n; i-- > 0;) {
            int d = (p[i] - '0') - (q[i] - '0') - borrow;
            borrow = d < 0;
            r[i] = static_cast<char>('0' + (d + 10) % 10);
        }
    }
    if (scale > 0) r.insert(r.size() - scale, ".");
    Exact sum = *exact_of(r);
    sum.negative = negative && sum.digits.find_first_not_of('0') != std::string::npos;
    return sum;
}

// ---------------------------------------------------------------------------
// Documents

// A stored value with its BSON type: "dec 1.10", "int32 7", "int64 7",
// "double 2.5", "text abc", "null"; "missing" without the field.
std::string stored_form(const bson_t* document, const char* field) {
    bson_iter_t i;
    if (!bson_iter_init_find(&i, document, field)) return "missing";
    char text[BSON_DECIMAL128_STRING + 64];
    switch (bson_iter_type(&i)) {
    case BSON_TYPE_DECIMAL128: {
        bson_decimal128_t d;
        bson_iter_decimal128(&i, &d);
        bson_decimal128_to_string(&d, text);
        return std::string("dec ") + text;
    }
    case BSON_TYPE_INT32: return "int32 " + std::to_string(bson_iter_int32(&i));
    case BSON_TYPE_INT64: return "int64 " + std::to_string(bson_iter_int64(&i));
    case BSON_TYPE_DOUBLE: std::snprintf(text, sizeof text, "double %.17g", bson_iter_double(&i)); return text;
    case BSON_TYPE_UTF8: return std::string("text ") + bson_iter_utf8(&i, nullptr);
    case BSON_TYPE_NULL: return "null";
    default: return "type " + std::to_string(static_cast<int>(bson_iter_type(&i)));
    }
}

// The number a stored value is, exactly: nullopt for null, a missing field,
// NaN and the infinities.
std::optional<Exact> stored_number(const std::string& form) {
    for (const char* prefix : {"dec ", "int32 ", "int64 ", "double "})
        if (form.rfind(prefix, 0) == 0) return exact_of(form.substr(std::strlen(prefix)));
    return std::nullopt;
}

// The sample of each collection is its first three documents.

// A field sampled as Decimal128 at three scales; past the sample, equal
// decimals of other scales, a decimal's edges, other numbers, null.
const std::vector<std::string> amounts = {
    R"({"_id": 1, "d": )" + dec("1.10") + "}",
    R"({"_id": 2, "d": )" + dec("2.125") + "}",
    R"({"_id": 3, "d": )" + dec("-0.5") + "}",
    R"({"_id": 4, "d": )" + dec("1.00") + "}",
    R"({"_id": 5, "d": )" + dec("-0") + "}",
    R"({"_id": 6, "d": )" + dec("1E+30") + "}",
    R"({"_id": 7, "d": )" + dec("1.2E+3") + "}",
    R"({"_id": 8, "d": )" + dec("1E-30") + "}",
    R"({"_id": 9, "d": )" + dec("12345678901234567890.123456789") + "}",
    R"({"_id": 10, "d": )" + dec("12345678901234567890.1") + "}",
    R"({"_id": 11, "d": )" + dec("NaN") + "}",
    R"({"_id": 12, "d": )" + dec("Infinity") + "}",
    R"({"_id": 13, "d": )" + dec("-Infinity") + "}",
    R"({"_id": 14, "d": 7})",
    R"({"_id": 15, "d": 2.5})",
    R"({"_id": 16, "d": )" + int64(-3) + "}",
    R"({"_id": 17, "d": null})",
    R"({"_id": 18})",
};

// n sampled as Int32, f as Double; past the sample both hold Decimal128.
const std::vector<std::string> counts = {
    R"({"_id": 1, "n": 1, "f": 1.5})",
    R"({"_id": 2, "n": 2, "f": 2.5})",
    R"({"_id": 3, "n": 3, "f": 0.25})",
    R"({"_id": 4, "n": )" + dec("2.5") + R"(, "f": )" + dec("0.1") + "}",
    R"({"_id": 5, "n": )" + dec("12345678901234567890.123456789") + R"(, "f": )" +
        dec("12345678901234567890.123456789") + "}",
    R"({"_id": 6, "n": )" + dec("1E+30") + R"(, "f": )" + dec("NaN") + "}",
    R"({"_id": 7, "n": )" + dec("-0") + R"(, "f": )" + dec("Infinity") + "}",
    R"({"_id": 8, "n": )" + dec("4.000") + R"(, "f": )" + dec("-Infinity") + "}",
    R"({"_id": 9, "n": )" + dec("9223372036854775808") + R"(, "f": )" + dec("1E-30") + "}",
    R"({"_id": 10, "n": )" + dec("-7") + R"(, "f": )" + dec("1.2E+3") + "}",
    R"({"_id": 11, "n": )" + dec("1E+100") + R"(, "f": )" + dec("1E+100") + "}",
};

// Decimals no type of the engine holds: beyond every double, and with more
// digits than an exact numeric and a double keep.
const std::vector<std::string> beyond = {
    R"({"_id": 1, "v": 1})",
    R"({"_id": 2, "v": 2})",
    R"({"_id": 3, "v": 3})",
    R"({"_id": 4, "v": )" + dec("1E+400") + "}",
    R"({"_id": 5, "v": )" + dec("-1E-400") + "}",
    R"({"_id": 6, "v": )" + dec("1234567890123456789012345678901234E+10") + "}",
};

// v and e sampled as Int32. Past the sample v holds one value in five
// representations (Decimal128 1.0 and 1.00, Int32, Int64, Double) and two
// values that agree in their first twenty digits; e holds integers and
// decimals only, whose sum no double keeps.
const std::vector<std::string> mixed = {
    R"({"_id": 1, "v": 0, "e": 1})",
    R"({"_id": 2, "v": 1, "e": 2})",
    R"({"_id": 3, "v": 2, "e": 3})",
    R"({"_id": 4, "v": )" + dec("1.0") + R"(, "e": )" + dec("0.1") + "}",
    R"({"_id": 5, "v": )" + dec("1.00") + R"(, "e": )" + dec("0.1") + "}",
    R"({"_id": 6, "v": )" + int64(1) + R"(, "e": )" + dec("0.1") + "}",
    R"({"_id": 7, "v": 1.0, "e": )" + dec("0.1") + "}",
    R"({"_id": 8, "v": )" + dec("2.5") + R"(, "e": )" + dec("0.1") + "}",
    R"({"_id": 9, "v": 2.5, "e": )" + dec("0.1") + "}",
    R"({"_id": 10, "v": )" + dec("0.25") + R"(, "e": )" + dec("0.1") + "}",
    R"({"_id": 11, "v": )" + dec("-0") + R"(, "e": )" + dec("0.1") + "}",
    R"({"_id": 12, "v": )" + dec("12345678901234567890.123456789") + R"(, "e": )" + dec("0.1") + "}",
    R"({"_id": 13, "v": )" + dec("12345678901234567890.1") + R"(, "e": )" + dec("0.1") + "}",
    R"({"_id": 14, "v": )" + dec("-3.75") + R"(, "e": )" + int64(5000000001) + "}",
    R"({"_id": 15, "v": )" + dec("1E+30") + R"(, "e": )" + dec("12345678901234567890.123456789") + "}",
    R"({"_id": 16, "v": null, "e": )" + dec("-0.000000001") + "}",
    R"({"_id": 17, "e": null})",
};

// k sampled as Int32, d as Decimal128, n as Int32; past the sample n holds
// Decimal128 and d an Int32.
const std::vector<std::string> ledger = {
    R"({"_id": 1, "k": 1, "d": )" + dec("1.10") + R"(, "n": 10})",
    R"({"_id": 2, "k": 2, "d": )" + dec("2.125") + R"(, "n": 20})",
    R"({"_id": 3, "k": 3, "d": )" + dec("-0.5") + R"(, "n": 30})",
    R"({"_id": 4, "k": 6, "d": )" + dec("1.00") + R"(, "n": )" + dec("2.5") + "}",
    R"({"_id": 5, "k": 7, "d": 7, "n": )" + dec("12345678901234567890.123456789") + "}",
    R"({"_id": 6, "k": 8, "d": )" + dec("1E+3") + R"(, "n": 40})",
};

class LiveDecimal : public tv::testing::LiveFixture {
protected:
    LiveDecimal() : LiveFixture("decimal") {}
    void SetUp() override {
        LiveFixture::SetUp();
        if (!ready()) return;
        // The one place this test tells the servers apart: a MongoDB server
        // stores Decimal128, the v1 test server refuses it.
        if (!server.v2) GTEST_SKIP() << "the v1 test server cannot store Decimal128 (a MongoDB server can)";
        documents->drop(database);
        for (const auto& [collection, docs] :
             {std::pair{"amounts", &amounts}, {"counts", &counts}, {"beyond", &beyond}, {"mixed", &mixed},
              {"ledger", &ledger}, {"ledger_r", &ledger}})
            documents->insert_json_in_order(database, collection, *docs, 3);
        connect_plain({"Preview = 3"}, true);
    }

    std::string diags(SQLHSTMT s = SQL_NULL_HSTMT) {
        return describe(tv::testing::diagnostics(SQL_HANDLE_STMT, s ? s : stmt));
    }

    SQLRETURN run(const std::string& sql) {
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_UNBIND);
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        return SQLExecDirect(stmt, sql_text(sql), SQL_NTS);
    }

    // One field of every document of a collection, by _id, as stored_form
    // shows it.
    std::map<int, std::string> stored(const char* collection, const char* field) {
        std::map<int, std::string> out;
        mongoc_collection_t* c = mongoc_client_get_collection(documents->client, database.c_str(), collection);
        bson_t filter = BSON_INITIALIZER;
        mongoc_cursor_t* cursor = tv::testing::find_each_once(c, &filter);
        const bson_t* document = nullptr;
        while (mongoc_cursor_next(cursor, &document)) {
            bson_iter_t id;
            if (bson_iter_init_find(&id, document, "_id"))
                out[static_cast<int>(bson_iter_as_int64(&id))] = stored_form(document, field);
        }
        bson_error_t error;
        EXPECT_FALSE(mongoc_cursor_error(cursor, &error)) << error.message;
        mongoc_cursor_destroy(cursor);
        mongoc_collection_destroy(c);
        return out;
    }

    // The value of column 2 read with SQLGetData in one C type, as
    // c_value_text shows it, with the warnings in brackets; "ERR <states>"
    // for a failed read.
    std::string cell(SQLSMALLINT c_type) {
        unsigned char buffer[512] = {};
        SQLLEN indicator = 0;
        const SQLRETURN rc = SQLGetData(stmt, 2, c_type, buffer, sizeof buffer, &indicator);
        if (!SQL_SUCCEEDED(rc)) return "ERR " + tv::testing::sqlstates(stmt);
        std::string text = tv::testing::c_value_text(c_type, buffer, indicator);
        if (c_type == SQL_C_CHAR && indicator != SQL_NULL_DATA) text = text.substr(0, text.rfind('#'));
        if (rc == SQL_SUCCESS_WITH_INFO) text += " [" + tv::testing::sqlstates(stmt) + "]";
        return text;
    }

    // "SELECT _id, column FROM collection" read in a C type, by _id; a
    // failed fetch is a test failure.
    std::map<int, std::string> read_as(const char* collection, const char* column, SQLSMALLINT c_type) {
        std::map<int, std::string> out;
        const std::string sql = std::string("SELECT _id, ") + column + " FROM " + collection;
        EXPECT_TRUE(SQL_SUCCEEDED(run(sql))) << sql << "\n" << diags();
        for (;;) {
            const SQLRETURN rc = SQLFetch(stmt);
            if (rc == SQL_NO_DATA) break;
            if (!SQL_SUCCEEDED(rc)) {
                ADD_FAILURE() << sql << ": fetch " << diags();
                break;
            }
            SQLINTEGER id = 0;
            SQLLEN indicator = 0;
            SQLGetData(stmt, 1, SQL_C_SLONG, &id, 0, &indicator);
            out[id] = cell(c_type);
        }
        SQLCloseCursor(stmt);
        return out;
    }

    // The _ids a query returns, ascending, or "ERR <states>".
    std::string ids(const std::string& sql) {
        std::set<int> found;
        if (!SQL_SUCCEEDED(run(sql))) return "ERR " + tv::testing::sqlstates(stmt);
        for (;;) {
            const SQLRETURN rc = SQLFetch(stmt);
            if (rc == SQL_NO_DATA) break;
            if (!SQL_SUCCEEDED(rc)) return "ERR " + tv::testing::sqlstates(stmt);
            SQLINTEGER id = 0;
            SQLLEN indicator = 0;
            SQLGetData(stmt, 1, SQL_C_SLONG, &id, 0, &indicator);
            found.insert(id);
        }
        SQLCloseCursor(stmt);
        return joined(found);
    }

    static std::string joined(const std::set<int>& found) {
        std::string out;
        for (int id : found) out += (out.empty() ? "" : " ") + std::to_string(id);
        return out;
    }

    // A one-row query's cells as text.
    std::vector<std::string> one_row(const std::string& sql) {
        const auto rows = tv::testing::ordered_rows(connection.dbc, sql);
        EXPECT_EQ(rows.size(), 1u) << sql;
        return rows.empty() ? std::vector<std::string>{} : rows[0];
    }
};

// The numeric structure c_value_text shows for a value at a precision and
// scale, computed from its decimal digits.
std::string numeric_text(int precision, int scale, const std::string& value) {
    const bool negative = value[0] == '-';
    std::string digits;
    for (char c : value)
        if (c >= '0' && c <= '9') digits += c;
    unsigned __int128 m = 0;
    for (char c : digits) m = m * 10 + static_cast<unsigned>(c - '0');
    std::string out = std::to_string(precision) + "," + std::to_string(scale) + "," + (negative ? "0" : "1") + ",";
    char hex[3];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned>((m >> (8 * i)) & 0xFF));
        out += hex;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Descriptions and reads

// A field the sample saw only as Decimal128 is a text column of the
// default length, whatever the scales of its decimals; so is one whose
// sample also met another number, before the decimal or after it.
TEST_F(LiveDecimal, ASampledDecimalIsTextOfTheDefaultLength) {
    const std::string first = R"({"_id": 1, "x": )", second = R"({"_id": 2, "x": )";
    documents->insert_json_in_order(database, "int_then_dec", {first + "1}", second + dec("2.5") + "}"}, 2);
    documents->insert_json_in_order(database, "dec_then_int", {first + dec("2.5") + "}", second + "1}"}, 2);
    documents->insert_json_in_order(database, "dec_then_double", {first + dec("12.5") + "}", second + "0.5}"}, 2);
    for (const char* sql : {"SELECT d FROM amounts", "SELECT x FROM int_then_dec", "SELECT x FROM dec_then_int",
                            "SELECT x FROM dec_then_double"}) {
        ASSERT_TRUE(SQL_SUCCEEDED(run(sql))) << sql << "\n" << diags();
        SQLSMALLINT type = 0, digits = -1, nullable = 0;
        SQLULEN size = 0;
        ASSERT_EQ(SQLDescribeCol(stmt, 1, nullptr, 0, nullptr, &type, &size, &digits, &nullable), SQL_SUCCESS);
        EXPECT_EQ(type, SQL_VARCHAR) << sql;
        EXPECT_EQ(size, 255u) << sql;
        EXPECT_EQ(digits, 0) << sql;
    }
}

// As text a Decimal128 reads as its own digits (scale, exponent and sign
// as stored: 1.00 is not 1, -0 is not 0), through SQLGetData and through a
// bound column alike; other numbers in the field read in their own forms.
TEST_F(LiveDecimal, TextIsTheStoredDigits) {
    std::map<int, std::string> expected;
    for (const auto& [id, form] : stored("amounts", "d")) {
        if (form.rfind("dec ", 0) == 0) expected[id] = form.substr(4);
        else if (form.rfind("int", 0) == 0) expected[id] = form.substr(form.find(' ') + 1);
        else if (form == "double 2.5") expected[id] = "2.500000";
        else expected[id] = "NULL";
    }
    EXPECT_EQ(expected.size(), amounts.size());
    EXPECT_EQ(read_as("amounts", "d", SQL_C_CHAR), expected);

    ASSERT_TRUE(SQL_SUCCEEDED(run("SELECT _id, d FROM amounts"))) << diags();
    SQLINTEGER id = 0;
    char text[64] = "";
    SQLLEN id_indicator = 0, indicator = 0;
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, &id_indicator), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, text, sizeof text, &indicator), SQL_SUCCESS);
    std::map<int, std::string> bound;
    while (SQL_SUCCEEDED(SQLFetch(stmt))) bound[id] = indicator == SQL_NULL_DATA ? "NULL" : text;
    EXPECT_EQ(bound, expected);
}

// A decimal stored past the sample in a number column keeps its value: as
// text every digit, as an integer or a double what that type holds (01S07
// for a fraction dropped, 22003 beyond its range), as SQL_C_NUMERIC the
// exact digits at the decimal's own scale. NaN and the infinities are the
// doubles they are.
TEST_F(LiveDecimal, ANumberColumnReadsADecimalWhole) {
    const std::string big = "12345678901234567890.123456789", huge = "1000000000000000000000000000000";
    const struct {
        const char* column;
        int id;
        std::string as_text, as_numeric, as_double, as_long, as_bigint;
    } cases[] = {
        {"n", 1, "1", numeric_text(10, 0, "1"), "1", "1", "1"},
        {"n", 4, "2.5", numeric_text(2, 1, "25"), "2.5", "2 [01S07]", "2 [01S07]"},
        {"n", 5, big, numeric_text(29, 9, big), "1.2345678901234567e+19", "ERR 22003", "ERR 22003"},
        {"n", 6, huge, numeric_text(31, 0, huge), "1e+30", "ERR 22003", "ERR 22003"},
        {"n", 7, "0", numeric_text(10, 0, "0"), "0", "0", "0"},
        {"n", 8, "4", numeric_text(10, 0, "4"), "4", "4", "4"},
        {"n", 9, "9223372036854775808", numeric_text(19, 0, "9223372036854775808"), "9.2233720368547758e+18",
         "ERR 22003", "ERR 22003"},
        {"n", 10, "-7", numeric_text(10, 0, "-7"), "-7", "-7", "-7"},
        {"n", 11, "1e+100", "ERR 22003", "1e+100", "ERR 22003", "ERR 22003"},
        {"f", 1, "1.5", numeric_text(15, 0, "2"), "1.5", "1 [01S07]", "1 [01S07]"},
        {"f", 4, "0.1", numeric_text(1, 1, "1"), "0.10000000000000001", "0 [01S07]", "0 [01S07]"},
        {"f", 5, big, numeric_text(29, 9, big), "1.2345678901234567e+19", "ERR 22003", "ERR 22003"},
        {"f", 6, "nan", "ERR 22003", "nan", "ERR 22003", "ERR 22003"},
        {"f", 7, "inf", "ERR 22003", "inf", "ERR 22003", "ERR 22003"},
        {"f", 8, "-inf", "ERR 22003", "-inf", "ERR 22003", "ERR 22003"},
        {"f", 9, "0.000000000000000000000000000001", numeric_text(30, 30, "1"), "1.0000000000000001e-30",
         "0 [01S07]", "0 [01S07]"},
        {"f", 10, "1200", numeric_text(15, 0, "1200"), "1200", "1200", "1200"},
    };
    std::map<std::string, std::map<int, std::string>> reads;
    for (const char* column : {"n", "f"})
        for (SQLSMALLINT c_type : {SQL_C_CHAR, SQL_C_NUMERIC, SQL_C_DOUBLE, SQL_C_SLONG, SQL_C_SBIGINT})
            reads[column + std::to_string(c_type)] = read_as("counts", column, c_type);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " of _id " + std::to_string(c.id));
        auto in = [&](SQLSMALLINT c_type) { return reads[c.column + std::to_string(c_type)][c.id]; };
        EXPECT_EQ(in(SQL_C_CHAR), c.as_text);
        EXPECT_EQ(in(SQL_C_NUMERIC), c.as_numeric);
        EXPECT_EQ(in(SQL_C_DOUBLE), c.as_double);
        EXPECT_EQ(in(SQL_C_SLONG), c.as_long);
        EXPECT_EQ(in(SQL_C_SBIGINT), c.as_bigint);
    }
}

// The text column of a field sampled as Decimal128 read into number C
// types: each text as the number it spells, exponent included (1.2E+3 is
// 1200, 1E+30 beyond every integer), a fraction dropped with 01S07; as
// SQL_C_NUMERIC at the scale the text column is described with (0), the
// nearest whole number, ties to even, with every digit a double would lose
// (20 of them, 31 for 1E+30); NaN and the infinities have no exact number
// (22003).
TEST_F(LiveDecimal, ATextColumnReadsTheNumberItSpells) {
    const auto longs = read_as("amounts", "d", SQL_C_SLONG);
    const std::map<int, std::string> expected_longs = {
        {1, "1 [01S07]"}, {2, "2 [01S07]"}, {3, "0 [01S07]"}, {4, "1"},         {5, "0"},
        {6, "ERR 22003"}, {7, "1200"},      {8, "0 [01S07]"}, {9, "ERR 22003"}, {14, "7"},
        {15, "2 [01S07]"}, {16, "-3"},      {17, "NULL"},     {18, "NULL"},
    };
    for (const auto& [id, expected] : expected_longs) EXPECT_EQ(longs.at(id), expected) << "_id " << id;

    const std::map<int, std::string> expected_numerics = {
        {1, numeric_text(0, 0, "1")},
        {2, numeric_text(0, 0, "2")},
        {3, numeric_text(0, 0, "0")},
        {4, numeric_text(0, 0, "1")},
        {5, numeric_text(0, 0, "0")},
        {6, numeric_text(0, 0, "1000000000000000000000000000000")},
        {7, numeric_text(0, 0, "1200")},
        {8, numeric_text(0, 0, "0")},
        {9, numeric_text(0, 0, "12345678901234567890")},
        {10, numeric_text(0, 0, "12345678901234567890")},
        {11, "ERR 22003"},
        {12, "ERR 22003"},
        {13, "ERR 22003"},
        {14, numeric_text(0, 0, "7")},
        {15, numeric_text(0, 0, "2")},
        {16, numeric_text(0, 0, "-3")},
        {17, "NULL"},
        {18, "NULL"},
    };
    EXPECT_EQ(read_as("amounts", "d", SQL_C_NUMERIC), expected_numerics);
}

// Bound columns in a rowset of many rows read what SQLGetData reads, a
// decimal past the sample of a number column included.
TEST_F(LiveDecimal, BoundColumnsReadWhatSQLGetDataReads) {
    const auto n_text = read_as("counts", "n", SQL_C_CHAR), f_text = read_as("counts", "f", SQL_C_CHAR);
    const auto n_double = read_as("counts", "n", SQL_C_DOUBLE);
    constexpr SQLULEN rows = 16;
    SQLINTEGER id[rows] = {};
    char n[rows][64] = {}, f[rows][64] = {};
    double nd[rows] = {};
    SQLLEN id_ind[rows] = {}, n_ind[rows] = {}, f_ind[rows] = {}, nd_ind[rows] = {};
    SQLULEN fetched = 0;
    SQLUSMALLINT status[rows] = {};
    ASSERT_TRUE(SQL_SUCCEEDED(run("SELECT _id, n, f, n FROM counts"))) << diags();
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0);
    SQLBindCol(stmt, 1, SQL_C_SLONG, id, 0, id_ind);
    SQLBindCol(stmt, 2, SQL_C_CHAR, n, sizeof n[0], n_ind);
    SQLBindCol(stmt, 3, SQL_C_CHAR, f, sizeof f[0], f_ind);
    SQLBindCol(stmt, 4, SQL_C_DOUBLE, nd, 0, nd_ind);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt))) << diags();
    EXPECT_EQ(fetched, counts.size());
    for (SQLULEN r = 0; r < fetched; ++r) {
        SCOPED_TRACE("_id " + std::to_string(id[r]));
        EXPECT_EQ(status[r], SQL_ROW_SUCCESS);
        EXPECT_EQ(n[r], n_text.at(id[r]));
        EXPECT_EQ(f[r], f_text.at(id[r]));
        EXPECT_EQ(tv::testing::c_value_text(SQL_C_DOUBLE, reinterpret_cast<unsigned char*>(&nd[r]), nd_ind[r]),
                  n_double.at(id[r]));
    }
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
}

// A decimal no type of the engine holds (beyond every double's range, or
// with more digits than an exact numeric and a double keep) is 22003 in
// every C type, never an infinity, a zero or a rounded value.
TEST_F(LiveDecimal, ADecimalNoTypeHoldsIsOutOfRange) {
    for (SQLSMALLINT c_type : {SQL_C_CHAR, SQL_C_NUMERIC, SQL_C_DOUBLE, SQL_C_SBIGINT}) {
        const auto got = read_as("beyond", "v", c_type);
        for (int id : {4, 5, 6}) EXPECT_EQ(got.at(id), "ERR 22003") << "_id " << id << " as C type " << c_type;
        EXPECT_EQ(got.at(1).substr(0, 1), "1");
    }
    EXPECT_EQ(ids("SELECT _id FROM beyond WHERE v < 5 AND _id < 4"), "1 2 3");
    EXPECT_EQ(ids("SELECT _id FROM beyond WHERE v > 0"), "ERR 22003");
}

// A scrollable cursor keeps a decimal of 29 digits whole in a number
// column's cell, as the forward-only cursor gives it.
TEST_F(LiveDecimal, AScrollableCursorKeepsEveryDigit) {
    SQLFreeStmt(stmt, SQL_CLOSE);
    const auto static_cursor = reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, static_cursor, 0)));
    const char* sql = "SELECT _id, n FROM counts WHERE _id < 11 ORDER BY _id";
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, sql_text(sql), SQL_NTS))) << diags();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 5)));
    EXPECT_EQ(cell(SQL_C_CHAR), "12345678901234567890.123456789");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_LAST, 0)));
    EXPECT_EQ(cell(SQL_C_CHAR), "-7");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 6)));
    EXPECT_EQ(cell(SQL_C_CHAR), "1000000000000000000000000000000");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 4)));
    EXPECT_EQ(cell(SQL_C_CHAR), "2.5");
}

// ---------------------------------------------------------------------------
// Comparisons

// What a comparison keeps, computed from the documents: every stored
// number by its exact value (1.0, 1.00, Int32 1, Int64 1 and Double 1.0
// are one value), null, a missing field, NaN and the infinities unknown.
struct Condition {
    const char* op; // "=", "<>", "<", "<=", ">", ">=", or "between" (from, to)
    std::string from, to{};
};

bool holds(const Condition& c, const Exact& x) {
    const int order = compare(x, *exact_of(c.from));
    const std::string op = c.op;
    if (op == "=") return order == 0;
    if (op == "<>") return order != 0;
    if (op == "<") return order < 0;
    if (op == "<=") return order <= 0;
    if (op == ">") return order > 0;
    if (op == ">=") return order >= 0;
    return order >= 0 && compare(x, *exact_of(c.to)) <= 0;
}

std::string where_text(const std::string& column, const Condition& c) {
    if (std::string(c.op) == "between") return column + " BETWEEN " + c.from + " AND " + c.to;
    return column + " " + c.op + " " + c.from;
}

const Condition comparisons[] = {
    {"=", "1"},
    {"=", "1.0"},
    {"=", "1.000"},
    {"<>", "1"},
    {">", "1"},
    {">=", "2.5"},
    {"<", "0"},
    {"<=", "0"},
    {"=", "0"},
    {"=", "2.5"},
    {"=", "12345678901234567890.123456789"},
    {"=", "12345678901234567890.1"},
    {">", "12345678901234567890.1"},
    {"=", "1000000000000000000000000000000"},
    {">", "999999999999999999999999999999.5"},
    {"=", "1200"},
    {"between", "1", "2.125"},
    {"between", "0", "0.000000000000000000000000000001"},
};

// The rows each comparison keeps, from the documents, on a number column
// whose documents past the sample hold Decimal128 (v), as written (pushed
// to the server with the guard that fetches the other types) and with
// push-down defeated (v + 0).
TEST_F(LiveDecimal, ANumberColumnComparesDecimalsByValue) {
    const auto values = stored("mixed", "v");
    for (const Condition& c : comparisons) {
        std::set<int> expected;
        for (const auto& [id, form] : values)
            if (const auto x = stored_number(form); x && holds(c, *x)) expected.insert(id);
        for (const std::string column : {"v", "v + 0"}) {
            const std::string sql = "SELECT _id FROM mixed WHERE " + where_text(column, c);
            EXPECT_EQ(ids(sql), joined(expected)) << sql;
        }
    }
}

// The same comparisons on the text column of a field sampled as
// Decimal128: a text compares with a number as the number it spells (an
// exponent included), and a text that spells none (NaN, Infinity) is
// unknown; with the column in a text expression (d || '') alike.
TEST_F(LiveDecimal, ADecimalTextComparesWithNumbersByValue) {
    const auto values = stored("amounts", "d");
    for (const Condition& c : comparisons) {
        std::set<int> expected;
        for (const auto& [id, form] : values)
            if (const auto x = stored_number(form); x && holds(c, *x)) expected.insert(id);
        for (const std::string column : {"d", "d || ''"}) {
            const std::string sql = "SELECT _id FROM amounts WHERE " + where_text(column, c);
            EXPECT_EQ(ids(sql), joined(expected)) << sql;
        }
    }
    // Against a text the comparison is of texts: the digits as stored.
    EXPECT_EQ(ids("SELECT _id FROM amounts WHERE d = '1.00'"), "4");
    EXPECT_EQ(ids("SELECT _id FROM amounts WHERE d = 'NaN'"), "11");
}

// ---------------------------------------------------------------------------
// Sorting, grouping and set functions

// ORDER BY a number column puts the rows in the order of their values, the
// NULLs first, whatever the representation (ties in any order); GROUP BY
// makes one group of 1.0, 1.00, Int32 1, Int64 1 and Double 1.0, and one of
// Decimal128 2.5 and Double 2.5; with the column in an expression alike.
TEST_F(LiveDecimal, NumbersSortAndGroupByValue) {
    const auto values = stored("mixed", "v");
    for (const std::string key : {"v", "v + 0"}) {
        const std::string sql = "SELECT _id, " + key + " FROM mixed ORDER BY " + key;
        const auto rows = tv::testing::ordered_rows(connection.dbc, sql);
        ASSERT_EQ(rows.size(), values.size()) << sql;
        std::optional<Exact> last;
        bool numbers = false;
        std::set<int> seen;
        for (const auto& row : rows) {
            const int id = std::stoi(row[0]);
            seen.insert(id);
            const auto x = stored_number(values.at(id));
            if (!x) {
                EXPECT_FALSE(numbers) << sql << ": a NULL after a number, _id " << id;
                EXPECT_EQ(row[1], "NULL") << sql;
                continue;
            }
            numbers = true;
            EXPECT_EQ(compare(*exact_of(row[1]), *x), 0) << sql << ": _id " << id << " reads " << row[1];
            if (last) {
                EXPECT_LE(compare(*last, *x), 0) << sql << ": _id " << id << " after " << text_of(*last);
            }
            last = x;
        }
        EXPECT_EQ(seen.size(), values.size()) << sql;
    }
    for (const std::string key : {"v", "v + 0"}) {
        std::map<std::string, int> expected; // a group's value, exactly, and its rows
        for (const auto& [id, form] : values) {
            const auto x = stored_number(form);
            ++expected[x ? text_of(*x) : "NULL"];
        }
        std::map<std::string, int> got;
        const std::string sql = "SELECT " + key + ", COUNT(*) FROM mixed GROUP BY " + key;
        for (const auto& row : tv::testing::ordered_rows(connection.dbc, sql)) {
            ASSERT_EQ(row.size(), 2u) << sql << ": " << row[0];
            const auto x = row[0] == "NULL" ? std::nullopt : exact_of(row[0]);
            got[x ? text_of(*x) : row[0]] += std::stoi(row[1]);
        }
        EXPECT_EQ(got, expected) << sql;
        EXPECT_EQ(got["1"], 5) << sql;
        EXPECT_EQ(got["2.5"], 2) << sql;
    }
}

// SUM and AVG over integers and decimals are exact: ten decimals 0.1 and
// a 29-digit decimal add up to the digits the test computes, as no sum of
// doubles would; MIN and MAX give the stored values whole; COUNT counts
// the values that are not NULL. The same over e + 0, which the server
// never sees.
TEST_F(LiveDecimal, SetFunctionsOverDecimalsAreExact) {
    Exact sum;
    int count = 0;
    std::optional<Exact> least, most;
    for (const auto& [id, form] : stored("mixed", "e")) {
        const auto x = stored_number(form);
        if (!x) continue;
        sum = add(sum, *x);
        ++count;
        if (!least || compare(*x, *least) < 0) least = x;
        if (!most || compare(*x, *most) > 0) most = x;
    }
    ASSERT_EQ(text_of(sum), "12345678906234567898.123456788");
    const long double mean = std::strtold(text_of(sum).c_str(), nullptr) / count;
    for (const std::string e : {"e", "e + 0"}) {
        const std::string sql = "SELECT SUM(" + e + "), AVG(" + e + "), MIN(" + e + "), MAX(" + e + "), COUNT(" + e +
                                "), COUNT(*) FROM mixed";
        const auto row = one_row(sql);
        ASSERT_EQ(row.size(), 6u) << sql << "\n" << (row.empty() ? "" : row[0]);
        EXPECT_EQ(compare(*exact_of(row[0]), sum), 0) << sql << ": SUM " << row[0];
        EXPECT_NEAR(std::strtold(row[1].c_str(), nullptr) / mean, 1.0L, 1e-15L) << sql << ": AVG " << row[1];
        EXPECT_EQ(compare(*exact_of(row[2]), *least), 0) << sql << ": MIN " << row[2];
        EXPECT_EQ(compare(*exact_of(row[3]), *most), 0) << sql << ": MAX " << row[3];
        EXPECT_EQ(row[4], std::to_string(count)) << sql;
        EXPECT_EQ(row[5], std::to_string(mixed.size())) << sql;
    }
    // Ten tenths are one, exactly.
    EXPECT_EQ(compare(*exact_of(one_row("SELECT SUM(e) FROM mixed WHERE _id BETWEEN 4 AND 13")[0]), *exact_of("1")), 0);
    // MIN and MAX of a column whose decimals past the sample outrun every
    // double keep their digits.
    const auto extremes = one_row("SELECT MIN(v), MAX(v) FROM mixed WHERE _id <> 15");
    ASSERT_EQ(extremes.size(), 2u);
    EXPECT_EQ(extremes[0], "-3.75");
    EXPECT_EQ(extremes[1], "12345678901234567890.123456789");
}

// A text column (a field sampled as Decimal128) has no sum: SUM is
// refused, never a sum of the digits before a point or an exponent; a
// CAST to DECIMAL gives the exact sum of the values it spells.
TEST_F(LiveDecimal, ADecimalTextSumsThroughACast) {
    EXPECT_FALSE(SQL_SUCCEEDED(run("SELECT SUM(d) FROM amounts")));
    Exact sum;
    for (const auto& [id, form] : stored("amounts", "d"))
        if (const auto x = stored_number(form); x && id != 6 && id != 8) sum = add(sum, *x);
    const auto row =
        one_row("SELECT SUM(CAST(d AS DECIMAL(38,9))) FROM amounts WHERE _id NOT IN (6, 8, 11, 12, 13)");
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(compare(*exact_of(row[0]), sum), 0) << row[0] << " against " << text_of(sum);
    EXPECT_EQ(one_row("SELECT CAST(d AS DECIMAL(38,0)) FROM amounts WHERE _id = 6"),
              std::vector<std::string>{"1000000000000000000000000000000"});
    EXPECT_EQ(one_row("SELECT CAST(d AS DECIMAL(10,1)) FROM amounts WHERE _id = 7"), std::vector<std::string>{"1200"});
}

// ---------------------------------------------------------------------------
// Writes

// A parameter of an INSERT: its C type, SQL type, size and digits, and its
// bytes.
struct Parameter {
    SQLSMALLINT c_type, sql_type;
    SQLULEN size;
    SQLSMALLINT digits;
    std::vector<unsigned char> bytes;
};

template <typename T> std::vector<unsigned char> bytes_of(const T& v) {
    const auto* p = reinterpret_cast<const unsigned char*>(&v);
    return {p, p + sizeof v};
}
std::vector<unsigned char> text_bytes(const std::string& t) { return {t.begin(), t.end()}; }

SQL_NUMERIC_STRUCT numeric_struct(int precision, int scale, unsigned long long magnitude, bool negative = false) {
    SQL_NUMERIC_STRUCT n{};
    n.precision = static_cast<SQLCHAR>(precision);
    n.scale = static_cast<SQLSCHAR>(scale);
    n.sign = negative ? 0 : 1;
    for (int i = 0; i < 8; ++i) n.val[i] = static_cast<SQLCHAR>(magnitude >> (8 * i));
    return n;
}

// INSERT into a field sampled as Decimal128 writes a Decimal128 of the
// digits given: an exact number at its scale (a DECIMAL(10,2) of 2.5 is
// 2.50, a numeric structure of scale 2 keeps its zero), a text as written
// (1E+3 stays 1E+3), a parameter of any C type by its digits. A literal
// with a fraction of at most six digits is a double in this SQL, which
// has no scale to keep; a text that is no decimal stays a text.
TEST_F(LiveDecimal, InsertWritesTheDigitsGiven) {
    const struct {
        std::string value; // a literal, or "?" for the parameter
        std::optional<Parameter> parameter;
        std::string stored;
    } cases[] = {
        {"1.50", {}, "dec 1.5"},
        {"-0.001", {}, "dec -0.001"},
        {"12345678901234567890.123456789", {}, "dec 12345678901234567890.123456789"},
        {"1234567.10", {}, "dec 1234567.10"},
        {"CAST(2.5 AS DECIMAL(10,2))", {}, "dec 2.50"},
        {"CAST('7' AS DECIMAL(10,3))", {}, "dec 7.000"},
        {"CAST(0 AS DECIMAL(10,2))", {}, "dec 0.00"},
        {"'2.250'", {}, "dec 2.250"},
        {"'1E+3'", {}, "dec 1E+3"},
        {"'-0'", {}, "dec -0"},
        {"'abc'", {}, "text abc"},
        {"7", {}, "dec 7"},
        {"?", Parameter{SQL_C_NUMERIC, SQL_DECIMAL, 10, 3, bytes_of(numeric_struct(10, 3, 1234))}, "dec 1.234"},
        {"?", Parameter{SQL_C_NUMERIC, SQL_NUMERIC, 10, 2, bytes_of(numeric_struct(10, 2, 50, true))}, "dec -0.50"},
        {"?", Parameter{SQL_C_CHAR, SQL_DECIMAL, 10, 2, text_bytes("1.50")}, "dec 1.50"},
        {"?", Parameter{SQL_C_CHAR, SQL_DECIMAL, 10, 2, text_bytes("1E+2")}, "dec 1E+2"},
        {"?", Parameter{SQL_C_CHAR, SQL_DECIMAL, 38, 9, text_bytes("12345678901234567890.123456789")},
         "dec 12345678901234567890.123456789"},
        {"?", Parameter{SQL_C_DOUBLE, SQL_NUMERIC, 10, 2, bytes_of(0.1)}, "dec 0.1"},
        {"?", Parameter{SQL_C_SLONG, SQL_DECIMAL, 10, 2, bytes_of(SQLINTEGER{5})}, "dec 5"},
        {"?", Parameter{SQL_C_CHAR, SQL_VARCHAR, 10, 0, text_bytes("1.5")}, "dec 1.5"},
    };
    int k = 100;
    std::map<int, std::string> expected;
    for (const auto& c : cases) {
        ++k;
        const std::string sql = "INSERT INTO ledger (_id, k, d) VALUES (" + std::to_string(k) + ", " +
                                std::to_string(k) + ", " + c.value + ")";
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        std::vector<unsigned char> bytes;
        SQLLEN length = 0;
        if (c.parameter) {
            bytes = c.parameter->bytes;
            bytes.push_back(0);
            length = c.parameter->c_type == SQL_C_CHAR ? static_cast<SQLLEN>(c.parameter->bytes.size())
                                                       : static_cast<SQLLEN>(bytes.size() - 1);
            ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, c.parameter->c_type, c.parameter->sql_type,
                                       c.parameter->size, c.parameter->digits, bytes.data(),
                                       static_cast<SQLLEN>(bytes.size()), &length),
                      SQL_SUCCESS)
                << diags();
            if (c.parameter->c_type == SQL_C_NUMERIC) {
                // A numeric parameter's precision and scale are its descriptor's.
                SQLHDESC apd = nullptr;
                SQLGetStmtAttr(stmt, SQL_ATTR_APP_PARAM_DESC, &apd, 0, nullptr);
                SQLSetDescField(apd, 1, SQL_DESC_TYPE, reinterpret_cast<SQLPOINTER>(SQL_C_NUMERIC), 0);
                SQLSetDescField(apd, 1, SQL_DESC_PRECISION,
                                reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(c.parameter->size)), 0);
                SQLSetDescField(apd, 1, SQL_DESC_SCALE,
                                reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(c.parameter->digits)), 0);
                SQLSetDescField(apd, 1, SQL_DESC_DATA_PTR, bytes.data(), 0);
            }
        }
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, sql_text(sql), SQL_NTS))) << sql << "\n" << diags();
        expected[k] = c.stored;
    }
    // A parameter array of decimal texts: each row its own digits.
    {
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        constexpr SQLULEN sets = 3;
        char texts[sets][16] = {"0.10", "2.500", "-1E+2"};
        SQLLEN lengths[sets] = {SQL_NTS, SQL_NTS, SQL_NTS};
        SQLINTEGER keys[sets] = {201, 202, 203};
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(sets), 0);
        SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, keys, 0, nullptr);
        SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, 10, 3, texts, sizeof texts[0], lengths);
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, sql_text("INSERT INTO ledger (_id, d) VALUES (?, ?)"), SQL_NTS)))
            << diags();
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
        expected[201] = "dec 0.10";
        expected[202] = "dec 2.500";
        expected[203] = "dec -1E+2";
    }
    auto written = stored("ledger", "d");
    for (auto it = written.begin(); it != written.end();) it = it->first > 100 ? std::next(it) : written.erase(it);
    EXPECT_EQ(written, expected);
    // The driver reads back the digits it wrote.
    EXPECT_EQ(one_row("SELECT d FROM ledger WHERE _id = 105"), std::vector<std::string>{"2.50"});
}

// A searched UPDATE leaves a field that holds a Decimal128 a Decimal128 of
// the exact result: set from a text or a number, incremented in a number
// column (2.5 + 1 is the decimal 3.5, the 29-digit sum every digit of it,
// neither a double nor a text), a decimal text column's value through a
// CAST. The same change with the WHERE the server is given (k > 5) and
// with the one it cannot be (k + 0 > 5), each on its own copy, leaves the
// same documents, read back with libmongoc; so does a change the server
// makes whole, which leaves the decimals it does not assign as they were.
TEST_F(LiveDecimal, UpdateKeepsDecimalsExact) {
    const struct {
        std::string set;
        const char* field;
        std::map<int, std::string> changed; // _id 4, 5, 6
    } cases[] = {
        {"d = '9.990'", "d", {{4, "dec 9.990"}, {5, "dec 9.990"}, {6, "dec 9.990"}}},
        {"d = CAST(d AS DECIMAL(30,3)) + 1", "d", {{4, "dec 2.000"}, {5, "dec 8.000"}, {6, "dec 1001.000"}}},
        {"n = n + 1", "n", {{4, "dec 3.5"}, {5, "dec 12345678901234567891.123456789"}, {6, "int32 41"}}},
        {"n = n * 2", "n", {{4, "dec 5"}, {5, "dec 24691357802469135780.246913578"}, {6, "int32 80"}}},
        {"n = 7", "n", {{4, "dec 7"}, {5, "dec 7"}, {6, "int32 7"}}},
        {"n = CAST('1.50' AS DECIMAL(10,2))", "n", {{4, "dec 1.50"}, {5, "dec 1.50"}, {6, "double 1.5"}}},
        {"k = k + 10", "k", {{4, "int32 16"}, {5, "int32 17"}, {6, "int32 18"}}},
    };
    std::map<int, std::string> d_before = stored("ledger", "d"), n_before = stored("ledger", "n");
    for (const auto& c : cases) {
        for (const auto& [collection, where] : {std::pair{"ledger", "k > 5"}, {"ledger_r", "k + 0 > 5"}}) {
            const std::string sql = std::string("UPDATE ") + collection + " SET " + c.set + " WHERE " + where;
            ASSERT_TRUE(SQL_SUCCEEDED(run(sql))) << sql << "\n" << diags();
            SQLLEN rows = 0;
            SQLRowCount(stmt, &rows);
            EXPECT_EQ(rows, 3) << sql;
        }
        const auto pushed = stored("ledger", c.field), by_rows = stored("ledger_r", c.field);
        EXPECT_EQ(pushed, by_rows) << c.set;
        for (const auto& [id, form] : c.changed) EXPECT_EQ(pushed.at(id), form) << c.set << ": _id " << id;
        // The rows the WHERE leaves out keep their decimals as they were.
        for (int id : {1, 2, 3}) {
            EXPECT_EQ(stored("ledger", "d").at(id), d_before.at(id)) << c.set;
            EXPECT_EQ(stored("ledger", "n").at(id), n_before.at(id)) << c.set;
        }
        EXPECT_EQ(stored("ledger", "d"), stored("ledger_r", "d")) << c.set;
        EXPECT_EQ(stored("ledger", "n"), stored("ledger_r", "n")) << c.set;
        // The next change starts from the values this one began with: fresh
        // copies in a database of a new name, the connection moved to it
        // (see move_to_new_database).
        move_to_new_database();
        for (const char* collection : {"ledger", "ledger_r"})
            ASSERT_NO_FATAL_FAILURE(documents->insert_json_in_order(database, collection, ledger, 3));
        ASSERT_NO_FATAL_FAILURE(reconnect_plain());
    }
}

// ---------------------------------------------------------------------------
// A column the schema database declares DECIMAL(10,2) over a Decimal128
// field

class LiveDeclaredDecimal : public LiveDecimal {
protected:
    void SetUp() override {
        LiveFixture::SetUp();
        if (!ready()) return;
        if (!server.v2) GTEST_SKIP() << "the v1 test server cannot store Decimal128 (a MongoDB server can)";
        documents->drop(database);
        schema = database + "_md";
        documents->drop(schema);
        const std::string key =
            R"("sql_catalog": ")" + database + R"(", "sql_schema": "dbo", "sql_table": "prices", )";
        documents->insert_json(schema, "tables",
                               "{" + key + R"("mongo_name": "prices", "mongo_database": ")" + database +
                                   R"(", "type": "TABLE"})");
        // p is DECIMAL(10,2) over a Decimal128 field, as the schema editor
        // writes a NumberDecimal column.
        const char* columns[] = {
            R"("index": 1, "sql_name": "_id", "mongo_name": "_id", "sql_type": 4, "mongo_type": 16)",
            R"("index": 2, "sql_name": "p", "mongo_name": "p", "sql_type": 3, "mongo_type": 19, )"
            R"("precision": 10, "scale": 2)",
        };
        for (const char* column : columns)
            documents->insert_json(schema, "columns", "{" + key + column + R"(, "visible": true})");
        documents->insert_json_in_order(database, "prices", declared_prices);
        connect_plain({"MD_Server = " + server.address(), "MD_Database = " + schema}, true);
    }
    void TearDown() override {
        LiveDecimal::TearDown();
        if (documents && *documents && !schema.empty()) documents->drop(schema);
    }
    static const std::vector<std::string> declared_prices;
    std::string schema;
};

const std::vector<std::string> LiveDeclaredDecimal::declared_prices = {
    R"({"_id": 1, "p": )" + dec("1.10") + "}",
    R"({"_id": 2, "p": )" + dec("2.125") + "}",
    R"({"_id": 3, "p": )" + dec("-0.5") + "}",
    R"({"_id": 4, "p": )" + dec("123456789012.345") + "}",
    R"({"_id": 5, "p": )" + dec("1E+3") + "}",
    R"({"_id": 6, "p": )" + dec("1E-30") + "}",
    R"({"_id": 7, "p": )" + dec("-0") + "}",
    R"({"_id": 8, "p": )" + dec("NaN") + "}",
    R"({"_id": 9, "p": )" + dec("Infinity") + "}",
    R"({"_id": 10, "p": 7})",
    R"({"_id": 11, "p": 2.5})",
    R"({"_id": 12, "p": "3.25"})",
    R"({"_id": 13, "p": null})",
    R"({"_id": 14, "p": )" + dec("1234567890123456789012345678901234E+10") + "}",
};

// The column is described as declared; each row reads whole, however
// many more digits than the declaration its decimal holds (2.125, 15
// digits, 1E-30 at scale 30), in every C type; NaN and the infinities are
// doubles; a decimal no type holds is 22003, never 0 or the row before's
// value. Set functions see the same values.
TEST_F(LiveDeclaredDecimal, ReadsEveryDigitTheDocumentsHold) {
    ASSERT_TRUE(SQL_SUCCEEDED(run("SELECT _id, p FROM prices"))) << diags();
    SQLSMALLINT type = 0, digits = -1, nullable = 0;
    SQLULEN size = 0;
    ASSERT_EQ(SQLDescribeCol(stmt, 2, nullptr, 0, nullptr, &type, &size, &digits, &nullable), SQL_SUCCESS);
    EXPECT_EQ(type, SQL_DECIMAL);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(digits, 2);
    SQLCloseCursor(stmt);

    // As text, each decimal's value from the documents.
    std::map<int, std::string> expected;
    for (const auto& [id, form] : stored("prices", "p")) {
        if (const auto x = stored_number(form)) expected[id] = text_of(*x);
        else if (form.rfind("text ", 0) == 0) expected[id] = form.substr(5);
        else expected[id] = form == "null" ? "NULL" : form;
    }
    expected[8] = "nan";
    expected[9] = "inf";
    expected[14] = "ERR 22003";
    EXPECT_EQ(read_as("prices", "p", SQL_C_CHAR), expected);

    const auto numeric = read_as("prices", "p", SQL_C_NUMERIC);
    EXPECT_EQ(numeric.at(2), numeric_text(4, 3, "2125"));
    EXPECT_EQ(numeric.at(4), numeric_text(15, 3, "123456789012345"));
    EXPECT_EQ(numeric.at(6), numeric_text(30, 30, "1"));
    EXPECT_EQ(numeric.at(8), "ERR 22003");
    EXPECT_EQ(numeric.at(14), "ERR 22003");
    const auto doubles = read_as("prices", "p", SQL_C_DOUBLE);
    EXPECT_EQ(doubles.at(4), "123456789012.345");
    EXPECT_EQ(doubles.at(8), "nan");
    const auto longs = read_as("prices", "p", SQL_C_SLONG);
    EXPECT_EQ(longs.at(2), "2 [01S07]");
    EXPECT_EQ(longs.at(4), "ERR 22003");

    // The server is given _id < 14 and never sends the decimal no type holds.
    EXPECT_EQ(ids("SELECT _id FROM prices WHERE p = 2.125 AND _id < 14"), "2");
    EXPECT_EQ(ids("SELECT _id FROM prices WHERE p + 0 = 2.125 AND _id < 14"), "2");
    EXPECT_EQ(ids("SELECT _id FROM prices WHERE p = 2.125"), "ERR 22003");
    EXPECT_EQ(ids("SELECT _id FROM prices WHERE p > 0 AND p < 0.000000000000000000000000000002 AND _id < 14"), "6");
    EXPECT_EQ(one_row("SELECT MIN(p), MAX(p), COUNT(p) FROM prices WHERE _id < 8"),
              (std::vector<std::string>{"-0.5", "123456789012.345", "7"}));
    // The sum is described at the column's scale, and rounded to it.
    EXPECT_EQ(one_row("SELECT SUM(p) FROM prices WHERE _id < 8"), std::vector<std::string>{"123456790015.07"});
}

// A write takes the number at the declared scale, as a store assignment
// does, and the field gets a Decimal128 of those digits; the driver reads
// back what it wrote.
TEST_F(LiveDeclaredDecimal, WritesDecimalsAtTheDeclaredScale) {
    SQLCHAR text[] = "2.5";
    SQLLEN length = SQL_NTS;
    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, 10, 2, text, sizeof text, &length),
              SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, sql_text("INSERT INTO prices (_id, p) VALUES (21, ?)"), SQL_NTS)))
        << diags();
    for (const char* sql : {"INSERT INTO prices (_id, p) VALUES (20, 1.5)",
                            "INSERT INTO prices (_id, p) VALUES (22, 12345678.901)",
                            "UPDATE prices SET p = p + 1 WHERE _id = 1", "UPDATE prices SET p = p * 2 WHERE _id = 5",
                            "UPDATE prices SET p = 8 WHERE _id = 10"})
        EXPECT_TRUE(SQL_SUCCEEDED(run(sql))) << sql << "\n" << diags();
    EXPECT_EQ(tv::testing::sqlstates(stmt), "");
    EXPECT_FALSE(SQL_SUCCEEDED(run("INSERT INTO prices (_id, p) VALUES (23, 123456789.5)")));
    EXPECT_EQ(tv::testing::sqlstates(stmt), "22003");
    const auto written = stored("prices", "p");
    EXPECT_EQ(written.at(20), "dec 1.50");
    EXPECT_EQ(written.at(21), "dec 2.50");
    EXPECT_EQ(written.at(22), "dec 12345678.90");
    EXPECT_EQ(written.at(1), "dec 2.10");
    EXPECT_EQ(written.at(5), "dec 2000.00");
    EXPECT_EQ(written.at(10), "dec 8.00");
    EXPECT_EQ(written.count(23), 0u);
    EXPECT_EQ(one_row("SELECT p FROM prices WHERE _id = 22"), std::vector<std::string>{"12345678.9"});
}

} // namespace
