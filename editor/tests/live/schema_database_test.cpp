// The schema database against the live test server: connecting, each
// classification and the start-up's answer to it, creation with its
// collections and unique indexes, and synchronisation with the data
// collections.
#include "editor_fixture.h"

#include <algorithm>
#include <sstream>

namespace {

using editor_testing::EditorDatabases;
using editor_testing::normal;
using editor_testing::scripted_prompter;

// Tests the schema store and the start-up on databases held by a live server. Direct tests call
// connect() and then work on the fixture's shared `info` record through classify() and create().
// Start-up tests go through start() or run_startup() with a fresh record and a prompter that holds
// the scripted answers. Both ways meet only in the server's databases, so what one wrote can be
// checked with the other, or with read() and collections(). Several tests are sequences in which
// each step starts from the state the step before left behind.
class EditorSchemaDatabase : public EditorDatabases {
protected:
    // The classification is taken from the code, not from validateSchema's return value, which is
    // dropped. The call also affects `info`: tests read info.mode and info.data_collections after
    // it.
    int classify() {
        int code = 0;
        SchemaStore::validateSchema(info, &code);
        return code;
    }
    // Must return void, because the ASSERT macros leave the function with a plain return. Any
    // schema collections already there need not be removed first: one test calls this over empty
    // ones.
    void create() {
        int code = 0;
        ASSERT_TRUE(SchemaStore::createSchema(info, &code)) << code;
        ASSERT_EQ(code, SCHEMA_OK);
    }
    // The filter with $ne also matches documents that have no virtual_array field, as the ones
    // built by table_doc() have none. Sorting makes the comparison independent of the order in
    // which tables were stored: the documents share catalog and schema, so "orders" comes before
    // "people".
    std::vector<std::string> mapped_tables() {
        std::vector<std::string> names;
        for (const std::string& d : read(schema_db, "tables", R"({"virtual_array": {"$ne": true}})"))
            names.push_back(d);
        std::sort(names.begin(), names.end());
        return names;
    }
    // The document expected for an ordinary collection: SQL table and Mongo name are both the
    // collection's own name. It has no virtual_array field.
    std::string table_doc(const std::string& collection) {
        return normal(R"({"sql_catalog": ")" + data_db + R"(", "sql_schema": "dbo", "sql_table": ")" + collection +
                      R"(", "mongo_name": ")" + collection + R"(", "mongo_database": ")" + data_db +
                      R"(", "type": "TABLE"})");
    }
    // The start-up as the program runs it, on the arguments that point at
    // this test's databases.
    startup_result start(scripted_prompter& ui, DBINFO& record) {
        // The first entry stands in the place of the program name. Both sides use the same server,
        // so data and schema differ only in the database name.
        std::vector<std::string> arguments = {"tvmgse", "-ds", server.address(), "-db", data_db,
                                              "-ss", server.address(), "-sc", schema_db};
        // An empty stream, so the start-up can read nothing from it and has only the arguments to
        // go by.
        std::istringstream none;
        return run_startup(arguments, none, record, ui);
    }
};

TEST_F(EditorSchemaDatabase, ConnectsBothEndpoints) {
    connect_report report;
    // Called directly instead of through connect(), to get the report, which tells the result for
    // each side separately.
    EXPECT_TRUE(SchemaStore::connectDatabases(info, &report));
    EXPECT_TRUE(report.data_connected && report.schema_connected);
    EXPECT_TRUE(info.data_client && info.schema_client && info.data_db && info.schema_db);
}

