// What every benchmark measures with: client CPU and wall clocks, the peak
// resident size, minimum and median of repeated runs. Needs nothing of
// ODBC or libmongoc, so benchmarks of the engine alone use it too.
#pragma once

#include <sys/resource.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define TV_BENCH_CALLGRIND 1
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

// The test server runs in another process, so this process's user and
// system time is the client's cost alone.
inline double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

inline double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The peak resident size restarts from the current one, so a measurement
// reports its own peak rather than that of the set-up before it.
inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

inline long peak_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// Client CPU and wall time of one measured stretch.
struct Timer {
    double cpu0 = cpu_seconds(), wall0 = wall_seconds();
    double cpu() const { return cpu_seconds() - cpu0; }
    double wall() const { return wall_seconds() - wall0; }
};

// Bound the measured stretch: under callgrind started with
// --instr-atstart=no only what lies between them is counted; elsewhere they
// cost a few instructions. A child that warms up with a stretch of its own
// first counts only its last: the counts so far are dropped at the start.
inline void measured_begin() {
#ifdef TV_BENCH_CALLGRIND
    CALLGRIND_ZERO_STATS;
    CALLGRIND_START_INSTRUMENTATION;
#endif
}

inline void measured_end() {
#ifdef TV_BENCH_CALLGRIND
    CALLGRIND_STOP_INSTRUMENTATION;
#endif
}

struct Spread {
    double min = 0, median = 0;
};

inline Spread spread(std::vector<double> v) {
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return {v.front(), n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2};
}

} // namespace bench
