// The join hash.
#include "joinhash.h"

#include <cmath>
#include <cstring>

namespace {

uint64_t mix(uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

uint64_t bytes_hash(const unsigned char* bytes, size_t n, uint64_t seed) {
    uint64_t h = seed ^ 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
    return mix(h ^ n);
}

uint64_t day_bits(int16_t year, uint16_t month, uint16_t day) {
    return uint64_t{static_cast<uint16_t>(year)} << 32 | uint64_t{month} << 16 | day;
}

uint64_t time_bits(uint16_t hour, uint16_t minute, uint16_t second) {
    return uint64_t{hour} << 32 | uint64_t{minute} << 16 | second;
}

uint32_t bucket_of(const JoinHash* hash, uint64_t value) { return static_cast<uint32_t>(value) & hash->mask; }

} // namespace

join_key_class join_key_class_of(const Value* v) {
    if (!v || v->null_indicator != 0) return JOIN_KEY_NONE;
    switch (v->type) {
    case VT_NULL: return JOIN_KEY_NONE;
    case VT_DOUBLE: return std::isnan(v->data.dbl) ? JOIN_KEY_NONE : JOIN_KEY_NUMBER;
    case VT_INTEGER:
    case VT_BIT:
    case VT_BIGINT: return JOIN_KEY_NUMBER;
    case VT_STRING: return JOIN_KEY_TEXT;
    case VT_BINARY: return JOIN_KEY_BINARY;
    case VT_NUMERIC: return JOIN_KEY_EXACT;
    case VT_DATE: return JOIN_KEY_DATE;
    case VT_TIME: return JOIN_KEY_TIME;
    case VT_TIMESTAMP: return JOIN_KEY_TIMESTAMP;
    default: return JOIN_KEY_OTHER;
    }
}

uint64_t join_key_hash(const Value* v, uint64_t seed) {
    switch (join_key_class_of(v)) {
    case JOIN_KEY_NUMBER:
    case JOIN_KEY_EXACT: {
        // Integers compare with integers exactly and with doubles as
        // doubles or wider: whichever way, two equal numbers are the same
        // double (2^53 + 1 and 2^53 share a hash, and only the condition
        // tells them apart). 0.0 = -0.0. Two exact numerics = finds equal
        // are one number, whatever their scales: the same nearest double.
        double d = get_double_from_value(v);
        if (d == 0) d = 0;
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        return mix(seed ^ mix(bits));
    }
    case JOIN_KEY_TEXT: {
        // Texts compare as if the shorter were filled with blanks, up to
        // their length or their terminator: 'a' = 'a  '.
        size_t n = v->data.text && v->length > 0 ? strnlen(v->data.text, static_cast<size_t>(v->length)) : 0;
        while (n > 0 && v->data.text[n - 1] == ' ') --n;
        return bytes_hash(reinterpret_cast<const unsigned char*>(v->data.text), n, seed);
    }
    case JOIN_KEY_BINARY: {
        // Binary strings compare as if the shorter were filled with zero bytes.
        size_t n = 0;
        if (v->data.bytes && v->data_length > 0)
            n = static_cast<size_t>(v->length > 0 && v->data_length > v->length ? v->length : v->data_length);
        while (n > 0 && v->data.bytes[n - 1] == 0) --n;
        return bytes_hash(v->data.bytes, n, seed ^ 0x5bd1e995u);
    }
    // Dates, times and timestamps of one type are equal field by field.
    case JOIN_KEY_DATE: return mix(seed ^ mix(day_bits(v->data.date.year, v->data.date.month, v->data.date.day)));
    case JOIN_KEY_TIME: return mix(seed ^ mix(time_bits(v->data.time.hour, v->data.time.minute, v->data.time.second)));
    case JOIN_KEY_TIMESTAMP: {
        const SQL_TIMESTAMP_STRUCT& t = v->data.timestamp;
        return mix(seed ^ mix(day_bits(t.year, t.month, t.day) ^
                              mix(time_bits(t.hour, t.minute, t.second) ^ mix(t.fraction))));
    }
    default: return seed;
    }
}

bool join_hash_prepare(JoinHash* hash, int32_t rows, mem_handle* mem) {
    *hash = JoinHash{};
    const size_t n = rows > 0 ? static_cast<size_t>(rows) : 1;
    hash->next = static_cast<int32_t*>(tv_mem_alloc(mem, sizeof(int32_t) * n));
    hash->hashes = static_cast<uint64_t*>(tv_mem_alloc(mem, sizeof(uint64_t) * n));
    if (!hash->next || !hash->hashes) {
        join_hash_free(hash, mem);
        return false;
    }
    hash->rows = rows > 0 ? rows : 0;
    for (int32_t r = 0; r < hash->rows; ++r) hash->next[r] = -2;
    return true;
}

void join_hash_set(JoinHash* hash, int32_t row, uint64_t value) {
    if (row < 0 || row >= hash->rows) return;
    hash->hashes[row] = value;
    hash->next[row] = -1;
}

bool join_hash_link(JoinHash* hash, mem_handle* mem) {
    uint32_t buckets = 16;
    while (buckets < static_cast<uint32_t>(hash->rows) && buckets < (1u << 30)) buckets <<= 1;
    hash->heads = static_cast<int32_t*>(tv_mem_alloc(mem, sizeof(int32_t) * buckets));
    if (!hash->heads) return false;
    hash->mask = buckets - 1;
    for (uint32_t b = 0; b < buckets; ++b) hash->heads[b] = -1;
    // From the last row back, each in front of its bucket: every chain
    // runs in row order, which is the order the join delivers matches in.
    for (int32_t r = hash->rows - 1; r >= 0; --r) {
        if (hash->next[r] == -2) continue;
        int32_t& head = hash->heads[bucket_of(hash, hash->hashes[r])];
        hash->next[r] = head;
        head = r;
    }
    return true;
}

int32_t join_hash_first(const JoinHash* hash, uint64_t value) {
    if (!hash->heads) return -1;
    int32_t r = hash->heads[bucket_of(hash, value)];
    while (r >= 0 && hash->hashes[r] != value) r = hash->next[r];
    return r;
}

int32_t join_hash_next(const JoinHash* hash, int32_t row) {
    if (row < 0 || row >= hash->rows) return -1;
    const uint64_t value = hash->hashes[row];
    int32_t r = hash->next[row];
    while (r >= 0 && hash->hashes[r] != value) r = hash->next[r];
    return r;
}

void join_hash_free(JoinHash* hash, mem_handle* mem) {
    if (hash->heads) tv_mem_free(mem, hash->heads);
    if (hash->next) tv_mem_free(mem, hash->next);
    if (hash->hashes) tv_mem_free(mem, hash->hashes);
    *hash = JoinHash{};
}
