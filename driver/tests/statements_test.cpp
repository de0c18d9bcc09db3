// The statement execution entry points over the execution spine, with the
// statement states they move through: preparing and executing, batches,
// parameter arrays, data at execution, cancelling, closing, row counts,
// time and time-out of each execution, syntax errors, SQLNativeSql and
// cursor names. Validation and the executors are small fakes here: the
// validator makes hand-made plan nodes (a SELECT of INTEGER items, an UPDATE
// whose markers target an INTEGER column, COMMIT), the SELECT yields
// `rows_to_produce` rows numbered from 1, and the UPDATE changes as many
// rows as its parameter says (0: none, negative: it fails).
#include "statetransitions.h"
#include "execute.h"
#include "executor_fakes.h"
#include "handle_fixture.h"
#include "extended_type.h"
#include "sql92parse.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Runs the ODBC statement calls against fakes for validation and execution, and checks return
// codes, state numbers, diagnostics and row counts after each step. Preparing goes through
// fake_validate, which turns the parsed statements into plan nodes; executing picks a fake by plan
// kind; and fake_execute_select installs fake_fetch in the plan, so later fetches end up there.
// The variables here link the two sides: rows_to_produce tells the fakes what to do, the others
// record what the fakes saw. They are globals that outlive a test, and SetUp resets just
// rows_to_produce, so a test must run its own execution or fetch before it reads the others.
int rows_to_produce = 3;
int rows_produced = 0;
// -1 means that no fake has recorded anything yet. It has to differ from 0, which is itself a
// result: the statement ran without a deadline.
int64_t deadline_seen = -1;
int64_t fetch_deadline_seen = -1;
int64_t time_seen = -1;

// Produces one row per call in the implementation row descriptor and returns 0, or 100
// (SQL_NO_DATA) once rows_to_produce rows are out. The deadline is recorded before the end check,
// so a call that finds no more rows records it too.
int fake_fetch(Statement* stmt, int32_t, int64_t) {
    fetch_deadline_seen = stmt->timeout.deadline.load();
    if (rows_produced >= rows_to_produce) return 100;
    Descriptor* ird = stmt->cur_ird;
    // Column records count from 1. All columns of a row get the same number, because rows_produced
    // goes up only after the loop: the first row is 1 in each column, the second 2.
    for (int32_t i = 1; i <= ird->count; ++i) {
        Value* v = NewValue(ird->records_memory, 0);
        v->type = VT_INTEGER;
        v->data.integer = rows_produced + 1;
        ird->records[i].value = v;
    }
    ++rows_produced;
    return 0;
}

TypeInfo integer_type() {
    TypeInfo t{};
    type_info_for_sql_type(&t, SQL_INTEGER);
    return t;
}

// Allocates a node from the statement's parse memory, so nothing here frees it singly. The kind
// must belong to T: the executors are chosen by kind and cast the node back to its type.
// fake_validate appends to lists and raises a count in new nodes without setting them first, so it
// relies on newNode giving cleared memory.
template <typename T>
T* plan_node(Statement* stmt, int32_t kind) {
    return static_cast<T*>(newNode(sizeof(T), kind, stmt->parse_memory));
}

// A validator of three statement kinds.
int fake_validate(Statement* stmt) {
    PlanRoot* root = plan_node<PlanRoot>(stmt, PLAN_ROOT);
    stmt->plan_root = root;
    // Makes one plan per parsed statement, in the order of the text, so that the plans of a batch
    // stand in the order in which its results are expected.
    for (ListElement* e = ListFirst(stmt->parse_context->root->list); e; e = ListNext(e)) {
        Node* statement = static_cast<Node*>(ListData(e));
        Node* plan = nullptr;
        // Reset for each statement, so after the loop the flag describes the last one. "SELECT 1
        // AS x; UPDATE t SET a = ?" ends with 0, although its first statement has a result set.
        stmt->is_cursor_spec = 0;
        if (statement->kind == PN_QUERY_STATEMENT) {
            auto* query_statement = reinterpret_cast<QueryStatementNode*>(statement);
            ListNode* items = query_statement->query->query_specification->select->items;
            PlanQuery* query = plan_node<PlanQuery>(stmt, PLAN_QUERY);
            query->select_count = ListCount(items->list);
            // The array has room for exactly select_count pointers; the loop below walks the same
            // list that was counted, so i stays within it.
            query->select_items = static_cast<PlanSelectItem**>(
                tv_mem_alloc(stmt->parse_memory, sizeof(PlanSelectItem*) * static_cast<size_t>(query->select_count)));
            int32_t i = 0;
            for (ListElement* item = ListFirst(items->list); item; item = ListNext(item), ++i) {
                PlanSelectItem* p = plan_node<PlanSelectItem>(stmt, PLAN_SELECT_ITEM);
                p->column = static_cast<SelectItemNode*>(ListData(item));
                p->type = integer_type();
                p->sql_type = SQL_INTEGER;
                query->select_items[i] = p;
            }
            stmt->is_cursor_spec = 1;
            plan = reinterpret_cast<Node*>(query);
        } else if (statement->kind == PN_UPDATE) {
            // All markers of the UPDATE share one INTEGER column as their target, which gives the
            // parameters their type. marker_count belongs to the whole parsed text, not to one
            // statement, so this fits texts with a single UPDATE, as the tests here use.
            PlanUpdate* update = plan_node<PlanUpdate>(stmt, PLAN_UPDATE);
            KDXColumnInfo* column = static_cast<KDXColumnInfo*>(tv_mem_alloc(stmt->parse_memory, sizeof(KDXColumnInfo)));
            // Only the type is filled in below; the other fields must read as zero and not as
            // whatever the allocator returned.
            std::memset(column, 0, sizeof *column);
            column->type = integer_type();
            for (int32_t m = 0; m < stmt->parse_context->marker_count; ++m) {
                ParamMarkerNode* marker = make_parameter_marker(m, stmt->parse_memory);
                marker->target_column = column;
                update->parameters = ListAppend(marker, update->parameters, stmt->parse_memory);
            }
            plan = reinterpret_cast<Node*>(update);
        } else {
            // Any other statement kind becomes a commit plan, whose executor succeeds without
            // doing anything.
            plan = reinterpret_cast<Node*>(plan_node<PlanCommit>(stmt, PLAN_COMMIT));
        }
        // ListAppend returns the list, which must be stored back: the first append starts from an
        // empty one.
        root->plans = ListAppend(plan, root->plans, stmt->parse_memory);
        root->count++;
    }
    return 0;
}

