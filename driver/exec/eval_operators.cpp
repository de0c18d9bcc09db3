// The operators of expressions: Kleene logic for NOT, AND and OR, the six
// comparisons across value types, arithmetic with its overflow and division
// checks, concatenation and unary minus. Exact numeric, 64-bit and interval
// arithmetic are the support library's.
#include "evaluate.h"
#include "exec_pending.h"
#include "paramextract.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

namespace {

// The three truth codes double as row and column numbers, so the tables hold only while false is
// 0, true is 1 and unknown is 2.
constexpr int F = TRUTH_FALSE, T = TRUTH_TRUE, U = TRUTH_UNKNOWN;
// Row is the left operand, column the right. False decides whatever the other side is, so false
// AND unknown is false, while true AND unknown stays unknown.
constexpr int and_table[3][3] = {{F, F, F}, {F, T, U}, {F, U, U}};
// True decides here: unknown OR true is true, while unknown OR false stays unknown.
constexpr int or_table[3][3] = {{F, T, U}, {T, T, T}, {U, T, U}};
constexpr int not_table[3] = {T, F, U};

int truth(const Value* v) { return get_trivalue_from_value(v); }
// A missing operand counts as NULL, as it does in type_of, so an operator may pass its operands
// here before it reads through either pointer.
bool is_null(const Value* v) { return !v || v->null_indicator != 0; }
int32_t type_of(const Value* v) { return v ? v->type : VT_NULL; }

// Binary types count as text here because what matters is that their datum is an area of memory,
// which copy_record must not let two values share.
bool is_text_type(int32_t t) { return t == VT_STRING || t == VT_BINARY || t == VT_LONG_STRING || t == VT_LONG_BINARY; }
bool is_datetime(int32_t t) { return t == VT_DATE || t == VT_TIME || t == VT_TIMESTAMP; }
bool is_interval(int32_t t) { return t == VT_INTERVAL_YM || t == VT_INTERVAL_DS; }
// Datetimes and intervals are left out, so a DOUBLE beside a DATE is not approximate arithmetic
// and goes on to the branch that counts days.
bool is_number_type(int32_t t) {
    return t == VT_INTEGER || t == VT_DOUBLE || t == VT_BIT || t == VT_BIGINT || t == VT_NUMERIC;
}
// An approximate operand with an exact one: the arithmetic is approximate,
// whatever the exact operand's type (a literal of many digits is NUMERIC).
bool approximate_operands(int32_t lt, int32_t rt) {
    return (lt == VT_DOUBLE && is_number_type(rt)) || (rt == VT_DOUBLE && is_number_type(lt));
}

// Callers depend on this not returning: the casts and stores that follow their range checks would
// otherwise run on a number that does not fit.
[[noreturn]] void out_of_range(eval_context* context) {
    raise_eval_error(context, diag_state::value_range);
}
[[noreturn]] void division_by_zero(eval_context* context) { raise_eval_error(context, diag_state::division_by_zero); }

// The record of an operand over the result, which fixes the result's type,
// precision and scale. A text or binary area is the operand's, so the copy
// carries none.
void copy_record(Value* result, const Value* source) {
    // Only the type is set for a missing operand; the caller marks the result NULL, as
    // set_null_copy and the arithmetic functions do.
    if (!source) {
        result->type = VT_NULL;
        return;
    }
    // These three fields describe the result's own allocation, not its value. The memcpy
    // overwrites them, so they are saved first and put back; with the operand's owner in place,
    // release_value would be handed the wrong memory.
    const int32_t kind = result->kind, refcount = result->refcount;
    mem_handle* owner = result->owner;
    std::memcpy(result, source, sizeof(Value));
    result->kind = kind;
    result->refcount = refcount;
    result->owner = owner;
    // The result is computed rather than fetched, so the operand's pending fetch and read position
    // must not travel with the copy.
    result->fetch_pending = 0;
    result->fetch_source = result->fetch_info = nullptr;
    result->retrieval_offset = 0;
    if (is_text_type(source->type)) {
        result->data.text = nullptr;
        result->inline_buffer = 0;
        result->long_buffer = nullptr;
        result->length = result->data_length = 0;
    }
}

void set_null_copy(Value* result, const Value* source) {
    copy_record(result, source);
    result->null_indicator = -1;
}

// Stores d into a result whose record fixes the type; a number that the
// type cannot hold is out of range, never a wrapped or clamped value.
void store_double(Value* result, double d, eval_context* context) {
    if (set_value_to_double(result, d) != 0) out_of_range(context);
    result->null_indicator = 0;
}

// An INTEGER result beyond 32 bits widens to BIGINT, as a document's 32-bit
// field does when the server computes past it: the column's type comes from
// a sample, and a field of it may hold a 64-bit integer.
void store_int(Value* result, int64_t n, eval_context*) {
    // The caller has already given the result an INTEGER record through copy_record, so type and
    // datum must change together here. 2147483647 + 1 arrives as 2147483648 and is stored as
    // BIGINT; 2147483647 itself stays INTEGER.
    if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max()) {
        result->type = VT_BIGINT;
        result->data.bigint = n;
    } else {
        result->data.integer = static_cast<int32_t>(n);
    }
    result->null_indicator = 0;
}

