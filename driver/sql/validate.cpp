// The validator framework (the guarded entry, the dispatcher, the raisers,
// names and table lookups) and the validators of table definitions.
#include "validate.h"
#include "typepromotion.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Turns each parsed statement into a plan node and appends it to the statement's plan root,
// stopping at the first error. A guarded entry walks the parse, a table keyed by node kind picks
// the validator, and the validator leaves its plan in the shared context, where the dispatcher
// collects it. An error is posted where it is found and then thrown as eval_exit, so code after a
// raiser relies on never being reached. The table-definition validators check names first, then
// ask the data-access layer for tables and columns, and build plans from memory of the statement's
// parse.
constexpr int32_t NAME_LIMIT = KDX_NAME_SIZE - 1;

} // namespace

// ---------------------------------------------------------------------------
// Raisers

void leave_validation(ValidationContext* c) {
    // The result is set before the throw because the guarded entries return context.result after
    // catching; the exception's own value is not read there.
    c->result = -1;
    throw eval_exit{-1};
}

void validation_general_error(ValidationContext* c, const char* text) {
    validation_error(c, diag_state::general_validation, text);
}

void column_not_found(ValidationContext* c, const char* name) {
    validation_error(c, diag_state::column_not_in_tables, name ? name : "");
}

void memory_error(ValidationContext* c) { validation_error(c, diag_state::memory_engine); }

void internal_error(ValidationContext* c, const char* what) { validation_error(c, diag_state::validator_internal, what); }

// Formats twice: the first pass writes nothing and only measures, the second fills a string of
// exactly that length. A format that fails or yields no text gives an empty string.
std::string message_text(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The first vsnprintf uses up its argument list, so the second pass needs its own copy, taken
    // before that first call.
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    // The size passed is one more than the string's length because vsnprintf also writes a
    // terminator, which lands on the string's own closing null.
    if (n > 0) std::vsnprintf(out.data(), out.size() + 1, format, again);
    va_end(again);
    return out;
}

// ---------------------------------------------------------------------------
// Names

const char* ident_text(const IdentNode* ident) { return ident ? ident->text : nullptr; }
int32_t ident_quoted(const IdentNode* ident) { return ident ? ident->delimited : 0; }

const char* table_name_link(const TableNameNode* n) { return n ? ident_text(n->link) : nullptr; }
const char* table_name_catalog(const TableNameNode* n) { return n ? ident_text(n->catalog) : nullptr; }
const char* table_name_schema(const TableNameNode* n) { return n ? ident_text(n->schema) : nullptr; }
const char* table_name_table(const TableNameNode* n) { return n ? ident_text(n->table) : nullptr; }
// Carries each part with its quoted flag, so that the lookup can tell a quoted name from a plain
// one. The link is not part of the result and has to be passed beside it; a null node gives an
// empty name.
KDXQualifiedName table_name_qualified(const TableNameNode* n) {
    if (!n) return {};
    return {ident_text(n->catalog), ident_quoted(n->catalog) != 0, ident_text(n->schema),
            ident_quoted(n->schema) != 0, ident_text(n->table), ident_quoted(n->table) != 0};
}

// A missing identifier, missing text or missing other name matches nothing, so two absent names
// are not equal here, unlike in parts_agree. Only the statement's side decides on case: a quoted
// "Id" does not match ID, an unquoted Id does.
bool name_matches(const IdentNode* name, const char* other) {
    if (!name || !name->text || !other) return false;
    return name->delimited ? std::strcmp(name->text, other) == 0 : string_compare(name->text, other) == 0;
}

// Taking the array by reference fixes the size at compile time, so a plain pointer will not
// compile. Text that does not fit is cut without an error, which is why validators call
// check_name_limits first; null becomes an empty string.
void copy_name(char (&field)[KDX_NAME_SIZE], const char* text) {
    std::snprintf(field, sizeof field, "%s", text ? text : "");
}

namespace {

// Counts bytes, not characters, and leaves room for the terminator in a field of KDX_NAME_SIZE. A
// missing name is not too long.
bool too_long(const char* text) { return text && std::strlen(text) > static_cast<size_t>(NAME_LIMIT); }

} // namespace

// Raises for the first part over the limit, in the order link, catalog, schema, table, so a name
// with several long parts still posts one diagnostic.
void check_name_limits(const TableNameNode* n, ValidationContext* c) {
    if (!n) return;
    if (too_long(table_name_link(n))) validation_error(c, diag_state::name_limit, "Link");
    if (too_long(table_name_catalog(n))) validation_error(c, diag_state::name_limit, "Catalog");
    if (too_long(table_name_schema(n))) validation_error(c, diag_state::name_limit, "Schema");
    if (too_long(table_name_table(n))) validation_error(c, diag_state::name_limit, "Table");
}

void check_column_name(const IdentNode* name, ValidationContext* c) {
    if (too_long(ident_text(name))) validation_error(c, diag_state::column_name_limit);
}

