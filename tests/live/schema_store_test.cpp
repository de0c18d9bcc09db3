// The schema store's reading side against a live schema database: the
// table lookup, the table description, and the catalog forms with their
// iterator modes, over a small schema written here.
#include "schema_backend.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

using tv::testing::posted;

// The collection handle obtained here is owned by this function and released before it returns;
// the database handle stays with the caller.
void insert(mongoc_database_t* database, const char* collection, const char* json) {
    mongoc_collection_t* c = mongoc_database_get_collection(database, collection);
    tv::testing::insert_json(c, json);
    mongoc_collection_destroy(c);
}

// GoogleTest builds a new fixture object for each test, so the small schema is written again
// before every test body. The expected rows in the tests are derived from these documents, so a
// changed or added document usually changes several expectations.
class SchemaStore : public tv::testing::SchemaBackend {
protected:
    void SetUp() override {
        connect(true);
        // A skip or fatal failure inside connect() only leaves that function, so it must be
        // checked here before write_schema() dereferences the handle's connection.
        if (IsSkipped() || HasFatalFailure()) return;
        write_schema();
    }

    void write_schema() {
        mongoc_database_t* db = mongoc_client_get_database(handle->connection->schema_client.get(), schema_db.c_str());
        const char* key = R"("sql_catalog": "sales", "sql_schema": "dbo", "sql_table": "orders")";
        // Splices the same three identifying fields into table, column and index documents, which
        // is what ties them to sales.dbo.orders. The returned string is a temporary that lives
        // until the end of the insert call, so passing its c_str() is valid.
        auto with_key = [key](const std::string& rest) { return "{" + std::string(key) + ", " + rest + "}"; };
        insert(db, MD_TABLES, with_key(R"("mongo_name": "orders", "mongo_database": "sales", "type": "TABLE")").c_str());
        // Supplies a second catalog and a table type containing a space, both needed by the Tables
        // test.
        insert(db, MD_TABLES, R"({"sql_catalog": "other", "sql_schema": "dbo", "sql_table": "sys", "mongo_name": "sys", "type": "SYSTEM TABLE"})");
        // Two tables share a name within one catalog and differ only by schema, so a lookup
        // without a schema matches both. Neither gets column or index documents, which the
        // statistics and primary-key tests depend on.
        insert(db, MD_TABLES, R"({"sql_catalog": "sales", "sql_schema": "dbo", "sql_table": "twice", "type": "TABLE"})");
        insert(db, MD_TABLES, R"({"sql_catalog": "sales", "sql_schema": "x", "sql_table": "twice", "type": "TABLE"})");
        // A second table over the same collection, orders, but flagged as a virtual array.
        insert(db, MD_TABLES, R"({"sql_catalog": "sales", "sql_schema": "dbo", "sql_table": "tags_v", "mongo_name": "orders", "type": "TABLE", "virtual_array": true})");
        // Written out of order, with numbers of several BSON types.
        insert(db, MD_COLUMNS, with_key(R"("index": 3, "sql_name": "placed", "mongo_name": "placed", "sql_type": 93, "mongo_type": 9, "visible": true)").c_str());
        insert(db, MD_COLUMNS, with_key(R"("index": 1, "sql_name": "_id", "mongo_name": "_id", "sql_type": 1, "mongo_type": 7, "length": 24, "visible": true)").c_str());
        // Precision is stored as a double and scale as a 64-bit integer; the description must
        // still read them as 10 and 2.
        insert(db, MD_COLUMNS, with_key(R"("index": 2, "sql_name": "amount", "mongo_name": "amount", "sql_type": 2, "mongo_type": 1, "precision": 10.0, "scale": {"$numberLong": "2"}, "visible": true)").c_str());
        // The dotted mongo_name is split into the path components address and city, while the SQL
        // name uses an underscore.
        insert(db, MD_COLUMNS, with_key(R"("index": 4, "sql_name": "address_city", "mongo_name": "address.city", "sql_type": 12, "mongo_type": 2, "length": 64, "visible": true)").c_str());
        // The hidden column: orders has five column documents but is expected to report four
        // columns.
        insert(db, MD_COLUMNS, with_key(R"("index": 5, "sql_name": "secret", "mongo_name": "secret", "sql_type": 12, "visible": false)").c_str());
        insert(db, MD_COLUMNS, R"({"sql_catalog": "sales", "sql_schema": "dbo", "sql_table": "tags_v", "index": 1, "sql_name": "_id", "mongo_name": "_id", "sql_type": 1, "mongo_type": 7, "visible": true})");
        insert(db, MD_COLUMNS, R"({"sql_catalog": "sales", "sql_schema": "dbo", "sql_table": "tags_v", "index": 2, "sql_name": "tags$index", "mongo_name": "tags", "sql_type": 4, "mongo_type": -1, "visible": true})");
        insert(db, MD_INDEX, with_key(R"("sql_col_name": "_id", "index": 1, "index_name": "PK_sales_dbo_orders", "primary": true, "unique": true, "native_id": false, "asc": true)").c_str());
        // Has the same index position, 1, as the primary key document but is neither primary,
        // unique nor ascending, so each of those flags shows up as a different value in the
        // statistics rows.
        insert(db, MD_INDEX, with_key(R"("sql_col_name": "amount", "index": 1, "index_name": "ID_sales_dbo_orders_amount", "primary": false, "unique": false, "native_id": false, "asc": false)").c_str());
        mongoc_database_destroy(db);
    }

