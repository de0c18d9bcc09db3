// The MongoDB back-end without a server, over hand-built BSON: the SQL types
// sampling gives fields, the column descriptions, the filters and
// projections of scans, every BSON type read in every type the engine asks
// for (Decimal128, MinKey, MaxKey, code, symbol and DBPointer among them),
// engine values written as BSON, and the row identity.
#include "mg_kdx.h"
#include "mg_bson_fixture.h"
#include "numeric.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <type_traits>
#include <string>
#include <vector>

namespace {

std::vector<std::string> posted;
std::vector<std::string> posted_states; // the SQLSTATE of each of `posted`

// The engine services other than posting do nothing here.
void no_service(int32_t, DALServiceRequest*) {}
void capture(void*, const DiagState& state, int32_t, const char*, const char* message) {
    posted.push_back(message);
    posted_states.push_back(state.sqlstate);
}

using tv::testing::as_json;
using tv::testing::json;
using tv::testing::sample;

std::string describe(const KDXSchemaColumn* c) {
    return std::string(c->sql_name) + " " + c->mongo_name.c_str() + " " + std::to_string(c->sql_type) + " " +
           std::to_string(c->length);
}

std::vector<std::string> columns_of(const KDXTableSchema* table) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < table->column_count; ++i) out.push_back(describe(table->columns[i].get()));
    return out;
}

using strings = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Types of sampled fields

TEST(SampledTypes, EachBsonTypeAndEachWidening) {
    struct one {
        int32_t bson, narrow, wide;
    };
    for (const one& c : {one{1, SQL_DOUBLE, SQL_DOUBLE}, {2, SQL_VARCHAR, SQL_WVARCHAR},
                         {3, SQL_LONGVARCHAR, SQL_WLONGVARCHAR}, {4, SQL_LONGVARCHAR, SQL_WLONGVARCHAR},
                         {5, SQL_VARBINARY, SQL_VARBINARY}, {7, SQL_VARCHAR, SQL_WVARCHAR}, {8, SQL_TINYINT, SQL_TINYINT},
                         {9, SQL_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP}, {10, SQL_VARCHAR, SQL_WVARCHAR},
                         {16, SQL_INTEGER, SQL_INTEGER}, {17, SQL_VARCHAR, SQL_VARCHAR}, {18, SQL_BIGINT, SQL_BIGINT},
                         {19, SQL_VARCHAR, SQL_WVARCHAR}, {127, SQL_VARCHAR, SQL_WVARCHAR}}) {
        EXPECT_EQ(bson_to_sql_type(c.bson, 0), c.narrow) << c.bson;
        EXPECT_EQ(bson_to_sql_type(c.bson, 1), c.wide) << c.bson;
    }
    // Rows of the widening table: current type, then the type met for the
    // BSON types double, int32, int64, bool, undefined, date, document,
    // binary, string and decimal.
    const int32_t bsons[] = {1, 16, 18, 8, 6, 9, 3, 5, 2, 19};
    const int32_t V = SQL_VARCHAR, L = SQL_LONGVARCHAR, B = SQL_VARBINARY, D = SQL_DOUBLE, I = SQL_INTEGER;
    const int32_t G = SQL_BIGINT, T = SQL_TYPE_TIMESTAMP, Y = SQL_TINYINT;
    struct row {
        int32_t current;
        int32_t merged[10];
    };
    const row rows[] = {
        {I, {D, I, G, I, I, V, L, B, V, V}}, {D, {D, D, D, V, D, V, L, B, V, V}},
        {T, {V, V, V, V, T, T, L, B, V, V}}, {Y, {D, I, G, Y, Y, V, L, B, V, V}},
        {G, {D, G, G, G, G, V, L, B, V, V}}, {B, {B, B, B, B, B, B, B, B, B, V}},
        {L, {L, L, L, L, L, L, L, L, L, L}}, {V, {V, V, V, V, V, V, L, B, V, V}},
    };
    for (const row& r : rows)
        for (size_t i = 0; i < 10; ++i)
            EXPECT_EQ(merge_sql_type(r.current, bsons[i], 0), r.merged[i]) << r.current << " meets " << bsons[i];
    EXPECT_EQ(merge_sql_type(SQL_INTEGER, 2, 1), SQL_WVARCHAR);
    EXPECT_EQ(merge_sql_type(SQL_WLONGVARCHAR, 16, 0), SQL_LONGVARCHAR);
}

TEST(Sampling, ColumnsNamesOrderAndLengths) {
    struct sampled {
        const char* name;
        strings documents;
        strings columns; // sql name, path, SQL type, length
    };
    const std::vector<sampled> cases = {
        {"leaves of one document stay together",
         {R"({"a": {"b": 1, "c": 2}, "d": 5})", R"({"x": true, "a": {"e": "xyz"}})"},
         {"a a -1 20", "a_b a.b 4 255", "a_c a.c 4 255", "a_e a.e 12 3", "d d 4 255", "x x -6 255"}},
        {"deep documents have no middle column", {R"({"a": {"b": {"c": 1}}})"}, {"a a -1 21", "a_b_c a.b.c 4 255"}},
        {"array elements", {R"({"tags": ["ab", "c"]})"}, {"tags tags -1 25", "tags_0 tags.0 12 2", "tags_1 tags.1 12 1"}},
        {"int then double", {R"({"n": 1})", R"({"n": 2.5})"}, {"n n 8 255"}},
        {"int then string", {R"({"n": 1})", R"({"n": "abc"})"}, {"n n 12 255"}},
        {"int then null", {R"({"n": 1})", R"({"n": null})"}, {"n n 4 255"}},
        {"null then int", {R"({"n": null})", R"({"n": 34})"}, {"n n 4 255"}},
        {"null then a short string", {R"({"s": null})", R"({"s": "ab"})", R"({"s": null})"}, {"s s 12 2"}},
        {"undefined then double", {R"({"n": {"$undefined": true}})", R"({"n": 2.5})"}, {"n n 8 255"}},
        {"only nulls", {R"({"n": null})", R"({"n": null})"}, {"n n 12 255"}},
        {"null then a document", {R"({"d": null})", R"({"d": {"x": 1}})"}, {"d d -1 11", "d_x d.x 4 255"}},
        {"nested null then bool", {R"({"a": {"b": null}})", R"({"a": {"b": true}})"},
         {"a a -1 14", "a_b a.b -6 255"}},
        {"binary then string", {R"({"b": {"$binary": {"base64": "AQID", "subType": "00"}}})", R"({"b": "hello"})"},
         {"b b -3 5"}},
        {"one ObjectId", {R"({"_id": {"$oid": "5f0000000000000000000001"}})"}, {"_id _id 12 24"}},
        {"two ObjectIds", {R"({"_id": {"$oid": "5f0000000000000000000001"}})", R"({"_id": {"$oid": "5f0000000000000000000002"}})"},
         {"_id _id 12 24"}},
        {"missing fields", {R"({"a": 1})", R"({"b": "x"})", R"({})"}, {"a a 4 255", "b b 12 1"}},
        // Types the test server cannot store.
        {"decimal, keys, code, symbol, pointer",
         {R"j({"d": {"$numberDecimal": "1.5"}, "lo": {"$minKey": 1}, "hi": {"$maxKey": 1}, "f": {"$code": "f()"},)j"
          R"( "s": {"$symbol": "sym"}, "p": {"$dbPointer": {"$ref": "c", "$id": {"$oid": "5f0000000000000000000001"}}}})"},
         {"d d 12 255", "lo lo 12 255", "hi hi 12 255", "f f 12 255", "s s 12 255", "p p 12 255"}},
        // A top-level a_b and the nested a.b are two fields: the second met
        // gets the next free name.
        {"flattened names collide", {R"({"a_b": 1, "a": {"b": "x"}})"}, {"a_b a_b 4 255", "a a -1 13", "a_b_2 a.b 12 1"}},
        {"nested first", {R"({"a": {"b": "x"}, "a_b": 1})"}, {"a a -1 13", "a_b a.b 12 1", "a_b_2 a_b 4 255"}},
        // A later leaf goes after its deepest kin, which need not be the
        // last column under their shared top-level field.
        {"later leaves join their deepest kin",
         {R"({"a": {"x": {"p": 1}, "y": 1}})", R"({"a": {"x": {"q": 2}}})", R"({"a": {"z": 3}, "b": {"x": 4}})",
          R"({"a": {"x": {"r": 5}}})"},
         {"a a -1 30", "a_x_p a.x.p 4 255", "a_x_q a.x.q 4 255", "a_x_r a.x.r 4 255", "a_y a.y 4 255",
          "a_z a.z 4 255", "b b -1 11", "b_x b.x 4 255"}},
    };
    for (const sampled& c : cases) {
        SCOPED_TRACE(c.name);
        KDXTableSchema* table = sample(c.documents);
        EXPECT_EQ(columns_of(table), c.columns);
        kdx_free_table_schema(table);
    }
}

TEST(Sampling, LongNamesAreCutAndKeptApart) {
    const std::string middle(130, 'm');
    KDXTableSchema* table = sample({R"({"a": {")" + middle + R"(x": 1, ")" + middle + R"(y": 2}})"});
    ASSERT_EQ(table->column_count, 3);
    const std::string first = table->columns[1]->sql_name.c_str(), second = table->columns[2]->sql_name.c_str();
    EXPECT_EQ(first, "a_" + middle.substr(0, 125));
    EXPECT_EQ(second, "a_" + middle.substr(0, 123) + "_2");
    EXPECT_EQ(std::string(table->columns[2]->mongo_name), "a." + middle + "y");
    kdx_free_table_schema(table);
}

// One document holding a wide array: sampled in time that grows with the
// document, and described by the first columns up to the limit; the fields
// past it are left out and the sampler says so.
TEST(Sampling, AWideArrayStopsAtTheColumnLimit) {
    for (const int elements : {10000, 100000}) {
        SCOPED_TRACE(elements);
        bson_t document = BSON_INITIALIZER, array;
        BSON_APPEND_INT32(&document, "_id", 1);
        BSON_APPEND_ARRAY_BEGIN(&document, "wide", &array);
        for (int i = 0; i < elements; ++i) {
            const std::string key = std::to_string(i);
            bson_append_int32(&array, key.c_str(), -1, i);
        }
        bson_append_array_end(&document, &array);
        BSON_APPEND_UTF8(&document, "after", "x");
        KDXTableSchema* table = new KDXTableSchema;
        kdx_sampler* sampler = kdx_sampler_new(table, 255, 0);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(kdx_sample_document(sampler, &document));
        EXPECT_TRUE(kdx_sample_document(sampler, &document));
        EXPECT_TRUE(kdx_finish_sampling(sampler));
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::printf("sampling two documents of %d array elements: %.3f s\n", elements, took.count());
        EXPECT_TRUE(kdx_sampler_capped(sampler));
        kdx_sampler_free(sampler);
        ASSERT_EQ(table->column_count, KDX_MAX_SAMPLED_COLUMNS);
        EXPECT_STREQ(table->columns[1]->sql_name, "wide");
        EXPECT_STREQ(table->columns[2]->mongo_name, "wide.0");
        const std::string last = "wide." + std::to_string(KDX_MAX_SAMPLED_COLUMNS - 3);
        EXPECT_EQ(table->columns[KDX_MAX_SAMPLED_COLUMNS - 1]->mongo_name.c_str(), last);
        kdx_free_table_schema(table);
        bson_destroy(&document);
    }
}

TEST(Sampling, WideTexts) {
    KDXTableSchema* table = sample({R"({"s": "x", "t": {"$timestamp": {"t": 1, "i": 2}}})"}, 255, 1);
    EXPECT_EQ(columns_of(table), (strings{"s s -9 1", "t t 12 255"}));
    kdx_free_table_schema(table);
}

// ---------------------------------------------------------------------------
// Column descriptions

struct column_shape {
    int32_t sql_type, mongo_type, length, precision, scale;
    uint32_t types; // sampled types; 0 for a declared column
};

KDXSchemaColumn make_column(const column_shape& s, const char* name = "c", const char* path = "c") {
    KDXSchemaColumn c{};
    c.sql_name = const_cast<char*>(name);
    c.mongo_name = const_cast<char*>(path);
    c.sql_type = s.sql_type;
    c.mongo_type = s.mongo_type;
    c.length = s.length;
    c.precision = s.precision;
    c.scale = s.scale;
    c.bson_types = s.types;
    return c;
}

