// A test server of one test's own, started and stopped as the fixtures
// start theirs (of the kind TV_TEST_SERVER_KIND names), for the tests that
// stop it (SIGSTOP) and so must not share it. The test's target defines
// TV_TESTSERVER_SH and TV_FERRETDB_BINARY.
#pragma once

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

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
            v2 = std::filesystem::exists(dir / "kind") && detail::read_first_line(dir / "kind") == "v2";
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
    // sockets, and answers nothing while stopped. A stop is waited for: the
    // signal is delivered whenever the process next enters the kernel, and
    // a short request sent before that would still be answered.
    void signal(int number) {
        const int pid = std::stoi(file_text(dir / "pid"));
        ::kill(pid, number);
        if (number != SIGSTOP) return;
        const std::filesystem::path stat = "/proc/" + std::to_string(pid) + "/stat";
        for (int i = 0; i < 2000 && !stopped(file_text(stat)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The state field of /proc/<pid>/stat, after the name's closing parenthesis.
    static bool stopped(const std::string& stat) {
        const size_t close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
    }
    // Whether a request waits unread in one of the server's open links: a
    // call that sent one to the stopped server is in its wait for the reply.
    bool holds_unread_request() const {
        for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
            std::ifstream in(table);
            std::string line;
            std::getline(in, line); // the heading
            while (std::getline(in, line)) {
                std::istringstream fields(line);
                std::string slot, local, remote, state, queues;
                if (!(fields >> slot >> local >> remote >> state >> queues)) continue;
                const size_t colon = local.rfind(':'), split = queues.find(':');
                if (colon == std::string::npos || split == std::string::npos) continue;
                const bool established = state == "01";
                if (established && std::stoi(local.substr(colon + 1), nullptr, 16) == port &&
                    std::stoul(queues.substr(split + 1), nullptr, 16) > 0)
                    return true;
            }
        }
        return false;
    }
    std::filesystem::path dir;
    bool started = false;
    int port = 0;
    std::string uri;
    bool v2 = false;  // as TestServer::v2
};

} // namespace tv::testing
