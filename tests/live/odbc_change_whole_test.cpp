// Searched UPDATE and DELETE made by the server in one operation leave the
// same documents, with the same BSON types, and report the same row counts
// as the row-by-row change of the same statement (made to run row by row by
// a WHERE the back-end cannot decide: `k + 0 > 5` for `k > 5`), each run on
// its own copy of a collection of mixed documents and read back with
// libmongoc. The back-end's log tells which way each statement went. A
// change that a refused row stops part-way reports the rows it changed.
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "documents.h"
#include "live_fixture.h"
#include "odbc_fixture.h"
#include "private_server.h"
#include "test_server.h"

namespace {

using tv::testing::describe;
using tv::testing::OdbcConfig;
using tv::testing::OdbcConnection;
using tv::testing::ServerKind;
using tv::testing::sql_text;

// Documents the sample sees whole (no Preview limit): k only ever an Int32
// (or null, or missing), n every numeric type, s texts of several lengths,
// d dates with milliseconds, _id of five types.
const char* const mixed_documents[] = {
    R"({"_id": 1, "k": 1, "n": 10, "s": "short", "d": {"$date": "2021-02-03T04:05:06.789Z"}})",
    R"({"_id": {"$numberLong": "2"}, "k": 7, "n": {"$numberLong": "6000000000"},
        "s": "a much longer text than any other document of the collection holds", "d": null})",
    R"({"_id": "three", "k": 8, "n": 2.5, "s": null, "d": {"$date": "1999-12-31T23:59:59.999Z"}})",
    R"({"_id": {"$oid": "5f0c8e1a2b3c4d5e6f708192"}, "k": 9, "n": null, "s": "nine"})",
    R"({"_id": 5.5, "k": null, "n": 3, "s": "null k"})",
    R"({"_id": 6, "n": {"$numberLong": "4"}, "s": "no k"})",
    R"({"_id": 7, "k": 12, "s": "no n", "d": {"$date": "2030-01-01T00:00:00.001Z"}})",
    R"({"_id": 8, "k": 6, "n": 7.0, "s": ""})",
    R"({"_id": 9, "k": 2147483647, "n": -1, "s": "largest k"})",
};

class LiveChangeWhole : public tv::testing::LiveFixture {
protected:
    LiveChangeWhole() : LiveFixture("cwhole") {}
    void SetUp() override {
        LiveFixture::SetUp();
        if (!ready()) return;
        address = server.address();
        documents->drop(database);
        log_path = std::filesystem::temp_directory_path() / (database + ".log");
        config.add_dsn("logged", {"Server = " + server.address(), "Database = " + database, "Logging = yes",
                                  "LogFile = " + log_path.string()});
        ASSERT_EQ(connection.connect("logged"), SQL_SUCCESS) << describe(connection.diags());
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
    }
    void TearDown() override {
        if (stmt) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        stmt = SQL_NULL_HSTMT;
        SQLDisconnect(connection.dbc);
        LiveFixture::TearDown();
        if (!log_path.empty() && !std::getenv("KEEPLOG")) std::filesystem::remove(log_path);
    }

    void load(const char* collection) {
        for (const char* json : mixed_documents) documents->insert_json(database, collection, json);
    }

    // `total` documents of five _id types, with k an Int32 (the i-th holds
    // i), null or missing, n a double, an Int64 or missing, texts of every
    // length to 39 and dates with milliseconds.
    void load_many(const char* collection, int total) {
        auto document = [](int i) {
            std::string id;
            switch (i % 5) {
            case 0: id = std::to_string(i); break;
            case 1: id = "\"text id " + std::to_string(i) + "\""; break;
            case 2: id = "{\"$numberLong\": \"" + std::to_string(i * 1000000007LL) + "\"}"; break;
            case 3: id = std::to_string(i) + ".5"; break;
            default: {
                char oid[25];
                std::snprintf(oid, sizeof oid, "%024x", i);
                id = std::string("{\"$oid\": \"") + oid + "\"}";
            }
            }
            const std::string k = i % 11 == 0 ? "" : i % 13 == 0 ? ", \"k\": null" : ", \"k\": " + std::to_string(i);
            const std::string n =
                i % 3 == 0 ? ", \"n\": 2.25" : i % 3 == 1 ? ", \"n\": {\"$numberLong\": \"9000000000\"}" : "";
            return "{\"_id\": " + id + k + n + ", \"s\": \"" + std::string(static_cast<size_t>(i % 40), 'x') +
                   "\", \"d\": {\"$date\": \"2020-05-06T07:08:09." + std::to_string(100 + i % 900) + "Z\"}}";
        };
        mongoc_collection_t* c = mongoc_client_get_collection(documents->client, database.c_str(), collection);
        mongoc_bulk_operation_t* bulk = mongoc_collection_create_bulk_operation_with_opts(c, nullptr);
        for (int i = 0; i < total; ++i) {
            bson_error_t error;
            const std::string json = document(i);
            bson_t* d = bson_new_from_json(reinterpret_cast<const uint8_t*>(json.c_str()), -1, &error);
            ASSERT_NE(d, nullptr) << error.message << ": " << json;
            mongoc_bulk_operation_insert(bulk, d);
            bson_destroy(d);
        }
        bson_error_t error;
        ASSERT_TRUE(mongoc_bulk_operation_execute(bulk, nullptr, &error)) << error.message;
        mongoc_bulk_operation_destroy(bulk);
        mongoc_collection_destroy(c);
    }

