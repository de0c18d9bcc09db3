// Stand-ins; see exec_pending.h.
#include "exec_pending.h"

namespace {

int not_available(Statement* statement, const char* piece) {
    if (statement && statement->diag) {
        post_error(statement->diag, diag_state::not_available, piece);
    }
    return -1;
}

} // namespace


int exec_create_table(Statement* s) { return not_available(s, "CREATE TABLE"); }
int exec_drop_table(Statement* s) { return not_available(s, "DROP TABLE"); }
int exec_drop_index(Statement* s) { return not_available(s, "DROP INDEX"); }
int exec_create_index(Statement* s) { return not_available(s, "CREATE INDEX"); }
int exec_grant(Statement* s) { return not_available(s, "GRANT"); }
int exec_revoke(Statement* s) { return not_available(s, "REVOKE"); }
int exec_drop_column(Statement* s) { return not_available(s, "ALTER TABLE DROP COLUMN"); }
int exec_add_column(Statement* s) { return not_available(s, "ALTER TABLE ADD"); }
int exec_create_view(Statement* s) { return not_available(s, "CREATE VIEW"); }
int exec_drop_view(Statement* s) { return not_available(s, "DROP VIEW"); }
int exec_commit(Statement* s) { return not_available(s, "COMMIT"); }
int exec_rollback(Statement* s) { return not_available(s, "ROLLBACK"); }
int exec_create_user(Statement* s) { return not_available(s, "CREATE USER"); }
int exec_drop_user(Statement* s) { return not_available(s, "DROP USER"); }
