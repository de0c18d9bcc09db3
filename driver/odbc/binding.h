// The cores behind the binding and description exports, for the ODBC 2,
// wide-character and catalog code that share them.
#pragma once

#include "odbc.h"
#include "type_catalogue.h"

// `text_flag`, when given, is set to 1 when the answer was a text.
SQLRETURN col_attribute_internal(Statement* statement, SQLUSMALLINT column, SQLUSMALLINT field,
                                 SQLPOINTER character_attribute, SQLSMALLINT buffer_length,
                                 SQLSMALLINT* string_length, SQLLEN* numeric_attribute, int* text_flag);
// A result column's size and digits as SQLDescribeCol gives them.
SQLULEN described_column_size(const DescriptorRecord& record, SQLSMALLINT* digits);
SQLRETURN describe_col_internal(Statement* statement, SQLUSMALLINT column, SQLCHAR* name, SQLSMALLINT buffer_length,
                                SQLSMALLINT* name_length, SQLSMALLINT* data_type, SQLULEN* column_size,
                                SQLSMALLINT* decimal_digits, SQLSMALLINT* nullable);
SQLRETURN get_data_internal(Statement* statement, SQLUSMALLINT column, SQLSMALLINT target_type, SQLPOINTER target,
                            SQLLEN buffer_length, SQLLEN* length_or_indicator);