TEST(ColumnInfo, TheTypeTable) {
    KDXHandle* handle = nullptr;
    ASSERT_EQ(KDXAllocHandle(nullptr, &handle, no_service, capture, nullptr), KDX_SUCCESS);
    KDXConnection connection{};
    handle->connection = &connection;
    const uint32_t oid = kdx_bson_type_bit(7), utf8 = kdx_bson_type_bit(2);
    struct row {
        column_shape column;
        int32_t wide, odbc_version;
        std::string expected; // sql_type type_name display column_size octets radix precision scale prefix searchable
    };
    const std::vector<row> rows = {
        {{SQL_VARCHAR, 7, 255, 0, 0, oid}, 0, 3, "12 VARCHAR 24 24 24 0 0 0 ' 3"},
        {{SQL_VARCHAR, 7, 300, 0, 0, oid | utf8}, 0, 3, "-1 LONGVARCHAR 2147483647 2147483647 2147483647 0 0 0 ' 1"},
        {{SQL_VARCHAR, 2, 40, 0, 0, utf8}, 0, 3, "12 VARCHAR 400 400 400 0 0 0 ' 3"},
        {{SQL_VARCHAR, 2, 40, 0, 0, utf8}, 1, 3, "-9 WVARCHAR 400 400 1600 0 0 0 ' 3"},
        {{SQL_CHAR, 2, 10, 0, 0, 0}, 0, 3, "1 CHAR 10 10 10 0 0 0 ' 3"},
        {{SQL_VARCHAR, 2, 300, 0, 0, utf8}, 1, 3, "-10 LONGNVARCHAR 2147483647 2147483647 2147483647 0 0 0 ' 1"},
        {{SQL_WVARCHAR, 2, 300, 0, 0, utf8}, 1, 3, "-9 NVARCHAR 2550 2550 10200 0 0 0 ' 3"},
        {{SQL_LONGVARCHAR, 3, 10, 0, 0, 0}, 0, 3, "-1 LONGVARCHAR 2147483647 2147483647 2147483647 0 0 0 ' 1"},
        {{SQL_VARBINARY, 5, 16, 0, 0, 0}, 0, 3, "-3 VARBINARY 32 16 16 0 0 0 ' 3"},
        {{SQL_BINARY, 5, 4, 0, 0, 0}, 0, 3, "-2 BINARY 8 4 4 0 0 0 ' 3"},
        {{SQL_LONGVARBINARY, 5, 0, 0, 0, 0}, 0, 3, "-4 LONGVARBINARY 2147483647 2147483647 2147483647 0 0 0 ' 0"},
        {{SQL_BIT, 8, 0, 0, 0, 0}, 0, 3, "-7 BIT 1 1 1 10 1 0  3"},
        {{SQL_REAL, 1, 0, 0, 0, 0}, 0, 3, "7 REAL 14 7 4 10 7 0  3"},
        {{SQL_FLOAT, 1, 0, 0, 0, 0}, 0, 3, "6 FLOAT 24 15 8 10 15 0  3"},
        {{SQL_INTEGER, 16, 255, 0, 0, 0}, 0, 3, "4 INTEGER 11 10 4 10 10 0  3"},
        {{SQL_SMALLINT, 16, 255, 0, 0, 0}, 0, 3, "5 SMALLINT 6 5 2 10 5 0  3"},
        {{SQL_TINYINT, 8, 255, 0, 0, 0}, 0, 3, "-6 TINYINT 4 3 1 10 3 0  3"},
        {{SQL_BIGINT, 18, 255, 0, 0, 0}, 0, 3, "-5 BIGINT 20 19 8 10 19 0  3"},
        {{SQL_DOUBLE, 1, 255, 0, 0, 0}, 0, 3, "8 DOUBLE 24 15 8 10 15 0  3"},
        {{SQL_NUMERIC, 1, 0, 10, 2, 0}, 0, 3, "2 NUMERIC 12 10 12 10 10 2  3"},
        {{SQL_DECIMAL, 1, 0, 7, 0, 0}, 0, 3, "3 DECIMAL 9 7 9 10 7 0  3"},
        {{SQL_TYPE_DATE, 9, 0, 0, 0, 0}, 0, 3, "91 DATE 10 10 6 0 0 0 {d ' 3"},
        {{SQL_TYPE_TIME, 9, 0, 0, 0, 0}, 0, 2, "10 TIME 8 8 6 0 0 0 {t ' 3"},
        {{SQL_TYPE_TIMESTAMP, 9, 0, 0, 0, 0}, 0, 3, "93 TIMESTAMP 23 23 16 0 3 0 {ts ' 3"},
        {{SQL_TYPE_TIMESTAMP, 9, 0, 0, 0, 0}, 0, 2, "11 TIMESTAMP 23 23 16 0 3 0 {ts ' 3"},
    };
    for (const row& r : rows) {
        connection.defaultw = r.wide;
        handle->odbc_version = r.odbc_version;
        KDXSchemaColumn column = make_column(r.column);
        KDXColumnInfo info{};
        ASSERT_EQ(kdx_fill_column_info(handle, &info, &column, 4, "db", "t"), KDX_SUCCESS);
        const TypeInfo& t = info.type;
        const std::string got = std::to_string(t.sql_type) + " " + t.type_name + " " + std::to_string(t.display_size) +
                                " " + std::to_string(t.column_size) + " " + std::to_string(t.octet_length) + " " +
                                std::to_string(t.radix) + " " + std::to_string(t.precision) + " " +
                                std::to_string(t.scale) + " " + t.literal_prefix + " " + std::to_string(t.searchable);
        EXPECT_EQ(got, r.expected) << "SQL type " << r.column.sql_type;
        EXPECT_EQ(info.ordinal, 4);
        EXPECT_STREQ(info.schema, "dbo");
        EXPECT_STREQ(t.mongo_path, "c");
        EXPECT_EQ(t.verbose_type == 91 || t.verbose_type == 92 || t.verbose_type == 93, t.datetime_code != 0);
    }
    // The _id column is the one that is neither nullable nor updatable.
    KDXSchemaColumn id = make_column({SQL_VARCHAR, 7, 24, 0, 0, oid}, "_id", "_id");
    KDXColumnInfo info{};
    ASSERT_EQ(kdx_fill_column_info(handle, &info, &id, 0, "db", "t"), KDX_SUCCESS);
    EXPECT_EQ(info.type.nullable, 0);
    EXPECT_EQ(info.type.updatable, 0);
    EXPECT_EQ(info.type.auto_unique_value, 1);
    EXPECT_STREQ(info.type.constant_name, "OID");
    EXPECT_EQ(info.type.decimal_digits, 0);

    KDXSchemaColumn guid = make_column({SQL_GUID, 2, 36, 0, 0, 0});
    posted.clear();
    EXPECT_EQ(kdx_fill_column_info(handle, &info, &guid, 0, "db", "t"), KDX_ERROR);
    EXPECT_EQ(posted, strings{"Unexpected type in GetColumnInfo"});
    handle->connection = nullptr;
    KDXFreeHandle(handle);
}

// A text column typed by sampled strings is described ten times its longest
// sampled value (at least charlen, at most 2550 unless the sample is longer);
// the engine's cells keep the sampled octets. Declared columns, ObjectIds and
// mixed types keep their widths.
TEST(ColumnInfo, SampledTextIsDescribedWiderThanItsSample) {
    KDXHandle* handle = nullptr;
    ASSERT_EQ(KDXAllocHandle(nullptr, &handle, no_service, capture, nullptr), KDX_SUCCESS);
    KDXConnection connection{};
    handle->connection = &connection;
    const uint32_t oid = kdx_bson_type_bit(7), utf8 = kdx_bson_type_bit(2), int32 = kdx_bson_type_bit(16);
    const int32_t long_size = 2147483647;
    struct row {
        int32_t sql_type, mongo_type;
        uint32_t types;
        int32_t sampled; // bytes narrow; characters wide (each of two bytes)
        int32_t wide, charlen;
        int32_t expected_type, expected_size, expected_cell;
    };
    const std::vector<row> rows = {
        {SQL_VARCHAR, 2, utf8, 0, 0, 0, SQL_VARCHAR, 255, 0},
        {SQL_VARCHAR, 2, utf8, 2, 0, 0, SQL_VARCHAR, 255, 2},
        {SQL_VARCHAR, 2, utf8, 25, 0, 0, SQL_VARCHAR, 255, 25},
        {SQL_VARCHAR, 2, utf8, 26, 0, 0, SQL_VARCHAR, 260, 26},
        {SQL_VARCHAR, 2, utf8, 100, 0, 0, SQL_VARCHAR, 1000, 100},
        {SQL_VARCHAR, 2, utf8, 255, 0, 0, SQL_VARCHAR, 2550, 255},
        {SQL_VARCHAR, 2, utf8, 256, 0, 0, SQL_LONGVARCHAR, long_size, 0},
        {SQL_WVARCHAR, 2, utf8, 0, 1, 0, SQL_WVARCHAR, 255, 0},
        {SQL_WVARCHAR, 2, utf8, 2, 1, 0, SQL_WVARCHAR, 255, 8},
        {SQL_WVARCHAR, 2, utf8, 25, 1, 0, SQL_WVARCHAR, 255, 100},
        {SQL_WVARCHAR, 2, utf8, 26, 1, 0, SQL_WVARCHAR, 260, 104},
        {SQL_WVARCHAR, 2, utf8, 100, 1, 0, SQL_WVARCHAR, 1000, 400},
        {SQL_WVARCHAR, 2, utf8, 255, 1, 0, SQL_WVARCHAR, 2550, 1020},
        {SQL_WVARCHAR, 2, utf8, 256, 1, 0, SQL_WVARCHAR, 2550, 1024},
        {SQL_VARCHAR, 2, utf8, 2, 0, 50, SQL_VARCHAR, 50, 2},
        {SQL_VARCHAR, 2, utf8, 25, 0, 50, SQL_VARCHAR, 250, 25},
        {SQL_VARCHAR, 2, utf8, 100, 0, 1000, SQL_VARCHAR, 1000, 100},
        {SQL_VARCHAR, 2, utf8, 255, 0, 1000, SQL_VARCHAR, 2550, 255},
        {SQL_WVARCHAR, 2, utf8, 100, 1, 3000, SQL_WVARCHAR, 3000, 400},
        // Strings and ObjectIds: a text column like any other.
        {SQL_VARCHAR, 2, utf8 | oid, 40, 0, 0, SQL_VARCHAR, 400, 40},
        // ObjectIds alone, a declared VARCHAR(20), mixed types.
        {SQL_VARCHAR, 7, oid, 24, 0, 0, SQL_VARCHAR, 24, 0},
        {SQL_VARCHAR, 2, 0, 20, 0, 0, SQL_VARCHAR, 20, 0},
        {SQL_VARCHAR, 16, utf8 | int32, 255, 0, 0, SQL_VARCHAR, 255, 0},
    };
    for (const row& r : rows) {
        connection.defaultw = r.wide;
        connection.charlen = r.charlen;
        KDXSchemaColumn column = make_column({r.sql_type, r.mongo_type, r.wide ? 2 * r.sampled : r.sampled, 0, 0, r.types});
        column.characters = r.sampled;
        KDXColumnInfo info{};
        ASSERT_EQ(kdx_fill_column_info(handle, &info, &column, 1, "db", "t"), KDX_SUCCESS);
        const std::string where = "sampled " + std::to_string(r.sampled) + " wide " + std::to_string(r.wide) +
                                  " charlen " + std::to_string(r.charlen) + " types " + std::to_string(r.types);
        EXPECT_EQ(info.type.sql_type, r.expected_type) << where;
        EXPECT_EQ(info.type.column_size, r.expected_size) << where;
        EXPECT_EQ(info.type.cell_octets, r.expected_cell) << where;
        // The sample itself is what the schema keeps.
        EXPECT_EQ(column.length, r.wide ? 2 * r.sampled : r.sampled) << where;
    }
    handle->connection = nullptr;
    KDXFreeHandle(handle);
}

// ---------------------------------------------------------------------------
// Values of the current row

// An iterator in scan mode over one hand-built document and a description
// sampled from it (or given).
class Row : public ::testing::Test {
protected:
    void SetUp() override {
        posted.clear();
        posted_states.clear();
        ASSERT_EQ(KDXAllocHandle(nullptr, &handle, no_service, capture, nullptr), KDX_SUCCESS);
        it = KDXOpenIterator(nullptr, handle);
        ASSERT_NE(it, nullptr);
        it->mode = KDX_MODE_SCAN;
    }
    void TearDown() override {
        KDXCloseIterator(it);
        KDXFreeHandle(handle);
    }
    // A new table and document: what the scan knew of the last ones goes.
    void load(const std::string& document) {
        kdx_release_cursor(it);
        if (it->table) kdx_free_table_schema(it->table);
        it->table = sample({document});
        kdx_own_document(it, json(document));
    }
    // A table as the schema store declares it; a dotted name is a path
    // unless the column reads a field whose own name holds the dots.
    struct declared {
        const char* name;
        const char* mongo_name;
        int32_t mongo_type;
        bool literal = false;
    };
    void declare(const std::vector<declared>& columns) {
        owned_bson document(std::move(it->document_owner));
        kdx_release_cursor(it);
        kdx_free_table_schema(it->table);
        it->table = new KDXTableSchema;
        const auto count = static_cast<int32_t>(columns.size());
        it->table->column_count = count;
        for (int32_t i = 0; i < count; ++i) {
            const declared& d = columns[static_cast<size_t>(i)];
            KDXSchemaColumn* c = it->table->columns.emplace_back(std::make_unique<KDXSchemaColumn>()).get();
            c->sql_name = d.name;
            c->mongo_name = d.mongo_name;
            c->mongo_type = d.mongo_type;
            c->sql_type = SQL_VARCHAR;
            if (!d.literal && std::strchr(d.mongo_name, '.')) {
                const std::string p = d.mongo_name;
                for (size_t start = 0, dot;; start = dot + 1) {
                    dot = p.find('.', start);
                    c->path.push_back(p.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
                    if (dot == std::string::npos) break;
                }
            }
        }
        kdx_own_document(it, document.release());
    }
    // Another document of the same table, as a fetch gives it.
    void next(const std::string& document) {
        kdx_own_document(it, json(document));
    }
    int32_t number_of(const char* name) {
        for (int32_t i = 0; i < it->table->column_count; ++i)
            if (!std::strcmp(it->table->columns[i]->sql_name, name)) return i + 1;
        ADD_FAILURE() << "no column " << name;
        return 0;
    }
    // The column read as text with a large buffer; "NULL" for NULL.
    std::string text(const char* name) {
        char buffer[512];
        int64_t length = 0;
        EXPECT_EQ(KDXGetData(it, number_of(name), SQL_C_CHAR, buffer, sizeof buffer, &length), KDX_SUCCESS);
        return length == SQL_NULL_DATA ? "NULL" : std::string(buffer, static_cast<size_t>(length));
    }
    template <typename T>
    std::string number(const char* name, int32_t c_type) {
        T value{};
        int64_t length = 0;
        EXPECT_EQ(KDXGetData(it, number_of(name), c_type, &value, sizeof value, &length), KDX_SUCCESS);
        if (length == SQL_NULL_DATA) return "NULL";
        EXPECT_EQ(length, static_cast<int64_t>(sizeof value));
        return std::to_string(value);
    }
    KDXHandle* handle = nullptr;
    KDXIterator* it = nullptr;
};

const char* every_type = R"j({
    "dbl": 2.5, "str": "héllo", "doc": {"y": 1}, "arr": [1, "a"],
    "bin": {"$binary": {"base64": "Aas=", "subType": "00"}},
    "und": {"$undefined": true}, "oid": {"$oid": "5f1e2d3c4b5a69788796a5b4"}, "yes": true, "no": false,
    "date": {"$date": {"$numberLong": "1500"}}, "epoch": {"$date": {"$numberLong": "0"}},
    "before": {"$date": {"$numberLong": "-1"}}, "nul": null,
    "re": {"$regularExpression": {"pattern": "a.c", "options": "i"}},
    "ptr": {"$dbPointer": {"$ref": "things", "$id": {"$oid": "5f1e2d3c4b5a69788796a5b4"}}},
    "code": {"$code": "f()"}, "sym": {"$symbol": "sym"}, "scope": {"$code": "g()", "$scope": {"x": 1}},
    "i32": -7, "ts": {"$timestamp": {"t": 1, "i": 2}}, "i64": {"$numberLong": "1099511627776"},
    "dec": {"$numberDecimal": "-12.50"}, "hi": {"$maxKey": 1}, "lo": {"$minKey": 1},
    "numtext": " 12.5e1xyz", "word": "abc", "big": 3e10, "neg": -2.9
})j";

TEST_F(Row, EveryTypeAsText) {
    load(every_type);
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"dbl", "2.500000"}, {"str", "héllo"}, {"doc", R"({ "y" : 1 })"}, {"arr", R"({ "0" : 1, "1" : "a" })"},
        {"bin", "01AB"}, {"und", "NULL"}, {"oid", "5f1e2d3c4b5a69788796a5b4"}, {"yes", "true"}, {"no", "false"},
        {"date", "1970-01-01 00:00:01.500"}, {"epoch", "1970-01-01 00:00:00"}, {"before", "1969-12-31 23:59:59.999"},
        {"nul", "NULL"}, {"re", "a.c"}, {"ptr", "DBPointer(things:0x5f1e2d3c4b5a69788796a5b4)"}, {"code", "f()"},
        {"sym", "sym"}, {"scope", "g()"}, {"i32", "-7"}, {"ts", "00000001:00000002"}, {"i64", "1099511627776"},
        {"dec", "-12.50"}, {"hi", "$maxkey"}, {"lo", "$minkey"},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(text(name), expected) << name;
    int64_t length = 0;
    char buffer[8];
    EXPECT_EQ(KDXGetData(it, it->table->column_count + 1, SQL_C_CHAR, buffer, sizeof buffer, &length), KDX_ERROR);
    EXPECT_EQ(posted.size(), 1u);
}

