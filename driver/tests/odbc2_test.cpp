// The ODBC 2 entry points over their ODBC 3 cores: SQLError's sequences,
// the option calls, SQLSetScrollOptions, SQLColAttributes, SQLParamOptions,
// and the wide input texts that have no UTF-8 form.
#include "handle_fixture.h"

#include <gtest/gtest.h>

#include <sqlucode.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// What one SQLError call gave.
struct error_seen {
    SQLRETURN rc;
    std::string sqlstate;
    std::string message;
};

error_seen sql_error(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt) {
    SQLCHAR state[6] = "?????", text[256] = "untouched";
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLError(env, dbc, stmt, state, &native, text, sizeof text, &length);
    return {rc, reinterpret_cast<char*>(state), reinterpret_cast<char*>(text)};
}

class Odbc2 : public OdbcFixture {
protected:
    // Puts a record straight on a handle's diagnostics, with no failing API call needed. The state
    // is given in its ODBC 3 form; what SQLError hands back is the ODBC 2 form, so HY092 posted
    // here is expected as S1009.
    void post(ErrorHeader* diag, const char* state, const char* text) {
        post_diag(diag, diag_state::iso(state), text);
    }
};

// SQLError has no record number argument, so the driver must remember per handle which record
// comes next. The steps pin that down: newest first, one SQL_NO_DATA after the oldest, then the
// sequence starts over.
TEST_F(Odbc2, SqlErrorGivesEachHandlesRecordsLastFirstThenStartsAgain) {
    // Emptying the header first keeps records from earlier calls out of the sequence; the three
    // posted next are then the whole of it.
    SetupErrorHeader(s->diag, 0);
    post(s->diag, "42S02", "one");
    post(s->diag, "42S01", "two");
    post(s->diag, "HY092", "three");
    SetupErrorHeader(c->diag, 0);
    post(c->diag, "HY000", "connection");

    // The statement's sequence, interleaved with the connection's: each
    // handle keeps its own place.
    const struct {
        // False passes a null statement, which makes SQLError read the connection's records
        // instead.
        bool on_statement;
        SQLRETURN rc;
        const char* sqlstate;
        const char* message;
    } steps[] = {
        {true, SQL_SUCCESS, "S1009", "[Tervale ODBC]three"},
        {false, SQL_SUCCESS, "S1000", "[Tervale ODBC]connection"},
        {true, SQL_SUCCESS, "S0001", "[Tervale ODBC]two"},
        {false, SQL_NO_DATA, "00000", ""},
        {true, SQL_SUCCESS, "S0002", "[Tervale ODBC]one"},
        {true, SQL_NO_DATA, "00000", ""},
        {true, SQL_SUCCESS, "S1009", "[Tervale ODBC]three"},
        {false, SQL_SUCCESS, "S1000", "[Tervale ODBC]connection"},
    };
    int i = 0;
    for (const auto& step : steps) {
        // Names the failing step by its place in the table, counted from 1, since the same message
        // is expected at more than one step.
        SCOPED_TRACE(++i);
        // The environment and connection are passed along even for the statement's steps; they
        // must not draw the call away from the statement.
        const error_seen seen = step.on_statement ? sql_error(env, dbc, stmt) : sql_error(env, dbc, nullptr);
        EXPECT_EQ(seen.rc, step.rc);
        // At the SQL_NO_DATA steps the expected "00000" and empty message also prove that the call
        // overwrote the marker text.
        EXPECT_EQ(seen.sqlstate, step.sqlstate);
        EXPECT_EQ(seen.message, step.message);
    }
    // A new call on the handle ends its sequence with its records.
    SetupErrorHeader(s->diag, 0);
    // The last step took "three", so "two" would be next if the old place had outlived the reset.
    post(s->diag, "HY010", "new");
    EXPECT_EQ(sql_error(env, dbc, stmt).message, "[Tervale ODBC]new");
    // One record was posted, so the second call is already at the end.
    EXPECT_EQ(sql_error(env, dbc, stmt).rc, SQL_NO_DATA);

    // No handle at all is a plain error, while a handle of the wrong kind, here a connection
    // passed as a statement, is an invalid handle.
    EXPECT_EQ(sql_error(nullptr, nullptr, nullptr).rc, SQL_ERROR);
    EXPECT_EQ(sql_error(nullptr, nullptr, dbc).rc, SQL_INVALID_HANDLE);
}