// Builds the dotted name for messages. The result lives in a buffer of the calling thread that the
// next call overwrites, so use or copy it before calling again, and do not pass two results to one
// message. Names that together exceed 255 bytes are cut.
const char* table_name_text(const TableNameNode* n) {
    thread_local char text[256];
    // An empty part counts as missing, the same as a null one.
    auto present = [](const char* s) { return s && s[0]; };
    const char* l = table_name_link(n);
    const char* k = table_name_catalog(n);
    const char* s = table_name_schema(n);
    const char* t = table_name_table(n);
    if (!t) t = "";
    if (present(l)) {
        // Dots stand in for missing middle parts so that the others keep their positions: link L
        // and table T give L...T, link L with catalog K gives L.K..T, and link L with schema S
        // gives L..S.T.
        if (present(k) && present(s)) std::snprintf(text, sizeof text, "%s.%s.%s.%s", l, k, s, t);
        else if (present(k)) std::snprintf(text, sizeof text, "%s.%s..%s", l, k, t);
        else if (present(s)) std::snprintf(text, sizeof text, "%s..%s.%s", l, s, t);
        else std::snprintf(text, sizeof text, "%s...%s", l, t);
    } else if (present(k) && present(s)) {
        std::snprintf(text, sizeof text, "%s.%s.%s", k, s, t);
    } else if (present(k)) {
        // The double dot marks the missing schema: K..T is catalog K, while S.T below is schema S.
        std::snprintf(text, sizeof text, "%s..%s", k, t);
    } else if (present(s)) {
        std::snprintf(text, sizeof text, "%s.%s", s, t);
    } else {
        std::snprintf(text, sizeof text, "%s", t);
    }
    return text;
}

namespace {

struct NameParts {
    const char* catalog = nullptr;
    const char* schema = nullptr;
    const char* table = nullptr;
};

// Brings three kinds of node to one shape so that they can be compared. A bare identifier counts
// as a table name, and a column reference gives only its qualifiers, not its column. Null and
// other kinds give no parts at all.
NameParts parts_of(const Node* n) {
    NameParts p;
    if (!n) return p;
    switch (n->kind) {
    case PN_TABLE_NAME: {
        const TableNameNode* t = node_cast<TableNameNode>(n);
        p = {table_name_catalog(t), table_name_schema(t), table_name_table(t)};
        break;
    }
    case PN_IDENT: p.table = ident_text(node_cast<IdentNode>(n)); break;
    case PN_COLUMN_REF: {
        const ColumnRefNode* r = node_cast<ColumnRefNode>(n);
        p = {ident_text(r->catalog), ident_text(r->schema), ident_text(r->table)};
        break;
    }
    default: break;
    }
    // Empty parts become null because parts_agree tests only for null; without this an empty
    // schema would differ from an absent one.
    auto absent_if_empty = [](const char*& s) {
        if (s && !s[0]) s = nullptr;
    };
    absent_if_empty(p.catalog);
    absent_if_empty(p.schema);
    absent_if_empty(p.table);
    return p;
}

// A part missing on both sides agrees, but a part missing on one side does not, so a missing
// qualifier is not a wildcard.
bool parts_agree(const char* a, const char* b) {
    if (!a || !b) return !a && !b;
    return string_compare(a, b) == 0;
}

} // namespace

// Returns 0 for the same name and 1 for a different one, in the manner of strcmp, so do not use it
// as a boolean for equality. S.T against s.t gives 0, S.T against T gives 1. Links and quoting are
// not considered.
int32_t same_table_name(const Node* a, const Node* b) {
    const NameParts x = parts_of(a);
    const NameParts y = parts_of(b);
    return parts_agree(x.catalog, y.catalog) && parts_agree(x.schema, y.schema) && parts_agree(x.table, y.table) ? 0
                                                                                                               : 1;
}

// ---------------------------------------------------------------------------
// Memory and small node makers

void* validation_alloc(ValidationContext* c, size_t size) {
    // The block comes from the statement's parse memory, so whatever points to it must not outlive
    // that parse.
    void* block = tv_mem_alloc(c->statement->parse_memory, size);
    // memory_error throws, so the memset below never sees a null block.
    if (!block) memory_error(c);
    std::memset(block, 0, size);
    return block;
}

// The returned list must be stored back: lists here start as null, and the first append is what
// produces one.
List* append(ValidationContext* c, List* list, void* data) {
    List* l = ListAppend(data, list, c->statement->parse_memory);
    if (!l) memory_error(c);
    return l;
}

// Keeps the pointer and does not copy the text, so the text must live as long as the node. The
// const_cast only fits the field's type.
IdentNode* make_ident(ValidationContext* c, const char* text, int32_t quoted) {
    IdentNode* id = make_node<IdentNode>(c, PN_IDENT);
    id->text = const_cast<char*>(text ? text : "");
    id->delimited = quoted;
    return id;
}

