// Row operations of the MongoDB back-end against the live test server,
// driven through the data-access layer as the engine drives them: inserts
// of every column type, updates and deletes by the row identity and by key,
// keyed reads, the calls that must write nothing, and the filter a searched
// change looks for untrusted documents with. Every change is checked by
// reading the documents back with libmongoc.
#include "dal.h"
#include "mg_kdx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "engine_values.h"

namespace {

using namespace tv::testing;
using strings = std::vector<std::string>;

class RowOps : public LiveEngine {
protected:
    RowOps() : LiveEngine("rowops") {}
    void SetUp() override {
        LiveEngine::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // A field of every type a column is written from; the second
        // document leaves most of them out. The sample reads them in this
        // order, which decides the columns' order.
        insert_in_order(database, "items",
                        {R"({"_id": {"$oid": "5f0000000000000000000001"}, "name": "first", "qty": 1,)"
                         R"( "big": {"$numberLong": "1099511627776"}, "price": 1.5, "flag": true,)"
                         R"( "when": {"$date": "2020-01-02T03:04:05.006Z"},)"
                         R"( "bin": {"$binary": {"base64": "AQI=", "subType": "00"}},)"
                         R"( "ref": {"$oid": "5f00000000000000000000aa"}, "dims": {"w": 2, "h": 3}, "note": "n"})",
                         R"({"_id": {"$oid": "5f0000000000000000000002"}, "name": "second", "qty": 2})"},
                        2);
        for (const char* key : {"k1", "k2", "k3"})
            insert(database, "named", std::string(R"({"_id": ")") + key + R"(", "v": 1})");
    }

    // The documents of a collection that match the filter, as relaxed JSON
    // in _id order.
    strings documents(const char* collection, const std::string& filter = "{}") {
        bson_error_t error;
        bson_t* query = bson_new_from_json(reinterpret_cast<const uint8_t*>(filter.c_str()), -1, &error);
        bson_t opts = BSON_INITIALIZER, sort;
        BSON_APPEND_DOCUMENT_BEGIN(&opts, "sort", &sort);
        BSON_APPEND_INT32(&sort, "_id", 1);
        bson_append_document_end(&opts, &sort);
        mongoc_collection_t* c = mongoc_client_get_collection(client, database.c_str(), collection);
        mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(c, query, &opts, nullptr);
        strings out;
        const bson_t* document;
        while (mongoc_cursor_next(cursor, &document)) {
            char* json = bson_as_relaxed_extended_json(document, nullptr);
            out.emplace_back(json);
            bson_free(json);
        }
        EXPECT_FALSE(mongoc_cursor_error(cursor, &error)) << error.message;
        mongoc_cursor_destroy(cursor);
        mongoc_collection_destroy(c);
        bson_destroy(&opts);
        bson_destroy(query);
        return out;
    }

    KDXColumnInfo* column(const char* name) { return &columns[static_cast<size_t>(number_of(name) - 1)]; }
    KDXColumnValue entry(const char* name, Value* value, int32_t set = 1) {
        return {column(name), number_of(name) - 1, value, set};
    }

    // The row identity of the scan's current row, as the engine keeps it.
    struct identity {
        unsigned char raw[32];
        Value value;
    };
    void take_identity(DALIterator* it, identity* out) {
        int64_t length = 0;
        ASSERT_EQ(DALGetData(it, -2, SQL_C_BINARY, out->raw, sizeof out->raw, &length), KDX_SUCCESS) << diagnostics();
        ASSERT_EQ(length, 32);
        out->value = bytes(out->raw, 32);
    }
    KDXColumnValue identity_key(identity* id) { return {nullptr, -2, &id->value, 0}; }

    // Scans the table to the row whose first column reads `first` and
    // keeps its identity, then reads on to the end, which lets go of the
    // document the identity came from.
    void identity_of(const char* table, const std::string& first, identity* out) {
        describe(table);
        DALIterator* it = DALOpenIterator(statement, dal);
        ASSERT_EQ(DALStartQuery(it, &info, columns.data(), nullptr, 0, nullptr), KDX_SUCCESS) << diagnostics();
        bool found = false;
        while (DALFetch(it) == KDX_SUCCESS)
            if (!found && text_of(it, 1) == first) {
                take_identity(it, out);
                found = true;
            }
        DALCloseIterator(it);
        ASSERT_TRUE(found) << first;
    }

    int32_t update(int32_t key_count, KDXColumnValue* keys, std::vector<KDXColumnValue> values, int32_t* rows) {
        DALIterator* it = DALOpenIterator(statement, dal);
        const int32_t rc = DALUpdateRow(it, &info, key_count, keys, static_cast<int32_t>(values.size()),
                                        values.data(), rows, 0);
        DALCloseIterator(it);
        return rc;
    }
    int32_t remove(int32_t key_count, KDXColumnValue* keys, int32_t* rows) {
        DALIterator* it = DALOpenIterator(statement, dal);
        const int32_t rc = DALDeleteRow(it, &info, key_count, keys, rows);
        DALCloseIterator(it);
        return rc;
    }

    const ErrorRecord* last_error() { return statement->diag ? statement->diag->last : nullptr; }
};

// A new document holds every non-NULL value under its field, nested
// columns inside their document, the timestamp in UTC to the millisecond;
// NULL values leave their fields out and the server gives the _id.
TEST_F(RowOps, InsertWritesEveryColumnType) {
    open();
    describe("items");
    Value name = text("third"), qty = integer(7), big = bigint(int64_t{1} << 41), price = dbl(2.25),
          flag = integer(0), when = timestamp(2021, 3, 4, 5, 6, 7, 89000000), ref = text("5f00000000000000000000bb"),
          w = integer(4), none = null_value();
    unsigned char blob[] = {0, 1, 255};
    Value bin = bytes(blob, 3);
    std::vector<KDXColumnValue> values = {entry("_id", &none),   entry("name", &name),   entry("qty", &qty),
                                          entry("big", &big),    entry("price", &price), entry("flag", &flag),
                                          entry("when", &when),  entry("bin", &bin),     entry("ref", &ref),
                                          entry("dims_w", &w),   entry("dims_h", &none), entry("note", &none)};
    DALIterator* it = DALOpenIterator(statement, dal);
    int32_t rows = -1;
    ASSERT_EQ(DALInsert(it, &info, static_cast<int32_t>(values.size()), values.data(), &rows, 0), KDX_SUCCESS)
        << diagnostics();
    DALCloseIterator(it);
    EXPECT_EQ(rows, 1);
    const strings got = documents("items", R"({"name": "third"})");
    ASSERT_EQ(got.size(), 1u);
    const std::string& document = got[0];
    EXPECT_EQ(document.substr(0, 20), R"({ "_id" : { "$oid" :)");
    EXPECT_EQ(document.substr(document.find(R"(, "name")")),
              R"(, "name" : "third", "qty" : 7, "big" : 2199023255552, "price" : 2.25, "flag" : false,)"
              R"( "when" : { "$date" : "2021-03-04T05:06:07.089Z" }, "bin" : { "$binary" : { "base64" : "AAH/",)"
              R"( "subType" : "00" } }, "ref" : { "$oid" : "5f00000000000000000000bb" }, "dims" : { "w" : 4 } })");
    EXPECT_EQ(logged("insert").size(), 1u);
}

TEST_F(RowOps, ADuplicateIdIsTheServersError) {
    open();
    describe("named");
    Value id = text("k1"), v = integer(5);
    std::vector<KDXColumnValue> values = {entry("_id", &id), entry("v", &v)};
    DALIterator* it = DALOpenIterator(statement, dal);
    int32_t rows = -1;
    EXPECT_EQ(DALInsert(it, &info, 2, values.data(), &rows, 0), KDX_ERROR);
    DALCloseIterator(it);
    EXPECT_EQ(rows, 0);
    const ErrorRecord* error = last_error();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->native_error, 11000);
    EXPECT_EQ(std::string(error->message).find("[Tervale ODBC-MongoDB Driver]Insert error [11000,"), 0u)
        << error->message;
    EXPECT_EQ(documents("named", R"({"_id": "k1"})"), strings{R"({ "_id" : "k1", "v" : 1 })"});
}

// The identity of a string _id is read after the scan has let go of its
// document; an update that writes what the document already holds still
// counts its row; NULL removes the field; a nested column is set in place.
TEST_F(RowOps, UpdateByTheRowIdentity) {
    open();
    identity k2;
    identity_of("named", "k2", &k2);
    KDXColumnValue key = identity_key(&k2);
    Value seven = integer(7);
    int32_t rows = -1;
    ASSERT_EQ(update(1, &key, {entry("v", &seven)}, &rows), KDX_SUCCESS) << diagnostics();
    EXPECT_EQ(rows, 1);
    ASSERT_EQ(update(1, &key, {entry("v", &seven)}, &rows), KDX_SUCCESS) << diagnostics();
    EXPECT_EQ(rows, 1) << "the same value again";
    EXPECT_EQ(documents("named"), (strings{R"({ "_id" : "k1", "v" : 1 })", R"({ "_id" : "k2", "v" : 7 })",
                                           R"({ "_id" : "k3", "v" : 1 })"}));

    identity first;
    identity_of("items", "5f0000000000000000000001", &first);
    key = identity_key(&first);
    Value none = null_value(), w = integer(9), name = text("changed"), untouched = integer(100);
    ASSERT_EQ(update(1, &key,
                     {entry("note", &none), entry("qty", &none), entry("dims_w", &w), entry("name", &name),
                      entry("price", &untouched, 0)},
                     &rows),
              KDX_SUCCESS)
        << diagnostics();
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(logged("update").back(),
              R"({ "$set" : { "dims.w" : 9, "name" : "changed" }, "$unset" : { "note" : "", "qty" : "" } })");
    const strings got = documents("items", R"({"name": "changed"})");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].find(R"("qty")"), std::string::npos);
    EXPECT_EQ(got[0].find(R"("note")"), std::string::npos);
    EXPECT_NE(got[0].find(R"("price" : 1.5)"), std::string::npos);
    EXPECT_NE(got[0].find(R"("dims" : { "w" : 9, "h" : 3 })"), std::string::npos);
    EXPECT_EQ(documents("items", R"({"name": "second"})").size(), 1u);

    // Nothing assigned: nothing is sent.
    const size_t sent = logged("update").size();
    ASSERT_EQ(update(1, &key, {entry("price", &untouched, 0)}, &rows), KDX_SUCCESS);
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(logged("update").size(), sent);
}

