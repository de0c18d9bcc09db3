// SELECT execution against the live test server: statements compiled by
// the driver and run by the SELECT executor directly (the result-set cache
// that normally drives it is built elsewhere), their rows compared with the
// expected rows as sets, the filters read from the back-end log, and the
// join order the optimiser chooses when one table has an index on the join
// column.
#include "dal.h"
#include "evaluate.h"
#include "select_exec.h"
#include "mg_kdx.h"
#include "statements.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace {

using tv::testing::ServerKind;
using rows = std::multiset<std::string>;

std::vector<int32_t> chosen_order;
std::vector<std::string> chosen_indexes;
void observe(const int32_t* order, int32_t count, const char* const* names) {
    chosen_order.assign(order, order + count);
    chosen_indexes.assign(names, names + count);
}

class Select : public tv::testing::LiveEngine {
public:
    Select() : LiveEngine("select") {}
    void SetUp() override {
        LiveEngine::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // t1: b = _id, a = _id % 5, d = _id / 2, c only on odd rows, n.x = _id % 3.
        for (int i = 1; i <= 20; ++i) {
            std::string doc = "{\"_id\": " + std::to_string(i) + ", \"a\": " + std::to_string(i % 5) +
                              ", \"b\": " + std::to_string(i) + ", \"d\": " + std::to_string(i / 2.0) +
                              ", \"s\": \"s" + std::to_string(i) + "\", \"n\": {\"x\": " + std::to_string(i % 3) + "}";
            if (i % 2) doc += ", \"c\": " + std::to_string(i * 10);
            insert(database, "t1", doc + "}");
        }
        for (int j = 1; j <= 10; ++j)
            insert(database, "t2",
                   "{\"_id\": " + std::to_string(j) + ", \"k\": " + std::to_string(j) + ", \"v\": \"v" +
                       std::to_string(j) + "\"}");
        for (int m = 0; m < 4; ++m)
            insert(database, "t3",
                   "{\"_id\": " + std::to_string(m) + ", \"k2\": " + std::to_string(m) + ", \"w\": " +
                       std::to_string(m * 100) + "}");
        // The tables are described by a schema database: t1 with a nested
        // field and a field missing from half its documents, t2 and t3 to join
        // with, a virtual table over an array, and two tables over t1 and t2
        // where big has an index on its join column.
        schema_database = database + "_md";
        insert(database, "things", R"({"_id": 1, "tags": ["red", "blue"]})");
        insert(database, "things", R"({"_id": 2, "tags": ["green"]})");
        schema_table("t1", "t1", false);
        schema_column("t1", 1, "_id", "_id", SQL_INTEGER, 16, 0);
        schema_column("t1", 2, "a", "a", SQL_INTEGER, 16, 0);
        schema_column("t1", 3, "b", "b", SQL_INTEGER, 16, 0);
        schema_column("t1", 4, "d", "d", SQL_DOUBLE, 1, 0);
        schema_column("t1", 5, "s", "s", SQL_VARCHAR, 2, 20);
        schema_column("t1", 6, "n_x", "n.x", SQL_INTEGER, 16, 0);
        schema_column("t1", 7, "c", "c", SQL_INTEGER, 16, 0);
        schema_table("t2", "t2", false);
        schema_column("t2", 1, "_id", "_id", SQL_INTEGER, 16, 0);
        schema_column("t2", 2, "k", "k", SQL_INTEGER, 16, 0);
        schema_column("t2", 3, "v", "v", SQL_VARCHAR, 2, 20);
        schema_table("t3", "t3", false);
        schema_column("t3", 1, "_id", "_id", SQL_INTEGER, 16, 0);
        schema_column("t3", 2, "k2", "k2", SQL_INTEGER, 16, 0);
        schema_column("t3", 3, "w", "w", SQL_INTEGER, 16, 0);
        schema_table("tags", "things", true);
        schema_column("tags", 1, "_id", "_id", SQL_INTEGER, 16, 0);
        schema_column("tags", 2, "tags$index", "tags", SQL_INTEGER, -1, 0);
        schema_column("tags", 3, "tags$value", "tags", SQL_VARCHAR, -2, 100);
        schema_table("big", "t1", false);
        schema_column("big", 1, "_id", "_id", SQL_INTEGER, 16, 0);
        schema_column("big", 2, "b", "b", SQL_INTEGER, 16, 0);
        schema_table("small", "t2", false);
        schema_column("small", 1, "_id", "_id", SQL_INTEGER, 16, 0);
        schema_column("small", 2, "k", "k", SQL_INTEGER, 16, 0);
        insert(schema_database, "index",
               "{" + schema_key() + R"("sql_table": "big", "sql_col_name": "b", "index": 1, "primary": false, )" +
                   R"("index_name": "big_b", "native_id": false, "unique": true, "asc": true})");
    }
    void TearDown() override {
        set_join_order_observer(nullptr);
        LiveEngine::TearDown();
    }

