// Validation against the real multiplexor over a small in-memory catalogue:
// the statements it refuses (one diagnostic each), the plans it makes (as a
// compact dump), expression types, positioned updates and the guarded
// entries of the driver's service table.
#include "catalogue_fixture.h"
#include "handle_fixture.h"
#include "exec_ddl.h"
#include "exec_services.h"
#include "select_exec.h"
#include "literals.h"
#include "typepromotion.h"
#include "validate.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace catalogue_fixture;

constexpr int32_t VARCHAR = SQL_VARCHAR;
// The type that expression_type returns for a comparison or other predicate, as opposed to a
// value. GuardedServiceEntries expects it for `'a' || 'b' = 'ab'`, where both operands are text
// but the whole is a condition.
constexpr int32_t PREDICATE_TYPE = 100;

// ---------------------------------------------------------------------------
// The plan dump: one line per plan, enough to see what every name resolved
// to and what the executor will be handed.

std::string ref_text(const ColumnRefNode* r) {
    // The caret marks a reference that leaves its own query. Either the flag says so, or the
    // reference carries both a source query and a catalogue column. A source query without a
    // catalogue column is a column of a derived table or join operand instead, and prints as q
    // further down.
    std::string s = r->outer_column || (r->source_query && r->column_entry) ? "^" : "";
    if (r->column_entry) return s + r->column_entry->table + "." + r->column_entry->name;
    // Position -1 stands for no table at all: the name resolved to a column of the select list,
    // counted from 1. In `SELECT id + 1 AS x FROM emp WHERE x > 1` the x therefore prints as #1.
    if (r->table_position == -1) return "#" + std::to_string(r->column_position);
    // Table and column positions print raw. A reference in a select list reads q0.1, while those
    // in join conditions and restrictions carry negative table positions such as q-6.1 or q-2.1.
    // The expected strings hold these values as stored, so a change in how validation numbers them
    // shows up here.
    if (r->source_query) return "q" + std::to_string(r->table_position) + "." + std::to_string(r->column_position);
    return "?";
}

// Accumulator handed through the untyped argument of traverse_tree, so that the callback can
// append in the order in which the nodes are visited.
struct collected {
    std::vector<std::string> parts;
};

// Callback for traverse_tree. It keeps column references and parameter markers and ignores
// literals, operators and functions. A reference that resolved to nothing also prints as a
// question mark, so in a dump it looks the same as a marker.
void collect_refs(Node* node, void* argument) {
    collected* c = static_cast<collected*>(argument);
    if (node->kind == PN_COLUMN_REF) c->parts.push_back(ref_text(reinterpret_cast<ColumnRefNode*>(node)));
    else if (node->kind == PN_PARAMETER) c->parts.push_back("?");
}

// Joins what the traversal finds with commas, in visiting order, and gives an empty string for an
// expression of literals alone. The names inside a sub-query do not appear: an EXISTS condition
// dumps as W() and the sub-query shows up in the sub and dep counts instead.
std::string refs_of(Node* expression) {
    collected c;
    traverse_tree(expression, collect_refs, &c);
    std::string out;
    for (const std::string& p : c.parts) out += (out.empty() ? "" : ",") + p;
    return out;
}

// Declared ahead because the dump is mutually recursive: a query prints its tables, and a table
// that is a derived table or a join prints the queries beneath it.
std::string query_text(const PlanQuery* q);

// Prints one FROM entry by what backs it. A derived table is its query in brackets, a join is its
// two operand queries with the condition's references, and anything else is a base table with its
// key. The first two are tested before the table's own name is read, so a name is printed just for
// base tables.
std::string table_text(const PlanTable* t) {
    if (t->from->derived) return "(" + query_text(t->from->derived->plan_query) + ")";
    if (t->from->join) {
        // The two numbers after J are the join's inner or outer kind and its join type. The
        // expected plans show 2/4 for an inner join, 3/4 for LEFT, 3/6 for RIGHT and 3/8 for FULL,
        // so both are needed to tell the outer joins from one another and from the inner one.
        const PlanJoin* j = t->from->join->plan_join;
        std::string s = "J" + std::to_string(j->inner_outer) + "/" + std::to_string(j->join_type) + "(" +
                        query_text(j->first->plan_query) + " ; " + query_text(j->second->plan_query) +
                        " ON " + refs_of(j->condition);
        // Present for NATURAL joins that found common columns. `emp NATURAL JOIN dept` ends in N1
        // for the shared id, whereas the same join written with USING (id) has no such suffix.
        if (j->natural_count) s += " N" + std::to_string(j->natural_count);
        return s + ")";
    }
    std::string s = t->info.table;
    // A table without key information prints as its bare name, as loose does. Otherwise the
    // brackets hold positions counted from 0 in the table's column order: dept[1] means that the
    // key is id, which comes after title. A negative position is printed as it stands, as in
    // rows[-2].
    if (t->info.key_count > 0 && t->key_positions) {
        s += "[";
        for (int32_t k = 0; k < t->info.key_count; ++k) s += (k ? "," : "") + std::to_string(t->key_positions[k]);
        s += "]";
    }
    return s;
}

// Prints a tag and a count with a leading space, or nothing for a null or empty list. A plan's
// dump therefore names just the lists that hold something, and a list that fills unexpectedly
// makes the comparison fail.
std::string count_text(const char* tag, List* l) {
    const int32_t n = l ? ListCount(l) : 0;
    return n ? std::string(" ") + tag + std::to_string(n) : "";
}

std::string query_text(const PlanQuery* q) {
    if (!q) return "<none>";
    std::string s = q->distinct ? "DISTINCT " : "";
    if (q->top) s += "TOP" + std::to_string(q->top) + " ";
    for (int32_t i = 0; i < q->table_count; ++i) s += (i ? "," : "") + table_text(q->tables[i]);
    s += " |";
    for (int32_t i = 0; i < q->select_count; ++i) {
        const PlanSelectItem* item = q->select_items[i];
        // An item that reads no column prints as an equals sign, so `SELECT 1 + 2, 'a'` becomes
        // =:4 =:12. The number after the colon is the item's SQL type code.
        std::string r = refs_of(item->column->expr);
        s += " " + (r.empty() ? std::string("=") : r) + ":" + std::to_string(item->sql_type);
    }
    if (q->select && q->select->where) s += " W(" + refs_of(q->select->where) + ")";
    for (int32_t i = 0; i < q->group_count; ++i) s += " G(" + refs_of(q->groups[i].expression) + ")";
    if (q->having) s += " H(" + refs_of(q->having) + ")";
    // Just the absence of a keyset is printed, because the plain case is a query over tables with
    // keys. Joins, derived tables and tables without a key carry the suffix.
    if (!q->keyset) s += " nokeys";
    // One digit per column of every table, in table order and with no separator between tables.
    // FOR UPDATE OF name on the five columns of emp gives upd01000, and an empty OF list gives
    // upd11111.
    if (q->for_update) {
        s += " upd";
        for (int32_t i = 0; i < q->table_count; ++i)
            for (int32_t k = 0; k < q->tables[i]->info.column_count; ++k)
                s += std::to_string(q->tables[i]->updatable_marks[k]);
    }
    // The lists that hold no text of their own are checked by length: dep for sub-queries that
    // read this query's columns, out for references this query makes to an enclosing one, sub for
    // sub-queries in predicates, der for derived ones, par for markers, sf and hsf for set
    // functions in the select list and in HAVING.
    s += count_text("dep", q->dependents) + count_text("out", q->outer_references) +
         count_text("sub", q->predicate_queries) + count_text("der", q->derived_queries) +
         count_text("par", q->parameters) + count_text("sf", q->select_set_functions) +
         count_text("hsf", q->having_set_functions);
    // A key given by number prints that number, another key its references, and descending order
    // adds a d. `ORDER BY 2 DESC` gives O2d, while a name that matched a result column gives O#2,
    // so the two routes to the same column stay distinguishable.
    for (ListElement* e = ListFirst(q->order_keys); e; e = ListNext(e)) {
        const OrderItemNode* k = static_cast<const OrderItemNode*>(ListData(e));
        s += " O" + (k->column_number > 0 ? std::to_string(k->column_number) : refs_of(k->expr)) +
             (k->direction == 2 ? "d" : "");
    }
    // The ALL flag is read from the right-hand query of each UNION, not from this one. The order
    // keys were printed before this step, so an expected string that ends in O2d also shows that
    // the ORDER BY of a UNION hangs on its last query.
    if (q->next) s += std::string(q->next->union_all ? " UNION ALL " : " UNION ") + query_text(q->next);
    return s;
}

// Dumps the SET or VALUES part as name@position=value, with positions counted from 0 in the table
// and not in the statement. `INSERT INTO loose (y, x)` therefore prints y@1 before x@0.
std::string assignments_text(List* l) {
    std::string s;
    for (ListElement* e = ListFirst(l); e; e = ListNext(e)) {
        const PlanAssignment* a = static_cast<const PlanAssignment*>(ListData(e));
        s += std::string(" ") + a->column->name + "@" + std::to_string(a->position) + "=";
        // The tests run from the most specific to the general. DEFAULT and a sub-query are
        // recognised first, so that a missing value is printed as NULL just when neither of them
        // explains it. A literal prints as lit whatever it holds, since the dump shows how values
        // are bound and not what they are.
        if (a->is_default) s += "DEFAULT";
        else if (a->subquery) s += "(" + query_text(a->subquery) + ")";
        else if (!a->value) s += "NULL";
        else if (a->value->kind == NODE_VALUE) s += "lit";
        else s += refs_of(a->value);
    }
    return s;
}

// Dumps column definitions as name:type followed by marks: an exclamation mark for NOT NULL, =d
// for a default, an arrow for a reference and a plus for an identity. The definition `b
// VARCHAR(10) NOT NULL DEFAULT 'x'` becomes b:12!=d. Key columns go through the same function, and
// those of ALTER TABLE print type 0.
std::string defs_text(List* l) {
    std::string s;
    for (ListElement* e = ListFirst(l); e; e = ListNext(e)) {
        const PlanColumnDef* d = static_cast<const PlanColumnDef*>(ListData(e));
        s += std::string(s.empty() ? "" : ",") + d->name + ":" + std::to_string(d->sql_type);
        if (d->not_null) s += "!";
        if (d->default_value) s += "=d";
        // The referenced column is a position counted from 0, so `REFERENCES dept (id)` prints
        // dept.1.
        if (d->has_reference) s += "->" + std::string(d->referenced.table) + "." + std::to_string(d->referenced_position);
        // A zero increment means that the column is not an identity and prints nothing. A COUNTER
        // column prints +0/1, its seed and then its increment.
        if (d->identity_increment) s += "+" + std::to_string(d->identity_seed) + "/" + std::to_string(d->identity_increment);
    }
    return s;
}

std::string constraints_text(List* l) {
    std::string s;
    for (ListElement* e = ListFirst(l); e; e = ListNext(e)) {
        const TableConstraintNode* k = static_cast<const TableConstraintNode*>(ListData(e));
        // UNIQUE shows how many columns it covers; anything else prints as C, which in these tests
        // is a CHECK. A UNIQUE written on a column also lands in this list, as `b INTEGER UNIQUE`
        // yields U1.
        s += k->constraint == TC_UNIQUE ? " U" + std::to_string(list_count(k->columns)) : " C";
    }
    return s;
}

