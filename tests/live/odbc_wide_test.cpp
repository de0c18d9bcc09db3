// A Unicode application through unixODBC's driver manager: text with é, 中
// and 😀 (a surrogate pair in UTF-16) goes in and comes back through every
// wide-character call that takes or returns text, with lengths in
// characters and cuts at character boundaries; a lone surrogate is refused.
// The driver's own trace shows that the manager called its wide doors.
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver_trace.h"
#include "live_fixture.h"

#include <sqlucode.h>

namespace {

using tv::testing::describe;
using tv::testing::DriverTrace;

// The same three characters as text8, in 1 + 1 + 2 = 4 units. The tests compute expected lengths
// and cut points from this string, so the two constants have to change together.
const std::u16string text16 = u"\u00E9\u4E2D\U0001F600"; // é 中 😀: 4 units
// UTF-8 bytes written as escapes: 2 + 3 + 4 = 9 bytes for the 4 units of text16.
const std::string text8 = "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";
// 4 ASCII units plus 4, so 8 units, or 16 bytes where a call counts bytes.
const std::u16string field16 = u"nom_\u00E9\u4E2D\U0001F600";
const std::string field8 = "nom_" + text8;

// ODBC takes its input texts as non-const pointers, hence the const_cast. The pointer is into s
// itself: a temporary such as w(u"wide") lives until the end of the full expression, long enough
// for the call it is passed to but not for a pointer kept afterwards.
SQLWCHAR* w(const std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(s.c_str())); }
// Widens byte by byte, which is right for ASCII only: a UTF-8 sequence would become one unit per
// byte. It is used on database names and on text that shown() has already reduced to ASCII.
std::u16string u16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }
// Reads up to the terminating zero unit, so the buffer must hold one. Comparing its size with a
// returned length therefore checks the terminator's place as well.
std::u16string text_of(const SQLWCHAR* p) { return std::u16string(reinterpret_cast<const char16_t*>(p)); }
std::string shown(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += c < 0x80 ? std::string(1, static_cast<char>(c)) : "\\u" + std::to_string(c);
    return out;
}

// Collects the diagnostic records from number 1 until a call no longer succeeds.
// SQL_SUCCESS_WITH_INFO counts as success, so a message longer than 1023 units is kept in its cut
// form instead of ending the loop.
std::vector<std::pair<std::u16string, std::u16string>> wide_diags(SQLSMALLINT type, SQLHANDLE handle) {
    std::vector<std::pair<std::u16string, std::u16string>> out;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLWCHAR state[6] = {0}, message[1024] = {0};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRecW(type, handle, i, state, &native, message, 1024, &length))) break;
        out.emplace_back(text_of(state), text_of(message));
    }
    return out;
}

// One line per record, state then message, in plain ASCII. Reading records does not consume them,
// so a test can call this after wide_diags on the same handle.
std::string wide_describe(SQLSMALLINT type, SQLHANDLE handle) {
    std::string out;
    for (auto& [state, message] : wide_diags(type, handle)) out += shown(state) + " " + shown(message) + "\n";
    return out;
}

