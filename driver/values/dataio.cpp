// Values to application types: the entry get_column_data, the character,
// wide-character and binary converters, and the record sizes of SQL types.
// The converters to the fixed-size C types live in dataio_fixed.
//
// Text, binary and long values are handed out piece by piece: the value's
// retrieval_offset (bytes of the stored data already delivered, or
// handed_out_whole once SQLGetData has given all of it; for 16-bit text cut
// between the two units of a pair, one byte into its character) is the
// only state kept between two calls for one column; SQLGetData's first call
// for a column of the row starts it again. Besides it, the statement keeps
// what a piece of a VT_STRING value measured of its text (TextPieceMemo),
// so that the next piece does not measure the whole text again; it holds
// only for that value at the offset the piece left.
#include "dataio.h"
#include "extended_type.h"

#include "dataio_diag.h"
#include "unicode.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace {

constexpr int work_size = 512;
constexpr int32_t long_chunk = 4096;

int32_t max_length_of(const Statement* statement) {
    return statement && statement->max_length > 0 ? statement->max_length : 0;
}

// The buffer length a long text piece may use: SQL_ATTR_MAX_LENGTH limits
// each piece of a long value, not its whole.
int32_t effective_length(const Statement* statement, int32_t buffer_length) {
    const int32_t max = max_length_of(statement);
    return max > 0 && max < buffer_length ? max : buffer_length;
}

int read_failed(Statement* statement) { return conversion_error(statement, diag_state::long_value_unreadable); }

bool is_long(const Value* value) { return value->type == VT_LONG_STRING || value->type == VT_LONG_BINARY; }

bool is_null(const Value* value) {
    return value->null_indicator != 0 || (is_long(value) && value->long_buffer && value->long_buffer->is_null);
}

int64_t clamp_offset(int32_t offset, int64_t end) { return std::clamp<int64_t>(offset, 0, end); }

// Writes one 16-bit unit; applications pass buffers of any alignment.
void put_unit(void* target, int64_t index, char16_t unit) {
    std::memcpy(static_cast<char*>(target) + index * 2, &unit, sizeof unit);
}

// ---------------------------------------------------------------------------
// Text forms

// The most characters the text of a double, or of a REAL's value, takes:
// the display size its type is described with.
int32_t display_limit(bool real) {
    static const int32_t limits[2] = {
        [] {
            TypeInfo t{};
            return type_info_for_sql_type(&t, SQL_DOUBLE) == 0 && t.display_size > 0 ? t.display_size : 24;
        }(),
        [] {
            TypeInfo t{};
            return type_info_for_sql_type(&t, SQL_REAL) == 0 && t.display_size > 0 ? t.display_size : 14;
        }(),
    };
    return limits[real ? 1 : 0];
}

// The shortest text that reads back as the same number (a REAL's value as
// the same float), plain or with an exponent, whichever is shorter. Past
// the display size of its type, the fewest digits lost that make it fit.
template <class Number>
int shortest_text(Number d, char* out, size_t size, int32_t limit) {
    auto shortest = std::to_chars(out, out + size - 1, d);
    if (shortest.ec == std::errc() && shortest.ptr - out <= limit) {
        *shortest.ptr = '\0';
        return static_cast<int>(shortest.ptr - out);
    }
    for (int digits = std::numeric_limits<Number>::max_digits10 - 2; digits >= 0; --digits) {
        auto cut = std::to_chars(out, out + size - 1, d, std::chars_format::scientific, digits);
        if (cut.ec != std::errc() || (cut.ptr - out > limit && digits > 0)) continue;
        *cut.ptr = '\0';
        Number back{};
        if (std::from_chars(out, cut.ptr, back).ec == std::errc::result_out_of_range && std::isfinite(d)) {
            // Rounded up past the largest finite value: the digits cut off
            // instead, from the full form.
            char full[64];
            const auto whole = std::to_chars(full, full + sizeof full, d, std::chars_format::scientific,
                                             std::numeric_limits<Number>::max_digits10 - 1);
            const char* end = whole.ptr;
            const char* e = std::find(static_cast<const char*>(full), end, 'e');
            const char* point = std::find(static_cast<const char*>(full), e, '.');
            const size_t keep = static_cast<size_t>(point - full) + (digits > 0 ? 1 + static_cast<size_t>(digits) : 0);
            std::string text(full, keep);
            text.append(e, end);
            std::memcpy(out, text.c_str(), text.size() + 1);
            return static_cast<int>(text.size());
        }
        return static_cast<int>(cut.ptr - out);
    }
    return 0;
}

int format_double(double d, char* out, size_t size, bool real) {
    if (real && (!std::isfinite(d) || std::fabs(d) <= std::numeric_limits<float>::max()))
        return shortest_text(static_cast<float>(d), out, size, display_limit(true));
    return shortest_text(d, out, size, display_limit(false));
}