// Keys that are column values: the ObjectId column's text and a string _id.
TEST_F(RowOps, UpdateAndFetchByKeyColumns) {
    open();
    describe("items");
    Value oid = text("5f0000000000000000000002"), qty = integer(3);
    KDXColumnValue key = entry("_id", &oid, 0);
    int32_t rows = -1;
    ASSERT_EQ(update(1, &key, {entry("qty", &qty)}, &rows), KDX_SUCCESS) << diagnostics();
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(logged("query").back(), R"({ "_id" : { "$oid" : "5f0000000000000000000002" } })");
    EXPECT_EQ(documents("items", R"({"qty": 3})").size(), 1u);

    // A keyed read by a column applies the scan's projection, by the
    // identity it reads the whole document.
    column("name")->used = 1;
    DALIterator* it = DALOpenIterator(statement, dal);
    ASSERT_EQ(DALFetchRow(it, &info, columns.data(), 1, &key, 0, nullptr), KDX_SUCCESS) << diagnostics();
    EXPECT_EQ(text_of(it, number_of("name")), "second");
    EXPECT_EQ(text_of(it, number_of("qty")), "NULL") << "left out by the projection";
    identity second;
    take_identity(it, &second);
    EXPECT_EQ(DALFetch(it), KDX_NO_DATA) << "one document";
    KDXColumnValue by_identity = identity_key(&second);
    ASSERT_EQ(DALFetchRow(it, &info, columns.data(), 1, &by_identity, 0, nullptr), KDX_SUCCESS) << diagnostics();
    EXPECT_EQ(text_of(it, number_of("qty")), "3");
    EXPECT_EQ(logged("fields").back(), "{ }");
    Value missing = text("5f00000000000000000000ff");
    KDXColumnValue gone = entry("_id", &missing, 0);
    EXPECT_EQ(DALFetchRow(it, &info, columns.data(), 1, &gone, 0, nullptr), KDX_NO_DATA);
    DALCloseIterator(it);

    describe("named");
    Value k3 = text("k3"), v = integer(30);
    key = entry("_id", &k3, 0);
    ASSERT_EQ(update(1, &key, {entry("v", &v)}, &rows), KDX_SUCCESS) << diagnostics();
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(documents("named", R"({"v": 30})"), strings{R"({ "_id" : "k3", "v" : 30 })"});
}

