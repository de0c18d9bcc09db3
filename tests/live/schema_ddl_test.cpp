// Table definitions through the MongoDB back-end's record of operations,
// with a schema database: what each one leaves in the data database (its
// collections and their indexes, read with listIndexes) and in the schema
// store's documents; the refusals without a schema database; and the undo
// of a statement that fails part-way.
#include "schema_backend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using tv::testing::posted;
using tv::testing::states;
using Rows = std::vector<std::string>;

// Runs the back-end's table operations on a live server and compares what they leave behind with
// lists of text rows. Small builders make zero-filled structures, and the fixture's wrappers pass
// them through the function table that mg_kdx_init fills. The results are then read straight from
// the data and schema databases with mongoc, not through the back-end. Messages and SQLSTATEs pile
// up in two global lists from one call to the next, so a test empties them before a call whose
// posts it compares exactly. A fixture variant connects without a schema database and expects the
// same operations to be refused.
ColumnDefinition column(const char* name, int32_t sql_type, int32_t length = 0, int32_t precision = 0,
                        int32_t scale = 0) {
    ColumnDefinition c{};
    std::snprintf(c.name, sizeof c.name, "%s", name);
    c.sql_type = sql_type;
    c.length = length;
    c.precision = precision;
    c.scale = scale;
    return c;
}

// Also used for index names: create_index and drop_index put the index's name in the `table` field
// of a second record. Every other field stays zero, and the documents checked below still carry
// the data database as catalog and "dbo" as schema.
KDXTableInfo record(const char* name) {
    KDXTableInfo t{};
    std::snprintf(t.table, sizeof t.table, "%s", name);
    return t;
}

// An `ascending` of 0 asks for a descending part: key("b", 0) ends up as b:-1 in the server's
// index and as asc false in the index document.
IndexColumn key(const char* name, int32_t ascending = 1) {
    IndexColumn k{};
    std::snprintf(k.name, sizeof k.name, "%s", name);
    k.ascending = ascending;
    return k;
}

// Each test works in a data database with a unique name, so a check of the whole collection list
// sees only what that test made.
class SchemaDdl : public tv::testing::SchemaBackend {
protected:
    void SetUp() override {
        // Must come before connect, which copies the name into the DATABASE part of the connection
        // string.
        data_database = tv::testing::unique_name("ddl");
        connect(with_schema);
        // A skip or a failed ASSERT inside connect returns only from connect. Without this check
        // SetUp would go on to open an iterator on a handle that may be null.
        if (IsSkipped() || HasFatalFailure()) return;
        mg_kdx_init(&driver);
        it = KDXOpenIterator(nullptr, handle);
    }
    // GoogleTest runs TearDown after a skipped or failed SetUp too, so the iterator, the handle
    // and the connection may each be null here. The order matters: the iterator was opened on the
    // handle and goes first, the data database is dropped while the connection is still up, and
    // the base class disconnects and frees the handle last.
    void TearDown() override {
        if (it) KDXCloseIterator(it);
        if (handle && handle->connection) {
            mongoc_database_t* db = mongoc_client_get_database(handle->connection->client.get(), data_database.c_str());
            mongoc_database_drop_with_opts(db, nullptr, nullptr);
            mongoc_database_destroy(db);
        }
        SchemaBackend::TearDown();
    }
    // The two lists are filled together, one entry each per post, so they are emptied together to
    // keep their positions matching.
    void clear_posts() {
        posted.clear();
        states.clear();
    }

