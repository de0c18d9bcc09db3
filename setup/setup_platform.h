// What the setup library needs of the system, in one place: the data
// source files through unixODBC's installer API, the installer's error
// queue, whether a window can be shown at all, and loading a library from
// the exact path odbcinst.ini gives.
#pragma once

#include <string>
#include <vector>

namespace tvsetup {

// A value of a section of odbc.ini ("odbc.ini") or odbcinst.ini
// ("ODBCINST.INI"); empty when the key or the section is absent.
std::string profile_value(const std::string& section, const char* key, const char* file);
// The key names a section holds, in file order; empty when it has none.
std::vector<std::string> profile_keys(const std::string& section, const char* file);
bool write_profile_value(const std::string& section, const char* key, const std::string& value, const char* file);
// What write_profile_value calls: the installer's SQLWritePrivateProfileString,
// replaceable so that a test can make a write fail.
using profile_writer_fn = bool (*)(const char* section, const char* key, const char* value, const char* file);
extern profile_writer_fn profile_writer;

// True when the installer's configuration mode sends writes of odbc.ini to
// the system-wide file rather than the user's own.
bool system_dsn_mode();
// The user's own odbc.ini, as the installer finds it ($ODBCINI, else
// ~/.odbc.ini).
std::string user_odbc_ini_path();
// Makes the user's odbc.ini its owner's only before anything is written
// to it, as it may hold passwords: a missing file is created empty with
// mode 0600, a file of the user's own that others could read is narrowed
// first. A file of another owner (ODBCINI may name a shared one) is left
// as it is.
void private_user_odbc_ini();

// Posts an error to the installer's queue for the caller of ConfigDSN.
void post_installer_error(int code, const std::string& text);
// Posts the installer's own pending errors again, so that they reach the
// caller of ConfigDSN; returns them as one text for a message box.
std::string repost_installer_errors();

// Whether this thread may show Qt widgets. When the process has no Qt
// application yet, one is made here, once per process and never destroyed:
// only on the process's main thread, and only when the platform Qt would
// pick can really open windows (Qt ends the process when it cannot).
// False with the reason in `why` when no window can be shown.
bool gui_available(std::string* why);

// dlopen of an absolute path, kept loaded for the life of the process;
// null with the reason in `why`.
void* load_library(const std::string& path, std::string* why);

} // namespace tvsetup
