// INSERT with parameter arrays through unixODBC's driver manager: the
// documents an array writes, read back with libmongoc, against those the
// same rows leave when each runs alone; the status, processed count and
// row count of arrays with rows the server refuses and rows the driver
// cannot convert; and an array whose server stops answering part-way.
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "documents.h"
#include "live_fixture.h"
#include "odbc_fixture.h"
#include "private_server.h"
#include "test_server.h"

namespace {

using tv::testing::describe;
using tv::testing::document_text;
using tv::testing::OdbcConfig;
using tv::testing::OdbcConnection;
using tv::testing::ServerKind;
using tv::testing::sql_text;

// SQLSetStmtAttr takes integer attributes through its pointer argument, so the number itself
// travels as the pointer value and nothing is dereferenced.
SQLPOINTER as_value(SQLULEN v) { return reinterpret_cast<SQLPOINTER>(v); }

// The sample (Preview = 3) sees three uniform documents: texts of a few
// characters, Int64 and double numbers, dates without milliseconds.
const char* const seeds[] = {
    R"({"_id": -1, "seq": -1, "name": "s1", "big": {"$numberLong": "1"}, "amount": 0.5,
        "at": {"$date": "2020-01-01T00:00:00Z"}})",
    R"({"_id": -2, "seq": -2, "name": "s2", "big": {"$numberLong": "2"}, "amount": 1.5,
        "at": {"$date": "2020-01-02T00:00:00Z"}})",
    R"({"_id": -3, "seq": -3, "name": "s3", "big": {"$numberLong": "3"}, "amount": 2.5,
        "at": {"$date": "2020-01-03T00:00:00Z"}})",
};

// The order of the six markers is the contract with the binding code: bind_row_wise and the
// column-wise branch of the first test number their parameters 1 to 6 in this order.
const char* const insert_sql = "INSERT INTO %s (_id, seq, name, big, amount, at) VALUES (?, ?, ?, ?, ?, ?)";

// One parameter set, as a row-wise binding lays it out; the same values
// also fill the column-wise buffers.
struct RowSet {
    // Each value sits beside its own indicator, because row-wise binding steps both by the same
    // sizeof(RowSet) from one set to the next.
    SQLINTEGER id;
    SQLLEN id_ind;
    SQLINTEGER seq;
    SQLLEN seq_ind;
    // Room for the longest text row_set makes: 2,000 letters, up to four digits of the set number
    // and the terminator.
    char name[2100];
    SQLLEN name_ind;
    SQLBIGINT big;
    SQLLEN big_ind;
    double amount;
    SQLLEN amount_ind;
    SQL_TIMESTAMP_STRUCT at;
    SQLLEN at_ind;
};

// Values the sample never saw: NULLs, a missing-by-NULL _id the server
// makes, texts of 2,000 characters, integers beyond 32 bits, dates with
// milliseconds.
RowSet row_set(int i) {
    // Zeroing first matters: seq_ind and big_ind are not assigned below, and 0 leaves those two
    // values non-NULL.
    RowSet r{};
    // Keys start at 1000, clear of the seeds' -1 to -3, so no set meets a duplicate key.
    r.id = 1000 + i;
    // Sets 5, 102, 199 and so on have a NULL _id. The remainders tested here differ from field to
    // field, so NULLs fall in varying combinations across the sets.
    r.id_ind = i % 97 == 5 ? SQL_NULL_DATA : 0;
    // seq stays non-NULL and unique, since stored() finds each document by it.
    r.seq = i;
    // Set 11 gets 2,000 times 'l' followed by "11". The number comes last, so a text cut short or
    // taken from another set shows up in the comparison.
    const std::string name = i % 11 == 0 ? std::string(2000, static_cast<char>('a' + i % 26)) + std::to_string(i)
                                         : "n" + std::to_string(i);
    std::snprintf(r.name, sizeof r.name, "%s", name.c_str());
    r.name_ind = i % 7 == 3 ? SQL_NULL_DATA : SQL_NTS;
    // Set 3 gives 5000000003, which does not fit in 32 bits, while set 4 gives plain 4; large and
    // small values alternate within one array.
    r.big = i % 3 == 0 ? 5000000000LL + i : i;
    // Multiples of a quarter are exact in binary, so no rounding can blur the comparison of texts.
    r.amount = i * 0.25;
    r.amount_ind = i % 5 == 1 ? SQL_NULL_DATA : 0;
    // The fraction field counts nanoseconds, so set 7 gives 7,000,000, which is 7 ms. Whole
    // milliseconds are what a BSON date can hold, and a day from 1 to 28 is valid in any month.
    r.at = {2021, 3, static_cast<SQLUSMALLINT>(1 + i % 28), 5, 6, 7, static_cast<SQLUINTEGER>((i % 1000) * 1000000)};
    r.at_ind = i % 4 == 2 ? SQL_NULL_DATA : 0;
    return r;
}

// Fixture for the tests that share one server and one driver connection. It writes through ODBC on
// `connection` and reads back through the separate libmongoc client in `documents`, so what the
// driver claims is checked against what the collection holds.
class LiveInsertArray : public tv::testing::LiveFixture {
protected:
    LiveInsertArray() : LiveFixture("insarr") {}
    void SetUp() override {
        LiveFixture::SetUp();
        // Returning from the base SetUp does not end this one, so the connection is attempted only
        // once ready() confirms the base has what it needs.
        if (!ready()) return;
        // Three matches the number of seed documents that each test puts in a new collection
        // before it prepares its INSERT.
        connect_plain({"Preview = 3"});
    }

    // Call this before SQLPrepare, so that the seeds are there for the driver to sample. Their
    // negative seq values never meet those of the sets, which count from 0.
    void seed(const std::string& collection) {
        for (const char* json : seeds) documents->insert_json(database, collection.c_str(), json);
    }

    // The collection's documents by their seq field, each as its text.
    std::map<long, std::string> stored(const std::string& collection) {
        std::map<long, std::string> out;
        mongoc_collection_t* c = mongoc_client_get_collection(documents->client, database.c_str(), collection.c_str());
        bson_t filter = BSON_INITIALIZER;
        mongoc_cursor_t* cursor = tv::testing::find_each_once(c, &filter);
        const bson_t* doc = nullptr;
        while (mongoc_cursor_next(cursor, &doc)) {
            bson_iter_t it;
            // A document without a seq is filed under -100, a key no seed or set uses, so it
            // surfaces as an unexpected entry instead of being dropped.
            const long seq = bson_iter_init_find(&it, doc, "seq") ? static_cast<long>(bson_iter_as_int64(&it)) : -100;
            // emplace refuses a key already present, so a set written twice is reported here;
            // plain assignment would let the second document hide the first. The text is made
            // inside the loop because doc is valid only until the cursor moves on.
            EXPECT_TRUE(out.emplace(seq, document_text(doc)).second) << "two documents of seq " << seq;
        }
        bson_error_t error;
        // The loop ends in the same way at the last document and at a failed read, so the error
        // has to be asked for afterwards; otherwise a broken read would pass for a smaller
        // collection.
        EXPECT_FALSE(mongoc_cursor_error(cursor, &error)) << error.message;
        mongoc_cursor_destroy(cursor);
        mongoc_collection_destroy(c);
        return out;
    }

