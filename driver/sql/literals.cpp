// Literal makers and item names. The makers read token texts that the
// scanner has already delimited; they check that the text really forms a
// value of its class (digits that fit, dates in the calendar, times on the
// clock) and answer null otherwise, which the parser reports.
#include "literals.h"

#include "sql92parse.h"
#include "plan.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A value of the type, with an area of that many bytes for text and binary
// data: NewValue hands it out cleared, every other field 0 or null.
Value* new_value(mem_handle* mem, size_t area, int32_t type) {
    Value* v = NewValue(mem, static_cast<int32_t>(area));
    if (v) v->type = type;
    return v;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The number that starts at *p (at least one digit, at most limit), moving
// *p past it.
bool read_number(const char** p, int32_t limit, int32_t* out) {
    const char* s = *p;
    if (!is_digit(*s)) return false;
    int64_t v = 0;
    for (; is_digit(*s); ++s) {
        v = v * 10 + (*s - '0');
        if (v > limit) return false;
    }
    *p = s;
    *out = static_cast<int32_t>(v);
    return true;
}

bool leap_year(int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool valid_date(int32_t y, int32_t m, int32_t d) {
    static const int32_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    return d <= days[m - 1] + (m == 2 && leap_year(y) ? 1 : 0);
}

bool valid_time(int32_t h, int32_t m, int32_t s) { return h <= 23 && m <= 59 && s <= 59; }

// year sep month sep day, with sep one of seps.
bool read_date(const char** p, const char* seps, SQL_DATE_STRUCT* out) {
    int32_t y = 0, m = 0, d = 0;
    const char* s = *p;
    if (!read_number(&s, 99999, &y) || !*s || !std::strchr(seps, *s)) return false;
    ++s;
    if (!read_number(&s, 99999, &m) || !*s || !std::strchr(seps, *s)) return false;
    ++s;
    if (!read_number(&s, 99999, &d) || !valid_date(y, m, d)) return false;
    out->year = static_cast<SQLSMALLINT>(y);
    out->month = static_cast<SQLUSMALLINT>(m);
    out->day = static_cast<SQLUSMALLINT>(d);
    *p = s;
    return true;
}

bool read_time(const char** p, SQL_TIME_STRUCT* out) {
    int32_t h = 0, m = 0, sec = 0;
    const char* s = *p;
    if (!read_number(&s, 99999, &h) || *s != ':') return false;
    ++s;
    if (!read_number(&s, 99999, &m) || *s != ':') return false;
    ++s;
    if (!read_number(&s, 99999, &sec) || !valid_time(h, m, sec)) return false;
    out->hour = static_cast<SQLUSMALLINT>(h);
    out->minute = static_cast<SQLUSMALLINT>(m);
    out->second = static_cast<SQLUSMALLINT>(sec);
    *p = s;
    return true;
}

Value* timestamp_value(mem_handle* mem, const SQL_DATE_STRUCT& d, const SQL_TIME_STRUCT& t) {
    Value* v = new_value(mem, 0, VT_TIMESTAMP);
    if (!v) return nullptr;
    v->length = sizeof(SQL_TIMESTAMP_STRUCT);
    v->data.timestamp.year = d.year;
    v->data.timestamp.month = d.month;
    v->data.timestamp.day = d.day;
    v->data.timestamp.hour = t.hour;
    v->data.timestamp.minute = t.minute;
    v->data.timestamp.second = t.second;
    return v;
}

Value* string_literal(const char* text, mem_handle* mem) {
    size_t n = std::strlen(text);
    if (n < 2 || text[0] != '\'' || text[n - 1] != '\'') return nullptr;
    Value* v = new_value(mem, n - 1, VT_STRING);
    if (!v) return nullptr;
    std::memcpy(v->data.text, text + 1, n - 2);
    v->data.text[n - 2] = '\0';
    v->length = static_cast<int32_t>(n - 2);
    return v;
}

// X'..' (with any further quoted parts) or 0x..: the hexadecimal digits,
// an odd count read as if a 0 stood in front of them.
Value* hex_literal(const char* text, mem_handle* mem) {
    size_t n = std::strlen(text);
    char* digits = static_cast<char*>(tv_mem_alloc(mem, n + 1));
    if (!digits) return nullptr;
    size_t count = 0;
    const char* s = text + 2;
    if (text[1] == '\'') {
        for (;;) {
            while (hex_value(*s) >= 0) digits[count++] = *s++;
            if (*s != '\'') break;
            const char* next = s + 1;
            while (*next == ' ') ++next;
            if (next == s + 1 || *next != '\'') break;
            s = next + 1;
        }
    } else {
        while (hex_value(*s) >= 0) digits[count++] = *s++;
    }
    size_t bytes = (count + 1) / 2;
    Value* v = new_value(mem, bytes, VT_BINARY);
    if (v) {
        size_t d = 0;
        for (size_t i = 0; i < bytes; ++i) {
            int high = (i == 0 && count % 2) ? 0 : hex_value(digits[d++]);
            int low = hex_value(digits[d++]);
            v->data.bytes[i] = static_cast<unsigned char>(high * 16 + low);
        }
        v->length = v->data_length = static_cast<int32_t>(bytes);
    }
    tv_mem_free(mem, digits);
    return v;
}

Value* date_literal(const char* text, mem_handle* mem) {
    const char* s = std::strchr(text, '\'');
    SQL_DATE_STRUCT d{};
    if (!s) return nullptr;
    ++s;
    if (!read_date(&s, "-", &d)) return nullptr;
    Value* v = new_value(mem, 0, VT_DATE);
    if (!v) return nullptr;
    v->length = sizeof(SQL_DATE_STRUCT);
    v->data.date = d;
    return v;
}

Value* time_literal(const char* text, mem_handle* mem) {
    const char* s = std::strchr(text, '\'');
    SQL_TIME_STRUCT t{};
    if (!s) return nullptr;
    ++s;
    if (!read_time(&s, &t)) return nullptr;
    Value* v = new_value(mem, 0, VT_TIME);
    if (!v) return nullptr;
    v->length = sizeof(SQL_TIME_STRUCT);
    v->data.time = t;
    return v;
}

// The seconds' fraction after a point, in nanoseconds: MongoDB dates hold
// milliseconds, and a comparison with a fraction dropped moves its
// boundary (t < 00:00:00.010 would lose the row at 00:00:00.000). More
// than nine digits is no fraction ODBC can carry.
bool read_fraction(const char** p, SQLUINTEGER* out) {
    const char* s = *p;
    *out = 0;
    if (*s != '.') return true;
    ++s;
    int32_t digits = 0;
    SQLUINTEGER f = 0;
    for (; is_digit(*s); ++s, ++digits) {
        if (digits == 9) return false;
        f = f * 10 + static_cast<SQLUINTEGER>(*s - '0');
    }
    for (int32_t i = digits; i < 9; ++i) f *= 10;
    *out = f;
    *p = s;
    return true;
}

// The date, then from the next blank on the time and its fraction.
Value* timestamp_literal(const char* text, mem_handle* mem) {
    const char* s = std::strchr(text, '\'');
    SQL_DATE_STRUCT d{};
    SQL_TIME_STRUCT t{};
    SQLUINTEGER fraction = 0;
    if (!s) return nullptr;
    ++s;
    if (!read_date(&s, "-", &d)) return nullptr;
    s = std::strchr(s, ' ');
    if (!s) return nullptr;
    while (*s == ' ') ++s;
    if (!read_time(&s, &t) || !read_fraction(&s, &fraction)) return nullptr;
    Value* v = timestamp_value(mem, d, t);
    if (v) v->data.timestamp.fraction = fraction;
    return v;
}

Value* hash_literal(const char* text, mem_handle* mem) {
    const char* s = std::strchr(text, '#');
    SQL_DATE_STRUCT d{};
    SQL_TIME_STRUCT t{};
    if (!s) return nullptr;
    ++s;
    if (!read_date(&s, "-/\\", &d)) return nullptr;
    if (*s != '#') {
        if (*s != ' ') return nullptr;
        while (*s == ' ') ++s;
        if (!read_time(&s, &t)) return nullptr;
    }
    return timestamp_value(mem, d, t);
}

Value* numeric_value(const SQL_NUMERIC_STRUCT& n, int32_t precision, int32_t scale, mem_handle* mem) {
    Value* v = new_value(mem, 0, VT_NUMERIC);
    if (!v) return nullptr;
    v->length = sizeof(SQL_NUMERIC_STRUCT);
    v->precision = precision;
    v->scale = scale;
    v->data.numeric = n;
    return v;
}

Value* numeric_literal(const char* digits, int32_t precision, int32_t scale, mem_handle* mem) {
    // The numeric structure counts precision in a byte and scale in a
    // signed byte.
    if (precision > 255 || scale > 127) return nullptr;
    SQL_NUMERIC_STRUCT n;
    if (string_to_numeric(digits, &n, precision, scale) != 0) return nullptr;
    return numeric_value(n, precision, scale, mem);
}

Value* double_value(double d, mem_handle* mem) {
    Value* v = new_value(mem, 0, VT_DOUBLE);
    if (!v) return nullptr;
    v->length = sizeof(double);
    v->data.dbl = d;
    return v;
}

Value* integer_value(int32_t i, int32_t type, mem_handle* mem) {
    Value* v = new_value(mem, 0, type);
    if (!v) return nullptr;
    v->length = sizeof(int32_t);
    v->data.integer = i;
    return v;
}

bool all_digits(const char* s) {
    if (!*s) return false;
    for (; *s; ++s)
        if (!is_digit(*s)) return false;
    return true;
}

// The double of a decimal text, read the same way whatever the locale.
bool text_to_double(const char* text, double* out) {
    size_t n = std::strlen(text);
    auto r = std::from_chars(text, text + n, *out, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range && r.ptr == text + n) {
        // Too small for a double reads as zero; too large is no double.
        const char* e = std::strpbrk(text, "eE");
        if (!e || e[1] != '-') return false;
        *out = 0;
        return true;
    }
    return r.ec == std::errc() && r.ptr == text + n && std::isfinite(*out);
}

// The double a seconds literal of an interval stands for.
bool seconds_of(const Value* v, double* out) {
    switch (v->type) {
    case VT_INTEGER: *out = v->data.integer; return true;
    case VT_DOUBLE: *out = v->data.dbl; return true;
    case VT_NUMERIC: return numeric_to_double(&v->data.numeric, out) == 0;
    default: return false;
    }
}

int32_t decimal_digits(uint64_t v) {
    int32_t n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

// Shapes of the field text of an interval literal.
enum Shape { S_NONE, S_N, S_FRAC, S_AB, S_AB_FRAC, S_ABC, S_DH, S_DHM, S_DHMS, S_YM };

Shape shape_of(const IntervalFieldsNode* f) {
    if (f->year_month) return S_YM;
    if (f->day_present) {
        if (f->integer_count == 1 && !f->seconds) return S_DH;
        if (f->integer_count == 2) return f->seconds ? S_DHMS : S_DHM;
        return S_NONE;
    }
    switch (f->integer_count) {
    case 0: return f->seconds ? S_FRAC : S_NONE;
    case 1: return f->seconds ? S_AB_FRAC : S_N;
    case 2: return f->seconds ? S_ABC : S_AB;
    default: return S_NONE;
    }
}

// The interval kind (SQL_IS_YEAR ... SQL_IS_MINUTE_TO_SECOND) of a
// qualifier, with the precisions it writes; 0 for a pair that is no kind.
int32_t interval_kind(const IntervalQualifierNode* q, int32_t* leading, int32_t* seconds) {
    if (q->single) {
        const IntervalFieldNode* f = q->single;
        if (f->field == IF_SECOND_SINGLE || f->field == IF_SECOND_END) {
            if (f->clause) {
                if (f->clause->precision) *leading = f->clause->precision;
                if (f->clause->scale) *seconds = f->clause->scale;
            } else if (f->precision) {
                *leading = f->precision;
            }
            return SQL_IS_SECOND;
        }
        if (f->precision) *leading = f->precision;
        static const int32_t kinds[] = {0, SQL_IS_YEAR, SQL_IS_MONTH, SQL_IS_DAY, SQL_IS_HOUR, SQL_IS_MINUTE};
        return (f->field >= IF_YEAR && f->field <= IF_MINUTE) ? kinds[f->field] : 0;
    }
    if (!q->start || !q->end) return 0;
    if (q->start->precision) *leading = q->start->precision;
    int32_t s = q->start->field, e = q->end->field;
    if (e == IF_SECOND_END && q->end->precision) *seconds = q->end->precision;
    switch (s * 10 + e) {
    case IF_YEAR * 10 + IF_YEAR: return SQL_IS_YEAR;
    case IF_YEAR * 10 + IF_MONTH: return SQL_IS_YEAR_TO_MONTH;
    case IF_MONTH * 10 + IF_MONTH: return SQL_IS_MONTH;
    case IF_DAY * 10 + IF_DAY: return SQL_IS_DAY;
    case IF_DAY * 10 + IF_HOUR: return SQL_IS_DAY_TO_HOUR;
    case IF_DAY * 10 + IF_MINUTE: return SQL_IS_DAY_TO_MINUTE;
    case IF_DAY * 10 + IF_SECOND_END: return SQL_IS_DAY_TO_SECOND;
    case IF_HOUR * 10 + IF_HOUR: return SQL_IS_HOUR;
    case IF_HOUR * 10 + IF_MINUTE: return SQL_IS_HOUR_TO_MINUTE;
    case IF_HOUR * 10 + IF_SECOND_END: return SQL_IS_HOUR_TO_SECOND;
    case IF_MINUTE * 10 + IF_MINUTE: return SQL_IS_MINUTE;
    case IF_MINUTE * 10 + IF_SECOND_END: return SQL_IS_MINUTE_TO_SECOND;
    default: return 0;
    }
}

// The second and nanosecond fraction of a seconds literal.
bool split_seconds(const Value* literal, SQLUINTEGER* second, SQLUINTEGER* fraction) {
    double x = 0;
    if (!literal || !seconds_of(literal, &x) || !(x >= 0) || x >= 4294967296.0) return false;
    double whole = std::trunc(x);
    *second = static_cast<SQLUINTEGER>(whole);
    *fraction = static_cast<SQLUINTEGER>(std::ceil((x - whole) * 1e10) / 10);
    return true;
}

// Fields of the literal by kind; false for a shape the kind does not take.
bool assign_fields(int32_t kind, const IntervalFieldsNode* f, SQL_INTERVAL_STRUCT* iv) {
    SQL_YEAR_MONTH_STRUCT& ym = iv->intval.year_month;
    SQL_DAY_SECOND_STRUCT& ds = iv->intval.day_second;
    const SQLUINTEGER first = static_cast<SQLUINTEGER>(f->first);
    const SQLUINTEGER second = static_cast<SQLUINTEGER>(f->second);
    const SQLUINTEGER day = static_cast<SQLUINTEGER>(f->day);
    Shape shape = shape_of(f);
    switch (kind) {
    case SQL_IS_YEAR: if (shape != S_N) return false; ym.year = first; return true;
    case SQL_IS_MONTH: if (shape != S_N) return false; ym.month = first; return true;
    case SQL_IS_DAY: if (shape != S_N) return false; ds.day = first; return true;
    case SQL_IS_HOUR: if (shape != S_N) return false; ds.hour = first; return true;
    case SQL_IS_MINUTE: if (shape != S_N) return false; ds.minute = first; return true;
    case SQL_IS_SECOND:
        if (shape == S_N) {
            ds.second = first;
            return true;
        }
        return shape == S_FRAC && split_seconds(f->seconds, &ds.second, &ds.fraction);
    case SQL_IS_YEAR_TO_MONTH:
        if (shape == S_N) ym.year = first;
        else if (shape == S_YM) ym.year = first, ym.month = second;
        else return false;
        return true;
    case SQL_IS_DAY_TO_HOUR:
    case SQL_IS_DAY_TO_MINUTE:
    case SQL_IS_DAY_TO_SECOND:
        if (shape == S_N) {
            ds.day = first;
            return true;
        }
        if (shape == S_DH) {
            ds.day = day, ds.hour = first;
            return true;
        }
        if (shape == S_DHM && kind != SQL_IS_DAY_TO_HOUR) {
            ds.day = day, ds.hour = first, ds.minute = second;
            return true;
        }
        if (shape == S_DHMS && kind == SQL_IS_DAY_TO_SECOND) {
            ds.day = day, ds.hour = first, ds.minute = second;
            return split_seconds(f->seconds, &ds.second, &ds.fraction);
        }
        return false;
    case SQL_IS_HOUR_TO_MINUTE:
    case SQL_IS_HOUR_TO_SECOND:
        if (shape == S_N) {
            ds.hour = first;
            return true;
        }
        if (shape == S_AB) {
            ds.hour = first, ds.minute = second;
            return true;
        }
        if (shape == S_ABC && kind == SQL_IS_HOUR_TO_SECOND) {
            ds.hour = first, ds.minute = second;
            return split_seconds(f->seconds, &ds.second, &ds.fraction);
        }
        return false;
    case SQL_IS_MINUTE_TO_SECOND:
        if (shape == S_N) {
            ds.minute = first;
            return true;
        }
        if (shape == S_AB) {
            ds.minute = first, ds.second = second;
            return true;
        }
        if (shape == S_AB_FRAC) {
            ds.minute = first;
            return split_seconds(f->seconds, &ds.second, &ds.fraction);
        }
        return false;
    default: return false;
    }
}

bool fields_in_range(int32_t kind, const SQL_INTERVAL_STRUCT* iv) {
    if (kind == SQL_IS_YEAR || kind == SQL_IS_YEAR_TO_MONTH) return iv->intval.year_month.month <= 11;
    const SQL_DAY_SECOND_STRUCT& ds = iv->intval.day_second;
    SQLUINTEGER second_field = kind == SQL_IS_MONTH ? iv->intval.year_month.month : ds.hour;
    if (kind == SQL_IS_MONTH) return true;
    if (ds.day != 0) return ds.hour <= 23 && ds.minute <= 59 && ds.second <= 59 && ds.fraction <= 999999999;
    if (second_field != 0) return ds.minute <= 59 && ds.second <= 59 && ds.fraction <= 999999999;
    if (ds.minute != 0) return ds.second <= 59 && ds.fraction <= 999999999;
    return true;
}

const Node* select_item_node(const ColumnRefNode* c);

} // namespace

ParamMarkerNode* make_parameter_marker(int32_t ordinal, mem_handle* mem) {
    ParamMarkerNode* m = static_cast<ParamMarkerNode*>(newNode(sizeof(ParamMarkerNode), PN_PARAMETER, mem));
    if (m) m->ordinal = ordinal;
    return m;
}

Value* make_literal(int32_t literal_class, const char* text, mem_handle* mem) {
    switch (literal_class) {
    case LIT_USER: return new_value(mem, 0, VT_USER);
    case LIT_STRING: return text ? string_literal(text, mem) : nullptr;
    case LIT_BIT:
        if (!text || std::strlen(text) < 3 || (text[2] != '0' && text[2] != '1')) return nullptr;
        return integer_value(text[2] - '0', VT_BIT, mem);
    case LIT_HEX: return (text && std::strlen(text) >= 2) ? hex_literal(text, mem) : nullptr;
    case LIT_DATE: return text ? date_literal(text, mem) : nullptr;
    case LIT_TIME: return text ? time_literal(text, mem) : nullptr;
    case LIT_TIMESTAMP: return text ? timestamp_literal(text, mem) : nullptr;
    case LIT_CURRENT_TIMESTAMP: return new_value(mem, 0, VT_CURRENT_TIMESTAMP);
    case LIT_CURRENT_TIME: return new_value(mem, 0, VT_CURRENT_TIME);
    case LIT_CURRENT_DATE: return new_value(mem, 0, VT_CURRENT_DATE);
    case LIT_HASH: return text ? hash_literal(text, mem) : nullptr;
    case LIT_BOOLEAN: return integer_value(text && std::strcmp(text, "1") == 0 ? 1 : 0, VT_BIT, mem);
    case LIT_IDENTITY: return new_value(mem, 0, VT_IDENTITY);
    default: return nullptr;
    }
}

Value* make_exact_numeric(const char* integer_digits, const char* fraction_digits, mem_handle* mem) {
    if (!integer_digits) return nullptr;
    if (!fraction_digits) {
        // One pass checks the digits, counts them and, while there are at
        // most 18 (no overflow of 64 bits, no sign), reads their number: an
        // INTEGER up to six, a NUMERIC of scale 0 past that, made from the
        // number as the text's own conversion would make it.
        size_t ni = 0;
        uint64_t whole = 0;
        for (; integer_digits[ni]; ++ni) {
            if (!is_digit(integer_digits[ni])) return nullptr;
            if (ni < 18) whole = whole * 10 + static_cast<uint64_t>(integer_digits[ni] - '0');
        }
        if (ni == 0) return nullptr;
        if (ni <= 6) return integer_value(static_cast<int32_t>(whole), VT_INTEGER, mem);
        if (ni <= 18) {
            const int32_t precision = static_cast<int32_t>(ni);
            SQL_NUMERIC_STRUCT n;
            if (bigint_to_numeric(static_cast<int64_t>(whole), &n, precision, 0) != 0) return nullptr;
            return numeric_value(n, precision, 0, mem);
        }
        return numeric_literal(integer_digits, static_cast<int32_t>(ni > 255 ? 256 : ni), 0, mem);
    }
    if (!all_digits(integer_digits) || !all_digits(fraction_digits)) return nullptr;
    size_t ni = std::strlen(integer_digits);
    size_t nf = std::strlen(fraction_digits);
    if (ni <= 6 && nf <= 6) {
        char text[16];
        std::snprintf(text, sizeof text, "%s.%s", integer_digits, fraction_digits);
        double d = 0;
        if (!text_to_double(text, &d)) return nullptr;
        return double_value(d, mem);
    }
    if (ni + nf > 300) return nullptr;
    char* joined = static_cast<char*>(tv_mem_alloc(mem, ni + nf + 1));
    if (!joined) return nullptr;
    std::memcpy(joined, integer_digits, ni);
    std::memcpy(joined + ni, fraction_digits, nf + 1);
    Value* v = numeric_literal(joined, static_cast<int32_t>(ni + nf + 2), static_cast<int32_t>(nf), mem);
    tv_mem_free(mem, joined);
    return v;
}

Value* make_integer_literal(const char* digits, mem_handle* mem) { return make_exact_numeric(digits, nullptr, mem); }

Value* make_approximate_numeric(const char* text, mem_handle* mem) {
    double d = 0;
    if (!text || !text_to_double(text, &d)) return nullptr;
    return double_value(d, mem);
}

Value* make_null_literal(mem_handle* mem) {
    Value* v = new_value(mem, 0, VT_NULL);
    if (v) v->null_indicator = -1;
    return v;
}

Value* make_current_time_value(int32_t literal_class, int32_t precision, mem_handle* mem) {
    int32_t type = literal_class == LIT_CURRENT_TIMESTAMP ? VT_CURRENT_TIMESTAMP
                   : literal_class == LIT_CURRENT_TIME    ? VT_CURRENT_TIME
                                                          : 0;
    Value* v = new_value(mem, 0, type);
    if (v) v->precision = precision;
    return v;
}

Value* make_interval_literal(char sign, const IntervalFieldsNode* fields, const IntervalQualifierNode* qualifier,
                             mem_handle* mem) {
    if (!fields || !qualifier) return nullptr;
    int32_t leading = 2, seconds = 6;
    int32_t kind = interval_kind(qualifier, &leading, &seconds);
    if (!kind) return nullptr;
    SQL_INTERVAL_STRUCT iv;
    std::memset(&iv, 0, sizeof iv);
    iv.interval_type = static_cast<SQLINTERVAL>(kind);
    iv.interval_sign = sign == '-' ? SQL_TRUE : SQL_FALSE;
    if (!assign_fields(kind, fields, &iv) || !fields_in_range(kind, &iv)) return nullptr;
    bool year_month = kind == SQL_IS_YEAR || kind == SQL_IS_MONTH || kind == SQL_IS_YEAR_TO_MONTH;
    Value* v = new_value(mem, 0, year_month ? VT_INTERVAL_YM : VT_INTERVAL_DS);
    if (!v) return nullptr;
    v->length = sizeof(SQL_INTERVAL_STRUCT);
    v->leading_precision = leading;
    v->seconds_precision = seconds;
    v->data.interval = iv;
    if (!check_interval_precision(v)) {
        release_value(mem, v);
        return nullptr;
    }
    return v;
}

int check_interval_precision(const Value* value) {
    const SQL_INTERVAL_STRUCT& iv = value->data.interval;
    const SQL_DAY_SECOND_STRUCT& ds = iv.intval.day_second;
    uint64_t lead = 0;
    bool has_seconds = false;
    switch (iv.interval_type) {
    case SQL_IS_YEAR:
    case SQL_IS_YEAR_TO_MONTH: lead = iv.intval.year_month.year; break;
    case SQL_IS_MONTH: lead = iv.intval.year_month.month; break;
    case SQL_IS_DAY:
    case SQL_IS_DAY_TO_HOUR:
    case SQL_IS_DAY_TO_MINUTE: lead = ds.day; break;
    case SQL_IS_DAY_TO_SECOND: lead = ds.day, has_seconds = true; break;
    case SQL_IS_HOUR:
    case SQL_IS_HOUR_TO_MINUTE: lead = ds.hour; break;
    case SQL_IS_HOUR_TO_SECOND: lead = ds.hour, has_seconds = true; break;
    case SQL_IS_MINUTE: lead = ds.minute; break;
    case SQL_IS_MINUTE_TO_SECOND: lead = ds.minute, has_seconds = true; break;
    case SQL_IS_SECOND: lead = ds.second, has_seconds = true; break;
    default: return 1;
    }
    if (decimal_digits(lead) > value->leading_precision) return 0;
    if (has_seconds && ds.fraction) {
        uint64_t f = ds.fraction;
        int32_t digits = 9;
        while (f % 10 == 0) {
            f /= 10;
            --digits;
        }
        if (digits > value->seconds_precision) return 0;
    }
    return 1;
}

namespace {

// The derived-column node of the select item a reference is bound to, when
// validation bound it to an item of a source query (a derived table or a
// view's query).
const Node* select_item_node(const ColumnRefNode* c) {
    if (!c->select_item || !c->source_query) return nullptr;
    return node_cast<Node>(node_cast<PlanSelectItem>(c->select_item)->column);
}

const Node* item_expression(const Node* item) {
    return item && item->kind == PN_SELECT_ITEM ? node_cast<SelectItemNode>(item)->expr : nullptr;
}

const char* ident_text(const IdentNode* id) { return id ? id->text : nullptr; }

const Node* set_function_operand(const Node* node) {
    const SetFunctionNode* sf = node_cast<SetFunctionNode>(node);
    return sf->distinct_column ? node_cast<Node>(sf->distinct_column) : sf->argument;
}

enum NamePart { PART_TABLE, PART_SCHEMA, PART_LINK, PART_CATALOG };

// One of the names of the item a reference is bound to (0 its column, 1 +
// NamePart the others), from the item's memo or else from `find`.
template <typename Find>
const char* bound_item_name(const ColumnRefNode* c, int which, Find&& find) {
    PlanSelectItem* item = c->select_item;
    if (item->names_of != item->column) {
        item->names_known = 0;
        item->names_of = item->column;
    }
    if (item->names_known & (1 << which)) return item->names[which];
    const char* name = find();
    item->names[which] = name;
    item->names_known |= 1 << which;
    return name;
}

const char* item_part(const Node* node, NamePart part) {
    if (!node) return nullptr;
    switch (node->kind) {
    case PN_COLUMN_REF: {
        const ColumnRefNode* c = node_cast<ColumnRefNode>(node);
        if (const Node* item = select_item_node(c))
            return bound_item_name(c, 1 + part, [&] { return item_part(item_expression(item), part); });
        switch (part) {
        case PART_TABLE: return ident_text(c->table);
        case PART_SCHEMA: return ident_text(c->schema);
        case PART_LINK: return ident_text(c->link);
        default: return ident_text(c->catalog);
        }
    }
    case PN_SELECT_ITEM: return part == PART_TABLE ? item_part(item_expression(node), part) : nullptr;
    case PN_SET_FUNCTION: return item_column_name(set_function_operand(node));
    default: return nullptr;
    }
}

} // namespace

const char* item_column_name(const Node* node) {
    if (!node) return nullptr;
    switch (node->kind) {
    case PN_COLUMN_REF: {
        const ColumnRefNode* c = node_cast<ColumnRefNode>(node);
        if (const Node* item = select_item_node(c))
            return bound_item_name(c, 0, [&] { return item_column_name(item); });
        return ident_text(c->column);
    }
    case PN_SELECT_ITEM: {
        const SelectItemNode* s = node_cast<SelectItemNode>(node);
        return s->alias ? s->alias->text : item_column_name(s->expr);
    }
    case PN_SET_FUNCTION: return item_column_name(set_function_operand(node));
    default: return nullptr;
    }
}

const char* item_table_name(const Node* node) { return item_part(node, PART_TABLE); }
const char* item_schema_name(const Node* node) { return item_part(node, PART_SCHEMA); }
const char* item_link_name(const Node* node) { return item_part(node, PART_LINK); }
const char* item_catalog_name(const Node* node) { return item_part(node, PART_CATALOG); }
