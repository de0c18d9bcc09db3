// The post-order walk over expression trees that the validators, the
// optimiser and the statement rewrites share, and the measuring sink of the
// SQL printer.
#include "execute.h"
#include "functions.h"

#include <cstring>

namespace {

// Walks an expression tree depth first, handing the operands of a node to the visitor before the
// node itself, with one opaque context passed through to each call. Lists of arguments, values and
// WHEN branches go through the list helper, which calls back into the main walk, and a null node
// or list ends that branch quietly. Subqueries are not entered: only the operand beside them is
// walked. The text-measuring function at the end stands apart and adds up piece lengths.
void walk_list(const ListNode* list, traverse_visitor visitor, void* context) {
    if (!list) return;
    for (ListElement* e = ListFirst(list->list); e; e = ListNext(e))
        traverse_tree(static_cast<Node*>(ListData(e)), visitor, context);
}

// Keyword arguments (a TIMESTAMPADD interval name, an EXTRACT field) are
// words of the call, not expressions.
bool is_keyword_argument(const ScalarFunction* entry, int32_t index) {
    // The index is checked against both bounds before arg_classes is read. A call without an
    // entry, or an argument past the declared ones, counts as an expression and is walked.
    return entry && index < entry->arg_count && index < FN_MAX_ARGS && (entry->arg_classes[index] & FN_KEYWORD);
}

} // namespace

void traverse_tree(Node* node, traverse_visitor visitor, void* context) {
    if (!node) return;
    switch (node->kind) {
    case PN_CAST:
        traverse_tree(reinterpret_cast<CastNode*>(node)->operand, visitor, context);
        break;
    case PN_FUNCTION: {
        FunctionNode* f = reinterpret_cast<FunctionNode*>(node);
        traverse_tree(f->operand1, visitor, context);
        traverse_tree(f->operand2, visitor, context);
        traverse_tree(f->operand3, visitor, context);
        if (f->args) {
            int32_t i = 0;
            for (ListElement* e = ListFirst(f->args->list); e; e = ListNext(e), ++i)
                if (!is_keyword_argument(f->entry, i)) traverse_tree(static_cast<Node*>(ListData(e)), visitor, context);
        }
        break;
    }
    case PN_SET_FUNCTION: {
        SetFunctionNode* s = reinterpret_cast<SetFunctionNode*>(node);
        // With DISTINCT the visitor gets distinct_column directly, without a descent into it, and
        // the argument is not walked.
        if (s->distinct) {
            if (s->distinct_column) visitor(reinterpret_cast<Node*>(s->distinct_column), context);
        } else {
            traverse_tree(s->argument, visitor, context);
        }
        break;
    }
    case PN_TRIM:
        traverse_tree(reinterpret_cast<TrimNode*>(node)->source, visitor, context);
        break;
    case PN_LIKE:
        traverse_tree(reinterpret_cast<LikeNode*>(node)->operand, visitor, context);
        break;
    case PN_IS_NULL:
        traverse_tree(reinterpret_cast<IsNullNode*>(node)->operand, visitor, context);
        break;
    case PN_QUANTIFIED:
        traverse_tree(reinterpret_cast<QuantifiedNode*>(node)->operand, visitor, context);
        break;
    case PN_IN: {
        InNode* in = reinterpret_cast<InNode*>(node);
        if (in->subquery) {
            traverse_tree(in->operand, visitor, context);
        } else if (in->values) {
            traverse_tree(in->operand, visitor, context);
            walk_list(in->values, visitor, context);
        } else {
            // An IN with neither a subquery nor a value list is left out entirely: not even its
            // operand reaches the visitor.
            return;
        }
        break;
    }
    case PN_OPERATOR: {
        OperatorNode* op = reinterpret_cast<OperatorNode*>(node);
        traverse_tree(op->left, visitor, context);
        traverse_tree(op->right, visitor, context);
        break;
    }
    case PN_CASE: {
        CaseNode* c = reinterpret_cast<CaseNode*>(node);
        traverse_tree(c->operand, visitor, context);
        walk_list(c->whens, visitor, context);
        traverse_tree(c->else_result, visitor, context);
        // Returning here skips the visitor call at the end, so a visitor sees the parts of a CASE
        // but not the CASE node. NULLIF, WHEN and COALESCE do the same.
        return;
    }
    case PN_NULLIF: {
        NullIfNode* n = reinterpret_cast<NullIfNode*>(node);
        traverse_tree(n->first, visitor, context);
        traverse_tree(n->second, visitor, context);
        return;
    }
    case PN_WHEN: {
        WhenNode* w = reinterpret_cast<WhenNode*>(node);
        traverse_tree(w->condition, visitor, context);
        traverse_tree(w->result, visitor, context);
        return;
    }
    case PN_COALESCE:
        walk_list(reinterpret_cast<CoalesceNode*>(node)->args, visitor, context);
        return;
    default:
        break;
    }
    visitor(node, context);
}

// Adds the byte length of the piece to the int32_t behind total, without a terminator, and returns
// 0. The sum is not reset here, so it has to start at a known value: from 0, the pieces "a", null
// and "bc" leave 3.
int sql_text_measure(const char* piece, void* total) {
    int32_t* sum = static_cast<int32_t*>(total);
    if (piece) *sum += static_cast<int32_t>(std::strlen(piece));
    return 0;
}