    std::string diags(SQLHSTMT stmt) { return describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt)); }

    // snprintf cuts the statement at 199 characters. The fixed part takes about seventy, which
    // leaves ample room for the short collection names used here.
    std::string sql_for(const std::string& collection) {
        char sql[200];
        std::snprintf(sql, sizeof sql, insert_sql, collection.c_str());
        return sql;
    }

    // Binds the six parameters of insert_sql row-wise over `rows`, the
    // buffers reached through the bind offset.
    void bind_row_wise(SQLHSTMT stmt, RowSet* base) {
        // The bind type doubles as the stride: set i is read at the bound address plus i *
        // sizeof(RowSet), for the values and the indicators alike.
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_BIND_TYPE, as_value(sizeof(RowSet)), 0), SQL_SUCCESS);
        RowSet* r = base;
        SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &r->id, 0, &r->id_ind);
        SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &r->seq, 0, &r->seq_ind);
        // The column size leaves out the terminator, while the buffer length is the whole field.
        SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, sizeof r->name - 1, 0, r->name,
                         sizeof r->name, &r->name_ind);
        SQLBindParameter(stmt, 4, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &r->big, 0, &r->big_ind);
        SQLBindParameter(stmt, 5, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &r->amount, 0, &r->amount_ind);
        // 23 characters with 3 fraction digits is the width of "2021-03-01 05:06:07.000", so the
        // milliseconds of row_set are declared as part of the parameter.
        ASSERT_EQ(SQLBindParameter(stmt, 6, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3, &r->at,
                                   0, &r->at_ind),
                  SQL_SUCCESS)
            << diags(stmt);
    }

    // Every set run alone: the documents the per-set path leaves.
    void insert_one_by_one(const std::string& collection, int n) {
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
        ASSERT_EQ(SQLPrepare(stmt, sql_text(sql_for(collection)), SQL_NTS), SQL_SUCCESS) << diags(stmt);
        RowSet r{};
        bind_row_wise(stmt, &r);
        for (int i = 0; i < n; ++i) {
            // Assigning into r overwrites the very storage that was bound, so the next execution
            // reads the new set without binding again.
            r = row_set(i);
            // A plain SQL_SUCCESS is demanded, so even a warning fails here: none of the values
            // from row_set may be truncated or altered on the way.
            ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << "set " << i << ": " << diags(stmt);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
};

// Column-wise buffers placed `offset` bytes past where they are bound, so
// that the bind offset is what finds them.
struct ColumnBuffers {
    // 64 is a multiple of the alignment of the types stored, so typed access past the offset
    // remains aligned.
    static constexpr SQLULEN offset = 64;
    std::vector<std::vector<char>> store;
    // Returns the address to bind, which lies `offset` bytes before the first element. Adding
    // further columns may relocate the inner vectors, but a moved vector keeps its heap block, so
    // pointers handed out earlier stay valid.
    char* column(size_t element, size_t n) {
        // Two SQLINTEGER elements, for example, take 64 + 4 * 2 = 72 bytes.
        store.emplace_back(offset + element * n);
        return store.back().data();
    }
    // Turns a bound address into the place of element i, counted in units of T after the offset.
    // With T = char the caller has to scale i by the field width itself, as is done for the names.
    template <class T>
    T* at(char* bound, size_t i) {
        return reinterpret_cast<T*>(bound + offset) + i;
    }
};

// An array writes the documents its sets would write each alone, byte for
// byte but for the identities the server makes: arrays of one and two
// sets, and arrays that fill one send and cross into a third.
TEST_F(LiveInsertArray, ArraysWriteWhatEachSetWritesAlone) {
    // With a thousand sets to a send, 1000 fills one exactly and 2500 runs as 1000, 1000 and 500.
    for (const int n : {1, 2, 1000, 2500}) {
        const std::string single = "single_" + std::to_string(n);
        seed(single);
        insert_one_by_one(single, n);
        const std::map<long, std::string> expected = stored(single);
        // The three seeds are counted too. Checking the reference first keeps an incomplete one
        // from being taken as the standard for the arrays.
        ASSERT_EQ(expected.size(), static_cast<size_t>(n) + 3);

        for (const bool row_wise : {true, false}) {
            SCOPED_TRACE(std::to_string(n) + (row_wise ? " sets bound by row" : " sets bound by column"));
            const std::string collection = std::string(row_wise ? "rows_" : "columns_") + std::to_string(n);
            seed(collection);
            SQLHSTMT stmt = SQL_NULL_HSTMT;
            ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
            ASSERT_EQ(SQLPrepare(stmt, sql_text(sql_for(collection)), SQL_NTS), SQL_SUCCESS) << diags(stmt);
            // 99 is no ODBC parameter status, whereas SQL_PARAM_SUCCESS is 0; a status the driver
            // left unwritten in a zeroed array would pass for success.
            std::vector<SQLUSMALLINT> statuses(n, 99);
            SQLULEN processed = 0;
            ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, as_value(n), 0), SQL_SUCCESS);
            ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses.data(), 0), SQL_SUCCESS);
            ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);

            // One row more than there are sets: the bound row 0 stays zeroed and the sets begin at
            // row 1. Were the bind offset ignored, the zeroed row would be sent and the last set
            // would be missing.
            std::vector<RowSet> by_row(n + 1);
            ColumnBuffers columns;
            SQLULEN offset = 0;
            if (row_wise) {
                for (int i = 0; i < n; ++i) by_row[i + 1] = row_set(i);
                offset = sizeof(RowSet);
                bind_row_wise(stmt, by_row.data());
            } else {
                char* ids = columns.column(sizeof(SQLINTEGER), n);
                char* seqs = columns.column(sizeof(SQLINTEGER), n);
                char* names = columns.column(sizeof(RowSet::name), n);
                char* bigs = columns.column(sizeof(SQLBIGINT), n);
                char* amounts = columns.column(sizeof(double), n);
                char* ats = columns.column(sizeof(SQL_TIMESTAMP_STRUCT), n);
                std::vector<char*> indicators;
                // Each parameter has its own indicator array, since column-wise binding steps
                // values and indicators separately.
                for (int k = 0; k < 6; ++k) indicators.push_back(columns.column(sizeof(SQLLEN), n));
                for (int i = 0; i < n; ++i) {
                    const RowSet r = row_set(i);
                    *columns.at<SQLINTEGER>(ids, i) = r.id;
                    *columns.at<SQLINTEGER>(seqs, i) = r.seq;
                    // The index is in bytes here: the name of set 2 begins at 2 * 2100 = 4200 past
                    // the offset.
                    std::memcpy(columns.at<char>(names, i * sizeof r.name), r.name, sizeof r.name);
                    *columns.at<SQLBIGINT>(bigs, i) = r.big;
                    *columns.at<double>(amounts, i) = r.amount;
                    *columns.at<SQL_TIMESTAMP_STRUCT>(ats, i) = r.at;
                    // Listed in parameter order, so that indicators[k] belongs to parameter k + 1
                    // in the bindings below.
                    const SQLLEN inds[6] = {r.id_ind, r.seq_ind, r.name_ind, r.big_ind, r.amount_ind, r.at_ind};
                    for (int k = 0; k < 6; ++k) *columns.at<SQLLEN>(indicators[k], i) = inds[k];
                }
                offset = ColumnBuffers::offset;
                // By column, the stride of a fixed-length type is the size of its C type, and for
                // text it is the buffer length given at binding. That is why parameter 3 must pass
                // the full sizeof(RowSet::name).
                ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_BIND_TYPE, SQL_PARAM_BIND_BY_COLUMN, 0), SQL_SUCCESS);
                auto ind = [&](int k) { return reinterpret_cast<SQLLEN*>(indicators[k]); };
                SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, ind(0));
                SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, seqs, 0, ind(1));
                SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, sizeof(RowSet::name) - 1, 0, names,
                                 sizeof(RowSet::name), ind(2));
                SQLBindParameter(stmt, 4, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, bigs, 0, ind(3));
                SQLBindParameter(stmt, 5, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, amounts, 0, ind(4));
                SQLBindParameter(stmt, 6, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3, ats, 0,
                                 ind(5));
            }
            // The attribute keeps the address of `offset`, and its value is added to both the
            // value and the indicator addresses at execution. Both kinds of buffer therefore have
            // to start the same distance past their bound address.
            ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
            ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << diags(stmt);
            SQLLEN count = -1;
            ASSERT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS);
            // For an array the row count is the total over its sets, not that of the last one.
            EXPECT_EQ(count, n);
            EXPECT_EQ(processed, static_cast<SQLULEN>(n));
            EXPECT_EQ(std::count(statuses.begin(), statuses.end(), SQL_PARAM_SUCCESS), n);
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);

            const std::map<long, std::string> written = stored(collection);
            // Equal sizes together with every expected seq being found below means that the array
            // wrote no extra documents either.
            ASSERT_EQ(written.size(), expected.size());
            for (const auto& [seq, text] : expected) {
                const auto found = written.find(seq);
                ASSERT_NE(found, written.end()) << "no document of seq " << seq;
                // Sets with a NULL _id get a different ObjectId in each collection. They still
                // compare equal because document_text does not show ObjectIds.
                EXPECT_EQ(found->second, text) << "seq " << seq;
            }
        }
    }
}

