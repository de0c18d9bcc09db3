// The current row's columns into the application's bound buffers.
#include "dataio.h"
#include "rowset_internal.h"

#include <cstring>

using namespace rowset_detail;

int transfer_bound_columns(Statement* stmt) {
    if (stmt->repositioning) return 0;
    RowsetCache* cache = stmt->rowset;
    if (cache && stmt->bookmark_value) {
        stmt->bookmark_value->type = VT_INTEGER;
        stmt->bookmark_value->null_indicator = 0;
        stmt->bookmark_value->data.integer = static_cast<int32_t>(cache->transfer_bookmark);
    }
    Descriptor* ard = stmt->cur_ard;
    Descriptor* ird = stmt->cur_ird;
    if (!ard->records || !ird->records) return 0;
    const int32_t s = stmt->rowset_row;
    const SQLLEN bind_offset = ard->bind_offset_ptr ? *ard->bind_offset_ptr : 0;
    bool warning = false;
    for (int32_t j = 0; j <= ard->count && j <= ird->count; ++j) {
        DescriptorRecord& a = ard->records[j];
        DescriptorRecord& r = ird->records[j];
        if (!r.materialised) continue;
        if (!a.data_ptr && !a.indicator_ptr && !a.octet_length_ptr) continue;
        const int32_t c_type = a.concise_type;
        int32_t element;
        if (c_type == SQL_C_DEFAULT) {
            const bool own = r.concise_type == SQL_NUMERIC || r.concise_type == SQL_DECIMAL ||
                             r.concise_type == SQL_BIGINT;
            element = get_buffer_length(a.octet_length, own ? SQL_C_DEFAULT : r.concise_type);
        } else {
            element = get_buffer_length(a.octet_length, c_type);
        }
        const int64_t step = ard->bind_type > 0 ? ard->bind_type : element;
        const int64_t length_step = ard->bind_type > 0 ? ard->bind_type : int64_t{sizeof(SQLLEN)};
        char* data = a.data_ptr ? static_cast<char*>(a.data_ptr) + step * s + bind_offset : nullptr;
        auto moved = [&](SQLLEN* p) -> SQLLEN* {
            return p ? reinterpret_cast<SQLLEN*>(reinterpret_cast<char*>(p) + length_step * s + bind_offset) : nullptr;
        };
        // A 32-bit unsigned target declared 8 bytes long gets its upper half
        // cleared, but only where those bytes are the element's own: in a
        // column-wise array of several rows they belong to the next row
        // (or lie past the array's end).
        const bool own_eight = ard->bind_type > 0 || rowset_size(stmt) == 1;
        if (data && c_type == SQL_C_ULONG && a.octet_length == 8 && own_eight) std::memset(data, 0, 8);
        const int rc = get_column_data(stmt, j, c_type, a.datetime_interval_code, data, element,
                                       moved(a.indicator_ptr), moved(a.octet_length_ptr), 1);
        if (rc == 1) warning = true;
        else if (rc != 0 && rc != 100) return rc;
    }
    return warning ? 1 : 0;
}
