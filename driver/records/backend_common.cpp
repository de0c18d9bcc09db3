/*
 * Writes catalog values into caller buffers, formats diagnostic messages, and supplies handle
 * functions for back-ends without a server. The variadic entry points open and close the argument
 * list, and kdx_vformat turns it into text; kdx_service_post reaches it through kdx_vpost. The
 * value writers report the full length even when the buffer is missing or too small.
 */
#include "backend_common.h"

#include <cstdio>
#include <cstring>
#include <string>

int kdx_put_null(int64_t* out_length) {
    if (out_length) *out_length = SQL_NULL_DATA;
    return KDX_SUCCESS;
}

int kdx_put_text(std::string_view text, void* buffer, int64_t buffer_length, int64_t* out_length) {
    const int64_t n = static_cast<int64_t>(text.size());
    char* out = static_cast<char*>(buffer);
    if (out && buffer_length > 0) {
        // The strict comparison leaves room for the terminator: "abcd" in a 4-byte buffer copies 3
        // bytes, puts the NUL at index 3 and reports 4.
        const size_t copied = static_cast<size_t>(n < buffer_length ? n : buffer_length - 1);
        std::memcpy(out, text.data(), copied);
        out[copied] = '\0';
    }
    if (out_length) *out_length = n;
    return KDX_SUCCESS;
}

int kdx_put_int(int32_t value, void* buffer, int64_t buffer_length, int64_t* out_length) {
    if (buffer && buffer_length >= static_cast<int64_t>(sizeof value)) std::memcpy(buffer, &value, sizeof value);
    if (out_length) *out_length = sizeof value;
    return KDX_SUCCESS;
}

std::string kdx_vformat(const DiagState& state, va_list args) {
    // Formatting consumes an argument list, so the measuring pass uses a copy and leaves args for
    // the second.
    va_list measure;
    va_copy(measure, args);
    const int n = std::vsnprintf(nullptr, 0, state.format, measure);
    va_end(measure);
    std::string message(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    // The extra byte is the string's own terminator; a negative n, a formatting failure, gives an
    // empty message.
    if (n > 0) std::vsnprintf(message.data(), message.size() + 1, state.format, args);
    return message;
}

std::string kdx_format(DiagState state, ...) {
    va_list args;
    va_start(args, state);
    std::string message = kdx_vformat(state, args);
    va_end(args);
    return message;
}

void kdx_vpost(DALPostFn post, void* engine, const DiagState& state, int32_t native_error, const char* component,
               va_list args) {
    // The formatted text is a temporary that lives until post returns.
    if (post) post(engine, state, native_error, component, kdx_vformat(state, args).c_str());
}

void kdx_service_post(DALPostFn post, void* engine, DiagState state, ...) {
    va_list args;
    va_start(args, state);
    kdx_vpost(post, engine, state, 0, nullptr, args);
    va_end(args);
}

int32_t free_handle_block(KDXBackendHandle* handle) {
    std::free(handle);
    return KDX_SUCCESS;
}

int32_t connect_without_server(KDXBackendHandle*, con_str*, void*, char* out_text, int32_t) {
    if (out_text) out_text[0] = '\0';
    return KDX_SUCCESS;
}
