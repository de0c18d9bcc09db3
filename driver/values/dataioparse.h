// The date, time and interval literal parser: reads one ODBC escape
// ({d '...'}, {t '...'}, {ts '...'}, {INTERVAL ...}) into the fields of a
// date, time or timestamp, or into an interval value.
#pragma once

#include "handle_records.h"

// Laid out at its head as the SQL parser's ParseContext, so that the
// context free and error-text accessor of that parser serve this one too.
struct DatetimeParseContext {
    void* reserved;            // always null; a ParseContext's statement list
    mem_handle* memory;        // top-level: every node and value of the parses
    mem_handle* parent_memory; // holds the context itself
    char error_text[256];
    Value* result; // of the last successful parse
};

// What a parse is asked for; the output is an SQL_TIMESTAMP_STRUCT for the
// first three and a Value for an interval.
enum : int32_t {
    DATAIO_DATE = SQL_DATE,
    DATAIO_TIME = SQL_TIME,
    DATAIO_TIMESTAMP = SQL_TIMESTAMP,
    DATAIO_INTERVAL = 101,
};

// Results of parse_datetime_literal.
enum : int32_t {
    DATAIO_OK = 0,
    DATAIO_INVALID = -1, // not of the kind asked for, or a value that cannot be
    DATAIO_SYNTAX = 1,
    DATAIO_EXHAUSTED = 2, // memory for the parse ran out
};

DatetimeParseContext* datetime_parse_context_new(mem_handle* mem);
void datetime_parse_context_free(DatetimeParseContext* context);

// The text is read, never written. A date asked of a timestamp literal
// gives its date, a time its time, a timestamp of a date literal that date
// at midnight; a time literal gives no date or timestamp, a date literal no
// time. For an interval the output Value receives the type, lengths,
// precisions and datum of whatever literal was read (the caller checks its
// type) and keeps its own kind, owner and reference count. On failure
// error_text holds "<message> near '<token>'" (none for a literal of the
// wrong kind).
int parse_datetime_literal(DatetimeParseContext* context, const char* text, void* output, int32_t kind);