// What one request of a number or a timestamp gives: the value, "NULL",
// "other" (no exact value of that type: the engine asks in a wider one),
// or the SQLSTATE posted ("22018" with KDX_ERROR, "NULL 01000" for NULL
// with a warning).
template <typename T>
std::string requested(KDXIterator* it, int32_t number, int32_t c_type) {
    T value{};
    int64_t length = 0;
    posted_states.clear();
    const int rc = KDXGetData(it, number, c_type, &value, sizeof value, &length);
    const std::string warning = posted_states.empty() ? "" : " " + posted_states.back();
    if (rc == KDX_OTHER_TYPE) return "other" + warning;
    if (rc == KDX_ERROR) return posted_states.empty() ? "error" : posted_states.back();
    if (length == SQL_NULL_DATA) return "NULL" + warning;
    if constexpr (std::is_same_v<T, SQL_TIMESTAMP_STRUCT>) {
        char text[64];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%09u", value.year, value.month, value.day,
                      value.hour, value.minute, value.second, static_cast<unsigned>(value.fraction));
        return text + warning;
    } else {
        std::ostringstream out;
        out.precision(17);
        out << value;
        return out.str() + warning;
    }
}

// Every BSON type into every number type and the timestamp type the
// engine asks for: a value converts when the type holds it whole.
TEST_F(Row, EveryTypeAsNumbersAndTimestamps) {
    std::string document = every_type;
    document.replace(document.rfind('}'), 1, R"j(,
        "wide": {"$numberLong": "5000000001"}, "huge": {"$numberLong": "9007199254740993"},
        "seven": 7.0, "numint": "42", "numfrac": " -7.25 ", "numbig": "99999999999999999999", "empty": "",
        "inf": Infinity, "decint": {"$numberDecimal": "1.2E+3"}, "dnan": {"$numberDecimal": "NaN"},
        "tstext": "2020-01-05 00:00:00.028", "tsiso": "2020-01-05T10:11:12Z", "dayonly": "2020-02-29",
        "badday": "2021-02-29", "ancient": {"$date": {"$numberLong": "-62198755200000"}}})j");
    load(document);
    struct numbers {
        const char* name;
        std::string as_int, as_bigint, as_double, as_timestamp;
    };
    const std::string no_ts = "NULL 01000";
    const std::vector<numbers> cases = {
        {"i32", "-7", "-7", "-7", no_ts},
        {"i64", "other", "1099511627776", "1099511627776", no_ts},
        {"wide", "other", "5000000001", "5000000001", no_ts},
        {"huge", "other", "9007199254740993", "other", no_ts}, // 2^53 + 1 has no double
        {"dbl", "other", "other", "2.5", no_ts},
        {"neg", "other", "other", "-2.8999999999999999", no_ts},
        {"seven", "7", "7", "7", no_ts},
        {"big", "other", "30000000000", "30000000000", no_ts},
        {"inf", "other", "other", "inf", no_ts},
        {"yes", "1", "1", "1", no_ts},
        {"no", "0", "0", "0", no_ts},
        {"dec", "other", "other", "other", no_ts}, // an exact numeric holds it (below)
        {"decint", "1200", "1200", "1200", no_ts},
        {"dnan", "other", "other", "nan", no_ts},
        {"numint", "42", "42", "42", "22018"},
        {"numfrac", "other", "other", "-7.25", "22018"},
        {"numbig", "other", "other", "1e+20", "22018"},
        {"numtext", "22018", "22018", "22018", "22018"}, // " 12.5e1xyz": not a number
        {"word", "22018", "22018", "22018", "22018"},
        {"empty", "22018", "22018", "22018", "22018"},
        {"nul", "NULL", "NULL", "NULL", "NULL"},
        {"und", "NULL", "NULL", "NULL", "NULL"},
        {"doc", "NULL 01000", "NULL 01000", "NULL 01000", no_ts},
        {"arr", "NULL 01000", "NULL 01000", "NULL 01000", no_ts},
        {"oid", "NULL 01000", "NULL 01000", "NULL 01000", no_ts},
        {"bin", "NULL 01000", "NULL 01000", "NULL 01000", no_ts},
        {"re", "NULL 01000", "NULL 01000", "NULL 01000", no_ts},
        {"ts", "NULL 01000", "NULL 01000", "NULL 01000", no_ts},
        {"lo", "NULL 01000", "NULL 01000", "NULL 01000", no_ts},
        {"date", "NULL 01000", "NULL 01000", "NULL 01000", "1970-01-01 00:00:01.500000000"},
        {"tstext", "22018", "22018", "22018", "2020-01-05 00:00:00.028000000"},
        {"tsiso", "22018", "22018", "22018", "2020-01-05 10:11:12.000000000"},
        {"dayonly", "22018", "22018", "22018", "2020-02-29 00:00:00.000000000"},
        {"badday", "22018", "22018", "22018", "22018"},
        {"ancient", "NULL 01000", "NULL 01000", "NULL 01000", no_ts}, // year 0: no SQL timestamp
    };
    for (const numbers& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t n = number_of(c.name);
        // Each request warns afresh: the warning is once per column and scan.
        it->scan.warned_columns = 0;
        EXPECT_EQ(requested<int32_t>(it, n, SQL_C_LONG), c.as_int);
        it->scan.warned_columns = 0;
        EXPECT_EQ(requested<int64_t>(it, n, SQL_C_SBIGINT), c.as_bigint);
        it->scan.warned_columns = 0;
        EXPECT_EQ(requested<int64_t>(it, n, SQL_BIGINT), c.as_bigint);
        it->scan.warned_columns = 0;
        EXPECT_EQ(requested<double>(it, n, SQL_C_DOUBLE), c.as_double);
        it->scan.warned_columns = 0;
        EXPECT_EQ(requested<SQL_TIMESTAMP_STRUCT>(it, n, SQL_TYPE_TIMESTAMP), c.as_timestamp);
    }
}

// A Decimal128 is read exactly wherever the engine can hold it: a whole
// number as an integer, any other as an exact numeric at its own scale
// (trailing zeros kept), and only what no exact numeric holds as a double,
// when the double keeps its digits; what none holds has no form at all.
TEST_F(Row, DecimalsReadExactlyWhereTheyCan) {
    const struct {
        const char* stored;
        std::string as_int, as_bigint, as_double, as_numeric; // numeric: "precision,scale,text"
    } cases[] = {
        {"4.000", "4", "4", "4", "1,0,4"},
        {"-0", "0", "0", "0", "1,0,0"},
        {"0E-12", "0", "0", "0", "1,0,0"},
        {"1.2E+3", "1200", "1200", "1200", "4,0,1200"},
        {"9223372036854775807", "other", "9223372036854775807", "other", "19,0,9223372036854775807"},
        {"9223372036854775808", "other", "other", "other", "19,0,9223372036854775808"},
        {"1.10", "other", "other", "other", "3,2,1.1"},
        {"-12.50", "other", "other", "other", "4,2,-12.5"},
        {"0.1", "other", "other", "other", "1,1,0.1"},
        {"12345678901234567890.123456789", "other", "other", "other", "29,9,12345678901234567890.123456789"},
        {"1E+30", "other", "other", "other", "31,0,1000000000000000000000000000000"},
        {"1E-30", "other", "other", "other", "30,30,0.000000000000000000000000000001"},
        // A scale past 38 gives up trailing zeros, and only those.
        {"1.000000000000000000000000000000000E-30", "other", "other", "other",
         "38,38,0.000000000000000000000000000001"},
        // Beyond an exact numeric's 38 digits: a double where it keeps the
        // digits, else nothing.
        {"1E+100", "other", "other", "1e+100", "other"},
        {"1.5E-50", "other", "other", "1.5e-50", "other"},
        {"1234567890123456789012345678901234E+10", "other", "other", "other", "other"},
        {"1E+400", "other", "other", "other", "other"},
        {"1E-400", "other", "other", "other", "other"},
        {"NaN", "other", "other", "nan", "other"},
        {"-Infinity", "other", "other", "-inf", "other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        load(std::string(R"({"d": {"$numberDecimal": ")") + c.stored + "\"}}");
        EXPECT_EQ(requested<int32_t>(it, 1, SQL_C_LONG), c.as_int);
        EXPECT_EQ(requested<int64_t>(it, 1, SQL_C_SBIGINT), c.as_bigint);
        EXPECT_EQ(requested<double>(it, 1, SQL_C_DOUBLE), c.as_double);
        SQL_NUMERIC_STRUCT n{};
        int64_t length = 0;
        const int rc = KDXGetData(it, 1, SQL_C_NUMERIC, &n, sizeof n, &length);
        std::string numeric = "other";
        if (rc == KDX_SUCCESS) {
            char text[256];
            numeric_to_string(&n, text, sizeof text, nullptr);
            numeric = std::to_string(n.precision) + "," + std::to_string(n.scale) + "," + text;
            EXPECT_EQ(length, static_cast<int64_t>(sizeof n));
        } else {
            EXPECT_EQ(rc, KDX_OTHER_TYPE);
        }
        EXPECT_EQ(numeric, c.as_numeric);
        // The stored scale, trailing zeros and all, is the numeric's.
        if (std::string(c.stored) == "1.10") {
            EXPECT_EQ(n.val[0], 110);
        }
    }
    // Integers of every width are exact numerics too; a double is not, and
    // a text's digits are the engine's to read at the scale it wants.
    load(R"({"i": 7, "l": {"$numberLong": "-5000000001"}, "f": 2.5, "t": "3.25"})");
    SQL_NUMERIC_STRUCT n{};
    int64_t length = 0;
    ASSERT_EQ(KDXGetData(it, 1, SQL_C_NUMERIC, &n, sizeof n, &length), KDX_SUCCESS);
    EXPECT_EQ(n.val[0], 7);
    ASSERT_EQ(KDXGetData(it, 2, SQL_C_NUMERIC, &n, sizeof n, &length), KDX_SUCCESS);
    EXPECT_EQ(n.sign, 0);
    EXPECT_EQ(KDXGetData(it, 3, SQL_C_NUMERIC, &n, sizeof n, &length), KDX_OTHER_TYPE);
    EXPECT_EQ(KDXGetData(it, 4, SQL_C_NUMERIC, &n, sizeof n, &length), KDX_OTHER_TYPE);
}

// A cell read straight into a buffer is written only when the general
// reading of the same value gives exactly those bytes, and without a
// diagnostic: every BSON type (Decimal128, NaN, infinities, a text with a
// NUL in it, dates beyond the years of a timestamp among them) in every
// form. What the cells leave, the general reading reports.
TEST_F(Row, CellsAreWrittenOnlyWhereTheGeneralReadingGivesTheSameBytes) {
    std::string document = every_type;
    document.replace(document.rfind('}'), 1, R"j(,
        "wide": {"$numberLong": "5000000001"}, "huge": {"$numberLong": "9007199254740993"},
        "seven": 7.0, "numint": "42", "inf": -Infinity, "nan": NaN, "zero": -0.0, "small": 100,
        "nul_inside": "a\u0000b", "long_text": "0123456789abcdef", "fits": "0123456789abcde",
        "ancient": {"$date": {"$numberLong": "-62198755200000"}}, "ms": {"$date": {"$numberLong": "1577836800089"}}})j");
    load(document);
    struct form {
        int32_t form, width;
        int64_t low, high;
    };
    const std::vector<form> forms = {{KDX_CELL_INTEGER, 4, INT32_MIN, INT32_MAX}, {KDX_CELL_INTEGER, 1, -128, 127},
                                     {KDX_CELL_INTEGER, 1, 0, 1},                 {KDX_CELL_INTEGER, 8, INT64_MIN, INT64_MAX},
                                     {KDX_CELL_DOUBLE, 8, 0, 0},                  {KDX_CELL_TEXT, 0, 0, 0},
                                     {KDX_CELL_TIMESTAMP, 16, 0, 0},             {KDX_CELL_WTEXT, 0, 0, 0}};
    auto make_cell = [](int32_t n, const form& f, void* data, int64_t* length, int64_t* indicator) {
        KDXCell cell{};
        cell.column = n;
        cell.form = f.form;
        cell.width = f.width;
        cell.low = f.low;
        cell.high = f.high;
        cell.data = data;
        cell.capacity = 16;
        cell.length = length;
        cell.indicator = indicator;
        return cell;
    };
    int done = 0;
    for (int32_t n = 1; n <= it->table->column_count; ++n) {
        const char* name = it->table->columns[n - 1]->sql_name;
        for (const form& f : forms) {
            SCOPED_TRACE(std::string(name) + " in form " + std::to_string(f.form) + "/" + std::to_string(f.low));
            unsigned char cell_bytes[32] = {0}, general[32] = {0};
            int64_t length = -99, indicator = -99;
            KDXCell cell = make_cell(n, f, cell_bytes, &length, &indicator);
            posted.clear();
            kdx_scan_get_cells(it, &cell, 1);
            EXPECT_TRUE(posted.empty());
            if (!cell.done) continue;
            ++done;
            // The general reading in the form's own type.
            int64_t general_length = 0;
            it->scan.warned_columns = 0;
            int rc = KDX_ERROR;
            switch (f.form) {
            case KDX_CELL_INTEGER: rc = KDXGetData(it, n, SQL_C_SBIGINT, general, 8, &general_length); break;
            case KDX_CELL_DOUBLE: rc = KDXGetData(it, n, SQL_C_DOUBLE, general, 8, &general_length); break;
            case KDX_CELL_TEXT:
            case KDX_CELL_WTEXT: rc = KDXGetData(it, n, SQL_C_CHAR, general, 16, &general_length); break;
            default: rc = KDXGetData(it, n, SQL_TYPE_TIMESTAMP, general, 16, &general_length); break;
            }
            EXPECT_EQ(rc, KDX_SUCCESS);
            EXPECT_TRUE(posted.empty()) << posted.front();
            if (indicator == SQL_NULL_DATA) {
                EXPECT_EQ(general_length, SQL_NULL_DATA);
                continue;
            }
            ASSERT_NE(general_length, SQL_NULL_DATA);
            if (f.form == KDX_CELL_INTEGER) {
                int64_t x = 0;
                std::memcpy(&x, general, 8);
                EXPECT_GE(x, f.low);
                EXPECT_LE(x, f.high);
                EXPECT_EQ(length, f.width);
                int64_t written = 0;
                if (f.width == 1) written = static_cast<int8_t>(cell_bytes[0]);
                else if (f.width == 4) { int32_t v; std::memcpy(&v, cell_bytes, 4); written = v; }
                else std::memcpy(&written, cell_bytes, 8);
                EXPECT_EQ(written, x);
            } else if (f.form == KDX_CELL_WTEXT) {
                // Plain ASCII only, each character one 16-bit unit.
                EXPECT_EQ(length, 2 * general_length);
                for (int64_t k = 0; k <= general_length; ++k) {
                    const unsigned unit = cell_bytes[2 * k] | (cell_bytes[2 * k + 1] << 8);
                    EXPECT_EQ(unit, static_cast<unsigned char>(general[k]));
                    EXPECT_LT(unit, 0x80u);
                }
            } else if (f.form == KDX_CELL_TEXT) {
                EXPECT_EQ(length, general_length);
                EXPECT_EQ(std::string(reinterpret_cast<char*>(cell_bytes)), std::string(reinterpret_cast<char*>(general)));
                EXPECT_EQ(std::strlen(reinterpret_cast<char*>(cell_bytes)), static_cast<size_t>(length));
            } else {
                EXPECT_EQ(length, general_length);
                EXPECT_EQ(std::memcmp(cell_bytes, general, static_cast<size_t>(length)), 0);
            }
        }
    }
    // The common values do go straight: numbers, texts, dates, NULLs.
    EXPECT_GE(done, 30);
    auto done_for = [&](const char* name, const form& f) {
        unsigned char bytes[32];
        int64_t indicator = 0;
        KDXCell cell = make_cell(number_of(name), f, bytes, nullptr, &indicator);
        kdx_scan_get_cells(it, &cell, 1);
        return cell.done;
    };
    // Left to the general reading: a NUL inside a text, a text that does
    // not fit, a year beyond a timestamp's, a number out of range or with
    // a fraction, Decimal128, a number written as text, undefined.
    EXPECT_FALSE(done_for("nul_inside", forms[5]));
    EXPECT_FALSE(done_for("long_text", forms[5]));
    EXPECT_TRUE(done_for("fits", forms[5]));
    EXPECT_FALSE(done_for("str", forms[7])); // "héllo": decoded by the engine
    EXPECT_TRUE(done_for("word", forms[7]));
    EXPECT_FALSE(done_for("ancient", forms[6]));
    EXPECT_TRUE(done_for("ms", forms[6]));
    EXPECT_FALSE(done_for("wide", forms[0]));
    EXPECT_FALSE(done_for("small", forms[2]));
    EXPECT_FALSE(done_for("dbl", forms[0]));
    EXPECT_FALSE(done_for("huge", forms[4]));
    EXPECT_FALSE(done_for("dec", forms[4]));
    EXPECT_FALSE(done_for("numint", forms[0]));
    EXPECT_FALSE(done_for("und", forms[0]));
    // Column 0 is skipped, its `done` untouched.
    KDXCell skipped{};
    skipped.done = 7;
    kdx_scan_get_cells(it, &skipped, 1);
    EXPECT_EQ(skipped.done, 7);
}

TEST_F(Row, AValueWithoutANumberWarnsOncePerColumnAndScan) {
    load(R"({"a": {"x": 1}, "b": {"y": 2}})");
    const std::vector<std::string> expected = {"NULL 01000", "NULL", "NULL 01000", "NULL"};
    EXPECT_EQ(requested<int32_t>(it, 1, SQL_C_LONG), expected[0]);
    EXPECT_EQ(requested<double>(it, 1, SQL_C_DOUBLE), expected[1]);
    EXPECT_EQ(requested<int32_t>(it, 3, SQL_C_LONG), expected[2]) << "another column warns of its own";
    EXPECT_EQ(requested<int32_t>(it, 3, SQL_C_LONG), expected[3]);
    ASSERT_FALSE(posted.empty());
    EXPECT_NE(posted.back().find("BSON type DOCUMENT"), std::string::npos) << posted.back();
}

// The earliest and latest milliseconds a BSON date holds read as text, and
// as no timestamp (beyond the years of one), without overflowing on the way.
TEST_F(Row, DatesAtTheEndsOfTheirRange) {
    load(R"({"min": {"$date": {"$numberLong": "-9223372036854775808"}},
             "max": {"$date": {"$numberLong": "9223372036854775807"}}})");
    EXPECT_EQ(text("min"), "-292275055-05-16 16:47:04.192");
    EXPECT_EQ(text("max"), "292278994-08-17 07:12:55.807");
    for (const char* name : {"min", "max"}) {
        it->scan.warned_columns = 0;
        EXPECT_EQ(requested<SQL_TIMESTAMP_STRUCT>(it, number_of(name), SQL_TYPE_TIMESTAMP), "NULL 01000") << name;
    }
}