// Sets up a collection whose field name, value and index name all hold the non-ASCII text,
// connects through SQLDriverConnectW and then starts the driver trace. Each test runs its calls on
// stmt or dbc and ends by asking the trace which functions the driver saw.
class LiveWide : public tv::testing::LiveFixture {
protected:
    LiveWide() : LiveFixture("wide") {}
    void SetUp() override {
        LiveFixture::SetUp();
        if (!ready()) return;
        // Two documents, so that a WHERE on the non-ASCII value has one row to find and one to
        // leave out.
        documents->insert_json(database, "wide", R"({"_id": 1, ")" + field8 + R"(": ")" + text8 + R"(", "n": 1})");
        documents->insert_json(database, "wide", R"({"_id": 2, ")" + field8 + R"(": "plain", "n": 2})");
        // The index name carries the non-ASCII text too. SQLStatisticsW has to return it in the
        // catalog test.
        const std::string index = R"({"createIndexes": "wide", "indexes": [{"key": {")" + field8 +
                                  R"(": 1}, "name": "ix_)" + text8 + R"("}]})";
        bson_error_t error;
        // A length of -1 makes libbson measure the text itself. Malformed JSON gives a null
        // pointer, which must stop the setup before the command is run and destroyed.
        bson_t* command = bson_new_from_json(reinterpret_cast<const uint8_t*>(index.c_str()), -1, &error);
        ASSERT_NE(command, nullptr) << error.message;
        EXPECT_TRUE(mongoc_client_command_simple(documents->client, database.c_str(), command, nullptr, nullptr,
                                                 &error))
            << error.message;
        bson_destroy(command);
        add_plain_dsn();
        dbc = connection.dbc;
        // The completed connection string comes back in characters.
        const std::u16string in = u"DSN=plain;Tag=" + text16 + u";";
        SQLWCHAR out[1024];
        SQLSMALLINT length = 0;
        // Both the buffer size 1024 and the returned length count characters here, not bytes, so
        // the length is compared with size() without a factor of 2.
        ASSERT_EQ(SQLDriverConnectW(dbc, nullptr, w(in), SQL_NTS, out, 1024, &length, SQL_DRIVER_NOPROMPT),
                  SQL_SUCCESS)
            << wide_describe(SQL_HANDLE_DBC, dbc);
        // Kept for ConnectionTextsAndAttributes, which looks for the keyword and the database in
        // it.
        out_string = text_of(out);
        EXPECT_EQ(length, static_cast<SQLSMALLINT>(out_string.size()));
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
        // Started once the connection stands and the statement exists, so the trace a test
        // examines begins with that test's own calls.
        trace = std::make_unique<DriverTrace>();
        ASSERT_TRUE(trace->active()) << "the driver's trace cannot be raised";
    }
    void TearDown() override {
        // The trace object goes first, before the base class takes down what the test was using.
        trace.reset();
        LiveFixture::TearDown();
    }

    // The first row's first column as UTF-16.
    std::u16string first_cell() {
        // Fetches the next row, reads column 1 and closes the cursor, which leaves stmt ready for
        // another statement. With no row it returns a text holding the diagnostics, so the
        // caller's comparison fails and shows the reason.
        SQLWCHAR cell[256] = {0};
        SQLLEN indicator = 0;
        if (!SQL_SUCCEEDED(SQLFetch(stmt))) return u"<no row: " + u16(wide_describe(SQL_HANDLE_STMT, stmt)) + u">";
        EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_WCHAR, cell, sizeof cell, &indicator), SQL_SUCCESS);
        // The indicator counts bytes without the terminator: 8 for the 4 units of text16.
        EXPECT_EQ(indicator, static_cast<SQLLEN>(2 * text_of(cell).size()));
        SQLCloseCursor(stmt);
        return text_of(cell);
    }

    // The fixture's connection handle, under the name the calls below use.
    SQLHDBC dbc = SQL_NULL_HDBC;
    std::u16string out_string;
    std::unique_ptr<DriverTrace> trace;
};

