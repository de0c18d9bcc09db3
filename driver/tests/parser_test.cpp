// The SQL parser: the trees it builds for the forms that take a decision,
// the errors it reports, and its limits (text length, nesting, stack,
// standard output, threads).
#include "functions.h"
#include "sql92lex.h"
#include "sql92parse.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Casts through void*, so neither the compiler nor the run checks that the node really is a T.
// Callers test kind first, or use a text whose tree shape the test already fixes.
template <typename T>
T* as(void* n) {
    return static_cast<T*>(n);
}

// Walks index steps from the head and stops early if the list ends, so index counts from 0. A
// missing list or an index past the end is not tested here: null is then handed to the list
// functions.
Node* item(ListNode* list, int index) {
    ListElement* e = ListFirst(list ? list->list : nullptr);
    while (e && index-- > 0) e = ListNext(e);
    return static_cast<Node*>(ListData(e));
}

// A list the parser left out counts as 0, the same as an empty one. Tests that must tell the two
// apart compare the pointer itself with nullptr.
int count(ListNode* list) { return list ? ListCount(list->list) : 0; }

// Gives null for an absent name part, which EXPECT_STREQ treats as equal to an expected nullptr
// but different from an empty string. The name tables below depend on this.
const char* text(IdentNode* id) { return id ? id->text : nullptr; }

// Each test gets one memory handle, and every parse in it makes a new context on that handle.
// Nothing is freed until TearDown, so a tree from an earlier parse can still be read after a later
// one.
class Parse : public ::testing::Test {
protected:
    mem_handle* mem = nullptr;
    // Belongs to the latest parse only. Error text, marker count and root must be read before the
    // next call that parses.
    ParseContext* context = nullptr;
    void SetUp() override { mem = tv_mem_alloc_handle(nullptr); }
    void TearDown() override { tv_mem_release_handle(mem); }

    // Passes no extra join predicates. The default mode 0 leaves plain names in the case they were
    // written in.
    int parse(const char* sql, int32_t mode = 0) {
        context = parse_context_new(mem);
        return sql_parse(context, sql, 0, nullptr, mode);
    }

    // The first statement, which must have parsed.
    Node* statement(const char* sql, int32_t mode = 0) {
        int rc = parse(sql, mode);
        // EXPECT is used because the ASSERT macros need a function returning void. The failure is
        // recorded here and the caller gets null instead of a node.
        EXPECT_EQ(rc, PARSE_OK) << sql << ": " << parse_error_text(context);
        return rc == PARSE_OK ? item(context->root, 0) : nullptr;
    }

    // The SELECT of "SELECT ..." (a query statement of one specification).
    SelectNode* select(const char* sql) {
        Node* s = statement(sql);
        // Null covers both a failed parse and another kind of statement, such as one with FOR
        // UPDATE. A UNION passes this test but has no single query_specification to follow on the
        // next line, so the texts given here must hold one plain SELECT.
        if (!s || s->kind != PN_QUERY_STATEMENT) return nullptr;
        return as<QueryStatementNode>(s)->query->query_specification->select;
    }

    // Null can mean either no WHERE clause or a failed parse; in the second case statement() has
    // already recorded the failure.
    Node* where(const char* sql) {
        SelectNode* s = select(sql);
        return s ? s->where : nullptr;
    }

    // The text needs a real select list: a bare * leaves items null, so there would be no first
    // item to read. For a wildcard such as t.* the result is null.
    Node* first_item(const char* sql) {
        SelectNode* s = select(sql);
        return s ? as<SelectItemNode>(item(s->items, 0))->expr : nullptr;
    }
};

// Reports a node of the wrong kind before casting it. Like statement(), it returns a value and so
// can only use EXPECT, which does not stop the test.
OperatorNode* op(Node* n) {
    EXPECT_TRUE(n && n->kind == PN_OPERATOR);
    return as<OperatorNode>(n);
}

// Operator trees as text, to compare their shape: AND/OR, comparisons,
// column names and integer literals.
std::string shape(Node* n) {
    if (!n) return "null";
    switch (n->kind) {
    case PN_OPERATOR: {
        OperatorNode* o = as<OperatorNode>(n);
        // The table is indexed by the op value, so its order must follow the operator constants: 1
        // prints +, 6 prints neg, 11 prints = and 12 prints <>. A new or renumbered operator needs
        // a change here too. AND and OR are recognised by op_class and do not use the table.
        static const char* const codes[] = {"", "+", "-", "||", "*", "/", "neg", "<", ">", ">=", "<=", "=", "<>"};
        const char* name = o->op_class == OPC_AND ? "AND" : o->op_class == OPC_OR ? "OR" : codes[o->op];
        // A unary operator has no left operand, so a minus sign before d prints as (neg d).
        // Parentheses go around each operator, which makes the grouping chosen by the parser
        // visible.
        return std::string("(") + (o->left ? shape(o->left) + " " : "") + name + " " + shape(o->right) + ")";
    }
    case PN_COLUMN_REF: return text(as<ColumnRefNode>(n)->column);
    // Reads the integer member whatever the type of the value, so shape() is only meaningful for
    // integer literals. String literals are compared in another way further down.
    case PN_VALUE: return std::to_string(as<Value>(n)->data.integer);
    // For LIKE, and for IN below, only the tested operand is printed, not the pattern or the list.
    // The prefix shows whether a NOT has been folded into the node.
    case PN_LIKE: return std::string(as<LikeNode>(n)->negated ? "notlike " : "like ") + shape(as<LikeNode>(n)->operand);
    case PN_IN: return std::string(as<InNode>(n)->negated ? "notin " : "in ") + shape(as<InNode>(n)->operand);
    case PN_IS_NULL: return std::string(as<IsNullNode>(n)->negated ? "notnull " : "null ") + shape(as<IsNullNode>(n)->operand);
    case PN_EXISTS: return as<ExistsNode>(n)->negated ? "notexists" : "exists";
    case PN_QUANTIFIED: return std::string(as<QuantifiedNode>(n)->negated ? "not" : "") + "quantified";
    case PN_CASE: return "case";
    case PN_FUNCTION: return "fn";
    // An unexpected node prints its kind number, so a failed comparison tells which kind turned up
    // instead of stopping the run.
    default: return "?" + std::to_string(n->kind);
    }
}

// Semicolons separate statements. Extra ones are accepted at the end of the text but not at the
// start or between two statements, and a text without any statement is a syntax error, not an
// empty list.
TEST_F(Parse, StatementLists) {
    struct Case {
        const char* sql;
        int statements; // 0: a syntax error
    };
    const Case cases[] = {
        {"SELECT 1 FROM t;   ", 1}, {"  \t\nSELECT 1 FROM t;;", 1}, {"SELECT 1 FROM t; SELECT 2 FROM u", 2},
        {"COMMIT; ROLLBACK WORK; COMMIT WORK", 3}, {"   ", 0}, {"", 0}, {";", 0}, {"SELECT 1 FROM t;; SELECT 2", 0},
    };
    for (const Case& c : cases) {
        int rc = parse(c.sql);
        if (!c.statements) {
            EXPECT_EQ(rc, PARSE_SYNTAX) << c.sql;
            // A failed parse must leave no partial list behind, even when earlier statements in
            // the text were complete, as in the last case.
            EXPECT_EQ(context->root, nullptr) << c.sql;
            continue;
        }
        // ASSERT stops at the first valid text that is refused, since its root could not be
        // counted.
        ASSERT_EQ(rc, PARSE_OK) << c.sql << ": " << parse_error_text(context);
        EXPECT_EQ(count(context->root), c.statements) << c.sql;
    }
}

