// The compiler's literal makers for interval literals, as far as the literal
// parser uses them.
#include "compiler_pending.h"

#include <sqlext.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Turns the digits and parsed fields of a literal into a typed Value taken from the caller's
// memory handle. Plain numbers become an integer, a double or a numeric, chosen by how many digits
// were written. An interval literal goes through fixed steps: its qualifier gives a code from 1 to
// 13, the shape of its body decides which fields are filled, then the field ranges and finally the
// digit counts are checked. Later steps rely on earlier ones, since the code picks both the part
// of the interval union that is read and the leading field. Failure is reported as a null Value.
Value* integer_value(int32_t n, mem_handle* mem) {
    Value* v = NewValue(mem, 0);
    if (!v) return nullptr;
    v->type = VT_INTEGER;
    v->length = 4;
    v->data.integer = n;
    return v;
}

// The digits carry no decimal point: "123456725" with scale 2 stands for 1234567.25.
Value* numeric_value(const std::string& digits, int32_t precision, int32_t scale, mem_handle* mem) {
    Value* v = NewValue(mem, 0);
    if (!v) return nullptr;
    v->type = VT_NUMERIC;
    v->length = 19;
    v->precision = precision;
    v->scale = scale;
    string_to_numeric(digits.c_str(), &v->data.numeric, precision, scale);
    return v;
}

int32_t digit_count(uint32_t v) {
    // Starting at 1 makes 0 count as one digit; 345 is divided twice and gives 3.
    int32_t n = 1;
    while (v > 9) v /= 10, ++n;
    return n;
}

// Significant digits of a fraction of nanoseconds written as nine digits.
int32_t fraction_digits(uint32_t nanoseconds) {
    // Zero must leave here, since the loop below would divide it by ten forever. Otherwise
    // trailing zeros are dropped: 345,000,000 loses six of them and gives 3.
    if (nanoseconds == 0) return 0;
    int32_t n = 9;
    while (nanoseconds % 10 == 0) nanoseconds /= 10, --n;
    return n;
}

// Maps the two ends of a qualifier to its interval code, or to 0 when they make no valid pair. DAY
// TO MINUTE reads table[2][4], which is 9; an end that comes before its start finds a 0.
int32_t kind_of_pair(int32_t start, int32_t end) {
    static const int32_t table[5][6] = {
        // end:  YEAR MONTH DAY HOUR MINUTE SECOND
        {1, 7, 0, 0, 0, 0},   // YEAR
        {0, 2, 0, 0, 0, 0},   // MONTH
        {0, 0, 3, 8, 9, 10},  // DAY
        {0, 0, 0, 4, 11, 12}, // HOUR
        {0, 0, 0, 0, 5, 13},  // MINUTE
    };
    // Keeps both indexes inside the table. IF_SECOND_SINGLE lies past IF_SECOND_END and so is
    // refused as an end field.
    if (start < IF_YEAR || start > IF_MINUTE || end < IF_YEAR || end > IF_SECOND_END) return 0;
    return table[start - 1][end - 1];
}

enum body_shape { SHAPE_OTHER, SHAPE_N, SHAPE_FRACTION, SHAPE_YM, SHAPE_DH, SHAPE_DHM, SHAPE_DHMS, SHAPE_AB,
                  SHAPE_A_FRACTION, SHAPE_ABS };

// Derives the shape from which parts were written, without looking at the qualifier. The day is
// not part of integer_count: "3 4:05" has day_present set and a count of 2, which gives SHAPE_DHM.
body_shape shape_of(const IntervalFieldsNode* f) {
    if (f->year_month) return SHAPE_YM;
    if (f->day_present) {
        if (f->seconds) return SHAPE_DHMS;
        return f->integer_count == 1 ? SHAPE_DH : SHAPE_DHM;
    }
    if (!f->seconds) return f->integer_count == 1 ? SHAPE_N : (f->integer_count == 2 ? SHAPE_AB : SHAPE_OTHER);
    switch (f->integer_count) {
    case 0: return SHAPE_FRACTION;
    case 1: return SHAPE_A_FRACTION;
    case 2: return SHAPE_ABS;
    default: return SHAPE_OTHER;
    }
}

// The seconds literal as whole seconds and nanoseconds; the fraction is
// rounded up at the tenth digit so that a double just below 12.345 still
// gives 345,000,000.
void seconds_of(const Value* seconds, SQLUINTEGER* second, SQLUINTEGER* fraction) {
    double x = get_double_from_value(seconds);
    double whole = std::trunc(x);
    *second = static_cast<SQLUINTEGER>(whole);
    *fraction = static_cast<SQLUINTEGER>(std::ceil((x - whole) * 1e10) / 10);
}

