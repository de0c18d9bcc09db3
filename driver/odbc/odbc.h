// The ODBC interface's chief header: the handle records and the ODBC
// layer's own calls on them.
#pragma once

#include "descriptors.h"
#include "handle_records.h"

// Handle records and allocation. Callers hold the connection's lock.
// A new statement on the connection, listed among its statements; a
// failure is posted on the connection.
SQLRETURN alloc_stmt(Connection* connection, SQLHANDLE* output);
SQLRETURN free_stmt_handle(Statement* statement);
// Frees a statement whatever its state, without a state transition (the
// statement sweep of SQLDisconnect). Its worker, if any, has ended before
// anything it may touch goes.
void discard_statement(Statement* statement);
// Ends the statement's worker thread, waiting for a job in progress.
void stop_worker(Statement* statement);
int init_env(Environment* environment);
int init_dbc(Connection* connection);
int init_stmt(Statement* statement, Connection* connection);
int alloc_desc(Connection* connection, Statement* statement, Descriptor** out, int32_t implicit);
void init_desc(Descriptor* descriptor, int32_t role);
int release_env(Environment* environment);
int release_stmt(Statement* statement);
int free_desc(Descriptor* descriptor);
void async_worker(void* statement);
void post_async_job(Statement* statement, int32_t job_id, void* job_data, job_routine_fn routine);
void fill_driver_services(DriverServices* services);
SQLRETURN bind_parameter_internal(Statement* statement, SQLUSMALLINT number, SQLSMALLINT io_type, SQLSMALLINT c_type,
                                  SQLSMALLINT sql_type, SQLULEN column_size, SQLSMALLINT decimal_digits,
                                  SQLPOINTER value, SQLLEN buffer_length, SQLLEN* length_or_indicator);
// The same with SQLBindParameter's state checks around it, for the exports
// that bind parameters.
SQLRETURN bind_parameter_checked(Statement* statement, SQLUSMALLINT number, SQLSMALLINT io_type, SQLSMALLINT c_type,
                                 SQLSMALLINT sql_type, SQLULEN column_size, SQLSMALLINT decimal_digits,
                                 SQLPOINTER value, SQLLEN buffer_length, SQLLEN* length_or_indicator);