TEST_F(Parse, SelectListsAndWildcards) {
    // A bare * is represented by having no item list at all, so code that walks the items has to
    // treat null as all columns.
    EXPECT_EQ(select("SELECT * FROM t")->items, nullptr);
    SelectItemNode* all = as<SelectItemNode>(item(select("SELECT s.t.*, a b, c AS d FROM t")->items, 0));
    // A qualified wildcard is an ordinary list item with a null expr and its name in all_of. This
    // is how it differs from the bare * above.
    EXPECT_EQ(all->expr, nullptr);
    EXPECT_STREQ(text(all->all_of->schema), "s");
    EXPECT_STREQ(text(all->all_of->table), "t");
    SelectNode* s = select("SELECT s.t.*, a b, c AS d FROM t");
    // The alias is stored the same way with or without AS: "a b" gives b and "c AS d" gives d.
    EXPECT_STREQ(text(as<SelectItemNode>(item(s->items, 1))->alias), "b");
    EXPECT_STREQ(text(as<SelectItemNode>(item(s->items, 2))->alias), "d");
    SelectNode* top = select("SELECT DISTINCT TOP 5 a FROM t");
    // The quantifier is a number, 2 for DISTINCT. TOP is kept in a field of its own, so both can
    // be present together.
    EXPECT_EQ(top->quantifier, 2);
    EXPECT_EQ(top->top, 5);
    // FROM is optional, so its list may be null in a tree that parsed without error.
    EXPECT_EQ(select("SELECT ALL a")->from, nullptr);
}

// The last part of a name is the column or table, and the parts before it take table, schema,
// catalog and link in turn from the right. An empty part between dots keeps its place but is
// stored as null: q..t.c gives catalog q, no schema, table t.
TEST_F(Parse, NamesFillTheirPartsFromTheRight) {
    struct Case {
        const char* name;
        const char* link;
        const char* catalog;
        const char* schema;
        const char* table;
        // Defaults to null so that the table name rows, which have only four parts, can leave it
        // out.
        const char* column = nullptr;
    };
    // Column references, then the same parts as table names.
    const Case columns[] = {
        {"c", nullptr, nullptr, nullptr, nullptr, "c"},
        {"t.c", nullptr, nullptr, nullptr, "t", "c"},
        {"s.t.c", nullptr, nullptr, "s", "t", "c"},
        {"k.s.t.c", nullptr, "k", "s", "t", "c"},
        {"q..c", nullptr, nullptr, "q", nullptr, "c"},
        {"q..t.c", nullptr, "q", nullptr, "t", "c"},
        {"q.s..c", nullptr, "q", "s", nullptr, "c"},
        {"q...c", nullptr, "q", nullptr, nullptr, "c"},
        {"l$k.s.t.c", "l", "k", "s", "t", "c"},
        {"l$.s.t.c", "l", nullptr, "s", "t", "c"},
        {"\"a b\".[c d]!e", nullptr, nullptr, "a b", "c d", "e"},
    };
    // The rows also show that ! separates parts like a dot, and that the text before $ is the
    // link: l$k.s.t.c gives link l and catalog k, while l$.s.t.c has a link but no catalog.
    for (const Case& c : columns) {
        std::string sql = std::string("SELECT ") + c.name + " FROM x";
        ColumnRefNode* r = as<ColumnRefNode>(first_item(sql.c_str()));
        ASSERT_NE(r, nullptr) << c.name;
        std::vector<const char*> got = {text(r->link), text(r->catalog), text(r->schema), text(r->table), text(r->column)};
        std::vector<const char*> want = {c.link, c.catalog, c.schema, c.table, c.column};
        // The part number in the message runs from 0 for the link to 4 for the column, in the
        // order of the two vectors.
        for (int i = 0; i < 5; ++i) EXPECT_STREQ(got[i], want[i]) << c.name << " part " << i;
    }
    const Case tables[] = {
        {"t", nullptr, nullptr, nullptr, "t"},
        {"s.t", nullptr, nullptr, "s", "t"},
        {"k.s.t", nullptr, "k", "s", "t"},
        {"l.k.s.t", "l", "k", "s", "t"},
        {"mylink$cat.dbo.t", "mylink", "cat", "dbo", "t"},
        {"q..t", nullptr, "q", nullptr, "t"},
        {"q...t", "q", nullptr, nullptr, "t"},
        {"l.a$b.s.t", "l", "a$b", "s", "t"},
    };
    // With four parts the first one is the link, so in l.a$b.s.t the $ no longer splits anything
    // and a$b stays whole as the catalog. In mylink$cat.dbo.t there are only three parts, and the
    // $ does split the first.
    for (const Case& c : tables) {
        std::string sql = std::string("SELECT 1 FROM ") + c.name;
        TableNameNode* t = as<FromItemNode>(item(select(sql.c_str())->from, 0))->table;
        std::vector<const char*> got = {text(t->link), text(t->catalog), text(t->schema), text(t->table)};
        std::vector<const char*> want = {c.link, c.catalog, c.schema, c.table};
        for (int i = 0; i < 4; ++i) EXPECT_STREQ(got[i], want[i]) << c.name << " part " << i;
    }
    // Case folding applies to plain names only.
    ColumnRefNode* folded = as<ColumnRefNode>(first_item("SELECT abc.\"Def\" FROM x"));
    // The quotes are not part of the stored text; the delimited flag is what records that they
    // were there.
    EXPECT_STREQ(text(folded->column), "Def");
    EXPECT_EQ(folded->column->delimited, 1);
    // first_item() takes no case mode, so this parse is started by hand and its tree is followed
    // down from the root.
    context = parse_context_new(mem);
    ASSERT_EQ(sql_parse(context, "SELECT abc.[Def] FROM x", 0, nullptr, CASE_UPPER), PARSE_OK);
    ColumnRefNode* upper = as<ColumnRefNode>(
        as<SelectItemNode>(item(as<QueryStatementNode>(item(context->root, 0))->query->query_specification->select->items, 0))->expr);
    EXPECT_STREQ(text(upper->table), "ABC");
    EXPECT_STREQ(text(upper->column), "Def");
    // Brackets set a flag of their own, separate from the one for double quotes, so the two ways
    // of quoting a name can be told apart later.
    EXPECT_EQ(upper->column->bracketed, 1);
}

