// Arrays of arrays and field names holding a dot, end to end through the
// driver manager. A collection whose sampled documents hold arrays of
// arrays is described with a column per position (m_0_1 for m.0.1) beside
// the array's own JSON column; documents past the sample hold longer,
// shorter, empty and missing inner arrays and scalars where arrays were.
// A field whose own name holds a dot ({"a.b": 1}) is another field than b
// inside a ({"a": {"b": 2}}): each has a column of its own, reads its own
// value, is selected by its own filter and is changed by its own update.
// Every row is compared with the rows the test computes from the documents,
// every WHERE with the same query with push-down defeated (`col + 0`,
// `col || ''`), every write with the documents read back with libmongoc.
//
// Only a server that stores such documents can run these (MongoDB does,
// and so does the v2 test server); the last two groups, positions through
// arrays of documents and plain arrays in a text column, run on both.
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "documents.h"
#include "live_fixture.h"
#include "odbc_fixture.h"
#include "sql_truth.h"
#include "test_server.h"

namespace {

using namespace tv::testing::sql_truth;

using tv::testing::describe;
using tv::testing::sql_text;

constexpr const char* needs_v2 =
    "the v1 server stores no arrays of arrays and no field name holding a dot, which a MongoDB server stores";

// How a column reads: as a number (its text the number's digits), or as
// text (strings as they are, documents and arrays as their JSON).
enum class Kind { Integer, Text };

// A column the sample makes: its SQL name, the components of the field it
// reads (each a key of the document or array reached so far), its kind and
// the SQL type SQLColumns names.
struct Column {
    std::string name;
    std::vector<std::string> path;
    Kind kind;
    std::string type_name;
};

// ---------------------------------------------------------------------------
// The documents

// The alignment attribute bson_t carries means nothing to a list of pointers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
using DocumentList = std::vector<const bson_t*>;
using OwnedDocuments = std::vector<bson_t*>;
using DocumentTest = std::function<bool(const bson_t*)>;
#pragma GCC diagnostic pop

bson_t* parsed(const std::string& json) {
    bson_error_t error;
    bson_t* document = bson_new_from_json(reinterpret_cast<const uint8_t*>(json.c_str()), -1, &error);
    EXPECT_NE(document, nullptr) << error.message << ": " << json;
    return document;
}

struct Documents {
    OwnedDocuments all;
    explicit Documents(const std::vector<std::string>& json) {
        for (const std::string& text : json)
            if (bson_t* d = parsed(text)) all.push_back(d);
    }
    ~Documents() {
        for (bson_t* d : all) bson_destroy(d);
    }
    Documents(const Documents&) = delete;
    Documents& operator=(const Documents&) = delete;
};

int64_t id_of(const bson_t* document) {
    bson_iter_t i;
    return bson_iter_init_find(&i, document, "_id") ? bson_iter_as_int64(&i) : -1;
}

// Writes the documents in the order given in one ordered insert, with the
// keys a MongoDB server takes and libmongoc would refuse by default (a dot
// in a name, a leading "$"). Natural order is not insertion order for
// documents written one at a time: the sample must be the first ones, and
// a find in natural order must show it.
void insert_in_order(mongoc_client_t* client, const std::string& database, const char* collection,
                     const Documents& documents, size_t sampled) {
    mongoc_collection_t* c = mongoc_client_get_collection(client, database.c_str(), collection);
    bson_t opts = BSON_INITIALIZER;
    BSON_APPEND_BOOL(&opts, "ordered", true);
    BSON_APPEND_BOOL(&opts, "validate", false);
    bson_error_t error;
    DocumentList list(documents.all.begin(), documents.all.end());
    EXPECT_TRUE(mongoc_collection_insert_many(c, list.data(), list.size(), &opts, nullptr, &error))
        << collection << ": " << error.message;
    bson_destroy(&opts);
    if (sampled == 0) {
        mongoc_collection_destroy(c);
        return;
    }

    bson_t filter = BSON_INITIALIZER, find_opts = BSON_INITIALIZER;
    BSON_APPEND_INT64(&find_opts, "limit", static_cast<int64_t>(sampled));
    mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(c, &filter, &find_opts, nullptr);
    std::vector<int64_t> first, written;
    const bson_t* document;
    while (mongoc_cursor_next(cursor, &document)) first.push_back(id_of(document));
    for (size_t n = 0; n < sampled && n < documents.all.size(); ++n) written.push_back(id_of(documents.all[n]));
    EXPECT_EQ(first, written) << collection << ": the sample would not be the first documents written";
    mongoc_cursor_destroy(cursor);
    bson_destroy(&find_opts);
    bson_destroy(&filter);
    mongoc_collection_destroy(c);
}

// The value the field of `path` holds, found as a search by exact name at
// each level finds it; false when a level is missing or no container.
bool locate(const bson_t* document, const std::vector<std::string>& path, bson_iter_t* out) {
    bson_iter_t it;
    if (!bson_iter_init(&it, document)) return false;
    for (size_t k = 0; k < path.size(); ++k) {
        bool found = false;
        while (!found && bson_iter_next(&it)) found = path[k] == bson_iter_key(&it);
        if (!found) return false;
        if (k + 1 == path.size()) {
            *out = it;
            return true;
        }
        bson_iter_t child;
        if (!(BSON_ITER_HOLDS_DOCUMENT(&it) || BSON_ITER_HOLDS_ARRAY(&it)) || !bson_iter_recurse(&it, &child))
            return false;
        it = child;
    }
    return false;
}

// A document's or an array's content as JSON, an array shown as the
// document of its positions: the text a text column reads of it.
std::string content_json(const bson_iter_t* it) {
    uint32_t n = 0;
    const uint8_t* data = nullptr;
    if (BSON_ITER_HOLDS_DOCUMENT(it)) bson_iter_document(it, &n, &data);
    else bson_iter_array(it, &n, &data);
    bson_t content;
    if (!data || !bson_init_static(&content, data, n)) return "?";
    char* json = bson_as_json(&content, nullptr);
    std::string text = json ? json : "?";
    bson_free(json);
    return text;
}

// The cell a column reads in a document, as SQLGetData gives it as text.
std::string expected_cell(const bson_t* document, const Column& column) {
    bson_iter_t value;
    if (!locate(document, column.path, &value)) return "NULL";
    switch (bson_iter_type(&value)) {
    case BSON_TYPE_NULL: return "NULL";
    case BSON_TYPE_INT32:
    case BSON_TYPE_INT64: return std::to_string(bson_iter_as_int64(&value));
    case BSON_TYPE_UTF8:
        if (column.kind == Kind::Text) return bson_iter_utf8(&value, nullptr);
        break;
    // A container has no number: an integer column reads it as NULL.
    case BSON_TYPE_DOCUMENT:
    case BSON_TYPE_ARRAY: return column.kind == Kind::Text ? content_json(&value) : "NULL";
    default: break;
    }
    ADD_FAILURE() << "the fixture holds no such value for column " << column.name;
    return "?";
}

using Rows = std::vector<std::vector<std::string>>;

// The rows of the documents in _id order, a cell per column.
Rows expected_rows(const Documents& documents, const std::vector<Column>& columns,
                   const DocumentTest& keep = nullptr) {
    DocumentList sorted(documents.all.begin(), documents.all.end());
    std::sort(sorted.begin(), sorted.end(), [](const bson_t* a, const bson_t* b) { return id_of(a) < id_of(b); });
    Rows rows;
    for (const bson_t* d : sorted) {
        if (keep && !keep(d)) continue;
        std::vector<std::string> row;
        for (const Column& c : columns) row.push_back(expected_cell(d, c));
        rows.push_back(row);
    }
    return rows;
}

std::string rows_text(const Rows& rows) {
    std::string out;
    for (const auto& row : rows) {
        out += "\n    ";
        for (size_t i = 0; i < row.size(); ++i) out += (i ? " | " : "") + row[i];
    }
    return out;
}

// A document flattened to its leaves, each named by its path: "/key" for
// a field of a document, "[n]" for an element of an array (so "/a.b" is
// the field named a.b, "/a/b" the field b inside a, "/m[0][1]" an element
// of an inner array), each leaf its canonical extended JSON; an empty
// container is a leaf "{}" or "[]".
using Flat = std::map<std::string, std::string>;

void flatten(bson_iter_t* it, bool array, const std::string& prefix, Flat* out) {
    bool any = false;
    while (bson_iter_next(it)) {
        any = true;
        const std::string path = prefix + (array ? "[" + std::string(bson_iter_key(it)) + "]" : "/" + std::string(bson_iter_key(it)));
        if (BSON_ITER_HOLDS_DOCUMENT(it) || BSON_ITER_HOLDS_ARRAY(it)) {
            bson_iter_t child;
            const bool is_array = BSON_ITER_HOLDS_ARRAY(it);
            if (bson_iter_recurse(it, &child)) flatten(&child, is_array, path, out);
            continue;
        }
        bson_t one = BSON_INITIALIZER;
        bson_append_value(&one, "v", 1, bson_iter_value(it));
        char* json = bson_as_canonical_extended_json(&one, nullptr);
        std::string text = json;
        bson_free(json);
        bson_destroy(&one);
        // { "v" : X }
        (*out)[path] = text.substr(8, text.size() - 10);
    }
    if (!any && !prefix.empty()) (*out)[prefix] = array ? "[]" : "{}";
}

Flat flat(const bson_t* document) {
    Flat out;
    bson_iter_t it;
    if (document && bson_iter_init(&it, document)) flatten(&it, false, "", &out);
    return out;
}

Flat flat_json(const std::string& json) {
    bson_t* d = parsed(json);
    Flat out = flat(d);
    if (d) bson_destroy(d);
    return out;
}

std::string flat_text(const Flat& f) {
    std::string out;
    for (const auto& [path, value] : f) out += "\n    " + path + " = " + value;
    return out;
}

// Every document of a collection, flattened, by _id.
std::map<int64_t, Flat> stored(mongoc_client_t* client, const std::string& database, const char* collection) {
    mongoc_collection_t* c = mongoc_client_get_collection(client, database.c_str(), collection);
    bson_t filter = BSON_INITIALIZER;
    mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(c, &filter, nullptr, nullptr);
    std::map<int64_t, Flat> out;
    const bson_t* document;
    while (mongoc_cursor_next(cursor, &document)) out[id_of(document)] = flat(document);
    bson_error_t error;
    EXPECT_FALSE(mongoc_cursor_error(cursor, &error)) << error.message;
    mongoc_cursor_destroy(cursor);
    mongoc_collection_destroy(c);
    return out;
}

// ---------------------------------------------------------------------------
// SQL values, for the WHERE cases (sql_truth.h)

// A document's values by column name, as SQL sees them.
using Row = std::map<std::string, Sql>;

Row row_of(const bson_t* document, const std::vector<Column>& columns) {
    Row row;
    for (const Column& c : columns) {
        const std::string cell = expected_cell(document, c);
        if (cell == "NULL") row[c.name] = Sql{};
        else if (c.kind == Kind::Integer) row[c.name] = num(std::stoll(cell));
        else row[c.name] = chars(cell);
    }
    return row;
}

struct Case {
    // The condition with each column written {name}: the query puts the
    // quoted name there, the defeated query an expression over it. Texts
    // holding braces come as parameters.
    std::string where;
    std::function<Truth(Row&)> expected;
    std::vector<std::string> parameters = {};
};

std::string condition(const std::string& where, const std::vector<Column>& columns, bool defeated) {
    std::string out;
    for (size_t i = 0; i < where.size(); ++i) {
        const size_t close = where[i] == '{' ? where.find('}', i) : std::string::npos;
        if (close == std::string::npos) {
            out += where[i];
            continue;
        }
        const std::string name = where.substr(i + 1, close - i - 1);
        const auto column = std::find_if(columns.begin(), columns.end(), [&](const Column& c) { return c.name == name; });
        EXPECT_NE(column, columns.end()) << "no column " << name;
        const std::string quoted = "\"" + name + "\"";
        if (!defeated || column == columns.end()) out += quoted;
        else out += column->kind == Kind::Integer ? "(" + quoted + " + 0)" : "(" + quoted + " || '')";
        i = close;
    }
    return out;
}

std::string ids_text(const std::set<int64_t>& ids) {
    std::string out;
    for (int64_t id : ids) out += std::to_string(id) + " ";
    return out;
}

// ---------------------------------------------------------------------------
// The fixture

class FieldPaths : public tv::testing::LiveFixture {
protected:
    FieldPaths() : LiveFixture("paths") {}

