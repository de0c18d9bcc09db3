// Long buffers: long text and binary values kept in memory, or past a
// threshold in hidden temporary files, handed out piece by piece by the
// rules of SQLGetData.
#include "tvsupp.h"

#include "longbuf_platform.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int32_t sql_nts = -3;
constexpr int32_t sql_null_data = -1;

std::atomic<uint32_t> file_counter{0};

bool is_binary_type(int32_t sql_type) { return sql_type == -2 || sql_type == -3 || sql_type == -4; }

void close_buffer_file(void* block) {
    long_buffer* buffer = static_cast<long_buffer*>(block);
    if (buffer->file != TV_INVALID_FILE) file_close(buffer->file);
    buffer->file = TV_INVALID_FILE;
    std::free(buffer->memory);
    buffer->memory = nullptr;
    buffer->memory_size = 0;
    buffer->memory_end = 0;
}

long_buffer* new_record(mem_handle* mem) {
    long_buffer* buffer = static_cast<long_buffer*>(tv_mem_alloc_ex(mem, sizeof(long_buffer), close_buffer_file));
    if (!buffer) return nullptr;
    std::memset(buffer, 0, sizeof *buffer);
    buffer->file = TV_INVALID_FILE;
    buffer->mem = mem;
    buffer->wide_units_at = -1;
    return buffer;
}

// Room in memory for the first `end` bytes, zero past what was written (a
// file written past its end reads zeros in the gap). False when memory
// runs out; the buffer is then as before.
bool reserve_memory(long_buffer* buffer, int32_t end) {
    if (end <= buffer->memory_size) return true;
    int32_t size = std::max<int32_t>(buffer->memory_size, 256);
    while (size < end) size = std::min<int32_t>(2 * size, TV_LONG_MEMORY_LIMIT);
    char* grown = static_cast<char*>(std::realloc(buffer->memory, static_cast<size_t>(size)));
    if (!grown) return false;
    std::memset(grown + buffer->memory_size, 0, static_cast<size_t>(size - buffer->memory_size));
    buffer->memory = grown;
    buffer->memory_size = size;
    return true;
}

// Gives the buffer its file: the bytes held so far go there, and the file's
// position is the buffer's. False, with the buffer as before, when the file
// cannot be made or written.
bool move_to_file(long_buffer* buffer) {
    char name[sizeof buffer->file_name];
    tv_file file = open_buffer(buffer->config, name, sizeof name);
    if (file == TV_INVALID_FILE) return false;
    if (file_write(buffer->memory, buffer->memory_end, file) != buffer->memory_end ||
        file_seek(file, buffer->position) < 0) {
        file_close(file);
        return false;
    }
    buffer->file = file;
    std::memcpy(buffer->file_name, name, sizeof name);
    std::free(buffer->memory);
    buffer->memory = nullptr;
    buffer->memory_size = 0;
    buffer->memory_end = 0;
    buffer->position = 0;
    return true;
}

// Copies the first n bytes of one file into another without moving the
// source's position.
bool copy_file_bytes(tv_file from, tv_file to, int64_t n) {
    char chunk[65536];
    int64_t offset = 0;
    while (offset < n) {
        size_t want = static_cast<size_t>(std::min<int64_t>(n - offset, sizeof chunk));
        ssize_t got = pread(from, chunk, want, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        if (file_write(chunk, static_cast<int32_t>(got), to) != got) return false;
        offset += got;
    }
    return true;
}

// The SQLGetData rules shared by the byte and the 16-bit forms: `read(n)`
// fills the output with the file's next n bytes and reports how many it got,
// `terminate(n)` ends a text after n units.
template <typename Read, typename Terminate>
int extract_piece(long_buffer* buffer, int32_t out_length, int32_t* length_out, int32_t is_binary,
                  bool have_out, Read read, Terminate terminate) {
    if (!buffer) return -1;
    int32_t ignored;
    if (!length_out) length_out = &ignored;
    if (out_length < 0) out_length = 0;
    const int64_t usable = is_binary ? int64_t{out_length} + 1 : out_length;

    if (buffer->is_null) {
        if (buffer->read_position == 0) {
            *length_out = sql_null_data;
            if (usable > 0) buffer->read_position = 1;
            return 0;
        }
        *length_out = 0;
        return 100;
    }

    const int32_t remaining = buffer->total_length > buffer->read_position
                                  ? buffer->total_length - buffer->read_position
                                  : 0;
    if (usable == 0 || !have_out) {
        *length_out = remaining;
        return 0;
    }
    if (remaining < usable) {
        if (read(remaining) != remaining) return -1;
        buffer->read_position = buffer->total_length;
        *length_out = remaining;
        if (!is_binary) terminate(remaining);
        return 0;
    }
    *length_out = remaining;
    const int32_t n = static_cast<int32_t>(usable - 1);
    if (read(n) != n) return -1;
    buffer->read_position += n;
    if (!is_binary) terminate(n);
    return 1;
}

} // namespace

