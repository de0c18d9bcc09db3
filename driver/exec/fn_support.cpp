// Results, argument readers and the error exit of the scalar functions and
// CAST.
#include "fn_support.h"
#include "dataio.h"
#include "paramextract.h"
#include "sql92parse.h"
#include "unicode.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

// Builds the Values that scalar functions return, reads argument Values as text, integers and
// timestamps, and ends a function by throwing when a value cannot be read or made. New results
// come from the context's memory handle. The text and integer readers take a null pointer and an
// SQL NULL alike, giving an empty text or 0. The search and offset helpers step through text with
// utf8_char_bytes, so the byte offsets they hand each other stay on character starts. Failures
// leave through raise_function_error, or through fn_leave once a diagnostic is posted, and nothing
// after either call runs.
Statement* fn_statement(eval_context* context) { return static_cast<Statement*>(context->statement); }

Value* fn_value(eval_context* context, int32_t type) {
    // A size of 0 asks for no text room, so a text result has to come from fn_text.
    Value* v = NewValue(context->mem, 0);
    if (v) v->type = type;
    return v;
}

Value* fn_null(eval_context* context, int32_t type) {
    Value* v = fn_value(context, type);
    if (v) v->null_indicator = -1;
    return v;
}

Value* fn_text(eval_context* context, const char* text, int64_t n) {
    // Tested on the 64-bit count before it is narrowed: at most 16777216 passes, so n + 1 below
    // fits 32 bits.
    if (n > FN_MAX_TEXT) raise_function_error(context, diag_state::result_too_long);
    if (n < 0) n = 0;
    // The extra byte is for the terminator, which length leaves out: "abc" asks for 4 bytes and
    // has length 3.
    Value* v = NewValue(context->mem, static_cast<int32_t>(n) + 1);
    if (!v) raise_function_error(context, diag_state::memory_engine);
    v->type = VT_STRING;
    v->length = static_cast<int32_t>(n);
    if (n > 0) std::memcpy(v->data.text, text, static_cast<size_t>(n));
    v->data.text[n] = '\0';
    return v;
}

Value* fn_integer(eval_context* context, int32_t n) {
    Value* v = fn_value(context, VT_INTEGER);
    // A failed allocation is passed on as null here, where fn_text raises an error instead.
    if (v) v->data.integer = n;
    return v;
}

Value* fn_double(eval_context* context, double d) {
    Value* v = fn_value(context, VT_DOUBLE);
    if (v) v->data.dbl = d;
    return v;
}

bool fn_any_null(void** arguments, int32_t count) {
    for (int32_t i = 0; i < count; ++i)
        if (fn_is_null(fn_arg(arguments, count, i))) return true;
    return false;
}

Value* fn_evaluate(eval_context* context, void* node, scalar_visitor visitor, void* visitor_data) {
    return context->evaluate(node, context, visitor, visitor_data, 0);
}

void fn_release(eval_context* context, Value* value) {
    // A value goes back to the handle that made it; the context's handle serves only when no owner
    // is recorded.
    if (value) release_value(value->owner ? value->owner : context->mem, value);
}

std::string fn_text_of(eval_context* context, Value* value) {
    if (fn_is_null(value)) return {};
    switch (value->type) {
    case VT_STRING:
        if (!value->data.text || value->length <= 0) return {};
        // Stops at the first zero byte or at length, whichever comes first, so an area longer than
        // its text adds nothing and an unterminated one is not read past its end.
        return std::string(value->data.text, strnlen(value->data.text, static_cast<size_t>(value->length)));
    case VT_LONG_STRING: return long_string_text(context, value);
    case VT_BINARY: {
        if (!value->data.bytes) return {};
        int32_t n = value->data_length;
        // A positive length caps the byte count: data_length 10 with length 4 gives 4 bytes. Zero
        // bytes inside the data are kept, since no terminator is looked for.
        if (value->length > 0 && n > value->length) n = value->length;
        return std::string(reinterpret_cast<const char*>(value->data.bytes), static_cast<size_t>(std::max(n, 0)));
    }
    default: {
        char buffer[4096] = "";
        SQLLEN length = 0;
        const int32_t saved = value->retrieval_offset;
        // The conversion starts at the value's beginning whatever was retrieved before. The offset
        // is put back before the result is tested, because fn_leave throws and would otherwise
        // leave it at 0.
        value->retrieval_offset = 0;
        const int rc = value_to_c_char(fn_statement(context), buffer, sizeof buffer, &length, value);
        value->retrieval_offset = saved;
        if (rc == -1) fn_leave(context);
        return std::string(buffer, strnlen(buffer, sizeof buffer));
    }
    }
}

