// Loading the statements of a batch and describing them in the
// implementation descriptors, executing the current plan node once or once
// per parameter set, and taking parameter values from the application's
// buffers, including data supplied at execution time.
#include "execute.h"
#include "descriptors.h"
#include "evaluate.h"
#include "exec_ddl.h"
#include "exec_pending.h"
#include "select_exec.h"
#include "type_catalogue.h"
#include "paramextract.h"
#include "extended_type.h"
#include "literals.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>
#include <utility>
#include <vector>

// The data-at-execution parameters of one execution: one cell for each such
// parameter of each parameter set that runs, in the order SQLParamData asks
// for them (by set, then by parameter). They live from the SQLExecute or
// SQLExecDirect that found them until the next one, so that the sets of a
// SELECT's parameter array bound while its rows are fetched still find them.
struct DataAtExecCells {
    struct cell {
        int32_t row;
        int32_t param; // 1-based
        param_pieces pieces;
    };
    std::vector<cell> cells; // ordered by row, then parameter
    size_t current;          // cells handed out by SQLParamData; the last takes SQLPutData's pieces
};

namespace {

constexpr int32_t NATIVE_LOAD = 10000;

int32_t plan_kind(const void* plan) { return plan ? static_cast<const Node*>(plan)->kind : 0; }

// The statement a sub-statement runs for: its time and its deadline are
// the top statement's.
Statement* top_statement(Statement* stmt) {
    Statement* top = stmt;
    for (int depth = 0; top->owner_statement && top->owner_statement != top && depth < 64; ++depth)
        top = top->owner_statement;
    return top;
}

char* copy_text(Descriptor* desc, const char* text) {
    return text ? string_duplicate(text, desc->records_memory) : nullptr;
}

// A descriptor's 64-character field; a longer type name is cut.
void copy_fixed(char (&field)[64], const char* text) {
    const size_t n = text ? strnlen(text, sizeof field - 1) : 0;
    if (n) std::memcpy(field, text, n);
    field[n] = '\0';
}

// The fields a SELECT column and a parameter take from a type.
void fill_from_type(DescriptorRecord& r, const TypeInfo& t) {
    r.type = static_cast<int16_t>(t.verbose_type);
    r.concise_type = static_cast<int16_t>(t.sql_type);
    r.datetime_interval_code = static_cast<int16_t>(t.datetime_code);
    r.datetime_interval_precision = t.interval_precision;
    r.display_size = t.display_size;
    // The catalogue keeps no fixed-precision-scale attribute: no type of
    // this engine is a money type.
    r.fixed_prec_scale = SQL_FALSE;
    // A datetime's length counts the characters of its text, a text's its
    // characters (a wide text's octet length is more); the octet length the
    // bytes of the structure or the transfer.
    const bool text = t.sql_type == SQL_WCHAR || t.sql_type == SQL_WVARCHAR || t.sql_type == SQL_WLONGVARCHAR;
    r.length = is_datetime_type(t.sql_type) ? t.display_size : text ? t.column_size : t.octet_length;
    r.octet_length = t.octet_length;
    r.cell_octets = t.cell_octets;
    r.precision = static_cast<int16_t>(t.precision);
    r.scale = static_cast<int16_t>(t.scale);
    r.num_prec_radix = t.radix;
    r.nullable = static_cast<int16_t>(t.nullable);
    r.auto_unique_value = t.auto_unique_value;
    r.case_sensitive = t.case_sensitive;
    r.searchable = static_cast<int16_t>(t.searchable);
    r.is_unsigned = static_cast<int16_t>(t.unsigned_attribute);
    copy_fixed(r.literal_prefix, t.literal_prefix);
    copy_fixed(r.literal_suffix, "");
    copy_fixed(r.local_type_name, t.constant_name);
    copy_fixed(r.type_name, t.type_name);
    r.materialised = 1;
}

void fill_bookmark(DescriptorRecord& r) {
    std::memset(&r, 0, sizeof r);
    r.type = -27;
    r.concise_type = SQL_C_VARBOOKMARK;
    r.display_size = 11;
    r.length = r.octet_length = 4;
    r.precision = 4;
    r.num_prec_radix = 10;
    copy_fixed(r.local_type_name, "BOOKMARK");
    copy_fixed(r.type_name, "SQL_BOOKMARK");
    r.unnamed = SQL_UNNAMED;
    r.materialised = 1;
}


void name_select_column(Descriptor* ird, DescriptorRecord& r, const PlanSelectItem* item, const PlanQuery* query) {
    const SelectItemNode* column = item->column;
    const char* name = nullptr;
    bool named = false;
    if (column && column->alias && column->alias->text) {
        name = column->alias->text;
        named = true;
    }
    Node* expression = column ? column->expr : nullptr;
    if (plan_kind(expression) != PN_COLUMN_REF) {
        r.updatable = 0;
    } else {
        const ColumnRefNode* ref = node_cast<ColumnRefNode>(expression);
        r.updatable = static_cast<int16_t>(item->type.updatable);
        if (!ref->column_entry && ref->select_item && ref->source_query) {
            // A column of a derived table: named as its item there.
            const SelectItemNode* source = ref->select_item->column;
            if (!named && source) {
                if (source->alias && source->alias->text) {
                    name = source->alias->text;
                    named = true;
                } else if (const char* text = item_column_name(node_cast<Node>(source))) {
                    name = text;
                    named = true;
                }
            }
        } else if (const KDXColumnInfo* entry = ref->column_entry) {
            r.base_column_name = copy_text(ird, entry->name);
            r.base_table_name = copy_text(ird, entry->table);
            r.table_name = copy_text(ird, entry->table);
            r.catalog_name = copy_text(ird, entry->catalog);
            r.schema_name = copy_text(ird, entry->schema);
            if (!named) {
                name = entry->name;
                named = true;
            }
            // A column neither read by the query nor fetched for it holds
            // nothing worth storing in the cache's rows.
            const PlanQuery* owner = ref->source_query ? ref->source_query : query;
            const int32_t t = ref->table_position, c = ref->column_position;
            if (owner && t >= 0 && t < owner->table_count && owner->tables[t] && owner->tables[t]->fetch_marks &&
                c >= 0 && c < owner->tables[t]->info.column_count && owner->tables[t]->fetch_marks[c] == 0 &&
                !entry->used)
                r.materialised = 0;
        } else if (ref->column && ref->column->text) {
            name = ref->column->text;
            named = true;
        }
    }
    r.name = copy_text(ird, name);
    r.label = r.name;
    r.unnamed = named ? SQL_NAMED : SQL_UNNAMED;
}

// The statement's parameter markers as the plan lists them.
List* plan_parameters(Node* plan) {
    switch (plan_kind(plan)) {
    case PLAN_QUERY: return node_cast<PlanQuery>(plan)->parameters;
    case PLAN_INSERT: return node_cast<PlanInsert>(plan)->parameters;
    case PLAN_DELETE: return node_cast<PlanDelete>(plan)->parameters;
    case PLAN_UPDATE: return node_cast<PlanUpdate>(plan)->parameters;
    case PLAN_POSITIONED_UPDATE: return node_cast<PlanPositionedUpdate>(plan)->parameters;
    case PLAN_CALL: return node_cast<PlanCall>(plan)->parameters;
    default: return nullptr;
    }
}

int32_t marker_count(const Statement* stmt) { return stmt->parse_context ? stmt->parse_context->marker_count : 0; }

// Element `row` of a bound array: column-wise (bind type below 1) by the
// element's own size, row-wise by the bind type; the bind offset added.
template <typename T>
T* element(T* base, int32_t row, int64_t element_size, const Descriptor* desc) {
    if (!base) return nullptr;
    int64_t step = desc->bind_type < 1 ? element_size : desc->bind_type;
    char* p = reinterpret_cast<char*>(base) + static_cast<int64_t>(row) * step;
    if (desc->bind_offset_ptr) p += *desc->bind_offset_ptr;
    return reinterpret_cast<T*>(p);
}

bool is_data_at_exec(const SQLLEN* indicator) {
    return indicator && (*indicator == SQL_DATA_AT_EXEC || *indicator <= SQL_LEN_DATA_AT_EXEC_OFFSET);
}

bool is_piece_marker(const Value* v) { return v == param_first_piece_marker(); }

// A parameter's buffer in the set `row` of a parameter array: also the
// token SQLParamData hands back for a data-at-execution parameter, which the
// application finds its own data by.
void* cell_of(const DescriptorRecord& a, const Descriptor* apd, int32_t row) {
    return element(static_cast<char*>(a.data_ptr), row, get_buffer_length(a.octet_length, a.concise_type), apd);
}

const param_pieces* pieces_of(Statement* stmt, int32_t row, int32_t param) {
    const DataAtExecCells* d = top_statement(stmt)->data_at_exec;
    if (!d) return nullptr;
    auto before = [](const DataAtExecCells::cell& c, std::pair<int32_t, int32_t> key) {
        return std::pair(c.row, c.param) < key;
    };
    auto it = std::lower_bound(d->cells.begin(), d->cells.end(), std::pair(row, param), before);
    return it != d->cells.end() && it->row == row && it->param == param ? &it->pieces : nullptr;
}

void release_parameter_value(Descriptor* ipd, DescriptorRecord& r) {
    if (r.value && !is_piece_marker(r.value)) release_value(r.value->owner ? r.value->owner : ipd->records_memory, r.value);
    r.value = nullptr;
}

int parameter_not_bound(Statement* stmt) {
    post_error(stmt->diag, diag_state::general, "Parameter not bound");
    return EXEC_ERROR;
}

const executor_entry engine_executor_table[] = {
    {PLAN_QUERY, execute_select, false},
    {PLAN_CREATE_TABLE, exec_create_table, true},
    {PLAN_DROP_TABLE, exec_drop_table, true},
    {PLAN_DROP_INDEX, exec_drop_index, true},
    {PLAN_CREATE_INDEX, exec_create_index, true},
    {PLAN_INSERT, exec_insert, false},
    {PLAN_DELETE, exec_delete, false},
    {PLAN_UPDATE, exec_update, false},
    {PLAN_POSITIONED_DELETE, exec_positioned_delete, false},
    {PLAN_POSITIONED_UPDATE, exec_positioned_update, false},
    {PLAN_GRANT, exec_grant, true},
    {PLAN_REVOKE, exec_revoke, true},
    {PLAN_DROP_COLUMN, exec_drop_column, true},
    {PLAN_ADD_COLUMN, exec_add_column, true},
    {PLAN_CREATE_VIEW, exec_create_view, false},
    {PLAN_DROP_VIEW, exec_drop_view, false},
    {PLAN_COMMIT, exec_commit, false},
    {PLAN_ROLLBACK, exec_rollback, false},
    {PLAN_CALL, exec_call, false},
    {PLAN_CREATE_USER, exec_create_user, false},
    {PLAN_DROP_USER, exec_drop_user, false},
};

// Written only by set_executors_for_testing, while no statement runs.
std::span<const executor_entry> executors = engine_executor_table;

const executor_entry* executor_of(int32_t kind) {
    for (const executor_entry& e : executors)
        if (e.kind == kind) return &e;
    return nullptr;
}

// Ends the back-end transaction after a statement without a result set.
// A failed commit is the statement's failure: its changes were not kept.
// The transaction is over for every statement of the connection, so the
// connection leaves C6 whatever number of statements it has (a connection
// left in C6 under auto-commit would refuse SQLDisconnect).
int commit_after(Statement* stmt, bool always) {
    Connection* dbc = stmt->connection;
    if (!always && dbc->autocommit != SQL_AUTOCOMMIT_ON) return 0;
    int32_t rc = DALEndTransaction(dbc, dbc->dal, SQL_COMMIT);
    {
        numbered_lock_guard lock(TV_LOCK_CONNECTION_STATE);
        dbc->changes_applied = 0;
        if (dbc->state == DBC_TRANSACTION) dbc->state = DBC_STATEMENTS;
    }
    return rc == KDX_ERROR ? -1 : 0;
}

bool changes_data(int32_t kind) {
    return kind == PLAN_INSERT || kind == PLAN_DELETE || kind == PLAN_UPDATE || kind == PLAN_POSITIONED_DELETE ||
           kind == PLAN_POSITIONED_UPDATE;
}

// A data change that may have written anything (a failure part-way through
// a searched UPDATE still leaves the rows it changed) is remembered until
// the transaction ends.
void note_changes(Statement* stmt, int32_t kind, int rc) {
    if (changes_data(kind) && (rc != -1 || stmt->row_count > 0 || stmt->row_count_uncertain > 0))
        stmt->connection->services.note_changes(stmt->connection);
}

bool searched_change(int32_t kind) { return kind == PLAN_INSERT || kind == PLAN_DELETE || kind == PLAN_UPDATE; }

// One run of a searched change: one that changed no row answers
// SQL_NO_DATA, whatever way the executor found that out.
// One that fails part-way says how many rows it had changed: they stay
// changed, and the application cannot learn it otherwise. Rows whose
// writes went without an answer are told apart: those may or may not have
// been changed.
int run_change(Statement* stmt, const executor_entry* executor) {
    const int32_t before = stmt->row_count, uncertain_before = stmt->row_count_uncertain;
    const int rc = executor->run(stmt);
    if (rc == -1 && (stmt->row_count > before || stmt->row_count_uncertain > uncertain_before)) {
        std::string told = std::to_string(stmt->row_count) + (stmt->row_count == 1 ? " row was" : " rows were") +
                           " changed before the failure";
        if (stmt->row_count_uncertain == row_count_unbounded)
            told += "; the server did not answer, and how many more it changed is not known";
        else if (stmt->row_count_uncertain > 0)
            told += "; up to " + std::to_string(stmt->row_count_uncertain) + " more may have been changed";
        post_error(stmt->diag, diag_state::general, told.c_str());
    }
    return rc == 0 && stmt->row_count == before ? 100 : rc;
}

// ODBC 2 knew no SQL_NO_DATA for a data change: its applications are told
// SQL_SUCCESS.
int change_outcome(Statement* stmt, int rc) {
    return rc == 100 && stmt->environment->odbc_version == SQL_OV_ODBC2 ? 0 : rc;
}

// Opens the result-set cache of an executed SELECT by the cursor rule.
int open_select_cursor(Statement* stmt, PlanQuery* query) {
    const int32_t keyset = query->keyset;
    int32_t kind;
    int32_t indicator = 0;
    bool materialise = false;
    const bool scrollable = stmt->cursor_scrollable != SQL_NONSCROLLABLE;
    const int32_t type = stmt->cursor_type;
    if (keyset && scrollable && (type == SQL_CURSOR_KEYSET_DRIVEN || type == SQL_CURSOR_DYNAMIC)) {
        kind = 2;
        indicator = 1;
        materialise = true;
    } else if (stmt->cursor_scrollable == SQL_SCROLLABLE &&
               (type == SQL_CURSOR_KEYSET_DRIVEN || type == SQL_CURSOR_DYNAMIC || type == SQL_CURSOR_STATIC)) {
        stmt->cursor_type = SQL_CURSOR_STATIC;
        kind = keyset ? 2 : 1;
        indicator = keyset;
    } else if (type == SQL_CURSOR_FORWARD_ONLY) {
        kind = 0;
        indicator = keyset;
    } else if (keyset) {
        stmt->cursor_type = SQL_CURSOR_KEYSET_DRIVEN;
        kind = 2;
        indicator = keyset;
    } else {
        stmt->cursor_type = SQL_CURSOR_STATIC;
        kind = 1;
    }
    stmt->rowset = rowset_open(stmt, stmt->parse_memory, kind, stmt->cur_ird, indicator);
    if (!stmt->rowset) return EXEC_ERROR;
    if (materialise && rowset_materialise(stmt->rowset) == -1) return EXEC_ERROR;
    return 0;
}

} // namespace

