// The date, time and interval literal parser: every form of its grammar,
// the refused ones, the error texts, and the caller's text left as it was.
#include "dataioparse.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Each test gets its own memory handle and parse context, because gtest builds a new fixture
// object for every TEST_F. Within a test the context is shared: table rows run one after another
// on it, so a row also proves that the parser works on whatever the row before left behind, a
// failed parse included.
class LiteralParser : public ::testing::Test {
protected:
    mem_handle* mem = nullptr;
    DatetimeParseContext* context = nullptr;
    // A failed ASSERT here makes gtest skip the test body but not TearDown, which then runs with
    // whichever pointers are still null.
    void SetUp() override {
        mem = tv_mem_alloc_handle(nullptr);
        ASSERT_NE(mem, nullptr);
        context = datetime_parse_context_new(mem);
        ASSERT_NE(context, nullptr);
    }
    void TearDown() override {
        // The context was created from mem, so it goes first and the handle it came from last.
        datetime_parse_context_free(context);
        tv_mem_release_handle(mem);
    }
};

// Prints all seven fields at fixed width, so one string comparison checks the whole struct. The
// fraction counts nanoseconds and is padded to nine digits: 250000000 prints as .250000000 and 5
// as .000000005. Even with every field at its widest the text fits the 64 bytes.
std::string fields(const SQL_TIMESTAMP_STRUCT& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u.%09u", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, static_cast<unsigned>(t.fraction));
    return text;
}

struct datetime_case {
    const char* text;
    // The kind the caller asks for, which need not be the form the literal is written in.
    int32_t kind;
    // 0 is success and 1 a text the grammar refuses. -1 is a well-formed literal that cannot be
    // delivered: either its form does not convert to the kind, which leaves the error text empty,
    // or a number does not fit its field, which names that number.
    int expected_rc;
    const char* expected; // fields on success, else the error text
};

