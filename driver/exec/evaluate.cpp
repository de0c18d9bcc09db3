// The evaluator core: the dispatcher over node kinds, column references with
// the lazy fetch of row values, literals and parameter markers, operator
// nodes, function calls, the output columns computed on demand, and the two
// guarded entries.
#include "evaluate.h"
#include "dsn_keys.h"
#include "cast.h"
#include "dataio.h"
#include "exec_pending.h"
#include "select_exec.h"
#include "predicates.h"
#include "paramextract.h"
#include "functions.h"
#include "scalar_calls.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

constexpr int32_t DEFERRED_BUFFER_LIMIT = 64000;

Statement* statement_of(eval_context* context) { return static_cast<Statement*>(context->statement); }

// eval_expr in the form an eval_context carries, for the scalar-function
// handlers that evaluate their unevaluated arguments.
Value* evaluate_node(void* node, eval_context* context, eval_visitor_fn visitor, void* visitor_data, int32_t flags) {
    return eval_expr(static_cast<Node*>(node), context, visitor, visitor_data, flags);
}

Value* new_value(eval_context* context) {
    Value* v = NewValue(context->mem, 0);
    if (!v) raise_eval_error(context, diag_state::memory_engine);
    return v;
}

Value* truth_value(eval_context* context, int truth) {
    Value* v = new_value(context);
    set_trivalue_in_value(v, truth);
    return v;
}

Value* share(eval_context* context, Value* value) {
    Value* v = duplicate_value_ex(context->mem, value);
    if (!v) raise_eval_error(context, diag_state::memory_engine);
    return v;
}

void release(eval_context* context, Value* value) {
    if (value) release_value(value->owner ? value->owner : context->mem, value);
}

// The row value of column c of table t of a query, read from the back-end
// when the scan left it pending.
Value* row_value(eval_context* context, PlanQuery* query, int32_t t, int32_t c) {
    Value* v = nullptr;
    if (query && query->column_values && t >= 0 && t < query->table_count && query->tables && query->tables[t] &&
        c >= 0 && c < query->tables[t]->info.column_count && query->column_values[t])
        v = query->column_values[t][c];
    if (!v) raise_eval_error(context, diag_state::data_read);
    // A value the back-end could not give has its diagnostic posted.
    if (v->fetch_pending && fetch_column_value(v) == -1) leave_evaluation(context);
    return share(context, v);
}

PlanQuery* current_query(eval_context* context) {
    Statement* stmt = statement_of(context);
    void* plan = stmt ? stmt->current_plan : nullptr;
    return (plan && static_cast<Node*>(plan)->kind == PLAN_QUERY) ? node_cast<PlanQuery>(plan) : nullptr;
}

} // namespace

Value* lent_column_value(Node* expression, eval_context* context) {
    if (!expression || expression->kind != PN_COLUMN_REF) return nullptr;
    const ColumnRefNode* ref = node_cast<ColumnRefNode>(expression);
    if (ref->bound_value || ref->select_item || (ref->source_query && !ref->column_entry)) return nullptr;
    PlanQuery* query = ref->source_query ? ref->source_query : current_query(context);
    return lend_column_record(query ? plain_column_at(query, ref->table_position, ref->column_position) : nullptr,
                              context);
}

Value* lend_column_record(Value* v, eval_context* context) {
    if (!v || v->retrieval_offset != 0 || v->type == VT_LONG_STRING || v->type == VT_LONG_BINARY) return nullptr;
    // A value the back-end could not give has its diagnostic posted.
    if (v->fetch_pending && fetch_column_value(v) == -1) leave_evaluation(context);
    return v;
}

Value* own_column_record(const PlanQuery* query, const Node* expression) {
    if (!query || !expression || expression->kind != PN_COLUMN_REF) return nullptr;
    const ColumnRefNode* ref = node_cast<ColumnRefNode>(expression);
    if (ref->source_query || ref->select_item) return nullptr;
    return plain_column_at(query, ref->table_position, ref->column_position);
}

