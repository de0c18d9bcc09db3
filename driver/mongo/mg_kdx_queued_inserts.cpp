// Queued inserts of the MongoDB back-end: the documents of a parameter
// array's rows sent as bulk writes. A send carries at most a thousand
// documents or about 16 MB, so that a failure part-way leaves a bounded
// number of rows whose fate is unknown, and libmongoc never has to split
// what one send holds by more than the server's message size.
#include "mg_kdx_rowops.h"
#include "mg_owned.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

const char kdx_log_source[] = "mg_kdx_rowops";

} // namespace

using namespace kdx_rowops;

// What the server made of a queued document that a send settled without
// the engine being told yet.
struct kdx_settled_insert {
    bool refused;
    bson_error_t error; // refused: what the single insert would have posted
};

// Where each value of a queued row goes: worked out with the first row
// after the table was opened, for the table description and the engine's
// row of values of that row, and used while the rows come with the same
// columns, the same of them without a value (the columns the statement
// does not name). Only a row whose other fields are all top-level ones,
// of distinct names that pass the insert check, is built by it; any other
// goes the general way.
struct kdx_insert_field {
    const KDXColumnInfo* column; // the entry's column the field was found for
    bool absent;                 // the entry had no value
    const KDXSchemaColumn* described;
    const char* name;
    int name_length;
    // What written_value would look up for every value of the field: a
    // number it writes as the number it is, a text as the text it is.
    bool numbers_as_is = false;
    bool texts_as_is = false;
    bool integers_as_bool = false;
};

struct kdx_insert_plan {
    const KDXTableSchema* table = nullptr;
    std::vector<kdx_insert_field> fields;
    bool flat = false;

    void forget() {
        table = nullptr;
        fields.clear();
        flat = false;
    }
    bool made_for(const KDXIterator* it, int32_t value_count, const KDXColumnValue* values) const {
        if (!table || table != it->table || !values || fields.size() != static_cast<size_t>(value_count)) return false;
        for (int32_t i = 0; i < value_count; ++i)
            if (values[i].column != fields[i].column || (values[i].value == nullptr) != fields[i].absent) return false;
        return true;
    }
};

struct kdx_insert_queue {
    std::vector<uint8_t> bytes; // the documents, one after another
    std::vector<size_t> starts; // where each document begins in bytes
    size_t first = 0;           // the first document the engine was not told of
    // The documents from `first` on that the last send settled, in order.
    std::vector<kdx_settled_insert> settled;
    size_t settled_next = 0;
    // The table the iterator opened for the documents queued since the
    // last send: the rows of an array all go to one table, and opening it
    // again for each would cost a collection handle per row.
    const KDXTableInfo* opened_for = nullptr;
    kdx_insert_plan plan;
    // The document of each row is built here and copied into bytes.
    owned_bson scratch{bson_sized_new(512)};

    size_t size() const { return starts.size() - first; }
    size_t length(size_t i) const { return (i + 1 < starts.size() ? starts[i + 1] : bytes.size()) - starts[i]; }
};