// Sets the server refuses (a key taken before the array, a key an earlier
// set of the array took, in different sends), a set the driver cannot
// convert and a set the application passes over: each is told in its own
// status and diagnostic, in the order of the sets; every other set is
// written, those after a refused one too.
TEST_F(LiveInsertArray, RefusedAndUnconvertibleSetsFailAlone) {
    // 2500 sets make three sends, so the failures below fall in the first and the second, and the
    // third consists of good sets alone.
    constexpr int n = 2500;
    seed("mixed");
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
    ASSERT_EQ(SQLPrepare(stmt, sql_text("INSERT INTO mixed (_id, seq, name) VALUES (?, ?, ?)"), SQL_NTS), SQL_SUCCESS)
        << diags(stmt);
    // A vector of fixed-size arrays is one contiguous block, with the 16-byte stride that the
    // buffer length of parameter 1 announces.
    std::vector<std::array<char, 16>> ids(n);
    std::vector<SQLINTEGER> seqs(n);
    std::vector<std::array<char, 32>> names(n);
    std::vector<SQLLEN> id_lengths(n, SQL_NTS), name_lengths(n, SQL_NTS);
    std::vector<SQLUSMALLINT> operations(n, SQL_PARAM_PROCEED), statuses(n, 99);
    for (int i = 0; i < n; ++i) {
        // The keys are bound as text although the column is an INTEGER. That makes it possible to
        // hand the driver a value that does not convert, such as "12x" below.
        std::snprintf(ids[i].data(), ids[i].size(), "%d", 1000 + i);
        seqs[i] = i;
        std::snprintf(names[i].data(), names[i].size(), "m%d", i);
    }
    // Sets numbered from 1, as the diagnostics name them.
    std::snprintf(ids[2].data(), ids[2].size(), "-1");          // set 3: a seed's key
    // Index 3 holds "1003", so the server meets the same key twice within one send and has to
    // refuse the later one while carrying on with the rest.
    std::snprintf(ids[4].data(), ids[4].size(), "1003");        // set 5: set 4's key, in the same send
    // This one fails in the driver's own conversion, so its diagnostic must be merged in set order
    // with those that come back from the server.
    std::snprintf(ids[1199].data(), ids[1199].size(), "12x");   // set 1200: no integer
    // Index 9 holds "1009" and went out with the first send; index 1499 belongs to the second, so
    // the clash spans two sends.
    std::snprintf(ids[1499].data(), ids[1499].size(), "1009");  // set 1500: set 10's key
    operations[1999] = SQL_PARAM_IGNORE;                        // set 2000
    SQLULEN processed = 0;
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, as_value(n), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses.data(), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_OPERATION_PTR, operations.data(), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
    SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 0, 0, ids.data(), 16, id_lengths.data());
    // A null indicator pointer means that no seq is NULL, which is enough for a fixed-length type.
    SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, seqs.data(), 0, nullptr);
    SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 31, 0, names.data(), 32, name_lengths.data());
    // Some sets fail while others are written, which ODBC reports as success with information; the
    // details lie in the statuses and the diagnostic records.
    ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS_WITH_INFO) << diags(stmt);

    const std::map<int, std::string> failed = {{3, "23000"}, {5, "23000"}, {1200, "22018"}, {1500, "23000"}};
    std::vector<std::pair<SQLLEN, std::string>> records;
    // Records are numbered from 1, and the call stops succeeding once there are no more. Reading
    // them does not clear them, so diags() can still print them below.
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[6] = "";
        SQLINTEGER native = 0;
        SQLCHAR message[512] = "";
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, i, state, &native, message, sizeof message, &length)))
            break;
        SQLLEN set = 0;
        // The row number field of a record carries the number of the parameter set, which ties
        // each diagnostic to its status element.
        SQLGetDiagField(SQL_HANDLE_STMT, stmt, i, SQL_DIAG_ROW_NUMBER, &set, 0, nullptr);
        records.emplace_back(set, reinterpret_cast<char*>(state));
        // 11000 is MongoDB's code for a duplicate key, so a refusal by the server must keep the
        // native code beside the general SQLSTATE.
        if (std::string(reinterpret_cast<char*>(state)) == "23000") {
            EXPECT_EQ(native, 11000) << message;
        }
    }
    const std::vector<std::pair<SQLLEN, std::string>> expected_records = {
        {3, "23000"}, {5, "23000"}, {1200, "22018"}, {1500, "23000"}};
    // Vectors are compared, so the order of the records counts as well as their content, and an
    // extra or a repeated record fails too.
    EXPECT_EQ(records, expected_records) << diags(stmt);

    SQLLEN count = -1;
    ASSERT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS);
    // Four failed sets and one ignored set leave 2495 rows. The processed count below still
    // includes all five, since it tells how far the array was worked through.
    EXPECT_EQ(count, n - 5);
    EXPECT_EQ(processed, static_cast<SQLULEN>(n));
    std::set<long> expected_seqs = {-1, -2, -3};
    for (int i = 0; i < n; ++i) {
        const int set = i + 1;
        // The ignored set needs its own case: it is not in `failed`, yet it must read as unused,
        // not as written.
        const SQLUSMALLINT want = failed.count(set) ? SQL_PARAM_ERROR
                                  : set == 2000     ? SQL_PARAM_UNUSED
                                                    : SQL_PARAM_SUCCESS;
        EXPECT_EQ(statuses[i], want) << "set " << set;
        if (want == SQL_PARAM_SUCCESS) expected_seqs.insert(i);
    }
    std::set<long> seqs_stored;
    for (const auto& [seq, text] : stored("mixed")) seqs_stored.insert(seq);
    // The collection should hold 2495 sets and 3 seeds. Comparing seq values also shows that the
    // sets after a refused one arrived.
    EXPECT_EQ(seqs_stored, expected_seqs);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

