// A row's plain number columns read in one call to the back-end.
#include "rowcells.h"
#include "evaluate.h"
#include "rowset.h"

#include <new>

int plan_row_cells(const Statement* stmt, const PlanQuery* query, RowCells* out) {
    out->cells.clear();
    out->values.clear();
    out->types.clear();
    out->indicators.clear();
    if (query->table_count != 1 || !query->column_values || !query->column_values[0]) return 0;
    const PlanTable* table = query->tables[0];
    if (!table || !table->columns) return 0;
    Value** values = query->column_values[0];
    try {
        for (int32_t c = 0; c < table->info.column_count; ++c) {
            Value* v = values[c];
            if (!v || !table->columns[c].used) continue;
            const int32_t type = declared_number_type(table->columns[c].type.sql_type);
            // The value record's own datum, filled as a bound buffer of
            // the matching C type would be.
            const int32_t c_type = type == VT_INTEGER  ? SQL_C_SLONG
                                   : type == VT_BIGINT ? SQL_C_SBIGINT
                                   : type == VT_DOUBLE ? SQL_C_DOUBLE
                                                       : 0;
            KDXCell cell{};
            if (!c_type || !direct_form(stmt, c_type, type == VT_INTEGER ? sizeof(int32_t) : sizeof(int64_t), &cell))
                continue;
            cell.data = &v->data;
            out->cells.push_back(cell);
            out->values.push_back(v);
            out->types.push_back(type);
        }
        out->indicators.assign(out->cells.size(), 0);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    // The indicators stay where they are from here on.
    for (size_t i = 0; i < out->cells.size(); ++i) out->cells[i].indicator = &out->indicators[i];
    return 0;
}

void load_row_cells(RowCells* rc) {
    const size_t n = rc->cells.size();
    if (n == 0) return;
    // The vectors' storage, read once: the stores into the records below
    // would otherwise have it read again at every cell.
    KDXCell* const cells = rc->cells.data();
    Value* const* const values = rc->values.data();
    const int32_t* const types = rc->types.data();
    int64_t* const indicators = rc->indicators.data();
    void* source = nullptr;
    for (size_t i = 0; i < n; ++i) {
        Value* v = values[i];
        cells[i].column = v->fetch_pending ? v->fetch_column : 0;
        if (!v->fetch_pending) continue;
        source = v->fetch_source;
        indicators[i] = 0;
    }
    // None done (the back-end took none, or left the cells as they were).
    if (!source || DALGetCells(static_cast<DALIterator*>(source), cells, static_cast<int32_t>(n)) == 0) return;
    for (size_t i = 0; i < n; ++i) {
        if (cells[i].column == 0 || !cells[i].done) continue;
        Value* v = values[i];
        v->fetch_pending = 0;
        v->type = types[i];
        v->null_indicator = indicators[i] == SQL_NULL_DATA ? -1 : 0;
    }
}