// The fakes of the executors this test runs; their rows go through the real
// result-set cache.
int fake_execute_select(Statement* stmt) {
    PlanQuery* query = static_cast<PlanQuery*>(stmt->current_plan);
    // Marks the statement as having an open execution. FreeStmtOptions checks that closing clears
    // this pointer again.
    stmt->exec_node = reinterpret_cast<ExecNode*>(query);
    query->fetch = fake_fetch;
    // Restarts the numbering, so that a new execution of the same statement gives 1, 2, 3 again. A
    // test can tell a new cursor from an old one that read on by the first value it fetches.
    rows_produced = 0;
    // Taken during the execution because the deadline is back at 0 by the time SQLExecute returns.
    deadline_seen = stmt->timeout.deadline.load();
    time_seen = stmt->statement_time;
    return 0;
}

// Takes the first parameter of the current parameter set as the number of changed rows. A missing
// value counts as 0. The three outcomes are an error with -1, no data with 100 when nothing
// changed, and success with 0.
int fake_exec_update(Statement* stmt) {
    Value* v = stmt->cur_ipd->records[1].value;
    const int32_t n = v ? get_int_from_value(v) : 0;
    if (n < 0) {
        SetReturnCode(stmt->diag, -1);
        // param_row counts from 0 and the message from 1: the second set of an array has param_row
        // 1 and reports "row 2 refused".
        PostError(stmt->diag, 2, 0, nullptr, 0, 0, "ISO 9075", "HY000", "General error: row %d refused",
                  stmt->param_row + 1);
        return -1;
    }
    // Adds instead of assigning, so the sets of a parameter array sum up: values 2 and 3 give 5.
    // The count must therefore start from 0 at each execution, which the caller has to see to.
    stmt->row_count += n;
    return n == 0 ? 100 : 0;
}

int fake_exec_commit(Statement*) { return 0; }

// Gives each test a connection with the fake validator and one allocated statement. The tests call
// the API through handle and look through s and c at the objects behind the handles for what the
// API does not show, such as state and deadline.
class Statements : public ::testing::Test, protected TestHandles {
protected:
    fake_executors executors{
        {PLAN_QUERY, fake_execute_select}, {PLAN_UPDATE, fake_exec_update}, {PLAN_COMMIT, fake_exec_commit}};
    SQLHANDLE handle = nullptr;
    Statement* s = nullptr;
    Connection* c = nullptr;

    void SetUp() override {
        // A failed ASSERT inside open_handles only leaves that function. The wrapper stops SetUp
        // as well, before dbc is used.
        ASSERT_NO_FATAL_FAILURE(open_handles());
        c = as_dbc(dbc);
        c->services.validate_statements = fake_validate;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &handle), SQL_SUCCESS);
        s = as_stmt(handle);
        rows_to_produce = 3;
    }
    void TearDown() override { close_handles(); }

    // The API takes non-const text. The pointer is passed on as it is, so a NUL inside a literal
    // stays in place and can be reached with an explicit length.
    SQLCHAR* sql(const char* text) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text)); }

    // The diagnostics of a handle as "STATE message; ...", without the
    // origin prefix.
    static std::string diags(ErrorHeader* diag) {
        // Without any record the result is the empty string, which CursorNames uses as the
        // expected text of an accepted name.
        std::string out;
        for (ErrorRecord* r = diag->first; r; r = r->next) {
            std::string m = r->message ? r->message : "";
            const std::string origin = "[Tervale ODBC]";
            if (m.rfind(origin, 0) == 0) m = m.substr(origin.size());
            out += (out.empty() ? "" : "; ") + std::string(r->sqlstate) + " " + m;
        }
        return out;
    }
    std::string diags() { return diags(s->diag); }
    // The native code of the first diagnostic record, or -1 without one, so that a missing record
    // is not taken for native code 0.
    int32_t native() { return s->diag->first ? s->diag->first->native_error : -1; }

    // Fetches to the end; the first column of each row.
    std::vector<int> fetch_all() {
        std::vector<int> rows;
        SQLRETURN rc;
        // Starts wherever the cursor stands: after one earlier fetch of three rows it returns {2,
        // 3}. Only plain SQL_SUCCESS continues the loop, so a fetch with a warning ends it and
        // fails the check for SQL_NO_DATA below.
        while ((rc = SQLFetch(handle)) == SQL_SUCCESS) {
            SQLINTEGER n = 0;
            SQLLEN length = 0;
            EXPECT_EQ(SQLGetData(handle, 1, SQL_C_SLONG, &n, sizeof n, &length), SQL_SUCCESS) << diags();
            rows.push_back(n);
        }
        EXPECT_EQ(rc, SQL_NO_DATA) << diags();
        return rows;
    }
    SQLLEN row_count() {
        // A value the driver would not report, so an output left unwritten is not mistaken for -1,
        // the count of a statement with a result set.
        SQLLEN n = -99;
        EXPECT_EQ(SQLRowCount(handle, &n), SQL_SUCCESS) << diags();
        return n;
    }
};

