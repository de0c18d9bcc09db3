// GROUP BY and ORDER BY over documents unlike the sample the driver reads:
// keys that mix 32- and 64-bit integers, doubles equal to them and between
// them, texts that spell numbers, texts that differ only in trailing blanks,
// texts of hundreds of characters, dates with milliseconds, NULLs and
// missing fields, and _id values of several types. Every answer, groups and
// their order included, is computed here from the documents.
//
// The same cases run twice, each in a process of its own (the sort budget
// is the process's first work_mem_size): with the default budget, where few
// groups are accumulated in memory, and with the smallest budget and
// hundreds of groups, where most groups' rows go through the external sort
// and meet the groups already accumulated.
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <random>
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

// A key as the driver orders it: NULL first, then numbers by value; texts
// here spell one-digit numbers, so they take their place among the numbers.
struct Key {
    bool null = true;
    long double number = 0;
    bool operator<(const Key& o) const { return null != o.null ? null : (!null && number < o.number); }
    bool operator==(const Key& o) const { return null == o.null && (null || number == o.number); }
};

struct Doc {
    int n = 0;                      // the row's identity, in insertion order
    std::string id_json;            // _id: an integer, a text or none (the server's ObjectId)
    std::optional<std::string> g;   // the key's JSON: Int32, Int64, double or a digit's text
    Key key;
    std::optional<std::string> s;   // text: short, blank-padded or long
    std::optional<long long> i;     // Int32, or Int64 past 32 bits
    std::optional<long long> t_ms;  // a date
    bool g_null = false;            // present as null rather than missing
    // Numbers of a column sampled as doubles (x) and of one sampled as
    // Int64 (y), later of every number type, booleans and nulls: their
    // JSON (none: missing) and value (none: NULL).
    std::optional<std::string> x, y;
    std::optional<long double> x_value, y_value;

    std::string json() const {
        std::string out = "{" + id_json + "\"n\": " + std::to_string(n);
        if (g) out += ", \"g\": " + *g;
        else if (g_null) out += ", \"g\": null";
        if (s) out += ", \"s\": \"" + *s + "\"";
        if (i) out += ", \"i\": " + (*i > INT32_MAX || *i < INT32_MIN ? "{\"$numberLong\": \"" + std::to_string(*i) + "\"}"
                                                                       : std::to_string(*i));
        if (t_ms) out += ", \"t\": {\"$date\": {\"$numberLong\": \"" + std::to_string(*t_ms) + "\"}}";
        if (x) out += ", \"x\": " + *x;
        if (y) out += ", \"y\": " + *y;
        return out + "}";
    }
};

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// x and y by the document's position (the random draws stay as they are):
// the sample's x are doubles with a fraction and its y Int64 values, the
// later ones any number type, a boolean, null or nothing.
void set_numbers(Doc* d, int k) {
    const long long big = (1LL << 53) + 1 + k; // an Int64 no double holds
    auto put = [](std::optional<std::string>* json, std::optional<long double>* value, int form, int k,
                  long long big) {
        switch (form) {
        case 0: break;
        case 1: *json = "null"; break;
        case 2: *json = std::to_string(-k), *value = -k; break;
        case 3: *json = "{\"$numberLong\": \"" + std::to_string(big) + "\"}", *value = big; break;
        case 4: *json = k % 2 ? "true" : "false", *value = k % 2; break;
        case 5: *json = std::to_string(k) + ".5", *value = k + 0.5L; break;
        default: *json = std::to_string(k) + ".0", *value = k; break;
        }
    };
    if (k < 3) {
        d->x = std::to_string(k) + ".25", d->x_value = k + 0.25L;
        d->y = "{\"$numberLong\": \"" + std::to_string(k) + "\"}", d->y_value = k;
        return;
    }
    put(&d->x, &d->x_value, k % 7, k, big);
    put(&d->y, &d->y_value, (k / 7) % 7, k, big);
}

// `groups` key values 0..groups-1; the first three documents are what the
// driver samples (plain Int32 keys, short texts, Int32 numbers).
std::vector<Doc> generate(uint64_t seed, int count, int groups) {
    std::mt19937_64 random(seed);
    auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
    std::vector<Doc> docs;
    for (int k = 0; k < count; ++k) {
        Doc d;
        d.n = k + 1;
        const bool sample = k < 3;
        d.id_json = sample || chance(70) ? "\"_id\": " + std::to_string(k + 1) + ", "
                    : chance(50)         ? "\"_id\": \"id-" + std::to_string(k + 1) + "\", "
                                         : "";
        const long long v = static_cast<long long>(random() % static_cast<uint64_t>(groups));
        if (sample || chance(88)) {
            d.key = Key{false, static_cast<long double>(v)};
            // Texts only in the second half: the first half's groups are
            // accumulated in memory before the first text sends the rest
            // to the sort.
            const int form = sample ? 0 : static_cast<int>(random() % (k < count / 2 ? 6 : 7));
            switch (form) {
            case 0:
            case 1: d.g = std::to_string(v); break;
            case 2: d.g = "{\"$numberLong\": \"" + std::to_string(v) + "\"}"; break;
            case 3: d.g = std::to_string(v) + ".0"; break;
            case 4:
                d.g = std::to_string(v) + ".5";
                d.key.number += 0.5L;
                break;
            case 5:
                // Past 32 bits: an Int64, or the double of the same value.
                d.key.number = static_cast<long double>((int64_t{1} << 33) + v);
                d.g = chance(50) ? "{\"$numberLong\": \"" + std::to_string((int64_t{1} << 33) + v) + "\"}"
                                 : std::to_string((int64_t{1} << 33) + v) + ".0";
                break;
            default:
                // A text only where it spells one digit: texts compare with
                // each other byte by byte, and "12" would sort before "3".
                if (v < 10) d.g = "\"" + std::to_string(v) + "\"";
                else d.g = std::to_string(v);
                break;
            }
        } else {
            d.g_null = chance(50);
        }
        if (sample || chance(90)) {
            const int form = sample ? 0 : static_cast<int>(random() % 4);
            std::string text = "w" + std::to_string(random() % 7);
            if (form == 1) text += "  ";
            if (form == 2) text = std::string(300 + random() % 200, static_cast<char>('a' + random() % 3)) + text;
            d.s = text;
        }
        if (sample || chance(90)) {
            if (!sample && chance(30)) d.i = (int64_t{1} << 33) + static_cast<long long>(random() % 1000000);
            else d.i = static_cast<long long>(random() % 2001) - 1000;
        }
        if (sample || chance(80)) d.t_ms = 1767225600123LL + static_cast<long long>(random() % 4) * 1001;
        set_numbers(&d, k);
        docs.push_back(d);
    }
    return docs;
}

