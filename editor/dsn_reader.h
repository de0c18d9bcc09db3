// A data source's keys, read through unixODBC's installer API: the user's
// data source first, then the system's, as the driver manager finds them.
// Values already set (from the command line) are kept.
#pragma once

#include "dbinfo.h"

#include <string>

enum dsn_lookup_code {
    DSN_LOOKUP_OK = 0,
    DSN_NOT_OURS = -14,  // the data source belongs to another driver
    DSN_NOT_FOUND = -15, // neither a user nor a system data source of that name
};

// True when the data source was found and read; *code is one of the codes
// above.
bool lookup_dsn(DBINFO& info, int* code);

// Whether a data source's Driver value names this driver: the value is a
// driver name registered in odbcinst.ini, whose Driver is then the
// library, or the library's path itself. The library must be libtvmg.so
// (or a versioned name of it).
bool driver_is_ours(const std::string& driver_value);

// A flag key's value as the driver reads it: yes, true, on (any case) or a
// non-zero number.
bool dsn_flag_is_on(const std::string& value);
