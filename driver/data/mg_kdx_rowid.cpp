// Row identities of the MongoDB back-end: the _id values the engine keeps
// to find a row again.
#include "mg_kdx_rowid.h"
#include "mg_kdx.h"
#include "mg_owned.h"

#include <new>
#include <string>
#include <unordered_set>

namespace kdx_rowid {

// ---------------------------------------------------------------------------
// Row identities

using identity_pool = std::unordered_set<std::string>;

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
    if (!handle->row_identities) handle->row_identities = new (std::nothrow) identity_pool;
    auto* pool = static_cast<identity_pool*>(handle->row_identities);
    if (!pool) return false;
    bson_t holder = BSON_INITIALIZER;
    owned_bson holder_owner(&holder);
    if (!bson_append_value(&holder, "", 0, value)) return false;
    const auto [kept, inserted] =
        pool->emplace(reinterpret_cast<const char*>(bson_get_data(&holder)), holder.len);
    holder_owner.reset();
    bson_t copy;
    bson_iter_t it;
    if (!bson_init_static(&copy, reinterpret_cast<const uint8_t*>(kept->data()), kept->size()) ||
        !bson_iter_init(&it, &copy) || !bson_iter_next(&it))
        return false;
    *out = *bson_iter_value(&it);
    return true;
}

} // namespace kdx_rowid

using namespace kdx_rowid;

void kdx_free_row_identities(KDXHandle* handle) {
    delete static_cast<identity_pool*>(handle->row_identities);
    handle->row_identities = nullptr;
}
