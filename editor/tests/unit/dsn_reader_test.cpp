// Data-source look-up through unixODBC's installer API, in a sandbox of
// its own: a system odbc.ini and odbcinst.ini in ODBCSYSINI, a user file
// in ODBCINI, a private HOME. unixODBC keeps what it read of a file for a
// while, so each case wants a process of its own, as CTest runs them.
#include "command_line.h"
#include "dsn_reader.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Exercises the data-source look-up against ini files written into a fresh temporary directory.
// SetUp creates the files first and then points unixODBC's environment variables at them, so both
// must be done before a test asks for a DSN. lookup parses a command line into the fixture's info
// and passes that same info to lookup_dsn, which fills in what the section supplies. The tests
// then compare info and the returned code with the sections written in SetUp, so a changed ini
// entry usually means a changed expectation as well.
class EditorDsnSandbox : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/tvmgse_dsn_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        fs::create_directory(dir / "home");
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before any look-up reads it. The library paths differ on purpose: one ends in
        // .so.1, and one has libtvmg.so only inside a directory name.
        std::ofstream(dir / "odbcinst.ini") << "[Tervale MongoDB ODBC Driver]\nDriver = /opt/tvmg/lib/libtvmg.so\n\n"
                                               "[Versioned]\nDriver = /opt/tvmg/lib/libtvmg.so.1\n\n"
                                               "[Other Driver]\nDriver = /usr/lib/libother.so\n\n"
                                               "[Look-alike]\nDriver = /usr/lib/libtvmg.so.evil/libother.so\n";
        // Both appears here and in the user file with different hosts, so the result tells which
        // file was read. The other sections exist only here.
        std::ofstream(dir / "odbc.ini")
            << "[Both]\nDriver = Tervale MongoDB ODBC Driver\nServer = system-host\nDatabase = sysdb\n\n"
               "[SystemOnly]\nDriver = Versioned\nServer = db1:27018\nDatabase = sales\nUser = ann\nPassword = pw\n"
               "MD_Server = meta\nMD_Database = sales_schema\nMD_User = bob\nMD_Password = mpw\nPreview = -1\n"
               "DefaultW = Yes\nAUTH_SOURCE = admin\nSASL = No\nSRV_DNS = no\nport = 27019\nmd_port = 27020\n\n"
               "[Foreign]\nDriver = Other Driver\nServer = x\n\n"
               "[LookAlike]\nDriver = Look-alike\nServer = x\n\n"
               "[ByPath]\nDriver = /somewhere/libtvmg.so\nServer = bypath\nPreview = 250\n\n"
               "[Tls]\nDriver = Tervale MongoDB ODBC Driver\nServer = s\nDatabase = d\nSSL = Yes\n"
               "weak_cert_validation = true\npem_file = /me.pem\nca_file = /ca.pem\nca_dir = /cas\ncrl_file = /crl\n"
               "pem_pwd = pempw\nPreview =\n\n"
               "[TlsOff]\nDriver = Tervale MongoDB ODBC Driver\nServer = s\nSSL = No\nca_file = /ca.pem\n\n"
               "[NoSsl]\nDriver = Tervale MongoDB ODBC Driver\nServer = s\n";
        std::ofstream(dir / "home" / ".odbc.ini")
            << "[Both]\nDriver = Tervale MongoDB ODBC Driver\nServer = user-host\nDatabase = userdb\n";
        // The last argument 1 replaces a value inherited from the caller's environment, which
        // would otherwise lead the look-up to the machine's real data sources.
        setenv("ODBCSYSINI", dir.c_str(), 1);
        setenv("ODBCINI", (dir / "home" / ".odbc.ini").c_str(), 1);
        setenv("HOME", (dir / "home").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Parses the arguments, then looks the DSN up.
    bool lookup(const std::vector<std::string>& arguments, int* code) {
        // The program name takes the first place, as in argv, and the test's arguments follow it.
        std::vector<std::string> all = {"tvmgse"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::istringstream none;
        // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
        // function that returns bool.
        EXPECT_TRUE(parse_command_line(all, info, none));
        return lookup_dsn(info, code);
    }

    fs::path dir;
    // GoogleTest builds a new fixture for each test, but several lookups within one test share
    // this object.
    DBINFO info;
};

TEST_F(EditorDsnSandbox, UserDataSourceOverSystem) {
    int code = 1;
    ASSERT_TRUE(lookup({"-dsn", "Both"}, &code));
    EXPECT_EQ(code, DSN_LOOKUP_OK);
    EXPECT_EQ(info.server, "user-host");
    EXPECT_EQ(info.database, "userdb");
}

TEST_F(EditorDsnSandbox, SystemDataSourceWithEveryKey) {
    int code = 1;
    ASSERT_TRUE(lookup({"-dsn", "SystemOnly"}, &code));
    EXPECT_EQ(info.server, "db1:27018");
    EXPECT_EQ(info.database, "sales");
    EXPECT_EQ(info.user, "ann");
    EXPECT_EQ(info.password, "pw");
    EXPECT_EQ(info.schema_server, "meta");
    EXPECT_EQ(info.schema_database, "sales_schema");
    EXPECT_EQ(info.schema_user, "bob");
    EXPECT_EQ(info.schema_password, "mpw");
    // Preview = -1 in the section comes out as 1000 rows, not as a negative size.
    EXPECT_EQ(info.preview_size, 1000);
    // No entry of the section gives a width, so 4096 is what remains without one.
    EXPECT_EQ(info.display_width, 4096);
    EXPECT_TRUE(info.default_wide);
    EXPECT_EQ(info.auth_source, "admin");
    EXPECT_EQ(info.sasl, tri::no);
    EXPECT_EQ(info.srv, tri::no);
    EXPECT_EQ(info.port, "27019");
    EXPECT_EQ(info.schema_port, "27020");
    // A missing SSL key stays unset, which is distinct from the explicit No that SASL and SRV_DNS
    // carry above.
    EXPECT_EQ(info.ssl, tri::unset);
}

TEST_F(EditorDsnSandbox, CommandLineWins) {
    int code = 1;
    // Typed values replace those of the section: the server becomes other instead of db1:27018 and
    // the preview 7 instead of 1000. The database is not typed, so sales still comes from the
    // section.
    ASSERT_TRUE(lookup({"-dsn", "SystemOnly", "-ds", "other", "-ps", "7", "-cw", "80", "-dp", "typed"}, &code));
    EXPECT_EQ(info.server, "other");
    EXPECT_EQ(info.database, "sales");
    EXPECT_EQ(info.password, "typed");
    EXPECT_EQ(info.preview_size, 7);
    EXPECT_EQ(info.display_width, 80);
}

TEST_F(EditorDsnSandbox, AnotherDriversDataSourceIsRefused) {
    // LookAlike resolves to /usr/lib/libtvmg.so.evil/libother.so. A plain search for libtvmg.so in
    // the whole path would accept it, so the file name has to decide.
    for (const char* dsn : {"Foreign", "LookAlike"}) {
        SCOPED_TRACE(dsn);
        int code = 1;
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(lookup({"-dsn", dsn}, &code));
        // Fetching the text also ends the capture, which must happen before the next round starts
        // another one.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\n- - - - -DSN NOT Tervale");
        EXPECT_EQ(code, DSN_NOT_OURS);
        EXPECT_EQ(info.server, "");
    }
}

// Driver may hold a path instead of a section name of odbcinst.ini. The sandbox creates no such
// library, so the path's text is enough for the match.
TEST_F(EditorDsnSandbox, DriverGivenAsLibraryPath) {
    int code = 1;
    ASSERT_TRUE(lookup({"-dsn", "ByPath"}, &code));
    EXPECT_EQ(info.server, "bypath");
    EXPECT_EQ(info.preview_size, 250);
}

TEST_F(EditorDsnSandbox, MissingDataSource) {
    int code = 1;
    EXPECT_FALSE(lookup({"-dsn", "Nowhere"}, &code));
    EXPECT_EQ(code, DSN_NOT_FOUND);
}

TEST_F(EditorDsnSandbox, TlsKeysOnlyWithSsl) {
    int code = 1;
    ASSERT_TRUE(lookup({"-dsn", "Tls"}, &code));
    EXPECT_EQ(info.ssl, tri::yes);
    EXPECT_TRUE(info.tls.weak_cert_validation);
    // The fallback "-" equals none of the expected values, so an absent option fails the
    // comparison instead of throwing.
    EXPECT_EQ(info.tls.pem_file.value_or("-"), "/me.pem");
    EXPECT_EQ(info.tls.ca_file.value_or("-"), "/ca.pem");
    EXPECT_EQ(info.tls.ca_dir.value_or("-"), "/cas");
    EXPECT_EQ(info.tls.crl_file.value_or("-"), "/crl");
    EXPECT_EQ(info.tls.pem_pwd.value_or("-"), "pempw");
    // A Preview key without a value gives 100, unlike -1, which gives 1000.
    EXPECT_EQ(info.preview_size, 100);

    // info still holds the results of Tls, so this also checks that the earlier ca_file does not
    // survive into a data source with SSL = No.
    ASSERT_TRUE(lookup({"-dsn", "TlsOff"}, &code));
    EXPECT_EQ(info.ssl, tri::no);
    EXPECT_FALSE(info.tls.ca_file.has_value());

    // A typed -ssl wins over the data source, also over a missing SSL key:
    // the connection is not made in the clear against the user's word.
    ASSERT_TRUE(lookup({"-dsn", "NoSsl", "-ssl", "Y", "-cafile", "/typed.pem"}, &code));
    EXPECT_EQ(info.ssl, tri::yes);
    EXPECT_EQ(info.tls.ca_file.value_or("-"), "/typed.pem");
    // The reverse case: a typed N beats SSL = Yes, and the section's ca_file is then not taken
    // over.
    ASSERT_TRUE(lookup({"-dsn", "Tls", "-ssl", "N"}, &code));
    EXPECT_EQ(info.ssl, tri::no);
    EXPECT_FALSE(info.tls.ca_file.has_value());
}

TEST(EditorDsnFlags, AsTheDriverReadsThem) {
    // Letter case does not matter, and a number other than zero such as 2 counts as on. An unknown
    // word such as maybe counts as off.
    for (const char* on : {"Yes", "yes", "TRUE", "on", "1", "2"}) EXPECT_TRUE(dsn_flag_is_on(on)) << on;
    for (const char* off : {"No", "false", "Off", "0", "", "maybe"}) EXPECT_FALSE(dsn_flag_is_on(off)) << off;
}

} // namespace