TEST_F(LiteralParser, DatesTimesAndTimestamps) {
    // A timestamp narrows to its date or time half and a date widens to midnight, but a time
    // converts to neither date nor timestamp. The range rows sit where a 16-bit field would wrap:
    // 65537 would turn into month 1 and 65536 into hour 0, both plausible, so they must be
    // refused. In '2021-03-0405:06:07' the digits 0405 read as one number, so the error only shows
    // at the colon.
    const std::vector<datetime_case> cases = {
        {"{d '2021-03-04'}", DATAIO_DATE, 0, "2021-03-04 00:00:00.000000000"},
        {"{d '2021/03/04'}", DATAIO_DATE, 0, "2021-03-04 00:00:00.000000000"},
        {"{d'2021-03-04'}", DATAIO_DATE, 0, "2021-03-04 00:00:00.000000000"},
        {"{  d '2021 - 03 - 04' }", DATAIO_DATE, 0, "2021-03-04 00:00:00.000000000"},
        {"{d\t'2021-03-04'}", DATAIO_DATE, 0, "2021-03-04 00:00:00.000000000"},
        {"{d '2021-02-31'}", DATAIO_DATE, 0, "2021-02-31 00:00:00.000000000"}, // calendar checks are the caller's
        {"{d '2021-03-04'}", DATAIO_TIMESTAMP, 0, "2021-03-04 00:00:00.000000000"},
        {"{d '2021-03-04'}", DATAIO_TIME, -1, ""},
        {"{t '05:06:07'}", DATAIO_TIME, 0, "0000-00-00 05:06:07.000000000"},
        {"{t '05:06:07'}", DATAIO_DATE, -1, ""},
        {"{t '05:06:07'}", DATAIO_TIMESTAMP, -1, ""},
        {"{ts '2021-03-04 05:06:07'}", DATAIO_DATE, 0, "2021-03-04 00:00:00.000000000"},
        {"{ts '2021-03-04 05:06:07'}", DATAIO_TIME, 0, "0000-00-00 05:06:07.000000000"},
        {"{ts '2021-03-04 05:06:07'}", DATAIO_TIMESTAMP, 0, "2021-03-04 05:06:07.000000000"},
        {"{ts '2021-03-04 05:06:07.25'}", DATAIO_TIMESTAMP, 0, "2021-03-04 05:06:07.250000000"},
        {"{ts '2021-03-04 05:06:07.000000005'}", DATAIO_TIMESTAMP, 0, "2021-03-04 05:06:07.000000005"},
        {"{ts '2021/03/04\t05:06:07.5'}", DATAIO_TIMESTAMP, 0, "2021-03-04 05:06:07.500000000"},
        // Refused: wrong letter case, missing or extra parts, fields that do
        // not fit their slots, more than nanoseconds.
        {"{D '2021-03-04'}", DATAIO_DATE, 1, "syntax error near '{'"},
        {"{TS '2021-03-04 05:06:07'}", DATAIO_TIMESTAMP, 1, "syntax error near '{'"},
        {"{d '2021-03'}", DATAIO_DATE, 1, "syntax error near '''"},
        {"{d '2021-03-04'", DATAIO_DATE, 1, "syntax error near ''"},
        {"{d '2021-03-04'} x", DATAIO_DATE, 1, "syntax error near 'x'"},
        {"{d '2021.03.04'}", DATAIO_DATE, 1, "syntax error near '.'"},
        {"{ts '2021-03-04'}", DATAIO_TIMESTAMP, 1, "syntax error near '''"},
        {"{ts '2021-03-0405:06:07'}", DATAIO_TIMESTAMP, 1, "syntax error near ':'"},
        {"{t '05:06:07.5'}", DATAIO_TIME, 1, "syntax error near '.'"},
        {"{ts '2021-03-04 05:06:07.'}", DATAIO_TIMESTAMP, 1, "syntax error near '''"},
        {"{d '99999-01-01'}", DATAIO_DATE, -1, "Invalid DATE literal near '99999'"},
        {"{d '2021-65537-01'}", DATAIO_DATE, -1, "Invalid DATE literal near '65537'"},
        {"{t '65536:00:00'}", DATAIO_TIME, -1, "Invalid TIME literal near '65536'"},
        {"{ts '2021-03-04 05:06:07.1234567891'}", DATAIO_TIMESTAMP, -1,
         "Invalid TIMESTAMP literal near '1234567891'"},
        {"2021-03-04", DATAIO_DATE, 1, "syntax error near '2021'"},
        {"", DATAIO_DATE, 1, "syntax error near ''"},
    };
    for (const datetime_case& c : cases) {
        // Zeroed for each row, so no field can carry over from an earlier row into the comparison.
        SQL_TIMESTAMP_STRUCT t{};
        int rc = parse_datetime_literal(context, c.text, &t, c.kind);
        std::string got = rc == 0 ? fields(t) : context->error_text;
        EXPECT_EQ(rc, c.expected_rc) << c.text << " as kind " << c.kind << ": " << got;
        EXPECT_EQ(got, c.expected) << c.text << " as kind " << c.kind;
    }
}

// Has no kind member, since every row is parsed as DATAIO_INTERVAL.
struct interval_case {
    const char* text;
    int expected_rc;
    const char* expected; // the interval's literal text on success, else the error text
};

