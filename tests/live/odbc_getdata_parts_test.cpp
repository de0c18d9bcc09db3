// SQLGetData column by column over documents the sample never saw (Preview
// = 2): text longer than the sample's, non-ASCII text with a surrogate pair,
// empty text, nulls and missing fields, Int64 and doubles in a column the
// sample made INTEGER, dates with milliseconds. Text is read whole and in
// pieces, as SQL_C_CHAR and SQL_C_WCHAR, with and without
// SQL_ATTR_MAX_LENGTH; each piece must report what remains of the value and
// 01004 while more follows, the pieces must join to the text the document
// holds, and a column read again after another starts from its beginning.
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "documents.h"
#include "live_fixture.h"
#include "odbc_fixture.h"
#include "test_server.h"

namespace {

using tv::testing::describe;
using tv::testing::sql_text;
using tv::testing::utf16_of;

// One document; a field that is nullopt is missing, "null" in json_n and
// json_t writes a null. The first two are the sample.
struct Doc {
    int id;
    std::optional<std::string> s; // missing when nullopt and !s_null
    bool s_null;
    const char* json_n;           // the field n as JSON, or nullptr: missing
    std::optional<double> n;      // what n reads as
    const char* json_t;           // the field t as JSON, or nullptr: missing
    SQL_TIMESTAMP_STRUCT t;       // what t reads as, when it is there and not null
};

const Doc docs[] = {
    {1, "ab", false, "1", 1, R"({"$date": "2020-01-05T00:00:00Z"})", {2020, 1, 5, 0, 0, 0, 0}},
    {2, "cd", false, "2", 2, R"({"$date": "2020-01-05T00:00:01Z"})", {2020, 1, 5, 0, 0, 1, 0}},
    {3, "a string far longer than any the sample saw, read here in pieces", false,
     R"({"$numberLong": "5000000001"})", 5000000001.0, R"({"$date": "2020-01-05T00:00:00.028Z"})",
     {2020, 1, 5, 0, 0, 0, 28000000}},
    {4, "h\xC3\xA9llo w\xC3\xB6rld, \xE4\xB8\xAD\xE6\x96\x87, and a smile \xF0\x9F\x98\x80 at its end", false, "2.5",
     2.5, R"({"$date": "2019-12-31T23:59:59.999Z"})", {2019, 12, 31, 23, 59, 59, 999000000}},
    {5, std::nullopt, true, "null", std::nullopt, "null", {}},
    {6, std::nullopt, false, nullptr, std::nullopt, nullptr, {}},
    {7, "", false, "-7", -7, R"({"$date": "2021-06-30T12:34:56.500Z"})", {2021, 6, 30, 12, 34, 56, 500000000}},
};

std::string json_of(const Doc& d) {
    std::string json = "{\"_id\": " + std::to_string(d.id);
    if (d.s) json += ", \"s\": \"" + *d.s + "\"";
    if (d.s_null) json += ", \"s\": null";
    if (d.json_n) json += std::string(", \"n\": ") + d.json_n;
    if (d.json_t) json += std::string(", \"t\": ") + d.json_t;
    return json + "}";
}

// The stored text as SQL_ATTR_MAX_LENGTH (bytes of the stored text; 0: no
// limit) leaves it: wide text ends at a whole character.
std::string limited(const std::string& text, size_t max, bool wide) {
    if (max == 0 || text.size() <= max) return text;
    size_t end = max;
    if (wide)
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// How text is read: the C type, the buffer's size in bytes and the
// statement's SQL_ATTR_MAX_LENGTH.
struct Reading {
    SQLSMALLINT c_type;
    SQLLEN buffer;
    SQLULEN max_length;
};

// Wide pieces of room for one to four units besides the terminator: a
// surrogate pair is split across two pieces where one unit is left.
const Reading readings[] = {
    {SQL_C_CHAR, 1000, 0}, {SQL_C_CHAR, 6, 0},  {SQL_C_CHAR, 6, 12},   {SQL_C_WCHAR, 1000, 0},
    {SQL_C_WCHAR, 10, 0},  {SQL_C_WCHAR, 7, 0}, {SQL_C_WCHAR, 10, 12}, {SQL_C_WCHAR, 4, 0},
    {SQL_C_WCHAR, 6, 0},   {SQL_C_WCHAR, 8, 0}, {SQL_C_WCHAR, 4, 12},
};

std::string name_of(const Reading& r) {
    return std::string(r.c_type == SQL_C_CHAR ? "SQL_C_CHAR" : "SQL_C_WCHAR") + " in " + std::to_string(r.buffer) +
           "-byte pieces, max length " + std::to_string(r.max_length);
}

class LiveGetDataPieces : public tv::testing::LiveFixture {
protected:
    LiveGetDataPieces() : LiveFixture("gdp") {}
    void SetUp() override {
        LiveFixture::SetUp();
        if (!ready() || !*documents) return;
        std::vector<std::string> texts;
        for (const Doc& d : docs) texts.push_back(json_of(d));
        ASSERT_NO_FATAL_FAILURE(documents->insert_json_in_order(database, "texts", texts, 2));
        connect_plain({"Preview = 2"}, true);
    }
    std::string diags() { return describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt)); }