// A fresh record array of count + 1 zeroed records in the IRD; on failure
// the IRD is left empty.
int fresh_result_records(Statement* stmt, int32_t count) {
    Descriptor* ird = stmt->cur_ird;
    if (desc_reset(ird) == 0 && desc_alloc_records(ird, count, 0) == 0) {
        ird->count = static_cast<int16_t>(count);
        if (stmt->use_bookmarks != SQL_UB_OFF) fill_bookmark(ird->records[0]);
        return 0;
    }
    ird->count = 0;
    if (ird->records_memory) tv_mem_release_handle(ird->records_memory);
    ird->records_memory = nullptr;
    ird->records = nullptr;
    // desc_reset posts on the connection; the statement's caller reads the
    // statement's diagnostics.
    SetupErrorHeader(stmt->connection->diag, 0);
    return post_error(stmt->diag, diag_state::memory);
}

call_deadline::call_deadline(Statement* stmt, bool restart) {
    if (!stmt || top_statement(stmt) != stmt) return;
    tv_timeout& timeout = stmt->timeout;
    // Inside a call of this statement that already counts its time.
    if (timeout.deadline.load() != 0) return;
    if (restart && !std::exchange(timeout.carry_spent, false)) tv_timeout_begin(&timeout, stmt->query_timeout);
    // Without a time-out nothing is started or cleared (at rowset 1, a
    // fetch a row).
    if (timeout.budget_ms <= 0) return;
    // A call that waited for its connection's lock has had part of its time.
    began_ = stmt->lock_wait_began != 0 ? stmt->lock_wait_began : tv_monotonic_ms();
    tv_timeout_resume(&timeout, began_);
    started_ = stmt;
}