// The text of a value formatted whole at each call (not VT_STRING, binary or
// long values), or -1 for a type without a text form.
int format_value(const Value* value, char* out, bool real) {
    switch (value->type) {
    case VT_INTEGER:
    case VT_BIT: return std::snprintf(out, work_size, "%d", value->data.integer);
    case VT_DOUBLE: return format_double(value->data.dbl, out, work_size, real);
    case VT_DATE: {
        const SQL_DATE_STRUCT& d = value->data.date;
        return std::snprintf(out, work_size, "%04d-%02d-%02d", d.year, d.month, d.day);
    }
    case VT_TIME: {
        const SQL_TIME_STRUCT& t = value->data.time;
        return std::snprintf(out, work_size, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    }
    case VT_TIMESTAMP: {
        const SQL_TIMESTAMP_STRUCT& t = value->data.timestamp;
        int n = std::snprintf(out, work_size, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                              t.second);
        if (t.fraction != 0) {
            // Nanoseconds, without the zeros that end them.
            n += std::snprintf(out + n, static_cast<size_t>(work_size - n), ".%09lu",
                               static_cast<unsigned long>(t.fraction));
            while (out[n - 1] == '0') out[--n] = '\0';
        }
        return n;
    }
    case VT_NUMERIC: {
        int32_t n = 0;
        numeric_to_string(&value->data.numeric, out, work_size, &n);
        return n;
    }
    case VT_BIGINT: return std::snprintf(out, work_size, "%" PRId64, value->data.bigint);
    case VT_INTERVAL_YM:
    case VT_INTERVAL_DS: interval_as_text(value, out, work_size, 0); return static_cast<int>(std::strlen(out));
    default: return -1;
    }
}

// The statement's memo of its last piece of a VT_STRING value when the value
// is read on from where that piece left it, with the same text; null
// otherwise (a first piece, a reset, another value or another text).
const TextPieceMemo* piece_memo(const Statement* statement, const Value* value) {
    if (!statement) return nullptr;
    const TextPieceMemo& m = statement->text_piece;
    if (m.value != value || value->retrieval_offset <= 0 || m.offset != value->retrieval_offset ||
        m.text != value->data.text || m.length != value->length || !m.text || m.text[m.end] != '\0')
        return nullptr;
    return &m;
}

// Remembers what the piece just handed out of a VT_STRING value measured,
// for its next piece; the callers call it for a piece cut short only, as a
// whole one has no next piece. Forgets any 16-bit count (remember_wide
// adds it).
void remember_piece(Statement* statement, const Value* value, size_t end, int32_t max, bool whole_chars,
                    size_t window) {
    if (!statement) return;
    TextPieceMemo& m = statement->text_piece;
    m.value = value;
    m.text = value->data.text;
    m.length = value->length;
    m.offset = value->retrieval_offset;
    m.end = static_cast<int32_t>(end);
    m.max = max;
    m.whole_chars = whole_chars ? 1 : 0;
    m.window = static_cast<int32_t>(window);
    m.wide = 0;
}

// The part of a VT_STRING value still to hand out: from the retrieval offset
// to the end of its text, or to SQL_ATTR_MAX_LENGTH bytes from its start.
// The limit is applied here, never written into the value: the value may be
// shared with a cache row or read again by the query. With whole_chars the
// limit falls back to the start of a character cut by it. The text is
// measured once for all of a value's pieces: a later piece takes the
// measures from the memo of the one before. False once a piece has been
// handed out and nothing remains.
struct string_piece {
    const char* text; // from the retrieval offset
    size_t n;         // bytes from there to the window's end
    size_t end;       // the whole text's bytes
    size_t window;    // where the window ends
    const TextPieceMemo* memo;
};

bool string_window(const Statement* statement, const Value* value, bool whole_chars, string_piece* piece) {
    const char* t = value->data.text ? value->data.text : "";
    const TextPieceMemo* memo = piece_memo(statement, value);
    const int32_t max = max_length_of(statement);
    const size_t end = memo ? static_cast<size_t>(memo->end) : std::strlen(t);
    size_t window = end;
    if (memo && memo->max == max && memo->whole_chars == (whole_chars ? 1 : 0)) {
        window = static_cast<size_t>(memo->window);
    } else if (max > 0 && static_cast<size_t>(max) < end) {
        window = static_cast<size_t>(max);
        if (whole_chars)
            while (window > 0 && (static_cast<unsigned char>(t[window]) & 0xC0) == 0x80) --window;
    }
    const size_t offset = static_cast<size_t>(clamp_offset(value->retrieval_offset, static_cast<int64_t>(window)));
    if (offset >= window && value->retrieval_offset > 0) return false;
    *piece = {t + offset, window - offset, end, window, memo};
    return true;
}

// Copies n bytes of text and a terminator by the rule of copy_str_bufferl:
// the whole length reported, a text that does not fit cut to the buffer
// length less one (result 1). *delivered: the text bytes written.
int put_text(void* target, int32_t buffer_length, SQLLEN* length, const char* text, size_t n, size_t* delivered) {
    if (length) *length = static_cast<SQLLEN>(n);
    *delivered = 0;
    if (!target || buffer_length <= 0) return 0;
    char* out = static_cast<char*>(target);
    const size_t room = static_cast<size_t>(buffer_length) - 1;
    const size_t k = std::min(n, room);
    std::memcpy(out, text, k);
    out[k] = '\0';
    *delivered = k;
    return k < n ? 1 : 0;
}

// How many characters of a formatted value's text a buffer with room for
// `room` characters (besides the terminator) may take: the whole text when
// it fits; a cut that loses fractional digits only (the caller posts
// 01004); or -1 when whole digits, a date or time field or an exponent
// would be lost (22003). A '.' left at the end of a cut is dropped.
int64_t formatted_cut(const Value* value, const char* text, size_t n, int64_t room) {
    if (room >= static_cast<int64_t>(n)) return static_cast<int64_t>(n);
    size_t whole = n;
    switch (value->type) {
    case VT_DOUBLE:
    case VT_NUMERIC:
    case VT_TIMESTAMP:
    case VT_INTERVAL_YM:
    case VT_INTERVAL_DS: {
        const std::string_view t(text, n);
        if (t.find_first_of("eE") == std::string_view::npos) whole = std::min(t.find('.'), n);
        break;
    }
    default: break;
    }
    if (room < static_cast<int64_t>(whole)) return -1;
    int64_t keep = room;
    if (keep > 0 && text[keep - 1] == '.') --keep;
    return keep;
}

// ---------------------------------------------------------------------------
// UTF-8 sources for 16-bit output

struct memory_utf8 {
    const unsigned char* p;
    size_t n;
    size_t pos = 0;

    bool peek(uint32_t* cp, size_t* bytes) {
        if (pos >= n) return false;
        *bytes = utf8_decode_char(p + pos, n - pos, cp);
        return true;
    }
    void take(size_t bytes) { pos += bytes; }
};

// Reads a long buffer's file from its current position onwards, keeping
// enough bytes ahead that a character never straddles two reads.
struct file_utf8 {
    long_buffer* buffer;
    int64_t unread; // bytes of the file not yet read
    unsigned char chunk[long_chunk];
    size_t length = 0, pos = 0;
    bool failed = false;

    file_utf8(long_buffer* b, int64_t bytes) : buffer(b), unread(bytes) {}

    bool peek(uint32_t* cp, size_t* bytes) {
        if (length - pos < 4 && unread > 0) refill();
        if (pos >= length) return false;
        *bytes = utf8_decode_char(chunk + pos, length - pos, cp);
        return true;
    }
    void take(size_t bytes) { pos += bytes; }
    void refill() {
        std::memmove(chunk, chunk + pos, length - pos);
        length -= pos;
        pos = 0;
        const int32_t want = static_cast<int32_t>(std::min<int64_t>(unread, sizeof chunk - length));
        if (read_from_long_buffer(buffer, chunk + length, want) != want) {
            failed = true;
            unread = 0;
            return;
        }
        length += static_cast<size_t>(want);
        unread -= want;
    }
};

template <class Source>
int64_t count_units(Source& source) {
    uint32_t cp;
    size_t bytes;
    int64_t units = 0;
    while (source.peek(&cp, &bytes)) {
        units += utf16_units(cp);
        source.take(bytes);
    }
    return units;
}

// A piece of 16-bit text fills its buffer: where only one unit is left for
// a character of two (a surrogate pair), the high one goes at the end and
// the low one starts the next piece, so that the pieces a reader joins are
// the text and each call moves on. Between the two, the retrieval offset
// points one byte into the character's four. A source made one byte before
// such an offset is told so here: it is left at the character, and the
// result says its first unit is out already; any other source skips that
// byte, the last of the character before the offset.
template <class Source>
bool resumes_pair(Source& source) {
    uint32_t cp;
    size_t bytes;
    if (!source.peek(&cp, &bytes)) return false;
    if (utf16_units(cp) == 2) return true;
    source.take(1);
    return false;
}

// Decodes characters while their units fit in `room`, splitting a pair at
// the end of it (above), and terminates them. `half`: the first
// character's first unit is out already. Returns the units written;
// *taken: the UTF-8 bytes moved on, one into a character whose low unit is
// left.
template <class Source>
int64_t decode_units(Source& source, void* target, int64_t room, bool half, size_t* taken) {
    uint32_t cp;
    size_t bytes;
    int64_t written = 0;
    *taken = half ? 1 : 0;
    while (source.peek(&cp, &bytes)) {
        char16_t pair[2];
        utf16_put(cp, pair);
        const int first = half ? 1 : 0;
        const int units = utf16_units(cp) - first;
        if (written + units > room) {
            if (units == 2 && written < room) {
                put_unit(target, written++, pair[0]);
                *taken += 1;
            }
            break;
        }
        for (int i = 0; i < units; ++i) put_unit(target, written + i, pair[first + i]);
        written += units;
        *taken += bytes - static_cast<size_t>(first);
        half = false;
        source.take(bytes);
    }
    put_unit(target, written, 0);
    return written;
}

// Whether n bytes of text are all ASCII, eight at a time where it can.
bool is_ascii(const char* text, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, text + i, sizeof word);
        if (word & 0x8080808080808080ull) return false;
    }
    for (; i < n; ++i)
        if (static_cast<unsigned char>(text[i]) & 0x80) return false;
    return true;
}

