// The execution spine on hand-made plan nodes: how a SELECT's result columns
// and a statement's parameters are described, what an empty batch reports,
// and the tree walk that the compiler shares with the executor.
#include "execute.h"
#include "handle_fixture.h"
#include "extended_type.h"
#include "sql92parse.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Gives each test an open statement and builders for the plan nodes that the compiler would
// otherwise supply. Nodes come from the statement's parse memory, so tests free nothing
// themselves.
class Spine : public ::testing::Test, protected TestHandles {
protected:
    SQLHANDLE handle = nullptr;
    Statement* s = nullptr;
    mem_handle* mem = nullptr;

    void SetUp() override {
        // A fatal failure inside a helper returns from that helper alone; this wrapper also stops
        // SetUp, before an unopened handle is turned into a statement.
        ASSERT_NO_FATAL_FAILURE(open_handles(&handle));
        s = as_stmt(handle);
        // The handle is created under the statement's own memory and stored in the statement, so
        // the fixture keeps mem as a mere shortcut and has no release call for it.
        s->parse_memory = mem = tv_mem_alloc_handle(s->memory);
    }
    void TearDown() override { close_handles(); }

    // T fixes the size and kind the tag, and nothing ties the two together: a caller must pass the
    // kind that belongs to T, since later code casts by kind.
    template <typename T>
    T* make(int32_t kind) {
        return static_cast<T*>(newNode(sizeof(T), kind, mem));
    }
    IdentNode* ident(const char* text) {
        IdentNode* n = make<IdentNode>(PN_IDENT);
        n->text = string_duplicate(text, mem);
        return n;
    }
    // Without an entry the node is a column name that is not tied to any table column, which the
    // description tests use for a column with no base table.
    ColumnRefNode* column(const char* name, KDXColumnInfo* entry = nullptr) {
        ColumnRefNode* ref = make<ColumnRefNode>(PN_COLUMN_REF);
        ref->column = ident(name);
        ref->column_entry = entry;
        return ref;
    }
    KDXColumnInfo* base_column(const char* name, int32_t sql_type) {
        KDXColumnInfo* c = static_cast<KDXColumnInfo*>(tv_mem_alloc(mem, sizeof(KDXColumnInfo)));
        // Clears the whole record first, so fields not filled in below are zero.
        std::memset(c, 0, sizeof *c);
        std::snprintf(c->catalog, sizeof c->catalog, "db");
        std::snprintf(c->schema, sizeof c->schema, "dbo");
        std::snprintf(c->table, sizeof c->table, "orders");
        std::snprintf(c->name, sizeof c->name, "%s", name);
        type_info_for_sql_type(&c->type, sql_type);
        c->type.updatable = SQL_ATTR_WRITE;
        c->used = 1;
        return c;
    }
    // An UPDATE's three markers: one compared with a column of this type,
    // one written into a VARCHAR column, one added to an INTEGER.
    PlanUpdate* three_markers(int32_t compared_type) {
        ParseContext* context = parse_context_new(mem);
        // No parser has run, so the count is set by hand and has to equal the number of markers
        // made below.
        context->marker_count = 3;
        s->parse_context = context;
        ParamMarkerNode* compared = make_parameter_marker(0, mem);
        // The type sources differ on purpose: a column to compare with, a target column to write
        // into, and further down a literal Value. Marker numbers start at 0 and descriptor records
        // at 1, so marker 0 is described in record 1.
        compared->type_source = reinterpret_cast<Node*>(column("price", base_column("price", compared_type)));
        ParamMarkerNode* targeted = make_parameter_marker(1, mem);
        targeted->target_column = base_column("name", SQL_VARCHAR);
        ParamMarkerNode* added = make_parameter_marker(2, mem);
        Value* one = NewValue(mem, 0);
        one->type = VT_INTEGER;
        added->type_source = reinterpret_cast<Node*>(one);
        PlanUpdate* update = make<PlanUpdate>(PLAN_UPDATE);
        // Appended in marker order. ListAppend returns the list to keep, and the first call starts
        // from the field as newNode left it.
        for (ParamMarkerNode* m : {compared, targeted, added})
            update->parameters = ListAppend(m, update->parameters, mem);
        return update;
    }
    // A null alias leaves the item without one. The type is stored twice, as full type information
    // and as sql_type, both from the same argument.
    PlanSelectItem* item(Node* expression, const char* alias, int32_t sql_type) {
        SelectItemNode* n = make<SelectItemNode>(PN_SELECT_ITEM);
        n->expr = expression;
        if (alias) n->alias = ident(alias);
        PlanSelectItem* p = make<PlanSelectItem>(PLAN_SELECT_ITEM);
        p->column = n;
        type_info_for_sql_type(&p->type, sql_type);
        p->type.updatable = SQL_ATTR_WRITE;
        p->sql_type = sql_type;
        return p;
    }
    // A batch of the given plans.
    void batch(std::vector<Node*> plans) {
        PlanRoot* root = make<PlanRoot>(PLAN_ROOT);
        // With no plans the loop does not run and the root keeps a null list, which is the first
        // failure that the batch test looks for.
        for (Node* p : plans) root->plans = ListAppend(p, root->plans, mem);
        root->count = static_cast<int32_t>(plans.size());
        s->plan_root = root;
    }
    // Joins every record of the statement's diagnostics as "state message (native code)",
    // separated by "; ", so one comparison checks both the content and the number of errors.
    std::string diags() {
        std::string out;
        for (ErrorRecord* r = s->diag->first; r; r = r->next)
            out += (out.empty() ? "" : "; ") + std::string(r->sqlstate) + " " + (r->message ? r->message : "") +
                   " (" + std::to_string(r->native_error) + ")";
        return out;
    }
};

