// The SQL text printer: a parse tree back into SQL text that the parser
// reads back to the same tree, handed piece by piece to a caller's sink.
#pragma once

#include "tvsupp.h"

struct Node;
struct ListNode;
struct FunctionNode;
struct ParseContext;

// Called once per piece with the piece and the caller's argument; its
// result is not used.
typedef int (*print_sink)(const char* piece, void* argument);

struct PrintContext {
    void* argument;
    int32_t mode; // every entry point prints in mode 0
};

void print_tree(const Node* node, print_sink sink, void* argument);
// The statements of a list, separated by "; ".
void print_statement_list(const ListNode* list, print_sink sink, void* argument);
void print_parse_tree(const ParseContext* context, print_sink sink, void* argument);
void print_node(const Node* node, print_sink sink, PrintContext* context);
// One piece formatted from a fixed format of the printer's own (never from
// text of a statement) into a 1,024-byte work buffer.
void print_text(print_sink sink, PrintContext* context, const char* format, ...) __attribute__((format(printf, 3, 4)));
// "+", "-" (subtraction and negation), "||", "*", "/" and the comparisons;
// null for other codes.
const char* operator_text(int32_t op);

// The field of an EXTRACT call as the grammar reads it (0 YEAR, 1 MONTH,
// 2 DAY, 3 HOUR, 4 MINUTE, 5 SECOND), or -1 when the call is not "field
// FROM value": a first argument that is no field, or another count.
int32_t extract_field(const FunctionNode* call);
