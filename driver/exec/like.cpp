// Compilation of LIKE patterns into the operation string the matcher reads:
// 1 c a character (compared case-blind), 2 any one character, 3 the end of
// the value, 4 any string.
#include "exec_services.h"
#include "sql92parse.h"

#include <climits>
#include <cstring>

namespace {

Value* pattern_of(LikeNode* node, eval_context* context) {
    if (!context) {
        Node* p = node->pattern;
        return p && p->kind == NODE_VALUE ? node_cast<Value>(p) : nullptr;
    }
    if (!context->evaluate) return nullptr;
    return context->evaluate(node->pattern, context, nullptr, nullptr, 0);
}

char escape_of(const LikeNode* node) {
    const Node* e = node->escape;
    if (!e || e->kind != NODE_VALUE) return '\\';
    const Value* v = node_cast<Value>(e);
    const char* text = v->null_indicator ? nullptr : get_string_from_value(v);
    return text && text[0] ? text[0] : '\\';
}

} // namespace

int like_compile(void* like_node, mem_handle* mem, void* context) {
    LikeNode* node = node_cast<LikeNode>(like_node);
    eval_context* ctx = static_cast<eval_context*>(context);
    if (!node || node->kind != PN_LIKE || !mem) return -1;
    Value* pattern = pattern_of(node, ctx);
    if (!pattern) return -1;
    auto release = [&] {
        if (ctx) release_value(ctx->mem, pattern);
    };
    if (pattern->null_indicator || pattern->type == VT_NULL) {
        Value* compiled = NewValue(mem, 0);
        if (!compiled) return release(), -1;
        compiled->type = VT_STRING;
        compiled->null_indicator = -1;
        node->compiled = compiled;
        return release(), 0;
    }
    if (pattern->type != VT_STRING) return release(), -1;
    const char* text = get_string_from_value(pattern);
    const size_t n = text ? std::strlen(text) : 0;
    if (n > (INT32_MAX - 2) / 2) return release(), -1;
    const char escape = escape_of(node);
    // Room for two bytes per character, the end operation and a terminator;
    // the recorded length is without the terminator.
    Value* compiled = NewValue(mem, static_cast<int32_t>(2 * n + 2));
    if (!compiled) return release(), -1;
    char* out = compiled->data.text;
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '%' || c == '*') {
            out[k++] = LIKE_ANY;
        } else if (c == '_' || c == '?') {
            out[k++] = LIKE_ONE;
        } else if (c == escape) {
            if (i + 1 >= n) {
                release_value(mem, compiled);
                return release(), -1;
            }
            out[k++] = LIKE_CHAR;
            out[k++] = text[++i];
        } else {
            out[k++] = LIKE_CHAR;
            out[k++] = c;
        }
    }
    if (n) out[k++] = LIKE_END;
    out[k] = '\0';
    compiled->type = VT_STRING;
    compiled->length = static_cast<int32_t>(2 * n + 1);
    node->compiled = compiled;
    return release(), 0;
}