// A double as whole seconds; what no 64-bit count holds is out of range.
int64_t checked_seconds(double seconds, eval_context* context) {
    // The test comes before the cast because converting a double that is NaN, infinite or too
    // large to int64_t is undefined in C++. The limit 9.2e18 lies a little inside the 64-bit
    // range, which ends near 9.223e18.
    if (!std::isfinite(seconds) || seconds >= 9.2e18 || seconds <= -9.2e18) out_of_range(context);
    return static_cast<int64_t>(seconds);
}

int64_t checked_int32(double d, eval_context* context) {
    // The bounds are the first whole numbers outside the range, so a fraction past the last
    // integer still passes and is cut: 2147483647.9 gives 2147483647, while 2147483648.0 raises.
    if (!std::isfinite(d) || d >= 2147483648.0 || d <= -2147483649.0) out_of_range(context);
    return static_cast<int32_t>(d);
}

// A date or timestamp moved out of the years 1 to 9999 has no value to give.
void check_moved(int outside, eval_context* context) {
    if (outside) raise_eval_error(context, diag_state::datetime_overflow);
}

// date or timestamp + days (sign -1 subtracts), as a TIMESTAMP.
void add_days(Value* result, const Value* datetime, const Value* days, int sign, eval_context* context) {
    // A NULL on either side gives a NULL that is still typed TIMESTAMP, the type the sum would
    // have had, instead of the type of the datetime operand.
    if (is_null(datetime) || is_null(days)) {
        set_null_copy(result, datetime);
        result->type = VT_TIMESTAMP;
        return;
    }
    // Days are turned into seconds before they are cut to a whole number, so part of a day counts:
    // 1.5 days is 129600 seconds, and with sign -1 it is -129600.
    const int64_t seconds = checked_seconds(sign * get_double_from_value(days) * 86400.0, context);
    check_moved(timestamp_add_noconvert(result, datetime, 0, seconds, 0), context);
    result->null_indicator = 0;
}

void add_seconds(Value* result, const Value* time, const Value* seconds, int sign, eval_context* context) {
    if (is_null(time) || is_null(seconds)) {
        set_null_copy(result, time);
        result->type = VT_TIMESTAMP;
        return;
    }
    // The count is cut to whole seconds first, so 1.9 moves the time by 1. The sign is applied in
    // 64 bits, where negating -2147483648 cannot overflow.
    const int64_t n = sign * checked_int32(get_double_from_value(seconds), context);
    timestamp_add_noconvert(result, time, 0, n, 0);
    result->null_indicator = 0;
}

// Long text is read whole from its buffer. Values that are not character text are formatted into
// the local buffer, which is copied into the returned string before it goes out of scope.
std::string concat_text(const Value* v) {
    if (v->type == VT_STRING) return std::string(string_value_text(v));
    if (v->type == VT_LONG_STRING) return long_value_text(v);
    char buffer[1024] = "";
    return value_as_text(v, buffer, sizeof buffer);
}

// The caller must go on with the returned pointer, not with the result it passed in: a joined text
// comes back as a new value and the old result is released. Only a NULL answer reuses the result.
// A null pointer means that the text is too long or that memory ran out.
Value* concatenate(const Value* left, const Value* right, Value* result, eval_context* context) {
    if (is_null(left) || is_null(right)) {
        result->type = VT_STRING;
        result->null_indicator = -1;
        return result;
    }
    const std::string text = concat_text(left) + concat_text(right);
    // The length and its terminator must both fit in 32 bits: the longest text let through has
    // 2147483646 characters, which makes n + 1 exactly 2147483647.
    if (text.size() >= static_cast<size_t>(std::numeric_limits<int32_t>::max())) return nullptr;
    const int32_t n = static_cast<int32_t>(text.size());
    Value* v = NewValue(context->mem, n + 1);
    if (!v) return nullptr;
    v->type = VT_STRING;
    v->length = n;
    std::memcpy(v->data.text, text.data(), static_cast<size_t>(n));
    v->data.text[n] = '\0';
    // Released only after the new value has been allocated and filled, since from here on the new
    // value stands in for it.
    release_value(result->owner, result);
    return v;
}

