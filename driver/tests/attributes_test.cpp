// Environment, connection and statement attributes: every attribute set and
// read back, the refusals, the cursor-type rule, the template statement of
// a connection, and the application descriptors a statement may use.
#include "dal.h"
#include "handle_fixture.h"

#include <sqlucode.h>

#include <cstring>
#include <vector>

namespace {

// Tests the driver's ODBC attribute calls mostly through tables of cases: each row sets a value by
// the public entry point, then checks the return code, the SQLSTATE and what a read gives back.
// Rows of a table share one handle and run in order, so a row can depend on what an earlier one
// left. Apart from the tests that allocate their own environment, the fixture supplies the
// handles, and the tests write the state fields of the connection and statement directly to stand
// where a call is allowed. Integer attributes travel inside the pointer argument itself, which is
// what as_value builds.
SQLPOINTER as_value(intptr_t v) { return reinterpret_cast<SQLPOINTER>(v); }

// ---------------------------------------------------------------------------
// Environment

TEST(EnvironmentAttributes, EveryAttribute) {
    // Set and read carry separate expectations because an attribute can be accepted and still not
    // be readable, as the SQL_ATTR_CONNECTION_POOLING row shows.
    struct env_case {
        SQLINTEGER attribute;
        intptr_t set_value;
        const char* set_state;   // "" success
        SQLINTEGER read_value;   // -1: not read
        const char* read_state;
    };
    // The order matters for SQL_ATTR_OUTPUT_NTS: SQL_TRUE is stored first, then SQL_FALSE is
    // refused with HYC00, and the read after the refusal must still give SQL_TRUE.
    const std::vector<env_case> cases = {
        {SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC2, "", SQL_OV_ODBC2, ""},
        {SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC3, "", SQL_OV_ODBC3, ""},
        {SQL_ATTR_OUTPUT_NTS, SQL_TRUE, "", SQL_TRUE, ""},
        {SQL_ATTR_OUTPUT_NTS, SQL_FALSE, "HYC00", SQL_TRUE, ""},
        {SQL_ATTR_CONNECTION_POOLING, SQL_CP_ONE_PER_DRIVER, "", -1, "HY024"},
        {SQL_ATTR_CP_MATCH, SQL_CP_RELAXED_MATCH, "", -1, "HY024"},
        {4711, 1, "HY024", -1, "HY024"},
    };
    SQLHANDLE env = nullptr;
    ASSERT_EQ(SQLAllocHandleStd(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    for (const env_case& t : cases) {
        SCOPED_TRACE(testing::Message() << "attribute " << t.attribute << " set to " << t.set_value);
        SQLRETURN rc = SQLSetEnvAttr(env, t.attribute, as_value(t.set_value), 0);
        // The first character of the expected SQLSTATE decides the expected return code, so a row
        // cannot name an error state and success at once.
        EXPECT_EQ(rc, *t.set_state ? SQL_ERROR : SQL_SUCCESS);
        EXPECT_EQ(sqlstate_of(SQL_HANDLE_ENV, env), t.set_state);
        SQLINTEGER v = -1;
        rc = SQLGetEnvAttr(env, t.attribute, &v, 0, nullptr);
        EXPECT_EQ(rc, *t.read_state ? SQL_ERROR : SQL_SUCCESS);
        EXPECT_EQ(sqlstate_of(SQL_HANDLE_ENV, env), t.read_state);
        if (t.read_value != -1) {
            EXPECT_EQ(v, t.read_value);
        }
    }
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

// ---------------------------------------------------------------------------
// Connection

class ConnectionAttributes : public OdbcFixture {};

// Each attribute is set and read back at once, with value, width and reported length checked. The
// expected value is a column of its own because a read may differ from the set:
// SQL_TXN_SERIALIZABLE goes in and SQL_TXN_READ_UNCOMMITTED comes out.
TEST_F(ConnectionAttributes, EveryAttributeRoundTrips) {
    // Fixes how the read buffer is interpreted and which length must be reported: 4 for int32, 8
    // for int64, and for text the byte count without the terminator.
    enum class kind { int32, int64, text };
    struct connect_case {
        SQLINTEGER attribute;
        int32_t state_for_set; // 2 before connecting, 4 connected
        kind k;
        intptr_t set_value;
        const char* set_text;
        intptr_t expected;
        const char* expected_text;
    };
    // SQL_ATTR_QUIET_MODE uses 0x123456789A because it does not fit in 32 bits: a driver that cut
    // it down would return 0x3456789A. SQL_ATTR_METADATA_ID is checked once more after the loop,
    // so its row must stay in the table.
    const std::vector<connect_case> cases = {
        {SQL_ATTR_ASYNC_ENABLE, 4, kind::int64, SQL_ASYNC_ENABLE_ON, nullptr, SQL_ASYNC_ENABLE_ON, nullptr},
        {SQL_ATTR_ACCESS_MODE, 4, kind::int32, SQL_MODE_READ_ONLY, nullptr, SQL_MODE_READ_ONLY, nullptr},
        {SQL_ATTR_AUTOCOMMIT, 4, kind::int32, SQL_AUTOCOMMIT_OFF, nullptr, SQL_AUTOCOMMIT_OFF, nullptr},
        {SQL_ATTR_LOGIN_TIMEOUT, 2, kind::int32, 17, nullptr, 17, nullptr},
        {SQL_ATTR_TRACE, 2, kind::int32, SQL_OPT_TRACE_ON, nullptr, SQL_OPT_TRACE_ON, nullptr},
        {SQL_ATTR_TRACEFILE, 2, kind::text, 0, "/tmp/odbc.trace", 0, "/tmp/odbc.trace"},
        {SQL_ATTR_TRANSLATE_LIB, 4, kind::text, 0, "libtranslate.so", 0, "libtranslate.so"},
        {SQL_ATTR_TRANSLATE_OPTION, 4, kind::int32, 9, nullptr, 9, nullptr},
        // Every isolation level reads as READ UNCOMMITTED.
        {SQL_ATTR_TXN_ISOLATION, 4, kind::int32, SQL_TXN_SERIALIZABLE, nullptr, SQL_TXN_READ_UNCOMMITTED, nullptr},
        {SQL_ATTR_CURRENT_CATALOG, 4, kind::text, 0, "sales", 0, "sales"},
        {SQL_ATTR_ODBC_CURSORS, 2, kind::int64, SQL_CUR_USE_ODBC, nullptr, SQL_CUR_USE_ODBC, nullptr},
        {SQL_ATTR_QUIET_MODE, 4, kind::int64, 0x123456789A, nullptr, 0x123456789A, nullptr},
        {SQL_ATTR_PACKET_SIZE, 2, kind::int32, 4096, nullptr, 4096, nullptr},
        {SQL_ATTR_CONNECTION_TIMEOUT, 4, kind::int32, 30, nullptr, 30, nullptr},
        {SQL_ATTR_METADATA_ID, 4, kind::int32, SQL_TRUE, nullptr, SQL_TRUE, nullptr},
    };
    for (const connect_case& t : cases) {
        SCOPED_TRACE(testing::Message() << "attribute " << t.attribute);
        // The state is written straight into the connection, so no data source is needed to move
        // between the two phases. It is put back to 4 before the read, whatever the row used for
        // the set.
        c->state = t.state_for_set;
        // Text goes in as a real pointer with SQL_NTS as its length; an integer is carried in the
        // pointer's own bits, where the length has no meaning and is passed as 0.
        SQLPOINTER value = t.set_text ? const_cast<char*>(t.set_text) : as_value(t.set_value);
        ASSERT_EQ(SQLSetConnectAttr(dbc, t.attribute, value, t.set_text ? SQL_NTS : 0), SQL_SUCCESS) << dbc_state();
        c->state = 4;
        char buffer[64];
        // The filler exposes a short write: if an int64 attribute wrote just four bytes, the other
        // four would still hold 0x55 and the comparison would fail. The -99 in length does the
        // same for a length that was not reported.
        std::memset(buffer, 0x55, sizeof buffer);
        SQLINTEGER length = -99;
        ASSERT_EQ(SQLGetConnectAttr(dbc, t.attribute, buffer, sizeof buffer, &length), SQL_SUCCESS) << dbc_state();
        switch (t.k) {
        case kind::int32: {
            int32_t v;
            // Copied rather than read through a cast pointer, since a char array need not be
            // aligned for an integer and may not be accessed as one.
            std::memcpy(&v, buffer, sizeof v);
            EXPECT_EQ(v, t.expected);
            EXPECT_EQ(length, 4);
            break;
        }
        case kind::int64: {
            int64_t v;
            std::memcpy(&v, buffer, sizeof v);
            EXPECT_EQ(v, t.expected);
            EXPECT_EQ(length, 8);
            break;
        }
        case kind::text:
            EXPECT_STREQ(buffer, t.expected_text);
            EXPECT_EQ(length, static_cast<SQLINTEGER>(std::strlen(t.expected_text)));
            break;
        }
    }
    // SQL_ATTR_METADATA_ID on a connection has two homes: the value read back above, and the
    // template statement, from which statements allocated later get it.
    EXPECT_EQ(c->template_statement->metadata_id, SQL_TRUE);
}

// Covers the attributes whose set and read do not simply mirror each other: readable but not
// settable, accepted but not readable, and refused both ways. Each row sends the value 1, so the
// attribute number alone makes the difference.
TEST_F(ConnectionAttributes, ReadOnlyIgnoredAndUnknownAttributes) {
    c->state = 4;
    struct fixed_case {
        SQLINTEGER attribute;
        const char* set_state;
        const char* read_state;
        int32_t read_value;
    };
    const std::vector<fixed_case> cases = {
        {SQL_ATTR_CONNECTION_DEAD, "HY024", "", SQL_CD_FALSE},
        {SQL_ATTR_AUTO_IPD, "HY024", "", SQL_TRUE},
        {1041, "", "HY024", 0},
        {1042, "", "HY024", 0},
        // Statement attributes are kept for later statements, not read back.
        {SQL_ATTR_MAX_ROWS, "", "HY024", 0},
        // The two rowset sizes belong to a statement's row descriptor.
        {SQL_ROWSET_SIZE, "HY024", "HY024", 0},
        {SQL_ATTR_ROW_ARRAY_SIZE, "HY024", "HY024", 0},
        {4711, "HY024", "HY024", 0},
    };
    for (const fixed_case& t : cases) {
        SCOPED_TRACE(testing::Message() << "attribute " << t.attribute);
        EXPECT_EQ(SQLSetConnectAttr(dbc, t.attribute, as_value(1), 0), *t.set_state ? SQL_ERROR : SQL_SUCCESS);
        EXPECT_EQ(dbc_state(), t.set_state);
        // Neither expected value, SQL_CD_FALSE (0) or SQL_TRUE (1), equals -1, so a match proves
        // that the call wrote the result.
        int32_t v = -1;
        EXPECT_EQ(SQLGetConnectAttr(dbc, t.attribute, &v, 0, nullptr), *t.read_state ? SQL_ERROR : SQL_SUCCESS);
        EXPECT_EQ(dbc_state(), t.read_state);
        if (!*t.read_state) {
            EXPECT_EQ(v, t.read_value);
        }
    }
}

TEST_F(ConnectionAttributes, CurrentCatalogTextRules) {
    c->state = 4;
    char catalog[] = "salesXYZ";
    // A length counts bytes: the buffer need not be terminated there.
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, catalog, 5), SQL_SUCCESS);
    // Four bytes hold three characters and the terminator, so "sales" is cut to "sal" with the
    // warning 01004. The length still reports all 5 bytes, which tells the application how large a
    // buffer it needs.
    char buffer[4] = "";
    SQLINTEGER length = 0;
    EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, buffer, sizeof buffer, &length), SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(buffer, "sal");
    EXPECT_EQ(length, 5);
    EXPECT_EQ(dbc_state(), "01004");

    // -7 is neither a byte count nor SQL_NTS (-3). The length has to be checked before the stored
    // catalog is replaced, or the refused call would lose the old name.
    EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, catalog, -7), SQL_ERROR);
    EXPECT_EQ(dbc_state(), "HY090");
    EXPECT_STREQ(c->current_catalog, "sales"); // left as it was

    // A null pointer clears the catalog, even with SQL_NTS as the length: the field becomes null
    // and not an empty string, and the length must not lead to a read through the pointer.
    EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, nullptr, SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(c->current_catalog, nullptr);
}

