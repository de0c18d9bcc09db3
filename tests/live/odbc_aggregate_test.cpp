// Set functions, arithmetic and the text of doubles end to end, over
// documents unlike the sample the driver reads (texts of hundreds of
// characters, Int64 past 32 bits, doubles, NULLs and missing fields): each
// answer is computed here from the documents. The last case is a seeded
// differential check: random collections, random GROUP BY and aggregate
// queries, every answer against the test's own.
//
// TV_AGGREGATE_SEED and TV_AGGREGATE_ROUNDS choose the check's seed and its
// number of rounds (a long run: TV_AGGREGATE_ROUNDS=500).
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "documents.h"
#include "live_fixture.h"
#include "odbc_fixture.h"
#include "test_server.h"

namespace {

using tv::testing::describe;
using tv::testing::rows_text;
using tv::testing::sql_text;

using Rows = tv::testing::ResultRows;

// The tests write documents with a client of their own, read them back through an ODBC connection,
// and compare with answers worked out in the test. Statements run over the connection that
// connect() makes, so it must come before run() and one_row(). The first `sampled` documents of a
// load settle what the driver takes each column for, so tests put plain values there and the
// awkward ones after them.
class LiveAggregates : public tv::testing::LiveFixture {
protected:
    LiveAggregates() : LiveFixture("aggr") {}
    void SetUp() override {
        LiveFixture::SetUp();
        // Without a ready base fixture, uri and address stay empty, so nothing below may use them
        // in that case.
        if (!ready()) return;
        uri = server.uri;
        address = server.address();
    }

    // Writes the documents; the sample reads the first three.
    void load(const char* collection, const std::vector<std::string>& documents) {
        // The client goes by the uri kept in SetUp; the local name hides the fixture's own
        // `server` inside this method. The order of `documents` matters, since its head is what
        // the sample reads.
        tv::testing::DocumentClient server(uri);
        server.insert_json_in_order(database, collection, documents, sampled);
    }
    // Preview is set from the same constant that load() passes on, so the number of documents
    // sampled and the number of plain ones at the head stay equal.
    void connect() { connect_plain({"Preview = " + std::to_string(sampled)}); }
    // generate() has this number written out as `k < 3`, and the hand-made document lists count on
    // it too; a change here has to be carried to both.
    static constexpr size_t sampled = 3;

    // Each row comes back as one string with its cells joined by '|', which is the form the
    // expected rows are built in: number_cell(1) + "|" + text + "|" + text.
    Rows run(const std::string& sql) { return tv::testing::query_rows(connection.dbc, sql); }

    // The one row of a query, each cell as SQLGetData gives it as text into
    // a buffer of `buffer` bytes ("NULL", or "ERR <states>"), with the SQL
    // type each column is described with.
    struct Cell {
        std::string text;
        // type, size and digits come from SQLDescribeCol, before the value is read, so they show
        // what an application would bind by.
        SQLSMALLINT type = 0;
        SQLULEN size = 0;
        SQLSMALLINT digits = 0;
        SQLLEN display = 0;
        // The return code of SQLGetData alone. It tells a whole text (SQL_SUCCESS) from a cut one
        // (SQL_SUCCESS_WITH_INFO), which `text` by itself does not show.
        SQLRETURN rc = SQL_SUCCESS;
    };
    // Failures are recorded with EXPECT, as ASSERT cannot be used in a function that returns a
    // value. After a failed fetch the result is empty, which is why callers check the number of
    // cells before they index it. Only the first row is fetched, so the query should yield one.
    std::vector<Cell> one_row(const std::string& sql, SQLLEN buffer = 512) {
        std::vector<Cell> cells;
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
        const SQLRETURN executed = SQLExecDirect(stmt, sql_text(sql), SQL_NTS);
        EXPECT_TRUE(SQL_SUCCEEDED(executed)) << sql << "\n" << describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt));
        SQLSMALLINT columns = 0;
        SQLNumResultCols(stmt, &columns);
        const SQLRETURN fetched = SQLFetch(stmt);
        EXPECT_TRUE(SQL_SUCCEEDED(fetched)) << sql << "\n" << describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt));
        // ODBC columns count from 1. The fetch is tested in the loop condition so that no column
        // is read from a row that is not there.
        for (SQLUSMALLINT c = 1; SQL_SUCCEEDED(fetched) && c <= columns; ++c) {
            Cell cell;
            SQLCHAR name[64];
            SQLSMALLINT name_length = 0, nullable = 0;
            SQLDescribeCol(stmt, c, name, sizeof name, &name_length, &cell.type, &cell.size, &cell.digits, &nullable);
            SQLColAttribute(stmt, c, SQL_DESC_DISPLAY_SIZE, nullptr, 0, nullptr, &cell.display);
            // One zero byte more than SQLGetData is told of, so the text ends inside the vector
            // whatever the call writes within its `buffer` bytes.
            std::vector<char> text(static_cast<size_t>(buffer) + 1, '\0');
            SQLLEN indicator = 0;
            cell.rc = SQLGetData(stmt, c, SQL_C_CHAR, text.data(), buffer, &indicator);
            // The states are read at once, before another call on the statement replaces its
            // diagnostics. A truncated value counts as succeeded here and keeps the part that
            // fitted.
            if (!SQL_SUCCEEDED(cell.rc)) cell.text = "ERR " + tv::testing::sqlstates(stmt);
            else if (indicator == SQL_NULL_DATA) cell.text = "NULL";
            else cell.text = text.data();
            cells.push_back(cell);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return cells;
    }

    std::string uri, address;
};

// The leading letter decides the order of two such texts and the number at the end tells them
// apart: long_text('m', 0) is 300 times m and then 0, 301 characters in all.
std::string long_text(char letter, int n) {
    std::string s(300, letter);
    s += std::to_string(n);
    return s;
}

// ---------------------------------------------------------------------------
// Set functions over long values