using Table = std::vector<std::vector<std::string>>;

std::string show(const Table& rows) {
    std::string out;
    for (const auto& row : rows) {
        out += "\n    ";
        for (const std::string& cell : row) out += (cell.size() > 40 ? cell.substr(0, 20) + "..." : cell) + " | ";
    }
    return out;
}

// A read cell against an expected one: texts without trailing blanks (the
// driver's texts are equal so), numbers by value, within `tolerance` of
// the larger of 1 and the expected value.
bool same_cell(const std::string& expected, const std::string& actual, long double tolerance = 1e-12L) {
    if (trimmed(expected) == trimmed(actual)) return true;
    char *e_end = nullptr, *a_end = nullptr;
    const long double e = std::strtold(expected.c_str(), &e_end), a = std::strtold(actual.c_str(), &a_end);
    if (expected.empty() || actual.empty() || *e_end || *a_end) return false;
    return std::fabs(e - a) <= std::max<long double>(1, std::fabs(e)) * tolerance;
}

std::string key_text(const Key& k) {
    if (k.null) return "NULL";
    char text[64];
    std::snprintf(text, sizeof text, "%.1Lf", k.number);
    if (text[std::strlen(text) - 1] == '0') text[std::strlen(text) - 2] = '\0';
    return text;
}

std::string int128_text(__int128 n) {
    if (n == 0) return "0";
    const bool negative = n < 0;
    std::string out;
    for (unsigned __int128 m = negative ? -static_cast<unsigned __int128>(n) : n; m; m /= 10)
        out.insert(out.begin(), static_cast<char>('0' + m % 10));
    return negative ? "-" + out : out;
}

class LiveGrouping : public tv::testing::LiveFixture {
protected:
    LiveGrouping() : LiveFixture("grouping") {}
    void SetUp() override {
        LiveFixture::SetUp();
        if (!ready()) return;
        uri = server.uri;
        address = server.address();
    }

    // Writes the documents; the sample reads the first three.
    void load(const std::vector<Doc>& docs) {
        std::vector<std::string> json;
        for (const Doc& d : docs) json.push_back(d.json());
        tv::testing::DocumentClient(uri).insert_json_in_order(database, "c", json, 3);
    }

    void connect(const std::string& work_mem) {
        std::vector<std::string> keys = {"Server = " + address, "Database = " + database, "Preview = 3"};
        if (!work_mem.empty()) keys.push_back("work_mem_size = " + work_mem);
        config.add_dsn("grouping", keys);
        ASSERT_EQ(connection.connect("grouping"), SQL_SUCCESS) << describe(connection.diags());
    }

    // Each query's rows, in order, against the expected ones.
    void check(const std::vector<std::pair<std::string, Table>>& cases, long double tolerance = 1e-12L) {
        for (const auto& [sql, expected] : cases) {
            const Table actual = tv::testing::ordered_rows(connection.dbc, sql);
            bool same = actual.size() == expected.size();
            for (size_t r = 0; same && r < actual.size(); ++r) {
                same = actual[r].size() == expected[r].size();
                for (size_t c = 0; same && c < actual[r].size(); ++c)
                    same = same_cell(expected[r][c], actual[r][c], tolerance);
            }
            EXPECT_TRUE(same) << sql << "\n  expected:" << show(expected) << "\n  read:" << show(actual);
        }
    }

    void run_cases(const std::vector<Doc>& docs);
    void run_number_cases(int count, int groups);
    void run_bound_cases();

    std::string uri, address;
};