Node* make_operator_node(ValidationContext* c, int32_t op_class, int32_t op, Node* left, Node* right) {
    OperatorNode* o = make_node<OperatorNode>(c, PN_OPERATOR);
    o->op_class = op_class;
    o->op = op;
    o->left = left;
    o->right = right;
    return node_cast<Node>(o);
}

int32_t list_count(const ListNode* list) { return list && list->list ? ListCount(list->list) : 0; }

// Walks from the head, so the cost grows with the index, and a loop over indexes is quadratic. A
// negative index gives the first element, since the loop does not run.
Node* list_at(const ListNode* list, int32_t index) {
    ListElement* e = list ? ListFirst(list->list) : nullptr;
    for (int32_t i = 0; e && i < index; ++i) e = ListNext(e);
    return static_cast<Node*>(ListData(e));
}

// Compares addresses, not contents: an equal but separate node is not found.
bool list_contains(List* list, const void* data) {
    for (ListElement* e = ListFirst(list); e; e = ListNext(e))
        if (ListData(e) == data) return true;
    return false;
}

// ---------------------------------------------------------------------------
// Table lookups

void lookup_table_info(ValidationContext* c, const TableNameNode* name, KDXTableInfo* out, int32_t native_error) {
    Statement* s = c->statement;
    const int32_t result =
        DALGetTableInfo(s, s->connection->dal, table_name_link(name), table_name_qualified(name), out);
    // Only the missing table is posted here, with the caller's native error. For KDX_ERROR the
    // data-access layer has posted already, so the statement leaves without a second diagnostic.
    if (result == KDX_TABLE_NOT_FOUND)
        validation_error_native(c, native_error, diag_state::table_not_found_named, table_name_text(name));
    if (result == KDX_ERROR) leave_validation(c);
}

KDXColumnInfo* read_columns(ValidationContext* c, KDXTableInfo* info, const KDXQualifiedName& name) {
    // A negative count is treated as zero. make_array still allocates one element then, so callers
    // get a non-null array even for a table without columns.
    const int32_t count = info->column_count > 0 ? info->column_count : 0;
    KDXColumnInfo* columns = make_array<KDXColumnInfo>(c, count);
    Statement* s = c->statement;
    // Remembered so that a failure below can tell whether the back-end posted a diagnostic of its
    // own.
    const int32_t before = s->diag->record_count;
    const int32_t result = DALGetColumnInfo(s, s->connection->dal, name, count, columns, info);
    if (result == KDX_SUCCESS || result == KDX_SUCCESS_WITH_INFO) return columns;
    // A back-end that failed without a word still ends the statement with
    // exactly one diagnostic.
    if (s->diag->record_count == before) internal_error(c, "error in DALGetColumnInfo");
    leave_validation(c);
}

// Passes the catalog, schema and table as they stand in info and marks all three quoted, so they
// are taken as exact spellings and not folded again.
KDXColumnInfo* read_own_columns(ValidationContext* c, KDXTableInfo* info) {
    return read_columns(c, info, {info->catalog, true, info->schema, true, info->table, true});
}

// Returns the zero-based position of the first match. With honour_quotes the identifier's quoting
// decides on case through name_matches; without it even a quoted name is compared without regard
// to case, as CREATE INDEX does.
int32_t find_column(const KDXColumnInfo* columns, int32_t count, const IdentNode* name, bool honour_quotes) {
    if (!columns || !name || !name->text) return -1;
    for (int32_t i = 0; i < count; ++i) {
        const bool same = honour_quotes ? name_matches(name, columns[i].name)
                                        : string_compare(name->text, columns[i].name) == 0;
        if (same) return i;
    }
    return -1;
}

// ---------------------------------------------------------------------------
// The guarded entry and the dispatcher

