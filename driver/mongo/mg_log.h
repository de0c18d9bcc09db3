// The MongoDB back-end's own log: one entry per line, appended to the file
// the data source's logfile key names (standard error when it names none),
// each line under the connection's log lock.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

struct KDXConnection;

// Levels of a log call, and the bits of a connection's log mask.
enum : uint32_t {
    KDX_LOG_ENTRY = 0x1,
    KDX_LOG_EXIT = 0x2,
    KDX_LOG_DETAIL = 0x4,
    KDX_LOG_ERROR = 0x8,
    KDX_LOG_PKTDUMP = 0x10,
    KDX_LOG_PER_THREAD = 0x20, // mask only: one file per process and thread
    KDX_LOG_CONTINUE = 0x1000, // a continuation line, written with DETAIL
};

enum { KDX_LOG_LINE_SIZE = 2048 };

// The mask a logging value selects: "yes", "true", "on" 0x1F; "process"
// 0x3F; "onerror", "error" 0x5F; "no", "off" 0; any other text its number
// (decimal, 0x hexadecimal, 0 octal); empty or absent 0.
uint32_t kdx_log_mask_from_text(const char* text);

// Writes one entry when the level is on in the connection's mask. A log
// that cannot be written is dropped: logging never fails an operation.
// The format knows only the directives of kdx_log_format.
void kdx_log_write(KDXConnection* connection, const char* source, int line, uint32_t level, const char* format, ...);

// Why the connection's log file cannot be written (it is opened, and
// created when missing, as a log line would); empty when it can, or when
// there is no log file or logging is off.
std::string kdx_log_refusal(KDXConnection* connection);

// The log's message formatter. Directives: %d %u %x %X (int32), %l (int64),
// %c, %p, %s (text, "{NULL}" when absent), %B (const bson_t*, as JSON),
// %q (text and int32 length or SQL_NTS), %Q (16-bit text and length),
// %r (ODBC return code). Bytes of 0x80 and above are written as \xHH. The
// output is cut with "..." to leave 20 bytes of room, always ends with a NUL
// and never passes `room` bytes. Returns the characters written.
int kdx_log_format(char* output, int room, const char* format, va_list args);

// Whether a connection whose log mask is `mask` logs a call at `level`.
inline bool kdx_log_wanted(uint32_t mask, uint32_t level) {
    return level == KDX_LOG_CONTINUE ? (mask & KDX_LOG_DETAIL) != 0 : (level & mask) != 0;
}

// The mask is tested where the log call is written, so that logging that is
// off costs neither the evaluation of the arguments nor a variadic call on
// paths that run per row and column. The connection's record must be
// complete where this is used (mg_kdx.h).
#define KDX_LOG(connection, level, ...)                                                                                \
    do {                                                                                                               \
        KDXConnection* const kdx_log_connection_ = (connection);                                                       \
        if (kdx_log_connection_ && kdx_log_wanted(kdx_log_connection_->log_mask, (level)))                             \
            kdx_log_write(kdx_log_connection_, kdx_log_source, __LINE__, (level), __VA_ARGS__);                        \
    } while (0)
