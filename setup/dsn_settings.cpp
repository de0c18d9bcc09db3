/*
 * Turns an ODBC attribute list and an odbc.ini section into one settings object, checks it, and
 * writes it out again as a section or as a fixed-size connection record. The list has to be parsed
 * before the section is loaded, because loading fills only the fields the list did not mark as
 * given. Saving checks the name and the values before it touches the file. The arrays indexed by
 * DsnField run in step with the key table, and a static assertion holds the two together.
 */
#include "dsn_settings.h"

#include "connection_settings.h"
#include "flags.h"
#include "setup_platform.h"
#include "wipe.h"

#include <odbcinst.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace tvsetup {

// Each field's name, as its key's row; checked while this builds.
constexpr bool fields_match_keys() {
    constexpr std::pair<DsnField, const char*> fields[] = {
        {f_description, DsnKeys::Description},
        {f_user, DsnKeys::User},
        {f_password, DsnKeys::Password},
        {f_server, DsnKeys::Server},
        {f_database, DsnKeys::Database},
        {f_md_user, DsnKeys::MD_User},
        {f_md_password, DsnKeys::MD_Password},
        {f_md_server, DsnKeys::MD_Server},
        {f_md_database, DsnKeys::MD_Database},
        {f_auth_source, DsnKeys::AUTH_SOURCE},
        {f_logging, DsnKeys::Logging},
        {f_logfile, DsnKeys::Logfile},
        {f_pem_file, DsnKeys::pem_file},
        {f_ca_file, DsnKeys::ca_file},
        {f_crl_file, DsnKeys::crl_file},
        {f_ca_dir, DsnKeys::ca_dir},
        {f_pem_pwd, DsnKeys::pem_pwd},
        {f_default_wide, DsnKeys::DefaultW},
        {f_ignore_auth, DsnKeys::IgnoreAuth},
        {f_ssl, DsnKeys::SSL},
        {f_srv_dns, DsnKeys::SRV_DNS},
        {f_md_srv_dns, DsnKeys::MD_SRV_DNS},
        {f_sasl, DsnKeys::SASL},
        {f_weak_cert_validation, DsnKeys::weak_cert_validation},
        {f_preview, DsnKeys::Preview},
    };
    // A field added to the enum without a row here fails the build on the count alone.
    if (sizeof fields / sizeof fields[0] != dsn_field_count) return false;
    // Each name must sit in the key table at the field's own number; otherwise dsn_keys[f] would
    // read and write one field's text under another field's key.
    for (const auto& [f, name] : fields)
        if (DsnKeys::index_of(name) != f) return false;
    return true;
}
static_assert(fields_match_keys(), "a dialog field is not its key's row");