namespace {

typedef void (*validator_fn)(Node*, ValidationContext*);

// The refused kinds have validators of their own, so the diagnostic header still carries the
// statement's function code instead of the unknown-statement code.
void refuse_create_view(Node*, ValidationContext* c) {
    validation_error(c, diag_state::read_only_view, "CREATE VIEW");
}
void refuse_drop_view(Node*, ValidationContext* c) {
    validation_error(c, diag_state::read_only_view, "DROP VIEW");
}
void refuse_grant(Node*, ValidationContext* c) { validation_error(c, diag_state::privileges_not_supported, "GRANT"); }
void refuse_revoke(Node*, ValidationContext* c) { validation_error(c, diag_state::privileges_not_supported, "REVOKE"); }
void refuse_procedure_call(Node*, ValidationContext* c) {
    validation_error(c, diag_state::procedures_not_supported);
}

// One row of the dispatch table. To support a new statement, add its node kind here with a
// validator that sets current_plan before returning.
struct StatementKind {
    int32_t kind;
    int32_t function_code;
    validator_fn validator;
    // True when the statement makes the connection enter its transaction state once its plan is
    // stored. A plain query does not, but SELECT FOR UPDATE does.
    bool transition;
};

constexpr StatementKind statement_kinds[] = {
    {PN_ALTER_ADD, SQL_DIAG_ALTER_TABLE, validate_add_column, true},
    {PN_ALTER_DROP, SQL_DIAG_ALTER_TABLE, validate_drop_column, true},
    {PN_CREATE_INDEX, SQL_DIAG_CREATE_INDEX, validate_create_index, true},
    {PN_CREATE_TABLE, SQL_DIAG_CREATE_TABLE, validate_create_table, true},
    {PN_CREATE_VIEW, SQL_DIAG_CREATE_VIEW, refuse_create_view, false},
    {PN_DELETE_CURSOR, SQL_DIAG_DYNAMIC_DELETE_CURSOR, validate_positioned_delete, true},
    {PN_DELETE, SQL_DIAG_DELETE_WHERE, validate_delete, true},
    {PN_DROP_INDEX, SQL_DIAG_DROP_INDEX, validate_drop_index, true},
    {PN_DROP_TABLE, SQL_DIAG_DROP_TABLE, validate_drop_table, true},
    {PN_DROP_VIEW, SQL_DIAG_DROP_VIEW, refuse_drop_view, false},
    {PN_GRANT, SQL_DIAG_GRANT, refuse_grant, false},
    {PN_INSERT, SQL_DIAG_INSERT, validate_insert, true},
    {PN_REVOKE, SQL_DIAG_REVOKE, refuse_revoke, false},
    {PN_QUERY_STATEMENT, SQL_DIAG_SELECT_CURSOR, validate_cursor_spec, false},
    {PN_SELECT_FOR_UPDATE, SQL_DIAG_SELECT_CURSOR, validate_select_for_update, true},
    {PN_UPDATE_CURSOR, SQL_DIAG_DYNAMIC_UPDATE_CURSOR, validate_positioned_update, true},
    {PN_UPDATE, SQL_DIAG_UPDATE_WHERE, validate_update, true},
    {PN_CALL, SQL_DIAG_CALL, refuse_procedure_call, false},
    {PN_COMMIT, 0, validate_commit, false},
    {PN_ROLLBACK, 0, validate_rollback, false},
    {PN_CREATE_USER, 0, validate_create_user, false},
    {PN_DROP_USER, 0, validate_drop_user, false},
};

// A linear search returning the first row of that kind, or null for a kind the table does not
// have.
const StatementKind* statement_kind(int32_t kind) {
    for (const StatementKind& k : statement_kinds)
        if (k.kind == kind) return &k;
    return nullptr;
}

// Validates one statement and stores its plan. The plan is appended only after the validator
// returns, so a statement that raises adds nothing to the plan root.
void validate_statement(Node* node, ValidationContext* c) {
    Statement* s = c->statement;
    // Cleared for each statement, so after a batch the flag describes the last one: a query
    // followed by an UPDATE leaves it 0.
    s->is_cursor_spec = 0;
    const StatementKind* k = node ? statement_kind(node->kind) : nullptr;
    // The header is set up before anything can be posted, even for an unknown kind, so that the
    // error below goes into a prepared header.
    SetupErrorHeader(s->diag, k ? k->function_code : SQL_DIAG_UNKNOWN_STATEMENT);
    // This raises and does not return, so k is not null from here on.
    if (!k) validation_general_error(c, "UNKNOWN STMT statement not supported");
    // Clearing the plan keeps a validator that sets none from passing off the previous statement's
    // plan as its own; the check after the call catches it.
    c->current_plan = nullptr;
    k->validator(node, c);
    if (!c->current_plan) internal_error(c, "statement without a plan");
    if (node->kind == PN_QUERY_STATEMENT || node->kind == PN_SELECT_FOR_UPDATE) s->is_cursor_spec = 1;
    s->plan_root->count++;
    s->plan_root->plans = append(c, s->plan_root->plans, c->current_plan);
    // The connection enters its transaction state; a failure to start the
    // back-ends' transaction is the connection's own diagnostic and does
    // not stop the statement.
    if (k->transition) s->connection->services.enter_transaction(s->connection);
}

} // namespace

