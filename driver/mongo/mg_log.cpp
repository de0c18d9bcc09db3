// The MongoDB back-end's log writer and its message formatter.
#include "mg_log.h"
#include "mg_kdx.h"
#include "logfile.h"

#include <bson/bson.h>
#include <pthread.h>
#include <sql.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The ODBC length that marks zero-terminated text.
constexpr int sql_nts = -3;
constexpr int reserve = 20; // room kept back for the closing "..." forms

// An output area that never takes more than room - 1 characters, so that
// the terminator always fits.
struct log_output {
    char* out;
    // What is left, terminator included; it falls as written grows, so their sum stays the size of
    // the whole area.
    int room;
    int written = 0;

    // Strictly less, so that one byte is left for the terminator.
    bool fits(size_t n) const { return n < static_cast<size_t>(room); }
    void put(const char* text, size_t n) {
        // Text that does not fit is cut, not refused: "SQL_SUCCESS_WITH_INFO" has 21 characters,
        // and with 21 bytes of room its first 20 are kept.
        if (!fits(n)) n = room > 0 ? static_cast<size_t>(room - 1) : 0;
        // No terminator is copied; kdx_log_format adds the one at the end.
        std::memcpy(out + written, text, n);
        written += static_cast<int>(n);
        room -= static_cast<int>(n);
    }
    void put(const char* text) { put(text, std::strlen(text)); }
    template <typename... Args>
    void print(const char* format, Args... args) {
        char piece[64];
        int n = std::snprintf(piece, sizeof piece, format, args...);
        // snprintf returns the length it wanted, which could pass piece, hence the clamp. The
        // longest 64-bit number has 20 characters, and kdx_log_format calls this only with at
        // least 21 bytes of room, so numbers go out whole.
        if (n > 0) put(piece, std::min(static_cast<size_t>(n), sizeof piece - 1));
    }
};

// One byte of text as the log shows it: itself, or \xHH from 0x80 on.
size_t escape_byte(unsigned char c, char* piece) {
    if (c < 0x80) {
        piece[0] = static_cast<char>(c);
        return 1;
    }
    // Four characters and the terminator: 0xE9 becomes \xE9.
    std::snprintf(piece, 5, "\\x%02X", c);
    return 4;
}

// Works on one UTF-16 unit at a time: U+20AC becomes \x20AC, and a character outside the basic
// plane comes out as two escapes, one per surrogate.
size_t escape_wide(char16_t c, char* piece) {
    if (c < 0x80) {
        piece[0] = static_cast<char>(c & 0xFF);
        return 1;
    }
    std::snprintf(piece, 7, "\\x%04X", static_cast<unsigned>(c));
    return 6;
}

// %s and %B: at most room - 20 bytes of the text, then "..." when cut.
void put_text(log_output& o, const char* text) {
    // Taken once, before anything is written. kdx_log_format calls this only with more than
    // reserve bytes left, so the limit is at least 1.
    const long limit = static_cast<long>(o.room) - reserve;
    long used = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        char piece[8];
        size_t n = escape_byte(*p, piece);
        // The escape is tested whole, so a \xHH form is never split by the cut.
        if (used + static_cast<long>(n) > limit) {
            o.put("...");
            return;
        }
        o.put(piece, n);
        used += static_cast<long>(n);
    }
}

// %q and %Q: copying stops when 20 bytes of room are left, and the closing
// quote and length then follow "...".
template <typename Char, typename Escape>
void put_counted(log_output& o, const Char* text, int32_t length, Escape escape) {
    // Shows the length as the caller passed it, even when the text is cut or absent.
    char suffix[32];
    if (length == sql_nts) std::snprintf(suffix, sizeof suffix, "[SQL_NTS]");
    else std::snprintf(suffix, sizeof suffix, "[%d]", length);
    if (!text) {
        o.put("(nul)");
        o.put(suffix);
        return;
    }
    o.put("'");
    // -1 stands for "up to the zero element". Any other negative length reads nothing: -1 from the
    // caller prints '' and [-1].
    long count = length == sql_nts ? -1 : (length > 0 ? length : 0);
    for (long i = 0; count < 0 ? text[i] != 0 : i < count; ++i) {
        char piece[8];
        size_t n = escape(text[i], piece);
        // Stops while 20 bytes are still free. The longest ending after a cut is "...", the quote
        // and "[2147483647]", 3 + 1 + 12 = 16 characters, so it fits with the terminator.
        if (o.room - static_cast<long>(n) < reserve) {
            o.put("...");
            break;
        }
        o.put(piece, n);
    }
    o.put("'");
    o.put(suffix);
}

