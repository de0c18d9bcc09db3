// Discovery by sampling over hand-built documents: the columns a sequence
// of documents proposes, and the two type tables. Values the test server
// cannot store (Decimal128, nested arrays, dotted keys) are covered here.
#include "schema_store.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// A column as one line: sql name, mongo name, sql type, mongo type, length.
std::string describe(const db_column_t& c) {
    // The order of the fields is the format of the expected lines below: "a a 8 1 255" is SQL name
    // a, mongo name a, SQL type 8 (double), BSON type 1 (double) and length 255.
    std::ostringstream s;
    s << c.sql_name << " " << c.mongo_name << " " << c.sql_type << " " << c.mongo_type << " " << c.length;
    return s.str();
}

// Feeds the documents one by one into the same list, so a later document merges into the columns
// that earlier ones proposed. The result keeps the list's order, which the cases therefore check
// too.
std::vector<std::string> sample(const std::vector<std::string>& documents, bool wide = false) {
    db_column_list_t list;
    list.default_wide = wide;
    for (const std::string& json : documents) {
        bson_error_t error;
        // A length of -1 makes libbson read up to the terminating zero. The returned document
        // belongs to the caller and is destroyed once it has been sampled.
        bson_t* d = bson_new_from_json(reinterpret_cast<const uint8_t*>(json.c_str()), -1, &error);
        EXPECT_NE(d, nullptr) << error.message << ": " << json;
        // EXPECT above only records the failure and goes on, so a document that did not parse has
        // to be skipped here before it is used.
        if (!d) continue;
        SchemaStore::sampleDocument(list, d);
        bson_destroy(d);
    }
    std::vector<std::string> out;
    for (const db_column_t& c : list.columns) out.push_back(describe(c));
    return out;
}

// Gives the length of libbson's own rendering, which a container column takes as its length.
// Computing it keeps the expectations independent of the spacing libbson puts into its JSON.
std::string json_length_of(const char* json) {
    bson_error_t error;
    bson_t* d = bson_new_from_json(reinterpret_cast<const uint8_t*>(json), -1, &error);
    size_t n = 0;
    char* text = bson_as_json(d, &n);
    // Text from bson_as_json is allocated by libbson and has to go back through bson_free.
    bson_free(text);
    bson_destroy(d);
    return std::to_string(n);
}

struct sample_case {
    const char* what;
    std::vector<std::string> documents;
    bool wide;
    // Expected lines in the order the columns were first met, a parent before its children.
    std::vector<std::string> columns;
};

