// Paired rounds of a benchmark that sets the driver against a raw libmongoc
// baseline: each mode runs as a process of its own (the program again, with
// --child), `reps` rounds over the modes in rotating order, every mode's
// answer checked against the baseline's by a digest. The child measures its
// stretch and prints one RESULT line (print_result); the parent gathers the
// figures (run_rounds) and prints each mode against the baseline
// (print_rounds): medians of the rounds' paired ratios of CPU, wall time and,
// under callgrind, instructions.
#pragma once

#include "bench_common.h"
#include "mem_server.h"

#include <cinttypes>
#include <map>
#include <memory>

namespace bench {

// What a child measured over its stretch.
struct Figures {
    long rows = 0;
    double cpu = 0, wall = 0;
    long peak = 0;
    long long written = 0;
    uint64_t digest = 0;
};

// Bytes this process has written (to files and sockets alike): a sort's
// spill shows as the driver's excess over the baseline.
inline long long bytes_written() {
    std::ifstream in("/proc/self/io");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("wchar:", 0) == 0) return std::atoll(line.c_str() + 6);
    return 0;
}

// Brackets a child's measured stretch: the clocks, the peak, the bytes
// written and, under callgrind, the instructions counted.
class Stretch {
public:
    Stretch() {
        reset_peak();
        written0_ = bytes_written();
        measured_begin();
        timer_ = Timer();
    }
    void end(Figures* f) {
        f->cpu = timer_.cpu();
        f->wall = timer_.wall();
        measured_end();
        f->peak = peak_kib();
        f->written = bytes_written() - written0_;
    }

private:
    long long written0_ = 0;
    Timer timer_;
};

inline void print_result(const Figures& f) {
    std::printf("RESULT %ld %.6f %.6f %ld %lld %" PRIu64 "\n", f.rows, f.cpu, f.wall, f.peak, f.written, f.digest);
}

// FNV-1a over the values a mode delivers, in its order.
struct Digest {
    uint64_t h = 1469598103934665603ull;
    void add(int64_t v) { h = (h ^ static_cast<uint64_t>(v)) * 1099511628211ull; }
};

struct Series {
    std::vector<double> cpu, wall, instructions;
    long peak = 0;
    long long written = 0;
    Figures last;
    bool failed = false;
};

// Runs the rounds; modes[0] is the baseline every other mode is checked
// against. args(mode) is the child's command line. *differed is set where a
// mode delivered other rows than the baseline.
template <class Args>
std::map<std::string, Series> run_rounds(const std::vector<std::string>& modes, int reps, Args args, unsigned timeout,
                                         const std::string& callgrind_file, bool* differed) {
    std::map<std::string, Series> all;
    for (int r = 0; r < reps; ++r)
        for (size_t k = 0; k < modes.size(); ++k) {
            const std::string& mode = modes[(k + static_cast<size_t>(r)) % modes.size()];
            Series& s = all[mode];
            if (s.failed) continue;
            std::vector<std::string> argv = args(mode);
            if (!callgrind_file.empty()) argv = under_callgrind(argv, callgrind_file);
            std::string result;
            Figures f;
            unsigned long long digest = 0;
            if (!run_measurement(mode, argv, timeout, &result)) {
                s.failed = true;
                continue;
            }
            std::istringstream in(result);
            if (!(in >> f.rows >> f.cpu >> f.wall >> f.peak >> f.written >> digest)) {
                s.failed = true;
                continue;
            }
            f.digest = digest;
            s.cpu.push_back(f.cpu);
            s.wall.push_back(f.wall);
            const long long counted = callgrind_file.empty() ? -1 : callgrind_instructions(callgrind_file);
            s.instructions.push_back(static_cast<double>(counted));
            s.peak = std::max(s.peak, f.peak);
            s.written = std::max(s.written, f.written);
            s.last = f;
        }
    const Series& base = all[modes[0]];
    for (const std::string& mode : modes) {
        const Series& s = all[mode];
        if (s.failed || base.failed || (s.last.rows == base.last.rows && s.last.digest == base.last.digest)) continue;
        std::printf("  %s delivered %ld rows (digest %" PRIu64 "), %s %ld rows (digest %" PRIu64 ")\n", mode.c_str(),
                    s.last.rows, s.last.digest, modes[0].c_str(), base.last.rows, base.last.digest);
        *differed = true;
    }
    return all;
}

