// Engine values made by hand for the back-end tests: restrictions, keys
// and the values of row changes. Texts and bytes are borrowed, not copied.
#pragma once

#include "value.h"

#include <cstring>

namespace tv::testing {

// The kind says that the node is a value and the type says which member of data holds it; a helper
// must set both to match the member it fills.
inline Value integer(int32_t n) {
    Value v{};
    v.kind = NODE_VALUE;
    v.type = VT_INTEGER;
    v.data.integer = n;
    return v;
}

// The length leaves out the terminator: "abc" gives 3. The const_cast only fits the member's type,
// so a literal passed here must not be written through.
inline Value text(const char* s) {
    Value v{};
    v.kind = NODE_VALUE;
    v.type = VT_STRING;
    v.data.text = const_cast<char*>(s);
    v.length = static_cast<int32_t>(std::strlen(s));
    return v;
}

inline Value bigint(int64_t n) {
    Value v{};
    v.kind = NODE_VALUE;
    v.type = VT_BIGINT;
    v.data.bigint = n;
    return v;
}

inline Value dbl(double d) {
    Value v{};
    v.kind = NODE_VALUE;
    v.type = VT_DOUBLE;
    v.data.dbl = d;
    return v;
}

inline Value timestamp(SQLSMALLINT y, SQLUSMALLINT mo, SQLUSMALLINT d, SQLUSMALLINT h, SQLUSMALLINT mi,
                       SQLUSMALLINT s, SQLUINTEGER fraction) {
    Value v{};
    v.kind = NODE_VALUE;
    v.type = VT_TIMESTAMP;
    v.data.timestamp = {y, mo, d, h, mi, s, fraction};
    return v;
}

// Binary data has no terminator, so the caller gives the length, and both length members carry it.
inline Value bytes(unsigned char* data, int32_t length) {
    Value v{};
    v.kind = NODE_VALUE;
    v.type = VT_BINARY;
    v.data.bytes = data;
    v.length = v.data_length = length;
    return v;
}

// A null is marked twice, by its type and by an indicator of -1.
inline Value null_value() {
    Value v{};
    v.kind = NODE_VALUE;
    v.type = VT_NULL;
    v.null_indicator = -1;
    return v;
}

} // namespace tv::testing
