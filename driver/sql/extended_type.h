// The types of what a statement writes: the functions that give the type of a
// declared data type, a literal, a function call, a set function, CASE, or
// any expression, on top of the type catalogue.
#pragma once

#include "type_catalogue.h"

#include <cstdint>

struct Node;
struct Value;
struct Statement;
struct DescriptorRecord;
struct ValidationContext;
struct DataTypeNode;
struct FunctionNode;
struct SetFunctionNode;
struct CaseNode;

// The functions below leave out as it was for what they do not know, so
// callers start from a record they have initialised. None posts anything.
void data_type_info(const DataTypeNode* node, TypeInfo* out);
void interval_value_type(const Value* value, TypeInfo* out);
void function_result_type(const FunctionNode* node, ValidationContext* context, TypeInfo* out);
void set_function_type(SetFunctionNode* node, ValidationContext* context, TypeInfo* out);
void case_result_type(const CaseNode* node, ValidationContext* context, TypeInfo* out);
// context may be none; datetime literals then take the ODBC 3 codes.
void expression_type_info(const Node* expression, ValidationContext* context, TypeInfo* out);

// Resets a descriptor record's type fields for a new concise type (an SQL or
// C type code). The version is not used.
int set_desc_concise_type(int32_t type, DescriptorRecord* record, int32_t odbc_version);

// The value cast to the type by the engine's cast service (DriverServices
// cast_value), which receives the type as a data type node (kind 134) with its
// precision clause; none for a missing value.
Value* cast_to_type_info(Value* value, const TypeInfo* type, Statement* statement);