// Each thread drains its own statement 200 times. If the place in the sequence were kept in one
// spot for all handles, one thread's calls would skip or rewind the other's records and the counts
// would not stay 0.
TEST_F(Odbc2, SqlErrorSequencesOnTwoThreadsStayApart) {
    SQLHANDLE other = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &other), SQL_SUCCESS);
    // The records are posted before the threads start, so the threads do nothing but read them
    // through SQLError.
    for (SQLHANDLE h : {stmt, other}) {
        ErrorHeader* diag = static_cast<Statement*>(h)->diag;
        SetupErrorHeader(diag, 0);
        // The three records of a handle share one text, so a wrong message can only mean a record
        // of the other handle or a lost place.
        for (int k = 0; k < 3; ++k) post(diag, "HY000", h == stmt ? "mine" : "other");
    }
    // Counts mismatches instead of asserting in the thread. A round is four calls: three messages,
    // then the SQL_NO_DATA that puts the sequence back at its start for the next round.
    auto drain = [&](SQLHANDLE h, const char* expected, int* wrong) {
        for (int round = 0; round < 200; ++round) {
            for (int k = 0; k < 3; ++k)
                if (sql_error(nullptr, nullptr, h).message != std::string("[Tervale ODBC]") + expected) ++*wrong;
            if (sql_error(nullptr, nullptr, h).rc != SQL_NO_DATA) ++*wrong;
        }
    };
    // One counter per thread, read after the joins, so neither needs to be atomic.
    int wrong_a = 0, wrong_b = 0;
    std::thread a(drain, stmt, "mine", &wrong_a), b(drain, other, "other", &wrong_b);
    a.join();
    b.join();
    EXPECT_EQ(wrong_a, 0);
    EXPECT_EQ(wrong_b, 0);
    // Must come after both joins, since thread b uses this handle until it ends.
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, other), SQL_SUCCESS);
}