// Null for any other code, which %r then prints as a number.
const char* return_code_name(int32_t rc) {
    switch (rc) {
    case SQL_ERROR: return "SQL_ERROR";
    case SQL_SUCCESS: return "SQL_SUCCESS";
    case SQL_SUCCESS_WITH_INFO: return "SQL_SUCCESS_WITH_INFO";
    case SQL_NO_DATA: return "SQL_NO_DATA";
    default: return nullptr;
    }
}

// Matches one exact level, not a set of bits: two levels combined get the last text.
const char* level_tag(uint32_t level) {
    switch (level) {
    case KDX_LOG_ENTRY: return "ENTRY:\t";
    case KDX_LOG_EXIT: return "EXIT:\t";
    case KDX_LOG_DETAIL: return "DETAIL:\t";
    case KDX_LOG_ERROR: return "ERROR:\t";
    case KDX_LOG_PKTDUMP: return "PKTDUMP:\t";
    case KDX_LOG_CONTINUE: return "+\t";
    default: return "UNKNOWN MODE";
    }
}

// Milliseconds since the system started, as the header's TIME shows it.
long uptime_ms() {
    // CLOCK_BOOTTIME also counts time spent suspended and does not jump when the wall clock is
    // set.
    struct timespec ts;
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The log may hold URIs and commands: see tv_open_log_file for which
// files it is written to, and why the open never waits.
FILE* open_log(const char* path, std::string* why = nullptr) {
    char reason[256] = "";
    FILE* file = tv_open_log_file(path, reason, sizeof reason);
    if (!file && why) *why = reason;
    return file;
}

// The file a connection's log goes to from the calling thread.
void log_name(const KDXConnection* connection, char* name, size_t size) {
    // The suffix takes 18 characters (two dots and two 8-digit numbers), which is why callers size
    // name 32 bytes above log_file. The thread id is the caller's, so this must run on the thread
    // that logs.
    if (connection->log_mask & KDX_LOG_PER_THREAD)
        std::snprintf(name, size, "%s.%08X.%08X", connection->log_file, static_cast<unsigned>(getpid()),
                      static_cast<unsigned>(gettid()));
    else std::snprintf(name, size, "%s", connection->log_file);
}

} // namespace

uint32_t kdx_log_mask_from_text(const char* text) {
    if (!text || !*text) return 0;
    // 0x1F turns on the five levels from ENTRY to PKTDUMP; "process" below adds KDX_LOG_PER_THREAD
    // (0x20) to them.
    if (!strcasecmp(text, "yes") || !strcasecmp(text, "true") || !strcasecmp(text, "on")) return 0x1F;
    if (!strcasecmp(text, "process")) return 0x3F;
    if (!strcasecmp(text, "onerror") || !strcasecmp(text, "error")) return 0x5F;
    if (!strcasecmp(text, "no") || !strcasecmp(text, "off")) return 0;
    // Base 0 takes the radix from the prefix: "12" is DETAIL and ERROR (4 + 8), "0x12" is EXIT and
    // PKTDUMP. A word that is no number gives 0, which leaves logging off.
    return static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
}

// Builds the name and opens the file the way kdx_log_write does, so its answer holds for the
// calling thread's file. It takes log_lock itself.
std::string kdx_log_refusal(KDXConnection* connection) {
    if (!connection || !connection->log_mask || !connection->log_file[0]) return "";
    char name[sizeof connection->log_file + 32];
    log_name(connection, name, sizeof name);
    std::string why;
    pthread_mutex_lock(&connection->log_lock);
    if (FILE* file = open_log(name, &why)) std::fclose(file);
    pthread_mutex_unlock(&connection->log_lock);
    return why;
}

