// The grammar of date, time, timestamp and interval escapes, read by
// recursive descent. The language is fixed and has no recursion, so the
// parse never needs more than a handful of frames.
#include "dataioparse.h"

#include "literals.h"
#include "sql92parse.h"
#include "dataiolex.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Heads of the messages for a number that is too large, a fraction that is too long, or an
// interval that cannot be built. A wrong token is reported as "syntax error" instead, and fail()
// appends the offending token to either.
constexpr const char invalid_date[] = "Invalid DATE literal";
constexpr const char invalid_time[] = "Invalid TIME literal";
constexpr const char invalid_timestamp[] = "Invalid TIMESTAMP literal";
constexpr const char invalid_interval[] = "Invalid INTERVAL literal";

// A field that does not fit its 16-bit slot is refused here rather than
// cut, since a cut value (month 65537 read as 1) would pass every later
// check. Fractions are nanoseconds, so at most nine digits.
constexpr uint32_t year_limit = 32767;
constexpr uint32_t field_limit = 65535;
// Interval numbers are kept in int32_t members, so this bound is what makes the casts from
// uint32_t lossless.
constexpr uint32_t interval_number_limit = INT32_MAX;
constexpr size_t fraction_digit_limit = 9;

// Recursive descent with one token of lookahead: token_ is the next token not yet consumed, and
// each rule starts by looking at it. A rule that returns false or null has already recorded its
// failure through fail(), so callers pass the result up without reporting again.
class literal_parser {
public:
    // The scanner and its tokens are views into text, so the characters must outlive the parser.
    // The first advance() primes token_, which the rules expect to be loaded.
    literal_parser(DatetimeParseContext* context, std::string_view text) : context_(context) {
        dataio_scan_start(&scanner_, text);
        advance();
    }

    // 0 with the context's result set, or the failure with its error text.
    int32_t run() {
        Value* v = literal();
        // A null value implies that status_ is no longer DATAIO_OK. The context's result is left
        // as it was in that case.
        if (!v) return status_;
        context_->result = v;
        return DATAIO_OK;
    }

private:
    DatetimeParseContext* context_;
    dataio_scanner scanner_{};
    dataio_token token_{};
    int32_t status_ = DATAIO_OK;

    void advance() { token_ = dataio_next_token(&scanner_); }
    bool at_char(char c) const { return token_.kind == DT_CHAR && token_.ch == c; }

    // Only the first failure is kept, so an outer rule that fails afterwards cannot replace the
    // more exact message. The token is not null-terminated, hence the length given to "%.*s"; at
    // the end of the input it is empty and the text reads "syntax error near ''". A long token is
    // cut to fit error_text. Returning false lets callers write "return fail(...)".
    bool fail(int32_t status, const char* message) {
        if (status_ == DATAIO_OK) {
            status_ = status;
            std::snprintf(context_->error_text, sizeof context_->error_text, "%s near '%.*s'", message,
                          static_cast<int>(token_.text.size()), token_.text.data());
        }
        return false;
    }
    bool syntax_error() { return fail(DATAIO_SYNTAX, "syntax error"); }
    bool out_of_memory() { return fail(DATAIO_EXHAUSTED, "memory exhausted"); }

    // On a mismatch the token stays in place, because fail() quotes it.
    bool take(dataio_token_kind kind) {
        if (token_.kind != kind) return syntax_error();
        advance();
        return true;
    }
    bool take_char(char c) {
        if (!at_char(c)) return syntax_error();
        advance();
        return true;
    }
    // Each call accepts either sign by itself, so '2024-01/02' is read as a date.
    bool separator() {
        if (!at_char('-') && !at_char('/')) return syntax_error();
        advance();
        return true;
    }

    // Reads one unsigned number. If digits is given, it receives the text as written, leading
    // zeros included. The token is consumed only on success, so a number over the limit is the one
    // quoted in the error.
    bool integer(uint32_t limit, const char* invalid, uint32_t* out, std::string* digits = nullptr) {
        if (token_.kind != DT_INTEGER) return syntax_error();
        uint64_t v = 0;
        for (char c : token_.text) {
            v = v * 10 + static_cast<uint64_t>(c - '0');
            // Testing after each digit keeps v from overflowing however long the token is: v never
            // exceeds a 32-bit limit before the next multiplication. With limit 65535, "65537"
            // passes as 6, 65, 655 and 6553 and is refused at the last digit.
            if (v > limit) return fail(DATAIO_INVALID, invalid);
        }
        *out = static_cast<uint32_t>(v);
        if (digits) digits->assign(token_.text);
        advance();
        return true;
    }

