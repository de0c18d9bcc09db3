// The type catalogue, type classes, promotion, and the typing of declared
// types and expressions.
#include "dal.h"
#include "extended_type.h"
#include "plan.h"
#include "functions.h"
#include "sql92parse.h"
#include "typepromotion.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Marks a sql_type that no call has written. No catalogue type listed below has this code, so a
// record that still holds it after a call was given no type.
constexpr int32_t untouched = -12345;

// Only sql_type is marked; the other fields start at zero. Each case takes a fresh record, so a
// result left by an earlier case cannot satisfy a later one.
TypeInfo sentinel() {
    TypeInfo t{};
    t.sql_type = untouched;
    return t;
}

// Feeds the failure messages only. The last number, "lead", is interval_precision, the
// leading-field precision of an interval.
std::string describe(const TypeInfo& t) {
    return "type " + std::to_string(t.sql_type) + " octets " + std::to_string(t.octet_length) + " display " +
           std::to_string(t.display_size) + " precision " + std::to_string(t.precision) + " scale " +
           std::to_string(t.scale) + " lead " + std::to_string(t.interval_precision);
}

// The position of a row is part of what is tested: row i of the table is compared with
// type_catalogue_row(i). Inserting or moving a catalogue entry therefore means moving its row
// here, and the fixed positions near the end of the test as well.
TEST(TypeCatalogue, EveryDescriptorWithItsSizesAndClasses) {
    // The rows are filled by position and all nine fields have the same type, so two swapped
    // numbers still compile. Display size stands before octets here, the reverse of the order that
    // describe() prints.
    struct row {
        int32_t type, display, octets, precision, scale, size, radix_precision, type_class, fine_class;
    };
    constexpr int32_t big = INT32_MAX;
    // Type, display size, octets, precision, scale, column size, radix
    // precision, type class, datetime class.
    const std::vector<row> rows = {
        {SQL_INTEGER, 11, 4, 10, 0, 10, 10, TYPE_CLASS_NUMERIC, TYPE_CLASS_NUMERIC},
        {SQL_SMALLINT, 6, 2, 5, 0, 5, 5, TYPE_CLASS_NUMERIC, TYPE_CLASS_NUMERIC},
        {SQL_TINYINT, 4, 1, 3, 0, 3, 3, TYPE_CLASS_NUMERIC, TYPE_CLASS_NUMERIC},
        {SQL_BIGINT, 20, 8, 19, 0, 19, 19, TYPE_CLASS_NUMERIC, TYPE_CLASS_NUMERIC},
        {SQL_DOUBLE, 24, 8, 15, 0, 15, 15, TYPE_CLASS_NUMERIC, TYPE_CLASS_NUMERIC},
        {SQL_FLOAT, 24, 8, 15, 0, 15, 15, TYPE_CLASS_NUMERIC, TYPE_CLASS_NUMERIC},
        {SQL_REAL, 14, 4, 7, 0, 7, 7, TYPE_CLASS_NUMERIC, TYPE_CLASS_NUMERIC},
        {SQL_CHAR, 255, 255, 0, 0, 255, 255, TYPE_CLASS_CHARACTER, TYPE_CLASS_CHARACTER},
        {SQL_WCHAR, 255, 1020, 0, 0, 255, 255, TYPE_CLASS_CHARACTER, TYPE_CLASS_CHARACTER},
        {SQL_VARCHAR, 255, 255, 0, 0, 255, 255, TYPE_CLASS_CHARACTER, TYPE_CLASS_CHARACTER},
        {SQL_WVARCHAR, 255, 1020, 0, 0, 255, 255, TYPE_CLASS_CHARACTER, TYPE_CLASS_CHARACTER},
        {SQL_LONGVARCHAR, big, big, 0, 0, big, big, TYPE_CLASS_CHARACTER, TYPE_CLASS_CHARACTER},
        {SQL_WLONGVARCHAR, big, big, 0, 0, big, big, TYPE_CLASS_CHARACTER, TYPE_CLASS_CHARACTER},
        {SQL_LONGVARBINARY, big, big, 0, 0, big, big, TYPE_CLASS_BINARY, TYPE_CLASS_BINARY},
        {SQL_NUMERIC, 18, 18, 16, 0, 16, 16, TYPE_CLASS_NUMERIC, TYPE_CLASS_NUMERIC},
        {SQL_DECIMAL, 17, 17, 15, 0, 15, 15, TYPE_CLASS_NUMERIC, TYPE_CLASS_NUMERIC},
        {SQL_BIT, 1, 1, 1, 0, 1, 1, TYPE_CLASS_NUMERIC, TYPE_CLASS_NUMERIC},
        {SQL_BINARY, 510, 255, 0, 0, 255, 255, TYPE_CLASS_BINARY, TYPE_CLASS_BINARY},
        {SQL_VARBINARY, 510, 255, 0, 0, 255, 255, TYPE_CLASS_BINARY, TYPE_CLASS_BINARY},
        {SQL_TYPE_DATE, 10, 6, 0, 0, 10, 10, TYPE_CLASS_DATETIME, TYPE_CLASS_DATE},
        {SQL_TYPE_TIME, 8, 6, 0, 0, 8, 8, TYPE_CLASS_DATETIME, TYPE_CLASS_TIME},
        {SQL_TYPE_TIMESTAMP, 23, 16, 3, 0, 23, 23, TYPE_CLASS_DATETIME, TYPE_CLASS_DATETIME},
        {SQL_DATE, 10, 6, 0, 0, 10, 10, TYPE_CLASS_DATETIME, TYPE_CLASS_DATE},
        {SQL_TIME, 8, 6, 0, 0, 8, 8, TYPE_CLASS_DATETIME, TYPE_CLASS_TIME},
        {SQL_TIMESTAMP, 23, 16, 3, 0, 23, 23, TYPE_CLASS_DATETIME, TYPE_CLASS_DATETIME},
        {SQL_INTERVAL_YEAR, 2, 28, 0, 0, 2, 2, TYPE_CLASS_YEAR_MONTH, TYPE_CLASS_YEAR_MONTH},
        {SQL_INTERVAL_MONTH, 2, 28, 0, 0, 2, 2, TYPE_CLASS_YEAR_MONTH, TYPE_CLASS_YEAR_MONTH},
        {SQL_INTERVAL_DAY, 2, 28, 0, 0, 2, 2, TYPE_CLASS_DAY_TIME, TYPE_CLASS_DAY_TIME},
        {SQL_INTERVAL_HOUR, 2, 28, 0, 0, 2, 2, TYPE_CLASS_DAY_TIME, TYPE_CLASS_DAY_TIME},
        {SQL_INTERVAL_MINUTE, 2, 28, 0, 0, 2, 2, TYPE_CLASS_DAY_TIME, TYPE_CLASS_DAY_TIME},
        {SQL_INTERVAL_SECOND, 9, 28, 0, 6, 9, 9, TYPE_CLASS_DAY_TIME, TYPE_CLASS_DAY_TIME},
        {SQL_INTERVAL_YEAR_TO_MONTH, 5, 28, 0, 0, 5, 5, TYPE_CLASS_YEAR_MONTH, TYPE_CLASS_YEAR_MONTH},
        {SQL_INTERVAL_DAY_TO_HOUR, 5, 28, 0, 0, 5, 5, TYPE_CLASS_DAY_TIME, TYPE_CLASS_DAY_TIME},
        {SQL_INTERVAL_DAY_TO_MINUTE, 8, 28, 0, 0, 8, 8, TYPE_CLASS_DAY_TIME, TYPE_CLASS_DAY_TIME},
        {SQL_INTERVAL_DAY_TO_SECOND, 18, 28, 0, 6, 18, 18, TYPE_CLASS_DAY_TIME, TYPE_CLASS_DAY_TIME},
        {SQL_INTERVAL_HOUR_TO_MINUTE, 5, 28, 0, 0, 5, 5, TYPE_CLASS_DAY_TIME, TYPE_CLASS_DAY_TIME},
        {SQL_INTERVAL_HOUR_TO_SECOND, 16, 28, 0, 6, 16, 16, TYPE_CLASS_DAY_TIME, TYPE_CLASS_DAY_TIME},
        {SQL_INTERVAL_MINUTE_TO_SECOND, 12, 28, 0, 6, 12, 12, TYPE_CLASS_DAY_TIME, TYPE_CLASS_DAY_TIME},
    };
    // Fatal on purpose: with unequal sizes the loop would compare shifted rows or miss the tail. A
    // new catalogue type needs its own row in the table.
    ASSERT_EQ(rows.size(), static_cast<size_t>(TYPE_CATALOGUE_SIZE));
    for (size_t i = 0; i < rows.size(); ++i) {
        const row& r = rows[i];
        const TypeInfo* t = type_catalogue_row(static_cast<int32_t>(i));
        // Must stop the test, because the trace message and the checks below dereference t.
        ASSERT_NE(t, nullptr);
        SCOPED_TRACE("row " + std::to_string(i) + " expected type " + std::to_string(r.type) + ", got " +
                     describe(*t));
        EXPECT_EQ(t->sql_type, r.type);
        EXPECT_EQ(t->display_size, r.display);
        EXPECT_EQ(t->octet_length, r.octets);
        EXPECT_EQ(t->precision, r.precision);
        EXPECT_EQ(t->scale, r.scale);
        EXPECT_EQ(t->column_size, r.size);
        EXPECT_EQ(t->radix_precision, r.radix_precision);
        // These five values are the same for every catalogue row, so they are written here and not
        // in the table.
        EXPECT_EQ(t->nullable, 1);
        EXPECT_EQ(t->updatable, 2);
        EXPECT_EQ(t->decimal_digits, 0);
        EXPECT_EQ(t->auto_unique_value, 0);
        EXPECT_STREQ(t->mongo_path, "");
        // type_class() puts dates, times and timestamps into one class, while datetime_class()
        // tells dates and times apart. SQL_TYPE_DATE gives TYPE_CLASS_DATETIME from the first and
        // TYPE_CLASS_DATE from the second. For every other row the two agree.
        EXPECT_EQ(type_class(r.type), r.type_class);
        EXPECT_EQ(datetime_class(r.type), r.fine_class);
        TypeInfo looked_up{};
        ASSERT_EQ(type_info_for_sql_type(&looked_up, r.type), 0);
        // A byte comparison also covers fields that have no column in the table. The lookup has to
        // hand back the whole row, not just the sizes.
        EXPECT_EQ(std::memcmp(&looked_up, t, sizeof looked_up), 0);
    }
    // The two nearest positions outside the table, one on each side, must give null and not a
    // neighbouring address.
    EXPECT_EQ(type_catalogue_row(-1), nullptr);
    EXPECT_EQ(type_catalogue_row(TYPE_CATALOGUE_SIZE), nullptr);
    // Positions count from zero in the table above: 12 is the SQL_WLONGVARCHAR row, 10
    // SQL_WVARCHAR, 30 SQL_INTERVAL_SECOND and 19 SQL_TYPE_DATE.
    EXPECT_STREQ(type_catalogue_row(12)->constant_name, "SQL_WLONGNARCHAR");
    EXPECT_STREQ(type_catalogue_row(10)->constant_name, "SQL_NVARCHAR");
    EXPECT_STREQ(type_catalogue_row(30)->create_params, "precision,scale");
    EXPECT_STREQ(type_catalogue_row(19)->literal_prefix, "{d'");
}

