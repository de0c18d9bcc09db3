// Schema discovery and table scans of the MongoDB back-end against the live
// test server, driven through the data-access layer as the engine drives
// it: a fixture collection with nested documents, arrays, mixed types,
// missing fields and every BSON type the server stores is described by
// sampling and by a schema database, and scanned with restrictions whose
// filter is read from the back-end log and whose rows are checked against
// the same condition applied here to the fixture.
#include "dal.h"
#include "mg_kdx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "engine_fixture.h"
#include "engine_values.h"

namespace {

using tv::testing::ServerKind;
using tv::testing::bigint;
using tv::testing::dbl;
using tv::testing::integer;
using tv::testing::text;
using tv::testing::timestamp;
using strings = std::vector<std::string>;

// ---------------------------------------------------------------------------
// The fixture: what each document holds, and its JSON.

struct thing {
    int id;
    std::optional<std::string> name;
    std::optional<int> qty;
    std::variant<std::monostate, double, int> price;
    std::variant<std::monostate, int64_t, int> big;
    std::optional<int64_t> when; // milliseconds
    std::optional<bool> flag;
    std::variant<std::monostate, int, std::string> mixed;
    std::variant<std::monostate, strings, std::string> tags;
    std::optional<int> dims_w;
    std::variant<std::monostate, int, std::nullptr_t> score;
    std::string extra; // more fields, as JSON members
};

const std::vector<thing> things = {
    {1, "apple", 5, 1.25, int64_t{1099511627776}, 1500, true, 7, strings{"red", "fruit"}, 2, 10,
     R"("dims": {"w": 2, "h": {"v": 3}}, "bin": {"$binary": {"base64": "AQI=", "subType": "00"}},)"
     R"( "oid": {"$oid": "5f0000000000000000000001"}, "re": {"$regularExpression": {"pattern": "a.c", "options": "i"}},)"
     R"( "ts": {"$timestamp": {"t": 1, "i": 2}}, "nul": null)"},
    {2, "banana ", 12, 0.5, int64_t{5}, 86400000, false, std::string("seven"), strings{"yellow"}, 1, 11,
     R"("dims": {"w": 1})"},
    {3, "cherry", 5, 3, 7, -1000, true, 8, strings{}, {}, nullptr, R"("oid": {"$oid": "5f0000000000000000000003"})"},
    {4, "Banana", {}, 2.75, {}, {}, false, std::string("7"), std::string("solo"), {}, {}, ""},
    {5, "elder", 20, 9.5, int64_t{1099511627777}, 2000000000000, true, 9, {}, {}, 10, ""},
};

std::string to_json(const thing& t) {
    std::ostringstream o;
    o << R"({"_id": )" << t.id;
    if (t.name) o << R"(, "name": ")" << *t.name << '"';
    if (t.qty) o << R"(, "qty": )" << *t.qty;
    if (auto d = std::get_if<double>(&t.price)) o << R"(, "price": {"$numberDouble": ")" << *d << R"("})";
    if (auto i = std::get_if<int>(&t.price)) o << R"(, "price": )" << *i;
    if (auto l = std::get_if<int64_t>(&t.big)) o << R"(, "big": {"$numberLong": ")" << *l << R"("})";
    if (auto i = std::get_if<int>(&t.big)) o << R"(, "big": )" << *i;
    if (t.when) o << R"(, "when": {"$date": {"$numberLong": ")" << *t.when << R"("}})";
    if (t.flag) o << R"(, "flag": )" << (*t.flag ? "true" : "false");
    if (auto i = std::get_if<int>(&t.mixed)) o << R"(, "mixed": )" << *i;
    if (auto s = std::get_if<std::string>(&t.mixed)) o << R"(, "mixed": ")" << *s << '"';
    if (auto list = std::get_if<strings>(&t.tags)) {
        o << R"(, "tags": [)";
        for (size_t i = 0; i < list->size(); ++i) o << (i ? ", " : "") << '"' << (*list)[i] << '"';
        o << "]";
    }
    if (auto s = std::get_if<std::string>(&t.tags)) o << R"(, "tags": ")" << *s << '"';
    if (t.dims_w && t.extra.find("\"dims\"") == std::string::npos) o << R"(, "dims": {"w": )" << *t.dims_w << "}";
    if (auto i = std::get_if<int>(&t.score)) o << R"(, "score": )" << *i;
    if (std::holds_alternative<std::nullptr_t>(t.score)) o << R"(, "score": null)";
    if (!t.extra.empty()) o << ", " << t.extra;
    o << "}";
    return o.str();
}

std::string rtrim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// ---------------------------------------------------------------------------
// The engine's data-access layer on the test server, over the fixture.

class Live : public tv::testing::LiveEngine {
protected:
    Live() : LiveEngine("scan") {}
    void SetUp() override {
        LiveEngine::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The order of the sample decides the columns' order and types.
        strings json;
        for (const thing& t : things) json.push_back(to_json(t));
        insert_in_order(database, "things", json, json.size());
    }
};

std::string column_row(const KDXColumnInfo& c) {
    return std::string(c.name) + " " + std::to_string(c.type.sql_type) + " " + std::to_string(c.type.column_size) +
           " " + c.type.constant_name + " " + c.type.mongo_path;
}

// ---------------------------------------------------------------------------
// Discovery

