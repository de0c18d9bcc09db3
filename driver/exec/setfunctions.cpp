// The set functions COUNT, SUM, AVG, MIN, MAX, FIRST and LAST, with their
// DISTINCT forms: what a group has accumulated, and its value.
#include "predicates.h"
#include "evaluate.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_set>

using int128 = __int128;

// What a set function has accumulated over the rows of its group so far.
struct SetAccumulation {
    // The values kept, in a handle of their own: a long value copied into
    // the handle its row's value lives in would share that value's buffer,
    // and so change with every row read after it.
    mem_handle* mem = nullptr;
    Value* kept = nullptr; // MIN, MAX, FIRST and LAST: the value so far
    SetSums sums;          // SUM and AVG
    std::unordered_set<std::string> seen; // DISTINCT
    int64_t seen_bytes = 0;               // the keys of `seen`, for the grouping's memory accounting
};

namespace {

void release(eval_context* context, Value* value) {
    if (value) release_value(value->owner ? value->owner : context->mem, value);
}

bool is_integer_type(int32_t t) { return t == VT_INTEGER || t == VT_BIT || t == VT_BIGINT; }
bool is_number_type(int32_t t) { return is_integer_type(t) || t == VT_DOUBLE || t == VT_NUMERIC; }

// COUNT, COUNT(*), SUM and AVG without DISTINCT: a state of a fixed size.
bool fixed_function(const SetFunctionNode* node) {
    if (!node || node->distinct) return false;
    const int32_t f = node->function;
    return f == SF_COUNT_ALL || f == SF_COUNT || f == SF_SUM || f == SF_AVG;
}

// The key of a DISTINCT value: values that compare equal share it. Numbers
// of any type by their value (7, 7 as a 64-bit integer and 7.0 are one),
// texts without their trailing blanks, the others by type and datum.
std::string distinct_key(const Value* v) {
    const int32_t t = v->type;
    if (is_number_type(t)) {
        char buffer[48];
        if (t == VT_BIGINT) {
            std::snprintf(buffer, sizeof buffer, "n%lld", static_cast<long long>(v->data.bigint));
        } else if (t == VT_INTEGER || t == VT_BIT) {
            std::snprintf(buffer, sizeof buffer, "n%d", v->data.integer);
        } else {
            const double d = get_double_from_value(v);
            if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.2e18)
                std::snprintf(buffer, sizeof buffer, "n%lld", static_cast<long long>(d));
            else
                std::snprintf(buffer, sizeof buffer, "d%.17g", d);
        }
        return buffer;
    }
    std::string key(1, static_cast<char>('A' + t));
    switch (t) {
    case VT_STRING:
    case VT_LONG_STRING: {
        key[0] = 's';
        std::string text = t == VT_STRING ? std::string(string_value_text(v)) : long_value_text(v);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        return key + text;
    }
    case VT_BINARY:
        return key.append(reinterpret_cast<const char*>(v->data.bytes), static_cast<size_t>(std::max(v->data_length, 0)));
    case VT_DATE: return key.append(reinterpret_cast<const char*>(&v->data.date), sizeof v->data.date);
    case VT_TIME: return key.append(reinterpret_cast<const char*>(&v->data.time), sizeof v->data.time);
    case VT_TIMESTAMP: return key.append(reinterpret_cast<const char*>(&v->data.timestamp), sizeof v->data.timestamp);
    default: {
        char buffer[1024] = "";
        return key + value_as_text(v, buffer, sizeof buffer);
    }
    }
}

void keep(eval_context* context, SetAccumulation* a, const Value* v) {
    Value* copy = duplicate_value(a->mem, v);
    if (!copy) raise_eval_error(context, diag_state::memory_engine);
    // The copy stands alone: nothing of it is read from the row later.
    copy->fetch_pending = 0;
    copy->fetch_source = copy->fetch_info = nullptr;
    if (a->kept) release_value(a->mem, a->kept);
    a->kept = copy;
}

constexpr int32_t MAX_EXACT_DIGITS = 38;

