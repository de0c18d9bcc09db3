// Record spill files.
#include "rsfileio.h"
#include "dsn_keys.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int32_t default_slot_count = 30;

// The first positive work_dir_size of the process, shared by every spill
// file made after it (0 until one is seen).
std::atomic<int32_t> process_slot_count{0};

// A positive slot count from a setting's text, 0 for anything else.
int32_t parse_slot_count(const char* text) {
    if (!text || !*text) return 0;
    char* end = nullptr;
    errno = 0;
    long n = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE || n <= 0 || n > INT32_MAX) return 0;
    return static_cast<int32_t>(n);
}

int32_t slot_count_for(Connection* connection) {
    int32_t kept = process_slot_count.load();
    if (kept > 0) return kept;
    const char* setting = connection ? get_attribute_value(connection->attributes, DsnKeys::work_dir_size) : nullptr;
    int32_t configured = parse_slot_count(setting);
    if (configured <= 0) return default_slot_count;
    // Two first uses at once: whichever stores first is kept by both.
    int32_t expected = 0;
    if (process_slot_count.compare_exchange_strong(expected, configured)) return configured;
    return expected;
}

// The work directory, without a trailing separator; empty for the system's
// temporary folder. False, with errno set, when the configured text does
// not fit the buffer it is read into: a directory cut short is another
// directory.
bool work_directory(Connection* connection, std::string* out) {
    out->clear();
    if (connection) {
        if (const char* v = get_attribute_value(connection->attributes, DsnKeys::work_dir_path)) *out = v;
        Environment* env = connection->environment;
        if (out->empty() && env && env->config) {
            std::vector<char> setting(4096, '\0');
            get_default(env->config, DsnKeys::work_dir_path, setting.data(), static_cast<int32_t>(setting.size()));
            if (std::strlen(setting.data()) >= setting.size() - 1) {
                errno = ENAMETOOLONG;
                return false;
            }
            *out = setting.data();
        }
    }
    if (out->size() > 1 && (out->back() == '\\' || out->back() == '/')) out->pop_back();
    return true;
}

char* slot_image(RSFile* f, int64_t slot) { return f->slot_data + slot * static_cast<int64_t>(f->record_size); }

bool valid_transfer(const RSFile* f, const void* bytes, int32_t count) {
    if (!f || count < 0 || (!bytes && count > 0) || f->current_record < 0 || f->record_offset < 0 ||
        f->record_offset + count > f->record_size) {
        errno = EINVAL;
        return false;
    }
    return true;
}

// Writes a slot's image to its record's place, creating the file on the
// first eviction.
bool write_back(RSFile* f, int64_t slot) {
    if (f->file == TV_INVALID_FILE) {
        f->file = rs_file_create(f->connection);
        if (f->file == TV_INVALID_FILE) return false;
    }
    if (file_seek(f->file, f->slot_records[slot] * f->record_size) < 0) return false;
    if (file_write(slot_image(f, slot), f->record_size, f->file) != f->record_size) return false;
    f->slot_clean[slot] = 1;
    return true;
}

// Fills an empty slot from the file. A read that ends early means the
// record was never in the file: the slot stays empty.
bool read_in(RSFile* f, int64_t slot, int64_t record) {
    if (f->file == TV_INVALID_FILE) {
        errno = ENODATA;
        return false;
    }
    if (file_seek(f->file, record * f->record_size) < 0) return false;
    int32_t got = file_read(slot_image(f, slot), f->record_size, f->file);
    if (got != f->record_size) {
        if (got >= 0) errno = EIO;
        return false;
    }
    f->slot_records[slot] = record;
    f->slot_clean[slot] = 1;
    return true;
}

// strerror_r comes in two forms: the one that fills the buffer and answers
// 0, and the one that answers the text (maybe a constant of its own).
[[maybe_unused]] const char* error_text(char* buffer, int result) { return result == 0 ? buffer : nullptr; }
[[maybe_unused]] const char* error_text(char*, const char* result) { return result; }

} // namespace

