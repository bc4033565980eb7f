/*
 * Keeps the simulator's fault book applied to its live sockets, on the server's own thread.
 * scope_command, reached through sim_faults_command, checks and stores a scope's faults, logs
 * them, and calls apply, which holds or releases the scope's listener through accept_hold, puts
 * shapers on the clients in scope and gives every shaper of the scope the new rules. Shapers live
 * in faults.shapers, keyed by client id. Epoll events whose id carries a shaper tag are routed to
 * them by sim_faults_event, sim_faults_wait and sim_faults_run give the event loop a timeout and
 * pump every shaper that is due, and a shaper whose pump fails is dropped. sim_faults_stop closes
 * every shaper and every plug.
 */
#include "tools/worldsim/fault_run.h"

#include <sys/epoll.h>
#include <unistd.h>

#include "tools/worldsim/accept_hold.h"
#include "tools/worldsim/server.h"
#include "worldlink/wire/wire.h"

namespace {

// A shaper's epoll ids are its client id with one of these bits added; masking them off gives the
// client id back.
constexpr uint64_t SHAPER_TAGS = SIM_SHAPER_OUTER | SIM_SHAPER_INNER;

// Returned for worlds with no entry; being static, references to it stay valid.
const SimFaults NO_FAULTS;

const SimFaults& world_faults(const SimServer* server, const std::string& world) {
    auto found = server->faults.book.worlds.find(world);
    return found == server->faults.book.worlds.end() ? NO_FAULTS : found->second;
}

const SimFaults& scope_faults(const SimServer* server, bool world, const std::string& name) {
    return world ? world_faults(server, name) : server->faults.book.universe;
}

const SimFaults& client_faults(const SimServer* server, const SimClient* client) {
    return scope_faults(server, client->kind == SIM_WORLD_LINK, client->world);
}

bool in_scope(const SimClient* client, bool world, const std::string& name) {
    // World links belong to their own world's scope; every other link belongs to the universe's
    // scope.
    return (client->kind == SIM_WORLD_LINK) == world && (!world || client->world == name);
}

// The listener of a scope and its id, or false when it is not open.
bool scope_listener(const SimServer* server, bool world, const std::string& name, int* fd, uint64_t* id) {
    for (const auto& [listener_id, listener_world] : server->listeners) {
        // The universe's listener is recorded under the empty name.
        if (listener_world != (world ? name : std::string())) continue;
        const SimWorld* open = world ? server->worlds.at(name).get() : nullptr;
        *fd = static_cast<int>(open ? open->listener : server->universe_listener);
        *id = listener_id;
        return true;
    }
    return false;
}

void hold_listener(SimServer* server, int fd, uint64_t id, bool accept_nothing) {
    // An entry in plugs marks the listener as held, so a hold or a release happens only when the
    // state changes.
    const bool held = server->faults.plugs.count(id) != 0;
    if (accept_nothing && !held) sim_listener_hold(server->epoll, fd, id, &server->faults.plugs[id]);
    if (!accept_nothing && held) {
        sim_listener_release(server->epoll, fd, id, &server->faults.plugs[id]);
        // Erased so that the listener counts as not held again.
        server->faults.plugs.erase(id);
    }
}

SimShaper* shaper_of(SimServer* server, const SimClient* client) {
    auto found = server->faults.shapers.find(client->id);
    return found == server->faults.shapers.end() ? nullptr : found->second.get();
}

// The client's shaper, put in place when it has none yet; null when the
// sockets for it could not be made.
SimShaper* shape(SimServer* server, SimClient* client) {
    if (SimShaper* shaper = shaper_of(server, client)) return shaper;
    // The shaper registers the same events the client was watching, output included.
    const uint32_t events = client->watching_output ? EPOLLIN | EPOLLOUT : EPOLLIN;
    std::unique_ptr<SimShaper> made =
        sim_shaper_attach(server->epoll, static_cast<int>(connection_handle(client->link)), client->id, events);
    if (!made) {
        sim_log(server, "client " + std::to_string(client->id) + " could not be shaped");
        return nullptr;
    }
    made->world = client->kind == SIM_WORLD_LINK;
    made->world_name = client->world;
    sim_shaper_rules(made.get(), client_faults(server, client), clock_raw());
    SimShaper* shaper = made.get();
    // The raw pointer returned stays valid for as long as this map entry does.
    server->faults.shapers[client->id] = std::move(made);
    return shaper;
}

// Brings the scope's listener, links and shapers in line with its faults.
void apply(SimServer* server, bool world, const std::string& name) {
    const SimFaults& faults = scope_faults(server, world, name);
    int fd = -1;
    uint64_t id = 0;
    // A scope whose listener is not open has only its links and shapers brought in line.
    if (scope_listener(server, world, name, &fd, &id)) hold_listener(server, fd, id, faults.accept_nothing);
    // New shapers are made only when the faults need shaping; shapers that already exist stay and
    // get the new rules below.
    if (sim_faults_shape(faults)) {
        for (auto& [client_id, client] : server->clients) {
            if (!client->dead && in_scope(client.get(), world, name)) shape(server, client.get());
        }
    }
    const uint32_t now = clock_raw();
    for (auto& [client_id, shaper] : server->faults.shapers) {
        if (shaper->world == world && (!world || shaper->world_name == name)) sim_shaper_rules(shaper.get(), faults, now);
    }
    // Recomputed as the OR over every world, so sim_faults_unbatched can skip the lookup while no
    // world asks for it.
    server->faults.news_unbatched = false;
    for (const auto& [world_name, world_faults] : server->faults.book.worlds) {
        server->faults.news_unbatched = server->faults.news_unbatched || world_faults.news_unbatched;
    }
}

void pump(SimServer* server, uint64_t id, uint32_t now) {
    auto found = server->faults.shapers.find(id);
    // A pump that reports false removes the shaper.
    if (found != server->faults.shapers.end() && !sim_shaper_pump(found->second.get(), server->epoll, now))
        server->faults.shapers.erase(found);
}

SimReply json_reply(const std::string& text) { return {200, text}; }

// GET, PUT or DELETE of the universe's ("") or a world's faults; the routes
// ask for nothing else.
SimReply scope_command(SimServer* server, const std::string& method, const std::string& requested,
                       const std::string& body) {
    const bool world = !requested.empty();
    const std::string name = sim_faults_world_key(requested);
    SimFaultBook& book = server->faults.book;
    const bool open = world && sim_world_find(server, name) != nullptr;
    const bool kept = world && book.worlds.count(name) != 0;
    // An unknown world gives 404, except for a PUT to a world that is allowed, which stores faults
    // ahead of the world's opening.
    if (world && !open && !kept && (method != "PUT" || !sim_world_allowed(server, name))) return {404, "no such world"};
    if (method == "GET") return json_reply(sim_faults_json(scope_faults(server, world, name)));
    // A default SimFaults has no faults, which is what a DELETE leaves behind.
    SimFaults faults;  // what a DELETE leaves
    if (method == "PUT") {
        std::string error;
        if (!sim_faults_parse_json(body, world, &faults, &error)) return {400, error};
        // The limit applies only to a world with no entry yet; replacing an existing entry is
        // always allowed.
        if (world && !kept && book.worlds.size() >= SIM_FAULT_WORLDS_MAX)
            return {400, "faults are kept for at most " + std::to_string(SIM_FAULT_WORLDS_MAX) + " worlds"};
    }
    if (!world) {
        book.universe = faults;
    } else if (sim_faults_none(faults)) {
        book.worlds.erase(name);
    } else {
        book.worlds[name] = faults;
    }
    std::string line = "faults of ";
    line += world ? "world " + name : std::string("the universe");
    line += ": ";
    line += sim_faults_json(faults);
    sim_log(server, line);
    apply(server, world, name);
    return json_reply(sim_faults_json(faults));
}

}  // namespace

