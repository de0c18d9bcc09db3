// ORDER BY, DISTINCT, GROUP BY with HAVING, UNION and UNION ALL end to end
// through unixODBC's driver manager. The collections' first documents (the
// ones the driver samples) are regular; the later ones hold longer and
// mixed-case texts, blanks at the end of a text, Int64 values, doubles,
// nulls and missing fields. Each query's rows must equal those the test
// computes itself from the documents: in order where the query orders
// them, as sets otherwise. Scrollable cursors over these results must
// scroll back to the rows they delivered.
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "documents.h"
#include "live_fixture.h"
#include "odbc_fixture.h"
#include "test_server.h"

namespace {

using tv::testing::describe;
using tv::testing::sql_text;

// Given both to insert_in_order and to the driver as Preview, so the two agree on which documents
// are the sample. Items 1 to 6 hold a text name, an Int32 qty and a text grp; the first unlike
// values come at item 7.
constexpr int sampled_documents = 6;

// A field as stored: absent, null, an integer (Int32 or Int64) or a text.
struct Field {
    // The zero-argument default is Missing, so a Field built from {} stands for a field its
    // document does not have. number has a meaning for the two integer kinds, text for Text alone.
    enum Kind { Missing, Null, Int32, Int64, Text } kind = Missing;
    int64_t number = 0;
    std::string text{};
    // SQL sees an absent field and a stored null alike, as NULL; the two differ in append, which
    // writes nothing for the one and a BSON null for the other.
    bool present() const { return kind != Missing && kind != Null; }
};

Field missing() { return {}; }
Field null() { return {Field::Null}; }
Field i32(int64_t v) { return {Field::Int32, v}; }
Field i64(int64_t v) { return {Field::Int64, v}; }
Field txt(const std::string& v) { return {Field::Text, 0, v}; }

// id becomes _id and follows the order of insertion, which is the order in which rows equal on
// every sort key must come out.
struct Item {
    int id;
    Field name, qty, grp;
};

// items: the first six regular; the rest unlike them.
std::vector<Item> items() {
    // The rows hold deliberate collisions. Items 1 and 15 agree in name, qty and grp; apple comes
    // with 7 and with -3, beside Apple with 2; grp "a " equals "a" once blanks are filled in.
    // 5000000001 does not fit 32 bits and is the largest qty, so a filter of qty > 9000000000
    // leaves no row.
    return {
        {1, txt("pear"), i32(4), txt("b")},
        {2, txt("apple"), i32(7), txt("a")},
        {3, txt("fig"), i32(4), txt("c")},
        {4, txt("kiwi"), i32(1), txt("a")},
        {5, txt("lime"), i32(9), txt("b")},
        {6, txt("plum"), i32(7), txt("c")},
        {7, txt("Apple"), i32(2), txt("a")},
        {8, txt("a much longer name than any the sample saw"), i64(5000000001), txt("b")},
        {9, txt("Zucchini"), null(), txt("c")},
        {10, null(), i32(4), null()},
        {11, txt("apple"), i64(-3), missing()},
        {12, missing(), i32(0), txt("a ")},
        {13, txt("BANANA"), i32(7), txt("d")},
        {14, txt("date"), missing(), txt("b")},
        {15, txt("pear"), i32(4), txt("b")},
    };
}

// Shared by the collections others and thirds. The tags array of others is no field here, as load
// derives it from the id.
struct Other {
    int id;
    Field label, n;
};

std::vector<Other> others() {
    // Five of these pairs also occur in items: pear 4, apple 7, Apple 2, NULL 4 and fig 4, the
    // last as Int64 here and Int32 there, so a UNION must match numbers across types. cherry 3
    // comes twice within the collection itself.
    return {
        {1, txt("pear"), i32(4)},   {2, txt("cherry"), i32(3)},  {3, txt("apple"), i32(7)},
        {4, txt("Apple"), i32(2)},  {5, txt("melon"), i32(12)},  {6, txt("cherry"), i32(3)},
        {7, null(), i32(4)},        {8, txt("fig"), i64(4)},     {9, txt("quince of a long name"), null()},
    };
}

std::vector<Other> thirds() {
    // Documents 5 and 6 lack a field although they fall within the sample. grape 1 comes twice, so
    // a UNION ALL can be told from a UNION by this block alone.
    return {
        {1, txt("cherry"), i32(3)}, {2, txt("grape"), i32(1)}, {3, txt("apple"), i32(7)},
        {4, txt("grape"), i32(1)},  {5, missing(), i32(5)},    {6, txt("Zucchini"), missing()},
        {7, txt("olive"), i32(8)},
    };
}

// The kind chosen in the tables decides the BSON type stored. Int32 narrows number to 32 bits, so
// a larger value has to be built with i64.
void append(bson_t* doc, const char* key, const Field& f) {
    switch (f.kind) {
    case Field::Missing: break;
    case Field::Null: BSON_APPEND_NULL(doc, key); break;
    case Field::Int32: BSON_APPEND_INT32(doc, key, static_cast<int32_t>(f.number)); break;
    case Field::Int64: BSON_APPEND_INT64(doc, key, f.number); break;
    case Field::Text: BSON_APPEND_UTF8(doc, key, f.text.c_str()); break;
    }
}

// many: enough rows, with texts long enough, that the rows on their way into
// a sort outgrow memory and go through the work directory.
constexpr int many_rows = 3000;

// Multiplying by 7919 modulo 1009 scatters the leading numbers, so the rows arrive unsorted: k =
// 1, 2, 3 give w856, w703, w550. Rows 1009 apart share that number but their padding starts at
// another letter (w856f for k = 1, w856a for k = 1010), so the 3000 ordinary words are distinct.
std::string many_word(int k) {
    std::string w = "w" + std::to_string((k * 7919) % 1009);
    // One text (of a row apart) alone is larger than the memory the rows
    // start in.
    const size_t length = k > many_rows ? 600000 : 200;
    while (w.size() < length) w += static_cast<char>('a' + (k + w.size()) % 26);
    return w;
}

// others carry an array (a long column) beside their label.
std::string tags_of(int id) { return id % 3 == 0 ? "" : "t" + std::to_string(id); }

// Called by the one test that needs this collection, after SetUp, so that the others do not pay
// for it. It writes many_rows + 1 documents, the last being the one with the very long word.
void load_many(const std::string& uri, const std::string& database) {
    tv::testing::DocumentClient server(uri);
    if (!server) return;
    tv::testing::DocumentList docs;
    for (int k = 1; k <= many_rows + 1; ++k) {
        bson_t* doc = docs.add();
        BSON_APPEND_INT32(doc, "_id", k);
        // Ordinary rows have n from 0 to 36, so 99 marks the long row: n < 99 leaves it out and n
        // = 99 picks it alone.
        BSON_APPEND_INT32(doc, "n", k > many_rows ? 99 : k % 37);
        BSON_APPEND_UTF8(doc, "word", many_word(k).c_str());
    }
    server.insert_in_order(database, "many", docs, sampled_documents);
}

// Each collection's first sampled_documents are the sample.
void load(const std::string& uri, const std::string& database) {
    tv::testing::DocumentClient server(uri);
    if (!server) return;
    {
        tv::testing::DocumentList docs;
        for (const Item& it : items()) {
            bson_t* doc = docs.add();
            BSON_APPEND_INT32(doc, "_id", it.id);
            append(doc, "name", it.name);
            append(doc, "qty", it.qty);
            append(doc, "grp", it.grp);
        }
        server.insert_in_order(database, "items", docs, sampled_documents);
    }
    // Both collections go through the same loop, but tags is written for others alone. The tests
    // of unions and joins between a table with a long column and one without depend on that
    // difference.
    for (const char* collection : {"others", "thirds"}) {
        tv::testing::DocumentList docs;
        for (const Other& o : std::string(collection) == "others" ? others() : thirds()) {
            bson_t* doc = docs.add();
            BSON_APPEND_INT32(doc, "_id", o.id);
            append(doc, "label", o.label);
            append(doc, "n", o.n);
            if (std::string(collection) == "others") {
                bson_t tags;
                // Between the begin and the end call the array is written through its own bson_t,
                // and the parent document must not be appended to.
                BSON_APPEND_ARRAY_BEGIN(doc, "tags", &tags);
                // Array elements are keyed by their position, hence "0". For ids 3, 6 and 9
                // tags_of is empty and the array is stored without elements, which is an empty
                // value and not a missing field.
                if (!tags_of(o.id).empty()) BSON_APPEND_UTF8(&tags, "0", tags_of(o.id).c_str());
                bson_append_array_end(doc, &tags);
            }
        }
        server.insert_in_order(database, collection, docs, sampled_documents);
    }
}

// ---------------------------------------------------------------------------
// Rows the test computes

// One output value: NULL, or its text as SQLGetData(SQL_C_CHAR) gives it.
using Cell = std::optional<std::string>;
using Row = std::vector<Cell>;
using Rows = std::vector<Row>;

// Both integer types become the same decimal text, so fig with Int32 4 and fig with Int64 4 yield
// equal cells.
Cell cell(const Field& f) {
    if (!f.present()) return std::nullopt;
    return f.kind == Field::Text ? f.text : std::to_string(f.number);
}

// SQL's order of the values of one column: NULL first, texts byte by byte
// as if the shorter were filled with blanks, numbers by value.
int compare_cells(const Cell& a, const Cell& b, bool numeric) {
    // Two NULLs count as equal here, as DISTINCT, GROUP BY and UNION need it; a comparison in a
    // WHERE or HAVING has to test for NULL before calling this.
    if (!a && !b) return 0;
    if (!a) return -1;
    if (!b) return 1;
    // Compared as texts, 12 would come before 4. The parse is to long long because 5000000001 is
    // among the values.
    if (numeric) {
        const long long x = std::stoll(*a), y = std::stoll(*b);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    // Running to the longer length is what makes trailing blanks vanish: "a" against "a " compares
    // blank with blank at position 1 and ends at 0. Case counts, so Apple (first byte 65) comes
    // before apple (97).
    const size_t n = std::max(a->size(), b->size());
    for (size_t i = 0; i < n; ++i) {
        // Read as unsigned char so that bytes above 127 order after ASCII on platforms where plain
        // char is signed.
        const unsigned char ca = i < a->size() ? (*a)[i] : ' ', cb = i < b->size() ? (*b)[i] : ' ';
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return 0;
}

// column counts from 0 while ORDER BY positions count from 1: ORDER BY 2 DESC on name, qty is
// written {1, true, true}.
struct Order {
    size_t column;
    bool numeric;
    bool descending;
};

// A stable sort, as the driver's: rows equal on every key keep their order.
Rows sorted(Rows rows, const std::vector<Order>& keys) {
    // Keys are tried from the first on, and the first that differs decides. For ORDER BY qty, name
    // the rows pear 4 and fig 4 tie on qty, then fig wins on name. A tie on every key must return
    // false, both for a valid strict ordering and for the stable sort to leave the rows as they
    // were.
    std::stable_sort(rows.begin(), rows.end(), [&](const Row& x, const Row& y) {
        for (const Order& k : keys) {
            int c = compare_cells(x[k.column], y[k.column], k.numeric);
            // Negating the result also turns the place of NULL round: first when ascending, last
            // when descending.
            if (k.descending) c = -c;
            if (c != 0) return c < 0;
        }
        return false;
    });
    return rows;
}

// The first row of each set of rows equal (as = compares) in every column.
Rows distinct(const Rows& rows, const std::vector<bool>& numeric) {
    // Compares each row with those already kept, so it takes quadratic time but preserves the
    // input order. numeric needs a flag for each column of the rows.
    Rows out;
    for (const Row& r : rows) {
        bool seen = false;
        for (const Row& o : out) {
            bool same = true;
            for (size_t c = 0; c < r.size() && same; ++c) same = compare_cells(r[c], o[c], numeric[c]) == 0;
            seen = seen || same;
        }
        // The kept row is the first one met, which matters where equal values are spelled
        // differently: of "a" and a later "a ", the result shows "a".
        if (!seen) out.push_back(r);
    }
    return out;
}

// Rows come in the order of the documents. An empty where keeps every item, and it is tested first
// because calling an empty std::function throws.
Rows item_rows(const std::function<Row(const Item&)>& columns,
               const std::function<bool(const Item&)>& where = nullptr) {
    Rows rows;
    for (const Item& it : items())
        if (!where || where(it)) rows.push_back(columns(it));
    return rows;
}

// Takes whatever has a label and an n and gives them in that order, text then number, to match
// name_qty in the unions.
template <typename T>
Rows other_rows(const std::vector<T>& docs) {
    Rows rows;
    for (const T& o : docs) rows.push_back({cell(o.label), cell(o.n)});
    return rows;
}

// a is a copy, so the caller's rows stay as they are. The rows of b follow those of a, the order
// the UNION ALL cases expect.
Rows concat(Rows a, const Rows& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// For failure messages, as in [pear|4] [NULL|4]. A text reading NULL would look like a real one
// here, but the tests compare the cells and not this string.
std::string show(const Rows& rows) {
    std::string s;
    for (const Row& r : rows) {
        s += "[";
        for (size_t c = 0; c < r.size(); ++c) s += (c ? "|" : "") + (r[c] ? *r[c] : std::string("NULL"));
        s += "] ";
    }
    return s;
}

// Rows in a canonical order, for comparing as sets.
Rows as_set(Rows rows) {
    // Duplicates survive the sort, so the comparison is one of multisets: a UNION that returned a
    // row twice would still fail. Being a plain byte comparison, it also tells "a" from "a ".
    std::sort(rows.begin(), rows.end());
    return rows;
}

// SQLSetStmtAttr takes integer attributes in its pointer argument, as the value itself and not as
// an address.
SQLPOINTER as_value(SQLULEN v) { return reinterpret_cast<SQLPOINTER>(v); }

// Each test starts from freshly loaded items, others and thirds and one open connection. Queries
// go through run, which allocates and frees its own statement, or through statements the test
// allocates itself to set cursors, rowsets or parameters.
class LiveSorting : public tv::testing::LiveFixture {
protected:
    LiveSorting() : LiveFixture("srt") {}
    void SetUp() override {
        LiveFixture::SetUp();
        if (!ready()) return;
        // The collections must be filled before the driver connects and can sample them. load
        // returns void, so a fatal failure inside it would end just that function; the macro
        // carries it on to end SetUp too.
        ASSERT_NO_FATAL_FAILURE(load(server.uri, database));
        connect_plain({"Preview = " + std::to_string(sampled_documents)});
        uri = server.uri;
        server_address = server.address();
    }

    // The caller owns the handle and has to free it. EXPECT is used because an ASSERT cannot stand
    // in a function that returns a value.
    SQLHSTMT new_statement() {
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
        return stmt;
    }

    // Each column read whole, in pieces where it is long.
    static Row current_row(SQLHSTMT stmt, SQLSMALLINT columns) {
        Row row;
        // Columns are read in ascending order from 1, the order in which every ODBC driver must
        // allow SQLGetData.
        for (SQLUSMALLINT c = 1; c <= columns; ++c) {
            // Starts as an empty text and not as NULL, so a column holding "" stays distinct from
            // one holding NULL.
            Cell value = std::string();
            for (;;) {
                // Each call delivers at most 4095 characters and a terminator. A text of 10000
                // characters arrives as 4095, 4095 and 1810.
                char text[4096] = "";
                SQLLEN indicator = 0;
                const SQLRETURN g = SQLGetData(stmt, c, SQL_C_CHAR, text, sizeof text, &indicator);
                if (g == SQL_NO_DATA) break;
                // The question mark is a value no document holds, so a failed read shows up as a
                // difference from the computed rows.
                if (!SQL_SUCCEEDED(g)) {
                    value = "?";
                    break;
                }
                // Must come before the append, since for a NULL the buffer holds no value.
                if (indicator == SQL_NULL_DATA) {
                    value = std::nullopt;
                    break;
                }
                *value += text;
                // SQL_SUCCESS means the last piece has come; a cut-off piece returns
                // SQL_SUCCESS_WITH_INFO and the loop asks for the next.
                if (g == SQL_SUCCESS) break;
            }
            row.push_back(value);
        }
        return row;
    }

    // Every row of the query, each column read with SQLGetData; an error
    // comes back as a one-column row holding its diagnostics.
    Rows run(const std::string& sql) {
        SQLHSTMT stmt = new_statement();
        Rows rows;
        if (!SQL_SUCCEEDED(SQLExecDirect(stmt, sql_text(sql), SQL_NTS))) {
            // Handing the error back as a row lets the comparison fail with the diagnostics in its
            // message, and lets the tests of refused queries look for their text in the first
            // cell.
            rows.push_back({"error: " + describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt))});
        } else {
            SQLSMALLINT columns = 0;
            SQLNumResultCols(stmt, &columns);
            SQLRETURN rc;
            while (SQL_SUCCEEDED(rc = SQLFetch(stmt))) rows.push_back(current_row(stmt, columns));
            // SQLFetch ends the loop both at the end of the rows and on an error. On an error the
            // rows delivered so far stay, and the diagnostics follow as the last row.
            if (rc != SQL_NO_DATA)
                rows.push_back({"fetch error: " + describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt))});
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return rows;
    }

    // Kept from SetUp for the test that loads a further collection and connects through a second
    // DSN.
    std::string uri;
    std::string server_address;
};

// Fixes text at column 0 and number at column 1, which the Order keys and the type flags of the
// tests rely on.
Row name_qty(const Item& it) { return {cell(it.name), cell(it.qty)}; }

// With ordered false, both sides are sorted before they are compared, so the driver may deliver
// the rows in whatever order it likes.
struct Case {
    std::string sql;
    Rows expected;
    bool ordered;
};

// run comes in as a callback because it is a protected member of the fixture: a free function
// cannot call it, but the test bodies, whose classes derive from the fixture, can.
void check(LiveSorting* test, const std::vector<Case>& cases, const std::function<Rows(const std::string&)>& run) {
    for (const Case& c : cases) {
        Rows actual = run(c.sql);
        Rows expected = c.expected;
        if (!c.ordered) {
            actual = as_set(actual);
            expected = as_set(expected);
        }
        // EXPECT lets the remaining cases run after one has failed, and the message carries the
        // query and both results.
        EXPECT_EQ(actual, expected) << c.sql << "\n  expected: " << show(expected) << "\n  actual:   " << show(actual);
    }
}

TEST_F(LiveSorting, OrderByGivesTheRowsInTheirKeysOrder) {
    // Where the keys leave ties, the order of the documents decides: ORDER BY name alone must give
    // apple 7 (item 2) before apple -3 (item 11). These cases therefore hold the driver to a
    // stable sort.
    const Rows all = item_rows(name_qty);
    const std::vector<Case> cases = {
        {"SELECT name, qty FROM items ORDER BY name", sorted(all, {{0, false, false}}), true},
        {"SELECT name, qty FROM items ORDER BY name DESC", sorted(all, {{0, false, true}}), true},
        {"SELECT name, qty FROM items ORDER BY qty, name", sorted(all, {{1, true, false}, {0, false, false}}), true},
        {"SELECT name, qty FROM items ORDER BY qty DESC, name DESC",
         sorted(all, {{1, true, true}, {0, false, true}}), true},
        {"SELECT name, qty FROM items ORDER BY 2 DESC, 1", sorted(all, {{1, true, true}, {0, false, false}}), true},
        {"SELECT name, qty FROM items ORDER BY 1 ASC, 2 ASC", sorted(all, {{0, false, false}, {1, true, false}}),
         true},
        // By an expression, and by a column the select list does not hold.
        {"SELECT name, qty FROM items ORDER BY qty + 0 DESC, name",
         sorted(all, {{1, true, true}, {0, false, false}}), true},
        {"SELECT name FROM items ORDER BY _id DESC",
         [] {
             // The _id travels as a second cell just to sort by, and is taken off again once the
             // rows are in order, since the query does not select it.
             Rows r = item_rows([](const Item& it) { return Row{cell(it.name), std::to_string(it.id)}; });
             r = sorted(r, {{1, true, true}});
             for (Row& x : r) x.pop_back();
             return r;
         }(),
         true},
        {"SELECT name, qty FROM items WHERE qty > 3 ORDER BY qty, name",
         sorted(item_rows(name_qty, [](const Item& it) { return it.qty.present() && it.qty.number > 3; }),
                {{1, true, false}, {0, false, false}}),
         true},
        {"SELECT name AS n, qty FROM items ORDER BY n", sorted(all, {{0, false, false}}), true},
        // No row at all.
        {"SELECT name, qty FROM items WHERE qty > 9000000000 ORDER BY name", {}, true},
        {"SELECT DISTINCT name FROM items WHERE qty > 9000000000", {}, true},
        {"SELECT grp FROM items WHERE qty > 9000000000 GROUP BY grp", {}, true},
        {"SELECT name FROM items WHERE qty > 9000000000 UNION SELECT label FROM others WHERE n > 9000000000", {},
         true},
        // TOP takes the first rows of the ordered result.
        {"SELECT TOP 4 name, qty FROM items ORDER BY qty DESC, name",
         [&] {
             // The cut has to follow the sort. The four rows are the long name with 5000000001,
             // lime 9, BANANA 7 and apple 7; plum, also with 7, falls outside.
             Rows r = sorted(all, {{1, true, true}, {0, false, false}});
             r.resize(4);
             return r;
         }(),
         true},
    };
    check(this, cases, [this](const std::string& sql) { return run(sql); });
}

TEST_F(LiveSorting, DistinctAndGroupByKeepOneRowPerValue) {
    auto one = [](const std::function<Cell(const Item&)>& f) {
        return item_rows([f](const Item& it) { return Row{f(it)}; });
    };
    const Rows names = one([](const Item& it) { return cell(it.name); });
    // The fifteen values come down to five groups: b, a, c, NULL and d. The null of item 10 and
    // the missing field of item 11 are one group, and "a " of item 12 joins "a", which the driver
    // must also show in that spelling.
    const Rows groups = one([](const Item& it) { return cell(it.grp); });
    // Items 1 and 15 share b and 4, the one repeated pair, so 14 pairs remain of 15.
    const Rows pairs = item_rows([](const Item& it) { return Row{cell(it.grp), cell(it.qty)}; });
    const std::vector<Case> cases = {
        {"SELECT DISTINCT name FROM items", distinct(names, {false}), false},
        {"SELECT DISTINCT grp FROM items", distinct(groups, {false}), false},
        {"SELECT DISTINCT grp, qty FROM items", distinct(pairs, {false, true}), false},
        {"SELECT DISTINCT name FROM items ORDER BY name DESC", sorted(distinct(names, {false}), {{0, false, true}}),
         true},
        // Groups come out in their keys' order, NULL first.
        {"SELECT grp FROM items GROUP BY grp", sorted(distinct(groups, {false}), {{0, false, false}}), false},
        {"SELECT grp, qty FROM items GROUP BY grp, qty", distinct(pairs, {false, true}), false},
        // By an expression: its groups are its values.
        {"SELECT qty * 2 FROM items GROUP BY qty * 2",
         distinct(one([](const Item& it) { return it.qty.present() ? Cell(std::to_string(it.qty.number * 2)) : Cell(); }),
                  {true}),
         false},
        // Mixed case: 'apple' and 'Apple' are two values, as = finds them.
        {"SELECT DISTINCT name FROM items WHERE name = 'apple' OR name = 'Apple'", {{"Apple"}, {"apple"}}, true},
        {"SELECT grp FROM items GROUP BY grp HAVING grp <> 'b'",
         [&] {
             // The NULL group goes as well, because NULL <> 'b' is not true. What is left is a, c
             // and d.
             Rows r;
             for (const Row& g : distinct(groups, {false}))
                 if (g[0] && compare_cells(g[0], std::string("b"), false) != 0) r.push_back(g);
             return r;
         }(),
         false},
        {"SELECT qty FROM items GROUP BY qty HAVING qty > 3 ORDER BY qty DESC",
         [&] {
             // NULL fails the condition like any small number, leaving 5000000001, 9, 7 and 4.
             Rows r;
             for (const Row& q : distinct(one([](const Item& it) { return cell(it.qty); }), {true}))
                 if (q[0] && std::stoll(*q[0]) > 3) r.push_back(q);
             return sorted(r, {{0, true, true}});
         }(),
         true},
        {"SELECT grp, qty FROM items WHERE qty > -10 GROUP BY grp, qty ORDER BY 2, 1",
         [&] {
             // SQL filters before it groups; filtering the distinct pairs afterwards gives the
             // same, since qty is itself a key. The lowest qty is -3, so the filter removes just
             // the two pairs with a NULL qty, and 12 remain.
             Rows r;
             for (const Row& p : distinct(pairs, {false, true}))
                 if (p[1] && std::stoll(*p[1]) > -10) r.push_back(p);
             return sorted(r, {{1, true, false}, {0, false, false}});
         }(),
         true},
    };
    check(this, cases, [this](const std::string& sql) { return run(sql); });
}

TEST_F(LiveSorting, UnionDropsDuplicatesAndUnionAllKeepsThem) {
    // With 15, 9 and 7 rows, a UNION ALL b has 24 rows and a UNION b has 17, as b adds just cherry
    // 3, melon 12 and the long quince with NULL. A UNION with c as well gives 20, through grape 1,
    // NULL 5 and olive 8.
    const Rows a = item_rows(name_qty);
    const Rows b = other_rows(others());
    const Rows c = other_rows(thirds());
    const std::vector<bool> types = {false, true};
    const std::vector<Case> cases = {
        {"SELECT name, qty FROM items UNION ALL SELECT label, n FROM others", concat(a, b), true},
        {"SELECT name, qty FROM items UNION SELECT label, n FROM others", distinct(concat(a, b), types), false},
        {"SELECT name, qty FROM items UNION SELECT label, n FROM others UNION SELECT label, n FROM thirds",
         distinct(concat(concat(a, b), c), types), false},
        {"SELECT name, qty FROM items UNION ALL SELECT label, n FROM others UNION ALL SELECT label, n FROM thirds",
         concat(concat(a, b), c), true},
        {"SELECT name, qty FROM items UNION SELECT label, n FROM others ORDER BY 2 DESC, 1",
         sorted(distinct(concat(a, b), types), {{1, true, true}, {0, false, false}}), true},
        {"SELECT name, qty FROM items UNION ALL SELECT label, n FROM others UNION ALL SELECT label, n FROM thirds "
         "ORDER BY name",
         sorted(concat(concat(a, b), c), {{0, false, false}}), true},
        {"SELECT label, n FROM others UNION SELECT label, n FROM thirds ORDER BY n DESC, label",
         sorted(distinct(concat(b, c), types), {{1, true, true}, {0, false, false}}), true},
        // (a UNION b) UNION ALL c: the duplicates of a and b go, c's stay.
        {"SELECT name, qty FROM items UNION SELECT label, n FROM others UNION ALL SELECT label, n FROM thirds",
         concat(distinct(concat(a, b), types), c), false},
        {"SELECT DISTINCT label FROM others UNION ALL SELECT DISTINCT label FROM thirds",
         [&] {
             // Each side drops its own duplicates and the UNION ALL drops none: 8 labels from
             // others and 6 from thirds make 14 rows, with cherry, apple and NULL coming from both
             // sides.
             Rows x, y;
             for (const Row& r : b) x.push_back({r[0]});
             for (const Row& r : c) y.push_back({r[0]});
             return concat(distinct(x, {false}), distinct(y, {false}));
         }(),
         false},
    };
    check(this, cases, [this](const std::string& sql) { return run(sql); });
}

TEST_F(LiveSorting, ManyRowsGoThroughTheWorkDirectory) {
    ASSERT_NO_FATAL_FAILURE(load_many(uri, database));
    // The smallest sort budget: the sorts spill to runs and merge them
    // (the setting holds for the whole process, which is this test's own).
    SQLDisconnect(connection.dbc);
    // The DSN differs from the plain connection in its work_mem_size. new_statement takes its
    // handle from connection, so the queries below run with this setting.
    config.add_dsn("small", {"Server = " + server_address, "Database = " + database,
                             "Preview = " + std::to_string(sampled_documents), "work_mem_size = 1"});
    ASSERT_EQ(connection.connect("small"), SQL_SUCCESS) << describe(connection.diags());
    Rows all;
    // Rebuilds the 3000 ordinary rows with the formulas of load_many; the two have to stay in
    // step. The long row is left out, as the queries using this list filter it away.
    for (int k = 1; k <= many_rows; ++k) all.push_back({std::to_string(k % 37), many_word(k)});
    std::vector<Case> cases = {
        {"SELECT n, word FROM many WHERE n < 99 ORDER BY n DESC, word",
         sorted(all, {{0, true, true}, {1, false, false}}), true},
        {"SELECT DISTINCT n FROM many",
         [&] {
             // The 38 values are 0 to 36 and then 99. The case is ordered, so the driver has to
             // deliver DISTINCT values in ascending order here.
             Rows r;
             for (int n = 0; n < 37; ++n) r.push_back({std::to_string(n)});
             r.push_back({"99"});
             return r;
         }(),
         true},
        {"SELECT n, word FROM many WHERE n = 99 OR _id < 5 ORDER BY word DESC",
         [&] {
             // Five rows, led by the very long one: its word starts with w951, ahead of w856,
             // w703, w550 and w397 for k = 1 to 4. The oversized text thus has to pass through the
             // sort whole.
             Rows r = {{"99", many_word(many_rows + 1)}};
             for (int k = 1; k < 5; ++k) r.push_back({std::to_string(k % 37), many_word(k)});
             return sorted(r, {{1, false, true}});
         }(),
         true},
        {"SELECT word FROM many WHERE n < 99 GROUP BY word ORDER BY 1 DESC",
         [&] {
             // Since the words differ from one another, there are as many groups as rows, 3000,
             // and the grouping has to carry the full volume.
             Rows words;
             for (const Row& r : all) words.push_back({r[1]});
             return sorted(distinct(sorted(words, {{0, false, false}}), {false}), {{0, false, true}});
         }(),
         true},
    };
    check(this, cases, [this](const std::string& sql) { return run(sql); });
}

// A long column is no key, but travels with its row: the sorted rows hold
// the values the unsorted rows hold.
TEST_F(LiveSorting, LongColumnsStayWithTheirRows) {
    Rows unsorted = run("SELECT label, tags, n FROM others");
    // The expected rows below are rearrangements of this result and index its third column, so a
    // failed query, which gives a single one-cell row, has to stop the test here.
    ASSERT_EQ(unsorted.size(), others().size()) << show(unsorted);
    // The key cherry occurs with a tag (document 2) and with an empty array (document 6). The
    // union of the table with itself must then give tagged, empty, tagged, empty: ties keep the
    // order of the blocks and of the rows in them.
    const std::vector<Case> cases = {
        {"SELECT label, tags, n FROM others ORDER BY n DESC, label", sorted(unsorted, {{2, true, true}, {0, false, false}}),
         true},
        {"SELECT label, tags, n FROM others UNION ALL SELECT label, tags, n FROM others ORDER BY 1",
         sorted(concat(unsorted, unsorted), {{0, false, false}}), true},
        // The long value of the second table of a join is that table's.
        {"SELECT t.label, o.tags, o.n FROM thirds t, others o WHERE t.n = o.n ORDER BY 3, 1",
         [&] {
             // Three rows match: cherry of thirds with documents 2 and 6 of others, and apple with
             // document 3. The two cherry rows tie on both sort keys, so they must follow the
             // order of others.
             Rows joined;
             for (const Other& t : thirds())
                 for (const Row& o : unsorted)
                     if (t.n.present() && o[2] && std::stoll(*o[2]) == t.n.number) joined.push_back({cell(t.label), o[1], o[2]});
             return sorted(joined, {{2, true, false}, {0, false, false}});
         }(),
         true},
    };
    check(this, cases, [this](const std::string& sql) { return run(sql); });
    // Here the long column would itself be a sort key, a group or a distinct value. run turns the
    // refusal into one row, whether it comes from the execution or from the first fetch.
    for (const char* sql : {"SELECT label FROM others ORDER BY tags", "SELECT DISTINCT tags FROM others",
                            "SELECT tags FROM others GROUP BY tags", "SELECT tags FROM others UNION SELECT tags FROM others"}) {
        Rows rows = run(sql);
        ASSERT_EQ(rows.size(), 1u) << sql << ": " << show(rows);
        EXPECT_NE(rows[0][0].value_or("").find("LONG values cannot be compared"), std::string::npos)
            << sql << ": " << show(rows);
    }
}

// Rowsets of bound columns whose rows come from two blocks of a UNION ALL:
// the rows of the second block are its own, from the slot where it starts.
TEST_F(LiveSorting, BoundRowsetsSpanTheBlocksOfAUnion) {
    // The nine rows of others and seven of thirds fill rowsets of 5, 5, 5 and 1. The second block
    // starts in the last slot of the second rowset, so one fetch has to fill its slots from both
    // blocks.
    const Rows expected = concat(other_rows(others()), other_rows(thirds()));
    constexpr SQLULEN size = 5;
    for (SQLULEN type : {SQL_CURSOR_FORWARD_ONLY, SQL_CURSOR_STATIC}) {
        for (const char* sql : {"SELECT label, n FROM others UNION ALL SELECT label, n FROM thirds",
                                "SELECT label, n FROM others UNION ALL SELECT label, n FROM thirds ORDER BY 2, 1"}) {
            const bool ordered = std::string(sql).find("ORDER BY") != std::string::npos;
            SQLHSTMT stmt = new_statement();
            ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, as_value(type), 0), SQL_SUCCESS);
            ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, as_value(size), 0), SQL_SUCCESS);
            // The driver writes the number of rows of each fetch through this pointer, so the
            // variable has to live as long as the statement is fetched from.
            SQLULEN fetched = 0;
            ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
            char labels[size][64];
            SQLLEN label_ind[size];
            SQLINTEGER ns[size];
            SQLLEN n_ind[size];
            ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, sql_text(sql), SQL_NTS)))
                << sql << describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt));
            // Binding is by column: the buffer length given, one element of labels, is also the
            // distance from one slot to the next.
            ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_CHAR, labels, sizeof labels[0], label_ind), SQL_SUCCESS);
            ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_SLONG, ns, sizeof ns[0], n_ind), SQL_SUCCESS);
            Rows actual;
            while (SQL_SUCCEEDED(SQLFetch(stmt))) {
                // Goes by fetched and not by size: the last rowset holds one row, and its other
                // slots still contain what the fetch before left there.
                for (SQLULEN k = 0; k < fetched; ++k)
                    actual.push_back({label_ind[k] == SQL_NULL_DATA ? Cell() : Cell(labels[k]),
                                      n_ind[k] == SQL_NULL_DATA ? Cell() : Cell(std::to_string(ns[k]))});
            }
            const Rows want = ordered ? sorted(expected, {{1, true, false}, {0, false, false}}) : expected;
            EXPECT_EQ(actual, want) << sql << " cursor type " << type << "\n  expected: " << show(want)
                                    << "\n  actual:   " << show(actual);
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        }
    }
}