    // Collections of the data database.
    std::vector<std::string> collections() {
        mongoc_database_t* db = mongoc_client_get_database(handle->connection->client.get(), data_database.c_str());
        char** names = mongoc_database_get_collection_names_with_opts(db, nullptr, nullptr);
        std::vector<std::string> out;
        // The array ends with a null pointer, and mongoc returns null in place of the array on an
        // error; the loop condition covers both.
        for (char** n = names; n && *n; ++n) out.push_back(*n);
        // The server promises no order for the names, and the tests compare whole lists.
        std::sort(out.begin(), out.end());
        bson_strfreev(names);
        mongoc_database_destroy(db);
        return out;
    }
    // The indexes of a data collection as "name key [unique]", by name.
    Rows indexes(const char* collection) {
        mongoc_collection_t* c =
            mongoc_client_get_collection(handle->connection->client.get(), data_database.c_str(), collection);
        mongoc_cursor_t* cursor = mongoc_collection_find_indexes_with_opts(c, nullptr);
        const bson_t* document;
        Rows out;
        // The document belongs to the cursor and is valid only until the next call, so each row is
        // built as a string of its own.
        while (mongoc_cursor_next(cursor, &document)) {
            bson_iter_t i;
            std::string row;
            if (bson_iter_init_find(&i, document, "name")) row = bson_iter_utf8(&i, nullptr);
            if (bson_iter_init_find(&i, document, "key")) {
                uint32_t length;
                const uint8_t* data;
                bson_iter_document(&i, &length, &data);
                bson_t key;
                // A view of the bytes inside the cursor's document: nothing is copied, so there is
                // nothing to destroy.
                bson_init_static(&key, data, length);
                row += " ";
                bson_iter_t k;
                bson_iter_init(&k, &key);
                // Each key field is followed by a comma, the last one too. A unique index ux on c
                // gives "ux c:1, unique", and an index on a and descending b ends in "a:1,b:-1,".
                while (bson_iter_next(&k))
                    row += std::string(bson_iter_key(&k)) + ":" + std::to_string(bson_iter_as_int64(&k)) + ",";
            }
            if (bson_iter_init_find(&i, document, "unique") && bson_iter_as_bool(&i)) row += " unique";
            out.push_back(row);
        }
        mongoc_cursor_destroy(cursor);
        mongoc_collection_destroy(c);
        // Byte order: capitals sort before the underscore and the underscore before small letters,
        // so expected rows run ID_, PK_, _id_, ux.
        std::sort(out.begin(), out.end());
        return out;
    }
    // The chosen fields of the schema documents of a table, "|"-joined
    // ("-" for a missing field), in `index` order, then by index name.
    Rows documents(const char* collection, const char* table, const std::vector<const char*>& fields) {
        mongoc_collection_t* c = mongoc_client_get_collection(schema_client(), schema_db.c_str(), collection);
        bson_t* filter = BCON_NEW("sql_table", BCON_UTF8(table));
        // index_name is the first sort key, which keeps the parts of one index together, ordered
        // by position within it. The column documents that map_table writes have no index_name, so
        // they tie on it and come out by `index` alone.
        bson_t* opts = BCON_NEW("sort", "{", "index_name", BCON_INT32(1), "index", BCON_INT32(1), "}");
        mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(c, filter, opts, nullptr);
        const bson_t* document;
        Rows out;
        while (mongoc_cursor_next(cursor, &document)) {
            out.push_back(tv::testing::joined_fields(document, fields));
        }
        mongoc_cursor_destroy(cursor);
        bson_destroy(opts);
        bson_destroy(filter);
        mongoc_collection_destroy(c);
        return out;
    }
    void data_insert(const char* collection, const std::string& json) {
        tv::testing::insert_json(handle->connection->client.get(), data_database, collection, json);
    }
    void schema_insert(const char* collection, const std::string& json) {
        tv::testing::insert_json(schema_client(), schema_db, collection, json);
    }
    // The documents of a data collection as relaxed JSON without _id.
    Rows data(const char* collection) {
        mongoc_collection_t* c =
            mongoc_client_get_collection(handle->connection->client.get(), data_database.c_str(), collection);
        // An empty filter matches every document. It lives on the stack and owns no heap memory,
        // so only opts is destroyed below.
        bson_t filter = BSON_INITIALIZER;
        // _id is left out because the inserted documents do not set one and its value differs on
        // each run. Sorting by n gives documents that have that field a fixed order.
        bson_t* opts = BCON_NEW("projection", "{", "_id", BCON_INT32(0), "}", "sort", "{", "n", BCON_INT32(1), "}");
        mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(c, &filter, opts, nullptr);
        const bson_t* document;
        Rows out;
        while (mongoc_cursor_next(cursor, &document)) {
            char* json = bson_as_relaxed_extended_json(document, nullptr);
            out.push_back(json);
            bson_free(json);
        }
        mongoc_cursor_destroy(cursor);
        bson_destroy(opts);
        mongoc_collection_destroy(c);
        return out;
    }
    // A table key in the schema documents' form.
    std::string key_of(const char* table) const {
        // Returns the three members without braces, so a caller puts "{" in front and continues
        // with a comma and its own fields.
        return R"("sql_catalog": ")" + data_database + R"(", "sql_schema": "dbo", "sql_table": ")" + table + R"(")";
    }
    // A table mapped by hand, as the schema editor writes one: SQL table
    // `table` reads collection `collection`; columns as "sql:mongo:index".
    void map_table(const char* table, const char* collection, const std::vector<std::string>& columns) {
        // Writes schema documents only. The collection itself exists only if the test also inserts
        // data into it.
        schema_insert(MD_TABLES, "{" + key_of(table) + R"(, "mongo_name": ")" + collection +
                                     R"(", "mongo_database": ")" + data_database + R"(", "type": "TABLE"})");
        for (const std::string& c : columns) {
            // The first and last colons split the text. In "city:addr_city:2" they stand at 4 and
            // 14, so the SQL name is "city", the field is the 9 characters from position 5,
            // "addr_city", and the index is "2". The index goes into the JSON without quotes and
            // is stored as a number.
            const size_t a = c.find(':'), b = c.rfind(':');
            schema_insert(MD_COLUMNS, "{" + key_of(table) + R"(, "index": )" + c.substr(b + 1) +
                                          R"(, "sql_name": ")" + c.substr(0, a) + R"(", "mongo_name": ")" +
                                          c.substr(a + 1, b - a - 1) +
                                          R"(", "sql_type": 4, "mongo_type": 16, "visible": true})");
        }
    }
    // The vectors are taken by value, which gives the driver writable arrays that last for the
    // call. The copies are shallow: a column's default_value and a constraint's columns still
    // point at the caller's objects, which must outlive the call.
    int create_table(const char* name, std::vector<ColumnDefinition> columns, std::vector<ColumnDefinition> keys = {},
                     std::vector<TableConstraint> constraints = {}) {
        KDXTableInfo t = record(name);
        return driver.KDXCreateTable(it, &t, static_cast<int32_t>(columns.size()), columns.data(),
                                     static_cast<int32_t>(keys.size()), keys.data(),
                                     static_cast<int32_t>(constraints.size()), constraints.data());
    }
    int drop_table(const char* name) {
        KDXTableInfo t = record(name);
        return driver.KDXDropTable(it, &t);
    }
    // An empty index name asks the back-end to generate one. The keys are passed in index order,
    // and their positions in the index documents count from 1.
    int create_index(const char* table, const char* index, int32_t non_unique, std::vector<IndexColumn> keys) {
        KDXTableInfo t = record(table), i = record(index);
        return driver.KDXCreateIndex(it, &t, &i, non_unique, static_cast<int32_t>(keys.size()), keys.data());
    }
    int drop_index(const char* table, const char* index) {
        KDXTableInfo t = record(table), i = record(index);
        // The index record comes before the table record here, the reverse of KDXCreateIndex. Both
        // have the same type, so the compiler would not notice a swap.
        return driver.KDXDropIndex(it, &i, &t);
    }
    int add_column(const char* table, std::vector<ColumnDefinition> columns) {
        KDXTableInfo t = record(table);
        return driver.KDXAddColumn(it, &t, static_cast<int32_t>(columns.size()), columns.data());
    }
    int drop_column(const char* table, const char* name) {
        KDXTableInfo t = record(table);
        return driver.KDXDropColumn(it, &t, name, 1);
    }
    std::string db(const std::string& rest) const { return data_database + rest; }
    // An index name the back-end makes: prefix, catalog, rest.
    std::string named(const char* prefix, const std::string& rest) const { return prefix + data_database + rest; }

    // Read by SetUp, so a derived fixture has to change it before calling SchemaDdl::SetUp.
    bool with_schema = true;
    KDXDriver driver{};
    // Stays null when SetUp returns early, which TearDown checks.
    KDXIterator* it = nullptr;
};

