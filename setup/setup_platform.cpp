#include "setup_platform.h"

#include "display_check.h"

#include <QApplication>
#include <QThread>

#include <dlfcn.h>
#include <fcntl.h>
#include <odbcinst.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tvsetup {

std::string profile_value(const std::string& section, const char* key, const char* file) {
    char value[1024] = "";
    SQLGetPrivateProfileString(section.c_str(), key, "", value, sizeof value, file);
    std::string text = value;
    explicit_bzero(value, sizeof value);
    return text;
}

std::vector<std::string> profile_keys(const std::string& section, const char* file) {
    // With no key the installer lists the section's key names, each ended
    // by a NUL, the list by a second one.
    std::vector<char> list(16384, '\0');
    const int length = SQLGetPrivateProfileString(section.c_str(), nullptr, "", list.data(),
                                                  static_cast<int>(list.size()) - 1, file);
    std::vector<std::string> keys;
    for (size_t at = 0; length > 0 && at < static_cast<size_t>(length) && list[at];) {
        keys.emplace_back(list.data() + at);
        at += keys.back().size() + 1;
    }
    return keys;
}

namespace {
bool installer_write(const char* section, const char* key, const char* value, const char* file) {
    return SQLWritePrivateProfileString(section, key, value, file) != 0;
}
} // namespace

profile_writer_fn profile_writer = installer_write;

bool write_profile_value(const std::string& section, const char* key, const std::string& value, const char* file) {
    return profile_writer(section.c_str(), key, value.c_str(), file);
}

bool system_dsn_mode() {
    UWORD mode = ODBC_BOTH_DSN;
    return SQLGetConfigMode(&mode) && mode == ODBC_SYSTEM_DSN;
}

std::string user_odbc_ini_path() {
    if (const char* ini = std::getenv("ODBCINI"); ini && *ini) return ini;
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        const passwd* pw = getpwuid(getuid());
        home = pw ? pw->pw_dir : nullptr;
    }
    return home ? std::string(home) + "/.odbc.ini" : std::string();
}

void private_user_odbc_ini() {
    const std::string path = user_odbc_ini_path();
    if (path.empty()) return;
    // Created here rather than by the installer, whose files get the
    // process's umask; never through a link.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) return;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 0777) != 0600)
        fchmod(fd, S_IRUSR | S_IWUSR);
    close(fd);
}

void post_installer_error(int code, const std::string& text) {
    SQLPostInstallerError(static_cast<DWORD>(code), text.c_str());
}

std::string repost_installer_errors() {
    struct record {
        DWORD code;
        std::string text;
    };
    std::vector<record> records;
    for (WORD i = 1; i <= 8; ++i) {
        DWORD code = 0;
        char message[512] = "";
        WORD length = 0;
        if (SQLInstallerError(i, &code, message, sizeof message, &length) != SQL_SUCCESS) continue;
        records.push_back({code, message});
    }
    std::string text;
    for (const record& r : records) {
        SQLPostInstallerError(r.code, r.text.c_str());
        text += (text.empty() ? "" : "\n") + r.text;
    }
    return text;
}

namespace {

std::mutex application_lock;

} // namespace

bool gui_available(std::string* why) {
    std::lock_guard<std::mutex> hold(application_lock);
    if (QCoreApplication* existing = QCoreApplication::instance()) {
        if (!qobject_cast<QApplication*>(existing)) {
            *why = "the application's Qt object cannot show widgets";
            return false;
        }
        if (QThread::currentThread() != existing->thread()) {
            *why = "a dialog can only be shown on the application's user-interface thread";
            return false;
        }
        return true;
    }
    // Qt wants its application object made on the main thread, and that
    // thread then is the only one allowed to show widgets.
    if (gettid() != getpid()) {
        *why = "a dialog can only be shown on the application's main thread";
        return false;
    }
    std::string platform;
    if (!tvdisplay::choose_platform(&platform, why)) return false;
    // Made once, never destroyed: the host may still hold Qt objects of its
    // own when this library's static destructors would run.
    static int argc = 1;
    static char program[] = "setup";
    static char option[] = "-platform";
    static char platform_name[64] = "";
    static char* argv[] = {program, nullptr, nullptr, nullptr};
    if (!platform.empty()) {
        std::snprintf(platform_name, sizeof platform_name, "%s", platform.c_str());
        argv[1] = option;
        argv[2] = platform_name;
        argc = 3;
    }
    new QApplication(argc, argv);
    return true;
}

void* load_library(const std::string& path, std::string* why) {
    // Only the registered file: a bare name would be looked up along the
    // library search path, where any file of that name could answer.
    if (path.empty()) {
        *why = "no library path is registered";
        return nullptr;
    }
    if (path[0] != '/') {
        *why = path + ": not an absolute path";
        return nullptr;
    }
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* error = dlerror();
        *why = error ? error : path;
    }
    return library;
}

} // namespace tvsetup