int kdx_log_format(char* output, int room, const char* format, va_list args) {
    if (!output || room <= 0) return 0;
    log_output o{output, room};
    for (const char* p = format ? format : ""; *p; ++p) {
        // Tested before each format character, so every directive starts with at least 21 bytes of
        // room. An area of 20 bytes or less gets only the dots, or as many of them as fit.
        if (o.room <= reserve) {
            o.put("...");
            break;
        }
        if (*p != '%') {
            o.put(p, 1);
            continue;
        }
        const char directive = *++p;
        // A lone % at the end of the format is dropped; going on would step past the terminator.
        if (!directive) break;
        switch (directive) {
        case 'd': o.print("%d", va_arg(args, int32_t)); break;
        case 'u': o.print("%ld", static_cast<long>(va_arg(args, int32_t))); break;
        case 'l': o.print("%lld", static_cast<long long>(va_arg(args, int64_t))); break;
        case 'x': o.print("%x", static_cast<unsigned>(va_arg(args, int32_t))); break;
        case 'X': o.print("%X", static_cast<unsigned>(va_arg(args, int32_t))); break;
        case 'c': o.print("%c", va_arg(args, int)); break;
        case 'p': o.print("%p", va_arg(args, void*)); break;
        case 's': {
            const char* text = va_arg(args, const char*);
            put_text(o, text ? text : "{NULL}");
            break;
        }
        case 'B': {
            const bson_t* document = va_arg(args, const bson_t*);
            // The whole document is turned into JSON before put_text cuts it, so a large one costs
            // its full conversion. A null document or a failed conversion prints {NULL}.
            char* json = document ? bson_as_json(document, nullptr) : nullptr;
            put_text(o, json ? json : "{NULL}");
            bson_free(json);
            break;
        }
        case 'q': {
            const char* text = va_arg(args, const char*);
            // Read in its own statement after the text: the order in which call arguments are
            // evaluated is not fixed, and va_arg must follow the caller's order.
            int32_t length = va_arg(args, int32_t);
            put_counted(o, text, length,
                        [](char c, char* piece) { return escape_byte(static_cast<unsigned char>(c), piece); });
            break;
        }
        case 'Q': {
            const char16_t* text = va_arg(args, const char16_t*);
            int32_t length = va_arg(args, int32_t);
            put_counted(o, text, length, escape_wide);
            break;
        }
        case 'r': {
            int32_t rc = va_arg(args, int32_t);
            if (const char* name = return_code_name(rc)) o.put(name);
            else o.print("%d", rc);
            break;
        }
        // "%%" lands here too, so a format cannot print a percent sign. An argument passed for an
        // unknown directive would be read by the next one.
        default: break; // an unknown directive writes nothing and takes nothing
        }
    }
    // In bounds because put keeps written at most room - 1.
    output[o.written] = '\0';
    return o.written;
}

void kdx_log_write(KDXConnection* connection, const char* source, int line, uint32_t level, const char* format, ...) {
    if (!connection) return;
    const uint32_t mask = connection->log_mask;
    // Tested again for calls that do not come through KDX_LOG.
    if (!kdx_log_wanted(mask, level)) return;

    // Held from the opening of the file to its closing, so entries of one connection do not mix.
    // Every path below must reach the unlock at the end.
    pthread_mutex_lock(&connection->log_lock);
    FILE* target = stderr;
    if (connection->log_file[0]) {
        char name[sizeof connection->log_file + 32];
        log_name(connection, name, sizeof name);
        // Opened anew for each entry. On failure target is null and the entry is dropped; it does
        // not fall back to standard error.
        target = open_log(name);
    }
    if (target) {
        char text[KDX_LOG_LINE_SIZE];
        int used;
        // A continuation has no time, source or connection, as it belongs to the entry before it.
        if (level == KDX_LOG_CONTINUE)
            used =
                std::snprintf(text, sizeof text, "\t\t[TID=%X]%s ", static_cast<unsigned>(gettid()), level_tag(level));
        else
            used = std::snprintf(text, sizeof text, "TVMGODBC:[TID=%X][TIME=%ld][%s:%d][%p]\n\t\t%s ",
                                 static_cast<unsigned>(gettid()), uptime_ms(), source ? source : "", line,
                                 static_cast<void*>(connection), level_tag(level));
        if (used < 0) used = 0;
        // snprintf returns the length it wanted: a header of 2100 characters would put text + used
        // outside the buffer. Cut to 2047, it leaves a room of 1, where kdx_log_format writes just
        // the terminator.
        if (used >= static_cast<int>(sizeof text)) used = static_cast<int>(sizeof text) - 1;
        if (format) {
            va_list args;
            va_start(args, format);
            used += kdx_log_format(text + used, static_cast<int>(sizeof text) - used, format, args);
            va_end(args);
        }
        // Standard error is shared by every connection's log and by the
        // rest of the process: a line and its end go out together.
        flockfile(target);
        // Written by count, so a zero byte inside a %q text does not end the entry early.
        std::fwrite(text, 1, static_cast<size_t>(used), target);
        std::fputc('\n', target);
        funlockfile(target);
        // Closing flushes a file; standard error belongs to the process, so it is flushed and left
        // open.
        if (target == stderr) std::fflush(stderr);
        else std::fclose(target);
    }
    pthread_mutex_unlock(&connection->log_lock);
}