TEST_F(Row, DatesAreUtc) {
    load(R"({"d": {"$date": {"$numberLong": "1700000000123"}}, "old": {"$date": {"$numberLong": "-86400001"}}, "s": "x"})");
    SQL_TIMESTAMP_STRUCT ts{};
    int64_t length = 0;
    ASSERT_EQ(KDXGetData(it, 1, SQL_TYPE_TIMESTAMP, &ts, sizeof ts, &length), KDX_SUCCESS);
    EXPECT_EQ(length, 16);
    EXPECT_EQ(std::vector<int>({ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second}),
              std::vector<int>({2023, 11, 14, 22, 13, 20}));
    EXPECT_EQ(ts.fraction, 123000000u);
    SQL_DATE_STRUCT d{};
    ASSERT_EQ(KDXGetData(it, 2, SQL_TYPE_DATE, &d, sizeof d, &length), KDX_SUCCESS);
    EXPECT_EQ(length, 6);
    EXPECT_EQ(std::vector<int>({d.year, d.month, d.day}), std::vector<int>({1969, 12, 30}));
    SQL_TIME_STRUCT t{};
    ASSERT_EQ(KDXGetData(it, 2, SQL_TIME, &t, sizeof t, &length), KDX_SUCCESS);
    EXPECT_EQ(std::vector<int>({t.hour, t.minute, t.second}), std::vector<int>({23, 59, 59}));
    EXPECT_EQ(KDXGetData(it, 3, SQL_TIMESTAMP, &ts, sizeof ts, &length), KDX_ERROR) << "'x' is no timestamp";

    // Written and read back, a timestamp is the same on any machine.
    Value v{};
    v.kind = NODE_VALUE;
    v.type = VT_TIMESTAMP;
    v.data.timestamp = {2023, 11, 14, 22, 13, 20, 123000000};
    bson_value_t out;
    char* owned = nullptr;
    ASSERT_EQ(value_to_bson(&v, nullptr, &out, "DATE_TIME", &owned), 1);
    EXPECT_EQ(out.value_type, BSON_TYPE_DATE_TIME);
    EXPECT_EQ(out.value.v_datetime, 1700000000123);
    v.type = VT_DATE;
    v.data.date = {1969, 12, 30};
    ASSERT_EQ(value_to_bson(&v, nullptr, &out, "DATE_TIME", &owned), 1);
    EXPECT_EQ(out.value.v_datetime, -2 * 86400000LL);
}

TEST_F(Row, PiecewiseTextAndBinary) {
    load(R"({"x": {"y": 1}, "b": {"$binary": {"base64": "AQIDBAUG", "subType": "00"}}})");
    const int32_t x = number_of("x"), b = number_of("b");
    char buffer[5];
    int64_t length = 0;
    std::string pieces;
    ASSERT_EQ(KDXGetData(it, x, SQL_C_CHAR, buffer, sizeof buffer, &length), KDX_SUCCESS_WITH_INFO);
    EXPECT_EQ(length, 4);
    EXPECT_STREQ(buffer, "{ \"y");
    int result;
    do {
        result = KDXGetData(it, x, SQL_C_CHAR, buffer, sizeof buffer, &length);
        pieces += std::string(buffer, static_cast<size_t>(length));
    } while (result == KDX_SUCCESS_WITH_INFO);
    EXPECT_EQ(result, KDX_SUCCESS);
    EXPECT_EQ("{ \"y" + pieces, R"({ "y" : 1 })");
    // Read again in the same row, the value comes whole again.
    char whole[64];
    ASSERT_EQ(KDXGetData(it, x, SQL_C_CHAR, whole, sizeof whole, &length), KDX_SUCCESS);
    EXPECT_STREQ(whole, R"({ "y" : 1 })");

    // Binary data: the whole rest is reported with each full piece.
    unsigned char bytes[4];
    ASSERT_EQ(KDXGetData(it, b, SQL_C_BINARY, bytes, sizeof bytes, &length), KDX_SUCCESS_WITH_INFO);
    EXPECT_EQ(length, 6);
    EXPECT_EQ(std::vector<int>(bytes, bytes + 4), std::vector<int>({1, 2, 3, 4}));
    ASSERT_EQ(KDXGetData(it, b, SQL_C_BINARY, bytes, sizeof bytes, &length), KDX_SUCCESS);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(std::vector<int>(bytes, bytes + 2), std::vector<int>({5, 6}));
    // As text its hexadecimal digits continue where the last piece ended.
    ASSERT_EQ(KDXGetData(it, b, SQL_C_CHAR, buffer, sizeof buffer, &length), KDX_SUCCESS_WITH_INFO);
    EXPECT_STREQ(buffer, "0102");
    ASSERT_EQ(KDXGetData(it, b, SQL_C_CHAR, buffer, sizeof buffer, &length), KDX_SUCCESS_WITH_INFO);
    EXPECT_STREQ(buffer, "0304");
    ASSERT_EQ(KDXGetData(it, b, SQL_C_CHAR, buffer, sizeof buffer, &length), KDX_SUCCESS);
    EXPECT_STREQ(buffer, "0506");
}

// A read cut short is forgotten by the next row (what a fetch clears) and
// by the end of the scan.
TEST_F(Row, AReadCutShortIsForgottenByTheNextRowAndTheScansEnd) {
    load(R"({"x": "abcdefgh"})");
    const int32_t x = number_of("x");
    const auto offset = [&] { return it->scan.piece_offsets.at(static_cast<size_t>(x - 1)); };
    char buffer[4];
    int64_t length = 0;
    for (bool next_row : {true, false}) {
        ASSERT_EQ(KDXGetData(it, x, SQL_C_CHAR, buffer, sizeof buffer, &length), KDX_SUCCESS_WITH_INFO);
        EXPECT_EQ(offset(), 3);
        if (next_row) {
            kdx_reset_offsets(it);
            EXPECT_EQ(text("x"), "abcdefgh");
        } else {
            kdx_release_cursor(it);
        }
        EXPECT_EQ(offset(), 0) << (next_row ? "next row" : "scan's end");
    }
}

// Two scans of one table description (as a connection's statements share
// it) reading the same columns in pieces, their calls interleaved: each
// scan's pieces go on from where its own last piece ended.
TEST_F(Row, ScansOfOneTableKeepTheirOwnPlaceInAValueReadInPieces) {
    load(R"({"x": "abcdefghijklmnopq", "b": {"$binary": {"base64": "AQIDBAUGBwgJ", "subType": "00"}}})");
    const int32_t x = number_of("x"), b = number_of("b");
    KDXIterator* other = KDXOpenIterator(nullptr, handle);
    ASSERT_NE(other, nullptr);
    other->mode = KDX_MODE_SCAN;
    other->table = it->table;
    kdx_own_document(other, json(R"({"x": "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", "b": {"$binary": {"base64": "CgsMDQ4PEBESExQVFhcYGQ==", "subType": "00"}}})"));
    struct Case {
        int32_t column;
        int32_t c_type;
        int64_t buffer; // bytes a call may fill, a text's terminator included
        std::string first, second;
    };
    const Case cases[] = {
        {x, SQL_C_CHAR, 4, "abcdefghijklmnopq", "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
        {b, SQL_C_BINARY, 4, "\x01\x02\x03\x04\x05\x06\x07\x08\x09",
         "\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        KDXIterator* const scans[2] = {it, other};
        std::string got[2];
        bool done[2] = {false, false};
        for (int call = 0; call < 40 && !(done[0] && done[1]); ++call) {
            const int s = call % 2;
            if (done[s]) continue;
            char buffer[8];
            int64_t length = 0;
            const int result = KDXGetData(scans[s], c.column, c.c_type, buffer, c.buffer, &length);
            ASSERT_TRUE(result == KDX_SUCCESS || result == KDX_SUCCESS_WITH_INFO) << result;
            const int64_t piece = c.c_type == SQL_C_CHAR ? std::min(length, c.buffer - 1) : std::min(length, c.buffer);
            got[s] += std::string(buffer, static_cast<size_t>(piece));
            done[s] = result == KDX_SUCCESS;
        }
        EXPECT_EQ(got[0], c.first);
        EXPECT_EQ(got[1], c.second);
    }
    other->table = nullptr;
    KDXCloseIterator(other);
}

// Every BSON type into a binary column: binary data as its bytes, every
// other value as the bytes of its text form, NULL as NULL.
TEST_F(Row, EveryTypeAsBinary) {
    load(every_type);
    for (int32_t n = 1; n <= it->table->column_count; ++n) {
        const char* name = it->table->columns[n - 1]->sql_name;
        if (!std::strcmp(name, "bin") || std::strchr(name, '_')) continue;
        SCOPED_TRACE(name);
        char bytes[512];
        int64_t length = 0;
        ASSERT_EQ(KDXGetData(it, n, SQL_C_BINARY, bytes, sizeof bytes, &length), KDX_SUCCESS);
        const std::string as_bytes = length == SQL_NULL_DATA ? "NULL" : std::string(bytes, static_cast<size_t>(length));
        EXPECT_EQ(as_bytes, text(name));
    }
}

TEST_F(Row, BinaryRequests) {
    load(R"({"b": {"$binary": {"base64": "AQ==", "subType": "80"}}, "s": "ab", "n": null, "d": {"y": 1}})");
    unsigned char bytes[16];
    int64_t length = 0;
    ASSERT_EQ(KDXGetData(it, 1, SQL_VARBINARY, bytes, sizeof bytes, &length), KDX_SUCCESS);
    EXPECT_EQ(length, 1);
    ASSERT_EQ(KDXGetData(it, 2, SQL_C_BINARY, bytes, sizeof bytes, &length), KDX_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), static_cast<size_t>(length)), "ab");
    ASSERT_EQ(KDXGetData(it, 3, SQL_C_BINARY, bytes, sizeof bytes, &length), KDX_SUCCESS);
    EXPECT_EQ(length, SQL_NULL_DATA);
    // A type without a conversion is refused with a diagnostic.
    EXPECT_EQ(KDXGetData(it, 1, SQL_C_GUID, bytes, sizeof bytes, &length), KDX_ERROR);
    EXPECT_EQ(posted.size(), 1u);
}

