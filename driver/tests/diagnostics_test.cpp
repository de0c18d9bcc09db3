// Reading diagnostics back through SQLGetDiagRec, SQLGetDiagField and their
// wide forms: every field and record number, the handle checks, ODBC 2
// SQLSTATEs, cut texts, and a statement whose job still runs.
#include "handle_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Fixture with one handle of each type. The tests write headers and records straight into the
// driver's structures with SetupErrorHeader and PostError, then read them back through the
// exported SQLGetDiag functions, so what is posted and what an application sees are compared
// without a server being involved.
class Diagnostics : public ::testing::Test, protected TestHandles {
protected:
    SQLHANDLE stmt = nullptr, desc = nullptr;
    // The same object as stmt, seen as the driver's own type, so that tests can set its state and
    // post on its diag. Set at the end of SetUp.
    Statement* s = nullptr;
    void SetUp() override {
        // An ASSERT inside a helper returns only from that helper. This wrapper makes SetUp stop
        // as well, so that nothing is allocated on a connection that did not open.
        ASSERT_NO_FATAL_FAILURE(open_handles(&stmt));
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &desc), SQL_SUCCESS);
        s = static_cast<Statement*>(stmt);
    }
    void TearDown() override {
        // Tests write the state directly (the running-job test sets 11 and 12), so it goes back to
        // 1 before any handle is released, whatever the test left there.
        s->state = 1;
        // The descriptor was allocated on the connection, so it is freed before the shared handles
        // are closed.
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
        close_handles_checked(stmt);
    }
    // Two records on the statement, as a failed DELETE would leave them.
    void post_two_records() {
        // Must come first, since it empties the header of earlier records. The 19 is read back as
        // SQL_DIAG_DYNAMIC_FUNCTION_CODE, and as the text "DELETE WHERE" for
        // SQL_DIAG_DYNAMIC_FUNCTION.
        SetupErrorHeader(s->diag, 19);
        SetReturnCode(s->diag, SQL_ERROR);
        // Despite the name, this value comes back as SQL_DIAG_ROW_COUNT. The number of records,
        // SQL_DIAG_NUMBER, is 2 and comes from the two posts below.
        SetErrorCount(s->diag, 5);
        // Column 3, native error 42 and row 7 all differ, so a field that returned its neighbour's
        // value would fail. The origin becomes the bracketed prefix: "[Origin X]first one".
        PostError(s->diag, 1, 3, "Origin X", 42, 7, "ODBC 3.0", "HY000", "first %s", "one");
        // With a null origin the prefix and connection name fall back to the driver's own name.
        // Row 0 and column 0 mean "not known" and are read back as SQL_NO_ROW_NUMBER and
        // SQL_NO_COLUMN_NUMBER.
        PostError(s->diag, 2, 0, nullptr, 0, 0, "ISO 9075", "01004", "String data, right truncated");
    }
};

// Selects how the bytes left in the buffer are read and compared. With none, only the return code
// is checked.
enum class value_kind { none, i16, i32, len, text };

struct field_case {
    SQLSMALLINT handle_type;
    SQLSMALLINT record;
    SQLSMALLINT field;
    SQLRETURN rc;
    value_kind kind;
    // Used by the integer kinds only. For len it is widened to SQLLEN in the comparison, so an
    // expected -1 stays -1.
    int32_t number;
    // Used by the text kind only, null otherwise.
    const char* text;
};

