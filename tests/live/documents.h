// Fixture documents written straight to a test server with libmongoc, and
// the test databases dropped again. A failure to reach the server or to
// write a document is a failure of the test that wanted it.
#pragma once

#include <mongoc/mongoc.h>

#include <gtest/gtest.h>

#include <string>

namespace tv::testing {

// Writes one document given as extended JSON.
inline void insert_json(mongoc_client_t* client, const std::string& database, const char* collection,
                        const std::string& json) {
    bson_error_t error;
    bson_t* document = bson_new_from_json(reinterpret_cast<const uint8_t*>(json.c_str()), -1, &error);
    ASSERT_NE(document, nullptr) << error.message << ": " << json;
    mongoc_collection_t* c = mongoc_client_get_collection(client, database.c_str(), collection);
    EXPECT_TRUE(mongoc_collection_insert_one(c, document, nullptr, nullptr, &error)) << error.message;
    mongoc_collection_destroy(c);
    bson_destroy(document);
}

// A client of its own on the server at uri, for the length of a fixture's
// loading or clean-up.
class DocumentClient {
public:
    explicit DocumentClient(const std::string& uri) {
        mongoc_init();
        bson_error_t error;
        parsed = mongoc_uri_new_with_error(uri.c_str(), &error);
        if (!parsed) {
            ADD_FAILURE() << error.message;
            return;
        }
        client = mongoc_client_new_from_uri_with_error(parsed, &error);
        if (!client) ADD_FAILURE() << error.message;
    }
    ~DocumentClient() {
        if (client) mongoc_client_destroy(client);
        if (parsed) mongoc_uri_destroy(parsed);
    }
    DocumentClient(const DocumentClient&) = delete;
    DocumentClient& operator=(const DocumentClient&) = delete;

    explicit operator bool() const { return client != nullptr; }

    void insert_json(const std::string& database, const char* collection, const std::string& json) {
        tv::testing::insert_json(client, database, collection, json);
    }
    void insert(const std::string& database, const char* collection, const bson_t* document) {
        bson_error_t error;
        mongoc_collection_t* c = mongoc_client_get_collection(client, database.c_str(), collection);
        EXPECT_TRUE(mongoc_collection_insert_one(c, document, nullptr, nullptr, &error)) << error.message;
        mongoc_collection_destroy(c);
    }
    void drop(const std::string& database) {
        mongoc_database_t* db = mongoc_client_get_database(client, database.c_str());
        mongoc_database_drop_with_opts(db, nullptr, nullptr);
        mongoc_database_destroy(db);
    }

    mongoc_client_t* client = nullptr;

private:
    mongoc_uri_t* parsed = nullptr;
};

} // namespace tv::testing