    // Reads `column` (2: s) to its end as `r` says and checks every piece
    // against `expected` (the limited stored text; nullopt: NULL). The
    // text read, in UTF-8 for SQL_C_CHAR, in UTF-16 units for SQL_C_WCHAR.
    void read_text(const Reading& r, const std::optional<std::string>& expected, const std::string& where,
                   SQLUSMALLINT column = 2) {
        // Room for the buffer and 4 bytes past it, aligned for 16-bit units.
        std::vector<char16_t> storage(static_cast<size_t>(r.buffer) / 2 + 4);
        char* const buffer = reinterpret_cast<char*>(storage.data());
        if (!expected) {
            SQLLEN indicator = 0;
            ASSERT_EQ(SQLGetData(stmt, column, r.c_type, buffer, r.buffer, &indicator), SQL_SUCCESS)
                << where << diags();
            EXPECT_EQ(indicator, SQL_NULL_DATA) << where;
            return;
        }
        const bool wide = r.c_type == SQL_C_WCHAR;
        const std::u16string want16 = utf16_of(*expected);
        const SQLLEN total = wide ? static_cast<SQLLEN>(want16.size() * 2) : static_cast<SQLLEN>(expected->size());
        std::string got;
        std::u16string got16;
        const size_t most = std::max<size_t>(200, expected->size() + 4);
        for (size_t piece = 0;; ++piece) {
            ASSERT_LT(piece, most) << where << ": no end";
            // Bytes past the buffer's length must stay as they were.
            std::memset(buffer, 0x7F, static_cast<size_t>(r.buffer) + 4);
            SQLLEN indicator = 0;
            const SQLRETURN rc = SQLGetData(stmt, column, r.c_type, buffer, r.buffer, &indicator);
            const std::string at = where + ", piece " + std::to_string(piece);
            EXPECT_EQ(std::string(buffer + r.buffer, 4), std::string(4, '\x7F')) << at << ": written past the buffer";
            if (rc == SQL_NO_DATA) {
                EXPECT_GT(piece, 0u) << at;
                break;
            }
            const SQLLEN delivered = wide ? static_cast<SQLLEN>(got16.size() * 2) : static_cast<SQLLEN>(got.size());
            EXPECT_EQ(indicator, total - delivered) << at << ": what remains";
            if (wide) got16 += reinterpret_cast<const char16_t*>(buffer);
            else got += buffer;
            const SQLLEN now = wide ? static_cast<SQLLEN>(got16.size() * 2) : static_cast<SQLLEN>(got.size());
            if (now < total) {
                ASSERT_EQ(rc, SQL_SUCCESS_WITH_INFO) << at;
                EXPECT_EQ(tv::testing::sqlstates(stmt), "01004") << at;
                ASSERT_GT(now, delivered) << at << ": a piece must deliver something";
                // A cut piece fills the buffer, as readers that append all
                // of it but the terminator expect.
                EXPECT_EQ(now - delivered, wide ? (r.buffer / 2 - 1) * 2 : r.buffer - 1) << at;
            } else {
                ASSERT_EQ(rc, SQL_SUCCESS) << at << diags();
            }
        }
        if (wide) EXPECT_EQ(got16, want16) << where;
        else EXPECT_EQ(got, *expected) << where;
    }

