// The documents the MongoDB back-end's row operations send, built over
// hand-built descriptions: what the test server cannot store (Decimal128
// values, field names holding dots) and the keys and values that must not
// reach a write.
#include "dal.h"
#include "mg_kdx_rowops.h"
#include "mg_kdx_rowid.h"
#include "longbuf.h"
#include "mg_bson_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using tv::testing::as_json;
using tv::testing::sample;
using namespace kdx_rowops;

std::vector<std::string> posted;

// Diagnostics are kept; the long-value services are the engine's own.
void post(void*, const DiagState&, int32_t, const char*, const char* message) { posted.push_back(message); }
void service(int32_t kind, DALServiceRequest* request) { DALServiceCallback(kind, request); }

Value make(int32_t type) {
    Value v{};
    v.kind = NODE_VALUE;
    v.type = type;
    return v;
}
Value integer(int32_t n) {
    Value v = make(VT_INTEGER);
    v.data.integer = n;
    return v;
}
Value text(const char* s) {
    Value v = make(VT_STRING);
    v.data.text = const_cast<char*>(s);
    v.length = static_cast<int32_t>(std::strlen(s));
    return v;
}
// 12.50, at scale 2: a field it is written into keeps the zero.
Value numeric() {
    Value v = make(VT_NUMERIC);
    v.data.numeric.precision = 4;
    v.data.numeric.scale = 2;
    v.data.numeric.sign = 1;
    v.data.numeric.val[0] = 1250 & 0xFF;
    v.data.numeric.val[1] = 1250 >> 8;
    return v;
}
Value null_value() {
    Value v = make(VT_NULL);
    v.null_indicator = -1;
    return v;
}

class RowDocuments : public ::testing::Test {
protected:
    void SetUp() override {
        posted.clear();
        ASSERT_EQ(KDXAllocHandle(nullptr, &handle, service, post, nullptr), KDX_SUCCESS);
        it = KDXOpenIterator(nullptr, handle);
        ASSERT_NE(it, nullptr);
    }
    void TearDown() override {
        kdx_free_table_schema(it->table);
        it->table = nullptr;
        KDXCloseIterator(it);
        KDXFreeHandle(handle);
        if (memory) tv_mem_release_handle(memory);
    }
    // The table sampled from the documents, and a column description per
    // column as the engine holds them.
    void load(const std::vector<std::string>& documents) {
        it->table = sample(documents);
        infos.assign(static_cast<size_t>(it->table->column_count), KDXColumnInfo{});
        for (int32_t i = 0; i < it->table->column_count; ++i) {
            std::snprintf(infos[static_cast<size_t>(i)].name, KDX_NAME_SIZE, "%s",
                          it->table->columns[i]->sql_name.c_str());
            infos[static_cast<size_t>(i)].ordinal = i;
        }
    }
    KDXColumnValue entry(const char* name, Value* value, int32_t set = 1) {
        for (size_t i = 0; i < infos.size(); ++i)
            if (!std::strcmp(infos[i].name, name)) return {&infos[i], static_cast<int32_t>(i), value, set};
        ADD_FAILURE() << "no column " << name;
        return {};
    }
    // The selector of the keys as JSON, or "error: <message>".
    std::string selector(std::vector<KDXColumnValue> keys) {
        bson_t out = BSON_INITIALIZER;
        bool by_identity = false;
        posted.clear();
        const int rc = build_selector(it, static_cast<int32_t>(keys.size()), keys.data(), &out, &by_identity);
        std::string got = rc == KDX_SUCCESS ? as_json(&out) : "error: " + (posted.empty() ? "?" : posted.back());
        bson_destroy(&out);
        return got;
    }
    template <typename Build>
    std::string built(std::vector<KDXColumnValue> values, Build build) {
        bson_t out = BSON_INITIALIZER;
        posted.clear();
        const int rc = build(it, static_cast<int32_t>(values.size()), values.data(), &out);
        std::string got = rc == KDX_SUCCESS ? as_json(&out) : "error: " + (posted.empty() ? "?" : posted.back());
        bson_destroy(&out);
        return got;
    }
    std::string document(std::vector<KDXColumnValue> values) { return built(std::move(values), build_document); }
    std::string update(std::vector<KDXColumnValue> values) {
        return built(std::move(values), [](KDXIterator* i, int32_t n, const KDXColumnValue* v, bson_t* out) {
            return build_update(i, n, v, out);
        });
    }

    KDXHandle* handle = nullptr;
    KDXIterator* it = nullptr;
    std::vector<KDXColumnInfo> infos;
    mem_handle* memory = nullptr;
};