call_deadline::~call_deadline() {
    if (started_) tv_timeout_pause(&started_->timeout, began_);
}

// ---------------------------------------------------------------------------
// Batch and description

void clear_result_descriptor(Statement* stmt) {
    Descriptor* ird = stmt->cur_ird;
    if (ird->records_memory) tv_mem_release_handle(ird->records_memory);
    ird->records_memory = nullptr;
    ird->records = nullptr;
    ird->count = 0;
}

void release_result_values(Statement* stmt) {
    Descriptor* ird = stmt->cur_ird;
    if (!ird->records) return;
    for (int32_t i = 1; i <= ird->count; ++i) {
        DescriptorRecord& r = ird->records[i];
        if (r.value) release_value(r.value->owner ? r.value->owner : r.value_memory, r.value);
        r.value = nullptr;
    }
}

void desc_release_values(Descriptor* desc) {
    if (!desc->records || desc->count <= 0) return;
    for (int32_t i = 0; i <= desc->count; ++i) {
        DescriptorRecord& r = desc->records[i];
        if (r.value && !is_piece_marker(r.value)) release_value(r.value->owner, r.value);
        r.value = nullptr;
    }
}

namespace {

// The plans whose parameters a later statement of a batch describes.
bool has_parameter_list(int32_t kind) {
    return kind == PLAN_QUERY || kind == PLAN_INSERT || kind == PLAN_DELETE || kind == PLAN_UPDATE ||
           kind == PLAN_POSITIONED_UPDATE || kind == PLAN_CALL;
}

// Steps 3 to 5 of loading: the element at the batch cursor becomes the
// current plan and is described.
int load_current(Statement* stmt, bool describe_all_parameters) {
    PlanRoot* root = stmt->plan_root;
    ListElement* element = root->cursor;
    Node* plan = static_cast<Node*>(ListData(element));
    root->cursor = ListNext(element);
    if (!plan) {
        post_diag_native(stmt->diag, NATIVE_LOAD, diag_state::general, "null data in load_next_exec()");
        return EXEC_ERROR;
    }
    stmt->current_plan = plan;
    // Each statement of a batch has a result set of its own or none: a
    // query has one, whatever the batch's other statements are.
    stmt->has_result_set = plan->kind == PLAN_QUERY ? 1 : 0;
    clear_result_descriptor(stmt);
    if (plan->kind == PLAN_QUERY || plan->kind == PLAN_CALL) {
        if (describe_result_columns(stmt, plan) == -1) return EXEC_ERROR;
    }
    if (!describe_all_parameters && !has_parameter_list(plan->kind)) return 0;
    return describe_parameters(stmt, plan);
}

} // namespace

