// Tokens of date, time, timestamp and interval escapes. The escape openers
// are matched only in the letter case ODBC writes them: "{D" scans as a
// brace and a word, which no rule accepts.
#include "dataiolex.h"

#include <algorithm>
#include <iterator>

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

struct keyword {
    std::string_view name;
    dataio_token_kind kind;
};

// Sorted by name for the binary search.
constexpr keyword keywords[] = {
    {"DAY", DT_DAY},       {"HOUR", DT_HOUR},   {"MINUTE", DT_MINUTE}, {"MONTH", DT_MONTH},
    {"SECOND", DT_SECOND}, {"SPACE", DT_SPACE}, {"TO", DT_TO},         {"YEAR", DT_YEAR},
};

int compare_upper(std::string_view word, std::string_view name) {
    size_t n = std::min(word.size(), name.size());
    for (size_t i = 0; i < n; ++i) {
        char a = upper(word[i]), b = name[i];
        if (a != b) return a < b ? -1 : 1;
    }
    return word.size() == name.size() ? 0 : (word.size() < name.size() ? -1 : 1);
}

dataio_token_kind word_kind(std::string_view word) {
    auto it = std::lower_bound(std::begin(keywords), std::end(keywords), word,
                               [](const keyword& k, std::string_view w) { return compare_upper(w, k.name) > 0; });
    return (it != std::end(keywords) && compare_upper(word, it->name) == 0) ? it->kind : DT_WORD;
}

void skip_blanks(dataio_scanner* s) {
    while (s->position < s->input.size() && is_blank(s->input[s->position])) ++s->position;
}

// After a "{" at the scanner's position: the escape it opens, with the
// length of its text, or DT_CHAR when it opens none.
dataio_token_kind escape_at(std::string_view in, size_t brace, size_t* length) {
    size_t p = brace + 1;
    while (p < in.size() && is_blank(in[p])) ++p;
    std::string_view rest = in.substr(p);
    dataio_token_kind kind = DT_CHAR;
    size_t n = 0;
    if (rest.starts_with("INTERVAL")) kind = DT_INTERVAL_ESCAPE, n = 8;
    else if (rest.starts_with("ts")) kind = DT_TS_ESCAPE, n = 2;
    else if (rest.starts_with("t")) kind = DT_T_ESCAPE, n = 1;
    else if (rest.starts_with("d")) kind = DT_D_ESCAPE, n = 1;
    *length = kind == DT_CHAR ? 1 : p - brace + n;
    return kind;
}

} // namespace

void dataio_scan_start(dataio_scanner* scanner, std::string_view input) {
    scanner->input = input;
    scanner->position = 0;
}

dataio_token dataio_next_token(dataio_scanner* s) {
    skip_blanks(s);
    std::string_view in = s->input;
    size_t start = s->position;
    if (start >= in.size()) return {DT_END, in.substr(in.size()), 0};
    char c = in[start];
    dataio_token token{DT_CHAR, {}, c};
    size_t end = start + 1;
    if (is_digit(c)) {
        while (end < in.size() && is_digit(in[end])) ++end;
        token.kind = DT_INTEGER;
    } else if (is_letter(c)) {
        while (end < in.size() && (is_letter(in[end]) || is_digit(in[end]) || in[end] == '_')) ++end;
        token.kind = word_kind(in.substr(start, end - start));
    } else if (c == '{') {
        size_t length;
        token.kind = escape_at(in, start, &length);
        end = start + length;
    } else if (c == '\'') {
        token.kind = DT_QUOTE;
    } else if (c == '}') {
        token.kind = DT_CLOSE;
    }
    token.text = in.substr(start, end - start);
    s->position = end;
    return token;
}