// A key selects by a value the server compares exactly as the engine read
// it; one it might match otherwise is refused before any write.
TEST_F(RowDocuments, KeysSelectExactlyOrNotAtAll) {
    load({R"({"_id": {"$oid": "5f0000000000000000000001"}, "dec": {"$numberDecimal": "12.5"}, "a.b": 1,)"
          R"( "dims": {"w": 2}, "mixed": {"$oid": "5f0000000000000000000002"}, "flag": true, "when": {"$date": 0}})",
          R"({"mixed": "text"})"});
    Value oid = text("5f0000000000000000000001"), upper = text("5F0000000000000000000001"), dec = numeric(),
          one = integer(1), none = null_value(), mixed_oid = text("5f0000000000000000000002"), word = text("text");
    Value fine = make(VT_TIMESTAMP);
    fine.data.timestamp = {2020, 1, 2, 3, 4, 5, 6000};
    Value day = make(VT_DATE);
    day.data.date = {2020, 1, 2};
    struct one_case {
        KDXColumnValue key;
        std::string selector;
    };
    const std::vector<one_case> cases = {
        {entry("_id", &oid), R"({ "_id" : { "$oid" : "5f0000000000000000000001" } })"},
        // An ObjectId's text is lower case: this one is some other text.
        {entry("_id", &upper), R"({ "_id" : "5F0000000000000000000001" })"},
        {entry("dec", &dec), R"({ "dec" : { "$numberDecimal" : "12.50" } })"},
        {entry("dims_w", &one), R"({ "dims.w" : 1 })"},
        {entry("dims_w", &none), R"({ "dims.w" : null })"},
        {entry("flag", &one), R"({ "flag" : true })"},
        {entry("mixed", &word), R"({ "mixed" : "text" })"},
        {entry("mixed", &mixed_oid), "error: The key value of column mixed cannot select its document"},
        {entry("a.b", &one), "error: The field of column a.b cannot be named in a filter or an update"},
        {entry("when", &fine), "error: The key value of column when cannot select its document"},
        {entry("when", &day), "error: The key value of column when cannot select its document"},
    };
    for (const one_case& c : cases) EXPECT_EQ(selector({c.key}), c.selector) << c.key.column->name;
    EXPECT_EQ(selector({entry("_id", &oid), entry("dims_w", &one)}),
              R"({ "_id" : { "$oid" : "5f0000000000000000000001" }, "dims.w" : 1 })");
    EXPECT_EQ(selector({}), "error: The key of the row is missing");
}

// The row identity is used only as it was handed out: an inline value of
// a known type, or one whose data lies in the connection's copies.
TEST_F(RowDocuments, TheRowIdentityIsCheckedBeforeItIsRead) {
    load({R"({"_id": "text id"})"});
    bson_t* holder = tv::testing::json(R"({"_id": "text id"})");
    bson_iter_t iter;
    ASSERT_TRUE(bson_iter_init_find(&iter, holder, "_id"));
    bson_value_t kept{}, copy{};
    ASSERT_TRUE(kdx_rowid::keep_identity(handle, bson_iter_value(&iter), &kept));
    bson_destroy(holder);
    Value raw = make(VT_BINARY);
    raw.data.bytes = reinterpret_cast<unsigned char*>(&copy);
    raw.length = raw.data_length = 32;
    KDXColumnValue identity{nullptr, -2, &raw, 0};

    copy = kept;
    EXPECT_EQ(selector({identity}), R"({ "_id" : "text id" })");
    copy.value.v_utf8.str += 1; // inside the copy
    EXPECT_EQ(selector({identity}), "error: The row identity is not usable");
    copy = kept;
    char elsewhere[] = "text id";
    copy.value.v_utf8.str = elsewhere;
    EXPECT_EQ(selector({identity}), "error: The row identity is not usable");
    copy = bson_value_t{};
    copy.value_type = BSON_TYPE_INT32;
    copy.value.v_int32 = 4;
    EXPECT_EQ(selector({identity}), R"({ "_id" : 4 })");
    copy.value_type = static_cast<bson_type_t>(0x55);
    EXPECT_EQ(selector({identity}), "error: The row identity is not usable");
}

// The same _id always gives the same identity bytes, whatever the memory
// its value was read through held before, and two _ids never give the
// same: the engine keeps a searched change's keyset free of repeats by
// them.
TEST_F(RowDocuments, AnIdentityIsTheSameBytesForTheSameIdOnly) {
    const char* const ids[] = {
        R"({"_id": 7})", R"({"_id": {"$numberLong": "7"}})", R"({"_id": 7.5})", R"({"_id": "7"})",
        R"({"_id": "a longer text id"})", R"({"_id": {"$oid": "5f0000000000000000000001"}})",
        R"({"_id": {"a": 1}})", R"({"_id": true})", R"({"_id": {"$date": 86400000}})", R"({"_id": null})",
        R"({"_id": {"$numberDecimal": "7"}})", R"({"_id": {"$binary": {"base64": "AQI=", "subType": "00"}}})",
        R"({"_id": {"$timestamp": {"t": 5, "i": 6}}})", R"({"_id": {"$minKey": 1}})"};
    std::vector<std::string> seen;
    for (const char* json : ids) {
        std::string first;
        for (const unsigned char fill : {0x00, 0xA5, 0xFF}) {
            bson_t* holder = tv::testing::json(json);
            bson_iter_t iter;
            std::memset(&iter, fill, sizeof iter);
            ASSERT_TRUE(bson_iter_init_find(&iter, holder, "_id")) << json;
            bson_value_t kept;
            std::memset(&kept, fill ^ 0x5A, sizeof kept);
            ASSERT_TRUE(kdx_rowid::keep_identity(handle, bson_iter_value(&iter), &kept)) << json;
            const std::string bytes(reinterpret_cast<const char*>(&kept), sizeof kept);
            bson_destroy(holder);
            if (first.empty()) first = bytes;
            EXPECT_EQ(bytes, first) << json << " read through memory of " << int{fill};
        }
        EXPECT_EQ(std::count(seen.begin(), seen.end(), first), 0) << json;
        seen.push_back(first);
    }
}

