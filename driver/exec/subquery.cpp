// Subqueries run on a statement of their own: a copy of the statement of
// the query around them that shares its diagnostics, parameters, time-out
// and parse, and has a single parameter set and no result descriptor of its
// own to disturb. Their rows are kept in a memory handle that lives for one
// execution of the statement that owns the outermost query.
#include "subquery.h"
#include "evaluate.h"
#include "joinhash.h"
#include "select_exec.h"
#include "mem_owner.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The rows of a subquery, indexed for `x IN (subquery)`. Equality across
// types is the comparison operator's (texts against numbers as the numbers
// they spell, texts with blanks padded, numbers of any type by value): the
// index only finds the rows that may equal a value, and the operator then
// decides, so that a probe and a pass over the rows never differ.
struct InIndex {
    // Numbers, and texts that spell numbers, by their value as a double
    // (values that compare equal have doubles at most a step apart).
    std::unordered_multimap<double, int32_t> numbers;
    std::unordered_multimap<double, int32_t> number_texts;
    // Texts by their text without trailing blanks.
    std::unordered_multimap<std::string, int32_t> texts;
    // Rows of any other type, compared one by one with a number or a text.
    std::vector<int32_t> others;
    // Dates, times, timestamps and binary strings also by the join's hash
    // of their class, for a value of one of those classes; `keyed_class`
    // holds each row's class (JOIN_KEY_OTHER for any other non-NULL row,
    // JOIN_KEY_NONE for NULL), and `unkeyed` the rows of none of those
    // classes but NULL, which such a value is compared with one by one.
    std::unordered_multimap<uint64_t, int32_t> keyed;
    std::vector<join_key_class> keyed_class;
    std::vector<int32_t> unkeyed;
    int32_t keyed_counts[JOIN_KEY_TIMESTAMP + 1] = {};
    int32_t nulls = 0;
    int32_t other_texts = 0; // texts that spell no number: UNKNOWN against a number
    int32_t rows = 0;
};

struct SubqueryRun {
    mem_handle* mem; // this record, the statement, the rows and the values compared
    Statement* statement;
    Descriptor apd; // the parameters of the current set only
    Descriptor ird; // empty: a subquery's columns are read by evaluation,
    Descriptor ard; // and go to no application buffer
    Value** rows;   // first output column of each row read
    int32_t count;
    int32_t capacity;
    int32_t started;   // its SELECT is set up
    int32_t restart;   // its SELECT restarts before the next row is read
    int32_t exhausted; // every row is read
    int32_t param_row; // the parameter set the rows were read for
    // The columns of enclosing queries that it, or a subquery within it,
    // reads, and the values its rows were read for.
    ColumnRefNode** references;
    Value** last_values;
    int32_t reference_count;
    InIndex* in_index; // built at the first IN test after the rows were read anew
};