// ---------------------------------------------------------------------------
// Comparisons

// The comparisons' names in unsupported_compare, in operator order.
const char* const compare_names[] = {"lessthan", "greaterthan", "greaterthaneq", "lessthaneq", "equal", "notequal"};

// The order is the sign of a three-way comparison, negative when the left operand comes first. An
// order of -1 satisfies <, <= and <>. Whatever is not one of the five named operators is taken as
// <>, so only comparison operators may be passed.
bool holds(int order, int32_t op) {
    switch (op) {
    case OP_LESS: return order < 0;
    case OP_GREATER: return order > 0;
    case OP_GREATER_EQUAL: return order >= 0;
    case OP_LESS_EQUAL: return order <= 0;
    case OP_EQUAL: return order == 0;
    default: return order != 0;
    }
}

// The text is a copy, so parsing it leaves the operand alone. Binary bytes are taken as they are,
// and a negative data_length counts as zero.
std::string operand_text(const Value* v) {
    if (v->type == VT_STRING) return concat_text(v);
    if (v->type == VT_LONG_STRING) return long_value_text(v);
    const int32_t n = v->type == VT_BINARY ? std::max(v->data_length, 0) : 0;
    return std::string(reinterpret_cast<const char*>(v->data.bytes ? v->data.bytes : reinterpret_cast<const unsigned char*>("")),
                       static_cast<size_t>(n));
}

// Reads text as a datetime of `type` into the datum of `out`.
void parse_datetime(const Value* text_value, int32_t type, Value* out, eval_context* context) {
    Statement* stmt = static_cast<Statement*>(context->statement);
    const std::string text = operand_text(text_value);
    int rc;
    const char* kind;
    if (type == VT_DATE) {
        rc = text_to_date(stmt, text.c_str(), &out->data.date);
        kind = "date";
    } else if (type == VT_TIME) {
        rc = text_to_time(stmt, text.c_str(), &out->data.time);
        kind = "time";
    } else {
        rc = text_to_timestamp(stmt, text.c_str(), &out->data.timestamp);
        kind = "timestamp";
    }
    // Text that is no datetime ends the evaluation with an error. This differs from text against a
    // number, where compare answers unknown. The type of the output is set only once the datum has
    // been filled.
    if (rc != 0) raise_eval_error(context, diag_state::invalid_datetime, kind);
    out->type = type;
}

// A datetime operand as a structure of `type`: a timestamp gives its date or
// its time, a date becomes midnight of its day, a time today at that time.
// Between a date and a time there is nothing to compare.
bool convert_datetime(const Value* v, int32_t type, Value* out) {
    out->type = type;
    if (v->type == type) {
        out->data = v->data;
        return true;
    }
    // Only a time that becomes a timestamp uses the clock. It takes the current day in local time,
    // so the same comparison can come out differently on another day.
    const time_t now = std::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    switch (type) {
    case VT_DATE:
        if (v->type != VT_TIMESTAMP) return false;
        out->data.date = {v->data.timestamp.year, v->data.timestamp.month, v->data.timestamp.day};
        return true;
    case VT_TIME:
        if (v->type != VT_TIMESTAMP) return false;
        out->data.time = {v->data.timestamp.hour, v->data.timestamp.minute, v->data.timestamp.second};
        return true;
    default:
        if (v->type == VT_DATE) {
            out->data.timestamp = {v->data.date.year, v->data.date.month, v->data.date.day, 0, 0, 0, 0};
        } else {
            out->data.timestamp = {static_cast<SQLSMALLINT>(local.tm_year + 1900),
                                   static_cast<SQLUSMALLINT>(local.tm_mon + 1), static_cast<SQLUSMALLINT>(local.tm_mday),
                                   v->data.time.hour, v->data.time.minute, v->data.time.second, 0};
        }
        return true;
    }
}

