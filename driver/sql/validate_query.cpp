// Query validation: cursor specifications with UNION and ORDER BY, SELECT
// ... FOR UPDATE, query specifications with their FROM items, select items,
// GROUP BY and HAVING, sub-queries, and the key columns a keyset cursor needs.
#include "validate.h"
#include "exec_services.h"
#include "literals.h"
#include "typepromotion.h"

#include <climits>
#include <cstring>
#include <vector>

// The kind is tested because the same field also holds the plans of data changes, which must not
// be read as a query.
PlanQuery* current_query(ValidationContext* c) {
    Node* plan = c->current_plan;
    if (!plan || plan->kind != PLAN_QUERY) internal_error(c, "no current query");
    return node_cast<PlanQuery>(plan);
}

// The plan exists once validate_subquery or validate_spec has seen the specification, so a derived
// table or join operand must be validated before anything asks for its width or items.
PlanQuery* subquery_plan(ValidationContext* c, const QuerySpecNode* spec) {
    if (!spec || !spec->plan_query) internal_error(c, "sub-query without a plan");
    return spec->plan_query;
}

namespace {

PlanQuery* new_query(ValidationContext* c) { return make_node<PlanQuery>(c, PLAN_QUERY); }

// While a sub-query is validated the statement's parse context is the
// sub-query's own; it is put back however the validation ends.
class ParseContextSwap {
public:
    // saved_ is set in the initialiser list, before the body replaces the statement's context; the
    // destructor puts that pointer back.
    ParseContextSwap(Statement* statement, ParseContext* context)
        : statement_(statement), saved_(statement->parse_context) {
        statement_->parse_context = context;
    }
    ~ParseContextSwap() { statement_->parse_context = saved_; }
    // A copy would restore the context a second time, at the end of its own life, so copying is
    // ruled out.
    ParseContextSwap(const ParseContextSwap&) = delete;
    ParseContextSwap& operator=(const ParseContextSwap&) = delete;

private:
    Statement* statement_;
    ParseContext* saved_;
};

// ---------------------------------------------------------------------------
// FROM items

bool is_base(const PlanTable* t) { return t->from && !t->from->derived && !t->from->join; }

// The number of columns an item contributes to SELECT *. A joined table has the columns of both
// operands less those a natural join merges: operands of 3 and 4 columns with 1 merged give 6. The
// item must be resolved first, as the sub-plans and the table's description are read here.
int32_t from_item_column_count(ValidationContext* c, PlanTable* t) {
    if (t->from && t->from->derived) return subquery_plan(c, t->from->derived)->select_count;
    if (t->from && t->from->join) {
        PlanJoin* pj = t->from->join->plan_join;
        if (!pj) internal_error(c, "joined table without a plan");
        return subquery_plan(c, pj->first)->select_count + subquery_plan(c, pj->second)->select_count -
               pj->natural_count;
    }
    return t->info.column_count;
}

void resolve_from_item(ValidationContext* c, PlanQuery* q, PlanTable* t) {
    FromItemNode* from = t->from;
    if (from->derived) {
        validate_subquery(c, from->derived, 0, from->correlation, 1);
        // The field holds the syntax node of the derived table, or below that of the join; the
        // plan is reached through the node.
        t->derived = node_cast<Node>(from->derived);
        t->info.pass_through = 1;
    } else if (from->join) {
        validate_join(c, from->join);
        t->derived = node_cast<Node>(from->join);
        q->joined = 1;
    } else {
        check_name_limits(from->table, c);
        lookup_table_info(c, from->table, &t->info, 2153);
    }
}

// Whether a plain or derived operand is the one a t.* qualifier names.
bool operand_named(const FromItemNode* from, const TableNameNode* qualifier) {
    // The correlation name is tried first, but a table that has one still answers to its own name:
    // after FROM T X both X.* and T.* match. A derived table can be matched by its correlation
    // name alone.
    const Node* q = node_cast<Node>(qualifier);
    if (from->correlation && same_table_name(node_cast<Node>(from->correlation), q) == 0) return true;
    return !from->derived && !from->join && from->table &&
           same_table_name(node_cast<Node>(from->table), q) == 0;
}

// The columns of the FROM item that a qualifier names: all of a base or
// derived table, all of a joined table named by its correlation name, or
// those of the first operand inside the join that it names.
struct StarColumns {
    PlanTable* table = nullptr;
    int32_t position = -1;
    // Null for a base or derived table; expand_from_item chooses its path by this.
    JoinColumn* join_columns = nullptr; // of a joined table
    int32_t count = 0;
};

// Searches the FROM items in order and takes the first that the qualifier names. *out is written
// only when the result is true.
bool star_table_columns(ValidationContext* c, PlanQuery* q, const TableNameNode* qualifier, StarColumns* out) {
    for (int32_t i = 0; i < q->table_count; ++i) {
        PlanTable* t = q->tables[i];
        FromItemNode* from = t->from;
        if (from->join) {
            int32_t n = 0;
            // Called twice: first without an array to learn the number of columns, then again to
            // fill an array of that size.
            join_columns(c, from->join, nullptr, &n);
            JoinColumn* all = make_array<JoinColumn>(c, n);
            join_columns(c, from->join, all, &n);
            const bool whole =
                from->correlation &&
                same_table_name(node_cast<Node>(from->correlation),
                                node_cast<Node>(qualifier)) == 0;
            FromItemNode* named = nullptr;
            // Without a match on the join's own name the first operand that matches is taken.
            // Later operands of the same name are not added to it, because the selection below
            // compares the operand's address.
            for (int32_t k = 0; k < n && !whole && !named; ++k)
                if (operand_named(all[k].operand, qualifier)) named = all[k].operand;
            if (!whole && !named) continue;
            // Sized for all n columns, the most that can be chosen; count tells how many entries
            // are in use. They keep the order they have in the join.
            JoinColumn* chosen = make_array<JoinColumn>(c, n);
            int32_t count = 0;
            for (int32_t k = 0; k < n; ++k)
                if (whole || all[k].operand == named) chosen[count++] = all[k];
            *out = StarColumns{t, i, chosen, count};
            return true;
        }
        if (from->derived) {
            // A derived table without a correlation name cannot be named by a qualifier.
            if (!from->correlation ||
                same_table_name(node_cast<Node>(from->correlation),
                                node_cast<Node>(qualifier)) != 0)
                continue;
        } else if (!operand_named(from, qualifier)) {
            continue;
        }
        *out = StarColumns{t, i, nullptr, from_item_column_count(c, t)};
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Select items

PlanSelectItem* plan_item(ValidationContext* c, SelectItemNode* column) {
    PlanSelectItem* item = make_node<PlanSelectItem>(c, PLAN_SELECT_ITEM);
    item->column = column;
    return item;
}

// Wraps a reference made for a * in a select item node, so that typing, naming and the grouping
// check can read it through column->expr exactly as they read a written item.
PlanSelectItem* generated_item(ValidationContext* c, ColumnRefNode* ref) {
    SelectItemNode* column = make_node<SelectItemNode>(c, PN_SELECT_ITEM);
    column->expr = node_cast<Node>(ref);
    return plan_item(c, column);
}

// The alias wins over the name of the column behind it, and an item with neither has an empty
// name.
const char* source_item_name(PlanQuery* q, int32_t i) {
    PlanSelectItem* item = q->select_items[i];
    if (!item || !item->column) return "";
    if (item->column->alias) return ident_text(item->column->alias);
    const char* name = item_column_name(node_cast<Node>(item->column));
    return name ? name : "";
}

// A correlation name replaces the whole qualified name; the link, catalog and schema are given
// only when there is none.
void name_from(ValidationContext* c, ColumnRefNode* ref, const FromItemNode* from) {
    if (from->correlation) {
        ref->table = from->correlation;
    } else if (from->table) {
        ref->link = from->table->link;
        ref->catalog = from->table->catalog;
        ref->schema = from->table->schema;
        ref->table = from->table->table;
    }
}

// Appends the generated items of one FROM item (or of the part of a joined
// table a qualifier names) at *next.
void expand_from_item(ValidationContext* c, PlanQuery* q, const StarColumns& star, int32_t* next) {
    PlanTable* t = star.table;
    FromItemNode* from = t->from;
    auto place = [&](PlanSelectItem* item) {
        // The array was sized by count_select_items. This guard stops a write past its end should
        // the two passes ever disagree.
        if (*next >= q->select_count) internal_error(c, "select items out of step");
        q->select_items[(*next)++] = item;
    };
    if (star.join_columns) {
        for (int32_t k = 0; k < star.count; ++k) {
            const JoinColumn& jc = star.join_columns[k];
            ColumnRefNode* ref = make_node<ColumnRefNode>(c, PN_COLUMN_REF);
            name_from(c, ref, jc.operand);
            ref->column = make_ident(c, source_item_name(jc.query, jc.item), 0);
            ref->source_query = jc.query;
            // Both the operand's query and its item are recorded, so same_column can compare such
            // references by item. The references made for a derived table below carry the query
            // and position only, for which same_column has its last rule.
            ref->select_item = jc.query->select_items[jc.item];
            ref->column_position = jc.item;
            ref->table_position = star.position;
            note_reference_read(ref, c);
            place(generated_item(c, ref));
        }
        return;
    }
    if (from->derived) {
        PlanQuery* dq = subquery_plan(c, from->derived);
        for (int32_t k = 0; k < dq->select_count; ++k) {
            ColumnRefNode* ref = make_node<ColumnRefNode>(c, PN_COLUMN_REF);
            ref->table = from->correlation;
            ref->column = make_ident(c, source_item_name(dq, k), 0);
            ref->source_query = dq;
            ref->column_position = k;
            ref->table_position = star.position;
            note_reference_read(ref, c);
            place(generated_item(c, ref));
        }
        return;
    }
    // Base columns are bound by the address of their entry, so t->columns has to be read before
    // the items are built. The qualifier is taken from the catalog's entry, except for a
    // correlation name, which stands in for the table.
    for (int32_t k = 0; k < t->info.column_count; ++k) {
        KDXColumnInfo* entry = &t->columns[k];
        ColumnRefNode* ref = make_node<ColumnRefNode>(c, PN_COLUMN_REF);
        ref->link = from->table ? from->table->link : nullptr;
        ref->catalog = make_ident(c, entry->catalog, 0);
        ref->schema = make_ident(c, entry->schema, 0);
        ref->table = from->correlation ? from->correlation : make_ident(c, entry->table, 0);
        ref->column = make_ident(c, entry->name, 0);
        ref->column_entry = entry;
        ref->table_position = star.position;
        ref->column_position = k;
        place(generated_item(c, ref));
    }
}

StarColumns whole_item(ValidationContext* c, PlanQuery* q, int32_t i) {
    PlanTable* t = q->tables[i];
    StarColumns s{t, i, nullptr, 0};
    if (t->from->join) {
        int32_t n = 0;
        join_columns(c, t->from->join, nullptr, &n);
        s.join_columns = make_array<JoinColumn>(c, n);
        join_columns(c, t->from->join, s.join_columns, &n);
        s.count = n;
    } else {
        s.count = from_item_column_count(c, t);
    }
    return s;
}

// First of two passes over the select list: this one counts, build_select_items fills. Both expand
// the same stars in the same order, so a change to how one of them treats an item has to be made
// in the other too.
int32_t count_select_items(ValidationContext* c, PlanQuery* q, SelectNode* select) {
    // Summed in 64 bits, so that the total cannot wrap before the test below sees it.
    int64_t n = 0;
    if (select->items) {
        for (ListElement* e = ListFirst(select->items->list); e; e = ListNext(e)) {
            SelectItemNode* item = node_cast<SelectItemNode>(ListData(e));
            if (!item->all_of) {
                ++n;
                continue;
            }
            StarColumns star;
            if (!star_table_columns(c, q, item->all_of, &star))
                validation_error_native(c, 2273, diag_state::table_not_found_named, table_name_text(item->all_of));
            n += star.count;
        }
    } else {
        // A select list that is absent stands for *: every column of every FROM item.
        for (int32_t i = 0; i < q->table_count; ++i) n += from_item_column_count(c, q->tables[i]);
    }
    // Keeps the byte size of the pointer array within an int32_t: with 8-byte pointers the limit
    // is 2147483647 / 8 = 268435455 items.
    if (n > INT32_MAX / static_cast<int64_t>(sizeof(void*))) memory_error(c);
    return static_cast<int32_t>(n);
}

void build_select_items(ValidationContext* c, PlanQuery* q, SelectNode* select) {
    int32_t next = 0;
    if (select->items) {
        for (ListElement* e = ListFirst(select->items->list); e; e = ListNext(e)) {
            SelectItemNode* item = node_cast<SelectItemNode>(ListData(e));
            if (!item->all_of) {
                if (next >= q->select_count) internal_error(c, "select items out of step");
                q->select_items[next++] = plan_item(c, item);
                continue;
            }
            StarColumns star;
            if (!star_table_columns(c, q, item->all_of, &star))
                validation_error(c, diag_state::wildcard_table_missing, table_name_text(item->all_of));
            expand_from_item(c, q, star, &next);
        }
    } else {
        for (int32_t i = 0; i < q->table_count; ++i) expand_from_item(c, q, whole_item(c, q, i), &next);
    }
    // The opposite of the guard in expand_from_item: too few items would leave entries of the
    // array unset.
    if (next != q->select_count) internal_error(c, "select items out of step");
}

void type_select_items(ValidationContext* c, PlanQuery* q) {
    // Cleared before the list is resolved, so that what is seen afterwards comes from this list.
    // The caller has passed its own copy of the context, so these modes do not reach the enclosing
    // clause.
    c->set_function_seen = 0;
    c->having_mode = 0;
    c->select_list_mode = 1;
    for (int32_t i = 0; i < q->select_count; ++i) {
        PlanSelectItem* item = q->select_items[i];
        Node* expr = item->column ? item->column->expr : nullptr;
        resolve_expression(expr, c);
        // An item that already has its type keeps it; the others are typed once, after their
        // expression is resolved.
        if (!item->typed) {
            item->sql_type = expression_type(expr, c);
            expression_type_info(expr, c, &item->type);
            item->typed = 1;
        }
    }
}

void validate_from_query(SelectNode* select, ValidationContext* context) {
    // The modes change on the way through the clauses, so the work is done on a copy. The plan is
    // reached by pointer and is therefore the caller's own.
    ValidationContext sub = *context;
    ValidationContext* c = &sub;
    PlanQuery* q = current_query(c);
    // Quantifier 2 is the one that removes duplicates; make_select_all sets 1 and so keeps them.
    q->distinct = select->quantifier == 2 ? 1 : 0;
    q->top = select->top;
    q->select = select;
    q->table_count = list_count(select->from);
    q->tables = make_array<PlanTable*>(c, q->table_count);
    q->joined = 0;
    int32_t i = 0;
    // Every entry of tables is in place before the first item is resolved, because resolving a
    // derived table validates a query that is linked to this one as its enclosing query.
    for (ListElement* e = ListFirst(select->from->list); e; e = ListNext(e), ++i) {
        PlanTable* t = make_node<PlanTable>(c, PLAN_TABLE);
        t->from = node_cast<FromItemNode>(ListData(e));
        q->tables[i] = t;
    }
    for (i = 0; i < q->table_count; ++i) resolve_from_item(c, q, q->tables[i]);

    // The width of each item is known once the items are resolved; the columns themselves are not
    // needed for counting and are read in the loop below.
    q->select_count = count_select_items(c, q, select);
    q->select_items = make_array<PlanSelectItem*>(c, q->select_count);
    for (i = 0; i < q->table_count; ++i) {
        PlanTable* t = q->tables[i];
        const int32_t n = from_item_column_count(c, t);
        // For a derived or joined item this gives the description its column count. Later range
        // tests, such as the one in mark_for_update, can then use the same field for every kind of
        // item.
        t->info.column_count = n;
        t->fetch_marks = make_array<int32_t>(c, n + 1);
        t->updatable_marks = make_array<int32_t>(c, n);
        if (is_base(t)) {
            const TableNameNode* name = t->from->table;
            t->columns = read_columns(c, &t->info, table_name_qualified(name));
        }
    }
    // Comes after the columns are read, since the items expanded from * keep the addresses of
    // their entries.
    build_select_items(c, q, select);
    type_select_items(c, q);

    // WHERE is not part of the select list, so the mode is switched off before the condition is
    // resolved.
    c->select_list_mode = 0;
    resolve_expression(select->where, c);
    // Called for the checks that typing makes; the type itself is not kept.
    if (select->where) expression_type(select->where, c);

    for (i = 0; i < q->table_count; ++i) {
        if (!q->tables[i]->from->join) continue;
        // Started from the caller's context rather than from sub, whose modes were changed above.
        // It runs last, when the WHERE condition has been resolved.
        ValidationContext fresh = *context;
        push_outer_restrictions(&fresh, q->tables[i]->from->join);
    }
}

// The counterpart without tables. With table_count 0 a qualified star finds nothing to name and is
// refused while the items are counted.
void validate_query_without_from(SelectNode* select, ValidationContext* context) {
    ValidationContext sub = *context;
    ValidationContext* c = &sub;
    PlanQuery* q = current_query(c);
    q->distinct = select->quantifier == 2 ? 1 : 0;
    q->top = select->top;
    q->table_count = 0;
    q->select = select;
    q->select_count = count_select_items(c, q, select);
    q->select_items = make_array<PlanSelectItem*>(c, q->select_count);
    build_select_items(c, q, select);
    type_select_items(c, q);
}

// A long value's stored form holds none of its bytes, so two of them would
// compare equal whatever they hold: a sort, group or duplicate test on one
// would deliver rows in no order or merge rows that differ.
bool long_sql_type(int32_t sql_type) {
    return sql_type == SQL_LONGVARCHAR || sql_type == SQL_WLONGVARCHAR || sql_type == SQL_LONGVARBINARY;
}

// The refusal says which key: `where` gives a result column's location
// (column_location) or a key's own (key_location), worked out only then.
template <class Where>
void refuse_long_key(ValidationContext* c, int32_t sql_type, const char* clause, Where where) {
    if (long_sql_type(sql_type))
        validation_general_error(c, (message_text("LONG values cannot be compared for %s", clause) + where()).c_str());
}

// Result column `number` (from 1) of the query, named as its item.
std::string item_location(const PlanQuery* q, int32_t number) {
    const PlanSelectItem* item = q->select_items[number - 1];
    return column_location(number, item && item->column ? item_column_name(node_cast<Node>(item->column)) : nullptr);
}

// The result column (from 1) a resolved key reads, or 0: a reference to an
// item by its alias, or to the column an item is a plain reference to.
int32_t key_result_column(const PlanQuery* q, const Node* key) {
    // Expects a resolved key. An alias is recognised by the address of the item it is bound to.
    if (!key || key->kind != PN_COLUMN_REF) return 0;
    const ColumnRefNode* ref = node_cast<ColumnRefNode>(key);
    for (int32_t i = 0; i < q->select_count; ++i) {
        const PlanSelectItem* item = q->select_items[i];
        if (!item) continue;
        if (ref->select_item == item) return i + 1;
        const Node* e = item->column ? item->column->expr : nullptr;
        if (!ref->column_entry || !e || e->kind != PN_COLUMN_REF) continue;
        const ColumnRefNode* other = node_cast<ColumnRefNode>(e);
        // All five parts of the binding have to agree. The table position keeps two uses of one
        // table apart, and the outer parts keep a correlated column from passing for one of the
        // query's own.
        if (other->column_entry == ref->column_entry && other->table_position == ref->table_position &&
            other->column_position == ref->column_position && other->source_query == ref->source_query &&
            other->outer_column == ref->outer_column)
            return i + 1;
    }
    return 0;
}

// Where a key is: the result column it reads, or else its place in the
// clause (from 1) and its column's name when it is one.
std::string key_location(const PlanQuery* q, const char* clause, int32_t position, const Node* key) {
    // A key found in the select list is described as that result column. Otherwise the text names
    // the clause and place: a second key NOTE that is not selected gives " in ORDER BY key 2
    // (NOTE)", and an expression without a name ends after the number.
    if (const int32_t n = key_result_column(q, key)) return item_location(q, n);
    std::string where = message_text(" in %s key %d", clause, position);
    if (const char* name = item_column_name(key); name && *name) where += std::string(" (") + name + ")";
    return where;
}

// Runs after the select items are built and typed, so that a key can refer to an item by its
// alias. The size is kept beside the type for each key.
void validate_group_by(QuerySpecNode* spec, PlanQuery* q, ValidationContext* c) {
    q->group_count = list_count(spec->group_by);
    q->groups = make_array<PlanGroupEntry>(c, q->group_count);
    int32_t i = 0;
    for (ListElement* e = ListFirst(spec->group_by->list); e; e = ListNext(e), ++i) {
        Node* expr = static_cast<Node*>(ListData(e));
        resolve_expression(expr, c);
        q->groups[i].expression = expr;
        TypeInfo info{};
        q->groups[i].sql_type = expression_type(expr, c);
        expression_type_info(expr, c, &info);
        q->groups[i].column_size = info.column_size;
        refuse_long_key(c, q->groups[i].sql_type, "GROUP BY", [&] { return key_location(q, "GROUP BY", i + 1, expr); });
    }
}

// DISTINCT and a UNION without ALL compare whole rows, so every result column counts as a key.
void refuse_long_items(ValidationContext* c, const PlanQuery* q, const char* clause) {
    for (int32_t i = 0; i < q->select_count; ++i)
        refuse_long_key(c, q->select_items[i]->sql_type, clause, [&] { return item_location(q, i + 1); });
}

// Works out, for each base table, where the columns of its key are. keyset comes in as 1 and is
// only ever cleared here, so one table without a key takes it from the whole query while the other
// tables still get their positions.
void extract_keyset_info(PlanQuery* q, ValidationContext* c) {
    Statement* s = c->statement;
    for (int32_t i = 0; i < q->table_count; ++i) {
        PlanTable* t = q->tables[i];
        if (t->info.key_count < 1 || !is_base(t)) {
            t->key_positions = nullptr;
            q->keyset = 0;
            continue;
        }
        // The description on the stack has room for KDX_MAX_KEY_COLUMNS entries, so the count is
        // cut before it sizes the clearing and the back-end's call.
        if (t->info.key_count > KDX_MAX_KEY_COLUMNS) t->info.key_count = KDX_MAX_KEY_COLUMNS;
        t->key_positions = make_array<int32_t>(c, t->info.key_count);
        // Only the entries of the key count are read: those start cleared
        // for a back-end that sets fewer, not the whole description.
        KDXKeyDescription description;
        KDXKeyDescription* keys = &description;
        keys->count = 0;
        std::memset(keys->keys, 0, sizeof keys->keys[0] * static_cast<size_t>(t->info.key_count));
        const TableNameNode* name = t->from->table;
        // The number of diagnostics before the call shows afterwards whether the back-end posted
        // one of its own; if it did, no second one is added on top.
        const int32_t before = s->diag->record_count;
        const int32_t result = DALGetPKInfo(s, s->connection->dal, table_name_qualified(name), t->info.key_count,
                                            keys, &t->info, t->columns);
        if (result != KDX_SUCCESS && result != KDX_SUCCESS_WITH_INFO) {
            // The back-end's own diagnostic, when it posted one, is the one.
            if (s->diag->record_count != before) leave_validation(c);
            internal_error(c, "error in DALGetPKInfo");
        }
        for (int32_t k = 0; k < t->info.key_count; ++k) {
            const KDXKeyColumn& key = keys->keys[k];
            // A single entry of -3 drops the key of the whole table, the positions already found
            // included, and with it the query's keyset.
            if (key.column == -3) {
                t->key_positions = nullptr;
                t->info.key_count = 0;
                q->keyset = 0;
                break;
            }
            // These two values name no column of the table, so they are stored as they are,
            // without a search by name. A reader of key_positions must expect negative entries and
            // not use them as an index.
            if (key.column == -1 || key.column == -2) {
                t->key_positions[k] = key.column;
                continue;
            }
            int32_t found = -1;
            // The key column is found by its name in the columns read for this table, and its
            // index there becomes the stored position.
            for (int32_t j = 0; j < t->info.column_count && found < 0; ++j)
                if (std::strncmp(t->columns[j].name, key.name, KDX_NAME_SIZE) == 0) found = j;
            if (found < 0)
                internal_error(c, "error matching column name in extract_keyset_values");
            // A key column is marked 2, so it is fetched whether or not the select list names it.
            // mark_for_update writes a 1 only where there is no mark and so leaves this one alone.
            t->fetch_marks[found] = 2;
            t->key_positions[k] = found;
        }
    }
}

// ---------------------------------------------------------------------------
// Grouped queries. A query with GROUP BY, or with a set function in its
// select list or HAVING (the whole table one group), yields one row per
// group: each column of its own tables that its select list, HAVING or
// ORDER BY reads must be a grouping column or lie inside a set function's
// argument, where it is read row by row. A column of an enclosing query is
// one value for the whole query; a reference to a select item by its alias
// is judged as that item.

void collect_column_refs(Node* node, void* argument) {
    if (node->kind == PN_COLUMN_REF)
        static_cast<std::vector<const ColumnRefNode*>*>(argument)->push_back(node_cast<ColumnRefNode>(node));
}

void add_column_refs(Node* expression, std::vector<const ColumnRefNode*>* out) {
    traverse_tree(expression, collect_column_refs, out);
}

// Whether two resolved references read the same column: the same column of
// a base table, or the same item of a derived table or join operand (an
// item of the select list of * over one knows its query and position only).
bool same_column(const ColumnRefNode* a, const ColumnRefNode* b) {
    // When either side is bound to a base column, the entries decide: a reference with an entry
    // and one without are never the same.
    if (a->column_entry || b->column_entry) return a->column_entry == b->column_entry;
    if (a->select_item && b->select_item) return a->select_item == b->select_item;
    // The test for a source query keeps two references without one from being equal merely because
    // their positions agree.
    return a->source_query && a->source_query == b->source_query && a->column_position == b->column_position;
}

// References made for a joined table's columns carry a select item too, but they have the position
// of their FROM item. The -1 tells an alias apart from them.
bool alias_reference(const ColumnRefNode* r) { return r->table_position == -1 && !r->column_entry && r->select_item; }

// The columns read inside the arguments of a query's own set functions.
void add_set_function_refs(List* functions, std::vector<const ColumnRefNode*>* out) {
    for (ListElement* e = ListFirst(functions); e; e = ListNext(e)) {
        const SetFunctionNode* f = node_cast<PlanSetFunction>(ListData(e))->node;
        // A set function with DISTINCT keeps its column in a field of its own, which is then taken
        // instead of the argument.
        if (f->distinct_column) out->push_back(f->distinct_column);
        else add_column_refs(f->argument, out);
    }
}

struct GroupingCheck {
    ValidationContext* validation;
    PlanQuery* query;
    std::vector<const ColumnRefNode*> grouping;      // every column a GROUP BY expression reads
    std::vector<const ColumnRefNode*> set_arguments; // read inside the query's set functions
};

bool contains_column(const std::vector<const ColumnRefNode*>& refs, const ColumnRefNode* r) {
    for (const ColumnRefNode* g : refs)
        if (g == r || same_column(g, r)) return true;
    return false;
}

// Whether a reference is one the grouping rule applies to: a column of the
// query's own FROM items, resolved.
bool own_column(const PlanQuery* q, const ColumnRefNode* r) {
    if (alias_reference(r)) return false;
    if (!r->column_entry && !r->select_item && !r->source_query) return false;
    // Climbs through all the levels outside this query: a reference whose source is one of them is
    // correlated, and the grouping rule of this query does not apply to it.
    for (const PlanQuery* e = q->enclosing; e; e = e->enclosing)
        if (r->source_query == e) return false;
    return true;
}

void refuse_ungrouped(GroupingCheck* g, const ColumnRefNode* r) {
    if (contains_column(g->grouping, r)) return;
    const char* name = r->column ? ident_text(r->column) : nullptr;
    validation_error(g->validation, diag_state::syntax,
                     message_text("column '%s' must be in GROUP BY or inside a set function", name ? name : "")
                         .c_str());
}

// The references of a sub-query (and of the queries inside it) to the
// grouped query: outside the sub-query's own set functions they read the
// group, so they must be grouping columns.
void check_correlated(GroupingCheck* g, const PlanQuery* sub, int depth) {
    // The depth limit ends the recursion over nested queries.
    if (!sub || depth > 10000) return;
    std::vector<const ColumnRefNode*> inside;
    add_set_function_refs(sub->select_set_functions, &inside);
    add_set_function_refs(sub->having_set_functions, &inside);
    for (ListElement* e = ListFirst(sub->outer_references); e; e = ListNext(e)) {
        const ColumnRefNode* r = node_cast<PlanOuterRef>(ListData(e))->reference;
        // A sub-query may refer to several enclosing queries. References whose source is a query
        // other than the grouped one are passed over here.
        if (r->source_query == g->query && !contains_column(inside, r)) refuse_ungrouped(g, r);
    }
    // Sub-queries in predicates and those in FROM are kept in two lists, and either kind can refer
    // outward, so both are followed.
    for (ListElement* e = ListFirst(sub->predicate_queries); e; e = ListNext(e))
        check_correlated(g, node_cast<PlanQuery>(ListData(e)), depth + 1);
    for (ListElement* e = ListFirst(sub->derived_queries); e; e = ListNext(e))
        check_correlated(g, node_cast<PlanQuery>(ListData(e)), depth + 1);
}

void check_grouped_node(Node* node, void* argument) {
    GroupingCheck* g = static_cast<GroupingCheck*>(argument);
    if (node->kind == PN_COLUMN_REF) {
        const ColumnRefNode* r = node_cast<ColumnRefNode>(node);
        if (own_column(g->query, r) && !contains_column(g->set_arguments, r)) refuse_ungrouped(g, r);
        return;
    }
    // A sub-query is not judged by the columns in its own tree, most of which may be its own, but
    // by the outer references its plan has recorded.
    if (QuerySpecNode* spec = predicate_subquery(node)) check_correlated(g, spec->plan_query, 0);
}

// False when the query is not grouped.
bool grouping_check(ValidationContext* c, PlanQuery* q, GroupingCheck* out) {
    // A set function is enough to make the query grouped. On false, *out is left untouched, and
    // the callers skip the walk.
    if (q->group_count == 0 && !q->select_set_functions && !q->having_set_functions) return false;
    out->validation = c;
    out->query = q;
    for (int32_t i = 0; i < q->group_count; ++i) {
        Node* e = q->groups[i].expression;
        // Grouping by an alias groups by the item's expression.
        if (e && e->kind == PN_COLUMN_REF && alias_reference(node_cast<ColumnRefNode>(e))) {
            const PlanSelectItem* item = node_cast<ColumnRefNode>(e)->select_item;
            e = item->column ? item->column->expr : nullptr;
        }
        // What is collected are columns, not whole expressions: GROUP BY A + B puts both A and B
        // into grouping.
        add_column_refs(e, &out->grouping);
    }
    add_set_function_refs(q->select_set_functions, &out->set_arguments);
    add_set_function_refs(q->having_set_functions, &out->set_arguments);
    return true;
}

void check_grouped_items(ValidationContext* c, PlanQuery* q) {
    GroupingCheck g;
    if (!grouping_check(c, q, &g)) return;
    for (int32_t i = 0; i < q->select_count; ++i) {
        const PlanSelectItem* item = q->select_items[i];
        if (item && item->column) traverse_tree(item->column->expr, check_grouped_node, &g);
    }
    traverse_tree(q->having, check_grouped_node, &g);
}

struct DependentWalk {
    // The state of one search for one dependent: query is the plan whose list grows, changed tells
    // whether the last pass added to it, and depth counts how far the nesting has been entered.
    ValidationContext* validation;
    PlanQuery* query;
    PlanQuery* dependent;
    bool changed;
    int depth;
};

void collect_dependents(Node* node, void* argument);

void collect_in_where(PlanQuery* q, DependentWalk* w) {
    if (!q || !q->select || w->depth > 10000) return;
    ++w->depth;
    traverse_tree(q->select->where, collect_dependents, w);
    // Taken back on the way out, so that depth measures nesting and not the number of sub-queries
    // visited.
    --w->depth;
}

void collect_dependents(Node* node, void* argument) {
    DependentWalk* w = static_cast<DependentWalk*>(argument);
    QuerySpecNode* spec = predicate_subquery(node);
    if (!spec || !spec->plan_query) return;
    PlanQuery* s = spec->plan_query;
    // If s lists the sought plan among its dependents, s itself becomes a dependent of the query.
    // The second test keeps the list free of duplicates, and also lets the passes come to an end,
    // as changed is set only for a real addition.
    if (list_contains(s->dependents, w->dependent) && !list_contains(w->query->dependents, s)) {
        w->query->dependents = append(w->validation, w->query->dependents, s);
        w->changed = true;
    }
    collect_in_where(s, w);
}

void propagate_dependents(PlanQuery* q, ValidationContext* c) {
    for (ListElement* e = ListFirst(q->dependents); e; e = ListNext(e)) {
        DependentWalk w{c, q, node_cast<PlanQuery>(ListData(e)), true, 0};
        // Repeats the walk until a pass adds nothing. There are finitely many sub-queries and each
        // can be added once, so the loop ends; changed starts as true to get the first pass going.
        while (w.changed) {
            w.changed = false;
            collect_in_where(q, &w);
        }
    }
}

// Takes the clauses in the order in which they depend on each other: FROM and select items, GROUP
// BY, HAVING, then the check of grouped columns, the keys and the column marks. operand is true
// for the side of a join, which must have a FROM.
void validate_spec(QuerySpecNode* spec, ValidationContext* c, bool operand) {
    PlanQuery* q = current_query(c);
    spec->plan_query = q;
    // Has to be set before extract_keyset_info, which can only take the flag away.
    q->keyset = 1;
    SelectNode* select = spec->select;
    if (!select) internal_error(c, "query without SELECT");
    if (select->from && list_count(select->from) > 0) validate_from_query(select, c);
    else if (operand) internal_error(c, "join operand without a table");
    else validate_query_without_from(select, c);
    c->select_list_mode = 0;
    if (spec->having && !spec->group_by) validation_general_error(c, "HAVING clause only valid after GROUP BY");
    if (spec->group_by) validate_group_by(spec, q, c);
    // The refusal reads each item's type, so it has to wait until the select list is typed.
    if (q->distinct) refuse_long_items(c, q, "DISTINCT");
    q->having_columns = nullptr;
    if (spec->having) {
        // Unlike validate_from_query, this works on the caller's context itself, so the mode must
        // be switched off again after HAVING.
        c->having_mode = 1;
        resolve_expression(spec->having, c);
        expression_type(spec->having, c);
        q->having = spec->having;
        c->having_mode = 0;
    }
    // Follows HAVING because the check walks q->having and takes in the set functions found in it.
    // ORDER BY keys are not known yet; validate_order_by judges them later with a check of its
    // own.
    check_grouped_items(c, q);
    extract_keyset_info(q, c);
    propagate_dependents(q, c);
    if (operand) mark_operand_columns(q, c);
    else mark_query_columns(q, c);
}

// Validates a tree of UNIONs into a chain of plans. c->current_plan moves along with it: on entry
// it is the plan to fill, on return the last block of the chain, from which the caller goes on.
void validate_query_expression(QueryExprNode* e, ValidationContext* c, int depth) {
    if (!e || depth > 10000) internal_error(c, "query expression without a query");
    if (e->query_specification) {
        validate_query_spec(e->query_specification, c);
        return;
    }
    if (!e->left || !e->right) {
        // A node with a single child is merely passed through and adds no block.
        validate_query_expression(e->left ? e->left : e->right, c, depth + 1);
        return;
    }
    validate_query_expression(e->left, c, depth + 1);
    // After the left side this is its last block. When the left side is A UNION B and the right
    // side is C, previous is B, and the chain becomes A, B, C.
    PlanQuery* previous = current_query(c);
    PlanQuery* n = new_query(c);
    n->previous = previous;
    previous->next = n;
    n->union_all = e->union_all;
    c->current_plan = node_cast<Node>(n);
    validate_query_expression(e->right, c, depth + 1);
    // Each block is compared with the one before it, which is enough to make the whole chain
    // equally wide. validate_order_by relies on that when it applies a column number of the first
    // block to the last.
    if (n->select_count != previous->select_count) validation_general_error(c, "select list count differs across UNION");
    for (int32_t i = 0; i < n->select_count; ++i)
        if (type_class(n->select_items[i]->sql_type) != type_class(previous->select_items[i]->sql_type))
            validation_general_error(c, "incompatible types via UNION");
    // UNION ALL compares no rows, so long values may pass through it.
    if (!n->union_all) {
        refuse_long_items(c, previous, "UNION");
        refuse_long_items(c, n, "UNION");
    }
}

// An ORDER BY column number: only an integer literal is one.
bool order_number(const Node* node, int32_t* out) {
    const Value* v = node_cast<Value>(node);
    if (v->null_indicator) return false;
    if (v->type == VT_INTEGER) *out = v->data.integer;
    else if (v->type == VT_BIGINT && v->data.bigint >= INT32_MIN && v->data.bigint <= INT32_MAX)
        *out = static_cast<int32_t>(v->data.bigint);
    else return false;
    return true;
}

// A UNION's result takes its column names from its first block: an
// unqualified ORDER BY name is an output column when the first block's
// select list names one so (0 when none does).
int32_t union_output_column(const PlanQuery* first, const Node* expr) {
    // A query without a next block is no UNION, and its keys are resolved in the ordinary way.
    if (!first || !first->next || !expr || expr->kind != PN_COLUMN_REF) return 0;
    const ColumnRefNode* ref = node_cast<ColumnRefNode>(expr);
    if (ref->table || !ref->column || !ref->column->text) return 0;
    for (int32_t i = 0; i < first->select_count; ++i) {
        const PlanSelectItem* item = first->select_items[i];
        if (!item || !item->column) continue;
        const Node* e = item->column->expr;
        // An alias hides the column behind it. For SELECT A AS X FROM T UNION SELECT B FROM U,
        // ORDER BY X gives 1, while ORDER BY A compares A with X and gives 0.
        const IdentNode* name = item->column->alias ? item->column->alias
                                : e && e->kind == PN_COLUMN_REF ? node_cast<ColumnRefNode>(e)->column
                                                                : nullptr;
        if (name && name->text && string_compare(name->text, ref->column->text) == 0) return i + 1;
    }
    return 0;
}

void validate_order_by(ListNode* keys, ValidationContext* context, const PlanQuery* first) {
    ValidationContext sub = *context;
    ValidationContext* c = &sub;
    c->select_list_mode = 0;
    c->order_by_mode = 1;
    // This is the last block of the chain, while first supplies the output names. For a query
    // without UNION both are the same plan.
    PlanQuery* q = current_query(c);
    int32_t position = 0;
    for (ListElement* e = ListFirst(keys->list); e; e = ListNext(e)) {
        OrderItemNode* k = node_cast<OrderItemNode>(ListData(e));
        ++position;
        if (const int32_t n = union_output_column(first, k->expr)) {
            k->column_number = n;
            // The type is read from the last block and the name from the first. The index is valid
            // in both because the blocks were found to be equally wide.
            refuse_long_key(c, q->select_items[n - 1]->sql_type, "ORDER BY", [&] { return item_location(first, n); });
        } else if (k->expr && k->expr->kind == NODE_VALUE) {
            int32_t n = 0;
            // Column numbers run from 1 to the number of items: with two items, ORDER BY 0 and
            // ORDER BY 3 are refused here, before n - 1 is used as an index.
            if (!order_number(k->expr, &n) || n < 1 || n > q->select_count)
                validation_general_error(c, "ORDER BY column number out of range");
            k->column_number = n;
            refuse_long_key(c, q->select_items[n - 1]->sql_type, "ORDER BY", [&] { return item_location(first, n); });
        } else {
            resolve_expression(k->expr, c);
            // Marks the key as an expression to evaluate rather than a result column; the grouping
            // check below selects its keys by this value.
            k->column_number = -1;
            TypeInfo info{};
            k->key_type = expression_type(k->expr, c);
            expression_type_info(k->expr, c, &info);
            k->key_size = info.column_size;
            refuse_long_key(c, k->key_type, "ORDER BY", [&] { return key_location(q, "ORDER BY", position, k->expr); });
        }
    }
    // A UNION's ORDER BY names its result columns, grouped or not.
    GroupingCheck g;
    if (!first->next && grouping_check(c, q, &g))
        for (ListElement* e = ListFirst(keys->list); e; e = ListNext(e)) {
            OrderItemNode* k = node_cast<OrderItemNode>(ListData(e));
            // Keys given by number stand for select items, which check_grouped_items has judged
            // already.
            if (k->column_number == -1) traverse_tree(k->expr, check_grouped_node, &g);
        }
    q->order_keys = keys->list;
}

void mark_for_update(PlanQuery* q, ListNode* columns, ValidationContext* c) {
    // A column that can be updated must also be fetched, but a fetch mark that is already set,
    // such as the 2 of a key column, is kept.
    auto mark = [](PlanTable* t, int32_t k) {
        t->updatable_marks[k] = 1;
        if (!t->fetch_marks[k]) t->fetch_marks[k] = 1;
    };
    // FOR UPDATE without a column list makes every column of every table updatable.
    if (!columns) {
        for (int32_t i = 0; i < q->table_count; ++i)
            for (int32_t k = 0; k < q->tables[i]->info.column_count; ++k) mark(q->tables[i], k);
        return;
    }
    for (ListElement* e = ListFirst(columns->list); e; e = ListNext(e)) {
        Node* node = static_cast<Node*>(ListData(e));
        resolve_expression(node, c);
        if (node->kind != PN_COLUMN_REF) continue;
        ColumnRefNode* ref = node_cast<ColumnRefNode>(node);
        const int32_t t = ref->table_position;
        // A reference that does not point at a column of this query's FROM items, such as an alias
        // with its position of -1, is passed over, since it has no mark to set.
        if (t < 0 || t >= q->table_count || ref->column_position < 0 ||
            ref->column_position >= q->tables[t]->info.column_count)
            continue;
        mark(q->tables[t], ref->column_position);
    }
}

} // namespace

void validate_query_spec(QuerySpecNode* spec, ValidationContext* c) { validate_spec(spec, c, false); }

// Differs from the full validation in two points: a missing FROM is an error, and the columns are
// marked by mark_operand_columns.
void validate_operand_query(QuerySpecNode* spec, ValidationContext* c) { validate_spec(spec, c, true); }

// predicate decides in which of the enclosing query's lists the plan is entered, full whether it
// is validated as a query of its own or as a join operand. The work is done on a copy of the
// context, so the caller's current plan stays in place.
void validate_subquery(ValidationContext* context, QuerySpecNode* spec, int32_t predicate, IdentNode* correlation,
                       int32_t full) {
    ValidationContext sub = *context;
    sub.result = 0;
    sub.order_by_mode = 0;
    PlanQuery* q = new_query(&sub);
    sub.current_plan = node_cast<Node>(q);
    spec->plan_query = q;
    q->subquery = spec;
    Node* outer = context->current_plan;
    // The current plan may also be that of a data change, or missing; then the sub-query has no
    // enclosing query.
    PlanQuery* enclosing = outer && outer->kind == PLAN_QUERY ? node_cast<PlanQuery>(outer) : nullptr;
    q->enclosing = enclosing;

    Statement* s = context->statement;
    ParseContext* pc = parse_context_new(s->parse_memory);
    if (!pc) memory_error(context);
    ListNode* statements = make_node<ListNode>(context, PN_LIST);
    // The sub-query becomes the one statement of its own parse context, which stays attached to
    // its plan.
    statements->list = append(context, nullptr, spec);
    pc->root = statements;
    q->parse_context = pc;
    {
        // The inner block ends the swap before the enclosing query's lists are extended below.
        ParseContextSwap swap(s, pc);
        if (full) validate_query_spec(spec, &sub);
        else validate_operand_query(spec, &sub);
        if (correlation) spec->correlation_name = correlation;
    }
    if (!enclosing) return;
    if (predicate) enclosing->predicate_queries = append(context, enclosing->predicate_queries, q);
    else enclosing->derived_queries = append(context, enclosing->derived_queries, q);
    // Builds a new list with the sub-query's parameters in front of those already collected: [p1]
    // outside and [p2, p3] inside give [p2, p3, p1]. The sub-query's own list stays as it is.
    List* parameters = nullptr;
    for (ListElement* e = ListFirst(q->parameters); e; e = ListNext(e))
        parameters = append(context, parameters, ListData(e));
    for (ListElement* e = ListFirst(enclosing->parameters); e; e = ListNext(e))
        parameters = append(context, parameters, ListData(e));
    enclosing->parameters = parameters;
}

// The select list is left unset, which count_select_items and build_select_items read as *. The
// table item and the condition are linked in, not copied, and the condition may be null.
QuerySpecNode* make_select_all(ValidationContext* c, FromItemNode* from, Node* where) {
    SelectNode* select = make_node<SelectNode>(c, PN_SELECT);
    select->quantifier = 1;
    select->from = make_node<ListNode>(c, PN_LIST);
    select->from->list = append(c, nullptr, from);
    select->where = where;
    QuerySpecNode* spec = make_node<QuerySpecNode>(c, PN_QUERY_SPEC);
    spec->select = select;
    return spec;
}

// Validates a query as a statement of its own: a copied statement, a new plan and no enclosing
// query. c keeps its current plan, and *copy_out is written only when the validation has
// succeeded. The copy comes from the same parse memory as the original.
PlanQuery* validate_apart(ValidationContext* c, QuerySpecNode* spec, Statement** copy_out) {
    Statement* copy = statement_copy(c->statement, c->statement->parse_memory);
    if (!copy) memory_error(c);
    PlanQuery* q = new_query(c);
    ValidationContext sub = *c;
    sub.statement = copy;
    sub.current_plan = node_cast<Node>(q);
    validate_query_spec(spec, &sub);
    *copy_out = copy;
    return q;
}

void validate_cursor_spec(Node* node, ValidationContext* c) {
    QueryStatementNode* n = node_cast<QueryStatementNode>(node);
    PlanQuery* first = new_query(c);
    first->cursor_spec = n;
    ValidationContext sub = *c;
    sub.current_plan = node_cast<Node>(first);
    sub.having_mode = 0;
    validate_query_expression(n->query, &sub, 0);
    // ORDER BY belongs to the last query of a UNION chain; the statement's
    // plan is the first, from which the chain is followed.
    if (n->order_by) validate_order_by(n->order_by, &sub, first);
    // The validation has left the current plan on the last block of the chain; it is set back to
    // the first before the marking.
    sub.current_plan = node_cast<Node>(first);
    // Each block was marked when it was validated, but the ORDER BY keys were resolved after that
    // and may read columns the select list does not, so the marking is done again from the first
    // block.
    mark_query_columns(first, &sub);
    c->current_plan = node_cast<Node>(first);
}

void validate_select_for_update(Node* node, ValidationContext* c) {
    SelectForUpdateNode* n = node_cast<SelectForUpdateNode>(node);
    PlanQuery* q = new_query(c);
    q->for_update = 1;
    // Set here because this path does not go through validate_spec; extract_keyset_info clears it
    // again when a table has no usable key.
    q->keyset = 1;
    // Must be set before validate_from_query, which finds the plan to fill through the context.
    c->current_plan = node_cast<Node>(q);
    c->having_mode = 0;
    if (!n->select || !n->select->from) internal_error(c, "FOR UPDATE without a table");
    validate_from_query(n->select, c);
    extract_keyset_info(q, c);
    // Needs the mark arrays that validate_from_query makes, and comes before the final marking so
    // that the columns opened for update are known by then.
    mark_for_update(q, n->columns, c);
    mark_query_columns(q, c);
}
