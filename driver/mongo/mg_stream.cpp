// The connection's streams to the server, bounded by the statement that is
// waiting on them.
//
// libmongoc gives every read the socket time-out of the URI, the same for
// every operation of the client. A statement's own limit is shorter or
// longer, and its cancel must end a wait at any point: before the reply,
// in the middle of one that trickles or stops, while a request is being
// written, or while a new link is being set up. So each link the client
// opens is built here with the socket at its bottom wrapped: every wait of
// the layers above (the buffering, TLS and its handshake, the library's
// own polls while it checks a new link) comes down to this wrapper as a
// read, a write or a poll of the socket, which it makes in short slices
// with the statement's cancel flag and deadline read between them (a new
// link's set-up is given a moment more first: setup_grace_ms). Bytes
// that TLS or the buffering already hold never reach it as a wait, so none
// is missed. A wait given up is lost with its link: libmongoc drops the
// link and opens a new one for the next operation.
#include "mg_stream.h"

#include "tvsupp.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <poll.h>
#include <vector>

// libmongoc's TCP connect (name resolution, each address tried within the
// time-out), which its own initiator uses. Exported by libmongoc, though its
// declaration is in none of the installed headers.
extern "C" mongoc_stream_t* mongoc_client_connect_tcp(int32_t connecttimeoutms, const mongoc_host_list_t* host,
                                                      bson_error_t* error);