TEST_F(Diagnostics, EveryFieldAndRecordNumber) {
    post_two_records();
    // Empties the connection's header, so that its record count of 0 and the SQL_NO_DATA for its
    // record 1 do not depend on what opening the handles posted.
    SetupErrorHeader(static_cast<Connection*>(dbc)->diag, 0);
    // The rows also fix which check wins. A header field ignores a record number past the end
    // (record 5 still gives the count 2), but a negative one is an error even there. For a record
    // field, number 3 of 2 is SQL_NO_DATA while number 0 is SQL_ERROR.
    const field_case cases[] = {
        // Header fields, whatever the record number.
        {SQL_HANDLE_STMT, 0, SQL_DIAG_RETURNCODE, SQL_SUCCESS, value_kind::i16, SQL_ERROR, nullptr},
        {SQL_HANDLE_STMT, 1, SQL_DIAG_RETURNCODE, SQL_SUCCESS, value_kind::i16, SQL_ERROR, nullptr},
        {SQL_HANDLE_STMT, 0, SQL_DIAG_NUMBER, SQL_SUCCESS, value_kind::i32, 2, nullptr},
        {SQL_HANDLE_STMT, 5, SQL_DIAG_NUMBER, SQL_SUCCESS, value_kind::i32, 2, nullptr},
        {SQL_HANDLE_STMT, 0, SQL_DIAG_ROW_COUNT, SQL_SUCCESS, value_kind::len, 5, nullptr},
        {SQL_HANDLE_STMT, 0, SQL_DIAG_CURSOR_ROW_COUNT, SQL_SUCCESS, value_kind::len, -1, nullptr},
        {SQL_HANDLE_STMT, 0, SQL_DIAG_DYNAMIC_FUNCTION, SQL_SUCCESS, value_kind::text, 0, "DELETE WHERE"},
        {SQL_HANDLE_STMT, 0, SQL_DIAG_DYNAMIC_FUNCTION_CODE, SQL_SUCCESS, value_kind::i32, 19, nullptr},
        // Record fields.
        {SQL_HANDLE_STMT, 1, SQL_DIAG_SQLSTATE, SQL_SUCCESS, value_kind::text, 0, "HY000"},
        {SQL_HANDLE_STMT, 1, SQL_DIAG_NATIVE, SQL_SUCCESS, value_kind::i32, 42, nullptr},
        {SQL_HANDLE_STMT, 1, SQL_DIAG_MESSAGE_TEXT, SQL_SUCCESS, value_kind::text, 0, "[Origin X]first one"},
        {SQL_HANDLE_STMT, 1, SQL_DIAG_CLASS_ORIGIN, SQL_SUCCESS, value_kind::text, 0, "ODBC 3.0"},
        {SQL_HANDLE_STMT, 1, SQL_DIAG_SUBCLASS_ORIGIN, SQL_SUCCESS, value_kind::text, 0, "ODBC 3.0"},
        {SQL_HANDLE_STMT, 1, SQL_DIAG_CONNECTION_NAME, SQL_SUCCESS, value_kind::text, 0, "Origin X"},
        {SQL_HANDLE_STMT, 1, SQL_DIAG_SERVER_NAME, SQL_SUCCESS, value_kind::text, 0, "Tervale ODBC 3.0"},
        {SQL_HANDLE_STMT, 1, SQL_DIAG_ROW_NUMBER, SQL_SUCCESS, value_kind::len, 7, nullptr},
        {SQL_HANDLE_STMT, 1, SQL_DIAG_COLUMN_NUMBER, SQL_SUCCESS, value_kind::i32, 3, nullptr},
        {SQL_HANDLE_STMT, 2, SQL_DIAG_SQLSTATE, SQL_SUCCESS, value_kind::text, 0, "01004"},
        {SQL_HANDLE_STMT, 2, SQL_DIAG_MESSAGE_TEXT, SQL_SUCCESS, value_kind::text, 0,
         "[Tervale ODBC]String data, right truncated"},
        {SQL_HANDLE_STMT, 2, SQL_DIAG_CLASS_ORIGIN, SQL_SUCCESS, value_kind::text, 0, "ISO 9075"},
        {SQL_HANDLE_STMT, 2, SQL_DIAG_CONNECTION_NAME, SQL_SUCCESS, value_kind::text, 0, "Tervale ODBC"},
        {SQL_HANDLE_STMT, 2, SQL_DIAG_NATIVE, SQL_SUCCESS, value_kind::i32, 0, nullptr},
        // A record of no row and no column says so.
        {SQL_HANDLE_STMT, 2, SQL_DIAG_ROW_NUMBER, SQL_SUCCESS, value_kind::len, SQL_NO_ROW_NUMBER, nullptr},
        {SQL_HANDLE_STMT, 2, SQL_DIAG_COLUMN_NUMBER, SQL_SUCCESS, value_kind::i32, SQL_NO_COLUMN_NUMBER, nullptr},
        // Past the last record, record 0, negative numbers, unknown fields.
        {SQL_HANDLE_STMT, 3, SQL_DIAG_SQLSTATE, SQL_NO_DATA, value_kind::none, 0, nullptr},
        {SQL_HANDLE_STMT, 0, SQL_DIAG_SQLSTATE, SQL_ERROR, value_kind::none, 0, nullptr},
        {SQL_HANDLE_STMT, -1, SQL_DIAG_NUMBER, SQL_ERROR, value_kind::none, 0, nullptr},
        {SQL_HANDLE_STMT, 1, 999, SQL_ERROR, value_kind::none, 0, nullptr},
        // Statement-only fields on other handles.
        {SQL_HANDLE_DBC, 0, SQL_DIAG_NUMBER, SQL_SUCCESS, value_kind::i32, 0, nullptr},
        {SQL_HANDLE_DBC, 0, SQL_DIAG_ROW_COUNT, SQL_ERROR, value_kind::none, 0, nullptr},
        {SQL_HANDLE_DBC, 0, SQL_DIAG_CURSOR_ROW_COUNT, SQL_ERROR, value_kind::none, 0, nullptr},
        {SQL_HANDLE_DBC, 0, SQL_DIAG_DYNAMIC_FUNCTION, SQL_ERROR, value_kind::none, 0, nullptr},
        {SQL_HANDLE_DBC, 0, SQL_DIAG_DYNAMIC_FUNCTION_CODE, SQL_ERROR, value_kind::none, 0, nullptr},
        {SQL_HANDLE_DBC, 1, SQL_DIAG_SQLSTATE, SQL_NO_DATA, value_kind::none, 0, nullptr},
        {SQL_HANDLE_ENV, 0, SQL_DIAG_NUMBER, SQL_SUCCESS, value_kind::i32, 0, nullptr},
        {SQL_HANDLE_DESC, 0, SQL_DIAG_NUMBER, SQL_SUCCESS, value_kind::i32, 0, nullptr},
        {SQL_HANDLE_DESC, 0, SQL_DIAG_ROW_COUNT, SQL_ERROR, value_kind::none, 0, nullptr},
    };
    for (const field_case& k : cases) {
        // Any handle type other than the three named falls through to the descriptor, so a row
        // with a new type needs a branch here.
        SQLHANDLE h = k.handle_type == SQL_HANDLE_STMT ? stmt
                      : k.handle_type == SQL_HANDLE_DBC ? dbc
                      : k.handle_type == SQL_HANDLE_ENV ? env
                                                        : desc;
        unsigned char buffer[64];
        // A fill pattern instead of zeros shows how many bytes a call wrote: bytes it left alone
        // stay 0xAB and spoil the value read back.
        std::memset(buffer, 0xAB, sizeof buffer);
        // An impossible length, so that a text field which does not report its length fails the
        // check below. Other kinds do not look at it.
        SQLSMALLINT length = -99;
        std::string where = "handle type " + std::to_string(k.handle_type) + ", record " + std::to_string(k.record) +
                            ", field " + std::to_string(k.field);
        EXPECT_EQ(SQLGetDiagField(k.handle_type, h, k.record, k.field, buffer, sizeof buffer, &length), k.rc)
            << where;
        switch (k.kind) {
        case value_kind::none: break;
        case value_kind::i16: {
            SQLSMALLINT v;
            // Copied with memcpy because the buffer is a plain byte array, with no alignment
            // promised for wider types.
            std::memcpy(&v, buffer, sizeof v);
            EXPECT_EQ(v, k.number) << where;
            EXPECT_EQ(buffer[2], 0xAB) << where << ": only 16 bits are written";
            break;
        }
        case value_kind::i32: {
            SQLINTEGER v;
            std::memcpy(&v, buffer, sizeof v);
            EXPECT_EQ(v, k.number) << where;
            break;
        }
        case value_kind::len: {
            // An SQLLEN field: every byte of the application's variable.
            SQLLEN v;
            // Where SQLLEN has 8 bytes, a call that wrote only 4 would leave the upper half at
            // 0xABABABAB, and an expected 5 would not match.
            std::memcpy(&v, buffer, sizeof v);
            EXPECT_EQ(v, k.number) << where;
            break;
        }
        case value_kind::text:
            EXPECT_STREQ(reinterpret_cast<char*>(buffer), k.text) << where;
            // The length leaves out the terminator: "HY000" reports 5.
            EXPECT_EQ(length, static_cast<SQLSMALLINT>(std::strlen(k.text))) << where;
            break;
        }
    }
}

