// The text functions, SOUNDEX and DIFFERENCE, and the functions that read
// their argument unevaluated or ask the connection (IFNULL, ISNULL, INT,
// STR, VAL, CCUR, DATABASE, USER). Positions and lengths count characters
// from 1 (OCTET_LENGTH and BIT_LENGTH count bytes and bits); case mapping
// touches the ASCII letters only.
#include "fn_handlers.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// One letter code for each of A to Z.
constexpr char soundex_letters[] = "01230120022455012623010202";

// A text result of a known size, checked before anything is built.
void check_size(eval_context* context, int64_t size) {
    // The size is in bytes, and exactly FN_MAX_TEXT still passes. Callers pass a 64-bit sum, so
    // adding two lengths does not wrap before the test.
    if (size > FN_MAX_TEXT) raise_function_error(context, diag_state::result_too_long);
}

// Plain range tests instead of toupper and tolower keep the result independent of the C locale.
// Bytes outside the ASCII letters pass through unchanged.
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

} // namespace

// Writes a letter and three digits plus the terminator, and returns 0. Text that is empty or does
// not begin with an ASCII letter returns 1 and leaves "0000". "Robert" gives R163: the vowels are
// skipped, and b, r and t add 1, 6 and 3.
int soundex_code(const std::string& text, char code[5]) {
    // Copies the terminator as well, which scalar_difference needs for atoi. The zeros also pad
    // short codes.
    std::memcpy(code, "0000", 5);
    if (text.empty()) return 1;
    const char first = ascii_upper(text[0]);
    if (first < 'A' || first > 'Z') return 1;
    code[0] = first;
    int filled = 1;
    char last = first;
    for (size_t i = 1; i < text.size() && filled < 4; ++i) {
        const char c = ascii_upper(text[i]);
        if (c < 'A' || c > 'Z') continue;
        const char digit = soundex_letters[c - 'A'];
        // A skipped character does not reset last, so equal digits with a vowel between them are
        // written once.
        if (digit == '0' || digit == last) continue;
        code[filled++] = digit;
        last = digit;
    }
    return 0;
}

TV_SCALAR_HANDLER(scalar_ascii) {
    Value* s = fn_arg(arguments, count, 0);
    if (fn_is_null(s)) return fn_null(context, VT_INTEGER);
    const std::string text = fn_text_of(context, s);
    // The byte is read as signed whatever the platform's char is, so byte 233 gives -23. CHAR maps
    // that number back to the same byte.
    return fn_integer(context, text.empty() ? 0 : static_cast<int32_t>(static_cast<signed char>(text[0])));
}

TV_SCALAR_HANDLER(scalar_bit_length) {
    Value* s = fn_arg(arguments, count, 0);
    if (fn_is_null(s)) return fn_null(context, VT_INTEGER);
    // Multiplied in 64 bits, so that the range test sees the true count and not a wrapped one.
    const int64_t bits = 8 * static_cast<int64_t>(fn_text_of(context, s).size());
    if (bits > INT32_MAX) fn_out_of_range(context);
    return fn_integer(context, static_cast<int32_t>(bits));
}

TV_SCALAR_HANDLER(scalar_character_length) {
    Value* s = fn_arg(arguments, count, 0);
    if (fn_is_null(s)) return fn_null(context, VT_INTEGER);
    // Blanks at the end are counted here, unlike in LENGTH, which measures the trimmed text: 'ab
    // ' has a character length of 4 and a LENGTH of 2.
    return fn_integer(context, static_cast<int32_t>(fn_char_count(fn_text_of(context, s))));
}

TV_SCALAR_HANDLER(scalar_octet_length) {
    Value* s = fn_arg(arguments, count, 0);
    if (fn_is_null(s)) return fn_null(context, VT_INTEGER);
    return fn_integer(context, static_cast<int32_t>(fn_text_of(context, s).size()));
}

