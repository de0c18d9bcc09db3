// Column resolution: what every column reference of a query names, outer
// references of correlated sub-queries, joined tables with their USING and
// NATURAL matching, the restriction rewrites of outer joins, and the marks
// of the base-table columns a query reads.
#include "validate.h"
#include "exec_services.h"
#include "literals.h"
#include "typepromotion.h"

#include <cstring>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// The walk over the columns visible from a query

// What one kind of candidate matched: a column of a table (or of a derived
// table or join operand, or of an enclosing query's), or a select item by
// its alias.
struct Match {
    int32_t count;
    KDXColumnInfo* entry;
    int32_t table_position;
    int32_t column_position;
    PlanQuery* source;
    PlanSelectItem* item;
    int32_t outer;
    int32_t outer_column;
    // For a name found around the query: the enclosing query it was found in.
    PlanQuery* outer_query;
};

struct MatchRequest {
    ColumnRefNode* ref;
    int32_t count; // of both kinds
    Match column;
    Match alias;
};

struct WalkContext;
typedef void (*match_fn)(WalkContext* walk);

// The candidate being offered and the request it is offered to.
struct WalkContext {
    ValidationContext* validation;
    IdentNode* correlation;
    KDXColumnInfo* entry;
    match_fn match;
    MatchRequest* request;
    PlanQuery* query;
    FromItemNode* from;
    PlanTable* table;
    PlanSelectItem* item;
    PlanQuery* source;
    int32_t column_position;
    int32_t table_position;
    int32_t outer_level;
};

void walk_query(PlanQuery* query, WalkContext* w);
void walk_join(PlanJoin* join, WalkContext* w);

void offer(WalkContext* w) { w->match(w); }

void walk_subquery(QuerySpecNode* spec, WalkContext* w) {
    PlanQuery* q = subquery_plan(w->validation, spec);
    for (int32_t i = 0; i < q->select_count; ++i) {
        w->entry = nullptr;
        w->item = q->select_items[i];
        w->table_position = -6;
        w->column_position = i;
        w->source = q;
        offer(w);
    }
}

void walk_table(PlanTable* t, WalkContext* w) {
    w->correlation = t->from ? t->from->correlation : nullptr;
    w->from = t->from;
    w->table = t;
    if (t->from && t->from->derived) {
        walk_subquery(t->from->derived, w);
    } else if (t->from && t->from->join) {
        if (w->request->count == 0) {
            if (!t->from->join->plan_join) internal_error(w->validation, "joined table without a plan");
            walk_join(t->from->join->plan_join, w);
        }
    } else if (t->columns) {
        for (int32_t i = 0; i < t->info.column_count; ++i) {
            w->entry = &t->columns[i];
            w->item = nullptr;
            w->source = nullptr;
            w->column_position = i;
            offer(w);
        }
    }
    w->correlation = nullptr;
}

void walk_join(PlanJoin* join, WalkContext* w) {
    const int32_t positions[2] = {-2, -3};
    QuerySpecNode* operands[2] = {join->first, join->second};
    for (int side = 0; side < 2; ++side) {
        if (side == 1 && w->request->count) break;
        PlanQuery* q = subquery_plan(w->validation, operands[side]);
        w->correlation = operands[side]->correlation_name;
        for (int32_t i = 0; i < q->select_count; ++i) {
            w->entry = nullptr;
            w->item = q->select_items[i];
            w->table_position = positions[side];
            w->column_position = i;
            w->source = q;
            offer(w);
        }
    }
}

void walk_query(PlanQuery* q, WalkContext* w) {
    w->query = q;
    for (int32_t i = 0; i < q->table_count; ++i) {
        w->table_position = i;
        walk_table(q->tables[i], w);
        w->query = q;
    }
    const bool select_list = w->validation->select_list_mode != 0;
    if (!select_list) {
        for (int32_t i = 0; i < q->select_count; ++i) {
            PlanSelectItem* item = q->select_items[i];
            if (!item || !item->column || !item->column->alias) continue;
            w->correlation = nullptr;
            w->entry = nullptr;
            w->item = item;
            w->source = nullptr;
            w->table_position = -1;
            w->column_position = i + 1;
            offer(w);
        }
    }
    if (w->request->count == 0 && !select_list && q->enclosing) {
        const int32_t level = w->outer_level;
        w->outer_level = 1;
        walk_query(q->enclosing, w);
        w->outer_level = level;
    }
}

// ---------------------------------------------------------------------------
// Name matching

bool part_matches(const IdentNode* statement_part, const char* candidate) {
    if (!statement_part || !statement_part->text || !statement_part->text[0]) return true;
    if (!candidate || !candidate[0]) return true;
    return name_matches(statement_part, candidate);
}

