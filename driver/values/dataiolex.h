// The scanner of the date, time and interval literal parser. Its position
// lives in a record of the caller's, so that parses share nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

enum dataio_token_kind : int32_t {
    DT_END,
    DT_INTEGER,
    DT_WORD,
    DT_D_ESCAPE,        // "{d"
    DT_T_ESCAPE,        // "{t"
    DT_TS_ESCAPE,       // "{ts"
    DT_INTERVAL_ESCAPE, // "{INTERVAL"
    DT_QUOTE,
    DT_CLOSE,
    DT_DAY,
    DT_HOUR,
    DT_MINUTE,
    DT_MONTH,
    DT_SECOND,
    DT_SPACE,
    DT_TO,
    DT_YEAR,
    DT_CHAR, // any other single character, in `ch`
};

struct dataio_token {
    dataio_token_kind kind;
    std::string_view text; // as written, without the white space after it
    char ch;
};

struct dataio_scanner {
    std::string_view input;
    size_t position;
};

void dataio_scan_start(dataio_scanner* scanner, std::string_view input);
// White space between tokens is skipped; DT_END at the end of the input.
dataio_token dataio_next_token(dataio_scanner* scanner);