void LiveGrouping::run_cases(const std::vector<Doc>& docs) {
    struct Acc {
        long long rows = 0, counted = 0;
        __int128 sum = 0;
        std::optional<std::string> low, high;
        std::set<std::string> texts;
        std::set<long long> dates;
        long long x_count = 0;
        long double x_sum = 0, y_sum = 0;
        bool y_any = false;
    };
    std::map<Key, Acc> by_g;
    std::map<std::string, Acc> by_s; // "" for NULL: no text here is empty
    std::map<std::pair<Key, std::string>, long long> by_g_s;
    std::map<std::pair<std::optional<long long>, std::string>, long long> by_i_s;
    std::map<long long, long long> by_t;
    std::map<Key, long long> by_y;
    // Many groups of a few rows each, whose set functions keep no values:
    // past the budget the groups in memory keep taking their rows while
    // the later groups' rows go to the sort.
    std::map<std::optional<long long>, Acc> by_i;
    long long no_t = 0;
    for (const Doc& d : docs) {
        Acc& a = by_g[d.key];
        ++a.rows;
        if (d.x_value) ++a.x_count, a.x_sum += *d.x_value;
        if (d.y_value) a.y_any = true, a.y_sum += *d.y_value;
        if (d.y_value) ++by_y[Key{false, *d.y_value}];
        else ++by_y[Key{}];
        if (d.i) ++a.counted, a.sum += *d.i;
        if (d.s) {
            const std::string s = trimmed(*d.s);
            if (!a.low || s < *a.low) a.low = s;
            if (!a.high || s > *a.high) a.high = s;
            a.texts.insert(s);
        }
        Acc& b = by_s[d.s ? trimmed(*d.s) : ""];
        ++b.rows;
        if (d.i) ++b.counted, b.sum += *d.i;
        ++by_g_s[{d.key, d.s ? trimmed(*d.s) : ""}];
        ++by_i_s[{d.i, d.s ? trimmed(*d.s) : ""}];
        Acc& c = by_i[d.i];
        ++c.rows;
        if (d.x_value) ++c.x_count, c.x_sum += *d.x_value;
        if (d.t_ms) ++by_t[*d.t_ms];
        else ++no_t;
    }
    auto exact_or_null = [](const Acc& a) { return a.counted ? int128_text(a.sum) : std::string("NULL"); };

    auto number_text = [](long double n) {
        char text[64];
        std::snprintf(text, sizeof text, "%.3Lf", n);
        return std::string(text);
    };
    Table per_g, having, per_s, per_g_s, per_t, numbers_per_g, per_y, per_i, per_i_s;
    for (const auto& [i, a] : by_i)
        per_i.push_back({i ? std::to_string(*i) : "NULL", std::to_string(a.rows), std::to_string(a.x_count),
                         a.x_count ? number_text(a.x_sum) : "NULL"});
    for (const auto& [k, a] : by_y) per_y.push_back({k.null ? "NULL" : number_text(k.number), std::to_string(a)});
    for (const auto& [k, a] : by_g) {
        numbers_per_g.push_back({key_text(k), std::to_string(a.x_count), a.x_count ? number_text(a.x_sum) : "NULL",
                                 a.y_any ? number_text(a.y_sum) : "NULL"});
        std::vector<std::string> row = {key_text(k), std::to_string(a.rows), std::to_string(a.counted), exact_or_null(a),
                                        a.low.value_or("NULL"), a.high.value_or("NULL"), std::to_string(a.texts.size())};
        per_g.push_back(row);
        if (a.rows > 2) having.push_back({key_text(k), std::to_string(a.rows), exact_or_null(a)});
    }
    for (const auto& [s, a] : by_s) per_s.push_back({s.empty() ? "NULL" : s, std::to_string(a.rows), exact_or_null(a)});
    for (const auto& [ks, count] : by_g_s)
        per_g_s.push_back({key_text(ks.first), ks.second.empty() ? "NULL" : ks.second, std::to_string(count)});
    for (const auto& [is, count] : by_i_s)
        per_i_s.push_back({is.second.empty() ? "NULL" : is.second, is.first ? std::to_string(*is.first) : "NULL",
                           std::to_string(count)});
    if (no_t) per_t.push_back({std::to_string(no_t)});
    for (const auto& [t, count] : by_t) per_t.push_back({std::to_string(count)});

    // ORDER BY the mixed key, ties by n, both ways.
    std::vector<const Doc*> rows;
    for (const Doc& d : docs) rows.push_back(&d);
    Table ascending, descending;
    std::stable_sort(rows.begin(), rows.end(), [](const Doc* a, const Doc* b) {
        return a->key < b->key || (a->key == b->key && a->n < b->n);
    });
    for (const Doc* d : rows) ascending.push_back({std::to_string(d->n), key_text(d->key)});
    std::stable_sort(rows.begin(), rows.end(), [](const Doc* a, const Doc* b) {
        return b->key < a->key || (a->key == b->key && a->n < b->n);
    });
    for (const Doc* d : rows) descending.push_back({std::to_string(d->n), key_text(d->key)});

    check({
        {"SELECT g, COUNT(*), COUNT(i), SUM(i), MIN(s), MAX(s), COUNT(DISTINCT s) FROM c GROUP BY g", per_g},
        {"SELECT g, COUNT(*), SUM(i) FROM c GROUP BY g HAVING COUNT(*) > 2", having},
        {"SELECT s, COUNT(*), SUM(i) FROM c GROUP BY s", per_s},
        {"SELECT g, s, COUNT(*) FROM c GROUP BY g, s", per_g_s},
        // A key of an expression, then one of a column the group's row
        // keeps, each shown from the group's row.
        {"SELECT s, i + 0, COUNT(*) FROM c GROUP BY i + 0, s", per_i_s},
        {"SELECT COUNT(*) FROM c GROUP BY t", per_t},
        {"SELECT g, COUNT(x), SUM(x), SUM(y) FROM c GROUP BY g", numbers_per_g},
        {"SELECT y, COUNT(*) FROM c GROUP BY y", per_y},
        {"SELECT i, COUNT(*), COUNT(x), SUM(x) FROM c GROUP BY i", per_i},
        // One key of an integer for some rows and a double for others.
        {"SELECT COUNT(*) FROM c GROUP BY CASE WHEN MOD(n, 2) = 0 THEN 1 ELSE 1E0 END",
         {{std::to_string(docs.size())}}},
        {"SELECT n, g FROM c ORDER BY g, n", ascending},
        {"SELECT n, g FROM c ORDER BY g DESC, n", descending},
    });
}

