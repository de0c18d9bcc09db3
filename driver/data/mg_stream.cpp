// The connection's streams to the server, bounded by the statement that is
// waiting on them.
//
// libmongoc gives every read the socket time-out of the URI, the same for
// every operation of the client. A statement's own limit is shorter or
// longer: so each stream the client opens is wrapped, and the wrapper takes
// its limits from the statement whose call the thread runs. The wait for
// the first bytes of a reply is made in short polls of the socket (nothing
// of the reply can be in a buffer before it is asked for, so they never
// miss data that has already come); the statement's cancel flag is read
// between them. A reply given up is lost with its stream: libmongoc drops
// the link and opens a new one for the next operation.
#include "mg_stream.h"

#include "tvsupp.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <poll.h>

// libmongoc's own initiator: the socket, TLS and buffering it builds are
// kept; only the wrapper is added on top. Exported by libmongoc, though its
// declaration is in none of the installed headers.
extern "C" mongoc_stream_t* mongoc_client_default_stream_initiator(const mongoc_uri_t* uri,
                                                                   const mongoc_host_list_t* host, void* user_data,
                                                                   bson_error_t* error);

namespace {

// Any value libmongoc does not use for its own stream types.
constexpr int bounded_stream_type = 0x4b44;
// How long a wait for a reply goes without reading the cancel flag.
constexpr int32_t cancel_poll_ms = 100;

thread_local const DiagState* stop_state = nullptr;

struct bounded_stream {
    mongoc_stream_t vtable; // first: libmongoc sees a mongoc_stream_t*
    mongoc_stream_t* base;
    bool awaiting_reply;
};

bounded_stream* self(mongoc_stream_t* stream) {
    return reinterpret_cast<bounded_stream*>(stream);
}

// The limit of one wait: the time the running statement has left, when it
// has a deadline; else what libmongoc asks for (the URI's socket time-out).
int32_t wait_limit(int32_t asked) {
    // 0 is the library's "do not wait" (it polled first): kept as it is.
    if (asked == 0) return 0;
    const int64_t left = tv_timeout_left_ms(tv_timeout_current());
    if (left <= 0) return asked;
    return static_cast<int32_t>(std::min<int64_t>(left, INT32_MAX));
}

bool deadline_running() {
    const tv_timeout* current = tv_timeout_current();
    return current && tv_timeout_top(current)->deadline.load() != 0;
}

// Left set: the error's reading clears it when it posts HY008, and until
// then every retry or reconnection the library attempts fails at once too.
bool cancel_asked() {
    const tv_timeout* current = tv_timeout_current();
    return current && tv_timeout_top(current)->cancel_requested.load(std::memory_order_relaxed) != 0;
}

// Waits until the reply starts to come or the limit passes; true once there is something to read (or an error the read
// will report).
bool await_reply(bounded_stream* s, int32_t limit_ms) {
    const int64_t end = limit_ms < 0 ? INT64_MAX : tv_monotonic_ms() + limit_ms;
    for (;;) {
        const int64_t left = end - tv_monotonic_ms();
        if (left <= 0) {
            stop_state = deadline_running() ? &diag_state::backend_timeout : nullptr;
            errno = ETIMEDOUT;
            return false;
        }
        if (cancel_asked()) {
            stop_state = &diag_state::backend_cancelled;
            errno = ECANCELED;
            return false;
        }
        mongoc_stream_poll_t poll{s->base, POLLIN, 0};
        const ssize_t ready = mongoc_stream_poll(&poll, 1, static_cast<int32_t>(std::min<int64_t>(left, cancel_poll_ms)));
        if (ready != 0) return true;
    }
}

ssize_t bounded_readv(mongoc_stream_t* stream, mongoc_iovec_t* iov, size_t iovcnt, size_t min_bytes,
                      int32_t timeout_msec) {
    bounded_stream* s = self(stream);
    stop_state = nullptr;
    const int32_t limit = wait_limit(timeout_msec);
    const int64_t start = tv_monotonic_ms();
    if (s->awaiting_reply && limit != 0) {
        if (!await_reply(s, limit)) return -1;
    }
    s->awaiting_reply = false;
    int32_t rest = limit;
    if (limit > 0) rest = static_cast<int32_t>(std::max<int64_t>(limit - (tv_monotonic_ms() - start), 1));
    const ssize_t n = mongoc_stream_readv(s->base, iov, iovcnt, min_bytes, rest);
    if (n < 0 && deadline_running() && tv_timeout_left_ms(tv_timeout_current()) <= 1)
        stop_state = &diag_state::backend_timeout;
    return n;
}

ssize_t bounded_writev(mongoc_stream_t* stream, mongoc_iovec_t* iov, size_t iovcnt, int32_t timeout_msec) {
    bounded_stream* s = self(stream);
    stop_state = nullptr;
    const ssize_t n = mongoc_stream_writev(s->base, iov, iovcnt, wait_limit(timeout_msec));
    if (n < 0 && deadline_running() && tv_timeout_left_ms(tv_timeout_current()) <= 1)
        stop_state = &diag_state::backend_timeout;
    // Whatever comes next belongs to this request.
    if (n > 0) s->awaiting_reply = true;
    return n;
}

void bounded_destroy(mongoc_stream_t* stream) {
    mongoc_stream_destroy(self(stream)->base);
    bson_free(stream);
}

void bounded_failed(mongoc_stream_t* stream) {
    mongoc_stream_failed(self(stream)->base);
    bson_free(stream);
}

int bounded_close(mongoc_stream_t* stream) {
    return mongoc_stream_close(self(stream)->base);
}

int bounded_flush(mongoc_stream_t* stream) {
    return mongoc_stream_flush(self(stream)->base);
}

int bounded_setsockopt(mongoc_stream_t* stream, int level, int name, void* value, mongoc_socklen_t length) {
    return mongoc_stream_setsockopt(self(stream)->base, level, name, value, length);
}

mongoc_stream_t* bounded_base(mongoc_stream_t* stream) {
    return self(stream)->base;
}

bool bounded_check_closed(mongoc_stream_t* stream) {
    return mongoc_stream_check_closed(self(stream)->base);
}

bool bounded_timed_out(mongoc_stream_t* stream) {
    return mongoc_stream_timed_out(self(stream)->base);
}

bool bounded_should_retry(mongoc_stream_t* stream) {
    return mongoc_stream_should_retry(self(stream)->base);
}

mongoc_stream_t* bounded_initiator(const mongoc_uri_t* uri, const mongoc_host_list_t* host, void* client,
                                   bson_error_t* error) {
    mongoc_stream_t* base = mongoc_client_default_stream_initiator(uri, host, client, error);
    if (!base) return nullptr;
    auto* s = static_cast<bounded_stream*>(bson_malloc0(sizeof(bounded_stream)));
    s->vtable.type = bounded_stream_type;
    s->vtable.destroy = bounded_destroy;
    s->vtable.failed = bounded_failed;
    s->vtable.close = bounded_close;
    s->vtable.flush = bounded_flush;
    s->vtable.writev = bounded_writev;
    s->vtable.readv = bounded_readv;
    s->vtable.setsockopt = bounded_setsockopt;
    s->vtable.get_base_stream = bounded_base;
    s->vtable.check_closed = bounded_check_closed;
    s->vtable.timed_out = bounded_timed_out;
    s->vtable.should_retry = bounded_should_retry;
    s->base = base;
    return &s->vtable;
}

} // namespace

void kdx_bound_streams(mongoc_client_t* client) {
    mongoc_client_set_stream_initiator(client, bounded_initiator, client);
}

const DiagState* kdx_stream_stop_state() {
    // A cancel that came while the link failed for another reason is still
    // what the application asked for, and what it is told.
    if (cancel_asked()) {
        tv_timeout_top(tv_timeout_current())->cancel_requested.store(0);
        return &diag_state::backend_cancelled;
    }
    return stop_state;
}
