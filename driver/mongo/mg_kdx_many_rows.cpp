// Changes and counts of many rows that the MongoDB server makes over a
// whole filter: the searched change (KDXChangeMany), the identities the
// filter selects read first, then delete_many or update_many calls on
// pieces of them, each still under the filter; and the count of a scan's
// rows (KDXCountRows), once no document the filter's guards would let
// through exists.
#include "mg_kdx_rowops.h"
#include "mg_owned.h"

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

const char kdx_log_source[] = "mg_kdx_rowops";

} // namespace

using namespace kdx_rowops;

namespace {

// The BSON types a row-by-row change reads a column's field in without
// fail and writes back as the same field: numbers in a number column,
// texts in a text column, dates in a timestamp column, booleans in a bit
// column. None for the other columns.
uint32_t readable_types(const KDXSchemaColumn* column) {
    auto bits = [](std::initializer_list<int32_t> types) {
        uint32_t mask = 0;
        for (int32_t t : types) mask |= kdx_bson_type_bit(t);
        return mask;
    };
    switch (column->sql_type) {
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIGINT:
    case SQL_DOUBLE:
    case SQL_FLOAT:
    case SQL_REAL: return bits({BSON_TYPE_INT32, BSON_TYPE_INT64, BSON_TYPE_DOUBLE});
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR: return bits({BSON_TYPE_UTF8});
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP: return bits({BSON_TYPE_DATE_TIME});
    case SQL_BIT: return bits({BSON_TYPE_BOOL});
    default: return 0;
    }
}

// A document whose top-level field `path` holds a value of `type`, as a
// change reads it before it writes.
void stored_as(const std::string& path, bson_type_t type, bson_t* read) {
    if (type == BSON_TYPE_INT64) bson_append_int64(read, path.c_str(), -1, 0);
    else bson_append_double(read, path.c_str(), -1, 0.0);
}

// The update that writes `values` as the row-by-row change would into each
// document whose written fields hold only trusted types. A number keeps
// the numeric type its field holds (build_update with the read): where the
// type a field may hold changes what is written, no one update does, and
// false leaves the change to the engine; also when the values cannot be
// written (the engine reports it for a row it finds).
bool one_update(KDXIterator* it, int32_t value_count, const KDXColumnValue* values,
                const std::vector<kdx_guarded_field>& written, bson_t* update) {
    if (build_update(it, value_count, values, update) != KDX_SUCCESS || bson_empty(update)) return false;
    for (const kdx_guarded_field& field : written) {
        for (bson_type_t type : {BSON_TYPE_INT64, BSON_TYPE_DOUBLE}) {
            if (!(field.types & kdx_bson_type_bit(type))) continue;
            bson_t read = BSON_INITIALIZER, kept = BSON_INITIALIZER;
            const owned_bson read_owner(&read), kept_owner(&kept);
            stored_as(field.path, type, &read);
            if (build_update(it, value_count, values, &kept, &read) != KDX_SUCCESS || !bson_equal(&kept, update))
                return false;
        }
    }
    return true;
}

// The documents both conditions select (an empty one selects all).
void all_of(const bson_t* first, const bson_t* second, bson_t* out) {
    if (bson_empty(first) || bson_empty(second)) {
        bson_concat(out, bson_empty(first) ? second : first);
        return;
    }
    bson_t list;
    BSON_APPEND_ARRAY_BEGIN(out, "$and", &list);
    BSON_APPEND_DOCUMENT(&list, "0", first);
    BSON_APPEND_DOCUMENT(&list, "1", second);
    bson_append_array_end(out, &list);
}

// A field $inc adds an amount to. In a document the change selects, the
// sum is what the row-by-row change writes only where the field holds the
// column's own integer type and the sum stays within it: a missing or null
// field reads NULL (and the sum is NULL), another type is converted first,
// and a sum past the type's range is the engine's error.
struct added_field {
    std::string path;
    bson_type_t own; // Int32 or Int64
    int64_t amount;
    bool sums_alike(const bson_t* document) const {
        bson_iter_t field;
        if (!bson_iter_init_find(&field, document, path.c_str()) || bson_iter_type(&field) != own) return false;
        const bool int32 = own == BSON_TYPE_INT32;
        const int64_t value = int32 ? bson_iter_int32(&field) : bson_iter_int64(&field);
        const int64_t lowest = int32 ? INT32_MIN : INT64_MIN, highest = int32 ? INT32_MAX : INT64_MAX;
        return amount > 0 ? value <= highest - amount : value >= lowest - amount;
    }
};

// The identities of the documents the filter selects, read before anything
// is changed (as a keyset cursor reads them), as the elements of *ids. The
// same read looks, anywhere in the collection, for a document holding in
// one of the guarded fields a type the change does not trust there (the
// row-by-row change would read and compare it in its own way; a written
// field only in the documents selected, a number of another type only near
// the numbers the conditions keep), and for a
// selected one in which an added field does not sum alike: *untrusted
// tells whether it found one, and the identities are then incomplete. A
// document read that is not untrusted was read for the filter. False after
// an error (posted).
bool identities(KDXIterator* it, const bson_t* filter, const std::vector<kdx_guarded_field>& guarded,
                const std::vector<added_field>& added, bson_t* ids, bool* untrusted) {
    *untrusted = false;
    bson_t opts = BSON_INITIALIZER, either = BSON_INITIALIZER, projection;
    const owned_bson opts_owner(&opts), either_owner(&either);
    BSON_APPEND_DOCUMENT_BEGIN(&opts, "projection", &projection);
    BSON_APPEND_INT32(&projection, "_id", 1);
    std::vector<std::string> projected = {"_id"};
    for (const kdx_guarded_field& g : guarded) {
        if (std::find(projected.begin(), projected.end(), g.path) != projected.end()) continue;
        projected.push_back(g.path);
        bson_append_int32(&projection, g.path.c_str(), -1, 1);
    }
    bson_append_document_end(&opts, &projection);
    // In as few replies as their size allows: the first would otherwise
    // hold a hundred documents, and each further one costs a round trip.
    BSON_APPEND_INT32(&opts, "batchSize", 100000);
    const bson_t* selector = filter;
    if (!guarded.empty() && !bson_empty(filter)) {
        bson_t list, untrusted_filter = BSON_INITIALIZER;
        const owned_bson untrusted_owner(&untrusted_filter);
        kdx_build_untrusted_filter(guarded, &untrusted_filter, connection_of(it)->type_codes, filter);
        BSON_APPEND_ARRAY_BEGIN(&either, "$or", &list);
        BSON_APPEND_DOCUMENT(&list, "0", filter);
        BSON_APPEND_DOCUMENT(&list, "1", &untrusted_filter);
        bson_append_array_end(&either, &list);
        selector = &either;
    }
    KDX_LOG(connection_of(it), KDX_LOG_DETAIL, "identities and untrusted: %B", selector);
    const owned_cursor cursor(mongoc_collection_find_with_opts(it->collection.get(), selector, &opts, nullptr));
    const bson_t* document = nullptr;
    for (int64_t n = 0; !*untrusted && mongoc_cursor_next(cursor.get(), &document);) {
        *untrusted = kdx_untrusted_document(document, guarded, connection_of(it)->type_codes) ||
                     !std::all_of(added.begin(), added.end(),
                                  [document](const added_field& f) { return f.sums_alike(document); });
        bson_iter_t id;
        if (!*untrusted && bson_iter_init_find(&id, document, "_id"))
            bson_append_value(ids, std::to_string(n++).c_str(), -1, bson_iter_value(&id));
    }
    bson_error_t error;
    const bool failed = !*untrusted && mongoc_cursor_error(cursor.get(), &error);
    if (failed) post_write_error(it, "Query", error);
    return !failed;
}

// Whether some document anywhere in the collection holds, in one of the
// guarded fields, a type the change does not trust there (as identities
// looks for one): one such
// document is enough to tell, and none need be read when there is none.
// The one document is asked as a single batch of one, not with a limit:
// given a limit, the v2 server's planner walks the _id index for a filter
// over two or more fields, reading every document, where without one it
// reads those the fields' own indexes give. False after an error (posted).
bool untrusted_anywhere(KDXIterator* it, const bson_t* filter, const std::vector<kdx_guarded_field>& guarded,
                        bool* untrusted) {
    *untrusted = false;
    bson_t selector = BSON_INITIALIZER, opts = BSON_INITIALIZER, projection;
    const owned_bson selector_owner(&selector), opts_owner(&opts);
    kdx_build_untrusted_filter(guarded, &selector, connection_of(it)->type_codes, filter);
    BSON_APPEND_DOCUMENT_BEGIN(&opts, "projection", &projection);
    BSON_APPEND_INT32(&projection, "_id", 1);
    bson_append_document_end(&opts, &projection);
    BSON_APPEND_INT32(&opts, "batchSize", 1);
    BSON_APPEND_BOOL(&opts, "singleBatch", true);
    KDX_LOG(connection_of(it), KDX_LOG_DETAIL, "untrusted anywhere: %B", &selector);
    const owned_cursor cursor(mongoc_collection_find_with_opts(it->collection.get(), &selector, &opts, nullptr));
    const bson_t* document = nullptr;
    *untrusted = mongoc_cursor_next(cursor.get(), &document);
    bson_error_t error;
    const bool failed = !*untrusted && mongoc_cursor_error(cursor.get(), &error);
    if (failed) post_write_error(it, "Query", error);
    return !failed;
}

double elapsed_ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// The connection's socket time-out (libmongoc's default where the URI sets
// none; 0, no time-out, taken as that too).
double socket_time_out_ms(KDXConnection* c) {
    const int32_t ms = mongoc_uri_get_option_as_int32(mongoc_client_get_uri(c->client.get()),
                                                      MONGOC_URI_SOCKETTIMEOUTMS, MONGOC_DEFAULT_SOCKETTIMEOUTMS);
    return ms > 0 ? ms : MONGOC_DEFAULT_SOCKETTIMEOUTMS;
}

} // namespace

