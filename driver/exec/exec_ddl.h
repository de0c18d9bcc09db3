// The executors of the schema, transaction and user statements (plan kinds
// 407 to 434 that are neither queries nor data changes). Each takes the
// statement whose current plan is the validated plan and returns 0, 1
// (success with a warning) or -1 (diagnostic posted).
#pragma once

#include "handle_records.h"

int exec_create_table(Statement* statement);
int exec_drop_table(Statement* statement);
int exec_drop_index(Statement* statement);
int exec_create_index(Statement* statement);
int exec_grant(Statement* statement);
int exec_revoke(Statement* statement);
int exec_drop_column(Statement* statement);
int exec_add_column(Statement* statement); // ADD COLUMN and ADD PRIMARY KEY
int exec_create_view(Statement* statement);
int exec_drop_view(Statement* statement);
int exec_commit(Statement* statement);
int exec_rollback(Statement* statement);
int exec_create_user(Statement* statement);
int exec_drop_user(Statement* statement);