// Uses no fixture, because the environment itself must come from SQLAllocEnv: that call, and no
// SQLSetEnvAttr, is what sets the version read back below.
TEST(Odbc2Environment, AllocEnvMakesAnOdbc2Environment) {
    SQLHENV env = nullptr;
    ASSERT_EQ(SQLAllocEnv(&env), SQL_SUCCESS);
    SQLINTEGER version = 0;
    EXPECT_EQ(SQLGetEnvAttr(env, SQL_ATTR_ODBC_VERSION, &version, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(version, SQL_OV_ODBC2);
    SQLHDBC dbc = nullptr;
    ASSERT_EQ(SQLAllocConnect(env, &dbc), SQL_SUCCESS);
    // An ODBC 2 state on the connection's own records.
    EXPECT_EQ(SQLSetConnectOption(dbc, 9999, 0), SQL_ERROR);
    EXPECT_EQ(sqlstate_of(SQL_HANDLE_DBC, dbc), "S1009"); // HY092's first ODBC 2 form
    // With neither handle there is nothing to commit. The environment alone is enough, and it
    // succeeds although its one connection was never connected.
    EXPECT_EQ(SQLTransact(nullptr, nullptr, SQL_COMMIT), SQL_ERROR);
    EXPECT_EQ(SQLTransact(env, nullptr, SQL_COMMIT), SQL_SUCCESS);
    // The connection goes before the environment that owns it.
    EXPECT_EQ(SQLFreeConnect(dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeEnv(env), SQL_SUCCESS);
}

TEST_F(Odbc2, ConnectOptionsReachTheirAttributes) {
    c->state = 4; // connected
    // An integer option, a statement option kept for later statements, and
    // the current catalog as text, narrow and wide.
    EXPECT_EQ(SQLSetConnectOption(dbc, SQL_MAX_ROWS, 7), SQL_SUCCESS);
    // The value lands on the connection's template statement, from which later statements take it,
    // not on the fixture's open statement.
    EXPECT_EQ(c->template_statement->max_rows, 7);
    EXPECT_EQ(SQLSetConnectOption(dbc, SQL_ACCESS_MODE, SQL_MODE_READ_ONLY), SQL_SUCCESS);
    // 99 is neither access mode, so a call that succeeds without writing is caught.
    SQLUINTEGER mode = 99;
    EXPECT_EQ(SQLGetConnectOption(dbc, SQL_ACCESS_MODE, &mode), SQL_SUCCESS);
    EXPECT_EQ(mode, static_cast<SQLUINTEGER>(SQL_MODE_READ_ONLY));
    // The ODBC 2 option calls have a single integer argument for the value, so a text travels as
    // its address cast to SQLULEN.
    EXPECT_EQ(SQLSetConnectOption(dbc, SQL_CURRENT_QUALIFIER, reinterpret_cast<SQLULEN>("db")), SQL_SUCCESS);
    // SQLGetConnectOption takes no buffer size; the driver must assume
    // SQL_MAX_OPTION_STRING_LENGTH bytes, so a caller's buffer may not be smaller.
    char narrow[SQL_MAX_OPTION_STRING_LENGTH] = "";
    EXPECT_EQ(SQLGetConnectOption(dbc, SQL_CURRENT_QUALIFIER, narrow), SQL_SUCCESS);
    EXPECT_STREQ(narrow, "db");

    // Holds characters of two, three and four UTF-8 bytes; the last is a surrogate pair in UTF-16.
    const std::u16string catalog = u"caf\u00E9 \u4E2D \U0001F600";
    EXPECT_EQ(SQLSetConnectOptionW(dbc, SQL_CURRENT_QUALIFIER, reinterpret_cast<SQLULEN>(catalog.c_str())),
              SQL_SUCCESS);
    EXPECT_STREQ(c->current_catalog, "caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80");
    // The limit counts bytes, so the wide buffer has half as many units: 256 bytes are 128 units,
    // 127 of them for text.
    SQLWCHAR wide_buffer[SQL_MAX_OPTION_STRING_LENGTH / 2];
    EXPECT_EQ(SQLGetConnectOptionW(dbc, SQL_CURRENT_QUALIFIER, wide_buffer), SQL_SUCCESS);
    EXPECT_EQ(wide(wide_buffer), catalog);

    // Longer than the option buffer: cut at a character, never half a pair.
    std::u16string long_name(126, u'x');
    // That makes 128 units. With room for 127, the x's and the pair's high half would fit, so the
    // driver has to step back to 126.
    long_name += u"\U0001F600";
    EXPECT_EQ(SQLSetConnectOptionW(dbc, SQL_CURRENT_QUALIFIER, reinterpret_cast<SQLULEN>(long_name.c_str())),
              SQL_SUCCESS);
    // Setting the long name succeeded whole; the cut, and its warning, belong to reading it
    // through the fixed-size buffer.
    EXPECT_EQ(SQLGetConnectOptionW(dbc, SQL_CURRENT_QUALIFIER, wide_buffer), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(wide(wide_buffer), std::u16string(126, u'x'));

    // The trace file, set and read as wide text by the ODBC 3 calls too
    // (the driver manager may keep it for itself; the driver reads it right).
    const std::u16string file = u"/tmp/tr\u00E9\u4E2D\U0001F600.log";
    EXPECT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_TRACEFILE, const_cast<char16_t*>(file.c_str()), SQL_NTS), SQL_SUCCESS);
    SQLINTEGER length = 0;
    EXPECT_EQ(SQLGetConnectAttrW(dbc, SQL_ATTR_TRACEFILE, wide_buffer, sizeof wide_buffer, &length), SQL_SUCCESS);
    EXPECT_EQ(wide(wide_buffer), file);
    // The length is in bytes: the name has 15 units, the pair counting as two, which gives 30.
    EXPECT_EQ(length, static_cast<SQLINTEGER>(2 * file.size()));

    // A high surrogate followed by the terminator has no partner, so it cannot be turned into
    // UTF-8.
    const char16_t lone[] = {u'a', 0xD83D, 0};
    EXPECT_EQ(SQLSetConnectOptionW(dbc, SQL_CURRENT_QUALIFIER, reinterpret_cast<SQLULEN>(lone)), SQL_ERROR);
    EXPECT_EQ(dbc_state(), "22018");
}

TEST_F(Odbc2, ScrollOptions) {
    c->state = 4; // connected
    const struct {
        SQLUSMALLINT concurrency;
        // Either one of the SQL_SCROLL_ constants or a keyset size in rows. A size must not be
        // below the rowset, hence HY107 for 5 rows with a rowset of 10.
        SQLLEN keyset;
        SQLUSMALLINT rowset;
        SQLRETURN rc;
        const char* sqlstate;
        // Not compared for the failing cases, where it is just 0.
        SQLULEN cursor_type;
    } cases[] = {
        {SQL_CONCUR_READ_ONLY, SQL_SCROLL_KEYSET_DRIVEN, 10, SQL_SUCCESS, "", SQL_CURSOR_KEYSET_DRIVEN},
        {SQL_CONCUR_READ_ONLY, SQL_SCROLL_STATIC, 3, SQL_SUCCESS, "", SQL_CURSOR_STATIC},
        {SQL_CONCUR_READ_ONLY, SQL_SCROLL_FORWARD_ONLY, 1, SQL_SUCCESS, "", SQL_CURSOR_FORWARD_ONLY},
        {SQL_CONCUR_READ_ONLY, SQL_SCROLL_DYNAMIC, 2, SQL_SUCCESS, "", SQL_CURSOR_DYNAMIC},
        {SQL_CONCUR_VALUES, SQL_SCROLL_FORWARD_ONLY, 1, SQL_ERROR, "HYC00", 0}, // not offered
        {SQL_CONCUR_VALUES, 5, 10, SQL_ERROR, "HY107", 0},
        {9, SQL_SCROLL_STATIC, 1, SQL_ERROR, "HY108", 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.keyset);
        EXPECT_EQ(SQLSetScrollOptions(stmt, k.concurrency, k.keyset, k.rowset), k.rc);
        // The empty state of a success shows that the call left no record behind.
        EXPECT_EQ(stmt_state(), k.sqlstate);
        // A refused call makes no promise about the attributes here, so they are read back after a
        // success alone.
        if (k.rc != SQL_SUCCESS) continue;
        // One SQLSetScrollOptions call sets three attributes; each is read back through its own
        // option.
        SQLULEN value = 0;
        EXPECT_EQ(SQLGetStmtOption(stmt, SQL_CURSOR_TYPE, &value), SQL_SUCCESS);
        EXPECT_EQ(value, k.cursor_type);
        EXPECT_EQ(SQLGetStmtOption(stmt, SQL_ROWSET_SIZE, &value), SQL_SUCCESS);
        EXPECT_EQ(value, k.rowset);
        EXPECT_EQ(SQLGetStmtOption(stmt, SQL_CONCURRENCY, &value), SQL_SUCCESS);
        EXPECT_EQ(value, k.concurrency);
    }
    EXPECT_EQ(SQLSetScrollOptions(dbc, SQL_CONCUR_READ_ONLY, 0, 1), SQL_INVALID_HANDLE);
}

TEST_F(Odbc2, StatementOptionsAndParamOptions) {
    EXPECT_EQ(SQLSetStmtOption(stmt, SQL_MAX_LENGTH, 100), SQL_SUCCESS);
    SQLULEN value = 0;
    EXPECT_EQ(SQLGetStmtOption(stmt, SQL_MAX_LENGTH, &value), SQL_SUCCESS);
    EXPECT_EQ(value, 100u);
    SQLULEN processed = 0;
    // This one call stands for two ODBC 3 attributes: the number of parameter sets and the address
    // for the processed count.
    EXPECT_EQ(SQLParamOptions(stmt, 3, &processed), SQL_SUCCESS);
    EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, &value, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(value, 3u);
    SQLULEN* pointer = nullptr;
    EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &pointer, 0, nullptr), SQL_SUCCESS);
    // The driver keeps the application's address itself, so the variable must outlive the setting.
    EXPECT_EQ(pointer, &processed);
}

