// Diagnostic headers and records, and the rules for copying text out to an
// application's buffers.
#include "tvsupp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

// Checks how diagnostic records are posted and read back, and how text is copied into buffers of
// limited size. The fixture owns a memory handle with one header in it; tests post to the header
// and then read by record number and field. Records pile up on a header until it is set up again,
// so tests that share one over several cases clear it or keep count. The results follow ODBC: 0
// for success, 1 for cut text, 100 for no such record and -1 for an error. The later tests run the
// copying, appending and string helpers on plain buffers, with filler bytes that reveal a write
// outside the stated length.
mem_handle* tv_mem_owner(void* block); // internal helper of memory.cpp

namespace {

// The handle type passed to GetDiagField decides which fields may be read: the row counts and the
// dynamic function are refused for anything but a statement.
constexpr int16_t SQL_HANDLE_ENV = 1, SQL_HANDLE_DBC = 2, SQL_HANDLE_STMT = 3;
// Return code, number, the two row counts and the two dynamic function fields belong to the header
// and are read with record 0. The others belong to a record and need a number from 1 up.
enum {
    F_RETURNCODE = 1, F_NUMBER = 2, F_ROW_COUNT = 3, F_SQLSTATE = 4, F_NATIVE = 5,
    F_MESSAGE_TEXT = 6, F_DYNAMIC_FUNCTION = 7, F_CLASS_ORIGIN = 8, F_SUBCLASS_ORIGIN = 9,
    F_CONNECTION_NAME = 10, F_SERVER_NAME = 11, F_DYNAMIC_FUNCTION_CODE = 12,
    F_CURSOR_ROW_COUNT = -1249, F_ROW_NUMBER = -1248, F_COLUMN_NUMBER = -1247,
};

// ---------------------------------------------------------------------------
// Diagnostics

// A header made from a stand-in environment record whose ODBC version the
// test chooses.
class Diagnostics : public ::testing::Test {
protected:
    // The handle comes first because the header is allocated in it.
    void SetUp() override {
        mem = tv_mem_alloc_handle(nullptr);
        header = make_header(3);
        ASSERT_NE(header, nullptr);
    }
    // Headers made during a test live in this handle, and several tests leave theirs to this
    // release.
    void TearDown() override { tv_mem_release_handle(mem); }

    // The environment record is a local and is gone when this returns, so the header has to copy
    // what it needs from it, such as the version.
    ErrorHeader* make_header(int32_t odbc_version) {
        tv_env_prefix env{NODE_ENVIRONMENT, mem, odbc_version, nullptr};
        return CreateErrorHeader(mem, &env);
    }
    // Reads a text field and checks the reported length against the text. If the call wrote
    // nothing, the filler text and the length of -1 would not agree. The text has to fit into 255
    // characters, since a cut one would report more than the buffer holds.
    std::string text_field(int16_t handle_type, int32_t record, int32_t field, int* rc = nullptr) {
        char buf[256] = "untouched";
        int16_t len = -1;
        int r = GetDiagField(handle_type, header, record, field, buf, sizeof buf, &len);
        if (rc) *rc = r;
        EXPECT_EQ(static_cast<size_t>(len), std::strlen(buf)) << "field " << field;
        return buf;
    }
    // Integer fields need neither a buffer length nor a length pointer, so 0 and null are passed.
    // The filler makes a field that was not written visible.
    int32_t int_field(int16_t handle_type, int32_t record, int32_t field) {
        int32_t v = 0x5a5a5a5a;
        EXPECT_EQ(GetDiagField(handle_type, header, record, field, &v, 0, nullptr), 0) << "field " << field;
        return v;
    }
    // The SQLLEN fields: all eight bytes are written.
    int64_t length_field(int16_t handle_type, int32_t record, int32_t field) {
        // A write of four bytes would leave half of this filler in place, and the value would not
        // match.
        int64_t v = 0x5a5a5a5a5a5a5a5a;
        EXPECT_EQ(GetDiagField(handle_type, header, record, field, &v, 0, nullptr), 0) << "field " << field;
        return v;
    }
    // Expects a complete copy, so the message may have at most 1023 characters. State and native
    // code are optional and left out.
    std::string message(int32_t record) {
        char buf[1024];
        int16_t len = 0;
        EXPECT_EQ(GetDiagRec(header, record, nullptr, nullptr, buf, sizeof buf, &len), 0);
        return buf;
    }