    // The server found and, unless the test runs on both servers, one that
    // stores what the test needs.
    void SetUp() override {
        LiveFixture::SetUp();
        if (!ready()) return;
        // A MongoDB server stores arrays of arrays and names holding a dot,
        // as v2 does; v1 refuses both.
        if (!server.v2 && !runs_on_both) GTEST_SKIP() << needs_v2;
        log_path = std::filesystem::temp_directory_path() / (tv::testing::unique_name("paths") + ".log");
    }
    void TearDown() override {
        if (documents && *documents && !schema.empty()) documents->drop(schema);
        LiveFixture::TearDown();
        // The disconnect is logged too: the log goes after it.
        SQLDisconnect(connection.dbc);
        if (!log_path.empty()) std::filesystem::remove(log_path);
    }

    void load(const char* collection, const Documents& docs, size_t sampled) {
        insert_in_order(documents->client, database, collection, docs, sampled);
    }

    // The data source of the test's database, its sample the first
    // `sampled` documents of each collection, its back-end log kept; with a
    // schema database when one is named.
    void open(int sampled, const std::string& schema_database = "") {
        std::vector<std::string> lines = {"Preview = " + std::to_string(sampled), "Logging = yes",
                                          "LogFile = " + log_path.string()};
        if (!schema_database.empty()) {
            lines.push_back("MD_Server = " + server.address());
            lines.push_back("MD_Database = " + schema_database);
        }
        connect_plain(lines);
    }

    // Rows of a query in the order it gives them, each cell read with
    // SQLGetData as text; a failure as a last row "error: ...".
    Rows got(const std::string& sql, const std::vector<std::string>& parameters = {}) {
        Rows rows;
        SQLHSTMT s = statement(sql, parameters);
        SQLRETURN rc = SQLExecute(s);
        SQLSMALLINT count = 0;
        if (SQL_SUCCEEDED(rc)) SQLNumResultCols(s, &count);
        while (SQL_SUCCEEDED(rc) && SQL_SUCCEEDED(rc = SQLFetch(s))) {
            std::vector<std::string> row;
            for (SQLUSMALLINT c = 1; c <= count; ++c) {
                std::vector<char> text(4096, '\0');
                SQLLEN indicator = 0;
                const SQLRETURN r = SQLGetData(s, c, SQL_C_CHAR, text.data(), static_cast<SQLLEN>(text.size()), &indicator);
                row.push_back(!SQL_SUCCEEDED(r) ? "ERR " + tv::testing::sqlstates(s)
                              : indicator == SQL_NULL_DATA ? "NULL" : std::string(text.data()));
            }
            rows.push_back(row);
        }
        if (rc != SQL_NO_DATA) rows.push_back({"error: " + describe(tv::testing::diagnostics(SQL_HANDLE_STMT, s))});
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        return rows;
    }