TEST_F(Live, ACollectionIsDescribedBySampling) {
    open();
    describe("things");
    EXPECT_STREQ(info.catalog, database.c_str());
    EXPECT_STREQ(info.schema, "dbo");
    EXPECT_EQ(info.key_count, 1);
    strings got;
    for (const KDXColumnInfo& c : columns) got.push_back(column_row(c));
    const strings expected = {
        "_id 4 10 INT32 _id",
        "name 12 255 UTF8 name",
        "qty 4 10 INT32 qty",
        "price 8 15 DOUBLE price",
        "big -5 19 INT64 big",
        "when 93 23 DATE_TIME when",
        "flag -6 3 BOOL flag",
        "mixed 12 255 INT32 mixed",       // an int, then a string: text
        "tags -1 2147483647 UTF8 tags",   // arrays, then a string: long text
        "tags_0 12 255 UTF8 tags.0",
        "tags_1 12 255 UTF8 tags.1",
        "score 4 10 INT32 score",          // ints and a null: a null carries no type
        "dims -1 2147483647 DOCUMENT dims",
        "dims_w 4 10 INT32 dims.w",
        "dims_h_v 4 10 INT32 dims.h.v",
        "bin -3 2 BINARY bin",
        "oid 12 24 OID oid",
        "re 12 255 REGEX re",
        "ts 12 255 TIMESTAMP ts",
        "nul 12 255 NULL nul",
    };
    EXPECT_EQ(got, expected);
    for (const KDXColumnInfo& c : columns) EXPECT_EQ(c.driver, DAL_BACKEND_MONGO);
}

TEST_F(Live, PreviewLimitsTheSample) {
    open("PREVIEW=1");
    describe("things");
    strings got;
    for (const KDXColumnInfo& c : columns) got.push_back(std::string(c.name) + " " + std::to_string(c.type.sql_type));
    // Only the first document: mixed and score met ints alone, name was 5
    // bytes long, big was a 64-bit integer.
    const strings expected = {"_id 4",     "name 12",   "qty 4",    "price 8",   "big -5",    "when 93",
                              "flag -6",   "mixed 4",   "tags -1",  "tags_0 12", "tags_1 12", "score 4",
                              "dims -1",   "dims_w 4",  "dims_h_v 4", "bin -3",  "oid 12",    "re 12",
                              "ts 12",     "nul 12"};
    EXPECT_EQ(got, expected);
    // Described at charlen; the engine's cells keep the 5 bytes sampled.
    EXPECT_EQ(columns[1].type.column_size, 255);
    EXPECT_EQ(columns[1].type.cell_octets, 5);
}

// Asked of the MongoDB back-end itself: the multiplexor would go on to ask
// the other back-ends.
TEST_F(Live, AnUnknownCollectionIsNoTableOfTheBackEnd) {
    open();
    KDXDriver* mongo = dal->drivers[DAL_BACKEND_MONGO];
    KDXTableInfo missing{};
    EXPECT_EQ(mongo->KDXGetTableInfo(statement, mongo->handle, {.table = "nothing_here"}, &missing),
              KDX_TABLE_NOT_FOUND);
    // With case_sensitive 0 an unquoted name finds its table in any case;
    // quoted, or with 3 (as written, exactly), only under its own name.
    EXPECT_EQ(mongo->KDXGetTableInfo(statement, mongo->handle, {.table = "THINGS"}, &missing),
              KDX_SUCCESS);
    EXPECT_STREQ(missing.table, "things");
    EXPECT_EQ(mongo->KDXGetTableInfo(statement, mongo->handle, {.table = "THINGS", .table_quoted = true}, &missing),
              KDX_TABLE_NOT_FOUND);
    static_cast<Connection*>(dbc)->case_sensitive = 3;
    EXPECT_EQ(mongo->KDXGetTableInfo(statement, mongo->handle, {.table = "THINGS"}, &missing),
              KDX_TABLE_NOT_FOUND);
    EXPECT_EQ(diagnostics(), "");
    // Folded to upper case, as an unquoted name is with case_sensitive 1,
    // the name no longer matches; quoted it is taken as written.
    static_cast<Connection*>(dbc)->case_sensitive = 1;
    EXPECT_EQ(mongo->KDXGetTableInfo(statement, mongo->handle, {.table = "things"}, &missing),
              KDX_TABLE_NOT_FOUND);
    EXPECT_EQ(mongo->KDXGetTableInfo(statement, mongo->handle, {.table = "things", .table_quoted = true}, &missing),
              KDX_SUCCESS);
}

TEST_F(Live, AnEmptyCollectionHasItsId) {
    open();
    mongoc_database_t* db = mongoc_client_get_database(client, database.c_str());
    bson_error_t error;
    mongoc_collection_t* empty = mongoc_database_create_collection(db, "empty", nullptr, &error);
    ASSERT_NE(empty, nullptr) << error.message;
    mongoc_collection_destroy(empty);
    mongoc_database_destroy(db);
    describe("empty");
    ASSERT_EQ(columns.size(), 1u);
    EXPECT_EQ(column_row(columns[0]), "_id 12 24 OID _id");
    EXPECT_EQ(info.key_count, 1);
}