    // n and t in their C types; each read twice: the second call finds
    // nothing more.
    void read_number_and_date(const Doc& d, const std::string& where) {
        double n = 0;
        SQLLEN indicator = 0;
        ASSERT_EQ(SQLGetData(stmt, 3, SQL_C_DOUBLE, &n, 0, &indicator), SQL_SUCCESS) << where << diags();
        if (d.n) {
            EXPECT_EQ(n, *d.n) << where;
            EXPECT_EQ(SQLGetData(stmt, 3, SQL_C_DOUBLE, &n, 0, &indicator), SQL_NO_DATA) << where;
        } else {
            EXPECT_EQ(indicator, SQL_NULL_DATA) << where;
        }

        SQL_TIMESTAMP_STRUCT t{};
        ASSERT_EQ(SQLGetData(stmt, 4, SQL_C_TYPE_TIMESTAMP, &t, sizeof t, &indicator), SQL_SUCCESS)
            << where << diags();
        if (d.json_t && std::string(d.json_t) != "null") {
            EXPECT_EQ(indicator, static_cast<SQLLEN>(sizeof t)) << where;
            EXPECT_EQ(std::vector<long>({t.year, t.month, t.day, t.hour, t.minute, t.second, long(t.fraction)}),
                      std::vector<long>({d.t.year, d.t.month, d.t.day, d.t.hour, d.t.minute, d.t.second,
                                         long(d.t.fraction)}))
                << where;
        } else {
            EXPECT_EQ(indicator, SQL_NULL_DATA) << where;
        }
    }
};

TEST_F(LiveGetDataPieces, EveryValueWholeAndInPiecesAsTheDocumentHoldsIt) {
    for (const Reading& r : readings) {
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_MAX_LENGTH, reinterpret_cast<SQLPOINTER>(r.max_length), 0),
                  SQL_SUCCESS)
            << diags();
        ASSERT_EQ(SQLExecDirect(stmt, sql_text("SELECT _id, s, n, t FROM texts"), SQL_NTS), SQL_SUCCESS) << diags();
        int rows = 0;
        for (SQLRETURN rc; (rc = SQLFetch(stmt)) != SQL_NO_DATA; ++rows) {
            ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diags();
            SQLINTEGER id = 0;
            SQLLEN indicator = 0;
            ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &id, 0, &indicator), SQL_SUCCESS) << diags();
            ASSERT_TRUE(id >= 1 && id <= static_cast<SQLINTEGER>(std::size(docs))) << id;
            const Doc& d = docs[id - 1];
            const std::string where = name_of(r) + ", _id " + std::to_string(id);
            const bool wide = r.c_type == SQL_C_WCHAR;
            const std::optional<std::string> expected =
                d.s ? std::optional<std::string>(limited(*d.s, r.max_length, wide)) : std::nullopt;

            // One piece, then the other columns, then the text again from
            // its beginning to its end.
            char first[1000];
            ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 2, r.c_type, first, r.buffer, &indicator)))
                << where << diags();
            read_number_and_date(d, where);
            read_text(r, expected, where + ", read again");
        }
        EXPECT_EQ(rows, static_cast<int>(std::size(docs))) << name_of(r);
        ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
    }
}

// A wide buffer with room for the terminator only takes nothing: each call
// says how much is left and moves nothing on, so that a larger buffer
// still reads the whole text, its surrogate pair included.
TEST_F(LiveGetDataPieces, AOneUnitWideBufferLosesNothing) {
    ASSERT_EQ(SQLExecDirect(stmt, sql_text("SELECT _id, s FROM texts WHERE _id = 4"), SQL_NTS), SQL_SUCCESS) << diags();
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diags();
    const std::u16string whole = utf16_of(*docs[3].s);
    for (int call = 0; call < 3; ++call) {
        SQLWCHAR one[2] = {0x7F7F, 0x7F7F};
        SQLLEN indicator = 0;
        ASSERT_EQ(SQLGetData(stmt, 2, SQL_C_WCHAR, one, sizeof one[0], &indicator), SQL_SUCCESS_WITH_INFO) << diags();
        EXPECT_EQ(tv::testing::sqlstates(stmt), "01004");
        EXPECT_EQ(one[0], 0);
        EXPECT_EQ(one[1], 0x7F7F) << "written past the buffer";
        EXPECT_EQ(indicator, static_cast<SQLLEN>(whole.size() * 2));
    }
    char16_t buffer[200] = {};
    SQLLEN indicator = 0;
    ASSERT_EQ(SQLGetData(stmt, 2, SQL_C_WCHAR, buffer, sizeof buffer, &indicator), SQL_SUCCESS) << diags();
    EXPECT_EQ(std::u16string(buffer), whole);
    ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
}

