// Row operations of the MongoDB back-end: the keyed read of one document
// and the insert, update and delete of documents (mg_kdx_single_rows.cpp),
// the queued inserts of a parameter array (mg_kdx_queued_inserts.cpp), the
// changes and counts of many rows by a filter (mg_kdx_many_rows.cpp) and
// the queued keyed changes (mg_kdx_queued_changes.cpp).
#pragma once

#include "mg_kdx.h"

#include <algorithm>

int KDXFetchRow(KDXIterator* iterator, KDXTableInfo* table, KDXColumnInfo* columns, int32_t key_count,
                KDXColumnValue* keys);
int KDXInsert(KDXIterator* iterator, KDXTableInfo* table, int32_t value_count, KDXColumnValue* values,
              int32_t* row_count);
int KDXUpdateRow(KDXIterator* iterator, KDXTableInfo* table, int32_t key_count, KDXColumnValue* keys,
                 int32_t value_count, KDXColumnValue* values, int32_t* row_count);
// The rows of a parameter array: see KDXQueueInsertFn and KDXSendInsertsFn.
int KDXQueueInsert(KDXIterator* iterator, KDXTableInfo* table, int32_t value_count, KDXColumnValue* values,
                   int32_t* full);
int KDXSendInserts(KDXIterator* iterator, KDXTableInfo* table, int32_t* written, int32_t* refused);
// With no keys every document of the collection goes: the engine asks for
// that only for a DELETE without a condition.
int KDXDeleteRow(KDXIterator* iterator, KDXTableInfo* table, int32_t key_count, KDXColumnValue* keys,
                 int32_t* row_count);

// The keyed changes of a row-by-row searched change, queued on the
// iterator that read their rows and sent as bulk writes: see
// KDXQueueChangeFn and KDXSendChangesFn.
int KDXQueueChange(KDXIterator* iterator, KDXTableInfo* table, int32_t key_count, KDXColumnValue* keys,
                   int32_t value_count, KDXColumnValue* values, int32_t* queued, int32_t* full);
int KDXSendChanges(KDXIterator* iterator, KDXTableInfo* table, int32_t* changed, int32_t* retry, int32_t* retry_count,
                   int32_t* unsure);

// A searched change made by the server (see KDXChangeManyFn): the
// identities the filter selects read first, then delete_many or
// update_many calls on pieces of them, each still under the filter.
int KDXChangeMany(KDXIterator* iterator, KDXTableInfo* table, int32_t restriction_count, ScanRestriction** restrictions,
                  int32_t value_count, KDXColumnValue* values, int32_t* row_count);

// The rows of a scan counted by the server (see KDXCountRowsFn): its
// filter's count, once no document the filter's guards would let through
// exists.
int KDXCountRows(KDXIterator* iterator, KDXTableInfo* table, int32_t restriction_count, ScanRestriction** restrictions,
                 int64_t* count);