// One line per mode: medians, peak, bytes written beyond the baseline's,
// and the paired ratios to the baseline (modes[0]).
inline void print_rounds(const std::vector<std::string>& modes, const std::map<std::string, Series>& all, long rows,
                         bool instructions) {
    std::printf("  %-28s %9s %9s %9s %10s %12s %9s %9s%s\n", "mode", "rows", "CPU s", "wall s", "peak KiB",
                "spill bytes", "CPU x", "wall x", instructions ? "  instr/row    instr x" : "");
    const Series& base = all.at(modes[0]);
    for (const std::string& mode : modes) {
        const Series& s = all.at(mode);
        if (s.failed || s.cpu.empty() || base.failed) {
            std::printf("  %-28s failed\n", mode.c_str());
            continue;
        }
        std::printf("  %-28s %9ld %9.3f %9.3f %10ld %12lld %9.2f %9.2f", mode.c_str(), s.last.rows,
                    spread(s.cpu).median, spread(s.wall).median, s.peak, std::max(0LL, s.written - base.written),
                    paired_median(s.cpu, base.cpu), paired_median(s.wall, base.wall));
        if (instructions)
            std::printf(" %10.0f %10.2f", spread(s.instructions).median / static_cast<double>(std::max(1L, rows)),
                        paired_median(s.instructions, base.instructions));
        std::printf("\n");
    }
    std::fflush(stdout);
}

// A benchmark that sets driver modes against a raw mode over one collection
// of `rows` documents made by make. Its program runs as
//   NAME [--rows N] [--reps R] [--timeout S] [--db NAME] [--keep] [--memory]
//        [--instructions] [its own options] [URI]
// and, for each measurement, as `NAME --child MODE URI DB COLLECTION`.
struct PairedBench {
    std::string name;                       // the data source; the database's and collection's prefix
    long rows = 1000000;
    MemServer::Make make = nullptr;
    std::vector<Option> extra;              // the program's own options
    void (*usage)() = nullptr;
    std::function<std::vector<std::string>()> modes; // "raw" first
    std::function<void(long rows, const std::string& source)> title;
    // After the options: what ends the collection's name where an option of
    // the program's changed the documents, so that a collection loaded
    // another way is not taken for this one.
    std::function<std::string()> collection_tag;
};

// The parent side: options, the server (the in-memory one with --memory,
// else URI's, loaded unless it holds the rows), the rounds and their
// figures. 1 where a mode failed or delivered other rows than raw.
inline int paired_main(int argc, char** argv, PairedBench b) {
    int reps = 3;
    unsigned timeout = 1800;
    bool keep = false, memory = false, instructions = false;
    std::string db = b.name + "_" + std::to_string(getpid());
    std::vector<Option> options = {
        {"--rows", [&](const std::string& v) { b.rows = std::atol(v.c_str()); }},
        {"--reps", [&](const std::string& v) { reps = at_least_one(v); }},
        {"--timeout", [&](const std::string& v) { timeout = static_cast<unsigned>(at_least_one(v)); }},
        {"--db", [&](const std::string& v) { db = v; }},
        {"--keep", [&](const std::string&) { keep = true; }, false},
        {"--memory", [&](const std::string&) { memory = true; }, false},
        {"--instructions", [&](const std::string&) { instructions = true; }, false}};
    options.insert(options.end(), b.extra.begin(), b.extra.end());
    const char* given_uri = parse_options(argc, argv, options, b.usage);
    const std::vector<std::string> modes = b.modes();
    if (b.rows <= 0 || modes.size() < 2 || (memory && given_uri)) b.usage();
    const std::string collection =
        b.name.substr(0, b.name.find('_')) + "_" + std::to_string(b.rows) + (b.collection_tag ? b.collection_tag() : std::string());
    // The in-memory server forks before libmongoc starts any thread.
    std::unique_ptr<MemServer> server;
    if (memory)
        server = std::make_unique<MemServer>(db, std::vector<MemServer::Collection>{{collection, b.rows, b.make}});
    const std::string uri_text = server ? server->uri() : uri_or_default(given_uri);

    const RawClient raw(uri_text);
    if (!raw) return 2;
    OdbcConfig config;
    config.add_dsn(b.name, {"Server = " + server_address(raw.uri), "Database = " + db});
    const std::string self = self_path();
    if (self.empty()) return 2;

    double load_seconds = 0;
    if (!memory && load_unless_present(raw.client, db, collection, b.rows, b.make, &load_seconds))
        std::printf("loaded %ld documents into %s.%s in %.1f s\n", b.rows, db.c_str(), collection.c_str(),
                    load_seconds);
    b.title(b.rows, memory ? "the in-memory server" : server_name(raw.client) + " at " + uri_text);
    std::printf("%d rounds in rotating order; x = median of the rounds' paired ratios to raw\n", reps);
    std::fflush(stdout);

    bool differed = false;
    auto args = [&](const std::string& mode) {
        return std::vector<std::string>{self, "--child", mode, uri_text, db, collection};
    };
    const std::string counts = instructions ? (config.dir / "callgrind.out").string() : std::string();
    const auto all = run_rounds(modes, reps, args, timeout, counts, &differed);
    print_rounds(modes, all, b.rows, instructions);
    if (!keep && !memory) drop_database(raw.client, db);
    bool failed = differed;
    for (const auto& [mode, series] : all) failed = failed || series.failed;
    return failed ? 1 : 0;
}

} // namespace bench
