// The predicates and the conditional values: IS NULL, LIKE, IN with a list
// or a subquery, EXISTS, the quantified comparisons, the comparison with a
// scalar subquery, CASE, COALESCE and NULLIF.
//
// Truth follows SQL's three-valued logic throughout: a comparison with NULL
// is UNKNOWN, and a predicate built from comparisons (IN, ALL, ANY) is what
// the same comparisons joined by OR or AND give, so that `x IN (1, NULL)`
// and `x = 1 OR x = NULL` never differ, however the optimiser rewrites one
// into the other.
#include "predicates.h"
#include "evaluate.h"
#include "exec_services.h"
#include "like.h"
#include "numeric.h"
#include "subquery.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace {

constexpr int not_table[3] = {TRUTH_TRUE, TRUTH_FALSE, TRUTH_UNKNOWN};

Value* new_value(eval_context* context) {
    Value* v = NewValue(context->mem, 0);
    if (!v) raise_eval_error(context, diag_state::memory_engine);
    return v;
}

Value* truth_value(eval_context* context, int truth, bool negated = false) {
    Value* v = new_value(context);
    set_trivalue_in_value(v, negated ? not_table[truth] : truth);
    return v;
}

void release(eval_context* context, Value* value) {
    if (value) release_value(value->owner ? value->owner : context->mem, value);
}

bool is_null(const Value* v) { return !v || v->null_indicator != 0; }

// The operands of a list, walked or evaluated in turn.
void walk(Node* node, eval_context* context, eval_visitor_fn visitor, void* visitor_data) {
    release(context, eval_expr(node, context, visitor, visitor_data, 0));
}

void walk_list(ListNode* list, eval_context* context, eval_visitor_fn visitor, void* visitor_data) {
    for (ListElement* e = list ? ListFirst(list->list) : nullptr; e; e = ListNext(e))
        walk(static_cast<Node*>(ListData(e)), context, visitor, visitor_data);
}

PlanQuery* plan_of(QuerySpecNode* subquery, eval_context* context) {
    PlanQuery* q = subquery ? subquery->plan_query : nullptr;
    if (!q) raise_eval_error(context, diag_state::unexpected_expression);
    return q;
}

// Copy of a value's record marked NULL: a NULL of the value's type.
Value* null_like(eval_context* context, const Value* model, int32_t fallback_type) {
    Value* v = new_value(context);
    v->type = model ? model->type : fallback_type;
    if (model) {
        v->precision = model->precision;
        v->scale = model->scale;
    }
    v->null_indicator = -1;
    return v;
}

} // namespace

Value* eval_is_null(IsNullNode* node, eval_context* context, eval_visitor_fn visitor, void* visitor_data) {
    if (visitor) {
        walk(node->operand, context, visitor, visitor_data);
        return nullptr;
    }
    Value* operand = eval_expr(node->operand, context, nullptr, nullptr, 0);
    const bool null = is_null(operand);
    release(context, operand);
    return truth_value(context, null ? TRUTH_TRUE : TRUTH_FALSE, node->negated != 0);
}

Value* eval_like_predicate(LikeNode* node, eval_context* context, eval_visitor_fn visitor, void* visitor_data,
                           int32_t flags) {
    Value* operand = eval_expr(node->operand, context, visitor, visitor_data, flags);
    if (visitor) {
        release(context, operand);
        return nullptr;
    }
    // A pattern holding a parameter is compiled when its query is set up;
    // one reached otherwise (a condition evaluated on its own) is compiled
    // here, for this evaluation.
    if (!node->compiled && node->pattern && node->pattern->kind != NODE_VALUE &&
        like_compile(node, context->mem, context) != 0) {
        release(context, operand);
        raise_eval_error(context, diag_state::parameterised_like);
    }
    // NULL on either side: UNKNOWN, as for any comparison.
    const bool unknown = is_null(operand) || !node->compiled || node->compiled->null_indicator;
    const int matched = unknown ? 0 : like_match(node, operand);
    release(context, operand);
    if (unknown) return truth_value(context, TRUTH_UNKNOWN);
    return truth_value(context, matched ? TRUTH_TRUE : TRUTH_FALSE, node->negated != 0);
}

