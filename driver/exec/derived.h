// Tables of a FROM clause that are queries themselves: a derived table (a
// query in FROM) and a joined table (two operand queries and an ON
// condition). Each operand query runs once per execution on a statement of
// its own and keeps the rows it produced, so that an inner side of a join,
// or a derived table scanned inside a loop, is read again from its kept
// rows instead of being run again for every outer row. Only a query that
// reads a column of a query around it runs again, when its scan is opened.
#pragma once

#include "handle_records.h"
#include "plan.h"

struct TableScan;
struct ExecNodeSelect;

// Whether the query, or a query nested in it, reads a column of a query
// around it.
bool query_reads_outside(const PlanQuery* query);

// Whether the table is read through operand queries rather than a back-end
// iterator.
bool is_query_table(const PlanTable* table);

// Positions the scan before the table's first row. 0, or -1 with the
// diagnostic posted.
int open_query_table(TableScan* scan, Statement* statement, ExecNodeSelect* node);

// The table's next row, its columns readable through the operand queries:
// KDX_SUCCESS, KDX_SUCCESS_WITH_INFO, KDX_NO_DATA or KDX_ERROR (posted).
int next_query_table_row(TableScan* scan, Statement* statement, ExecNodeSelect* node);

// Ends the runs of the query's derived tables and join operands (and of the
// ones nested in them): nothing read by one execution serves the next.
void release_query_tables(PlanQuery* query);
