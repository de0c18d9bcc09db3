// Hidden temporary files on Linux: O_TMPFILE where the file system has it,
// else a file made by mkostemp (an unpredictable name, created exclusively)
// and unlinked at once.
#include "longbuf_platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

int tv_temp_file_create(const std::string& folder) {
    int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // Only a file system without O_TMPFILE takes the second road; a missing
    // folder or missing rights fail here as they would there.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;

    std::string pattern = folder + "/tvtmpXXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    if (unlink(name.data()) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

std::string tv_temp_folder() {
    const char* dir = std::getenv("TMPDIR");
    return (dir && *dir) ? dir : "/tmp";
}
