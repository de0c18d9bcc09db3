// The expression evaluator and its operators: three-valued logic and the
// row filter's short cut, comparisons across types, arithmetic with its
// range and division checks, concatenation, TRIM and the deferred literals,
// parameter markers, row values read lazily from a back-end, and output
// columns computed on demand.
#include "dataio.h"
#include "dal.h"
#include "evaluate.h"
#include "predicates.h"
#include "execute.h"
#include "select_exec.h"
#include "handle_fixture.h"
#include "exec_services.h"
#include "like.h"
#include "functions.h"
#include "sql92parse.h"

#include "../../support/tests/value_makers.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

// What a result or a failure looks like in a test's expectation: the value
// type and its SQL literal form, or the SQLSTATE and message posted.
std::string type_name(int32_t type) {
    switch (type) {
    case VT_INTEGER: return "INTEGER";
    case VT_DOUBLE: return "DOUBLE";
    case VT_STRING: return "STRING";
    case VT_BIT: return "BIT";
    case VT_DATE: return "DATE";
    case VT_TIME: return "TIME";
    case VT_TIMESTAMP: return "TIMESTAMP";
    case VT_NUMERIC: return "NUMERIC";
    case VT_NULL: return "NULLTYPE";
    case VT_BIGINT: return "BIGINT";
    case VT_INTERVAL_DS: return "INTERVAL";
    // A type without a name here shows as its number, so a failed expectation still tells which
    // type came back. VT_LONG_STRING, for one, takes this path.
    default: return "type" + std::to_string(type);
    }
}

// Joins the value makers with an open statement handle, so that a test can build an expression and
// evaluate it as a statement would. Trees come from op() and binary(), which place given values in
// hand-made nodes, or from parsed(), which goes through the SQL parser. evaluate() turns either
// kind into one string, a value or the diagnostics, and that string is what the tables of cases
// compare.
class Evaluator : public ValueFixture, protected TestHandles {
protected:
    SQLHANDLE handle = nullptr;
    Statement* stmt = nullptr;
    ParseContext* parse = nullptr;

    // The value fixture goes first and the parse context last, since the context is allocated from
    // mem. A failure to open the handles returns from here before as_stmt() is given a handle that
    // was never filled in.
    void SetUp() override {
        ValueFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(open_handles(&handle));
        stmt = as_stmt(handle);
        parse = parse_context_new(mem);
    }
    // The reverse of SetUp: the statement is closed while the value fixture still stands.
    void TearDown() override {
        close_handles();
        ValueFixture::TearDown();
    }

    // A value serves as a leaf of the tree without a wrapper node. The cast copies nothing, so the
    // tree holds the very Value the test made, and a test that keeps the pointer can look at it
    // after the evaluation.
    Node* node(Value* v) { return reinterpret_cast<Node*>(v); }
    // Builds one operator node over operands that already exist. NOT and negation have a single
    // operand and take it on the right with a null left. For AND, OR and NOT the class alone picks
    // the operation, so their code is passed as 0.
    Node* op(int32_t op_class, int32_t code, Node* left, Node* right) {
        OperatorNode* n = static_cast<OperatorNode*>(newNode(sizeof(OperatorNode), PN_OPERATOR, mem));
        n->op_class = op_class;
        n->op = code;
        n->left = left;
        n->right = right;
        return reinterpret_cast<Node*>(n);
    }
    Node* binary(int32_t code, Value* l, Value* r) { return op(OPC_BINARY, code, node(l), node(r)); }
    Node* null_int() { return node(null_of(VT_INTEGER)); }
    // TRUE, FALSE and UNKNOWN as comparisons, which is how they reach AND.
    Node* truth(int t) {
        // UNKNOWN is NULL = 1, TRUE is 1 = 1 and FALSE is 1 = 0. Tests also call this with the
        // plain numbers 0, 1 and 2, so they count on FALSE, TRUE and UNKNOWN having those values
        // in that order.
        if (t == TRUTH_UNKNOWN) return binary(OP_EQUAL, null_of(VT_INTEGER), integer(1));
        return binary(OP_EQUAL, integer(1), integer(t == TRUTH_TRUE ? 1 : 0));
    }
    Node* and_of(Node* l, Node* r) { return op(OPC_AND, 0, l, r); }

    // The select item of "SELECT <text>", as the parser builds it.
    Node* parsed(const std::string& text) {
        // A parse failure is reported with EXPECT because ASSERT cannot be used in a function that
        // returns a value. The parser leaves its result in parse->root, and the same context
        // serves the next call, so the root is read at once.
        EXPECT_EQ(sql_parse(parse, ("SELECT " + text).c_str(), 0, nullptr, 0), PARSE_OK) << text;
        auto* statement = static_cast<QueryStatementNode*>(ListData(ListFirst(parse->root->list)));
        SelectNode* select = statement->query->query_specification->select;
        // The first item of the select list is the one handed back: a text with a comma outside
        // parentheses would lose what follows it.
        return static_cast<SelectItemNode*>(ListData(ListFirst(select->items->list)))->expr;
    }

    std::string states() {
        std::string out;
        // Records are joined in the order of the list, with "; " between them, so an expectation
        // fixes their number and order too. The malformed date case, for example, expects two
        // 22007 records, the general one first.
        for (ErrorRecord* r = stmt->diag->first; r; r = r->next) {
            std::string m = r->message ? r->message : "";
            const std::string origin = "[Tervale ODBC]";
            // Searching backwards from position 0 can match at the start alone, which makes this a
            // prefix test. Only the driver's own origin is cut: a message from the fake back-end
            // keeps its "[fake]", so a test can tell who posted it.
            if (m.rfind(origin, 0) == 0) m = m.substr(origin.size());
            out += (out.empty() ? "" : "; ") + std::string(r->sqlstate) + " " + m;
        }
        return out;
    }

    std::string shown(const Value* v) {
        if (!v) return "<no value>";
        // The null test comes before any look at the data, and the type is kept in the text. A
        // NULL of the wrong type therefore fails an expectation such as "INTEGER NULL".
        if (v->null_indicator != 0) return type_name(v->type) + " NULL";
        // The text ends at its length or at the first zero byte, whichever comes first, so a value
        // without a terminator is not read past its length.
        if (v->type == VT_STRING) return "STRING " + std::string(v->data.text, strnlen(v->data.text, static_cast<size_t>(v->length)));
        return type_name(v->type) + " " + as_text(v);
    }

    // The evaluation of an expression under a guard: its value shown, or
    // the diagnostics it posted.
    std::string evaluate(Node* expression, int32_t flags = 0) {
        // Starts from an empty diagnostic list, so that states() tells of this evaluation and not
        // of one before it in the same test.
        SetupErrorHeader(stmt->diag, 0);
        eval_context context{0, stmt, mem, nullptr};
        Value* v = nullptr;
        // The guard returns nonzero when the evaluation failed. In that case v is not looked at
        // and the diagnostics are the answer; a result and diagnostics are never shown together.
        if (eval_guarded(&context, [&] { v = eval_expr(expression, &context, nullptr, nullptr, flags); }) != 0)
            return states();
        // The value is turned into text before it is released, and it is released to the owner it
        // names itself, which need not be the mem of this fixture.
        std::string out = shown(v);
        release_value(v->owner, v);
        return out;
    }
};

// ---------------------------------------------------------------------------
// Logic

TEST_F(Evaluator, ThreeValuedLogic) {
    const char* name[] = {"FALSE", "TRUE", "UNKNOWN"};
    const std::string as_value[] = {"INTEGER 0", "INTEGER 1", "INTEGER NULL"};
    // Both tables are indexed by the left and then the right operand, with 0 FALSE, 1 TRUE and 2
    // UNKNOWN. So and_table[0][2] is 0, as FALSE decides an AND whatever stands beside it, while
    // and_table[1][2] is 2; or_table[1][2] is 1, as TRUE decides an OR.
    const int and_table[3][3] = {{0, 0, 0}, {0, 1, 2}, {0, 2, 2}};
    const int or_table[3][3] = {{0, 1, 2}, {1, 1, 1}, {2, 1, 2}};
    for (int l = 0; l < 3; ++l) {
        for (int r = 0; r < 3; ++r) {
            EXPECT_EQ(evaluate(op(OPC_AND, 0, truth(l), truth(r))), as_value[and_table[l][r]])
                << name[l] << " AND " << name[r];
            EXPECT_EQ(evaluate(op(OPC_OR, 0, truth(l), truth(r))), as_value[or_table[l][r]])
                << name[l] << " OR " << name[r];
        }
        // 1 - l swaps 0 and 1, and UNKNOWN stays UNKNOWN under NOT.
        EXPECT_EQ(evaluate(op(OPC_NOT, 0, nullptr, truth(l))), as_value[l == 2 ? 2 : 1 - l]) << "NOT " << name[l];
    }
}