// Only the type of the first operand is looked at, so both must already hold the same kind of
// structure. compare sees to that by parsing or converting one side first.
int datetime_order(const Value* a, const Value* b) {
    switch (a->type) {
    case VT_DATE: return date_compare(&a->data.date, &b->data.date);
    case VT_TIME: return time_compare(&a->data.time, &b->data.time);
    default: return timestamp_compare(&a->data.timestamp, &b->data.timestamp);
    }
}

} // namespace

namespace {

// The tests run from the special cases to the general ones: NULL, text that spells no number, NaN,
// then the exact types, and last a switch on the left type. The later steps read the operands
// without checking for NULL again, so the order matters.
void compare(int32_t op, const Value* left, const Value* right, Value* result, eval_context* context) {
    // A long value can be NULL in its buffer while its null_indicator says nothing, so the buffer
    // has to be asked as well. The test reads the type directly and must therefore follow is_null,
    // which catches a missing operand.
    auto long_null = [](const Value* v) {
        return (v->type == VT_LONG_STRING || v->type == VT_LONG_BINARY) && v->long_buffer &&
               is_long_buffer_null(v->long_buffer);
    };
    if (is_null(left) || is_null(right) || long_null(left) || long_null(right)) {
        set_trivalue_in_value(result, U);
        return;
    }
    const int32_t lt = left->type, rt = right->type;
    // A text against a number compares as the number it spells. A text
    // that spells none (a document's JSON text, a word) has no place among
    // numbers: the comparison is unknown, as with NULL, never the order of
    // whatever digits the text starts with.
    const bool text_left = lt == VT_STRING || lt == VT_LONG_STRING;
    const bool text_right = rt == VT_STRING || rt == VT_LONG_STRING;
    const bool text_with_number = (text_left && is_number_type(rt)) || (text_right && is_number_type(lt));
    if (text_with_number && !spells_number(operand_text(text_left ? left : right))) {
        set_trivalue_in_value(result, U);
        return;
    }
    // A NaN is in no order with any number: only <> holds, whatever the
    // other operand's type, as for two doubles below. The exact and 64-bit
    // comparisons order their operands three ways and would find a NaN
    // equal to every number.
    const bool nan_left = lt == VT_DOUBLE && std::isnan(left->data.dbl);
    const bool nan_right = rt == VT_DOUBLE && std::isnan(right->data.dbl);
    if ((nan_left && (is_number_type(rt) || text_right)) || (nan_right && (is_number_type(lt) || text_left))) {
        set_trivalue_in_value(result, op == OP_NOT_EQUAL ? T : F);
        return;
    }
    // This stands before the NUMERIC and BIGINT branches so that long text against either of them
    // is compared by compare_values too. The text is already known to spell a number.
    if (text_with_number && (lt == VT_LONG_STRING || rt == VT_LONG_STRING)) {
        set_trivalue_in_value(result, holds(compare_values(left, right), op) ? T : F);
        return;
    }
    // NUMERIC is tested before BIGINT, so a pair of the two is compared as NUMERIC. Both library
    // calls receive the operator and the result, and nothing is stored after them here.
    if (lt == VT_NUMERIC || rt == VT_NUMERIC) {
        numeric_operation(left, right, result, context, op);
        return;
    }
    if (lt == VT_BIGINT || rt == VT_BIGINT) {
        bigint_operation(left, right, result, context, op);
        return;
    }
    // The index works only while the six operators are numbered without gaps from OP_LESS, in the
    // order of compare_names. The name is used just for the error raised on operands that cannot
    // be compared.
    const char* compare = compare_names[op - OP_LESS];
    bool answer = false;
    switch (lt) {
    case VT_INTEGER:
    case VT_DOUBLE:
    case VT_BIT: {
        // Integers with integers as integers; a number spelt as text is read
        // whole (7 is not '7.5').
        if ((op == OP_EQUAL || op == OP_NOT_EQUAL) && lt != VT_DOUBLE && (rt == VT_INTEGER || rt == VT_BIT)) {
            const bool equal = get_int_from_value(left) == get_int_from_value(right);
            answer = op == OP_EQUAL ? equal : get_double_from_value(left) != get_double_from_value(right);
            break;
        }
        // Doubles compare as numbers, equality included: two doubles that
        // print alike to six decimals are not thereby equal.
        const double l = get_double_from_value(left), r = get_double_from_value(right);
        // With a NaN neither l < r nor l > r is true, so the order comes out as 0 and would
        // satisfy =, <= and >=. The isnan test keeps those false, and l != r is already true for a
        // NaN. For 7 against the text '7.5' the order is -1, so < holds and = does not.
        answer = op == OP_NOT_EQUAL ? l != r : holds(l < r ? -1 : (l > r ? 1 : 0), op) && !(std::isnan(l) || std::isnan(r));
        break;
    }
    case VT_STRING:
    case VT_BINARY:
    case VT_LONG_STRING:
    case VT_LONG_BINARY:
        // Against a datetime the text is read as the type on the right, so both sides reach
        // datetime_order as the same structure.
        if (is_datetime(rt)) {
            Value parsed{};
            parse_datetime(left, rt, &parsed, context);
            answer = holds(datetime_order(&parsed, right), op);
        } else {
            answer = holds(compare_values(left, right), op);
        }
        break;
    case VT_DATE:
    case VT_TIME:
    case VT_TIMESTAMP: {
        Value other{};
        // The right operand is brought to the left one's type: text is parsed, another datetime
        // converted. A number, an interval, or a date against a time raises the error.
        if (rt == VT_STRING || rt == VT_LONG_STRING) parse_datetime(right, lt, &other, context);
        else if (!is_datetime(rt) || !convert_datetime(right, lt, &other))
            raise_eval_error(context, diag_state::unsupported_compare, compare);
        if (rt == VT_TIMESTAMP && lt != VT_TIMESTAMP) {
            // A date or a time meets a timestamp as a timestamp, on either
            // side: the timestamp on the right is not cut down to the left
            // operand's date or time of day.
            Value widened{};
            // DATE 2024-03-05 against TIMESTAMP 2024-03-05 10:00:00 becomes midnight of that day,
            // so < holds and = does not. Cut down to dates, the two would have been equal.
            convert_datetime(left, VT_TIMESTAMP, &widened);
            answer = holds(datetime_order(&widened, right), op);
            break;
        }
        answer = holds(datetime_order(left, &other), op);
        break;
    }
    case VT_INTERVAL_YM:
    case VT_INTERVAL_DS:
        if (!is_interval(rt)) raise_eval_error(context, diag_state::unsupported_compare, compare);
        answer = holds(interval_compare(&left->data.interval, &right->data.interval), op);
        break;
    default:
        raise_eval_error(context, diag_state::unsupported_compare, compare);
    }
    set_trivalue_in_value(result, answer ? T : F);
}

} // namespace