bool match_column_name(const char* link, const char* catalog, const char* schema, const char* table,
                       const char* column, const ColumnRefNode* ref, bool with_link) {
    if (!column || !column[0]) return false;
    if (with_link && ref->link && ident_text(ref->link) && ident_text(ref->link)[0]) {
        if (!link || string_compare(ident_text(ref->link), link) != 0) return false;
    }
    return part_matches(ref->catalog, catalog) && part_matches(ref->schema, schema) &&
           part_matches(ref->table, table) && name_matches(ref->column, column);
}

const char* item_name(const PlanSelectItem* item) {
    if (!item || !item->column) return nullptr;
    if (item->column->alias) return ident_text(item->column->alias);
    return item_column_name(node_cast<Node>(item->column));
}

bool match_item_by_texts(const PlanSelectItem* item, const ColumnRefNode* ref, bool with_link) {
    const Node* n = node_cast<Node>(item->column);
    return match_column_name(item_link_name(n), item_catalog_name(n), item_schema_name(n), item_table_name(n),
                             item_column_name(n), ref, with_link);
}

void record(WalkContext* w) {
    MatchRequest* r = w->request;
    r->count++;
    Match* m = w->table_position == -1 ? &r->alias : &r->column;
    m->count++;
    m->table_position = w->table_position;
    m->column_position = w->column_position;
    m->entry = w->entry;
    m->item = w->item;
    // An item of a derived table or join operand is read from the query
    // that delivers it, wherever the name is; a table's column or an alias
    // from the enclosing query that holds it.
    const bool operand_item = w->table_position == -2 || w->table_position == -3 || w->table_position == -6;
    m->source = w->outer_level && !operand_item ? w->query : w->source;
    m->outer_query = w->outer_level ? w->query : nullptr;
    m->outer = w->outer_level;
    m->outer_column = w->outer_level && w->entry ? 1 : 0;
}

// The result name of an item without an alias: the column it names.
const IdentNode* unaliased_result_name(const PlanSelectItem* item) {
    if (!item || !item->column || item->column->alias) return nullptr;
    const Node* e = item->column->expr;
    return e && e->kind == PN_COLUMN_REF ? node_cast<ColumnRefNode>(e)->column : nullptr;
}

// Which of the candidates a name takes. Every candidate comes from the same
// query level (the walk goes outward only while nothing matched). A name in
// ORDER BY is the result column named so first; two select items of that
// name leave it ambiguous. Elsewhere a table column comes first and an alias
// is taken only when no column is named so.
const Match* chosen_match(ValidationContext* c, const MatchRequest& r, PlanQuery* q) {
    if (c->order_by_mode && r.alias.count > 1) return nullptr;
    if (c->order_by_mode && r.alias.count == 1 && !r.ref->table) {
        for (int32_t i = 0; i < q->select_count; ++i) {
            const IdentNode* name = unaliased_result_name(q->select_items[i]);
            if (name && name->text && name_matches(r.ref->column, name->text)) return nullptr;
        }
        return &r.alias;
    }
    if (r.column.count) return r.column.count == 1 ? &r.column : nullptr;
    return r.alias.count == 1 ? &r.alias : nullptr;
}

void match_column(WalkContext* w) {
    const ColumnRefNode* ref = w->request->ref;
    bool matched;
    if (w->entry) {
        if (w->correlation) {
            matched = (!ref->table || name_matches(ref->table, ident_text(w->correlation))) &&
                      name_matches(ref->column, w->entry->name);
        } else {
            matched = match_column_name(w->table->info.link, w->entry->catalog, w->entry->schema, w->entry->table,
                                        w->entry->name, ref, true);
        }
    } else if (w->correlation && (w->table_position == -2 || w->table_position == -3)) {
        // A join operand with a correlation name is known by that name
        // alone, as a derived table is.
        matched = (!ref->table || name_matches(ref->table, ident_text(w->correlation))) &&
                  name_matches(ref->column, item_name(w->item));
    } else if (w->table_position == -6 || (w->item->column && w->item->column->alias)) {
        // A select-list alias or an item of a derived table: the name of
        // the item, qualified only by the derived table's correlation name.
        if (ref->table && !(w->table_position == -6 && w->correlation &&
                            name_matches(ref->table, ident_text(w->correlation))))
            matched = false;
        else
            matched = name_matches(ref->column, item_name(w->item));
    } else {
        matched = match_item_by_texts(w->item, ref, true);
    }
    if (matched) record(w);
}

void add_dependent(ValidationContext* c, PlanQuery* query, PlanQuery* dependent) {
    if (!list_contains(query->dependents, dependent)) query->dependents = append(c, query->dependents, dependent);
}

