// The flock as the window logic knows it, for readers on other threads (the
// status page). The logic copies its state into a StatusBoard once a flight
// tick and at each change; a reader takes the latest copy. Nothing here calls
// the library, so a reader never touches the one thread's state.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct BirdStatus {
    std::string name;         // "Bird1"
    int x = 0;                // where it last told the world it is, in
    int y = 0;                // world units, as ATTR_MY_X, _Y and _Z
    int z = 0;
    int yaw = 0;              // ATTR_MY_YAW
    bool inWorld = false;     // false from its leaving being told to its return
    int lastReason = 0;       // why it last left; 0 when it never has
    int64_t inWorldMs = 0;    // since it last entered or came back; 0 when out
    int reconnects = 0;       // returns after a told leaving
};

// What the library counted since it started, over every instance.
struct LinkCounts {
    int64_t messagesSent = 0;
    int64_t messagesReceived = 0;
    int64_t bytesSent = 0;
    int64_t bytesReceived = 0;
    int64_t passes = 0;            // service passes run
    int64_t passMicroseconds = 0;  // their time, waits for input left out
};

struct FlockStatus {
    // "starting", "running", "reloading", "changes failed" or "stopping".
    std::string state = "starting";
    std::string world;
    int avatar = 0;
    std::string center;       // the centre text in force
    std::string flight;       // "hop" or "flock"
    int birdsConfigured = 0;  // BirdCount in force
    std::string lastStatus;   // the latest status-line text
    std::vector<BirdStatus> birds;
    int64_t logins = 0;       // birds logged in at the start
    int64_t reconnects = 0;   // returns over every bird
    std::map<int, int64_t> dropsByReason;  // told leavings by reason code
    LinkCounts links;
    int64_t upMs = 0;         // since the flock started flying; 0 before
};

// The latest FlockStatus; Publish and Latest may be called from any thread.
class StatusBoard {
public:
    void Publish(FlockStatus status) {
        std::lock_guard<std::mutex> guard(lock);
        latest = std::move(status);
    }
    FlockStatus Latest() const {
        std::lock_guard<std::mutex> guard(lock);
        return latest;
    }

private:
    mutable std::mutex lock;
    FlockStatus latest;
};