    struct Outcome {
        SQLRETURN rc = 0;
        SQLLEN rows = -2;
        bool whole = false; // the back-end made the change in one operation
    };
    Outcome run(const std::string& sql, const std::vector<SQLINTEGER>& parameters = {}) {
        const size_t before = whole_changes_logged();
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        std::vector<SQLINTEGER> values = parameters;
        for (size_t i = 0; i < values.size(); ++i)
            SQLBindParameter(stmt, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                             &values[i], 0, nullptr);
        Outcome out;
        out.rc = SQLExecDirect(stmt, sql_text(sql), SQL_NTS);
        if (SQL_SUCCEEDED(out.rc)) SQLRowCount(stmt, &out.rows);
        out.whole = whole_changes_logged() > before;
        return out;
    }

    size_t whole_changes_logged() {
        size_t n = 0;
        std::ifstream in(log_path);
        for (std::string line; std::getline(in, line);)
            if (line.find("KDXChangeMany") != std::string::npos && line.find("return value 0") != std::string::npos)
                ++n;
        return n;
    }

    // The selectors the back-end's change operations were sent with, in order.
    std::vector<std::string> logged_queries() {
        std::vector<std::string> out;
        std::ifstream in(log_path);
        for (std::string line; std::getline(in, line);)
            if (line.find("query: ") != std::string::npos) out.push_back(line);
        return out;
    }

    // Every document of a collection as canonical extended JSON, sorted.
    std::vector<std::string> stored(const char* collection) {
        return tv::testing::sorted_texts(documents->client, database, collection,
                                         [](const bson_t* document, std::string* text) {
                                             char* json = bson_as_canonical_extended_json(document, nullptr);
                                             *text = json;
                                             bson_free(json);
                                             return true;
                                         });
    }

    std::string diags() { return describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt)); }

    std::string address;
    std::filesystem::path log_path;
};

// The statement with the back-end's WHERE, and the same change with one it
// cannot decide ("k" made "k + 0"; no WHERE made "WHERE 1 = 1").
struct ChangeCase {
    const char* pushed;
    const char* row_by_row;
    std::vector<SQLINTEGER> parameters;
    bool whole; // the pushed form is made by the server in one operation
};

TEST_F(LiveChangeWhole, SameDocumentsAndCountsAsTheRowByRowChange) {
    const ChangeCase cases[] = {
        // n is an Int32, Int64, double, null or missing: the 42 written
        // keeps the numeric type each document holds.
        {"UPDATE T SET n = 42 WHERE k > 5", "UPDATE T SET n = 42 WHERE k + 0 > 5", {}, true},
        {"UPDATE T SET s = 'a new and longer text', n = NULL WHERE k >= 7 AND k <= 9",
         "UPDATE T SET s = 'a new and longer text', n = NULL WHERE k + 0 >= 7 AND k + 0 <= 9", {}, true},
        {"UPDATE T SET n = ? WHERE k = ?", "UPDATE T SET n = ? WHERE k + 0 = ?", {99, 8}, true},
        {"UPDATE T SET n = -7, s = 'every row'", "UPDATE T SET n = -7, s = 'every row' WHERE 1 = 1", {}, true},
        {"UPDATE T SET d = {ts '2024-01-02 03:04:05.678'} WHERE 9 > k",
         "UPDATE T SET d = {ts '2024-01-02 03:04:05.678'} WHERE 9 > k + 0", {}, true},
        // A row already holding its value is counted, as row by row.
        {"UPDATE T SET s = 'short' WHERE k < 2", "UPDATE T SET s = 'short' WHERE k + 0 < 2", {}, true},
        {"UPDATE T SET n = 1 WHERE k > 100000", "UPDATE T SET n = 1 WHERE k + 0 > 100000", {}, true},
        {"DELETE FROM T WHERE k > 7", "DELETE FROM T WHERE k + 0 > 7", {}, true},
        {"DELETE FROM T WHERE k = ?", "DELETE FROM T WHERE k + 0 = ?", {6}, true},
        {"DELETE FROM T WHERE k > -(-100000)", "DELETE FROM T WHERE k + 0 > 100000", {}, true},
        // Left to the row-by-row change: a value computed per row, a text
        // comparison (blank-padded, which the server's is not), <>.
        {"UPDATE T SET n = n + 1 WHERE k > 5", "UPDATE T SET n = n + 1 WHERE k + 0 > 5", {}, false},
        {"UPDATE T SET n = 5 WHERE s = 'short'", "UPDATE T SET n = 5 WHERE s = 'short'", {}, false},
        {"DELETE FROM T WHERE k <> 7", "DELETE FROM T WHERE k + 0 <> 7", {}, false},
        // A column plus or minus an integer is added by the server where
        // each document selected holds an Int32 the sum fits...
        {"UPDATE T SET k = k + 3 WHERE k > 5 AND k < 100", "UPDATE T SET k = k + 3 WHERE k + 0 > 5 AND k + 0 < 100",
         {}, true},
        {"UPDATE T SET k = k - ?, s = 'less' WHERE k <= ?", "UPDATE T SET k = k - ?, s = 'less' WHERE k + 0 <= ?",
         {4, 9}, true},
        // ... and by the rows where one holds none (the sum is NULL).
        {"UPDATE T SET k = k + 1 WHERE n > 3", "UPDATE T SET k = k + 1 WHERE n + 0 > 3", {}, false},
        // DEFAULT leaves the field out, also where it is missing already.
        {"UPDATE T SET n = DEFAULT VALUE WHERE k > 5", "UPDATE T SET n = DEFAULT VALUE WHERE k + 0 > 5", {}, false},
    };
    int round = 0;
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.pushed);
        const std::string a = "a" + std::to_string(round), b = "b" + std::to_string(round);
        ++round;
        load(a.c_str());
        load(b.c_str());
        const std::string pushed = std::regex_replace(c.pushed, std::regex("\\bT\\b"), a);
        const std::string row_by_row = std::regex_replace(c.row_by_row, std::regex("\\bT\\b"), b);
        const Outcome p = run(pushed, c.parameters);
        ASSERT_TRUE(SQL_SUCCEEDED(p.rc) || p.rc == SQL_NO_DATA) << diags();
        const Outcome r = run(row_by_row, c.parameters);
        ASSERT_TRUE(SQL_SUCCEEDED(r.rc) || r.rc == SQL_NO_DATA) << diags();
        EXPECT_EQ(p.rc, r.rc);
        EXPECT_EQ(p.rows, r.rows);
        EXPECT_EQ(p.whole, c.whole);
        EXPECT_FALSE(r.whole);
        EXPECT_EQ(stored(a.c_str()), stored(b.c_str()));
    }
}

