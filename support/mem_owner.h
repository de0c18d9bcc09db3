// A memory handle one scope owns: released when the owner leaves scope, on
// every path out (an early return, or the evaluator's non-local exit), so
// that no path forgets it. A handle that outlives the scope is handed on
// with release() once everything it holds is in place.
#pragma once

#include "tvsupp.h"

#include <memory>

struct tv_mem_handle_deleter {
    void operator()(mem_handle* handle) const noexcept { tv_mem_release_handle(handle); }
};
using owned_mem_handle = std::unique_ptr<mem_handle, tv_mem_handle_deleter>;