TEST_F(Diagnostics, RecordsSurviveBeingRead) {
    post_two_records();
    // The second pass asks for the same records by number and must get the same answers, which
    // fails if reading a record removes it or moves a position on.
    for (int pass = 0; pass < 2; ++pass) {
        SQLCHAR state[6], message[64];
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        ASSERT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, message, sizeof message, &length),
                  SQL_SUCCESS);
        EXPECT_STREQ(reinterpret_cast<char*>(state), "HY000");
        EXPECT_EQ(native, 42);
        EXPECT_STREQ(reinterpret_cast<char*>(message), "[Origin X]first one");
        // 10 characters for "[Origin X]" and 9 for "first one".
        EXPECT_EQ(length, 19);
        // Each output is optional. A null message with length 0 counts as not asked for, so the
        // result is SQL_SUCCESS and not a truncation warning.
        ASSERT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 2, state, nullptr, nullptr, 0, nullptr), SQL_SUCCESS);
        EXPECT_STREQ(reinterpret_cast<char*>(state), "01004");
        // One past the last record ends an application's reading loop with SQL_NO_DATA; 0 and -1
        // are errors because records count from 1.
        EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 3, state, nullptr, nullptr, 0, nullptr), SQL_NO_DATA);
        EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 0, state, nullptr, nullptr, 0, nullptr), SQL_ERROR);
        EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, -1, state, nullptr, nullptr, 0, nullptr), SQL_ERROR);
    }
}

