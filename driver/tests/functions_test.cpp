// The scalar-function table as the compiler reads it: name look-up,
// synonyms, argument counts.
#include "functions.h"

#include <gtest/gtest.h>

#include <cctype>

#include <string>

namespace {

// The names are taken from the table itself, so an entry the search cannot reach fails under its
// own name, and so does a name listed twice in one form with different ids.
TEST(FunctionTable, EveryNameIsFoundByTheBinarySearch) {
    for (int32_t forms : {0, 1}) {
        int32_t count = 0;
        const ScalarFunction* table = function_table(forms, &count);
        for (int32_t i = 0; i < count; ++i) {
            std::string lower = table[i].name;
            // tolower is undefined for negative values other than EOF, hence the step through
            // unsigned char.
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            EXPECT_EQ(lookup_function(table[i].name, forms), table[i].id) << table[i].name;
            EXPECT_EQ(lookup_function(lower.c_str(), forms), table[i].id) << lower;
        }
    }
}

TEST(FunctionTable, LookUp) {
    struct Case {
        const char* name;
        int32_t forms;
        int32_t id;
    };
    // One name can have a different id in each form: SUBSTRING is 60 in form 0 and -4 in form 1.
    // LO, LOG and LOG10 show that a prefix is no match.
    const Case cases[] = {
        {"substring", 0, 60}, {"Substring", 0, 60}, {"SUBSTRING", 0, 60}, {"SUBSTRING", 1, -4},
        {"TRIM", 0, FN_NOT_FOUND}, {"TRIM", 1, FN_NOT_FOUND}, {"nosuch", 0, FN_NOT_FOUND},
        {"", 0, FN_NOT_FOUND}, {"LOG", 0, 34}, {"LOG10", 0, 35}, {"LO", 0, FN_NOT_FOUND},
        {"char_length", 0, 9}, {"CHAR_LENGTH", 1, -1}, {"ABS", 1, FN_NOT_FOUND},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lookup_function(c.name, c.forms), c.id) << c.name << " forms " << c.forms;
}

// The way back from id to name gives one spelling only: "substring" looks up to 60, but 60 reads
// back as MID.
TEST(FunctionTable, SynonymsStandForTheirFirstEntry) {
    struct Case {
        int32_t id;
        const char* name;
        int32_t required, maximum;
    };
    const Case cases[] = {
        {60, "MID", 2, 3},           {9, "CHARACTER_LENGTH", 1, 1}, {-1, "CHARACTER_LENGTH", 1, 1},
        {15, "CURRENT_TIME", 0, 1},  {-3, "POSITION", 2, 2},        {14, "CURDATE", 0, 0},
        {30, "LCASE", 1, 1},         {65, "UCASE", 1, 1},           {33, "LOCATE", 2, 3},
        {11, "CONVERT", 2, 2},       {-7, "LOWER", 1, 1},           {62, "TIMESTAMPADD", 3, 3},
    };
    for (const Case& c : cases) {
        ASSERT_NE(function_entry(c.id), nullptr) << c.id;
        EXPECT_STREQ(function_name(c.id), c.name) << c.id;
        // Starting from -1 shows that both counts are written, even where the answer is 0, as for
        // CURDATE.
        int32_t required = -1, maximum = -1;
        function_arg_count(c.id, &required, &maximum);
        EXPECT_EQ(required, c.required) << c.name;
        EXPECT_EQ(maximum, c.maximum) << c.name;
    }
    int32_t required = -1, maximum = -1;
    function_arg_count(999, &required, &maximum);
    EXPECT_EQ(required, 0);
    EXPECT_EQ(maximum, 0);
    EXPECT_EQ(function_entry(-5), nullptr); // TRIM is the evaluator's own
    EXPECT_EQ(function_name(999), nullptr);
}

} // namespace
