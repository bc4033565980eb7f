/*
 * Moves bytes between a client's socket (outer) and one end of a socket pair (inner) whose other
 * end the Connection holds, through one timed queue per direction. sim_shaper_attach swaps the
 * Connection's descriptor for the pair's end, and sim_shaper_rules sets the faults of both
 * directions and reseeds the jitter. sim_shaper_event records epoll readiness and hang-ups.
 * sim_shaper_pump fills both queues, then drains them under the rules, passes on ends of file and
 * closes everything on a reset, on both sides shut or when the linger runs out. sim_shaper_wait
 * gives the timeout for the next pump that no socket event would prompt.
 */
#include "tools/worldsim/shaper.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "worldlink/wire/wire.h"

using worldlink::clock_raw;
using worldlink::tick_elapsed;
using worldlink::tick_reached;

namespace {

constexpr size_t READ_CHUNK = 4096;
constexpr int READS_PER_PUMP = 16;  // READ_CHUNK each: one queue's worth
// The most bandwidth allowance a quiet link saves up, in milliseconds of it.
constexpr int64_t BURST_MS = 20;

// Indexes interest and deaf; OUTER is the client's socket.
enum End { OUTER = 0, INNER = 1 };

// SIM_UP reads the client's socket and writes the pair; SIM_DOWN the reverse.
int source(const SimShaper* s, int way) { return way == SIM_UP ? s->outer : s->inner; }
int sink(const SimShaper* s, int way) { return way == SIM_UP ? s->inner : s->outer; }
int source_end(int way) { return way == SIM_UP ? OUTER : INNER; }
int end_fd(const SimShaper* s, int end) { return end == OUTER ? s->outer : s->inner; }
uint64_t end_tag(const SimShaper* s, int end) { return s->id | (end == OUTER ? SIM_SHAPER_OUTER : SIM_SHAPER_INNER); }

bool would_block() { return errno == EAGAIN || errno == EWOULDBLOCK; }

// Thousandths of a byte.
int64_t burst(const SimWayFaults& rules) { return std::max<int64_t>(rules.bandwidth * BURST_MS / 1000, 1) * 1000; }

// The later of two wrapping clock values, by tick_reached.
uint32_t later(uint32_t a, uint32_t b) { return tick_reached(a, b) ? a : b; }

// The clock counts whole milliseconds, so a wait of `ms` ends one tick
// later than that: never sooner than asked, even from the end of a tick.
uint32_t after(uint32_t now, int64_t ms) { return ms == 0 ? now : now + static_cast<uint32_t>(ms) + 1; }
// Milliseconds left until `at`, or 0 once it has come.
int64_t until(uint32_t now, uint32_t at) { return tick_reached(now, at) ? 0 : int64_t{at - now}; }

// Latency plus a uniform jitter, never negative: latency 5 with jitter 10 may draw -10, giving 0.
int64_t delay(SimShaper* s, const SimWayFaults& rules) {
    int64_t ms = rules.latency_ms;
    if (rules.jitter_ms > 0) ms += std::uniform_int_distribution<int64_t>(-rules.jitter_ms, rules.jitter_ms)(s->random);
    return std::max<int64_t>(ms, 0);
}

// Credit gains `bandwidth` thousandths of a byte per millisecond, so bandwidth is bytes per
// second. At 50000, 3 ms add 150 bytes, capped at the 20 ms burst of 1000 bytes.
void refill(SimPipe* pipe, const SimWayFaults& rules, uint32_t now) {
    pipe->credit = std::min(pipe->credit + int64_t{tick_elapsed(now, pipe->credit_at)} * rules.bandwidth, burst(rules));
    pipe->credit_at = now;
}

// What cannot be delivered any more is dropped, as the network would.
void discard(SimPipe* pipe) {
    pipe->queue.clear();
    pipe->queued = 0;
    pipe->blocked = false;
    // Marking it shut stops drain and pass_end from touching the sink again.
    pipe->shut = true;
}

void fill(SimShaper* s, int way, uint32_t now) {
    SimPipe& pipe = s->pipe[way];
    for (int i = 0; i < READS_PER_PUMP && !pipe.source_done && pipe.queued < SIM_SHAPER_QUEUE; ++i) {
        uint8_t buffer[READ_CHUNK];
        const size_t room = SIM_SHAPER_QUEUE - pipe.queued;
        const ssize_t got = recv(source(s, way), buffer, std::min(READ_CHUNK, room), MSG_DONTWAIT);
        // An interrupted read is retried, but it still uses up one of the pump's reads.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && would_block()) return;
        if (got <= 0) {
            pipe.source_done = true;
            // A client that reset its link reads nothing more.
            if (got < 0 && way == SIM_UP) discard(&s->pipe[SIM_DOWN]);
            return;
        }
        // An empty queue forgets an old last_due, so a long-past time cannot hold back or reorder
        // the next chunk.
        if (pipe.queue.empty()) pipe.last_due = now;
        if (pipe.held && tick_reached(now, pipe.held_until)) pipe.held = false;
        // Due times never go backwards, so jitter cannot reorder bytes. With now 1000 and a delay
        // of 5, after gives 1006; a last_due of 1010 makes it 1010.
        uint32_t due = later(after(now, delay(s, s->rules[way])), pipe.last_due);
        if (pipe.held) due = later(due, pipe.held_until);
        pipe.last_due = due;
        pipe.queued += static_cast<size_t>(got);
        // Reads with the same due time share a chunk, so the chunk cost is paid once.
        if (!pipe.queue.empty() && pipe.queue.back().due == due) {
            std::vector<uint8_t>& tail = pipe.queue.back().bytes;
            tail.insert(tail.end(), buffer, buffer + got);
            continue;
        }
        pipe.queue.push_back({due, std::vector<uint8_t>(buffer, buffer + got), 0});
        pipe.queued += SIM_SHAPER_CHUNK_COST;
    }
}

// How many bytes of the head chunk may leave now.
size_t allowance(SimPipe* pipe, const SimWayFaults& rules, uint32_t now) {
    // Zero means wait: the head is not due yet, the slice delay is running, credit is below one
    // byte, or the reset count is reached. Credit 2500 allows 2 bytes.
    const SimChunk& head = pipe->queue.front();
    if (!tick_reached(now, head.due)) return 0;
    if (rules.slice > 0 && !tick_reached(now, pipe->slice_at)) return 0;
    size_t allow = head.bytes.size() - head.sent;
    if (rules.slice > 0) allow = std::min(allow, static_cast<size_t>(rules.slice));
    if (rules.bandwidth > 0) {
        refill(pipe, rules, now);
        allow = std::min(allow, static_cast<size_t>(pipe->credit / 1000));
    }
    // Stops exactly at reset_after bytes; sim_shaper_pump then sees passed reach it and resets.
    if (rules.reset_after >= 0) allow = std::min(allow, static_cast<size_t>(rules.reset_after - pipe->passed));
    return allow;
}

void drain(SimShaper* s, int way, uint32_t now) {
    SimPipe& pipe = s->pipe[way];
    const SimWayFaults& rules = s->rules[way];
    // A black hole keeps its queue, so once full the source is no longer read and the sender is
    // held back.
    if (rules.blackhole) return;
    while (!pipe.queue.empty() && !pipe.blocked && !pipe.shut) {
        const size_t allow = allowance(&pipe, rules, now);
        if (allow == 0) return;
        SimChunk& head = pipe.queue.front();
        // MSG_NOSIGNAL turns a closed sink into an error instead of a SIGPIPE.
        const ssize_t sent = send(sink(s, way), head.bytes.data() + head.sent, allow, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0) {
            if (would_block()) {
                // Cleared by an EPOLLOUT, or a hang-up, in sim_shaper_event.
                pipe.blocked = true;
            } else {
                discard(&pipe);
            }
            return;
        }
        const auto moved = static_cast<size_t>(sent);
        head.sent += moved;
        pipe.queued -= moved;
        pipe.passed += sent;
        pipe.credit -= int64_t{sent} * 1000;
        // Every send, however short, pushes the next segment back by slice_delay_ms.
        if (rules.slice > 0) pipe.slice_at = after(now, rules.slice_delay_ms);
        // A finished chunk releases its bookkeeping cost as well.
        if (head.sent == head.bytes.size()) {
            pipe.queue.pop_front();
            pipe.queued -= SIM_SHAPER_CHUNK_COST;
        }
    }
}

// The source's end of file goes on once everything before it has.
void pass_end(SimShaper* s, int way) {
    SimPipe& pipe = s->pipe[way];
    if (!pipe.source_done || !pipe.queue.empty() || pipe.shut) return;
    shutdown(sink(s, way), SHUT_WR);
    pipe.shut = true;
}

// epoll_ctl is called only when the wanted events change; deaf ends are no longer in epoll, so
// they are skipped.
void update_interest(SimShaper* s, int epoll) {
    for (int end : {OUTER, INNER}) {
        if (s->deaf[end]) continue;
        const SimPipe& reading = s->pipe[end == OUTER ? SIM_UP : SIM_DOWN];
        const SimPipe& writing = s->pipe[end == OUTER ? SIM_DOWN : SIM_UP];
        uint32_t want = 0;
        // A full queue stops reading its source, which is the back-pressure.
        if (!reading.source_done && reading.queued < SIM_SHAPER_QUEUE) want |= EPOLLIN;
        if (writing.blocked) want |= EPOLLOUT;
        if (want == s->interest[end]) continue;
        epoll_event event{};
        event.events = want;
        event.data.u64 = end_tag(s, end);
        epoll_ctl(epoll, EPOLL_CTL_MOD, end_fd(s, end), &event);
        s->interest[end] = want;
    }
}

// A reset leaves the client's socket with a reset, not an end of file.
void close_all(SimShaper* s, int epoll, bool abrupt) {
    for (int end : {OUTER, INNER}) {
        if (!s->deaf[end]) epoll_ctl(epoll, EPOLL_CTL_DEL, end_fd(s, end), nullptr);
    }
    // SO_LINGER with a zero timeout makes close send a reset on the client's socket.
    if (abrupt) {
        linger now{1, 0};
        setsockopt(s->outer, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    close(s->outer);
    close(s->inner);
    s->outer = -1;
    s->inner = -1;
}

bool add(int epoll, int fd, uint64_t tag) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = tag;
    return epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) == 0;
}

}  // namespace