// MAX, MIN, FIRST and LAST keep a value of their own: never a view of the
// row the scan is on, which by the end is another row's (or NULL).
TEST_F(LiveAggregates, SetFunctionsOverLongValuesKeepWholeValues) {
    // g groups the rows; s is long text, sub a document (a LONGVARCHAR of
    // its JSON text). The last row has neither.
    const std::vector<std::pair<int, char>> rows = {{1, 'm'}, {2, 'c'}, {1, 'x'}, {2, 'q'},
                                                    {1, 'a'}, {2, 'z'}, {1, 'k'}};
    std::vector<std::string> documents;
    // _id and sub.k count from 1, while the number inside the text is the index from 0: the first
    // document has _id 1, k 1 and a text ending in 0.
    for (size_t i = 0; i < rows.size(); ++i)
        documents.push_back(R"({"_id": )" + std::to_string(i + 1) + R"(, "g": )" + std::to_string(rows[i].first) +
                            R"(, "s": ")" + long_text(rows[i].second, static_cast<int>(i)) +
                            R"(", "sub": {"k": )" + std::to_string(i + 1) + "}}");
    // The NULL comes last on purpose: LAST(s) has to pass over it and give the text of document 7,
    // and a value that merely pointed into the current row would have turned into NULL here.
    documents.push_back(R"({"_id": 8, "g": 2, "s": null})");
    ASSERT_NO_FATAL_FAILURE(load("notes", documents));
    connect();

    // The expected answers come from the same texts in load order. Group 1 holds the letters m, x,
    // a, k, so its maximum starts with x and its minimum with a; group 2 holds c, q, z.
    std::map<int, std::vector<std::string>> by_group;
    std::vector<std::string> all;
    for (size_t i = 0; i < rows.size(); ++i) {
        all.push_back(long_text(rows[i].second, static_cast<int>(i)));
        by_group[rows[i].first].push_back(all.back());
    }
    const auto [low, high] = std::minmax_element(all.begin(), all.end());
    // The buffer is far larger than any of the texts, so a short answer can only mean a value that
    // was not kept whole.
    const std::vector<Cell> whole = one_row("SELECT MAX(s), MIN(s), FIRST(s), LAST(s), MAX(sub), MIN(sub) FROM notes", 4096);
    ASSERT_EQ(whole.size(), 6u);
    EXPECT_EQ(whole[0].text, *high);
    EXPECT_EQ(whole[1].text, *low);
    EXPECT_EQ(whole[2].text, all.front());
    EXPECT_EQ(whole[3].text, all.back());
    // sub compares as its JSON text. k runs from 1 to 7, one digit each, so text order and number
    // order agree.
    EXPECT_EQ(whole[4].text, R"({ "k" : 7 })");
    EXPECT_EQ(whole[5].text, R"({ "k" : 1 })");

    Rows expected;
    for (const auto& [g, texts] : by_group) {
        const auto [l, h] = std::minmax_element(texts.begin(), texts.end());
        expected.insert(tv::testing::number_cell(g) + "|" + *h + "|" + *l);
    }
    const Rows grouped = run("SELECT g, MAX(s), MIN(s) FROM notes GROUP BY g");
    EXPECT_EQ(grouped, expected) << rows_text(grouped);
}

// ---------------------------------------------------------------------------
// SUM and AVG

TEST_F(LiveAggregates, SumsOfIntegersAreBigintAndExact) {
    // i: INTEGER (sampled int32), b: BIGINT (sampled Int64).
    const int64_t p62 = int64_t{1} << 62;
    // After the sixth value the running total is 2^63 + 100, past what BIGINT holds, and -p62
    // brings it back: the end is 2^62 + 101 = 4611686018427388005. A sum that gave up, or became a
    // double, on the way would miss it.
    const std::vector<int64_t> bigs = {10, 20, 30, 40, p62, p62, -5, 1, 2, 3, -p62, 0};
    std::vector<std::string> documents;
    for (size_t i = 0; i < bigs.size(); ++i) {
        // Two values of 2000000000 and a 12 make 4000000012, more than a 32-bit integer holds,
        // though each value fits one. The zeros still count in the mean, which is over 12 rows.
        const int32_t small = i < 2 ? 2000000000 : (i == 2 ? 12 : 0);
        documents.push_back(R"({"_id": )" + std::to_string(i + 1) + R"(, "i": )" + std::to_string(small) +
                            R"(, "b": {"$numberLong": ")" + std::to_string(bigs[i]) + R"("}})");
    }
    // This document has a NULL i and no b. It must change neither the sums nor the divisors: both
    // means are over 12, not 13.
    documents.push_back(R"({"_id": 100, "i": null})");
    ASSERT_NO_FATAL_FAILURE(load("nums", documents));
    connect();

    const std::vector<Cell> sums = one_row("SELECT SUM(i), SUM(b), AVG(i), AVG(b), COUNT(b) FROM nums");
    ASSERT_EQ(sums.size(), 5u);
    // The sum of an INTEGER column is described as BIGINT, so an application that binds by the
    // description has room for the total.
    EXPECT_EQ(sums[0].type, SQL_BIGINT);
    EXPECT_EQ(sums[0].text, "4000000012");
    EXPECT_EQ(sums[1].type, SQL_BIGINT);
    EXPECT_EQ(sums[1].text, "4611686018427388005");
    EXPECT_EQ(sums[2].type, SQL_DOUBLE);
    EXPECT_DOUBLE_EQ(std::strtod(sums[2].text.c_str(), nullptr), 4000000012.0 / 12);
    EXPECT_DOUBLE_EQ(std::strtod(sums[3].text.c_str(), nullptr),
                     static_cast<double>(4611686018427388005.0L / 12));

    // Read by the description, as an application that binds SQL_C_SBIGINT.
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, sql_text("SELECT SUM(i) FROM nums"), SQL_NTS)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt)));
    // A fixed-size C type needs no buffer length, hence the 0 in the call below. This path checks
    // the number itself, not its text.
    SQLBIGINT total = 0;
    EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_SBIGINT, &total, 0, nullptr), SQL_SUCCESS) << tv::testing::sqlstates(stmt);
    EXPECT_EQ(total, 4000000012);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);

    // Only a total that BIGINT cannot hold is out of range.
    const std::vector<Cell> over = one_row("SELECT SUM(b) FROM nums WHERE b > 1000");
    // The filter leaves just the two values of 2^62. Their sum, 2^63, is one more than the largest
    // BIGINT, 9223372036854775807, so reading the cell fails with 22003 while the query itself
    // runs.
    ASSERT_EQ(over.size(), 1u);
    EXPECT_EQ(over[0].text, "ERR 22003");
}