TEST_F(ConnectionAttributes, WideFormsCarryUtf16Text) {
    c->state = 4;
    const SQLWCHAR cafe[] = {'c', 'a', 'f', 0xE9, 0};
    ASSERT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, const_cast<SQLWCHAR*>(cafe), SQL_NTS), SQL_SUCCESS);
    // The connection keeps its text as UTF-8 whichever form set it: the single UTF-16 unit 0xE9
    // becomes the two bytes C3 A9, so four characters are stored as five bytes.
    EXPECT_STREQ(c->current_catalog, "caf\xC3\xA9");
    // A length in bytes: two characters.
    ASSERT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, const_cast<SQLWCHAR*>(cafe), 4), SQL_SUCCESS);
    EXPECT_STREQ(c->current_catalog, "ca");
    // A surrogate pair is one character.
    const SQLWCHAR clef[] = {0xD834, 0xDD1E, 0};
    ASSERT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_TRACEFILE, const_cast<SQLWCHAR*>(clef), SQL_NTS), SQL_SUCCESS);
    // The two units D834 and DD1E combine to U+1D11E, which takes four bytes in UTF-8. Converting
    // each unit by itself would give two invalid three-byte sequences instead.
    EXPECT_STREQ(c->tracefile, "\xF0\x9D\x84\x9E");
    // Integer attributes pass through unchanged.
    ASSERT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_LOGIN_TIMEOUT, as_value(12), 0), SQL_SUCCESS);
    EXPECT_EQ(c->login_timeout, 12);

    // Set through the narrow form on purpose, so that the wide reads below have to convert the
    // stored text and do not merely return what a wide call left.
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, const_cast<char*>("sales"), SQL_NTS), SQL_SUCCESS);
    SQLWCHAR wide[8];
    SQLINTEGER length = 0;
    EXPECT_EQ(SQLGetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, wide, sizeof wide, &length), SQL_SUCCESS);
    // Wide lengths are in bytes without the terminator: five characters of two bytes each make 10.
    // The truncated read below reports the same 10, although just "sa" fits.
    EXPECT_EQ(length, 10);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(wide)), u"sales");
    // Room for two characters and the terminator, in bytes.
    EXPECT_EQ(SQLGetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, wide, 6, &length), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(wide)), u"sa");
    EXPECT_EQ(length, 10);
    EXPECT_EQ(dbc_state(), "01004");
}

