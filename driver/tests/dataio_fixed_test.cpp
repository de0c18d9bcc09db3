// Values to the fixed-size C types: integers, floating point, bit, numeric,
// date, time, timestamp and intervals, with their range and truncation
// rules.
#include "dataio_fixture.h"

#include <cmath>
#include <limits>

namespace {

// One conversion and what it must give. A table of these goes to DataIoFixed::run, which puts
// `value` in a column, reads it back as `c_type` and compares the outcome with `expected` and
// `states`. Rows fill the fields by position, so a new field belongs after `scale`; put anywhere
// earlier, it would shift the values of the existing rows.
struct fixed_case {
    const char* name;
    Value* value;
    int32_t c_type;
    const char* expected; // as `shown` renders the target; ignored on an error
    // The SQLSTATE the conversion must leave behind. It also fixes the return code, through
    // expected_rc, so a row cannot state the two separately. There is no default: a row that left
    // it out would hold a null pointer, from which expected_rc cannot build its string.
    const char* states;   // "" none
    // Passed to column() with the value. Only the rows of the Numeric test set them; the other
    // tables leave both at 0.
    int16_t precision = 0, scale = 0;
};

// Derives the return code from the state: "" gives 0, "01S07" gives 1 because the shortened value
// is still delivered, and anything else gives -1. The class of the state is not looked at, so
// "01004", a warning by its 01 prefix, counts as an error here. The interval rows that would lose
// whole minutes or months rely on that.
int expected_rc(const char* states) {
    const std::string s = states;
    if (s.empty()) return 0;
    return s == "01S07" ? 1 : -1;
}

// Shares run() among the table tests. Tests that check what a row cannot express, such as the
// header's return code or the bytes after the target, call column(), get() or get_column_data
// themselves.
class DataIoFixed : public DataIo {
protected:
    // Takes each row through column() and then get(), in that order, so that a read sees its own
    // row's value. The checks are EXPECT ones, which do not end the test: after a failing row the
    // rest still run, and the row's name in the message tells which one it was.
    void run(const std::vector<fixed_case>& cases) {
        for (const fixed_case& c : cases) {
            // The type given is SQL_VARCHAR for every row, even one that holds a date or an
            // interval, so the results must follow from the value's own kind and not from the
            // column's description.
            column(c.value, SQL_VARCHAR, c.precision, c.scale);
            const outcome o = get(c.c_type, 64, 1);
            EXPECT_EQ(o.states, c.states) << c.name;
            EXPECT_EQ(o.rc, expected_rc(c.states)) << c.name;
            // The target is compared only when a value was delivered. The "" in an error row is
            // therefore a filler and does not claim that the target was left empty.
            if (o.rc >= 0) {
                EXPECT_EQ(o.data, c.expected) << c.name;
            }
        }
    }
};

// NaN compares false with everything, so a range check of the form "below the minimum or above the
// maximum" lets it through. The Integers row that uses it expects 22003 all the same.
const double nan_value = std::numeric_limits<double>::quiet_NaN();

// Range limits apply to the truncated number, and a dropped fraction is a warning, not an error.
// The 64-bit edges are uneven for doubles: -2^63 fits, but 2^63 does not, and since INT64_MAX
// itself becomes 2^63 as a double, a plain "greater than INT64_MAX" test would miss it. An
// unsigned long takes a negative integer by its bits, -1 becoming 4294967295, while the narrower
// unsigned targets refuse it with 22003.
TEST_F(DataIoFixed, Integers) {
    // The arguments of interval() are the kind, the sign (1 for negative), then day or year, hour
    // or month, minute, second and nanoseconds. So (SQL_IS_HOUR, 1, 0, 5) is -5 hours and
    // (SQL_IS_MONTH, 0, 0, 14) is 14 months. A single-field interval converts to its one number;
    // one with several fields has no single number and gives 07006.
    run({
        {"double truncated toward zero", dbl(2.5), SQL_C_SLONG, "2", "01S07"},
        {"negative double truncated toward zero", dbl(-2.5), SQL_C_SLONG, "-2", "01S07"},
        {"whole double", dbl(-7.0), SQL_C_SLONG, "-7", ""},
        {"double beyond 32 bits", dbl(3e9), SQL_C_SLONG, "", "22003"},
        {"NaN", dbl(nan_value), SQL_C_SLONG, "", "22003"},
        {"double in an unsigned byte", dbl(200.0), SQL_C_UTINYINT, "200", ""},
        {"double beyond an unsigned byte", dbl(256.0), SQL_C_UTINYINT, "", "22003"},
        {"negative double to an unsigned byte", dbl(-1.0), SQL_C_UTINYINT, "", "22003"},
        {"double of 2^63 to a 64-bit integer", dbl(9223372036854775808.0), SQL_C_SBIGINT, "", "22003"},
        {"double of -2^63 to a 64-bit integer", dbl(-9223372036854775808.0), SQL_C_SBIGINT, "-9223372036854775808", ""},
        {"bigint beyond a short", bigint(40000), SQL_C_SSHORT, "", "22003"},
        {"bigint in an unsigned short", bigint(40000), SQL_C_USHORT, "40000", ""},
        {"bigint beyond 32 bits", bigint(1LL << 32), SQL_C_ULONG, "", "22003"},
        {"bigint beyond a signed byte", bigint(-129), SQL_C_STINYINT, "", "22003"},
        {"negative integer to an unsigned long keeps its bits", integer(-1), SQL_C_ULONG, "4294967295", ""},
        {"negative integer to an unsigned short", integer(-1), SQL_C_USHORT, "", "22003"},
        {"integer to a 64-bit integer", integer(INT32_MIN), SQL_C_SBIGINT, "-2147483648", ""},
        {"largest integer", integer(INT32_MAX), SQL_C_SLONG, "2147483647", ""},
        {"bigint at the 32-bit bottom", bigint(INT32_MIN), SQL_C_SLONG, "-2147483648", ""},
        {"bigint beyond 32 signed bits", bigint(int64_t{INT32_MAX} + 1), SQL_C_SLONG, "", "22003"},
        {"bigint below 32 signed bits", bigint(int64_t{INT32_MIN} - 1), SQL_C_LONG, "", "22003"},
        {"largest bigint", bigint(INT64_MAX), SQL_C_SBIGINT, "9223372036854775807", ""},
        {"smallest bigint", bigint(INT64_MIN), SQL_C_SBIGINT, "-9223372036854775808", ""},
        {"bit", bit(1), SQL_C_STINYINT, "1", ""},
        {"text read as atol reads it", text("  -12abc"), SQL_C_SLONG, "-12", ""},
        {"text without a number", text("xyz"), SQL_C_SLONG, "0", ""},
        // A text that spells a number is that number, as a decimal's text
        // (1.2E+3, 1E-30) reads.
        {"text with an exponent", text("1.2E+3"), SQL_C_SLONG, "1200", ""},
        {"text with a fraction", text(" 12.7 "), SQL_C_SLONG, "12", "01S07"},
        {"text of a tiny number", text("1E-30"), SQL_C_SLONG, "0", "01S07"},
        {"text beyond 64 bits by its exponent", text("1E+30"), SQL_C_SBIGINT, "", "22003"},
        {"text below every scale", text("-1E-300"), SQL_C_SLONG, "0", "01S07"},
        {"text beyond 32 bits", text("3000000000"), SQL_C_SLONG, "", "22003"},
        {"negative text to an unsigned long keeps its bits", text("-1"), SQL_C_ULONG, "4294967295", ""},
        {"text of a 64-bit number", text("5000000000"), SQL_C_SBIGINT, "5000000000", ""},
        {"text beyond 64 bits", text("99999999999999999999"), SQL_C_SBIGINT, "", "22003"},
        {"text beyond a short", text("40000"), SQL_C_SSHORT, "", "22003"},
        // A fraction dropped is told as a double's is.
        {"numeric drops its fraction", numeric("-12.7"), SQL_C_SLONG, "-12", "01S07"},
        {"numeric with zeros after the point", numeric("12.000"), SQL_C_SLONG, "12", ""},
        {"numeric beyond a short", numeric("70000"), SQL_C_SSHORT, "", "22003"},
        {"numeric beyond 64 bits", numeric("100000000000000000000"), SQL_C_SBIGINT, "", "22003"},
        {"negative hour interval", interval(SQL_IS_HOUR, 1, 0, 5), SQL_C_SLONG, "-5", ""},
        {"negative hour interval to unsigned", interval(SQL_IS_HOUR, 1, 0, 5), SQL_C_USHORT, "", "22003"},
        {"month interval", interval(SQL_IS_MONTH, 0, 0, 14), SQL_C_SSHORT, "14", ""},
        {"second interval drops its fraction", interval(SQL_IS_SECOND, 0, 0, 0, 0, 5, 500000000), SQL_C_SLONG, "5",
         "01S07"},
        {"interval field beyond 32 signed bits", interval(SQL_IS_DAY, 0, 3000000000u), SQL_C_SLONG, "", "22003"},
        {"multi-field interval", interval(SQL_IS_YEAR_TO_MONTH, 0, 1, 2), SQL_C_SLONG, "", "07006"},
        {"date", date(2021, 1, 1), SQL_C_SLONG, "", "07006"},
        {"binary", binary({1}), SQL_C_SBIGINT, "", "07006"},
    });
}

// A float target reports lost digits and overflow, a double target neither: 0.1 as a float gives
// 01S07 and 1e39 gives 22003, yet the text "-1e999" becomes -inf in a double with no state. Floats
// are shown with nine significant digits and doubles with seventeen, enough to tell neighbouring
// values apart, hence 0.100000001 and -0.10000000000000001.
TEST_F(DataIoFixed, FloatingPointAndBit) {
    // A bit is checked before the value is narrowed. -0.5 would truncate to 0 but is refused for
    // its sign, and 256 is refused although its low byte is 0, so a cast to a byte ahead of the
    // check would turn that error into a plain 0.
    run({
        {"double to float, rounded", dbl(0.1), SQL_C_FLOAT, "0.100000001", "01S07"},
        {"double to float, exact", dbl(0.5), SQL_C_FLOAT, "0.5", ""},
        {"double beyond float", dbl(1e39), SQL_C_FLOAT, "", "22003"},
        {"text beyond float", text("1e39"), SQL_C_FLOAT, "", "22003"},
        {"integer to float", integer(7), SQL_C_FLOAT, "7", ""},
        {"text read as atof reads it", text(" 1.5e3xyz"), SQL_C_DOUBLE, "1500", ""},
        {"text beyond a double", text("-1e999"), SQL_C_DOUBLE, "-inf", ""},
        {"text below a double", text("1e-999"), SQL_C_DOUBLE, "0", ""},
        {"numeric to double", numeric("-2.25"), SQL_C_DOUBLE, "-2.25", ""},
        {"double as it is", dbl(-0.1), SQL_C_DOUBLE, "-0.10000000000000001", ""},
        {"infinite double as it is", dbl(-HUGE_VAL), SQL_C_DOUBLE, "-inf", ""},
        {"integer to double", integer(INT32_MIN), SQL_C_DOUBLE, "-2147483648", ""},
        {"bigint to double", bigint(1LL << 53), SQL_C_DOUBLE, "9007199254740992", ""},
        {"date to double", date(2021, 1, 1), SQL_C_DOUBLE, "", "07006"},
        {"interval to double", interval(SQL_IS_DAY, 0, 1), SQL_C_DOUBLE, "", "07006"},
        {"double 1.5 to bit", dbl(1.5), SQL_C_BIT, "1", "01S07"},
        {"double 0.5 to bit", dbl(0.5), SQL_C_BIT, "0", ""},
        {"double 2 to bit", dbl(2.0), SQL_C_BIT, "", "22003"},
        {"negative double to bit", dbl(-0.5), SQL_C_BIT, "", "22003"},
        {"integer 1 to bit", integer(1), SQL_C_BIT, "1", ""},
        {"integer 2 to bit", integer(2), SQL_C_BIT, "", "22003"},
        {"text to bit", text("0.0"), SQL_C_BIT, "0", ""},
        {"text without a number to bit", text("abc1"), SQL_C_BIT, "0", ""},
        {"numeric 1 to bit", numeric("1"), SQL_C_BIT, "1", ""},
        {"numeric 256 to bit", numeric("256"), SQL_C_BIT, "", "22003"},
        {"interval to bit", interval(SQL_IS_DAY, 0, 1), SQL_C_BIT, "", "07006"},
    });
}

// The result is shown as the number followed by its precision and scale, which come from the row's
// last two fields. A numeric source is the exception: "12.345" keeps p38 s3 although its row asks
// for 5 and 1. Text must not pass through a double on the way, since the 29 digits of the long row
// are more than a double can hold.
TEST_F(DataIoFixed, Numeric) {
    // Both rounding rows are exact ties at scale 2, settled by the even last digit: 0.125 lies
    // between 0.12 and 0.13 and gives 0.12, while -0.135 lies between -0.13 and -0.14 and gives
    // -0.14. Rounding text this way sets no state, whereas an interval's dropped fraction gives
    // 01S07.
    run({
        {"integer at the column's scale", integer(42), SQL_C_NUMERIC, "42 p10 s2", "", 10, 2},
        {"double at the column's scale", dbl(-1.25), SQL_C_NUMERIC, "-1.25 p5 s2", "", 5, 2},
        {"text at the target scale", text("3.5"), SQL_C_NUMERIC, "3.5 p4 s1", "", 4, 1},
        {"text keeps digits no double has", text("12345678901234567890.123456789"), SQL_C_NUMERIC,
         "12345678901234567890.123456789 p38 s9", "", 38, 9},
        {"text with an exponent", text("1E+30"), SQL_C_NUMERIC, "1000000000000000000000000000000 p38 s0", "", 38, 0},
        {"text rounded to the scale, ties to even", text("0.125"), SQL_C_NUMERIC, "0.12 p5 s2", "", 5, 2},
        {"text rounded up", text("-0.135"), SQL_C_NUMERIC, "-0.14 p5 s2", "", 5, 2},
        {"numeric keeps its own precision and scale", numeric("12.345"), SQL_C_NUMERIC, "12.345 p38 s3", "", 5, 1},
        {"bigint", bigint(-9000000000LL), SQL_C_NUMERIC, "-9000000000 p19 s0", "", 19, 0},
        {"day interval", interval(SQL_IS_DAY, 1, 3), SQL_C_NUMERIC, "-3 p5 s0", "", 5, 0},
        {"second interval with a fraction", interval(SQL_IS_SECOND, 0, 0, 0, 0, 4, 1), SQL_C_NUMERIC, "4 p5 s0",
         "01S07", 5, 0},
        {"infinite double", dbl(HUGE_VAL), SQL_C_NUMERIC, "", "22003", 10, 0},
        {"multi-field interval", interval(SQL_IS_DAY_TO_HOUR, 0, 1, 2), SQL_C_NUMERIC, "", "07006", 10, 0},
        {"timestamp", timestamp(2021, 1, 1, 0, 0, 0), SQL_C_NUMERIC, "", "07006", 10, 0},
    });
}

// Two kinds of failure are kept apart: 22008 for text that does not read as a valid date or time,
// and 07006 for a source kind that cannot become the target at all, such as a time to a date. Date
// text may have anything after the day, but timestamp text must be complete and end where the
// timestamp ends.
TEST_F(DataIoFixed, DatesAndTimes) {
    char today[32];
    // A time has no date of its own and takes the current one, so this expectation cannot be a
    // literal. The plain %d matches the unpadded way the results are shown, as in 2021-2-3. The
    // buffer is filled before the table is built, because the row keeps only a pointer to it.
    std::snprintf(today, sizeof today, "%d-%d-%d 4:5:6.0", current_year(), current_month(), current_day());
    // The number after the last point is a count of nanoseconds, not a decimal fraction: half a
    // second shows as 6.500000000, and 6.1 is one nanosecond past second 6. Nine digits are kept,
    // so the tenth digit of .1234567891 is dropped with 01S07. A timestamp turned into a date
    // warns only if there was a time to lose; midnight passes without a state.
    run({
        {"text date, the month's length unchecked", text("2021-02-30"), SQL_C_TYPE_DATE, "2021-2-30", ""},
        {"text date, what follows the day unread", text(" 2021-1-5xyz"), SQL_C_TYPE_DATE, "2021-1-5", ""},
        {"text date, month 13", text("2021-13-01"), SQL_C_TYPE_DATE, "", "22008"},
        {"text date, day 0", text("2021-01-00"), SQL_C_TYPE_DATE, "", "22008"},
        {"text date, year beyond 16 bits", text("99999-01-01"), SQL_C_TYPE_DATE, "", "22008"},
        {"text date, a space before a separator", text("2021 -01-01"), SQL_C_TYPE_DATE, "", "22008"},
        {"timestamp to date drops its time", timestamp(2021, 2, 3, 4, 5, 6), SQL_C_TYPE_DATE, "2021-2-3", "01S07"},
        {"timestamp to date drops its fraction", timestamp(2021, 2, 3, 0, 0, 0, 5), SQL_C_TYPE_DATE, "2021-2-3",
         "01S07"},
        {"midnight timestamp to date", timestamp(2021, 2, 3, 0, 0, 0), SQL_C_DATE, "2021-2-3", ""},
        {"time to date", time(1, 2, 3), SQL_C_TYPE_DATE, "", "07006"},
        {"text time", text("10:20:30"), SQL_C_TYPE_TIME, "10:20:30", ""},
        {"text time, hour 24", text("24:00:00"), SQL_C_TYPE_TIME, "", "22008"},
        {"text time, second 60", text("10:20:60"), SQL_C_TIME, "", "22008"},
        {"timestamp to time drops its fraction", timestamp(2021, 2, 3, 4, 5, 6, 7), SQL_C_TYPE_TIME, "4:5:6",
         "01S07"},
        {"date to time", date(2021, 2, 3), SQL_C_TYPE_TIME, "", "07006"},
        {"text timestamp", text("2021-02-03 04:05:06"), SQL_C_TYPE_TIMESTAMP, "2021-2-3 4:5:6.0", ""},
        {"text timestamp, a fraction of a second", text("2021-02-03 04:05:06.5"), SQL_C_TYPE_TIMESTAMP,
         "2021-2-3 4:5:6.500000000", ""},
        {"text timestamp, nanoseconds", text("2021-02-03 04:05:06.000000001"), SQL_C_TIMESTAMP,
         "2021-2-3 4:5:6.1", ""},
        {"text timestamp, digits below a nanosecond", text("2021-02-03 04:05:06.1234567891"),
         SQL_C_TYPE_TIMESTAMP, "2021-2-3 4:5:6.123456789", "01S07"},
        {"text timestamp, a date alone", text("2021-02-03"), SQL_C_TYPE_TIMESTAMP, "", "22008"},
        {"text timestamp, something after it", text("2021-02-03 04:05:06x"), SQL_C_TYPE_TIMESTAMP, "", "22008"},
        {"text timestamp, a point without digits", text("2021-02-03 04:05:06."), SQL_C_TYPE_TIMESTAMP, "",
         "22008"},
        {"date to timestamp", date(2021, 2, 3), SQL_C_TYPE_TIMESTAMP, "2021-2-3 0:0:0.0", ""},
        {"time to timestamp takes today", time(4, 5, 6), SQL_C_TYPE_TIMESTAMP, today, ""},
        {"integer to timestamp", integer(1), SQL_C_TYPE_TIMESTAMP, "", "07006"},
    });
}

// Shown are "t" with the interval's kind number, the sign, then years-months or days
// h:m:s.fraction. The sign stands apart from the fields, so it survives a zero in front: minus 125
// seconds reads -0 0:2:5.5. Only the leading field may exceed its usual range, so 100:30 is a
// valid hour to minute while 10:61 gives 22015.
TEST_F(DataIoFixed, Intervals) {
    // Interval sources are recomputed in the target's fields: 1 day 2 hours is 26 hours, and 1
    // year 2 months is 14 months. Losing a whole field, such as 30 minutes, is an error with
    // 01004, but losing only a fraction of a second is 01S07. A field holds 32 bits, so 100000
    // days, 8640000000 seconds, overflows with 22015. Year-month and day-time kinds never mix,
    // since a month has no fixed number of days.
    run({
        {"negative integer to days", integer(-7), SQL_C_INTERVAL_DAY, "t3 -7 0:0:0.0", ""},
        {"integer to minutes", integer(90), SQL_C_INTERVAL_MINUTE, "t5 0 0:90:0.0", ""},
        {"integer to a multi-field kind", integer(7), SQL_C_INTERVAL_DAY_TO_HOUR, "", "22015"},
        {"bigint beyond a 32-bit field", bigint(5000000000LL), SQL_C_INTERVAL_DAY, "", "22015"},
        {"bigint in a 32-bit field", bigint(-4294967295LL), SQL_C_INTERVAL_SECOND, "t6 -0 0:0:4294967295.0", ""},
        {"text to years", text("12"), SQL_C_INTERVAL_YEAR, "t1 12-0", ""},
        {"text to days, hours, minutes, seconds", text(" -3 04:05:06"), SQL_C_INTERVAL_DAY_TO_SECOND,
         "t10 -3 4:5:6.0", ""},
        {"text with a fraction", text("1:02:03.25"), SQL_C_INTERVAL_HOUR_TO_SECOND, "t12 0 1:2:3.250000000", ""},
        {"text, a leading field of any size", text("100:30"), SQL_C_INTERVAL_HOUR_TO_MINUTE, "t11 0 100:30:0.0", ""},
        {"text, minute 61", text("10:61"), SQL_C_INTERVAL_HOUR_TO_MINUTE, "", "22015"},
        {"text, month 13", text("1-13"), SQL_C_INTERVAL_YEAR_TO_MONTH, "", "22015"},
        {"text, month 0", text("1-0"), SQL_C_INTERVAL_YEAR_TO_MONTH, "", "22015"},
        {"text, leading field beyond 32 bits", text("4294967296 01"), SQL_C_INTERVAL_DAY_TO_HOUR, "", "22015"},
        {"text, something after it", text("3 04x"), SQL_C_INTERVAL_DAY_TO_HOUR, "", "22015"},
        {"day and hours to hours", interval(SQL_IS_DAY_TO_SECOND, 0, 1, 2), SQL_C_INTERVAL_HOUR,
         "t4 0 26:0:0.0", ""},
        {"day, hours and minutes to hours loses minutes", interval(SQL_IS_DAY_TO_SECOND, 0, 1, 2, 30),
         SQL_C_INTERVAL_HOUR, "", "01004"},
        {"seconds to minutes and seconds", interval(SQL_IS_SECOND, 1, 0, 0, 0, 125, 5), SQL_C_INTERVAL_MINUTE_TO_SECOND,
         "t13 -0 0:2:5.5", ""},
        {"fraction dropped by a kind ending in minutes", interval(SQL_IS_DAY_TO_SECOND, 0, 0, 1, 2, 0, 500),
         SQL_C_INTERVAL_DAY_TO_MINUTE, "t9 0 1:2:0.0", "01S07"},
        {"days beyond 32-bit seconds", interval(SQL_IS_DAY, 0, 100000), SQL_C_INTERVAL_SECOND, "", "22015"},
        {"year and month to months", interval(SQL_IS_YEAR_TO_MONTH, 1, 1, 2), SQL_C_INTERVAL_MONTH, "t2 -0-14", ""},
        {"whole years from months", interval(SQL_IS_MONTH, 0, 0, 24), SQL_C_INTERVAL_YEAR, "t1 2-0", ""},
        {"years from months that are not whole", interval(SQL_IS_YEAR_TO_MONTH, 0, 1, 2), SQL_C_INTERVAL_YEAR, "",
         "01004"},
        {"months to year and month", interval(SQL_IS_MONTH, 0, 0, 14), SQL_C_INTERVAL_YEAR_TO_MONTH, "t7 1-2", ""},
        {"year-month to a day-time kind", interval(SQL_IS_YEAR, 0, 1), SQL_C_INTERVAL_DAY, "", "07006"},
        {"day-time to a year-month kind", interval(SQL_IS_DAY, 0, 1), SQL_C_INTERVAL_YEAR, "", "07006"},
        {"double", dbl(1.0), SQL_C_INTERVAL_DAY, "", "07006"},
        {"numeric", numeric("1"), SQL_C_INTERVAL_DAY, "", "07006"},
        {"timestamp", timestamp(2021, 1, 1, 0, 0, 0), SQL_C_INTERVAL_DAY, "", "07006"},
    });
}

// The interval converter's 01S07 marks the header's return code; the other
// families' 01S07 leaves it alone.
TEST_F(DataIoFixed, ReturnCodeOfFractionalTruncation) {
    // 1 hour 2 minutes and 500 nanoseconds, read as a kind that ends in minutes: the fields fit
    // and only the fraction is lost.
    column(interval(SQL_IS_DAY_TO_SECOND, 0, 0, 1, 2, 0, 500));
    EXPECT_EQ(get(SQL_C_INTERVAL_DAY_TO_MINUTE, 64).rc, 1);
    EXPECT_EQ(stmt->diag->return_code, 1);
    // The double comes second on purpose of the check below: the header was 1 after the interval,
    // so finding 0 also shows that the earlier mark does not carry over into the next read.
    column(dbl(2.5));
    EXPECT_EQ(get(SQL_C_SLONG, 64).rc, 1);
    EXPECT_EQ(stmt->diag->return_code, 0);
}

// A fixed-size target takes its whole size whatever the buffer length says.
TEST_F(DataIoFixed, FixedSizesIgnoreTheBufferLength) {
    struct size_case {
        Value* value;
        int32_t c_type;
        // Serves twice: as the length that must be reported and as the index of the first byte
        // that must stay untouched.
        SQLLEN size;
    };
    // The sizes are those of the ODBC C structures. A timestamp is six 2-byte fields and a 4-byte
    // fraction, 16 in all; an interval is a 4-byte kind, a 2-byte sign, 2 bytes of padding and
    // five 4-byte fields, 28 in all. A new row must stay below 64, the size of the buffer, since
    // the byte after the value is read too.
    const std::vector<size_case> cases = {
        {integer(1), SQL_C_SLONG, 4},          {integer(1), SQL_C_SSHORT, 2},
        {integer(1), SQL_C_UTINYINT, 1},       {integer(1), SQL_C_SBIGINT, 8},
        {integer(1), SQL_C_FLOAT, 4},          {integer(1), SQL_C_DOUBLE, 8},
        {integer(1), SQL_C_BIT, 1},            {integer(1), SQL_C_NUMERIC, 19},
        {date(2021, 1, 1), SQL_C_TYPE_DATE, 6}, {time(1, 1, 1), SQL_C_TYPE_TIME, 6},
        {date(2021, 1, 1), SQL_C_TYPE_TIMESTAMP, 16}, {integer(1), SQL_C_INTERVAL_DAY, 28},
    };
    for (const size_case& c : cases) {
        column(c.value);
        unsigned char buffer[64];
        // A filler that none of the converted values starts with, so a changed byte shows a write
        // and an unchanged one shows that nothing was stored there.
        std::memset(buffer, 0xEE, sizeof buffer);
        SQLLEN length = 0;
        // Calls the function directly to pass a buffer length of 0, which must neither fail nor
        // shorten the value. Both length outputs go to the same variable.
        EXPECT_EQ(get_column_data(stmt, 1, c.c_type, 0, buffer, 0, &length, &length, 1), 0) << c.c_type;
        EXPECT_EQ(length, c.size) << c.c_type;
        // The first byte must have changed and the byte just past the value must not, so a target
        // left unwritten and a write that runs over are both caught. Sizes in between rest on the
        // reported length.
        EXPECT_NE(buffer[0], 0xEE) << c.c_type;
        EXPECT_EQ(buffer[c.size], 0xEE) << c.c_type;
    }
}

} // namespace
