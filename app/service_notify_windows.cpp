// Windows has no notify socket: a service there talks to the service control
// manager instead, which Skyflit does not run under.
#include "app/service_notify.h"

#include <windows.h>

bool SendServiceNotice(const std::string&, const std::string&) {
    return false;
}

uint64_t MonotonicMicroseconds() {
    return static_cast<uint64_t>(GetTickCount64()) * 1000u;
}

long OwnProcessId() {
    return static_cast<long>(GetCurrentProcessId());
}
