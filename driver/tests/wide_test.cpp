// Widening the core's UTF-8 output into the application's 16-bit buffer,
// and the wide-character calls that answer text: their cuts and lengths
// count characters, never the bytes of UTF-8.
#include "handle_fixture.h"
#include "wide.h"

#include <gtest/gtest.h>

#include <sqlucode.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

TEST(WideResult, Utf8BecomesUtf16WithItsOwnLengths) {
    struct {
        const char* text;      // what the core wrote, whole
        int32_t buffer_length; // as the application gave it
        int char_lengths;
        std::u16string expected;
        int32_t length;        // reported
        int result;
    } cases[] = {
        {"abc", 8, 1, u"abc", 3, 0},
        {"abc", 16, 0, u"abc", 6, 0},
        {"caf\xC3\xA9", 8, 1, u"caf\u00E9", 4, 0},
        {"\xF0\x9F\x98\x80!", 8, 1, u"\U0001F600!", 3, 0},  // a pair and one more
        {"abcdef", 4, 1, u"abc", 6, 1},                     // cut to the buffer
        {"a\xF0\x9F\x98\x80", 3, 1, u"a", 3, 1},            // never half a pair
        {"caf\xC3\xA9", 8, 0, u"caf", 8, 1},                // byte lengths: room for 3 and the terminator
    };
    for (auto& c : cases) {
        char16_t buffer[32];
        std::memset(buffer, 0xFF, sizeof buffer);
        std::memcpy(buffer, c.text, std::strlen(c.text) + 1);
        SQLSMALLINT length = static_cast<SQLSMALLINT>(std::strlen(c.text));
        int rc = widen_result(buffer, c.buffer_length, &length, 0, c.char_lengths);
        EXPECT_EQ(std::u16string(buffer), c.expected) << c.text;
        EXPECT_EQ(length, c.length) << c.text;
        EXPECT_EQ(rc, c.result) << c.text;
    }
}

// What one wide call gave: its return code, the text in the buffer and the
// length it reported, in characters (calls that count bytes are halved).
struct wide_answer_seen {
    SQLRETURN rc;
    std::u16string text;
    int64_t length;
};

std::u16string utf16_of(const std::string& utf8) {
    std::u16string out(utf8.size() + 1, u'\0');
    int64_t units = 0;
    put_utf16_text(utf8.data(), utf8.size(), out.data(), static_cast<int64_t>(out.size()), &units, 1);
    out.resize(static_cast<size_t>(units));
    return out;
}

class WideCalls : public OdbcFixture {
protected:
    // Two bytes a character in UTF-8, one in UTF-16.
    const std::string name = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
    SQLHANDLE ird = nullptr;
    void SetUp() override {
        OdbcFixture::SetUp();
        fill_ird(s, {{name.c_str(), SQL_VARCHAR, 40, 0, 0, SQL_NULLABLE}});
        s->state = 3; // prepared, with a result set
        c->state = 4; // connected
        c->current_catalog = string_duplicate(name.c_str(), c->memory);
        ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr), SQL_SUCCESS);
    }
};

