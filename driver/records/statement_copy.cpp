// A second statement record that stands in for a statement while a query it
// holds runs on its own: the keyset query of UPDATE and DELETE, the source
// query of INSERT ... SELECT, a subquery of SET. It shares the original's
// diagnostics, attributes, descriptors and parse, but is known to nobody
// else: not in the connection's statement list, not under a cursor name,
// with no worker thread of its own.
#include "handle_records.h"

#include <atomic>
#include <type_traits>

// A field added to Statement must be taken care of below.
static_assert(sizeof(Statement) == 640, "a Statement field was added or removed: update statement_copy");

Statement* statement_copy(Statement* source, mem_handle* mem) {
    if (!source || !mem) return nullptr;
    Statement* s = static_cast<Statement*>(newNode(sizeof(Statement), NODE_STATEMENT, mem));
    if (!s) return nullptr;
    s->memory = source->memory;
    s->environment = source->environment;
    s->connection = source->connection;
    s->diag = source->diag;
    s->exec_node = nullptr;
    // SQLCancel may move the original's state from another thread.
    s->state = std::atomic_ref<int32_t>(source->state).load();
    s->prepared = source->prepared;
    s->ard = source->ard;
    s->apd = source->apd;
    s->ird = source->ird;
    s->ipd = source->ipd;
    s->cur_ard = source->cur_ard;
    s->cur_apd = source->cur_apd;
    s->cur_ird = source->cur_ird;
    s->cur_ipd = source->cur_ipd;
    s->concurrency = source->concurrency;
    s->cursor_scrollable = source->cursor_scrollable;
    s->cursor_sensitivity = source->cursor_sensitivity;
    s->cursor_type = source->cursor_type;
    s->enable_auto_ipd = source->enable_auto_ipd;
    s->fetch_bookmark_ptr = source->fetch_bookmark_ptr;
    s->keyset_size = source->keyset_size;
    s->max_length = source->max_length;
    s->max_rows = source->max_rows;
    s->metadata_id = source->metadata_id;
    s->noscan = source->noscan;
    s->query_timeout = source->query_timeout;
    s->retrieve_data = source->retrieve_data;
    s->simulate_cursor = source->simulate_cursor;
    s->row_number = source->row_number;
    s->use_bookmarks = source->use_bookmarks;
    s->row_limit = source->row_limit;
    s->parse_context = source->parse_context;
    s->parse_memory = source->parse_memory;
    s->has_result_set = source->has_result_set;
    s->is_cursor_spec = source->is_cursor_spec;
    s->plan_root = source->plan_root;
    s->current_plan = source->current_plan;
    s->param_row = source->param_row;
    s->param_sets = source->param_sets;
    s->rowset_row = source->rowset_row;
    s->getdata_column = -1;
    s->getdata_direct = 0;
    s->text_piece = {};
    s->row_count = source->row_count;
    s->row_count_uncertain = source->row_count_uncertain;
    s->bookmark_value = nullptr;
    // The copy runs within the original's execution and reads its time; its
    // result-set cache and sort are its own.
    s->statement_time = source->statement_time;
    // A copy may outlive an execution: the data sent at execution is found
    // through the owner link, on the statement it was sent to.
    s->data_at_exec = nullptr;
    s->engine_prepared = source->engine_prepared;
    s->rowset = nullptr;
    s->sort = nullptr;
    s->sort_record = nullptr;
    s->sort_record_length = 0;
    s->result_cells = nullptr;
    s->repositioning = 0;
    // The copy carries the name for messages but points at itself, and is
    // never entered in the connection's list of names.
    s->cursor = source->cursor;
    s->cursor.statement = s;
    s->cursor_name_set = source->cursor_name_set;
    s->owner_statement = source;
    // A cancel or time-out of the original reaches the copy through the
    // owner link.
    s->timeout.owner = &source->timeout;
    s->timeout.cancel_requested.store(0);
    s->timeout.deadline.store(source->timeout.deadline.load());
    s->timeout.budget_ms = s->timeout.spent_ms = 0;
    s->timeout.carry_spent = false;
    s->params_changed = source->params_changed;
    s->next = nullptr;
    s->need_data_function = 0;
    s->need_data_saved_state = 0;
    s->extended_fetch = source->extended_fetch;
    s->async_enable = 0;
    s->async_result.store(0);
    s->async_saved_state = 0;
    s->async_function = 0;
    s->worker = nullptr;
    s->job_posted = nullptr;
    s->job_done = nullptr;
    s->job_id = 0;
    s->job_data = nullptr;
    s->job_routine = nullptr;
    // SQLCancel reaches the copy through the owner link, never by this.
    s->in_call.store(0);
    s->lock_waiters.store(0);
    s->lock_wait_began = 0;
    s->cursor_cancelled.store(0);
    return s;
}
