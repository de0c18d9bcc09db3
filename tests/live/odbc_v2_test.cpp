// An ODBC 2 application through unixODBC's driver manager: it allocates
// with the ODBC 2 calls (so its environment is an ODBC 2 one), connects
// with the wide calls, gets ODBC 2 SQLSTATEs, scrolls with
// SQLSetScrollOptions and SQLExtendedFetch, reads errors with SQLError and
// describes with SQLColAttributes. Rows are compared with the documents.
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver_trace.h"
#include "live_fixture.h"

#include <sqlucode.h>

namespace {

using tv::testing::DriverTrace;

// The cast copies nothing, so the pointer is good only while the string lives. Given a literal,
// the call builds a temporary u16string that lasts to the end of the full expression, which is why
// w() is written inside the ODBC call and its result is not kept. The const is dropped because
// ODBC declares its input texts non-const.
SQLWCHAR* w(const std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(s.c_str())); }

struct error_seen {
    SQLRETURN rc;
    std::string sqlstate;
    std::string message;
};

// SQLError reads from the most specific handle given: the statement if it is not null, else the
// connection, else the environment. It also removes the record it returns, so a second call gives
// the next one and finally SQL_NO_DATA. The state buffer holds five characters and the terminator.
error_seen sql_error(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt) {
    SQLCHAR state[6] = "?????", text[512] = "";
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    const SQLRETURN rc = SQLError(env, dbc, stmt, state, &native, text, sizeof text, &length);
    return {rc, reinterpret_cast<char*>(state), reinterpret_cast<char*>(text)};
}

// Empties the handle's errors, so it belongs in failure messages, which gtest evaluates only when
// an assertion fails; called earlier it would take the records a test wants to read. The limit of
// ten ends the loop even if SQL_NO_DATA never comes.
std::string all_errors(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt) {
    std::string out;
    for (int i = 0; i < 10; ++i) {
        const error_seen e = sql_error(env, dbc, stmt);
        if (!SQL_SUCCEEDED(e.rc)) break;
        out += e.sqlstate + " " + e.message + "\n";
    }
    return out;
}

// The fixture's own connection is an ODBC 3 one: the test allocates its
// environment, connection and statement with the ODBC 2 calls instead.
class LiveOdbc2 : public tv::testing::LiveFixture {
protected:
    LiveOdbc2() : LiveFixture("v2") {}
    void SetUp() override {
        LiveFixture::SetUp();
        if (!ready()) return;
        // The tests count on exactly these seven documents: _id 1 to 7, with name and date
        // following the number. The day is a leading zero and i, so i must stay a single digit for
        // the date to be valid.
        for (int i = 1; i <= 7; ++i)
            documents->insert_json(database, "items",
                                   R"({"_id": )" + std::to_string(i) + R"(, "name": "item )" + std::to_string(i) +
                                       R"(", "made": {"$date": "2020-01-0)" + std::to_string(i) + R"(T10:00:00Z"}})");
        add_plain_dsn();
        ASSERT_EQ(SQLAllocEnv(&env), SQL_SUCCESS);
        ASSERT_EQ(SQLAllocConnect(env, &dbc), SQL_SUCCESS);
        ASSERT_EQ(SQLConnectW(dbc, w(u"plain"), SQL_NTS, nullptr, 0, nullptr, 0), SQL_SUCCESS)
            << all_errors(env, dbc, nullptr);
        ASSERT_EQ(SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
        // Made after the connection and the statement, and reset first in TearDown, so that it
        // lives for the test body and not for the calls that connect and disconnect.
        trace = std::make_unique<DriverTrace>();
        ASSERT_TRUE(trace->active());
    }
    void TearDown() override {
        trace.reset();
        // Handles go from child to parent: statement, connection, environment. Each is tested
        // first, since SetUp may have stopped before allocating it.
        if (stmt) SQLFreeStmt(stmt, SQL_DROP);
        // stmt is inherited, so it is cleared to leave no freed handle behind for
        // LiveFixture::TearDown.
        stmt = SQL_NULL_HSTMT;
        if (dbc) {
            SQLDisconnect(dbc);
            SQLFreeConnect(dbc);
        }
        if (env) SQLFreeEnv(env);
        LiveFixture::TearDown();
    }

    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    std::unique_ptr<DriverTrace> trace;
};