// A field holding a type its column was not sampled with (the Int64 that
// comes after a sample of Int32) would be read, compared and written by
// the row-by-row change in its own way: the change is left to it.
TEST_F(LiveChangeWhole, AnUnsampledTypeLeavesTheChangeToTheRows) {
    const std::string dsn = "preview";
    config.add_dsn(dsn, {"Server = " + address, "Database = " + database, "Preview = 2", "Logging = yes", "LogFile = " + log_path.string()});
    ASSERT_NO_FATAL_FAILURE(documents->insert_json_in_order(
        database, "p",
        {R"({"_id": 1, "k": 6, "n": 1})", R"({"_id": 2, "k": 7, "n": 2})",
         R"({"_id": 3, "k": {"$numberLong": "8"}, "n": 3})", R"({"_id": 4, "k": 9, "n": "4"})"},
        2));
    OdbcConnection sampled;
    ASSERT_EQ(sampled.connect(dsn), SQL_SUCCESS) << describe(sampled.diags());
    for (const char* sql : {"UPDATE p SET n = 5 WHERE k > 6", "UPDATE p SET n = 5 WHERE n < 3"}) {
        SCOPED_TRACE(sql);
        SQLHSTMT s = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, sampled.dbc, &s), SQL_SUCCESS);
        const size_t before = whole_changes_logged();
        const SQLRETURN rc = SQLExecDirect(s, sql_text(sql), SQL_NTS);
        EXPECT_TRUE(SQL_SUCCEEDED(rc) || rc == SQL_ERROR) << describe(tv::testing::diagnostics(SQL_HANDLE_STMT, s));
        EXPECT_EQ(whole_changes_logged(), before);
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
}

