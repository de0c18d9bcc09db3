// The connect calls through the driver's own exports, where no server is
// needed: argument checks, the connection state rules, the browse
// dialogue's answers, and traces that never show a password.
#include "handle_fixture.h"
#include "trace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace {

// ODBC declares its input strings without const, hence the cast. Literals may be passed only where
// the driver reads; the buffers passed for output are writable arrays.
SQLCHAR* text(const char* s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s)); }

// A private driver configuration and odbc.ini for each test.
class Connect : public ::testing::Test, protected TestHandles {
protected:
    std::filesystem::path dir;

    void SetUp() override {
        char pattern[] = "/tmp/tvmg_connect_XXXXXX";
        // mkdtemp replaces the X characters in place, which is why pattern is an array and not a
        // pointer to a literal.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        std::ofstream(dir / "odbcinst.ini") << "";
        // No server listens on port 1, so a connect stops at its first contact.
        std::ofstream(dir / "odbc.ini") << "[closed]\nServer = 127.0.0.1:1\nDatabase = db\n"
                                        << "[noserver]\nDatabase = db\n";
        // The paths have to be set before the handles are opened and a connect looks for its data
        // source. They are not restored afterwards; the next SetUp overwrites them.
        setenv("ODBCSYSINI", dir.c_str(), 1);
        setenv("ODBCINI", (dir / "odbc.ini").c_str(), 1);
        // This file is only named here and does not exist yet. Tests that need settings write it
        // before they connect.
        setenv("TVMG_CONFIG_FILE", (dir / "configuration.ini").c_str(), 1);
        ASSERT_NO_FATAL_FAILURE(open_handles());
    }
    void TearDown() override {
        // A browse dialogue under way is ended by a disconnect.
        SQLDisconnect(dbc);
        close_handles_checked();
        // The trace log may lie in the test's directory, so tracing is switched off before the
        // directory is removed.
        tv_trace_set_mask(0);
        std::filesystem::remove_all(dir);
    }
    // Passes no buffer for the completed connection string, as these tests look at the return code
    // and the SQLSTATE.
    SQLRETURN driver_connect(const char* in, SQLUSMALLINT completion = SQL_DRIVER_NOPROMPT) {
        return SQLDriverConnect(dbc, nullptr, text(in), SQL_NTS, nullptr, 0, nullptr, completion);
    }
    std::string state() { return sqlstate_of(SQL_HANDLE_DBC, dbc); }
};

// The cases use a source whose server refuses contact, which would be answered with 08001. The
// other SQLSTATEs thus show that the arguments are checked before any connect is tried.
TEST_F(Connect, ArgumentChecks) {
    EXPECT_EQ(SQLConnect(dbc, text(""), SQL_NTS, nullptr, 0, nullptr, 0), SQL_ERROR);
    EXPECT_EQ(state(), "IM002");
    // Apart from SQL_NTS a negative length is no length. SQLConnect answers as if the source were
    // not found, while SQLDriverConnect below reports HY090.
    EXPECT_EQ(SQLConnect(dbc, text("closed"), -7, nullptr, 0, nullptr, 0), SQL_ERROR);
    EXPECT_EQ(state(), "IM002");
    EXPECT_EQ(driver_connect("DSN=closed;SAVEFILE=x"), SQL_ERROR);
    EXPECT_EQ(state(), "01S09");
    EXPECT_EQ(driver_connect("DSN=closed", 9), SQL_ERROR);
    EXPECT_EQ(state(), "HY110");
    EXPECT_EQ(SQLDriverConnect(dbc, nullptr, text("DSN=closed"), -5, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT), SQL_ERROR);
    EXPECT_EQ(state(), "HY090");
}

TEST_F(Connect, FailedConnectsLeaveTheConnectionUnconnected) {
    // This source has a database but no server entry, which gives a different SQLSTATE from a
    // server that cannot be reached.
    EXPECT_EQ(driver_connect("DSN=noserver"), SQL_ERROR);
    EXPECT_EQ(state(), "HY000");
    EXPECT_EQ(SQLConnect(dbc, text("closed"), SQL_NTS, text("u"), SQL_NTS, text("p"), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(state(), "08001");
    // 08003 from both calls shows that the failed attempts left no half-open connection behind.
    EXPECT_EQ(SQLDisconnect(dbc), SQL_ERROR);
    EXPECT_EQ(state(), "08003");
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_ERROR);
    EXPECT_EQ(state(), "08003");
}

// A connect that fails, and a disconnect, leave the connection no keywords,
// so that no password stays in them; a browse dialogue under way keeps them.
TEST_F(Connect, FailedConnectsAndDisconnectKeepNoKeywords) {
    const Connection* connection = static_cast<Connection*>(dbc);
    // Looks the keyword up anew at each use, so it can be asked both in the middle of the dialogue
    // and after its end.
    auto pwd = [connection] { return get_attribute_value(connection->attributes, "PWD"); };
    // Each case ends in a failed connect with a password given, reached by a different way in. The
    // braces in {p;q} keep the semicolon inside the value.
    const struct {
        const char* name;
        std::function<SQLRETURN()> call;
    } cases[] = {
        {"SQLConnect",
         [&] { return SQLConnect(dbc, text("closed"), SQL_NTS, text("u"), SQL_NTS, text("p"), SQL_NTS); }},
        {"SQLDriverConnect", [&] { return driver_connect("DSN=closed;UID=u;PWD={p;q}"); }},
        {"SQLDriverConnect refusing a keyword", [&] { return driver_connect("DSN=closed;PWD=p;SAVEFILE=x"); }},
        {"SQLBrowseConnect",
         [&] {
             char out[256] = {};
             EXPECT_EQ(SQLBrowseConnect(dbc, text("DSN=closed;UID=u;PWD=p"), SQL_NTS, text(out), sizeof out, nullptr),
                       SQL_NEED_DATA);
             EXPECT_STREQ(pwd(), "p") << "the dialogue goes on with what it was given";
             // The first call lacked only the KDX keyword. This one completes the dialogue, so the
             // driver goes on to connect, fails at the closed port and must then drop what it had
             // gathered.
             return SQLBrowseConnect(dbc, text("KDX=k"), SQL_NTS, text(out), sizeof out, nullptr);
         }},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(k.call(), SQL_ERROR) << k.name;
        // Checks that no keyword at all is left, not just that the password is gone.
        EXPECT_EQ(connection->attributes->pair_count, 0) << k.name;
        EXPECT_EQ(pwd(), nullptr) << k.name;
    }
}

TEST_F(Connect, EndTranArguments) {
    // 2 is neither SQL_COMMIT (0) nor SQL_ROLLBACK (1). The completion type is refused with HY012
    // although the connection is not open either.
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, 2), SQL_ERROR);
    EXPECT_EQ(state(), "HY012");
    // An environment whose connection is not open has nothing to end, and that counts as success.
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_ENV, env, SQL_ROLLBACK), SQL_SUCCESS);
    // The handle must be of the kind the first argument names; a connection passed as an
    // environment is not accepted.
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_ENV, dbc, SQL_COMMIT), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_STMT, dbc, SQL_COMMIT), SQL_ERROR);
}