TEST_F(LiveOdbc2, Odbc2StatesThroughSqlErrorOneSequencePerHandle) {
    EXPECT_EQ(SQLExecDirectW(stmt, w(u"SELECT * FROM no_such_table"), SQL_NTS), SQL_ERROR);
    // A second handle with an error of its own between the statement's calls.
    SQLHSTMT other = nullptr;
    ASSERT_EQ(SQLAllocStmt(dbc, &other), SQL_SUCCESS);
    EXPECT_EQ(SQLExecDirectW(other, w(u"SELEC 1"), SQL_NTS), SQL_ERROR);

    // Read only after the other statement has failed too: S0002 here shows that the later syntax
    // error did not replace this statement's record.
    const error_seen first = sql_error(env, dbc, stmt);
    EXPECT_EQ(first.rc, SQL_SUCCESS);
    EXPECT_EQ(first.sqlstate, "S0002") << first.message;
    const error_seen syntax = sql_error(env, dbc, other);
    EXPECT_EQ(syntax.rc, SQL_SUCCESS);
    EXPECT_EQ(syntax.sqlstate, "37000") << syntax.message;
    // The single record was taken by the first read, so each handle now reports its end, whatever
    // was read from the other in between.
    const error_seen end = sql_error(env, dbc, stmt);
    EXPECT_EQ(end.rc, SQL_NO_DATA) << end.sqlstate << " " << end.message;
    EXPECT_EQ(sql_error(env, dbc, other).rc, SQL_NO_DATA);
    SQLFreeStmt(other, SQL_DROP);

    // A statement option out of range (the driver manager's own refusal).
    EXPECT_EQ(SQLSetStmtOption(stmt, SQL_CONCURRENCY, 99), SQL_ERROR);
    // Only the class is compared, so any S1 state the driver manager chooses will do.
    EXPECT_EQ(sql_error(env, dbc, stmt).sqlstate.substr(0, 2), "S1");
    // These are entry points of the driver: finding them in the trace shows that the calls went
    // through the driver manager and were not answered by it alone.
    for (const char* door : {"SQLExecDirectW", "SQLAllocStmt"})
        EXPECT_TRUE(trace->called(door)) << door << " not reached:\n" << trace->stop();
}