TEST_F(LiveWide, SqlTextLabelsAndValuesRoundTrip) {
    // Seven units for libellé, one each for the underscore and 中, two for 😀: the pair takes
    // indexes 9 and 10.
    const std::u16string label = u"libell\u00E9_\u4E2D\U0001F600"; // 11 units
    const std::u16string sql = u"SELECT \"" + field16 + u"\" AS \"" + label + u"\", n FROM wide WHERE \"" + field16 +
                               u"\" = '" + text16 + u"'";
    ASSERT_EQ(SQLExecDirectW(stmt, w(sql), SQL_NTS), SQL_SUCCESS) << wide_describe(SQL_HANDLE_STMT, stmt);

    // The label, whole and into buffers that end at and inside the pair.
    const struct {
        // Buffer size in units, the terminator included. 12 holds the 11 units whole. 11 leaves
        // room for 10, which would end between the halves of the pair, so the text stops at 9. 10
        // holds exactly those 9, and 9 holds 8, which drops 中.
        SQLSMALLINT chars;
        SQLRETURN rc;
        std::u16string text;
    } cuts[] = {{12, SQL_SUCCESS, label}, {11, SQL_SUCCESS_WITH_INFO, label.substr(0, 9)},
                {10, SQL_SUCCESS_WITH_INFO, label.substr(0, 9)}, {9, SQL_SUCCESS_WITH_INFO, label.substr(0, 8)}};
    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut.chars);
        SQLWCHAR name[32];
        SQLSMALLINT length = 0;
        // SQLDescribeColW takes the buffer size in characters, while SQLColAttributeW below takes
        // it in bytes. Passing the same cut to both in their own unit must give the same text and
        // return code.
        EXPECT_EQ(SQLDescribeColW(stmt, 1, name, cut.chars, &length, nullptr, nullptr, nullptr, nullptr), cut.rc);
        EXPECT_EQ(text_of(name), cut.text);
        // The length is that of the whole label even when the buffer cut it, which is what lets an
        // application allocate enough and ask again.
        EXPECT_EQ(length, 11);
        EXPECT_EQ(SQLColAttributeW(stmt, 1, SQL_DESC_LABEL, name, static_cast<SQLSMALLINT>(2 * cut.chars), &length,
                                   nullptr),
                  cut.rc);
        EXPECT_EQ(text_of(name), cut.text);
        EXPECT_EQ(length, 22); // bytes
    }
    // The implementation row descriptor holds the same name.
    SQLHDESC ird = nullptr;
    ASSERT_EQ(SQLGetStmtAttrW(stmt, SQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr), SQL_SUCCESS);
    SQLWCHAR name[32];
    SQLSMALLINT name_length = 0;
    // The record call counts characters (32 in, 11 out). The field call after it counts bytes, so
    // the same name is reported there as 22.
    ASSERT_EQ(SQLGetDescRecW(ird, 1, name, 32, &name_length, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(text_of(name), label);
    EXPECT_EQ(name_length, 11);
    SQLINTEGER field_length = 0;
    ASSERT_EQ(SQLGetDescFieldW(ird, 1, SQL_DESC_LABEL, name, sizeof name, &field_length), SQL_SUCCESS);
    EXPECT_EQ(text_of(name), label);
    EXPECT_EQ(field_length, 22);
    EXPECT_EQ(first_cell(), text16);

    // Prepared, and printed back by SQLNativeSqlW.
    ASSERT_EQ(SQLPrepareW(stmt, w(sql), SQL_NTS), SQL_SUCCESS) << wide_describe(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << wide_describe(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(first_cell(), text16);
    SQLWCHAR printed[512];
    SQLINTEGER printed_length = 0;
    ASSERT_EQ(SQLNativeSqlW(dbc, w(sql), SQL_NTS, printed, 512, &printed_length), SQL_SUCCESS);
    // Only the literal is looked for, since the driver may print the rest of the statement in its
    // own form.
    EXPECT_NE(text_of(printed).find(u"'" + text16 + u"'"), std::u16string::npos) << shown(text_of(printed));
    EXPECT_EQ(printed_length, static_cast<SQLINTEGER>(text_of(printed).size()));

    // Checks that the texts above travelled through the wide entry points. The trace is printed
    // only when one of them was not reached.
    for (const char* door : {"SQLExecDirectW", "SQLDescribeColW", "SQLColAttributeW", "SQLGetDescRecW",
                             "SQLGetDescFieldW", "SQLPrepareW", "SQLNativeSqlW"})
        EXPECT_TRUE(trace->called(door)) << door << " not reached:\n" << trace->stop();
}

TEST_F(LiveWide, CursorNamesDiagnosticsAndCatalogPatterns) {
    const std::u16string cursor = u"c_" + text16;
    ASSERT_EQ(SQLSetCursorNameW(stmt, w(cursor), SQL_NTS), SQL_SUCCESS) << wide_describe(SQL_HANDLE_STMT, stmt);
    SQLWCHAR name[32];
    SQLSMALLINT length = 0;
    ASSERT_EQ(SQLGetCursorNameW(stmt, name, 32, &length), SQL_SUCCESS);
    EXPECT_EQ(text_of(name), cursor);
    // Two ASCII units plus the 4 of text16, counted in characters.
    EXPECT_EQ(length, 6);

    // A message naming a table that is not there, whole and cut.
    const std::u16string table = u"n\u00F6_" + text16;
    EXPECT_EQ(SQLExecDirectW(stmt, w(u"SELECT * FROM \"" + table + u"\""), SQL_NTS), SQL_ERROR);
    SQLWCHAR state[6], message[512];
    SQLINTEGER native = 0;
    ASSERT_EQ(SQLGetDiagRecW(SQL_HANDLE_STMT, stmt, 1, state, &native, message, 512, &length), SQL_SUCCESS);
    EXPECT_EQ(text_of(state), u"42S02");
    const std::u16string whole = text_of(message);
    EXPECT_NE(whole.find(table), std::u16string::npos) << shown(whole);
    EXPECT_EQ(length, static_cast<SQLSMALLINT>(whole.size()));
    // Used next as a buffer size. With the terminator it leaves room for pair_end - 1 units, which
    // would end on the first half of the pair. If the table name began at index 10, pair_end would
    // be 17, the room 16 units and the expected text 15.
    const size_t pair_end = whole.find(table) + table.size(); // just after 😀
    ASSERT_EQ(SQLGetDiagRecW(SQL_HANDLE_STMT, stmt, 1, state, &native, message,
                             static_cast<SQLSMALLINT>(pair_end), &length),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(text_of(message), whole.substr(0, pair_end - 2)); // the pair does not fit whole
    SQLSMALLINT field_length = 0;
    // The field form of the same message takes and returns bytes, hence sizeof and the factor 2
    // below.
    ASSERT_EQ(SQLGetDiagFieldW(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_MESSAGE_TEXT, message, sizeof message,
                               &field_length),
              SQL_SUCCESS);
    EXPECT_EQ(text_of(message), whole);
    EXPECT_EQ(field_length, static_cast<SQLSMALLINT>(2 * whole.size()));

    // Catalog arguments with non-ASCII text, and names that come back. (The
    // MongoDB back-end matches a column or table name exactly, or "%".)
    ASSERT_EQ(SQLColumnsW(stmt, nullptr, 0, nullptr, 0, w(u"wide"), SQL_NTS, w(field16), SQL_NTS), SQL_SUCCESS)
        << wide_describe(SQL_HANDLE_STMT, stmt);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt))) << wide_describe(SQL_HANDLE_STMT, stmt);
    SQLWCHAR column[64];
    SQLLEN indicator = 0;
    // Column 4 of the SQLColumns result is COLUMN_NAME.
    ASSERT_EQ(SQLGetData(stmt, 4, SQL_C_WCHAR, column, sizeof column, &indicator), SQL_SUCCESS);
    EXPECT_EQ(text_of(column), field16);
    EXPECT_EQ(indicator, static_cast<SQLLEN>(2 * field16.size()));
    // One row and no more: the name matched a single column of the collection.
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
    SQLCloseCursor(stmt);
    // The first five characters of the field name. No row may come back, which shows that the name
    // was neither cut nor matched as a prefix.
    ASSERT_EQ(SQLColumnsW(stmt, nullptr, 0, nullptr, 0, w(u"wide"), SQL_NTS, w(u"nom_\u00E9"), SQL_NTS),
              SQL_SUCCESS);
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
    SQLCloseCursor(stmt);
    // The index on the field: its name and its column.
    ASSERT_EQ(SQLStatisticsW(stmt, nullptr, 0, nullptr, 0, w(u"wide"), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK),
              SQL_SUCCESS)
        << wide_describe(SQL_HANDLE_STMT, stmt);
    bool index_seen = false;
    while (SQL_SUCCEEDED(SQLFetch(stmt))) {
        SQLWCHAR index[64] = {0};
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 6, SQL_C_WCHAR, index, sizeof index, &indicator)));
        // The null indicator is tested before the text, because a null INDEX_NAME writes no text
        // to the buffer. The other indexes of the collection are passed over.
        if (indicator == SQL_NULL_DATA || text_of(index) != u"ix_" + text16) continue;
        index_seen = true;
        // Column 9 is COLUMN_NAME, read after column 6 so that SQLGetData goes forward through the
        // row.
        ASSERT_EQ(SQLGetData(stmt, 9, SQL_C_WCHAR, column, sizeof column, &indicator), SQL_SUCCESS);
        EXPECT_EQ(text_of(column), field16);
    }
    EXPECT_TRUE(index_seen);
    SQLCloseCursor(stmt);
    ASSERT_EQ(SQLTablesW(stmt, nullptr, 0, nullptr, 0, w(u"wide"), SQL_NTS, nullptr, 0), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt))) << wide_describe(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLGetData(stmt, 3, SQL_C_WCHAR, column, sizeof column, &indicator), SQL_SUCCESS);
    EXPECT_EQ(text_of(column), u"wide");
    SQLCloseCursor(stmt);

    for (const char* door : {"SQLSetCursorNameW", "SQLGetCursorNameW", "SQLGetDiagRecW", "SQLGetDiagFieldW",
                             "SQLColumnsW", "SQLStatisticsW", "SQLTablesW"})
        EXPECT_TRUE(trace->called(door)) << door << " not reached:\n" << trace->stop();
}

