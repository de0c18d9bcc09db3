// A data database and a schema database of their own on the plain test
// server, the editor's record pointed at them, and ways to read back what
// the editor wrote, straight from the server.
#pragma once

#include "schema_store.h"
#include "startup.h"

#include "scripted_prompter.h"
#include "documents.h"
#include "test_server.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace editor_testing {

// A document as relaxed extended JSON without its "_id".
inline std::string without_id(const bson_t* document) {
    // The copy has to be initialised first, because the noinit variant appends to an existing
    // document. The source stays untouched, which matters for documents that belong to a cursor.
    // For example {"_id": 1, "name": "Ann"} is rendered with the name alone.
    bson_t copy = BSON_INITIALIZER;
    bson_copy_to_excluding_noinit(document, &copy, "_id", nullptr);
    char* json = bson_as_relaxed_extended_json(&copy, nullptr);
    std::string text = json;
    // The JSON text was allocated by libbson and has to be released with bson_free, after the
    // string has copied it.
    bson_free(json);
    bson_destroy(&copy);
    return text;
}

// The same rendering of a document written as JSON in a test.
inline std::string normal(const std::string& json) {
    bson_error_t error;
    // A length of -1 makes libbson measure the null-terminated text itself. Parsing and rendering
    // again gives expected texts the same spacing as those from without_id, so tests may write
    // their JSON in any layout.
    bson_t* d = bson_new_from_json(reinterpret_cast<const uint8_t*>(json.c_str()), -1, &error);
    EXPECT_NE(d, nullptr) << error.message << ": " << json;
    // EXPECT_NE does not stop the function, so bad JSON needs its own return. The marker text also
    // makes the caller's comparison fail visibly.
    if (!d) return "bad json: " + json;
    std::string text = without_id(d);
    bson_destroy(d);
    return text;
}

inline std::vector<std::string> normal(const std::vector<std::string>& documents) {
    std::vector<std::string> out;
    for (const std::string& d : documents) out.push_back(normal(d));
    return out;
}

// Each test gets databases with unique names, and two separate ways in: client talks to the server
// directly, while info is the record the editor's store works on. Results can so be checked
// without going through the editor's own reading code.
class EditorDatabases : public ::testing::Test {
protected:
    void SetUp() override {
        TV_REQUIRE_TEST_SERVER(plain, tv::testing::ServerKind::Plain);
        server = plain;
        SchemaStore::initDriver();
        client = std::make_unique<tv::testing::DocumentClient>(server.uri);
        ASSERT_TRUE(*client);
        data_db = tv::testing::unique_name("edata");
        schema_db = tv::testing::unique_name("eschema");
        point(info);
    }
    void TearDown() override {
        // GoogleTest calls TearDown even when SetUp stopped early, and client is still null if
        // that happened before it was made.
        if (!client) return;
        client->drop(data_db);
        client->drop(schema_db);
    }

    // Takes the record as a parameter so that a test can prepare a second one. Both sides use the
    // same server and differ only in the database name.
    void point(DBINFO& record) const {
        record.server = server.address();
        record.database = data_db;
        record.schema_server = server.address();
        record.schema_database = schema_db;
        record.preview_size = 100;
    }

    void connect() {
        connect_report report;
        // A failing ASSERT leaves only this helper, not the calling test. A caller that can't go
        // on without a connection has to check HasFatalFailure().
        ASSERT_TRUE(SchemaStore::connectDatabases(info, &report)) << report.data_error << " / " << report.schema_error;
    }

    void insert(const std::string& database, const char* collection, const std::string& json) {
        client->insert_json(database, collection, json);
    }

    // The documents of a collection, without their ids, in the order of
    // `sort` (the server's order when empty).
    std::vector<std::string> read(const std::string& database, const char* collection,
                                  const std::string& filter = "{}", const std::string& sort = "") {
        bson_error_t error;
        bson_t* f = bson_new_from_json(reinterpret_cast<const uint8_t*>(filter.c_str()), -1, &error);
        bson_t opts = BSON_INITIALIZER;
        if (!sort.empty()) {
            bson_t* s = bson_new_from_json(reinterpret_cast<const uint8_t*>(sort.c_str()), -1, &error);
            // Appending copies the sort document into opts, so it can be destroyed right away.
            BSON_APPEND_DOCUMENT(&opts, "sort", s);
            bson_destroy(s);
        }
        mongoc_collection_t* c = mongoc_client_get_collection(client->client, database.c_str(), collection);
        mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(c, f, &opts, nullptr);
        std::vector<std::string> out;
        // The cursor owns the document and may reuse it at the next step, so each one is turned
        // into a string before moving on.
        const bson_t* d;
        while (mongoc_cursor_next(cursor, &d)) out.push_back(without_id(d));
        // mongoc_cursor_next returns false both at the end and on an error. Without this check a
        // broken read would look like a short or empty collection.
        EXPECT_FALSE(mongoc_cursor_error(cursor, &error)) << error.message;
        mongoc_cursor_destroy(cursor);
        mongoc_collection_destroy(c);
        bson_destroy(&opts);
        bson_destroy(f);
        return out;
    }

    std::vector<std::string> collections(const std::string& database) {
        mongoc_database_t* db = mongoc_client_get_database(client->client, database.c_str());
        bson_error_t error;
        char** names = mongoc_database_get_collection_names_with_opts(db, nullptr, &error);
        std::vector<std::string> out;
        // A failed listing returns null, which gives an empty result here. The names are sorted
        // below so that comparisons don't depend on the server's order.
        for (char** n = names; n && *n; ++n) out.push_back(*n);
        bson_strfreev(names);
        mongoc_database_destroy(db);
        std::sort(out.begin(), out.end());
        return out;
    }

    void create_index(const std::string& database, const char* collection, const std::string& keys,
                      const char* name, bool unique = false) {
        bson_error_t error;
        bson_t* k = bson_new_from_json(reinterpret_cast<const uint8_t*>(keys.c_str()), -1, &error);
        ASSERT_NE(k, nullptr);
        // Builds {"createIndexes": collection, "indexes": [{"key": keys, "name": name}]}, with
        // "unique" added only on request. The inner documents are written in place, so entry must
        // be closed before indexes, and indexes before the command is sent.
        bson_t command = BSON_INITIALIZER, indexes, entry, reply;
        BSON_APPEND_UTF8(&command, "createIndexes", collection);
        BSON_APPEND_ARRAY_BEGIN(&command, "indexes", &indexes);
        BSON_APPEND_DOCUMENT_BEGIN(&indexes, "0", &entry);
        BSON_APPEND_DOCUMENT(&entry, "key", k);
        BSON_APPEND_UTF8(&entry, "name", name);
        if (unique) BSON_APPEND_BOOL(&entry, "unique", true);
        bson_append_document_end(&indexes, &entry);
        bson_append_array_end(&command, &indexes);
        mongoc_database_t* db = mongoc_client_get_database(client->client, database.c_str());
        EXPECT_TRUE(mongoc_database_command_simple(db, &command, nullptr, &reply, &error)) << error.message;
        mongoc_database_destroy(db);
        // The driver initialises reply even when the command fails, so it is destroyed in both
        // cases.
        bson_destroy(&reply);
        bson_destroy(&command);
        bson_destroy(k);
    }

    tv::testing::TestServer server;
    std::unique_ptr<tv::testing::DocumentClient> client;
    std::string data_db, schema_db;
    DBINFO info;
};

} // namespace editor_testing
