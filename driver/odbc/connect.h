// The connect cores shared by the ANSI and wide entry points, and the
// prompt for missing settings through the setup library.
#pragma once

#include "odbc.h"

struct ConnectionSettings;

SQLRETURN connect_internal(Connection* connection, const SQLCHAR* server_name, SQLSMALLINT name_length,
                           const SQLCHAR* user_name, SQLSMALLINT user_length, const SQLCHAR* authentication,
                           SQLSMALLINT authentication_length);
SQLRETURN driver_connect_internal(Connection* connection, SQLHWND window, const SQLCHAR* in, SQLSMALLINT in_length,
                                  SQLCHAR* out, SQLSMALLINT out_size, SQLSMALLINT* out_length,
                                  SQLUSMALLINT completion);

// Refuses a connection string's keyword or value that is not well-formed
// UTF-8 with the state the connect calls give for its keyword: IM002 for
// the data source name, 28000 for the user name and password, 08001 for any
// other; SQL_SUCCESS or SQL_ERROR.
SQLRETURN refuse_ill_formed_keywords(Connection* connection, con_str* attributes);

// Empties the connection's keywords, whose values (the password among them)
// are cleared as they go: at disconnect, and when a connect fails without
// leaving a connection or a browse dialogue behind.
void forget_connection_keywords(Connection* connection);

// Fails the call with HY000 unless the system is supported; SQL_SUCCESS or
// SQL_ERROR.
SQLRETURN check_supported_os(Connection* connection);

// 0 when server and database are present, 100 when they are still missing
// or the user cancelled, -1 when no dialog could be shown (posted IM008).
int prompt_for_settings(con_str* attributes, SQLUSMALLINT completion, SQLHWND window, Connection* connection);
void settings_from_attributes(con_str* attributes, ConnectionSettings* settings, Connection* connection);
// `confirmed`: the record is what a person confirmed in the prompt, so an
// emptied field means empty, not the data source's stored value.
int settings_to_attributes(con_str* attributes, const ConnectionSettings* settings, Connection* connection,
                           bool confirmed = false);
// The setup library of the driver's odbcinst.ini entry, loaded from exactly
// the path its Setup value gives; null with the reason in `why`.
void* open_setup_library(char* why, size_t why_size);
// The dialog's result: 0 confirmed, 100 cancelled, -1 no dialog (posted).
int prompt_with_setup_library(Connection* connection, SQLHWND window, ConnectionSettings* settings);