namespace {

[[noreturn]] void out_of_memory(eval_context* context) { raise_eval_error(context, diag_state::memory_engine); }

bool within(const PlanQuery* query, const PlanQuery* outer) {
    for (const PlanQuery* q = query; q; q = q->enclosing)
        if (q == outer) return true;
    return false;
}

// The references out of `subquery` made by `query` (the subquery itself or
// one nested in it), appended to the run's list once each.
bool gather_references(SubqueryRun* run, PlanQuery* subquery, PlanQuery* query, int32_t* capacity) {
    for (ListElement* e = ListFirst(query->outer_references); e; e = ListNext(e)) {
        PlanOuterRef* o = node_cast<PlanOuterRef>(ListData(e));
        ColumnRefNode* r = o ? o->reference : nullptr;
        if (!r || within(r->source_query, subquery)) continue;
        bool known = false;
        for (int32_t i = 0; i < run->reference_count && !known; ++i) known = run->references[i] == r;
        if (known) continue;
        if (run->reference_count == *capacity) {
            const int32_t grown = *capacity ? 2 * *capacity : 4;
            auto* refs = static_cast<ColumnRefNode**>(tv_mem_alloc(run->mem, sizeof(ColumnRefNode*) * grown));
            if (!refs) return false;
            if (run->reference_count) std::memcpy(refs, run->references, sizeof(ColumnRefNode*) * run->reference_count);
            run->references = refs;
            *capacity = grown;
        }
        run->references[run->reference_count++] = r;
    }
    for (ListElement* e = ListFirst(query->predicate_queries); e; e = ListNext(e))
        if (!gather_references(run, subquery, node_cast<PlanQuery>(ListData(e)), capacity)) return false;
    return true;
}

SubqueryRun* start_run(eval_context* context, PlanQuery* subquery) {
    Statement* parent = static_cast<Statement*>(context->statement);
    if (!parent) raise_eval_error(context, diag_state::evaluator_internal);
    owned_mem_handle owner(tv_mem_alloc_handle(parent->parse_memory ? parent->parse_memory : parent->memory));
    mem_handle* mem = owner.get();
    if (!mem) out_of_memory(context);
    auto* run = static_cast<SubqueryRun*>(tv_mem_alloc(mem, sizeof(SubqueryRun)));
    Statement* statement = run ? statement_copy(parent, mem) : nullptr;
    if (!statement) out_of_memory(context);
    std::memset(run, 0, sizeof *run);
    run->mem = mem;
    run->statement = statement;
    run->apd = *parent->cur_apd;
    run->apd.array_size = 1;
    run->apd.array_status_ptr = nullptr;
    run->apd.rows_processed_ptr = nullptr;
    statement->cur_apd = &run->apd;
    statement->cur_ird = statement->ird = &run->ird;
    statement->cur_ard = statement->ard = &run->ard;
    // It runs for the enclosing statement's current parameter set alone,
    // whose values that statement has bound: it moves on to no set itself.
    statement->param_sets = 1;
    statement->param_row = 0;
    statement->max_rows = 0;
    statement->row_limit = 0;
    statement->current_plan = subquery;
    run->param_row = parent->param_row;
    int32_t capacity = 0;
    if (!gather_references(run, subquery, subquery, &capacity)) out_of_memory(context);
    if (run->reference_count) {
        run->last_values = static_cast<Value**>(tv_mem_alloc(mem, sizeof(Value*) * run->reference_count));
        if (!run->last_values) out_of_memory(context);
        std::memset(run->last_values, 0, sizeof(Value*) * run->reference_count);
    }
    // The run keeps its memory from here on (run->mem).
    owner.release();
    subquery->run = run;
    return run;
}

// Whether a subquery read for `last` may give other rows for `now`: values
// of one type that compare equal (texts byte for byte, blanks included,
// since a function of the subquery may tell them apart) give the same.
bool differs(const Value* now, const Value* last) {
    if (!last) return true;
    const bool now_null = now->null_indicator != 0, last_null = last->null_indicator != 0;
    if (now_null || last_null) return now_null != last_null;
    if (now->type != last->type) return true;
    if (now->type == VT_STRING) return string_value_text(now) != string_value_text(last);
    if (now->type == VT_LONG_STRING || now->type == VT_LONG_BINARY) return true;
    return compare_values(now, last) != 0;
}

void drop_index(SubqueryRun* run) {
    delete run->in_index;
    run->in_index = nullptr;
}

void drop_rows(SubqueryRun* run) {
    drop_index(run);
    for (int32_t i = 0; i < run->count; ++i)
        if (run->rows[i]) release_value(run->mem, run->rows[i]);
    run->count = 0;
    run->exhausted = 0;
}

// Reads the subquery's next row into the run: false when it has none left.
bool read_row(eval_context* context, PlanQuery* subquery, SubqueryRun* run) {
    if (run->exhausted) return false;
    Statement* statement = run->statement;
    if (!run->started) {
        subquery->owner = statement;
        statement->current_plan = subquery;
        if (setup_select(statement, subquery) == -1) leave_evaluation(context);
        run->started = 1;
        run->restart = 0;
    } else if (run->restart) {
        run->restart = 0;
        if (!subquery->exec_node || restart_select(statement, subquery, subquery->exec_node) == -1) {
            run->started = 0;
            leave_evaluation(context);
        }
    }
    ExecNodeSelect* node = subquery->exec_node;
    const int rc = node->fetch_fn(statement, node);
    if (rc == -1) leave_evaluation(context);
    if (rc != 0 && rc != 1) {
        run->exhausted = 1;
        return false;
    }
    const PlanSelectItem* item = subquery->select_count > 0 ? subquery->select_items[0] : nullptr;
    Node* expression = item && item->column ? item->column->expr : nullptr;
    Value* value = nullptr;
    if (expression) {
        Value* v = eval_for_statement(expression, context, statement, nullptr, nullptr, 0);
        value = duplicate_value(run->mem, v);
        release_value(v->owner ? v->owner : context->mem, v);
        if (!value) out_of_memory(context);
    }
    if (run->count == run->capacity) {
        const int32_t grown = run->capacity ? 2 * run->capacity : 8;
        auto* rows = static_cast<Value**>(tv_mem_alloc(run->mem, sizeof(Value*) * grown));
        if (!rows) out_of_memory(context);
        if (run->count) std::memcpy(rows, run->rows, sizeof(Value*) * run->count);
        if (run->rows) tv_mem_free(run->mem, run->rows);
        run->rows = rows;
        run->capacity = grown;
    }
    run->rows[run->count++] = value;
    return true;
}

// ---------------------------------------------------------------------------
// The IN index

bool is_number(int32_t t) {
    return t == VT_INTEGER || t == VT_BIT || t == VT_BIGINT || t == VT_DOUBLE || t == VT_NUMERIC;
}

// A number's key: its double, with -0 as 0 (NaN equals nothing, and has
// no key).
bool number_key(double d, double* key) {
    if (std::isnan(d)) return false;
    *key = d + 0.0;
    return true;
}

// The classes whose rows the index finds by the join's hash.
bool hashed_kind(join_key_class c) {
    return c == JOIN_KEY_BINARY || c == JOIN_KEY_DATE || c == JOIN_KEY_TIME || c == JOIN_KEY_TIMESTAMP;
}

uint64_t keyed_hash(const Value* v, join_key_class c) {
    return join_key_hash(v, join_key_seed ^ static_cast<uint64_t>(c));
}

std::string text_key(std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return std::string(text);
}

InIndex* build_index(eval_context* context, PlanQuery* subquery, SubqueryRun* run) {
    while (read_row(context, subquery, run)) {
    }
    auto* index = new (std::nothrow) InIndex;
    if (!index) out_of_memory(context);
    run->in_index = index;
    index->rows = run->count;
    index->keyed_class.assign(static_cast<size_t>(run->count), JOIN_KEY_NONE);
    for (int32_t i = 0; i < run->count; ++i) {
        const Value* v = run->rows[i];
        if (!v || v->null_indicator != 0) {
            ++index->nulls;
            continue;
        }
        const join_key_class c = join_key_class_of(v);
        if (hashed_kind(c)) {
            index->keyed.emplace(keyed_hash(v, c), i);
            index->keyed_class[i] = c;
            ++index->keyed_counts[c];
        } else {
            index->keyed_class[i] = JOIN_KEY_OTHER;
            index->unkeyed.push_back(i);
        }
        double key;
        if (is_number(v->type)) {
            if (number_key(get_double_from_value(v), &key)) index->numbers.emplace(key, i);
        } else if (v->type == VT_STRING) {
            const std::string_view text = string_value_text(v);
            index->texts.emplace(text_key(text), i);
            if (!spells_number(text)) ++index->other_texts;
            else if (number_key(get_double_from_value(v), &key)) index->number_texts.emplace(key, i);
        } else {
            index->others.push_back(i);
        }
    }
    return index;
}

// The comparison with each row found: TRUE on the first that equals.
template <class Map, class Key>
bool any_equal(eval_context* context, SubqueryRun* run, const Map& map, const Key& key, Value* left) {
    auto [from, to] = map.equal_range(key);
    for (auto it = from; it != to; ++it)
        if (compare_truth(OP_EQUAL, left, run->rows[it->second], context) == TRUTH_TRUE) return true;
    return false;
}

// Among numbers, a value and its neighbours: a double an exact value was
// read into may be a step off the double of the same value of another type.
bool any_equal_number(eval_context* context, SubqueryRun* run, const std::unordered_multimap<double, int32_t>& map,
                      double key, Value* left) {
    if (map.empty()) return false;
    const double inf = std::numeric_limits<double>::infinity();
    for (double k : {key, std::nextafter(key, inf), std::nextafter(key, -inf)})
        if (any_equal(context, run, map, k + 0.0, left)) return true;
    return false;
}

} // namespace