TV_SCALAR_HANDLER(scalar_length) {
    Value* s = fn_arg(arguments, count, 0);
    if (fn_is_null(s)) return fn_null(context, VT_INTEGER);
    return fn_integer(context, static_cast<int32_t>(fn_char_count(fn_text_trimmed(context, s))));
}

TV_SCALAR_HANDLER(scalar_char) {
    Value* n = fn_arg(arguments, count, 0);
    if (fn_is_null(n)) return fn_null(context, VT_STRING);
    const int64_t code = fn_bigint_of(context, n);
    // Brings any number into 0 to 255. The remainder of a negative number is negative in C++, so
    // 256 is added and the remainder taken again: -23 becomes 233, and 300 becomes 44.
    const char byte = static_cast<char>(((code % 256) + 256) % 256);
    return fn_text(context, &byte, 1);
}

TV_SCALAR_HANDLER(scalar_concat) {
    if (fn_any_null(arguments, count)) return fn_null(context, VT_STRING);
    // Blanks are part of a text here: values are never blank-padded, so
    // trimming would change what the caller wrote ('dbi ' stays 'dbi ').
    std::string a = fn_text_of(context, fn_arg(arguments, count, 0));
    const std::string b = fn_text_of(context, fn_arg(arguments, count, 1));
    // Tested before the texts are joined, so an oversized result is refused without being built.
    check_size(context, static_cast<int64_t>(a.size()) + static_cast<int64_t>(b.size()));
    a += b;
    return fn_text(context, a);
}

TV_SCALAR_HANDLER(scalar_insert) {
    if (fn_any_null(arguments, count)) return fn_null(context, VT_STRING);
    const std::string s = fn_text_trimmed(context, fn_arg(arguments, count, 0));
    const int64_t start = fn_bigint_of(context, fn_arg(arguments, count, 1));
    const int64_t length = fn_bigint_of(context, fn_arg(arguments, count, 2));
    const std::string t = fn_text_trimmed(context, fn_arg(arguments, count, 3));
    // The sum of both sizes is an upper bound that serves the appending and the inserting path
    // alike.
    check_size(context, static_cast<int64_t>(s.size()) + static_cast<int64_t>(t.size()));
    // Turns the 1-based start into a 0-based character position. A start of 0 is treated as 1.
    const int64_t p = start == 0 ? 0 : start - 1;
    // A negative start, or one past the last character, appends the new text instead of failing.
    // An empty first text also takes this path.
    if (start < 0 || p >= fn_char_count(s)) return fn_text(context, s + t);
    const size_t from = fn_char_offset(s, p);
    std::string out = s.substr(0, from);
    out += t;
    // Resumes after the replaced characters. INSERT('abcdef', 3, 2, 'XY') keeps 'ab', adds 'XY'
    // and continues at offset 4 with 'ef', giving 'abXYef'.
    out += s.substr(fn_char_offset(s, length, from));
    return fn_text(context, out);
}

TV_SCALAR_HANDLER(scalar_lower) {
    Value* s = fn_arg(arguments, count, 0);
    if (fn_is_null(s)) return fn_null(context, VT_STRING);
    std::string text = fn_text_of(context, s);
    for (char& c : text) c = ascii_lower(c);
    return fn_text(context, text);
}

TV_SCALAR_HANDLER(scalar_upper) {
    Value* s = fn_arg(arguments, count, 0);
    if (fn_is_null(s)) return fn_null(context, VT_STRING);
    std::string text = fn_text_of(context, s);
    for (char& c : text) c = ascii_upper(c);
    return fn_text(context, text);
}

TV_SCALAR_HANDLER(scalar_left) {
    if (fn_any_null(arguments, count)) return fn_null(context, VT_STRING);
    const std::string s = fn_text_of(context, fn_arg(arguments, count, 0));
    const int64_t n = fn_bigint_of(context, fn_arg(arguments, count, 1));
    // A negative count returns the whole text, as it does in RIGHT. A count of 0 gives an empty
    // text.
    if (n < 0) return fn_text(context, s);
    // n counts characters while the text is stored in bytes, so it goes through fn_char_offset;
    // using it as a byte count could split a character.
    return fn_text(context, s.data(), static_cast<int64_t>(fn_char_offset(s, n)));
}

