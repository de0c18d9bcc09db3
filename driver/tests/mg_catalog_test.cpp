// The MongoDB back-end's catalog answers over hand-built server replies:
// index listings (compound, unique, nested and dotted keys, Decimal128 and
// 64-bit directions), listCollections documents, the table-type lists, the
// column rows of a sampled description, and the text convention of the
// catalog values. The test server stores none of the odd shapes used here.
#include "mg_kdx_catalog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Hands hand-written server replies to the catalog code and reads the answers back through
// KDXFetch and KDXGetData, joining the columns of a row into one text so that a whole result
// compares as a list. A row test opens an iterator, gives it a sampled description or an index
// list, begins the rows, fetches until no row comes, and closes it. Listing errors, table types,
// collection names and cut texts are checked by direct calls. One test uses a real client, but its
// server cannot be reached and just serves to make a later batch fail.
bson_t* json(const char* text) {
    bson_error_t error;
    bson_t* document = bson_new_from_json(reinterpret_cast<const uint8_t*>(text), -1, &error);
    // A bad text is reported but the null pointer is still returned, since a fatal assertion
    // cannot be used in a function that returns a value.
    EXPECT_NE(document, nullptr) << error.message << ": " << text;
    return document;
}

// The index documents as one list, as the back-end keeps them.
bson_t* index_list(const std::vector<const char*>& documents) {
    bson_t* list = bson_new();
    int n = 0;
    for (const char* text : documents) {
        bson_t* document = json(text);
        // The keys count up from "0" as in a BSON array, which keeps the documents in list order.
        const std::string key = std::to_string(n++);
        BSON_APPEND_DOCUMENT(list, key.c_str(), document);
        // Appending copies the document into the list, so the original is released at once. The
        // list itself belongs to the caller.
        bson_destroy(document);
    }
    return list;
}

// The sampler fills the table it was given: documents first, then the finishing call, then the
// sampler is freed while the table lives on. The length limit decides string columns: with 255, a
// text of 300 characters is reported as LONGVARCHAR.
KDXTableSchema* sampled(const std::vector<const char*>& documents, int32_t charlen = 255) {
    KDXTableSchema* table = new KDXTableSchema;
    kdx_sampler* sampler = kdx_sampler_new(table, charlen, 0);
    for (const char* text : documents) {
        bson_t* document = json(text);
        EXPECT_TRUE(kdx_sample_document(sampler, document));
        bson_destroy(document);
    }
    EXPECT_TRUE(kdx_finish_sampling(sampler));
    kdx_sampler_free(sampler);
    return table;
}

// A null column is known by its length, not by its buffer, and is shown as NULL. Longer texts than
// 255 characters would not fit the buffer whole.
std::string text(KDXIterator* it, int32_t column) {
    char buffer[256] = "";
    int64_t length = 0;
    EXPECT_EQ(KDXGetData(it, column, SQL_C_CHAR, buffer, sizeof buffer, &length), KDX_SUCCESS);
    return length == SQL_NULL_DATA ? "NULL" : std::string(buffer);
}

// As with text, the length tells a null from a stored 0.
std::string number(KDXIterator* it, int32_t column) {
    int32_t value = 0;
    int64_t length = 0;
    EXPECT_EQ(KDXGetData(it, column, SQL_C_LONG, &value, sizeof value, &length), KDX_SUCCESS);
    return length == SQL_NULL_DATA ? "NULL" : std::to_string(value);
}

// NON_UNIQUE|INDEX_NAME|TYPE|ORDINAL_POSITION|COLUMN_NAME|ASC_OR_DESC of each row.
std::vector<std::string> statistics_rows(KDXIterator* it) {
    std::vector<std::string> rows;
    // Ends on whatever result is not success, so an error would look like the end of the rows; a
    // caller that must tell them apart fetches once more. The names of catalog, schema and table
    // are the same on each row and are checked here instead of being repeated in the expected
    // lists.
    while (KDXFetch(it) == KDX_SUCCESS) {
        EXPECT_EQ(text(it, 1), "shop");
        EXPECT_EQ(text(it, 2), "dbo");
        EXPECT_EQ(text(it, 3), "orders");
        rows.push_back(number(it, 4) + "|" + text(it, 6) + "|" + number(it, 7) + "|" + number(it, 8) + "|" +
                       text(it, 9) + "|" + text(it, 10));
    }
    return rows;
}