    // The same rows read through bound columns, three rows a fetch: an
    // integer column into a 64-bit integer, any other into text.
    Rows bound(const std::string& sql) {
        Rows rows;
        SQLHSTMT s = statement(sql, {});
        constexpr SQLULEN rowset = 3;
        SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rowset), 0);
        SQLULEN fetched = 0;
        SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
        SQLRETURN rc = SQLExecute(s);
        SQLSMALLINT count = 0;
        if (SQL_SUCCEEDED(rc)) SQLNumResultCols(s, &count);
        struct Buffer {
            bool integer = false;
            std::vector<int64_t> numbers;
            std::vector<char> text;
            std::vector<SQLLEN> indicators;
        };
        constexpr SQLLEN width = 1024;
        std::vector<Buffer> buffers(static_cast<size_t>(count));
        for (SQLUSMALLINT c = 1; SQL_SUCCEEDED(rc) && c <= count; ++c) {
            Buffer& b = buffers[c - 1];
            SQLSMALLINT type = 0;
            SQLDescribeCol(s, c, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr);
            b.integer = type == SQL_INTEGER || type == SQL_BIGINT;
            b.indicators.assign(rowset, 0);
            if (b.integer) {
                b.numbers.assign(rowset, 0);
                rc = SQLBindCol(s, c, SQL_C_SBIGINT, b.numbers.data(), 0, b.indicators.data());
            } else {
                b.text.assign(rowset * width, '\0');
                rc = SQLBindCol(s, c, SQL_C_CHAR, b.text.data(), width, b.indicators.data());
            }
        }
        while (SQL_SUCCEEDED(rc) && SQL_SUCCEEDED(rc = SQLFetch(s))) {
            for (SQLULEN r = 0; r < fetched; ++r) {
                std::vector<std::string> row;
                for (const Buffer& b : buffers) {
                    if (b.indicators[r] == SQL_NULL_DATA) row.push_back("NULL");
                    else if (b.integer) row.push_back(std::to_string(b.numbers[r]));
                    else row.push_back(std::string(b.text.data() + r * width));
                }
                rows.push_back(row);
            }
        }
        if (rc != SQL_NO_DATA) rows.push_back({"error: " + describe(tv::testing::diagnostics(SQL_HANDLE_STMT, s))});
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        return rows;
    }

    // The _ids a query selects.
    std::set<int64_t> ids(const std::string& sql, const std::vector<std::string>& parameters, std::string* failure) {
        std::set<int64_t> out;
        for (const auto& row : got(sql, parameters)) {
            if (row.size() == 1 && row[0].rfind("error: ", 0) == 0) *failure += row[0];
            else out.insert(std::stoll(row[0]));
        }
        return out;
    }

    // A statement prepared with text parameters bound.
    SQLHSTMT statement(const std::string& sql, const std::vector<std::string>& parameters) {
        SQLHSTMT s = SQL_NULL_HSTMT;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &s), SQL_SUCCESS);
        EXPECT_TRUE(SQL_SUCCEEDED(SQLPrepare(s, sql_text(sql), SQL_NTS)))
            << sql << "\n" << describe(tv::testing::diagnostics(SQL_HANDLE_STMT, s));
        lengths.assign(parameters.size(), 0);
        for (size_t n = 0; n < parameters.size(); ++n) {
            lengths[n] = static_cast<SQLLEN>(parameters[n].size());
            SQLBindParameter(s, static_cast<SQLUSMALLINT>(n + 1), SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                             parameters[n].size(), 0, const_cast<char*>(parameters[n].c_str()), 0, &lengths[n]);
        }
        return s;
    }

    // Runs a change: its return code, its row count and its diagnostics.
    struct Outcome {
        SQLRETURN rc = SQL_ERROR;
        SQLLEN rows = -1;
        std::string state;
        SQLINTEGER native = 0;
        std::string message;
    };
    Outcome change(const std::string& sql) {
        Outcome out;
        SQLHSTMT s = SQL_NULL_HSTMT;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &s), SQL_SUCCESS);
        out.rc = SQLExecDirect(s, sql_text(sql), SQL_NTS);
        SQLCHAR state[6] = "", message[1024] = "";
        SQLSMALLINT length = 0;
        if (SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, s, 1, state, &out.native, message, sizeof message, &length))) {
            out.state = reinterpret_cast<char*>(state);
            out.message = reinterpret_cast<char*>(message);
        }
        if (SQL_SUCCEEDED(out.rc)) SQLRowCount(s, &out.rows);
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        return out;
    }

    // COLUMN_NAME|DATA_TYPE|TYPE_NAME of each column SQLColumns lists.
    std::vector<std::string> catalog_columns(const char* table) {
        std::vector<std::string> out;
        SQLHSTMT s = SQL_NULL_HSTMT;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &s), SQL_SUCCESS);
        const std::string name = table;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLColumns(s, nullptr, 0, nullptr, 0, sql_text(name), SQL_NTS, nullptr, 0)));
        while (SQL_SUCCEEDED(SQLFetch(s))) {
            char column[256] = "", type_name[64] = "";
            SQLSMALLINT type = 0;
            SQLLEN indicator = 0;
            SQLGetData(s, 4, SQL_C_CHAR, column, sizeof column, &indicator);
            SQLGetData(s, 5, SQL_C_SSHORT, &type, 0, &indicator);
            SQLGetData(s, 6, SQL_C_CHAR, type_name, sizeof type_name, &indicator);
            out.push_back(std::string(column) + "|" + std::to_string(type) + "|" + type_name);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        return out;
    }

    // COLUMN_NAME|DATA_TYPE of each column of a result, as SQLDescribeCol
    // tells them.
    std::vector<std::string> described(const std::string& sql) {
        std::vector<std::string> out;
        SQLHSTMT s = statement(sql, {});
        SQLSMALLINT count = 0;
        SQLNumResultCols(s, &count);
        for (SQLUSMALLINT c = 1; c <= count; ++c) {
            SQLCHAR name[256] = "";
            SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            SQLDescribeCol(s, c, name, sizeof name, &length, &type, &size, &digits, &nullable);
            out.push_back(std::string(reinterpret_cast<char*>(name)) + "|" + std::to_string(type));
        }
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        return out;
    }

    // The filters the back-end sent while a query ran.
    std::vector<std::string> filters_of(const std::string& sql, const std::vector<std::string>& parameters) {
        const size_t before = filters().size();
        got(sql, parameters);
        std::vector<std::string> all = filters();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end());
    }
    std::vector<std::string> filters() {
        std::vector<std::string> out;
        std::ifstream in(log_path);
        for (std::string line; std::getline(in, line);)
            if (auto at = line.find("query: "); at != std::string::npos) out.push_back(line.substr(at + 7));
        return out;
    }

    // Each case's rows against those the documents give, pushed and defeated.
    void check_cases(const char* table, const Documents& docs, const std::vector<Column>& columns,
                     const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            std::set<int64_t> expected;
            for (const bson_t* d : docs.all) {
                Row row = row_of(d, columns);
                if (c.expected(row) == T) expected.insert(id_of(d));
            }
            for (const bool defeated : {false, true}) {
                const std::string sql =
                    std::string("SELECT _id FROM ") + table + " WHERE " + condition(c.where, columns, defeated);
                std::string failure;
                const std::set<int64_t> actual = ids(sql, c.parameters, &failure);
                EXPECT_EQ(failure, "") << sql;
                EXPECT_EQ(actual, expected) << sql << "\n  expected: " << ids_text(expected)
                                            << "\n  actual:   " << ids_text(actual);
            }
        }
    }

    // Writes the schema database's documents: each the table key, then the rest.
    void schema_document(const char* collection, const std::string& table, const std::string& rest) {
        documents->insert_json(schema, collection,
                               R"({"sql_catalog": ")" + database + R"(", "sql_schema": "dbo", "sql_table": ")" + table +
                                   R"(", )" + rest + "}");
    }
    void schema_table(const std::string& table, const char* collection, bool virtual_array) {
        schema_document("tables", table,
                        R"("mongo_name": ")" + std::string(collection) + R"(", "mongo_database": ")" + database +
                            R"(", "type": "TABLE", "virtual_array": )" + (virtual_array ? "true" : "false"));
    }
    void schema_column(const std::string& table, int index, const std::string& name, const std::string& path,
                       int sql_type, int mongo_type, int length = 0) {
        schema_document("columns", table,
                        R"("index": )" + std::to_string(index) + R"(, "sql_name": ")" + name + R"(", "mongo_name": ")" +
                            path + R"(", "sql_type": )" + std::to_string(sql_type) + R"(, "mongo_type": )" +
                            std::to_string(mongo_type) + (length ? R"(, "length": )" + std::to_string(length) : "") +
                            R"(, "visible": true)");
    }
    // A virtual table over the array at `path`, as the schema editor writes one.
    void virtual_table(const std::string& table, const char* collection, const std::string& path,
                       const std::string& prefix) {
        schema_table(table, collection, true);
        schema_column(table, 1, "_id", "_id", SQL_INTEGER, BSON_TYPE_INT32);
        schema_column(table, 2, prefix + "$index", path, SQL_INTEGER, -1);
        schema_column(table, 3, prefix + "$value", path, SQL_VARCHAR, -2, 512);
    }

    bool runs_on_both = false;
    std::string schema;
    std::filesystem::path log_path;
    std::vector<SQLLEN> lengths;
};

