// The SQL parser and its parse tree. One SQL text becomes a list of
// statement nodes inside a ParseContext; every node, token text and value
// of the parse lives in the context's parse memory and goes with it.
#pragma once

#include "tvsupp.h"
#include "literals.h"

struct ScalarFunction;
struct KDXColumnInfo;
struct PlanQuery;
struct PlanSelectItem;
struct PlanSetFunction;
struct PlanJoin;

enum ParseNodeKind : int32_t {
    PN_ALTER_ADD = 100,
    PN_ALTER_DROP = 101,
    PN_CREATE_INDEX = 102,
    PN_CREATE_TABLE = 103,
    PN_CREATE_VIEW = 104,
    PN_DELETE_CURSOR = 105,
    PN_DELETE = 106,
    PN_DROP_INDEX = 107,
    PN_DROP_TABLE = 108,
    PN_DROP_VIEW = 109,
    PN_GRANT = 110,
    PN_INSERT = 111,
    PN_REVOKE = 112,
    PN_QUERY_STATEMENT = 113,
    PN_SELECT_FOR_UPDATE = 114,
    PN_SELECT = 115,
    PN_UPDATE_CURSOR = 116,
    PN_UPDATE = 117,
    PN_CALL = 118,
    PN_TABLE_NAME = 119,
    PN_COLUMN_DEF = 120,
    PN_IDENT = 121,
    PN_QUERY_SPEC = 122,
    PN_QUERY_EXPR = 123,
    PN_INSERT_SOURCE = 124,
    PN_FROM_ITEM = 125,
    PN_SET_ITEM = 126,
    PN_INDEX_COLUMN = 127,
    PN_TABLE_ELEMENT = 128,
    PN_PRIVILEGE = 129,
    PN_SELECT_ITEM = 130,
    PN_COLUMN_REF = 132,
    PN_ORDER_ITEM = 133,
    PN_DATA_TYPE = 134,
    PN_COLUMN_CONSTRAINT = 135,
    PN_TABLE_CONSTRAINT = 136,
    PN_KEYWORD_VALUE = 137,
    PN_JOINED_TABLE = 138,
    PN_PRECISION = 139,
    PN_INTERVAL_QUALIFIER = 140,
    PN_INTERVAL_FIELD = 141,
    PN_CAST = 142,
    PN_FUNCTION = 143,
    PN_SET_FUNCTION = 144,
    PN_TRIM = 145,
    PN_EXISTS = 146,
    PN_LIKE = 147,
    PN_IS_NULL = 148,
    PN_IN = 150,
    PN_QUANTIFIED = 151,
    PN_OPERATOR = 152,
    PN_LIST = 153,
    PN_VALUE = 154,
    PN_PARAMETER = 155,
    PN_INTERVAL_FIELDS = 156,
    PN_CASE = 157,
    PN_NULLIF = 158,
    PN_COALESCE = 159,
    PN_WHEN = 160,
    PN_COMMIT = 161,
    PN_ROLLBACK = 162,
    PN_AS_OPTION = 163,
    PN_CREATE_USER = 164,
    PN_DROP_USER = 165,
};

// Operator classes and codes of PN_OPERATOR.
enum : int32_t {
    OPC_NOT = 1,
    OPC_AND = 2,
    OPC_OR = 3,
    OPC_BINARY = 4,
};
enum : int32_t {
    OP_ADD = 1,
    OP_SUBTRACT = 2,
    OP_CONCAT = 3,
    OP_MULTIPLY = 4,
    OP_DIVIDE = 5,
    OP_NEGATE = 6,
    OP_LESS = 7,
    OP_GREATER = 8,
    OP_GREATER_EQUAL = 9,
    OP_LESS_EQUAL = 10,
    OP_EQUAL = 11,
    OP_NOT_EQUAL = 12,
};