namespace {

Node* item_expression(const PlanSelectItem* item) { return item && item->column ? item->column->expr : nullptr; }

Value* eval_column(ColumnRefNode* ref, eval_context* context, eval_visitor_fn visitor, void* visitor_data,
                   int32_t flags) {
    if (ref->bound_value) return share(context, ref->bound_value);
    if (visitor) {
        visitor(ref, visitor_data);
        return nullptr;
    }
    PlanQuery* source = ref->source_query;
    if (!source) {
        if (ref->select_item) return eval_expr(item_expression(ref->select_item), context, nullptr, nullptr, flags);
        return row_value(context, current_query(context), ref->table_position, ref->column_position);
    }
    if (ref->column_entry) return row_value(context, source, ref->table_position, ref->column_position);
    if (ref->select_item && ref->table_position == -1) {
        // An alias of an enclosing query's select list.
        return eval_for_statement(item_expression(ref->select_item), context, source->owner, nullptr, nullptr, flags);
    }
    // A column of a derived table or join operand: the current output row
    // of the statement that runs it.
    Statement* owner = source->owner;
    Descriptor* ird = owner ? owner->cur_ird : nullptr;
    const int32_t n = ref->column_position + 1;
    if (!ird || !ird->records || n < 1 || n > ird->count) raise_eval_error(context, diag_state::data_read);
    DescriptorRecord& record = ird->records[n];
    Value* v = record.deferred ? get_deferred_column(&record) : record.value;
    if (!v) {
        if (record.deferred) leave_evaluation(context);
        raise_eval_error(context, diag_state::data_read);
    }
    return share(context, v);
}

Value* eval_parameter(ParamMarkerNode* marker, eval_context* context) {
    Statement* stmt = statement_of(context);
    Descriptor* ipd = stmt ? stmt->cur_ipd : nullptr;
    const int32_t n = marker->ordinal;
    if (!ipd || !ipd->records || n < 0 || n >= ipd->count) raise_eval_error(context, diag_state::parameter_not_bound);
    DescriptorRecord& r = ipd->records[n + 1];
    if ((!r.data_ptr && !r.indicator_ptr) || r.value == param_first_piece_marker())
        raise_eval_error(context, diag_state::parameter_not_bound);
    return share(context, r.value);
}

Value* eval_operator_node(OperatorNode* node, eval_context* context, eval_visitor_fn visitor, void* visitor_data,
                          int32_t flags) {
    Value* left = node->left ? eval_expr(node->left, context, visitor, visitor_data, flags) : nullptr;
    // The row filter may skip the right operand of an AND whose left operand
    // (another AND or a predicate) is FALSE: the AND is FALSE whatever the
    // right gives. An UNKNOWN left is not enough: UNKNOWN AND FALSE is
    // FALSE, which a NOT above turns into TRUE.
    if (!visitor && node->op_class == OPC_AND && (flags & EVAL_AND_SHORT_CUT) && node->left) {
        const int32_t kind = node->left->kind;
        const bool predicate = kind >= PN_EXISTS && kind <= PN_IN;
        const bool nested_and = kind == PN_OPERATOR && node_cast<OperatorNode>(node->left)->op_class == OPC_AND;
        if ((predicate || nested_and) && get_trivalue_from_value(left) == TRUTH_FALSE) return left;
    }
    if (node->right && node->right->kind == PN_QUERY_SPEC) {
        if (visitor) {
            release(context, left);
            return nullptr;
        }
        Value* result = eval_subquery_comparison(left, node, context);
        release(context, left);
        return result;
    }
    Value* right = node->right ? eval_expr(node->right, context, visitor, visitor_data, flags) : nullptr;
    if (visitor) {
        release(context, left);
        release(context, right);
        return nullptr;
    }
    Value* result = eval_operator(node, left, right, context);
    if (!result) raise_eval_error(context, diag_state::memory_engine);
    release(context, left);
    release(context, right);
    return result;
}

// ---------------------------------------------------------------------------
// TRIM

} // namespace

// The whole text of a LONG STRING, through the connection's long-buffer
// services: a two-byte probe tells the length still to read.
std::string long_string_text(eval_context* context, Value* v) {
    Statement* stmt = statement_of(context);
    const DriverServices& services = stmt->connection->services;
    long_buffer* buffer = v->long_buffer;
    if (!buffer) return {};
    services.rewind_long_buffer(buffer);
    char probe[2] = {0, 0};
    int32_t remaining = 0;
    int rc = services.extract_from_long_buffer(buffer, probe, sizeof probe, &remaining, 0);
    if (rc != 0 && rc != 1) raise_eval_error(context, diag_state::long_extract);
    std::string text;
    if (rc == 0 || remaining <= 0) {
        if (remaining > 0) text.assign(probe, strnlen(probe, 1));
        return text;
    }
    std::vector<char> rest(static_cast<size_t>(remaining) + 1, '\0');
    rest[0] = probe[0];
    int32_t more = 0;
    rc = services.extract_from_long_buffer(buffer, rest.data() + 1, remaining, &more, 0);
    if (rc != 0 && rc != 1) raise_eval_error(context, diag_state::long_extract);
    return std::string(rest.data(), strnlen(rest.data(), rest.size()));
}

namespace {

Value* eval_trim(TrimNode* trim, eval_context* context, eval_visitor_fn visitor, void* visitor_data) {
    if (!trim) return visitor ? nullptr : truth_value(context, TRUTH_UNKNOWN);
    if (visitor) {
        release(context, eval_expr(trim->character, context, visitor, visitor_data, 0));
        release(context, eval_expr(trim->source, context, visitor, visitor_data, 0));
        return nullptr;
    }
    char pad = ' ';
    if (trim->character) {
        Value* c = eval_expr(trim->character, context, nullptr, nullptr, 0);
        const bool null_character = c->null_indicator != 0;
        if (!null_character && c->type == VT_STRING && c->data.text && c->length > 0) pad = c->data.text[0];
        release(context, c);
        if (null_character) {
            // TRIM with a NULL trim character is NULL, as any operator with a
            // NULL operand.
            Value* result = new_value(context);
            result->type = VT_STRING;
            result->null_indicator = -1;
            return result;
        }
    }
    Value* source = eval_expr(trim->source, context, nullptr, nullptr, 0);
    if (source->null_indicator != 0) {
        release(context, source);
        Value* result = new_value(context);
        result->type = VT_STRING;
        result->null_indicator = -1;
        return result;
    }
    std::string text;
    if (source->type == VT_LONG_STRING) {
        text = long_string_text(context, source);
    } else if (source->type == VT_STRING) {
        if (source->data.text && source->length > 0)
            text.assign(source->data.text, strnlen(source->data.text, static_cast<size_t>(source->length)));
    } else {
        char buffer[1024] = "";
        text = value_as_text(source, buffer, sizeof buffer);
    }
    release(context, source);
    size_t first = 0, last = text.size();
    if (trim->mode != 2)
        while (first < last && text[first] == pad) ++first;
    if (trim->mode != 1)
        while (last > first && text[last - 1] == pad) --last;
    const int32_t n = static_cast<int32_t>(last - first);
    Value* result = NewValue(context->mem, n + 1);
    if (!result) raise_eval_error(context, diag_state::memory_engine);
    result->type = VT_STRING;
    result->length = n;
    std::memcpy(result->data.text, text.data() + first, static_cast<size_t>(n));
    result->data.text[n] = '\0';
    return result;
}

bool unevaluated_argument(const ScalarFunction* entry, int32_t index) {
    return entry && index < entry->arg_count && index < FN_MAX_ARGS &&
           (entry->arg_classes[index] & (FN_KEYWORD | FN_NODE));
}

} // namespace

