// The start-up's refusals before any server is reached, and the exit codes
// main makes of its statuses.
#include "scripted_prompter.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using editor_testing::scripted_prompter;

// Runs the start-up with a scripted prompter in place of a user and checks the returned status
// together with the messages the prompter recorded. The start helper passes an empty input stream.
// The cases cover bad command lines, data sources that cannot be used and a missing database name,
// and the last test maps statuses to exit codes.
startup_result start(const std::vector<std::string>& arguments, scripted_prompter& ui, DBINFO& info) {
    std::istringstream none;
    return run_startup(arguments, none, info, ui);
}

TEST(EditorStartup, RefusedCommandLinesShowTheUsage) {
    // As the setup library builds it with SASL on and a bad flag value; a
    // value missing; nothing at all.
    const std::vector<std::vector<std::string>> refused = {
        {"tvmgse"}, {"tvmgse", "-ds"}, {"tvmgse", "-ds", "-db", "x"}, {"tvmgse", "-ssl", "yes"},
        {"tvmgse", "-ds", "db1", "-sasl", "T"}};
    for (const auto& arguments : refused) {
        scripted_prompter ui;
        DBINFO info;
        const startup_result r = start(arguments, ui, info);
        EXPECT_EQ(r.status, startup_status::usage);
        // This has to be an ASSERT, since the next lines index the first message and would read
        // past the end of an empty list.
        ASSERT_EQ(ui.shown.size(), 1u);
        // rfind with start position 0 can only match at the beginning, so this tests the prefix
        // and leaves the usage text after it open.
        EXPECT_EQ(ui.shown[0].rfind("error: Invalid command line arguments. Usage is:", 0), 0u);
        EXPECT_EQ(ui.details[0], "Please press OK to exit.");
    }
}

TEST(EditorStartup, DataSourceRefusals) {
    char pattern[] = "/tmp/tvmgse_start_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    std::ofstream(dir / "odbcinst.ini") << "[Other]\nDriver = /usr/lib/libother.so\n";
    std::ofstream(dir / "odbc.ini") << "[Foreign]\nDriver = Other\nServer = x\n";
    setenv("ODBCSYSINI", dir.c_str(), 1);
    // user.ini is not created, so the system odbc.ini alone decides what is found.
    setenv("ODBCINI", (dir / "user.ini").c_str(), 1);
    struct refusal {
        const char* dsn;
        const char* message;
    };
    for (const refusal& r : {refusal{"Foreign", "error: Datasource not compatible with the Tervale MongoDB Driver."},
                             refusal{"Nowhere", "error: Datasource not found."}}) {
        // A fresh prompter for each round keeps the recorded messages to the one expected.
        scripted_prompter ui;
        DBINFO info;
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(start({"tvmgse", "-dsn", r.dsn}, ui, info).status, startup_status::refused);
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(ui.shown, std::vector<std::string>{r.message});
    }
    std::filesystem::remove_all(dir);
}

TEST(EditorStartup, NoDatabaseNamed) {
    scripted_prompter ui;
    DBINFO info;
    EXPECT_EQ(start({"tvmgse", "-ds", "127.0.0.1:1", "-ss", "127.0.0.1:1", "-sc", "s"}, ui, info).status,
              startup_status::refused);
    EXPECT_EQ(ui.shown, std::vector<std::string>{"error: Could not connect to Schema - 's'"});
    scripted_prompter none;
    // info is reused from the first start, where the schema was s. The different message shows
    // that this name is not carried over.
    EXPECT_EQ(start({"tvmgse", "-ds", "127.0.0.1:1"}, none, info).status, startup_status::refused);
    EXPECT_EQ(none.shown, std::vector<std::string>{"error: No schema name given."});
}

TEST(EditorStartup, ExitCodes) {
    EXPECT_EQ(startup_exit_code(startup_status::ready), 0);
    // A declined start-up counts as a normal end and gives 0, the same as ready.
    EXPECT_EQ(startup_exit_code(startup_status::declined), 0);
    EXPECT_EQ(startup_exit_code(startup_status::usage), 2);
    EXPECT_EQ(startup_exit_code(startup_status::refused), 1);
}

} // namespace