// A new document nests its columns' fields; a field whose own name holds a
// dot is written under that name; Decimal128 fields receive Decimal128
// values; texts stay texts unless they spell the ObjectId of an ObjectId
// field; a long text is read whole.
TEST_F(RowDocuments, NewDocuments) {
    load({R"({"_id": {"$oid": "5f0000000000000000000001"}, "a.b": 1, "dims": {"w": 2, "h": {"v": 3}},)"
          R"( "dec": {"$numberDecimal": "1"}, "n": 1, "s": "x", "d": 0.5})"});
    Value one = integer(1), two = integer(2), three = integer(3), dec = numeric(), none = null_value(),
          not_an_id = text("not an id"), digits = text("12"), upper = text("5F00000000000000000000AB");
    EXPECT_EQ(document({entry("_id", &none), entry("a.b", &one), entry("dims_w", &two), entry("dec", &dec),
                        entry("dims_h_v", &three), entry("s", &digits), entry("n", &none)}),
              R"({ "a.b" : 1, "dims" : { "w" : 2, "h" : { "v" : 3 } }, "dec" : { "$numberDecimal" : "12.50" },)"
              R"( "s" : "12" })");
    EXPECT_EQ(document({entry("_id", &upper)}), R"({ "_id" : { "$oid" : "5f00000000000000000000ab" } })");
    // NUMERIC values take the numeric type of their field where it holds
    // them, a Decimal128 field's text goes back as a Decimal128.
    Value whole = numeric(), decimal_text = text("12.50"), word = text("twelve");
    whole.data.numeric.scale = 0;
    EXPECT_EQ(document({entry("n", &whole), entry("dims_w", &dec), entry("dec", &decimal_text)}),
              R"({ "n" : 1250, "dims" : { "w" : 12.5 }, "dec" : { "$numberDecimal" : "12.50" } })");
    // A fraction no double holds goes to an integer field as its text.
    Value long_fraction = numeric(), small_fraction = numeric();
    long_fraction.data.numeric.precision = 19;
    uint64_t many = 1234567890123456789ULL;
    for (int i = 0; i < 8; ++i, many >>= 8) long_fraction.data.numeric.val[i] = many & 0xFF;
    small_fraction.data.numeric.scale = 17;
    small_fraction.data.numeric.precision = 18;
    EXPECT_EQ(document({entry("n", &long_fraction), entry("dims_w", &small_fraction)}),
              R"({ "n" : "12345678901234567.89", "dims" : { "w" : 1.250000000000000038e-14 } })");
    EXPECT_EQ(document({entry("dec", &word), entry("d", &dec)}), R"({ "dec" : "twelve", "d" : 12.5 })");
    EXPECT_EQ(document({entry("_id", &not_an_id), entry("n", &not_an_id)}),
              R"({ "_id" : "not an id", "n" : "not an id" })")
        << "a text is no ObjectId of zeros and no number 0";

    memory = tv_mem_alloc_handle(nullptr);
    long_buffer* buffer = allocate_long_buffer(memory, 0, 0, nullptr, SQL_LONGVARCHAR);
    const std::string long_text(5000, 'q');
    ASSERT_EQ(append_to_long_buffer(buffer, long_text.c_str(), SQL_NTS), 0);
    Value long_value = make(VT_LONG_STRING);
    long_value.long_buffer = buffer;
    EXPECT_EQ(document({entry("s", &long_value)}), R"({ "s" : ")" + long_text + R"(" })");
    EXPECT_EQ(update({entry("s", &long_value)}), R"({ "$set" : { "s" : ")" + long_text + R"(" } })")
        << "read again from its start";
}

TEST_F(RowDocuments, TwoColumnsForOneFieldAreRefused) {
    load({R"({"a": 1})", R"({"a": {"c": 2}})"});
    Value one = integer(1), two = integer(2);
    EXPECT_EQ(document({entry("a", &one), entry("a_c", &two)}),
              "error: Column a_c and another column give the same field");
}

