// The UTF-8/UTF-16 codec: arbitrary bytes read as UTF-16 (an application's
// wide text) and as UTF-8 (a server's text), each way measured, converted
// whole and into every buffer size up to a little over the whole; and the
// wide-character entry points' own conversions. What is valid survives a
// round trip unchanged; a cut keeps whole characters; nothing is read or
// written beyond the bytes given.
//
// Input: a selector byte (which cuts to try), then the text.
#include "fuzz_check.h"

#include "unicode.h"
#include "wide.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// UTF-16 in: the application's units, no terminator among them.
void from_utf16(const uint8_t* data, size_t size) {
    const size_t units = size / 2;
    std::vector<char16_t> text(units + 1, 0);
    std::memcpy(text.data(), data, units * 2);

    size_t bad = 0;
    const int64_t measured = utf16_to_utf8(text.data(), units, nullptr, 0, &bad, 0);
    const int64_t shown = utf16_to_utf8(text.data(), units, nullptr, 0, nullptr, 1);
    FUZZ_CHECK(shown >= 0, "replacing conversion refused");
    std::vector<char> out(static_cast<size_t>(shown) + 1);
    FUZZ_CHECK(utf16_to_utf8(text.data(), units, out.data(), out.size(), nullptr, 1) == shown, "lengths differ");
    if (measured >= 0) {
        FUZZ_CHECK(measured == shown, "measured %lld, written %lld", static_cast<long long>(measured),
                   static_cast<long long>(shown));
        // Valid UTF-16 comes back unit for unit.
        const int64_t back_units = utf8_to_utf16_units(out.data(), static_cast<size_t>(shown));
        FUZZ_CHECK(back_units == static_cast<int64_t>(units), "%zu units became %lld", units,
                   static_cast<long long>(back_units));
        std::vector<char16_t> back(units + 1, 0xFFFF);
        int64_t total = 0;
        FUZZ_CHECK(utf8_to_utf16(out.data(), static_cast<size_t>(shown), back.data(),
                                 static_cast<int64_t>(back.size()), &total) == static_cast<int64_t>(units),
                   "round trip cut");
        FUZZ_CHECK(std::memcmp(back.data(), text.data(), units * 2) == 0 && back[units] == 0,
                   "round trip changed the text");
    } else {
        FUZZ_CHECK(bad < units, "bad unit %zu of %zu", bad, units);
    }

    // The wide entry points' input conversion, counted and up to a
    // terminator: the codec's answer, or the refusal of a lone surrogate.
    const SQLWCHAR* wide = reinterpret_cast<const SQLWCHAR*>(text.data());
    std::string copy;
    const wide_input counted = wchar_to_utf8_l(wide, static_cast<int64_t>(units), &copy);
    FUZZ_CHECK(counted == (measured >= 0 ? wide_input::converted : wide_input::lone_surrogate),
               "entry conversion disagrees with the codec");
    if (counted == wide_input::converted)
        FUZZ_CHECK(copy.size() == static_cast<size_t>(measured), "entry conversion made %zu bytes of %lld",
                   copy.size(), static_cast<long long>(measured));
    wchar_to_utf8_l(wide, SQL_NTS, &copy);
}

// UTF-8 in: a server's bytes, into application buffers of every size.
void from_utf8(const uint8_t* data, size_t size, uint8_t selector) {
    const char* text = reinterpret_cast<const char*>(data);
    const int64_t units = utf8_to_utf16_units(text, size);
    FUZZ_CHECK(units >= 0 && units <= static_cast<int64_t>(size), "%zu bytes make %lld units", size,
               static_cast<long long>(units));
    std::vector<char16_t> whole(static_cast<size_t>(units) + 1);
    int64_t total = -1;
    FUZZ_CHECK(utf8_to_utf16(text, size, whole.data(), units + 1, &total) == units && total == units,
               "whole conversion cut");
    FUZZ_CHECK(whole[static_cast<size_t>(units)] == 0, "no terminator");

    // Every capacity of a short text; of a long one, those near either end
    // and a few in between (where, turns with the selector, so that other
    // runs cut elsewhere); each in a buffer exactly that large. Each cut
    // converts the whole text again: every capacity of a long text would
    // cost its length squared.
    const int64_t stride = units < 64 ? 1 : 1 + units / 16 + selector % 7;
    for (int64_t capacity = 0; capacity <= units + 1;
         capacity += capacity < 8 || capacity + 8 > units ? 1 : stride) {
        std::unique_ptr<char16_t[]> cut(new char16_t[static_cast<size_t>(std::max<int64_t>(capacity, 1))]);
        const int64_t written = utf8_to_utf16(text, size, cut.get(), capacity, &total);
        if (capacity < 1) {
            FUZZ_CHECK(written == -1, "a buffer without room took %lld units", static_cast<long long>(written));
            continue;
        }
        FUZZ_CHECK(written >= 0 && written < capacity && total == units, "capacity %lld wrote %lld",
                   static_cast<long long>(capacity), static_cast<long long>(written));
        FUZZ_CHECK(cut[static_cast<size_t>(written)] == 0, "no terminator");
        FUZZ_CHECK(std::memcmp(cut.get(), whole.data(), static_cast<size_t>(written) * 2) == 0, "cut is no prefix");
        FUZZ_CHECK(written == 0 || !utf16_is_high_surrogate(cut[static_cast<size_t>(written) - 1]),
                   "half a pair kept");
        FUZZ_CHECK(written == units || written >= capacity - 2, "cut early: %lld of room %lld",
                   static_cast<long long>(written), static_cast<long long>(capacity));

        // The wide entry points' output, in characters and in bytes.
        int64_t counted = 0;
        put_utf16_text(text, size, cut.get(), capacity, &counted, 1);
        FUZZ_CHECK(counted == units, "put_utf16_text counts %lld of %lld", static_cast<long long>(counted),
                   static_cast<long long>(units));
        put_utf16_text(text, size, cut.get(), capacity * 2 - (selector & 1), &counted, 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    from_utf16(data + 1, size - 1);
    from_utf8(data + 1, size - 1, data[0]);
    return 0;
}