// Copies the body into the fields the code calls for and leaves the rest as they were, so the
// caller passes a zeroed struct. Each refusal comes before the first write, and
// make_interval_literal depends on that when it accepts a refused body as zeros.
bool assign_fields(int32_t code, const IntervalFieldsNode* f, SQL_INTERVAL_STRUCT* iv) {
    SQL_YEAR_MONTH_STRUCT& ym = iv->intval.year_month;
    SQL_DAY_SECOND_STRUCT& ds = iv->intval.day_second;
    auto n = static_cast<SQLUINTEGER>(f->first);
    switch (shape_of(f)) {
    // A lone integer is the leading field of the qualifier: 5 under HOUR TO SECOND is five hours,
    // with minutes and seconds left at zero.
    case SHAPE_N:
        switch (code) {
        case 1: case 7: ym.year = n; return true;
        case 2: ym.month = n; return true;
        case 3: case 8: case 9: case 10: ds.day = n; return true;
        case 4: case 11: case 12: ds.hour = n; return true;
        case 5: case 13: ds.minute = n; return true;
        case 6: ds.second = n; return true;
        }
        return false;
    case SHAPE_FRACTION:
        if (code != 6) return false;
        seconds_of(f->seconds, &ds.second, &ds.fraction);
        return true;
    case SHAPE_YM:
        if (code != 7) return false;
        ym.year = n;
        ym.month = static_cast<SQLUINTEGER>(f->second);
        return true;
    case SHAPE_DH:
    case SHAPE_DHM:
    case SHAPE_DHMS: {
        body_shape s = shape_of(f);
        // The body may stop short of the qualifier's end but not go beyond it. Day and hour fit
        // codes 8 to 10, a minute needs 9 or 10, and seconds need 10.
        if (code < 8 || code > 10 || (s == SHAPE_DHM && code < 9) || (s == SHAPE_DHMS && code != 10)) return false;
        ds.day = static_cast<SQLUINTEGER>(f->day);
        ds.hour = n;
        if (s != SHAPE_DH) ds.minute = static_cast<SQLUINTEGER>(f->second);
        if (s == SHAPE_DHMS) seconds_of(f->seconds, &ds.second, &ds.fraction);
        return true;
    }
    case SHAPE_AB:
        // Two integers are ambiguous without the code: 10:30 is hours and minutes under 11 and 12,
        // but minutes and seconds under 13.
        if (code == 11 || code == 12) {
            ds.hour = n;
            ds.minute = static_cast<SQLUINTEGER>(f->second);
            return true;
        }
        if (code == 13) {
            ds.minute = n;
            ds.second = static_cast<SQLUINTEGER>(f->second);
            return true;
        }
        return false;
    case SHAPE_A_FRACTION:
        if (code == 13) {
            ds.minute = n;
            seconds_of(f->seconds, &ds.second, &ds.fraction);
            return true;
        }
        return false;
    case SHAPE_ABS:
        if (code == 12) {
            ds.hour = n;
            ds.minute = static_cast<SQLUINTEGER>(f->second);
            seconds_of(f->seconds, &ds.second, &ds.fraction);
            return true;
        }
        return false;
    default:
        return false;
    }
}

// The highest field that is not zero has no limit here, while those below it must stay in their
// clock or calendar range. A body of 100:30 under HOUR TO MINUTE passes with 100 hours, and
// check_interval_precision then refuses it at the default precision of 2.
bool fields_in_range(int32_t code, const SQL_INTERVAL_STRUCT& iv) {
    if (code == 1 || code == 7) return iv.intval.year_month.month <= 11;
    if (code == 2) return true;
    const SQL_DAY_SECOND_STRUCT& ds = iv.intval.day_second;
    bool fraction_ok = ds.fraction <= 999999999;
    if (ds.day != 0) return ds.hour <= 23 && ds.minute <= 59 && ds.second <= 59 && fraction_ok;
    if (ds.hour != 0) return ds.minute <= 59 && ds.second <= 59 && fraction_ok;
    if (ds.minute != 0) return ds.second <= 59 && fraction_ok;
    return true;
}

} // namespace

Value* make_integer_literal(const char* digits, mem_handle* mem) {
    // Six digits reach at most 999,999, which an int32_t holds. The length counts, not the value,
    // so "0000001" becomes a numeric too.
    if (std::strlen(digits) > 6) return make_exact_numeric(digits, nullptr, mem);
    return integer_value(std::atoi(digits), mem);
}

