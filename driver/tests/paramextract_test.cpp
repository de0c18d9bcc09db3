// Application parameters to engine values: each C type to each SQL type it
// may be bound to, with the range, format, length and truncation errors,
// data-at-execution pieces, and the text readers of dates, times and
// intervals.
#include "paramextract.h"
#include "handle_fixture.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// ---------------------------------------------------------------------------
// Buffers

template <class T>
std::string raw(const T& v) {
    // Copies the object's bytes as they lie in memory, padding included, the way an application's
    // bound variable would be read.
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

// Narrow text with its terminator, so that it reads the same counted or not.
std::string text(const char* s) { return std::string(s, std::strlen(s) + 1); }

// 16-bit text with its terminator.
std::string wide(std::u16string s) {
    // The terminator is part of the buffer but a case may still give a length in bytes:
    // wide(u"421") with length 4 must read "42" and stop before the third unit.
    s.push_back(u'\0');
    return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
}

// Reads the digits as a whole number and then puts the scale on by hand, so numeric_of("12345", 2)
// is 123.45 and numeric_of("-1250", 3) is -1.250 with its last zero kept.
SQL_NUMERIC_STRUCT numeric_of(const char* digits, int scale) {
    SQL_NUMERIC_STRUCT n{};
    // Precision 38 and scale 0 leave the digits uncut; asking for the final scale here would
    // change the stored number instead of just placing the point.
    string_to_numeric(digits, &n, 38, 0);
    n.scale = static_cast<SQLSCHAR>(scale);
    return n;
}

// Fills one field: the year for code 1, the day for any other code. An interval led by hours or
// minutes therefore can't be built with it. The code is stored as given, even 0, which one case
// uses to show where the converter takes the kind from.
SQL_INTERVAL_STRUCT interval_of(int code, SQLUINTEGER field, bool negative = false) {
    SQL_INTERVAL_STRUCT iv{};
    iv.interval_type = static_cast<SQLINTERVAL>(code);
    iv.interval_sign = negative ? SQL_TRUE : SQL_FALSE;
    // The two kinds share a union, so the member written has to be the one that matches the code.
    if (code == 1) iv.intval.year_month.year = field;
    else iv.intval.day_second.day = field;
    return iv;
}

// ---------------------------------------------------------------------------
// Values as text, for comparing with a case's expectation

std::string hex(const unsigned char* bytes, size_t n) {
    std::string out;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        // Two upper-case digits per byte and the terminator take three of the four characters.
        std::snprintf(b, sizeof b, "%02X", bytes[i]);
        out += b;
    }
    return out;
}

// Turns a value into the text that the tables compare with: the type's name, then its content.
// Since the type is part of the text, a value that is right but of the wrong type, say BIGINT 42
// for INTEGER 42, fails the case.
std::string describe(const Value* v) {
    if (!v) return "none";
    // Indexed by the type code, so the entries must stay in the order of the VT_ codes. The two
    // empty names hold the places of codes that have no name here.
    static const char* names[] = {"",        "INTEGER", "DOUBLE", "STRING",  "BIT",    "BINARY",     "",
                                  "DATE",    "TIME",    "TIMESTAMP", "NUMERIC", "NULL", "BIGINT", "YM", "DS"};
    // The range is checked before the table is read. The long types lie outside it and are named
    // on their own, and an unknown code comes out as its number.
    std::string name = v->type >= 0 && v->type < 15 ? names[v->type]
                       : v->type == VT_LONG_STRING  ? "LONG_STRING"
                       : v->type == VT_LONG_BINARY  ? "LONG_BINARY"
                                                    : "type " + std::to_string(v->type);
    // Tested before the switch, because the data of a null value has no meaning. The type still
    // shows, so "NULL DATE" and "NULL STRING" are told apart.
    if (v->null_indicator) return "NULL " + name;
    char b[128];
    const auto& d = v->data;
    // Cases either return their text or fill b and break; the line after the switch then joins the
    // name and b.
    switch (v->type) {
    case VT_INTEGER:
    case VT_BIT: return name + " " + std::to_string(d.integer);
    case VT_BIGINT: return name + " " + std::to_string(d.bigint);
    case VT_DOUBLE: {
        // to_chars gives the shortest text that reads back as the same double and ignores the
        // locale, so 0.1 stays "0.1" on every machine.
        auto r = std::to_chars(b, b + sizeof b, d.dbl);
        return name + " " + std::string(b, r.ptr);
    }
    // Goes by the stored length and not by a terminator, so extra or missing bytes at the end show
    // up in the comparison.
    case VT_STRING: return name + " '" + std::string(d.text, static_cast<size_t>(v->length)) + "'";
    // Bytes are counted by data_length, where text uses length.
    case VT_BINARY: return name + " " + hex(d.bytes, static_cast<size_t>(v->data_length));
    case VT_NUMERIC: numeric_to_string(&d.numeric, b, sizeof b, nullptr); return name + " " + b;
    case VT_DATE: std::snprintf(b, sizeof b, "%04d-%02u-%02u", d.date.year, d.date.month, d.date.day); break;
    case VT_TIME: std::snprintf(b, sizeof b, "%02u:%02u:%02u", d.time.hour, d.time.minute, d.time.second); break;
    case VT_TIMESTAMP:
        // The fraction counts billionths of a second, so it is padded to nine digits: .25 is
        // 250000000, and a C struct's fraction of 8 is 000000008.
        std::snprintf(b, sizeof b, "%04d-%02u-%02u %02u:%02u:%02u.%09u", d.timestamp.year, d.timestamp.month,
                      d.timestamp.day, d.timestamp.hour, d.timestamp.minute, d.timestamp.second,
                      static_cast<unsigned>(d.timestamp.fraction));
        break;
    case VT_INTERVAL_YM:
    case VT_INTERVAL_DS: interval_as_text(v, b, sizeof b, 1); break;
    case VT_LONG_STRING:
    case VT_LONG_BINARY: {
        // One byte more than the content, as room for a terminator when it is read out as text.
        std::string all(static_cast<size_t>(long_buffer_length(v->long_buffer)) + 1, '\0');
        int32_t n = 0;
        // Reading starts at the buffer's current position. Piecewise tests describe the same value
        // after each piece, so without going back to the start a later description could miss what
        // was read before.
        rewind_long_buffer(v->long_buffer);
        // The last argument asks for raw bytes when the value is binary; n receives how many bytes
        // came out.
        extract_from_long_buffer(v->long_buffer, all.data(), static_cast<int32_t>(all.size()), &n,
                                 v->type == VT_LONG_BINARY);
        // Drops the spare byte, so that it does not appear as a NUL in the text or as 00 in the
        // hex.
        all.resize(static_cast<size_t>(n));
        if (v->type == VT_LONG_BINARY) return name + " " + hex(reinterpret_cast<const unsigned char*>(all.data()), all.size());
        return name + " '" + all + "'";
    }
    default: return name;
    }
    return name + " " + b;
}

// ---------------------------------------------------------------------------
// A statement to post on, and one call of param_to_value

class Params : public ::testing::Test, protected TestHandles {
public:
    // The same statement twice: as the handle that the ODBC calls take, and below as the driver's
    // own structure, which param_to_value and the diagnostics need.
    SQLHANDLE stmt_handle = nullptr;
    Statement* stmt = nullptr;
    // Converted values are allocated from this handle, made from the statement's memory; the tests
    // themselves free no value.
    mem_handle* mem = nullptr;

