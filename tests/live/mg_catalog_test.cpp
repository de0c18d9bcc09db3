// The catalog functions of the MongoDB back-end against the live test
// server, driven through the data-access layer as the catalog functions
// drive it: collections of the case's database, columns compared with the
// result description of a query over the same collection, keys, and the
// statistics of indexes the test creates (unique and compound), without
// and with a schema database.
#include "dal.h"
#include "mg_kdx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace {

// A catalog call's text: given in full, or absent.
CatalogText text_arg(const char* text) { return {text, text ? SQL_NTS : 0}; }

// The arguments of a catalog call naming a table, and a column when given.
CatalogArgs catalog_args(const char* catalog, const char* schema, const char* table, const char* column = nullptr) {
    CatalogArgs args{};
    args.catalog = text_arg(catalog);
    args.schema = text_arg(schema);
    args.table = text_arg(table);
    args.column = text_arg(column);
    return args;
}

CatalogArgs special_columns(int32_t identifier_type, const char* table) {
    CatalogArgs args = catalog_args(nullptr, nullptr, table);
    args.identifier_type = identifier_type;
    return args;
}

using rows = std::vector<std::string>;

class Catalog : public tv::testing::LiveEngine {
public:
    Catalog() : LiveEngine("catalog") {}
    void SetUp() override {
        LiveEngine::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        insert(database, "orders",
               R"({"_id": 1, "customer": "ann", "address": {"city": "Oslo", "zip": 150}, "total": 3.5,
                   "placed": {"$date": 1700000000123}, "tags": ["a", "b"]})");
        insert(database, "orders", R"({"_id": 2, "customer": "bob", "total": 4, "address": {"city": "Bergen"}})");
        insert(database, "people", R"({"_id": {"$oid": "65a1b2c3d4e5f60718293a4b"}, "name": "cy"})");
        insert(database, "my_t", R"({"_id": 1})");
        command(R"({"create": "empty"})");
        command(R"({"createIndexes": "orders", "indexes": [
            {"key": {"customer": 1}, "name": "u_customer", "unique": true},
            {"key": {"address.city": 1, "total": -1}, "name": "city_total"}]})");
    }

    void TearDown() override {
        if (client && !other_database.empty()) {
            mongoc_database_t* db = mongoc_client_get_database(client, other_database.c_str());
            mongoc_database_drop_with_opts(db, nullptr, nullptr);
            mongoc_database_destroy(db);
        }
        LiveEngine::TearDown();
    }

    void command(const char* json) {
        bson_error_t error;
        bson_t* command = bson_new_from_json(reinterpret_cast<const uint8_t*>(json), -1, &error);
        ASSERT_NE(command, nullptr) << error.message;
        mongoc_database_t* db = mongoc_client_get_database(client, database.c_str());
        bson_t reply;
        EXPECT_TRUE(mongoc_database_command_simple(db, command, nullptr, &reply, &error)) << error.message;
        bson_destroy(&reply);
        mongoc_database_destroy(db);
        bson_destroy(command);
    }

    // Every row of a catalog call: its columns as texts ('t') or integers
    // ('i') by the layout, joined by "|". A row that comes with a warning is
    // a row (a walk of every database warns of the collections of another
    // test's database that no statement can name); the walk must end in
    // KDX_NO_DATA, not in an error.
    rows read(DALIterator* it, const char* layout) {
        rows out;
        int32_t fetched;
        while ((fetched = DALFetch(it)) == KDX_SUCCESS || fetched == KDX_SUCCESS_WITH_INFO) {
            std::string row;
            bool first = true;
            for (int32_t c = 0; layout[c]; ++c) {
                int64_t length = 0;
                std::string value;
                if (layout[c] == 'i') {
                    int32_t n = 0;
                    EXPECT_EQ(DALGetData(it, c + 1, SQL_C_LONG, &n, sizeof n, &length), KDX_SUCCESS);
                    value = std::to_string(n);
                } else {
                    char text[256] = "";
                    EXPECT_EQ(DALGetData(it, c + 1, SQL_C_CHAR, text, sizeof text, &length), KDX_SUCCESS);
                    value = text;
                }
                if (layout[c] == '-') continue;
                row += (first ? "" : "|") + (length == SQL_NULL_DATA ? std::string("NULL") : value);
                first = false;
            }
            out.push_back(row);
        }
        EXPECT_EQ(fetched, KDX_NO_DATA) << "after " << out.size() << " rows: " << diagnostics();
        return out;
    }

    template <typename Call>
    rows call_rows(const char* layout, Call call) {
        DALIterator* it = DALOpenIterator(statement, dal);
        EXPECT_NE(it, nullptr);
        if (!it) return {};
        const int32_t result = call(it);
        EXPECT_EQ(result, KDX_SUCCESS) << diagnostics();
        rows out = result == KDX_SUCCESS ? read(it, layout) : rows{};
        DALCloseIterator(it);
        return out;
    }

    rows tables(const char* catalog, const char* schema, const char* table, const char* types) {
        CatalogArgs args = catalog_args(catalog, schema, table);
        args.types = text_arg(types);
        rows out = call_rows("tttt", [&](DALIterator* it) { return DALTables(it, args); });
        std::sort(out.begin(), out.end());
        return out;
    }

    std::string other_database; // a second database of the case's, dropped with it

    rows statistics(const char* table, int32_t unique, int32_t backend) {
        return call_rows("ttti-tiitt", [&](DALIterator* it) {
            CatalogArgs args = catalog_args(database.c_str(), nullptr, table);
            args.unique = unique;
            return DALStatistics(it, args, backend);
        });
    }
};

