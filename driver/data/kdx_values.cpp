/*
 * Writes column values, posts diagnostics and handles blocks for back-ends without a server. Null
 * pointers for the buffer, length, callback or output text are skipped, and the functions with a
 * status still report success.
 */
#include "kdx_values.h"

#include <cstring>

int kdx_put_null(int64_t* out_length) {
    if (out_length) *out_length = SQL_NULL_DATA;
    return KDX_SUCCESS;
}

int kdx_put_text(std::string_view text, void* buffer, int64_t buffer_length, int64_t* out_length) {
    const int64_t n = static_cast<int64_t>(text.size());
    char* out = static_cast<char*>(buffer);
    if (out && buffer_length > 0) {
        // A text of 5 characters in a 5-byte buffer is cut to 4 plus the terminator, with 5 as out
        // length; 6 bytes hold it whole.
        const size_t copied = static_cast<size_t>(n < buffer_length ? n : buffer_length - 1);
        std::memcpy(out, text.data(), copied);
        out[copied] = '\0';
    }
    if (out_length) *out_length = n;
    return KDX_SUCCESS;
}

int kdx_put_int(int32_t value, void* buffer, int64_t buffer_length, int64_t* out_length) {
    // A buffer under 4 bytes stays unwritten, yet the length is still set.
    if (buffer && buffer_length >= static_cast<int64_t>(sizeof value)) std::memcpy(buffer, &value, sizeof value);
    if (out_length) *out_length = sizeof value;
    return KDX_SUCCESS;
}

void kdx_service_post(DALServiceFn service, void* engine, const char* sqlstate, const char* message) {
    if (!service) return;
    DALServiceRequest request{};
    request.post_error.engine_handle = engine;
    request.post_error.sqlstate = sqlstate;
    request.post_error.message = message;
    service(DAL_SVC_POST_ERROR, &request);
}

int32_t free_handle_block(void* handle) {
    std::free(handle);
    return KDX_SUCCESS;
}

int32_t connect_without_server(void*, con_str*, void*, char* out_text, int32_t) {
    if (out_text) out_text[0] = '\0';
    return KDX_SUCCESS;
}