// Opened without a connection, so the names that the rows report have to be set by hand.
KDXIterator* new_iterator() {
    KDXIterator* it = KDXOpenIterator(nullptr, nullptr);
    it->walk.catalog = "shop";
    it->walk.table_name = "orders";
    return it;
}

// The direction comes in several number types and once as a word. Its sign counts, not its whole
// part: -0.5 is descending though it would cut to 0, while a decimal -0 and "hashed" are
// ascending. Unique may be true or 1. The index without keys adds no row.
const std::vector<const char*> orders_indexes = {
    R"({"v": 2, "key": {"_id": 1}, "name": "_id_"})",
    R"({"v": 2, "key": {"customer": 1, "address.city": {"$numberLong": "-1"}}, "name": "by_customer_city"})",
    R"({"v": 2, "key": {"code": {"$numberDecimal": "-1"}}, "name": "code_desc", "unique": true})",
    R"({"v": 2, "key": {"placed": {"$numberDouble": "-0.5"}, "total": {"$numberDecimal": "-0"}}, "name": "when"})",
    R"({"v": 2, "key": {"note": "hashed"}, "name": "note_hashed", "unique": 1})",
    R"({"v": 2, "name": "no_keys"})",
};

// One document the sample met: a nested address, and a top-level field
// whose name holds a dot and must not be taken for address.city.
const std::vector<const char*> orders_sample = {
    R"({"_id": {"$oid": "65a1b2c3d4e5f60718293a4b"}, "customer": "ann", "address": {"city": "Oslo"},
        "address.city": "not a path", "code": {"$numberDecimal": "12.50"}, "placed": {"$date": 1700000000123},
        "total": 3, "note": "n"})",
};

