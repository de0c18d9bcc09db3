// A TCP proxy on the loopback interface between the driver and a test
// server, which a test tells, from any thread, how to treat the traffic:
// pass it, stall it (sockets kept open, nothing forwarded), trickle it (a
// few bytes per interval), reset a connection part-way through the next
// request or reply, or take new connections without answering them or
// refuse them. Bounded: a fixed number of connections (others are closed
// as they come), one forwarding thread each, a fixed buffer per direction,
// and a lifetime after which every connection is closed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tv::testing {

class FaultProxy {
public:
    enum class Mode {
        pass,    // forward everything
        stall,   // forward nothing, keep every socket open
        trickle, // forward trickle_bytes per trickle_interval in each direction
    };
    enum class NewConnections {
        accept, // forwarded to the server
        silent, // taken and held open, never answered nor forwarded
        refuse, // closed at once
    };
    enum class Direction { request, reply };

    // Listens on 127.0.0.1 (a free port) and forwards to 127.0.0.1:target_port.
    explicit FaultProxy(int target_port, std::chrono::seconds lifetime = std::chrono::seconds(300));
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    bool started() const { return listener_ >= 0; }
    int port() const { return port_; }

    void set_mode(Mode mode);
    void set_trickle(std::size_t bytes, std::chrono::milliseconds interval);
    void set_new_connections(NewConnections how);
    // The next data in that direction on any connection: `forwarded` bytes
    // of it go through, then that connection is reset (both sockets closed
    // with RST). Once. With `request_holding`, the data cut is that of the
    // request (the skip+1-th) whose bytes, as one read gets them, hold it,
    // or of the first reply after that request on its connection.
    void reset_next(Direction direction, std::size_t forwarded, const std::string& request_holding = {}, int skip = 0);
    // Drops an armed reset that has not happened.
    void disarm();
    // Whether the armed reset has happened.
    bool reset_done() const { return reset_done_; }
    // Resets every open connection now.
    void reset_all();
    // Connections taken since the start (including refused ones).
    int accepted() const { return accepted_; }

    static constexpr int max_connections = 16;
    static constexpr std::size_t buffer_size = 64 * 1024;

private:
    struct Link;
    void accept_loop();
    void forward(Link* link);
    // Whether a direction whose next trickle is due then may be read now.
    bool may_read(std::chrono::steady_clock::time_point next_trickle) const;
    // How many bytes may go now in one direction of a link, 0 to wait.
    std::size_t allowance(std::size_t wanted, std::chrono::steady_clock::time_point* next_trickle);

    int target_port_;
    int listener_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1}; // written to end the threads' waits
    std::chrono::steady_clock::time_point end_;

    mutable std::mutex mutex_;
    Mode mode_ = Mode::pass;
    NewConnections new_connections_ = NewConnections::accept;
    std::size_t trickle_bytes_ = 1;
    std::chrono::milliseconds trickle_interval_{100};
    bool reset_armed_ = false;
    Direction reset_direction_ = Direction::reply;
    std::size_t reset_forwarded_ = 0;
    std::string reset_pattern_;
    int reset_skip_ = 0;
    std::atomic<bool> reset_done_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::atomic<unsigned> reset_generation_{0}; // reset_all: links older than it close
    std::vector<Link*> links_;
    std::thread acceptor_;
};

} // namespace tv::testing