    // The digits after a point, as nanoseconds: ".25" is 250,000,000.
    bool fraction(const char* invalid, uint32_t* nanoseconds) {
        if (token_.kind != DT_INTEGER) return syntax_error();
        // This must come before the resize, which would otherwise cut a tenth digit silently. Nine
        // digits give at most 999,999,999, which fits in 32 bits.
        if (token_.text.size() > fraction_digit_limit) return fail(DATAIO_INVALID, invalid);
        std::string nine(token_.text);
        nine.resize(fraction_digit_limit, '0');
        *nanoseconds = static_cast<uint32_t>(std::strtoul(nine.c_str(), nullptr, 10));
        advance();
        return true;
    }

    // Sets only the type and length; the caller fills in the data member that matches the type.
    Value* new_value(int32_t type, int32_t length) {
        Value* v = NewValue(context_->memory, 0);
        if (!v) {
            out_of_memory();
            return nullptr;
        }
        v->type = type;
        v->length = length;
        return v;
    }

    // Nodes come from the context's memory and no failure path here frees them, so a rule can
    // simply return null halfway through.
    template <class Node>
    Node* new_node(int32_t kind) {
        Node* n = static_cast<Node*>(newNode(sizeof(Node), kind, context_->memory));
        if (!n) out_of_memory();
        return n;
    }

    // Shared by DATE and TIMESTAMP, with invalid naming the one being read. Only the fit into the
    // 16-bit slots is tested here, so month 13 gets through and month 65536 does not. The
    // structure is written after all three numbers have been read.
    bool date_fields(const char* invalid, SQL_TIMESTAMP_STRUCT* t) {
        uint32_t y, m, d;
        if (!integer(year_limit, invalid, &y) || !separator() || !integer(field_limit, invalid, &m) || !separator() ||
            !integer(field_limit, invalid, &d))
            return false;
        t->year = static_cast<SQLSMALLINT>(y);
        t->month = static_cast<SQLUSMALLINT>(m);
        t->day = static_cast<SQLUSMALLINT>(d);
        return true;
    }

    bool time_fields(const char* invalid, SQL_TIMESTAMP_STRUCT* t) {
        uint32_t h, m, s;
        if (!integer(field_limit, invalid, &h) || !take_char(':') || !integer(field_limit, invalid, &m) ||
            !take_char(':') || !integer(field_limit, invalid, &s))
            return false;
        t->hour = static_cast<SQLUSMALLINT>(h);
        t->minute = static_cast<SQLUSMALLINT>(m);
        t->second = static_cast<SQLUSMALLINT>(s);
        return true;
    }

    Value* date() {
        // A timestamp structure serves as scratch space so that the field readers can be shared;
        // only the date part is copied out.
        SQL_TIMESTAMP_STRUCT t{};
        if (!take(DT_QUOTE) || !date_fields(invalid_date, &t) || !take(DT_QUOTE)) return nullptr;
        Value* v = new_value(VT_DATE, 6);
        if (v) v->data.date = {t.year, t.month, t.day};
        return v;
    }

    Value* time() {
        SQL_TIMESTAMP_STRUCT t{};
        if (!take(DT_QUOTE) || !time_fields(invalid_time, &t) || !take(DT_QUOTE)) return nullptr;
        Value* v = new_value(VT_TIME, 6);
        if (v) v->data.time = {t.hour, t.minute, t.second};
        return v;
    }

    // The blank between the day and the hour went with the day's number.
    Value* timestamp() {
        SQL_TIMESTAMP_STRUCT t{};
        if (!take(DT_QUOTE) || !date_fields(invalid_timestamp, &t) || !time_fields(invalid_timestamp, &t))
            return nullptr;
        // The fraction is optional, but a point must be followed by digits: '... 03:04:05.' is
        // refused here, while interval seconds may end in a point.
        if (at_char('.')) {
            advance();
            uint32_t ns;
            if (!fraction(invalid_timestamp, &ns)) return nullptr;
            t.fraction = ns;
        }
        if (!take(DT_QUOTE)) return nullptr;
        Value* v = new_value(VT_TIMESTAMP, 16);
        if (v) v->data.timestamp = t;
        return v;
    }