// A document the sample did not see, holding a type its guarded field is
// not trusted in, leaves the whole change to the rows whether the WHERE
// selects it or not (the rows read and compare it in their own way), in a
// field the change writes only where the WHERE selects it; one
// holding nulls, missing fields or odd types only in fields the change
// neither reads nor writes does not. The documents and counts afterwards
// are the row-by-row change's.
TEST_F(LiveChangeWhole, AnUnsampledTypeSelectedOrNotLeavesTheChangeToTheRows) {
    config.add_dsn("first two", {"Server = " + address, "Database = " + database, "Preview = 2", "Logging = yes",
                                 "LogFile = " + log_path.string()});
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(connection.dbc);
    ASSERT_EQ(connection.connect("first two"), SQL_SUCCESS) << describe(connection.diags());
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
    const std::vector<std::string> sampled = {
        R"({"_id": 1, "k": 6, "n": 1, "s": "six"})",
        R"({"_id": "two", "k": 7, "n": 2, "s": "seven", "d": {"$date": "2021-02-03T04:05:06.789Z"}})",
        R"({"_id": {"$oid": "5f0c8e1a2b3c4d5e6f708192"}, "s": "no k, no n"})",
        R"({"_id": 4.5, "k": 9, "n": null, "s": "a longer text than the sample held"})"};
    const struct {
        const char* other; // the document the sample did not see
        const char* pushed;
        const char* row_by_row;
        bool whole;
    } cases[] = {
        {R"({"_id": 5, "k": "8", "n": 3})", "DELETE FROM T WHERE k > 6", "DELETE FROM T WHERE k + 0 > 6", false},
        {R"({"_id": 5, "k": "1", "n": 3})", "DELETE FROM T WHERE k > 6", "DELETE FROM T WHERE k + 0 > 6", false},
        {R"({"_id": 5, "k": 8, "n": "3"})", "UPDATE T SET n = 5 WHERE k > 6", "UPDATE T SET n = 5 WHERE k + 0 > 6",
         false},
        // A written field is read only in the rows changed.
        {R"({"_id": 5, "k": 1, "n": "3"})", "UPDATE T SET n = 5 WHERE k > 6", "UPDATE T SET n = 5 WHERE k + 0 > 6",
         true},
        // A number of another type than the sample's counts only near the
        // numbers the condition keeps: 2.5 cannot be above 6, 6.5 can.
        {R"({"_id": 5, "k": 2.5, "n": 3})", "DELETE FROM T WHERE k > 6", "DELETE FROM T WHERE k + 0 > 6", true},
        {R"({"_id": 5, "k": 6.5, "n": 3})", "DELETE FROM T WHERE k > 6", "DELETE FROM T WHERE k + 0 > 6", false},
        {R"({"_id": 5, "k": {"$numberLong": "-40"}, "n": 3})", "UPDATE T SET n = 5 WHERE k > 6",
         "UPDATE T SET n = 5 WHERE k + 0 > 6", true},
        {R"({"_id": 5, "k": null, "n": "3", "s": 12})", "DELETE FROM T WHERE k > 6", "DELETE FROM T WHERE k + 0 > 6",
         true},
        {R"({"_id": 5, "k": 8, "s": [1, 2], "d": "not a date"})", "UPDATE T SET n = 5 WHERE k > 6",
         "UPDATE T SET n = 5 WHERE k + 0 > 6", true},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pushed) + " with " + c.other);
        const std::string a = "ua" + std::to_string(round), b = "ub" + std::to_string(round);
        ++round;
        std::vector<std::string> all = sampled;
        all.push_back(c.other);
        for (const std::string& name : {a, b})
            ASSERT_NO_FATAL_FAILURE(documents->insert_json_in_order(database, name.c_str(), all, 2));
        const Outcome p = run(std::regex_replace(c.pushed, std::regex("\\bT\\b"), a));
        const Outcome r = run(std::regex_replace(c.row_by_row, std::regex("\\bT\\b"), b));
        EXPECT_EQ(p.rc, r.rc) << diags();
        EXPECT_EQ(p.rows, r.rows);
        EXPECT_EQ(p.whole, c.whole);
        EXPECT_FALSE(r.whole);
        EXPECT_EQ(stored(a.c_str()), stored(b.c_str()));
    }
}

// A change of more documents than one server operation takes reaches every
// one of them, and counts each once.
TEST_F(LiveChangeWhole, AChangeOfManyDocumentsReachesEachOnce) {
    const int total = 2500;
    mongoc_collection_t* many = mongoc_client_get_collection(documents->client, database.c_str(), "many");
    mongoc_bulk_operation_t* bulk = mongoc_collection_create_bulk_operation_with_opts(many, nullptr);
    for (int i = 0; i < total; ++i) {
        bson_t* d = i % 3 == 0 ? BCON_NEW("_id", BCON_INT32(i), "k", BCON_INT32(i), "s", BCON_UTF8("old"))
                               : BCON_NEW("_id", BCON_UTF8(std::to_string(i).c_str()), "k", BCON_INT32(i));
        mongoc_bulk_operation_insert(bulk, d);
        bson_destroy(d);
    }
    bson_error_t error;
    ASSERT_TRUE(mongoc_bulk_operation_execute(bulk, nullptr, &error)) << error.message;
    mongoc_bulk_operation_destroy(bulk);
    mongoc_collection_destroy(many);

    Outcome o = run("UPDATE many SET s = 'new' WHERE k >= 100");
    ASSERT_EQ(o.rc, SQL_SUCCESS) << diags();
    EXPECT_TRUE(o.whole);
    EXPECT_EQ(o.rows, total - 100);
    EXPECT_EQ(documents->fields(database, "many", R"({"s": "new"})", {"_id"}).size(), static_cast<size_t>(total - 100));
    o = run("DELETE FROM many WHERE k < 2400");
    ASSERT_EQ(o.rc, SQL_SUCCESS) << diags();
    EXPECT_TRUE(o.whole);
    EXPECT_EQ(o.rows, 2400);
    EXPECT_EQ(documents->fields(database, "many", "{}", {"k"}).size(), static_cast<size_t>(total - 2400));
}

