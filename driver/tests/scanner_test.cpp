// The SQL scanner on its own: texts to tokens and their values, keyword
// classification in every letter case, and the forms that need longest
// match or backtracking.
#include "sql92lex.h"
#include "sql92parse.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

namespace {

// Fixture that turns a text into one line of readable tokens, so that a whole scan can be compared
// as a string. Each test gets fresh parse memory.
class Scan : public ::testing::Test {
protected:
    ParseContext context{};
    void SetUp() override { context.parse_memory = tv_mem_alloc_handle(nullptr); }
    void TearDown() override { tv_mem_release_handle(context.parse_memory); }

    // Looks a keyword up backwards, from token to name, by walking the table; a token that is not
    // there gives "?".
    static std::string keyword_name(int32_t token) {
        int32_t count = 0;
        const Keyword* table = keyword_table(&count);
        for (int32_t i = 0; i < count; ++i)
            if (table[i].token == token) return table[i].name;
        return "?";
    }

    // Describes the scanner's current token, so it must be called after sql_lex and before the
    // next call. Tokens that carry text show it in brackets, and a null value shows as <null>
    // instead of being read.
    static std::string render(const Scanner& s) {
        auto with = [&](const char* tag) { return std::string(tag) + "[" + (s.value ? s.value : "<null>") + "]"; };
        switch (s.token) {
        case TOK_IDENTIFIER: return with("ID");
        case TOK_UNSIGNED_INTEGER: return with("INT");
        case TOK_STRING_LITERAL: return with("STR");
        case TOK_APPROXIMATE_NUMERIC: return with("APPROX");
        case TOK_DELIMITED_IDENTIFIER: return with("DID");
        case TOK_QUALIFIER: return with("QUAL");
        case TOK_DELIMITED_QUALIFIER: return with("DQUAL");
        case TOK_HASH_LITERAL: return with("HASH");
        case TOK_BRACKET_IDENTIFIER: return with("BID");
        case TOK_BRACKET_QUALIFIER: return with("BQUAL");
        case TOK_BIT_STRING: return with("BIT");
        case TOK_HEX_STRING: return with("HEX");
        case TOK_ESC_FN: return "{fn";
        case TOK_ESC_CLOSE: return "}";
        case TOK_ESC_DATE: return "{d";
        case TOK_ESC_TIME: return "{t";
        case TOK_ESC_TIMESTAMP: return "{ts";
        case TOK_ESC_INTERVAL: return "{interval";
        case TOK_ESC_ESCAPE: return "{escape";
        case TOK_ESC_OJ: return "{oj";
        case TOK_ESC_CALL: return "{call";
        case TOK_ESC_RETURN_CALL: return "{?=call";
        case TOK_CONCAT_OP: return "||";
        case TOK_LESS_EQUAL: return "<=";
        case TOK_GREATER_EQUAL: return ">=";
        case TOK_NOT_EQUAL: return "<>";
        // IQ is a quote around an interval's value and ISP the blank between two of its fields, so
        // INTERVAL '1 10' gives IQ INT[1] ISP INT[10] IQ.
        case TOK_INTERVAL_QUOTE: return "IQ";
        case TOK_INTERVAL_SPACE: return "ISP";
        default:
            // What is left is either a keyword, numbered from 256, or a single byte. Bytes that do
            // not print as ASCII are shown by number: the two bytes C3 A9 become #195 #169.
            if (s.token >= 256) return keyword_name(s.token);
            if (s.token >= 128 || s.token < 32) return "#" + std::to_string(s.token);
            return std::string("'") + static_cast<char>(s.token) + "'";
        }
    }