// 10^n for 0 <= n <= 38, or 0 past that.
int128 ten_power(int32_t n) {
    if (n < 0 || n > MAX_EXACT_DIGITS) return 0;
    int128 p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

bool scale_up(int128* n, int32_t digits) {
    const int128 p = ten_power(digits);
    return p != 0 && !__builtin_mul_overflow(*n, p, n);
}

// An exact value as a count of units of 10^-scale: false for a value that
// is not exact (a double, a text) or does not fit.
bool exact_units(const Value* v, int128* units, int32_t* scale) {
    switch (v->type) {
    case VT_INTEGER:
    case VT_BIT: *units = v->data.integer, *scale = 0; return true;
    case VT_BIGINT: *units = v->data.bigint, *scale = 0; return true;
    case VT_NUMERIC: {
        const SQL_NUMERIC_STRUCT& n = v->data.numeric;
        unsigned __int128 m = 0;
        for (int i = SQL_MAX_NUMERIC_LEN - 1; i >= 0; --i) m = (m << 8) | n.val[i];
        if (m > static_cast<unsigned __int128>(std::numeric_limits<int128>::max())) return false;
        *units = n.sign == 0 ? -static_cast<int128>(m) : static_cast<int128>(m);
        *scale = n.scale;
        if (*scale < 0) {
            if (!scale_up(units, -*scale)) return false;
            *scale = 0;
        }
        return *scale <= MAX_EXACT_DIGITS;
    }
    default: return false;
    }
}

void add(eval_context* context, SetSums* a, const Value* v) {
    if (!is_number_type(v->type)) {
        if (v->type == VT_INTERVAL_YM || v->type == VT_INTERVAL_DS)
            raise_eval_error(context, diag_state::interval_sum);
        raise_eval_error(context, diag_state::sum_argument);
    }
    a->double_sum += get_double_from_value(v);
    if (!a->exact) return;
    int128 units = 0;
    int32_t scale = 0;
    if (!exact_units(v, &units, &scale)) {
        a->exact = false;
        return;
    }
    // Both at the finer of the two scales.
    if (scale > a->exact_scale) {
        int128 sum = a->exact_sum;
        if (!scale_up(&sum, scale - a->exact_scale)) {
            a->exact = false;
            return;
        }
        a->exact_sum = sum;
        a->exact_scale = scale;
    } else if (scale < a->exact_scale && !scale_up(&units, a->exact_scale - scale)) {
        a->exact = false;
        return;
    }
    int128 sum;
    if (__builtin_add_overflow(a->exact_sum, units, &sum)) a->exact = false;
    else a->exact_sum = sum;
}

// n / d rounded half away from zero (d > 0).
int128 rounded_quotient(int128 n, int128 d) {
    const int128 q = n / d, r = n % d;
    const int128 twice = (r < 0 ? -r : r) * 2;
    if (twice >= d) return n < 0 ? q - 1 : q + 1;
    return q;
}

int32_t result_value_type(const SetFunctionNode* node) {
    const int32_t t = node->result_type ? sql_to_value_type(node->result_type) : VT_NULL;
    return t > 0 ? t : VT_NULL;
}

Value* null_result(eval_context* context, const SetFunctionNode* node) {
    Value* v = NewValue(context->mem, 0);
    if (!v) raise_eval_error(context, diag_state::memory_engine);
    v->type = result_value_type(node);
    v->null_indicator = -1;
    return v;
}

Value* new_result(eval_context* context) {
    Value* v = NewValue(context->mem, 0);
    if (!v) raise_eval_error(context, diag_state::memory_engine);
    return v;
}

// A count as an INTEGER where it fits, else a BIGINT.
void put_count(Value* v, int64_t count) {
    if (count >= INT32_MIN && count <= INT32_MAX) {
        v->type = VT_INTEGER;
        v->data.integer = static_cast<int32_t>(count);
    } else {
        v->type = VT_BIGINT;
        v->data.bigint = count;
    }
}

Value* count_result(eval_context* context, int64_t count) {
    Value* v = new_result(context);
    put_count(v, count);
    return v;
}

Value* double_result(eval_context* context, double d) {
    Value* v = new_result(context);
    v->type = VT_DOUBLE;
    v->data.dbl = d;
    return v;
}

// units * 10^-scale as the type the set function is described with: a
// BIGINT or NUMERIC when it fits, 22003 when it does not; a DOUBLE as the
// nearest double.
Value* exact_result(eval_context* context, const SetFunctionNode* node, int128 units, int32_t scale) {
    const int32_t type = result_value_type(node);
    if (type == VT_DOUBLE)
        return double_result(context, static_cast<double>(static_cast<long double>(units) /
                                                          static_cast<long double>(ten_power(scale))));
    if (type != VT_NUMERIC && scale == 0) {
        if (units < std::numeric_limits<int64_t>::min() || units > std::numeric_limits<int64_t>::max())
            raise_eval_error(context, diag_state::value_range);
        Value* v = new_result(context);
        v->type = VT_BIGINT;
        v->data.bigint = static_cast<int64_t>(units);
        return v;
    }
    // A NUMERIC at the scale it is described with.
    const PlanSetFunction* state = node->state;
    const int32_t wanted = state && state->result_scale_set ? state->result_scale : scale;
    if (wanted > scale) {
        if (!scale_up(&units, wanted - scale)) raise_eval_error(context, diag_state::value_range);
    } else if (wanted < scale) {
        units = rounded_quotient(units, ten_power(scale - wanted));
    }
    const unsigned __int128 m = units < 0 ? static_cast<unsigned __int128>(-units) : static_cast<unsigned __int128>(units);
    if (m >= static_cast<unsigned __int128>(ten_power(MAX_EXACT_DIGITS)))
        raise_eval_error(context, diag_state::value_range);
    Value* v = new_result(context);
    v->type = VT_NUMERIC;
    SQL_NUMERIC_STRUCT& n = v->data.numeric;
    std::memset(&n, 0, sizeof n);
    n.precision = MAX_EXACT_DIGITS;
    n.scale = static_cast<SQLSCHAR>(wanted);
    n.sign = units < 0 ? 0 : 1;
    for (int i = 0; i < 16; ++i) n.val[i] = static_cast<SQLCHAR>(m >> (8 * i));
    v->precision = MAX_EXACT_DIGITS;
    v->scale = wanted;
    return v;
}

} // namespace

