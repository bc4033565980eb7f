// Telling a service manager how the program is doing, by systemd's notify
// protocol: when NOTIFY_SOCKET names a datagram socket, each notice is one
// datagram of newline-separated assignments ("READY=1\nSTATUS=..."). Without
// it every call does nothing. WATCHDOG_USEC asks for a sign of life at least
// that often (unless WATCHDOG_PID names another process); Alive sends one
// at half of it, so a stalled thread gets the service restarted.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class ServiceNotifier {
public:
    // Reads the environment once.
    ServiceNotifier();

    // The flock is up: READY=1 with its status.
    void Ready(const std::string& status);
    void Status(const std::string& status);
    // A reload of the settings begins; Ready ends it.
    void Reloading();
    void Stopping();
    // A sign of life, when half the watchdog's period has passed since the
    // last one.
    void Alive();

    bool Wanted() const { return !socketName.empty(); }

private:
    using Clock = std::chrono::steady_clock;
    void Send(const std::string& text);

    std::string socketName;
    Clock::duration watchdogHalf{};  // zero: no watchdog
    Clock::time_point lastAlive;
};

// One notice to the socket NOTIFY_SOCKET names: a path, or an abstract name
// after '@'. False when it could not be sent (service_notify_posix.cpp;
// Windows has no such manager and sends nothing).
bool SendServiceNotice(const std::string& socketName, const std::string& text);
// CLOCK_MONOTONIC in microseconds, as MONOTONIC_USEC takes it.
uint64_t MonotonicMicroseconds();
// This process's id.
long OwnProcessId();
