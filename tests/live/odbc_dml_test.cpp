// Data changes end to end through unixODBC's driver manager: INSERT with
// literals, parameters, parameter arrays and from queries; searched UPDATE
// and DELETE with restrictions that push down and that do not; positioned
// changes WHERE CURRENT OF; SQLSetPos changes and refreshes on a keyset
// cursor. Every change is checked by reading the documents back with
// libmongoc. The sample (Preview = 3) sees three uniform documents; the
// later ones hold a longer name, a double age, a null and missing fields.
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <map>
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

const char* const people[] = {
    R"({"_id": 1, "name": "ann", "age": 34, "flag": "-", "address": {"city": "Oslo", "zip": 150}})",
    R"({"_id": 2, "name": "bob", "age": 19, "flag": "-", "address": {"city": "Bergen", "zip": 5003}})",
    R"({"_id": 3, "name": "cy", "age": 27, "flag": "-", "address": {"city": "Oslo", "zip": 151}})",
    R"({"_id": 4, "name": "dee", "age": 51, "flag": null})",
    R"({"_id": 5, "name": "a name much longer than any the sample saw", "age": 45.5,
        "address": {"city": "Rome"}})",
    R"({"_id": 6, "name": "eve", "age": null, "address": {"city": "Oslo"}})",
};

SQLPOINTER as_value(SQLULEN v) { return reinterpret_cast<SQLPOINTER>(v); }

class LiveDml : public tv::testing::LiveFixture {
protected:
    LiveDml() : LiveFixture("dml") {}
    void SetUp() override {
        LiveFixture::SetUp();
        if (!ready()) return;
        ASSERT_NO_FATAL_FAILURE(load());
        connect_plain({"Preview = 3"}, true);
    }

    // Writes the documents into the test's database, which holds none yet.
    void load() {
        ASSERT_NO_FATAL_FAILURE(
            documents->insert_json_in_order(database, "people", {std::begin(people), std::end(people)}, 3));
        documents->insert_json(database, "totals", R"({"_id": "seed", "city": "seed", "n": 0})");
        for (const char* json : {R"({"_id": 1, "x": 1.5, "n": 7})", R"({"_id": 2, "x": 2.25, "n": 8})"})
            documents->insert_json(database, "amounts", json);
    }

    // The documents as load() writes them, afresh: in a database of a new
    // name, the connection moved to it (see move_to_new_database).
    void reload() {
        move_to_new_database();
        ASSERT_NO_FATAL_FAILURE(load());
        ASSERT_NO_FATAL_FAILURE(reconnect_plain());
    }

    std::string diags(SQLHSTMT s = SQL_NULL_HSTMT) {
        return describe(tv::testing::diagnostics(SQL_HANDLE_STMT, s ? s : stmt));
    }

    // Runs a statement; its return code, and its row count in *count.
    // Its diagnostics are kept in last_diags.
    SQLRETURN run(const std::string& sql, SQLLEN* count = nullptr) {
        SQLFreeStmt(stmt, SQL_CLOSE);
        const SQLRETURN rc = SQLExecDirect(stmt, sql_text(sql), SQL_NTS);
        last_diags = diags();
        if (count && SQL_SUCCEEDED(rc)) {
            *count = -99;
            SQLRowCount(stmt, count);
        }
        return rc;
    }

    // The documents of a collection, each as {path: text} for the paths asked.
    struct Doc {
        std::string id;
        std::map<std::string, std::string> fields;
    };

    static std::string text_of(const bson_iter_t* it) {
        switch (bson_iter_type(it)) {
        case BSON_TYPE_UTF8: return bson_iter_utf8(it, nullptr);
        case BSON_TYPE_INT32: return "i" + std::to_string(bson_iter_int32(it));
        case BSON_TYPE_INT64: return "l" + std::to_string(bson_iter_int64(it));
        case BSON_TYPE_DOUBLE: {
            char b[64];
            std::snprintf(b, sizeof b, "d%.15g", bson_iter_double(it));
            return b;
        }
        case BSON_TYPE_NULL: return "null";
        case BSON_TYPE_OID: return "oid";
        default: return "type" + std::to_string(static_cast<int>(bson_iter_type(it)));
        }
    }