TEST(EditorSampling, Cases) {
    // 300 characters exceed the 255 seen in other columns, so a length of 300 can only come from
    // the value itself.
    const std::string long_text(300, 'x');
    // In these cases the BSON type is that of the last value met, while the SQL type is merged:
    // int32 then boolean gives "4 8", still INTEGER but now marked boolean. Strings and binaries
    // keep the longest length, so binaries of 3, 5 and 1 bytes give 5. A string column that then
    // meets an int32 goes to 255. BSON stores arrays as documents with index keys, which is why
    // their lengths are computed from {"0": ...} and their children are named tags_0 and tags.0.
    const std::vector<sample_case> cases = {
        {"an empty collection", {}, false, {}},
        {"int32 then double", {R"({"a": 1})", R"({"a": 2.5})"}, false, {"a a 8 1 255"}},
        {"boolean then int32", {R"({"a": true})", R"({"a": 7})"}, false, {"a a 4 16 255"}},
        {"int32 then boolean stays INTEGER", {R"({"a": 7})", R"({"a": false})"}, false, {"a a 4 8 255"}},
        {"short string then int32", {R"({"a": "ab"})", R"({"a": 3})"}, false, {"a a 12 16 255"}},
        {"short string then int32, wide", {R"({"a": "ab"})", R"({"a": 3})"}, true, {"a a -9 16 255"}},
        {"a long string after short ones", {R"({"s": "ab"})", "{\"s\": \"" + long_text + "\"}", R"({"s": "c"})"},
         false, {"s s 12 2 300"}},
        {"ObjectId", {R"({"_id": {"$oid": "5f0c6d1e2b3a4c5d6e7f8091"}})"}, false, {"_id _id 12 7 24"}},
        {"ObjectId, wide", {R"({"_id": {"$oid": "5f0c6d1e2b3a4c5d6e7f8091"}})"}, true, {"_id _id -9 7 24"}},
        {"ObjectId after a string keeps 24",
         {R"({"k": "a long key text here"})", R"({"k": {"$oid": "5f0c6d1e2b3a4c5d6e7f8091"}})"}, false,
         {"k k 12 7 24"}},
        {"dates", {R"({"d": {"$date": "2024-02-29T12:34:56.789Z"}})"}, false, {"d d 93 9 255"}},
        {"null", {R"({"n": null})"}, false, {"n n 12 10 255"}},
        {"null then int32 is text", {R"({"n": null})", R"({"n": 5})"}, false, {"n n 12 16 255"}},
        {"int64 and int32", {R"({"a": {"$numberLong": "5"}})", R"({"a": 1})"}, false, {"a a -5 16 255"}},
        {"binary", {R"({"b": {"$binary": {"base64": "AAEC", "subType": "00"}}})", R"({"b": 4})"}, false,
         {"b b -3 16 255"}},
        {"binary only: the longest value's bytes",
         {R"({"b": {"$binary": {"base64": "AAEC", "subType": "00"}}})",
          R"({"b": {"$binary": {"base64": "AAECAwQ=", "subType": "80"}}})",
          R"({"b": {"$binary": {"base64": "AA==", "subType": "00"}}})"},
         false, {"b b -3 5 5"}},
        {"timestamp", {R"({"t": {"$timestamp": {"t": 1, "i": 2}}})"}, true, {"t t 12 17 255"}},
        {"Decimal128 is text", {R"({"m": {"$numberDecimal": "1.25"}})", R"({"m": 2})"}, false, {"m m 12 16 255"}},
        {"a nested document: parent first",
         {R"({"a": {"b": 1, "c": {"d": "xy"}}})"}, false,
         {"a a 12 3 " + json_length_of(R"({"b": 1, "c": {"d": "xy"}})"), "a_b a.b 4 16 255",
          "a_c a.c 12 3 " + json_length_of(R"({"d": "xy"})"), "a_c_d a.c.d 12 2 2"}},
        {"an array of two strings",
         {R"({"tags": ["red", "blue"]})"}, false,
         {"tags tags 12 4 " + json_length_of(R"({"0": "red", "1": "blue"})"), "tags_0 tags.0 12 2 3",
          "tags_1 tags.1 12 2 4"}},
        {"nested arrays",
         {R"({"m": [[1, 2], [3]]})"}, false,
         {"m m 12 4 " + json_length_of(R"({"0": [1, 2], "1": [3]})"), "m_0 m.0 12 4 " + json_length_of(R"({"0": 1, "1": 2})"),
          "m_0_0 m.0.0 4 16 255", "m_0_1 m.0.1 4 16 255", "m_1 m.1 12 4 " + json_length_of(R"({"0": 3})"),
          "m_1_0 m.1.0 4 16 255"}},
        {"a top-level a_b and an embedded b in a share one column",
         {R"({"a_b": 1, "a": {"b": 2.5}})"}, false, {"a_b a_b 8 1 255", "a a 12 3 " + json_length_of(R"({"b": 2.5})")}},
        {"a dotted key", {R"({"x.y": "v"})"}, false, {"x.y x.y 12 2 1"}},
        {"fields missing in some documents, mixed order",
         {R"({"a": 1})", R"({"b": "q", "a": 2})"}, false, {"a a 4 16 255", "b b 12 2 1"}},
        {"a document then a scalar under one name",
         {R"({"p": {"q": 1}})", R"({"p": 5})"}, false, {"p p 12 16 255", "p_q p.q 4 16 255"}},
    };
    for (const sample_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Comparing whole vectors also catches a missing, extra or misplaced column.
        EXPECT_EQ(sample(c.documents, c.wide), c.columns);
    }
}

