// A static cursor's long values: their cells carry no bytes, so the bytes
// are copied to the cache's long store as the row is stored and put back
// into the value's long buffer as the row is read again.
#include "rowset_internal.h"

#include <algorithm>

namespace rowset_detail {

// Copies a long value's bytes to the end of the cache's long store and
// notes where they went. The value's buffer is left rewound, as loaded.
bool store_long_value(RowsetCache* cache, const Value* v, long_place* place) {
    long_buffer* buffer = v->long_buffer;
    *place = long_place{cache->long_store_end, 0, 0};
    if (!buffer || v->null_indicator != 0) return true;
    if (is_long_buffer_null(buffer)) {
        place->length = -1;
        return true;
    }
    if (cache->long_store == TV_INVALID_FILE) {
        cache->long_store = open_buffer(buffer->config, nullptr, 0);
        if (cache->long_store == TV_INVALID_FILE) return false;
    }
    const int32_t total = long_buffer_length(buffer);
    if (file_seek(cache->long_store, cache->long_store_end) < 0) return false;
    rewind_long_buffer(buffer);
    char chunk[TV_LONG_BLOCK * 4];
    for (int32_t done = 0; done < total;) {
        const int32_t want = std::min<int32_t>(total - done, static_cast<int32_t>(sizeof chunk));
        if (file_read(chunk, want, buffer->file) != want || file_write(chunk, want, cache->long_store) != want) {
            rewind_long_buffer(buffer);
            return false;
        }
        done += want;
    }
    rewind_long_buffer(buffer);
    place->length = total;
    cache->long_store_end += total;
    return true;
}

// Puts a stored long value's bytes back into the value's long buffer (one
// of the value's own memory when it has none yet).
bool load_long_value(RowsetCache* cache, Value* v, const long_place& place, int32_t column, mem_handle* mem) {
    if (!v->long_buffer) {
        registry_handle* config = cache->owner_statement->environment ? cache->owner_statement->environment->config
                                                                      : nullptr;
        v->long_buffer = allocate_long_buffer(v->owner ? v->owner : mem, 0, column, config,
                                              v->type == VT_LONG_STRING ? SQL_LONGVARCHAR : SQL_LONGVARBINARY);
        if (!v->long_buffer) return false;
    }
    long_buffer* buffer = v->long_buffer;
    buffer->total_length = 0;
    buffer->is_null = place.length < 0 ? 1 : 0;
    buffer->loaded = 1;
    rewind_long_buffer(buffer);
    if (place.length > 0) {
        if (cache->long_store == TV_INVALID_FILE || file_seek(cache->long_store, place.offset) < 0) return false;
        char chunk[TV_LONG_BLOCK * 4];
        for (int32_t done = 0; done < place.length;) {
            const int32_t want = std::min<int32_t>(place.length - done, static_cast<int32_t>(sizeof chunk));
            if (file_read(chunk, want, cache->long_store) != want || append_to_long_buffer(buffer, chunk, want) != 0)
                return false;
            done += want;
        }
    }
    rewind_long_buffer(buffer);
    return true;
}

} // namespace rowset_detail