// put_wide_text for ASCII text, where a byte is a unit: nearly every text
// an application reads as wide characters, so it skips the decoding.
int put_ascii_as_wide(void* target, int32_t buffer_length, SQLLEN* length, const char* text, size_t n, size_t* taken,
                      int64_t* written) {
    if (length) *length = static_cast<SQLLEN>(n * 2);
    *taken = 0;
    *written = 0;
    if (!target || buffer_length <= 0) return 0;
    const size_t capacity = static_cast<size_t>(buffer_length) / 2;
    if (capacity < 1) return 1; // not even the terminator fits
    const size_t k = std::min(n, capacity - 1);
    // Widened sixteen at a time through an aligned block, a loop the
    // compiler turns into vector instructions; the target may be unaligned.
    constexpr size_t block = 16;
    char16_t units[block];
    char* out = static_cast<char*>(target);
    size_t i = 0;
    for (; i + block <= k; i += block) {
        for (size_t j = 0; j < block; ++j) units[j] = static_cast<unsigned char>(text[i + j]);
        std::memcpy(out + 2 * i, units, sizeof units);
    }
    for (; i < k; ++i) put_unit(target, static_cast<int64_t>(i), static_cast<char16_t>(text[i]));
    put_unit(target, static_cast<int64_t>(k), 0);
    *taken = k;
    *written = static_cast<int64_t>(k);
    return k < n ? 1 : 0;
}