void resolve_column(ColumnRefNode* ref, ValidationContext* c) {
    if (ref->column_entry || ref->select_item || ref->source_query || ref->rewrite_mark) return;
    PlanQuery* q = current_query(c);
    if (!ref->column) internal_error(c, "column reference without a column");
    q->column_references = append(c, q->column_references, ref);
    MatchRequest request{};
    request.ref = ref;
    WalkContext w{};
    w.validation = c;
    w.match = match_column;
    w.request = &request;
    walk_query(q, &w);
    const char* name = ident_text(ref->column);
    if (request.count == 0) column_not_found(c, name);
    const Match* m = chosen_match(c, request, q);
    if (!m) validation_general_error(c, message_text("column '%s' not unique in specified tables", name).c_str());
    ref->column_entry = m->entry;
    ref->select_item = m->item;
    ref->source_query = m->source;
    ref->outer_column = m->outer_column;
    ref->table_position = m->table_position;
    ref->column_position = m->column_position;
    if (m->outer && m->outer_query && m->outer_query != q) {
        add_dependent(c, m->outer_query, q);
        q->has_outer_reference = 1;
        PlanOuterRef* o = make_node<PlanOuterRef>(c, PLAN_OUTER_REF);
        o->reference = ref;
        q->outer_references = append(c, q->outer_references, o);
    }
    if (c->having_mode) q->having_columns = append(c, q->having_columns, ref);
    note_reference_read(ref, c);
}

} // namespace

QuerySpecNode* predicate_subquery(Node* node) {
    switch (node->kind) {
    case PN_EXISTS: return node_cast<ExistsNode>(node)->subquery;
    case PN_IN: return node_cast<InNode>(node)->subquery;
    case PN_QUANTIFIED: return node_cast<QuantifiedNode>(node)->subquery;
    case PN_OPERATOR: {
        Node* right = node_cast<OperatorNode>(node)->right;
        return right && right->kind == PN_QUERY_SPEC ? node_cast<QuerySpecNode>(right) : nullptr;
    }
    default: return nullptr;
    }
}

void resolve_node(Node* node, void* argument) {
    ValidationContext* c = static_cast<ValidationContext*>(argument);
    switch (node->kind) {
    case PN_COLUMN_REF: resolve_column(node_cast<ColumnRefNode>(node), c); break;
    case PN_SET_FUNCTION: {
        SetFunctionNode* s = node_cast<SetFunctionNode>(node);
        PlanQuery* q = current_query(c);
        if (!c->select_list_mode && !c->having_mode)
            validation_general_error(c, "set functions only allowed in select list or having clause");
        PlanSetFunction* p = make_node<PlanSetFunction>(c, PLAN_SET_FUNCTION);
        p->node = s;
        s->state = p;
        if (c->select_list_mode) q->select_set_functions = append(c, q->select_set_functions, p);
        else q->having_set_functions = append(c, q->having_set_functions, p);
        c->set_function_seen = 1;
        break;
    }
    case PN_EXISTS:
    case PN_IN:
    case PN_QUANTIFIED:
    case PN_OPERATOR:
        if (QuerySpecNode* spec = predicate_subquery(node)) validate_subquery(c, spec, 1, nullptr, 1);
        break;
    case PN_PARAMETER: {
        if (c->select_list_mode) validation_general_error(c, "parameter not allowed in select list");
        PlanQuery* q = current_query(c);
        q->parameters = append(c, q->parameters, node);
        break;
    }
    default: break;
    }
}

void resolve_expression(Node* expression, ValidationContext* c) { traverse_tree(expression, resolve_node, c); }

// ---------------------------------------------------------------------------
// Joined tables