void kdx_rowops::next_piece(bson_iter_t* next, bool* more, int32_t size, bool by_rest, bson_t* piece) {
    bson_t in, list;
    int32_t listed = 0;
    BSON_APPEND_DOCUMENT_BEGIN(piece, "_id", &in);
    bson_append_array_begin(&in, by_rest ? "$nin" : "$in", -1, &list);
    for (int32_t n = 0; *more && n < size; ++n, *more = bson_iter_next(next))
        if (!by_rest) bson_append_value(&list, std::to_string(listed++).c_str(), -1, bson_iter_value(next));
    bson_iter_t after = *next;
    for (bool left = by_rest && *more; left; left = bson_iter_next(&after))
        bson_append_value(&list, std::to_string(listed++).c_str(), -1, bson_iter_value(&after));
    bson_append_array_end(&in, &list);
    bson_append_document_end(piece, &in);
}

namespace {

using kdx_rowops::next_piece;
using kdx_rowops::piece_size;

// An amount added to a field by $inc gives what the row-by-row change
// writes only where the field holds the column's own integer type and the
// sum stays within it (added_field). Appends to `increments` the amount
// and to *added the field. False when the column or amount is not one $inc
// can add.
bool increment(const KDXSchemaColumn* column, const std::string& path, const Value* amount, bson_t* increments,
               std::vector<added_field>* added) {
    const bool int32 = column->mongo_type == BSON_TYPE_INT32 && amount->type == VT_INTEGER;
    const bool int64 = column->mongo_type == BSON_TYPE_INT64 && amount->type == VT_BIGINT;
    if (!(int32 || int64) || amount->null_indicator != 0) return false;
    const int64_t n = int32 ? amount->data.integer : amount->data.bigint;
    added->push_back({path, int32 ? BSON_TYPE_INT32 : BSON_TYPE_INT64, n});
    return int32 ? bson_append_int32(increments, path.c_str(), -1, static_cast<int32_t>(n))
                 : bson_append_int64(increments, path.c_str(), -1, n);
}

// Whether one of the fields is _id or a key of a unique index: the server
// may refuse a row part-way, and not every server says how many documents
// its update_many had changed by then, which the row-by-row change counts
// one by one. False also after an error (posted in *failed).
bool unique_key_written(KDXIterator* it, const std::vector<kdx_guarded_field>& written, bool* failed) {
    *failed = false;
    for (const kdx_guarded_field& field : written)
        if (field.path == "_id") return true;
    if (written.empty()) return false;
    const owned_cursor cursor(mongoc_collection_find_indexes_with_opts(it->collection.get(), nullptr));
    const bson_t* index = nullptr;
    bool found = false;
    while (!found && mongoc_cursor_next(cursor.get(), &index)) {
        bson_iter_t unique, key, part;
        if (!bson_iter_init_find(&unique, index, "unique") || !bson_iter_as_bool(&unique) ||
            !bson_iter_init_find(&key, index, "key") || !BSON_ITER_HOLDS_DOCUMENT(&key) ||
            !bson_iter_recurse(&key, &part))
            continue;
        while (!found && bson_iter_next(&part)) {
            const std::string name = bson_iter_key(&part);
            const std::string top = name.substr(0, name.find('.'));
            for (const kdx_guarded_field& field : written) found = found || field.path == top;
        }
    }
    bson_error_t error;
    if (!found && mongoc_cursor_error(cursor.get(), &error)) {
        post_write_error(it, "Query", error);
        *failed = true;
    }
    return found;
}

} // namespace

