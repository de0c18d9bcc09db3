// The execution services validation leans on: the walk over expression
// trees, LIKE pattern compilation and the CAST matrix.
#include "exec_services.h"
#include "like.h"
#include "sql92parse.h"
#include "typepromotion.h"
#include "validate.h"

#include <gtest/gtest.h>

#include <sqlext.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Each test gets its own memory handle, and the parse contexts and compiled patterns made in the
// test come from it. Nodes returned by condition() must not be used after TearDown releases the
// handle.
class ExecServices : public ::testing::Test {
protected:
    mem_handle* mem = nullptr;
    // Holds the context of the latest condition() call; trees from earlier calls stay in mem, but
    // this pointer no longer leads to them.
    ParseContext* context = nullptr;
    void SetUp() override { mem = tv_mem_alloc_handle(nullptr); }
    void TearDown() override { tv_mem_release_handle(mem); }

    // The WHERE condition of "SELECT a FROM t WHERE <condition>".
    Node* condition(const std::string& text) {
        context = parse_context_new(mem);
        const std::string sql = "SELECT a FROM t WHERE " + text;
        // Google Test allows ASSERT_* only in functions returning void, so a parse failure is
        // recorded here with EXPECT_EQ and the SQL text is printed with it.
        EXPECT_EQ(sql_parse(context, sql.c_str(), 0, nullptr, 0), PARSE_OK) << sql;
        Node* statement = static_cast<Node*>(ListData(ListFirst(context->root->list)));
        // The condition text becomes the WHERE of the first statement in the root list, so the
        // result is the top node of that condition, for example the outer = of "x = y + 1".
        return reinterpret_cast<QueryStatementNode*>(statement)->query->query_specification->select->where;
    }
};

// Kinds without a name here come out as their number, so an unexpected node still shows up
// readably in a failed comparison.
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
    // The walk hands its argument through untouched; here it is the string being built, and an
    // entry gets a leading space unless it is the first.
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
    // In "x = y + 1" the operands y and 1 come before the inner +, and the outer = comes last. For
    // an IN over a subquery, x and the IN are noted but b and z are not. A scalar subquery is
    // noted as one node. CASE, COALESCE and NULLIF add no entry of their own, and neither does the
    // pattern of a LIKE or the interval keyword of TIMESTAMPADD.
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
        // 0 when the pattern compiles, -1 when it is rejected; rejected rows leave operations and
        // length unchecked.
        int result;
        std::string operations;
        int32_t length; // twice the pattern's, and one
    };
    // Builds the expected bytes from a list, so opcodes and literal characters can be mixed
    // freely; each literal character is preceded by its own LIKE_CHAR.
    auto ops = [](std::initializer_list<char> bytes) { return std::string(bytes); };
    // The length follows the pattern as written, escape characters included: 'a\%b' has 4
    // characters and gives 2 * 4 + 1 = 9, though its operations fill just 7 bytes. The rejected
    // rows are a pattern ending in its escape character, an ESCAPE of no or two characters, and a
    // parameter marker as the pattern.
    const std::vector<pattern> cases = {
        {"x LIKE 'a%'", 0, ops({LIKE_CHAR, 'a', LIKE_ANY, LIKE_END}), 5},
        // Only % and _ are wildcards; * and ? are characters like any other.
        {"x LIKE '_*?%'", 0, ops({LIKE_ONE, LIKE_CHAR, '*', LIKE_CHAR, '?', LIKE_ANY, LIKE_END}), 9},
        // Without an ESCAPE clause the backslash is an ordinary character.
        {"x LIKE 'a\\%'", 0, ops({LIKE_CHAR, 'a', LIKE_CHAR, '\\', LIKE_ANY, LIKE_END}), 7},
        {"x LIKE 'a\\%b' ESCAPE '\\'", 0, ops({LIKE_CHAR, 'a', LIKE_CHAR, '%', LIKE_CHAR, 'b', LIKE_END}), 9},
        {"x LIKE 'a\\%b' {escape '\\'}", 0, ops({LIKE_CHAR, 'a', LIKE_CHAR, '%', LIKE_CHAR, 'b', LIKE_END}), 9},
        {"x LIKE 'ab' ESCAPE '!'", 0, ops({LIKE_CHAR, 'a', LIKE_CHAR, 'b', LIKE_END}), 5},
        {"x LIKE 'a!_' ESCAPE '!'", 0, ops({LIKE_CHAR, 'a', LIKE_CHAR, '_', LIKE_END}), 7},
        {"x LIKE ''", 0, "", 1},
        {"x LIKE 'ab\\'", 0, ops({LIKE_CHAR, 'a', LIKE_CHAR, 'b', LIKE_CHAR, '\\', LIKE_END}), 7},
        {"x LIKE 'ab!' ESCAPE '!'", -1, "", 0},
        {"x LIKE 'ab' ESCAPE ''", -1, "", 0},
        {"x LIKE 'ab' ESCAPE '!!'", -1, "", 0},
        {"x LIKE ?", -1, "", 0},
    };
    for (const pattern& c : cases) {
        LikeNode* like = reinterpret_cast<LikeNode*>(condition(c.condition));
        ASSERT_TRUE(like && like->kind == PN_LIKE) << c.condition;
        EXPECT_EQ(like_compile(like, mem, nullptr), c.result) << c.condition;
        // A rejected pattern must leave compiled null, so there is nothing further to compare.
        if (c.result != 0) {
            EXPECT_EQ(like->compiled, nullptr) << c.condition;
            continue;
        }
        ASSERT_NE(like->compiled, nullptr);
        // The operations are read as a C string, which works because the opcodes, LIKE_END among
        // them, are non-zero bytes followed by a terminator. An empty pattern reads as an empty
        // string, without a LIKE_END.
        EXPECT_EQ(std::string(like->compiled->data.text), c.operations) << c.condition;
        EXPECT_EQ(like->compiled->length, c.length) << c.condition;
    }
}