    void open() { LiveEngine::open("MD_SERVER=" + server + ";MD_DATABASE=" + schema_database); }

    // The rows of a query, each its select items' texts joined by "|".
    rows run(const std::string& sql) {
        rows out;
        const int compiled = compile_text(statement, reinterpret_cast<const SQLCHAR*>(sql.c_str()), SQL_NTS, 0, false);
        EXPECT_NE(compiled, -1) << sql << "\n" << diagnostics();
        if (compiled == -1) return out;
        if (!statement->current_plan && statement->plan_root && statement->plan_root->plans)
            statement->current_plan = ListData(ListFirst(statement->plan_root->plans));
        PlanQuery* query = static_cast<PlanQuery*>(statement->current_plan);
        EXPECT_TRUE(query && query->kind == PLAN_QUERY) << sql;
        if (!query || query->kind != PLAN_QUERY) return out;
        const int rc = execute_select(statement);
        EXPECT_TRUE(rc == 0 || rc == 1) << sql << "\n" << diagnostics();
        if (rc != 0 && rc != 1) return out;
        mem_handle* mem = tv_mem_alloc_handle(statement->memory);
        for (int guard = 0; guard < 100000; ++guard) {
            const int got = next_joined_row(statement, query->exec_node);
            if (got == 100) break;
            EXPECT_NE(got, -1) << sql << "\n" << diagnostics();
            if (got == -1) break;
            std::string row;
            for (int32_t i = 0; i < query->select_count; ++i) {
                Value* v = eval_value(query->select_items[i]->column->expr, mem, statement);
                EXPECT_NE(v, nullptr) << sql << "\n" << diagnostics();
                if (!v) break;
                char text[256] = "";
                if (v->null_indicator) std::snprintf(text, sizeof text, "NULL");
                else if (v->type == VT_INTEGER) std::snprintf(text, sizeof text, "%d", v->data.integer);
                else if (v->type == VT_BIGINT) std::snprintf(text, sizeof text, "%lld", static_cast<long long>(v->data.bigint));
                else if (v->type == VT_DOUBLE) std::snprintf(text, sizeof text, "%g", v->data.dbl);
                else if (v->type == VT_STRING) std::snprintf(text, sizeof text, "%.*s", v->length, v->data.text);
                else std::snprintf(text, sizeof text, "?");
                row += (i ? "|" : "") + std::string(text);
                release_value(mem, v);
            }
            out.insert(row);
        }
        tv_mem_release_handle(mem);
        free_select_state(query, statement);
        return out;
    }

};

rows ints(std::initializer_list<int> values) {
    rows out;
    for (int v : values) out.insert(std::to_string(v));
    return out;
}

rows ints_where(int from, int to, bool (*keep)(int)) {
    rows out;
    for (int i = from; i <= to; ++i)
        if (keep(i)) out.insert(std::to_string(i));
    return out;
}

struct Case {
    const char* sql;
    rows expected;
};

void check(Select* s, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const rows got = s->run(c.sql);
        EXPECT_EQ(got, c.expected) << c.sql;
    }
}

TEST_F(Select, SingleTableRestrictionsOfEveryComparisonClass) {
    open();
    check(this, {
        {"SELECT b FROM t1 WHERE b = 3", ints({3})},
        {"SELECT b FROM t1 WHERE b <> 3 AND b < 6", ints({1, 2, 4, 5})},
        {"SELECT b FROM t1 WHERE b < 3", ints({1, 2})},
        {"SELECT b FROM t1 WHERE b <= 3", ints({1, 2, 3})},
        {"SELECT b FROM t1 WHERE b > 18", ints({19, 20})},
        {"SELECT b FROM t1 WHERE b >= 18", ints({18, 19, 20})},
        {"SELECT b FROM t1 WHERE 18 < b", ints({19, 20})},
        // A value the column's type cannot hold exactly is not rounded into
        // the filter: the row holding 2 stays.
        {"SELECT b FROM t1 WHERE b < 2.5", ints({1, 2})},
        {"SELECT b FROM t1 WHERE b > 18.5", ints({19, 20})},
        {"SELECT b FROM t1 WHERE b = 2.5", {}},
        {"SELECT b FROM t1 WHERE s = 's7'", ints({7})},
        {"SELECT b FROM t1 WHERE d >= 9.5", ints({19, 20})},
        {"SELECT b FROM t1 WHERE a = 0 AND b > 5", ints({10, 15, 20})},
        {"SELECT b FROM t1 WHERE b = a", ints({1, 2, 3, 4})},
        // Nested fields become flattened columns.
        {"SELECT b FROM t1 WHERE n_x = 0 AND b < 10", ints({3, 6, 9})},
    });
}