// A long column among bound plain ones, in rowsets whose rows come from
// blocks that hold the long column in different places or not at all, and
// from joins of the table that has it with one that has none: each row's
// long value is its own document's, in every slot of the rowset.
TEST_F(LiveSorting, LongColumnsInBoundRowsets) {
    // The text expected for the array as a character column: { "0" : "t1" } for document 1, { }
    // for document 3.
    auto tags_text = [](int id) -> Cell {
        return tags_of(id).empty() ? std::string("{ }") : R"({ "0" : ")" + tags_of(id) + R"(" })";
    };
    Rows with_tags, small, large, plain_thirds, joined;
    for (const Other& o : others()) {
        with_tags.push_back({cell(o.label), tags_text(o.id), cell(o.n)});
        // Document 9 has no n and satisfies neither n < 5 nor n >= 5, so it belongs to neither
        // block. The rows are put down as tags, label, n; six go to small and two to large.
        if (o.n.present()) (o.n.number < 5 ? small : large).push_back({tags_text(o.id), cell(o.label), cell(o.n)});
    }
    // The second block selects label before tags, so its first two cells change places. The long
    // column then sits in column 1 for six rows and in column 2 for the rest, changing in the
    // middle of the second rowset of four.
    for (Row& r : large) std::swap(r[0], r[1]);
    for (const Other& t : thirds()) plain_thirds.push_back({cell(t.label), cell(t.label), cell(t.n)});
    // The same rows serve both spellings of the join. They are compared as sets because the driver
    // may start from either table.
    for (const Other& t : thirds())
        for (const Other& o : others())
            if (t.n.present() && o.n.present() && t.n.number == o.n.number)
                joined.push_back({cell(t.label), tags_text(o.id), cell(o.n)});
    const std::vector<Case> cases = {
        {"SELECT label, tags, n FROM others UNION ALL SELECT label, label, n FROM thirds", concat(with_tags, plain_thirds),
         true},
        {"SELECT label, label, n FROM thirds UNION ALL SELECT label, tags, n FROM others", concat(plain_thirds, with_tags),
         true},
        {"SELECT tags, label, n FROM others WHERE n < 5 UNION ALL SELECT label, tags, n FROM others WHERE n >= 5",
         concat(small, large), true},
        {"SELECT t.label, o.tags, o.n FROM thirds t, others o WHERE t.n = o.n", joined, false},
        {"SELECT t.label, o.tags, o.n FROM others o, thirds t WHERE o.n = t.n", joined, false},
    };
    constexpr SQLULEN size = 4;
    for (SQLULEN type : {SQL_CURSOR_FORWARD_ONLY, SQL_CURSOR_STATIC}) {
        for (const Case& c : cases) {
            SQLHSTMT stmt = new_statement();
            ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, as_value(type), 0), SQL_SUCCESS);
            ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, as_value(size), 0), SQL_SUCCESS);
            SQLULEN fetched = 0;
            ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
            ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, sql_text(c.sql), SQL_NTS)))
                << c.sql << describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt));
            // Indexed by column, then by slot, then by character, so each column has a contiguous
            // array of its own to bind.
            char texts[2][size][128];
            SQLLEN text_ind[2][size];
            SQLINTEGER ns[size];
            SQLLEN n_ind[size];
            for (SQLUSMALLINT k = 0; k < 2; ++k)
                ASSERT_EQ(SQLBindCol(stmt, k + 1, SQL_C_CHAR, texts[k], sizeof texts[k][0], text_ind[k]), SQL_SUCCESS);
            ASSERT_EQ(SQLBindCol(stmt, 3, SQL_C_SLONG, ns, sizeof ns[0], n_ind), SQL_SUCCESS);
            Rows actual;
            // Kept outside the loop so that an error in the middle of the rows can be told from
            // their regular end.
            SQLRETURN rc;
            while (SQL_SUCCEEDED(rc = SQLFetch(stmt))) {
                for (SQLULEN r = 0; r < fetched; ++r) {
                    Row row;
                    for (int k = 0; k < 2; ++k)
                        row.push_back(text_ind[k][r] == SQL_NULL_DATA ? Cell() : Cell(texts[k][r]));
                    row.push_back(n_ind[r] == SQL_NULL_DATA ? Cell() : Cell(std::to_string(ns[r])));
                    actual.push_back(row);
                }
            }
            EXPECT_EQ(rc, SQL_NO_DATA) << c.sql << describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt));
            const Rows want = c.ordered ? c.expected : as_set(c.expected);
            if (!c.ordered) actual = as_set(actual);
            EXPECT_EQ(actual, want) << c.sql << " cursor type " << type << "\n  expected: " << show(want)
                                    << "\n  actual:   " << show(actual);
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        }
    }
}