namespace {

QuerySpecNode* validate_join_operand(ValidationContext* c, FromItemNode* operand) {
    ValidationContext sub = *c;
    if (operand->derived) {
        validate_subquery(&sub, operand->derived, 0, operand->correlation, 1);
        return operand->derived;
    }
    QuerySpecNode* spec = make_select_all(&sub, operand, nullptr);
    validate_subquery(&sub, spec, 0, operand->correlation, 0);
    return spec;
}

// The name parts that qualify the columns of a USING join on one side.
void qualify(ValidationContext* c, const FromItemNode* operand, ColumnRefNode* ref) {
    if (operand->correlation) {
        ref->table = operand->correlation;
    } else if (operand->join) {
        validation_error(c, diag_state::unnamed_in_using_join, "SubJoin");
    } else if (operand->derived) {
        validation_error(c, diag_state::unnamed_in_using_join, "SubQuery");
    } else if (operand->table) {
        ref->catalog = operand->table->catalog;
        ref->schema = operand->table->schema;
        ref->table = operand->table->table;
    }
}

Node* and_into(ValidationContext* c, Node* condition, Node* comparison) {
    return condition ? make_operator_node(c, OPC_AND, 0, condition, comparison) : comparison;
}

// The conditions joined by AND in their order, as a balanced tree: a USING
// list or NATURAL match of thousands of columns stays a few dozen levels
// deep for the recursive walks over the join condition.
Node* and_all(ValidationContext* c, Node* const* conditions, size_t count) {
    if (count == 0) return nullptr;
    if (count == 1) return conditions[0];
    const size_t half = count / 2;
    return make_operator_node(c, OPC_AND, 0, and_all(c, conditions, half),
                              and_all(c, conditions + half, count - half));
}

bool operand_is_first_walked(const PlanJoin* join, int side) {
    return join->join_type == JOIN_SIDE_RIGHT ? side == 1 : side == 0;
}

// Records a join-condition reference matched by an item of one operand: the
// other operand is the reference's join operand, and the side flag tells
// that the match came from the operand walked first.
void record_join_match(ValidationContext* c, ColumnRefNode* ref, const PlanJoin* join, int side, PlanSelectItem* item,
                       PlanQuery* source, int32_t position) {
    ref->column_entry = nullptr;
    ref->select_item = item;
    ref->source_query = source;
    ref->column_position = position;
    ref->table_position = -6;
    ref->join_operand = node_cast<Node>(side == 0 ? join->second : join->first);
    ref->join_side = operand_is_first_walked(join, side) ? 1 : 0;
    note_reference_read(ref, c);
}

// The name of an operand's item for NATURAL matching: its alias, or the
// column name of a column reference.
IdentNode* natural_name(const PlanSelectItem* item) {
    if (!item || !item->column) return nullptr;
    if (item->column->alias) return item->column->alias;
    Node* e = item->column->expr;
    return e && e->kind == PN_COLUMN_REF ? node_cast<ColumnRefNode>(e)->column : nullptr;
}

bool natural_names_equal(const IdentNode* x, const IdentNode* y) {
    if (!x || !y || !x->text || !y->text) return false;
    return x->delimited && y->delimited ? std::strcmp(x->text, y->text) == 0 : string_compare(x->text, y->text) == 0;
}

ColumnRefNode* copy_reference(ValidationContext* c, const ColumnRefNode* ref) {
    ColumnRefNode* copy = make_node<ColumnRefNode>(c, PN_COLUMN_REF);
    *copy = *ref;
    return copy;
}

// The mark of each NATURAL comparison: the item of the second operand that
// duplicates a column of the first, at its place among the items of both.
struct NaturalMarks {
    ValidationContext* validation;
    PlanJoin* join;
    PlanQuery* first;
    PlanQuery* second;
};

void mark_natural_column(Node* node, void* argument) {
    NaturalMarks* m = static_cast<NaturalMarks*>(argument);
    if (node->kind != PN_OPERATOR) return;
    OperatorNode* o = node_cast<OperatorNode>(node);
    if (o->op_class != OPC_BINARY || o->op != OP_EQUAL || !o->left || !o->right) return;
    if (o->left->kind != PN_COLUMN_REF || o->right->kind != PN_COLUMN_REF) return;
    ColumnRefNode* a = node_cast<ColumnRefNode>(o->left);
    ColumnRefNode* b = node_cast<ColumnRefNode>(o->right);
    if (!name_matches(b->column, ident_text(a->column))) return;
    ColumnRefNode* second = b->source_query == m->second ? b : a->source_query == m->second ? a : nullptr;
    const int32_t n = m->first->select_count;
    const int32_t index = second ? n + second->column_position : -1;
    ValidationContext* c = m->validation;
    if (index < n || index >= c->join_mark_count) internal_error(c, "NATURAL join column out of range");
    if (!c->join_marks[index]) {
        c->join_marks[index] = 1;
        c->join_match_count++;
    }
}

void resolve_join_node(Node* node, void* argument);

struct JoinResolution {
    ValidationContext* validation;
    PlanJoin* join;
    MatchRequest* request;
};

void match_join_column(WalkContext* w) {
    const ColumnRefNode* ref = w->request->ref;
    bool matched;
    if (w->correlation) {
        // An operand with a correlation name is known by that name alone:
        // the names inside it (a derived table's own tables) are not in
        // scope outside it.
        matched = (!ref->table || name_matches(ref->table, ident_text(w->correlation))) &&
                  name_matches(ref->column, item_name(w->item));
    } else if (w->item->column && w->item->column->alias) {
        matched = name_matches(ref->column, item_name(w->item));
    } else {
        matched = match_item_by_texts(w->item, ref, false);
    }
    if (matched) record(w);
}

void resolve_join_column(ColumnRefNode* ref, ValidationContext* c) {
    if (ref->column_entry || ref->select_item || ref->source_query || ref->rewrite_mark) return;
    PlanJoin* join = c->current_join;
    const int first_side = join->join_type == JOIN_SIDE_RIGHT ? 1 : 0;
    QuerySpecNode* operands[2] = {join->first, join->second};
    MatchRequest requests[2] = {};
    for (int k = 0; k < 2; ++k) {
        const int side = k == 0 ? first_side : 1 - first_side;
        requests[k].ref = ref;
        WalkContext w{};
        w.validation = c;
        w.match = match_join_column;
        w.request = &requests[k];
        w.correlation = operands[side]->correlation_name;
        walk_subquery(operands[side], &w);
    }
    const int32_t a = requests[0].count;
    const int32_t b = requests[1].count;
    const char* table = ident_text(ref->table);
    const char* column = ident_text(ref->column) ? ident_text(ref->column) : "";
    if (a == 0 && b == 0) {
        validation_general_error(
            c, (table ? message_text("column '%s.%s' not found in either join sources", table, column)
                      : message_text("column '%s' not found in either join sources", column))
                   .c_str());
    }
    if (!((a == 1 && b == 0) || (a == 0 && b == 1))) {
        validation_general_error(
            c, (table ? message_text("column '%s.%s' not unique in either join sources", table, column)
                      : message_text("column '%s' not unique in either join sources", column))
                   .c_str());
    }
    const int k = a == 1 ? 0 : 1;
    const int side = k == 0 ? first_side : 1 - first_side;
    const Match& m = requests[k].column;
    record_join_match(c, ref, join, side, m.item, m.source, m.column_position);
}

void resolve_join_node(Node* node, void* argument) {
    ValidationContext* c = static_cast<ValidationContext*>(argument);
    switch (node->kind) {
    case PN_COLUMN_REF: resolve_join_column(node_cast<ColumnRefNode>(node), c); break;
    case PN_SET_FUNCTION: validation_error(c, diag_state::predicate_in_join, "SET");
    case PN_EXISTS: validation_error(c, diag_state::predicate_in_join, "EXISTS");
    case PN_IN: validation_error(c, diag_state::predicate_in_join, "IN");
    case PN_QUANTIFIED: validation_error(c, diag_state::predicate_in_join, "QUANTIFIED");
    case PN_OPERATOR: {
        OperatorNode* o = node_cast<OperatorNode>(node);
        if ((o->left && o->left->kind == PN_QUERY_SPEC) || (o->right && o->right->kind == PN_QUERY_SPEC))
            validation_error(c, diag_state::subquery_in_join);
        break;
    }
    case PN_PARAMETER: {
        PlanQuery* q = current_query(c);
        q->parameters = append(c, q->parameters, node);
        break;
    }
    default: break;
    }
}

void complete_join_condition(ValidationContext* c, JoinedTableNode* jt, PlanJoin* pj) {
    std::vector<Node*> conjuncts;
    if (jt->on) conjuncts.push_back(jt->on);
    for (ListElement* e = jt->using_columns ? ListFirst(jt->using_columns->list) : nullptr; e; e = ListNext(e)) {
        IdentNode* name = node_cast<IdentNode>(ListData(e));
        ColumnRefNode* first = make_node<ColumnRefNode>(c, PN_COLUMN_REF);
        ColumnRefNode* second = make_node<ColumnRefNode>(c, PN_COLUMN_REF);
        first->column = second->column = name;
        qualify(c, jt->left, first);
        qualify(c, jt->right, second);
        conjuncts.push_back(make_operator_node(c, OPC_BINARY, OP_EQUAL, node_cast<Node>(first),
                                               node_cast<Node>(second)));
    }

    Node* condition = and_all(c, conjuncts.data(), conjuncts.size());
    ValidationContext sub = *c;
    sub.current_join = pj;

    if (jt->natural) {
        PlanQuery* q1 = subquery_plan(c, pj->first);
        PlanQuery* q2 = subquery_plan(c, pj->second);
        const int32_t n = q1->select_count;
        const int32_t m = q2->select_count;
        if (n < 1) validation_error(c, diag_state::no_joinable_columns);
        bool matched = false;
        for (int32_t i = 0; i < n; ++i) {
            for (int32_t j = 0; j < m; ++j) {
                PlanSelectItem* x = q1->select_items[i];
                PlanSelectItem* y = q2->select_items[j];
                IdentNode* nx = natural_name(x);
                IdentNode* ny = natural_name(y);
                if (!natural_names_equal(nx, ny)) continue;
                Node* ex = x->column->expr;
                Node* ey = y->column->expr;
                if (!ex || !ey || ex->kind != PN_COLUMN_REF || ey->kind != PN_COLUMN_REF) continue;
                const int32_t tx = expression_type(ex, &sub);
                const int32_t ty = expression_type(ey, &sub);
                if (tx != ty || promote_sql_types(tx, ty, OP_EQUAL) == PROMOTE_INCOMPATIBLE) continue;
                const ColumnRefNode* rx = node_cast<ColumnRefNode>(ex);
                const ColumnRefNode* ry = node_cast<ColumnRefNode>(ey);
                if (datetime_class(tx) == TYPE_CLASS_CHARACTER && rx->column_entry && ry->column_entry &&
                    rx->column_entry->type.column_size != ry->column_entry->type.column_size)
                    continue;
                // The copies name the operands' items directly: resolving
                // them by name could not tell two equal aliases apart.
                ColumnRefNode* cx = copy_reference(c, rx);
                ColumnRefNode* cy = copy_reference(c, ry);
                cx->column = nx;
                cy->column = ny;
                record_join_match(c, cx, pj, 0, x, q1, i);
                record_join_match(c, cy, pj, 1, y, q2, j);
                conjuncts.push_back(
                    make_operator_node(c, OPC_BINARY, OP_EQUAL, node_cast<Node>(cx), node_cast<Node>(cy)));
                matched = true;
            }
        }
        if (!matched) validation_error(c, diag_state::no_joinable_columns);
        condition = and_all(c, conjuncts.data(), conjuncts.size());
        pj->natural_mark_count = n + m;
        pj->natural_marks = make_array<int32_t>(c, n + m);
        sub.join_marks = pj->natural_marks;
        sub.join_mark_count = n + m;
        sub.join_match_count = 0;
        NaturalMarks marks{&sub, pj, q1, q2};
        traverse_tree(condition, mark_natural_column, &marks);
        pj->natural_count = sub.join_match_count;
    }

    pj->condition = condition;
    traverse_tree(condition, resolve_join_node, &sub);
    if (condition) expression_type(condition, &sub);

    // The inner operand keeps no copy of the condition: the condition reads
    // the operands' rows through their select items, which no scan can hand
    // to its back-end, so as the operand's WHERE it would only make the
    // operand run again, unfiltered at the server, for every outer row. The
    // operand is read once and the join tests the condition on each pair.
}

} // namespace

