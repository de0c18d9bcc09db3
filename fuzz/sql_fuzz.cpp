// SQL text through the parser, the printer and validation. The printed text
// of a parse must parse again and print the same; validation runs against
// a small in-memory catalogue (no server) and must refuse or plan, never
// crash.
#include "fuzz_check.h"

#include "../driver/tests/catalogue_fixture.h"
#include "sql_printer.h"
#include "sql92parse.h"
#include "statements.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace catalogue_fixture;

catalogue views = test_views();
catalogue info{};
// The tables of the engine's tests, and one of the other types.
catalogue mongo = [] {
    catalogue c = test_tables();
    c.tables.push_back({"times",
                        {{"t", SQL_TYPE_TIME, 0, 0, 0},
                         {"ts", SQL_TYPE_TIMESTAMP, 0, 0, 0},
                         {"b", SQL_BIT, 0, 0, 0},
                         {"bin", SQL_VARBINARY, 16, 0, 0},
                         {"big", SQL_BIGINT, 0, 0, 0},
                         {"iv", SQL_INTERVAL_DAY_TO_SECOND, 0, 0, 0}},
                        {0, 1}});
    return c;
}();

// A connected connection and one statement over the three catalogues; they
// live as long as the process.
Statement* statement() {
    static Statement* s = [] {
        SQLHANDLE env = nullptr, dbc = nullptr, stmt = nullptr;
        SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
        FUZZ_CHECK(stmt, "no statement handle");
        Connection* connection = static_cast<Connection*>(dbc);
        install_catalogues(connection, &views, &info, &mongo);
        connection->state = 5; // connected, with a statement
        return static_cast<Statement*>(stmt);
    }();
    return s;
}

// The printed pieces with the printer's blanks made one: how many blanks
// a construct prints around itself is no part of the statement.
int append(const char* piece, void* out) {
    std::string* text = static_cast<std::string*>(out);
    for (const char* c = piece; *c; ++c) {
        if (*c == ' ' && (text->empty() || text->back() == ' ')) continue;
        text->push_back(*c);
    }
    return 0;
}

// The printed text of a parse in its own memory; false when the text does
// not parse.
bool reprint(const std::string& sql, std::string* printed, std::string* error) {
    mem_handle* memory = tv_mem_alloc_handle(nullptr);
    ParseContext* context = parse_context_new(memory);
    const bool parsed = sql_parse(context, sql.c_str(), 0, nullptr, 0) == PARSE_OK;
    if (parsed) print_parse_tree(context, append, printed);
    else *error = parse_error_text(context);
    tv_mem_release_handle(memory);
    return parsed;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The driver refuses a text with a NUL in it before parsing.
    const std::string sql(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));

    // As SQLPrepare does it: parse into the statement's parse memory, then
    // validate; whatever is refused posts diagnostics, which are cleared.
    // The same parse is printed first (validation rewrites its tree), so
    // each input is parsed once and its printed text once more.
    Statement* s = statement();
    SetupErrorHeader(s->diag, 0);
    mem_handle* memory = tv_mem_alloc_handle(s->memory);
    ParseContext* context = parse_context_new(memory);
    free_parse(s);
    s->parse_memory = memory;
    s->parse_context = context;
    if (sql_parse(context, sql.c_str(), 0, nullptr, 0) == PARSE_OK) {
        std::string first, second, error;
        print_parse_tree(context, append, &first);
        FUZZ_CHECK(reprint(first, &second, &error), "printed text does not parse: %s\n  input:   %s\n  printed: %s",
                   error.c_str(), sql.c_str(), first.c_str());
        FUZZ_CHECK(first == second, "printed text prints differently\n  input:  %s\n  first:  %s\n  second: %s",
                   sql.c_str(), first.c_str(), second.c_str());
        s->connection->services.validate_statements(s);
    }
    free_parse(s);
    SetupErrorHeader(s->diag, 0);
    return 0;
}