// A server that stops answering part-way through an array: the call ends
// by the query time-out, the sets the server confirmed are SUCCESS and
// counted, the sets of the send it left unanswered are ERROR, and the sets
// never sent are UNUSED and absent.
TEST(LiveInsertArraySilentServer, ConfirmedSetsAreCountedAndTheRestTold) {
    TV_REQUIRE_TEST_SERVER(plain, ServerKind::Plain);
    (void)plain; // the fixtures' server stays untouched: this test stops its own
    // Declared before the client and the connection, so it is destroyed after them and they can
    // close against a server that still exists.
    tv::testing::PrivateServer server;
    ASSERT_TRUE(server.started);
    const std::string database = tv::testing::unique_name("silent_insert");
    tv::testing::DocumentClient documents(server.uri);
    for (const char* json : seeds) documents.insert_json(database, "big", json);
    OdbcConfig config;
    config.add_dsn("private", {"Server = 127.0.0.1:" + std::to_string(server.port), "Database = " + database,
                               "Preview = 3"});
    OdbcConnection c;
    ASSERT_EQ(c.connect("private"), SQL_SUCCESS) << describe(c.diags());
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c.dbc, &stmt), SQL_SUCCESS);
    // Short, so that the test ends soon, yet far below the limit checked at the end; a wait that
    // ignores this setting stands out clearly.
    constexpr SQLULEN timeout_s = 2;
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, as_value(timeout_s), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLPrepare(stmt, sql_text("INSERT INTO big (_id, seq, name) VALUES (?, ?, ?)"), SQL_NTS), SQL_SUCCESS);
    // Twenty sends of a thousand give the watcher time to notice the second one before the array
    // is finished.
    constexpr int n = 20000;
    std::vector<SQLINTEGER> ids(n), seqs(n);
    std::vector<std::array<char, 64>> names(n);
    std::vector<SQLUSMALLINT> statuses(n, 99);
    for (int i = 0; i < n; ++i) {
        ids[i] = seqs[i] = i;
        std::snprintf(names[i].data(), names[i].size(), "row %d of a long enough text", i);
    }
    std::vector<SQLLEN> name_lengths(n, SQL_NTS);
    SQLULEN processed = 0;
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, as_value(n), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses.data(), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
    SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids.data(), 0, nullptr);
    SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, seqs.data(), 0, nullptr);
    SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 63, 0, names.data(), 64, name_lengths.data());

    // The server is stopped once a row of the second send is in the
    // collection: the first send's answer was read by then (the second is
    // sent after it). Stopped at the first send alone, a server that wrote
    // it but had not yet answered would leave nothing confirmed.
    std::atomic<bool> stopped{false}, done{false};
    // The watcher uses the documents client while the main thread is inside SQLExecute. A mongoc
    // client must not be used by two threads at once, so the main thread leaves it alone until the
    // join.
    std::thread watcher([&] {
        mongoc_collection_t* coll = mongoc_client_get_collection(documents.client, database.c_str(), "big");
        bson_t filter = BSON_INITIALIZER;
        // `done` ends the polling when the array finishes before the threshold is seen; without it
        // the join below would wait forever.
        while (!done) {
            // The threshold is 3 seeds + 1000 rows of the first send + 1 of the second = 1004. A
            // failed count returns -1, which is below it, and the loop simply tries again.
            if (mongoc_collection_count_documents(coll, &filter, nullptr, nullptr, nullptr, nullptr) >=
                static_cast<int64_t>(std::size(seeds)) + 1001) {
                // SIGSTOP freezes the process but leaves its sockets open, so the driver meets
                // silence and not a closed connection; only a time-out can end its wait.
                server.signal(SIGSTOP);
                stopped = true;
                break;
            }
        }
        mongoc_collection_destroy(coll);
    });
    const auto start = std::chrono::steady_clock::now();
    const SQLRETURN rc = SQLExecute(stmt);
    const auto waited = std::chrono::steady_clock::now() - start;
    done = true;
    watcher.join();
    // Read before SQLRowCount, because a further ODBC call on the statement clears the diagnostics
    // of the execution.
    const std::string told = describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt));
    SQLLEN count = -1;
    SQLRowCount(stmt, &count);
    // Resumed before the first assertion that could leave the test, so a failure does not leave a
    // frozen server behind; the reads further down also need it answering.
    server.signal(SIGCONT);
    ASSERT_TRUE(stopped) << "the array was written before the server could be stopped";

    EXPECT_TRUE(rc == SQL_SUCCESS_WITH_INFO || rc == SQL_ERROR) << rc;
    // HYT00 is an expired time-out and 08S01 a failed communication link. Either may describe a
    // server that went silent.
    EXPECT_TRUE(told.find("HYT00") != std::string::npos || told.find("08S01") != std::string::npos) << told;
    // Ties the number in the message to SQLRowCount, so an application reading either one learns
    // the same count.
    EXPECT_NE(told.find(std::to_string(count) + " rows of the parameter array were written"), std::string::npos)
        << told;
    // The sets run in sends of a thousand: a prefix confirmed, the send
    // after it unanswered, the rest never sent.
    const long confirmed = std::count(statuses.begin(), statuses.end(), SQL_PARAM_SUCCESS);
    EXPECT_EQ(confirmed, count);
    EXPECT_EQ(confirmed % 1000, 0);
    // The unanswered send counts as processed, the unsent ones do not. With 1000 sets confirmed,
    // 2000 are processed: 1 to 1000 succeed, 1001 to 2000 are errors and 2001 to 20000 are unused.
    EXPECT_EQ(processed, static_cast<SQLULEN>(confirmed + 1000));
    // ASSERT stops at the first wrong status, where EXPECT could print up to 20,000 failures.
    for (int i = 0; i < n; ++i) {
        const SQLUSMALLINT want = i < confirmed          ? SQL_PARAM_SUCCESS
                                  : i < confirmed + 1000 ? SQL_PARAM_ERROR
                                                         : SQL_PARAM_UNUSED;
        ASSERT_EQ(statuses[i], want) << "set " << i + 1;
    }
    // Loose on purpose (a loaded machine): seconds, not the library's
    // five-minute socket time-out.
    const long waited_ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
    // The limit is (2 + 10) * 1000 = 12,000 ms.
    EXPECT_LT(waited_ms, static_cast<long>(timeout_s + 10) * 1000);
    std::printf("[ silent server ] %ld rows confirmed, returned after %ld ms\n", confirmed, waited_ms);

    // Every confirmed set is in the collection, no set that was not sent.
    const auto present = documents.fields(database, "big", R"({"seq": {"$gte": 0}})", {"seq"});
    std::set<long> seqs_stored;
    for (const std::string& s : present) seqs_stored.insert(std::stol(s));
    for (long i = 0; i < confirmed; ++i) ASSERT_TRUE(seqs_stored.count(i)) << "confirmed set " << i + 1 << " missing";
    // The fate of the unanswered send is open: the server may have written some, all or none of
    // it. Rows from `confirmed` up to `confirmed` + 999 are therefore accepted whether present or
    // absent.
    for (const long s : seqs_stored) EXPECT_LT(s, confirmed + 1000) << "a set never sent was written";
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    documents.drop(database);
}

