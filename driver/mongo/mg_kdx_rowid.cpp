// Row identities of the MongoDB back-end: the _id values the engine keeps
// to find a row again.
#include "mg_kdx_rowid.h"
#include "mg_kdx.h"
#include "mg_owned.h"

#include <cstring>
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
    case BSON_TYPE_UTF8:
        *data = value->value.v_utf8.str;
        *length = value->value.v_utf8.len;
        return true;
    case BSON_TYPE_DOCUMENT:
    case BSON_TYPE_ARRAY:
        *data = value->value.v_doc.data;
        *length = value->value.v_doc.data_len;
        return true;
    case BSON_TYPE_BINARY:
        *data = value->value.v_binary.data;
        *length = value->value.v_binary.data_len;
        return true;
    case BSON_TYPE_REGEX: *data = value->value.v_regex.regex; return true;
    case BSON_TYPE_DBPOINTER:
        *data = value->value.v_dbpointer.collection;
        *length = value->value.v_dbpointer.collection_len;
        return true;
    case BSON_TYPE_CODE:
        *data = value->value.v_code.code;
        *length = value->value.v_code.code_len;
        return true;
    case BSON_TYPE_SYMBOL:
        *data = value->value.v_symbol.symbol;
        *length = value->value.v_symbol.len;
        return true;
    case BSON_TYPE_CODEWSCOPE:
        *data = value->value.v_codewscope.code;
        *length = value->value.v_codewscope.code_len;
        return true;
    default: return false;
    }
}

// The members of the value's type alone, every other byte zero: libbson
// fills only those, and leaves the rest of the union (and the padding) as
// the iterator's memory held it. The engine tells two identities apart by
// their bytes (a change's keyset holds each document once), so the same
// _id must always give the same bytes.
void copy_identity(const bson_value_t* from, bson_value_t* out) {
    std::memset(out, 0, sizeof *out);
    out->value_type = from->value_type;
    const auto& v = from->value;
    auto& o = out->value;
    switch (from->value_type) {
    case BSON_TYPE_DOUBLE: o.v_double = v.v_double; break;
    case BSON_TYPE_UTF8:
        o.v_utf8.str = v.v_utf8.str;
        o.v_utf8.len = v.v_utf8.len;
        break;
    case BSON_TYPE_DOCUMENT:
    case BSON_TYPE_ARRAY:
        o.v_doc.data = v.v_doc.data;
        o.v_doc.data_len = v.v_doc.data_len;
        break;
    case BSON_TYPE_BINARY:
        o.v_binary.data = v.v_binary.data;
        o.v_binary.data_len = v.v_binary.data_len;
        o.v_binary.subtype = v.v_binary.subtype;
        break;
    case BSON_TYPE_OID: o.v_oid = v.v_oid; break;
    case BSON_TYPE_BOOL: o.v_bool = v.v_bool; break;
    case BSON_TYPE_DATE_TIME: o.v_datetime = v.v_datetime; break;
    case BSON_TYPE_REGEX:
        o.v_regex.regex = v.v_regex.regex;
        o.v_regex.options = v.v_regex.options;
        break;
    case BSON_TYPE_DBPOINTER:
        o.v_dbpointer.collection = v.v_dbpointer.collection;
        o.v_dbpointer.collection_len = v.v_dbpointer.collection_len;
        o.v_dbpointer.oid = v.v_dbpointer.oid;
        break;
    case BSON_TYPE_CODE:
        o.v_code.code = v.v_code.code;
        o.v_code.code_len = v.v_code.code_len;
        break;
    case BSON_TYPE_SYMBOL:
        o.v_symbol.symbol = v.v_symbol.symbol;
        o.v_symbol.len = v.v_symbol.len;
        break;
    case BSON_TYPE_CODEWSCOPE:
        o.v_codewscope.code = v.v_codewscope.code;
        o.v_codewscope.code_len = v.v_codewscope.code_len;
        o.v_codewscope.scope_data = v.v_codewscope.scope_data;
        o.v_codewscope.scope_len = v.v_codewscope.scope_len;
        break;
    case BSON_TYPE_INT32: o.v_int32 = v.v_int32; break;
    case BSON_TYPE_TIMESTAMP:
        o.v_timestamp.timestamp = v.v_timestamp.timestamp;
        o.v_timestamp.increment = v.v_timestamp.increment;
        break;
    case BSON_TYPE_INT64: o.v_int64 = v.v_int64; break;
    case BSON_TYPE_DECIMAL128: o.v_decimal128 = v.v_decimal128; break;
    default: break; // null, undefined, the min and max keys: the type alone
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
    default: copy_identity(value, out); return true;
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
    copy_identity(bson_iter_value(&it), out);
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
