/*
 * Registers the viewer's fault endpoints on an httplib server. Each handler turns its request into
 * a SIM_FAULTS command carrying the method, the world and the body, hands it to the protocol
 * thread through sim_shared_command, waits at most three seconds, and copies the reply's status
 * back. A 200 reply already is the faults as JSON and is sent as it stands; any other reply's
 * message is wrapped as {"error": ...}.
 */
#include "tools/worldsim/fault_api.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

namespace {

constexpr int COMMAND_TIMEOUT_MS = 3000;

// The protocol thread answers with the faults as JSON text, or the reason
// of a refusal.
void answer(SimShared* shared, const std::string& method, const std::string& world, const httplib::Request& req,
            httplib::Response& res) {
    SimCommand command{SIM_FAULTS, world, req.body, 0, 0, {}, method};
    const SimReply reply = sim_shared_command(shared, std::move(command), COMMAND_TIMEOUT_MS);
    res.status = reply.status;
    if (reply.status == 200) {
        res.set_content(reply.message, "application/json");
    } else {
        const nlohmann::json error = {{"error", reply.message}};
        // The replace handler turns bytes that are not UTF-8 into U+FFFD instead of making dump
        // throw.
        res.set_content(error.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
    }
}

}  // namespace

void sim_fault_routes(httplib::Server& http, SimShared* shared) {
    http.Get("/api/faults", [shared](const httplib::Request& req, httplib::Response& res) {
        answer(shared, "LIST", "", req, res);
    });
    const auto universe = [shared](const char* method) {
        return [shared, method](const httplib::Request& req, httplib::Response& res) {
            answer(shared, method, "", req, res);
        };
    };
    const auto world = [shared](const char* method) {
        return [shared, method](const httplib::Request& req, httplib::Response& res) {
            // matches[1] is the world name captured by the per-world route pattern.
            answer(shared, method, req.matches[1].str(), req, res);
        };
    };
    http.Get("/api/universe/faults", universe("GET"));
    http.Put("/api/universe/faults", universe("PUT"));
    http.Delete("/api/universe/faults", universe("DELETE"));
    const char* per_world = R"(/api/worlds/([^/]+)/faults)";
    http.Get(per_world, world("GET"));
    http.Put(per_world, world("PUT"));
    http.Delete(per_world, world("DELETE"));
}
