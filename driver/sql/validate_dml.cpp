// The validators of data changes (INSERT, UPDATE, DELETE and positioned
// UPDATE) and of the statements without tables (COMMIT, ROLLBACK, CREATE
// USER, DROP USER).
#include "validate.h"
#include "exec_services.h"
#include "typepromotion.h"

#include <cstdio>
#include <cstring>

namespace {

// The type code of an expression whose type is still open. The callers below test for it before
// check_fit and hand such a value to target_parameter, so that a bare marker is typed by its
// column instead of being measured against it.
constexpr int32_t PARAMETER = 0;

// A data change starts outside any clause of a query. The keyset query and the queries validated
// apart work on copies of this context, so they start from these cleared modes too.
void clear_modes(ValidationContext* c) { c->select_list_mode = c->having_mode = c->set_function_seen = 0; }

// The pointer passes through void*, so no base-class adjustment can take place: the node header
// has to sit at the very start of every plan struct given here.
void set_plan(ValidationContext* c, void* plan) { c->current_plan = static_cast<Node*>(plan); }

// The table of a data change: not found is 42S02, a view is refused.
void lookup_dml_table(ValidationContext* c, const TableNameNode* name, KDXTableInfo* info) {
    check_name_limits(name, c);
    lookup_table_info(c, name, info, 0);
    // The driver is known only after the lookup has filled info, so this test cannot move up.
    if (info->driver == DAL_BACKEND_VIEWS) validation_error(c, diag_state::views_not_updatable);
}

// The returned array has to live as long as the plan: assignments and resolved column references
// keep pointers to its entries, and mark_set_column compares those pointers.
KDXColumnInfo* lookup_table_with_columns(ValidationContext* c, const TableNameNode* name, KDXTableInfo* info) {
    lookup_dml_table(c, name, info);
    return read_own_columns(c, info);
}

// Builds a new list of the elements of first, then those of second, and relinks neither input.
// Either may be null, as validate_update shows with its null first list; when both are empty the
// result is null.
List* concatenate(ValidationContext* c, List* first, List* second) {
    List* out = nullptr;
    for (List* l : {first, second})
        for (ListElement* e = ListFirst(l); e; e = ListNext(e)) out = append(c, out, ListData(e));
    return out;
}

// A parameter that is the whole value of a target takes the column's type.
void target_parameter(Node* value, KDXColumnInfo* column) {
    // Only a marker that is the entire value is typed by the column. In a value such as ? + 1 the
    // node here is the operator, so the marker inside keeps the type source it has.
    if (!value || value->kind != PN_PARAMETER) return;
    ParamMarkerNode* p = node_cast<ParamMarkerNode>(value);
    p->target_column = column;
    // Cleared so that the marker is left with a single source for its type, the target column.
    p->type_source = nullptr;
}

// INSERT values and the single item of a SET sub-query are tested with text_fits true, plain SET
// expressions with false, so the same pair of types can be judged differently depending on the
// caller.
void check_fit(ValidationContext* c, int32_t value_type, const KDXColumnInfo* column, bool text_fits) {
    if (!value_fits(value_type, column->type.sql_type, text_fits))
        validation_general_error(c, "Insert value list type does not match column list");
}

// NULL arrives in three shapes: no node at all, the keyword node whose which is 1, and a literal
// of type VT_NULL. A missing node counts as NULL here but not as DEFAULT below.
bool is_null_value(const Node* value) {
    if (!value) return true;
    if (value->kind == PN_KEYWORD_VALUE) return node_cast<KeywordValueNode>(value)->which == 1;
    return value->kind == NODE_VALUE && node_cast<Value>(value)->type == VT_NULL;
}

bool is_default_value(const Node* value) {
    return value && value->kind == PN_KEYWORD_VALUE && node_cast<KeywordValueNode>(value)->which == 2;
}

// ---------------------------------------------------------------------------
// INSERT

struct InsertWalk {
    // traverse_tree passes its callback one untyped pointer, so the context for errors and
    // allocation travels together with the plan that collects the parameters.
    ValidationContext* validation;
    PlanInsert* plan;
};

// Called for the nodes of one VALUES expression. Markers join the plan's parameter list in the
// order of the walk; a column reference is refused, since a VALUES list has no row from which it
// could be read.
void check_insert_value(Node* node, void* argument) {
    InsertWalk* w = static_cast<InsertWalk*>(argument);
    if (node->kind == PN_PARAMETER) w->plan->parameters = append(w->validation, w->plan->parameters, node);
    else if (node->kind == PN_COLUMN_REF)
        validation_error(w->validation, diag_state::column_in_value_list);
}

// Maps the i-th value to a column position in the table. Without a column list that is i itself;
// with one, the i-th name is looked up. For a table A, B, C and the list (B, A), value 0 goes to
// position 1 and value 1 to position 0.
int32_t insert_target(ValidationContext* c, PlanInsert* p, const ListNode* columns, int32_t i) {
    if (!columns) return i;
    const IdentNode* name = node_cast<IdentNode>(list_at(columns, i));
    const int32_t k = find_column(p->columns, p->table.column_count, name, false);
    // This has to leave the validation: a negative k returned from here would become an index into
    // the column array in assignment.
    if (k < 0) column_not_found(c, ident_text(name));
    return k;
}

// Sets the target only. The caller adds is_default or a value; insert_values adds neither for a
// NULL.
PlanAssignment* assignment(ValidationContext* c, KDXColumnInfo* columns, int32_t k) {
    PlanAssignment* a = make_node<PlanAssignment>(c, PLAN_ASSIGNMENT);
    a->column = &columns[k];
    a->position = k;
    return a;
}

void insert_values(ValidationContext* c, PlanInsert* p, const ListNode* columns, const ListNode* values) {
    int32_t i = 0;
    for (ListElement* e = ListFirst(values->list); e; e = ListNext(e), ++i) {
        Node* value = static_cast<Node*>(ListData(e));
        const int32_t k = insert_target(c, p, columns, i);
        PlanAssignment* a = assignment(c, p->columns, k);
        // DEFAULT and NULL are taken out before typing, since neither has an expression to walk. A
        // NULL still gets its assignment, with no flag and no value, so the column counts as named
        // by the statement.
        if (is_default_value(value)) {
            a->is_default = 1;
        } else if (!is_null_value(value)) {
            InsertWalk w{c, p};
            // The walk comes before expression_type, so a column reference is refused here and the
            // typing does not meet one that was never resolved.
            traverse_tree(value, check_insert_value, &w);
            const int32_t t = expression_type(value, c);
            if (t == PROMOTE_INCOMPATIBLE) validation_general_error(c, "Invalid or unknown type in insert value list");
            if (t == PARAMETER) target_parameter(value, a->column);
            else check_fit(c, t, a->column, true);
            a->value = value;
        }
        p->assignments = append(c, p->assignments, a);
    }
}

// Pairs the source query's result columns with their targets by position. The items were resolved
// and typed when the query was validated, so their sql_type is compared directly and their
// expressions are not walked again.
void insert_from_query(ValidationContext* c, PlanInsert* p, const ListNode* columns, PlanQuery* q) {
    for (int32_t i = 0; i < q->select_count; ++i) {
        const int32_t k = insert_target(c, p, columns, i);
        PlanAssignment* a = assignment(c, p->columns, k);
        PlanSelectItem* item = q->select_items[i];
        a->value = item->column ? item->column->expr : nullptr;
        check_fit(c, item->sql_type, a->column, true);
        p->assignments = append(c, p->assignments, a);
    }
}

void validate_insert_source(ValidationContext* c, PlanInsert* p, InsertSourceNode* source) {
    p->assignments = nullptr;
    p->source = nullptr;
    // No source and DEFAULT VALUES end alike: no assignments and no source query, without a degree
    // test.
    if (!source || source->default_values) return;
    const int32_t table_columns = p->table.column_count;
    const int32_t listed = list_count(source->columns);
    if (source->query) {
        Statement* copy = nullptr;
        // The query gets its own statement copy and plan, so c->current_plan stays the INSERT's
        // plan. The copy is kept beside the plan below because the query was validated against it.
        PlanQuery* q = validate_apart(c, source->query, &copy);
        // With a column list the list must match the query's width and not exceed the table's;
        // without one the query must supply every column. On a table of 3 columns a query of 2
        // passes behind (A, B) and fails without a list, as 2 is not 3.
        const bool fits = source->columns ? listed == q->select_count && listed <= table_columns
                                          : q->select_count == table_columns;
        if (!fits) validation_error(c, diag_state::insert_degree);
        insert_from_query(c, p, source->columns, q);
        p->source = q;
        p->source_statement = copy;
        p->parameters = concatenate(c, p->parameters, q->parameters);
        return;
    }
    const int32_t values = list_count(source->values);
    const bool fits = source->columns ? listed == values && listed <= table_columns : values == table_columns;
    // The degree has to be settled before insert_values runs: without a column list insert_target
    // uses the value's index as column position untested, and a surplus value would index past the
    // table's columns.
    if (!fits) validation_error(c, diag_state::insert_degree);
    insert_values(c, p, source->columns, source->values);
}

// ---------------------------------------------------------------------------
// UPDATE

struct UpdateWalk {
    ValidationContext* validation;
    // The address of the plan's list head, not the list: append may start a list from null, and
    // the new head has to reach the plan.
    List** parameters;
    KDXColumnInfo* columns; // null: column references stay as they are
    int32_t column_count;
};

// Resolves the column references of a SET value by hand against the changed table. The current
// plan is a data change and not a query, so current_query would refuse it with an internal error.
void resolve_update_value(Node* node, void* argument) {
    UpdateWalk* w = static_cast<UpdateWalk*>(argument);
    if (node->kind == PN_PARAMETER) {
        *w->parameters = append(w->validation, *w->parameters, node);
        return;
    }
    if (node->kind != PN_COLUMN_REF || !w->columns) return;
    ColumnRefNode* ref = node_cast<ColumnRefNode>(node);
    // A reference that is already bound keeps its binding.
    if (ref->column_entry || ref->select_item || ref->source_query) return;
    const int32_t k = find_column(w->columns, w->column_count, ref->column, true);
    if (k < 0)
        validation_general_error(
            w->validation,
            message_text("column '%s' not found in table", ident_text(ref->column) ? ident_text(ref->column) : "")
                .c_str());
    ref->table_position = 0;
    ref->column_position = k;
    // Points into the array the caller passed in. mark_set_column later recognises the reference
    // by this very address, so the array must not be copied or reread in between.
    ref->column_entry = &w->columns[k];
}

// The SET list of a searched or positioned UPDATE. The values' column
// references name columns of the changed table, read from the row changed.
void validate_set_items(ValidationContext* c, ListNode* items, KDXColumnInfo* columns, int32_t column_count,
                        const int32_t* updatable, List** assignments, List** parameters, bool positioned) {
    // Each SET item yields one assignment: DEFAULT sets the flag, a sub-query or an expression its
    // own field, and a NULL leaves all three as they were made. A missing list yields no
    // assignments.
    for (ListElement* e = items ? ListFirst(items->list) : nullptr; e; e = ListNext(e)) {
        SetItemNode* item = node_cast<SetItemNode>(ListData(e));
        PlanAssignment* a = make_node<PlanAssignment>(c, PLAN_ASSIGNMENT);
        const int32_t k = find_column(columns, column_count, item->column, !positioned);
        if (k < 0) validation_error(c, diag_state::column_not_found);
        // updatable is read for a positioned change alone; the searched UPDATE passes null for it,
        // so positioned has to be tested first.
        if (positioned && !updatable[k]) validation_error(c, diag_state::column_not_updatable);
        a->column = &columns[k];
        a->position = k;
        if (item->is_default) {
            a->is_default = 1;
        } else if (item->subquery) {
            Statement* copy = nullptr;
            PlanQuery* q = validate_apart(c, item->subquery, &copy);
            // Must come before select_items[0] is read. A SET sub-query supplies one value, so its
            // width has to be exactly 1.
            if (q->select_count != 1) validation_error(c, diag_state::subquery_degree);
            check_fit(c, q->select_items[0]->sql_type, a->column, true);
            a->subquery = q;
            a->subquery_statement = copy;
            *parameters = concatenate(c, *parameters, q->parameters);
        } else if (!item->is_null && item->value) {
            UpdateWalk w{c, parameters, columns, column_count};
            // The walk binds the column references first, because expression_type reads the type
            // through the binding.
            traverse_tree(item->value, resolve_update_value, &w);
            const int32_t t = expression_type(item->value, c);
            if (t == PARAMETER) target_parameter(item->value, a->column);
            else check_fit(c, t, a->column, false);
            a->value = item->value;
        }
        *assignments = append(c, *assignments, a);
    }
}

// Builds SELECT * FROM table WHERE condition to find the rows to change. The table and condition
// nodes are the statement's own, not copies, so validating this query also resolves the condition
// of the UPDATE or DELETE.
PlanQuery* keyset_query(ValidationContext* c, TableNameNode* table, Node* where, Statement** copy) {
    FromItemNode* from = make_node<FromItemNode>(c, PN_FROM_ITEM);
    from->table = table;
    return validate_apart(c, make_select_all(c, from, where), copy);
}

// A column of the changed table that a SET value names: read by the
// keyset query.
struct ChangeColumns {
    KDXColumnInfo* named; // the table's columns as the SET values resolve them
    PlanTable* read;      // the keyset query's table
};

void mark_set_column(Node* node, void* argument) {
    const ChangeColumns* w = static_cast<const ChangeColumns*>(argument);
    if (node->kind != PN_COLUMN_REF) return;
    const ColumnRefNode* ref = node_cast<ColumnRefNode>(node);
    const int32_t k = ref->column_position;
    // The named columns and the keyset query's columns are two arrays describing one table, so the
    // position carries over but the address does not. Comparing the address with named[k] makes
    // sure the reference is to the changed table before its position is used.
    if (ref->column_entry && k >= 0 && k < w->read->info.column_count && ref->column_entry == &w->named[k])
        w->read->columns[k].used = 1;
}

// The columns a searched change reads of each row: those of its WHERE (its
// subqueries' references to the row included), of its SET values and its SET targets (whose current value tells whether a
// row changes at all). The document's other fields are never converted to
// their columns' types, so that one the type cannot hold (a text _id in a
// column sampled as INTEGER) stops nothing; the row is addressed by its
// stored _id whatever the column makes of it. A SET subquery may name any
// column: then all are read, as the query was first marked.
void mark_change_columns(ValidationContext* c, PlanQuery* q, KDXColumnInfo* named, List* assignments) {
    PlanTable* read = q->table_count == 1 ? q->tables[0] : nullptr;
    bool every = !read || !read->columns;
    for (ListElement* e = ListFirst(assignments); e && !every; e = ListNext(e))
        every = node_cast<PlanAssignment>(ListData(e))->subquery != nullptr;
    if (every) return;
    // The query was marked as a SELECT * reading every column: marked
    // afresh.
    for (int32_t k = 0; k < read->info.column_count; ++k) read->columns[k].used = 0;
    mark_operand_columns(q, c);
    mark_outer_reads(q);
    ChangeColumns w{named, read};
    for (ListElement* e = ListFirst(assignments); e; e = ListNext(e)) {
        PlanAssignment* a = node_cast<PlanAssignment>(ListData(e));
        if (a->position >= 0 && a->position < read->info.column_count) read->columns[a->position].used = 1;
        traverse_tree(a->value, mark_set_column, &w);
    }
}

// Two different failures: the table has no key at all, or the keyset query lost its keyset flag
// while its key columns were worked out. The missing key is tested first, so it gets its own
// diagnostic.
void require_keys(ValidationContext* c, int32_t key_count, const PlanQuery* keyset) {
    if (key_count < 1)
        validation_error(c, diag_state::no_distinct_key);
    if (!keyset->keyset) validation_error(c, diag_state::keyset_query);
}

// The statement of a cursor as validation and execution accept it: open
// (fetched or positioned, not running) with a query plan.
Statement* open_cursor(Statement* statement, const char* name) {
    if (!name || std::strlen(name) > TV_CURSOR_NAME_LIMIT) return nullptr;
    Statement* cursor = static_cast<Statement*>(get_stmt_by_cursor(&statement->cursor, name));
    if (!cursor || cursor->kind != NODE_STATEMENT) return nullptr;
    // Read once into a local, so that both comparisons judge the same state.
    const int32_t state = load_state(cursor);
    if (state != STMT_FETCHED && state != STMT_EXTENDED_FETCHED) return nullptr;
    Node* exec = node_cast<Node>(cursor->exec_node);
    // Callers cast exec_node to PlanQuery without a test of their own and rely on this one.
    return exec && exec->kind == PLAN_QUERY ? cursor : nullptr;
}

} // namespace

