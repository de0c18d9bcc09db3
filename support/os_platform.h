// What the supported-OS check needs to know of the running system.
#pragma once

#include <cstdint>

struct tv_os_info {
    char system[65];   // "Linux", ...
    char release[65];  // kernel release text
    long major;
    long minor;
    long build;
    long platform_id;  // 0: not a Windows family
    bool workstation;
};

// Fills info; returns 0, or the system error number when the query fails.
int tv_os_query(tv_os_info* info);
