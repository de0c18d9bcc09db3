// The ODBC sequence rules, row by row: each case puts a handle in a state,
// makes one call's step and compares the outcome with the rule. The state
// functions are called directly, because a driver manager answers many
// sequence errors itself before the driver would see them.
#include "handle_fixture.h"
#include "statetransitions.h"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Cells are cut at whitespace, so several spaces in a row count as one and a cell is never empty.
// The callers check the number of cells themselves.
std::vector<std::string> split(const char* cells) {
    std::istringstream in(cells);
    std::vector<std::string> out;
    for (std::string cell; in >> cell;) out.push_back(cell);
    return out;
}

// One cell of a rule: "-" allowed without change, a state number the new
// state ("freed" is 0), a SQLSTATE the refusal.
struct outcome {
    // first_sqlstate gives the same empty string for a header without records, so the tests can
    // compare the two directly.
    std::string refusal; // empty when allowed
    // On a refusal this is the state the handle was already in, so a test can compare it without
    // first asking whether the call was refused.
    int32_t next_state;
};

// The length test separates state numbers from SQLSTATEs that begin with a digit: "12" gives the
// new state 12, while "24000" and "07005" have five characters and fall through to the refusal.
// Without it "24000" would be read as state 24000. The cast is there because std::isdigit is
// undefined for negative char values.
outcome expected_outcome(const std::string& cell, int32_t state) {
    if (cell == "-") return {"", state};
    if (cell == "freed") return {"", 0};
    if (cell.size() <= 2 && std::isdigit(static_cast<unsigned char>(cell[0]))) return {"", std::stoi(cell)};
    return {cell, state};
}

// Returns a std::string so that the comparisons go by content, not by pointer. A header with no
// record gives "" instead of following a null pointer.
std::string first_sqlstate(ErrorHeader* diag) { return diag->first ? diag->first->sqlstate : ""; }

// The tests write states and counts straight into the handles the fixture allocated, so the
// handles end a test in whatever state its last row left them. TearDown has to bring them back to
// a state from which they can be released.
class StateRules : public OdbcFixture {
protected:
    // The environment handle as its own type, valid only after the base SetUp has run. It points
    // to the same object as env and is not released separately.
    Environment* e = nullptr;
    void SetUp() override {
        OdbcFixture::SetUp();
        e = static_cast<Environment*>(env);
    }
    // The handles are put into releasable states before the calls that release them. S1 is needed
    // because a statement in S8 to S12 refuses SQLFreeHandle with HY010. C2 is set first because
    // releasing the last statement leaves C2 as it is but turns C5 into C4, and a connection in C4
    // refuses its own release.
    void TearDown() override {
        c->state = 2;
        s->state = 1;
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
        OdbcFixture::TearDown();
    }
};

// ---------------------------------------------------------------------------
// Statements: the cells are states S1 to S12.

struct stmt_rule {
    // Used only in failure messages. It names the variant, since several rows may call the same
    // function.
    const char* call;
    int32_t function;
    // Passed on unchanged to stmt_state_transition; their meaning depends on the function. For
    // SQLExecDirect a1 is 1 on success and a2 is 1 when data is needed; for SQLFreeStmt a1 is the
    // option; for the attribute calls a1 is the attribute. For SQLMoreResults a2 marks the end of
    // the results, a3 a result set and a4 a statement that returned SQL_NO_DATA.
    int32_t a1, a2, a3, a4;
    // Written to the statement before the step. It decides where a closed cursor leads:
    // SQLCloseCursor in S5 goes to S3 with 1 and to S1 with 0.
    int32_t prepared;
    // Also written before the step. A successful SQLPrepare goes to S3 with 1 and to S2 with 0,
    // and a successful SQLExecDirect goes to S5 or S4 in the same way.
    int32_t has_result_set;
    // The call that asked for the data, for rows that start in the middle of that exchange. A
    // failing SQLParamData in S8 returns to S1 after SQLExecDirect, but to S3 after SQLExecute of
    // a prepared statement with a result set.
    int32_t need_data_function;
    // Exactly twelve cells, S1 first. A row of another length stops the test.
    const char* cells;
};

// The row shared by calls that are allowed in S1 to S7, change nothing there, and are refused
// while data is needed (S8 to S10) or a job runs (S11 and S12).
const char* const IDLE = "- - - - - - - HY010 HY010 HY010 HY010 HY010";