// The row filter skips the right operand of an AND only when its left
// operand is FALSE: the skip must never change the result, under NOT too.
TEST_F(Evaluator, RowFilterShortCutOnlyOnFalse) {
    // Builds 1/0 = 1, whose evaluation must fail. The outcome thus shows whether the right operand
    // was touched: a plain 0 means it was skipped, 22012 that it was evaluated. It is a lambda so
    // that each case gets a tree of its own.
    auto division_by_zero = [&] { return op(OPC_BINARY, OP_EQUAL, binary(OP_DIVIDE, integer(1), integer(0)), node(integer(1))); };
    struct Case {
        const char* text;
        Node* expression;
        int32_t flags;
        std::string expected;
    };
    const std::string zero = "22012 Division by zero";
    // Flag 1 asks for the row filter's short cut. The cases show it taken where the left operand
    // is itself an AND that came out FALSE, and not for a bare comparison such as 1=0, where the
    // division still fails. In NOT ((U AND T) AND F) the left is UNKNOWN and the whole AND is
    // FALSE, so NOT gives 1; skipping the right operand there would leave UNKNOWN and turn the
    // result into NULL.
    const std::vector<Case> cases = {
        {"(F AND T) AND 1/0=1, row filter", and_of(and_of(truth(0), truth(1)), division_by_zero()), 1, "INTEGER 0"},
        {"(F AND T) AND 1/0=1, plain", and_of(and_of(truth(0), truth(1)), division_by_zero()), 0, zero},
        {"(U AND T) AND 1/0=1, row filter", and_of(and_of(truth(2), truth(1)), division_by_zero()), 1, zero},
        {"1=0 AND 1/0=1, row filter (a comparison on the left)", and_of(truth(0), division_by_zero()), 1, zero},
        {"NOT ((U AND T) AND F), row filter", op(OPC_NOT, 0, nullptr, and_of(and_of(truth(2), truth(1)), truth(0))), 1,
         "INTEGER 1"},
        {"NOT ((F AND T) AND 1/0=1), row filter",
         op(OPC_NOT, 0, nullptr, and_of(and_of(truth(0), truth(1)), division_by_zero())), 1, "INTEGER 1"},
    };
    for (const Case& c : cases) EXPECT_EQ(evaluate(c.expression, c.flags), c.expected) << c.text;
}