// The client's socket is kept as a duplicate, then dup3 makes the Connection's own descriptor
// number name the pair's end, so the Connection reads and writes through the shaper unchanged.
std::unique_ptr<SimShaper> sim_shaper_attach(int epoll, int handle, uint64_t id, uint32_t events) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) return nullptr;
    auto shaper = std::make_unique<SimShaper>();
    shaper->id = id;
    shaper->inner = pair[1];
    shaper->outer = fcntl(handle, F_DUPFD_CLOEXEC, 0);
    const bool watched = shaper->outer >= 0 && add(epoll, shaper->outer, end_tag(shaper.get(), OUTER)) &&
                         add(epoll, shaper->inner, end_tag(shaper.get(), INNER));
    // The Connection's descriptor is made to name the pair's end; epoll
    // knows a descriptor by its file, so it is taken out before and put back
    // after.
    epoll_ctl(epoll, EPOLL_CTL_DEL, handle, nullptr);
    const bool moved = watched && dup3(pair[0], handle, O_CLOEXEC) == handle;
    epoll_event event{};
    event.events = events;
    event.data.u64 = id;
    // Re-added whether or not the swap worked, so on failure the original socket is watched as
    // before.
    epoll_ctl(epoll, EPOLL_CTL_ADD, handle, &event);
    close(pair[0]);
    if (!moved) {
        // The client's socket has another descriptor still, so epoll would
        // keep watching this one after its close.
        if (shaper->outer >= 0) epoll_ctl(epoll, EPOLL_CTL_DEL, shaper->outer, nullptr);
        epoll_ctl(epoll, EPOLL_CTL_DEL, shaper->inner, nullptr);
        if (shaper->outer >= 0) close(shaper->outer);
        close(shaper->inner);
        return nullptr;
    }
    // Matches the EPOLLIN registrations made by add.
    shaper->interest[OUTER] = EPOLLIN;
    shaper->interest[INNER] = EPOLLIN;
    return shaper;
}