// What 16-bit output needs to know of a text before it writes any of it:
// whether all of it is ASCII, and its units (less the one out already when
// it starts halfway through a pair).
struct wide_measure {
    bool ascii;
    int64_t units;
};

wide_measure measure_wide(const char* text, size_t n, bool half) {
    if (!half && is_ascii(text, n)) return {true, static_cast<int64_t>(n)};
    memory_utf8 counter{reinterpret_cast<const unsigned char*>(text), n};
    return {false, count_units(counter) - (half ? 1 : 0)};
}

// UTF-8 text into 16-bit characters: the text fits when the buffer holds its
// units and a terminator; otherwise as many units as fit with the
// terminator, and result 1. Length in bytes. `half`: the text starts with
// a character whose first unit is out already. `measure`: the text's, as
// measure_wide gives it. *taken: the UTF-8 bytes moved on; *written: the
// units written.
int put_wide_text(void* target, int32_t buffer_length, SQLLEN* length, const char* text, size_t n, size_t* taken,
                  bool half, const wide_measure& measure, int64_t* written) {
    if (measure.ascii && !half) return put_ascii_as_wide(target, buffer_length, length, text, n, taken, written);
    if (length) *length = static_cast<SQLLEN>(measure.units * 2);
    *taken = half ? 1 : 0;
    *written = 0;
    if (!target || buffer_length <= 0) return 0;
    const int64_t capacity = buffer_length / 2;
    if (capacity < 1) return 1; // not even the terminator fits
    memory_utf8 source{reinterpret_cast<const unsigned char*>(text), n};
    *written = decode_units(source, target, capacity - 1, half, taken);
    return *written < measure.units ? 1 : 0;
}

// remember_piece for a piece of 16-bit characters cut short: what its
// measure leaves for the next piece, which starts with the low unit of a
// pair when this one ended in the high unit (or, having written nothing,
// started with it).
void remember_wide(Statement* statement, const Value* value, const string_piece& piece, const wide_measure& measure,
                   int64_t written, bool half, const void* target) {
    if (!statement) return;
    remember_piece(statement, value, piece.end, max_length_of(statement), true, piece.window);
    TextPieceMemo& m = statement->text_piece;
    bool high = half;
    if (written > 0) {
        char16_t last;
        std::memcpy(&last, static_cast<const char*>(target) + 2 * (written - 1), sizeof last);
        high = last >= 0xD800 && last <= 0xDBFF;
    }
    m.wide = 1;
    m.half = high ? 1 : 0;
    m.ascii = measure.ascii ? 1 : 0;
    m.units = measure.units - written;
}

// ---------------------------------------------------------------------------
// Binary data as hexadecimal text, two upper-case digits a byte

int hex_to_text(Statement* statement, void* target, int32_t buffer_length, SQLLEN* length, Value* value, bool wide) {
    static const char digits[] = "0123456789ABCDEF";
    long_buffer* buffer = value->type == VT_LONG_BINARY ? value->long_buffer : nullptr;
    if (buffer && buffer->is_null) {
        if (length) *length = SQL_NULL_DATA;
        return 0;
    }
    int64_t total = 0;
    if (value->type == VT_BINARY) total = value->data.bytes ? std::max(value->data_length, 0) : 0;
    else total = long_buffer_length(buffer);
    if (const int32_t max = max_length_of(statement)) total = std::min<int64_t>(total, max / 2);

    const int64_t offset = clamp_offset(value->retrieval_offset, total);
    if (offset >= total && value->retrieval_offset > 0) return SQL_NO_DATA;
    const int64_t left = total - offset;
    if (length) *length = static_cast<SQLLEN>(left * (wide ? 4 : 2));
    if (!target || buffer_length <= 0) return 0;

    const int64_t capacity = wide ? buffer_length / 2 : buffer_length; // characters with the terminator
    if (capacity < 1) return right_truncated(statement);
    const int64_t n = std::min(left, (capacity - 1) / 2);

    auto put = [&](int64_t index, char c) {
        if (wide) put_unit(target, index, static_cast<char16_t>(c));
        else static_cast<char*>(target)[index] = c;
    };
    auto put_bytes = [&](const unsigned char* bytes, int64_t count, int64_t first) {
        for (int64_t i = 0; i < count; ++i) {
            put(2 * (first + i), digits[bytes[i] >> 4]);
            put(2 * (first + i) + 1, digits[bytes[i] & 0x0F]);
        }
    };
    if (value->type == VT_BINARY) {
        put_bytes(value->data.bytes + offset, n, 0);
    } else if (n > 0) {
        position_long_buffer(buffer, static_cast<int32_t>(offset));
        unsigned char chunk[long_chunk];
        for (int64_t done = 0; done < n;) {
            const int32_t want = static_cast<int32_t>(std::min<int64_t>(n - done, sizeof chunk));
            if (read_from_long_buffer(buffer, chunk, want) != want) return read_failed(statement);
            put_bytes(chunk, want, done);
            done += want;
        }
        position_long_buffer(buffer, static_cast<int32_t>(offset + n));
    }
    put(2 * n, '\0');
    value->retrieval_offset = static_cast<int32_t>(offset + n);
    return n < left ? right_truncated(statement) : 0;
}

