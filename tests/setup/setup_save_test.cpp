// Saving a data source when a write fails part-way: the section it was
// opened for keeps every key, and a section the save made goes again.
#include "dsn_settings.h"
#include "setup_platform.h"
#include "setup_sandbox.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

using namespace tv::testing;

namespace {

// Swaps the writer behind tvsetup::save_dsn and then reads odbc.ini back to see what the save left
// there. Each writer forwards to SQLWritePrivateProfileString: one refuses a chosen key, the other
// inspects the file after each write. A test sets the globals its writer reads, installs it in
// tvsetup::profile_writer, calls save_dsn and compares the sections on disk. Since that hook
// outlives a test, both tests that replace it put a plain forwarding writer back at their end. The
// last test needs no writer and covers only the parsing of flags and attribute lists.
const char* failing_key = nullptr;

bool failing_writer(const char* section, const char* key, const char* value, const char* file) {
    // Keys compare without case, as the installer treats them. A call with a null key, which asks
    // the installer to remove a whole section, is never refused, and with failing_key null every
    // write goes through.
    if (key && failing_key && !strcasecmp(key, failing_key)) return false;
    return SQLWritePrivateProfileString(section, key, value, file);
}

} // namespace

TEST(SetupSave, AFailedWriteLosesNothing) {
    SetupSandbox box;
    SetupSandbox::add_section(box.user_ini(), "Sales",
                              {"Driver = " TV_DRIVER_NAME, "Server = db1", "Password = pw", "work_mem_size = 9"});
    tvsetup::profile_writer = failing_writer;
    // Three different points of failure: work_mem_size is no dialog key and exists only in the old
    // section, Server is a field set here, and Preview comes last in dsn_key_order(), after the
    // other dialog keys.
    for (const char* key : {"work_mem_size", "Server", "Preview"}) {
        SCOPED_TRACE(key);
        failing_key = key;
        tvsetup::DsnSettings s;
        // A name other than "Sales" makes this save a rename, so two sections are at stake: the
        // old one and the one being written.
        s.dsn = "Sales 2";
        s.text[tvsetup::f_server] = "db2";
        tvsetup::SaveError error;
        EXPECT_FALSE(tvsetup::save_dsn(s, "Sales", TV_DRIVER_NAME, &error));
        EXPECT_EQ(error.code, ODBC_ERROR_REQUEST_FAILED);
        EXPECT_NE(error.text.find("could not be written"), std::string::npos) << error.text;
        // Read from the file itself rather than through the installer, so the check sees what is
        // on disk. Server must still be db1, not the db2 of the refused save.
        const auto sales = SetupSandbox::section(box.user_ini(), "Sales");
        EXPECT_EQ(SetupSandbox::value(sales, "Server"), "db1");
        EXPECT_EQ(SetupSandbox::value(sales, "Password"), "pw");
        EXPECT_EQ(SetupSandbox::value(sales, "work_mem_size"), "9");
        EXPECT_TRUE(SetupSandbox::section(box.user_ini(), "Sales 2").empty());
    }
    // With every write going through, the rename completes.
    failing_key = nullptr;
    tvsetup::DsnSettings s;
    s.dsn = "Sales 2";
    s.text[tvsetup::f_server] = "db2";
    tvsetup::SaveError error;
    // Runs on the same file as the failed saves, so it also depends on their having left "Sales"
    // whole. Server becomes db2 from the settings, while work_mem_size, which the settings never
    // mention, has to be carried over from the old section.
    ASSERT_TRUE(tvsetup::save_dsn(s, "Sales", TV_DRIVER_NAME, &error)) << error.text;
    EXPECT_TRUE(SetupSandbox::section(box.user_ini(), "Sales").empty());
    const auto moved = SetupSandbox::section(box.user_ini(), "Sales 2");
    EXPECT_EQ(SetupSandbox::value(moved, "Server"), "db2");
    EXPECT_EQ(SetupSandbox::value(moved, "work_mem_size"), "9");
    tvsetup::profile_writer = [](const char* section, const char* key, const char* value, const char* file) {
        return SQLWritePrivateProfileString(section, key, value, file) != 0;
    };
}

namespace {

// Every write into the user's odbc.ini checked when it has landed: once
// the file holds the password it must be its owner's only.
std::string* watched_secret = nullptr;
// One line for each write after which the secret was in a file with a mode other than 0600. Both
// pointers must be set before watching_writer is called, as it uses them unchecked.
std::vector<std::string>* exposures = nullptr;

bool watching_writer(const char* section, const char* key, const char* value, const char* file) {
    const bool written = SQLWritePrivateProfileString(section, key, value, file);
    // SetupSandbox points ODBCINI at its own user file, so this is the file the save goes to.
    const char* ini = std::getenv("ODBCINI");
    std::ifstream in(ini);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const unsigned mode = SetupSandbox::mode_of(ini);
    // The mode is reported in decimal: 0644 appears as 420.
    if (text.find(*watched_secret) != std::string::npos && mode != 0600)
        exposures->push_back(std::string(key) + " written, mode " + std::to_string(mode));
    return written;
}

} // namespace

