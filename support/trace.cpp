// The trace writer behind every ODBC entry point. It writes only when the
// caller's mask shares a bit with the process-wide mask, which is 0 unless a
// test or a debugging session raises it.
#include "trace.h"
#include "logfile.h"
#include "wipe.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <string>

// Turns a call's arguments into one line of trace text and, apart from that, hides secrets in
// connection strings. log_message checks the mask, builds the header, expands the format and hands
// the finished line to write_trace. The format language is the tracer's own, so each directive
// must match the type of the argument passed for it. mask_connection_string uses neither the mask
// nor the writer; it returns a copy for its caller to use. The mask is atomic, so one thread may
// change it while others trace.
std::atomic<uint32_t> tv_trace_mask{0};

namespace {

// The attribute makes the compiler check each call's arguments against its format, as it does for
// printf.
void append_format(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append_format(std::string& out, const char* format, ...) {
    char buf[128];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had, or a negative number on failure.
    // The minimum keeps the append within the 127 characters really stored; longer strings are
    // therefore appended directly by the callers.
    if (n > 0) out.append(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}

const char* return_code_name(int32_t rc) {
    switch (rc) {
    case -2: return "SQL_INVALID_HANDLE";
    case -1: return "SQL_ERROR";
    case 0: return "SQL_SUCCESS";
    case 1: return "SQL_SUCESS_WITH_INFO";
    case 2: return "SQL_STILL_EXECUTING";
    case 99: return "SQL_NEED_DATA";
    case 100: return "SQL_NO_DATA";
    default: return nullptr;
    }
}

// The length that marks a text as ending at its NUL, used by the S directive and by
// mask_connection_string.
constexpr int sql_nts = -3;

} // namespace

void tv_trace_set_mask(uint32_t mask) { tv_trace_mask = mask; }
uint32_t tv_trace_get_mask() { return tv_trace_mask; }

// Arguments are taken strictly in order, so a directive that took the wrong type or number would
// shift all that follow. That is why both arguments of a pair are fetched before either is tested.
void tv_trace_expand(std::string& out, const char* format, va_list args) {
    for (const char* p = format; *p; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        char c = *++p;
        // A percent sign at the very end has no directive; leaving the loop here keeps the pointer
        // from stepping past the NUL.
        if (!c) break;
        // A star means that the argument is a pointer to the value: both the address and what it
        // points to are printed, or a marker when it is null.
        bool star = c == '*';
        if (star) {
            c = *++p;
            if (!c) break;
        }
        if (star) {
            if (c == 'I') {
                int32_t* v = va_arg(args, int32_t*);
                if (v) append_format(out, "%p->%d", static_cast<void*>(v), *v);
                else out += "<NULLPTR>";
            } else if (c == 'h') {
                void** v = va_arg(args, void**);
                if (v) append_format(out, "%p->%p", static_cast<void*>(v), *v);
                else out += "<NULLPTR>";
            } else if (c == 'S') {
                const char* text = va_arg(args, const char*);
                int16_t* length = va_arg(args, int16_t*);
                if (length) {
                    if (text) {
                        out += '"';
                        // The text stops at the given length or at its NUL, whichever comes first,
                        // so a length larger than the text does no harm. A length of zero or less
                        // prints empty quotes.
                        out.append(text, *length > 0 ? strnlen(text, static_cast<size_t>(*length)) : 0);
                        out += '"';
                    } else {
                        out += "<NULLSTR>";
                    }
                    append_format(out, "{%p->%d}", static_cast<void*>(length), *length);
                } else if (text) {
                    out += '"';
                    out += text;
                    out += "\"{NULL}";
                } else {
                    out += "<NULLSTR>{NULL}";
                }
            }
            continue;
        }
        switch (c) {
        case 'I': append_format(out, "%d", va_arg(args, int32_t)); break;
        // A 16-bit argument arrives widened to int, so it must be fetched as int and then
        // narrowed.
        case 'i': append_format(out, "%d", static_cast<int16_t>(va_arg(args, int))); break;
        case 'U': append_format(out, "%u", va_arg(args, uint32_t)); break;
        case 'u': append_format(out, "%u", static_cast<uint16_t>(va_arg(args, unsigned))); break;
        case 'p':
        case 'h': append_format(out, "%p", va_arg(args, void*)); break;
        case 's': {
            const char* text = va_arg(args, const char*);
            if (text) {
                append_format(out, "%p->", static_cast<const void*>(text));
                out += text;
            } else {
                out += "<NULLPTR>";
            }
            break;
        }
        case 'S': {
            const char* text = va_arg(args, const char*);
            int length = static_cast<int16_t>(va_arg(args, int));
            if (length == sql_nts) {
                if (text) {
                    out += '"';
                    out += text;
                    out += '"';
                } else {
                    out += "<NULL>";
                }
                out += "{SQL_NTS}";
            } else if (length < 0) {
                // Any other negative length says nothing about where the text ends, so the text is
                // not read and only the length is shown.
                append_format(out, "\"????\"{%d}", length);
            } else {
                out += '"';
                if (text) out.append(text, strnlen(text, static_cast<size_t>(length)));
                append_format(out, "\"{%d}", length);
            }
            break;
        }
        case 'e': {
            int32_t rc = va_arg(args, int32_t);
            if (const char* name = return_code_name(rc)) out += name;
            else append_format(out, "UNKNOWN=%d", rc);
            break;
        }
        default: break; // unknown directive: writes nothing, takes nothing
        }
    }
}

void tv_trace_header(std::string& out, const char* source_file, int line) {
    // Remembers where this header begins, so that the padding ignores anything already in the
    // string.
    size_t start = out.size();
    append_format(out, "[%ld]", static_cast<long>(getpid()));
    out += source_file ? source_file : "";
    append_format(out, "@%04d", line);
    // Pads to 30 characters so that the colons line up: "[1234]a.cpp@0042" is 16 long and gets 14
    // blanks. A longer header is kept whole.
    if (out.size() - start < 30) out.append(30 - (out.size() - start), ' ');
    out += ':';
}

namespace {

// The trace goes to the file the configuration's "settings" section names
// in "log_file", or to standard error when none is named or it cannot be
// opened. Nothing is ever written to a file the user did not choose, and a
// name that is not a plain file (a FIFO nobody reads) never holds the call.
void write_trace(const std::string& text) {
    // Stays empty when the configuration cannot be opened, which leads to standard error below.
    char path[1024] = "";
    if (registry_handle* config = open_registry()) {
        get_profile_string(config, TV_WHERE_SYSTEM, "settings", "log_file", "", path, sizeof path);
        close_registry(config);
    }
    FILE* out = path[0] ? tv_open_log_file(path, nullptr, 0) : nullptr;
    // The whole record goes out in one call rather than piece by piece. The file is opened and
    // closed for each record, so no stream is kept between calls.
    std::fwrite(text.data(), 1, text.size(), out ? out : stderr);
    if (out) std::fclose(out);
    else std::fflush(stderr);
}

} // namespace

TV_API void log_message(const char* source_file, int line, uint32_t mask, const char* format, ...) {
    // Leaves before any text is built, so a switched-off trace costs little more than this test.
    if (!tv_trace_on(mask)) return;
    std::string out;
    tv_trace_header(out, source_file, line);
    if (!format) {
        out += "<NULL FORMAT>\n";
    } else {
        va_list args;
        va_start(args, format);
        tv_trace_expand(out, format, args);
        va_end(args);
        out += '\n';
    }
    write_trace(out);
}

// Keys whose values are secrets. A key is secret when its upper-cased name
// is one of these or ends in PWD or PASSWORD (MD_PASSWORD, PEM_PWD, ...).
static bool is_secret_key(const std::string& key) {
    std::string k;
    // Blanks are dropped and case is ignored, so " Pem_Pwd " is tested as PEM_PWD and matches by
    // its ending.
    for (char c : key)
        if (!std::isspace(static_cast<unsigned char>(c))) k += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto ends_with = [&k](const char* suffix) {
        size_t n = std::strlen(suffix);
        return k.size() >= n && k.compare(k.size() - n, n, suffix) == 0;
    };
    return ends_with("PWD") || ends_with("PASSWORD") || ends_with("PASSPHRASE") || k == "SECRET";
}

// Walks the string one piece at a time, copying everything but secret values: "UID=x;PWD=abc"
// becomes "UID=x;PWD=********". A missing or empty output buffer gives -1 and nothing is written.
TV_API int mask_connection_string(const char* in, int32_t in_length, char* out, int32_t out_size) {
    if (!out || out_size <= 0) return -1;
    std::string text; // the whole input, passwords too: cleared on the way out
    // Declared after the text so that it is destroyed first, while the string it clears still
    // exists.
    wipe_on_exit wipe(text);
    // Null input, and any length of zero or less other than -3, counts as an empty string.
    if (in) text.assign(in, in_length == sql_nts ? std::strlen(in) : (in_length > 0 ? static_cast<size_t>(in_length) : 0));
    std::string result;
    size_t i = 0;
    while (i < text.size()) {
        size_t eq = text.find('=', i);
        size_t semi = text.find(';', i);
        // A piece with no '=' before its semicolon has no value to hide and is copied with the
        // semicolon. The semicolon left over after a key and value pair also passes through here.
        if (eq == std::string::npos || (semi != std::string::npos && semi < eq)) {
            size_t end = semi == std::string::npos ? text.size() : semi + 1;
            result.append(text, i, end - i);
            i = end;
            continue;
        }
        std::string key = text.substr(i, eq - i);
        result.append(text, i, eq + 1 - i);
        size_t v = eq + 1;
        size_t end;
        if (v < text.size() && text[v] == '{') {
            // A braced value runs to the closing brace; "}}" stands for "}".
            end = v + 1;
            // In {a;b}}c} the semicolon and the doubled brace belong to the value, which ends at
            // the last brace. Without this loop the value would be cut at the semicolon and its
            // rest copied as a separate piece.
            while (end < text.size()) {
                if (text[end] == '}') {
                    if (end + 1 < text.size() && text[end + 1] == '}') {
                        end += 2;
                        continue;
                    }
                    ++end;
                    break;
                }
                ++end;
            }
            // Whatever stands between the closing brace and the next semicolon is treated as part
            // of the value, and so is hidden with it.
            size_t after = text.find(';', end);
            end = after == std::string::npos ? text.size() : after;
        } else {
            size_t after = text.find(';', v);
            end = after == std::string::npos ? text.size() : after;
        }
        // The mask has a fixed width, so the length of the secret does not show either.
        if (is_secret_key(key)) result += "********";
        else result.append(text, v, end - v);
        // Stops on the semicolon, not behind it; the next pass copies it.
        i = end;
    }
    return copy_str_bufferi(out, out_size, nullptr, result.c_str());
}
