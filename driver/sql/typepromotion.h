// Type classes and the promotion rules that decide the result type of an
// operator over two SQL types.
#pragma once

#include <cstdint>

struct TypeInfo;

enum TypeClass : int32_t {
    TYPE_CLASS_NONE = -1, // no class: a parameter (0), NULL (99), a C type, ...
    TYPE_CLASS_CHARACTER = 0,
    TYPE_CLASS_NUMERIC = 1,
    TYPE_CLASS_BINARY = 2,
    TYPE_CLASS_DATE = 3,      // datetime_class only
    TYPE_CLASS_TIME = 4,      // datetime_class only
    TYPE_CLASS_DATETIME = 5,  // type_class; the timestamp class of datetime_class
    TYPE_CLASS_YEAR_MONTH = 6,
    TYPE_CLASS_DAY_TIME = 7,
};

// Results of promotion besides SQL type codes.
constexpr int32_t PROMOTE_INCOMPATIBLE = -9999;
constexpr int32_t PROMOTE_COMPARABLE = 100;

int32_t type_class(int32_t sql_type);
// BIT, TINYINT, SMALLINT, INTEGER and BIGINT.
bool is_exact_integer_type(int32_t sql_type);
int32_t datetime_class(int32_t sql_type);
// 0 for the arithmetic codes 1-6, 1 for every other code.
int32_t is_comparison(int32_t op);

// op is an operator code of the parse tree (OP_ADD ... OP_NOT_EQUAL).
// The rules are chosen by the class of b: for x + 1, a is the type of 1 and b
// the type of x.
int32_t promote_sql_types(int32_t a, int32_t b, int32_t op);
// The same over records (either may be none: precision 15, scale 0, leading
// precision 2, fractional precision 6); when the result is a catalogue type
// and out is given, out gets its row adjusted as the rules say.
int32_t promote_type_info(const TypeInfo* a, const TypeInfo* b, int32_t op, TypeInfo* out);