int KDXChangeMany(KDXIterator* it, KDXTableInfo* info, int32_t restriction_count, ScanRestriction** restrictions,
                  int32_t value_count, KDXColumnValue* values, int32_t* row_count) {
    const logged_call call(it, "KDXChangeMany");
    KDXConnection* c = connection_of(it);
    *row_count = 0;
    // A virtual table's refusal is the row-by-row change's to report, when
    // it finds a row to change.
    if (const int opened = kdx_open_table(it, info, false); opened != KDX_SUCCESS) return call.done(opened);
    if (it->table->virtual_array || it->table->array_path) return call.done(KDX_NO_DATA);
    // The filter's guards and the look for untrusted documents take the
    // form the server's $type allows, which a change may be the first to ask.
    kdx_learn_type_codes(it);
    bson_t filter = BSON_INITIALIZER;
    const owned_bson filter_owner(&filter);
    std::vector<kdx_guarded_field> guarded;
    if (!kdx_exact_filter(it->table, restriction_count, restrictions, &filter, &guarded)) return call.done(KDX_NO_DATA);

    // The fields written must hold what the row-by-row change reads without
    // fail, for it would have stopped at the first that does not.
    std::vector<kdx_guarded_field> written, assigned;
    bson_t increments = BSON_INITIALIZER;
    const owned_bson increments_owner(&increments);
    std::vector<added_field> added;
    for (int32_t i = 0; values && i < value_count; ++i) {
        if (values[i].set != 1 && values[i].set != 2) continue;
        const KDXSchemaColumn* column = values[i].column ? kdx_described_column(it->table, values[i].column) : nullptr;
        std::string path;
        if (!column || column->mongo_type < 0 || !column->path.empty() || !kdx_plain_path(column, &path))
            return call.done(KDX_NO_DATA);
        if (values[i].set == 2) {
            if (!values[i].value || !increment(column, path, values[i].value, &increments, &added))
                return call.done(KDX_NO_DATA);
            const uint32_t own = kdx_bson_type_bit(column->mongo_type);
            written.push_back({path, own});
            guarded.push_back({path, own, -HUGE_VAL, HUGE_VAL, true});
            continue;
        }
        const uint32_t types = kdx_field_types(column) & readable_types(column);
        if (!readable_types(column)) return call.done(KDX_NO_DATA);
        written.push_back({path, types});
        assigned.push_back({path, types});
        guarded.push_back({path, types, -HUGE_VAL, HUGE_VAL, true});
    }
    bson_t update = BSON_INITIALIZER;
    const owned_bson update_owner(&update);
    if (values && !assigned.empty() && !one_update(it, value_count, values, assigned, &update))
        return call.done(KDX_NO_DATA);
    if (!bson_empty(&increments) && !bson_append_document(&update, "$inc", 4, &increments)) {
        post(it, diag_state::backend_memory);
        return call.done(KDX_ERROR);
    }
    if (values && bson_empty(&update)) return call.done(KDX_NO_DATA);
    bool failed = false;
    if (unique_key_written(it, written, &failed)) return call.done(KDX_NO_DATA);
    if (failed) return call.done(KDX_ERROR);
    bson_t ids = BSON_INITIALIZER;
    const owned_bson ids_owner(&ids);
    piece_size pieces;
    pieces.budget_ms = socket_time_out_ms(c) / 4.0;
    // The test server deletes a document two to four times slower than it
    // reads one, the more so the larger the collection: a delete is sized
    // as if it cost four times a read of what it selects.
    constexpr double delete_to_read = 4;
    // The test server rewrites documents far slower than it reads them, and
    // the slower the larger the collection: its update_many of a hundred to
    // a thousand documents takes 14 to 38 times its check of the whole
    // collection for untrusted documents, of three thousand 93 times, of
    // ten thousand 440 times (the v2 server's, 6 to 12 times). An update
    // goes whole only where a hundred times the check fits the budget and
    // ten seconds: that server then holds no more than two thousand or so
    // documents, and rewrites them in about that time.
    constexpr double update_to_read = 100, longest_whole_update_ms = 10000;
    // A delete changes no field, and an update that adds nothing ($inc)
    // checks no sum on the documents it selects, so neither needs their
    // identities when the filter alone goes: only that no document anywhere
    // is untrusted. Where no index serves it, that check reads the whole
    // collection as the server's change does, so where the change's cost in
    // reads of it fits the budget, one operation makes the whole change. (An
    // index-served check says less of the server's pace; the servers that
    // keep such indexes rewrite a document in microseconds.)
    bool whole = false;
    if (!guarded.empty() && added.empty()) {
        const auto checked = std::chrono::steady_clock::now();
        bool untrusted = false;
        if (!untrusted_anywhere(it, &filter, guarded, &untrusted)) return call.done(KDX_ERROR);
        if (untrusted) return call.done(KDX_NO_DATA);
        const double check_ms = elapsed_ms(checked);
        whole = values ? check_ms * update_to_read <= std::min(pieces.budget_ms, longest_whole_update_ms)
                       : check_ms * delete_to_read <= pieces.budget_ms;
        KDX_LOG(c, KDX_LOG_DETAIL, "no untrusted document, checked in %d ms", static_cast<int32_t>(check_ms));
    }
    int64_t left = 0;
    if (!whole) {
        const auto started = std::chrono::steady_clock::now();
        bool untrusted = false;
        if (!identities(it, &filter, guarded, added, &ids, &untrusted)) return call.done(KDX_ERROR);
        if (untrusted) return call.done(KDX_NO_DATA);
        const double read_ms = elapsed_ms(started);
        left = bson_count_keys(&ids);
        KDX_LOG(c, KDX_LOG_DETAIL, "%l identities read in %d ms", left, static_cast<int32_t>(read_ms));
        // A delete's first operation is sized by the read, as if it had
        // addressed every document selected at four times the read's cost:
        // where that still fits, the filter alone removes them all.
        if (!values) pieces.after(static_cast<int32_t>(std::min<int64_t>(left, INT32_MAX)), read_ms * delete_to_read);
        pieces.fixed_ms = read_ms;
    }
    // A server may rewrite documents far slower than it reads them (the
    // test server's update takes fifty times its read of the same
    // documents, 6 to 11 ms each in a collection of a few thousand): an
    // update's first operation addresses no more than a server taking twice
    // that answers within the budget, and the next ones go by its own pace,
    // down to that many where fifty would not fit a short time-out.
    constexpr double slowest_rewrite_ms = 25;
    int64_t fewest = 0;
    if (values) {
        const double room = std::max(pieces.budget_ms - pieces.fixed_ms, pieces.budget_ms / 4);
        pieces.reach = std::clamp<int64_t>(static_cast<int64_t>(room / slowest_rewrite_ms), 1, pieces.reach);
        fewest = std::min<int64_t>(pieces.reach, piece_size{.reach = 0}.size());
    }
    bson_iter_t next;
    bool more = whole || (bson_iter_init(&next, &ids) && bson_iter_next(&next));
    for (bool first = true; more; first = false) {
        bson_t piece = BSON_INITIALIZER, selector = BSON_INITIALIZER, reply = BSON_INITIALIZER;
        const owned_bson piece_owner(&piece), selector_owner(&selector), reply_owner(&reply);
        // Every identity left, where the filter alone selects just those
        // (the documents deleted before match it no more; nothing updated
        // yet): the server is spared comparing each document with the list.
        const bool rest = whole || (left <= pieces.reach && (first || !values));
        const int64_t most = values ? std::clamp<int64_t>(pieces.reach, fewest, pieces.size()) : pieces.size();
        const int32_t count = static_cast<int32_t>(rest ? left : std::min<int64_t>(left, most));
        if (rest) {
            bson_concat(&selector, &filter);
            more = false;
        } else {
            next_piece(&next, &more, count, !values && left - count < count, &piece);
            all_of(&filter, &piece, &selector);
        }
        left -= count;
        KDX_LOG(c, KDX_LOG_DETAIL, "query: %B", &selector);
        bson_error_t error;
        bool done = false;
        const auto started = std::chrono::steady_clock::now();
        if (values) {
            KDX_LOG(c, KDX_LOG_DETAIL, "update: %B", &update);
            done = mongoc_collection_update_many(it->collection.get(), &selector, &update, nullptr, &reply, &error);
            // The rows matched, also those already holding the new values:
            // the row-by-row change counts them as well.
            *row_count += reply_count(&reply, "matchedCount");
        } else {
            done = mongoc_collection_delete_many(it->collection.get(), &selector, nullptr, &reply, &error);
            *row_count += reply_count(&reply, "deletedCount");
        }
        if (!done) {
            post_write_error(it, values ? "Update" : "Remove", error);
            count_failure(row_count, error);
            return call.done(KDX_ERROR);
        }
        const double took = elapsed_ms(started);
        KDX_LOG(c, KDX_LOG_DETAIL, "%d documents addressed in %d ms", whole ? *row_count : count,
                static_cast<int32_t>(took));
        pieces.after(count, took);
    }
    return call.done(KDX_SUCCESS);
}

