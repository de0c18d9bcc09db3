// The LIKE engine: a pattern compiled once into the operation string the
// matcher reads (1 c a character, compared case-blind; 2 any one
// character; 3 the end of the value; 4 any string), the match of a value
// against it, and the pattern's literal prefix as a range the back-end can
// be handed in place of the LIKE itself.
//
// Only `%` and `_` are wildcards, and an escape character exists only when
// the statement names one (ESCAPE 'c' or {escape 'c'}): `*`, `?` and `\`
// are ordinary characters of a pattern, as SQL has them.
#include "evaluate.h"
#include "exec_services.h"
#include "like.h"
#include "sql92parse.h"
#include "unicode.h"

#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

Value* pattern_of(LikeNode* node, eval_context* context) {
    if (!context) {
        Node* p = node->pattern;
        return p && p->kind == NODE_VALUE ? node_cast<Value>(p) : nullptr;
    }
    return eval_expr(node->pattern, context, nullptr, nullptr, 0);
}

// The escape character: none (-1) without an ESCAPE clause; -2 when the
// clause does not name exactly one character, which no pattern compiles
// with.
int escape_of(const LikeNode* node) {
    const Node* e = node->escape;
    if (!e) return -1;
    if (e->kind != NODE_VALUE) return -2;
    const Value* v = node_cast<Value>(e);
    if (v->null_indicator || v->type != VT_STRING) return -2;
    const std::string_view text = string_value_text(v);
    if (text.size() != 1) return -2;
    return static_cast<unsigned char>(text[0]);
}

unsigned char fold(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c; }

// Bytes of the character that starts at s[i], so that `_` stands for one
// character of a text whatever its encoded length, as the text functions
// count them.
size_t character_length(std::string_view s, size_t i) { return utf8_char_bytes(s.data() + i, s.size() - i); }

} // namespace

int like_compile(LikeNode* node, mem_handle* mem, eval_context* ctx) {
    if (!node || !mem) return EXEC_ERROR;
    const int escape = escape_of(node);
    if (escape == -2) return EXEC_ERROR;
    Value* pattern = pattern_of(node, ctx);
    if (!pattern) return EXEC_ERROR;
    auto release = [&] {
        if (ctx) release_value(pattern->owner ? pattern->owner : ctx->mem, pattern);
    };
    if (pattern->null_indicator || pattern->type == VT_NULL) {
        Value* compiled = NewValue(mem, 0);
        if (!compiled) return release(), -1;
        compiled->type = VT_STRING;
        compiled->null_indicator = -1;
        node->compiled = compiled;
        return release(), 0;
    }
    std::string long_pattern;
    std::string_view text;
    if (pattern->type == VT_STRING) {
        text = string_value_text(pattern);
    } else if (pattern->type == VT_LONG_STRING) {
        long_pattern = long_value_text(pattern);
        text = long_pattern;
    } else {
        return release(), -1;
    }
    const size_t n = text.size();
    if (n > (INT32_MAX - 2) / 2) return release(), -1;
    // Room for two bytes per character, the end operation and a terminator;
    // the recorded length is without the terminator.
    Value* compiled = NewValue(mem, static_cast<int32_t>(2 * n + 2));
    if (!compiled) return release(), -1;
    char* out = compiled->data.text;
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (escape >= 0 && static_cast<unsigned char>(c) == escape) {
            if (i + 1 >= n) {
                release_value(mem, compiled);
                return release(), -1;
            }
            out[k++] = LIKE_CHAR;
            out[k++] = text[++i];
        } else if (c == '%') {
            out[k++] = LIKE_ANY;
        } else if (c == '_') {
            out[k++] = LIKE_ONE;
        } else {
            out[k++] = LIKE_CHAR;
            out[k++] = c;
        }
    }
    if (n) out[k++] = LIKE_END;
    out[k] = '\0';
    compiled->type = VT_STRING;
    compiled->length = static_cast<int32_t>(2 * n + 1);
    compiled->data_length = static_cast<int32_t>(k);
    node->compiled = compiled;
    return release(), 0;
}