// Parse results of sql_parse.
enum : int32_t {
    PARSE_OK = 0,
    PARSE_SYNTAX = 1,    // syntax error, or the text is too long
    PARSE_EXHAUSTED = 2, // memory exhausted, or the statement nests too deep
    PARSE_ACTION = -1,   // an error found while building the tree
};

constexpr size_t PARSE_TEXT_LIMIT = 1048576;

struct IdentNode;
struct TableNameNode;
struct ListNode;

// A join predicate that a caller adds to every SELECT of a text: the left
// column is named by its parts (null or empty parts are absent) and a
// 1-based position in the SELECT's FROM list, whose correlation name, when
// it has one, stands for the table; the right column likewise, or as a
// ready column reference.
struct ExtraPredicate {
    const char* left[4]; // catalog, schema, table, column
    int32_t left_position;
    int32_t op; // comparison code, OP_LESS to OP_NOT_EQUAL
    const char* right[4];
    int32_t right_position;
    struct ColumnRefNode* right_reference;
};

struct ParseContext {
    ListNode* root; // the statements, after a successful parse
    mem_handle* parse_memory;
    mem_handle* parent_memory;
    char error_text[256];
    int32_t marker_count;
    int32_t return_marker_ordinal;
    int32_t extra_count;
    ExtraPredicate** extras;
};

struct ListNode {
    int32_t kind; // PN_LIST
    List* list;   // of node pointers; null when empty
};

struct IdentNode {
    int32_t kind;
    char* text;
    int32_t delimited; // written in double quotes
    int32_t bracketed; // written in square brackets
};

struct TableNameNode {
    int32_t kind;
    IdentNode* link;
    IdentNode* schema;
    IdentNode* catalog;
    IdentNode* table;
};

struct ColumnRefNode {
    int32_t kind;
    IdentNode* link;
    IdentNode* schema;
    IdentNode* catalog;
    IdentNode* table;
    IdentNode* column; // null for a t.* item
    // Written by validation.
    KDXColumnInfo* column_entry;
    PlanSelectItem* select_item;
    PlanQuery* source_query;
    int32_t outer_column;
    int32_t column_position;
    int32_t table_position;
    Node* join_operand;
    int32_t join_side;
    int32_t rewrite_mark;
    // Executor: a value bound to the reference for the time being (an outer
    // reference's current value), read in place of the row.
    Value* bound_value;
};

struct DataTypeNode;
struct PrecisionNode;
struct QuerySpecNode;
struct QueryExprNode;
struct SelectNode;
struct ColumnDefNode;
struct TableConstraintNode;
struct InsertSourceNode;
struct JoinedTableNode;
struct IntervalFieldNode;
struct ParamMarkerNode;

struct AlterAddNode {
    int32_t kind;
    TableNameNode* table;
    ListNode* elements; // one table element, or column definitions
};

struct AlterDropNode {
    int32_t kind;
    TableNameNode* table;
    IdentNode* column;
    int32_t behaviour; // 0 none, 1 CASCADE, 2 RESTRICT
};

struct CreateIndexNode {
    int32_t kind;
    int32_t unique;
    TableNameNode* index;
    TableNameNode* table;
    ListNode* columns; // IndexColumnNode
    int32_t on_key;
};

struct CreateTableNode {
    int32_t kind;
    TableNameNode* table;
    ListNode* elements; // TableElementNode
    IdentNode* as_name;
    IdentNode* on_name;
    Value* on_string;
};

struct CreateViewNode {
    int32_t kind;
    TableNameNode* view;
    ListNode* columns; // IdentNode
    QueryExprNode* query;
    int32_t check_option;
};

struct DeleteCursorNode {
    int32_t kind;
    TableNameNode* table;
    IdentNode* cursor;
};

struct DeleteNode {
    int32_t kind;
    TableNameNode* table;
    Node* where;
};

struct DropIndexNode {
    int32_t kind;
    TableNameNode* index;
    TableNameNode* table;
};

struct DropTableNode { // also DROP VIEW
    int32_t kind;
    TableNameNode* table;
    int32_t behaviour;
};