TEST_F(LiteralParser, Intervals) {
    // Expected texts are in normal form: a plus sign goes, '1-2' becomes '1-02', a missing last
    // field is filled in ('4' gives '4-00') and SPACE turns into a blank. Without a stated
    // precision the leading field holds two digits, so '100' needs DAY(3). The token in a -1 error
    // tells the stage: a number too big to store is named itself, as 4294967301, which would wrap
    // to 5 in 32 bits, while a broken interval rule is reported at the closing brace.
    const std::vector<interval_case> cases = {
        {"{INTERVAL '5' YEAR}", 0, "INTERVAL '5' YEAR"},
        {"{INTERVAL '7' MONTH}", 0, "INTERVAL '7' MONTH"},
        {"{INTERVAL -'5' DAY}", 0, "INTERVAL -'5' DAY"},
        {"{INTERVAL +'5' MINUTE}", 0, "INTERVAL '5' MINUTE"},
        {"{INTERVAL '100' DAY(3)}", 0, "INTERVAL '100' DAY(3)"},
        {"{INTERVAL '1-2' YEAR TO MONTH}", 0, "INTERVAL '1-02' YEAR TO MONTH"},
        {"{INTERVAL '4' YEAR TO MONTH}", 0, "INTERVAL '4-00' YEAR TO MONTH"},
        {"{INTERVAL '3 SPACE 4' DAY TO HOUR}", 0, "INTERVAL '3 04' DAY TO HOUR"},
        {"{INTERVAL -'3 SPACE 04:05' DAY TO MINUTE}", 0, "INTERVAL -'3 04:05' DAY TO MINUTE"},
        {"{INTERVAL '3 04:05' DAY TO MINUTE}", 0, "INTERVAL '3 04:05' DAY TO MINUTE"},
        {"{INTERVAL '3 04:05:06.5' DAY TO SECOND}", 0, "INTERVAL '3 04:05:06.5' DAY TO SECOND"},
        {"{INTERVAL '3 space 04:05:06' DAY TO SECOND}", 0, "INTERVAL '3 04:05:06' DAY TO SECOND"},
        {"{INTERVAL '10:20' HOUR TO MINUTE}", 0, "INTERVAL '10:20' HOUR TO MINUTE"},
        {"{INTERVAL '10:20:30.5' HOUR TO SECOND}", 0, "INTERVAL '10:20:30.5' HOUR TO SECOND"},
        {"{INTERVAL '20:30' MINUTE TO SECOND}", 0, "INTERVAL '20:30' MINUTE TO SECOND"},
        {"{INTERVAL '20:30.5' MINUTE TO SECOND}", 0, "INTERVAL '20:30.5' MINUTE TO SECOND"},
        {"{INTERVAL '20:.5' MINUTE TO SECOND}", 0, "INTERVAL '20:00.5' MINUTE TO SECOND"},
        {"{INTERVAL '1.05' SECOND}", 0, "INTERVAL '1.05' SECOND"},
        {"{INTERVAL '12.345' SECOND}", 0, "INTERVAL '12.345' SECOND"},
        {"{INTERVAL '.5' SECOND}", 0, "INTERVAL '0.5' SECOND"},
        {"{INTERVAL '5.' SECOND}", 0, "INTERVAL '5' SECOND"},
        {"{INTERVAL '5.25' SECOND(2,3)}", 0, "INTERVAL '5.25' SECOND(2,3)"},
        {"{INTERVAL '5' second (2)}", 0, "INTERVAL '5' SECOND"},
        {"{INTERVAL\n'5'\tDAY}", 0, "INTERVAL '5' DAY"},
        // Refused by the grammar.
        {"{interval '5' DAY}", 1, "syntax error near '{'"},
        {"{INTERVAL '5' DAYS}", 1, "syntax error near 'DAYS'"},
        {"{INTERVAL '5' SECOND TO MINUTE}", 1, "syntax error near 'TO'"},
        {"{INTERVAL '.' SECOND}", 1, "syntax error near '''"},
        {"{INTERVAL '1:2:3:4' HOUR TO SECOND}", 1, "syntax error near ':'"},
        {"{INTERVAL '5' DAY} x", 1, "syntax error near 'x'"},
        {"{INTERVAL '5' DAY x}", 1, "syntax error near 'x'"},
        {"{INTERVAL '5' DAY", 1, "syntax error near ''"},
        // Valid grammar, no valid interval.
        {"{INTERVAL '100' DAY}", -1, "Invalid INTERVAL literal near '}'"},
        {"{INTERVAL '1-12' YEAR TO MONTH}", -1, "Invalid INTERVAL literal near '}'"},
        {"{INTERVAL '1 25' DAY TO HOUR}", -1, "Invalid INTERVAL literal near '}'"},
        {"{INTERVAL '1-2' DAY TO HOUR}", -1, "Invalid INTERVAL literal near '}'"},
        {"{INTERVAL '12.1234567' SECOND}", -1, "Invalid INTERVAL literal near '}'"},
        {"{INTERVAL '5' YEAR TO DAY}", -1, "Invalid INTERVAL literal near '}'"},
        {"{INTERVAL '4294967301' DAY(10)}", -1, "Invalid INTERVAL literal near '4294967301'"},
        {"{INTERVAL '1.1234567891' SECOND}", -1, "Invalid INTERVAL literal near '1234567891'"},
    };
    for (const interval_case& c : cases) {
        Value out{};
        // Set before the call because the check after a successful parse expects the kind to be
        // unchanged.
        out.kind = NODE_VALUE;
        // The last argument decides what the output pointer must point to: a Value for
        // DATAIO_INTERVAL, a SQL_TIMESTAMP_STRUCT for the date and time kinds.
        int rc = parse_datetime_literal(context, c.text, &out, DATAIO_INTERVAL);
        char text[128] = "";
        std::string got = rc == 0 ? interval_as_text(&out, text, sizeof text, 1) : context->error_text;
        EXPECT_EQ(rc, c.expected_rc) << c.text << ": " << got;
        EXPECT_EQ(got, c.expected) << c.text;
        if (rc == 0) {
            int32_t code = out.data.interval.interval_type;
            // Codes 1, 2 and 7 belong to VT_INTERVAL_YM and any other to VT_INTERVAL_DS, so the
            // value's type has to agree with the interval code stored inside it.
            EXPECT_EQ(out.type, (code == 1 || code == 2 || code == 7) ? VT_INTERVAL_YM : VT_INTERVAL_DS) << c.text;
            EXPECT_EQ(out.kind, NODE_VALUE) << c.text;
        }
    }
}

