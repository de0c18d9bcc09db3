// The records the executor hands to the data-access layer: a restriction on
// one column of one table (pushed down by a scan, or addressing a row by its
// key), and one column's value of a row to insert or update. The layer
// declares both, since the back-ends read them; these are the executor's
// names for them.
#pragma once

#include "dal.h"

// column, column_number, other_column, other_column_number,
// restriction_class, value_expression, column_node, value, recheck_count.
using Restriction = ScanRestriction;
// column, number (1-based), value (none: the column gets no value), and
// `set`, the changed flag that DALUpdateRow writes by.
using ColumnValue = KDXColumnValue;