// The rows show that the handle is judged before the type. A null handle is SQL_INVALID_HANDLE
// even with the unknown type 5, a live handle of another type is also SQL_INVALID_HANDLE, and a
// live handle with an unknown type is SQL_ERROR.
TEST_F(Diagnostics, HandleChecks) {
    struct {
        SQLSMALLINT type;
        SQLHANDLE handle;
        SQLRETURN rc;
    } cases[] = {
        {SQL_HANDLE_STMT, nullptr, SQL_INVALID_HANDLE}, {5, nullptr, SQL_INVALID_HANDLE},
        {SQL_HANDLE_DBC, env, SQL_INVALID_HANDLE},      {SQL_HANDLE_ENV, stmt, SQL_INVALID_HANDLE},
        {SQL_HANDLE_DESC, stmt, SQL_INVALID_HANDLE},    {SQL_HANDLE_STMT, desc, SQL_INVALID_HANDLE},
        {5, stmt, SQL_ERROR},                           {0, env, SQL_ERROR},
    };
    for (auto& k : cases) {
        SQLINTEGER n = 0;
        // Serves as both the SQLSTATE and the message buffer. That is enough here because each row
        // expects a refusal and the contents are not compared.
        SQLWCHAR w[8];
        std::string where = "handle type " + std::to_string(k.type);
        EXPECT_EQ(SQLGetDiagRec(k.type, k.handle, 1, nullptr, nullptr, nullptr, 0, nullptr), k.rc) << where;
        EXPECT_EQ(SQLGetDiagRecW(k.type, k.handle, 1, w, nullptr, w, 8, nullptr), k.rc) << where;
        // The count is a header field and record 0 is valid for it, so a refusal can come only
        // from the handle or its type.
        EXPECT_EQ(SQLGetDiagField(k.type, k.handle, 0, SQL_DIAG_NUMBER, &n, 0, nullptr), k.rc) << where;
        EXPECT_EQ(SQLGetDiagFieldW(k.type, k.handle, 0, SQL_DIAG_NUMBER, &n, 0, nullptr), k.rc) << where;
    }
}