// The same per group, where each group's sums are kept apart from the
// others': a group's running total may pass BIGINT on the way and come
// back, or end past it; integers of both widths, NULLs, missing fields and
// a double among them (after which the total is a double) in one result.
TEST_F(LiveAggregates, GroupedSumsOfIntegersAreExactPerGroup) {
    // 2^62 fits BIGINT, and two of them are one too many, so a few rows are enough to pass the
    // limit.
    const int64_t p62 = int64_t{1} << 62;
    const std::string big = std::to_string(p62), minus_big = std::to_string(-p62);
    // The wrapper makes the value an Int64 in the stored document whatever its size; a bare small
    // number such as 10 is stored as an int32.
    auto int64 = [](const std::string& n) { return R"({"$numberLong": ")" + n + R"("})"; };
    // k, b as JSON ("" for none): the first three are what the sample reads.
    const std::vector<std::pair<int, std::string>> rows = {
        {1, int64(big)}, {3, int64("5")}, {1, int64(big)},  {2, int64(big)}, {3, "null"},     {1, int64(big)},
        {3, ""},         {4, "null"},     {1, int64(minus_big)}, {3, int64("7")}, {2, int64(big)}, {1, int64(minus_big)},
        {3, "2.5"},      {4, ""},         {5, "-2000000000"}, {3, "10"},   {5, "-2000000000"}, {5, "-2000000000"}};
    std::vector<std::string> documents;
    // An empty text leaves the field out, which is a different document from one with "b": null;
    // both must count as no value.
    for (size_t i = 0; i < rows.size(); ++i)
        documents.push_back(R"({"_id": )" + std::to_string(i + 1) + R"(, "k": )" + std::to_string(rows[i].first) +
                            (rows[i].second.empty() ? "" : R"(, "b": )" + rows[i].second) + "}");
    ASSERT_NO_FATAL_FAILURE(load("groupsums", documents));
    connect();

    // k, SUM(b), AVG(b) (or "" where SUM is not a number), COUNT(b), COUNT(*).
    struct Case {
        // For k = 1 the running total reaches 3 * 2^62 and comes back to 2^62 over five rows. For
        // k = 3 the values are 5, 7, 2.5 and 10, so the sum is 24.5 over four, with a NULL and a
        // missing field making six rows. For k = 5, three int32 values add up to -6000000000.
        int k;
        std::string sum;
        // Unused where the sum is an error or NULL; the 0 in those cases only fills the place.
        double mean;
        std::string counted, rows;
    };
    const std::vector<Case> cases = {
        {1, big, static_cast<double>(p62) / 5, "5", "5"},
        {2, "ERR 22003", 0, "2", "2"},
        {3, "24.5", 24.5 / 4, "4", "6"},
        {4, "NULL", 0, "0", "2"},
        {5, "-6000000000", -2000000000.0, "3", "3"},
    };
    // The WHERE leaves one group, so the answer is a single row and one_row() can read it.
    for (const Case& c : cases) {
        const std::string sql = "SELECT SUM(b), AVG(b), COUNT(b), COUNT(*) FROM groupsums WHERE k = " +
                                std::to_string(c.k) + " GROUP BY k";
        const std::vector<Cell> cells = one_row(sql);
        ASSERT_EQ(cells.size(), 4u) << sql;
        // Errors, NULL and integers must match to the letter, as an integer total has to be exact.
        // Only a sum with a point in it, 24.5 here, is compared as a double, since its spelling is
        // not what is tested.
        if (c.sum.rfind("ERR", 0) == 0 || c.sum == "NULL" || c.sum.find('.') == std::string::npos) {
            EXPECT_EQ(cells[0].text, c.sum) << sql;
        } else {
            EXPECT_DOUBLE_EQ(std::strtod(cells[0].text.c_str(), nullptr), std::strtod(c.sum.c_str(), nullptr)) << sql;
        }
        // A group without values has no mean either. Where the sum is out of range the mean is
        // left unchecked.
        if (c.sum == "NULL") {
            EXPECT_EQ(cells[1].text, "NULL") << sql;
        } else if (c.sum.rfind("ERR", 0) != 0) {
            EXPECT_DOUBLE_EQ(std::strtod(cells[1].text.c_str(), nullptr), c.mean) << sql;
        }
        EXPECT_EQ(cells[2].text, c.counted) << sql;
        EXPECT_EQ(cells[3].text, c.rows) << sql;
    }
}

TEST_F(LiveAggregates, SumsAndMeansOfDecimalsKeepTheirScale) {
    // 1.25 + 2.5 + 3.33 is 7.08, and a third of that is 2.36: the NULL and the missing field are
    // not in the divisor. 3.33 has no exact double, so the cast has to settle it at two digits
    // before the adding.
    ASSERT_NO_FATAL_FAILURE(load("prices", {R"({"_id": 1, "d": 1.25})", R"({"_id": 2, "d": 2.5})",
                                            R"({"_id": 3, "d": 3.33})", R"({"_id": 4, "d": null})", R"({"_id": 5})"}));
    connect();
    const std::vector<Cell> cells = one_row("SELECT SUM(CAST(d AS NUMERIC(10,2))), AVG(CAST(d AS NUMERIC(10,2))) FROM prices");
    ASSERT_EQ(cells.size(), 2u);
    for (const Cell& c : cells) {
        EXPECT_EQ(c.type, SQL_NUMERIC);
        // The scale of the argument carries over to both results, the mean included.
        EXPECT_EQ(c.digits, 2);
    }
    EXPECT_EQ(cells[0].text, "7.08");
    EXPECT_EQ(cells[1].text, "2.36");
}

// ---------------------------------------------------------------------------
// Arithmetic