TV_API tv_file open_buffer(registry_handle* config, char* file_name_out, int32_t file_name_size) {
    char setting[4096] = "";
    get_default(config, "blob_path", setting, sizeof setting);
    // One trailing separator is dropped, but "/" stays the root.
    size_t n = std::strlen(setting);
    if (n > 1 && (setting[n - 1] == '\\' || setting[n - 1] == '/')) setting[--n] = '\0';
    const std::string folder = n ? std::string(setting, n) : tv_temp_folder();

    const uint32_t number = file_counter.fetch_add(1);
    tv_file file = tv_temp_file_create(folder);
    if (file_name_out && file_name_size > 0) {
        std::snprintf(file_name_out, static_cast<size_t>(file_name_size), "%s%sblob%05x%05x.tmp", folder.c_str(),
                      folder.back() == '/' ? "" : "/", static_cast<unsigned>(getpid()), number);
    }
    return file;
}

TV_API tv_file tv_temp_file_open(const char* folder) {
    return tv_temp_file_create(folder && *folder ? std::string(folder) : tv_temp_folder());
}

TV_API int32_t tv_temp_folder_name(const char* folder, char* out, int32_t size) {
    const std::string name = folder && *folder ? std::string(folder) : tv_temp_folder();
    if (out && size > 0) std::snprintf(out, static_cast<size_t>(size), "%s", name.c_str());
    return static_cast<int32_t>(name.size());
}

