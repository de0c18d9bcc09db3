// A private unixODBC configuration for one live test process: an
// odbcinst.ini that registers the build tree's driver (and the test prompt
// library as its Setup), and an odbc.ini whose data sources point at the
// servers the CTest fixtures started (see odbc_config.h).
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <gtest/gtest.h>

#include "odbc_config.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <climits>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tv::testing {

struct Diag {
    std::string sqlstate;
    std::string message;
};

inline std::vector<Diag> diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
    std::vector<Diag> out;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[6] = {0}, message[2048] = {0};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, i, state, &native, message, sizeof message, &length))) break;
        out.push_back({reinterpret_cast<char*>(state), reinterpret_cast<char*>(message)});
    }
    return out;
}

// What a failed change says it changed: "N rows were changed before the
// failure", exact, and "; up to M more may have been changed" for writes
// sent without an answer, or, for a change of many rows sent whole, that
// how many more is not known (uncertain: any number).
struct ChangedBeforeFailure {
    static constexpr long any = LONG_MAX / 2;
    bool found = false;
    long exact = 0, uncertain = 0;
};
inline ChangedBeforeFailure changed_before_failure(const std::vector<Diag>& diags) {
    static const std::regex form(R"((\d+) rows? (?:was|were) changed before the failure(?:; up to (\d+) more may )"
                                 R"(have been changed|(; the server did not answer, and how many more it changed )"
                                 R"(is not known))?)");
    ChangedBeforeFailure told;
    for (const Diag& d : diags) {
        std::smatch m;
        if (!std::regex_search(d.message, m, form)) continue;
        told.found = true;
        told.exact = std::stol(m[1]);
        told.uncertain = m[2].matched ? std::stol(m[2]) : m[3].matched ? ChangedBeforeFailure::any : 0;
    }
    return told;
}

inline std::string describe(const std::vector<Diag>& diags) {
    std::string text;
    for (const Diag& d : diags) text += d.sqlstate + " " + d.message + "\n";
    return text;
}

inline SQLCHAR* sql_text(const std::string& s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str())); }

inline std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// UTF-8 (well formed) as UTF-16.
inline std::u16string utf16_of(const std::string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
        char32_t cp;
        size_t n;
        if (byte(0) < 0x80) cp = byte(0), n = 1;
        else if (byte(0) < 0xE0) cp = (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F), n = 2;
        else if (byte(0) < 0xF0) cp = (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F), n = 3;
        else cp = (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F), n = 4;
        if (cp > 0xFFFF) {
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += n;
    }
    return out;
}

// A result's rows as a set to compare with rows a test computes: each row
// its cells joined with '|', NULL as "NULL", a number at six decimals
// (whatever type the driver described it with), and a failure as one row
// "error: <diagnostics>".
using ResultRows = std::multiset<std::string>;

inline std::string number_cell(long double n) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6Lf", n);
    return buffer;
}

inline std::string normalised_cell(const std::string& text) {
    char* end = nullptr;
    const long double n = std::strtold(text.c_str(), &end);
    if (!text.empty() && end && *end == '\0') return number_cell(n);
    return text;
}

// The row the cursor is on: each cell read with SQLGetData as text and
// joined with '|', NULL as "NULL", a failed read as "?"; with normalise a
// number is written at six decimals.
inline std::string current_row_text(SQLHSTMT stmt, SQLSMALLINT columns, bool normalise = false) {
    std::string row;
    for (SQLUSMALLINT c = 1; c <= columns; ++c) {
        char text[512] = "";
        SQLLEN indicator = 0;
        const SQLRETURN g = SQLGetData(stmt, c, SQL_C_CHAR, text, sizeof text, &indicator);
        if (c > 1) row += "|";
        row += !SQL_SUCCEEDED(g)                ? "?"
               : indicator == SQL_NULL_DATA     ? "NULL"
               : normalise                      ? normalised_cell(text)
                                                : std::string(text);
    }
    return row;
}

// Every row of a statement executed with result rc, each cell read with
// SQLGetData; the cursor is closed afterwards.
inline ResultRows result_rows(SQLHSTMT stmt, SQLRETURN rc) {
    ResultRows rows;
    if (!SQL_SUCCEEDED(rc)) {
        rows.insert("error: " + describe(diagnostics(SQL_HANDLE_STMT, stmt)));
        return rows;
    }
    SQLSMALLINT columns = 0;
    SQLNumResultCols(stmt, &columns);
    for (;;) {
        rc = SQLFetch(stmt);
        if (!SQL_SUCCEEDED(rc)) break;
        rows.insert(current_row_text(stmt, columns, true));
    }
    if (rc != SQL_NO_DATA) rows.insert("error: " + describe(diagnostics(SQL_HANDLE_STMT, stmt)));
    SQLCloseCursor(stmt);
    return rows;
}

