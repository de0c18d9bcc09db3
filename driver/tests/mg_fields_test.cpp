// The field map of a scan over hand-built BSON: every column's value is the
// element a plain search by name finds with libbson's own iteration (the
// first field of the name, descending into documents and arrays), however
// the documents of one scan differ from each other, and on damaged
// documents as much as libbson's iteration reads of them.
#include "mg_kdx_fields.h"
#include "mg_kdx.h"
#include "mg_bson_fixture.h"
#include "mg_owned.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A document of a scan, as the scan sees it.
struct doc {
    const bson_t* bson;
};

using tv::testing::json;
using tv::testing::sample;

std::vector<std::string> split_path(const std::string& name) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t dot; (dot = name.find('.', from)) != std::string::npos; from = dot + 1)
        parts.push_back(name.substr(from, dot - from));
    parts.push_back(name.substr(from));
    return parts;
}

// The first field of each name along the path, found by libbson's iteration.
bool search(const bson_t* document, const std::vector<std::string>& path, bson_iter_t* out) {
    bson_iter_t it;
    if (!bson_iter_init(&it, document)) return false;
    for (size_t k = 0; k < path.size(); ++k) {
        bool found = false;
        while (!found && bson_iter_next(&it)) found = path[k] == bson_iter_key(&it);
        if (!found) return false;
        if (k + 1 == path.size()) break;
        bson_iter_t inside;
        if (!(BSON_ITER_HOLDS_DOCUMENT(&it) || BSON_ITER_HOLDS_ARRAY(&it)) || !bson_iter_recurse(&it, &inside))
            return false;
        it = inside;
    }
    *out = it;
    return true;
}

std::string describe(const bson_iter_t& it) {
    return "off " + std::to_string(it.off) + " type " + std::to_string(it.type) + " key " + std::to_string(it.key) +
           " d " + std::to_string(it.d1) + "," + std::to_string(it.d2) + "," + std::to_string(it.d3) + "," +
           std::to_string(it.d4) + " next " + std::to_string(it.next_off) + " err " + std::to_string(it.err_off) +
           " len " + std::to_string(it.len) + (it.raw ? "" : " no data");
}

// Reads every document in turn through one map, as a scan does, and
// compares each column's value with the plain search's.
void expect_as_search(const KDXTableSchema* table, const std::vector<doc>& documents) {
    kdx_field_map* map = kdx_field_map_new(table);
    ASSERT_NE(map, nullptr);
    for (size_t d = 0; d < documents.size(); ++d) {
        kdx_field_map_forget(map);
        for (int32_t i = 0; i < table->column_count; ++i) {
            if (!kdx_field_map_holds(map, i)) continue;
            const std::string name = table->columns[i]->mongo_name.c_str();
            bson_iter_t expected, found;
            const bool in_search = search(documents[d].bson, split_path(name), &expected);
            const bool in_map = kdx_field_map_find(map, documents[d].bson, i, &found);
            ASSERT_EQ(in_map, in_search) << "document " << d << ", " << name;
            if (!in_map) continue;
            EXPECT_EQ(found.raw, expected.raw) << "document " << d << ", " << name;
            EXPECT_EQ(describe(found), describe(expected)) << "document " << d << ", " << name;
        }
    }
    kdx_field_map_free(map);
}

// The columns of a scan: sampled from one document of every name.
KDXTableSchema* shape() {
    return sample({R"({"_id": 1, "a": "text", "ab": "x", "big": {"$numberLong": "5"}, "d": 1.5, "flag": true,)"
                   R"( "dt": {"$date": "2001-02-03T04:05:06.789Z"}, "n": {"x": 1, "y": "y"}, "arr": [1, 2],)"
                   R"( "z": null, "a_longer_name": 1, "a_longer_namf": 2})"});
}

