// A private unixODBC configuration in a fresh directory: an odbcinst.ini that
// registers the build tree's driver (TV_DRIVER_PATH, and with TV_FAKE_SETUP_PATH
// the test prompt library as its Setup) and an odbc.ini for data sources. The
// environment of this process, and of every child it starts, points the
// driver manager at it. Shared by the live tests and the benchmarks, so it
// needs nothing of the test framework.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tv::testing {

class OdbcConfig {
public:
    explicit OdbcConfig(bool with_setup = true) {
        char pattern[] = "/tmp/tvmg_odbc_XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
        dir = pattern;
        std::ofstream ini(dir / "odbcinst.ini");
        ini << "[Tervale MongoDB ODBC Driver]\nDriver = " TV_DRIVER_PATH "\n";
#ifdef TV_FAKE_SETUP_PATH
        if (with_setup) ini << "Setup = " TV_FAKE_SETUP_PATH "\n";
#else
        (void)with_setup;
#endif
        std::ofstream(dir / "odbc.ini");
        setenv("ODBCSYSINI", dir.c_str(), 1);
        setenv("ODBCINI", (dir / "odbc.ini").c_str(), 1);
    }
    ~OdbcConfig() { std::filesystem::remove_all(dir); }
    OdbcConfig(const OdbcConfig&) = delete;
    OdbcConfig& operator=(const OdbcConfig&) = delete;

    // Adds a data source; each line is "Key = value".
    void add_dsn(const std::string& name, const std::vector<std::string>& lines) {
        std::ofstream out(dir / "odbc.ini", std::ios::app);
        out << "[" << name << "]\nDriver = Tervale MongoDB ODBC Driver\n";
        for (const std::string& line : lines) out << line << "\n";
    }

    std::filesystem::path dir;
};

} // namespace tv::testing