int init_set_function(PlanSetFunction* state, mem_handle* mem) {
    if (SetAccumulation* a = state->accumulation) {
        // A fresh group keeps the handle and the set's table of the last.
        if (a->kept) release_value(a->mem, a->kept);
        a->kept = nullptr;
        a->seen.clear();
        a->seen_bytes = 0;
        a->sums = SetSums{};
        state->count = 0;
        return 0;
    }
    SetAccumulation* a = new (std::nothrow) SetAccumulation;
    if (!a) return EXEC_ERROR;
    a->mem = tv_mem_alloc_handle(mem);
    if (!a->mem) {
        delete a;
        return EXEC_ERROR;
    }
    state->accumulation = a;
    state->count = 0;
    return 0;
}

void reset_set_function(PlanSetFunction* state) {
    if (!state) return;
    if (SetAccumulation* a = state->accumulation) {
        if (a->kept) release_value(a->mem, a->kept);
        tv_mem_release_handle(a->mem);
        delete a;
    }
    state->accumulation = nullptr;
    state->count = 0;
}

namespace {

// The accumulate step of a function's node into its sums, accumulation
// (null for a fixed-size state) and count, the function's own or a group's
// state of it.
void accumulate_into(SetFunctionNode* node, SetSums* sums, SetAccumulation* a, int64_t* count, eval_context* context,
                     Value* record) {
    if (!node || !sums || (!a && !fixed_function(node))) raise_eval_error(context, diag_state::set_function_internal);
    if (node->function == SF_COUNT_ALL) {
        ++*count;
        return;
    }
    Node* argument = node->distinct && node->distinct_column ? node_cast<Node>(node->distinct_column) : node->argument;
    // The functions that only read the value take a plain column's own
    // record instead of a shared copy of it.
    // A record found beforehand spares finding it at every row; a reference
    // bound to an outer row's value reads that instead.
    Value* lent = nullptr;
    if (node->function != SF_MIN && node->function != SF_MAX)
        lent = record && !node_cast<ColumnRefNode>(argument)->bound_value ? lend_column_record(record, context)
                                                                          : lent_column_value(argument, context);
    Value* v = lent ? lent : eval_expr(argument, context, nullptr, nullptr, 0);
    struct releaser {
        eval_context* context;
        Value* v;
        ~releaser() {
            if (v) release(context, v);
        }
    } guard{context, lent ? nullptr : v};
    // NULLs are no values of the set: not counted, not added, never kept.
    if (v->null_indicator != 0) return;
    if (node->distinct) {
        auto [entry, fresh] = a->seen.insert(distinct_key(v));
        if (!fresh) return;
        a->seen_bytes += static_cast<int64_t>(entry->size());
    }
    switch (node->function) {
    case SF_COUNT: break;
    case SF_SUM:
    case SF_AVG: add(context, sums, v); break;
    case SF_MAX:
        if (!a->kept || compare_truth(OP_GREATER, v, a->kept, context) == TRUTH_TRUE) keep(context, a, v);
        break;
    case SF_MIN:
        if (!a->kept || compare_truth(OP_LESS, v, a->kept, context) == TRUTH_TRUE) keep(context, a, v);
        break;
    case SF_FIRST:
        if (!a->kept) keep(context, a, v);
        break;
    case SF_LAST: keep(context, a, v); break;
    default: break;
    }
    ++*count;
}

// The accumulate step where it needs no evaluation, into a fixed-size
// state: COUNT(*), and COUNT, SUM and AVG of a plain column's record
// (found beforehand) that holds NULL or, for SUM and AVG, a double, or an
// integer while the sum is exact at scale 0 (or no longer exact). What
// accumulate_into would do, without its evaluation guard and calls; false
// where it is left to accumulate_into.
[[gnu::always_inline]] inline bool accumulate_quickly(const SetFunctionNode* node, Value* record,
                                                      SetFunctionState* state) {
    SetSums* a = &state->sums;
    // Only a fixed-size state is taken here: it has no accumulation.
    if (!node || node->distinct) return false;
    const int32_t function = node->function;
    if (function == SF_COUNT_ALL) {
        ++state->count;
        return true;
    }
    if (!record || node->distinct || (function != SF_COUNT && function != SF_SUM && function != SF_AVG)) return false;
    const int32_t type = record->type;
    if (record->fetch_pending || record->retrieval_offset != 0 || type == VT_LONG_STRING || type == VT_LONG_BINARY ||
        node_cast<ColumnRefNode>(node->argument)->bound_value)
        return false;
    if (record->null_indicator != 0) return true;
    if (function != SF_COUNT) {
        if (type == VT_DOUBLE) {
            // A double ends the exact sum, as add() ends it.
            a->double_sum += record->data.dbl;
            a->exact = false;
        } else {
            if (!is_integer_type(type) || (a->exact && a->exact_scale != 0)) return false;
            const int64_t n = type == VT_BIGINT ? record->data.bigint : record->data.integer;
            a->double_sum += static_cast<double>(n);
            int128 sum;
            if (a->exact) {
                if (__builtin_add_overflow(a->exact_sum, static_cast<int128>(n), &sum)) a->exact = false;
                else a->exact_sum = sum;
            }
        }
    }
    ++state->count;
    return true;
}

} // namespace

