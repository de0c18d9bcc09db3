/*
 * Relays TCP traffic between clients and one local port while a test changes the treatment from
 * another thread. One thread accepts connections and gives each a Link with a forwarding thread,
 * which polls both sockets, asks how much may pass, reads it, checks for an armed reset and writes
 * it on. Settings shared between threads are guarded by the mutex or atomic, while the list of
 * links belongs to the accepting thread until the destructor has joined it. Waits are short or
 * ended by a pipe, so changes and shutdown are noticed soon.
 */
#include "fault_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace tv::testing {

namespace {

constexpr int poll_slice_ms = 20; // how soon a wait sees a new mode, a reset or the end

// Lingering switched on with a time of zero makes close() send RST instead of the usual FIN, so
// the peer sees a broken connection and not an orderly end.
void close_with_reset(int fd) {
    if (fd < 0) return;
    linger abort{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close(fd);
}

// Writes all of data; false when the peer is gone.
bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error; otherwise SIGPIPE could end
        // the whole test process. A send may take only part of the data, hence the loop.
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

} // namespace

// Owned through links_ and deleted only after its thread is joined, either by the accept loop once
// done is set or by the destructor.
struct FaultProxy::Link {
    int client = -1;
    int server = -1; // -1: a connection taken without answer
    unsigned generation = 0;
    std::atomic<bool> done{false};
    std::thread thread;
};

// Any failure returns with listener_ still -1, so started() is false and no thread runs. Binding
// to port 0 lets the system choose a free port, which getsockname then reads back.
FaultProxy::FaultProxy(int target_port, std::chrono::seconds lifetime)
    : target_port_(target_port), end_(std::chrono::steady_clock::now() + lifetime) {
    if (pipe2(wake_, O_CLOEXEC) != 0) return;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, max_connections) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return;
    }
    port_ = ntohs(address.sin_port);
    listener_ = fd;
    acceptor_ = std::thread([this] { accept_loop(); });
}

FaultProxy::~FaultProxy() {
    stopping_ = true;
    // The byte is never read, so the pipe stays readable and this single write wakes every thread
    // that polls it.
    if (wake_[1] >= 0) (void)!write(wake_[1], "x", 1);
    // The acceptor is joined first because it adds to and erases from links_, which the loop below
    // walks without a lock.
    if (acceptor_.joinable()) acceptor_.join();
    for (Link* link : links_) {
        if (link->thread.joinable()) link->thread.join();
        delete link;
    }
    if (listener_ >= 0) close(listener_);
    for (int fd : wake_)
        if (fd >= 0) close(fd);
}

void FaultProxy::set_mode(Mode mode) {
    std::lock_guard lock(mutex_);
    mode_ = mode;
}

void FaultProxy::set_trickle(std::size_t bytes, std::chrono::milliseconds interval) {
    std::lock_guard lock(mutex_);
    // At least one byte, since an allowance of 0 means "wait" and a trickle of 0 would never move.
    trickle_bytes_ = std::clamp<std::size_t>(bytes, 1, buffer_size);
    trickle_interval_ = std::max(interval, std::chrono::milliseconds(1));
}

void FaultProxy::set_new_connections(NewConnections how) {
    std::lock_guard lock(mutex_);
    new_connections_ = how;
}

// Arming again replaces an earlier reset that is still waiting and clears reset_done().
void FaultProxy::reset_next(Direction direction, std::size_t forwarded, const std::string& request_holding, int skip) {
    std::lock_guard lock(mutex_);
    reset_armed_ = true;
    reset_done_ = false;
    reset_direction_ = direction;
    reset_forwarded_ = forwarded;
    reset_pattern_ = request_holding;
    reset_skip_ = skip;
}

void FaultProxy::disarm() {
    std::lock_guard lock(mutex_);
    reset_armed_ = false;
}

// Each link compares the generation it was created with to this counter on every turn of its loop,
// so open links see the change within about one poll slice; later ones start with the new number.
void FaultProxy::reset_all() { ++reset_generation_; }

void FaultProxy::accept_loop() {
    while (!stopping_ && std::chrono::steady_clock::now() < end_) {
        pollfd waits[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(waits, 2, 50) <= 0 || !(waits[0].revents & POLLIN)) continue;
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        ++accepted_;
        // Finished links are reaped, so that the live ones stay within the bound.
        links_.erase(std::remove_if(links_.begin(), links_.end(),
                                    [](Link* link) {
                                        if (!link->done) return false;
                                        link->thread.join();
                                        delete link;
                                        return true;
                                    }),
                     links_.end());
        NewConnections how;
        {
            std::lock_guard lock(mutex_);
            // Copied under the lock, so that the mutex is not held during the connect below.
            how = new_connections_;
        }
        if (how == NewConnections::refuse || links_.size() >= max_connections) {
            close_with_reset(client);
            continue;
        }
        auto* link = new Link;
        link->client = client;
        link->generation = reset_generation_;
        // A silent connection skips this block and keeps server at -1, which forward() takes as
        // the sign to hold it only.
        if (how == NewConnections::accept) {
            const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address = loopback(target_port_);
            if (server < 0 || connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                if (server >= 0) close(server);
                close_with_reset(client);
                delete link;
                continue;
            }
            // A peer that stops reading ends its link rather than holding
            // the forwarding thread in a write.
            const int on = 1;
            const timeval write_limit{5, 0};
            for (const int fd : {client, server}) {
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &write_limit, sizeof write_limit);
            }
            link->server = server;
        }
        links_.push_back(link);
        link->thread = std::thread([this, link] { forward(link); });
    }
}

