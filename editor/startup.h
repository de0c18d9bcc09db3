// The editor's start-up: command line, data-source look-up, the two
// connections, the schema check with its questions, the mode and the
// catalog. It returns a status instead of ending the process, so that main
// turns it into the exit code and the tests can run it in-process.
#pragma once

#include "dbinfo.h"

#include <istream>
#include <string>
#include <vector>

// Shows the start-up's messages and asks its questions.
class prompter {
public:
    virtual ~prompter() = default;
    // An error box with the one button OK.
    virtual void error(const std::string& text, const std::string& informative) = 0;
    // A question answered Yes (true) or No; Yes is the default.
    virtual bool ask(const std::string& text, const std::string& informative) = 0;
    // The start-up is waiting for a server (`what` says which) until idle:
    // a person sees that something is happening.
    virtual void busy(const std::string& what) {}
    virtual void idle() {}
};

enum class startup_status {
    ready,    // the window may be shown
    usage,    // the command line was refused
    refused,  // a failure on the way: a message was shown
    declined, // the user answered No to a question that ends the editor
};

// The process's exit code for a start-up that did not reach the window.
int startup_exit_code(startup_status status);

inline constexpr const char editor_title[] = "Tervale MongoDB Schema Editor";
inline constexpr const char press_ok_to_exit[] = "Please press OK to exit.";

struct startup_result {
    startup_status status = startup_status::refused;
    std::string window_title;
};

startup_result run_startup(const std::vector<std::string>& arguments, std::istream& secrets, DBINFO& info,
                           prompter& ui);