void validate_join(ValidationContext* c, JoinedTableNode* jt) {
    PlanJoin* pj = make_node<PlanJoin>(c, PLAN_JOIN);
    pj->inner_outer = jt->inner_outer;
    pj->join_type = jt->side;
    pj->first = validate_join_operand(c, jt->left);
    pj->second = validate_join_operand(c, jt->right);
    // From here on an operand's items are kept only once a reference from
    // outside it is bound to them (note_reference_read).
    for (QuerySpecNode* operand : {pj->first, pj->second}) {
        PlanQuery* q = subquery_plan(c, operand);
        for (int32_t i = 0; i < q->select_count; ++i)
            if (q->select_items[i] && !q->select_items[i]->outside_read) q->select_items[i]->outside_read = 1;
    }
    complete_join_condition(c, jt, pj);
    jt->plan_join = pj;
}

namespace {

// How many columns a joined table has, from its operands' select lists:
// no walk into nested joins.
int32_t join_column_count(ValidationContext* c, const PlanJoin* pj) {
    return subquery_plan(c, pj->first)->select_count + subquery_plan(c, pj->second)->select_count -
           pj->natural_count;
}

// One descent per nesting level: a chain of n joins costs n visits, where
// counting and filling separately would visit a nested join 2^n times.
void collect_join_columns(ValidationContext* c, JoinedTableNode* jt, JoinColumn* out, int32_t room, int32_t* n_out,
                          int depth) {
    PlanJoin* pj = jt->plan_join;
    if (!pj) internal_error(c, "joined table without a plan");
    if (depth > 10000) internal_error(c, "joins nested too deep");
    int32_t n = 0;
    FromItemNode* operands[2] = {jt->left, jt->right};
    QuerySpecNode* specs[2] = {pj->first, pj->second};
    const int32_t first_count = subquery_plan(c, pj->first)->select_count;
    for (int side = 0; side < 2; ++side) {
        PlanQuery* q = subquery_plan(c, specs[side]);
        // Inside a nested join the operand query's items are that join's
        // columns in the same order.
        JoinColumn* inner = nullptr;
        if (operands[side]->join && !operands[side]->derived) {
            int32_t inner_count = 0;
            inner = make_array<JoinColumn>(c, q->select_count);
            collect_join_columns(c, operands[side]->join, inner, q->select_count, &inner_count, depth + 1);
            if (inner_count != q->select_count) internal_error(c, "joined table columns out of step");
        }
        for (int32_t i = 0; i < q->select_count; ++i) {
            if (side == 1) {
                const int32_t mark = first_count + i;
                if (pj->natural_marks && mark < pj->natural_mark_count && pj->natural_marks[mark]) continue;
            }
            if (n >= room) internal_error(c, "joined table columns out of step");
            out[n++] = JoinColumn{q, i, inner ? inner[i].operand : operands[side]};
        }
    }
    *n_out = n;
}

} // namespace