TEST_F(LiveAggregates, ApproximateWithExactIsApproximate) {
    // 15.0 and the other prices are written with a point so that they are stored as doubles and
    // the column is sampled as one; n stays an int32 and big an Int64.
    ASSERT_NO_FATAL_FAILURE(load("p", {R"({"_id": 1, "price": 15.0, "n": 7, "big": {"$numberLong": "9000000000"}})",
                                       R"({"_id": 2, "price": 2.5, "n": 3, "big": {"$numberLong": "1"}})",
                                       R"({"_id": 3, "price": 1.0, "n": 1, "big": {"$numberLong": "2"}})"}));
    connect();
    struct Case {
        const char* expression;
        long double expected; // for _id 1
        SQLSMALLINT type;
    };
    const std::vector<Case> cases = {
        {"price / 10000000", 15.0L / 10000000, SQL_DOUBLE},
        {"price / 100000", 15.0L / 100000, SQL_DOUBLE},
        {"price * 12345678901", 15.0L * 12345678901, SQL_DOUBLE},
        {"10000000 / price", 10000000 / 15.0L, SQL_DOUBLE},
        {"price / big", 15.0L / 9000000000, SQL_DOUBLE},
        {"big * 0.5E0", 4500000000.0L, SQL_DOUBLE},
        {"price + 1.25", 16.25L, SQL_DOUBLE},
        // 7.0 is a DOUBLE literal; 10000000.0, of more digits, a NUMERIC.
        {"7.0 / 10000000", 7.0L / 10000000, SQL_DOUBLE},
        // Exact over exact: a quotient with room for its digits.
        {"n / 10000000.0", 7.0L / 10000000, SQL_NUMERIC},
        {"7 / 10000000", 7.0L / 10000000, SQL_NUMERIC},
        {"n / 10000000", 7.0L / 10000000, SQL_NUMERIC},
        {"CAST(n AS NUMERIC(5,1)) / 20000000", 7.0L / 20000000, SQL_NUMERIC},
    };
    for (const Case& c : cases) {
        const std::vector<Cell> cells = one_row(std::string("SELECT ") + c.expression + " FROM p WHERE _id = 1");
        ASSERT_EQ(cells.size(), 1u) << c.expression;
        EXPECT_EQ(cells[0].type, c.type) << c.expression << " read " << cells[0].text;
        // The ratio is compared, not the difference, because the answers run from about 1.7e-9 to
        // 1.9e11. A quotient cut to 0 by too small a scale gives a ratio of 0 and fails, where a
        // fixed tolerance of 1e-8 would let 15 / 9000000000 pass as 0.
        const long double got = std::strtold(cells[0].text.c_str(), nullptr);
        EXPECT_NEAR(static_cast<double>(got / c.expected), 1.0, 1e-9) << c.expression << " read " << cells[0].text;
    }
}

// ---------------------------------------------------------------------------
// The text of doubles

TEST_F(LiveAggregates, DoublesReadAsTheShortestTextThatFitsTheirDisplaySize) {
    // The list covers both ends of the range, a sum with a long tail (0.1 + 0.2 is
    // 0.30000000000000004) and 2^53 + 1, which no double holds and which is 9007199254740992 by
    // the time it is stored.
    const std::vector<double> values = {1.5e20, 1.5, -0.25, 4.0, 1e-7, 0.1 + 0.2, 123456789.125, 1e30, -1e300,
                                        -1.2345678901234567e-300, 2.2250738585072014e-308, 9007199254740993.0,
                                        std::numeric_limits<double>::max(), -std::numeric_limits<double>::denorm_min()};
    // Three ordinary doubles for the sample. Their ids are 0 and below, out of the way of the
    // tested values, whose ids are index + 1.
    std::vector<std::string> documents = {R"({"_id": 0, "d": 1.0})", R"({"_id": -1, "d": 2.0})",
                                          R"({"_id": -2, "d": 3.0})"};
    for (size_t i = 0; i < values.size(); ++i) {
        char text[64];
        // 17 significant digits bring a double back exactly. The $numberDouble wrapper keeps 4.0 a
        // double although %.17g prints it as 4.
        std::snprintf(text, sizeof text, "%.17g", values[i]);
        documents.push_back(R"({"_id": )" + std::to_string(i + 1) + R"(, "d": {"$numberDouble": ")" + text + "\"}}");
    }
    ASSERT_NO_FATAL_FAILURE(load("dbl", documents));
    connect();
    for (size_t i = 0; i < values.size(); ++i) {
        // A buffer one byte past the display size holds every text whole.
        const std::vector<Cell> cells = one_row("SELECT d, CAST(d AS REAL) FROM dbl WHERE _id = " + std::to_string(i + 1), 25);
        ASSERT_EQ(cells.size(), 2u);
        const Cell& d = cells[0];
        SCOPED_TRACE(d.text);
        EXPECT_EQ(d.rc, SQL_SUCCESS);
        EXPECT_GT(d.display, 0);
        EXPECT_LE(static_cast<SQLLEN>(d.text.size()), d.display);
        // to_chars without a precision gives the shortest text that reads back as the same double,
        // so it serves as the reference for the driver's text.
        char shortest[64];
        *std::to_chars(shortest, shortest + sizeof shortest - 1, values[i]).ptr = '\0';
        // Only a text too long for the display size may lose digits, and then the value must still
        // agree to about 14 of them.
        if (std::strlen(shortest) <= static_cast<size_t>(d.display)) EXPECT_EQ(d.text, shortest);
        else EXPECT_NEAR(std::strtod(d.text.c_str(), nullptr) / values[i], 1.0, 1e-14);
        // A REAL reads as the float it holds, within its own display size.
        const Cell& r = cells[1];
        // -1e300 and the largest double are outside the range of float, where the cast below would
        // be undefined. Tiny values stay in: -1.2345678901234567e-300 becomes a negative zero,
        // whose text is -0.
        if (std::fabs(values[i]) > std::numeric_limits<float>::max()) continue;
        EXPECT_EQ(r.type, SQL_REAL);
        EXPECT_LE(static_cast<SQLLEN>(r.text.size()), r.display) << r.text;
        const float f = static_cast<float>(values[i]);
        char float_text[64];
        *std::to_chars(float_text, float_text + sizeof float_text - 1, f).ptr = '\0';
        if (std::strlen(float_text) <= static_cast<size_t>(r.display)) {
            EXPECT_EQ(r.text, float_text);
        }
    }
    // Ordinary values keep their short forms.
    EXPECT_EQ(one_row("SELECT d FROM dbl WHERE _id = 2")[0].text, "1.5");
    // Ids are index + 1, so 4 is the value 4.0: a whole double is shown without a point. The next
    // check takes the first value, whose shortest form uses an exponent.
    EXPECT_EQ(one_row("SELECT d FROM dbl WHERE _id = 4")[0].text, "4");
    EXPECT_EQ(one_row("SELECT d FROM dbl WHERE _id = 1")[0].text, "1.5e+20");
}