TEST_F(Odbc2, SetParamAndBindParamBindInputParameters) {
    SQLINTEGER value = 5;
    SQLLEN indicator = 0;
    char text[8] = "abc";
    ASSERT_EQ(SQLSetParam(stmt, 1, SQL_C_LONG, SQL_INTEGER, 0, 0, &value, &indicator), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParam(stmt, 2, SQL_C_CHAR, SQL_VARCHAR, 7, 0, text, nullptr), SQL_SUCCESS);
    Descriptor* apd = s->cur_apd;
    // Parameters are numbered from 1 and records are indexed the same way, so records[1] is
    // parameter 1.
    ASSERT_EQ(apd->count, 2);
    EXPECT_EQ(apd->records[1].data_ptr, &value);
    // SQLSetParam has no argument for the buffer size, so the record gets this marker;
    // SQLBindParam leaves 0 below, not the column size of 7.
    EXPECT_EQ(apd->records[1].octet_length, SQL_SETPARAM_VALUE_MAX);
    EXPECT_EQ(apd->records[2].data_ptr, text);
    EXPECT_EQ(apd->records[2].octet_length, 0);
    EXPECT_EQ(apd->records[2].parameter_type, SQL_PARAM_INPUT);
    EXPECT_EQ(SQLSetParam(stmt, 0, SQL_C_LONG, SQL_INTEGER, 0, 0, &value, &indicator), SQL_ERROR);
    EXPECT_EQ(stmt_state(), "07009");
}

