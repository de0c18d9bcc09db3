// Handle allocation and release through the driver's own exports, with the
// calling pattern's rules: invalid handles, sequence errors, diagnostics.
#include "handle_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

// An environment and a connection; each case makes its own statements.
class Handles : public OdbcConnectionFixture {};

// Runs without the fixture, which would have set the version already.
TEST(HandleAllocation, ConnectionBeforeOdbcVersionIsASequenceError) {
    // A non-null start value shows that the failed allocation clears the output handle.
    SQLHANDLE env = nullptr, dbc = reinterpret_cast<SQLHANDLE>(0x1);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_ERROR);
    EXPECT_EQ(dbc, nullptr);
    // Still ODBC 2 behaviour: the state is posted in its ODBC 2 form.
    diag_record d = first_diag(SQL_HANDLE_ENV, env);
    EXPECT_EQ(d.sqlstate, "S1010");
    EXPECT_EQ(d.message, "[Tervale ODBC]Function sequence error");
    // The refused allocation left no connection behind, so the environment can be freed at once.
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

// The environment comes back with ODBC 3 behaviour already set, so a connection can be allocated
// on it without a call to SQLSetEnvAttr.
TEST(HandleAllocation, AllocHandleStdNeedsNoVersion) {
    SQLHANDLE env = nullptr, dbc = nullptr;
    ASSERT_EQ(SQLAllocHandleStd(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    SQLINTEGER version = 0;
    EXPECT_EQ(SQLGetEnvAttr(env, SQL_ATTR_ODBC_VERSION, &version, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(version, SQL_OV_ODBC3);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    // The environment cannot go while a connection lives.
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_ERROR);
    // The state is HY010 here, not the S1010 an environment without a version posts for the same
    // error.
    EXPECT_EQ(first_diag(SQL_HANDLE_ENV, env).sqlstate, "HY010");
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

TEST(HandleAllocation, Odbc38IsTreatedAsOdbc3) {
    SQLHANDLE env = nullptr, dbc = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    // An integer attribute travels in the pointer argument itself; 380 is ODBC's number for
    // version 3.8.
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(380), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    // The same unknown attribute is refused for two reasons in turn. While a connection exists
    // that check comes first and gives HY011; once the connection is freed the attribute itself is
    // looked at and gives HY024.
    EXPECT_EQ(SQLSetEnvAttr(env, 12345, nullptr, 0), SQL_ERROR);
    EXPECT_EQ(first_diag(SQL_HANDLE_ENV, env).sqlstate, "HY011"); // connections exist
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLSetEnvAttr(env, 12345, nullptr, 0), SQL_ERROR);
    EXPECT_EQ(first_diag(SQL_HANDLE_ENV, env).sqlstate, "HY024"); // not S1009
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

TEST(HandleAllocation, EnvironmentAttributes) {
    SQLHANDLE env = nullptr;
    ASSERT_EQ(SQLAllocHandleStd(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    SQLINTEGER v = 0;
    EXPECT_EQ(SQLGetEnvAttr(env, SQL_ATTR_OUTPUT_NTS, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, SQL_TRUE);
    // Pooling can be set but not read back: the set succeeds and the get below posts HY024.
    EXPECT_EQ(SQLSetEnvAttr(env, SQL_ATTR_CONNECTION_POOLING, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(SQLGetEnvAttr(env, SQL_ATTR_CONNECTION_POOLING, &v, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(first_diag(SQL_HANDLE_ENV, env).sqlstate, "HY024");
    // The value 0 asks for output strings without a terminator, which the driver refuses as an
    // optional feature it does not implement (HYC00).
    EXPECT_EQ(SQLSetEnvAttr(env, SQL_ATTR_OUTPUT_NTS, reinterpret_cast<SQLPOINTER>(0), 0), SQL_ERROR);
    SQLCHAR origin[32] = {0};
    // Reading a diagnostic field leaves the record in place, so first_diag can still read the
    // state of the same error afterwards.
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_ENV, env, 1, SQL_DIAG_CLASS_ORIGIN, origin, sizeof origin, nullptr), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(origin), "ODBC 3.0");
    EXPECT_EQ(first_diag(SQL_HANDLE_ENV, env).sqlstate, "HYC00");
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

// A handle is checked against the type the call expects: an environment is the right input for a
// connection, but not for a statement or a descriptor.
TEST(HandleAllocation, NullAndForeignHandlesAreInvalid) {
    SQLHANDLE env = nullptr, out = nullptr;
    ASSERT_EQ(SQLAllocHandleStd(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    struct {
        SQLSMALLINT type;
        SQLHANDLE input;
    } cases[] = {
        {SQL_HANDLE_DBC, nullptr}, {SQL_HANDLE_STMT, nullptr}, {SQL_HANDLE_DESC, nullptr},
        {SQL_HANDLE_STMT, env},    {SQL_HANDLE_DESC, env},
    };
    for (auto& c : cases) EXPECT_EQ(SQLAllocHandle(c.type, c.input, &out), SQL_INVALID_HANDLE) << c.type;
    // The live environment is passed under each wrong type. The refusal must leave it intact,
    // since the calls below go on using it and free it at the end.
    for (SQLSMALLINT type : {SQL_HANDLE_DBC, SQL_HANDLE_STMT, SQL_HANDLE_DESC}) {
        EXPECT_EQ(SQLFreeHandle(type, env), SQL_INVALID_HANDLE) << type;
        EXPECT_EQ(SQLFreeHandle(type, nullptr), SQL_INVALID_HANDLE) << type;
    }
    EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_DBC, env, 1, nullptr, nullptr, nullptr, 0, nullptr), SQL_INVALID_HANDLE);
    // Nothing was posted on the environment by any of these.
    EXPECT_EQ(diag_count(SQL_HANDLE_ENV, env), 0);
    // An unknown handle type is an error with nothing posted.
    EXPECT_EQ(SQLAllocHandle(5, env, &out), SQL_ERROR);
    EXPECT_EQ(SQLFreeHandle(5, env), SQL_ERROR);
    EXPECT_EQ(diag_count(SQL_HANDLE_ENV, env), 0);
    // With neither an input handle nor an output there is nowhere to post a record, so the return
    // code is the only sign of the error.
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

// No statement comes into being, so the record is posted on the connection that was passed in.
TEST_F(Handles, NullOutputPointerIsHY009OnTheInput) {
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, nullptr), SQL_ERROR);
    diag_record d = first_diag(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(d.sqlstate, "HY009");
    EXPECT_EQ(d.message, "[Tervale ODBC]Invalid use of null pointer");
}

// A new statement takes its options from the connection's template at the moment it is allocated:
// max_rows is 7 for the first statement and 9 for the second, and the first keeps its 7.
TEST_F(Handles, StatementDefaultsAndImplicitDescriptors) {
    Connection* c = static_cast<Connection*>(dbc);
    c->template_statement->max_rows = 7; // as SQLSetConnectAttr would
    SQLHANDLE stmt = nullptr;
    // The fixture's connection was never connected; allocating a statement on it works all the
    // same.
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    Statement* s = static_cast<Statement*>(stmt);
    EXPECT_EQ(s->concurrency, SQL_CONCUR_READ_ONLY);
    EXPECT_EQ(s->retrieve_data, SQL_RD_ON);
    EXPECT_EQ(s->cursor_sensitivity, SQL_INSENSITIVE);
    EXPECT_EQ(s->max_rows, 7);
    EXPECT_EQ(s->state, 1);
    EXPECT_EQ(c->statement_count, 1);
    EXPECT_EQ(c->statements, s);

    // The two arrays run in parallel: each index pairs a descriptor with the role it must have.
    const int32_t roles[] = {ROLE_ARD, ROLE_APD, ROLE_IRD, ROLE_IPD};
    Descriptor* descs[] = {s->ard, s->apd, s->ird, s->ipd};
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(descs[i], nullptr);
        EXPECT_EQ(descs[i]->role, roles[i]);
        EXPECT_EQ(descs[i]->alloc_type, SQL_DESC_ALLOC_AUTO);
        EXPECT_EQ(descs[i]->state, 1);
        // The implementation row descriptor alone starts unpopulated, as it describes a result and
        // no query has given one yet.
        EXPECT_EQ(descs[i]->populated, roles[i] == ROLE_IRD ? 0 : 1);
    }
    // cur_ard is the descriptor in use and ard the statement's own; they are the same until an
    // explicit descriptor is put in its place.
    EXPECT_EQ(s->cur_ard, s->ard);
    // An implicit descriptor lives and dies with its statement. The refusal is posted on the
    // descriptor, not on the statement.
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, s->ard), SQL_ERROR);
    diag_record d = first_diag(SQL_HANDLE_DESC, s->ard);
    EXPECT_EQ(d.sqlstate, "HY017");
    EXPECT_EQ(d.message, "[Tervale ODBC]Invalid use of a automatically allocated descriptor handle");

    // A later template change reaches later statements only.
    c->template_statement->max_rows = 9;
    SQLHANDLE stmt2 = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt2), SQL_SUCCESS);
    EXPECT_EQ(static_cast<Statement*>(stmt2)->max_rows, 9);
    EXPECT_EQ(s->max_rows, 7);
    EXPECT_EQ(c->statement_count, 2);
    // The statements are freed oldest first, to show that the list and the count stay right while
    // another statement remains: the head is then stmt2 and the count 1.
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    EXPECT_EQ(c->statements, static_cast<Statement*>(stmt2));
    EXPECT_EQ(c->statement_count, 1);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt2), SQL_SUCCESS);
    EXPECT_EQ(c->statements, nullptr);
}

TEST_F(Handles, ExplicitDescriptorAndStatementsFreedWithTheirConnection) {
    SQLHANDLE desc = nullptr, stmt = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &desc), SQL_SUCCESS);
    Descriptor* d = static_cast<Descriptor*>(desc);
    // An explicit descriptor differs from the implicit ones in its allocation type and starts in
    // state 2, where they start in 1.
    EXPECT_EQ(d->alloc_type, SQL_DESC_ALLOC_USER);
    EXPECT_EQ(d->role, ROLE_APD);
    EXPECT_EQ(d->state, 2);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    // The statement uses the explicit descriptor; freeing it puts the
    // statement back on its own.
    Statement* s = static_cast<Statement*>(stmt);
    // Set by hand, in place of a call to SQLSetStmtAttr. Without the reset on free, cur_apd would
    // be left pointing at freed memory.
    s->cur_apd = d;
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
    EXPECT_EQ(s->cur_apd, s->apd);
    // A statement left allocated goes with its connection (TearDown); the
    // sanitizer build reports anything left behind.
}

TEST_F(Handles, StatementStateRefusesFreeWhileExecuting) {
    SQLHANDLE stmt = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    Statement* s = static_cast<Statement*>(stmt);
    // The states are moved by hand and nothing is really running; only the check made by the free
    // is under test.
    s->state = 8;
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_ERROR);
    EXPECT_EQ(first_diag(SQL_HANDLE_STMT, stmt).sqlstate, "HY010");
    // While a job runs its header is the job's: the refusal adds nothing.
    s->state = 11;
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_ERROR);
    // Back in state 1 the free at the end is allowed. The one record counted before it is the
    // HY010 from state 8: the refusal in state 11 neither added to it nor cleared it.
    s->state = 1;
    EXPECT_EQ(diag_count(SQL_HANDLE_STMT, stmt), 1);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
}