// The order of these names is the order of the parts in a row. The first three are the position
// and the two names; the other six match Case::stored in the first test. The varchar column reads
// "11|c_varchar|c_varchar|12|2|true|20|-|-".
const std::vector<const char*> column_fields = {"index", "sql_name", "mongo_name", "sql_type", "mongo_type",
                                                "visible", "length", "precision", "scale"};
// One row per indexed column, not per index: an index on two columns gives two rows with the same
// index_name.
const std::vector<const char*> index_fields = {"index_name", "sql_col_name", "index", "primary", "unique", "asc",
                                               "native_id"};

// One table with a column for each SQL type, so that a single statement shows how each type is
// recorded. Its key, constraints and default are then checked in the posts, the server's indexes
// and the index documents.
TEST_F(SchemaDdl, CreateTableWithEachTypeKeyUniqueNotNullAndDefault) {
    struct Case {
        ColumnDefinition definition;
        const char* stored; // the columns document's fields after index and names
    };
    // A length, precision or scale of 0 is expected to be missing from the document, hence the
    // "-". The numeric and decimal columns share mongo_type 2 with the character ones but keep
    // precision and scale instead of a length.
    const std::vector<Case> cases = {
        {column("c_int", 4), "4|16|true|-|-|-"},
        {column("c_small", 5), "5|16|true|-|-|-"},
        {column("c_tiny", -6), "-6|16|true|-|-|-"},
        {column("c_big", -5), "-5|18|true|-|-|-"},
        {column("c_float", 6), "6|1|true|-|-|-"},
        {column("c_real", 7), "7|1|true|-|-|-"},
        {column("c_double", 8), "8|1|true|-|-|-"},
        {column("c_numeric", 2, 0, 10, 2), "2|2|true|-|10|2"},
        {column("c_decimal", 3, 0, 12, 4), "3|2|true|-|12|4"},
        {column("c_char", 1, 10), "1|2|true|10|-|-"},
        {column("c_varchar", 12, 20), "12|2|true|20|-|-"},
        {column("c_wchar", -8, 5), "-8|2|true|5|-|-"},
        {column("c_wvarchar", -9, 30), "-9|2|true|30|-|-"},
        {column("c_long", -1), "-1|2|true|-|-|-"},
        {column("c_bit", -7), "-7|8|true|-|-|-"},
        {column("c_binary", -2, 16), "-2|5|true|16|-|-"},
        {column("c_varbinary", -3, 32), "-3|5|true|32|-|-"},
        {column("c_longbinary", -4), "-4|5|true|-|-|-"},
        {column("c_date", 91), "91|9|true|-|-|-"},
        {column("c_time", 92), "92|9|true|-|-|-"},
        {column("c_timestamp", 93), "93|9|true|-|-|-"},
    };
    std::vector<ColumnDefinition> definitions;
    Rows expected;
    // The size after push_back is the column's position counted from 1, so c_int expects a row
    // starting with "1|c_int|c_int|".
    for (const Case& c : cases) {
        definitions.push_back(c.definition);
        expected.push_back(std::to_string(definitions.size()) + "|" + c.definition.name + "|" + c.definition.name +
                           "|" + c.stored);
    }
    // Only the presence of a default matters, so an empty value is enough. The column keeps a
    // pointer to it, so it has to live until create_table returns.
    Value some_default{};
    definitions[0].not_null = 1;
    definitions[10].default_value = &some_default;
    TableConstraint unique{};
    unique.kind = TABLE_CONSTRAINT_UNIQUE;
    unique.column_count = 1;
    // Points into the vector, which is valid because definitions is complete and does not grow
    // again.
    unique.columns = &definitions[10];
    // UNIQUE over the key's column is kept by the key's index: no second one.
    TableConstraint unique_key = unique;
    unique_key.columns = &definitions[0];
    // The UNIQUE over c_varchar is given twice, and the checks below expect a single index for it.
    // The unenforced NOT NULL and the unkept DEFAULT are warnings: the table is made, and the
    // result is success with information.
    ASSERT_EQ(create_table("t", definitions, {definitions[0]}, {unique, unique_key, unique}), KDX_SUCCESS_WITH_INFO)
        << posted[0];
    EXPECT_EQ(posted, (Rows{"NOT NULL of column 'c_int' is not enforced", "DEFAULT of column 'c_varchar' is not kept"}));
    EXPECT_EQ(states, (Rows{"01000", "01000"}));

    EXPECT_EQ(collections(), Rows{"t"});
    EXPECT_EQ(indexes("t"), (Rows{named("ID_", "_dbo_t_c_varchar c_varchar:1, unique"),
                                  "PK_" + data_database + "_dbo_t c_int:1, unique", "_id_ _id:1,"}));
    EXPECT_EQ(documents(MD_TABLES, "t", {"sql_catalog", "sql_schema", "mongo_name", "mongo_database", "type"}),
              Rows{db("|dbo|t|") + data_database + "|TABLE"});
    EXPECT_EQ(documents(MD_COLUMNS, "t", column_fields), expected);
    // The key's index and the UNIQUE index are both unique; only `primary` tells them apart.
    EXPECT_EQ(documents(MD_INDEX, "t", index_fields),
              (Rows{named("ID_", "_dbo_t_c_varchar|c_varchar|1|false|true|true|false"),
                    "PK_" + data_database + "_dbo_t|c_int|1|true|true|true|false"}));

    // The table is found by the next lookup, with its key.
    KDXTableInfo info{};
    ASSERT_EQ(MD_KDXGetTableInfo(nullptr, handle, {.table = "t", .table_quoted = true}, &info), KDX_SUCCESS);
    EXPECT_EQ(info.column_count, static_cast<int32_t>(cases.size()));
    EXPECT_EQ(info.key_count, 1);
}

