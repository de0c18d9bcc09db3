// A searched change and another client writing between its read of a row
// and its write of it. The other client is a libmongoc client of the
// test's own, run from inside the back-end's row write (the data-access
// layer's entry wrapped), so that it writes exactly between the engine's
// read and the back-end's write: the change must not overwrite what the
// other client wrote, must read the row again and decide afresh, and must
// leave alone a row that no longer satisfies its WHERE.
#include "dal.h"
#include "mg_kdx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace {

using namespace tv::testing;
using strings = std::vector<std::string>;

// What the other client does before the back-end writes a row, by the
// integer _id of the row; each row's action runs before its first write
// only.
std::function<void(int32_t)> before_write;
KDXUpdateRowFn real_update = nullptr;
KDXDeleteRowFn real_delete = nullptr;

// The integer _id of a change's row identity; 0 for any other key.
int32_t identity_of(int32_t key_count, const KDXColumnValue* keys) {
    if (key_count != 1 || keys[0].number != -2 || !keys[0].value || !keys[0].value->data.bytes) return 0;
    bson_value_t id;
    std::memcpy(&id, keys[0].value->data.bytes, sizeof id);
    return id.value_type == BSON_TYPE_INT32 ? id.value.v_int32 : 0;
}

int32_t update_after_other(KDXBackendIterator* it, KDXTableInfo* table, int32_t key_count, KDXColumnValue* keys,
                           int32_t count, KDXColumnValue* values, int32_t* rows) {
    if (before_write) before_write(identity_of(key_count, keys));
    return real_update(it, table, key_count, keys, count, values, rows);
}
int32_t delete_after_other(KDXBackendIterator* it, KDXTableInfo* table, int32_t key_count, KDXColumnValue* keys,
                           int32_t* rows) {
    if (before_write) before_write(identity_of(key_count, keys));
    return real_delete(it, table, key_count, keys, rows);
}
// A change queued to go with others is written when its batch is sent:
// the other client's write before it is queued falls between the read and
// that write as well.
KDXQueueChangeFn real_queue = nullptr;
int32_t queue_after_other(KDXBackendIterator* it, KDXTableInfo* table, int32_t key_count, KDXColumnValue* keys,
                          int32_t count, KDXColumnValue* values, int32_t* queued, int32_t* full) {
    if (before_write) before_write(identity_of(key_count, keys));
    return real_queue(it, table, key_count, keys, count, values, queued, full);
}
// What the other client does before a batch of queued changes is sent.
std::function<void()> before_send;
KDXSendChangesFn real_send = nullptr;
int32_t send_after_other(KDXBackendIterator* it, KDXTableInfo* table, int32_t* changed, int32_t* retry,
                         int32_t* retry_count, int32_t* unsure) {
    if (before_send) before_send();
    return real_send(it, table, changed, retry, retry_count, unsure);
}

class ChangeGuard : public LiveEngine {
protected:
    ChangeGuard() : LiveEngine("guard") {}
    void SetUp() override {
        LiveEngine::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The scan reads the rows, and the change writes them, in this
        // order.
        insert_in_order(database, "items",
                        {R"({"_id": 1, "st": "new", "n": 0})", R"({"_id": 2, "st": "new", "n": 0})",
                         R"({"_id": 3, "st": "new", "n": 5})", R"({"_id": 4, "st": "old", "n": 0})"},
                        4);
        if (HasFatalFailure()) return;
        open();
        if (HasFatalFailure()) return;
        // The MongoDB back-end's row writes go through the wrappers.
        for (int32_t i = 0; i < dal->count; ++i) {
            KDXDriver* d = dal->drivers[i];
            if (!d || !d->KDXUpdateRow) continue;
            real_update = d->KDXUpdateRow;
            real_delete = d->KDXDeleteRow;
            d->KDXUpdateRow = update_after_other;
            d->KDXDeleteRow = delete_after_other;
            real_queue = d->KDXQueueChange;
            real_send = d->KDXSendChanges;
            d->KDXQueueChange = queue_after_other;
            d->KDXSendChanges = send_after_other;
        }
        ASSERT_NE(real_update, nullptr);
    }
    void TearDown() override {
        before_write = nullptr;
        before_send = nullptr;
        LiveEngine::TearDown();
    }