// Checks how each join spelling is reduced to the same few fields. The OUTER keyword makes no
// difference after LEFT, and both the {oj ...} escape and parentheses disappear, leaving just the
// join.
TEST_F(Parse, Joins) {
    struct Case {
        const char* from;
        int natural, side, inner_outer;
        bool on, using_columns;
    };
    // Inner and natural joins also carry JOIN_SIDE_LEFT, so side says nothing about whether a join
    // is outer. Code must look at inner_outer for that.
    const Case cases[] = {
        {"a JOIN b ON a.k = b.k", 0, JOIN_SIDE_LEFT, JOIN_INNER, true, false},
        {"a INNER JOIN b USING (k)", 0, JOIN_SIDE_LEFT, JOIN_INNER, false, true},
        {"a LEFT JOIN b ON a.k = b.k", 0, JOIN_SIDE_LEFT, JOIN_OUTER, true, false},
        {"a LEFT OUTER JOIN b ON a.k = b.k", 0, JOIN_SIDE_LEFT, JOIN_OUTER, true, false},
        {"a RIGHT JOIN b ON a.k = b.k", 0, JOIN_SIDE_RIGHT, JOIN_OUTER, true, false},
        {"a FULL OUTER JOIN b ON a.k = b.k", 0, JOIN_SIDE_FULL, JOIN_OUTER, true, false},
        {"a NATURAL JOIN b", 1, JOIN_SIDE_LEFT, JOIN_INNER, false, false},
        {"{oj a LEFT OUTER JOIN b ON a.k = b.k}", 0, JOIN_SIDE_LEFT, JOIN_OUTER, true, false},
        {"(a JOIN b ON a.k = b.k)", 0, JOIN_SIDE_LEFT, JOIN_INNER, true, false},
    };
    for (const Case& c : cases) {
        std::string sql = std::string("SELECT x FROM ") + c.from;
        FromItemNode* f = as<FromItemNode>(item(select(sql.c_str())->from, 0));
        // A plain table also gives a FROM item, but without a join, so this is checked before the
        // join is read.
        ASSERT_TRUE(f && f->join) << c.from;
        JoinedTableNode* j = f->join;
        EXPECT_EQ(j->natural, c.natural) << c.from;
        EXPECT_EQ(j->side, c.side) << c.from;
        EXPECT_EQ(j->inner_outer, c.inner_outer) << c.from;
        // At most one of on and using_columns is set, and a natural join has neither. Code that
        // reads the condition must allow for null in both.
        EXPECT_EQ(j->on != nullptr, c.on) << c.from;
        EXPECT_EQ(j->using_columns != nullptr, c.using_columns) << c.from;
        EXPECT_STREQ(text(j->left->table->table), "a") << c.from;
        EXPECT_STREQ(text(j->right->table->table), "b") << c.from;
    }
    // A chain groups from the left; a join written before its left
    // operand's condition nests on the right.
    JoinedTableNode* left = as<FromItemNode>(item(select("SELECT x FROM a JOIN b ON p = 1 JOIN c ON q = 2")->from, 0))->join;
    // The chain is read as (a JOIN b ON p = 1) JOIN c ON q = 2: the outer join has another join on
    // its left and the plain table c on its right.
    EXPECT_TRUE(left->left->join);
    EXPECT_STREQ(text(left->right->table->table), "c");
    // Here the first ON closes the inner join, giving a JOIN (b JOIN c ON p = 1) ON q = 2.
    JoinedTableNode* right = as<FromItemNode>(item(select("SELECT x FROM a JOIN b JOIN c ON p = 1 ON q = 2")->from, 0))->join;
    EXPECT_STREQ(text(right->left->table->table), "a");
    EXPECT_TRUE(right->right->join);
    // A subquery in FROM fills derived, with its AS name in correlation.
    FromItemNode* derived = as<FromItemNode>(item(select("SELECT x FROM (SELECT y FROM u) AS d")->from, 0));
    EXPECT_TRUE(derived->derived);
    EXPECT_STREQ(text(derived->correlation), "d");
}

// The parser leaves no NOT node in the tree. It moves each NOT down to the comparisons, swapping
// AND with OR and turning every comparison into its opposite, or sets negated on predicates such
// as LIKE and EXISTS.
TEST_F(Parse, ConditionsAndNotPushDown) {
    struct Case {
        const char* condition;
        const char* shape;
    };
    // Chains of AND or OR group from the right, so a AND b AND c is a AND (b AND c), while a - b -
    // c groups from the left as (a - b) - c. BETWEEN becomes two comparisons, and its negation
    // turns 1 AND 2 into x < 1 OR x > 2.
    const Case cases[] = {
        {"a = 1 AND b = 2 OR c = 3", "(((a = 1) AND (b = 2)) OR (c = 3))"},
        {"a = 1 OR b = 2 AND c = 3 OR d = 4", "((a = 1) OR (((b = 2) AND (c = 3)) OR (d = 4)))"},
        {"a = 1 AND b = 2 AND c = 3", "((a = 1) AND ((b = 2) AND (c = 3)))"},
        {"NOT (a = 1 AND b > 2)", "((a <> 1) OR (b <= 2))"},
        {"NOT x BETWEEN 1 AND 2", "((x < 1) OR (x > 2))"},
        {"x NOT BETWEEN 1 AND 2", "((x < 1) OR (x > 2))"},
        {"x BETWEEN 1 AND 2", "((x >= 1) AND (x <= 2))"},
        {"NOT (NOT a = 1 OR b <= 2)", "((a = 1) AND (b > 2))"},
        {"NOT (a LIKE 'x' OR b IN (1) OR c IS NULL)", "(notlike a AND (notin b AND notnull c))"},
        {"NOT EXISTS (SELECT 1 FROM u)", "notexists"},
        {"NOT a = ANY (SELECT 1 FROM u)", "notquantified"},
        {"(a, b) OVERLAPS (c, d)", "(((a >= c) AND (a <= c)) AND ((b >= d) AND (b <= d)))"},
        {"((a = 1))", "(a = 1)"},
        {"(a) = 1", "(a = 1)"},
        {"(a + 1) * 2 = 3", "(((a + 1) * 2) = 3)"},
        {"a - b - c = -d", "(((a - b) - c) = (neg d))"},
    };
    for (const Case& c : cases) {
        std::string sql = std::string("SELECT 1 FROM t WHERE ") + c.condition;
        EXPECT_EQ(shape(where(sql.c_str())), c.shape) << c.condition;
    }
    // The push-down leaves CASE conditions and function arguments alone.
    OperatorNode* cmp = op(where("SELECT 1 FROM t WHERE NOT (a = CASE WHEN b = 1 THEN 1 END)"));
    // Only the outer = is turned into <>. The condition inside CASE decides which value is chosen,
    // so reversing it as well would change the result of the expression.
    EXPECT_EQ(cmp->op, OP_NOT_EQUAL);
    WhenNode* when = as<WhenNode>(item(as<CaseNode>(cmp->right)->whens, 0));
    EXPECT_EQ(shape(when->condition), "(b = 1)");
    // IIF is built as a CASE whose first WHEN holds the condition, so the same rule is checked
    // through the other spelling.
    OperatorNode* iif = op(where("SELECT 1 FROM t WHERE NOT (a = IIF(b > 1, 1, 0))"));
    WhenNode* iif_when = as<WhenNode>(item(as<CaseNode>(iif->right)->whens, 0));
    EXPECT_EQ(shape(iif_when->condition), "(b > 1)");
    // BETWEEN shares its tested operand between both comparisons.
    OperatorNode* between = op(where("SELECT 1 FROM t WHERE x + 1 BETWEEN 1 AND 2"));
    // The pointers are compared, not the contents: x + 1 is a single node with two parents. The
    // result is therefore not a strict tree, and code that changes nodes in place while walking it
    // reaches this one twice.
    EXPECT_EQ(op(between->left)->left, op(between->right)->left);
}