Value* eval_for_statement(Node* node, eval_context* context, Statement* statement, eval_visitor_fn visitor,
                          void* visitor_data, int32_t flags) {
    if (!statement) return eval_expr(node, context, visitor, visitor_data, flags);
    struct restore {
        eval_context* context;
        void* saved;
        ~restore() { context->statement = saved; }
    } guard{context, context->statement};
    context->statement = statement;
    return eval_expr(node, context, visitor, visitor_data, flags);
}

[[noreturn]] void leave_evaluation(eval_context* context) {
    context->status = -1;
    throw eval_exit{-1};
}

Value* eval_expr(Node* node, eval_context* context, eval_visitor_fn visitor, void* visitor_data, int32_t flags) {
    for (;;) {
        if (!node) {
            if (visitor) return nullptr;
            Value* v = new_value(context);
            v->null_indicator = 1;
            return v;
        }
        switch (node->kind) {
        case PN_SELECT_ITEM:
            node = node_cast<SelectItemNode>(node)->expr;
            continue;
        case PLAN_SELECT_ITEM: {
            PlanSelectItem* item = node_cast<PlanSelectItem>(node);
            if (item->null_row && !visitor) {
                Value* v = new_value(context);
                v->type = item->sql_type ? sql_to_value_type(item->sql_type) : 0;
                if (v->type < 0) v->type = 0;
                v->null_indicator = -1;
                return v;
            }
            node = item_expression(item);
            continue;
        }
        case PN_COLUMN_REF:
            return eval_column(node_cast<ColumnRefNode>(node), context, visitor, visitor_data, flags);
        case PN_CAST: {
            CastNode* cast = node_cast<CastNode>(node);
            Value* operand = eval_expr(cast->operand, context, visitor, visitor_data, flags);
            if (visitor) {
                release(context, operand);
                return nullptr;
            }
            Value* result = cast_value(cast, context, operand);
            if (result != operand) release(context, operand);
            return result;
        }
        case PN_FUNCTION:
            return eval_function(node_cast<FunctionNode>(node), context, visitor, visitor_data);
        case PN_SET_FUNCTION:
            return eval_set_function(node_cast<SetFunctionNode>(node), context, visitor, visitor_data);
        case PN_EXISTS:
            return eval_exists(node_cast<ExistsNode>(node), context, visitor, visitor_data);
        case PN_LIKE:
            if (flags & EVAL_PREDICATES_UNKNOWN) return truth_value(context, TRUTH_UNKNOWN);
            return eval_like_predicate(node_cast<LikeNode>(node), context, visitor, visitor_data, flags);
        case PN_IS_NULL:
            if (flags & EVAL_PREDICATES_UNKNOWN) return truth_value(context, TRUTH_UNKNOWN);
            return eval_is_null(node_cast<IsNullNode>(node), context, visitor, visitor_data);
        case PN_IN:
            return eval_in(node_cast<InNode>(node), context, visitor, visitor_data);
        case PN_QUANTIFIED:
            return eval_quantified(node_cast<QuantifiedNode>(node), context, visitor, visitor_data);
        case PN_OPERATOR:
            return eval_operator_node(node_cast<OperatorNode>(node), context, visitor, visitor_data, flags);
        case PN_VALUE: {
            Value* v = eval_literal(node_cast<Value>(node), context->mem, statement_of(context));
            if (!v) raise_eval_error(context, diag_state::memory_engine);
            return v;
        }
        case PN_PARAMETER:
            return eval_parameter(node_cast<ParamMarkerNode>(node), context);
        case PN_CASE:
            return eval_case(node_cast<CaseNode>(node), context, visitor, visitor_data);
        case PN_NULLIF:
            return eval_nullif(node_cast<NullIfNode>(node), context, visitor, visitor_data);
        case PN_COALESCE:
            return eval_coalesce(node_cast<CoalesceNode>(node), context, visitor, visitor_data);
        case PN_WHEN:
            // Only an arm of CASE, which evaluates its parts itself.
            if (visitor) {
                WhenNode* when = node_cast<WhenNode>(node);
                release(context, eval_expr(when->condition, context, visitor, visitor_data, 0));
                release(context, eval_expr(when->result, context, visitor, visitor_data, 0));
                return nullptr;
            }
            raise_eval_error(context, diag_state::unexpected_expression);
        default:
            raise_eval_error(context, diag_state::unexpected_expression);
        }
    }
}

Value* eval_function(FunctionNode* node, eval_context* context, eval_visitor_fn visitor, void* visitor_data) {
    if (node->id == FN_SQL92_TRIM)
        return eval_trim(node_cast<TrimNode>(node->operand1), context, visitor, visitor_data);
    const ScalarFunction* entry = node->entry ? node->entry : function_entry(node->id);
    if (!entry) raise_eval_error(context, diag_state::unexpected_expression);

    std::vector<void*> arguments;
    std::vector<Value*> evaluated;
    bool incomplete = false;
    const bool operand_form = node->id < 0 && (node->operand1 || node->id >= FN_SQL92_SUBSTRING);
    if (operand_form) {
        for (Node* operand : {node->operand1, node->operand2, node->operand3}) {
            if (!operand) continue;
            Value* v = eval_expr(operand, context, visitor, visitor_data, 0);
            if (!v) incomplete = true;
            evaluated.push_back(v);
            arguments.push_back(v);
        }
        if (incomplete) {
            for (Value* v : evaluated) release(context, v);
            return nullptr;
        }
    } else if (node->args) {
        int32_t i = 0;
        for (ListElement* e = ListFirst(node->args->list); e; e = ListNext(e), ++i) {
            Node* argument = static_cast<Node*>(ListData(e));
            if (unevaluated_argument(entry, i)) {
                arguments.push_back(argument);
                continue;
            }
            Value* v = eval_expr(argument, context, visitor, visitor_data, 0);
            evaluated.push_back(v);
            arguments.push_back(v);
        }
    }
    context->evaluate = evaluate_node;
    Value* result = call_scalar_function(entry, context, static_cast<int32_t>(arguments.size()), arguments.data(),
                                         visitor, visitor_data, node);
    for (Value* v : evaluated) release(context, v);
    if (!result && !visitor) raise_eval_error(context, diag_state::memory_engine);
    return result;
}