// ---------------------------------------------------------------------------
// Arrays of arrays

constexpr size_t grid_sampled = 3;

// Three sampled documents of 2 x 2 integers and 1 x 2 texts (one inner
// array longer), then documents unlike them.
const std::vector<std::string> grid_json = {
    R"({"_id": 1, "m": [[1, 2], [3, 4]], "t": [["a", "b"]]})",
    R"({"_id": 2, "m": [[5, 6], [7, 8, 9]], "t": [["c", "d"]]})",
    R"({"_id": 3, "m": [[10, 11], [12, 13]], "t": [["e", "f"]]})",
    // A longer and a shorter inner array.
    R"({"_id": 4, "m": [[1, 2, 3], [4]], "t": [["a"]]})",
    // An empty inner array; an empty array.
    R"({"_id": 5, "m": [[], [7, 8]], "t": []})",
    // No array at all.
    R"({"_id": 6, "t": [["x", "y"]]})",
    // Scalars where arrays were.
    R"({"_id": 7, "m": 5, "t": "plain"})",
    R"({"_id": 8, "m": [9, [2, 4]], "t": [[["deep"]], ["z"]]})",
    // A document where a number was; text past every letter.
    R"({"_id": 9, "m": [[{"k": 1}, 2]], "t": [["zz", "ab"]]})",
    R"({"_id": 10, "m": [[2, 2], [7]], "t": [["b", "{"]]})",
    R"({"_id": 11, "m": [[-1, 2], [7, 8, 9, 10]], "t": [[null, "q"]]})",
    // A document beside the inner arrays whose field "0" holds a field "1":
    // the server's path m.0.1 reaches 2 there too, the engine's 5 alone.
    R"({"_id": 12, "m": [[1, 5], {"0": {"1": 2}}], "t": [["c"]]})",
};

const std::vector<Column> grid_columns = {
    {"_id", {"_id"}, Kind::Integer, "INTEGER"},
    {"m", {"m"}, Kind::Text, "LONGVARCHAR"},
    {"m_0_0", {"m", "0", "0"}, Kind::Integer, "INTEGER"},
    {"m_0_1", {"m", "0", "1"}, Kind::Integer, "INTEGER"},
    {"m_1_0", {"m", "1", "0"}, Kind::Integer, "INTEGER"},
    {"m_1_1", {"m", "1", "1"}, Kind::Integer, "INTEGER"},
    {"m_1_2", {"m", "1", "2"}, Kind::Integer, "INTEGER"},
    {"t", {"t"}, Kind::Text, "LONGVARCHAR"},
    {"t_0_0", {"t", "0", "0"}, Kind::Text, "VARCHAR"},
    {"t_0_1", {"t", "0", "1"}, Kind::Text, "VARCHAR"},
};

std::string select_all(const char* table, const std::vector<Column>& columns) {
    std::string list;
    for (const Column& c : columns) list += (list.empty() ? "\"" : ", \"") + c.name + "\"";
    return "SELECT " + list + " FROM " + table + " ORDER BY _id";
}

class NestedArrays : public FieldPaths {
protected:
    void SetUp() override {
        FieldPaths::SetUp();
        if (!ready()) return;
        load("grid", docs, grid_sampled);
        open(static_cast<int>(grid_sampled));
    }
    Documents docs{grid_json};
};

// A column for each position the sample met, named by the path joined with
// "_" and placed after its nearest relative (m_1_2, met second, after
// m_1_1), beside the array's own JSON column; no column for an inner array.
TEST_F(NestedArrays, TheSampleMakesAColumnPerPosition) {
    std::vector<std::string> listed, described_columns;
    for (const Column& c : grid_columns) {
        const int type = c.type_name == "INTEGER" ? SQL_INTEGER : c.type_name == "VARCHAR" ? SQL_VARCHAR : SQL_LONGVARCHAR;
        listed.push_back(c.name + "|" + std::to_string(type) + "|" + c.type_name);
        described_columns.push_back(c.name + "|" + std::to_string(type));
    }
    EXPECT_EQ(catalog_columns("grid"), listed);
    EXPECT_EQ(described("SELECT * FROM grid"), described_columns);
}

// What each column reads in every document, the sampled and the later
// ones, through SQLGetData and bound: the value at its position, NULL
// where the position is missing, empty, beyond a shorter inner array or
// below a scalar, NULL for a container in an integer column, and the JSON
// of a container in a text column.
TEST_F(NestedArrays, EachColumnReadsItsPosition) {
    const Rows expected = expected_rows(docs, grid_columns);
    // The array's own column shows its content as the document of its
    // positions, inner arrays as arrays.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(expected[0][1], R"({ "0" : [ 1, 2 ], "1" : [ 3, 4 ] })");
    const std::string sql = select_all("grid", grid_columns);
    const Rows read = got(sql);
    EXPECT_EQ(read, expected) << sql << "\n  expected:" << rows_text(expected) << "\n  actual:" << rows_text(read);
    const Rows through_bound = bound(sql);
    EXPECT_EQ(through_bound, expected) << sql << " (bound)\n  expected:" << rows_text(expected)
                                       << "\n  actual:" << rows_text(through_bound);
}

// WHERE over position columns: the rows the documents give, with the
// filter the server is sent (keyed by the dotted path, m.0.1) and with
// push-down defeated. A text column that meets an array reads its JSON,
// which starts with "{": the server, which compares the array's elements,
// must still send those documents.
TEST_F(NestedArrays, WhereOverPositions) {
    const std::vector<Case> cases = {
        {"{m_0_1} = 2", [](Row& r) { return eq(r["m_0_1"], num(2)); }},
        {"{m_0_0} = 2", [](Row& r) { return eq(r["m_0_0"], num(2)); }},
        {"{m_1_0} > 6", [](Row& r) { return gt(r["m_1_0"], num(6)); }},
        {"{m_1_2} = 9", [](Row& r) { return eq(r["m_1_2"], num(9)); }},
        {"{m_0_1} <> 2", [](Row& r) { return ne(r["m_0_1"], num(2)); }},
        {"{m_0_0} < 0", [](Row& r) { return lt(r["m_0_0"], num(0)); }},
        {"{m_0_0} IS NULL", [](Row& r) { return is_null(r["m_0_0"]); }},
        {"{m_0_0} BETWEEN 1 AND 5 AND {t_0_0} <> 'a'",
         [](Row& r) { return ge(r["m_0_0"], num(1)) && le(r["m_0_0"], num(5)) && ne(r["t_0_0"], chars("a")); }},
        {"{m_0_1} = 2 OR {t_0_1} = 'd'", [](Row& r) { return eq(r["m_0_1"], num(2)) || eq(r["t_0_1"], chars("d")); }},
        {"{t_0_0} = 'a'", [](Row& r) { return eq(r["t_0_0"], chars("a")); }},
        {"{t_0_0} < 'b'", [](Row& r) { return lt(r["t_0_0"], chars("b")); }},
        {"{t_0_0} > 'z'", [](Row& r) { return gt(r["t_0_0"], chars("z")); }},
        {"{t_0_0} = ?", [](Row& r) { return eq(r["t_0_0"], chars(R"({ "0" : "deep" })")); }, {R"({ "0" : "deep" })"}},
        {"{t_0_1} >= ?", [](Row& r) { return ge(r["t_0_1"], chars("{")); }, {"{"}},
        {"{t_0_0} LIKE ?", [](Row& r) { return like(r["t_0_0"], "{%"); }, {"{%"}},
    };
    check_cases("grid", docs, grid_columns, cases);

    // The comparisons went to the server under the position's path.
    for (const std::string& sql : {std::string("SELECT _id FROM grid WHERE m_0_1 = 2"),
                                   std::string("SELECT _id FROM grid WHERE t_0_0 > 'z'")}) {
        const std::vector<std::string> sent = filters_of(sql, {});
        std::string all;
        for (const std::string& f : sent) all += f + "\n";
        const std::string path = sql.find("m_0_1") != std::string::npos ? "\"m.0.1\"" : "\"t.0.0\"";
        EXPECT_NE(all.find(path), std::string::npos) << sql << "\n" << all;
    }
}

// Changes of positions, each read back with libmongoc: an element set in
// place, past the end of a shorter inner array (the gap null), into an
// empty one, set to NULL, the whole array from its JSON, a searched change
// by a position, and a new document's arrays built from its positions. A
// scalar where the path needs an array is the server's error (28, no path
// through it) and leaves the document as it was. Every other document
// stays as it was.
TEST_F(NestedArrays, WritesReachThePositions) {
    std::map<int64_t, Flat> expected = stored(documents->client, database, "grid");
    ASSERT_EQ(expected.size(), grid_json.size());
    struct Write {
        const char* sql;
        SQLLEN rows;
        std::map<int64_t, std::vector<std::pair<std::string, std::string>>> sets; // path, value ("" erases)
    };
    const std::vector<Write> writes = {
        {"UPDATE grid SET m_0_1 = 20 WHERE _id = 1", 1, {{1, {{"/m[0][1]", R"({ "$numberInt" : "20" })"}}}}},
        {"UPDATE grid SET m_1_2 = 30 WHERE _id = 4", 1,
         {{4, {{"/m[1][1]", "null"}, {"/m[1][2]", R"({ "$numberInt" : "30" })"}}}}},
        {"UPDATE grid SET m_0_0 = 40 WHERE _id = 5", 1, {{5, {{"/m[0]", ""}, {"/m[0][0]", R"({ "$numberInt" : "40" })"}}}}},
        {"UPDATE grid SET m_0_1 = NULL WHERE _id = 2", 1, {{2, {{"/m[0][1]", "null"}}}}},
        {"UPDATE grid SET m = '[[9], [8, 7]]' WHERE _id = 3", 1,
         {{3,
           {{"/m[0][0]", R"({ "$numberInt" : "9" })"},
            {"/m[0][1]", ""},
            {"/m[1][0]", R"({ "$numberInt" : "8" })"},
            {"/m[1][1]", R"({ "$numberInt" : "7" })"}}}}},
        // m.1.0 is 7 in 2, 5, 10 and 11 (as it was: 2's m.0.1 is null by now).
        {"UPDATE grid SET m_1_0 = m_1_0 + 1 WHERE m_1_0 = 7", 4,
         {{2, {{"/m[1][0]", R"({ "$numberInt" : "8" })"}}},
          {5, {{"/m[1][0]", R"({ "$numberInt" : "8" })"}}},
          {10, {{"/m[1][0]", R"({ "$numberInt" : "8" })"}}},
          {11, {{"/m[1][0]", R"({ "$numberInt" : "8" })"}}}}},
    };
    for (const Write& w : writes) {
        const Outcome out = change(w.sql);
        EXPECT_TRUE(SQL_SUCCEEDED(out.rc)) << w.sql << ": " << out.state << " " << out.message;
        EXPECT_EQ(out.rows, w.rows) << w.sql;
        for (const auto& [id, sets] : w.sets)
            for (const auto& [path, value] : sets) {
                if (value.empty()) expected[id].erase(path);
                else expected[id][path] = value;
            }
        const std::map<int64_t, Flat> now = stored(documents->client, database, "grid");
        for (const auto& [id, f] : expected) {
            const auto found = now.find(id);
            ASSERT_NE(found, now.end()) << w.sql << ": document " << id << " is gone";
            EXPECT_EQ(found->second, f) << w.sql << ": document " << id << "\n  expected:" << flat_text(f)
                                        << "\n  stored:" << flat_text(found->second);
        }
    }

    // No path through a scalar.
    const Outcome refused = change("UPDATE grid SET m_0_0 = 1 WHERE _id = 7");
    EXPECT_EQ(refused.rc, SQL_ERROR);
    EXPECT_EQ(refused.native, 28) << refused.state << " " << refused.message;
    EXPECT_EQ(stored(documents->client, database, "grid")[7], expected[7]);

    // A new document: its arrays built from the positions given, a position
    // not given null.
    const Outcome inserted = change("INSERT INTO grid (_id, m_0_1, m_1_0, t_0_0) VALUES (20, 1, 2, 'q')");
    EXPECT_TRUE(SQL_SUCCEEDED(inserted.rc)) << inserted.state << " " << inserted.message;
    const Flat written = stored(documents->client, database, "grid")[20];
    EXPECT_EQ(written, flat_json(R"({"_id": 20, "m": [[null, 1], [2]], "t": [["q"]]})")) << flat_text(written);

    // A document without the array: the value written is the one the
    // position then reads, with the driver and with libmongoc.
    const Outcome created = change("UPDATE grid SET m_0_0 = 6 WHERE _id = 6");
    EXPECT_TRUE(SQL_SUCCEEDED(created.rc)) << created.state << " " << created.message;
    EXPECT_EQ(got("SELECT m_0_0, t_0_0 FROM grid WHERE _id = 6"), (Rows{{"6", "x"}}));
    mongoc_collection_t* c = mongoc_client_get_collection(documents->client, database.c_str(), "grid");
    bson_t filter = BSON_INITIALIZER;
    BSON_APPEND_INT32(&filter, "_id", 6);
    mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(c, &filter, nullptr, nullptr);
    const bson_t* document = nullptr;
    ASSERT_TRUE(mongoc_cursor_next(cursor, &document));
    bson_iter_t value;
    EXPECT_TRUE(locate(document, {"m", "0", "0"}, &value) && BSON_ITER_HOLDS_INT32(&value) && bson_iter_int32(&value) == 6);
    mongoc_cursor_destroy(cursor);
    bson_destroy(&filter);
    mongoc_collection_destroy(c);
}

// With a schema database: a virtual table over the array (a row per
// element, an inner array read as its JSON) and one over the first inner
// array (path m.0, a row per element of it), beside a table whose column
// reads the position m.0.1. A document whose array is missing, empty or a
// scalar has no rows.
class NestedArraysInASchema : public FieldPaths {
protected:
    void SetUp() override {
        FieldPaths::SetUp();
        if (!ready()) return;
        load("grid", docs, grid_sampled);
        schema = database + "_md";
        schema_table("grid", "grid", false);
        schema_column("grid", 1, "_id", "_id", SQL_INTEGER, BSON_TYPE_INT32);
        schema_column("grid", 2, "m", "m", SQL_LONGVARCHAR, BSON_TYPE_ARRAY);
        schema_column("grid", 3, "m_0_1", "m.0.1", SQL_INTEGER, BSON_TYPE_INT32);
        virtual_table("grid_m", "grid", "m", "m");
        virtual_table("grid_m_0", "grid", "m.0", "m_0");
        open(static_cast<int>(grid_sampled), schema);
    }
    // The rows of a virtual table over the array at `path`: _id, position,
    // the element's text.
    Rows elements(const std::vector<std::string>& path, const std::function<bool(const Rows::value_type&)>& keep) {
        DocumentList sorted(docs.all.begin(), docs.all.end());
        std::sort(sorted.begin(), sorted.end(), [](const bson_t* a, const bson_t* b) { return id_of(a) < id_of(b); });
        Rows rows;
        for (const bson_t* d : sorted) {
            bson_iter_t array, element;
            if (!locate(d, path, &array) || !BSON_ITER_HOLDS_ARRAY(&array) || !bson_iter_recurse(&array, &element))
                continue;
            for (int position = 0; bson_iter_next(&element); ++position) {
                std::string text;
                if (BSON_ITER_HOLDS_DOCUMENT(&element) || BSON_ITER_HOLDS_ARRAY(&element)) text = content_json(&element);
                else if (BSON_ITER_HOLDS_UTF8(&element)) text = bson_iter_utf8(&element, nullptr);
                else if (BSON_ITER_HOLDS_NULL(&element)) text = "NULL";
                else text = std::to_string(bson_iter_as_int64(&element));
                std::vector<std::string> row = {std::to_string(id_of(d)), std::to_string(position), text};
                if (!keep || keep(row)) rows.push_back(row);
            }
        }
        return rows;
    }
    Documents docs{grid_json};
};

TEST_F(NestedArraysInASchema, VirtualTablesReadTheElements) {
    const struct {
        const char* sql;
        std::vector<std::string> path;
        std::vector<std::string> parameters;
        std::function<bool(const Rows::value_type&)> keep;
    } cases[] = {
        {R"(SELECT _id, "m$index", "m$value" FROM grid_m ORDER BY _id, 2)", {"m"}, {}, nullptr},
        {R"(SELECT _id, "m_0$index", "m_0$value" FROM grid_m_0 ORDER BY _id, 2)", {"m", "0"}, {}, nullptr},
        // An inner array compared by the text it reads.
        {R"(SELECT _id, "m$index", "m$value" FROM grid_m WHERE "m$value" = ? ORDER BY _id, 2)", {"m"},
         {R"({ "0" : 7, "1" : 8 })"}, [](const Rows::value_type& row) { return row[2] == R"({ "0" : 7, "1" : 8 })"; }},
        {R"(SELECT _id, "m_0$index", "m_0$value" FROM grid_m_0 WHERE "m_0$index" = 1 ORDER BY _id)", {"m", "0"}, {},
         [](const Rows::value_type& row) { return row[1] == "1"; }},
    };
    for (const auto& c : cases) {
        const Rows expected = elements(c.path, c.keep);
        EXPECT_FALSE(expected.empty()) << c.sql;
        const Rows read = got(c.sql, c.parameters);
        EXPECT_EQ(read, expected) << c.sql << "\n  expected:" << rows_text(expected) << "\n  actual:" << rows_text(read);
    }
    // The position column of the schema's table, pushed and not.
    const std::vector<Column> columns = {{"_id", {"_id"}, Kind::Integer, "INTEGER"},
                                         {"m_0_1", {"m", "0", "1"}, Kind::Integer, "INTEGER"}};
    check_cases("grid", docs, columns,
                {{"{m_0_1} = 2", [](Row& r) { return eq(r["m_0_1"], num(2)); }},
                 {"{m_0_1} >= 6", [](Row& r) { return ge(r["m_0_1"], num(6)); }}});
    // A virtual table has no document of its own to change.
    const std::map<int64_t, Flat> before = stored(documents->client, database, "grid");
    const Outcome refused = change(R"(UPDATE grid_m SET "m$value" = 'x' WHERE _id = 1)");
    EXPECT_EQ(refused.rc, SQL_ERROR);
    EXPECT_EQ(refused.state, "HY000") << refused.message;
    EXPECT_EQ(stored(documents->client, database, "grid"), before);
}

// ---------------------------------------------------------------------------
// Field names holding a dot

constexpr size_t dots_sampled = 3;

// Every field's values differ from its namesakes' in each document, so
// that a column reading another field, or a filter selecting by another
// field, shows in the rows: "a.b" (a name holding a dot), b inside a, a
// top-level a_b (whose name the nested field took first), "c.d" inside x
// beside d inside c inside x, and names with "$", a blank and a letter
// past ASCII.
const std::vector<std::string> dots_json = {
    R"({"_id": 1, "a.b": 1, "a": {"b": 10}, "a_b": 100, "x": {"c.d": 1000, "c": {"d": 5}}, "$x": 7, "p$q": "p1", "sp ace": "s1", "n\u00e9": "n1"})",
    R"({"_id": 2, "a": {"b": 1}, "a.b": 10, "a_b": 1000, "x": {"c": {"d": 1}, "c.d": 5}, "$x": 8, "p$q": "p2", "sp ace": "s2", "n\u00e9": "n2"})",
    R"({"_id": 3, "a.b": 2, "a": {"b": 2}, "a_b": 2, "x": {"c.d": 2, "c": {"d": 2}}, "$x": 2, "p$q": "p3", "sp ace": "s3", "n\u00e9": "n1"})",
    // Past the sample: one of the namesakes only, a scalar or an array of
    // documents where a was a document.
    R"({"_id": 4, "a.b": 1})",
    R"({"_id": 5, "a": {"b": 1}})",
    R"({"_id": 6, "a": 1, "a.b": 5})",
    R"({"_id": 7, "a": [{"b": 1}, {"b": 2}], "a.b": 2})",
    R"({"_id": 8, "x": {"c.d": 1}})",
    R"({"_id": 9, "x": {"c": {"d": 1000}}, "$x": 1, "sp ace": "s1"})",
    R"({"_id": 10, "a.b": 100, "a_b": 1, "p$q": "p1"})",
};

const std::vector<Column> dots_columns = {
    {"_id", {"_id"}, Kind::Integer, "INTEGER"},
    {"a.b", {"a.b"}, Kind::Integer, "INTEGER"},
    {"a", {"a"}, Kind::Text, "LONGVARCHAR"},
    {"a_b", {"a", "b"}, Kind::Integer, "INTEGER"},
    {"a_b_2", {"a_b"}, Kind::Integer, "INTEGER"},
    {"x", {"x"}, Kind::Text, "LONGVARCHAR"},
    {"x_c.d", {"x", "c.d"}, Kind::Integer, "INTEGER"},
    {"x_c_d", {"x", "c", "d"}, Kind::Integer, "INTEGER"},
    {"$x", {"$x"}, Kind::Integer, "INTEGER"},
    {"p$q", {"p$q"}, Kind::Text, "VARCHAR"},
    {"sp ace", {"sp ace"}, Kind::Text, "VARCHAR"},
    {"n\xc3\xa9", {"n\xc3\xa9"}, Kind::Text, "VARCHAR"},
};

class DottedNames : public FieldPaths {
protected:
    void SetUp() override {
        FieldPaths::SetUp();
        if (!ready()) return;
        load("dots", docs, dots_sampled);
        open(static_cast<int>(dots_sampled));
    }
    Documents docs{dots_json};
};

TEST_F(DottedNames, EachFieldHasAColumnOfItsOwn) {
    std::vector<std::string> listed, described_columns;
    for (const Column& c : dots_columns) {
        const int type = c.type_name == "INTEGER" ? SQL_INTEGER : c.type_name == "VARCHAR" ? SQL_VARCHAR : SQL_LONGVARCHAR;
        listed.push_back(c.name + "|" + std::to_string(type) + "|" + c.type_name);
        described_columns.push_back(c.name + "|" + std::to_string(type));
    }
    EXPECT_EQ(catalog_columns("dots"), listed);
    EXPECT_EQ(described("SELECT * FROM dots"), described_columns);
}

TEST_F(DottedNames, EachColumnReadsItsOwnField) {
    const Rows expected = expected_rows(docs, dots_columns);
    const std::string sql = select_all("dots", dots_columns);
    const Rows read = got(sql);
    EXPECT_EQ(read, expected) << sql << "\n  expected:" << rows_text(expected) << "\n  actual:" << rows_text(read);
    const Rows through_bound = bound(sql);
    EXPECT_EQ(through_bound, expected) << sql << " (bound)\n  expected:" << rows_text(expected)
                                       << "\n  actual:" << rows_text(through_bound);
}

// A statement that reads only the field named a.b leaves the scalar a out
// of what the server sends ({"a": 0}), and that does not take a.b with it.
TEST_F(DottedNames, LeavingOutAFieldKeepsTheNameThatStartsLikeIt) {
    const Documents scalars({R"({"_id": 1, "a": 1, "a.b": 11, "c": 1})", R"({"_id": 2, "a": 2, "a.b": 12, "c": 2})",
                             R"({"_id": 3, "a": 3, "a.b": 13, "c": 3})"});
    load("scalars", scalars, dots_sampled);
    EXPECT_EQ(got(R"(SELECT _id, "a.b" FROM scalars ORDER BY _id)"), (Rows{{"1", "11"}, {"2", "12"}, {"3", "13"}}));
    std::ifstream in(log_path);
    std::string projections;
    for (std::string line; std::getline(in, line);)
        if (auto at = line.find("field: "); at != std::string::npos) projections += line.substr(at + 7) + "\n";
    EXPECT_NE(projections.find(R"("a" : 0)"), std::string::npos) << projections;
}

// A filter on b inside a is keyed a.b, which the server reads as that
// path; the field whose own name is a.b cannot be named so, and its
// comparisons stay the engine's (a filter keyed a.b would select by the
// other field). Likewise "c.d" inside x, and a name starting with "$",
// which the server would take for an operator.
TEST_F(DottedNames, EachFilterSelectsByItsOwnField) {
    const std::vector<Case> cases = {
        {"{a.b} = 1", [](Row& r) { return eq(r["a.b"], num(1)); }},
        {"{a_b} = 1", [](Row& r) { return eq(r["a_b"], num(1)); }},
        {"{a_b_2} = 1", [](Row& r) { return eq(r["a_b_2"], num(1)); }},
        {"{a.b} > 5", [](Row& r) { return gt(r["a.b"], num(5)); }},
        {"{a_b} >= 2", [](Row& r) { return ge(r["a_b"], num(2)); }},
        {"{a.b} IS NULL", [](Row& r) { return is_null(r["a.b"]); }},
        {"{a.b} = 1 OR {a_b} = 1", [](Row& r) { return eq(r["a.b"], num(1)) || eq(r["a_b"], num(1)); }},
        {"{a.b} = 2 AND {a_b} = 2", [](Row& r) { return eq(r["a.b"], num(2)) && eq(r["a_b"], num(2)); }},
        {"{x_c.d} = 1", [](Row& r) { return eq(r["x_c.d"], num(1)); }},
        {"{x_c_d} = 1", [](Row& r) { return eq(r["x_c_d"], num(1)); }},
        {"{x_c_d} = 1000", [](Row& r) { return eq(r["x_c_d"], num(1000)); }},
        {"{$x} = 2", [](Row& r) { return eq(r["$x"], num(2)); }},
        {"{p$q} = 'p1'", [](Row& r) { return eq(r["p$q"], chars("p1")); }},
        {"{sp ace} = 's1'", [](Row& r) { return eq(r["sp ace"], chars("s1")); }},
        {"{n\xc3\xa9} = 'n1'", [](Row& r) { return eq(r["n\xc3\xa9"], chars("n1")); }},
    };
    check_cases("dots", docs, dots_columns, cases);

    // What the server was sent for each: the dotted path for the nested
    // fields, nothing for the names it cannot take.
    const struct {
        const char* sql;
        const char* named; // a key the filter must hold, or null: no filter
    } sent[] = {
        {R"(SELECT _id FROM dots WHERE "a.b" = 1)", nullptr},
        {R"(SELECT _id FROM dots WHERE a_b = 1)", R"("a.b" : )"},
        {R"(SELECT _id FROM dots WHERE "x_c.d" = 1)", nullptr},
        {R"(SELECT _id FROM dots WHERE x_c_d = 1)", R"("x.c.d" : )"},
        {R"(SELECT _id FROM dots WHERE "$x" = 2)", nullptr},
        {R"(SELECT _id FROM dots WHERE "p$q" = 'p1')", R"("p$q" : )"},
        {R"(SELECT _id FROM dots WHERE "sp ace" = 's1')", R"("sp ace" : )"},
    };
    for (const auto& s : sent) {
        const std::vector<std::string> filters = filters_of(s.sql, {});
        std::string all;
        for (const std::string& f : filters) all += f + "\n";
        ASSERT_FALSE(filters.empty()) << s.sql;
        if (s.named) EXPECT_NE(all.find(s.named), std::string::npos) << s.sql << "\n" << all;
        else
            for (const std::string& f : filters) EXPECT_EQ(f, "{ }") << s.sql;
    }
}

// Each change reaches its own field and no other, read back with
// libmongoc. A field whose name cannot be named in an update (a dot, a
// leading "$") is refused with nothing changed; a new document gets every
// field under its own name, except a name the insert cannot write.
TEST_F(DottedNames, EachChangeReachesItsOwnField) {
    std::map<int64_t, Flat> expected = stored(documents->client, database, "dots");
    ASSERT_EQ(expected.size(), dots_json.size());
    auto int32 = [](int v) { return R"({ "$numberInt" : ")" + std::to_string(v) + R"(" })"; };
    const struct {
        const char* sql;
        SQLLEN rows;
        std::map<int64_t, std::vector<std::pair<std::string, std::string>>> sets;
    } writes[] = {
        {"UPDATE dots SET a_b = 20 WHERE _id = 1", 1, {{1, {{"/a/b", int32(20)}}}}},
        {R"(UPDATE dots SET a_b_2 = 30 WHERE "a.b" = 10)", 1, {{2, {{"/a_b", int32(30)}}}}},
        {"UPDATE dots SET x_c_d = 50 WHERE _id = 3", 1, {{3, {{"/x/c/d", int32(50)}}}}},
        {R"(UPDATE dots SET "p$q" = 'new', "sp ace" = 'blank' WHERE _id = 1)", 1,
         {{1, {{"/p$q", R"("new")"}, {"/sp ace", R"("blank")"}}}}},
        // a.b inside a is 1 in 2 and 5 (not in 4, whose name a.b holds 1).
        {"UPDATE dots SET a_b = a_b + 1 WHERE a_b = 1", 2, {{2, {{"/a/b", int32(2)}}}, {5, {{"/a/b", int32(2)}}}}},
        {R"(DELETE FROM dots WHERE "a.b" = 1)", 2, {}},
    };
    for (const auto& w : writes) {
        const Outcome out = change(w.sql);
        EXPECT_TRUE(SQL_SUCCEEDED(out.rc)) << w.sql << ": " << out.state << " " << out.message;
        EXPECT_EQ(out.rows, w.rows) << w.sql;
        for (const auto& [id, sets] : w.sets)
            for (const auto& [path, value] : sets) expected[id][path] = value;
        if (std::string(w.sql).rfind("DELETE", 0) == 0) expected.erase(1), expected.erase(4);
        EXPECT_EQ(stored(documents->client, database, "dots"), expected) << w.sql;
    }
    for (const char* sql : {R"(UPDATE dots SET "a.b" = 9 WHERE _id = 2)", R"(UPDATE dots SET "x_c.d" = 9 WHERE _id = 2)",
                            R"(UPDATE dots SET "$x" = 9 WHERE _id = 2)"}) {
        const Outcome out = change(sql);
        EXPECT_EQ(out.rc, SQL_ERROR) << sql;
        EXPECT_EQ(out.state, "HY000") << sql << ": " << out.message;
        EXPECT_EQ(stored(documents->client, database, "dots"), expected) << sql;
    }

    const Outcome inserted = change(
        R"(INSERT INTO dots (_id, "a.b", a_b, a_b_2, "x_c.d", x_c_d, "p$q", "sp ace") VALUES (20, 1, 2, 3, 4, 5, 'p', 's'))");
    EXPECT_TRUE(SQL_SUCCEEDED(inserted.rc)) << inserted.state << " " << inserted.message;
    const Flat written = stored(documents->client, database, "dots")[20];
    EXPECT_EQ(written, flat_json(R"({"_id": 20, "a.b": 1, "a": {"b": 2}, "a_b": 3, "x": {"c.d": 4, "c": {"d": 5}},
                                     "p$q": "p", "sp ace": "s"})"))
        << flat_text(written);
    const Outcome dollar = change(R"(INSERT INTO dots (_id, "$x") VALUES (21, 1))");
    EXPECT_EQ(dollar.rc, SQL_ERROR);
    EXPECT_EQ(stored(documents->client, database, "dots").count(21), 0u);
}

// An index key is a path: SQLStatistics names the column of that path,
// never the column of a field whose own name holds the same dots.
TEST_F(DottedNames, StatisticsNameTheColumnOfTheIndexedPath) {
    for (const auto& [key, name] : {std::pair{R"({"a.b": 1})", "ab"}, std::pair{R"({"x.c.d": -1})", "xcd"}}) {
        bson_t* keys = parsed(key);
        ASSERT_NE(keys, nullptr);
        bson_t command = BSON_INITIALIZER, indexes, entry;
        BSON_APPEND_UTF8(&command, "createIndexes", "dots");
        BSON_APPEND_ARRAY_BEGIN(&command, "indexes", &indexes);
        BSON_APPEND_DOCUMENT_BEGIN(&indexes, "0", &entry);
        BSON_APPEND_DOCUMENT(&entry, "key", keys);
        BSON_APPEND_UTF8(&entry, "name", name);
        bson_append_document_end(&indexes, &entry);
        bson_append_array_end(&command, &indexes);
        bson_error_t error;
        EXPECT_TRUE(mongoc_client_command_simple(documents->client, database.c_str(), &command, nullptr, nullptr, &error))
            << error.message;
        bson_destroy(&command);
        bson_destroy(keys);
    }
    SQLHSTMT s = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &s), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLStatistics(s, nullptr, 0, nullptr, 0, sql_text("dots"), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK)));
    std::set<std::string> keyed;
    while (SQL_SUCCEEDED(SQLFetch(s))) {
        char column[256] = "";
        SQLLEN indicator = 0;
        SQLGetData(s, 9, SQL_C_CHAR, column, sizeof column, &indicator);
        if (indicator != SQL_NULL_DATA) keyed.insert(column);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    EXPECT_EQ(keyed, (std::set<std::string>{"_id", "a_b", "x_c_d"}));
}