namespace {

// A list of one value is its comparison. From two on, the search is the
// cheaper: the walk evaluates and compares each value in turn, several
// hundred instructions apiece, for each row.
constexpr int32_t in_set_threshold = 2;

// The sorted form of a literal list. Numbers (INTEGER, BIT, DOUBLE) are
// equal to a number of those types exactly when their doubles are (an
// INTEGER's double is exact, and a NaN equals nothing); texts equal texts
// as compare_values orders them. Every other value is compared as the walk
// of the list would: those are BIGINT and NUMERIC values, whose comparisons
// are exact ones of their own, and the values of the other group (a text
// against a number compares as the number it spells). None of these
// comparisons fails, so which values are compared cannot change the answer.
// The BIGINT values, and the NUMERIC ones without a fraction within 64 bits
// (an integer literal of more than six digits is one), are also kept as
// sorted integers: an INTEGER or BIT operand equals one of them exactly
// when their integers are equal, as the exact comparison finds. A DOUBLE
// operand is compared with each of them as the walk would.
struct in_list_set {
    const ListNode* source;   // the list the form was made from
    int32_t number_count;
    double* numbers;          // sorted
    int32_t text_count;
    const Value** texts;      // sorted by compare_values
    int32_t integer_count;
    int64_t* integers; // sorted: the values of others[0, integer_count)
    int32_t other_count;
    const Value** others;     // every value neither group's search covers, per group below
    int32_t numeric_others;   // others[0, numeric_others): compared against a number operand
    bool has_null;
};

bool number_group(int32_t type) { return type == VT_INTEGER || type == VT_BIT || type == VT_DOUBLE; }

} // namespace

bool integral_value(const Value* v, int64_t* out) {
    if (v->type == VT_BIGINT) {
        *out = v->data.bigint;
        return true;
    }
    const SQL_NUMERIC_STRUCT& n = v->data.numeric;
    if (v->type == VT_NUMERIC && n.scale == 0 && n.sign == 1) {
        // A positive whole number, an integer literal of more than six
        // digits: its integer when the magnitude is within 63 bits, read
        // from the bytes as the conversion and its way back would give it.
        // The magnitude is little-endian: its first eight bytes are the low
        // word.
        uint64_t low = 0, high = 0;
        std::memcpy(&low, n.val, sizeof low);
        std::memcpy(&high, n.val + sizeof low, sizeof high);
        if constexpr (std::endian::native == std::endian::big) low = __builtin_bswap64(low);
        if (high == 0 && low <= static_cast<uint64_t>(INT64_MAX)) {
            *out = static_cast<int64_t>(low);
            return true;
        }
    }
    // Back at the numeric's own scale, the integer gives the same digits
    // only when it dropped no fraction.
    SQL_NUMERIC_STRUCT back{};
    return v->type == VT_NUMERIC && numeric_to_bigint(&n, out) == 0 &&
           bigint_to_numeric(*out, &back, n.precision, n.scale) == 0 && back.sign == n.sign &&
           std::memcmp(back.val, n.val, sizeof n.val) == 0;
}