// The first row describes the table itself and comes even when just unique indexes are wanted. The
// index on _id counts as unique though its document does not say so, and has type 1 where the
// others have 3. Positions start at 1 within each index: by_customer_city gives customer at 1 and
// address_city at 2.
TEST(CatalogIndexes, EveryKeyOfEveryIndexInListOrder) {
    const struct {
        const char* name;
        int32_t unique;
        std::vector<std::string> rows;
    } cases[] = {
        {"all indexes (SQL_INDEX_ALL)",
         SQL_INDEX_ALL,
         {"NULL|NULL|0|NULL|NULL|NULL", "0|_id_|1|1|_id|A", "1|by_customer_city|3|1|customer|A",
          "1|by_customer_city|3|2|address_city|D", "0|code_desc|3|1|code|D", "1|when|3|1|placed|D",
          "1|when|3|2|total|A", "0|note_hashed|3|1|note|A"}},
        {"unique indexes only (SQL_INDEX_UNIQUE)",
         SQL_INDEX_UNIQUE,
         {"NULL|NULL|0|NULL|NULL|NULL", "0|_id_|1|1|_id|A", "0|code_desc|3|1|code|D",
          "0|note_hashed|3|1|note|A"}},
        // The optimiser asks with neither value and wants every index.
        {"the optimiser's request", 99,
         {"NULL|NULL|0|NULL|NULL|NULL", "0|_id_|1|1|_id|A", "1|by_customer_city|3|1|customer|A",
          "1|by_customer_city|3|2|address_city|D", "0|code_desc|3|1|code|D", "1|when|3|1|placed|D",
          "1|when|3|2|total|A", "0|note_hashed|3|1|note|A"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KDXIterator* it = new_iterator();
        // The description supplies the column names: the key address.city becomes address_city,
        // the nested field, and not the top-level column whose name holds a dot.
        it->table = sampled(orders_sample);
        // The list is passed on inside owned_bson, so the test does not destroy it.
        kdx_begin_index_rows(it, owned_bson(index_list(orders_indexes)), c.unique, KDX_MODE_LIST_INDEXES);
        EXPECT_EQ(statistics_rows(it), c.rows);
        // Shows that the rows ended because there were no more, not through an error, and that
        // fetching past the end gives the same answer.
        EXPECT_EQ(KDXFetch(it), KDX_NO_DATA);
        KDXCloseIterator(it);
    }
}

TEST(CatalogIndexes, KeysTheSampleNeverMetKeepTheirPath) {
    // This iterator has no description, so there is no column to match and a.b is reported as
    // written.
    KDXIterator* it = new_iterator();
    kdx_begin_index_rows(it, owned_bson(index_list({R"({"key": {"a.b": 1}, "name": "ab"})"})), SQL_INDEX_ALL,
                         KDX_MODE_LIST_INDEXES);
    EXPECT_EQ(statistics_rows(it), (std::vector<std::string>{"NULL|NULL|0|NULL|NULL|NULL", "1|ab|3|1|a.b|A"}));
    KDXCloseIterator(it);

    // A key below the top level whose own name holds a dot (x: {"c.d": 1})
    // is not the path x.c.d, which no column the sample made reads; the
    // path x.y.z is the column x_y_z.
    it = new_iterator();
    // Array positions are path steps too: the 3 inside the nested arrays is the column m_0_0,
    // which the key m.0.0 finds.
    it->table = sampled({R"({"_id": 1, "x": {"c.d": 1, "y": {"z": 2}}, "m": [[3]]})"});
    kdx_begin_index_rows(it,
                         owned_bson(index_list({R"({"key": {"x.c.d": 1, "x.y.z": -1, "m.0.0": 1}, "name": "k"})"})),
                         SQL_INDEX_ALL, KDX_MODE_LIST_INDEXES);
    EXPECT_EQ(statistics_rows(it), (std::vector<std::string>{"NULL|NULL|0|NULL|NULL|NULL", "1|k|3|1|x.c.d|A",
                                                             "1|k|3|2|x_y_z|D", "1|k|3|3|m_0_0|A"}));
    KDXCloseIterator(it);

    // An empty index list is no error and still gives the row for the table.
    it = new_iterator();
    kdx_begin_index_rows(it, owned_bson(index_list({})), SQL_INDEX_ALL, KDX_MODE_LIST_INDEXES);
    EXPECT_EQ(statistics_rows(it), (std::vector<std::string>{"NULL|NULL|0|NULL|NULL|NULL"}));
    KDXCloseIterator(it);
}

// listIndexes replies: every batch is read, and an error met after
// documents were read is an error, not the end of the list.
TEST(CatalogIndexes, EveryBatchIsReadAndALateErrorIsAnError) {
    // Nothing is expected to listen there, and the short timeouts keep the failing case from
    // holding up the run.
    mongoc_uri_t* uri = mongoc_uri_new("mongodb://127.0.0.1:1/?serverSelectionTimeoutMS=200&connectTimeoutMS=200");
    mongoc_client_t* client = mongoc_client_new_from_uri(uri);
    ASSERT_NE(client, nullptr);
    const struct {
        const char* name;
        const char* reply;
        int result;
        int documents;
    } cases[] = {
        {"one batch", R"({"ok": 1, "cursor": {"id": 0, "ns": "shop.orders", "firstBatch": [
            {"key": {"_id": 1}, "name": "_id_"}, {"key": {"a": 1}, "name": "a_1"}]}})", KDX_SUCCESS, 2},
        // More batches to come from a server that cannot be reached.
        {"a failure after the first batch", R"({"ok": 1, "cursor": {"id": {"$numberLong": "77"},
            "ns": "shop.orders", "firstBatch": [{"key": {"_id": 1}, "name": "_id_"}]}})", KDX_ERROR, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cursor takes over the reply and releases it, so there is no destroy call for it
        // here. The options are copied, which is why they can go as soon as the cursor exists.
        bson_t* reply = json(c.reply);
        bson_t* opts = json(R"({"serverId": 1})");
        mongoc_cursor_t* cursor = mongoc_cursor_new_from_command_reply_with_opts(client, reply, opts);
        bson_destroy(opts);
        bson_t* indexes = bson_new();
        bson_error_t error{};
        // A cursor id of 0 means the first batch was the last. With id 77 the cursor must ask the
        // server for more, which fails.
        EXPECT_EQ(kdx_read_index_cursor(cursor, indexes, &error), c.result) << error.message;
        // Documents read before the failure stay in the list, so its contents alone do not show
        // that it is incomplete; the result must be looked at.
        EXPECT_EQ(static_cast<int>(bson_count_keys(indexes)), c.documents);
        bson_destroy(indexes);
        // The cursor works through the client, so it has to go before the client does.
        mongoc_cursor_destroy(cursor);
    }
    mongoc_client_destroy(client);
    mongoc_uri_destroy(uri);
}