namespace {

// Any value libmongoc does not use for its own stream types.
constexpr int bounded_stream_type = 0x4b44;
// How long a wait on the server goes without reading the cancel flag.
constexpr int32_t cancel_poll_ms = 100;
// libmongoc's default connect time-out, for a URI without one.
constexpr int32_t library_connect_timeout_ms = 10000;
// How long a new link's set-up (its connect, TLS handshake and the
// library's check of the server) goes on after a stop before the stop ends
// it. A set-up that fails holds the server in the library's cool-down,
// failing every statement of the connection at once for seconds: a cancel
// or time-out of one statement must not do that to the others while the
// server is answering, so a set-up the server can finish is let finish,
// and the statement's own call then ends at its first wait.
constexpr int64_t setup_grace_ms = 1000;
// The size of the read buffer libmongoc puts on its own links.
constexpr size_t read_buffer_size = 1024;

thread_local const DiagState* stop_state = nullptr;

struct bounded_stream {
    mongoc_stream_t vtable; // first: libmongoc sees a mongoc_stream_t*
    mongoc_stream_t* socket;
    kdx_link_options* links; // may be null
    bool timed_out;          // the last wait ended by a limit this wrapper applied
    bool answered;           // a byte has come from the server
    bool in_setup;           // within bounded_initiator (the TLS handshake's waits)
    int64_t made_at_ms;      // when the link's set-up began
};

bounded_stream* self(mongoc_stream_t* stream) { return reinterpret_cast<bounded_stream*>(stream); }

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

bool deadline_passed() { return deadline_running() && tv_timeout_left_ms(tv_timeout_current()) <= 1; }

// Left set: the error's reading clears it when it posts HY008, and until
// then every retry or reconnection the library attempts fails at once too.
bool cancel_asked() {
    const tv_timeout* current = tv_timeout_current();
    return current && tv_timeout_top(current)->cancel_requested.load(std::memory_order_relaxed) != 0;
}

// The end of a wait of `limit_ms` (negative: none) from now.
int64_t wait_end(int32_t limit_ms) { return limit_ms < 0 ? INT64_MAX : tv_monotonic_ms() + limit_ms; }

// Whether the statement asked the wait to end (its cancel, its deadline);
// if so the reason is kept for kdx_stream_stop_state and errno is set.
bool stop_asked() {
    if (cancel_asked()) {
        stop_state = &diag_state::backend_cancelled;
        errno = ECANCELED;
        return true;
    }
    if (deadline_passed()) {
        stop_state = &diag_state::backend_timeout;
        errno = ETIMEDOUT;
        return true;
    }
    return false;
}

// stop_asked for a wait of a link's set-up begun at `made_at_ms`: a stop
// ends it only once the set-up has had setup_grace_ms.
bool stop_ends_setup(int64_t made_at_ms) { return tv_monotonic_ms() - made_at_ms >= setup_grace_ms && stop_asked(); }

// The stop test of a read or write of stream `s`.
bool stop_ends_wait(const bounded_stream* s) { return s->in_setup ? stop_ends_setup(s->made_at_ms) : stop_asked(); }

// The next slice of a wait that ends at `end`: at most cancel_poll_ms, at
// least 1 (0 would not wait at all); 0 once the end has come.
int32_t next_slice(int64_t end) {
    const int64_t left = end - tv_monotonic_ms();
    if (left <= 0) return 0;
    return static_cast<int32_t>(std::clamp<int64_t>(left, 1, cancel_poll_ms));
}

// Whether a failed socket call only found nothing to do yet.
bool try_again(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ETIMEDOUT; }

// Moves `done` bytes past the front of the vectors from index *cur on.
void advance(std::vector<mongoc_iovec_t>& iov, size_t* cur, size_t done) {
    while (*cur < iov.size() && done >= iov[*cur].iov_len) done -= iov[(*cur)++].iov_len;
    if (*cur < iov.size() && done > 0) {
        iov[*cur].iov_base = static_cast<char*>(iov[*cur].iov_base) + done;
        iov[*cur].iov_len -= done;
    }
}

// Reads as libmongoc's socket stream does (at least min_bytes, at most what
// the vectors hold), waiting in slices.
ssize_t bounded_readv(mongoc_stream_t* stream, mongoc_iovec_t* iov, size_t iovcnt, size_t min_bytes,
                      int32_t timeout_msec) {
    bounded_stream* s = self(stream);
    stop_state = nullptr;
    s->timed_out = false;
    const int32_t limit = wait_limit(timeout_msec);
    if (limit == 0) {
        const ssize_t n = mongoc_stream_readv(s->socket, iov, iovcnt, min_bytes, 0);
        if (n > 0) s->answered = true;
        return n;
    }
    const int64_t end = wait_end(limit);
    std::vector<mongoc_iovec_t> rest(iov, iov + iovcnt);
    size_t cur = 0, got = 0;
    advance(rest, &cur, 0); // past empty vectors, which a read would take for the end of the link
    while (cur < rest.size()) {
        if (stop_ends_wait(s)) return -1;
        const int32_t slice = next_slice(end);
        if (slice == 0) {
            s->timed_out = true;
            errno = ETIMEDOUT;
            return min_bytes == 0 ? 0 : -1;
        }
        mongoc_stream_poll_t poll{s->socket, POLLIN, 0};
        if (mongoc_stream_poll(&poll, 1, slice) == 0) continue;
        const ssize_t n = mongoc_stream_readv(s->socket, &rest[cur], rest.size() - cur, 1, 0);
        if (n < 0) {
            if (try_again(errno)) continue;
            return -1;
        }
        if (n == 0) return -1; // the server closed the link
        s->answered = true;
        got += static_cast<size_t>(n);
        if (got >= std::max<size_t>(min_bytes, 1)) return static_cast<ssize_t>(got);
        advance(rest, &cur, static_cast<size_t>(n));
    }
    return static_cast<ssize_t>(got);
}

// Writes as libmongoc's socket stream does: what it could send before the
// limit (the caller fails a short write), -1 on an error or a stop.
ssize_t bounded_writev(mongoc_stream_t* stream, mongoc_iovec_t* iov, size_t iovcnt, int32_t timeout_msec) {
    bounded_stream* s = self(stream);
    stop_state = nullptr;
    s->timed_out = false;
    const int32_t limit = wait_limit(timeout_msec);
    if (limit == 0) return mongoc_stream_writev(s->socket, iov, iovcnt, 0);
    const int64_t end = wait_end(limit);
    std::vector<mongoc_iovec_t> rest(iov, iov + iovcnt);
    size_t cur = 0, sent = 0;
    advance(rest, &cur, 0);
    while (cur < rest.size()) {
        // A request cut part-way is lost with its link, which libmongoc
        // then drops: the server never sees a whole one.
        if (stop_ends_wait(s)) return -1;
        const int32_t slice = next_slice(end);
        if (slice == 0) {
            s->timed_out = true;
            errno = ETIMEDOUT;
            return static_cast<ssize_t>(sent);
        }
        const ssize_t n = mongoc_stream_writev(s->socket, &rest[cur], rest.size() - cur, slice);
        if (n < 0) {
            if (try_again(errno)) continue;
            return -1;
        }
        sent += static_cast<size_t>(n);
        advance(rest, &cur, static_cast<size_t>(n));
    }
    return static_cast<ssize_t>(sent);
}

// libmongoc's polls of its links (while it checks a new one, and in the TLS
// handshake) reach the bottom of each link, this wrapper: they are made in
// slices too. A stop, once the youngest link polled has had its set-up's
// grace, marks every link failed, which ends the check.
ssize_t bounded_poll(mongoc_stream_poll_t* streams, size_t nstreams, int32_t timeout_msec) {
    stop_state = nullptr;
    std::vector<mongoc_stream_poll_t> sockets(nstreams);
    int64_t youngest = 0;
    for (size_t i = 0; i < nstreams; ++i) {
        sockets[i] = {self(streams[i].stream)->socket, streams[i].events, 0};
        youngest = std::max(youngest, self(streams[i].stream)->made_at_ms);
    }
    const int64_t end = wait_end(timeout_msec);
    for (bool first = true;; first = false) {
        if (stop_ends_setup(youngest)) {
            for (size_t i = 0; i < nstreams; ++i) streams[i].revents = POLLERR;
            return static_cast<ssize_t>(nstreams);
        }
        const int32_t slice = next_slice(end);
        if (slice == 0 && !first) return 0;
        const ssize_t ready = mongoc_stream_poll(sockets.data(), nstreams, slice);
        if (ready != 0) {
            for (size_t i = 0; i < nstreams; ++i) streams[i].revents = sockets[i].revents;
            return ready;
        }
        if (slice == 0) return 0;
    }
}

void note_unanswered(kdx_link_options* links) {
    if (links) links->unanswered_at_ms.store(tv_monotonic_ms());
}

// A link that goes before the server sent anything is one whose check
// failed (every link starts with one): the library now waits before it
// tries the server again.
void bounded_destroy(mongoc_stream_t* stream) {
    if (!self(stream)->answered) note_unanswered(self(stream)->links);
    mongoc_stream_destroy(self(stream)->socket);
    bson_free(stream);
}

void bounded_failed(mongoc_stream_t* stream) {
    if (!self(stream)->answered) note_unanswered(self(stream)->links);
    mongoc_stream_failed(self(stream)->socket);
    bson_free(stream);
}

int bounded_close(mongoc_stream_t* stream) { return mongoc_stream_close(self(stream)->socket); }

int bounded_flush(mongoc_stream_t* stream) { return mongoc_stream_flush(self(stream)->socket); }

int bounded_setsockopt(mongoc_stream_t* stream, int level, int name, void* value, mongoc_socklen_t length) {
    return mongoc_stream_setsockopt(self(stream)->socket, level, name, value, length);
}

bool bounded_check_closed(mongoc_stream_t* stream) { return mongoc_stream_check_closed(self(stream)->socket); }

bool bounded_timed_out(mongoc_stream_t* stream) {
    return self(stream)->timed_out || mongoc_stream_timed_out(self(stream)->socket);
}

bool bounded_should_retry(mongoc_stream_t* stream) { return mongoc_stream_should_retry(self(stream)->socket); }

// The socket stream wrapped. It is the bottom of its link as libmongoc sees
// it (no base stream), so that the library's polls reach bounded_poll.
mongoc_stream_t* bounded_new(mongoc_stream_t* socket, kdx_link_options* links, int64_t made_at_ms) {
    auto* s = static_cast<bounded_stream*>(bson_malloc0(sizeof(bounded_stream)));
    s->vtable.type = bounded_stream_type;
    s->vtable.destroy = bounded_destroy;
    s->vtable.failed = bounded_failed;
    s->vtable.close = bounded_close;
    s->vtable.flush = bounded_flush;
    s->vtable.writev = bounded_writev;
    s->vtable.readv = bounded_readv;
    s->vtable.setsockopt = bounded_setsockopt;
    s->vtable.check_closed = bounded_check_closed;
    s->vtable.poll = bounded_poll;
    s->vtable.timed_out = bounded_timed_out;
    s->vtable.should_retry = bounded_should_retry;
    s->socket = socket;
    s->links = links;
    s->made_at_ms = made_at_ms;
    return &s->vtable;
}

void set_stopped_error(bson_error_t* error, const char* host) {
    bson_set_error(error, MONGOC_ERROR_STREAM, MONGOC_ERROR_STREAM_CONNECT, "Connecting to %s was %s", host,
                   stop_state == &diag_state::backend_cancelled ? "cancelled" : "ended by the query time-out");
}

// Builds a link as libmongoc's own initiator does (TCP, TLS when the client
// has it, a read buffer), with the bounded socket at its bottom. The
// connect and the TLS handshake are bounded by the URI's connect time-out
// and by the statement's time left, though never below the set-up's grace:
// a statement already stopped still lets the link be made (see
// setup_grace_ms).
mongoc_stream_t* bounded_initiator(const mongoc_uri_t* uri, const mongoc_host_list_t* host, void* context,
                                   bson_error_t* error) {
    auto* links = static_cast<kdx_link_options*>(context);
    stop_state = nullptr;
    const int64_t made_at = tv_monotonic_ms();
    int32_t connect_ms = mongoc_uri_get_option_as_int32(uri, MONGOC_URI_CONNECTTIMEOUTMS, library_connect_timeout_ms);
    if (connect_ms <= 0) connect_ms = library_connect_timeout_ms;
    if (const int64_t left = tv_timeout_left_ms(tv_timeout_current()); left > 0)
        connect_ms = static_cast<int32_t>(std::min<int64_t>(connect_ms, std::max(left, setup_grace_ms)));
    mongoc_stream_t* socket = mongoc_client_connect_tcp(connect_ms, host, error);
    if (!socket) {
        note_unanswered(links);
        return nullptr;
    }
    mongoc_stream_t* stream = bounded_new(socket, links, made_at);
    if (links && links->tls_on) {
        mongoc_ssl_opt_t options = links->tls;
        mongoc_stream_t* tls = mongoc_stream_tls_new_with_hostname(stream, host->host, &options, 1);
        if (!tls) {
            mongoc_stream_destroy(stream);
            bson_set_error(error, MONGOC_ERROR_STREAM, MONGOC_ERROR_STREAM_SOCKET, "Failed initialize TLS state.");
            return nullptr;
        }
        self(stream)->in_setup = true;
        if (!mongoc_stream_tls_handshake_block(tls, host->host, connect_ms, error)) {
            mongoc_stream_destroy(tls);
            if (stop_state) set_stopped_error(error, host->host_and_port);
            return nullptr;
        }
        self(stream)->in_setup = false;
        stream = tls;
    }
    return mongoc_stream_buffered_new(stream, read_buffer_size);
}

} // namespace