    void SetUp() override {
        // A failed assertion inside a helper ends just the helper. This wrapper ends SetUp too, so
        // that the lines below don't go through a statement that was never opened.
        ASSERT_NO_FATAL_FAILURE(open_handles(&stmt_handle));
        stmt = static_cast<Statement*>(stmt_handle);
        mem = tv_mem_alloc_handle(stmt->memory);
    }
    void TearDown() override {
        // The statement is freed before the handles that close_handles lets go of.
        SQLFreeHandle(SQL_HANDLE_STMT, stmt_handle);
        close_handles();
    }

    // The first diagnostic as "SQLSTATE message", or "" when none.
    std::string diagnostic() {
        char state[6] = "", message[512] = "";
        int32_t native;
        int16_t length;
        // Record 1 is the first. A non-zero return is taken as having no record, which lets
        // callers compare with "" to check that nothing was posted.
        if (GetDiagRec(stmt->diag, 1, state, &native, message, sizeof message, &length) != 0) return "";
        return std::string(state) + " " + message;
    }

    // One parameter as an application would bind it, with the extra arguments of param_to_value
    // that few cases need.
    struct call {
        // The order of the arguments decides what a case's braces mean. {text("1"), SQL_NULL_DATA}
        // gives NULL through the length, while {text("1"), std::nullopt, SQL_NULL_DATA} leaves the
        // length pointer out and gives NULL through the indicator.
        call(std::string b = {}, std::optional<SQLLEN> l = std::nullopt, std::optional<SQLLEN> i = std::nullopt,
             bool no_data = false)
            : buffer(std::move(b)), length(l), indicator(i), null_data(no_data) {}
        std::string buffer;
        std::optional<SQLLEN> length;    // no octet-length pointer when empty
        std::optional<SQLLEN> indicator; // no indicator pointer when empty
        // Passes a null data pointer whatever the buffer holds; an empty buffer alone would still
        // give a valid address.
        bool null_data;
        // Null for a value sent in one go. For data at execution it is param_first_piece_marker()
        // with the first piece and the value returned so far with each later one.
        Value* so_far = nullptr;
        // A limit of 0 sets no limit on the text, and a precision of 0 does not restrict the
        // digits. A scale of 0 does count: it cuts the fraction, so "2.5" becomes 2.
        int32_t limit = 0, precision = 0, scale = 0;
    };

    // The result as described, or "ERR <diagnostic>".
    std::string convert(int16_t c_type, int16_t sql_type, call c, Value** out = nullptr) {
        // Clears the records of the conversion before, since diagnostic() reads the first record
        // and would otherwise report an old one.
        SetupErrorHeader(stmt->diag, 0);
        // Locals give the length and indicator an address. That address is passed only when the
        // case sets the value, so an absent one reaches the converter as a null pointer and not as
        // a 0.
        SQLLEN length = c.length.value_or(0), indicator = c.indicator.value_or(0);
        // The call was taken by value, so the buffer belongs to this function and a conversion
        // can't disturb the table it came from.
        void* data = c.null_data ? nullptr : c.buffer.data();
        Value* v = param_to_value(stmt, data, c.length ? &length : nullptr, c_type, 0,
                                  c.indicator ? &indicator : nullptr, sql_type, 0, c.limit, mem, c.so_far,
                                  c.precision, c.scale);
        // Stored before the null check, so a failed conversion hands the caller a null pointer and
        // not the value from an earlier piece.
        if (out) *out = v;
        // With no value and no record the result is just "ERR " with its blank, which the null
        // pointer test relies on.
        if (!v) return "ERR " + diagnostic();
        // Checked for each conversion that yields a value, so a table row that expects a value
        // also proves that nothing was posted.
        EXPECT_EQ(diagnostic(), "") << "a value and a diagnostic";
        return describe(v);
    }
};

struct param_case {
    const char* what;
    int16_t c_type;
    int16_t sql_type;
    Params::call input;
    const char* expected; // the value, or "ERR <SQLSTATE> <message>" (the start of it)
};

// Runs each case through convert on one statement, in table order. A failure does not stop the
// loop, so one run reports each failing row.
void run_cases(Params& p, const std::vector<param_case>& cases) {
    for (const param_case& c : cases) {
        std::string got = p.convert(c.c_type, c.sql_type, c.input);
        // A diagnostic's message may go on past what the case names.
        bool error = std::strncmp(c.expected, "ERR ", 4) == 0;
        // An error is compared up to the length of the expected text, a value in full. A row that
        // expected a bare "ERR " would therefore accept any error.
        EXPECT_EQ(error ? got.substr(0, std::strlen(c.expected)) : got, c.expected)
            << c.what << " (C type " << c.c_type << " to SQL type " << c.sql_type << ")\n  got " << got;
    }
}

// These five are starts of diagnostics, state and message together, shared by the tables below.
constexpr const char* out_of_range = "ERR 22003 [Tervale ODBC]Numeric value out of range";
// Also what wide text with half a surrogate pair gives, not just text that is no number.
constexpr const char* not_a_number = "ERR 22018 [Tervale ODBC]Invalid character value for cast specification";
constexpr const char* bad_length = "ERR HY090 [Tervale ODBC]Invalid string or buffer length";
// Used where the data is longer than the case's limit; a malformed or missing length is bad_length
// instead.
constexpr const char* too_long = "ERR 22001 [Tervale ODBC]String data, right truncated";
// Covers dates and times that are out of range as well as unreadable ones, and an interval of a
// kind other than the target's.
constexpr const char* bad_datetime = "ERR 22007 [Tervale ODBC]Invalid datetime format";

// ---------------------------------------------------------------------------

