// Queued keyed changes of the MongoDB back-end: the guarded updates and
// deletes of a row-by-row searched change sent as ordered bulk writes. A
// bulk reply gives totals, not which write reached its document, so after
// a shortfall the batch's documents are read back: a document still as the
// change read it was not reached (its guard failed, or an ordered write
// stopped before it) and goes back to the engine to be read again and
// decided afresh; one that holds what the change wrote was changed; one
// that is gone or holds something else was reached by another writer,
// before or after this one, and the server's total must tell which. When
// the totals cannot be trusted (a write was refused) or do not settle it,
// nothing is guessed: a write is never sent twice, and a missed guard never
// counts as changed.
#include "mg_kdx_rowops.h"
#include "mg_owned.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

const char kdx_log_source[] = "mg_kdx_rowops";

} // namespace

using namespace kdx_rowops;

struct kdx_queued_change {
    owned_bson read;     // the document as the change read it
    owned_bson selector; // its _id and the guard of the read
    owned_bson update;   // none for a delete
    owned_bson expected; // an update: the read document as the update leaves it
};

struct kdx_change_queue {
    std::vector<kdx_queued_change> changes;
    // The collection the changes go to, kept apart from the iterator's,
    // which each read of a row replaces.
    owned_collection collection;
    const KDXTableInfo* table = nullptr;
    size_t batch = 8; // the changes a send holds: see change_batch_size
};

namespace {

// Small sends, each answered well within the socket time-out: a server
// that looks each guarded write's document up by a scan takes one write
// of a big collection in milliseconds, and some compatible servers stall
// for minutes on a bulk of a few hundred. A send holds a few changes
// first, then twice as many after a quick answer (up to 64) and half as
// many after a slow one.
struct change_batch_size {
    size_t size = 8;
    void after(std::chrono::steady_clock::duration took) {
        if (took < std::chrono::milliseconds(250) && size < 64) size *= 2;
        else if (took > std::chrono::seconds(1) && size > 1) size /= 2;
    }
};

// Whether two documents hold the same top-level fields with the same
// values, in whatever order: a server may move a field it rewrote.
bool same_fields(const bson_t* a, const bson_t* b) {
    if (bson_count_keys(a) != bson_count_keys(b)) return false;
    bson_iter_t field;
    for (bool more = bson_iter_init(&field, a) && bson_iter_next(&field); more; more = bson_iter_next(&field)) {
        bson_iter_t other;
        if (!bson_iter_init_find(&other, b, bson_iter_key(&field)) ||
            !same_bson(bson_iter_value(&field), bson_iter_value(&other)))
            return false;
    }
    return true;
}

// The read document as an update of top-level fields ($set, $unset) leaves
// it, into `out`; false when the update names a nested field.
bool applied_update(const bson_t* read, const bson_t* update, bson_t* out) {
    bson_t set = BSON_INITIALIZER, unset = BSON_INITIALIZER;
    auto part = [&](const char* name, bson_t* into) {
        bson_iter_t iter;
        if (!bson_iter_init_find(&iter, update, name)) return true;
        uint32_t length = 0;
        const uint8_t* data = nullptr;
        if (!BSON_ITER_HOLDS_DOCUMENT(&iter)) return false;
        bson_iter_document(&iter, &length, &data);
        if (!bson_init_static(into, data, length)) return false;
        bson_iter_t field;
        for (bool more = bson_iter_init(&field, into) && bson_iter_next(&field); more; more = bson_iter_next(&field))
            if (!plain_field_name(bson_iter_key(&field))) return false;
        return true;
    };
    if (bson_count_keys(update) > 2 || !part("$set", &set) || !part("$unset", &unset)) return false;
    bson_iter_t field, found;
    bool appended = true;
    for (bool more = bson_iter_init(&field, read) && bson_iter_next(&field); more; more = bson_iter_next(&field)) {
        const char* key = bson_iter_key(&field);
        if (bson_iter_init_find(&found, &unset, key)) continue;
        const bool assigned = bson_iter_init_find(&found, &set, key);
        appended = appended && bson_append_value(out, key, -1, bson_iter_value(assigned ? &found : &field));
    }
    for (bool more = bson_iter_init(&field, &set) && bson_iter_next(&field); more; more = bson_iter_next(&field))
        if (!bson_iter_init_find(&found, read, bson_iter_key(&field)))
            appended = appended && bson_append_value(out, bson_iter_key(&field), -1, bson_iter_value(&field));
    return appended;
}

// A document's _id as bytes that compare equal exactly when the values do.
std::string identity_key(const bson_t* document) {
    bson_iter_t id;
    bson_t holder = BSON_INITIALIZER;
    const owned_bson holder_owner(&holder);
    if (!bson_iter_init_find(&id, document, "_id") || !bson_append_value(&holder, "", 0, bson_iter_value(&id)))
        return {};
    return std::string(reinterpret_cast<const char*>(bson_get_data(&holder)), holder.len);
}

// The documents of the changes, read back by _id, by identity_key; false
// after posting when the read fails.
bool read_back(KDXIterator* it, mongoc_collection_t* collection, const std::vector<kdx_queued_change>& changes,
               std::map<std::string, owned_bson>* found) {
    bson_t filter = BSON_INITIALIZER, in, ids;
    const owned_bson filter_owner(&filter);
    bool built = bson_append_document_begin(&filter, "_id", 3, &in) && bson_append_array_begin(&in, "$in", 3, &ids);
    uint32_t n = 0;
    for (const kdx_queued_change& change : changes) {
        bson_iter_t id;
        char key[16];
        const char* index = nullptr;
        const size_t length = bson_uint32_to_string(n++, &index, key, sizeof key);
        built = built && bson_iter_init_find(&id, change.read.get(), "_id") &&
                bson_append_value(&ids, index, static_cast<int>(length), bson_iter_value(&id));
    }
    built = built && bson_append_array_end(&in, &ids) && bson_append_document_end(&filter, &in);
    if (!built) {
        post(it, diag_state::backend_memory);
        return false;
    }
    const owned_cursor cursor(mongoc_collection_find_with_opts(collection, &filter, nullptr, nullptr));
    const bson_t* document = nullptr;
    while (mongoc_cursor_next(cursor.get(), &document)) (*found)[identity_key(document)].reset(bson_copy(document));
    bson_error_t error;
    if (mongoc_cursor_error(cursor.get(), &error)) {
        post_write_error(it, "Query", error);
        return false;
    }
    return true;
}

// Whether a bulk reply names writes the server refused.
bool refused_writes(const bson_t* reply) {
    bson_iter_t errors;
    return bson_iter_init_find(&errors, reply, "writeErrors") && BSON_ITER_HOLDS_ARRAY(&errors) &&
           bson_iter_recurse(&errors, &errors) && bson_iter_next(&errors);
}

} // namespace

