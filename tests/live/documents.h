// Fixture documents written straight to a test server with libmongoc, and
// the test databases dropped again. A failure to reach the server or to
// write a document is a failure of the test that wanted it.
#pragma once

#include <mongoc/mongoc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tv::testing {

// Writes one document given as extended JSON.
inline void insert_json(mongoc_collection_t* collection, const std::string& json) {
    bson_error_t error;
    bson_t* document = bson_new_from_json(reinterpret_cast<const uint8_t*>(json.c_str()), -1, &error);
    ASSERT_NE(document, nullptr) << error.message << ": " << json;
    EXPECT_TRUE(mongoc_collection_insert_one(collection, document, nullptr, nullptr, &error)) << error.message;
    bson_destroy(document);
}

inline void insert_json(mongoc_client_t* client, const std::string& database, const char* collection,
                        const std::string& json) {
    mongoc_collection_t* c = mongoc_client_get_collection(client, database.c_str(), collection);
    insert_json(c, json);
    mongoc_collection_destroy(c);
}

// The named fields of a document, "|"-joined: texts and booleans as they
// read, other values as whole numbers, "-" for a missing field.
inline std::string joined_fields(const bson_t* document, const std::vector<const char*>& names) {
    std::string row;
    for (const char* name : names) {
        if (!row.empty()) row += "|";
        bson_iter_t i;
        if (!bson_iter_init_find(&i, document, name)) row += "-";
        else if (BSON_ITER_HOLDS_UTF8(&i)) row += bson_iter_utf8(&i, nullptr);
        else if (BSON_ITER_HOLDS_BOOL(&i)) row += bson_iter_bool(&i) ? "true" : "false";
        else row += std::to_string(bson_iter_as_int64(&i));
    }
    return row;
}

// A read of every document the filter selects, each once. The read is
// ordered by _id: an unordered scan of a collection many of whose documents
// were rewritten may send some twice on a server whose cursor, past its
// first batch, goes back over rows (the v2 test server does), and what a
// test reads back is its ground truth.
inline mongoc_cursor_t* find_each_once(mongoc_collection_t* collection, const bson_t* filter) {
    bson_t* opts = BCON_NEW("sort", "{", "_id", BCON_INT32(1), "}");
    mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(collection, filter, opts, nullptr);
    bson_destroy(opts);
    return cursor;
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

    // The collections of a database, sorted.
    std::vector<std::string> collections(const std::string& database) {
        mongoc_database_t* db = mongoc_client_get_database(client, database.c_str());
        char** names = mongoc_database_get_collection_names_with_opts(db, nullptr, nullptr);
        std::vector<std::string> out;
        for (char** n = names; n && *n; ++n) out.push_back(*n);
        bson_strfreev(names);
        mongoc_database_destroy(db);
        std::sort(out.begin(), out.end());
        return out;
    }
    // The indexes of a collection as listIndexes gives them, each
    // "name key1:dir,key2:dir[ unique]", sorted.
    std::vector<std::string> indexes(const std::string& database, const char* collection) {
        mongoc_collection_t* c = mongoc_client_get_collection(client, database.c_str(), collection);
        mongoc_cursor_t* cursor = mongoc_collection_find_indexes_with_opts(c, nullptr);
        std::vector<std::string> out;
        const bson_t* document;
        while (mongoc_cursor_next(cursor, &document)) {
            bson_iter_t i, k;
            std::string row;
            if (bson_iter_init_find(&i, document, "name")) row = bson_iter_utf8(&i, nullptr);
            if (bson_iter_init_find(&i, document, "key") && bson_iter_recurse(&i, &k)) {
                std::string keys;
                while (bson_iter_next(&k))
                    keys += (keys.empty() ? "" : ",") + std::string(bson_iter_key(&k)) + ":" +
                            std::to_string(bson_iter_as_int64(&k));
                row += " " + keys;
            }
            if (bson_iter_init_find(&i, document, "unique") && bson_iter_as_bool(&i)) row += " unique";
            out.push_back(row);
        }
        mongoc_cursor_destroy(cursor);
        mongoc_collection_destroy(c);
        std::sort(out.begin(), out.end());
        return out;
    }
    // The chosen fields of the documents of a collection that match a filter
    // given as JSON, each "|"-joined ("-" for a missing field), sorted.
    std::vector<std::string> fields(const std::string& database, const char* collection, const std::string& filter,
                                    const std::vector<const char*>& names) {
        bson_error_t error;
        bson_t* query = bson_new_from_json(reinterpret_cast<const uint8_t*>(filter.c_str()), -1, &error);
        std::vector<std::string> out;
        if (!query) {
            ADD_FAILURE() << error.message << ": " << filter;
            return out;
        }
        mongoc_collection_t* c = mongoc_client_get_collection(client, database.c_str(), collection);
        mongoc_cursor_t* cursor = find_each_once(c, query);
        const bson_t* document;
        while (mongoc_cursor_next(cursor, &document)) {
            out.push_back(joined_fields(document, names));
        }
        EXPECT_FALSE(mongoc_cursor_error(cursor, &error)) << error.message;
        mongoc_cursor_destroy(cursor);
        mongoc_collection_destroy(c);
        bson_destroy(query);
        std::sort(out.begin(), out.end());
        return out;
    }

    mongoc_client_t* client = nullptr;

private:
    mongoc_uri_t* parsed = nullptr;
};

} // namespace tv::testing