    // Every row of an iterator: the given columns as text, integers as
    // numbers, NULL as "NULL".
    std::vector<std::string> rows(KDXIterator* it, const std::vector<int>& columns, const std::set<int>& integers) {
        std::vector<std::string> out;
        // Any result other than KDX_SUCCESS ends the loop, so a fetch error shows up as missing
        // rows rather than as a separate failure.
        while (KDXFetch(it) == KDX_SUCCESS) {
            std::string row;
            for (int column : columns) {
                char buffer[256];
                int64_t length = 0;
                // The same third argument is passed for every column, yet integer columns leave a
                // raw int32_t in the buffer. The caller must therefore list them in integers, or
                // their bytes would be taken as text.
                EXPECT_EQ(KDXGetData(it, column, 1, buffer, sizeof buffer, &length), KDX_SUCCESS);
                if (!row.empty()) row += "|";
                // NULL is tested first because its length of -1 would become a huge size_t in the
                // text branch.
                if (length == -1) row += "NULL";
                else if (integers.count(column)) row += std::to_string(*reinterpret_cast<int32_t*>(buffer));
                else row += std::string(buffer, static_cast<size_t>(length));
            }
            out.push_back(row);
        }
        // The iterator is consumed here, so callers must open a new one for each catalog call.
        KDXCloseIterator(it);
        return out;
    }
    KDXIterator* open() { return KDXOpenIterator(nullptr, handle); }
};

using Rows = std::vector<std::string>;

TEST_F(SchemaStore, TableLookup) {
    KDXTableInfo info{};
    // Only the table name is given; it occurs once in the schema, so the catalog and schema are
    // filled in from the matching document.
    ASSERT_EQ(MD_KDXGetTableInfo(nullptr, handle, {.table = "orders"}, &info), KDX_SUCCESS);
    EXPECT_STREQ(info.catalog, "sales");
    EXPECT_STREQ(info.schema, "dbo");
    EXPECT_STREQ(info.table, "orders");
    EXPECT_EQ(info.column_count, 4); // visible columns only
    // Two index documents exist for orders, but only the one with primary set to true counts.
    EXPECT_EQ(info.key_count, 1);
    EXPECT_EQ(MD_KDXGetTableInfo(nullptr, handle, {.catalog = "sales", .table = "missing"}, &info),
              KDX_TABLE_NOT_FOUND);
    // A missing table is reported by the return code alone, whereas the ambiguous name below also
    // posts a message.
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(MD_KDXGetTableInfo(nullptr, handle, {.catalog = "sales", .table = "twice"}, &info), KDX_ERROR);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0], "Ambiguious table name");
}

TEST_F(SchemaStore, TableDescription) {
    KDXTableSchema* table = extract_md_schema(handle, nullptr, "orders", "sales");
    ASSERT_NE(table, nullptr);
    EXPECT_STREQ(table->collection, "orders");
    EXPECT_STREQ(table->database, "sales");
    EXPECT_EQ(table->virtual_array, 0);
    ASSERT_EQ(table->column_count, 4);
    // Order follows the stored index and not insertion: placed was written first but has index 3,
    // so it comes third.
    const char* names[] = {"_id", "amount", "placed", "address_city"};
    for (int i = 0; i < 4; ++i) EXPECT_STREQ(table->columns[i]->sql_name, names[i]);
    // A name without a dot leaves the path empty; only address.city produces components.
    EXPECT_TRUE(table->columns[0]->path.empty());
    EXPECT_EQ(table->columns[1]->precision, 10);
    EXPECT_EQ(table->columns[1]->scale, 2);
    EXPECT_EQ(table->columns[3]->path, (std::vector<std::string>{"address", "city"}));
    // The description belongs to the caller and must be released before the variable is reused for
    // the next table.
    kdx_release_table_schema(handle, table, 0);

    table = extract_md_schema(handle, nullptr, "tags_v", "sales");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->virtual_array, 1);
    // The table document holds only the virtual_array flag; the expected path equals the
    // mongo_name of its tags$index column.
    EXPECT_STREQ(table->array_path, "tags");
    kdx_release_table_schema(handle, table, 0);
}

