// The rules the wide-character exports share. Output: the core writes 8-bit
// text into the application's buffer, which is then widened in place to
// 16-bit characters (SQLWCHAR, 16 bits under unixODBC). Input: 16-bit text
// becomes a UTF-8 copy that the core reads.
#pragma once

#include "odbc.h"

#include <cstdlib>
#include <memory>

// Turns the UTF-8 text in `buffer` into UTF-16 in place. `length` holds the
// length the core reported (without it, the text's own length counts) and
// receives the UTF-16 length. With `char_lengths` 1 the buffer length and
// the reported length count characters; with 0 they count bytes. Returns
// `result`, or 1 when the text had to be cut.
int widen_result(void* buffer, int32_t buffer_length, SQLSMALLINT* length, int result, int char_lengths);
// The same for the calls that report a 32-bit length.
int widen_result_l(void* buffer, int32_t buffer_length, SQLINTEGER* length, int result, int char_lengths);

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
    if (!utf8) return post_error(diag, "HY001", "Memory allocation error");
    return core(reinterpret_cast<const SQLCHAR*>(utf8.get()), length);
}
