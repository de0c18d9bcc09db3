// SQL values and three-valued logic, for tests that compute from the
// documents themselves which rows a WHERE keeps: NULL, numbers, texts
// (compared as if the shorter were filled up with blanks) and timestamps
// (milliseconds), and the comparisons, IN, BETWEEN and LIKE over them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace tv::testing::sql_truth {

// A column's value as SQL sees it: NULL, a number, a text or a timestamp.
struct Sql {
    enum Kind { Null, Number, Chars, Time } kind = Null;
    long double number = 0;
    std::string chars;
    int64_t ms = 0;
};

inline Sql sql(Sql::Kind kind, long double number, const std::string& text, int64_t ms) {
    return {kind, number, text, ms};
}
inline Sql num(long double n) { return sql(Sql::Number, n, "", 0); }
inline Sql chars(const std::string& s) { return sql(Sql::Chars, 0, s, 0); }
inline Sql time_of(int64_t ms) { return sql(Sql::Time, 0, "", ms); }

enum Truth { F, U, T };
inline Truth operator&&(Truth a, Truth b) { return a == F || b == F ? F : (a == U || b == U ? U : T); }
inline Truth operator||(Truth a, Truth b) { return a == T || b == T ? T : (a == U || b == U ? U : F); }
inline Truth operator!(Truth a) { return a == T ? F : (a == F ? T : U); }
inline Truth truth(bool b) { return b ? T : F; }

// Texts compare as if the shorter were filled up with blanks.
inline int padded(const std::string& a, const std::string& b) {
    const size_t n = std::max(a.size(), b.size());
    for (size_t k = 0; k < n; ++k) {
        const unsigned char x = k < a.size() ? a[k] : ' ', y = k < b.size() ? b[k] : ' ';
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// The order of two values of one kind, neither NULL.
inline int order(const Sql& a, const Sql& b) {
    if (a.kind == Sql::Number && b.kind == Sql::Number) return a.number < b.number ? -1 : a.number > b.number;
    if (a.kind == Sql::Chars && b.kind == Sql::Chars) return padded(a.chars, b.chars);
    if (a.kind == Sql::Time && b.kind == Sql::Time) return a.ms < b.ms ? -1 : a.ms > b.ms;
    ADD_FAILURE() << "a case compares values of different kinds";
    return 0;
}

// UNKNOWN when either is NULL, else whether the order of the two holds.
inline Truth compare(const Sql& a, const Sql& b, bool (*holds)(int)) {
    if (a.kind == Sql::Null || b.kind == Sql::Null) return U;
    return truth(holds(order(a, b)));
}
inline Truth eq(const Sql& a, const Sql& b) { return compare(a, b, [](int o) { return o == 0; }); }
inline Truth ne(const Sql& a, const Sql& b) { return compare(a, b, [](int o) { return o != 0; }); }
inline Truth lt(const Sql& a, const Sql& b) { return compare(a, b, [](int o) { return o < 0; }); }
inline Truth le(const Sql& a, const Sql& b) { return compare(a, b, [](int o) { return o <= 0; }); }
inline Truth gt(const Sql& a, const Sql& b) { return compare(a, b, [](int o) { return o > 0; }); }
inline Truth ge(const Sql& a, const Sql& b) { return compare(a, b, [](int o) { return o >= 0; }); }
inline Truth between(const Sql& v, const Sql& low, const Sql& high) { return ge(v, low) && le(v, high); }
inline Truth in(const Sql& v, const std::vector<Sql>& list) {
    Truth t = F;
    for (const Sql& item : list) t = t || eq(v, item);
    return t;
}
inline Truth is_null(const Sql& v) { return truth(v.kind == Sql::Null); }

// SQL's LIKE as the tests read it: % any text, _ one character (a UTF-8
// sequence), the escape character before a literal, letters in either case.
inline bool like_text(const std::string& s, size_t si, const std::string& p, size_t pi, char escape) {
    if (pi == p.size()) return si == s.size();
    if (p[pi] == '%') {
        for (size_t k = si; k <= s.size(); ++k)
            if (like_text(s, k, p, pi + 1, escape)) return true;
        return false;
    }
    if (si == s.size()) return false;
    if (p[pi] == '_') {
        size_t k = si + 1;
        if (static_cast<unsigned char>(s[si]) >= 0xC0)
            while (k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) ++k;
        return like_text(s, k, p, pi + 1, escape);
    }
    if (p[pi] == escape && pi + 1 < p.size()) ++pi;
    return std::toupper(static_cast<unsigned char>(s[si])) == std::toupper(static_cast<unsigned char>(p[pi])) &&
           like_text(s, si + 1, p, pi + 1, escape);
}
inline Truth like(const Sql& v, const std::string& pattern, char escape = 0) {
    return v.kind == Sql::Null ? U : truth(like_text(v.chars, 0, pattern, 0, escape));
}

} // namespace tv::testing::sql_truth