    // seconds: INTEGER | INTEGER "." | "." INTEGER | INTEGER "." INTEGER.
    // The digits after the point are passed on as written, leading zeros
    // included, so '1.05' is one second and 50 milliseconds.
    Value* exact_seconds(const std::string& integer_digits) {
        std::string fraction_digits = "0";
        // No digits after the point is accepted, and "5." becomes "5" and "0". A caller that has
        // no whole part must check for digits itself first.
        if (token_.kind == DT_INTEGER) {
            if (token_.text.size() > fraction_digit_limit) {
                fail(DATAIO_INVALID, invalid_interval);
                return nullptr;
            }
            fraction_digits.assign(token_.text);
            advance();
        }
        Value* v = make_exact_numeric(integer_digits.c_str(), fraction_digits.c_str(), context_->memory);
        if (!v) out_of_memory();
        return v;
    }

    // Continues after a whole number that has already been consumed: "12" becomes an integer
    // literal, while "12.5" becomes an exact numeric made from "12" and "5".
    Value* seconds_after(const std::string& integer_digits) {
        if (at_char('.')) {
            advance();
            return exact_seconds(integer_digits);
        }
        Value* v = make_integer_literal(integer_digits.c_str(), context_->memory);
        if (!v) out_of_memory();
        return v;
    }

    Value* seconds() {
        if (at_char('.')) {
            advance();
            // Without this test a lone "." would be read as zero seconds, since exact_seconds()
            // accepts missing digits.
            if (token_.kind != DT_INTEGER) {
                syntax_error();
                return nullptr;
            }
            return exact_seconds("0");
        }
        std::string digits;
        // The number is read only for its range check; the value is built from the digits.
        uint32_t ignored;
        if (!integer(interval_number_limit, invalid_interval, &ignored, &digits)) return nullptr;
        return seconds_after(digits);
    }

    // Reads the quoted part before the qualifier is known, so it records the shape and not the
    // meaning: '5:10' may be hours and minutes or minutes and seconds, and is stored as first 5,
    // second 10. integer_count counts the numbers in first and second, leaving out the day and
    // anything stored in seconds.
    IntervalFieldsNode* interval_body() {
        auto* f = new_node<IntervalFieldsNode>(PN_INTERVAL_FIELDS);
        if (!f) return nullptr;
        auto number = [&](int32_t* out, std::string* digits = nullptr) {
            uint32_t v;
            if (!integer(interval_number_limit, invalid_interval, &v, digits)) return false;
            *out = static_cast<int32_t>(v);
            return true;
        };
        if (at_char('.')) return (f->seconds = seconds()) ? f : nullptr;

        // The digits are kept because only the next token tells whether this number is a field or
        // the whole part of the seconds.
        std::string a_digits;
        if (!number(&f->first, &a_digits)) return nullptr;
        if (at_char('.')) {
            f->first = 0; // the number is the seconds' whole part
            return (f->seconds = seconds_after(a_digits)) ? f : nullptr;
        }

        if (at_char(':')) {
            advance();
            // '5:.5' gives first 5 and seconds 0.5, with one integer counted.
            if (at_char('.')) {
                f->integer_count = 1;
                return (f->seconds = seconds()) ? f : nullptr;
            }
            std::string b_digits;
            int32_t b;
            if (!number(&b, &b_digits)) return nullptr;
            if (at_char(':')) {
                advance();
                f->second = b;
                f->integer_count = 2;
                return (f->seconds = seconds()) ? f : nullptr;
            }
            // '5:10.5' shows only at the point that 10 belongs to the seconds, so it goes there by
            // its digits and second is not set.
            if (at_char('.')) {
                f->integer_count = 1;
                return (f->seconds = seconds_after(b_digits)) ? f : nullptr;
            }
            f->second = b;
            f->integer_count = 2;
            return f;
        }

        // d SPACE h..., or the published form in which a blank alone parts
        // the day from the hour.
        if (token_.kind == DT_SPACE || token_.kind == DT_INTEGER) {
            if (token_.kind == DT_SPACE) advance();
            // The number already read turns out to be the day, so it is moved before first is
            // overwritten with the hour. '3 04:05:06' ends as day 3, first 4, second 5,
            // integer_count 2 and seconds 6.
            f->day = f->first;
            f->day_present = 1;
            if (!number(&f->first)) return nullptr;
            f->integer_count = 1;
            if (!at_char(':')) return f;
            advance();
            if (!number(&f->second)) return nullptr;
            f->integer_count = 2;
            // Seconds are read here only after a second colon. In '3 04:05.5' the point is left
            // over, and interval() refuses it where it expects the closing quote.
            if (!at_char(':')) return f;
            advance();
            return (f->seconds = seconds()) ? f : nullptr;
        }

        if (at_char('-')) {
            advance();
            if (!number(&f->second)) return nullptr;
            f->integer_count = 2;
            f->year_month = 1;
            return f;
        }
        f->integer_count = 1;
        return f;
    }