std::string fn_bytes_of(eval_context* context, Value* value, int32_t most) {
    if (fn_is_null(value)) return {};
    if (value->type != VT_LONG_BINARY) return fn_text_of(context, value);
    long_buffer* buffer = value->long_buffer;
    if (!buffer) return {};
    // Rewound before and after the read, so that neither an earlier reader's position nor this
    // one's affects the next.
    rewind_long_buffer(buffer);
    const int32_t total = long_buffer_length(buffer);
    if (total >= 0 && total < most) most = total;
    std::string bytes(static_cast<size_t>(std::max(most, 1)), '\0');
    int32_t remaining = 0;
    const int rc = extract_from_long_buffer(buffer, bytes.data(), most, &remaining, 1);
    rewind_long_buffer(buffer);
    if (rc != 0 && rc != 1) raise_function_error(context, diag_state::long_extract);
    bytes.resize(static_cast<size_t>(std::clamp(remaining, 0, most)));
    if (rc == 1 && static_cast<int32_t>(bytes.size()) < most) bytes.resize(static_cast<size_t>(most));
    return bytes;
}

std::string fn_text_trimmed(eval_context* context, Value* value) {
    std::string text = fn_text_of(context, value);
    // Only blanks are cut, so a trailing tab stays; a text of blanks alone becomes empty.
    size_t n = text.size();
    while (n > 0 && text[n - 1] == ' ') --n;
    text.resize(n);
    return text;
}

int64_t fn_char_count(std::string_view text) {
    int64_t count = 0;
    for (size_t at = 0; at < text.size(); ++count) at += utf8_char_bytes(text.data() + at, text.size() - at);
    return count;
}

size_t fn_char_offset(std::string_view text, int64_t chars, size_t from) {
    size_t at = std::min(from, text.size());
    // In "aéb", 4 bytes long, 2 characters from offset 0 step to 1 and then to 3, where b starts.
    for (; chars > 0 && at < text.size(); --chars) at += utf8_char_bytes(text.data() + at, text.size() - at);
    return at;
}

size_t fn_whole_chars_within(std::string_view text, size_t bytes) {
    size_t at = 0;
    while (at < text.size()) {
        const size_t step = utf8_char_bytes(text.data() + at, text.size() - at);
        // With "aéb" and a limit of 2 bytes, é would end at 3, so the result is 1 and the
        // character is not split.
        if (at + step > bytes) break;
        at += step;
    }
    return at;
}

size_t fn_text_find(std::string_view in, std::string_view what, size_t from) {
    // Walks the characters of `in` behind the byte search, so that a match
    // that starts or ends inside a character is passed over.
    size_t at = from;
    for (size_t found = in.find(what, from); found != std::string_view::npos; found = in.find(what, found + 1)) {
        while (at < found) at += utf8_char_bytes(in.data() + at, in.size() - at);
        // The walk has gone past the hit, which therefore starts inside a character. Since at only
        // moves forward, the text is walked once however many hits there are.
        if (at != found) continue;
        size_t end = found;
        while (end < found + what.size()) end += utf8_char_bytes(in.data() + end, in.size() - end);
        if (end == found + what.size()) return found;
    }
    return std::string_view::npos;
}

int64_t fn_char_find(std::string_view in, std::string_view what, int64_t from) {
    size_t at = 0;
    int64_t position = 0;
    for (; position < from && at < in.size(); ++position) at += utf8_char_bytes(in.data() + at, in.size() - at);
    // The text ended before character `from`. A start exactly at the end is allowed: in "abc" an
    // empty `what` from 3 gives 3, from 4 gives -1.
    if (position < from) return -1;
    const size_t found = fn_text_find(in, what, at);
    if (found == std::string_view::npos) return -1;
    // Only the stretch after the start is counted: "b" in "éaéb" from character 1 starts at byte
    // 2, is found at byte 5, and gives 1 + 2 = 3.
    return position + fn_char_count(in.substr(at, found - at));
}

[[noreturn]] void fn_out_of_range(eval_context* context) {
    raise_function_error(context, diag_state::value_range);
}

[[noreturn]] void fn_leave(eval_context* context) {
    // Posts nothing itself; the context's status and the exception both carry -1.
    context->status = -1;
    throw eval_exit{-1};
}

int32_t fn_checked_int32(eval_context* context, double d) {
    // The cast drops the fraction, so the limits lie one beyond each end: 2147483647.9 still gives
    // 2147483647. The test must come first, as casting a double that does not fit is undefined.
    if (!std::isfinite(d) || d >= 2147483648.0 || d <= -2147483649.0) fn_out_of_range(context);
    return static_cast<int32_t>(d);
}