namespace {

constexpr size_t queued_documents_per_send = 1000;
constexpr size_t queued_bytes_per_send = size_t{16} * 1024 * 1024;

// The documents a write that the server refused some of settled: each
// refused one at the index its error gives, every other one written (the
// write is unordered: see KDXSendInserts). False when the reply names no
// refused document (the write failed as a whole).
bool settle_refusals(const bson_t* reply, const bson_error_t& error, size_t count, kdx_insert_queue* q) {
    struct refusal {
        size_t index;
        bson_error_t error;
    };
    std::vector<refusal> refusals;
    bson_iter_t errors, entry;
    if (bson_iter_init_find(&errors, reply, "writeErrors") && BSON_ITER_HOLDS_ARRAY(&errors) &&
        bson_iter_recurse(&errors, &entry)) {
        while (bson_iter_next(&entry)) {
            bson_iter_t field;
            if (!BSON_ITER_HOLDS_DOCUMENT(&entry) || !bson_iter_recurse(&entry, &field)) continue;
            int64_t index = -1;
            int32_t code = 0;
            const char* message = "";
            while (bson_iter_next(&field)) {
                const char* key = bson_iter_key(&field);
                if (!std::strcmp(key, "index") && BSON_ITER_HOLDS_NUMBER(&field)) index = bson_iter_as_int64(&field);
                else if (!std::strcmp(key, "code") && BSON_ITER_HOLDS_NUMBER(&field))
                    code = static_cast<int32_t>(bson_iter_as_int64(&field));
                else if (!std::strcmp(key, "errmsg") && BSON_ITER_HOLDS_UTF8(&field))
                    message = bson_iter_utf8(&field, nullptr);
            }
            if (index < 0 || static_cast<size_t>(index) >= count) continue;
            bson_error_t one;
            bson_set_error(&one, error.domain, static_cast<uint32_t>(code), "%s", message);
            refusals.push_back({static_cast<size_t>(index), one});
        }
    }
    if (refusals.empty()) return false;
    std::sort(refusals.begin(), refusals.end(), [](const refusal& a, const refusal& b) { return a.index < b.index; });
    q->settled.assign(count, kdx_settled_insert{false, {}});
    for (const refusal& r : refusals) q->settled[r.index] = {true, r.error};
    q->settled_next = 0;
    return true;
}

// Tells the engine of the settled documents up to the next refused one:
// KDX_ERROR after posting that one's error, KDX_SUCCESS when none is left.
int report_settled(KDXIterator* it, kdx_insert_queue* q, int32_t* written, int32_t* refused) {
    while (q->settled_next < q->settled.size()) {
        const kdx_settled_insert& s = q->settled[q->settled_next++];
        ++q->first;
        if (!s.refused) {
            ++*written;
            continue;
        }
        post_write_error(it, "Insert", s.error);
        *refused = 1;
        return KDX_ERROR;
    }
    q->settled.clear();
    q->settled_next = 0;
    return KDX_SUCCESS;
}

// The plan for rows of these columns; its flat flag false when some row
// of them could not be built by it.
void make_insert_plan(const KDXIterator* it, int32_t value_count, const KDXColumnValue* values, kdx_insert_plan* plan) {
    plan->forget();
    if (!values || value_count <= 0) return;
    plan->table = it->table;
    plan->flat = true;
    for (int32_t i = 0; i < value_count; ++i) {
        const KDXColumnInfo* info = values[i].column;
        if (!values[i].value) {
            plan->fields.push_back({info, true, nullptr, nullptr, 0});
            continue;
        }
        const KDXSchemaColumn* described = info ? kdx_described_column(it->table, info) : nullptr;
        const char* name = described && described->mongo_type >= 0 ? top_level_name(described) : nullptr;
        const int length = name ? static_cast<int>(std::strlen(name)) : 0;
        if (!name || !settled_key(name, static_cast<uint32_t>(length))) plan->flat = false;
        for (const kdx_insert_field& f : plan->fields)
            if (name && f.name && std::strcmp(f.name, name) == 0) plan->flat = false;
        kdx_insert_field field{info, false, described, name, length};
        if (name) {
            const uint32_t types = kdx_field_types(described);
            const uint32_t text_bit = kdx_bson_type_bit(BSON_TYPE_UTF8);
            const uint32_t containers = kdx_bson_type_bit(BSON_TYPE_DOCUMENT) | kdx_bson_type_bit(BSON_TYPE_ARRAY);
            field.numbers_as_is = types != text_bit;
            field.texts_as_is = !((types & containers) && !(types & text_bit)) &&
                                described->mongo_type != BSON_TYPE_OID && described->mongo_type != BSON_TYPE_DECIMAL128;
            field.integers_as_bool = described->mongo_type == BSON_TYPE_BOOL;
        }
        plan->fields.push_back(field);
    }
}

// Appends to a document libbson owns an element whose value takes
// `value_size` bytes: its type and key are written in place and the
// document's length and end with them. Returns where the value goes, or
// null, the document unchanged, where the element would pass BSON's size
// limit. The bytes are those libbson's own appends write; those appends
// copy each part through a general path, which for the rows of a
// parameter array was most of the cost of their documents.
uint8_t* append_element(bson_t* document, bson_type_t type, const char* key, int key_length, uint64_t value_size) {
    const uint64_t at = document->len - 1; // the document's end, written over
    const uint64_t total = at + 1 + static_cast<uint64_t>(key_length) + 1 + value_size + 1;
    if (total > INT32_MAX) return nullptr;
    uint8_t* data = bson_reserve_buffer(document, static_cast<uint32_t>(total));
    if (!data) return nullptr;
    uint8_t* p = data + at;
    *p++ = static_cast<uint8_t>(type);
    std::memcpy(p, key, static_cast<size_t>(key_length));
    p += key_length;
    *p++ = 0;
    data[total - 1] = 0;
    const uint32_t length = BSON_UINT32_TO_LE(static_cast<uint32_t>(total));
    std::memcpy(data, &length, sizeof length);
    return p;
}

template <class T>
bool append_fixed(bson_t* document, bson_type_t type, const kdx_insert_field& f, T little_endian) {
    uint8_t* p = append_element(document, type, f.name, f.name_length, sizeof little_endian);
    if (p) std::memcpy(p, &little_endian, sizeof little_endian);
    return p != nullptr;
}

// The element written_value appends for the values the rows of a parameter
// array mostly hold, appended without its per-value look-ups. False leaves
// the value to written_value, which also tells a failure to append.
bool direct_element(const kdx_insert_field& f, const Value* value, bson_t* document) {
    switch (value->type) {
    case VT_INTEGER:
        if (!f.numbers_as_is) return false;
        if (f.integers_as_bool) return append_fixed(document, BSON_TYPE_BOOL, f, uint8_t{value->data.integer != 0});
        return append_fixed(document, BSON_TYPE_INT32, f,
                            BSON_UINT32_TO_LE(static_cast<uint32_t>(value->data.integer)));
    case VT_BIGINT:
        return f.numbers_as_is &&
               append_fixed(document, BSON_TYPE_INT64, f, BSON_UINT64_TO_LE(static_cast<uint64_t>(value->data.bigint)));
    case VT_DOUBLE:
        return f.numbers_as_is && append_fixed(document, BSON_TYPE_DOUBLE, f, BSON_DOUBLE_TO_LE(value->data.dbl));
    case VT_STRING: {
        if (!f.texts_as_is) return false;
        // (A text of no bytes may have no pointer.)
        const size_t n = value->data.text && value->length > 0 ? static_cast<size_t>(value->length) : 0;
        uint8_t* p = append_element(document, BSON_TYPE_UTF8, f.name, f.name_length, 4 + uint64_t{n} + 1);
        if (!p) return false;
        // The length counts the text's NUL.
        const uint32_t length = BSON_UINT32_TO_LE(static_cast<uint32_t>(n + 1));
        std::memcpy(p, &length, sizeof length);
        if (n) std::memcpy(p + 4, value->data.text, n);
        p[4 + n] = 0;
        return true;
    }
    default: return false;
    }
}

// A row's document by the plan: build_flat_document's document, and each
// element checked as insertable_document checks it as it is appended.
// KDX_SUCCESS, or KDX_ERROR after posting.
int planned_document(KDXIterator* it, const kdx_insert_plan& plan, const KDXColumnValue* values, bson_t* document,
                     bool* checked) {
    *checked = true;
    for (size_t i = 0; i < plan.fields.size(); ++i) {
        const KDXColumnValue& entry = values[i];
        if (!entry.value || entry.value->null_indicator != 0) continue;
        const kdx_insert_field& f = plan.fields[i];
        const uint32_t at = document->len - 1;
        const int written = direct_element(f, entry.value, document)
                                ? 1
                                : written_value(it, entry, f.described, document, f.name, f.name_length);
        if (written < 0) return KDX_ERROR;
        if (written == 0) continue;
        if (*checked && !settled_value_at(document, at, static_cast<uint32_t>(f.name_length))) *checked = false;
    }
    KDX_LOG(connection_of(it), KDX_LOG_DETAIL, "insert: %B", document);
    return KDX_SUCCESS;
}

} // namespace

