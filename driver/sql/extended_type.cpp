// The typing of declared types, literals, function calls, set functions,
// CASE and expressions.
#include "extended_type.h"
#include "typepromotion.h"
#include "plan.h"
#include "functions.h"
#include "handle_records.h"
#include "dal.h"

#include <sqlext.h>

#include <climits>
#include <cstring>
#include <memory>

namespace {

// Lengths worked out from declared sizes and literals can exceed what an
// int32 holds (REPEAT('x', 3000000000)) or fall below zero (SPACE(-5)).
int32_t clamp_length(int64_t n) {
    // REPEAT and SPACE counts come straight from the statement, so SPACE(-5) arrives here as -5
    // and becomes a length of 0.
    if (n < 0) return 0;
    // The comparison is made in 64 bits, before the narrowing cast below: 3000000000 becomes
    // 2147483647 instead of wrapping to a negative length.
    if (n > INT32_MAX) return INT32_MAX;
    return static_cast<int32_t>(n);
}

// A character or binary type's other sizes follow from its length.
void set_length(TypeInfo* out, int64_t octets, int64_t display) {
    // Both sizes are stored before apply_type_sizes runs, since that call is handed nothing but
    // the record. Other classes get just these two fields.
    out->octet_length = clamp_length(octets);
    out->display_size = clamp_length(display);
    if (type_class(out->sql_type) == TYPE_CLASS_CHARACTER || type_class(out->sql_type) == TYPE_CLASS_BINARY)
        apply_type_sizes(out);
}

// Answers null both for a missing node and for one that is not a literal, so callers need a single
// test.
const Value* literal_of(const Node* node) {
    return node && node->kind == PN_VALUE ? node_cast<Value>(node) : nullptr;
}

// The whole-number value of a numeric literal (REPEAT's count, SPACE's
// length); false when the node is no such literal.
bool literal_count(const Node* node, int64_t* out) {
    const Value* v = literal_of(node);
    // A NULL literal carries a type but no usable number, so it counts as no literal and *out is
    // left alone.
    if (!v || v->null_indicator) return false;
    switch (v->type) {
    case VT_INTEGER:
    case VT_BIT: *out = v->data.integer; return true;
    case VT_BIGINT: *out = v->data.bigint; return true;
    case VT_DOUBLE: {
        double d = v->data.dbl;
        // NaN is the one value unequal to itself. It has to be turned away here because it would
        // pass both range tests below and reach a cast whose result is undefined.
        if (d != d) return false;
        *out = d >= 9.0e18 ? INT64_MAX : d <= -9.0e18 ? -INT64_MAX : static_cast<int64_t>(d);
        return true;
    }
    // The ODBC numeric structure holds an unsigned magnitude of sixteen bytes, a decimal scale and
    // a separate sign, so the whole number is rebuilt in 128 bits and only narrowed at the end.
    case VT_NUMERIC: {
        const SQL_NUMERIC_STRUCT& n = v->data.numeric;
        unsigned __int128 magnitude = 0;
        // The bytes are stored least significant first, so the loop starts from the last one. With
        // val[0] = 0x39 and val[1] = 0x30, the magnitude becomes 0x3039, which is 12345.
        for (int i = SQL_MAX_NUMERIC_LEN - 1; i >= 0; --i) magnitude = (magnitude << 8) | n.val[i];
        // Each step drops one decimal digit, so the fraction is cut off, not rounded: 12345 with
        // scale 2 is 123.45 and gives 123. The loop stops early once nothing is left.
        for (int s = n.scale; s > 0 && magnitude; --s) magnitude /= 10;
        constexpr unsigned __int128 limit = INT64_MAX;
        // A negative scale adds zeros instead. Testing against the limit before each
        // multiplication keeps the magnitude at no more than ten times INT64_MAX, which 128 bits
        // hold easily.
        for (int s = n.scale; s < 0 && magnitude && magnitude <= limit; ++s) magnitude *= 10;
        // Saturating at INT64_MAX also keeps the negation below in range, because -INT64_MAX is
        // representable. In this structure a sign of 0 means negative and 1 positive.
        int64_t whole = magnitude > limit ? INT64_MAX : static_cast<int64_t>(magnitude);
        *out = n.sign == 0 ? -whole : whole;
        return true;
    }
    default: return false;
    }
}

// Positions count from 0, and the list is walked from its head on each call.
Node* list_element(const ListNode* list, int index) {
    if (!list) return nullptr;
    ListElement* e = ListFirst(list->list);
    for (int i = 0; e && i < index; ++i) e = ListNext(e);
    return static_cast<Node*>(ListData(e));
}

// The type of an operand, from a zeroed record, so that what the catalogue
// cannot type shows as type 0. The record is on the heap: typing recurses
// through nested calls and operators, and a record of a third of a kilobyte
// in every frame would let a few hundred levels exhaust a thread's stack.
std::unique_ptr<TypeInfo> operand_type(const Node* node, ValidationContext* context) {
    std::unique_ptr<TypeInfo> t(new TypeInfo{});
    // A missing argument leaves the zeroed record as it is, so it shows as type 0 and adds nothing
    // to a length computed from it.
    if (node) expression_type_info(node, context, t.get());
    return t;
}

bool uses_odbc3(ValidationContext* context) {
    // The pointers are tested from the outside in, so the version is read only when the whole
    // chain exists. A break anywhere in it counts as ODBC 3.
    if (!context || !context->statement || !context->statement->environment) return true;
    return context->statement->environment->odbc_version >= static_cast<int32_t>(SQL_OV_ODBC3);
}

// ODBC 2 and ODBC 3 give dates, times and timestamps different codes (a date is 9 in the former
// and 91 in the latter), so the code must suit the version the application declared.
void datetime_literal(int32_t odbc3_type, int32_t odbc2_type, ValidationContext* context, TypeInfo* out) {
    type_info_for_sql_type(out, uses_odbc3(context) ? odbc3_type : odbc2_type);
}

// Text, binary and numeric literals take their sizes from the value itself, while the others keep
// what the catalogue gives for the type. A kind not listed leaves out untouched, which
// operand_type's callers see as type 0.
void literal_type(const Value* v, ValidationContext* context, TypeInfo* out) {
    switch (v->type) {
    case VT_INTEGER:
    case VT_IDENTITY: type_info_for_sql_type(out, SQL_INTEGER); break;
    case VT_DOUBLE: type_info_for_sql_type(out, SQL_DOUBLE); break;
    case VT_STRING:
        // The literal's own length replaces the catalogue's, but only if the catalogue knew the
        // type: 'abc' is a CHAR of 3 octets and 3 display positions.
        if (type_info_for_sql_type(out, SQL_CHAR) == 0) set_length(out, v->length, v->length);
        break;
    case VT_BIT: type_info_for_sql_type(out, SQL_BIT); break;
    case VT_BINARY:
        // Each octet is displayed as two hexadecimal digits, so 4 octets need 8 positions.
        // Widening before the doubling keeps a very long literal from overflowing before
        // clamp_length sees it.
        if (type_info_for_sql_type(out, SQL_BINARY) == 0) set_length(out, v->length, 2 * int64_t{v->length});
        break;
    case VT_DATE:
    case VT_CURRENT_DATE: datetime_literal(SQL_TYPE_DATE, SQL_DATE, context, out); break;
    case VT_TIME:
    case VT_CURRENT_TIME: datetime_literal(SQL_TYPE_TIME, SQL_TIME, context, out); break;
    case VT_TIMESTAMP:
    case VT_CURRENT_TIMESTAMP: datetime_literal(SQL_TYPE_TIMESTAMP, SQL_TIMESTAMP, context, out); break;
    case VT_NUMERIC:
        if (type_info_for_sql_type(out, SQL_NUMERIC) == 0) {
            // Precision and scale must be in the record before apply_type_sizes is called, as it
            // receives nothing else to work from.
            out->precision = v->precision;
            out->scale = v->scale;
            apply_type_sizes(out);
        }
        break;
    case VT_INTERVAL_YM:
    case VT_INTERVAL_DS: interval_value_type(v, out); break;
    case VT_USER: type_info_for_sql_type(out, SQL_CHAR); break;
    default: break;
    }
}

void select_item_type(const PlanSelectItem* item, ValidationContext* context, TypeInfo* out) {
    // An item already typed is answered from its stored record. Otherwise the expression behind
    // its column is typed afresh, and the result is not stored back in the item.
    if (item->typed) *out = item->type;
    else if (item->column && item->column->expr) expression_type_info(item->column->expr, context, out);
}

void column_ref_type(const ColumnRefNode* ref, ValidationContext* context, TypeInfo* out) {
    // The sources are tried in order of how much they know: a catalogue column gives its complete
    // record, a select item its stored or derived one, and a source query just a type code.
    if (ref->column_entry) {
        *out = ref->column_entry->type;
    } else if (ref->select_item) {
        select_item_type(ref->select_item, context, out);
    } else if (const PlanQuery* query = ref->source_query) {
        // A derived table's or join operand's output column; a position the
        // query does not have names nothing.
        int32_t position = ref->column_position;
        // Only the type code is taken from the query's item here, so length, precision and scale
        // are the catalogue's defaults for that type.
        if (query->select_items && position >= 0 && position < query->select_count &&
            query->select_items[position])
            type_info_for_sql_type(out, query->select_items[position]->sql_type);
    }
}

void operator_type(const OperatorNode* node, ValidationContext* context, TypeInfo* out) {
    // Nodes of any other operator class are not typed here and leave the caller's record as it
    // was.
    if (node->op_class != OPC_BINARY) return;
    switch (node->op) {
    case OP_ADD:
    case OP_SUBTRACT:
    case OP_MULTIPLY:
    case OP_DIVIDE:
    case OP_CONCAT: {
        // The operands' records live on the heap: with two records in every
        // frame, a chain of operators would cost most of a kilobyte of the
        // caller's stack per operator.
        std::unique_ptr<TypeInfo[]> operands(new TypeInfo[2]{});
        TypeInfo& right = operands[0];
        TypeInfo& left = operands[1];
        if (node->right) expression_type_info(node->right, context, &right);
        if (node->left) expression_type_info(node->left, context, &left);
        // Arithmetic leaves the result entirely to promote_type_info. Concatenation picks one
        // operand's record as its base: the right one if it is VARCHAR or LONGVARCHAR, otherwise
        // the left, so CHAR followed by VARCHAR gives VARCHAR.
        if (node->op != OP_CONCAT) {
            promote_type_info(&right, &left, node->op, out);
            break;
        }
        *out = (right.sql_type == SQL_VARCHAR || right.sql_type == SQL_LONGVARCHAR) ? right : left;
        // The sums are taken from the two operand records, not from out, which by now is a copy of
        // one of them. CHAR(5) joined to VARCHAR(10) gives 15. Widening first lets two lengths of
        // 2000000000 add up to 4000000000 and then be clamped.
        set_length(out, int64_t{left.octet_length} + right.octet_length,
                   int64_t{left.display_size} + right.display_size);
        break;
    }
    // The sign does not change the type, so the operand, held on the right, supplies the whole
    // record.
    case OP_NEGATE:
        if (node->right) expression_type_info(node->right, context, out);
        break;
    default: break;
    }
}

// A LONGVARCHAR argument is taken as 255 octets, so that its own, possibly huge, length does not
// become the length of a VARCHAR result.
int32_t first_octets_or_255(const TypeInfo& t) { return t.sql_type == SQL_LONGVARCHAR ? 255 : t.octet_length; }

int64_t sum_or_255(const TypeInfo& a, const TypeInfo& b) {
    // One LONGVARCHAR operand is enough to fix the total at 255. The other operand's length is
    // then not added.
    if (a.sql_type == SQL_LONGVARCHAR || b.sql_type == SQL_LONGVARCHAR) return 255;
    return int64_t{a.octet_length} + b.octet_length;
}

// A VARCHAR result, with the length of its own that some functions give.
void varchar_result(const FunctionNode* node, ValidationContext* context, TypeInfo* out) {
    if (type_info_for_sql_type(out, SQL_VARCHAR) != 0) return;
    auto arg = [&](int i) { return list_element(node->args, i); };
    // While sized stays true the computed length replaces the catalogue's VARCHAR length. A case
    // that cannot work out a length must clear it, or the starting value of 255 would be stored as
    // if it had been derived.
    bool sized = true;
    int64_t length = 255;
    int64_t count = 0;
    switch (node->id) {
    // The temporary records live until the end of the full expression, so the references passed to
    // sum_or_255 stay valid while it runs. Arguments of 10 and 20 octets give 30.
    case FN_ID_CONCAT: length = sum_or_255(*operand_type(arg(0), context), *operand_type(arg(1), context)); break;
    // The string is argument 0 and the text put into it is argument 3. Their sum covers the
    // longest case, where nothing is deleted.
    case FN_ID_INSERT: length = sum_or_255(*operand_type(arg(0), context), *operand_type(arg(3), context)); break;
    case FN_ID_DATABASE:
    case FN_ID_DAYNAME:
    case FN_ID_MONTHNAME:
    case FN_ID_USER: length = 64; break;
    case FN_ID_LCASE:
    case FN_ID_LEFT:
    case FN_ID_LTRIM:
    case FN_ID_RTRIM:
    case FN_ID_SUBSTRING:
    // None of these functions lengthens its string, so the first argument's length is an upper
    // bound. The start and count arguments are not used to narrow it.
    case FN_ID_UCASE: length = first_octets_or_255(*operand_type(arg(0), context)); break;
    case FN_ID_REPEAT:
        // The assignment inside the condition is intended. A count that is a column or an
        // expression cannot be known at this point, so the catalogue's length stands.
        if ((sized = literal_count(arg(1), &count))) {
            int64_t each = operand_type(arg(0), context)->octet_length;
            // Testing each here also protects the next line, which divides by it. That division
            // checks for overflow before multiplying: with each = 1 and count = 3000000000 the
            // result is INT32_MAX, while each = 2 and count = 3 gives 6.
            if (count <= 0 || each <= 0) length = 0;
            else length = count > INT32_MAX / each ? int64_t{INT32_MAX} : each * count;
        }
        break;
    case FN_ID_SPACE:
        // A negative or oversized count goes through as it is, because set_length clamps it:
        // SPACE(10) gives 10 and SPACE(-5) gives 0.
        if ((sized = literal_count(arg(0), &count))) length = count;
        break;
    // A SOUNDEX code has four characters, whatever the length of the argument.
    case FN_ID_SOUNDEX: length = 4; break;
    // Functions such as REPLACE, FORMAT and STR have no simple bound on their length and keep the
    // catalogue's.
    default: sized = false; break;
    }
    if (sized) set_length(out, length, length);
}

// The operand can sit in three places: inside a TRIM node, directly in operand1, or as the first
// entry of args. The argument list is consulted only when operand1 is empty, so a TRIM without a
// source yields null.
const Node* string_operand(const FunctionNode* node) {
    const Node* operand = node->operand1;
    if (operand && operand->kind == PN_TRIM) return node_cast<TrimNode>(operand)->source;
    if (!operand) operand = list_element(node->args, 0);
    return operand;
}

} // namespace

