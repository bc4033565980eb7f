// A shaper sits between a client's socket and the Connection that serves
// it: the Connection's descriptor is turned into one end of a socket pair
// and the shaper moves the bytes between the pair's other end and the
// client's socket, each direction through a queue whose chunks carry the
// time they may leave. Latency, jitter, bandwidth, slicing, a reset after so
// many bytes and a black hole are all rules of that one queue.
//
// 1. Each queue holds at most SIM_SHAPER_QUEUE bytes, each chunk counted
//    with SIM_SHAPER_CHUNK_COST more for its keeping; a full queue stops the
//    reading of its source, so a black hole or a slow link back-pressures
//    the sender instead of growing.
// 2. A side's end of file is passed on once its queue has drained; a reset
//    closes both sides at once. Once the server's side has gone, the shaper
//    lives at most SIM_SHAPER_LINGER_MS more.
// 3. Times are clock_raw() milliseconds.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tools/worldsim/faults.h"

inline constexpr size_t SIM_SHAPER_QUEUE = 64 * 1024;
inline constexpr size_t SIM_SHAPER_CHUNK_COST = 64;
inline constexpr uint32_t SIM_SHAPER_LINGER_MS = 65000;
// The shaper's sockets are in the server's epoll under the client's id with
// one of these bits.
inline constexpr uint64_t SIM_SHAPER_OUTER = uint64_t{1} << 62;
inline constexpr uint64_t SIM_SHAPER_INNER = uint64_t{1} << 61;

struct SimChunk {
    uint32_t due;
    std::vector<uint8_t> bytes;
    size_t sent;
};

// One direction: SIM_UP reads the client's socket and writes the pair,
// SIM_DOWN the other way.
struct SimPipe {
    std::deque<SimChunk> queue;
    size_t queued;         // bytes held, and the cost of their chunks
    uint32_t last_due;     // no chunk leaves before the one ahead of it
    bool held;             // chunks read from now on wait until held_until
    uint32_t held_until;
    uint32_t slice_at;     // the next segment may leave then
    int64_t credit;        // bandwidth allowance in thousandths of a byte
    uint32_t credit_at;
    int64_t passed;        // bytes moved since the rules were set
    bool source_done;      // end of file or failure read from the source
    bool blocked;          // the sink took no more: waiting for it to drain
    bool shut;             // the end of file was passed on, or the sink failed
};

struct SimShaper {
    uint64_t id;  // the client's
    bool world;   // its scope: a world's link, or the universe's
    std::string world_name;
    int outer;    // the client's socket
    int inner;    // our end of the pair
    SimPipe pipe[2];
    SimWayFaults rules[2];
    std::mt19937 random;
    uint32_t interest[2];  // epoll events registered for outer, inner
    bool deaf[2];          // hung up: out of epoll, read and written without waiting
    bool reset;
    bool server_gone;
    uint32_t server_gone_at;
};

// Moves the client's socket `handle` behind a shaper: `handle` becomes the
// pair's end that the Connection keeps, registered in `epoll` under `id`
// with `events`. Null when the sockets could not be made; the link is then
// as it was.
std::unique_ptr<SimShaper> sim_shaper_attach(int epoll, int handle, uint64_t id, uint32_t events);
// New rules for both directions; the byte counts of reset-after start again.
void sim_shaper_rules(SimShaper* shaper, const SimFaults& faults, uint32_t now);
// Bytes the server writes from now on wait at least `ms` milliseconds.
void sim_shaper_hold_down(SimShaper* shaper, int64_t ms);
// An epoll event on one of its sockets.
void sim_shaper_event(SimShaper* shaper, int epoll, bool outer, uint32_t events);
// Moves what may move; false once the shaper has finished and closed its
// sockets.
bool sim_shaper_pump(SimShaper* shaper, int epoll, uint32_t now);
// Milliseconds until it next has something to do, or -1 when only its
// sockets can wake it.
int sim_shaper_wait(const SimShaper* shaper, uint32_t now);
// Closes its sockets at once.
void sim_shaper_close(SimShaper* shaper, int epoll);