TEST_F(Catalog, TablesCatalogsAndSchemas) {
    // Another database with the collection the walk of every database asks
    // for, and one whose name no statement can take: its listing warns,
    // with the first row after it.
    other_database = database + "_other";
    insert(other_database, "orders", R"({"_id": 1})");
    insert(other_database, std::string(130, 'z').c_str(), R"({"_id": 1})");
    open();
    const std::string d = database + "|dbo|";
    const struct {
        const char* name;
        const char* catalog;
        const char* schema;
        const char* table;
        const char* types;
        rows expected;
    } cases[] = {
        {"the data source's database", nullptr, nullptr, nullptr, nullptr,
         {d + "empty|TABLE", d + "my_t|TABLE", d + "orders|TABLE", d + "people|TABLE"}},
        {"every table", nullptr, nullptr, "%", nullptr,
         {d + "empty|TABLE", d + "my_t|TABLE", d + "orders|TABLE", d + "people|TABLE"}},
        {"one table", nullptr, nullptr, "orders", nullptr, {d + "orders|TABLE"}},
        {"an escaped name", nullptr, nullptr, "my\\_t", nullptr, {d + "my_t|TABLE"}},
        {"a pattern is a name", nullptr, nullptr, "ord%", nullptr, {}},
        {"views", nullptr, nullptr, nullptr, "VIEW", {}},
        {"tables and views", nullptr, nullptr, "orders", "'VIEW', 'TABLE'", {d + "orders|TABLE"}},
        {"system tables only", nullptr, nullptr, nullptr, "SYSTEM TABLE", {}},
        {"the database by name", database.c_str(), nullptr, "people", nullptr, {d + "people|TABLE"}},
        {"another database", "no_such_database_here", nullptr, nullptr, nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tables(c.catalog, c.schema, c.table, c.types), c.expected);
    }
    // Every database: the case's among them, with the collection asked for.
    const rows everywhere = tables("%", nullptr, "orders", nullptr);
    for (const std::string& catalog : {database, other_database})
        EXPECT_NE(std::find(everywhere.begin(), everywhere.end(), catalog + "|dbo|orders|TABLE"), everywhere.end())
            << catalog;
    const rows catalogs = tables("%", "", "", "");
    EXPECT_NE(std::find(catalogs.begin(), catalogs.end(), database + "|NULL|NULL|NULL"), catalogs.end());
    // One schema serves every database: the list names it once, alone.
    EXPECT_EQ(tables("", "%", "", ""), rows{"NULL|dbo|NULL|NULL"});
}

