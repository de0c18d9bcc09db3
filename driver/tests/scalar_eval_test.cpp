// The scalar functions and CAST on values the live server cannot hold or
// give: long texts and long binary data, exact numerics, values handed to
// the cast service from outside an evaluation, and the walk that visits
// column references without evaluating.
#include "cast.h"
#include "dataio_fixture.h"
#include "evaluate.h"
#include "extended_type.h"
#include "functions.h"
#include "scalar_calls.h"
#include "sql92parse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

Value* evaluate_node(void* node, eval_context* context, eval_visitor_fn visitor, void* data, int32_t flags) {
    return eval_expr(static_cast<Node*>(node), context, visitor, data, flags);
}

// A statement to evaluate for, as the tests of values to application types
// have it.
class ScalarEval : public DataIo {
protected:
    Value* long_value(int32_t type, const std::string& bytes) {
        Value* v = typed(type);
        v->long_buffer = allocate_long_buffer(mem, 0, 1, nullptr,
                                              type == VT_LONG_STRING ? SQL_LONGVARCHAR : SQL_LONGVARBINARY);
        EXPECT_NE(v->long_buffer, nullptr);
        if (!bytes.empty()) {
            EXPECT_EQ(append_to_long_buffer(v->long_buffer, bytes.data(), static_cast<int32_t>(bytes.size())), 0);
        }
        return v;
    }

    // A call of a function by name over values, as the evaluator makes it.
    std::string call(const char* name, std::vector<Value*> arguments) {
        SetupErrorHeader(stmt->diag, 0);
        const ScalarFunction* entry = function_entry(lookup_function(name, 0));
        EXPECT_NE(entry, nullptr) << name;
        eval_context context{0, stmt, mem, evaluate_node};
        std::vector<void*> slots(arguments.begin(), arguments.end());
        Value* v = nullptr;
        if (eval_guarded(&context, [&] {
                v = call_scalar_function(entry, &context, static_cast<int32_t>(slots.size()), slots.data(), nullptr,
                                         nullptr);
            }) != 0)
            return "ERR " + states_joined();
        return shown(v);
    }

    std::string cast(Value* source, int32_t sql_type, int32_t length = 0, PrecisionNode* precision = nullptr) {
        SetupErrorHeader(stmt->diag, 0);
        DataTypeNode target{};
        target.kind = PN_DATA_TYPE;
        target.sql_type = sql_type;
        target.length = length;
        target.precision = precision;
        CastNode node{PN_CAST, nullptr, &target};
        eval_context context{0, stmt, mem, nullptr};
        Value* v = nullptr;
        if (eval_guarded(&context, [&] { v = cast_value(&node, &context, source); }) != 0) return "ERR " + states_joined();
        return shown(v);
    }

    std::string states_joined() {
        std::string out = states();
        std::replace(out.begin(), out.end(), ' ', ',');
        return out;
    }

    std::string shown(Value* v) {
        if (!v) return "<no value>";
        std::string out;
        if (v->null_indicator != 0) out = "NULL";
        else if (v->type == VT_STRING) out = std::string(v->data.text, strnlen(v->data.text, static_cast<size_t>(v->length)));
        else out = as_text(v);
        release_value(v->owner, v);
        return out;
    }
};

// A long text gives what the same text held whole gives.
TEST_F(ScalarEval, LongTextsGiveWhatShortTextsGive) {
    std::string body;
    for (int i = 0; i < 1000; ++i) body += "abcdefghi ";
    const std::vector<std::pair<const char*, std::vector<int>>> calls = {
        {"LENGTH", {}}, {"CHAR_LENGTH", {}}, {"UCASE", {}}, {"RTRIM", {}}, {"LTRIM", {}}, {"SOUNDEX", {}},
        {"ASCII", {}},  {"LEFT", {5}},       {"RIGHT", {5}}, {"REPEAT", {2}}, {"SUBSTRING", {9990, 5}},
    };
    for (const auto& [name, numbers] : calls) {
        std::vector<Value*> short_args{text(body.c_str())}, long_args{long_value(VT_LONG_STRING, body)};
        for (int n : numbers) {
            short_args.push_back(integer(n));
            long_args.push_back(integer(n));
        }
        EXPECT_EQ(call(name, long_args), call(name, short_args)) << name;
    }
    EXPECT_EQ(call("LENGTH", {long_value(VT_LONG_STRING, body)}), "9999");
    EXPECT_EQ(call("LOCATE", {text("i a"), long_value(VT_LONG_STRING, body)}), "9");
    EXPECT_EQ(cast(long_value(VT_LONG_STRING, "  42 "), SQL_INTEGER), "42");
    EXPECT_EQ(cast(long_value(VT_LONG_STRING, body), SQL_VARCHAR, 4), "abcd");
    EXPECT_EQ(cast(long_value(VT_LONG_STRING, "2000-02-29"), SQL_TYPE_DATE), "{d'2000-02-29'}");
}