// The match over a pattern compiled from `pattern` (ESCAPE '!').
class LikeMatch : public ExecServices {
protected:
    // Goes through the parser and like_compile, so the match and prefix tests see the same form a
    // real statement would produce. The ESCAPE clause is fixed, so a ! in a test pattern escapes
    // the character after it.
    LikeNode* compiled(const std::string& pattern) {
        std::string quoted;
        // A quote inside an SQL literal has to be doubled, or it would end the literal early: it's
        // is sent as it''s.
        for (char c : pattern) quoted += c == '\'' ? std::string("''") : std::string(1, c);
        LikeNode* like = reinterpret_cast<LikeNode*>(condition("x LIKE '" + quoted + "' ESCAPE '!'"));
        EXPECT_EQ(like_compile(like, mem, nullptr), 0) << pattern;
        return like;
    }
    // Compiles the pattern anew on each call and wraps the text in a string Value; returns 1 for a
    // match and 0 for none.
    int match(const std::string& text, const std::string& pattern) {
        // One byte more than the text is reserved for the terminator that memcpy brings along,
        // while length counts the text alone.
        Value* v = NewValue(mem, static_cast<int32_t>(text.size()) + 1);
        v->type = VT_STRING;
        v->length = static_cast<int32_t>(text.size());
        std::memcpy(v->data.text, text.c_str(), text.size() + 1);
        return like_match(compiled(pattern), v);
    }
};

TEST_F(LikeMatch, PercentUnderscoreAndEscapeMatchAsSqlSays) {
    struct row {
        const char* text;
        const char* pattern;
        int matched;
    };
    // Letters match in either case, trailing blanks count, and % may match nothing. An underscore
    // takes one whole UTF-8 character: the two bytes \xc3\xa9 satisfy a single _, so 'caf__'
    // fails. In 'm%s_s%i' the first % takes "is", s_s takes "sis", the second % takes "sipp" and
    // the last i ends the text.
    const std::vector<row> cases = {
        {"abc", "ABC", 1}, {"ABC", "abc", 1}, {"aab", "ab", 0}, {"ab", "a_", 1}, {"a", "a_", 0},
        {"", "", 1}, {"x", "", 0}, {"", "%", 1}, {"abc ", "abc", 0}, {"abc ", "abc%", 1},
        {"abc", "a*", 0}, {"a*", "a*", 1}, {"abc", "a?c", 0}, {"a?c", "a?c", 1},
        {"a\\b", "a\\b", 1}, {"a%", "a!%", 1}, {"ab", "a!%", 0}, {"a_", "a!_", 1}, {"ab", "a!_", 0},
        {"a!", "a!!", 1}, {"mississippi", "%iss%ppi", 1}, {"mississippi", "%iss%ppix", 0},
        {"mississippi", "m%s_s%i", 1}, {"abcabc", "%abc", 1}, {"abcab", "%abc", 0},
        {"caf\xc3\xa9", "caf_", 1}, {"caf\xc3\xa9", "caf__", 0}, {"\xc3\xa9t\xc3\xa9", "_t_", 1},
        {"zebra crossing", "%ING", 1}, {"a much longer string value", "a%long_r%", 1},
    };
    for (const row& c : cases) EXPECT_EQ(match(c.text, c.pattern), c.matched) << c.text << " LIKE " << c.pattern;
}

