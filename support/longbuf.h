// Long buffers and their files, cursor names, and statement time-outs.
// Included by tvsupp.h; sources include tvsupp.h, never this header alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

// ---------------------------------------------------------------------------
// Temporary files: hidden (no name in any folder), mode 0600, gone when
// closed.

typedef int tv_file;
#define TV_INVALID_FILE (-1)

enum { TV_LONG_BLOCK = 1024, TV_TEMP_NAME_LIMIT = 127 };

// Creates a temporary file in the folder of the `blob_path` setting (the
// system temporary folder when that is empty) and writes its nominal name
// "<folder>/blob<pid><counter>.tmp" to file_name_out (cut to the size).
TV_API tv_file open_buffer(registry_handle* config, char* file_name_out, int32_t file_name_size);
// Creates a temporary file in `folder` (the system temporary folder when
// null or empty) for the engine's own work files. The file, or
// TV_INVALID_FILE with the system's reason left in errno.
TV_API tv_file tv_temp_file_open(const char* folder);
// The folder tv_temp_file_open(folder) makes its file in, written to out
// (cut to size bytes, terminated); its full length.
TV_API int32_t tv_temp_folder_name(const char* folder, char* out, int32_t size);
// Bytes transferred, or -1.
TV_API int32_t file_read(void* out, int32_t n, tv_file file);
TV_API int32_t file_write(const void* data, int32_t n, tv_file file);
// Reads from `offset` without moving the file's position, so that readers
// of different parts of one file need not seek before each read. Bytes
// read (fewer only at the end of the file), or -1.
TV_API int32_t file_read_at(void* out, int32_t n, tv_file file, int64_t offset);
// The new position from the start, or -1.
TV_API int64_t file_seek(tv_file file, int64_t offset);
TV_API int file_close(tv_file file);

// ---------------------------------------------------------------------------
// Long buffers: a long text or binary value, held in memory while it is at
// most TV_LONG_MEMORY_LIMIT bytes and moved to a temporary file of its own
// (made then, in the `blob_path` folder) once it grows past it: a query that
// keeps many rows of short long values keeps no file open for them. A
// tracked block of the memory handle it was made in; its last reference
// going frees the bytes and closes (and so deletes) the file.

enum { TV_LONG_MEMORY_LIMIT = 65536 };

struct long_buffer {
    mem_handle* mem;
    int32_t cookie;          // the row the value belongs to, 0 when none
    int32_t column;          // counted from 0
    int32_t read_position;   // next byte to hand out
    int32_t total_length;    // bytes in the file
    int32_t loaded;          // set by the data-access loader
    char block[TV_LONG_BLOCK]; // the loader's transfer area
    int32_t is_null;
    tv_file file;
    void* source;            // the data-access object loading the value
    int32_t sql_type;        // SQL_LONGVARCHAR -1, SQL_LONGVARBINARY -4, ...
    registry_handle* config;
    char file_name[TV_TEMP_NAME_LIMIT + 1]; // empty until the value has a file
    // While file is TV_INVALID_FILE the bytes live here, and `position`
    // stands for the file's own position: reads and appends start there.
    char* memory;
    int32_t memory_size;     // bytes memory has room for
    int32_t memory_end;      // bytes ever written, as a file's size
    int32_t position;
    // What a reader of the text as 16-bit characters counted: from byte
    // wide_units_at (-1: nothing counted) of a text of wide_units_total
    // bytes, wide_units_left units, the first of a pair out already when
    // wide_units_half. An append forgets it.
    int32_t wide_units_at;
    int32_t wide_units_total;
    int64_t wide_units_left;
    int32_t wide_units_half;
};

TV_API long_buffer* allocate_long_buffer(mem_handle* mem, int32_t cookie, int32_t column,
                                         registry_handle* config, int32_t sql_type);
// In the buffer's own handle: one more reference to the same buffer. In
// another: an independent copy (its own bytes, in its own file when the
// source has one).
TV_API long_buffer* clone_long_buffer(long_buffer* buffer, mem_handle* mem);
// The next piece, by the rules of SQLGetData: 0 the rest fitted (or, once
// everything was handed out, length 0), 1 cut (more remains), 100 a NULL
// already reported, -1 a read failure. *length_out: bytes remaining before
// the call, or -1 (SQL_NULL_DATA).
TV_API int extract_from_long_buffer(long_buffer* buffer, void* out, int32_t out_length,
                                    int32_t* length_out, int32_t is_binary);
// The same into 16-bit characters, one per byte; lengths count characters.
TV_API int extract_from_long_nbuffer(long_buffer* buffer, char16_t* out, int32_t out_length,
                                     int32_t* length_out, int32_t is_binary);
// Up to n bytes from where the last read, append or positioning left off,
// moving on by as many: the count (fewer only at the end of what was
// written), or -1 on a read failure.
TV_API int32_t read_from_long_buffer(long_buffer* buffer, void* out, int32_t n);
// length SQL_NTS (-3): the text up to its terminator (text buffers only).
// -1 when the piece cannot be stored (the value would pass 2 GiB, or a file
// it must move to cannot be made or written); the buffer is then as before.
TV_API int append_to_long_buffer(long_buffer* buffer, const void* data, int32_t length);
TV_API void rewind_long_buffer(long_buffer* buffer);
TV_API int32_t position_long_buffer(long_buffer* buffer, int32_t n);
TV_API int32_t long_buffer_length(long_buffer* buffer);
TV_API int32_t is_long_buffer_null(long_buffer* buffer);