// One prepared INSERT executed again and again while its bindings change
// between the executions: the bind offset moved to other rows, parameters
// rebound to other C types, a text that is no UTF-8, a text holding a NUL
// byte, a key already taken. Each execution as an array leaves the
// documents, statuses and diagnostics that its sets leave each alone.
TEST_F(LiveInsertArray, ExecutionsFollowBindingsChangedBetweenThem) {
    // Holds seq in three C types and name in two, so that a parameter can be rebound to another
    // form of the same value. Both forms of name share one indicator, which works because it is a
    // terminator mark, a NULL mark or the one byte count used with narrow text.
    struct Row {
        SQLINTEGER id;
        SQLLEN id_ind;
        SQLINTEGER seq;
        double seq_double;
        char seq_text[16];
        SQLLEN seq_ind;
        char name[40];
        SQLWCHAR wide_name[40];
        SQLLEN name_ind;
    };
    constexpr int n = 4;
    enum class SeqAs { integer, real, text };
    struct Execution {
        const char* what;
        int block;  // the rows the bind offset reaches
        SeqAs seq_as;
        bool wide_name;
    };
    // The position in this table is the k that fill() tests for its special rows, so reordering or
    // inserting entries moves those cases to other executions.
    const Execution executions[] = {
        {"integers and narrow text", 0, SeqAs::integer, false},
        {"the bind offset moved", 1, SeqAs::integer, false},
        {"seq as double, name as wide text", 0, SeqAs::real, true},
        {"seq as text, name narrow again", 1, SeqAs::text, false},
    };
    // The values of execution k's set i.
    auto fill = [](Row* r, int k, int i) {
        *r = Row{};
        // Execution 3, set 2 gives 32. Blocks of ten keep the values of the four executions apart,
        // so each document can be traced to its set.
        const int seq = 10 * k + i;
        r->id = 100 + seq;
        r->seq = seq;
        // Only execution 2 binds the double, so the one fraction sent is 23.5; stored() files that
        // document under 23.
        r->seq_double = seq + (i == 3 ? 0.5 : 0.0); // a fraction, kept in an INTEGER column
        // Becomes "x32", which is no number. It is read only when seq is bound as text, in
        // execution 3.
        std::snprintf(r->seq_text, sizeof r->seq_text, i == 2 && k == 3 ? "x%d" : "%d", seq);
        r->seq_ind = SQL_NTS;
        // The length grows with seq, so each set has a text of its own size. Up to seq 31 it fits
        // the 39 characters; 32 and 33 are cut to 39 by the snprintf below.
        const std::string name = "name " + std::to_string(seq) + " " + std::string(static_cast<size_t>(seq), 'z');
        std::snprintf(r->name, sizeof r->name, "%s", name.c_str());
        // The loop stops at 39 characters, so the last element keeps the zero from Row{} and the
        // wide text is terminated.
        for (size_t c = 0; c < name.size() && c < 39; ++c) r->wide_name[c] = static_cast<SQLWCHAR>(name[c]);
        r->name_ind = SQL_NTS;
        if (i == 1 && k == 0) r->id = -1;                          // a seed's key
        // 0xC3 opens a two-byte sequence and 0x28 cannot continue one. The seven bytes copied
        // include the terminator, so the text ends after "bad".
        if (i == 2 && k == 1) std::memcpy(r->name, "\xC3\x28 bad", 7); // no UTF-8
        if (i == 0 && k == 1) {
            std::memcpy(r->name, "ab\0cd", 5); // a NUL byte inside, counted
            // With SQL_NTS the text would end at the NUL after "ab"; the counted length makes all
            // five bytes part of the value.
            r->name_ind = 5;
        }
        if (i == 3 && k == 1) r->name_ind = SQL_NULL_DATA;
        // _id is then the server's ObjectId, which differs between the two collections but does
        // not show in the text that stored() returns.
        if (i == 0 && k == 2) r->id_ind = SQL_NULL_DATA; // the server makes the identity
    };

    struct Told {
        std::vector<SQLUSMALLINT> statuses;
        std::vector<std::string> diagnostics; // "set: state message"
    };
    // A server message names the collection: each side's is named alike.
    auto same_names = [](std::string text, const std::string& collection) {
        for (size_t at; (at = text.find(collection)) != std::string::npos;) text.replace(at, collection.size(), "C");
        return text;
    };
    std::map<std::string, std::vector<Told>> told;
    std::map<std::string, std::map<long, std::string>> documents_of;
    for (const bool as_array : {false, true}) {
        const std::string collection = as_array ? "rebound_array" : "rebound_single";
        SCOPED_TRACE(collection);
        seed(collection);
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
        const std::string sql = "INSERT INTO " + collection + " (_id, seq, name) VALUES (?, ?, ?)";
        ASSERT_EQ(SQLPrepare(stmt, sql_text(sql), SQL_NTS), SQL_SUCCESS) << diags(stmt);
        // Two blocks of n rows: executions 0 and 2 use the first, 1 and 3 the second.
        std::vector<Row> rows(2 * n);
        SQLULEN offset = 0;
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_BIND_TYPE, as_value(sizeof(Row)), 0), SQL_SUCCESS);
        // Set once for all executions. Assigning to `offset` afterwards is enough, since the
        // driver reads the variable at each execution.
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
        Row* r = rows.data();
        // Parameter 1 is never bound again, so it has to go on following the offset while
        // parameters 2 and 3 change around it.
        ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &r->id, 0, &r->id_ind),
                  SQL_SUCCESS);
        for (int k = 0; k < static_cast<int>(std::size(executions)); ++k) {
            const Execution& e = executions[k];
            SCOPED_TRACE(e.what);
            // Only the block in use is refilled; the other keeps the rows of an earlier execution.
            // A stale offset would send those again and show up as duplicate keys or wrong texts.
            for (int i = 0; i < n; ++i) fill(&rows[static_cast<size_t>(e.block * n + i)], k, i);
            if (e.seq_as == SeqAs::integer)
                SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &r->seq, 0, nullptr);
            else if (e.seq_as == SeqAs::real)
                SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_INTEGER, 0, 0, &r->seq_double, 0, nullptr);
            else
                SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 0, 0, r->seq_text,
                                 sizeof r->seq_text, &r->seq_ind);
            // The bindings always name row 0, whatever the block; reaching the right rows is left
            // to the offset.
            ASSERT_EQ(e.wide_name ? SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 39, 0,
                                                     r->wide_name, sizeof r->wide_name, &r->name_ind)
                                  : SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 39, 0, r->name,
                                                     sizeof r->name, &r->name_ind),
                      SQL_SUCCESS)
                << diags(stmt);
            Told t;
            if (as_array) {
                // 99 is no valid status, so an element the driver skips cannot match the one
                // recorded for the set run alone.
                t.statuses.assign(n, 99);
                // For block 1 this is 4 * sizeof(Row), the start of the fifth row.
                offset = static_cast<SQLULEN>(e.block * n) * sizeof(Row);
                ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, as_value(n), 0), SQL_SUCCESS);
                ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, t.statuses.data(), 0), SQL_SUCCESS);
                // The return code is not checked because several executions contain sets meant to
                // fail; the statuses and diagnostics collected next carry the outcome.
                SQLExecute(stmt);
                for (SQLSMALLINT d = 1;; ++d) {
                    SQLCHAR state[6] = "", message[1024] = "";
                    SQLINTEGER native = 0;
                    SQLSMALLINT length = 0;
                    if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, d, state, &native, message,
                                                     sizeof message, &length)))
                        break;
                    SQLLEN set = 0;
                    SQLGetDiagField(SQL_HANDLE_STMT, stmt, d, SQL_DIAG_ROW_NUMBER, &set, 0, nullptr);
                    // A parameter that does not convert names its set, as
                    // the set's own execution has no set to name.
                    std::string text = reinterpret_cast<char*>(message);
                    const std::string of_set = " of parameter set " + std::to_string(set);
                    if (const size_t at = text.find(of_set); at != std::string::npos) text.erase(at, of_set.size());
                    t.diagnostics.push_back(std::to_string(set) + ": " + reinterpret_cast<char*>(state) + " " +
                                            same_names(text, collection));
                }
                // Back to one set and no status array. `t` ends with this pass of the loop, and
                // the attribute would otherwise keep pointing into its freed vector.
                ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, as_value(1), 0), SQL_SUCCESS);
                ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0), SQL_SUCCESS);
            } else {
                for (int i = 0; i < n; ++i) {
                    // Moves the offset to one row at a time: block 1, set 2 is row 1 * 4 + 2 = 6.
                    offset = static_cast<SQLULEN>(e.block * n + i) * sizeof(Row);
                    const SQLRETURN rc = SQLExecute(stmt);
                    // Translates the return code of a single execution into the status an array
                    // reports for the same set, so the two lists compare directly.
                    t.statuses.push_back(rc == SQL_SUCCESS             ? SQL_PARAM_SUCCESS
                                         : rc == SQL_SUCCESS_WITH_INFO ? SQL_PARAM_SUCCESS_WITH_INFO
                                                                       : SQL_PARAM_ERROR);
                    // A lone execution has no set number of its own, so the set's place in the
                    // array, counted from 1, is put in front to match the array's records.
                    for (const tv::testing::Diag& d : tv::testing::diagnostics(SQL_HANDLE_STMT, stmt))
                        t.diagnostics.push_back(std::to_string(i + 1) + ": " + d.sqlstate + " " +
                                                same_names(d.message, collection));
                }
            }
            told[collection].push_back(t);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        documents_of[collection] = stored(collection);
    }

    const std::vector<Told>& alone = told["rebound_single"];
    const std::vector<Told>& arrays = told["rebound_array"];
    ASSERT_EQ(alone.size(), arrays.size());
    for (size_t k = 0; k < alone.size(); ++k) {
        SCOPED_TRACE(executions[k].what);
        EXPECT_EQ(arrays[k].statuses, alone[k].statuses);
        EXPECT_EQ(arrays[k].diagnostics, alone[k].diagnostics);
    }
    // The cases meant to fail and warn did, so the comparison covers them.
    EXPECT_EQ(alone[0].statuses[1], SQL_PARAM_ERROR);
    // The text that is no UTF-8, in execution 1, set index 2.
    EXPECT_EQ(alone[1].statuses[2], SQL_PARAM_ERROR);
    // The "x32" bound to an INTEGER parameter, in execution 3, set index 2.
    EXPECT_EQ(alone[3].statuses[2], SQL_PARAM_ERROR);
    const auto& expected = documents_of["rebound_single"];
    const auto& written = documents_of["rebound_array"];
    // 3 seeds + 16 sets - 3 failures = 16 documents.
    EXPECT_EQ(expected.size(), 3u + 4 * n - 3);
    ASSERT_EQ(written.size(), expected.size());
    for (const auto& [seq, text] : expected) {
        const auto found = written.find(seq);
        ASSERT_NE(found, written.end()) << "no document of seq " << seq;
        EXPECT_EQ(found->second, text) << "seq " << seq;
    }
}

} // namespace

