// The connection's streams to the server, bounded by the statement that is
// waiting on them: its query time-out and its cancel end a wait that the
// library alone would let run for its socket time-out.
#pragma once

#include "diag_states.h"

#include <mongoc/mongoc.h>

// Makes every stream the client opens a bounded one. The client must be
// single-threaded (the limits come from the calling thread's statement).
void kdx_bound_streams(mongoc_client_t* client);

// What ended the calling thread's last failed wait on a bounded stream:
// the back-end's cancelled state (its statement's cancel, whose request this
// consumes), its time-out state (the statement's time-out), or null (the
// network or the library's own time-out: the link is lost).
const DiagState* kdx_stream_stop_state();