TEST_F(SchemaDdl, AnExistingCollectionIsAdoptedOnlyWhenAllowed) {
    // The insert is what creates the collection, without any schema document for it.
    data_insert("t", R"({"n": 1})");
    ASSERT_EQ(create_table("t", {column("a", 4)}, {column("a", 4)}), KDX_ERROR);
    ASSERT_EQ(posted.size(), 1u);
    // rfind with a start position of 0 can match only at the beginning, so this tests a prefix.
    // The rest of the message is left unchecked.
    EXPECT_EQ(posted[0].rfind("An error occurred: ", 0), 0u) << posted[0];
    EXPECT_TRUE(documents(MD_TABLES, "t", {"sql_table"}).empty());
    EXPECT_EQ(data("t"), Rows{R"({ "n" : 1 })"});

    clear_posts();
    // Set directly on the open connection, and it stays set for the DROP TABLE at the end of this
    // test.
    handle->connection->create_on_existing = 1;
    ASSERT_EQ(create_table("t", {column("a", 4)}, {column("a", 4)}), KDX_SUCCESS_WITH_INFO);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].rfind("Warning: ", 0), 0u) << posted[0];
    EXPECT_NE(posted[0].find(" :used existing collection"), std::string::npos) << posted[0];
    EXPECT_EQ(indexes("t"), Rows{"_id_ _id:1,"}); // left as it was
    // The store records the key on a although the adopted collection got no index for it.
    EXPECT_EQ(documents(MD_INDEX, "t", {"sql_col_name", "primary"}), Rows{"a|true"});
    EXPECT_EQ(data("t"), Rows{R"({ "n" : 1 })"});

    // With the data source keeping collections, DROP TABLE only forgets.
    clear_posts();
    ASSERT_EQ(drop_table("t"), KDX_SUCCESS);
    EXPECT_EQ(collections(), Rows{"t"});
    EXPECT_TRUE(documents(MD_COLUMNS, "t", {"sql_name"}).empty());
}