// An item of an IN list parses as the same expression standing alone,
// whether it is a lone literal or a literal that begins a longer one.
TEST_F(Parse, InListItemsAreTheirExpressions) {
    // Held in a std::function so that the lambda can call itself. Unlike shape() it prints strings
    // and value types, which is needed to tell the list items apart, and it prints operators by
    // number.
    std::function<std::string(Node*)> describe = [&](Node* n) -> std::string {
        if (n && n->kind == PN_OPERATOR) {
            OperatorNode* o = as<OperatorNode>(n);
            return "(" + (o->left ? describe(o->left) + " " : "") + std::to_string(o->op) + " " + describe(o->right) +
                   ")";
        }
        // Columns, markers and missing nodes go to shape(), which prints a column by name and a
        // marker by its kind number.
        if (!n || n->kind != PN_VALUE) return shape(n);
        const Value* v = as<Value>(n);
        switch (v->type) {
        // The stored length decides how much text is read, so a wrong length shows up as a
        // difference. An empty literal prints as two quotes.
        case VT_STRING: return "'" + std::string(v->data.text, static_cast<size_t>(v->length)) + "'";
        case VT_INTEGER: return std::to_string(v->data.integer);
        // Other types are compared by type number only; a difference between two values of the
        // same type would not show here.
        default: return "value of type " + std::to_string(v->type);
        }
    };
    // Mixes literals that end at the comma with literals that continue into an operator, such as
    // 'b' || 'c' and 7 - 8 * 9. The neighbours matter too, as all items are parsed in one list.
    const std::vector<const char*> items = {"1",          "'a'",   "'it''s'", "1234567", "1.5",       "2 + 3",
                                            "'b' || 'c'", "4 * x", "-5",      "(6)",     "7 - 8 * 9", "''",
                                            "12.",        "x",     "?",       "999999",  "1000000",   "'z'"};
    std::string list;
    for (const char* i : items) list += (list.empty() ? "" : ", ") + std::string(i);
    for (const bool negated : {false, true}) {
        const std::string sql = std::string("SELECT 1 FROM t WHERE a ") + (negated ? "NOT IN (" : "IN (") + list + ")";
        Node* w = where(sql.c_str());
        // Stops here if the IN node is missing, because everything below reads its value list.
        ASSERT_TRUE(w && w->kind == PN_IN) << sql;
        InNode* in = as<InNode>(w);
        EXPECT_EQ(in->negated != 0, negated);
        ASSERT_EQ(count(in->values), static_cast<int>(items.size()));
        for (size_t i = 0; i < items.size(); ++i) {
            const std::string alone = std::string("SELECT ") + items[i] + " FROM t";
            // Parses again while the IN list from the earlier parse is still in use. That works
            // because both trees stay on the fixture's memory handle.
            const std::string expected = describe(first_item(alone.c_str()));
            EXPECT_EQ(describe(item(in->values, static_cast<int>(i))), expected) << items[i];
        }
    }
    // Missing, trailing and leading commas, two strings side by side and an unclosed list. Each
    // has to fail instead of being joined up or skipped.
    const char* const bad[] = {"a IN (1 2)", "a IN (1,)", "a IN (, 1)", "a IN ('a' 'b')", "a IN (1"};
    for (const char* c : bad) {
        const std::string sql = std::string("SELECT 1 FROM t WHERE ") + c;
        EXPECT_EQ(parse(sql.c_str()), PARSE_SYNTAX) << c;
    }
}

// One function can be reached through two syntaxes with different trees. SUBSTRING in the {fn}
// escape has id 60 and three entries in args, while SUBSTRING(s FROM 1 FOR 2) has its own SQL-92
// id and keeps its parts in operand fields.
TEST_F(Parse, FunctionCalls) {
    struct Case {
        const char* expr;
        int32_t id;
        int args; // -1: an SQL-92 form with operands
    };
    // Several spellings share one id: LEFT$ and the escaped LEFT are both 31, and curtime() and
    // the escaped CURRENT_TIME(3) are both 15, differing only in their argument count.
    const Case cases[] = {
        {"{fn SUBSTRING(s, 1, 2)}", 60, 3},
        {"SUBSTRING(s FROM 1 FOR 2)", FN_SQL92_SUBSTRING, -1},
        {"{fn LEFT(s, 1)}", 31, 2},
        {"LEFT$(s, 3)", 31, 2},
        {"RIGHT$(s, 3)", 51, 2},
        {"CHAR(65)", 8, 1},
        {"MONTH(d)", 39, 1},
        {"{fn CURDATE()}", 14, 0},
        {"curtime()", 15, 0},
        {"{fn CURRENT_TIME(3)}", 15, 1},
        {"{fn LOCATE('a', s)}", 33, 2},
        {"EXTRACT(YEAR FROM d)", 25, 2},
        {"EXTRACT(day FROM d)", 25, 2},
        {"{fn TIMESTAMPADD(SQL_TSI_DAY, 1, d)}", 62, 3},
        {"{fn POSITION('a' IN s)}", 44, 2},
        {"POSITION('a' IN s)", FN_SQL92_POSITION, -1},
        {"CHARACTER_LENGTH(s)", FN_SQL92_CHARACTER_LENGTH, -1},
        {"TRIM(LEADING 'x' FROM s)", FN_SQL92_TRIM, -1},
        {"LOWER(s)", FN_SQL92_LOWER, -1},
    };
    for (const Case& c : cases) {
        std::string sql = std::string("SELECT ") + c.expr + " FROM t";
        Node* n = first_item(sql.c_str());
        ASSERT_TRUE(n && n->kind == PN_FUNCTION) << c.expr;
        FunctionNode* f = as<FunctionNode>(n);
        EXPECT_EQ(f->id, c.id) << c.expr;
        // The SQL-92 forms are checked through operand1 instead, because their parts are not in
        // the argument list.
        if (c.args >= 0) {
            EXPECT_EQ(count(f->args), c.args) << c.expr;
        } else {
            EXPECT_NE(f->operand1, nullptr) << c.expr;
        }
        // Compares pointers: the node must refer to the very entry that function_entry() gives for
        // its id.
        EXPECT_EQ(f->entry, function_entry(c.id)) << c.expr;
    }
    FunctionNode* extract = as<FunctionNode>(first_item("SELECT EXTRACT(day FROM d) FROM t"));
    // The field keyword of EXTRACT is turned into an integer and becomes the first argument, which
    // is why EXTRACT counts two arguments. DAY is 2.
    EXPECT_EQ(as<Value>(item(extract->args, 0))->data.integer, 2);
    FunctionNode* substring = as<FunctionNode>(first_item("SELECT SUBSTRING(s FROM 1 FOR 2) FROM t"));
    EXPECT_NE(substring->operand3, nullptr);
    // For TRIM, operand1 is a TrimNode carrying the mode, the character and the rest, not the
    // string expression directly.
    TrimNode* trim = as<TrimNode>(as<FunctionNode>(first_item("SELECT TRIM(TRAILING 'x' FROM s) FROM t"))->operand1);
    EXPECT_EQ(trim->mode, 2);
    EXPECT_NE(trim->character, nullptr);
    CastNode* convert = as<CastNode>(first_item("SELECT CONVERT(x, SQL_INTEGER) FROM t"));
    // CONVERT gives the same node kind as CAST, so later code has one form to handle. ASSERT
    // guards the read of target that follows.
    ASSERT_EQ(convert->kind, PN_CAST);
    EXPECT_EQ(convert->target->sql_type, SQL_INTEGER);
    // SQL_VARCHAR in CONVERT has no place for a length, so the parser fills in 254.
    EXPECT_EQ(as<CastNode>(first_item("SELECT {fn CONVERT(x, SQL_VARCHAR)} FROM t"))->target->length, 254);
}