// A row the server refuses (a duplicate of a unique index's key) stops the
// change: the rows changed before it stay changed, and the diagnostics say
// how many (in the text and in the header's row count).
TEST_F(LiveChangeWhole, ARefusedRowReportsTheRowsChangedBeforeIt) {
    const ChangeCase cases[] = {
        {"UPDATE T SET v = 0 WHERE k > 0", nullptr, {}, true},
        {"UPDATE T SET v = 0 WHERE k + 0 > 0", nullptr, {}, false},
    };
    int round = 0;
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.pushed);
        const std::string name = "u" + std::to_string(round++);
        for (int i = 1; i <= 6; ++i)
            documents->insert_json(database, name.c_str(),
                                   "{\"_id\": " + std::to_string(i) + ", \"k\": " + std::to_string(i) +
                                       ", \"v\": " + std::to_string(i * 10) + "}");
        bson_t* command = BCON_NEW("createIndexes", BCON_UTF8(name.c_str()), "indexes", "[", "{", "key", "{", "v",
                                   BCON_INT32(1), "}", "name", BCON_UTF8("v_1"), "unique", BCON_BOOL(true), "}", "]");
        mongoc_database_t* db = mongoc_client_get_database(documents->client, database.c_str());
        bson_error_t error;
        ASSERT_TRUE(mongoc_database_write_command_with_opts(db, command, nullptr, nullptr, &error)) << error.message;
        mongoc_database_destroy(db);
        bson_destroy(command);

        const Outcome o = run(std::regex_replace(c.pushed, std::regex("\\bT\\b"), name));
        ASSERT_EQ(o.rc, SQL_ERROR);
        EXPECT_EQ(o.whole, false);
        const auto records = tv::testing::diagnostics(SQL_HANDLE_STMT, stmt);
        const long changed = static_cast<long>(documents->fields(database, name.c_str(), R"({"v": 0})", {"_id"}).size());
        EXPECT_EQ(changed, 1);
        bool told = false;
        for (const auto& d : records) {
            told = told || d.message.find(std::to_string(changed) + (changed == 1 ? " row was" : " rows were") +
                                          " changed before the failure") != std::string::npos;
        }
        EXPECT_TRUE(told) << describe(records);
        SQLLEN count = -1;
        ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_ROW_COUNT, &count, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(count, changed);
    }
}

// A server that stops answering part-way through a change ends it by the
// connection's time-out, and the diagnostics tell the rows changed before
// it. The row-by-row change sends its writes in batches, 8 first and at
// most 64; the server stops once the first batch is in the collection and
// its answer on its way back, while the change reads the rows of the
// next. The collection is large enough that the change is still running
// then on a server that writes a row in well under a millisecond (and it
// is stopped long before its end on any). The batch in flight when the
// change failed may still be applied once the server resumes: its rows
// are told as ones that may have been changed, and the documents changed
// are the exact count, or up to that many more.
TEST(LiveChangeSilentServer, TheRowsChangedBeforeTheServerStoppedAreTold) {
    TV_REQUIRE_TEST_SERVER(plain, ServerKind::Plain);
    (void)plain;  // the fixtures' server is not used: this test stops its own
    tv::testing::PrivateServer server;
    ASSERT_TRUE(server.started);
    const std::string database = tv::testing::unique_name("silentchange");
    tv::testing::DocumentClient documents(server.uri);
    constexpr int total = 1000, first_batch = 8;
    {
        mongoc_collection_t* big = mongoc_client_get_collection(documents.client, database.c_str(), "big");
        mongoc_bulk_operation_t* bulk = mongoc_collection_create_bulk_operation_with_opts(big, nullptr);
        for (int i = 1; i <= total; ++i) {
            bson_t* d = BCON_NEW("_id", BCON_INT32(i), "k", BCON_INT32(i), "v", BCON_INT32(0));
            mongoc_bulk_operation_insert(bulk, d);
            bson_destroy(d);
        }
        bson_error_t error;
        const bool loaded = mongoc_bulk_operation_execute(bulk, nullptr, &error) != 0;
        mongoc_bulk_operation_destroy(bulk);
        mongoc_collection_destroy(big);
        ASSERT_TRUE(loaded) << error.message;
    }
    OdbcConfig config;
    config.add_dsn("private", {"Server = 127.0.0.1:" + std::to_string(server.port), "Database = " + database});
    OdbcConnection c;
    ASSERT_EQ(SQLSetConnectAttr(c.dbc, SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
    // A change that fails with writes queued still sends them, which asks
    // for a new connection to the silent server: the login time-out bounds
    // that wait.
    ASSERT_EQ(SQLSetConnectAttr(c.dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
    ASSERT_EQ(c.connect("private"), SQL_SUCCESS) << describe(c.diags());
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c.dbc, &stmt), SQL_SUCCESS);

    // The server is stopped once the first batch is written whole.
    std::atomic<bool> finished{false};
    std::thread watcher([&] {
        bson_t* changed = BCON_NEW("v", BCON_INT32(1));
        mongoc_collection_t* big = mongoc_client_get_collection(documents.client, database.c_str(), "big");
        while (!finished &&
               mongoc_collection_count_documents(big, changed, nullptr, nullptr, nullptr, nullptr) < first_batch)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // The batch's answer on its way back, which the server sends as
        // soon as its last write is made.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!finished) server.signal(SIGSTOP);
        mongoc_collection_destroy(big);
        bson_destroy(changed);
    });
    const SQLRETURN rc = SQLExecDirect(stmt, sql_text("UPDATE big SET v = 1 WHERE k + 0 > 0"), SQL_NTS);
    finished = true;
    watcher.join();
    server.signal(SIGCONT);
    ASSERT_EQ(rc, SQL_ERROR) << "the change ended before the server stopped";
    SQLLEN count = -2;
    ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_ROW_COUNT, &count, 0, nullptr), SQL_SUCCESS);
    const auto records = tv::testing::diagnostics(SQL_HANDLE_STMT, stmt);
    const auto told = tv::testing::changed_before_failure(records);
    ASSERT_TRUE(told.found) << describe(records);
    // A count with rows that may or may not have been changed is not
    // given as the row count.
    EXPECT_EQ(count, told.uncertain ? -1 : told.exact) << describe(records);
    const auto changed = static_cast<long>(documents.fields(database, "big", R"({"v": 1})", {"_id"}).size());
    EXPECT_GE(told.exact, first_batch);
    EXPECT_LE(told.uncertain, 64) << "more than the batch in flight";
    EXPECT_TRUE(changed >= told.exact && changed <= told.exact + told.uncertain)
        << changed << " documents changed, " << told.exact << " told, " << told.uncertain << " uncertain";
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    documents.drop(database);
}

} // namespace

