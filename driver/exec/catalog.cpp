// Catalog-function results. The back-ends' rows come one back-end after
// another; they are read whole into the sort, which gives them in the ODBC
// order (without repeats for SQLTables and SQLGetTypeInfo, where two
// back-ends may name the same table or type), and the result-set cache
// fetches from the sort like from any other producer.
#include "catalog.h"
#include "execute.h"
#include "exec_pending.h"
#include "rowset.h"

#include "dal.h"
#include "dataio.h"

#include <cstring>

// The catalog rows' results are handed on as the executor's own.
// (The two are enumerations of their own: each is compared as its int.)
static_assert(int{CATALOG_ROWS_ERROR} == int{EXEC_ERROR} && int{CATALOG_ROWS_OK} == int{EXEC_SUCCESS} &&
              int{CATALOG_ROWS_WARNED} == int{EXEC_SUCCESS_WITH_INFO} && int{CATALOG_ROWS_END} == int{EXEC_NO_DATA});

namespace {

const char* type_text(int32_t sql_type) {
    switch (sql_type) {
    case SQL_CHAR: return "CHARACTER";
    case SQL_INTEGER: return "INTEGER";
    case SQL_SMALLINT: return "SMALLINT";
    case SQL_VARCHAR: return "VARCHAR";
    default: return "UNKNOWN";
    }
}

bool is_text(int32_t sql_type) { return sql_type == SQL_CHAR || sql_type == SQL_VARCHAR; }
bool is_integer(int32_t sql_type) { return sql_type == SQL_INTEGER || sql_type == SQL_SMALLINT; }

void copy_fixed(char (&field)[64], const char* text) {
    const size_t n = strnlen(text, sizeof field - 1);
    std::memcpy(field, text, n);
    field[n] = '\0';
}

int describe_column(Descriptor* ird, DescriptorRecord& r, const CatalogColumn& c) {
    const bool text = is_text(c.sql_type), integer = is_integer(c.sql_type);
    r.type = r.concise_type = static_cast<int16_t>(c.sql_type);
    r.display_size = text ? c.length : c.sql_type == SQL_INTEGER ? 11 : c.sql_type == SQL_SMALLINT ? 6 : 0;
    r.length = r.octet_length = text ? c.length : integer ? 4 : 0;
    r.num_prec_radix = integer ? 10 : 0;
    r.nullable = c.nullable;
    r.case_sensitive = 1;
    r.searchable = SQL_SEARCHABLE;
    copy_fixed(r.local_type_name, type_text(c.sql_type));
    copy_fixed(r.type_name, type_text(c.sql_type));
    r.name = r.label = string_duplicate(c.name, ird->records_memory);
    r.unnamed = SQL_NAMED;
    r.data_ptr = tv_mem_alloc(ird->records_memory, static_cast<size_t>(r.octet_length) + 1);
    r.value = static_cast<Value*>(newNode(sizeof(Value), NODE_VALUE, ird->records_memory));
    r.value_memory = ird->records_memory;
    r.materialised = 1;
    if (!r.name || !r.data_ptr || !r.value) return EXEC_ERROR;
    r.value->type = integer ? VT_INTEGER : VT_STRING;
    r.value->null_indicator = -1;
    return 0;
}

ExecNodeCatalog* catalog_node(Statement* stmt) {
    return stmt->exec_node && static_cast<Node*>(static_cast<void*>(stmt->exec_node))->kind == PLAN_EXEC_CATALOG
               ? node_cast<ExecNodeCatalog>(stmt->exec_node)
               : nullptr;
}

// One row of the iterator into the IRD values; the loading's and the
// unsorted cursor's source.
int read_catalog_row(Statement* stmt) {
    ExecNodeCatalog* node = catalog_node(stmt);
    return node ? read_iterator_row(stmt, node->iterator) : -1;
}

// The producer of a result left in the back-ends' order.
int fetch_catalog_row(Statement* stmt, int32_t, int64_t) {
    const int rc = read_catalog_row(stmt);
    if (rc != 0 && rc != 1) return rc;
    const int transferred = transfer_bound_columns(stmt);
    if (transferred == -1) return EXEC_ERROR;
    return transferred == 1 ? 1 : rc;
}

// The producer of a sorted result: the next sorted row into the IRD values.
int fetch_sorted_row(Statement* stmt, int32_t, int64_t) {
    ExecNodeCatalog* node = catalog_node(stmt);
    if (!node || !node->rows.sort) return EXEC_ERROR;
    const int rc = catalog_rows_next(&node->rows, stmt, node->iterator);
    if (rc != CATALOG_ROWS_OK) return rc;
    Descriptor* ird = stmt->cur_ird;
    for (int32_t j = 1; j <= ird->count; ++j) {
        DescriptorRecord& r = ird->records[j];
        Value* v = r.value;
        if (!v) continue;
        if (is_text(r.concise_type)) {
            // The record's own buffer holds the column's whole width.
            v->type = VT_STRING;
            v->data.text = static_cast<char*>(r.data_ptr);
            v->length = r.octet_length;
        } else {
            v->type = VT_INTEGER;
        }
        if (dm_to_value(catalog_rows_cell(&node->rows, j), v) < 0) return post_error(stmt->diag, diag_state::memory);
    }
    return transfer_bound_columns(stmt);
}

int load_rows(Statement* stmt, ExecNodeCatalog* node) {
    const int rc = catalog_rows_load(&node->rows, stmt, node->iterator);
    if (stmt->rowset) rowset_set_producer(stmt->rowset, fetch_sorted_row);
    return rc;
}

} // namespace