// A negative buffer length is refused for a text attribute, in both forms,
// and nothing is written; a number attribute does not read the length.
TEST_F(ConnectionAttributes, ANegativeBufferLengthIsRefusedForTextOnly) {
    c->state = 4;
    // All three text attributes need a value first. With nothing stored, an untouched buffer would
    // not prove that the refusal came before the copy.
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, const_cast<char*>("sales"), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_TRACEFILE, const_cast<char*>("/tmp/odbc.trace"), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_TRANSLATE_LIB, const_cast<char*>("libtranslate.so"), SQL_NTS),
              SQL_SUCCESS);
    // The flag marks where the buffer length is used at all: text needs it to limit the copy,
    // while a number has a fixed size and is written whatever length is passed.
    const struct {
        SQLINTEGER attribute;
        bool text;
    } cases[] = {
        {SQL_ATTR_CURRENT_CATALOG, true}, {SQL_ATTR_TRACEFILE, true},   {SQL_ATTR_TRANSLATE_LIB, true},
        {SQL_ATTR_LOGIN_TIMEOUT, false},  {SQL_ATTR_AUTOCOMMIT, false}, {SQL_ATTR_ASYNC_ENABLE, false},
    };
    for (const auto& t : cases) {
        for (const bool wide : {false, true}) {
            // SQL_NTS (-3) is listed because it is valid as the length of an input string but
            // means nothing as the size of an output buffer. INT32_MIN is the extreme case, whose
            // negation does not fit in 32 bits.
            for (const SQLINTEGER buffer_length : {-1, SQL_NTS, INT32_MIN}) {
                SCOPED_TRACE(testing::Message()
                             << "attribute " << t.attribute << (wide ? " wide" : "") << ", length " << buffer_length);
                unsigned char buffer[64];
                std::memset(buffer, 0x55, sizeof buffer);
                SQLINTEGER length = -99;
                const SQLRETURN rc = wide ? SQLGetConnectAttrW(dbc, t.attribute, buffer, buffer_length, &length)
                                          : SQLGetConnectAttr(dbc, t.attribute, buffer, buffer_length, &length);
                if (t.text) {
                    EXPECT_EQ(rc, SQL_ERROR);
                    EXPECT_EQ(dbc_state(), "HY090");
                    EXPECT_EQ(buffer[0], 0x55) << "written";
                    EXPECT_EQ(length, -99);
                } else {
                    EXPECT_EQ(rc, SQL_SUCCESS);
                    EXPECT_EQ(dbc_state(), "");
                    // Checks just that a length was reported, because the size depends on the
                    // attribute: 4 for SQL_ATTR_LOGIN_TIMEOUT and 8 for SQL_ATTR_ASYNC_ENABLE in
                    // the round trip test above.
                    EXPECT_NE(length, -99);
                }
            }
        }
    }
}