// A column read twice at once gives its value the first time and nothing
// more the second (SQL_NO_DATA, the indicator left alone), NULL or not and
// whatever its kind, in a scan and in a sorted result alike; read again
// after another column, it gives the same again.
TEST_F(LiveGetDataPieces, EveryKindReadTwiceHasNoMoreTheSecondTime) {
    struct Kind {
        const char* name;
        SQLUSMALLINT column;
        SQLSMALLINT c_type;
    };
    const Kind kinds[] = {
        {"integer as SQL_C_SBIGINT", 3, SQL_C_SBIGINT}, {"integer as SQL_C_DOUBLE", 3, SQL_C_DOUBLE},
        {"integer as SQL_C_CHAR", 3, SQL_C_CHAR},       {"text as SQL_C_CHAR", 2, SQL_C_CHAR},
        {"text as SQL_C_WCHAR", 2, SQL_C_WCHAR},        {"timestamp", 4, SQL_C_TYPE_TIMESTAMP},
        {"timestamp as SQL_C_CHAR", 4, SQL_C_CHAR},
    };
    for (const char* order : {"", " ORDER BY _id DESC"}) {
        const std::string sql = std::string("SELECT _id, s, n, t FROM texts") + order;
        ASSERT_EQ(SQLExecDirect(stmt, sql_text(sql), SQL_NTS), SQL_SUCCESS) << sql << diags();
        size_t rows = 0;
        for (SQLRETURN rc; (rc = SQLFetch(stmt)) != SQL_NO_DATA; ++rows) {
            ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diags();
            SQLINTEGER id = 0;
            SQLLEN indicator = 0;
            ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &id, 0, &indicator), SQL_SUCCESS) << diags();
            for (const Kind& k : kinds) {
                const std::string where = sql + ", _id " + std::to_string(id) + ", " + k.name;
                char first[1000], again[1000];
                SQLLEN first_indicator = 0, again_indicator = 0;
                ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, k.column, k.c_type, first, sizeof first, &first_indicator)))
                    << where << diags();
                SQLLEN second_indicator = 12345;
                EXPECT_EQ(SQLGetData(stmt, k.column, k.c_type, again, sizeof again, &second_indicator), SQL_NO_DATA)
                    << where << (first_indicator == SQL_NULL_DATA ? " (NULL)" : "");
                EXPECT_EQ(second_indicator, 12345) << where;
                ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &id, 0, &indicator), SQL_SUCCESS) << where << diags();
                ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, k.column, k.c_type, again, sizeof again, &again_indicator)))
                    << where << diags();
                ASSERT_EQ(again_indicator, first_indicator) << where;
                if (first_indicator > 0) {
                    EXPECT_EQ(std::memcmp(again, first, static_cast<size_t>(std::min<SQLLEN>(first_indicator, 16))), 0)
                        << where;
                }
                // Another column between, for the next kind of this one.
                ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &id, 0, &indicator), SQL_SUCCESS) << where << diags();
            }
        }
        EXPECT_EQ(rows, std::size(docs)) << sql;
        ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
    }
}

// One result read a different way at each row: the C type, the buffer's
// size and SQL_ATTR_MAX_LENGTH that a row's read asks for are that read's,
// whatever the row before asked for.
TEST_F(LiveGetDataPieces, EachRowReadAsItsCallAsks) {
    ASSERT_EQ(SQLExecDirect(stmt, sql_text("SELECT _id, s, n, t FROM texts"), SQL_NTS), SQL_SUCCESS) << diags();
    size_t rows = 0;
    for (SQLRETURN rc; (rc = SQLFetch(stmt)) != SQL_NO_DATA; ++rows) {
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diags();
        const Reading& r = readings[(rows * 3) % std::size(readings)];
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_MAX_LENGTH, reinterpret_cast<SQLPOINTER>(r.max_length), 0),
                  SQL_SUCCESS)
            << diags();
        SQLINTEGER id = 0;
        SQLLEN indicator = 0;
        ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &id, 0, &indicator), SQL_SUCCESS) << diags();
        ASSERT_TRUE(id >= 1 && id <= static_cast<SQLINTEGER>(std::size(docs))) << id;
        const Doc& d = docs[id - 1];
        const std::string where = name_of(r) + ", _id " + std::to_string(id);
        read_text(r, d.s ? std::optional<std::string>(limited(*d.s, r.max_length, r.c_type == SQL_C_WCHAR))
                         : std::nullopt,
                  where);
        read_number_and_date(d, where);
    }
    EXPECT_EQ(rows, std::size(docs));
}

