// INSERT ... SELECT through unixODBC's driver manager, read back with
// libmongoc: the documents a copy writes over sources of mixed types,
// NULLs, missing fields, long texts and sub-documents, against the rows
// one-row copies write; a row the server refuses (a key already taken) at
// the first row, inside the first hundred rows, at the hundredth and the
// next, and at the last row: the statement stops there with that row's
// diagnostic, the rows before it written and none after it; a value that
// does not convert; a copy of a table into itself; two copies into one
// table at once, each counting what it wrote.
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "documents.h"
#include "live_fixture.h"
#include "odbc_fixture.h"
#include "test_server.h"

namespace {

using tv::testing::describe;
using tv::testing::document_text;
using tv::testing::OdbcConnection;
using tv::testing::sql_text;

// The sample (Preview = 3) sees three uniform documents.
const char* const seeds[] = {
    R"({"_id": -1, "seq": -1, "k": -1, "s": "a", "f": 0.5, "n": 1})",
    R"({"_id": -2, "seq": -2, "k": -2, "s": "b", "f": 1.5, "n": 2})",
    R"({"_id": -3, "seq": -3, "k": -3, "s": "c", "f": 2.5, "n": 3})",
};

// Source row i (from 1): what the sample never saw among them: NULLs,
// missing fields, texts of a few thousand characters, Int64 values, a
// double and a numeric text in an INTEGER column, sub-documents, and _id
// values of other types (an Int64, a double, a text, a text "i" beside
// the number).
std::string source_document(int i) {
    std::string id = std::to_string(i);
    if (i % 41 == 0) id = R"({"$numberLong": ")" + id + R"("})";
    else if (i % 43 == 0) id = id + ".5";
    else if (i % 47 == 0) id = "\"" + id + "\"";
    std::string s = "\"t" + std::to_string(i) + "\"";
    if (i % 7 == 0) s = "null";
    if (i % 13 == 0) {
        std::string long_text;
        while (long_text.size() < 3000) long_text += "L" + std::to_string(i);
        s = "\"" + long_text + "\"";
    }
    std::string doc =
        R"({"_id": )" + id + R"(, "seq": )" + std::to_string(i) + R"(, "k": )" +
        (i % 17 == 0 ? R"({"$numberLong": ")" + std::to_string(5000000000LL + i) + R"("})" : std::to_string(i));
    if (i % 11 != 0) doc += R"(, "s": )" + s;
    doc += R"(, "f": )" + (i % 31 == 0 ? std::string("null") : std::to_string(i * 0.25));
    doc += R"(, "n": )" + (i % 19 == 0 ? std::string("2.0") : i % 23 == 0 ? std::string("\"12\"") : std::to_string(i));
    if (i % 29 == 0) doc += R"(, "sub": {"a": )" + std::to_string(i) + R"(, "b": "x"})";
    return doc + "}";
}

// One diagnostic record as a statement gives it.
struct Record {
    std::string sqlstate;
    SQLINTEGER native = 0;
    SQLLEN row = 0;
    std::string message;
    bool operator==(const Record&) const = default;
};

std::string shown(const std::vector<Record>& records) {
    std::string out;
    for (const Record& r : records)
        out += r.sqlstate + " native " + std::to_string(r.native) + " row " + std::to_string(r.row) + ": " + r.message +
               "\n";
    return out;
}

// What a statement returned and told.
struct Outcome {
    SQLRETURN rc = SQL_ERROR;
    SQLLEN row_count = -7;
    std::vector<Record> records;
};

Outcome execute(SQLHDBC dbc, const std::string& sql) {
    Outcome out;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt) != SQL_SUCCESS) return out;
    out.rc = SQLExecDirect(stmt, sql_text(sql), SQL_NTS);
    // (After a failed execution the driver manager refuses SQLRowCount: the
    // count is then the diagnostics header's.)
    if (SQL_SUCCEEDED(out.rc)) SQLRowCount(stmt, &out.row_count);
    else SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_ROW_COUNT, &out.row_count, 0, nullptr);
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[6] = "";
        SQLCHAR message[4096] = "";
        SQLSMALLINT length = 0;
        Record r;
        if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, i, state, &r.native, message, sizeof message, &length)))
            break;
        SQLGetDiagField(SQL_HANDLE_STMT, stmt, i, SQL_DIAG_ROW_NUMBER, &r.row, 0, nullptr);
        r.sqlstate = reinterpret_cast<char*>(state);
        r.message = reinterpret_cast<char*>(message);
        out.records.push_back(r);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return out;
}