TEST_F(Evaluator, GuardedEntries) {
    // 7 is neither of the two results eval_condition writes, so a flag that was left alone can be
    // told from one that was set.
    int32_t flag = 7;
    EXPECT_EQ(eval_condition(&flag, truth(TRUTH_TRUE), mem, stmt), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(eval_condition(&flag, truth(TRUTH_UNKNOWN), mem, stmt), 0);
    EXPECT_EQ(flag, 0) << "UNKNOWN does not pass a condition";
    // The flag is 0 after the UNKNOWN condition. It is put back to 7 so that the failing call
    // below can prove it leaves the caller's flag as it was and reports through its return value
    // alone.
    flag = 7;
    EXPECT_EQ(eval_condition(&flag, binary(OP_DIVIDE, integer(1), integer(0)), mem, stmt), -1);
    EXPECT_EQ(flag, 7);
    EXPECT_EQ(states(), "22012 Division by zero");
    EXPECT_EQ(stmt->diag->return_code, -1);
    // eval_value has no separate status: a null pointer means failure. An expression that is
    // absent must therefore come back as a real value holding NULL, which the lines below check,
    // or a caller would take it for an error.
    EXPECT_EQ(eval_value(binary(OP_DIVIDE, integer(1), integer(0)), mem, stmt), nullptr);
    Value* v = eval_value(nullptr, mem, stmt);
    ASSERT_NE(v, nullptr);
    EXPECT_NE(v->null_indicator, 0) << "an absent expression is NULL";
}

// ---------------------------------------------------------------------------
// Comparisons

TEST_F(Evaluator, ComparisonsAcrossTypes) {
    // A long text keeps its bytes in a long buffer rather than in the value. This one value is an
    // operand of several cases that run one after another, so a comparison must leave the buffer
    // as readable as it found it.
    Value* long_text = typed(VT_LONG_STRING);
    long_text->long_buffer = allocate_long_buffer(mem, 0, 0, nullptr, SQL_LONGVARCHAR);
    ASSERT_NE(long_text->long_buffer, nullptr);
    append_to_long_buffer(long_text->long_buffer, "abc", 3);
    struct Case {
        std::string text;
        Value* left;
        int32_t code;
        Value* right;
        std::string expected;
    };
    // The outcome of a comparison is itself an INTEGER value, and UNKNOWN is a NULL of that type,
    // not a missing value.
    const std::string T = "INTEGER 1", F = "INTEGER 0", U = "INTEGER NULL";
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Text beside a number is read as a number: ' 12 ' equals 12, and '7.5' is not cut down to 7.
    // A word gives UNKNOWN, but a malformed date such as '2020-13-01' is an error. 1e-7 and 2e-7
    // must differ, which a fixed tolerance of, say, 1e-6 would not allow. A DATE beside a
    // TIMESTAMP counts as midnight of its day, so noon of the same day is greater and not equal.
    // For 'abc' = NaN the word decides: UNKNOWN, not false.
    const std::vector<Case> cases = {
        {"1 = 1", integer(1), OP_EQUAL, integer(1), T},
        {"1 <> 1", integer(1), OP_NOT_EQUAL, integer(1), F},
        {"1 < 2", integer(1), OP_LESS, integer(2), T},
        {"2 = 2.0e0", integer(2), OP_EQUAL, dbl(2.0), T},
        {"1e-7 = 2e-7", dbl(1e-7), OP_EQUAL, dbl(2e-7), F},
        {"1e-7 <> 2e-7", dbl(1e-7), OP_NOT_EQUAL, dbl(2e-7), T},
        {"1e308 = 1e308", dbl(1e308), OP_EQUAL, dbl(1e308), T},
        {"1e308 = 1e307", dbl(1e308), OP_EQUAL, dbl(1e307), F},
        {"1e308 >= 1e307", dbl(1e308), OP_GREATER_EQUAL, dbl(1e307), T},
        {"0.5 < 1", dbl(0.5), OP_LESS, integer(1), T},
        {"NUMERIC 10 > 9", numeric("10"), OP_GREATER, integer(9), T},
        {"BIGINT 5 = 5", bigint(5), OP_EQUAL, integer(5), T},
        {"'abc' < 'abd'", text("abc"), OP_LESS, text("abd"), T},
        {"'a' = 'a  '", text("a"), OP_EQUAL, text("a  "), T},
        {"LONG 'abc' < 'abd'", long_text, OP_LESS, text("abd"), T},
        {"LONG 'abc' <= 'abd'", long_text, OP_LESS_EQUAL, text("abd"), T},
        {"'abd' >= LONG 'abc'", text("abd"), OP_GREATER_EQUAL, long_text, T},
        {"LONG 'abc' = 0: a word is no number", long_text, OP_EQUAL, integer(0), U},
        {"'abc' <> 0", text("abc"), OP_NOT_EQUAL, integer(0), U},
        {"'{ \"y\" : 1 }' > BIGINT 0", text("{ \"y\" : 1 }"), OP_GREATER, bigint(0), U},
        {"' 12 ' = 12", text(" 12 "), OP_EQUAL, integer(12), T},
        {"7 = '7.5': the text's whole number", integer(7), OP_EQUAL, text("7.5"), F},
        {"'7.5' <> 7", text("7.5"), OP_NOT_EQUAL, integer(7), T},
        {"'1.5e1' > 14", text("1.5e1"), OP_GREATER, integer(14), T},
        {"'5000000000' = BIGINT 5000000000", text("5000000000"), OP_EQUAL, bigint(5000000000), T},
        {"'2020-01-02' > DATE", text("2020-01-02"), OP_GREATER, date(2020, 1, 1), T},
        {"DATE = '2020-01-01'", date(2020, 1, 1), OP_EQUAL, text("2020-01-01"), T},
        {"'2020-13-01' < DATE", text("2020-13-01"), OP_LESS, date(2020, 1, 1),
         "22007 Invalid datetime format; 22007 Invalid date value"},
        {"DATE = TIMESTAMP at midnight", date(2020, 1, 1), OP_EQUAL, timestamp(2020, 1, 1, 0, 0, 0), T},
        {"TIMESTAMP at noon > DATE", timestamp(2020, 1, 1, 12, 0, 0), OP_GREATER, date(2020, 1, 1), T},
        {"TIMESTAMP = DATE of its day", timestamp(2020, 1, 1, 12, 0, 0), OP_EQUAL, date(2020, 1, 1), F},
        {"DATE = TIME", date(2020, 1, 1), OP_EQUAL, time(1, 0, 0), "HY000 Unsupported type in equal compare"},
        {"1 DAY < 2 DAYS", interval(SQL_IS_DAY, 0, 1), OP_LESS, interval(SQL_IS_DAY, 0, 2), T},
        {"NULL = 1", null_of(VT_INTEGER), OP_EQUAL, integer(1), U},
        {"'a' <> NULL", text("a"), OP_NOT_EQUAL, null_of(VT_STRING), U},
        // A NaN (a stored double or Decimal128 NaN) is in no order with any
        // number, whichever comparison meets it: only <> holds.
        {"NaN < 1", dbl(nan), OP_LESS, integer(1), F},
        {"NaN <> 1", dbl(nan), OP_NOT_EQUAL, integer(1), T},
        {"NaN = BIGINT 5", dbl(nan), OP_EQUAL, bigint(5), F},
        {"NaN >= BIGINT 5", dbl(nan), OP_GREATER_EQUAL, bigint(5), F},
        {"BIGINT 5 <= NaN", bigint(5), OP_LESS_EQUAL, dbl(nan), F},
        {"NaN <> BIGINT 5", dbl(nan), OP_NOT_EQUAL, bigint(5), T},
        {"NaN = NUMERIC 10", dbl(nan), OP_EQUAL, numeric("10"), F},
        {"NUMERIC 10 >= NaN", numeric("10"), OP_GREATER_EQUAL, dbl(nan), F},
        {"NUMERIC 10 <> NaN", numeric("10"), OP_NOT_EQUAL, dbl(nan), T},
        {"'5' = NaN", text("5"), OP_EQUAL, dbl(nan), F},
        {"'5' <= NaN", text("5"), OP_LESS_EQUAL, dbl(nan), F},
        {"'5' <> NaN", text("5"), OP_NOT_EQUAL, dbl(nan), T},
        {"'abc' = NaN: a word is no number", text("abc"), OP_EQUAL, dbl(nan), U},
        {"NaN = NaN", dbl(nan), OP_EQUAL, dbl(nan), F},
        {"NaN <> NaN", dbl(nan), OP_NOT_EQUAL, dbl(nan), T},
    };
    for (const Case& c : cases) EXPECT_EQ(evaluate(binary(c.code, c.left, c.right)), c.expected) << c.text;
}

// ---------------------------------------------------------------------------
// Arithmetic

TEST_F(Evaluator, Arithmetic) {
    // The text labels a failure and is not parsed; the tree beside it is built by hand. A change
    // to one has to be made to the other as well.
    struct Case {
        std::string text;
        Node* expression;
        std::string expected;
    };
    const std::string range = "22003 Numeric value out of range", zero = "22012 Division by zero";
    // Negation belongs to the binary class although it has one operand, which sits on the right
    // with nothing on the left.
    auto negated = [&](Value* v) { return op(OPC_BINARY, OP_NEGATE, nullptr, node(v)); };
    // 65536 * 65536 is 4294967296, one past what 32 unsigned bits hold, and -2147483648 / -1 is
    // one past the largest INTEGER, so both come out as BIGINT. Integer division drops the
    // fraction toward zero: -7 / 2 is -3. Doubles next to 2^62 lie hundreds apart, so taking 0.5
    // away changes nothing. A number added to a DATE counts days and gives a TIMESTAMP, 1.5 days
    // ending at noon; an INTERVAL of a day keeps the DATE. Plus with a text operand concatenates.
    const std::vector<Case> cases = {
        // INTEGER arithmetic past 32 bits widens to BIGINT; BIGINT's own limit
        // is out of range.
        {"2147483647 + 1", binary(OP_ADD, integer(INT_MAX), integer(1)), "BIGINT 2147483648"},
        {"-2147483648 - 1", binary(OP_SUBTRACT, integer(INT_MIN), integer(1)), "BIGINT -2147483649"},
        {"65536 * 65536", binary(OP_MULTIPLY, integer(65536), integer(65536)), "BIGINT 4294967296"},
        {"-2147483648 / -1", binary(OP_DIVIDE, integer(INT_MIN), integer(-1)), "BIGINT 2147483648"},
        {"-(-2147483648)", negated(integer(INT_MIN)), "BIGINT 2147483648"},
        {"BIGINT max + 1", binary(OP_ADD, bigint(INT64_MAX), integer(1)), range},
        {"2147483646 + 1", binary(OP_ADD, integer(INT_MAX - 1), integer(1)), "INTEGER 2147483647"},
        {"7 / 2", binary(OP_DIVIDE, integer(7), integer(2)), "INTEGER 3"},
        {"-7 / 2", binary(OP_DIVIDE, integer(-7), integer(2)), "INTEGER -3"},
        {"7 / 0", binary(OP_DIVIDE, integer(7), integer(0)), zero},
        {"7.0e0 / 0", binary(OP_DIVIDE, dbl(7.0), integer(0)), zero},
        {"7 / 0.0e0", binary(OP_DIVIDE, integer(7), dbl(0.0)), zero},
        {"NUMERIC 7 / 0", binary(OP_DIVIDE, numeric("7"), integer(0)), zero},
        {"2 + 0.5e0", binary(OP_ADD, integer(2), dbl(0.5)), "DOUBLE 2.5"},
        {"BIT 1 + 2", binary(OP_ADD, bit(1), integer(2)), "INTEGER 3"},
        // An approximate operand makes the arithmetic approximate, whatever
        // the exact one.
        {"1e10 + BIT 1", binary(OP_ADD, dbl(1e10), bit(1)), "DOUBLE 10000000001"},
        {"1.5e0 / NUMERIC 10000", binary(OP_DIVIDE, dbl(1.5), numeric("10000")), "DOUBLE 0.00015"},
        {"NUMERIC 3 * 0.5e0", binary(OP_MULTIPLY, numeric("3"), dbl(0.5)), "DOUBLE 1.5"},
        {"BIGINT 2^62 - 0.5e0", binary(OP_SUBTRACT, bigint(INT64_C(4611686018427387904)), dbl(0.5)),
         "DOUBLE 4611686018427387904"},
        {"1.5e0 / BIGINT 0", binary(OP_DIVIDE, dbl(1.5), bigint(0)), zero},
        {"NUMERIC 7 / NUMERIC 10000000", binary(OP_DIVIDE, numeric("7"), numeric("10000000")), "NUMERIC 0.0000007"},
        {"1 + NULL", binary(OP_ADD, integer(1), null_of(VT_INTEGER)), "INTEGER NULL"},
        {"-NULL", negated(null_of(VT_INTEGER)), "INTEGER NULL"},
        {"-NUMERIC 5", negated(numeric("5")), "NUMERIC -5"},
        {"-2.5e0", negated(dbl(2.5)), "DOUBLE -2.5"},
        {"-'x'", negated(text("x")), "STRING x"},
        {"5 || 'x'", binary(OP_CONCAT, integer(5), text("x")), "STRING 5x"},
        {"5 + 'x'", binary(OP_ADD, integer(5), text("x")), "STRING 5x"},
        {"'x' || 5", binary(OP_CONCAT, text("x"), integer(5)), "STRING x5"},
        {"'x' || NULL", binary(OP_CONCAT, text("x"), null_of(VT_STRING)), "STRING NULL"},
        {"DATE 2020-01-31 + 1", binary(OP_ADD, date(2020, 1, 31), integer(1)),
         "TIMESTAMP {ts'2020-02-01 00:00:00'}"},
        {"DATE 2020-01-31 + 1.5e0", binary(OP_ADD, date(2020, 1, 31), dbl(1.5)),
         "TIMESTAMP {ts'2020-02-01 12:00:00'}"},
        {"1 + DATE 2020-01-31", binary(OP_ADD, integer(1), date(2020, 1, 31)), "TIMESTAMP {ts'2020-02-01 00:00:00'}"},
        {"DATE 2020-03-01 - 1", binary(OP_SUBTRACT, date(2020, 3, 1), integer(1)),
         "TIMESTAMP {ts'2020-02-29 00:00:00'}"},
        {"DATE + 1e300", binary(OP_ADD, date(2020, 1, 1), dbl(1e300)), range},
        {"TIME + 1e12 seconds", binary(OP_ADD, time(10, 0, 0), dbl(1e12)), range},
        {"DATE + 1 DAY", binary(OP_ADD, date(2020, 1, 31), interval(SQL_IS_DAY, 0, 1)), "DATE {d'2020-02-01'}"},
    };
    for (const Case& c : cases) EXPECT_EQ(evaluate(c.expression), c.expected) << c.text;
}

// ---------------------------------------------------------------------------
// Functions and literals

// The deepest expressions the parser accepts evaluate within a quarter of a
// megabyte of stack (more under the sanitizers, whose frames are larger).
TEST_F(Evaluator, DeepestAcceptedExpressionsEvaluateOnASmallStack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const size_t stack = 8u << 20;
#else
    // 256u << 10 is 262144 bytes. An evaluator that takes more stack for each level of nesting can
    // overrun this thread long before it would trouble a main thread, so this number bounds the
    // cost of a level.
    const size_t stack = 256u << 10;
#endif
    // Takes its start by value and appends to that copy. n counts the additions, not the terms:
    // 990 times " + 1" after "1" makes 991 ones, hence the expected 991 and, for the
    // concatenation, 991 letters.
    auto chain = [](std::string s, const std::string& each, int n) {
        for (int i = 0; i < n; ++i) s += each;
        return s;
    };
    std::string negations = "1";
    // The parentheses are needed because two minus signs in a row would begin an SQL comment. 190
    // is even, so the signs cancel and the result is 1 again.
    for (int i = 0; i < 190; ++i) negations = "-(" + negations + ")";
    const struct {
        std::string text;
        // A null expectation stands for the string of 991 letters, which is built further down,
        // since a literal of that length would be unreadable here.
        const char* expected;
    } cases[] = {
        {chain("1", " + 1", 990), "INTEGER 991"},
        {chain("'x'", " || 'x'", 990), nullptr},
        {chain("2", " * 1", 990), "INTEGER 2"},
        {negations, "INTEGER 1"},
    };
    for (const auto& c : cases) {
        // Parsing happens on the test's own thread. Only the evaluation runs on the small stack,
        // so the parser's depth plays no part in what is measured.
        Node* expression = parsed(c.text);
        ASSERT_NE(expression, nullptr);
        std::string result;
        // The thread receives the address of this object and writes result through it. Both are
        // locals of the loop body, so the join below has to come before the body ends; it also
        // makes the result visible to this thread.
        std::function<void()> job = [&] { result = evaluate(expression); };
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        // The stack size has to be in the attributes before the thread is created. Once it runs,
        // the attributes can be destroyed without touching it.
        pthread_attr_setstacksize(&attr, stack);
        pthread_t thread;
        // pthread_create takes a plain function pointer. A lambda that captures nothing converts
        // to one, so the captured state travels in the job passed as its argument.
        auto run = [](void* argument) -> void* {
            (*static_cast<std::function<void()>*>(argument))();
            return nullptr;
        };
        ASSERT_EQ(pthread_create(&thread, &attr, run, &job), 0);
        pthread_join(thread, nullptr);
        pthread_attr_destroy(&attr);
        const std::string expected = c.expected ? c.expected : "STRING " + std::string(991, 'x');
        // The chains run to thousands of characters, so 40 of them are enough to name the case.
        EXPECT_EQ(result, expected) << c.text.substr(0, 40);
    }
}

TEST_F(Evaluator, TrimLeavesItsOperandAlone) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // A text of blanks trims to an empty string and not to NULL. In the last case the operand is '
    // a b ' once joined: the blanks at its ends go and the one in the middle stays.
    const std::vector<Case> cases = {
        {"TRIM(BOTH 'x' FROM 'xxaxx')", "STRING a"},
        {"TRIM(LEADING 'x' FROM 'xxaxx')", "STRING axx"},
        {"TRIM(TRAILING 'x' FROM 'xxaxx')", "STRING xxa"},
        {"TRIM('   ')", "STRING "},
        {"TRIM(' a ' || 'b ')", "STRING a b"},
    };
    for (const Case& c : cases) EXPECT_EQ(evaluate(parsed(c.text)), c.expected) << c.text;

    // Built by hand rather than parsed, so that the test keeps a pointer to the operand and can
    // look at it after the call. No side is set on the trim node, and the expected result has both
    // ends trimmed.
    Value* source = text("xxaxx");
    TrimNode* trim = static_cast<TrimNode*>(newNode(sizeof(TrimNode), PN_TRIM, mem));
    trim->character = node(text("x"));
    trim->source = node(source);
    FunctionNode* call = static_cast<FunctionNode*>(newNode(sizeof(FunctionNode), PN_FUNCTION, mem));
    call->id = FN_SQL92_TRIM;
    call->operand1 = reinterpret_cast<Node*>(trim);
    EXPECT_EQ(evaluate(reinterpret_cast<Node*>(call)), "STRING a");
    // A trim that worked in place would alter the literal inside the tree, and a second evaluation
    // of the same tree would start from the shortened text.
    EXPECT_STREQ(source->data.text, "xxaxx");
}