// A sum past the Int32 a document holds is the row-by-row change's error,
// after the rows before it: the server's $inc, which would widen the
// field, is not used.
TEST_F(LiveChangeWhole, ASumPastTheColumnsRangeIsLeftToTheRows) {
    load("a");
    load("b");
    const Outcome p = run("UPDATE a SET k = k + 1 WHERE k > 8");
    const Outcome r = run("UPDATE b SET k = k + 1 WHERE k + 0 > 8");
    EXPECT_EQ(p.rc, r.rc);
    EXPECT_FALSE(p.whole);
    EXPECT_EQ(stored("a"), stored("b"));
}

// The same for a BIGINT column holding Int64s: added by the server where
// the sum fits, by the rows (and their error) where one would not.
TEST_F(LiveChangeWhole, ABigintSumIsAddedByTheServerOnlyWhereItFits) {
    const char* json[] = {R"({"_id": 1, "k": 1, "b": {"$numberLong": "5000000000"}, "s": "x"})",
                          R"({"_id": "two", "k": 2, "b": {"$numberLong": "-7"}})",
                          R"({"_id": 3, "k": 3, "b": {"$numberLong": "9223372036854775800"}, "s": null})",
                          R"({"_id": 4, "k": 0, "s": "no b"})", R"({"_id": 5, "k": -1, "b": null})"};
    const struct {
        const char* pushed;
        const char* row_by_row;
        bool whole;
    } cases[] = {
        {"UPDATE T SET b = b - 10 WHERE k < 3 AND k > 0", "UPDATE T SET b = b - 10 WHERE k + 0 < 3 AND k + 0 > 0",
         true},
        // A missing or null field sums to NULL, which $inc would not give.
        {"UPDATE T SET b = b + 1 WHERE k < 2", "UPDATE T SET b = b + 1 WHERE k + 0 < 2", false},
        {"UPDATE T SET b = b + 10 WHERE k > 1", "UPDATE T SET b = b + 10 WHERE k + 0 > 1", false},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pushed);
        const std::string a = "ba" + std::to_string(round), b = "bb" + std::to_string(round);
        ++round;
        for (const char* document : json) {
            documents->insert_json(database, a.c_str(), document);
            documents->insert_json(database, b.c_str(), document);
        }
        const Outcome p = run(std::regex_replace(c.pushed, std::regex("\\bT\\b"), a));
        const Outcome r = run(std::regex_replace(c.row_by_row, std::regex("\\bT\\b"), b));
        EXPECT_EQ(p.rc, r.rc);
        EXPECT_EQ(p.rows, r.rows);
        EXPECT_EQ(p.whole, c.whole);
        EXPECT_EQ(stored(a.c_str()), stored(b.c_str()));
    }
}

// A DELETE of more documents than the first operation addresses goes on
// with the condition alone once the server's pace allows: it removes
// exactly the documents the row-by-row change removes, whatever their _id
// types, and none of those the condition must not reach (k out of range,
// null or missing).
TEST_F(LiveChangeWhole, ADeleteOfManyDocumentsRemovesJustThoseTheRowsWould) {
    const int total = 700;
    for (const char* name : {"da", "db"}) ASSERT_NO_FATAL_FAILURE(load_many(name, total));
    const Outcome p = run("DELETE FROM da WHERE k >= 40 AND k < 650");
    ASSERT_EQ(p.rc, SQL_SUCCESS) << diags();
    const Outcome r = run("DELETE FROM db WHERE k + 0 >= 40 AND k + 0 < 650");
    ASSERT_EQ(r.rc, SQL_SUCCESS) << diags();
    EXPECT_TRUE(p.whole);
    EXPECT_FALSE(r.whole);
    int expected = 0;
    for (int i = 40; i < 650; ++i) expected += i % 11 != 0 && i % 13 != 0;
    EXPECT_EQ(p.rows, expected);
    EXPECT_EQ(r.rows, expected);
    EXPECT_EQ(stored("da"), stored("db"));
    EXPECT_EQ(stored("da").size(), static_cast<size_t>(total - expected));
}