// The initializers follow the field order of stmt_rule, so a value put in the wrong column still
// compiles and quietly tests another case. To read a row, take "SQLExecute failure" with "HY010 2
// 3 2 24000 ...": S1 refuses with HY010, S2 and S3 stay where they are, S4 falls back to S2, and
// S5 refuses with 24000 because a cursor is open.
const std::vector<stmt_rule> statement_rules = {
    {"SQLBindCol", SQL_API_SQLBINDCOL, 0, 0, 0, 0, 0, 0, 0, IDLE},
    {"SQLBindParam", SQL_API_SQLBINDPARAM, 0, 0, 0, 0, 0, 0, 0, IDLE},
    {"SQLGetCursorName", SQL_API_SQLGETCURSORNAME, 0, 0, 0, 0, 0, 0, 0, IDLE},
    {"SQLBindParameter", SQL_API_SQLBINDPARAMETER, 0, 0, 0, 0, 0, 0, 0, "- - - - - - - - - - HY010 HY010"},
    {"SQLCancel", SQL_API_SQLCANCEL, 0, 0, 0, 0, 0, 0, 0, "- - - - - - - - - - 12 -"},
    {"SQLColAttribute", SQL_API_SQLCOLATTRIBUTE, SQL_DESC_NAME, 0, 0, 0, 1, 0, 0,
     "HY010 07005 - 24000 - - - HY010 HY010 HY010 HY010 HY010"},
    {"SQLColAttribute(SQL_DESC_COUNT)", SQL_API_SQLCOLATTRIBUTE, SQL_DESC_COUNT, 0, 0, 0, 1, 0, 0,
     "HY010 - - 24000 - - - HY010 HY010 HY010 HY010 HY010"},
    {"SQLDescribeCol", SQL_API_SQLDESCRIBECOL, 0, 0, 0, 0, 1, 0, 0,
     "HY010 07005 - 24000 - - - HY010 HY010 HY010 HY010 HY010"},
    {"SQLExecDirect success", SQL_API_SQLEXECDIRECT, 1, 0, 0, 0, 0, 0, 0,
     "4 4 4 4 24000 24000 24000 24000 24000 24000 24000 24000"},
    {"SQLExecDirect success, result set", SQL_API_SQLEXECDIRECT, 1, 0, 0, 0, 0, 1, 0,
     "5 5 5 5 24000 24000 24000 24000 24000 24000 24000 24000"},
    {"SQLExecDirect need data", SQL_API_SQLEXECDIRECT, 1, 1, 0, 0, 0, 1, 0,
     "8 8 8 8 24000 24000 24000 24000 24000 24000 24000 24000"},
    {"SQLExecDirect failure", SQL_API_SQLEXECDIRECT, 0, 0, 0, 0, 1, 1, 0,
     "- 1 1 1 24000 24000 24000 24000 24000 24000 24000 24000"},
    {"SQLExecute success, prepared", SQL_API_SQLEXECUTE, 1, 0, 0, 0, 1, 1, 0,
     "HY010 5 5 5 24000 24000 24000 HY010 HY010 HY010 HY010 HY010"},
    {"SQLExecute success, not prepared", SQL_API_SQLEXECUTE, 1, 0, 0, 0, 0, 0, 0,
     "HY010 4 4 24000 HY010 HY010 HY010 HY010 HY010 HY010 HY010 HY010"},
    {"SQLExecute need data", SQL_API_SQLEXECUTE, 1, 1, 0, 0, 1, 0, 0,
     "HY010 8 8 8 24000 24000 24000 HY010 HY010 HY010 HY010 HY010"},
    {"SQLExecute failure", SQL_API_SQLEXECUTE, 0, 0, 0, 0, 1, 0, 0,
     "HY010 2 3 2 24000 24000 24000 HY010 HY010 HY010 HY010 HY010"},
    {"SQLFetch", SQL_API_SQLFETCH, 0, 0, 0, 0, 0, 1, 0,
     "HY010 HY010 HY010 24000 6 - HY010 HY010 HY010 HY010 HY010 HY010"},
    {"SQLFetchScroll", SQL_API_SQLFETCHSCROLL, 0, 0, 0, 0, 0, 1, 0,
     "HY010 HY010 HY010 24000 6 - HY010 HY010 HY010 HY010 HY010 HY010"},
    {"SQLExtendedFetch", SQL_API_SQLEXTENDEDFETCH, 0, 0, 0, 0, 0, 1, 0,
     "HY010 HY010 HY010 24000 7 HY010 - HY010 HY010 HY010 HY010 HY010"},
    {"SQLFreeStmt(SQL_CLOSE), prepared", SQL_API_SQLFREESTMT, SQL_CLOSE, 0, 0, 0, 1, 1, 0,
     "- - - 2 3 3 3 HY010 HY010 HY010 HY010 HY010"},
    {"SQLFreeStmt(SQL_CLOSE)", SQL_API_SQLFREESTMT, SQL_CLOSE, 0, 0, 0, 0, 1, 0,
     "- - - 1 1 1 1 HY010 HY010 HY010 HY010 HY010"},
    {"SQLFreeStmt(SQL_UNBIND)", SQL_API_SQLFREESTMT, SQL_UNBIND, 0, 0, 0, 0, 0, 0, IDLE},
    {"SQLFreeStmt(SQL_RESET_PARAMS)", SQL_API_SQLFREESTMT, SQL_RESET_PARAMS, 0, 0, 0, 0, 0, 0, IDLE},
    {"SQLCloseCursor, prepared", SQL_API_SQLCLOSECURSOR, 0, 0, 0, 0, 1, 1, 0,
     "24000 24000 24000 24000 3 3 3 HY010 HY010 HY010 HY010 HY010"},
    {"SQLCloseCursor", SQL_API_SQLCLOSECURSOR, 0, 0, 0, 0, 0, 1, 0,
     "24000 24000 24000 24000 1 1 1 HY010 HY010 HY010 HY010 HY010"},
    {"SQLNumResultCols", SQL_API_SQLNUMRESULTCOLS, 0, 0, 0, 0, 0, 0, 0,
     "HY010 - - - - - - HY010 HY010 HY010 HY010 HY010"},
    {"SQLNumParams", SQL_API_SQLNUMPARAMS, 0, 0, 0, 0, 0, 0, 0, "HY010 - - - - - - HY010 HY010 HY010 HY010 HY010"},
    {"SQLDescribeParam", SQL_API_SQLDESCRIBEPARAM, 0, 0, 0, 0, 0, 0, 0,
     "HY010 - - HY010 HY010 HY010 HY010 HY010 HY010 HY010 HY010 HY010"},
    {"SQLPrepare success, result set", SQL_API_SQLPREPARE, 1, 0, 0, 0, 0, 1, 0,
     "3 3 3 3 24000 24000 24000 HY010 HY010 HY010 HY010 HY010"},
    {"SQLPrepare success", SQL_API_SQLPREPARE, 1, 0, 0, 0, 0, 0, 0,
     "2 2 2 2 24000 24000 24000 HY010 HY010 HY010 HY010 HY010"},
    {"SQLPrepare failure", SQL_API_SQLPREPARE, 0, 0, 0, 0, 1, 0, 0,
     "- 1 1 1 24000 24000 24000 HY010 HY010 HY010 HY010 HY010"},
    {"SQLRowCount", SQL_API_SQLROWCOUNT, 0, 0, 0, 0, 0, 0, 0,
     "HY010 HY010 HY010 - - - - HY010 HY010 HY010 HY010 HY010"},
    {"SQLSetCursorName", SQL_API_SQLSETCURSORNAME, 0, 0, 0, 0, 0, 0, 0,
     "- - - 24000 24000 24000 24000 HY010 HY010 HY010 HY010 HY010"},
    {"SQLGetData", SQL_API_SQLGETDATA, 0, 0, 0, 0, 0, 1, 0,
     "HY010 HY010 HY010 24000 24000 - - HY010 HY010 HY010 HY010 HY010"},
    {"SQLSetPos", SQL_API_SQLSETPOS, 0, 0, 0, 0, 0, 1, 0,
     "HY010 HY010 HY010 24000 24000 - - HY010 HY010 HY010 HY010 HY010"},
    {"SQLParamData, another parameter", SQL_API_SQLPARAMDATA, 1, 1, 0, 0, 0, 1, SQL_API_SQLEXECDIRECT,
     "HY010 HY010 HY010 HY010 HY010 HY010 HY010 9 HY010 9 HY010 HY010"},
    {"SQLParamData, last parameter", SQL_API_SQLPARAMDATA, 1, 0, 0, 0, 0, 1, SQL_API_SQLEXECDIRECT,
     "HY010 HY010 HY010 HY010 HY010 HY010 HY010 5 HY010 5 HY010 HY010"},
    {"SQLParamData failure after SQLExecDirect", SQL_API_SQLPARAMDATA, 0, 0, 0, 0, 0, 1, SQL_API_SQLEXECDIRECT,
     "HY010 HY010 HY010 HY010 HY010 HY010 HY010 1 HY010 1 HY010 HY010"},
    {"SQLParamData failure after SQLExecute", SQL_API_SQLPARAMDATA, 0, 0, 0, 0, 1, 1, SQL_API_SQLEXECUTE,
     "HY010 HY010 HY010 HY010 HY010 HY010 HY010 3 HY010 3 HY010 HY010"},
    {"SQLPutData success", SQL_API_SQLPUTDATA, 1, 0, 0, 0, 0, 0, 0,
     "HY010 HY010 HY010 HY010 HY010 HY010 HY010 HY010 10 - HY010 HY010"},
    {"SQLPutData failure", SQL_API_SQLPUTDATA, 0, 0, 0, 0, 0, 0, 0,
     "HY010 HY010 HY010 HY010 HY010 HY010 HY010 HY010 - - HY010 HY010"},
    {"SQLMoreResults to a result set", SQL_API_SQLMORERESULTS, 1, 0, 1, 0, 0, 0, 0,
     "- - - 5 5 5 5 HY010 HY010 HY010 HY010 HY010"},
    {"SQLMoreResults to a statement without one", SQL_API_SQLMORERESULTS, 1, 0, 0, 0, 0, 0, 0,
     "- - - 4 4 4 4 HY010 HY010 HY010 HY010 HY010"},
    {"SQLMoreResults to a statement that returned SQL_NO_DATA", SQL_API_SQLMORERESULTS, 1, 0, 0, 1, 0, 0, 0,
     "- - - 4 4 4 4 HY010 HY010 HY010 HY010 HY010"},
    {"SQLMoreResults past the last, prepared", SQL_API_SQLMORERESULTS, 1, 1, 0, 0, 1, 0, 0,
     "- - - 2 2 2 2 HY010 HY010 HY010 HY010 HY010"},
    {"SQLMoreResults past the last", SQL_API_SQLMORERESULTS, 1, 1, 0, 0, 0, 0, 0,
     "- - - 1 1 1 1 HY010 HY010 HY010 HY010 HY010"},
    {"SQLMoreResults failure", SQL_API_SQLMORERESULTS, 0, 0, 0, 0, 0, 0, 0, IDLE},
    {"SQLGetStmtAttr", SQL_API_SQLGETSTMTATTR, SQL_ATTR_CONCURRENCY, 0, 0, 0, 0, 0, 0, IDLE},
    {"SQLGetStmtAttr(SQL_ATTR_ROW_NUMBER)", SQL_API_SQLGETSTMTATTR, SQL_ATTR_ROW_NUMBER, 0, 0, 0, 0, 0, 0,
     "24000 24000 24000 24000 - - - HY010 HY010 HY010 HY010 HY010"},
    {"SQLSetStmtAttr, prepared", SQL_API_SQLSETSTMTATTR, SQL_ATTR_MAX_ROWS, 0, 0, 0, 1, 0, 0,
     "- - - - - - - HY011 HY011 HY011 HY011 HY011"},
    {"SQLSetStmtAttr", SQL_API_SQLSETSTMTATTR, SQL_ATTR_MAX_ROWS, 0, 0, 0, 0, 0, 0, IDLE},
    {"SQLSetStmtAttr(SQL_ATTR_CURSOR_TYPE), prepared", SQL_API_SQLSETSTMTATTR, SQL_ATTR_CURSOR_TYPE, 0, 0, 0, 1, 0,
     0, "- HY010 HY010 24000 24000 24000 24000 HY011 HY011 HY011 HY011 HY011"},
    {"SQLSetStmtAttr(SQL_ATTR_CONCURRENCY)", SQL_API_SQLSETSTMTATTR, SQL_ATTR_CONCURRENCY, 0, 0, 0, 0, 0, 0,
     "- HY010 HY010 24000 24000 24000 24000 HY010 HY010 HY010 HY010 HY010"},
    {"SQLSetStmtAttr(SQL_ATTR_SIMULATE_CURSOR)", SQL_API_SQLSETSTMTATTR, SQL_ATTR_SIMULATE_CURSOR, 0, 0, 0, 0, 0, 0,
     "- HY010 HY010 24000 24000 24000 24000 HY010 HY010 HY010 HY010 HY010"},
    {"SQLSetStmtAttr(SQL_ATTR_USE_BOOKMARKS)", SQL_API_SQLSETSTMTATTR, SQL_ATTR_USE_BOOKMARKS, 0, 0, 0, 0, 0, 0,
     "- HY010 HY010 24000 24000 24000 24000 HY010 HY010 HY010 HY010 HY010"},
    {"SQLSetStmtAttr(SQL_ATTR_CURSOR_SCROLLABLE)", SQL_API_SQLSETSTMTATTR, SQL_ATTR_CURSOR_SCROLLABLE, 0, 0, 0, 0, 0,
     0, "- HY010 HY010 24000 24000 24000 24000 HY010 HY010 HY010 HY010 HY010"},
    {"SQLSetStmtAttr(SQL_ATTR_CURSOR_SENSITIVITY)", SQL_API_SQLSETSTMTATTR, SQL_ATTR_CURSOR_SENSITIVITY, 0, 0, 0, 0,
     0, 0, "- HY010 HY010 24000 24000 24000 24000 HY010 HY010 HY010 HY010 HY010"},
    {"SQLFreeHandle", SQL_API_SQLFREEHANDLE, SQL_HANDLE_STMT, 0, 0, 0, 0, 0, 0,
     "freed freed freed freed freed freed freed HY010 HY010 HY010 HY010 HY010"},
    {"SQLGetDiagRec", SQL_API_SQLGETDIAGREC, 0, 0, 0, 0, 0, 0, 0, "- - - - - - - - - - - -"},
};