// A predicate's truth as a value: 1 TRUE, 0 FALSE, NULL UNKNOWN.
std::string truth_of(const std::string& predicate) {
    // The predicate is evaluated twice. TRUE takes the first branch and FALSE the second, by way
    // of NOT; UNKNOWN satisfies neither, and with no ELSE the CASE gives NULL. The parentheses
    // matter for "2 <> 1 AND 2 <> NULLIF(1, 1)", where a bare NOT would bind to the first
    // comparison alone.
    return "CASE WHEN " + predicate + " THEN 1 WHEN NOT (" + predicate + ") THEN 0 END";
}

TEST_F(Evaluator, PredicatesFollowThreeValuedLogic) {
    struct Case {
        std::string predicate;
        std::string expected;
    };
    // Unvalidated, the CASE has no type: its NULL has none either.
    const std::string T = "INTEGER 1", F = "INTEGER 0", U = "NULLTYPE NULL";
    // NULLIF(1, 1) is the way to write a NULL here. 2 NOT IN (1, NULL) is UNKNOWN since 2 might
    // equal the NULL, while 1 IN (1, NULL) is TRUE because a match decides it. For BETWEEN, one
    // bound can be enough: 2 BETWEEN NULL AND 1 is FALSE as 2 is above 1, but with an upper bound
    // of 3 the answer hangs on the NULL.
    const std::vector<Case> cases = {
        {"1 IN (1, 2)", T},
        {"3 NOT IN (1, 2)", T},
        {"2 IN (1, NULLIF(1, 1))", U},
        {"2 NOT IN (1, NULLIF(1, 1))", U},
        // The form the optimiser expands a NOT IN over an indexed column to.
        {"2 <> 1 AND 2 <> NULLIF(1, 1)", U},
        {"2 = 1 OR 2 = NULLIF(1, 1)", U},
        {"1 IN (1, NULLIF(1, 1))", T},
        {"1 NOT IN (1, NULLIF(1, 1))", F},
        {"NULLIF(1, 1) IN (1, 2)", U},
        {"'a' IN ('b', 'a ')", T},
        {"2 BETWEEN 1 AND 3", T},
        {"2 BETWEEN NULLIF(1, 1) AND 1", F},
        {"2 BETWEEN NULLIF(1, 1) AND 3", U},
        {"NULLIF(1, 1) IS NULL", T},
        {"1 IS NULL", F},
        {"NULLIF(1, 1) IS NOT NULL", F},
        {"'abc' IS NOT NULL", T},
    };
    for (const Case& c : cases) EXPECT_EQ(evaluate(parsed(truth_of(c.predicate))), c.expected) << c.predicate;
}

// A long literal list is searched in its sorted form: the truth is the
// one of comparing the operand with each value in turn, across the types
// of the values (integers beside doubles, a BIGINT, texts that compare
// blank-padded or as the number they spell) and with a NULL among them. A
// number the list lacks is UNKNOWN here: 'x' spells no number.
TEST_F(Evaluator, ALongListSearchedGivesTheTruthOfItsComparisons) {
    // The 'x' in this list makes a number that is not found UNKNOWN even without a NULL: 2.5
    // against 'x' has no answer. The lists of numbers alone and texts alone below have no such
    // member, so there a miss is plainly FALSE.
    const std::string mixed = "0, 1, 2.0, 3, 4, 5, 6, 7, 8, 9, 10, 5000000001, 'x', 'ab  ', '12', 1234567, 7654321.5";
    const std::string short_list = "1, 1234567, 'b '";
    const std::string numbers = "0, 1, 2.0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12.5";
    const std::string texts = "'a', 'b ', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm'";
    struct Case {
        std::string operand;
        // The two truths expected for one operand: for the list as written, and for the same list
        // with a NULL added. A NULL cannot undo a match, so TRUE stays, but it turns FALSE into
        // UNKNOWN, as with 13 in the list of numbers.
        int without_null, with_null;
        const std::string* list = nullptr; // the mixed one where none
    };
    const int T = TRUTH_TRUE, F = TRUTH_FALSE, U = TRUTH_UNKNOWN;
    const std::vector<Case> cases = {
        {"2.5", F, U, &numbers}, {"12.5", T, T, &numbers}, {"11", T, T, &numbers}, {"-0.0", T, T, &numbers},
        {"13", F, U, &numbers},  {"'b'", T, T, &texts},    {"'n'", F, U, &texts},  {"'b  '", T, T, &texts},
        {"1", T, T},          {"2", T, T},         {"2.0", T, T},    {"2.5", U, U},   {"-0.0", T, T},
        {"11", U, U},         {"12", T, T},        {"5000000001", T, T}, {"5000000002", U, U},
        {"'x'", T, T},        {"'x   '", T, T},    {"'ab'", T, T},   {"'12'", T, T},  {"' 7 '", T, T},
        {"'y'", U, U},
        {"NULLIF(1, 1)", U, U},
    };
    // Integer literals of more than six digits are exact numerics; a short
    // list is searched too.
    const std::vector<Case> exact_cases = {
        {"CAST(1234567 AS INTEGER)", T, T},
        {"CAST(7654321 AS INTEGER)", U, U},
        {"1234567E0", T, T},
        {"7654321.5E0", T, T},
        {"1234567", T, T},
        {"CAST(1234567 AS BIGINT)", T, T},
        {"1", T, T, &short_list},
        {"CAST(1234567 AS INTEGER)", T, T, &short_list},
        {"'b'", T, T, &short_list},
        {"2", U, U, &short_list},
    };
    const char* name[] = {"FALSE", "TRUE", "UNKNOWN"};
    // Evaluates the IN node directly and gives its truth as a number. It serves both ways of
    // answering, so the two results differ only if the evaluation does.
    auto truth_value = [&](Node* in) {
        SetupErrorHeader(stmt->diag, 0);
        eval_context context{0, stmt, mem, nullptr};
        Value* v = nullptr;
        EXPECT_EQ(eval_guarded(&context, [&] { v = eval_expr(in, &context, nullptr, nullptr, 0); }), 0) << states();
        // NULL is tested first because it stands for UNKNOWN, and the truth is read out before the
        // value is released below.
        const int t = !v ? -1 : v->null_indicator ? TRUTH_UNKNOWN : get_trivalue_from_value(v);
        if (v) release_value(v->owner, v);
        return t;
    };
    // Each case runs with and without a NULL in the list, and within each run the same node is
    // evaluated twice: first by comparing value after value, then through the sorted set. Parsing
    // anew every time keeps the added NULL out of the next run.
    for (const std::vector<Case>* table : {&cases, &exact_cases})
        for (const Case& c : *table)
            for (const bool null_listed : {false, true}) {
                // A predicate is no select item: it is read out of a CASE.
                auto* when =
                    static_cast<CaseNode*>(static_cast<void*>(parsed("CASE WHEN " + c.operand + " IN (" +
                                                                     (c.list ? *c.list : mixed) + ") THEN 1 END")))
                        ->whens;
                Node* parsed_in = static_cast<WhenNode*>(ListData(ListFirst(when->list)))->condition;
                // The cast that follows is right only for an IN node, so the test stops here if
                // the parser made something else of the text.
                ASSERT_EQ(parsed_in->kind, PN_IN) << c.operand;
                InNode* in = node_cast<InNode>(parsed_in);
                // The NULL joins the list before the first evaluation and before the set is built,
                // so both ways see the same members.
                if (null_listed) in->values->list = ListAppend(null_of(VT_INTEGER), in->values->list, mem);
                const int expected = null_listed ? c.with_null : c.without_null;
                // This has to come before prepare_in_list_set: once the set hangs on the node, a
                // comparison with each value in turn could no longer be had from it.
                const int walked = truth_value(parsed_in);
                ASSERT_TRUE(prepare_in_list_set(in, mem));
                // Without a set the second evaluation could quietly walk the list again and agree
                // with the first, and the search would go untested.
                ASSERT_NE(in->reserved2, nullptr);
                const int searched = truth_value(parsed_in);
                // The set is dropped before the expectations and while the node is still at hand,
                // so a mismatch reported below leaves none behind.
                drop_in_list_set(in, mem);
                EXPECT_EQ(walked, expected) << c.operand << (null_listed ? " with NULL" : "") << ": " << name[walked];
                EXPECT_EQ(searched, expected)
                    << c.operand << (null_listed ? " with NULL" : "") << ": " << name[searched];
            }
}