class LiveInsertSelect : public tv::testing::LiveFixture {
protected:
    LiveInsertSelect() : LiveFixture("inssel") {}
    void SetUp() override {
        LiveFixture::SetUp();
        if (!ready()) return;
        connect_plain({"Preview = 3"});
    }

    // The seeds, then source rows 1..n, in one ordered insert.
    void load(const char* collection, int n) {
        std::vector<std::string> json(std::begin(seeds), std::end(seeds));
        for (int i = 1; i <= n; ++i) json.push_back(source_document(i));
        documents->insert_json_in_order(database, collection, json, std::size(seeds));
    }

    // The collection's documents, each as its text, sorted.
    std::vector<std::string> stored(const char* collection) {
        return tv::testing::sorted_texts(documents->client, database, collection,
                                         [](const bson_t* document, std::string* text) {
                                             *text = document_text(document);
                                             return true;
                                         });
    }

    // The documents of the chosen source rows (by seq), each as its text,
    // sorted.
    std::vector<std::string> stored_rows(const char* collection, const std::vector<int>& rows) {
        const std::set<int> chosen(rows.begin(), rows.end());
        return tv::testing::sorted_texts(documents->client, database, collection,
                                         [&chosen](const bson_t* document, std::string* text) {
                                             bson_iter_t it;
                                             if (!bson_iter_init_find(&it, document, "seq") ||
                                                 !chosen.count(static_cast<int>(bson_iter_as_int64(&it))))
                                                 return false;
                                             *text = document_text(document);
                                             return true;
                                         });
    }

    Outcome run(const std::string& sql) { return execute(connection.dbc, sql); }
};

// The statements of the copies, `%s` the table written and `%s` the
// condition on seq: every column, some columns (the others not named, the
// _id among them or not), expressions, a condition that the server cannot
// take (k + 0).
const char* const copies[] = {
    "INSERT INTO %s SELECT * FROM src WHERE %s",
    "INSERT INTO %s (_id, seq, s, f) SELECT _id, seq, s, f FROM src WHERE %s",
    "INSERT INTO %s (seq, k, s, n) SELECT seq, k, s, n FROM src WHERE k + 0 > 0 AND %s",
    "INSERT INTO %s (_id, seq, k, s, n) SELECT seq + 100000, seq, k * 2, s, f FROM src WHERE %s",
};

std::string copy_sql(const char* form, const std::string& table, const std::string& condition) {
    char sql[400];
    std::snprintf(sql, sizeof sql, form, table.c_str(), condition.c_str());
    return sql;
}

// The rows the one-row copies are made of: the first ones, each kind of
// value the sample never saw, and the rows about the hundredth.
std::vector<int> sampled_rows(int n) {
    std::set<int> rows;
    for (int i = 1; i <= std::min(n, 60); ++i) rows.insert(i);
    for (const int i : {87, 91, 94, 99, 100, 101, 102, 119, 123, 129, 141, 143}) rows.insert(i);
    rows.insert(n);
    std::vector<int> out;
    for (const int i : rows)
        if (i <= n) out.push_back(i);
    return out;
}

// A copy writes, for each row, the document that row writes in a copy of
// its own, and counts its rows: over one row, and over more than a
// hundred rows.
TEST_F(LiveInsertSelect, CopiesWriteWhatOneRowCopiesWrite) {
    for (const int n : {1, 150}) {
        move_to_new_database();
        reconnect_plain();
        load("src", n);
        for (const char* form : copies) {
            for (const char* json : seeds) {
                documents->insert_json(database, "whole", json);
                documents->insert_json(database, "alone", json);
            }
            const std::string sql = copy_sql(form, "whole", "seq > 0");
            const Outcome whole = run(sql);
            ASSERT_EQ(whole.rc, SQL_SUCCESS) << sql << "\n" << shown(whole.records);
            const std::vector<int> rows = sampled_rows(n);
            for (const int i : rows) {
                const Outcome one = run(copy_sql(form, "alone", "seq = " + std::to_string(i)));
                ASSERT_EQ(one.rc, SQL_SUCCESS) << "row " << i << ": " << shown(one.records);
                EXPECT_EQ(one.row_count, 1) << "row " << i;
            }
            EXPECT_EQ(whole.row_count, n) << sql;
            EXPECT_EQ(stored_rows("whole", rows), stored_rows("alone", rows)) << sql;
            EXPECT_EQ(stored("whole").size(), std::size(seeds) + static_cast<size_t>(n)) << sql;
            documents->drop_collection(database, "whole");
            documents->drop_collection(database, "alone");
        }
    }
}