TEST(EditorSampling, NewColumnTypes) {
    // Pairs of a BSON type number and the SQL type a new column gets from it: 16 (int32) gives 4
    // (INTEGER), and 7 (ObjectId) gives 12 (VARCHAR).
    const std::pair<int, int32_t> table[] = {{1, 8}, {2, 12}, {3, 12}, {4, 12}, {5, -3}, {7, 12}, {8, -6},
                                             {9, 93}, {10, 12}, {16, 4}, {17, 12}, {18, -5}, {19, 12}, {127, 12}};
    for (const auto& [bson, sql] : table) {
        EXPECT_EQ(SchemaStore::bsonTypeToSqlType(bson, false), sql) << bson;
        // Wide mode turns 12 into -9 (WVARCHAR), except for BSON type 17, the timestamp, which
        // stays 12. Other types are the same in both modes, so 18 gives -5 either way.
        EXPECT_EQ(SchemaStore::bsonTypeToSqlType(bson, true), sql == 12 && bson != 17 ? -9 : sql) << bson;
    }
}

TEST(EditorSampling, MergedTypes) {
    // One step of a merge: the column's present SQL type, the BSON type of the next value and the
    // SQL type that results.
    struct merge {
        int32_t current;
        int met;
        int32_t result;
    };
    // The outcome depends on the present type as well as on the value: a boolean (8) leaves
    // INTEGER at 4 but turns DOUBLE into text, 12. Binary (5) takes over a text column, and a
    // column that is already -3 stays so on meeting a string, but Decimal128 (19) turns it into
    // text.
    const merge table[] = {
        {4, 1, 8},     {4, 5, -3},    {4, 6, 4},    {4, 8, 4},    {4, 16, 4},   {4, 18, -5},  {4, 2, 12},
        {8, 1, 8},     {8, 6, 8},     {8, 16, 8},   {8, 18, 8},   {8, 5, -3},   {8, 8, 12},   {-6, 1, 8},
        {-6, 5, -3},   {-6, 6, -6},   {-6, 8, -6},  {-6, 16, 4},  {-6, 18, -5}, {-6, 9, 12},  {-5, 1, 8},
        {-5, 5, -3},   {-5, 8, -5},   {-5, 16, -5}, {-5, 18, -5}, {-5, 2, 12},  {93, 5, -3},  {93, 6, 93},
        {93, 9, 93},   {93, 16, 12},  {-3, 0, -3},  {-3, 2, -3},  {-3, 18, -3}, {-3, 127, -3}, {-3, 255, -3},
        {-3, 19, 12},  {12, 5, -3},   {12, 16, 12}, {-9, 5, -3},
    };
    for (const merge& m : table) {
        EXPECT_EQ(SchemaStore::mergeSqlType(m.current, m.met, false), m.result) << m.current << " + " << m.met;
        // In wide mode a result of 12 becomes -9, also where the column was 12 before: {12, 16,
        // 12} gives -9.
        EXPECT_EQ(SchemaStore::mergeSqlType(m.current, m.met, true), m.result == 12 ? -9 : m.result)
            << m.current << " + " << m.met << " wide";
    }
}

TEST(EditorSampling, Paths) {
    EXPECT_EQ(SchemaStore::joinPath({}, '_'), "");
    EXPECT_EQ(SchemaStore::joinPath({"a"}, '.'), "a");
    // The same path yields both names of a column: joined with an underscore it is the SQL name,
    // with a dot the mongo name.
    EXPECT_EQ(SchemaStore::joinPath({"a", "b", "c"}, '_'), "a_b_c");
    EXPECT_EQ(SchemaStore::joinPath({"a", "b", "c"}, '.'), "a.b.c");
}

} // namespace