TEST_F(Row, NestedFieldsAndMissingOnes) {
    load(R"({"a": {"b": {"c": "deep"}}, "tags": ["x", "y"]})");
    EXPECT_EQ(text("a_b_c"), "deep");
    EXPECT_EQ(text("tags_1"), "y");
    next(R"({"a": 5})");
    EXPECT_EQ(text("a_b_c"), "NULL");
    EXPECT_EQ(text("tags"), "NULL");
    EXPECT_EQ(text("a"), "5");
}

// A string _id stays readable through the identity after the document that
// held it is gone.
TEST_F(Row, TheRowIdentityOutlivesItsDocument) {
    struct identity {
        std::string document;
        bson_type_t type;
    };
    for (const identity& c : {identity{R"({"_id": "a string key"})", BSON_TYPE_UTF8},
                              identity{R"({"_id": {"k": [1, 2]}})", BSON_TYPE_DOCUMENT},
                              identity{R"({"_id": {"$binary": {"base64": "AQID", "subType": "00"}}})", BSON_TYPE_BINARY},
                              identity{R"({"_id": {"$oid": "5f1e2d3c4b5a69788796a5b4"}})", BSON_TYPE_OID}}) {
        load(c.document);
        bson_value_t kept;
        int64_t length = 0;
        ASSERT_EQ(KDXGetData(it, -2, SQL_C_CHAR, &kept, sizeof kept, &length), KDX_SUCCESS);
        EXPECT_EQ(length, 32);
        ASSERT_EQ(kept.value_type, c.type);
        next(R"({"_id": "another"})");
        bson_t rebuilt = BSON_INITIALIZER;
        ASSERT_TRUE(bson_append_value(&rebuilt, "_id", -1, &kept));
        bson_t* original = json(c.document);
        EXPECT_EQ(as_json(&rebuilt), as_json(original));
        bson_destroy(original);
        bson_destroy(&rebuilt);
    }
    next(R"({"x": 1})");
    int64_t length = 0;
    bson_value_t none;
    ASSERT_EQ(KDXGetData(it, -2, SQL_C_CHAR, &none, sizeof none, &length), KDX_SUCCESS);
    EXPECT_EQ(length, SQL_NULL_DATA);
    char small[8];
    EXPECT_EQ(KDXGetData(it, -2, SQL_C_CHAR, small, sizeof small, &length), KDX_SUCCESS);
    EXPECT_EQ(length, SQL_NULL_DATA);
}

TEST_F(Row, VirtualTableColumns) {
    // The schema store's description of a virtual table over tags.
    load(R"({"_id": 1, "tags": [{"k": "a", "v": {"w": 2}}, "plain"]})");
    const std::vector<declared> columns = {{"_id", "_id", 16}, {"i", "tags", -1},        {"e2", "tags", -2},
                                           {"e3", "tags", -3}, {"e4", "tags", -4},       {"k", "tags.k", -2},
                                           {"w", "tags.v.w", -3}};
    declare(columns);
    it->scan.array_path = "tags";
    bson_iter_t tags;
    ASSERT_TRUE(bson_iter_init_find(&tags, it->document, "tags"));
    ASSERT_TRUE(bson_iter_recurse(&tags, &it->scan.element_iter));
    const std::vector<strings> rows = {
        {"1", "0", R"({ "k" : "a", "v" : { "w" : 2 } })", R"({ "k" : "a", "v" : { "w" : 2 } })", "NULL", "a", "2"},
        {"1", "1", "plain", "NULL", "plain", "plain", "NULL"},
    };
    for (int32_t index = 0; index < 2; ++index) {
        ASSERT_TRUE(bson_iter_next(&it->scan.element_iter));
        it->scan.array_index = index;
        strings got;
        for (const declared& c : columns) got.push_back(text(c.name));
        EXPECT_EQ(got, rows[static_cast<size_t>(index)]) << "element " << index;
        int32_t position = -1;
        int64_t length = 0;
        ASSERT_EQ(KDXGetData(it, 2, SQL_C_LONG, &position, sizeof position, &length), KDX_SUCCESS);
        EXPECT_EQ(position, index);
    }
}

// A column reads the first field of its name at each level, as a search
// from the start of each level finds it, whatever order a document's fields
// come in: with names met twice, fields no column reads, a dotted name that
// is one field's own, and paths through scalars and arrays. Each document
// is read backwards, then forwards again.
TEST_F(Row, EachColumnReadsTheFirstFieldOfItsName) {
    load("{}");
    const std::vector<declared> columns = {{"a", "a", 16},           {"n_x", "n.x", 16},   {"n_y", "n.y", 2},
                                           {"dotted", "n.x", 2, true}, {"second", "arr.1", 16}, {"m_k", "m.k", 16},
                                           {"z", "z", 16}};
    declare(columns);
    const strings nothing(columns.size(), "NULL");
    const char* first_shape = R"({"a": 1, "n": {"x": 2, "y": "p"}, "n.x": "dot", "arr": [10, 20], "m": {"k": 3}})";
    const struct {
        const char* what;
        std::string document;
        strings expected;
    } rows[] = {
        {"every field, in the columns' order", first_shape, {"1", "2", "p", "dot", "20", "3", "NULL"}},
        {"another order, names met twice, a scalar where a document was",
         R"({"extra": 0, "n": {"y": "q", "x": 5, "x": 6}, "a": 7, "a": 8, "n.x": "d2", "arr": [30], "m": 5})",
         {"7", "5", "q", "d2", "NULL", "NULL", "NULL"}},
        {"the first n is no document", R"({"n": 4, "n": {"x": 9}, "a": null, "z": {"k": 1}})",
         {"NULL", "NULL", "NULL", "NULL", "NULL", "NULL", R"({ "k" : 1 })"}},
        {"an empty document", "{}", nothing},
        {"the first shape again", first_shape, {"1", "2", "p", "dot", "20", "3", "NULL"}},
    };
    for (const auto& row : rows) {
        next(row.document);
        strings backwards(columns.size());
        for (size_t i = columns.size(); i-- > 0;) backwards[i] = text(columns[i].name);
        EXPECT_EQ(backwards, row.expected) << row.what;
        strings forwards;
        for (const declared& c : columns) forwards.push_back(text(c.name));
        EXPECT_EQ(forwards, row.expected) << row.what;
    }
    // The parser keeps a name met twice, as a server's document may hold it.
    next(rows[1].document);
    bson_iter_t field;
    uint32_t fields = 0;
    ASSERT_TRUE(bson_iter_init(&field, it->document));
    while (bson_iter_next(&field)) ++fields;
    EXPECT_EQ(fields, 7u);
}

// Cells read in one call find the same fields as the columns do one by
// one: the first of each name, through paths, whatever the order; an
// absent field is NULL. Each row is read with the cells in one order and
// again reversed (the calls name other columns in each place), with a
// skipped cell among them and one column read by two cells.
TEST_F(Row, CellsReadTheFirstFieldOfEachNameInOneCall) {
    load("{}");
    const std::vector<declared> columns = {{"a", "a", 16},           {"n_x", "n.x", 16},   {"n_y", "n.y", 2},
                                           {"dotted", "n.x", 2, true}, {"second", "arr.1", 16}, {"m_k", "m.k", 16},
                                           {"z", "z", 16}};
    declare(columns);
    // Per cell: the column and its form; the last reads a again, as a double.
    const std::vector<std::pair<int32_t, int32_t>> reads = {
        {1, KDX_CELL_INTEGER}, {2, KDX_CELL_INTEGER}, {3, KDX_CELL_TEXT},    {4, KDX_CELL_TEXT},
        {5, KDX_CELL_INTEGER}, {6, KDX_CELL_INTEGER}, {7, KDX_CELL_INTEGER}, {0, KDX_CELL_INTEGER},
        {1, KDX_CELL_DOUBLE}};
    const char* first_shape = R"({"a": 1, "n": {"x": 2, "y": "p"}, "n.x": "dot", "arr": [10, 20], "m": {"k": 3}})";
    const strings first = {"1", "2", "p", "dot", "20", "3", "NULL", "skipped", "1.000000"};
    const struct {
        const char* what;
        std::string document;
        strings expected; // "left": not done, for the general reading
    } rows[] = {
        {"every field, in the columns' order", first_shape, first},
        {"another order, names met twice, a scalar where a document was",
         R"({"extra": 0, "n": {"y": "q", "x": 5, "x": 6}, "a": 7, "a": 8, "n.x": "d2", "arr": [30], "m": 5})",
         {"7", "5", "q", "d2", "NULL", "NULL", "NULL", "skipped", "7.000000"}},
        {"the first n is no document", R"({"n": 4, "n": {"x": 9}, "a": null, "z": {"k": 1}})",
         {"NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "left", "skipped", "NULL"}},
        {"an empty document", "{}", {"NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "skipped", "NULL"}},
        {"a text where a number was, a number where a text was",
         R"({"n": {"y": 3, "x": "4"}, "n.x": "", "a": "1", "arr": [1, 2.0], "m": {"k": 2.5}, "z": 2147483648})",
         {"left", "left", "left", "", "2", "left", "2147483648", "skipped", "left"}},
        {"ObjectIds and NULLs before and among the fields, one where a number was",
         R"({"_id": {"$oid": "5f1e2d3c4b5a69788796a5b4"}, "u": null, "a": 2, "n": {"x": {"$oid":)"
         R"( "5f1e2d3c4b5a69788796a5b5"}, "v": null, "y": "s"}, "m": null, "z": 9})",
         {"2", "left", "s", "NULL", "NULL", "NULL", "9", "skipped", "2.000000"}},
        {"the first shape again", first_shape, first},
    };
    struct slot {
        int64_t integer = 0;
        double real = 0;
        char text[16] = {};
        int64_t length = 0, indicator = 0;
    };
    auto read = [&](bool reversed) {
        std::vector<slot> slots(reads.size());
        std::vector<KDXCell> cells;
        for (size_t k = 0; k < reads.size(); ++k) {
            const size_t i = reversed ? reads.size() - 1 - k : k;
            KDXCell cell{};
            cell.column = reads[i].first;
            cell.form = reads[i].second;
            cell.width = 8;
            cell.low = INT64_MIN;
            cell.high = INT64_MAX;
            cell.done = 7;
            slot& s = slots[i];
            cell.data = cell.form == KDX_CELL_TEXT ? static_cast<void*>(s.text)
                        : cell.form == KDX_CELL_DOUBLE ? static_cast<void*>(&s.real)
                                                       : static_cast<void*>(&s.integer);
            cell.capacity = cell.form == KDX_CELL_TEXT ? sizeof s.text : 8;
            cell.length = &s.length;
            cell.indicator = &s.indicator;
            cells.push_back(cell);
        }
        const int32_t done = kdx_scan_get_cells(it, cells.data(), static_cast<int32_t>(cells.size()));
        EXPECT_TRUE(posted.empty());
        strings got(reads.size());
        int32_t counted = 0;
        for (size_t k = 0; k < reads.size(); ++k) {
            const size_t i = reversed ? reads.size() - 1 - k : k;
            const KDXCell& cell = cells[k];
            const slot& s = slots[i];
            if (cell.column == 0) got[i] = cell.done == 7 ? "skipped" : "touched";
            else if (!cell.done) got[i] = "left";
            else if (s.indicator == SQL_NULL_DATA) got[i] = "NULL";
            else if (cell.form == KDX_CELL_TEXT) got[i] = s.text;
            else if (cell.form == KDX_CELL_DOUBLE) got[i] = std::to_string(s.real);
            else got[i] = std::to_string(s.integer);
            if (cell.column != 0 && cell.done) ++counted;
        }
        EXPECT_EQ(done, counted);
        return got;
    };
    for (const auto& row : rows) {
        next(row.document);
        EXPECT_EQ(read(false), row.expected) << row.what;
        EXPECT_EQ(read(true), row.expected) << row.what << ", reversed";
    }
}

// ---------------------------------------------------------------------------
// Engine values as BSON

TEST(ValueToBson, EachValueType) {
    struct conversion {
        std::string name;
        Value value;
        const char* column_type;
        std::string expected; // relaxed JSON of {"v": value}; empty: no value
    };
    auto value = [](int32_t type) {
        Value v{};
        v.kind = NODE_VALUE;
        v.type = type;
        return v;
    };
    auto integer = [&](int32_t n, int32_t type = VT_INTEGER) {
        Value v = value(type);
        v.data.integer = n;
        return v;
    };
    auto text = [&](const char* s) {
        Value v = value(VT_STRING);
        v.data.text = const_cast<char*>(s);
        v.length = static_cast<int32_t>(std::strlen(s));
        return v;
    };
    Value dbl = value(VT_DOUBLE);
    dbl.data.dbl = 2.5;
    Value big = value(VT_BIGINT);
    big.data.bigint = int64_t{1} << 40;
    Value null_value = integer(1);
    null_value.null_indicator = -1;
    unsigned char raw[] = {1, 2, 3, 4};
    Value binary = value(VT_BINARY);
    binary.data.bytes = raw;
    binary.length = 4;
    binary.data_length = 3;
    Value numeric = value(VT_NUMERIC);
    ASSERT_EQ(string_to_numeric("-12.50", &numeric.data.numeric, 10, 0), 0);
    Value timestamp = value(VT_TIMESTAMP);
    timestamp.data.timestamp = {1970, 1, 1, 0, 0, 1, 500999999};
    Value long_text = value(VT_LONG_STRING);
    const std::vector<conversion> cases = {
        {"integer", integer(7), "INT32", R"({ "v" : 7 })"},
        {"integer into a boolean", integer(7), "BOOL", R"({ "v" : true })"},
        {"bit", integer(0x100, VT_BIT), "INT32", R"({ "v" : false })"},
        {"double", dbl, "DOUBLE", R"({ "v" : 2.5 })"},
        {"text", text("abc"), "UTF8", R"({ "v" : "abc" })"},
        {"text into an ObjectId", text("5f1e2d3c4b5a69788796a5b4"), "OID", R"({ "v" : { "$oid" : "5f1e2d3c4b5a69788796a5b4" } })"},
        {"short text into an ObjectId", text("abcd"), "OID", R"({ "v" : { "$oid" : "abcd00000000000000000000" } })"},
        {"24 characters into an int32 column", text("5f1e2d3c4b5a69788796a5b4"), "INT32", R"({ "v" : { "$oid" : "5f1e2d3c4b5a69788796a5b4" } })"},
        {"number text into an int32 column", text("42"), "INT32", R"({ "v" : 42 })"},
        {"number text into a double column", text("2.25"), "DOUBLE", R"({ "v" : 2.25 })"},
        {"binary", binary, "BINARY", R"({ "v" : { "$binary" : { "base64" : "AQID", "subType" : "00" } } })"},
        {"timestamp", timestamp, "DATE_TIME", R"({ "v" : { "$date" : "1970-01-01T00:00:01.500Z" } })"},
        {"numeric", numeric, "DOUBLE", R"({ "v" : "-12.5" })"},
        {"bigint", big, "INT64", R"({ "v" : 1099511627776 })"},
        {"NULL", null_value, "INT32", ""},
        {"long text", long_text, "UTF8", ""},
    };
    for (const conversion& c : cases) {
        SCOPED_TRACE(c.name);
        bson_value_t out;
        char* owned = nullptr;
        const int produced = value_to_bson(&c.value, nullptr, &out, c.column_type, &owned);
        EXPECT_EQ(produced, c.expected.empty() ? 0 : 1);
        if (produced) {
            bson_t document = BSON_INITIALIZER;
            bson_append_value(&document, "v", -1, &out);
            EXPECT_EQ(as_json(&document), c.expected);
            bson_destroy(&document);
        }
        EXPECT_EQ(owned != nullptr, c.name == "numeric");
        bson_free(owned);
    }
    Value time = value(VT_TIME);
    time.data.time = {10, 30, 0};
    bson_value_t out;
    char* owned = nullptr;
    ASSERT_EQ(value_to_bson(&time, nullptr, &out, "DATE_TIME", &owned), 1);
    EXPECT_EQ(out.value.v_datetime % 86400000, (10 * 3600 + 30 * 60) * 1000);
}

// ---------------------------------------------------------------------------
// Filters and projections

class Pushdown : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(KDXAllocHandle(nullptr, &handle, no_service, capture, nullptr), KDX_SUCCESS);
        handle->odbc_version = 3;
        // int: int32 only; mixed: ints and strings; s: strings only; flag:
        // booleans; n: ints and doubles; when: dates; oid: ObjectIds;
        // deep: nested a.b; num: declared NUMERIC over doubles.
        table = sample({R"({"_id": {"$oid": "5f1e2d3c4b5a69788796a5b4"}, "int": 1, "mixed": 1, "s": "x", "flag": true,)"
                        R"( "n": 1, "when": {"$date": {"$numberLong": "0"}}, "a": {"b": 2}, "l": {"$numberLong": "5"}, "bin": {"$binary": {"base64": "AQ==", "subType": "00"}}})",
                        R"({"_id": {"$oid": "5f1e2d3c4b5a69788796a5b5"}, "mixed": "x", "n": 2.5, "l": 6})"});
        columns.resize(static_cast<size_t>(table->column_count));
        for (int32_t i = 0; i < table->column_count; ++i)
            ASSERT_EQ(kdx_fill_column_info(handle, &columns[static_cast<size_t>(i)], table->columns[i].get(), i, "db",
                                           "t"),
                      KDX_SUCCESS);
    }
    void TearDown() override {
        kdx_free_table_schema(table);
        KDXFreeHandle(handle);
    }
    KDXColumnInfo* column(const char* name) {
        for (KDXColumnInfo& c : columns)
            if (!std::strcmp(c.name, name)) return &c;
        ADD_FAILURE() << "no column " << name;
        return &columns[0];
    }
    struct restriction {
        const char* column;
        int32_t restriction_class;
        Value value;
    };
    std::string filter(std::vector<restriction> list, bool alternatives = false) {
        std::vector<ScanRestriction> records(list.size());
        std::vector<ScanRestriction*> pointers;
        for (size_t i = 0; i < list.size(); ++i) {
            records[i].column = column(list[i].column);
            records[i].restriction_class = list[i].restriction_class;
            records[i].value = &list[i].value;
            pointers.push_back(&records[i]);
        }
        bson_t out = BSON_INITIALIZER;
        const int32_t count = static_cast<int32_t>(list.size());
        kdx_build_filter(table, alternatives ? -count : count, pointers.data(), &out);
        const std::string text = as_json(&out);
        bson_destroy(&out);
        return text;
    }
    static Value integer(int32_t n) {
        Value v{};
        v.type = VT_INTEGER;
        v.data.integer = n;
        return v;
    }
    static Value string(const char* s) {
        Value v{};
        v.type = VT_STRING;
        v.data.text = const_cast<char*>(s);
        v.length = static_cast<int32_t>(std::strlen(s));
        return v;
    }
    static Value of_type(int32_t type) {
        Value v{};
        v.type = type;
        return v;
    }
    KDXHandle* handle = nullptr;
    KDXTableSchema* table = nullptr;
    std::vector<KDXColumnInfo> columns;
};

// A field's conditions as sent: with the documents whose field holds a type
// the server's comparison is not trusted with (another than the listed BSON
// type numbers, or an array) kept for the engine to judge.
std::string guard(const std::string& path, const std::string& types) {
    return R"({ ")" + path + R"(" : { "$exists" : true, "$not" : { "$type" : [ )" + types + R"( ] } } }, { ")" + path +
           R"(" : { "$type" : "array" } })";
}
std::string guarded(const std::string& conditions, const std::string& path, const std::string& types) {
    return R"({ "$or" : [ )" + conditions + ", " + guard(path, types) + " ] }";
}