int load_first_exec(Statement* stmt) {
    stmt->row_count = 0;
    stmt->row_count_uncertain = 0;
    PlanRoot* root = stmt->plan_root;
    ListElement* first = root ? ListFirst(root->plans) : nullptr;
    if (root) root->cursor = first;
    if (!first) {
        post_diag_native(stmt->diag, NATIVE_LOAD, diag_state::general, "null list in load_first_exec()");
        return EXEC_ERROR;
    }
    return load_current(stmt, true);
}

int load_next_exec(Statement* stmt) {
    PlanRoot* root = stmt->plan_root;
    if (!root || !root->cursor) return EXEC_NO_DATA;
    return load_current(stmt, false);
}

int describe_sub_statement(Statement* stmt, Node* plan) {
    stmt->has_result_set = stmt->is_cursor_spec;
    return describe_result_columns(stmt, plan);
}

int describe_result_columns(Statement* stmt, Node* plan) {
    if (plan_kind(plan) == PLAN_CALL) return describe_call_result(stmt, node_cast<PlanCall>(plan));
    if (plan_kind(plan) != PLAN_QUERY) return 0;
    PlanQuery* query = node_cast<PlanQuery>(plan);
    const int32_t count = query->select_count;
    if (fresh_result_records(stmt, count) != 0) return EXEC_ERROR;
    Descriptor* ird = stmt->cur_ird;
    for (int32_t i = 0; i < count; ++i) {
        const PlanSelectItem* item = query->select_items[i];
        DescriptorRecord& r = ird->records[i + 1];
        fill_from_type(r, item->type);
        name_select_column(ird, r, item, query);
        // A query's output columns are its select-list expressions,
        // evaluated for the current row when they are read.
        r.deferred = 1;
    }
    ird->populated = 1;
    return 0;
}