// The integer of an exact numeric is the one the conversion and its way
// back at the numeric's own scale agree on, whatever the scale, the sign
// or the size.
TEST_F(Evaluator, AnExactNumericIsIntegralWhenItsIntegerGivesItBack) {
    // The slow, plain definition that integral_value is held against: convert to an integer,
    // convert back at the same precision and scale, and compare sign and digits. 125 at scale 1 is
    // 12.5; it becomes 12, which comes back as 120, so it is not integral. The order of the &&
    // chain matters: an integer that did not fit ends it before *out is used.
    const auto round_trip = [](const SQL_NUMERIC_STRUCT& n, int64_t* out) {
        SQL_NUMERIC_STRUCT back{};
        return numeric_to_bigint(&n, out) == 0 && bigint_to_numeric(*out, &back, n.precision, n.scale) == 0 &&
               back.sign == n.sign && std::memcmp(back.val, n.val, sizeof n.val) == 0;
    };
    struct Case {
        const char* text;
        // The text gives the digits alone and the scale says how many of them are decimals:
        // 765432100 at scale 2 is 7654321.00, a whole number.
        int32_t precision, scale;
        bool integral;
        int64_t integer;
    };
    // The limits are tried on both sides: 9223372036854775807 fits 64 bits and the next number up
    // does not, while the negative side reaches one further, to -9223372036854775808.
    const Case cases[] = {
        {"0", 1, 0, true, 0},
        {"1234567", 7, 0, true, 1234567},
        {"999999999", 9, 0, true, 999999999},
        {"9223372036854775807", 19, 0, true, INT64_MAX},
        {"9223372036854775808", 19, 0, false, 0},
        {"18446744073709551616", 20, 0, false, 0},
        {"-5", 1, 0, true, -5},
        {"-9223372036854775808", 19, 0, true, INT64_MIN},
        {"-9223372036854775809", 19, 0, false, 0},
        // The digits at a scale, as an exact literal's are kept.
        {"125", 3, 1, false, 0},
        {"120", 3, 1, true, 12},
        {"765432100", 9, 2, true, 7654321},
    };
    for (const Case& c : cases) {
        Value* v = typed(VT_NUMERIC);
        ASSERT_EQ(string_to_numeric(c.text, &v->data.numeric, c.precision, c.scale), 0) << c.text;
        int64_t got = 0, expected = 0;
        EXPECT_EQ(integral_value(v, &got), c.integral) << c.text;
        // The definition is checked against the table as well, so a wrong entry in the table is
        // not mistaken for a fault in integral_value.
        EXPECT_EQ(round_trip(v->data.numeric, &expected), c.integral) << c.text;
        // Where the number is not integral, what the calls left in got and expected has no meaning
        // and is not looked at.
        if (c.integral) {
            EXPECT_EQ(got, c.integer) << c.text;
            EXPECT_EQ(expected, c.integer) << c.text;
        }
    }
    // A negative zero has no integer that gives it back; a BIGINT is its own.
    Value* zero = typed(VT_NUMERIC);
    ASSERT_EQ(string_to_numeric("0", &zero->data.numeric, 1, 0), 0);
    // In SQL_NUMERIC_STRUCT a sign of 1 is positive and 0 negative. Converting the integer 0 back
    // gives a positive zero, whose sign differs from this one, so the round trip fails although
    // the digits agree.
    zero->data.numeric.sign = 0;
    int64_t ignored = 0;
    EXPECT_FALSE(integral_value(zero, &ignored));
    EXPECT_FALSE(round_trip(zero->data.numeric, &ignored));
    Value* big = typed(VT_BIGINT);
    big->data.bigint = -42;
    int64_t whole = 0;
    EXPECT_TRUE(integral_value(big, &whole));
    EXPECT_EQ(whole, -42);
}

TEST_F(Evaluator, LikeGivesUnknownForNull) {
    struct Case {
        std::string predicate;
        std::string expected;
    };
    // Unvalidated, the CASE has no type: its NULL has none either.
    const std::string T = "INTEGER 1", F = "INTEGER 0", U = "NULLTYPE NULL";
    // The matching here ignores case: 'abc' fits 'A%'. With ESCAPE '!' the pattern 'a!%' asks for
    // a real percent sign.
    const std::vector<Case> cases = {
        {"'abc' LIKE 'A%'", T}, {"'abc' NOT LIKE 'A%'", F}, {"'abc' LIKE 'b%'", F},
        {"NULLIF('a', 'a') LIKE 'a'", U}, {"NULLIF('a', 'a') NOT LIKE 'a'", U},
        {"'a%' LIKE 'a!%' ESCAPE '!'", T},
    };
    for (const Case& c : cases) {
        // truth_of() writes the predicate twice, so the tree holds two separate LIKE nodes and
        // each needs its own compiled pattern. The tree goes from the parser straight to the
        // evaluator, which is why the test does that step itself.
        Node* expression = parsed(truth_of(c.predicate));
        // The compiler compiles the patterns of the two LIKE nodes.
        auto* when = static_cast<CaseNode*>(static_cast<void*>(expression))->whens;
        // Each WHEN is visited, and the inner loop goes down through operators to the LIKE
        // beneath. It follows the right operand because that is where NOT keeps its only one.
        for (ListElement* e = ListFirst(when->list); e; e = ListNext(e)) {
            Node* condition = static_cast<WhenNode*>(ListData(e))->condition;
            while (condition->kind == PN_OPERATOR) condition = reinterpret_cast<OperatorNode*>(condition)->right;
            ASSERT_EQ(condition->kind, PN_LIKE) << c.predicate;
            ASSERT_EQ(like_compile(node_cast<LikeNode>(condition), mem, nullptr), 0) << c.predicate;
        }
        EXPECT_EQ(evaluate(expression), c.expected) << c.predicate;
    }
}

TEST_F(Evaluator, CaseCoalesceAndNullif) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // A simple CASE compares with =, so CASE NULL WHEN NULL does not match and falls to ELSE. A
    // condition that is UNKNOWN is passed over in the same way as a FALSE one. NULLIF keeps the
    // type of its first operand even when it gives NULL, while a CASE without a matching branch
    // has no type at all here.
    const std::vector<Case> cases = {
        {"CASE WHEN 1 = 0 THEN 1 END", "NULLTYPE NULL"},
        {"CASE WHEN 1 = 1 THEN 'x' ELSE 'y' END", "STRING x"},
        {"CASE WHEN NULLIF(1, 1) = 1 THEN 'x' ELSE 'y' END", "STRING y"},
        {"CASE 2 WHEN 1 THEN 'one' WHEN 2 THEN 'two' ELSE 'many' END", "STRING two"},
        {"CASE NULLIF(1, 1) WHEN NULLIF(1, 1) THEN 'null' ELSE 'other' END", "STRING other"},
        {"CASE 3 WHEN 1 THEN 'one' END", "NULLTYPE NULL"},
        {"COALESCE(NULLIF(1, 1), NULLIF(2, 2), 3, 4)", "INTEGER 3"},
        {"COALESCE(NULLIF('a', 'a'), 'b')", "STRING b"},
        {"NULLIF(5, 5)", "INTEGER NULL"},
        {"NULLIF(5, 6)", "INTEGER 5"},
        {"NULLIF(NULLIF(6, 6), 6)", "INTEGER NULL"},
    };
    for (const Case& c : cases) EXPECT_EQ(evaluate(parsed(c.text)), c.expected) << c.text;
}