TEST_F(Parse, SetFunctionsCaseAndMarkers) {
    SetFunctionNode* all = as<SetFunctionNode>(first_item("SELECT COUNT(*) FROM t"));
    // COUNT(*) has a function code of its own, so it need not be recognised by a missing argument.
    EXPECT_EQ(all->function, SF_COUNT_ALL);
    SetFunctionNode* distinct = as<SetFunctionNode>(first_item("SELECT SUM(DISTINCT t.a) FROM t"));
    EXPECT_EQ(distinct->function, SF_SUM);
    EXPECT_EQ(distinct->distinct, 1);
    // With DISTINCT the column is stored in distinct_column and argument stays null. Code that
    // only looks at argument would find nothing to sum.
    EXPECT_STREQ(text(distinct->distinct_column->column), "a");
    EXPECT_EQ(distinct->argument, nullptr);
    EXPECT_EQ(as<SetFunctionNode>(first_item("SELECT LAST(a) FROM t"))->function, SF_LAST);

    CaseNode* iif = as<CaseNode>(first_item("SELECT IIF(a, 1, 2) FROM t"));
    // A first argument that is not a condition is made into one by comparing it with zero, so
    // IIF(a, 1, 2) tests a <> 0.
    EXPECT_EQ(shape(as<WhenNode>(item(iif->whens, 0))->condition), "(a <> 0)");
    CaseNode* simple = as<CaseNode>(first_item("SELECT CASE a WHEN 1 THEN 2 WHEN 3 THEN 4 ELSE 5 END FROM t"));
    // The tested value of a simple CASE stays in operand and is not copied into each WHEN. ELSE is
    // not counted among the whens.
    EXPECT_NE(simple->operand, nullptr);
    EXPECT_EQ(count(simple->whens), 2);

    SelectNode* s = select("SELECT ? FROM t WHERE a = ? AND b IN (?, ?)");
    // Markers are numbered from 0 in the order of the text, across all clauses: the select list
    // has 0, the comparison 1 and the IN list 2 and 3.
    EXPECT_EQ(context->marker_count, 4);
    EXPECT_EQ(as<ParamMarkerNode>(as<SelectItemNode>(item(s->items, 0))->expr)->ordinal, 0);
    InNode* in = as<InNode>(op(s->where)->right);
    EXPECT_EQ(as<ParamMarkerNode>(item(in->values, 1))->ordinal, 3);
}

// Each type is reduced to an ODBC type code and four numbers. CHAR without a length gets 1, types
// that take no length get 0, and TEXT changes from a long type to SQL_VARCHAR once a length is
// given.
TEST_F(Parse, DataTypes) {
    struct Case {
        const char* type;
        // is_signed is 1 unless UNSIGNED is written, even for types such as CHAR where it has no
        // use. For INTERVAL DAY(4) TO SECOND(3), length holds the 4 and fraction the 3.
        int32_t sql_type, length, fraction, is_signed, auto_number;
    };
    const Case cases[] = {
        {"CHAR", SQL_CHAR, 1, 0, 1, 0},
        {"CHARACTER(10)", SQL_CHAR, 10, 0, 1, 0},
        {"CHAR VARYING(5)", SQL_VARCHAR, 5, 0, 1, 0},
        {"VARCHAR(20)", SQL_VARCHAR, 20, 0, 1, 0},
        {"TEXT", SQL_LONGVARCHAR, 0, 0, 1, 0},
        {"TEXT(9)", SQL_VARCHAR, 9, 0, 1, 0},
        {"LONG CHARACTER VARYING", SQL_LONGVARCHAR, 0, 0, 1, 0},
        {"MEMO", SQL_LONGVARCHAR, 0, 0, 1, 0},
        {"NATIONAL CHAR", SQL_WCHAR, 1, 0, 1, 0},
        {"NATIONAL VARCHAR(3)", SQL_WVARCHAR, 3, 0, 1, 0},
        {"LONG NATIONAL CHARACTER VARYING", SQL_WLONGVARCHAR, 0, 0, 1, 0},
        {"INT UNSIGNED", SQL_INTEGER, 0, 0, 0, 0},
        {"MIDDLEINT SIGNED", SQL_SMALLINT, 0, 0, 1, 0},
        {"BYTE", SQL_TINYINT, 0, 0, 1, 0},
        {"COUNTER", SQL_INTEGER, 0, 0, 1, 1},
        {"AUTOINCREMENT UNSIGNED", SQL_INTEGER, 0, 0, 0, 1},
        {"FLOAT(7)", SQL_FLOAT, 7, 0, 1, 0},
        {"DOUBLE PRECISION", SQL_DOUBLE, 0, 0, 1, 0},
        {"VARBINARY(8)", SQL_VARBINARY, 8, 0, 1, 0},
        {"IMAGE", SQL_LONGVARBINARY, 0, 0, 1, 0},
        {"TIME(3)", SQL_TYPE_TIME, 3, 0, 1, 0},
        {"DATETIME", SQL_TYPE_TIMESTAMP, 0, 0, 1, 0},
        {"INTERVAL DAY TO SECOND", SQL_INTERVAL_DAY_TO_SECOND, 0, 0, 1, 0},
        {"INTERVAL DAY(4) TO SECOND(3)", SQL_INTERVAL_DAY_TO_SECOND, 4, 3, 1, 0},
        {"INTERVAL YEAR TO MONTH(3)", SQL_INTERVAL_YEAR_TO_MONTH, 3, 0, 1, 0},
        {"INTERVAL HOUR(2) TO MINUTE", SQL_INTERVAL_HOUR_TO_MINUTE, 2, 0, 1, 0},
        {"INTERVAL MONTH", SQL_INTERVAL_MONTH, 0, 0, 1, 0},
        {"INTERVAL SECOND(5, 2)", SQL_INTERVAL_SECOND, 0, 0, 1, 0},
    };
    for (const Case& c : cases) {
        // The type sits between a column name and another column, so a type that took too few or
        // too many tokens would break the rest of the statement.
        std::string sql = std::string("CREATE TABLE t (a ") + c.type + ", day INT)";
        Node* n = statement(sql.c_str());
        ASSERT_TRUE(n) << c.type;
        ListNode* elements = as<CreateTableNode>(n)->elements;
        DataTypeNode* d = as<TableElementNode>(item(elements, 0))->column->type;
        // Comparing vectors puts all five numbers in one failure message.
        EXPECT_EQ(std::vector<int32_t>({d->sql_type, d->length, d->fraction, d->is_signed, d->auto_number}),
                  std::vector<int32_t>({c.sql_type, c.length, c.fraction, c.is_signed, c.auto_number}))
            << c.type;
        // DAY names a column again once the interval type is over.
        EXPECT_STREQ(text(as<TableElementNode>(item(elements, 1))->column->name), "day") << c.type;
    }
    DataTypeNode* decimal = as<CastNode>(first_item("SELECT CAST(x AS DECIMAL(10, 2)) FROM t"))->target;
    // DECIMAL keeps its two numbers in a separate precision node, not in the length and fraction
    // fields used by the types above.
    EXPECT_EQ(decimal->precision->precision, 10);
    EXPECT_EQ(decimal->precision->scale, 2);
}

