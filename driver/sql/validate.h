// Validation: every statement of a parse becomes a plan node. The entry
// points at the top are the ones the rest of the driver calls; below them
// are the pieces the validator sources share.
//
// Inside validation an error is posted where it is found and leaves by
// throwing eval_exit to the guarded entry (validate_statements, or the
// DriverServices entries 34 and 35), which returns -1. Nothing else posts
// for the same failure.
#pragma once

#include "plan.h"
#include "handle_records.h"

#include <string>
#include <type_traits>

// DriverServices 6: validates every statement of the statement's parse into
// its PlanRoot. 0, or -1 with one diagnostic posted on the statement.
int validate_statements(Statement* statement);
// DriverServices 34: validates a query specification (kind 122) into the
// context's current plan, a PlanQuery. 0, or -1 with one diagnostic posted.
int validate_query_spec_entry(ValidationContext* context, QuerySpecNode* query_spec);
// DriverServices 35: the SQL type of an expression (or 0 for a parameter,
// 100 for a predicate), with its TypeInfo in out when out is given; after an
// error (diagnostic posted, context->result -1) PROMOTE_INCOMPATIBLE.
int expression_type_entry(ValidationContext* context, Node* expression, TypeInfo* out);
// The cursor statement of a positioned update, looked up again by the
// plan's cursor name: null when no statement of the connection carries the
// name any more, when it is another statement than at validation, when its
// query is not open (a statement that runs asynchronously counts as not
// open), or when that query no longer has the plan's table at the plan's
// position. Nothing is posted.
Statement* positioned_cursor_statement(Statement* statement, const PlanPositionedUpdate* plan);

// ---------------------------------------------------------------------------
// Raisers: they post on the context's statement and never return.

// Leaves without posting: the data-access layer has posted already.
[[noreturn]] void leave_validation(ValidationContext* context);
// Posts `state` as an error with a native error, its format filled from
// args (texts and numbers only: they go through a printf format), and
// leaves.
template <typename... Args>
[[noreturn]] void validation_error_native(ValidationContext* context, int32_t native_error, const DiagState& state,
                                          Args... args) {
    static_assert((std::is_scalar_v<Args> && ...), "a state's arguments are texts and numbers");
    ErrorHeader* diag = context->statement->diag;
    SetReturnCode(diag, -1);
    post_diag_native(diag, native_error, state, args...);
    leave_validation(context);
}
template <typename... Args>
[[noreturn]] void validation_error(ValidationContext* context, const DiagState& state, Args... args) {
    validation_error_native(context, 0, state, args...);
}
// HY000 "General error <text>" for a statement the validators refuse.
[[noreturn]] void validation_general_error(ValidationContext* context, const char* text);
// 42S22 for a column name that no table of the statement has.
[[noreturn]] void column_not_found(ValidationContext* context, const char* name);
[[noreturn]] void memory_error(ValidationContext* context);
// HY000 "General error: %s" for a state the validators must never meet
// (a missing plan, a position outside its array).
[[noreturn]] void internal_error(ValidationContext* context, const char* what);

// A message made from a fixed format of the validators and names of the
// statement (which may be of any length).
std::string message_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------
// Names.

void check_name_limits(const TableNameNode* name, ValidationContext* context);
// A column name of a definition: at most 127 characters.
void check_column_name(const IdentNode* name, ValidationContext* context);
const char* table_name_text(const TableNameNode* name);
int32_t same_table_name(const Node* a, const Node* b);
const char* table_name_link(const TableNameNode* name);
const char* table_name_catalog(const TableNameNode* name);
const char* table_name_schema(const TableNameNode* name);
const char* table_name_table(const TableNameNode* name);
// The name's parts as a back-end lookup asks for them (the link aside).
KDXQualifiedName table_name_qualified(const TableNameNode* name);
const char* ident_text(const IdentNode* ident);
int32_t ident_quoted(const IdentNode* ident);
// The comparison of a name of the statement with another name: byte for
// byte when the statement's identifier was quoted, else without regard to
// case.
bool name_matches(const IdentNode* statement_name, const char* other);
// Copies a name into a field of the catalogue's size, cut to fit.
void copy_name(char (&field)[KDX_NAME_SIZE], const char* text);

// ---------------------------------------------------------------------------
// Memory of the statement's parse.

void* validation_alloc(ValidationContext* context, size_t size);
template <typename T>
T* make_node(ValidationContext* context, int32_t kind) {
    T* node = static_cast<T*>(newNode(sizeof(T), kind, context->statement->parse_memory));
    if (!node) memory_error(context);
    return node;
}
template <typename T>
T* make_array(ValidationContext* context, int32_t count) {
    return static_cast<T*>(validation_alloc(context, sizeof(T) * static_cast<size_t>(count > 0 ? count : 1)));
}
List* append(ValidationContext* context, List* list, void* data);
IdentNode* make_ident(ValidationContext* context, const char* text, int32_t quoted);
Node* make_operator_node(ValidationContext* context, int32_t op_class, int32_t op, Node* left, Node* right);
int32_t list_count(const ListNode* list);
Node* list_at(const ListNode* list, int32_t index);
bool list_contains(List* list, const void* data);