TEST_F(EditorSchemaDatabase, ConnectionFailuresAndTheirBoxes) {
    // No server listens on port 1 here: the schema side cannot connect.
    DBINFO record;
    scripted_prompter ui;
    std::vector<std::string> arguments = {"tvmgse", "-ds", server.address(), "-db", data_db, "-ss", "127.0.0.1:1",
                                          "-sc", schema_db};
    std::istringstream none;
    startup_result r = run_startup(arguments, none, record, ui);
    EXPECT_EQ(r.status, startup_status::refused);
    // ASSERT, because the lines below index the first box and its detail text; with none shown
    // they would read past the end.
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0], "error: Could not connect to Schema - '" + schema_db + "'");
    EXPECT_NE(ui.details[0].find("MongoDB Error:"), std::string::npos);
    EXPECT_NE(ui.details[0].find("Please press OK to exit."), std::string::npos);

    // No schema name: the user may view the data anyway.
    for (const bool yes : {true, false}) {
        DBINFO viewer;
        // One scripted answer for the one question expected. Shown texts carry a prefix for their
        // kind: "ask: " for a question, "error: " for a refusal.
        scripted_prompter asked({yes});
        // The same list without -ss and -sc, so the data side is complete and only the schema is
        // undefined.
        arguments = {"tvmgse", "-ds", server.address(), "-db", data_db};
        insert(data_db, "visible", R"({"a": 1})");
        r = run_startup(arguments, none, viewer, asked);
        ASSERT_EQ(asked.shown.size(), 1u);
        EXPECT_EQ(asked.shown[0], "ask: A schema name is not defined for the datasource.");
        if (yes) {
            EXPECT_EQ(r.status, startup_status::ready);
            EXPECT_EQ(r.window_title, "Tervale MongoDB Schema Editor (View Only Mode)");
            EXPECT_EQ(viewer.mode, MODE_VIEW_ONLY);
            ASSERT_EQ(viewer.catalog.catalogs.size(), 1u);
            // With no schema to read, the catalog can only come from the data database itself, so
            // it lists the collection just inserted.
            EXPECT_EQ(viewer.catalog.catalogs[0].schemas[0].tables, std::vector<std::string>{"visible"});
        } else {
            EXPECT_EQ(r.status, startup_status::declined);
        }
    }
}