TEST_F(Pushdown, EachComparisonClass) {
    Value dbl = of_type(VT_DOUBLE);
    dbl.data.dbl = 1.5;
    Value big = of_type(VT_BIGINT);
    big.data.bigint = 5;
    Value when = of_type(VT_TIMESTAMP);
    when.data.timestamp = {1970, 1, 1, 0, 0, 1, 500000000};
    struct pushed {
        restriction r;
        std::string filter;
    };
    const std::vector<pushed> cases = {
        {{"int", RESTRICT_GREATER, integer(5)}, guarded(R"({ "int" : { "$gt" : 5 } })", "int", "10, 16")},
        {{"int", RESTRICT_LESS, integer(5)}, guarded(R"({ "int" : { "$lt" : 5 } })", "int", "10, 16")},
        {{"int", RESTRICT_GREATER_EQUAL, integer(5)}, guarded(R"({ "int" : { "$gte" : 5 } })", "int", "10, 16")},
        {{"int", RESTRICT_LESS_EQUAL, integer(5)}, guarded(R"({ "int" : { "$lte" : 5 } })", "int", "10, 16")},
        {{"int", RESTRICT_EQUAL, integer(5)}, guarded(R"({ "int" : 5 })", "int", "10, 16")},
        {{"int", RESTRICT_NOT_EQUAL, integer(5)}, guarded(R"({ "int" : { "$ne" : 5 } })", "int", "10, 16")},
        {{"a_b", RESTRICT_EQUAL, integer(2)}, guarded(R"({ "a.b" : 2 })", "a.b", "10, 16")},
        {{"n", RESTRICT_LESS, dbl}, guarded(R"({ "n" : { "$lt" : 1.5 } })", "n", "1, 10, 16")},
        {{"l", RESTRICT_GREATER, big}, guarded(R"({ "l" : { "$gt" : 5 } })", "l", "10, 16, 18")},
        {{"flag", RESTRICT_EQUAL, integer(1)}, guarded(R"({ "flag" : true })", "flag", "8, 10")},
        {{"when", RESTRICT_GREATER_EQUAL, when}, guarded(R"({ "when" : { "$gte" : { "$date" : "1970-01-01T00:00:01.500Z" } } })", "when", "9, 10")},
        {{"_id", RESTRICT_EQUAL, string("5f1e2d3c4b5a69788796a5b4")}, guarded(R"({ "_id" : { "$oid" : "5f1e2d3c4b5a69788796a5b4" } })", "_id", "7, 10")},
        // Texts: ranges that hold every text equal to the value but for
        // trailing blanks.
        {{"s", RESTRICT_EQUAL, string("x ")}, guarded(R"({ "s" : { "$gte" : "x", "$lt" : "x!" } })", "s", "2, 10")},
        {{"s", RESTRICT_LESS, string("x")}, guarded(R"({ "s" : { "$lt" : "x!" } })", "s", "2, 10")},
        {{"s", RESTRICT_GREATER, string("a\x01z")}, guarded(R"({ "s" : { "$gte" : "a" } })", "s", "2, 10")},
        {{"s", RESTRICT_NOT_EQUAL, string("x")}, guarded(R"({ "s" : { "$ne" : "x" } })", "s", "2, 10")},
        // What the server would compare otherwise than the engine stays the
        // engine's.
        {{"mixed", RESTRICT_EQUAL, string("1")}, "{ }"},
        {{"int", RESTRICT_EQUAL, string("1")}, "{ }"},
        {{"flag", RESTRICT_NOT_EQUAL, integer(2)}, "{ }"},
        {{"_id", RESTRICT_GREATER, string("5F1E")}, "{ }"},
        {{"bin", RESTRICT_EQUAL, of_type(VT_BINARY)}, "{ }"},
        {{"when", RESTRICT_EQUAL, of_type(VT_TIME)}, "{ }"},
        {{"when", RESTRICT_EQUAL, of_type(VT_DATE)}, "{ }"},
        {{"n", RESTRICT_EQUAL, of_type(VT_NUMERIC)}, "{ }"},
        {{"int", RESTRICT_LIKE, string("x%")}, "{ }"},
        {{"int", RESTRICT_IS_NULL, integer(0)}, "{ }"},
        {{"a", RESTRICT_EQUAL, string("{}")}, "{ }"},
    };
    for (const pushed& c : cases)
        EXPECT_EQ(filter({c.r}), c.filter) << c.r.column << " class " << c.r.restriction_class;
    Value null_value = integer(5);
    null_value.null_indicator = -1;
    EXPECT_EQ(filter({{"int", RESTRICT_EQUAL, null_value}}), "{ }");
    Value fine = when;
    fine.data.timestamp.fraction = 1500;
    EXPECT_EQ(filter({{"when", RESTRICT_EQUAL, fine}}), "{ }");
}

TEST_F(Pushdown, RestrictionsTogetherAndAsAlternatives) {
    const std::string int_guard = guard("int", "10, 16");
    EXPECT_EQ(filter({{"int", RESTRICT_GREATER, integer(1)}, {"int", RESTRICT_LESS, integer(9)}, {"s", RESTRICT_EQUAL, string("x")}}),
              R"({ "$and" : [ )" + guarded(R"({ "int" : { "$gt" : 1, "$lt" : 9 } })", "int", "10, 16") + ", " +
                  guarded(R"({ "s" : { "$gte" : "x", "$lt" : "x!" } })", "s", "2, 10") + " ] }");
    // An operator met twice on a field needs a document of its own.
    EXPECT_EQ(filter({{"int", RESTRICT_GREATER, integer(1)}, {"int", RESTRICT_GREATER, integer(5)}}),
              guarded(R"({ "$and" : [ { "int" : { "$gt" : 1 } }, { "int" : { "$gt" : 5 } } ] })", "int", "10, 16"));
    EXPECT_EQ(filter({{"int", RESTRICT_EQUAL, integer(1)}, {"mixed", RESTRICT_EQUAL, string("x")}}),
              guarded(R"({ "int" : 1 })", "int", "10, 16"));
    // Alternatives: the guard of a field once, whatever its alternatives.
    EXPECT_EQ(filter({{"int", RESTRICT_EQUAL, integer(1)}, {"int", RESTRICT_EQUAL, integer(2)}}, true),
              R"({ "$or" : [ { "int" : 1 }, { "int" : 2 }, )" + int_guard + " ] }");
    EXPECT_EQ(filter({{"int", RESTRICT_EQUAL, integer(1)}, {"s", RESTRICT_EQUAL, string("x")}}, true),
              R"({ "$or" : [ { "int" : 1 }, { "s" : { "$gte" : "x", "$lt" : "x!" } }, )" + int_guard + ", " +
                  guard("s", "2, 10") + " ] }");
    // One alternative the server cannot take makes the whole OR the engine's.
    EXPECT_EQ(filter({{"int", RESTRICT_EQUAL, integer(1)}, {"mixed", RESTRICT_EQUAL, string("x")}}, true), "{ }");
    EXPECT_EQ(filter({{"int", RESTRICT_EQUAL, integer(1)}}, true), guarded(R"({ "int" : 1 })", "int", "10, 16"));
}

// An IN list is one alternative of its field's guarded $or: an $in of its
// values, or a range per text; a value the server cannot be given keeps the
// whole list the engine's, and so does an OR of restrictions holding one.
TEST_F(Pushdown, AnInListIsOneGuardedAlternative) {
    struct listed {
        const char* column;
        std::vector<Value> values;
        bool alternatives;
        std::string filter;
    };
    const std::vector<listed> cases = {
        {"int", {integer(1), integer(5), integer(3)}, false, guarded(R"({ "int" : { "$in" : [ 1, 5, 3 ] } })", "int", "10, 16")},
        {"s", {string("x "), string("ab")}, false,
         R"({ "$or" : [ { "s" : { "$gte" : "x", "$lt" : "x!" } }, { "s" : { "$gte" : "ab", "$lt" : "ab!" } }, )" +
             guard("s", "2, 10") + " ] }"},
        // Only NULLs: no value, and no row for the guard to keep.
        {"int", {}, false, R"({ "$or" : [ { "int" : { "$in" : [  ] } } ] })"},
        {"int", {integer(1), string("2")}, false, "{ }"},
        {"mixed", {integer(1)}, false, "{ }"},
        {"int", {integer(1), integer(2)}, true, "{ }"},
    };
    for (const listed& c : cases) {
        std::vector<Value> values = c.values;
        std::vector<Value*> pointers;
        for (Value& v : values) pointers.push_back(&v);
        ScanRestriction r{};
        r.column = column(c.column);
        r.restriction_class = RESTRICT_IN;
        r.values = pointers.data();
        r.value_count = static_cast<int32_t>(pointers.size());
        ScanRestriction* list[] = {&r};
        bson_t out = BSON_INITIALIZER;
        kdx_build_filter(table, c.alternatives ? -1 : 1, list, &out);
        EXPECT_EQ(as_json(&out), c.filter) << c.column << " with " << values.size() << " values";
        bson_destroy(&out);
    }
}

// A long list's $in holds the very bytes libbson writes for its values,
// positions of four digits and the extreme Int32 values among them.
TEST_F(Pushdown, ALongInListIsTheArrayOfItsValues) {
    std::vector<Value> values;
    bson_t expected = BSON_INITIALIZER;
    for (int32_t i = 0; i < 1105; ++i) {
        const int32_t v = i == 7 ? INT32_MIN : i == 1003 ? INT32_MAX : (i % 3 ? -i : i * 1000);
        values.push_back(integer(v));
        BSON_APPEND_INT32(&expected, std::to_string(i).c_str(), v);
    }
    std::vector<Value*> pointers;
    for (Value& v : values) pointers.push_back(&v);
    ScanRestriction r{};
    r.column = column("int");
    r.restriction_class = RESTRICT_IN;
    r.values = pointers.data();
    r.value_count = static_cast<int32_t>(pointers.size());
    ScanRestriction* list[] = {&r};
    bson_t out = BSON_INITIALIZER;
    kdx_build_filter(table, 1, list, &out);
    ASSERT_TRUE(bson_validate(&out, BSON_VALIDATE_NONE, nullptr));
    bson_iter_t in;
    ASSERT_TRUE(bson_iter_init(&in, &out) && bson_iter_find_descendant(&in, "$or.0.int.$in", &in));
    ASSERT_TRUE(BSON_ITER_HOLDS_ARRAY(&in));
    uint32_t length = 0;
    const uint8_t* bytes = nullptr;
    bson_iter_array(&in, &length, &bytes);
    ASSERT_EQ(length, expected.len);
    EXPECT_EQ(std::memcmp(bytes, bson_get_data(&expected), length), 0);
    bson_destroy(&out);
    bson_destroy(&expected);
}