// The catalog functions share one rule.
const std::vector<int32_t> catalog_functions = {
    SQL_API_SQLCOLUMNS,         SQL_API_SQLGETTYPEINFO,     SQL_API_SQLSPECIALCOLUMNS,   SQL_API_SQLSTATISTICS,
    SQL_API_SQLTABLES,          SQL_API_SQLCOLUMNPRIVILEGES, SQL_API_SQLFOREIGNKEYS,     SQL_API_SQLPRIMARYKEYS,
    SQL_API_SQLPROCEDURECOLUMNS, SQL_API_SQLPROCEDURES,      SQL_API_SQLTABLEPRIVILEGES,
};

// Runs every row in all twelve states, and each state in both phases. The check phase must give
// the same verdict and the same diagnostic as the apply phase but leave the state alone.
TEST_F(StateRules, StatementRules) {
    // A copy, because the shared table is const and the catalog rows are added at run time.
    std::vector<stmt_rule> rules = statement_rules;
    for (int32_t f : catalog_functions) {
        // The row leaves has_result_set at 0 and still expects S5: a successful catalog call opens
        // a result set whatever the statement recorded before.
        rules.push_back({"catalog function success", f, 1, 0, 0, 0, 1, 0, 0,
                         "5 5 5 5 24000 24000 24000 HY010 HY010 HY010 HY010 HY010"});
        // S2 to S4 drop to S1 although prepared is 1, so a failed catalog call loses the prepared
        // statement. A failed SQLExecute, by contrast, stays in S2 or S3.
        rules.push_back({"catalog function failure", f, 0, 0, 0, 0, 1, 0, 0,
                         "- 1 1 1 24000 24000 24000 HY010 HY010 HY010 HY010 HY010"});
    }
    for (const stmt_rule& r : rules) {
        std::vector<std::string> cells = split(r.cells);
        // Has to be an ASSERT: the loop below indexes up to cells[11], which would run past the
        // end of a shorter row.
        ASSERT_EQ(cells.size(), 12u) << r.call;
        // States count from 1 and cells from 0, so S8 is read from cells[7].
        for (int32_t state = 1; state <= 12; ++state) {
            outcome want = expected_outcome(cells[state - 1], state);
            for (int phase : {STATE_CHECK, STATE_APPLY}) {
                // All inputs are set again for each phase, not once per state, because an applied
                // step may change the state, prepared and need_data_function, and the next step
                // must not start from those results.
                s->state = state;
                s->prepared = r.prepared;
                s->has_result_set = r.has_result_set;
                s->need_data_function = r.need_data_function;
                // Starts each step with an empty header, so the first record and the count below
                // belong to this step alone.
                SetupErrorHeader(s->diag, 0);
                int rc = stmt_state_transition(phase, s, r.function, r.a1, r.a2, r.a3, r.a4);
                // The label names the row, function, state and phase, without which a failure
                // inside these nested loops could not be traced to a cell. It reads any nonzero
                // phase as applied.
                std::string where = std::string(r.call) + " (function " + std::to_string(r.function) +
                                    ") in S" + std::to_string(state) + (phase ? ", applied" : ", checked");
                bool refused = !want.refusal.empty();
                EXPECT_EQ(rc, refused ? -1 : 0) << where;
                // Only an applied step may move the statement. For SQLPrepare in S1 with a result
                // set the check must leave 1 and the apply must give 3. A refused apply also keeps
                // the state, since next_state then equals it.
                int32_t next = phase == STATE_APPLY ? want.next_state : state;
                EXPECT_EQ(s->state, next) << where;
                // While a job runs the header is the job's: a refusal adds
                // nothing to it.
                bool running = state == 11 || state == 12;
                EXPECT_EQ(first_sqlstate(s->diag), running ? "" : want.refusal) << where;
                // A refusal must post exactly one record, and an allowed step none, so a duplicate
                // diagnostic fails here even when its SQLSTATE is right.
                EXPECT_EQ(s->diag->record_count, refused && !running ? 1 : 0) << where;
            }
        }
    }
    // A statement that was released on the way counts again for the
    // fixture's own release.
    c->statement_count = 1;
}

