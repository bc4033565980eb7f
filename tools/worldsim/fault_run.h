// The faults at work in the server: the book of every scope's faults, the
// shapers of the links they reach, and the hooks the loop, the logins and
// the news call.
//
// What a change of faults reaches:
// - latency, jitter, bandwidth, slice, reset-after, blackhole: new links
//   and those already open (bytes already queued keep their time; the bytes
//   of reset-after count from the change). A link once shaped stays behind
//   its shaper, which lets everything through once the faults are cleared.
// - accept-nothing: new connects; open links stay.
// - login-delay, login-refuse: every login from then on, also on open links.
// - news: at once, for everyone in the world.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "tools/worldsim/faults.h"
#include "tools/worldsim/shaper.h"
#include "tools/worldsim/snapshot.h"

struct SimServer;
struct SimClient;

struct SimFaultRun {
    SimFaultBook book;
    // By client id; a shaper outlives its client until its queues drained.
    std::unordered_map<uint64_t, std::unique_ptr<SimShaper>> shapers;
    // By listener id: the connects of our own that fill a held listener's queue.
    std::unordered_map<uint64_t, std::vector<int>> plugs;
    bool news_unbatched;  // some world sends its news per message
};

// Puts the book's faults to work once the universe listens, and a world's
// once it opens (`listener_id` is its listener's id).
void sim_faults_start(SimServer* server);
void sim_faults_world_opened(SimServer* server, const std::string& world, uint64_t listener_id);
// Closes every shaper and plug.
void sim_faults_stop(SimServer* server);
// A new client: shaped at once when its scope has faults on the bytes.
void sim_faults_accepted(SimServer* server, SimClient* client);

// A login is being answered: a delay holds back what the server writes from
// now on. True when a fault refuses it, with SIM_DROP_CLOSE or the result or
// reason to answer in `refusal`.
bool sim_faults_login(SimServer* server, SimClient* client, int* refusal);
// True when the client's world sends news per message.
bool sim_faults_unbatched(const SimServer* server, const SimClient* client);

// The loop's part: an epoll event whose id is a shaper's (true) or not
// (false); running the shapers that are due; and the milliseconds until
// the next one is, or -1.
bool sim_faults_event(SimServer* server, uint64_t id, uint32_t events);
void sim_faults_run(SimServer* server);
int sim_faults_wait(const SimServer* server);

// The viewer's requests for faults (SIM_FAULTS).
SimReply sim_faults_command(SimServer* server, const SimCommand& command);