// ---------------------------------------------------------------------------
// Cursor names. The support library does not know the driver's records, so
// the connection embeds a tv_cursor_list and each statement a tv_cursor_name
// that points back at its statement and at its connection's list.

enum { TV_CURSOR_NAME_LIMIT = 18 };

struct tv_cursor_list {
    List* entries;    // of tv_cursor_name*, null in an entry free for reuse
    int32_t counter;  // next number for a generated name; only grows
    mem_handle* mem;  // the connection's memory handle, for the list
};

struct tv_cursor_name {
    void* statement;            // the statement embedding this record
    tv_cursor_list* cursors;    // its connection's list
    char name[TV_CURSOR_NAME_LIMIT + 1];
};

// The address of the statement's name text.
TV_API char* get_cursor_name(tv_cursor_name* cursor);
// The statement of the same connection whose name is `name` (exact), or null.
TV_API void* get_stmt_by_cursor(tv_cursor_name* cursor, const char* name);
// 0, or -1 when out of memory or the records are not linked.
TV_API int insert_cursor_name(tv_cursor_name* cursor, const char* name);
// 0, or 100 when no statement of the connection carries `name`.
TV_API int remove_cursor_name(tv_cursor_name* cursor, const char* name);
// "SQL_CUR%08x" from the connection's counter, skipping names in use. 0 or -1.
TV_API int generate_cursor_name(tv_cursor_name* cursor);

// ---------------------------------------------------------------------------
// Query time-out and cancel. Each statement embeds a tv_timeout.

struct tv_timeout {
    tv_timeout* owner;                   // the record of the statement this one runs for; null or self at the top
    std::atomic<int32_t> cancel_requested; // set by another thread (SQLCancel)
    std::atomic<int64_t> deadline;       // tv_monotonic_ms() value; 0: no time-out
    // One execution's time: its limit and what its calls have used so far
    // (the time between calls is the application's, and is not counted).
    // Read and written only by the thread running the statement's call.
    int64_t budget_ms; // 0: no time-out
    int64_t spent_ms;
    // The next execution goes on with the time already spent rather than
    // beginning afresh (its text was compiled as part of it).
    bool carry_spent;
};
static_assert(std::is_standard_layout_v<tv_timeout>);

// Milliseconds of a clock that never goes back (not the time of day).
TV_API int64_t tv_monotonic_ms(void);
// The deadline `seconds` from now; 0 or less: no time-out.
TV_API void tv_timeout_start(tv_timeout* timeout, int32_t seconds);
// The deadline `seconds` after `start` (a tv_monotonic_ms() value), for a
// call whose time began before its work did.
TV_API void tv_timeout_start_from(tv_timeout* timeout, int32_t seconds, int64_t start);
// An execution's time: a new budget of `seconds` (0 or less: none), none
// of it used yet (carry_spent cleared). No deadline runs until a call
// resumes it.
TV_API void tv_timeout_begin(tv_timeout* timeout, int32_t seconds);
// A call of the execution starts working at `start` (a tv_monotonic_ms()
// value): the deadline is what the budget has left after the earlier calls,
// counted from `start`. Nothing runs when there is no budget.
TV_API void tv_timeout_resume(tv_timeout* timeout, int64_t start);
// The call that began at `start` ends: its time is added to what the
// execution has used, and no deadline runs until the next call.
TV_API void tv_timeout_pause(tv_timeout* timeout, int64_t start);
// 0 to go on; -1 after posting HYT00 or HY008 with return code -1 on diag.
TV_API int check_timeout(tv_timeout* timeout, ErrorHeader* diag);
// The record of the statement this one runs for: its owner chain followed
// (a level or two deep; a longer one is a loop, and the walk stops).
inline tv_timeout* tv_timeout_top(const tv_timeout* timeout) {
    const tv_timeout* top = timeout;
    for (int depth = 0; top->owner && top->owner != top && depth < 64; ++depth) top = top->owner;
    return const_cast<tv_timeout*>(top);
}
// check_timeout for the callers that test between rows: inline while there
// is nothing to find (no deadline running, no cancel asked for), which is
// every row but the last; the full test otherwise.
inline int tv_check_stop(tv_timeout* timeout, ErrorHeader* diag) {
    if (!timeout) return 0;
    const tv_timeout* top = tv_timeout_top(timeout);
    if (top->deadline.load() == 0 && top->cancel_requested.load(std::memory_order_relaxed) == 0) return 0;
    return check_timeout(timeout, diag);
}
// The milliseconds left before the deadline of the statement this record
// runs for (its owner chain followed); 0 when no deadline is running, at
// least 1 while one is, even once it has passed.
TV_API int64_t tv_timeout_left_ms(const tv_timeout* timeout);
// The record of the statement whose call this thread is running, for the
// waits on the server far below the call that must still end with it (its
// deadline, its cancel); null outside statement calls.
TV_API tv_timeout* tv_timeout_current(void);
// Makes `timeout` the thread's current record; returns the one it replaces.
TV_API tv_timeout* tv_timeout_set_current(tv_timeout* timeout);
// The current record for the scope's life.
class tv_timeout_scope {
public:
    explicit tv_timeout_scope(tv_timeout* timeout) : previous_(tv_timeout_set_current(timeout)) {}
    ~tv_timeout_scope() { tv_timeout_set_current(previous_); }
    tv_timeout_scope(const tv_timeout_scope&) = delete;
    tv_timeout_scope& operator=(const tv_timeout_scope&) = delete;

private:
    tv_timeout* previous_;
};