TEST_F(StateRules, NeedDataRemembersWhereItCameFrom) {
    s->state = 3;
    s->prepared = 1;
    // Two arguments are enough: 1 for success and 1 for data needed. The other two take their
    // defaults.
    ASSERT_EQ(stmt_state_transition(STATE_APPLY, s, SQL_API_SQLEXECUTE, 1, 1), 0);
    EXPECT_EQ(s->state, 8);
    // S3 is kept here because state itself now reads 8 and no longer tells where the statement was
    // before the exchange began.
    EXPECT_EQ(s->need_data_saved_state, 3);
    EXPECT_EQ(s->need_data_function, SQL_API_SQLEXECUTE);
    // SQLExecDirect and the catalog functions leave the statement unprepared.
    s->state = 3;
    // prepared was set to 1 at the start of the test, so the 0 expected below shows that
    // SQLExecDirect clears it even when it stops to ask for data.
    ASSERT_EQ(stmt_state_transition(STATE_APPLY, s, SQL_API_SQLEXECDIRECT, 1, 1), 0);
    EXPECT_EQ(s->need_data_function, SQL_API_SQLEXECDIRECT);
    EXPECT_EQ(s->prepared, 0);
    // The step before left the statement in S8, where SQLPrepare would be refused with HY010.
    s->state = 1;
    ASSERT_EQ(stmt_state_transition(STATE_APPLY, s, SQL_API_SQLPREPARE, 1), 0);
    EXPECT_EQ(s->prepared, 1);
    // Follows a prepare that was just seen to set the flag, so the 0 below can only come from the
    // catalog step.
    ASSERT_EQ(stmt_state_transition(STATE_APPLY, s, SQL_API_SQLTABLES, 1), 0);
    EXPECT_EQ(s->prepared, 0);
}

