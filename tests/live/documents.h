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

// The _id of a document as canonical extended JSON (the Int32 3 reads
// { "$numberInt" : "3" }), or "" for a document without one.
inline std::string id_text(const bson_t* document) {
    bson_iter_t i;
    if (!bson_iter_init_find(&i, document, "_id")) return "";
    bson_t one = BSON_INITIALIZER;
    bson_append_iter(&one, "_id", -1, &i);
    char* json = bson_as_canonical_extended_json(&one, nullptr);
    std::string text = json ? json : "";
    bson_free(json);
    bson_destroy(&one);
    const size_t colon = text.find(" : ");
    return colon == std::string::npos ? text : text.substr(colon + 3, text.size() - colon - 5);
}

// Fails the test unless the first documents a find with an empty filter
// returns, in natural order as the driver takes its sample, are those with
// the _ids of first, in that order. A test whose sample must be certain
// documents calls it on what it wrote, and learns here (rather than from
// rows that make no sense) that the server put them in another order.
inline void expect_natural_order(mongoc_client_t* client, const std::string& database, const char* collection,
                                 const std::vector<std::string>& first) {
    mongoc_collection_t* c = mongoc_client_get_collection(client, database.c_str(), collection);
    bson_t filter = BSON_INITIALIZER, opts = BSON_INITIALIZER;
    BSON_APPEND_INT64(&opts, "limit", static_cast<int64_t>(first.size()));
    mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(c, &filter, &opts, nullptr);
    std::vector<std::string> returned;
    const bson_t* document;
    while (mongoc_cursor_next(cursor, &document)) returned.push_back(id_text(document));
    bson_error_t error;
    const bool failed = mongoc_cursor_error(cursor, &error);
    mongoc_cursor_destroy(cursor);
    bson_destroy(&opts);
    bson_destroy(&filter);
    mongoc_collection_destroy(c);
    if (failed) FAIL() << database << "." << collection << ": " << error.message;
    if (returned == first) return;
    size_t same = 0;
    while (same < first.size() && same < returned.size() && first[same] == returned[same]) ++same;
    auto from = [same](const std::vector<std::string>& ids) {
        std::string out;
        for (size_t n = same; n < ids.size() && n < same + 12; ++n) out += " " + ids[n];
        return out + (ids.size() > same + 12 ? " ..." : "");
    };
    FAIL() << database << "." << collection << ": the first " << first.size()
           << " documents in natural order are not the first written: from position " << same + 1
           << " the server returned _id" << from(returned) << " where the fixture wrote _id" << from(first)
           << " (the sample would not be the documents the test means it to be)";
}

// bson_t carries an alignment attribute, which a container of pointers to
// it drops (harmlessly); GCC would say so at every use of the list below.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"

// Documents a test builds to write, in the order built, owned by the list.
class DocumentList {
public:
    DocumentList() = default;
    ~DocumentList() {
        for (bson_t* d : documents_) bson_destroy(d);
    }
    DocumentList(const DocumentList&) = delete;
    DocumentList& operator=(const DocumentList&) = delete;

    // A new empty document at the end of the list.
    bson_t* add() { return adopt(bson_new()); }
    // A document made elsewhere (with bson_new), at the end of the list.
    bson_t* adopt(bson_t* document) {
        documents_.push_back(document);
        return document;
    }
    size_t size() const { return documents_.size(); }
    bson_t* operator[](size_t n) const { return documents_[n]; }

private:
    std::vector<bson_t*> documents_;
};

