// Notices on POSIX: one datagram on an AF_UNIX socket, sent without waiting.
#include "app/service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

bool SendServiceNotice(const std::string& socketName, const std::string& text) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketName.empty()) {
        return false;
    }
    const bool abstract = socketName.front() == '@';
    // A name must leave room for a terminator in sun_path and be absolute or abstract; relative
    // paths are refused.
    if (socketName.size() >= sizeof address.sun_path || (socketName.front() != '/' && !abstract)) {
        return false;
    }
    std::memcpy(address.sun_path, socketName.data(), socketName.size());
    // A leading '@' stands for the abstract namespace, whose names begin with a zero byte.
    if (abstract) {
        address.sun_path[0] = '\0';
    }
    // An abstract name is exactly its bytes; a path ends at its terminator.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socketName.size() + (abstract ? 0 : 1));
    // Non-blocking, so a full manager queue fails the send instead of stalling.
    const int socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket < 0) {
        return false;
    }
    // MSG_NOSIGNAL keeps a vanished manager from raising SIGPIPE.
    const ssize_t sent = sendto(socket, text.data(), text.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&address), length);
    close(socket);
    return sent == static_cast<ssize_t>(text.size());
}

uint64_t MonotonicMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // tv_sec 2 and tv_nsec 1500000 give 2001500 microseconds.
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

long OwnProcessId() {
    return static_cast<long>(getpid());
}