// The six entry points differ only in the operator they pass, so the rules for NULL, NaN and mixed
// types stay the same for all comparisons.
void compare_less(const Value* l, const Value* r, Value* result, eval_context* c) { compare(OP_LESS, l, r, result, c); }
void compare_greater(const Value* l, const Value* r, Value* result, eval_context* c) { compare(OP_GREATER, l, r, result, c); }
void compare_greater_equal(const Value* l, const Value* r, Value* result, eval_context* c) {
    compare(OP_GREATER_EQUAL, l, r, result, c);
}
void compare_less_equal(const Value* l, const Value* r, Value* result, eval_context* c) {
    compare(OP_LESS_EQUAL, l, r, result, c);
}
void compare_equal(const Value* l, const Value* r, Value* result, eval_context* c) { compare(OP_EQUAL, l, r, result, c); }
void compare_not_equal(const Value* l, const Value* r, Value* result, eval_context* c) {
    compare(OP_NOT_EQUAL, l, r, result, c);
}

// ---------------------------------------------------------------------------
// Arithmetic

void arith_add(const Value* left, const Value* right, Value* result, eval_context* context) {
    // The order of the branches sets the meaning of mixed operands. Approximate pairs come before
    // NUMERIC and BIGINT, so DOUBLE + NUMERIC is computed as double. Intervals come before
    // datetimes, so a date plus an interval is not taken for a date plus a number of days.
    const int32_t lt = type_of(left), rt = type_of(right);
    if (lt == VT_INTEGER && rt == VT_INTEGER) {
        copy_record(result, right);
        if (is_null(left) || is_null(right)) result->null_indicator = -1;
        else store_int(result, int64_t{left->data.integer} + right->data.integer, context);
    } else if (approximate_operands(lt, rt)) {
        // The record of the DOUBLE side is copied so that the result is a DOUBLE; the exact side's
        // record would force the sum into its own type.
        copy_record(result, lt == VT_DOUBLE ? left : right);
        if (is_null(left) || is_null(right)) result->null_indicator = -1;
        else store_double(result, get_double_from_value(left) + get_double_from_value(right), context);
    } else if (is_interval(rt)) {
        copy_record(result, right);
        check_moved(interval_operation(left, right, result, context, OP_ADD), context);
    } else if (is_interval(lt)) {
        copy_record(result, left);
        // The operands are swapped so that the interval is again the second one, as in the branch
        // above; interval + date and date + interval are the same sum.
        check_moved(interval_operation(right, left, result, context, OP_ADD), context);
    } else if (lt == VT_NUMERIC || rt == VT_NUMERIC) {
        numeric_operation(right, left, result, context, OP_ADD);
    } else if (lt == VT_BIGINT || rt == VT_BIGINT) {
        bigint_operation(left, right, result, context, OP_ADD);
    } else if (rt == VT_DATE || rt == VT_TIMESTAMP) {
        // Addition commutes, so the datetime is passed first whichever side it stood on. A plain
        // number counts days beside a date or timestamp, but seconds beside a time.
        add_days(result, right, left, 1, context);
    } else if (lt == VT_DATE || lt == VT_TIMESTAMP) {
        add_days(result, left, right, 1, context);
    } else if (rt == VT_TIME) {
        add_seconds(result, right, left, 1, context);
    } else if (lt == VT_TIME) {
        add_seconds(result, left, right, 1, context);
    } else {
        // An untyped NULL beside an INTEGER ends up here, since no typed branch accepts VT_NULL.
        // With the INTEGER on the right the result is a NULL of type INTEGER.
        copy_record(result, right);
        if (is_null(left) || is_null(right)) result->null_indicator = -1;
        else store_double(result, get_double_from_value(left) + get_double_from_value(right), context);
    }
}

