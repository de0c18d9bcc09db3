// Clearing memory that held a secret (a password, or a connection string
// that may carry one) before it is given back, with explicit_bzero, which
// the compiler keeps even where the memory is never read again.
#pragma once

#include <string.h>

#include <cstddef>
#include <cstring>
#include <string>

// The string's whole storage, not only its current text; then it is empty.
inline void tv_wipe(std::string& text) {
    explicit_bzero(text.data(), text.capacity());
    text.clear();
}

// A terminated text, up to its terminator.
inline void tv_wipe(char* text) {
    if (text) explicit_bzero(text, std::strlen(text));
}

// Clears a string when the scope ends, on every way out of it. A string that
// grows leaves its earlier storage behind uncleared, so the string should
// have room for its longest text reserved before a secret goes into it.
class wipe_on_exit {
public:
    explicit wipe_on_exit(std::string& text) : text_(text) {}
    ~wipe_on_exit() { tv_wipe(text_); }
    wipe_on_exit(const wipe_on_exit&) = delete;
    wipe_on_exit& operator=(const wipe_on_exit&) = delete;

private:
    std::string& text_;
};
