// Row identities of the MongoDB back-end.
#pragma once

#include <bson/bson.h>

struct KDXHandle;

namespace kdx_rowid {

// The value as the engine may keep it: inline values as they are, values
// that point at data pointed at a copy the connection keeps.
bool keep_identity(KDXHandle* handle, const bson_value_t* value, bson_value_t* out);

} // namespace kdx_rowid
