#include "tools/worldsim/accept_hold.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

// How long a plug may take to be queued; a loopback handshake takes far less.
constexpr int PROBE_MS = 200;
constexpr int MOST_PLUGS = 8;

void watch(int epoll, int listener, uint64_t id, uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = id;
    epoll_ctl(epoll, EPOLL_CTL_MOD, listener, &event);
}

// A connect to the listener; true once it completed, so it holds a place in
// the queue. One that does not complete in time means the queue is full.
bool plug(const sockaddr_in& address, std::vector<int>* plugs) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    plugs->push_back(fd);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
    if (errno != EINPROGRESS) return false;
    pollfd ready{fd, POLLOUT, 0};
    if (poll(&ready, 1, PROBE_MS) != 1) return false;
    int error = 0;
    socklen_t size = sizeof error;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

}  // namespace

void sim_listener_hold(int epoll, int listener, uint64_t id, std::vector<int>* plugs) {
    watch(epoll, listener, id, 0);
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (listen(listener, 0) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) return;
    if (address.sin_addr.s_addr == htonl(INADDR_ANY)) address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int queued = 0;
    while (queued < MOST_PLUGS && plug(address, plugs)) ++queued;
}

void sim_listener_release(int epoll, int listener, uint64_t id, std::vector<int>* plugs) {
    // The plugs still queued are accepted like any client and end at once.
    for (int fd : *plugs) close(fd);
    plugs->clear();
    listen(listener, SOMAXCONN);
    watch(epoll, listener, id, EPOLLIN);
}