namespace {

bool is_flag(int f) { return dsn_keys[f].kind == DsnKeys::Kind::flag; }

bool has_line_break(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// A row at or past dsn_field_count is a known key with no place in the settings arrays, so it
// counts as unknown. A result of zero or more is therefore a valid index.
int field_of(const std::string& key) {
    const int f = DsnKeys::find(key, DsnKeys::setup);
    return f < dsn_field_count ? f : -1;
}

} // namespace

// Runs for every copy, temporaries included, so each copy clears its own passwords; the key
// table's secret mark picks the fields.
DsnSettings::~DsnSettings() {
    for (int f = 0; f < dsn_field_count; ++f)
        if (dsn_keys[f].secret) tv_wipe(text[f]);
}

int32_t flag_value(const std::string& text) { return tv_flag_value(text.c_str()); }

bool parse_attributes(const char* list, DsnSettings* s, std::string* why) {
    // Each step passes the entry and its NUL, so the walk ends on the empty entry made by the
    // second NUL: "DSN=a\0UID=b\0\0" gives two entries. A null list gives none.
    for (const char* entry = list; entry && *entry; entry += std::strlen(entry) + 1) {
        // Only the first '=' splits the entry, so "PWD=a=b" gives the value "a=b". An entry
        // without one is skipped.
        const char* equals = std::strchr(entry, '=');
        if (!equals) continue;
        const std::string key(entry, equals);
        std::string value(equals + 1);
        const int f = field_of(key);
        if (f < 0 && strcasecmp(key.c_str(), "DSN") != 0) {
            // Even an ignored entry may carry a password, so its value is wiped too.
            tv_wipe(value);
            continue;
        }
        // In odbc.ini a line break would end the value and let the rest be read as a line of its
        // own. Entries before this one stay stored in the settings when the parse fails.
        if (has_line_break(value)) {
            *why = "The value of " + key + " holds a line break";
            tv_wipe(value);
            return false;
        }
        if (f < 0) {
            // A connection string's habit: a trailing ';' is not part of the name.
            if (!value.empty() && value.back() == ';') value.pop_back();
            s->dsn = value;
            continue;
        }
        // Set for an empty value as well: "PWD=" marks the password as given, and load_from_ini
        // then leaves it empty.
        s->given[f] = true;
        if (is_flag(f)) s->flag[f] = flag_value(value);
        // After the swap, value holds the field's previous text, so the wipe clears what an
        // earlier entry for the same key had stored.
        s->text[f].swap(value);
        tv_wipe(value);
    }
    return true;
}

void load_from_ini(DsnSettings* s) {
    // Without a data source name there is no section to read, and only the server default below
    // applies.
    if (!s->dsn.empty()) {
        for (int f = 0; f < dsn_field_count; ++f) {
            if (s->given[f]) continue;
            std::string value = profile_value(s->dsn, dsn_keys[f].name, "odbc.ini");
            // Converted before the swap, since value holds the field's old text afterwards.
            if (is_flag(f)) s->flag[f] = flag_value(value);
            s->text[f].swap(value);
            tv_wipe(value);
        }
    }
    // This does not look at given, so an explicitly empty server in the list gets the default too.
    if (s->text[f_server].empty()) s->text[f_server] = dsn_keys[f_server].default_value;
}

bool holds_secret(const DsnSettings& s) {
    for (int f = 0; f < dsn_field_count; ++f)
        if (dsn_keys[f].secret && !s.text[f].empty()) return true;
    return false;
}

bool valid_dsn_name(const std::string& name) {
    return !name.empty() && !has_line_break(name) && SQLValidDSN(name.c_str()) != 0;
}

// Stops at the first bad field in field order. The data source name is not among the fields;
// valid_dsn_name checks it.
bool values_are_plain(const DsnSettings& s, std::string* why) {
    for (int f = 0; f < dsn_field_count; ++f) {
        if (has_line_break(s.text[f])) {
            *why = std::string("The value of ") + dsn_keys[f].name + " holds a line break";
            return false;
        }
    }
    return true;
}

namespace {

bool owned_key(const std::string& key) {
    // Driver is not a dialog field, but save_dsn writes it itself, so a rename must not carry the
    // old section's value over.
    if (!strcasecmp(key.c_str(), "Driver")) return true;
    // An alias is not owned: a stored UID leads to the user field, but its name differs from that
    // row's, so it moves with a rename like a foreign key.
    return field_of(key) >= 0 && !strcasecmp(key.c_str(), dsn_keys[field_of(key)].name);
}

// A stored flag the box cannot express (a driver log level such as
// "process" or 31) stays as it is while the box keeps the state it showed.
std::string flag_text(const DsnSettings& s, DsnField f) {
    const std::string& stored = s.text[f];
    bool plain = stored.empty() || stored == "1" || stored == "0";
    plain = plain || tv_flag_is_yes(stored.c_str()) || tv_flag_is_no(stored.c_str());
    // A stored "31" converts to 31, which is not 1, so the box shows unchecked. Left so, "31" is
    // written back; once checked, "Yes" replaces it.
    if (!plain && (flag_value(stored) == 1) == s.checked(f)) return stored;
    return s.checked(f) ? "Yes" : "No";
}

bool fail(SaveError* error, int code, const std::string& text) {
    error->code = code;
    error->text = text;
    return false;
}

// The installer's own records after a failed call, kept for the caller.
bool installer_failure(SaveError* error, const std::string& what) {
    std::string text = repost_installer_errors();
    return fail(error, ODBC_ERROR_REQUEST_FAILED, what + (text.empty() ? "" : ": " + text));
}

} // namespace

bool save_dsn(const DsnSettings& s, const std::string& old_name, const std::string& driver_name, SaveError* error) {
    const std::string& name = s.dsn;
    if (!valid_dsn_name(name)) return fail(error, ODBC_ERROR_INVALID_DSN, "Invalid data source name \"" + name + "\"");
    std::string why;
    if (!values_are_plain(s, &why)) return fail(error, ODBC_ERROR_INVALID_KEYWORD_VALUE, why);

    // Section names are compared without regard to case, so changing "Sales" to "SALES" is no
    // rename and the section is not removed at the end.
    const bool renaming = !old_name.empty() && strcasecmp(old_name.c_str(), name.c_str()) != 0;
    // Kept before anything is written: the old section's keys that the
    // dialog does not own move with a rename.
    std::vector<std::pair<std::string, std::string>> foreign;
    if (renaming)
        for (const std::string& key : profile_keys(old_name, "odbc.ini"))
            if (!owned_key(key)) foreign.emplace_back(key, profile_value(old_name, key.c_str(), "odbc.ini"));
    // Clears the moved values on every return below, as they may hold passwords under keys the
    // dialog does not know. It is declared after foreign, so it runs while the vector still
    // exists.
    struct wipe_foreign {
        std::vector<std::pair<std::string, std::string>>& values;
        ~wipe_foreign() {
            for (auto& v : values) tv_wipe(v.second);
        }
    } wiper{foreign};

    if (!system_dsn_mode()) private_user_odbc_ini();
    // The installer's SQLWriteDSNToIni empties a section before it writes
    // it, so it is used only for a section that does not exist yet.
    const bool created = profile_keys(name, "odbc.ini").empty();
    if (created) {
        if (!SQLWriteDSNToIni(name.c_str(), driver_name.c_str()))
            return installer_failure(error, "The data source could not be written");
    } else if (old_name.empty() || renaming) {
        // Added or renamed onto a section that exists: it is this driver's now.
        if (!write_profile_value(name, "Driver", driver_name, "odbc.ini"))
            return installer_failure(error, "The data source could not be written");
    }
    // Stays false after the first failure, which stops further writes and so leaves that failure's
    // installer records to be reported.
    bool written = true;
    for (const auto& [key, value] : foreign) written = written && write_profile_value(name, key.c_str(), value, "odbc.ini");
    for (int f = 0; f < dsn_field_count && written; ++f) {
        const std::string value = is_flag(f) ? flag_text(s, static_cast<DsnField>(f)) : s.text[f];
        written = write_profile_value(name, dsn_keys[f].name, value, "odbc.ini");
    }
    if (!written) {
        // The installer's records are collected before the removal below, because that is another
        // installer call and could replace them.
        SaveError failure;
        installer_failure(&failure, "The data source's keys could not be written");
        // A section made by this save goes again; an existing one keeps
        // what it had before the failed write.
        if (created) SQLRemoveDSNFromIni(name.c_str());
        *error = failure;
        return false;
    }
    // The old section goes last, so a failure before this point leaves it whole. If only the
    // removal fails, the result is false although the new section is complete.
    if (renaming && !SQLRemoveDSNFromIni(old_name.c_str()))
        return installer_failure(error, "The data source was saved as \"" + name + "\", but \"" + old_name +
                                            "\" could not be removed");
    return true;
}

namespace {

// Taking the array by reference lets sizeof give the field's real size. Longer text is cut to fit
// and still ends in a NUL.
void copy_text(char (&field)[CONNECTION_SETTINGS_TEXT], const std::string& text) {
    std::snprintf(field, sizeof field, "%s", text.c_str());
}

} // namespace

void settings_to_record(const DsnSettings& s, ConnectionSettings* r) {
    copy_text(r->dsn, s.dsn);
    copy_text(r->user, s.text[f_user]);
    copy_text(r->password, s.text[f_password]);
    copy_text(r->server, s.text[f_server]);
    copy_text(r->database, s.text[f_database]);
    copy_text(r->md_user, s.text[f_md_user]);
    copy_text(r->md_password, s.text[f_md_password]);
    copy_text(r->md_server, s.text[f_md_server]);
    copy_text(r->md_database, s.text[f_md_database]);
    copy_text(r->auth_source, s.text[f_auth_source]);
    copy_text(r->logfile, s.text[f_logfile]);
    copy_text(r->pem_file, s.text[f_pem_file]);
    copy_text(r->ca_file, s.text[f_ca_file]);
    copy_text(r->crl_file, s.text[f_crl_file]);
    copy_text(r->ca_dir, s.text[f_ca_dir]);
    copy_text(r->pem_pwd, s.text[f_pem_pwd]);
    copy_text(r->preview, s.text[f_preview]);
    // The record gets 31 or 0 from the box alone; another stored log level does not reach it.
    r->logging = s.checked(f_logging) ? 31 : 0;
    r->default_wide = s.checked(f_default_wide);
    r->ignore_auth = s.checked(f_ignore_auth);
    r->ssl = s.checked(f_ssl);
    r->srv_dns = s.checked(f_srv_dns);
    r->md_srv_dns = s.checked(f_md_srv_dns);
    r->sasl = s.checked(f_sasl);
    r->weak_cert_validation = s.checked(f_weak_cert_validation);
}

} // namespace tvsetup