// Grouped rows read into bound columns of C types the back-end could fill
// straight from a document (numbers, texts, timestamps), a rowset of one
// row and one of three, against the same query read with SQLGetData in the
// same types: each row's result and values alike. Grouped blocks beside
// plain ones in a UNION, DISTINCT, HAVING and ORDER BY over the groups.
void LiveGrouping::run_bound_cases() {
    struct Query {
        std::string sql;
        std::vector<SQLSMALLINT> types;
    };
    const std::vector<Query> queries = {
        {"SELECT g, COUNT(*), SUM(i), COUNT(i) FROM c GROUP BY g",
         {SQL_C_SLONG, SQL_C_SBIGINT, SQL_C_SLONG, SQL_C_DOUBLE}},
        {"SELECT g, SUM(x), MIN(s), SUM(y) FROM c GROUP BY g", {SQL_C_DOUBLE, SQL_C_DOUBLE, SQL_C_CHAR, SQL_C_SBIGINT}},
        {"SELECT s, COUNT(*), g FROM c GROUP BY s, g", {SQL_C_CHAR, SQL_C_SLONG, SQL_C_SLONG}},
        {"SELECT t, COUNT(*), MAX(t) FROM c GROUP BY t", {SQL_C_TYPE_TIMESTAMP, SQL_C_SLONG, SQL_C_TYPE_TIMESTAMP}},
        {"SELECT i, COUNT(*), SUM(x) FROM c GROUP BY i", {SQL_C_SLONG, SQL_C_SBIGINT, SQL_C_SLONG}},
        {"SELECT g, COUNT(*), SUM(i) FROM c GROUP BY g HAVING COUNT(*) > 2", {SQL_C_SLONG, SQL_C_SLONG, SQL_C_SBIGINT}},
        {"SELECT g, COUNT(*) FROM c GROUP BY g UNION ALL SELECT i, n FROM c", {SQL_C_SLONG, SQL_C_SLONG}},
        {"SELECT i, n FROM c UNION ALL SELECT g, COUNT(*) FROM c GROUP BY g", {SQL_C_SLONG, SQL_C_SLONG}},
        {"SELECT s, n FROM c WHERE n < 40 UNION ALL SELECT MIN(s), COUNT(*) FROM c GROUP BY g",
         {SQL_C_CHAR, SQL_C_SBIGINT}},
        {"SELECT DISTINCT COUNT(*) FROM c GROUP BY g", {SQL_C_SLONG}},
        {"SELECT g, COUNT(*) FROM c GROUP BY g ORDER BY 2, 1", {SQL_C_SLONG, SQL_C_SLONG}},
    };
    constexpr SQLLEN width = 24; // short of the long texts
    auto buffer_length = [](SQLSMALLINT type) { return type == SQL_C_CHAR ? width : SQLLEN{32}; };
    // A value's element in a column-wise array: a fixed-length type's own size.
    auto element = [](SQLSMALLINT type) -> SQLLEN {
        switch (type) {
        case SQL_C_SLONG: return sizeof(SQLINTEGER);
        case SQL_C_SBIGINT: return sizeof(SQLBIGINT);
        case SQL_C_DOUBLE: return sizeof(SQLDOUBLE);
        case SQL_C_TYPE_TIMESTAMP: return sizeof(SQL_TIMESTAMP_STRUCT);
        default: return width;
        }
    };
    // A row as text: its result, then each value ("" once one failed).
    using Rows = std::vector<std::vector<std::string>>;
    auto by_getdata = [&](const Query& q) {
        Rows rows;
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, sql_text(q.sql), SQL_NTS)))
            << q.sql << describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt));
        while (SQL_SUCCEEDED(SQLFetch(stmt))) {
            std::vector<std::string> row = {"0"};
            bool failed = false;
            for (size_t c = 0; c < q.types.size(); ++c) {
                unsigned char data[64] = {0};
                SQLLEN indicator = -99;
                const SQLRETURN rc = SQLGetData(stmt, static_cast<SQLUSMALLINT>(c + 1), q.types[c], data,
                                                buffer_length(q.types[c]), &indicator);
                if (rc == SQL_ERROR) failed = true;
                else if (rc == SQL_SUCCESS_WITH_INFO && row[0] == "0") row[0] = "1";
                row.push_back(failed ? "" : tv::testing::c_value_text(q.types[c], data, indicator));
            }
            if (failed) row = {"-1"};
            rows.push_back(row);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return rows;
    };
    auto by_binding = [&](const Query& q, SQLULEN rowset) {
        Rows rows;
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
        std::vector<SQLUSMALLINT> status(rowset);
        SQLULEN fetched = 0;
        EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rowset), 0), SQL_SUCCESS);
        EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status.data(), 0), SQL_SUCCESS);
        EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, sql_text(q.sql), SQL_NTS))) << q.sql;
        // Column-wise: each column's values and indicators in arrays of the
        // rowset, a text's element as long as SQLGetData's buffer.
        std::vector<std::vector<unsigned char>> data(q.types.size(), std::vector<unsigned char>(32 * rowset));
        std::vector<std::vector<SQLLEN>> indicators(q.types.size(), std::vector<SQLLEN>(rowset));
        for (size_t c = 0; c < q.types.size(); ++c)
            EXPECT_EQ(SQLBindCol(stmt, static_cast<SQLUSMALLINT>(c + 1), q.types[c], data[c].data(),
                                 buffer_length(q.types[c]), indicators[c].data()),
                      SQL_SUCCESS);
        for (;;) {
            for (auto& column : data) std::fill(column.begin(), column.end(), 0);
            const SQLRETURN rc = SQLFetch(stmt);
            if (rc == SQL_NO_DATA) break;
            for (SQLULEN r = 0; r < fetched; ++r) {
                const bool error = rowset == 1 ? rc == SQL_ERROR : status[r] == SQL_ROW_ERROR;
                const bool info = rowset == 1 ? rc == SQL_SUCCESS_WITH_INFO : status[r] == SQL_ROW_SUCCESS_WITH_INFO;
                if (error) {
                    rows.push_back({"-1"});
                    continue;
                }
                std::vector<std::string> row = {info ? "1" : "0"};
                for (size_t c = 0; c < q.types.size(); ++c)
                    row.push_back(tv::testing::c_value_text(
                        q.types[c], data[c].data() + element(q.types[c]) * static_cast<SQLLEN>(r), indicators[c][r]));
                rows.push_back(row);
            }
            if (rc == SQL_ERROR && fetched == 0) break;
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return rows;
    };
    auto text = [](const Rows& rows) {
        std::string out;
        for (const auto& row : rows) {
            out += "\n   ";
            for (const std::string& cell : row) out += " " + cell;
        }
        return out;
    };
    for (const Query& q : queries) {
        const Rows expected = by_getdata(q);
        EXPECT_GT(expected.size(), 1u) << q.sql;
        EXPECT_EQ(text(by_binding(q, 1)), text(expected)) << q.sql << ", a row at a time";
        EXPECT_EQ(text(by_binding(q, 3)), text(expected)) << q.sql << ", rowsets of three";
    }
}