// Entry point of the dump. The kind tag decides which structure the node really is, so each cast
// below holds just inside its own case. A kind without a case prints its number, which fails the
// string comparison with a readable value.
std::string plan_text(const Node* p) {
    switch (p->kind) {
    case PLAN_QUERY: return query_text(reinterpret_cast<const PlanQuery*>(p));
    case PLAN_INSERT: {
        const PlanInsert* i = reinterpret_cast<const PlanInsert*>(p);
        std::string s = std::string("INSERT ") + i->table.table + assignments_text(i->assignments);
        // FROM appears when rows come from a query, and copy when that query has a statement of
        // its own to run on. In that form the assignments name the columns of the source query, as
        // in id@0=emp.id.
        if (i->source) s += " FROM(" + query_text(i->source) + ")";
        if (i->source_statement) s += " copy";
        return s + count_text("par", i->parameters);
    }
    case PLAN_UPDATE: {
        // A searched UPDATE carries a second query, the keyset, which finds the rows. The WHERE
        // clause ends up there, so its references appear within KEYSET(...) and not next to the
        // assignments. The marker total after the brackets belongs to the whole statement: `SET
        // salary = salary + 1 WHERE id = ?` shows par1 inside and par1 outside.
        const PlanUpdate* u = reinterpret_cast<const PlanUpdate*>(p);
        return std::string("UPDATE ") + u->table.table + assignments_text(u->assignments) + " KEYSET(" +
               query_text(u->keyset) + ")" + count_text("par", u->parameters);
    }
    case PLAN_DELETE: {
        const PlanDelete* d = reinterpret_cast<const PlanDelete*>(p);
        return std::string("DELETE ") + d->table.table + " KEYSET(" + query_text(d->keyset) + ")" +
               count_text("par", d->parameters);
    }
    case PLAN_POSITIONED_UPDATE: {
        // There is no keyset here, because the row is the one the named cursor stands on. T is the
        // table's place in the cursor's FROM list, counted from 0: T1 for emp in `SELECT * FROM
        // dept, emp`.
        const PlanPositionedUpdate* u = reinterpret_cast<const PlanPositionedUpdate*>(p);
        return std::string("UPDATE CURRENT OF ") + u->cursor_name + " T" + std::to_string(u->table_position) +
               assignments_text(u->assignments) + count_text("par", u->parameters);
    }
    case PLAN_COMMIT: return "COMMIT";
    case PLAN_ROLLBACK: return "ROLLBACK";
    case PLAN_CREATE_USER: {
        // A missing password or link prints as a dash. The pointers may be null, and building a
        // string from a null pointer is undefined.
        const PlanCreateUser* u = reinterpret_cast<const PlanCreateUser*>(p);
        return std::string("CREATE USER ") + u->user + " " + (u->password ? u->password : "-") + " " +
               (u->link ? u->link : "-");
    }
    case PLAN_DROP_USER: {
        const PlanDropUser* u = reinterpret_cast<const PlanDropUser*>(p);
        return std::string("DROP USER ") + u->user + " " + (u->link ? u->link : "-");
    }
    case PLAN_CREATE_TABLE: {
        const PlanCreateTable* t = reinterpret_cast<const PlanCreateTable*>(p);
        return std::string("CREATE TABLE ") + t->table.table + " (" + defs_text(t->columns) + ") PK(" +
               defs_text(t->primary_key) + ")" + constraints_text(t->constraints) +
               (t->table_option ? " opt" + std::to_string(t->table_option) : "");
    }
    case PLAN_DROP_TABLE: {
        const PlanDropTable* t = reinterpret_cast<const PlanDropTable*>(p);
        // The behaviour is printed as its number, which the expected plans show as 1 for CASCADE.
        // For DROP COLUMN they show 2 for RESTRICT.
        return std::string("DROP TABLE ") + t->table.table + " " + std::to_string(t->behaviour);
    }
    case PLAN_CREATE_INDEX: {
        const PlanCreateIndex* x = reinterpret_cast<const PlanCreateIndex*>(p);
        std::string s = std::string("CREATE ") + (x->unique ? "UNIQUE " : "") + "INDEX " + x->index.table + " ON " +
                        x->table.table + " (";
        // Columns appear in the order of the index and not of the table, each with its sort order:
        // 2 for DESC and 1 for ascending, the default. `(name DESC, id)` therefore gives
        // name:2,id:1.
        for (ListElement* e = ListFirst(x->index_columns); e; e = ListNext(e)) {
            const PlanIndexColumn* c = static_cast<const PlanIndexColumn*>(ListData(e));
            s += std::string(e == ListFirst(x->index_columns) ? "" : ",") + c->column->name + ":" +
                 std::to_string(c->order);
        }
        return s + ")";
    }
    case PLAN_DROP_INDEX: {
        const PlanDropIndex* x = reinterpret_cast<const PlanDropIndex*>(p);
        return std::string("DROP INDEX ") + x->index.table + " ON " + x->table.table;
    }
    case PLAN_ADD_COLUMN: {
        const PlanAddColumn* a = reinterpret_cast<const PlanAddColumn*>(p);
        return std::string("ALTER ") + a->table.table + " ADD (" + defs_text(a->new_columns) + ") PK(" +
               defs_text(a->primary_key) + ")" + constraints_text(a->constraints);
    }
    case PLAN_DROP_COLUMN: {
        // The column number counts from 1 here, unlike the positions in assignments: name is #2 in
        // this plan and @1 in an UPDATE.
        const PlanDropColumn* d = reinterpret_cast<const PlanDropColumn*>(p);
        return std::string("ALTER ") + d->table.table + " DROP " + d->column_name + "#" +
               std::to_string(d->column_number) + " " + std::to_string(d->behaviour);
    }
    default: return "kind " + std::to_string(p->kind);
    }
}

// ---------------------------------------------------------------------------

class Validation : public ::testing::Test, protected TestHandles {
protected:
    SQLHANDLE stmt = nullptr;
    Connection* connection = nullptr;
    Statement* statement = nullptr;
    // The three catalogues are members because SetUp hands their addresses to install_catalogues.
    // They have to stay in place for as long as the connection may look names up in them, which is
    // the whole test.
    catalogue views = test_views();
    catalogue info{};
    catalogue mongo = test_tables();

    // Opens real handles, then replaces the data sources with the in-memory catalogues and sets
    // the connection state by hand, as no connect takes place. The wrapper around open_handles is
    // needed because a fatal assertion in a helper returns from the helper alone; without it the
    // casts below would go on with null handles.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(open_handles(&stmt));
        connection = static_cast<Connection*>(dbc);
        statement = static_cast<Statement*>(stmt);
        install_catalogues(connection, &views, &info, &mongo);
        connection->state = 5; // connected, with a statement
    }
    // Undoes SetUp in reverse. The state goes back to 5 first, since a test may have left it at 6
    // by validating a data change, and freeing the statement is expected to succeed. It then drops
    // to 2, the state of an allocated but unconnected handle, before the remaining handles are
    // closed.
    void TearDown() override {
        DALClose(connection->dal);
        connection->state = 5;
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
        connection->state = 2;
        close_handles_checked();
    }

    // Parses sql on s (in a fresh parse memory) and validates it.
    int prepare(Statement* s, const std::string& sql) {
        // Releasing the old parse memory ends the life of the trees of the previous statement on
        // s. A test that keeps a pointer into a plan must not prepare again on the same handle
        // before it has finished with that pointer; PositionedUpdates keeps its plan on one handle
        // while it prepares on another.
        if (s->parse_memory) tv_mem_release_handle(s->parse_memory);
        s->parse_memory = tv_mem_alloc_handle(s->memory);
        s->parse_context = parse_context_new(s->parse_memory);
        // Cleared before the parse, so that after a syntax error plan() finds no plans and not
        // those of the previous statement. The diagnostics are emptied for the same reason: a
        // count of 1 afterwards means one record from this call.
        s->plan_root = nullptr;
        SetupErrorHeader(s->diag, 0);
        const int rc = sql_parse(s->parse_context, sql.c_str(), 0, nullptr, 0);
        EXPECT_EQ(rc, PARSE_OK) << sql << ": " << parse_error_text(s->parse_context);
        // A value of its own for text the parser refuses, since validation reports failure as -1.
        // A test that expects a validation error thus cannot pass on a mistyped statement.
        if (rc != PARSE_OK) return -2;
        // Goes through the connection's service table, as the driver does, so the installed entry
        // is tested along with the function behind it.
        return connection->services.validate_statements(s);
    }
    int prepare(const std::string& sql) { return prepare(statement, sql); }

    // Walks to the plan of the statement at index within a batch, counted from 0. The result is an
    // untyped node: the caller knows from its SQL which structure to cast it to, or reads the kind
    // first.
    Node* plan(Statement* s, int index = 0) {
        ListElement* e = s->plan_root ? ListFirst(s->plan_root->plans) : nullptr;
        for (int i = 0; e && i < index; ++i) e = ListNext(e);
        return static_cast<Node*>(ListData(e));
    }

    // Flattens the diagnostic list into one line of state, native code and message for each
    // record, with bars between records. It is empty when nothing was posted, so it serves both as
    // failure text and as a value to compare.
    std::string diagnostics(Statement* s) {
        std::string out;
        for (ErrorRecord* r = s->diag->first; r; r = r->next)
            out += std::string(out.empty() ? "" : " | ") + r->sqlstate + " " + std::to_string(r->native_error) +
                   " " + r->message;
        return out;
    }
};

std::string long_name(size_t n) { return std::string(n, 'n'); }

// Adds the prefix that the driver puts in front of its messages, so that the tables of expected
// messages can leave it out.
std::string origin(const std::string& text) { return "[Tervale ODBC]" + text; }