void kdx_link_options_init(kdx_link_options* links, const mongoc_ssl_opt_t* tls) {
    links->tls_on = false;
    links->tls = mongoc_ssl_opt_t{};
    std::fill(std::begin(links->tls_internal), std::end(links->tls_internal), 0);
    links->unanswered_at_ms.store(0);
    if (!tls) return;
    links->tls_on = true;
    links->tls = *tls;
    // The library's own options beyond the public ones (revocation and
    // OCSP checks off), all off as a URI without them gives them.
    links->tls.internal = links->tls_internal;
}

void kdx_bound_streams(mongoc_client_t* client, const kdx_link_options* links) {
    mongoc_client_set_stream_initiator(client, bounded_initiator, const_cast<kdx_link_options*>(links));
}

std::string kdx_unreachable_note(const kdx_link_options* links) {
    const int64_t at = links ? links->unanswered_at_ms.load() : 0;
    if (at == 0) return {};
    const int64_t wait = at + kdx_server_retry_wait_ms - tv_monotonic_ms();
    if (wait <= 0) return {};
    char text[256];
    std::snprintf(text, sizeof text,
                  " (the server did not answer this connection's last try to reach it; the next try is made in "
                  "%.1f s, and calls fail at once until then)",
                  static_cast<double>(wait) / 1000.0);
    return text;
}

const DiagState* kdx_stream_stop_state() {
    // A cancel that came while the link failed for another reason is still
    // what the application asked for, and what it is told.
    if (cancel_asked()) {
        tv_timeout_top(tv_timeout_current())->cancel_requested.store(0);
        return &diag_state::backend_cancelled;
    }
    // The time-out of an earlier statement of this thread is not this one's.
    if (stop_state == &diag_state::backend_timeout && !deadline_passed()) return nullptr;
    return stop_state;
}