// A free that did not wait would return during the job's 200 ms sleep, with finished still false.
TEST_F(Handles, FreeingAStatementWaitsForItsWorker) {
    SQLHANDLE stmt = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    Statement* s = static_cast<Statement*>(stmt);
    // The worker is started by hand with the statement's own events, so that a job can be posted
    // without running a query.
    ASSERT_EQ(odbc_thread_create(&s->worker, async_worker, s, &s->job_posted, &s->job_done), 0);

    // Static, so that the lambda can reach them without a capture. They outlive one run of the
    // test and are therefore reset before the job is posted.
    static std::atomic<bool> started{false}, finished{false};
    started = finished = false;
    post_async_job(s, SQL_API_SQLEXECDIRECT, nullptr, [](void*) {
        started = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        finished = true;
    });
    while (!started) std::this_thread::yield();
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    EXPECT_TRUE(finished); // the job in progress completed before the free returned
}

TEST_F(Handles, DiagnosticFieldsOfAStatement) {
    SQLHANDLE stmt = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    Statement* s = static_cast<Statement*>(stmt);
    // Prepares the header for function code 19, which ODBC defines as a searched delete; it is
    // read back below as DELETE WHERE.
    SetupErrorHeader(s->diag, 19);
    // A service given what it cannot work on posts a clear HY000.
    EXPECT_EQ(s->connection->services.refresh_correlated_subquery(s, nullptr), -1);
    diag_record d = first_diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(d.sqlstate, "HY000");
    EXPECT_EQ(d.message, "[Tervale ODBC]General error: Internal Error");
    SQLCHAR text[32] = {0};
    SQLSMALLINT len = 0;
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_DYNAMIC_FUNCTION, text, sizeof text, &len), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "DELETE WHERE");
    // The return code field is a SQLRETURN, 16 bits wide, unlike the SQLINTEGER that diag_count
    // reads.
    SQLSMALLINT rc16 = 0;
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_RETURNCODE, &rc16, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(rc16, SQL_ERROR);
    // Statement-only fields are refused on a connection.
    SQLINTEGER n = 0;
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, dbc, 0, SQL_DIAG_ROW_COUNT, &n, 0, nullptr), SQL_ERROR);
    // A cut message reports its full length and success with information.
    SQLCHAR small[8];
    // Eight bytes hold seven characters and the terminator, so "[Terval" comes back while len
    // gives all 43 characters of the message.
    EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, nullptr, nullptr, small, sizeof small, &len), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(len, static_cast<SQLSMALLINT>(d.message.size()));
    EXPECT_STREQ(reinterpret_cast<char*>(small), d.message.substr(0, 7).c_str());
    // There is one record, so asking for the second gives SQL_NO_DATA. Record 0 is the header,
    // which SQLGetDiagRec does not serve, and is an error instead.
    EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 2, nullptr, nullptr, nullptr, 0, nullptr), SQL_NO_DATA);
    EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 0, nullptr, nullptr, nullptr, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
}

} // namespace
