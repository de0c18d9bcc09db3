// The connect prompt: missing settings are asked for through the setup
// library's dialog, which the driver loads for each prompt from the path
// that the driver's odbcinst.ini entry gives.
#include "connect.h"
#include "dsn_keys.h"
#include "connection_settings.h"
#include "flags.h"

#include <dlfcn.h>
#include <odbcinst.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The record holds passwords; it is cleared whenever a prompt ends.
struct cleared_settings {
    ConnectionSettings settings{};
    cleared_settings() = default;
    cleared_settings(const cleared_settings&) = delete;
    cleared_settings& operator=(const cleared_settings&) = delete;
    ~cleared_settings() { explicit_bzero(&settings, sizeof settings); }
};

template <size_t N>
void set_field(char (&field)[N], const char* text) {
    std::snprintf(field, N, "%s", text ? text : "");
}

// A field of a record the setup library filled, which need not be
// terminated.
template <size_t N>
std::string field_text(const char (&field)[N]) {
    return std::string(field, strnlen(field, N - 1));
}

void set_from(con_str* attributes, const char* key, char (&field)[CONNECTION_SETTINGS_TEXT]) {
    if (const char* value = get_attribute_value(attributes, key)) set_field(field, value);
}

int32_t flag_from(con_str* attributes, const char* key) {
    return tv_flag_value(get_attribute_value(attributes, key));
}

bool present(con_str* attributes, const char* key) {
    const char* value = get_attribute_value(attributes, key);
    return value && *value;
}

} // namespace

void settings_from_attributes(con_str* attributes, ConnectionSettings* s, Connection* dbc) {
    std::memset(s, 0, sizeof *s);
    set_from(attributes, DsnKeys::DSN, s->dsn);
    if (present(attributes, DsnKeys::UID)) set_from(attributes, DsnKeys::UID, s->user);
    else set_from(attributes, DsnKeys::User, s->user);
    if (present(attributes, DsnKeys::PWD)) set_from(attributes, DsnKeys::PWD, s->password);
    else set_from(attributes, DsnKeys::Password, s->password);
    set_from(attributes, DsnKeys::Server, s->server);
    set_from(attributes, DsnKeys::Database, s->database);
    set_from(attributes, DsnKeys::MD_User, s->md_user);
    set_from(attributes, DsnKeys::MD_Password, s->md_password);
    set_from(attributes, DsnKeys::MD_Server, s->md_server);
    set_from(attributes, DsnKeys::MD_Database, s->md_database);
    set_from(attributes, DsnKeys::AUTH_SOURCE, s->auth_source);
    set_from(attributes, DsnKeys::Logfile, s->logfile);
    set_from(attributes, DsnKeys::Preview, s->preview);

    if (s->dsn[0]) {
        struct {
            char* field;
            const char* key;
        } const from_dsn[] = {
            {s->user, DsnKeys::User},           {s->password, DsnKeys::Password},
            {s->server, DsnKeys::Server},       {s->database, DsnKeys::Database},
            {s->md_user, DsnKeys::MD_User},     {s->md_password, DsnKeys::MD_Password},
            {s->md_server, DsnKeys::MD_Server}, {s->md_database, DsnKeys::MD_Database},
            {s->auth_source, DsnKeys::AUTH_SOURCE},
        };
        for (const auto& f : from_dsn)
            if (!f.field[0])
                get_profile_string(dbc->environment->config, TV_WHERE_PROFILE, s->dsn, f.key, "", f.field,
                                   CONNECTION_SETTINGS_TEXT);
    }
    s->logging = flag_from(attributes, DsnKeys::Logging);
    s->default_wide = flag_from(attributes, DsnKeys::DefaultW);
    s->ignore_auth = flag_from(attributes, DsnKeys::IgnoreAuth);
}

int settings_to_attributes(con_str* attributes, const ConnectionSettings* s, Connection* dbc, bool confirmed) {
    const struct {
        const char* key;
        const char (&field)[CONNECTION_SETTINGS_TEXT];
    } texts[] = {
        {DsnKeys::DSN, s->dsn},
        {DsnKeys::UID, s->user},
        {DsnKeys::PWD, s->password},
        {DsnKeys::Server, s->server},
        {DsnKeys::Database, s->database},
        {DsnKeys::MD_User, s->md_user},
        {DsnKeys::MD_Password, s->md_password},
        {DsnKeys::MD_Server, s->md_server},
        {DsnKeys::MD_Database, s->md_database},
        {DsnKeys::AUTH_SOURCE, s->auth_source},
        {DsnKeys::Logfile, s->logfile},
        {DsnKeys::Preview, s->preview},
    };
    for (const auto& t : texts) {
        std::string value = field_text(t.field);
        // The prompt gives no name back: the connection keeps its DSN.
        const bool kept = !value.empty() || (confirmed && std::strcmp(t.key, DsnKeys::DSN) != 0);
        const int added = kept ? append_pair(attributes, t.key, value.c_str(), dbc->memory) : 0;
        explicit_bzero(value.data(), value.size());
        if (added < 0) return -1;
    }
    // The back-end falls back from an empty UID or PWD to the user and
    // password keys, which the data source's section answers: emptied,
    // those are empty too.
    const struct {
        const char* key;
        const char (&field)[CONNECTION_SETTINGS_TEXT];
    } fallbacks[] = {{DsnKeys::User, s->user}, {DsnKeys::Password, s->password}};
    for (const auto& f : fallbacks)
        if (confirmed && !f.field[0] && append_pair(attributes, f.key, "", dbc->memory) < 0) return -1;
    const struct {
        const char* key;
        int32_t flag;
    } flags[] = {
        {DsnKeys::Logging, s->logging}, {DsnKeys::DefaultW, s->default_wide}, {DsnKeys::IgnoreAuth, s->ignore_auth}};
    for (const auto& f : flags)
        if (f.flag && append_pair(attributes, f.key, "yes", dbc->memory) < 0) return -1;
    return 0;
}