bool prepare_in_list_set(InNode* node, mem_handle* mem) {
    if (!node || node->subquery || !node->values) return true;
    const ListNode* list = node->values;
    if (node->reserved2 && static_cast<in_list_set*>(node->reserved2)->source == list) return true;
    node->reserved2 = nullptr;
    const int32_t count = ListCount(list->list);
    if (count < in_set_threshold) return true;
    std::vector<const Value*> numbers, texts, integral, others_of_numbers, others_of_texts;
    std::vector<int64_t> integers;
    bool has_null = false;
    for (ListElement* e = list->list->first; e; e = e->next) {
        const Node* item = static_cast<Node*>(e->data);
        if (!item || item->kind != PN_VALUE) return true;
        const Value* v = node_cast<Value>(item);
        if (v->null_indicator != 0 || v->type == VT_NULL) {
            has_null = true;
        } else if (number_group(v->type)) {
            // A NaN equals no number and no text spelling one.
            if (v->type == VT_DOUBLE && std::isnan(v->data.dbl)) continue;
            numbers.push_back(v);
            others_of_texts.push_back(v);
        } else if (v->type == VT_STRING) {
            texts.push_back(v);
            others_of_numbers.push_back(v);
        } else if (v->type == VT_BIGINT || v->type == VT_NUMERIC) {
            int64_t whole = 0;
            if (integral_value(v, &whole)) {
                integral.push_back(v);
                integers.push_back(whole);
            } else {
                others_of_numbers.push_back(v);
            }
            others_of_texts.push_back(v);
        } else {
            return true; // dates and the rest: the walk's comparisons
        }
    }
    auto* set = static_cast<in_list_set*>(tv_mem_alloc(mem, sizeof(in_list_set)));
    const size_t numeric_others = integral.size() + others_of_numbers.size();
    const size_t other_count = numeric_others + others_of_texts.size();
    double* sorted_numbers = static_cast<double*>(tv_mem_alloc(mem, sizeof(double) * (numbers.size() + 1)));
    auto* sorted_texts = static_cast<const Value**>(tv_mem_alloc(mem, sizeof(Value*) * (texts.size() + 1)));
    auto* sorted_integers = static_cast<int64_t*>(tv_mem_alloc(mem, sizeof(int64_t) * (integers.size() + 1)));
    auto* others = static_cast<const Value**>(tv_mem_alloc(mem, sizeof(Value*) * (other_count + 1)));
    if (!set || !sorted_numbers || !sorted_texts || !sorted_integers || !others) {
        if (set) tv_mem_free(mem, set);
        if (sorted_numbers) tv_mem_free(mem, sorted_numbers);
        if (sorted_texts) tv_mem_free(mem, sorted_texts);
        if (sorted_integers) tv_mem_free(mem, sorted_integers);
        if (others) tv_mem_free(mem, others);
        return false;
    }
    // A list is often written in order already: a look at it is cheaper
    // than its sort.
    const auto sort = [](auto* first, auto* last, auto less) {
        if (!std::is_sorted(first, last, less)) std::sort(first, last, less);
    };
    // An INTEGER, what a long list mostly holds, is its double straight away.
    for (size_t i = 0; i < numbers.size(); ++i)
        sorted_numbers[i] =
            numbers[i]->type == VT_INTEGER ? numbers[i]->data.integer : get_double_from_value(numbers[i]);
    sort(sorted_numbers, sorted_numbers + numbers.size(), std::less<double>());
    std::copy(texts.begin(), texts.end(), sorted_texts);
    sort(sorted_texts, sorted_texts + texts.size(),
         [](const Value* a, const Value* b) { return compare_values(a, b) < 0; });
    std::copy(integers.begin(), integers.end(), sorted_integers);
    sort(sorted_integers, sorted_integers + integers.size(), std::less<int64_t>());
    std::copy(integral.begin(), integral.end(), others);
    std::copy(others_of_numbers.begin(), others_of_numbers.end(), others + integral.size());
    std::copy(others_of_texts.begin(), others_of_texts.end(), others + numeric_others);
    *set = in_list_set{
        list,         static_cast<int32_t>(numbers.size()),  sorted_numbers,  static_cast<int32_t>(texts.size()),
        sorted_texts, static_cast<int32_t>(integers.size()), sorted_integers, static_cast<int32_t>(other_count),
        others,       static_cast<int32_t>(numeric_others),  has_null};
    node->reserved2 = set;
    return true;
}

void drop_in_list_set(InNode* node, mem_handle* mem) {
    auto* set = node ? static_cast<in_list_set*>(node->reserved2) : nullptr;
    if (!set) return;
    tv_mem_free(mem, set->numbers);
    tv_mem_free(mem, set->texts);
    tv_mem_free(mem, set->integers);
    tv_mem_free(mem, set->others);
    tv_mem_free(mem, set);
    node->reserved2 = nullptr;
}

