// The rules the wide-character exports share. Output: the core writes 8-bit
// text into the application's buffer, which is then widened in place to
// 16-bit characters (SQLWCHAR, 16 bits under unixODBC). Input: 16-bit text
// becomes a UTF-8 copy that the core reads.
#pragma once

#include "odbc.h"
#include "unicode.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

// Turns the UTF-8 text in `buffer` into UTF-16 in place. `length` holds the
// length the core reported (without it, the text's own length counts) and
// receives the UTF-16 length. With `char_lengths` 1 the buffer length and
// the reported length count characters; with 0 they count bytes. Returns
// `result`, or 1 when the text had to be cut.
int widen_result(void* buffer, int32_t buffer_length, SQLSMALLINT* length, int result, int char_lengths);

// What became of an application's 16-bit input text.
enum class wide_input { converted, null_text, bad_length, lone_surrogate };

// The UTF-8 form of `length` 16-bit units of `text` (SQL_NTS: up to the
// terminator) in *out. A null text, a negative length other than SQL_NTS
// and a surrogate without its partner convert nothing.
wide_input wchar_to_utf8_l(const SQLWCHAR* text, int64_t length, std::string* out);

// Posts the refusal of a text holding a surrogate without its partner
// (22018 on diag); SQL_ERROR.
SQLRETURN refuse_lone_surrogate(ErrorHeader* diag);

// A byte length for a narrow core that takes `Length`: a text too long for
// it is passed as SQL_NTS, which the copy's terminator makes exact (a text
// holding a NUL that long is cut there, never read past its end).
template <typename Length>
Length narrow_length(int64_t bytes) {
    return bytes > std::numeric_limits<Length>::max() ? static_cast<Length>(SQL_NTS) : static_cast<Length>(bytes);
}

// The UTF-8 copies of a wide export's input texts, as its narrow core takes
// them: a null text stays null, a negative length other than SQL_NTS
// reaches the core as it is (with an empty text) so that the core refuses it
// as it refuses it from the narrow export. The copies are wiped when the
// object goes: one may be a password.
class utf8_inputs {
public:
    utf8_inputs() = default;
    ~utf8_inputs();
    utf8_inputs(const utf8_inputs&) = delete;
    utf8_inputs& operator=(const utf8_inputs&) = delete;
    struct text {
        const SQLCHAR* chars;
        int64_t length;
        template <typename Length>
        Length length_as() const { return narrow_length<Length>(length); }
    };
    // Adds the copy of one text; false when it holds a lone surrogate.
    bool add(const SQLWCHAR* wide, int64_t length);
    // Adds the copy of one text in which a lone surrogate stays as the
    // three bytes of its code, which are not UTF-8: for a core that checks
    // the text itself and refuses it with its own call's state.
    void add_checked_by_core(const SQLWCHAR* wide, int64_t length);
    const text& operator[](size_t i) const { return texts_[i]; }

private:
    bool take(wide_input (*convert)(const SQLWCHAR*, int64_t, std::string*), const SQLWCHAR* wide, int64_t length);
    std::string copies_[6];
    text texts_[6] = {};
    size_t count_ = 0;
};

// Calls core(text, length) with a UTF-8 copy of a 16-bit input text (see
// utf8_inputs); a lone surrogate is refused on diag without calling it.
template <typename Core>
SQLRETURN with_utf8_text(const SQLWCHAR* text, SQLINTEGER length, ErrorHeader* diag, Core&& core) {
    utf8_inputs in;
    if (!in.add(text, length)) return refuse_lone_surrogate(diag);
    return core(in[0].chars, in[0].length_as<SQLINTEGER>());
}

// Calls core(text, length) with a UTF-8 copy of a 16-bit input text whose
// lone surrogates the core itself refuses (see add_checked_by_core).
template <typename Core>
SQLRETURN with_core_checked_text(const SQLWCHAR* text, SQLINTEGER length, Core&& core) {
    utf8_inputs in;
    in.add_checked_by_core(text, length);
    return core(in[0].chars, in[0].length_as<SQLINTEGER>());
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
    size_t n = strnlen(whole.data(), whole.size());
    // A text longer than the core's length type can tell came cut at a
    // byte: it ends on its last whole character and counts as cut.
    const bool core_cut = full >= length_max;
    if (core_cut) n = utf8_whole_prefix(whole.data(), n);
    const int cut = put_utf16_text(whole.data(), n, buffer, buffer_length, &units, char_lengths) || core_cut;
    if (length) *length = static_cast<Length>(std::min<int64_t>(char_lengths ? units : 2 * units, length_max));
    if (!cut) return rc;
    if (diag) return post_warning(diag, diag_state::truncated);
    return SQL_SUCCESS_WITH_INFO;
}