    // The other client's change of one document.
    void other_sets(int32_t id, const char* field, bson_t* value_document) {
        mongoc_collection_t* c = mongoc_client_get_collection(client, database.c_str(), "items");
        bson_t* filter = BCON_NEW("_id", BCON_INT32(id));
        bson_t update = BSON_INITIALIZER;
        BSON_APPEND_DOCUMENT(&update, "$set", value_document);
        bson_error_t error;
        EXPECT_TRUE(mongoc_collection_update_one(c, filter, &update, nullptr, nullptr, &error)) << field << error.message;
        bson_destroy(&update);
        bson_destroy(filter);
        bson_destroy(value_document);
        mongoc_collection_destroy(c);
    }

    // "_id|st|n" of every document, sorted.
    strings rows() { return DocumentClient("mongodb://" + server).fields(database, "items", "{}", {"_id", "st", "n"}); }
};

// A searched change, the row count it reports and "_id|st|n" of every
// document afterwards.
struct change_case {
    const char* sql;
    SQLLEN count;
    strings after;
};

// Before the first write of row 1 the other client adds to its n (the row
// still satisfies the WHERE) and moves row 2 out of the WHERE; before the
// first write of row 3 it moves row 3 out. Row 1 is read again and changed
// from what it now holds; rows 2 and 3 keep the other client's change.
TEST_F(ChangeGuard, AChangeNeverOverwritesWhatAnotherClientWroteMeanwhile) {
    const change_case cases[] = {
        {"UPDATE items SET st = 'done', n = n + 1 WHERE st = 'new'", 1,
         {"1|done|101", "2|other|0", "3|other|5", "4|old|0"}},
        {"DELETE FROM items WHERE st = 'new'", 1, {"2|other|0", "3|other|5", "4|old|0"}},
    };
    for (const change_case& c : cases) {
        // The first three rows as they began, whatever the last case left.
        mongoc_collection_t* items = mongoc_client_get_collection(client, database.c_str(), "items");
        bson_t* first_three = BCON_NEW("_id", "{", "$lte", BCON_INT32(3), "}");
        ASSERT_TRUE(mongoc_collection_delete_many(items, first_three, nullptr, nullptr, nullptr));
        mongoc_collection_destroy(items);
        bson_destroy(first_three);
        // In one ordered insert, so that the scan meets them in this order
        // (after row 4, which no case changes).
        ASSERT_NO_FATAL_FAILURE(insert_in_order(database, "items",
                                                {R"({"_id": 1, "st": "new", "n": 0})",
                                                 R"({"_id": 2, "st": "new", "n": 0})",
                                                 R"({"_id": 3, "st": "new", "n": 5})"},
                                                0));
        std::vector<int32_t> writes;
        before_write = [&](int32_t id) {
            const bool first = std::count(writes.begin(), writes.end(), id) == 0;
            writes.push_back(id);
            if (!first) return;
            if (id == 1) {
                other_sets(1, "n", BCON_NEW("n", BCON_INT32(100)));
                other_sets(2, "st", BCON_NEW("st", BCON_UTF8("other")));
            }
            if (id == 3) other_sets(3, "st", BCON_NEW("st", BCON_UTF8("other")));
        };
        SQLFreeStmt(stmt, SQL_CLOSE);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)c.sql, SQL_NTS))) << c.sql << "\n" << diagnostics();
        before_write = nullptr;
        SQLLEN count = -1;
        SQLRowCount(stmt, &count);
        EXPECT_EQ(count, c.count) << c.sql;
        EXPECT_EQ(rows(), c.after) << c.sql;
        // Row 1 was written twice (the first, sent with row 3's, reached
        // nothing), row 3 once, row 2 never: it no longer satisfied the
        // WHERE when read again.
        EXPECT_EQ(writes, (std::vector<int32_t>{1, 3, 1})) << c.sql;
    }
}