TEST_F(LiveOdbc2, ScrollOptionsAndExtendedFetch) {
    // One call sets concurrency, cursor type and a rowset of 3. The arrays bound below have three
    // elements each, so the rowset must not grow past them.
    ASSERT_EQ(SQLSetScrollOptions(stmt, SQL_CONCUR_READ_ONLY, SQL_SCROLL_STATIC, 3), SQL_SUCCESS)
        << all_errors(env, dbc, stmt);
    // Bookmarks have to be on before the statement is executed; the bookmark read and the fetch by
    // bookmark at the end depend on it.
    ASSERT_EQ(SQLSetStmtOption(stmt, SQL_USE_BOOKMARKS, SQL_UB_ON), SQL_SUCCESS) << all_errors(env, dbc, stmt);
    ASSERT_EQ(SQLExecDirectW(stmt, w(u"SELECT _id, name FROM items ORDER BY _id"), SQL_NTS), SQL_SUCCESS)
        << all_errors(env, dbc, stmt);
    SQLINTEGER ids[3] = {0};
    SQLLEN id_length[3] = {0};
    char names[3][16] = {};
    SQLLEN name_length[3] = {0};
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_LONG, ids, 0, id_length), SQL_SUCCESS);
    // Binding is by column: row r of the rowset lands r * 16 bytes into names, so the length given
    // must be that of one element and not of the array.
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, names, sizeof names[0], name_length), SQL_SUCCESS);

    // Rowsets of 3 over 7 rows: 1-3, 4-6, 7, then the last rowset again.
    const struct {
        SQLUSMALLINT orientation;
        SQLLEN offset;
        SQLRETURN rc;
        SQLULEN rows;
        int first_id;
    } steps[] = {
        {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 3, 1}, {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 3, 4},
        {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 1, 7}, {SQL_FETCH_NEXT, 0, SQL_NO_DATA, 0, 0},
        {SQL_FETCH_FIRST, 0, SQL_SUCCESS, 3, 1}, {SQL_FETCH_ABSOLUTE, 5, SQL_SUCCESS, 3, 5},
        {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, 3, 2},
    };
    // The fourth SQL_FETCH_NEXT runs past the end. SQL_FETCH_FIRST then returns to 1-3, absolute 5
    // gives 5-7, and SQL_FETCH_PRIOR steps back one rowset from row 5 to 2-4.
    for (const auto& step : steps) {
        SCOPED_TRACE(std::to_string(step.orientation) + " " + std::to_string(step.offset));
        // 99 is neither an expected row count nor an expected status, so a value the call failed
        // to write shows up.
        SQLULEN fetched = 99;
        SQLUSMALLINT status[3] = {99, 99, 99};
        ASSERT_EQ(SQLExtendedFetch(stmt, step.orientation, step.offset, &fetched, status), step.rc)
            << all_errors(env, dbc, stmt);
        if (step.rc == SQL_NO_DATA) continue;
        EXPECT_EQ(fetched, step.rows);
        for (SQLULEN r = 0; r < step.rows; ++r) {
            EXPECT_EQ(status[r], SQL_ROW_SUCCESS);
            EXPECT_EQ(ids[r], step.first_id + static_cast<int>(r));
            EXPECT_EQ(std::string(names[r]), "item " + std::to_string(step.first_id + static_cast<int>(r)));
        }
        // The rowset that holds only row 7 fills one element; the other two must be marked as
        // having no row, as their buffers may still hold earlier values.
        for (SQLULEN r = step.rows; r < 3; ++r) EXPECT_EQ(status[r], SQL_ROW_NOROW);
    }
    // A row's bookmark as ODBC 2 reads it (with one-row rowsets: the
    // driver does not offer SQLGetData over a block), and a fetch by it.
    ASSERT_EQ(SQLSetStmtOption(stmt, SQL_ROWSET_SIZE, 1), SQL_SUCCESS) << all_errors(env, dbc, stmt);
    SQLULEN fetched = 0;
    SQLUSMALLINT status[3];
    ASSERT_EQ(SQLExtendedFetch(stmt, SQL_FETCH_ABSOLUTE, 5, &fetched, status), SQL_SUCCESS);
    // An ODBC 2 bookmark is a 32-bit value, handed back below as the offset of SQL_FETCH_BOOKMARK.
    SQLINTEGER bookmark = 0;
    ASSERT_EQ(SQLGetStmtOption(stmt, SQL_GET_BOOKMARK, &bookmark), SQL_SUCCESS) << all_errors(env, dbc, stmt);
    // Moves away to row 7 first, so that finding 5 afterwards can only come from the bookmark.
    ASSERT_EQ(SQLExtendedFetch(stmt, SQL_FETCH_LAST, 0, &fetched, status), SQL_SUCCESS);
    EXPECT_EQ(ids[0], 7);
    ASSERT_EQ(SQLExtendedFetch(stmt, SQL_FETCH_BOOKMARK, bookmark, &fetched, status), SQL_SUCCESS)
        << all_errors(env, dbc, stmt);
    EXPECT_EQ(fetched, 1u);
    EXPECT_EQ(ids[0], 5) << "bookmark " << bookmark;
    for (const char* door : {"SQLSetScrollOptions", "SQLExtendedFetch", "SQLGetStmtOption"})
        EXPECT_TRUE(trace->called(door)) << door << " not reached:\n" << trace->stop();
}

