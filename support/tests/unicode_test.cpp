// The UTF-8/UTF-16 codec at its edges: surrogate pairs and lone halves,
// four-byte characters, cut and invalid UTF-8, lengths in 16-bit units and
// cuts at character boundaries.
#include "unicode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string utf8_of(const std::u16string& in, int replace = 0, size_t* bad = nullptr) {
    const int64_t n = utf16_to_utf8(in.data(), in.size(), nullptr, 0, bad, replace);
    if (n < 0) return "<refused>";
    std::string out(static_cast<size_t>(n), '\0');
    EXPECT_EQ(utf16_to_utf8(in.data(), in.size(), out.data(), out.size(), nullptr, replace), n);
    return out;
}

TEST(Utf16ToUtf8, Characters) {
    const struct {
        std::u16string in;
        std::string expected;
    } cases[] = {
        {u"", ""},
        {u"abc", "abc"},
        {u"\u00E9", "\xC3\xA9"},                                   // two bytes
        {u"\u4E2D", "\xE4\xB8\xAD"},                               // three bytes
        {u"\U0001F600", "\xF0\x9F\x98\x80"},                       // a pair: four bytes, not two times three
        {u"a\U0010FFFFz", "a\xF4\x8F\xBF\xBF" "z"},                // the last character there is
        {u"\u007F\u0080\u07FF\u0800\uFFFF", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
        {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},      // a counted text may hold a NUL
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_of(c.in), c.expected);
}

TEST(Utf16ToUtf8, LoneSurrogatesAreRefused) {
    const struct {
        std::u16string in;
        size_t bad;
        std::string replaced;
    } cases[] = {
        {u"ab\xD83D", 2, "ab\xEF\xBF\xBD"},               // a high half at the end
        {u"\xD83Dx", 0, "\xEF\xBF\xBDx"},                 // a high half before a plain unit
        {u"x\xDE00", 1, "x\xEF\xBF\xBD"},                 // a low half alone
        {u"\xDE00\xD83D", 0, "\xEF\xBF\xBD\xEF\xBF\xBD"}, // the halves in the wrong order
        {u"\xD83D\xD83D\xDE00", 0, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        size_t bad = 99;
        EXPECT_EQ(utf8_of(c.in, 0, &bad), "<refused>");
        EXPECT_EQ(bad, c.bad);
        EXPECT_EQ(utf8_of(c.in, 1), c.replaced);
    }
}

TEST(Utf16ToUtf8, CountedTextEndsInsideAPair) {
    // The count cuts the pair: its first half is alone.
    const std::u16string text = u"a\U0001F600";
    EXPECT_EQ(utf16_to_utf8(text.data(), 2, nullptr, 0, nullptr, 0), -1);
    EXPECT_EQ(utf16_to_utf8(text.data(), 3, nullptr, 0, nullptr, 0), 5);
    EXPECT_EQ(utf16_to_utf8(nullptr, 5, nullptr, 0, nullptr, 0), 0);
}

TEST(Utf16ToUtf8, ShortOutputTakesWholeCharactersAndStops) {
    const std::u16string text = u"a\u00E9\U0001F600b";
    char out[8];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(utf16_to_utf8(text.data(), text.size(), out, 5, nullptr, 0), 8);
    EXPECT_EQ(std::string(out, 8), "a\xC3\xA9##\x23##"); // the pair did not fit, nor 'b' after it
}

TEST(Utf16ToUtf8, UnalignedInput) {
    alignas(2) unsigned char raw[9] = {0};
    const char16_t units[] = {u'h', 0x00E9, 0};
    std::memcpy(raw + 1, units, sizeof units);
    EXPECT_EQ(utf16_text_units(raw + 1), 2u);
    char out[4];
    ASSERT_EQ(utf16_to_utf8(raw + 1, 2, out, sizeof out, nullptr, 0), 3);
    EXPECT_EQ(std::string(out, 3), "h\xC3\xA9");
}

TEST(Utf8ToUtf16, UnitsAndReplacements) {
    const struct {
        std::string in;
        std::u16string expected;
    } cases[] = {
        {"", u""},
        {"caf\xC3\xA9", u"caf\u00E9"},
        {"\xE4\xB8\xAD", u"\u4E2D"},
        {"\xF0\x9F\x98\x80!", u"\U0001F600!"},
        {"a\xC3", u"a\uFFFD"},                          // cut at the end
        {"\xE4\xB8z", u"\uFFFDz"},                      // cut by a byte that does not continue it
        {"\xF0\x9F\x98", u"\uFFFD"},                    // a four-byte character cut
        {"\x80x", u"\uFFFDx"},                          // a continuation byte alone
        {"\xFF\xFE", u"\uFFFD\uFFFD"},                  // bytes that never start a character
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                  // an overlong '/' (C0 never leads)
        {"\xE0\x80\xAF", u"\uFFFD"},                    // an overlong form, one sequence
        {"\xED\xA0\x80z", u"\uFFFDz"},                  // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD"},                // above U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_to_utf16_units(c.in.data(), c.in.size()), static_cast<int64_t>(c.expected.size())) << c.in;
        std::vector<char16_t> out(c.in.size() + 2, u'#');
        int64_t total = -7;
        const int64_t written = utf8_to_utf16(c.in.data(), c.in.size(), out.data(), static_cast<int64_t>(out.size()),
                                              &total);
        EXPECT_EQ(written, static_cast<int64_t>(c.expected.size())) << c.in;
        EXPECT_EQ(total, written) << c.in;
        EXPECT_EQ(std::u16string(out.data()), c.expected) << c.in;
    }
}

TEST(Utf8ToUtf16, CutsAtCharacterBoundaries) {
    const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80" "b"; // a é 😀 b: 5 units
    const struct {
        int64_t capacity; // units, the terminator's included
        std::u16string expected;
        int64_t written;
    } cases[] = {
        {6, u"a\u00E9\U0001F600b", 5}, {5, u"a\u00E9\U0001F600", 4},
        {4, u"a\u00E9", 2},            // never half of the pair
        {3, u"a\u00E9", 2},            {2, u"a", 1},
        {1, u"", 0},                   // room for the terminator alone
    };
    for (const auto& c : cases) {
        std::vector<char16_t> out(8, u'#');
        int64_t total = 0;
        EXPECT_EQ(utf8_to_utf16(text.data(), text.size(), out.data(), c.capacity, &total), c.written) << c.capacity;
        EXPECT_EQ(total, 5);
        EXPECT_EQ(std::u16string(out.data()), c.expected) << c.capacity;
        EXPECT_EQ(out[static_cast<size_t>(c.capacity)], u'#') << "written past the capacity " << c.capacity;
    }
    int64_t total = 0;
    EXPECT_EQ(utf8_to_utf16(text.data(), text.size(), nullptr, 10, &total), -1);
    EXPECT_EQ(total, 5);
    char16_t one = u'#';
    EXPECT_EQ(utf8_to_utf16(text.data(), text.size(), &one, 0, &total), -1);
    EXPECT_EQ(one, u'#');
}

TEST(Utf8WholePrefix, LeavesOutACutSequence) {
    const struct {
        std::string text;
        size_t expected;
    } cases[] = {
        {"", 0},           {"abc", 3},          {"a\xC3", 1},          {"a\xC3\xA9", 3},
        {"\xE4\xB8", 0}, {"\xF0\x9F\x98", 0}, {"x\xF0\x9F\x98\x80", 5},
        {"\x80\x80", 2}, // stray continuation bytes are kept, not hunted
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_whole_prefix(c.text.data(), c.text.size()), c.expected) << c.text;
}

// Where text stops being well-formed UTF-8: the first byte of the first bad
// sequence, or the length when there is none. A U+FFFD written out is a
// character like any other.
TEST(Utf8InvalidOffset, FindsTheFirstBadSequence) {
    const struct {
        const char* name;
        std::string text;
        size_t expected;
    } cases[] = {
        {"empty", "", 0},
        {"ASCII", "abc", 3},
        {"two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", 9},
        {"U+FFFD written out", "a\xef\xbf\xbd", 4},
        {"a byte that starts nothing", "ab\xff\xfe", 2},
        {"a continuation byte alone", "a\x80", 1},
        {"cut at the end", "caf\xc3", 3},
        {"cut by ASCII", "\xe2\x82z", 0},
        {"overlong", "x\xc0\xaf", 1},
        {"overlong in three bytes", "\xe0\x80\xaf", 0},
        {"an encoded surrogate", "ok\xed\xa0\x80", 2},
        {"above U+10FFFF", "\xf4\x90\x80\x80", 0},
        {"a NUL is a character", std::string("a\0b", 3), 3},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_invalid_offset(c.text.data(), c.text.size()), c.expected) << c.name;
    // The same found after and before ASCII runs of every length across a
    // few eight-byte steps, whatever byte the run ends on.
    for (const auto& c : cases) {
        for (size_t before = 0; before <= 19; ++before) {
            for (size_t after : {0, 1, 7, 8, 17}) {
                const std::string text = std::string(before, 'k') + c.text + std::string(after, 'z');
                const size_t expected = c.expected == c.text.size() ? text.size() : before + c.expected;
                EXPECT_EQ(utf8_invalid_offset(text.data(), text.size()), expected)
                    << c.name << " after " << before << " and before " << after << " ASCII bytes";
            }
        }
    }
}

TEST(Utf8Utf16, RoundTripOfEveryPlane) {
    std::u16string all;
    for (uint32_t cp : {0x1u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFFFDu, 0xFFFFu, 0x10000u, 0x1F600u,
                        0x10FFFFu}) {
        char16_t pair[2];
        utf16_put(cp, pair);
        all.append(pair, static_cast<size_t>(utf16_units(cp)));
    }
    const std::string utf8 = utf8_of(all);
    std::vector<char16_t> back(all.size() + 1);
    ASSERT_EQ(utf8_to_utf16(utf8.data(), utf8.size(), back.data(), static_cast<int64_t>(back.size()), nullptr),
              static_cast<int64_t>(all.size()));
    EXPECT_EQ(std::u16string(back.data(), all.size()), all);
}

} // namespace
