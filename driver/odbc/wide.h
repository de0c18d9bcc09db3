// The rule the wide-character exports share for their output: the core
// writes 8-bit text into the application's buffer, which is then widened in
// place to 16-bit characters (SQLWCHAR, 16 bits under unixODBC).
#pragma once

#include "odbc.h"

// Widens the text in `buffer` one byte to one 16-bit character. `length`
// holds the length the core reported (without it, the text's own length
// counts). With `char_lengths` 1 the buffer length and the reported length
// count characters; with 0 they count bytes and the reported length is
// doubled. Returns `result`, or 1 when the text had to be cut.
int widen_result(void* buffer, int32_t buffer_length, SQLSMALLINT* length, int result, int char_lengths);
