// The record arrays of descriptors: made, grown, cut and released.
#include "odbc.h"

#include <cstring>

namespace {

int out_of_memory(Descriptor* desc) {
    ErrorHeader* diag = desc->connection->diag;
    SetReturnCode(diag, -1);
    PostError(diag, 2, 0, nullptr, 0, 0, "ISO 9075", "HY001", "Memory allocation error");
    return -1;
}

// Records held by the array: one past the highest record number in use.
int32_t capacity_of(const Descriptor* desc) {
    return desc->records ? *reinterpret_cast<const int32_t*>(reinterpret_cast<const char*>(desc->records) - sizeof(int64_t)) : 0;
}

} // namespace

int desc_reset(Descriptor* desc) {
    if (desc->records_memory) tv_mem_release_handle(desc->records_memory);
    desc->records_memory = tv_mem_alloc_handle(desc->memory);
    desc->count = 0;
    desc->records = nullptr;
    return desc->records_memory ? 0 : out_of_memory(desc);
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
    if (!desc->records_memory && !(desc->records_memory = tv_mem_alloc_handle(desc->memory))) return out_of_memory(desc);
    size_t bytes = sizeof(int64_t) + static_cast<size_t>(wanted) * sizeof(DescriptorRecord);
    char* block = static_cast<char*>(tv_mem_alloc(desc->records_memory, bytes));
    if (!block) return out_of_memory(desc);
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
    if (desc_alloc_records(desc, count, bookmark) != 0) return -1;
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