// Switching autocommit on has to end a transaction that is still open, since under autocommit
// nothing later would commit it. The cleared in_transaction flag and the connection state are the
// evidence.
TEST_F(ConnectionAttributes, AutocommitOnCommitsTheOpenTransaction) {
    struct commit_case {
        int32_t state;
        int32_t state_after;
    };
    // The connection has a statement: it ends in state 5 either way.
    for (commit_case t : {commit_case{6, 5}, commit_case{4, 5}}) {
        SCOPED_TRACE(testing::Message() << "connection state " << t.state);
        c->state = t.state;
        // Set by hand in both rows, as no SQL is executed here. The row in state 4 also expects it
        // cleared, so the commit must not depend on the connection being in state 6.
        c->dal->in_transaction = 1;
        EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, as_value(SQL_AUTOCOMMIT_ON), 0), SQL_SUCCESS);
        EXPECT_EQ(c->dal->in_transaction, 0);
        EXPECT_EQ(c->state, t.state_after);
        EXPECT_EQ(c->autocommit, SQL_AUTOCOMMIT_ON);
    }
}

// A statement takes these attributes when it is allocated. The fixture's statement already exists
// when they are set and must keep its own values, while one allocated afterwards must show the new
// ones.
TEST_F(ConnectionAttributes, StatementAttributesGoToLaterStatements) {
    struct template_case {
        SQLINTEGER attribute;
        intptr_t value;
    };
    // Each value here must differ from what a new statement starts with; otherwise the check that
    // the earlier statement is unaffected would fail for the wrong reason. Keep to that when
    // adding a row.
    const std::vector<template_case> cases = {
        {SQL_ATTR_CURSOR_SENSITIVITY, SQL_SENSITIVE}, {SQL_ATTR_CURSOR_SCROLLABLE, SQL_SCROLLABLE},
        {SQL_ATTR_QUERY_TIMEOUT, 25},                 {SQL_ATTR_MAX_ROWS, 50},
        {SQL_ATTR_NOSCAN, SQL_NOSCAN_ON},             {SQL_ATTR_MAX_LENGTH, 300},
        {SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK},      {SQL_ATTR_KEYSET_SIZE, 9},
        {SQL_ATTR_SIMULATE_CURSOR, 1},                {SQL_ATTR_RETRIEVE_DATA, SQL_RD_OFF},
        {SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE},    {SQL_ATTR_FETCH_BOOKMARK_PTR, 0x4000},
    };
    for (const template_case& t : cases)
        ASSERT_EQ(SQLSetConnectAttr(dbc, t.attribute, as_value(t.value), 0), SQL_SUCCESS) << t.attribute;
    SQLHANDLE later = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &later), SQL_SUCCESS);
    for (const template_case& t : cases) {
        uint64_t later_value = 0, earlier_value = 0;
        ASSERT_EQ(SQLGetStmtAttr(later, t.attribute, &later_value, 0, nullptr), SQL_SUCCESS);
        ASSERT_EQ(SQLGetStmtAttr(stmt, t.attribute, &earlier_value, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(later_value, static_cast<uint64_t>(t.value)) << "later statement, attribute " << t.attribute;
        EXPECT_NE(earlier_value, static_cast<uint64_t>(t.value)) << "earlier statement, attribute " << t.attribute;
    }
}

TEST_F(ConnectionAttributes, CursorTypeOnTheConnectionMakesStaticScrollableStatements) {
    // Concurrency is set first to a value that a static cursor does not keep. The later statement
    // must end with SQL_CONCUR_READ_ONLY, which shows that the cursor type applied its side
    // effects on the connection as well.
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_CONCURRENCY, as_value(SQL_CONCUR_VALUES), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_CURSOR_TYPE, as_value(SQL_CURSOR_STATIC), 0), SQL_SUCCESS);
    SQLHANDLE later = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &later), SQL_SUCCESS);
    Statement* l = static_cast<Statement*>(later);
    EXPECT_EQ(l->cursor_type, SQL_CURSOR_STATIC);
    EXPECT_EQ(l->cursor_scrollable, SQL_SCROLLABLE);
    EXPECT_EQ(l->cursor_sensitivity, SQL_INSENSITIVE);
    EXPECT_EQ(l->concurrency, SQL_CONCUR_READ_ONLY);
    EXPECT_EQ(s->cursor_type, SQL_CURSOR_FORWARD_ONLY);
}