// A virtual table over the array a.b reads the array b inside a, as the
// schema's other columns of that path read it, not an array whose own name
// is a.b.
TEST_F(DottedNames, AVirtualTableOverADottedPathReadsTheNestedArray) {
    const Documents lists({R"({"_id": 1, "a.b": [1, 2], "a": {"b": [3]}})", R"({"_id": 2, "a.b": [4]})",
                           R"({"_id": 3, "a": {"b": [5, 6]}})"});
    load("lists", lists, 0);
    schema = database + "_md";
    virtual_table("lists_a_b", "lists", "a.b", "a_b");
    // A second connection, with the schema.
    SQLDisconnect(connection.dbc);
    config.add_dsn("schema", {"Server = " + server.address(), "Database = " + database,
                              "MD_Server = " + server.address(), "MD_Database = " + schema});
    ASSERT_EQ(connection.connect("schema"), SQL_SUCCESS) << describe(connection.diags());
    EXPECT_EQ(got(R"(SELECT _id, "a_b$index", "a_b$value" FROM lists_a_b ORDER BY _id, 2)"),
              (Rows{{"1", "0", "3"}, {"3", "0", "5"}, {"3", "1", "6"}}));
}

// ---------------------------------------------------------------------------
// Positions through arrays, on every server

// A position names an element of an array, and the server's path also
// reaches the field of that name in each of the array's documents: the
// comparisons sent must keep every row the engine's reading of the element
// keeps (m.0 <> 2 of [5, {"0": 2}] among them).
class PositionsThroughArrays : public FieldPaths {
protected:
    void SetUp() override {
        runs_on_both = true;
        FieldPaths::SetUp();
        if (!ready()) return;
        load("items", docs, 3);
        open(3);
    }
    Documents docs{{R"({"_id": 1, "m": [1, 2], "a": [{"b": 1}]})", R"({"_id": 2, "m": [2, 3], "a": [{"b": 2}]})",
                    R"({"_id": 3, "m": [3, 4], "a": [{"b": 3}]})",
                    R"({"_id": 4, "m": [5, {"0": 2}], "a": [{"b": 1}, {"0": {"b": 2}}]})",
                    R"({"_id": 5, "m": [2, {"0": 5}], "a": [{"b": 2}, {"0": {"b": 5}}]})",
                    R"({"_id": 6, "m": [{"0": 2}], "a": {"0": {"b": 2}}})"}};
};

