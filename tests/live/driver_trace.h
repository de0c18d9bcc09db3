// The driver's trace of its own entry points while an object lives, for the
// live tests that must know which of the driver's doors the driver manager
// called (a wide call the manager answers through the narrow door, say).
// The trace goes to standard error, which is caught in a file meanwhile.
// The support library must be loaded already: connect first.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tv::testing {

class DriverTrace {
public:
    DriverTrace() {
        library_ = dlopen(TV_SUPPORT_PATH, RTLD_NOW | RTLD_NOLOAD);
        if (library_) mask_ = static_cast<std::atomic<uint32_t>*>(dlsym(library_, "tv_trace_mask"));
        file_ = std::tmpfile();
        if (!mask_ || !file_) return;
        std::fflush(stderr);
        saved_ = dup(2);
        dup2(fileno(file_), 2);
        mask_->store(4); // the entry of every call
    }
    ~DriverTrace() {
        stop();
        if (file_) std::fclose(file_);
        if (library_) dlclose(library_);
    }
    DriverTrace(const DriverTrace&) = delete;
    DriverTrace& operator=(const DriverTrace&) = delete;

    bool active() const { return saved_ >= 0; }

    // Ends the capture and gives what the driver traced.
    std::string stop() {
        if (saved_ < 0) return text_;
        mask_->store(0);
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
        std::rewind(file_);
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text_.append(buffer, n);
        return text_;
    }

    // True when the trace shows a call of the driver's function `name`.
    bool called(const std::string& name) {
        stop();
        return text_.find(" " + name + "(") != std::string::npos || text_.find(":" + name + "(") != std::string::npos;
    }

private:
    void* library_ = nullptr;
    std::atomic<uint32_t>* mask_ = nullptr;
    std::FILE* file_ = nullptr;
    int saved_ = -1;
    std::string text_;
};

} // namespace tv::testing