// Building a std::string from a null pointer is undefined, so an unset name is turned into a
// visible marker that the expected tables can hold.
std::string text(const char* t) { return t ? t : "<none>"; }

TEST_F(Spine, SelectColumnsAreDescribedAndNamed) {
    KDXColumnInfo* a = base_column("a", SQL_INTEGER);
    KDXColumnInfo* b = base_column("b", SQL_VARCHAR);
    // An expression, a + a, has neither an alias nor a base column to take a name from.
    OperatorNode* plus = make<OperatorNode>(PN_OPERATOR);
    plus->op_class = OPC_BINARY;
    plus->op = OP_ADD;
    plus->left = reinterpret_cast<Node*>(column("a", a));
    plus->right = reinterpret_cast<Node*>(column("a", a));
    PlanQuery* query = make<PlanQuery>(PLAN_QUERY);
    std::vector<PlanSelectItem*> items = {
        item(reinterpret_cast<Node*>(column("a", a)), "x", SQL_INTEGER),
        item(reinterpret_cast<Node*>(plus), nullptr, SQL_INTEGER),
        item(reinterpret_cast<Node*>(column("b", b)), nullptr, SQL_VARCHAR),
        item(reinterpret_cast<Node*>(column("outer_name")), "alias", SQL_INTEGER),
    };
    query->select_count = static_cast<int32_t>(items.size());
    // The query points straight into the vector's storage, so items must stay alive and must not
    // grow until the descriptor has been checked.
    query->select_items = items.data();
    batch({reinterpret_cast<Node*>(query)});
    // Turning bookmarks on makes record 0 meaningful; it is checked apart from the columns and is
    // not part of the count of 4.
    s->use_bookmarks = SQL_UB_VARIABLE;

    ASSERT_EQ(load_first_exec(s), 0) << diags();
    EXPECT_EQ(s->has_result_set, 1);
    Descriptor* ird = s->cur_ird;
    ASSERT_EQ(ird->count, 4);
    EXPECT_EQ(ird->populated, 1);

    struct Expected {
        std::string name, label, base_column, base_table;
        int16_t unnamed, updatable, concise_type;
    };
    // An alias replaces the name and label but not the base column: "x" still reports "a". The
    // expression is unnamed and loses the write flag that item() gave it. The last column has no
    // entry, so it has no base names, and it is reported under its own name although the item
    // carries an alias.
    const std::vector<Expected> expected = {
        {"x", "x", "a", "orders", SQL_NAMED, SQL_ATTR_WRITE, SQL_INTEGER},
        {"<none>", "<none>", "<none>", "<none>", SQL_UNNAMED, 0, SQL_INTEGER},
        {"b", "b", "b", "orders", SQL_NAMED, SQL_ATTR_WRITE, SQL_VARCHAR},
        {"outer_name", "outer_name", "<none>", "<none>", SQL_NAMED, SQL_ATTR_WRITE, SQL_INTEGER},
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        // Columns are numbered from 1, because record 0 is the bookmark.
        const DescriptorRecord& r = ird->records[i + 1];
        const Expected& e = expected[i];
        EXPECT_EQ(text(r.name), e.name) << "column " << i + 1;
        EXPECT_EQ(text(r.label), e.label) << "column " << i + 1;
        EXPECT_EQ(text(r.base_column_name), e.base_column) << "column " << i + 1;
        EXPECT_EQ(text(r.base_table_name), e.base_table) << "column " << i + 1;
        EXPECT_EQ(r.unnamed, e.unnamed) << "column " << i + 1;
        EXPECT_EQ(r.updatable, e.updatable) << "column " << i + 1;
        EXPECT_EQ(r.concise_type, e.concise_type) << "column " << i + 1;
        EXPECT_EQ(r.materialised, 1) << "column " << i + 1;
    }
    EXPECT_EQ(text(ird->records[1].catalog_name), "db");
    EXPECT_EQ(text(ird->records[1].schema_name), "dbo");

    const DescriptorRecord& bookmark = ird->records[0];
    EXPECT_EQ(bookmark.concise_type, -2);
    EXPECT_EQ(bookmark.octet_length, 4);
    EXPECT_EQ(bookmark.display_size, 11);
    EXPECT_EQ(bookmark.unnamed, SQL_UNNAMED);
    EXPECT_STREQ(bookmark.type_name, "SQL_BOOKMARK");
    EXPECT_STREQ(bookmark.local_type_name, "BOOKMARK");

    // The names are the descriptor's own: they outlive the plan's memory.
    EXPECT_NE(ird->records[1].name, items[0]->column->alias->text);
}