TV_SCALAR_HANDLER(scalar_right) {
    if (fn_any_null(arguments, count)) return fn_null(context, VT_STRING);
    // Trimmed first, unlike in LEFT, so that the count starts from the last nonblank character:
    // RIGHT('abc  ', 2) is 'bc'.
    const std::string s = fn_text_trimmed(context, fn_arg(arguments, count, 0));
    const int64_t n = fn_bigint_of(context, fn_arg(arguments, count, 1));
    const int64_t characters = fn_char_count(s);
    if (n < 0 || n >= characters) return fn_text(context, s);
    // The number of characters to skip from the front: RIGHT('abcdef', 2) skips 4. The test above
    // keeps this number from going negative.
    const size_t from = fn_char_offset(s, characters - n);
    return fn_text(context, s.data() + from, static_cast<int64_t>(s.size() - from));
}

TV_SCALAR_HANDLER(scalar_locate) {
    Value* t = fn_arg(arguments, count, 0);
    Value* s = fn_arg(arguments, count, 1);
    if (fn_is_null(t) || fn_is_null(s)) return fn_null(context, VT_INTEGER);
    const std::string what = fn_text_of(context, t);
    const std::string in = fn_text_of(context, s);
    Value* start_value = fn_arg(arguments, count, 2);
    // A NULL start counts as 1 and does not make the result NULL, which is why the NULL test above
    // names the first two arguments alone.
    int64_t start = fn_is_null(start_value) ? 1 : fn_bigint_of(context, start_value);
    if (start < 1) start = 1;
    // fn_char_find works with 0-based positions, so 1 is taken off the start and added to the
    // result: LOCATE('c', 'abc') finds position 2 and returns 3.
    return fn_integer(context, static_cast<int32_t>(fn_char_find(in, what, start - 1) + 1));
}

TV_SCALAR_HANDLER(scalar_position) {
    Value* t = fn_arg(arguments, count, 0);
    Value* s = fn_arg(arguments, count, 1);
    if (fn_is_null(t) || fn_is_null(s)) return fn_null(context, VT_INTEGER);
    // The sought text is trimmed here but not in LOCATE, so POSITION of 'b ' in 'abc' is 2, while
    // LOCATE looks for the blank as well.
    const std::string what = fn_text_trimmed(context, t);
    const std::string in = fn_text_of(context, s);
    return fn_integer(context, static_cast<int32_t>(fn_char_find(in, what) + 1));
}

TV_SCALAR_HANDLER(scalar_ltrim) {
    Value* s = fn_arg(arguments, count, 0);
    if (fn_is_null(s)) return fn_null(context, VT_STRING);
    const std::string text = fn_text_of(context, s);
    const size_t first = text.find_first_not_of(' ');
    // Text made of blanks alone needs its own branch, because substr throws when its start lies
    // past the end. Tabs are not blanks here and stay.
    return first == std::string::npos ? fn_text(context, "", 0) : fn_text(context, text.substr(first));
}

TV_SCALAR_HANDLER(scalar_rtrim) {
    Value* s = fn_arg(arguments, count, 0);
    if (fn_is_null(s)) return fn_null(context, VT_STRING);
    return fn_text(context, fn_text_trimmed(context, s));
}

TV_SCALAR_HANDLER(scalar_repeat) {
    if (fn_any_null(arguments, count)) return fn_null(context, VT_STRING);
    const std::string s = fn_text_trimmed(context, fn_arg(arguments, count, 0));
    const int64_t n = fn_bigint_of(context, fn_arg(arguments, count, 1));
    // Besides settling the empty result, this keeps the size out of the division below when it is
    // 0.
    if (n <= 0 || s.empty()) return fn_text(context, "", 0);
    // Dividing the limit avoids the product of n and the size, which could overflow for a huge n.
    // Passing one more than the limit makes check_size raise its error.
    if (n > FN_MAX_TEXT / static_cast<int64_t>(s.size())) check_size(context, FN_MAX_TEXT + 1);
    std::string out;
    out.reserve(static_cast<size_t>(n) * s.size());
    for (int64_t i = 0; i < n; ++i) out += s;
    return fn_text(context, out);
}