// An application that declared ODBC 2 gets ODBC 2 SQLSTATEs; one that
// declared 3 or 3.8 gets ODBC 3 ones.
TEST(DiagnosticVersions, SqlstatesFollowTheDeclaredVersion) {
    struct {
        // As wide as a pointer, because SQLSetEnvAttr takes the integer value itself in its
        // pointer argument.
        intptr_t version;
        const char* sequence_error;
        const char* invalid_attribute;
    } cases[] = {{SQL_OV_ODBC2, "S1010", "S1009"}, {SQL_OV_ODBC3, "HY010", "HY092"}, {380, "HY010", "HY092"}};
    for (auto& k : cases) {
        SQLHANDLE env = nullptr, dbc = nullptr;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
        // The version has to be declared before a connection is allocated on the environment,
        // which is why this test makes its own handles instead of using the fixture.
        ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(k.version), 0), SQL_SUCCESS);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
        Connection* c = static_cast<Connection*>(dbc);
        // Puts the connection in a state from which it cannot be freed, so that SQLFreeHandle
        // itself posts the sequence error. The handle outlives the failed call and its record can
        // be read.
        c->state = 4;
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_ERROR);
        SQLCHAR state[6] = {0};
        EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, nullptr, nullptr, 0, nullptr), SQL_SUCCESS);
        EXPECT_STREQ(reinterpret_cast<char*>(state), k.sequence_error) << "version " << k.version;
        // Mapped when posted, by the first matching row of the table.
        SetupErrorHeader(c->diag, 0);
        PostError(c->diag, 2, 0, nullptr, 0, 0, "ISO 9075", "HY092", "%s", "Invalid attribute/option identifier");
        // Six bytes hold the five characters and the terminator, so this is a full read without
        // truncation.
        EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, dbc, 1, SQL_DIAG_SQLSTATE, state, sizeof state, nullptr),
                  SQL_SUCCESS);
        EXPECT_STREQ(reinterpret_cast<char*>(state), k.invalid_attribute) << "version " << k.version;
        // Back to the state in which the connection may be freed. The environment can go only
        // after it.
        c->state = 2;
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    }
}

// The message is cut to the buffer less one; its full length is always
// reported.
TEST_F(Diagnostics, MessageTruncation) {
    SetupErrorHeader(s->diag, 0);
    PostError(s->diag, 2, 0, nullptr, 0, 0, "ISO 9075", "HY010", "%s", "Function sequence error");
    const std::string message = "[Tervale ODBC]Function sequence error";
    // 37 characters: 14 for the bracketed prefix and 23 for the text. A buffer of 38 therefore
    // holds it whole, and one of 37 gets 36 characters and SQL_SUCCESS_WITH_INFO.
    const SQLSMALLINT full = static_cast<SQLSMALLINT>(message.size());
    struct {
        // The two smallest sizes differ: 1 has room for the terminator alone and is a truncation,
        // while 0 means no text is wanted, so the buffer stays as it was and the call succeeds.
        SQLSMALLINT buffer_length;
        SQLRETURN rc;
        std::string text;
    } cases[] = {
        {static_cast<SQLSMALLINT>(full + 1), SQL_SUCCESS, message},
        {full, SQL_SUCCESS_WITH_INFO, message.substr(0, full - 1)},
        {10, SQL_SUCCESS_WITH_INFO, message.substr(0, 9)},
        {1, SQL_SUCCESS_WITH_INFO, ""},
        {0, SQL_SUCCESS, "untouched"},
    };
    for (auto& k : cases) {
        // Both functions must cut alike, so each size is tried with SQLGetDiagRec and then with
        // SQLGetDiagField.
        for (bool field : {false, true}) {
            // Refilled for each call, so an empty result (size 1) can be told from a buffer that
            // was not written at all (size 0).
            char buffer[64] = "untouched";
            SQLSMALLINT length = -1;
            SQLRETURN rc =
                field ? SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_MESSAGE_TEXT, buffer, k.buffer_length, &length)
                      : SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, nullptr, nullptr, reinterpret_cast<SQLCHAR*>(buffer),
                                      k.buffer_length, &length);
            std::string where = std::string(field ? "SQLGetDiagField" : "SQLGetDiagRec") + ", buffer of " +
                                std::to_string(k.buffer_length);
            EXPECT_EQ(rc, k.rc) << where;
            EXPECT_EQ(std::string(buffer), k.text) << where;
            EXPECT_EQ(length, full) << where;
        }
    }
    // A negative length is refused even though no message buffer is given.
    EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, nullptr, nullptr, nullptr, -1, nullptr), SQL_ERROR);
}