TEST_F(Pushdown, UnsafePathsAreNeverKeys) {
    kdx_free_table_schema(table);
    // Only hand-built BSON holds such keys: the test server refuses them.
    bson_t document = BSON_INITIALIZER, inner;
    BSON_APPEND_INT32(&document, "$where", 1);
    BSON_APPEND_INT32(&document, "a.b", 1);
    BSON_APPEND_DOCUMENT_BEGIN(&document, "d", &inner);
    BSON_APPEND_INT32(&inner, "$gt", 1);
    bson_append_document_end(&document, &inner);
    BSON_APPEND_INT32(&document, "ok", 1);
    table = new KDXTableSchema;
    kdx_sampler* sampler = kdx_sampler_new(table, 255, 0);
    ASSERT_TRUE(kdx_sample_document(sampler, &document));
    ASSERT_TRUE(kdx_finish_sampling(sampler));
    kdx_sampler_free(sampler);
    bson_destroy(&document);
    EXPECT_EQ(columns_of(table), (strings{"$where $where 4 255", "a.b a.b 4 255", "d d -1 13", "d_$gt d.$gt 4 255", "ok ok 4 255"}));
    columns.assign(static_cast<size_t>(table->column_count), KDXColumnInfo{});
    for (int32_t i = 0; i < table->column_count; ++i)
        ASSERT_EQ(
            kdx_fill_column_info(handle, &columns[static_cast<size_t>(i)], table->columns[i].get(), i, "db", "t"),
            KDX_SUCCESS);
    EXPECT_EQ(filter({{"$where", RESTRICT_EQUAL, integer(1)}, {"a.b", RESTRICT_EQUAL, integer(1)},
                      {"d_$gt", RESTRICT_EQUAL, integer(1)}, {"ok", RESTRICT_EQUAL, integer(1)}}),
              guarded(R"({ "ok" : 1 })", "ok", "10, 16"));
    KDXTableInfo info{};
    info.column_count = table->column_count;
    bson_t projection = BSON_INITIALIZER;
    kdx_build_projection(table, &info, columns.data(), &projection);
    EXPECT_EQ(as_json(&projection), R"({ "ok" : 0 })");
    bson_destroy(&projection);
}

// Through an array, a position also names the field of that name in the
// array's documents: the server's $ne would refuse {"m": [5, {"0": 2}]}
// for m.0 <> 2, which the engine keeps (it reads 5). The other comparisons
// select at least what the engine keeps, and go.
TEST_F(Pushdown, NotEqualThroughAPositionStaysTheEngines) {
    kdx_free_table_schema(table);
    table = sample({R"({"m": [5, [1, 2]], "a": [{"b": 1}], "g": {"0": 3}})"});
    columns.assign(static_cast<size_t>(table->column_count), KDXColumnInfo{});
    for (int32_t i = 0; i < table->column_count; ++i)
        ASSERT_EQ(
            kdx_fill_column_info(handle, &columns[static_cast<size_t>(i)], table->columns[i].get(), i, "db", "t"),
            KDX_SUCCESS);
    for (const char* name : {"m_0", "m_1_1", "a_0_b", "g_0"}) {
        EXPECT_EQ(filter({{name, RESTRICT_NOT_EQUAL, integer(2)}}), "{ }") << name;
        EXPECT_EQ(filter({{name, RESTRICT_NOT_EQUAL, integer(2)}, {name, RESTRICT_EQUAL, integer(5)}}, true), "{ }")
            << name;
    }
    EXPECT_EQ(filter({{"m_0", RESTRICT_EQUAL, integer(2)}}), guarded(R"({ "m.0" : 2 })", "m.0", "10, 16"));
    EXPECT_EQ(filter({{"m_1_1", RESTRICT_GREATER, integer(2)}}),
              guarded(R"({ "m.1.1" : { "$gt" : 2 } })", "m.1.1", "10, 16"));
}

TEST_F(Pushdown, TheProjectionLeavesOutUnusedTopLevelFields) {
    KDXTableInfo info{};
    info.column_count = table->column_count;
    auto projection = [&] {
        bson_t out = BSON_INITIALIZER;
        kdx_build_projection(table, &info, columns.data(), &out);
        const std::string text = as_json(&out);
        bson_destroy(&out);
        return text;
    };
    // Nothing used: every top-level scalar but the first column.
    EXPECT_EQ(projection(), R"({ "int" : 0, "mixed" : 0, "s" : 0, "flag" : 0, "n" : 0, "when" : 0, "l" : 0, "bin" : 0 })");
    column("int")->used = 1;
    column("a_b")->used = 1;
    EXPECT_EQ(projection(), R"({ "mixed" : 0, "s" : 0, "flag" : 0, "n" : 0, "when" : 0, "l" : 0, "bin" : 0 })");
    // A document field that a later document holds as a scalar is still
    // kept while one of its nested columns is used.
    for (const std::unique_ptr<KDXSchemaColumn>& c : table->columns)
        if (!std::strcmp(c->sql_name, "a")) c->mongo_type = BSON_TYPE_INT32;
    EXPECT_EQ(projection(), R"({ "mixed" : 0, "s" : 0, "flag" : 0, "n" : 0, "when" : 0, "l" : 0, "bin" : 0 })");
}

// A scan keeps the used flags of its columns and builds its projection from
// them at its first fetch: the same projection as from the columns, for each
// set of used columns, and for flags that stop short of the table's columns
// (a table given fewer columns than the description holds).
TEST_F(Pushdown, TheProjectionFromUsedFlagsIsTheColumnsOwn) {
    auto as_text = [](auto build) {
        bson_t out = BSON_INITIALIZER;
        build(&out);
        const std::string text = as_json(&out);
        bson_destroy(&out);
        return text;
    };
    const std::vector<std::vector<const char*>> cases = {
        {}, {"int"}, {"int", "a_b"}, {"s", "flag", "bin"}, {"mixed", "n", "when", "l"}};
    for (const std::vector<const char*>& used : cases) {
        for (KDXColumnInfo& c : columns) c.used = 0;
        for (const char* name : used) column(name)->used = 1;
        for (const int32_t count : {table->column_count, table->column_count / 2, 1, 0}) {
            KDXTableInfo info{};
            info.column_count = count;
            std::vector<uint8_t> flags;
            for (int32_t i = 0; i < count; ++i) flags.push_back(columns[static_cast<size_t>(i)].used != 0);
            const std::string expected =
                as_text([&](bson_t* out) { kdx_build_projection(table, &info, columns.data(), out); });
            EXPECT_EQ(as_text([&](bson_t* out) { kdx_build_projection(table, flags, out); }), expected)
                << used.size() << " used, " << count << " columns";
        }
    }
    // Every used flag given, none set: every top-level scalar but the
    // first column goes.
    for (KDXColumnInfo& c : columns) c.used = 0;
    const std::vector<uint8_t> none(static_cast<size_t>(table->column_count), 0);
    EXPECT_EQ(as_text([&](bson_t* out) { kdx_build_projection(table, none, out); }),
              R"({ "int" : 0, "mixed" : 0, "s" : 0, "flag" : 0, "n" : 0, "when" : 0, "l" : 0, "bin" : 0 })");
}

