// Long values kept apart from the rows that carry them: a row's cell for a
// long value holds no bytes (its head says so), so whatever keeps rows for
// later (a static cursor, the sort behind an ordered, grouped, DISTINCT or
// UNION result) copies the bytes to a store of its own and writes where
// they went after the cell's head.
#pragma once

#include "handle_records.h"

// Where a kept long value's bytes lie in its store.
struct long_place {
    int64_t offset;
    int32_t length; // -1: the long buffer held NULL
    int32_t unused;
};

// A store: one hidden temporary file, made at the first value kept.
struct long_store {
    tv_file file;
    int64_t end;
};

inline void long_store_init(long_store* store) {
    store->file = TV_INVALID_FILE;
    store->end = 0;
}
void long_store_close(long_store* store);

// Copies a long value's bytes to the end of the store and notes where they
// went. The value's buffer is left rewound, as loaded.
bool keep_long_value(long_store* store, const Value* v, long_place* place);
// Puts kept bytes back into the value's long buffer (made in the value's own
// memory, else in mem, when it has none yet).
bool restore_long_value(const long_store* store, Value* v, const long_place& place, int32_t column, mem_handle* mem,
                        registry_handle* config);