TEST_F(RowOps, DeleteByKeyAndEveryDocumentWithoutKeys) {
    open();
    identity k1;
    identity_of("named", "k1", &k1);
    KDXColumnValue key = identity_key(&k1);
    int32_t rows = -1;
    ASSERT_EQ(remove(1, &key, &rows), KDX_SUCCESS) << diagnostics();
    EXPECT_EQ(rows, 1);
    ASSERT_EQ(remove(1, &key, &rows), KDX_SUCCESS) << diagnostics();
    EXPECT_EQ(rows, 0) << "already gone";
    EXPECT_EQ(documents("named"), (strings{R"({ "_id" : "k2", "v" : 1 })", R"({ "_id" : "k3", "v" : 1 })"}));

    // A key that several documents share removes one of them.
    Value one = integer(1);
    key = entry("v", &one, 0);
    ASSERT_EQ(remove(1, &key, &rows), KDX_SUCCESS) << diagnostics();
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(documents("named").size(), 1u);

    describe("items");
    ASSERT_EQ(remove(0, nullptr, &rows), KDX_SUCCESS) << diagnostics();
    EXPECT_EQ(rows, 2);
    EXPECT_TRUE(documents("items").empty());
}

// Keys that cannot select their document write nothing and say why.
TEST_F(RowOps, KeysThatCannotSelectWriteNothing) {
    open();
    describe("named");
    identity k1;
    identity_of("named", "k1", &k1);
    const strings before = documents("named");
    Value v = integer(9), none = null_value();
    Value short_identity = bytes(k1.raw, 31);
    unsigned char forged[32] = {2, 0, 0, 0, 0, 0, 0, 0, 1}; // a text pointing nowhere kept
    Value forged_identity = bytes(forged, 32);
    Value date{};
    date.kind = NODE_VALUE;
    date.type = VT_DATE;
    date.data.date = {2020, 1, 2};
    struct refusal {
        const char* name;
        int32_t count;
        std::vector<KDXColumnValue> keys;
        const char* message;
    };
    const std::vector<refusal> cases = {
        {"short identity", 1, {{nullptr, -2, &short_identity, 0}}, "The row identity is not usable"},
        {"foreign identity", 1, {{nullptr, -2, &forged_identity, 0}}, "The row identity is not usable"},
        {"no key values", 1, {{nullptr, -2, nullptr, 0}}, "The key of the row is missing"},
        {"keys missing", 1, {}, "The key of the row is missing"},
        {"a date", 1, {entry("v", &date, 0)}, "The key value of column v cannot select its document"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.name);
        KDXColumnValue* keys = c.keys.empty() ? nullptr : const_cast<KDXColumnValue*>(c.keys.data());
        int32_t rows = -1;
        DiscardErrorsAfter(statement->diag, 0, 0);
        EXPECT_EQ(update(c.count, keys, {entry("v", &v)}, &rows), KDX_ERROR);
        ASSERT_NE(last_error(), nullptr);
        EXPECT_EQ(std::string(last_error()->message), std::string("[Tervale ODBC-MongoDB Driver]") + c.message);
        EXPECT_EQ(remove(c.count, keys, &rows), KDX_ERROR);
        EXPECT_EQ(rows, 0);
        DALIterator* it = DALOpenIterator(statement, dal);
        EXPECT_EQ(DALFetchRow(it, &info, columns.data(), c.count, keys, 0, nullptr), KDX_ERROR);
        DALCloseIterator(it);
    }
    EXPECT_EQ(documents("named"), before);

    // A NULL key selects the documents whose field is null or missing:
    // none here.
    KDXColumnValue null_key = entry("v", &none, 0);
    int32_t rows = -1;
    ASSERT_EQ(update(1, &null_key, {entry("v", &v)}, &rows), KDX_SUCCESS) << diagnostics();
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(logged("query").back(), R"({ "v" : null })");
    EXPECT_EQ(documents("named"), before);
}