// The documents the operations send, built over the table description the
// iterator holds. Each returns KDX_SUCCESS, or KDX_ERROR after posting on
// the iterator's statement; nothing is sent after an error.
namespace kdx_rowops {

// The filter that selects the one document the keys address: every key
// names its field (a NULL key {path: null}); a key that cannot select
// exactly its document is an error, so the filter is never empty.
// *by_identity tells whether a key is the row identity.
int build_selector(KDXIterator* iterator, int32_t key_count, const KDXColumnValue* keys, bson_t* selector,
                   bool* by_identity);
// The new document: each present, non-NULL value under its field, nested
// fields inside their documents.
int build_document(KDXIterator* iterator, int32_t value_count, const KDXColumnValue* values, bson_t* document);
// {"$set": {...}, "$unset": {...}} of the values the update assigns, each
// part only when it has a field; an empty document when there is nothing
// to write. A NULL value removes its field. With the document as the change
// read it, an integer written into a field holding an Int64 or a double
// takes the field's type.
int build_update(KDXIterator* iterator, int32_t value_count, const KDXColumnValue* values, bson_t* update,
                 const bson_t* read = nullptr);

// A copy of the iterator's current document when it was read whole by its
// identity, for the guard of a change on it; none otherwise. False when
// the copy cannot be made.
bool read_document(const KDXIterator* iterator, bson_t** out);
// The guard of a change computed from a document read whole: the selector
// (whose _id must be the read's) also asks that each field the read found
// still holds what it held, and that each column's field it did not find
// is still absent or null. A document that changed since matches nothing
// and the change reaches no row; the engine reads it again and decides.
// Fields whose names a filter cannot give as themselves (a dot in them, a
// leading '$') are not compared.
int append_read_guard(KDXIterator* iterator, const bson_t* read, bson_t* selector);

// Whether a new document may be inserted: no empty key or key beginning
// with '$' at any depth, every key and text valid UTF-8 (a NUL inside a
// text is allowed); otherwise false with the reason in *error.
bool insertable_document(const bson_t* document, bson_error_t* error);

// How many documents one operation of a change addresses: a few hundred
// first (a delete: as many as the read of the identities allows); then as
// many as the rate of the operation before says the server changes within
// a quarter of the connection's socket time-out, so that a
// server that writes documents one at a time answers every operation well
// within it, and a fast one gets few operations. What an operation costs
// besides its documents (a server that reads the whole collection for each
// one: about what the read of the identities took) is not charged to
// them, but at least a quarter of every operation's time is: even a server
// whose time went all into the documents answers before the time-out.
struct piece_size {
    int64_t reach = 250;  // what the next operation may address
    double fixed_ms = 0;  // the read of the identities
    double budget_ms = 0; // a quarter of the socket time-out
    int32_t size() const { return static_cast<int32_t>(std::clamp<int64_t>(reach, 50, 64000)); }
    void after(int32_t count, double ms) {
        const double per_document = std::max({ms - fixed_ms, ms / 4, 0.001}) / std::max(count, 1);
        const double room = std::max(budget_ms - fixed_ms, budget_ms / 4);
        reach = static_cast<int64_t>(std::min(room / per_document, 1e12));
    }
};

// {_id: {$in: [...]}} of the identities from *next on, at most `size`;
// *more tells whether identities are left after them. With `by_rest`,
// {_id: {$nin: [...]}} of those left after them instead: with a delete's
// filter it selects the same documents (those before are deleted) in the
// shorter list when most of what is left goes.
void next_piece(bson_iter_t* next, bool* more, int32_t size, bool by_rest, bson_t* piece);

// What the files of the row operations share, each told where
// mg_kdx_single_rows.cpp defines it.
KDXConnection* connection_of(const KDXIterator* iterator);
void post(KDXIterator* iterator, const std::string& message, const DiagState& state = diag_state::backend_general,
          int32_t native = 0);
void post(KDXIterator* iterator, const DiagState& state);
void post_write_error(KDXIterator* iterator, const char* operation, const bson_error_t& error);
void count_failure(int32_t* row_count, const bson_error_t& error);
int32_t reply_count(const bson_t* reply, const char* name);
int written_value(KDXIterator* iterator, const KDXColumnValue& entry, const KDXSchemaColumn* column, bson_t* holder,
                  const char* key = "", int key_length = 0);
// A table's row operation logged at entry and exit.
struct logged_call {
    KDXIterator* it;
    const char* name;
    logged_call(KDXIterator* iterator, const char* operation);
    int done(int result) const;
};
bool same_bson(const bson_value_t* a, const bson_value_t* b);
bool plain_field_name(const char* name);
const char* top_level_name(const KDXSchemaColumn* column);
int insert_document(KDXIterator* iterator, KDXTableInfo* table, int32_t value_count, KDXColumnValue* values,
                    bson_t* document, bool opened = false);
bool settled_key(const char* key, uint32_t key_length);
bool settled_value_at(const bson_t* document, uint32_t at, uint32_t key_length);
bool invalid_for_insert(const bson_t* document, bson_error_t* error);

} // namespace kdx_rowops