void data_type_info(const DataTypeNode* node, TypeInfo* out) {
    // The catalogue's defaults are loaded first, and the cases below then overwrite only what the
    // declaration states. A type unknown to the catalogue ends the work here.
    if (!node || type_info_for_sql_type(out, node->sql_type) != 0) return;
    const int64_t length = node->length;
    const int64_t fraction = node->fraction;
    const PrecisionNode* clause = node->precision;
    switch (node->sql_type) {
    case SQL_CHAR:
    case SQL_WCHAR:
        // CHAR without a length keeps the catalogue's default. The varying types below store the
        // node's length whatever it is, including zero.
        if (length) set_length(out, length, length);
        break;
    case SQL_VARCHAR:
    case SQL_WVARCHAR: set_length(out, length, length); break;
    case SQL_BINARY:
        // The display size counts two hexadecimal digits per octet, so BINARY(16) displays in 32
        // positions.
        if (length) set_length(out, length, 2 * length);
        break;
    case SQL_VARBINARY: set_length(out, length, 2 * length); break;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        if (clause) {
            out->precision = clause->precision;
            out->scale = clause->scale;
            apply_type_sizes(out);
        }
        break;
    case SQL_FLOAT:
        // For FLOAT the declared number is a precision, not a size in octets, so only that field
        // changes.
        if (length) out->precision = node->length;
        break;
    case SQL_TIME:
    case SQL_TYPE_TIME:
        if (length) {
            // Eight positions for hh:mm:ss and one for the decimal point, plus the fraction
            // digits: TIME(3) needs 12, as in 12:34:56.789.
            out->display_size = clamp_length(length + 9);
            out->precision = node->length;
        }
        break;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
        if (length) {
            // Nineteen positions for the date and time and one for the decimal point, plus the
            // fraction digits: TIMESTAMP(3) needs 23.
            out->display_size = clamp_length(length + 20);
            out->precision = node->length;
        }
        break;
    case SQL_INTERVAL_SECOND:
        // SECOND brings both of its digit counts in a precision clause, whereas the interval types
        // below use the node's length and fraction fields. A zero in either place keeps the
        // catalogue's default.
        if (clause) {
            set_length(out, clause->precision, clause->precision);
            if (clause->precision) out->interval_precision = clause->precision;
            if (clause->scale) out->scale = clause->scale;
        }
        break;
    case SQL_INTERVAL_DAY_TO_SECOND:
    case SQL_INTERVAL_HOUR_TO_SECOND:
    case SQL_INTERVAL_MINUTE_TO_SECOND:
        if (length) out->interval_precision = node->length;
        if (fraction) out->scale = node->fraction;
        break;
    case SQL_INTERVAL_YEAR:
    case SQL_INTERVAL_MONTH:
    case SQL_INTERVAL_DAY:
    case SQL_INTERVAL_HOUR:
    case SQL_INTERVAL_MINUTE:
    case SQL_INTERVAL_YEAR_TO_MONTH:
    case SQL_INTERVAL_DAY_TO_HOUR:
    case SQL_INTERVAL_DAY_TO_MINUTE:
    case SQL_INTERVAL_HOUR_TO_MINUTE:
        if (length) out->interval_precision = node->length;
        break;
    default: break;
    }
}