TEST_F(Odbc2, ColAttributesSpeaksOdbc2) {
    // The literal is split because a hex escape takes in every hex digit that follows, and the b
    // of "but" is one.
    const std::string name = "d\xC3\xA9" "but";
    // Describes two result columns directly, so no query has to run.
    fill_ird(s, {{name.c_str(), SQL_TYPE_DATE, 10, 10, 0, SQL_NULLABLE},
                 {"n", SQL_INTEGER, 11, 10, 0, SQL_NO_NULLS}});
    s->state = 3;
    const struct {
        SQLUSMALLINT column, type;
        SQLLEN expected;
    } numbers[] = {
        {1, SQL_COLUMN_TYPE, SQL_DATE}, {2, SQL_COLUMN_TYPE, SQL_INTEGER}, {1, SQL_COLUMN_COUNT, 2},
        {1, SQL_COLUMN_NULLABLE, SQL_NULLABLE}, {2, SQL_COLUMN_NULLABLE, SQL_NO_NULLS},
    };
    for (const auto& k : numbers) {
        // -99 is none of the expected values; it is set again before the wide call so that the
        // narrow result cannot stand in for it.
        SQLLEN number = -99;
        EXPECT_EQ(SQLColAttributes(stmt, k.column, k.type, nullptr, 0, nullptr, &number), SQL_SUCCESS) << k.type;
        // The first column is described as SQL_TYPE_DATE but must be told as SQL_DATE, the ODBC 2
        // code; SQL_INTEGER is the same in both versions.
        EXPECT_EQ(number, k.expected) << k.type;
        number = -99;
        EXPECT_EQ(SQLColAttributesW(stmt, k.column, k.type, nullptr, 0, nullptr, &number), SQL_SUCCESS) << k.type;
        EXPECT_EQ(number, k.expected) << k.type;
    }
    char text[32] = "";
    SQLSMALLINT length = 0;
    EXPECT_EQ(SQLColAttributes(stmt, 1, SQL_COLUMN_NAME, text, sizeof text, &length, nullptr), SQL_SUCCESS);
    EXPECT_EQ(std::string(text), name);
    SQLWCHAR wide_text[32];
    EXPECT_EQ(SQLColAttributesW(stmt, 1, SQL_COLUMN_NAME, wide_text, sizeof wide_text, &length, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(wide(wide_text), u"d\u00E9but");
    EXPECT_EQ(length, 10); // bytes
    // Room for 3 characters and the terminator.
    EXPECT_EQ(SQLColAttributesW(stmt, 1, SQL_COLUMN_NAME, wide_text, 8, &length, nullptr), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(wide(wide_text), u"d\u00E9b");
    // The length is that of the whole name, 5 units or 10 bytes, not of the 6 bytes that fitted.
    EXPECT_EQ(length, 10);
}

TEST_F(Odbc2, WideTextBeyondSixteenBitLengths) {
    // A message longer than a 16-bit byte count: it comes cut on a whole
    // character, as a cut, and its length never wraps negative. (The "x"
    // puts a character boundary at the record's length limit, so the record
    // keeps the most bytes a 16-bit length tells.)
    std::string long_text = "x";
    // 20000 characters of two bytes make 40000, well past the 32767 that a signed 16-bit length
    // can hold.
    for (int i = 0; i < 20000; ++i) long_text += "\xC3\xA9";
    SetupErrorHeader(s->diag, 0);
    post(s->diag, "HY000", long_text.c_str());
    // Filled with a non-zero unit, so text left without a terminator would run on into the fill
    // and fail the checks.
    std::vector<SQLWCHAR> buffer(30000, 0xEEEE);
    SQLSMALLINT length = 0;
    SQLWCHAR state[6];
    EXPECT_EQ(SQLGetDiagRecW(SQL_HANDLE_STMT, stmt, 1, state, nullptr, buffer.data(), 30000, &length),
              SQL_SUCCESS_WITH_INFO);
    const std::u16string got = wide(buffer.data());
    EXPECT_GT(length, 0);
    EXPECT_EQ(got.substr(0, 15), u"[Tervale ODBC]x");
    // From the 16th character on there must be nothing but the repeated letter, so a broken half
    // or a replacement character at the cut would show.
    EXPECT_EQ(got.find_first_not_of(u'\u00E9', 15), std::u16string::npos);
    SQLSMALLINT bytes = 0;
    // Here the buffer size counts bytes, so 30000 is room for 15000 units, while SQLGetDiagRecW
    // counted characters. The length is in bytes too: a record of 32767 bytes is 15 + 16376 =
    // 16391 units, or 32782 bytes, which would wrap negative.
    EXPECT_EQ(SQLGetDiagFieldW(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_MESSAGE_TEXT, buffer.data(), 30000, &bytes),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_GT(bytes, 0);
}

TEST_F(Odbc2, WideInputWithALoneSurrogateIsRefused) {
    const char16_t lone[] = {u'S', u'E', u'L', 0xDC00, 0};
    const auto* text = reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(lone));
    SQLWCHAR* w = const_cast<SQLWCHAR*>(text);
    const struct {
        const char* name;
        // The calls run while the table is built, so each return code is saved before the next
        // call.
        SQLRETURN rc;
    } calls[] = {
        {"SQLPrepareW", SQLPrepareW(stmt, w, SQL_NTS)},
        {"SQLExecDirectW", SQLExecDirectW(stmt, w, SQL_NTS)},
        {"SQLSetCursorNameW", SQLSetCursorNameW(stmt, w, SQL_NTS)},
        {"SQLTablesW", SQLTablesW(stmt, nullptr, 0, nullptr, 0, w, SQL_NTS, nullptr, 0)},
    };
    for (const auto& call : calls) {
        EXPECT_EQ(call.rc, SQL_ERROR) << call.name;
    }
    // Only the last call's record is left by now, so this state is that of SQLTablesW.
    EXPECT_EQ(stmt_state(), "22018");
    // The catalog is refused as an attribute value, as its narrow form is.
    EXPECT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, w, SQL_NTS), SQL_ERROR);
    EXPECT_EQ(dbc_state(), "HY024");
    // The last unit of a counted text cuts a pair in two.
    const char16_t pair[] = {u'a', 0xD83D, 0xDE00, 0};
    SQLWCHAR* p = reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(pair));
    // Lengths are in bytes: 4 covers the letter and the high half, 6 covers the whole pair.
    EXPECT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, p, 4), SQL_ERROR);
    EXPECT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, p, 6), SQL_SUCCESS);
    EXPECT_STREQ(c->current_catalog, "a\xF0\x9F\x98\x80");
    // A negative length is the core's HY090, as from the narrow call; it
    // never sizes a copy.
    const struct {
        const char* name;
        SQLRETURN rc;
        // Read in the same row as the call. Braced initializers run left to right, so the state is
        // taken before the next call replaces the record. None of the lengths used is SQL_NTS,
        // which is -3 and would be valid.
        std::string sqlstate;
    } negative[] = {
        {"SQLExecDirectW", SQLExecDirectW(stmt, p, -5), stmt_state()},
        {"SQLPrepareW", SQLPrepareW(stmt, p, -100), stmt_state()},
        {"SQLSetCursorNameW", SQLSetCursorNameW(stmt, p, -2), stmt_state()},
        {"SQLTablesW", SQLTablesW(stmt, nullptr, 0, nullptr, 0, p, -7, nullptr, 0), stmt_state()},
        {"SQLNativeSqlW", SQLNativeSqlW(dbc, p, -9, nullptr, 0, nullptr), dbc_state()},
        {"SQLSetConnectAttrW", SQLSetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, p, -8), dbc_state()},
    };
    for (const auto& call : negative) {
        EXPECT_EQ(call.rc, SQL_ERROR) << call.name;
        EXPECT_EQ(call.sqlstate, "HY090") << call.name;
    }
}

} // namespace
