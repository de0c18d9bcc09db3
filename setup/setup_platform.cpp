#include "setup_platform.h"

#include <QApplication>
#include <QThread>

#include <dlfcn.h>
#include <netdb.h>
#include <odbcinst.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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

void restrict_user_odbc_ini() {
    const std::string path = user_odbc_ini_path();
    struct stat st {};
    // Only a file of our own: a shared file named by ODBCINI is its owner's
    // business.
    if (path.empty() || stat(path.c_str(), &st) != 0 || st.st_uid != getuid() || !S_ISREG(st.st_mode)) return;
    if ((st.st_mode & 0777) != 0600) chmod(path.c_str(), S_IRUSR | S_IWUSR);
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

bool connect_unix(const std::string& path, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;
    if (path.size() + offset >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
    close(fd);
    return ok;
}

bool connect_tcp(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
    bool ok = false;
    for (addrinfo* a = found; a && !ok; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        ok = connect(fd, a->ai_addr, a->ai_addrlen) == 0;
        close(fd);
    }
    freeaddrinfo(found);
    return ok;
}

// An X display that answers: [host]:number[.screen] on the local socket
// (abstract or in /tmp/.X11-unix) or on TCP port 6000 + number.
bool x11_display_reachable() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return false;
    const std::string text = display;
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    const std::string host = text.substr(0, colon);
    const int number = std::atoi(text.c_str() + colon + 1);
    if (host.empty() || host == "unix") {
        const std::string socket_path = "/tmp/.X11-unix/X" + std::to_string(number);
        return connect_unix(socket_path, true) || connect_unix(socket_path, false);
    }
    if (host[0] == '/') return connect_unix(host, false);
    return connect_tcp(host, 6000 + number);
}

bool wayland_display_reachable() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (!name || !*name) return false;
    if (name[0] == '/') return connect_unix(name, false);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime && *runtime && connect_unix(std::string(runtime) + "/" + name, false);
}

// The platform to give Qt, "" for Qt's own choice, or false when Qt would
// find no display and end the process.
bool choose_platform(std::string* platform, std::string* why) {
    const char* requested = std::getenv("QT_QPA_PLATFORM");
    if (requested && *requested) {
        const std::string name = std::string(requested).substr(0, std::string(requested).find(':'));
        if (name == "xcb" && !x11_display_reachable()) {
            *why = "QT_QPA_PLATFORM is xcb, but no X display answers (DISPLAY)";
            return false;
        }
        if (name.rfind("wayland", 0) == 0 && !wayland_display_reachable()) {
            *why = "QT_QPA_PLATFORM is " + name + ", but no Wayland display answers (WAYLAND_DISPLAY)";
            return false;
        }
        return true;
    }
    if (x11_display_reachable()) return true;
    if (wayland_display_reachable()) {
        *platform = "wayland";
        return true;
    }
    *why = "no display is available (neither DISPLAY nor WAYLAND_DISPLAY answers)";
    return false;
}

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
    if (!choose_platform(&platform, why)) return false;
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
