// The post-order walk over expression trees.
#include "exec_services.h"
#include "functions.h"
#include "sql92parse.h"

namespace {

// Walks an expression tree depth first and hands nodes to a callback along with the caller's
// argument. traverse_tree picks the operands to follow by node kind and calls itself on them,
// while walk_list does the same for the elements of a list and comes back to traverse_tree for
// whatever is not a literal.
void walk_list(ListNode* list, tree_visitor visitor, void* argument) {
    if (!list || !list->list) return;
    // Each walk of a long IN list takes its thousand elements: they are
    // followed in place.
    for (ListElement* e = list->list->first; e; e = e->next) {
        // A literal, most of a long IN list, has nothing below it.
        Node* item = static_cast<Node*>(e->data);
        // A literal goes straight to the visitor, just as the default case would send it. A null
        // element takes the other path, where it is ignored.
        if (item && item->kind == PN_VALUE) visitor(item, argument);
        else traverse_tree(item, visitor, argument);
    }
}

} // namespace

void traverse_tree(Node* node, tree_visitor visitor, void* argument) {
    // Optional operands can be passed without a test because null ends here. Below, a case that
    // ends in break reaches the visitor call at the bottom, and one that returns skips it.
    if (!node) return;
    switch (node->kind) {
    case PN_CAST: traverse_tree(node_cast<CastNode>(node)->operand, visitor, argument); break;
    case PN_FUNCTION: {
        FunctionNode* f = node_cast<FunctionNode>(node);
        traverse_tree(f->operand1, visitor, argument);
        traverse_tree(f->operand2, visitor, argument);
        traverse_tree(f->operand3, visitor, argument);
        if (f->args) {
            // Keyword arguments (an interval name, a format code) are no
            // expressions.
            int32_t i = 0;
            for (ListElement* e = ListFirst(f->args->list); e; e = ListNext(e), ++i) {
                // The position is tested before arg_classes is read. Arguments past the table, or
                // of a function without an entry, are walked as expressions.
                const bool keyword = f->entry && i < FN_MAX_ARGS && f->entry->arg_classes[i] == FN_KEYWORD;
                if (!keyword) traverse_tree(static_cast<Node*>(ListData(e)), visitor, argument);
            }
        }
        break;
    }
    case PN_SET_FUNCTION: {
        SetFunctionNode* s = node_cast<SetFunctionNode>(node);
        // The distinct column is visited directly and replaces the argument, which is then not
        // walked.
        if (s->distinct_column) visitor(node_cast<Node>(s->distinct_column), argument);
        else traverse_tree(s->argument, visitor, argument);
        break;
    }
    case PN_TRIM: traverse_tree(node_cast<TrimNode>(node)->source, visitor, argument); break;
    // Only the operand is walked; a visitor that needs the pattern must take it from the LIKE
    // node.
    case PN_LIKE: traverse_tree(node_cast<LikeNode>(node)->operand, visitor, argument); break;
    case PN_IS_NULL: traverse_tree(node_cast<IsNullNode>(node)->operand, visitor, argument); break;
    case PN_QUANTIFIED: traverse_tree(node_cast<QuantifiedNode>(node)->operand, visitor, argument); break;
    case PN_IN: {
        InNode* in = node_cast<InNode>(node);
        // An IN with neither a subquery nor a list is nothing to walk.
        if (!in->subquery && !in->values) return;
        traverse_tree(in->operand, visitor, argument);
        if (!in->subquery) walk_list(in->values, visitor, argument);
        break;
    }
    case PN_OPERATOR: {
        OperatorNode* o = node_cast<OperatorNode>(node);
        traverse_tree(o->left, visitor, argument);
        traverse_tree(o->right, visitor, argument);
        break;
    }
    case PN_CASE: {
        CaseNode* c = node_cast<CaseNode>(node);
        traverse_tree(c->operand, visitor, argument);
        walk_list(c->whens, visitor, argument);
        traverse_tree(c->else_result, visitor, argument);
        return;
    }
    case PN_NULLIF: {
        NullIfNode* n = node_cast<NullIfNode>(node);
        traverse_tree(n->first, visitor, argument);
        traverse_tree(n->second, visitor, argument);
        return;
    }
    case PN_WHEN: {
        WhenNode* w = node_cast<WhenNode>(node);
        traverse_tree(w->condition, visitor, argument);
        traverse_tree(w->result, visitor, argument);
        return;
    }
    case PN_COALESCE: walk_list(node_cast<CoalesceNode>(node)->args, visitor, argument); return;
    // Leaves and kinds without a case of their own have nothing followed and go to the visitor as
    // they are.
    default: break;
    }
    visitor(node, argument);
}