    // Returns 0 for a token that names no field. SECOND is left out because qualifier() gives it
    // different codes when it stands alone and when it ends a range.
    static int32_t start_code(dataio_token_kind kind) {
        switch (kind) {
        case DT_YEAR: return IF_YEAR;
        case DT_MONTH: return IF_MONTH;
        case DT_DAY: return IF_DAY;
        case DT_HOUR: return IF_HOUR;
        case DT_MINUTE: return IF_MINUTE;
        default: return 0;
        }
    }

    // precision: empty | "(" INTEGER ")"
    bool precision(int32_t* out) {
        *out = 0;
        // The clause is optional; without it the precision stays 0 and no token is consumed.
        if (!at_char('(')) return true;
        advance();
        uint32_t p;
        if (!integer(interval_number_limit, invalid_interval, &p) || !take_char(')')) return false;
        *out = static_cast<int32_t>(p);
        return true;
    }

    IntervalFieldNode* field_node(int32_t code) {
        auto* n = new_node<IntervalFieldNode>(PN_INTERVAL_FIELD);
        if (n) n->field = code;
        return n;
    }

    // Fills either single, for one field, or start and end, for a range. The order of the two
    // fields is not checked here, so MINUTE TO DAY also yields a node.
    IntervalQualifierNode* qualifier() {
        auto* q = new_node<IntervalQualifierNode>(PN_INTERVAL_QUALIFIER);
        if (!q) return nullptr;
        if (token_.kind == DT_SECOND) {
            advance();
            IntervalFieldNode* single = field_node(IF_SECOND_SINGLE);
            if (!single) return nullptr;
            // SECOND alone may carry two numbers: SECOND(2,3) has precision 2 and scale 3, and
            // SECOND(2) has scale 0.
            if (at_char('(')) {
                advance();
                auto* clause = new_node<PrecisionNode>(PN_PRECISION);
                uint32_t p, s = 0;
                if (!clause || !integer(interval_number_limit, invalid_interval, &p)) return nullptr;
                if (at_char(',')) {
                    advance();
                    if (!integer(interval_number_limit, invalid_interval, &s)) return nullptr;
                }
                if (!take_char(')')) return nullptr;
                clause->precision = static_cast<int32_t>(p);
                clause->scale = static_cast<int32_t>(s);
                single->clause = clause;
            }
            q->single = single;
            return q;
        }

        int32_t code = start_code(token_.kind);
        if (!code) {
            syntax_error();
            return nullptr;
        }
        advance();
        IntervalFieldNode* start = field_node(code);
        if (!start || !precision(&start->precision)) return nullptr;
        if (token_.kind != DT_TO) {
            q->single = start;
            return q;
        }
        advance();
        IntervalFieldNode* end;
        if (token_.kind == DT_SECOND) {
            advance();
            if (!(end = field_node(IF_SECOND_END)) || !precision(&end->precision)) return nullptr;
        } else if (int32_t end_code = start_code(token_.kind)) {
            // An end field other than SECOND takes no precision, so in "DAY TO HOUR(2)" the
            // parenthesis is left over and interval() refuses it.
            advance();
            if (!(end = field_node(end_code))) return nullptr;
        } else {
            syntax_error();
            return nullptr;
        }
        q->start = start;
        q->end = end;
        return q;
    }

    Value* interval() {
        // The sign stands before the quote, and a blank means none was written. A minus just
        // inside the quotes is a syntax error, as interval_body() expects a digit or a point
        // there.
        char sign = ' ';
        if (at_char('+') || at_char('-')) {
            sign = token_.ch;
            advance();
        }
        if (!take(DT_QUOTE)) return nullptr;
        IntervalFieldsNode* fields = interval_body();
        if (!fields || !take(DT_QUOTE)) return nullptr;
        IntervalQualifierNode* q = qualifier();
        if (!q) return nullptr;
        // Looks at the brace without consuming it, since literal() takes it. Testing before the
        // value is built makes a missing brace a syntax error, not an invalid interval.
        if (token_.kind != DT_CLOSE) {
            syntax_error();
            return nullptr;
        }
        Value* v = make_interval_literal(sign, fields, q, context_->memory);
        if (!v) fail(DATAIO_INVALID, invalid_interval);
        return v;
    }