// A statement answers HYC00 when asked to turn asynchronous execution on, yet accepts
// SQL_ASYNC_ENABLE_OFF. It can still be on for a statement that was allocated after its connection
// enabled it.
TEST_F(ConnectionAttributes, AsyncEnableIsInheritedWhereTheStatementRefusesIt) {
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ASYNC_ENABLE, as_value(SQL_ASYNC_ENABLE_ON), 0), SQL_ERROR);
    EXPECT_EQ(stmt_state(), "HYC00");
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ASYNC_ENABLE, as_value(SQL_ASYNC_ENABLE_OFF), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_ASYNC_ENABLE, as_value(SQL_ASYNC_ENABLE_ON), 0), SQL_SUCCESS);
    SQLHANDLE later = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &later), SQL_SUCCESS);
    uint64_t v = 0;
    ASSERT_EQ(SQLGetStmtAttr(later, SQL_ATTR_ASYNC_ENABLE, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, static_cast<uint64_t>(SQL_ASYNC_ENABLE_ON));
}

// ---------------------------------------------------------------------------
// Statement

class StatementAttributes : public OdbcFixture {
protected:
    // Asks for the descriptor the statement uses at this moment, so the answer follows a change of
    // application descriptor. It uses EXPECT because gtest's ASSERT macros need a function
    // returning void; if the call fails without writing, the result is null.
    SQLHANDLE descriptor(SQLINTEGER attribute) {
        SQLHANDLE h = nullptr;
        EXPECT_EQ(SQLGetStmtAttr(stmt, attribute, &h, 0, nullptr), SQL_SUCCESS);
        return h;
    }
};

TEST_F(StatementAttributes, EveryAttributeRoundTrips) {
    // One row is a value set on the statement plus, for some attributes, the place in a descriptor
    // where the same value must appear. A desc_attribute of 0 means that there is no such place
    // and skips that check.
    struct stmt_case {
        SQLINTEGER attribute;
        intptr_t value;
        // Decides the length the read must report: 8 for a pointer and 4 for an integer, even
        // though the integer reads also fill all eight bytes.
        bool pointer;
        // Where a descriptor keeps it: the descriptor attribute and its field.
        SQLINTEGER desc_attribute;
        SQLSMALLINT desc_field;
    };
    // Each row is read back before the next is set, because some attributes change others:
    // SQL_CURSOR_STATIC turns the sensitivity set by the first row into SQL_INSENSITIVE. Reading
    // everything after the whole table would therefore fail.
    const std::vector<stmt_case> cases = {
        {SQL_ATTR_CURSOR_SENSITIVITY, SQL_SENSITIVE, false, 0, 0},
        {SQL_ATTR_CURSOR_SCROLLABLE, SQL_SCROLLABLE, false, 0, 0},
        {SQL_ATTR_QUERY_TIMEOUT, 15, false, 0, 0},
        {SQL_ATTR_MAX_ROWS, 50, false, 0, 0},
        {SQL_ATTR_NOSCAN, SQL_NOSCAN_ON, false, 0, 0},
        {SQL_ATTR_MAX_LENGTH, 100, false, 0, 0},
        {SQL_ATTR_ROW_BIND_TYPE, 24, false, SQL_ATTR_APP_ROW_DESC, SQL_DESC_BIND_TYPE},
        {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC, false, 0, 0},
        {SQL_ATTR_CONCURRENCY, SQL_CONCUR_ROWVER, false, 0, 0},
        {SQL_ATTR_KEYSET_SIZE, 8, false, 0, 0},
        {SQL_ROWSET_SIZE, 5, false, 0, 0},
        {SQL_ATTR_SIMULATE_CURSOR, SQL_SC_UNIQUE, false, 0, 0},
        {SQL_ATTR_RETRIEVE_DATA, SQL_RD_OFF, false, 0, 0},
        {SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE, false, 0, 0},
        {SQL_ATTR_ENABLE_AUTO_IPD, SQL_FALSE, false, 0, 0},
        {SQL_ATTR_FETCH_BOOKMARK_PTR, 0x1000, true, 0, 0},
        {SQL_ATTR_PARAM_BIND_OFFSET_PTR, 0x2000, true, SQL_ATTR_APP_PARAM_DESC, SQL_DESC_BIND_OFFSET_PTR},
        {SQL_ATTR_PARAM_BIND_TYPE, 16, false, SQL_ATTR_APP_PARAM_DESC, SQL_DESC_BIND_TYPE},
        {SQL_ATTR_PARAM_OPERATION_PTR, 0x3000, true, SQL_ATTR_APP_PARAM_DESC, SQL_DESC_ARRAY_STATUS_PTR},
        {SQL_ATTR_PARAM_STATUS_PTR, 0x4000, true, SQL_ATTR_IMP_PARAM_DESC, SQL_DESC_ARRAY_STATUS_PTR},
        {SQL_ATTR_PARAMS_PROCESSED_PTR, 0x5000, true, SQL_ATTR_IMP_PARAM_DESC, SQL_DESC_ROWS_PROCESSED_PTR},
        {SQL_ATTR_PARAMSET_SIZE, 7, false, SQL_ATTR_APP_PARAM_DESC, SQL_DESC_ARRAY_SIZE},
        {SQL_ATTR_ROW_BIND_OFFSET_PTR, 0x6000, true, SQL_ATTR_APP_ROW_DESC, SQL_DESC_BIND_OFFSET_PTR},
        {SQL_ATTR_ROW_OPERATION_PTR, 0x7000, true, SQL_ATTR_APP_ROW_DESC, SQL_DESC_ARRAY_STATUS_PTR},
        {SQL_ATTR_ROW_STATUS_PTR, 0x8000, true, SQL_ATTR_IMP_ROW_DESC, SQL_DESC_ARRAY_STATUS_PTR},
        {SQL_ATTR_ROWS_FETCHED_PTR, 0x9000, true, SQL_ATTR_IMP_ROW_DESC, SQL_DESC_ROWS_PROCESSED_PTR},
        {SQL_ATTR_ROW_ARRAY_SIZE, 10, false, SQL_ATTR_APP_ROW_DESC, SQL_DESC_ARRAY_SIZE},
        {SQL_ATTR_METADATA_ID, SQL_TRUE, false, 0, 0},
    };
    for (const stmt_case& t : cases) {
        SCOPED_TRACE(testing::Message() << "attribute " << t.attribute << " set to " << t.value);
        // An earlier row with a descriptor check leaves the statement in state 3, so each row
        // starts again from state 1.
        s->state = 1;
        ASSERT_EQ(SQLSetStmtAttr(stmt, t.attribute, as_value(t.value), 0), SQL_SUCCESS) << stmt_state();
        // The pattern shows up a write of four bytes: on a little-endian machine a query timeout
        // of 15 would then read as 0xAAAAAAAA0000000F and not as 15.
        uint64_t v = 0xAAAAAAAAAAAAAAAA;
        SQLINTEGER length = 0;
        ASSERT_EQ(SQLGetStmtAttr(stmt, t.attribute, &v, 0, &length), SQL_SUCCESS) << stmt_state();
        EXPECT_EQ(v, static_cast<uint64_t>(t.value)); // all 64 bits written
        EXPECT_EQ(length, t.pointer ? 8 : 4);
        if (t.desc_attribute) {
            s->state = 3; // the result description of a prepared statement can be read
            // Starts at zero, unlike the pattern above, because descriptor fields have their own
            // widths. SQL_DESC_BIND_TYPE is a 32-bit integer in ODBC, so bytes left over in the
            // upper half would spoil the comparison.
            uint64_t field = 0;
            ASSERT_EQ(SQLGetDescField(descriptor(t.desc_attribute), 0, t.desc_field, &field, 0, nullptr), SQL_SUCCESS);
            EXPECT_EQ(field, static_cast<uint64_t>(t.value));
        }
    }
}

