// The connection's streams to the server, bounded by the statement that is
// waiting on them: its query time-out and its cancel end a wait that the
// library alone would let run for its socket or connect time-out.
#pragma once

#include "diag_states.h"

#include <mongoc/mongoc.h>

#include <atomic>
#include <cstdint>
#include <string>

// How a client's links are made: with TLS or not, and its options. Set up
// by kdx_link_options_init where it stays (it points into itself) for as
// long as the client that uses it; the texts belong to the caller.
struct kdx_link_options {
    bool tls_on;
    mongoc_ssl_opt_t tls;
    alignas(8) unsigned char tls_internal[64];
    // When a link of these clients last failed before the server had sent a
    // byte (its connect, or the library's check of the server, failed or
    // was given up); 0: none has.
    std::atomic<int64_t> unanswered_at_ms;
};

// `tls`: the client's TLS options, null without TLS.
void kdx_link_options_init(kdx_link_options* links, const mongoc_ssl_opt_t* tls);

// Makes every link the client opens a bounded one. The client must be
// single-threaded (the limits come from the calling thread's statement).
void kdx_bound_streams(mongoc_client_t* client, const kdx_link_options* links);

// After a link to the server failed before it answered, libmongoc waits
// this long before it tries that server again; calls meanwhile fail at
// once ("No servers yet eligible for rescan").
constexpr int64_t kdx_server_retry_wait_ms = 5000;

// A sentence for a lost link's diagnostic that tells why calls fail at once
// and when the next try is made, while the library waits after a failed
// try; else empty. `links` may be null.
std::string kdx_unreachable_note(const kdx_link_options* links);

// What ended the calling thread's last failed wait on a bounded stream:
// the back-end's cancelled state (its statement's cancel, whose request this
// consumes), its time-out state (the statement's time-out), or null (the
// network or the library's own time-out: the link is lost).
const DiagState* kdx_stream_stop_state();