    std::map<std::string, Doc> read_docs(const char* collection, const std::vector<std::string>& paths) {
        std::map<std::string, Doc> out;
        mongoc_collection_t* c = mongoc_client_get_collection(documents->client, database.c_str(), collection);
        bson_t filter = BSON_INITIALIZER;
        mongoc_cursor_t* cursor = tv::testing::find_each_once(c, &filter);
        const bson_t* doc = nullptr;
        while (mongoc_cursor_next(cursor, &doc)) {
            Doc d;
            bson_iter_t it;
            if (bson_iter_init_find(&it, doc, "_id")) d.id = text_of(&it);
            // Identities the server made are told apart by their order.
            if (d.id == "oid") d.id += std::to_string(out.size());
            for (const std::string& p : paths) {
                bson_iter_t top, found;
                d.fields[p] = bson_iter_init(&top, doc) && bson_iter_find_descendant(&top, p.c_str(), &found)
                                  ? text_of(&found)
                                  : "missing";
            }
            out[d.id] = d;
        }
        bson_error_t error;
        EXPECT_FALSE(mongoc_cursor_error(cursor, &error)) << error.message;
        mongoc_cursor_destroy(cursor);
        bson_destroy(&filter);
        mongoc_collection_destroy(c);
        return out;
    }

    // One field of the person with integer _id `id`: "gone" without that person.
    std::string field(int id, const std::string& path) {
        auto docs = read_docs("people", {path});
        auto it = docs.find("i" + std::to_string(id));
        return it == docs.end() ? "gone" : it->second.fields[path];
    }

    // The _ids of the people whose `path` reads `value`.
    std::set<std::string> ids_with(const std::string& path, const std::string& value) {
        std::set<std::string> ids;
        for (auto& [id, d] : read_docs("people", {path}))
            if (d.fields[path] == value) ids.insert(id);
        return ids;
    }

    // The name the driver gave a statement's cursor.
    static std::string cursor_name(SQLHSTMT s) {
        SQLCHAR name[128] = "";
        SQLSMALLINT length = 0;
        EXPECT_EQ(SQLGetCursorName(s, name, sizeof name, &length), SQL_SUCCESS);
        return reinterpret_cast<char*>(name);
    }

    std::set<std::string> all_ids() {
        std::set<std::string> ids;
        for (auto& [id, d] : read_docs("people", {})) ids.insert(id);
        return ids;
    }

    std::string last_diags;
};

TEST_F(LiveDml, InsertWithLiteralsWritesTheDocument) {
    SQLLEN count = 0;
    const std::string long_name(300, 'x');
    ASSERT_EQ(run("INSERT INTO people (_id, name, age, flag, address_city) VALUES (10, '" + long_name +
                      "', 40, 'n', 'Lima')",
                  &count),
              SQL_SUCCESS)
        << last_diags;
    EXPECT_EQ(count, 1);
    auto docs = read_docs("people", {"name", "age", "flag", "address.city"});
    ASSERT_TRUE(docs.count("i10"));
    // The name keeps its whole length, longer than any name the sample saw.
    EXPECT_EQ(docs["i10"].fields["name"], long_name);
    EXPECT_EQ(docs["i10"].fields["age"], "i40");
    EXPECT_EQ(docs["i10"].fields["flag"], "n");
    EXPECT_EQ(docs["i10"].fields["address.city"], "Lima");

    // NULL and DEFAULT write no value; the row reads NULL back.
    ASSERT_EQ(run("INSERT INTO people (_id, name, age) VALUES (11, NULL, DEFAULT)", &count), SQL_SUCCESS) << last_diags;
    EXPECT_EQ(count, 1);
    EXPECT_NE(field(11, "name"), "gone");
    for (const char* p : {"name", "age"}) {
        const std::string v = field(11, p);
        EXPECT_TRUE(v == "missing" || v == "null") << p << ": " << v;
    }
    EXPECT_EQ(tv::testing::query_rows(connection.dbc, "SELECT name, age FROM people WHERE _id = 11"),
              tv::testing::ResultRows{"NULL|NULL"});

    // A key already taken: an integrity violation, with the server's code
    // as native error; the row in place is kept.
    ASSERT_EQ(run("INSERT INTO people (_id, name) VALUES (1, 'again')"), SQL_ERROR);
    SQLCHAR state[6] = "", message[512] = "";
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    ASSERT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, message, sizeof message, &length), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(state), "23000") << message;
    EXPECT_EQ(native, 11000) << message;
    EXPECT_NE(std::string(reinterpret_cast<char*>(message)).find("11000"), std::string::npos) << message;
    EXPECT_EQ(field(1, "name"), "ann");
}

