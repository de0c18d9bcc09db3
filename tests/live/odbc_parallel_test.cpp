// The same queries at once from several connections in several processes on
// one server. The test writes a collection whose first documents (all the
// sample sees) are regular and whose later ones hold what the sample never
// saw: Int64 values, doubles, numeric text and a boolean in an integer
// field, longer texts and a number in a text field, nulls and missing
// fields. It then starts copies of itself, each of which writes the same
// documents into a database of its own while the others write and query
// theirs; every process runs every query on connections of its own, made
// afresh each round so that each samples the collections anew, over its
// own copy and the test's. The copies differ in their _ids alone, so that
// a row of another database shows. Every answer must be the rows the test
// computes from the documents, with the WHERE pushed to the server and with
// push-down defeated (`i + 0`, `s || ''`).
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "documents.h"
#include "live_fixture.h"
#include "odbc_fixture.h"
#include "test_server.h"

extern char** environ;

namespace {

using tv::testing::describe;
using tv::testing::OdbcConfig;
using tv::testing::OdbcConnection;
using tv::testing::sql_text;

constexpr int processes = 4;   // besides the test's own
constexpr int connections = 3; // at once in each process
constexpr int rounds = 3;      // connections made afresh in each
constexpr int sampled = 24;

// ---------------------------------------------------------------------------
// The documents, and their values as SQL reads them

// A column's value: NULL, a number or a text.
struct Value {
    enum Kind { Null, Number, Text } kind = Null;
    long double number = 0;
    std::string text;
};
Value num(long double n) { return {Value::Number, n, ""}; }
Value chars(const std::string& s) { return {Value::Text, 0, s}; }

// A field as written (its JSON, "" for a missing field) and as its column
// reads it: in a numeric column numbers and numeric text are the number, a
// boolean 0 or 1; in a text column a number is its text.
struct Field {
    std::string json;
    Value value;
};
Field int32(int v) { return {std::to_string(v), num(v)}; }
Field int64(long long v) { return {R"({"$numberLong": ")" + std::to_string(v) + R"("})", num(v)}; }
Field dbl(const char* text) { return {R"({"$numberDouble": ")" + std::string(text) + R"("})", num(std::stold(text))}; }
Field text(const std::string& v) { return {"\"" + v + "\"", chars(v)}; }
Field numeric_text(const char* v) { return {"\"" + std::string(v) + "\"", num(std::stold(v))}; }
Field boolean_true() { return {"true", num(1)}; }
Field null() { return {"null", {}}; }
Field missing() { return {"", {}}; }

struct Doc {
    int id;
    Field i, s, d;
    std::string json() const {
        std::string out = R"({"_id": )" + std::to_string(id);
        for (const auto& [name, f] : {std::pair{"i", &i}, std::pair{"s", &s}, std::pair{"d", &d}})
            if (!f->json.empty()) out += std::string(", \"") + name + "\": " + f->json;
        return out + "}";
    }
};

// The sampled documents: i an Int32 digit, s two letters, d a double.
Doc regular(int k) {
    return {k, int32(k % 10), text(std::string{static_cast<char>('a' + k % 3), static_cast<char>('a' + k % 5)}),
            dbl(std::to_string((k % 4) * 0.5).c_str())};
}

// The documents of a copy whose _ids start past first_id.
std::vector<Doc> fixture(int first_id) {
    std::vector<Doc> docs;
    for (int k = 1; k <= sampled; ++k) docs.push_back(regular(k));
    const std::vector<std::function<void(Doc&)>> later = {
        [](Doc& x) { x.i = int64(7); },
        [](Doc& x) { x.i = int64(5000000000); },
        [](Doc& x) { x.i = dbl("7.0"); },
        [](Doc& x) { x.i = dbl("7.5"); },
        [](Doc& x) { x.i = numeric_text("7"); },
        [](Doc& x) { x.i = numeric_text("-3"); },
        [](Doc& x) { x.i = boolean_true(); },
        [](Doc& x) { x.i = null(); },
        [](Doc& x) { x.i = missing(); },
        [](Doc& x) { x.s = text("a much longer text than the sample saw"); },
        [](Doc& x) { x.s = text("ba"); },
        [](Doc& x) { x.s = null(); },
        [](Doc& x) { x.s = missing(); },
        [](Doc& x) { x.s = {"42", chars("42")}; },
        [](Doc& x) { x.d = int32(3); },
        [](Doc& x) { x.d = numeric_text("2.5"); },
        [](Doc& x) { x.d = null(); },
        [](Doc& x) { x.d = int64(2); },
    };
    int k = sampled;
    for (const auto& change : later) {
        Doc doc = regular(++k);
        change(doc);
        docs.push_back(doc);
    }
    for (Doc& d : docs) d.id += first_id;
    return docs;
}

std::vector<std::string> fixture_json(int first_id) {
    std::vector<std::string> out;
    for (const Doc& d : fixture(first_id)) out.push_back(d.json());
    return out;
}

// SQL's three-valued comparisons: a NULL on either side is UNKNOWN, which
// keeps no row, and its NOT is UNKNOWN too.
enum Truth { F, U, T };
Truth operator&&(Truth a, Truth b) { return a == F || b == F ? F : (a == U || b == U ? U : T); }
Truth operator||(Truth a, Truth b) { return a == T || b == T ? T : (a == U || b == U ? U : F); }
Truth operator!(Truth a) { return a == T ? F : (a == F ? T : U); }
Truth compare(const Value& v, const std::function<bool(const Value&)>& holds) {
    return v.kind == Value::Null ? U : (holds(v) ? T : F);
}
Truth eq(const Value& v, long double n) { return compare(v, [n](const Value& x) { return x.number == n; }); }
Truth lt(const Value& v, long double n) { return compare(v, [n](const Value& x) { return x.number < n; }); }
Truth gt(const Value& v, long double n) { return compare(v, [n](const Value& x) { return x.number > n; }); }
Truth eq(const Value& v, const std::string& s) { return compare(v, [&s](const Value& x) { return x.text == s; }); }
Truth prefix(const Value& v, const std::string& p) {
    return compare(v, [&p](const Value& x) { return x.text.rfind(p, 0) == 0; });
}
Truth is_null(const Value& v) { return v.kind == Value::Null ? T : F; }

struct Query {
    const char* where;    // pushed to the server where the back-end can
    const char* defeated; // the same with every column inside an expression
    std::function<Truth(const Doc&)> keeps;
    bool descending = false; // ORDER BY _id DESC, compared in order
};

const std::vector<Query>& queries() {
    static const std::vector<Query> all = {
        {"i = 7", "(i + 0) = 7", [](const Doc& x) { return eq(x.i.value, 7); }},
        {"i > 3 AND i < 8", "(i + 0) > 3 AND (i + 0) < 8",
         [](const Doc& x) { return gt(x.i.value, 3) && lt(x.i.value, 8); }},
        {"i IS NULL", "(i + 0) IS NULL", [](const Doc& x) { return is_null(x.i.value); }},
        {"i IN (1, 7) OR s = 'ba'", "(i + 0) IN (1, 7) OR (s || '') = 'ba'",
         [](const Doc& x) { return eq(x.i.value, 1) || eq(x.i.value, 7) || eq(x.s.value, std::string("ba")); }},
        {"s LIKE 'a%'", "(s || '') LIKE 'a%'", [](const Doc& x) { return prefix(x.s.value, "a"); }},
        {"NOT (d < 1) AND i <> 0", "NOT ((d + 0) < 1) AND (i + 0) <> 0",
         [](const Doc& x) { return !lt(x.d.value, 1) && !eq(x.i.value, 0); }},
        {"i = 7 OR d = 2.5", "(i + 0) = 7 OR (d + 0) = 2.5",
         [](const Doc& x) { return eq(x.i.value, 7) || eq(x.d.value, 2.5); }, true},
    };
    return all;
}

// ---------------------------------------------------------------------------
// Answers

std::string ids_text(const std::vector<int>& ids) {
    std::string out;
    for (int id : ids) out += std::to_string(id) + " ";
    return out;
}

// The _ids a query keeps in a copy, in the order it asks for (ascending
// otherwise, the driver's own order being none).
std::vector<int> expected_ids(const Query& q, int first_id) {
    std::vector<int> ids;
    for (const Doc& d : fixture(first_id))
        if (q.keeps(d) == T) ids.push_back(d.id);
    if (q.descending) std::reverse(ids.begin(), ids.end());
    return ids;
}

// The _ids of a statement's rows, sorted unless the query orders them, or
// the diagnostics of its failure.
std::vector<int> answer(SQLHDBC dbc, const std::string& sql, bool ordered, std::string* failure) {
    std::vector<int> ids;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt))) {
        *failure = "no statement: " + describe(tv::testing::diagnostics(SQL_HANDLE_DBC, dbc));
        return ids;
    }
    SQLRETURN rc = SQLExecDirect(stmt, sql_text(sql), SQL_NTS);
    while (SQL_SUCCEEDED(rc) && SQL_SUCCEEDED(rc = SQLFetch(stmt))) {
        SQLINTEGER id = 0;
        SQLLEN indicator = 0;
        rc = SQLGetData(stmt, 1, SQL_C_SLONG, &id, 0, &indicator);
        if (SQL_SUCCEEDED(rc)) ids.push_back(id);
    }
    if (rc != SQL_NO_DATA) *failure = describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt));
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    if (!ordered) std::sort(ids.begin(), ids.end());
    return ids;
}

