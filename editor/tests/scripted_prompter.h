// A stand-in for the editor's message boxes: it answers the start-up's
// questions from a list and records every box it was shown.
#pragma once

#include "startup.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace editor_testing {

// Answers the start-up's questions from a list and records every box.
class scripted_prompter : public prompter {
public:
    explicit scripted_prompter(std::deque<bool> answers = {}) : answers_(std::move(answers)) {}
    void error(const std::string& text, const std::string& informative) override {
        shown.push_back("error: " + text);
        details.push_back(informative);
    }
    bool ask(const std::string& text, const std::string&) override {
        shown.push_back("ask: " + text);
        details.emplace_back();
        if (answers_.empty()) {
            ADD_FAILURE() << "unexpected question: " << text;
            return false;
        }
        const bool answer = answers_.front();
        answers_.pop_front();
        return answer;
    }
    void busy(const std::string& what) override { waits.push_back("busy: " + what); }
    void idle() override { waits.push_back("idle"); }
    std::vector<std::string> shown, details;
    // The start-up's waits for the servers, in order.
    std::vector<std::string> waits;

private:
    std::deque<bool> answers_;
};

} // namespace editor_testing