// Each refused statement must leave both databases untouched, so the collections and the table
// documents are checked once after the whole loop.
TEST_F(SchemaDdl, WhatCannotBeKeptOrNamedIsRefusedBeforeAnythingIsMade) {
    TableConstraint check{};
    check.kind = TABLE_CONSTRAINT_CHECK;
    // check_text is a pointer to non-const char, hence the cast for a literal.
    check.check_text = const_cast<char*>("a > 0");
    struct Case {
        const char* table;
        const char* column;
        std::vector<TableConstraint> constraints;
        const char* state;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"t", "a", {check}, "HYC00", "CHECK constraints are not supported"},
        {"t", "$where", {}, "HY000", "Column name '$where' cannot name a MongoDB field"},
        {"t", "a.b", {}, "HY000", "Column name 'a.b' cannot name a MongoDB field"},
        {"t$x", "a", {}, "HY000", "Table name 't$x' cannot name a MongoDB collection"},
        {"system.t", "a", {}, "HY000", "Table name 'system.t' cannot name a MongoDB collection"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        clear_posts();
        EXPECT_EQ(create_table(c.table, {column(c.column, 4)}, {}, c.constraints), KDX_ERROR);
        EXPECT_EQ(posted, Rows{c.message});
        EXPECT_EQ(states, Rows{c.state});
    }
    EXPECT_TRUE(collections().empty());
    EXPECT_TRUE(documents(MD_TABLES, "t", {"sql_table"}).empty());

    // ADD COLUMN has no constraint list in its call; a constraint on the new column shows only as
    // this flag.
    ColumnDefinition with_constraint = column("b", 4);
    with_constraint.constraint_flag = 1;
    // The table has to exist first, so that the refusal that follows is about the constraint and
    // not about a missing table.
    ASSERT_EQ(create_table("t", {column("a", 4)}), KDX_SUCCESS);
    clear_posts();
    EXPECT_EQ(add_column("t", {with_constraint}), KDX_ERROR);
    EXPECT_EQ(states, Rows{"HYC00"});
    EXPECT_EQ(documents(MD_COLUMNS, "t", {"sql_name"}), Rows{"a"});
}