// Checks first that each statement form gets its own node kind. WHERE CURRENT OF and FOR UPDATE
// change the kind, while ORDER BY or parentheses around a query do not.
TEST_F(Parse, StatementForms) {
    struct Case {
        const char* sql;
        int32_t kind;
    };
    const Case cases[] = {
        {"ALTER TABLE t ADD COLUMN a INT", PN_ALTER_ADD},
        {"ALTER TABLE t DROP a RESTRICT", PN_ALTER_DROP},
        {"CREATE UNIQUE INDEX i ON t (a DESC) ON KEY (1)", PN_CREATE_INDEX},
        {"CREATE TABLE t AS c (a INT PRIMARY KEY ON KEY (1) AS x (y = 1, z))", PN_CREATE_TABLE},
        {"CREATE VIEW v AS SELECT a FROM t UNION SELECT b FROM u", PN_CREATE_VIEW},
        {"DELETE FROM t WHERE CURRENT OF c", PN_DELETE_CURSOR},
        {"DELETE FROM t", PN_DELETE},
        {"DROP INDEX i ON t", PN_DROP_INDEX},
        {"DROP TABLE t", PN_DROP_TABLE},
        {"DROP VIEW v", PN_DROP_VIEW},
        {"GRANT ALL PRIVILEGES ON TABLE t TO PUBLIC", PN_GRANT},
        {"INSERT INTO t VALUES (1)", PN_INSERT},
        {"REVOKE SELECT ON t FROM u", PN_REVOKE},
        {"SELECT a FROM t ORDER BY a", PN_QUERY_STATEMENT},
        {"(SELECT a FROM t)", PN_QUERY_STATEMENT},
        {"SELECT a FROM t FOR UPDATE OF a", PN_SELECT_FOR_UPDATE},
        {"UPDATE t SET a = 1 WHERE CURRENT OF c", PN_UPDATE_CURSOR},
        {"UPDATE t SET a = 1", PN_UPDATE},
        {"{call p(1)}", PN_CALL},
        {"COMMIT", PN_COMMIT},
        {"ROLLBACK", PN_ROLLBACK},
        {"CREATE USER u", PN_CREATE_USER},
        {"DROP USER u", PN_DROP_USER},
    };
    for (const Case& c : cases) {
        Node* n = statement(c.sql);
        ASSERT_NE(n, nullptr) << c.sql;
        EXPECT_EQ(n->kind, c.kind) << c.sql;
    }
    CallNode* call = as<CallNode>(statement("{?=call dbo.p(, 2)}"));
    EXPECT_EQ(call->form, 0);
    EXPECT_NE(call->return_marker, nullptr);
    EXPECT_EQ(count(call->arguments), 2);
    // An omitted argument is a list element holding null. It still counts, so the 2 after it keeps
    // its position as the second argument.
    EXPECT_EQ(item(call->arguments, 0), nullptr);
    EXPECT_STREQ(text(call->procedure->schema), "dbo");
    ColumnConstraintNode* dflt = as<ColumnConstraintNode>(
        item(as<TableElementNode>(item(as<CreateTableNode>(statement("CREATE TABLE t (a INT DEFAULT -5)"))->elements, 0))
                 ->column->constraints,
             0));
    EXPECT_EQ(dflt->constraint, CC_DEFAULT);
    // The minus sign is not folded into the literal: the default is a negate operator over 5, and
    // code reading defaults has to handle that.
    EXPECT_EQ(op(dflt->default_value)->op, OP_NEGATE);
    QueryExprNode* unions = as<QueryStatementNode>(statement("SELECT a FROM t UNION SELECT b FROM u UNION ALL SELECT c FROM v"))->query;
    EXPECT_TRUE(unions->left->query_specification);
    EXPECT_FALSE(unions->right->query_specification); // A UNION (B UNION ALL C)
    // The flag belongs to the node that joins B and C, so ALL applies to the second UNION only.
    EXPECT_EQ(unions->right->union_all, 1);
    DeleteNode* del = as<DeleteNode>(statement("DELETE FROM t WHERE CURRENT DATE > d"));
    // After WHERE, the word CURRENT can begin either CURRENT OF or an expression such as CURRENT
    // DATE. This text must give an ordinary delete with a comparison.
    EXPECT_EQ(op(del->where)->op, OP_GREATER);
}

TEST_F(Parse, ExtraJoinPredicatesAreAddedToEverySelect) {
    // The braces clear all members, so name parts that are not set below stay null. In each name
    // array index 3 is the column and index 2 its table.
    ExtraPredicate extra{};
    extra.left[2] = "t";
    extra.left[3] = "a";
    extra.left_position = 1;
    extra.op = OP_EQUAL;
    extra.right[3] = "b";
    extra.right_position = 2;
    ExtraPredicate* extras[] = {&extra};
    context = parse_context_new(mem);
    // Takes the number of predicates and an array of pointers to them, where the fixture's parse()
    // passes 0 and null.
    ASSERT_EQ(sql_parse(context, "SELECT 1 FROM t x, u WHERE c = 1", 1, extras, 0), PARSE_OK);
    Node* where = as<QueryStatementNode>(item(context->root, 0))->query->query_specification->select->where;
    // The extra comparison is added on the right of an AND, with the condition from the text kept
    // unchanged on the left.
    EXPECT_EQ(shape(where), "((c = 1) AND (a = b))");
    // The FROM item's correlation name stands for the table.
    EXPECT_STREQ(text(as<ColumnRefNode>(op(op(where)->right)->left)->table), "x");
}