// Once the server is known, the guard's alternatives each name the field
// with the types they take, as the condition does, so that an index on the
// field can serve the whole $or: the types whose values the column's
// reading could still keep (a text column reads nearly all; numbers read
// numbers, booleans and texts; timestamps read texts), and arrays only where
// their text could meet a text condition. Type numbers a server refuses go
// only to a server that takes them.
TEST_F(Pushdown, TheGuardNamesTheFieldWithBoundedTypes) {
    KDXConnection connection{};
    KDXHandle server{};
    server.connection = &connection;
    table->handle = &server;
    connection.type_codes = KDX_TYPE_CODES_STORED;
    Value when = of_type(VT_TIMESTAMP);
    when.data.timestamp = {2024, 2, 29, 23, 59, 59, 125000000};
    Value later = when;
    later.data.timestamp.year = 2025;
    const std::string date = R"({ "$date" : "2024-02-29T23:59:59.125Z" })";
    const std::string later_date = R"({ "$date" : "2025-02-28T23:59:59.125Z" })";
    later.data.timestamp.day = 28;
    // The guard's alternatives: the types named, then the numbers of the
    // untrusted numeric types near the conditions' range (`near`, the
    // operators), then arrays.
    auto bounded = [](const std::string& conditions, const std::string& path, const std::string& types,
                      bool arrays = false, const std::string& near = "") {
        return R"({ "$or" : [ )" + conditions + R"(, { ")" + path + R"(" : { "$type" : [ )" + types + " ] } }" +
               (near.empty() ? "" : R"(, { ")" + path + R"(" : { )" + near + " } }") +
               (arrays ? R"(, { ")" + path + R"(" : { "$type" : "array" } })" : "") + " ] }";
    };
    auto ints = [&](const std::string& conditions, const std::string& near) {
        return bounded(conditions, "int", "2, 8", false, near + R"(, "$not" : { "$type" : [ 16 ] })");
    };
    const std::string numbers = "1, 2, 8, 18", texts = "1, 3, 5, 7, 8, 9, 11, 16, 17, 18", dates = "2";
    struct pushed {
        std::vector<restriction> r;
        bool alternatives;
        std::string filter;
    };
    const std::vector<pushed> cases = {
        // Numbers of the other numeric types only near the conditions' range
        // (one wider, or far more than a double's rounding of a large value):
        // an index holds all numbers in one range, which naming their types
        // has the server walk whole. <> bounds nothing.
        {{{"int", RESTRICT_EQUAL, integer(5)}}, false, ints(R"({ "int" : 5 })", R"("$gte" : 4.0, "$lte" : 6.0)")},
        {{{"int", RESTRICT_LESS, integer(-5)}}, false, ints(R"({ "int" : { "$lt" : -5 } })", R"("$lte" : -4.0)")},
        {{{"int", RESTRICT_LESS_EQUAL, integer(5)}}, false, ints(R"({ "int" : { "$lte" : 5 } })", R"("$lte" : 6.0)")},
        {{{"int", RESTRICT_GREATER, integer(5)}}, false, ints(R"({ "int" : { "$gt" : 5 } })", R"("$gte" : 4.0)")},
        {{{"int", RESTRICT_GREATER_EQUAL, integer(5)}}, false, ints(R"({ "int" : { "$gte" : 5 } })", R"("$gte" : 4.0)")},
        {{{"int", RESTRICT_GREATER, integer(INT32_MAX)}}, false,
         ints(R"({ "int" : { "$gt" : 2147483647 } })", R"("$gte" : 2147483646.0)")},
        {{{"int", RESTRICT_NOT_EQUAL, integer(5)}}, false, bounded(R"({ "int" : { "$ne" : 5 } })", "int", numbers)},
        // BETWEEN and IN: restrictions that all hold keep the range they
        // share, alternatives any number one of them keeps.
        {{{"int", RESTRICT_GREATER_EQUAL, integer(1)}, {"int", RESTRICT_LESS_EQUAL, integer(9)}}, false,
         ints(R"({ "int" : { "$gte" : 1, "$lte" : 9 } })", R"("$gte" : 0.0, "$lte" : 10.0)")},
        {{{"int", RESTRICT_EQUAL, integer(1)}, {"int", RESTRICT_EQUAL, integer(20)}}, true,
         ints(R"({ "int" : 1 }, { "int" : 20 })", R"("$gte" : 0.0, "$lte" : 21.0)")},
        {{{"int", RESTRICT_EQUAL, integer(1)}, {"int", RESTRICT_NOT_EQUAL, integer(20)}}, true,
         bounded(R"({ "int" : 1 }, { "int" : { "$ne" : 20 } })", "int", numbers)},
        // Booleans and numbers of two types: the other numbers stay guarded.
        {{{"flag", RESTRICT_EQUAL, integer(1)}}, false,
         bounded(R"({ "flag" : true })", "flag", "2", false, R"("$gte" : 0.0, "$lte" : 2.0)")},
        {{{"l", RESTRICT_GREATER, of_type(VT_BIGINT)}}, false,
         bounded(R"({ "l" : { "$gt" : 0 } })", "l", "2, 8", false, R"("$gte" : -1.0, "$not" : { "$type" : [ 16, 18 ] })")},
        // Texts: arrays (read as "{ "0" : ... }") only where such a text
        // could match.
        {{{"s", RESTRICT_EQUAL, string("x ")}}, false, bounded(R"({ "s" : { "$gte" : "x", "$lt" : "x!" } })", "s", texts)},
        {{{"s", RESTRICT_EQUAL, string("{1}")}}, false,
         bounded(R"({ "s" : { "$gte" : "{1}", "$lt" : "{1}!" } })", "s", texts, true)},
        {{{"s", RESTRICT_EQUAL, string("[1]")}}, false, bounded(R"({ "s" : { "$gte" : "[1]", "$lt" : "[1]!" } })", "s", texts)},
        {{{"s", RESTRICT_LESS, string("b")}}, false, bounded(R"({ "s" : { "$lt" : "b!" } })", "s", texts)},
        {{{"s", RESTRICT_LESS, string("|")}}, false, bounded(R"({ "s" : { "$lt" : "|!" } })", "s", texts, true)},
        {{{"s", RESTRICT_LESS_EQUAL, string("A")}}, false, bounded(R"({ "s" : { "$lt" : "A!" } })", "s", texts)},
        {{{"s", RESTRICT_GREATER, string("a")}}, false, bounded(R"({ "s" : { "$gte" : "a" } })", "s", texts, true)},
        {{{"s", RESTRICT_GREATER, string("|")}}, false, bounded(R"({ "s" : { "$gte" : "|" } })", "s", texts)},
        {{{"s", RESTRICT_GREATER_EQUAL, string("A")}}, false, bounded(R"({ "s" : { "$gte" : "A" } })", "s", texts, true)},
        {{{"s", RESTRICT_NOT_EQUAL, string("x")}}, false, bounded(R"({ "s" : { "$ne" : "x" } })", "s", texts, true)},
        {{{"s", RESTRICT_GREATER_EQUAL, string("a")}, {"s", RESTRICT_LESS_EQUAL, string("m")}}, false,
         bounded(R"({ "s" : { "$gte" : "a", "$lt" : "m!" } })", "s", texts)},
        {{{"s", RESTRICT_EQUAL, string("a")}, {"s", RESTRICT_EQUAL, string("{")}}, true,
         bounded(R"({ "s" : { "$gte" : "a", "$lt" : "a!" } }, { "s" : { "$gte" : "{", "$lt" : "{!" } })", "s", texts, true)},
        {{{"s", RESTRICT_EQUAL, string("a")}, {"s", RESTRICT_EQUAL, string("[")}}, true,
         bounded(R"({ "s" : { "$gte" : "a", "$lt" : "a!" } }, { "s" : { "$gte" : "[", "$lt" : "[!" } })", "s", texts)},
        {{{"_id", RESTRICT_LESS, string("5f1e2d3c4b5a69788796a5b4")}}, false,
         bounded(R"({ "_id" : { "$lt" : { "$oid" : "5f1e2d3c4b5a69788796a5b4" } } })", "_id", "1, 2, 3, 5, 8, 9, 11, 16, 17, 18")},
        // Timestamps read texts besides dates.
        {{{"when", RESTRICT_EQUAL, when}}, false, bounded(R"({ "when" : )" + date + " }", "when", dates)},
        {{{"when", RESTRICT_LESS, when}}, false, bounded(R"({ "when" : { "$lt" : )" + date + " } }", "when", dates)},
        {{{"when", RESTRICT_NOT_EQUAL, when}}, false, bounded(R"({ "when" : { "$ne" : )" + date + " } }", "when", dates)},
        {{{"when", RESTRICT_GREATER_EQUAL, when}, {"when", RESTRICT_LESS_EQUAL, later}}, false,
         bounded(R"({ "when" : { "$gte" : )" + date + R"(, "$lte" : )" + later_date + " } }", "when", dates)},
        // A LIKE's literal prefix (the restriction's value) goes as an
        // anchored regex, letters in both cases and other ASCII characters
        // escaped, ended before a blank or control character and before a
        // character left incomplete; over a field that holds no strings it
        // stays the engine's, as IS NULL does.
        {{{"s", RESTRICT_LIKE, string("x%")}}, false, bounded(R"({ "s" : { "$regex" : "^[Xx]\\%" } })", "s", texts, true)},
        {{{"s", RESTRICT_LIKE, string("a.b*(1[")}}, false,
         bounded(R"({ "s" : { "$regex" : "^[Aa]\\.[Bb]\\*\\(1\\[" } })", "s", texts, true)},
        {{{"s", RESTRICT_LIKE, string("ab c")}}, false, bounded(R"({ "s" : { "$regex" : "^[Aa][Bb]" } })", "s", texts, true)},
        {{{"s", RESTRICT_LIKE, string("caf\xc3\xa9s")}}, false,
         bounded("{ \"s\" : { \"$regex\" : \"^[Cc][Aa][Ff]\xc3\xa9[Ss]\" } }", "s", texts, true)},
        {{{"s", RESTRICT_LIKE, string("caf\xc3")}}, false, bounded(R"({ "s" : { "$regex" : "^[Cc][Aa][Ff]" } })", "s", texts, true)},
        {{{"s", RESTRICT_LIKE, string(" x")}}, false, "{ }"},
        {{{"int", RESTRICT_LIKE, string("1")}}, false, "{ }"},
        {{{"when", RESTRICT_IS_NULL, when}}, false, "{ }"},
        {{{"int", RESTRICT_IS_NULL, integer(0)}}, false, "{ }"},
    };
    for (const pushed& c : cases) {
        SCOPED_TRACE(c.r[0].column + std::string(" class ") + std::to_string(c.r[0].restriction_class));
        const std::string built = filter(c.r, c.alternatives);
        EXPECT_EQ(built, c.filter);
        // No alternative the server's index cannot bound: a $not only
        // sifts what the range in its own operators selects.
        for (size_t at = built.find("$not"); at != std::string::npos; at = built.find("$not", at + 1)) {
            const size_t open = built.rfind('{', at);
            const std::string own = built.substr(open, at - open);
            EXPECT_TRUE(own.find("$gte") != std::string::npos || own.find("$lte") != std::string::npos) << built;
        }
        EXPECT_EQ(built.find("$exists"), std::string::npos);
    }
    // Two fields: each keeps its own guard inside the $and.
    EXPECT_EQ(filter({{"int", RESTRICT_EQUAL, integer(1)}, {"when", RESTRICT_LESS, when}}),
              R"({ "$and" : [ )" + ints(R"({ "int" : 1 })", R"("$gte" : 0.0, "$lte" : 2.0)") + ", " +
                  bounded(R"({ "when" : { "$lt" : )" + date + " } }", "when", dates) + " ] }");

    // A server that names every type is given the rarer ones too.
    connection.type_codes = KDX_TYPE_CODES_ALL;
    EXPECT_EQ(filter({{"int", RESTRICT_EQUAL, integer(5)}}), ints(R"({ "int" : 5 })", R"("$gte" : 4.0, "$lte" : 6.0)"));
    EXPECT_EQ(filter({{"int", RESTRICT_NOT_EQUAL, integer(5)}}),
              bounded(R"({ "int" : { "$ne" : 5 } })", "int", numbers + ", 19"));
    EXPECT_EQ(filter({{"s", RESTRICT_NOT_EQUAL, string("x")}}),
              bounded(R"({ "s" : { "$ne" : "x" } })", "s", texts + ", 12, 13, 14, 15, 19, -1, 127", true));
    EXPECT_EQ(filter({{"when", RESTRICT_EQUAL, when}}), bounded(R"({ "when" : )" + date + " }", "when", dates));
    table->handle = nullptr;
}

} // namespace

// The documents a change's read finds untrusted are those the untrusted
// filter selects on the server: a field present, not null, of a type the
// guard does not list, or any array (an empty one too). Here with the
// types the test server cannot store (Decimal128, the key bounds,
// undefined) and guards naming one field twice.
TEST(UntrustedDocument, ATypeTheGuardDoesNotListOrAnyArray) {
    const uint32_t number = kdx_bson_type_bit(BSON_TYPE_INT32) | kdx_bson_type_bit(BSON_TYPE_INT64) |
                            kdx_bson_type_bit(BSON_TYPE_DOUBLE);
    const uint32_t text = kdx_bson_type_bit(BSON_TYPE_UTF8), int32 = kdx_bson_type_bit(BSON_TYPE_INT32);
    const uint32_t arrays = kdx_bson_type_bit(BSON_TYPE_ARRAY) | int32;
    const uint32_t objects = kdx_bson_type_bit(BSON_TYPE_DOCUMENT);
    const uint32_t decimal = kdx_bson_type_bit(BSON_TYPE_DECIMAL128);
    const uint32_t bounds = kdx_bson_type_bit(BSON_TYPE_MINKEY) | kdx_bson_type_bit(BSON_TYPE_MAXKEY);
    using guards = std::vector<kdx_guarded_field>;
    const struct {
        const char* document;
        guards guarded;
        bool untrusted;
    } cases[] = {
        {R"({"_id": 1})", {{"v", number}}, false},
        {R"({"_id": 1, "v": null})", {{"v", number}}, false},
        {R"({"_id": 1, "v": {"$undefined": true}})", {{"v", number}}, true},
        {R"({"_id": 1, "v": 1})", {{"v", number}}, false},
        {R"({"_id": 1, "v": {"$numberLong": "1"}})", {{"v", number}}, false},
        {R"({"_id": 1, "v": {"$numberLong": "1"}})", {{"v", int32}}, true},
        {R"({"_id": 1, "v": 1.5})", {{"v", number}}, false},
        {R"({"_id": 1, "v": {"$numberDecimal": "1.5"}})", {{"v", number}}, true},
        {R"({"_id": 1, "v": {"$numberDecimal": "1.5"}})", {{"v", decimal}}, false},
        {R"({"_id": 1, "v": "1"})", {{"v", number}}, true},
        {R"({"_id": 1, "v": "1"})", {{"v", text}}, false},
        {R"({"_id": 1, "v": {"$date": "2021-02-03T04:05:06.789Z"}})", {{"v", number}}, true},
        {R"({"_id": 1, "v": {"$date": "2021-02-03T04:05:06.789Z"}})", {{"v", kdx_bson_type_bit(BSON_TYPE_DATE_TIME)}}, false},
        {R"({"_id": 1, "v": {"w": 1}})", {{"v", number}}, true},
        {R"({"_id": 1, "v": {"w": 1}})", {{"v", objects}}, false},
        {R"({"_id": 1, "v": [1, 2]})", {{"v", number}}, true},
        {R"({"_id": 1, "v": [1, 2]})", {{"v", arrays}}, true},
        {R"({"_id": 1, "v": []})", {{"v", arrays}}, true},
        {R"({"_id": 1, "v": [[1], {"w": 2}]})", {{"v", arrays | objects}}, true},
        {R"({"_id": 1, "v": {"$minKey": 1}})", {{"v", number}}, true},
        {R"({"_id": 1, "v": {"$maxKey": 1}})", {{"v", bounds}}, false},
        {R"({"_id": 1, "v": true})", {{"v", number}}, true},
        // Every field is judged by each guard naming it.
        {R"({"_id": 1, "v": {"$numberLong": "1"}})", {{"v", number}, {"v", int32}}, true},
        {R"({"_id": 1, "v": 1, "w": "x"})", {{"v", number}, {"w", number}}, true},
        {R"({"_id": 1, "v": 1, "w": "x"})", {{"v", number}, {"w", text}}, false},
        {R"({"_id": 1, "v": 1})", {}, false},
        // A name differing only in case is another field.
        {R"({"_id": 1, "V": "x"})", {{"v", number}}, false},
        // Conditions bounding the numbers kept (0 to 10, widened by one): a
        // number of an untrusted type counts only within them, a NaN
        // always, and a Decimal128 only where the server names its type.
        {R"({"_id": 1, "v": 12.5})", {{"v", int32, 0, 10}}, false},
        {R"({"_id": 1, "v": 10.5})", {{"v", int32, 0, 10}}, true},
        {R"({"_id": 1, "v": {"$numberLong": "-2"}})", {{"v", int32, 0, 10}}, false},
        {R"({"_id": 1, "v": {"$numberDouble": "NaN"}})", {{"v", int32, 0, 10}}, true},
        {R"({"_id": 1, "v": {"$numberDouble": "-Infinity"}})", {{"v", int32, 0, HUGE_VAL}}, false},
        {R"({"_id": 1, "v": {"$numberDecimal": "100"}})", {{"v", int32, 0, 10}}, true},
        {R"({"_id": 1, "v": "100"})", {{"v", int32, 0, 10}}, true},
        {R"({"_id": 1, "v": 12.5})", {{"v", int32, 0, 10}, {"v", int32}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        bson_t* document = json(c.document);
        ASSERT_NE(document, nullptr);
        EXPECT_EQ(kdx_untrusted_document(document, c.guarded), c.untrusted);
        if (!std::strstr(c.document, "Decimal")) {
            EXPECT_EQ(kdx_untrusted_document(document, c.guarded, KDX_TYPE_CODES_ALL), c.untrusted);
        }
        bson_destroy(document);
    }
}

// The untrusted filter names the trusted types under $not where the server's
// $type is not known to take every type number; once it is, it names the
// others one by one (never null, and arrays apart), so that an index on the
// field serves it: the $not of the first form holds for nearly every entry.
TEST(UntrustedFilter, TheOtherTypesNamedOnceTheServerNamesEveryType) {
    const uint32_t int32 = kdx_bson_type_bit(BSON_TYPE_INT32);
    const uint32_t number = int32 | kdx_bson_type_bit(BSON_TYPE_INT64) | kdx_bson_type_bit(BSON_TYPE_DOUBLE);
    const uint32_t bounds = kdx_bson_type_bit(BSON_TYPE_MINKEY) | kdx_bson_type_bit(BSON_TYPE_MAXKEY);
    const uint32_t containers = kdx_bson_type_bit(BSON_TYPE_ARRAY) | kdx_bson_type_bit(BSON_TYPE_DOCUMENT);
    using guards = std::vector<kdx_guarded_field>;
    auto negated = [](const std::string& path, const std::string& types) {
        return R"({ ")" + path + R"(" : { "$exists" : true, "$not" : { "$type" : [ )" + types + R"( ] } } }, { ")" +
               path + R"(" : { "$type" : "array" } })";
    };
    auto named = [](const std::string& path, const std::string& types) {
        return R"({ ")" + path + R"(" : { "$type" : [ )" + types + R"( ] } }, { ")" + path +
               R"(" : { "$type" : "array" } })";
    };
    auto either = [](const std::string& alternatives) { return R"({ "$or" : [ )" + alternatives + " ] }"; };
    const struct {
        guards guarded;
        int32_t codes;
        std::string filter;
    } cases[] = {
        {{{"v", int32}}, KDX_TYPE_CODES_UNKNOWN, either(negated("v", "10, 16"))},
        {{{"v", int32}}, KDX_TYPE_CODES_STORED, either(negated("v", "10, 16"))},
        {{{"v", int32}}, KDX_TYPE_CODES_ALL,
         either(named("v", "1, 2, 3, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 17, 18, 19, -1, 127"))},
        {{{"v", number}}, KDX_TYPE_CODES_ALL,
         either(named("v", "2, 3, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 17, 19, -1, 127"))},
        // Trusted arrays and documents: arrays still go apart, whatever
        // their elements.
        {{{"v", containers}}, KDX_TYPE_CODES_ALL,
         either(named("v", "1, 2, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19, -1, 127"))},
        {{{"v", bounds | int32}}, KDX_TYPE_CODES_ALL,
         either(named("v", "1, 2, 3, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 17, 18, 19"))},
        {{{"v", int32}, {"_id", kdx_bson_type_bit(BSON_TYPE_OID)}}, KDX_TYPE_CODES_ALL,
         either(named("v", "1, 2, 3, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 17, 18, 19, -1, 127") + ", " +
                named("_id", "1, 2, 3, 5, 6, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19, -1, 127"))},
        {{{"v", int32}, {"_id", kdx_bson_type_bit(BSON_TYPE_OID)}}, KDX_TYPE_CODES_UNKNOWN,
         either(negated("v", "10, 16") + ", " + negated("_id", "7, 10"))},
        // Bounded numbers: those of the untrusted numeric types go as a
        // range, which an index on the field serves (a Decimal128 only where
        // the server names its type).
        {{{"v", int32, 0, 10}}, KDX_TYPE_CODES_UNKNOWN,
         either(R"({ "v" : { "$exists" : true, "$not" : { "$type" : [ 1, 10, 16, 18 ] } } }, )"
                R"({ "v" : { "$gte" : -1.0, "$lte" : 11.0, "$not" : { "$type" : [ 16 ] } } }, { "v" : { "$type" : "array" } })")},
        {{{"v", int32, 0, 10}}, KDX_TYPE_CODES_ALL,
         either(R"({ "v" : { "$type" : [ 2, 3, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 17, -1, 127 ] } }, )"
                R"({ "v" : { "$gte" : -1.0, "$lte" : 11.0, "$not" : { "$type" : [ 16 ] } } }, { "v" : { "$type" : "array" } })")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        bson_t filter = BSON_INITIALIZER;
        kdx_build_untrusted_filter(c.guarded, &filter, c.codes);
        EXPECT_EQ(as_json(&filter), c.filter);
        bson_destroy(&filter);
    }
}