int subquery_in_truth(eval_context* context, PlanQuery* subquery, Value* left) {
    refresh_subquery(context, subquery);
    SubqueryRun* run = subquery->run;
    InIndex* index = run->in_index ? run->in_index : build_index(context, subquery, run);
    if (index->rows == 0) return TRUTH_FALSE;
    const bool long_null =
        left && (left->type == VT_LONG_STRING || left->type == VT_LONG_BINARY) && left->long_buffer &&
        is_long_buffer_null(left->long_buffer);
    if (!left || left->null_indicator != 0 || long_null) return TRUTH_UNKNOWN;
    // UNKNOWN from the rows that cannot equal the value but give no FALSE.
    bool unknown = index->nulls > 0;
    double key;
    if (is_number(left->type)) {
        if (number_key(get_double_from_value(left), &key) &&
            (any_equal_number(context, run, index->numbers, key, left) ||
             any_equal_number(context, run, index->number_texts, key, left)))
            return TRUTH_TRUE;
        unknown = unknown || index->other_texts > 0;
    } else if (left->type == VT_STRING) {
        const std::string_view text = string_value_text(left);
        if (any_equal(context, run, index->texts, text_key(text), left)) return TRUTH_TRUE;
        if (!index->numbers.empty()) {
            if (!spells_number(text)) unknown = true;
            else if (number_key(get_double_from_value(left), &key) &&
                     any_equal_number(context, run, index->numbers, key, left))
                return TRUTH_TRUE;
        }
    } else if (const join_key_class c = join_key_class_of(left); hashed_kind(c)) {
        // A date, a time, a timestamp or a binary string: the rows of its
        // class that may equal it by the hash, then every row of another
        // class (which = converts first) in turn. Two values of one class
        // are equal or not, never UNKNOWN.
        const uint64_t hash = keyed_hash(left, c);
        auto [from, to] = index->keyed.equal_range(hash);
        for (auto it = from; it != to; ++it)
            if (index->keyed_class[it->second] == c &&
                compare_truth(OP_EQUAL, left, run->rows[it->second], context) == TRUTH_TRUE)
                return TRUTH_TRUE;
        int truth = unknown ? TRUTH_UNKNOWN : TRUTH_FALSE;
        const auto compare_each = [&](int32_t i) {
            const int t = compare_truth(OP_EQUAL, left, run->rows[i], context);
            if (t != TRUTH_FALSE) truth = t;
        };
        for (int32_t i : index->unkeyed) {
            if (truth == TRUTH_TRUE) return truth;
            compare_each(i);
        }
        if (index->keyed.size() > static_cast<size_t>(index->keyed_counts[c]))
            for (int32_t i : index->others) {
                if (truth == TRUTH_TRUE) return truth;
                if (hashed_kind(index->keyed_class[i]) && index->keyed_class[i] != c) compare_each(i);
            }
        return truth;
    } else {
        // Long values: each row compared in turn.
        int truth = TRUTH_FALSE;
        for (int32_t i = 0; i < run->count && truth != TRUTH_TRUE; ++i) {
            const int t = compare_truth(OP_EQUAL, left, run->rows[i], context);
            if (t != TRUTH_FALSE) truth = t;
        }
        return truth;
    }
    for (int32_t i : index->others) {
        const int t = compare_truth(OP_EQUAL, left, run->rows[i], context);
        if (t == TRUTH_TRUE) return TRUTH_TRUE;
        if (t == TRUTH_UNKNOWN) unknown = true;
    }
    return unknown ? TRUTH_UNKNOWN : TRUTH_FALSE;
}