// Every statement here parses and is then refused. The test holds validation to stopping at the
// first error: a second record would mean that it carried on with a tree it had already rejected,
// and none would leave an application with a failure and no reason.
TEST_F(Validation, RefusedStatementsPostOneDiagnostic) {
    // The statement and message are strings and not character pointers, because several cases are
    // built at run time from very long names. The native code is 0 except where a table of a
    // SELECT is not found: 2153 for one in FROM, 2273 for the qualifier of u.*.
    struct refused {
        std::string sql;
        const char* state;
        int32_t native;
        std::string message;
    };
    // The text that many HY000 messages start with. Others have a colon after the same words or no
    // such start at all, so each case spells out its own form and the comparison stays exact.
    const std::string general = "General error ";
    const std::string extract_form = "EXTRACT takes one of YEAR, MONTH, DAY, HOUR, MINUTE or SECOND, then FROM and a value";
    // Some cases fix limits as well as errors. A column name of 5,000 characters comes back whole
    // in its message, so the text is not cut. In the EXISTS case the bare name in the sub-query's
    // select list is not looked up in the enclosing emp. A table name of 127 characters reaches
    // the lookup and fails as not found, while 128 fail earlier on length.
    const std::vector<refused> cases = {
        // Tables and columns.
        {"SELECT * FROM nowhere", "42S02", 2153, "Base table or view nowhere not found"},
        {"DROP TABLE cat.dbo.nowhere", "42S02", 0, "Base table or view cat.dbo.nowhere not found"},
        {"SELECT u.* FROM emp", "42S02", 2273, "Base table or view u not found"},
        {"SELECT zz FROM emp", "42S22", 0, "column 'zz' not found in specified tables"},
        {"SELECT id FROM emp, dept", "HY000", 0, general + "column 'id' not unique in specified tables"},
        {"SELECT name FROM emp e WHERE EXISTS (SELECT name FROM dept WHERE id = e.id)", "42S22", 0,
         "column 'name' not found in specified tables"},
        {"SELECT * FROM emp WHERE EXISTS (SELECT zz FROM dept)", "42S22", 0,
         "column 'zz' not found in specified tables"},
        {"SELECT " + long_name(5000) + " FROM emp", "42S22", 0,
         "column '" + long_name(5000) + "' not found in specified tables"},
        // GROUP BY, HAVING, UNION, ORDER BY and select lists.
        {"SELECT name FROM emp WHERE COUNT(*) > 1", "HY000", 0,
         general + "set functions only allowed in select list or having clause"},
        {"SELECT dept FROM emp GROUP BY SUM(id)", "HY000", 0,
         general + "set functions only allowed in select list or having clause"},
        {"SELECT dept FROM emp HAVING dept > 1", "HY000", 0, general + "HAVING clause only valid after GROUP BY"},
        {"SELECT id FROM emp UNION SELECT id, title FROM dept", "HY000", 0,
         general + "select list count differs across UNION"},
        {"SELECT id FROM emp UNION SELECT title FROM dept", "HY000", 0, general + "incompatible types via UNION"},
        {"SELECT id, name FROM emp ORDER BY 3", "HY000", 0, general + "ORDER BY column number out of range"},
        {"SELECT id, name FROM emp ORDER BY 0", "HY000", 0, general + "ORDER BY column number out of range"},
        {"SELECT id, name FROM emp ORDER BY '1'", "HY000", 0, general + "ORDER BY column number out of range"},
        {"SELECT id FROM emp ORDER BY zz", "42S22", 0, "column 'zz' not found in specified tables"},
        {"SELECT id AS x, name AS x FROM emp ORDER BY x", "HY000", 0,
         general + "column 'x' not unique in specified tables"},
        {"SELECT id, name AS id FROM emp ORDER BY id", "HY000", 0,
         general + "column 'id' not unique in specified tables"},
        {"SELECT id AS name, dept AS name FROM emp ORDER BY name", "HY000", 0,
         general + "column 'name' not unique in specified tables"},
        {"SELECT ? FROM emp", "HY000", 0, general + "parameter not allowed in select list"},
        // Joins.
        {"SELECT * FROM (SELECT id FROM emp) JOIN dept USING (id)", "HY000", 0,
         "Unnamed SubQuery not allowed with USING join"},
        {"SELECT * FROM (emp JOIN dept ON emp.dept = dept.id) JOIN proj USING (pid)", "HY000", 0,
         "Unnamed SubJoin not allowed with USING join"},
        {"SELECT * FROM emp JOIN dept ON emp.id = dept.id AND EXISTS (SELECT * FROM proj)", "HY000", 0,
         "EXISTS predicate not allowed in joining expr"},
        {"SELECT * FROM emp JOIN dept ON emp.id IN (1, 2)", "HY000", 0, "IN predicate not allowed in joining expr"},
        {"SELECT * FROM emp JOIN dept ON emp.id = (SELECT pid FROM proj)", "HY000", 0,
         "SubQuery not allowed in joining expr"},
        {"SELECT * FROM proj NATURAL JOIN loose", "HY000", 0, "No joinable columns"},
        {"SELECT * FROM proj NATURAL JOIN dept", "HY000", 0, "No joinable columns"}, // title sizes differ
        {"SELECT * FROM emp JOIN dept ON zz = 1", "HY000", 0, general + "column 'zz' not found in either join sources"},
        {"SELECT * FROM emp JOIN dept ON emp.zz = 1", "HY000", 0,
         general + "column 'emp.zz' not found in either join sources"},
        {"SELECT * FROM emp JOIN dept ON id = 1", "HY000", 0,
         general + "column 'id' not unique in either join sources"},
        // Expression types.
        {"SELECT id FROM emp WHERE ? = ?", "HY000", 0, general + "can't have dynamic parameters on both sides"},
        {"SELECT id FROM emp WHERE hired * 2 = 1", "HY000", 0, general + "expression type conflict"},
        {"SELECT SUM(name) FROM emp", "HY000", 0, general + "SUM() requires numeric argument"},
        {"SELECT AVG(hired) FROM emp", "HY000", 0, general + "AVG() requires numeric argument"},
        {"SELECT id FROM emp WHERE id IN (SELECT id, title FROM dept)", "HY000", 0,
         general + "IN ( sub_query ) degree not one"},
        {"SELECT id FROM emp WHERE id IN (1, 'a')", "HY000", 0, general + "type mismatch across IN predicate"},
        // Past items of the operand's class, one of another class still
        // stands out.
        {"SELECT id FROM emp WHERE id IN (1, 2, 3, 1234567, 2.5, 1, 'a', 4)", "HY000", 0,
         general + "type mismatch across IN predicate"},
        {"SELECT id FROM emp WHERE id IN (1, ?, 2, ?, 'a')", "HY000", 0, general + "type mismatch across IN predicate"},
        {"SELECT id FROM emp WHERE id IN (1, 2, id + 1, 3, id, 'a')", "HY000", 0,
         general + "type mismatch across IN predicate"},
        {"SELECT id FROM emp WHERE name IN ('a', 'b', name, 'c', 1)", "HY000", 0,
         general + "type mismatch across IN predicate"},
        {"SELECT id FROM emp WHERE name NOT IN ('a', 'b', 'c', 'd', 2.5)", "HY000", 0,
         general + "type mismatch across IN predicate"},
        {"SELECT id FROM emp WHERE id > ALL (SELECT title FROM dept)", "HY000", 0,
         general + "type mismatch across Quantified predicate"},
        {"SELECT id FROM emp WHERE id = (SELECT id, title FROM dept)", "HY000", 0,
         general + "op ( sub_query ) degree not one"},
        {"SELECT id FROM emp WHERE id LIKE 'a%'", "HY000", 0, general + "LIKE only applies to 'string' expressions"},
        {"SELECT id FROM emp WHERE name LIKE 'a!' ESCAPE '!'", "HY000", 0, general + "error in LIKE expressions"},
        {"SELECT id FROM emp WHERE name LIKE 'a' ESCAPE 'xy'", "HY000", 0, general + "error in LIKE expressions"},
        {"SELECT SUBSTRING(name FROM 'a') FROM emp", "HY000", 0,
         general + "second argument to SUBSTR must be of type 'number'"},
        {"SELECT UCASE(id) FROM emp", "HY000", 0, general + "argument 1 to UCASE() invalid type"},
        {"SELECT CASE id WHEN 'a' THEN 1 END FROM emp", "HY000", 0,
         general + "type mismatch between operand and when clause in CASE"},
        {"SELECT CASE WHEN id = 1 THEN 1 ELSE 'a' END FROM emp", "HY000", 0,
         general + "type mismatch between then and else clauses in CASE"},
        {"SELECT NULLIF(id, name) FROM emp", "HY000", 0, general + "Unmatched types in NULLIF"},
        {"SELECT COALESCE(id, name) FROM emp", "HY000", 0, general + "Unmatched types in COALESCE"},
        {"SELECT id FROM emp WHERE COALESCE(?, ?) = 1", "HY000", 0,
         general + "can't have dynamic parameters in all parts of a COALESCE"},
        {"SELECT TIMESTAMPADD(SQL_TSI_CENTURY, 1, hired) FROM emp", "HY000", 0,
         general + "First argument to TIMESTAPADD must be a interval specifier not 'SQL_TSI_CENTURY'"},
        {"SELECT EXTRACT(DAY, hired) FROM emp", "HY000", 0, general + extract_form},
        {"SELECT EXTRACT(nosuch FROM hired) FROM emp", "HY000", 0, general + extract_form},
        {"SELECT EXTRACT(id * 2 FROM hired) FROM emp", "HY000", 0, general + extract_form},
        // Data changes.
        {"INSERT INTO emp VALUES (1, 'a')", "21S01", 0, "Insert value list does not match column list"},
        {"INSERT INTO emp (id, name) VALUES (1, 'a', 2)", "21S01", 0, "Insert value list does not match column list"},
        {"INSERT INTO loose SELECT * FROM emp", "21S01", 0, "Insert value list does not match column list"},
        {"INSERT INTO emp (id, zz) VALUES (1, 2)", "42S22", 0, "column 'zz' not found in specified tables"},
        {"INSERT INTO emp (id) VALUES (name)", "HY000", 0, "Unexpected column name found in Value list"},
        {"INSERT INTO emp (hired) VALUES (1)", "HY000", 0,
         general + "Insert value list type does not match column list"},
        {"INSERT INTO v VALUES (1, 'a')", "HY000", 0, "General error: Views are not updatable"},
        {"INSERT INTO nowhere VALUES (1)", "42S02", 0, "Base table or view nowhere not found"},
        {"UPDATE emp SET zz = 1", "42S22", 0, "Column not found"},
        {"UPDATE emp SET name = (SELECT id, title FROM dept)", "21S01", 0,
         "Degree of sub query does not match column list"},
        {"UPDATE emp SET id = zz + 1", "HY000", 0, general + "column 'zz' not found in table"},
        {"UPDATE emp SET hired = salary", "HY000", 0, general + "Insert value list type does not match column list"},
        {"UPDATE loose SET x = 1", "HY000", 0, "Base table has no distinct key information, so is not updatable"},
        {"DELETE FROM loose WHERE x = 1", "HY000", 0,
         "Base table has no distinct key information, so is not updatable"},
        {"UPDATE v SET name = 'a'", "HY000", 0, "General error: Views are not updatable"},
        {"DELETE FROM v", "HY000", 0, "General error: Views are not updatable"},
        {"UPDATE emp SET name = 'x' WHERE CURRENT OF nocursor", "34000", 0, "Invalid cursor name"},
        {"DELETE FROM emp WHERE CURRENT OF nocursor", "34000", 0, "Invalid cursor name"},
        // Refused statements.
        {"CREATE VIEW w AS SELECT * FROM emp", "HY000", 0, "Current driver is read only, CREATE VIEW not supported"},
        {"DROP VIEW v", "HY000", 0, "Current driver is read only, DROP VIEW not supported"},
        {"GRANT SELECT ON emp TO PUBLIC", "HY000", 0, "GRANT not supported at this time"},
        {"REVOKE SELECT ON emp FROM PUBLIC", "HY000", 0, "REVOKE not supported at this time"},
        {"{call p(1)}", "HY000", 0, "Stored procedures not supported in the release"},
        // Table definitions.
        {"CREATE TABLE emp (a INTEGER)", "42S01", 0, "Base table or view already exists"},
        {"CREATE TABLE n (a INTEGER PRIMARY KEY, b INTEGER PRIMARY KEY)", "HY000", 0,
         "Column constraint primary key on more than one column"},
        {"CREATE TABLE n (a INTEGER, PRIMARY KEY (b))", "HY000", 0, "Primary key column not in table"},
        {"CREATE TABLE n (a INTEGER, b CHAR(3), a VARCHAR(5))", "42S21", 0, "Column already exists"},
        {"CREATE TABLE n (a INTEGER, A INTEGER)", "42S21", 0, "Column already exists"},
        {"CREATE TABLE n (a INTEGER, UNIQUE (b))", "HY000", 0, "UNIQUE column not in table"},
        {"CREATE TABLE n (a INTEGER REFERENCES nowhere)", "42S02", 0, "Base table or view in reference does not exist"},
        {"CREATE TABLE n (a INTEGER REFERENCES dept (zz))", "42S22", 0, "Column in reference does not exist"},
        {"CREATE TABLE n (" + long_name(128) + " INTEGER)", "HY000", 0, "Column name exceeds limits"},
        {"CREATE INDEX i ON emp (zz)", "42S22", 0, "Column not found"},
        {"CREATE INDEX " + long_name(128) + " ON emp (id)", "HY000", 0, "Table name exceeds limit"},
        {"ALTER TABLE emp DROP COLUMN zz", "42S22", 0, "Column zz not found in table emp"},
        {"ALTER TABLE emp ADD PRIMARY KEY (zz)", "HY000", 0, "Primary key column not in table"},
        {"ALTER TABLE emp ADD UNIQUE (zz)", "HY000", 0, "UNIQUE column not in table"},
        {"ALTER TABLE emp ADD COLUMN " + long_name(128) + " INTEGER", "HY000", 0, "Column name exceeds limits"},
        // Name limits: 127 characters pass, 128 do not.
        {"SELECT * FROM " + long_name(127), "42S02", 2153, "Base table or view " + long_name(127) + " not found"},
        {"SELECT * FROM " + long_name(128), "HY000", 0, "Table name exceeds limit"},
        {"SELECT * FROM " + long_name(128) + ".t", "HY000", 0, "Schema name exceeds limit"},
        {"SELECT * FROM " + long_name(128) + ".s.t", "HY000", 0, "Catalog name exceeds limit"},
        {"UPDATE " + long_name(200) + " SET a = 1", "HY000", 0, "Table name exceeds limit"},
        {"DROP TABLE " + long_name(300), "HY000", 0, "Table name exceeds limit"},
    };
    for (const refused& c : cases) {
        // The statement is cut for the trace, because some cases hold thousands of characters. It
        // still identifies the case.
        SCOPED_TRACE(c.sql.substr(0, 200));
        EXPECT_EQ(prepare(c.sql), -1);
        // Fatal on purpose: the lines below read the first record, which exists just when the
        // count is right.
        ASSERT_EQ(statement->diag->record_count, 1) << diagnostics(statement);
        const ErrorRecord* r = statement->diag->first;
        EXPECT_STREQ(r->sqlstate, c.state);
        EXPECT_EQ(r->native_error, c.native);
        EXPECT_EQ(std::string(r->message), origin(c.message));
        // The header keeps the return code too, so it has to agree with what the call returned.
        EXPECT_EQ(statement->diag->return_code, -1);
    }
    // An ODBC 2 application gets the ODBC 2 state of the same error.
    statement->diag->odbc_version = SQL_OV_ODBC2;
    // The version is set on the diagnostic area and has to survive the reset in prepare, or the
    // old states would not appear. The expected change is HY000 to S1000 and 42S22 to S0022; the
    // error itself is the same as in the table above.
    EXPECT_EQ(prepare("SELECT UCASE(id) FROM emp"), -1);
    EXPECT_STREQ(statement->diag->first->sqlstate, "S1000");
    EXPECT_EQ(prepare("SELECT zz FROM emp"), -1);
    EXPECT_STREQ(statement->diag->first->sqlstate, "S0022");
    statement->diag->odbc_version = SQL_OV_ODBC3;
}