void arith_subtract(const Value* left, const Value* right, Value* result, eval_context* context) {
    const int32_t lt = type_of(left), rt = type_of(right);
    // The left operand is widened before the subtraction, so it runs in 64 bits: -2147483648 - 1
    // gives -2147483649, which store_int keeps as BIGINT.
    if (lt == VT_INTEGER && rt == VT_INTEGER) {
        copy_record(result, right);
        if (is_null(left) || is_null(right)) result->null_indicator = -1;
        else store_int(result, int64_t{left->data.integer} - right->data.integer, context);
    } else if (approximate_operands(lt, rt)) {
        copy_record(result, lt == VT_DOUBLE ? left : right);
        if (is_null(left) || is_null(right)) result->null_indicator = -1;
        else store_double(result, get_double_from_value(left) - get_double_from_value(right), context);
    } else if (is_interval(rt)) {
        copy_record(result, left);
        check_moved(interval_operation(left, right, result, context, OP_SUBTRACT), context);
    } else if (is_interval(lt)) {
        copy_record(result, left);
        check_moved(interval_operation(right, left, result, context, OP_SUBTRACT), context);
    } else if (lt == VT_NUMERIC || rt == VT_NUMERIC) {
        // Unlike in arith_add, the operands must keep their written order, because a difference
        // changes sign when they are swapped.
        numeric_operation(left, right, result, context, OP_SUBTRACT);
    } else if (lt == VT_BIGINT || rt == VT_BIGINT) {
        bigint_operation(left, right, result, context, OP_SUBTRACT);
    } else if (rt == VT_DATE || rt == VT_TIMESTAMP) {
        add_days(result, right, left, -1, context);
    } else if (lt == VT_DATE || lt == VT_TIMESTAMP) {
        // The datetime is on the left and the number is the days to take off, which the sign of -1
        // expresses: 1.5 days moves it back by 129600 seconds.
        add_days(result, left, right, -1, context);
    } else if (rt == VT_TIME) {
        add_seconds(result, right, left, -1, context);
    } else if (lt == VT_TIME) {
        add_seconds(result, left, right, -1, context);
    } else {
        copy_record(result, right);
        if (is_null(left) || is_null(right)) result->null_indicator = -1;
        else store_double(result, get_double_from_value(left) - get_double_from_value(right), context);
    }
}