TEST(FieldMap, DocumentsOfOneScanThatDifferFromEachOther) {
    KDXTableSchema* table = shape();
    ASSERT_GT(table->column_count, 10);
    const std::vector<std::string> texts = {
        // The first shape, then the same names moved, missing, widened and
        // of other types.
        R"({"_id": 1, "a": "text", "ab": "x", "big": {"$numberLong": "5"}, "d": 1.5, "flag": true,)"
        R"( "dt": {"$date": "2001-02-03T04:05:06.789Z"}, "n": {"x": 1, "y": "y"}, "arr": [1, 2], "z": null})",
        R"({"_id": 2, "a": "a much longer text that moves every later field", "ab": "x", "big": {"$numberLong": "6"},)"
        R"( "d": 2.5, "flag": false, "dt": {"$date": "1969-12-31T23:59:59.999Z"}, "n": {"x": 2, "y": "yy"},)"
        R"( "arr": [1, 2, 3], "z": null})",
        R"({"ab": "x", "a": "order changed", "_id": "three", "n": {"y": "first", "x": 3}, "d": 3, "flag": true})",
        R"({"_id": {"$oid": "5f1e2d3c4b5a69788796a5b4"}, "d": {"$numberDecimal": "1.25"}, "a": {"$binary":)"
        R"( {"base64": "AAEC", "subType": "00"}}, "ab": {"$regularExpression": {"pattern": "p", "options": "i"}},)"
        R"( "big": {"$timestamp": {"t": 1, "i": 2}}, "flag": {"$minKey": 1}, "z": {"$maxKey": 1},)"
        R"( "dt": {"$undefined": true}, "n": [{"x": 1}], "arr": "not an array"})",
        R"({"n": "not a document", "abc": 1, "a_": 2, "a": [], "ab": {}, "_id": 5})",
        R"({})",
        R"({"_id": 6, "a_longer_name": 1, "a_longer_namf": 2, "n": {"y": "z"}})",
        R"({"_id": 6, "a_longer_namf": 1, "a_longer_name": 2, "a_longer_nam": 3, "n": {"x": 1, "y": "z"}})",
        R"({"_id": 7, "a": "text", "ab": "x", "big": {"$numberLong": "5"}, "d": 1.5, "flag": true,)"
        R"( "dt": {"$date": "2001-02-03T04:05:06.789Z"}, "n": {"x": 1, "y": "y"}, "arr": [1, 2], "z": null})",
        // ObjectIds and NULLs amid the fields of each level, where the
        // last document had other types.
        R"({"z": null, "_id": {"$oid": "5f1e2d3c4b5a69788796a5b5"}, "a": null, "ab": "x",)"
        R"( "n": {"y": null, "x": {"$oid": "000000000000000000000001"}}, "flag": null, "d": 2.5})",
    };
    std::vector<owned_bson> owned;
    for (const std::string& text : texts) owned.emplace_back(json(text));
    // Duplicate names, which no JSON reader keeps: the first of each is
    // the field, wherever the last document had it.
    bson_t* twice = bson_new();
    BSON_APPEND_INT32(twice, "_id", 8);
    BSON_APPEND_UTF8(twice, "a", "first");
    bson_t inner;
    BSON_APPEND_DOCUMENT_BEGIN(twice, "n", &inner);
    BSON_APPEND_INT32(&inner, "x", 1);
    BSON_APPEND_INT32(&inner, "x", 2);
    bson_append_document_end(twice, &inner);
    BSON_APPEND_UTF8(twice, "a", "second");
    BSON_APPEND_INT32(twice, "_id", 9);
    BSON_APPEND_DOCUMENT_BEGIN(twice, "n", &inner);
    BSON_APPEND_INT32(&inner, "y", 1);
    bson_append_document_end(twice, &inner);
    owned.emplace_back(twice);
    owned.emplace_back(json(texts[0]));
    std::vector<doc> documents;
    for (const owned_bson& d : owned) documents.push_back({d.get()});
    expect_as_search(table, documents);
    // And the other way round: each document after every other.
    expect_as_search(table, std::vector<doc>(documents.rbegin(), documents.rend()));
    kdx_free_table_schema(table);
}