TEST_F(Params, Integers) {
    // Not a number is neither below nor above any bound, so a range check made of two comparisons
    // alone would let it through; the conversion has to refuse it.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Fractions are dropped toward zero before the range is judged: 4.7 gives 4, -2.9 gives -2,
    // and 2147483647.9 still fits 32 bits as 2147483647. A C type of fixed size ignores the
    // length, so a DOUBLE with a stale length of 4 is read whole. SQL_C_BINARY has no size of its
    // own, so there the length must equal the width of the SQL type: 4 bytes for INTEGER, 2 for
    // SMALLINT.
    run_cases(*this, {
        {"text", SQL_C_CHAR, SQL_INTEGER, {text("42")}, "INTEGER 42"},
        {"text with blanks", SQL_C_CHAR, SQL_INTEGER, {text(" -42 ")}, "INTEGER -42"},
        {"counted text", SQL_C_CHAR, SQL_INTEGER, {"4217", 2}, "INTEGER 42"},
        {"text with a fraction", SQL_C_CHAR, SQL_INTEGER, {text("4.7")}, "INTEGER 4"},
        {"text with an exponent", SQL_C_CHAR, SQL_INTEGER, {text("1.5e3")}, "INTEGER 1500"},
        {"lowest", SQL_C_CHAR, SQL_INTEGER, {text("-2147483648")}, "INTEGER -2147483648"},
        // A field of an INTEGER column may hold a 64-bit integer: a value beyond
        // 32 bits keeps its width; beyond 64 bits it fails.
        {"text beyond 32 bits", SQL_C_CHAR, SQL_INTEGER, {text("3000000000")}, "BIGINT 3000000000"},
        {"text beyond 64 bits", SQL_C_CHAR, SQL_INTEGER, {text("9223372036854775808")}, out_of_range},
        {"text far beyond", SQL_C_CHAR, SQL_INTEGER, {text("1e9999")}, out_of_range},
        {"trailing letters", SQL_C_CHAR, SQL_INTEGER, {text("4x")}, not_a_number},
        {"no digits", SQL_C_CHAR, SQL_INTEGER, {text("x")}, not_a_number},
        {"empty", SQL_C_CHAR, SQL_INTEGER, {text("")}, not_a_number},
        {"two signs", SQL_C_CHAR, SQL_INTEGER, {text("--1")}, not_a_number},
        {"wide text", SQL_C_WCHAR, SQL_INTEGER, {wide(u"42")}, "INTEGER 42"},
        {"wide text, counted", SQL_C_WCHAR, SQL_INTEGER, {wide(u"421"), 4}, "INTEGER 42"},
        {"wide digit look-alike", SQL_C_WCHAR, SQL_INTEGER, {wide(u"\u0131")}, not_a_number},
        {"ULONG above the signed range", SQL_C_ULONG, SQL_INTEGER, {raw(uint32_t{4294967295u})}, "BIGINT 4294967295"},
        {"ULONG", SQL_C_ULONG, SQL_INTEGER, {raw(uint32_t{7})}, "INTEGER 7"},
        {"SLONG", SQL_C_SLONG, SQL_INTEGER, {raw(int32_t{-7})}, "INTEGER -7"},
        {"USHORT", SQL_C_USHORT, SQL_SMALLINT, {raw(uint16_t{65535})}, "INTEGER 65535"},
        {"SSHORT", SQL_C_SSHORT, SQL_SMALLINT, {raw(int16_t{-2})}, "INTEGER -2"},
        {"UTINYINT", SQL_C_UTINYINT, SQL_TINYINT, {raw(uint8_t{200})}, "INTEGER 200"},
        {"STINYINT", SQL_C_STINYINT, SQL_TINYINT, {raw(int8_t{-3})}, "INTEGER -3"},
        {"SBIGINT in range", SQL_C_SBIGINT, SQL_INTEGER, {raw(int64_t{-2147483648LL})}, "INTEGER -2147483648"},
        {"SBIGINT beyond", SQL_C_SBIGINT, SQL_INTEGER, {raw(int64_t{2147483648LL})}, "BIGINT 2147483648"},
        {"UBIGINT beyond", SQL_C_UBIGINT, SQL_INTEGER, {raw(uint64_t{~0ull})}, out_of_range},
        {"FLOAT", SQL_C_FLOAT, SQL_INTEGER, {raw(-2.9f)}, "INTEGER -2"},
        {"FLOAT beyond", SQL_C_FLOAT, SQL_INTEGER, {raw(2147483648.0f)}, "BIGINT 2147483648"},
        {"DOUBLE 3e9", SQL_C_DOUBLE, SQL_INTEGER, {raw(3e9)}, "BIGINT 3000000000"},
        {"DOUBLE at the top", SQL_C_DOUBLE, SQL_INTEGER, {raw(2147483647.9)}, "INTEGER 2147483647"},
        {"DOUBLE NaN", SQL_C_DOUBLE, SQL_INTEGER, {raw(nan)}, out_of_range},
        {"DOUBLE with a stale length 4", SQL_C_DOUBLE, SQL_INTEGER, {raw(12.5), 4}, "INTEGER 12"},
        {"BIT 5", SQL_C_BIT, SQL_INTEGER, {raw(uint8_t{5})}, "INTEGER 1"},
        {"BIT 0", SQL_C_BIT, SQL_INTEGER, {raw(uint8_t{0})}, "INTEGER 0"},
        {"NUMERIC", SQL_C_NUMERIC, SQL_INTEGER, {raw(numeric_of("12345", 2))}, "INTEGER 123"},
        {"NUMERIC beyond", SQL_C_NUMERIC, SQL_INTEGER, {raw(numeric_of("3000000000", 0))}, "BIGINT 3000000000"},
        {"BINARY of the width", SQL_C_BINARY, SQL_INTEGER, {raw(int32_t{-9}), 4}, "INTEGER -9"},
        {"BINARY of SMALLINT", SQL_C_BINARY, SQL_SMALLINT, {raw(int16_t{300}), 2}, "INTEGER 300"},
        {"BINARY of another width", SQL_C_BINARY, SQL_INTEGER, {raw(int32_t{1}), 2}, out_of_range},
        {"a C integer code as SQL type", SQL_C_SLONG, SQL_C_USHORT, {raw(int32_t{5})}, "INTEGER 5"},
        {"DATE", SQL_C_TYPE_DATE, SQL_INTEGER, {raw(SQL_DATE_STRUCT{2021, 1, 1})},
         "ERR HY000 [Tervale ODBC]General error: Unsupported parameter type (1)"},
        {"an interval", SQL_C_INTERVAL_DAY, SQL_INTEGER, {raw(interval_of(3, 1))},
         "ERR HY000 [Tervale ODBC]General error: Unsupported parameter type (1)"},
        {"NULL", SQL_C_SLONG, SQL_INTEGER, {raw(int32_t{1}), std::nullopt, SQL_NULL_DATA}, "NULL INTEGER"},
        {"NULL by the length", SQL_C_CHAR, SQL_INTEGER, {text("1"), SQL_NULL_DATA}, "NULL INTEGER"},
    });
}

