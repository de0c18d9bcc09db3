// The spellings of an on/off data-source key. The driver, the setup library
// and the schema editor read the same keys, so they read them here: a box
// in the dialog must never show off for a setting the driver connects with.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <strings.h>

inline bool tv_flag_is_yes(const char* text) {
    return text && (!strcasecmp(text, "yes") || !strcasecmp(text, "true") || !strcasecmp(text, "on"));
}

inline bool tv_flag_is_no(const char* text) {
    return text && (!strcasecmp(text, "no") || !strcasecmp(text, "false") || !strcasecmp(text, "off"));
}

// "yes", "true", "on" (any case) 1; "no", "false", "off" 0; else the number
// the text starts with, in `base` (0 also takes 0x... masks); absent 0.
inline int32_t tv_flag_value(const char* text, int base = 10) {
    if (!text) return 0;
    if (tv_flag_is_yes(text)) return 1;
    if (tv_flag_is_no(text)) return 0;
    return static_cast<int32_t>(std::strtol(text, nullptr, base));
}
