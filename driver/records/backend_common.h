// What the back-ends do the same way: catalog column values, diagnostics
// posted through the engine's service callback, and the handle blocks of
// the two back-ends without a server.
#pragma once

#include "kdx_interface.h"

#include <cstdarg>
#include <cstdlib>
#include <string>
#include <string_view>

// A text is copied with its terminator when it fits and cut to the buffer
// less one byte otherwise; the out length is always the text's full length,
// so that a caller can tell a cut text. An integer is written as 32 bits
// (out length 4); NULL is an out length of SQL_NULL_DATA. All return
// KDX_SUCCESS.
int kdx_put_text(std::string_view text, void* buffer, int64_t buffer_length, int64_t* out_length);
int kdx_put_int(int32_t value, void* buffer, int64_t buffer_length, int64_t* out_length);
int kdx_put_null(int64_t* out_length);

// Posts `state` on the engine handle through the back-end's typed post, its
// format filled from the arguments; nothing without a post. Outside text is
// only ever an argument.
void kdx_vpost(DALPostFn post, void* engine, const DiagState& state, int32_t native_error, const char* component,
               va_list args);
// The message of `state`, its format filled from the arguments.
std::string kdx_vformat(const DiagState& state, va_list args);
std::string kdx_format(DiagState state, ...);
void kdx_service_post(DALPostFn post, void* engine, DiagState state, ...);

// A handle block with the engine connection, service callback and post
// (fields `engine`, `service` and `post`), zero-filled otherwise; freed with
// free_handle_block. KDX_ERROR when memory ran out.
template <typename Handle>
int32_t alloc_handle_block(Connection* engine, DALServiceFn service, DALPostFn post, Handle** out) {
    Handle* h = static_cast<Handle*>(std::calloc(1, sizeof(Handle)));
    if (!h) return KDX_ERROR;
    h->engine = engine;
    h->service = service;
    h->post = post;
    *out = h;
    return KDX_SUCCESS;
}
int32_t free_handle_block(KDXBackendHandle* handle);
// The connect of a back-end with nothing to connect to: no output text.
int32_t connect_without_server(KDXBackendHandle* handle, con_str* keywords, void* window, char* out_text,
                               int32_t out_size);
