// Opening a file that log or trace lines are appended to.
#include "logfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

TV_API FILE* tv_open_log_file(const char* path, char* why, size_t why_size) {
    static const char not_plain[] = "it is not a plain file of this user with a single name";
    auto refuse = [why, why_size](const char* reason) -> FILE* {
        if (why && why_size) std::snprintf(why, why_size, "%s", reason);
        return nullptr;
    };
    if (!path || !*path) return refuse(std::strerror(ENOENT));
    // O_NOFOLLOW covers only the last component of the path; links in its folders are still
    // followed.
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0) {
        // ENXIO: a FIFO nobody reads, or a device without its hardware.
        return refuse(errno == ELOOP ? "it is a symbolic link" : errno == ENXIO ? not_plain : std::strerror(errno));
    }
    struct stat st {};
    // The checks use the open descriptor, not the path, so swapping the name afterwards cannot
    // change what was checked. F_SETFL then drops O_NONBLOCK, needed only for the open, and keeps
    // O_APPEND.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1 ||
        fcntl(fd, F_SETFL, O_APPEND) != 0) {
        close(fd);
        return refuse(not_plain);
    }
    FILE* file = fdopen(fd, "a");
    if (!file) {
        // Saved first because close may overwrite errno.
        const int error = errno;
        close(fd);
        return refuse(std::strerror(error));
    }
    return file;
}