// A catalog call's text as an application passes it: terminated, or none.
CatalogText text_of(const char* text) { return {text, text ? -3 : 0}; }

// The arguments of a catalog call on one table (and column).
CatalogArgs table_args(const char* catalog, const char* table, const char* column = nullptr) {
    // Value-initialisation leaves the fields not set below, such as schema and types, null or
    // zero.
    CatalogArgs args{};
    // A null pointer becomes a null text of length 0, while "" stays a terminated empty text. The
    // Tables test relies on that difference, since "%" with empty strings selects a listing mode.
    args.catalog = text_of(catalog);
    args.table = text_of(table);
    args.column = text_of(column);
    return args;
}

TEST_F(SchemaStore, Tables) {
    const auto tables = [&](const char* catalog, const char* schema, const char* table, const char* types) {
        KDXIterator* it = open();
        CatalogArgs args = table_args(catalog, table);
        args.schema = text_of(schema);
        args.types = text_of(types);
        // EXPECT is used because the fatal ASSERT macros return without a value and cannot appear
        // in a lambda that returns rows.
        EXPECT_EQ(MD_KDXTables(it, args), KDX_SUCCESS);
        Rows r = rows(it, {1, 2, 3, 4, 5}, {});
        // Sorting removes any dependence on the order the iterator delivers, so expected rows must
        // be written in sorted order.
        std::sort(r.begin(), r.end());
        return r;
    };
    // Catalog listing: five table documents reduce to the two distinct catalogs, with the other
    // columns NULL. The next call does the same for schemas.
    EXPECT_EQ(tables("%", "", "", nullptr), (Rows{"other|NULL|NULL|NULL|NULL", "sales|NULL|NULL|NULL|NULL"}));
    EXPECT_EQ(tables("", "%", "", nullptr), (Rows{"NULL|dbo|NULL|NULL|NULL", "NULL|x|NULL|NULL|NULL"}));
    EXPECT_EQ(tables("sales", nullptr, "orders", "TABLE,VIEW"), (Rows{"sales|dbo|orders|TABLE|NULL"}));
    // A partial pattern finds nothing here, although a lone "%" matches any table in the calls
    // below.
    EXPECT_EQ(tables("sales", nullptr, "ord%", nullptr), Rows{});
    EXPECT_EQ(tables(nullptr, nullptr, "%", "VIEW"), Rows{});
    // Types may be quoted, and the space inside the quotes belongs to the name.
    EXPECT_EQ(tables(nullptr, nullptr, "%", "'SYSTEM TABLE'"), (Rows{"other|dbo|sys|SYSTEM TABLE|NULL"}));
    // With no table given, all four sales documents match: orders, tags_v and both called twice.
    EXPECT_EQ(tables("sales", nullptr, nullptr, nullptr).size(), 4u);
}

TEST_F(SchemaStore, Columns) {
    KDXIterator* it = open();
    ASSERT_EQ(MD_KDXColumns(it, table_args("sales", "orders", "%")), KDX_SUCCESS);
    // Rows are not sorted, so their order is checked too, and secret stays out despite the "%"
    // column. For amount, the size is the stored precision 10 and the length 12 adds two
    // characters for sign and decimal point. For placed, no length is stored, so 23, 16 and 3 come
    // from the type.
    EXPECT_EQ(rows(it, {4, 5, 6, 7, 8, 9, 11, 17, 18}, {5, 7, 8, 9, 11, 17}),
              (Rows{"_id|1|CHAR|24|24|NULL|0|1|NO", "amount|2|NUMERIC|10|12|2|1|2|YES",
                    "placed|93|TIMESTAMP|23|16|3|1|3|YES", "address_city|12|VARCHAR|64|64|NULL|1|4|YES"}));
    // An ODBC 2 application sees the old date and time codes.
    KDXSetAttr(handle, KDX_ATTR_ODBC_VERSION, 2);
    it = open();
    ASSERT_EQ(MD_KDXColumns(it, table_args("sales", "orders", "placed")), KDX_SUCCESS);
    // The type code in column 5 turns from 93 into 11, while column 14 still carries 93.
    EXPECT_EQ(rows(it, {4, 5, 14, 15}, {5, 14, 15}), (Rows{"placed|11|93|3"}));
}