const char* statement_user(Statement* statement) {
    return statement && statement->connection ? get_attribute_value(statement->connection->attributes, DsnKeys::UID)
                                              : nullptr;
}

Value* eval_literal(Value* literal, mem_handle* mem, Statement* stmt) {
    const int32_t type = literal->type;
    if ((type >= VT_INTEGER && type <= VT_INTERVAL_DS) || type == VT_LONG_STRING || type == VT_LONG_BINARY)
        return duplicate_value_ex(mem, literal);

    Value* v = NewValue(mem, 0);
    if (!v) return nullptr;
    const time_t now = static_cast<time_t>(stmt ? stmt->statement_time : 0);
    struct tm local {};
    localtime_r(&now, &local);
    const void* variable = literal->data.text;
    if (type >= 19 && type <= 28 && !variable) {
        v->type = VT_NULL;
        v->null_indicator = -1;
        return v;
    }
    switch (type) {
    case VT_CURRENT_DATE:
        v->type = VT_DATE;
        v->data.date = {static_cast<SQLSMALLINT>(local.tm_year + 1900), static_cast<SQLUSMALLINT>(local.tm_mon + 1),
                        static_cast<SQLUSMALLINT>(local.tm_mday)};
        break;
    case VT_CURRENT_TIME:
        v->type = VT_TIME;
        v->data.time = {static_cast<SQLUSMALLINT>(local.tm_hour), static_cast<SQLUSMALLINT>(local.tm_min),
                        static_cast<SQLUSMALLINT>(local.tm_sec)};
        break;
    case VT_CURRENT_TIMESTAMP:
        v->type = VT_TIMESTAMP;
        v->data.timestamp = {static_cast<SQLSMALLINT>(local.tm_year + 1900), static_cast<SQLUSMALLINT>(local.tm_mon + 1),
                             static_cast<SQLUSMALLINT>(local.tm_mday), static_cast<SQLUSMALLINT>(local.tm_hour),
                             static_cast<SQLUSMALLINT>(local.tm_min), static_cast<SQLUSMALLINT>(local.tm_sec), 0};
        break;
    case VT_USER: {
        const char* user = statement_user(stmt);
        const int32_t n = user ? static_cast<int32_t>(std::strlen(user)) : 0;
        release_value(mem, v);
        v = NewValue(mem, n + 1);
        if (!v) return nullptr;
        v->type = VT_STRING;
        v->length = n;
        if (user) std::memcpy(v->data.text, user, static_cast<size_t>(n) + 1);
        else v->null_indicator = -1;
        break;
    }
    case VT_IDENTITY:
        // No back-end of this system numbers rows for the connection to
        // report: the identity is unknown.
        v->type = VT_INTEGER;
        v->null_indicator = -1;
        break;
    case 19: v->type = VT_INTEGER; v->data.integer = *static_cast<const int32_t*>(variable); break;
    case 20: v->type = VT_INTEGER; v->data.integer = *static_cast<const int16_t*>(variable); break;
    case 21: v->type = VT_INTEGER; v->data.integer = *static_cast<const int8_t*>(variable); break;
    case 22: v->type = VT_DOUBLE; std::memcpy(&v->data.dbl, variable, 8); break;
    case 23: v->type = VT_DATE; std::memcpy(&v->data.date, variable, 6); break;
    case 24: v->type = VT_TIME; std::memcpy(&v->data.time, variable, 6); break;
    case 25: v->type = VT_TIMESTAMP; std::memcpy(&v->data.timestamp, variable, 16); break;
    case 26: v->type = VT_INTERVAL_YM; std::memcpy(&v->data.interval, variable, 28); break;
    case 27: v->type = VT_NUMERIC; std::memcpy(&v->data.numeric, variable, 19); break;
    case 28: v->type = VT_BIGINT; std::memcpy(&v->data.bigint, variable, 8); break;
    default:
        v->type = type;
        v->null_indicator = -1;
        break;
    }
    return v;
}

// ---------------------------------------------------------------------------
// Row values read on demand