// A parameter array: every set runs; a set that fails is marked and leaves
// the others written; the count, statuses and processed count tell which.
TEST_F(LiveDml, InsertParameterArrayReportsEveryRow) {
    ASSERT_EQ(SQLPrepare(stmt, sql_text("INSERT INTO people (_id, name) VALUES (?, ?)"), SQL_NTS), SQL_SUCCESS)
        << diags();
    SQLINTEGER ids[4] = {20, 21, 1, 22}; // 1 is taken
    char names[4][16] = {"p20", "p21", "dup", "p22"};
    SQLLEN name_lengths[4] = {SQL_NTS, SQL_NTS, SQL_NTS, SQL_NTS};
    SQLUSMALLINT statuses[4] = {9, 9, 9, 9};
    SQLULEN processed = 0;
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, as_value(4), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 15, 0, names, sizeof names[0],
                               name_lengths),
              SQL_SUCCESS);
    EXPECT_EQ(SQLExecute(stmt), SQL_SUCCESS_WITH_INFO) << diags();
    // The duplicate key is the failure of that set alone, and its record
    // names the set (DBD::ODBC matches records to tuples by it).
    EXPECT_NE(tv::testing::sqlstates(stmt).find("23000"), std::string::npos) << diags();
    SQLLEN failed_set = 0;
    ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_ROW_NUMBER, &failed_set, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(failed_set, 3);
    SQLLEN count = 0;
    SQLRowCount(stmt, &count);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(processed, 4u);
    EXPECT_EQ(statuses[0], SQL_PARAM_SUCCESS);
    EXPECT_EQ(statuses[1], SQL_PARAM_SUCCESS);
    EXPECT_EQ(statuses[2], SQL_PARAM_ERROR);
    EXPECT_EQ(statuses[3], SQL_PARAM_SUCCESS);
    EXPECT_EQ(field(20, "name"), "p20");
    EXPECT_EQ(field(21, "name"), "p21");
    EXPECT_EQ(field(22, "name"), "p22");
    EXPECT_EQ(field(1, "name"), "ann");

    // Every set failing is an error.
    ids[0] = 1, ids[1] = 2, ids[2] = 3, ids[3] = 4;
    EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
    for (SQLUSMALLINT s : statuses) EXPECT_EQ(s, SQL_PARAM_ERROR);
    EXPECT_EQ(all_ids().size(), 9u);
}

// An array of one parameter set reports that set as a longer array does:
// its status and the processed count, whether it succeeds, fails or is
// passed over.
TEST_F(LiveDml, ParameterArrayOfOneSetReportsItsStatus) {
    struct Case {
        const char* sql;
        SQLINTEGER value;
        SQLUSMALLINT operation;
        SQLRETURN rc;
        SQLUSMALLINT status;
        SQLULEN processed;
    };
    const Case cases[] = {
        {"INSERT INTO people (_id, name) VALUES (?, 'one')", 30, SQL_PARAM_PROCEED, SQL_SUCCESS, SQL_PARAM_SUCCESS, 1},
        {"INSERT INTO people (_id, name) VALUES (?, 'dup')", 1, SQL_PARAM_PROCEED, SQL_ERROR, SQL_PARAM_ERROR, 1},
        {"UPDATE people SET age = 100 / ? WHERE _id = 2", 4, SQL_PARAM_PROCEED, SQL_SUCCESS, SQL_PARAM_SUCCESS, 1},
        {"UPDATE people SET age = 100 / ? WHERE _id = 2", 0, SQL_PARAM_PROCEED, SQL_ERROR, SQL_PARAM_ERROR, 1},
        {"INSERT INTO people (_id, name) VALUES (?, 'skip')", 31, SQL_PARAM_IGNORE, SQL_SUCCESS, SQL_PARAM_UNUSED, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sql) + " with " + std::to_string(c.value));
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        SQLINTEGER value = c.value;
        SQLUSMALLINT status = 99, operation = c.operation;
        SQLULEN processed = 99;
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, as_value(1), 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, &status, 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_OPERATION_PTR, &operation, 0), SQL_SUCCESS);
        SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, 0, nullptr);
        EXPECT_EQ(SQLExecDirect(stmt, sql_text(c.sql), SQL_NTS), c.rc) << diags();
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(processed, c.processed);
    }
    EXPECT_EQ(field(30, "name"), "one");
    EXPECT_EQ(field(1, "name"), "ann");
    EXPECT_EQ(field(2, "age"), "i25");
    EXPECT_EQ(all_ids().size(), 7u);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_OPERATION_PTR, nullptr, 0);
}