TEST_F(Spine, BatchesAndTheirFailures) {
    batch({});
    EXPECT_EQ(load_first_exec(s), -1);
    EXPECT_EQ(diags(), "HY000 [Tervale ODBC]General error: null list in load_first_exec() (10000)");
    EXPECT_EQ(s->diag->return_code, 0) << "the caller sets the return code";

    // Clears the previous error first, because diags() joins all records and the next comparison
    // is exact.
    SetupErrorHeader(s->diag, 0);
    // The list exists this time but its first entry is null. The message names load_next_exec(),
    // which shows that load_first_exec() loads the first plan through it.
    batch({nullptr});
    EXPECT_EQ(load_first_exec(s), -1);
    EXPECT_EQ(diags(), "HY000 [Tervale ODBC]General error: null data in load_next_exec() (10000)");

    SetupErrorHeader(s->diag, 0);
    PlanQuery* query = make<PlanQuery>(PLAN_QUERY);
    batch({reinterpret_cast<Node*>(make<PlanCommit>(PLAN_COMMIT)), reinterpret_cast<Node*>(query)});
    // A stale count left from earlier work; loading a plan has to reset it to 0.
    s->row_count = 9;
    ASSERT_EQ(load_first_exec(s), 0);
    EXPECT_EQ(s->row_count, 0);
    EXPECT_EQ(s->has_result_set, 0) << "COMMIT has no result set";
    EXPECT_EQ(s->cur_ird->count, 0);
    // Steps from the COMMIT to the query, so has_result_set must change with the plan and not keep
    // the value of the first one.
    ASSERT_EQ(load_next_exec(s), 0);
    EXPECT_EQ(s->current_plan, query);
    EXPECT_EQ(s->has_result_set, 1) << "the query that follows has one";
    // Past the last plan the result is 100, distinct from 0 for a loaded plan and -1 for an error.
    EXPECT_EQ(load_next_exec(s), 100);
}

TEST_F(Spine, ParametersAreDescribedFromTheirMarkers) {
    PlanUpdate* update = three_markers(SQL_DOUBLE);
    ASSERT_EQ(describe_parameters(s, reinterpret_cast<Node*>(update)), 0);
    Descriptor* ipd = s->cur_ipd;
    ASSERT_EQ(ipd->count, 3);
    // Record 1 takes the type of the column it is compared with, record 2 that of the column it is
    // written into, and record 3 that of the literal it is added to.
    EXPECT_EQ(ipd->records[1].concise_type, SQL_DOUBLE);
    EXPECT_EQ(ipd->records[2].concise_type, SQL_VARCHAR);
    EXPECT_EQ(ipd->records[3].concise_type, SQL_INTEGER);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(ipd->records[i].parameter_type, SQL_PARAM_INPUT) << i;
        EXPECT_EQ(ipd->records[i].unnamed, SQL_UNNAMED) << i;
    }

    s->enable_auto_ipd = 0;
    // Emptied by hand so that a repopulation would show as 3; the call itself still reports
    // success.
    ipd->count = 0;
    ASSERT_EQ(describe_parameters(s, reinterpret_cast<Node*>(update)), 0);
    EXPECT_EQ(ipd->count, 0) << "without automatic population the IPD is left as it is";
}