// Ten groups: accumulated in memory, until the first text key (half way)
// sends the rest to the sort; texts and dates as keys stay in memory.
TEST_F(LiveGrouping, FewGroupsAgreeWithTheDocuments) {
    const std::vector<Doc> docs = generate(20261217, 600, 10);
    ASSERT_NO_FATAL_FAILURE(load(docs));
    connect("");
    run_cases(docs);
}

// Hundreds of groups under the smallest budget: the groups in memory
// outgrow it, and the later rows go through the external sort.
TEST_F(LiveGrouping, ManyGroupsOverTheSmallestBudgetAgreeWithTheDocuments) {
    const std::vector<Doc> docs = generate(20261218, 3000, 600);
    ASSERT_NO_FATAL_FAILURE(load(docs));
    connect("1");
    run_cases(docs);
}

TEST_F(LiveGrouping, FewGroupsReadIntoBoundColumnsAsThroughSQLGetData) {
    ASSERT_NO_FATAL_FAILURE(load(generate(20261219, 600, 10)));
    connect("");
    run_bound_cases();
}

TEST_F(LiveGrouping, ManyGroupsOverTheSmallestBudgetReadIntoBoundColumnsAsThroughSQLGetData) {
    ASSERT_NO_FATAL_FAILURE(load(generate(20261220, 3000, 600)));
    connect("1");
    run_bound_cases();
}

// ---------------------------------------------------------------------------
// Counts and sums over many groups, of numbers of every type: Int32, Int64
// past 32 bits, doubles, decimals (where the server stores them), NULLs and
// missing fields, keys that are
// NULL or missing. Each query runs with its key as a plain column, as an
// expression (k + 0) and as a decimal, a key that is never hashed, so that
// every row goes through the group sort: the three agree with each other
// cell for cell and with the sums computed here.
void LiveGrouping::run_number_cases(int count, int groups) {
    const bool decimals = server.v2;
    std::mt19937_64 random(20261225);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint64_t>(n)); };
    struct Acc {
        long long rows = 0, a_count = 0, d_count = 0;
        long double a_sum = 0, d_sum = 0, a_max = 0;
        std::set<long double> a_seen;
        __int128 b_sum = 0;
    };
    std::map<Key, Acc> by_k;
    std::vector<std::string> json;
    const long long huge = 9223372036854775000LL;
    int huge_left = 2;
    for (int n = 0; n < count; ++n) {
        const bool sample = n < 3;
        const int v = pick(groups);
        std::string doc = "{\"_id\": " + std::to_string(n + 1);
        Key key{false, static_cast<long double>(v)};
        const int key_form = sample ? 0 : pick(40);
        if (key_form == 1) key = Key{}; // missing
        else if (key_form == 2) key = Key{}, doc += ", \"k\": null";
        else if (key_form == 3) doc += ", \"k\": {\"$numberLong\": \"" + std::to_string(v) + "\"}";
        else if (key_form == 4) doc += ", \"k\": " + std::to_string(v) + ".0";
        else doc += ", \"k\": " + std::to_string(v);
        Acc& acc = by_k[key];
        ++acc.rows;
        std::optional<long double> a;
        switch (sample ? 0 : pick(6)) {
        case 0: a = pick(2001) - 1000; doc += ", \"a\": " + std::to_string(static_cast<long long>(*a)); break;
        case 1: {
            const long long big = (1LL << 40) + pick(1000000);
            a = big;
            doc += ", \"a\": {\"$numberLong\": \"" + std::to_string(big) + "\"}";
            break;
        }
        case 2: a = pick(200) - 100 + 0.5L; doc += ", \"a\": " + std::to_string(static_cast<double>(*a)); break;
        case 3: doc += ", \"a\": null"; break;
        case 4: break;
        default: a = pick(50); doc += ", \"a\": " + std::to_string(static_cast<long long>(*a)); break;
        }
        if (a) {
            acc.a_max = acc.a_count ? std::max(acc.a_max, *a) : *a;
            ++acc.a_count, acc.a_sum += *a;
            acc.a_seen.insert(*a);
        }
        // Decimals of at most two places, as the sample's, and integers
        // (on a server that stores no decimals, integers alone).
        const int whole = pick(100);
        switch (sample ? (decimals ? 0 : 2) : decimals ? pick(6) : 2 + pick(3)) {
        case 0: doc += ", \"d\": {\"$numberDecimal\": \"" + std::to_string(whole) + ".25\"}", acc.d_sum += whole + 0.25L, ++acc.d_count; break;
        case 1: doc += ", \"d\": {\"$numberDecimal\": \"-" + std::to_string(whole) + ".5\"}", acc.d_sum -= whole + 0.5L, ++acc.d_count; break;
        case 2: doc += ", \"d\": " + std::to_string(whole), acc.d_sum += whole, ++acc.d_count; break;
        case 3: doc += ", \"d\": null"; break;
        case 4: break;
        default: doc += ", \"d\": {\"$numberDecimal\": \"" + std::to_string(whole) + "\"}", acc.d_sum += whole, ++acc.d_count; break;
        }
        // b: small Int64 values, but two near the largest in group 7,
        // whose BIGINT sum does not fit.
        const long long b = v == 7 && !sample && key_form > 2 && huge_left > 0 ? (--huge_left, huge) : pick(1000);
        acc.b_sum += b;
        doc += ", \"b\": {\"$numberLong\": \"" + std::to_string(b) + "\"}}";
        json.push_back(doc);
    }
    tv::testing::DocumentClient(uri).insert_json_in_order(database, "c", json, 3);

    auto number_text = [](long double n) {
        char text[64];
        std::snprintf(text, sizeof text, "%.3Lf", n);
        return std::string(text);
    };
    Table sums, means, mixed, having, bigints;
    bool b_overflows = false;
    for (const auto& [k, a] : by_k) {
        const std::string a_sum = a.a_count ? number_text(a.a_sum) : "NULL";
        sums.push_back({key_text(k), std::to_string(a.rows), std::to_string(a.a_count), a_sum,
                        std::to_string(a.d_count), a.d_count ? number_text(a.d_sum) : "NULL"});
        means.push_back({key_text(k), a.a_count ? number_text(a.a_sum / a.a_count) : "NULL",
                         a.d_count ? number_text(a.d_sum / a.d_count) : "NULL"});
        mixed.push_back({key_text(k), a_sum, a.a_count ? number_text(a.a_max) : "NULL",
                         std::to_string(a.a_seen.size())});
        if (a.d_count && a.d_sum > 100) having.push_back({key_text(k), std::to_string(a.rows)});
        // A BIGINT sum past its range fails its cell's read.
        b_overflows = b_overflows || a.b_sum > INT64_MAX;
        bigints.push_back({key_text(k), a.b_sum > INT64_MAX ? "ERR 22003" : int128_text(a.b_sum)});
    }
    ASSERT_TRUE(b_overflows);

    const std::vector<std::string> keys = {"k", "k + 0", "CAST(k AS DECIMAL(12,0))"};
    // A sampled decimal is a text column: its numbers through a cast.
    const std::string d = "CAST(d AS DECIMAL(20,2))";
    auto queries = [&](const std::string& k) {
        return std::vector<std::pair<std::string, Table>>{
            {"SELECT " + k + ", COUNT(*), COUNT(a), SUM(a), COUNT(" + d + "), SUM(" + d + ") FROM c GROUP BY " + k,
             sums},
            {"SELECT " + k + ", AVG(a), AVG(" + d + ") FROM c GROUP BY " + k, means},
            {"SELECT " + k + ", SUM(a), MAX(a), COUNT(DISTINCT a) FROM c GROUP BY " + k, mixed},
            {"SELECT " + k + ", COUNT(*) FROM c GROUP BY " + k + " HAVING SUM(" + d + ") > 100", having},
            {"SELECT " + k + ", SUM(b) FROM c GROUP BY " + k, bigints},
        };
    };
    std::vector<std::vector<Table>> read(keys.size());
    for (size_t form = 0; form < keys.size(); ++form) {
        auto cases = queries(keys[form]);
        check({cases[0], cases[2], cases[3], cases[4]});
        // A mean is rounded to the scale its result is described with.
        check({cases[1]}, 1e-2L);
        for (const auto& [sql, expected] : cases) read[form].push_back(tv::testing::ordered_rows(connection.dbc, sql));
    }
    // The keys' forms agree cell for cell past the key, sums of doubles
    // included: each group's rows are taken in the scan's order.
    for (size_t form = 1; form < keys.size(); ++form)
        for (size_t q = 0; q < read[0].size(); ++q) {
            const Table &first = read[0][q], &other = read[form][q];
            bool same = first.size() == other.size();
            for (size_t r = 0; same && r < first.size(); ++r) {
                same = first[r].size() == other[r].size() && same_cell(first[r][0], other[r][0]);
                for (size_t c = 1; same && c < first[r].size(); ++c) same = first[r][c] == other[r][c];
            }
            EXPECT_TRUE(same) << keys[form] << " query " << q << show(first) << "\n  against:" << show(other);
        }
}