namespace {

// A row value's failure is the statement's the iterator reads for.
int32_t post_read_error(DALIterator* it, const DiagState& state) {
    if (Statement* stmt = static_cast<Statement*>(it->statement)) post_error(stmt->diag, state);
    return KDX_ERROR;
}

// Makes a row value's text or binary area `size` bytes, keeping its first
// `keep` bytes. The area then lies outside the value's block, which
// release_value frees with it.
bool grow_area(Value* v, int64_t size, int64_t keep) {
    if (!v->owner || size > INT32_MAX) return false;
    char* area = static_cast<char*>(tv_mem_alloc(v->owner, static_cast<size_t>(size)));
    if (!area) return false;
    if (keep > 0) std::memcpy(area, v->data.text, static_cast<size_t>(keep));
    if (!v->inline_buffer && v->data.text) tv_mem_free(v->owner, v->data.text);
    v->data.text = area;
    v->inline_buffer = 0;
    return true;
}

// The next size of an area that proved too small.
int64_t larger(int64_t size, int64_t at_least) {
    const int64_t doubled = size < 64 ? 128 : 2 * size;
    return std::min<int64_t>(std::max(doubled, at_least), INT32_MAX);
}

// A text whole, however much longer than the column's described length it
// is: the described length comes from a sample and is no limit. A text
// that does not fit comes in further pieces, each continuing where the
// last ended, into an area that grows. The value's length is the text's
// bytes, NUL bytes inside included: a write takes the text by its length,
// so the rest of the area must never count. The area's size less the
// terminator stays in data_length, which a text value has no other use for,
// so that the next row is read into the whole area.
int32_t read_text(Value* v, DALIterator* it, int32_t column, int64_t* indicator) {
    int64_t capacity = int64_t{std::max({v->length, v->data_length, 0})} + 1;
    if (!v->data.text) {
        if (!grow_area(v, capacity, 0)) return post_read_error(it, diag_state::memory);
        v->data.text[0] = '\0';
    }
    int32_t rc = DALGetData(it, column, SQL_C_CHAR, v->data.text, capacity, indicator);
    if (rc == KDX_ERROR || *indicator < 0) return rc;
    int64_t have = std::min(*indicator, capacity - 1);
    while (rc == KDX_SUCCESS_WITH_INFO && capacity < INT32_MAX) {
        const int64_t wanted = larger(capacity, capacity + 1);
        if (!grow_area(v, wanted, have)) return post_read_error(it, diag_state::memory);
        capacity = wanted;
        v->length = static_cast<int32_t>(capacity - 1);
        int64_t piece = 0;
        rc = DALGetData(it, column, SQL_C_CHAR, v->data.text + have, capacity - have, &piece);
        if (rc == KDX_ERROR) return rc;
        if (piece <= 0) break;
        have += std::min(piece, capacity - have - 1);
    }
    v->data.text[have] = '\0';
    v->data_length = static_cast<int32_t>(capacity - 1);
    v->length = static_cast<int32_t>(have);
    *indicator = have;
    return rc == KDX_SUCCESS_WITH_INFO ? KDX_SUCCESS : rc;
}

// Binary data whole, as text is: the back-end reports the bytes still to
// come, and the area grows to hold them.
int32_t read_binary(Value* v, DALIterator* it, int32_t column, int64_t* indicator) {
    int64_t capacity = std::max(v->length, 0);
    int32_t rc = DALGetData(it, column, SQL_C_BINARY, v->data.bytes, capacity, indicator);
    if (rc == KDX_ERROR || *indicator < 0) return rc;
    int64_t have = std::min(*indicator, capacity);
    if (rc == KDX_SUCCESS_WITH_INFO && *indicator > capacity) {
        const int64_t total = std::min<int64_t>(*indicator, INT32_MAX - 1);
        // One byte more than the rest, so that the back-end can say it ended.
        if (!grow_area(v, total + 1, have)) return post_read_error(it, diag_state::memory);
        v->length = static_cast<int32_t>(total);
        int64_t rest = 0;
        rc = DALGetData(it, column, SQL_C_BINARY, v->data.bytes + have, total + 1 - have, &rest);
        if (rc == KDX_ERROR) return rc;
        if (rest > 0) have += std::min(rest, total - have);
        if (rc == KDX_SUCCESS_WITH_INFO) rc = KDX_SUCCESS;
    }
    v->data_length = static_cast<int32_t>(have);
    *indicator = have;
    return rc;
}

// A number whole, in the column's type when that holds it, else in the
// next wider one: a back-end that has no exact value of the type asked for
// says so (KDX_OTHER_TYPE), and the value then keeps its own magnitude and
// fraction for comparisons and arithmetic; the application's conversion
// to its C type reports what does not fit (22003, 01S07). An exact numeric
// comes last: a decimal value that neither a 64-bit integer nor a double
// holds (a Decimal128 of 34 digits) keeps every digit.
int32_t read_number(Value* v, DALIterator* it, int32_t column, int32_t declared, int64_t* indicator) {
    static constexpr int32_t ladders[3][4] = {{VT_INTEGER, VT_BIGINT, VT_DOUBLE, VT_NUMERIC},
                                              {VT_BIGINT, VT_DOUBLE, VT_NUMERIC, VT_NUMERIC},
                                              {VT_DOUBLE, VT_BIGINT, VT_NUMERIC, VT_NUMERIC}};
    const int32_t* ladder = ladders[declared == VT_INTEGER ? 0 : declared == VT_BIGINT ? 1 : 2];
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && ladder[i] == ladder[i - 1]) break;
        int32_t rc;
        switch (ladder[i]) {
        case VT_INTEGER: rc = DALGetData(it, column, SQL_C_LONG, &v->data.integer, 4, indicator); break;
        case VT_BIGINT: rc = DALGetData(it, column, SQL_C_SBIGINT, &v->data.bigint, 8, indicator); break;
        case VT_DOUBLE: rc = DALGetData(it, column, SQL_C_DOUBLE, &v->data.dbl, 8, indicator); break;
        default:
            rc = DALGetData(it, column, SQL_C_NUMERIC, &v->data.numeric, sizeof v->data.numeric, indicator);
            if (rc != KDX_OTHER_TYPE) {
                v->precision = v->data.numeric.precision;
                v->scale = v->data.numeric.scale;
            }
            break;
        }
        if (rc == KDX_OTHER_TYPE) continue;
        v->type = ladder[i];
        return rc;
    }
    // A number that no type of the engine holds (a Decimal128 beyond every
    // double's range or with more digits than a double keeps and an exact
    // numeric holds) has nothing to give.
    return post_read_error(it, diag_state::numeric_range);
}

} // namespace

