// Long values (SQL_LONGVARCHAR, SQL_WLONGVARCHAR, SQL_LONGVARBINARY) kept in a
// temporary file that vanishes when it is closed: appended to in pieces,
// loaded from a back-end, and handed out piece by piece.
#pragma once

#include <cstdint>
#include <cstdio>

struct registry_handle;

// A tracked block of the memory handle given at creation; releasing its last
// reference closes (and so deletes) the file.
struct long_buffer {
    mem_handle* mem;
    int32_t cookie;        // the row the value belongs to, 0 when none
    int32_t column;        // counted from 0
    int32_t read_position; // next byte to hand out
    int32_t total_length;  // bytes stored in the file
    int32_t loaded;        // the loader has put the whole value into the file
    char block[1024];      // the loader's transfer area
    int32_t is_null;
    FILE* file;
    void* source;          // the data-access iterator the value is loaded from
    int32_t sql_type;
    registry_handle* config;
    char file_name[128];
};

// A new empty buffer with its file, or none when out of memory or when the
// file cannot be made.
TV_API long_buffer* allocate_long_buffer(mem_handle* mem, int32_t cookie, int32_t column,
                                         registry_handle* config, int32_t sql_type);
// Writes length bytes (SQL_NTS: up to the terminator) at the file's position;
// 0, or -1 when the write fails.
TV_API int append_to_long_buffer(long_buffer* buffer, const void* data, int32_t length);
TV_API int rewind_long_buffer(long_buffer* buffer);
// Hands out the next piece by the rules of SQLGetData: 0 the rest fitted,
// 1 more remains, 100 a NULL already reported, -1 a read failure.
TV_API int extract_from_long_buffer(long_buffer* buffer, void* out, int64_t out_length,
                                    int64_t* length_out, int32_t is_binary);
TV_API int32_t long_buffer_length(long_buffer* buffer);
TV_API int32_t is_long_buffer_null(long_buffer* buffer);