// Under a one-second socket time-out (the connection time-out of the
// application), a change of a few hundred documents is still made by the
// server: its operations address no more documents than the server changes
// within the time-out (the test server rewrites one in milliseconds, the
// more the larger the collection). The documents and row counts are the
// row-by-row change's. The collection is small enough that the server's
// read of all of it, which each operation costs, stays far within the
// time-out on a busy machine.
TEST_F(LiveChangeWhole, AShortSocketTimeOutStillLeavesWhatTheRowsWould) {
    const int total = 500;
    OdbcConnection quick;
    ASSERT_EQ(SQLSetConnectAttr(quick.dbc, SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0),
              SQL_SUCCESS);
    ASSERT_EQ(quick.connect("logged"), SQL_SUCCESS) << describe(quick.diags());
    const ChangeCase cases[] = {
        {"UPDATE T SET s = 'a new and longer text', n = 7 WHERE k >= 3 AND k < 400",
         "UPDATE T SET s = 'a new and longer text', n = 7 WHERE k + 0 >= 3 AND k + 0 < 400", {}, true},
        {"DELETE FROM T WHERE k >= 3 AND k < 390", "DELETE FROM T WHERE k + 0 >= 3 AND k + 0 < 390", {}, true},
    };
    int round = 0;
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.pushed);
        const std::string a = "qa" + std::to_string(round), b = "qb" + std::to_string(round);
        ++round;
        ASSERT_NO_FATAL_FAILURE(load_many(a.c_str(), total));
        ASSERT_NO_FATAL_FAILURE(load_many(b.c_str(), total));
        // What the test rests on: each operation's read of the collection
        // stays far within the time-out. A machine so loaded that a filtered
        // read alone takes a quarter of it cannot show anything here.
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(documents->fields(database, a.c_str(), "{\"k\": {\"$gte\": 3}}", {"k"}).empty());
        const auto read_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - started).count();
        if (read_ms > 250) GTEST_SKIP() << "the server took " << read_ms << " ms to read the collection";
        SQLHSTMT on_quick = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, quick.dbc, &on_quick), SQL_SUCCESS);
        const size_t before = whole_changes_logged();
        const std::string pushed = std::regex_replace(c.pushed, std::regex("\\bT\\b"), a);
        const SQLRETURN rc = SQLExecDirect(on_quick, sql_text(pushed), SQL_NTS);
        SQLLEN rows = -2;
        if (SQL_SUCCEEDED(rc)) SQLRowCount(on_quick, &rows);
        const std::string said = describe(tv::testing::diagnostics(SQL_HANDLE_STMT, on_quick));
        SQLFreeHandle(SQL_HANDLE_STMT, on_quick);
        ASSERT_EQ(rc, SQL_SUCCESS) << said;
        EXPECT_EQ(whole_changes_logged() > before, c.whole);
        const Outcome r = run(std::regex_replace(c.row_by_row, std::regex("\\bT\\b"), b));
        ASSERT_EQ(r.rc, SQL_SUCCESS) << diags();
        EXPECT_FALSE(r.whole);
        EXPECT_EQ(rows, r.rows);
        EXPECT_GT(rows, 250);
        EXPECT_EQ(stored(a.c_str()), stored(b.c_str()));
    }
}

// An update of more documents than its first operation addresses goes in
// slices of their identities, each {_id: {$in: [...]}} under the
// condition: the documents and the row count are the row-by-row update's.
// (An update that adds to a field reads the identities of what it selects,
// to check each sum, and is sent so whatever the server's pace.)
TEST_F(LiveChangeWhole, AnUpdateInSlicesLeavesWhatTheRowsWould) {
    const int total = 600;
    ASSERT_NO_FATAL_FAILURE(load_many("sa", total));
    ASSERT_NO_FATAL_FAILURE(load_many("sb", total));
    const size_t before = logged_queries().size();
    const Outcome p = run("UPDATE sa SET s = 'a new and longer text', n = 7, k = k + 1 WHERE k >= 40 AND k < 590");
    ASSERT_EQ(p.rc, SQL_SUCCESS) << diags();
    const std::vector<std::string> after = logged_queries();
    const std::vector<std::string> sent(after.begin() + static_cast<long>(before), after.end());
    const Outcome r =
        run("UPDATE sb SET s = 'a new and longer text', n = 7, k = k + 1 WHERE k + 0 >= 40 AND k + 0 < 590");
    ASSERT_EQ(r.rc, SQL_SUCCESS) << diags();
    EXPECT_TRUE(p.whole);
    EXPECT_FALSE(r.whole);
    int expected = 0;
    for (int i = 40; i < 590; ++i) expected += i % 11 != 0 && i % 13 != 0;
    EXPECT_EQ(p.rows, expected);
    EXPECT_EQ(r.rows, expected);
    EXPECT_EQ(stored("sa"), stored("sb"));
    EXPECT_GT(sent.size(), 1u);
    for (const std::string& line : sent) EXPECT_NE(line.find("\"$in\""), std::string::npos) << line;
}