TEST_F(SchemaStore, KeysAndStatistics) {
    const auto special = [](int32_t identifier_type) {
        CatalogArgs args = table_args("sales", "orders");
        args.identifier_type = identifier_type;
        return args;
    };
    const auto statistics = [](const char* table, int32_t unique) {
        CatalogArgs args = table_args("sales", table);
        args.unique = unique;
        return args;
    };
    KDXIterator* it = open();
    ASSERT_EQ(MD_KDXPrimaryKeys(it, table_args(nullptr, "orders")), KDX_SUCCESS);
    // The index document for amount is left out because its primary flag is false.
    EXPECT_EQ(rows(it, {1, 2, 3, 4, 5, 6}, {5}), (Rows{"sales|dbo|orders|_id|1|PK_sales_dbo_orders"}));

    it = open();
    ASSERT_EQ(MD_KDXSpecialColumns(it, special(SQL_BEST_ROWID)), KDX_SUCCESS);
    // The type name is OID here, though the column listing shows the same _id as CHAR.
    EXPECT_EQ(rows(it, {1, 2, 3, 4, 5, 6, 8}, {1, 3, 5, 6, 8}), (Rows{"2|_id|1|OID|24|24|1"}));
    it = open();
    ASSERT_EQ(MD_KDXSpecialColumns(it, special(SQL_ROWVER)), KDX_SUCCESS);
    // Asking for row-version columns succeeds with an empty result, and the iterator must still be
    // closed, which rows() does.
    EXPECT_EQ(rows(it, {2}, {}), Rows{});

    const std::vector<int> columns = {3, 4, 6, 7, 8, 9, 10};
    const std::set<int> integers = {4, 7, 8};
    it = open();
    ASSERT_EQ(MD_KDXStatistics(it, statistics("orders", SQL_INDEX_ALL)), KDX_SUCCESS);
    Rows all = rows(it, columns, integers);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], "orders|NULL|NULL|0|NULL|NULL|NULL"); // the statistics row comes first
    // Both key columns have position 1, so their order is the server's.
    std::sort(all.begin() + 1, all.end());
    // Column 4 is the inverse of the stored unique flag, so true gives 0 and the amount index
    // gives 1. The last column turns asc into A or D.
    EXPECT_EQ(all[1], "orders|0|PK_sales_dbo_orders|1|1|_id|A");
    EXPECT_EQ(all[2], "orders|1|ID_sales_dbo_orders_amount|3|1|amount|D");
    it = open();
    ASSERT_EQ(MD_KDXStatistics(it, statistics("orders", SQL_INDEX_UNIQUE)), KDX_SUCCESS);
    // The statistics row and the primary key remain; the non-unique amount index is filtered out.
    EXPECT_EQ(rows(it, columns, integers).size(), 2u);
    it = open();
    ASSERT_EQ(MD_KDXStatistics(it, statistics("twice", SQL_INDEX_ALL)), KDX_SUCCESS);
    EXPECT_EQ(rows(it, columns, integers), Rows{}); // no index documents: not even the statistics row
}

TEST_F(SchemaStore, PrimaryKeyOfADescribedTable) {
    KDXTableInfo info{};
    ASSERT_EQ(MD_KDXGetTableInfo(nullptr, handle, {.catalog = "sales", .table = "orders"}, &info), KDX_SUCCESS);
    // The array needs column_count elements, and their names are filled in by hand so that the
    // key's column can be resolved to a position. names must hold at least that many entries.
    std::vector<KDXColumnInfo> columns(static_cast<size_t>(info.column_count));
    const char* names[] = {"_id", "amount", "placed", "address_city"};
    for (size_t i = 0; i < columns.size(); ++i) std::snprintf(columns[i].name, sizeof columns[i].name, "%s", names[i]);
    KDXKeyDescription key{};
    ASSERT_EQ(MD_KDXTablePKInfo(handle, &key, &info, columns.data()), KDX_SUCCESS);
    ASSERT_EQ(key.count, 1);
    EXPECT_STREQ(key.keys[0].name, "_id");
    // A zero-based position in the columns array, unlike the one-based index stored in the schema.
    EXPECT_EQ(key.keys[0].column, 0);

    // Without primary-key documents the document's own _id identifies rows.
    std::snprintf(info.table, sizeof info.table, "twice");
    ASSERT_EQ(MD_KDXTablePKInfo(handle, &key, &info, columns.data()), KDX_SUCCESS);
    // The key structure is reused, and a count of 1 shows that the call replaces the earlier key
    // instead of adding to it.
    ASSERT_EQ(key.count, 1);
    // A negative value is not a position in columns, so code using the key must test for it before
    // indexing.
    EXPECT_EQ(key.keys[0].column, -2);
}