void kdx_release_inserts(KDXIterator* it) { it->inserts.reset(); }

void kdx_insert_queue_deleter::operator()(kdx_insert_queue* queue) const noexcept { delete queue; }

int KDXQueueInsert(KDXIterator* it, KDXTableInfo* info, int32_t value_count, KDXColumnValue* values, int32_t* full) {
    const logged_call call(it, "KDXQueueInsert");
    *full = 0;
    if (!it->inserts) it->inserts.reset(new (std::nothrow) kdx_insert_queue);
    kdx_insert_queue* q = it->inserts.get();
    if (!q) {
        post(it, diag_state::backend_memory);
        return call.done(KDX_ERROR);
    }
    if (!q->scratch) {
        post(it, diag_state::backend_memory);
        return call.done(KDX_ERROR);
    }
    bson_t* document = q->scratch.get();
    bson_reinit(document);
    const bool opened = q->opened_for == info && it->table && it->collection;
    q->opened_for = nullptr;
    if (!opened) {
        q->plan.forget();
        if (const int rc = kdx_open_table(it, info, true); rc != KDX_SUCCESS) return call.done(rc);
    }
    if (!q->plan.made_for(it, value_count, values)) make_insert_plan(it, value_count, values, &q->plan);
    // Checked here as the single insert checks it, so that a document the
    // library would refuse is this row's failure and not its send's.
    bool checked = false;
    const int built = q->plan.flat ? planned_document(it, q->plan, values, document, &checked)
                                   : insert_document(it, info, value_count, values, document, true);
    if (built != KDX_SUCCESS) return call.done(built);
    q->opened_for = info;
    // A planned row had each element looked at as it was appended: what
    // that did not settle takes the library's walk.
    bson_error_t invalid;
    const bool refused =
        !checked && (q->plan.flat ? invalid_for_insert(document, &invalid) : !insertable_document(document, &invalid));
    if (refused) {
        bson_error_t error;
        bson_set_error(&error, MONGOC_ERROR_COMMAND, MONGOC_ERROR_COMMAND_INVALID_ARG,
                       "invalid document for insert: %s", invalid.message);
        post_write_error(it, "Insert", error);
        return call.done(KDX_ERROR);
    }
    const uint8_t* data = bson_get_data(document);
    q->starts.push_back(q->bytes.size());
    q->bytes.insert(q->bytes.end(), data, data + document->len);
    *full = q->size() >= queued_documents_per_send || q->bytes.size() - q->starts[q->first] >= queued_bytes_per_send;
    return call.done(KDX_SUCCESS);
}