// Credit starts empty, so new bandwidth rules begin without a burst.
void sim_shaper_rules(SimShaper* shaper, const SimFaults& faults, uint32_t now) {
    for (int way : {SIM_UP, SIM_DOWN}) {
        SimPipe& pipe = shaper->pipe[way];
        shaper->rules[way] = faults.way[way];
        pipe.passed = 0;
        pipe.credit = 0;
        pipe.credit_at = now;
        pipe.slice_at = now;
    }
    // Seeding from the fault seed and both halves of the id gives each client a repeatable jitter
    // sequence.
    std::seed_seq seed{static_cast<uint32_t>(faults.seed), static_cast<uint32_t>(shaper->id),
                       static_cast<uint32_t>(shaper->id >> 32)};
    shaper->random.seed(seed);
}

void sim_shaper_hold_down(SimShaper* shaper, int64_t ms) {
    const uint32_t until = after(clock_raw(), ms);
    SimPipe& pipe = shaper->pipe[SIM_DOWN];
    // A second hold can lengthen the wait but never shorten it.
    pipe.held_until = pipe.held ? later(pipe.held_until, until) : until;
    pipe.held = true;
}

void sim_shaper_event(SimShaper* shaper, int epoll, bool outer, uint32_t events) {
    const int end = outer ? OUTER : INNER;
    SimPipe& writing = shaper->pipe[outer ? SIM_DOWN : SIM_UP];
    // EPOLLOUT on the outer end means the client's socket can take SIM_DOWN bytes; on the inner
    // end, SIM_UP bytes.
    if (events & EPOLLOUT) writing.blocked = false;
    // A hung-up socket stays ready for ever: it is read and written from
    // then on without waiting, which never blocks.
    if ((events & (EPOLLHUP | EPOLLERR)) && !shaper->deaf[end]) {
        epoll_ctl(epoll, EPOLL_CTL_DEL, end_fd(shaper, end), nullptr);
        shaper->deaf[end] = true;
        writing.blocked = false;
    }
}