TEST_F(LiveWide, ConnectionTextsAndAttributes) {
    // The keyword the application gave and the data source's database come
    // back in the completed connection string.
    EXPECT_NE(out_string.find(u"TAG=" + text16), std::u16string::npos) << shown(out_string);
    // The connection string in SetUp did not name a database, so this value can only have come
    // from the data source.
    EXPECT_NE(out_string.find(u"DATABASE=" + u16(database)), std::u16string::npos) << shown(out_string);
    SQLWCHAR value[128];
    SQLINTEGER length = 0;
    // Connection attributes take the buffer size and return the length in bytes.
    ASSERT_EQ(SQLGetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, value, sizeof value, &length), SQL_SUCCESS);
    EXPECT_EQ(text_of(value), u16(database));
    EXPECT_EQ(length, static_cast<SQLINTEGER>(2 * database.size()));

    // A catalog of non-ASCII text, read back whole by both wide readers.
    const std::u16string catalog = u"cat_" + text16;
    ASSERT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, w(catalog), SQL_NTS), SQL_SUCCESS)
        << wide_describe(SQL_HANDLE_DBC, dbc);
    ASSERT_EQ(SQLGetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, value, sizeof value, &length), SQL_SUCCESS);
    EXPECT_EQ(text_of(value), catalog);
    EXPECT_EQ(length, static_cast<SQLINTEGER>(2 * catalog.size()));
    SQLSMALLINT info_length = 0;
    ASSERT_EQ(SQLGetInfoW(dbc, SQL_DATABASE_NAME, value, sizeof value, &info_length), SQL_SUCCESS);
    EXPECT_EQ(text_of(value), catalog);
    // A byte length for a counted text.
    ASSERT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, w(u16(database) + u"junk"),
                                 static_cast<SQLINTEGER>(2 * database.size())),
              SQL_SUCCESS);
    // The set call gave the length of the database name alone, so the word junk behind it must not
    // have become part of the catalog.
    ASSERT_EQ(SQLGetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, value, sizeof value, &length), SQL_SUCCESS);
    EXPECT_EQ(text_of(value), u16(database));

    for (const char* door : {"SQLSetConnectAttrW", "SQLGetConnectAttrW", "SQLGetInfoW"})
        EXPECT_TRUE(trace->called(door)) << door << " not reached:\n" << trace->stop();
}