// The counterpart of the refusals: each statement must validate without posting anything, and its
// dump must match to the character. A difference in name resolution, column order, typing or list
// contents shows as a difference in text.
TEST_F(Validation, PlansOfValidStatements) {
    struct valid {
        const char* sql;
        const char* plan;
    };
    // The LEFT JOIN pair shows how restrictions move. `WHERE emp.name = 'x'` appears twice, as
    // W(emp.name) inside the left operand and as W(q-2.1) on the whole, while the version with OR
    // stays on the whole alone. The NATURAL join goes from q0.0:12 to q0.2:2, as the shared id at
    // position 1 of dept is left out. In the swapped aliases, `ORDER BY id, name` gives O#2 O#1.
    const std::vector<valid> cases = {
        // Tables, aliases, * and t.*.
        {"SELECT * FROM emp", "emp[0] | emp.id:4 emp.name:12 emp.dept:4 emp.salary:8 emp.hired:91"},
        {"SELECT e.name, d.title FROM emp e, dept d WHERE e.dept = d.id",
         "emp[0],dept[1] | emp.name:12 dept.title:12 W(emp.dept,dept.id)"},
        {"SELECT e.*, d.title FROM emp e, dept d",
         "emp[0],dept[1] | emp.id:4 emp.name:12 emp.dept:4 emp.salary:8 emp.hired:91 dept.title:12"},
        {"SELECT emp.* FROM emp AS x", "emp[0] | emp.id:4 emp.name:12 emp.dept:4 emp.salary:8 emp.hired:91"},
        {"SELECT id + 1 AS x FROM emp WHERE x > 1", "emp[0] | emp.id:4 W(#1)"},
        // A name in WHERE is the table's column before an alias; in ORDER BY
        // the result column named so.
        {"SELECT id AS id FROM emp WHERE id > 5 ORDER BY id", "emp[0] | emp.id:4 W(emp.id) O#1"},
        {"SELECT name AS id FROM emp WHERE id > 5 ORDER BY id", "emp[0] | emp.name:12 W(emp.id) O#1"},
        {"SELECT id AS name, name AS id FROM emp ORDER BY id, name", "emp[0] | emp.id:4 emp.name:12 O#2 O#1"},
        {"SELECT name AS id FROM emp ORDER BY salary", "emp[0] | emp.name:12 Oemp.salary"},
        {"SELECT DISTINCT TOP 5 name FROM emp", "DISTINCT TOP5 emp[0] | emp.name:12"},
        {"SELECT x FROM loose", "loose | loose.x:4 nokeys"},
        // IN over text of every kind, with one value or several.
        {"SELECT id FROM emp WHERE name IN ('Bob')", "emp[0] | emp.id:4 W(emp.name)"},
        {"SELECT c FROM texts WHERE c IN ('Bob') AND v IN ('Bob', 'Al') AND w IN ('Bob') AND l IN ('Bob') AND "
         "wl NOT IN ('Bob')",
         "texts | texts.c:1 W(texts.c,texts.v,texts.w,texts.l,texts.wl) nokeys"},
        {"SELECT 1 + 2, 'a'", " | =:4 =:12"},
        // Derived tables and correlated sub-queries.
        {"SELECT * FROM (SELECT id, name AS n FROM emp) AS s WHERE s.n = 'a'",
         "(emp[0] | emp.id:4 emp.name:12) | q0.0:4 q0.1:12 W(q-6.1) nokeys der1"},
        {"SELECT name FROM emp e WHERE EXISTS (SELECT * FROM dept d WHERE d.id = e.dept)",
         "emp[0] | emp.name:12 W() dep1 sub1"},
        {"SELECT a.name FROM emp a WHERE a.id IN (SELECT b.id FROM emp b WHERE b.dept IN "
         "(SELECT c.id FROM dept c WHERE c.id = a.dept))",
         "emp[0] | emp.name:12 W(emp.id) dep1 sub1"},
        // Joins: USING, NATURAL (the duplicate id of dept left out), outer
        // joins with the restrictions they move.
        {"SELECT * FROM emp NATURAL JOIN dept",
         "J2/4(emp[0] | emp.id:4 emp.name:12 emp.dept:4 emp.salary:8 emp.hired:91 ; dept[1] | dept.title:12 dept.id:4 "
         "dept.budget:2 ON q-6.0,q-6.1 N1) | q0.0:4 q0.1:12 q0.2:4 q0.3:8 q0.4:91 q0.0:12 q0.2:2 "
         "nokeys der2"},
        {"SELECT * FROM emp e JOIN dept d USING (id)",
         "J2/4(emp[0] | emp.id:4 emp.name:12 emp.dept:4 emp.salary:8 emp.hired:91 ; dept[1] | dept.title:12 dept.id:4 "
         "dept.budget:2 ON q-6.0,q-6.1) | q0.0:4 q0.1:12 q0.2:4 q0.3:8 q0.4:91 q0.0:12 q0.1:4 q0.2:2 "
         "nokeys der2"},
        {"SELECT d.* FROM emp e JOIN dept d ON e.dept = d.id",
         "J2/4(emp[0] | emp.id:4 emp.name:12 emp.dept:4 emp.salary:8 emp.hired:91 ; dept[1] | dept.title:12 dept.id:4 "
         "dept.budget:2 ON q-6.2,q-6.1) | q0.0:12 q0.1:4 q0.2:2 nokeys der2"},
        {"SELECT * FROM emp LEFT JOIN dept ON emp.dept = dept.id WHERE emp.name = 'x'",
         "J3/4(emp[0] | emp.id:4 emp.name:12 emp.dept:4 emp.salary:8 emp.hired:91 W(emp.name) ; dept[1] | "
         "dept.title:12 dept.id:4 dept.budget:2 ON q-6.2,q-6.1) | q0.0:4 q0.1:12 q0.2:4 q0.3:8 q0.4:91 "
         "q0.0:12 q0.1:4 q0.2:2 W(q-2.1) nokeys der2"},
        {"SELECT * FROM emp LEFT JOIN dept ON emp.dept = dept.id WHERE emp.name = 'x' OR emp.id = 1",
         "J3/4(emp[0] | emp.id:4 emp.name:12 emp.dept:4 emp.salary:8 emp.hired:91 ; dept[1] | dept.title:12 dept.id:4 "
         "dept.budget:2 ON q-6.2,q-6.1) | q0.0:4 q0.1:12 q0.2:4 q0.3:8 q0.4:91 q0.0:12 q0.1:4 q0.2:2 "
         "W(q-2.1,q-2.0) nokeys der2"},
        {"SELECT * FROM emp RIGHT JOIN dept ON emp.dept = dept.id",
         "J3/6(emp[0] | emp.id:4 emp.name:12 emp.dept:4 emp.salary:8 emp.hired:91 ; dept[1] | "
         "dept.title:12 dept.id:4 dept.budget:2 ON q-6.2,q-6.1) | q0.0:4 q0.1:12 q0.2:4 q0.3:8 q0.4:91 q0.0:12 q0.1:4 "
         "q0.2:2 nokeys der2"},
        {"SELECT * FROM emp FULL JOIN dept ON emp.dept = dept.id",
         "J3/8(emp[0] | emp.id:4 emp.name:12 emp.dept:4 emp.salary:8 emp.hired:91 ; dept[1] | dept.title:12 dept.id:4 "
         "dept.budget:2 ON q-6.2,q-6.1) | q0.0:4 q0.1:12 q0.2:4 q0.3:8 q0.4:91 q0.0:12 q0.1:4 q0.2:2 nokeys der2"},
        // UNION, ORDER BY by number and by name, GROUP BY with HAVING.
        {"SELECT id, name FROM emp UNION ALL SELECT id, title FROM dept ORDER BY 2 DESC",
         "emp[0] | emp.id:4 emp.name:12 UNION ALL dept[1] | dept.id:4 dept.title:12 O2d"},
        {"SELECT id FROM emp UNION SELECT id FROM dept UNION SELECT pid FROM proj ORDER BY pid",
         "emp[0] | emp.id:4 UNION dept[1] | dept.id:4 UNION proj[0] | proj.pid:4 Oproj.pid"},
        {"SELECT id, name FROM emp ORDER BY name", "emp[0] | emp.id:4 emp.name:12 Oemp.name"},
        {"SELECT dept, COUNT(*) FROM emp GROUP BY dept HAVING COUNT(*) > 1",
         "emp[0] | emp.dept:4 =:4 G(emp.dept) H() sf1 hsf1"},
        // FOR UPDATE: the listed columns, or all.
        {"SELECT * FROM emp FOR UPDATE OF name",
         "emp[0] | emp.id:4 emp.name:12 emp.dept:4 emp.salary:8 emp.hired:91 upd01000"},
        {"SELECT * FROM emp FOR UPDATE OF",
         "emp[0] | emp.id:4 emp.name:12 emp.dept:4 emp.salary:8 emp.hired:91 upd11111"},
        // Data changes.
        {"INSERT INTO emp (id, name) VALUES (?, 'x')", "INSERT emp id@0=? name@1=lit par1"},
        {"INSERT INTO emp (name, dept) VALUES (NULL, DEFAULT)", "INSERT emp name@1=NULL dept@2=DEFAULT"},
        {"INSERT INTO loose VALUES (1, 2)", "INSERT loose x@0=lit y@1=lit"},
        {"INSERT INTO emp SELECT * FROM emp",
         "INSERT emp id@0=emp.id name@1=emp.name dept@2=emp.dept salary@3=emp.salary hired@4=emp.hired "
         "FROM(emp[0] | emp.id:4 emp.name:12 emp.dept:4 emp.salary:8 emp.hired:91) copy"},
        {"INSERT INTO loose (y, x) SELECT title, id FROM dept WHERE id = ?",
         "INSERT loose y@1=dept.title x@0=dept.id FROM(dept[1] | dept.title:12 dept.id:4 W(dept.id,?) par1) copy par1"},
        {"UPDATE emp SET salary = salary + 1 WHERE id = ?",
         "UPDATE emp salary@3=emp.salary KEYSET(emp[0] | emp.id:4 emp.name:12 emp.dept:4 emp.salary:8 emp.hired:91 "
         "W(emp.id,?) par1) par1"},
        {"UPDATE emp SET name = (SELECT title FROM dept WHERE id = 1), dept = DEFAULT VALUE, salary = NULL",
         "UPDATE emp name@1=(dept[1] | dept.title:12 W(dept.id)) dept@2=DEFAULT salary@3=NULL KEYSET(emp[0] | "
         "emp.id:4 emp.name:12 emp.dept:4 emp.salary:8 emp.hired:91)"},
        {"UPDATE rows SET s = 'a'", "UPDATE rows s@1=lit KEYSET(rows[-2] | rows.r:4 rows.s:12)"},
        {"DELETE FROM emp WHERE id = 1",
         "DELETE emp KEYSET(emp[0] | emp.id:4 emp.name:12 emp.dept:4 emp.salary:8 emp.hired:91 W(emp.id))"},
        {"DELETE FROM loose", "DELETE loose KEYSET(loose | loose.x:4 loose.y:12 nokeys)"},
        // Statements without tables.
        {"COMMIT", "COMMIT"},
        {"ROLLBACK", "ROLLBACK"},
        {"CREATE USER bob AUTHORIZATION secret IN lnk", "CREATE USER bob secret lnk"},
        {"DROP USER bob", "DROP USER bob -"},
        // Table definitions.
        {"CREATE TABLE n (a INTEGER PRIMARY KEY, b VARCHAR(10) NOT NULL DEFAULT 'x', c INTEGER REFERENCES dept (id), "
         "d COUNTER, UNIQUE (b), CHECK (a > 1))",
         "CREATE TABLE n (a:4,b:12!=d,c:4->dept.1,d:4+0/1) PK(a:4) U1 C"},
        {"CREATE TABLE n (a INTEGER PRIMARY KEY, b INTEGER UNIQUE, PRIMARY KEY (b))",
         "CREATE TABLE n (a:4,b:4) PK(a:4,b:4) U1"},
        {"CREATE UNIQUE INDEX i ON emp (name DESC, id)", "CREATE UNIQUE INDEX i ON emp (name:2,id:1)"},
        {"DROP INDEX i ON emp", "DROP INDEX i ON emp"},
        {"DROP TABLE emp CASCADE", "DROP TABLE emp 1"},
        {"ALTER TABLE emp ADD PRIMARY KEY (id, name)", "ALTER emp ADD () PK(id:0,name:0)"},
        {"ALTER TABLE emp ADD COLUMN z INTEGER NOT NULL", "ALTER emp ADD (z:4!) PK()"},
        {"ALTER TABLE emp ADD UNIQUE (id)", "ALTER emp ADD () PK() U1"},
        {"ALTER TABLE emp DROP COLUMN name RESTRICT", "ALTER emp DROP name#2 2"},
    };
    for (const valid& c : cases) {
        SCOPED_TRACE(c.sql);
        // Fatal, because after a failed validation there may be no plan for the dump to read.
        ASSERT_EQ(prepare(c.sql), 0) << diagnostics(statement);
        EXPECT_EQ(statement->diag->record_count, 0);
        EXPECT_EQ(plan_text(plan(statement)), c.plan);
    }
}