void validate_insert(Node* node, ValidationContext* c) {
    InsertNode* n = node_cast<InsertNode>(node);
    PlanInsert* p = make_node<PlanInsert>(c, PLAN_INSERT);
    set_plan(c, p);
    clear_modes(c);
    // Has to precede the source: the degree test needs the table's column count and the targets
    // need its columns.
    p->columns = lookup_table_with_columns(c, n->table, &p->table);
    validate_insert_source(c, p, n->source);
    // Passing through is possible only without a source query, and then the table's own setting
    // decides.
    p->pass_through = !p->source && p->table.pass_through ? 1 : 0;
}

void validate_update(Node* node, ValidationContext* c) {
    UpdateNode* n = node_cast<UpdateNode>(node);
    PlanUpdate* p = make_node<PlanUpdate>(c, PLAN_UPDATE);
    set_plan(c, p);
    clear_modes(c);
    p->columns = lookup_table_with_columns(c, n->table, &p->table);
    const int32_t keys = p->table.key_count;
    PlanQuery* q = keyset_query(c, n->table, n->where, &p->keyset_statement);
    p->keyset = q;
    // The list starts with the keyset query's parameters and the SET parameters are appended after
    // them, so it does not follow the statement's text. UPDATE T SET A = ? WHERE B = ? gives the
    // marker of B, then that of A.
    p->parameters = concatenate(c, nullptr, q->parameters);
    validate_set_items(c, n->set_items, p->columns, p->table.column_count, nullptr, &p->assignments, &p->parameters,
                       false);
    // Needs the finished assignments and the references bound by validate_set_items, so it cannot
    // move above that call.
    mark_change_columns(c, q, p->columns, p->assignments);
    p->pass_through = 0;
    // Tested last, so that a mistake in WHERE or SET is reported ahead of a missing key.
    require_keys(c, keys, q);
}