// An empty or absent parse succeeds with an empty plan root. After an error the plans of the
// statements before it stay in the plan root, so callers must go by the return value and not by
// the plan count.
int validate_statements(Statement* statement) {
    if (!statement || !statement->diag) return EXEC_ERROR;
    PlanRoot* root = static_cast<PlanRoot*>(newNode(sizeof(PlanRoot), PLAN_ROOT, statement->parse_memory));
    if (!root) {
        // Posted directly because there is no context yet and the try block has not begun, so a
        // raiser's exception would escape this function.
        post_diag(statement->diag, diag_state::memory);
        return EXEC_ERROR;
    }
    statement->plan_root = root;
    ValidationContext context{};
    context.statement = statement;
    try {
        ListNode* statements = statement->parse_context ? statement->parse_context->root : nullptr;
        for (ListElement* e = statements ? ListFirst(statements->list) : nullptr; e; e = ListNext(e))
            validate_statement(static_cast<Node*>(ListData(e)), &context);
    } catch (const eval_exit&) {
        // leave_validation has set the result already; the fallback to -1 covers an eval_exit
        // thrown without going through it.
        return context.result ? context.result : -1;
    }
    // A name is generated only after every statement has validated and only when none is set, so a
    // name given earlier is kept.
    if (!statement->cursor_name_set) {
        generate_cursor_name(&statement->cursor);
        statement->cursor_name_set = 1;
    }
    return 0;
}

int validate_query_spec_entry(ValidationContext* context, QuerySpecNode* query_spec) {
    if (!context || !context->statement) return EXEC_ERROR;
    try {
        Node* node = node_cast<Node>(query_spec);
        if (!node || node->kind != PN_QUERY_SPEC) internal_error(context, "not a query specification");
        // Called for its check alone: it raises when the context's current plan is not a query,
        // before the specification is validated into it.
        current_query(context);
        validate_query_spec(node_cast<QuerySpecNode>(node), context);
    } catch (const eval_exit&) {
        return context->result ? context->result : -1;
    }
    return 0;
}

// Gives the type and, when asked, the full description. Without a context or statement it returns
// PROMOTE_INCOMPATIBLE and posts nothing.
int expression_type_entry(ValidationContext* context, Node* expression, TypeInfo* out) {
    if (!context || !context->statement) return PROMOTE_INCOMPATIBLE;
    try {
        int32_t type = expression_type(expression, context);
        if (out) expression_type_info(expression, context, out);
        return type;
    } catch (const eval_exit&) {
        // The result marks the failure in the context as well, since the return value alone is a
        // type code.
        if (!context->result) context->result = -1;
        return PROMOTE_INCOMPATIBLE;
    }
}

// ---------------------------------------------------------------------------
// ALTER TABLE

namespace {

// A column definition of ALTER TABLE ADD or CREATE TABLE: names, type and
// sizes; the constraints are the caller's.
PlanColumnDef* column_def(ValidationContext* c, const ColumnDefNode* def) {
    check_column_name(def->name, c);
    PlanColumnDef* d = make_node<PlanColumnDef>(c, PLAN_COLUMN_DEF);
    d->name = ident_text(def->name);
    if (const DataTypeNode* t = def->type) {
        d->sql_type = t->sql_type;
        d->length = t->length;
        d->second_size = t->fraction;
        if (t->precision) {
            d->precision = t->precision->precision;
            d->scale = t->precision->scale;
        }
    }
    return d;
}

// A 64-bit number written in the statement; only an integer literal is one.
bool integer_literal(const Node* node, int64_t* out) {
    if (!node || node->kind != NODE_VALUE) return false;
    const Value* v = node_cast<Value>(node);
    if (v->null_indicator) return false;
    if (v->type == VT_INTEGER) *out = v->data.integer;
    else if (v->type == VT_BIGINT) *out = v->data.bigint;
    else return false;
    return true;
}

// The column list node is always made, even for a check constraint that leaves it empty, so
// callers can append to columns->list without a test.
TableConstraintNode* constraint_node(ValidationContext* c, int32_t kind) {
    TableConstraintNode* t = make_node<TableConstraintNode>(c, PN_TABLE_CONSTRAINT);
    t->constraint = kind;
    t->columns = make_node<ListNode>(c, PN_LIST);
    return t;
}

} // namespace