// SQLGetData may be called without a length or indicator buffer (a value
// known not to be NULL): the value arrives, and a NULL is 22002.
TEST_F(LiveAggregates, GetDataWithoutAnIndicator) {
    // Document 3 has a NULL i and no s at all, so both of its columns read as NULL.
    ASSERT_NO_FATAL_FAILURE(
        load("t", {R"({"_id": 1, "i": 5, "s": "abc"})", R"({"_id": 2, "i": 6, "s": "de"})", R"({"_id": 3, "i": null})"}));
    connect();
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, sql_text("SELECT i, s FROM t WHERE _id = 1 OR _id = 3"), SQL_NTS)));
    std::vector<std::string> read;
    while (SQL_SUCCEEDED(SQLFetch(stmt))) {
        SQLBIGINT i = 0;
        char s[16] = "";
        // The last argument is the indicator. With none given the driver has nowhere to report a
        // NULL, so the call has to fail instead of leaving i at 0 as if that were the value.
        const SQLRETURN ri = SQLGetData(stmt, 1, SQL_C_SBIGINT, &i, 0, nullptr);
        const SQLRETURN rs = SQLGetData(stmt, 2, SQL_C_CHAR, s, sizeof s, nullptr);
        // For document 3 both calls fail, and the states are read after the second of them, for s,
        // which is NULL as well.
        read.push_back(SQL_SUCCEEDED(ri) ? std::to_string(i) + "|" + (SQL_SUCCEEDED(rs) ? s : "ERR")
                                         : "ERR " + tv::testing::sqlstates(stmt));
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    // The query has no ORDER BY, so the rows are sorted before the comparison; a digit sorts
    // before the E of ERR.
    std::sort(read.begin(), read.end());
    EXPECT_EQ(read, (std::vector<std::string>{"5|abc", "ERR 22002"}));
}

// ---------------------------------------------------------------------------
// IN with a subquery

// x IN (subquery) is the OR of x = row over the rows: TRUE on a match,
// else UNKNOWN when a row (or x) is NULL, else FALSE; numbers of any type
// equal by value, texts as if blank-padded.
TEST_F(LiveAggregates, InSubqueriesFollowTheComparisons) {
    using Number = std::optional<long double>;
    // The x of each document of o under its _id. An empty entry stands for the NULL of 6 and for
    // the missing field of 7, which must behave alike.
    const std::vector<std::pair<int, Number>> outer = {
        {1, 1}, {2, 2}, {3, 3}, {4, 5000000000.0L}, {5, 2.5L}, {6, {}}, {7, {}}, {8, 4294967296.0L}, {9, 7}};
    ASSERT_NO_FATAL_FAILURE(
        load("o", {R"({"_id": 1, "x": 1, "t": "ab"})", R"({"_id": 2, "x": 2, "t": "cd"})", R"({"_id": 3, "x": 3, "t": "7"})",
                   R"({"_id": 4, "x": {"$numberLong": "5000000000"}, "t": "ab  "})", R"({"_id": 5, "x": 2.5, "t": null})",
                   R"({"_id": 6, "x": null, "t": "a much longer text than any of the sample"})", R"({"_id": 7})",
                   R"({"_id": 8, "x": {"$numberLong": "4294967296"}, "t": "7.0"})", R"({"_id": 9, "x": 7, "t": "zz"})"}));
    // y: numbers of every type (2^32 as a double), a NULL; u: texts.
    const std::vector<Number> inner = {1, 3, 5000000000.0L, 2.5L, 4294967296.0L, {}, 12};
    // The y values follow `inner` in order, so the two lists have to be changed together.
    // 4294967296 is a double here and an Int64 in o, so a match must go by value and not by type.
    ASSERT_NO_FATAL_FAILURE(
        load("s", {R"({"_id": 1, "y": 1, "u": "ab"})", R"({"_id": 2, "y": 3, "u": "7.0"})",
                   R"({"_id": 3, "y": {"$numberLong": "5000000000"}, "u": "x"})", R"({"_id": 4, "y": 2.5, "u": null})",
                   R"({"_id": 5, "y": 4294967296.0})", R"({"_id": 6, "y": null, "u": "ab "})", R"({"_id": 7, "y": 12})"}));
    connect();
    enum Truth { F, U, T };
    // A match ends the search and wins over a NULL met earlier. Over an empty list the loop does
    // not run and the answer is FALSE even for a NULL x, so NOT IN then keeps all nine rows.
    auto in = [](const Number& x, const std::vector<Number>& values) {
        Truth t = F;
        for (const Number& v : values) {
            if (!x || !v) t = U;
            else if (*x == *v) return T;
        }
        return t;
    };
    // A WHERE keeps only TRUE. IN therefore keeps T and NOT IN keeps F, while U is dropped by
    // both. Over `present`, NOT IN gives 2 and 9; over `inner`, with its NULL, it gives nothing.
    auto ids = [&](const std::vector<Number>& values, bool negated) {
        Rows out;
        for (const auto& [id, x] : outer) {
            const Truth t = in(x, values);
            if (t == (negated ? F : T)) out.insert(tv::testing::number_cell(id));
        }
        return out;
    };
    // `none` stays empty to match the third subquery: the largest y is 5000000000, so no row
    // passes its filter.
    std::vector<Number> present, none;
    for (const Number& v : inner)
        if (v) present.push_back(v);
    struct Case {
        const char* subquery;
        const std::vector<Number>* values;
    };
    for (const Case& c : {Case{"SELECT y FROM s", &inner}, Case{"SELECT y FROM s WHERE y IS NOT NULL", &present},
                          Case{"SELECT y FROM s WHERE y > 1000000000000", &none}}) {
        for (bool negated : {false, true}) {
            const std::string sql =
                std::string("SELECT _id FROM o WHERE x ") + (negated ? "NOT IN (" : "IN (") + c.subquery + ")";
            const Rows actual = run(sql);
            const Rows expected = ids(*c.values, negated);
            EXPECT_EQ(actual, expected) << sql << "\n  expected:" << rows_text(expected) << "\n  actual:" << rows_text(actual);
        }
    }
    // Texts: blank-padded equality, no number read into either side; a NULL
    // row makes NOT IN UNKNOWN for every row that matches none.
    EXPECT_EQ(run("SELECT _id FROM o WHERE t IN (SELECT u FROM s)"),
              (Rows{tv::testing::number_cell(1), tv::testing::number_cell(4), tv::testing::number_cell(8)}));
    // u has a NULL, so a text that matches nothing is UNKNOWN, and one that matches is FALSE: no
    // row is left. With the NULL filtered out, the next check gets back 2, 3, 6 and 9; 3 is among
    // them because the text 7 is not the text 7.0.
    EXPECT_EQ(run("SELECT _id FROM o WHERE t NOT IN (SELECT u FROM s)"), Rows{});
    EXPECT_EQ(run("SELECT _id FROM o WHERE t NOT IN (SELECT u FROM s WHERE u IS NOT NULL)"),
              (Rows{tv::testing::number_cell(2), tv::testing::number_cell(3), tv::testing::number_cell(6),
                    tv::testing::number_cell(9)}));
}