// Checks which columns a grouped query may read. A query counts as grouped when it has GROUP BY or
// a set function, even without GROUP BY: `SELECT COUNT(*) FROM emp ORDER BY name` is refused for
// name.
TEST_F(Validation, GroupedQueriesReadOnlyGroupingColumnsOutsideSetFunctions) {
    struct grouped {
        std::string sql;
        const char* refused; // the column named in the 42000, or null when accepted
    };
    // Columns are matched by what they resolve to and not by spelling: e.dept + 1 passes under
    // GROUP BY dept, but a.id fails under GROUP BY b.id although both are columns of emp. An
    // expression passes when it is grouped as a whole, so dept + id needs GROUP BY dept + id. A
    // correlated sub-query in WHERE may read any column, as it runs before grouping; one in HAVING
    // or in the select list may not.
    const std::vector<grouped> cases = {
        {"SELECT COUNT(*) FROM emp", nullptr},
        {"SELECT 1, COUNT(*) FROM emp", nullptr},
        {"SELECT dept, COUNT(*) FROM emp GROUP BY dept", nullptr},
        {"SELECT e.dept + 1, MAX(salary) FROM emp e GROUP BY dept", nullptr},
        {"SELECT dept + id FROM emp GROUP BY dept + id", nullptr},
        {"SELECT dept AS d, COUNT(*) FROM emp GROUP BY d HAVING d > 1", nullptr},
        {"SELECT dept AS dept, COUNT(*) FROM emp GROUP BY dept HAVING dept > 1 ORDER BY dept DESC", nullptr},
        {"SELECT dept, COUNT(*) FROM emp GROUP BY dept HAVING MAX(salary) > 1 ORDER BY 2", nullptr},
        {"SELECT COUNT(DISTINCT name) FROM emp", nullptr},
        {"SELECT dept, COUNT(*) AS c FROM emp GROUP BY dept ORDER BY c DESC, dept", nullptr},
        {"SELECT dept, CASE WHEN EXISTS (SELECT * FROM dept d WHERE d.id = e.dept) THEN 1 ELSE 0 END FROM emp e "
         "GROUP BY dept",
         nullptr},
        {"SELECT DISTINCT dept FROM emp ORDER BY dept", nullptr},
        {"SELECT id, name FROM v GROUP BY id, name", nullptr},
        {"SELECT d.k, COUNT(*) FROM (SELECT dept AS k, name FROM emp) d GROUP BY d.k", nullptr},
        {"SELECT * FROM (SELECT dept, COUNT(*) AS n FROM emp GROUP BY dept) d WHERE d.n > 1", nullptr},
        {"SELECT emp.dept, COUNT(*) FROM emp JOIN dept ON emp.dept = dept.id GROUP BY emp.dept", nullptr},
        {"SELECT * FROM (SELECT dept FROM emp) d GROUP BY dept", nullptr},
        {"SELECT d.* FROM emp e JOIN dept d ON e.dept = d.id GROUP BY d.title, d.id, d.budget", nullptr},
        // A sub-query's set function over its own rows, an enclosing
        // query's column in its WHERE, a grouping column read from HAVING.
        {"SELECT name FROM emp e WHERE salary > (SELECT MAX(budget) FROM dept WHERE id = e.dept)", nullptr},
        {"SELECT dept FROM emp e GROUP BY dept HAVING EXISTS (SELECT * FROM dept d WHERE d.id = e.dept)", nullptr},
        {"SELECT dept FROM emp e GROUP BY dept HAVING COUNT(*) > (SELECT COUNT(*) FROM dept d WHERE d.id = e.dept)",
         nullptr},
        {"SELECT dept FROM emp e WHERE EXISTS (SELECT * FROM dept d WHERE d.id = e.salary) GROUP BY dept", nullptr},
        {"SELECT name, COUNT(*) FROM emp", "name"},
        {"SELECT name FROM emp GROUP BY dept", "name"},
        {"SELECT dept + id, COUNT(*) FROM emp GROUP BY dept", "id"},
        {"SELECT * FROM emp GROUP BY id", "name"},
        {"SELECT dept, COUNT(*) FROM emp GROUP BY dept HAVING salary > 1", "salary"},
        {"SELECT dept, COUNT(*) FROM emp GROUP BY dept ORDER BY name", "name"},
        {"SELECT dept FROM emp e GROUP BY dept HAVING EXISTS (SELECT * FROM dept d WHERE d.id = e.salary)", "salary"},
        {"SELECT emp.name, COUNT(*) FROM emp JOIN dept ON emp.dept = dept.id GROUP BY emp.dept", "name"},
        {"SELECT d.name FROM (SELECT dept, name FROM emp) d GROUP BY d.dept", "name"},
        {"SELECT * FROM (SELECT dept, name FROM emp) d GROUP BY dept", "name"},
        {"SELECT d.* FROM emp e JOIN dept d ON e.dept = d.id GROUP BY d.title, d.id", "budget"},
        {"SELECT a.id FROM emp a, emp b GROUP BY b.id", "id"},
        {"SELECT dept, CASE WHEN EXISTS (SELECT * FROM dept d WHERE d.id = e.id) THEN 1 ELSE 0 END FROM emp e "
         "GROUP BY dept",
         "id"},
        {"SELECT COUNT(*) FROM emp ORDER BY name", "name"},
        {"SELECT name FROM emp e WHERE id IN (SELECT id FROM dept GROUP BY id HAVING title > 'a')", "title"},
    };
    for (const grouped& c : cases) {
        SCOPED_TRACE(c.sql);
        // An accepted case needs no more than a successful validation; the shape of such plans is
        // covered by the plan dumps.
        if (!c.refused) {
            EXPECT_EQ(prepare(c.sql), 0) << diagnostics(statement);
            continue;
        }
        EXPECT_EQ(prepare(c.sql), -1);
        // Several columns may break the rule at once, yet one is reported. `SELECT * FROM emp
        // GROUP BY id` has four offenders and names the first of them, name.
        ASSERT_EQ(statement->diag->record_count, 1) << diagnostics(statement);
        EXPECT_STREQ(statement->diag->first->sqlstate, "42000");
        EXPECT_EQ(std::string(statement->diag->first->message),
                  origin("Syntax error or access violation \"column '" + std::string(c.refused) +
                         "' must be in GROUP BY or inside a set function\""));
    }
}

// Looks at the links and marks that the text dump leaves out: which query a reference points into,
// which columns are marked as read, and what a query fetches for its keyset.
TEST_F(Validation, ColumnReferencesKnowWhatTheyName) {
    // The correlated reference points into the enclosing query, which
    // lists the sub-query as dependent; the sub-query has one outer
    // reference.
    ASSERT_EQ(prepare("SELECT name FROM emp e WHERE EXISTS (SELECT * FROM dept d WHERE d.id = e.dept)"), 0);
    PlanQuery* outer = reinterpret_cast<PlanQuery*>(plan(statement));
    // Sub-queries in a predicate hang on the enclosing query's plan as plans of their own, and the
    // reference between them can be followed from either end. The checks below walk it both ways.
    PlanQuery* inner = static_cast<PlanQuery*>(ListData(ListFirst(outer->predicate_queries)));
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->enclosing, outer);
    EXPECT_EQ(inner->has_outer_reference, 1);
    EXPECT_EQ(ListData(ListFirst(outer->dependents)), inner);
    // The entry leads to the reference node inside the sub-query. Its positions refer to the
    // enclosing query: table 0 is emp, and column 2 is dept after id and name.
    const PlanOuterRef* o = static_cast<const PlanOuterRef*>(ListData(ListFirst(inner->outer_references)));
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->reference->source_query, outer);
    EXPECT_EQ(o->reference->outer_column, 1);
    EXPECT_EQ(o->reference->table_position, 0);
    EXPECT_EQ(o->reference->column_position, 2);
    // While it is validated, a sub-query has a parse context of its own, whose statement list
    // starts with the sub-query itself. SubqueriesGiveTheParseContextBackHoweverTheyEnd checks
    // that the statement gets its original context back afterwards.
    EXPECT_EQ(inner->parse_context->root->list->first->data, inner->subquery);
    EXPECT_EQ(outer->tables[0]->columns[2].used, 1); // dept, read by the sub-query
    EXPECT_EQ(outer->tables[0]->columns[3].used, 0); // salary, read by nobody

    // A keyset query marks its table's key columns for fetching.
    ASSERT_EQ(prepare("SELECT name FROM dept d, emp"), 0);
    PlanQuery* q = reinterpret_cast<PlanQuery*>(plan(statement));
    EXPECT_EQ(q->keyset, 1);
    // Neither key column is in the select list, yet both must be fetched so that the keyset can
    // find its rows again. They are marked 2 at their own positions: 1 for the id of dept, 0 for
    // the id of emp.
    EXPECT_EQ(q->tables[0]->fetch_marks[1], 2);
    EXPECT_EQ(q->tables[1]->fetch_marks[0], 2);

    // ORDER BY keeps the direction the parser set and the column number.
    ASSERT_EQ(prepare("SELECT id, name FROM emp ORDER BY 2 DESC, id"), 0);
    q = reinterpret_cast<PlanQuery*>(plan(statement));
    const OrderItemNode* first = static_cast<const OrderItemNode*>(ListData(ListFirst(q->order_keys)));
    const OrderItemNode* second = static_cast<const OrderItemNode*>(ListData(ListNext(ListFirst(q->order_keys))));
    // A key given by number keeps that number. One given by name has -1 instead, so code that uses
    // the number has to test for a positive value first, as the dump does.
    EXPECT_EQ(first->column_number, 2);
    EXPECT_EQ(first->direction, 2);
    EXPECT_EQ(second->column_number, -1);
}

// Runs each expression as the one select item of a query over emp and compares the type of the
// item with its full type description.
TEST_F(Validation, ExpressionTypes) {
    // The two types are listed apart because they can differ. `hired + 1` is a DATE item described
    // as a TIMESTAMP, and a CASE over 'a' and 'bcd' is a VARCHAR item described as CHAR.
    struct typed {
        const char* expression;
        int32_t sql_type; // of the select item
        int32_t described; // its TypeInfo
        int32_t precision, scale;
    };
    // Precision and scale follow the result and not the operands. A NUMERIC(8,3) multiplied by 2
    // keeps scale 3 but has precision 18, while the bare CAST keeps 8 and 3. TIMESTAMPADD on a
    // date stays a DATE for whole days and becomes a TIMESTAMP with precision 3 for hours. Text
    // and dates report 0 for both.
    const std::vector<typed> cases = {
        {"id + 1", SQL_INTEGER, SQL_INTEGER, 10, 0},
        {"id * 2.5", SQL_DOUBLE, SQL_DOUBLE, 15, 0},
        {"CAST(salary AS NUMERIC(8,3)) * 2", SQL_NUMERIC, SQL_NUMERIC, 18, 3},
        {"salary + id", SQL_DOUBLE, SQL_DOUBLE, 15, 0},
        {"-salary", SQL_DOUBLE, SQL_DOUBLE, 15, 0},
        {"id / 2", SQL_INTEGER, SQL_INTEGER, 10, 0},
        {"hired + 1", SQL_TYPE_DATE, SQL_TYPE_TIMESTAMP, 3, 0},
        {"name || 'x'", SQL_VARCHAR, SQL_VARCHAR, 0, 0},
        {"name + 1", SQL_VARCHAR, SQL_VARCHAR, 0, 0},
        {"CASE WHEN id > 1 THEN 'a' ELSE 'bcd' END", SQL_VARCHAR, SQL_CHAR, 0, 0},
        {"CASE dept WHEN 1 THEN salary ELSE 2 END", SQL_DOUBLE, SQL_DOUBLE, 15, 0},
        {"CASE WHEN id = 1 THEN hired ELSE hired END", SQL_TYPE_DATE, SQL_TYPE_DATE, 0, 0},
        {"COALESCE(name, 'x')", SQL_VARCHAR, SQL_VARCHAR, 0, 0},
        {"NULLIF(id, 0)", SQL_INTEGER, SQL_INTEGER, 10, 0},
        {"UCASE(name)", SQL_VARCHAR, SQL_VARCHAR, 0, 0},
        {"LENGTH(name)", SQL_INTEGER, SQL_INTEGER, 10, 0},
        {"ABS(salary)", SQL_DOUBLE, SQL_DOUBLE, 15, 0},
        {"NOW()", SQL_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 3, 0},
        {"SUBSTRING(name FROM 1 FOR 2)", SQL_VARCHAR, SQL_VARCHAR, 0, 0},
        {"POSITION('a' IN name)", SQL_INTEGER, SQL_INTEGER, 10, 0},
        {"IFNULL(dept, 0)", SQL_INTEGER, SQL_INTEGER, 10, 0},
        {"TIMESTAMPADD(SQL_TSI_DAY, 1, hired)", SQL_TYPE_DATE, SQL_TYPE_DATE, 0, 0},
        {"TIMESTAMPADD(SQL_TSI_HOUR, 1, hired)", SQL_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 3, 0},
        {"CAST(salary AS NUMERIC(8,3))", SQL_NUMERIC, SQL_NUMERIC, 8, 3},
        {"SUM(salary)", SQL_DOUBLE, SQL_DOUBLE, 15, 0},
        {"AVG(id)", SQL_DOUBLE, SQL_DOUBLE, 15, 0},
        {"COUNT(name)", SQL_INTEGER, SQL_INTEGER, 10, 0},
        {"MAX(hired)", SQL_TYPE_DATE, SQL_TYPE_DATE, 0, 0},
        {"{d '2020-01-02'}", SQL_TYPE_DATE, SQL_TYPE_DATE, 0, 0},
        {"X'0A'", SQL_BINARY, SQL_BINARY, 0, 0},
    };
    for (const typed& c : cases) {
        const std::string sql = std::string("SELECT ") + c.expression + " FROM emp";
        SCOPED_TRACE(sql);
        ASSERT_EQ(prepare(sql), 0) << diagnostics(statement);
        const PlanSelectItem* item = reinterpret_cast<PlanQuery*>(plan(statement))->select_items[0];
        EXPECT_EQ(item->sql_type, c.sql_type);
        EXPECT_EQ(item->type.sql_type, c.described);
        EXPECT_EQ(item->type.precision, c.precision);
        EXPECT_EQ(item->type.scale, c.scale);
    }
}