// A prepared statement runs again from its first block, with new
// parameter values.
TEST_F(LiveSorting, PreparedStatementsRunAgain) {
    // The limits run from many rows to few or the other way round, so that rows or parameter
    // values left over from an earlier execution would show.
    const struct {
        const char* sql;
        std::vector<int> limits;
    } cases[] = {
        {"SELECT name, qty FROM items WHERE qty > ? ORDER BY qty DESC, name", {3, 6, 100}},
        {"SELECT label, n FROM others WHERE n > ? UNION SELECT name, qty FROM items WHERE qty > 3", {3, 0}},
        {"SELECT grp FROM items WHERE qty > ? GROUP BY grp", {0, 5}},
        {"SELECT DISTINCT n FROM others WHERE n > ? UNION ALL SELECT n FROM thirds", {1, 4}},
    };
    for (const auto& c : cases) {
        SQLHSTMT stmt = new_statement();
        ASSERT_EQ(SQLPrepare(stmt, sql_text(c.sql), SQL_NTS), SQL_SUCCESS)
            << c.sql << describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt));
        // SQLBindParameter keeps the address, and the value is read at SQLExecute. One binding
        // thus serves all executions, as long as limit is set before each and outlives them.
        SQLINTEGER limit = 0;
        ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &limit, 0, nullptr),
                  SQL_SUCCESS);
        for (int value : c.limits) {
            // The reference is the same query with the value written in place of the question
            // mark, run on a fresh statement. What is tested is that a repeated execution agrees
            // with a first one, row order included.
            std::string literal = c.sql;
            literal.replace(literal.find('?'), 1, std::to_string(value));
            const Rows expected = run(literal);
            // The second pass with the same value shows that the first left the statement at its
            // beginning again.
            for (int time = 0; time < 2; ++time) {
                limit = value;
                ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt)))
                    << c.sql << describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt));
                SQLSMALLINT columns = 0;
                SQLNumResultCols(stmt, &columns);
                Rows actual;
                while (SQL_SUCCEEDED(SQLFetch(stmt))) actual.push_back(current_row(stmt, columns));
                // A prepared statement cannot be executed again while its cursor is open.
                SQLCloseCursor(stmt);
                EXPECT_EQ(actual, expected) << c.sql << " with " << value << "\n  expected: " << show(expected)
                                            << "\n  actual:   " << show(actual);
            }
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
}