// sql_to_value_type's number types: VT_INTEGER, VT_BIGINT or VT_DOUBLE for
// a column described with a number type of those kinds, else 0.
int32_t declared_number_type(int32_t sql_type) {
    switch (sql_type) {
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_BIT:
    case SQL_TINYINT: return VT_INTEGER;
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE: return VT_DOUBLE;
    case SQL_BIGINT: return VT_BIGINT;
    default: return 0;
    }
}

int32_t read_column_value(Value* v, DALIterator* it, int32_t column, PlanTable* table) {
    // The number type the column is described with (0: another type); a
    // number of an earlier row may have been held in a wider one. Only
    // the number types matter here, so the full mapping of SQL types is
    // not worked through at every read.
    const bool described = table && table->columns && column >= 1 && column <= table->info.column_count;
    const int32_t sql_type = described ? table->columns[column - 1].type.sql_type : 0;
    const int32_t declared = described ? declared_number_type(sql_type) : v->type;
    if (declared == VT_INTEGER || declared == VT_BIGINT || declared == VT_DOUBLE) v->type = declared;
    // An exact column whose row before held a double (NaN) is exact again.
    if (sql_type == SQL_NUMERIC || sql_type == SQL_DECIMAL) v->type = VT_NUMERIC;
    int64_t indicator = 0;
    int32_t rc = KDX_SUCCESS;
    switch (v->type) {
    case VT_INTEGER:
    case VT_DOUBLE:
    case VT_BIGINT: rc = read_number(v, it, column, declared, &indicator); break;
    case VT_STRING:
        rc = read_text(v, it, column, &indicator);
        v->retrieval_offset = 0;
        break;
    case VT_BINARY: rc = read_binary(v, it, column, &indicator); break;
    case VT_DATE: rc = DALGetData(it, column, SQL_C_TYPE_DATE, &v->data.date, 6, &indicator); break;
    case VT_TIME: rc = DALGetData(it, column, SQL_C_TYPE_TIME, &v->data.time, 6, &indicator); break;
    case VT_TIMESTAMP: rc = DALGetData(it, column, SQL_C_TYPE_TIMESTAMP, &v->data.timestamp, 16, &indicator); break;
    case VT_INTERVAL_YM: rc = DALGetData(it, column, SQL_C_INTERVAL_YEAR, &v->data.interval, 28, &indicator); break;
    case VT_INTERVAL_DS: rc = DALGetData(it, column, SQL_C_INTERVAL_DAY, &v->data.interval, 28, &indicator); break;
    case VT_LONG_STRING:
    case VT_LONG_BINARY:
        if (dal_load_long_column(v->long_buffer, it) != 0) return KDX_ERROR;
        // A long value is as NULL as any other: a missing field or a BSON
        // null loads no text.
        v->null_indicator = is_long_buffer_null(v->long_buffer) ? -1 : 0;
        return KDX_SUCCESS;
    case VT_NUMERIC: {
        if (table && !table->numeric_mode_asked) {
            KDXSupport support;
            DALGetInfo(it, &table->info, &support);
            table->numeric_mode = support.native_numeric ? 1 : 0;
            table->numeric_mode_asked = 1;
        }
        // A back-end that gives exact numerics gives them at their own
        // scale, every digit kept; it leaves the rest (texts, doubles) to
        // the reading of their text below.
        if (table && table->numeric_mode) {
            rc = DALGetData(it, column, SQL_C_NUMERIC, &v->data.numeric, 19, &indicator);
            if (rc != KDX_ERROR && rc != KDX_OTHER_TYPE) break;
            if (rc == KDX_ERROR) table->numeric_mode = 0;
        }
        char text[128] = "";
        rc = DALGetData(it, column, SQL_C_CHAR, text, sizeof text, &indicator);
        if (rc == KDX_ERROR) return rc;
        // A text longer than any numeric's (a double of 300 digits) has
        // more digits than a numeric holds.
        if (rc == KDX_SUCCESS_WITH_INFO && indicator >= 0) return post_read_error(it, diag_state::numeric_range);
        if (rc == KDX_SUCCESS && indicator >= 0) {
            if (spells_number(text)) {
                // The text is the number written out: built at the column's
                // precision and scale (string_to_numeric would read its
                // digits as already scaled). One that no numeric holds is
                // out of range, never the value of the row before.
                if (create_numeric(text, &v->data.numeric, v->precision, v->scale) != 0)
                    return post_read_error(it, diag_state::numeric_range);
                v->null_indicator = 0;
                return rc;
            }
            // NaN and the infinities are the doubles they are; a text that
            // spells no number is the back-end's to refuse (22018).
            rc = DALGetData(it, column, SQL_C_DOUBLE, &v->data.dbl, 8, &indicator);
            if (rc == KDX_ERROR) return rc;
            if (rc == KDX_OTHER_TYPE) return post_read_error(it, diag_state::numeric_range);
            v->type = VT_DOUBLE;
        }
        break;
    }
    default:
        v->null_indicator = 0;
        return KDX_SUCCESS;
    }
    if (rc == KDX_ERROR) return rc;
    v->null_indicator = indicator == SQL_NULL_DATA ? -1 : 0;
    return rc;
}

int fetch_column_value(Value* v) {
    v->fetch_pending = 0;
    const int32_t rc = read_column_value(v, static_cast<DALIterator*>(v->fetch_source), v->fetch_column,
                                         node_cast<PlanTable>(v->fetch_info));
    if (rc != KDX_ERROR) return rc;
    // The value still holds an earlier row's: the next use of this row's
    // column reads it again and gets the same error, never that value.
    v->fetch_pending = 1;
    return -1;
}

// ---------------------------------------------------------------------------
// Output columns computed on demand