void join_columns(ValidationContext* c, JoinedTableNode* jt, JoinColumn* out, int32_t* count_out) {
    if (!jt->plan_join) internal_error(c, "joined table without a plan");
    const int32_t n = join_column_count(c, jt->plan_join);
    if (!out) {
        *count_out = n;
        return;
    }
    collect_join_columns(c, jt, out, n, count_out, 0);
}

// ---------------------------------------------------------------------------
// Outer joins: restrictions of the preserved side taken from the WHERE

namespace {

struct SideRestriction {
    ValidationContext* validation;
    PlanQuery* top_operand;
    PlanQuery* reached;
    Node* collected;
    bool or_met;
};

void collect_side_restriction(Node* node, void* argument) {
    SideRestriction* r = static_cast<SideRestriction*>(argument);
    if (node->kind != PN_OPERATOR) return;
    OperatorNode* o = node_cast<OperatorNode>(node);
    if (o->op_class == OPC_OR) r->or_met = true;
    if (r->or_met || o->op_class != OPC_BINARY || o->op != OP_EQUAL || !o->left || !o->right) return;
    ColumnRefNode* ref = nullptr;
    if (o->left->kind == PN_COLUMN_REF && o->right->kind == NODE_VALUE) ref = node_cast<ColumnRefNode>(o->left);
    else if (o->right->kind == PN_COLUMN_REF && o->left->kind == NODE_VALUE)
        ref = node_cast<ColumnRefNode>(o->right);
    if (!ref || ref->table_position != -2 || ref->source_query != r->top_operand) return;
    const int32_t position = ref->column_position;
    PlanQuery* reached = r->reached;
    if (position < 0 || position >= reached->select_count) return;
    PlanTable* table = reached->tables[0];
    if (!table->columns || position >= table->info.column_count) return;
    ValidationContext* c = r->validation;
    ColumnRefNode* copy = copy_reference(c, ref);
    copy->column_entry = &table->columns[position];
    copy->column_entry->used = 1;
    copy->table_position = 0;
    copy->source_query = nullptr;
    copy->select_item = nullptr;
    Node* left = o->left == node_cast<Node>(ref) ? node_cast<Node>(copy) : o->left;
    Node* right = o->right == node_cast<Node>(ref) ? node_cast<Node>(copy) : o->right;
    r->collected = and_into(c, r->collected, make_operator_node(c, OPC_BINARY, OP_EQUAL, left, right));
}

} // namespace