TEST_F(EditorSchemaDatabase, MissingSchemaIsCreatedWithItsCollectionsAndUniqueIndexes) {
    insert(data_db, "people", R"({"name": "Ann", "age": 41})");
    insert(data_db, "orders", R"({"total": 2.5})");
    connect();
    EXPECT_EQ(classify(), SCHEMA_NO_COLLECTIONS);
    // Edit mode is already set when the schema collections are still missing, not only once they
    // have been created.
    EXPECT_EQ(info.mode, MODE_EDIT);
    create();
    EXPECT_EQ(collections(schema_db), (std::vector<std::string>{"columns", "index", "tables"}));

    // Each schema collection with its unique index, keys ascending in order.
    struct expected_index {
        const char* collection;
        const char* name;
        const char* key;
    };
    // The two indexes on "columns" hold separate rules: within one table no SQL name may occur
    // twice, and no position may occur twice. Tests that insert documents by hand have to keep to
    // them.
    const expected_index wanted[] = {
        {"tables", "tables_index_1", R"({"sql_catalog": 1, "sql_schema": 1, "sql_table": 1})"},
        {"columns", "columns_index_1", R"({"sql_catalog": 1, "sql_schema": 1, "sql_table": 1, "sql_name": 1})"},
        {"columns", "columns_index_2", R"({"sql_catalog": 1, "sql_schema": 1, "sql_table": 1, "index": 1})"},
        {"index", "index_index_1",
         R"({"sql_catalog": 1, "sql_schema": 1, "sql_table": 1, "sql_col_name": 1, "index": 1, "index_name": 1})"},
    };
    for (const expected_index& w : wanted) {
        SCOPED_TRACE(w.name);
        // The collection handle and the cursor belong to this loop and are destroyed at its end,
        // the cursor before its collection.
        mongoc_collection_t* c = mongoc_client_get_collection(client->client, schema_db.c_str(), w.collection);
        mongoc_cursor_t* cursor = mongoc_collection_find_indexes_with_opts(c, nullptr);
        // Points into memory the cursor owns, so it is valid only until the next call of
        // mongoc_cursor_next.
        const bson_t* d;
        bool found = false;
        while (mongoc_cursor_next(cursor, &d)) {
            bson_iter_t it;
            if (!bson_iter_init_find(&it, d, "name") || std::string(bson_iter_utf8(&it, nullptr)) != w.name) continue;
            found = true;
            // Each bson_iter_init_find starts again at the head of the document, so the order of
            // "name", "unique" and "key" in it does not matter.
            EXPECT_TRUE(bson_iter_init_find(&it, d, "unique") && bson_iter_as_bool(&it));
            uint32_t n;
            const uint8_t* data;
            ASSERT_TRUE(bson_iter_init_find(&it, d, "key"));
            bson_iter_document(&it, &n, &data);
            bson_t key;
            // Wraps the bytes inside `d` without copying them: `key` needs no destroy but must not
            // outlive this pass.
            bson_init_static(&key, data, n);
            // Compared as text, because the order of the fields in a compound key is part of the
            // index. The string is allocated by libbson and has to be released with bson_free.
            char* json = bson_as_relaxed_extended_json(&key, nullptr);
            EXPECT_EQ(std::string(json), normal(w.key));
            bson_free(json);
        }
        // Without this an absent index would pass unnoticed, since the checks above run only for
        // an index with the wanted name.
        EXPECT_TRUE(found);
        mongoc_cursor_destroy(cursor);
        mongoc_collection_destroy(c);
    }
    EXPECT_EQ(mapped_tables(), (std::vector<std::string>{table_doc("orders"), table_doc("people")}));
    // Positions count from 1 and begin with _id, although the inserted document did not name it.
    // Lengths follow the data for text: "Ann" gives 3, and the _id gives 24, the hex digits of an
    // ObjectId.
    EXPECT_EQ(read(schema_db, "columns", R"({"sql_table": "people"})", R"({"index": 1})"),
              normal(std::vector<std::string>{
                  R"({"sql_catalog": ")" + data_db + R"(", "sql_schema": "dbo", "sql_table": "people", "index": 1, "sql_name": "_id", "sql_type": 12, "mongo_name": "_id", "mongo_type": 7, "length": 24, "visible": true})",
                  R"({"sql_catalog": ")" + data_db + R"(", "sql_schema": "dbo", "sql_table": "people", "index": 2, "sql_name": "name", "sql_type": 12, "mongo_name": "name", "mongo_type": 2, "length": 3, "visible": true})",
                  R"({"sql_catalog": ")" + data_db + R"(", "sql_schema": "dbo", "sql_table": "people", "index": 3, "sql_name": "age", "sql_type": 4, "mongo_name": "age", "mongo_type": 16, "length": 255, "visible": true})",
              }));
    // The _id index of each collection was mapped.
    EXPECT_EQ(read(schema_db, "index", R"({"sql_table": "people"})"),
              normal(std::vector<std::string>{R"({"sql_catalog": ")" + data_db + R"(", "sql_schema": "dbo", "sql_table": "people", "sql_col_name": "_id", "index": 1, "primary": false, "index_name": "_id_", "unique": true, "native_id": false, "asc": true})"}));
    EXPECT_EQ(classify(), SCHEMA_OK);
    EXPECT_EQ(info.mode, MODE_EDIT);
}