// The driver manager's connect writes buffers of the process unlocked:
// connections are made (and ended) one at a time, and used at once.
std::mutex connecting;

// A data source and the first _id of the copy it reaches.
struct Copy {
    std::string dsn;
    int first_id;
};

// Every query in both forms on a connection to a copy; a line for every
// answer that is not the documents' goes to wrong.
void check_queries(SQLHDBC dbc, const Copy& copy, int round, std::atomic<int>* count,
                   std::vector<std::string>* wrong) {
    for (const Query& q : queries()) {
        const std::vector<int> expected = expected_ids(q, copy.first_id);
        for (const char* where : {q.where, q.defeated}) {
            const std::string sql =
                std::string("SELECT _id FROM t WHERE ") + where + (q.descending ? " ORDER BY _id DESC" : "");
            std::string failure;
            const std::vector<int> actual = answer(dbc, sql, q.descending, &failure);
            ++*count;
            if (!failure.empty() || actual != expected)
                wrong->push_back(copy.dsn + ", round " + std::to_string(round) + ": " + sql + "\n  expected: " +
                                 ids_text(expected) + "\n  actual:   " + ids_text(actual) +
                                 (failure.empty() ? "" : "\n  " + failure));
        }
    }
}

// `rounds` rounds over each copy, each round on connections of its own (so
// each samples the collection afresh); the answers that were wrong, and
// the number of answers in *count.
std::vector<std::string> check_rounds(const std::vector<Copy>& copies, std::atomic<int>* count) {
    std::vector<std::string> wrong;
    for (int round = 0; round < rounds; ++round) {
        for (const Copy& copy : copies) {
            std::unique_ptr<OdbcConnection> c;
            SQLRETURN rc;
            {
                std::lock_guard<std::mutex> one_at_a_time(connecting);
                c = std::make_unique<OdbcConnection>();
                rc = c->connect(copy.dsn);
            }
            if (SQL_SUCCEEDED(rc)) check_queries(c->dbc, copy, round, count, &wrong);
            else wrong.push_back(copy.dsn + ": no connection: " + describe(c->diags()));
            std::lock_guard<std::mutex> one_at_a_time(connecting);
            c.reset();
        }
    }
    return wrong;
}