void interval_value_type(const Value* value, TypeInfo* out) {
    if (!value) return;
    const int32_t code = value->data.interval.interval_type;
    // In ODBC an interval's SQL type code is 100 plus its SQL_IS_ code, so SQL_IS_SECOND, 6,
    // becomes SQL_INTERVAL_SECOND, 106. The codes run from 1 to 13.
    if (type_info_for_sql_type(out, 100 + code) != 0 || code < 1 || code > 13) return;
    const int64_t p = value->leading_precision;
    const int64_t f = value->seconds_precision;
    int64_t display = p;
    switch (code) {
    // A fraction costs its digits plus one position for the decimal point: 2 leading and 6
    // fraction digits display in 9 positions.
    case SQL_IS_SECOND: display = f ? f + p + 1 : p; break;
    case SQL_IS_YEAR_TO_MONTH:
    case SQL_IS_DAY_TO_HOUR:
    // Each further field adds a separator and two digits, that is 3 positions, so a leading
    // precision of 2 gives 5. DAY TO MINUTE adds two such fields and DAY TO SECOND three.
    case SQL_IS_HOUR_TO_MINUTE: display = p + 3; break;
    case SQL_IS_DAY_TO_MINUTE: display = p + 6; break;
    case SQL_IS_DAY_TO_SECOND: display = f ? f + p + 10 : p + 9; break;
    case SQL_IS_HOUR_TO_SECOND: display = f ? f + p + 7 : p + 6; break;
    case SQL_IS_MINUTE_TO_SECOND: display = f ? f + p + 4 : p + 3; break;
    // Single-field intervals other than SECOND display just their leading digits, the value
    // display started with.
    default: break;
    }
    out->display_size = clamp_length(display);
}