// Reads the table and its present columns first, then sorts the added elements into new columns,
// primary key columns and other constraints.
void validate_add_column(Node* node, ValidationContext* c) {
    AlterAddNode* n = node_cast<AlterAddNode>(node);
    PlanAddColumn* p = make_node<PlanAddColumn>(c, PLAN_ADD_COLUMN);
    c->current_plan = node_cast<Node>(p);
    check_name_limits(n->table, c);
    lookup_table_info(c, n->table, &p->table, 0);
    p->columns = read_columns(c, &p->table, table_name_qualified(n->table));
    const int32_t count = p->table.column_count;
    // Shared by both forms in which a column can arrive; only the one wrapped in a table element
    // passes on the type's signedness. When a kind of constraint is repeated, the last one wins.
    auto take_definition = [&](const ColumnDefNode* def, bool with_qualifier) {
        PlanColumnDef* d = column_def(c, def);
        if (with_qualifier && def->type) d->qualifier = def->type->is_signed;
        for (ListElement* e = def->constraints ? ListFirst(def->constraints->list) : nullptr; e; e = ListNext(e)) {
            const ColumnConstraintNode* k = node_cast<ColumnConstraintNode>(ListData(e));
            if (k->constraint == CC_NOT_NULL) d->not_null = 1;
            else if (k->constraint == CC_DEFAULT) d->default_value = k->default_value;
            else if (k->constraint == CC_AUTO_NUMBER) {
                d->identity_seed = k->seed;
                d->identity_increment = k->increment;
            }
        }
        p->new_columns = append(c, p->new_columns, d);
    };
    for (ListElement* e = n->elements ? ListFirst(n->elements->list) : nullptr; e; e = ListNext(e)) {
        Node* element = static_cast<Node*>(ListData(e));
        if (element->kind == PN_COLUMN_DEF) {
            take_definition(node_cast<ColumnDefNode>(element), false);
            continue;
        }
        TableElementNode* te = node_cast<TableElementNode>(element);
        if (te->column) {
            take_definition(te->column, true);
            continue;
        }
        TableConstraintNode* k = te->constraint;
        if (!k) continue;
        if (k->constraint == TC_PRIMARY_KEY) {
            for (ListElement* x = k->columns ? ListFirst(k->columns->list) : nullptr; x; x = ListNext(x)) {
                // Key columns are looked up in the array read from the back-end, with the
                // statement's quoting honoured.
                const int32_t i = find_column(p->columns, count, node_cast<IdentNode>(ListData(x)), true);
                if (i < 0) validation_error(c, diag_state::primary_key_column_missing);
                PlanColumnDef* d = make_node<PlanColumnDef>(c, PLAN_COLUMN_DEF);
                // The plan takes the back-end's spelling: for a column stored as ID, a statement
                // that wrote id gives ID. The definition carries nothing but this name.
                d->name = p->columns[i].name;
                p->primary_key = append(c, p->primary_key, d);
            }
        } else if (k->constraint == TC_UNIQUE) {
            TableConstraintNode* u = constraint_node(c, TC_UNIQUE);
            for (ListElement* x = k->columns ? ListFirst(k->columns->list) : nullptr; x; x = ListNext(x)) {
                IdentNode* id = node_cast<IdentNode>(ListData(x));
                if (find_column(p->columns, count, id, true) < 0)
                    validation_error(c, diag_state::unique_column_missing);
                // This list holds the statement's identifiers, whereas the unique lists built by
                // CREATE TABLE hold PlanColumnDef nodes. Whoever reads the constraint must know
                // which plan it belongs to.
                u->columns->list = append(c, u->columns->list, id);
            }
            p->constraints = append(c, p->constraints, u);
        } else if (k->constraint == TC_CHECK) {
            TableConstraintNode* u = constraint_node(c, TC_CHECK);
            u->check = k->check;
            p->constraints = append(c, p->constraints, u);
        }
    }
}

void validate_drop_column(Node* node, ValidationContext* c) {
    AlterDropNode* n = node_cast<AlterDropNode>(node);
    PlanDropColumn* p = make_node<PlanDropColumn>(c, PLAN_DROP_COLUMN);
    c->current_plan = node_cast<Node>(p);
    // Clears the query-related state of the context, which is shared by all statements of the
    // batch.
    c->select_list_mode = c->having_mode = c->set_function_seen = 0;
    check_name_limits(n->table, c);
    lookup_table_info(c, n->table, &p->table, 0);
    p->columns = read_columns(c, &p->table, table_name_qualified(n->table));
    const int32_t i = find_column(p->columns, p->table.column_count, n->column, true);
    if (i < 0)
        validation_error(c, diag_state::column_not_in_table, ident_text(n->column) ? ident_text(n->column) : "",
                         table_name_text(n->table));
    p->column_name = p->columns[i].name;
    // Column numbers count from 1 while find_column counts from 0, so the first column becomes 1.
    p->column_number = i + 1;
    p->behaviour = n->behaviour;
}

// ---------------------------------------------------------------------------
// Indexes

namespace {

void lookup_table(const TableNameNode* name, ValidationContext* c, KDXTableInfo* out) {
    check_name_limits(name, c);
    lookup_table_info(c, name, out, 0);
}

// Only checks and copies the name; no lookup is made, so a missing index is not noticed here.
// Parts that were not written become empty strings, and a link is checked for length but not
// stored.
void index_designation(const TableNameNode* index, ValidationContext* c, KDXTableInfo* out) {
    check_name_limits(index, c);
    copy_name(out->catalog, table_name_catalog(index));
    copy_name(out->schema, table_name_schema(index));
    copy_name(out->table, table_name_table(index));
}

} // namespace