namespace {

// Whether the output records still hold what the node's last full marking
// wrote. Nothing but the marking writes a record's expression, statement
// and memory; describing a result again clears the records, and another
// block of a UNION marks them with its own expressions, so the first
// deferred record tells whether anyone else has marked since.
bool marks_current(const ExecNodeSelect* node, const Statement* stmt, const Descriptor* ird) {
    if (!node->item_expressions || ird->records != node->marked_records || ird->count != node->marked_count)
        return false;
    const int32_t first = node->marked_first;
    if (first == 0) return true;
    if (first > node->item_count || !node->item_expressions[first - 1]) return false;
    const DescriptorRecord& r = ird->records[first];
    return r.deferred && r.deferred_expression == node->item_expressions[first - 1] && r.deferred_statement == stmt &&
           r.deferred_mem == ird->records_memory;
}

} // namespace

namespace {

// How often some record's marks were changed other than by a marking. A
// count for the whole process: a statement's records may be read on more
// than one thread, one after the other.
std::atomic<uint64_t> marks_changed{0};

} // namespace

void deferred_marks_changed() { marks_changed.fetch_add(1, std::memory_order_relaxed); }

int mark_deferred_columns(Statement* stmt, PlanQuery* query) {
    if (stmt->repositioning == 1) return 0;
    Descriptor* ird = stmt->cur_ird;
    DescriptorRecord* const records = ird->records;
    if (!records) return 0;
    const int32_t count = ird->count;
    ExecNodeSelect* node = query ? query->exec_node : nullptr;
    if (node && marks_current(node, stmt, ird)) {
        // The same records for the next row: only the marks change, and
        // not even they while nothing has taken one away since.
        if (node->marked_first == 0) return 0;
        const uint64_t changes = marks_changed.load(std::memory_order_relaxed);
        if (changes == node->marked_changes) return 0;
        node->marked_changes = changes;
        for (DescriptorRecord *r = records + node->marked_first, *end = records + count + 1; r < end; ++r) {
            if (!r->deferred) continue;
            r->deferred_pending = 1;
            r->null_mark_request = 0;
            r->null_mark_value = 0;
        }
        return 0;
    }
    Node* const* expressions = node && node->item_expressions ? node->item_expressions : nullptr;
    const int32_t items = query ? (expressions ? node->item_count : query->select_count) : 0;
    mem_handle* const mem = ird->records_memory;
    int32_t first = 0;
    for (int32_t i = 1; i <= count; ++i) {
        DescriptorRecord& r = records[i];
        if (!r.deferred) continue;
        if (first == 0) first = i;
        r.deferred_pending = 1;
        r.deferred_expression = i > items ? nullptr
                                : expressions ? expressions[i - 1]
                                              : item_expression(query->select_items[i - 1]);
        r.deferred_statement = stmt;
        r.deferred_mem = mem;
        r.null_mark_request = 0;
        r.null_mark_value = 0;
    }
    if (node) {
        node->marked_records = records;
        node->marked_count = count;
        node->marked_first = first;
        node->marked_changes = marks_changed.load(std::memory_order_relaxed);
    }
    return 0;
}

bool plain_column_place(const DescriptorRecord* record, PlanQuery** query, int32_t* table, int32_t* column) {
    const Node* e = record->deferred_expression;
    if (!e || e->kind != PN_COLUMN_REF) return false;
    const ColumnRefNode* ref = node_cast<ColumnRefNode>(e);
    if (ref->bound_value || ref->source_query || ref->select_item) return false;
    const Statement* stmt = record->deferred_statement;
    Node* plan = stmt ? static_cast<Node*>(stmt->current_plan) : nullptr;
    if (!plan || plan->kind != PLAN_QUERY) return false;
    *query = node_cast<PlanQuery>(plan);
    *table = ref->table_position;
    *column = ref->column_position;
    return true;
}

Value* plain_column_at(const PlanQuery* query, int32_t t, int32_t c) {
    if (!query->column_values || !query->tables || t < 0 || t >= query->table_count || !query->tables[t] ||
        c < 0 || c >= query->tables[t]->info.column_count || !query->column_values[t])
        return nullptr;
    Value* v = query->column_values[t][c];
    return v && v->type != VT_LONG_STRING && v->type != VT_LONG_BINARY ? v : nullptr;
}

Value* plain_column_value(const DescriptorRecord* record) {
    PlanQuery* query = nullptr;
    int32_t t = 0, c = 0;
    return plain_column_place(record, &query, &t, &c) ? plain_column_at(query, t, c) : nullptr;
}