// The documents and filters sent are the data of the application: they are
// logged at the detail level only, not with the calls and errors.
TEST_F(RowOps, WrittenValuesAreLoggedOnlyAtTheDetailLevel) {
    open("LOGGING=11");
    describe("named");
    Value id = text("secret-key"), v = text("secret-value");
    std::vector<KDXColumnValue> values = {entry("_id", &id), entry("v", &v)};
    DALIterator* it = DALOpenIterator(statement, dal);
    int32_t rows = -1;
    ASSERT_EQ(DALInsert(it, &info, 2, values.data(), &rows, 0), KDX_SUCCESS) << diagnostics();
    DALCloseIterator(it);
    it = DALOpenIterator(statement, dal);
    ASSERT_EQ(DALInsert(it, &info, 2, values.data(), &rows, 0), KDX_ERROR) << "a duplicate key, which the server quotes";
    DALCloseIterator(it);
    KDXColumnValue key = entry("_id", &id, 0);
    ASSERT_EQ(update(1, &key, {entry("v", &id)}, &rows), KDX_SUCCESS) << diagnostics();
    ASSERT_EQ(remove(1, &key, &rows), KDX_SUCCESS) << diagnostics();
    std::ifstream in(log_path);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("KDXInsert ("), std::string::npos) << "the calls are logged";
    EXPECT_NE(log.find("KDXDeleteRow ("), std::string::npos);
    EXPECT_NE(log.find("Insert error [11000,"), std::string::npos) << log;
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
}

