// The state functions: phase 0 only checks whether a call is allowed in the
// handle's present state, phase 1 checks and applies the transition. -1
// means refused, with the diagnostic already posted; the connection's
// function also returns 1 when a transaction end it made gave a warning.
//
// Arguments by call: the handle type for SQLAllocHandle and SQLFreeHandle;
// success and need-data flags for SQLExecDirect and SQLExecute; a success
// flag for SQLPrepare, SQLPutData and the catalog functions; success and
// another-parameter flags for SQLParamData; success, last-statement,
// has-result-set and returned-no-data flags for SQLMoreResults; the option
// for SQLFreeStmt; the attribute, field or information type for the
// attribute calls, SQLColAttribute and SQLGetInfo; the field for the
// descriptor calls; the outcome for SQLBrowseConnect (1 need data, 0
// connected, -1 failed); the completion type for SQLEndTran.
#pragma once

#include "odbc.h"

enum { STATE_CHECK = 0, STATE_APPLY = 1 };

// The outcome of an SQLBrowseConnect step, the argument of its transition.
enum { BROWSE_FAILED = -1, BROWSE_CONNECTED = 0, BROWSE_NEED_DATA = 1 };

int env_state_transition(int phase, Environment* environment, int32_t function, int32_t argument);
int dbc_state_transition(int phase, Connection* connection, int32_t function, int32_t argument);
int stmt_state_transition(int phase, Statement* statement, int32_t function, int32_t a1 = 0,
                          int32_t a2 = 0, int32_t a3 = 0, int32_t a4 = 0);
int desc_state_transition(int phase, Descriptor* descriptor, int32_t function, int32_t argument);

// The connection's step for a statement that opens a transaction once
// prepared (SQLPrepare's transition with success): C5 becomes C6 and the
// back-ends' transaction begins. As dbc_state_transition: 0, 1 or -1 with
// the diagnostic posted on the connection. The compiler reaches it through
// DriverServices enter_transaction.
int dbc_enter_transaction(Connection* connection);

// Ends the connection's transaction on every back-end with SQL_COMMIT or
// SQL_ROLLBACK, as SQLEndTran and the COMMIT and ROLLBACK statements do:
// the connection returns to C4 or C5. Diagnostics go on the statement when
// one is given, else on the connection. A roll-back after changes that the
// back-ends applied at once ends the transaction but fails with HYC00: the
// changes stay. 0, 1 (a back-end warned) or -1. The executor's COMMIT and
// ROLLBACK reach it through DriverServices end_transaction.
int dbc_end_transaction(Connection* connection, int32_t completion, Statement* statement = nullptr);

// A statement of the connection changed data; remembered in manual-commit
// mode until the transaction ends. The executor reaches it through
// DriverServices note_changes.
void dbc_note_changes(Connection* connection);