void accumulate_set_function(PlanSetFunction* state, eval_context* context, Value* record) {
    SetAccumulation* a = state->accumulation;
    accumulate_into(state->node, a ? &a->sums : nullptr, a, &state->count, context, record);
}

bool set_function_grows(const PlanSetFunction* state) { return !fixed_function(state->node); }

namespace {

// COUNT and COUNT(*) without DISTINCT: a count is all their state holds.
bool counts_only(const PlanSetFunction* state) {
    const SetFunctionNode* node = state->node;
    return fixed_function(node) && (node->function == SF_COUNT || node->function == SF_COUNT_ALL);
}

} // namespace

size_t set_function_state_bytes(const PlanSetFunction* state) {
    static_assert(offsetof(SetFunctionState, sums) % alignof(SetFunctionState) == 0);
    static_assert(offsetof(SetFunctionState, accumulation) % alignof(SetFunctionState) == 0);
    if (counts_only(state)) return offsetof(SetFunctionState, sums);
    return set_function_grows(state) ? sizeof(SetFunctionState) : offsetof(SetFunctionState, accumulation);
}

int open_set_function_state(PlanSetFunction* state, mem_handle* mem, SetFunctionState* out) {
    out->count = 0;
    if (counts_only(state)) return 0;
    out->sums = SetSums{};
    if (!set_function_grows(state)) return 0;
    out->accumulation = nullptr;
    // The function's own accumulation made ready, and moved out.
    if (init_set_function(state, mem) != 0) return EXEC_ERROR;
    out->accumulation = state->accumulation;
    state->accumulation = nullptr;
    state->count = 0;
    return 0;
}