// Few groups under the default budget.
TEST_F(LiveGrouping, NumberSumsOfFewGroupsAgreeWithTheDocuments) {
    connect("");
    run_number_cases(2000, 50);
}

// Thousands of groups under the smallest budget: the groups in memory
// outgrow it, and the later groups' rows go through the external sort.
TEST_F(LiveGrouping, NumberSumsOfManyGroupsOverTheSmallestBudgetAgreeWithTheDocuments) {
    connect("1");
    run_number_cases(12000, 3000);
}

// Thousands of groups under the smallest budget, with long texts of tens
// of thousands of characters (trailing blanks, NULL and missing among them)
// in some rows: the texts stay beside the spilled rows, which carry their
// places through the sorted runs and back. Keys of a column beside them,
// of an expression and of their lengths.
TEST_F(LiveGrouping, LongTextsBesideSpilledRowsAgreeWithTheDocuments) {
    struct Acc {
        long long rows = 0, first = 0, n_sum = 0, longest = -1;
    };
    std::map<long long, Acc> by_g, by_mod, by_length; // a length of -1 for NULL
    std::vector<std::string> json;
    for (int n = 1; n <= 12000; ++n) {
        const long long g = n * 7 % 6000;
        std::optional<std::string> text;
        if (n <= 3 || n % 97 == 1) {
            text = std::string(30000 + static_cast<size_t>(n * 7919 % 9) * 3500, static_cast<char>('a' + n % 3));
            if (n % 4 == 1) *text += "  ";
        } else if (n % 3 == 0) {
            text = "w" + std::to_string(n % 5);
        }
        std::string doc =
            "{\"_id\": " + std::to_string(n) + ", \"n\": " + std::to_string(n) + ", \"g\": " + std::to_string(g);
        if (text) doc += ", \"s\": \"" + *text + "\"";
        else if (n % 2) doc += ", \"s\": null";
        json.push_back(doc + "}");
        const long long length = text ? static_cast<long long>(trimmed(*text).size()) : -1;
        for (Acc* a : {&by_g[g], &by_mod[n % 5000], &by_length[length]}) {
            if (a->rows++ == 0) a->first = n;
            a->n_sum += n;
            a->longest = std::max(a->longest, length);
        }
    }
    tv::testing::DocumentClient(uri).insert_json_in_order(database, "c", json, 3);
    connect("1");
    auto length_text = [](long long length) { return length < 0 ? std::string("NULL") : std::to_string(length); };
    auto table = [&](const std::map<long long, Acc>& groups, bool lengths) {
        Table rows;
        for (const auto& [key, a] : groups)
            rows.push_back({lengths ? length_text(key) : std::to_string(key), std::to_string(a.rows),
                            std::to_string(a.n_sum), std::to_string(a.first), length_text(a.longest)});
        return rows;
    };
    check({
        {"SELECT g, COUNT(*), SUM(n), MIN(n), MAX(LENGTH(s)) FROM c GROUP BY g", table(by_g, false)},
        {"SELECT MOD(n, 5000), COUNT(*), SUM(n), MIN(n), MAX(LENGTH(s)) FROM c GROUP BY MOD(n, 5000)",
         table(by_mod, false)},
        {"SELECT LENGTH(s), COUNT(*), SUM(n), MIN(n), MAX(LENGTH(s)) FROM c GROUP BY LENGTH(s)",
         table(by_length, true)},
    });
}