void validate_delete(Node* node, ValidationContext* c) {
    DeleteNode* n = node_cast<DeleteNode>(node);
    PlanDelete* p = make_node<PlanDelete>(c, PLAN_DELETE);
    set_plan(c, p);
    clear_modes(c);
    // Only the table's description is needed: a DELETE has no targets, so its columns are not read
    // here.
    lookup_dml_table(c, n->table, &p->table);
    const int32_t keys = p->table.key_count;
    PlanQuery* q = keyset_query(c, n->table, n->where, &p->keyset_statement);
    p->keyset = q;
    p->parameters = concatenate(c, nullptr, q->parameters);
    // With no assignments both loops over them do nothing and the null column array is not
    // touched; what remains marked is what the query itself reads.
    mark_change_columns(c, q, nullptr, nullptr);
    p->pass_through = 0;
    // Without WHERE the change covers the whole table, and a table that has no key is accepted.
    if (n->where) require_keys(c, keys, q);
}

namespace {

// The cursor of a positioned change and the position of the changed table
// among its query's tables.
struct PositionedTarget {
    Statement* cursor;
    const char* name;
    int32_t position;
};

PositionedTarget positioned_target(ValidationContext* c, IdentNode* cursor_name, TableNameNode* table) {
    const char* name = ident_text(cursor_name);
    Statement* cursor = open_cursor(c->statement, name);
    if (!cursor) validation_error(c, diag_state::unknown_cursor);
    PlanQuery* cq = node_cast<PlanQuery>(cursor->exec_node);
    // for_update is set by SELECT ... FOR UPDATE alone, and keyset is cleared as soon as one of
    // the cursor's tables turns out to have no usable key.
    if (!cq->for_update || !cq->keyset) validation_error(c, diag_state::cursor_not_updatable);
    int32_t position = -1;
    for (int32_t i = 0; i < cq->table_count && position < 0; ++i) {
        PlanTable* t = cq->tables[i];
        // Derived and joined FROM items have no table name or no columns of their own and are
        // passed over. same_table_name gives 0 for a match, and the first match ends the loop, so
        // of two uses of one table the first is taken.
        if (t->from && t->from->table && t->columns &&
            same_table_name(node_cast<Node>(table), node_cast<Node>(t->from->table)) == 0)
            position = i;
    }
    if (position < 0) validation_error(c, diag_state::table_not_in_cursor);
    return {cursor, name, position};
}

// A positioned change's plan for its target; the changed table's plan.
template <class Plan>
PlanTable* positioned_plan(ValidationContext* c, Plan* p, const PositionedTarget& target) {
    set_plan(c, p);
    // The cursor is recorded three ways: the statement's address, its name and, below, a copy of
    // the table's description. positioned_cursor_statement compares all of them before the cursor
    // is used.
    p->cursor_statement = target.cursor;
    std::snprintf(p->cursor_name, sizeof p->cursor_name, "%s", target.name);
    p->table_position = target.position;
    PlanTable* t = node_cast<PlanQuery>(target.cursor->exec_node)->tables[target.position];
    p->cursor_table = t->info;
    return t;
}

} // namespace