int describe_call_result(Statement* stmt, PlanCall* call) {
    int32_t count = 0;
    for (int32_t i = 0; i < call->procedure_column_count; ++i) {
        int32_t type = call->procedure_columns[i].column_type;
        if (type == SQL_RESULT_COL || type == SQL_RETURN_VALUE) ++count;
    }
    if (fresh_result_records(stmt, count) != 0) return EXEC_ERROR;
    Descriptor* ird = stmt->cur_ird;
    auto fail = [&] {
        clear_result_descriptor(stmt);
        return post_error(stmt->diag, diag_state::memory);
    };
    int32_t n = 0;
    for (int32_t i = 0; i < call->procedure_column_count; ++i) {
        const PlanProcedureColumn& c = call->procedure_columns[i];
        if (c.column_type != SQL_RESULT_COL && c.column_type != SQL_RETURN_VALUE) continue;
        DescriptorRecord& r = ird->records[++n];
        r.type = static_cast<int16_t>(c.data_type);
        r.concise_type = static_cast<int16_t>(c.data_type);
        r.display_size = c.column_size;
        r.length = r.octet_length = c.buffer_length;
        r.num_prec_radix = c.radix;
        r.case_sensitive = 1;
        r.searchable = SQL_SEARCHABLE;
        copy_fixed(r.local_type_name, c.type_name);
        copy_fixed(r.type_name, c.type_name);
        r.name = r.label = copy_text(ird, c.column_name);
        r.unnamed = SQL_NAMED;
        r.catalog_name = copy_text(ird, call->catalog);
        r.materialised = 1;
        r.data_ptr = tv_mem_alloc(ird->records_memory, static_cast<size_t>(c.buffer_length > 0 ? c.buffer_length : 0) + 1);
        r.value = static_cast<Value*>(newNode(sizeof(Value), NODE_VALUE, ird->records_memory));
        r.value_memory = ird->records_memory;
        if (!r.data_ptr || !r.value) return fail();
    }
    ird->populated = 1;
    stmt->exec_node = node_cast<ExecNode>(call);
    call->fetch = fetch_procedure_row;
    call->iterator = DALOpenIterator(stmt, stmt->connection->dal);
    if (!call->iterator) {
        clear_result_descriptor(stmt);
        return EXEC_ERROR;
    }

    return open_read_only_result(stmt);
}

int open_read_only_result(Statement* stmt) {
    bool changed = false;
    if (stmt->concurrency != SQL_CONCUR_READ_ONLY) {
        stmt->concurrency = SQL_CONCUR_READ_ONLY;
        changed = true;
    }
    if (stmt->cursor_sensitivity != SQL_INSENSITIVE) {
        stmt->cursor_sensitivity = SQL_INSENSITIVE;
        changed = true;
    }
    if (stmt->cursor_type == SQL_CURSOR_KEYSET_DRIVEN || stmt->cursor_type == SQL_CURSOR_DYNAMIC) {
        stmt->cursor_type = SQL_CURSOR_STATIC;
        changed = true;
    }
    int32_t kind = (stmt->cursor_scrollable == SQL_SCROLLABLE && stmt->cursor_type == SQL_CURSOR_STATIC) ? 1 : 0;
    stmt->rowset = rowset_open(stmt, stmt->parse_memory, kind, stmt->cur_ird, 0);
    if (!stmt->rowset) return EXEC_ERROR;
    if (!changed) return 0;
    post_diag(stmt->diag, diag_state::option_changed);
    return 1;
}