// ---------------------------------------------------------------------------
// Long text

int long_text_to_char(Statement* statement, void* target, int32_t buffer_length, SQLLEN* length, Value* value) {
    long_buffer* buffer = value->long_buffer;
    if (!buffer) {
        if (value->retrieval_offset > 0) return SQL_NO_DATA;
        size_t delivered;
        return put_text(target, buffer_length, length, "", 0, &delivered);
    }
    if (buffer->is_null) {
        if (length) *length = SQL_NULL_DATA;
        return 0;
    }
    const int32_t effective = effective_length(statement, buffer_length);
    const int64_t offset = clamp_offset(value->retrieval_offset, long_buffer_length(buffer));
    // Checked before reading, so that no terminator lands in the target.
    if (offset >= long_buffer_length(buffer) && value->retrieval_offset > 0 && effective > 0) return SQL_NO_DATA;
    position_long_buffer(buffer, static_cast<int32_t>(offset));
    int32_t left = 0;
    const int rc = extract_from_long_buffer(buffer, target, std::max(effective, 0), &left, 0);
    if (rc < 0) return read_failed(statement);
    if (length) *length = left;
    value->retrieval_offset = buffer->read_position;
    return rc == 1 ? right_truncated(statement) : 0;
}

int long_text_to_wchar(Statement* statement, void* target, int32_t buffer_length, SQLLEN* length, Value* value) {
    long_buffer* buffer = value->long_buffer;
    if (buffer && buffer->is_null) {
        if (length) *length = SQL_NULL_DATA;
        return 0;
    }
    const int64_t total = long_buffer_length(buffer);
    const int64_t offset = clamp_offset(value->retrieval_offset, total);
    if (offset >= total && value->retrieval_offset > 0) {
        if (length) *length = 0;
        return SQL_NO_DATA;
    }
    // The sources start a byte early after the first piece, to see whether
    // it ended in the middle of a pair.
    const int64_t start = offset > 0 ? offset - 1 : 0;
    bool half = false;
    int64_t left = 0;
    if (buffer) {
        position_long_buffer(buffer, static_cast<int32_t>(start));
        file_utf8 counter(buffer, total - start);
        half = start < offset && resumes_pair(counter);
        // The rest is counted once: each later piece starts where the last
        // one's count left off.
        if (buffer->wide_units_at == offset && buffer->wide_units_total == total &&
            buffer->wide_units_half == (half ? 1 : 0)) {
            left = buffer->wide_units_left;
        } else {
            left = count_units(counter) - (half ? 1 : 0);
        }
        position_long_buffer(buffer, static_cast<int32_t>(start));
        if (counter.failed) return read_failed(statement);
    }
    if (length) *length = static_cast<SQLLEN>(left * 2);
    const int32_t effective = effective_length(statement, buffer_length);
    if (!target || effective <= 0) return 0;
    const int64_t capacity = effective / 2;
    if (capacity < 1) return right_truncated(statement);
    if (!buffer) {
        put_unit(target, 0, 0);
        return 0;
    }
    file_utf8 source(buffer, total - start);
    if (start < offset) resumes_pair(source);
    size_t taken = 0;
    const int64_t written = decode_units(source, target, capacity - 1, half, &taken);
    if (source.failed) return read_failed(statement);
    const int64_t base = half ? start : offset;
    position_long_buffer(buffer, static_cast<int32_t>(base + static_cast<int64_t>(taken)));
    value->retrieval_offset = buffer->read_position;
    buffer->wide_units_at = buffer->read_position;
    buffer->wide_units_total = static_cast<int32_t>(total);
    buffer->wide_units_left = left - written;
    // A piece ending in a high unit split a pair: the next one starts with
    // its low unit.
    char16_t last = 0;
    if (written > 0) std::memcpy(&last, static_cast<char*>(target) + 2 * (written - 1), sizeof last);
    buffer->wide_units_half = last >= 0xD800 && last <= 0xDBFF ? 1 : 0;
    return written < left ? right_truncated(statement) : 0;
}

int long_to_binary(Statement* statement, void* target, int32_t buffer_length, SQLLEN* length, Value* value) {
    long_buffer* buffer = value->long_buffer;
    if (buffer && buffer->is_null) {
        if (length) *length = SQL_NULL_DATA;
        return 0;
    }
    const int32_t max = max_length_of(statement);
    const int64_t total = long_buffer_length(buffer);
    const int64_t offset = clamp_offset(value->retrieval_offset, total);
    if (!buffer || !target || buffer_length <= 0) {
        if (!buffer && value->retrieval_offset > 0) return SQL_NO_DATA;
        const int64_t left = total - offset;
        if (length) *length = static_cast<SQLLEN>(max > 0 ? std::min<int64_t>(left, max) : left);
        return 0;
    }
    if (offset >= total && value->retrieval_offset > 0) return SQL_NO_DATA;
    position_long_buffer(buffer, static_cast<int32_t>(offset));
    int32_t left = 0;
    const int rc = extract_from_long_buffer(buffer, target, buffer_length, &left, 1);
    if (rc < 0) return read_failed(statement);
    if (length) *length = max > 0 ? std::min(left, max) : left;
    value->retrieval_offset = buffer->read_position;
    return rc == 1 ? right_truncated(statement) : 0;
}