// Other clients drop databases and collections while a walk lists them:
// what went after the walk began is passed over, the walk goes on to the
// end and fails nowhere.
TEST_F(Catalog, AWalkPassesOverWhatAnotherClientDroppedMeanwhile) {
    other_database = database + "_other";
    insert(other_database, "orders", R"({"_id": 1})");
    open();
    auto drop = [&](const std::string& name, const char* collection) {
        if (collection) {
            mongoc_collection_t* c = mongoc_client_get_collection(client, name.c_str(), collection);
            ASSERT_TRUE(mongoc_collection_drop_with_opts(c, nullptr, nullptr));
            mongoc_collection_destroy(c);
        } else {
            mongoc_database_t* db = mongoc_client_get_database(client, name.c_str());
            ASSERT_TRUE(mongoc_database_drop_with_opts(db, nullptr, nullptr));
            mongoc_database_destroy(db);
        }
    };
    // The databases are listed when the walk begins; one goes before the
    // walk reaches it.
    DALIterator* it = DALOpenIterator(statement, dal);
    ASSERT_NE(it, nullptr);
    ASSERT_EQ(DALTables(it, catalog_args("%", nullptr, "orders")), KDX_SUCCESS) << diagnostics();
    ASSERT_NO_FATAL_FAILURE(drop(other_database, nullptr));
    const rows everywhere = read(it, "tttt");
    DALCloseIterator(it);
    EXPECT_NE(std::find(everywhere.begin(), everywhere.end(), database + "|dbo|orders|TABLE"), everywhere.end());
    EXPECT_EQ(std::find(everywhere.begin(), everywhere.end(), other_database + "|dbo|orders|TABLE"), everywhere.end());

    // The collections of the database are listed at its first row (my_t's
    // _id; empty has no column); people goes before its rows are made.
    it = DALOpenIterator(statement, dal);
    ASSERT_NE(it, nullptr);
    ASSERT_EQ(DALColumns(it, CatalogArgs{}), KDX_SUCCESS) << diagnostics();
    ASSERT_EQ(DALFetch(it), KDX_SUCCESS) << diagnostics();
    ASSERT_NO_FATAL_FAILURE(drop(database, "people"));
    const rows rest = read(it, "--tt");
    DALCloseIterator(it);
    std::set<std::string> tables_seen;
    for (const std::string& r : rest) tables_seen.insert(r.substr(0, r.find('|')));
    EXPECT_EQ(tables_seen, std::set<std::string>{"orders"});
}