namespace {

// Texts into a field the sample saw holding ObjectIds: a text that spells
// one is written as the ObjectId, any other text as the text it is, as
// each set alone writes it; narrow and wide text, of several lengths.
TEST_F(LiveInsertArray, TextsIntoObjectIdFieldsTakeTheFormEachSetAloneWrites) {
    // Every seed holds an ObjectId in ref, so that is the type the driver finds for the field the
    // texts are bound to.
    const char* const oid_seeds[] = {
        R"({"_id": {"$oid": "5f0000000000000000000001"}, "seq": -1, "ref": {"$oid": "5f00000000000000000000a1"}})",
        R"({"_id": {"$oid": "5f0000000000000000000002"}, "seq": -2, "ref": {"$oid": "5f00000000000000000000a2"}})",
        R"({"_id": {"$oid": "5f0000000000000000000003"}, "seq": -3, "ref": {"$oid": "5f00000000000000000000a3"}})",
    };
    // Two texts of 24 hex digits, in lower and upper case, are identifiers. The others are
    // ordinary words, one digit too few, nothing at all and one digit too many.
    const char* const refs[] = {"64a1b2c3d4e5f60718293a4b", "64A1B2C3D4E5F60718293A4C", "not an identifier",
                                "64a1b2c3d4e5f60718293a4", "", "64a1b2c3d4e5f60718293a4b0"};
    constexpr int n = static_cast<int>(std::size(refs));
    struct Row {
        SQLINTEGER seq;
        char ref[32];
        SQLWCHAR wide_ref[32];
        SQLLEN ref_ind;
    };
    std::map<std::string, std::map<long, std::string>> documents_of;
    for (const bool wide : {false, true}) {
        for (const bool as_array : {false, true}) {
            const std::string collection =
                std::string(as_array ? "oids_array" : "oids_single") + (wide ? "_wide" : "_narrow");
            SCOPED_TRACE(collection);
            for (const char* json : oid_seeds) documents->insert_json(database, collection.c_str(), json);
            std::vector<Row> rows(n);
            for (int i = 0; i < n; ++i) {
                rows[i].seq = i;
                std::snprintf(rows[i].ref, sizeof rows[i].ref, "%s", refs[i]);
                // `<=` copies the terminator as well. The longest text has 25 characters, so it
                // fits the 32 elements.
                for (size_t c = 0; c <= std::strlen(refs[i]); ++c) rows[i].wide_ref[c] = static_cast<SQLWCHAR>(refs[i][c]);
                // The NULL indicator overrides whatever the buffer holds, so set 3 is sent as NULL
                // and not as the text at refs[3].
                rows[i].ref_ind = i == 3 ? SQL_NULL_DATA : SQL_NTS;
            }
            SQLHSTMT stmt = SQL_NULL_HSTMT;
            ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
            const std::string sql = "INSERT INTO " + collection + " (seq, ref) VALUES (?, ?)";
            ASSERT_EQ(SQLPrepare(stmt, sql_text(sql), SQL_NTS), SQL_SUCCESS) << diags(stmt);
            ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_BIND_TYPE, as_value(sizeof(Row)), 0), SQL_SUCCESS);
            // The same loop serves both ways: with six sets it runs once over the whole array,
            // with one set it runs six times.
            const int sets = as_array ? n : 1;
            ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, as_value(sets), 0), SQL_SUCCESS);
            for (int first = 0; first < n; first += sets) {
                // The rows are reached by binding again at each start, not through a bind offset
                // as in the earlier tests.
                Row* r = &rows[first];
                SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &r->seq, 0, nullptr);
                ASSERT_EQ(wide ? SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 31, 0,
                                                  r->wide_ref, sizeof r->wide_ref, &r->ref_ind)
                               : SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 31, 0, r->ref,
                                                  sizeof r->ref, &r->ref_ind),
                          SQL_SUCCESS)
                    << diags(stmt);
                ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << diags(stmt);
            }
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
            // The documents, and each ref as stored (stored() hides
            // ObjectIds).
            std::map<long, std::string> texts = stored(collection);
            mongoc_collection_t* c =
                mongoc_client_get_collection(documents->client, database.c_str(), collection.c_str());
            bson_t filter = BSON_INITIALIZER;
            mongoc_cursor_t* cursor = tv::testing::find_each_once(c, &filter);
            const bson_t* doc = nullptr;
            while (mongoc_cursor_next(cursor, &doc)) {
                bson_iter_t seq, ref;
                // A document lacking either field is passed over and keeps just its text from
                // stored().
                if (!bson_iter_init_find(&seq, doc, "seq") || !bson_iter_init_find(&ref, doc, "ref")) continue;
                // Wrapping the value in a document of its own gives canonical JSON that shows the
                // type: {"$oid": ...} for an ObjectId, a bare string for text.
                bson_t one = BSON_INITIALIZER;
                bson_append_value(&one, "ref", 3, bson_iter_value(&ref));
                char* json = bson_as_canonical_extended_json(&one, nullptr);
                // Appends to the entry stored() made under the same seq, so one comparison covers
                // the whole document and the exact form of ref.
                texts[bson_iter_as_int64(&seq)] += std::string(" ") + json;
                // The string was allocated by libbson and is owned by the caller, so it goes back
                // through bson_free.
                bson_free(json);
                bson_destroy(&one);
            }
            mongoc_cursor_destroy(cursor);
            mongoc_collection_destroy(c);
            documents_of[collection] = texts;
        }
        const std::string kind = wide ? "_wide" : "_narrow";
        const auto& expected = documents_of["oids_single" + kind];
        const auto& written = documents_of["oids_array" + kind];
        ASSERT_EQ(expected.size(), 3u + n);
        // Compares whole maps, keys included. Narrow and wide collections are each held against
        // their own single-set reference.
        EXPECT_EQ(written, expected);
        // The comparison covers both forms.
        EXPECT_NE(expected.at(0).find(R"({ "ref" : { "$oid" : "64a1b2c3d4e5f60718293a4b" } })"), std::string::npos)
            << expected.at(0);
        // Bound in upper case, found in lower case: an ObjectId is twelve bytes and keeps no
        // letter case. Had the text been stored as text, it would still read "4C" at the end.
        EXPECT_NE(expected.at(1).find(R"({ "ref" : { "$oid" : "64a1b2c3d4e5f60718293a4c" } })"), std::string::npos)
            << expected.at(1);
        EXPECT_NE(expected.at(2).find(R"({ "ref" : "not an identifier" })"), std::string::npos) << expected.at(2);
    }
}

} // namespace