Value* make_exact_numeric(const char* integer_digits, const char* fraction_digits, mem_handle* mem) {
    auto li = static_cast<int32_t>(std::strlen(integer_digits));
    if (!fraction_digits) {
        if (li <= 6) return integer_value(std::atoi(integer_digits), mem);
        return numeric_value(integer_digits, li, 0, mem);
    }
    auto lf = static_cast<int32_t>(std::strlen(fraction_digits));
    // Short numbers such as 12.5 become doubles; more than six digits on either side of the point
    // gives a numeric instead.
    if (li <= 6 && lf <= 6) {
        Value* v = NewValue(mem, 0);
        if (!v) return nullptr;
        v->type = VT_DOUBLE;
        v->length = 8;
        v->data.dbl = std::strtod((std::string(integer_digits) + "." + fraction_digits).c_str(), nullptr);
        return v;
    }
    // The precision is two more than the number of digits: 1234567.25 gets 7 + 2 + 2 = 11, with
    // scale 2.
    return numeric_value(std::string(integer_digits) + fraction_digits, li + lf + 2, lf, mem);
}

Value* make_interval_literal(char sign, const IntervalFieldsNode* fields, const IntervalQualifierNode* qualifier,
                             mem_handle* mem) {
    if (!fields || !qualifier) return nullptr;
    // Code 0 means no valid qualifier was found. The defaults of 2 leading and 6 fractional digits
    // stay in force where a node's precision or scale is 0.
    int32_t code = 0, leading = 2, seconds = 6;
    if (const IntervalFieldNode* s = qualifier->single) {
        if (s->field >= IF_YEAR && s->field <= IF_MINUTE) {
            code = s->field == IF_YEAR ? 1 : s->field == IF_MONTH ? 2 : s->field;
            if (s->precision) leading = s->precision;
        } else if (s->field == IF_SECOND_SINGLE) {
            code = 6;
            if (s->clause && s->clause->precision) leading = s->clause->precision;
            if (s->clause && s->clause->scale) seconds = s->clause->scale;
        }
    } else if (qualifier->start && qualifier->end) {
        code = kind_of_pair(qualifier->start->field, qualifier->end->field);
        if (qualifier->start->precision) leading = qualifier->start->precision;
        if (qualifier->end->field == IF_SECOND_END && qualifier->end->precision) seconds = qualifier->end->precision;
    }
    if (code == 0) return nullptr;

    SQL_INTERVAL_STRUCT iv{};
    // The codes are numbered like ODBC's SQLINTERVAL, so the cast needs no mapping.
    iv.interval_type = static_cast<SQLINTERVAL>(code);
    iv.interval_sign = sign == '-' ? SQL_TRUE : SQL_FALSE;
    // HOUR TO MINUTE takes a body of any other shape as all zeros.
    if (!assign_fields(code, fields, &iv) && code != 11) return nullptr;
    if (!fields_in_range(code, iv)) return nullptr;

    Value* v = NewValue(mem, 0);
    if (!v) return nullptr;
    v->type = (code == 1 || code == 2 || code == 7) ? VT_INTERVAL_YM : VT_INTERVAL_DS;
    v->length = 28;
    v->leading_precision = leading;
    v->seconds_precision = seconds;
    v->data.interval = iv;
    // The check reads the precisions and the interval from the value itself, so it can run only
    // once they are stored. A value that fails is released before null is returned.
    if (!check_interval_precision(v)) {
        release_value(mem, v);
        return nullptr;
    }
    return v;
}

// Returns 1 when the leading field and the fraction fit the value's precisions, else 0. Trailing
// zeros of a fraction do not count: .500 needs one digit, .345 needs three and fails at a seconds
// precision of 2.
int check_interval_precision(const Value* value) {
    const SQL_INTERVAL_STRUCT& iv = value->data.interval;
    const SQL_DAY_SECOND_STRUCT& ds = iv.intval.day_second;
    SQLUINTEGER leading_field;
    switch (static_cast<int32_t>(iv.interval_type)) {
    case 1: case 7: leading_field = iv.intval.year_month.year; break;
    case 2: leading_field = iv.intval.year_month.month; break;
    case 3: case 8: case 9: case 10: leading_field = ds.day; break;
    case 4: case 11: case 12: leading_field = ds.hour; break;
    case 5: case 13: leading_field = ds.minute; break;
    case 6: leading_field = ds.second; break;
    default: return 1;
    }
    if (digit_count(leading_field) > value->leading_precision) return 0;
    switch (static_cast<int32_t>(iv.interval_type)) {
    // These are the codes that end in seconds; the others have no fraction to measure.
    case 6: case 10: case 12: case 13:
        return fraction_digits(ds.fraction) <= value->seconds_precision;
    default:
        return 1;
    }
}