// A CREATE TABLE whose second column document cannot be written (a
// duplicate name) leaves no collection and no document behind, and an
// undo never removes what existed before the statement.
TEST_F(SchemaDdl, AStatementThatFailsPartWayUndoesWhatItDid) {
    ASSERT_EQ(create_table("t", {column("a", 4), column("a", 12, 5)}, {column("a", 4)}), KDX_ERROR);
    ASSERT_FALSE(posted.empty());
    // 11000 is MongoDB's duplicate key code: the second column named "a" collides with the first
    // one's document.
    EXPECT_EQ(posted[0].rfind("Insert error [11000,", 0), 0u) << posted[0];
    EXPECT_TRUE(collections().empty());
    for (const char* c : {MD_TABLES, MD_COLUMNS, MD_INDEX}) EXPECT_TRUE(documents(c, "t", {"sql_table"}).empty()) << c;

    // A UNIQUE index that the documents break: the server's reason, and
    // neither an index nor index documents.
    ASSERT_EQ(create_table("u", {column("n", 4), column("v", 4)}), KDX_SUCCESS);
    data_insert("u", R"({"n": 1, "v": 7})");
    // Both documents have v 7, so a unique index on v cannot be built; n differs only to tell them
    // apart.
    data_insert("u", R"({"n": 2, "v": 7})");
    clear_posts();
    EXPECT_EQ(create_index("u", "uv", 0, {key("v")}), KDX_ERROR);
    ASSERT_EQ(posted.size(), 1u);
    // The reason is the server's: the same index asked for directly fails so.
    mongoc_collection_t* u = mongoc_client_get_collection(handle->connection->client.get(), data_database.c_str(), "u");
    // The same key, name and unique option that create_index asked for, sent past the back-end to
    // get the server's own error for comparison.
    bson_t* command = BCON_NEW("createIndexes", "u", "indexes", "[", "{", "key", "{", "v", BCON_INT32(1), "}", "name",
                               "uv", "unique", BCON_BOOL(true), "}", "]");
    bson_error_t error;
    EXPECT_FALSE(mongoc_collection_command_simple(u, command, nullptr, nullptr, &error));
    // Told by its state, which the server's code decides: the reason's
    // text may name what the server made of it (a constraint numbered
    // anew each time).
    EXPECT_EQ(posted[0].rfind("An error occurred: ", 0), 0u) << posted[0];
    EXPECT_GT(posted[0].size(), std::string("An error occurred: ").size()) << "the server's reason";
    EXPECT_EQ(states[0], kdx_error_state(error).sqlstate) << error.code << " " << error.message;
    bson_destroy(command);
    mongoc_collection_destroy(u);
    EXPECT_EQ(indexes("u"), Rows{"_id_ _id:1,"});
    EXPECT_TRUE(documents(MD_INDEX, "u", {"index_name"}).empty());

    // CREATE TABLE of a name the store knows already (mapped to another
    // collection): the collection it made goes, the table's documents stay.
    map_table("v", "elsewhere", {"n:n:1"});
    clear_posts();
    // No collection named v exists yet, so the statement gets as far as making one before the
    // store refuses the second table document for v.
    EXPECT_EQ(create_table("v", {column("z", 4)}), KDX_ERROR);
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted[0].rfind("Insert error [11000,", 0), 0u) << posted[0];
    EXPECT_EQ(collections(), Rows{"u"});
    EXPECT_EQ(documents(MD_TABLES, "v", {"mongo_name"}), Rows{"elsewhere"});
    // The hand-mapped column n is still there and z is not: the undo removed only what this
    // statement had written.
    EXPECT_EQ(documents(MD_COLUMNS, "v", {"sql_name"}), Rows{"n"});

    // CREATE TABLE over a collection that was there, adopted as the data
    // source allows: the undo leaves the collection and its documents.
    data_insert("w", R"({"n": 5})");
    handle->connection->create_on_existing = 1;
    clear_posts();
    // The repeated column name makes the statement fail after the collection has been adopted, the
    // same failure as at the start of this test.
    EXPECT_EQ(create_table("w", {column("a", 4), column("a", 12, 5)}), KDX_ERROR);
    EXPECT_EQ(collections(), (Rows{"u", "w"}));
    EXPECT_EQ(data("w"), Rows{R"({ "n" : 5 })"});
    for (const char* c : {MD_TABLES, MD_COLUMNS, MD_INDEX}) EXPECT_TRUE(documents(c, "w", {"sql_table"}).empty()) << c;
}

TEST_F(SchemaDdl, DropTableDropsTheMappedCollection) {
    // SQL table alias reads collection real; a collection named alias
    // exists too and belongs to nobody.
    data_insert("real", R"({"n": 1})");
    data_insert("alias", R"({"n": 2})");
    map_table("alias", "real", {"n:n:1"});
    // The collection to drop comes from the table document's mongo_name, here "real", and not from
    // the SQL name.
    ASSERT_EQ(drop_table("alias"), KDX_SUCCESS) << posted[0];
    EXPECT_EQ(collections(), Rows{"alias"});
    for (const char* c : {MD_TABLES, MD_COLUMNS}) EXPECT_TRUE(documents(c, "alias", {"sql_table"}).empty()) << c;

    // Two tables reading one collection: dropping one keeps the data.
    data_insert("shared", R"({"n": 3})");
    map_table("one", "shared", {"n:n:1"});
    map_table("two", "shared", {"n:n:1"});
    // The documents of table two still name the collection, so it stays. Dropping two, its last
    // reader, removes it.
    ASSERT_EQ(drop_table("one"), KDX_SUCCESS);
    EXPECT_EQ(data("shared"), Rows{R"({ "n" : 3 })"});
    ASSERT_EQ(drop_table("two"), KDX_SUCCESS);
    EXPECT_EQ(collections(), Rows{"alias"});

    clear_posts();
    EXPECT_EQ(drop_table("missing"), KDX_ERROR);
    // 42S02 is ODBC's state for a table that is not found.
    EXPECT_EQ(states, Rows{"42S02"});
}