// The edges of 64 bits matter most here. 9223372036854775807 is the highest value accepted; one
// more fails as text, as an unsigned integer and as a double. The double needs care, because 2^63
// is exact in a double while 2^63 - 1 is not and rounds up to it.
TEST_F(Params, BigintsBitsAndDoubles) {
    // As a target, BIT accepts 0 and 1 and refuses the rest, even a BIT byte of 5. As a source for
    // another type, any non-zero BIT byte counts as 1, so 9 becomes DOUBLE 1. Binary data for a
    // DOUBLE is read by its length, 8 bytes as a double and 4 as a float, and 3 is refused. The
    // highest UBIGINT has no exact double and rounds to 2^64, which is 18446744073709551616.
    run_cases(*this, {
        {"DOUBLE 3e9", SQL_C_DOUBLE, SQL_BIGINT, {raw(3e9)}, "BIGINT 3000000000"},
        {"DOUBLE 2^63", SQL_C_DOUBLE, SQL_BIGINT, {raw(9223372036854775808.0)}, out_of_range},
        {"text, the top", SQL_C_CHAR, SQL_BIGINT, {text("9223372036854775807")}, "BIGINT 9223372036854775807"},
        {"text above the top", SQL_C_CHAR, SQL_BIGINT, {text("9223372036854775808")}, out_of_range},
        {"text", SQL_C_CHAR, SQL_BIGINT, {text("12abc")}, not_a_number},
        {"UBIGINT above the signed range", SQL_C_UBIGINT, SQL_BIGINT, {raw(uint64_t{1ull << 63})}, out_of_range},
        {"SBIGINT", SQL_C_SBIGINT, SQL_BIGINT, {raw(int64_t{-5000000000LL})}, "BIGINT -5000000000"},
        {"ULONG widened unsigned", SQL_C_ULONG, SQL_BIGINT, {raw(uint32_t{4294967295u})}, "BIGINT 4294967295"},
        {"BINARY 8 bytes", SQL_C_BINARY, SQL_BIGINT, {raw(int64_t{-1}), 8}, "BIGINT -1"},
        {"NUMERIC", SQL_C_NUMERIC, SQL_BIGINT, {raw(numeric_of("5000000000", 0))}, "BIGINT 5000000000"},
        {"SBIGINT to a C code", SQL_C_SBIGINT, SQL_C_SBIGINT, {raw(int64_t{7})}, "BIGINT 7"},

        {"text 1", SQL_C_CHAR, SQL_BIT, {text("1")}, "BIT 1"},
        {"text 2", SQL_C_CHAR, SQL_BIT, {text("2")}, out_of_range},
        {"BIT byte 1", SQL_C_BIT, SQL_BIT, {raw(uint8_t{1})}, "BIT 1"},
        {"BIT byte 5", SQL_C_BIT, SQL_BIT, {raw(uint8_t{5})}, out_of_range},
        {"DOUBLE 1.0", SQL_C_DOUBLE, SQL_BIT, {raw(1.0)}, "BIT 1"},
        {"SLONG -1", SQL_C_SLONG, SQL_BIT, {raw(int32_t{-1})}, out_of_range},
        {"TIME", SQL_C_TYPE_TIME, SQL_BIT, {raw(SQL_TIME_STRUCT{1, 2, 3})},
         "ERR HY000 [Tervale ODBC]General error: Unsupported parameter type (5)"},

        {"text", SQL_C_CHAR, SQL_DOUBLE, {text("1.5e3")}, "DOUBLE 1500"},
        {"text, locale-free point", SQL_C_CHAR, SQL_DOUBLE, {text("-.25")}, "DOUBLE -0.25"},
        {"text not a number", SQL_C_CHAR, SQL_DOUBLE, {text("1,5")}, not_a_number},
        {"text infinity", SQL_C_CHAR, SQL_DOUBLE, {text("inf")}, not_a_number},
        {"text beyond a double", SQL_C_CHAR, SQL_DOUBLE, {text("1e999")}, out_of_range},
        {"FLOAT", SQL_C_FLOAT, SQL_REAL, {raw(1.5f)}, "DOUBLE 1.5"},
        {"DOUBLE with a stale length 4", SQL_C_DOUBLE, SQL_DOUBLE, {raw(0.1), 4}, "DOUBLE 0.1"},
        {"FLOAT with a length 8", SQL_C_FLOAT, SQL_DOUBLE, {raw(1.5f), 8}, "DOUBLE 1.5"},
        {"UBIGINT top", SQL_C_UBIGINT, SQL_DOUBLE, {raw(uint64_t{~0ull})}, "DOUBLE 18446744073709551616"},
        {"SSHORT", SQL_C_SSHORT, SQL_FLOAT, {raw(int16_t{-4})}, "DOUBLE -4"},
        {"BIT", SQL_C_BIT, SQL_DOUBLE, {raw(uint8_t{9})}, "DOUBLE 1"},
        {"NUMERIC", SQL_C_NUMERIC, SQL_DOUBLE, {raw(numeric_of("125", 2))}, "DOUBLE 1.25"},
        {"BINARY 8 bytes", SQL_C_BINARY, SQL_DOUBLE, {raw(2.5), 8}, "DOUBLE 2.5"},
        {"BINARY 4 bytes", SQL_C_BINARY, SQL_DOUBLE, {raw(2.5f), 4}, "DOUBLE 2.5"},
        {"BINARY 3 bytes", SQL_C_BINARY, SQL_DOUBLE, {raw(2.5f), 3}, out_of_range},
        {"TIMESTAMP", SQL_C_TYPE_TIMESTAMP, SQL_DOUBLE, {raw(SQL_TIMESTAMP_STRUCT{})},
         "ERR HY000 [Tervale ODBC]General error: Unsupported parameter type (2)"},
    });
}

TEST_F(Params, Numerics) {
    // Makes a call with a precision p and a scale s, which the constructor does not take.
    auto at = [](std::string buffer, int32_t p, int32_t s) {
        Params::call c{std::move(buffer)};
        c.precision = p;
        c.scale = s;
        return c;
    };
    // The scale is taken off the precision to find the room before the point: precision 5 and
    // scale 2 leave three digits, so 123.45 fits and 1234.5 does not. With 2 and 2 there is no
    // room at all, yet 0.50 fits because its zero is no digit. A fraction that is too long is cut,
    // not rounded: -12.3456 gives -12.34. Unsigned sources must not pass through a signed type, or
    // 4294967295 would come out as -1.
    run_cases(*this, {
        {"fits", SQL_C_CHAR, SQL_DECIMAL, at(text("123.45"), 5, 2), "NUMERIC 123.45"},
        {"one digit too many", SQL_C_CHAR, SQL_DECIMAL, at(text("1234.5"), 5, 2), out_of_range},
        {"a leading zero is no digit", SQL_C_CHAR, SQL_NUMERIC, at(text("0.50"), 2, 2), "NUMERIC 0.5"},
        {"fraction cut to the scale", SQL_C_CHAR, SQL_NUMERIC, at(text("-12.3456"), 10, 2), "NUMERIC -12.34"},
        {"exponent", SQL_C_CHAR, SQL_NUMERIC, at(text("1.5e2"), 5, 2), "NUMERIC 150"},
        {"not a number", SQL_C_CHAR, SQL_NUMERIC, at(text("12x"), 5, 2), not_a_number},
        {"beyond 128 bits", SQL_C_CHAR, SQL_NUMERIC, at(text("1e50"), 0, 0), out_of_range},
        {"wide", SQL_C_WCHAR, SQL_NUMERIC, at(wide(u"7.5"), 5, 1), "NUMERIC 7.5"},
        {"ULONG stays unsigned", SQL_C_ULONG, SQL_NUMERIC, at(raw(uint32_t{4294967295u}), 10, 0),
         "NUMERIC 4294967295"},
        {"UBIGINT stays unsigned", SQL_C_UBIGINT, SQL_NUMERIC, at(raw(uint64_t{~0ull}), 20, 0),
         "NUMERIC 18446744073709551615"},
        {"SBIGINT at a large scale", SQL_C_SBIGINT, SQL_NUMERIC, at(raw(int64_t{-5}), 38, 30), "NUMERIC -5"},
        {"DOUBLE", SQL_C_DOUBLE, SQL_NUMERIC, at(raw(1.25), 5, 2), "NUMERIC 1.25"},
        {"DOUBLE NaN", SQL_C_DOUBLE, SQL_NUMERIC, at(raw(std::nan("")), 5, 2), out_of_range},
        {"NUMERIC as it is", SQL_C_NUMERIC, SQL_NUMERIC, at(raw(numeric_of("12345", 3)), 5, 3), "NUMERIC 12.345"},
        {"NUMERIC too wide", SQL_C_NUMERIC, SQL_NUMERIC, at(raw(numeric_of("12345", 0)), 5, 3), out_of_range},
        {"BINARY of the wrong size", SQL_C_BINARY, SQL_NUMERIC, {raw(numeric_of("1", 0)), 4}, out_of_range},
        {"DATE", SQL_C_TYPE_DATE, SQL_NUMERIC, at(raw(SQL_DATE_STRUCT{2021, 1, 1}), 5, 0),
         "ERR HY000 [Tervale ODBC]General error: Unsupported parameter type (4)"},
    });
}