TEST_F(LikeMatch, ManyPercentSignsOnALongTextFailInTime) {
    // A backtracking matcher takes an exponent of the % count here; this
    // one ends after a few passes over the text.
    const std::string text(20000, 'a');
    std::string pattern;
    // No clock is read here: a matcher with exponential cost would show as a test that does not
    // finish. The text has no b, so the first match must fail after all thirty %a pairs have found
    // a place; ending in % instead makes it succeed.
    for (int i = 0; i < 30; ++i) pattern += "%a";
    EXPECT_EQ(match(text, pattern + "%b"), 0);
    EXPECT_EQ(match(text, pattern + "%"), 1);
}

TEST_F(LikeMatch, NullPatternOrValueMatchesNothing) {
    LikeNode* like = compiled("a%");
    EXPECT_EQ(like_match(like, nullptr), 0);
    Value* null_text = NewValue(mem, 0);
    null_text->type = VT_STRING;
    // A Value can also be null through its indicator, with a valid pointer; both forms must give 0
    // and not an error.
    null_text->null_indicator = -1;
    EXPECT_EQ(like_match(like, null_text), 0);
}

TEST_F(LikeMatch, PrefixBoundsLoseNoMatchingText) {
    struct row {
        const char* pattern;
        std::string low, high;
    };
    // The low bound is the literal prefix up to the first wildcard or letter, and the high bound
    // is that prefix with its last byte raised by one: "12-" gives "12.". A trailing \xff cannot
    // be raised, so it is dropped and the byte before it is raised: "1\xff\xff" gives "2". An
    // empty string means there is no bound on that side.
    const std::vector<row> cases = {
        // Letters match either case: a byte range from 'ab' loses 'AB...'.
        {"ab%c", "", ""},
        {"12-ab%", "12-", "12."},
        {"4_", "4", "5"},
        {"%ab", "", ""},
        {"7!%x%", "7%", "7&"},
        {"9", "9", ":"},
        {"x\xff\xff%", "", ""},
        {"1\xff\xff%", "1\xff\xff", "2"},
        {"\xff%", "\xff", ""},
    };
    for (const row& c : cases) {
        LikeNode* like = compiled(c.pattern);
        char low[256], high[256];
        EXPECT_EQ(like_prefix_low(like, low, sizeof low), static_cast<int32_t>(c.low.size())) << c.pattern;
        EXPECT_EQ(std::string(low), c.low) << c.pattern;
        EXPECT_EQ(like_prefix_high(like, high, sizeof high), static_cast<int32_t>(c.high.size())) << c.pattern;
        EXPECT_EQ(std::string(high), c.high) << c.pattern;
    }
    // Room for two bytes and the terminator. The prefix "12345" is cut to "12", and the high bound
    // is made from the cut prefix, giving "13". The range gets wider, so a text starting with
    // 12345 still lies inside it.
    char small[3];
    EXPECT_EQ(like_prefix_low(compiled("12345%"), small, sizeof small), 2);
    EXPECT_EQ(std::string(small), "12");
    EXPECT_EQ(like_prefix_high(compiled("12345%"), small, sizeof small), 2);
    EXPECT_EQ(std::string(small), "13");
}

TEST_F(ExecServices, CastMatrix) {
    struct cast {
        int32_t from, to, allowed;
    };
    // Direction and interval shape both matter: TIME to TIMESTAMP is allowed but TIMESTAMP to DATE
    // is not, and an INTEGER may become an INTERVAL SECOND but not a DAY TO HOUR, which a VARCHAR
    // may.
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
        // The matrix is compared with value_fits just across type classes; pairs within one class
        // are left out.
        if (type_class(c.from) == type_class(c.to)) continue;
        EXPECT_EQ(value_fits(c.from, c.to, false), c.allowed != 0) << c.from << " into " << c.to;
    }
}

} // namespace
