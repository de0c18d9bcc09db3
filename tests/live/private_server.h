// A test server of one test's own, started and stopped as the fixtures
// start theirs, for the tests that stop it (SIGSTOP) and so must not share
// it. The test's target defines TV_TESTSERVER_SH and TV_FERRETDB_BINARY.
#pragma once

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "odbc_fixture.h"
#include "test_server.h"

namespace tv::testing {

class PrivateServer {
public:
    PrivateServer() {
        char pattern[] = "/tmp/tvmg_private_server_XXXXXX";
        if (!mkdtemp(pattern)) return;
        dir = pattern;
        started = script("start") == 0;
        if (started) {
            port = std::stoi(file_text(dir / "port"));
            uri = detail::read_first_line(dir / "uri");
        }
    }
    ~PrivateServer() {
        script("stop");
        std::filesystem::remove_all(dir);
    }
    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;
    int script(const char* verb) {
        const std::string command = std::string("TV_FERRETDB='" TV_FERRETDB_BINARY "' '" TV_TESTSERVER_SH "' ") +
                                    verb + " '" + dir.string() + "' >/dev/null 2>&1";
        return std::system(command.c_str());
    }
    // Stops (SIGSTOP) or resumes (SIGCONT) the server process: it keeps its
    // sockets, and answers nothing while stopped.
    void signal(int number) { ::kill(std::stoi(file_text(dir / "pid")), number); }
    std::filesystem::path dir;
    bool started = false;
    int port = 0;
    std::string uri;
};

} // namespace tv::testing