// `connections` threads at once, each on connections of its own.
std::vector<std::string> check_at_once(const std::vector<Copy>& copies, std::atomic<int>* count) {
    std::vector<std::vector<std::string>> wrong(connections);
    std::vector<std::thread> threads;
    for (int t = 0; t < connections; ++t)
        threads.emplace_back([&, t] { wrong[static_cast<size_t>(t)] = check_rounds(copies, count); });
    for (std::thread& t : threads) t.join();
    std::vector<std::string> all;
    for (const auto& w : wrong) all.insert(all.end(), w.begin(), w.end());
    return all;
}

// The first few wrong answers and how many there were: one fault tends to
// show in every answer of every connection.
std::string first_of(const std::vector<std::string>& wrong) {
    std::string out;
    for (size_t n = 0; n < wrong.size() && n < 10; ++n) out += wrong[n] + "\n";
    if (wrong.size() > 10) out += std::to_string(wrong.size() - 10) + " more wrong answers\n";
    return out;
}

constexpr int answers_per_dsn = connections * rounds * 2;

int answers_expected(size_t copies) { return static_cast<int>(copies * queries().size()) * answers_per_dsn; }

// The first _id of the test's copy, and of worker n's.
int first_id_of(int worker) { return 1000 * (worker + 1); }
constexpr int shared_first_id = 0;