// The columns of a collection are the columns a query over it describes,
// with the same types, sizes and nullability.
TEST_F(Catalog, ColumnsAreWhatAQueryDescribes) {
    open();
    for (const char* table : {"orders", "people"}) {
        SCOPED_TRACE(table);
        const rows listed = call_rows("ttttititiiit-i-iit", [&](DALIterator* it) {
            return DALColumns(it, catalog_args(nullptr, nullptr, table));
        });
        rows described;
        const std::string sql = std::string("SELECT * FROM ") + table;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS))) << diagnostics();
        SQLSMALLINT count = 0;
        SQLNumResultCols(stmt, &count);
        for (SQLUSMALLINT c = 1; c <= count; ++c) {
            SQLCHAR name[128];
            SQLSMALLINT type = 0, digits = 0, nullable = 0, name_length = 0;
            SQLULEN size = 0;
            ASSERT_EQ(SQLDescribeCol(stmt, c, name, sizeof name, &name_length, &type, &size, &digits, &nullable),
                      SQL_SUCCESS);
            described.push_back(std::string(reinterpret_cast<char*>(name)) + "|" + std::to_string(type) + "|" +
                                std::to_string(size) + "|" + std::to_string(nullable) + "|" + std::to_string(c));
        }
        SQLFreeStmt(stmt, SQL_CLOSE);
        ASSERT_EQ(listed.size(), described.size());
        for (size_t i = 0; i < listed.size(); ++i) {
            // TABLE_CAT|TABLE_SCHEM|TABLE_NAME|COLUMN_NAME|DATA_TYPE|TYPE_NAME|COLUMN_SIZE|BUFFER_LENGTH|
            // DECIMAL_DIGITS|NUM_PREC_RADIX|NULLABLE|REMARKS|SQL_DATA_TYPE|CHAR_OCTET_LENGTH|ORDINAL|IS_NULLABLE
            std::vector<std::string> f;
            for (size_t start = 0;;) {
                const size_t bar = listed[i].find('|', start);
                f.push_back(listed[i].substr(start, bar - start));
                if (bar == std::string::npos) break;
                start = bar + 1;
            }
            ASSERT_EQ(f.size(), 16u) << listed[i];
            EXPECT_EQ(f[0] + "|" + f[1] + "|" + f[2], database + "|dbo|" + table);
            EXPECT_EQ(f[3] + "|" + f[4] + "|" + f[6] + "|" + f[10] + "|" + f[14], described[i]);
            EXPECT_EQ(f[15], f[10] == "0" ? "NO" : "YES");
        }
    }
    // Nested fields are flattened; one column by name; none for a pattern.
    const rows names = call_rows("---t", [&](DALIterator* it) {
        return DALColumns(it, catalog_args(database.c_str(), nullptr, "orders"));
    });
    EXPECT_EQ(names, (rows{"_id", "customer", "address", "address_city", "address_zip", "total", "placed", "tags",
                           "tags_0", "tags_1"}));
    EXPECT_EQ(call_rows("---t", [&](DALIterator* it) {
                  return DALColumns(it, catalog_args(nullptr, nullptr, "orders", "address_city"));
              }),
              rows{"address_city"});
    EXPECT_TRUE(call_rows("---t", [&](DALIterator* it) {
                    return DALColumns(it, catalog_args(nullptr, nullptr, "ord%"));
                }).empty());
    // No table: every collection of the database.
    const rows all = call_rows("--tt", [&](DALIterator* it) {
        return DALColumns(it, CatalogArgs{});
    });
    const std::set<std::string> tables_seen = [&] {
        std::set<std::string> out;
        for (const std::string& r : all) out.insert(r.substr(0, r.find('|')));
        return out;
    }();
    EXPECT_EQ(tables_seen, (std::set<std::string>{"my_t", "orders", "people"}));
}

TEST_F(Catalog, KeysAndEmptyResults) {
    open();
    const std::string d = database + "|dbo|";
    EXPECT_EQ(call_rows("tttti", [&](DALIterator* it) {
                  return DALPrimaryKeys(it, catalog_args(nullptr, nullptr, "people"));
              }),
              rows{d + "people|_id|1"});
    EXPECT_EQ(call_rows("itit", [&](DALIterator* it) {
                  return DALSpecialColumns(it, special_columns(SQL_BEST_ROWID, "people"));
              }),
              rows{"2|_id|12|VARCHAR"});
    EXPECT_TRUE(call_rows("t", [&](DALIterator* it) {
                    return DALSpecialColumns(it, special_columns(SQL_ROWVER, "people"));
                }).empty());
    EXPECT_TRUE(call_rows("t", [&](DALIterator* it) {
                    return DALPrimaryKeys(it, catalog_args(nullptr, nullptr, "empty"));
                }).empty());
    EXPECT_TRUE(call_rows("t", [&](DALIterator* it) {
                    return DALColumnPrivileges(it, catalog_args(nullptr, nullptr, "orders"));
                }).empty());
    EXPECT_TRUE(call_rows("t", [&](DALIterator* it) {
                    return DALTablePrivileges(it, catalog_args(nullptr, nullptr, "orders"));
                }).empty());
    EXPECT_TRUE(call_rows("t", [&](DALIterator* it) {
                    return DALForeignKeys(it, catalog_args(nullptr, nullptr, "orders"));
                }).empty());
}