// Another client writes between the reads of a batch's rows and the send
// of their queued changes: one row deleted, one moved out of the WHERE,
// one changed but still satisfying it; the others untouched. The batch's
// total falls short; the untouched rows are changed and counted once, the
// deleted one is not counted, the other two are read again and decided
// afresh, each alone: the one that left the WHERE keeps what the other
// client wrote, the other is changed from what it now holds.
TEST_F(ChangeGuard, ABatchSentAfterOtherWritesChangesEachRowOnce) {
    const change_case cases[] = {
        {"UPDATE items SET n = n + 1 WHERE st = 'new' AND n + 0 >= 0", 3,
         {"1|new|1", "3|old|5", "4|new|71", "5|old|0", "6|new|2"}},
        {"DELETE FROM items WHERE st = 'new' AND n + 0 >= 0", 3, {"3|old|5", "5|old|0"}},
    };
    for (const change_case& c : cases) {
        mongoc_collection_t* items = mongoc_client_get_collection(client, database.c_str(), "items");
        bson_t all = BSON_INITIALIZER;
        ASSERT_TRUE(mongoc_collection_delete_many(items, &all, nullptr, nullptr, nullptr));
        mongoc_collection_destroy(items);
        ASSERT_NO_FATAL_FAILURE(insert_in_order(database, "items",
                                                {R"({"_id": 1, "st": "new", "n": 0})",
                                                 R"({"_id": 2, "st": "new", "n": 0})",
                                                 R"({"_id": 3, "st": "new", "n": 5})",
                                                 R"({"_id": 4, "st": "new", "n": 7})",
                                                 R"({"_id": 5, "st": "old", "n": 0})",
                                                 R"({"_id": 6, "st": "new", "n": 1})"},
                                                6));
        std::vector<int32_t> alone;
        int sends = 0;
        before_send = [&] {
            if (sends++ > 0) return;
            mongoc_collection_t* other = mongoc_client_get_collection(client, database.c_str(), "items");
            bson_t* second = BCON_NEW("_id", BCON_INT32(2));
            EXPECT_TRUE(mongoc_collection_delete_one(other, second, nullptr, nullptr, nullptr));
            bson_destroy(second);
            mongoc_collection_destroy(other);
            other_sets(3, "st", BCON_NEW("st", BCON_UTF8("old")));
            other_sets(4, "n", BCON_NEW("n", BCON_INT32(70)));
            // From here on every write is one of a row decided afresh.
            before_write = [&](int32_t id) { alone.push_back(id); };
        };
        SQLFreeStmt(stmt, SQL_CLOSE);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)c.sql, SQL_NTS))) << c.sql << "\n" << diagnostics();
        before_send = nullptr;
        before_write = nullptr;
        SQLLEN count = -1;
        SQLRowCount(stmt, &count);
        EXPECT_EQ(count, c.count) << c.sql;
        EXPECT_EQ(rows(), c.after) << c.sql;
        EXPECT_EQ(sends, 1) << c.sql;
        EXPECT_EQ(alone, (std::vector<int32_t>{4})) << c.sql;
    }
}

// Another client makes, between the reads of a batch's rows and its send,
// the very writes the batch holds (each row's n + 1): the server changes
// none of the batch, though every document holds what the batch would
// have written. Each row is read again and changed from what it now holds,
// and counted once.
TEST_F(ChangeGuard, ABatchWhoseWritesAnotherClientMadeFirstIsReadAgain) {
    const change_case cases[] = {
        {"UPDATE items SET n = n + 1 WHERE _id + 0 = 1", 1, {"1|new|2", "2|new|0", "3|new|5", "4|old|0"}},
        {"UPDATE items SET n = n + 1 WHERE st = 'new' AND n + 0 < 5", 2, {"1|new|2", "2|new|2", "3|new|5", "4|old|0"}},
    };
    for (const change_case& c : cases) {
        mongoc_collection_t* items = mongoc_client_get_collection(client, database.c_str(), "items");
        bson_t all = BSON_INITIALIZER;
        ASSERT_TRUE(mongoc_collection_delete_many(items, &all, nullptr, nullptr, nullptr));
        mongoc_collection_destroy(items);
        for (const char* json : {R"({"_id": 1, "st": "new", "n": 0})", R"({"_id": 2, "st": "new", "n": 0})",
                                 R"({"_id": 3, "st": "new", "n": 5})", R"({"_id": 4, "st": "old", "n": 0})"})
            insert(database, "items", json);
        const bool both = std::string(c.sql).find("st = 'new'") != std::string::npos;
        std::vector<int32_t> alone;
        int sends = 0;
        before_send = [&] {
            if (sends++ > 0) return;
            other_sets(1, "n", BCON_NEW("n", BCON_INT32(1)));
            if (both) other_sets(2, "n", BCON_NEW("n", BCON_INT32(1)));
            before_write = [&](int32_t id) { alone.push_back(id); };
        };
        SQLFreeStmt(stmt, SQL_CLOSE);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)c.sql, SQL_NTS))) << c.sql << "\n" << diagnostics();
        before_send = nullptr;
        before_write = nullptr;
        SQLLEN count = -1;
        SQLRowCount(stmt, &count);
        EXPECT_EQ(count, c.count) << c.sql;
        EXPECT_EQ(rows(), c.after) << c.sql;
        EXPECT_EQ(alone, both ? (std::vector<int32_t>{1, 2}) : (std::vector<int32_t>{1})) << c.sql;
    }
}

} // namespace

int main(int argc, char** argv) {
    kdx_mongoc_init();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