// A marker has no type of its own and takes one from its surroundings: the other side of a
// comparison, the column a value goes into, or the other branches of a function. The test reads
// back the source recorded on each marker and turns it into a type.
TEST_F(Validation, ParametersTakeTheTypeOfWhatTheyMeet) {
    struct parameters {
        const char* sql;
        std::vector<int32_t> types; // by marker, 0 where nothing gives one
    };
    // The source may lie on either side or in another query. In `? = ANY (SELECT budget FROM
    // dept)` it is the column of the sub-query, and a marker inside a sub-query is still listed on
    // the outer plan. `? IS NULL` offers nothing to take a type from, so its marker stays at 0.
    const std::vector<parameters> cases = {
        {"SELECT id FROM emp WHERE id = ? AND ? = name", {SQL_INTEGER, SQL_VARCHAR}},
        {"SELECT id FROM emp WHERE salary + ? > 1", {SQL_DOUBLE}},
        {"SELECT id FROM emp WHERE ? IN (name, 'x') AND id IN (?, 2)", {SQL_VARCHAR, SQL_INTEGER}},
        {"SELECT id FROM emp WHERE id IN (SELECT id FROM dept WHERE title = ?)", {SQL_VARCHAR}},
        {"SELECT id FROM emp WHERE ? = ANY (SELECT budget FROM dept)", {SQL_NUMERIC}},
        {"SELECT id FROM emp WHERE name LIKE ?", {SQL_VARCHAR}},
        {"SELECT id FROM emp WHERE COALESCE(dept, ?) = 1", {SQL_INTEGER}},
        {"SELECT id FROM emp WHERE NULLIF(?, hired) = {d '2020-01-01'}", {SQL_TYPE_DATE}},
        {"SELECT id FROM emp WHERE CASE WHEN ? > 1 THEN 1 END = 1", {SQL_INTEGER}},
        {"SELECT id FROM emp WHERE ? IS NULL", {0}},
        {"SELECT id FROM emp e JOIN dept d ON e.dept = d.id AND d.title = ?", {SQL_VARCHAR}},
        {"INSERT INTO emp (hired, name) VALUES (?, ?)", {SQL_TYPE_DATE, SQL_VARCHAR}},
        {"UPDATE emp SET salary = ? WHERE id = ?", {SQL_DOUBLE, SQL_INTEGER}},
    };
    for (const parameters& c : cases) {
        SCOPED_TRACE(c.sql);
        ASSERT_EQ(prepare(c.sql), 0) << diagnostics(statement);
        Node* p = plan(statement);
        // The last branch takes anything that is neither a query nor an INSERT for an UPDATE. A
        // new case with another kind of statement, such as DELETE, needs a branch of its own here,
        // or its plan is read through the wrong structure.
        List* markers = p->kind == PLAN_QUERY    ? reinterpret_cast<PlanQuery*>(p)->parameters
                        : p->kind == PLAN_INSERT ? reinterpret_cast<PlanInsert*>(p)->parameters
                                                 : reinterpret_cast<PlanUpdate*>(p)->parameters;
        // Filled with -1, which no lookup below is expected to give. A marker absent from the list
        // then differs from one that is listed without a type, which is 0.
        std::vector<int32_t> types(c.types.size(), -1);
        for (ListElement* e = ListFirst(markers); e; e = ListNext(e)) {
            ParamMarkerNode* m = static_cast<ParamMarkerNode*>(ListData(e));
            // The ordinal is the marker's place in the statement, counted from 0. It is checked
            // before it serves as an index, so a marker too many fails the test and does not write
            // past the vector.
            ASSERT_LT(static_cast<size_t>(m->ordinal), types.size());
            // Typing an expression outside a validation run needs a context with the statement and
            // the plan filled in; the rest starts at zero. A fresh one for each marker keeps a
            // failure in one from reaching the next.
            ValidationContext context{};
            context.statement = statement;
            context.current_plan = p;
            // A column the marker is assigned to comes first, then an expression it was compared
            // or combined with, then nothing. In `SET salary = ? WHERE id = ?` the expected types
            // are DOUBLE from the column salary and INTEGER from the comparison with id.
            types[static_cast<size_t>(m->ordinal)] =
                m->target_column ? m->target_column->type.sql_type
                : m->type_source ? connection->services.expression_type(&context, m->type_source, nullptr)
                                 : 0;
        }
        EXPECT_EQ(types, c.types);
    }
}

// Tests two helpers directly on nodes built by hand: the text a table name has in messages, and
// the comparison of two table names.
TEST_F(Validation, NamesInMessagesAndComparisons) {
    // Makes an identifier node as the parser would. The node borrows the text and does not copy
    // it, so the characters have to outlive it. The cast removes const because the field is not
    // declared const, and these checks do not write through it.
    auto ident = [](const char* text, int32_t quoted = 0) {
        IdentNode* id = new IdentNode{PN_IDENT, const_cast<char*>(text), quoted, 0};
        return id;
    };
    struct designation {
        const char* link;
        const char* catalog;
        const char* schema;
        const char* table;
        const char* text;
    };
    // A missing part in the middle still leaves its dot, so that a reader can tell which parts
    // were given. With a link, `l...t` has neither catalogue nor schema. Without one the text
    // starts at the first part present: `c..t` has a catalogue but no schema, and a lone table has
    // no dots.
    const std::vector<designation> texts = {
        {"l", "c", "s", "t", "l.c.s.t"}, {"l", "c", nullptr, "t", "l.c..t"}, {"l", nullptr, "s", "t", "l..s.t"},
        {"l", nullptr, nullptr, "t", "l...t"}, {nullptr, "c", "s", "t", "c.s.t"}, {nullptr, "c", nullptr, "t", "c..t"},
        {nullptr, nullptr, "s", "t", "s.t"}, {nullptr, nullptr, nullptr, "t", "t"},
    };
    // Owns the identifier nodes that name() allocates. The table name structures are copied into
    // vectors and hold plain pointers, so the nodes are deleted together at the end of the test,
    // once every copy has been used.
    std::vector<IdentNode*> made;
    auto name = [&](const char* l, const char* c, const char* s, const char* t, int32_t quoted = 0) {
        TableNameNode n{PN_TABLE_NAME, nullptr, nullptr, nullptr, nullptr};
        // Pairs each text with the field it belongs to, so one loop fills all four. A part that
        // was not given stays null, as in a parsed name that leaves it out.
        for (auto [text, slot] : {std::pair{l, &n.link}, {c, &n.catalog}, {s, &n.schema}, {t, &n.table}})
            if (text) made.push_back(*slot = ident(text, quoted));
        return n;
    };
    for (const designation& d : texts) {
        TableNameNode n = name(d.link, d.catalog, d.schema, d.table);
        EXPECT_STREQ(table_name_text(&n), d.text);
    }
    // The text is cut to 255 characters, however long the names are.
    const std::string huge(1000, 'x');
    // Three parts of 1,000 characters with their dots make over 3,000, far more than the 255 kept.
    // The equality below checks that the text is cut at that length and is still terminated.
    TableNameNode h = name(huge.c_str(), huge.c_str(), nullptr, huge.c_str());
    EXPECT_EQ(std::strlen(table_name_text(&h)), 255u);

    struct same {
        TableNameNode a, b;
        int32_t result;
    };
    // The result is 1 when both names may mean the same table and 0 when they may not. A schema
    // given on one side alone does not keep them apart, while a quoted T is not the same as an
    // unquoted t.
    const std::vector<same> sames = {
        {name(nullptr, "c1", "s1", "t"), name(nullptr, "c1", "s2", "t"), 1},
        {name(nullptr, nullptr, nullptr, "T", 1), name(nullptr, nullptr, nullptr, "t"), 0},
        {name(nullptr, nullptr, "s", "t"), name(nullptr, nullptr, nullptr, "t"), 1},
        {name(nullptr, "", "", "t"), name(nullptr, nullptr, nullptr, "t"), 0},
    };
    // The comparison takes generic nodes, hence the casts; the kind stored first in each structure
    // says what they are. The vector must not be changed in this loop, as the pointers lead into
    // it.
    for (const same& s : sames)
        EXPECT_EQ(same_table_name(reinterpret_cast<const Node*>(&s.a), reinterpret_cast<const Node*>(&s.b)), s.result)
            << table_name_text(&s.a);
    for (IdentNode* id : made) delete id;
}

// Checks what validation leaves on the statement and the connection besides the plans: the number
// of plans, the diagnostic function code, whether the statement is a cursor, and the transaction
// state.
TEST_F(Validation, BatchesTransactionsAndCursorNames) {
    struct batch {
        const char* sql;
        int32_t plans;
        int32_t function_code;
        int32_t cursor_spec;
        int32_t state_after; // the connection's, from 5
    };
    // In a batch the function code and the cursor flag describe the last statement: DELETE then
    // SELECT counts as a cursor, SELECT then UPDATE does not. The connection state reacts to any
    // of them. A plain SELECT or COMMIT leaves it at 5, whereas a data change, a definition or a
    // SELECT for update moves it to 6.
    const std::vector<batch> cases = {
        {"SELECT * FROM emp", 1, SQL_DIAG_SELECT_CURSOR, 1, 5},
        {"SELECT * FROM emp FOR UPDATE OF name", 1, SQL_DIAG_SELECT_CURSOR, 1, 6},
        {"DELETE FROM emp WHERE id = 1; SELECT * FROM dept", 2, SQL_DIAG_SELECT_CURSOR, 1, 6},
        {"SELECT * FROM dept; UPDATE emp SET name = 'a'", 2, SQL_DIAG_UPDATE_WHERE, 0, 6},
        {"COMMIT", 1, 0, 0, 5},
        {"CREATE INDEX i ON emp (id)", 1, SQL_DIAG_CREATE_INDEX, 0, 6},
    };
    for (const batch& c : cases) {
        SCOPED_TRACE(c.sql);
        // Put back for each case, because a state of 6 left by the case before would hide whether
        // this one changed it.
        connection->state = 5;
        ASSERT_EQ(prepare(c.sql), 0) << diagnostics(statement);
        // The stored count and the real length of the list are kept separately, so both are
        // compared.
        EXPECT_EQ(statement->plan_root->count, c.plans);
        EXPECT_EQ(ListCount(statement->plan_root->plans), c.plans);
        EXPECT_EQ(statement->diag->dynamic_function_code, c.function_code);
        EXPECT_EQ(statement->is_cursor_spec, c.cursor_spec);
        EXPECT_EQ(connection->state, c.state_after);
    }
    // The cursor name is made once, by the first validation.
    const std::string name = get_cursor_name(&statement->cursor);
    EXPECT_EQ(statement->cursor_name_set, 1);
    EXPECT_FALSE(name.empty());
    ASSERT_EQ(prepare("SELECT * FROM emp"), 0);
    EXPECT_EQ(get_cursor_name(&statement->cursor), name);
}

// Validating a sub-query replaces the statement's parse context for a while. The three statements
// fail one level down, nest one sub-query in another, and succeed; after each of them the
// statement must hold its original context again, or later work would read the wrong tree.
TEST_F(Validation, SubqueriesGiveTheParseContextBackHoweverTheyEnd) {
    for (const char* sql : {"SELECT * FROM emp WHERE EXISTS (SELECT zz FROM dept)",
                            "SELECT * FROM emp WHERE id IN (SELECT id FROM dept WHERE title IN (SELECT 1 FROM x))",
                            "SELECT * FROM emp WHERE EXISTS (SELECT * FROM dept)"}) {
        SCOPED_TRACE(sql);
        // The steps of prepare() are written out here because the test needs the address of the
        // context it made, to compare with afterwards.
        if (statement->parse_memory) tv_mem_release_handle(statement->parse_memory);
        statement->parse_memory = tv_mem_alloc_handle(statement->memory);
        ParseContext* own = parse_context_new(statement->parse_memory);
        statement->parse_context = own;
        ASSERT_EQ(sql_parse(own, sql, 0, nullptr, 0), PARSE_OK);
        // The result is ignored on purpose: some of these statements fail, and what matters is the
        // context they leave behind.
        validate_statements(statement);
        EXPECT_EQ(statement->parse_context, own);
    }
}

// An UPDATE may have to run its keyset query and the sub-queries of its SET list while it is
// running itself. Each of them gets a copy of the statement to execute on, and this test states
// which parts of the copy are shared and which are its own.
TEST_F(Validation, KeysetAndSourceQueriesRunOnStatementCopies) {
    ASSERT_EQ(prepare("UPDATE emp SET name = (SELECT title FROM dept WHERE id = ?) WHERE id = ?"), 0);
    PlanUpdate* u = reinterpret_cast<PlanUpdate*>(plan(statement));
    const PlanAssignment* a = static_cast<const PlanAssignment*>(ListData(ListFirst(u->assignments)));
    // Shared are the diagnostics, so that errors reach the application's handle, and the
    // connection and parse context. The cursor has to point back at the copy: a plain copy of the
    // memory would leave it pointing at the original. The timeout leads to the original's, and the
    // link to the next statement, the worker and the executing node must be empty, as they belong
    // to the original.
    for (Statement* copy : {u->keyset_statement, a->subquery_statement}) {
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, statement);
        EXPECT_EQ(copy->kind, NODE_STATEMENT);
        EXPECT_EQ(copy->diag, statement->diag);
        EXPECT_EQ(copy->connection, statement->connection);
        EXPECT_EQ(copy->parse_context, statement->parse_context);
        EXPECT_EQ(copy->cursor.statement, copy);
        EXPECT_EQ(copy->timeout.owner, &statement->timeout);
        EXPECT_EQ(copy->owner_statement, statement);
        EXPECT_EQ(copy->next, nullptr);
        EXPECT_EQ(copy->worker, nullptr);
        EXPECT_EQ(copy->exec_node, nullptr);
    }
    // The keyset and the sub-query cannot share one copy, since each needs its own executing node.
    EXPECT_NE(u->keyset_statement, a->subquery_statement);
    // The copies are not cursors of the connection.
    EXPECT_EQ(get_stmt_by_cursor(&statement->cursor, get_cursor_name(&statement->cursor)), statement);
    // One marker stands inside the sub-query and one in the WHERE clause, and both are listed on
    // the UPDATE. The application binds its parameters to this statement and knows nothing of the
    // copies.
    EXPECT_EQ(ListCount(u->parameters), 2);
}