void arith_multiply(const Value* left, const Value* right, Value* result, eval_context* context) {
    const int32_t lt = type_of(left), rt = type_of(right);
    // The largest product of two 32-bit integers, -2147483648 times itself, is
    // 4611686018427387904. It fits in 64 bits, so the multiplication cannot overflow before
    // store_int checks the size.
    if (lt == VT_INTEGER && rt == VT_INTEGER) {
        copy_record(result, right);
        if (is_null(left) || is_null(right)) result->null_indicator = -1;
        else store_int(result, int64_t{left->data.integer} * right->data.integer, context);
    } else if (approximate_operands(lt, rt)) {
        copy_record(result, lt == VT_DOUBLE ? left : right);
        if (is_null(left) || is_null(right)) result->null_indicator = -1;
        else store_double(result, get_double_from_value(left) * get_double_from_value(right), context);
    } else if (lt == VT_NUMERIC || rt == VT_NUMERIC) {
        numeric_operation(left, right, result, context, OP_MULTIPLY);
    } else if (lt == VT_BIGINT || rt == VT_BIGINT) {
        bigint_operation(left, right, result, context, OP_MULTIPLY);
    } else {
        // The product is computed as a double but stored in the right operand's type, and
        // store_double raises an error if that type cannot hold it.
        copy_record(result, right);
        if (is_null(left) || is_null(right)) result->null_indicator = -1;
        else store_double(result, get_double_from_value(left) * get_double_from_value(right), context);
    }
}

void arith_divide(const Value* left, const Value* right, Value* result, eval_context* context) {
    const int32_t lt = type_of(left), rt = type_of(right);
    // Worked out before any test for zero: NULL / 0 is NULL rather than an error, and the datum of
    // a NULL is not a number to test.
    const bool null = is_null(left) || is_null(right);
    if (lt == VT_INTEGER && rt == VT_INTEGER) {
        copy_record(result, right);
        if (null) {
            result->null_indicator = -1;
            return;
        }
        // Raised before the division, since dividing an integer by zero is undefined in C++. The
        // quotient is cut toward zero, so 7 / 2 is 3 and -7 / 2 is -3.
        if (right->data.integer == 0) division_by_zero(context);
        // The one quotient of two 32-bit integers that 32 bits cannot hold.
        store_int(result, int64_t{left->data.integer} / right->data.integer, context);
    } else if (!approximate_operands(lt, rt) && (lt == VT_NUMERIC || rt == VT_NUMERIC)) {
        if (!null && rt == VT_NUMERIC && numeric_is_zero(&right->data.numeric)) division_by_zero(context);
        numeric_operation(left, right, result, context, OP_DIVIDE);
    } else if (!approximate_operands(lt, rt) && (lt == VT_BIGINT || rt == VT_BIGINT)) {
        bigint_operation(left, right, result, context, OP_DIVIDE);
    } else {
        // The left record is copied only when the left is DOUBLE and the right an exact number:
        // 10.0 / 4 keeps the type DOUBLE and can hold 2.5. Otherwise the right record serves,
        // which is also a DOUBLE when both sides are.
        const bool double_operand = lt == VT_DOUBLE && rt != VT_DOUBLE && approximate_operands(lt, rt);
        copy_record(result, double_operand ? left : right);
        if (null) {
            result->null_indicator = -1;
            return;
        }
        const double divisor = get_double_from_value(right);
        // Tested for doubles too, where the hardware would give infinity or NaN instead of an
        // error. Negative zero compares equal to 0 and is caught as well.
        if (divisor == 0) division_by_zero(context);
        store_double(result, get_double_from_value(left) / divisor, context);
    }
}

void arith_negate(const Value* operand, Value* result, eval_context* context) {
    // The copy brings the operand's type and datum, and the cases below change only what negation
    // changes. Types without a case keep the copied value.
    copy_record(result, operand);
    if (is_null(operand)) {
        result->null_indicator = -1;
        return;
    }
    switch (operand->type) {
    // Negated in 64 bits, so -(-2147483648) becomes 2147483648 and is stored as BIGINT.
    case VT_INTEGER: store_int(result, -int64_t{operand->data.integer}, context); break;
    case VT_BIGINT:
        // The smallest 64-bit integer has no positive counterpart, and unlike INTEGER it is given
        // no wider type to move to, so it is out of range.
        if (operand->data.bigint == std::numeric_limits<int64_t>::min()) out_of_range(context);
        result->data.bigint = -operand->data.bigint;
        break;
    case VT_DOUBLE: result->data.dbl = -operand->data.dbl; break;
    case VT_NUMERIC: result->data.numeric.sign = operand->data.numeric.sign == 1 ? 0 : 1; break;
    case VT_INTERVAL_YM:
    case VT_INTERVAL_DS: interval_operation(operand, nullptr, result, context, OP_NEGATE); break;
    default: break;
    }
}