void validate_positioned_update(Node* node, ValidationContext* c) {
    UpdateCursorNode* n = node_cast<UpdateCursorNode>(node);
    const PositionedTarget target = positioned_target(c, n->cursor, n->table);
    PlanPositionedUpdate* p = make_node<PlanPositionedUpdate>(c, PLAN_POSITIONED_UPDATE);
    PlanTable* t = positioned_plan(c, p, target);
    // The targets come from the cursor's own column array and its updatable marks, without a new
    // lookup, so the assignments speak of the same columns the cursor delivers.
    validate_set_items(c, n->set_items, t->columns, t->info.column_count, t->updatable_marks, &p->assignments,
                       &p->parameters, true);
}

void validate_positioned_delete(Node* node, ValidationContext* c) {
    DeleteCursorNode* n = node_cast<DeleteCursorNode>(node);
    const PositionedTarget target = positioned_target(c, n->cursor, n->table);
    positioned_plan(c, make_node<PlanPositionedDelete>(c, PLAN_POSITIONED_DELETE), target);
}

// Finds the cursor again for a plan made earlier, since in between it may have been closed, or its
// statement may have been given another query. Null means that the plan no longer fits.
Statement* positioned_cursor_statement(Statement* statement, const PlanPositionedUpdate* plan) {
    if (!statement || !plan) return nullptr;
    Statement* cursor = open_cursor(statement, plan->cursor_name);
    if (!cursor) return nullptr;
    const PlanQuery* q = node_cast<PlanQuery>(cursor->exec_node);
    // The recorded address is only compared, not followed, because the statement behind it may be
    // gone. The range test on table_position has to come before the index into tables below.
    if (cursor != plan->cursor_statement || !q->for_update || !q->keyset || plan->table_position < 0 ||
        plan->table_position >= q->table_count)
        return nullptr;
    const KDXTableInfo& now = q->tables[plan->table_position]->info;
    const KDXTableInfo& then = plan->cursor_table;
    // The same statement may by now run a query over another table. The column count matters as
    // well as the names, because the plan's assignments address columns by position.
    if (now.driver != then.driver || now.column_count != then.column_count ||
        std::strcmp(now.catalog, then.catalog) != 0 || std::strcmp(now.schema, then.schema) != 0 ||
        std::strcmp(now.table, then.table) != 0)
        return nullptr;
    return cursor;
}

void validate_commit(Node*, ValidationContext* c) { set_plan(c, make_node<PlanCommit>(c, PLAN_COMMIT)); }

void validate_rollback(Node*, ValidationContext* c) { set_plan(c, make_node<PlanRollback>(c, PLAN_ROLLBACK)); }

// Nothing is looked up: the user, the password and the link are taken as the statement gives them.
void validate_create_user(Node* node, ValidationContext* c) {
    CreateUserNode* n = node_cast<CreateUserNode>(node);
    PlanCreateUser* p = make_node<PlanCreateUser>(c, PLAN_CREATE_USER);
    set_plan(c, p);
    p->user = ident_text(n->user);
    p->password = ident_text(n->authorization);
    p->link = ident_text(n->in_name);
}

void validate_drop_user(Node* node, ValidationContext* c) {
    DropUserNode* n = node_cast<DropUserNode>(node);
    PlanDropUser* p = make_node<PlanDropUser>(c, PLAN_DROP_USER);
    set_plan(c, p);
    p->user = ident_text(n->user);
    p->link = ident_text(n->in_name);
}