TEST_F(Select, NullsInRestrictions) {
    open();
    check(this, {
        {"SELECT b FROM t1 WHERE c > 150", ints({17, 19})},
        {"SELECT b FROM t1 WHERE c <> 10 AND b < 6", ints({3, 5})},
        {"SELECT b FROM t1 WHERE c = b", {}},
        {"SELECT b FROM t1 WHERE NOT (c < 150) AND b < 18", ints({15, 17})},
        {"SELECT c FROM t1 WHERE b = 2", rows{"NULL"}},
    });
}

TEST_F(Select, OrBranchesDeliverEachRowOnce) {
    open();
    check(this, {
        {"SELECT b FROM t1 WHERE b = 1 OR a = 1", ints({1, 6, 11, 16})},
        {"SELECT b FROM t1 WHERE (b < 3 OR b > 18) AND a <> 0", ints({1, 2, 19})},
        {"SELECT b FROM t1 WHERE b < 5 OR b < 3 OR b = 4", ints({1, 2, 3, 4})},
        // NOT over OR excludes both alternatives.
        {"SELECT b FROM t1 WHERE NOT (a = 1 OR b > 3)", ints({2, 3})},
        {"SELECT b FROM t1 WHERE NOT (a <> 1 AND b > 2)", ints({1, 2, 6, 11, 16})},
    });
}

TEST_F(Select, Joins) {
    open();
    check(this, {
        {"SELECT t1.b, t2.v FROM t1, t2 WHERE t1.b = t2.k AND t1.a = 1", rows{"1|v1", "6|v6"}},
        {"SELECT t2.k FROM t2, t1 WHERE t2.k = t1.b AND t1.c > 70", ints({9})},
        {"SELECT t1.b, t3.w FROM t1, t2, t3 WHERE t1.b = t2.k AND t2.k = t3.k2 AND t1.b > 1", rows{"2|200", "3|300"}},
        // OR across tables: a pair matching both alternatives comes once.
        {"SELECT t2.k, t3.k2 FROM t2, t3 WHERE t2.k = 1 OR t3.k2 = 3",
         [] {
             rows r;
             for (int m = 0; m < 4; ++m) r.insert("1|" + std::to_string(m));
             for (int j = 2; j <= 10; ++j) r.insert(std::to_string(j) + "|3");
             return r;
         }()},
        {"SELECT t2.k FROM t2, t3 WHERE t2.k = t3.k2 AND NOT (t3.w = 100 OR t3.w = 200)", ints({3})},
        // An inner table with no matching row for an outer row.
        {"SELECT t1.b FROM t1, t3 WHERE t1.b = t3.k2 + 18", ints({18, 19, 20})},
    });
}

// The filter of one int32 field: its conditions, or a document whose field
// holds another type a number column reads, which the engine then judges:
// a text or a boolean, or a number of another numeric type within `range`,
// one wider than the conditions'.
std::string int32_filter(const std::string& field, const std::string& conditions, const std::string& range) {
    return R"({ "$or" : [ { ")" + field + R"(" : )" + conditions + R"( }, { ")" + field +
           R"(" : { "$type" : [ 2, 8 ] } }, { ")" + field + R"(" : { )" + range +
           R"(, "$not" : { "$type" : [ 16 ] } } } ] })";
}