// Writes a fixture's documents in the order given, in ordered inserts,
// and, when sampled is not 0, checks that the first sampled of them are the
// first a find returns (expect_natural_order). Natural order is not
// insertion order: a server whose connections to its storage each fill a
// page of their own interleaves documents written one at a time under
// load, where one ordered insert keeps them together. A document without
// an _id gets one here, so that the check can name it.
inline void insert_in_order(mongoc_client_t* client, const std::string& database, const char* collection,
                            const DocumentList& documents, size_t sampled = 0) {
    DocumentList with_ids;
    std::vector<const bson_t*> written;
    std::vector<std::string> ids;
    for (size_t n = 0; n < documents.size(); ++n) {
        const bson_t* d = documents[n];
        if (!bson_has_field(d, "_id")) {
            bson_t* with_id = with_ids.add();
            bson_oid_t oid;
            bson_oid_init(&oid, nullptr);
            BSON_APPEND_OID(with_id, "_id", &oid);
            bson_concat(with_id, d);
            d = with_id;
        }
        written.push_back(d);
        ids.push_back(id_text(d));
    }
    bson_t opts = BSON_INITIALIZER;
    BSON_APPEND_BOOL(&opts, "ordered", true);
    mongoc_collection_t* c = mongoc_client_get_collection(client, database.c_str(), collection);
    bson_error_t error;
    // A server takes a write of a bounded number of documents (25,000 on
    // some): a long fixture goes as ordered inserts in turn.
    constexpr size_t batch = 10000;
    bool ok = true;
    for (size_t from = 0; ok && from < written.size(); from += batch)
        ok = mongoc_collection_insert_many(c, written.data() + from, std::min(batch, written.size() - from), &opts,
                                           nullptr, &error);
    mongoc_collection_destroy(c);
    bson_destroy(&opts);
    if (!ok) FAIL() << database << "." << collection << ": " << error.message;
    if (sampled == 0) return;
    ids.resize(std::min(sampled, ids.size()));
    expect_natural_order(client, database, collection, ids);
}

#pragma GCC diagnostic pop

// The same with the documents given as extended JSON.
inline void insert_json_in_order(mongoc_client_t* client, const std::string& database, const char* collection,
                                 const std::vector<std::string>& json, size_t sampled = 0) {
    DocumentList documents;
    for (const std::string& text : json) {
        bson_error_t error;
        bson_t* d = bson_new_from_json(reinterpret_cast<const uint8_t*>(text.c_str()), -1, &error);
        if (!d) FAIL() << database << "." << collection << ": " << error.message << ": " << text;
        documents.adopt(d);
    }
    insert_in_order(client, database, collection, documents, sampled);
}

// A document as canonical extended JSON, an ObjectId the server or the
// library made shown as "oid" in its place (field order kept).
inline std::string document_text(const bson_t* document) {
    bson_t copy = BSON_INITIALIZER;
    bson_iter_t it;
    bson_iter_init(&it, document);
    while (bson_iter_next(&it)) {
        if (BSON_ITER_HOLDS_OID(&it)) BSON_APPEND_UTF8(&copy, bson_iter_key(&it), "oid");
        else bson_append_value(&copy, bson_iter_key(&it), -1, bson_iter_value(&it));
    }
    char* json = bson_as_canonical_extended_json(&copy, nullptr);
    std::string out = json;
    bson_free(json);
    bson_destroy(&copy);
    return out;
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

// Every document of a collection that `text` gives a text for, that text,
// sorted: `text(document, &out)` is false for a document left out.
template <class Text>
std::vector<std::string> sorted_texts(mongoc_client_t* client, const std::string& database, const char* collection,
                                      Text text) {
    mongoc_collection_t* c = mongoc_client_get_collection(client, database.c_str(), collection);
    bson_t filter = BSON_INITIALIZER;
    mongoc_cursor_t* cursor = find_each_once(c, &filter);
    std::vector<std::string> out;
    const bson_t* document = nullptr;
    std::string one;
    while (mongoc_cursor_next(cursor, &document))
        if (text(document, &one)) out.push_back(std::move(one));
    bson_error_t error;
    EXPECT_FALSE(mongoc_cursor_error(cursor, &error)) << error.message;
    mongoc_cursor_destroy(cursor);
    mongoc_collection_destroy(c);
    std::sort(out.begin(), out.end());
    return out;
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
    // A fixture's documents in one ordered insert; see insert_in_order.
    void insert_json_in_order(const std::string& database, const char* collection,
                              const std::vector<std::string>& json, size_t sampled = 0) {
        tv::testing::insert_json_in_order(client, database, collection, json, sampled);
    }
    void insert_in_order(const std::string& database, const char* collection, const DocumentList& documents,
                         size_t sampled = 0) {
        tv::testing::insert_in_order(client, database, collection, documents, sampled);
    }
    void drop(const std::string& database) {
        mongoc_database_t* db = mongoc_client_get_database(client, database.c_str());
        mongoc_database_drop_with_opts(db, nullptr, nullptr);
        mongoc_database_destroy(db);
    }
    void drop_collection(const std::string& database, const char* collection) {
        mongoc_collection_t* c = mongoc_client_get_collection(client, database.c_str(), collection);
        bson_error_t error;
        EXPECT_TRUE(mongoc_collection_drop_with_opts(c, nullptr, &error)) << error.message;
        mongoc_collection_destroy(c);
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