int KDXCountRows(KDXIterator* it, KDXTableInfo* info, int32_t restriction_count, ScanRestriction** restrictions,
                 int64_t* count) {
    const logged_call call(it, "KDXCountRows");
    *count = 0;
    if (const int opened = kdx_open_table(it, info, false); opened != KDX_SUCCESS) return call.done(opened);
    // A virtual table's rows are the elements of arrays, which no count of
    // documents tells.
    if (it->table->virtual_array || it->table->array_path) return call.done(KDX_NO_DATA);
    if (restriction_count != 0) kdx_learn_type_codes(it);
    bson_t filter = BSON_INITIALIZER, opts = BSON_INITIALIZER;
    const owned_bson filter_owner(&filter), opts_owner(&opts);
    std::vector<kdx_guarded_field> guarded;
    if (!kdx_exact_filter(it->table, restriction_count, restrictions, &filter, &guarded)) return call.done(KDX_NO_DATA);
    // The filter's guards let through every document the server's
    // comparison is not trusted with, for the engine to judge: the count is
    // the engine's only where there is none.
    if (!guarded.empty()) {
        bool untrusted = false;
        if (!untrusted_anywhere(it, &filter, guarded, &untrusted)) return call.done(KDX_ERROR);
        if (untrusted) return call.done(KDX_NO_DATA);
    }
    if (it->time_limit_ms > 0) BSON_APPEND_INT64(&opts, "maxTimeMS", it->time_limit_ms);
    KDX_LOG(connection_of(it), KDX_LOG_DETAIL, "count: %B", &filter);
    bson_error_t error;
    // No options at all where there is no time limit: the client then has
    // none to read.
    const int64_t n = mongoc_collection_count_documents(it->collection.get(), &filter,
                                                        bson_empty(&opts) ? nullptr : &opts, nullptr, nullptr, &error);
    if (n < 0) {
        if (kdx_time_limit_error(error))
            kdx_post_error(it->handle, it->statement, diag_state::backend_timeout_expired, 0, KDX_COMPONENT);
        else post_write_error(it, "Count", error);
        return call.done(KDX_ERROR);
    }
    *count = n;
    return call.done(KDX_SUCCESS);
}