// Threads sharing the connection change documents through the back-end one
// at a time: each identity, read and written on its own thread, stays
// valid while the others add to the connection's copies.
TEST_F(RowOps, ThreadsSharingAConnectionChangeRowsOneAtATime) {
    open();
    describe("named");
    KDXDriver* mongo = dal->drivers[DAL_BACKEND_MONGO];
    constexpr int thread_count = 4, rounds = 15;
    std::vector<std::vector<std::string>> failures(thread_count);
    std::vector<std::thread> threads;
    for (int n = 0; n < thread_count; ++n) {
        threads.emplace_back([&, n] {
            for (int round = 0; round < rounds; ++round) {
                const std::string id = "t" + std::to_string(n) + "-" + std::to_string(round);
                Value key_text = text(id.c_str()), one = integer(1), two = integer(2);
                std::vector<KDXColumnValue> values = {entry("_id", &key_text), entry("v", &one)};
                // No engine statement: a diagnostic would be dropped, and the
                // result code tells the failure.
                KDXBackendIterator* own = mongo->KDXOpenIterator(nullptr, mongo->handle);
                int32_t rows = 0;
                if (mongo->KDXInsert(own, &info, 2, values.data(), &rows) != KDX_SUCCESS || rows != 1)
                    failures[n].push_back(id + " insert");
                KDXColumnValue by_text = entry("_id", &key_text, 0);
                if (mongo->KDXFetchRow(own, &info, columns.data(), 1, &by_text) != KDX_SUCCESS) {
                    failures[n].push_back(id + " fetch");
                } else {
                    identity kept;
                    int64_t length = 0;
                    mongo->KDXGetData(own, -2, SQL_C_BINARY, kept.raw, sizeof kept.raw, &length);
                    kept.value = bytes(kept.raw, 32);
                    KDXColumnValue key = identity_key(&kept);
                    std::vector<KDXColumnValue> change = {entry("v", &two)};
                    if (mongo->KDXUpdateRow(own, &info, 1, &key, 1, change.data(), &rows) != KDX_SUCCESS || rows != 1)
                        failures[n].push_back(id + " update");
                }
                mongo->KDXCloseIterator(own);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (const auto& f : failures) EXPECT_TRUE(f.empty()) << f.front();
    EXPECT_EQ(documents("named", R"({"v": 2})").size(), static_cast<size_t>(thread_count * rounds));
}

// A virtual table over an array has no document of its own to change.
TEST_F(RowOps, VirtualTablesAreReadOnly) {
    insert(database, "lists", R"({"_id": 1, "tags": ["a", "b"]})");
    schema_database = unique_name("rowopsschema");
    schema_table("list_tags", "lists", true);
    schema_column("list_tags", 1, "_id", "_id", SQL_INTEGER, 16, 0);
    schema_column("list_tags", 2, "tags$index", "tags", SQL_INTEGER, -1, 0);
    schema_column("list_tags", 3, "tags$value", "tags", SQL_VARCHAR, -2, 16);
    open("MD_SERVER=" + server + ";MD_DATABASE=" + schema_database);
    describe("list_tags");
    Value id = integer(2), tag = text("c");
    std::vector<KDXColumnValue> values = {entry("_id", &id), entry("tags$value", &tag)};
    DALIterator* it = DALOpenIterator(statement, dal);
    int32_t rows = -1;
    EXPECT_EQ(DALInsert(it, &info, 2, values.data(), &rows, 0), KDX_ERROR);
    DALCloseIterator(it);
    ASSERT_NE(last_error(), nullptr);
    EXPECT_STREQ(last_error()->message, "[Tervale ODBC-MongoDB Driver]Virtual tables read only");
    KDXColumnValue key = entry("_id", &id, 0);
    EXPECT_EQ(remove(1, &key, &rows), KDX_ERROR);
    EXPECT_EQ(documents("lists").size(), 1u);
}

// A searched change made whole first looks for a document whose guarded
// field holds a type it cannot trust, with the untrusted filter, and tells
// the documents it reads apart on the client. Both forms of the filter (the
// trusted types negated, which every server takes, and the others named,
// for a server that names every type) must select exactly the documents the
// client's test does, whatever type the server stores in the field.
class UntrustedForms : public LiveEngine {
protected:
    UntrustedForms() : LiveEngine("untrustedforms") {}
};

TEST_F(UntrustedForms, EachFormSelectsWhatTheClientsTestDoes) {
    const std::vector<std::string> values = {
        "", R"("v": null)", R"("v": {"$undefined": true})", R"("v": 7)", R"("v": {"$numberLong": "8"})",
        R"("v": 2.5)", R"("v": {"$numberDecimal": "1.5"})", R"("v": "text")", R"("v": {"$symbol": "s"})",
        R"("v": {"w": 1})", R"("v": [])", R"("v": [1, 2])", R"("v": [null])", R"("v": [[1], "x"])",
        R"("v": {"$binary": {"base64": "AQI=", "subType": "00"}})", R"("v": {"$oid": "5f0c8e1a2b3c4d5e6f708192"})",
        R"("v": true)", R"("v": {"$date": "2021-02-03T04:05:06.789Z"})",
        R"("v": {"$regularExpression": {"pattern": "a", "options": ""}})",
        R"("v": {"$dbPointer": {"$ref": "c", "$id": {"$oid": "5f0c8e1a2b3c4d5e6f708192"}}})",
        R"js("v": {"$code": "f()"})js", R"js("v": {"$code": "f()", "$scope": {"a": 1}})js",
        R"("v": {"$timestamp": {"t": 1, "i": 2}})", R"("v": {"$minKey": 1})", R"("v": {"$maxKey": 1})",
        R"("v": 1, "w": "x")", R"("v": 12.5)", R"("v": {"$numberLong": "-80"})", R"("v": {"$numberDecimal": "100"})",
        R"("v": {"$numberDouble": "Infinity"})"};
    mongoc_collection_t* collection = mongoc_client_get_collection(client, database.c_str(), "t");
    // A server refuses to store some types: it then holds no such value to
    // select.
    for (size_t i = 0; i < values.size(); ++i) {
        const std::string json = R"({"_id": )" + std::to_string(i) + (values[i].empty() ? "" : ", ") + values[i] + "}";
        bson_error_t error;
        bson_t* document = bson_new_from_json(reinterpret_cast<const uint8_t*>(json.c_str()), -1, &error);
        ASSERT_NE(document, nullptr) << json << ": " << error.message;
        mongoc_collection_insert_one(collection, document, nullptr, nullptr, &error);
        bson_destroy(document);
    }
    auto bits = [](std::initializer_list<int32_t> types) {
        uint32_t mask = 0;
        for (int32_t t : types) mask |= kdx_bson_type_bit(t);
        return mask;
    };
    using guards = std::vector<kdx_guarded_field>;
    const std::vector<guards> cases = {
        {{"v", bits({BSON_TYPE_INT32})}},
        {{"v", bits({BSON_TYPE_INT32, BSON_TYPE_INT64, BSON_TYPE_DOUBLE})}},
        {{"v", bits({BSON_TYPE_UTF8})}},
        {{"v", bits({BSON_TYPE_DATE_TIME})}},
        {{"v", bits({BSON_TYPE_DOCUMENT, BSON_TYPE_ARRAY})}},
        {{"v", bits({BSON_TYPE_BOOL, BSON_TYPE_OID, BSON_TYPE_BINARY, BSON_TYPE_REGEX})}},
        {{"v", bits({BSON_TYPE_INT32})}, {"w", bits({BSON_TYPE_UTF8})}},
        {{"_id", bits({BSON_TYPE_DOUBLE})}},
        // A change's conditions bounding the numbers it keeps: a number of
        // an untrusted type counts only near them.
        {{"v", bits({BSON_TYPE_INT32}), 0, 10}},
        {{"v", bits({BSON_TYPE_INT32}), 2, HUGE_VAL}},
        {{"v", bits({BSON_TYPE_INT32}), -HUGE_VAL, -50}},
        {{"v", bits({BSON_TYPE_INT32}), 0, 10}, {"v", bits({BSON_TYPE_INT32})}},
    };
    auto selected = [&](const bson_t* filter, const guards* judged, int32_t codes, bson_error_t* error) {
        std::set<int64_t> out;
        mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(collection, filter, nullptr, nullptr);
        const bson_t* document = nullptr;
        while (mongoc_cursor_next(cursor, &document)) {
            bson_iter_t id;
            if ((!judged || kdx_untrusted_document(document, *judged, codes)) && bson_iter_init_find(&id, document, "_id"))
                out.insert(bson_iter_as_int64(&id));
        }
        mongoc_cursor_error(cursor, error);
        mongoc_cursor_destroy(cursor);
        return out;
    };
    for (const guards& g : cases) {
        for (const int32_t codes : {KDX_TYPE_CODES_UNKNOWN, KDX_TYPE_CODES_ALL}) {
            bson_t everything = BSON_INITIALIZER;
            bson_error_t error{};
            const std::set<int64_t> expected = selected(&everything, &g, codes, &error);
            EXPECT_EQ(error.code, 0u) << error.message;
            EXPECT_FALSE(expected.empty());
            bson_t filter = BSON_INITIALIZER;
            kdx_build_untrusted_filter(g, &filter, codes);
            char* text = bson_as_canonical_extended_json(&filter, nullptr);
            SCOPED_TRACE(text);
            bson_free(text);
            error = bson_error_t{};
            const std::set<int64_t> on_server = selected(&filter, nullptr, codes, &error);
            bson_destroy(&filter);
            // A server that refuses to name some type numbers is one whose
            // $type the back-end learns to be KDX_TYPE_CODES_STORED: it is
            // never sent the named form.
            if (codes == KDX_TYPE_CODES_ALL && (error.code == 2 || error.code == 238)) continue;
            EXPECT_EQ(error.code, 0u) << error.message;
            EXPECT_EQ(on_server, expected);
        }
    }
    mongoc_collection_destroy(collection);
}

} // namespace

int main(int argc, char** argv) {
    kdx_mongoc_init();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