TV_SCALAR_HANDLER(scalar_replace) {
    if (fn_any_null(arguments, count)) return fn_null(context, VT_STRING);
    const std::string s = fn_text_trimmed(context, fn_arg(arguments, count, 0));
    const std::string f = fn_text_trimmed(context, fn_arg(arguments, count, 1));
    const std::string r = fn_text_trimmed(context, fn_arg(arguments, count, 2));
    // An empty search text would match without moving forward, and the loops below would not end.
    if (f.empty()) return fn_text(context, s);
    // The size first, so that a result too long is refused before it is built.
    int64_t found = 0;
    // Steps over each match in full, just as the building loop does, so both see the same matches.
    // REPLACE('aaa', 'aa', 'b') counts one match, a size of 3 + 1 * (1 - 2) = 2, and builds 'ba'.
    for (size_t at = fn_text_find(s, f); at != std::string::npos; at = fn_text_find(s, f, at + f.size())) ++found;
    // The sizes are cast to signed numbers because the difference is negative when the replacement
    // is the shorter text.
    check_size(context, static_cast<int64_t>(s.size()) +
                            found * (static_cast<int64_t>(r.size()) - static_cast<int64_t>(f.size())));
    std::string out;
    size_t from = 0;
    // The search runs over the source and not over the output, so replaced text is not searched
    // again.
    for (size_t at = fn_text_find(s, f); at != std::string::npos; at = fn_text_find(s, f, from)) {
        out.append(s, from, at - from);
        out += r;
        from = at + f.size();
    }
    out.append(s, from, std::string::npos);
    return fn_text(context, out);
}

TV_SCALAR_HANDLER(scalar_space) {
    Value* n = fn_arg(arguments, count, 0);
    if (fn_is_null(n)) return fn_null(context, VT_STRING);
    const int64_t size = fn_bigint_of(context, n);
    if (size <= 0) return fn_text(context, "", 0);
    // Tested before the string of blanks is allocated, since the size comes straight from the
    // argument.
    check_size(context, size);
    return fn_text(context, std::string(static_cast<size_t>(size), ' '));
}

TV_SCALAR_HANDLER(scalar_substring) {
    if (fn_any_null(arguments, count)) return fn_null(context, VT_STRING);
    const std::string s = fn_text_trimmed(context, fn_arg(arguments, count, 0));
    const int64_t start = fn_bigint_of(context, fn_arg(arguments, count, 1));
    Value* length_value = fn_arg(arguments, count, 2);
    // Without a third argument the length is 0, which below selects the rest of the text.
    const int64_t length = length_value ? fn_bigint_of(context, length_value) : 0;
    // A start below 1 or a negative length gives an empty text, not an error.
    if (start < 1 || length < 0) return fn_text(context, "", 0);
    const size_t from = fn_char_offset(s, start - 1);
    if (from >= s.size()) return fn_text(context, "", 0);
    // The offset is counted from the start of s, not from the substring. SUBSTRING('abcdef', 2, 3)
    // has from = 1 and to = 4, which gives 'bcd'.
    const size_t to = length == 0 ? s.size() : fn_char_offset(s, length, from);
    return fn_text(context, s.data() + from, static_cast<int64_t>(to - from));
}

TV_SCALAR_HANDLER(scalar_soundex) {
    Value* s = fn_arg(arguments, count, 0);
    if (fn_is_null(s)) return fn_null(context, VT_STRING);
    char code[5];
    // Text without a code yields NULL, not the "0000" that soundex_code leaves in the buffer.
    if (soundex_code(fn_text_of(context, s), code) != 0) return fn_null(context, VT_STRING);
    return fn_text(context, code, 4);
}