// What a failed copy tells after the failing row's own diagnostics: the
// rows it wrote before it, when it wrote any.
void expect_failure_after(const Outcome& copy, const std::vector<Record>& own, int written) {
    std::vector<Record> expected = own;
    if (written > 0)
        expected.push_back({"HY000", 0, -1,
                            "[Tervale ODBC]General error: " + std::to_string(written) + " row" +
                                (written == 1 ? " was" : "s were") + " changed before the failure"});
    EXPECT_EQ(copy.records, expected) << shown(copy.records);
    EXPECT_EQ(copy.row_count, written);
}

// A row the server refuses (its _id already taken) ends the copy as it
// ends the copy of that row alone: the statement fails with that row's
// diagnostic and the count of the rows written before it, and none after
// it is written; at the first row, inside a hundred rows, at the
// hundredth and the next, at the last row. A refused row whose key is a
// text, and one with an Int64 key, beside number keys.
TEST_F(LiveInsertSelect, ARefusedRowEndsTheCopyWithTheRowsBeforeItWritten) {
    constexpr int n = 150;
    load("src", n);
    struct Case {
        int refused;          // the source row (seq) whose _id is taken
        const char* taken_id; // that _id as extended JSON
    };
    const Case cases[] = {
        {1, "1"}, {50, "50"}, {100, "100"}, {101, "101"}, {n, "150"}, {47, "\"47\""}, {41, R"({"$numberLong": "41"})"}};
    for (const Case& c : cases) {
        SCOPED_TRACE("refused row " + std::to_string(c.refused));
        for (const char* json : seeds) documents->insert_json(database, "dst", json);
        documents->insert_json(database, "dst", std::string(R"({"_id": )") + c.taken_id + R"(, "seq": -100})");
        // The same row refused alone: the diagnostic the copy is to give.
        const Outcome alone = run("INSERT INTO dst SELECT * FROM src WHERE seq = " + std::to_string(c.refused));
        ASSERT_EQ(alone.rc, SQL_ERROR) << shown(alone.records);
        ASSERT_EQ(alone.records.size(), 1u) << shown(alone.records);
        EXPECT_EQ(alone.records[0].sqlstate, "23000");
        EXPECT_EQ(alone.records[0].native, 11000);
        EXPECT_EQ(alone.row_count, 0);

        const Outcome copy = run("INSERT INTO dst SELECT * FROM src WHERE seq > 0");
        EXPECT_EQ(copy.rc, SQL_ERROR);
        expect_failure_after(copy, alone.records, c.refused - 1);
        std::vector<std::string> expected;
        for (int i = 1; i < c.refused; ++i) expected.push_back(std::to_string(i));
        expected.push_back("-100");
        std::sort(expected.begin(), expected.end());
        std::vector<std::string> written = documents->fields(database, "dst", R"({"seq": {"$gt": 0}})", {"seq"});
        std::vector<std::string> rest = documents->fields(database, "dst", R"({"seq": -100})", {"seq"});
        written.insert(written.end(), rest.begin(), rest.end());
        std::sort(written.begin(), written.end());
        EXPECT_EQ(written, expected);
        documents->drop_collection(database, "dst");
    }
}