// PARSE_SYNTAX is for text that does not fit the grammar, PARSE_ACTION for text that fits but is
// refused while its node is built, such as an unknown function or the date 2001-02-30. Both must
// give the exact message and no tree.
TEST_F(Parse, Errors) {
    struct Case {
        // A std::string, because the last case is put together at run time.
        std::string sql;
        int result;
        std::string message;
    };
    // The quoted token is the last one read, which can come after the cause, as with FROM for the
    // oversized numeric literal; at the end of the text it is empty. In the last case the name is
    // cut to 225 characters: 22 before it, 225 and 8 after it make a message of 255.
    const Case cases[] = {
        {"SELECT a FROM t WHERE c", PARSE_SYNTAX, "syntax error near ''"},
        {"SELECT a FROM t WHERE TRUE", PARSE_SYNTAX, "syntax error near ''"},
        {"SELECT a FROM t WHERE a = 1 AND b", PARSE_SYNTAX, "syntax error near ''"},
        {"SELECT FROM t", PARSE_SYNTAX, "syntax error near 'FROM'"},
        {"SELECT a FROM t WHERE NOT NOT a = 1", PARSE_SYNTAX, "syntax error near 'NOT'"},
        {"SELECT TOP 5 DISTINCT a FROM t", PARSE_SYNTAX, "syntax error near 'DISTINCT'"},
        {"SELECT SUBSTRING(s, 1, 2) FROM t", PARSE_SYNTAX, "syntax error near ','"},
        {"SELECT * FROM t WHERE EXISTS (SELECT a FROM t UNION SELECT b FROM u)", PARSE_SYNTAX, "syntax error near 'UNION'"},
        {"CREATE TABLE t (a INT DEFAULT b)", PARSE_SYNTAX, "syntax error near 'b'"},
        {"SELECT a != b FROM t", PARSE_SYNTAX, "syntax error near '!'"},
        {"SELECT (a = 1) FROM t", PARSE_SYNTAX, "syntax error near '='"},
        // A subquery is a value only on the right of a comparison.
        {"SELECT (SELECT a FROM u) FROM t", PARSE_SYNTAX, "syntax error near 'SELECT'"},
        {"SELECT a FROM t ORDER BY (SELECT a FROM u)", PARSE_SYNTAX, "syntax error near 'SELECT'"},
        {"SELECT a FROM t WHERE (SELECT a FROM u) = 1", PARSE_SYNTAX, "syntax error near 'SELECT'"},
        {"SELECT * FROM (t)", PARSE_SYNTAX, "syntax error near ')'"},
        {"SELECT a FROM t WHERE t.* = 1", PARSE_ACTION, "Wildcard not allowed here near '*'"},
        {"SELECT CONVERT(x, 'SQL_INTEGER') FROM t", PARSE_ACTION,
         "Second arg to CONVERT must be a SQL Date type, ie 'SQL_DATE' near ')'"},
        {"SELECT CONVERT(x, sql_integer) FROM t", PARSE_ACTION, "unexpected target type sql_integer in CONVERT near ')'"},
        {"SELECT LEFT(s) FROM t", PARSE_ACTION, "incorrect number of arguments to LEFT(), 2 expected, 1 found near ')'"},
        {"SELECT nosuch(1) FROM t", PARSE_ACTION, "unknown function name nosuch near ')'"},
        {"SELECT COUNT(DISTINCT a + 1) FROM t", PARSE_ACTION,
         "Column name expected in COUNT( DISTINCT ), expression found near ')'"},
        {"SELECT AVG(DISTINCT 1) FROM t", PARSE_ACTION,
         "Column name expected in AVG( DISTINCT ), expression found near ')'"},
        {"SELECT 1 FROM t WHERE (1, 2) OVERLAPS (3)", PARSE_ACTION,
         "unmatched value count with OVERLAPS predicate near ')'"},
        {"SELECT {d '2001-13-45'} FROM t", PARSE_ACTION, "Invalid DATE literal near ''2001-13-45''"},
        {"SELECT DATE '2001-02-30' FROM t", PARSE_ACTION, "Invalid DATE literal near ''2001-02-30''"},
        {"SELECT {t '24:00:00'} FROM t", PARSE_ACTION, "Invalid TIME literal near ''24:00:00''"},
        {"SELECT {ts '2001-02-03'} FROM t", PARSE_ACTION, "Invalid TIMESTAMP literal near ''2001-02-03''"},
        {"SELECT #2001/02/30# FROM t", PARSE_ACTION, "Invalid TIMESTAMP literal near '#2001/02/30#'"},
        {"SELECT INTERVAL '1 25' DAY TO HOUR FROM t", PARSE_ACTION, "Invalid INTERVAL literal near 'HOUR'"},
        {"SELECT B'' FROM t", PARSE_ACTION, "Invalid BIT literal near 'B'''"},
        {"SELECT 1E999 FROM t", PARSE_ACTION, "Invalid FLOAT literal near '1E999'"},
        {"SELECT 340282366920938463463374607431768211456 FROM t", PARSE_ACTION, "Invalid NUMERIC literal near 'FROM'"},
        {"SELECT TOP 2147483648 a FROM t", PARSE_ACTION, "numeric value out of range near '2147483648'"},
        {"CREATE TABLE t (a CHAR(99999999999))", PARSE_ACTION, "numeric value out of range near '99999999999'"},
        {std::string("SELECT ") + std::string(300, 'f') + "(1) FROM t", PARSE_ACTION,
         "unknown function name " + std::string(300, 'f').substr(0, 225) + " near ''"},
    };
    for (const Case& c : cases) {
        int rc = parse(c.sql.c_str());
        EXPECT_EQ(rc, c.result) << c.sql;
        EXPECT_EQ(parse_error_text(context), c.message) << c.sql;
        // Holds for errors found late in the text too, when part of the tree had already been
        // built.
        EXPECT_EQ(context->root, nullptr) << c.sql;
    }
}

TEST_F(Parse, TheCallersTextIsNeverWritten) {
    // Has tabs and a newline both between tokens and inside a literal, plus trailing separators
    // and spaces. A parser that tidied any of these in place would change the string.
    std::string sql = "SELECT 'a\tb', c\tFROM t;\n;  ";
    const std::string before = sql;
    SelectNode* s = select(sql.c_str());
    // Compared before the tree is looked at, so a change to the text is reported even if the parse
    // itself failed.
    EXPECT_EQ(sql, before);
    ASSERT_NE(s, nullptr);
    // Control characters inside a string literal are part of its value.
    EXPECT_STREQ(as<Value>(as<SelectItemNode>(item(s->items, 0))->expr)->data.text, "a\tb");
}

TEST_F(Parse, LongestTextAllowed) {
    const size_t limit = PARSE_TEXT_LIMIT;
    // The fixed text around the literal is 16 characters, 8 for SELECT with the opening quote and
    // 8 for the closing quote with FROM t, so the whole comes to exactly the limit.
    std::string sql = "SELECT '" + std::string(limit - 16, 'x') + "' FROM t";
    ASSERT_EQ(sql.size(), limit);
    EXPECT_EQ(parse(sql.c_str()), PARSE_OK) << parse_error_text(context);
    // One blank is enough to go over, as the length is taken from the whole text, spaces included.
    sql.insert(sql.begin(), ' ');
    // A text that is too long is reported as a syntax error, not as PARSE_EXHAUSTED, and its
    // message has no token after it.
    EXPECT_EQ(parse(sql.c_str()), PARSE_SYNTAX);
    EXPECT_STREQ(parse_error_text(context), "Parser limit exceeded (length)");
    EXPECT_EQ(context->root, nullptr);
}

// Carries one parse into a thread and back: sql goes in, result and message come out. The creator
// must keep it alive until the thread is joined.
struct DeepParse {
    std::string sql;
    // Stays in place if the parse never ran.
    int result = -99;
    std::string message;
};

// Has the signature pthread_create needs, but is also called directly where the stack size does
// not matter. It owns its memory handle, so it can run on any thread.
void* run_deep_parse(void* argument) {
    DeepParse* job = static_cast<DeepParse*>(argument);
    mem_handle* mem = tv_mem_alloc_handle(nullptr);
    ParseContext* context = parse_context_new(mem);
    job->result = sql_parse(context, job->sql.c_str(), 0, nullptr, 0);
    // Copied into a std::string before the handle is released, so the message does not depend on
    // the context's memory.
    job->message = parse_error_text(context);
    tv_mem_release_handle(mem);
    return nullptr;
}

// Deep texts are refused, never followed down to a stack overflow: run on a
// thread with a small stack (larger under the sanitizers, whose frames are).
TEST(ParseLimits, DeepNestingIsRefusedOnASmallStack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const size_t stack = 8u << 20;
#else
    // 256 KiB. Shared among 100000 levels that is less than 3 bytes each, so a parser that
    // followed the nesting all the way down could not fit.
    const size_t stack = 256u << 10;
#endif
    const int n = 100000;
    std::string terms = "SELECT 1";
    // This becomes the longest text, 27 characters plus 100000 times 9, or 900027. It has to stay
    // below PARSE_TEXT_LIMIT, because a refusal for length would give PARSE_SYNTAX instead of the
    // result expected below.
    std::string ors = "SELECT 1 FROM t WHERE a = 1";
    for (int i = 0; i < n; ++i) {
        terms += "+1";
        ors += " OR a = 1";
    }
    std::string subqueries;
    // The parentheses are never closed, so the nesting limit must be met before the end of the
    // text is reached; otherwise this would be a plain syntax error.
    for (int i = 0; i < 20000; ++i) subqueries += "SELECT * FROM (";
    const std::vector<std::string> texts = {
        "SELECT " + std::string(n, '(') + "1" + std::string(n, ')') + " FROM t",
        "SELECT 1 FROM t WHERE " + std::string(n, '(') + "a = 1" + std::string(n, ')'),
        "SELECT " + std::string(n, '-'),
        terms,
        ors,
        subqueries,
    };
    for (const std::string& sql : texts) {
        DeepParse job;
        job.sql = sql;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, stack);
        pthread_t thread;
        ASSERT_EQ(pthread_create(&thread, &attr, run_deep_parse, &job), 0);
        // The job lives on this stack and is written by the thread, so the join has to come before
        // its result is read and before the loop moves on.
        pthread_join(thread, nullptr);
        pthread_attr_destroy(&attr);
        EXPECT_NE(job.result, PARSE_OK) << sql.substr(0, 40);
        // Character 7 is the first one after SELECT and a space. The row of minus signs is only
        // required not to parse; the other texts must give exactly the complexity error.
        if (sql[7] != '-') {
            EXPECT_EQ(job.result, PARSE_EXHAUSTED) << sql.substr(0, 40);
            // Finding the prefix at position 0 means the message starts with it. The token that
            // follows depends on where the parser gave up, so it is not compared.
            EXPECT_EQ(job.message.rfind("statement too complex near '", 0), 0u) << job.message;
        }
    }
    // Well within the limits, nesting parses.
    DeepParse ok;
    // 40 parentheses and, with the loop below, 901 OR terms. This shows that the refusals above
    // come from the depth and not from the form of the texts.
    ok.sql = "SELECT 1 FROM t WHERE " + std::string(40, '(') + "a = 1" + std::string(40, ')');
    for (int i = 0; i < 900; ++i) ok.sql += " OR a = 1";
    run_deep_parse(&ok);
    EXPECT_EQ(ok.result, PARSE_OK) << ok.message;
}