    mem_handle* mem = nullptr;
    ErrorHeader* header = nullptr;
};

TEST_F(Diagnostics, NewHeaderIsEmptyAndCopiesTheOwnersVersion) {
    EXPECT_EQ(header->kind, NODE_ERROR_HEADER);
    EXPECT_EQ(header->odbc_version, 3);
    EXPECT_EQ(header->record_count, 0);
    EXPECT_EQ(header->first, nullptr);
    EXPECT_EQ(header->mem, mem);
    EXPECT_EQ(tv_mem_owner(header), mem);
    // A version of -1 is kept as given, not replaced by a default.
    EXPECT_EQ(make_header(-1)->odbc_version, -1);
}

TEST_F(Diagnostics, SetupDiscardsRecordsAndResetsTheHeader) {
    // Return code and row count get non-zero values first, so that the reset below can be seen.
    SetReturnCode(header, -1);
    SetErrorCount(header, 7);
    PostError(header, 1, 0, nullptr, 0, 0, "ISO 9075", "HY000", "one");
    PostError(header, 1, 0, nullptr, 0, 0, "ISO 9075", "HY000", "two");
    ASSERT_EQ(header->record_count, 2);

    // The second argument is the function code that the header reports from now on; everything
    // else goes back to its empty state.
    SetupErrorHeader(header, 19);
    EXPECT_EQ(GetDiagRec(header, 1, nullptr, nullptr, nullptr, 0, nullptr), 100);
    EXPECT_EQ(int_field(SQL_HANDLE_STMT, 0, F_NUMBER), 0);
    EXPECT_EQ(length_field(SQL_HANDLE_STMT, 0, F_ROW_COUNT), 0);
    EXPECT_EQ(int_field(SQL_HANDLE_STMT, 0, F_DYNAMIC_FUNCTION_CODE), 19);
    EXPECT_EQ(header->return_code, 0);
    EXPECT_EQ(header->first, nullptr);
    // Both ends of the list have to be cleared: a last pointer left behind would refer to a
    // discarded record.
    EXPECT_EQ(header->last, nullptr);

    // The header takes records again after being cleared.
    PostError(header, 1, 0, nullptr, 0, 0, "ISO 9075", "HY000", "three");
    EXPECT_EQ(message(1), "[Tervale ODBC]three");
}

TEST_F(Diagnostics, SetReturnCodeAndErrorCountReturnTheirArgument) {
    EXPECT_EQ(SetReturnCode(header, 1), 1);
    // This count is the row count of the header; the number of records is kept separately in
    // record_count.
    EXPECT_EQ(SetErrorCount(header, 12), 12);
    EXPECT_EQ(header->return_code, 1);
    EXPECT_EQ(header->row_count, 12);
}

TEST_F(Diagnostics, MessageCarriesTheOriginInBracketsAndIsNeverAFormat) {
    // A null origin is replaced by the driver's own name, which then also reads back as the
    // connection name.
    PostError(header, 2, 0, nullptr, 0, 0, "ISO 9075", "42000", "Syntax error near %s at %d", "FROM", 12);
    EXPECT_EQ(message(1), "[Tervale ODBC]Syntax error near FROM at 12");
    EXPECT_EQ(text_field(SQL_HANDLE_DBC, 1, F_CONNECTION_NAME), "Tervale ODBC");

    // The origin contains format characters that must come out unchanged. Expanding them would
    // read arguments that were not passed.
    PostError(header, 2, 0, "MongoDB %s%n", 0, 0, "ISO 9075", "HY000", "failed");
    EXPECT_EQ(message(2), "[MongoDB %s%n]failed");
    EXPECT_EQ(text_field(SQL_HANDLE_DBC, 2, F_CONNECTION_NAME), "MongoDB %s%n");
}

TEST_F(Diagnostics, RecordsComeBackInPostingOrderWithTheirFields) {
    // The numbers differ so that a mix-up would show: 3 comes back as the column, 101 as the
    // native code and 5 as the row.
    PostError(header, 1, 3, "Origin A", 101, 5, "ODBC 3.0", "01004", "first");
    PostError(header, 2, 0, nullptr, -7, 0, "ISO 9075", "01S02", "second");

    // A state has five characters, so six bytes hold it with its terminator.
    char state[6] = "xxxxx";
    int32_t native = 0;
    char msg[64];
    int16_t len = 0;
    ASSERT_EQ(GetDiagRec(header, 2, state, &native, msg, sizeof msg, &len), 0);
    EXPECT_STREQ(state, "01S02");
    EXPECT_EQ(native, -7);
    EXPECT_STREQ(msg, "[Tervale ODBC]second");
    // 14 characters of bracketed origin and 6 of text.
    EXPECT_EQ(len, 20);

    EXPECT_EQ(text_field(SQL_HANDLE_ENV, 1, F_SQLSTATE), "01004");
    EXPECT_EQ(int_field(SQL_HANDLE_ENV, 1, F_NATIVE), 101);
    EXPECT_EQ(text_field(SQL_HANDLE_ENV, 1, F_MESSAGE_TEXT), "[Origin A]first");
    EXPECT_EQ(text_field(SQL_HANDLE_ENV, 1, F_CLASS_ORIGIN), "ODBC 3.0");
    EXPECT_EQ(text_field(SQL_HANDLE_ENV, 2, F_CLASS_ORIGIN), "ISO 9075");
    EXPECT_EQ(text_field(SQL_HANDLE_ENV, 1, F_SUBCLASS_ORIGIN), "ODBC 3.0");
    EXPECT_EQ(text_field(SQL_HANDLE_ENV, 2, F_SUBCLASS_ORIGIN), "ISO 9075");
    EXPECT_EQ(text_field(SQL_HANDLE_ENV, 1, F_CONNECTION_NAME), "Origin A");
    EXPECT_EQ(text_field(SQL_HANDLE_ENV, 2, F_SERVER_NAME), "Tervale ODBC 3.0");
    EXPECT_EQ(length_field(SQL_HANDLE_ENV, 1, F_ROW_NUMBER), 5);
    EXPECT_EQ(int_field(SQL_HANDLE_ENV, 1, F_COLUMN_NUMBER), 3);
    EXPECT_EQ(int_field(SQL_HANDLE_ENV, 0, F_NUMBER), 2);
}

// Whatever order a call posted them in, the records read back as ODBC ranks
// them: errors that end the transaction or the connection, other errors,
// no-data states, warnings; within a rank in posting order. A step's own
// records still leave from the end of the posting order.
TEST_F(Diagnostics, RecordsComeBackRankedErrorsBeforeWarnings) {
    // The first two characters of a state decide its rank: 08 and 40 come first, 02 follows the
    // ordinary errors, and 01 comes last.
    const struct {
        const char* name;
        std::vector<const char*> posted;
        std::vector<const char*> read;
    } cases[] = {
        {"warnings before an error", {"01000", "01004", "HY109"}, {"HY109", "01000", "01004"}},
        {"errors keep their order", {"22003", "01004", "HY000"}, {"22003", "HY000", "01004"}},
        {"a lost connection first", {"HY000", "01000", "08S01"}, {"08S01", "HY000", "01000"}},
        {"a rolled back transaction first", {"01004", "HY000", "40001"}, {"40001", "HY000", "01004"}},
        {"no data between errors and warnings", {"01000", "02001", "HY000"}, {"HY000", "02001", "01000"}},
        {"ranked already", {"HY000", "01004"}, {"HY000", "01004"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the records of the previous case would still be there and shift the
        // numbers.
        SetupErrorHeader(header, 0);
        // The state doubles as the message text, so a message paired with the wrong state is
        // noticed.
        for (const char* state : c.posted) PostError(header, 2, 0, nullptr, 0, 0, "ISO 9075", state, "%s", state);
        std::vector<std::string> read, messages;
        for (int32_t n = 1; n <= static_cast<int32_t>(c.read.size()); ++n) {
            read.push_back(text_field(SQL_HANDLE_STMT, n, F_SQLSTATE));
            char state[6] = "";
            char text[64] = "";
            int16_t length = 0;
            // A record number means the ranked position in both reading functions, so the two must
            // agree on every n.
            EXPECT_EQ(GetDiagRec(header, n, state, nullptr, text, sizeof text, &length), 0);
            EXPECT_EQ(state, read.back());
            messages.push_back(text);
        }
        EXPECT_EQ(read, std::vector<std::string>(c.read.begin(), c.read.end()));
        for (size_t i = 0; i < read.size(); ++i) EXPECT_EQ(messages[i], "[Tervale ODBC]" + read[i]);
    }

    // A step that fails drops the records it posted, not the earlier ones
    // that rank below them.
    SetupErrorHeader(header, 0);
    PostError(header, 2, 0, nullptr, 0, 0, "ISO 9075", "01000", "kept");
    PostError(header, 2, 0, nullptr, 0, 0, "ISO 9075", "HY000", "dropped");
    // Read back, the HY000 record would come first and "kept" last. Dropping by rank from the end
    // would therefore remove the wrong record; the posting order has to be used.
    DiscardErrorsAfter(header, 1, 1);
    EXPECT_EQ(int_field(SQL_HANDLE_STMT, 0, F_NUMBER), 1);
    EXPECT_EQ(text_field(SQL_HANDLE_STMT, 1, F_MESSAGE_TEXT), "[Tervale ODBC]kept");
}

TEST_F(Diagnostics, GetDiagRecResults) {
    PostError(header, 1, 0, nullptr, 0, 0, "ISO 9075", "HY000", "%s", "0123456789");
    char msg[8] = {};
    int16_t len = 0;
    // "[Tervale ODBC]0123456789" is 24 characters: cut to 7 and reported whole.
    EXPECT_EQ(GetDiagRec(header, 1, nullptr, nullptr, msg, sizeof msg, &len), 1);
    EXPECT_STREQ(msg, "[Terval");
    EXPECT_EQ(len, 24);
    // Record numbers start at 1. Zero and below are an error, while a number past the last record
    // is simply no data.
    EXPECT_EQ(GetDiagRec(header, 0, nullptr, nullptr, msg, sizeof msg, &len), -1);
    EXPECT_EQ(GetDiagRec(header, -1, nullptr, nullptr, msg, sizeof msg, &len), -1);
    EXPECT_EQ(GetDiagRec(header, 2, nullptr, nullptr, msg, sizeof msg, &len), 100);
    EXPECT_EQ(header->record_count, 1); // reading changes nothing
}

TEST_F(Diagnostics, GetDiagFieldResults) {
    PostError(header, 1, 0, nullptr, 0, 0, "ISO 9075", "HY000", "x");
    struct Case {
        int16_t handle_type;
        int32_t record;
        int32_t field;
        int expected;
    };
    // One record is posted, so 2 and 5 are past the end. Record fields then give 100, whereas
    // header fields still answer. An unknown field is an error even on a record that exists, and a
    // negative number is refused for header fields too.
    std::vector<Case> cases = {
        {SQL_HANDLE_DBC, 0, F_ROW_COUNT, -1},          // statement-only fields
        {SQL_HANDLE_ENV, 0, F_CURSOR_ROW_COUNT, -1},
        {SQL_HANDLE_DBC, 0, F_DYNAMIC_FUNCTION, -1},
        {SQL_HANDLE_DBC, 0, F_DYNAMIC_FUNCTION_CODE, -1},
        {SQL_HANDLE_STMT, 0, F_SQLSTATE, -1},          // record field, record 0
        {SQL_HANDLE_STMT, -1, F_NUMBER, -1},           // negative record number
        {SQL_HANDLE_STMT, 1, 99, -1},                  // unknown field
        {SQL_HANDLE_STMT, 2, F_SQLSTATE, 100},         // past the last record
        {SQL_HANDLE_STMT, 2, F_NATIVE, 100},
        {SQL_HANDLE_STMT, 5, F_NUMBER, 0},             // header fields take any number
        {SQL_HANDLE_STMT, 5, F_ROW_COUNT, 0},
        {SQL_HANDLE_DBC, 1, F_SQLSTATE, 0},
    };
    for (const Case& k : cases) {
        char buf[64];
        int16_t len;
        int rc = GetDiagField(k.handle_type, header, k.record, k.field, buf, sizeof buf, &len);
        EXPECT_EQ(rc, k.expected) << "handle type " << k.handle_type << ", record " << k.record
                                  << ", field " << k.field;
    }
}

TEST_F(Diagnostics, StatementHeaderFields) {
    SetupErrorHeader(header, 19);
    SetErrorCount(header, 42);
    EXPECT_EQ(text_field(SQL_HANDLE_STMT, 0, F_DYNAMIC_FUNCTION), "DELETE WHERE");
    EXPECT_EQ(int_field(SQL_HANDLE_STMT, 0, F_DYNAMIC_FUNCTION_CODE), 19);
    EXPECT_EQ(length_field(SQL_HANDLE_STMT, 0, F_ROW_COUNT), 42);
    // The cursor row count is separate from the row count of 42 and reads as -1 here.
    EXPECT_EQ(length_field(SQL_HANDLE_STMT, 0, F_CURSOR_ROW_COUNT), -1);

    struct Name {
        int32_t code;
        const char* text;
    };
    // Codes may be negative. A code without a name, such as 0 or 20, reads as an empty text of
    // length 0.
    for (Name n : std::vector<Name>{{-2, "DROP_INDEX"}, {85, "SELECT CURSOR"}, {38, "DYNAMIC DELETE CURSOR"},
                                    {0, ""}, {20, ""}}) {
        SetupErrorHeader(header, n.code);
        EXPECT_EQ(text_field(SQL_HANDLE_STMT, 0, F_DYNAMIC_FUNCTION), n.text) << "code " << n.code;
    }
}

TEST_F(Diagnostics, ReturnCodeIsWrittenAsSixteenBits) {
    SetReturnCode(header, -1);
    unsigned char out[4];
    // The filler shows how far the write reaches: two bytes become -1 and the two after them must
    // stay 0x7f. A 32-bit write would run over memory of an application that passed a 16-bit
    // variable.
    std::memset(out, 0x7f, sizeof out);
    ASSERT_EQ(GetDiagField(SQL_HANDLE_DBC, header, 0, F_RETURNCODE, out, 0, nullptr), 0);
    int16_t rc;
    std::memcpy(&rc, out, sizeof rc);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(out[2], 0x7f);
    EXPECT_EQ(out[3], 0x7f);
}

TEST_F(Diagnostics, TextFieldIsCutLikeAnyCopy) {
    PostError(header, 1, 0, nullptr, 0, 0, "ISO 9075", "HY000", "abc");
    char buf[5];
    int16_t len = 0;
    // The buffer of 5 takes four characters and a terminator. The length still tells the full
    // size, 14 + 3 = 17, so a caller can ask again with enough room.
    EXPECT_EQ(GetDiagField(SQL_HANDLE_DBC, header, 1, F_MESSAGE_TEXT, buf, sizeof buf, &len), 1);
    EXPECT_STREQ(buf, "[Ter");
    EXPECT_EQ(len, 17);
}

TEST_F(Diagnostics, OdbcTwoHeadersStoreOdbcTwoStates) {
    struct Case {
        int32_t version;
        const char* posted;
        const char* stored;
    };
    // Versions 2 and -1 both get the older states, version 3 keeps what was posted. The change is
    // more than a new prefix: HY092 becomes S1009, HY019 becomes 22003 and 07005 becomes 24000. A
    // state without an older form, such as 01004, stays as it is.
    std::vector<Case> cases = {
        {2, "HY000", "S1000"}, {2, "HYT00", "S1T00"}, {2, "HY092", "S1009"}, {2, "01004", "01004"},
        {2, "07005", "24000"}, {2, "42S02", "S0002"}, {2, "HY019", "22003"}, {2, "01001", "01S03"},
        {-1, "HY010", "S1010"}, {-1, "HYC00", "S1C00"},
        {3, "HY000", "HY000"}, {3, "HY092", "HY092"},
    };
    for (const Case& k : cases) {
        // The version is fixed when a header is made, so each case needs its own.
        ErrorHeader* h = make_header(k.version);
        PostError(h, 1, 0, nullptr, 0, 0, "ISO 9075", k.posted, "x");
        char state[6] = {};
        ASSERT_EQ(GetDiagRec(h, 1, state, nullptr, nullptr, 0, nullptr), 0);
        EXPECT_STREQ(state, k.stored) << "version " << k.version << ", posted " << k.posted;
        FreeErrorHeader(h);
    }
}

TEST_F(Diagnostics, LongMessageIsCutToTheLimit) {
    std::string big(40000, 'x');
    PostError(header, 1, 0, nullptr, 0, 0, "ISO 9075", "HY000", "%s", big.c_str());
    ASSERT_EQ(header->record_count, 1);
    const char* m = header->first->message;
    // The limit covers the whole message with its origin, not just the text that was passed in,
    // and does not count the terminator.
    EXPECT_EQ(std::strlen(m), static_cast<size_t>(TV_MESSAGE_LIMIT));
    EXPECT_EQ(std::strncmp(m, "[Tervale ODBC]xxx", 17), 0);
}

TEST_F(Diagnostics, DataAccessErrorsGoToTheHandlesHeader) {
    // PostDalError receives a handle and finds the diagnostic header through the handle's leading
    // fields, so a bare prefix record is enough here.
    tv_dbc_prefix dbc{NODE_CONNECTION, mem, nullptr, header};
    // The text is final, not a format: its percent signs must appear unchanged in the message.
    PostDalError(&dbc, "MongoDB", 11000, "23000", "duplicate key: 100% %s %n");
    ASSERT_EQ(header->record_count, 1);
    EXPECT_EQ(header->return_code, -1);
    EXPECT_EQ(message(1), "[MongoDB]duplicate key: 100% %s %n");
    EXPECT_EQ(text_field(SQL_HANDLE_DBC, 1, F_CLASS_ORIGIN), "ISO 9075");
    EXPECT_EQ(text_field(SQL_HANDLE_DBC, 1, F_SUBCLASS_ORIGIN), "ISO 9075");
    EXPECT_EQ(int_field(SQL_HANDLE_DBC, 1, F_NATIVE), 11000);
    // No row and no column: SQL_NO_ROW_NUMBER and SQL_NO_COLUMN_NUMBER.
    EXPECT_EQ(length_field(SQL_HANDLE_DBC, 1, F_ROW_NUMBER), -1);
    EXPECT_EQ(int_field(SQL_HANDLE_DBC, 1, F_COLUMN_NUMBER), -1);

    ErrorHeader* env_diag = make_header(3);
    tv_env_prefix env{NODE_ENVIRONMENT, mem, 3, env_diag};
    // A null source is accepted, and the record is still posted.
    PostDalError(&env, nullptr, 1, "HY000", "env");
    EXPECT_EQ(env_diag->record_count, 1);

    ErrorHeader* stmt_diag = make_header(2); // an ODBC 2 application's statement
    tv_stmt_prefix stmt{NODE_STATEMENT, mem, nullptr, nullptr, stmt_diag};
    PostDalError(&stmt, "MongoDB", 1, "HY000", "stmt");
    ASSERT_EQ(stmt_diag->record_count, 1);
    // The state is translated for the version of the header it lands on, exactly as with
    // PostError.
    EXPECT_STREQ(stmt_diag->first->sqlstate, "S1000");

    // A descriptor (or anything else) has no header of its own here.
    tv_stmt_prefix desc{NODE_DESCRIPTOR, mem, nullptr, nullptr, header};
    PostDalError(&desc, "MongoDB", 1, "HY000", "desc");
    EXPECT_EQ(header->record_count, 1);
}

// ---------------------------------------------------------------------------
// Copying text out

struct CopyCase {
    const char* text;
    // Counts the terminator, so 6 is the smallest size that holds "HELLO" whole.
    int32_t buffer_length;
    bool with_buffer;
    const char* expected_buffer; // nullptr: buffer left untouched
    // The length of the full text, even when less of it was copied.
    int64_t expected_length;
    // 1 when the text was cut, otherwise 0, also when nothing was copied for lack of a buffer.
    int expected_result;
};

// "HELLO" into 5 bytes gives "HELL" and a terminator, with length 5 and result 1. A size of 0 or
// less leaves the buffer alone and does not count as a cut. A null text behaves like an empty one.
const std::vector<CopyCase> copy_cases = {
    {"HELLO", 5, true, "HELL", 5, 1},
    {"HELLO", 6, true, "HELLO", 5, 0},
    {"HELLO", 100, true, "HELLO", 5, 0},
    {"HELLO", 1, true, "", 5, 1},
    {"HELLO", 0, true, nullptr, 5, 0},
    {"HELLO", -4, true, nullptr, 5, 0},
    {"", 1, true, "", 0, 0},
    {nullptr, 4, true, "", 0, 0},
    {"HELLO", 3, false, nullptr, 5, 0}, // no buffer: only the length
};

// Runs the whole table against one copy function. Length is the integer type its length pointer
// refers to, which differs between the functions.
template <typename Length, typename Copy>
void check_copy(const char* name, Copy copy) {
    for (const CopyCase& k : copy_cases) {
        // The row that claims 100 bytes still gets this array of 16, so a copy has to write the
        // text and its terminator without padding the rest.
        char buffer[16];
        std::memset(buffer, '#', sizeof buffer);
        buffer[15] = '\0';
        // A value that no case expects, so a length that was not written is noticed.
        Length length = -99;
        int rc = copy(k.with_buffer ? buffer : nullptr, k.buffer_length, &length, k.text);
        std::string where = std::string(name) + "(\"" + (k.text ? k.text : "<null>") + "\", " +
                            std::to_string(k.buffer_length) + (k.with_buffer ? "" : ", no buffer") + ")";
        EXPECT_EQ(rc, k.expected_result) << where;
        EXPECT_EQ(static_cast<int64_t>(length), k.expected_length) << where;
        if (k.expected_buffer) {
            EXPECT_STREQ(buffer, k.expected_buffer) << where;
        } else {
            EXPECT_EQ(buffer[0], '#') << where << ": buffer was written";
        }
        // Looks at the first byte after the stated size. The limit of 15 keeps clear of the last
        // byte, which holds the terminator set above instead of filler.
        if (k.with_buffer && k.buffer_length > 0 && k.buffer_length < 15) {
            EXPECT_EQ(buffer[k.buffer_length], '#') << where << ": written past the buffer";
        }
    }
}

TEST(CopyOut, EveryWidthFollowsOneRule) {
    // The lambdas give the three functions one shape, so the same table proves that the width of
    // the length is their sole difference in these cases.
    check_copy<int16_t>("copy_str_buffer", [](char* b, int32_t n, int16_t* l, const char* t) {
        return copy_str_buffer(b, n, l, t);
    });
    check_copy<int32_t>("copy_str_bufferi", [](char* b, int32_t n, int32_t* l, const char* t) {
        return copy_str_bufferi(b, n, l, t);
    });
    check_copy<int64_t>("copy_str_bufferl", [](char* b, int32_t n, int64_t* l, const char* t) {
        return copy_str_bufferl(b, n, l, t);
    });
}

TEST(CopyOut, LengthIsOptional) {
    char buf[4];
    // Without a length pointer the cut is still reported by the result.
    EXPECT_EQ(copy_str_buffer(buf, sizeof buf, nullptr, "abcdef"), 1);
    EXPECT_STREQ(buf, "abc");
}

TEST(CopyOut, WideCopyDecodesUtf8) {
    char16_t buf[8];
    int64_t len = 0;
    // Sizes and lengths count 16-bit units here, not bytes: two letters, one unit for the accented
    // letter and two for the last character make 5.
    EXPECT_EQ(copy_nstr_bufferl(buf, 8, &len, "Ab\xC3\xA9\xF0\x9F\x98\x80"), 0);
    EXPECT_EQ(len, 5);
    EXPECT_EQ(std::u16string(buf), u"Ab\u00E9\U0001F600");
    // Five units leave room for four and a terminator. The fourth would be the first half of a
    // pair, so the copy stops after three.
    EXPECT_EQ(copy_nstr_bufferl(buf, 5, &len, "Ab\xC3\xA9\xF0\x9F\x98\x80"), 1);
    EXPECT_EQ(std::u16string(buf), u"Ab\u00E9"); // never half of the pair

    std::fill(std::begin(buf), std::end(buf), u'#');
    EXPECT_EQ(copy_nstr_bufferl(buf, 3, &len, "HELLO"), 1);
    EXPECT_EQ(len, 5);
    EXPECT_EQ(std::u16string(buf), u"HE");
    EXPECT_EQ(buf[3], u'#');

    // With no room nothing is written, not even a terminator, so the H of the previous copy
    // remains.
    EXPECT_EQ(copy_nstr_bufferl(buf, 0, &len, "HELLO"), 0);
    EXPECT_EQ(buf[0], u'H');
}

TEST(CatOut, PiecesAppendUntilFullThenOnlyCount) {
    char buf[10];
    std::memset(buf, '#', sizeof buf);
    // Appending starts from a terminated, empty text with the position at 0.
    buf[0] = '\0';
    int32_t pos = 0;
    EXPECT_EQ(cat_str_buffer(buf, sizeof buf, &pos, "ABCDEF"), 0);
    EXPECT_EQ(pos, 6);
    EXPECT_STREQ(buf, "ABCDEF");
    // Three of the six characters fit before the terminator, and the position still moves by all
    // six, to 12.
    EXPECT_EQ(cat_str_buffer(buf, sizeof buf, &pos, "GHIJKL"), 1);
    EXPECT_EQ(pos, 12);
    EXPECT_STREQ(buf, "ABCDEFGHI");
    // The position now lies beyond the buffer, so it must not be used as a place to write; the
    // piece is merely counted.
    EXPECT_EQ(cat_str_buffer(buf, sizeof buf, &pos, "MN"), 1);
    EXPECT_EQ(pos, 14);
    EXPECT_STREQ(buf, "ABCDEFGHI");
}

TEST(CatOut, PieceFillingTheLastByteBeforeTheTerminator) {
    char buf[10] = {};
    int32_t pos = 0;
    // Nine characters and the terminator fill the ten bytes exactly, which is not yet a cut.
    EXPECT_EQ(cat_str_buffer(buf, sizeof buf, &pos, "ABCDEFGHI"), 0);
    EXPECT_STREQ(buf, "ABCDEFGHI");
    EXPECT_EQ(cat_str_buffer(buf, sizeof buf, &pos, "J"), 1);
    EXPECT_STREQ(buf, "ABCDEFGHI");
    EXPECT_EQ(pos, 10);
}

TEST(CatOut, WithoutABufferOnlyCounts) {
    int32_t pos = 0;
    // Counting without a buffer tells a caller how much room the pieces need: 6 + 6 = 12
    // characters, plus the terminator. The result is 1 because nothing was stored.
    EXPECT_EQ(cat_str_buffer(nullptr, 0, &pos, "DSN=x;"), 1);
    EXPECT_EQ(cat_str_buffer(nullptr, 0, &pos, "UID=y;"), 1);
    EXPECT_EQ(pos, 12);
}

// Texts longer than a 16-bit length can say: the position keeps counting
// and nothing is ever copied outside the buffer.
TEST(CatOut, PositionsPastThirtyTwoThousandKeepTheirWidth) {
    const std::string piece(20000, 'x');
    // The array is larger than the 40000 bytes the calls are told about, so the byte at that index
    // can show a write past the end.
    std::vector<char> buf(50000, '#');
    buf[0] = '\0';
    int32_t pos = 0;
    EXPECT_EQ(cat_str_buffer(buf.data(), 40000, &pos, piece.c_str()), 0);
    // Two pieces of 20000 need 40001 bytes with the terminator, so one character is lost: 39999
    // are stored while the position says 40000.
    EXPECT_EQ(cat_str_buffer(buf.data(), 40000, &pos, piece.c_str()), 1);
    EXPECT_EQ(pos, 40000);
    EXPECT_EQ(std::strlen(buf.data()), 39999u);
    EXPECT_EQ(cat_str_buffer(buf.data(), 40000, &pos, "more"), 1);
    EXPECT_EQ(pos, 40004);
    EXPECT_EQ(buf[40000], '#');
    EXPECT_EQ(std::strlen(buf.data()), 39999u);
}

TEST(CopyOut, A16BitLengthTooSmallForTheTextIsItsLargestValue) {
    const std::string text(40000, 'y');
    char buf[8];
    int16_t len16 = 0;
    EXPECT_EQ(copy_str_buffer(buf, sizeof buf, &len16, text.c_str()), 1);
    // Keeping just the low 16 bits of 40000 would give -25536, a negative length; the largest
    // value is reported instead.
    EXPECT_EQ(len16, 32767);
    int32_t len32 = 0;
    EXPECT_EQ(copy_str_bufferi(buf, sizeof buf, &len32, text.c_str()), 1);
    EXPECT_EQ(len32, 40000);
}

// ---------------------------------------------------------------------------
// String helpers

TEST(Strings, CompareIgnoresCase) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // The result says equal or different and gives no order: "DSN" and "DSNX" yield 1 both ways
    // round, so it cannot be used for sorting. Two null texts are equal, and a null differs from a
    // name.
    std::vector<Case> cases = {
        {"dsn", "DSN", 0}, {"DSN", "DRIVER", 1}, {"DSN", nullptr, 1}, {nullptr, "DSN", 1},
        {nullptr, nullptr, 0}, {"", "", 0}, {"DSN", "DSNX", 1}, {"DSNX", "DSN", 1}, {"Md_Server", "MD_SERVER", 0},
    };
    for (const Case& k : cases)
        EXPECT_EQ(string_compare(k.a, k.b), k.expected)
            << "string_compare(" << (k.a ? k.a : "<null>") << ", " << (k.b ? k.b : "<null>") << ")";
}

TEST(Strings, DuplicateIsACopyInTheHandle) {
    mem_handle* h = tv_mem_alloc_handle(nullptr);
    const char text[] = "database";
    char* copy = string_duplicate(text, h);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, text);
    EXPECT_STREQ(copy, text);
    EXPECT_EQ(tv_mem_owner(copy), h);
    // A null source gives an empty string, so the caller gets something it can read.
    char* empty = string_duplicate(nullptr, h);
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    // The copies belong to the handle, so it is released after their last use.
    tv_mem_release_handle(h);
}

TEST(Strings, TokenizerSkipsDelimiterRunsAndResumesAtTheCursor) {
    char text[] = "  DSN=a;;UID = b ;";
    char* cursor = nullptr;
    std::vector<std::string> tokens;
    // The text is passed once; later calls pass null and continue from the cursor. The space is a
    // delimiter too, which is why "UID = b" falls into three tokens.
    for (char* t = safe_strtok(text, " ;", &cursor); t; t = safe_strtok(nullptr, " ;", &cursor)) tokens.push_back(t);
    EXPECT_EQ(tokens, (std::vector<std::string>{"DSN=a", "UID", "=", "b"}));
    EXPECT_EQ(safe_strtok(nullptr, " ;", &cursor), nullptr); // stays at the end

    // Two tokenizers over different texts do not disturb each other.
    char one[] = "a,b", two[] = "x,y";
    // The position is kept in the caller's cursor and not inside the function, so calls on two
    // texts can alternate.
    char *c1 = nullptr, *c2 = nullptr;
    EXPECT_STREQ(safe_strtok(one, ",", &c1), "a");
    EXPECT_STREQ(safe_strtok(two, ",", &c2), "x");
    EXPECT_STREQ(safe_strtok(nullptr, ",", &c1), "b");
    EXPECT_STREQ(safe_strtok(nullptr, ",", &c2), "y");
    EXPECT_EQ(safe_strtok(nullptr, ",", &c1), nullptr);

    char only_delimiters[] = ";;  ;";
    // A text without any token gives null at the first call. Passing a text starts afresh, even
    // though the cursor was used before.
    EXPECT_EQ(safe_strtok(only_delimiters, " ;", &cursor), nullptr);
    char empty[] = "";
    EXPECT_EQ(safe_strtok(empty, " ;", &cursor), nullptr);
}

// Text quoted into a message may hold bytes that are not UTF-8 (a server's
// reply, a name); the message an application reads is well formed all the
// same, and the length limit never cuts a character in two.
TEST_F(Diagnostics, MessagesAreWellFormedUtf8WhateverTheyQuote) {
    // A broken sequence becomes the replacement character EF BF BD: one for a lead byte cut short,
    // one each for FF and FE, and a single one for the three bytes of an encoded surrogate. A
    // replacement character already in the text passes unchanged. The literals before "b" are
    // split because b would otherwise be read as part of the hex escape.
    const struct {
        const char* quoted;
        const char* shown;
    } cases[] = {
        {"caf\xc3", "caf\xef\xbf\xbd"},
        {"\xff\xfex", "\xef\xbf\xbd\xef\xbf\xbdx"},
        {"a\xed\xa0\x80" "b", "a\xef\xbf\xbd" "b"},
        {"\xc3\xa9 \xef\xbf\xbd ok", "\xc3\xa9 \xef\xbf\xbd ok"},
    };
    // The records stay on one header and share a state, so they keep their posting order and the
    // number goes up by one for each case.
    int32_t record = 0;
    for (const auto& c : cases) {
        PostError(header, 2, 0, nullptr, 0, 0, "ISO 9075", "HY000", "%s", c.quoted);
        EXPECT_EQ(message(++record), std::string("[Tervale ODBC]") + c.shown) << c.quoted;
    }
    // "[Tervale ODBC]" and filler up to one byte before the limit, then a
    // character of three bytes: it is left out whole.
    const std::string filler(TV_MESSAGE_LIMIT - 15, 'x');
    PostError(header, 2, 0, nullptr, 0, 0, "ISO 9075", "HY000", "%s\xe2\x82\xac", filler.c_str());
    // Larger than the limit, so that the cut seen below was made when the message was posted and
    // not while it was copied out.
    std::vector<char> buffer(TV_MESSAGE_LIMIT + 16);
    int16_t length = 0;
    ASSERT_EQ(GetDiagRec(header, ++record, nullptr, nullptr, buffer.data(), static_cast<int32_t>(buffer.size()),
                         &length),
              0);
    EXPECT_EQ(std::string(buffer.data()), "[Tervale ODBC]" + filler);
}

} // namespace
