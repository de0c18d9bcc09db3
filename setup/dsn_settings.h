// The settings of one data source as the setup library handles them: read
// from an attribute list and odbc.ini, checked, and saved as the section's
// keys (DsnKeys), in one order that every deliverable reads.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "dsn_keys.h"

struct ConnectionSettings;

namespace tvsetup {

// The keys the dialog owns, in the order they are written.
enum DsnField : int {
    f_description, f_user, f_password, f_server, f_database, f_md_user, f_md_password, f_md_server,
    f_md_database, f_auth_source, f_logging, f_logfile, f_pem_file, f_ca_file, f_crl_file, f_ca_dir,
    f_pem_pwd, f_default_wide, f_ignore_auth, f_ssl, f_srv_dns, f_md_srv_dns, f_sasl,
    f_weak_cert_validation, f_preview, dsn_field_count
};

// The dialog's keys are the first rows of the data-source key table, in
// this order.
static_assert(DsnKeys::shown_count() == dsn_field_count, "the dialog's fields and the key table differ");
using DsnKey = DsnKeys::Key;
inline constexpr const DsnKey* dsn_keys = DsnKeys::table;

struct DsnSettings {
    std::string dsn;
    std::array<std::string, dsn_field_count> text; // every key's text, a flag's as stored
    std::array<int32_t, dsn_field_count> flag{};   // flag keys, as converted
    std::array<bool, dsn_field_count> given{};     // set by the attribute list

    DsnSettings() = default;
    DsnSettings(const DsnSettings&) = default;
    DsnSettings& operator=(const DsnSettings&) = default;
    ~DsnSettings(); // the passwords are wiped
    bool checked(DsnField f) const { return flag[f] == 1; }
};

// "yes", "true", "on" in any case 1, "no", "false", "off" 0, else the
// decimal value.
int32_t flag_value(const std::string& text);

// Reads an attribute list (KEY=value entries, each ended by a NUL, the
// list by a second NUL; null counts as empty). Keys match whole names
// without regard to case: DSN, the dialog's keys and the aliases the setup
// library takes (DESC, UID, PWD, logflag); others are ignored, the last of
// a key wins.
// False when a value holds a line break.
bool parse_attributes(const char* list, DsnSettings* settings, std::string* why);

// Fills what the attribute list did not give from the data source's
// section, then sets the server to 127.0.0.1 when it is still empty.
void load_from_ini(DsnSettings* settings);

// True when a password (Password, MD_Password, pem_pwd) is not empty.
bool holds_secret(const DsnSettings& settings);

// A name the installer accepts as a data source name.
bool valid_dsn_name(const std::string& name);
// False, with the field named, when a value would break the file's lines.
bool values_are_plain(const DsnSettings& settings, std::string* why);

struct SaveError {
    int code = 0; // ODBC installer error code
    std::string text;
};

// Saves the settings as the section `settings.dsn` under the driver name.
// Keys the dialog does not own stay; on a rename (old_name another section)
// they move with it and the old section goes only once everything is
// written. Nothing is removed when a write fails. The user's odbc.ini is
// made its owner's only before the first write.
bool save_dsn(const DsnSettings& settings, const std::string& old_name, const std::string& driver_name,
              SaveError* error);

// The record a prompt or a connection test hands over, from the settings.
void settings_to_record(const DsnSettings& settings, ConnectionSettings* record);

} // namespace tvsetup
