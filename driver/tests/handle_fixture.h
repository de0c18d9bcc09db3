// A connection and a statement made through the driver's own exports, with
// the diagnostics read back, for the tests of the ODBC calls.
#pragma once

#include "odbc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

inline std::string sqlstate_of(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record = 1) {
    SQLCHAR state[6] = {0};
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, record, state, nullptr, nullptr, 0, nullptr))) return "";
    return reinterpret_cast<char*>(state);
}

inline std::string message_of(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record = 1) {
    SQLCHAR state[6] = {0}, text[512] = {0};
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, record, state, nullptr, text, sizeof text, nullptr))) return "";
    return reinterpret_cast<char*>(text);
}

// The first record's state and message together.
struct diag_record {
    std::string sqlstate;
    std::string message;
};

inline diag_record first_diag(SQLSMALLINT type, SQLHANDLE handle) {
    return {sqlstate_of(type, handle), message_of(type, handle)};
}

inline SQLINTEGER diag_count(SQLSMALLINT type, SQLHANDLE handle) {
    SQLINTEGER n = -1;
    EXPECT_EQ(SQLGetDiagField(type, handle, 0, SQL_DIAG_NUMBER, &n, 0, nullptr), SQL_SUCCESS);
    return n;
}

// A wide answer as UTF-16 text, up to its terminator.
inline std::u16string wide(const SQLWCHAR* text) {
    std::u16string out;
    for (; *text; ++text) out.push_back(static_cast<char16_t>(*text));
    return out;
}

// One result column as the engine describes it in the implementation row
// descriptor.
struct result_column {
    const char* name;
    int16_t concise_type;
    int32_t display_size;
    int16_t precision;
    int16_t scale;
    int16_t nullable;
    int32_t interval_precision = 0;
};

// Describes a result in the statement's implementation row descriptor, as
// loading a query would; record 0 is the bookmark.
inline void fill_ird(Statement* stmt, const std::vector<result_column>& columns) {
    Descriptor* ird = stmt->cur_ird;
    ASSERT_EQ(desc_alloc_records(ird, static_cast<int32_t>(columns.size()), 0), 0);
    mem_handle* mem = ird->records_memory;
    for (size_t i = 0; i < columns.size(); ++i) {
        const result_column& col = columns[i];
        DescriptorRecord& r = ird->records[i + 1];
        r.label = string_duplicate(col.name, mem);
        r.name = string_duplicate(col.name, mem);
        r.base_column_name = string_duplicate(col.name, mem);
        r.concise_type = col.concise_type;
        r.display_size = col.display_size;
        r.precision = col.precision;
        r.scale = col.scale;
        r.nullable = col.nullable;
        r.datetime_interval_precision = col.interval_precision;
    }
    DescriptorRecord& bookmark = ird->records[0];
    bookmark.label = string_duplicate("", mem);
    bookmark.concise_type = SQL_INTEGER;
    bookmark.display_size = 10;
    ird->count = static_cast<int16_t>(columns.size());
    ird->populated = 1;
}

// The handles a unit test runs on, made and freed through the driver's own
// exports as an application would: an ODBC 3 environment and a connection
// on it, not connected, and statements on the connection. A fixture derives
// from it beside its test base and names its statement as it likes.
class TestHandles {
protected:
    SQLHANDLE env = nullptr, dbc = nullptr;

    // The environment and the connection; with stmt, a statement on it too.
    // Fatal failures end the caller's SetUp only through
    // ASSERT_NO_FATAL_FAILURE.
    void open_handles(SQLHANDLE* stmt = nullptr) {
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
        ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
        if (stmt) {
            ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, stmt), SQL_SUCCESS);
        }
    }
    // Frees the connection, its statements with it, and the environment,
    // whatever state a test left them in.
    void close_handles() {
        if (dbc) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    // The same where every free must succeed: the statement first when
    // given, then the connection and the environment.
    void close_handles_checked(SQLHANDLE stmt = nullptr) {
        if (stmt) {
            EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
        }
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    }
};

// An environment (ODBC 3) and a connection, not connected. Tests may move
// the handles' states by hand; the tear-down puts them back where freeing
// is allowed.
class OdbcConnectionFixture : public ::testing::Test, protected TestHandles {
protected:
    Connection* c = nullptr;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(open_handles());
        c = static_cast<Connection*>(dbc);
    }
    void TearDown() override {
        c->state = 2;
        for (Statement* t = c->statements; t; t = t->next) t->state = 1;
        close_handles_checked();
    }
    std::string dbc_state() { return sqlstate_of(SQL_HANDLE_DBC, dbc); }
};

// The same with a statement.
class OdbcFixture : public OdbcConnectionFixture {
protected:
    SQLHANDLE stmt = nullptr;
    Statement* s = nullptr;

    void SetUp() override {
        OdbcConnectionFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
        s = static_cast<Statement*>(stmt);
    }
    std::string stmt_state() { return sqlstate_of(SQL_HANDLE_STMT, stmt); }
};