// The first part has character targets, the second part binary ones. Text bound to a binary target
// keeps its bytes ("ab" is 6162), while bytes bound to a character target are written as hex
// digits. SQL_NTS and a missing length are refused for bytes, because a zero byte is data there
// and can't mark the end. An integer goes in as it lies in memory: the expected 04030201 for
// 0x01020304 is the little-endian order.
TEST_F(Params, CharacterTargets) {
    // Makes a call with a limit on the data; rows without one use plain braces and so have no
    // limit.
    auto limited = [](std::string buffer, std::optional<SQLLEN> length, int32_t limit) {
        Params::call c{std::move(buffer), length};
        c.limit = limit;
        return c;
    };
    // The limit is checked against a given length or, with no length pointer, against the
    // terminated text; SQL_NTS passes unmeasured. For wide text it counts characters, not bytes:
    // three accented letters are 6 bytes in UTF-16 and 6 in UTF-8, yet they fit a limit of 3. Byte
    // strings use the s suffix so that a zero byte inside them is kept, where a plain literal
    // would end at it.
    run_cases(*this, {
        {"text", SQL_C_CHAR, SQL_VARCHAR, {text("abc")}, "STRING 'abc'"},
        {"counted text", SQL_C_CHAR, SQL_VARCHAR, {"abcdef", 3}, "STRING 'abc'"},
        {"counted past the limit", SQL_C_CHAR, SQL_VARCHAR, limited("0123456789", 10, 8), too_long},
        {"terminated past the limit", SQL_C_CHAR, SQL_VARCHAR, limited(text("0123456789"), std::nullopt, 8), too_long},
        {"SQL_NTS is not measured", SQL_C_CHAR, SQL_VARCHAR, limited(text("0123456789"), SQL_NTS, 8),
         "STRING '0123456789'"},
        {"within the limit", SQL_C_CHAR, SQL_CHAR, limited(text("01234567"), std::nullopt, 8), "STRING '01234567'"},
        {"negative length", SQL_C_CHAR, SQL_VARCHAR, {text("abc"), -5}, bad_length},
        {"wide", SQL_C_WCHAR, SQL_WVARCHAR, {wide(u"h\u00e9llo \u20ac")}, "STRING 'h\xc3\xa9llo \xe2\x82\xac'"},
        {"wide pair", SQL_C_WCHAR, SQL_VARCHAR, {wide(u"\U0001F600")}, "STRING '\xf0\x9f\x98\x80'"},
        {"wide lone high half", SQL_C_WCHAR, SQL_VARCHAR, {wide(u"a\xd83d")}, not_a_number},
        {"wide lone low half", SQL_C_WCHAR, SQL_VARCHAR, {wide(u"\xde00z")}, not_a_number},
        {"wide counted in characters", SQL_C_WCHAR, SQL_VARCHAR, limited(wide(u"\u00e9\u00e9\u00e9"), 6, 3),
         "STRING '\xc3\xa9\xc3\xa9\xc3\xa9'"},
        {"wide past the limit", SQL_C_WCHAR, SQL_VARCHAR, limited(wide(u"abcd"), 8, 3), too_long},
        {"BIT 0", SQL_C_BIT, SQL_VARCHAR, {raw(uint8_t{0})}, "STRING '0'"},
        {"BIT 5", SQL_C_BIT, SQL_VARCHAR, {raw(uint8_t{5})}, "STRING '1'"},
        {"ULONG", SQL_C_ULONG, SQL_VARCHAR, {raw(uint32_t{4294967295u})}, "STRING '4294967295'"},
        {"UBIGINT", SQL_C_UBIGINT, SQL_VARCHAR, {raw(uint64_t{~0ull})}, "STRING '18446744073709551615'"},
        {"SBIGINT", SQL_C_SBIGINT, SQL_VARCHAR, {raw(int64_t{-5})}, "STRING '-5'"},
        {"STINYINT", SQL_C_STINYINT, SQL_VARCHAR, {raw(int8_t{-5})}, "STRING '-5'"},
        {"DOUBLE", SQL_C_DOUBLE, SQL_VARCHAR, {raw(0.1)}, "STRING '0.1'"},
        {"small DOUBLE", SQL_C_DOUBLE, SQL_VARCHAR, {raw(1e-7)}, "STRING '1e-07'"},
        {"FLOAT", SQL_C_FLOAT, SQL_VARCHAR, {raw(0.1f)}, "STRING '0.1'"},
        {"NUMERIC", SQL_C_NUMERIC, SQL_VARCHAR, {raw(numeric_of("-12345", 2))}, "STRING '-123.45'"},
        // At its scale, as SQL writes an exact number: a Decimal128 field
        // written from the text keeps the zeros.
        {"NUMERIC with zeros after the point", SQL_C_NUMERIC, SQL_VARCHAR, {raw(numeric_of("-1250", 3))},
         "STRING '-1.250'"},
        {"NUMERIC zero at a scale", SQL_C_NUMERIC, SQL_VARCHAR, {raw(numeric_of("0", 2))}, "STRING '0.00'"},
        {"BINARY as hex", SQL_C_BINARY, SQL_VARCHAR, {"\x0a\xff"s, 2}, "STRING '0AFF'"},
        {"BINARY with SQL_NTS", SQL_C_BINARY, SQL_VARCHAR, {"\x0a\xff"s, SQL_NTS}, bad_length},
        {"DATE", SQL_C_TYPE_DATE, SQL_VARCHAR, {raw(SQL_DATE_STRUCT{2021, 1, 1})},
         "ERR HY000 [Tervale ODBC]General error: Unsupported parameter type (3)"},
        {"NULL", SQL_C_CHAR, SQL_VARCHAR, {text("x"), std::nullopt, SQL_NULL_DATA}, "NULL STRING"},

        {"text as bytes", SQL_C_CHAR, SQL_VARBINARY, {text("ab")}, "BINARY 6162"},
        {"text with SQL_NTS as bytes", SQL_C_CHAR, SQL_BINARY, {text("ab"), SQL_NTS}, "BINARY 6162"},
        {"bytes", SQL_C_BINARY, SQL_VARBINARY, {"\x00\x01\x02"s, 3}, "BINARY 000102"},
        {"no bytes", SQL_C_BINARY, SQL_VARBINARY, {"", 0}, "BINARY "},
        {"bytes past the limit", SQL_C_BINARY, SQL_BINARY, limited("\x00\x01\x02"s, 3, 2), too_long},
        {"bytes with SQL_NTS", SQL_C_BINARY, SQL_VARBINARY, {"\x01\x02"s, SQL_NTS}, bad_length},
        {"bytes without a length", SQL_C_BINARY, SQL_VARBINARY, {"\x01\x02"s}, bad_length},
        {"bytes with an unknown negative length", SQL_C_BINARY, SQL_VARBINARY, {"\x01"s, -7}, bad_length},
        {"SLONG by its size", SQL_C_SLONG, SQL_VARBINARY, {raw(int32_t{0x01020304}), 1}, "BINARY 04030201"},
        {"NULL bytes", SQL_C_BINARY, SQL_VARBINARY, {"\x01"s, SQL_NULL_DATA}, "NULL BINARY"},
    });
}