void function_result_type(const FunctionNode* node, ValidationContext* context, TypeInfo* out) {
    if (!node) return;
    switch (node->id) {
    // These functions are settled by id before the table entry is looked at, since their result
    // follows an operand or is a plain INTEGER. IFNULL takes the first argument's type and does
    // not look at the second.
    case FN_ID_IFNULL:
        if (Node* first = list_element(node->args, 0)) expression_type_info(first, context, out);
        return;
    case FN_SQL92_UPPER:
    case FN_SQL92_LOWER:
    case FN_SQL92_TRIM: {
        const Node* operand = string_operand(node);
        if (!operand) return;
        expression_type_info(operand, context, out);
        // A LONGVARCHAR operand is turned into VARCHAR of 255. Any other operand type passes
        // through with its own length.
        if (out->sql_type == SQL_LONGVARCHAR && type_info_for_sql_type(out, SQL_VARCHAR) == 0)
            set_length(out, 255, 255);
        return;
    }
    case FN_SQL92_SUBSTRING:
        // The operand's length is kept as an upper bound; the start and count are not examined.
        if (const Node* operand = string_operand(node)) expression_type_info(operand, context, out);
        return;
    case FN_SQL92_BIT_LENGTH:
    case FN_SQL92_POSITION:
    case FN_SQL92_OCTET_LENGTH:
    case FN_SQL92_CHARACTER_LENGTH: type_info_for_sql_type(out, SQL_INTEGER); return;
    default: break;
    }
    const ScalarFunction* entry = node->entry;
    if (!entry) return;
    // Typing decides whether TIMESTAMPADD gives a DATE, a TIME or a
    // TIMESTAMP; the shared entry only says TIMESTAMP.
    if (entry->id == FN_ID_TIMESTAMPADD && node->result_type) {
        type_info_for_sql_type(out, node->result_type);
        return;
    }
    const int32_t result_class = entry->result_class;
    // FN_NODE is a flag added to a result class, so it is masked off to find the class and tested
    // separately below. ABS, listed as FN_DOUBLE | FN_NODE, arrives at the FN_DOUBLE case.
    switch (result_class & ~FN_NODE) {
    case FN_CHAR: varchar_result(node, context, out); break;
    case FN_INTEGER: type_info_for_sql_type(out, SQL_INTEGER); break;
    case FN_CHAR1: type_info_for_sql_type(out, SQL_CHAR); break;
    case FN_DOUBLE: {
        int32_t type = SQL_DOUBLE;
        // The flag lets the first argument influence the result: ABS of a DECIMAL gives NUMERIC,
        // with the catalogue's precision and scale, while ABS of an INTEGER still gives DOUBLE.
        if (result_class & FN_NODE) {
            int32_t first = operand_type(list_element(node->args, 0), context)->sql_type;
            if (first == SQL_NUMERIC || first == SQL_DECIMAL) type = SQL_NUMERIC;
        }
        type_info_for_sql_type(out, type);
        break;
    }
    case FN_DATE: type_info_for_sql_type(out, SQL_TYPE_DATE); break;
    case FN_TIME: type_info_for_sql_type(out, SQL_TYPE_TIME); break;
    case FN_TIMESTAMP: type_info_for_sql_type(out, SQL_TYPE_TIMESTAMP); break;
    default: break;
    }
}

