// Catalog-function results: the rows a catalog call of the data-access layer
// gives over all back-ends, described as an ordinary result set, put into
// the ODBC order through the sort and fetched through the result-set cache.
//
// Results are the engine's: 0, 1 (warning posted), -1 (error posted on the
// statement).
#pragma once

#include "handle_records.h"
#include "dal.h"
#include "catalog_rows.h"

struct ExecNodeCatalog;

// Replaces the statement's result by an empty catalog result of these
// columns, ordered on the 1-based key columns (none: the back-ends' order).
// 1 when a cursor attribute the result cannot honour was changed (01S02).
int prepare_catalog_result(Statement* statement, int32_t function, const CatalogColumn* columns,
                           int32_t column_count, int32_t key_count, const int32_t* keys);
// Runs the data-access catalog call of `function` (an SQL_API identifier)
// and loads its rows. -1 for an identifier that is not a catalog function,
// with nothing posted.
int exec_catalog_function(Statement* statement, int32_t function, const CatalogArgs* args);
// Closes the node's sort and iterator; free_exec_state's part for a
// catalog result.
void close_catalog_node(Statement* statement, ExecNodeCatalog* node);