int give_set_function(PlanSetFunction* state, SetFunctionState* taken, mem_handle* mem) {
    const bool grows = set_function_grows(state);
    if (grows && taken->accumulation) {
        reset_set_function(state);
        state->accumulation = taken->accumulation;
        state->count = taken->count;
    } else {
        // A fixed-size function's accumulation holds nothing but sums, which
        // the state's replace (a count reads none): one made for an earlier
        // group serves as it is.
        if ((grows || !state->accumulation) && init_set_function(state, mem) != 0) return EXEC_ERROR;
        if (!counts_only(state)) state->accumulation->sums = taken->sums;
        state->count = taken->count;
    }
    // The state is the function's now: a count's has no sums to clear.
    taken->count = 0;
    if (grows) taken->accumulation = nullptr;
    return 0;
}

void drop_set_function_state(const PlanSetFunction* state, SetFunctionState* taken) {
    if (!set_function_grows(state)) return;
    PlanSetFunction holder{};
    holder.accumulation = taken->accumulation;
    reset_set_function(&holder);
    taken->accumulation = nullptr;
}

int64_t set_function_state_memory(const SetFunctionState* state) {
    const SetAccumulation* a = state->accumulation;
    int64_t bytes = static_cast<int64_t>(sizeof(SetFunctionState));
    if (!a) return bytes;
    // A node of a hash set costs about its key's header and two pointers
    // besides the key's bytes; a kept value its record and its text.
    constexpr int64_t per_seen = static_cast<int64_t>(sizeof(std::string)) + 32;
    bytes += static_cast<int64_t>(sizeof(SetAccumulation)) + 256;
    bytes += a->seen_bytes + static_cast<int64_t>(a->seen.size()) * per_seen;
    if (a->kept) bytes += static_cast<int64_t>(sizeof(Value)) + std::max<int64_t>(a->kept->length, 0);
    return bytes;
}

Value* eval_set_function(SetFunctionNode* node, eval_context* context, eval_visitor_fn visitor, void* visitor_data) {
    if (visitor) {
        Node* argument = node->distinct && node->distinct_column ? node_cast<Node>(node->distinct_column) : node->argument;
        release(context, eval_expr(argument, context, visitor, visitor_data, 0));
        return nullptr;
    }
    const PlanSetFunction* state = node->state;
    const SetAccumulation* a = state ? state->accumulation : nullptr;
    const int64_t count = state && a ? state->count : 0;
    switch (node->function) {
    case SF_COUNT:
    case SF_COUNT_ALL: return count_result(context, count);
    case SF_SUM:
        if (count == 0) return null_result(context, node);
        if (!a->sums.exact) return double_result(context, a->sums.double_sum);
        return exact_result(context, node, a->sums.exact_sum, a->sums.exact_scale);
    case SF_AVG: {
        if (count == 0) return null_result(context, node);
        const SetSums* s = &a->sums;
        if (!s->exact) return double_result(context, s->double_sum / static_cast<double>(count));
        if (result_value_type(node) != VT_NUMERIC)
            return double_result(context, static_cast<double>(static_cast<long double>(s->exact_sum) /
                                                              static_cast<long double>(ten_power(s->exact_scale)) /
                                                              static_cast<long double>(count)));
        // The exact mean, at the scale it is described with.
        const int32_t wanted = state->result_scale_set ? state->result_scale : s->exact_scale;
        int128 numerator = s->exact_sum;
        int128 denominator = count;
        if (wanted > s->exact_scale ? !scale_up(&numerator, wanted - s->exact_scale)
                                    : !scale_up(&denominator, s->exact_scale - wanted))
            return double_result(context, s->double_sum / static_cast<double>(count));
        return exact_result(context, node, rounded_quotient(numerator, denominator), wanted);
    }
    default: {
        if (count == 0 || !a->kept) return null_result(context, node);
        Value* v = duplicate_value(context->mem, a->kept);
        if (!v) raise_eval_error(context, diag_state::memory_engine);
        return v;
    }
    }
}