// Texts of tens of thousands of characters in a column the sample, which
// met only short texts, describes as a plain text column: each such text
// is held inside its spilled row, and under the smallest budget the rows
// grouped by the texts fill a score of runs, so that many a row is longer
// than its run's block as the runs are merged. Keys of a column beside the texts, of the texts
// themselves and of an expression.
TEST_F(LiveGrouping, SpilledRowsLongerThanTheirRunsBlocksAgreeWithTheDocuments) {
    struct Acc {
        long long rows = 0, first = 0, n_sum = 0, length_sum = 0, longest = -1;
    };
    std::map<long long, Acc> by_g, by_mod;
    std::map<std::optional<std::string>, Acc> by_s; // NULL first, then byte by byte
    std::vector<std::string> json;
    // The sample's three documents hold short texts.
    const std::vector<size_t> lengths = {120000, 48000, 33000, 21000, 9000};
    for (int n = 1; n <= 4000; ++n) {
        const long long g = n * 7 % 1500;
        std::optional<std::string> text;
        if (n > 3 && n % 9 == 4)
            text =
                std::string(lengths[n % 401 == 4 ? 0 : 1 + static_cast<size_t>(n % 4)], static_cast<char>('a' + n % 3));
        else if (n <= 3 || n % 2 == 0) text = "w" + std::to_string(n % 5);
        if (text) *text += std::to_string(n % 4);
        std::string doc =
            "{\"_id\": " + std::to_string(n) + ", \"n\": " + std::to_string(n) + ", \"g\": " + std::to_string(g);
        if (text) doc += ", \"s\": \"" + *text + "\"";
        else if (n % 3 == 0) doc += ", \"s\": null";
        json.push_back(doc + "}");
        const long long length = text ? static_cast<long long>(text->size()) : -1;
        for (Acc* a : {&by_g[g], &by_mod[n % 1000], &by_s[text]}) {
            if (a->rows++ == 0) a->first = n;
            a->n_sum += n;
            a->length_sum += std::max(length, 0LL);
            a->longest = std::max(a->longest, length);
        }
    }
    tv::testing::DocumentClient(uri).insert_json_in_order(database, "c", json, 3);
    connect("1");
    auto length_text = [](long long length) { return length < 0 ? std::string("NULL") : std::to_string(length); };
    auto row = [&](std::string key, const Acc& a) {
        return std::vector<std::string>{std::move(key),          std::to_string(a.rows),
                                        std::to_string(a.n_sum), std::to_string(a.first),
                                        length_text(a.longest),  a.longest < 0 ? "NULL" : std::to_string(a.length_sum)};
    };
    Table per_g, per_mod, per_s;
    for (const auto& [key, a] : by_g) per_g.push_back(row(std::to_string(key), a));
    for (const auto& [key, a] : by_mod) per_mod.push_back(row(std::to_string(key), a));
    for (const auto& [key, a] : by_s)
        per_s.push_back(row(length_text(key ? static_cast<long long>(key->size()) : -1), a));
    const std::string sets = ", COUNT(*), SUM(n), MIN(n), MAX(LENGTH(s)), SUM(LENGTH(s)) FROM c GROUP BY ";
    check({
        {"SELECT g" + sets + "g", per_g},
        {"SELECT MOD(n, 1000)" + sets + "MOD(n, 1000)", per_mod},
        {"SELECT LENGTH(s)" + sets + "s", per_s},
    });
}