TEST_F(EditorSchemaDatabase, Classifications) {
    insert(data_db, "people", R"({"name": "Ann"})");
    connect();
    struct classification {
        const char* what;
        // Brings the databases from the state of the case before into the one to be classified.
        std::function<void()> prepare;
        int code;
    };
    // Only the inner fields, without braces, so that a case can put its own fields after them.
    const std::string key = R"("sql_catalog": ")" + data_db + R"(", "sql_schema": "dbo", "sql_table": "people")";
    // The order matters, as all cases share the same databases. Empty collections are made first,
    // then create() turns them into a valid schema, and the documents after that are added to it.
    // A foreign key in an added columns document leaves the result at SCHEMA_OK, while one in an
    // added tables document makes the schema invalid.
    const std::vector<classification> cases = {
        {"missing", [] {}, SCHEMA_NO_COLLECTIONS},
        {"empty schema collections", [&] { int c; ASSERT_TRUE(SchemaStore::createSchemaCollections(info, &c)); },
         SCHEMA_INVALID},
        {"valid", [&] { create(); }, SCHEMA_OK},
        {"a clean second columns document does not matter, nor a foreign key in it",
         [&] { insert(schema_db, "columns", "{" + key + R"(, "index": 9, "sql_name": "x", "colour": "red"})"); },
         SCHEMA_OK},
        {"a tables document with a foreign key, later than clean ones",
         [&] {
             // The table name is a new one because the unique index on "tables" would reject a
             // second "people". For the same reason the columns document above uses position 9 and
             // the name "x".
             insert(schema_db, "tables", R"({"sql_catalog": ")" + data_db +
                                             R"(", "sql_schema": "dbo", "sql_table": "later", "mongo_name": "later", "owner": "me"})");
         },
         SCHEMA_INVALID},
        {"a foreign collection",
         [&] {
             // Creates the schema anew, so that the document with "owner" is gone and the extra
             // collection is the only thing out of place.
             create();
             insert(schema_db, "notes", R"({"a": 1})");
         },
         SCHEMA_FOREIGN},
    };
    for (const classification& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        EXPECT_EQ(classify(), c.code);
    }
}

TEST_F(EditorSchemaDatabase, TheSameDatabaseIsRefusedBeforeAnythingIsListed) {
    insert(data_db, "people", R"({"name": "Ann"})");
    // The same server under another name, the same database.
    info.schema_server = "localhost:" + std::to_string(server.port);
    // Both fields are set before connect(), so that the connection is made with them. Since the
    // two addresses are spelled differently, comparing their text would not show that the
    // databases are the same.
    info.schema_database = data_db;
    connect();
    EXPECT_EQ(classify(), SCHEMA_SAME_DATABASE);
    // "people" exists, so a listing would have put an entry here; the empty list shows that the
    // check comes first.
    EXPECT_TRUE(info.data_collections.empty());

    scripted_prompter ui;
    DBINFO record;
    // Written out because start() always names schema_db as the schema.
    std::vector<std::string> arguments = {"tvmgse", "-ds", server.address(), "-db", data_db, "-ss",
                                          "localhost:" + std::to_string(server.port), "-sc", data_db};
    std::istringstream none;
    EXPECT_EQ(run_startup(arguments, none, record, ui).status, startup_status::refused);
    EXPECT_EQ(ui.shown, std::vector<std::string>{"error: The Schema and the Database cannot be the same database."});
    // Nothing of the data was touched.
    EXPECT_EQ(collections(data_db), std::vector<std::string>{"people"});
}

