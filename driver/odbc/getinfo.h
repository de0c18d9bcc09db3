// The driver's answers to SQLGetInfo, for the exports and for the engine.
#pragma once

#include "odbc.h"

// The answer of SQLGetInfo. `text_flag`, when given, is set to 1 when the
// answer was a text (the wide form widens it).
SQLRETURN get_info_internal(Connection* connection, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT buffer_length,
                            SQLSMALLINT* length, int* text_flag);
// DriverServices slot 29.
int service_get_info(Connection* connection, int32_t type, void* value, int32_t buffer_length, int16_t* length);