// The state numbers follow the ODBC transition tables: 1 allocated, 2 prepared without and 3 with
// a result set, 4 executed without a result set, 5 cursor open, 6 fetched with SQLFetch, 7 with
// SQLExtendedFetch, 8 to 10 the steps of data at execution.
TEST_F(Statements, PrepareExecuteRowCountAndMoreResults) {
    ASSERT_EQ(SQLPrepare(handle, sql("UPDATE t SET a = ?"), SQL_NTS), SQL_SUCCESS) << diags();
    EXPECT_EQ(s->state, 2);
    EXPECT_EQ(SQLRowCount(handle, nullptr), SQL_ERROR);
    EXPECT_EQ(diags(), "HY010 Function sequence error");

    // No binding: refused, and the statement stays prepared.
    EXPECT_EQ(SQLExecute(handle), SQL_ERROR);
    EXPECT_EQ(diags(), "HY000 General error: Parameter not bound");
    EXPECT_EQ(s->state, 2);

    SQLINTEGER value = 3;
    ASSERT_EQ(SQLBindParameter(handle, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(SQLExecute(handle), SQL_SUCCESS) << diags();
    EXPECT_EQ(s->state, 4);
    EXPECT_EQ(row_count(), 3);
    EXPECT_EQ(SQLFetch(handle), SQL_ERROR);
    EXPECT_EQ(diags(), "24000 Invalid cursor state");

    // The binding holds the address of value, which is read at execution, so changing the variable
    // is enough and no new bind is needed. Executing again from state 4 is allowed because no
    // cursor is open.
    value = 0;
    EXPECT_EQ(SQLExecute(handle), SQL_NO_DATA) << "nothing changed";
    EXPECT_EQ(row_count(), 0);
    EXPECT_EQ(SQLMoreResults(handle), SQL_NO_DATA);
    EXPECT_EQ(s->state, 2) << "back to prepared";

    value = -1;
    EXPECT_EQ(SQLExecute(handle), SQL_ERROR);
    EXPECT_EQ(diags(), "HY000 General error: row 1 refused");
    EXPECT_EQ(s->state, 2);
}

TEST_F(Statements, BatchGivesResultSetThenRowCount) {
    SQLINTEGER value = 5;
    ASSERT_EQ(SQLBindParameter(handle, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, 0, nullptr),
              SQL_SUCCESS);
    // The batch's first statement has a result set, its last one none.
    ASSERT_EQ(SQLExecDirect(handle, sql("SELECT 1 AS x; UPDATE t SET a = ?"), SQL_NTS), SQL_SUCCESS) << diags();
    EXPECT_EQ(s->state, 5);
    // A SELECT has no count of changed rows, hence -1. The 5 of the UPDATE shows only after
    // SQLMoreResults has moved on to it.
    EXPECT_EQ(row_count(), -1);
    EXPECT_EQ(fetch_all(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(s->state, 6);

    EXPECT_EQ(SQLMoreResults(handle), SQL_SUCCESS) << diags();
    EXPECT_EQ(s->state, 4);
    EXPECT_EQ(row_count(), 5);
    EXPECT_EQ(SQLMoreResults(handle), SQL_NO_DATA);
    // Ends in state 1, where the first test ends in 2: text run by SQLExecDirect leaves nothing
    // prepared to go back to.
    EXPECT_EQ(s->state, 1);
}

TEST_F(Statements, ParameterArraysReportEachRow) {
    ASSERT_EQ(SQLPrepare(handle, sql("UPDATE t SET a = ?"), SQL_NTS), SQL_SUCCESS) << diags();
    // One array execution: values holds one parameter value per set, and rows is the total that
    // SQLRowCount should give afterwards.
    struct Case {
        std::vector<SQLINTEGER> values;
        std::vector<SQLUSMALLINT> operations; // empty: none bound
        SQLRETURN expected;
        std::vector<SQLUSMALLINT> statuses;
        SQLLEN rows;
    };
    // In the second case the first set changes 2 rows, -1 fails, 0 changes nothing but counts as a
    // success, and the 5 is ignored and never reaches the executor. The total is 2, and one
    // failure among successes gives SQL_SUCCESS_WITH_INFO. Only when all sets fail is the result
    // SQL_ERROR, and only when none changes a row is it SQL_NO_DATA.
    const std::vector<Case> cases = {
        {{2, 3}, {}, SQL_SUCCESS, {SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS}, 5},
        {{2, -1, 0, 5}, {SQL_PARAM_PROCEED, SQL_PARAM_PROCEED, SQL_PARAM_PROCEED, SQL_PARAM_IGNORE},
         SQL_SUCCESS_WITH_INFO, {SQL_PARAM_SUCCESS, SQL_PARAM_ERROR, SQL_PARAM_SUCCESS, SQL_PARAM_UNUSED}, 2},
        {{-1, -1}, {}, SQL_ERROR, {SQL_PARAM_ERROR, SQL_PARAM_ERROR}, 0},
        {{0, 0}, {}, SQL_NO_DATA, {SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS}, 0},
    };
    for (const Case& k : cases) {
        // The statement keeps the addresses of these vectors, which die at the end of the
        // iteration. All pointers must therefore be set again before the next execution.
        std::vector<SQLINTEGER> values = k.values;
        std::vector<SQLUSMALLINT> operations = k.operations;
        // 99 is none of the SQL_PARAM_ status values, so an entry the driver skipped shows up in
        // the comparison.
        std::vector<SQLUSMALLINT> statuses(values.size(), 99);
        SQLULEN processed = 99;
        ASSERT_EQ(SQLSetStmtAttr(handle, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(values.size()), 0),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(handle, SQL_ATTR_PARAM_STATUS_PTR, statuses.data(), 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(handle, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
        // The null pointer is passed explicitly, both because data() of an empty vector need not
        // be null and because it removes the pointer of the case before, whose vector is gone.
        ASSERT_EQ(SQLSetStmtAttr(handle, SQL_ATTR_PARAM_OPERATION_PTR, operations.empty() ? nullptr : operations.data(),
                                 0),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLBindParameter(handle, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, values.data(), 0,
                                   nullptr),
                  SQL_SUCCESS);
        std::string input;
        for (SQLINTEGER v : values) input += std::to_string(v) + " ";
        EXPECT_EQ(SQLExecute(handle), k.expected) << input << diags();
        EXPECT_EQ(statuses, k.statuses) << input;
        // Ignored and failed sets count as processed too: the second case gives 4, not 2.
        EXPECT_EQ(processed, values.size()) << input;
        if (k.expected == SQL_SUCCESS_WITH_INFO) {
            EXPECT_EQ(diags(), "HY000 General error: row 2 refused") << input;
        }
        // After a complete failure the statement is back in the prepared state, where SQLRowCount
        // is a sequence error.
        if (k.expected != SQL_ERROR) {
            EXPECT_EQ(row_count(), k.rows) << input;
        }
    }
}

// With SQL_DATA_AT_EXEC the execution stops in state 8 before the UPDATE runs. SQLParamData names
// the parameter wanted (9), SQLPutData delivers its data (10), and the next SQLParamData finds
// nothing more to ask for and executes (4). The text "7" is converted to the integer 7, which
// becomes the row count.
TEST_F(Statements, DataAtExecution) {
    char text[] = "7";
    SQLLEN at_exec = SQL_DATA_AT_EXEC;
    ASSERT_EQ(SQLBindParameter(handle, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 0, 0, text, 0, &at_exec),
              SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(handle, sql("UPDATE t SET a = ?"), SQL_NTS), SQL_NEED_DATA) << diags();
    EXPECT_EQ(s->state, 8);
    SQLPOINTER token = nullptr;
    ASSERT_EQ(SQLParamData(handle, &token), SQL_NEED_DATA) << diags();
    // The token is the address given to SQLBindParameter, by which an application recognises the
    // parameter that is due.
    EXPECT_EQ(token, text);
    EXPECT_EQ(s->state, 9);
    ASSERT_EQ(SQLPutData(handle, text, SQL_NTS), SQL_SUCCESS) << diags();
    EXPECT_EQ(s->state, 10);
    EXPECT_EQ(SQLParamData(handle, &token), SQL_SUCCESS) << diags();
    EXPECT_EQ(s->state, 4);
    EXPECT_EQ(row_count(), 7);

    // A cancelled sequence goes back to where it started, and may start again.
    ASSERT_EQ(SQLPrepare(handle, sql("UPDATE t SET a = ?"), SQL_NTS), SQL_SUCCESS) << diags();
    ASSERT_EQ(SQLExecute(handle), SQL_NEED_DATA) << diags();
    EXPECT_EQ(SQLCancel(handle), SQL_SUCCESS);
    // SQLExecute started from a prepared statement, so the cancel returns to 2 and the text can be
    // executed again without a new prepare.
    EXPECT_EQ(s->state, 2);
    ASSERT_EQ(SQLExecute(handle), SQL_NEED_DATA) << diags();
    ASSERT_EQ(SQLParamData(handle, &token), SQL_NEED_DATA) << diags();
    ASSERT_EQ(SQLPutData(handle, text, SQL_NTS), SQL_SUCCESS) << diags();
    EXPECT_EQ(SQLParamData(handle, &token), SQL_SUCCESS) << diags();
}

TEST_F(Statements, EachExecutionHasItsOwnTimeAndDeadline) {
    ASSERT_EQ(SQLPrepare(handle, sql("SELECT 1"), SQL_NTS), SQL_SUCCESS) << diags();
    EXPECT_EQ(s->state, 3);
    ASSERT_EQ(SQLSetStmtAttr(handle, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(5), 0), SQL_SUCCESS);
    s->statement_time = 1; // as if executed long ago
    // Whole seconds, so the check below has to allow equality: the execution usually falls within
    // the same second.
    const int64_t before = std::time(nullptr);
    ASSERT_EQ(SQLExecute(handle), SQL_SUCCESS) << diags();
    EXPECT_GE(time_seen, before) << "the execution's own time, not the first one's";
    EXPECT_GT(deadline_seen, tv_monotonic_ms()) << "a deadline while executing";
    EXPECT_EQ(s->timeout.deadline.load(), 0) << "none once the execution ended";
    // The cursor must be closed first, as the second SQLExecute would otherwise be refused with
    // 24000.
    ASSERT_EQ(SQLCloseCursor(handle), SQL_SUCCESS);

    ASSERT_EQ(SQLSetStmtAttr(handle, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(0), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLExecute(handle), SQL_SUCCESS) << diags();
    EXPECT_EQ(deadline_seen, 0);
}

// A cursor that reads its rows as they are fetched does its work in the
// fetch calls: they draw on the time of their execution, each running with
// what the execution and the earlier fetches left, from its own start, and
// no deadline runs between calls. The next execution has its whole time.
TEST_F(Statements, FetchesDrawOnTheirExecutionsTime) {
    ASSERT_EQ(SQLSetStmtAttr(handle, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(5), 0), SQL_SUCCESS);
    // The second round shows the reset: the first leaves at least 3000 ms in spent_ms, and the new
    // execution must start below 1000.
    for (int execution = 1; execution <= 2; ++execution) {
        SCOPED_TRACE("execution " + std::to_string(execution));
        ASSERT_EQ(SQLExecDirect(handle, sql("SELECT 1"), SQL_NTS), SQL_SUCCESS) << diags();
        EXPECT_LT(s->timeout.spent_ms, 1000) << "a new execution starts with its whole time";
        for (int row = 1; row <= rows_to_produce; ++row) {
            // As if the calls so far had used row seconds.
            s->timeout.spent_ms = int64_t{row} * 1000;
            fetch_deadline_seen = -1;
            const int64_t before = tv_monotonic_ms();
            ASSERT_EQ(SQLFetch(handle), SQL_SUCCESS) << diags();
            const int64_t after = tv_monotonic_ms();
            // For row 2, 2000 of the 5000 ms are spent, so 3000 are left. The exact moment at
            // which the fetch starts is unknown, but it lies between before and after, and so the
            // deadline must lie between before + 3000 and after + 3000.
            const int64_t left = 5000 - int64_t{row} * 1000;
            EXPECT_GE(fetch_deadline_seen, before + left) << "row " << row << ": what is left, from the call";
            EXPECT_LE(fetch_deadline_seen, after + left) << "row " << row;
            EXPECT_GE(s->timeout.spent_ms, int64_t{row} * 1000) << "row " << row << ": the call's time added";
            EXPECT_EQ(s->timeout.deadline.load(), 0) << "row " << row << ": none between calls";
        }
        ASSERT_EQ(SQLCloseCursor(handle), SQL_SUCCESS);
    }

    ASSERT_EQ(SQLSetStmtAttr(handle, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(0), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(handle, sql("SELECT 1"), SQL_NTS), SQL_SUCCESS) << diags();
    ASSERT_EQ(SQLFetch(handle), SQL_SUCCESS) << diags();
    // With a time-out of 0 the fetch must run without a deadline, not with one that has already
    // passed.
    EXPECT_EQ(fetch_deadline_seen, 0);
}

TEST_F(Statements, RefusedExecuteKeepsTheOpenCursor) {
    ASSERT_EQ(SQLPrepare(handle, sql("SELECT 1"), SQL_NTS), SQL_SUCCESS) << diags();
    ASSERT_EQ(SQLExecute(handle), SQL_SUCCESS) << diags();
    ASSERT_EQ(SQLFetch(handle), SQL_SUCCESS);
    EXPECT_EQ(SQLExecute(handle), SQL_ERROR);
    EXPECT_EQ(diags(), "24000 Invalid cursor state");
    EXPECT_EQ(SQLExecDirect(handle, sql("SELECT 2"), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(diags(), "24000 Invalid cursor state");
    // Row 1 was fetched before the two refused calls, so rows 2 and 3 prove that neither of them
    // closed or rewound the cursor.
    EXPECT_EQ(fetch_all(), (std::vector<int>{2, 3}));
    EXPECT_EQ(SQLCloseCursor(handle), SQL_SUCCESS);
    EXPECT_EQ(s->state, 3);
    // SQLCloseCursor without an open cursor is an error, whereas SQLFreeStmt with SQL_CLOSE
    // accepts that, as the next test shows.
    EXPECT_EQ(SQLCloseCursor(handle), SQL_ERROR);
    EXPECT_EQ(diags(), "24000 Invalid cursor state");
}

// After SQLCancel the driver manager takes the cursor as closed and lets the
// next execution through: that call closes the cursor and runs. Until then
// the calls that read the cursor keep it (the manager let them through, so
// it takes the cursor as open), and a close forgets the cancel.
TEST_F(Statements, ACancelledCursorIsClosedByTheNextExecution) {
    // The three ways to a new execution. With SQLPrepare it is already the prepare that must get
    // past the cancelled cursor; the SQLExecute after it then finds none open.
    const struct {
        const char* name;
        SQLRETURN (*execute)(SQLHSTMT);
    } executions[] = {
        {"SQLExecute", [](SQLHSTMT h) { return SQLExecute(h); }},
        {"SQLExecDirect", [](SQLHSTMT h) { return SQLExecDirect(h, (SQLCHAR*)"SELECT 2", SQL_NTS); }},
        {"SQLPrepare",
         [](SQLHSTMT h) {
             const SQLRETURN rc = SQLPrepare(h, (SQLCHAR*)"SELECT 3", SQL_NTS);
             return SQL_SUCCEEDED(rc) ? SQLExecute(h) : rc;
         }},
    };
    for (const auto& e : executions) {
        SCOPED_TRACE(e.name);
        ASSERT_EQ(SQLPrepare(handle, sql("SELECT 1"), SQL_NTS), SQL_SUCCESS) << diags();
        ASSERT_EQ(SQLExecute(handle), SQL_SUCCESS) << diags();
        ASSERT_EQ(SQLFetch(handle), SQL_SUCCESS);
        EXPECT_EQ(SQLCancel(handle), SQL_SUCCESS);
        // A call that does not read the cursor comes between the cancel and the fetch, to show
        // that it does not close the cursor either.
        EXPECT_EQ(SQLSetStmtAttr(handle, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(0), 0), SQL_SUCCESS);
        SQLINTEGER n = 0;
        ASSERT_EQ(SQLFetch(handle), SQL_SUCCESS) << diags();
        EXPECT_EQ(SQLGetData(handle, 1, SQL_C_SLONG, &n, sizeof n, nullptr), SQL_SUCCESS) << diags();
        EXPECT_EQ(n, 2) << "the cursor read on";
        EXPECT_EQ(e.execute(handle), SQL_SUCCESS) << diags();
        // Starting at 1 proves a new cursor; the old one had only row 3 left.
        EXPECT_EQ(fetch_all(), (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(SQLFreeStmt(handle, SQL_CLOSE), SQL_SUCCESS);
    }
    // A cancel that a close followed is forgotten: an open cursor refuses
    // the next execution again.
    EXPECT_EQ(SQLCancel(handle), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeStmt(handle, SQL_CLOSE), SQL_SUCCESS);
    // This needs a prepared statement, which the last entry of the table leaves behind ("SELECT
    // 3"). After the SQLExecDirect entry there would be none, so the order of the table matters.
    ASSERT_EQ(SQLExecute(handle), SQL_SUCCESS) << diags();
    EXPECT_EQ(SQLExecute(handle), SQL_ERROR);
    EXPECT_EQ(diags(), "24000 Invalid cursor state");
}

// SQLExtendedFetch brings its own count and status pointers and does not use
// SQL_ATTR_ROW_ARRAY_SIZE, so the driver swaps these attributes for the call. The test sets them
// to recognisable values first and checks that they are back afterwards. The status array has two
// entries, too few for a rowset of 7.
TEST_F(Statements, ExtendedFetchRestoresTheRowsetAttributes) {
    SQLULEN fetched = 0;
    SQLUSMALLINT statuses[2] = {};
    ASSERT_EQ(SQLSetStmtAttr(handle, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(7), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(handle, sql("SELECT 1"), SQL_NTS), SQL_SUCCESS) << diags();
    SQLULEN own_count = 0;
    ASSERT_EQ(SQLSetStmtAttr(handle, SQL_ATTR_ROWS_FETCHED_PTR, &own_count, 0), SQL_SUCCESS);
    EXPECT_EQ(SQLExtendedFetch(handle, SQL_FETCH_NEXT, 0, &fetched, statuses), SQL_SUCCESS) << diags();
    EXPECT_EQ(s->state, 7);
    EXPECT_EQ(s->cur_ard->array_size, 7);
    EXPECT_EQ(s->cur_ird->rows_processed_ptr, &own_count);
    EXPECT_EQ(s->cur_ird->array_status_ptr, nullptr);
    EXPECT_EQ(s->extended_fetch, 0);
    EXPECT_EQ(SQLFetch(handle), SQL_ERROR) << "SQLFetch after SQLExtendedFetch";
    EXPECT_EQ(diags(), "HY010 Function sequence error");
}

TEST_F(Statements, SyntaxErrorsNameTheTextNearThem) {
    // A good text is prepared first, so that state 1 and the null parse context below show that
    // the failed prepare discarded it.
    ASSERT_EQ(SQLPrepare(handle, sql("UPDATE t SET a = ?"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(SQLPrepare(handle, sql("SELEC 1 FROM t"), SQL_NTS), SQL_ERROR);
    const std::string prepare_error = diags();
    // rfind with position 0 looks only at the start of the string, so a result of 0 means "starts
    // with".
    EXPECT_EQ(prepare_error.rfind("42000 Syntax error or access violation \"", 0), 0u) << prepare_error;
    EXPECT_NE(prepare_error.find("near 'SELEC"), std::string::npos) << prepare_error;
    EXPECT_EQ(native(), 182);
    EXPECT_EQ(s->state, 1) << "a failed prepare leaves no text";
    EXPECT_EQ(s->parse_context, nullptr);
    EXPECT_EQ(SQLExecDirect(handle, sql("SELEC 1 FROM t"), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(diags(), prepare_error);
    // The same text gives the same message through both calls, but the native code differs: 182
    // from SQLPrepare, 0 from SQLExecDirect.
    EXPECT_EQ(native(), 0);

    struct Bad {
        const char* text;
        SQLCHAR* statement;
        SQLINTEGER length;
        std::string expected;
    };
    // -5 is a negative length other than SQL_NTS. In the last entry the length reaches past the
    // NUL that follows COMMIT, so the driver can see that more text comes after it.
    const std::vector<Bad> bad = {
        {"null text", nullptr, SQL_NTS, "HY009 Invalid use of null pointer"},
        {"length -5", sql("SELECT 1"), -5, "HY090 Invalid string or buffer length"},
        // Cut at the NUL this would be a COMMIT; nothing after it may vanish.
        {"NUL inside", sql("COMMIT\0 ROLLBACK"), 15,
         "42000 Syntax error or access violation \"NUL character inside the statement text\""},
    };
    for (const Bad& b : bad) {
        EXPECT_EQ(SQLPrepare(handle, b.statement, b.length), SQL_ERROR) << b.text;
        EXPECT_EQ(diags(), b.expected) << b.text;
        EXPECT_EQ(SQLExecDirect(handle, b.statement, b.length), SQL_ERROR) << b.text;
        EXPECT_EQ(diags(), b.expected) << b.text;
    }
    // A length counts bytes: the rest of the buffer is not the statement's.
    EXPECT_EQ(SQLPrepare(handle, sql("COMMIT garbage"), 6), SQL_SUCCESS) << diags();
}

// The comparison is with the exact text, and the mark is kept on the connection, not on the
// statement. The query itself runs as an ordinary SELECT either way.
TEST_F(Statements, ApplicationCatalogProbeIsNoted) {
    EXPECT_EQ(SQLExecDirect(handle, sql("SELECT Config, nValue FROM MSysConf "), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(c->msysconf_probe, 0) << "a trailing space makes another text";
    ASSERT_EQ(SQLCloseCursor(handle), SQL_SUCCESS);
    EXPECT_EQ(SQLExecDirect(handle, sql("SELECT Config, nValue FROM MSysConf"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(c->msysconf_probe, 1);
}

TEST_F(Statements, NativeSqlPrintsTheStatementBack) {
    // Set by hand, as no server is connected here. The end of the test sets state 2 to get the
    // 08003 error.
    c->state = 4; // connected
    SQLCHAR out[256];
    SQLINTEGER length = 0;
    ASSERT_EQ(SQLNativeSql(dbc, sql("select a,b from t where a=1"), SQL_NTS, out, sizeof out, &length), SQL_SUCCESS);
    const std::string full = reinterpret_cast<char*>(out);
    EXPECT_EQ(length, static_cast<SQLINTEGER>(full.size()));
    // The input has a lowercase "from", so an uppercase one shows that the text is printed from
    // the parsed statement and not copied.
    EXPECT_NE(full.find("FROM"), std::string::npos) << full;

    // A short buffer takes whole pieces only, and the full length is told.
    for (SQLINTEGER size : {1, 5, 12, static_cast<SQLINTEGER>(full.size())}) {
        // The fill makes a missing terminator visible: the string would run on into the Z
        // characters and break the length and prefix checks. The last size, full.size(), still
        // truncates because the terminator needs one more byte, and size 1 leaves room for the
        // terminator alone.
        std::memset(out, 'Z', sizeof out);
        EXPECT_EQ(SQLNativeSql(dbc, sql("select a,b from t where a=1"), SQL_NTS, out, size, &length),
                  SQL_SUCCESS_WITH_INFO)
            << size;
        const std::string cut = reinterpret_cast<char*>(out);
        EXPECT_LT(cut.size(), static_cast<size_t>(size)) << size;
        EXPECT_EQ(full.rfind(cut, 0), 0u) << cut;
        EXPECT_EQ(length, static_cast<SQLINTEGER>(full.size()));
        EXPECT_EQ(diags(c->diag), "01004 String data, right truncated");
    }
    EXPECT_EQ(SQLNativeSql(dbc, sql("select from"), SQL_NTS, out, sizeof out, &length), SQL_ERROR);
    EXPECT_EQ(diags(c->diag).rfind("42000 Syntax error or access violation", 0), 0u) << diags(c->diag);
    EXPECT_EQ(SQLNativeSql(dbc, sql("COMMIT\0 ROLLBACK"), 15, out, sizeof out, &length), SQL_ERROR);
    EXPECT_EQ(diags(c->diag), "42000 Syntax error or access violation \"NUL character inside the statement text\"");
    // A buffer of length 0 is an error and not a truncation, as there is no room even for the
    // terminator.
    EXPECT_EQ(SQLNativeSql(dbc, sql("COMMIT"), SQL_NTS, out, 0, &length), SQL_ERROR);
    EXPECT_EQ(diags(c->diag), "HY090 Invalid string or buffer length");
    c->state = 2;
    EXPECT_EQ(SQLNativeSql(dbc, sql("COMMIT"), SQL_NTS, out, sizeof out, &length), SQL_ERROR);
    EXPECT_EQ(diags(c->diag), "08003 Connection does not exist");
}

TEST_F(Statements, CursorNames) {
    SQLCHAR name[32];
    SQLSMALLINT length = 0;
    ASSERT_EQ(SQLGetCursorName(handle, name, sizeof name, &length), SQL_SUCCESS);
    const std::string generated = reinterpret_cast<char*>(name);
    // "SQL_CUR" has 7 characters, so 8 generated ones follow.
    EXPECT_EQ(generated.size(), 15u);
    EXPECT_EQ(generated.rfind("SQL_CUR", 0), 0u) << generated;
    ASSERT_EQ(SQLGetCursorName(handle, name, sizeof name, &length), SQL_SUCCESS);
    EXPECT_EQ(generated, reinterpret_cast<char*>(name)) << "the same name again";
    EXPECT_EQ(SQLGetCursorName(handle, name, 4, &length), SQL_SUCCESS_WITH_INFO);
    // The length is that of the whole name, although the buffer of 4 holds only three characters
    // and the terminator.
    EXPECT_EQ(length, 15);
    EXPECT_EQ(SQLGetCursorName(handle, name, -1, &length), SQL_ERROR);
    EXPECT_EQ(diags(), "HY090 Invalid string or buffer length");

    SQLHANDLE other = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &other), SQL_SUCCESS);
    auto set = [](SQLHANDLE h, const std::u16string& text) {
        return SQLSetCursorNameW(h, reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text.c_str())), SQL_NTS);
    };
    struct Case {
        std::u16string name;
        std::string expected; // empty: accepted
    };
    // Names starting with SQL_CUR or SQLCUR are reserved for generated ones. The length limit is
    // 18: a to s is 19 characters and refused, a to r is 18 and accepted. The last case must be an
    // accepted one, because it renames the statement and so releases "orders" for the other
    // statement below.
    const std::vector<Case> cases = {
        {u"orders", ""},
        {u"SQL_CURsor", "34000 Invalid cursor name"},
        {u"SQLCURSOR", "34000 Invalid cursor name"},
        {u"abcdefghijklmnopqrs", "34000 Invalid cursor name"},
        {u"abcdefghijklmnopqr", ""},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(set(handle, k.name), k.expected.empty() ? SQL_SUCCESS : SQL_ERROR)
            << std::string(k.name.begin(), k.name.end());
        EXPECT_EQ(diags(), k.expected) << std::string(k.name.begin(), k.name.end());
    }
    ASSERT_EQ(set(other, u"orders"), SQL_SUCCESS);
    EXPECT_EQ(set(handle, u"orders"), SQL_ERROR);
    EXPECT_EQ(diags(), "3C000 Duplicate cursor name");
    SQLWCHAR wide[32];
    // The wide call takes the buffer size in characters, hence 32 and not sizeof wide.
    ASSERT_EQ(SQLGetCursorNameW(handle, wide, 32, &length), SQL_SUCCESS);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(wide)), u"abcdefghijklmnopqr") << "the old name is kept";
    EXPECT_EQ(length, 18);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, other), SQL_SUCCESS);
    EXPECT_EQ(set(handle, u"orders"), SQL_SUCCESS) << "free once its holder is gone";
}

TEST_F(Statements, FreeStmtOptions) {
    ASSERT_EQ(SQLExecDirect(handle, sql("SELECT 1"), SQL_NTS), SQL_SUCCESS) << diags();
    EXPECT_EQ(SQLFreeStmt(handle, SQL_CLOSE), SQL_SUCCESS);
    // The text was executed directly, so closing goes back to 1; a prepared SELECT would go back
    // to 3.
    EXPECT_EQ(s->state, 1);
    EXPECT_EQ(s->exec_node, nullptr);
    EXPECT_EQ(SQLFreeStmt(handle, SQL_UNBIND), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeStmt(handle, SQL_RESET_PARAMS), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeStmt(handle, 99), SQL_ERROR);
    EXPECT_EQ(diags(), "HY092 Option type out of range");
    // Cancelling and asking for more results are harmless on an idle statement: the first
    // succeeds, the second reports that there are none.
    EXPECT_EQ(SQLCancel(handle), SQL_SUCCESS);
    EXPECT_EQ(SQLMoreResults(handle), SQL_NO_DATA);
    EXPECT_EQ(SQLBulkOperations(handle, SQL_ADD), SQL_ERROR);
    EXPECT_EQ(diags(), "HY000 General error: SQLBulkOperations not implemented");
    // SQL_DROP frees the statement itself, unlike the other options. From here on s must not be
    // used, and handle is cleared so that nothing passes it on.
    EXPECT_EQ(SQLFreeStmt(handle, SQL_DROP), SQL_SUCCESS);
    handle = nullptr;
}

} // namespace