// Positions and lengths count characters of one to four bytes; a byte that
// is not part of a well-formed character counts as one, and no result holds
// part of a character. "Bjørn 😀 中" is 9 characters in 15 bytes.
TEST_F(ScalarEval, TextPositionsCountCharacters) {
    const std::string mixed = "Bj\xC3\xB8rn \xF0\x9F\x98\x80 \xE4\xB8\xAD";
    // a, a bad byte, a three-byte sequence cut short (two characters), b.
    const std::string bad = "a\xFF\xE4\xB8" "b";
    struct call_case {
        const char* name;
        std::vector<std::string> texts; // the text arguments, in order
        std::vector<int> numbers;       // the number arguments, placed by `order`
        const char* order;              // 't' a text, 'n' a number, argument by argument
        std::string expected;
    };
    const std::vector<call_case> cases = {
        {"LENGTH", {mixed}, {}, "t", "9"},
        {"CHAR_LENGTH", {mixed}, {}, "t", "9"},
        {"CHARACTER_LENGTH", {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80"}, {}, "t", "2"},
        {"OCTET_LENGTH", {mixed}, {}, "t", "15"},
        {"BIT_LENGTH", {mixed}, {}, "t", "120"},
        {"LENGTH", {"\xE4\xB8\xAD  "}, {}, "t", "1"},
        {"LEFT", {mixed}, {3}, "tn", "Bj\xC3\xB8"},
        {"LEFT", {mixed}, {7}, "tn", "Bj\xC3\xB8rn \xF0\x9F\x98\x80"},
        {"LEFT", {mixed}, {9}, "tn", mixed},
        {"RIGHT", {mixed}, {1}, "tn", "\xE4\xB8\xAD"},
        {"RIGHT", {mixed}, {3}, "tn", "\xF0\x9F\x98\x80 \xE4\xB8\xAD"},
        {"SUBSTRING", {mixed}, {3, 1}, "tnn", "\xC3\xB8"},
        {"SUBSTRING", {mixed}, {7, 2}, "tnn", "\xF0\x9F\x98\x80 "},
        {"SUBSTRING", {mixed}, {9, 5}, "tnn", "\xE4\xB8\xAD"},
        {"SUBSTRING", {mixed}, {10, 1}, "tnn", ""},
        {"SUBSTRING", {mixed}, {6, 0}, "tnn", " \xF0\x9F\x98\x80 \xE4\xB8\xAD"},
        {"LOCATE", {"\xE4\xB8\xAD", mixed}, {}, "tt", "9"},
        {"LOCATE", {" ", mixed}, {7}, "ttn", "8"},
        {"LOCATE", {"", mixed}, {10}, "ttn", "10"},
        {"LOCATE", {"", mixed}, {11}, "ttn", "0"},
        {"POSITION", {"\xF0\x9F\x98\x80", mixed}, {}, "tt", "7"},
        {"INSERT", {mixed, "o"}, {3, 1}, "tnnt", "Bjorn \xF0\x9F\x98\x80 \xE4\xB8\xAD"},
        {"INSERT", {"\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD", "\xC3\xB8"}, {2, 1}, "tnnt",
         "\xE4\xB8\xAD\xC3\xB8\xE4\xB8\xAD"},
        {"INSERT", {"\xE4\xB8\xAD", "x"}, {2, 1}, "tnnt", "\xE4\xB8\xADx"},
        {"REPEAT", {"\xC3\xB8"}, {3}, "tn", "\xC3\xB8\xC3\xB8\xC3\xB8"},
        {"LTRIM", {"  \xC3\xB8 "}, {}, "t", "\xC3\xB8 "},
        {"RTRIM", {"\xE4\xB8\xAD  "}, {}, "t", "\xE4\xB8\xAD"},
        // Text that is not well-formed UTF-8.
        {"LENGTH", {bad}, {}, "t", "5"},
        {"OCTET_LENGTH", {bad}, {}, "t", "5"},
        {"LEFT", {bad}, {3}, "tn", "a\xFF\xE4"},
        {"RIGHT", {bad}, {2}, "tn", "\xB8" "b"},
        {"SUBSTRING", {bad}, {4, 1}, "tnn", "\xB8"},
        {"LOCATE", {"b", bad}, {}, "tt", "5"},
        {"LOCATE", {"\xB8", bad}, {}, "tt", "4"},
        {"CHAR_LENGTH", {"\xC0\xAF\xED\xA0\x80"}, {}, "t", "5"}, // an overlong form, a surrogate
        {"CHAR_LENGTH", {"\xEF\xBF\xBD\x80"}, {}, "t", "2"},     // U+FFFD itself, a lone continuation
        // A byte that is part of a character is not found on its own.
        {"LOCATE", {"\xA9", "\xC3\xA9"}, {}, "tt", "0"},
        {"LOCATE", {"\xC3", "\xC3\xA9\xC3"}, {}, "tt", "2"},
        {"POSITION", {"\xB8\xAD", mixed}, {}, "tt", "0"},
        {"REPLACE", {"\xC3\xA9\xA9", "\xA9", "x"}, {}, "ttt", "\xC3\xA9x"},
    };
    for (const call_case& c : cases) {
        std::vector<Value*> arguments;
        size_t t = 0, n = 0;
        for (const char* kind = c.order; *kind; ++kind)
            arguments.push_back(*kind == 't' ? text(c.texts[t++].c_str()) : integer(c.numbers[n++]));
        EXPECT_EQ(call(c.name, arguments), c.expected) << c.name << " over " << c.texts[0];
    }
}

// CAST to a wide type keeps as many characters as its length; to a narrow
// one as many bytes, never part of a character.
TEST_F(ScalarEval, CastCutsBetweenCharacters) {
    const char* mixed = "Bj\xC3\xB8rn \xF0\x9F\x98\x80";
    EXPECT_EQ(cast(text(mixed), SQL_WVARCHAR, 3), "Bj\xC3\xB8");
    EXPECT_EQ(cast(text(mixed), SQL_WVARCHAR, 7), mixed);
    EXPECT_EQ(cast(text(mixed), SQL_WCHAR, 8), mixed);
    EXPECT_EQ(cast(text(mixed), SQL_VARCHAR, 3), "Bj");
    EXPECT_EQ(cast(text(mixed), SQL_VARCHAR, 10), "Bj\xC3\xB8rn ");
    EXPECT_EQ(cast(text(mixed), SQL_CHAR, 3), "Bj ");
    EXPECT_EQ(cast(text("a\xFF\xFF"), SQL_VARCHAR, 2), "a\xFF");
}

// Long binary data is read from its start for as many bytes as the target
// needs; too few are an underflow.
TEST_F(ScalarEval, LongBinarySources) {
    const std::string four("\x2A\x00\x00\x00", 4);
    EXPECT_EQ(cast(long_value(VT_LONG_BINARY, four), SQL_INTEGER), "42");
    EXPECT_EQ(cast(long_value(VT_LONG_BINARY, four), SQL_BIGINT), "ERR HY000");
    EXPECT_EQ(cast(long_value(VT_LONG_BINARY, ""), SQL_BIT), "ERR HY000");
    EXPECT_EQ(cast(long_value(VT_LONG_BINARY, four), SQL_VARCHAR, 20), "2A000000");
    EXPECT_EQ(cast(binary({1, 2, 3}), SQL_DOUBLE), "ERR HY000");
    EXPECT_EQ(cast(binary({}), SQL_BIT), "ERR HY000");
    // CDATE evaluates its own argument: here a literal.
    EXPECT_EQ(call("CDATE", {binary({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})}), "ERR HY000");
    const std::string stamp("\xD0\x07\x02\x00\x1D\x00\x01\x00\x02\x00\x03\x00\x00\x00\x00\x00", 16);
    EXPECT_EQ(call("CDATE", {long_value(VT_LONG_BINARY, stamp)}), "{ts'2000-02-29 01:02:03'}");
}

// Exact numerics: out of the target's range is 22003, never a wrapped or
// clamped number; BIGINT keeps all 64 bits.
TEST_F(ScalarEval, ExactNumerics) {
    EXPECT_EQ(cast(numeric("12345678901234567890"), SQL_BIGINT), "ERR 22003");
    EXPECT_EQ(cast(numeric("9223372036854775807"), SQL_BIGINT), "9223372036854775807");
    EXPECT_EQ(cast(numeric("2147483648"), SQL_INTEGER), "ERR 22003");
    EXPECT_EQ(cast(numeric("-2147483648"), SQL_INTEGER), "-2147483648");
    EXPECT_EQ(cast(bigint(INT64_MIN), SQL_VARCHAR, 30), "-9223372036854775808");
    EXPECT_EQ(cast(bigint(5000000000), SQL_INTEGER), "ERR 22003");
    EXPECT_EQ(cast(dbl(1e300), SQL_BIGINT), "ERR 22003");
    EXPECT_EQ(cast(dbl(std::nan("")), SQL_INTEGER), "ERR 22003");
    PrecisionNode p{PN_PRECISION, 5, 2};
    EXPECT_EQ(cast(numeric("123"), SQL_NUMERIC, 0, &p), "123");
    EXPECT_EQ(cast(numeric("1234"), SQL_NUMERIC, 0, &p), "ERR 22003");
    // A text with an exponent keeps every digit it spells: 1E+30 is 10^30,
    // which no double is.
    PrecisionNode wide{PN_PRECISION, 38, 2};
    EXPECT_EQ(cast(text("1E+30"), SQL_NUMERIC, 0, &wide), "1000000000000000000000000000000");
    EXPECT_EQ(cast(text("1.2345E+2"), SQL_NUMERIC, 0, &wide), "123.45");
    EXPECT_EQ(cast(text("12345678901234567890.125E-1"), SQL_NUMERIC, 0, &wide), "1234567890123456789.01");
    EXPECT_EQ(cast(text("1E+2"), SQL_NUMERIC, 0, &p), "100");
    EXPECT_EQ(cast(text("1E+3"), SQL_NUMERIC, 0, &p), "ERR 22003");
    EXPECT_EQ(cast(text("NaN"), SQL_NUMERIC, 0, &wide), "ERR 22018");
    EXPECT_EQ(call("ABS", {bigint(INT64_MIN)}), "ERR 22003");
    EXPECT_EQ(call("ABS", {integer(INT32_MIN)}), "ERR 22003");
    EXPECT_EQ(call("MOD", {integer(INT32_MIN), integer(-1)}), "0");
    EXPECT_EQ(call("MOD", {bigint(5000000000), integer(3)}), "ERR 22003");
    EXPECT_EQ(call("CEILING", {dbl(3e9)}), "ERR 22003");
    EXPECT_EQ(call("FLOOR", {dbl(std::nan(""))}), "ERR 22003");
    EXPECT_EQ(call("SPACE", {bigint(INT64_MAX)}), "ERR 22001");
    EXPECT_EQ(call("REPEAT", {text("ab"), bigint(INT64_MAX)}), "ERR 22001");
}

// The cast service brings values to a column's type for callers outside an
// evaluation: a typed NULL for NULL, no value after a posted error.
TEST_F(ScalarEval, CastService) {
    TypeInfo varchar{};
    ASSERT_EQ(type_info_for_sql_type(&varchar, SQL_VARCHAR), 0);
    TypeInfo integer_type{};
    ASSERT_EQ(type_info_for_sql_type(&integer_type, SQL_INTEGER), 0);

    Value* v = cast_to_type_info(integer(5), &varchar, stmt);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->type, VT_STRING);
    EXPECT_STREQ(v->data.text, "5");
    release_value(v->owner, v);

    v = cast_to_type_info(null_of(VT_STRING), &integer_type, stmt);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->type, VT_INTEGER);
    EXPECT_NE(v->null_indicator, 0);
    release_value(v->owner, v);

    SetupErrorHeader(stmt->diag, 0);
    EXPECT_EQ(cast_to_type_info(text("abc"), &integer_type, stmt), nullptr);
    EXPECT_EQ(states(), "22018");
}

// In the walk that only visits column references nothing is computed, but
// IFNULL lets the walk reach both of its arguments.
TEST_F(ScalarEval, WalkModeComputesNothing) {
    const ScalarFunction* rand = function_entry(lookup_function("RAND", 0));
    eval_context context{0, stmt, mem, nullptr};
    int visits = 0;
    auto visitor = [](void*, void* data) { ++*static_cast<int*>(data); };
    void* seed = integer(1);
    EXPECT_EQ(call_scalar_function(rand, &context, 1, &seed, visitor, &visits), nullptr);

    ColumnRefNode column{};
    column.kind = PN_COLUMN_REF;
    context.evaluate = evaluate_node;
    void* arguments[] = {&column, &column};
    const ScalarFunction* ifnull = function_entry(lookup_function("IFNULL", 0));
    EXPECT_EQ(call_scalar_function(ifnull, &context, 2, arguments, visitor, &visits), nullptr);
    EXPECT_EQ(visits, 2);
}

} // namespace