void sim_faults_start(SimServer* server) {
    // The flag is reset before apply recomputes it from the book.
    server->faults.news_unbatched = false;
    apply(server, false, "");
}

void sim_faults_world_opened(SimServer* server, const std::string& world, uint64_t listener_id) {
    // A world opened after its faults were stored gets its listener held at once.
    if (world_faults(server, world).accept_nothing)
        hold_listener(server, static_cast<int>(server->worlds.at(world)->listener), listener_id, true);
}

void sim_faults_stop(SimServer* server) {
    for (auto& [id, shaper] : server->faults.shapers) sim_shaper_close(shaper.get(), server->epoll);
    server->faults.shapers.clear();
    for (auto& [id, plugs] : server->faults.plugs) {
        for (int fd : plugs) close(fd);
    }
    server->faults.plugs.clear();
}

void sim_faults_accepted(SimServer* server, SimClient* client) {
    if (sim_faults_shape(client_faults(server, client))) shape(server, client);
}

bool sim_faults_login(SimServer* server, SimClient* client, int* refusal) {
    const SimFaults& faults = client_faults(server, client);
    if (faults.login_delay_ms > 0) {
        // The delay holds the shaper down; if no shaper can be made, the login goes through
        // without it.
        if (SimShaper* shaper = shape(server, client))
            sim_shaper_hold_down(shaper, faults.login_delay_ms);
    }
    *refusal = faults.login_refusal;
    return faults.login_refused;
}

bool sim_faults_unbatched(const SimServer* server, const SimClient* client) {
    return server->faults.news_unbatched && client->kind == SIM_WORLD_LINK &&
           world_faults(server, client->world).news_unbatched;
}

bool sim_faults_event(SimServer* server, uint64_t id, uint32_t events) {
    // Returns false for ids without a shaper tag, so the caller handles those events itself.
    if ((id & SHAPER_TAGS) == 0) return false;
    const uint64_t client = id & ~SHAPER_TAGS;
    auto found = server->faults.shapers.find(client);
    // An event for a shaper that is gone is still treated as handled and dropped.
    if (found == server->faults.shapers.end()) return true;
    // The OUTER bit tells which of the shaper's two sides the event came from.
    sim_shaper_event(found->second.get(), server->epoll, (id & SIM_SHAPER_OUTER) != 0, events);
    pump(server, client, clock_raw());
    return true;
}

void sim_faults_run(SimServer* server) {
    const uint32_t now = clock_raw();
    // Due ids are collected first because pump may erase entries from the map.
    std::vector<uint64_t> due;
    for (const auto& [id, shaper] : server->faults.shapers) {
        if (sim_shaper_wait(shaper.get(), now) == 0) due.push_back(id);
    }
    for (uint64_t id : due) pump(server, id, now);
}

int sim_faults_wait(const SimServer* server) {
    const uint32_t now = clock_raw();
    // -1 means no shaper is waiting; otherwise this is the smallest wait, in the units
    // sim_shaper_wait returns.
    int best = -1;
    for (const auto& [id, shaper] : server->faults.shapers) {
        const int wait = sim_shaper_wait(shaper.get(), now);
        if (wait >= 0 && (best < 0 || wait < best)) best = wait;
    }
    return best;
}

SimReply sim_faults_command(SimServer* server, const SimCommand& command) {
    // LIST returns the whole book; every other method goes to one scope.
    if (command.method == "LIST") return json_reply(sim_faults_book_json(server->faults.book));
    return scope_command(server, command.method, command.world, command.text);
}