    Value* literal() {
        Value* v;
        switch (token_.kind) {
        case DT_D_ESCAPE:
            advance();
            v = date();
            break;
        case DT_T_ESCAPE:
            advance();
            v = time();
            break;
        case DT_TS_ESCAPE:
            advance();
            v = timestamp();
            break;
        case DT_INTERVAL_ESCAPE:
            advance();
            v = interval();
            break;
        default: syntax_error(); return nullptr;
        }
        if (!v || !take(DT_CLOSE)) return nullptr;
        // Anything but white space after the closing brace makes the whole literal fail, even
        // though its value has been built.
        if (token_.kind != DT_END) {
            syntax_error();
            return nullptr;
        }
        return v;
    }
};

} // namespace

DatetimeParseContext* datetime_parse_context_new(mem_handle* mem) {
    auto* context = static_cast<DatetimeParseContext*>(tv_mem_alloc(mem, sizeof(DatetimeParseContext)));
    if (!context) return nullptr;
    // Clearing leaves reserved and result null and error_text empty.
    std::memset(context, 0, sizeof *context);
    context->parent_memory = mem;
    context->memory = tv_mem_alloc_handle(nullptr);
    if (!context->memory) {
        // The context came from mem and has to go back there if its own memory handle cannot be
        // made.
        tv_mem_free(mem, context);
        return nullptr;
    }
    return context;
}

void datetime_parse_context_free(DatetimeParseContext* context) {
    if (!context) return;
    // Both handles are read from the context, so it must be freed last. Its result lives in the
    // released memory and is gone after this.
    tv_mem_release_handle(context->memory);
    tv_mem_free(context->parent_memory, context);
}

int parse_datetime_literal(DatetimeParseContext* context, const char* text, void* output, int32_t kind) {
    // Held until return, so it covers the parse and the copying of the result.
    numbered_lock_guard lock(TV_LOCK_DATETIME_PARSER);
    context->error_text[0] = '\0';
    // The caller's text may be an application buffer or a shared value, so
    // the blanking of control characters happens on a copy.
    std::string copy(text ? text : "");
    // Tabs and line breaks become plain blanks, which the scanner skips between tokens. The cast
    // keeps bytes from 0x80 up from comparing as negative, and so being blanked, where char is
    // signed.
    for (char& c : copy)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';

    literal_parser parser(context, copy);
    int32_t rc = parser.run();
    // A null output makes this a check of the text alone; the value can still be found in the
    // context's result.
    if (rc != DATAIO_OK || !output) return rc;

    const Value* r = context->result;
    if (kind == DATAIO_INTERVAL) {
        set_value_to_interval(static_cast<Value*>(output), r);
        return DATAIO_OK;
    }
    // For any other kind the output is left untouched and the result is DATAIO_OK.
    if (kind != DATAIO_DATE && kind != DATAIO_TIME && kind != DATAIO_TIMESTAMP) return rc;

    auto* out = static_cast<SQL_TIMESTAMP_STRUCT*>(output);
    *out = {};
    // A timestamp wants both halves. The output has been cleared by now, so a part the literal
    // does not supply reads as zero, and a literal of the wrong kind leaves the output all zero.
    bool wants_date = kind != DATAIO_TIME, wants_time = kind != DATAIO_DATE;
    if (r->type == VT_DATE) {
        if (kind == DATAIO_TIME) return DATAIO_INVALID;
        out->year = r->data.date.year, out->month = r->data.date.month, out->day = r->data.date.day;
    } else if (r->type == VT_TIME) {
        if (kind != DATAIO_TIME) return DATAIO_INVALID;
        out->hour = r->data.time.hour, out->minute = r->data.time.minute, out->second = r->data.time.second;
    } else if (r->type == VT_TIMESTAMP) {
        const SQL_TIMESTAMP_STRUCT& t = r->data.timestamp;
        if (wants_date) out->year = t.year, out->month = t.month, out->day = t.day;
        if (wants_time) out->hour = t.hour, out->minute = t.minute, out->second = t.second;
        // A time asked of a timestamp literal drops the fraction: '... 03:04:05.25' gives
        // 03:04:05.
        if (kind == DATAIO_TIMESTAMP) out->fraction = t.fraction;
    } else {
        // Reached when an interval literal was read but a date, time or timestamp was asked for.
        return DATAIO_INVALID;
    }
    return DATAIO_OK;
}