namespace {

// The truth of `left IN (list)` by the list's sorted form; false when the
// operand's type is one the form does not cover (the walk then decides).
bool set_truth(const in_list_set* set, Value* left, eval_context* context, int* truth) {
    if (is_null(left)) {
        *truth = TRUTH_UNKNOWN;
        return true;
    }
    const bool number = number_group(left->type);
    if (!number && left->type != VT_STRING) return false;
    bool found = false;
    // An integer operand finds the list's integers by search too.
    const bool integer = left->type == VT_INTEGER || left->type == VT_BIT;
    if (number) {
        const double x = get_double_from_value(left);
        const double* end = set->numbers + set->number_count;
        const double* at = std::lower_bound(static_cast<const double*>(set->numbers), end, x);
        found = !std::isnan(x) && at != end && *at == x;
        if (!found && integer) {
            const int64_t* integers = set->integers;
            found = std::binary_search(integers, integers + set->integer_count, int64_t{left->data.integer});
        }
    } else {
        const Value** end = set->texts + set->text_count;
        const Value** at = std::lower_bound(set->texts, end, left,
                                            [](const Value* a, const Value* b) { return compare_values(a, b) < 0; });
        found = at != end && compare_values(*at, left) == 0;
    }
    if (found) {
        *truth = TRUTH_TRUE;
        return true;
    }
    int t = set->has_null ? TRUTH_UNKNOWN : TRUTH_FALSE;
    const Value** from = set->others + (integer ? set->integer_count : number ? 0 : set->numeric_others);
    const Value** to = number ? set->others + set->numeric_others : set->others + set->other_count;
    for (const Value** v = from; v < to && t != TRUTH_TRUE; ++v) {
        const int c = compare_truth(OP_EQUAL, left, const_cast<Value*>(*v), context);
        if (c != TRUTH_FALSE) t = c;
    }
    *truth = t;
    return true;
}

} // namespace

int in_truth(InNode* node, eval_context* context) {
    // A list reads a plain column's record as it is: a share of it would
    // only add a holder (or copy it, for a record of another memory).
    Value* lent = node->subquery ? nullptr : lent_column_value(node->operand, context);
    Value* left = lent ? lent : eval_expr(node->operand, context, nullptr, nullptr, 0);
    int truth = TRUTH_FALSE;
    const auto* set = static_cast<const in_list_set*>(node->reserved2);
    if (node->subquery) {
        truth = subquery_in_truth(context, plan_of(node->subquery, context), left);
    } else if (!set || set->source != node->values || !set_truth(set, left, context, &truth)) {
        for (ListElement* e = node->values ? ListFirst(node->values->list) : nullptr; e && truth != TRUTH_TRUE;
             e = ListNext(e)) {
            Value* item = eval_expr(static_cast<Node*>(ListData(e)), context, nullptr, nullptr, 0);
            const int t = compare_truth(OP_EQUAL, left, item, context);
            release(context, item);
            if (t != TRUTH_FALSE) truth = t;
        }
    }
    if (!lent) release(context, left);
    return node->negated ? not_table[truth] : truth;
}

Value* eval_in(InNode* node, eval_context* context, eval_visitor_fn visitor, void* visitor_data) {
    if (visitor) {
        walk(node->operand, context, visitor, visitor_data);
        if (!node->subquery) walk_list(node->values, context, visitor, visitor_data);
        return nullptr;
    }
    return truth_value(context, in_truth(node, context));
}

Value* eval_exists(ExistsNode* node, eval_context* context, eval_visitor_fn visitor, void*) {
    if (visitor) return nullptr;
    PlanQuery* q = plan_of(node->subquery, context);
    refresh_subquery(context, q);
    const bool any = subquery_row(context, q, 0) != nullptr;
    return truth_value(context, any ? TRUTH_TRUE : TRUTH_FALSE, node->negated != 0);
}