// ---------------------------------------------------------------------------
// A copy of the test binary started by the test: argv is
// --parallel-worker NUMBER ADDRESS URI SHARED_DATABASE OWN_DATABASE. It
// writes its own copy of the documents, checks its answers on it and on the
// test's, prints the wrong ones and "answers <count>", and exits 0 when
// every answer was right.
int worker(char** argv) {
    const int n = std::atoi(argv[2]);
    const std::string address = argv[3], uri = argv[4], shared = argv[5], own = argv[6];
    OdbcConfig config;
    const std::string preview = "Preview = " + std::to_string(sampled);
    config.add_dsn("shared", {"Server = " + address, "Database = " + shared, preview});
    config.add_dsn("own", {"Server = " + address, "Database = " + own, preview});
    {
        tv::testing::DocumentClient documents(uri);
        if (!documents) return 2;
        documents.insert_json_in_order(own, "t", fixture_json(first_id_of(n)), sampled);
        // The failure is printed where it happened.
        if (::testing::Test::HasFailure()) return 2;
    }
    std::atomic<int> count{0};
    const std::vector<std::string> wrong =
        check_at_once({{"own", first_id_of(n)}, {"shared", shared_first_id}}, &count);
    std::printf("%sanswers %d\n", first_of(wrong).c_str(), count.load());
    return wrong.empty() ? 0 : 1;
}

// A worker started with its output going to a file.
struct Worker {
    pid_t pid = -1;
    std::string database;
    std::filesystem::path output;
};

class LiveParallel : public tv::testing::LiveFixture {
protected:
    LiveParallel() : LiveFixture("parallel") {}
    void SetUp() override {
        LiveFixture::SetUp();
        if (!ready()) return;
        ASSERT_NO_FATAL_FAILURE(
            documents->insert_json_in_order(database, "t", fixture_json(shared_first_id), sampled));
        config.add_dsn("shared", {"Server = " + server.address(), "Database = " + database,
                                  "Preview = " + std::to_string(sampled)});
    }
    void TearDown() override {
        for (const Worker& w : workers) {
            if (w.pid > 0) waitpid(w.pid, nullptr, 0);
            std::filesystem::remove(w.output);
            if (documents && *documents) documents->drop(w.database);
        }
        LiveFixture::TearDown();
    }

    void start_worker(int n) {
        Worker w;
        w.database = database + "_w" + std::to_string(n);
        w.output = std::filesystem::temp_directory_path() / (w.database + ".out");
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        const std::string address = server.address();
        const std::string number = std::to_string(n);
        const char* args[] = {self.c_str(),       "--parallel-worker", number.c_str(),        address.c_str(),
                              server.uri.c_str(), database.c_str(),    w.database.c_str(), nullptr};
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, w.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
        const int spawned = posix_spawn(&w.pid, self.c_str(), &files, nullptr, const_cast<char**>(args), environ);
        posix_spawn_file_actions_destroy(&files);
        EXPECT_EQ(spawned, 0) << std::strerror(spawned);
        if (spawned != 0) w.pid = -1;
        workers.push_back(w);
    }

    std::vector<Worker> workers;
};

TEST_F(LiveParallel, EveryAnswerIsTheDocumentsRowsUnderParallelLoad) {
    const auto started = std::chrono::steady_clock::now();
    for (int n = 0; n < processes; ++n) start_worker(n);
    std::atomic<int> count{0};
    const std::vector<std::string> wrong = check_at_once({{"shared", shared_first_id}}, &count);
    EXPECT_TRUE(wrong.empty()) << first_of(wrong);
    EXPECT_EQ(count.load(), answers_expected(1));
    int answers = count.load();
    for (Worker& w : workers) {
        int status = -1;
        if (w.pid > 0) waitpid(w.pid, &status, 0);
        w.pid = -1;
        std::ifstream in(w.output);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "worker on " << w.database << " (status " << status << "):\n" << text.str();
        int worker_answers = 0;
        const std::string out = text.str();
        if (const size_t at = out.rfind("answers "); at != std::string::npos)
            worker_answers = std::atoi(out.c_str() + at + 8);
        EXPECT_EQ(worker_answers, answers_expected(2)) << w.database;
        answers += worker_answers;
    }
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    std::printf("[ PARALLEL ] %d answers from %d processes of %d connections each in %lld ms\n", answers,
                processes + 1, connections, static_cast<long long>(ms));
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::strcmp(argv[1], "--parallel-worker") == 0) return worker(argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
