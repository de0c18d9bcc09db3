// The rules the wide-character exports share. Output: the core writes 8-bit
// text into the application's buffer, which is then widened in place to
// 16-bit characters (SQLWCHAR, 16 bits under unixODBC). Input: 16-bit text
// becomes a UTF-8 copy that the core reads.
#pragma once

#include "odbc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

// Turns the UTF-8 text in `buffer` into UTF-16 in place. `length` holds the
// length the core reported (without it, the text's own length counts) and
// receives the UTF-16 length. With `char_lengths` 1 the buffer length and
// the reported length count characters; with 0 they count bytes. Returns
// `result`, or 1 when the text had to be cut.
int widen_result(void* buffer, int32_t buffer_length, SQLSMALLINT* length, int result, int char_lengths);

// A UTF-8 copy of `text` in a new heap block (free() it), terminated.
// *length gives the 16-bit characters to read (SQL_NTS: up to the
// terminator) and receives the copy's byte length. A surrogate pair becomes
// one four-byte character; a surrogate without its partner becomes U+FFFD.
// None for a null text, a negative length other than SQL_NTS, or no memory.
char* wchar_to_utf8_l(const SQLWCHAR* text, SQLINTEGER* length);

// Calls core(text, length) with a UTF-8 copy of a 16-bit input text and
// frees the copy afterwards. A null text or a bad length reaches the core
// unconverted (null stays null, anything else becomes "") so that the core
// reports it; no memory for the copy is HY001 on diag.
template <typename Core>
SQLRETURN with_utf8_text(const SQLWCHAR* text, SQLINTEGER length, ErrorHeader* diag, Core&& core) {
    if (!text || (length < 0 && length != SQL_NTS))
        return core(text ? reinterpret_cast<const SQLCHAR*>("") : nullptr, length);
    std::unique_ptr<char, decltype(&std::free)> utf8(wchar_to_utf8_l(text, &length), &std::free);
    if (!utf8) return post_error(diag, diag_state::memory);
    return core(reinterpret_cast<const SQLCHAR*>(utf8.get()), length);
}

// Writes UTF-8 text of n bytes into an application's buffer as UTF-16:
// whole characters only (never half a surrogate pair) and a terminator.
// buffer_length counts characters when char_lengths is 1, else bytes.
// *units receives the text's whole length in UTF-16 units. Returns 1 when
// the text did not fit, else 0; a missing buffer or a length below one
// character only counts.
int put_utf16_text(const char* text, size_t n, void* buffer, int64_t buffer_length, int64_t* units, int char_lengths);

// What a core may answer through its output buffer.
enum class wide_answer { text, text_or_number };

// The output side of a wide-character export. `core(out, out_length,
// out_text_length, text_flag)` is the narrow core writing UTF-8 text. It
// runs first only to measure: without a buffer for a core that answers
// text only, else with the application's buffer and a length of 0, which
// writes a number answer where it belongs and only measures a text. For a
// text it runs again into a private block that holds all of it, and that
// text goes into the application's buffer as UTF-16 with lengths in
// characters (char_lengths 1) or bytes (0): the cut and the lengths follow
// the characters, not the bytes of UTF-8. A cut posts 01004 on diag (none:
// only the return code tells, as the diagnostic readers do). A negative
// buffer length goes to the core, which refuses it.
template <typename Length, typename Core>
SQLRETURN wide_text_output(ErrorHeader* diag, void* buffer, int64_t buffer_length, Length* length, int char_lengths,
                           wide_answer answers, Core&& core) {
    constexpr int64_t length_max = std::numeric_limits<Length>::max();
    Length full = 0;
    int text = 1;
    const Length probe = static_cast<Length>(buffer_length < 0 ? std::max<int64_t>(buffer_length, -length_max) : 0);
    void* probe_buffer = answers == wide_answer::text && buffer_length >= 0 ? nullptr : buffer;
    SQLRETURN rc = core(probe_buffer, probe, &full, &text);
    if (!SQL_SUCCEEDED(rc) || !text || buffer_length < 0) {
        if (SQL_SUCCEEDED(rc) && length) *length = full;
        return rc;
    }
    std::vector<char> whole(static_cast<size_t>(std::max<Length>(full, 0)) + 1, '\0');
    Length written = 0;
    rc = core(whole.data(), static_cast<Length>(std::min<int64_t>(static_cast<int64_t>(whole.size()), length_max)),
              &written, &text);
    if (!SQL_SUCCEEDED(rc)) return rc;
    int64_t units = 0;
    const size_t n = strnlen(whole.data(), whole.size());
    const int cut = put_utf16_text(whole.data(), n, buffer, buffer_length, &units, char_lengths);
    if (length) *length = static_cast<Length>(std::min<int64_t>(char_lengths ? units : 2 * units, length_max));
    if (!cut) return rc;
    if (diag) return post_warning(diag, diag_state::truncated);
    return SQL_SUCCESS_WITH_INFO;
}
