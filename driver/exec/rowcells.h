// The plain number columns of a query's one base table, read for each row
// in one call to the back-end (one walk of the row) into their value
// records, instead of one read per column. Each cell is written as
// read_column_value would write it; a cell the back-end does not take (a
// value only a wider form holds, a text) stays pending and is read on
// demand as before.
#pragma once

#include "dal.h"
#include "plan.h"

#include <cstdint>
#include <vector>

struct RowCells {
    std::vector<KDXCell> cells;
    std::vector<Value*> values;
    std::vector<int32_t> types;
    std::vector<int64_t> indicators;
};

// The cells of each used column of the query's one base table whose type
// is read as a 32-bit or 64-bit integer or a double, in the form the
// general read gives it first. None for a query of another kind. 0, or -1
// when memory ran out.
int plan_row_cells(const Statement* stmt, const PlanQuery* query, RowCells* cells);

// The current row's cells into the value records still pending.
void load_row_cells(RowCells* cells);
