// Widening the core's UTF-8 output into the application's 16-bit buffer.
#include "wide.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(WideResult, Utf8BecomesUtf16WithItsOwnLengths) {
    struct {
        const char* text;      // what the core wrote, whole
        int32_t buffer_length; // as the application gave it
        int char_lengths;
        std::u16string expected;
        int32_t length;        // reported
        int result;
    } cases[] = {
        {"abc", 8, 1, u"abc", 3, 0},
        {"abc", 16, 0, u"abc", 6, 0},
        {"caf\xC3\xA9", 8, 1, u"caf\u00E9", 4, 0},
        {"\xF0\x9F\x98\x80!", 8, 1, u"\U0001F600!", 3, 0},  // a pair and one more
        {"abcdef", 4, 1, u"abc", 6, 1},                     // cut to the buffer
        {"a\xF0\x9F\x98\x80", 3, 1, u"a", 3, 1},            // never half a pair
        {"caf\xC3\xA9", 8, 0, u"caf", 8, 1},                // byte lengths: room for 3 and the terminator
    };
    for (auto& c : cases) {
        char16_t buffer[32];
        std::memset(buffer, 0xFF, sizeof buffer);
        std::memcpy(buffer, c.text, std::strlen(c.text) + 1);
        SQLINTEGER length = static_cast<SQLINTEGER>(std::strlen(c.text));
        int rc = widen_result_l(buffer, c.buffer_length, &length, 0, c.char_lengths);
        EXPECT_EQ(std::u16string(buffer), c.expected) << c.text;
        EXPECT_EQ(length, c.length) << c.text;
        EXPECT_EQ(rc, c.result) << c.text;
    }
}

} // namespace
