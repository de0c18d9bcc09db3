// The running system's name and version, read from uname(2).
#include "os_platform.h"

#include <sys/utsname.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int tv_os_query(tv_os_info* info) {
    struct utsname u;
    if (uname(&u) != 0) return errno ? errno : 1;
    std::snprintf(info->system, sizeof info->system, "%s", u.sysname);
    std::snprintf(info->release, sizeof info->release, "%s", u.release);
    // "6.1.0-27-amd64": major, minor and the number after them.
    char* end = nullptr;
    info->major = std::strtol(u.release, &end, 10);
    info->minor = (end && *end == '.') ? std::strtol(end + 1, &end, 10) : 0;
    info->build = (end && *end == '.') ? std::strtol(end + 1, &end, 10) : 0;
    info->platform_id = 0;
    info->workstation = false;
    return 0;
}