// A failed listing is judged by its error code, never by its message: the
// texts differ from one server to the next.
TEST(CatalogIndexes, FailuresAreJudgedByTheirErrorCode) {
    // Domain and code are judged together. Code 59 means no such command when it comes from the
    // server or a query, but is a plain error from the stream domain. Known wording with code 13
    // or 8000 does not help either.
    const struct {
        const char* name;
        uint32_t domain, code;
        const char* message;
        int result;
    } cases[] = {
        {"no such command, another server's text", MONGOC_ERROR_SERVER, 59, "unknown command", KDX_NO_DATA},
        {"no such command, as a query failure", MONGOC_ERROR_QUERY, 59, "no such cmd: listIndexes", KDX_NO_DATA},
        {"no such collection", MONGOC_ERROR_SERVER, 26, "ns does not exist", KDX_TABLE_NOT_FOUND},
        {"the old text with another code", MONGOC_ERROR_SERVER, 13, "no such cmd: listIndexes", KDX_ERROR},
        {"the other old text with another code", MONGOC_ERROR_SERVER, 8000, "no collection", KDX_ERROR},
        {"code 59 from the client, not the server", MONGOC_ERROR_STREAM, 59, "socket", KDX_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bson_error_t error;
        // The message is passed as an argument, so a percent sign in it would not be taken as a
        // format.
        bson_set_error(&error, c.domain, c.code, "%s", c.message);
        EXPECT_EQ(kdx_index_listing_failure(error), c.result);
    }
}

TEST(CatalogTables, TypeListsSayWhichRowsAreWanted) {
    // No list, or an empty one, asks for both kinds. Names match in either case, quoted or not,
    // singular or plural, and the whole name must match: SYSTEM TABLE does not ask for tables. An
    // unclosed quote matches nothing. With an explicit length the rest is not read, so "TABLEX" at
    // 5 is TABLE.
    const struct {
        const char* types;
        int32_t length;
        bool tables, system_tables;
    } cases[] = {
        {nullptr, SQL_NTS, true, true},
        {"", SQL_NTS, true, true},
        {"TABLE", SQL_NTS, true, false},
        {"'TABLE'", SQL_NTS, true, false},
        {"\"table\"", SQL_NTS, true, false},
        {"TABLES", SQL_NTS, true, false},
        {"VIEW", SQL_NTS, false, false},
        {"'VIEW', 'TABLE'", SQL_NTS, true, false},
        {"TABLE, VIEW", SQL_NTS, true, false},
        {"SYSTEM TABLE", SQL_NTS, false, true},
        {"'SYSTEM TABLES','TABLE'", SQL_NTS, true, true},
        {"TABLEX", 5, true, false},
        {"EMPTY TABLES", 12, false, false},
        {"'TABLE", SQL_NTS, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.types ? c.types : "(none)");
        const kdx_table_types wanted = kdx_parse_table_types(c.types, c.length);
        EXPECT_EQ(wanted.tables, c.tables);
        EXPECT_EQ(wanted.system_tables, c.system_tables);
    }
    EXPECT_STREQ(kdx_collection_type("system.profile"), "SYSTEM TABLE");
    EXPECT_STREQ(kdx_collection_type("system.indexes"), "SYSTEM TABLE");
    // The prefix alone does not make a system table: system.views is listed as an ordinary one.
    EXPECT_STREQ(kdx_collection_type("system.views"), "TABLE");
    EXPECT_STREQ(kdx_collection_type("orders"), "TABLE");
}

TEST(CatalogTables, ListedCollectionNames) {
    bson_t with_nul = BSON_INITIALIZER;
    // The length of 3 is given because a measured one would stop at the zero byte. Such a name is
    // refused, as a C string would show it as plain "a".
    bson_append_utf8(&with_nul, "name", -1, "a\0b", 3);
    std::string name;
    EXPECT_FALSE(kdx_listed_collection_name(&with_nul, &name));
    bson_destroy(&with_nul);
    const struct {
        const char* document;
        const char* name;
    } cases[] = {
        {R"({"name": "orders", "type": "collection", "options": {}, "info": {"readOnly": false}})", "orders"},
        {R"({"name": "by_city", "type": "view", "options": {"viewOn": "orders", "pipeline": []}})", "by_city"},
        {R"({"name": "my.dotted.name", "type": "collection"})", "my.dotted.name"},
        {R"({"name": 5})", nullptr},
        {R"({"name": ""})", nullptr},
        {R"({"type": "collection"})", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        bson_t* document = json(c.document);
        // The string is shared by the cases, so it is reset to keep a name left by an earlier case
        // from passing for this one. After a refusal its content is not checked.
        name = "unchanged";
        EXPECT_EQ(kdx_listed_collection_name(document, &name), c.name != nullptr);
        if (c.name) {
            EXPECT_EQ(name, c.name);
        }
        bson_destroy(document);
    }
}

// The columns of a sampled description in order, with the type each
// reports: the one the table lookups give the engine for the same column.
TEST(CatalogColumns, NestedDottedAndOddValuesBecomeColumnsInOrder) {
    KDXIterator* it = KDXOpenIterator(nullptr, nullptr);
    // Longer than the limit of 255, so the remark column turns from VARCHAR into LONGVARCHAR.
    const std::string long_text(300, 'x');
    const std::string sample = R"({"_id": {"$oid": "65a1b2c3d4e5f60718293a4b"}, "address": {"city": "Oslo",
        "geo": {"lat": 59.9}}, "address.city": "top", "price": {"$numberDecimal": "12.50"}, "qty": 3,
        "big": {"$numberLong": "9000000000"}, "placed": {"$date": 1700000000123}, "remark": ")" + long_text +
                               R"(", "tags": ["a", "b"]})";
    // The second document changes what the first one set: qty was 3 and is now 2.5, so the column
    // becomes DOUBLE. A field seen just as null, extra, still gets a column, a VARCHAR at the end
    // of the order.
    KDXTableSchema* table = sampled({sample.c_str(), R"({"qty": 2.5, "extra": null})"});
    KDXHandle handle{};
    // The type code of a timestamp depends on the ODBC version: 93 is the code of version 3, where
    // version 2 uses 11.
    handle.odbc_version = 3;
    it->handle = &handle;
    ASSERT_TRUE(kdx_begin_column_rows(it, table, "shop", "orders"));
    // COLUMN_NAME|DATA_TYPE|TYPE_NAME|COLUMN_SIZE|DECIMAL_DIGITS|NULLABLE|ORDINAL_POSITION|IS_NULLABLE
    const std::vector<std::string> expected = {
        "_id|12|VARCHAR|24|NULL|0|1|NO",
        "address|-1|LONGVARCHAR|2147483647|NULL|1|2|YES",
        "address_city|12|VARCHAR|255|NULL|1|3|YES",
        "address_geo_lat|8|DOUBLE|15|NULL|1|4|YES",
        // A top-level name holding a dot is a column of its own.
        "address.city|12|VARCHAR|255|NULL|1|5|YES",
        "price|12|VARCHAR|255|NULL|1|6|YES",
        "qty|8|DOUBLE|15|NULL|1|7|YES",
        "big|-5|BIGINT|19|0|1|8|YES",
        "placed|93|TIMESTAMP|23|3|1|9|YES",
        "remark|-1|LONGVARCHAR|2147483647|NULL|1|10|YES",
        "tags|-1|LONGVARCHAR|2147483647|NULL|1|11|YES",
        "tags_0|12|VARCHAR|255|NULL|1|12|YES",
        "tags_1|12|VARCHAR|255|NULL|1|13|YES",
        "extra|12|VARCHAR|255|NULL|1|14|YES",
    };
    std::vector<std::string> rows;
    while (KDXFetch(it) == KDX_SUCCESS) {
        EXPECT_EQ(text(it, 1), "shop");
        EXPECT_EQ(text(it, 2), "dbo");
        EXPECT_EQ(text(it, 3), "orders");
        rows.push_back(text(it, 4) + "|" + number(it, 5) + "|" + text(it, 6) + "|" + number(it, 7) + "|" +
                       number(it, 9) + "|" + number(it, 11) + "|" + number(it, 17) + "|" + text(it, 18));
    }
    EXPECT_EQ(rows, expected);
    KDXCloseIterator(it);
}

// The room includes the terminator: with 4 bytes "ord" is kept and with 6 "order", while 7 hold
// the whole text. A cut text still returns success, so a caller finds the cut by comparing the
// reported length of 6 with its room.
TEST(CatalogValues, ACutTextReportsItsWholeLength) {
    const struct {
        int64_t room;
        const char* kept;
    } cases[] = {{4, "ord"}, {6, "order"}, {7, "orders"}, {100, "orders"}};
    for (const auto& c : cases) {
        char buffer[128];
        // The filler makes a stray write visible. The byte looked at is the first one past the
        // room, or for a large room byte 7, just after the terminator of the six letters.
        std::memset(buffer, '#', sizeof buffer);
        int64_t length = 0;
        EXPECT_EQ(kdx_put_text("orders", buffer, c.room, &length), KDX_SUCCESS);
        EXPECT_STREQ(buffer, c.kept);
        EXPECT_EQ(length, 6);
        EXPECT_EQ(buffer[c.room < 7 ? c.room : 7], '#'); // nothing written past the text or the buffer
    }
}

} // namespace