bool sim_shaper_pump(SimShaper* shaper, int epoll, uint32_t now) {
    // Both queues are filled before either drains, so fresh bytes can leave in the same pump when
    // due.
    for (int way : {SIM_UP, SIM_DOWN}) fill(shaper, way, now);
    for (int way : {SIM_UP, SIM_DOWN}) {
        drain(shaper, way, now);
        const SimWayFaults& rules = shaper->rules[way];
        if (rules.reset_after >= 0 && shaper->pipe[way].passed >= rules.reset_after) shaper->reset = true;
        pass_end(shaper, way);
    }
    // The server's side has ended; the linger clock starts once.
    if (shaper->pipe[SIM_DOWN].source_done && !shaper->server_gone) {
        shaper->server_gone = true;
        shaper->server_gone_at = now;
    }
    const bool both_shut = shaper->pipe[SIM_UP].shut && shaper->pipe[SIM_DOWN].shut;
    const bool lingered = shaper->server_gone && tick_elapsed(now, shaper->server_gone_at) >= SIM_SHAPER_LINGER_MS;
    if (shaper->reset || both_shut || lingered) {
        // Only a finish with both sides shut is orderly; a reset or a lingered end closes with a
        // reset.
        close_all(shaper, epoll, !both_shut);
        return false;
    }
    update_interest(shaper, epoll);
    return true;
}

int sim_shaper_wait(const SimShaper* shaper, uint32_t now) {
    int64_t best = -1;
    const auto consider = [&best](int64_t ms) {
        if (best < 0 || ms < best) best = ms;
    };
    for (int way : {SIM_UP, SIM_DOWN}) {
        const SimPipe& pipe = shaper->pipe[way];
        const SimWayFaults& rules = shaper->rules[way];
        // A deaf source gets no more epoll events, so it must be polled at once.
        if (shaper->deaf[source_end(way)] && !pipe.source_done && pipe.queued < SIM_SHAPER_QUEUE) consider(0);
        if (rules.reset_after >= 0 && pipe.passed >= rules.reset_after) consider(0);
        if (pipe.source_done && pipe.queue.empty() && !pipe.shut) consider(0);
        if (pipe.queue.empty() || rules.blackhole || pipe.blocked || pipe.shut) continue;
        const SimChunk& head = pipe.queue.front();
        int64_t at = until(now, head.due);
        if (rules.slice > 0) at = std::max(at, until(now, pipe.slice_at));
        if (rules.bandwidth > 0) {
            int64_t bytes = std::min<int64_t>(static_cast<int64_t>(head.bytes.size() - head.sent), burst(rules) / 1000);
            if (rules.slice > 0) bytes = std::min(bytes, rules.slice);
            const int64_t credit =
                std::min(pipe.credit + int64_t{tick_elapsed(now, pipe.credit_at)} * rules.bandwidth, burst(rules));
            // The milliseconds until enough credit: needing 10 bytes (10000) with credit 4000 at
            // bandwidth 1000 gives (6000 + 999) / 1000 = 6.
            if (credit < bytes * 1000) at = std::max(at, (bytes * 1000 - credit + rules.bandwidth - 1) / rules.bandwidth);
        }
        consider(at);
    }
    // What remains of the linger, so the pump that closes the shaper comes on time.
    if (shaper->server_gone) consider(SIM_SHAPER_LINGER_MS - std::min<int64_t>(tick_elapsed(now, shaper->server_gone_at), SIM_SHAPER_LINGER_MS));
    // A best of -1 stays -1; any other wait is capped at the linger.
    return static_cast<int>(std::min<int64_t>(best, SIM_SHAPER_LINGER_MS));
}

// An orderly close, never a reset.
void sim_shaper_close(SimShaper* shaper, int epoll) { close_all(shaper, epoll, false); }