// Uses two statement handles, as an application would: one holds the open cursor and the fixture's
// own holds the UPDATE that names it. No query runs; the lambda below puts the cursor handle into
// the state that a fetch would leave.
TEST_F(Validation, PositionedUpdates) {
    SQLHANDLE h = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h), SQL_SUCCESS);
    Statement* cursor = static_cast<Statement*>(h);
    // The name is given before the first validation, and the flag is set with it so that
    // validation does not make up another name for this handle.
    ASSERT_EQ(insert_cursor_name(&cursor->cursor, "C1"), 0);
    cursor->cursor_name_set = 1;
    // The cursor statement as it is after a fetch: its query is its
    // executing node.
    auto open = [&](const char* sql, int32_t state) {
        // A fatal assertion in this lambda ends the lambda and not the test. Each call prepares
        // the cursor handle afresh, which also replaces its parse memory, so the executing node
        // has to be set again from the new plan right after.
        ASSERT_EQ(prepare(cursor, sql), 0) << diagnostics(cursor);
        cursor->exec_node = reinterpret_cast<ExecNode*>(plan(cursor));
        cursor->state = state;
    };
    // The state is the ODBC statement state of the cursor: 5 is open without a fetch, 6 positioned
    // by SQLFetch, 7 positioned by SQLExtendedFetch, 11 still executing. A result that begins with
    // a state code is a diagnostic, any other is a plan dump.
    struct positioned {
        const char* cursor_sql;
        int32_t state;
        const char* sql;
        const char* result; // the plan, or the diagnostic
    };
    // A cursor that exists but has no current row, in state 5, and one still running, in state 11,
    // get the same answer as an unknown name. Cursor names are compared with case, so c1 does not
    // find C1, while the column NAME matches name. The loose table has no key, so even FOR UPDATE
    // does not make its cursor updatable.
    const std::vector<positioned> cases = {
        {"SELECT * FROM emp FOR UPDATE OF", 6, "UPDATE emp SET name = ?, dept = 3 WHERE CURRENT OF C1",
         "UPDATE CURRENT OF C1 T0 name@1=? dept@2=lit par1"},
        {"SELECT * FROM dept, emp FOR UPDATE OF", 7, "UPDATE emp SET name = 'x' WHERE CURRENT OF C1",
         "UPDATE CURRENT OF C1 T1 name@1=lit"},
        {"SELECT * FROM emp FOR UPDATE OF name", 6, "UPDATE emp SET NAME = 'x' WHERE CURRENT OF C1",
         "UPDATE CURRENT OF C1 T0 name@1=lit"},
        {"SELECT * FROM emp FOR UPDATE OF name", 6, "UPDATE emp SET dept = 1 WHERE CURRENT OF C1",
         "HY000 Column not updatable"},
        {"SELECT * FROM emp FOR UPDATE OF", 6, "UPDATE emp SET zz = 1 WHERE CURRENT OF C1", "42S22 Column not found"},
        // A value may name the row's own columns, as in a searched UPDATE.
        {"SELECT * FROM emp FOR UPDATE OF", 6, "UPDATE emp SET dept = id WHERE CURRENT OF C1",
         "UPDATE CURRENT OF C1 T0 dept@2=emp.id"},
        {"SELECT * FROM emp FOR UPDATE OF", 6, "UPDATE dept SET title = 'x' WHERE CURRENT OF C1",
         "HY000 Table name not in cursor"},
        {"SELECT * FROM emp", 6, "UPDATE emp SET name = 'x' WHERE CURRENT OF C1", "HY000 Cursor not updatable"},
        {"SELECT * FROM loose FOR UPDATE OF", 6, "UPDATE loose SET x = 1 WHERE CURRENT OF C1",
         "HY000 Cursor not updatable"},
        {"SELECT * FROM emp FOR UPDATE OF", 5, "UPDATE emp SET name = 'x' WHERE CURRENT OF C1",
         "34000 Invalid cursor name"},
        {"SELECT * FROM emp FOR UPDATE OF", 11, "UPDATE emp SET name = 'x' WHERE CURRENT OF C1",
         "34000 Invalid cursor name"},
        {"SELECT * FROM emp FOR UPDATE OF", 6, "UPDATE emp SET name = 'x' WHERE CURRENT OF c1",
         "34000 Invalid cursor name"},
        {"SELECT * FROM emp FOR UPDATE OF", 6,
         "UPDATE emp SET name = 'x' WHERE CURRENT OF C1xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
         "34000 Invalid cursor name"},
    };
    for (const positioned& c : cases) {
        SCOPED_TRACE(std::string(c.cursor_sql) + " / " + c.sql);
        open(c.cursor_sql, c.state);
        const int rc = prepare(c.sql);
        if (rc == 0) {
            EXPECT_EQ(plan_text(plan(statement)), c.result);
        } else {
            ASSERT_EQ(statement->diag->record_count, 1);
            const ErrorRecord* r = statement->diag->first;
            // The prefix goes in at offset 6, right after a five-character state and its space:
            // `HY000 Column not updatable` has it placed before Column.
            EXPECT_EQ(std::string(r->sqlstate) + " " + r->message, std::string(c.result).insert(6, "[Tervale ODBC]"));
        }
    }

    // Execution finds the cursor again by its name, and only while it is
    // the same statement with the same open query.
    open("SELECT * FROM emp FOR UPDATE OF", 6);
    // This plan stays usable below because just the cursor's handle is prepared again; the memory
    // it lies in belongs to the other statement.
    ASSERT_EQ(prepare("UPDATE emp SET name = 'x' WHERE CURRENT OF C1"), 0);
    const PlanPositionedUpdate* p = reinterpret_cast<PlanPositionedUpdate*>(plan(statement));
    EXPECT_EQ(positioned_cursor_statement(statement, p), cursor);
    cursor->state = 11; // running on its worker
    EXPECT_EQ(positioned_cursor_statement(statement, p), nullptr);
    cursor->state = 6;
    open("SELECT * FROM emp FOR UPDATE OF", 6); // the same query again
    // Preparing again made a new plan at the cursor, yet the lookup still succeeds. The match
    // therefore rests on the statement and on what its query reads, and not on the address of the
    // old plan.
    EXPECT_EQ(positioned_cursor_statement(statement, p), cursor);
    open("SELECT * FROM dept, emp FOR UPDATE OF", 6); // another table at its place
    EXPECT_EQ(positioned_cursor_statement(statement, p), nullptr);
    open("SELECT * FROM emp", 6); // not for update
    EXPECT_EQ(positioned_cursor_statement(statement, p), nullptr);
    // The executing node was borrowed from the plan and never started. It is taken away and the
    // state set to 1, allocated but not prepared, so that freeing the handle does not treat it as
    // a running execution.
    cursor->exec_node = nullptr;
    cursor->state = 1;
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, h), SQL_SUCCESS);
    // The plan outlives the cursor. As the lookup goes by name through the statements that exist
    // now, it gives null here and not a pointer to the freed handle.
    EXPECT_EQ(positioned_cursor_statement(statement, p), nullptr);
}

// Calls two entries of the service table directly, without the statement validation that normally
// surrounds them. An error raised inside has to come back as a return value with its diagnostic,
// since there is no outer caller to catch it.
TEST_F(Validation, GuardedServiceEntries) {
    // Entry 34 validates a query specification into the caller's query.
    ASSERT_EQ(prepare("SELECT * FROM dept WHERE id = 1"), 0);
    // Reaches the query specification through the parse tree: first statement, its query, its
    // specification. The tree was already validated by prepare() and is validated again here into
    // a different plan.
    QuerySpecNode* spec = reinterpret_cast<QueryStatementNode*>(ListData(ListFirst(statement->parse_context->root->list)))
                              ->query->query_specification;
    // The query comes from the statement's parse memory, so it is released with the parse and
    // needs no clean-up of its own. The entry fills in this caller-made query and does not return
    // a new one.
    PlanQuery* q = static_cast<PlanQuery*>(newNode(sizeof(PlanQuery), PLAN_QUERY, statement->parse_memory));
    ValidationContext context{};
    context.statement = statement;
    context.current_plan = reinterpret_cast<Node*>(q);
    SetupErrorHeader(statement->diag, 0);
    EXPECT_EQ(connection->services.validate_query_spec(&context, spec), 0);
    // The star expands to the three columns of dept, which shows that the result went into the
    // caller's query.
    EXPECT_EQ(q->select_count, 3);
    EXPECT_EQ(statement->diag->record_count, 0);

    // Its failures come back as -1 with one diagnostic.
    ASSERT_EQ(sql_parse(statement->parse_context, "SELECT zz FROM dept", 0, nullptr, 0), PARSE_OK);
    spec = reinterpret_cast<QueryStatementNode*>(ListData(ListFirst(statement->parse_context->root->list)))
               ->query->query_specification;
    // A new query and a new context, so that nothing from the successful call can affect the
    // failing one. The diagnostics are still empty from before, which makes the count of 1 below
    // the work of this call.
    q = static_cast<PlanQuery*>(newNode(sizeof(PlanQuery), PLAN_QUERY, statement->parse_memory));
    context = ValidationContext{};
    context.statement = statement;
    context.current_plan = reinterpret_cast<Node*>(q);
    EXPECT_EQ(connection->services.validate_query_spec(&context, spec), -1);
    EXPECT_EQ(statement->diag->record_count, 1);
    // A context whose current plan is no query is refused the same way.
    SetupErrorHeader(statement->diag, 0);
    // The plan is left null this time. The entry has to notice that before it writes to the query,
    // and it reports the problem in the same way as an error in the SQL.
    context = ValidationContext{};
    context.statement = statement;
    EXPECT_EQ(connection->services.validate_query_spec(&context, spec), -1);
    EXPECT_EQ(statement->diag->record_count, 1);

    // Entry 35: a type, or -9999 after one diagnostic.
    struct typing {
        const char* sql;
        int32_t type;
        const char* diagnostic;
    };
    // The first case uses literals alone, because with no current plan there is no query in which
    // a column could be looked up. The last one fails for a reason that a normal run does not
    // meet: the statement is parsed but not validated, so its sub-query has not been given a plan.
    const std::vector<typing> cases = {
        {"SELECT id FROM emp WHERE 'a' || 'b' = 'ab'", PREDICATE_TYPE, ""},
        {"SELECT id FROM emp WHERE ? = ?", PROMOTE_INCOMPATIBLE,
         "HY000 [Tervale ODBC]General error can't have dynamic parameters on both sides"},
        {"SELECT id FROM emp WHERE 1 = (SELECT id FROM dept)", PROMOTE_INCOMPATIBLE,
         "HY000 [Tervale ODBC]General error: sub-query without a plan"},
    };
    for (const typing& c : cases) {
        SCOPED_TRACE(c.sql);
        // Parsed again in the same context and deliberately not validated, so the condition
        // reaches the entry in the form the parser left it.
        ASSERT_EQ(sql_parse(statement->parse_context, c.sql, 0, nullptr, 0), PARSE_OK);
        Node* where = reinterpret_cast<QueryStatementNode*>(ListData(ListFirst(statement->parse_context->root->list)))
                          ->query->query_specification->select->where;
        SetupErrorHeader(statement->diag, 0);
        context = ValidationContext{};
        context.statement = statement;
        TypeInfo out{};
        EXPECT_EQ(connection->services.expression_type(&context, where, &out), c.type);
        // The failure is recorded in the context as well as returned, so a caller that does not
        // look at the type can still see it.
        EXPECT_EQ(context.result, c.type == PROMOTE_INCOMPATIBLE ? -1 : 0);
        const ErrorRecord* r = statement->diag->first;
        EXPECT_EQ(r ? std::string(r->sqlstate) + " " + r->message : "", c.diagnostic);
        EXPECT_EQ(statement->diag->record_count, *c.diagnostic ? 1 : 0);
    }
}

TEST_F(Validation, DropIndexNeedsItsTable) {
    // The grammar always gives the table; a statement built without one is
    // refused all the same.
    if (statement->parse_memory) tv_mem_release_handle(statement->parse_memory);
    // The steps are separate here because the tree has to be changed between parsing and
    // validation, which prepare() does in one go.
    statement->parse_memory = tv_mem_alloc_handle(statement->memory);
    statement->parse_context = parse_context_new(statement->parse_memory);
    ASSERT_EQ(sql_parse(statement->parse_context, "DROP INDEX i ON emp", 0, nullptr, 0), PARSE_OK);
    reinterpret_cast<DropIndexNode*>(ListData(ListFirst(statement->parse_context->root->list)))->table = nullptr;
    SetupErrorHeader(statement->diag, 0);
    EXPECT_EQ(validate_statements(statement), -1);
    EXPECT_EQ(diagnostics(statement),
              "HY000 0 [Tervale ODBC]General error: Tablename must be specified to drop a index");
}

