// The engine's external sort alone, without a server: N rows of an integer
// key, a text key and a row number (as ORDER BY k, s lays them out) put
// through sort_put and read back with sort_get, against std::stable_sort of
// the same keys in memory. Each budget runs in a process of its own (the
// work_mem_size setting is kept process-wide), measured by its own CPU and
// wall time, peak resident size and the bytes its run file took.
//
//   sort_bench [--rows 1000000] [--budgets 1,30] [--reps 3]
//
// Both sides must deliver the same row numbers in the same order.
#include "sort.h"

#include "bench_measure.h"

#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <random>
#include <sstream>

namespace {

using namespace bench;

constexpr int32_t text_room = 32;
// Cells lie back to back without padding: the integer at 0, the text at int_cell, the row number
// at int_cell + text_cell. write_row, id_of and the sort keys in run_engine_sort each work from
// these offsets, so the layout can only change in all of them together.
constexpr int32_t int_cell = DM_CELL_HEAD + 4;
constexpr int32_t text_cell = DM_CELL_HEAD + text_room;
constexpr int32_t row_length = int_cell + text_cell + DM_CELL_HEAD + 8;

// id is the row's place in the input. It is not part of the sort key, so it shows in which order
// rows with equal k and s came out.
struct Key {
    int32_t k;
    std::string s;
    int64_t id;
};

std::vector<Key> make_keys(long n) {
    // The fixed seed gives the same keys on each run, so figures of separate runs can be compared.
    std::mt19937_64 random(42);
    std::vector<Key> keys(static_cast<size_t>(n));
    for (long i = 0; i < n; ++i) {
        char text[text_room + 1];
        std::snprintf(text, sizeof text, "name-%06u", static_cast<unsigned>(random() % 200000));
        // A million rows over 1000 integers give about 1000 rows for each k, so the text decides
        // most comparisons. With 200000 names some pairs (k, s) still repeat, and both sorts must
        // keep those in input order for their digests to agree.
        keys[static_cast<size_t>(i)] = Key{static_cast<int32_t>(random() % 1000), text, i};
    }
    return keys;
}

// Lays one key out as three cells. The last argument of value_to_dm is the room for the datum
// without the cell's head: 4, text_room and 8, matching the cell sizes above.
void write_row(char* row, const Key& key) {
    Value v{};
    v.kind = NODE_VALUE;
    v.type = VT_INTEGER;
    v.data.integer = key.k;
    value_to_dm(reinterpret_cast<dm_cell*>(row), &v, 4);
    Value t{};
    t.kind = NODE_VALUE;
    t.type = VT_STRING;
    // The Value borrows the key's own characters; the key has to outlive the call.
    t.data.text = const_cast<char*>(key.s.c_str());
    t.length = static_cast<int32_t>(key.s.size());
    value_to_dm(reinterpret_cast<dm_cell*>(row + int_cell), &t, text_room);
    Value id{};
    id.kind = NODE_VALUE;
    id.type = VT_BIGINT;
    id.data.bigint = key.id;
    value_to_dm(reinterpret_cast<dm_cell*>(row + int_cell + text_cell), &id, 8);
}

int64_t id_of(const char* row) {
    int64_t id;
    // Skips the head of the third cell and copies the eight bytes out, because the row is a plain
    // byte buffer and the number may lie at any alignment.
    std::memcpy(&id, row + int_cell + text_cell + DM_CELL_HEAD, 8);
    return id;
}

// An order-sensitive digest of the delivered row numbers.
struct Digest {
    uint64_t h = 1469598103934665603ull;
    // The multiplication between two xors makes the order count: adding 1 and then 2 leaves
    // another h than adding 2 and then 1.
    void add(int64_t id) { h = (h ^ static_cast<uint64_t>(id)) * 1099511628211ull; }
};

// Times are in seconds and the peak in KiB. spill and runs stay 0 for std::stable_sort, which
// writes no run file.
struct Result {
    double cpu = 0, wall = 0;
    long peak = 0;
    long long spill = 0;
    int runs = 0;
    uint64_t digest = 0;
};

Result run_stable_sort(const std::vector<Key>& keys) {
    Result r;
    reset_peak();
    Timer timer;
    // The shared keys are const, so the sort needs its own copy. Both the copy and the digest loop
    // fall inside the timed stretch.
    std::vector<Key> copy = keys;
    std::stable_sort(copy.begin(), copy.end(),
                     [](const Key& a, const Key& b) { return a.k != b.k ? a.k < b.k : a.s < b.s; });
    Digest d;
    for (const Key& k : copy) d.add(k.id);
    r.cpu = timer.cpu();
    r.wall = timer.wall();
    r.peak = peak_kib();
    r.digest = d.h;
    return r;
}

// Sets up just enough of a connection and a statement for the sort to run without a server. It
// runs in a child process, so a failed step simply exits, with 2 for sort_open, 3 for sort_put, 4
// for sort_end and 5 for sort_get.
Result run_engine_sort(const std::vector<Key>& keys, int budget_mb) {
    Result r;
    SQLHANDLE env = nullptr, dbc = nullptr;
    // SQLAllocHandleStd also declares ODBC 3 behaviour on the environment, which must be done
    // before a connection can be allocated from it.
    SQLAllocHandleStd(SQL_HANDLE_ENV, nullptr, &env);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    Connection* c = static_cast<Connection*>(dbc);
    con_str* list = static_cast<con_str*>(tv_mem_alloc(c->memory, sizeof(con_str)));
    init_con_str(list);
    // A budget of 30 becomes WORK_MEM_SIZE=30. It goes through the connection string parser into
    // the connection's attributes, and these have to be in place before sort_open is given the
    // statement.
    const std::string setting = "WORK_MEM_SIZE=" + std::to_string(budget_mb);
    parse_connection_string(list, c->memory, setting.c_str(), SQL_NTS, 0);
    c->attributes = list;
    // The statement is a zeroed local, not an ODBC handle; only its kind, connection and
    // diagnostics are filled in. It must therefore outlive the sort opened on it.
    Statement statement{};
    statement.kind = NODE_STATEMENT;
    statement.connection = c;
    mem_handle* mem = tv_mem_alloc_handle(nullptr);
    statement.diag = CreateErrorHeader(mem, nullptr);

    std::vector<char> row(row_length);
    // The rows exist before the measurement, as a scan's rows would.
    std::vector<char> rows(keys.size() * row_length);
    for (size_t i = 0; i < keys.size(); ++i) write_row(&rows[i * row_length], keys[i]);

    reset_peak();
    Timer timer;
    // Each key gives the type, offset and size of a whole cell, head included. The row number is
    // left out of the keys, so it cannot settle ties.
    const SortKey sort_keys[] = {{VT_INTEGER, 0, int_cell, 0}, {VT_STRING, int_cell, text_cell, 0}};
    SortControl* s = nullptr;
    // The 0 after the row length asks for no removal of duplicates; rows with equal keys all have
    // to come back, or the digest would differ.
    if (sort_open(row_length, 0, 2, sort_keys, &s, mem, &statement) != SORT_OK) std::exit(2);
    for (size_t i = 0; i < keys.size(); ++i)
        if (sort_put(s, &rows[i * row_length]) != SORT_OK) std::exit(3);
    // sort_end separates the two phases: all rows are put before it, and the first sort_get comes
    // after it.
    if (sort_end(s) != SORT_OK) std::exit(4);
    Digest d;
    int rc;
    while ((rc = sort_get(s, row.data())) == SORT_OK) d.add(id_of(row.data()));
    // The loop stops on any status but SORT_OK. Only SORT_END means that all rows were delivered.
    if (rc != SORT_END) std::exit(5);
    // The counters live in the sort's control block, so they are read before sort_close. The close
    // itself still counts in the time.
    r.spill = s->spill_bytes;
    r.runs = s->run_count;
    sort_close(s);
    r.cpu = timer.cpu();
    r.wall = timer.wall();
    r.peak = peak_kib();
    r.digest = d.h;
    // The sort and the diagnostics header were allocated from mem, so it goes only after the sort
    // is closed. The connection is freed before its environment, as ODBC demands.
    tv_mem_release_handle(mem);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return r;
}

// Runs one measurement in a child process and reads its result line.
bool in_child(const std::vector<Key>& keys, int budget_mb, Result* out) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    // The child gets the keys through fork, so they need not be generated again or sent over. A
    // budget of 0 selects std::stable_sort.
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        Result r = budget_mb > 0 ? run_engine_sort(keys, budget_mb) : run_stable_sort(keys);
        char line[256];
        // The parent reads the fields back in exactly this order; a new field must be added on
        // both sides.
        const int n = std::snprintf(line, sizeof line, "%.6f %.6f %ld %lld %d %llu\n", r.cpu, r.wall, r.peak, r.spill,
                                    r.runs, static_cast<unsigned long long>(r.digest));
        // _exit leaves out the flushing of stdio buffers inherited from the parent; otherwise
        // heading lines still waiting there could be printed twice.
        if (write(fds[1], line, static_cast<size_t>(n)) != n) _exit(1);
        _exit(0);
    }
    // While the parent held its own write end open, the read loop below would never see the end of
    // the pipe.
    close(fds[1]);
    std::string output;
    char buffer[512];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child that was killed by a signal or left with one of the exit codes of run_engine_sort
    // gives no result.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    std::istringstream in(output);
    unsigned long long digest = 0;
    in >> out->cpu >> out->wall >> out->peak >> out->spill >> out->runs >> digest;
    out->digest = digest;
    // The stream is good only if all six numbers were read, so a short or empty line counts as a
    // failure.
    return static_cast<bool>(in);
}

} // namespace

