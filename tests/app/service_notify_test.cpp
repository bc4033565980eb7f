// Notices to a service manager, read back from a socket of the test's own:
// which sockets are reached, and when a watchdog is asked for.
#include "app/service_notify.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

namespace {

// Binds a Unix datagram socket that receives the notices; its name, with a leading '@' for the
// abstract namespace, is the value given to NOTIFY_SOCKET.
struct Manager {
    explicit Manager(bool abstract) {
        name = abstract ? "@" : "/tmp/";
        name += "skyflit-notify-test-" + std::to_string(getpid());
        socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.data(), name.size());
        // An abstract address begins with a NUL byte, so the '@' copied into the address is
        // overwritten here while the name keeps it for NOTIFY_SOCKET.
        if (abstract) address.sun_path[0] = '\0';
        unlink(name.c_str());
        // A path counts its terminating NUL; an abstract name is delimited by length alone, so it
        // gets no extra byte: "@skyflit-notify-test-42" gives offsetof plus 23.
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + (abstract ? 0 : 1));
        bound = bind(socket, reinterpret_cast<sockaddr*>(&address), length) == 0;
    }
    ~Manager() {
        close(socket);
        // Only a path name leaves a file behind to remove.
        if (name.front() == '/') unlink(name.c_str());
    }
    // The next notice within timeout_ms, or "".
    std::string Next(int timeout_ms) {
        pollfd ready{socket, POLLIN, 0};
        // Anything but exactly one ready descriptor, whether a timeout or an error, reads as no
        // notice.
        if (poll(&ready, 1, timeout_ms) != 1) return "";
        char text[512];
        // Each recv takes one whole datagram, so one call returns one notice of up to 512 bytes.
        const ssize_t size = recv(socket, text, sizeof text, 0);
        return size > 0 ? std::string(text, static_cast<size_t>(size)) : "";
    }

    std::string name;
    int socket = -1;
    bool bound = false;
};

struct Case {
    const char* what;
    bool abstract;
    const char* watchdogUsec;  // null: unset
    bool watchdogPidOurs;      // else another process's
    bool alive;                // a sign of life is asked for
};

// The last field says whether WATCHDOG=1 should arrive: only with a numeric period and our own
// pid.
const Case CASES[] = {
    {"a path, no watchdog", false, nullptr, true, false},
    {"an abstract name with a watchdog", true, "2", true, true},
    {"a watchdog for another process", true, "2", false, false},
    {"a watchdog period that is no number", false, "soon", true, false},
};

class ServiceNotices : public ::testing::TestWithParam<Case> {
protected:
    void TearDown() override {
        unsetenv("NOTIFY_SOCKET");
        unsetenv("WATCHDOG_USEC");
        unsetenv("WATCHDOG_PID");
    }
};

TEST_P(ServiceNotices, ReachTheSocketNamed) {
    const Case& c = GetParam();
    Manager manager(c.abstract);
    ASSERT_TRUE(manager.bound) << manager.name;
    setenv("NOTIFY_SOCKET", manager.name.c_str(), 1);
    if (c.watchdogUsec) setenv("WATCHDOG_USEC", c.watchdogUsec, 1);
    // WATCHDOG_PID is set in every case; getpid() + 1 names a different process.
    setenv("WATCHDOG_PID", std::to_string(c.watchdogPidOurs ? getpid() : getpid() + 1).c_str(), 1);
    ServiceNotifier notifier;
    ASSERT_TRUE(notifier.Wanted());

    notifier.Ready("3 of 3 birds\nin the world.");
    EXPECT_EQ(manager.Next(5000), "READY=1\nSTATUS=3 of 3 birds in the world.") << "one line per status";
    notifier.Stopping();
    EXPECT_EQ(manager.Next(5000), "STOPPING=1");
    // With a period of 2 microseconds a sign of life is due at once; without
    // a watchdog none comes however often the loop looks.
    bool alive = false;
    // Expected signs of life get 5 seconds; in the cases that expect none, looping stops after 100
    // ms.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(c.alive ? 5000 : 100);
    while (!alive && std::chrono::steady_clock::now() < until) {
        notifier.Alive();
        // A zero timeout only checks what has already arrived, so the loop keeps asking Alive().
        alive = manager.Next(0) == "WATCHDOG=1";
    }
    EXPECT_EQ(alive, c.alive);
}

INSTANTIATE_TEST_SUITE_P(Sockets, ServiceNotices, ::testing::ValuesIn(CASES));

TEST(ServiceNotices, NothingIsSentWithoutASocket) {
    unsetenv("NOTIFY_SOCKET");
    ServiceNotifier notifier;
    EXPECT_FALSE(notifier.Wanted());
    EXPECT_FALSE(SendServiceNotice("", "READY=1"));
    EXPECT_FALSE(SendServiceNotice("relative/name", "READY=1")) << "neither a path nor an abstract name";
    // 201 bytes does not fit in sun_path.
    EXPECT_FALSE(SendServiceNotice("/" + std::string(200, 'x'), "READY=1")) << "too long for an address";
}

}  // namespace
