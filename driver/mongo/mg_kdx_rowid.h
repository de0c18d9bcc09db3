// Row identities of the MongoDB back-end.
#pragma once

#include <bson/bson.h>

struct KDXHandle;

namespace kdx_rowid {

// The value as the engine may keep it: inline values as they are, values
// that point at data pointed at a copy the connection keeps.
bool keep_identity(KDXHandle* handle, const bson_value_t* value, bson_value_t* out);

// Whether a value handed back by the engine is one keep_identity gave out
// on this handle: a known BSON type whose data, if it has any, lies in
// the connection's copies. Anything else (a record of the wrong kind, or
// one from another connection) must not be read.
bool known_identity(const KDXHandle* handle, const bson_value_t* value);

} // namespace kdx_rowid
