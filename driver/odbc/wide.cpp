// Widening 8-bit output into 16-bit characters in place, and 16-bit input
// into UTF-8.
#include "wide.h"
#include "unicode.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <vector>

namespace {

// The core's text is UTF-8; it becomes UTF-16 (surrogate pairs above
// U+FFFF). When the core had to cut its text, the units of the part it did
// not write are counted as one per byte, an upper bound.
template <typename Length>
int widen(void* buffer, int32_t buffer_length, Length* length, int result, int char_lengths) {
    char* bytes = static_cast<char*>(buffer);
    int32_t n = 0;
    if (length) n = static_cast<int32_t>(*length);
    else if (bytes && buffer_length > 0) n = static_cast<int32_t>(strnlen(bytes, static_cast<size_t>(buffer_length)));

    const int32_t units = char_lengths ? buffer_length : buffer_length / 2;
    const char16_t terminator = 0;
    if (n < 0) {
        if (bytes && units >= 1) std::memcpy(bytes, &terminator, sizeof terminator);
        return result;
    }
    size_t present = 0;
    if (bytes && buffer_length > 0)
        present = std::min<size_t>(static_cast<size_t>(n), strnlen(bytes, static_cast<size_t>(buffer_length)));
    // A sequence the core's cut split in two is dropped, not turned into a
    // replacement character.
    const size_t whole = present < static_cast<size_t>(n) ? utf8_whole_prefix(bytes, present) : present;
    const int64_t text_units = utf8_to_utf16_units(bytes, whole);
    const int64_t full_units = text_units + (static_cast<int64_t>(n) - static_cast<int64_t>(present));
    if (length) {
        int64_t reported = char_lengths ? full_units : 2 * full_units;
        *length = static_cast<Length>(std::min<int64_t>(reported, std::numeric_limits<Length>::max()));
    }
    if (units < full_units + 1) result = 1;
    // A buffer with room for the terminator alone still gets an empty text,
    // never the core's unterminated bytes.
    if (!bytes || units < 1) return result;
    std::vector<char16_t> text(static_cast<size_t>(std::min<int64_t>(text_units, units - 1)) + 1);
    const int64_t kept = utf8_to_utf16(bytes, whole, text.data(), static_cast<int64_t>(text.size()), nullptr);
    std::memcpy(bytes, text.data(), static_cast<size_t>(kept + 1) * sizeof(char16_t));
    return result;
}

} // namespace

int put_utf16_text(const char* text, size_t n, void* buffer, int64_t buffer_length, int64_t* units, int char_lengths) {
    const int64_t capacity = char_lengths ? buffer_length : buffer_length / 2;
    const int64_t written = utf8_to_utf16(text, n, buffer, capacity, units);
    return written >= 0 && written < *units ? 1 : 0;
}

int widen_result(void* buffer, int32_t buffer_length, SQLSMALLINT* length, int result, int char_lengths) {
    return widen(buffer, buffer_length, length, result, char_lengths);
}

wide_input wchar_to_utf8_l(const SQLWCHAR* text, int64_t length, std::string* out) {
    out->clear();
    if (!text) return wide_input::null_text;
    if (length == SQL_NTS) length = static_cast<int64_t>(utf16_text_units(text));
    if (length < 0) return wide_input::bad_length;
    const size_t units = static_cast<size_t>(length);
    const int64_t bytes = utf16_to_utf8(text, units, nullptr, 0, nullptr, 0);
    if (bytes < 0) return wide_input::lone_surrogate;
    out->resize(static_cast<size_t>(bytes));
    utf16_to_utf8(text, units, out->data(), out->size(), nullptr, 0);
    return wide_input::converted;
}

namespace {

// As wchar_to_utf8_l, but a lone surrogate becomes the three bytes its code
// would take, which no UTF-8 decoder accepts.
wide_input wchar_to_marked_utf8(const SQLWCHAR* text, int64_t length, std::string* out) {
    out->clear();
    if (!text) return wide_input::null_text;
    if (length == SQL_NTS) length = static_cast<int64_t>(utf16_text_units(text));
    if (length < 0) return wide_input::bad_length;
    const char16_t* units = reinterpret_cast<const char16_t*>(text);
    size_t rest = static_cast<size_t>(length);
    // Room for the longest form at once (a unit takes at most three bytes):
    // the text may be a password, and a grown copy would leave it behind.
    out->reserve(3 * rest);
    for (;;) {
        size_t bad = 0;
        const int64_t whole = utf16_to_utf8(units, rest, nullptr, 0, &bad, 0);
        const size_t good = whole >= 0 ? rest : bad;
        const int64_t bytes = utf16_to_utf8(units, good, nullptr, 0, nullptr, 0);
        const size_t at = out->size();
        out->resize(at + static_cast<size_t>(bytes));
        utf16_to_utf8(units, good, out->data() + at, static_cast<size_t>(bytes), nullptr, 0);
        if (whole >= 0) return wide_input::converted;
        char16_t unit;
        std::memcpy(&unit, units + bad, sizeof unit);
        *out += static_cast<char>(0xE0 | (unit >> 12));
        *out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (unit & 0x3F));
        units += bad + 1;
        rest -= bad + 1;
    }
}

} // namespace

SQLRETURN refuse_lone_surrogate(ErrorHeader* diag) { return post_error(diag, diag_state::lone_surrogate); }

utf8_inputs::~utf8_inputs() {
    for (std::string& copy : copies_) explicit_bzero(copy.data(), copy.size());
}

bool utf8_inputs::add(const SQLWCHAR* wide, int64_t length) { return take(wchar_to_utf8_l, wide, length); }

void utf8_inputs::add_checked_by_core(const SQLWCHAR* wide, int64_t length) {
    take(wchar_to_marked_utf8, wide, length);
}

bool utf8_inputs::take(wide_input (*convert)(const SQLWCHAR*, int64_t, std::string*), const SQLWCHAR* wide,
                       int64_t length) {
    if (count_ == std::size(texts_)) throw std::length_error("utf8_inputs");
    std::string& copy = copies_[count_];
    text& t = texts_[count_++];
    switch (convert(wide, length, &copy)) {
    case wide_input::null_text: t = {nullptr, length}; return true;
    case wide_input::bad_length: t = {reinterpret_cast<const SQLCHAR*>(""), length}; return true;
    case wide_input::lone_surrogate: return false;
    case wide_input::converted: break;
    }
    t = {reinterpret_cast<const SQLCHAR*>(copy.c_str()), static_cast<int64_t>(copy.size())};
    return true;
}
