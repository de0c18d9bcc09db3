// The record arrays of descriptors: made, grown, cut and released; and which
// C types a parameter of each SQL type may be bound with.
#include "descriptors.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace {

// Records the array has room for (record 0 included).
int32_t capacity_of(const Descriptor* desc) {
    return desc->records ? *reinterpret_cast<const int32_t*>(reinterpret_cast<const char*>(desc->records) - sizeof(int64_t)) : 0;
}

} // namespace

int desc_reset(Descriptor* desc) {
    if (desc->records_memory) tv_mem_release_handle(desc->records_memory);
    desc->records_memory = tv_mem_alloc_handle(desc->memory);
    desc->count = 0;
    desc->records = nullptr;
    return desc->records_memory ? 0 : post_error(desc->connection->diag, diag_state::memory);
}

int desc_release(Descriptor* desc) {
    if (!desc) return 0;
    // The records' engine values live in the record memory and go with it.
    if (desc->records_memory) tv_mem_release_handle(desc->records_memory);
    desc->records_memory = nullptr;
    desc->records = nullptr;
    return 0;
}

// The array is one block of the record memory: a 64-bit word holding the
// capacity, then the records.
int desc_alloc_records(Descriptor* desc, int32_t record_number, int32_t bookmark) {
    if (record_number < 0) return 0;
    int32_t wanted = record_number + 1 + (bookmark ? 1 : 0);
    int32_t have = capacity_of(desc);
    if (wanted <= have) return 0;
    // Grown by half again at least, so binding records one by one (a
    // parameter at a time) copies each record a bounded number of times.
    // A descriptor counts at most INT16_MAX records (and a bookmark).
    if (have > 0) wanted = std::max(wanted, std::min<int32_t>(have + have / 2 + 1, INT16_MAX + 2));
    if (!desc->records_memory && !(desc->records_memory = tv_mem_alloc_handle(desc->memory))) return post_error(desc->connection->diag, diag_state::memory);
    size_t bytes = sizeof(int64_t) + static_cast<size_t>(wanted) * sizeof(DescriptorRecord);
    char* block = static_cast<char*>(tv_mem_alloc(desc->records_memory, bytes));
    if (!block) return post_error(desc->connection->diag, diag_state::memory);
    std::memset(block, 0, bytes);
    *reinterpret_cast<int32_t*>(block) = wanted;
    DescriptorRecord* records = reinterpret_cast<DescriptorRecord*>(block + sizeof(int64_t));
    if (desc->records) {
        std::memcpy(records, desc->records, static_cast<size_t>(have) * sizeof(DescriptorRecord));
        tv_mem_free(desc->records_memory, reinterpret_cast<char*>(desc->records) - sizeof(int64_t));
    }
    desc->records = records;
    return 0;
}

int desc_ensure_records(Descriptor* desc) { return desc->records ? 0 : desc_alloc_records(desc, 0, 0); }

int desc_set_record_count(Descriptor* desc, int32_t count, int32_t bookmark) {
    if (desc->role != ROLE_ARD && desc->role != ROLE_APD) return 0;
    if (desc_alloc_records(desc, count, bookmark) != 0) return SQL_ERROR;
    int32_t have = capacity_of(desc);
    for (int32_t i = count + 1; i < have; ++i) std::memset(&desc->records[i], 0, sizeof(DescriptorRecord));
    desc->count = static_cast<int16_t>(count);
    return 0;
}

void desc_recount_bound(Descriptor* desc) {
    while (desc->count > 0 && desc->records) {
        const DescriptorRecord& r = desc->records[desc->count];
        if (r.data_ptr || r.indicator_ptr) break;
        desc->count--;
    }
}

int check_conversion(int32_t sql_type, int32_t c_type) {
    if (c_type == SQL_C_DEFAULT) return 1;
    auto one_of = [c_type](std::initializer_list<int32_t> types) {
        for (int32_t t : types)
            if (t == c_type) return 1;
        return 0;
    };
    switch (sql_type) {
    case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR: case SQL_WCHAR: case SQL_WVARCHAR: case SQL_WLONGVARCHAR:
    case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY:
        return 1;
    case SQL_NUMERIC: case SQL_DECIMAL: case SQL_INTEGER: case SQL_SMALLINT: case SQL_FLOAT: case SQL_REAL:
    case SQL_DOUBLE: case SQL_BIT: case SQL_TINYINT: case SQL_BIGINT:
        return one_of({SQL_C_CHAR, SQL_C_NUMERIC, SQL_C_LONG, SQL_C_SHORT, SQL_C_FLOAT, SQL_C_DOUBLE, SQL_C_UTINYINT,
                       SQL_C_UBIGINT, SQL_C_STINYINT, SQL_C_SBIGINT, SQL_C_ULONG, SQL_C_USHORT, SQL_C_SLONG,
                       SQL_C_SSHORT, SQL_C_WCHAR, SQL_C_BIT, SQL_C_TINYINT, SQL_C_BINARY});
    case SQL_DATE: case SQL_TYPE_DATE:
        return one_of({SQL_C_CHAR, SQL_C_DATE, SQL_C_TIMESTAMP, SQL_C_TYPE_DATE, SQL_C_TYPE_TIMESTAMP, SQL_C_WCHAR,
                       SQL_C_BINARY});
    case SQL_TIME: case SQL_TYPE_TIME:
        return one_of({SQL_C_CHAR, SQL_C_TIME, SQL_C_TIMESTAMP, SQL_C_TYPE_TIME, SQL_C_TYPE_TIMESTAMP, SQL_C_WCHAR,
                       SQL_C_BINARY});
    case SQL_TIMESTAMP: case SQL_TYPE_TIMESTAMP:
        return one_of({SQL_C_CHAR, SQL_C_DATE, SQL_C_TIME, SQL_C_TIMESTAMP, SQL_C_TYPE_DATE, SQL_C_TYPE_TIME,
                       SQL_C_TYPE_TIMESTAMP, SQL_C_WCHAR, SQL_C_BINARY});
    default:
        return (sql_type >= SQL_INTERVAL_YEAR && sql_type <= SQL_INTERVAL_MINUTE_TO_SECOND) ? 1 : 0;
    }
}