// The rows of a query run on a statement of its own, as result_rows reads them.
inline ResultRows query_rows(SQLHDBC dbc, const std::string& sql) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    ResultRows rows = result_rows(stmt, SQLExecDirect(stmt, sql_text(sql), SQL_NTS));
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return rows;
}

// Rows for a failure message, one to a line.
inline std::string rows_text(const ResultRows& rows) {
    std::string out;
    for (const std::string& r : rows) out += "\n    " + r;
    return out;
}

// The SQLSTATEs a statement's last call left, comma-separated.
inline std::string sqlstates(SQLHSTMT stmt) {
    std::string out;
    for (const Diag& d : diagnostics(SQL_HANDLE_STMT, stmt)) out += (out.empty() ? "" : ",") + d.sqlstate;
    return out;
}

// Every row of a query in the order it comes, each cell read with
// SQLGetData as text ("NULL", or "ERR <states>" for a failed read); a
// failure of the statement ends the rows with one row "error: ...".
inline std::vector<std::vector<std::string>> ordered_rows(SQLHDBC dbc, const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    SQLRETURN rc = SQLExecDirect(stmt, sql_text(sql), SQL_NTS);
    SQLSMALLINT columns = 0;
    if (SQL_SUCCEEDED(rc)) SQLNumResultCols(stmt, &columns);
    while (SQL_SUCCEEDED(rc) && SQL_SUCCEEDED(rc = SQLFetch(stmt))) {
        std::vector<std::string> row;
        for (SQLUSMALLINT c = 1; c <= columns; ++c) {
            std::vector<char> text(4096, '\0');
            SQLLEN indicator = 0;
            const SQLRETURN got = SQLGetData(stmt, c, SQL_C_CHAR, text.data(), static_cast<SQLLEN>(text.size()), &indicator);
            row.push_back(!SQL_SUCCEEDED(got) ? "ERR " + sqlstates(stmt)
                          : indicator == SQL_NULL_DATA ? "NULL" : std::string(text.data()));
        }
        rows.push_back(row);
    }
    if (rc != SQL_NO_DATA) rows.push_back({"error: " + describe(diagnostics(SQL_HANDLE_STMT, stmt))});
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return rows;
}

// An environment and a connection handle from the driver manager.
class OdbcConnection {
public:
    OdbcConnection() {
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
        EXPECT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_SUCCESS);
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    }
    ~OdbcConnection() {
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    OdbcConnection(const OdbcConnection&) = delete;
    OdbcConnection& operator=(const OdbcConnection&) = delete;

    SQLRETURN connect(const std::string& dsn, const std::string& user = "", const std::string& password = "") {
        return SQLConnect(dbc, sql_text(dsn), SQL_NTS, user.empty() ? nullptr : sql_text(user), SQL_NTS,
                          password.empty() ? nullptr : sql_text(password), SQL_NTS);
    }
    SQLRETURN driver_connect(const std::string& in, SQLUSMALLINT completion = SQL_DRIVER_NOPROMPT,
                             SQLHWND window = nullptr) {
        char out[4096] = "";
        SQLSMALLINT length = 0;
        SQLRETURN rc = SQLDriverConnect(dbc, window, sql_text(in), SQL_NTS, reinterpret_cast<SQLCHAR*>(out),
                                        sizeof out, &length, completion);
        out_string = out;
        return rc;
    }
    std::vector<Diag> diags() { return diagnostics(SQL_HANDLE_DBC, dbc); }
    std::string first_state() {
        auto d = diags();
        return d.empty() ? "" : d[0].sqlstate;
    }

    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    std::string out_string;
};

// SQLCancel from this thread until the call another thread runs on `stmt`
// has returned (`done`): now, and again every `again`, for a cancel that
// fell between two of its calls. `again` is to be far longer than a cancel
// takes to end a call: a SQLCancel that comes just after the call returned
// finds the statement idle, and the driver manager clears the statement's
// diagnostics on it, the call's HY008 with them.
inline void cancel_until(SQLHSTMT stmt, const std::atomic<bool>& done, std::chrono::milliseconds again) {
    while (!done) {
        SQLCancel(stmt);
        const auto next = std::chrono::steady_clock::now() + again;
        while (!done && std::chrono::steady_clock::now() < next)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace tv::testing