// Setting and reading are again judged apart: the implementation descriptors can be read but not
// replaced, while 1227 and 1228 are accepted on set and refused on read.
TEST_F(StatementAttributes, RefusedAndIgnoredAttributes) {
    struct refusal_case {
        SQLINTEGER attribute;
        const char* set_state;
        const char* read_state;
    };
    const std::vector<refusal_case> cases = {
        {SQL_GET_BOOKMARK, "HY096", "HY096"},
        {SQL_ATTR_ROW_NUMBER, "", "24000"}, // read only with a current row
        {1227, "", "HY096"},
        {1228, "", "HY096"},
        {SQL_ATTR_IMP_ROW_DESC, "HY096", ""},
        {SQL_ATTR_IMP_PARAM_DESC, "HY096", ""},
        {4711, "HY096", "HY096"},
    };
    for (const refusal_case& t : cases) {
        SCOPED_TRACE(testing::Message() << "attribute " << t.attribute);
        // This address belongs to no object, so the rows for the implementation descriptors must
        // be refused because of the attribute, without following the pointer. That is why they
        // expect HY096 and not the HY017 or HY024 that a wrong application descriptor gets.
        SQLHANDLE value = reinterpret_cast<SQLHANDLE>(0x10);
        EXPECT_EQ(SQLSetStmtAttr(stmt, t.attribute, value, 0), *t.set_state ? SQL_ERROR : SQL_SUCCESS);
        EXPECT_EQ(stmt_state(), t.set_state);
        uint64_t v = 0;
        EXPECT_EQ(SQLGetStmtAttr(stmt, t.attribute, &v, 0, nullptr), *t.read_state ? SQL_ERROR : SQL_SUCCESS);
        EXPECT_EQ(stmt_state(), t.read_state);
    }
    // After the refused set above, the statement must still use its own implementation row
    // descriptor.
    SQLHANDLE ird = descriptor(SQL_ATTR_IMP_ROW_DESC);
    EXPECT_EQ(ird, s->ird);
}