TEST_F(Params, DatesTimesAndTimestamps) {
    char today[32];
    // A time bound to a timestamp takes the current day as its date, so the expected text has to
    // be worked out at run time, from the driver's own idea of today.
    std::snprintf(today, sizeof today, "%04d-%02d-%02d", current_year(), current_month(), current_day());
    // A named string, because the table keeps a bare pointer into it; a temporary would be gone
    // before the cases run.
    const std::string today_at = std::string("TIMESTAMP ") + today + " 10:11:12.000000000";
    // Ranges are checked on the full number: 65537 cut to 16 bits is 1 and would pass for January.
    // Century years leap only when 400 divides them, so 29 February exists in 2000 and not in
    // 1900. An empty text or a length of 0 means NULL, not an error. A date becomes a timestamp at
    // midnight, and a timestamp bound to a date or a time gives just that part. Binary data must
    // have the size of the struct, which is 6 bytes for a date.
    run_cases(*this, {
        {"date", SQL_C_CHAR, SQL_TYPE_DATE, {text("2021-03-04")}, "DATE 2021-03-04"},
        {"date in escape form", SQL_C_CHAR, SQL_TYPE_DATE, {text("  {d '2021/03/04'}")}, "DATE 2021-03-04"},
        {"not a leap year", SQL_C_CHAR, SQL_TYPE_DATE, {text("2021-02-29")}, bad_datetime},
        {"a leap year", SQL_C_CHAR, SQL_TYPE_DATE, {text("2024-02-29")}, "DATE 2024-02-29"},
        {"2000 leaps", SQL_C_CHAR, SQL_DATE, {text("2000-02-29")}, "DATE 2000-02-29"},
        {"1900 does not", SQL_C_CHAR, SQL_DATE, {text("1900-02-29")}, bad_datetime},
        {"28 February", SQL_C_CHAR, SQL_TYPE_DATE, {text("2021-02-28")}, "DATE 2021-02-28"},
        {"31 April", SQL_C_CHAR, SQL_TYPE_DATE, {text("2021-04-31")}, bad_datetime},
        {"month 13", SQL_C_CHAR, SQL_TYPE_DATE, {text("2021-13-01")}, bad_datetime},
        {"day 0", SQL_C_CHAR, SQL_TYPE_DATE, {text("2021-01-00")}, bad_datetime},
        {"month cut to 16 bits", SQL_C_CHAR, SQL_TYPE_DATE, {text("2021-65537-01")}, bad_datetime},
        {"words", SQL_C_CHAR, SQL_TYPE_DATE, {text("yesterday")}, bad_datetime},
        {"a quote inside", SQL_C_CHAR, SQL_TYPE_DATE, {text("2021-03-04'} {d '2021-03-05")}, bad_datetime},
        {"empty is NULL", SQL_C_CHAR, SQL_TYPE_DATE, {text("")}, "NULL DATE"},
        {"length 0 is NULL", SQL_C_CHAR, SQL_TYPE_DATE, {text("2021-03-04"), 0}, "NULL DATE"},
        {"a long text", SQL_C_CHAR, SQL_TYPE_DATE, {text(("2021-03-04" + std::string(300, ' ')).c_str())},
         "DATE 2021-03-04"},
        {"wide", SQL_C_WCHAR, SQL_TYPE_DATE, {wide(u"2021-03-04")}, "DATE 2021-03-04"},
        {"time", SQL_C_CHAR, SQL_TYPE_TIME, {text("23:59:59")}, "TIME 23:59:59"},
        {"hour 24", SQL_C_CHAR, SQL_TYPE_TIME, {text("24:00:00")}, bad_datetime},
        {"hour 25", SQL_C_CHAR, SQL_TYPE_TIME, {text("25:00:00")}, bad_datetime},
        {"minute 60", SQL_C_CHAR, SQL_TYPE_TIME, {text("12:60:00")}, bad_datetime},
        {"second 62", SQL_C_CHAR, SQL_TYPE_TIME, {text("12:00:62")}, bad_datetime},
        {"time with a fraction", SQL_C_CHAR, SQL_TYPE_TIME, {text("12:00:00.5")}, bad_datetime},
        {"timestamp", SQL_C_CHAR, SQL_TYPE_TIMESTAMP, {text("2021-03-04 05:06:07.25")},
         "TIMESTAMP 2021-03-04 05:06:07.250000000"},
        {"timestamp from a date", SQL_C_CHAR, SQL_TYPE_TIMESTAMP, {text("2021-03-04")},
         "TIMESTAMP 2021-03-04 00:00:00.000000000"},
        {"timestamp from a time", SQL_C_CHAR, SQL_TYPE_TIMESTAMP, {text("10:11:12")}, today_at.c_str()},
        {"timestamp, bad day", SQL_C_CHAR, SQL_TIMESTAMP, {text("2021-02-30 00:00:00")}, bad_datetime},
        {"timestamp, bad hour", SQL_C_CHAR, SQL_TIMESTAMP, {text("2021-02-03 24:00:00")}, bad_datetime},
        {"C date", SQL_C_TYPE_DATE, SQL_TYPE_DATE, {raw(SQL_DATE_STRUCT{2021, 3, 4})}, "DATE 2021-03-04"},
        {"C timestamp to date", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_DATE,
         {raw(SQL_TIMESTAMP_STRUCT{2021, 3, 4, 5, 6, 7, 8})}, "DATE 2021-03-04"},
        {"C time to date", SQL_C_TYPE_TIME, SQL_TYPE_DATE, {raw(SQL_TIME_STRUCT{1, 2, 3})},
         "ERR HY000 [Tervale ODBC]General error: Unsupported parameter type (7)"},
        {"C date to time", SQL_C_DATE, SQL_TYPE_TIME, {raw(SQL_DATE_STRUCT{2021, 3, 4})},
         "ERR HY000 [Tervale ODBC]General error: Unsupported parameter type (8)"},
        {"C timestamp to time", SQL_C_TIMESTAMP, SQL_TIME, {raw(SQL_TIMESTAMP_STRUCT{2021, 3, 4, 5, 6, 7, 8})},
         "TIME 05:06:07"},
        {"C date to timestamp", SQL_C_TYPE_DATE, SQL_TYPE_TIMESTAMP, {raw(SQL_DATE_STRUCT{2021, 3, 4})},
         "TIMESTAMP 2021-03-04 00:00:00.000000000"},
        {"C time to timestamp", SQL_C_TYPE_TIME, SQL_TYPE_TIMESTAMP, {raw(SQL_TIME_STRUCT{10, 11, 12})},
         today_at.c_str()},
        {"C timestamp", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, {raw(SQL_TIMESTAMP_STRUCT{2021, 3, 4, 5, 6, 7, 8})},
         "TIMESTAMP 2021-03-04 05:06:07.000000008"},
        {"BINARY date", SQL_C_BINARY, SQL_TYPE_DATE, {raw(SQL_DATE_STRUCT{2021, 3, 4}), 6}, "DATE 2021-03-04"},
        {"BINARY date of 5 bytes", SQL_C_BINARY, SQL_TYPE_DATE, {raw(SQL_DATE_STRUCT{2021, 3, 4}), 5}, out_of_range},
        {"BINARY timestamp of 6 bytes", SQL_C_BINARY, SQL_TYPE_TIMESTAMP, {raw(SQL_TIMESTAMP_STRUCT{}), 6},
         out_of_range},
        {"SLONG", SQL_C_SLONG, SQL_TYPE_TIMESTAMP, {raw(int32_t{1})},
         "ERR HY000 [Tervale ODBC]General error: Unsupported parameter type (9)"},
        {"NULL", SQL_C_TYPE_DATE, SQL_TYPE_DATE, {raw(SQL_DATE_STRUCT{}), std::nullopt, SQL_NULL_DATA}, "NULL DATE"},
    });
}

