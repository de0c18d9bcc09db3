// A stand-in for the DSN setup library's prompt, for tests only. It records
// each call in the file TV_FAKE_SETUP_LOG names, fills the server and the
// database from TV_FAKE_SETUP_SERVER and TV_FAKE_SETUP_DATABASE when they
// are set, and cancels when TV_FAKE_SETUP_RESULT is "cancel".
#include "connection_settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

template <size_t N>
void fill(char (&field)[N], const char* variable) {
    if (const char* value = std::getenv(variable)) std::snprintf(field, N, "%s", value);
}

} // namespace

extern "C" __attribute__((visibility("default"))) int dsn_complete_info(void*, void* window,
                                                                        ConnectionSettings* settings) {
    if (const char* log = std::getenv("TV_FAKE_SETUP_LOG")) {
        if (FILE* out = std::fopen(log, "a")) {
            // Never the passwords: only whether one was handed over.
            std::fprintf(out, "window=%p dsn=%s server=%s database=%s user=%s password=%s\n", window,
                         settings->dsn, settings->server, settings->database, settings->user,
                         settings->password[0] ? "(given)" : "(none)");
            std::fclose(out);
        }
    }
    const char* result = std::getenv("TV_FAKE_SETUP_RESULT");
    if (result && !std::strcmp(result, "cancel")) return 100;
    fill(settings->server, "TV_FAKE_SETUP_SERVER");
    fill(settings->database, "TV_FAKE_SETUP_DATABASE");
    settings->dsn[0] = '\0';
    return 0;
}