// The back-end's record hands the lookups and catalog calls to the store.
TEST_F(SchemaStore, TheBackEndRecordRoutesToTheStore) {
    KDXDriver driver{};
    // Fills the record's function pointers; every call below goes through them instead of naming
    // the MD_ functions.
    mg_kdx_init(&driver);
    KDXTableInfo info{};
    EXPECT_EQ(driver.KDXGetTableInfo(nullptr, handle, {.catalog = "sales", .table = "orders"}, &info), KDX_SUCCESS);
    EXPECT_EQ(info.column_count, 4);
    KDXBackendIterator* it = driver.KDXOpenIterator(nullptr, handle);
    ASSERT_NE(it, nullptr);
    CatalogArgs orders{};
    orders.catalog = {"sales", -3};
    orders.table = {"orders", -3};
    ASSERT_EQ(driver.KDXPrimaryKeys(it, orders), KDX_SUCCESS);
    ASSERT_EQ(driver.KDXFetch(it), KDX_SUCCESS);
    char name[64];
    int64_t length = 0;
    EXPECT_EQ(driver.KDXGetData(it, 4, 1, name, sizeof name, &length), KDX_SUCCESS);
    // Comparing as a C string also checks that the text is written with its terminator, which
    // rows() never needs because it uses the length.
    EXPECT_STREQ(name, "_id");
    // A second fetch proves that the primary key has exactly one row.
    EXPECT_EQ(driver.KDXFetch(it), KDX_NO_DATA);
    driver.KDXCloseIterator(it);
}

// A stored path that the server would read as an operator, or with an empty
// component, makes the table unreadable instead of changing a filter; so
// does a column name that its description cannot hold whole.
TEST_F(SchemaStore, PathsThatWouldBeOperatorsAndOverlongNamesAreRefused) {
    int n = 0;
    // One character more than the 127 bytes that a column name may take.
    const std::string long_name(128, 'x');
    const struct {
        std::string name, path, message;
    } cases[] = {
        {"c", "$where", "Invalid field path '$where' of column 'c' in the schema database"},
        {"c", "a.$gt", "Invalid field path 'a.$gt' of column 'c' in the schema database"},
        {"c", "a..b", "Invalid field path 'a..b' of column 'c' in the schema database"},
        {"c", ".a", "Invalid field path '.a' of column 'c' in the schema database"},
        {"c", "a.", "Invalid field path 'a.' of column 'c' in the schema database"},
        {long_name, "x", "Column name '" + long_name + "' in the schema database is longer than 127 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Documents of earlier cases stay in the database, so each case uses its own table name
        // and meets only its own bad column.
        const std::string table = "bad" + std::to_string(n++);
        // Leaves the JSON object open after a comma, so that both inserts can append their own
        // fields and the closing brace. Names and paths are inserted without escaping, so new
        // cases must not contain quotes or backslashes.
        const std::string key = R"({"sql_catalog": "sales", "sql_schema": "dbo", "sql_table": ")" + table + R"(", )";
        tv::testing::insert_json(schema_client(), schema_db, MD_TABLES, key + R"("mongo_name": "orders", "type": "TABLE"})");
        tv::testing::insert_json(schema_client(), schema_db, MD_COLUMNS,
                                 key + R"("index": 1, "sql_name": ")" + c.name + R"(", "mongo_name": ")" + c.path +
                                     R"(", "sql_type": 4, "mongo_type": 16, "visible": true})");
        // Drops messages from the previous case, because the comparison below covers the whole
        // list and so also proves that exactly one message was posted.
        posted.clear();
        EXPECT_EQ(extract_md_schema(handle, nullptr, table.c_str(), "sales"), nullptr);
        EXPECT_EQ(posted, std::vector<std::string>{c.message});
    }
}

} // namespace

int main(int argc, char** argv) {
    // Runs before any test can open a client, since the MongoDB C driver must be initialised
    // before its other functions are used.
    kdx_mongoc_init();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