namespace {

// What only the dialog shows: once the user confirmed it, its TLS and
// server-kind settings are the ones the connection uses, over the data
// source's keys (the back-end reads the attributes first).
int dialog_settings_to_attributes(con_str* attributes, const ConnectionSettings* s, Connection* dbc) {
    const struct {
        const char* key;
        int32_t flag;
    } flags[] = {{DsnKeys::SSL, s->ssl},        {DsnKeys::SASL, s->sasl}, {DsnKeys::SRV_DNS, s->srv_dns},
                 {DsnKeys::MD_SRV_DNS, s->md_srv_dns}, {DsnKeys::weak_cert_validation, s->weak_cert_validation}};
    for (const auto& f : flags)
        if (append_pair(attributes, f.key, f.flag ? "yes" : "no", dbc->memory) < 0) return -1;
    const struct {
        const char* key;
        const char (&field)[CONNECTION_SETTINGS_TEXT];
    } texts[] = {{DsnKeys::pem_file, s->pem_file}, {DsnKeys::pem_pwd, s->pem_pwd}, {DsnKeys::ca_file, s->ca_file},
                 {DsnKeys::ca_dir, s->ca_dir},     {DsnKeys::crl_file, s->crl_file}};
    for (const auto& t : texts) {
        std::string value = field_text(t.field);
        const int added = append_pair(attributes, t.key, value.c_str(), dbc->memory);
        explicit_bzero(value.data(), value.size());
        if (added < 0) return -1;
    }
    return 0;
}

} // namespace

void* open_setup_library(char* why, size_t why_size) {
    char path[512] = "";
    {
        numbered_lock_guard installer(TV_LOCK_INSTALLER);
        SQLGetPrivateProfileString(TV_DRIVER_NAME, "Setup", "", path, sizeof path, "ODBCINST.INI");
    }
    // Only the registered file is loaded: a bare name would be looked up
    // along the library search path, where any file of that name could answer.
    if (!path[0]) {
        std::snprintf(why, why_size, "the driver's odbcinst.ini entry names no Setup library");
        return nullptr;
    }
    if (path[0] != '/') {
        std::snprintf(why, why_size, "%s: the Setup entry is not an absolute path", path);
        return nullptr;
    }
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* error = dlerror();
        std::snprintf(why, why_size, "%s", error ? error : path);
    }
    return library;
}

int prompt_with_setup_library(Connection* dbc, SQLHWND window, ConnectionSettings* settings) {
    char why[1024] = "";
    // The library is never closed: it may have made the process's Qt
    // application object, whose handlers point into it until the end.
    void* library = open_setup_library(why, sizeof why);
    dsn_complete_info_fn complete =
        library ? reinterpret_cast<dsn_complete_info_fn>(dlsym(library, DSN_COMPLETE_INFO_EXPORT)) : nullptr;
    if (library && !complete) std::snprintf(why, sizeof why, "the setup library has no %s", DSN_COMPLETE_INFO_EXPORT);
    if (!complete) return post_error(dbc->diag, diag_state::setup_library, why);
    const int result = complete(dbc, window, settings);
    // Neither confirmed nor cancelled: the library could show no dialog
    // here (no display, or not the application's user-interface thread).
    if (result != 0 && result != 100) return post_error(dbc->diag, diag_state::dialog_failed);
    return result;
}

int prompt_for_settings(con_str* attributes, SQLUSMALLINT completion, SQLHWND window, Connection* dbc) {
    cleared_settings record;
    ConnectionSettings* s = &record.settings;
    for (int pass = 1; pass <= 3; ++pass) {
        const bool complete = present(attributes, DsnKeys::Server) && present(attributes, DsnKeys::Database);
        const bool forced = pass == 1 && completion == SQL_DRIVER_PROMPT;
        if (complete && !forced) return 0;
        if (pass == 3) return SQL_NO_DATA;
        settings_from_attributes(attributes, s, dbc);
        // The first pass of a completing connect only takes what the data
        // source already knows; the dialog comes when that is not enough.
        if (pass == 2 || forced) {
            const int result = prompt_with_setup_library(dbc, window, s);
            if (result != 0) return result;
            if (dialog_settings_to_attributes(attributes, s, dbc) != 0) return post_error(dbc->diag, diag_state::memory);
        }
        if (settings_to_attributes(attributes, s, dbc, pass == 2 || forced) != 0) {
            return post_error(dbc->diag, diag_state::memory);
        }
    }
    return SQL_NO_DATA;
}