TEST_F(PositionsThroughArrays, ComparisonsKeepTheRowsOfTheElement) {
    const std::vector<Column> columns = {{"_id", {"_id"}, Kind::Integer, "INTEGER"},
                                         {"m_0", {"m", "0"}, Kind::Integer, "INTEGER"},
                                         {"m_1", {"m", "1"}, Kind::Integer, "INTEGER"},
                                         {"a_0_b", {"a", "0", "b"}, Kind::Integer, "INTEGER"}};
    EXPECT_EQ(got("SELECT _id, m_0, m_1, a_0_b FROM items ORDER BY _id"), expected_rows(docs, columns));
    const std::vector<Case> cases = {
        {"{m_0} <> 2", [](Row& r) { return ne(r["m_0"], num(2)); }},
        {"{m_0} = 2", [](Row& r) { return eq(r["m_0"], num(2)); }},
        {"{m_0} > 1", [](Row& r) { return gt(r["m_0"], num(1)); }},
        {"{m_1} <> 3", [](Row& r) { return ne(r["m_1"], num(3)); }},
        {"{a_0_b} <> 2", [](Row& r) { return ne(r["a_0_b"], num(2)); }},
        {"{a_0_b} = 2", [](Row& r) { return eq(r["a_0_b"], num(2)); }},
        {"{a_0_b} <> 2 OR {m_0} = 3", [](Row& r) { return ne(r["a_0_b"], num(2)) || eq(r["m_0"], num(3)); }},
    };
    check_cases("items", docs, columns, cases);
}