TEST_F(LiveOdbc2, ColAttributesGivesOdbc2Types) {
    ASSERT_EQ(SQLExecDirectW(stmt, w(u"SELECT _id, name, made FROM items"), SQL_NTS), SQL_SUCCESS)
        << all_errors(env, dbc, stmt);
    char name[64] = "";
    SQLSMALLINT length = 0;
    SQLLEN number = 0;
    ASSERT_EQ(SQLColAttributes(stmt, 3, SQL_COLUMN_NAME, name, sizeof name, &length, &number), SQL_SUCCESS);
    EXPECT_EQ(std::string(name), "made");
    ASSERT_EQ(SQLColAttributes(stmt, 3, SQL_COLUMN_TYPE, nullptr, 0, nullptr, &number), SQL_SUCCESS);
    EXPECT_EQ(number, SQL_TIMESTAMP); // 11, not SQL_TYPE_TIMESTAMP
    // The count belongs to the whole result, whichever column number is passed.
    ASSERT_EQ(SQLColAttributes(stmt, 1, SQL_COLUMN_COUNT, nullptr, 0, nullptr, &number), SQL_SUCCESS);
    EXPECT_EQ(number, 3);
    ASSERT_EQ(SQLColAttributes(stmt, 2, SQL_COLUMN_NULLABLE, nullptr, 0, nullptr, &number), SQL_SUCCESS);
    EXPECT_EQ(number, SQL_NULLABLE);
    SQLSMALLINT type = 0;
    ASSERT_EQ(SQLDescribeCol(stmt, 3, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr), SQL_SUCCESS);
    EXPECT_EQ(type, SQL_TIMESTAMP);
    // The driver manager takes the wide form for a narrow call.
    EXPECT_TRUE(trace->called("SQLColAttributesW")) << trace->stop();
}

// An ODBC 2 application sees a timestamp's size and digits in the ODBC 2
// attributes: precision 23 characters, scale 3 digits, length 16 bytes.
TEST_F(LiveOdbc2, TimestampAttributesInOdbc2Terms) {
    ASSERT_EQ(SQLExecDirectW(stmt, w(u"SELECT made FROM items"), SQL_NTS), SQL_SUCCESS) << all_errors(env, dbc, stmt);
    const struct {
        SQLUSMALLINT field;
        SQLLEN expected;
    } attributes[] = {{SQL_COLUMN_PRECISION, 23}, {SQL_COLUMN_SCALE, 3}, {SQL_COLUMN_LENGTH, 16},
                      {SQL_COLUMN_DISPLAY_SIZE, 23}};
    // 23 is the length of "2020-01-01 10:00:00.000": 19 characters to the second, the point and
    // three digits. 16 is the size of SQL_TIMESTAMP_STRUCT: six two-byte fields and a four-byte
    // fraction.
    for (const auto& a : attributes) {
        SQLLEN number = -99;
        EXPECT_EQ(SQLColAttributes(stmt, 1, a.field, nullptr, 0, nullptr, &number), SQL_SUCCESS) << a.field;
        EXPECT_EQ(number, a.expected) << "attribute " << a.field;
    }
    SQLSMALLINT type = 0, digits = -1;
    SQLULEN size = 0;
    ASSERT_EQ(SQLDescribeCol(stmt, 1, nullptr, 0, nullptr, &type, &size, &digits, nullptr), SQL_SUCCESS);
    EXPECT_EQ(size, 23u);
    EXPECT_EQ(digits, 3);
}

