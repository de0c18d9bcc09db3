// What the scalar-function handlers and CAST share: making results,
// reading arguments as text and numbers, and leaving with an error.
// Every result is a new Value in the context's memory handle; an error
// leaves through the context's exit and never returns.
#pragma once

#include "evaluate.h"
#include "functions.h"

#include <string>
#include <string_view>

// The longest text a function or a cast makes; a longer one is refused
// with 22001 rather than taking the process's memory.
constexpr int64_t FN_MAX_TEXT = int64_t{1} << 24;

// raise_eval_error under the name the function handlers and CAST use.
template <typename... Args>
[[noreturn]] void raise_function_error(eval_context* context, const DiagState& state, Args... args) {
    raise_eval_error(context, state, args...);
}

Statement* fn_statement(eval_context* context);

// A zero-filled result of a value type; null when it cannot be made (the
// handler then returns null, which the evaluator reports).
Value* fn_value(eval_context* context, int32_t type);
// A NULL of a value type.
Value* fn_null(eval_context* context, int32_t type);
// A VT_STRING holding n bytes of text; 22001 beyond FN_MAX_TEXT, HY001
// when the text cannot be allocated.
Value* fn_text(eval_context* context, const char* text, int64_t n);
inline Value* fn_text(eval_context* context, const std::string& text) {
    return fn_text(context, text.data(), static_cast<int64_t>(text.size()));
}
Value* fn_integer(eval_context* context, int32_t n);
Value* fn_double(eval_context* context, double d);

inline Value* fn_arg(void** arguments, int32_t count, int32_t i) {
    return i < count ? static_cast<Value*>(arguments[i]) : nullptr;
}
inline bool fn_is_null(const Value* v) { return !v || v->null_indicator != 0; }
bool fn_any_null(void** arguments, int32_t count);

// An argument the handler evaluates itself (class FN_NODE), and the release
// of a value it made so.
Value* fn_evaluate(eval_context* context, void* node, scalar_visitor visitor, void* visitor_data);
void fn_release(eval_context* context, Value* value);

// A date, time or timestamp value (or a text read as a timestamp literal)
// as a timestamp: a date at midnight, a time on the date of the execution.
SQL_TIMESTAMP_STRUCT fn_timestamp_of(eval_context* context, Value* value);

// The text of a value: a text as it stands (up to its terminator), a long
// text whole, binary data as its bytes, anything else in the text form
// that CAST to CHAR gives.
std::string fn_text_of(eval_context* context, Value* value);
// The bytes of a BINARY or LONG BINARY value (at most `most` of a long
// one, read from its start); of a text, its text.
std::string fn_bytes_of(eval_context* context, Value* value, int32_t most);
// The same without the trailing spaces.
std::string fn_text_trimmed(eval_context* context, Value* value);

// Positions and lengths in text count characters: UTF-8 code points, a
// byte that is not part of a well-formed character counting as one
// (utf8_char_bytes), so a position never falls inside a character.

// The characters of a text.
int64_t fn_char_count(std::string_view text);
// The byte offset `chars` characters on from byte offset `from` (itself at
// a character's start); the text's size when fewer characters are left. A
// count below 1 stays at `from`.
size_t fn_char_offset(std::string_view text, int64_t chars, size_t from = 0);
// The bytes of the whole characters at the start of a text that fit in
// `bytes`.
size_t fn_whole_chars_within(std::string_view text, size_t bytes);
// The byte offset of the first place at or after byte offset `from` (at a
// character's start) where `what` stands as whole characters of `in`;
// npos when there is none.
size_t fn_text_find(std::string_view in, std::string_view what, size_t from = 0);
// The character position (from 0) of the first place at or after character
// `from` where `what` stands as whole characters of `in`; -1 when there is
// none (or `from` lies beyond the end). An empty `what` stands at `from`.
int64_t fn_char_find(std::string_view in, std::string_view what, int64_t from = 0);

// A number argument as a 32-bit integer: a fraction is dropped; a number
// outside the range is 22003, never wrapped.
int32_t fn_int_of(eval_context* context, const Value* value);
int64_t fn_bigint_of(eval_context* context, const Value* value);
double fn_double_of(const Value* value);
// A double as a 32-bit or 64-bit integer, toward zero; 22003 when it does
// not fit (or is not a number).
int32_t fn_checked_int32(eval_context* context, double d);
int64_t fn_checked_int64(eval_context* context, double d);
[[noreturn]] void fn_out_of_range(eval_context* context);
// Leaves after a failure whose diagnostic is already posted.
[[noreturn]] void fn_leave(eval_context* context);

// The value of a keyword argument (an identifier or a text literal).
const char* fn_keyword_text(void* node);

// The statement's execution time in local time; every current-date
// function of one execution reads the same instant.
struct tm fn_execution_time(eval_context* context);

// The handlers, by family.
#define TV_SCALAR_HANDLER(name)                                                                                      \
    Value* name(eval_context* context, int32_t count, void** arguments, scalar_visitor visitor, void* visitor_data, \
                const ScalarFunction* entry, const FunctionNode* call)
