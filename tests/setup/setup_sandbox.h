// A private unixODBC world for the setup library's tests: its own system
// directory (ODBCSYSINI), user odbc.ini (ODBCINI) and HOME, with the driver
// registered under its name, the built setup library as its Setup, and
// optionally a schema_edit program. Each CTest case is a process of its
// own, so the files are made before the installer reads anything.
#pragma once

#include "connection_settings.h"

#include <odbcinst.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tv::testing {

struct IniEntry {
    std::string key, value;
};

class SetupSandbox {
public:
    explicit SetupSandbox(const std::string& setup_path = TV_SETUP_LIBRARY_PATH, const std::string& schema_edit = "") {
        char pattern[] = "/tmp/tvmg_setup_XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
        dir = pattern;
        std::filesystem::create_directories(dir / "sys");
        std::filesystem::create_directories(dir / "home");
        std::ofstream ini(dir / "sys" / "odbcinst.ini");
        ini << "[" TV_DRIVER_NAME "]\nDriver = " TV_DRIVER_PATH "\n";
        if (!setup_path.empty()) ini << "Setup = " << setup_path << "\n";
        if (!schema_edit.empty()) ini << "schema_edit = " << schema_edit << "\n";
        ini.close();
        std::ofstream(dir / "sys" / "odbc.ini");
        setenv("ODBCSYSINI", (dir / "sys").c_str(), 1);
        setenv("ODBCINI", user_ini().c_str(), 1);
        setenv("HOME", (dir / "home").c_str(), 1);
        SQLSetConfigMode(ODBC_BOTH_DSN);
    }
    ~SetupSandbox() { std::filesystem::remove_all(dir); }
    SetupSandbox(const SetupSandbox&) = delete;
    SetupSandbox& operator=(const SetupSandbox&) = delete;

    std::filesystem::path user_ini() const { return dir / "home" / ".odbc.ini"; }
    std::filesystem::path system_ini() const { return dir / "sys" / "odbc.ini"; }

    // Appends a section to a file; call before the installer reads it.
    static void add_section(const std::filesystem::path& file, const std::string& name,
                            const std::vector<std::string>& lines) {
        std::ofstream out(file, std::ios::app);
        out << "[" << name << "]\n";
        for (const std::string& line : lines) out << line << "\n";
    }

    // A section's entries in file order, as the file holds them; empty when
    // the section is absent. Section names compare without case, as the
    // installer's do.
    static std::vector<IniEntry> section(const std::filesystem::path& file, const std::string& name) {
        std::ifstream in(file);
        std::vector<IniEntry> entries;
        std::string line;
        bool inside = false;
        auto trim = [](std::string s) {
            const size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t\r");
            return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
        };
        while (std::getline(in, line)) {
            line = trim(line);
            if (line.empty() || line[0] == '#' || line[0] == ';') continue;
            if (line[0] == '[') {
                inside = strcasecmp(line.substr(1, line.find(']') - 1).c_str(), name.c_str()) == 0;
                continue;
            }
            if (!inside) continue;
            const size_t eq = line.find('=');
            entries.push_back({trim(line.substr(0, eq)), eq == std::string::npos ? "" : trim(line.substr(eq + 1))});
        }
        return entries;
    }

    static std::string value(const std::vector<IniEntry>& entries, const std::string& key) {
        for (const IniEntry& e : entries)
            if (!strcasecmp(e.key.c_str(), key.c_str())) return e.value;
        return "<absent>";
    }

    static unsigned mode_of(const std::filesystem::path& file) {
        struct stat st {};
        return stat(file.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
    }

    std::filesystem::path dir;
};

// The installer's pending errors as "code:text" lines.
inline std::string installer_errors() {
    std::string out;
    for (WORD i = 1; i <= 8; ++i) {
        DWORD code = 0;
        char message[512] = "";
        WORD length = 0;
        if (SQLInstallerError(i, &code, message, sizeof message, &length) != SQL_SUCCESS) continue;
        out += std::to_string(code) + ":" + message + "\n";
    }
    return out;
}

// An attribute list: entries each ended by a NUL, the list by a second.
inline std::string attribute_list(const std::vector<std::string>& entries) {
    std::string list;
    for (const std::string& e : entries) list.append(e).push_back('\0');
    list.push_back('\0');
    return list;
}

// The 25 keys the dialog writes, in their order.
inline const std::vector<std::string>& dsn_key_order() {
    static const std::vector<std::string> keys = {
        "Description", "User", "Password", "Server", "Database", "MD_User", "MD_Password", "MD_Server",
        "MD_Database", "AUTH_SOURCE", "Logging", "Logfile", "pem_file", "ca_file", "crl_file", "ca_dir",
        "pem_pwd", "DefaultW", "IgnoreAuth", "SSL", "SRV_DNS", "MD_SRV_DNS", "SASL", "weak_cert_validation",
        "Preview"};
    return keys;
}

} // namespace tv::testing
