// The rows an operand query keeps for the query around it, each in one
// block of cells laid end to end in large chunks of the caller's memory
// handle: a kept row costs its bytes and no allocation of its own, and
// dropping every row frees a few chunks.
//
// A cell holds what a copy of the value would: its type, lengths,
// precisions and NULL mark, and its datum (a text with its terminator). A
// value of a kind a cell does not lay out (a long value) is kept as a Value
// of its own that the cell points to, as before.
#pragma once

#include "tvsupp.h"

#include <cstdint>

struct kept_chunk;
struct kept_usual;

struct KeptRows {
    kept_chunk* chunks;     // the newest first
    unsigned char* scratch; // the row being made
    int32_t scratch_size;
    int32_t used;  // bytes of the row being made
    int32_t width; // items per row
    int32_t items; // items of the row being made
    int32_t held;  // cells of kept rows that hold a Value of their own
    kept_usual* usual; // per item, what most of its cells share
};

void kept_rows_init(KeptRows* rows, int32_t width);

// Adds the next item of the row being made. false when out of memory (the
// row is then abandoned).
bool kept_row_add(KeptRows* rows, const Value* value, mem_handle* mem);
// The row made, kept until kept_rows_clear; null when out of memory (the
// row is then abandoned).
const unsigned char* kept_row_finish(KeptRows* rows, mem_handle* mem);
// Forgets the row being made.
void kept_row_abandon(KeptRows* rows, mem_handle* mem);

// Item `item` of a kept row: `view` filled with the cell (a text or binary
// string reading the row's bytes in place), or the Value the cell holds.
// The view stays true while the row is kept.
Value* kept_row_value(const KeptRows* rows, const unsigned char* row, int32_t item, Value* view);

// Frees every kept row (the `count` of `kept`) and the chunks.
void kept_rows_clear(KeptRows* rows, const unsigned char* const* kept, int32_t count, mem_handle* mem);