// ---------------------------------------------------------------------------
// The differential check

// One generated document: g groups (int32, the same number as Int64, NULL
// or missing), i is an integer (int32, or Int64 past 32 bits), d a double
// (or an int32 where the sample saw doubles), s a text (short, or hundreds
// of characters).
struct Doc {
    // Besides naming the document, id decides in json() whether an absent i or s is written as
    // NULL or left out.
    int id;
    std::optional<long long> g;
    bool g_long = false;
    // Has a meaning only when g is empty: true leaves the field out, false writes a NULL. Both
    // belong to the same group.
    bool g_missing = false;
    std::optional<long long> i;
    bool i_long = false;
    std::optional<double> d;
    // Writes d without a point, so it is stored as an integer; d must then hold a whole number
    // that fits an int32.
    bool d_integer = false;
    std::optional<std::string> s;

    // Absent values take both forms without a further random draw: an absent i is NULL for odd ids
    // and missing for even ones, an absent s is NULL for ids divisible by 3. An absent d is left
    // out.
    std::string json() const {
        std::string out = R"({"_id": )" + std::to_string(id);
        auto number = [](long long n, bool as_long) {
            return as_long ? R"({"$numberLong": ")" + std::to_string(n) + "\"}" : std::to_string(n);
        };
        if (!g_missing) out += R"(, "g": )" + (g ? number(*g, g_long) : "null");
        if (i) out += R"(, "i": )" + number(*i, i_long);
        else if (id % 2) out += R"(, "i": null)";
        // %.17g carries the double over exactly, so the answers computed from `d` in memory are
        // those of the stored value.
        if (d) {
            char text[64];
            if (d_integer) std::snprintf(text, sizeof text, "%lld", static_cast<long long>(*d));
            else std::snprintf(text, sizeof text, R"({"$numberDouble": "%.17g"})", *d);
            out += R"(, "d": )" + std::string(text);
        }
        if (s) out += R"(, "s": ")" + *s + "\"";
        else if (id % 3 == 0) out += R"(, "s": null)";
        return out + "}";
    }
};

// Draws n documents from the shared generator. Adding, dropping or moving a draw changes
// everything that follows for the same seed, so a reported seed only replays with the same code.
std::vector<Doc> generate(std::mt19937_64& random, int n) {
    auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
    std::vector<Doc> docs;
    for (int k = 0; k < n; ++k) {
        Doc doc;
        doc.id = k + 1;
        // The first three documents have all fields in their plain types. `sample` is tested
        // before chance(), so these documents skip those draws.
        const bool sample = k < 3; // what the driver samples: plain values
        if (sample || !chance(15)) {
            // Four groups, 0 to 3, for at least 25 documents, so groups usually have several rows,
            // and int32 and Int64 forms of one number meet in a group.
            doc.g = static_cast<long long>(random() % 4);
            doc.g_long = !sample && chance(30);
        } else {
            doc.g_missing = chance(50);
        }
        if (sample || !chance(15)) {
            if (!sample && chance(25)) {
                // From 2^32 to just under 2^32 + 2^40, half of them negated. Even three times the
                // sum of a round's 54 documents at most stays near 1.8e14, far inside BIGINT and
                // below 2^53, so no query here may end out of range.
                doc.i = static_cast<long long>((int64_t{1} << 32) + static_cast<int64_t>(random() % (int64_t{1} << 40)));
                if (chance(50)) *doc.i = -*doc.i;
                doc.i_long = true;
            } else {
                doc.i = static_cast<long long>(random() % 2000001) - 1000000;
            }
        }
        if (sample || !chance(15)) {
            if (!sample && chance(20)) {
                doc.d = static_cast<double>(static_cast<int>(random() % 1000) - 500);
                doc.d_integer = true;
            } else {
                // A whole number of up to a million scaled by a power of two from 2^-20 to 2^19:
                // the double is exact, and sizes differ enough for sums to lose digits.
                doc.d = std::ldexp(static_cast<double>(random() % 2000001) - 1000000, static_cast<int>(random() % 40) - 20);
            }
        }
        if (sample || !chance(15)) {
            // 300 to 499 characters for four in ten, else 1 to 8. With only the letters a, b and c
            // the short ones repeat, which gives COUNT(DISTINCT s) duplicates to remove.
            const int length = sample ? 3 : (chance(40) ? 300 + static_cast<int>(random() % 200) : 1 + static_cast<int>(random() % 8));
            std::string text;
            for (int c = 0; c < length; ++c) text += static_cast<char>('a' + random() % 3);
            doc.s = text;
        }
        docs.push_back(doc);
    }
    return docs;
}

// An expected cell: a text to match exactly, or a number to match within
// `tolerance` (0: exactly, as an integer).
struct Expected {
    // The fields are looked at in a fixed order: null first, then text, and the number only when
    // neither is set.
    std::optional<std::string> text;
    long double number = 0;
    long double tolerance = 0;
    bool null = false;
};

Expected null_cell() { return Expected{{}, 0, 0, true}; }
Expected text_cell(const std::string& s) { return Expected{s, 0, 0, false}; }
Expected exact_cell(long double n) { return Expected{{}, n, 0, false}; }
// `magnitude` is the size of what was added up, not of the result. When large terms cancel, the
// rounding error stays as large as the terms allow, so 1e9 - 999999999.5 is given 2e9 * 1e-12 =
// 0.002 and not 5e-13. The 1e-300 keeps the tolerance above 0 for a result of 0, as 0 would ask
// for an exact match.
Expected approximate_cell(long double n, long double magnitude) {
    return Expected{{}, n, std::max<long double>(magnitude, std::fabs(n)) * 1e-12L + 1e-300L, false};
}

