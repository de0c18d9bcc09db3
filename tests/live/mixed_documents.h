// Documents of every kind a column meets, for the live tests that put the
// server behind the fault proxy: document i has _id i; k an Int32, an
// Int64, a double, NULL or no k at all by i % 5; v 0; for two ids in three a
// text s of i % 700 letters; and for every eleventh a sub-document.
#pragma once

#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <cstdint>
#include <string>

namespace tv::testing {

enum class MixedK { int32, int64, dbl, null, missing };

inline MixedK mixed_k_kind(int id) { return static_cast<MixedK>(id % 5); }
inline double mixed_k_of(int id) {
    return mixed_k_kind(id) == MixedK::int64 ? id * 3000000000.0 : mixed_k_kind(id) == MixedK::dbl ? id + 0.5 : id;
}
inline bool mixed_k_number(int id) { return mixed_k_kind(id) <= MixedK::dbl; }

inline void load_mixed(mongoc_client_t* client, const std::string& database, const char* collection, int count) {
    mongoc_collection_t* c = mongoc_client_get_collection(client, database.c_str(), collection);
    mongoc_bulk_operation_t* bulk = mongoc_collection_create_bulk_operation_with_opts(c, nullptr);
    for (int i = 1; i <= count; ++i) {
        bson_t doc = BSON_INITIALIZER;
        BSON_APPEND_INT32(&doc, "_id", i);
        switch (mixed_k_kind(i)) {
        case MixedK::int32: BSON_APPEND_INT32(&doc, "k", i); break;
        case MixedK::int64: BSON_APPEND_INT64(&doc, "k", int64_t{i} * 3000000000); break;
        case MixedK::dbl: BSON_APPEND_DOUBLE(&doc, "k", i + 0.5); break;
        case MixedK::null: BSON_APPEND_NULL(&doc, "k"); break;
        case MixedK::missing: break;
        }
        BSON_APPEND_INT32(&doc, "v", 0);
        if (i % 3 != 0) BSON_APPEND_UTF8(&doc, "s", std::string(static_cast<size_t>(i % 700), 'a' + i % 26).c_str());
        if (i % 11 == 0) {
            bson_t sub;
            BSON_APPEND_DOCUMENT_BEGIN(&doc, "sub", &sub);
            BSON_APPEND_INT32(&sub, "x", i);
            bson_append_document_end(&doc, &sub);
        }
        mongoc_bulk_operation_insert(bulk, &doc);
        bson_destroy(&doc);
    }
    bson_error_t error;
    EXPECT_TRUE(mongoc_bulk_operation_execute(bulk, nullptr, &error)) << error.message;
    mongoc_bulk_operation_destroy(bulk);
    mongoc_collection_destroy(c);
}

} // namespace tv::testing