// Reads the stored numbers directly instead of through the text form. The fraction is in
// nanoseconds, so .345 must be 345 * 1000000 = 345000000; a rounding slip to 344999999 would fail.
TEST_F(LiteralParser, SecondsFractionIsExact) {
    Value out{};
    ASSERT_EQ(parse_datetime_literal(context, "{INTERVAL '12.345' SECOND}", &out, DATAIO_INTERVAL), 0);
    EXPECT_EQ(out.data.interval.intval.day_second.second, 12u);
    EXPECT_EQ(out.data.interval.intval.day_second.fraction, 345000000u);
}

TEST_F(LiteralParser, CallersTextIsNotWritten) {
    // Control characters read as blanks, but the caller's buffer (an
    // application's, or a value others share) keeps them.
    char text[] = "{ts\t'2021-03-04\n05:06:07'}";
    // Copied before the parse, as the comparison needs the original bytes. The text is a writable
    // array, so a stray write would show up as a difference, and an inserted terminator as a
    // shorter string.
    const std::string before = text;
    SQL_TIMESTAMP_STRUCT t{};
    ASSERT_EQ(parse_datetime_literal(context, text, &t, DATAIO_TIMESTAMP), 0);
    EXPECT_EQ(fields(t), "2021-03-04 05:06:07.000000000");
    EXPECT_EQ(std::string(text), before);
}

// The order of the parses matters: a failure first leaves an error text, then a success on the
// same context must clear it.
TEST_F(LiteralParser, ContextServesSeveralParsesAndKeepsTheLastError) {
    SQL_TIMESTAMP_STRUCT t{};
    EXPECT_EQ(parse_datetime_literal(context, "{d 'x'}", &t, DATAIO_DATE), 1);
    EXPECT_STREQ(context->error_text, "syntax error near 'x'");
    EXPECT_EQ(parse_datetime_literal(context, "{d '2000-01-02'}", &t, DATAIO_DATE), 0);
    EXPECT_STREQ(context->error_text, "");
    // Fatal on null because the next line dereferences it.
    ASSERT_NE(context->result, nullptr);
    EXPECT_EQ(context->result->type, VT_DATE);
    // A long token is cut to the error text's size, never written past it.
    std::string long_word = "{d " + std::string(1000, 'x') + "}";
    EXPECT_EQ(parse_datetime_literal(context, long_word.c_str(), &t, DATAIO_DATE), 1);
    // Equality means the buffer is filled up to its terminator. This relies on error_text being an
    // array, so that sizeof gives its capacity, and on the full message, 19 + 1000 + 1 = 1020
    // characters, being at least as long as the buffer can hold. A much larger buffer would need a
    // longer word.
    EXPECT_EQ(std::string(context->error_text).size(), sizeof context->error_text - 1);
}

} // namespace