    std::string scan(const std::string& text, int32_t mode = 0, bool data_type = false) {
        Scanner s;
        lex_init(&s, &context, text.data(), text.size(), mode);
        lex_set_data_type_context(&s, data_type ? 1 : 0);
        std::string out;
        // The limit stops a scanner that never reaches TOK_END. The dots then added to the result
        // make it differ from any expected text in these tests.
        for (int n = 0; n < 100; ++n) {
            int32_t t = sql_lex(&s);
            if (t == TOK_END) return out;
            if (!out.empty()) out += ' ';
            out += render(s);
        }
        return out + " ...";
    }
};

// Where a longer form fails, the scanner must go back and give the shorter tokens. An unclosed
// 'abc yields a lone quote and then ID[abc], and 1e without digits yields INT[1] ID[e]. Likewise
// X'AB' 'hello' stops after the first piece, because the second holds no hex digits, while X'AB'
// 'CD' is one token.
TEST_F(Scan, TextsToTokens) {
    struct Case {
        std::string text;
        // Mode 0 keeps the letters of a plain name, 1 turns them to upper case and 2 to lower
        // case. Names in double quotes or brackets keep theirs in every mode.
        int32_t mode;
        const char* tokens;
    };
    // String values keep their outer quotes while doubled ones inside become single, so 'it''s'
    // gives STR['it's']. A plain qualifier keeps its separator, as in QUAL[t.], but a delimited
    // one loses it, as in DQUAL[a"b]. A number is APPROX only with an exponent: 1.5 is three
    // tokens, 1.5E3 is one. A tab inside a delimited name becomes a space, yet stays a tab inside
    // a string.
    const Case cases[] = {
        {"", 0, ""},
        {"   ", 0, ""},
        {"select SELECT SeLeCt", 0, "SELECT SELECT SELECT"},
        {"@@identity", 0, "@@IDENTITY"},
        {"abc", 1, "ID[ABC]"},
        {"ABC", 2, "ID[abc]"},
        {"aBc", 0, "ID[aBc]"},
        {"\"abc\" [abc]", 1, "DID[abc] BID[abc]"},
        {"\"abc\" [abc]", 2, "DID[abc] BID[abc]"},
        {"t.date", 0, "QUAL[t.] ID[date]"},
        {"T!x", 2, "QUAL[t!] ID[x]"},
        {"t. a", 0, "QUAL[t.] ID[a]"},
        {"a . b", 0, "ID[a] '.' ID[b]"},
        {"\"a\"\"b\".x", 0, "DQUAL[a\"b] ID[x]"},
        {"\"a\" .x", 0, "DID[a] '.' ID[x]"},
        {"[my t]![c]", 0, "BQUAL[my t] BID[c]"},
        {"[]", 0, "BID[]"},
        {"day", 0, "ID[day]"},
        {"INTERVAL '3' DAY", 0, "INTERVAL IQ INT[3] IQ DAY"},
        {"INTERVAL '1 10' DAY TO HOUR", 0, "INTERVAL IQ INT[1] ISP INT[10] IQ DAY TO HOUR"},
        {"INTERVAL -'5' MINUTE", 0, "INTERVAL '-' IQ INT[5] IQ MINUTE"},
        {"INTERVAL ' 1.5' SECOND", 0, "INTERVAL IQ INT[1] '.' INT[5] IQ SECOND"},
        {"INTERVAL '1-2' YEAR TO MONTH", 0, "INTERVAL IQ INT[1] '-' INT[2] IQ YEAR TO MONTH"},
        {"{interval '1:2' hour to minute}", 0, "{interval IQ INT[1] ':' INT[2] IQ HOUR TO MINUTE }"},
        {"'it''s'", 0, "STR['it's']"},
        {"'a''' ", 0, "STR['a'']"},
        {"'a'''", 0, "STR['a'']"},
        {"''", 0, "STR['']"},
        {"'ab' 'cd'", 0, "STR['ab'] STR['cd']"},
        {"'abc", 0, "''' ID[abc]"},
        {"\"abc", 0, "'\"' ID[abc]"},
        {"[abc", 0, "'[' ID[abc]"},
        {"[a.b]", 0, "'[' QUAL[a.] ID[b] ']'"},
        {"B'01' '10'", 0, "BIT[B'01' '10']"},
        {"b'0''1'", 0, "BIT[b'0'1']"},
        {"B'2'", 0, "ID[B] STR['2']"},
        {"X'AB' 'CD'", 0, "HEX[X'AB' 'CD']"},
        {"X'AB' 'hello'", 0, "HEX[X'AB'] STR['hello']"},
        {"x''", 0, "HEX[x'']"},
        {"1.5", 0, "INT[1] '.' INT[5]"},
        {"1.5E3 .5e-3 1E5 1.e+2", 0, "APPROX[1.5E3] APPROX[.5e-3] APPROX[1E5] APPROX[1.e+2]"},
        {"0x1F 0x 0X1g", 0, "HEX[0x1F] HEX[0x] HEX[0X1] ID[g]"},
        {"1e 12abc .5 .x", 0, "INT[1] ID[e] INT[12] ID[abc] '.' INT[5] '.' ID[x]"},
        {"!= --", 0, "'!' '=' '-' '-'"},
        {"<> >= <= < > =", 0, "<> >= <= '<' '>' '='"},
        {"a||b&c|d", 0, "ID[a] || ID[b] || ID[c] '|' ID[d]"},
        {"#2001-02-03# #x", 0, "HASH[#2001-02-03#] '#' ID[x]"},
        {"{fn x} { fn x}", 0, "{fn ID[x] } {fn ID[x] }"},
        {"{ ? = call p} {?=CALL p}", 0, "{?=call ID[p] } {?=call ID[p] }"},
        {"{d '2001-01-01'} {dx {TS {t {oj {escape {call", 0,
         "{d STR['2001-01-01'] } {d ID[x] {ts {t {oj {escape {call"},
        {"{ x", 0, "'{' ID[x]"},
        {"LEFT$(x)", 0, "ID[LEFT$] '(' ID[x] ')'"},
        {"a$b @x _y", 0, "ID[a$b] ID[@x] ID[_y]"},
        {"SELECT\ta\nFROM\rt\x01", 0, "SELECT ID[a] FROM ID[t]"},
        {"'a\tb\nc'", 0, "STR['a\tb\nc']"},
        {"\"a\tb\"", 0, "DID[a b]"},
        // Every control character, DEL too, is a blank; the bytes beside
        // them are themselves.
        {"1\x1f,\x7f"
         "2\x7f)(\x1b"
         "3 ~",
         0, "INT[1] ',' INT[2] ')' '(' INT[3] '~'"},
        {"IN(1,2 ,3)", 0, "IN '(' INT[1] ',' INT[2] ',' INT[3] ')'"},
        {"\xC3\xA9", 0, "#195 #169"},
    };
    for (const Case& c : cases) EXPECT_EQ(scan(c.text, c.mode), c.tokens) << "text: " << c.text;
}

TEST_F(Scan, IntervalInADataTypeStartsNoLiteral) {
    // In a data type, the words after INTERVAL are ordinary keywords. Without the flag the scanner
    // expects an interval literal there, and the letters of DAY come out one by one.
    EXPECT_EQ(scan("INTERVAL DAY TO SECOND", 0, true), "INTERVAL DAY TO SECOND");
    EXPECT_EQ(scan("INTERVAL DAY", 0, false), "INTERVAL 'D' 'A' 'Y'");
}

TEST_F(Scan, EveryKeywordInThreeLetterCases) {
    int32_t count = 0;
    const Keyword* table = keyword_table(&count);
    // The exact size is checked, so adding or removing a keyword means changing this number too.
    ASSERT_EQ(count, 161);
    for (int32_t i = 0; i < count; ++i) {
        std::string upper = table[i].name, lower = upper, mixed = upper;
        for (size_t k = 0; k < upper.size(); ++k) {
            lower[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(upper[k])));
            // Only letters at odd positions are lowered, so SELECT becomes SeLeCt.
            if (k % 2) mixed[k] = lower[k];
        }
        for (const std::string& word : {upper, lower, mixed}) {
            Scanner s;
            lex_init(&s, &context, word.data(), word.size(), 1);
            // DAY is in the table but scans as a name unless this flag is set, so without it the
            // loop would fail on that one word.
            lex_set_day_keyword(&s, 1);
            lex_set_data_type_context(&s, 1);
            EXPECT_EQ(sql_lex(&s), table[i].token) << word;
            // A keyword is never an identifier while one is expected.
            lex_init(&s, &context, word.data(), word.size(), 1);
            lex_set_identifier_next(&s, 1);
            EXPECT_EQ(sql_lex(&s), TOK_IDENTIFIER) << word;
            // Mode 1 folds names to upper case, so all three spellings must give the same value.
            EXPECT_STREQ(s.value, upper.c_str());
        }
    }
}