TEST_F(LiveDml, InsertFromQueries) {
    SQLLEN count = 0;
    // From the table it writes: the rows copied are those there before.
    ASSERT_EQ(run("INSERT INTO people (_id, name, flag) SELECT _id + 100, name, 'copy' FROM people", &count),
              SQL_SUCCESS)
        << last_diags;
    EXPECT_EQ(count, 6);
    EXPECT_EQ(ids_with("flag", "copy"), (std::set<std::string>{"i101", "i102", "i103", "i104", "i105", "i106"}));
    EXPECT_EQ(field(105, "name"), field(5, "name"));

    // From a grouped query: one document per group.
    ASSERT_EQ(run("INSERT INTO totals (city, n) SELECT address_city, COUNT(*) FROM people "
                  "WHERE address_city IS NOT NULL AND _id < 100 GROUP BY address_city",
                  &count),
              SQL_SUCCESS)
        << last_diags;
    EXPECT_EQ(count, 3);
    std::map<std::string, std::string> totals;
    for (auto& [id, d] : read_docs("totals", {"city", "n"}))
        if (id != "seed") totals[d.fields["city"]] = d.fields["n"];
    EXPECT_EQ(totals, (std::map<std::string, std::string>{{"Bergen", "i1"}, {"Oslo", "i3"}, {"Rome", "i1"}}));

    // A query with parameters runs once per parameter set, with that set's values.
    ASSERT_EQ(SQLPrepare(stmt, sql_text("INSERT INTO totals (city, n) SELECT name, age FROM people WHERE _id = ? OR _id = ?"),
                         SQL_NTS),
              SQL_SUCCESS)
        << diags();
    SQLINTEGER ids[2] = {2, 4}, others[2] = {-1, 1};
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, as_value(2), 0), SQL_SUCCESS);
    SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr);
    SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, others, 0, nullptr);
    ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << diags();
    SQLRowCount(stmt, &count);
    EXPECT_EQ(count, 3);
    totals.clear();
    for (auto& [id, d] : read_docs("totals", {"city", "n"})) totals[d.fields["city"]] = d.fields["n"];
    EXPECT_EQ(totals["bob"], "i19");
    EXPECT_EQ(totals["dee"], "i51");
    EXPECT_EQ(totals["ann"], "i34");
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, as_value(1), 0), SQL_SUCCESS);
    SQLFreeStmt(stmt, SQL_CLOSE);

    // A query without rows inserts nothing.
    EXPECT_EQ(run("INSERT INTO totals (city, n) SELECT name, age FROM people WHERE _id < 0", &count), SQL_NO_DATA)
        << last_diags;
    EXPECT_EQ(read_docs("totals", {}).size(), 7u);
}

