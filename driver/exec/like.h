// LIKE patterns: compiled into their node, matched against values, and the
// literal prefixes a back-end may be given in place of the predicate.
#pragma once

#include "tvsupp.h"

struct LikeNode;
struct Value;
struct eval_context;

// Compiles the pattern of a LIKE node (kind 147) into the node, in mem.
// Without a context the pattern must be a literal. 0, or -1 when the
// pattern ends with its escape character, its ESCAPE clause names other
// than one character, it is not a literal without a context, or memory
// runs out (the node is then left as it was). `%` and `_` are the only
// wildcards; an escape character exists only when the clause names one.
int like_compile(LikeNode* like_node, mem_handle* mem, eval_context* context);

// 1 when the value matches the node's compiled pattern, else 0 (also for
// a NULL value and a NULL or missing pattern). Letters a-z and A-Z match
// either case; trailing blanks count.
int like_match(const LikeNode* like_node, Value* value);

// The literal text every value matching the node's pattern begins with,
// byte for byte, cut at capacity - 1 bytes and terminated: its length (0
// when the pattern starts with a wildcard or a letter, which matches in
// either case). like_prefix_high gives the least text above every text
// with that prefix (0 when there is none); together they bound a range a
// back-end may be given in place of the LIKE without losing a row.
int32_t like_prefix_low(const LikeNode* like_node, char* buffer, int32_t capacity);
int32_t like_prefix_high(const LikeNode* like_node, char* buffer, int32_t capacity);
// The literal characters the pattern starts with, up to its first
// wildcard, letters as written (the match takes them in either case), cut
// at capacity - 1 bytes and terminated: its length.
int32_t like_literal_prefix(const LikeNode* like_node, char* buffer, int32_t capacity);

// The operations of a compiled pattern, one byte each: LIKE_CHAR and the
// character (compared case-blind), any one character, any string, and the
// end of the value, which closes every pattern but the empty one.
enum : char { LIKE_CHAR = 1, LIKE_ONE = 2, LIKE_END = 3, LIKE_ANY = 4 };
