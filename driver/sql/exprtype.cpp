// Expression typing: the SQL type of an expression, the checks that its
// operands fit together, and the type sources of dynamic parameters.
#include "validate.h"
#include "exec_services.h"
#include "functions.h"
#include "sql_printer.h"
#include "typepromotion.h"

#include <sqlext.h>

namespace {

// Computes the SQL type of an expression from the bottom up and refuses operands that do not go
// together. expression_type chooses a helper by node kind, and the helpers call it again for their
// operands before they compare the results. Besides SQL types it can answer PARAMETER, PREDICATE
// or NO_TYPE, which callers must tell apart. Where a parameter marker meets a typed operand, its
// type_source is pointed at that operand, so typing changes the tree as well as reading it. Errors
// go through type_error, which does not return, so code after a check can rely on it.
constexpr int32_t PARAMETER = 0;
// Interval types are 100 plus a code that starts at 1, so 100 itself clashes with none of them.
constexpr int32_t PREDICATE = 100;
constexpr int32_t NO_TYPE = PROMOTE_INCOMPATIBLE;

[[noreturn]] void type_error(ValidationContext* c, const char* message) { validation_general_error(c, message); }

// A parameter marker takes its type from the given operand.
void set_type_source(Node* operand, Node* source) {
    // Operands that are no markers are left alone, so callers can pass either side, or a whole
    // list, without testing the kind first.
    if (operand && operand->kind == PN_PARAMETER && source)
        node_cast<ParamMarkerNode>(operand)->type_source = source;
}

// Classes compared by the checks below. A dynamic parameter has no class of
// its own; where the checks would compare one, it fits whatever it meets
// and is typed later from its type source.
bool same_class(int32_t a, int32_t b) {
    if (a == PARAMETER || b == PARAMETER) return true;
    return type_class(a) == type_class(b);
}

// An item already marked as typed answers from its stored type. Otherwise the type is worked out
// from the column's expression again, and it is not stored here.
int32_t item_type(PlanSelectItem* item, ValidationContext* c) {
    if (!item) return NO_TYPE;
    if (item->typed) return item->sql_type;
    return item->column && item->column->expr ? expression_type(item->column->expr, c) : NO_TYPE;
}

// The sources are tried in order: the column entry, then the select item, then the item at
// column_position in the source query. A reference that has none of them gets NO_TYPE.
int32_t column_type(ColumnRefNode* ref, ValidationContext* c) {
    if (ref->column_entry) return ref->column_entry->type.sql_type;
    if (ref->select_item) return item_type(ref->select_item, c);
    if (PlanQuery* q = ref->source_query) {
        const int32_t p = ref->column_position;
        // The position is checked against the select list before it is used as an index.
        if (p >= 0 && p < q->select_count && q->select_items) return item_type(q->select_items[p], c);
    }
    return NO_TYPE;
}

int32_t literal_type(const Value* v) {
    switch (v->type) {
    case VT_INTEGER:
    case VT_IDENTITY: return SQL_INTEGER;
    case VT_DOUBLE: return SQL_DOUBLE;
    case VT_STRING:
    case VT_USER: return SQL_VARCHAR;
    case VT_BIT: return SQL_BIT;
    case VT_BINARY: return SQL_BINARY;
    case VT_DATE:
    case VT_CURRENT_DATE: return SQL_TYPE_DATE;
    case VT_TIME:
    case VT_CURRENT_TIME: return SQL_TYPE_TIME;
    case VT_TIMESTAMP:
    case VT_CURRENT_TIMESTAMP: return SQL_TYPE_TIMESTAMP;
    case VT_NUMERIC: return SQL_NUMERIC;
    // A NULL literal gets a number different from PARAMETER, so it is not treated as a marker and
    // receives no type source.
    case VT_NULL: return 99;
    case VT_INTERVAL_YM:
    // Year-month and day-time intervals share this sum: YEAR TO MONTH has code 7 and becomes 107,
    // the ODBC type for it.
    case VT_INTERVAL_DS: return 100 + v->data.interval.interval_type;
    default: return NO_TYPE;
    }
}

// The single select item of a sub-query's plan, or a failure with message.
int32_t single_item_type(ValidationContext* c, const QuerySpecNode* spec, const char* message) {
    PlanQuery* q = subquery_plan(c, spec);
    // This must come before the first item is read, because a plan with no items has none to read.
    if (q->select_count != 1) type_error(c, message);
    return item_type(q->select_items[0], c);
}

int32_t operator_type(OperatorNode* o, ValidationContext* c) {
    // A condition marked always true is answered at once, and its operands are not typed.
    if (o->always_true) return PREDICATE;
    int32_t a = o->left ? expression_type(o->left, c) : NO_TYPE;
    int32_t b;
    if (o->right && o->right->kind == PN_QUERY_SPEC)
        b = single_item_type(c, node_cast<QuerySpecNode>(o->right), "op ( sub_query ) degree not one");
    else
        b = o->right ? expression_type(o->right, c) : NO_TYPE;
    if (b == PARAMETER) {
        // Each marker would have to take its type from the other, so neither could get one.
        if (a == PARAMETER) type_error(c, "can't have dynamic parameters on both sides");
        set_type_source(o->right, o->left);
        // The marker counts as having its partner's type from here on: an INTEGER plus a marker is
        // promoted as INTEGER with INTEGER.
        b = a;
    } else if (a == PARAMETER) {
        set_type_source(o->left, o->right);
        a = b;
    }
    // Only OPC_BINARY operators yield a value and need a promoted type; the others are conditions,
    // and their operand types are not promoted.
    if (o->op_class != OPC_BINARY) return PREDICATE;
    const int32_t result = promote_sql_types(a, b, o->op);
    if (result == PROMOTE_INCOMPATIBLE) type_error(c, "expression type conflict");
    return result;
}

// The result is the type of the first operand, or that of the second when the first is a marker.
// The second is otherwise only checked for its class.
int32_t nullif_type(NullIfNode* n, ValidationContext* c) {
    int32_t a = expression_type(n->first, c);
    int32_t b = expression_type(n->second, c);
    if (b == PARAMETER) {
        set_type_source(n->second, n->first);
        b = a;
    } else if (a == PARAMETER) {
        set_type_source(n->first, n->second);
        a = b;
    }
    if (!same_class(a, b)) type_error(c, "Unmatched types in NULLIF");
    return a;
}

// The first argument that is not a marker fixes the result, and later ones must share its class
// without widening it. COALESCE(?, 5, ?) finds 5 as the source, counts two markers and gives
// INTEGER.
int32_t coalesce_type(CoalesceNode* n, ValidationContext* c) {
    Node* source = nullptr;
    int32_t result = PARAMETER;
    int32_t parameters = 0;
    for (ListElement* e = n->args ? ListFirst(n->args->list) : nullptr; e; e = ListNext(e)) {
        Node* arg = static_cast<Node*>(ListData(e));
        const int32_t t = expression_type(arg, c);
        if (t == PARAMETER) {
            ++parameters;
        } else if (!source) {
            source = arg;
            result = t;
        } else if (type_class(t) != type_class(result)) {
            type_error(c, "Unmatched types in COALESCE");
        }
    }
    // No source means that the arguments were all markers, or that there were none.
    if (!source) type_error(c, "can't have dynamic parameters in all parts of a COALESCE");
    // A second pass is needed because markers may stand before the source. It can run over the
    // whole list, as typed arguments are ignored by set_type_source.
    if (parameters)
        for (ListElement* e = ListFirst(n->args->list); e; e = ListNext(e))
            set_type_source(static_cast<Node*>(ListData(e)), source);
    return result;
}

// Types the operand first, then each WHEN with its result, then ELSE, folding the results into one
// type. The WHEN conditions are checked but do not affect that type.
int32_t case_type(CaseNode* n, ValidationContext* c) {
    int32_t r = PARAMETER;
    auto combine = [&](int32_t u, const char* message) {
        // A marker as a result adds nothing. If the results are all markers, r stays PARAMETER and
        // that is what the CASE returns.
        if (u == PARAMETER) return;
        if (r != PARAMETER && type_class(u) != type_class(r)) type_error(c, message);
        // The first typed branch is adopted before the promotion, which therefore combines it with
        // itself.
        if (r == PARAMETER) r = u;
        // Branches of one class whose "+" has no result (two dates, two
        // binaries of different kinds) keep the type met first.
        const int32_t promoted = promote_sql_types(r, u, OP_ADD);
        if (promoted != PROMOTE_INCOMPATIBLE) r = promoted;
    };
    int32_t t = PARAMETER;
    if (n->operand) {
        t = expression_type(n->operand, c);
        if (t == PARAMETER) type_error(c, "can't have dynamic parameters in CASE operand");
    }
    for (ListElement* e = n->whens ? ListFirst(n->whens->list) : nullptr; e; e = ListNext(e)) {
        WhenNode* w = node_cast<WhenNode>(ListData(e));
        const int32_t v = expression_type(w->condition, c);
        // With an operand, each WHEN holds a value to compare with it, so a condition is refused
        // there; without one, each WHEN must itself be a condition.
        if (n->operand) {
            if (v == PREDICATE) type_error(c, "can't have search_condition in CASE with operand");
            if (!same_class(v, t)) type_error(c, "type mismatch between operand and when clause in CASE");
        } else if (v != PREDICATE) {
            type_error(c, "can't have non search_condition in CASE without operand");
        }
        combine(expression_type(w->result, c), "type mismatch between then clauses in CASE");
    }
    if (n->else_result) combine(expression_type(n->else_result, c), "type mismatch between then and else clauses in CASE");
    // The type is also kept in the node, where it can be read without typing the branches again.
    n->result_type = r;
    return r;
}

// A marker passes for any class, so the argument checks built on this accept it.
bool class_is(int32_t type, int32_t cls) { return type == PARAMETER || type_class(type) == cls; }

// Gives the bits to test against an argument word of the function table, where one shared bit is
// enough. A numeric type gives 10, so it passes a word containing 2 or 8, while 10 & 5 is 0 and is
// refused.
int32_t class_bits(int32_t type) {
    switch (type_class(type)) {
    case TYPE_CLASS_CHARACTER:
    case TYPE_CLASS_BINARY: return 5;
    case TYPE_CLASS_NUMERIC: return 10;
    case TYPE_CLASS_DATETIME: return 64;
    case TYPE_CLASS_YEAR_MONTH:
    case TYPE_CLASS_DAY_TIME: return 128;
    default: return 0;
    }
}

int32_t function_class_type(int32_t result_class, int32_t first_word) {
    // With the FN_NODE bit set, the result follows the class word of the function's first argument
    // instead of a fixed class.
    if (result_class & FN_NODE) result_class = first_word;
    switch (result_class) {
    case FN_CHAR:
    case FN_CHAR1: return SQL_VARCHAR;
    case FN_INTEGER: return SQL_INTEGER;
    case FN_DOUBLE: return SQL_DOUBLE;
    case FN_DATE: return SQL_TYPE_DATE;
    case FN_TIME: return SQL_TYPE_TIME;
    case FN_TIMESTAMP: return SQL_TYPE_TIMESTAMP;
    default: return 0;
    }
}

// The string operand of TRIM: the source inside its specification.
Node* trimmed(Node* operand) {
    // The source is taken out because expression_type has no case for a TRIM node and would answer
    // PARAMETER, which passes as a string whatever the source is.
    return operand && operand->kind == PN_TRIM ? node_cast<TrimNode>(operand)->source : operand;
}

int32_t timestampadd_type(FunctionNode* f, ValidationContext* c) {
    Node* first = list_at(f->args, 0);
    // The interval unit arrives as a column reference, and its name is compared with the known
    // units below.
    if (!first || first->kind != PN_COLUMN_REF || !node_cast<ColumnRefNode>(first)->column)
        type_error(c, "First argument to TIMESTAPADD must be a interval specifier");
    const char* name = ident_text(node_cast<ColumnRefNode>(first)->column);
    static const char* const time_units[] = {"SQL_TSI_FRAC_SECOND", "SQL_TSI_SECOND", "SQL_TSI_MINUTE",
                                             "SQL_TSI_HOUR"};
    static const char* const date_units[] = {"SQL_TSI_DAY", "SQL_TSI_WEEK", "SQL_TSI_MONTH", "SQL_TSI_QUARTER",
                                             "SQL_TSI_YEAR"};
    Node* third = list_at(f->args, 2);
    const int32_t t = third ? expression_type(third, c) : NO_TYPE;
    int32_t result = 0;
    // A unit of time keeps a TIME as TIME and turns other types into TIMESTAMP; the date units do
    // the same for DATE. SQL_TSI_HOUR on a DATE therefore gives TIMESTAMP. No name is in both
    // lists, so the second loop does not overwrite the first.
    for (const char* u : time_units)
        if (name && string_compare(name, u) == 0) result = t == SQL_TYPE_TIME ? SQL_TYPE_TIME : SQL_TYPE_TIMESTAMP;
    for (const char* u : date_units)
        if (name && string_compare(name, u) == 0) result = t == SQL_TYPE_DATE ? SQL_TYPE_DATE : SQL_TYPE_TIMESTAMP;
    // Still 0 means that the name matched no unit, as the three possible results are not zero.
    if (!result)
        type_error(c, message_text("First argument to TIMESTAPADD must be a interval specifier not '%s'",
                                   name ? name : "")
                          .c_str());
    f->result_type = result;
    return result;
}

// The SQL-92 functions keep their arguments in operand fields and are checked by id. The rest are
// checked argument by argument against the words of their table entry, which also gives the result
// type.
int32_t function_type(FunctionNode* f, ValidationContext* c) {
    auto character = [&](Node* operand, const char* message) {
        if (!class_is(expression_type(operand, c), TYPE_CLASS_CHARACTER)) type_error(c, message);
    };
    auto number = [&](Node* operand, const char* message) {
        if (!class_is(expression_type(operand, c), TYPE_CLASS_NUMERIC)) type_error(c, message);
    };
    switch (f->id) {
    case FN_SQL92_CHARACTER_LENGTH:
        character(f->operand1, "argument to CHARACTER_LENGTH must be of type 'string'");
        return SQL_INTEGER;
    case FN_SQL92_OCTET_LENGTH:
        character(f->operand1, "argument to OCTET_LENGTH must be of type 'string'");
        return SQL_INTEGER;
    case FN_SQL92_POSITION:
        character(f->operand1, "first argument to POSITION must be of type 'string'");
        character(f->operand2, "second argument to POSITION must be of type 'string'");
        return SQL_INTEGER;
    case FN_SQL92_SUBSTRING:
        character(f->operand1, "first argument to SUBSTR must be of type 'string'");
        number(f->operand2, "second argument to SUBSTR must be of type 'number'");
        if (f->operand3) number(f->operand3, "third argument to SUBSTR must be of type 'number'");
        return SQL_VARCHAR;
    case FN_SQL92_TRIM:
        character(trimmed(f->operand1), "argument to TRIM must be of type 'string'");
        return SQL_VARCHAR;
    case FN_SQL92_BIT_LENGTH:
        // Without operand1 the call is handled by the table-driven check below, which reads the
        // argument list; LOWER and UPPER do the same.
        if (!f->operand1) break;
        character(f->operand1, "argument to BIT_LENGTH must be of type 'string'");
        return SQL_INTEGER;
    case FN_SQL92_LOWER:
    case FN_SQL92_UPPER:
        if (!f->operand1) break;
        character(f->operand1, f->id == FN_SQL92_LOWER ? "argument to LOWER must be of type 'string'"
                                                       : "argument to UPPER must be of type 'string'");
        return SQL_VARCHAR;
    case FN_ID_IFNULL: {
        const int32_t a = expression_type(list_at(f->args, 0), c);
        const int32_t b = expression_type(list_at(f->args, 1), c);
        if (!same_class(a, b)) type_error(c, "incompatible types across ISNULL()");
        // The result has the type of the first argument; the second only has to be of the same
        // class.
        return a;
    }
    default: break;
    }
    const ScalarFunction* entry = f->entry ? f->entry : function_entry(f->id);
    if (!entry) internal_error(c, "function without an entry");
    if (entry->id == FN_ID_TIMESTAMPADD) return timestampadd_type(f, c);
    // This runs before the loop, which skips keyword arguments and would not notice a wrong field.
    if (entry->id == FN_ID_EXTRACT && extract_field(f) < 0)
        type_error(c, "EXTRACT takes one of YEAR, MONTH, DAY, HOUR, MINUTE or SECOND, then FROM and a value");
    int32_t i = 0;
    for (ListElement* e = f->args ? ListFirst(f->args->list) : nullptr; e; e = ListNext(e), ++i) {
        // An argument past the table gets the word 0, which shares no bit with any type, so it is
        // refused unless it is a marker.
        const int32_t word = i < FN_MAX_ARGS ? entry->arg_classes[i] : 0;
        if (word == FN_KEYWORD || word == FN_NODE) continue;
        const int32_t t = expression_type(static_cast<Node*>(ListData(e)), c);
        if (t == PARAMETER) continue;
        if (t == NO_TYPE || !(class_bits(t) & word))
            type_error(c, message_text("argument %d to %s() invalid type", i + 1, entry->name).c_str());
    }
    return function_class_type(entry->result_class, f->args ? entry->arg_classes[0] : 0);
}

int32_t set_function_sql_type(SetFunctionNode* s, ValidationContext* c) {
    if (s->function < SF_COUNT || s->function > SF_LAST) return 0;
    int32_t result;
    // A count is an INTEGER whatever is counted, so the argument is not typed here.
    if (s->function == SF_COUNT || s->function == SF_COUNT_ALL) {
        result = SQL_INTEGER;
    } else {
        Node* argument = s->distinct && s->distinct_column ? node_cast<Node>(s->distinct_column) : s->argument;
        const int32_t t = argument ? expression_type(argument, c) : NO_TYPE;
        const int32_t cls = type_class(t);
        if (s->function == SF_SUM) {
            // A sum of integers of any width is a BIGINT: a total of INTEGER
            // values passes 2^31 long before their count does.
            if (is_exact_integer_type(t)) result = SQL_BIGINT;
            else if (cls == TYPE_CLASS_NUMERIC) result = promote_sql_types(SQL_INTEGER, t, OP_ADD);
            else if (cls == TYPE_CLASS_YEAR_MONTH || cls == TYPE_CLASS_DAY_TIME) result = t;
            else type_error(c, "SUM() requires numeric argument");
        } else if (s->function == SF_AVG) {
            // The mean of exact decimals stays exact, at their scale.
            if (t == SQL_NUMERIC || t == SQL_DECIMAL) result = t;
            else if (cls == TYPE_CLASS_NUMERIC) result = SQL_DOUBLE;
            else if (cls == TYPE_CLASS_YEAR_MONTH || cls == TYPE_CLASS_DAY_TIME) result = t;
            else type_error(c, "AVG() requires numeric argument");
        } else {
            // The remaining functions return the argument's type unchanged.
            result = t;
        }
    }
    // The result is stored in the node as well as returned.
    s->result_type = result;
    return result;
}

// A tested operand that is a parameter takes the type of what it is
// compared with: the sub-query's item, or the first typed value of a list.
int32_t in_type(InNode* n, ValidationContext* c) {
    const int32_t a = expression_type(n->operand, c);
    if (n->subquery) {
        const int32_t t = single_item_type(c, n->subquery, "IN ( sub_query ) degree not one");
        if (!same_class(a, t)) type_error(c, "type mismatch across IN predicate");
        // The source may be a select item rather than an expression; expression_type has a case
        // for that kind.
        if (a == PARAMETER) set_type_source(n->operand, node_cast<Node>(n->subquery->plan_query->select_items[0]));
        return PREDICATE;
    }
    // A long list's literals share a few types: each is checked against the
    // operand once.
    int32_t matched = PARAMETER;
    for (ListElement* e = n->values && n->values->list ? n->values->list->first : nullptr; e; e = e->next) {
        Node* value = static_cast<Node*>(e->data);
        // Literals are typed directly, without the dispatch of expression_type. A null element
        // goes the other way and gets NO_TYPE.
        const int32_t t =
            value && value->kind == NODE_VALUE ? literal_type(node_cast<Value>(value)) : expression_type(value, c);
        if (t == PARAMETER) {
            set_type_source(value, n->operand);
        } else {
            // matched starts as PARAMETER, which no type reaching this line equals, so the first
            // typed value is always checked. For 1, 2, 3 the class comparison runs once; a change
            // of type runs it again.
            if (t != matched) {
                if (!same_class(a, t)) type_error(c, "type mismatch across IN predicate");
                matched = t;
            }
            // Only the first typed value becomes the source, since a type_source already set is
            // kept. The kind is tested before the cast because PARAMETER is also the answer for
            // kinds that expression_type does not know.
            if (a == PARAMETER && n->operand && n->operand->kind == PN_PARAMETER &&
                !node_cast<ParamMarkerNode>(n->operand)->type_source)
                set_type_source(n->operand, value);
        }
    }
    return PREDICATE;
}

int32_t quantified_type(QuantifiedNode* n, ValidationContext* c) {
    const int32_t a = expression_type(n->operand, c);
    const int32_t t = single_item_type(c, n->subquery, "Quantified predicate, degree not one");
    if (!same_class(a, t)) type_error(c, "type mismatch across Quantified predicate");
    // As with IN, a marker on the left takes its type from the sub-query's single item.
    if (a == PARAMETER) set_type_source(n->operand, node_cast<Node>(n->subquery->plan_query->select_items[0]));
    return PREDICATE;
}

int32_t like_type(LikeNode* n, ValidationContext* c) {
    if (!class_is(expression_type(n->operand, c), TYPE_CLASS_CHARACTER))
        type_error(c, "LIKE only applies to 'string' expressions");
    // A marker as the tested operand can take its type from the pattern only if the pattern is not
    // a marker too.
    if (n->pattern && n->pattern->kind != PN_PARAMETER) set_type_source(n->operand, n->pattern);
    if (n->pattern && n->pattern->kind == PN_PARAMETER) {
        // Typing outside a query (a value of a data change) has no query
        // to carry the pattern; the executor then compiles it itself.
        Node* plan = c->current_plan;
        if (plan && plan->kind == PLAN_QUERY) {
            PlanQuery* q = node_cast<PlanQuery>(plan);
            // Both lists are searched before anything is appended, so typing the same LIKE twice
            // does not enter it twice.
            if (!list_contains(q->like_parameters, n)) q->like_parameters = append(c, q->like_parameters, n);
            if (!list_contains(q->parameters, n->pattern)) q->parameters = append(c, q->parameters, n->pattern);
        }
        set_type_source(n->pattern, n->operand);
    } else if (!n->compiled &&
               c->statement->connection->services.like_compile(n, c->statement->parse_memory, nullptr) != 0) {
        // A pattern that is no marker is compiled during typing, and a nonzero result means that
        // it failed. A node whose compiled field is already set is not compiled again.
        type_error(c, "error in LIKE expressions");
    }
    return PREDICATE;
}

} // namespace