// The indexes the test made: the unique one, and the compound one with a
// nested and a descending key, shown by the columns' own names.
TEST_F(Catalog, StatisticsOfTheIndexesCreated) {
    open();
    const std::string d = database + "|dbo|orders|";
    const rows all = {d + "NULL|NULL|0|NULL|NULL|NULL", d + "0|_id_|1|1|_id|A", d + "0|u_customer|3|1|customer|A",
                      d + "1|city_total|3|1|address_city|A", d + "1|city_total|3|2|total|D"};
    auto sorted = [](rows r) {
        if (!r.empty()) std::sort(r.begin() + 1, r.end());
        return r;
    };
    EXPECT_EQ(sorted(statistics("orders", SQL_INDEX_ALL, -1)), all);
    EXPECT_EQ(sorted(statistics("orders", SQL_INDEX_UNIQUE, -1)), (rows{all[0], all[1], all[2]}));
    // The optimiser's request, to the collection's own back-end.
    EXPECT_EQ(sorted(statistics("orders", 99, DAL_BACKEND_MONGO)), all);
    EXPECT_EQ(statistics("people", SQL_INDEX_ALL, -1),
              (rows{database + "|dbo|people|NULL|NULL|0|NULL|NULL|NULL", database + "|dbo|people|0|_id_|1|1|_id|A"}));
    // A collection that does not exist has no statistics at all.
    EXPECT_EQ(statistics("no_such_collection", SQL_INDEX_ALL, -1).size(), 0u) << diagnostics();
}

// With a schema database the catalog answers come from the store: its
// tables, not the database's collections.
TEST_F(Catalog, WithASchemaDatabaseTheStoreAnswers) {
    schema_database = database + "_md";
    schema_table("sold", "orders", false);
    schema_column("sold", 1, "_id", "_id", SQL_INTEGER, 16, 0);
    schema_column("sold", 2, "who", "customer", SQL_VARCHAR, 2, 20);
    insert(schema_database, "index",
           "{" + schema_key() + R"("sql_table": "sold", "sql_col_name": "who", "index": 1, "primary": false, )" +
               R"("index_name": "sold_who", "native_id": false, "unique": true, "asc": true})");
    open("MD_SERVER=" + server + ";MD_DATABASE=" + schema_database);
    EXPECT_EQ(tables(nullptr, nullptr, nullptr, nullptr), rows{database + "|dbo|sold|TABLE"});
    EXPECT_EQ(call_rows("---t", [&](DALIterator* it) {
                  return DALColumns(it, catalog_args(database.c_str(), nullptr, "sold"));
              }),
              (rows{"_id", "who"}));
    // The store's indexes, not the collection's, for the optimiser too.
    const rows indexes = {database + "|dbo|sold|NULL|NULL|0|NULL|NULL|NULL", database + "|dbo|sold|0|sold_who|3|1|who|A"};
    EXPECT_EQ(statistics("sold", SQL_INDEX_ALL, -1), indexes);
    EXPECT_EQ(statistics("sold", 99, DAL_BACKEND_MONGO), indexes);
}