namespace {

// The value a record's column of a derived table or join operand reads as
// it is, where its evaluation would only copy it: the operand's current
// row shows a number there (no area a reader could pad or rewrite). Null
// for any other expression or value.
Value* operand_number_value(const DescriptorRecord* record) {
    const Node* e = record->deferred_expression;
    if (!e || e->kind != PN_COLUMN_REF) return nullptr;
    const ColumnRefNode* ref = node_cast<ColumnRefNode>(e);
    const PlanQuery* source = ref->source_query;
    if (ref->bound_value || !source || ref->column_entry || (ref->select_item && ref->table_position == -1))
        return nullptr;
    const Statement* owner = source->owner;
    const Descriptor* ird = owner ? owner->cur_ird : nullptr;
    const int32_t n = ref->column_position + 1;
    if (!ird || !ird->records || n < 1 || n > ird->count) return nullptr;
    const DescriptorRecord& shown = ird->records[n];
    Value* v = shown.deferred ? nullptr : shown.value;
    if (!v || v->fetch_pending || v->retrieval_offset != 0) return nullptr;
    switch (v->type) {
    case VT_INTEGER:
    case VT_BIGINT:
    case VT_DOUBLE:
    case VT_BIT: return v;
    default: return nullptr;
    }
}

// The record's value, with the null mark asked for applied.
Value* with_null_mark(DescriptorRecord* record) {
    if (record->null_mark_request && record->value) {
        int32_t& indicator = record->value->null_indicator;
        if (record->null_mark_value) indicator |= TV_NULL_PENDING;
        else if (indicator == TV_NULL_PENDING) indicator = 0;
        else if (indicator != 0) indicator = -1;
        record->null_mark_request = 0;
    }
    return record->value;
}

// A record whose expression is a finished COUNT or SUM with a plain
// number or NULL for a result, and whose last value is a number of its
// own, held by nothing else: that value is made the new one in place,
// as release and a fresh value would leave it. False, with nothing done,
// for any other.
bool reuse_for_set_function(DescriptorRecord* record, mem_handle* mem) {
    Value* v = record->value;
    if (!v || v->refcount != 0 || v->owner != mem || v->long_buffer || v->kind != NODE_VALUE) return false;
    switch (v->type) {
    case VT_INTEGER:
    case VT_BIGINT:
    case VT_DOUBLE: break;
    default: return false;
    }
    const Node* e = record->deferred_expression;
    if (e && e->kind == PN_SELECT_ITEM) e = node_cast<SelectItemNode>(e)->expr;
    if (e && e->kind == PLAN_SELECT_ITEM) {
        const PlanSelectItem* item = node_cast<PlanSelectItem>(e);
        if (item->null_row) return false;
        e = item_expression(item);
    }
    if (!e || e->kind != PN_SET_FUNCTION) return false;
    Value fresh{};
    fresh.kind = NODE_VALUE;
    fresh.owner = mem;
    if (!set_function_number(node_cast<SetFunctionNode>(e), &fresh)) return false;
    *v = fresh;
    return true;
}

} // namespace

Value* get_deferred_column(DescriptorRecord* record) {
    // A plain column, and an operand's number, keep the pending mark: each
    // call reads the current row until a stored row is loaded into the
    // record.
    if (record->deferred_pending && !record->null_mark_request) {
        if (Value* v = plain_column_value(record)) return v->fetch_pending && fetch_column_value(v) == -1 ? nullptr : v;
        if (Value* v = operand_number_value(record)) return v;
    }
    if (record->deferred_pending) {
        record->deferred_pending = 0;
        deferred_marks_changed();
        mem_handle* mem = record->deferred_mem;
        if (reuse_for_set_function(record, mem)) {
            record->value_memory = mem;
            return with_null_mark(record);
        }
        if (record->value) release_value(record->value->owner ? record->value->owner : mem, record->value);
        record->value = nullptr;
        eval_context context{0, record->deferred_statement, mem, evaluate_node};
        Value* value = nullptr;
        if (eval_guarded(&context, [&] { value = eval_expr(record->deferred_expression, &context, nullptr, nullptr, 0); }) != 0)
            return nullptr;
        // A short text or binary value gets a buffer of the column's
        // declared size (its cells' size where the description is wider than
        // the values seen), so that it can be padded or rewritten in place.
        const bool area = value->type == VT_STRING || value->type == VT_BINARY;
        const int32_t declared = cell_octet_length(record->octet_length, record->cell_octets);
        if (area && value->data.text && value->length < declared) {
            const int32_t size =
                static_cast<int32_t>(std::min<int64_t>(int64_t{declared} + 1, DEFERRED_BUFFER_LIMIT));
            const int32_t needed = value->type == VT_STRING ? value->length + 1 : value->data_length;
            if (needed <= size) {
                Value* widened = NewValue(mem, size);
                if (!widened) {
                    release_value(value->owner, value);
                    return nullptr;
                }
                char* buffer = widened->data.text;
                mem_handle* owner = widened->owner;
                std::memcpy(widened, value, sizeof(Value));
                widened->kind = NODE_VALUE;
                widened->refcount = 0;
                widened->owner = owner;
                widened->long_buffer = nullptr;
                widened->data.text = buffer;
                widened->inline_buffer = 1;
                std::memcpy(buffer, value->data.text, static_cast<size_t>(needed));
                release_value(value->owner, value);
                value = widened;
            }
        }
        record->value = value;
        record->value_memory = mem;
    }
    return with_null_mark(record);
}

void set_item_null_row(PlanSelectItem* item, int32_t flag) { item->null_row = flag; }

// ---------------------------------------------------------------------------
// Guarded entries

int32_t eval_condition(int32_t* result, Node* expression, mem_handle* mem, Statement* stmt) {
    eval_context context{0, stmt, mem, evaluate_node};
    // An IN gives its truth without a value to hold it, once per row of a
    // scan it restricts.
    if (expression && expression->kind == PN_IN) {
        int truth = TRUTH_FALSE;
        if (eval_guarded(&context, [&] { truth = in_truth(node_cast<InNode>(expression), &context); }) != 0)
            return EXEC_ERROR;
        *result = truth == TRUTH_TRUE ? 1 : 0;
        return 0;
    }
    Value* value = nullptr;
    if (eval_guarded(&context, [&] { value = eval_expr(expression, &context, nullptr, nullptr, 0); }) != 0) return EXEC_ERROR;
    if (!value) {
        *result = 0;
        return EXEC_ERROR;
    }
    *result = get_trivalue_from_value(value) == TRUTH_TRUE ? 1 : 0;
    release_value(value->owner, value);
    return 0;
}

Value* eval_value(Node* expression, mem_handle* mem, Statement* stmt) {
    eval_context context{0, stmt, mem, evaluate_node};
    Value* value = nullptr;
    if (eval_guarded(&context, [&] { value = eval_expr(expression, &context, nullptr, nullptr, 0); }) != 0) return nullptr;
    return value;
}