void set_function_type(SetFunctionNode* node, ValidationContext* context, TypeInfo* out) {
    if (!node) return;
    // With DISTINCT the values may come from a separate column node, which then takes the
    // argument's place in all the typing below.
    const Node* argument = node->distinct && node->distinct_column
                               ? node_cast<Node>(node->distinct_column)
                               : node->argument;
    const int32_t argument_type = argument ? operand_type(argument, context)->sql_type : 0;
    const bool decimal = argument_type == SQL_NUMERIC || argument_type == SQL_DECIMAL;
    switch (node->function) {
    case SF_COUNT:
    case SF_COUNT_ALL: type_info_for_sql_type(out, SQL_INTEGER); break;
    case SF_SUM:
    case SF_AVG: {
        // A total of integers can outgrow its argument's type, so SUM is widened to BIGINT. AVG
        // over the same integers falls through to the DOUBLE case.
        if (node->function == SF_SUM && is_exact_integer_type(argument_type)) {
            type_info_for_sql_type(out, SQL_BIGINT);
        } else if (decimal) {
            // The argument's scale, and room for the total's digits.
            expression_type_info(argument, context, out);
            // The precision is raised only after the argument's record has been copied in, as the
            // copy would overwrite it, and before the sizes are recomputed from it.
            out->precision = 38;
            apply_type_sizes(out);
        } else if (node->function == SF_AVG && type_class(argument_type) == TYPE_CLASS_NUMERIC) {
            type_info_for_sql_type(out, SQL_DOUBLE);
        } else if (argument) {
            expression_type_info(argument, context, out);
        }
        break;
    }
    default:
        // The remaining set functions keep the argument's own type and sizes.
        if (argument) expression_type_info(argument, context, out);
        break;
    }
    // The result's length and scale are copied into the node's run-time state, which is why the
    // node is not const. The scale is marked as set only for SUM and AVG over NUMERIC or DECIMAL.
    // out must already be complete here.
    if (node->state) {
        node->state->length = out->octet_length;
        node->state->result_scale = out->scale;
        node->state->result_scale_set = decimal && (node->function == SF_SUM || node->function == SF_AVG);
    }
}

