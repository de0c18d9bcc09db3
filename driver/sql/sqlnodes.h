// The parse nodes, plan nodes and validation state that expression typing
// reads. Every node is a kind-tagged record made with newNode; fields marked
// (V) are written by validation.
#pragma once

#include "tvsupp.h"
#include "extended_type.h"
#include "functions.h"

#include <csetjmp>
#include <cstdint>

struct Statement;
struct KDXColumnInfo;
struct PlanQuery;
struct PlanTable;
struct PlanSelectItem;
struct PlanSetFunction;
struct ParseContext;

enum SqlNodeKind : int32_t {
    NODE_IDENTIFIER = 121,
    NODE_QUERY_SPEC = 122,
    NODE_DERIVED_COLUMN = 130,
    NODE_COLUMN_REF = 132,
    NODE_DATA_TYPE = 134,
    NODE_PRECISION = 139,
    NODE_CAST = 142,
    NODE_FUNCTION_CALL = 143,
    NODE_SET_FUNCTION = 144,
    NODE_TRIM = 145,
    NODE_OPERATOR = 152,
    NODE_LIST = 153,
    NODE_CASE = 157,
    NODE_NULLIF = 158,
    NODE_COALESCE = 159,
    NODE_WHEN = 160,
    NODE_PLAN_QUERY = 400,
    NODE_PLAN_TABLE = 401,
    NODE_PLAN_SELECT_ITEM = 402,
    NODE_PLAN_SET_FUNCTION = 406,
};

// Operator node classes.
enum OperatorClass : int32_t {
    OPERATOR_NOT = 1,
    OPERATOR_AND = 2,
    OPERATOR_OR = 3,
    OPERATOR_ARITHMETIC = 4, // arithmetic and comparisons
};

struct Identifier { // 121
    int32_t kind;
    char* text;
    int32_t delimited;
};

struct NodeList { // 153
    int32_t kind;
    List* list;
};

struct DerivedColumn { // 130, one select-list item
    int32_t kind;
    Node* expression;
    Identifier* alias;
    Node* table_name; // t.* items
};

struct ColumnRef { // 132
    int32_t kind;
    Identifier* link;
    Identifier* schema;
    Identifier* catalog;
    Identifier* table;
    Identifier* column;
    KDXColumnInfo* column_entry;  // (V) a base-table column
    PlanSelectItem* select_item;  // (V) an alias, or a join operand's item
    PlanQuery* source_query;      // (V) derived table, join operand or enclosing query
    int32_t outer_reference;      // (V)
    int32_t column_position;      // (V) index in the source query's items for a derived table
    int32_t table_position;       // (V)
    Node* join_operand;           // (V)
    int32_t join_side;            // (V)
    int32_t rewrite_mark;         // (V)
};

struct PrecisionClause { // 139
    int32_t kind;
    int32_t precision;
    int32_t scale;
};

struct DataType { // 134
    int32_t kind;
    int32_t sql_type;
    int32_t length;    // length, precision, or leading precision of an interval
    int32_t fraction;  // fractional-seconds precision of DAY/HOUR/MINUTE TO SECOND
    int32_t is_signed;
    int32_t spare;
    int32_t auto_number;
    PrecisionClause* precision;
};

struct CastExpr { // 142
    int32_t kind;
    Node* operand;
    DataType* target;
};

struct FunctionCall { // 143
    int32_t kind;
    int32_t function;
    NodeList* arguments;
    Node* operands[3]; // of the SQL-92 forms
    const ScalarFunction* entry;
};

enum SetFunctionCode : int32_t {
    SET_COUNT = 1,
    SET_MAX = 2,
    SET_MIN = 3,
    SET_SUM = 4,
    SET_AVG = 5,
    SET_COUNT_STAR = 6,
    SET_FIRST = 7,
    SET_LAST = 8,
};

struct SetFunction { // 144
    int32_t kind;
    int32_t function;
    int32_t distinct;
    ColumnRef* distinct_column;
    Node* argument;
    PlanSetFunction* aggregate; // (V)
    int32_t result_type;        // (V)
};

struct TrimSpec { // 145
    int32_t kind;
    int32_t mode;
    Node* trim_character;
    Node* source;
};

struct OperatorExpr { // 152
    int32_t kind;
    int32_t op_class;
    int32_t op;
    Node* left; // none for unary minus
    Node* right;
    int32_t always_true;
};

struct CaseExpr { // 157
    int32_t kind;
    Node* operand;
    NodeList* whens; // of WhenClause
    Node* else_result;
    int32_t result_type; // (V)
};

struct NullIfExpr { // 158
    int32_t kind;
    Node* first;
    Node* second;
};

struct CoalesceExpr { // 159
    int32_t kind;
    NodeList* arguments;
};

struct WhenClause { // 160
    int32_t kind;
    Node* condition; // or the comparison value of a simple CASE
    Node* result;
};

// Result and argument class bits of scalar functions.
enum FunctionClassBits : int32_t {
    FN_CLASS_VARCHAR = 1,
    FN_CLASS_INTEGER = 2,
    FN_CLASS_CHAR = 4,
    FN_CLASS_DOUBLE = 8,
    FN_CLASS_DATE = 0x10,
    FN_CLASS_TIME = 0x20,
    FN_CLASS_TIMESTAMP = 0x40,
    FN_CLASS_KEYWORD = 0x100,
    FN_CLASS_ANY = 0x200,
};

struct PlanSelectItem { // 402
    int32_t kind;
    DerivedColumn* column;
    int32_t sql_type;
    TypeInfo type;
    int32_t typed;
};

struct PlanSetFunction { // 406
    int32_t kind;
    SetFunction* node;
    int32_t length; // octet length of the result, for the executor's aggregate
};

struct PlanQuery { // 400
    int32_t kind;
    int32_t table_count;
    int32_t select_count;
    int32_t union_all;
    int32_t distinct;
    int32_t top;
    Node* select;
    PlanTable** tables;
    PlanSelectItem** select_items;
    Node* having;
    Node* subquery;
    Node* cursor_spec;
    int32_t for_update;
    List* select_set_functions;
    List* having_set_functions;
    List* having_columns;
    PlanQuery* previous;
    PlanQuery* next;
    PlanQuery* enclosing;
    List* dependent_queries;
    List* outer_references;
    List* predicate_queries;
    List* derived_queries;
    List* column_references;
    int32_t group_count;
    void* groups;
    List* parameters;
    List* or_operands;
    int32_t keyset;
    int32_t has_outer_reference;
    List* order_keys;
    List* like_parameters;
    int32_t single_backend;
    int32_t backend_index;
    int32_t joined;
    ParseContext* parse_context;
};

// The state every validator receives.
struct ValidationContext {
    Statement* statement;
    void* unused;
    std::jmp_buf error_exit;
    int32_t result;
    void* current_plan;
    void* current_join;
    int32_t select_list_mode;
    int32_t having_mode;
    int32_t set_function_seen;
    int32_t join_match_count;
    int32_t* join_marks;
    void* reserved;
};