TEST_F(LiveSorting, RefusedWithAClearDiagnostic) {
    // text is a part of the expected message, so the prefixes the driver and run put before it do
    // not matter.
    const struct {
        const char* sql;
        const char* text;
    } cases[] = {
        {"SELECT name FROM items UNION SELECT label FROM others ORDER BY n", "ORDER BY items of a UNION"},
        {"SELECT DISTINCT name FROM items ORDER BY qty", "ORDER BY items of a SELECT DISTINCT"},
        {"SELECT name FROM items ORDER BY 3", "ORDER BY column number out of range"},
    };
    for (const auto& c : cases) {
        Rows rows = run(c.sql);
        ASSERT_EQ(rows.size(), 1u) << c.sql << ": " << show(rows);
        ASSERT_TRUE(rows[0][0].has_value());
        EXPECT_NE(rows[0][0]->find(c.text), std::string::npos) << c.sql << ": " << *rows[0][0];
    }
    // A HAVING that cannot be evaluated fails the fetch; it drops no group
    // in silence.
    Rows rows = run("SELECT qty FROM items GROUP BY qty HAVING qty / 0 > 0");
    // Groups may have been delivered before the failure, so the error is looked for in the last
    // row and not in the only one.
    ASSERT_FALSE(rows.empty());
    ASSERT_TRUE(rows.back()[0].has_value());
    // rfind with position 0 matches at the very start alone, which tells a failed fetch from a
    // failed execution, whose row begins with "error".
    EXPECT_EQ(rows.back()[0]->rfind("fetch error", 0), 0u) << show(rows);
}