void case_result_type(const CaseNode* node, ValidationContext* context, TypeInfo* out) {
    if (!node || !node->whens) return;
    const WhenNode* first = node_cast<WhenNode>(ListData(ListFirst(node->whens->list)));
    if (!first || !first->result) return;
    // The first WHEN's result alone decides the type. Later branches and ELSE can change the
    // length but not the type.
    expression_type_info(first->result, context, out);
    switch (out->sql_type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_BINARY:
    case SQL_VARBINARY: {
        // The longest branch decides the length, so that none is cut short: results of 2, 4 and 3
        // octets give 4. The first branch is measured again in the loop, and a branch that cannot
        // be typed counts as 0.
        int32_t longest = 0;
        for (ListElement* e = ListFirst(node->whens->list); e; e = ListNext(e)) {
            const WhenNode* when = node_cast<WhenNode>(ListData(e));
            if (when && when->result) {
                int32_t n = operand_type(when->result, context)->octet_length;
                if (n > longest) longest = n;
            }
        }
        if (node->else_result) {
            int32_t n = operand_type(node->else_result, context)->octet_length;
            if (n > longest) longest = n;
        }
        out->octet_length = longest;
        out->display_size = longest;
        break;
    }
    default: break;
    }
}

void expression_type_info(const Node* expression, ValidationContext* context, TypeInfo* out) {
    if (!expression || !out) return;
    // The other typing functions call back into this one for their operands, so recursion is as
    // deep as the expression is nested. Node kinds not listed leave out as the caller set it.
    switch (expression->kind) {
    case PN_COLUMN_REF: column_ref_type(node_cast<ColumnRefNode>(expression), context, out); break;
    case PN_CAST: data_type_info(node_cast<CastNode>(expression)->target, out); break;
    case PN_FUNCTION:
        function_result_type(node_cast<FunctionNode>(expression), context, out);
        break;
    case PN_SET_FUNCTION:
        // The const is cast away because set_function_type writes to the node's state. Typing an
        // expression that contains a set function therefore has a side effect, even though the
        // expression is passed as const.
        set_function_type(node_cast<SetFunctionNode>(const_cast<Node*>(expression)), context, out);
        break;
    case PN_CASE: case_result_type(node_cast<CaseNode>(expression), context, out); break;
    case PN_NULLIF:
        expression_type_info(node_cast<NullIfNode>(expression)->first, context, out);
        break;
    case PN_COALESCE:
        // Only the first argument is examined, as with NULLIF above; the others influence neither
        // type nor length.
        expression_type_info(list_element(node_cast<CoalesceNode>(expression)->args, 0), context,
                             out);
        break;
    case PN_OPERATOR: operator_type(node_cast<OperatorNode>(expression), context, out); break;
    case PN_VALUE: literal_type(node_cast<Value>(expression), context, out); break;
    case PLAN_SELECT_ITEM:
        select_item_type(node_cast<PlanSelectItem>(expression), context, out);
        break;
    default: break;
    }
}