int refresh_subquery(eval_context* context, PlanQuery* subquery) {
    SubqueryRun* run = subquery->run;
    bool changed = false;
    if (!run) {
        run = start_run(context, subquery);
        changed = true;
    }
    // Every value is evaluated and kept, changed or not, so that each
    // comparison next time is with the values the rows were read for.
    for (int32_t i = 0; i < run->reference_count; ++i) {
        Value* now = eval_expr(node_cast<Node>(run->references[i]), context, nullptr, nullptr, 0);
        Value*& last = run->last_values[i];
        if (differs(now, last)) {
            changed = true;
            Value* kept = duplicate_value(run->mem, now);
            release_value(now->owner ? now->owner : context->mem, now);
            if (!kept) out_of_memory(context);
            if (last) release_value(run->mem, last);
            last = kept;
        } else {
            release_value(now->owner ? now->owner : context->mem, now);
        }
    }
    const Statement* parent = static_cast<Statement*>(context->statement);
    if (parent && parent->param_row != run->param_row) {
        run->param_row = parent->param_row;
        changed = true;
    }
    if (changed && (run->count > 0 || run->started)) {
        drop_rows(run);
        run->restart = run->started;
    }
    return changed ? 1 : 0;
}

const Value* subquery_row(eval_context* context, PlanQuery* subquery, int32_t index) {
    SubqueryRun* run = subquery->run;
    if (!run) {
        refresh_subquery(context, subquery);
        run = subquery->run;
    }
    while (run->count <= index)
        if (!read_row(context, subquery, run)) return nullptr;
    return run->rows[index];
}