TEST_F(LiveWide, TraceFileAttributeIsTheDriverManagers) {
    // unixODBC keeps the trace attributes for itself and never hands them to
    // the driver (whose reading of them as wide text the unit tests show).
    const std::u16string file = u"/tmp/trace_" + text16 + u".log";
    EXPECT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttrW(dbc, SQL_ATTR_TRACEFILE, w(file), SQL_NTS)));
    SQLWCHAR value[128] = {0};
    SQLINTEGER length = 0;
    EXPECT_TRUE(SQL_SUCCEEDED(SQLGetConnectAttrW(dbc, SQL_ATTR_TRACEFILE, value, sizeof value, &length)));
    // Both calls above succeeded, yet neither may appear in the driver's trace: the manager
    // answered them itself.
    EXPECT_FALSE(trace->called("SQLSetConnectAttrW")) << trace->stop();
    EXPECT_FALSE(trace->called("SQLGetConnectAttrW")) << trace->stop();
}

TEST_F(LiveWide, LoneSurrogateIsRefusedByTheDriver) {
    const char16_t lone[] = {u'S', u'E', u'L', u'E', u'C', u'T', u' ', u'\'', 0xD83D, u'\'', 0};
    SQLWCHAR* sql = reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(lone));
    EXPECT_EQ(SQLExecDirectW(stmt, sql, SQL_NTS), SQL_ERROR);
    const auto diags = wide_diags(SQL_HANDLE_STMT, stmt);
    // Exactly one record, so the refusal is not followed by further errors from a statement that
    // went on.
    ASSERT_EQ(diags.size(), 1u) << wide_describe(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(diags[0].first, u"22018");
    EXPECT_EQ(SQLPrepareW(stmt, sql, SQL_NTS), SQL_ERROR);
    EXPECT_EQ(wide_diags(SQL_HANDLE_STMT, stmt).at(0).first, u"22018");
    // Shows that the text reached the driver and that the refusal was not the manager's.
    EXPECT_TRUE(trace->called("SQLExecDirectW")) << trace->stop();
}