// One story told in blocks that must stay in order: no schema, schema created for "people",
// "orders" added and then mapped, "orders" dropped, "invoices" added, a foreign collection added.
// Each block takes a fresh record and prompter, so only the databases carry over.
TEST_F(EditorSchemaDatabase, StartUpAnswers) {
    insert(data_db, "people", R"({"name": "Ann"})");
    {
        SCOPED_TRACE("missing, No");
        scripted_prompter ui({false});
        DBINFO record;
        EXPECT_EQ(start(ui, record).status, startup_status::declined);
        EXPECT_EQ(ui.shown, std::vector<std::string>{"ask: The schema '" + schema_db + "' does not exist or may be invalid."});
        EXPECT_TRUE(collections(schema_db).empty());
    }
    {
        SCOPED_TRACE("missing, Yes");
        scripted_prompter ui({true});
        DBINFO record;
        const startup_result r = start(ui, record);
        EXPECT_EQ(r.status, startup_status::ready);
        EXPECT_EQ(r.window_title, "Tervale MongoDB Schema Editor (Edit Mode)");
        ASSERT_EQ(record.catalog.catalogs.size(), 1u);
        EXPECT_EQ(record.catalog.catalogs[0].name, data_db);
        EXPECT_EQ(record.catalog.catalogs[0].schemas[0].name, "dbo");
        EXPECT_EQ(record.catalog.catalogs[0].schemas[0].tables, std::vector<std::string>{"people"});
    }
    // Comes after the schema was made, so "orders" is in the data but not in the schema.
    insert(data_db, "orders", R"({"total": 1})");
    {
        SCOPED_TRACE("unmapped collection, No: opens with the schema unchanged");
        scripted_prompter ui({false});
        DBINFO record;
        EXPECT_EQ(start(ui, record).status, startup_status::ready);
        EXPECT_EQ(ui.shown,
                  std::vector<std::string>{"ask: Collections exist in the database that are not referenced in the schema."});
        EXPECT_EQ(mapped_tables(), std::vector<std::string>{table_doc("people")});
    }
    {
        SCOPED_TRACE("unmapped collection, Yes");
        scripted_prompter ui({true});
        DBINFO record;
        EXPECT_EQ(start(ui, record).status, startup_status::ready);
        EXPECT_EQ(mapped_tables(), (std::vector<std::string>{table_doc("orders"), table_doc("people")}));
        EXPECT_EQ(record.catalog.catalogs[0].schemas[0].tables.size(), 2u);
    }
    // Drops everything and brings back "people" alone, which leaves "orders" mapped without a
    // collection.
    client->drop(data_db);
    insert(data_db, "people", R"({"name": "Ann"})");
    {
        SCOPED_TRACE("a mapped collection gone, No: exit");
        scripted_prompter ui({false});
        DBINFO record;
        EXPECT_EQ(start(ui, record).status, startup_status::declined);
        EXPECT_EQ(ui.shown, std::vector<std::string>{
                                "ask: Collections are referenced in the schema that do not exist in the database."});
    }
    // The No above left the schema as it was, so "orders" is still mapped but gone while
    // "invoices" exists but is unmapped: both mismatches at once. The Yes adds the one and removes
    // the other together with its columns.
    insert(data_db, "invoices", R"({"n": 1})");
    {
        SCOPED_TRACE("both, Yes");
        scripted_prompter ui({true});
        DBINFO record;
        EXPECT_EQ(start(ui, record).status, startup_status::ready);
        EXPECT_EQ(ui.shown, std::vector<std::string>{"ask: The database and the schema do not match each other."});
        EXPECT_EQ(mapped_tables(), (std::vector<std::string>{table_doc("invoices"), table_doc("people")}));
        EXPECT_TRUE(read(schema_db, "columns", R"({"sql_table": "orders"})").empty());
    }
    insert(schema_db, "notes", R"({"a": 1})");
    {
        SCOPED_TRACE("foreign collection");
        // No answers are scripted, since this case is an error box and not a question.
        scripted_prompter ui;
        DBINFO record;
        EXPECT_EQ(start(ui, record).status, startup_status::refused);
        EXPECT_EQ(ui.shown, std::vector<std::string>{"error: The schema '" + schema_db +
                                                     "' contains non-schema data or collections and cannot be used."});
    }
}

