/*
 * Finds out whether a window can be shown by connecting to the display sockets the environment
 * names and closing them at once, with no X or Wayland traffic. choose_platform checks the
 * platform requested in QT_QPA_PLATFORM, or without one tries X11 and then Wayland. It writes
 * *platform only when it picks Wayland itself, and *why only when it returns false.
 */
#include "display_check.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace tvdisplay {

namespace {

bool connect_unix(const std::string& path, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;
    if (path.size() + offset >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // An abstract name is delimited by this length, so a counted trailing NUL would name another
    // socket; a file path counts its terminator. "/tmp/.X11-unix/X0" has 17 characters and gives
    // 18 bytes of sun_path either way.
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
    // A name may resolve to several addresses; the first that accepts ends the loop.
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
    // The last colon splits the text, since an IPv6 host has colons of its own: "::1:0" gives host
    // "::1".
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    const std::string host = text.substr(0, colon);
    // atoi stops at the dot, so "localhost:10.0" gives 10 and port 6010.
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
    // A relative name such as "wayland-0" needs XDG_RUNTIME_DIR to be set.
    return runtime && *runtime && connect_unix(std::string(runtime) + "/" + name, false);
}

} // namespace

bool choose_platform(std::string* platform, std::string* why) {
    const char* requested = std::getenv("QT_QPA_PLATFORM");
    if (requested && *requested) {
        // Options after a colon are dropped; without one, find gives npos and the whole text
        // stays.
        const std::string name = std::string(requested).substr(0, std::string(requested).find(':'));
        if (name == "xcb" && !x11_display_reachable()) {
            *why = "no display available (QT_QPA_PLATFORM is xcb, but no X display answers at DISPLAY)";
            return false;
        }
        if (name.rfind("wayland", 0) == 0 && !wayland_display_reachable()) {
            *why = "no display available (QT_QPA_PLATFORM is " + name + ", but no Wayland display answers at WAYLAND_DISPLAY)";
            return false;
        }
        // Any other requested platform is accepted without a probe.
        return true;
    }
    if (x11_display_reachable()) return true;
    if (wayland_display_reachable()) {
        *platform = "wayland";
        return true;
    }
    *why = "no display available (neither DISPLAY nor WAYLAND_DISPLAY answers)";
    return false;
}

} // namespace tvdisplay