void release_subqueries(PlanQuery* query) {
    if (!query) return;
    for (ListElement* e = ListFirst(query->predicate_queries); e; e = ListNext(e)) {
        PlanQuery* subquery = node_cast<PlanQuery>(ListData(e));
        SubqueryRun* run = subquery ? subquery->run : nullptr;
        if (!run) continue;
        subquery->run = nullptr;
        // Its own subqueries go with its SELECT state.
        if (subquery->exec_node) free_select_state(subquery, run->statement);
        else release_subqueries(subquery);
        subquery->owner = nullptr;
        drop_index(run);
        tv_mem_release_handle(run->mem);
    }
}

int refresh_correlated_subquery(Statement* statement, Node* subquery) {
    if (!statement) return EXEC_ERROR;
    Node* plan = subquery;
    if (!plan || plan->kind != PLAN_QUERY) {
        // Not a subquery's plan: the caller's fault, told rather than
        // passed over.
        SetReturnCode(statement->diag, -1);
        post_diag_native(statement->diag, 10002, diag_state::general, "Internal Error");
        return EXEC_ERROR;
    }
    PlanQuery* query = node_cast<PlanQuery>(plan);
    const owned_mem_handle mem(tv_mem_alloc_handle(statement->memory));
    if (!mem) return post_error(statement->diag, diag_state::memory);
    eval_context context{0, statement, mem.get(), nullptr};
    const int rc = eval_guarded(&context, [&] { refresh_subquery(&context, query); });
    return rc == 0 ? 0 : EXEC_ERROR;
}