// ---------------------------------------------------------------------------
// Arrays in a text column, on every server

// A text column that later meets arrays reads each as its JSON ("{ }",
// "{ "0" : ... }"), past every letter: a pushed comparison keeps the
// documents whose array's text could match, which the server, comparing
// the array's elements, would not select.
class ArraysInATextColumn : public FieldPaths {
protected:
    void SetUp() override {
        runs_on_both = true;
        FieldPaths::SetUp();
        if (!ready()) return;
        load("texts", docs, 3);
        open(3);
    }
    Documents docs{{R"({"_id": 1, "s": "ab"})", R"({"_id": 2, "s": "cd"})", R"({"_id": 3, "s": "ef"})",
                    R"({"_id": 4, "s": ["a"]})", R"({"_id": 5, "s": ["zz", "b"]})", R"({"_id": 6, "s": []})",
                    R"({"_id": 7, "s": "zz"})", R"({"_id": 8, "s": "{"})", R"({"_id": 9, "s": ["{"]})"}};
};

TEST_F(ArraysInATextColumn, PushedComparisonsKeepTheirRows) {
    const std::vector<Column> columns = {{"_id", {"_id"}, Kind::Integer, "INTEGER"}, {"s", {"s"}, Kind::Text, "VARCHAR"}};
    const std::vector<Case> cases = {
        {"{s} > 'z'", [](Row& r) { return gt(r["s"], chars("z")); }},
        {"{s} >= ?", [](Row& r) { return ge(r["s"], chars("{")); }, {"{"}},
        {"{s} < 'b'", [](Row& r) { return lt(r["s"], chars("b")); }},
        {"{s} <> 'ab'", [](Row& r) { return ne(r["s"], chars("ab")); }},
        {"{s} = ?", [](Row& r) { return eq(r["s"], chars(R"({ "0" : "a" })")); }, {R"({ "0" : "a" })"}},
        {"{s} = ?", [](Row& r) { return eq(r["s"], chars("{ }")); }, {"{ }"}},
        {"{s} > 'b' AND {s} < ?", [](Row& r) { return gt(r["s"], chars("b")) && lt(r["s"], chars("|")); }, {"|"}},
        {"{s} LIKE ?", [](Row& r) { return like(r["s"], "{%"); }, {"{%"}},
    };
    check_cases("texts", docs, columns, cases);
    EXPECT_EQ(got("SELECT s FROM texts WHERE _id = 5"), (Rows{{R"({ "0" : "zz", "1" : "b" })"}}));
}

} // namespace