TEST_F(Evaluator, DeferredLiteralsReadTheExecutionTime) {
    // A fixed time on the statement shows that the literals read it from there and not from the
    // clock; otherwise these expectations could not hold.
    stmt->statement_time = 1700000000;
    time_t now = 1700000000;
    // The expected text is worked out in the local time zone of the machine, so the test does not
    // depend on where it runs.
    struct tm local {};
    localtime_r(&now, &local);
    char expected[64];
    std::snprintf(expected, sizeof expected, "TIMESTAMP {ts'%04d-%02d-%02d %02d:%02d:%02d'}", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    EXPECT_EQ(evaluate(parsed("CURRENT_TIMESTAMP")), expected);
    std::snprintf(expected, sizeof expected, "DATE {d'%04d-%02d-%02d'}", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday);
    EXPECT_EQ(evaluate(parsed("CURRENT_DATE")), expected);

    // Without a UID among the connection's attributes USER is a NULL string and not an error.
    // Adding the attribute afterwards changes the next answer, so the name is looked up in the
    // connection and not fixed beforehand.
    EXPECT_EQ(evaluate(parsed("USER")), "STRING NULL");
    ASSERT_EQ(append_pair(stmt->connection->attributes, "UID", "bob", stmt->connection->memory), 0);
    EXPECT_EQ(evaluate(parsed("USER")), "STRING bob");
}

TEST_F(Evaluator, ParameterMarkers) {
    // A marker's ordinal counts from 0 but descriptor records count from 1, record 0 being the
    // bookmark's in ODBC. Ordinal 0 therefore reads records[1] below. No record exists yet at this
    // point, so the marker is unbound.
    ParamMarkerNode* marker = make_parameter_marker(0, mem);
    EXPECT_EQ(evaluate(reinterpret_cast<Node*>(marker)), "HY000 Parameter not bound");
    Descriptor* ipd = stmt->cur_ipd;
    ASSERT_EQ(desc_alloc_records(ipd, 1, 0), 0);
    ipd->count = 1;
    // An indicator other than SQL_NULL_DATA lets the value through; it has to outlive the
    // evaluation, since the record holds its address.
    SQLLEN indicator = 0;
    ipd->records[1].indicator_ptr = &indicator;
    ipd->records[1].value = integer(42);
    EXPECT_EQ(evaluate(reinterpret_cast<Node*>(marker)), "INTEGER 42");
    // With a count of 1, ordinal 0 is the last that exists. Ordinal 1 must be refused as unbound,
    // which a check that allowed the ordinal to equal the count would miss.
    marker->ordinal = 1; // the marker count itself
    EXPECT_EQ(evaluate(reinterpret_cast<Node*>(marker)), "HY000 Parameter not bound");
}

// ---------------------------------------------------------------------------
// Row values and output columns

// One back-end row behind a DAL iterator: text per column, read through the
// multiplexor's DALGetData, counting the reads.
struct fake_row : KDXBackendHandle, KDXBackendIterator {
    std::vector<std::string> columns; // "\x01" NULL, "\x02" a read failure
    // One entry per column, holding how far a text has been read. It has to be resized along with
    // columns, which new_row() does.
    std::vector<size_t> offsets;       // of texts read in pieces
    // Counts calls rather than values: a failed read, a refused type and each piece of a long text
    // add one.
    int reads = 0;
    int info_questions = 0;
    void* statement = nullptr; // where a failed read posts, as a back-end does
};

int32_t row_get_data(KDXBackendIterator* iterator, int32_t column, int32_t c_type, void* buffer, int64_t buffer_length,
                     int64_t* indicator) {
    fake_row* row = static_cast<fake_row*>(iterator);
    ++row->reads;
    // Columns are asked for from 1 and stored from 0.
    const std::string& v = row->columns[static_cast<size_t>(column - 1)];
    if (v == "\x02") {
        // The back-end posts the diagnostic itself and returns an error code. The caller is
        // expected to pass the failure on without a record of its own, which the exact text of
        // states() checks.
        PostDalError(row->statement, "fake", 0, "HY000", "Data Read Error");
        return KDX_ERROR;
    }
    if (v == "\x01") {
        *indicator = SQL_NULL_DATA;
        return KDX_SUCCESS;
    }
    // A decimal ("#" and its digits) that only an exact numeric holds, and
    // one ("##") that nothing does.
    if (v[0] == '#') {
        // KDX_OTHER_TYPE says that a value is there but not in the type asked for, which leaves
        // the caller free to try another. A "#" value gets through once an exact numeric is asked
        // for; a "##" value refuses that type too, so the attempts run out.
        if (c_type != SQL_C_NUMERIC || v[1] == '#') return KDX_OTHER_TYPE;
        SQL_NUMERIC_STRUCT n{};
        string_to_numeric(v.c_str() + 1, &n, 38, 0);
        // Copied bytewise because the buffer comes as a void pointer with nothing promised about
        // its alignment.
        std::memcpy(buffer, &n, sizeof n);
        *indicator = sizeof n;
        return KDX_SUCCESS;
    }
    // Numbers as a back-end gives them: only in a type that holds them
    // whole, else KDX_OTHER_TYPE.
    if (c_type == SQL_C_LONG || c_type == SQL_C_SBIGINT || c_type == SQL_C_DOUBLE) {
        const long double x = std::strtold(v.c_str(), nullptr);
        // 7.5 is not its own floor, so both integer types refuse it below, and the double is what
        // remains.
        const bool integral = std::floor(x) == x;
        if (c_type == SQL_C_DOUBLE) {
            const double d = static_cast<double>(x);
            std::memcpy(buffer, &d, 8);
            *indicator = 8;
        } else if (c_type == SQL_C_LONG) {
            // 5000000001 is whole but beyond 32 bits: refused here, it is given when asked for as
            // a 64-bit integer.
            if (!integral || x < INT32_MIN || x > INT32_MAX) return KDX_OTHER_TYPE;
            const int32_t n = static_cast<int32_t>(x);
            std::memcpy(buffer, &n, 4);
            *indicator = 4;
        } else {
            // The bounds lie a little inside the true 64-bit limits, so the comparison needs no
            // care about rounding right at the edge.
            if (!integral || x < -9.2e18L || x > 9.2e18L) return KDX_OTHER_TYPE;
            // Parsed again from the text, so the digits do not depend on how many of them a long
            // double keeps.
            const int64_t n = std::strtoll(v.c_str(), nullptr, 10);
            std::memcpy(buffer, &n, 8);
            *indicator = 8;
        }
        return KDX_SUCCESS;
    }
    // Text in pieces: what does not fit the buffer comes at the next call.
    size_t& offset = row->offsets[static_cast<size_t>(column - 1)];
    // The min keeps the subtraction from wrapping round, since both sides are unsigned.
    const size_t rest = v.size() - std::min(offset, v.size());
    // Strictly less, so that the terminating zero has room too: a text of 16 bytes does not fit a
    // buffer of 16.
    if (static_cast<int64_t>(rest) < buffer_length) {
        std::memcpy(buffer, v.data() + offset, rest);
        static_cast<char*>(buffer)[rest] = '\0';
        *indicator = static_cast<int64_t>(rest);
        // The text is finished, so the next request for this column starts again from its
        // beginning.
        offset = 0;
        return KDX_SUCCESS;
    }
    // A piece fills the buffer but for its terminator, and the return code says that more is to
    // come. With a 16-byte buffer, a text of 303 bytes gives 15 first and the offset moves to 15.
    // The indicator tells the length of this piece, not what remains.
    const size_t n = static_cast<size_t>(buffer_length - 1);
    std::memcpy(buffer, v.data() + offset, n);
    static_cast<char*>(buffer)[n] = '\0';
    *indicator = static_cast<int64_t>(n);
    offset += n;
    return KDX_SUCCESS_WITH_INFO;
}

int32_t row_get_info(KDXBackendHandle* handle, KDXSupport* out) {
    // Counted so that a test can see how often the question is put: the answer belongs to the
    // table and should not be asked for again with each value.
    ++static_cast<fake_row*>(handle)->info_questions;
    out->native_numeric = 0; // numerics come as text
    return KDX_SUCCESS;
}

// Adds a query plan over one table of three columns whose single row lives in the test. Evaluating
// a column reference goes from the plan to the value, and on first use through the iterator to
// row_get_data(). A test changes the row with new_row() and counts the reads to see when the
// back-end was really asked.
class RowValues : public Evaluator {
protected:
    fake_row row;
    KDXDriver driver{};
    KDXDriver* drivers[1] = {&driver};
    DALHandle dal{};
    DALIterator it{};
    PlanQuery* query = nullptr;
    PlanTable* table = nullptr;
    Value* values[3] = {};

    void SetUp() override {
        // The base class opens the statement and sets up mem, and everything below uses one or the
        // other.
        Evaluator::SetUp();
        // These two entries are the only ones filled in and the rest of the table stays null, so
        // the code under test can reach no other entry of the driver.
        driver.KDXGetData = row_get_data;
        driver.KDXGetInfo = row_get_info;
        driver.handle = &row;
        row.statement = stmt;
        dal.count = 1;
        dal.drivers = drivers;
        it.dal = &dal;
        it.iterators[0] = &row;

        query = static_cast<PlanQuery*>(newNode(sizeof(PlanQuery), PLAN_QUERY, mem));
        table = static_cast<PlanTable*>(newNode(sizeof(PlanTable), PLAN_TABLE, mem));
        table->info.column_count = 3;
        query->table_count = 1;
        query->tables = static_cast<PlanTable**>(tv_mem_alloc(mem, sizeof(PlanTable*)));
        query->tables[0] = table;
        values[0] = typed(VT_INTEGER);
        // Room for 15 characters and a terminator, like a VARCHAR(15). The tests read longer texts
        // through this column on purpose.
        values[1] = NewValue(mem, 16);
        values[1]->type = VT_STRING;
        values[1]->length = 15;
        values[2] = typed(VT_NUMERIC);
        values[2]->precision = 10;
        // Two decimals: a value read as text is brought to this scale, so 0.125 is expected as
        // 0.12.
        values[2]->scale = 2;
        query->column_values = static_cast<Value***>(tv_mem_alloc(mem, sizeof(Value**)));
        // Values are found by table and then by column. The array belongs to the fixture, so it
        // stays the same from row to row.
        query->column_values[0] = values;
        // A column reference holds positions and no pointer; the evaluation turns them into values
        // through the statement's current plan.
        stmt->current_plan = query;
        new_row({"7", "seven", "1.25"});
    }

    // A row fetched by a scan: its values are read only when first used.
    void new_row(std::vector<std::string> columns) {
        // Takes exactly three columns, to match the three values, and gives each text a fresh
        // offset so that no half-read text carries over.
        row.columns = std::move(columns);
        row.offsets.assign(row.columns.size(), 0);
        for (int i = 0; i < 3; ++i) {
            // The values are marked and not cleared: until it is read, a value still holds the
            // data and even the type of the row before. A test that goes on to a new row can
            // therefore catch an old value being handed out.
            values[i]->fetch_pending = 1;
            values[i]->fetch_source = &it;
            values[i]->fetch_column = i + 1;
            values[i]->fetch_info = table;
        }
    }

    // Positions count from 0 here, so column(0) is the column the back-end knows as 1.
    Node* column(int32_t position) {
        ColumnRefNode* ref = static_cast<ColumnRefNode*>(newNode(sizeof(ColumnRefNode), PN_COLUMN_REF, mem));
        ref->table_position = 0;
        ref->column_position = position;
        return reinterpret_cast<Node*>(ref);
    }
};

TEST_F(RowValues, ColumnsAreReadOnceWhenFirstUsed) {
    // Two separate references to the same column. They must share one read, as 7 + 7 is expected
    // from a single call of the back-end.
    Node* sum = op(OPC_BINARY, OP_ADD, column(0), column(0));
    EXPECT_EQ(row.reads, 0);
    EXPECT_EQ(evaluate(sum), "INTEGER 14");
    EXPECT_EQ(row.reads, 1) << "a value read once serves the whole row";
    EXPECT_EQ(evaluate(column(1)), "STRING seven");
    EXPECT_EQ(evaluate(column(2)), "NUMERIC 1.25");
    EXPECT_EQ(row.info_questions, 1);
    EXPECT_EQ(evaluate(column(2)), "NUMERIC 1.25");
    // One read for each of the three columns, although the sum uses the first twice and the third
    // was evaluated twice.
    EXPECT_EQ(row.reads, 3);
    EXPECT_EQ(row.info_questions, 1) << "the numeric form is asked once per table";

    new_row({"\x01", "\x02", "2"});
    EXPECT_EQ(evaluate(column(0)), "INTEGER NULL");
    EXPECT_EQ(evaluate(column(1)), "HY000 [fake]Data Read Error") << "the back-end's diagnostic, and no other";
    // A failed read has to leave the value marked as still to be read. The second evaluation then
    // asks the back-end again and fails again, which is why the count goes up by one.
    const int reads = row.reads;
    EXPECT_EQ(evaluate(column(1)), "HY000 [fake]Data Read Error") << "never the row before's value";
    EXPECT_EQ(row.reads, reads + 1);
}

// The table's description (INTEGER, VARCHAR(15), NUMERIC) comes from a
// sample: a later row's text comes whole, and its number in a wider type
// when the column's own cannot hold it, so that comparisons and arithmetic
// see the stored value.
TEST_F(RowValues, ValuesComeWholeWhateverTheDescriptionSays) {
    auto* columns = static_cast<KDXColumnInfo*>(tv_mem_alloc(mem, 3 * sizeof(KDXColumnInfo)));
    std::memset(columns, 0, 3 * sizeof(KDXColumnInfo));
    columns[0].type.sql_type = SQL_INTEGER;
    columns[1].type.sql_type = SQL_VARCHAR;
    columns[1].type.column_size = 15;
    columns[2].type.sql_type = SQL_NUMERIC;
    table->columns = columns;
    // 303 characters, far beyond both the 15 of the description and the 16 bytes of the value. The
    // distinct end shows whether the last piece arrived and in the right place.
    const std::string long_text = std::string(300, 'x') + "end";
    struct one_row {
        std::vector<std::string> columns;
        std::string n, text, n_is_7, n_plus_0_is_7;
    };
    // If 7.5 were cut to fit the INTEGER column, 7.5 = 7 would come out as 1. Sixteen letters are
    // just one more than the description allows. The plain 7 follows a BIGINT and a DOUBLE in the
    // same column and must be an INTEGER again.
    const std::vector<one_row> rows = {
        {{"5000000001", long_text, "1"}, "BIGINT 5000000001", "STRING " + long_text, "INTEGER 0", "INTEGER 0"},
        {{"7.5", "short", "1"}, "DOUBLE 7.5", "STRING short", "INTEGER 0", "INTEGER 0"},
        {{"7", std::string(16, 'y'), "1"}, "INTEGER 7", "STRING " + std::string(16, 'y'), "INTEGER 1", "INTEGER 1"},
        {{"\x01", "\x01", "1"}, "INTEGER NULL", "STRING NULL", "INTEGER NULL", "INTEGER NULL"},
        {{"-2.5e-3", "", "1"}, "DOUBLE -0.0025", "STRING ", "INTEGER 0", "INTEGER 0"},
    };
    for (const one_row& r : rows) {
        SCOPED_TRACE(r.columns[0]);
        new_row(r.columns);
        EXPECT_EQ(evaluate(column(0)), r.n);
        EXPECT_EQ(evaluate(column(1)), r.text);
        EXPECT_EQ(evaluate(op(OPC_BINARY, OP_EQUAL, column(0), node(integer(7)))), r.n_is_7);
        // The sum sends the number through arithmetic as well, where a value handled by the
        // column's described type and not its present one would go wrong.
        Node* plus_0 = op(OPC_BINARY, OP_ADD, column(0), node(integer(0)));
        EXPECT_EQ(evaluate(op(OPC_BINARY, OP_EQUAL, plus_0, node(integer(7)))), r.n_plus_0_is_7);
    }
}

// Each number type a column may be described with: a row's number in the
// value type of that description when it holds the number, else in a wider
// one, and the next row's back in the described one.
TEST_F(RowValues, NumbersComeInTheirColumnsTypeWhenItHoldsThem) {
    struct described {
        int32_t sql_type;
        int32_t value_type; // what the executor makes the column's value
        // What is expected of 5000000001, 7.5 and 7, in that order.
        const char *big, *fraction, *small;
    };
    // An integer column widens to BIGINT for a whole number and to DOUBLE for a fraction. A double
    // column keeps its type for all three, since a double holds 5000000001 exactly.
    const char* const integers[] = {"BIGINT 5000000001", "DOUBLE 7.5", "INTEGER 7"};
    const char* const doubles[] = {"DOUBLE 5000000001", "DOUBLE 7.5", "DOUBLE 7"};
    const std::vector<described> cases = {
        {SQL_INTEGER, VT_INTEGER, integers[0], integers[1], integers[2]},
        {SQL_SMALLINT, VT_INTEGER, integers[0], integers[1], integers[2]},
        {SQL_TINYINT, VT_INTEGER, integers[0], integers[1], integers[2]},
        {SQL_BIT, VT_INTEGER, integers[0], integers[1], integers[2]},
        {SQL_BIGINT, VT_BIGINT, integers[0], integers[1], "BIGINT 7"},
        {SQL_DOUBLE, VT_DOUBLE, doubles[0], doubles[1], doubles[2]},
        {SQL_FLOAT, VT_DOUBLE, doubles[0], doubles[1], doubles[2]},
        {SQL_REAL, VT_DOUBLE, doubles[0], doubles[1], doubles[2]},
    };
    auto* columns = static_cast<KDXColumnInfo*>(tv_mem_alloc(mem, 3 * sizeof(KDXColumnInfo)));
    std::memset(columns, 0, 3 * sizeof(KDXColumnInfo));
    columns[1].type.sql_type = SQL_VARCHAR;
    columns[2].type.sql_type = SQL_NUMERIC;
    table->columns = columns;
    for (const described& c : cases) {
        SCOPED_TRACE(c.sql_type);
        columns[0].type.sql_type = c.sql_type;
        // No executor runs here, so the test gives the value the type that goes with the
        // description.
        values[0]->type = c.value_type;
        // The small number comes last on purpose: the value has been a wider type twice by then
        // and has to return to its own.
        for (const auto& [text, expected] : {std::pair{"5000000001", c.big}, {"7.5", c.fraction}, {"7", c.small}}) {
            new_row({text, "x", "1"});
            EXPECT_EQ(evaluate(column(0)), expected);
        }
    }
}

// A decimal that neither a 64-bit integer nor a double holds comes as an
// exact numeric in a column of any number type, so that a comparison sees
// every digit; one that no type holds is 22003, never a rounded value.
TEST_F(RowValues, ADecimalNoDoubleKeepsComesAsAnExactNumeric) {
    auto* columns = static_cast<KDXColumnInfo*>(tv_mem_alloc(mem, 3 * sizeof(KDXColumnInfo)));
    std::memset(columns, 0, 3 * sizeof(KDXColumnInfo));
    columns[1].type.sql_type = SQL_VARCHAR;
    columns[2].type.sql_type = SQL_NUMERIC;
    table->columns = columns;
    it.statement = stmt; // where the read's failure is posted
    for (const auto& [sql_type, value_type] : {std::pair{SQL_INTEGER, VT_INTEGER}, {SQL_BIGINT, VT_BIGINT},
                                               {SQL_DOUBLE, VT_DOUBLE}}) {
        SCOPED_TRACE(sql_type);
        columns[0].type.sql_type = sql_type;
        values[0]->type = value_type;
        // The fake back-end refuses this value as an integer and as a double, so a result shows
        // that the exact numeric was tried after them.
        new_row({"#12345678901234567890.123456789", "x", "1"});
        EXPECT_EQ(evaluate(column(0)), "NUMERIC 12345678901234567890.123456789");
        // The two numbers differ from the second decimal on. Doubles of this size lie 2048 apart,
        // so a comparison by way of double would call them equal.
        EXPECT_EQ(evaluate(op(OPC_BINARY, OP_EQUAL, column(0), node(numeric("12345678901234567890.1")))), "INTEGER 0");
        EXPECT_EQ(evaluate(op(OPC_BINARY, OP_EQUAL, column(0), node(numeric("12345678901234567890.123456789")))),
                  "INTEGER 1");
        new_row({"7", "x", "1"});
        EXPECT_EQ(evaluate(column(0)), value_type == VT_DOUBLE ? "DOUBLE 7" : type_name(value_type) + " 7")
            << "the next row is back in the column's own type";
        // Refused in every type. The 7 read just before is still in the value, so an error here
        // also proves that it is not handed out again.
        new_row({"##", "x", "1"});
        EXPECT_EQ(evaluate(column(0)), "22003 Numeric value out of range");
    }
}

// An exact column read as text: a number it spells at the column's scale
// (an exponent moving the point), NaN and the infinities as the doubles
// they are, and a number no numeric holds out of range, never the row
// before's value or 0; the next row is exact again.
TEST_F(RowValues, AnExactColumnReadAsTextKeepsItsNumbersOrSaysWhy) {
    auto* columns = static_cast<KDXColumnInfo*>(tv_mem_alloc(mem, 3 * sizeof(KDXColumnInfo)));
    std::memset(columns, 0, 3 * sizeof(KDXColumnInfo));
    columns[0].type.sql_type = SQL_INTEGER;
    columns[1].type.sql_type = SQL_VARCHAR;
    columns[2].type.sql_type = SQL_NUMERIC;
    table->columns = columns;
    it.statement = stmt;
    const struct {
        std::string text, expected;
    } rows[] = {
        {"1.25", "NUMERIC 1.25"},
        {"1.2E+1", "NUMERIC 12"},
        {"NaN", "DOUBLE nan"},
        {"1.25", "NUMERIC 1.25"},
        {"-Infinity", "DOUBLE -inf"},
        {"1e50", "22003 Numeric value out of range"},
        {std::string(200, '9'), "22003 Numeric value out of range"},
        {"0.125", "NUMERIC 0.12"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        new_row({"1", "x", r.text});
        // 1e50 has 51 digits and the row of nines 200, more than the 38 an exact numeric can
        // carry, so both must end in 22003. 0.125 loses its third decimal instead, as the scale of
        // 2 allows.
        EXPECT_EQ(evaluate(column(2)), r.expected);
    }
}

TEST_F(RowValues, OutputColumnsAreComputedWhenAskedForOncePerRow) {
    // Result column 1 is a + 1, computed only when the application reads it.
    PlanSelectItem* item = static_cast<PlanSelectItem*>(newNode(sizeof(PlanSelectItem), PLAN_SELECT_ITEM, mem));
    SelectItemNode* select_item = static_cast<SelectItemNode*>(newNode(sizeof(SelectItemNode), PN_SELECT_ITEM, mem));
    // The output is column(0) + 1, so each row's result can be told from the value read and gives
    // away a column passed through unchanged.
    select_item->expr = op(OPC_BINARY, OP_ADD, column(0), node(integer(1)));
    item->column = select_item;
    query->select_count = 1;
    query->select_items = static_cast<PlanSelectItem**>(tv_mem_alloc(mem, sizeof(PlanSelectItem*)));
    query->select_items[0] = item;
    Descriptor* ird = stmt->cur_ird;
    ASSERT_EQ(desc_alloc_records(ird, 1, 0), 0);
    ird->count = 1;
    // Marks the record as computed on demand. Record 1 is the first result column.
    ird->records[1].deferred = 1;
    ird->records[1].concise_type = SQL_INTEGER;

    EXPECT_EQ(mark_deferred_columns(stmt, query), 0);
    EXPECT_EQ(row.reads, 0) << "marking computes nothing";
    SQLINTEGER n = 0;
    SQLLEN length = 0;
    // Asking for the data is what sets off the evaluation: 7 is read now and 8 comes out.
    ASSERT_EQ(get_column_data(stmt, 1, SQL_C_SLONG, 0, &n, sizeof n, &length, &length, 1), 0);
    EXPECT_EQ(n, 8);
    Value* first = ird->records[1].value;
    // The same pointer and an unchanged read count together show that the second request found the
    // finished value and did not compute it anew.
    EXPECT_EQ(get_deferred_column(&ird->records[1]), first) << "computed once per row";
    EXPECT_EQ(row.reads, 1);

    new_row({"41", "x", "0"});
    // A new row does not reach the output records by itself. Without this mark the record would
    // still count as computed and give 8 again.
    mark_deferred_columns(stmt, query);
    ASSERT_EQ(get_column_data(stmt, 1, SQL_C_SLONG, 0, &n, sizeof n, &length, &length, 1), 0);
    EXPECT_EQ(n, 42);

    // A row of NULLs for the time being, and back.
    ird->records[1].null_mark_request = 1;
    ird->records[1].null_mark_value = 1;
    EXPECT_EQ(get_deferred_column(&ird->records[1])->null_indicator, TV_NULL_PENDING);
    ird->records[1].null_mark_request = 1;
    ird->records[1].null_mark_value = 0;
    EXPECT_EQ(get_deferred_column(&ird->records[1])->null_indicator, 0);

    // An evaluation that fails reports null with its diagnostic posted.
    select_item->expr = binary(OP_DIVIDE, integer(1), integer(0));
    // The value of this row was already computed, so the new expression is looked at only after a
    // fresh mark.
    mark_deferred_columns(stmt, query);
    SetupErrorHeader(stmt->diag, 0);
    EXPECT_EQ(get_deferred_column(&ird->records[1]), nullptr);
    EXPECT_EQ(states(), "22012 Division by zero");
}

// Each block of a UNION marks the statement's output records with its own
// select list; a block's executing node renews only the marks while the
// records are as it left them, and marks them in full once another block
// has been there.
TEST_F(RowValues, OutputRecordsFollowTheBlockThatMarkedThemLast) {
    // Makes a query block whose one output is column(0) plus the addend. The block for 1 is the
    // fixture's own plan; the other is a new plan that shares its tables and values, so both read
    // the same row and differ in their select list alone.
    auto block = [&](int64_t addend) {
        PlanQuery* q = query;
        if (addend != 1) {
            q = static_cast<PlanQuery*>(newNode(sizeof(PlanQuery), PLAN_QUERY, mem));
            q->table_count = query->table_count;
            q->tables = query->tables;
            q->column_values = query->column_values;
        }
        auto* item = static_cast<PlanSelectItem*>(newNode(sizeof(PlanSelectItem), PLAN_SELECT_ITEM, mem));
        auto* select_item = static_cast<SelectItemNode*>(newNode(sizeof(SelectItemNode), PN_SELECT_ITEM, mem));
        select_item->expr = op(OPC_BINARY, OP_ADD, column(0), node(integer(addend)));
        item->column = select_item;
        q->select_count = 1;
        q->select_items = static_cast<PlanSelectItem**>(tv_mem_alloc(mem, sizeof(PlanSelectItem*)));
        q->select_items[0] = item;
        auto* exec = static_cast<ExecNodeSelect*>(newNode(sizeof(ExecNodeSelect), PLAN_EXEC_SELECT, mem));
        exec->mem = mem;
        q->exec_node = exec;
        // Called once the select list and the executing node are in place, as it is handed both
        // through its arguments.
        EXPECT_EQ(prepare_row_work(exec, q, stmt), 0);
        return q;
    };
    PlanQuery* plus_1 = block(1);
    PlanQuery* plus_100 = block(100);
    Descriptor* ird = stmt->cur_ird;
    ASSERT_EQ(desc_alloc_records(ird, 1, 0), 0);
    ird->count = 1;
    ird->records[1].deferred = 1;
    ird->records[1].concise_type = SQL_INTEGER;
    // The order is the point of the test. A block that follows itself takes the quick renewal, one
    // that follows the other must mark in full. If the third row were only renewed, 41 would give
    // 42 from the first block's expression and not 141.
    const struct {
        PlanQuery* block;
        const char* a;
        SQLINTEGER expected;
    } rows[] = {{plus_1, "7", 8}, {plus_1, "8", 9}, {plus_100, "41", 141}, {plus_1, "5", 6}, {plus_1, "6", 7},
                {plus_100, "2", 102}, {plus_100, "3", 103}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.a);
        new_row({r.a, "x", "0"});
        // A row of NULLs asked for the row before ends with it.
        ird->records[1].null_mark_request = 1;
        ird->records[1].null_mark_value = 1;
        ASSERT_EQ(mark_deferred_columns(stmt, r.block), 0);
        // Marking leaves the record waiting to be computed; the value itself comes with the
        // request below.
        EXPECT_EQ(ird->records[1].deferred_pending, 1);
        SQLINTEGER n = 0;
        SQLLEN length = 0;
        ASSERT_EQ(get_column_data(stmt, 1, SQL_C_SLONG, 0, &n, sizeof n, &length, &length, 1), 0);
        EXPECT_EQ(n, r.expected);
        ASSERT_NE(ird->records[1].value, nullptr);
        EXPECT_EQ(ird->records[1].value->null_indicator, 0) << "no NULL row carried over";
    }
    // The executing nodes were made by hand, so they are taken off the plans before the statement,
    // whose current plan is one of these, is closed.
    plus_1->exec_node = nullptr;
    plus_100->exec_node = nullptr;
}

TEST_F(RowValues, ShortTextOutputGetsTheColumnsWidth) {
    PlanSelectItem* item = static_cast<PlanSelectItem*>(newNode(sizeof(PlanSelectItem), PLAN_SELECT_ITEM, mem));
    SelectItemNode* select_item = static_cast<SelectItemNode*>(newNode(sizeof(SelectItemNode), PN_SELECT_ITEM, mem));
    select_item->expr = node(text("ab"));
    item->column = select_item;
    query->select_count = 1;
    query->select_items = static_cast<PlanSelectItem**>(tv_mem_alloc(mem, sizeof(PlanSelectItem*)));
    query->select_items[0] = item;
    Descriptor* ird = stmt->cur_ird;
    ASSERT_EQ(desc_alloc_records(ird, 1, 0), 0);
    ird->count = 1;
    ird->records[1].deferred = 1;
    // Much wider than the two characters of the literal, as for a column described as longer than
    // this row's text.
    ird->records[1].octet_length = 200;
    mark_deferred_columns(stmt, query);
    Value* v = get_deferred_column(&ird->records[1]);
    ASSERT_NE(v, nullptr);
    EXPECT_NE(v, reinterpret_cast<Value*>(select_item->expr)) << "a copy of its own, not the literal";
    // The copy keeps its text in a buffer of its own, and the length checked below is still 2: the
    // width gives room and does not pad the text.
    EXPECT_EQ(v->inline_buffer, 1);
    EXPECT_EQ(std::string(v->data.text, static_cast<size_t>(v->length)), "ab");
}

} // namespace
