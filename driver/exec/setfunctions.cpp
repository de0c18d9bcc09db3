// The set functions COUNT, SUM, AVG, MIN, MAX, FIRST and LAST, with their
// DISTINCT forms: what a group has accumulated, and its value.
#include "predicates.h"
#include "evaluate.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>

// What a set function has accumulated over the rows of its group so far.
struct SetAccumulation {
    mem_handle* mem;       // of the values kept
    Value* kept = nullptr; // MIN, MAX, FIRST and LAST: the value so far
    int64_t integer_sum = 0;
    double double_sum = 0;
    bool exact = true; // every value added was an integer and the sum fits 64 bits
    std::unordered_set<std::string> seen; // DISTINCT
};

namespace {

void release(eval_context* context, Value* value) {
    if (value) release_value(value->owner ? value->owner : context->mem, value);
}

bool is_integer_type(int32_t t) { return t == VT_INTEGER || t == VT_BIT || t == VT_BIGINT; }
bool is_number_type(int32_t t) { return is_integer_type(t) || t == VT_DOUBLE || t == VT_NUMERIC; }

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
    if (!copy) raise_eval_error(context, "HY001", "Memory allocation error");
    if (a->kept) release_value(a->mem, a->kept);
    a->kept = copy;
}

void add(eval_context* context, SetAccumulation* a, const Value* v) {
    if (!is_number_type(v->type)) {
        if (v->type == VT_INTERVAL_YM || v->type == VT_INTERVAL_DS)
            raise_eval_error(context, "HY000", "SUM and AVG of intervals are not supported");
        raise_eval_error(context, "HY000", "SUM() requires numeric argument");
    }
    a->double_sum += get_double_from_value(v);
    if (!a->exact) return;
    const int64_t n = v->type == VT_BIGINT ? v->data.bigint : v->data.integer;
    if (!is_integer_type(v->type) || __builtin_add_overflow(a->integer_sum, n, &a->integer_sum)) a->exact = false;
}

int32_t result_value_type(const SetFunctionNode* node) {
    const int32_t t = node->result_type ? sql_to_value_type(node->result_type) : VT_NULL;
    return t > 0 ? t : VT_NULL;
}

Value* null_result(eval_context* context, const SetFunctionNode* node) {
    Value* v = NewValue(context->mem, 0);
    if (!v) raise_eval_error(context, "HY001", "Memory allocation error");
    v->type = result_value_type(node);
    v->null_indicator = -1;
    return v;
}

Value* number_result(eval_context* context, int32_t type, int64_t integer, double real, bool exact) {
    Value* v = NewValue(context->mem, 0);
    if (!v) raise_eval_error(context, "HY001", "Memory allocation error");
    if (exact && type != VT_DOUBLE && type != VT_NUMERIC) {
        // A count or an integer sum in the INTEGER it is described as when
        // it fits; beyond that it keeps its magnitude, and the transfer to
        // the application reports what its buffer cannot hold.
        if (integer >= INT32_MIN && integer <= INT32_MAX) {
            v->type = VT_INTEGER;
            v->data.integer = static_cast<int32_t>(integer);
        } else {
            v->type = VT_BIGINT;
            v->data.bigint = integer;
        }
    } else {
        v->type = VT_DOUBLE;
        v->data.dbl = exact ? static_cast<double>(integer) : real;
    }
    return v;
}

} // namespace

int init_set_function(PlanSetFunction* state, mem_handle* mem) {
    reset_set_function(state);
    SetAccumulation* a = new (std::nothrow) SetAccumulation;
    if (!a) return -1;
    a->mem = mem;
    state->accumulation = a;
    state->count = 0;
    return 0;
}

void reset_set_function(PlanSetFunction* state) {
    if (!state) return;
    if (SetAccumulation* a = state->accumulation) {
        if (a->kept) release_value(a->mem, a->kept);
        delete a;
    }
    state->accumulation = nullptr;
    state->count = 0;
}

void accumulate_set_function(PlanSetFunction* state, eval_context* context) {
    SetFunctionNode* node = state->node;
    SetAccumulation* a = state->accumulation;
    if (!node || !a) raise_eval_error(context, "HY000", "Unexpected error in set function");
    if (node->function == SF_COUNT_ALL) {
        ++state->count;
        return;
    }
    Node* argument = node->distinct && node->distinct_column ? node_cast<Node>(node->distinct_column) : node->argument;
    Value* v = eval_expr(argument, context, nullptr, nullptr, 0);
    // NULLs are no values of the set: not counted, not added, never kept.
    if (v->null_indicator != 0) {
        release(context, v);
        return;
    }
    if (node->distinct && !a->seen.insert(distinct_key(v)).second) {
        release(context, v);
        return;
    }
    struct releaser {
        eval_context* context;
        Value* v;
        ~releaser() { release(context, v); }
    } guard{context, v};
    switch (node->function) {
    case SF_COUNT: break;
    case SF_SUM:
    case SF_AVG: add(context, a, v); break;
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
    ++state->count;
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
    case SF_COUNT_ALL: return number_result(context, VT_INTEGER, count, 0, true);
    case SF_SUM:
        if (count == 0) return null_result(context, node);
        return number_result(context, result_value_type(node), a->integer_sum, a->double_sum, a->exact);
    case SF_AVG: {
        if (count == 0) return null_result(context, node);
        const double sum = a->exact ? static_cast<double>(a->integer_sum) : a->double_sum;
        return number_result(context, VT_DOUBLE, 0, sum / static_cast<double>(count), false);
    }
    default: {
        if (count == 0 || !a->kept) return null_result(context, node);
        Value* v = duplicate_value(context->mem, a->kept);
        if (!v) raise_eval_error(context, "HY001", "Memory allocation error");
        return v;
    }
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

void reset_query_set_functions(PlanQuery* query) {
    for_each_set_function(query, [](PlanSetFunction* s) { reset_set_function(s); });
}
