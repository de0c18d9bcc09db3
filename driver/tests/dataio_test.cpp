// Values to application types: which value types convert to which C types,
// the text forms, truncation and piece-by-piece retrieval, NULL, the default
// C types, column numbers and record sizes.
#include "dataio_fixture.h"

#include <cfloat>
#include <cmath>
#include <functional>
#include <unistd.h>

namespace {

// Drives get_column_data through tables of hand-made values: column puts a value in record 1 of
// the row descriptor, get performs one read, and the loops compare the return code, reported
// length, rendered data and posted SQLSTATEs. Read progress stays with the value and max_length
// stays with the statement, so the order of calls inside a case matters. A reset argument of 0
// reads on from the previous piece, while 1 or 2 starts the value again. Where get would hide
// something, such as a split surrogate or separate length and indicator pointers, a test calls
// get_column_data itself. The last test needs no statement and checks only
// desc_record_buffer_size.
const char* const ok = "";

// One source value and its outcome for each target type. The entries of `expected` are matched to
// matrix_c_types by position alone, so both lists must have the same length and order.
struct matrix_row {
    const char* name;
    Value* value;
    std::vector<const char*> expected; // one state per column of matrix_c_types
};

// The column order of the matrix. Adding or moving a type here means doing the same in each row of
// ConversionMatrix, because the loop uses one index for both lists.
const std::vector<int32_t> matrix_c_types = {
    SQL_C_CHAR,      SQL_C_WCHAR,     SQL_C_BINARY,         SQL_C_SLONG,           SQL_C_DOUBLE,
    SQL_C_BIT,       SQL_C_NUMERIC,   SQL_C_TYPE_DATE,      SQL_C_TYPE_TIME,       SQL_C_TYPE_TIMESTAMP,
    SQL_C_INTERVAL_MONTH, SQL_C_INTERVAL_DAY_TO_SECOND};

// Separates pairs that have no conversion (07006) from pairs that convert but whose content does
// not fit. The text "1" may become a date as far as types go, yet it is no date, hence 22008; the
// integer 1 to a day-to-second interval gives 22015, while to a month interval it succeeds.
TEST_F(DataIo, ConversionMatrix) {
    const char* const e = "07006";
    std::vector<matrix_row> rows = {
        {"INTEGER", integer(1), {ok, ok, ok, ok, ok, ok, ok, e, e, e, ok, "22015"}},
        {"BIT", bit(1), {ok, ok, ok, ok, ok, ok, ok, e, e, e, e, e}},
        {"DOUBLE", dbl(1.0), {ok, ok, ok, ok, ok, ok, ok, e, e, e, e, e}},
        {"STRING", text("1"), {ok, ok, ok, ok, ok, ok, ok, "22008", "22008", "22008", ok, "22015"}},
        {"BINARY", binary({1}), {ok, ok, ok, e, e, e, e, e, e, e, e, e}},
        {"DATE", date(2021, 2, 3), {ok, ok, ok, e, e, e, e, ok, e, ok, e, e}},
        {"TIME", time(4, 5, 6), {ok, ok, ok, e, e, e, e, e, ok, ok, e, e}},
        {"TIMESTAMP", timestamp(2021, 2, 3, 0, 0, 0), {ok, ok, ok, e, e, e, e, ok, ok, ok, e, e}},
        {"NUMERIC", numeric("1"), {ok, ok, ok, ok, ok, ok, ok, e, e, e, e, e}},
        {"BIGINT", bigint(1), {ok, ok, ok, ok, ok, ok, ok, e, e, e, ok, "22015"}},
        {"MONTH", interval(SQL_IS_MONTH, 0, 0, 3), {ok, ok, ok, ok, e, e, ok, e, e, e, ok, e}},
        {"YEAR TO MONTH", interval(SQL_IS_YEAR_TO_MONTH, 0, 1, 2), {ok, ok, ok, e, e, e, e, e, e, e, ok, e}},
        {"DAY", interval(SQL_IS_DAY, 0, 2), {ok, ok, ok, ok, e, e, ok, e, e, e, e, ok}},
        {"DAY TO SECOND", interval(SQL_IS_DAY_TO_SECOND, 0, 1, 2, 3, 4), {ok, ok, ok, e, e, e, e, e, e, e, e, ok}},
        {"LONG STRING", long_value(VT_LONG_STRING, "1"), {ok, ok, ok, e, e, e, e, e, e, e, e, e}},
        {"LONG BINARY", long_value(VT_LONG_BINARY, "\x01"), {ok, ok, ok, e, e, e, e, e, e, e, e, e}},
        // No text form: refused, never delivered as some placeholder text.
        {"NULL type", typed(VT_NULL), {e, e, e, e, e, e, e, e, e, e, e, e}},
        {"CURRENT_DATE", typed(VT_CURRENT_DATE), {e, e, e, e, e, e, e, e, e, e, e, e}},
    };
    for (const matrix_row& row : rows) {
        column(row.value);
        for (size_t i = 0; i < matrix_c_types.size(); ++i) {
            // The 64-byte buffer is large enough that truncation does not enter the result. Reset
            // 1 is needed because the same value is read once for each C type, and a value already
            // read whole would answer that it has no more data.
            const outcome o = get(matrix_c_types[i], 64, 1);
            const std::string expected = row.expected[i];
            EXPECT_EQ(o.states, expected) << row.name << " to C type " << matrix_c_types[i] << " gave " << o.data;
            // A cell that names a state expects the call to fail with -1; a cell without one
            // expects a plain 0, so a success with a warning fails here too.
            EXPECT_EQ(o.rc, expected.empty() ? 0 : -1) << row.name << " to C type " << matrix_c_types[i];
        }
    }
}

// Shared with NoTargetReportsTheLengthOnly, where `expected` holds the length as decimal text
// instead of the value's text form.
struct text_case {
    const char* name;
    Value* value;
    const char* expected;
};

// Each text form as SQL_C_CHAR, and the same characters as SQL_C_WCHAR.
TEST_F(DataIo, TextForms) {
    // The literal ending in 4567e-300 is expected back as 4568e-300 because both decimals name the
    // same double and the second is the nearer one at 17 digits. The long binary sample is built
    // with an explicit size of 2, since its first byte is zero and a plain C string would end
    // there.
    std::vector<text_case> cases = {
        {"integer", integer(-42), "-42"},
        {"bit", bit(1), "1"},
        // A double: the shortest text that reads back as it, which DOUBLE's
        // display size (24) always holds, the longest ones whole.
        {"double", dbl(1.5), "1.5"},
        {"negative double", dbl(-2.25), "-2.25"},
        {"whole double", dbl(123456), "123456"},
        {"small double", dbl(1e-7), "1e-07"},
        {"double with all its digits", dbl(0.1 + 0.2), "0.30000000000000004"},
        {"large double", dbl(1e20), "1e+20"},
        {"large double with a fraction of digits", dbl(1.5e20), "1.5e+20"},
        {"smallest normal double", dbl(2.2250738585072014e-308), "2.2250738585072014e-308"},
        {"negative double with every digit", dbl(-1.2345678901234567e-300), "-1.2345678901234568e-300"},
        {"largest double", dbl(1.7976931348623157e308), "1.7976931348623157e+308"},
        {"date", date(2021, 2, 3), "2021-02-03"},
        {"time", time(4, 5, 6), "04:05:06"},
        {"timestamp", timestamp(2021, 2, 3, 4, 5, 6), "2021-02-03 04:05:06"},
        {"timestamp keeps its fraction", timestamp(2021, 2, 3, 4, 5, 6, 120000000), "2021-02-03 04:05:06.12"},
        {"numeric", numeric("-123.45"), "-123.45"},
        {"bigint", bigint(INT64_MIN), "-9223372036854775808"},
        {"day-time interval", interval(SQL_IS_DAY_TO_SECOND, 1, 1, 2, 3, 4), "-1 02:03:04"},
        {"year-month interval", interval(SQL_IS_YEAR_TO_MONTH, 0, 1, 2), "1-02"},
        {"binary", binary({0x0A, 0xFF}), "0AFF"},
        {"text", text("h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80"), "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"long text", long_value(VT_LONG_STRING, "caf\xC3\xA9"), "caf\xC3\xA9"},
        {"long binary", long_value(VT_LONG_BINARY, std::string("\x00\x7f", 2)), "007F"},
    };
    for (const text_case& c : cases) {
        column(c.value);
        // Held as a std::string so that size() gives the byte count expected in the length: 3 for
        // "-42", and 5 for "caf\xC3\xA9", whose last character takes two bytes. The terminator is
        // not counted.
        const std::string expected = c.expected;
        const outcome narrow = get(SQL_C_CHAR, 512, 1);
        EXPECT_EQ(narrow.rc, 0) << c.name << ": " << narrow.states;
        EXPECT_EQ(narrow.data, expected) << c.name;
        EXPECT_EQ(narrow.length, static_cast<SQLLEN>(expected.size())) << c.name;

        // The narrow read has just handed the value out, so this one needs the reset as well. The
        // result compares with the same literal because `shown` turns the units back into UTF-8;
        // the length is not compared, as it counts UTF-16 bytes and differs from expected.size().
        const outcome wide = get(SQL_C_WCHAR, 512, 1);
        EXPECT_EQ(wide.rc, 0) << c.name << ": " << wide.states;
        EXPECT_EQ(wide.data, expected) << c.name << " as SQL_C_WCHAR";
    }
}

// ---------------------------------------------------------------------------
// Piece by piece

struct piece {
    std::string data; // as `shown` renders it
    // What was left before this call, in bytes of the target form and without terminator, not what
    // the call delivered. Ten characters read through a 4-byte buffer report 10, 7, 4 and 1.
    SQLLEN length;
    int rc; // 100: no data, nothing else compared
};

// A value and the results of consecutive reads of it with one buffer size. Ending the list with
// no_data also checks that the value is used up; a list without it stops after its last piece and
// makes no claim about a further call.
struct piecewise_case {
    const char* name;
    Value* value;
    int32_t c_type;
    // In bytes for wide targets too, terminator included: 8 bytes hold three UTF-16 units and the
    // terminator.
    int32_t buffer_length;
    // Goes to the statement's max_length; 0 sets no limit. It counts bytes of the stored UTF-8
    // text, so a limit of 4 on "abcdefghij" delivers "abcd", which is 8 bytes as SQL_C_WCHAR.
    int32_t max_length;
    std::vector<piece> pieces;
};

// For a call after the last piece. The loop then checks that no state was posted, and `get` itself
// reports a failure if the first byte of the buffer was touched.
const piece no_data{"", 0, 100};
// 22003: the whole digits (or a date or time field) do not fit; nothing else
// is compared.
const piece whole_digits_lost{"", 0, -1};

// Character, binary and long values are handed out in as many pieces as the buffer demands, but
// numbers and date or time values are handed out once, even when cut. So 1.25 in a 4-byte buffer
// gives "1.2" with 01004 and then no data; the lost "5" cannot be fetched by reading on.
TEST_F(DataIo, PiecewiseRetrieval) {
    const std::string ten_bytes = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A";
    // The literal is split before "b" because a hexadecimal escape takes in as many hex digits as
    // follow it, and "\x80b" would be read as one escape.
    const char* const smile = "a\xF0\x9F\x98\x80" "b"; // 'a', U+1F600 (a surrogate pair), 'b'
    // Hex text moves whole bytes: an 8-byte buffer has room for 7 digits but takes 6, so ten bytes
    // report 20, 14, 8 and 2. A limit caps the whole of a short text, but only the size of each
    // piece of a long value: with limit 3 "abcdefg" arrives as "ab", "cd", "ef", "g" and still
    // reports 7, 5, 3, 1. The expected bytes of the integer read as binary are in little-endian
    // order.
    std::vector<piecewise_case> cases = {
        {"text in 4-byte pieces",
         text("abcdefghij"),
         SQL_C_CHAR,
         4,
         0,
         {{"abc", 10, 1}, {"def", 7, 1}, {"ghi", 4, 1}, {"j", 1, 0}, no_data}},
        {"text cut by SQL_ATTR_MAX_LENGTH", text("abcdefgh"), SQL_C_CHAR, 100, 5, {{"abcde", 5, 0}, no_data}},
        {"text cut by SQL_ATTR_MAX_LENGTH in pieces",
         text("abcdefgh"),
         SQL_C_CHAR,
         3,
         5,
         {{"ab", 5, 1}, {"cd", 3, 1}, {"e", 1, 0}, no_data}},
        {"empty text is delivered once", text(""), SQL_C_CHAR, 10, 0, {{"", 0, 0}, no_data}},
        {"a double cut in its fraction is handed out once", dbl(1.25), SQL_C_CHAR, 4, 0, {{"1.2", 4, 1}, no_data}},
        {"an integer as text is handed out once", integer(42), SQL_C_CHAR, 10, 0, {{"42", 2, 0}, no_data}},
        {"an integer is handed out once", integer(7), SQL_C_SLONG, 4, 0, {{"7", 4, 0}, no_data}},
        {"a date is handed out once", date(2021, 2, 3), SQL_C_TYPE_DATE, 6, 0, {{"2021-2-3", 6, 0}, no_data}},
        // Only fractional digits may be cut (01004); losing whole digits,
        // a sign, an exponent or a date or time field is 22003.
        {"an integer whose digits do not fit", integer(12345), SQL_C_CHAR, 4, 0, {whole_digits_lost}},
        {"a negative integer whose sign does not fit", integer(-123), SQL_C_CHAR, 4, 0, {whole_digits_lost}},
        {"a bigint whose digits do not fit", bigint(INT64_MIN), SQL_C_CHAR, 20, 0, {whole_digits_lost}},
        {"a double whose whole digits do not fit", dbl(12345.5), SQL_C_CHAR, 4, 0, {whole_digits_lost}},
        {"a double cut after its whole digits loses the point too",
         dbl(123.25),
         SQL_C_CHAR,
         5,
         0,
         {{"123", 6, 1}, no_data}},
        {"a double in exponent form is never cut", dbl(1e-7), SQL_C_CHAR, 4, 0, {whole_digits_lost}},
        {"a numeric cut in its fraction", numeric("-123.45"), SQL_C_CHAR, 7, 0, {{"-123.4", 7, 1}, no_data}},
        {"a numeric whose digits do not fit", numeric("-123.45"), SQL_C_CHAR, 4, 0, {whole_digits_lost}},
        {"a date that does not fit", date(2021, 2, 3), SQL_C_CHAR, 10, 0, {whole_digits_lost}},
        {"a timestamp cut in its fraction",
         timestamp(2021, 2, 3, 4, 5, 6, 120000000),
         SQL_C_CHAR,
         21,
         0,
         {{"2021-02-03 04:05:06", 22, 1}, no_data}},
        {"a timestamp cut in its seconds", timestamp(2021, 2, 3, 4, 5, 6), SQL_C_CHAR, 19, 0, {whole_digits_lost}},
        {"an integer whose digits do not fit a wide buffer", integer(12345), SQL_C_WCHAR, 8, 0, {whole_digits_lost}},
        {"a double cut in its fraction as wide text", dbl(1.25), SQL_C_WCHAR, 8, 0, {{"1.2", 8, 1}, no_data}},
        {"binary as text, whole bytes a piece",
         binary({0x0A, 0xFF, 0x01}),
         SQL_C_CHAR,
         6,
         0,
         {{"0AFF", 6, 1}, {"01", 2, 0}, no_data}},
        {"binary in 6-byte pieces",
         binary(std::vector<unsigned char>(ten_bytes.begin(), ten_bytes.end())),
         SQL_C_BINARY,
         6,
         0,
         {{"010203040506", 10, 1}, {"0708090a", 4, 0}, no_data}},
        {"binary that fills the buffer exactly",
         binary({1, 2, 3, 4}),
         SQL_C_BINARY,
         4,
         0,
         {{"01020304", 4, 0}, no_data}},
        {"empty binary is delivered once", binary({}), SQL_C_BINARY, 4, 0, {{"", 0, 0}, no_data}},
        {"empty binary as text is delivered once", binary({}), SQL_C_CHAR, 4, 0, {{"", 0, 0}, no_data}},
        {"integer fits a 4-byte binary buffer", integer(0x01020304), SQL_C_BINARY, 4, 0, {{"04030201", 4, 0}, no_data}},
        {"integer cut by a 2-byte binary buffer", integer(0x01020304), SQL_C_BINARY, 2, 0, {{"0403", 4, 1}, no_data}},
        {"text as binary, no terminator", text("abc"), SQL_C_BINARY, 8, 0, {{"616263", 3, 0}, no_data}},
        {"long text in 4-byte pieces",
         long_value(VT_LONG_STRING, "abcdefghij"),
         SQL_C_CHAR,
         4,
         0,
         {{"abc", 10, 1}, {"def", 7, 1}, {"ghi", 4, 1}, {"j", 1, 0}, no_data}},
        {"long text pieces cut by SQL_ATTR_MAX_LENGTH",
         long_value(VT_LONG_STRING, "abcdefg"),
         SQL_C_CHAR,
         10,
         3,
         {{"ab", 7, 1}, {"cd", 5, 1}, {"ef", 3, 1}, {"g", 1, 0}, no_data}},
        {"empty long text is delivered once", long_value(VT_LONG_STRING, ""), SQL_C_CHAR, 4, 0, {{"", 0, 0}, no_data}},
        {"long binary in 6-byte pieces",
         long_value(VT_LONG_BINARY, ten_bytes),
         SQL_C_BINARY,
         6,
         0,
         {{"010203040506", 10, 1}, {"0708090a", 4, 0}, no_data}},
        {"long binary as text",
         long_value(VT_LONG_BINARY, ten_bytes),
         SQL_C_CHAR,
         8,
         0,
         {{"010203", 20, 1}, {"040506", 14, 1}, {"070809", 8, 1}, {"0A", 2, 0}, no_data}},
        {"wide text in pieces of whole characters",
         text("h\xC3\xA9llo"),
         SQL_C_WCHAR,
         8,
         0,
         {{"h\xC3\xA9l", 10, 1}, {"lo", 4, 0}, no_data}},
        {"a surrogate pair that fits a piece whole",
         text(smile),
         SQL_C_WCHAR,
         8,
         0,
         {{"a\xF0\x9F\x98\x80", 8, 1}, {"b", 2, 0}, no_data}},
        {"long wide text, a pair that fits a piece whole",
         long_value(VT_LONG_STRING, smile),
         SQL_C_WCHAR,
         8,
         0,
         {{"a\xF0\x9F\x98\x80", 8, 1}, {"b", 2, 0}, no_data}},
        {"long wide text across its file's reads",
         long_value(VT_LONG_STRING, std::string(5000, 'x') + "\xC3\xA9"),
         SQL_C_WCHAR,
         10004,
         0,
         {{std::string(5000, 'x') + "\xC3\xA9", 10002, 0}, no_data}},
        {"wide text cut by SQL_ATTR_MAX_LENGTH at a whole character",
         text("\xC3\xA9\xC3\xA9"),
         SQL_C_WCHAR,
         20,
         3,
         {{"\xC3\xA9", 2, 0}, no_data}},
        {"plain ASCII wide text in pieces",
         text("abcdefghijk"),
         SQL_C_WCHAR,
         10,
         0,
         {{"abcd", 22, 1}, {"efgh", 14, 1}, {"ijk", 6, 0}, no_data}},
        {"long ASCII wide text in two pieces",
         text("0123456789abcdefghijklmnopqrstuvwxyzABCD"),
         SQL_C_WCHAR,
         70,
         0,
         {{"0123456789abcdefghijklmnopqrstuvwx", 80, 1}, {"yzABCD", 12, 0}, no_data}},
        {"ASCII wide text cut by SQL_ATTR_MAX_LENGTH",
         text("abcdefghij"),
         SQL_C_WCHAR,
         40,
         4,
         {{"abcd", 8, 0}, no_data}},
        {"wide text whose first non-ASCII byte follows eight plain ones",
         text("abcdefgh\xC3\xA9x"),
         SQL_C_WCHAR,
         40,
         0,
         {{"abcdefgh\xC3\xA9x", 20, 0}, no_data}},
        {"wide text into a one-byte buffer", text("ab"), SQL_C_WCHAR, 1, 0, {{"", 4, 1}}},
        {"binary as wide text", binary({0x0A, 0xFF}), SQL_C_WCHAR, 10, 0, {{"0AFF", 8, 0}, no_data}},
        {"malformed UTF-8: a sequence cut by the end", text("a\xC3"), SQL_C_WCHAR, 20, 0, {{"a\xEF\xBF\xBD", 4, 0}}},
        {"malformed UTF-8: a sequence cut by a plain byte",
         text("\xE2\x28\xA1"),
         SQL_C_WCHAR,
         20,
         0,
         {{"\xEF\xBF\xBD(\xEF\xBF\xBD", 6, 0}}},
        {"malformed UTF-8: four bytes missing their last",
         text("\xF0\x9F\x98"),
         SQL_C_WCHAR,
         20,
         0,
         {{"\xEF\xBF\xBD", 2, 0}}},
        {"malformed UTF-8: an encoded surrogate", text("\xED\xA0\x80z"), SQL_C_WCHAR, 20, 0, {{"\xEF\xBF\xBDz", 4, 0}}},
    };
    for (const piecewise_case& c : cases) {
        column(c.value);
        // Set for each case, including those with 0, since the statement would otherwise keep the
        // limit of the case before.
        stmt->max_length = c.max_length;
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            const piece& p = c.pieces[i];
            SCOPED_TRACE(std::string(c.name) + ", call " + std::to_string(i + 1));
            // No reset, not even for the first call: each case has a value of its own that nothing
            // has read yet, and later calls must continue where the one before stopped.
            const outcome o = get(c.c_type, c.buffer_length);
            EXPECT_EQ(o.rc, p.rc) << o.states;
            if (p.rc == 100) {
                EXPECT_EQ(o.states, "");
                continue;
            }
            // Losing whole digits is an error, not a truncation, so no length or data is defined
            // for it. `get` still checks that such a call left the first byte of the buffer alone.
            if (p.rc == -1) {
                EXPECT_EQ(o.states, "22003");
                continue;
            }
            EXPECT_EQ(o.data, p.data);
            EXPECT_EQ(o.length, p.length);
            // Return code 1 has to come with the truncation warning and 0 with nothing posted, so
            // a piece cut without a warning, or a warning on the last piece, fails.
            EXPECT_EQ(o.states, p.rc == 1 ? "01004" : "");
        }
    }
}

// Pieces of 16-bit text fill their buffer, a surrogate pair split across
// two where only one unit is left, so that a reader that appends each piece
// (all but the terminator) gets the text back whatever the buffer's size.
TEST_F(DataIo, WidePiecesJoinToTheTextWhateverTheBufferSize) {
    // Split before "a", which is a hex digit and would otherwise be taken into the escape before
    // it.
    const std::string text_utf8 =
        "\xF0\x9F\x98\x80\xE4\xB8\xAD"
        "a\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xE4\xB8\xAD"; // U+1F600 U+4E2D a U+1F600 U+1F600 U+4E2D
    // Nine units: three pairs and three single ones. The first read of each run therefore reports
    // 18 bytes.
    const std::u16string expected = u"\U0001F600\u4E2Da\U0001F600\U0001F600\u4E2D";
    // Each read's buffer size in units; a list cycles, so sizes can change
    // between the pieces of one value (a pair split by a one-unit room and
    // finished in a larger one).
    const std::vector<std::vector<int32_t>> sizes = {{2}, {3}, {4}, {5}, {2, 5}, {3, 2}, {1, 2}};
    // The same text once inside the value and once in a long buffer; both forms must cut it at the
    // same places.
    for (const bool long_form : {false, true}) {
        for (const std::vector<int32_t>& units : sizes) {
            SCOPED_TRACE(std::string(long_form ? "long text" : "text") + ", first buffer of " +
                         std::to_string(units[0]) + " units");
            column(long_form ? long_value(VT_LONG_STRING, text_utf8) : text(text_utf8.c_str()));
            // Collected as raw units rather than through `get`, whose conversion to UTF-8 would
            // turn each half of a split pair into U+FFFD, and the halves could not be joined
            // again.
            std::u16string joined;
            int rc = 1;
            // The bound of 36 calls ends the loop if a read stops advancing, and the check of rc
            // after it then fails. The slowest list, {1, 2}, moves one unit every second call and
            // needs 18.
            for (size_t call = 0; rc == 1 && call < 4 * expected.size(); ++call) {
                const int32_t room = units[call % units.size()];
                // Four extra units filled with '#' stand behind the room that is passed on; the
                // first of them is checked after the call to catch a terminator written one unit
                // too far.
                std::vector<char16_t> buffer(static_cast<size_t>(room) + 4, u'#');
                SQLLEN length = -999;
                clear();
                // The buffer length is in bytes, hence twice the units. Reset 2 marks the first
                // read of the column, and 0 afterwards lets each piece follow the last.
                rc = get_column_data(stmt, 1, SQL_C_WCHAR, 0, buffer.data(), room * 2, &length, &length,
                                     call == 0 ? 2 : 0);
                ASSERT_TRUE(rc == 0 || rc == 1) << "call " << call << ": " << rc;
                EXPECT_EQ(states(), rc == 1 ? "01004" : "");
                // The length is what was left before this call: 18 at first, 16 after one unit has
                // been taken, and unchanged after a buffer of one unit, which takes nothing.
                EXPECT_EQ(length, static_cast<SQLLEN>((expected.size() - joined.size()) * 2)) << "call " << call;
                const std::u16string piece(buffer.data());
                EXPECT_EQ(buffer[static_cast<size_t>(room)], u'#') << "written past the buffer";
                // A truncated piece fills the buffer but for the terminator.
                if (rc == 1) {
                    // Holds even when the last unit that fits is the first half of a pair. With a
                    // room of one unit the piece is empty.
                    EXPECT_EQ(piece.size(), static_cast<size_t>(room - 1)) << "call " << call;
                }
                joined += piece;
            }
            EXPECT_EQ(rc, 0);
            EXPECT_TRUE(joined == expected) << "joined " << joined.size() << " units of " << expected.size();
            EXPECT_EQ(get(SQL_C_WCHAR, 10).rc, SQL_NO_DATA);
        }
    }
}

// A buffer with room for the terminator only takes nothing of the text: each
// call says how much is left and moves nothing, so a larger buffer still
// gets all of it.
TEST_F(DataIo, AOneUnitWideBufferLosesNothing) {
    for (const bool long_form : {false, true}) {
        const std::string smile = "\xF0\x9F\x98\x80"
                                  "b";
        column(long_form ? long_value(VT_LONG_STRING, smile) : text(smile.c_str()));
        for (int call = 0; call < 3; ++call) {
            const outcome o = get(SQL_C_WCHAR, 2, call == 0 ? 2 : 0);
            EXPECT_EQ(o.rc, 1);
            EXPECT_EQ(o.states, "01004");
            // Three units, the pair and "b", make 6 bytes. The same number on all three calls
            // shows that none of them moved the read position.
            EXPECT_EQ(o.length, 6);
            EXPECT_EQ(o.data, "");
        }
        EXPECT_EQ(get(SQL_C_WCHAR, 20).data, smile);
    }
}

// Each piece of long text read as 16-bit characters reports the units left
// of the text the buffer holds now: after a reload of the buffer (as the
// loader does for the next row) and after a reset, not those of the text an
// earlier piece came from.
TEST_F(DataIo, WideLongTextLengthsFollowTheBuffersText) {
    // After a first piece of "abc", the long buffer may be refilled in place, and `second` is the
    // outcome of the next read.
    struct reload_case {
        const char* name;
        std::string reloaded; // empty: the buffer keeps its text
        int32_t reset;
        outcome second;
    };
    const std::string first = "abcxxxxxx";
    // Both texts have nine bytes, but this one has five units instead of nine. A remainder kept
    // from the first text, or one judged by the byte count alone, would thus be wrong: after "abc"
    // there are 4 bytes left here and 12 in the other.
    const std::string other = "abc\xE4\xB8\xAD\xE4\xB8\xAD"; // abc U+4E2D U+4E2D, as many bytes
    const std::vector<reload_case> cases = {
        {"read on after a reload with other characters", other, 0, {0, 4, "\xE4\xB8\xAD\xE4\xB8\xAD", ""}},
        {"read on after a reload with the same text", first, 0, {1, 12, "xxx", "01004"}},
        {"read on without a reload", "", 0, {1, 12, "xxx", "01004"}},
        {"read again from the start", "", 1, {1, 18, "abc", "01004"}},
        {"read again from the start after a reload", other, 1, {1, 10, "abc", "01004"}},
    };
    for (const reload_case& c : cases) {
        SCOPED_TRACE(c.name);
        Value* v = long_value(VT_LONG_STRING, first);
        column(v);
        const outcome piece = get(SQL_C_WCHAR, 8, 2);
        EXPECT_EQ(piece.rc, 1);
        EXPECT_EQ(piece.length, 18);
        EXPECT_EQ(piece.data, "abc");
        if (!c.reloaded.empty()) {
            // Refills the buffer without replacing the Value or its long_buffer, so neither
            // pointer shows that the text has changed. The read position stays too: without a
            // reset the next piece starts behind the first three bytes of the new text.
            v->long_buffer->total_length = 0;
            rewind_long_buffer(v->long_buffer);
            ASSERT_EQ(append_to_long_buffer(v->long_buffer, c.reloaded.data(), static_cast<int32_t>(c.reloaded.size())),
                      0);
        }
        const outcome second = get(SQL_C_WCHAR, 8, c.reset);
        EXPECT_EQ(second.rc, c.second.rc);
        EXPECT_EQ(second.length, c.second.length);
        EXPECT_EQ(second.data, c.second.data);
        EXPECT_EQ(second.states, c.second.states);
    }
}

// A text read in pieces of any size, as characters, 16-bit characters or
// bytes, joins to what one read of the whole gives, and each piece reports
// what is left of that whole: whatever its characters (ASCII, two, three
// and four bytes, malformed sequences), the buffer's size (one that takes
// nothing, odd sizes, a pair or a multi-byte character cut by a piece's
// end) and SQL_ATTR_MAX_LENGTH.
TEST_F(DataIo, PiecesJoinToTheWholeReadOfAText) {
    auto repeat = [](const std::string& s, size_t times) {
        std::string out;
        for (size_t i = 0; i < times; ++i) out += s;
        return out;
    };
    struct text_sample {
        const char* name;
        std::string bytes;
        // Makes the length field larger than the text. The padding must not show up in the data or
        // in the reported lengths.
        int32_t padding; // the value's length field says this much more
    };
    // Sizes are chosen against the buffers below: 5000 ASCII characters need more than one piece
    // even at 4099 bytes. The malformed sample is split into several literals because its letters
    // b to e are hex digits and would join the escapes before them.
    const std::vector<text_sample> texts = {
        {"empty", "", 0},
        {"ASCII", repeat("abcdefghij", 500), 0},
        {"ASCII in a padded field", repeat("abcdefghij", 300), 100},
        {"two-byte characters", repeat("\xC3\xA9", 1500), 0},
        {"three-byte characters", repeat("\xE4\xB8\xAD", 1000), 0},
        {"four-byte characters", repeat("\xF0\x9F\x98\x80", 800), 0},
        {"mixed characters", repeat("a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z", 300), 0},
        {"ASCII, then a pair", repeat("x", 3000) + "\xF0\x9F\x98\x80", 0},
        {"malformed sequences",
         repeat("a\x80"
                "b\xC3"
                "c\xE4\xB8"
                "d\xF0\x9F\x98"
                "e\xED\xA0\x80\xFF",
                200),
         0},
        {"pairs, then one cut by the end", repeat("\xF0\x9F\x98\x80", 100) + "\xF0\x9F\x98", 0},
    };
    // Buffer sizes in bytes, one after the other for a value's pieces.
    const std::vector<std::vector<int32_t>> sizes = {{1, 7}, {2, 3, 5}, {3, 8}, {7}, {9}, {1024}, {1025, 2}, {4099}};
    const std::vector<int32_t> c_types = {SQL_C_CHAR, SQL_C_WCHAR, SQL_C_BINARY};
    for (const text_sample& t : texts) {
        // Built once for each text and shared by the loops below, which is why the whole read and
        // the first piece of each run both pass reset 2.
        Value* v = text(t.bytes.c_str(), static_cast<int32_t>(t.bytes.size()) + t.padding);
        column(v);
        // 0 sets no limit. 1001 falls inside a character of the two-, three- and four-byte samples
        // (1001 is 333 * 3 + 2, for instance), so the limit has to cut a sequence in the middle.
        for (const int32_t max_length : {0, 1001}) {
            stmt->max_length = max_length;
            for (const int32_t c_type : c_types) {
                const size_t unit = c_type == SQL_C_WCHAR ? 2 : 1;
                const size_t terminator = c_type == SQL_C_BINARY ? 0 : unit;
                // The whole, in one read.
                std::vector<unsigned char> whole(t.bytes.size() * 4 + 16);
                SQLLEN total = -999;
                clear();
                // The buffer has four bytes for each source byte, and UTF-16 needs at most two, so
                // this read must succeed without a truncation warning.
                ASSERT_EQ(get_column_data(stmt, 1, c_type, 0, whole.data(), static_cast<int32_t>(whole.size()), &total,
                                          &total, 2),
                          0);
                ASSERT_GE(total, 0);
                const std::string expected(reinterpret_cast<const char*>(whole.data()), static_cast<size_t>(total));
                // The pieces are compared with the converter's own whole read, so that read needs
                // a check of its own. Character and binary targets copy the bytes unchanged, even
                // when the limit cuts a character, and can be compared with the sample directly;
                // wide output is checked only for agreement between pieces and whole.
                if (c_type != SQL_C_WCHAR) {
                    EXPECT_EQ(expected, max_length ? t.bytes.substr(0, static_cast<size_t>(max_length)) : t.bytes)
                        << t.name;
                }
                for (const std::vector<int32_t>& cycle : sizes) {
                    SCOPED_TRACE(std::string(t.name) + ", C type " + std::to_string(c_type) + ", max length " +
                                 std::to_string(max_length) + ", first buffer of " + std::to_string(cycle[0]));
                    std::string joined;
                    int rc = 1;
                    size_t call = 0;
                    // The bound must cover cycles in which some buffers take nothing. With {2, 3,
                    // 5} as wide text only the 5-byte buffer moves a unit, so 5000 characters need
                    // about 15000 calls, within the 20016 allowed.
                    for (; rc == 1 && call < 4 * t.bytes.size() + 16; ++call) {
                        const int32_t size = cycle[call % cycle.size()];
                        std::vector<unsigned char> buffer(static_cast<size_t>(size) + 8, 0xEE);
                        SQLLEN length = -999;
                        clear();
                        rc = get_column_data(stmt, 1, c_type, 0, buffer.data(), size, &length, &length,
                                             call == 0 ? 2 : 0);
                        ASSERT_TRUE(rc == 0 || rc == 1) << "call " << call << ": " << rc;
                        ASSERT_EQ(states(), rc == 1 ? "01004" : "") << "call " << call;
                        ASSERT_EQ(length, total - static_cast<SQLLEN>(joined.size())) << "call " << call;
                        // A piece cut short fills the buffer, but for the terminator.
                        const size_t room = static_cast<size_t>(size) / unit * unit;
                        // A cut piece must use the full room less the terminator, so a 5-byte wide
                        // buffer yields 2 bytes and a 2-byte one yields 0. The last piece takes
                        // exactly what the length reports.
                        const size_t taken =
                            rc == 1 ? (room > terminator ? room - terminator : 0) : static_cast<size_t>(length);
                        // A buffer too small for a terminator, such as one byte for wide text,
                        // cannot be asked for one. For binary the terminator size is 0 and the
                        // loop does nothing.
                        if (room >= terminator) {
                            for (size_t i = 0; i < terminator; ++i) {
                                ASSERT_EQ(buffer[taken + i], 0) << "call " << call << ": no terminator";
                            }
                        }
                        for (size_t i = static_cast<size_t>(size); i < buffer.size(); ++i) {
                            ASSERT_EQ(buffer[i], 0xEE) << "call " << call << ": written past the buffer";
                        }
                        joined.append(reinterpret_cast<const char*>(buffer.data()), taken);
                    }
                    EXPECT_EQ(rc, 0);
                    EXPECT_TRUE(joined == expected) << "joined " << joined.size() << " bytes of " << expected.size();
                    EXPECT_EQ(get(c_type, 10).rc, SQL_NO_DATA);
                }
            }
        }
        stmt->max_length = 0;
    }
}

// What a piece of a text reports follows the value as it is then, not what
// the piece before measured: after the value's text was replaced, a reset,
// a piece of another column, another C type or SQL_ATTR_MAX_LENGTH.
TEST_F(DataIo, TextPiecesFollowTheValueAsItIs) {
    // a b U+00E9 c d U+1F600 e f: 12 bytes, 9 units.
    const char* const first = "ab\xC3\xA9"
                              "cd\xF0\x9F\x98\x80"
                              "ef";
    // Seven bytes and five units. The first four bytes are plain letters, so a read position of 4
    // lands exactly on the last character and leaves one unit, 2 bytes.
    const char* const replacement = "wxyz\xE4\xB8\xAD"; // w x y z U+4E2D
    const char* const replacement_char = "\xE4\xB8\xAD";
    struct step {
        int32_t c_type;
        int32_t buffer_length;
        int32_t reset;
        outcome expected;
    };
    struct follow_case {
        const char* name;
        step piece;
        // Runs after the first piece and before the second; an empty function means that nothing
        // changes in between.
        std::function<void(Value*)> between;
        step next;
    };
    const std::string lone = "\xEF\xBF\xBD"; // how a surrogate split off its pair shows
    // Three units or, in narrow_first, four bytes: both first pieces deliver "ab" and U+00E9 and
    // leave the read position at byte 4, so the cases that follow can share their expectations
    // across C types.
    const step wide_first{SQL_C_WCHAR, 8, 2, {1, 18, "ab\xC3\xA9", "01004"}};
    const step narrow_first{SQL_C_CHAR, 5, 2, {1, 12, "ab\xC3\xA9", "01004"}};
    // Six units fit, the last being the first half of the pair. The octal escapes end after three
    // digits, so the "c" behind them stays a letter of its own.
    const step wide_to_high{SQL_C_WCHAR, 14, 2, {1, 18, "ab\303\251cd" + lone, "01004"}};
    // From byte 4 a character read reports 12 - 4 = 8 left, a wide read 6 units or 12 bytes. A
    // limit of 8 ends inside the four-byte character: wide text then stops after "cd", while
    // characters with a limit of 7 deliver its first byte as well. After the first half of a pair
    // the position is one byte into that character, so a character read gets its other three bytes
    // and "ef", 5 in all.
    const std::vector<follow_case> cases = {
        {"16-bit, read on", wide_first, nullptr, {SQL_C_WCHAR, 6, 0, {1, 12, "cd", "01004"}}},
        {"16-bit, the text replaced",
         wide_first,
         [&](Value* v) {
             // Only the text pointer and the length move over to `v`; its read position is kept,
             // so the next piece begins at byte 4 of the new text.
             Value* other = text(replacement);
             v->data.text = other->data.text;
             v->length = other->length;
         },
         {SQL_C_WCHAR, 6, 0, {0, 2, replacement_char, ""}}},
        {"16-bit, reset", wide_first, nullptr, {SQL_C_WCHAR, 6, 2, {1, 18, "ab", "01004"}}},
        {"16-bit, then characters", wide_first, nullptr, {SQL_C_CHAR, 4, 0, {1, 8, "cd\xF0", "01004"}}},
        {"16-bit, then bytes", wide_first, nullptr, {SQL_C_BINARY, 3, 0, {1, 8, "6364f0", "01004"}}},
        {"16-bit, then SQL_ATTR_MAX_LENGTH",
         wide_first,
         [this](Value*) { stmt->max_length = 8; },
         {SQL_C_WCHAR, 6, 0, {0, 4, "cd", ""}}},
        {"16-bit, a piece of another column between",
         wide_first,
         [this](Value*) {
             // Reads one unit of column 2, whose five units report 10 bytes. Column 1 must then go
             // on as if this read had not happened.
             const outcome other = get(SQL_C_WCHAR, 4, 2, 0, 2);
             EXPECT_EQ(other.rc, 1);
             EXPECT_EQ(other.length, 10);
         },
         {SQL_C_WCHAR, 6, 0, {1, 12, "cd", "01004"}}},
        {"16-bit up to the first unit of a pair, read on",
         wide_to_high,
         nullptr,
         {SQL_C_WCHAR, 6, 0, {1, 6, lone + "e", "01004"}}},
        {"16-bit up to the first unit of a pair, then characters",
         wide_to_high,
         nullptr,
         {SQL_C_CHAR, 20, 0, {0, 5, "\237\230\200ef", ""}}},
        {"characters, then 16-bit", narrow_first, nullptr, {SQL_C_WCHAR, 6, 0, {1, 12, "cd", "01004"}}},
        {"characters, read on", narrow_first, nullptr, {SQL_C_CHAR, 5, 0, {1, 8, "cd\xF0\x9F", "01004"}}},
        {"characters, then SQL_ATTR_MAX_LENGTH",
         narrow_first,
         [this](Value*) { stmt->max_length = 7; },
         {SQL_C_CHAR, 5, 0, {0, 3, "cd\xF0", ""}}},
    };
    for (const follow_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Some cases set a limit between their two reads, and it would otherwise carry over to the
        // next case.
        stmt->max_length = 0;
        Value* v = text(first);
        column(v);
        Descriptor* ird = stmt->cur_ird;
        // Has to follow column(v), which allocates a single record and sets the count back to 1.
        ASSERT_EQ(desc_alloc_records(ird, 2, 0), 0);
        ird->count = 2;
        ird->records[2].value = text(replacement);
        ird->records[2].concise_type = SQL_VARCHAR;
        for (const step* s : {&c.piece, &c.next}) {
            if (s == &c.next && c.between) c.between(v);
            const outcome o = get(s->c_type, s->buffer_length, s->reset);
            EXPECT_EQ(o.rc, s->expected.rc);
            EXPECT_EQ(o.length, s->expected.length);
            EXPECT_EQ(o.data, s->expected.data);
            EXPECT_EQ(o.states, s->expected.states);
        }
    }
    stmt->max_length = 0;
}

TEST_F(DataIo, ResetStartsAValueAgain) {
    column(text("abcdef"));
    EXPECT_EQ(get(SQL_C_CHAR, 3).data, "ab");
    EXPECT_EQ(get(SQL_C_CHAR, 3).data, "cd");
    // Without the reset this third call would deliver "ef" and report 2.
    const outcome again = get(SQL_C_CHAR, 3, 1);
    EXPECT_EQ(again.data, "ab");
    EXPECT_EQ(again.length, 6);
}

// Without a target only the length is learned, and nothing is consumed.
TEST_F(DataIo, NoTargetReportsTheLengthOnly) {
    std::vector<text_case> cases = {
        {"text", text("abcdef"), "6"},
        {"long text", long_value(VT_LONG_STRING, "abcdef"), "6"},
        {"long binary", long_value(VT_LONG_BINARY, "abc"), "3"},
        {"wide long text", long_value(VT_LONG_STRING, "\xC3\xA9t\xC3\xA9"), "6"},
    };
    for (const text_case& c : cases) {
        column(c.value);
        // The target type hangs on the case's name: one that starts with "wide" is measured as
        // UTF-16, so its five stored bytes, three characters, give 6. Renaming such a case changes
        // what it tests.
        const int32_t c_type = std::string(c.name).rfind("wide", 0) == 0 ? SQL_C_WCHAR
                               : c.value->type == VT_LONG_BINARY    ? SQL_C_BINARY
                                                                    : SQL_C_CHAR;
        // The second call passes no reset, so an unchanged length shows that the first consumed
        // nothing.
        for (int call = 0; call < 2; ++call) {
            SQLLEN length = -999;
            EXPECT_EQ(get_column_data(stmt, 1, c_type, 0, nullptr, 100, &length, &length, 0), 0) << c.name;
            EXPECT_EQ(std::to_string(length), c.expected) << c.name << ", call " << call + 1;
        }
    }
}

// ---------------------------------------------------------------------------
// NULL

struct null_case {
    const char* name;
    Value* value;
    int32_t c_type;
};

// NULL can come from the value's null indicator or from its long buffer, and either must reach the
// caller through the indicator alone, leaving target and length untouched.
TEST_F(DataIo, NullIsReportedThroughTheIndicator) {
    Value* pending = integer(5);
    pending->null_indicator = TV_NULL_PENDING;
    Value* odd_marker = integer(5);
    // The bit added to the pending mark shows that a non-zero indicator counts as NULL whatever
    // its exact value.
    odd_marker->null_indicator = TV_NULL_PENDING | 1;
    Value* null_long = long_value(VT_LONG_STRING, "");
    // The value's own null indicator is not set here; the mark sits in the long buffer alone.
    null_long->long_buffer->is_null = 1;
    // SQL_C_GUID is refused with 07006 for a present value, so the case that uses it shows that
    // NULL is settled before the C type is judged.
    std::vector<null_case> cases = {
        {"NULL timestamp", null_of(VT_TIMESTAMP), SQL_C_TYPE_TIMESTAMP},
        {"NULL with a C type no converter knows", null_of(VT_INTEGER), SQL_C_GUID},
        {"a present value marked NULL for the time being", pending, SQL_C_SLONG},
        {"another non-zero null indicator", odd_marker, SQL_C_CHAR},
        {"a long value whose buffer holds NULL", null_long, SQL_C_CHAR},
    };
    for (const null_case& c : cases) {
        column(c.value);
        // Separate indicator and length, as bound columns may have them.
        char buffer[8] = "keep";
        // Starting values the calls are not expected to produce by chance: 77 left in `length`
        // proves it was not written, while `indicator` must change.
        SQLLEN indicator = 77, length = 77;
        // Read from its beginning (SQLGetData's first call for the column:
        // 2) it is NULL each time; read again at once (0), it is handed out
        // and has no more, as any value read whole.
        for (int32_t reset : {2, 2, 0}) {
            clear();
            EXPECT_EQ(get_column_data(stmt, 1, c.c_type, 0, buffer, sizeof buffer, &indicator, &length, reset),
                      reset ? 0 : 100)
                << c.name;
            EXPECT_EQ(indicator, SQL_NULL_DATA) << c.name;
            EXPECT_EQ(length, 77) << c.name;
            EXPECT_STREQ(buffer, "keep") << c.name;
        }
        clear();
        // With nowhere to report NULL the call fails with 22002. The length pointer, though
        // present, does not stand in for the missing indicator.
        EXPECT_EQ(get_column_data(stmt, 1, c.c_type, 0, buffer, sizeof buffer, nullptr, &length, 2), -1) << c.name;
        EXPECT_EQ(states(), "22002") << c.name;
    }
}

// ---------------------------------------------------------------------------
// SQL_C_DEFAULT

struct default_case {
    int16_t sql_type;
    Value* value;
    int32_t shown_as; // the C type the default stands for
    const char* expected;
};

// The default comes from the column's SQL type, not from the type of the value: an integer value
// is delivered as a short in a SMALLINT column, and a plain DAY interval in a DAY TO SECOND column
// arrives with that wider interval type, shown as t10. Exact numerics and BIGINT default to text.
TEST_F(DataIo, DefaultCTypeFollowsTheColumnsSqlType) {
    std::vector<default_case> cases = {
        {SQL_NUMERIC, numeric("12.5"), SQL_C_CHAR, "12.5"},
        {SQL_DECIMAL, numeric("-3"), SQL_C_CHAR, "-3"},
        {SQL_BIGINT, bigint(-5), SQL_C_CHAR, "-5"},
        {SQL_INTEGER, integer(7), SQL_C_SLONG, "7"},
        {SQL_SMALLINT, integer(-7), SQL_C_SSHORT, "-7"},
        {SQL_TINYINT, integer(-7), SQL_C_STINYINT, "-7"},
        {SQL_BIT, bit(1), SQL_C_BIT, "1"},
        {SQL_FLOAT, dbl(1.5), SQL_C_DOUBLE, "1.5"},
        {SQL_DOUBLE, dbl(1.5), SQL_C_DOUBLE, "1.5"},
        {SQL_REAL, dbl(0.5), SQL_C_FLOAT, "0.5"},
        {SQL_VARCHAR, text("abc"), SQL_C_CHAR, "abc"},
        {SQL_LONGVARCHAR, long_value(VT_LONG_STRING, "abc"), SQL_C_CHAR, "abc"},
        {SQL_WCHAR, text("\xC3\xA9"), SQL_C_WCHAR, "\xC3\xA9"},
        {SQL_WVARCHAR, text("\xC3\xA9"), SQL_C_WCHAR, "\xC3\xA9"},
        {SQL_WLONGVARCHAR, long_value(VT_LONG_STRING, "\xC3\xA9"), SQL_C_WCHAR, "\xC3\xA9"},
        {SQL_VARBINARY, binary({0xAB}), SQL_C_BINARY, "ab"},
        {SQL_LONGVARBINARY, long_value(VT_LONG_BINARY, "\xAB"), SQL_C_BINARY, "ab"},
        {SQL_TYPE_DATE, date(2021, 2, 3), SQL_C_TYPE_DATE, "2021-2-3"},
        {SQL_TYPE_TIMESTAMP, timestamp(2021, 2, 3, 4, 5, 6), SQL_C_TYPE_TIMESTAMP, "2021-2-3 4:5:6.0"},
        {SQL_INTERVAL_DAY_TO_SECOND, interval(SQL_IS_DAY, 0, 2), SQL_C_INTERVAL_DAY_TO_SECOND, "t10 2 0:0:0.0"},
    };
    for (const default_case& c : cases) {
        column(c.value, c.sql_type);
        // SQL_C_DEFAULT does not say how to read the buffer back, so shown_as names the type the
        // converter should have picked; a wrong pick shows up as wrong data.
        const outcome o = get(SQL_C_DEFAULT, 64, 1, c.shown_as);
        EXPECT_EQ(o.rc, 0) << "SQL type " << c.sql_type << ": " << o.states;
        EXPECT_EQ(o.data, c.expected) << "SQL type " << c.sql_type;
    }
    // A SQL type with no default C type is refused like a conversion that does not exist.
    column(text("x"), SQL_GUID);
    EXPECT_EQ(get(SQL_C_DEFAULT, 64).states, "07006");
}

// ---------------------------------------------------------------------------
// Columns and errors

TEST_F(DataIo, ColumnNumbersAndTheBookmark) {
    // One column is defined, so 2 and -1 are out of range. Column 0 is refused as well until the
    // statement has a bookmark value.
    column(integer(1));
    EXPECT_EQ(get(SQL_C_CHAR, 8, 0, 0, 2).states, "07009");
    EXPECT_EQ(get(SQL_C_CHAR, 8, 0, 0, -1).states, "07009");
    EXPECT_EQ(get(SQL_C_CHAR, 8, 0, 0, 0).states, "07009") << "no bookmark on this statement";

    stmt->bookmark_value = integer(7);
    // Decides what SQL_C_DEFAULT means for column 0: as SQL_BINARY the integer 7 comes out as its
    // four bytes in memory order, 07000000, and not as a number.
    stmt->cur_ird->records[0].concise_type = SQL_BINARY; // as a result with bookmarks describes it
    EXPECT_EQ(get(SQL_C_SLONG, 8, 0, 0, 0).data, "7");
    const outcome as_default = get(SQL_C_DEFAULT, 8, 2, SQL_C_BINARY, 0); // read afresh

    EXPECT_EQ(as_default.data, "07000000");
    EXPECT_EQ(as_default.length, 4);
}

TEST_F(DataIo, AFailedColumnEvaluationEndsTheCallWithItsOwnDiagnostic) {
    column(integer(1));
    // Stands for an evaluation that fails: it posts its diagnostic and returns no value. It finds
    // the statement through the connection because its parameters give only the record and the
    // connection. The call must then return -1 and add no state of its own, so states() is exactly
    // 22012.
    stmt->connection->services.get_deferred_column = [](DescriptorRecord*, Connection* c) -> Value* {
        Statement* s = c->statements;
        SetReturnCode(s->diag, -1);
        post_diag(s->diag, diag_state::iso("22012"), "Division by zero");
        return nullptr;
    };
    const outcome o = get(SQL_C_CHAR, 8);
    EXPECT_EQ(o.rc, -1);
    EXPECT_EQ(o.states, "22012");
}

TEST_F(DataIo, AnErrorLeavesTargetLengthAndProgressAlone) {
    column(text("abcdef"));
    EXPECT_EQ(get(SQL_C_CHAR, 3).data, "ab");
    struct refused {
        int32_t c_type;
        const char* state;
    };
    // One request whose content does not convert, one C type number that is not known and one
    // known type without a converter. None of them may write the target or the length.
    for (const refused& r : std::vector<refused>{{SQL_C_TYPE_DATE, "22008"}, {12345, "07006"}, {SQL_C_GUID, "07006"}}) {
        char buffer[8] = "keep";
        SQLLEN length = 77;
        clear();
        EXPECT_EQ(get_column_data(stmt, 1, r.c_type, 0, buffer, sizeof buffer, &length, &length, 0), -1);
        EXPECT_EQ(states(), r.state) << "C type " << r.c_type;
        EXPECT_STREQ(buffer, "keep");
        EXPECT_EQ(length, 77);
    }
    // The reads before and after use the same buffer size, so "cd" is right only if the refused
    // calls left the read position at 2.
    EXPECT_EQ(get(SQL_C_CHAR, 3).data, "cd") << "the failed calls moved the offset";
}

TEST_F(DataIo, AnUnreadableLongValueIsAnError) {
    // Long enough to live in a file, whose reads can fail.
    Value* v = long_value(VT_LONG_STRING, std::string(TV_LONG_MEMORY_LIMIT + 1, 'a'));
    column(v);
    const tv_file saved = v->long_buffer->file;
    ASSERT_NE(saved, TV_INVALID_FILE);
    // Duplicating and closing gives a descriptor number that is no longer open while the real file
    // stays open under `saved`. Nothing may open a file before the reads below, or it could
    // receive this very number and the reads would not fail.
    const int closed = dup(saved);
    close(closed);
    v->long_buffer->file = closed; // a descriptor that is no longer open
    for (int32_t c_type : {SQL_C_CHAR, SQL_C_WCHAR, SQL_C_BINARY}) {
        const outcome o = get(c_type, 16, 1);
        EXPECT_EQ(o.rc, -1) << "C type " << c_type;
        EXPECT_EQ(o.states, "HY000") << "C type " << c_type;
    }
    // The buffer gets its real descriptor back before the fixture is torn down; otherwise the open
    // file would be lost to it and a closed number left in its place.
    v->long_buffer->file = saved;
}

// value_to_c_char as query execution calls it for CAST: no length pointer.
TEST_F(DataIo, TextFormForCast) {
    char buffer[4096];
    // -0.000125 stays in plain notation, whereas 1e-7 in TextForms uses an exponent.
    EXPECT_EQ(value_to_c_char(stmt, buffer, sizeof buffer, nullptr, dbl(-0.000125)), 0);
    EXPECT_STREQ(buffer, "-0.000125");
    Value* v = text("abc");
    // Called directly, the converter gets no reset argument, so the start of the text is set by
    // hand through the read position. The statement is null in the next call, which conversion of
    // plain text must accept.
    v->retrieval_offset = 0;
    EXPECT_EQ(value_to_c_char(nullptr, buffer, sizeof buffer, nullptr, v), 0);
    EXPECT_STREQ(buffer, "abc");
}

// SQL_ATTR_MAX_LENGTH shortens what is delivered, never the value itself.
TEST_F(DataIo, MaxLengthLeavesTheValueWhole) {
    Value* v = text("abcdefgh");
    column(v);
    stmt->max_length = 3;
    EXPECT_EQ(get(SQL_C_CHAR, 64).data, "abc");
    // The limit must not be applied by cutting the stored text, or the unlimited read further down
    // could not deliver the rest.
    EXPECT_STREQ(v->data.text, "abcdefgh");
    stmt->max_length = 0;
    // Reset 1, since the limited read already counts as having delivered the value.
    EXPECT_EQ(get(SQL_C_CHAR, 64, 1).data, "abcdefgh");
}

// ---------------------------------------------------------------------------
// Record sizes

TEST(DataIoSizes, BytesOfEachSqlTypeInARecord) {
    struct size_case {
        int16_t sql_type;
        int32_t length;
        int32_t expected;
    };
    const std::vector<size_case> cases = {
        {SQL_CHAR, 10, 11},         {SQL_VARCHAR, 255, 256},      {SQL_BINARY, 4, 5},
        {SQL_VARBINARY, 0, 1},      {SQL_WCHAR, 10, 31},          {SQL_WVARCHAR, 1, 4},
        {SQL_NUMERIC, 10, 19},      {SQL_DECIMAL, 8, 19},         {SQL_INTEGER, 4, 4},
        {SQL_SMALLINT, 2, 4},       {SQL_BIT, 1, 4},              {SQL_TINYINT, 1, 4},
        {SQL_FLOAT, 8, 8},          {SQL_REAL, 4, 8},             {SQL_DOUBLE, 8, 8},
        {SQL_BIGINT, 20, 8},        {SQL_DATE, 6, 6},             {SQL_TYPE_TIME, 6, 6},
        {SQL_TIMESTAMP, 16, 16},    {SQL_TYPE_TIMESTAMP, 16, 16}, {SQL_INTERVAL_YEAR, 0, 28},
        {SQL_INTERVAL_MINUTE_TO_SECOND, 0, 28}, {SQL_LONGVARCHAR, INT32_MAX, 0},
        {SQL_LONGVARBINARY, INT32_MAX, 0}, {SQL_WLONGVARCHAR, INT32_MAX, 0}, {SQL_VARCHAR, INT32_MAX, INT32_MAX},
    };
    for (const size_case& c : cases) {
        // Only the type and octet length are filled in; the remaining fields are zero, so a size
        // that came to depend on another field would show here.
        DescriptorRecord record{};
        record.concise_type = c.sql_type;
        record.octet_length = c.length;
        EXPECT_EQ(desc_record_buffer_size(&record), c.expected) << "SQL type " << c.sql_type << " length " << c.length;
    }
}

} // namespace
