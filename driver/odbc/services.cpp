// The DriverServices table every connection carries: the engine's entry
// points, some in the table's form.
#include "like.h"
#include "cast.h"
#include "catalogs.h"
#include "dataio.h"
#include "evaluate.h"
#include "execute.h"
#include "getinfo.h"
#include "odbc.h"
#include "statetransitions.h"

#include "sql92parse.h"
#include "subquery.h"
#include "validate.h"

namespace {

// The evaluator's guarded entries in the table's form. A condition's work
// values go with a memory handle of their own; a value is made in the
// statement's parse memory, where the caller's statement keeps its plan.
int32_t service_eval_condition(Statement* s, Node* expression, void*) {
    mem_handle* mem = tv_mem_alloc_handle(s->memory);
    if (!mem) {
        return post_error(s->diag, diag_state::memory);
    }
    int32_t truth = 0;
    int32_t rc = eval_condition(&truth, expression, mem, s);
    tv_mem_release_handle(mem);
    return rc == 0 ? truth : -1;
}
Value* service_eval_value(Statement* s, Node* expression, void*) {
    return eval_value(expression, s->parse_memory ? s->parse_memory : s->memory, s);
}
Value* service_deferred_column(DescriptorRecord* record, Connection*) { return get_deferred_column(record); }

} // namespace

void fill_driver_services(DriverServices* s) {
    s->desc_reset = desc_reset;
    s->init_desc = init_desc;
    s->alloc_desc = alloc_desc;
    s->init_stmt = init_stmt;
    s->load_first_exec = load_first_exec;
    s->validate_statements = validate_statements;
    s->parse_context_free = parse_context_free;
    s->parse_error_text = parse_error_text;
    s->sql_parse = sql_parse;
    s->parse_context_new = parse_context_new;
    s->release_stmt = release_stmt;
    s->free_desc = free_desc;
    s->desc_release = desc_release;
    s->free_exec_state = free_exec_state;
    s->fetch_row = fetch_row;
    s->get_column_data = get_column_data;
    s->execute_statement = execute_statement;
    s->like_match = like_match;
    s->like_compile = like_compile;
    s->eval_condition = service_eval_condition;
    s->eval_value = service_eval_value;
    s->cast_value = service_cast_value;
    s->service_tables = service_tables;
    s->service_column_privileges = service_column_privileges;
    s->service_columns = service_columns;
    s->service_statistics = service_statistics;
    s->service_table_privileges = service_table_privileges;
    s->service_views = service_views;
    s->service_get_info = service_get_info;
    s->refresh_correlated_subquery = refresh_correlated_subquery;
    s->get_deferred_column = service_deferred_column;
    s->extract_from_long_buffer = extract_from_long_buffer;
    s->rewind_long_buffer = rewind_long_buffer;
    s->validate_query_spec = validate_query_spec_entry;
    s->expression_type = expression_type_entry;
    s->enter_transaction = dbc_enter_transaction;
    s->end_transaction = dbc_end_transaction;
    s->note_changes = dbc_note_changes;
}