struct GrantNode {
    int32_t kind;
    ListNode* privileges; // PrivilegeNode; null for ALL PRIVILEGES
    TableNameNode* table;
    ListNode* grantees; // IdentNode; null for PUBLIC
    int32_t grant_option;
};

struct InsertNode {
    int32_t kind;
    TableNameNode* table;
    InsertSourceNode* source;
};

struct RevokeNode {
    int32_t kind;
    TableNameNode* table;
    ListNode* grantees;
    int32_t behaviour;
    ListNode* privileges;
};

struct QueryStatementNode {
    int32_t kind;
    QueryExprNode* query;
    ListNode* order_by; // OrderItemNode
};

struct SelectForUpdateNode {
    int32_t kind;
    SelectNode* select;
    ListNode* columns; // ColumnRefNode; null when none is listed
};

struct SelectNode {
    int32_t kind;
    int32_t quantifier; // 0 none, 1 ALL, 2 DISTINCT
    int32_t top;        // 0 when absent
    ListNode* items;    // SelectItemNode; null for *
    ListNode* from;     // FromItemNode
    Node* where;
};

struct UpdateCursorNode {
    int32_t kind;
    TableNameNode* table;
    ListNode* set_items;
    IdentNode* cursor;
};

struct UpdateNode {
    int32_t kind;
    TableNameNode* table;
    ListNode* set_items; // SetItemNode
    Node* where;
};

struct CallNode {
    int32_t kind;
    TableNameNode* procedure;
    ListNode* arguments; // an empty argument is a null element
    int32_t form;        // 1 {call ...}, 0 {?=call ...}
    ParamMarkerNode* return_marker;
};

struct ColumnDefNode {
    int32_t kind;
    IdentNode* name;
    DataTypeNode* type;
    ListNode* constraints; // ColumnConstraintNode
};

struct QuerySpecNode {
    int32_t kind;
    SelectNode* select;
    ListNode* group_by;
    Node* having;
    // Written by validation.
    PlanQuery* plan_query;
    IdentNode* correlation_name;
};

// Either a UNION of left and right, or one query specification.
struct QueryExprNode {
    int32_t kind;
    QueryExprNode* left;
    QueryExprNode* right;
    int32_t union_all;
    QuerySpecNode* query_specification;
};

struct InsertSourceNode {
    int32_t kind;
    int32_t default_values;
    ListNode* columns; // IdentNode
    QuerySpecNode* query;
    ListNode* values; // expressions and KeywordValueNodes
};

struct FromItemNode {
    int32_t kind;
    TableNameNode* table;
    IdentNode* correlation;
    JoinedTableNode* join;
    QuerySpecNode* derived;
};

struct SetItemNode {
    int32_t kind;
    IdentNode* column;
    int32_t is_null;
    int32_t is_default;
    Node* value;
    QuerySpecNode* subquery;
};

struct IndexColumnNode {
    int32_t kind;
    IdentNode* column;
    int32_t direction; // 1 ASC, 2 DESC
};

struct TableElementNode {
    int32_t kind;
    ColumnDefNode* column;
    TableConstraintNode* constraint;
};

struct PrivilegeNode {
    int32_t kind;
    int32_t privilege; // 1 DELETE, 2 INSERT, 3 SELECT, 4 UPDATE, 5 REFERENCES
    ListNode* columns;
};

struct SelectItemNode {
    int32_t kind;
    Node* expr; // null for a t.* item
    IdentNode* alias;
    TableNameNode* all_of; // the t of t.*
};

struct OrderItemNode {
    int32_t kind;
    Node* expr;
    int32_t column_number; // written by validation
    int32_t direction;     // 1 ASC, 2 DESC
    int32_t key_type;      // of an expression key: its SQL type and size, written by validation
    int32_t key_size;
};

