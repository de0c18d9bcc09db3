// The cores behind the attribute and descriptor exports, for the ODBC 2 and
// wide-character entries that share them.
#pragma once

#include "odbc.h"

SQLRETURN set_env_attr_internal(Environment* environment, SQLINTEGER attribute, SQLINTEGER value);

// Text attributes: `value` is 8-bit text of `string_length` bytes (SQL_NTS:
// up to its terminator).
SQLRETURN set_connect_attr_internal(Connection* connection, SQLINTEGER attribute, SQLPOINTER value,
                                    SQLINTEGER string_length);
// The guard flags of a call that sets the connection attribute.
unsigned connect_attr_entry_flags(SQLINTEGER attribute);
// True for the attributes whose value is a text.
bool is_text_attribute(SQLINTEGER attribute);
// `text_flag`, when given, is set to 1 when the answer was a text.
SQLRETURN get_connect_attr_internal(Connection* connection, SQLINTEGER attribute, SQLPOINTER value,
                                    SQLINTEGER buffer_length, SQLINTEGER* string_length, int* text_flag);

SQLRETURN set_stmt_attr_internal(Statement* statement, SQLINTEGER attribute, SQLPOINTER value);
SQLRETURN get_stmt_attr_internal(Statement* statement, SQLINTEGER attribute, SQLPOINTER value,
                                 SQLINTEGER buffer_length, SQLINTEGER* string_length);

// The statement attributes that live in the statement record itself, stored
// as SQLSetStmtAttr stores them (with the cursor-type rule). Also how a
// connection keeps them in its template statement. False for any other
// attribute, nothing changed.
bool store_statement_field(Statement* statement, SQLINTEGER attribute, SQLPOINTER value);

SQLRETURN get_desc_field_internal(Descriptor* descriptor, SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                                  SQLINTEGER buffer_length, SQLINTEGER* string_length, int* text_flag);
SQLRETURN set_desc_field_internal(Descriptor* descriptor, SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value);
SQLRETURN get_desc_rec_internal(Descriptor* descriptor, SQLSMALLINT record, SQLCHAR* name, SQLSMALLINT buffer_length,
                                SQLSMALLINT* name_length, SQLSMALLINT* type, SQLSMALLINT* subtype, SQLLEN* length,
                                SQLSMALLINT* precision, SQLSMALLINT* scale, SQLSMALLINT* nullable);