// Closing a cursor makes its connection step (a commit in C6) even when the
// statement's own rule refuses the call.
TEST_F(StateRules, CloseCursorStepsTheConnectionFirst) {
    c->state = 6;
    s->state = 1;
    // Both handles are examined after a single call: the statement refuses with 24000 because S1
    // has no cursor, and yet the connection has gone from C6 to C5. A return of -1 from this
    // function therefore doesn't mean that nothing changed.
    EXPECT_EQ(stmt_state_transition(STATE_APPLY, s, SQL_API_SQLCLOSECURSOR), -1);
    EXPECT_EQ(first_sqlstate(s->diag), "24000");
    EXPECT_EQ(c->state, 5);
    c->state = 6;
    // The check phase gives the same refusal but must not step the connection, so C6 stays.
    EXPECT_EQ(stmt_state_transition(STATE_CHECK, s, SQL_API_SQLCLOSECURSOR), -1);
    EXPECT_EQ(c->state, 6);
}

// ---------------------------------------------------------------------------
// Descriptors of a statement follow the statement's state; the refusal goes
// on the descriptor.

struct desc_rule {
    const char* call;
    int32_t function;
    // Decides the verdict for the IRD: SQL_DESC_ALLOC_TYPE can be read in every state, while
    // SQL_DESC_COUNT is refused in S1, S4 and S8 to S12. The record functions take no single
    // field, and their rows pass SQL_DESC_COUNT as well.
    int32_t field;
    bool ird; // else the ARD
    // Twelve cells as for statements, but only "-" or a SQLSTATE makes sense here: the test
    // expects the statement's state to stay as it was and does not look at next_state.
    const char* cells;
};

// Applies each step only; there is no separate check phase as in the statement and connection
// tables, because no descriptor call moves the statement.
TEST_F(StateRules, DescriptorRules) {
    const desc_rule rules[] = {
        {"SQLGetDescField of the IRD", SQL_API_SQLGETDESCFIELD, SQL_DESC_COUNT, true,
         "HY010 - - 24000 - - - HY010 HY010 HY010 HY010 HY010"},
        {"SQLGetDescRec of the IRD", SQL_API_SQLGETDESCREC, SQL_DESC_COUNT, true,
         "HY010 - - 24000 - - - HY010 HY010 HY010 HY010 HY010"},
        {"SQLGetDescField(SQL_DESC_ALLOC_TYPE) of the IRD", SQL_API_SQLGETDESCFIELD, SQL_DESC_ALLOC_TYPE, true,
         "- - - - - - - - - - - -"},
        {"SQLGetDescField of the ARD", SQL_API_SQLGETDESCFIELD, SQL_DESC_COUNT, false, IDLE},
        {"SQLSetDescField of the ARD", SQL_API_SQLSETDESCFIELD, SQL_DESC_COUNT, false, IDLE},
        {"SQLSetDescRec of the ARD", SQL_API_SQLSETDESCREC, SQL_DESC_COUNT, false, IDLE},
    };
    for (const desc_rule& r : rules) {
        std::vector<std::string> cells = split(r.cells);
        ASSERT_EQ(cells.size(), 12u) << r.call;
        Descriptor* d = r.ird ? s->ird : s->ard;
        for (int32_t state = 1; state <= 12; ++state) {
            outcome want = expected_outcome(cells[state - 1], state);
            s->state = state;
            // Both headers are emptied so that the test can tell where a refusal was posted: one
            // record on the descriptor, none on its statement.
            SetupErrorHeader(d->diag, 0);
            SetupErrorHeader(s->diag, 0);
            std::string where = std::string(r.call) + " in S" + std::to_string(state);
            EXPECT_EQ(desc_state_transition(STATE_APPLY, d, r.function, r.field), want.refusal.empty() ? 0 : -1)
                << where;
            // Unlike the statement table there is no exception for S11 and S12. The descriptor has
            // its own header, so a refusal is recorded there even while a job runs.
            EXPECT_EQ(first_sqlstate(d->diag), want.refusal) << where;
            EXPECT_EQ(s->diag->record_count, 0) << where;
            EXPECT_EQ(s->state, state) << where;
        }
    }
    // An explicitly allocated descriptor follows no statement.
    SQLHANDLE desc = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &desc), SQL_SUCCESS);
    // S11 is a state in which the statement's own ARD refuses SQLSetDescField with HY010. Success
    // on this descriptor shows that the statement isn't consulted.
    s->state = 11;
    EXPECT_EQ(desc_state_transition(STATE_APPLY, static_cast<Descriptor*>(desc), SQL_API_SQLSETDESCFIELD,
                                    SQL_DESC_COUNT),
              0);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
}

// ---------------------------------------------------------------------------
// Connections: the cells are states C0 to C6.

struct dbc_rule {
    const char* call;
    int32_t function;
    // What it holds depends on the function: a handle type, an attribute, an information type or a
    // completion type. For SQLBrowseConnect it is the result of the call: 1 when more data is
    // needed, 0 when connected, -1 when it failed.
    int32_t argument;
    int32_t statements; // statement_count before the call
    // Matters for SQLDisconnect in C6, which goes to C1 with 1 and is refused with 25000 with 0.
    int32_t autocommit;
    // Compared only after an applied step that was allowed, so its value says nothing about the
    // refused cells of the row.
    int32_t statements_after;
    // Seven cells. The first is C0, so the state is the index itself, without the offset the
    // statement tables need.
    const char* cells;
};