TEST_F(Params, Intervals) {
    // The number at the end tells the two refusals apart. This one is for an integer bound to an
    // interval of several fields, where one number can't say how to share itself out.
    const char* unsupported_10 = "ERR HY000 [Tervale ODBC]General error: Unsupported parameter type (10)";
    // Given for C types that have no way to an interval at all, such as DOUBLE, BIT and DATE.
    const char* unsupported_11 = "ERR HY000 [Tervale ODBC]General error: Unsupported parameter type (11)";
    // A plain number fills the target's single field. The leading field holds two digits by
    // default, so "100" days fails. A C interval takes its kind from the C type code: the row
    // whose struct has code 0 still converts to DAY. Binary data has no such code, so there the
    // kind comes from the struct itself. Its size must be 28: 4 bytes of kind, 2 of sign, 2 of
    // padding and five 4-byte fields.
    run_cases(*this, {
        {"text -5 to DAY", SQL_C_CHAR, SQL_INTERVAL_DAY, {text("-5")}, "DS INTERVAL -'5' DAY"},
        {"text to YEAR TO MONTH", SQL_C_CHAR, SQL_INTERVAL_YEAR_TO_MONTH, {text("1-2")},
         "YM INTERVAL '1-02' YEAR TO MONTH"},
        {"published day-time form", SQL_C_CHAR, SQL_INTERVAL_DAY_TO_MINUTE, {text("3 04:05")},
         "DS INTERVAL '3 04:05' DAY TO MINUTE"},
        {"seconds with a fraction", SQL_C_CHAR, SQL_INTERVAL_SECOND, {text("1.05")}, "DS INTERVAL '1.05' SECOND"},
        {"escape of the same interval", SQL_C_CHAR, SQL_INTERVAL_DAY, {text("{INTERVAL '5' DAY}")},
         "DS INTERVAL '5' DAY"},
        {"a YEAR interval is not a DAY interval", SQL_C_CHAR, SQL_INTERVAL_DAY, {text("{INTERVAL '5' YEAR}")},
         bad_datetime},
        {"a date is not an interval", SQL_C_CHAR, SQL_INTERVAL_DAY, {text("{d '2021-03-04'}")}, bad_datetime},
        {"not an interval text", SQL_C_CHAR, SQL_INTERVAL_DAY, {text("abc")},
         "ERR 22015 [Tervale ODBC]Interval field overflow"},
        {"past the leading precision", SQL_C_CHAR, SQL_INTERVAL_DAY, {text("100")},
         "ERR HY000 [Tervale ODBC]General error: Invalid interval literal"},
        {"SLONG -5 to HOUR", SQL_C_SLONG, SQL_INTERVAL_HOUR, {raw(int32_t{-5})}, "DS INTERVAL -'5' HOUR"},
        {"UTINYINT to YEAR", SQL_C_UTINYINT, SQL_INTERVAL_YEAR, {raw(uint8_t{7})}, "YM INTERVAL '7' YEAR"},
        {"USHORT to SECOND", SQL_C_USHORT, SQL_INTERVAL_SECOND, {raw(uint16_t{42})}, "DS INTERVAL '42' SECOND"},
        {"SBIGINT past 32 bits", SQL_C_SBIGINT, SQL_INTERVAL_DAY, {raw(int64_t{1} << 40)}, out_of_range},
        {"SLONG to DAY TO HOUR", SQL_C_SLONG, SQL_INTERVAL_DAY_TO_HOUR, {raw(int32_t{-5})}, unsupported_10},
        {"C interval of the kind", SQL_C_INTERVAL_DAY, SQL_INTERVAL_DAY, {raw(interval_of(0, 4, true))},
         "DS INTERVAL -'4' DAY"},
        {"C interval of another kind", SQL_C_INTERVAL_YEAR, SQL_INTERVAL_DAY, {raw(interval_of(1, 4))}, bad_datetime},
        {"BINARY interval", SQL_C_BINARY, SQL_INTERVAL_YEAR, {raw(interval_of(1, 4)), 28}, "YM INTERVAL '4' YEAR"},
        {"BINARY of another kind", SQL_C_BINARY, SQL_INTERVAL_DAY, {raw(interval_of(1, 4)), 28}, bad_datetime},
        {"BINARY of 27 bytes", SQL_C_BINARY, SQL_INTERVAL_DAY, {raw(interval_of(3, 4)), 27}, out_of_range},
        {"wide text", SQL_C_WCHAR, SQL_INTERVAL_DAY, {wide(u"5")}, bad_datetime},
        {"DOUBLE", SQL_C_DOUBLE, SQL_INTERVAL_DAY, {raw(1.0)}, unsupported_11},
        {"BIT", SQL_C_BIT, SQL_INTERVAL_DAY, {raw(uint8_t{1})}, unsupported_11},
        {"DATE", SQL_C_TYPE_DATE, SQL_INTERVAL_DAY, {raw(SQL_DATE_STRUCT{})}, unsupported_11},
        {"NULL", SQL_C_CHAR, SQL_INTERVAL_MONTH, {text("1"), std::nullopt, SQL_NULL_DATA}, "NULL YM"},
    });
}

// Long values live in a growing buffer, which describe reads back, so these rows cover both
// writing and reading. Wide text is stored as UTF-8.
TEST_F(Params, LongTargets) {
    // A null data pointer for long text is an error with a message, unlike the silent failure that
    // the test for null data pointers expects of its types. The DOUBLE is stored whole although
    // its length says 3, since a fixed-size C type goes by its own size: 1.0 is 3FF0000000000000,
    // shown lowest byte first.
    run_cases(*this, {
        {"text", SQL_C_CHAR, SQL_LONGVARCHAR, {text("long text")}, "LONG_STRING 'long text'"},
        {"wide text", SQL_C_WCHAR, SQL_WLONGVARCHAR, {wide(u"\u00e9\U0001F600")},
         "LONG_STRING '\xc3\xa9\xf0\x9f\x98\x80'"},
        {"wide lone half", SQL_C_WCHAR, SQL_LONGVARCHAR, {wide(u"\xd800")}, not_a_number},
        {"a number is kept as its text", SQL_C_SLONG, SQL_LONGVARCHAR, {raw(int32_t{-42})}, "LONG_STRING '-42'"},
        {"negative length", SQL_C_CHAR, SQL_LONGVARCHAR, {text("x"), -9}, bad_length},
        {"no data", SQL_C_CHAR, SQL_LONGVARCHAR, {text("x"), std::nullopt, std::nullopt, true},
         "ERR HY000 [Tervale ODBC]General error: internal error, src_data_ptr == NULL"},
        {"NULL", SQL_C_CHAR, SQL_LONGVARCHAR, {text("x"), SQL_NULL_DATA}, "NULL LONG_STRING"},
        {"bytes", SQL_C_BINARY, SQL_LONGVARBINARY, {"\x01\x02"s, 2}, "LONG_BINARY 0102"},
        {"text with SQL_NTS as bytes", SQL_C_CHAR, SQL_LONGVARBINARY, {text("ab"), SQL_NTS}, "LONG_BINARY 6162"},
        {"bytes without a length", SQL_C_BINARY, SQL_LONGVARBINARY, {"\x01"s}, bad_length},
        {"DOUBLE by its size", SQL_C_DOUBLE, SQL_LONGVARBINARY, {raw(1.0), 3}, "LONG_BINARY 000000000000F03F"},
    });
}