void kdx_release_changes(KDXIterator* it) {
    delete it->changes;
    it->changes = nullptr;
}

int KDXQueueChange(KDXIterator* it, KDXTableInfo* info, int32_t key_count, KDXColumnValue* keys, int32_t value_count,
                   KDXColumnValue* values, int32_t* queued, int32_t* full) {
    const logged_call call(it, "KDXQueueChange");
    *queued = *full = 0;
    if (key_count == 0 || (it->changes && it->changes->table != info)) return call.done(KDX_SUCCESS);
    bson_t* read = nullptr;
    if (!read_document(it, &read)) return call.done(KDX_ERROR);
    owned_bson read_owner(read);
    // The table and collection are the read's, which stays the iterator's
    // current row: a change not queued is then written alone, guarded by
    // that same read.
    if (!read || !it->table || !it->collection) return call.done(KDX_SUCCESS);
    owned_bson selector(bson_new());
    bool by_identity = false;
    if (!selector || build_selector(it, key_count, keys, selector.get(), &by_identity) != KDX_SUCCESS)
        return call.done(KDX_ERROR);
    if (!by_identity) return call.done(KDX_SUCCESS);
    if (append_read_guard(it, read, selector.get()) != KDX_SUCCESS) return call.done(KDX_ERROR);
    kdx_queued_change change;
    if (values) {
        change.update.reset(bson_new());
        change.expected.reset(bson_new());
        if (!change.update || !change.expected ||
            build_update(it, value_count, values, change.update.get(), read) != KDX_SUCCESS)
            return call.done(KDX_ERROR);
        // A write that would leave the document as it is could not be told
        // from one that missed its guard.
        if (bson_empty(change.update.get()) || !applied_update(read, change.update.get(), change.expected.get()) ||
            same_fields(read, change.expected.get()))
            return call.done(KDX_SUCCESS);
    }
    if (!it->changes) it->changes = new (std::nothrow) kdx_change_queue;
    kdx_change_queue* q = it->changes;
    if (q && !q->collection) {
        q->collection.reset(mongoc_collection_copy(it->collection.get()));
        q->table = info;
    }
    if (!q || !q->collection) {
        post(it, diag_state::backend_memory);
        return call.done(KDX_ERROR);
    }
    change.read = std::move(read_owner);
    change.selector = std::move(selector);
    q->changes.push_back(std::move(change));
    *queued = 1;
    *full = q->changes.size() >= q->batch;
    return call.done(KDX_SUCCESS);
}

