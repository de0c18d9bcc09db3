// Data-source look-up through the installer API.
#include "dsn_reader.h"
#include "dsn_keys.h"
#include "flags.h"

#include <odbcinst.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Serves both for a single value and for a section's list of keys. One byte goes to the closing
// zero, so a value has at most 2047 characters and a longer one is cut.
constexpr int value_size = 2048;

// The installer's configuration mode is process-wide: each look-up sets
// the mode it needs and puts back the default, both kinds of data source.
class config_mode {
public:
    explicit config_mode(UWORD mode) { SQLSetConfigMode(mode); }
    // Puts back ODBC_BOTH_DSN rather than the mode that was set before, so these guards must not
    // be nested: an inner one would leave the rest of the outer scope reading both kinds.
    ~config_mode() { SQLSetConfigMode(ODBC_BOTH_DSN); }
    config_mode(const config_mode&) = delete;
    config_mode& operator=(const config_mode&) = delete;
};

// A missing key and an empty value both come back as an empty string, which the fill functions
// take as "not given". An odbc.ini look-up depends on the mode in force, so the caller holds a
// config_mode.
std::string read_value(const std::string& section, const char* key, const char* file) {
    std::vector<char> buffer(value_size, '\0');
    SQLGetPrivateProfileString(section.c_str(), key, "", buffer.data(), value_size, file);
    buffer.back() = '\0';
    std::string value(buffer.data());
    std::memset(buffer.data(), 0, buffer.size()); // it may have held a password
    return value;
}

// Whether the section exists in the files the current mode reads: its list
// of keys is not empty.
bool section_exists(const std::string& section) {
    std::vector<char> keys(value_size, '\0');
    // A null key asks for the names of the section's keys instead of a value. A list too long for
    // the buffer is cut but still not empty, so the answer holds for large sections too.
    const int n = SQLGetPrivateProfileString(section.c_str(), nullptr, "", keys.data(), value_size, "odbc.ini");
    return n > 0 && keys[0] != '\0';
}

// Fills `target` from the key, else from its alias, unless the command line
// gave it already.
void fill_text(std::string& target, const std::string& dsn, DsnKeys::row_of key) {
    if (!target.empty()) return;
    const DsnKeys::Key& row = DsnKeys::table[key.index];
    target = read_value(dsn, row.name, "odbc.ini");
    // The alias counts only when the main key gave nothing and the row's alias_readers has the
    // editor bit.
    if (target.empty() && row.alias && (row.alias_readers & DsnKeys::editor))
        target = read_value(dsn, row.alias, "odbc.ini");
}

// The optional tells "not given" from "given but empty": an empty string from the command line is
// kept, while an empty key leaves the target without a value. The local copy is wiped because
// pem_pwd passes through here as well.
void fill_tls(std::optional<std::string>& target, const std::string& dsn, const char* key) {
    if (target) return;
    std::string value = read_value(dsn, key, "odbc.ini");
    if (!value.empty()) target = value;
    wipe_secret(value);
}

// A "no" from the command line is kept like a "yes", since only unset is filled. An absent key
// leaves the flag unset, while a value of 0 makes it no.
void fill_flag(tri& target, const std::string& dsn, const char* key) {
    if (target != tri::unset) return;
    const std::string value = read_value(dsn, key, "odbc.ini");
    if (!value.empty()) target = dsn_flag_is_on(value) ? tri::yes : tri::no;
}