TEST_F(EditorSchemaDatabase, AnInvalidSchemaIsMadeAgainWhenTheUserAgrees) {
    insert(data_db, "people", R"({"name": "Ann"})");
    connect();
    create();
    // Spoils a schema that was valid until now. The user gets the same question as for a missing
    // schema, and after Yes this document must be gone, so the list below holds "people" alone.
    insert(schema_db, "tables", R"({"sql_catalog": "x", "sql_schema": "dbo", "sql_table": "t", "colour": "red"})");
    scripted_prompter ui({true});
    DBINFO record;
    const startup_result r = start(ui, record);
    EXPECT_EQ(r.status, startup_status::ready);
    EXPECT_EQ(ui.shown, std::vector<std::string>{"ask: The schema '" + schema_db + "' does not exist or may be invalid."});
    EXPECT_EQ(mapped_tables(), std::vector<std::string>{table_doc("people")});
    // Asked through `info`, connected before the start-up ran with its own record, so it sees what
    // the start-up left on the server.
    EXPECT_EQ(classify(), SCHEMA_OK);
}

TEST_F(EditorSchemaDatabase, SynchronisationKeepsVirtualTablesOfCollectionsThatExist) {
    insert(data_db, "people", R"({"tags": ["a", "b"]})");
    insert(data_db, "orders", R"({"items": [1, 2]})");
    connect();
    create();
    info.current_catalog = data_db;
    info.current_schema = "dbo";
    for (const char* table : {"people", "orders"}) {
        // saveColumns is given no table name, only the record and the columns, so the current
        // table has to be set before each save.
        info.current_table = table;
        std::vector<db_column_t> columns = SchemaStore::loadColumns(info, data_db, "dbo", table, nullptr);
        // BSON type 4 is an array, so this marks "tags" in one table and "items" in the other.
        // Saving then adds the virtual tables "people_tags" and "orders_items".
        for (db_column_t& c : columns)
            if (c.mongo_type == 4) c.is_virtual = true;
        SchemaStore::saveColumns(info, columns);
    }
    EXPECT_EQ(read(schema_db, "tables", R"({"virtual_array": true})").size(), 2u);
    EXPECT_EQ(classify(), SCHEMA_OK) << "a virtual table never counts as a missing collection";

    // Of the two collections only "people" returns. "orders" must then leave the schema along with
    // its virtual table, while "people_tags" has to survive.
    client->drop(data_db);
    insert(data_db, "people", R"({"tags": ["a", "b"]})");
    EXPECT_EQ(classify(), SCHEMA_MISSING_COLLECTIONS);
    EXPECT_EQ(SchemaStore::synchronizeSchema(info, SCHEMA_MISSING_COLLECTIONS), SCHEMA_OK);
    std::vector<std::string> tables;
    // Read without the filter of mapped_tables(), so that virtual tables are counted too.
    for (const std::string& d : read(schema_db, "tables")) tables.push_back(d);
    ASSERT_EQ(tables.size(), 2u);
    // The quotes are part of the search text: they keep "people" from matching inside
    // "people_tags".
    EXPECT_NE(tables[0].find("\"people\""), std::string::npos);
    EXPECT_NE(tables[1].find("\"people_tags\""), std::string::npos);
    EXPECT_TRUE(read(schema_db, "columns", R"({"sql_table": {"$in": ["orders", "orders_items"]}})").empty());
    EXPECT_TRUE(read(schema_db, "index", R"({"sql_table": {"$in": ["orders", "orders_items"]}})").empty());
    EXPECT_EQ(classify(), SCHEMA_OK);
}

// While the servers are reached the start-up says so, and stops saying it
// when it ends; a refused command line reaches no server.
TEST_F(EditorSchemaDatabase, TheStartUpSaysWhichServerItIsWaitingFor) {
    // The schema is made beforehand, so the start-up has nothing to ask and the prompter needs no
    // answers.
    insert(data_db, "people", R"({"name": "Ann"})");
    connect();
    create();
    scripted_prompter ui;
    DBINFO record;
    ASSERT_EQ(start(ui, record).status, startup_status::ready);
    // Data and schema are on the same server here, and its address is announced once, not once for
    // each side.
    EXPECT_EQ(ui.waits, (std::vector<std::string>{"busy: Connecting to " + server.address() + " ...", "idle"}));
    scripted_prompter refused;
    std::istringstream none;
    DBINFO other;
    // -ds lacks its value, so this ends with the usage status.
    EXPECT_EQ(run_startup({"tvmgse", "-ds"}, none, other, refused).status, startup_status::usage);
    EXPECT_TRUE(refused.waits.empty());
}