// The same change with a restriction the back-end runs and with the same
// restriction that only the engine can judge reaches the same documents.
TEST_F(LiveDml, SearchedChangesReachTheSameRowsPushedOrNot) {
    struct Case {
        std::string pushed, defeated; // the same condition, the second beyond the back-end
        std::set<std::string> ids;
    };
    const std::vector<Case> cases = {
        {"age > 30", "age + 0 > 30", {"i1", "i4", "i5"}},
        {"age BETWEEN 19 AND 34", "age + 0 BETWEEN 19 AND 34", {"i1", "i2", "i3"}},
        {"address_city = 'Oslo'", "UCASE(address_city) = 'OSLO'", {"i1", "i3", "i6"}},
        {"name LIKE 'a%'", "LCASE(name) LIKE 'a%'", {"i1", "i5"}},
        {"age IS NULL", "age + 0 IS NULL", {"i6"}},
        {"_id IN (2, 4)", "_id + 0 IN (2, 4)", {"i2", "i4"}},
        // Values of another type than the column's keep their value.
        {"age > 33.5", "age + 0 > 33.5", {"i1", "i4", "i5"}},
        {"age = 45.5", "age + 0 = 45.5", {"i5"}},
        {"age < '30'", "age + 0 < '30'", {"i2", "i3"}},
    };
    for (const Case& c : cases) {
        for (const std::string& where : {c.pushed, c.defeated}) {
            ASSERT_NO_FATAL_FAILURE(reload());
            SQLLEN count = 0;
            ASSERT_EQ(run("UPDATE people SET flag = 'hit' WHERE " + where, &count), SQL_SUCCESS) << where << last_diags;
            EXPECT_EQ(ids_with("flag", "hit"), c.ids) << "UPDATE WHERE " << where;
            EXPECT_EQ(count, static_cast<SQLLEN>(c.ids.size())) << where;

            ASSERT_NO_FATAL_FAILURE(reload());
            ASSERT_EQ(run("DELETE FROM people WHERE " + where, &count), SQL_SUCCESS) << where << last_diags;
            EXPECT_EQ(count, static_cast<SQLLEN>(c.ids.size())) << where;
            std::set<std::string> left = all_ids();
            for (const std::string& id : c.ids) EXPECT_FALSE(left.count(id)) << "DELETE WHERE " << where << ": " << id;
            EXPECT_EQ(left.size(), 6 - c.ids.size()) << where;
        }
    }
}

TEST_F(LiveDml, UpdatesOfNestedFieldsNullsAndEqualValues) {
    SQLLEN count = 0;
    ASSERT_EQ(run("UPDATE people SET address_city = 'Paris' WHERE _id = 1", &count), SQL_SUCCESS) << last_diags;
    EXPECT_EQ(count, 1);
    EXPECT_EQ(field(1, "address.city"), "Paris");
    EXPECT_EQ(field(1, "address.zip"), "i150");

    // NULL removes the field.
    ASSERT_EQ(run("UPDATE people SET age = NULL WHERE _id = 2", &count), SQL_SUCCESS) << last_diags;
    EXPECT_EQ(count, 1);
    EXPECT_EQ(field(2, "age"), "missing");
    EXPECT_EQ(field(2, "name"), "bob");

    // Rows already holding the value are counted, though nothing is written.
    ASSERT_EQ(run("UPDATE people SET name = name WHERE _id IN (1, 3)", &count), SQL_SUCCESS) << last_diags;
    EXPECT_EQ(count, 2);
    ASSERT_EQ(run("UPDATE people SET flag = '-' WHERE _id IN (1, 3)", &count), SQL_SUCCESS) << last_diags;
    EXPECT_EQ(count, 2);

    // A value computed from the row and from a subquery.
    ASSERT_EQ(run("UPDATE people SET age = age + 1, flag = (SELECT name FROM people WHERE _id = 2) WHERE _id = 3",
                  &count),
              SQL_SUCCESS)
        << last_diags;
    EXPECT_EQ(field(3, "age"), "i28");
    EXPECT_EQ(field(3, "flag"), "bob");
    EXPECT_EQ(run("UPDATE people SET flag = (SELECT name FROM people) WHERE _id = 3", &count), SQL_ERROR);
    EXPECT_NE(last_diags.find("Update sub query generated vector result"), std::string::npos) << last_diags;
    EXPECT_EQ(field(3, "flag"), "bob");

    // Nothing matched: SQL_NO_DATA, no row counted, nothing written.
    ASSERT_EQ(run("UPDATE people SET flag = 'x' WHERE _id = 99", &count), SQL_NO_DATA) << last_diags;
    EXPECT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(ids_with("flag", "x").empty());
}

TEST_F(LiveDml, DeletesCountWhatTheyRemove) {
    SQLLEN count = 0;
    EXPECT_EQ(run("DELETE FROM people WHERE _id = 99", &count), SQL_NO_DATA) << last_diags;
    EXPECT_EQ(all_ids().size(), 6u);
    ASSERT_EQ(run("DELETE FROM people", &count), SQL_SUCCESS) << last_diags;
    EXPECT_EQ(count, 6);
    EXPECT_TRUE(all_ids().empty());
    // A DELETE of an empty collection changes no row: SQL_NO_DATA.
    EXPECT_EQ(run("DELETE FROM people", &count), SQL_NO_DATA) << last_diags;
    EXPECT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS);
    EXPECT_EQ(count, 0);
}