// A row-by-row change reaches each document once and counts it once, also
// where the server's scan sends a document twice: after most documents of
// a collection were rewritten one by one, a scan on some servers goes back
// over a run of them past its first batch (the v2 test server does; a
// MongoDB server may, where another writer moves a document along the
// index the scan walks). A sum applied twice, a row counted twice or a
// change refused as "kept changing" would show.
TEST_F(LiveChangeWhole, ARowByRowChangeReachesEachDocumentOnceHoweverOftenTheScanSendsIt) {
    const int total = 500;
    ASSERT_NO_FATAL_FAILURE(load_many("twice", total));
    Outcome o = run("UPDATE twice SET s = 'a new and longer text', n = 7 WHERE k + 0 >= 3 AND k + 0 < 400");
    ASSERT_EQ(o.rc, SQL_SUCCESS) << diags();

    // What a scan in no order sends now, for the record.
    mongoc_collection_t* c = mongoc_client_get_collection(documents->client, database.c_str(), "twice");
    bson_t everything = BSON_INITIALIZER;
    mongoc_cursor_t* scan = mongoc_collection_find_with_opts(c, &everything, nullptr, nullptr);
    size_t sent = 0;
    for (const bson_t* d = nullptr; mongoc_cursor_next(scan, &d);) ++sent;
    mongoc_cursor_destroy(scan);
    mongoc_collection_destroy(c);
    std::printf("an unordered scan of the %d documents sent %zu\n", total, sent);

    // k is an Int32 in the documents whose i is no multiple of 11 or 13.
    const char* const numbered = R"({"k": {"$type": "int"}})";
    const std::vector<std::string> ks = documents->fields(database, "twice", numbered, {"k"});
    std::vector<std::string> raised;
    for (const std::string& k : ks) raised.push_back(std::to_string(std::stol(k) + 1000));
    std::sort(raised.begin(), raised.end());
    const SQLLEN numbered_count = static_cast<SQLLEN>(ks.size());

    o = run("UPDATE twice SET k = k + 1000 WHERE k + 0 >= 0");
    ASSERT_EQ(o.rc, SQL_SUCCESS) << diags();
    EXPECT_FALSE(o.whole);
    EXPECT_EQ(o.rows, numbered_count);
    EXPECT_EQ(documents->fields(database, "twice", numbered, {"k"}), raised);

    o = run("UPDATE twice SET s = 'again' WHERE k + 0 >= 1000");
    ASSERT_EQ(o.rc, SQL_SUCCESS) << diags();
    EXPECT_EQ(o.rows, numbered_count);
    EXPECT_EQ(documents->fields(database, "twice", R"({"s": "again"})", {"k"}), raised);

    o = run("DELETE FROM twice WHERE k + 0 >= 1000");
    ASSERT_EQ(o.rc, SQL_SUCCESS) << diags();
    EXPECT_FALSE(o.whole);
    EXPECT_EQ(o.rows, numbered_count);
    EXPECT_EQ(documents->fields(database, "twice", "{}", {"k"}).size(), static_cast<size_t>(total) - ks.size());
}

// An update of constants that the server makes well within the time-out
// (a hundred times its check of the collection) is sent as one operation
// with the condition alone, after that check and without reading the
// identities: the documents and the row count are the row-by-row update's.
TEST_F(LiveChangeWhole, AQuickUpdateGoesAsOneOperation) {
    const int total = 200;
    ASSERT_NO_FATAL_FAILURE(load_many("wa", total));
    ASSERT_NO_FATAL_FAILURE(load_many("wb", total));
    // What the test rests on: the server reads the collection quickly. A
    // machine so loaded that a filtered read takes this long cannot show it.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(documents->fields(database, "wa", "{\"k\": {\"$gte\": 3}}", {"k"}).empty());
    const auto read_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    if (read_ms > 50) GTEST_SKIP() << "the server took " << read_ms << " ms to read the collection";
    const size_t before = logged_queries().size();
    size_t lines_before = 0;
    {
        std::ifstream in(log_path);
        for (std::string line; std::getline(in, line);) ++lines_before;
    }
    const Outcome p = run("UPDATE wa SET s = 'a new and longer text', n = 7 WHERE k >= 40 AND k < 190");
    ASSERT_EQ(p.rc, SQL_SUCCESS) << diags();
    const std::vector<std::string> after = logged_queries();
    const std::vector<std::string> sent(after.begin() + static_cast<long>(before), after.end());
    // Only the first UPDATE's lines count: the second one changes row by row.
    size_t lines_after = 0;
    {
        std::ifstream in(log_path);
        for (std::string line; std::getline(in, line);) ++lines_after;
    }
    const Outcome r = run("UPDATE wb SET s = 'a new and longer text', n = 7 WHERE k + 0 >= 40 AND k + 0 < 190");
    ASSERT_EQ(r.rc, SQL_SUCCESS) << diags();
    int expected = 0;
    for (int i = 40; i < 190; ++i) expected += i % 11 != 0 && i % 13 != 0;
    EXPECT_EQ(p.rows, expected);
    EXPECT_EQ(r.rows, expected);
    EXPECT_EQ(stored("wa"), stored("wb"));
    std::ifstream in(log_path);
    bool identities_read = false;
    long check_ms = -1;
    size_t line_number = 0;
    for (std::string line; std::getline(in, line);) {
        if (line_number >= lines_after) break;
        if (line_number++ < lines_before) continue;
        identities_read = identities_read || line.find("identities") != std::string::npos;
        const size_t at = line.find("checked in ");
        if (at != std::string::npos) check_ms = std::atol(line.c_str() + at + 11);
    }
    // The driver judges the server's pace by its own check: a check slowed
    // by a loaded machine (200 documents take a millisecond or two) rightly
    // has it read the identities and change by them (row by row, or in one
    // operation that names them), which the rows above already showed right.
    if ((!p.whole || identities_read) && check_ms >= 10)
        GTEST_SKIP() << "the driver's check took " << check_ms << " ms";
    EXPECT_TRUE(p.whole);
    EXPECT_GE(check_ms, 0) << "the driver logged no check";
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].find("\"$in\""), std::string::npos) << sent[0];
    EXPECT_FALSE(identities_read);
}