TEST_F(StateRules, ConnectionRules) {
    // Rows that differ only in their counts show how the number of statements picks the new state.
    // Releasing a statement in C6 leads to C4 when the count falls from 1 to 0, but to C5 when it
    // falls from 2 to 1. SQLEndTran likewise ends in C4 without statements and in C5 with two.
    const dbc_rule rules[] = {
        {"SQLAllocHandle(STMT)", SQL_API_SQLALLOCHANDLE, SQL_HANDLE_STMT, 1, 1, 2, "- - - - 5 - -"},
        {"SQLFreeHandle(DBC)", SQL_API_SQLFREEHANDLE, SQL_HANDLE_DBC, 0, 1, 0,
         "HY010 0 0 HY010 HY010 HY010 HY010"},
        {"SQLFreeHandle(STMT), the last", SQL_API_SQLFREEHANDLE, SQL_HANDLE_STMT, 1, 1, 0, "- - - - - 4 4"},
        {"SQLFreeHandle(STMT), manual commit", SQL_API_SQLFREEHANDLE, SQL_HANDLE_STMT, 1, 0, 0, "- - - - - 4 4"},
        {"SQLFreeHandle(STMT), others remain", SQL_API_SQLFREEHANDLE, SQL_HANDLE_STMT, 2, 1, 1, "- - - - - - 5"},
        {"SQLDriverConnect", SQL_API_SQLDRIVERCONNECT, 0, 0, 1, 0, "4 4 4 08002 08002 08002 08002"},
        {"SQLBrowseConnect, need data", SQL_API_SQLBROWSECONNECT, 1, 0, 1, 0, "- 3 3 3 08002 08002 08002"},
        {"SQLBrowseConnect, connected", SQL_API_SQLBROWSECONNECT, 0, 0, 1, 0, "- 4 4 4 08002 08002 08002"},
        {"SQLBrowseConnect, failed", SQL_API_SQLBROWSECONNECT, -1, 0, 1, 0, "- 2 2 2 08002 08002 08002"},
        {"SQLConnect", SQL_API_SQLCONNECT, 0, 0, 1, 0, "- - - - - - -"},
        // In auto-commit mode every statement ended its transaction: C6 only
        // means a data change was prepared.
        {"SQLDisconnect", SQL_API_SQLDISCONNECT, 0, 2, 1, 0, "1 1 08003 1 1 1 1"},
        {"SQLDisconnect, manual commit", SQL_API_SQLDISCONNECT, 0, 2, 0, 0, "1 1 08003 1 1 1 25000"},
        {"SQLEndTran", SQL_API_SQLENDTRAN, SQL_COMMIT, 0, 1, 0, "08003 08003 08003 08003 4 4 4"},
        {"SQLEndTran with statements", SQL_API_SQLENDTRAN, SQL_ROLLBACK, 2, 1, 2, "08003 08003 08003 08003 5 5 5"},
        {"SQLCloseCursor", SQL_API_SQLCLOSECURSOR, 0, 1, 1, 1, "- - - - - - 5"},
        {"SQLPrepare", SQL_API_SQLPREPARE, 1, 1, 1, 1, "- - - - - 6 -"},
        {"SQLGetFunctions", SQL_API_SQLGETFUNCTIONS, 0, 0, 1, 0, "HY010 HY010 HY010 HY010 - - -"},
        {"SQLGetInfo(SQL_DBMS_NAME)", SQL_API_SQLGETINFO, SQL_DBMS_NAME, 0, 1, 0, "- - 08003 08003 - - -"},
        {"SQLGetInfo(SQL_ODBC_VER)", SQL_API_SQLGETINFO, SQL_ODBC_VER, 0, 1, 0, "- - - 08003 - - -"},
        {"SQLGetInfo(SQL_DRIVER_ODBC_VER)", SQL_API_SQLGETINFO, SQL_DRIVER_ODBC_VER, 0, 1, 0, "- - - 08003 - - -"},
        {"SQLNativeSql", SQL_API_SQLNATIVESQL, 0, 0, 1, 0, "- - 08003 08003 - - -"},
        {"SQLGetConnectAttr(SQL_ATTR_AUTOCOMMIT)", SQL_API_SQLGETCONNECTATTR, SQL_ATTR_AUTOCOMMIT, 0, 1, 0,
         "- - - HY010 - - -"},
        {"SQLGetConnectAttr(SQL_ATTR_ODBC_CURSORS)", SQL_API_SQLGETCONNECTATTR, SQL_ATTR_ODBC_CURSORS, 0, 1, 0,
         "- - - HY010 - - -"},
        {"SQLGetConnectAttr(SQL_ATTR_TRACEFILE)", SQL_API_SQLGETCONNECTATTR, SQL_ATTR_TRACEFILE, 0, 1, 0,
         "- - - HY010 - - -"},
        {"SQLGetConnectAttr(SQL_ATTR_CURRENT_CATALOG)", SQL_API_SQLGETCONNECTATTR, SQL_ATTR_CURRENT_CATALOG, 0, 1, 0,
         "- - 08003 HY010 - - -"},
        {"SQLSetConnectAttr(SQL_ATTR_TRANSLATE_LIB)", SQL_API_SQLSETCONNECTATTR, SQL_ATTR_TRANSLATE_LIB, 0, 1, 0,
         "- - 08003 HY010 - - -"},
        {"SQLSetConnectAttr(SQL_ATTR_ODBC_CURSORS)", SQL_API_SQLSETCONNECTATTR, SQL_ATTR_ODBC_CURSORS, 0, 1, 0,
         "- - - HY010 08002 08002 08002"},
        {"SQLSetConnectAttr(SQL_ATTR_PACKET_SIZE)", SQL_API_SQLSETCONNECTATTR, SQL_ATTR_PACKET_SIZE, 0, 1, 0,
         "- - - HY010 HY011 HY011 HY011"},
        {"SQLSetConnectAttr(SQL_ATTR_TXN_ISOLATION)", SQL_API_SQLSETCONNECTATTR, SQL_ATTR_TXN_ISOLATION, 0, 1, 0,
         "- - - HY010 - - HY011"},
        {"SQLSetConnectAttr(SQL_ATTR_AUTOCOMMIT)", SQL_API_SQLSETCONNECTATTR, SQL_ATTR_AUTOCOMMIT, 0, 1, 0,
         "- - - HY010 - - 5"},
    };
    for (const dbc_rule& r : rules) {
        std::vector<std::string> cells = split(r.cells);
        ASSERT_EQ(cells.size(), 7u) << r.call;
        for (int32_t state = 0; state <= 6; ++state) {
            outcome want = expected_outcome(cells[state], state);
            for (int phase : {STATE_CHECK, STATE_APPLY}) {
                // The connection's free steps the environment too.
                int32_t env_state = e->state, env_count = e->connection_count;
                // State, count and mode are set again before each phase, because the applied step
                // changes them. Only the numbers change: no statement is really allocated or
                // released by these rows.
                c->state = state;
                c->statement_count = r.statements;
                c->autocommit = r.autocommit;
                SetupErrorHeader(c->diag, 0);
                std::string where = std::string(r.call) + " in C" + std::to_string(state) +
                                    (phase ? ", applied" : ", checked");
                EXPECT_EQ(dbc_state_transition(phase, c, r.function, r.argument), want.refusal.empty() ? 0 : -1)
                    << where;
                // For a refusal next_state equals state, so this also proves that a refused step
                // leaves the connection where it was.
                EXPECT_EQ(c->state, phase == STATE_APPLY ? want.next_state : state) << where;
                EXPECT_EQ(first_sqlstate(c->diag), want.refusal) << where;
                if (phase == STATE_APPLY && want.refusal.empty()) {
                    EXPECT_EQ(c->statement_count, r.statements_after) << where;
                }
                // The SQLFreeHandle(DBC) row is applied with success in both C1 and C2. Without
                // putting these back, the environment would be stepped twice for a connection that
                // still exists.
                e->state = env_state;
                e->connection_count = env_count;
            }
        }
    }
    // The fixture's own statement was there all along while the rows overwrote the count. It must
    // be counted again before TearDown releases it.
    c->statement_count = 1;
}