// A value that does not convert to its column's type ends the copy at its
// row, the rows before it written: at the first row, and after a hundred
// rows and more.
TEST_F(LiveInsertSelect, AValueThatDoesNotConvertEndsTheCopyAtItsRow) {
    constexpr int n = 150;
    load("src", n);
    for (const int bad : {1, 70, 140}) {
        SCOPED_TRACE("row " + std::to_string(bad));
        for (const char* json : seeds) documents->insert_json(database, "dst", json);
        const std::string sql =
            "INSERT INTO dst (_id, seq, k) SELECT seq + 5000, seq, CASE WHEN seq = " + std::to_string(bad) +
            " THEN 'xyz' ELSE '7' END FROM src WHERE seq > 0";
        const Outcome copy = run(sql);
        EXPECT_EQ(copy.rc, SQL_ERROR);
        ASSERT_FALSE(copy.records.empty());
        EXPECT_EQ(copy.records[0].sqlstate, "22018") << shown(copy.records);
        expect_failure_after(copy, {copy.records[0]}, bad - 1);
        EXPECT_EQ(documents->fields(database, "dst", R"({"seq": {"$gt": 0}})", {"seq"}).size(),
                  static_cast<size_t>(bad - 1));
        documents->drop_collection(database, "dst");
    }
}

// A copy of a table into itself copies the rows it held before the copy
// began, once each.
TEST_F(LiveInsertSelect, ACopyIntoItsOwnTableCopiesTheRowsFoundBeforeIt) {
    for (const int n : {1, 100, 150}) {
        move_to_new_database();
        reconnect_plain();
        load("t", n);
        const Outcome copy =
            run("INSERT INTO t (_id, seq, s) SELECT seq + 100000, seq + 100000, s FROM t WHERE seq > 0");
        ASSERT_EQ(copy.rc, SQL_SUCCESS) << shown(copy.records);
        EXPECT_EQ(copy.row_count, n);
        EXPECT_EQ(stored("t").size(), std::size(seeds) + 2 * static_cast<size_t>(n));
        EXPECT_EQ(documents->fields(database, "t", R"({"seq": {"$gt": 100000}})", {"seq"}).size(),
                  static_cast<size_t>(n));
    }
}

// Two copies into one table at once, each on a connection of its own:
// every row of both is written once; and two copies of the same keys at
// once: each row is written by one of them, and each statement counts
// what it wrote.
TEST_F(LiveInsertSelect, TwoCopiesAtOnceIntoOneTable) {
    constexpr int n = 150;
    load("src", n);
    for (const bool same_keys : {false, true}) {
        SCOPED_TRACE(same_keys ? "the same keys" : "keys of their own");
        for (const char* json : seeds) documents->insert_json(database, "dst", json);
        OdbcConnection other;
        ASSERT_EQ(other.connect("plain"), SQL_SUCCESS) << describe(other.diags());
        Outcome first, second;
        std::thread a([&] {
            first = execute(connection.dbc, "INSERT INTO dst (_id, seq) SELECT seq, seq FROM src WHERE seq > 0");
        });
        std::thread b([&] {
            second = execute(other.dbc, std::string("INSERT INTO dst (_id, seq) SELECT seq") +
                                            (same_keys ? "" : " + 5000") + ", seq FROM src WHERE seq > 0");
        });
        a.join();
        b.join();
        const size_t written = documents->fields(database, "dst", R"({"seq": {"$gt": 0}})", {"seq"}).size();
        if (!same_keys) {
            EXPECT_EQ(first.rc, SQL_SUCCESS) << shown(first.records);
            EXPECT_EQ(second.rc, SQL_SUCCESS) << shown(second.records);
            EXPECT_EQ(first.row_count, n);
            EXPECT_EQ(second.row_count, n);
            EXPECT_EQ(written, 2u * n);
        } else {
            // The one that met a key the other wrote first stops there.
            for (const Outcome* o : {&first, &second}) {
                if (o->rc == SQL_ERROR) {
                    ASSERT_FALSE(o->records.empty());
                    EXPECT_EQ(o->records[0].sqlstate, "23000") << shown(o->records);
                    expect_failure_after(*o, {o->records[0]}, static_cast<int>(o->row_count));
                } else {
                    EXPECT_EQ(o->rc, SQL_SUCCESS) << shown(o->records);
                }
            }
            EXPECT_EQ(written, static_cast<size_t>(n));
            EXPECT_EQ(static_cast<size_t>(first.row_count + second.row_count), written);
        }
        documents->drop_collection(database, "dst");
    }
}

} // namespace