int64_t fn_checked_int64(eval_context* context, double d) {
    // The upper limit, 2 to the 63rd, is itself excluded, while its negative is a valid result.
    // Doubles of that size have no fractions, so no wider lower limit is needed.
    if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) fn_out_of_range(context);
    return static_cast<int64_t>(d);
}

int64_t fn_bigint_of(eval_context* context, const Value* value) {
    // NULL reads as 0, so a function that must answer NULL for NULL tests its arguments first, as
    // with fn_any_null.
    if (fn_is_null(value)) return 0;
    switch (value->type) {
    case VT_INTEGER:
    case VT_BIT: return value->data.integer;
    case VT_BIGINT: return value->data.bigint;
    case VT_DOUBLE: return fn_checked_int64(context, value->data.dbl);
    case VT_NUMERIC: {
        int64_t n = 0;
        if (numeric_to_bigint(&value->data.numeric, &n) != 0) fn_out_of_range(context);
        return n;
    }
    case VT_STRING:
    case VT_LONG_STRING: {
        // A text gives its leading whole number, as the support library's
        // readers take it; one beyond 64 bits is out of range.
        const std::string text = fn_text_of(context, const_cast<Value*>(value));
        // strtoll leaves errno alone on success, so an old ERANGE would pass for an overflow.
        // "12abc" gives 12, "abc" gives 0.
        errno = 0;
        const long long n = std::strtoll(text.c_str(), nullptr, 10);
        if (errno == ERANGE) fn_out_of_range(context);
        return n;
    }
    default: return get_bigint_from_value(value);
    }
}

int32_t fn_int_of(eval_context* context, const Value* value) {
    const int64_t n = fn_bigint_of(context, value);
    // A text such as "3000000000" reads well as 64 bits and is refused here, before the narrowing
    // cast could change it.
    if (n < INT32_MIN || n > INT32_MAX) fn_out_of_range(context);
    return static_cast<int32_t>(n);
}

double fn_double_of(const Value* value) { return get_double_from_value(value); }

// The result is never null and points into the node, so it must not be used after the node is
// gone. Any other kind of node gives an empty text.
const char* fn_keyword_text(void* node) {
    Node* n = static_cast<Node*>(node);
    if (!n) return "";
    if (n->kind == PN_COLUMN_REF) {
        ColumnRefNode* c = node_cast<ColumnRefNode>(n);
        return c->column && c->column->text ? c->column->text : "";
    }
    if (n->kind == NODE_VALUE) {
        Value* v = node_cast<Value>(n);
        if (v->type == VT_STRING && v->data.text) return v->data.text;
    }
    return "";
}

struct tm fn_execution_time(eval_context* context) {
    Statement* stmt = fn_statement(context);
    // Without a recorded statement time the clock is read at each call, so two calls may then
    // differ.
    const time_t now = static_cast<time_t>(stmt && stmt->statement_time ? stmt->statement_time : std::time(nullptr));
    struct tm local {};
    localtime_r(&now, &local);
    return local;
}

SQL_TIMESTAMP_STRUCT fn_timestamp_of(eval_context* context, Value* v) {
    // Zeroed first, which is what puts a date at midnight and leaves the fraction 0. The value is
    // dereferenced at once and its NULL indicator is not looked at, so callers rule out NULL
    // beforehand.
    SQL_TIMESTAMP_STRUCT t{};
    switch (v->type) {
    case VT_TIMESTAMP: return v->data.timestamp;
    case VT_DATE:
        t.year = v->data.date.year;
        t.month = v->data.date.month;
        t.day = v->data.date.day;
        return t;
    case VT_TIME: {
        const struct tm now = fn_execution_time(context);
        // struct tm counts years from 1900 and months from 0: January 2024 is held as 124 and 0.
        t.year = static_cast<SQLSMALLINT>(now.tm_year + 1900);
        t.month = static_cast<SQLUSMALLINT>(now.tm_mon + 1);
        t.day = static_cast<SQLUSMALLINT>(now.tm_mday);
        t.hour = v->data.time.hour;
        t.minute = v->data.time.minute;
        t.second = v->data.time.second;
        return t;
    }
    case VT_STRING:
    case VT_LONG_STRING: {
        std::string text = fn_text_of(context, v);
        // A longer text is cut, not refused: only its first 255 bytes are read as a literal.
        if (text.size() > 255) text.resize(255);
        if (text_to_timestamp(fn_statement(context), text.c_str(), &t) != 0) fn_leave(context);
        return t;
    }
    default: raise_function_error(context, diag_state::datetime_argument);
    }
}