// Groups of one integer key, put in key order however far apart their
// integers lie: runs of integers no wider than a few places a group
// (small, negative, past 32 bits), and integers spread too wide for that,
// up to either end of BIGINT. NULL and missing keys are one group, first.
// A group's rows are one to three, a count and a sum of each computed
// here; the key as an expression (k + 0) gives the same groups.
TEST_F(LiveGrouping, IntegerKeysOfAnySpreadComeOutInKeyOrder) {
    struct Case {
        std::string name;
        std::vector<long long> keys; // one per group
        bool with_null;
    };
    std::vector<Case> cases;
    auto spaced = [](long long first, long long step, int count) {
        std::vector<long long> keys;
        for (int i = 0; i < count; ++i) keys.push_back(first + step * i);
        return keys;
    };
    cases.push_back({"a run from 0", spaced(0, 1, 400), false});
    cases.push_back({"a run through 0 with NULLs", spaced(-200, 1, 400), true});
    cases.push_back({"every third integer", spaced(-600, 3, 400), true});
    cases.push_back({"every fourth integer", spaced(7, 4, 400), false});
    cases.push_back({"every fifth integer", spaced(7, 5, 400), true});
    cases.push_back({"a run past 32 bits", spaced((1LL << 40) - 150, 1, 300), true});
    {
        std::vector<long long> wide = spaced(-50, 1, 200);
        for (long long k :
             std::vector<long long>{1LL << 33, -(1LL << 40), 1000000, INT64_MAX, INT64_MIN + 1, INT64_MAX - 1})
            wide.push_back(k);
        cases.push_back({"a run and integers far from it", wide, true});
    }
    cases.push_back({"one integer beside NULL", {42}, true});
    connect("");
    for (size_t c = 0; c < cases.size(); ++c) {
        const Case& k = cases[c];
        std::mt19937_64 random(20261226 + c);
        struct Acc {
            long long rows = 0, counted = 0, sum = 0;
        };
        std::map<std::optional<long long>, Acc> by_k; // NULL first
        std::vector<std::string> json;
        // The groups' keys in an order of their own, each met one to three
        // times over the documents.
        std::vector<std::optional<long long>> order(k.keys.begin(), k.keys.end());
        if (k.with_null) order.insert(order.end(), 6, std::nullopt);
        std::vector<std::optional<long long>> rows;
        for (const auto& key : order)
            for (int r = static_cast<int>(random() % 3); r >= 0; --r) rows.push_back(key);
        std::shuffle(rows.begin() + 3, rows.end(), random);
        for (size_t n = 0; n < rows.size(); ++n) {
            const std::optional<long long>& key = rows[n];
            std::string doc = "{\"_id\": " + std::to_string(n + 1);
            // Past 32 bits an Int64; a NULL key present as null or missing.
            if (key && (*key > INT32_MAX || *key < INT32_MIN))
                doc += ", \"k\": {\"$numberLong\": \"" + std::to_string(*key) + "\"}";
            else if (key) doc += ", \"k\": " + std::to_string(*key);
            else if (n % 2) doc += ", \"k\": null";
            Acc& a = by_k[key];
            ++a.rows;
            if (n < 3 || random() % 5 != 0) {
                const long long v = static_cast<long long>(random() % 2001) - 1000;
                doc += ", \"a\": " + std::to_string(v);
                ++a.counted, a.sum += v;
            }
            json.push_back(doc + "}");
        }
        const std::string collection = "k" + std::to_string(c);
        tv::testing::DocumentClient(uri).insert_json_in_order(database, collection.c_str(), json, 3);
        Table expected;
        for (const auto& [key, a] : by_k)
            expected.push_back({key ? std::to_string(*key) : "NULL", std::to_string(a.rows), std::to_string(a.counted),
                                a.counted ? std::to_string(a.sum) : "NULL"});
        SCOPED_TRACE(k.name);
        const std::string sets = ", COUNT(*), COUNT(a), SUM(a) FROM " + collection + " GROUP BY ";
        std::vector<std::pair<std::string, Table>> queries = {{"SELECT k" + sets + "k", expected}};
        // k + 0 leaves the integers of BIGINT's ends as they are.
        queries.push_back({"SELECT k + 0" + sets + "k + 0", expected});
        check(queries);
        // Texts compared whole: the numbers' tolerance would let two
        // neighbouring integers past 2^53 pass for each other.
        const Table read = tv::testing::ordered_rows(connection.dbc, queries[0].first);
        ASSERT_EQ(read.size(), expected.size());
        for (size_t r = 0; r < read.size(); ++r) EXPECT_EQ(read[r][0], expected[r][0]) << "row " << r;
    }
}

// Thousands of groups of integer keys under the smallest budget, most of
// their rows spilled and put in order a buffer at a time: keys small and
// negative, past 32 bits, repeated across the buffers, and NULL only in the
// later rows. Each group's sum of doubles depends on the order its rows
// are added in (a large value hides a small one added after it), and is
// computed here in the order of the documents.
TEST_F(LiveGrouping, SpilledIntegerKeysKeepEachGroupsRowsInTheirOrder) {
    std::mt19937_64 random(20261227);
    struct Acc {
        long long rows = 0, first = 0;
        double x_sum = 0;
    };
    std::map<std::optional<long long>, Acc> by_k; // NULL first
    std::vector<std::string> json;
    const std::vector<std::string> x_texts = {"1e17", "3.0", "-1e17", "0.5"};
    const std::vector<double> x_values = {1e17, 3.0, -1e17, 0.5};
    const int count = 40000;
    for (int n = 1; n <= count; ++n) {
        std::optional<long long> key;
        const int form = n <= 3 ? 0 : static_cast<int>(random() % 20);
        if (form == 0 || form > 2) key = static_cast<long long>(random() % 12000) - 6000;
        else if (form == 1) key = (1LL << 40) + static_cast<long long>(random() % 500);
        else if (n > count / 2) key = std::nullopt;
        else key = static_cast<long long>(random() % 40) * 1000003;
        std::string doc = "{\"_id\": " + std::to_string(n) + ", \"n\": " + std::to_string(n);
        if (key && (*key > INT32_MAX || *key < INT32_MIN))
            doc += ", \"k\": {\"$numberLong\": \"" + std::to_string(*key) + "\"}";
        else if (key) doc += ", \"k\": " + std::to_string(*key);
        const size_t x = n <= 3 ? 1 : static_cast<size_t>(random() % 4);
        doc += ", \"x\": " + x_texts[x];
        json.push_back(doc + "}");
        Acc& a = by_k[key];
        if (a.rows++ == 0) a.first = n;
        a.x_sum += x_values[x];
    }
    tv::testing::DocumentClient(uri).insert_json_in_order(database, "c", json, 3);
    connect("1");
    Table expected;
    for (const auto& [key, a] : by_k) {
        char sum[64];
        std::snprintf(sum, sizeof sum, "%.17g", a.x_sum);
        expected.push_back({key ? std::to_string(*key) : "NULL", std::to_string(a.rows), std::to_string(a.first), sum});
    }
    const std::string sql = "SELECT k, COUNT(*), MIN(n), SUM(x) FROM c GROUP BY k";
    const Table read = tv::testing::ordered_rows(connection.dbc, sql);
    ASSERT_EQ(read.size(), expected.size()) << sql;
    int differ = 0;
    for (size_t r = 0; r < read.size(); ++r) {
        bool same = read[r].size() == expected[r].size() && read[r][0] == expected[r][0] &&
                    read[r][1] == expected[r][1] && read[r][2] == expected[r][2];
        // The sum as its double: exactly the one computed here.
        same = same && std::strtod(read[r][3].c_str(), nullptr) == std::strtod(expected[r][3].c_str(), nullptr);
        if (!same && differ++ < 5)
            ADD_FAILURE() << "row " << r << " expected:" << show({expected[r]}) << "\n  read:" << show({read[r]});
    }
    EXPECT_EQ(differ, 0);
}

} // namespace