// An UPDATE run per parameter set: the set whose value fails is marked, the
// others are written.
TEST_F(LiveDml, UpdateParameterArrayKeepsTheGoodSets) {
    ASSERT_EQ(SQLPrepare(stmt, sql_text("UPDATE people SET age = 100 / ? WHERE _id = ?"), SQL_NTS), SQL_SUCCESS)
        << diags();
    SQLINTEGER divisors[3] = {1, 0, 4}, ids[3] = {1, 2, 3};
    SQLUSMALLINT statuses[3] = {9, 9, 9};
    SQLULEN processed = 0;
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, as_value(3), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
    SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, divisors, 0, nullptr);
    SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr);
    EXPECT_EQ(SQLExecute(stmt), SQL_SUCCESS_WITH_INFO) << diags();
    EXPECT_NE(tv::testing::sqlstates(stmt).find("22012"), std::string::npos) << diags();
    SQLLEN count = 0;
    SQLRowCount(stmt, &count);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(processed, 3u);
    EXPECT_EQ(statuses[0], SQL_PARAM_SUCCESS);
    EXPECT_EQ(statuses[1], SQL_PARAM_ERROR);
    EXPECT_EQ(statuses[2], SQL_PARAM_SUCCESS);
    EXPECT_EQ(field(1, "age"), "i100");
    EXPECT_EQ(field(2, "age"), "i19");
    EXPECT_EQ(field(3, "age"), "i25");
}

TEST_F(LiveDml, PositionedChangesWhereCurrentOf) {
    for (SQLULEN type : {SQLULEN{SQL_CURSOR_FORWARD_ONLY}, SQLULEN{SQL_CURSOR_KEYSET_DRIVEN}}) {
        ASSERT_NO_FATAL_FAILURE(reload());
        SQLHSTMT cursor = SQL_NULL_HSTMT, change = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &cursor), SQL_SUCCESS);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &change), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(cursor, SQL_ATTR_CURSOR_TYPE, as_value(type), 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(cursor, SQL_ATTR_CONCURRENCY, as_value(SQL_CONCUR_LOCK), 0), SQL_SUCCESS);
        ASSERT_EQ(SQLExecDirect(cursor, sql_text("SELECT _id, name FROM people WHERE _id <= 3 FOR UPDATE OF name"),
                                SQL_NTS),
                  SQL_SUCCESS)
            << diags(cursor);
        const std::string c1 = cursor_name(cursor);
        SQLINTEGER id = 0;
        SQLLEN indicator = 0;
        SQLBindCol(cursor, 1, SQL_C_SLONG, &id, 0, &indicator);
        ASSERT_EQ(SQLFetch(cursor), SQL_SUCCESS) << diags(cursor);
        const int first = id;
        SQLLEN count = 0;
        ASSERT_EQ(SQLExecDirect(change, sql_text("UPDATE people SET name = 'pos' WHERE CURRENT OF " + c1), SQL_NTS),
                  SQL_SUCCESS)
            << diags(change);
        SQLRowCount(change, &count);
        EXPECT_EQ(count, 1);
        EXPECT_EQ(ids_with("name", "pos"), std::set<std::string>{"i" + std::to_string(first)}) << type;

        ASSERT_EQ(SQLFetch(cursor), SQL_SUCCESS) << diags(cursor);
        const int second = id;
        ASSERT_EQ(SQLExecDirect(change, sql_text("DELETE FROM people WHERE CURRENT OF " + c1), SQL_NTS), SQL_SUCCESS)
            << diags(change);
        SQLRowCount(change, &count);
        EXPECT_EQ(count, 1);
        EXPECT_EQ(field(second, "name"), "gone") << type;
        EXPECT_EQ(all_ids().size(), 5u) << type;

        // Past the last row the cursor is on no row.
        while (SQL_SUCCEEDED(SQLFetch(cursor))) {
        }
        EXPECT_EQ(SQLExecDirect(change, sql_text("DELETE FROM people WHERE CURRENT OF " + c1), SQL_NTS), SQL_ERROR);
        EXPECT_EQ(all_ids().size(), 5u) << type;
        SQLFreeHandle(SQL_HANDLE_STMT, change);
        SQLFreeHandle(SQL_HANDLE_STMT, cursor);
    }
}