std::string rs_work_failure(Connection* connection, int error) {
    std::string directory;
    std::string folder = "(work_dir_path is too long)";
    if (work_directory(connection, &directory)) {
        std::vector<char> name(static_cast<size_t>(tv_temp_folder_name(directory.c_str(), nullptr, 0)) + 1);
        tv_temp_folder_name(directory.c_str(), name.data(), static_cast<int32_t>(name.size()));
        folder = "'" + std::string(name.data()) + "'";
    }
    char buffer[256] = "";
    const char* reason = error_text(buffer, strerror_r(error, buffer, sizeof buffer));
    return "in the work folder " + folder + ": " + (reason ? reason : "Unknown error") + " (errno " +
           std::to_string(error) + ")";
}

tv_file rs_file_create(Connection* connection) {
    std::string directory;
    if (!work_directory(connection, &directory)) return TV_INVALID_FILE;
    return tv_temp_file_open(directory.c_str());
}

RSFile* rs_open_file(int32_t record_size, Connection* connection) {
    if (record_size <= 0) return nullptr;
    RSFile* f = static_cast<RSFile*>(std::calloc(1, sizeof(RSFile)));
    if (!f) return nullptr;
    f->file = TV_INVALID_FILE;
    f->record_size = record_size;
    f->connection = connection;
    f->slot_count = slot_count_for(connection);
    const size_t slots = static_cast<size_t>(f->slot_count);
    f->slot_data = static_cast<char*>(std::calloc(slots, static_cast<size_t>(record_size)));
    f->slot_records = static_cast<int64_t*>(std::malloc(slots * sizeof(int64_t)));
    f->slot_clean = static_cast<uint8_t*>(std::calloc(slots, 1));
    if (!f->slot_data || !f->slot_records || !f->slot_clean) {
        rs_close_file(f);
        return nullptr;
    }
    rs_file_reset(f);
    return f;
}

int rs_file_seek(RSFile* f, int64_t record) {
    f->current_record = record;
    f->record_offset = 0;
    return 0;
}

int32_t rs_file_read(void* destination, int32_t count, RSFile* f) {
    if (!valid_transfer(f, destination, count)) return -1;
    const int64_t record = f->current_record;
    const int64_t slot = record % f->slot_count;
    if (f->slot_records[slot] != record) {
        // The record it holds is safe in the file before the slot is reused.
        if (f->slot_records[slot] >= 0 && !f->slot_clean[slot] && !write_back(f, slot)) return -1;
        f->slot_records[slot] = -1;
        f->slot_clean[slot] = 0;
        if (!read_in(f, slot, record)) return -1;
    }
    if (count > 0) std::memcpy(destination, slot_image(f, slot) + f->record_offset, static_cast<size_t>(count));
    f->record_offset += count;
    return count;
}

int32_t rs_file_write(const void* source, int32_t count, RSFile* f) {
    if (!valid_transfer(f, source, count)) return -1;
    const int64_t record = f->current_record;
    const int64_t slot = record % f->slot_count;
    if (f->slot_records[slot] >= 0 && f->slot_records[slot] != record && !write_back(f, slot)) return -1;
    f->slot_records[slot] = record;
    f->slot_clean[slot] = 0;
    if (count > 0) std::memcpy(slot_image(f, slot) + f->record_offset, source, static_cast<size_t>(count));
    f->record_offset += count;
    f->current_record += 1;
    return count;
}

void rs_file_reset(RSFile* f) {
    f->current_record = 0;
    f->record_offset = 0;
    for (int32_t i = 0; i < f->slot_count; ++i) {
        f->slot_records[i] = -1;
        f->slot_clean[i] = 0;
    }
}

int rs_close_file(RSFile* f) {
    if (!f) return 0;
    if (f->file != TV_INVALID_FILE) file_close(f->file);
    std::free(f->slot_data);
    std::free(f->slot_records);
    std::free(f->slot_clean);
    std::free(f);
    return 0;
}

int32_t rs_file_error(RSFile*, int32_t* code, const char** text) {
    const int error = errno;
    thread_local char message[1024];
    const char* t = error_text(message, strerror_r(error, message, sizeof message));
    if (!t) t = "Unknown error";
    if (t != message) {
        std::strncpy(message, t, sizeof message - 1);
        message[sizeof message - 1] = '\0';
    }
    if (code) *code = error;
    if (text) *text = message;
    return static_cast<int32_t>(std::strlen(message));
}