// Measures how far apart two codes are, so 0 means equal codes. 'Robert' (R163) and 'Smith' (S530)
// differ by one letter and by 367, which makes 1367.
TV_SCALAR_HANDLER(scalar_difference) {
    if (fn_any_null(arguments, count)) return fn_null(context, VT_INTEGER);
    char a[5], b[5];
    const int no_a = soundex_code(fn_text_of(context, fn_arg(arguments, count, 0)), a);
    const int no_b = soundex_code(fn_text_of(context, fn_arg(arguments, count, 1)), b);
    if (no_a && no_b) return fn_integer(context, 0);
    // Larger than the distance of any two codes: 25 letters apart and digits up to 666 make at
    // most 25666.
    if (no_a || no_b) return fn_integer(context, 27000);
    const int first = std::abs(a[0] - b[0]);
    const int rest = std::abs(std::atoi(a + 1) - std::atoi(b + 1));
    return fn_integer(context, 1000 * first + rest);
}

// ---------------------------------------------------------------------------
// Functions that evaluate their own argument or read the connection

TV_SCALAR_HANDLER(scalar_ifnull) {
    // The arguments arrive unevaluated here, so this handler decides which of them run and must
    // release the values it does not return.
    void* first = count > 0 ? arguments[0] : nullptr;
    void* second = count > 1 ? arguments[1] : nullptr;
    // With a visitor the call serves to walk the expression, not to compute. Both arguments have
    // to be evaluated, since stopping at the first would hide the columns of the second.
    if (visitor) {
        // The walk visits the columns of both arguments.
        fn_release(context, fn_evaluate(context, first, visitor, visitor_data));
        fn_release(context, fn_evaluate(context, second, visitor, visitor_data));
        return nullptr;
    }
    Value* a = fn_evaluate(context, first, nullptr, nullptr);
    // The second argument is evaluated only when the first is NULL, so an error in it cannot
    // surface otherwise. The value goes to the caller, who takes it over unreleased.
    if (!a || !fn_is_null(a)) return a;
    fn_release(context, a);
    return fn_evaluate(context, second, nullptr, nullptr);
}

TV_SCALAR_HANDLER(scalar_isnull) {
    Value* x = fn_evaluate(context, count > 0 ? arguments[0] : nullptr, nullptr, nullptr);
    // The flag is taken before the release, after which x must not be read.
    const bool null = fn_is_null(x);
    fn_release(context, x);
    return fn_integer(context, null ? 1 : 0);
}

TV_SCALAR_HANDLER(scalar_int) {
    Value* x = fn_evaluate(context, count > 0 ? arguments[0] : nullptr, nullptr, nullptr);
    if (fn_is_null(x)) {
        fn_release(context, x);
        return fn_null(context, VT_INTEGER);
    }
    // A BIGINT is narrowed as an integer; the other types go through double. Both ways are done
    // before x is released.
    const int32_t n = x->type == VT_BIGINT ? fn_int_of(context, x) : fn_checked_int32(context, get_double_from_value(x));
    fn_release(context, x);
    return fn_integer(context, n);
}

TV_SCALAR_HANDLER(scalar_str) {
    Value* x = fn_evaluate(context, count > 0 ? arguments[0] : nullptr, nullptr, nullptr);
    if (fn_is_null(x)) {
        fn_release(context, x);
        return fn_null(context, VT_STRING);
    }
    char buffer[512] = "";
    // The text is copied into a string of its own, so it stays valid after x is released on the
    // next line.
    const std::string text = value_as_text(x, buffer, sizeof buffer);
    fn_release(context, x);
    return fn_text(context, text);
}