// Setting a cursor type also rewrites scrollability, sensitivity and concurrency. A keyset cursor
// leaves concurrency alone, a dynamic one is treated like forward-only, and the unknown type 99 is
// accepted but changes none of the three.
TEST_F(StatementAttributes, CursorTypeRule) {
    struct cursor_case {
        intptr_t type;
        uint64_t scrollable, sensitivity, concurrency;
    };
    // Concurrency starts at SQL_CONCUR_VALUES (4), so "unchanged" shows.
    const std::vector<cursor_case> cases = {
        {SQL_CURSOR_FORWARD_ONLY, SQL_NONSCROLLABLE, SQL_INSENSITIVE, SQL_CONCUR_READ_ONLY},
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_SCROLLABLE, SQL_SENSITIVE, SQL_CONCUR_VALUES},
        {SQL_CURSOR_DYNAMIC, SQL_NONSCROLLABLE, SQL_INSENSITIVE, SQL_CONCUR_READ_ONLY},
        {SQL_CURSOR_STATIC, SQL_SCROLLABLE, SQL_INSENSITIVE, SQL_CONCUR_READ_ONLY},
        {99, SQL_UNSPECIFIED, SQL_UNSPECIFIED, SQL_CONCUR_VALUES},
    };
    for (const cursor_case& t : cases) {
        SCOPED_TRACE(testing::Message() << "cursor type " << t.type);
        // The three dependent attributes are reset for each row so that nothing carries over from
        // the previous cursor type. The type has to be set last, because it overwrites them.
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_SCROLLABLE, as_value(SQL_UNSPECIFIED), 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_SENSITIVITY, as_value(SQL_UNSPECIFIED), 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, as_value(SQL_CONCUR_VALUES), 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, as_value(t.type), 0), SQL_SUCCESS);
        // 9 is not a value of any of these attributes. The return codes of the reads are not
        // checked, so a read that failed to write shows up as a 9 in the comparisons.
        uint64_t scrollable = 9, sensitivity = 9, concurrency = 9;
        SQLGetStmtAttr(stmt, SQL_ATTR_CURSOR_SCROLLABLE, &scrollable, 0, nullptr);
        SQLGetStmtAttr(stmt, SQL_ATTR_CURSOR_SENSITIVITY, &sensitivity, 0, nullptr);
        SQLGetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, &concurrency, 0, nullptr);
        EXPECT_EQ(scrollable, t.scrollable);
        EXPECT_EQ(sensitivity, t.sensitivity);
        EXPECT_EQ(concurrency, t.concurrency);
    }
}

TEST_F(StatementAttributes, CursorAttributesAreRefusedOnAnOpenCursor) {
    s->state = 5;
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, as_value(SQL_CURSOR_STATIC), 0), SQL_ERROR);
    EXPECT_EQ(stmt_state(), "24000");
    EXPECT_EQ(s->cursor_type, SQL_CURSOR_FORWARD_ONLY);
    // The open cursor blocks the cursor attributes, not every set: SQL_ATTR_MAX_ROWS is still
    // accepted in state 5.
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_MAX_ROWS, as_value(5), 0), SQL_SUCCESS);
}

// ---------------------------------------------------------------------------
// Application descriptors

class AppDescriptors : public StatementAttributes {};

// A statement may use an allocated descriptor of its own connection, or its own implicit one in
// its original role. An implicit descriptor in another role or from another statement gives HY017;
// a handle that is not a descriptor of this connection gives HY024.
TEST_F(AppDescriptors, OnlyDescriptorsOfTheSameConnection) {
    SQLHANDLE mine = nullptr, other_stmt = nullptr, other_dbc = nullptr, foreign = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &mine), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &other_stmt), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &other_dbc), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, other_dbc, &foreign), SQL_SUCCESS);
    Statement* other = static_cast<Statement*>(other_stmt);

    struct choice {
        SQLINTEGER attribute;
        SQLHANDLE value;
        const char* sqlstate;
        SQLHANDLE current; // what the statement then uses
    };
    // The rows build on each other: mine is chosen again before s->ard so that naming the implicit
    // descriptor has something to undo, just as null did before. The ard and apd fields keep
    // pointing to the implicit descriptors while another is in use, which lets them serve as
    // expected values throughout.
    const std::vector<choice> cases = {
        {SQL_ATTR_APP_ROW_DESC, mine, "", mine},
        {SQL_ATTR_APP_ROW_DESC, nullptr, "", s->ard},
        {SQL_ATTR_APP_ROW_DESC, mine, "", mine},
        {SQL_ATTR_APP_ROW_DESC, s->ard, "", s->ard},
        {SQL_ATTR_APP_ROW_DESC, s->apd, "HY017", s->ard},
        {SQL_ATTR_APP_ROW_DESC, s->ird, "HY017", s->ard},
        {SQL_ATTR_APP_ROW_DESC, other->ard, "HY017", s->ard},
        {SQL_ATTR_APP_ROW_DESC, foreign, "HY024", s->ard},
        {SQL_ATTR_APP_ROW_DESC, stmt, "HY024", s->ard},
        {SQL_ATTR_APP_PARAM_DESC, mine, "", mine},
        {SQL_ATTR_APP_PARAM_DESC, nullptr, "", s->apd},
        {SQL_ATTR_APP_PARAM_DESC, s->apd, "", s->apd},
        {SQL_ATTR_APP_PARAM_DESC, s->ard, "HY017", s->apd},
        {SQL_ATTR_APP_PARAM_DESC, other->apd, "HY017", s->apd},
        {SQL_ATTR_APP_PARAM_DESC, foreign, "HY024", s->apd},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const choice& t = cases[i];
        SCOPED_TRACE(testing::Message() << "case " << i << ", attribute " << t.attribute);
        EXPECT_EQ(SQLSetStmtAttr(stmt, t.attribute, t.value, 0), *t.sqlstate ? SQL_ERROR : SQL_SUCCESS);
        EXPECT_EQ(stmt_state(), t.sqlstate);
        // Checked after refusals too: a rejected handle must leave the descriptor chosen before it
        // in place.
        EXPECT_EQ(descriptor(t.attribute), t.current);
    }
    // Has to come after the loop, which still passes the foreign descriptor. That descriptor is
    // not freed first, so freeing the connection must succeed while it still has one.
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, other_dbc), SQL_SUCCESS);
}