// A scrollable cursor over a sorted, grouped, DISTINCT or UNION result
// scrolls back over the rows it delivered.
TEST_F(LiveSorting, ScrollableCursorsScrollBackOverTheKeptRows) {
    // A static cursor keeps a text to its column's described length (with
    // 01004), so the texts here are no longer than the sample's.
    const std::vector<Case> cases = {
        {"SELECT name, qty FROM items WHERE _id <= 6 ORDER BY qty DESC, name", {}, true},
        {"SELECT qty FROM items ORDER BY 1 DESC", {}, true},
        {"SELECT qty FROM items GROUP BY qty", {}, true},
        {"SELECT DISTINCT n FROM others", {}, true},
        {"SELECT n FROM others UNION SELECT n FROM thirds", {}, true},
        {"SELECT qty FROM items UNION ALL SELECT n FROM others", {}, true},
    };
    for (SQLULEN type : {SQL_CURSOR_STATIC, SQL_CURSOR_KEYSET_DRIVEN}) {
        for (const Case& c : cases) {
            // The rows of a plain forward run are the reference, which is why the cases leave
            // expected empty.
            const Rows forward = run(c.sql);
            SQLHSTMT stmt = new_statement();
            // Demanding SQL_SUCCESS also means the driver may not substitute another cursor type,
            // which it would report with SQL_SUCCESS_WITH_INFO.
            ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, as_value(type), 0), SQL_SUCCESS);
            ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, sql_text(c.sql), SQL_NTS)))
                << c.sql << describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt));
            SQLSMALLINT columns = 0;
            SQLNumResultCols(stmt, &columns);
            const SQLLEN n = static_cast<SQLLEN>(forward.size());
            // Guards the positions used below: n / 2 must be at least 1, because absolute position
            // 0 lies before the first row.
            ASSERT_GT(n, 2) << c.sql;
            // To the end, then back row by row, then by absolute positions.
            ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_LAST, 0), SQL_SUCCESS) << c.sql;
            EXPECT_EQ(current_row(stmt, columns), forward[n - 1]) << c.sql;
            for (SQLLEN k = n - 2; k >= 0; --k) {
                ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_PRIOR, 0), SQL_SUCCESS) << c.sql << " row " << k;
                EXPECT_EQ(current_row(stmt, columns), forward[k]) << c.sql << " row " << k;
            }
            // The loop has reached the first row, so one more step back leaves the result and must
            // say so without an error.
            EXPECT_EQ(SQLFetchScroll(stmt, SQL_FETCH_PRIOR, 0), SQL_NO_DATA) << c.sql;
            // Absolute positions count from 1, hence forward[k - 1]. For the six rows of the first
            // case they are 3, 1 and 6, starting from before the first row and moving in both
            // directions.
            for (SQLLEN k : {n / 2, SQLLEN{1}, n}) {
                ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, k), SQL_SUCCESS) << c.sql << " at " << k;
                EXPECT_EQ(current_row(stmt, columns), forward[k - 1]) << c.sql << " at " << k;
            }
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        }
    }
}

} // namespace