int KDXSendChanges(KDXIterator* it, KDXTableInfo*, int32_t* changed, int32_t* retry, int32_t* retry_count,
                   int32_t* unsure) {
    const logged_call call(it, "KDXSendChanges");
    KDXConnection* c = connection_of(it);
    *changed = *retry_count = *unsure = 0;
    kdx_change_queue* q = it->changes;
    if (!q || q->changes.empty()) return call.done(KDX_SUCCESS);
    std::vector<kdx_queued_change> batch = std::move(q->changes);
    q->changes.clear();
    const bool updates = batch.front().update != nullptr;
    const char* operation = updates ? "Update" : "Remove";

    bson_t opts = BSON_INITIALIZER, reply = BSON_INITIALIZER;
    const owned_bson opts_owner(&opts), reply_owner(&reply);
    // Ordered: a write the server refuses stops the ones after it, as the
    // single writes stop at it.
    BSON_APPEND_BOOL(&opts, "ordered", true);
    const owned_bulk bulk(mongoc_collection_create_bulk_operation_with_opts(q->collection.get(), &opts));
    bson_error_t error;
    for (const kdx_queued_change& change : batch) {
        KDX_LOG(c, KDX_LOG_DETAIL, "query: %B", change.selector.get());
        const bool added =
            updates ? mongoc_bulk_operation_update_one_with_opts(bulk.get(), change.selector.get(), change.update.get(),
                                                                 nullptr, &error)
                    : mongoc_bulk_operation_remove_one_with_opts(bulk.get(), change.selector.get(), nullptr, &error);
        if (!added) {
            post_write_error(it, operation, error);
            return call.done(KDX_ERROR);
        }
    }
    const auto started = std::chrono::steady_clock::now();
    const bool sent = mongoc_bulk_operation_execute(bulk.get(), &reply, &error) != 0;
    change_batch_size next{q->batch};
    next.after(std::chrono::steady_clock::now() - started);
    q->batch = next.size;
    const int32_t total = reply_count(&reply, updates ? "nMatched" : "nRemoved");
    // A refusal comes as the write's error, or (from some compatible
    // servers) as the whole command's, with the writes before it made
    // and totals that cannot be trusted.
    const bool refused = !sent && (refused_writes(&reply) || error.domain == MONGOC_ERROR_SERVER);
    if (!sent && !refused) {
        // Failed as a whole (the server lost, the time-out passed): which
        // of the batch the server wrote cannot be asked. No server found
        // is the one failure before anything went.
        *changed = std::max(total, 0);
        if (error.domain != MONGOC_ERROR_SERVER_SELECTION) *unsure = static_cast<int32_t>(batch.size()) - *changed;
        post_write_error(it, operation, error);
        return call.done(KDX_ERROR);
    }
    if (sent && total == static_cast<int32_t>(batch.size())) {
        *changed = total;
        return call.done(KDX_SUCCESS);
    }

    std::map<std::string, owned_bson> found;
    if (!read_back(it, q->collection.get(), batch, &found)) {
        // The server's answer counted the writes it made, unless it
        // refused one.
        if (sent) *changed = total;
        else *unsure = static_cast<int32_t>(batch.size());
        return call.done(KDX_ERROR);
    }
    int32_t landed = 0, gone = 0;
    std::vector<int32_t> missed, others;
    for (size_t i = 0; i < batch.size(); ++i) {
        const auto at = found.find(identity_key(batch[i].read.get()));
        const bson_t* now = at == found.end() ? nullptr : at->second.get();
        if (!now) ++gone;
        else if (!updates || same_fields(now, batch[i].read.get())) missed.push_back(static_cast<int32_t>(i));
        else if (same_fields(now, batch[i].expected.get())) ++landed;
        else others.push_back(static_cast<int32_t>(i));
    }
    // The server's total is the rows this statement changed; the documents
    // gone or changed otherwise are each this statement's only when the
    // total leaves room for them.
    bool settled = false;
    if (!updates) {
        *changed = refused ? gone : total;
        settled = true;
    } else if (!refused && total == landed) {
        *changed = total;
        missed.insert(missed.end(), others.begin(), others.end());
        std::sort(missed.begin(), missed.end());
        settled = true;
    } else if (!refused && others.empty() && total > landed && total <= landed + gone) {
        *changed = total;
        settled = true;
    } else if (!refused && total == 0) {
        // None of the batch's writes was made: a document holding what one
        // would have written got it from another writer (the same increment
        // of the same value), and is read again as the others are.
        *changed = 0;
        missed.clear();
        for (size_t i = 0; i < batch.size(); ++i)
            if (found.count(identity_key(batch[i].read.get()))) missed.push_back(static_cast<int32_t>(i));
        settled = true;
    } else if (refused && others.empty() && gone == 0) {
        *changed = landed;
        settled = true;
    } else {
        *changed = refused ? landed : total;
    }
    KDX_LOG(c, KDX_LOG_DETAIL, "%s of %d: %d changed, %d to read again", operation, static_cast<int32_t>(batch.size()),
            *changed, static_cast<int32_t>(missed.size()));
    if (!settled) {
        // After a refusal the documents alone tell what was written, and
        // other writers' changes blur them.
        if (refused) *unsure = static_cast<int32_t>(batch.size()) - *changed;
        post(it, diag_state::backend_rows_kept_changing);
        return call.done(KDX_ERROR);
    }
    std::copy(missed.begin(), missed.end(), retry);
    *retry_count = static_cast<int32_t>(missed.size());
    return call.done(KDX_SUCCESS);
}