// $set for values, $unset for NULL, nothing for columns the statement does
// not assign or gives no value; a field whose own name holds a dot cannot
// be named in an update.
TEST_F(RowDocuments, UpdateDocuments) {
    load({R"({"a.b": 1, "dims": {"w": 2}, "dec": {"$numberDecimal": "1"}, "n": 1})"});
    Value two = integer(2), dec = numeric(), none = null_value();
    EXPECT_EQ(update({entry("dims_w", &two), entry("n", &none), entry("dec", &dec), entry("a.b", &two, 0)}),
              R"({ "$set" : { "dims.w" : 2, "dec" : { "$numberDecimal" : "12.50" } }, "$unset" : { "n" : "" } })");
    EXPECT_EQ(update({entry("n", &none)}), R"({ "$unset" : { "n" : "" } })");
    KDXColumnValue without_value = entry("n", nullptr);
    EXPECT_EQ(update({without_value, entry("dims_w", &two, 0)}), "{ }");
    EXPECT_EQ(update({entry("a.b", &two)}), "error: The field of column a.b cannot be named in a filter or an update");
}

// An integer written into a field that the document read holds as an Int64
// or a double keeps that type, one holding text gets the number's text; a
// field holding an Int32 or nothing gets the integer as it comes.
TEST_F(RowDocuments, IntegersKeepTheStoredNumberType) {
    load({R"({"n": 1, "dims": {"w": 2}, "s": "a"})"});
    bson_error_t error;
    bson_t* read = bson_new_from_json(
        reinterpret_cast<const uint8_t*>(R"({"n": {"$numberLong": "6000000000"}, "dims": {"w": 2.5}, "s": "a"})"), -1,
        &error);
    ASSERT_NE(read, nullptr) << error.message;
    bson_t* text_read = bson_new_from_json(reinterpret_cast<const uint8_t*>(R"({"n": "8"})"), -1, &error);
    ASSERT_NE(text_read, nullptr) << error.message;
    Value seven = integer(7);
    const struct {
        const char* column;
        const bson_t* read;
        const char* written;
    } cases[] = {
        {"n", read, R"({ "$set" : { "n" : { "$numberLong" : "7" } } })"},
        {"dims_w", read, R"({ "$set" : { "dims.w" : { "$numberDouble" : "7.0" } } })"},
        {"n", nullptr, R"({ "$set" : { "n" : { "$numberInt" : "7" } } })"},
        {"n", text_read, R"({ "$set" : { "n" : "7" } })"},
    };
    for (const auto& c : cases) {
        std::vector<KDXColumnValue> values{entry(c.column, &seven)};
        bson_t out = BSON_INITIALIZER;
        ASSERT_EQ(build_update(it, 1, values.data(), &out, c.read), KDX_SUCCESS) << c.column;
        char* json = bson_as_canonical_extended_json(&out, nullptr);
        EXPECT_EQ(std::string(json), c.written) << c.column;
        bson_free(json);
        bson_destroy(&out);
    }
    bson_destroy(read);
    bson_destroy(text_read);
}

// A number of any kind written into a field that holds a Decimal128 is a
// Decimal128 of its exact digits: a NUMERIC that an integer field would
// take as a double or, past a double's digits, as a text; an integer; a
// double by its shortest digits.
TEST_F(RowDocuments, NumbersIntoADecimalStayDecimals) {
    load({R"({"n": 1})"});
    bson_error_t error;
    bson_t* read = bson_new_from_json(reinterpret_cast<const uint8_t*>(R"({"n": {"$numberDecimal": "2.5"}})"), -1, &error);
    ASSERT_NE(read, nullptr) << error.message;
    Value seven = integer(7), big = make(VT_BIGINT), tenth = make(VT_DOUBLE), sum = numeric(), wide = numeric();
    big.data.bigint = 6000000000LL;
    tenth.data.dbl = 0.1;
    wide.data.numeric.precision = 19;
    wide.data.numeric.scale = 2;
    uint64_t many = 1234567890123456789ULL;
    for (int i = 0; i < 8; ++i, many >>= 8) wide.data.numeric.val[i] = many & 0xFF;
    const struct {
        const Value* value;
        const char* written;
    } cases[] = {
        {&seven, "7"}, {&big, "6000000000"}, {&tenth, "0.1"}, {&sum, "12.50"}, {&wide, "12345678901234567.89"},
    };
    for (const auto& c : cases) {
        std::vector<KDXColumnValue> values{entry("n", const_cast<Value*>(c.value))};
        bson_t out = BSON_INITIALIZER;
        ASSERT_EQ(build_update(it, 1, values.data(), &out, read), KDX_SUCCESS) << c.written;
        char* json = bson_as_canonical_extended_json(&out, nullptr);
        EXPECT_EQ(std::string(json), std::string(R"({ "$set" : { "n" : { "$numberDecimal" : ")") + c.written + R"(" } } })");
        bson_free(json);
        bson_destroy(&out);
    }
    bson_destroy(read);
}

} // namespace