// The texts of the connection's refusals.
TEST_F(StateRules, ConnectionRefusalTexts) {
    // One case for each SQLSTATE the connection table expects, in the order 08002, 08003, 25000,
    // HY010 and HY011. The texts are compared whole, prefix included, so a changed wording has to
    // be changed here too.
    struct {
        int32_t state, function, argument;
        const char* message;
    } cases[] = {
        {4, SQL_API_SQLDRIVERCONNECT, 0, "[Tervale ODBC]Connection name in use"},
        {2, SQL_API_SQLDISCONNECT, 0, "[Tervale ODBC]Connection does not exist"},
        {6, SQL_API_SQLDISCONNECT, 0, "[Tervale ODBC]Invalid transaction state"},
        {2, SQL_API_SQLGETFUNCTIONS, 0, "[Tervale ODBC]Function sequence error"},
        {4, SQL_API_SQLSETCONNECTATTR, SQL_ATTR_PACKET_SIZE, "[Tervale ODBC]Attribute cannot be set now"},
    };
    // Needed for the third case: in auto-commit mode SQLDisconnect in C6 is allowed and would post
    // no text at all.
    c->autocommit = SQL_AUTOCOMMIT_OFF;
    for (auto& k : cases) {
        c->state = k.state;
        SetupErrorHeader(c->diag, 0);
        // The check phase is enough, since a refusal posts its record before anything is applied.
        EXPECT_EQ(dbc_state_transition(STATE_CHECK, c, k.function, k.argument), -1) << k.message;
        // Stops here when no record was posted, because the lines below read through the pointer.
        ASSERT_NE(c->diag->first, nullptr) << k.message;
        EXPECT_STREQ(c->diag->first->message, k.message);
        EXPECT_STREQ(c->diag->first->subclass_origin, "ISO 9075");
        // The header keeps the return code of the call besides its records, and it must agree with
        // the -1 just returned.
        EXPECT_EQ(c->diag->return_code, -1);
    }
}

// A roll-back cannot undo what the back-ends wrote at once: after a data
// change in manual-commit mode it ends the transaction and says so; with
// nothing changed, and for a commit, it succeeds.
TEST_F(StateRules, RollbackAfterAppliedChangesIsRefused) {
    struct end_case {
        const char* what;
        int32_t autocommit;
        // Whether dbc_note_changes is called before the transaction ends. Being in C6 is not
        // enough for a refusal: the second case is in C6 too and its roll-back succeeds.
        bool change;
        int32_t completion;
        int result;
        const char* sqlstate;
    };
    const end_case cases[] = {
        {"rollback after a change", SQL_AUTOCOMMIT_OFF, true, SQL_ROLLBACK, -1, "HYC00"},
        {"rollback without a change", SQL_AUTOCOMMIT_OFF, false, SQL_ROLLBACK, 0, ""},
        {"commit after a change", SQL_AUTOCOMMIT_OFF, true, SQL_COMMIT, 0, ""},
        // Each statement ended its own transaction.
        {"rollback in auto-commit mode", SQL_AUTOCOMMIT_ON, true, SQL_ROLLBACK, 0, ""},
    };
    for (const end_case& k : cases) {
        SCOPED_TRACE(k.what);
        c->autocommit = k.autocommit;
        c->state = 6;
        c->statement_count = 1;
        // Cleared for each case, so that a change noted by an earlier one cannot make a later
        // roll-back fail.
        c->changes_applied = 0;
        if (k.change) dbc_note_changes(c);
        SetupErrorHeader(c->diag, 0);
        // The first case returns -1 and still applies the step, unlike the refusals in the rule
        // tables, which leave the state alone.
        EXPECT_EQ(dbc_state_transition(STATE_APPLY, c, SQL_API_SQLENDTRAN, k.completion), k.result);
        EXPECT_EQ(first_sqlstate(c->diag), k.sqlstate);
        // The transaction is over either way: the application can go on
        // and disconnect.
        EXPECT_EQ(c->state, 5);
        EXPECT_EQ(c->changes_applied, 0);
        // A second roll-back must succeed even after the refused one. The noted change was cleared
        // with the first, so the same refusal isn't repeated for a transaction that is already
        // over.
        EXPECT_EQ(dbc_state_transition(STATE_APPLY, c, SQL_API_SQLENDTRAN, SQL_ROLLBACK), 0);
    }
    // The statements' COMMIT and ROLLBACK post on the statement.
    c->autocommit = SQL_AUTOCOMMIT_OFF;
    c->state = 6;
    dbc_note_changes(c);
    SetupErrorHeader(s->diag, 0);
    SetupErrorHeader(c->diag, 0);
    // The third argument chooses the handle that receives the diagnostic. Both headers were
    // emptied above, so HYC00 on the statement and no record on the connection show that it was
    // posted once and in the right place.
    EXPECT_EQ(dbc_end_transaction(c, SQL_ROLLBACK, s), -1);
    EXPECT_EQ(first_sqlstate(s->diag), "HYC00");
    EXPECT_EQ(c->diag->record_count, 0);
    c->autocommit = SQL_AUTOCOMMIT_ON;
}