namespace {

// The values an array writes most (integers, booleans, 64-bit integers,
// doubles, texts) at the edges of their types: each document equals, as
// canonical extended JSON in its field order, the one the same set alone
// writes, and holds the values the test bound.
TEST_F(LiveInsertArray, EdgeValuesOfTheCommonTypesAreWrittenAsEachSetAloneWrites) {
    const char* const typed_seeds[] = {
        R"({"_id": -1, "seq": -1, "k": 1, "flag": true, "big": {"$numberLong": "1"}, "amount": 0.5, "name": "s1"})",
        R"({"_id": -2, "seq": -2, "k": 2, "flag": false, "big": {"$numberLong": "2"}, "amount": 1.5, "name": "s2"})",
        R"({"_id": -3, "seq": -3, "k": 3, "flag": true, "big": {"$numberLong": "3"}, "amount": 2.5, "name": "s3"})",
    };
    // Only name has an indicator, so the five other fields cannot be NULL in this test.
    struct Row {
        SQLINTEGER seq;
        SQLINTEGER k;
        SQLCHAR flag;
        SQLBIGINT big;
        double amount;
        char name[400];
        SQLLEN name_ind;
    };
    const std::string long_text(300, 'w');
    // seq equals the index in this table, which the checks at the end rely on when they look up
    // expected.at(i). Set 2 gives its name by a length of 1 where the others use SQL_NTS.
    const Row cases[] = {
        {0, INT32_MIN, 1, INT64_MAX, -0.0, "", SQL_NTS},
        {1, INT32_MAX, 0, INT64_MIN, 1.7976931348623157e308, "\xC3\xA9 \xC3\xBC \xE4\xB8\xAD", SQL_NTS},
        {2, -1, 1, -1, -2.5, "x", 1},
        {3, 0, 0, 0, 4.9e-324, "", SQL_NTS},
        {4, 7, 1, -5000000000LL, 1e-300, "tail", SQL_NTS},
    };
    constexpr int n = static_cast<int>(std::size(cases));
    // A writable copy, because set 3 gets its 300-character name in the next step and the bindings
    // take non-const addresses.
    std::vector<Row> rows(cases, cases + n);
    std::snprintf(rows[3].name, sizeof rows[3].name, "%s", long_text.c_str());

    std::map<std::string, std::map<long, std::string>> documents_of;
    for (const bool as_array : {false, true}) {
        const std::string collection = as_array ? "edges_array" : "edges_single";
        SCOPED_TRACE(collection);
        documents->insert_json_in_order(database, collection.c_str(),
                                        std::vector<std::string>(std::begin(typed_seeds), std::end(typed_seeds)), 3);
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
        const std::string sql =
            "INSERT INTO " + collection + " (seq, k, flag, big, amount, name) VALUES (?, ?, ?, ?, ?, ?)";
        ASSERT_EQ(SQLPrepare(stmt, sql_text(sql), SQL_NTS), SQL_SUCCESS) << diags(stmt);
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_BIND_TYPE, as_value(sizeof(Row)), 0), SQL_SUCCESS);
        // Stays 0 for the array, which starts at row 0; the single executions move it from row to
        // row.
        SQLULEN offset = 0;
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
        Row* r = rows.data();
        SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &r->seq, 0, nullptr);
        SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &r->k, 0, nullptr);
        // SQL_C_BIT reads one byte holding 0 or 1, hence SQLCHAR for the flag.
        SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_BIT, SQL_BIT, 0, 0, &r->flag, 0, nullptr);
        SQLBindParameter(stmt, 4, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &r->big, 0, nullptr);
        SQLBindParameter(stmt, 5, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &r->amount, 0, nullptr);
        ASSERT_EQ(SQLBindParameter(stmt, 6, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, sizeof r->name - 1, 0, r->name,
                                   sizeof r->name, &r->name_ind),
                  SQL_SUCCESS)
            << diags(stmt);
        if (as_array) {
            ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, as_value(n), 0), SQL_SUCCESS);
            ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << diags(stmt);
        } else {
            for (int i = 0; i < n; ++i) {
                // The row stride alone moves nothing when one set runs at a time, so the offset
                // does the stepping: set 3 lies at 3 * sizeof(Row).
                offset = static_cast<SQLULEN>(i) * sizeof(Row);
                ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << "set " << i << ": " << diags(stmt);
            }
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        documents_of[collection] = stored(collection);
    }
    const auto& expected = documents_of["edges_single"];
    // Equality alone would also hold if both ways altered a value alike, which is why the bound
    // values are looked for as well.
    EXPECT_EQ(documents_of["edges_array"], expected);
    // What both hold is what was bound, so the comparison is of those values
    // (the sign of a zero and the last digits of a denormal are the server's).
    ASSERT_EQ(expected.size(), 3u + n);
    // Each entry is one unbroken piece of the document, so it fixes the order of the fields along
    // with types and values. Those of sets 0 and 3 end before amount, and their names are checked
    // separately. Doubles are printed with more digits than the source gives:
    // 1.7976931348623157e308 reads back as 1.7976931348623157081e+308.
    const char* const values[] = {
        R"("k" : { "$numberInt" : "-2147483648" }, "flag" : true, "big" : { "$numberLong" : "9223372036854775807" }, )",
        R"("k" : { "$numberInt" : "2147483647" }, "flag" : false, "big" : { "$numberLong" : "-9223372036854775808" }, )"
        R"("amount" : { "$numberDouble" : "1.7976931348623157081e+308" }, "name" : ")"
        "\xC3\xA9 \xC3\xBC \xE4\xB8\xAD"
        R"(" })",
        R"("k" : { "$numberInt" : "-1" }, "flag" : true, "big" : { "$numberLong" : "-1" }, )"
        R"("amount" : { "$numberDouble" : "-2.5" }, "name" : "x" })",
        R"("k" : { "$numberInt" : "0" }, "flag" : false, "big" : { "$numberLong" : "0" }, )",
        R"("k" : { "$numberInt" : "7" }, "flag" : true, "big" : { "$numberLong" : "-5000000000" }, )"
        R"("amount" : { "$numberDouble" : "1.0000000000000000251e-300" }, "name" : "tail" })",
    };
    for (int i = 0; i < n; ++i) EXPECT_NE(expected.at(i).find(values[i]), std::string::npos) << expected.at(i);
    // An empty text has to be stored as an empty string, neither dropped nor turned into null.
    EXPECT_NE(expected.at(0).find(R"("name" : "" })"), std::string::npos) << expected.at(0);
    // The quote after the long text closes the value, so a name that was cut or had anything added
    // would not match.
    EXPECT_NE(expected.at(3).find(R"("name" : ")" + long_text + "\""), std::string::npos) << expected.at(3);
}

} // namespace