// The parser's limits as the README gives them: each text at its limit
// parses, one more level or term is refused as too complex.
TEST(ParseLimits, EachLimitAtItsNumber) {
    // The head already holds the first term, so the link is added n - 1 times: a limit of 1000
    // gives 999 links and 1000 terms.
    const auto chain = [](const std::string& head, const std::string& link, int n, const std::string& tail) {
        std::string s = head;
        for (int i = 1; i < n; ++i) s += link;
        return s + tail;
    };
    // Puts n copies of open before the inner text and n of close after it. For derived tables a
    // count of 99 therefore means 99 subqueries around the innermost SELECT, 100 SELECTs in all.
    const auto nested = [](const std::string& open, const std::string& inner, const std::string& close, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += open;
        s += inner;
        for (int i = 0; i < n; ++i) s += close;
        return s;
    };
    // Each case holds a function from a count to a text, so one row can produce both the text at
    // the limit and the text one past it. A change to a limit in the parser has to be made here as
    // well.
    const struct {
        const char* what;
        int limit;
        std::function<std::string(int)> text;
    } cases[] = {
        {"parentheses around an expression", 199,
         [&](int n) { return "SELECT " + nested("(", "1", ")", n) + " FROM t"; }},
        {"nested function calls", 199, [&](int n) { return "SELECT " + nested("ABS(", "a", ")", n) + " FROM t"; }},
        {"parentheses around a condition", 99,
         [&](int n) { return "SELECT 1 FROM t WHERE " + nested("(", "a = 1", ")", n); }},
        {"nested derived tables", 99, [&](int n) { return nested("SELECT * FROM (", "SELECT a FROM t", ") AS d", n); }},
        {"nested IN subqueries", 99,
         [&](int n) { return "SELECT a FROM t" + nested(" WHERE a IN (SELECT a FROM t", "", ")", n); }},
        {"terms of an OR chain", 1000, [&](int n) { return chain("SELECT 1 FROM t WHERE a = 1", " OR a = 1", n, ""); }},
        {"terms of an AND chain", 1000,
         [&](int n) { return chain("SELECT 1 FROM t WHERE a = 1", " AND a = 1", n, ""); }},
        {"terms of a sum", 1000, [&](int n) { return chain("SELECT 1", " + 1", n, " FROM t"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DeepParse at, past;
        at.sql = c.text(c.limit);
        past.sql = c.text(c.limit + 1);
        // Called directly, so both parses run on the test's own stack, and the refusal is expected
        // at the counted limit.
        run_deep_parse(&at);
        run_deep_parse(&past);
        EXPECT_EQ(at.result, PARSE_OK) << at.message;
        EXPECT_EQ(past.result, PARSE_EXHAUSTED);
        EXPECT_EQ(past.message.rfind("statement too complex near '", 0), 0u) << past.message;
    }
}

// Captures at the level of file descriptor 1, so that both buffered stdio output and direct writes
// would be seen.
TEST(ParseOutput, NothingIsWrittenToStandardOutput) {
    // Some of these texts are broken or end early, to take the parser through its error handling
    // as well as through names and literals with blanks in odd places.
    const char* texts[] = {"SELECT t. a FROM t", "SELECT \"q\". b, [r]. c FROM t", "SELECT 'x' FROM", "SELECT {fn x(}",
                           "SELECT INTERVAL  '1' DAY FROM t", "SELECT #"};
    // Empties the test program's own buffered output first; otherwise it could land in the capture
    // file and be counted as the parser's.
    std::fflush(stdout);
    char path[] = "/tmp/parse_stdout_XXXXXX";
    int capture = mkstemp(path);
    ASSERT_GE(capture, 0);
    // Keeps a second descriptor for the real standard output, which is needed to restore it after
    // the parses.
    int saved = dup(1);
    dup2(capture, 1);
    mem_handle* mem = tv_mem_alloc_handle(nullptr);
    for (const char* sql : texts) {
        ParseContext* context = parse_context_new(mem);
        // The result is ignored on purpose: whether a text parses does not matter here, only what
        // is printed.
        sql_parse(context, sql, 0, nullptr, 0);
    }
    tv_mem_release_handle(mem);
    // Must come before the descriptor is switched back. Anything the parser left in the stdio
    // buffer is pushed into the capture file here and so is counted.
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    // The offset of the end of the file is the number of bytes captured.
    off_t written = lseek(capture, 0, SEEK_END);
    close(capture);
    unlink(path);
    // Checked only after standard output is restored, so that a failure message reaches the real
    // output.
    EXPECT_EQ(written, 0);
}

// No parse state is shared: concurrent parses give their own trees.
TEST(ParseThreads, ConcurrentParsesAreIndependent) {
    std::vector<std::thread> threads;
    // One slot for each thread. The threads write to different elements, so no lock is needed.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop changes it while the threads
        // run. The vector is captured by reference and outlives them, as they are joined below.
        threads.emplace_back([t, &failures] {
            mem_handle* mem = tv_mem_alloc_handle(nullptr);
            for (int i = 0; i < 200; ++i) {
                // The name is unique to the thread and the round, for example c2_17, so a tree or
                // text mixed up with another thread's would be noticed.
                std::string column = "c" + std::to_string(t) + "_" + std::to_string(i);
                std::string sql = "SELECT " + column + " FROM t WHERE x = ? AND y = ?";
                ParseContext* context = parse_context_new(mem);
                // The count must be 2 in every round; a marker counter shared between parses would
                // drift away from it.
                if (sql_parse(context, sql.c_str(), 0, nullptr, 0) != PARSE_OK || context->marker_count != 2) {
                    ++failures[t];
                    continue;
                }
                SelectNode* s = static_cast<QueryStatementNode*>(ListData(ListFirst(context->root->list)))->query->query_specification->select;
                ColumnRefNode* c = as<ColumnRefNode>(static_cast<SelectItemNode*>(ListData(ListFirst(s->items->list)))->expr);
                if (column != c->column->text) ++failures[t];
                // Freed only after the comparison, since the column text is reached through this
                // context's tree. Freeing in each round also exercises releasing contexts while
                // other threads parse.
                parse_context_free(context);
            }
            tv_mem_release_handle(mem);
        });
    }
    // All threads must have finished before the counts are read.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

} // namespace