// ---------------------------------------------------------------------------
// Environments: the state, and whether the ODBC version is set yet.

TEST_F(StateRules, EnvironmentRules) {
    struct env_rule {
        const char* call;
        // A version of -1 stands for one not yet set. The rows with -1 are refused with HY010
        // except for setting SQL_ATTR_ODBC_VERSION itself, which has to work then or the version
        // could never be set.
        int32_t function, argument, state, version;
        // Null when the call is allowed, where the other tables use "-".
        const char* refusal;
        int32_t next_state;
    } rules[] = {
        {"SQLAllocHandle(DBC), no version", SQL_API_SQLALLOCHANDLE, SQL_HANDLE_DBC, 1, -1, "HY010", 1},
        {"SQLAllocHandle(DBC)", SQL_API_SQLALLOCHANDLE, SQL_HANDLE_DBC, 1, 3, nullptr, 2},
        {"SQLFreeHandle(ENV) with connections", SQL_API_SQLFREEHANDLE, SQL_HANDLE_ENV, 2, 3, "HY010", 2},
        {"SQLFreeHandle(ENV)", SQL_API_SQLFREEHANDLE, SQL_HANDLE_ENV, 1, 3, nullptr, 0},
        {"SQLEndTran, no version", SQL_API_SQLENDTRAN, 0, 1, -1, "HY010", 1},
        {"SQLDataSources, no version", SQL_API_SQLDATASOURCES, 0, 1, -1, "HY010", 1},
        {"SQLDrivers", SQL_API_SQLDRIVERS, 0, 1, 2, nullptr, 1},
        {"SQLGetEnvAttr, no version", SQL_API_SQLGETENVATTR, SQL_ATTR_OUTPUT_NTS, 1, -1, "HY010", 1},
        {"SQLSetEnvAttr with connections", SQL_API_SQLSETENVATTR, SQL_ATTR_ODBC_VERSION, 2, 3, "HY011", 2},
        {"SQLSetEnvAttr(SQL_ATTR_ODBC_VERSION)", SQL_API_SQLSETENVATTR, SQL_ATTR_ODBC_VERSION, 1, -1, nullptr, 1},
        {"SQLSetEnvAttr(SQL_ATTR_OUTPUT_NTS), no version", SQL_API_SQLSETENVATTR, SQL_ATTR_OUTPUT_NTS, 1, -1,
         "HY010", 1},
    };
    for (const env_rule& r : rules) {
        // The rows overwrite the fixture's real environment, and the SQLAllocHandle and
        // SQLFreeHandle rows step it without allocating or releasing a handle. The saved values
        // keep it in line with the connection that exists.
        int32_t saved_state = e->state, saved_version = e->odbc_version, saved_count = e->connection_count;
        e->state = r.state;
        e->odbc_version = r.version;
        // The header has a version of its own, apart from the environment's. It is held at 3 for
        // each row, even where the environment has -1 or 2, and the expected codes are the ODBC 3
        // ones.
        e->diag->odbc_version = 3;
        SetupErrorHeader(e->diag, 0);
        EXPECT_EQ(env_state_transition(STATE_APPLY, e, r.function, r.argument), r.refusal ? -1 : 0) << r.call;
        EXPECT_EQ(e->state, r.next_state) << r.call;
        EXPECT_EQ(first_sqlstate(e->diag), r.refusal ? r.refusal : "") << r.call;
        e->state = saved_state;
        e->odbc_version = saved_version;
        e->connection_count = saved_count;
    }
}

// ---------------------------------------------------------------------------
// A few rules through the driver's exports.

TEST_F(StateRules, ThroughTheExports) {
    // A connected connection cannot be freed.
    c->state = 4;
    // The refusal must leave the handle alive, since the next call reads the diagnostic from it.
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_ERROR);
    // Five characters of SQLSTATE and the terminating null.
    SQLCHAR state[6] = {0};
    EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, nullptr, nullptr, 0, nullptr), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(state), "HY010");
    // Statements allocated while connected move the connection to C5 and
    // their release moves it back.
    SQLHANDLE second = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &second), SQL_SUCCESS);
    EXPECT_EQ(c->state, 5);
    // Counts the fixture's own statement and the new one.
    EXPECT_EQ(c->statement_count, 2);
    // One statement remains, so the connection stays in C5; only the release of the last one below
    // takes it to C4.
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, second), SQL_SUCCESS);
    EXPECT_EQ(c->state, 5);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    EXPECT_EQ(c->state, 4);
    EXPECT_EQ(c->statement_count, 0);
    // TearDown releases stmt and expects success, so the statement released above has to be
    // replaced.
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    // The old pointer refers to the released statement, and TearDown writes through s before it
    // releases stmt.
    s = static_cast<Statement*>(stmt);
}

} // namespace