TEST_F(Diagnostics, WideForms) {
    SetupErrorHeader(s->diag, 0);
    PostError(s->diag, 2, 0, "ab", 0, 0, "ISO 9075", "HY000", "%s", "xyz"); // "[ab]xyz", 7 characters
    PostError(s->diag, 2, 0, "x", 0, 0, "ISO 9075", "HY000", "%s", "\xC3\xA9");

    // SQLGetDiagRecW counts characters.
    struct {
        // Includes the terminator: 8 fits the 7 characters, 7 leaves 6 of them, and 5 leaves
        // "[ab]".
        SQLSMALLINT chars;
        SQLRETURN rc;
        std::u16string text;
    } rec_cases[] = {{8, SQL_SUCCESS, u"[ab]xyz"}, {7, SQL_SUCCESS_WITH_INFO, u"[ab]xy"}, {5, SQL_SUCCESS_WITH_INFO, u"[ab]"}};
    for (auto& k : rec_cases) {
        SQLWCHAR state[6], message[16];
        SQLSMALLINT length = 0;
        EXPECT_EQ(SQLGetDiagRecW(SQL_HANDLE_STMT, stmt, 1, state, nullptr, message, k.chars, &length), k.rc)
            << k.chars << " characters";
        EXPECT_EQ(wide(message), k.text) << k.chars << " characters";
        // The full length in characters, without the terminator, however much was cut.
        EXPECT_EQ(length, 7) << k.chars << " characters";
        EXPECT_EQ(wide(state), u"HY000");
    }

    // SQLGetDiagFieldW counts bytes.
    struct {
        SQLSMALLINT field;
        // Two bytes to a character, terminator included: 16 holds all 7 characters, 10 holds 4,
        // and 2 holds only the terminator.
        SQLSMALLINT bytes;
        SQLRETURN rc;
        std::u16string text;
        // Also in bytes and without the terminator, so the uncut message of 7 characters gives 14.
        SQLSMALLINT length;
    } field_cases[] = {
        {SQL_DIAG_MESSAGE_TEXT, 16, SQL_SUCCESS, u"[ab]xyz", 14},
        {SQL_DIAG_MESSAGE_TEXT, 10, SQL_SUCCESS_WITH_INFO, u"[ab]", 14},
        {SQL_DIAG_MESSAGE_TEXT, 2, SQL_SUCCESS_WITH_INFO, u"", 14},
        {SQL_DIAG_SQLSTATE, 12, SQL_SUCCESS, u"HY000", 10},
        {SQL_DIAG_CLASS_ORIGIN, 32, SQL_SUCCESS, u"ISO 9075", 16},
        {SQL_DIAG_CONNECTION_NAME, 32, SQL_SUCCESS, u"ab", 4},
    };
    for (auto& k : field_cases) {
        SQLWCHAR buffer[16];
        // No element starts as zero, so the terminator that ends the compared text has to come
        // from the call.
        std::fill(std::begin(buffer), std::end(buffer), 0xFFFF);
        SQLSMALLINT length = 0;
        std::string where = "field " + std::to_string(k.field) + ", " + std::to_string(k.bytes) + " bytes";
        EXPECT_EQ(SQLGetDiagFieldW(SQL_HANDLE_STMT, stmt, 1, k.field, buffer, k.bytes, &length), k.rc) << where;
        EXPECT_EQ(wide(buffer), k.text) << where;
        EXPECT_EQ(length, k.length) << where;
    }
    // Integer fields are not widened.
    SQLINTEGER count = 0;
    // The buffer length of 0 does not matter for an integer field; the count is written all the
    // same.
    EXPECT_EQ(SQLGetDiagFieldW(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_NUMBER, &count, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(count, 2);
    // UTF-8 text arrives as UTF-16: the two bytes of U+00E9 are one
    // character, and the length counts characters.
    SQLWCHAR message[16];
    SQLSMALLINT chars = 0;
    EXPECT_EQ(SQLGetDiagRecW(SQL_HANDLE_STMT, stmt, 2, nullptr, nullptr, message, 16, &chars), SQL_SUCCESS);
    EXPECT_EQ(wide(message), u"[x]\u00E9");
    // "[", "x", "]" and the accented letter make 4, though the message takes 5 bytes in UTF-8.
    EXPECT_EQ(chars, 4);
}

// While a job runs, the header is the job's: the diagnostic calls answer
// without reading it, and the records are there once the job has ended.
TEST_F(Diagnostics, RunningStatementIsAnsweredWithoutItsHeader) {
    // Posted before the state changes, so that a call which did read the header would be caught:
    // it would find 2 records and a return code of SQL_ERROR.
    post_two_records();
    // Both states count as a job running, and each must give the same answers.
    for (int32_t running : {11, 12}) {
        s->state = running;
        SQLCHAR text[32] = "untouched";
        SQLWCHAR wtext[8] = {u'u', 0};
        EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, nullptr, nullptr, text, sizeof text, nullptr), SQL_NO_DATA);
        EXPECT_EQ(SQLGetDiagRecW(SQL_HANDLE_STMT, stmt, 1, nullptr, nullptr, wtext, 8, nullptr), SQL_NO_DATA);
        // 77 is neither the stored return code nor SQL_STILL_EXECUTING, so any write to the
        // variable would show.
        SQLSMALLINT rc16 = 77;
        // SQL_STILL_EXECUTING is the call's own result here; the application's variable is not
        // written.
        EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_RETURNCODE, &rc16, 0, nullptr),
                  SQL_STILL_EXECUTING);
        EXPECT_EQ(rc16, 77);
        SQLINTEGER number = 77;
        // The count does get written, as 0, although two records are stored.
        EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_NUMBER, &number, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(number, 0);
        // A record field returns SQL_SUCCESS but leaves the buffer alone, in the narrow and the
        // wide form, unlike SQLGetDiagRec, which answers SQL_NO_DATA.
        EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_MESSAGE_TEXT, text, sizeof text, nullptr),
                  SQL_SUCCESS);
        EXPECT_EQ(SQLGetDiagFieldW(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_MESSAGE_TEXT, wtext, sizeof wtext, nullptr),
                  SQL_SUCCESS);
        EXPECT_STREQ(reinterpret_cast<char*>(text), "untouched");
        EXPECT_EQ(wide(wtext), u"u");
    }
    // With the job's state gone the same two records are visible again, so the calls made
    // meanwhile removed nothing.
    s->state = 1;
    SQLINTEGER number = 0;
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_NUMBER, &number, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(number, 2);
}

} // namespace