namespace {

// Every field keeps its BSON type: element columns build arrays, nested
// too, with null where no column gives a position; a field of documents
// named by digits stays a document; JSON text becomes the document or array
// its field holds, or is refused; a number assigned to a text field is
// written as text; a text keeps its NUL bytes.
TEST_F(RowDocuments, FieldsKeepTheirTypes) {
    load({R"({"m": [[1, 2], [3]], "objs": [{"a": 1}, {"a": 2}], "digits": {"0": 1, "1": 2}, "t": "7",)"
          R"( "sub": {"x": 1}, "arr": [1], "either": {"y": 1}, "dec": {"$numberDecimal": "1"}})",
          R"({"either": [1], "mixed": "text"})", R"({"mixed": {"z": 1}})"});
    Value one = integer(1), two = integer(2), three = integer(3);
    EXPECT_EQ(document({entry("m_0_1", &two), entry("m_1_0", &three), entry("m_0_0", &one), entry("objs_1_a", &two),
                        entry("digits_1", &two)}),
              R"({ "m" : [ [ 1, 2 ], [ 3 ] ], "objs" : [ null, { "a" : 2 } ], "digits" : { "1" : 2 } })");
    EXPECT_EQ(update({entry("m_1_0", &two), entry("objs_0_a", &one)}),
              R"({ "$set" : { "m.1.0" : 2, "objs.0.a" : 1 } })");

    Value eight = integer(8), big = make(VT_BIGINT), fraction = make(VT_DOUBLE), dec = numeric();
    big.data.bigint = 6000000000LL;
    fraction.data.dbl = 0.1;
    const char with_nul[] = "a\0b";
    Value nul_text = text(with_nul);
    nul_text.length = 3;
    EXPECT_EQ(update({entry("t", &eight)}), R"({ "$set" : { "t" : "8" } })");
    EXPECT_EQ(document({entry("t", &big)}), R"({ "t" : "6000000000" })");
    EXPECT_EQ(document({entry("t", &fraction)}), R"({ "t" : "0.1" })");
    EXPECT_EQ(document({entry("t", &dec)}), R"({ "t" : "12.50" })");
    EXPECT_EQ(document({entry("t", &nul_text)}), R"({ "t" : "a\u0000b" })");

    struct json_case {
        const char* column;
        const char* json;
        std::string written;
    };
    const std::vector<json_case> cases = {
        {"sub", R"({"d": {"$numberDecimal": "1.10"}, "n": [1]})",
         R"({ "$set" : { "sub" : { "d" : { "$numberDecimal" : "1.10" }, "n" : [ 1 ] } } })"},
        {"sub", R"({"x": 1} {"y": 2})", "error: The value of column sub is not the JSON text of a document"},
        {"sub", "[1]", "error: The value of column sub is not the JSON text of a document"},
        {"sub", "", "error: The value of column sub is not the JSON text of a document"},
        {"arr", " [[1], 2] ", R"({ "$set" : { "arr" : [ [ 1 ], 2 ] } })"},
        {"arr", R"({ "0" : "a", "1" : "b" })", R"({ "$set" : { "arr" : [ "a", "b" ] } })"},
        {"arr", R"({ "1" : "a" })", "error: The value of column arr is not the JSON text of an array"},
        {"either", R"({"0": 1})", R"({ "$set" : { "either" : { "0" : 1 } } })"},
        {"either", "[2]", R"({ "$set" : { "either" : [ 2 ] } })"},
        {"either", "7", "error: The value of column either is not the JSON text of a document or an array"},
        // A field that also holds text takes the text as it is.
        {"mixed", "[not json", R"({ "$set" : { "mixed" : "[not json" } })"},
    };
    for (const json_case& c : cases) {
        Value json = text(c.json);
        EXPECT_EQ(update({entry(c.column, &json)}), c.written) << c.column << " " << c.json;
    }
    Value refused = text("{");
    EXPECT_EQ(document({entry("t", &one), entry("sub", &refused)}),
              "error: The value of column sub is not the JSON text of a document");
}

} // namespace

// The guard of a change computed from a document read whole: every field
// the read found compared with $eq (so that a sub-document whose names
// start with '$' is a value, not an operator), every column's field it did
// not find still absent or null; names a filter cannot give as themselves
// are left out; a read of another document is refused.
TEST_F(RowDocuments, AChangeIsGuardedByTheDocumentItRead) {
    load({R"({"_id": 1, "n": 1, "gone": "x", "sub": {"x": 1}})"});
    struct one_case {
        const char* read;
        const char* selector;
        std::string guarded;
    };
    const std::vector<one_case> cases = {
        {R"({"_id": 1, "n": {"$numberLong": "7"}, "sub": {"$x": 1}, "dec": {"$numberDecimal": "1.10"},)"
         R"( "arr": [[1, 2], 3], "a.b": 1, "$odd": 2})",
         R"({"_id": 1})",
         R"({ "_id" : 1, "n" : { "$eq" : 7 }, "sub" : { "$eq" : { "$x" : 1 } }, )"
         R"("dec" : { "$eq" : { "$numberDecimal" : "1.10" } }, "arr" : { "$eq" : [ [ 1, 2 ], 3 ] }, )"
         R"("gone" : { "$eq" : null } })"},
        {R"({"_id": {"k": [1, "a"]}, "n": null})", R"({"_id": {"k": [1, "a"]}})",
         R"({ "_id" : { "k" : [ 1, "a" ] }, "n" : { "$eq" : null }, "gone" : { "$eq" : null }, )"
         R"("sub" : { "$eq" : null } })"},
        {R"({"_id": 1, "n": 1})", R"({"_id": {"$numberLong": "1"}})", "error: The row read is not the row changed"},
        {R"({"_id": "1", "n": 1})", R"({"_id": 1})", "error: The row read is not the row changed"},
    };
    for (const one_case& c : cases) {
        bson_t* read = tv::testing::json(c.read);
        bson_t* selector = tv::testing::json(c.selector);
        posted.clear();
        const int rc = append_read_guard(it, read, selector);
        const std::string got =
            rc == KDX_SUCCESS ? as_json(selector) : "error: " + (posted.empty() ? "?" : posted.back());
        EXPECT_EQ(got, c.guarded) << c.read;
        bson_destroy(read);
        bson_destroy(selector);
    }
}

// What may be inserted: a flat document gets the verdict the library's
// walk of the same fields inside another document gives (texts are judged
// as the library judges them), and a reason with each refusal.
TEST(RowOps, InsertableDocumentsRefuseBadKeysAndTextsAtAnyDepth) {
    struct one_case {
        const char* what;
        int insertable; // -1: as the library's walk says
        void (*make)(bson_t*);
    };
    static const char bad_utf8[] = "ab\xFF\xFE" "cd";
    const std::vector<one_case> cases = {
        {"every scalar type, a NUL inside a text, a dot in a key", 1,
         [](bson_t* d) {
             bson_oid_t oid;
             bson_oid_init_from_string(&oid, "5f1a2b3c4d5e6f7a8b9c0d1e");
             bson_decimal128_t decimal;
             bson_decimal128_from_string("1.10", &decimal);
             const uint8_t bytes[] = {0, 1, 2};
             BSON_APPEND_INT32(d, "_id", 1);
             BSON_APPEND_INT64(d, "big", INT64_MAX);
             BSON_APPEND_DOUBLE(d, "x", 0.5);
             BSON_APPEND_BOOL(d, "b", true);
             BSON_APPEND_DATE_TIME(d, "when", 1700000000123);
             BSON_APPEND_NULL(d, "none");
             BSON_APPEND_OID(d, "oid", &oid);
             BSON_APPEND_DECIMAL128(d, "dec", &decimal);
             BSON_APPEND_BINARY(d, "bin", BSON_SUBTYPE_BINARY, bytes, 3);
             BSON_APPEND_TIMESTAMP(d, "ts", 1, 2);
             bson_append_utf8(d, "s", -1, "a\0b", 3);
             BSON_APPEND_UTF8(d, "a.b", "\xC3\xA9t\xC3\xA9");
         }},
        {"a valid nested document and array", 1,
         [](bson_t* d) {
             bson_t sub;
             BSON_APPEND_DOCUMENT_BEGIN(d, "sub", &sub);
             BSON_APPEND_UTF8(&sub, "t", "text");
             bson_append_document_end(d, &sub);
             BSON_APPEND_ARRAY_BEGIN(d, "arr", &sub);
             BSON_APPEND_INT32(&sub, "0", 1);
             bson_append_array_end(d, &sub);
         }},
        {"invalid UTF-8 in a text", -1, [](bson_t* d) { BSON_APPEND_UTF8(d, "s", bad_utf8); }},
        {"a key beginning with $", 0, [](bson_t* d) { BSON_APPEND_INT32(d, "$x", 1); }},
        {"an empty key", 0, [](bson_t* d) { BSON_APPEND_INT32(d, "", 1); }},
        {"invalid UTF-8 in a key", 0, [](bson_t* d) { BSON_APPEND_INT32(d, bad_utf8, 1); }},
        {"a key beginning with $ in a nested document", 0,
         [](bson_t* d) {
             bson_t sub;
             BSON_APPEND_DOCUMENT_BEGIN(d, "sub", &sub);
             BSON_APPEND_INT32(&sub, "$x", 1);
             bson_append_document_end(d, &sub);
         }},
        {"invalid UTF-8 in an array", -1,
         [](bson_t* d) {
             bson_t sub;
             BSON_APPEND_ARRAY_BEGIN(d, "arr", &sub);
             BSON_APPEND_UTF8(&sub, "0", bad_utf8);
             bson_append_array_end(d, &sub);
         }},
        {"a valid text after an invalid one", -1,
         [](bson_t* d) {
             BSON_APPEND_UTF8(d, "bad", bad_utf8);
             BSON_APPEND_UTF8(d, "good", "fine");
         }},
    };
    for (const one_case& c : cases) {
        bson_t document = BSON_INITIALIZER, wrapper = BSON_INITIALIZER;
        c.make(&document);
        BSON_APPEND_DOCUMENT(&wrapper, "w", &document);
        bson_error_t error{}, walked_error{};
        const bool insertable = insertable_document(&document, &error);
        const bool walked = insertable_document(&wrapper, &walked_error);
        EXPECT_EQ(insertable, walked) << c.what;
        if (c.insertable >= 0) {
            EXPECT_EQ(insertable, c.insertable == 1) << c.what;
        }
        if (!insertable) {
            EXPECT_NE(error.message[0], '\0') << c.what;
        }
        bson_destroy(&document);
        bson_destroy(&wrapper);
    }
}

namespace {

// Each element of an array, or of the list under `path` in a document, as
// canonical extended JSON (an Int32 3, an Int64 3 and a double 3.0 differ).
std::vector<std::string> elements(const bson_t* document, const char* path = nullptr) {
    std::vector<std::string> out;
    bson_iter_t it, list;
    if (path) {
        bson_iter_t found;
        if (!bson_iter_init(&it, document) || !bson_iter_find_descendant(&it, path, &found) ||
            !BSON_ITER_HOLDS_ARRAY(&found) || !bson_iter_recurse(&found, &list)) {
            ADD_FAILURE() << "no list at " << path << " in " << as_json(document);
            return out;
        }
    } else if (!bson_iter_init(&list, document)) {
        return out;
    }
    while (bson_iter_next(&list)) {
        bson_t one = BSON_INITIALIZER;
        bson_append_value(&one, "v", 1, bson_iter_value(&list));
        char* text = bson_as_canonical_extended_json(&one, nullptr);
        out.emplace_back(text);
        bson_free(text);
        bson_destroy(&one);
    }
    return out;
}

// Identities of every type a collection mixes: Int32, Int64, text,
// ObjectId and double, with equal numbers among them (3, 3L, 3.0).
void mixed_identities(int count, bson_t* ids) {
    for (int i = 0; i < count; ++i) {
        const std::string key = std::to_string(i);
        switch (i % 5) {
        case 0: BSON_APPEND_INT32(ids, key.c_str(), i / 5); break;
        case 1: BSON_APPEND_INT64(ids, key.c_str(), i / 5); break;
        case 2: BSON_APPEND_UTF8(ids, key.c_str(), ("a longer text identity " + key).c_str()); break;
        case 3: {
            bson_oid_t oid;
            bson_oid_init_from_string(&oid, (std::string(22, '0') + (i < 10 ? "0" : "") + key).substr(0, 24).c_str());
            BSON_APPEND_OID(ids, key.c_str(), &oid);
            break;
        }
        default: BSON_APPEND_DOUBLE(ids, key.c_str(), i / 5); break;
        }
    }
}

// The piece is {_id: {<op>: [...]}} and nothing else.
void expect_only(const bson_t* piece, const char* op) {
    bson_iter_t it, in;
    ASSERT_EQ(bson_count_keys(piece), 1u) << as_json(piece);
    ASSERT_TRUE(bson_iter_init_find(&it, piece, "_id") && BSON_ITER_HOLDS_DOCUMENT(&it)) << as_json(piece);
    ASSERT_TRUE(bson_iter_recurse(&it, &in) && bson_iter_next(&in)) << as_json(piece);
    EXPECT_STREQ(bson_iter_key(&in), op);
    EXPECT_FALSE(bson_iter_next(&in)) << as_json(piece);
}

} // namespace

// The $in slices of a change's identities, whatever their types and the
// slice size, together list every identity once, in the order read.
TEST(ChangePieces, InSlicesListEveryIdentityOnceInOrder) {
    const int total = 37;
    bson_t ids = BSON_INITIALIZER;
    mixed_identities(total, &ids);
    const std::vector<std::string> whole = elements(&ids);
    ASSERT_EQ(whole.size(), static_cast<size_t>(total));
    for (const int32_t size : {1, 4, 36, 37, 38, 64000}) {
        SCOPED_TRACE("slices of " + std::to_string(size));
        bson_iter_t next;
        bool more = bson_iter_init(&next, &ids) && bson_iter_next(&next);
        std::vector<std::string> joined;
        for (int slices = 0; more && slices <= total; ++slices) {
            bson_t piece = BSON_INITIALIZER;
            next_piece(&next, &more, size, false, &piece);
            expect_only(&piece, "$in");
            const std::vector<std::string> listed = elements(&piece, "_id.$in");
            EXPECT_FALSE(listed.empty());
            // Only the last slice is short.
            EXPECT_EQ(listed.size(), more ? static_cast<size_t>(size) : std::min<size_t>(size, total - joined.size()));
            joined.insert(joined.end(), listed.begin(), listed.end());
            bson_destroy(&piece);
        }
        EXPECT_FALSE(more);
        EXPECT_EQ(joined, whole);
    }
    bson_destroy(&ids);
}

// A $nin slice of a delete lists exactly the identities after those it
// stands for, and the slices after it carry on from there.
TEST(ChangePieces, ANinSliceListsTheIdentitiesLeftAfterIt) {
    const int total = 23;
    bson_t ids = BSON_INITIALIZER;
    mixed_identities(total, &ids);
    const std::vector<std::string> whole = elements(&ids);
    const struct {
        int32_t before; // identities taken by $in slices first
        int32_t size;
    } cases[] = {{0, 1}, {0, 12}, {5, 10}, {5, 17}, {22, 1}, {3, 20}, {3, 40}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.before) + " before, " + std::to_string(c.size) + " in the slice");
        bson_iter_t next;
        bool more = bson_iter_init(&next, &ids) && bson_iter_next(&next);
        if (c.before > 0) {
            bson_t taken = BSON_INITIALIZER;
            next_piece(&next, &more, c.before, false, &taken);
            bson_destroy(&taken);
        }
        bson_t piece = BSON_INITIALIZER;
        next_piece(&next, &more, c.size, true, &piece);
        expect_only(&piece, "$nin");
        const size_t after = std::min<size_t>(total, c.before + c.size);
        EXPECT_EQ(elements(&piece, "_id.$nin"), std::vector<std::string>(whole.begin() + after, whole.end()));
        EXPECT_EQ(more, after < static_cast<size_t>(total));
        if (more) {
            bson_t rest = BSON_INITIALIZER;
            next_piece(&next, &more, total, false, &rest);
            EXPECT_EQ(elements(&rest, "_id.$in"), std::vector<std::string>(whole.begin() + after, whole.end()));
            EXPECT_FALSE(more);
            bson_destroy(&rest);
        }
        bson_destroy(&piece);
    }
    bson_destroy(&ids);
}