// A forward-only block cursor holds the keys of its last row alone: a
// change of its first row is refused, never made to the last.
TEST_F(LiveDml, PositionedChangeOfAForwardOnlyBlockRowIsRefused) {
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, as_value(2), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(stmt, sql_text("SELECT _id, name FROM people FOR UPDATE OF name"), SQL_NTS), SQL_SUCCESS)
        << diags();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt))) << diags();
    SQLHSTMT change = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &change), SQL_SUCCESS);
    EXPECT_EQ(SQLExecDirect(change, sql_text("UPDATE people SET name = 'wrong' WHERE CURRENT OF " + cursor_name(stmt)),
                            SQL_NTS),
              SQL_ERROR);
    EXPECT_EQ(tv::testing::sqlstates(change), "HY109");
    EXPECT_TRUE(ids_with("name", "wrong").empty());
    SQLFreeHandle(SQL_HANDLE_STMT, change);
}

// A keyset cursor's rowset: WHERE CURRENT OF and SQLSetPos address the row
// the application positioned on, by its key.
TEST_F(LiveDml, SetPosChangesAndRefreshesKeysetRows) {
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, as_value(SQL_CURSOR_KEYSET_DRIVEN), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, as_value(SQL_CONCUR_LOCK), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, as_value(3), 0), SQL_SUCCESS);
    SQLUSMALLINT statuses[3] = {};
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(stmt, sql_text("SELECT _id, name FROM people WHERE _id <= 3 FOR UPDATE OF name, flag"),
                            SQL_NTS),
              SQL_SUCCESS)
        << diags();
    SQLINTEGER ids[3] = {};
    char names[3][64] = {};
    SQLLEN id_ind[3] = {}, name_ind[3] = {};
    SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, id_ind);
    SQLBindCol(stmt, 2, SQL_C_CHAR, names, sizeof names[0], name_ind);
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << diags();

    // Row 2 changed from the buffers.
    std::snprintf(names[1], sizeof names[1], "%s", "set-pos");
    name_ind[1] = SQL_NTS;
    ASSERT_EQ(SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diags();
    EXPECT_EQ(field(ids[1], "name"), "set-pos");
    EXPECT_EQ(ids_with("name", "set-pos").size(), 1u);

    // Row 3 changed by someone else shows after a refresh.
    mongoc_collection_t* c = mongoc_client_get_collection(documents->client, database.c_str(), "people");
    bson_t* selector = BCON_NEW("_id", BCON_INT32(ids[2]));
    bson_t* update = BCON_NEW("$set", "{", "name", BCON_UTF8("elsewhere"), "}");
    ASSERT_TRUE(mongoc_collection_update_one(c, selector, update, nullptr, nullptr, nullptr));
    bson_destroy(selector);
    bson_destroy(update);
    mongoc_collection_destroy(c);
    ASSERT_EQ(SQLSetPos(stmt, 3, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diags();
    EXPECT_STREQ(names[2], "elsewhere");

    // Row 1 deleted.
    const int deleted = ids[0];
    ASSERT_EQ(SQLSetPos(stmt, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diags();
    EXPECT_EQ(field(deleted, "name"), "gone");
    // Its document is gone: deleting it again changes nothing.
    EXPECT_EQ(SQLSetPos(stmt, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(all_ids().size(), 5u);

    // WHERE CURRENT OF the row positioned on, not the last one read.
    ASSERT_EQ(SQLSetPos(stmt, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diags();
    SQLHSTMT change = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &change), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(change, sql_text("UPDATE people SET flag = 'cur' WHERE CURRENT OF " + cursor_name(stmt)), SQL_NTS),
              SQL_SUCCESS)
        << diags(change);
    EXPECT_EQ(ids_with("flag", "cur"), std::set<std::string>{"i" + std::to_string(ids[1])});
    SQLFreeHandle(SQL_HANDLE_STMT, change);
}

// SQLSetPos over the whole rowset: a row whose document someone else removed
// fails alone, the others are deleted, and the call says some failed.
TEST_F(LiveDml, SetPosDeleteOfTheRowsetReportsEachRow) {
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, as_value(SQL_CURSOR_KEYSET_DRIVEN), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, as_value(SQL_CONCUR_LOCK), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, as_value(4), 0), SQL_SUCCESS);
    SQLUSMALLINT statuses[4] = {};
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(stmt, sql_text("SELECT _id FROM people WHERE _id <= 3 FOR UPDATE OF name"), SQL_NTS),
              SQL_SUCCESS)
        << diags();
    SQLINTEGER ids[4] = {};
    SQLLEN ind[4] = {};
    SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, ind);
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << diags();
    mongoc_collection_t* c = mongoc_client_get_collection(documents->client, database.c_str(), "people");
    bson_t* selector = BCON_NEW("_id", BCON_INT32(ids[1]));
    ASSERT_TRUE(mongoc_collection_delete_one(c, selector, nullptr, nullptr, nullptr));
    bson_destroy(selector);
    mongoc_collection_destroy(c);
    // Three rows in a rowset of four: the fourth is no row, not an error.
    EXPECT_EQ(SQLSetPos(stmt, 0, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS_WITH_INFO) << diags();
    EXPECT_EQ(tv::testing::sqlstates(stmt), "HY109");
    EXPECT_EQ(statuses[0], SQL_ROW_DELETED);
    EXPECT_EQ(statuses[1], SQL_ROW_ERROR);
    EXPECT_EQ(statuses[2], SQL_ROW_DELETED);
    EXPECT_EQ(all_ids(), (std::set<std::string>{"i4", "i5", "i6"}));
}

// SQLSetPos changes only a keyset cursor over one keyed table: a static
// cursor and a join are refused, and nothing is written.
TEST_F(LiveDml, SetPosChangesRefusedWhereNoKeyAddressesTheRow) {
    struct Case {
        SQLULEN type;
        const char* sql;
    };
    const Case cases[] = {
        {SQL_CURSOR_STATIC, "SELECT _id, name FROM people WHERE _id <= 3"},
        {SQL_CURSOR_KEYSET_DRIVEN, "SELECT p._id, p.name FROM people p, people q WHERE p._id = q._id"},
        {SQL_CURSOR_KEYSET_DRIVEN, "SELECT name, COUNT(*) FROM people GROUP BY name"},
    };
    for (const Case& c : cases) {
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_UNBIND);
        SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, as_value(c.type), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, as_value(SQL_CONCUR_LOCK), 0);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, sql_text(c.sql), SQL_NTS))) << c.sql << diags();
        char name[64] = "changed";
        SQLLEN ind = SQL_NTS;
        SQLBindCol(stmt, 2, SQL_C_CHAR, name, sizeof name, &ind);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt))) << c.sql << diags();
        std::snprintf(name, sizeof name, "%s", "changed");
        ind = SQL_NTS;
        EXPECT_EQ(SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR) << c.sql;
        const std::string states = tv::testing::sqlstates(stmt);
        EXPECT_TRUE(states == "HYC00" || states == "HY109" || states == "HY092") << c.sql << ": " << states;
        EXPECT_EQ(SQLSetPos(stmt, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_ERROR) << c.sql;
        EXPECT_EQ(all_ids().size(), 6u) << c.sql;
        EXPECT_TRUE(ids_with("name", "changed").empty()) << c.sql;
    }
}

} // namespace

// A number keeps its value when written: the columns' types come from a
// sample (x saw 1.5 and 2.25, n saw 7 and 8) and do not round what is
// written into them, approximate or exact.
TEST_F(LiveDml, NumbersAreWrittenWithTheirOwnDigits) {
    SQLLEN count = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(run("INSERT INTO amounts (_id, x, n) VALUES (3, 12345.678901, 12345.678901)", &count)))
        << last_diags;
    EXPECT_EQ(count, 1);
    ASSERT_TRUE(SQL_SUCCEEDED(run("UPDATE amounts SET x = 98765.4321, n = CAST(2.5 AS NUMERIC(3,1)) WHERE _id = 1", &count))) << last_diags;
    EXPECT_EQ(count, 1);
    auto docs = read_docs("amounts", {"x", "n"});
    EXPECT_EQ(docs["i3"].fields["x"], "d12345.678901");
    EXPECT_EQ(docs["i3"].fields["n"], "d12345.678901");
    EXPECT_EQ(docs["i1"].fields["x"], "d98765.4321");
    EXPECT_EQ(docs["i1"].fields["n"], "d2.5");
}
