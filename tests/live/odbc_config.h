// A private unixODBC configuration in a directory of the process's own: an
// odbcinst.ini that registers the build tree's driver (TV_DRIVER_PATH, and
// with TV_FAKE_SETUP_PATH the test prompt library as its Setup) and an
// odbc.ini for data sources. Each object starts both afresh, so test cases
// run one after another in one process each see only their own data
// sources. The environment of this process, and of every child it starts,
// points the driver manager at it. Shared by the live tests and the benchmarks, so it
// needs nothing of the test framework.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tv::testing {

class OdbcConfig {
public:
    explicit OdbcConfig(bool with_setup = true) : dir(process_directory()) {
        std::ofstream ini(dir / "odbcinst.ini", std::ios::trunc);
        ini << "[Tervale MongoDB ODBC Driver]\nDriver = " TV_DRIVER_PATH "\n";
#ifdef TV_FAKE_SETUP_PATH
        if (with_setup) ini << "Setup = " TV_FAKE_SETUP_PATH "\n";
#else
        (void)with_setup;
#endif
        ini.close();
        std::ofstream(dir / "odbc.ini", std::ios::trunc);
        setenv("ODBCSYSINI", dir.c_str(), 1);
        setenv("ODBCINI", (dir / "odbc.ini").c_str(), 1);
        forget_cached_reads();
    }
    // The directory outlives the object: the installer library goes on
    // reading the first one it was shown.
    ~OdbcConfig() {
        std::ofstream(dir / "odbc.ini", std::ios::trunc);
        forget_cached_reads();
    }
    OdbcConfig(const OdbcConfig&) = delete;
    OdbcConfig& operator=(const OdbcConfig&) = delete;

    // Adds a data source; each line is "Key = value". A data source of the
    // same name added before is replaced: a test that moves to another
    // database writes its data source again, and the driver manager would
    // go on reading the first section of a name.
    void add_dsn(const std::string& name, const std::vector<std::string>& lines) {
        const std::string kept = without_section(name);
        {
            std::ofstream out(dir / "odbc.ini", std::ios::trunc);
            out << kept << "[" << name << "]\nDriver = Tervale MongoDB ODBC Driver\n";
            for (const std::string& line : lines) out << line << "\n";
        }
        forget_cached_reads();
    }

    std::filesystem::path dir;

private:
    // odbc.ini as it is, less the section [name] (its header and the lines
    // up to the next header).
    std::string without_section(const std::string& name) const {
        std::ifstream in(dir / "odbc.ini");
        std::string out, line;
        bool skipping = false;
        while (std::getline(in, line)) {
            if (!line.empty() && line.front() == '[') skipping = line == "[" + name + "]";
            if (!skipping) out += line + "\n";
        }
        return out;
    }

    // The installer library keeps the ini directory it first read for the
    // whole process, so every configuration of one process lives in one
    // directory, removed when the process ends.
    static const std::filesystem::path& process_directory() {
        struct owned {
            std::filesystem::path dir;
            owned() {
                char pattern[] = "/tmp/tvmg_odbc_XXXXXX";
                if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
                dir = pattern;
            }
            ~owned() { std::filesystem::remove_all(dir); }
        };
        static const owned directory;
        return directory.dir;
    }

    // The installer library answers a key it has read before from memory
    // until something is written through it: without this a data source
    // written again (the next test case of the process) would keep the
    // values of the first. Deleting a section the file never holds is such
    // a write. The library is the one the driver loaded (or loads), found
    // by name so that nothing links it for this alone.
    static void forget_cached_reads() {
        void* installer = dlopen("libodbcinst.so.2", RTLD_NOW);
        if (!installer) throw std::runtime_error("libodbcinst.so.2 not found");
        using write_fn = int (*)(const char*, const char*, const char*, const char*);
        auto write = reinterpret_cast<write_fn>(dlsym(installer, "SQLWritePrivateProfileString"));
        if (!write) throw std::runtime_error("SQLWritePrivateProfileString not found");
        write("tvmg test cache reset", nullptr, nullptr, "odbc.ini");
        dlclose(installer);
    }
};

} // namespace tv::testing