// An operation addresses 50 to 64000 documents, whatever the pace says.
TEST(ChangePieces, SizesClamp) {
    EXPECT_EQ(piece_size{}.size(), 250);
    const struct {
        int64_t reach;
        int32_t size;
    } cases[] = {{-5, 50}, {0, 50}, {49, 50}, {50, 50}, {1000, 1000}, {64000, 64000}, {64001, 64000},
                 {int64_t{1} << 40, 64000}};
    for (const auto& c : cases) {
        piece_size pieces;
        pieces.reach = c.reach;
        EXPECT_EQ(pieces.size(), c.size) << c.reach;
    }
    // A server that answers at once, or takes minutes, still gets a size.
    piece_size pieces;
    pieces.budget_ms = 250;
    pieces.after(1000, 0);
    EXPECT_EQ(pieces.size(), 64000);
    pieces.after(50, 600000);
    EXPECT_EQ(pieces.size(), 50);
}

// After an operation the next one addresses as many documents as that
// pace fits in the budget (a quarter of the socket time-out): fewer after a
// slow one, more after a fast one. Even where the whole time went into the
// documents, not into what an operation costs besides (the identities'
// read), the next answers within the time-out.
TEST(ChangePieces, TheNextSliceFollowsThePaceWithinTheBudget) {
    const double budget = 250;
    const struct {
        double fixed_ms;
        int32_t count;
        double ms;
    } cases[] = {
        {0, 250, 10},   {0, 250, 100},  {0, 250, 250},   {0, 250, 1000},   {0, 1, 300},
        {20, 500, 60},  {20, 500, 400}, {100, 1000, 150}, {200, 64000, 900}, {300, 250, 320},
        {300, 50, 2000}, {0, 64000, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " documents in " + std::to_string(c.ms) + " ms, fixed " +
                     std::to_string(c.fixed_ms));
        piece_size pieces;
        pieces.budget_ms = budget;
        pieces.fixed_ms = c.fixed_ms;
        pieces.after(c.count, c.ms);
        const double all_in_documents = c.ms / c.count;
        EXPECT_LE(pieces.reach * all_in_documents, 4 * budget + 1e-6);
        if (c.fixed_ms <= budget * 3 / 4 && c.ms - c.fixed_ms >= c.ms / 4) {
            EXPECT_LE(c.fixed_ms + pieces.reach * (c.ms - c.fixed_ms) / c.count, budget + 1e-6);
        }
        if (c.ms > budget) {
            EXPECT_LT(pieces.reach, c.count);
        }
        if (c.ms - c.fixed_ms < (budget - c.fixed_ms) / 2) {
            EXPECT_GT(pieces.reach, c.count);
        }
        // The same documents taking twice as long get no more room.
        piece_size slower = pieces;
        slower.after(c.count, 2 * c.ms);
        if (pieces.reach > 0) {
            EXPECT_LT(slower.reach, pieces.reach);
        } else {
            EXPECT_EQ(slower.reach, 0);
        }
    }
    // A run of operations settles on what fits: a server that changes a
    // document in 0.1 ms is given about 2,500 per operation.
    piece_size pieces;
    pieces.budget_ms = budget;
    for (int i = 0; i < 4; ++i) pieces.after(pieces.size(), pieces.size() * 0.1);
    EXPECT_NEAR(pieces.size(), 2500, 1);
}