// A text column's described size counts characters when it is wide and
// bytes when it is narrow; its octet length holds its longest value as the
// application transfers it. The ObjectIds of _id are 24 characters either
// way.
class LiveWideColumns : public tv::testing::LiveFixture {
protected:
    LiveWideColumns() : LiveFixture("wcol") {}

    // One column seen three ways: type and size from SQLDescribeCol, length, octets and display
    // from SQLColAttribute, and the catalog pair from SQLColumns. The test checks that they agree.
    struct described {
        SQLSMALLINT type = 0;
        SQLULEN size = 0;
        SQLLEN length = 0, octets = 0, display = 0;
        SQLLEN catalog_size = 0, catalog_octets = 0;
    };

    // Column `name` of table t as SQLDescribeCol, SQLColAttribute and
    // SQLColumns describe it.
    described describe_column(const std::string& name) {
        described d;
        const std::string sql = "SELECT " + name + " FROM t";
        EXPECT_EQ(SQLExecDirect(stmt, tv::testing::sql_text(sql), SQL_NTS), SQL_SUCCESS) << sql;
        SQLCHAR label[64];
        SQLSMALLINT label_length = 0, digits = 0, nullable = 0;
        EXPECT_EQ(SQLDescribeCol(stmt, 1, label, sizeof label, &label_length, &d.type, &d.size, &digits, &nullable),
                  SQL_SUCCESS);
        EXPECT_EQ(SQLColAttribute(stmt, 1, SQL_DESC_LENGTH, nullptr, 0, nullptr, &d.length), SQL_SUCCESS);
        EXPECT_EQ(SQLColAttribute(stmt, 1, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &d.octets), SQL_SUCCESS);
        EXPECT_EQ(SQLColAttribute(stmt, 1, SQL_DESC_DISPLAY_SIZE, nullptr, 0, nullptr, &d.display), SQL_SUCCESS);
        // The same statement handle runs the catalog call next, so the first cursor has to be
        // closed.
        SQLCloseCursor(stmt);
        EXPECT_EQ(SQLColumns(stmt, nullptr, 0, nullptr, 0, tv::testing::sql_text("t"), SQL_NTS,
                             tv::testing::sql_text(name), SQL_NTS),
                  SQL_SUCCESS);
        EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS) << name;
        SQLINTEGER size = 0, octets = 0;
        SQLLEN indicator = 0;
        // Columns 7 and 16 of SQLColumns are COLUMN_SIZE and CHAR_OCTET_LENGTH. A null in either
        // becomes -1, which cannot be mistaken for a real size.
        SQLGetData(stmt, 7, SQL_C_SLONG, &size, 0, &indicator);
        d.catalog_size = indicator == SQL_NULL_DATA ? -1 : size;
        SQLGetData(stmt, 16, SQL_C_SLONG, &octets, 0, &indicator);
        d.catalog_octets = indicator == SQL_NULL_DATA ? -1 : octets;
        SQLCloseCursor(stmt);
        return d;
    }
};

