// The configuration store as an INI file. Each registry key below
// HKEY_LOCAL_MACHINE is a section named by its whole path, each registry
// value a "name=value" line in it:
//
//   [Software\Tervale MongoDB ODBC Driver\Configuration\System\default]
//   blob_path=/var/tmp/tvmg
//
// Blank lines and lines starting with ';' or '#' are ignored; blanks around
// names and values are not part of them.
#include "config_platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <sstream>
#include <strings.h>
#include <vector>

namespace {

// Carriage return counts as a blank, so a file with CRLF line ends reads the same as one with LF.
// Text made only of blanks gives an empty string.
std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Section and value names match without regard to case, as registry names do.
bool same_name(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

// The section a line opens, or false when it opens none.
bool section_of(const std::string& line, std::string* section) {
    std::string t = trim(line);
    // Both brackets are required. A line such as "[abc" opens no section, and entry_of rejects it
    // too because of its leading bracket, so it is passed over.
    if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
    *section = trim(t.substr(1, t.size() - 2));
    return true;
}

// Splits at the first '=', so a value may itself contain one: "a = b=c" gives the name "a" and the
// value "b=c". A null value pointer serves callers that need only the name.
bool entry_of(const std::string& line, std::string* name, std::string* value) {
    std::string t = trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#' || t[0] == '[') return false;
    size_t eq = t.find('=');
    if (eq == std::string::npos) return false;
    *name = trim(t.substr(0, eq));
    if (value) *value = trim(t.substr(eq + 1));
    return true;
}

bool read_lines(const std::string& path, std::vector<std::string>* lines, int* error) {
    FILE* in = std::fopen(path.c_str(), "re");
    if (!in) {
        *error = errno;
        return false;
    }
    char* buffer = nullptr;
    size_t capacity = 0;
    ssize_t n;
    // getline allocates the buffer and enlarges it as needed, so lines may have any length and one
    // free after the loop is enough.
    while ((n = getline(&buffer, &capacity, in)) >= 0) {
        std::string line(buffer, static_cast<size_t>(n));
        // The last line of a file may have no newline to remove.
        if (!line.empty() && line.back() == '\n') line.pop_back();
        lines->push_back(std::move(line));
    }
    std::free(buffer);
    std::fclose(in);
    return true;
}

std::string error_text(int error) {
    const char* text = error ? std::strerror(error) : nullptr;
    return (text && *text) ? text : "Unknown error";
}

bool has_line_break(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

} // namespace

// The environment is consulted on each call; a variable set to an empty string counts as unset.
std::string tv_config_file_path() {
    const char* path = std::getenv("TVMG_CONFIG_FILE");
    return (path && *path) ? path : TV_CONFIG_FILE_DEFAULT;
}

// Reads the file afresh on each call, so an edit shows at the next read. Use value only after
// TV_STORE_FOUND, as entry_of fills it for each entry tested on the way.
tv_store_result tv_store_read(const std::string& key_path, const std::string& name, std::string* value) {
    std::vector<std::string> lines;
    int error = 0;
    if (!read_lines(tv_config_file_path(), &lines, &error)) return TV_STORE_NO_KEY;

    bool key_seen = false;
    bool in_key = false;
    for (const std::string& line : lines) {
        std::string section, entry;
        if (section_of(line, &section)) {
            in_key = same_name(section, key_path);
            // Stays true once the key has been met, which later separates a missing value from a
            // missing key. The search goes on past the section, as the same key may be opened
            // again further down.
            key_seen = key_seen || in_key;
            continue;
        }
        if (in_key && entry_of(line, &entry, value) && same_name(entry, name)) return TV_STORE_FOUND;
    }
    return key_seen ? TV_STORE_NO_VALUE : TV_STORE_NO_KEY;
}

int tv_store_write(const std::string& key_path, const std::string& name, const std::string& value,
                   std::string* error) {
    // Refuses what could not be read back: a line break would start another line, an '=' in the
    // name would move the split, and a leading '[', ';' or '#' would make entry_of skip the line.
    if (key_path.empty() || name.empty() || has_line_break(key_path) || has_line_break(name) ||
        has_line_break(value) || name.find('=') != std::string::npos || trim(name) != name ||
        name[0] == '[' || name[0] == ';' || name[0] == '#') {
        *error = error_text(EINVAL);
        return -1;
    }

    const std::string path = tv_config_file_path();
    std::vector<std::string> lines;
    int read_error = 0;
    // A missing file is treated as an empty one and gets created below. Other errors must stop
    // here, or the rename would replace existing settings with just this one.
    if (!read_lines(path, &lines, &read_error) && read_error != ENOENT) {
        *error = error_text(read_error);
        return -1;
    }

    // Replace the value where it stands, else add it after the key's last
    // entry, else add the key at the end.
    const std::string new_line = name + "=" + value;
    bool in_key = false;
    // Index where a new entry would go, -1 until the key's section is found. With "[K]", "a=1",
    // "", "[L]", adding b to K moves it from 1 to 2, so b lands before the blank line.
    long insert_at = -1;
    bool done = false;
    for (size_t i = 0; i < lines.size() && !done; ++i) {
        std::string section, entry;
        if (section_of(lines[i], &section)) {
            in_key = same_name(section, key_path);
            if (in_key && insert_at < 0) insert_at = static_cast<long>(i) + 1;
            continue;
        }
        if (!in_key) continue;
        if (entry_of(lines[i], &entry, nullptr)) {
            if (same_name(entry, name)) {
                lines[i] = new_line;
                done = true;
            } else if (insert_at >= 0) {
                insert_at = static_cast<long>(i) + 1;
            }
        }
    }
    if (!done) {
        if (insert_at >= 0) {
            lines.insert(lines.begin() + insert_at, new_line);
        } else {
            if (!lines.empty() && !trim(lines.back()).empty()) lines.emplace_back();
            lines.push_back("[" + key_path + "]");
            lines.push_back(new_line);
        }
    }

    std::ostringstream text;
    for (const std::string& line : lines) text << line << '\n';
    const std::string content = text.str();

    // A new file beside the old one, renamed over it, so that a reader never
    // sees half a file.
    mode_t mode = 0644;
    struct stat st;
    // mkostemp creates its file with mode 0600, so the existing file's mode is carried over by
    // fchmod; 0644 applies when there is none.
    if (stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
    // The temporary file shares the target's directory because rename cannot cross file systems.
    std::string temp = path + ".XXXXXX";
    std::vector<char> temp_name(temp.begin(), temp.end());
    temp_name.push_back('\0');
    int fd = mkostemp(temp_name.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = error_text(errno);
        return -1;
    }
    int failure = 0;
    if (fchmod(fd, mode) != 0) failure = errno;
    size_t written = 0;
    // write may take fewer bytes than asked, so the loop continues from what was accepted.
    while (!failure && written < content.size()) {
        ssize_t n = write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            failure = errno;
        } else {
            written += static_cast<size_t>(n);
        }
    }
    // Data is flushed before the rename, so a crash should not leave the final name on a file
    // whose contents never reached the disk.
    if (!failure && fsync(fd) != 0) failure = errno;
    // The descriptor is closed even after a failure, but the first error is the one reported.
    if (close(fd) != 0 && !failure) failure = errno;
    if (!failure && rename(temp_name.data(), path.c_str()) != 0) failure = errno;
    if (failure) {
        unlink(temp_name.data());
        *error = error_text(failure);
        return -1;
    }
    return 0;
}