// The INFORMATION_SCHEMA tables are the catalog results seen through SQL:
// the same tables and columns as the catalog calls give.
class InformationSchema : public Catalog {
public:
    // The rows of a query run on the engine's statement, columns as text
    // joined by "|", sorted.
    rows query(const std::string& sql) {
        rows out;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS))) << sql << "\n"
                                                                                        << diagnostics();
        SQLSMALLINT count = 0;
        SQLNumResultCols(stmt, &count);
        while (SQL_SUCCEEDED(SQLFetch(stmt))) {
            std::string row;
            for (SQLUSMALLINT c = 1; c <= count; ++c) {
                char text[512] = "";
                SQLLEN indicator = 0;
                SQLGetData(stmt, c, SQL_C_CHAR, text, sizeof text, &indicator);
                row += (c > 1 ? "|" : "") + (indicator == SQL_NULL_DATA ? std::string("NULL") : std::string(text));
            }
            out.push_back(row);
        }
        SQLFreeStmt(stmt, SQL_CLOSE);
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(InformationSchema, TablesAndColumnsAreTheCatalogCallsRows) {
    open();
    rows names;
    for (const std::string& r : tables(nullptr, nullptr, nullptr, nullptr)) {
        const size_t a = r.find('|'), b = r.find('|', a + 1), c = r.find('|', b + 1);
        names.push_back(r.substr(b + 1, c - b - 1));
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(query("SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES"), names);
    EXPECT_EQ(query("SELECT TABLE_CAT, TABLE_SCHEM, TABLE_TYPE FROM INFO_SCHEMA.TABLES WHERE TABLE_NAME = 'orders'"),
              rows{database + "|dbo|BASE TABLE"});

    rows columns = call_rows("--tt------------i", [&](DALIterator* it) {
        return DALColumns(it, CatalogArgs{});
    });
    std::sort(columns.begin(), columns.end());
    EXPECT_EQ(query("SELECT C.TABLE_NAME, C.COLUMN_NAME, C.ORDINAL_POSITION FROM INFORMATION_SCHEMA.COLUMNS C, "
                    "INFORMATION_SCHEMA.TABLES T WHERE C.TABLE_NAME = T.TABLE_NAME AND T.TABLE_TYPE = 'BASE TABLE'"),
              columns);
    EXPECT_EQ(query("SELECT COLUMN_NAME, DATA_TYPE, IS_NULLABLE FROM INFORMATION_SCHEMA.COLUMNS "
                    "WHERE TABLE_NAME = 'people'"),
              (rows{"_id|CHARACTER VARYING|NO", "name|CHARACTER VARYING|YES"}));
}

TEST_F(InformationSchema, IndexesLeaveOutTheStatisticsRows) {
    open();
    EXPECT_EQ(query("SELECT TABLE_NAME, INDEX_NAME, ORDINAL_POSITION, COLUMN_NAME, NON_UNIQUE, ASC_OR_DESC "
                    "FROM INFORMATION_SCHEMA.INDEXES"),
              (rows{"empty|_id_|1|_id|NO|A", "my_t|_id_|1|_id|NO|A", "orders|_id_|1|_id|NO|A",
                    "orders|city_total|1|address_city|YES|A", "orders|city_total|2|total|YES|D",
                    "orders|u_customer|1|customer|NO|A", "people|_id_|1|_id|NO|A"}));
    EXPECT_TRUE(query("SELECT * FROM INFORMATION_SCHEMA.VIEWS").empty());
    EXPECT_TRUE(query("SELECT * FROM INFORMATION_SCHEMA.TABLE_PRIVILEGES").empty());
    EXPECT_TRUE(query("SELECT * FROM INFORMATION_SCHEMA.COLUMN_PRIVILEGES").empty());
    EXPECT_EQ(query("SELECT ATTRIBUTE_VALUE FROM INFORMATION_SCHEMA.SERVER_INFO WHERE SERVER_ATTRIBUTE = "
                    "'CATALOG_NAME'"),
              rows{"YES"});
}

// A collection whose name no statement can take is left out of the lists
// with a warning on the query, which every later catalog call of the query
// sees; the statistics rows stay out all the same (ORDER BY reads every row
// in the one call that warned).
TEST_F(InformationSchema, IndexesLeaveOutTheStatisticsRowsAfterAWarning) {
    insert(database, std::string(130, 'z').c_str(), R"({"_id": "k", "v": null, "n": 2.25})");
    open();
    const std::string sql = "SELECT TABLE_NAME, INDEX_NAME, COLUMN_NAME, ORDINAL_POSITION FROM "
                            "INFORMATION_SCHEMA.INDEXES ORDER BY TABLE_NAME";
    EXPECT_EQ(SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS), SQL_SUCCESS_WITH_INFO) << diagnostics();
    SQLFreeStmt(stmt, SQL_CLOSE);
    EXPECT_EQ(query(sql), (rows{"empty|_id_|_id|1", "my_t|_id_|_id|1", "orders|_id_|_id|1",
                                "orders|city_total|address_city|1", "orders|city_total|total|2",
                                "orders|u_customer|customer|1", "people|_id_|_id|1"}));
}

} // namespace

int main(int argc, char** argv) {
    kdx_mongoc_init();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
