// Text forms of BSON values in the MongoDB back-end.
#pragma once

#include <bson/bson.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace kdx_text {

bool hex_digit(char c, int* out);
std::string format_double(double d);
std::string container_json(const bson_iter_t* it);
// The text of a value whole, or false when its text form is NULL. Binary
// data is not here: its hexadecimal text is made piece by piece.
bool text_form(const bson_iter_t* it, std::string* owned, const char** data, size_t* size);
// Copies text[offset..] into buffer (room bytes with the terminator);
// returns the bytes from offset to the end.
int64_t copy_window(const char* text, int64_t size, int64_t offset, char* buffer, int64_t room);

} // namespace kdx_text