int main(int argc, char** argv) {
    long n = 1000000;
    std::vector<int> budgets = {1, 30};
    int reps = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rows" && i + 1 < argc) n = std::atol(argv[++i]);
        else if (a == "--reps" && i + 1 < argc) reps = std::max(1, std::atoi(argv[++i]));
        else if (a == "--budgets" && i + 1 < argc) {
            // The option replaces the default list. Items that are not positive numbers are
            // dropped: "1,x,30" gives 1 and 30. A 0 must not get through, since in_child would run
            // std::stable_sort for it.
            budgets.clear();
            std::stringstream in(argv[++i]);
            for (std::string item; std::getline(in, item, ',');)
                if (std::atoi(item.c_str()) > 0) budgets.push_back(std::atoi(item.c_str()));
        } else {
            std::fprintf(stderr, "usage: sort_bench [--rows N] [--budgets MB,...] [--reps R]\n");
            return 2;
        }
    }
    const std::vector<Key> keys = make_keys(n);
    std::printf("sort_bench: %ld rows of %d bytes, keys (integer, text of %d), 1000 integer values\n", n, row_length,
                text_room);
    std::vector<double> base_cpu, base_wall;
    long base_peak = 0;
    uint64_t want = 0;
    for (int r = 0; r < reps; ++r) {
        Result m;
        if (!in_child(keys, 0, &m)) return 1;
        base_cpu.push_back(m.cpu);
        base_wall.push_back(m.wall);
        base_peak = std::max(base_peak, m.peak);
        // Every later engine run is compared with this digest of the in-memory sort.
        want = m.digest;
    }
    const Spread bc = spread(base_cpu), bw = spread(base_wall);
    std::printf("  %-16s CPU %7.3f s  wall %7.3f s  peak %8ld KiB\n", "std::stable_sort", bc.median, bw.median,
                base_peak);
    for (int budget : budgets) {
        std::vector<double> cpu, wall;
        Result last;
        for (int r = 0; r < reps; ++r) {
            Result m;
            if (!in_child(keys, budget, &m)) {
                std::printf("  sort at %d MB failed\n", budget);
                return 1;
            }
            if (m.digest != want) std::printf("  sort at %d MB delivered another order\n", budget);
            cpu.push_back(m.cpu);
            wall.push_back(m.wall);
            // The highest peak of the rounds is kept, while spill and runs are those of the last
            // round. The times go through spread, whose median is printed.
            last.peak = std::max(last.peak, m.peak);
            last.spill = m.spill;
            last.runs = m.runs;
        }
        const Spread c = spread(cpu), w = spread(wall);
        std::printf("  sort, %4d MB    CPU %7.3f s  wall %7.3f s  peak %8ld KiB  runs %4d  spill %lld bytes  "
                    "x stable_sort CPU %.2f wall %.2f\n",
                    budget, c.median, w.median, last.peak, last.runs, last.spill, c.median / bc.median,
                    w.median / bw.median);
    }
    return 0;
}