int KDXSendInserts(KDXIterator* it, KDXTableInfo* info, int32_t* written, int32_t* refused) {
    const logged_call call(it, "KDXSendInserts");
    *written = *refused = 0;
    kdx_insert_queue* q = it->inserts.get();
    if (q && report_settled(it, q, written, refused) != KDX_SUCCESS) return call.done(KDX_ERROR);
    if (!q || q->size() == 0) {
        kdx_release_inserts(it);
        return call.done(KDX_SUCCESS);
    }
    if (const int opened = kdx_open_table(it, info, true); opened != KDX_SUCCESS) {
        kdx_release_inserts(it);
        return call.done(opened);
    }
    bson_t opts = BSON_INITIALIZER, reply = BSON_INITIALIZER;
    const owned_bson opts_owner(&opts), reply_owner(&reply);
    // Unordered: a refused document does not stop the ones after it, as a
    // failed set of the array does not stop the sets after it when each
    // runs alone; the server still takes the documents in their order, so
    // a key two sets share is refused to the later one. (An ordered write
    // would have to be sent again after each refusal, and some compatible
    // servers write past the refused document of an ordered write, leaving
    // no way to tell which of the rest they took.)
    BSON_APPEND_BOOL(&opts, "ordered", false);
    // Each document was checked when it was queued. One write of them all
    // reads these options once, where a bulk operation reads an insert's
    // own options for every document.
    BSON_APPEND_BOOL(&opts, "validate", false);
    const size_t count = q->size();
    // (bson_t in a struct: the vector keeps the alignment its type asks.)
    struct held_document {
        bson_t document;
    };
    std::vector<held_document> documents(count);
    // (Named by the struct's own tag: bson_t's alignment attribute does not
    // carry into a template argument, and a pointer does not need it.)
    std::vector<const struct _bson_t*> pointers(count);
    for (size_t i = 0; i < count; ++i) {
        const size_t k = q->first + i;
        // Each was copied whole from a document libbson built.
        bson_init_static(&documents[i].document, q->bytes.data() + q->starts[k], q->length(k));
        pointers[i] = &documents[i].document;
    }
    bson_error_t error;
    const bool sent =
        mongoc_collection_insert_many(it->collection.get(), pointers.data(), count, &opts, &reply, &error);
    if (sent) {
        *written += static_cast<int32_t>(count);
        kdx_release_inserts(it);
        return call.done(KDX_SUCCESS);
    }
    if (settle_refusals(&reply, error, count, q)) return call.done(report_settled(it, q, written, refused));
    *written += std::max(reply_count(&reply, "insertedCount"), 0);
    post_write_error(it, "Insert", error);
    kdx_release_inserts(it);
    return call.done(KDX_ERROR);
}
