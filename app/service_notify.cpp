/*
 * Builds notify-protocol messages from the program's state changes: the constructor reads
 * NOTIFY_SOCKET and the watchdog variables once, each public call assembles newline-separated
 * assignments, and Send passes them on only when a socket was named. Alive compares the steady
 * clock with lastAlive, which starts at construction.
 */
#include "app/service_notify.h"

#include <cstdlib>
#include <string_view>

namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A whole positive decimal number, or 0.
uint64_t PositiveNumber(std::string_view text) {
    uint64_t value = 0;
    // At most 18 digits keep the value below 10^18, so it cannot overflow; longer text reads as 0.
    if (text.empty() || text.size() > 18) {
        return 0;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return 0;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

// A status goes on one line: a line break would start another assignment.
std::string OneLine(const std::string& text) {
    std::string line = text;
    for (char& c : line) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return line;
}

}  // namespace

ServiceNotifier::ServiceNotifier() : socketName(Environment("NOTIFY_SOCKET")) {
    const uint64_t watchdogUs = PositiveNumber(Environment("WATCHDOG_USEC"));
    const std::string pid = Environment("WATCHDOG_PID");
    // No WATCHDOG_PID means the watchdog is ours; a set one must equal our id.
    const bool ours = pid.empty() || PositiveNumber(pid) == static_cast<uint64_t>(OwnProcessId());
    if (Wanted() && ours && watchdogUs > 0) {
        // WATCHDOG_USEC=30000000 gives a ping at most every 15 s.
        watchdogHalf = std::chrono::microseconds(watchdogUs / 2);
    }
    lastAlive = Clock::now();
}

void ServiceNotifier::Ready(const std::string& status) {
    std::string text = "READY=1\nSTATUS=";
    text += OneLine(status);
    Send(text);
}

void ServiceNotifier::Status(const std::string& status) {
    std::string text = "STATUS=";
    text += OneLine(status);
    Send(text);
}

void ServiceNotifier::Reloading() {
    std::string text = "RELOADING=1\nMONOTONIC_USEC=";
    text += std::to_string(MonotonicMicroseconds());
    Send(text);
}

void ServiceNotifier::Stopping() {
    Send("STOPPING=1");
}

void ServiceNotifier::Alive() {
    if (watchdogHalf == Clock::duration::zero()) {
        return;
    }
    const Clock::time_point now = Clock::now();
    // Calls closer together than the half period send nothing and leave lastAlive as it was.
    if (now - lastAlive >= watchdogHalf) {
        lastAlive = now;
        Send("WATCHDOG=1");
    }
}

void ServiceNotifier::Send(const std::string& text) {
    if (Wanted()) {
        // A manager that is gone or busy costs the notice, not the flock.
        SendServiceNotice(socketName, text);
    }
}