TEST_F(Select, PushedRestrictionsReachTheBackEndAsFilters) {
    open();
    EXPECT_EQ(run("SELECT b FROM t1 WHERE b > 17"), ints({18, 19, 20}));
    std::vector<std::string> q = logged("query");
    ASSERT_FALSE(q.empty());
    EXPECT_EQ(q.back(), int32_filter("b", R"({ "$gt" : 17 })", R"("$gte" : 16.0)"));
    EXPECT_EQ(run("SELECT b FROM t1 WHERE b < 2.5"), ints({1, 2}));
    q = logged("query");
    EXPECT_EQ(q.back(), "{ }") << "an inexact value is not pushed";
    // The inner scan of a join gets the outer row's value.
    EXPECT_EQ(run("SELECT t2.v FROM t1, t2 WHERE t1.b = t2.k AND t1.b = 4"), rows{"v4"});
    q = logged("query");
    EXPECT_NE(std::find(q.begin(), q.end(), int32_filter("k", "4", R"("$gte" : 3.0, "$lte" : 5.0)")), q.end()) << ::testing::PrintToString(q);
    // A value of the scanned table itself changes from row to row: it is
    // compared per row, never sent as if it were a constant.
    EXPECT_EQ(run("SELECT b FROM t1 WHERE b = a + 15"), ints({15, 16, 17, 18, 19}));
    q = logged("query");
    EXPECT_EQ(q.back(), "{ }");
}

// Each query against the same query with push-down defeated by an
// expression over the column: the rows must not differ.
TEST_F(Select, PushDownNeverChangesTheAnswer) {
    open();
    const struct {
        const char* sql;
        const char* defeated;
        rows expected;
    } cases[] = {
        // Same-table values: once read before any row (and, in a later OR
        // branch, through the closed iterator of the branch before).
        {"SELECT b FROM t1 WHERE b = a + 15", "SELECT b FROM t1 WHERE b + 0 = a + 15", ints({15, 16, 17, 18, 19})},
        {"SELECT b FROM t1 WHERE b = 3 OR a + 10 = b", "SELECT b FROM t1 WHERE b + 0 = 3 OR a + 10 = b + 0",
         ints({3, 10, 11, 12, 13, 14})},
        {"SELECT b FROM t1 WHERE a * 4 = b OR b = 2 * a + 10 OR b = 20",
         "SELECT b FROM t1 WHERE a * 4 = b + 0 OR b + 0 = 2 * a + 10 OR b + 0 = 20", ints({10, 20})},
        {"SELECT b FROM t1 WHERE 14 + a < b AND b < 19", "SELECT b FROM t1 WHERE 14 + a < b + 0 AND b + 0 < 19",
         ints({15, 16, 17, 18})},
        // A column of a table scanned outside is a constant for the scan.
        {"SELECT t2.k FROM t1, t2 WHERE t2.k = t1.a + 5 AND t1.b < 4",
         "SELECT t2.k FROM t1, t2 WHERE t2.k + 0 = t1.a + 5 AND t1.b + 0 < 4", ints({6, 7, 8})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.sql), c.expected) << c.sql;
        EXPECT_EQ(run(c.defeated), c.expected) << c.defeated;
    }
}

TEST_F(Select, AVirtualTableOverAnArrayIsRestricted) {
    open();
    check(this, {
        {"SELECT \"tags$value\" FROM tags WHERE \"tags$value\" <> 'blue'", rows{"red", "green"}},
        {"SELECT \"tags$value\" FROM tags WHERE _id = 1 AND \"tags$index\" = 1", rows{"blue"}},
    });
}

TEST_F(Select, TheIndexedTableIsScannedInside) {
    open();
    set_join_order_observer(observe);
    for (const char* sql : {"SELECT big.b FROM big, small WHERE big.b = small.k",
                            "SELECT big.b FROM small, big WHERE small.k = big.b"}) {
        chosen_order.clear();
        EXPECT_EQ(run(sql), ints_where(1, 10, [](int) { return true; })) << sql;
        ASSERT_EQ(chosen_order.size(), 2u) << sql;
        // Position 0 is the innermost scan: the table with the index.
        const int big = std::string(sql).find("FROM big") != std::string::npos ? 0 : 1;
        EXPECT_EQ(chosen_order[0], big) << sql;
        EXPECT_EQ(chosen_indexes[0], "big_b") << sql;
    }
}

TEST_F(Select, ANineTableJoinIsPlannedQuickly) {
    open();
    // Nine tables would be 362,880 orders; beyond a handful the order is
    // built greedily, so this returns at once.
    EXPECT_EQ(run("SELECT a1.w FROM t3 a1, t3 a2, t3 a3, t3 a4, t3 a5, t3 a6, t3 a7, t3 a8, t3 a9 "
                  "WHERE a1.k2 = a2.k2 AND a2.k2 = a3.k2 AND a3.k2 = a4.k2 AND a4.k2 = a5.k2 AND a5.k2 = a6.k2 "
                  "AND a6.k2 = a7.k2 AND a7.k2 = a8.k2 AND a8.k2 = a9.k2 AND a1.k2 = 2"),
              rows{"200"});
}

} // namespace

int main(int argc, char** argv) {
    kdx_mongoc_init();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
