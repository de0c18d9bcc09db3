// Long values in temporary files that the system deletes when they close.
#include "tvsupp.h"

#include <climits>
#include <cstring>

namespace {

constexpr int32_t nts = -3;

void close_long_buffer(void* block) {
    long_buffer* buffer = static_cast<long_buffer*>(block);
    if (buffer->file) std::fclose(buffer->file);
    buffer->file = nullptr;
}

} // namespace

TV_API long_buffer* allocate_long_buffer(mem_handle* mem, int32_t cookie, int32_t column,
                                         registry_handle* config, int32_t sql_type) {
    FILE* file = std::tmpfile();
    if (!file) return nullptr;
    long_buffer* buffer =
        static_cast<long_buffer*>(tv_mem_alloc_ex(mem, sizeof(long_buffer), close_long_buffer));
    if (!buffer) {
        std::fclose(file);
        return nullptr;
    }
    std::memset(buffer, 0, sizeof *buffer);
    buffer->mem = mem;
    buffer->cookie = cookie;
    buffer->column = column;
    buffer->file = file;
    buffer->sql_type = sql_type;
    buffer->config = config;
    return buffer;
}

TV_API int append_to_long_buffer(long_buffer* buffer, const void* data, int32_t length) {
    if (!buffer || !buffer->file) return -1;
    size_t n = length == nts ? (data ? std::strlen(static_cast<const char*>(data)) : 0)
                             : static_cast<size_t>(length < 0 ? 0 : length);
    if (n > static_cast<size_t>(INT32_MAX - buffer->total_length)) return -1;
    if (n && (!data || std::fwrite(data, 1, n, buffer->file) != n)) return -1;
    buffer->total_length += static_cast<int32_t>(n);
    return 0;
}

TV_API int rewind_long_buffer(long_buffer* buffer) {
    if (!buffer) return -1;
    buffer->read_position = 0;
    if (buffer->file && std::fseek(buffer->file, 0, SEEK_SET) != 0) return -1;
    return 0;
}

TV_API int extract_from_long_buffer(long_buffer* buffer, void* out, int64_t out_length,
                                    int64_t* length_out, int32_t is_binary) {
    if (!buffer) return -1;
    int64_t usable = is_binary ? out_length + 1 : out_length;
    int64_t ignored = 0;
    if (!length_out) length_out = &ignored;
    if (buffer->is_null) {
        if (buffer->read_position != 0) {
            *length_out = 0;
            return 100;
        }
        *length_out = -1;
        if (usable > 0) buffer->read_position = 1;
        return 0;
    }
    int64_t remaining = buffer->total_length - buffer->read_position;
    if (remaining < 0) remaining = 0;
    if (usable <= 0 || !out) {
        *length_out = remaining;
        return 0;
    }
    char* bytes = static_cast<char*>(out);
    if (std::fseek(buffer->file, buffer->read_position, SEEK_SET) != 0) return -1;
    if (remaining < usable) {
        size_t got = std::fread(bytes, 1, static_cast<size_t>(remaining), buffer->file);
        if (static_cast<int64_t>(got) != remaining) return -1;
        buffer->read_position = buffer->total_length;
        *length_out = remaining;
        if (!is_binary) bytes[got] = '\0';
        return 0;
    }
    *length_out = remaining;
    size_t want = static_cast<size_t>(usable - 1);
    size_t got = std::fread(bytes, 1, want, buffer->file);
    if (got != want) return -1;
    buffer->read_position += static_cast<int32_t>(got);
    if (!is_binary) bytes[got] = '\0';
    return 1;
}

TV_API int32_t long_buffer_length(long_buffer* buffer) { return buffer ? buffer->total_length : 0; }

TV_API int32_t is_long_buffer_null(long_buffer* buffer) { return buffer ? buffer->is_null : 0; }
