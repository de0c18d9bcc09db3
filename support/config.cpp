// Configuration handles: one setting read from the driver's own store (the
// System and KDX trees under the handle's base key) or from a data source's
// section of odbc.ini through the ODBC installer.
#include "tvsupp.h"

#include "config_platform.h"

#include <odbcinst.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char default_base_key[] = "SOFTWARE\\Tervale SQL Engine\\Configuration";
const char profile_file[] = "ODBC.INI";

template <size_t N>
void set_text(char (&field)[N], const char* text) {
    std::snprintf(field, N, "%s", text ? text : "");
}

// At most out_length - 1 characters and a terminator; nothing for length 0.
void copy_bounded(char* out, int32_t out_length, const char* text) {
    if (!out || out_length <= 0) return;
    if (!text) text = "";
    size_t n = std::strlen(text);
    if (n > static_cast<size_t>(out_length - 1)) n = static_cast<size_t>(out_length - 1);
    std::memcpy(out, text, n);
    out[n] = '\0';
}

void strip_quotes(char* text) {
    size_t n = std::strlen(text);
    while (n > 0 && text[n - 1] == '"') text[--n] = '\0';
    size_t lead = 0;
    while (text[lead] == '"') ++lead;
    if (lead) std::memmove(text, text + lead, n - lead + 1);
}

std::string key_path(const registry_handle* handle, int32_t where, const char* section) {
    return std::string(handle->base_key) + (where == TV_WHERE_KDX ? "\\KDX\\" : "\\System\\") +
           (section ? section : "");
}

} // namespace

TV_API registry_handle* open_registry(void) {
    registry_handle* handle = static_cast<registry_handle*>(std::calloc(1, sizeof(registry_handle)));
    if (handle) set_text(handle->base_key, default_base_key);
    return handle;
}

TV_API void close_registry(registry_handle* handle) { std::free(handle); }

TV_API void set_config(registry_handle* handle, const char* base_key) {
    if (handle) set_text(handle->base_key, base_key);
}

TV_API void set_dsn(registry_handle* handle, const char* dsn) {
    if (handle) set_text(handle->dsn, dsn);
}

TV_API void set_ini_function(registry_handle* handle, tv_profile_reader reader) {
    if (handle) handle->reader = reader;
}

TV_API int get_profile_string(registry_handle* handle, int32_t where, const char* section,
                              const char* key, const char* default_value, char* out,
                              int32_t out_length) {
    copy_bounded(out, out_length, default_value);
    if (!handle) return where == TV_WHERE_SYSTEM || where == TV_WHERE_KDX ? 1 : 0;

    if (where == TV_WHERE_SYSTEM || where == TV_WHERE_KDX) {
        std::string value;
        switch (tv_store_read(key_path(handle, where, section), key ? key : "", &value)) {
        case TV_STORE_NO_KEY:
            return 1;
        case TV_STORE_FOUND:
            // Like a registry read into out_length bytes: a value that does
            // not fit with its terminator is not read at all.
            if (out && out_length > 0 && value.size() < static_cast<size_t>(out_length))
                std::memcpy(out, value.c_str(), value.size() + 1);
            else
                copy_bounded(out, out_length, default_value);
            return 0;
        case TV_STORE_NO_VALUE:
            copy_bounded(out, out_length, default_value);
            return 0;
        }
        return 0;
    }

    // Without a section there is no data source to read; the installer here
    // would answer from some other section, so only the default is given.
    if (!out || out_length <= 0 || !section || !*section) return 0;
    numbered_lock_guard installer(TV_LOCK_INSTALLER);
    SQLGetPrivateProfileString(section, key, default_value ? default_value : "", out, out_length, profile_file);
    return 0;
}

TV_API char* get_default(registry_handle* handle, const char* key, char* out, int32_t out_length) {
    if (!out || out_length <= 0) return out;
    if (handle && handle->dsn[0]) {
        int r = get_profile_string(handle, TV_WHERE_PROFILE, handle->dsn, key, "", out, out_length);
        if (r == 1 || out[0] == '\0')
            get_profile_string(handle, TV_WHERE_SYSTEM, "default", key, "", out, out_length);
        strip_quotes(out);
        return out;
    }
    get_profile_string(handle, TV_WHERE_SYSTEM, "default", key, "", out, out_length);
    return out;
}

TV_API int set_profile_string(registry_handle* handle, int32_t where, const char* section,
                              const char* key, const char* value) {
    if (!handle) return -1;
    if (where == TV_WHERE_SYSTEM || where == TV_WHERE_KDX) {
        std::string error;
        if (tv_store_write(key_path(handle, where, section), key ? key : "", value ? value : "", &error) != 0) {
            set_text(handle->error_text, error.c_str());
            return -1;
        }
        return 0;
    }
    numbered_lock_guard installer(TV_LOCK_INSTALLER);
    SQLWritePrivateProfileString(section, key, value, profile_file);
    return 0;
}

TV_API const char* registry_error(registry_handle* handle) { return handle ? handle->error_text : nullptr; }