int set_desc_concise_type(int32_t type, DescriptorRecord* record, int32_t) {
    // Setting the type the record already has changes nothing, so a precision or scale set since
    // then survives. The resets below happen only on a real change.
    if (!record || record->concise_type == type) return 0;
    record->concise_type = static_cast<int16_t>(type);
    switch (type) {
    case SQL_CHAR:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_DOUBLE:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
    case SQL_BIGINT:
    case SQL_TINYINT:
    case SQL_BIT:
    // Only C codes with values of their own appear here. SQL_C_CHAR, SQL_C_LONG and the like equal
    // their SQL counterparts above, and a second label with the same value would not compile.
    case SQL_C_SSHORT:
    case SQL_C_SLONG:
    case SQL_C_USHORT:
    case SQL_C_ULONG:
    case SQL_C_SBIGINT:
    case SQL_C_STINYINT:
    case SQL_C_UBIGINT:
    case SQL_C_UTINYINT:
        record->type = static_cast<int16_t>(type);
        record->length = 1;
        record->datetime_interval_code = 0;
        record->precision = 0;
        break;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        record->type = static_cast<int16_t>(type);
        record->datetime_interval_code = 0;
        record->scale = 0;
        // Length is left as it was; only precision and scale go back to defaults for exact
        // numerics.
        record->precision = 15;
        break;
    case SQL_FLOAT:
    case SQL_REAL:
        record->type = static_cast<int16_t>(type);
        record->datetime_interval_code = 0;
        record->precision = 9;
        break;
    case SQL_DATE:
    case SQL_TYPE_DATE:
        // Datetime types are split in two: type holds the general SQL_DATETIME and the interval
        // code says which kind. SQL_TYPE_DATE, 91, becomes 9 with code 1, while concise_type keeps
        // 91.
        record->type = SQL_DATETIME;
        record->datetime_interval_code = SQL_CODE_DATE;
        break;
    case SQL_TIME:
    case SQL_TYPE_TIME:
        record->type = SQL_DATETIME;
        record->datetime_interval_code = SQL_CODE_TIME;
        break;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
        record->type = SQL_DATETIME;
        record->datetime_interval_code = SQL_CODE_TIMESTAMP;
        break;
    case SQL_C_DEFAULT: record->type = SQL_C_DEFAULT; break;
    default:
        // Interval types are split the same way. The codes run without gaps from 101 to 113, so
        // subtracting 100 gives the subcode: DAY TO SECOND, 110, becomes SQL_INTERVAL with code
        // 10.
        if (type >= SQL_INTERVAL_YEAR && type <= SQL_INTERVAL_MINUTE_TO_SECOND) {
            record->type = SQL_INTERVAL;
            record->datetime_interval_code = static_cast<int16_t>(type - 100);
        } else {
            record->type = static_cast<int16_t>(type);
            record->datetime_interval_code = 0;
        }
        break;
    }
    return 0;
}

Value* cast_to_type_info(Value* value, const TypeInfo* type, Statement* statement) {
    if (!value || !type || !statement || !statement->connection) return nullptr;
    // The clause and the target node live in this frame and are passed by address, so they are
    // valid only while cast_value runs.
    PrecisionNode clause{PN_PRECISION, type->precision, type->scale};
    DataTypeNode target{};
    target.kind = PN_DATA_TYPE;
    target.sql_type = type->sql_type;
    // The length is the type's octet length. Fields not assigned here, such as fraction, are zero
    // from the initialisation above.
    target.length = type->octet_length;
    target.precision = &clause;
    return statement->connection->services.cast_value(value, &target, statement);
}