std::string_view string_value_text(const Value* v) {
    // The returned view points into the value's own text and is good only as long as the value is.
    // It ends at the first zero byte or at length, whichever comes first.
    if (!v->data.text || v->length <= 0) return {};
    return {v->data.text, strnlen(v->data.text, static_cast<size_t>(v->length))};
}

std::string long_value_text(const Value* v) {
    long_buffer* buffer = v->long_buffer;
    if (!buffer || is_long_buffer_null(buffer)) return {};
    int32_t length = long_buffer_length(buffer);
    if (length <= 0) return {};
    std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
    int32_t read = 0;
    // The buffer keeps a read position that is shared by whoever reads it. Rewinding before the
    // read makes the text start at its beginning, and rewinding after it lets the next reader do
    // the same, although the value is passed as const.
    rewind_long_buffer(buffer);
    extract_from_long_buffer(buffer, text.data(), length + 1, &read, 0);
    rewind_long_buffer(buffer);
    return std::string(text.data(), strnlen(text.data(), static_cast<size_t>(length)));
}

// Runs one comparison outside an expression tree by filling a node on the stack, so the caller
// gets the same rules as a parsed comparison and no value to release.
int compare_truth(int32_t op, Value* left, Value* right, eval_context* context) {
    OperatorNode comparison{};
    comparison.kind = PN_OPERATOR;
    comparison.op_class = OPC_BINARY;
    comparison.op = op;
    Value* result = eval_operator(&comparison, left, right, context);
    if (!result) raise_eval_error(context, diag_state::memory_engine);
    // The answer is read out before the release, because the result is gone afterwards.
    const int t = result->null_indicator ? TRUTH_UNKNOWN : get_trivalue_from_value(result);
    release_value(result->owner ? result->owner : context->mem, result);
    return t;
}

// The caller owns the returned value and releases it, as compare_truth does; a null pointer means
// it could not be made. AND and OR receive both operands already evaluated, so nothing is skipped
// here.
Value* eval_operator(OperatorNode* node, Value* left, Value* right, eval_context* context) {
    Value* result = NewValue(context->mem, 0);
    if (!result) return nullptr;
    switch (node->op_class) {
    case OPC_NOT:
        // A single operand arrives on the right, for NOT as for unary minus; the left one is not
        // read.
        set_trivalue_in_value(result, not_table[truth(right)]);
        return result;
    case OPC_AND:
        set_trivalue_in_value(result, and_table[truth(left)][truth(right)]);
        return result;
    case OPC_OR:
        set_trivalue_in_value(result, or_table[truth(left)][truth(right)]);
        return result;
    case OPC_BINARY:
        break;
    default:
        raise_eval_error(context, diag_state::unexpected_bool);
    }
    switch (node->op) {
    case OP_ADD:
        // One VT_STRING operand is enough to turn + into concatenation, so '1' + 2 joins the two
        // as text instead of adding them.
        if (type_of(left) == VT_STRING || type_of(right) == VT_STRING) return concatenate(left, right, result, context);
        arith_add(left, right, result, context);
        break;
    case OP_CONCAT: return concatenate(left, right, result, context);
    case OP_SUBTRACT: arith_subtract(left, right, result, context); break;
    case OP_MULTIPLY: arith_multiply(left, right, result, context); break;
    case OP_DIVIDE: arith_divide(left, right, result, context); break;
    case OP_NEGATE:
        // A NULL text is left to arith_negate, which returns a NULL of the same type without a
        // text area.
        if (right && is_text_type(right->type) && !is_null(right)) {
            // Unary minus leaves text as it is: a copy with its own area.
            release_value(result->owner, result);
            return duplicate_value(context->mem, right);
        }
        arith_negate(right, result, context);
        break;
    case OP_LESS: compare_less(left, right, result, context); break;
    case OP_GREATER: compare_greater(left, right, result, context); break;
    case OP_GREATER_EQUAL: compare_greater_equal(left, right, result, context); break;
    case OP_LESS_EQUAL: compare_less_equal(left, right, result, context); break;
    case OP_EQUAL: compare_equal(left, right, result, context); break;
    case OP_NOT_EQUAL: compare_not_equal(left, right, result, context); break;
    default: break;
    }
    return result;
}