// A column renamed and saved, then a synchronise (another collection came):
// the index entries name the column as saved, so it keeps its index.
TEST_F(EditorSchemaDatabase, ARenamedColumnKeepsItsIndexThroughASynchronise) {
    insert(data_db, "people", R"({"city": "Oslo", "zip": 150, "joined": {"$date": "2021-05-04T10:11:12.345Z"}})");
    insert(data_db, "people", R"({"city": null, "nick": "a much longer text than the first document held"})");
    // A compound index gives one schema entry for each key, numbered in key order: "city" 1, "zip"
    // 2. Renaming one must not disturb the other.
    create_index(data_db, "people", R"({"city": 1, "zip": -1})", "city_zip");
    connect();
    create();
    info.current_catalog = data_db;
    info.current_schema = "dbo";
    info.current_table = "people";
    std::vector<db_column_t> columns = SchemaStore::loadColumns(info, data_db, "dbo", "people", nullptr);
    // Only the SQL name changes. The index on the server still names the field "city", so the
    // synchronise has to find its way from there to "town".
    for (db_column_t& c : columns)
        if (c.sql_name == "city") c.sql_name = "town";
    SchemaStore::saveColumns(info, columns);
    const std::string town_filter = R"({"sql_table": "people", "sql_col_name": "town"})";
    // A precondition for the rest: if the save itself lost the entry, the checks after the
    // synchronise would prove nothing about it.
    ASSERT_EQ(read(schema_db, "index", town_filter).size(), 1u) << "saved with its index";

    // Needed to give the synchronise a reason: without a new collection the schema would match the
    // data.
    insert(data_db, "orders", R"({"total": 2.5, "placed": {"$date": "2024-01-15T10:00:00.250Z"}})");
    EXPECT_EQ(classify(), SCHEMA_UNMAPPED_COLLECTIONS);
    EXPECT_EQ(SchemaStore::synchronizeSchema(info, SCHEMA_UNMAPPED_COLLECTIONS), SCHEMA_OK);
    std::vector<std::string> keys;
    // Filtering on the index name leaves out the entry for _id_, and sorting by position puts
    // "town" before "zip".
    for (const std::string& d : read(schema_db, "index", R"({"sql_table": "people", "index_name": "city_zip"})",
                                     R"({"index": 1})"))
        keys.push_back(d);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_NE(keys[0].find(R"("sql_col_name" : "town")"), std::string::npos) << keys[0];
    EXPECT_NE(keys[1].find(R"("sql_col_name" : "zip")"), std::string::npos) << keys[1];
    // The old name must not remain beside the new one, which would leave an entry for a column
    // that no longer exists.
    EXPECT_TRUE(read(schema_db, "index", R"({"sql_table": "people", "sql_col_name": "city"})").empty());
    bool indexed = false;
    // Checked once more through loadColumns, as the entry must also be joined to its column. The
    // flag stays false if "town" is missing, so this covers the name as well.
    for (const db_column_t& c : SchemaStore::loadColumns(info, data_db, "dbo", "people", nullptr))
        if (c.sql_name == "town") indexed = !c.indexes.empty();
    EXPECT_TRUE(indexed);
}

TEST_F(EditorSchemaDatabase, SystemCollectionsAreNeverMapped) {
    insert(data_db, "people", R"({"a": 1})");
    connect();
    create();
    // rfind with position 0 can match only at the very start, so a result of 0 means the name
    // begins with "system."; a name that merely contains it passes.
    for (const db_table_entry_t& e : info.data_collections) EXPECT_NE(e.collection_name.rfind("system.", 0), 0u);
    EXPECT_EQ(mapped_tables(), std::vector<std::string>{table_doc("people")});
}

} // namespace
