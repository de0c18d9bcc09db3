// Long values kept apart from their rows (longstore.h), and a static
// cursor's use of them: their cells carry no bytes, so the bytes are copied
// to the cache's long store as the row is stored and put back into the
// value's long buffer as the row is read again.
#include "longstore.h"
#include "rowset_internal.h"

#include <algorithm>

void long_store_close(long_store* store) {
    if (store->file != TV_INVALID_FILE) file_close(store->file);
    long_store_init(store);
}

bool keep_long_value(long_store* store, const Value* v, long_place* place) {
    long_buffer* buffer = v->long_buffer;
    *place = long_place{store->end, 0, 0};
    if (!buffer || v->null_indicator != 0) return true;
    if (is_long_buffer_null(buffer)) {
        place->length = -1;
        return true;
    }
    if (store->file == TV_INVALID_FILE) {
        store->file = open_buffer(buffer->config, nullptr, 0);
        if (store->file == TV_INVALID_FILE) return false;
    }
    const int32_t total = long_buffer_length(buffer);
    if (file_seek(store->file, store->end) < 0) return false;
    rewind_long_buffer(buffer);
    char chunk[TV_LONG_BLOCK * 4];
    for (int32_t done = 0; done < total;) {
        const int32_t want = std::min<int32_t>(total - done, static_cast<int32_t>(sizeof chunk));
        if (file_read(chunk, want, buffer->file) != want || file_write(chunk, want, store->file) != want) {
            rewind_long_buffer(buffer);
            return false;
        }
        done += want;
    }
    rewind_long_buffer(buffer);
    place->length = total;
    store->end += total;
    return true;
}

bool restore_long_value(const long_store* store, Value* v, const long_place& place, int32_t column, mem_handle* mem,
                        registry_handle* config) {
    if (!v->long_buffer) {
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
        if (store->file == TV_INVALID_FILE || file_seek(store->file, place.offset) < 0) return false;
        char chunk[TV_LONG_BLOCK * 4];
        for (int32_t done = 0; done < place.length;) {
            const int32_t want = std::min<int32_t>(place.length - done, static_cast<int32_t>(sizeof chunk));
            if (file_read(chunk, want, store->file) != want || append_to_long_buffer(buffer, chunk, want) != 0)
                return false;
            done += want;
        }
    }
    rewind_long_buffer(buffer);
    return true;
}

namespace rowset_detail {

bool store_long_value(RowsetCache* cache, const Value* v, long_place* place) {
    long_store store{cache->long_store, cache->long_store_end};
    const bool kept = keep_long_value(&store, v, place);
    cache->long_store = store.file;
    cache->long_store_end = store.end;
    return kept;
}

bool load_long_value(RowsetCache* cache, Value* v, const long_place& place, int32_t column, mem_handle* mem) {
    const long_store store{cache->long_store, cache->long_store_end};
    registry_handle* config =
        cache->owner_statement->environment ? cache->owner_statement->environment->config : nullptr;
    return restore_long_value(&store, v, place, column, mem, config);
}

} // namespace rowset_detail