// A document of int32 fields with the keys given, in order and duplicates
// kept; "n{" opens an embedded document named n, "}" closes it.
owned_bson of_keys(const std::vector<std::string>& keys) {
    bson_t* document = bson_new();
    bson_t inner;
    bson_t* level = document;
    int32_t value = 0;
    for (const std::string& key : keys) {
        if (key == "n{") {
            BSON_APPEND_DOCUMENT_BEGIN(level, "n", &inner);
            level = &inner;
        } else if (key == "}") {
            bson_append_document_end(document, &inner);
            level = document;
        } else {
            bson_append_int32(level, key.data(), static_cast<int>(key.size()), ++value);
        }
    }
    return owned_bson(document);
}

// The keys no column reads are stepped over where the last document had
// them by a compare of their bytes: a key of the same place that is
// another (of the same length, sharing a word's bytes, a prefix of it or
// it of one), or a wanted one there, must still be read as a search reads
// it, on each level and past the guesses a level starts with.
TEST(FieldMap, FieldsNoColumnReadsInTheNextDocumentsPlaces) {
    KDXTableSchema* table = sample({R"({"_id": 1, "a": 1, "b": 1, "abcdefg": 1, "abcdefgh": 1, "abcdefghi": 1,)"
                                    R"( "n": {"x": 1, "abcdefgh": 1}})"});
    std::vector<std::string> wide, wide_renamed, long_keys, long_renamed;
    for (int k = 0; k < 60; ++k) wide.push_back("f" + std::to_string(k));
    wide_renamed = wide;
    wide_renamed[45] = "a";
    wide.push_back("a");
    wide_renamed.push_back("b");
    // Keys that together fill more than a level keeps of them.
    for (int k = 0; k < 80; ++k) long_keys.push_back(std::string(1000, 'k') + std::to_string(k));
    long_renamed = long_keys;
    long_renamed[70] = "abcdefgh";
    long_keys.push_back("a");
    long_renamed.push_back("a");
    const struct {
        const char* what;
        std::vector<std::vector<std::string>> documents;
    } cases[] = {
        {"a key of the same length in an unwanted one's place", {{"_id", "q", "a"}, {"_id", "a", "q"}, {"_id", "b"}}},
        {"long keys differing in their last byte",
         {{"abcdefgX", "abcdefgh"}, {"abcdefgh", "abcdefgX"}, {"abcdefgX", "abcdefghX", "abcdefghi"}}},
        {"keys of 7, 8 and 9 bytes, each a prefix of the next",
         {{"abcdefg", "abcdefgh", "abcdefghi"}, {"abcdefgh", "abcdefghi", "abcdefg"},
          {"abcdefghi", "abcdefg", "abcdefgh"}, {"abcdef", "abcdefghij", "abcdefgh"}, {"abcdefghij", "abcdefgh"}}},
        {"a short key and one it is a prefix of", {{"ab", "a"}, {"a", "ab"}, {"a_", "b"}, {"b", "a"}}},
        {"unwanted keys moved to other places", {{"q", "r", "s", "a"}, {"r", "q", "a", "s"}, {"s", "a", "q", "b"}}},
        {"duplicate keys, wanted and not",
         {{"a", "q", "a", "q", "b"}, {"q", "a", "q", "a", "b", "b"}, {"b", "a", "a"}, {"q", "q", "q", "a"}}},
        {"the last field, nearer the end than a word", {{"_id", "q"}, {"_id", "a"}, {"_id", "b"}, {"_id", "q"}}},
        {"nested levels",
         {{"_id", "n{", "q", "x", "}", "a"}, {"_id", "n{", "x", "q", "}", "a"},
          {"_id", "n{", "abcdefgX", "abcdefgh", "x", "x", "}", "a"}, {"n{", "abcdefgh", "abcdefgX", "}", "_id"},
          {"q", "n{", "}", "n{", "x", "}"}}},
        {"a level wider than its first guesses", {wide, wide_renamed, wide, wide_renamed}},
        {"keys filling more than a level keeps", {long_keys, long_renamed, long_keys, long_renamed}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<owned_bson> owned;
        std::vector<doc> documents;
        for (const std::vector<std::string>& keys : c.documents) owned.push_back(of_keys(keys));
        for (const owned_bson& d : owned) documents.push_back({d.get()});
        expect_as_search(table, documents);
        expect_as_search(table, std::vector<doc>(documents.rbegin(), documents.rend()));
    }
    kdx_free_table_schema(table);
}

// Damaged documents (a server that sends them is broken, but a read must
// stay inside the document): a field libbson's iteration refuses ends the
// level there, both ways.
TEST(FieldMap, DamagedDocumentsReadAsLibbsonReadsThem) {
    KDXTableSchema* table = shape();
    const owned_bson owner(json(R"({"_id": 1, "a": "text", "flag": true, "n": {"x": 1, "y": "y"}, "d": 1.5, "ab": "x"})"));
    const bson_t* base = owner.get();
    const uint8_t* data = bson_get_data(base);
    const std::vector<uint8_t> bytes(data, data + base->len);
    auto at = [&](const char* key) {
        bson_iter_t it;
        EXPECT_TRUE(bson_iter_init_find(&it, base, key));
        return static_cast<size_t>(it.d1);
    };
    auto put32 = [](std::vector<uint8_t>& b, size_t offset, uint32_t v) {
        const uint32_t le = BSON_UINT32_TO_LE(v);
        std::memcpy(b.data() + offset, &le, 4);
    };
    std::vector<std::vector<uint8_t>> damaged;
    const size_t text = at("a"), flag = at("flag"), nested = at("n"), ab = at("ab");
    {
        auto b = bytes; // a string longer than the document
        put32(b, text, 1000);
        damaged.push_back(b);
    }
    {
        auto b = bytes; // a string so long that its end wraps around onto its own start
        put32(b, text, 0xfffffffcu);
        damaged.push_back(b);
    }
    {
        auto b = bytes; // a string of no bytes at all (not even its NUL)
        put32(b, text, 0);
        damaged.push_back(b);
    }
    {
        auto b = bytes; // a string whose last byte is no NUL
        b[text + 4 + 4] = 'x';
        damaged.push_back(b);
    }
    {
        auto b = bytes; // a boolean neither 0 nor 1
        b[flag] = 2;
        damaged.push_back(b);
    }
    {
        auto b = bytes; // an embedded document longer than the rest
        put32(b, nested, 500);
        damaged.push_back(b);
    }
    {
        auto b = bytes; // an embedded document so long that its end wraps around
        put32(b, nested, 0xfffffff0u);
        damaged.push_back(b);
    }
    {
        auto b = bytes; // an embedded document shorter than its own length field
        put32(b, nested, 3);
        damaged.push_back(b);
    }
    {
        auto b = bytes; // an unknown type
        b[nested - 3] = 0x30;
        damaged.push_back(b);
    }
    {
        auto b = bytes; // the last string reaching the document's end
        put32(b, ab, static_cast<uint32_t>(bytes.size() - ab - 4));
        damaged.push_back(b);
    }
    std::vector<owned_bson> copies;
    std::vector<doc> documents = {{base}};
    for (size_t k = 0; k < damaged.size(); ++k) {
        copies.emplace_back(bson_new_from_data(damaged[k].data(), damaged[k].size()));
        ASSERT_NE(copies.back(), nullptr) << k;
        documents.push_back({copies.back().get()});
        documents.push_back({base}); // each damage after a good document
    }
    expect_as_search(table, documents);
    kdx_free_table_schema(table);
}

} // namespace