// ---------------------------------------------------------------------------
// Table lookups.

// DALGetTableInfo of a table name into out; a table that is not there is
// 42S02 with the given native error, a back-end failure leaves.
void lookup_table_info(ValidationContext* context, const TableNameNode* name, KDXTableInfo* out,
                       int32_t native_error);
// The columns of a described table, read with the given name.
KDXColumnInfo* read_columns(ValidationContext* context, KDXTableInfo* info, const KDXQualifiedName& name);
// The columns read with the table's own names, compared exactly.
KDXColumnInfo* read_own_columns(ValidationContext* context, KDXTableInfo* info);
// The index of a named column, -1 when the table has none of that name.
int32_t find_column(const KDXColumnInfo* columns, int32_t count, const IdentNode* name, bool honour_quotes);

// ---------------------------------------------------------------------------
// The validators of the dispatcher.

void validate_add_column(Node* statement, ValidationContext* context);
void validate_drop_column(Node* statement, ValidationContext* context);
void validate_create_index(Node* statement, ValidationContext* context);
void validate_create_table(Node* statement, ValidationContext* context);
void validate_drop_index(Node* statement, ValidationContext* context);
void validate_drop_table(Node* statement, ValidationContext* context);
void validate_cursor_spec(Node* statement, ValidationContext* context);
void validate_select_for_update(Node* statement, ValidationContext* context);
void validate_insert(Node* statement, ValidationContext* context);
void validate_update(Node* statement, ValidationContext* context);
void validate_delete(Node* statement, ValidationContext* context);
void validate_positioned_update(Node* statement, ValidationContext* context);
void validate_positioned_delete(Node* statement, ValidationContext* context);
void validate_commit(Node* statement, ValidationContext* context);
void validate_rollback(Node* statement, ValidationContext* context);
void validate_create_user(Node* statement, ValidationContext* context);
void validate_drop_user(Node* statement, ValidationContext* context);

// ---------------------------------------------------------------------------
// Queries.

// The current plan as a query; internal_error when it is none.
PlanQuery* current_query(ValidationContext* context);
void validate_query_spec(QuerySpecNode* spec, ValidationContext* context);
void validate_operand_query(QuerySpecNode* spec, ValidationContext* context);
void validate_subquery(ValidationContext* context, QuerySpecNode* spec, int32_t predicate, IdentNode* correlation,
                       int32_t full);
// The plan of a validated sub-query node; internal_error when it has none.
PlanQuery* subquery_plan(ValidationContext* context, const QuerySpecNode* spec);
// A keyset or source query of a data change: SELECT ALL * FROM table WHERE
// where, or the given query specification, validated on a statement copy.
PlanQuery* validate_apart(ValidationContext* context, QuerySpecNode* spec, Statement** copy_out);
QuerySpecNode* make_select_all(ValidationContext* context, FromItemNode* from, Node* where);

// ---------------------------------------------------------------------------
// Column resolution and joins.

void resolve_node(Node* node, void* context);
void resolve_expression(Node* expression, ValidationContext* context);
// The subquery a predicate tests (EXISTS, IN, a quantified comparison, or a
// comparison with a query on its right), or null when it tests none.
QuerySpecNode* predicate_subquery(Node* node);
void validate_join(ValidationContext* context, JoinedTableNode* join);
void push_outer_restrictions(ValidationContext* context, JoinedTableNode* join);
void mark_query_columns(PlanQuery* query, ValidationContext* context);
void mark_operand_columns(PlanQuery* query, ValidationContext* context);
// Marks the columns of `query`'s tables that its subqueries read as outer
// references (once marked when those were resolved).
void mark_outer_reads(PlanQuery* query);
void mark_subquery_columns(QuerySpecNode* spec, ValidationContext* context);
// A reference bound to a join operand's item from outside the operand:
// the item is kept in the operand's rows, and the columns it reads are
// marked used. Every place that binds such a reference calls it.
void note_reference_read(const ColumnRefNode* ref, ValidationContext* context);

// One output column of a joined table: the operand query and item it comes
// from, and the plain operand (FROM item) it stands for.
struct JoinColumn {
    PlanQuery* query;
    int32_t item;
    FromItemNode* operand;
};
// The columns of a joined table in order: the first operand's, then the
// second's without those NATURAL matched. count_out receives their number;
// out, when given, has room for that many.
void join_columns(ValidationContext* context, JoinedTableNode* join, JoinColumn* out, int32_t* count_out);

// ---------------------------------------------------------------------------
// Expression typing.

int32_t expression_type(Node* expression, ValidationContext* context);
// 1 when a value of type value_type may be stored in a column of type
// column_type; character values always fit when text_fits.
bool value_fits(int32_t value_type, int32_t column_type, bool text_fits);