// The password is never in a file others can read, not even between two
// writes: a new file is made 0600 before the first, a readable one of the
// user's own narrowed before the first.
TEST(SetupSave, TheUsersFileIsPrivateBeforeAPasswordLands) {
    // Under 022 a newly created file gets 0666 & ~022 = 0644, readable by others. With a tighter
    // mask such as 077 it would be 0600 from the start and the test would prove nothing.
    const mode_t old_mask = umask(022);
    struct Case {
        const char* what;
        bool file_exists;
    };
    SetupSandbox box;
    for (const Case& c : {Case{"no odbc.ini yet", false}, Case{"a readable odbc.ini", true}}) {
        SCOPED_TRACE(c.what);
        // The first case leaves a 0600 file behind; without removing it, add_section would append
        // to it and the 0644 precondition would not hold.
        std::filesystem::remove(box.user_ini());
        if (c.file_exists) {
            SetupSandbox::add_section(box.user_ini(), "Other", {"Driver = " TV_DRIVER_NAME, "Server = db0"});
            ASSERT_EQ(SetupSandbox::mode_of(box.user_ini()), 0644u);
        }
        std::string secret = "pw-7f3a";
        std::vector<std::string> seen;
        watched_secret = &secret;
        exposures = &seen;
        tvsetup::profile_writer = watching_writer;
        tvsetup::DsnSettings s;
        s.dsn = "Sales";
        s.text[tvsetup::f_server] = "db1";
        s.text[tvsetup::f_password] = secret;
        tvsetup::SaveError error;
        EXPECT_TRUE(tvsetup::save_dsn(s, "", TV_DRIVER_NAME, &error)) << error.text;
        EXPECT_EQ(SetupSandbox::value(SetupSandbox::section(box.user_ini(), "Sales"), "Password"), secret);
        EXPECT_TRUE(seen.empty()) << seen.front();
        EXPECT_EQ(SetupSandbox::mode_of(box.user_ini()), 0600u);
    }
    // watched_secret and exposures point at locals of the loop body that are gone by now, so
    // watching_writer must not be called again.
    tvsetup::profile_writer = [](const char* section, const char* key, const char* value, const char* file) {
        return SQLWritePrivateProfileString(section, key, value, file) != 0;
    };
    // The mask belongs to the whole process, not to this test.
    umask(old_mask);
}

TEST(SetupSave, FlagsAndAttributeKeys) {
    struct Case {
        const char* text;
        int32_t value;
        bool checked;
    };
    // Only 1 counts as checked: "31" keeps its number but leaves the box unchecked, and a word
    // that is no known flag, like "process", gives 0.
    const Case flags[] = {{"yes", 1, true}, {"YES", 1, true}, {"No", 0, false}, {"1", 1, true},
                          {"31", 31, false}, {"process", 0, false}, {"", 0, false},
                          {"true", 1, true}, {"On", 1, true}, {"off", 0, false}, {"FALSE", 0, false}};
    for (const Case& c : flags) {
        SCOPED_TRACE(c.text);
        tvsetup::DsnSettings s;
        s.flag[tvsetup::f_logging] = tvsetup::flag_value(c.text);
        EXPECT_EQ(s.flag[tvsetup::f_logging], c.value);
        EXPECT_EQ(s.checked(tvsetup::f_logging), c.checked);
    }
    // Whole keys, in any case; the last of a key wins; others are ignored.
    const std::string list = attribute_list({"dsn=A", "DSN=B;", "DSNX=C", "desc=Nightly feed", "Descriptionx=no",
                                             "uid=ann", "Password=pw", "logflag=yes", "ssl=YES", "Server=db1"});
    tvsetup::DsnSettings s;
    std::string why;
    ASSERT_TRUE(tvsetup::parse_attributes(list.c_str(), &s, &why));
    EXPECT_EQ(s.dsn, "B");
    EXPECT_EQ(s.text[tvsetup::f_description], "Nightly feed");
    EXPECT_EQ(s.text[tvsetup::f_user], "ann");
    EXPECT_EQ(s.text[tvsetup::f_password], "pw");
    EXPECT_TRUE(s.checked(tvsetup::f_logging));
    EXPECT_TRUE(s.checked(tvsetup::f_ssl));
    // No entry names a database, so the field is marked as not given.
    EXPECT_FALSE(s.given[tvsetup::f_database]);
}