TEST_F(SchemaDdl, IndexesAreMadeOnTheMappedFieldsAndDropped) {
    ASSERT_EQ(create_table("t", {column("a", 4), column("b", 12, 10), column("c", 4)}), KDX_SUCCESS);
    // Without a name: the generated one, a descending part.
    ASSERT_EQ(create_index("t", "", 1, {key("a"), key("b", 0)}), KDX_SUCCESS) << posted[0];
    // The generated name joins the prefix, catalog, schema, table and the key columns in index
    // order.
    const std::string generated = named("ID_", "_dbo_t_a_b");
    ASSERT_EQ(create_index("t", "ux", 0, {key("c")}), KDX_SUCCESS);
    EXPECT_EQ(indexes("t"), (Rows{generated + " a:1,b:-1,", "_id_ _id:1,", "ux c:1, unique"}));
    EXPECT_EQ(documents(MD_INDEX, "t", {"index_name", "sql_col_name", "index", "primary", "unique", "asc"}),
              (Rows{generated + "|a|1|false|false|true", generated + "|b|2|false|false|false", "ux|c|1|false|true|true"}));

    clear_posts();
    EXPECT_EQ(create_index("t", "ux", 0, {key("a")}), KDX_ERROR);
    // 42S11 is ODBC's state for an index that already exists: the name alone decides, although
    // this request keys a and the existing ux keys c.
    EXPECT_EQ(states, Rows{"42S11"});
    clear_posts();
    EXPECT_EQ(create_index("t", "bad", 1, {key("nope")}), KDX_ERROR);
    // 42S22 is ODBC's state for a column that is not found; the name is looked up among the
    // table's SQL columns.
    EXPECT_EQ(states, Rows{"42S22"});

    ASSERT_EQ(drop_index("t", "ux"), KDX_SUCCESS);
    EXPECT_EQ(indexes("t"), (Rows{generated + " a:1,b:-1,", "_id_ _id:1,"}));
    // The generated name appears twice because the index has two columns and so two documents.
    EXPECT_EQ(documents(MD_INDEX, "t", {"index_name"}), (Rows{generated, generated}));
    clear_posts();
    EXPECT_EQ(drop_index("t", "ux"), KDX_ERROR);
    // 42S12 is ODBC's state for an index that is not found.
    EXPECT_EQ(states, Rows{"42S12"});

    // An index of a mapped table keys the field its column reads.
    map_table("m", "real", {"city:addr_city:1"});
    data_insert("real", R"({"addr_city": "x"})");
    // The request names the SQL column city, and the server's index has to be on addr_city, the
    // field that column is mapped to.
    ASSERT_EQ(create_index("m", "by_city", 1, {key("city")}), KDX_SUCCESS);
    EXPECT_EQ(indexes("real"), (Rows{"_id_ _id:1,", "by_city addr_city:1,"}));
    ASSERT_EQ(drop_index("m", "by_city"), KDX_SUCCESS);
    EXPECT_EQ(indexes("real"), Rows{"_id_ _id:1,"});
}