// Long texts the query computes (CONCAT(t, t) and {fn UCASE(t)}), read in
// pieces of a few bytes and of about a kilobyte, as SQL_C_CHAR and
// SQL_C_WCHAR: each piece reports what remains, 01004 while more follows,
// and the pieces join to the text computed here from the document, over
// ASCII and mixed characters (two, three and four bytes), empty text, a
// number in the column, NULL and a missing field.
TEST_F(LiveGetDataPieces, LongComputedTextsInPiecesAsTheDocumentHoldsThem) {
    auto repeat = [](const std::string& unit, size_t times) {
        std::string out;
        for (size_t i = 0; i < times; ++i) out += unit;
        return out;
    };
    struct LongDoc {
        int id;
        const char* json_t;              // the field t as JSON, or nullptr: missing
        std::optional<std::string> text; // what t reads as; nullopt: NULL
    };
    const std::string ascii = repeat("abcdefghijklmnopqrstuvwxyz0123456789 ", 1100);
    const std::string mixed = repeat("a\303\251z\344\270\255b\360\237\230\200q", 1500);
    const std::vector<LongDoc> long_docs = {
        // The sample: two short texts (set below).
        {1, nullptr, std::nullopt},
        {2, nullptr, std::nullopt},
        {3, nullptr, ascii},
        {4, nullptr, mixed},
        {5, "\"\"", std::string()},
        {6, "null", std::nullopt},
        {7, nullptr, std::nullopt},
        {8, "42", std::string("42")},
        {9, nullptr, "x\xF0\x9F\x98\x80" + repeat("y", 3000) + "\xF0\x9F\x98\x80"},
    };
    std::vector<std::optional<std::string>> stored(long_docs.size() + 1);
    std::vector<std::string> json;
    for (const LongDoc& d : long_docs) {
        std::string field;
        std::optional<std::string> t = d.text;
        if (d.id <= 2) t = "s" + std::to_string(d.id);
        if (d.json_t) field = std::string(", \"t\": ") + d.json_t;
        else if (t) field = ", \"t\": \"" + *t + "\"";
        json.push_back("{\"_id\": " + std::to_string(d.id) + field + "}");
        stored[static_cast<size_t>(d.id)] = t;
    }
    ASSERT_NO_FATAL_FAILURE(documents->insert_json_in_order(database, "long_texts", json, 2));

    auto upper = [](std::string s) {
        for (char& c : s)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        return s;
    };
    const Reading piece_readings[] = {
        {SQL_C_CHAR, 1024, 0}, {SQL_C_CHAR, 7, 0}, {SQL_C_WCHAR, 1024, 0}, {SQL_C_WCHAR, 7, 0}, {SQL_C_WCHAR, 2050, 0}};
    for (const Reading& r : piece_readings) {
        ASSERT_EQ(SQLExecDirect(stmt, sql_text("SELECT _id, CONCAT(t, t), {fn UCASE(t)} FROM long_texts"), SQL_NTS),
                  SQL_SUCCESS)
            << diags();
        size_t rows = 0;
        for (SQLRETURN rc; (rc = SQLFetch(stmt)) != SQL_NO_DATA; ++rows) {
            ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diags();
            SQLINTEGER id = 0;
            SQLLEN indicator = 0;
            ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &id, 0, &indicator), SQL_SUCCESS) << diags();
            ASSERT_TRUE(id >= 1 && id <= static_cast<SQLINTEGER>(long_docs.size())) << id;
            const std::optional<std::string>& t = stored[static_cast<size_t>(id)];
            for (const SQLUSMALLINT column : {SQLUSMALLINT{2}, SQLUSMALLINT{3}}) {
                const std::string where =
                    name_of(r) + ", _id " + std::to_string(id) + ", column " + std::to_string(column);
                std::optional<std::string> expected;
                if (t) expected = column == 2 ? *t + *t : upper(*t);
                read_text(r, expected, where, column);
            }
        }
        EXPECT_EQ(rows, long_docs.size()) << name_of(r);
        ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
    }
}

} // namespace