TEST_F(WideCalls, CutsAndLengthsCountCharacters) {
    SQLSMALLINT len16 = 0;
    SQLINTEGER len32 = 0;
    // Each call into a buffer of `chars` characters.
    using call = std::function<wide_answer_seen(SQLWCHAR*, int)>;
    auto seen = [](SQLRETURN rc, const SQLWCHAR* buffer, int64_t length) {
        return wide_answer_seen{rc, std::u16string(reinterpret_cast<const char16_t*>(buffer)), length};
    };
    const std::string message = "[Tervale ODBC]" + name;
    const std::string sql = "SELECT '" + name + "' FROM t";
    // What the printer makes of it, as the narrow call gives it.
    char narrow[128] = "";
    ASSERT_EQ(SQLNativeSql(dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS,
                           reinterpret_cast<SQLCHAR*>(narrow), sizeof narrow, &len32),
              SQL_SUCCESS);
    const std::string printed = narrow;
    ASSERT_NE(printed.find(name), std::string::npos);
    const struct {
        const char* name;
        std::string expected;
        call run;
    } cases[] = {
        {"SQLDescribeColW", name, [&](SQLWCHAR* b, int n) {
             SQLRETURN rc = SQLDescribeColW(stmt, 1, b, static_cast<SQLSMALLINT>(n), &len16, nullptr, nullptr,
                                            nullptr, nullptr);
             return seen(rc, b, len16);
         }},
        {"SQLColAttributeW", name, [&](SQLWCHAR* b, int n) {
             SQLRETURN rc = SQLColAttributeW(stmt, 1, SQL_DESC_LABEL, b, static_cast<SQLSMALLINT>(2 * n), &len16,
                                             nullptr);
             return seen(rc, b, len16 / 2);
         }},
        {"SQLGetDescFieldW", name, [&](SQLWCHAR* b, int n) {
             SQLRETURN rc = SQLGetDescFieldW(ird, 1, SQL_DESC_NAME, b, 2 * n, &len32);
             return seen(rc, b, len32 / 2);
         }},
        {"SQLGetDescRecW", name, [&](SQLWCHAR* b, int n) {
             SQLRETURN rc = SQLGetDescRecW(ird, 1, b, static_cast<SQLSMALLINT>(n), &len16, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, nullptr);
             return seen(rc, b, len16);
         }},
        {"SQLGetConnectAttrW", name, [&](SQLWCHAR* b, int n) {
             SQLRETURN rc = SQLGetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, b, 2 * n, &len32);
             return seen(rc, b, len32 / 2);
         }},
        {"SQLGetInfoW", name, [&](SQLWCHAR* b, int n) {
             SQLRETURN rc = SQLGetInfoW(dbc, SQL_DATABASE_NAME, b, static_cast<SQLSMALLINT>(2 * n), &len16);
             return seen(rc, b, len16 / 2);
         }},
        {"SQLGetDiagRecW", message, [&](SQLWCHAR* b, int n) {
             SetupErrorHeader(s->diag, 0);
             post_diag(s->diag, diag_state::iso("HY000"), name.c_str());
             SQLWCHAR state[6];
             SQLRETURN rc = SQLGetDiagRecW(SQL_HANDLE_STMT, stmt, 1, state, nullptr, b,
                                           static_cast<SQLSMALLINT>(n), &len16);
             EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(state)), u"HY000");
             return seen(rc, b, len16);
         }},
        {"SQLGetDiagFieldW", message, [&](SQLWCHAR* b, int n) {
             SetupErrorHeader(s->diag, 0);
             post_diag(s->diag, diag_state::iso("HY000"), name.c_str());
             SQLRETURN rc = SQLGetDiagFieldW(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_MESSAGE_TEXT, b,
                                             static_cast<SQLSMALLINT>(2 * n), &len16);
             return seen(rc, b, len16 / 2);
         }},
        {"SQLNativeSqlW", printed, [&](SQLWCHAR* b, int n) {
             const std::u16string in = utf16_of(sql);
             SQLRETURN rc = SQLNativeSqlW(dbc, reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(in.c_str())),
                                          SQL_NTS, b, n, &len32);
             return seen(rc, b, len32);
         }},
    };
    for (const auto& c : cases) {
        const std::u16string whole = utf16_of(c.expected);
        const int units = static_cast<int>(whole.size());
        // Room for every character and the terminator, more room, and one
        // character too few.
        for (int chars : {units + 1, units + 3, units}) {
            SCOPED_TRACE(std::string(c.name) + " into " + std::to_string(chars) + " characters");
            std::vector<SQLWCHAR> buffer(static_cast<size_t>(chars) + 8, 0xEEEE);
            const wide_answer_seen got = c.run(buffer.data(), chars);
            const bool fits = chars > units;
            EXPECT_EQ(got.rc, fits ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO);
            EXPECT_EQ(got.text, fits ? whole : whole.substr(0, static_cast<size_t>(chars) - 1));
            EXPECT_EQ(got.length, units);
            EXPECT_EQ(buffer[static_cast<size_t>(chars)], 0xEEEE) << "written past the buffer";
        }
    }
}

} // namespace