TEST_F(Scan, DayIsAKeywordOnlyInsideAnInterval) {
    Scanner s;
    const char* text = "day DAY";
    lex_init(&s, &context, text, std::strlen(text), 0);
    EXPECT_EQ(sql_lex(&s), TOK_IDENTIFIER);
    // Set between the two words, so the first is read as a name and the second as the keyword.
    lex_set_day_keyword(&s, 1);
    EXPECT_EQ(sql_lex(&s), KW_DAY);
    // Cleared with DAY already read as the lookahead: it becomes a name.
    lex_set_day_keyword(&s, 0);
    EXPECT_EQ(s.token, TOK_IDENTIFIER);
    EXPECT_STREQ(s.value, "DAY");
}

TEST_F(Scan, ErrorTextNamesTheCurrentTokenAndFits) {
    // The second token is far longer than the error text can hold, to test the cutting of both the
    // message and the token.
    std::string text = "a " + std::string(600, 'x');
    Scanner s;
    lex_init(&s, &context, text.data(), text.size(), 0);
    sql_lex(&s);
    lex_error(&s, "syntax error");
    EXPECT_STREQ(context.error_text, "syntax error near 'a'");
    sql_lex(&s);
    lex_error(&s, std::string(400, 'm').c_str());
    // The message gives way first: 247 of its 400 letters stay, and the 8 characters of " near ''"
    // bring the total to 255. The closing quote is kept even when no room is left for the token.
    EXPECT_EQ(std::strlen(context.error_text), 255u);
    EXPECT_EQ(std::string(context.error_text).substr(247), " near ''");
    lex_error(&s, "syntax error");
    // Here the token is cut instead: 12 characters of message, 7 of " near '", 235 of the x's and
    // the closing quote make 255.
    EXPECT_EQ(std::strlen(context.error_text), 255u);
    EXPECT_EQ(context.error_text[254], '\'');
    // This call reaches the end of the text, where there is no token to name, so the quotes stay
    // empty and nothing of the long name lingers.
    sql_lex(&s);
    lex_error(&s, "syntax error");
    EXPECT_STREQ(context.error_text, "syntax error near ''");
}

} // namespace