int32_t expression_type(Node* node, ValidationContext* c) {
    // A missing node is NO_TYPE and not PARAMETER, so it is not mistaken for a marker that fits
    // everything.
    if (!node) return NO_TYPE;
    switch (node->kind) {
    case PLAN_SELECT_ITEM: return item_type(node_cast<PlanSelectItem>(node), c);
    case PN_COLUMN_REF: return column_type(node_cast<ColumnRefNode>(node), c);
    case PN_CAST: {
        CastNode* cast = node_cast<CastNode>(node);
        const int32_t from = cast->operand ? expression_type(cast->operand, c) : PARAMETER;
        const int32_t to = cast->target ? cast->target->sql_type : NO_TYPE;
        // A marker, a source without a type and a condition are not put to cast_allowed. Whatever
        // the source, the CAST has its target's type.
        if (from != PARAMETER && from != NO_TYPE && from != PREDICATE && !cast_allowed(from, to))
            type_error(c, message_text("CAST from SQL type %d to SQL type %d is not supported", from, to).c_str());
        return to;
    }
    case PN_FUNCTION: return function_type(node_cast<FunctionNode>(node), c);
    case PN_SET_FUNCTION: return set_function_sql_type(node_cast<SetFunctionNode>(node), c);
    case PN_EXISTS:
    case PN_IS_NULL: return PREDICATE;
    case PN_LIKE: return like_type(node_cast<LikeNode>(node), c);
    case PN_IN: return in_type(node_cast<InNode>(node), c);
    case PN_QUANTIFIED: return quantified_type(node_cast<QuantifiedNode>(node), c);
    case PN_OPERATOR: return operator_type(node_cast<OperatorNode>(node), c);
    case PN_CASE: return case_type(node_cast<CaseNode>(node), c);
    case PN_NULLIF: return nullif_type(node_cast<NullIfNode>(node), c);
    case PN_COALESCE: return coalesce_type(node_cast<CoalesceNode>(node), c);
    case NODE_VALUE: return literal_type(node_cast<Value>(node));
    // Parameter markers have no case of their own and are answered here, together with the kinds
    // not listed above.
    default: return PARAMETER;
    }
}

// The tests run from the broadest permission to the narrowest: text when the caller allows it for
// any column, then equal classes, then the CAST matrix for what is left.
bool value_fits(int32_t value_type, int32_t column_type, bool text_fits) {
    if (text_fits && type_class(value_type) == TYPE_CLASS_CHARACTER) return true;
    // Two types without a class would compare as equal, so TYPE_CLASS_NONE is ruled out first and
    // such a pair is left to check_cast.
    if (type_class(value_type) != TYPE_CLASS_NONE && type_class(value_type) == type_class(column_type)) return true;
    return check_cast(value_type, column_type) != 0;
}
