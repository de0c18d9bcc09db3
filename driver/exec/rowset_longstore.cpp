// Long values kept apart from their rows (longstore.h), and a static
// cursor's use of them: their cells carry no bytes, so the bytes are copied
// to the cache's long store as the row is stored and put back into the
// value's long buffer as the row is read again.
#include "longstore.h"
#include "rowset_internal.h"

#include <algorithm>
#include <cstring>
#include <vector>

// A store whose file was never opened is only set back to its initial state.
void long_store_close(long_store* store) {
    if (store->file != TV_INVALID_FILE) file_close(store->file);
    long_store_init(store);
}

// Appends the value's bytes at the store's end and describes them in place. Length -1 marks a null
// long buffer; 0 stands for no buffer, a null value or an empty text. With end at 1000 and 300
// bytes to keep, place becomes {1000, 300, 0} and end 1300.
bool keep_long_value(long_store* store, const Value* v, long_place* place) {
    long_buffer* buffer = v->long_buffer;
    *place = long_place{store->end, 0, 0};
    if (!buffer || v->null_indicator != 0) return true;
    if (is_long_buffer_null(buffer)) {
        place->length = -1;
        return true;
    }
    // The file is opened on first need, so a result without long values never creates one.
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
        if (read_from_long_buffer(buffer, chunk, want) != want || file_write(chunk, want, store->file) != want) {
            rewind_long_buffer(buffer);
            return false;
        }
        done += want;
    }
    // The buffer is left at its start on success and failure alike, so the next reader gets the
    // whole value.
    rewind_long_buffer(buffer);
    place->length = total;
    // The end moves only after every chunk is written: bytes of a failed copy lie beyond it and
    // the next value overwrites them.
    store->end += total;
    return true;
}

// The reverse of keep_long_value. The value's null_indicator is not touched; only the buffer's own
// null mark is set, from a negative length.
bool restore_long_value(const long_store* store, Value* v, const long_place& place, int32_t column, mem_handle* mem,
                        registry_handle* config) {
    if (!v->long_buffer) {
        v->long_buffer = allocate_long_buffer(v->owner ? v->owner : mem, 0, column, config,
                                              v->type == VT_LONG_STRING ? SQL_LONGVARCHAR : SQL_LONGVARBINARY);
        if (!v->long_buffer) return false;
    }
    long_buffer* buffer = v->long_buffer;
    // A buffer reused from an earlier row still counts that row's bytes; without the zero the
    // appends below would add to them.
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
    // Copied back even on failure: keep_long_value may have opened the file before it failed, and
    // the handle would otherwise be lost.
    cache->long_store = store.file;
    cache->long_store_end = store.end;
    return kept;
}

namespace {

registry_handle* cache_config(const RowsetCache* cache) {
    return cache->owner_statement->environment ? cache->owner_statement->environment->config : nullptr;
}

} // namespace

// Stores a value in its cell or, when it does not fit in datum bytes, a full copy of the cell in
// the long store. A text "abc" in an area of 500 with datum 100 is measured as 3 and stays in the
// cell.
bool store_cell_whole(RowsetCache* cache, dm_cell* cell, const Value* value, int32_t datum) {
    // A row value's text area keeps the room of the longest text its
    // column has held: the text ends at its terminator.
    Value text_view;
    const Value* v = value;
    if (value->type == VT_STRING && value->data.text && value->length > datum) {
        text_view = *value;
        text_view.length = static_cast<int32_t>(strnlen(value->data.text, static_cast<size_t>(value->length)));
        v = &text_view;
    }
    long_place place{0, 0, 0};
    if (value_to_dm(cell, v, datum) != 0) {
        // The largest fixed-size datum is an interval's 28 bytes.
        const int32_t need = std::max(v->length, 32);
        std::vector<unsigned char> whole(static_cast<size_t>(DM_CELL_HEAD + need));
        auto* full = reinterpret_cast<dm_cell*>(whole.data());
        if (value_to_dm(full, v, need) != 0) return false;
        int32_t length;
        std::memcpy(&length, full, sizeof length);
        // Only the head and the bytes really used are written; a null's negative length counts as
        // none.
        const int32_t bytes = DM_CELL_HEAD + std::max(length, 0);
        if (cache->long_store == TV_INVALID_FILE) {
            cache->long_store = open_buffer(cache_config(cache), nullptr, 0);
            if (cache->long_store == TV_INVALID_FILE) return false;
        }
        if (file_seek(cache->long_store, cache->long_store_end) < 0 ||
            file_write(whole.data(), bytes, cache->long_store) != bytes)
            return false;
        place = long_place{cache->long_store_end, bytes, 0};
        cache->long_store_end += bytes;
    }
    // Written for cells that fit too: a zero length tells whole_cell to use the cell itself, and a
    // place left by an earlier row would send it to the file.
    std::memcpy(place_bytes(cell) + datum, &place, sizeof place);
    return true;
}

// The datum must be the one given to store_cell_whole, since it locates the place. The result
// points either at the cell or into whole, so whole must outlive its use; null means the stored
// copy could not be read.
const dm_cell* whole_cell(RowsetCache* cache, const dm_cell* cell, int32_t datum, std::vector<unsigned char>& whole) {
    long_place place;
    std::memcpy(&place, place_bytes(cell) + datum, sizeof place);
    if (place.length <= 0) return cell;
    whole.resize(static_cast<size_t>(place.length));
    if (cache->long_store == TV_INVALID_FILE || file_seek(cache->long_store, place.offset) < 0 ||
        file_read(whole.data(), place.length, cache->long_store) != place.length)
        return nullptr;
    return reinterpret_cast<const dm_cell*>(whole.data());
}

bool load_long_value(RowsetCache* cache, Value* v, const long_place& place, int32_t column, mem_handle* mem) {
    // A copy is enough here: restoring opens no file and leaves the end where it is.
    const long_store store{cache->long_store, cache->long_store_end};
    return restore_long_value(&store, v, place, column, mem, cache_config(cache));
}

} // namespace rowset_detail
