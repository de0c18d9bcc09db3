// The execution services validation leans on: the walk over expression
// trees, LIKE pattern compilation and the CAST matrix.
#include "exec_services.h"
#include "sql92parse.h"
#include "typepromotion.h"
#include "validate.h"

#include <gtest/gtest.h>

#include <sqlext.h>

#include <string>
#include <vector>

namespace {

class ExecServices : public ::testing::Test {
protected:
    mem_handle* mem = nullptr;
    ParseContext* context = nullptr;
    void SetUp() override { mem = tv_mem_alloc_handle(nullptr); }
    void TearDown() override { tv_mem_release_handle(mem); }

    // The WHERE condition of "SELECT a FROM t WHERE <condition>".
    Node* condition(const std::string& text) {
        context = parse_context_new(mem);
        const std::string sql = "SELECT a FROM t WHERE " + text;
        EXPECT_EQ(sql_parse(context, sql.c_str(), 0, nullptr, 0), PARSE_OK) << sql;
        Node* statement = static_cast<Node*>(ListData(ListFirst(context->root->list)));
        return reinterpret_cast<QueryStatementNode*>(statement)->query->query_specification->select->where;
    }
};

std::string kind_name(int32_t kind) {
    switch (kind) {
    case PN_VALUE: return "value";
    case PN_OPERATOR: return "operator";
    case PN_IN: return "in";
    case PN_QUERY_SPEC: return "subquery";
    case PN_FUNCTION: return "function";
    case PN_LIKE: return "like";
    case PN_EXISTS: return "exists";
    default: return std::to_string(kind);
    }
}

// A column by its name, any other node by its kind.
void note_kind(Node* node, void* argument) {
    std::string* out = static_cast<std::string*>(argument);
    if (node->kind == PN_COLUMN_REF)
        *out += std::string(out->empty() ? "" : " ") + reinterpret_cast<ColumnRefNode*>(node)->column->text;
    else
        *out += std::string(out->empty() ? "" : " ") + kind_name(node->kind);
}

TEST_F(ExecServices, TheWalkVisitsOperandsFirstAndNeverEntersSubqueries) {
    struct walk {
        const char* condition;
        const char* visited;
    };
    const std::vector<walk> cases = {
        {"x = y + 1", "x y value operator operator"},
        {"x IN (SELECT b FROM u WHERE b = z)", "x in"},
        {"x IN (y, 2)", "x y value in"},
        {"x = (SELECT b FROM u)", "x subquery operator"},
        {"CASE WHEN x = 1 THEN y ELSE z END = 2", "x value operator y z value operator"},
        {"COALESCE(x, NULLIF(y, z)) = 1", "x y z value operator"},
        {"TIMESTAMPADD(SQL_TSI_DAY, x, y) > 1", "x y function value operator"},
        {"x LIKE 'a%' AND EXISTS (SELECT * FROM u)", "x like exists operator"},
    };
    for (const walk& c : cases) {
        std::string visited;
        traverse_tree(condition(c.condition), note_kind, &visited);
        EXPECT_EQ(visited, c.visited) << c.condition;
    }
}

TEST_F(ExecServices, LikePatternsCompileToOperations) {
    struct pattern {
        const char* condition;
        int result;
        std::string operations;
        int32_t length; // twice the pattern's, and one
    };
    auto ops = [](std::initializer_list<char> bytes) { return std::string(bytes); };
    const std::vector<pattern> cases = {
        {"x LIKE 'a%'", 0, ops({LIKE_CHAR, 'a', LIKE_ANY, LIKE_END}), 5},
        {"x LIKE '_*?'", 0, ops({LIKE_ONE, LIKE_ANY, LIKE_ONE, LIKE_END}), 7},
        {"x LIKE 'a\\%b'", 0, ops({LIKE_CHAR, 'a', LIKE_CHAR, '%', LIKE_CHAR, 'b', LIKE_END}), 9},
        {"x LIKE 'ab' ESCAPE '!'", 0, ops({LIKE_CHAR, 'a', LIKE_CHAR, 'b', LIKE_END}), 5},
        {"x LIKE 'a!_' ESCAPE '!'", 0, ops({LIKE_CHAR, 'a', LIKE_CHAR, '_', LIKE_END}), 7},
        {"x LIKE ''", 0, "", 1},
        {"x LIKE 'ab\\'", -1, "", 0},
        {"x LIKE ?", -1, "", 0},
    };
    for (const pattern& c : cases) {
        LikeNode* like = reinterpret_cast<LikeNode*>(condition(c.condition));
        ASSERT_TRUE(like && like->kind == PN_LIKE) << c.condition;
        EXPECT_EQ(like_compile(like, mem, nullptr), c.result) << c.condition;
        if (c.result != 0) {
            EXPECT_EQ(like->compiled, nullptr) << c.condition;
            continue;
        }
        ASSERT_NE(like->compiled, nullptr);
        EXPECT_EQ(std::string(like->compiled->data.text), c.operations) << c.condition;
        EXPECT_EQ(like->compiled->length, c.length) << c.condition;
    }
}

TEST_F(ExecServices, CastMatrix) {
    struct cast {
        int32_t from, to, allowed;
    };
    const std::vector<cast> cases = {
        {SQL_TYPE_DATE, SQL_TYPE_TIME, 0},        {SQL_TYPE_TIMESTAMP, SQL_TYPE_DATE, 0},
        {SQL_INTEGER, SQL_INTERVAL_DAY_TO_HOUR, 0}, {SQL_VARCHAR, SQL_INTERVAL_DAY_TO_HOUR, 1},
        {SQL_WVARCHAR, SQL_VARCHAR, 0},           {SQL_INTEGER, SQL_INTERVAL_SECOND, 1},
        {SQL_BIT, SQL_INTERVAL_DAY, 0},           {SQL_DOUBLE, SQL_VARBINARY, 1},
        {SQL_TYPE_TIME, SQL_TYPE_TIMESTAMP, 1},   {SQL_TYPE_DATE, SQL_INTEGER, 0},
        {SQL_INTERVAL_DAY, SQL_VARCHAR, 0},       {SQL_LONGVARBINARY, SQL_TYPE_DATE, 1},
    };
    for (const cast& c : cases) EXPECT_EQ(check_cast(c.from, c.to), c.allowed) << c.from << " -> " << c.to;

    // The matrix at work: a value meant for a column of another type class
    // fits exactly where the cast is allowed.
    for (const cast& c : cases) {
        if (type_class(c.from) == type_class(c.to)) continue;
        EXPECT_EQ(value_fits(c.from, c.to, false), c.allowed != 0) << c.from << " into " << c.to;
    }
}

} // namespace
