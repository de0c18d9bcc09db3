// What the statement execution entry points share: compiling SQL text into
// the statement's parse and plan, dropping it again, the engine's results as
// ODBC return codes, and the jobs that run execution and fetching on a
// statement's worker thread.
#pragma once

#include "entry.h"

#include <string>

// 0, 1, 100 and -1 of the engine as SQL_SUCCESS, SQL_SUCCESS_WITH_INFO,
// SQL_NO_DATA and SQL_ERROR.
SQLRETURN engine_result(int rc);

// Releases the statement's text: its execution state, parse context, parse
// memory, plan and result description.
void free_parse(Statement* statement);

// Parses, validates and loads `text` (length bytes, or up to its terminator
// for SQL_NTS) as the statement's new text, replacing the old one. The
// caller has checked the arguments and the state. 0, 1 (the load warned) or
// -1 with the diagnostic posted and no text left. A syntax error carries
// `native_error`; `probe` marks the connection when the text is the
// application-catalog probe some applications send first.
int compile_text(Statement* statement, const SQLCHAR* text, SQLINTEGER length, int32_t native_error, bool probe);
// Statement text that is not UTF-8 is refused (22018, saying where, never
// echoing the bytes): its literals and names would become data and names
// as they are. True after posting.
bool refuse_invalid_text(ErrorHeader* diag, const std::string& text, int32_t native_error);

// The cores of the narrow and wide exports.
SQLRETURN prepare_internal(Statement* statement, const SQLCHAR* text, SQLINTEGER length);
SQLRETURN exec_direct_internal(Statement* statement, const SQLCHAR* text, SQLINTEGER length);
SQLRETURN native_sql_internal(Connection* connection, const SQLCHAR* in, SQLINTEGER in_length, SQLCHAR* out,
                              SQLINTEGER buffer_length, SQLINTEGER* out_length);
SQLRETURN get_cursor_name_internal(Statement* statement, SQLCHAR* name, SQLSMALLINT buffer_length,
                                   SQLSMALLINT* name_length);
SQLRETURN set_cursor_name_internal(Statement* statement, const SQLCHAR* name, SQLSMALLINT length);

// The asynchronous starters: the first call of an asynchronous function.
// Each returns what one poll found.
async_poll_result exec_direct_async(Statement* statement);
async_poll_result execute_async(Statement* statement);
async_poll_result fetch_async(Statement* statement);
async_poll_result fetch_scroll_async(Statement* statement, SQLSMALLINT orientation, SQLLEN offset);
async_poll_result set_pos_async(Statement* statement, SQLSETPOSIROW row, SQLUSMALLINT operation,
                                SQLUSMALLINT lock_type);

// The job routines, run on the worker.
void run_exec_direct_job(void* statement);
void run_execute_job(void* statement);
void run_fetch_job(void* statement);
void run_fetch_scroll_job(void* record);
void run_set_pos_job(void* record);