int describe_parameters(Statement* stmt, Node* plan) {
    Descriptor* ipd = stmt->cur_ipd;
    if (!ipd->records_memory && desc_reset(ipd) != 0) return EXEC_ERROR;
    const int32_t n = marker_count(stmt);
    if (!stmt->enable_auto_ipd || n < 1) return 0;

    const bool rebound = stmt->params_changed != 0;
    if (ipd->records && ipd->count < n) {
        if (desc_alloc_records(ipd, n, 0) != 0) {
            ipd->count = 0;
            tv_mem_release_handle(ipd->records_memory);
            ipd->records_memory = nullptr;
            ipd->records = nullptr;
            return EXEC_ERROR;
        }
        ipd->count = static_cast<int16_t>(n);
    } else if (!rebound) {
        desc_release_values(ipd);
        if (desc_reset(ipd) != 0 || desc_alloc_records(ipd, n, 0) != 0) return EXEC_ERROR;
        ipd->count = static_cast<int16_t>(n);
    }

    List* markers = plan_parameters(plan);
    for (ListElement* e = ListFirst(markers); e; e = ListNext(e)) {
        const ParamMarkerNode* marker = node_cast<ParamMarkerNode>(ListData(e));
        if (!marker || marker->ordinal < 0 || marker->ordinal >= ipd->count) continue;
        DescriptorRecord& r = ipd->records[marker->ordinal + 1];
        TypeInfo type{};
        const Node* source = marker->type_source;
        if (plan_kind(source) == PN_COLUMN_REF && node_cast<ColumnRefNode>(source)->column_entry) {
            type = node_cast<ColumnRefNode>(source)->column_entry->type;
        } else if (source) {
            ValidationContext context{};
            context.statement = stmt;
            // The typing posts nothing and leaves through no exit; a type it
            // cannot tell leaves the record's type unknown (0).
            expression_type_info(source, &context, &type);
        } else if (marker->target_column) {
            type = marker->target_column->type;
        }
        const DescriptorRecord bound = r;
        fill_from_type(r, type);
        // A value compared or computed with keeps the type the application
        // bound it as: 3.25 bound as a DOUBLE against an INTEGER column is
        // 3.25, not 3. A value written into a column takes the column's type.
        if (rebound && bound.concise_type && !marker->target_column) {
            r.type = bound.type;
            r.concise_type = bound.concise_type;
            r.datetime_interval_code = bound.datetime_interval_code;
            // An exact numeric's column size is its precision; it only
            // widens what the parameter may hold.
            const bool exact = bound.concise_type == SQL_NUMERIC || bound.concise_type == SQL_DECIMAL;
            r.precision = exact && bound.length > bound.precision
                              ? static_cast<int16_t>(std::min<int32_t>(bound.length, 38))
                              : bound.precision;
            r.scale = bound.scale;
        }
        const int32_t bound_length = bound.length, bound_octets = bound.octet_length;
        // A column's length comes from a sample of its documents: it
        // describes, it does not limit what a parameter compared with it or
        // written into it may hold. A text or binary parameter is held to
        // the length the application bound it with, and to no other.
        const int32_t vt = sql_to_value_type(r.concise_type);
        if (vt == VT_STRING || vt == VT_LONG_STRING || vt == VT_BINARY || vt == VT_LONG_BINARY) {
            r.length = rebound ? bound_length : 0;
            r.octet_length = rebound ? bound_octets : 0;
        }
        r.updatable = 0;
        r.name = r.label = nullptr;
        r.unnamed = SQL_UNNAMED;
        r.parameter_type = SQL_PARAM_INPUT;
        if (!rebound) release_parameter_value(ipd, r);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Execution

namespace {

// A data change run with one parameter set whose application asked for the
// set's status, the count of sets processed or the set's operation: it
// runs as an array of one, which fills them in.
bool single_set_reported(const Statement* stmt, int32_t kind) {
    if (kind != PLAN_INSERT && kind != PLAN_DELETE && kind != PLAN_UPDATE) return false;
    const Descriptor* ipd = stmt->cur_ipd;
    return stmt->cur_apd->array_size == 1 &&
           (ipd->array_status_ptr || ipd->rows_processed_ptr || stmt->cur_apd->array_status_ptr);
}

} // namespace

int execute_statement(Statement* stmt) {
    Statement* top = top_statement(stmt);
    // Every execution of an application's statement sees its own time; the
    // statements that run on its behalf share it.
    stmt->statement_time = top == stmt ? static_cast<int64_t>(std::time(nullptr)) : top->statement_time;
    stmt->rowset_row = 0;
    // A query's later sets are run as its rows are fetched: by the count
    // the application gave for this execution, not by one set later.
    stmt->param_sets = stmt->cur_apd->array_size;
    call_deadline deadline(stmt, true);

    Node* plan = static_cast<Node*>(stmt->current_plan);

    if (stmt->params_changed) {
        int rc = describe_parameters(stmt, plan);
        if (rc != 0 && rc != 1) return EXEC_ERROR;
        stmt->params_changed = 0;
    }

    const int32_t kind = plan_kind(plan);
    const executor_entry* executor = executor_of(kind);
    const bool query_array = kind == PLAN_QUERY && stmt->cur_apd->array_size > 1;
    if ((stmt->cur_apd->array_size > 1 || single_set_reported(stmt, kind)) && stmt->param_row == 0) {
        if (kind == PLAN_QUERY || kind == PLAN_CALL) {
            Descriptor* ipd = stmt->cur_ipd;
            if (ipd->array_status_ptr)
                for (int32_t r = 0; r < stmt->cur_apd->array_size; ++r) ipd->array_status_ptr[r] = SQL_PARAM_UNUSED;
            stmt->param_row = 0;
        } else if (kind == PLAN_INSERT || kind == PLAN_DELETE || kind == PLAN_UPDATE) {
            int rc = execute_param_sets(stmt, 1);
            note_changes(stmt, kind, rc);
            SetErrorCount(stmt->diag, told_row_count(stmt));
            if (rc != -1 && commit_after(stmt, false) != 0) return EXEC_ERROR;
            return change_outcome(stmt, rc);
        }
    }

    bool earlier_failed = false;
    int rc = query_array ? bind_first_parameter_set(stmt, &earlier_failed) : bind_parameter_values(stmt);
    if (rc != 0 && rc != 1) return EXEC_ERROR;
    const int bound = rc;
    // The rewrites run the subqueries they convert: after the parameters
    // of this execution are bound, so that those read these values.
    if (kind == PLAN_QUERY) {
        Node* optimised = plan;
        global_optimise(stmt, plan, &optimised);
        stmt->current_plan = plan = optimised;
    }

    if (!executor) return EXEC_ERROR;
    if (kind == PLAN_QUERY) stmt->has_result_set = 1;
    rc = searched_change(kind) ? run_change(stmt, executor) : executor->run(stmt);
    note_changes(stmt, kind, rc);
    if (query_array && !parameter_sets_done(stmt)) {
        Descriptor* ipd = stmt->cur_ipd;
        if (ipd->array_status_ptr)
            ipd->array_status_ptr[stmt->param_row] = rc == -1                  ? SQL_PARAM_ERROR
                                                     : rc == 1 || bound == 1 ? SQL_PARAM_SUCCESS_WITH_INFO
                                                                             : SQL_PARAM_SUCCESS;
        // A set that failed before this one is told with the execution.
        if (earlier_failed && rc == 0) rc = 1;
    }
    if (rc == -1) {
        // The rows a failed change had changed stay so: the diagnostics'
        // row count tells them.
        if (searched_change(kind)) SetErrorCount(stmt->diag, told_row_count(stmt));
        return EXEC_ERROR;
    }

    if (kind == PLAN_QUERY) {
        if (open_select_cursor(stmt, node_cast<PlanQuery>(plan)) != 0) return EXEC_ERROR;
    } else if (kind != PLAN_CALL || !stmt->has_result_set) {
        if (stmt->rowset) rowset_close(stmt->rowset);
        stmt->rowset = nullptr;
        if (commit_after(stmt, executor->always_commits) != 0) return EXEC_ERROR;
        clear_result_descriptor(stmt);
    }

    if (stmt->cur_ipd->rows_processed_ptr)
        *stmt->cur_ipd->rows_processed_ptr =
            query_array && parameter_sets_done(stmt) ? static_cast<SQLULEN>(stmt->cur_apd->array_size)
                                                     : static_cast<SQLULEN>(stmt->param_row) + 1;
    SetErrorCount(stmt->diag, told_row_count(stmt));
    return searched_change(kind) ? change_outcome(stmt, rc) : rc;
}

// The values of the first parameter set a SELECT runs with: sets marked
// SQL_PARAM_IGNORE are passed over, a set whose values cannot be converted
// is SQL_PARAM_ERROR and the next is tried. When no set is left the query
// delivers no row (every set ignored) or fails (every set failed).
int bind_first_parameter_set(Statement* stmt, bool* earlier_failed) {
    const int32_t size = stmt->cur_apd->array_size;
    SQLUSMALLINT* status = stmt->cur_ipd->array_status_ptr;
    *earlier_failed = false;
    const param_binding binding = plan_parameter_binding(stmt);
    for (int32_t set = 0; set < size; ++set) {
        stmt->param_row = set;
        if (parameter_set_ignored(stmt, set)) continue;
        const int rc = bind_parameter_set(stmt, binding, false);
        if (rc != -1) return rc;
        if (status) status[set] = SQL_PARAM_ERROR;
        *earlier_failed = true;
    }
    stmt->param_row = size;
    return *earlier_failed ? -1 : 0;
}

void number_set_diagnostics(ErrorHeader* diag, const ErrorRecord* after, int32_t set) {
    for (ErrorRecord* r = after ? after->next : diag->first; r; r = r->next)
        if (r->row <= 0) r->row = set;
}

void param_set_tally::record(int32_t set, SQLUSMALLINT row_status, bool changed_nothing) {
    ++executed;
    if (row_status == SQL_PARAM_ERROR) ++failed;
    else if (row_status == SQL_PARAM_SUCCESS_WITH_INFO) ++warned;
    else if (changed_nothing) ++no_data;
    if (status) status[set] = row_status;
}

int param_set_tally::outcome(Statement* stmt) const {
    if (executed > 0 && failed == executed) {
        SetReturnCode(stmt->diag, -1);
        return EXEC_ERROR;
    }
    if (failed > 0 || warned > 0) {
        SetReturnCode(stmt->diag, 1);
        return 1;
    }
    if (executed > 0 && no_data == executed) return EXEC_NO_DATA;
    return 0;
}

// Runs an INSERT, UPDATE or DELETE once per parameter set. A failed set
// does not stop the others; the result tells the application whether to
// look at the statuses (param_set_tally::outcome). The rows of an INSERT
// go to the server together where its back-end queues them.
int execute_param_sets(Statement* stmt, int32_t run) {
    Descriptor* apd = stmt->cur_apd;
    Descriptor* ipd = stmt->cur_ipd;
    const int32_t size = apd->array_size;
    param_set_tally tally;
    tally.status = ipd->array_status_ptr;
    if (tally.status)
        for (int32_t r = 0; r < size; ++r) tally.status[r] = SQL_PARAM_UNUSED;
    stmt->param_row = 0;
    if (!run) return 0;

    const executor_entry* executor = executor_of(plan_kind(stmt->current_plan));
    int32_t processed = size;
    if (executor && executor->run == exec_insert && insert_sets_queue(stmt)) {
        processed = insert_param_sets(stmt, &tally);
    } else {
        const param_binding binding = plan_parameter_binding(stmt);
        for (int32_t r = 0; r < size; ++r) {
            stmt->param_row = r;
            if (parameter_set_ignored(stmt, r)) continue;
            const ErrorRecord* before = stmt->diag->last;
            int rc = bind_parameter_set(stmt, binding, false);
            if (rc == -1) {
                tally.record(r, SQL_PARAM_ERROR);
                number_set_diagnostics(stmt->diag, before, r + 1);
                continue;
            }
            const bool bound_warned = rc == 1;
            rc = executor ? run_change(stmt, executor) : -1;
            const SQLUSMALLINT row_status = rc == -1                         ? SQL_PARAM_ERROR
                                            : rc == 1 || bound_warned ? SQL_PARAM_SUCCESS_WITH_INFO
                                                                             : SQL_PARAM_SUCCESS;
            tally.record(r, row_status, rc == 100);
            number_set_diagnostics(stmt->diag, before, r + 1);
        }
    }
    stmt->param_row = size;
    if (ipd->rows_processed_ptr) *ipd->rows_processed_ptr = static_cast<SQLULEN>(processed);
    return tally.outcome(stmt);
}

// ---------------------------------------------------------------------------
// Parameters

param_binding plan_parameter_binding(Statement* stmt) {
    param_binding binding;
    const int32_t n = marker_count(stmt);
    Descriptor* apd = stmt->cur_apd;
    Descriptor* ipd = stmt->cur_ipd;
    const int64_t offset = apd->bind_offset_ptr ? *apd->bind_offset_ptr : 0;
    auto base = [&](void* p) { return p ? static_cast<char*>(p) + offset : nullptr; };
    binding.params.reserve(n > 0 ? n : 0);
    for (int32_t i = 1; i <= n; ++i) {
        if (apd->count < i || ipd->count < i || !apd->records || !ipd->records) {
            binding.unbound = true;
            break;
        }
        DescriptorRecord& a = apd->records[i];
        if (!a.data_ptr && !a.indicator_ptr) {
            binding.unbound = true;
            break;
        }
        const bool by_column = apd->bind_type < 1;
        binding.params.push_back(
            {&a, &ipd->records[i], base(a.data_ptr), base(a.indicator_ptr), base(a.octet_length_ptr),
             by_column ? get_buffer_length(a.octet_length, a.concise_type) : apd->bind_type,
             by_column ? static_cast<int64_t>(sizeof(SQLLEN)) : apd->bind_type});
    }
    return binding;
}

int bind_parameter_values(Statement* stmt, bool reuse_values) {
    return bind_parameter_set(stmt, plan_parameter_binding(stmt), reuse_values);
}

int bind_parameter_set(Statement* stmt, const param_binding& binding, bool reuse_values) {
    Descriptor* ipd = stmt->cur_ipd;
    const int32_t row = stmt->param_row;
    int32_t i = 0;
    for (const param_binding::param& b : binding.params) {
        ++i;
        DescriptorRecord& a = *b.apd_record;
        DescriptorRecord& p = *b.ipd_record;
        SQLLEN* indicator = b.indicator_at(row);
        void* data = b.data_at(row);
        SQLLEN* octet_length = b.octet_length_at(row);
        // Data at execution: the whole of its joined pieces, converted here.
        SQLLEN whole = 0;
        if (is_data_at_exec(indicator)) {
            const param_pieces* pieces = pieces_of(stmt, row, i);
            if (!pieces || pieces->count == 0) {
                post_error(stmt->diag, diag_state::general, "No data was sent for a data-at-execution parameter");
                return EXEC_ERROR;
            }
            whole = pieces->null ? SQL_NULL_DATA : static_cast<SQLLEN>(pieces->bytes.size());
            data = const_cast<char*>(pieces->bytes.data());
            indicator = octet_length = &whole;
        }
        // The previous value is offered as it is: the conversion looks
        // whether it can be made again in place, and it is released after
        // when it was not.
        Value* offered = reuse_values && ipd->records_memory ? p.value : nullptr;
        if (!offered) release_parameter_value(ipd, p);
        if (!ipd->records_memory && !(ipd->records_memory = tv_mem_alloc_handle(ipd->memory)))
            return post_error(stmt->diag, diag_state::memory);
        const int32_t posted = stmt->diag->record_count;
        Value* v = param_to_value(stmt, data, octet_length, a.concise_type, a.datetime_interval_code, indicator,
                                  p.concise_type, p.datetime_interval_code, p.octet_length, ipd->records_memory,
                                  nullptr, p.precision, p.scale, offered);
        // What the conversion posted names the parameter and its set.
        if (stmt->diag->record_count != posted)
            locate_parameter_diagnostics(stmt, posted, i, row + 1, stmt->param_sets > 1);
        if (offered && v != offered) release_parameter_value(ipd, p);
        if (!v) return EXEC_ERROR;
        if (v->long_buffer) rewind_long_buffer(v->long_buffer);
        p.value = v;
        p.data_ptr = a.data_ptr;
        p.indicator_ptr = a.indicator_ptr;
    }
    return binding.unbound ? parameter_not_bound(stmt) : 0;
}

int begin_data_at_exec(Statement* stmt) {
    if (stmt->data_at_exec) tv_mem_free(stmt->memory, stmt->data_at_exec);
    stmt->data_at_exec = nullptr;
    const int32_t n = marker_count(stmt);
    if (n < 1) return 0;
    const param_binding binding = plan_parameter_binding(stmt);
    std::vector<DataAtExecCells::cell> cells;
    const int32_t rows = stmt->cur_apd->array_size > 1 ? stmt->cur_apd->array_size : 1;
    for (int32_t row = 0; row < rows; ++row) {
        if (rows > 1 && parameter_set_ignored(stmt, row)) continue;
        if (binding.unbound) return parameter_not_bound(stmt);
        for (size_t k = 0; k < binding.params.size(); ++k)
            if (is_data_at_exec(binding.params[k].indicator_at(row)))
                cells.push_back({row, static_cast<int32_t>(k) + 1, {}});
    }
    if (cells.empty()) return 0;
    void* block = tv_mem_alloc_ex(stmt->memory, sizeof(DataAtExecCells),
                                  [](void* b) { static_cast<DataAtExecCells*>(b)->~DataAtExecCells(); });
    if (!block) return post_error(stmt->diag, diag_state::memory);
    stmt->data_at_exec = new (block) DataAtExecCells{std::move(cells), 0};
    return 1;
}

int next_data_at_exec_param(Statement* stmt, void** token) {
    DataAtExecCells* d = stmt->data_at_exec;
    if (!d || d->current >= d->cells.size()) return 0;
    const DataAtExecCells::cell& c = d->cells[d->current++];
    Descriptor* apd = stmt->cur_apd;
    if (c.param > apd->count || !apd->records) return parameter_not_bound(stmt);
    *token = cell_of(apd->records[c.param], apd, c.row);
    return 1;
}

int put_data_piece(Statement* stmt, void* data, SQLLEN length_or_indicator) {
    DataAtExecCells* d = stmt->data_at_exec;
    Descriptor* apd = stmt->cur_apd;
    Descriptor* ipd = stmt->cur_ipd;
    if (!d || d->current == 0) return parameter_not_bound(stmt);
    DataAtExecCells::cell& c = d->cells[d->current - 1];
    if (c.param > apd->count || c.param > ipd->count || !apd->records || !ipd->records)
        return parameter_not_bound(stmt);
    return param_add_piece(stmt, &c.pieces, data, length_or_indicator, apd->records[c.param].concise_type,
                           ipd->records[c.param].concise_type);
}

std::span<const executor_entry> engine_executors() { return engine_executor_table; }

void set_executors_for_testing(std::span<const executor_entry> table) {
    executors = table.empty() ? std::span<const executor_entry>(engine_executor_table) : table;
}