// libmongoc's client is not thread-safe: threads that share a connection
// meet at the back-end's door, which lets one at a time at the client, the
// cursors made from it and the table descriptions cached for it.
TEST_F(Live, ThreadsSharingAConnectionScanThroughTheBackEndOneAtATime) {
    open();
    describe("things");
    KDXDriver* mongo = dal->drivers[DAL_BACKEND_MONGO];
    std::set<int> expected;
    for (const thing& t : things) expected.insert(t.id);
    constexpr int thread_count = 4, scans = 20;
    std::vector<std::vector<std::string>> failures(thread_count);
    std::vector<std::thread> threads;
    for (int n = 0; n < thread_count; ++n) {
        threads.emplace_back([&, n] {
            for (int round = 0; round < scans; ++round) {
                // No engine statement: a diagnostic would be dropped, and the
                // result code tells the failure.
                KDXBackendIterator* own = mongo->KDXOpenIterator(nullptr, mongo->handle);
                if (!own) {
                    failures[n].push_back("open");
                    return;
                }
                std::set<int> ids;
                int32_t rc = mongo->KDXStartQuery(own, &info, columns.data(), nullptr, 0, nullptr);
                while (rc == KDX_SUCCESS && (rc = mongo->KDXFetch(own)) == KDX_SUCCESS) {
                    int32_t id = 0;
                    int64_t length = 0;
                    if (mongo->KDXGetData(own, 1, SQL_C_LONG, &id, sizeof id, &length) == KDX_SUCCESS) ids.insert(id);
                }
                const std::string at = "round " + std::to_string(round) + ": ";
                if (rc != KDX_NO_DATA) failures[n].push_back(at + std::to_string(rc));
                else if (ids != expected) failures[n].push_back(at + "other rows");
                mongo->KDXCloseIterator(own);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (int n = 0; n < thread_count; ++n) EXPECT_EQ(failures[n], std::vector<std::string>{}) << "thread " << n;
}

// The command-started events of a client, by command name.
struct command_log {
    std::vector<std::string> names;
    std::vector<std::optional<int64_t>> max_time_ms;

    static void started(const mongoc_apm_command_started_t* event) {
        auto* self = static_cast<command_log*>(mongoc_apm_command_started_get_context(event));
        self->names.push_back(mongoc_apm_command_started_get_command_name(event));
        bson_iter_t limit;
        const bson_t* command = mongoc_apm_command_started_get_command(event);
        self->max_time_ms.push_back(bson_iter_init_find(&limit, command, "maxTimeMS") && BSON_ITER_HOLDS_NUMBER(&limit)
                                        ? std::optional<int64_t>(bson_iter_as_int64(&limit))
                                        : std::nullopt);
    }
    // The time limit of the last find.
    std::optional<int64_t> last_find_limit() const {
        for (size_t i = names.size(); i-- > 0;)
            if (names[i] == "find") return max_time_ms[i];
        ADD_FAILURE() << "no find was sent";
        return std::nullopt;
    }
};

// The statement's remaining query time reaches the server with the scan's
// find, so that the server stops a find the engine cannot interrupt while
// it waits for the answer; a scan without a time-out sends none.
TEST_F(Live, TheQueryTimeOutReachesTheServerWithTheFind) {
    open();
    describe("things");
    KDXHandle* handle = static_cast<KDXHandle*>(dal->drivers[DAL_BACKEND_MONGO]->handle);
    command_log commands;
    mongoc_apm_callbacks_t* callbacks = mongoc_apm_callbacks_new();
    mongoc_apm_set_command_started_cb(callbacks, command_log::started);
    ASSERT_TRUE(mongoc_client_set_apm_callbacks(handle->connection->client.get(), callbacks, &commands));
    mongoc_apm_callbacks_destroy(callbacks);

    DALIterator* it = DALOpenIterator(statement, dal);
    const struct {
        int32_t seconds;
        std::optional<int64_t> limit;
    } cases[] = {{7, 7000}, {0, std::nullopt}, {1, 1000}, {0, std::nullopt}};
    for (const auto& c : cases) {
        DALResetIterator(it);
        DALSetTimeout(it, c.seconds);
        ASSERT_EQ(DALStartQuery(it, &info, columns.data(), nullptr, 0, nullptr), KDX_SUCCESS) << diagnostics();
        int rows = 0;
        while (DALFetch(it) == KDX_SUCCESS) ++rows;
        EXPECT_EQ(rows, static_cast<int>(things.size()));
        EXPECT_EQ(commands.last_find_limit(), c.limit) << c.seconds << " seconds";
    }
    DALCloseIterator(it);
    mongoc_client_set_apm_callbacks(handle->connection->client.get(), nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// Scans

struct restriction {
    std::string column;
    int32_t restriction_class;
    Value value;
};

double price_of(const thing& t) {
    if (auto d = std::get_if<double>(&t.price)) return *d;
    return std::get<int>(t.price);
}

struct scan_case {
    std::string name;
    std::vector<restriction> restrictions;
    bool alternatives;
    std::string filter;                    // as the log shows it
    bool exact;                            // the filter is the whole condition
    std::function<bool(const thing&)> keeps; // the condition as SQL evaluates it
};

class Scans : public Live {
protected:
    // Opens a scan of "things" reading every column, on its row _id = 1.
    void first_thing(DALIterator** out) {
        open();
        describe("things");
        DALIterator* it = *out = DALOpenIterator(statement, dal);
        for (KDXColumnInfo& c : columns) c.used = 1;
        ScanRestriction first{};
        first.column = &columns[0];
        first.restriction_class = RESTRICT_EQUAL;
        Value one = integer(1);
        first.value = &one;
        ScanRestriction* list[] = {&first};
        ASSERT_EQ(DALStartQuery(it, &info, columns.data(), nullptr, 1, list), KDX_SUCCESS) << diagnostics();
        ASSERT_EQ(DALFetch(it), KDX_SUCCESS) << diagnostics();
    }

    // Runs a scan, returns the _id of every row.
    std::set<int> scan(const std::vector<restriction>& list, bool alternatives) {
        std::vector<restriction> owned = list;
        std::vector<ScanRestriction> records(owned.size());
        std::vector<ScanRestriction*> pointers;
        for (size_t i = 0; i < owned.size(); ++i) {
            records[i].column = &columns[static_cast<size_t>(number_of(owned[i].column) - 1)];
            records[i].column_number = number_of(owned[i].column);
            records[i].restriction_class = owned[i].restriction_class;
            records[i].value = &owned[i].value;
            pointers.push_back(&records[i]);
        }
        DALIterator* it = DALOpenIterator(statement, dal);
        const int32_t count = static_cast<int32_t>(pointers.size());
        EXPECT_EQ(DALStartQuery(it, &info, columns.data(), nullptr, alternatives ? -count : count, pointers.data()),
                  KDX_SUCCESS)
            << diagnostics();
        std::set<int> ids;
        int32_t result;
        while ((result = DALFetch(it)) == KDX_SUCCESS) {
            int32_t id = 0;
            int64_t length = 0;
            EXPECT_EQ(DALGetData(it, 1, SQL_C_LONG, &id, sizeof id, &length), KDX_SUCCESS);
            ids.insert(id);
        }
        EXPECT_EQ(result, KDX_NO_DATA) << diagnostics();
        DALCloseIterator(it);
        return ids;
    }
};

// The type numbers of a guard: those of the types every server stores that
// the column reads as a number or as text, then, for a server whose $type
// names every type, those of the rarer types read so.
struct type_numbers {
    bool every;
    explicit type_numbers(bool every) : every(every) {}
    std::string number(const std::string& stored) const { return stored + (every ? ", 19" : ""); }
    std::string text(const std::string& stored) const {
        return stored + (every ? ", 12, 13, 14, 15, 19, -1, 127" : "");
    }
};

// A field's conditions as the filter sends them to the test server: with
// the documents whose field holds one of the listed BSON types (those the
// column reads that the server compares otherwise), and arrays where their
// text could match, kept for the engine to judge.
std::string guard(const std::string& path, const std::string& types, bool arrays = false) {
    return R"({ ")" + path + R"(" : { "$type" : [ )" + types + R"( ] } })" +
           (arrays ? R"(, { ")" + path + R"(" : { "$type" : "array" } })" : "");
}
std::string guarded(const std::string& conditions, const std::string& path, const std::string& types,
                    bool arrays = false) {
    return R"({ "$or" : [ )" + conditions + ", " + guard(path, types, arrays) + " ] }";
}
// A number field's guard where the conditions bound the numbers they keep:
// the other types named, and the numbers of the untrusted numeric types
// only in `range`, one wider than the conditions' (those of the `trusted`
// numeric types left out), a form an index on the field narrows.
std::string near(const std::string& path, const std::string& named, const std::string& range,
                 const std::string& trusted = "16") {
    return guard(path, named) + R"(, { ")" + path + R"(" : { )" + range +
           (trusted.empty() ? "" : R"(, "$not" : { "$type" : [ )" + trusted + " ] }") + " } }";
}
std::string numbers_near(const std::string& conditions, const std::string& path, const std::string& range,
                         const std::string& named = "2, 8", const std::string& trusted = "16") {
    return R"({ "$or" : [ )" + conditions + ", " + near(path, named, range, trusted) + " ] }";
}

TEST_F(Scans, RestrictionsBecomeTheFilterAndKeepEveryRow) {
    open();
    describe("things");
    const type_numbers n(names_every_type("things"));
    const std::vector<scan_case> cases = {
        {"greater", {{"qty", RESTRICT_GREATER, integer(5)}}, false, numbers_near(R"({ "qty" : { "$gt" : 5 } })", "qty", R"("$gte" : 4.0)"), true,
         [](const thing& t) { return t.qty && *t.qty > 5; }},
        {"two on one field", {{"qty", RESTRICT_GREATER_EQUAL, integer(5)}, {"qty", RESTRICT_LESS, integer(20)}}, false,
         numbers_near(R"({ "qty" : { "$gte" : 5, "$lt" : 20 } })", "qty", R"("$gte" : 4.0, "$lte" : 21.0)"), true, [](const thing& t) { return t.qty && *t.qty >= 5 && *t.qty < 20; }},
        {"equal and less", {{"qty", RESTRICT_EQUAL, integer(5)}, {"price", RESTRICT_LESS, dbl(2)}}, false,
         R"({ "$and" : [ )" + numbers_near(R"({ "qty" : 5 })", "qty", R"("$gte" : 4.0, "$lte" : 6.0)") + ", " +
             numbers_near(R"({ "price" : { "$lt" : 2.0 } })", "price", R"("$lte" : 3.0)", "2, 8", "1, 16") + " ] }", true,
         [](const thing& t) { return t.qty == 5 && price_of(t) < 2; }},
        {"not equal", {{"qty", RESTRICT_NOT_EQUAL, integer(5)}}, false, guarded(R"({ "qty" : { "$ne" : 5 } })", "qty", n.number("1, 2, 8, 18")), false,
         [](const thing& t) { return t.qty && *t.qty != 5; }},
        {"nested field", {{"dims_w", RESTRICT_EQUAL, integer(2)}}, false, numbers_near(R"({ "dims.w" : 2 })", "dims.w", R"("$gte" : 1.0, "$lte" : 3.0)"), true,
         [](const thing& t) { return t.dims_w == 2; }},
        {"64-bit", {{"big", RESTRICT_GREATER, bigint(1099511627776)}}, false,
         numbers_near(R"({ "big" : { "$gt" : 1099511627776 } })", "big", R"("$gte" : 1099511627775.0)", "2, 8", "16, 18"), true,
         [](const thing& t) {
             auto l = std::get_if<int64_t>(&t.big);
             return l && *l > 1099511627776;
         }},
        {"boolean", {{"flag", RESTRICT_EQUAL, integer(1)}}, false, numbers_near(R"({ "flag" : true })", "flag", R"("$gte" : 0.0, "$lte" : 2.0)", "2", ""), true,
         [](const thing& t) { return t.flag == true; }},
        {"timestamp in UTC", {{"when", RESTRICT_GREATER_EQUAL, timestamp(1970, 1, 1, 0, 0, 1, 500000000)}}, false,
         guarded(R"({ "when" : { "$gte" : { "$date" : 1500 } } })", "when", "2"), true, [](const thing& t) { return t.when && *t.when >= 1500; }},
        {"text equal to a value with trailing blanks", {{"name", RESTRICT_EQUAL, text("banana")}}, false,
         guarded(R"({ "name" : { "$gte" : "banana", "$lt" : "banana!" } })", "name", n.text("1, 3, 5, 7, 8, 9, 11, 16, 17, 18")), false,
         [](const thing& t) { return t.name && rtrim(*t.name) == "banana"; }},
        // An array's text starts with "{", past every text below "b".
        {"text below", {{"name", RESTRICT_LESS, text("b")}}, false, guarded(R"({ "name" : { "$lt" : "b!" } })", "name", n.text("1, 3, 5, 7, 8, 9, 11, 16, 17, 18")), false,
         [](const thing& t) { return t.name && rtrim(*t.name) < "b"; }},
        {"text over ints and strings is the engine's", {{"mixed", RESTRICT_EQUAL, text("7")}}, false, "{ }", false,
         [](const thing& t) {
             if (auto i = std::get_if<int>(&t.mixed)) return *i == 7;
             auto s = std::get_if<std::string>(&t.mixed);
             return s && *s == "7";
         }},
        {"text over ints and nulls is the engine's", {{"score", RESTRICT_EQUAL, text("10")}}, false, "{ }", false,
         [](const thing& t) {
             auto i = std::get_if<int>(&t.score);
             return i && *i == 10;
         }},
        {"alternatives", {{"qty", RESTRICT_EQUAL, integer(5)}, {"qty", RESTRICT_EQUAL, integer(20)}}, true,
         R"({ "$or" : [ { "qty" : 5 }, { "qty" : 20 }, )" + near("qty", "2, 8", R"("$gte" : 4.0, "$lte" : 21.0)") + " ] }", true, [](const thing& t) { return t.qty == 5 || t.qty == 20; }},
        {"alternatives one of which is the engine's",
         {{"qty", RESTRICT_EQUAL, integer(20)}, {"mixed", RESTRICT_EQUAL, text("7")}}, true, "{ }", false,
         [](const thing& t) {
             auto s = std::get_if<std::string>(&t.mixed);
             auto i = std::get_if<int>(&t.mixed);
             return t.qty == 20 || (s && *s == "7") || (i && *i == 7);
         }},
        // The engine gives a LIKE as its literal prefix, which matches in
        // either case.
        {"a LIKE's prefix", {{"name", RESTRICT_LIKE, text("b")}}, false,
         guarded(R"({ "name" : { "$regex" : "^[Bb]" } })", "name", n.text("1, 3, 5, 7, 8, 9, 11, 16, 17, 18"), true), false,
         [](const thing& t) { return t.name && (t.name->rfind("b", 0) == 0 || t.name->rfind("B", 0) == 0); }},
    };
    for (const scan_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::set<int> got = scan(c.restrictions, c.alternatives);
        std::set<int> expected;
        for (const thing& t : things)
            if (c.keeps(t)) expected.insert(t.id);
        const strings queries = logged("query");
        ASSERT_FALSE(queries.empty());
        EXPECT_EQ(queries.back(), c.filter);
        // No row the condition keeps is missing; where the filter is the
        // whole condition nothing else comes either.
        EXPECT_TRUE(std::includes(got.begin(), got.end(), expected.begin(), expected.end()));
        if (c.exact) {
            EXPECT_EQ(got, expected);
        }
        std::set<int> kept;
        for (int id : got)
            if (c.keeps(things[static_cast<size_t>(id - 1)])) kept.insert(id);
        EXPECT_EQ(kept, expected);
    }
    // The back-end learnt the same of the server.
    const strings learnt = logged("$type type numbers");
    ASSERT_FALSE(learnt.empty());
    EXPECT_EQ(learnt.front().substr(0, 2), n.every ? "1 " : "2 ");
    EXPECT_EQ(diagnostics(), "");
}

TEST_F(Scans, UnusedTopLevelFieldsAreLeftOut) {
    open();
    describe("things");
    columns[static_cast<size_t>(number_of("name") - 1)].used = 1;
    columns[static_cast<size_t>(number_of("dims_h_v") - 1)].used = 1;
    DALIterator* it = DALOpenIterator(statement, dal);
    ASSERT_EQ(DALStartQuery(it, &info, columns.data(), nullptr, 0, nullptr), KDX_SUCCESS) << diagnostics();
    strings rows;
    int32_t expected_row = 0;
    while (DALFetch(it) == KDX_SUCCESS) {
        rows.push_back(text_of(it, 1) + " " + text_of(it, number_of("name")) + " " + text_of(it, number_of("qty")) +
                       " " + text_of(it, number_of("dims_h_v")));
        int32_t row = 0;
        int64_t length = 0;
        ASSERT_EQ(DALGetData(it, -1, SQL_C_LONG, &row, sizeof row, &length), KDX_SUCCESS);
        EXPECT_EQ(row, ++expected_row);
        bson_value_t id;
        ASSERT_EQ(DALGetData(it, -2, SQL_C_CHAR, &id, sizeof id, &length), KDX_SUCCESS);
        EXPECT_EQ(length, 32);
        EXPECT_EQ(id.value_type, BSON_TYPE_INT32);
        EXPECT_EQ(std::to_string(id.value.v_int32), text_of(it, 1));
    }
    // The find, and with it its projection, is made at the first fetch.
    const strings fields = logged("field");
    ASSERT_FALSE(fields.empty());
    EXPECT_EQ(fields.back(),
              R"({ "qty" : 0, "price" : 0, "big" : 0, "when" : 0, "flag" : 0, "mixed" : 0, "tags" : 0, "score" : 0,)"
              R"( "bin" : 0, "oid" : 0, "re" : 0, "ts" : 0, "nul" : 0 })");
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (strings{"1 apple NULL 3", "2 banana  NULL NULL", "3 cherry NULL NULL", "4 Banana NULL NULL",
                             "5 elder NULL NULL"}));
    DALCloseIterator(it);
}

TEST_F(Scans, ValuesOfEveryStoredType) {
    DALIterator* it = nullptr;
    ASSERT_NO_FATAL_FAILURE(first_thing(&it));
    strings got;
    for (const KDXColumnInfo& c : columns) got.push_back(std::string(c.name) + "=" + text_of(it, c.ordinal + 1));
    const strings expected = {
        "_id=1", "name=apple", "qty=5", "price=1.250000", "big=1099511627776", "when=1970-01-01 00:00:01.500",
        "flag=true", "mixed=7", R"(tags={ "0" : "red", "1" : "fruit" })", "tags_0=red", "tags_1=fruit", "score=10",
        R"(dims={ "w" : 2, "h" : { "v" : 3 } })", "dims_w=2", "dims_h_v=3", "bin=0102",
        "oid=5f0000000000000000000001", "re=a.c", "ts=00000001:00000002", "nul=NULL"};
    EXPECT_EQ(got, expected);
    SQL_TIMESTAMP_STRUCT when{};
    int64_t length = 0;
    ASSERT_EQ(DALGetData(it, number_of("when"), SQL_C_TYPE_TIMESTAMP, &when, sizeof when, &length), KDX_SUCCESS);
    EXPECT_EQ(when.second, 1);
    EXPECT_EQ(when.fraction, 500000000u);
    double price = 0;
    ASSERT_EQ(DALGetData(it, number_of("price"), SQL_C_DOUBLE, &price, sizeof price, &length), KDX_SUCCESS);
    EXPECT_EQ(price, 1.25);
    int64_t big = 0;
    ASSERT_EQ(DALGetData(it, number_of("big"), SQL_C_SBIGINT, &big, sizeof big, &length), KDX_SUCCESS);
    EXPECT_EQ(big, 1099511627776);
    EXPECT_EQ(DALFetch(it), KDX_NO_DATA);
    DALCloseIterator(it);
}

// A value read in pieces: each piece is cut (KDX_SUCCESS_WITH_INFO) only
// when more of the value follows it. Binary data has no terminator, so a
// piece that fills the buffer exactly may be the last; text keeps a byte
// for its terminator. The read after the last piece starts the value over.
TEST_F(Scans, APieceIsCutOnlyWhenMoreFollows) {
    DALIterator* it = nullptr;
    ASSERT_NO_FATAL_FAILURE(first_thing(&it));
    const struct {
        const char* column;
        int32_t c_type;
        int64_t buffer;
        std::string value;
    } readings[] = {
        {"bin", SQL_C_BINARY, 2, "\x01\x02"}, {"bin", SQL_C_BINARY, 1, "\x01\x02"},
        {"bin", SQL_C_BINARY, 3, "\x01\x02"}, {"name", SQL_C_CHAR, 5, "apple"},
        {"name", SQL_C_CHAR, 6, "apple"},     {"name", SQL_C_CHAR, 3, "apple"},
    };
    for (const auto& r : readings) {
        const int64_t room = r.c_type == SQL_C_BINARY ? r.buffer : r.buffer - 1;
        for (int pass = 0; pass < 2; ++pass) {
            std::string got;
            for (int piece = 0; got.size() < r.value.size() || piece == 0; ++piece) {
                const std::string at = std::string(r.column) + " in " + std::to_string(r.buffer) +
                                       "-byte pieces, pass " + std::to_string(pass) + ", piece " +
                                       std::to_string(piece);
                ASSERT_LT(piece, 10) << at;
                char buffer[16] = {};
                int64_t length = 0;
                const int32_t rc = DALGetData(it, number_of(r.column), r.c_type, buffer, r.buffer, &length);
                const int64_t rest = static_cast<int64_t>(r.value.size() - got.size());
                EXPECT_EQ(rc, rest > room ? KDX_SUCCESS_WITH_INFO : KDX_SUCCESS) << at;
                if (r.c_type == SQL_C_BINARY) {
                    EXPECT_EQ(length, rest) << at;
                }
                got.append(buffer, static_cast<size_t>(std::min(rest, room)));
            }
            EXPECT_EQ(got, r.value) << r.column << " in " << r.buffer << "-byte pieces, pass " << pass;
        }
    }
    DALCloseIterator(it);
}

// ---------------------------------------------------------------------------
// The schema database

class SchemaDatabase : public Scans {
protected:
    void SetUp() override {
        Scans::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        schema_database = tv::testing::unique_name("scanschema");
        schema_table("goods", "things", false);
        schema_column("goods", 1, "_id", "_id", SQL_INTEGER, 16, 0);
        schema_column("goods", 2, "title", "name", SQL_VARCHAR, 2, 20);
        schema_column("goods", 3, "qty", "qty", SQL_INTEGER, 16, 0);
        schema_column("goods", 4, "width", "dims.w", SQL_INTEGER, 16, 0);
        schema_table("goods_tags", "things", true);
        schema_column("goods_tags", 1, "_id", "_id", SQL_INTEGER, 16, 0);
        schema_column("goods_tags", 2, "tags$index", "tags", SQL_INTEGER, -1, 0);
        schema_column("goods_tags", 3, "tags$value", "tags", SQL_VARCHAR, -2, 512);
        schema_table("fresh", "fresh", false);
        schema_column("fresh", 1, "_id", "_id", SQL_INTEGER, 16, 0);
        schema_column("fresh", 2, "qty", "qty", SQL_INTEGER, 16, 0);
        // A collection name no server takes: past the 255 bytes of a
        // database and collection name together. (A "$" in it is refused by
        // some servers only; others answer a find of it with no documents.)
        schema_table("broken", std::string(300, 'b').c_str(), false);
        schema_column("broken", 1, "_id", "_id", SQL_INTEGER, 16, 0);
        open("MD_SERVER=" + server + ";MD_DATABASE=" + schema_database);
    }
};

TEST_F(SchemaDatabase, TheTableIsDescribedByTheStore) {
    describe("goods");
    strings got;
    for (const KDXColumnInfo& c : columns) got.push_back(column_row(c));
    EXPECT_EQ(got, (strings{"_id 4 10 INT32 _id", "title 12 20 UTF8 name", "qty 4 10 INT32 qty",
                            "width 4 10 INT32 dims.w"}));
    EXPECT_EQ(info.key_count, 1);
    const std::set<int> got_rows = scan({{"width", RESTRICT_EQUAL, integer(2)}, {"qty", RESTRICT_GREATER, integer(1)}}, false);
    EXPECT_EQ(logged("query").back(), R"({ "$and" : [ )" +
                                          numbers_near(R"({ "dims.w" : 2 })", "dims.w", R"("$gte" : 1.0, "$lte" : 3.0)") + ", " +
                                          numbers_near(R"({ "qty" : { "$gt" : 1 } })", "qty", R"("$gte" : 0.0)") +
                                          " ] }");
    EXPECT_EQ(got_rows, std::set<int>{1});
}

TEST_F(SchemaDatabase, AVirtualTableHasARowPerArrayElement) {
    describe("goods_tags");
    DALIterator* it = DALOpenIterator(statement, dal);
    ASSERT_EQ(DALStartQuery(it, &info, columns.data(), nullptr, 0, nullptr), KDX_SUCCESS) << diagnostics();
    strings rows;
    while (DALFetch(it) == KDX_SUCCESS) rows.push_back(text_of(it, 1) + " " + text_of(it, 2) + " " + text_of(it, 3));
    DALCloseIterator(it);
    strings expected;
    for (const thing& t : things)
        if (auto list = std::get_if<strings>(&t.tags))
            for (size_t i = 0; i < list->size(); ++i)
                expected.push_back(std::to_string(t.id) + " " + std::to_string(i) + " " + (*list)[i]);
    std::sort(rows.begin(), rows.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(diagnostics(), "");
}

// Documents without elements give the engine no row and so no chance to
// check between them; the back-end checks for itself while it passes them.
TEST_F(SchemaDatabase, AVirtualTableStopsWhileItPassesDocumentsWithoutElements) {
    describe("goods_tags");
    DALIterator* it = DALOpenIterator(statement, dal);
    ASSERT_EQ(DALStartQuery(it, &info, columns.data(), nullptr, 0, nullptr), KDX_SUCCESS) << diagnostics();
    KDXDriver* mongo = dal->drivers[DAL_BACKEND_MONGO];
    KDXBackendIterator* own = it->iterators[DAL_BACKEND_MONGO];
    // The elements come first: those of documents 1 and 2; 3, 4 and 5 have none.
    size_t elements = 0;
    for (const thing& t : things)
        if (auto list = std::get_if<strings>(&t.tags)) elements += list->size();
    for (size_t row = 0; row < elements; ++row) ASSERT_EQ(mongo->KDXFetch(own), KDX_SUCCESS) << diagnostics();
    statement->timeout.cancel_requested = 1;
    EXPECT_EQ(mongo->KDXFetch(own), KDX_ERROR);
    ASSERT_EQ(statement->diag->record_count, 1) << diagnostics();
    EXPECT_STREQ(statement->diag->first->sqlstate, "HY008");
    EXPECT_EQ(mongo->KDXFetch(own), KDX_NO_DATA) << "the scan has ended";
    DALCloseIterator(it);
}

// A table queried before its collection holds anything, then written and
// queried again on the same connection: a server that judges a filter only
// against the documents it reads took any filter while there were none,
// which says nothing of the type numbers its $type takes.
TEST_F(SchemaDatabase, AFilterOnATableStillEmptyTeachesNothingOfTheServer) {
    describe("fresh");
    EXPECT_EQ(scan({{"qty", RESTRICT_GREATER, integer(1)}}, false), std::set<int>{}) << "no collection yet";
    mongoc_database_t* db = mongoc_client_get_database(client, database.c_str());
    bson_error_t error;
    mongoc_collection_t* made = mongoc_database_create_collection(db, "fresh", nullptr, &error);
    ASSERT_NE(made, nullptr) << error.message;
    mongoc_collection_destroy(made);
    mongoc_database_destroy(db);
    EXPECT_EQ(scan({{"qty", RESTRICT_GREATER, integer(1)}}, false), std::set<int>{}) << "an empty collection";
    insert(database, "fresh", R"({"_id": 1, "qty": 3})");
    insert(database, "fresh", R"({"_id": 2, "qty": 1})");
    EXPECT_EQ(scan({{"qty", RESTRICT_GREATER, integer(1)}}, false), std::set<int>{1});
    describe("goods");
    EXPECT_EQ(scan({{"width", RESTRICT_EQUAL, integer(2)}, {"qty", RESTRICT_GREATER, integer(1)}}, false),
              std::set<int>{1});
    EXPECT_EQ(diagnostics(), "");
}

TEST_F(SchemaDatabase, AFailingCursorIsAnErrorNotTheEnd) {
    describe("broken");
    DALIterator* it = DALOpenIterator(statement, dal);
    ASSERT_EQ(DALStartQuery(it, &info, columns.data(), nullptr, 0, nullptr), KDX_SUCCESS) << diagnostics();
    EXPECT_EQ(DALFetch(it), KDX_ERROR);
    ASSERT_EQ(statement->diag->record_count, 1) << diagnostics();
    EXPECT_EQ(std::string(statement->diag->first->message).rfind("[Tervale ODBC-MongoDB Driver]An error occurred: ", 0),
              0u)
        << diagnostics();
    EXPECT_STREQ(statement->diag->first->sqlstate, "HY000");
    EXPECT_EQ(DALFetch(it), KDX_NO_DATA);
    DALCloseIterator(it);
}

} // namespace

int main(int argc, char** argv) {
    kdx_mongoc_init();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

namespace {

class UntrustedFilter : public tv::testing::LiveEngine {
protected:
    UntrustedFilter() : LiveEngine("untrusted") {}
};

// A change reads the documents it selects together with those the
// untrusted filter selects, and tells them apart on the client: the test
// made there must select on each document exactly what the server's filter
// does, for every type the server stores in a guarded field and for guards
// that allow or forbid objects and arrays.
TEST_F(UntrustedFilter, TheClientsTestSelectsWhatTheServersFilterDoes) {
    const std::vector<std::string> values = {
        "",  // no field
        R"(, "v": null)", R"(, "v": 7)", R"(, "v": {"$numberLong": "8000000000"})", R"(, "v": 2.5)",
        R"(, "v": "a text longer than the others, with a digit 9")", R"(, "v": "")",
        R"(, "v": {"$date": "2021-02-03T04:05:06.789Z"})", R"(, "v": {"w": 1, "x": null})", R"(, "v": {})",
        R"(, "v": [1, 2])", R"(, "v": [])", R"(, "v": ["x", {"w": 1}])", R"(, "v": true)",
        R"(, "v": {"$oid": "5f0c8e1a2b3c4d5e6f708192"})",
        R"(, "v": {"$binary": {"base64": "AQI=", "subType": "00"}})",
        R"(, "V": "another field", "w": "x")", R"(, "v": 1, "w": 2)"};
    for (size_t i = 0; i < values.size(); ++i) {
        // _id of several types: the guards may name it as well.
        const std::string id = i % 3 == 0 ? std::to_string(i) : i % 3 == 1 ? "\"id " + std::to_string(i) + "\""
                                                                           : std::to_string(i) + ".5";
        insert(database, "t", "{\"_id\": " + id + values[i] + "}");
    }
    auto bits = [](std::initializer_list<int32_t> types) {
        uint32_t mask = 0;
        for (int32_t t : types) mask |= kdx_bson_type_bit(t);
        return mask;
    };
    const uint32_t number = bits({BSON_TYPE_INT32, BSON_TYPE_INT64, BSON_TYPE_DOUBLE});
    using guards = std::vector<kdx_guarded_field>;
    const std::vector<guards> cases = {
        {{"v", number}},
        {{"v", bits({BSON_TYPE_INT32})}},
        {{"v", bits({BSON_TYPE_UTF8})}},
        {{"v", bits({BSON_TYPE_DATE_TIME})}},
        {{"v", bits({BSON_TYPE_DOCUMENT})}},
        {{"v", bits({BSON_TYPE_ARRAY, BSON_TYPE_INT32, BSON_TYPE_UTF8})}},
        {{"v", bits({BSON_TYPE_BOOL, BSON_TYPE_OID, BSON_TYPE_BINARY})}},
        {{"v", number}, {"w", bits({BSON_TYPE_UTF8})}},
        {{"_id", number}},
    };
    mongoc_collection_t* collection = mongoc_client_get_collection(client, database.c_str(), "t");
    auto canonical = [](const bson_t* document) {
        char* text = bson_as_canonical_extended_json(document, nullptr);
        std::string out = text ? text : "";
        bson_free(text);
        return out;
    };
    auto identities = [&](const bson_t* filter, const guards* judged) {
        std::set<std::string> out;
        mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(collection, filter, nullptr, nullptr);
        const bson_t* document = nullptr;
        while (mongoc_cursor_next(cursor, &document)) {
            bson_iter_t id;
            if ((judged && !kdx_untrusted_document(document, *judged)) || !bson_iter_init_find(&id, document, "_id"))
                continue;
            bson_t one = BSON_INITIALIZER;
            bson_append_value(&one, "_id", 3, bson_iter_value(&id));
            out.insert(canonical(&one));
            bson_destroy(&one);
        }
        bson_error_t error;
        EXPECT_FALSE(mongoc_cursor_error(cursor, &error)) << error.message;
        mongoc_cursor_destroy(cursor);
        return out;
    };
    for (const guards& g : cases) {
        bson_t filter = BSON_INITIALIZER, everything = BSON_INITIALIZER;
        kdx_build_untrusted_filter(g, &filter);
        SCOPED_TRACE(canonical(&filter));
        const std::set<std::string> on_server = identities(&filter, nullptr);
        EXPECT_FALSE(on_server.empty());
        EXPECT_EQ(identities(&everything, &g), on_server);
        bson_destroy(&filter);
        bson_destroy(&everything);
    }
    mongoc_collection_destroy(collection);
}

} // namespace
