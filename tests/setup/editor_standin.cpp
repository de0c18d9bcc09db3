// Stands in for the schema editor: records its arguments, one to a line,
// and its standard input in the file TV_STANDIN_LOG names.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const char* log = std::getenv("TV_STANDIN_LOG");
    if (!log) return 2;
    FILE* out = std::fopen(log, "w");
    if (!out) return 2;
    for (int i = 1; i < argc; ++i) std::fprintf(out, "arg:%s\n", argv[i]);
    std::fprintf(out, "stdin:");
    for (int c; (c = std::getchar()) != EOF;) std::fputc(c, out);
    std::fclose(out);
    return 0;
}