// The OR branches of a WHERE condition are prepared before the SELECT
// set-up provides the statistics of its tables: an IN list asks for them
// all the same.
TEST_F(Validation, InListsPrepareTheirBranchesBeforeTheSetUp) {
    // The number is how many OR branches the query ends up with. An IN list counts as one
    // condition, however many values it has, so `id IN (1, 2)` gives 0 and adding `OR name = 'a'`
    // gives 2. Conditions joined by AND are not split.
    const struct {
        const char* sql;
        int32_t branches;
    } cases[] = {
        {"SELECT id FROM emp WHERE id IN (1, 2)", 0},
        {"SELECT id FROM emp WHERE name NOT IN ('a', 'b')", 0},
        {"SELECT id FROM emp WHERE id IN (1, 2) OR name = 'a'", 2},
        {"SELECT e.id FROM emp e, dept d WHERE e.dept = d.id AND d.title IN ('x')", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        ASSERT_EQ(prepare(c.sql), 0) << diagnostics(statement);
        PlanQuery* query = reinterpret_cast<PlanQuery*>(plan(statement));
        // The precondition of the test: no statistics yet. If validation began to provide them,
        // the case would pass without testing anything, so it stops here.
        ASSERT_EQ(query->statistics, nullptr);
        EXPECT_EQ(prepare_or_branches(statement, query), 0) << diagnostics(statement);
        // The list is null until there are branches, which counts as 0.
        EXPECT_EQ(query->or_operands ? ListCount(query->or_operands) : 0, c.branches);
        EXPECT_EQ(statement->diag->record_count, 0) << diagnostics(statement);
    }
}

// Runs job on a thread with a quarter of a megabyte of stack, as an
// application's worker thread may have (more under the sanitizers, whose
// frames are several times larger).
void on_small_stack(const std::function<void()>& job) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const size_t stack = 8u << 20;
#else
    const size_t stack = 256u << 10;
#endif
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack);
    pthread_t thread;
    // A thread takes a plain function and one pointer. A lambda without captures converts to such
    // a function, and the job travels as the pointer. Passing the address of the caller's job is
    // valid because this function joins the thread before it returns.
    auto run = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    // When the thread cannot be created, the assertion returns before the join, as there is
    // nothing to wait for. The caller sees that its job did not run from the start value of its
    // result.
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&job)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// Builds long but regular statements: `SELECT id`, ` + 1`, 2 and ` FROM emp` give `SELECT id + 1 +
// 1 FROM emp`. The count is that of the repeated part, so a sum of n repeats has n operators.
std::string repeated(const std::string& first, const std::string& each, int n, const std::string& last = "") {
    std::string s = first;
    for (int i = 0; i < n; ++i) s += each;
    return s + last;
}

// Wraps the inner text n times, so depth grows where repeated() adds length: `ABS(`, `id`, `)` and
// 2 give `ABS(ABS(id))`.
std::string nested(const std::string& open, const std::string& inner, const std::string& close, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += open;
    s += inner;
    for (int i = 0; i < n; ++i) s += close;
    return s;
}

// Joins emp to itself under the aliases t0, t1 and so on, each linked to the one before it. For 3
// tables the last part is `JOIN emp t2 ON t1.id = t2.dept`. The number includes t0, so 30 tables
// make 29 joins.
std::string join_chain(int tables) {
    std::string s = "SELECT t0.name FROM emp t0";
    for (int i = 1; i < tables; ++i)
        s += " JOIN emp t" + std::to_string(i) + " ON t" + std::to_string(i - 1) + ".id = t" + std::to_string(i) +
             ".dept";
    return s;
}

// The largest statements the parser accepts validate on a small stack and in
// bounded time; deeper ones are refused by the parser as too complex.
TEST_F(Validation, LargeStatementsValidateOnASmallStack) {
    struct large {
        std::string what;
        std::string sql;
        int result; // of parse and validation: 0, -1 (validation error), -2 (refused by the parser)
    };
    // The sums lie on both sides of the parser's limit: 990 terms are accepted and must then
    // validate, 1,100 are refused. The USING list is long without being deep, so the parser takes
    // all of it and validation has to get through its repeated names in reasonable time.
    const std::vector<large> cases = {
        {"990-term sum as an item", repeated("SELECT id", " + 1", 990, " FROM emp"), 0},
        {"990-term concatenation", repeated("SELECT name", " || 'x'", 990, " FROM emp"), 0},
        {"990-term sum in WHERE", repeated("SELECT id FROM emp WHERE id", " + 1", 990, " = 2"), 0},
        {"990 ANDs", repeated("SELECT id FROM emp WHERE id = 1", " AND id = 1", 990), 0},
        {"functions nested 190 deep", "SELECT " + nested("ABS(", "id", ")", 190) + " FROM emp", 0},
        {"CASE nested 150 deep", "SELECT " + nested("CASE WHEN id = 1 THEN ", "id", " END", 150) + " FROM emp", 0},
        {"1,100-term sum", repeated("SELECT id", " + 1", 1100, " FROM emp"), -2},
        {"30-table join chain", join_chain(30), 0},
        {"USING list of 100,000 columns", repeated("SELECT * FROM emp JOIN dept USING (id", ", id", 100000, ")"), 0},
    };
    for (const large& c : cases) {
        SCOPED_TRACE(c.what);
        // No path in the job gives 1, so a job that did not run cannot be mistaken for a result.
        int result = 1;
        std::string message;
        // Both parsing and validation run on the small stack, since both work through the nested
        // expression. The steps are repeated here because prepare() records a parse failure as a
        // failed test, and in this table a refusal can be the expected result.
        on_small_stack([&] {
            if (statement->parse_memory) tv_mem_release_handle(statement->parse_memory);
            statement->parse_memory = tv_mem_alloc_handle(statement->memory);
            statement->parse_context = parse_context_new(statement->parse_memory);
            statement->plan_root = nullptr;
            SetupErrorHeader(statement->diag, 0);
            if (sql_parse(statement->parse_context, c.sql.c_str(), 0, nullptr, 0) != PARSE_OK) {
                result = -2;
                // The text is copied while the parse context is still there, and it leaves the
                // thread through the captured string.
                message = parse_error_text(statement->parse_context);
                return;
            }
            result = connection->services.validate_statements(statement);
            message = diagnostics(statement);
        });
        EXPECT_EQ(result, c.result) << message;
        if (c.result == -2) {
            // Searching backwards from position 0 can match just at the start, so this tests a
            // prefix. The refusal must be the one about complexity and not some other syntax
            // error.
            EXPECT_EQ(message.rfind("statement too complex", 0), 0u) << message;
        }
    }
}

} // namespace

// ---------------------------------------------------------------------------
// The definition executors over validated plans: what the back-end receives,
// and how its results become the statement's.

namespace ddl_capture {
std::string received; // what the last definition call was handed, as text
int32_t answer = KDX_SUCCESS;

// Writes a definition as name:type(length,precision,scale), then its NOT NULL and default.
// VARCHAR(20) fills the length and gives 12(20,0,0), while NUMERIC(10,2) leaves the length at 0
// and gives 2(0,10,2). The default is read as an integer, so a case with a default of another type
// would need more here.
std::string definition_text(const ColumnDefinition& c) {
    std::string s = std::string(c.name) + ":" + std::to_string(c.sql_type) + "(" + std::to_string(c.length) + "," +
                    std::to_string(c.precision) + "," + std::to_string(c.scale) + ")";
    if (c.not_null) s += " not null";
    if (c.default_value) s += " default " + std::to_string(c.default_value->data.integer);
    return s;
}

// Stands in for the back-end's table creation and records its arguments in the order columns, key
// columns, constraints. The arrays come with separate counts, and no end marker is looked for. The
// primary key arrives as an array of its own and not as a constraint.
int32_t create_table(KDXBackendIterator*, KDXTableInfo* t, int32_t n, ColumnDefinition* columns, int32_t keys,
                     ColumnDefinition* key_columns, int32_t constraints, TableConstraint* constraint_records) {
    received = std::string("table ") + t->table;
    for (int32_t i = 0; i < n; ++i) received += "; " + definition_text(columns[i]);
    for (int32_t i = 0; i < keys; ++i) received += "; key " + std::string(key_columns[i].name);
    for (int32_t i = 0; i < constraints; ++i) {
        const TableConstraint& k = constraint_records[i];
        received += "; constraint " + std::to_string(k.kind);
        for (int32_t j = 0; j < k.column_count; ++j) received += " " + std::string(k.columns[j].name);
        // The condition of a CHECK arrives as text, a UNIQUE has columns instead. In the expected
        // string they are constraint 3 and constraint 1.
        if (k.check_text) received += " " + std::string(k.check_text);
    }
    return answer;
}

int32_t create_index(KDXBackendIterator*, KDXTableInfo* t, KDXTableInfo* index, int32_t non_unique, int32_t n,
                     IndexColumn* columns) {
    // The argument says non-unique, the opposite of the flag in the plan, so the word unique is
    // written when it is 0. A mix-up between the two on the way would show here.
    received = std::string("index ") + index->table + " on " + t->table + (non_unique ? "" : " unique");
    for (int32_t i = 0; i < n; ++i) {
        const IndexColumn& c = columns[i];
        // The ordinal is the column's number in the table, counted from 1, and not its place in
        // the index: name is #2 though it comes first. The direction is a yes or no here, whereas
        // the plan has 1 and 2.
        received += "; " + std::string(c.name) + " #" + std::to_string(c.ordinal) + (c.ascending ? " asc" : " desc");
    }
    return answer;
}

int32_t drop_column(KDXBackendIterator*, KDXTableInfo* t, const char* name, int32_t number) {
    received = std::string("drop ") + name + " #" + std::to_string(number) + " of " + t->table;
    return answer;
}

int32_t add_column(KDXBackendIterator*, KDXTableInfo* t, int32_t n, ColumnDefinition* columns) {
    received = std::string("add to ") + t->table;
    for (int32_t i = 0; i < n; ++i) received += "; " + definition_text(columns[i]);
    return answer;
}
} // namespace ddl_capture

// Takes validated plans one step further, through the executors to the back-end interface. The
// driver's entries are replaced by functions that write down what they receive, so the translation
// from plan to call is compared as text and nothing is created.
TEST_F(Validation, DefinitionsReachTheBackEndAsTheStatementSays) {
    KDXDriver* d = connection->dal->drivers[DAL_BACKEND_MONGO];
    // Static because a lambda that becomes a plain function pointer cannot capture a local
    // variable. The executors need an iterator that is not null; the functions above do not look
    // at it, and closing or resetting it does nothing.
    static KDXBackendIterator scratch;
    d->KDXOpenIterator = [](void*, KDXBackendHandle*) -> KDXBackendIterator* { return &scratch; };
    d->KDXCloseIterator = [](KDXBackendIterator*) {};
    d->KDXResetIterator = [](KDXBackendIterator*) {};
    d->KDXCreateTable = ddl_capture::create_table;
    d->KDXCreateIndex = ddl_capture::create_index;
    d->KDXDropColumn = ddl_capture::drop_column;
    d->KDXAddColumn = ddl_capture::add_column;

    // The answer is what the back-end reports and the result what the executor makes of it. They
    // are listed apart because the two use different codes.
    struct ddl_case {
        std::string sql;
        int (*run)(Statement*);
        int32_t answer;
        int result;
        std::string received;
        std::string diagnostics;
    };
    // An empty received text is an expectation too: the UNIQUE constraint in ALTER TABLE has to be
    // refused before the back-end is called, even though the answer is set to success. Success
    // with information comes back as 1 and without a record. The two failing answers differ: a
    // missing table is a general error with a native code, no data is a feature that is not
    // implemented.
    const std::vector<ddl_case> cases = {
        {"CREATE TABLE fresh (a INTEGER NOT NULL DEFAULT 7, b VARCHAR(20), c NUMERIC(10,2), PRIMARY KEY (a), "
         "UNIQUE (b), CHECK (a > 0))",
         exec_create_table, KDX_SUCCESS, 0,
         // The CHECK condition as the SQL printer writes it.
         "table fresh; a:4(0,0,0) not null default 7; b:12(20,0,0); c:2(0,10,2); key a; constraint 1 b; "
         "constraint 3 ( a > 0  )",
         ""},
        {"CREATE UNIQUE INDEX ix ON emp (name DESC, id)", exec_create_index, KDX_SUCCESS_WITH_INFO, 1,
         "index ix on emp unique; name #2 desc; id #1 asc", ""},
        {"ALTER TABLE emp ADD extra INTEGER DEFAULT 3", exec_add_column, KDX_SUCCESS, 0,
         "add to emp; extra:4(0,0,0) default 3", ""},
        {"ALTER TABLE emp DROP COLUMN name", exec_drop_column, KDX_SUCCESS, 0, "drop name #2 of emp", ""},
        // A back-end that changed nothing does not pass for one that did.
        {"ALTER TABLE emp DROP COLUMN name", exec_drop_column, KDX_TABLE_NOT_FOUND, -1, "drop name #2 of emp",
         "HY000 10006 [Tervale ODBC]General error: Base table or view not found"},
        {"ALTER TABLE emp DROP COLUMN name", exec_drop_column, KDX_NO_DATA, -1, "drop name #2 of emp",
         "HYC00 0 [Tervale ODBC]Optional feature not implemented"},
        // No back-end operation receives an ALTER TABLE's table constraints.
        {"ALTER TABLE emp ADD UNIQUE (name)", exec_add_column, KDX_SUCCESS, -1, "",
         "HYC00 0 [Tervale ODBC]Optional feature not implemented: UNIQUE and CHECK constraints in ALTER TABLE"},
    };
    for (const ddl_case& c : cases) {
        SCOPED_TRACE(c.sql);
        ASSERT_EQ(prepare(c.sql), 0) << diagnostics(statement);
        // The executors take their work from the statement's current plan, which validation alone
        // does not set here.
        statement->current_plan = plan(statement);
        // Cleared so that text from the case before cannot pass for a call in this one.
        ddl_capture::received.clear();
        ddl_capture::answer = c.answer;
        SetupErrorHeader(statement->diag, 0);
        EXPECT_EQ(c.run(statement), c.result);
        EXPECT_EQ(ddl_capture::received, c.received);
        EXPECT_EQ(diagnostics(statement), c.diagnostics);
    }
    // The last plan lies in the parse memory that goes away with the statement, so the pointer is
    // dropped before the handle is freed.
    statement->current_plan = nullptr;
}