int prepare_catalog_result(Statement* stmt, int32_t function, const CatalogColumn* columns, int32_t count,
                           int32_t key_count, const int32_t* keys) {
    if (fresh_result_records(stmt, count) != 0) return EXEC_ERROR;
    Descriptor* ird = stmt->cur_ird;
    for (int32_t i = 0; i < count; ++i) {
        if (describe_column(ird, ird->records[i + 1], columns[i]) != 0) {
            clear_result_descriptor(stmt);
            return post_error(stmt->diag, diag_state::memory);
        }
    }
    ird->populated = 1;

    auto* node = static_cast<ExecNodeCatalog*>(tv_mem_alloc(stmt->parse_memory, sizeof(ExecNodeCatalog)));
    if (!node) return post_error(stmt->diag, diag_state::memory);
    std::memset(node, 0, sizeof *node);
    node->kind = PLAN_EXEC_CATALOG;
    node->fetch = fetch_catalog_row;
    node->iterator = DALOpenIterator(stmt, stmt->connection->dal);
    if (!node->iterator) {
        // The data-access layer has posted why.
        tv_mem_free(stmt->parse_memory, node);
        return EXEC_ERROR;
    }
    stmt->exec_node = node_cast<ExecNode>(node);

    if (key_count > 0 && catalog_rows_open(&node->rows, stmt, function, columns, count, keys, key_count,
                                           stmt->parse_memory) != 0)
        return EXEC_ERROR;
    return open_read_only_result(stmt);
}

int exec_catalog_function(Statement* stmt, int32_t function, const CatalogArgs* args) {
    ExecNodeCatalog* node = catalog_node(stmt);
    if (!node || !args) return EXEC_ERROR;
    call_deadline deadline(stmt, true);
    // A catalog answer is a statement of its own: it describes the tables
    // as the schema stands now.
    DALNewStatement(stmt, stmt->connection->dal);
    stmt->row_limit = stmt->max_rows > 0 ? stmt->max_rows : 0;
    const int32_t rc = catalog_call(node->iterator, function, *args);
    if (rc == -1) return EXEC_ERROR;
    if (rc == KDX_ERROR) return EXEC_ERROR;
    // A back-end that only half answered is read as it stands.
    if (rc != KDX_SUCCESS) return rc;
    if (!node->rows.sort) return 0;
    return load_rows(stmt, node);
}

void close_catalog_node(Statement* stmt, ExecNodeCatalog* node) {
    if (!node) return;
    catalog_rows_close(&node->rows, stmt ? stmt->parse_memory : nullptr);
    if (node->iterator) DALCloseIterator(node->iterator);
    node->iterator = nullptr;
}
