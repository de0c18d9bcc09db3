// Sampling a real collection, and a table's columns, indexes and virtual
// tables written to the schema database and read back from its documents.
#include "editor_fixture.h"

#include <sstream>

namespace {

using editor_testing::EditorDatabases;
using editor_testing::normal;

// Fixture for tests that follow one path: seed a collection, connect, create the schema store,
// load the columns, change and save them, then compare the raw schema documents. The tests and
// helpers share info, so the catalog, schema and current table set on it carry over from one call
// to the next.
class EditorPersistence : public EditorDatabases {
protected:
    void SetUp() override {
        EditorDatabases::SetUp();
        // In GoogleTest a skip or fatal failure inside the base SetUp only returns from that
        // function, so it has to be checked again here before carrying on.
        if (IsSkipped() || HasFatalFailure()) return;
        info.current_catalog = data_db;
        info.current_schema = "dbo";
    }
    // A failed ASSERT leaves only this helper; the calling test is marked failed but its body
    // still runs on.
    void create() {
        int code = 0;
        ASSERT_TRUE(SchemaStore::createSchema(info, &code)) << code;
    }
    std::vector<db_column_t> load(const std::string& table, std::vector<std::string>* virtual_names = nullptr) {
        // The table name stays set in info after the call, and a later saveColumns gets the same
        // info.
        info.current_table = table;
        return SchemaStore::loadColumns(info, data_db, "dbo", table, virtual_names);
    }
    static std::vector<std::string> names(const std::vector<db_column_t>& columns) {
        std::vector<std::string> out;
        for (const db_column_t& c : columns) out.push_back(c.sql_name);
        return out;
    }
    // Returns the fields without braces, so the same text can serve as a whole filter, "{" +
    // key("t") + "}", or as the start of a longer document.
    std::string key(const std::string& table) const {
        return R"("sql_catalog": ")" + data_db + R"(", "sql_schema": "dbo", "sql_table": ")" + table + R"(")";
    }
};

std::string describe(const db_column_t& c) {
    std::ostringstream s;
    s << c.sql_name << " " << c.mongo_name << " " << c.sql_type << " " << c.mongo_type << " " << c.length;
    return s.str();
}

TEST_F(EditorPersistence, SamplingARealCollection) {
    // Longer than the 255 that other columns report, so the expected 1000 can only come from the
    // measured value.
    const std::string long_text(1000, 'q');
    const std::vector<std::string> documents = {
        R"({"_id": {"$oid": "5f0c6d1e2b3a4c5d6e7f8091"}, "name": "Ann", "age": 41, "address": {"city": "Oslo", "geo": {"lat": 59.9}}, "tags": ["a", "bb"], "joined": {"$date": "2021-03-04T05:06:07.089Z"}, "note": null})",
        R"({"_id": {"$oid": "5f0c6d1e2b3a4c5d6e7f8092"}, "name": "Bob", "age": 17.5, "address": {"city": "Bergen"}, "tags": ["c"], "joined": {"$date": "1999-12-31T23:59:59Z"}, "note": "late"})",
        "{\"_id\": {\"$oid\": \"5f0c6d1e2b3a4c5d6e7f8093\"}, \"name\": \"" + long_text + "\", \"age\": {\"$numberLong\": \"7\"}, \"flag\": true}",
        // Beyond a preview of 3: never seen.
        R"({"_id": 4, "unseen": 1})",
    };
    for (const std::string& d : documents) insert(data_db, "people", d);
    connect();
    info.preview_size = 3;
    db_column_list_t sample;
    ASSERT_TRUE(SchemaStore::sampleCollection(info, "people", &sample));
    EXPECT_TRUE(sample.complete);
    std::vector<std::string> got;
    for (const db_column_t& c : sample.columns) got.push_back(describe(c));
    // Measures the text libbson itself produces, so the expected lengths don't depend on the
    // spacing of the literals in this test. The text is freed at once; only its length is kept.
    auto json_length = [](const char* json) {
        bson_error_t e;
        bson_t* d = bson_new_from_json(reinterpret_cast<const uint8_t*>(json), -1, &e);
        size_t n = 0;
        bson_free(bson_as_json(d, &n));
        bson_destroy(d);
        return std::to_string(n);
    };
    // Columns stand in order of first appearance, nested fields straight after their parent, so
    // flag from the third document comes last. Lengths are the longest seen: address_city has
    // "Oslo" and "Bergen", giving 6. The array is measured as a document keyed "0" and "1", which
    // is how BSON stores arrays. A null followed by "late" leaves note with the string type and
    // length 255.
    const std::vector<std::string> expected = {
        "_id _id 12 7 24",
        "name name 12 2 1000",
        "age age 8 18 255", // int32, then a double, then an int64: DOUBLE stays
        "address address 12 3 " + json_length(R"({"city": "Oslo", "geo": {"lat": 59.9}})"),
        "address_city address.city 12 2 6",
        "address_geo address.geo 12 3 " + json_length(R"({"lat": 59.9})"),
        "address_geo_lat address.geo.lat 8 1 255",
        "tags tags 12 4 " + json_length(R"({"0": "a", "1": "bb"})"),
        "tags_0 tags.0 12 2 1",
        "tags_1 tags.1 12 2 2",
        "joined joined 93 9 255",
        "note note 12 2 255",
        "flag flag -6 8 255",
    };
    EXPECT_EQ(got, expected);

    info.preview_size = 0; // no limit
    // The same list object is passed again. With the fourth document now read, its new field is
    // appended after flag, and _id moves from type 7 to 16.
    ASSERT_TRUE(SchemaStore::sampleCollection(info, "people", &sample));
    EXPECT_EQ(sample.columns.back().sql_name, "unseen");
    EXPECT_EQ(sample.columns.front().mongo_type, 16) << "the last _id met was an int32";

    // Nothing was inserted into this collection. The call still succeeds, and it must clear the
    // columns left by the previous sample.
    ASSERT_TRUE(SchemaStore::sampleCollection(info, "empty", &sample));
    EXPECT_TRUE(sample.columns.empty());
}

TEST_F(EditorPersistence, ColumnOrderRenumberingAndHiddenColumns) {
    // The fields are deliberately out of order, with zip ahead of _id, so the order checked below
    // cannot be simply that of the document.
    insert(data_db, "people", R"({"zip": "0150", "_id": 1, "name": "Ann"})");
    connect();
    create();
    std::vector<db_column_t> columns = load("people");
    EXPECT_EQ(names(columns), (std::vector<std::string>{"_id", "name", "zip"}));
    for (const db_column_t& c : columns) EXPECT_EQ(c.document_id.size(), 24u) << c.sql_name;
    // As the grid would: rename one, hide one.
    columns[1].sql_name = "full_name";
    columns[2].visible = false;
    SchemaStore::saveColumns(info, columns);
    // Renaming changes sql_name only; mongo_name stays "name", which keeps the link to the real
    // field. Lengths come from the data, 3 for "Ann" and 4 for "0150", while the integer _id has
    // 255.
    EXPECT_EQ(read(schema_db, "columns", "{" + key("people") + "}", R"({"index": 1})"),
              normal(std::vector<std::string>{
                  "{" + key("people") + R"(, "index": 1, "sql_name": "_id", "sql_type": 4, "mongo_name": "_id", "mongo_type": 16, "length": 255, "visible": true, "virtual_array": false})",
                  "{" + key("people") + R"(, "index": 2, "sql_name": "full_name", "sql_type": 12, "mongo_name": "name", "mongo_type": 2, "length": 3, "visible": true, "virtual_array": false})",
                  "{" + key("people") + R"(, "index": 3, "sql_name": "zip", "sql_type": 12, "mongo_name": "zip", "mongo_type": 2, "length": 4, "visible": false, "virtual_array": false})",
              }));
    // The hidden column stays in the schema; reloaded, _id leads and the
    // rest follow by SQL name.
    columns = load("people");
    EXPECT_EQ(names(columns), (std::vector<std::string>{"_id", "full_name", "zip"}));
    EXPECT_FALSE(columns[2].visible);
}

TEST_F(EditorPersistence, NumbersOfOtherTypesLoad) {
    connect();
    create();
    // The column document is written by hand, with doubles for index and length, a 64-bit sql_type
    // and a string where precision should be a number.
    insert(schema_db, "columns", "{" + key("t") + R"(, "index": 1.0, "sql_name": "a", "mongo_name": "a", "sql_type": {"$numberLong": "12"}, "mongo_type": 2, "length": 40.0, "precision": "x", "visible": true})");
    const std::vector<db_column_t> columns = load("t");
    // Fatal on purpose, because the checks below index columns[0].
    ASSERT_EQ(columns.size(), 1u);
    EXPECT_EQ(columns[0].position, 1);
    EXPECT_EQ(columns[0].length, 40u);
    EXPECT_EQ(columns[0].sql_type, 12);
    // A value that isn't a number reads as 0 and doesn't stop the column from loading.
    EXPECT_EQ(columns[0].precision, 0);
}

TEST_F(EditorPersistence, Indexes) {
    insert(data_db, "items", R"({"a": 1, "b": "x", "c": 2, "hidden": 3})");
    create_index(data_db, "items", R"({"a": 1, "b": -1})", "a_b");
    create_index(data_db, "items", R"({"c": 1})", "c_unique", true);
    // This index covers a column hidden before the save and the next one a field that no document
    // has; neither appears in the stored index documents.
    create_index(data_db, "items", R"({"hidden": 1})", "on_hidden");
    create_index(data_db, "items", R"({"nowhere": 1})", "on_nothing");
    connect();
    create();
    std::vector<db_column_t> columns = load("items");
    for (db_column_t& c : columns)
        if (c.sql_name == "hidden") c.visible = false;
    SchemaStore::saveColumns(info, columns);
    const std::string k = key("items");
    // There is one document per indexed column, so a_b yields two, with index 1 and 2. The
    // direction becomes asc: b was created with -1 and is stored as false. The _id_ entry comes
    // from the index MongoDB makes by itself.
    EXPECT_EQ(read(schema_db, "index", "{" + k + "}", R"({"index_name": 1, "index": 1})"),
              normal(std::vector<std::string>{
                  "{" + k + R"(, "sql_col_name": "_id", "index": 1, "primary": false, "index_name": "_id_", "unique": true, "native_id": false, "asc": true})",
                  "{" + k + R"(, "sql_col_name": "a", "index": 1, "primary": false, "index_name": "a_b", "unique": false, "native_id": false, "asc": true})",
                  "{" + k + R"(, "sql_col_name": "b", "index": 2, "primary": false, "index_name": "a_b", "unique": false, "native_id": false, "asc": false})",
                  "{" + k + R"(, "sql_col_name": "c", "index": 1, "primary": false, "index_name": "c_unique", "unique": true, "native_id": false, "asc": true})",
              }));
    // Loaded with their columns.
    columns = load("items");
    for (const db_column_t& c : columns) {
        if (c.sql_name != "b") continue;
        ASSERT_EQ(c.indexes.size(), 1u);
        EXPECT_EQ(c.indexes[0].index_name, "a_b");
        // The position counts within the index, not the table: b is second in a_b but third among
        // the columns.
        EXPECT_EQ(c.indexes[0].position, 2);
        EXPECT_TRUE(c.indexes[0].loaded);
    }
}

TEST_F(EditorPersistence, VirtualTableRoundTrip) {
    insert(data_db, "orders", R"({"_id": 1, "items": ["pen", "ink"]})");
    connect();
    create();
    std::vector<db_column_t> columns = load("orders");
    // Marking the array column as virtual is all that asks for the extra table; saving does the
    // rest.
    for (db_column_t& c : columns)
        if (c.sql_name == "items") c.is_virtual = true;
    SchemaStore::saveColumns(info, columns);
    EXPECT_TRUE(info.messages.empty());
    // The virtual table is named after its parent and the column, joined by an underscore.
    const std::string v = key("orders_items");
    const std::string tail = R"(, "virtual_array": true, "virtual_parent": "orders"})";
    // The filter names no table, so this also shows that exactly one virtual table was written.
    // Its mongo_name is still the parent collection.
    EXPECT_EQ(read(schema_db, "tables", R"({"virtual_array": true})"),
              normal(std::vector<std::string>{"{" + v + R"(, "mongo_name": "orders", "mongo_database": ")" + data_db +
                                              R"(", "type": "TABLE")" + tail}));
    // The array becomes two columns, position and element, which share mongo_name "items" and are
    // told apart by mongo_type -1 and -2. The _id is stored as type 7 with length 24, although the
    // one in this document is the integer 1.
    EXPECT_EQ(read(schema_db, "columns", "{" + v + "}", R"({"index": 1})"),
              normal(std::vector<std::string>{
                  "{" + v + R"(, "index": 1, "sql_name": "_id", "mongo_name": "_id", "mongo_type": 7, "sql_type": 1, "visible": true, "length": 24)" + tail,
                  "{" + v + R"(, "index": 2, "sql_name": "items$index", "mongo_name": "items", "mongo_type": -1, "sql_type": 4, "visible": true)" + tail,
                  "{" + v + R"(, "index": 3, "sql_name": "items$value", "mongo_name": "items", "mongo_type": -2, "sql_type": 12, "visible": true, "length": 512)" + tail,
              }));
    // The key needs both columns: "pen" and "ink" come from the same document and so share its
    // _id, and only the array index separates them.
    EXPECT_EQ(read(schema_db, "index", "{" + v + "}", R"({"index": 1})"),
              normal(std::vector<std::string>{
                  "{" + v + R"(, "sql_col_name": "_id", "index": 1, "primary": true, "index_name": "index1", "unique": true, "native_id": true, "asc": true)" + tail,
                  "{" + v + R"(, "sql_col_name": "items$index", "index": 2, "primary": true, "index_name": "index1", "unique": true, "native_id": false, "asc": true)" + tail,
              }));
    // The parent's column remembers it; the catalog tree does not show it.
    std::vector<std::string> virtual_names;
    // The second argument receives the array's column name, "items", not the table name
    // "orders_items".
    columns = load("orders", &virtual_names);
    EXPECT_EQ(virtual_names, std::vector<std::string>{"items"});
    SchemaStore::loadCatalog(info);
    EXPECT_EQ(info.catalog.catalogs[0].schemas[0].tables, std::vector<std::string>{"orders"});
    // Saving twice keeps one copy; unchecking removes it.
    SchemaStore::saveColumns(info, columns);
    // Still the three columns from the first save, so saving again replaces them and doesn't add
    // to them.
    EXPECT_EQ(read(schema_db, "columns", "{" + v + "}").size(), 3u);
    for (db_column_t& c : columns) c.is_virtual = false;
    SchemaStore::saveColumns(info, columns);
    // Searching by parent catches leftovers under any table name, in all three collections the
    // virtual table was written to.
    for (const char* collection : {"tables", "columns", "index"})
        EXPECT_TRUE(read(schema_db, collection, R"({"virtual_parent": "orders"})").empty()) << collection;
}

} // namespace