// The table must exist, and its columns are read with the names the lookup returned, not with
// those the statement wrote.
void validate_create_index(Node* node, ValidationContext* c) {
    CreateIndexNode* n = node_cast<CreateIndexNode>(node);
    PlanCreateIndex* p = make_node<PlanCreateIndex>(c, PLAN_CREATE_INDEX);
    c->current_plan = node_cast<Node>(p);
    lookup_table(n->table, c, &p->table);
    index_designation(n->index, c, &p->index);
    p->unique = n->unique;
    p->columns = read_own_columns(c, &p->table);
    for (ListElement* e = n->columns ? ListFirst(n->columns->list) : nullptr; e; e = ListNext(e)) {
        const IndexColumnNode* ic = node_cast<IndexColumnNode>(ListData(e));
        const int32_t i = find_column(p->columns, p->table.column_count, ic->column, false);
        if (i < 0) validation_error(c, diag_state::column_not_found);
        PlanIndexColumn* x = make_node<PlanIndexColumn>(c, PLAN_INDEX_COLUMN);
        // Points into the plan's column array, so that array must stay in place as long as the
        // index columns are used.
        x->column = &p->columns[i];
        // Only direction 2 is kept; any other value, including one left unset, becomes 1.
        x->order = ic->direction == 2 ? 2 : 1;
        p->index_columns = append(c, p->index_columns, x);
    }
    p->index_option = n->on_key;
}

void validate_drop_index(Node* node, ValidationContext* c) {
    DropIndexNode* n = node_cast<DropIndexNode>(node);
    PlanDropIndex* p = make_node<PlanDropIndex>(c, PLAN_DROP_INDEX);
    c->current_plan = node_cast<Node>(p);
    index_designation(n->index, c, &p->index);
    // Tested before the lookup so that a missing table clause gets its own diagnostic.
    if (!n->table) validation_error(c, diag_state::drop_index_without_table);
    lookup_table(n->table, c, &p->table);
}

void validate_drop_table(Node* node, ValidationContext* c) {
    DropTableNode* n = node_cast<DropTableNode>(node);
    PlanDropTable* p = make_node<PlanDropTable>(c, PLAN_DROP_TABLE);
    c->current_plan = node_cast<Node>(p);
    lookup_table(n->table, c, &p->table);
    p->behaviour = n->behaviour;
}

// ---------------------------------------------------------------------------
// CREATE TABLE

