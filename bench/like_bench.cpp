// LIKE over long texts: the time to match patterns of many % against texts
// of growing length, and the ratio of each step to the previous one. A
// matcher linear in the text shows ratios near 2 for each doubling; one
// that backtracks over every % grows far faster (already at a few
// thousand characters it would not finish).
//
// like_bench [largest text length]   (defaults to 262144, doubling from 4096)
#include "exec_services.h"
#include "like.h"
#include "sql92parse.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

Value* text_value(mem_handle* mem, const std::string& text) {
    Value* v = NewValue(mem, static_cast<int32_t>(text.size()) + 1);
    v->type = VT_STRING;
    v->length = static_cast<int32_t>(text.size());
    std::memcpy(v->data.text, text.c_str(), text.size() + 1);
    return v;
}

LikeNode* compiled(mem_handle* mem, const std::string& pattern) {
    auto* node = static_cast<LikeNode*>(newNode(sizeof(LikeNode), PN_LIKE, mem));
    node->pattern = reinterpret_cast<Node*>(text_value(mem, pattern));
    if (like_compile(node, mem, nullptr) != 0) {
        std::fprintf(stderr, "pattern %s does not compile\n", pattern.c_str());
        std::exit(1);
    }
    return node;
}

} // namespace

int main(int argc, char** argv) {
    const long largest = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 262144;
    mem_handle* mem = tv_mem_alloc_handle(nullptr);
    std::string many;
    for (int i = 0; i < 30; ++i) many += "%a";
    const struct {
        const char* name;
        std::string pattern;
        char fill;
    } patterns[] = {
        {"30 x '%a', then '%b' (no match)", many + "%b", 'a'},
        {"30 x '%a', then '%' (match)", many + "%", 'a'},
        {"'%abc%abd%' over 'ab' repeated", "%abc%abd%", 'b'},
    };
    for (const auto& p : patterns) {
        LikeNode* like = compiled(mem, p.pattern);
        std::printf("%s\n%10s %12s %8s %6s\n", p.name, "length", "ms/match", "ratio", "match");
        double previous = 0;
        for (long n = 4096; n <= largest; n *= 2) {
            std::string text(static_cast<size_t>(n), p.fill);
            if (p.fill == 'b')
                for (long i = 0; i < n; i += 2) text[static_cast<size_t>(i)] = 'a';
            Value* v = text_value(mem, text);
            int matched = 0;
            const int rounds = 5;
            const auto start = std::chrono::steady_clock::now();
            for (int r = 0; r < rounds; ++r) matched = like_match(like, v);
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / rounds;
            if (previous > 0) std::printf("%10ld %12.3f %8.2f %6d\n", n, ms, ms / previous, matched);
            else std::printf("%10ld %12.3f %8s %6d\n", n, ms, "-", matched);
            previous = ms;
            release_value(mem, v);
        }
        std::printf("\n");
    }
    tv_mem_release_handle(mem);
    return 0;
}