bool FaultProxy::may_read(std::chrono::steady_clock::time_point next_trickle) const {
    std::lock_guard lock(mutex_);
    // While stalled, or between trickles, the socket is left out of the poll; otherwise waiting
    // data would make poll return at once and the loop would spin.
    return mode_ == Mode::pass || (mode_ == Mode::trickle && std::chrono::steady_clock::now() >= next_trickle);
}

// Checks the mode again, as it may have changed since the poll, and for a trickle also books the
// next time. With 10 bytes per 100 ms, a call at 0 ms gives 10, one at 50 ms gives 0 and one at
// 100 ms gives 10 again.
std::size_t FaultProxy::allowance(std::size_t wanted, std::chrono::steady_clock::time_point* next_trickle) {
    std::lock_guard lock(mutex_);
    if (mode_ == Mode::stall) return 0;
    if (mode_ == Mode::pass) return std::min(wanted, buffer_size);
    const auto now = std::chrono::steady_clock::now();
    if (now < *next_trickle) return 0;
    *next_trickle = now + trickle_interval_;
    return std::min(wanted, trickle_bytes_);
}

void FaultProxy::forward(Link* link) {
    std::vector<char> buffer(buffer_size);
    std::chrono::steady_clock::time_point next_trickle[2] = {};
    const int from[2] = {link->client, link->server};
    const int to[2] = {link->server, link->client};
    bool open = link->server >= 0;
    bool reset = false;
    bool cut_next_reply = false; // the request a reset waits for went on this link
    // A connection taken without answer is only held.
    while (!stopping_ && std::chrono::steady_clock::now() < end_ && link->generation == reset_generation_ &&
           (open || link->server < 0)) {
        // poll ignores negative descriptors, so a direction stays out of the wait until its socket
        // is filled in.
        pollfd waits[3] = {{wake_[0], POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
        for (int d = 0; d < 2 && link->server >= 0; ++d)
            if (may_read(next_trickle[d])) waits[1 + d].fd = from[d];
        if (poll(waits, 3, poll_slice_ms) <= 0) continue;
        for (int d = 0; d < 2 && open; ++d) {
            if (!(waits[1 + d].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const std::size_t allowed = allowance(buffer_size, &next_trickle[d]);
            if (allowed == 0) continue;
            const ssize_t n = recv(from[d], buffer.data(), allowed, 0);
            // An end of stream or an error in one direction closes the whole link; half-closed
            // connections are not kept.
            if (n <= 0) {
                open = false;
                break;
            }
            std::size_t pass = static_cast<std::size_t>(n);
            {
                // Held over the whole decision, so that of several links only one can use up the
                // armed reset.
                std::lock_guard lock(mutex_);
                const Direction direction = d == 0 ? Direction::request : Direction::reply;
                bool cut = false;
                if (direction == Direction::reply && cut_next_reply) {
                    cut = true;
                } else if (reset_armed_ && reset_pattern_.empty()) {
                    // Data in the other direction passes and leaves the reset armed.
                    cut = reset_direction_ == direction;
                    reset_armed_ = !cut;
                } else if (reset_armed_ && direction == Direction::request &&
                           std::search(buffer.begin(), buffer.begin() + n, reset_pattern_.begin(),
                                       reset_pattern_.end()) != buffer.begin() + n &&
                           reset_skip_-- == 0) {
                    // The skip count goes down only on a read that holds the pattern: with skip 1
                    // the first match passes and the second gets here. If a reply is to be cut,
                    // the request goes through whole and this link remembers to cut its next
                    // reply.
                    reset_armed_ = false;
                    cut = reset_direction_ == Direction::request;
                    cut_next_reply = !cut;
                }
                if (cut) {
                    // With 10 bytes to forward and 300 read, 10 go on. A read shorter than the
                    // limit goes on whole, and the reset still follows.
                    pass = std::min(pass, reset_forwarded_);
                    reset = true;
                    // Told before the peers see the reset, so that a caller
                    // woken by it finds it done.
                    reset_done_ = true;
                }
            }
            if (!write_all(to[d], buffer.data(), pass) || reset) {
                open = false;
                break;
            }
        }
    }
    if (reset || link->generation != reset_generation_) {
        close_with_reset(link->client);
        close_with_reset(link->server);
    } else {
        close(link->client);
        if (link->server >= 0) close(link->server);
    }
    // Set last, so that the accept loop, which joins links marked done, hardly has to wait.
    link->done = true;
}

} // namespace tv::testing
