// Stand-ins; see exec_pending.h.
#include "exec_pending.h"

namespace {

// Each executor here fails through this helper, which posts the statement's name as a diagnostic
// if there is a statement with a diagnostics header to take it.
int not_available(Statement* statement, const char* piece) {
    if (statement && statement->diag) {
        post_error(statement->diag, diag_state::not_available, piece);
    }
    // Callers test for exactly -1; from a searched change, 0 with no rows counted would become
    // SQL_NO_DATA in run_change.
    return -1;
}

} // namespace


int exec_insert(Statement* s) { return not_available(s, "INSERT"); }
int exec_delete(Statement* s) { return not_available(s, "DELETE"); }
int exec_update(Statement* s) { return not_available(s, "UPDATE"); }
int exec_positioned_delete(Statement* s) { return not_available(s, "positioned DELETE"); }
int exec_positioned_update(Statement* s) { return not_available(s, "positioned UPDATE"); }
int exec_call(Statement* s) { return not_available(s, "CALL"); }