// The ODBC 2 precision of every column, texts too, is the size
// SQLDescribeCol gives: clients size their buffers by it (PHP's
// odbc_field_len asks SQL_COLUMN_PRECISION through SQLColAttribute).
TEST_F(LiveOdbc2, Odbc2PrecisionIsTheDescribedSize) {
    ASSERT_EQ(SQLExecDirectW(stmt, w(u"SELECT _id, name, made FROM items"), SQL_NTS), SQL_SUCCESS)
        << all_errors(env, dbc, stmt);
    for (SQLUSMALLINT column = 1; column <= 3; ++column) {
        SQLULEN size = 0;
        ASSERT_EQ(SQLDescribeCol(stmt, column, nullptr, 0, nullptr, nullptr, &size, nullptr, nullptr), SQL_SUCCESS);
        // Without this, a size of 0 everywhere would pass the comparisons below.
        EXPECT_GT(size, 0u) << "column " << column;
        SQLLEN odbc2 = -99, odbc3_call = -99;
        EXPECT_EQ(SQLColAttributes(stmt, column, SQL_COLUMN_PRECISION, nullptr, 0, nullptr, &odbc2), SQL_SUCCESS);
        // The same ODBC 2 attribute asked through the ODBC 3 function, which must give the same
        // answer as SQLColAttributes.
        EXPECT_EQ(SQLColAttribute(stmt, column, SQL_COLUMN_PRECISION, nullptr, 0, nullptr, &odbc3_call), SQL_SUCCESS);
        EXPECT_EQ(odbc2, static_cast<SQLLEN>(size)) << "column " << column;
        EXPECT_EQ(odbc3_call, static_cast<SQLLEN>(size)) << "column " << column;
    }
}

// ODBC 2 has no SQL_NO_DATA for a change: one that touches no row succeeds
// and counts none.
TEST_F(LiveOdbc2, ChangesOfNoRowSucceed) {
    for (const char16_t* sql : {u"UPDATE items SET name = 'x' WHERE _id = 99", u"DELETE FROM items WHERE _id = 99"}) {
        EXPECT_EQ(SQLExecDirectW(stmt, w(sql), SQL_NTS), SQL_SUCCESS) << all_errors(env, dbc, stmt);
        SQLLEN count = -99;
        EXPECT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS);
        EXPECT_EQ(count, 0);
    }
    // Read through the document client, not through ODBC: all seven names are still there and none
    // became x, so neither statement touched another row.
    const auto names = documents->fields(database, "items", "{}", {"name"});
    EXPECT_EQ(names.size(), 7u);
    EXPECT_EQ(std::count(names.begin(), names.end(), "x"), 0);
}

TEST_F(LiveOdbc2, TransactAndOptions) {
    EXPECT_EQ(SQLTransact(env, dbc, SQL_COMMIT), SQL_SUCCESS) << all_errors(env, dbc, nullptr);
    EXPECT_EQ(SQLSetConnectOption(dbc, SQL_ACCESS_MODE, SQL_MODE_READ_WRITE), SQL_SUCCESS);
    // SQL_MODE_READ_WRITE is 0, so a start value of 0 would match even if the call wrote nothing.
    SQLUINTEGER mode = 99;
    EXPECT_EQ(SQLGetConnectOption(dbc, SQL_ACCESS_MODE, &mode), SQL_SUCCESS);
    EXPECT_EQ(mode, static_cast<SQLUINTEGER>(SQL_MODE_READ_WRITE));
    // Set before the execution it limits: two of the seven rows are returned.
    EXPECT_EQ(SQLSetStmtOption(stmt, SQL_MAX_ROWS, 2), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirectW(stmt, w(u"SELECT _id FROM items"), SQL_NTS), SQL_SUCCESS);
    int rows = 0;
    while (SQL_SUCCEEDED(SQLFetch(stmt))) ++rows;
    EXPECT_EQ(rows, 2);
    // The narrow SQLSetConnectOption and SQLGetConnectOption calls above arrive at the driver
    // under their wide names.
    for (const char* door : {"SQLTransact", "SQLSetConnectOptionW", "SQLGetConnectOptionW", "SQLSetStmtOption"})
        EXPECT_TRUE(trace->called(door)) << door << " not reached:\n" << trace->stop();
}

} // namespace