TEST_F(Params, DefaultCTypeAndUnknownTypes) {
    // SQL_C_DEFAULT leaves the choice to the SQL type, so a buffer of the wrong layout would be
    // misread without an error. DECIMAL defaults to text, and its 2.5 comes out as 2 because the
    // case sets no scale. A type with no converter is refused even though its C type is a usable
    // one.
    run_cases(*this, {
        {"default of WVARCHAR reads wide text", SQL_C_DEFAULT, SQL_WVARCHAR, {wide(u"ab")}, "STRING 'ab'"},
        {"default of INTEGER reads SLONG", SQL_C_DEFAULT, SQL_INTEGER, {raw(int32_t{-3})}, "INTEGER -3"},
        {"default of REAL reads FLOAT", SQL_C_DEFAULT, SQL_REAL, {raw(2.5f)}, "DOUBLE 2.5"},
        {"default of DECIMAL reads text", SQL_C_DEFAULT, SQL_DECIMAL, {text("2.5")}, "NUMERIC 2"},
        {"default of an interval", SQL_C_DEFAULT, SQL_INTERVAL_DAY, {raw(interval_of(3, 2))}, "DS INTERVAL '2' DAY"},
        {"an SQL type without a converter", SQL_C_CHAR, SQL_GUID, {text("x")},
         "ERR HY000 [Tervale ODBC]General error: Unsupported parameter type (12)"},
    });
    // After the MSysConf query the wide types take 8-bit text by default.
    stmt->connection->msysconf_probe = 1;
    // The same SQL type as in the first row above, now read as 8-bit text. The flag stays on the
    // connection, so this has to run after the first table, whose wide row would otherwise be read
    // as bytes.
    run_cases(*this, {{"default after the probe", SQL_C_DEFAULT, SQL_WVARCHAR, {text("ab")}, "STRING 'ab'"}});
}

TEST_F(Params, NullDataPointerGivesNoValueAndNoDiagnostic) {
    // One type from each family of converters: number, text, date, interval and long data.
    for (int16_t sql_type : {SQL_INTEGER, SQL_VARCHAR, SQL_TYPE_DATE, SQL_INTERVAL_DAY, SQL_LONGVARBINARY}) {
        // The length of 4 says that data is there, so this is not a NULL value; the pointer alone
        // is what is missing.
        Params::call c{"", 4};
        c.null_data = true;
        // Compared in full, not by its start as in run_cases, so the bare "ERR " proves both that
        // no value came back and that nothing was posted.
        EXPECT_EQ(convert(SQL_C_CHAR, sql_type, c), "ERR ") << "SQL type " << sql_type;
    }
}

// Data at execution: the value so far goes in with each piece.
TEST_F(Params, PiecesOfCharacterAndBinaryData) {
    // The marker tells the converter that more pieces may follow; a null pointer here would mean a
    // complete value.
    Value* v = param_first_piece_marker();
    std::string got;
    // The result of each round goes in with the next: v is both so_far and the place for the new
    // value. A short value may come back at another address, so the old pointer must not be used
    // again.
    for (const char* piece : {"abc", "def", "ghi"}) {
        Params::call c{text(piece), SQL_NTS};
        c.so_far = v;
        // The whole grows to nine characters, three times the limit.
        c.limit = 3; // applies to each piece
        got = convert(SQL_C_CHAR, SQL_VARCHAR, c, &v);
    }
    EXPECT_EQ(got, "STRING 'abcdefghi'");

    // Data followed by a NULL can't be joined. Here the NULL is told through the length, and for
    // the long value below through the indicator; both must be noticed.
    Params::call null_piece{"", SQL_NULL_DATA};
    null_piece.so_far = v;
    EXPECT_EQ(convert(SQL_C_CHAR, SQL_VARCHAR, null_piece), "ERR HY020 [Tervale ODBC]Attempt to concatenate a null value");

    Value* b = param_first_piece_marker();
    // Lengths are explicit, as bytes have no terminator. The first piece starts with a zero byte,
    // which must not end it.
    for (const std::string& piece : {"\x00\x01"s, "\x02"s}) {
        Params::call c{piece, static_cast<SQLLEN>(piece.size())};
        c.so_far = b;
        got = convert(SQL_C_BINARY, SQL_VARBINARY, c, &b);
    }
    EXPECT_EQ(got, "BINARY 000102");

    // Long text is joined in one buffer instead of being built anew, which the pointer check after
    // the loop confirms.
    Value* l = param_first_piece_marker();
    Value* first = nullptr;
    // Each wide piece is converted to UTF-8 by itself, and both end on a whole character.
    for (const char16_t* piece : {u"\u00e9t", u"\u00e9"}) {
        Params::call c{wide(piece), SQL_NTS};
        c.so_far = l;
        got = convert(SQL_C_WCHAR, SQL_WLONGVARCHAR, c, &l);
        // Remembers the value that the first piece made, to compare it with the one the second
        // piece returns.
        if (!first) first = l;
    }
    EXPECT_EQ(got, "LONG_STRING '\xc3\xa9t\xc3\xa9'");
    EXPECT_EQ(l, first) << "a long value grows in place";
    Params::call null_long{"", std::nullopt, SQL_NULL_DATA};
    null_long.so_far = l;
    EXPECT_EQ(convert(SQL_C_CHAR, SQL_LONGVARCHAR, null_long), "ERR HY020 [Tervale ODBC]Attempt to concatenate a null value");
}

// The reverse of the case above: the NULL comes first and the data after it. The first piece is
// accepted and gives a null value, and that value then refuses to be added to.
TEST_F(Params, PiecesAfterANullFirstPieceAreRefused) {
    Value* v = nullptr;
    Params::call first{"", SQL_NULL_DATA};
    // Sent as a first piece and not as a whole value, so the NULL is reached on the path that
    // piecewise data takes.
    first.so_far = param_first_piece_marker();
    EXPECT_EQ(convert(SQL_C_CHAR, SQL_LONGVARCHAR, first, &v), "NULL LONG_STRING");
    Params::call second{text("x"), SQL_NTS};
    second.so_far = v;
    EXPECT_EQ(convert(SQL_C_CHAR, SQL_LONGVARCHAR, second), "ERR HY020 [Tervale ODBC]Attempt to concatenate a null value");
}

// Sending a number at execution is allowed as long as it comes in one piece. The first call
// succeeds, and just the second is refused, because two integers can't be joined the way text or
// bytes can.
TEST_F(Params, SecondPieceOfOtherDataIsRefused) {
    Value* v = nullptr;
    Params::call first{raw(int32_t{1})};
    first.so_far = param_first_piece_marker();
    EXPECT_EQ(convert(SQL_C_SLONG, SQL_INTEGER, first, &v), "INTEGER 1");
    Params::call second{raw(int32_t{2})};
    // The finished integer goes in as the value so far, which is what marks this call as a further
    // piece.
    second.so_far = v;
    EXPECT_EQ(convert(SQL_C_SLONG, SQL_INTEGER, second),
              "ERR HY019 [Tervale ODBC]Non-character and non-binary data sent in pieces");
}

// The text readers get the application's own buffer, which may be read-only or used again for the
// next row. Both texts hold a tab, the kind of character that a reader would change if it tidied
// blanks in place.
TEST_F(Params, ApplicationTextIsNotWritten) {
    char date[] = "2021-03-04\t";
    SQL_DATE_STRUCT d{};
    // The text must also be read with success; a reader that gave up early would leave the buffer
    // unchanged and prove nothing.
    ASSERT_EQ(text_to_date(stmt, date, &d), 0);
    EXPECT_STREQ(date, "2021-03-04\t");
    char interval[] = "{INTERVAL\t'5' DAY}";
    Value out{};
    ASSERT_EQ(text_to_interval(stmt, interval, &out, SQL_IS_DAY), 0);
    // The tab sits between the keyword and the quoted number, so the reader has to get past it to
    // succeed, and it must still be a tab afterwards.
    EXPECT_STREQ(interval, "{INTERVAL\t'5' DAY}");
}

} // namespace