void push_outer_restrictions(ValidationContext* c, JoinedTableNode* jt) {
    PlanQuery* q = current_query(c);
    if (q->enclosing || !q->select || !q->select->where) return;
    PlanJoin* pj = jt->plan_join;
    if (!pj) internal_error(c, "joined table without a plan");
    const int32_t type = pj->join_type;
    PlanQuery* top_operand = subquery_plan(c, type == JOIN_SIDE_LEFT ? pj->first : pj->second);
    PlanQuery* reached = top_operand;
    for (;;) {
        if (reached->table_count != 1) return;
        FromItemNode* from = reached->tables[0]->from;
        if (!from || from->derived) return;
        if (!from->join) break;
        PlanJoin* inner = from->join->plan_join;
        if (!inner || inner->join_type != type) return;
        reached = subquery_plan(c, type == JOIN_SIDE_LEFT ? inner->first : inner->second);
    }
    SideRestriction r{c, top_operand, reached, nullptr, false};
    traverse_tree(q->select->where, collect_side_restriction, &r);
    if (reached->select) reached->select->where = r.or_met ? nullptr : r.collected;
}

// ---------------------------------------------------------------------------
// Marks of the columns a query uses

namespace {

void mark_used_column(Node* node, void* argument);

void mark_item(PlanSelectItem* item, ValidationContext* c) {
    // Marks are only ever set: an item walked once need not be walked again,
    // which keeps the items of nested join operands, each naming the item
    // below it, from being walked once per query above them.
    if (!item || item->columns_marked || !item->column || !item->column->expr) return;
    item->columns_marked = 1;
    traverse_tree(item->column->expr, mark_used_column, c);
}

void mark_item_at(PlanQuery* q, int32_t position, ValidationContext* c) {
    if (q && position >= 0 && position < q->select_count) mark_item(q->select_items[position], c);
}

// The operands marked their own tables, WHERE and grouping when they were
// validated; of their items only those read from outside are marked, by
// the references bound to them.
void mark_join(JoinedTableNode* jt, ValidationContext* c) {
    PlanJoin* pj = jt->plan_join;
    if (!pj) return;
    traverse_tree(pj->condition, mark_used_column, c);
}

void mark_from_item(PlanTable* t, ValidationContext* c) {
    if (!t->from) return;
    if (t->from->derived) mark_subquery_columns(t->from->derived, c);
    else if (t->from->join) mark_join(t->from->join, c);
}

// The column of an enclosing query's table that a reference from a
// subquery reads.
void mark_outer_column(const ColumnRefNode* ref) {
    PlanQuery* s = ref->source_query;
    const int32_t t = ref->table_position;
    if (t >= 0 && t < s->table_count && s->tables[t]->columns && ref->column_position >= 0 &&
        ref->column_position < s->tables[t]->info.column_count)
        s->tables[t]->columns[ref->column_position].used = 1;
}

void mark_used_column(Node* node, void* argument) {
    ValidationContext* c = static_cast<ValidationContext*>(argument);
    switch (node->kind) {
    case PN_COLUMN_REF: {
        ColumnRefNode* ref = node_cast<ColumnRefNode>(node);
        note_reference_read(ref, c);
        if (ref->outer_column && ref->source_query) {
            mark_outer_column(ref);
        } else if (ref->column_entry) {
            ref->column_entry->used = 1;
        } else if (ref->select_item) {
            mark_item(ref->select_item, c);
        } else if (ref->source_query) {
            mark_item_at(ref->source_query, ref->column_position, c);
        }
        break;
    }
    case PN_IN:
        if (QuerySpecNode* s = node_cast<InNode>(node)->subquery) mark_subquery_columns(s, c);
        break;
    case PN_QUANTIFIED:
        if (QuerySpecNode* s = node_cast<QuantifiedNode>(node)->subquery) mark_subquery_columns(s, c);
        break;
    default: break;
    }
}

void mark_common(PlanQuery* q, ValidationContext* c, bool with_items) {
    if (with_items)
        for (int32_t i = 0; i < q->select_count; ++i) mark_item(q->select_items[i], c);
    for (int32_t i = 0; i < q->table_count; ++i) mark_from_item(q->tables[i], c);
    if (q->select) traverse_tree(q->select->where, mark_used_column, c);
    for (int32_t i = 0; i < q->group_count; ++i) traverse_tree(q->groups[i].expression, mark_used_column, c);
    traverse_tree(q->having, mark_used_column, c);
}

} // namespace