bool set_function_number(const SetFunctionNode* node, Value* out) {
    const PlanSetFunction* state = node->state;
    const SetAccumulation* a = state ? state->accumulation : nullptr;
    const int64_t count = state && a ? state->count : 0;
    switch (node->function) {
    case SF_COUNT:
    case SF_COUNT_ALL: put_count(out, count); return true;
    case SF_SUM: {
        if (count == 0) {
            out->type = result_value_type(node);
            out->null_indicator = -1;
            return true;
        }
        if (!a->sums.exact) {
            out->type = VT_DOUBLE;
            out->data.dbl = a->sums.double_sum;
            return true;
        }
        const int32_t type = result_value_type(node);
        const int128 units = a->sums.exact_sum;
        if (type == VT_DOUBLE || type == VT_NUMERIC || a->sums.exact_scale != 0 ||
            units < std::numeric_limits<int64_t>::min() || units > std::numeric_limits<int64_t>::max())
            return false;
        out->type = VT_BIGINT;
        out->data.bigint = static_cast<int64_t>(units);
        return true;
    }
    default: return false;
    }
}

namespace {

template <class F>
void for_each_set_function(PlanQuery* query, F f) {
    for (List* list : {query->select_set_functions, query->having_set_functions})
        for (ListElement* e = ListFirst(list); e; e = ListNext(e))
            f(node_cast<PlanSetFunction>(ListData(e)));
}

} // namespace

int init_query_set_functions(PlanQuery* query, mem_handle* mem) {
    int rc = 0;
    for_each_set_function(query, [&](PlanSetFunction* s) {
        if (rc == 0 && s) rc = init_set_function(s, mem);
    });
    return rc;
}

int accumulate_query_set_functions(PlanQuery* query, Statement* statement, mem_handle* mem) {
    eval_context context{0, statement, mem, nullptr};
    return eval_guarded(&context, [&] {
        for_each_set_function(query, [&](PlanSetFunction* s) {
            if (s) accumulate_set_function(s, &context);
        });
    });
}

namespace {

// accumulate_set_function_states from function `i` on, under the
// evaluation guard: apart, so that rows the quick steps take all the way
// pay for no guard.
[[gnu::noinline]] int accumulate_states_guarded(PlanSetFunction* const* functions, Value* const* records,
                                                char* states, const uint32_t* state_at, size_t i, size_t count,
                                                Statement* statement, mem_handle* mem) {
    eval_context context{0, statement, mem, nullptr};
    return eval_guarded(&context, [&] {
        for (; i < count; ++i) {
            auto* state = reinterpret_cast<SetFunctionState*>(states + state_at[i]);
            if (!accumulate_quickly(functions[i]->node, records[i], state)) {
                // A count's state has no sums: COUNT never adds to them;
                // a fixed-size state has no accumulation.
                SetAccumulation* a = fixed_function(functions[i]->node) ? nullptr : state->accumulation;
                accumulate_into(functions[i]->node, a ? &a->sums : &state->sums, a, &state->count, &context,
                                records[i]);
            }
        }
    });
}

} // namespace

int accumulate_set_function_states(PlanSetFunction* const* functions, Value* const* records, char* states,
                                   const uint32_t* state_at, size_t count, Statement* statement, mem_handle* mem) {
    size_t i = 0;
    while (i < count &&
           accumulate_quickly(functions[i]->node, records[i], reinterpret_cast<SetFunctionState*>(states + state_at[i])))
        ++i;
    if (i == count) return 0;
    return accumulate_states_guarded(functions, records, states, state_at, i, count, statement, mem);
}

void reset_query_set_functions(PlanQuery* query) {
    for_each_set_function(query, [](PlanSetFunction* s) { reset_set_function(s); });
}
