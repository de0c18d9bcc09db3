// Configuration handles: data-source keys from a private odbc.ini through the
// ODBC installer, and the driver's own settings from its configuration file.
#include "tvsupp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

const char driver_key[] = "Software\\Tervale MongoDB ODBC Driver\\Configuration";

// The stream closes on return, so the text is on file before anything reads it. An existing file
// is replaced.
void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
}

// The files and environment are set up once for the whole suite, while each test gets a handle of
// its own. A test may therefore change the base key or data source freely, but must put back any
// environment variable it changes.
class Config : public ::testing::Test {
protected:
    // The installer reads ODBCINI and ODBCSYSINI, so they are set before the
    // first call of any test.
    static void SetUpTestSuite() {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/tvcfgXXXXXX";
        dir = mkdtemp(pattern);
        // An ofstream does not create directories, so this one must exist before the files below
        // it are written.
        fs::create_directory(dir / "sys");
        // The quoted blob_path and the empty work_dir_path are there for the default test, which
        // expects quotes removed and an empty entry passed over.
        write_file(dir / "odbc.ini",
                   "[sales]\n"
                   "Driver=tvmg\n"
                   "blob_path=\"/srv/blobs\"\n"
                   "work_dir_path=\n"
                   "preview=100\n");
        write_file(dir / "sys" / "odbc.ini",
                   "[archive]\n"
                   "Driver=tvmg\n"
                   "preview=7\n");
        write_file(dir / "sys" / "odbcinst.ini", "");
        // Both base keys have a System\default section with a different work_dir_path, which shows
        // which tree a lookup used. "count" exists under KDX only, and the "empty" section has no
        // entries, to tell a missing key from a missing section.
        write_file(dir / "configuration.ini",
                   "; the driver's own settings\n"
                   "[SOFTWARE\\Tervale SQL Engine\\Configuration\\System\\default]\n"
                   "work_dir_path = /var/tmp/engine\n"
                   "[Software\\Tervale MongoDB ODBC Driver\\Configuration\\System\\default]\n"
                   "work_dir_path=/var/tmp/tvmg\n"
                   "blob_path=/var/blobs\n"
                   "quoted=\"kept\"\n"
                   "[Software\\Tervale MongoDB ODBC Driver\\Configuration\\System\\settings]\n"
                   "log_file=/var/log/tvmg.log\n"
                   "[Software\\Tervale MongoDB ODBC Driver\\Configuration\\System\\empty]\n"
                   "[Software\\Tervale MongoDB ODBC Driver\\Configuration\\KDX\\mongo]\n"
                   "count=2\n");
        setenv("ODBCINI", (dir / "odbc.ini").c_str(), 1);
        setenv("ODBCSYSINI", (dir / "sys").c_str(), 1);
        setenv("TVMG_CONFIG_FILE", (dir / "configuration.ini").c_str(), 1);
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }

    // The driver's base key is set here, so a lookup of "settings" in the system tree reads the
    // section driver_key\System\settings.
    void SetUp() override {
        handle = open_registry();
        ASSERT_NE(handle, nullptr);
        set_config(handle, driver_key);
    }
    void TearDown() override { close_registry(handle); }

    static fs::path dir;
    registry_handle* handle = nullptr;
    char out[256] = "";
};

fs::path Config::dir;

// The result is 0 whether the value or the default was delivered, so the text is what tells the
// cases apart. Data source and key names match without regard to case.
TEST_F(Config, DataSourceKeysThroughInstaller) {
    struct Case {
        const char* dsn;
        const char* key;
        const char* dflt;
        const char* expected;
    };
    const Case cases[] = {
        {"sales", "preview", "0", "100"},
        {"sales", "missing", "0", "0"},
        {"SALES", "Preview", "0", "100"},
        {"archive", "preview", "0", "7"}, // a system data source
        {"nosuch", "preview", "dflt", "dflt"},
        {"", "preview", "dflt", "dflt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("dsn ") + c.dsn + " key " + c.key);
        EXPECT_EQ(get_profile_string(handle, TV_WHERE_PROFILE, c.dsn, c.key, c.dflt, out, sizeof out), 0);
        EXPECT_STREQ(out, c.expected);
    }
}

// The result is 1 only when the section itself is absent; a missing key still gives 0 with the
// default. The log path has 17 characters, so a buffer of 18 holds it with its terminator, while
// 17 yields the whole default and not a cut path. The default, in contrast, is cut: "dflt" in 3
// bytes becomes "df".
TEST_F(Config, DriverSettingsFromConfigurationFile) {
    struct Case {
        int32_t where;
        const char* section;
        const char* key;
        int32_t out_length;
        int expected_result;
        const char* expected;
    };
    const Case cases[] = {
        {TV_WHERE_SYSTEM, "settings", "log_file", 256, 0, "/var/log/tvmg.log"},
        {TV_WHERE_SYSTEM, "SETTINGS", "LOG_FILE", 256, 0, "/var/log/tvmg.log"},
        {TV_WHERE_SYSTEM, "settings", "nothing", 256, 0, "dflt"},
        {TV_WHERE_SYSTEM, "empty", "log_file", 256, 0, "dflt"},      // key without values
        {TV_WHERE_SYSTEM, "absent", "log_file", 256, 1, "dflt"},     // no such key
        {TV_WHERE_SYSTEM, "settings", "log_file", 17, 0, "dflt"},    // the value does not fit
        {TV_WHERE_SYSTEM, "settings", "log_file", 18, 0, "/var/log/tvmg.log"},
        {TV_WHERE_SYSTEM, "mongo", "count", 256, 1, "dflt"},         // lives in the KDX tree
        {TV_WHERE_KDX, "mongo", "count", 256, 0, "2"},
        {TV_WHERE_SYSTEM, "settings", "nothing", 3, 0, "df"},        // the default is cut
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("where ") + std::to_string(c.where) + " " + c.section + "\\" + c.key +
                     " length " + std::to_string(c.out_length));
        EXPECT_EQ(get_profile_string(handle, c.where, c.section, c.key, "dflt", out, c.out_length),
                  c.expected_result);
        EXPECT_STREQ(out, c.expected);
    }

    // Another base key is another tree.
    set_config(handle, "SOFTWARE\\Other");
    EXPECT_EQ(get_profile_string(handle, TV_WHERE_SYSTEM, "settings", "log_file", "", out, sizeof out), 1);
}