// Bound after the description, a compared or computed parameter keeps the
// type the application gave it (an exact numeric its column size as
// precision); one written into a column takes the column's type.
TEST_F(Spine, BoundParametersKeepTheirTypeUnlessWrittenIntoAColumn) {
    PlanUpdate* update = three_markers(SQL_INTEGER);
    // This first pass describes the records as INTEGER, VARCHAR and INTEGER; the bindings below
    // then overwrite those types before the second pass.
    ASSERT_EQ(describe_parameters(s, reinterpret_cast<Node*>(update)), 0);
    Descriptor* ipd = s->cur_ipd;
    ASSERT_EQ(ipd->count, 3);

    // The first three fields are what the application binds, the last two what the second
    // description must leave; a precision of -1 means that precision and scale are not checked.
    struct Bound {
        int16_t concise_type;
        int32_t length;
        int16_t scale;
        int16_t described_type;
        int16_t precision;
    };
    // DOUBLE survives against an INTEGER column, INTEGER gives way to the VARCHAR column it is
    // written into, and DECIMAL keeps its type with the column size 25 as precision and 2 as
    // scale.
    const Bound bound[] = {
        {SQL_DOUBLE, 15, 0, SQL_DOUBLE, -1},
        {SQL_INTEGER, 10, 0, SQL_VARCHAR, -1},
        {SQL_DECIMAL, 25, 2, SQL_DECIMAL, 25},
    };
    for (int i = 1; i <= 3; ++i) {
        DescriptorRecord& r = ipd->records[i];
        const Bound& b = bound[i - 1];
        // Both type fields are set, since for types other than datetime and interval ODBC gives
        // them the same value.
        r.type = r.concise_type = b.concise_type;
        r.length = b.length;
        r.scale = b.scale;
    }
    s->params_changed = 1;
    ASSERT_EQ(describe_parameters(s, reinterpret_cast<Node*>(update)), 0);
    for (int i = 1; i <= 3; ++i) {
        const DescriptorRecord& r = ipd->records[i];
        const Bound& b = bound[i - 1];
        EXPECT_EQ(r.concise_type, b.described_type) << i;
        if (b.precision >= 0) {
            EXPECT_EQ(r.precision, b.precision) << i;
            EXPECT_EQ(r.scale, b.scale) << i;
        }
    }
}

// The walk visits operands before their node and never a CASE, WHEN, NULLIF
// or COALESCE node itself, nor a function's keyword argument.
TEST_F(Spine, TreeWalk) {
    struct Case {
        std::string expression;
        std::string visited;
    };
    // The numbers are node kinds: 154 a value, 152 an operator, 142 a cast and 143 a function, so
    // renumbering the kinds breaks this table. In "-a * 2" the walk gives a, the minus (152), the
    // 2 (154) and then the product (152). In the TIMESTAMPADD row 154 is the 1; the interval
    // keyword leaves no entry.
    const std::vector<Case> cases = {
        {"CASE WHEN a = 1 THEN b ELSE c END", "a 154 152 b c"},
        {"NULLIF(a, b) + COALESCE(c, d)", "a b c d 152"},
        {"{fn TIMESTAMPADD(SQL_TSI_DAY, 1, d)}", "154 d 143"},
        {"-a * 2", "a 152 154 152"},
        {"CAST(a AS INTEGER)", "a 142"},
    };
    for (const Case& c : cases) {
        ParseContext* context = parse_context_new(mem);
        ASSERT_EQ(sql_parse(context, ("SELECT " + c.expression).c_str(), 0, nullptr, 0), PARSE_OK) << c.expression;
        auto* statement = static_cast<QueryStatementNode*>(ListData(ListFirst(context->root->list)));
        SelectNode* select = statement->query->query_specification->select;
        Node* expression = static_cast<SelectItemNode*>(ListData(ListFirst(select->items->list)))->expr;
        std::string visited;
        traverse_tree(
            expression,
            [](Node* n, void* out) {
                std::string& v = *static_cast<std::string*>(out);
                if (!v.empty()) v += " ";
                // The cast is made for any node, but the result is read only when the kind says it
                // is a column reference.
                const ColumnRefNode* ref = reinterpret_cast<const ColumnRefNode*>(n);
                v += n->kind == PN_COLUMN_REF ? std::string(ref->column->text) : std::to_string(n->kind);
            },
            &visited);
        // Makes the comparison independent of the case in which the parser keeps names. The step
        // through unsigned char is needed because tolower is undefined for negative values other
        // than EOF.
        for (char& ch : visited) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(visited, c.visited) << c.expression;
    }
    // Built by hand, with an operand but nothing to search in; neither the operand nor the IN
    // itself may be visited.
    InNode* empty_in = make<InNode>(PN_IN);
    empty_in->operand = reinterpret_cast<Node*>(column("a"));
    int visits = 0;
    traverse_tree(reinterpret_cast<Node*>(empty_in), [](Node*, void* n) { ++*static_cast<int*>(n); }, &visits);
    EXPECT_EQ(visits, 0) << "an IN with neither a subquery nor a list";

    // The measure adds to the running total and does not replace it: 7 characters for "SELECT "
    // with its blank and 1 for "a" make 8, with no terminator counted.
    int32_t total = 0;
    sql_text_measure("SELECT ", &total);
    sql_text_measure("a", &total);
    EXPECT_EQ(total, 8);
}

} // namespace
