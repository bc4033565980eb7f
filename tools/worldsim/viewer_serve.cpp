#include "tools/worldsim/viewer_serve.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "worldlink/wire/wire.h"

using Clock = std::chrono::steady_clock;

namespace {

// A connection between requests: `left` more may come on it.
struct Link {
    int socket;
    int left;
};

// A connection the poller watches until its next request comes, or until.
struct Resting {
    Link link;
    Clock::time_point until;
};

}  // namespace

struct SimServe {
    SimHttp* http;
    SimServeLimits limits;
    int listener = -1;
    int stop_fd = -1;  // an eventfd, readable once stopping
    int wake_fd = -1;  // an eventfd that tells the poller of connections handed back
    std::atomic<bool> stopping{false};
    std::mutex lock;
    std::condition_variable ready;
    std::deque<Link> queue;        // a request has come on each
    std::vector<Link> handed_back;  // answered, waiting to rest
    std::thread poller;
    std::vector<std::thread> workers;
};

namespace {

constexpr int ACCEPT_PAUSE_MS = 100;
constexpr int ACCEPTS_PER_WAKE = 64;
constexpr int REFUSED_READS = 16;

// Where the handler that a worker runs leaves what keeps its connection.
thread_local std::function<void(int)>* keeper = nullptr;

// Up to timeout_ms for `events` on the socket; false on timeout, error or stop.
bool wait_for(const SimServe* serve, int socket, short events, int timeout_ms) {
    pollfd watch[2] = {{socket, events, 0}, {serve->stop_fd, POLLIN, 0}};
    int ready = 0;
    do ready = poll(watch, 2, timeout_ms);
    while (ready < 0 && errno == EINTR);
    return ready > 0 && watch[1].revents == 0;
}

void address_of(int socket, bool peer, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    sockaddr* raw = reinterpret_cast<sockaddr*>(&address);
    if ((peer ? getpeername(socket, raw, &length) : getsockname(socket, raw, &length)) != 0) return;
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (getnameinfo(raw, length, host, sizeof host, service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return;
    }
    ip = host;
    port = std::atoi(service);
}

// An accepted connection as httplib reads and writes it: reads come from a
// buffer filled a block at a time, and every wait ends at the stop.
class SocketStream : public httplib::Stream {
public:
    SocketStream(const SimServe* serve, int socket) : serve_(serve), socket_(socket) {}

    bool buffered() const { return next_ < filled_; }
    bool is_readable() const override {
        return buffered() || wait_for(serve_, socket_, POLLIN, serve_->http->read_ms());
    }
    bool is_writable() const override { return wait_for(serve_, socket_, POLLOUT, serve_->http->write_ms()); }

    ssize_t read(char* ptr, size_t size) override {
        if (!buffered()) {
            if (!is_readable()) return -1;
            ssize_t got = 0;
            do got = recv(socket_, block_, sizeof block_, MSG_DONTWAIT);
            while (got < 0 && errno == EINTR);
            if (got <= 0) return got;
            next_ = 0;
            filled_ = static_cast<size_t>(got);
        }
        size_t count = std::min(size, filled_ - next_);
        std::memcpy(ptr, block_ + next_, count);
        next_ += count;
        return static_cast<ssize_t>(count);
    }

    // All of it or -1: httplib sends an answer's head in one call and does
    // not look at what was taken. Each wait for room is the write timeout.
    ssize_t write(const char* ptr, size_t size) override {
        for (size_t done = 0; done < size;) {
            if (!is_writable()) return -1;
            ssize_t sent = send(socket_, ptr + done, size - done, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (sent > 0) done += static_cast<size_t>(sent);
            if (sent < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        }
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(socket_, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(socket_, false, ip, port); }
    socket_t socket() const override { return socket_; }

private:
    const SimServe* serve_;
    int socket_;
    char block_[4096];
    size_t next_ = 0;
    size_t filled_ = 0;
};

void close_connection(int socket) {
    shutdown(socket, SHUT_RDWR);
    close(socket);
}

void notify_fd(int fd) {
    uint64_t one = 1;
    if (fd >= 0 && ::write(fd, &one, sizeof one) < 0) std::perror("worldsim: viewer wake-up");
}

// Answers the requests that have come, as httplib's keep-alive would; a
// connection gone quiet goes back to the poller rather than hold a worker.
// A handler may keep the connection instead.
void serve_connection(SimServe* serve, Link link) {
    SocketStream stream(serve, link.socket);
    std::function<void(int)> take;
    keeper = &take;
    bool rest = false;
    while (link.left > 0 && !serve->stopping.load()) {
        bool closed = false;
        bool more = serve->http->answer(stream, link.left == 1, &closed);
        --link.left;
        if (take || !more || closed) break;
        if (!stream.buffered()) {
            rest = link.left > 0;
            break;
        }
    }
    keeper = nullptr;
    if (take) {
        take(link.socket);
    } else if (rest) {
        {
            std::lock_guard<std::mutex> guard(serve->lock);
            serve->handed_back.push_back(link);
        }
        notify_fd(serve->wake_fd);
    } else {
        close_connection(link.socket);
    }
}

void work(SimServe* serve) {
    for (;;) {
        Link link{};
        {
            std::unique_lock<std::mutex> guard(serve->lock);
            serve->ready.wait(guard, [serve] { return serve->stopping.load() || !serve->queue.empty(); });
            if (serve->stopping.load()) return;
            link = serve->queue.front();
            serve->queue.pop_front();
        }
        serve_connection(serve, link);
    }
}

// The busy answer, then the close. Input left unread would make the close a
// reset, which can overtake the answer, so what has come is read first.
void refuse(const SimServe* serve, int socket) {
    const std::string& busy = serve->limits.busy;
    ssize_t sent = send(socket, busy.data(), busy.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    (void)sent;
    shutdown(socket, SHUT_WR);
    char scratch[4096];
    for (int i = 0; i < REFUSED_READS && recv(socket, scratch, sizeof scratch, MSG_DONTWAIT) > 0; ++i) {
    }
    close(socket);
}

void queue_connection(SimServe* serve, Link link) {
    {
        std::lock_guard<std::mutex> guard(serve->lock);
        if (serve->queue.size() < serve->limits.queued) {
            serve->queue.push_back(link);
            serve->ready.notify_one();
            return;
        }
    }
    refuse(serve, link.socket);
}

// The poller's state between its waits.
struct Poller {
    std::vector<Resting> resting;
    Clock::time_point paused_until;  // accepting rests until then
    bool said = false;               // stderr has been told why accepting rests
};

void rest(SimServe* serve, Poller* poller, Link link, Clock::time_point now) {
    if (poller->resting.size() >= serve->limits.resting) {
        refuse(serve, link.socket);
        return;
    }
    poller->resting.push_back({link, now + std::chrono::milliseconds(serve->http->keep_alive_ms())});
}

void accept_connections(SimServe* serve, Poller* poller, Clock::time_point now) {
    for (int i = 0; i < ACCEPTS_PER_WAKE; ++i) {
        int socket = accept4(serve->listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket >= 0) {
            rest(serve, poller, {socket, serve->http->keep_alive_requests()}, now);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        // Out of descriptors (or memory) the next accept fails at once too.
        if (!poller->said) {
            const char* words = worldlink::socket_error_words(worldlink::socket_error_number(errno));
            std::fprintf(stderr, "worldsim: the viewer cannot accept a connection (%s); new connections wait until "
                         "some close\n", words ? words : std::strerror(errno));
            poller->said = true;
        }
        poller->paused_until = now + std::chrono::milliseconds(ACCEPT_PAUSE_MS);
        return;
    }
}

// Watches the listener and every resting connection: one whose next request
// comes is queued, one that stays quiet past its time is closed.
void poll_connections(SimServe* serve) {
    Poller poller;
    std::vector<pollfd> watch;
    while (!serve->stopping.load()) {
        Clock::time_point now = Clock::now();
        const bool paused = now < poller.paused_until;
        Clock::time_point until = paused ? poller.paused_until : Clock::time_point::max();
        watch = {{serve->stop_fd, POLLIN, 0}, {serve->wake_fd, POLLIN, 0}, {paused ? -1 : serve->listener, POLLIN, 0}};
        for (const Resting& resting : poller.resting) {
            watch.push_back({resting.link.socket, POLLIN, 0});
            until = std::min(until, resting.until);
        }
        int timeout = -1;
        if (until != Clock::time_point::max()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
            timeout = static_cast<int>(std::clamp<long long>(left, 0, 60000));
        }
        if (poll(watch.data(), watch.size(), timeout) < 0) {
            // Out of memory for the wait itself: rest as an accept would.
            if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(ACCEPT_PAUSE_MS));
            continue;
        }
        if (watch[0].revents != 0) break;
        now = Clock::now();
        std::vector<Resting> still;
        for (size_t i = 0; i < poller.resting.size(); ++i) {
            const Resting& resting = poller.resting[i];
            if (watch[i + 3].revents != 0) {
                queue_connection(serve, resting.link);
            } else if (now >= resting.until) {
                close_connection(resting.link.socket);
            } else {
                still.push_back(resting);
            }
        }
        poller.resting.swap(still);
        if (watch[1].revents != 0) {
            uint64_t count = 0;
            if (read(serve->wake_fd, &count, sizeof count) < 0) count = 0;
            std::vector<Link> back;
            {
                std::lock_guard<std::mutex> guard(serve->lock);
                back.swap(serve->handed_back);
            }
            for (const Link& link : back) rest(serve, &poller, link, now);
        }
        if (watch[2].revents != 0) accept_connections(serve, &poller, now);
    }
    for (const Resting& resting : poller.resting) close_connection(resting.link.socket);
}

}  // namespace

SimServe* sim_serve_start(SimHttp* http, SimServeLimits limits, std::string* error) {
    auto serve = std::make_unique<SimServe>();
    serve->http = http;
    serve->limits = std::move(limits);
    serve->listener = http->take_listener();
    serve->stop_fd = eventfd(0, EFD_CLOEXEC);
    serve->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // httplib listens with a backlog of 5, too few for a page and its streams
    // opening at once.
    if (serve->listener < 0 || serve->stop_fd < 0 || serve->wake_fd < 0 || listen(serve->listener, SOMAXCONN) != 0 ||
        fcntl(serve->listener, F_SETFL, O_NONBLOCK) != 0) {
        *error = "worldsim: cannot start the viewer's threads";
        sim_serve_stop(serve.release());
        return nullptr;
    }
    SimServe* raw = serve.get();
    raw->poller = std::thread([raw] { poll_connections(raw); });
    for (int i = 0; i < raw->limits.workers; ++i) raw->workers.emplace_back([raw] { work(raw); });
    return serve.release();
}

void sim_serve_stop(SimServe* serve) {
    std::unique_ptr<SimServe> owned(serve);
    if (!owned) return;
    {
        std::lock_guard<std::mutex> guard(owned->lock);
        owned->stopping.store(true);
    }
    owned->ready.notify_all();
    notify_fd(owned->stop_fd);
    if (owned->poller.joinable()) owned->poller.join();
    for (std::thread& worker : owned->workers) worker.join();
    for (const Link& link : owned->queue) close_connection(link.socket);
    for (const Link& link : owned->handed_back) close_connection(link.socket);
    for (int fd : {owned->listener, owned->stop_fd, owned->wake_fd}) {
        if (fd >= 0) close(fd);
    }
}

bool sim_serve_keep(std::function<void(int socket)> take) {
    if (keeper == nullptr) return false;
    *keeper = std::move(take);
    return true;
}
