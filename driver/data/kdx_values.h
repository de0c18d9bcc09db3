// What the back-ends do the same way: catalog column values, diagnostics
// posted through the engine's service callback, and the handle blocks of
// the two back-ends without a server.
#pragma once

#include "dal.h"

#include <cstdlib>
#include <string_view>

// A text is copied with its terminator when it fits and cut to the buffer
// less one byte otherwise; the out length is always the text's full length,
// so that a caller can tell a cut text. An integer is written as 32 bits
// (out length 4); NULL is an out length of SQL_NULL_DATA. All return
// KDX_SUCCESS.
int kdx_put_text(std::string_view text, void* buffer, int64_t buffer_length, int64_t* out_length);
int kdx_put_int(int32_t value, void* buffer, int64_t buffer_length, int64_t* out_length);
int kdx_put_null(int64_t* out_length);

// Posts a diagnostic on the engine handle; nothing without a callback.
void kdx_service_post(DALServiceFn service, void* engine, const char* sqlstate, const char* message);

// A handle block with the engine connection and service callback (fields
// `engine` and `service`), zero-filled otherwise; freed with
// free_handle_block. KDX_ERROR when memory ran out.
template <typename Handle>
int32_t alloc_handle_block(Connection* engine, DALServiceFn service, Handle** out) {
    Handle* h = static_cast<Handle*>(std::calloc(1, sizeof(Handle)));
    if (!h) return KDX_ERROR;
    h->engine = engine;
    h->service = service;
    *out = h;
    return KDX_SUCCESS;
}
int32_t free_handle_block(void* handle);
// The connect of a back-end with nothing to connect to: no output text.
int32_t connect_without_server(void* handle, con_str* keywords, void* window, char* out_text, int32_t out_size);
