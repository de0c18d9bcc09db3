// What every back-end hands the engine the same way: catalog column values
// and diagnostics posted through the engine's service callback.
#pragma once

#include "dal.h"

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