struct DataTypeNode {
    int32_t kind;
    int32_t sql_type;
    int32_t length; // length, precision or leading precision
    int32_t fraction; // fractional-seconds precision of DAY, HOUR, MINUTE TO SECOND
    int32_t is_signed;
    int32_t spare;
    int32_t auto_number;
    PrecisionNode* precision;
};

enum : int32_t {
    CC_UNIQUE = 1,
    CC_PRIMARY_KEY = 2,
    CC_CHECK = 3,
    CC_NOT_NULL = 5,
    CC_REFERENCES = 6,
    CC_DEFAULT = 7,
    CC_AUTO_NUMBER = 8,
    CC_NULL = 9,
    CC_AS_MAPPING = 10,
};

struct ColumnConstraintNode {
    int32_t kind;
    int32_t constraint;
    TableNameNode* ref_table;
    IdentNode* ref_column;
    Node* check;
    Node* default_value;
    IdentNode* as_name;
    ListNode* as_options; // AsOptionNode
    int32_t seed;
    int32_t increment;
    Value* as_string;
    int32_t on_key;
};

enum : int32_t {
    TC_UNIQUE = 1,
    TC_PRIMARY_KEY = 2,
    TC_CHECK = 3,
    TC_FOREIGN_KEY = 4,
};

struct TableConstraintNode {
    int32_t kind;
    int32_t constraint;
    ListNode* columns;
    Node* check;
    TableNameNode* ref_table;
    ListNode* ref_columns;
    int32_t on_delete; // 0 NO ACTION, 1 CASCADE, 2 SET NULL, 3 SET DEFAULT
    int32_t on_key;
};

struct KeywordValueNode {
    int32_t kind;
    int32_t which; // 1 NULL, 2 DEFAULT
};

enum : int32_t {
    JOIN_SIDE_LEFT = 4,
    JOIN_SIDE_RIGHT = 6,
    JOIN_SIDE_FULL = 8,
    JOIN_INNER = 2,
    JOIN_OUTER = 3,
};

struct JoinedTableNode {
    int32_t kind;
    FromItemNode* left;
    int32_t natural;
    int32_t side;        // LEFT (also for INNER), RIGHT or FULL
    int32_t inner_outer; // JOIN_INNER or JOIN_OUTER
    FromItemNode* right;
    Node* on;
    ListNode* using_columns;
    PlanJoin* plan_join; // written by validation
};

struct PrecisionNode {
    int32_t kind;
    int32_t precision;
    int32_t scale;
};

struct IntervalQualifierNode {
    int32_t kind;
    IntervalFieldNode* start;
    IntervalFieldNode* end;
    IntervalFieldNode* single;
};

enum : int32_t {
    IF_YEAR = 1,
    IF_MONTH = 2,
    IF_DAY = 3,
    IF_HOUR = 4,
    IF_MINUTE = 5,
    IF_SECOND_END = 6,
    IF_SECOND_SINGLE = 7,
};

struct IntervalFieldNode {
    int32_t kind;
    int32_t field;
    int32_t precision; // leading, or fractional for SECOND as end field
    PrecisionNode* clause; // of a single SECOND
};

struct CastNode {
    int32_t kind;
    Node* operand; // null for CAST(NULL AS ...)
    DataTypeNode* target;
};

struct FunctionNode {
    int32_t kind;
    int32_t id;
    ListNode* args;
    Node* operand1; // of the SQL-92 forms
    Node* operand2;
    Node* operand3;
    const ScalarFunction* entry;
    int32_t result_type; // of a TIMESTAMPADD call, written by validation
};

enum : int32_t {
    SF_COUNT = 1,
    SF_MAX = 2,
    SF_MIN = 3,
    SF_SUM = 4,
    SF_AVG = 5,
    SF_COUNT_ALL = 6,
    SF_FIRST = 7,
    SF_LAST = 8,
};

struct SetFunctionNode {
    int32_t kind;
    int32_t function;
    int32_t distinct;
    ColumnRefNode* distinct_column;
    Node* argument;
    // Written by validation.
    PlanSetFunction* state;
    int32_t result_type;
};