TEST_F(SchemaDdl, AddAndDropColumn) {
    // Positions with gaps: the new column follows the highest.
    map_table("m", "real", {"n:n:1", "city:addr_city:2", "k:k:3", "also:shared:4", "again:shared:6"});
    // The key and the index exist only as schema documents, with no such index on the server, so
    // the refusals below rest on the store alone.
    schema_insert(MD_INDEX, "{" + key_of("m") + R"(, "sql_col_name": "k", "index": 1, "index_name": "PK", "primary": true, "unique": true, "asc": true, "native_id": false})");
    schema_insert(MD_INDEX, "{" + key_of("m") + R"(, "sql_col_name": "n", "index": 1, "index_name": "ix", "primary": false, "unique": false, "asc": true, "native_id": false})");
    data_insert("real", R"({"n": 1, "addr_city": "x", "city": "kept", "k": 1, "shared": 5})");
    ASSERT_EQ(add_column("m", {column("extra", 12, 8)}), KDX_SUCCESS);
    // Five columns are mapped but the highest position is 6, so the new one gets 7 and not 6. It
    // sorts last, at offset 5 after the five mapped rows.
    EXPECT_EQ(documents(MD_COLUMNS, "m", {"index", "sql_name"}).at(5), "7|extra");

    struct Refusal {
        const char* column;
        std::string message;
    };
    // k also has an index document, but the expected message names the primary key, not the index.
    const std::vector<Refusal> refusals = {
        {"nope", "Column 'nope' not found in table 'm'"},
        {"k", "Column 'k' part of primary key in table 'm'"},
        {"n", "Column 'n' part of index in table 'm'"},
    };
    for (const Refusal& r : refusals) {
        clear_posts();
        EXPECT_EQ(drop_column("m", r.column), KDX_ERROR);
        EXPECT_EQ(posted, Rows{r.message});
    }
    // The five mapped columns and "extra": none of the refused drops removed a document.
    EXPECT_EQ(documents(MD_COLUMNS, "m", {"sql_name"}).size(), 6u);

    // The field the column reads goes; a field of the SQL name stays.
    ASSERT_EQ(drop_column("m", "city"), KDX_SUCCESS);
    // Column city reads addr_city, so that field is gone. The field that happens to be named
    // "city" is not read by it and is kept.
    EXPECT_EQ(data("real"), Rows{R"({ "n" : 1, "city" : "kept", "k" : 1, "shared" : 5 })"});
    // A field another column still reads stays.
    ASSERT_EQ(drop_column("m", "also"), KDX_SUCCESS);
    // Columns also and again both read "shared", so dropping also removes its column document and
    // leaves the data alone.
    EXPECT_EQ(data("real"), Rows{R"({ "n" : 1, "city" : "kept", "k" : 1, "shared" : 5 })"});
    EXPECT_EQ(documents(MD_COLUMNS, "m", {"sql_name"}), (Rows{"n", "k", "again", "extra"}));

    map_table("single", "solo", {"only:only:1"});
    clear_posts();
    // Collection solo was never created, so the refusal depends only on the column documents.
    EXPECT_EQ(drop_column("single", "only"), KDX_ERROR);
    EXPECT_EQ(posted, Rows{"Can't delete last column in table 'single'"});
}

// The same fixture connected without a schema database. The helpers that read or write schema
// documents need the schema connection, so the test here looks only at the data database and the
// posts.
class SchemaDdlWithoutSchema : public SchemaDdl {
protected:
    void SetUp() override {
        with_schema = false;
        SchemaDdl::SetUp();
    }
};

TEST_F(SchemaDdlWithoutSchema, TableDefinitionsAreRefusedTransactionsAndGrantsDoNothing) {
    // A braced list is evaluated from left to right, so the six statements run in this order while
    // the vector is being built, each one adding to `posted`.
    const std::vector<std::pair<const char*, int>> calls = {
        {"CREATE TABLE", create_table("t", {column("a", 4)})},
        {"DROP TABLE", drop_table("t")},
        {"CREATE INDEX", create_index("t", "i", 1, {key("a")})},
        {"DROP INDEX", drop_index("t", "i")},
        {"ADD COLUMN", add_column("t", {column("b", 4)})},
        {"DROP COLUMN", drop_column("t", "a")},
    };
    for (const auto& [statement, result] : calls) EXPECT_EQ(result, KDX_ERROR) << statement;
    // One post per refused call and no others; the list was empty at the start because connect
    // clears it.
    EXPECT_EQ(posted, Rows(calls.size(), "DDL not available without external schema"));
    EXPECT_TRUE(collections().empty());

    clear_posts();
    KDXTableInfo t = record("t");
    // Transactions, grants and revokes report success and post nothing, unlike the table
    // definitions above.
    EXPECT_EQ(driver.KDXStartTransaction(nullptr, handle), KDX_SUCCESS);
    EXPECT_EQ(driver.KDXEndTransaction(nullptr, handle, 1), KDX_SUCCESS);
    EXPECT_EQ(driver.KDXGrant(it, &t, nullptr), KDX_SUCCESS);
    EXPECT_EQ(driver.KDXRevoke(it, &t, nullptr), KDX_SUCCESS);
    EXPECT_TRUE(posted.empty());
}

} // namespace

int main(int argc, char** argv) {
    // Comes before the tests start, and so before connect and the fixture's helpers make their
    // first mongoc calls.
    kdx_mongoc_init();
    ::testing::InitGoogleTest(&argc, argv);
    // The result becomes the exit status, which is how ctest learns of a failed test.
    return RUN_ALL_TESTS();
}