bool matches(const Expected& e, const std::string& actual) {
    if (e.null) return actual == "NULL";
    if (e.text) return actual == *e.text;
    char* end = nullptr;
    // The whole text must be a number: an empty cell, NULL or an error text stops strtold early
    // and does not match.
    const long double got = std::strtold(actual.c_str(), &end);
    if (actual.empty() || *end != '\0') return false;
    // Exactly: an integer, or the double the shortest text reads back as.
    if (e.tolerance == 0) return got == e.number || std::strtod(actual.c_str(), nullptr) == static_cast<double>(e.number);
    return std::fabs(got - e.number) <= e.tolerance;
}

// For messages only. A text over 40 characters is cut to its first 20 and its length, and a number
// is followed by its tolerance.
std::string shown(const Expected& e) {
    if (e.null) return "NULL";
    if (e.text) return e.text->size() > 40 ? e.text->substr(0, 20) + "...(" + std::to_string(e.text->size()) + ")" : *e.text;
    char text[80];
    std::snprintf(text, sizeof text, "%.17Lg~%.3Lg", e.number, e.tolerance);
    return text;
}

// Every row of a query as text cells, keyed by the first cell.
std::map<std::string, std::vector<std::string>> keyed_rows(SQLHDBC dbc, const std::string& sql, std::string* error) {
    std::map<std::string, std::vector<std::string>> out;
    // The first cell has to be unique within the result, as a later row with the same key replaces
    // the earlier one. The queries here start with a group key, an _id or the count of a single
    // row.
    for (const std::vector<std::string>& row : tv::testing::ordered_rows(dbc, sql)) {
        // A failed query arrives as one row of one cell that begins with "error: "; the 7 is the
        // length of that prefix. `error` is left as it was when there is none.
        if (row.size() == 1 && row[0].rfind("error: ", 0) == 0) *error = row[0].substr(7);
        else out[row.empty() ? "" : row[0]] = row;
    }
    return out;
}

// The group keys as the driver shows them: numbers as text, NULL.
std::string group_text(const std::optional<long long>& g) { return g ? std::to_string(*g) : "NULL"; }

