// Opening a file that log or trace lines are appended to.
#pragma once

#include <cstddef>
#include <cstdio>

#ifndef TV_API
#define TV_API extern "C" __attribute__((visibility("default")))
#endif

// The file at `path` opened for appending, created readable by its owner
// only when missing. Logs may hold URIs and commands, and their names are
// known in advance, so whatever another user may have put there first is not
// written to: a symbolic link is not followed, and an existing file is used
// only when it is a plain file of this process's user with no other name.
// The open never waits: a FIFO without a reader (or a device) would hold it,
// and with it the caller, for good. Null when refused, with the reason in
// `why` (when given).
TV_API FILE* tv_open_log_file(const char* path, char* why, size_t why_size);