// One allocated descriptor serves here as both the row and the parameter descriptor of a
// statement, so freeing it has to undo both uses. A pointer left behind in either role would refer
// to freed memory.
TEST_F(AppDescriptors, BindingsGoToTheChosenDescriptorAndFreeingItReturnsToTheImplicitOne) {
    SQLHANDLE mine = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &mine), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, mine, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_APP_PARAM_DESC, mine, 0), SQL_SUCCESS);
    int32_t target = 0;
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_SLONG, &target, 4, nullptr), SQL_SUCCESS);
    SQLSMALLINT count = 0;
    ASSERT_EQ(SQLGetDescField(mine, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_SUCCESS);
    // The count is the highest bound column number and not the number of bindings: binding column
    // 2 alone gives 2. The implicit descriptor's count stays 0, which shows where the binding
    // went.
    EXPECT_EQ(count, 2);
    EXPECT_EQ(s->ard->count, 0);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, as_value(20), 0), SQL_SUCCESS);
    // SQL_ATTR_ROW_ARRAY_SIZE is stored in whichever row descriptor is in use, so the 20 lands in
    // mine and goes away with it.
    EXPECT_EQ(static_cast<Descriptor*>(mine)->array_size, 20);

    ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, mine), SQL_SUCCESS);
    EXPECT_EQ(descriptor(SQL_ATTR_APP_ROW_DESC), s->ard);
    EXPECT_EQ(descriptor(SQL_ATTR_APP_PARAM_DESC), s->apd);
    uint64_t size = 0;
    ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, &size, 0, nullptr), SQL_SUCCESS);
    // This is the implicit descriptor's own size, which the 20 above did not reach.
    EXPECT_EQ(size, 1u);
}

// ---------------------------------------------------------------------------
// Handles

TEST(AttributeHandles, NullAndForeignHandlesAreInvalid) {
    SQLHANDLE env = nullptr;
    ASSERT_EQ(SQLAllocHandleStd(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    char buffer[16];
    SQLLEN number = 0;
    // Two kinds of bad handle: null, and a live environment that is neither a connection, a
    // statement nor a descriptor. The second shows that the entry points check the kind of handle
    // and not merely that it is non-null.
    for (SQLHANDLE h : {static_cast<SQLHANDLE>(nullptr), env}) {
        // Many of these calls also pass null or zero for their other arguments. The handle must be
        // judged first, or a call could report a different error or write through a null pointer.
        std::vector<SQLRETURN> results = {
            SQLSetConnectAttr(h, SQL_ATTR_LOGIN_TIMEOUT, nullptr, 0),
            SQLSetConnectAttrW(h, SQL_ATTR_LOGIN_TIMEOUT, nullptr, 0),
            SQLGetConnectAttr(h, SQL_ATTR_LOGIN_TIMEOUT, buffer, 0, nullptr),
            SQLGetConnectAttrW(h, SQL_ATTR_LOGIN_TIMEOUT, buffer, 0, nullptr),
            SQLSetStmtAttr(h, SQL_ATTR_MAX_ROWS, nullptr, 0),
            SQLSetStmtAttrW(h, SQL_ATTR_MAX_ROWS, nullptr, 0),
            SQLGetStmtAttr(h, SQL_ATTR_MAX_ROWS, buffer, 0, nullptr),
            SQLGetStmtAttrW(h, SQL_ATTR_MAX_ROWS, buffer, 0, nullptr),
            SQLGetDescField(h, 0, SQL_DESC_COUNT, buffer, 0, nullptr),
            SQLGetDescFieldW(h, 0, SQL_DESC_COUNT, buffer, 0, nullptr),
            SQLSetDescField(h, 0, SQL_DESC_COUNT, nullptr, 0),
            SQLSetDescFieldW(h, 0, SQL_DESC_COUNT, nullptr, 0),
            SQLGetDescRec(h, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            SQLGetDescRecW(h, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            SQLSetDescRec(h, 0, SQL_C_CHAR, 0, 0, 0, 0, nullptr, nullptr, nullptr),
            SQLCopyDesc(h, h),
            SQLBindCol(h, 1, SQL_C_CHAR, buffer, 0, nullptr),
            SQLNumResultCols(h, nullptr),
            SQLDescribeCol(h, 1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
            SQLDescribeColW(h, 1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
            SQLColAttribute(h, 1, SQL_DESC_COUNT, nullptr, 0, nullptr, &number),
            SQLColAttributeW(h, 1, SQL_DESC_COUNT, nullptr, 0, nullptr, &number),
            SQLGetData(h, 1, SQL_C_CHAR, buffer, sizeof buffer, nullptr),
        };
        // The index counts from 0 in the order of the list, so call 0 is SQLSetConnectAttr and
        // call 22 is SQLGetData. Keep that in mind when a failure names a number.
        for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], SQL_INVALID_HANDLE) << "call " << i;
    }
    // A call given the wrong kind of handle must not post a record on it: the environment's
    // diagnostics stay empty after the whole round.
    EXPECT_EQ(diag_count(SQL_HANDLE_ENV, env), 0);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

} // namespace
