// The driver's own configuration store: what the Windows registry holds for
// the driver elsewhere lives here in one INI file. Internal to the support
// library.
#pragma once

#include <string>

// The store's file: $TVMG_CONFIG_FILE when set and not empty, else this.
#define TV_CONFIG_FILE_DEFAULT "/etc/tvmg/configuration.ini"

std::string tv_config_file_path();

enum tv_store_result {
    TV_STORE_FOUND,
    TV_STORE_NO_VALUE, // the key exists, the value does not
    TV_STORE_NO_KEY,   // no such key, or the store cannot be read
};

// Reads value `name` of registry key `key_path` (backslash-separated, below
// HKEY_LOCAL_MACHINE). Keys and value names compare without regard to case,
// as the registry does.
tv_store_result tv_store_read(const std::string& key_path, const std::string& name, std::string* value);

// Sets value `name` of key `key_path`, creating both when missing. 0, or -1
// with the system's reason in *error.
int tv_store_write(const std::string& key_path, const std::string& name, const std::string& value,
                   std::string* error);
