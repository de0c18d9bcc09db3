// The inner rows of a join, found by the values of an equality of its ON
// condition instead of a pass over all of them for every outer row. A
// value's hash is the same for every value SQL's = finds equal to it within
// its class (a number of any of the integer and double types, a text, a
// binary string), so a row that the condition can accept is always among
// the candidates of its hash. The hash only narrows the pairs: the join
// still evaluates its whole condition on each candidate pair, so values
// that merely share a hash never join. A value of another class (an exact
// numeric, a datetime, a long value) has no hash: what = makes of it is
// left to the condition over every inner row.
//
// The table holds row positions only (a hash and a link per row, a head per
// bucket), in memory of the caller's handle; the rows stay where they are.
#pragma once

#include "tvsupp.h"

#include <cstdint>

// The classes within which = compares values the hash can follow. An exact
// numeric, a date, a time and a timestamp are each a class of their own:
// against a value of another type = converts one of them first, so such a
// pair is left to the condition.
enum join_key_class : int32_t {
    JOIN_KEY_NONE = 0, // NULL, or a NaN: = holds with no value
    JOIN_KEY_NUMBER = 1,
    JOIN_KEY_TEXT = 2,
    JOIN_KEY_BINARY = 3,
    JOIN_KEY_OTHER = 4, // no hash
    JOIN_KEY_EXACT = 5,
    JOIN_KEY_DATE = 6,
    JOIN_KEY_TIME = 7,
    JOIN_KEY_TIMESTAMP = 8,
};

join_key_class join_key_class_of(const Value* v);

// The hash of a value of a class other than none and other, mixed into the
// hash of the values before it in `seed`.
uint64_t join_key_hash(const Value* v, uint64_t seed);

inline constexpr uint64_t join_key_seed = 0x9E3779B97F4A7C15ull;

struct JoinHash {
    int32_t rows;
    uint32_t mask;    // buckets - 1
    int32_t* heads;   // per bucket, its first row or -1
    int32_t* next;    // per row, the next row of its bucket or -1; -2 while the row has no hash
    uint64_t* hashes; // per row
};

// Room for `rows` rows, none with a hash yet. false when out of memory
// (the table is then empty).
bool join_hash_prepare(JoinHash* hash, int32_t rows, mem_handle* mem);

// The row's hash: a row left without one is never a candidate.
void join_hash_set(JoinHash* hash, int32_t row, uint64_t value);

// Links the rows that have a hash into their buckets in row order. false
// when out of memory.
bool join_hash_link(JoinHash* hash, mem_handle* mem);

// The first row with this hash and the row with the same hash after `row`,
// in row order: -1 when there is none.
int32_t join_hash_first(const JoinHash* hash, uint64_t value);
int32_t join_hash_next(const JoinHash* hash, int32_t row);

void join_hash_free(JoinHash* hash, mem_handle* mem);