TEST_F(Connect, BrowseAnswersWhatIsMissing) {
    char out[256] = {};
    SQLSMALLINT length = 0;
    ASSERT_EQ(SQLBrowseConnect(dbc, text("DSN=closed"), SQL_NTS, text(out), sizeof out, &length), SQL_NEED_DATA);
    // Only the data source was given, so all three remaining keywords are asked for, each with its
    // prompt text.
    const std::string expected = "PWD:Password=?;UID:UserID=?;KDX:KDXTarget=?;";
    EXPECT_EQ(std::string(out), expected);
    EXPECT_EQ(length, static_cast<SQLSMALLINT>(expected.size()));

    // A short buffer holds the start and reports the whole length.
    ASSERT_EQ(SQLBrowseConnect(dbc, text("UID=u"), SQL_NTS, text(out), 10, &length), SQL_NEED_DATA);
    EXPECT_EQ(std::string(out), "PWD:Passw");
    // With UID now known, two requests remain: 15 characters for PWD and 16 for KDX make 31. The
    // ten-byte buffer takes nine of them and the terminator.
    EXPECT_EQ(length, 31);

    // Complete: the back-end is opened with the first call's data source.
    EXPECT_EQ(SQLBrowseConnect(dbc, text("PWD=p;KDX=k"), SQL_NTS, text(out), sizeof out, &length), SQL_ERROR);
    EXPECT_EQ(state(), "08001");
    // The failure leaves the connection free for a fresh dialogue.
    EXPECT_EQ(SQLBrowseConnect(dbc, text("UID=u"), SQL_NTS, text(out), sizeof out, &length), SQL_ERROR);
    // IM002 instead of another request shows that the data source of the failed dialogue was
    // forgotten along with its other keywords.
    EXPECT_EQ(state(), "IM002");
}

TEST_F(Connect, BrowseListsTheConfiguredTargets) {
    std::ofstream(dir / "configuration.ini")
        << "[Software\\Tervale MongoDB ODBC Driver\\Configuration\\System\\kdx]\ncount=3\nkdx1=alpha\nkdx2=\nkdx3=gamma\n";
    char out[256] = {};
    SQLSMALLINT length = 0;
    ASSERT_EQ(SQLBrowseConnect(dbc, text("DSN=closed;UID=u;PWD=p"), SQL_NTS, text(out), sizeof out, &length),
              SQL_NEED_DATA);
    // User and password are already given, so only the target is asked for, now with the
    // configured choices. The empty second entry keeps its place between the commas.
    EXPECT_EQ(std::string(out), "KDX:KDXtarget={alpha,,gamma};");
}

TEST_F(Connect, TracesNeverShowThePassword) {
    std::ofstream(dir / "configuration.ini")
        << "[SOFTWARE\\Tervale SQL Engine\\Configuration\\System\\settings]\nlog_file=" << (dir / "trace.log").string()
        << "\n";
    // All bits are set so that no kind of trace output is left out of the check.
    tv_trace_set_mask(0xFFFFFFFF);
    const char secret[] = "s3cr3t-Pa55";
    // The results of the three calls are ignored: they fail or ask for more, and what matters is
    // what they write to the log on the way.
    SQLConnect(dbc, text("closed"), SQL_NTS, text("u"), SQL_NTS, text(secret), SQL_NTS);
    driver_connect("DSN=closed;UID=u;PWD={s3cr3t-Pa55;x}");
    char out[256] = {};
    SQLSMALLINT length = 0;
    SQLBrowseConnect(dbc, text("DSN=closed;PWD=s3cr3t-Pa55"), SQL_NTS, text(out), sizeof out, &length);
    tv_trace_set_mask(0);
    std::ifstream in(dir / "trace.log");
    std::stringstream trace;
    trace << in.rdbuf();
    // Finding a call's name proves that the log was written; without this an empty or absent file
    // would pass the next check.
    EXPECT_NE(trace.str().find("SQLDriverConnect"), std::string::npos) << trace.str();
    // Searches for the beginning of the password alone, so a value that was only partly masked is
    // caught too.
    EXPECT_EQ(trace.str().find("s3cr3t"), std::string::npos) << trace.str();
}

} // namespace