TEST_F(Config, MissingConfigurationFileGivesDefaults) {
    // The value is copied because the pointer from getenv may not survive the setenv that follows.
    const std::string saved = std::getenv("TVMG_CONFIG_FILE");
    setenv("TVMG_CONFIG_FILE", (dir / "absent.ini").c_str(), 1);
    // The handle was opened while the variable still named the full file, so this expects the
    // variable to be followed at lookup time and not fixed when the handle is opened.
    EXPECT_EQ(get_profile_string(handle, TV_WHERE_SYSTEM, "settings", "log_file", "d", out, sizeof out), 1);
    EXPECT_STREQ(out, "d");
    // The suite sets the variable only once, so without this the tests that run later would read
    // the absent file.
    setenv("TVMG_CONFIG_FILE", saved.c_str(), 1);
}

// The lookup order is the data source's entry, then the System\default section of the base key,
// then an empty text. Quotes are removed only when a data source is set, even if the value came
// from the default section.
TEST_F(Config, DefaultFallsBackFromDataSourceToDefaultSection) {
    struct Case {
        const char* dsn;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {"sales", "blob_path", "/srv/blobs"},       // the data source wins, quotes removed
        {"sales", "work_dir_path", "/var/tmp/tvmg"}, // empty entry falls back
        {"sales", "quoted", "kept"},                // quotes removed after a fall-back too
        {"sales", "nowhere", ""},
        {"", "quoted", "\"kept\""},                 // without a data source: read as stored
        {"", "work_dir_path", "/var/tmp/tvmg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("dsn \"") + c.dsn + "\" key " + c.key);
        set_dsn(handle, c.dsn);
        EXPECT_STREQ(get_default(handle, c.key, out, sizeof out), c.expected);
    }

    // The library's own base key until the driver sets its own.
    registry_handle* fresh = open_registry();
    // This entry is written with spaces around its equals sign, so the match also shows that they
    // are not part of the value.
    EXPECT_STREQ(get_default(fresh, "work_dir_path", out, sizeof out), "/var/tmp/engine");
    close_registry(fresh);
}

TEST_F(Config, WritesSettingsAndReportsFailure) {
    const std::string saved = std::getenv("TVMG_CONFIG_FILE");
    const fs::path file = dir / "written.ini";
    setenv("TVMG_CONFIG_FILE", file.c_str(), 1);

    // The file does not exist yet, so the first write has to create it. The writes that follow add
    // a second tree, replace a value and add a key to an existing section; the reads then check
    // that none of them lost what the others wrote.
    EXPECT_EQ(set_profile_string(handle, TV_WHERE_SYSTEM, "settings", "log_file", "/a.log"), 0);
    EXPECT_EQ(set_profile_string(handle, TV_WHERE_KDX, "mongo", "count", "1"), 0);
    EXPECT_EQ(set_profile_string(handle, TV_WHERE_SYSTEM, "settings", "log_file", "/b.log"), 0);
    EXPECT_EQ(set_profile_string(handle, TV_WHERE_SYSTEM, "settings", "level", "3"), 0);
    EXPECT_EQ(get_profile_string(handle, TV_WHERE_SYSTEM, "settings", "log_file", "", out, sizeof out), 0);
    EXPECT_STREQ(out, "/b.log");
    EXPECT_EQ(get_profile_string(handle, TV_WHERE_SYSTEM, "settings", "level", "", out, sizeof out), 0);
    EXPECT_STREQ(out, "3");
    EXPECT_EQ(get_profile_string(handle, TV_WHERE_KDX, "mongo", "count", "", out, sizeof out), 0);
    EXPECT_STREQ(out, "1");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::others_write, fs::perms::none);

    // A value that would end its line is refused, not written half.
    EXPECT_EQ(set_profile_string(handle, TV_WHERE_SYSTEM, "settings", "x", "a\n[evil]"), -1);
    EXPECT_STRNE(registry_error(handle), "");

    // The parent directories do not exist, so the file cannot be created, and the error text is
    // expected to be the system's own message for that.
    setenv("TVMG_CONFIG_FILE", (dir / "no" / "such" / "dir.ini").c_str(), 1);
    EXPECT_EQ(set_profile_string(handle, TV_WHERE_SYSTEM, "settings", "log_file", "/c.log"), -1);
    EXPECT_STREQ(registry_error(handle), "No such file or directory");
    EXPECT_EQ(registry_error(nullptr), nullptr);
    setenv("TVMG_CONFIG_FILE", saved.c_str(), 1);
}

// Building a std::string from each field reads up to its terminator, so these comparisons check
// that the cut text is terminated as well as its length.
TEST_F(Config, TextsAreCutToTheirLimits) {
    const std::string long_text(400, 'k');
    set_dsn(handle, long_text.c_str());
    set_config(handle, long_text.c_str());
    EXPECT_EQ(std::string(handle->dsn), long_text.substr(0, TV_REGISTRY_KEY_LIMIT));
    EXPECT_EQ(std::string(handle->base_key), long_text.substr(0, TV_REGISTRY_KEY_LIMIT));
}

} // namespace
