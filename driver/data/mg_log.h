// The MongoDB back-end's own log: one entry per line, appended to the file
// the data source's logfile key names (standard error when it names none),
// each line under the connection's log lock.
#pragma once

#include <cstdarg>
#include <cstdint>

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
void kdx_log_write(KDXConnection* connection, const char* source, int line, uint32_t level,
                   const char* format, ...);

// The log's message formatter. Directives: %d %u %x %X (int32), %l (int64),
// %c, %p, %s (text, "{NULL}" when absent), %B (const bson_t*, as JSON),
// %q (text and int32 length or SQL_NTS), %Q (16-bit text and length),
// %r (ODBC return code). Bytes of 0x80 and above are written as \xHH. The
// output is cut with "..." to leave 20 bytes of room, always ends with a NUL
// and never passes `room` bytes. Returns the characters written.
int kdx_log_format(char* output, int room, const char* format, va_list args);

#define KDX_LOG(connection, level, ...) kdx_log_write(connection, kdx_log_source, __LINE__, level, __VA_ARGS__)
