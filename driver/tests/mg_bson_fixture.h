// Hand-built BSON for the MongoDB back-end's tests without a server:
// documents from extended JSON, documents as relaxed JSON, and table
// descriptions sampled from documents.
#pragma once

#include "mg_kdx.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace tv::testing {

inline bson_t* json(const std::string& text) {
    bson_error_t error;
    bson_t* document = bson_new_from_json(reinterpret_cast<const uint8_t*>(text.c_str()), -1, &error);
    EXPECT_NE(document, nullptr) << error.message << ": " << text;
    return document;
}

inline std::string as_json(const bson_t* document) {
    char* text = bson_as_relaxed_extended_json(document, nullptr);
    std::string out = text ? text : "";
    bson_free(text);
    return out;
}

// A description sampled from the documents, owned by the caller.
inline KDXTableSchema* sample(const std::vector<std::string>& documents, int32_t charlen = 255, int32_t wide = 0) {
    KDXTableSchema* table = new KDXTableSchema;
    kdx_sampler* sampler = kdx_sampler_new(table, charlen, wide);
    for (const std::string& text : documents) {
        bson_t* document = json(text);
        EXPECT_TRUE(kdx_sample_document(sampler, document));
        bson_destroy(document);
    }
    EXPECT_TRUE(kdx_finish_sampling(sampler));
    kdx_sampler_free(sampler);
    return table;
}

} // namespace tv::testing
