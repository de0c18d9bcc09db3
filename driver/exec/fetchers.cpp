// Fetching through the executing node's fetch function, the fetch functions
// of procedure results and of queries handed whole to a back-end, and
// freeing a statement's execution state.
#include "catalog.h"
#include "evaluate.h"
#include "execute.h"
#include "exec_pending.h"
#include "select_exec.h"
#include "grouping.h"
#include "paramextract.h"
#include "sort.h"

#include <cstring>

namespace {

int32_t node_kind(const void* node) { return node ? static_cast<const Node*>(node)->kind : 0; }

int32_t marker_count(const Statement* stmt) { return stmt->parse_context ? stmt->parse_context->marker_count : 0; }

// What free_exec_state and close_exec_state share: the executing node's
// resources, the statement's sort and its result-set cache.
void close_node(Statement* stmt, bool free_catalog) {
    void* node = stmt->exec_node;
    switch (node_kind(node)) {
    case PLAN_QUERY:
        free_select_state(node_cast<PlanQuery>(node), stmt);
        release_result_values(stmt);
        break;
    case PLAN_CALL: {
        PlanCall* call = node_cast<PlanCall>(node);
        if (call->iterator) DALCloseIterator(call->iterator);
        call->iterator = nullptr;
        release_result_values(stmt);
        break;
    }
    case PLAN_EXEC_CATALOG:
        close_catalog_node(stmt, node_cast<ExecNodeCatalog>(node));
        break;
    default:
        break;
    }
    close_result_sort(stmt);
    if (stmt->sort_record && stmt->parse_memory) tv_mem_free(stmt->parse_memory, stmt->sort_record);
    stmt->sort_record = nullptr;
    stmt->sort_record_length = 0;
    if (stmt->rowset) rowset_close(stmt->rowset);
    stmt->rowset = nullptr;

    const bool catalog = node_kind(node) == PLAN_EXEC_CATALOG;
    if (catalog && (!free_catalog || stmt->engine_prepared)) return;
    if (catalog && stmt->parse_memory) tv_mem_free(stmt->parse_memory, node);
    stmt->exec_node = nullptr;
}

// Where a cursor's next rows come from: the result-set cache in front of the
// node, or the node itself.
template <typename N>
ExecFetchFn delivery(const N* node) {
    return node->cache_fetch ? node->cache_fetch : node->fetch;
}

} // namespace

int fetch_row(Statement* stmt, int32_t orientation, int64_t offset) {
    // A fetch runs on what its execution's query time-out has left: a
    // cursor that reads its rows as they are fetched does most of its work
    // here.
    call_deadline deadline(stmt, false);
    stmt->getdata_column = -1;
    ExecFetchFn fetch = nullptr;
    void* node = stmt->exec_node;
    switch (node_kind(node)) {
    case PLAN_QUERY: fetch = delivery(node_cast<PlanQuery>(node)); break;
    case PLAN_EXEC_CATALOG: fetch = delivery(node_cast<ExecNodeCatalog>(node)); break;
    case PLAN_CALL: fetch = node_cast<PlanCall>(node)->fetch; break;
    default: return EXEC_ERROR;
    }
    const int rc = fetch ? fetch(stmt, orientation, offset) : -1;
    // A warning posted while the row was sought (a back-end's value read as
    // NULL for want of a form in its column's type) is the fetch's too.
    if (rc == 0 && stmt->diag && stmt->diag->return_code == SQL_SUCCESS_WITH_INFO) return 1;
    return rc;
}

int free_exec_state(Statement* stmt) {
    if (stmt->parse_context) {
        Descriptor* ipd = stmt->cur_ipd;
        const int32_t n = marker_count(stmt);
        for (int32_t i = 1; i <= n && i <= ipd->count && ipd->records; ++i) {
            DescriptorRecord& r = ipd->records[i];
            if (r.value && r.value != param_first_piece_marker()) release_value(r.value->owner, r.value);
            r.value = nullptr;
        }
    }
    close_node(stmt, true);
    stmt->row_number = 0;
    return 0;
}

int close_exec_state(Statement* stmt) {
    close_node(stmt, false);
    stmt->row_number = 0;
    return 0;
}

int read_iterator_row(Statement* stmt, DALIterator* it) {
    int32_t rc = DALFetch(it);
    if (rc == KDX_NO_DATA) return EXEC_NO_DATA;
    if (rc != KDX_SUCCESS && rc != KDX_SUCCESS_WITH_INFO) return EXEC_ERROR;
    // A warning of the row's fetch (a listing that left names out) stays the
    // row's when its values are read.
    bool read = false, warned = rc == KDX_SUCCESS_WITH_INFO;
    Descriptor* ird = stmt->cur_ird;
    for (int32_t j = 1; j <= ird->count; ++j) {
        DescriptorRecord& r = ird->records[j];
        Value* v = r.value;
        if (!v) continue;
        int64_t length = 0;
        const bool text = r.concise_type == SQL_CHAR || r.concise_type == SQL_VARCHAR;
        const bool integer = r.concise_type == SQL_INTEGER || r.concise_type == SQL_SMALLINT ||
                             r.concise_type == SQL_TINYINT;
        if (text) {
            rc = DALGetData(it, j, SQL_C_CHAR, r.data_ptr, r.octet_length + 1, &length);
        } else if (integer) {
            rc = DALGetData(it, j, SQL_C_LONG, &v->data.integer, 4, &length);
        } else {
            continue;
        }
        if (rc == KDX_ERROR) return EXEC_ERROR;
        read = true;
        if (rc == KDX_SUCCESS_WITH_INFO) warned = true;
        if (length == SQL_NULL_DATA || length == SQL_NO_TOTAL) {
            v->null_indicator = static_cast<int32_t>(length);
            v->length = 0;
        } else if (text) {
            v->null_indicator = 0;
            v->type = VT_STRING;
            v->data.text = static_cast<char*>(r.data_ptr);
            v->data.text[r.octet_length] = '\0';
            // The value is the text read, never the rest of the buffer.
            v->length = static_cast<int32_t>(strnlen(v->data.text, static_cast<size_t>(r.octet_length)));
            // A text longer than its column is cut to it, and says so.
            if (length > r.octet_length) {
                post_diag(stmt->diag, diag_state::truncated);
                warned = true;
            }
        } else {
            v->null_indicator = 0;
            v->type = VT_INTEGER;
            v->length = static_cast<int32_t>(length);
        }
    }
    if (warned) return 1;
    return !read && rc == KDX_SUCCESS_WITH_INFO ? 1 : 0;
}

int fetch_procedure_row(Statement* stmt, int32_t, int64_t) {
    const int rc = read_iterator_row(stmt, node_cast<PlanCall>(stmt->exec_node)->iterator);
    return rc == 1 ? 0 : rc;
}

int fetch_passthrough_row(Statement* stmt, int32_t, int64_t) {
    PlanQuery* query = node_cast<PlanQuery>(stmt->exec_node);
    DALIterator* it = query->pass_through_iterator;
    int32_t rc = DALFetch(it);
    if (rc == KDX_NO_DATA) return EXEC_NO_DATA;
    if (rc != KDX_SUCCESS && rc != KDX_SUCCESS_WITH_INFO) return EXEC_ERROR;
    Descriptor* ird = stmt->cur_ird;
    for (int32_t i = 1; i <= ird->count; ++i) {
        Value* v = ird->records[i].value;
        if (!v) continue;
        // Read as a scan reads: whole, and NULL in every kind.
        if (read_column_value(v, it, i, nullptr) == KDX_ERROR) return EXEC_ERROR;
    }
    return transfer_bound_columns(stmt);
}