void validate_create_table(Node* node, ValidationContext* c) {
    CreateTableNode* n = node_cast<CreateTableNode>(node);
    PlanCreateTable* p = make_node<PlanCreateTable>(c, PLAN_CREATE_TABLE);
    c->current_plan = node_cast<Node>(p);
    check_name_limits(n->table, c);
    copy_name(p->table.link, table_name_link(n->table));
    copy_name(p->table.catalog, table_name_catalog(n->table));
    copy_name(p->table.schema, table_name_schema(n->table));
    copy_name(p->table.table, table_name_table(n->table));
    {
        // The lookup only asks whether the name is taken. Its answer goes to a scratch record so
        // that p->table keeps the names the statement wrote.
        KDXTableInfo scratch{};
        Statement* s = c->statement;
        const int32_t result =
            DALGetTableInfo(s, s->connection->dal, table_name_link(n->table), table_name_qualified(n->table),
                            &scratch);
        if (result == KDX_SUCCESS) validation_error(c, diag_state::table_exists);
    }

    // Hands each element to the visitor as a column, a constraint or both, with null for what is
    // absent, so each pass must skip the nulls. Elements of other kinds are passed over.
    auto each_element = [&](auto&& visit) {
        for (ListElement* e = n->elements ? ListFirst(n->elements->list) : nullptr; e; e = ListNext(e)) {
            Node* element = static_cast<Node*>(ListData(e));
            if (element->kind == PN_COLUMN_DEF) visit(node_cast<ColumnDefNode>(element), nullptr);
            else if (element->kind == PN_TABLE_ELEMENT) {
                TableElementNode* te = node_cast<TableElementNode>(element);
                visit(te->column, te->constraint);
            }
        }
    };

    // Searches the definitions collected so far. The quoting of the name being looked for decides
    // on case, not that of the stored definition.
    auto find_definition = [&](const IdentNode* name) -> PlanColumnDef* {
        for (ListElement* e = ListFirst(p->columns); e; e = ListNext(e)) {
            PlanColumnDef* d = node_cast<PlanColumnDef>(ListData(e));
            if (name_matches(name, d->name)) return d;
        }
        return nullptr;
    };
    each_element([&](ColumnDefNode* def, TableConstraintNode*) {
        if (!def) return;
        PlanColumnDef* d = column_def(c, def);
        // The new definition is appended only at the end of this visit, so it cannot match itself
        // here; a hit is an earlier column of the same name.
        if (find_definition(def->name)) validation_error(c, diag_state::column_exists);
        if (def->type) {
            d->qualifier = def->type->is_signed;
            // Default numbering for an auto-number type, 0 then steps of 1. It has to come before
            // the constraint loop, where an explicit seed and increment overwrite it.
            if (def->type->auto_number) {
                d->identity_seed = 0;
                d->identity_increment = 1;
            }
        }
        for (ListElement* e = def->constraints ? ListFirst(def->constraints->list) : nullptr; e; e = ListNext(e)) {
            ColumnConstraintNode* k = node_cast<ColumnConstraintNode>(ListData(e));
            switch (k->constraint) {
            case CC_UNIQUE: {
                TableConstraintNode* u = constraint_node(c, TC_UNIQUE);
                // The constraint holds the same PlanColumnDef that later goes into the column
                // list, so attributes set by constraints after this one are visible through both.
                u->columns->list = append(c, u->columns->list, d);
                p->constraints = append(c, p->constraints, u);
                break;
            }
            case CC_PRIMARY_KEY:
                d->key_option = k->on_key;
                // Table constraints wait for the second pass, so a key already present here comes
                // from another column: A INTEGER PRIMARY KEY, B INTEGER PRIMARY KEY is refused at
                // B.
                if (p->primary_key)
                    validation_error(c, diag_state::primary_key_on_columns);
                p->primary_key = append(c, p->primary_key, d);
                break;
            case CC_CHECK: {
                TableConstraintNode* u = constraint_node(c, TC_CHECK);
                u->check = k->check;
                p->constraints = append(c, p->constraints, u);
                break;
            }
            case CC_NOT_NULL: d->not_null = 1; break;
            case CC_REFERENCES: {
                check_name_limits(k->ref_table, c);
                Statement* s = c->statement;
                const TableNameNode* r = k->ref_table;
                // Calls the data-access layer directly instead of lookup_table_info, because a
                // missing referenced table has its own diagnostic state.
                const int32_t result = DALGetTableInfo(s, s->connection->dal, table_name_link(r),
                                                       table_name_qualified(r), &d->referenced);
                if (result == KDX_TABLE_NOT_FOUND)
                    validation_error(c, diag_state::referenced_table_missing);
                if (result == KDX_ERROR) leave_validation(c);
                if (k->ref_column) {
                    d->referenced_columns = read_own_columns(c, &d->referenced);
                    int32_t i = -1;
                    for (int32_t j = 0; j < d->referenced.column_count && i < 0; ++j)
                        if (ident_text(k->ref_column) &&
                            std::strcmp(ident_text(k->ref_column), d->referenced_columns[j].name) == 0)
                            i = j;
                    if (i < 0) validation_error(c, diag_state::referenced_column_missing);
                    // A zero-based position in referenced_columns, unlike the one-based
                    // column_number of DROP COLUMN. It is set only when the reference names a
                    // column.
                    d->referenced_position = i;
                }
                d->has_reference = 1;
                break;
            }
            case CC_DEFAULT: d->default_value = k->default_value; break;
            case CC_AUTO_NUMBER:
                d->identity_seed = k->seed;
                d->identity_increment = k->increment;
                break;
            case CC_AS_MAPPING: {
                int64_t start = 0;
                // Only an integer literal sets a start value; any other mapping string leaves it
                // alone and raises nothing.
                if (integer_literal(node_cast<Node>(k->as_string), &start)) d->start_value = start;
                break;
            }
            default: break;
            }
        }
        p->columns = append(c, p->columns, d);
    });

    each_element([&](ColumnDefNode*, TableConstraintNode* k) {
        if (!k) return;
        if (k->constraint == TC_PRIMARY_KEY) {
            for (ListElement* x = k->columns ? ListFirst(k->columns->list) : nullptr; x; x = ListNext(x)) {
                PlanColumnDef* d = find_definition(node_cast<IdentNode>(ListData(x)));
                if (!d) validation_error(c, diag_state::primary_key_column_missing);
                // A key declared on the table keeps its option in the plan; one declared on a
                // column keeps it in that column's definition.
                p->key_option = k->on_key;
                p->primary_key = append(c, p->primary_key, d);
            }
        } else if (k->constraint == TC_UNIQUE) {
            TableConstraintNode* u = constraint_node(c, TC_UNIQUE);
            for (ListElement* x = k->columns ? ListFirst(k->columns->list) : nullptr; x; x = ListNext(x)) {
                PlanColumnDef* d = find_definition(node_cast<IdentNode>(ListData(x)));
                if (!d) validation_error(c, diag_state::unique_column_missing);
                u->columns->list = append(c, u->columns->list, d);
            }
            p->constraints = append(c, p->constraints, u);
        } else if (k->constraint == TC_CHECK) {
            TableConstraintNode* u = constraint_node(c, TC_CHECK);
            u->check = k->check;
            p->constraints = append(c, p->constraints, u);
        }
    });

    int64_t option = 0;
    // The option counts only when neither name form was given and the string is an integer
    // literal; otherwise table_option is left as it was and nothing is posted.
    if (!n->on_name && !n->as_name && integer_literal(node_cast<Node>(n->on_string), &option))
        p->table_option = option;
}