TV_API int32_t file_read(void* out, int32_t n, tv_file file) {
    if (n < 0 || (!out && n > 0)) return -1;
    int32_t done = 0;
    while (done < n) {
        ssize_t got = read(file, static_cast<char*>(out) + done, static_cast<size_t>(n - done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<int32_t>(got);
    }
    return done;
}

TV_API int32_t file_write(const void* data, int32_t n, tv_file file) {
    if (n < 0 || (!data && n > 0)) return -1;
    int32_t done = 0;
    while (done < n) {
        ssize_t put = write(file, static_cast<const char*>(data) + done, static_cast<size_t>(n - done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return -1;
        done += static_cast<int32_t>(put);
    }
    return done;
}

TV_API int32_t file_read_at(void* out, int32_t n, tv_file file, int64_t offset) {
    if (n < 0 || offset < 0 || (!out && n > 0)) return -1;
    int32_t done = 0;
    while (done < n) {
        ssize_t got = pread(file, static_cast<char*>(out) + done, static_cast<size_t>(n - done), offset + done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<int32_t>(got);
    }
    return done;
}

TV_API int64_t file_seek(tv_file file, int64_t offset) { return lseek(file, offset, SEEK_SET); }

TV_API int file_close(tv_file file) {
    close(file);
    return 0;
}

TV_API long_buffer* allocate_long_buffer(mem_handle* mem, int32_t cookie, int32_t column,
                                         registry_handle* config, int32_t sql_type) {
    long_buffer* buffer = new_record(mem);
    if (!buffer) return nullptr;
    buffer->cookie = cookie;
    buffer->column = column;
    buffer->config = config;
    buffer->sql_type = sql_type;
    return buffer;
}

TV_API long_buffer* clone_long_buffer(long_buffer* buffer, mem_handle* mem) {
    if (!buffer) return nullptr;
    if (buffer->mem == mem) return static_cast<long_buffer*>(tv_mem_clone(mem, buffer));

    // A copy with a file of its own: sharing the source's file would let a
    // read of one move the other's position and a write to one change the
    // other's bytes.
    long_buffer* copy = allocate_long_buffer(mem, buffer->cookie, buffer->column, buffer->config, buffer->sql_type);
    if (!copy) return nullptr;
    // By the value's length, not by where the source keeps it: a buffer the
    // loader reuses for every row keeps the file a long value once needed,
    // and its short values must not take a file each in the rows kept.
    bool copied;
    const int32_t end = std::max(buffer->total_length, 0);
    if (end <= TV_LONG_MEMORY_LIMIT) {
        copied = reserve_memory(copy, end);
        if (copied && end > 0) {
            if (buffer->file == TV_INVALID_FILE)
                std::memcpy(copy->memory, buffer->memory, static_cast<size_t>(std::min(end, buffer->memory_end)));
            else
                copied = file_read_at(copy->memory, end, buffer->file, 0) >= 0;
        }
        copy->memory_end = end;
        copy->position = buffer->read_position;
    } else {
        copy->file = open_buffer(copy->config, copy->file_name, sizeof copy->file_name);
        copied = copy->file != TV_INVALID_FILE && copy_file_bytes(buffer->file, copy->file, buffer->total_length) &&
                 file_seek(copy->file, buffer->read_position) >= 0;
    }
    if (!copied) {
        tv_mem_free(mem, copy);
        return nullptr;
    }
    copy->total_length = buffer->total_length;
    copy->is_null = buffer->is_null;
    copy->read_position = buffer->read_position;
    std::memcpy(copy->block, buffer->block, sizeof copy->block);
    return copy;
}

TV_API int extract_from_long_buffer(long_buffer* buffer, void* out, int32_t out_length, int32_t* length_out,
                                    int32_t is_binary) {
    char* bytes = static_cast<char*>(out);
    return extract_piece(
        buffer, out_length, length_out, is_binary, bytes != nullptr,
        [&](int32_t n) { return read_from_long_buffer(buffer, bytes, n); }, [&](int32_t n) { bytes[n] = '\0'; });
}

TV_API int extract_from_long_nbuffer(long_buffer* buffer, char16_t* out, int32_t out_length, int32_t* length_out,
                                     int32_t is_binary) {
    auto read = [&](int32_t n) {
        unsigned char chunk[4096];
        int32_t done = 0;
        while (done < n) {
            int32_t want = std::min<int32_t>(n - done, sizeof chunk);
            int32_t got = read_from_long_buffer(buffer, chunk, want);
            if (got < 0) return -1;
            // Each byte is one character of the same number (Latin-1).
            for (int32_t i = 0; i < got; ++i) out[done + i] = chunk[i];
            done += got;
            if (got < want) break;
        }
        return done;
    };
    return extract_piece(buffer, out_length, length_out, is_binary, out != nullptr, read,
                         [&](int32_t n) { out[n] = 0; });
}

TV_API int append_to_long_buffer(long_buffer* buffer, const void* data, int32_t length) {
    if (!buffer) return -1;
    if (length == sql_nts) {
        if (!data || is_binary_type(buffer->sql_type)) return -1;
        size_t n = std::strlen(static_cast<const char*>(data));
        if (n > INT32_MAX) return -1;
        length = static_cast<int32_t>(n);
    }
    if (length < 0 || (!data && length > 0)) return -1;
    if (int64_t{buffer->total_length} + length > INT32_MAX) return -1;
    buffer->wide_units_at = -1;

    if (buffer->file == TV_INVALID_FILE) {
        const int64_t end = int64_t{buffer->position} + length;
        if (end <= TV_LONG_MEMORY_LIMIT) {
            if (!reserve_memory(buffer, static_cast<int32_t>(end))) return -1;
            if (length > 0) std::memcpy(buffer->memory + buffer->position, data, static_cast<size_t>(length));
            buffer->position = static_cast<int32_t>(end);
            buffer->memory_end = std::max(buffer->memory_end, buffer->position);
            buffer->total_length += length;
            return 0;
        }
        if (!move_to_file(buffer)) return -1;
    }

    // A failed write leaves the file where it was, so the next piece does not
    // land behind half of this one.
    const off_t start = lseek(buffer->file, 0, SEEK_CUR);
    if (start < 0) return -1;
    if (file_write(data, length, buffer->file) != length) {
        lseek(buffer->file, start, SEEK_SET);
        return -1;
    }
    buffer->total_length += length;
    return 0;
}

TV_API int32_t read_from_long_buffer(long_buffer* buffer, void* out, int32_t n) {
    if (!buffer || n < 0 || (!out && n > 0)) return -1;
    if (buffer->file != TV_INVALID_FILE) return file_read(out, n, buffer->file);
    const int32_t got = std::clamp(buffer->memory_end - buffer->position, 0, n);
    if (got > 0) std::memcpy(out, buffer->memory + buffer->position, static_cast<size_t>(got));
    buffer->position += got;
    return got;
}

TV_API void rewind_long_buffer(long_buffer* buffer) { position_long_buffer(buffer, 0); }

TV_API int32_t position_long_buffer(long_buffer* buffer, int32_t n) {
    if (!buffer) return n;
    buffer->read_position = n;
    if (buffer->file != TV_INVALID_FILE) file_seek(buffer->file, n);
    else buffer->position = std::max(n, 0);
    return n;
}

TV_API int32_t long_buffer_length(long_buffer* buffer) { return buffer ? buffer->total_length : 0; }

TV_API int32_t is_long_buffer_null(long_buffer* buffer) { return buffer ? buffer->is_null : 0; }