namespace {

// What an application reads back from each origin pair of the state table.
// The evaluator's, validator's and optimiser's subclass origin has no space:
// applications that match it must keep seeing it so.
TEST_F(Diagnostics, StateTableOriginsReachTheApplication) {
    struct {
        DiagOrigin origin;
        const char* class_origin;
        const char* subclass_origin;
    } cases[] = {
        {DiagOrigin::iso, "ISO 9075", "ISO 9075"},
        {DiagOrigin::odbc, "ODBC 3.0", "ODBC 3.0"},
        {DiagOrigin::engine, "ODBC 3.0", "ODBC3.0"},
        {DiagOrigin::iso_class_odbc, "ISO 9075", "ODBC 3.0"},
        {DiagOrigin::odbc_class_iso, "ODBC 3.0", "ISO 9075"},
    };
    for (const auto& c : cases) {
        SetupErrorHeader(s->diag, 0);
        // The state is built in place from SQLSTATE, origin and format. Only the origin changes
        // between rows, so a difference in what is read back comes from it alone.
        post_diag_native(s->diag, 7, {"HY000", c.origin, "General error: %s"}, "x");
        SQLCHAR text[64] = {0};
        SQLINTEGER native = 0;
        // One buffer takes both the SQLSTATE and the message, so the comparison below depends on
        // the message being written last.
        ASSERT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, text, &native, text, sizeof text, nullptr), SQL_SUCCESS);
        EXPECT_STREQ(reinterpret_cast<char*>(text), "[Tervale ODBC]General error: x") << c.subclass_origin;
        EXPECT_EQ(native, 7);
        EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_CLASS_ORIGIN, text, sizeof text, nullptr),
                  SQL_SUCCESS);
        EXPECT_STREQ(reinterpret_cast<char*>(text), c.class_origin);
        EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_SUBCLASS_ORIGIN, text, sizeof text, nullptr),
                  SQL_SUCCESS);
        EXPECT_STREQ(reinterpret_cast<char*>(text), c.subclass_origin);
    }
}

