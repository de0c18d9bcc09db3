// Row identities of the MongoDB back-end: the _id values the engine keeps
// to find a row again.
#include "mg_kdx_rowid.h"
#include "mg_kdx.h"
#include "mg_owned.h"

#include <map>
#include <new>
#include <string>
#include <unordered_set>

namespace kdx_rowid {

// ---------------------------------------------------------------------------
// Row identities

// The copies, and the data of each value handed out, so that a value
// handed back can be checked before it is read. The set's nodes, and so
// the strings' bytes, stay where they are while the set grows.
struct identity_pool {
    std::unordered_set<std::string> values;
    std::map<const void*, size_t> handed_out; // a value's data -> its length
};

// The copy of the value's type that points at data: its start and, where
// the value says it, its length (0 otherwise).
bool data_of(const bson_value_t* value, const void** data, size_t* length) {
    *length = 0;
    switch (value->value_type) {
    case BSON_TYPE_UTF8: *data = value->value.v_utf8.str; *length = value->value.v_utf8.len; return true;
    case BSON_TYPE_DOCUMENT:
    case BSON_TYPE_ARRAY: *data = value->value.v_doc.data; *length = value->value.v_doc.data_len; return true;
    case BSON_TYPE_BINARY: *data = value->value.v_binary.data; *length = value->value.v_binary.data_len; return true;
    case BSON_TYPE_REGEX: *data = value->value.v_regex.regex; return true;
    case BSON_TYPE_DBPOINTER:
        *data = value->value.v_dbpointer.collection;
        *length = value->value.v_dbpointer.collection_len;
        return true;
    case BSON_TYPE_CODE: *data = value->value.v_code.code; *length = value->value.v_code.code_len; return true;
    case BSON_TYPE_SYMBOL: *data = value->value.v_symbol.symbol; *length = value->value.v_symbol.len; return true;
    case BSON_TYPE_CODEWSCOPE:
        *data = value->value.v_codewscope.code;
        *length = value->value.v_codewscope.code_len;
        return true;
    default: return false;
    }
}

// The value as the engine may keep it: inline values as they are, values
// that point at data pointed at a copy the connection keeps.
bool keep_identity(KDXHandle* handle, const bson_value_t* value, bson_value_t* out) {
    switch (value->value_type) {
    case BSON_TYPE_UTF8:
    case BSON_TYPE_DOCUMENT:
    case BSON_TYPE_ARRAY:
    case BSON_TYPE_BINARY:
    case BSON_TYPE_REGEX:
    case BSON_TYPE_DBPOINTER:
    case BSON_TYPE_CODE:
    case BSON_TYPE_SYMBOL:
    case BSON_TYPE_CODEWSCOPE: break;
    default: *out = *value; return true;
    }
    if (!handle->row_identities) handle->row_identities.reset(new (std::nothrow) identity_pool);
    identity_pool* pool = handle->row_identities.get();
    if (!pool) return false;
    bson_t holder = BSON_INITIALIZER;
    owned_bson holder_owner(&holder);
    if (!bson_append_value(&holder, "", 0, value)) return false;
    const auto [kept, inserted] =
        pool->values.emplace(reinterpret_cast<const char*>(bson_get_data(&holder)), holder.len);
    holder_owner.reset();
    bson_t copy;
    bson_iter_t it;
    if (!bson_init_static(&copy, reinterpret_cast<const uint8_t*>(kept->data()), kept->size()) ||
        !bson_iter_init(&it, &copy) || !bson_iter_next(&it))
        return false;
    *out = *bson_iter_value(&it);
    if (inserted) {
        const void* data = nullptr;
        size_t length = 0;
        data_of(out, &data, &length);
        try {
            pool->handed_out.emplace(data, length);
        } catch (const std::bad_alloc&) {
            pool->values.erase(kept);
            return false;
        }
    }
    return true;
}

bool known_identity(const KDXHandle* handle, const bson_value_t* value) {
    const int32_t type = value->value_type;
    if (!((type >= BSON_TYPE_DOUBLE && type <= BSON_TYPE_DECIMAL128) || type == BSON_TYPE_MAXKEY ||
          type == BSON_TYPE_MINKEY))
        return false;
    const void* data = nullptr;
    size_t length = 0;
    if (!data_of(value, &data, &length)) return true;
    const identity_pool* pool = handle ? handle->row_identities.get() : nullptr;
    if (!pool || !data) return false;
    const auto found = pool->handed_out.find(data);
    return found != pool->handed_out.end() && found->second == length;
}

} // namespace kdx_rowid

using namespace kdx_rowid;

void kdx_free_row_identities(KDXHandle* handle) { handle->row_identities.reset(); }

void kdx_identity_pool_deleter::operator()(kdx_rowid::identity_pool* pool) const noexcept { delete pool; }
