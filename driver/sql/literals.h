// Literal makers: the token texts of literals become value nodes (Values),
// and the parameter marker node is made here too. Also the item-name
// accessors that tell which column a select item or column reference
// stands for.
#pragma once

#include "tvsupp.h"

#include <sql.h>
#include <sqlext.h>


// Literal classes of make_literal.
enum LiteralClass : int32_t {
    LIT_USER = 2,
    LIT_STRING = 3,
    LIT_BIT = 4,
    LIT_HEX = 5,
    LIT_DATE = 6,
    LIT_TIME = 7,
    LIT_TIMESTAMP = 8,
    LIT_CURRENT_TIMESTAMP = 10,
    LIT_CURRENT_TIME = 11,
    LIT_CURRENT_DATE = 12,
    LIT_HASH = 13,
    LIT_BOOLEAN = 14, // the text is "1" for true
    LIT_IDENTITY = 15,
};

struct IntervalFieldsNode;
struct IntervalQualifierNode;
struct ParamMarkerNode;
struct Node;

ParamMarkerNode* make_parameter_marker(int32_t ordinal, mem_handle* mem);
// Null when the text does not form a literal of its class (a date that is
// not in the calendar, a time out of range, a class that does not exist).
Value* make_literal(int32_t literal_class, const char* text, mem_handle* mem);
// Null when the digits do not fit an exact numeric.
Value* make_exact_numeric(const char* integer_digits, const char* fraction_digits, mem_handle* mem);
Value* make_integer_literal(const char* digits, mem_handle* mem);
// Null when the text is beyond the range of a double.
Value* make_approximate_numeric(const char* text, mem_handle* mem);
Value* make_null_literal(mem_handle* mem);
Value* make_current_time_value(int32_t literal_class, int32_t precision, mem_handle* mem);
Value* make_interval_literal(char sign, const IntervalFieldsNode* fields, const IntervalQualifierNode* qualifier,
                             mem_handle* mem);
int check_interval_precision(const Value* value);

// The column, table, schema, link and catalog a select item, column
// reference or set function stands for; null when it has none.
const char* item_column_name(const Node* node);
const char* item_table_name(const Node* node);
const char* item_schema_name(const Node* node);
const char* item_link_name(const Node* node);
const char* item_catalog_name(const Node* node);
