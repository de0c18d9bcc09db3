// What the SQL compiler and query execution share: the walk over an
// expression tree and the matrix of allowed CASTs. The compiler reaches the
// executor's LIKE patterns (like.h) through DriverServices like_compile.
#pragma once

#include "tvsupp.h"

struct Node;

typedef void (*tree_visitor)(Node* node, void* argument);

// A post-order walk over an expression or search condition: the visitor
// gets each node after its operands. It does not enter sub-queries (the
// visitor sees a sub-query operand's node, kind 122), and is not called for
// CASE, COALESCE, NULLIF and WHEN nodes themselves, only for their parts.
void traverse_tree(Node* node, tree_visitor visitor, void* argument);

// 1 when a CAST (or an implicit conversion of INSERT and UPDATE) from the
// source SQL type to the target SQL type is allowed, else 0.
int check_cast(int32_t source_type, int32_t target_type);

// Whether CAST takes a value of the source SQL type to the target SQL type:
// within a class of types always (but not a DATE to a TIME or back), and
// from a source of no type (a NULL); across classes as check_cast says.
int cast_allowed(int32_t source_type, int32_t target_type);