// Numbers keep their type and are returned as copies, so a NUMERIC loses no digits. Other types
// are converted to double.
TV_SCALAR_HANDLER(scalar_ccur) {
    Value* x = fn_arg(arguments, count, 0);
    if (!x) return nullptr;
    if (fn_is_null(x)) return fn_null(context, x->type == VT_NUMERIC ? VT_NUMERIC : VT_DOUBLE);
    switch (x->type) {
    case VT_INTEGER:
    case VT_DOUBLE:
    case VT_BIGINT:
    case VT_NUMERIC: return duplicate_value(context->mem, x);
    default: return fn_double(context, get_double_from_value(x));
    }
}

TV_SCALAR_HANDLER(scalar_database) {
    Statement* stmt = fn_statement(context);
    // The statement, its connection and the current catalog are tested in turn, and a gap at any
    // step gives NULL.
    const char* name = stmt && stmt->connection ? stmt->connection->current_catalog : nullptr;
    if (!name) return fn_null(context, VT_STRING);
    return fn_text(context, name, static_cast<int64_t>(std::strlen(name)));
}

TV_SCALAR_HANDLER(scalar_user) {
    const char* user = statement_user(fn_statement(context));
    if (!user) return fn_null(context, VT_STRING);
    return fn_text(context, user, static_cast<int64_t>(std::strlen(user)));
}

// Collects the digits of one number and stops at the first character that does not fit, so '12abc'
// gives 12 and text without a number gives 0. The prefixes &H and &O select hexadecimal and octal.
TV_SCALAR_HANDLER(scalar_val) {
    Value* s = fn_arg(arguments, count, 0);
    if (fn_is_null(s)) return fn_null(context, VT_DOUBLE);
    std::string text = fn_text_of(context, s);
    if (text.size() > 4095) text.resize(4095);
    int base = 0;
    std::string digits;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Blanks, tabs and newlines are skipped between digits too, so '1 2' reads as 12.
        if (c == ' ' || c == '\t' || c == '\n') continue;
        // A prefix counts only while no digit or earlier prefix has set the base, and its letter
        // must follow the & directly.
        if (base == 0 && c == '&' && i + 1 < text.size()) {
            const char b = ascii_upper(text[i + 1]);
            if (b == 'H' || b == 'O') {
                base = b == 'H' ? 16 : 8;
                ++i;
                continue;
            }
        }
        // The cast to unsigned char is needed, because isxdigit is undefined for negative values
        // other than EOF.
        if (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) {
            digits += c;
            continue;
        }
        if (base == 8) {
            if (c >= '0' && c <= '7') {
                digits += c;
                continue;
            }
            break;
        }
        if (base != 16 && ((c >= '0' && c <= '9') || c == '.')) {
            if (base == 0) base = 10;
            digits += c;
            continue;
        }
        break;
    }
    if (base == 16 || base == 8) {
        if (digits.empty()) return fn_double(context, 0);
        // The number of digits, not the value, picks the width. Up to four digits are read as a
        // signed 16-bit number, so '&HFFFF' is -1, while '&H0000FFFF' takes the 32-bit path and is
        // 65535.
        if (digits.size() <= 4) {
            const long n = std::strtol(digits.c_str(), nullptr, base);
            return fn_double(context, static_cast<int16_t>(static_cast<uint16_t>(n)));
        }
        // strtoull sets errno on failure but does not clear it on success, so an old ERANGE would
        // be mistaken for an overflow.
        errno = 0;
        const unsigned long long n = std::strtoull(digits.c_str(), nullptr, base);
        const bool beyond = errno == ERANGE || n > 0xFFFFFFFFull;
        // Up to 32 bits the pattern is read as signed, so '&HFFFFFFFF' is -1. Anything larger
        // gives INT32_MAX.
        return fn_double(context, beyond ? INT32_MAX : static_cast<int32_t>(static_cast<uint32_t>(n)));
    }
    // strtod stops at a second decimal point, which the loop lets through: '1.2.3' gives 1.2.
    return fn_double(context, digits.empty() ? 0.0 : std::strtod(digits.c_str(), nullptr));
}