// post_diag leaves the return code to its caller; post_error and
// post_warning set it and return it.
TEST_F(Diagnostics, PostingFormsAndTheReturnCode) {
    SetupErrorHeader(s->diag, 0);
    post_diag(s->diag, diag_state::option_changed);
    // A record has been posted, yet the return code is still the one the fresh header started
    // with.
    EXPECT_EQ(s->diag->return_code, SQL_SUCCESS);
    EXPECT_EQ(post_warning(s->diag, diag_state::truncated), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(s->diag->return_code, SQL_SUCCESS_WITH_INFO);
    // The later post replaces the warning's return code with SQL_ERROR.
    EXPECT_EQ(post_error(s->diag, diag_state::memory), SQL_ERROR);
    EXPECT_EQ(s->diag->return_code, SQL_ERROR);
    // All three forms add a record, including the one that left the return code alone.
    EXPECT_EQ(s->diag->record_count, 3);
    post_diag(nullptr, diag_state::memory); // no header: nothing to post on, no crash
}

// A value's failed conversion says where it was: the location follows the
// text of each failure to convert it posted (warnings, other states and
// earlier records keep theirs),
// and the records get the row (or parameter set) and column (or parameter)
// numbers they do not have yet.
TEST_F(Diagnostics, ConversionFailuresSayWhere) {
    struct record {
        const char* sqlstate;
        // 0 stands for a record without a row number, which the location may fill in. Any other
        // value must be kept.
        int32_t row;
    };
    const struct {
        const char* name;
        std::vector<record> records; // the first one posted before the conversion
        std::string where;
        // Passed to LocateErrorsAfter. A row of 0 means it is not known yet, so the records stay
        // at 0 while the column is still set.
        int32_t row, column;
        // The expected SQLSTATE and text of each record, in list order. 22003, 22018, 22001 and
        // HY105 get the location added; 01004 and 22012 do not.
        std::vector<std::string> texts;
        std::vector<int32_t> rows;
    } cases[] = {
        {"a result column", {{"HY000", 0}, {"22003", 0}}, column_location(3, "price"), 1, 3,
         {"HY000 x", "22003 x in column 3 (price)"}, {0, 1}},
        {"a column without a name, its row numbered later", {{"HY000", 0}, {"22018", 0}}, column_location(4, ""), 0, 4,
         {"HY000 x", "22018 x in column 4"}, {0, 0}},
        {"a warning and another state beside the error", {{"HY000", 0}, {"01004", 0}, {"22018", 0}, {"22012", 0}},
         column_location(2, "name"), 1, 2, {"HY000 x", "01004 x", "22018 x in column 2 (name)", "22012 x"},
         {0, 1, 1, 1}},
        {"a parameter", {{"HY000", 0}, {"22001", 0}}, parameter_location(2, 1, false), 1, 2,
         {"HY000 x", "22001 x in parameter 2"}, {0, 1}},
        {"a parameter array's third set, a record already numbered", {{"HY000", 0}, {"HY105", 0}, {"22003", 5}},
         parameter_location(2, 3, true), 3, 2,
         {"HY000 x", "HY105 x in parameter 2 of parameter set 3", "22003 x in parameter 2 of parameter set 3"},
         {0, 3, 5}},
    };
    for (const auto& c : cases) {
        SetupErrorHeader(s->diag, 0);
        for (const record& r : c.records) PostError(s->diag, 2, 0, "o", 0, r.row, "ISO 9075", r.sqlstate, "x");
        // The 1 is the number of records present before the conversion, so the first is skipped.
        // In the parameter array case, HY105 with row 0 becomes row 3, while 22003 keeps its row
        // 5.
        LocateErrorsAfter(s->diag, 1, c.row, c.column, c.where.c_str());
        std::vector<std::string> texts;
        std::vector<int32_t> rows;
        // Walks the driver's own list instead of calling SQLGetDiagRec, so the stored row and
        // column are seen as they are, with 0 for unknown.
        for (const ErrorRecord* r = s->diag->first; r; r = r->next) {
            // Skips the "[o]" prefix, leaving for example "22003 x in column 3 (price)".
            texts.push_back(std::string(r->sqlstate) + " " + (std::strchr(r->message, ']') + 1));
            rows.push_back(r->row);
            // The column goes to each record after the first, including warnings and states whose
            // text stays unchanged.
            EXPECT_EQ(r->column, r == s->diag->first ? 0 : c.column) << c.name;
        }
        EXPECT_EQ(texts, c.texts) << c.name;
        EXPECT_EQ(rows, c.rows) << c.name;
    }
}

} // namespace