bool like_match_text(std::string_view s, std::string_view ops) {
    // One pass with one resumption point: after a failure the last `%`
    // takes one more character and the rest of the pattern is tried from
    // there. Earlier `%`s never need to take more, since anything they
    // could take the last one takes too; so a pattern of many `%` costs at
    // most the text's length times the pattern's, never an exponent.
    constexpr size_t none = std::string_view::npos;
    size_t si = 0, pi = 0;
    size_t resume_pi = none, resume_si = 0;
    for (;;) {
        bool ok;
        if (pi < ops.size() && ops[pi] == LIKE_ANY) {
            while (pi < ops.size() && ops[pi] == LIKE_ANY) ++pi;
            resume_pi = pi;
            resume_si = si;
            continue;
        }
        if (pi >= ops.size() || ops[pi] == LIKE_END) {
            if (si == s.size()) return true;
            ok = false;
        } else if (ops[pi] == LIKE_ONE) {
            ok = si < s.size();
            if (ok) {
                si += character_length(s, si);
                ++pi;
            }
        } else if (ops[pi] == LIKE_CHAR && pi + 1 < ops.size()) {
            ok = si < s.size() && fold(static_cast<unsigned char>(s[si])) == fold(static_cast<unsigned char>(ops[pi + 1]));
            if (ok) {
                ++si;
                pi += 2;
            }
        } else {
            ++pi; // no operation of this engine
            continue;
        }
        if (ok) continue;
        if (resume_pi == none || resume_si >= s.size()) return false;
        resume_si += character_length(s, resume_si);
        si = resume_si;
        pi = resume_pi;
    }
}

int like_match(const LikeNode* like_node, Value* value) {
    const Value* compiled = like_node ? like_node->compiled : nullptr;
    if (!compiled || compiled->null_indicator || !value || value->null_indicator) return 0;
    const std::string_view ops(compiled->data.text ? compiled->data.text : "",
                               compiled->data.text ? std::strlen(compiled->data.text) : 0);
    if (value->type == VT_LONG_STRING) {
        return like_match_text(long_value_text(value), ops) ? 1 : 0;
    }
    if (value->type != VT_STRING) {
        char buffer[1024] = "";
        return like_match_text(value_as_text(value, buffer, sizeof buffer), ops) ? 1 : 0;
    }
    return like_match_text(string_value_text(value), ops) ? 1 : 0;
}

namespace {

// The leading literal characters of the pattern that every matching text
// starts with byte for byte. The match folds a-z to upper case, so a letter
// ends the prefix: 'ab%' also matches 'AB...', which a byte range from 'ab'
// would lose. The prefix stops at the first wildcard too.
size_t exact_prefix(const LikeNode* like_node, char* buffer, size_t capacity, bool letters = false) {
    const Value* compiled = like_node ? like_node->compiled : nullptr;
    size_t n = 0;
    if (compiled && !compiled->null_indicator && compiled->data.text) {
        for (const char* op = compiled->data.text; n < capacity && op[0] == LIKE_CHAR && op[1]; op += 2) {
            const unsigned char c = static_cast<unsigned char>(op[1]);
            if (!letters && (fold(c) != c || (c >= 'A' && c <= 'Z'))) break;
            buffer[n++] = static_cast<char>(c);
        }
    }
    buffer[n] = '\0'; // the callers keep a byte for it beyond capacity
    return n;
}

} // namespace

int32_t like_prefix_low(const LikeNode* like_node, char* buffer, int32_t capacity) {
    if (!buffer || capacity <= 0) return 0;
    return static_cast<int32_t>(exact_prefix(like_node, buffer, static_cast<size_t>(capacity) - 1));
}

int32_t like_literal_prefix(const LikeNode* like_node, char* buffer, int32_t capacity) {
    if (!buffer || capacity <= 0) return 0;
    return static_cast<int32_t>(exact_prefix(like_node, buffer, static_cast<size_t>(capacity) - 1, true));
}

int32_t like_prefix_high(const LikeNode* like_node, char* buffer, int32_t capacity) {
    if (!buffer || capacity <= 0) return 0;
    size_t n = exact_prefix(like_node, buffer, static_cast<size_t>(capacity) - 1);
    // The least text above every text with the prefix: the last byte that
    // can grow grows and what follows it goes (a byte 0xFF cannot grow).
    // A prefix of nothing but 0xFF bytes has no such text: 0, no bound.
    while (n > 0 && static_cast<unsigned char>(buffer[n - 1]) == 0xFF) --n;
    if (n > 0) buffer[n - 1] = static_cast<char>(static_cast<unsigned char>(buffer[n - 1]) + 1);
    buffer[n] = '\0';
    return static_cast<int32_t>(n);
}