void mark_query_columns(PlanQuery* q, ValidationContext* c) {
    mark_common(q, c, true);
    for (ListElement* e = ListFirst(q->order_keys); e; e = ListNext(e)) {
        OrderItemNode* k = node_cast<OrderItemNode>(ListData(e));
        if (k->expr && k->expr->kind != NODE_VALUE) traverse_tree(k->expr, mark_used_column, c);
    }
}

void mark_operand_columns(PlanQuery* q, ValidationContext* c) { mark_common(q, c, false); }

void mark_outer_reads(PlanQuery* q) {
    for (ListElement* e = ListFirst(q->dependents); e; e = ListNext(e)) {
        const PlanQuery* d = node_cast<PlanQuery>(ListData(e));
        for (ListElement* o = ListFirst(d->outer_references); o; o = ListNext(o)) {
            const ColumnRefNode* r = node_cast<PlanOuterRef>(ListData(o))->reference;
            if (r && r->outer_column && r->source_query == q) mark_outer_column(r);
        }
    }
}

void note_reference_read(const ColumnRefNode* ref, ValidationContext* c) {
    PlanSelectItem* items[2] = {ref->select_item, nullptr};
    const PlanQuery* s = ref->source_query;
    if (s && !ref->column_entry && ref->column_position >= 0 && ref->column_position < s->select_count)
        items[1] = s->select_items[ref->column_position];
    for (PlanSelectItem* item : items) {
        if (!item || item->outside_read != 1) continue;
        item->outside_read = 2;
        mark_item(item, c);
    }
}

void mark_subquery_columns(QuerySpecNode* spec, ValidationContext* c) {
    if (!spec || !spec->plan_query || spec->plan_query->columns_marked) return;
    mark_common(spec->plan_query, c, true);
    spec->plan_query->columns_marked = 1;
}