void read_values(DBINFO& info) {
    const std::string& dsn = info.dsn;
    fill_text(info.server, dsn, DsnKeys::Server);
    fill_text(info.database, dsn, DsnKeys::Database);
    fill_text(info.user, dsn, DsnKeys::User);
    fill_text(info.password, dsn, DsnKeys::Password);
    fill_text(info.schema_server, dsn, DsnKeys::MD_Server);
    fill_text(info.schema_database, dsn, DsnKeys::MD_Database);
    fill_text(info.schema_user, dsn, DsnKeys::MD_User);
    fill_text(info.schema_password, dsn, DsnKeys::MD_Password);
    fill_text(info.port, dsn, DsnKeys::port);
    fill_text(info.schema_port, dsn, DsnKeys::md_port);
    fill_text(info.auth_source, dsn, DsnKeys::AUTH_SOURCE);
    fill_flag(info.sasl, dsn, DsnKeys::SASL);
    fill_flag(info.srv, dsn, DsnKeys::SRV_DNS);
    fill_flag(info.schema_srv, dsn, DsnKeys::MD_SRV_DNS);
    fill_flag(info.ignore_auth, dsn, DsnKeys::IgnoreAuth);
    fill_flag(info.ssl, dsn, DsnKeys::SSL);
    // Needs info.ssl filled first, from the command line or the key above; without a yes the TLS
    // keys are not read at all.
    if (info.ssl == tri::yes) {
        if (info.weak_cert == tri::unset) {
            fill_flag(info.weak_cert, dsn, DsnKeys::weak_cert_validation);
            info.tls.weak_cert_validation = info.weak_cert == tri::yes;
        }
        fill_tls(info.tls.pem_file, dsn, DsnKeys::pem_file);
        fill_tls(info.tls.ca_file, dsn, DsnKeys::ca_file);
        fill_tls(info.tls.ca_dir, dsn, DsnKeys::ca_dir);
        fill_tls(info.tls.crl_file, dsn, DsnKeys::crl_file);
        fill_tls(info.tls.pem_pwd, dsn, DsnKeys::pem_pwd);
    }
    info.default_wide = dsn_flag_is_on(read_value(dsn, DsnKeys::DefaultW, "odbc.ini"));
    // Zero means no size was given. An absent key gives 100, "-1" gives 1000 and "250" gives 250;
    // text that is no number parses to 0, which lookup_dsn turns into 100.
    if (info.preview_size == 0) {
        info.preview_size = 100;
        const std::string preview = read_value(dsn, DsnKeys::Preview, "odbc.ini");
        if (preview == "-1") info.preview_size = 1000;
        else if (!preview.empty()) info.preview_size = static_cast<int32_t>(std::strtol(preview.c_str(), nullptr, 10));
    }
}

} // namespace

bool dsn_flag_is_on(const std::string& value) { return tv_flag_value(value.c_str()) != 0; }

bool driver_is_ours(const std::string& driver_value) {
    if (driver_value.empty()) return false;
    std::string library;
    {
        config_mode mode(ODBC_BOTH_DSN);
        library = read_value(driver_value, "Driver", "odbcinst.ini");
    }
    // No such section in odbcinst.ini, so the value is taken as the library's path.
    if (library.empty()) library = driver_value;
    const size_t slash = library.rfind('/');
    const std::string file = slash == std::string::npos ? library : library.substr(slash + 1);
    static const std::string ours = "libtvmg.so";
    // Only the file name is compared, as a whole or as a prefix followed by a dot:
    // /usr/lib/libtvmg.so.1 matches, libtvmg.so2 does not.
    return file == ours || file.rfind(ours + ".", 0) == 0;
}

bool lookup_dsn(DBINFO& info, int* code) {
    *code = DSN_NOT_FOUND;
    // The first kind that has the section decides. A user data source of another driver therefore
    // ends the search with DSN_NOT_OURS, even if a system one of the same name would fit.
    for (const UWORD where : {UWORD(ODBC_USER_DSN), UWORD(ODBC_SYSTEM_DSN)}) {
        std::string driver;
        {
            // The guard ends with this block, before driver_is_ours sets a mode of its own;
            // read_values then gets a fresh guard for the same kind.
            config_mode mode(where);
            if (!section_exists(info.dsn)) continue;
            driver = read_value(info.dsn, "Driver", "odbc.ini");
        }
        if (!driver_is_ours(driver)) {
            std::fputs("\n- - - - -DSN NOT Tervale", stdout);
            std::fflush(stdout);
            *code = DSN_NOT_OURS;
        } else {
            config_mode mode(where);
            read_values(info);
            *code = DSN_LOOKUP_OK;
        }
        break;
    }
    // Runs on failure too, so the sizes are usable whatever the code. A -1 already in the record
    // becomes 1000 here.
    if (info.preview_size == -1) info.preview_size = 1000;
    if (info.preview_size == 0) info.preview_size = 100;
    if (info.display_width == 0) info.display_width = 4096;
    return *code == DSN_LOOKUP_OK;
}