TEST_F(LiveWideColumns, SizesCountCharactersWhenWide) {
    // 9 characters in 15 bytes of UTF-8, 10 units of UTF-16.
    const std::string longest = "Bj\xC3\xB8rn \xF0\x9F\x98\x80 \xE4\xB8\xAD";
    documents->insert_json(database, "t", R"({"s": ")" + longest + R"("})");
    documents->insert_json(database, "t", R"({"s": "ab"})");
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "DefaultW = Yes" : "narrow");
        // Each pass connects anew with other settings, so the statement of the previous connection
        // is freed before that connection is closed.
        if (stmt) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        stmt = SQL_NULL_HSTMT;
        SQLDisconnect(connection.dbc);
        // A charlen under the sample's width: the description is ten times
        // the sample, in characters when wide and bytes when narrow.
        connect_plain({wide ? "DefaultW = Yes" : "DefaultW = No", "charlen = 10"}, true);
        if (!ready()) return;
        const described id = describe_column("_id");
        EXPECT_EQ(id.type, wide ? SQL_WVARCHAR : SQL_VARCHAR);
        EXPECT_EQ(id.size, 24u);
        EXPECT_EQ(id.length, 24);
        EXPECT_EQ(id.display, 24);
        EXPECT_EQ(id.catalog_size, 24);
        EXPECT_EQ(id.octets, id.catalog_octets);
        // 24 hex digits take 24 bytes as narrow text and 48 as UTF-16.
        EXPECT_GE(id.octets, wide ? 48 : 24);

        const described s = describe_column("s");
        // Ten times the longest sampled value: 9 characters give 90 when wide, 15 bytes give 150
        // when narrow.
        const SQLULEN size = wide ? 90 : 150;
        EXPECT_EQ(s.type, wide ? SQL_WVARCHAR : SQL_VARCHAR);
        EXPECT_EQ(s.size, size);
        EXPECT_EQ(s.length, static_cast<SQLLEN>(size));
        EXPECT_EQ(s.display, static_cast<SQLLEN>(size));
        EXPECT_EQ(s.catalog_size, static_cast<SQLLEN>(size));
        EXPECT_EQ(s.octets, s.catalog_octets);
        // The longest value fits a buffer of the octet length, as the
        // application transfers it by default.
        EXPECT_GE(s.octets, wide ? 20 : 15);
        ASSERT_EQ(SQLExecDirect(stmt, tv::testing::sql_text("SELECT s FROM t"), SQL_NTS), SQL_SUCCESS);
        SQLLEN longest_read = 0;
        while (SQLFetch(stmt) == SQL_SUCCESS) {
            // Two bytes beyond the octet length hold a UTF-16 terminator. If the driver reported
            // too small an octet length, SQLGetData would cut the value and not return
            // SQL_SUCCESS.
            std::vector<char> buffer(static_cast<size_t>(s.octets) + 2);
            SQLLEN indicator = 0;
            EXPECT_EQ(SQLGetData(stmt, 1, wide ? SQL_C_WCHAR : SQL_C_CHAR, buffer.data(),
                                 static_cast<SQLLEN>(buffer.size()), &indicator),
                      SQL_SUCCESS);
            longest_read = std::max(longest_read, indicator);
        }
        SQLCloseCursor(stmt);
        // The indicator counts bytes without the terminator: 10 units are 20 bytes, the UTF-8 form
        // 15.
        EXPECT_EQ(longest_read, wide ? 20 : 15);
    }
}

// Makes no connection of its own, so that the test can open one with SQLConnectW.
class LiveWideConnect : public tv::testing::LiveFixture {
protected:
    LiveWideConnect() : LiveFixture("wc") {}
};

TEST_F(LiveWideConnect, ConnectWithWideNames) {
    add_plain_dsn();
    const SQLHDBC dbc = connection.dbc;
    EXPECT_EQ(SQLConnectW(dbc, w(u"plain"), SQL_NTS, nullptr, 0, nullptr, 0), SQL_SUCCESS)
        << wide_describe(SQL_HANDLE_DBC, dbc);
    // Frees the handle for the second attempt: a connected handle would be refused for that reason
    // and not for the unknown name.
    SQLDisconnect(dbc);
    // A name of the wrong data source: the driver manager's own answer.
    EXPECT_EQ(SQLConnectW(dbc, w(u"n\u00F6_" + text16), SQL_NTS, nullptr, 0, nullptr, 0), SQL_ERROR);
    // IM002 is the state for a data source name that was not found. at(0) throws if there is no
    // record, so an empty list fails the test and does not read past it.
    EXPECT_EQ(wide_diags(SQL_HANDLE_DBC, dbc).at(0).first, u"IM002");
}

} // namespace