TEST(TypeCatalogue, OdbcTwoAndThreeDateRowsDifferOnlyInTheCode) {
    TypeInfo date3{}, date2{};
    ASSERT_EQ(type_info_for_sql_type(&date3, SQL_TYPE_DATE), 0);
    ASSERT_EQ(type_info_for_sql_type(&date2, SQL_DATE), 0);
    // Levels the one field that may differ, so that the byte comparison after it proves all the
    // others equal. Without this step the two records could not match.
    date2.sql_type = SQL_TYPE_DATE;
    EXPECT_EQ(std::memcmp(&date2, &date3, sizeof date2), 0);
    // Zero is not a catalogue code. The lookup reports this with -1, where success is 0, and must
    // not touch the caller's record.
    TypeInfo out = sentinel();
    EXPECT_EQ(type_info_for_sql_type(&out, 0), -1);
    EXPECT_EQ(out.sql_type, untouched);
}

TEST(TypeClasses, CodesWithoutAClassHaveNone) {
    // Mixes gaps between the known codes with the extremes of int32_t, so a class function may not
    // assume that its argument lies in a known range.
    for (int32_t code : {0, 99, -9999, -15, -16, 13, 100, 114, 1000, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(type_class(code), TYPE_CLASS_NONE) << "code " << code;
        EXPECT_EQ(datetime_class(code), TYPE_CLASS_NONE) << "code " << code;
    }
    // is_comparison() answers 0 for yes and 1 for no, the reverse of a C truth value, so a bare if
    // on its result takes the wrong branch. Codes 1 to 6 are the comparisons; the loop runs past
    // both ends of the operator codes to check that everything else gives 1.
    for (int32_t op = -1; op <= 14; ++op) EXPECT_EQ(is_comparison(op), (op >= 1 && op <= 6) ? 0 : 1) << op;
}

// Promotion depends on the order of the operands, so several pairs are listed both ways round.
// SQL_TYPE_DATE + SQL_INTEGER stays a date, but SQL_INTEGER + SQL_TYPE_DATE becomes a timestamp.
// Making the function symmetric would break these cases.
TEST(TypePromotion, ResultCodes) {
    struct promotion {
        int32_t a, b, op, expected;
    };
    // X means that the operands cannot be combined, C that they can be compared but the result has
    // no catalogue type. C is not the only answer for a valid comparison: two SQL_VARBINARY
    // operands under OP_EQUAL give SQL_VARBINARY, so a caller should test for X and not for the
    // absence of C.
    const int32_t X = PROMOTE_INCOMPATIBLE, C = PROMOTE_COMPARABLE;
    // Approximate types win over exact ones: SQL_DECIMAL * SQL_REAL is SQL_REAL. Among exact
    // types, SQL_NUMERIC wins over SQL_DECIMAL and both win over SQL_INTEGER. The operator matters
    // too: SQL_CHAR with SQL_INTEGER gives SQL_VARCHAR under OP_ADD when the integer is on the
    // left, while SQL_CHAR - SQL_INTEGER is a conflict. The last rows pin down codes outside the
    // catalogue, where the side of the unknown code decides the outcome.
    const std::vector<promotion> cases = {
        {SQL_SMALLINT, SQL_INTEGER, OP_ADD, SQL_INTEGER},
        {SQL_INTEGER, SQL_SMALLINT, OP_ADD, SQL_INTEGER},
        {SQL_BIT, SQL_TINYINT, OP_ADD, SQL_TINYINT},
        // An approximate operand makes the arithmetic approximate, whatever
        // the exact one.
        {SQL_DOUBLE, SQL_BIGINT, OP_ADD, SQL_DOUBLE},
        {SQL_BIGINT, SQL_DOUBLE, OP_ADD, SQL_DOUBLE},
        {SQL_NUMERIC, SQL_DOUBLE, OP_DIVIDE, SQL_DOUBLE},
        {SQL_DOUBLE, SQL_NUMERIC, OP_DIVIDE, SQL_DOUBLE},
        {SQL_DECIMAL, SQL_REAL, OP_MULTIPLY, SQL_REAL},
        {SQL_FLOAT, SQL_DECIMAL, OP_SUBTRACT, SQL_FLOAT},
        {SQL_NUMERIC, SQL_DOUBLE, OP_LESS, C},
        {SQL_FLOAT, SQL_REAL, OP_ADD, SQL_FLOAT},
        {SQL_INTEGER, SQL_REAL, OP_MULTIPLY, SQL_REAL},
        {SQL_DOUBLE, SQL_FLOAT, OP_SUBTRACT, SQL_DOUBLE},
        {SQL_TYPE_DATE, SQL_INTEGER, OP_ADD, SQL_TYPE_DATE},
        {SQL_INTEGER, SQL_TYPE_DATE, OP_ADD, SQL_TYPE_TIMESTAMP},
        {SQL_INTEGER, SQL_DATE, OP_ADD, SQL_TIMESTAMP},
        {SQL_INTEGER, SQL_CHAR, OP_ADD, SQL_VARCHAR},
        {SQL_INTEGER, SQL_INTEGER, OP_CONCAT, X},
        {SQL_CHAR, SQL_VARCHAR, OP_CONCAT, SQL_VARCHAR},
        {SQL_WVARCHAR, SQL_CHAR, OP_CONCAT, SQL_WVARCHAR},
        {SQL_CHAR, SQL_CHAR, OP_ADD, SQL_CHAR},
        {SQL_CHAR, SQL_LONGVARCHAR, OP_CONCAT, X},
        {SQL_CHAR, SQL_INTEGER, OP_SUBTRACT, X},
        {SQL_CHAR, SQL_CHAR, OP_NEGATE, X},
        {SQL_TYPE_DATE, SQL_CHAR, OP_EQUAL, C},
        {SQL_INTEGER, SQL_LONGVARCHAR, OP_EQUAL, X},
        {SQL_TYPE_TIME, SQL_TYPE_DATE, OP_SUBTRACT, X},
        {SQL_TYPE_TIMESTAMP, SQL_TYPE_DATE, OP_LESS, C},
        {SQL_TYPE_TIME, SQL_TYPE_TIMESTAMP, OP_LESS, C},
        {SQL_INTERVAL_DAY, SQL_TYPE_DATE, OP_ADD, SQL_TYPE_TIMESTAMP},
        {SQL_TYPE_DATE, SQL_INTERVAL_DAY, OP_ADD, SQL_TYPE_DATE},
        {SQL_TYPE_DATE, SQL_INTERVAL_DAY, OP_MULTIPLY, X},
        {SQL_INTERVAL_HOUR, SQL_INTERVAL_MINUTE, OP_ADD, SQL_INTERVAL_DAY_TO_SECOND},
        {SQL_INTERVAL_SECOND, SQL_INTERVAL_DAY, OP_ADD, SQL_INTERVAL_MINUTE_TO_SECOND},
        {SQL_INTERVAL_YEAR, SQL_INTERVAL_MONTH, OP_ADD, SQL_INTERVAL_YEAR_TO_MONTH},
        {SQL_INTERVAL_DAY, SQL_INTERVAL_MONTH, OP_ADD, X},
        {SQL_INTEGER, SQL_INTERVAL_YEAR, OP_MULTIPLY, SQL_INTERVAL_YEAR},
        {SQL_INTEGER, SQL_INTERVAL_YEAR, OP_CONCAT, X},
        {SQL_INTEGER, SQL_NUMERIC, OP_MULTIPLY, SQL_NUMERIC},
        {SQL_DECIMAL, SQL_INTEGER, OP_ADD, SQL_DECIMAL},
        {SQL_NUMERIC, SQL_DECIMAL, OP_ADD, SQL_NUMERIC},
        {SQL_TYPE_TIMESTAMP, SQL_NUMERIC, OP_ADD, SQL_TYPE_TIMESTAMP},
        {SQL_TYPE_DATE, SQL_NUMERIC, OP_MULTIPLY, X},
        {SQL_INTERVAL_DAY, SQL_NUMERIC, OP_ADD, X},
        {SQL_VARCHAR, SQL_NUMERIC, OP_ADD, SQL_VARCHAR},
        {SQL_VARBINARY, SQL_VARBINARY, OP_EQUAL, SQL_VARBINARY},
        {SQL_BINARY, SQL_VARBINARY, OP_EQUAL, X},
        {SQL_INTEGER, SQL_INTEGER, OP_NEGATE, SQL_INTEGER},
        {0, SQL_INTEGER, OP_EQUAL, C},
        {SQL_INTEGER, 0, OP_EQUAL, X},
        {SQL_INTEGER, 99, OP_ADD, X},
        {99, SQL_INTEGER, OP_ADD, 99},
    };
    for (const promotion& c : cases)
        EXPECT_EQ(promote_sql_types(c.a, c.b, c.op), c.expected)
            << "promote_sql_types(" << c.a << ", " << c.b << ", " << c.op << ")";
}

// The lookup result is not checked. A code outside the catalogue leaves the record as it was, so
// the caller gets an all-zero one with sql_type 0.
TypeInfo type_of(int32_t sql_type) {
    TypeInfo t{};
    type_info_for_sql_type(&t, sql_type);
    return t;
}

// Changes precision and scale only. Octet length and display size stay at the row's 18, so
// numeric(9, 4) is not the record that a NUMERIC(9,4) declaration yields, which would have 9 + 2 =
// 11 octets. The select item alias case in ExpressionTypes relies on that difference.
TypeInfo numeric(int32_t precision, int32_t scale) {
    TypeInfo t = type_of(SQL_NUMERIC);
    t.precision = precision;
    t.scale = scale;
    return t;
}

// The fractional seconds precision of an interval lives in scale and the leading precision in
// interval_precision. Both are overwritten, so interval(SQL_INTERVAL_SECOND, 4, 3) has scale 3 and
// not the row's 6.
TypeInfo interval(int32_t sql_type, int32_t lead, int32_t fraction) {
    TypeInfo t = type_of(sql_type);
    t.interval_precision = lead;
    t.scale = fraction;
    return t;
}

// Promotes whole records, where the test above promotes bare codes. Here precision, scale and
// leading precision have to be worked out from both operands.
TEST(TypePromotion, ResultRecords) {
    struct promotion {
        const char* what;
        TypeInfo a, b;
        int32_t op;
        int32_t type, precision, scale, lead;
    };
    // A NUMERIC product adds precisions and scales: (10,2) by (5,1) gives 10 + 5 = 15 and 2 + 1 =
    // 3. Both are capped at 38, so (30,20) squared gives 38,38 and not 60,40. Two precisions of
    // 2000000000 add up to more than an int32_t holds, so the sum must be limited before it can
    // wrap. For intervals, SECOND(4,3) + MINUTE(2) keeps the larger leading precision, 4, and the
    // larger fraction, 3. A date result carries no leading precision even though DAY(6) had one.
    const std::vector<promotion> cases = {
        {"NUMERIC(10,2) * NUMERIC(5,1)", numeric(10, 2), numeric(5, 1), OP_MULTIPLY, SQL_NUMERIC, 15, 3, 0},
        {"NUMERIC(10,2) + INTEGER", numeric(10, 2), type_of(SQL_INTEGER), OP_ADD, SQL_NUMERIC, 10, 2, 0},
        {"NUMERIC(30,20) * NUMERIC(30,20)", numeric(30, 20), numeric(30, 20), OP_MULTIPLY, SQL_NUMERIC, 38, 38, 0},
        {"huge declared precisions", numeric(2000000000, 0), numeric(2000000000, 0), OP_MULTIPLY, SQL_NUMERIC, 38,
         0, 0},
        {"SECOND(4,3) + MINUTE", interval(SQL_INTERVAL_SECOND, 4, 3), interval(SQL_INTERVAL_MINUTE, 2, 0), OP_ADD,
         SQL_INTERVAL_MINUTE_TO_SECOND, 0, 3, 4},
        {"INTEGER * YEAR(5)", type_of(SQL_INTEGER), interval(SQL_INTERVAL_YEAR, 5, 0), OP_MULTIPLY,
         SQL_INTERVAL_YEAR, 0, 0, 5},
        {"DATE + DAY(6)", type_of(SQL_TYPE_DATE), interval(SQL_INTERVAL_DAY, 6, 0), OP_ADD, SQL_TYPE_DATE, 0, 0, 0},
    };
    for (const promotion& c : cases) {
        TypeInfo out = sentinel();
        // The code comes back twice, as the return value and as out.sql_type, and the two must
        // agree.
        EXPECT_EQ(promote_type_info(&c.a, &c.b, c.op, &out), c.type) << c.what;
        EXPECT_EQ(out.sql_type, c.type) << c.what << ": " << describe(out);
        EXPECT_EQ(out.precision, c.precision) << c.what << ": " << describe(out);
        EXPECT_EQ(out.scale, c.scale) << c.what << ": " << describe(out);
        EXPECT_EQ(out.interval_precision, c.lead) << c.what << ": " << describe(out);
    }
    // No catalogue type for a comparison or a conflict: the record stays.
    TypeInfo a = type_of(SQL_INTEGER), b = type_of(SQL_CHAR), out = sentinel();
    // One record serves both calls and is checked once afterwards, so neither the comparison nor
    // the conflict may write to it.
    EXPECT_EQ(promote_type_info(&a, &b, OP_EQUAL, &out), PROMOTE_COMPARABLE);
    EXPECT_EQ(promote_type_info(&b, &a, OP_SUBTRACT, &out), PROMOTE_INCOMPATIBLE);
    EXPECT_EQ(out.sql_type, untouched);
    // The output record is optional. A caller that only needs the code passes null.
    EXPECT_EQ(promote_type_info(&a, &a, OP_ADD, nullptr), SQL_INTEGER);
    // An absent record: the defaults (leading precision 2).
    TypeInfo year = interval(SQL_INTERVAL_YEAR, 1, 0);
    // The leading precision of 1 differs from the default of 2, so finding 1 in the result shows
    // that it came from the operand.
    EXPECT_EQ(promote_type_info(&a, &year, OP_ADD, &out), SQL_INTERVAL_YEAR);
    EXPECT_EQ(out.interval_precision, 1);
    // A unary minus has no left operand, so a null first record is allowed and the type comes from
    // the right one.
    EXPECT_EQ(promote_type_info(nullptr, &year, OP_NEGATE, &out), SQL_INTERVAL_YEAR);
}

// Parse nodes for the typing tests, made in one memory handle.
class Typing : public ::testing::Test {
protected:
    // Every node, list and column entry of a test is allocated from this handle and goes with it
    // in TearDown. No test frees a node itself, and no node pointer may be kept beyond its test.
    mem_handle* mem = nullptr;
    void SetUp() override { mem = tv_mem_alloc_handle(nullptr); }
    void TearDown() override { tv_mem_release_handle(mem); }

    // The size comes from T and the kind from the caller, and nothing checks that they belong
    // together. With a wrong kind the typing code would read the node as another struct. No
    // constructor runs. The helpers below set only the fields they need and rely on newNode to
    // return cleared memory.
    template <typename T>
    T* make(int32_t kind) {
        return static_cast<T*>(newNode(sizeof(T), kind, mem));
    }
    // Reads l->list before anything has set it, so a new list node must start with a null list.
    // ListAppend returns the list to keep, and dropping that result would lose the first element.
    // With no nodes the list stays null, as in the CURDATE() case.
    ListNode* list(std::initializer_list<Node*> nodes) {
        ListNode* l = make<ListNode>(PN_LIST);
        for (Node* n : nodes) l->list = ListAppend(n, l->list, mem);
        return l;
    }
    // Returns Value* and not Node*, because most callers still have to fill in a length, precision
    // or payload.
    Value* literal(int32_t type) {
        Value* v = make<Value>(PN_VALUE);
        v->type = type;
        return v;
    }
    Node* integer(int32_t n) {
        Value* v = literal(VT_INTEGER);
        v->data.integer = n;
        return reinterpret_cast<Node*>(v);
    }
    // Records a length but no characters. That is enough for typing, which takes the size of a
    // string literal from its length field.
    Node* text(int32_t length) {
        Value* v = literal(VT_STRING);
        v->length = length;
        return reinterpret_cast<Node*>(v);
    }
    // A length of 0 and a precision of -1 both mean "not declared". From 0 upwards the precision
    // gets a PrecisionNode; below that the scale argument is ignored. The length field is not only
    // for strings: it also holds the 2 of TIME(2), the 20 of FLOAT(20) and the leading precision
    // of INTERVAL DAY(5). INTERVAL SECOND(4,3) uses the precision node instead.
    DataTypeNode* data_type(int32_t sql_type, int32_t length = 0, int32_t fraction = 0, int32_t precision = -1,
                        int32_t scale = 0) {
        DataTypeNode* d = make<DataTypeNode>(PN_DATA_TYPE);
        d->sql_type = sql_type;
        d->length = length;
        d->fraction = fraction;
        if (precision >= 0) {
            d->precision = make<PrecisionNode>(PN_PRECISION);
            d->precision->precision = precision;
            d->precision->scale = scale;
        }
        return d;
    }
    // A reference to a base-table column of the declared type.
    Node* column(int32_t sql_type, int32_t length = 0, int32_t precision = -1, int32_t scale = 0) {
        // The handle gives raw storage for this struct, so the next line puts every field into a
        // known state before the type is filled in.
        KDXColumnInfo* entry = static_cast<KDXColumnInfo*>(tv_mem_alloc(mem, sizeof(KDXColumnInfo)));
        *entry = KDXColumnInfo{};
        // The column gets its type through the same data_type_info() that DeclaredDataTypes tests.
        // A fault there also shows up in the expression cases, so look at that test first when
        // both fail.
        data_type_info(data_type(sql_type, length, 0, precision, scale), &entry->type);
        ColumnRefNode* ref = make<ColumnRefNode>(PN_COLUMN_REF);
        ref->column_entry = entry;
        return reinterpret_cast<Node*>(ref);
    }
    // A unary operator passes null on the left and its operand on the right, as in the "-
    // NUMERIC(10,2)" case. op_class is OPC_BINARY even then, so typing has to go by the operator
    // code.
    Node* op(int32_t code, Node* left, Node* right) {
        OperatorNode* o = make<OperatorNode>(PN_OPERATOR);
        o->op_class = OPC_BINARY;
        o->op = code;
        o->left = left;
        o->right = right;
        return reinterpret_cast<Node*>(o);
    }
    // The id and the table entry are set independently, which lets a case build a call whose entry
    // is null. Such a call gets no type.
    Node* call(int32_t id, const ScalarFunction* entry, std::initializer_list<Node*> args) {
        FunctionNode* f = make<FunctionNode>(PN_FUNCTION);
        f->id = id;
        f->entry = entry;
        f->args = list(args);
        return reinterpret_cast<Node*>(f);
    }
    // Builds the functions with keyword syntax, such as SUBSTRING(... FROM ...). They have
    // negative ids and carry their operand in operand1, with neither an argument list nor a table
    // entry.
    Node* form(int32_t id, Node* operand) {
        FunctionNode* f = make<FunctionNode>(PN_FUNCTION);
        f->id = id;
        f->operand1 = operand;
        return reinterpret_cast<Node*>(f);
    }
    // Node and state point at each other. The state has to exist because typing a set function
    // also writes its result length there. COUNT(*) passes a null argument.
    Node* set_function(int32_t code, Node* argument) {
        SetFunctionNode* s = make<SetFunctionNode>(PN_SET_FUNCTION);
        s->function = code;
        s->argument = argument;
        s->state = make<PlanSetFunction>(PLAN_SET_FUNCTION);
        s->state->node = s;
        return reinterpret_cast<Node*>(s);
    }
};

// Checks how the declared parameters override the sizes of the catalogue row, and that sizes too
// large for int32_t stop at INT32_MAX.
TEST_F(Typing, DeclaredDataTypes) {
    // lead is the expected interval_precision. It is 0 for every type that is not an interval.
    struct declared {
        const char* what;
        DataTypeNode* node;
        int32_t type, octets, display, precision, scale, lead;
    };
    // A NUMERIC takes its precision plus 2 as size: (10,2) gives 12, and a bare DECIMAL with the
    // default precision 15 gives 17. Binary data displays two characters per byte, so BINARY(8)
    // shows 16, and 2000000000 bytes would need 4000000000, hence the cap. A time adds a point and
    // its fraction to 8 characters: TIME(2) is 8 + 1 + 2 = 11. FLOAT(20) changes the precision but
    // keeps the row's 8 octets and display size 24. An interval without parameters gets leading
    // precision 2, and fraction 6 if it ends in seconds.
    const std::vector<declared> cases = {
        {"NUMERIC(10,2)", data_type(SQL_NUMERIC, 0, 0, 10, 2), SQL_NUMERIC, 12, 12, 10, 2, 0},
        {"DECIMAL", data_type(SQL_DECIMAL), SQL_DECIMAL, 17, 17, 15, 0, 0},
        {"VARCHAR(40)", data_type(SQL_VARCHAR, 40), SQL_VARCHAR, 40, 40, 0, 0, 0},
        {"CHAR", data_type(SQL_CHAR), SQL_CHAR, 255, 255, 0, 0, 0},
        {"CHAR(10)", data_type(SQL_CHAR, 10), SQL_CHAR, 10, 10, 0, 0, 0},
        {"BINARY(8)", data_type(SQL_BINARY, 8), SQL_BINARY, 8, 16, 0, 0, 0},
        {"VARBINARY(16)", data_type(SQL_VARBINARY, 16), SQL_VARBINARY, 16, 32, 0, 0, 0},
        {"VARBINARY(2000000000)", data_type(SQL_VARBINARY, 2000000000), SQL_VARBINARY, 2000000000, INT32_MAX, 0, 0,
         0},
        {"FLOAT(20)", data_type(SQL_FLOAT, 20), SQL_FLOAT, 8, 24, 20, 0, 0},
        {"TIME(2)", data_type(SQL_TYPE_TIME, 2), SQL_TYPE_TIME, 6, 11, 2, 0, 0},
        {"TIMESTAMP(3)", data_type(SQL_TYPE_TIMESTAMP, 3), SQL_TYPE_TIMESTAMP, 16, 23, 3, 0, 0},
        {"TIMESTAMP(2147483647)", data_type(SQL_TYPE_TIMESTAMP, INT32_MAX), SQL_TYPE_TIMESTAMP, 16, INT32_MAX,
         INT32_MAX, 0, 0},
        {"INTERVAL DAY(5)", data_type(SQL_INTERVAL_DAY, 5), SQL_INTERVAL_DAY, 28, 2, 0, 0, 5},
        {"INTERVAL SECOND(4,3)", data_type(SQL_INTERVAL_SECOND, 0, 0, 4, 3), SQL_INTERVAL_SECOND, 4, 4, 0, 3, 4},
        {"INTERVAL DAY(4) TO SECOND(3)", data_type(SQL_INTERVAL_DAY_TO_SECOND, 4, 3), SQL_INTERVAL_DAY_TO_SECOND, 28,
         18, 0, 3, 4},
        {"INTERVAL HOUR TO SECOND", data_type(SQL_INTERVAL_HOUR_TO_SECOND), SQL_INTERVAL_HOUR_TO_SECOND, 28, 16, 0,
         6, 2},
    };
    for (const declared& c : cases) {
        TypeInfo out = sentinel();
        data_type_info(c.node, &out);
        // Set up after the call so that the message can show the record it produced.
        SCOPED_TRACE(std::string(c.what) + ": got " + describe(out));
        EXPECT_EQ(out.sql_type, c.type);
        EXPECT_EQ(out.octet_length, c.octets);
        EXPECT_EQ(out.display_size, c.display);
        EXPECT_EQ(out.precision, c.precision);
        EXPECT_EQ(out.scale, c.scale);
        EXPECT_EQ(out.interval_precision, c.lead);
    }
    TypeInfo out = sentinel();
    // A declaration with type code 0 names no type. Its length of 10 must not lead to a partly
    // filled record.
    data_type_info(data_type(0, 10), &out);
    EXPECT_EQ(out.sql_type, untouched);
}

// The catalogue at work: a type declared without a length or precision
// takes its row's sizes. A varying type is declared with its length.
TEST_F(Typing, DeclaredTypesWithoutParametersTakeTheirCatalogueRow) {
    // Runs over the catalogue itself, so a new row is covered without a change here.
    for (int32_t i = 0; i < TYPE_CATALOGUE_SIZE; ++i) {
        const TypeInfo* row = type_catalogue_row(i);
        // Only these three are left out. The long types stay in, since they are declared without a
        // length and take INT32_MAX from their rows.
        if (row->sql_type == SQL_VARCHAR || row->sql_type == SQL_WVARCHAR || row->sql_type == SQL_VARBINARY) continue;
        TypeInfo out = sentinel();
        data_type_info(data_type(row->sql_type), &out);
        SCOPED_TRACE("type " + std::to_string(row->sql_type) + ": got " + describe(out));
        EXPECT_EQ(out.sql_type, row->sql_type);
        EXPECT_EQ(out.octet_length, row->octet_length);
        EXPECT_EQ(out.display_size, row->display_size);
        EXPECT_EQ(out.column_size, row->column_size);
    }
}

// Types one expression of each supported kind. The nodes that need more than one helper call are
// built first, then the table lists them beside the sizes they must produce.
TEST_F(Typing, ExpressionTypes) {
    // In each entry the second value repeats the id that the matching call() passes, and the third
    // is the number of arguments it gets. Keep them in step when a case is added. The nodes hold
    // the address of an entry, not a copy.
    static const ScalarFunction concat_fn{"CONCAT", 10, 2, 1, {1, 1}};
    static const ScalarFunction substring_fn{"MID", 60, 3, 1, {1, 2, 0x802}};
    static const ScalarFunction repeat_fn{"REPEAT", 49, 2, 1, {1, 2}};
    static const ScalarFunction space_fn{"SPACE", 58, 1, 1, {2}};
    static const ScalarFunction soundex_fn{"SOUNDEX", 57, 1, 1, {1}};
    static const ScalarFunction abs_fn{"ABS", 0, 1, 0x208, {8}};
    static const ScalarFunction curdate_fn{"CURDATE", 14, 0, 0x10, {}};

    // The declared precision decides the size, not the digits written: 12 + 2 gives 14 octets,
    // although 12.345 has only five digits.
    Value* decimal = literal(VT_NUMERIC);
    decimal->precision = 12;
    decimal->scale = 3;
    Value* binary = literal(VT_BINARY);
    binary->length = 3;
    // A leading precision of 3 is one more than the catalogue default of 2, so the display size
    // grows from 18 to 19.
    Value* day_second = literal(VT_INTERVAL_DS);
    day_second->data.interval.interval_type = SQL_IS_DAY_TO_SECOND;
    day_second->leading_precision = 3;
    day_second->seconds_precision = 6;
    // A repeat count above INT32_MAX. Sign 1 marks a positive SQL_NUMERIC value, whose val bytes
    // run from the least significant up. Copying a uint64_t into them therefore works only on a
    // little-endian host, and the bytes after the first eight must already be zero.
    Value* huge = literal(VT_NUMERIC);
    huge->data.numeric.sign = 1;
    const uint64_t three_billion = 3000000000ULL;
    std::memcpy(huge->data.numeric.val, &three_billion, sizeof three_billion);
    // The largest 64-bit count. Times the 10 of VARCHAR(10) it would overflow even int64_t, so the
    // length must be limited without relying on the plain product.
    Value* big_count = literal(VT_BIGINT);
    big_count->data.bigint = INT64_MAX;

    // The type of a cast comes from its target, VARCHAR(20), and not from the integer operand.
    CastNode* cast = make<CastNode>(PN_CAST);
    cast->operand = integer(1);
    cast->target = data_type(SQL_VARCHAR, 20);

    // The result lengths are 3, 7 and 10, with the longest in ELSE. The expected 10 shows that
    // neither the first branch nor the WHEN list alone decides. The WHEN nodes carry no
    // conditions, because typing needs only the results.
    CaseNode* case_node = make<CaseNode>(PN_CASE);
    WhenNode* w1 = make<WhenNode>(PN_WHEN);
    w1->result = column(SQL_CHAR, 3);
    WhenNode* w2 = make<WhenNode>(PN_WHEN);
    w2->result = column(SQL_CHAR, 7);
    case_node->whens = list({reinterpret_cast<Node*>(w1), reinterpret_cast<Node*>(w2)});
    case_node->else_result = column(SQL_CHAR, 10);

    // NULLIF returns its first operand or null, so the result stays SQL_SMALLINT although the
    // second operand is an INTEGER.
    NullIfNode* nullif = make<NullIfNode>(PN_NULLIF);
    nullif->first = column(SQL_SMALLINT);
    nullif->second = integer(0);
    CoalesceNode* coalesce = make<CoalesceNode>(PN_COALESCE);
    coalesce->args = list({column(SQL_DOUBLE), integer(0)});

    // A derived table's output column, and positions it does not have.
    PlanSelectItem* item = make<PlanSelectItem>(PLAN_SELECT_ITEM);
    item->sql_type = SQL_BIGINT;
    // The query keeps a pointer to this local array, so the array has to live until the
    // expressions below have been typed.
    PlanSelectItem* items[1] = {item};
    PlanQuery* derived = make<PlanQuery>(PLAN_QUERY);
    derived->select_count = 1;
    derived->select_items = items;
    // Positions count from zero. With one select item only 0 is valid; -1 and 1 must be rejected
    // by a bounds check before select_items is read.
    auto derived_ref = [&](int32_t position) {
        ColumnRefNode* ref = make<ColumnRefNode>(PN_COLUMN_REF);
        ref->source_query = derived;
        ref->column_position = position;
        return reinterpret_cast<Node*>(ref);
    };
    // With typed set, the full record is used as it stands. The expected 18 octets are those that
    // numeric() left in place.
    PlanSelectItem* typed_item = make<PlanSelectItem>(PLAN_SELECT_ITEM);
    typed_item->typed = 1;
    typed_item->type = numeric(9, 4);
    ColumnRefNode* alias_ref = make<ColumnRefNode>(PN_COLUMN_REF);
    alias_ref->select_item = typed_item;

    struct typed {
        const char* what;
        Node* node;
        int32_t type, octets, display, precision, scale;
    };
    // Marks the cases that must get no type. The numbers after it in those rows only fill the
    // struct and are not compared.
    const int32_t U = untouched;
    // Concatenation adds lengths: 5 + 10 = 15, and two LONGVARCHARs stay at INT32_MAX. REPEAT
    // multiplies when the count is a literal, 10 * 3 = 30, and falls back to 255 when it is a
    // column. SPACE(-5) gives length 0. The quotient NUMERIC(10,2) / NUMERIC(8,0) has scale 2 + 8
    // + 1 = 11 and precision (10 - 2) + 11 = 19, so 21 octets. SUM and AVG of a NUMERIC widen the
    // precision to 38 and keep the scale. ABS of NUMERIC(10,2) takes the catalogue's 16,0 and not
    // the operand's values.
    const std::vector<typed> cases = {
        {"integer literal", integer(7), SQL_INTEGER, 4, 11, 10, 0},
        {"'abcdefg'", text(7), SQL_CHAR, 7, 7, 0, 0},
        {"binary literal", reinterpret_cast<Node*>(binary), SQL_BINARY, 3, 6, 0, 0},
        {"12.345", reinterpret_cast<Node*>(decimal), SQL_NUMERIC, 14, 14, 12, 3},
        {"date literal without a context", reinterpret_cast<Node*>(literal(VT_DATE)), SQL_TYPE_DATE, 6, 10, 0, 0},
        {"INTERVAL DAY(3) TO SECOND(6)", reinterpret_cast<Node*>(day_second), SQL_INTERVAL_DAY_TO_SECOND, 28, 19, 0,
         6},
        {"NULL literal", reinterpret_cast<Node*>(literal(VT_NULL)), U, 0, 0, 0, 0},
        {"CAST(1 AS VARCHAR(20))", reinterpret_cast<Node*>(cast), SQL_VARCHAR, 20, 20, 0, 0},
        {"VARCHAR(30) column", column(SQL_VARCHAR, 30), SQL_VARCHAR, 30, 30, 0, 0},
        {"derived table column", derived_ref(0), SQL_BIGINT, 8, 20, 19, 0},
        {"derived position -1", derived_ref(-1), U, 0, 0, 0, 0},
        {"derived position past the items", derived_ref(1), U, 0, 0, 0, 0},
        {"alias of a typed select item", reinterpret_cast<Node*>(alias_ref), SQL_NUMERIC, 18, 18, 9, 4},
        {"CHAR(5) || VARCHAR(10)", op(OP_CONCAT, column(SQL_CHAR, 5), column(SQL_VARCHAR, 10)), SQL_VARCHAR, 15, 15,
         0, 0},
        {"VARCHAR(10) || CHAR(5)", op(OP_CONCAT, column(SQL_VARCHAR, 10), column(SQL_CHAR, 5)), SQL_VARCHAR, 15, 15,
         0, 0},
        {"CHAR(5) || CHAR(3)", op(OP_CONCAT, column(SQL_CHAR, 5), column(SQL_CHAR, 3)), SQL_CHAR, 8, 8, 0, 0},
        {"LONGVARCHAR || LONGVARCHAR", op(OP_CONCAT, column(SQL_LONGVARCHAR), column(SQL_LONGVARCHAR)),
         SQL_LONGVARCHAR, INT32_MAX, INT32_MAX, 0, 0},
        {"SMALLINT column + 1", op(OP_ADD, column(SQL_SMALLINT), integer(1)), SQL_INTEGER, 4, 11, 10, 0},
        {"NUMERIC(10,2) * NUMERIC(5,1)", op(OP_MULTIPLY, column(SQL_NUMERIC, 0, 10, 2), column(SQL_NUMERIC, 0, 5, 1)),
         SQL_NUMERIC, 17, 17, 15, 3},
        {"- NUMERIC(10,2)", op(OP_NEGATE, nullptr, column(SQL_NUMERIC, 0, 10, 2)), SQL_NUMERIC, 12, 12, 10, 2},
        {"a = 1", op(OP_EQUAL, column(SQL_INTEGER), integer(1)), U, 0, 0, 0, 0},
        {"UPPER(LONGVARCHAR)", form(-8, column(SQL_LONGVARCHAR)), SQL_VARCHAR, 255, 255, 0, 0},
        {"SUBSTRING(LONGVARCHAR FROM 1)", form(-4, column(SQL_LONGVARCHAR)), SQL_LONGVARCHAR, INT32_MAX, INT32_MAX, 0,
         0},
        {"CHAR_LENGTH(c)", form(-1, column(SQL_VARCHAR, 3)), SQL_INTEGER, 4, 11, 10, 0},
        {"{fn SUBSTRING(LONGVARCHAR, 1, 2)}",
         call(60, &substring_fn, {column(SQL_LONGVARCHAR), integer(1), integer(2)}), SQL_VARCHAR, 255, 255, 0, 0},
        {"CONCAT(VARCHAR(10), CHAR(5))", call(10, &concat_fn, {column(SQL_VARCHAR, 10), column(SQL_CHAR, 5)}),
         SQL_VARCHAR, 15, 15, 0, 0},
        {"REPEAT(VARCHAR(10), 3)", call(49, &repeat_fn, {column(SQL_VARCHAR, 10), integer(3)}), SQL_VARCHAR, 30, 30,
         0, 0},
        {"REPEAT('x', 3000000000)", call(49, &repeat_fn, {text(1), reinterpret_cast<Node*>(huge)}), SQL_VARCHAR,
         INT32_MAX, INT32_MAX, 0, 0},
        {"REPEAT(VARCHAR(10), 2^63-1)", call(49, &repeat_fn, {column(SQL_VARCHAR, 10), reinterpret_cast<Node*>(big_count)}),
         SQL_VARCHAR, INT32_MAX, INT32_MAX, 0, 0},
        {"REPEAT('x', c)", call(49, &repeat_fn, {text(1), column(SQL_INTEGER)}), SQL_VARCHAR, 255, 255, 0, 0},
        {"SPACE(-5)", call(58, &space_fn, {integer(-5)}), SQL_VARCHAR, 0, 0, 0, 0},
        {"SPACE(12)", call(58, &space_fn, {integer(12)}), SQL_VARCHAR, 12, 12, 0, 0},
        {"SOUNDEX(c)", call(57, &soundex_fn, {column(SQL_VARCHAR, 40)}), SQL_VARCHAR, 4, 4, 0, 0},
        {"ABS(NUMERIC)", call(0, &abs_fn, {column(SQL_NUMERIC, 0, 10, 2)}), SQL_NUMERIC, 18, 18, 16, 0},
        {"ABS(INTEGER)", call(0, &abs_fn, {column(SQL_INTEGER)}), SQL_DOUBLE, 8, 24, 15, 0},
        {"CURDATE()", call(14, &curdate_fn, {}), SQL_TYPE_DATE, 6, 10, 0, 0},
        {"a call without its table entry", call(999, nullptr, {}), U, 0, 0, 0, 0},
        {"AVG(INTEGER)", set_function(SF_AVG, column(SQL_INTEGER)), SQL_DOUBLE, 8, 24, 15, 0},
        {"AVG(VARCHAR(9))", set_function(SF_AVG, column(SQL_VARCHAR, 9)), SQL_VARCHAR, 9, 9, 0, 0},
        {"SUM(INTEGER)", set_function(SF_SUM, column(SQL_INTEGER)), SQL_BIGINT, 8, 20, 19, 0},
        {"SUM(SMALLINT)", set_function(SF_SUM, column(SQL_SMALLINT)), SQL_BIGINT, 8, 20, 19, 0},
        {"SUM(DOUBLE)", set_function(SF_SUM, column(SQL_DOUBLE)), SQL_DOUBLE, 8, 24, 15, 0},
        {"SUM(NUMERIC(10,2))", set_function(SF_SUM, column(SQL_NUMERIC, 0, 10, 2)), SQL_NUMERIC, 40, 40, 38, 2},
        {"AVG(NUMERIC(10,2))", set_function(SF_AVG, column(SQL_NUMERIC, 0, 10, 2)), SQL_NUMERIC, 40, 40, 38, 2},
        {"NUMERIC(10,2) / NUMERIC(8,0)", op(OP_DIVIDE, column(SQL_NUMERIC, 0, 10, 2), column(SQL_NUMERIC, 0, 8, 0)),
         SQL_NUMERIC, 21, 21, 19, 11},
        {"DOUBLE / NUMERIC(8,0)", op(OP_DIVIDE, column(SQL_DOUBLE), column(SQL_NUMERIC, 0, 8, 0)), SQL_DOUBLE, 8, 24,
         15, 0},
        {"COUNT(*)", set_function(SF_COUNT_ALL, nullptr), SQL_INTEGER, 4, 11, 10, 0},
        {"MAX(CHAR(6))", set_function(SF_MAX, column(SQL_CHAR, 6)), SQL_CHAR, 6, 6, 0, 0},
        {"CASE ... THEN CHAR(3) THEN CHAR(7) ELSE CHAR(10)", reinterpret_cast<Node*>(case_node), SQL_CHAR, 10, 10, 0,
         0},
        {"NULLIF(SMALLINT, 0)", reinterpret_cast<Node*>(nullif), SQL_SMALLINT, 2, 6, 5, 0},
        {"COALESCE(DOUBLE, 0)", reinterpret_cast<Node*>(coalesce), SQL_DOUBLE, 8, 24, 15, 0},
        {"a node kind typing does not know", reinterpret_cast<Node*>(make<ListNode>(PN_LIST)), U, 0, 0, 0, 0},
    };
    for (const typed& c : cases) {
        TypeInfo out = sentinel();
        // There is no validation context, hence no statement to ask for an ODBC version. A date
        // literal then gets the ODBC 3 code, SQL_TYPE_DATE.
        expression_type_info(c.node, nullptr, &out);
        SCOPED_TRACE(std::string(c.what) + ": got " + describe(out));
        EXPECT_EQ(out.sql_type, c.type);
        if (c.type == U) continue;
        EXPECT_EQ(out.octet_length, c.octets);
        EXPECT_EQ(out.display_size, c.display);
        EXPECT_EQ(out.precision, c.precision);
        EXPECT_EQ(out.scale, c.scale);
    }
}

// Typing a set function has a side effect besides filling the output record: the result length,
// here the 33 of the argument, is stored in the function's plan state.
TEST_F(Typing, SetFunctionsRecordTheirResultLength) {
    Node* max = set_function(SF_MAX, column(SQL_VARCHAR, 33));
    TypeInfo out{};
    expression_type_info(max, nullptr, &out);
    EXPECT_EQ(reinterpret_cast<SetFunctionNode*>(max)->state->length, 33);
}

// The version is reached from the context through the statement to its environment, so all three
// must be linked before a literal is typed.
TEST_F(Typing, DatetimeLiteralsFollowTheStatementsOdbcVersion) {
    Environment environment{};
    Statement statement{};
    statement.environment = &environment;
    ValidationContext context{};
    context.statement = &statement;
    struct version_case {
        int32_t odbc_version;
        int32_t value_type;
        int32_t expected;
    };
    // The CURRENT_ values follow the same rule as written literals, and SQL_OV_ODBC3_80 counts as
    // version 3. Only SQL_OV_ODBC2 selects the older codes.
    const std::vector<version_case> cases = {
        {SQL_OV_ODBC3, VT_DATE, SQL_TYPE_DATE},      {SQL_OV_ODBC2, VT_DATE, SQL_DATE},
        {SQL_OV_ODBC3, VT_CURRENT_TIME, SQL_TYPE_TIME}, {SQL_OV_ODBC2, VT_TIME, SQL_TIME},
        {SQL_OV_ODBC3_80, VT_TIMESTAMP, SQL_TYPE_TIMESTAMP}, {SQL_OV_ODBC2, VT_CURRENT_TIMESTAMP, SQL_TIMESTAMP},
    };
    for (const version_case& c : cases) {
        // Changes the one shared environment in place. Typing must read the version on each call;
        // a remembered one would fail on the next case.
        environment.odbc_version = c.odbc_version;
        TypeInfo out = sentinel();
        expression_type_info(reinterpret_cast<Node*>(literal(c.value_type)), &context, &out);
        EXPECT_EQ(out.sql_type, c.expected) << "version " << c.odbc_version << ", value type " << c.value_type;
    }
}

// Setting a concise type also resets the fields that depend on it. Which ones are reset differs
// from type to type.
TEST(DescriptorTypes, ConciseTypeResetsTheTypeFields) {
    struct concise {
        int32_t type;
        int16_t verbose, code, precision, length;
    };
    // Datetime and interval types are split into a general type and a code: SQL_TYPE_DATE becomes
    // SQL_DATETIME with SQL_CODE_DATE. The other types are their own general type. The default
    // precisions are not those of the catalogue: SQL_REAL gets 9 here and 7 there, SQL_NUMERIC 15
    // and not 16. SQL_C_DEFAULT changes nothing but the two type fields.
    const std::vector<concise> cases = {
        {SQL_TYPE_DATE, SQL_DATETIME, SQL_CODE_DATE, -1, -1},
        {SQL_TIMESTAMP, SQL_DATETIME, SQL_CODE_TIMESTAMP, -1, -1},
        {SQL_INTERVAL_DAY_TO_SECOND, SQL_INTERVAL, 10, -1, -1},
        {SQL_NUMERIC, SQL_NUMERIC, 0, 15, -1},
        {SQL_REAL, SQL_REAL, 0, 9, -1},
        {SQL_VARCHAR, SQL_VARCHAR, 0, 0, 1},
        {SQL_C_SLONG, SQL_C_SLONG, 0, 0, 1},
        {SQL_C_DEFAULT, SQL_C_DEFAULT, -1, -1, -1},
        {SQL_GUID, SQL_GUID, 0, -1, -1},
    };
    for (const concise& c : cases) {
        DescriptorRecord record{};
        // The three fields start at -1, so a -1 in the table means that the call left the field
        // alone, while 0 is a value it wrote.
        record.datetime_interval_code = -1;
        record.precision = -1;
        record.length = -1;
        set_desc_concise_type(c.type, &record, 3);
        EXPECT_EQ(record.concise_type, c.type);
        EXPECT_EQ(record.type, c.verbose) << "concise type " << c.type;
        EXPECT_EQ(record.datetime_interval_code, c.code) << "concise type " << c.type;
        EXPECT_EQ(record.precision, c.precision) << "concise type " << c.type;
        EXPECT_EQ(record.length, c.length) << "concise type " << c.type;
    }
    DescriptorRecord record{};
    // The record already holds the concise type being set, so the call must change nothing. The
    // general type keeps its 77 and is not recomputed as SQL_DATETIME.
    record.concise_type = SQL_TYPE_DATE;
    record.type = 77;
    set_desc_concise_type(SQL_TYPE_DATE, &record, 3);
    EXPECT_EQ(record.type, 77);
}

} // namespace