// ---------------------------------------------------------------------------
// The default C type of an SQL type: its own code for the types whose code
// is also a C type, text for the exact numerics, BIGINT and long text, and
// 16-bit text for the national character types.
int32_t default_c_type(int32_t sql_type) {
    switch (sql_type) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_BIGINT:
    case SQL_LONGVARCHAR: return SQL_C_CHAR;
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR: return SQL_C_WCHAR;
    default: return sql_type;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// The converters of this file

int value_to_c_char(Statement* statement, void* target, int32_t buffer_length, SQLLEN* length, Value* value,
                    bool real) {
    size_t delivered = 0;
    int rc;
    switch (value->type) {
    case VT_STRING: {
        string_piece piece;
        if (!string_window(statement, value, false, &piece)) return SQL_NO_DATA;
        rc = put_text(target, buffer_length, length, piece.text, piece.n, &delivered);
        value->retrieval_offset += static_cast<int32_t>(delivered);
        if (rc == 1) remember_piece(statement, value, piece.end, max_length_of(statement), false, piece.window);
        break;
    }
    case VT_BINARY:
    case VT_LONG_BINARY: return hex_to_text(statement, target, buffer_length, length, value, false);
    case VT_LONG_STRING: return long_text_to_char(statement, target, buffer_length, length, value);
    default: {
        // SQL_ATTR_MAX_LENGTH does not shorten an exact numeric.
        char work[work_size];
        int n;
        if (value->type == VT_NUMERIC) {
            n = 0;
            numeric_to_string(&value->data.numeric, work, work_size, &n);
        } else {
            n = format_value(value, work, real);
            if (n < 0) return restricted_type(statement);
            if (const int32_t max = max_length_of(statement)) n = std::min(n, max);
        }
        int64_t keep = n;
        if (target && buffer_length > 0) {
            keep = formatted_cut(value, work, static_cast<size_t>(n), int64_t{buffer_length} - 1);
            if (keep < 0) return out_of_range(statement);
        }
        rc = put_text(target, buffer_length, length, work, static_cast<size_t>(keep), &delivered);
        if (length) *length = n;
        if (keep < n) rc = 1;
        break;
    }
    }
    return rc == 1 ? right_truncated(statement) : 0;
}

int value_to_c_wchar(Statement* statement, void* target, int32_t buffer_length, SQLLEN* length, Value* value,
                     bool real) {
    size_t taken = 0;
    int rc;
    switch (value->type) {
    case VT_STRING: {
        string_piece piece;
        if (!string_window(statement, value, true, &piece)) return SQL_NO_DATA;
        const char* text = piece.text;
        size_t n = piece.n;
        bool half = false;
        if (value->retrieval_offset > 0) {
            memory_utf8 before{reinterpret_cast<const unsigned char*>(text - 1), n + 1};
            half = resumes_pair(before);
        }
        if (half) --text, ++n;
        // The rest is measured once: each later piece starts where the last
        // one's measure left off.
        const TextPieceMemo* memo = piece.memo;
        const bool measured =
            memo && memo->wide && memo->window == static_cast<int32_t>(piece.window) && memo->half == (half ? 1 : 0);
        const wide_measure measure =
            measured ? wide_measure{memo->ascii != 0, memo->units} : measure_wide(text, n, half);
        int64_t written = 0;
        rc = put_wide_text(target, buffer_length, length, text, n, &taken, half, measure, &written);
        value->retrieval_offset += static_cast<int32_t>(taken) - (half ? 1 : 0);
        if (rc == 1) remember_wide(statement, value, piece, measure, written, half, target);
        break;
    }
    case VT_BINARY:
    case VT_LONG_BINARY: return hex_to_text(statement, target, buffer_length, length, value, true);
    case VT_LONG_STRING: return long_text_to_wchar(statement, target, buffer_length, length, value);
    default: {
        // Every other text form is ASCII: a byte is a character.
        char work[work_size];
        int n = format_value(value, work, real);
        if (n < 0) return restricted_type(statement);
        if (const int32_t max = max_length_of(statement)) n = std::min(n, max);
        int64_t keep = n;
        if (target && buffer_length > 0) {
            keep = formatted_cut(value, work, static_cast<size_t>(n), int64_t{buffer_length} / 2 - 1);
            if (keep < 0) return out_of_range(statement);
        }
        int64_t written = 0;
        rc = put_wide_text(target, buffer_length, length, work, static_cast<size_t>(keep), &taken, false,
                           measure_wide(work, static_cast<size_t>(keep), false), &written);
        if (length) *length = static_cast<SQLLEN>(n) * 2;
        if (keep < n) rc = 1;
        break;
    }
    }
    return rc == 1 ? right_truncated(statement) : 0;
}

int value_to_c_binary(Statement* statement, void* target, int32_t buffer_length, SQLLEN* length, Value* value) {
    if (is_long(value)) return long_to_binary(statement, target, buffer_length, length, value);
    const void* data = &value->data;
    int64_t size;
    bool piecewise = false;
    switch (value->type) {
    case VT_INTEGER:
    case VT_BIT: size = sizeof value->data.integer; break;
    case VT_DOUBLE: size = sizeof value->data.dbl; break;
    case VT_BIGINT: size = sizeof value->data.bigint; break;
    case VT_DATE: size = sizeof value->data.date; break;
    case VT_TIME: size = sizeof value->data.time; break;
    case VT_TIMESTAMP: size = sizeof value->data.timestamp; break;
    case VT_NUMERIC: size = sizeof value->data.numeric; break;
    case VT_INTERVAL_YM:
    case VT_INTERVAL_DS: size = sizeof value->data.interval; break;
    case VT_STRING: {
        data = value->data.text ? value->data.text : "";
        const TextPieceMemo* memo = piece_memo(statement, value);
        size = memo ? memo->end : static_cast<int64_t>(std::strlen(static_cast<const char*>(data)));
        piecewise = true;
        break;
    }
    case VT_BINARY:
        data = value->data.bytes;
        size = value->data.bytes ? std::max(value->data_length, 0) : 0;
        piecewise = true;
        break;
    default: return restricted_type(statement);
    }
    int64_t n = size;
    if (const int32_t max = max_length_of(statement)) n = std::min<int64_t>(n, max);
    int64_t offset = 0;
    if (piecewise) {
        offset = clamp_offset(value->retrieval_offset, n);
        if (offset >= n && value->retrieval_offset > 0) return SQL_NO_DATA;
        n -= offset;
    }
    if (length) *length = static_cast<SQLLEN>(n);
    if (!target || buffer_length <= 0) return 0;
    const int64_t k = std::min<int64_t>(n, buffer_length);
    std::memcpy(target, static_cast<const char*>(data) + offset, static_cast<size_t>(k));
    if (!piecewise) return k < n ? right_truncated(statement) : 0;
    value->retrieval_offset = static_cast<int32_t>(offset + k);
    if (k >= n) return 0;
    if (value->type == VT_STRING)
        remember_piece(statement, value, static_cast<size_t>(size), max_length_of(statement), false,
                       static_cast<size_t>(offset + n));
    return right_truncated(statement);
}

namespace {

// The retrieval offset of a value SQLGetData has handed out whole: text and
// binary pieces read it as "past the end".
constexpr int32_t handed_out_whole = INT32_MAX;

bool is_text_or_binary(int32_t c_type) {
    switch (c_type) {
    case SQL_C_CHAR:
    case SQL_VARCHAR:
    case SQL_C_WCHAR:
    case SQL_C_BINARY:
    case SQL_LONGVARCHAR:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: return true;
    default: return false;
    }
}

// Text and binary data read as text or binary come piece by piece; every
// other conversion is whole at its first call.
bool comes_in_pieces(const Value* value, int32_t c_type) {
    const bool stored_in_pieces = value->type == VT_STRING || value->type == VT_BINARY || is_long(value);
    return stored_in_pieces && is_text_or_binary(c_type);
}

// The converter of a C type (SQL_C_DEFAULT already resolved).
int convert(Statement* statement, const DescriptorRecord* record, int32_t c_type, void* target, int32_t buffer_length,
            SQLLEN* length, Value* value) {
    // A REAL column's value reads as the float it is.
    const bool real = record && record->concise_type == SQL_REAL;
    switch (c_type) {
    case SQL_C_CHAR:
    case SQL_VARCHAR: return value_to_c_char(statement, target, buffer_length, length, value, real);
    case SQL_C_WCHAR: return value_to_c_wchar(statement, target, buffer_length, length, value, real);
    case SQL_C_BINARY:
    case SQL_LONGVARCHAR:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: return value_to_c_binary(statement, target, buffer_length, length, value);
    case SQL_C_LONG:
    case SQL_C_SLONG: return value_to_c_long(statement, target, buffer_length, length, value);
    case SQL_C_ULONG: return value_to_c_ulong(statement, target, buffer_length, length, value);
    case SQL_C_SHORT:
    case SQL_C_SSHORT: return value_to_c_short(statement, target, buffer_length, length, value);
    case SQL_C_USHORT: return value_to_c_ushort(statement, target, buffer_length, length, value);
    case SQL_C_TINYINT:
    case SQL_C_STINYINT: return value_to_c_tinyint(statement, target, buffer_length, length, value);
    case SQL_C_UTINYINT: return value_to_c_utinyint(statement, target, buffer_length, length, value);
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
    case SQL_BIGINT: return value_to_c_bigint(statement, target, buffer_length, length, value);
    case SQL_C_FLOAT: return value_to_c_float(statement, target, buffer_length, length, value);
    case SQL_C_DOUBLE:
    case SQL_FLOAT: return value_to_c_double(statement, target, buffer_length, length, value);
    case SQL_C_BIT: return value_to_c_bit(statement, target, buffer_length, length, value);
    case SQL_C_NUMERIC:
        return value_to_c_numeric(statement, target, buffer_length, length, value, record ? record->precision : 0,
                                  record ? record->scale : 0);
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE: return value_to_c_date(statement, target, buffer_length, length, value);
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME: return value_to_c_time(statement, target, buffer_length, length, value);
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP: return value_to_c_timestamp(statement, target, buffer_length, length, value);
    default:
        if (c_type >= SQL_C_INTERVAL_YEAR && c_type <= SQL_C_INTERVAL_MINUTE_TO_SECOND)
            return value_to_c_interval(statement, c_type, target, buffer_length, length, value);
        return restricted_type(statement);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// The entry

namespace {

// A number read as a C type of its own kind, written as the conversion
// writes it when it fits (the conversion posts what does not): an INTEGER
// or BIGINT as a signed 32-bit or a 64-bit integer, a DOUBLE as a double,
// the types most columns are bound to, without the general path's choice
// of converter and reading of the source. False leaves the value to it.
[[gnu::always_inline]] inline bool number_as_is(int32_t c_type, const Value* value, void* target, SQLLEN* length) {
    auto put = [target, length](const auto& v) {
        if (target) std::memcpy(target, &v, sizeof v);
        if (length) *length = sizeof v;
        return true;
    };
    switch (c_type) {
    case SQL_C_LONG:
    case SQL_C_SLONG:
        if (value->type == VT_INTEGER) return put(int32_t{value->data.integer});
        if (value->type == VT_BIGINT && value->data.bigint >= INT32_MIN && value->data.bigint <= INT32_MAX)
            return put(static_cast<int32_t>(value->data.bigint));
        return false;
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
    case SQL_BIGINT:
        if (value->type == VT_INTEGER) return put(int64_t{value->data.integer});
        if (value->type == VT_BIGINT) return put(int64_t{value->data.bigint});
        return false;
    case SQL_C_DOUBLE:
    case SQL_FLOAT: return value->type == VT_DOUBLE && put(double{value->data.dbl});
    default: return false;
    }
}

// What get_column_data and put_bound_value share once the value is found;
// inlined into both, which run per column and row.
[[gnu::always_inline]] inline int deliver(Statement* statement, const DescriptorRecord* record, Value* value,
                                          int32_t c_type, void* target, int32_t buffer_length, SQLLEN* indicator,
                                          SQLLEN* length, int32_t reset) {
    if (reset) {
        value->retrieval_offset = 0;
        if (statement) statement->text_piece.value = nullptr;
    }
    // SQLGetData (0, or 2 on its first call for a column of the row), as
    // opposed to the transfer into bound columns (1).
    const bool application_read = reset != 1;
    if (application_read && value->retrieval_offset == handed_out_whole) return SQL_NO_DATA;

    // NULL whatever the C type; a long value whose buffer holds NULL is NULL
    // too, so that it reaches the indicator like any other.
    if (is_null(value)) {
        if (!indicator) return conversion_error(statement, diag_state::indicator_required);
        *indicator = SQL_NULL_DATA;
        // Handed out whole, as a value read in one call is (below).
        if (application_read) value->retrieval_offset = handed_out_whole;
        return 0;
    }

    if (c_type == SQL_C_DEFAULT) c_type = default_c_type(record ? record->concise_type : 0);
    if (number_as_is(c_type, value, target, length)) {
        if (application_read && target) value->retrieval_offset = handed_out_whole;
        return 0;
    }
    const int rc = convert(statement, record, c_type, target, buffer_length, length, value);
    // Once SQLGetData has handed a value out whole (or all that a fixed-size
    // target takes of it), the next call for it is told there is no more,
    // so that a reader looping until SQL_NO_DATA ends.
    const bool delivered = target && (buffer_length > 0 || !is_text_or_binary(c_type));
    if (application_read && delivered && (rc == 0 || (rc == 1 && !comes_in_pieces(value, c_type))))
        value->retrieval_offset = handed_out_whole;
    return rc;
}

} // namespace

int get_column_data(Statement* statement, int32_t column, int32_t c_type, int32_t /*interval_code*/, void* target,
                    int32_t buffer_length, SQLLEN* indicator, SQLLEN* length, int32_t reset) {
    Descriptor* ird = statement->cur_ird;
    const int32_t count = ird ? ird->count : 0;
    if (column < 0 || column > count) return conversion_error(statement, diag_state::descriptor_index);
    DescriptorRecord* record = ird && ird->records ? &ird->records[column] : nullptr;

    Value* value;
    if (column == 0) {
        value = statement->bookmark_value;
        if (!value) return conversion_error(statement, diag_state::descriptor_index);
    } else {
        if (!record) return conversion_error(statement, diag_state::descriptor_index);
        Connection* connection = statement->connection;
        value = connection->services.get_deferred_column(record, connection);
        if (!value) return SQL_ERROR;
    }
    return deliver(statement, record, value, c_type, target, buffer_length, indicator, length, reset);
}

int put_bound_value(Statement* statement, const DescriptorRecord* record, Value* value, int32_t c_type, void* target,
                    int32_t buffer_length, SQLLEN* indicator, SQLLEN* length) {
    return deliver(statement, record, value, c_type, target, buffer_length, indicator, length, 1);
}

// ---------------------------------------------------------------------------
// Record sizes

// The cell's datum, plus a terminator's byte for the text and binary types
// (UTF-8 of wide text takes up to three bytes a character).
int32_t sql_type_buffer_size(int32_t sql_type, int32_t length) {
    const int32_t n = get_dm_length(sql_type, std::max(length, 0));
    switch (sql_type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_WCHAR:
    case SQL_WVARCHAR: return n < INT32_MAX ? n + 1 : INT32_MAX;
    default: return n;
    }
}

int32_t desc_record_buffer_size(const DescriptorRecord* record) {
    return sql_type_buffer_size(record->concise_type, record->octet_length);
}

int32_t type_buffer_size(const TypeInfo* type) {
    return type ? sql_type_buffer_size(type->sql_type, type->octet_length) : 0;
}