struct TrimNode {
    int32_t kind;
    int32_t mode; // 0 unspecified, 1 LEADING, 2 TRAILING, 3 BOTH
    Node* character;
    Node* source;
};

struct ExistsNode {
    int32_t kind;
    QuerySpecNode* subquery;
    int32_t negated;
};

struct LikeNode {
    int32_t kind;
    Node* operand;
    int32_t negated;
    Node* pattern;
    Node* escape;
    Value* compiled; // the pattern compiled by like_compile
};

struct IsNullNode {
    int32_t kind;
    Node* operand;
    int32_t negated;
};

struct InNode {
    int32_t kind;
    Node* operand;
    int32_t negated;
    QuerySpecNode* subquery;
    void* reserved1; // left null by the parser
    void* reserved2;
    ListNode* values;
};

struct QuantifiedNode {
    int32_t kind;
    Node* operand;
    int32_t op;
    int32_t quantifier; // 1 ALL, 2 ANY, 3 SOME
    int32_t negated;
    QuerySpecNode* subquery;
};

struct OperatorNode {
    int32_t kind;
    int32_t op_class;
    int32_t op;
    Node* left; // null for unary minus
    Node* right;
    int32_t always_true; // set only by later rewrites
};

struct ParamMarkerNode {
    int32_t kind;
    int32_t ordinal;
    // Written by validation: the operand whose type the marker takes, or,
    // for the whole value of an INSERT or UPDATE target, that column.
    Node* type_source;
    KDXColumnInfo* target_column;
};

struct IntervalFieldsNode {
    int32_t kind;
    int32_t day;
    int32_t first;
    int32_t second;
    Value* seconds; // integer or exact numeric
    int32_t integer_count;
    int32_t day_present;
    int32_t year_month;
};

struct CaseNode {
    int32_t kind;
    Node* operand; // of a simple CASE
    ListNode* whens; // WhenNode
    Node* else_result;
    int32_t result_type; // written by validation
};

struct NullIfNode {
    int32_t kind;
    Node* first;
    Node* second;
};

struct CoalesceNode {
    int32_t kind;
    ListNode* args;
};

struct WhenNode {
    int32_t kind;
    Node* condition; // or the compared value of a simple CASE
    Node* result;
};

struct AsOptionNode {
    int32_t kind;
    IdentNode* name;
    Node* value;
};

struct CreateUserNode {
    int32_t kind;
    IdentNode* user;
    IdentNode* authorization;
    IdentNode* in_name;
};

struct DropUserNode {
    int32_t kind;
    IdentNode* user;
    IdentNode* in_name;
};

