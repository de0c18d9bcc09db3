// Internal helpers of the trace writer, for the library itself and its tests.
#pragma once

#include "tvsupp.h"

#include <cstdarg>
#include <string>

void tv_trace_set_mask(uint32_t mask);
uint32_t tv_trace_get_mask();
// Appends the trace header "[pid]file@line" padded to 30 characters and ':'.
void tv_trace_header(std::string& out, const char* source_file, int line);
// Expands a trace format with its ODBC-aware directives.
void tv_trace_expand(std::string& out, const char* format, va_list args);