// Each round loads a new random collection, builds five queries together with the rows they must
// give, and only then runs them. The expected rows are computed from the Doc values in memory, not
// read from the server. A mismatch is recorded and the check goes on.
TEST_F(LiveAggregates, DifferentialSetFunctionsAndArithmetic) {
    const char* seed_text = std::getenv("TV_AGGREGATE_SEED");
    const char* rounds_text = std::getenv("TV_AGGREGATE_ROUNDS");
    // Without the variables the seed is fixed, so ordinary runs repeat the same documents and
    // queries.
    const uint64_t seed = seed_text ? std::strtoull(seed_text, nullptr, 10) : 20261217;
    const int rounds = rounds_text ? std::atoi(rounds_text) : 4;
    // One connection serves all the rounds, so it is made before the collections exist. Each round
    // uses a new name, r0, r1 and so on, to keep its documents apart from those of earlier rounds.
    connect();
    std::mt19937_64 random(seed);
    int queries = 0, failures = 0;
    // The limit is tested between rounds, so the round that reaches it still runs all its queries.
    for (int round = 0; round < rounds && failures < 10; ++round) {
        const std::string collection = "r" + std::to_string(round);
        // 25 to 54 documents. The size is drawn before generate() draws the first document.
        const std::vector<Doc> docs = generate(random, 25 + static_cast<int>(random() % 30));
        {
            std::vector<std::string> json;
            for (const Doc& d : docs) json.push_back(d.json());
            ASSERT_NO_FATAL_FAILURE(load(collection.c_str(), json));
        }
        // From -10 to 10. It is added to i as it is, and times 100000 it is the filter's bound:
        // -1000000 to 1000000, the range of the small i values. At 10 only large positive values
        // pass, at -10 nearly all but the large negative ones.
        const long long k = static_cast<long long>(random() % 21) - 10;
        // query text, and the expected rows keyed by their first cell.
        std::vector<std::pair<std::string, std::map<std::string, std::vector<Expected>>>> checks;

        // Integer set functions per group.
        {
            struct Acc {
                long long rows = 0, count = 0;
                // Wide enough that the reference total cannot overflow itself, whatever the
                // documents hold.
                __int128 sum = 0;
                std::optional<long long> low, high;
            };
            std::map<std::string, Acc> groups;
            for (const Doc& d : docs) {
                // Groups are keyed by the text of g, so 2 as an int32 and 2 as an Int64 fall
                // together, and so do NULL and a missing g.
                Acc& a = groups[group_text(d.g)];
                // Counted before the test of i: COUNT(*) takes rows without a value, while
                // COUNT(i) and the others do not.
                ++a.rows;
                if (!d.i) continue;
                ++a.count;
                a.sum += *d.i;
                if (!a.low || *d.i < *a.low) a.low = d.i;
                if (!a.high || *d.i > *a.high) a.high = d.i;
            }
            std::map<std::string, std::vector<Expected>> expected;
            for (const auto& [g, a] : groups) {
                // A group with rows but no i has COUNT(i) 0 and NULL for the sum, the extremes and
                // the mean.
                const bool any = a.count > 0;
                expected[g] = {text_cell(g), exact_cell(a.rows), exact_cell(a.count),
                               any ? exact_cell(static_cast<long double>(a.sum)) : null_cell(),
                               any ? exact_cell(*a.low) : null_cell(), any ? exact_cell(*a.high) : null_cell(),
                               any ? approximate_cell(static_cast<long double>(a.sum) / a.count, 0) : null_cell()};
            }
            checks.push_back({"SELECT g, COUNT(*), COUNT(i), SUM(i), MIN(i), MAX(i), AVG(i) FROM " + collection +
                                  " GROUP BY g",
                              expected});
        }
        // Doubles over a filter, as one group (no row: COUNT 0 and NULLs).
        {
            long long count = 0;
            long double sum = 0, magnitude = 0;
            std::optional<double> low, high;
            for (const Doc& d : docs) {
                // An absent i makes the filter UNKNOWN, which drops the row; an absent d passes
                // the filter but adds nothing to any of the five functions. One test serves for
                // both.
                if (!d.i || !(*d.i > k * 100000) || !d.d) continue;
                ++count;
                sum += *d.d;
                // Kept beside the sum to size the tolerance, since positive and negative values of
                // d may nearly cancel.
                magnitude += std::fabs(*d.d);
                if (!low || *d.d < *low) low = d.d;
                if (!high || *d.d > *high) high = d.d;
            }
            const bool any = count > 0;
            // The answer is one row, keyed by its count. A wrong count therefore shows up as a
            // missing row and an unexpected one, not as a differing column.
            checks.push_back({"SELECT COUNT(d), SUM(d), MIN(d), MAX(d), AVG(d) FROM " + collection + " WHERE i > " +
                                  std::to_string(k * 100000),
                              {{std::to_string(count),
                                {exact_cell(count), any ? approximate_cell(sum, magnitude) : null_cell(),
                                 any ? exact_cell(*low) : null_cell(), any ? exact_cell(*high) : null_cell(),
                                 any ? approximate_cell(sum / count, magnitude / count) : null_cell()}}}});
        }
        // Texts per group, long ones included, with HAVING.
        {
            struct Acc {
                long long rows = 0;
                // The set is both sorted and free of duplicates: its first text is MIN, its last
                // MAX and its size COUNT(DISTINCT). The texts hold only a, b and c, so byte order
                // is enough.
                std::set<std::string> texts;
            };
            std::map<std::string, Acc> groups;
            for (const Doc& d : docs) {
                Acc& a = groups[group_text(d.g)];
                ++a.rows;
                if (d.s) a.texts.insert(*d.s);
            }
            std::map<std::string, std::vector<Expected>> expected;
            for (const auto& [g, a] : groups) {
                // Leaves out what the HAVING removes. If the driver returned such a group all the
                // same, it would be reported as an unexpected row.
                if (a.rows < 2) continue;
                const bool any = !a.texts.empty();
                expected[g] = {text_cell(g), any ? text_cell(*a.texts.begin()) : null_cell(),
                               any ? text_cell(*a.texts.rbegin()) : null_cell(),
                               exact_cell(static_cast<long double>(a.texts.size()))};
            }
            checks.push_back({"SELECT g, MIN(s), MAX(s), COUNT(DISTINCT s) FROM " + collection +
                                  " GROUP BY g HAVING COUNT(*) > 1",
                              expected});
        }
        // Arithmetic per row, exact and approximate operands mixed.
        {
            std::map<std::string, std::vector<Expected>> expected;
            for (const Doc& d : docs) {
                const std::string id = std::to_string(d.id);
                // Both helpers turn an absent operand into an expected NULL, whatever number was
                // computed for it.
                auto exact = [&](bool present, long double n) { return present ? exact_cell(n) : null_cell(); };
                auto approx = [&](bool present, long double n, long double m) {
                    return present ? approximate_cell(n, m) : null_cell();
                };
                // The 0 for an absent value only lets the formulas below be computed; the presence
                // tests keep it out of the expected cells.
                const long double i = d.i ? *d.i : 0, x = d.d ? *d.d : 0;
                // Only i - d can cancel, so only it passes the sizes of its operands as magnitude.
                // A single product or quotient is off by a share of its own size, and 0 is enough
                // there.
                expected[id] = {text_cell(id), exact(d.i.has_value(), i + k), exact(d.i.has_value(), i * 3),
                                approx(d.d.has_value(), x / 10000000, 0),
                                approx(d.i && d.d, i - x, std::fabs(i) + std::fabs(x)),
                                approx(d.d.has_value(), x * 12345678901.0L, 0)};
            }
            checks.push_back({"SELECT _id, i + " + std::to_string(k) + ", i * 3, d / 10000000, i - d, d * 12345678901 FROM " +
                                  collection,
                              expected});
        }
        // Set functions over expressions.
        {
            __int128 tripled = 0;
            long double mixed = 0, magnitude = 0;
            bool any_i = false, any_mixed = false;
            for (const Doc& d : docs) {
                if (d.i) tripled += static_cast<__int128>(*d.i) * 3, any_i = true;
                // d + i is NULL when either side is, and SUM passes over it. So only documents
                // with both values count, while SUM(i * 3) takes those that have i alone.
                if (d.i && d.d) mixed += *d.d + *d.i, magnitude += std::fabs(*d.d) + std::fabs(static_cast<long double>(*d.i)), any_mixed = true;
            }
            checks.push_back({"SELECT COUNT(*), SUM(i * 3), SUM(d + i) FROM " + collection,
                              {{std::to_string(docs.size()),
                                {exact_cell(static_cast<long double>(docs.size())),
                                 any_i ? exact_cell(static_cast<long double>(tripled)) : null_cell(),
                                 any_mixed ? approximate_cell(mixed, magnitude) : null_cell()}}}});
        }

        for (const auto& [sql, expected] : checks) {
            ++queries;
            std::string error;
            const auto actual = keyed_rows(connection.dbc, sql, &error);
            std::string report;
            // An error leaves no rows, so the report also lists every expected row as missing
            // after it.
            if (!error.empty()) report += "  error: " + error;
            for (const auto& [key, cells] : expected) {
                auto found = actual.find(key);
                if (found == actual.end()) {
                    report += "  missing row " + key + "\n";
                    continue;
                }
                for (size_t c = 0; c < cells.size(); ++c)
                    if (c >= found->second.size() || !matches(cells[c], found->second[c]))
                        report += "  row " + key + " column " + std::to_string(c + 1) + ": expected " + shown(cells[c]) +
                                  ", read " + (c < found->second.size() ? found->second[c].substr(0, 60) : "-") + "\n";
            }
            // The other direction: rows the driver gave that the documents do not account for.
            for (const auto& [key, cells] : actual)
                if (!expected.count(key)) report += "  unexpected row " + key + "\n";
            if (!report.empty()) {
                ++failures;
                // The generator runs on from round to round, so replaying round 3 takes this seed
                // and at least 4 rounds.
                ADD_FAILURE() << "seed " << seed << " round " << round << ": " << sql << "\n" << report;
            }
        }
    }
    // Printed for passing runs too, so that the seed and the amount of work done are on record.
    std::printf("differential check: seed %llu, %d rounds, %d queries, %d failed\n",
                static_cast<unsigned long long>(seed), rounds, queries, failures);
}

} // namespace