// The kinds each parse record is made with, for node_cast.
NODE_KINDS(ListNode, PN_LIST);
NODE_KINDS(IdentNode, PN_IDENT);
NODE_KINDS(TableNameNode, PN_TABLE_NAME);
NODE_KINDS(ColumnRefNode, PN_COLUMN_REF);
NODE_KINDS(AlterAddNode, PN_ALTER_ADD);
NODE_KINDS(AlterDropNode, PN_ALTER_DROP);
NODE_KINDS(CreateIndexNode, PN_CREATE_INDEX);
NODE_KINDS(CreateTableNode, PN_CREATE_TABLE);
NODE_KINDS(CreateViewNode, PN_CREATE_VIEW);
NODE_KINDS(DeleteCursorNode, PN_DELETE_CURSOR);
NODE_KINDS(DeleteNode, PN_DELETE);
NODE_KINDS(DropIndexNode, PN_DROP_INDEX);
NODE_KINDS(DropTableNode, PN_DROP_TABLE, PN_DROP_VIEW);
NODE_KINDS(GrantNode, PN_GRANT);
NODE_KINDS(InsertNode, PN_INSERT);
NODE_KINDS(RevokeNode, PN_REVOKE);
NODE_KINDS(QueryStatementNode, PN_QUERY_STATEMENT);
NODE_KINDS(SelectForUpdateNode, PN_SELECT_FOR_UPDATE);
NODE_KINDS(SelectNode, PN_SELECT);
NODE_KINDS(UpdateCursorNode, PN_UPDATE_CURSOR);
NODE_KINDS(UpdateNode, PN_UPDATE);
NODE_KINDS(CallNode, PN_CALL);
NODE_KINDS(ColumnDefNode, PN_COLUMN_DEF);
NODE_KINDS(QuerySpecNode, PN_QUERY_SPEC);
NODE_KINDS(QueryExprNode, PN_QUERY_EXPR);
NODE_KINDS(InsertSourceNode, PN_INSERT_SOURCE);
NODE_KINDS(FromItemNode, PN_FROM_ITEM);
NODE_KINDS(SetItemNode, PN_SET_ITEM);
NODE_KINDS(IndexColumnNode, PN_INDEX_COLUMN);
NODE_KINDS(TableElementNode, PN_TABLE_ELEMENT);
NODE_KINDS(PrivilegeNode, PN_PRIVILEGE);
NODE_KINDS(SelectItemNode, PN_SELECT_ITEM);
NODE_KINDS(OrderItemNode, PN_ORDER_ITEM);
NODE_KINDS(DataTypeNode, PN_DATA_TYPE);
NODE_KINDS(ColumnConstraintNode, PN_COLUMN_CONSTRAINT);
NODE_KINDS(TableConstraintNode, PN_TABLE_CONSTRAINT);
NODE_KINDS(KeywordValueNode, PN_KEYWORD_VALUE);
NODE_KINDS(JoinedTableNode, PN_JOINED_TABLE);
NODE_KINDS(PrecisionNode, PN_PRECISION);
NODE_KINDS(IntervalQualifierNode, PN_INTERVAL_QUALIFIER);
NODE_KINDS(IntervalFieldNode, PN_INTERVAL_FIELD);
NODE_KINDS(CastNode, PN_CAST);
NODE_KINDS(FunctionNode, PN_FUNCTION);
NODE_KINDS(SetFunctionNode, PN_SET_FUNCTION);
NODE_KINDS(TrimNode, PN_TRIM);
NODE_KINDS(ExistsNode, PN_EXISTS);
NODE_KINDS(LikeNode, PN_LIKE);
NODE_KINDS(IsNullNode, PN_IS_NULL);
NODE_KINDS(InNode, PN_IN);
NODE_KINDS(QuantifiedNode, PN_QUANTIFIED);
NODE_KINDS(OperatorNode, PN_OPERATOR);
NODE_KINDS(ParamMarkerNode, PN_PARAMETER);
NODE_KINDS(IntervalFieldsNode, PN_INTERVAL_FIELDS);
NODE_KINDS(CaseNode, PN_CASE);
NODE_KINDS(NullIfNode, PN_NULLIF);
NODE_KINDS(CoalesceNode, PN_COALESCE);
NODE_KINDS(WhenNode, PN_WHEN);
NODE_KINDS(AsOptionNode, PN_AS_OPTION);
NODE_KINDS(CreateUserNode, PN_CREATE_USER);
NODE_KINDS(DropUserNode, PN_DROP_USER);

// A context in a child handle of the parent; null when either cannot be
// made (nothing is left allocated).
ParseContext* parse_context_new(mem_handle* parent);
void parse_context_free(ParseContext* context);
const char* parse_error_text(ParseContext* context);
// Parses text (which is read, never written) into the context. Returns a
// PARSE_ code; on failure the error text holds the message and the root
// keeps its previous value.
int sql_parse(ParseContext* context, const char* text, int32_t extra_count, ExtraPredicate** extras,
              int32_t case_mode);

// The NOT push-down step for one predicate node.
void negate_predicate(Node* node);
// The CAST target of a CONVERT type name, or null for an unknown name.
DataTypeNode* convert_target_type(const IdentNode* name, mem_handle* mem);