Value* eval_quantified(QuantifiedNode* node, eval_context* context, eval_visitor_fn visitor, void* visitor_data) {
    if (visitor) {
        walk(node->operand, context, visitor, visitor_data);
        return nullptr;
    }
    const bool all = node->quantifier == 1;
    Value* left = eval_expr(node->operand, context, nullptr, nullptr, 0);
    PlanQuery* q = plan_of(node->subquery, context);
    refresh_subquery(context, q);
    // ALL is the AND of the comparisons, TRUE over no rows; ANY and SOME
    // their OR, FALSE over no rows.
    int truth = all ? TRUTH_TRUE : TRUTH_FALSE;
    const int decisive = all ? TRUTH_FALSE : TRUTH_TRUE;
    for (int32_t i = 0; truth != decisive; ++i) {
        const Value* row = subquery_row(context, q, i);
        if (!row) break;
        const int t = compare_truth(node->op, left, const_cast<Value*>(row), context);
        if (t == decisive || t == TRUTH_UNKNOWN) truth = t;
    }
    release(context, left);
    return truth_value(context, truth, node->negated != 0);
}

Value* eval_subquery_comparison(Value* left, OperatorNode* node, eval_context* context) {
    PlanQuery* q = plan_of(node_cast<QuerySpecNode>(node->right), context);
    refresh_subquery(context, q);
    const Value* row = subquery_row(context, q, 0);
    if (row && subquery_row(context, q, 1)) raise_eval_error(context, diag_state::subquery_rows);
    // No row is a NULL value, and the comparison with it UNKNOWN.
    Value* right = row ? const_cast<Value*>(row) : null_like(context, nullptr, VT_NULL);
    Value* result = eval_operator(node, left, right, context);
    if (!row) release(context, right);
    if (!result) raise_eval_error(context, diag_state::memory_engine);
    return result;
}

Value* eval_case(CaseNode* node, eval_context* context, eval_visitor_fn visitor, void* visitor_data) {
    if (visitor) {
        if (node->operand) walk(node->operand, context, visitor, visitor_data);
        walk_list(node->whens, context, visitor, visitor_data);
        if (node->else_result) walk(node->else_result, context, visitor, visitor_data);
        return nullptr;
    }
    Value* operand = node->operand ? eval_expr(node->operand, context, nullptr, nullptr, 0) : nullptr;
    for (ListElement* e = node->whens ? ListFirst(node->whens->list) : nullptr; e; e = ListNext(e)) {
        WhenNode* when = node_cast<WhenNode>(static_cast<Node*>(ListData(e)));
        Value* test = eval_expr(when->condition, context, nullptr, nullptr, 0);
        int truth;
        if (operand) {
            truth = compare_truth(OP_EQUAL, operand, test, context);
        } else {
            truth = test->null_indicator ? TRUTH_UNKNOWN : get_trivalue_from_value(test);
        }
        release(context, test);
        if (truth != TRUTH_TRUE) continue;
        release(context, operand);
        return eval_expr(when->result, context, nullptr, nullptr, 0);
    }
    release(context, operand);
    if (node->else_result) return eval_expr(node->else_result, context, nullptr, nullptr, 0);
    const int32_t type = node->result_type ? sql_to_value_type(node->result_type) : VT_NULL;
    return null_like(context, nullptr, type > 0 ? type : VT_NULL);
}

Value* eval_coalesce(CoalesceNode* node, eval_context* context, eval_visitor_fn visitor, void* visitor_data) {
    if (visitor) {
        walk_list(node->args, context, visitor, visitor_data);
        return nullptr;
    }
    Value* last = nullptr;
    for (ListElement* e = node->args ? ListFirst(node->args->list) : nullptr; e; e = ListNext(e)) {
        release(context, last);
        last = eval_expr(static_cast<Node*>(ListData(e)), context, nullptr, nullptr, 0);
        if (!is_null(last)) return last;
    }
    return last ? last : null_like(context, nullptr, VT_NULL);
}

Value* eval_nullif(NullIfNode* node, eval_context* context, eval_visitor_fn visitor, void* visitor_data) {
    if (visitor) {
        walk(node->first, context, visitor, visitor_data);
        walk(node->second, context, visitor, visitor_data);
        return nullptr;
    }
    Value* first = eval_expr(node->first, context, nullptr, nullptr, 0);
    Value* second = eval_expr(node->second, context, nullptr, nullptr, 0);
    const int truth = compare_truth(OP_EQUAL, first, second, context);
    release(context, second);
    if (truth != TRUTH_TRUE) return first;
    Value* result = null_like(context, first, VT_NULL);
    release(context, first);
    return result;
}
