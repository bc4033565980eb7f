// HTTP endpoints of the viewer:
//   GET  /                              the page
//   GET  /api/worlds                    every world: name, port, build, avatars, visitor
//   GET  /api/worlds/NAME/avatars       the avatars of one world, trails included
//   GET  /api/worlds/NAME/chat?after=N  chat lines with a sequence number above N
//   POST /api/worlds/NAME/say           {"text": "..."}: the visitor says it
//   POST /api/worlds/NAME/drop          {"session": N, "reason": 465|466|467|489|"all"|"close"}
//   POST /api/universe/drop             {"session": N}: close that universe link
//   GET  /api/events?world=NAME         Server-Sent Events, five pictures a second
//   and the fault endpoints of fault_api.h
// Every request passes the guard first (viewer_guard.h); connections are
// taken by viewer_serve.h and the event streams written by viewer_streams.h.
#include "tools/worldsim/viewer.h"

#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "tools/worldsim/fault_api.h"
#include "tools/worldsim/snapshot.h"
#include "tools/worldsim/viewer_guard.h"
#include "tools/worldsim/viewer_serve.h"
#include "tools/worldsim/viewer_streams.h"
#include "worldlink/wire/wire.h"

using namespace worldlink;

using nlohmann::json;

// Owns the HTTP server, the guard (filled in only after binding) and the stream and serve handles.
// `shared` is borrowed: sim_viewer_stop frees the viewer but never touches it. The handlers
// capture a pointer to this struct and read `guard` at request time, so it must not move.
struct SimViewer {
    SimHttp http;
    SimShared* shared;
    SimGuard guard;
    SimStreams* streams = nullptr;
    SimServe* serve = nullptr;
};

namespace {

// How long reply_command lets sim_shared_command wait for the protocol side to answer a queued
// command.
constexpr int COMMAND_TIMEOUT_MS = 3000;
// 200 ms between pictures gives the five pictures a second of the /api/events stream.
constexpr auto EVENT_PERIOD = std::chrono::milliseconds(200);
// A stream whose client takes nothing for this long ends, as a blocked write would.
constexpr auto EVENT_STALL = std::chrono::seconds(5);
// Neither streams nor quiet connections hold a worker, so these answer the
// API and the page however many of either are open.
constexpr int HTTP_WORKERS = 16;
// Handed to sim_serve_start in SimServeLimits, together with the busy_answer text that a
// connection beyond the queue receives.
constexpr size_t HTTP_QUEUED = 64;
constexpr size_t HTTP_RESTING = 512;
// Caps the stream thread in sim_streams_start and is also quoted in the 503 text of events, so the
// two always name the same number.
constexpr size_t MOST_EVENT_STREAMS = 40;

// Lowercases only the wanted name and compares it exactly. It can match only worlds whose names
// are stored in lowercase: "Alpha" finds "alpha" but never "Alpha". The pointer goes into `view`,
// so callers keep their shared_ptr alive while they use it.
const ViewWorld* find_world(const ViewState& view, const std::string& name) {
    std::string wanted = name;
    for (char& c : wanted) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const ViewWorld& world : view.worlds) {
        if (world.name == wanted) return &world;
    }
    return nullptr;
}

// still_ms: how long the avatar has kept its place, or stayed since it entered.
json avatar_json(const ViewAvatar& a, uint32_t now) {
    json trail = json::array();
    // Each trail point becomes an [x, z] pair; the height is left out.
    for (const ViewPoint& p : a.trail) trail.push_back({p.x, p.z});
    return {{"session", a.session}, {"name", a.name}, {"x", a.x}, {"y", a.y}, {"z", a.z}, {"yaw", a.yaw},
            {"type", a.type}, {"extra", a.extra}, {"visitor", a.visitor}, {"trail", trail}, {"moved", a.moved},
            {"still_ms", tick_elapsed(now, a.still_at)}};
}

json avatars_json(const ViewWorld& world) {
    // The clock is read once, so every avatar's still_ms is measured against the same instant.
    uint32_t now = clock_raw();
    json out = json::array();
    for (const ViewAvatar& a : world.avatars) out.push_back(avatar_json(a, now));
    return out;
}

json chat_json(const ViewWorld& world, uint64_t after) {
    json out = json::array();
    for (const ViewChat& line : world.chat) {
        if (line.seq <= after) continue;
        out.push_back({{"seq", line.seq}, {"kind", line.kind}, {"from", line.from}, {"from_name", line.from_name},
                       {"to", line.to}, {"to_name", line.to_name}, {"text", line.text}});
    }
    return out;
}

// The flock's centre: the mean position of every avatar but the visitor.
json centre_json(const ViewWorld& world) {
    double x = 0, y = 0, z = 0;
    int count = 0;
    for (const ViewAvatar& a : world.avatars) {
        if (a.visitor) continue;
        x += a.x;
        y += a.y;
        z += a.z;
        ++count;
    }
    // When the visitor is the only avatar, or there are none, count stays 0. The answer is then
    // (0, 0, 0) with count 0 instead of a division by zero.
    if (count > 0) {
        x /= count;
        y /= count;
        z /= count;
    }
    return {{"x", x}, {"y", y}, {"z", z}, {"count", count}};
}

// Names and chat lines are whatever bytes the clients sent; those that are
// not UTF-8 are shown as U+FFFD rather than failing the whole answer.
std::string json_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

void reply_json(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(json_text(body), "application/json");
}

void reply_error(httplib::Response& res, int status, const std::string& message) {
    reply_json(res, status, {{"error", message}});
}

// A 200 reply becomes {"ok": true, "message": ...}. Any other status is passed through unchanged
// as the HTTP status, with the reply's message as the error.
void reply_command(SimViewer* viewer, httplib::Response& res, SimCommand command) {
    SimReply reply = sim_shared_command(viewer->shared, std::move(command), COMMAND_TIMEOUT_MS);
    if (reply.status == 200) {
        reply_json(res, 200, {{"ok", true}, {"message", reply.message}});
    } else {
        reply_error(res, reply.status, reply.message);
    }
}

// The universe-drop route has no capture group, so its world is empty; the world routes take the
// name from the first path segment. A body that fails to parse is answered with 400, and nothing
// is queued.
void post(SimViewer* viewer, SimCommandKind kind, const httplib::Request& req, httplib::Response& res) {
    SimCommand command;
    std::string error;
    if (!sim_viewer_command(kind, kind == SIM_DROP_UNIVERSE ? "" : req.matches[1].str(), req.body, &command, &error)) {
        reply_error(res, 400, error);
        return;
    }
    reply_command(viewer, res, std::move(command));
}

bool session_of(const json& body, uint32_t* session) {
    if (body.is_discarded() || !body.contains("session") || !body["session"].is_number_unsigned()) return false;
    uint64_t value = body["session"].get<uint64_t>();
    if (value == 0 || value > 0xffffffffu) return false;
    *session = static_cast<uint32_t>(value);
    return true;
}

// The reason of a world drop: 466 when the body names none.
bool drop_reason(const json& body, int* reason) {
    *reason = 466;
    if (!body.contains("reason")) return true;
    const json& given = body["reason"];
    if (given == "all") {
        *reason = SIM_DROP_ALL;
    } else if (given == "close") {
        *reason = SIM_DROP_CLOSE;
    } else if (given.is_number_integer() && (given == 465 || given == 466 || given == 467 || given == 489)) {
        *reason = given.get<int>();
    } else {
        return false;
    }
    return true;
}

// httplib sends the head of the chunked answer and stops at the provider's
// refusal; the stream thread writes the chunks from then on.
void events(SimViewer* viewer, const httplib::Request& req, httplib::Response& res) {
    // A HEAD gets the head of the answer only: no stream slot is reserved and no socket is handed
    // to the stream thread.
    res.set_header("Cache-Control", "no-cache");
    if (req.method != "HEAD") {
        // The slot is reserved before the socket is kept. Once the cap is reached, the client gets
        // a plain-text 503 instead of a stream.
        if (!sim_streams_reserve(viewer->streams)) {
            std::string refusal = "the viewer sends at most ";
            refusal += std::to_string(MOST_EVENT_STREAMS);
            refusal += " event streams at once: close one and try again\n";
            res.status = 503;
            res.set_content(refusal, "text/plain");
            return;
        }
        SimStreams* streams = viewer->streams;
        std::string world = req.get_param_value("world");
        // The callback captures the streams pointer and a copy of the world name, not the request.
        // The stream thread then adopts the raw socket and writes pictures of that world to it.
        sim_serve_keep([streams, world](int socket) { sim_streams_adopt(streams, socket, world); });
    }
    res.set_chunked_content_provider("text/event-stream", [](size_t, httplib::DataSink&) { return false; });
}

// The token comes from the header, or else from the "token" query parameter. A status of 0 returns
// Unhandled, so routing goes on. Any other status is answered here, and no route handler runs.
httplib::Server::HandlerResponse guard(const SimGuard& guard, const httplib::Request& req, httplib::Response& res) {
    std::string token = req.get_header_value(SIM_TOKEN_HEADER);
    if (token.empty()) token = req.get_param_value("token");
    SimGuardRequest request{req.method, req.get_header_value("Host"), req.get_header_value("Origin"),
                            req.get_header_value("Content-Type"), token};
    std::string why;
    int status = sim_guard_check(guard, request, &why);
    if (status == 0) return httplib::Server::HandlerResponse::Unhandled;
    reply_error(res, status, why);
    return httplib::Server::HandlerResponse::Handled;
}

void routes(SimViewer* viewer) {
    httplib::Server& http = viewer->http;
    SimShared* shared = viewer->shared;
    // The pre-routing handler sees every request, including unknown paths and the fault routes
    // registered last.
    http.set_pre_routing_handler([viewer](const httplib::Request& req, httplib::Response& res) {
        return guard(viewer->guard, req, res);
    });
    http.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(SIM_VIEWER_PAGE, "text/html; charset=utf-8");
    });
    http.Get("/api/worlds", [shared](const httplib::Request&, httplib::Response& res) {
        // The shared_ptr keeps this picture of the worlds alive, so the world pointers taken from
        // it stay valid until the handler returns.
        std::shared_ptr<const ViewState> view = sim_shared_view(shared);
        json out = json::array();
        for (const ViewWorld& w : view->worlds) {
            out.push_back({{"name", w.name}, {"port", w.port}, {"build", w.build}, {"visitor", w.visitor},
                           {"avatars", w.avatars.size()}});
        }
        reply_json(res, 200, out);
    });
    http.Get(R"(/api/worlds/([^/]+)/avatars)", [shared](const httplib::Request& req, httplib::Response& res) {
        std::shared_ptr<const ViewState> view = sim_shared_view(shared);
        const ViewWorld* world = find_world(*view, req.matches[1]);
        if (world == nullptr) return reply_error(res, 404, "no such world");
        reply_json(res, 200, avatars_json(*world));
    });
    http.Get(R"(/api/worlds/([^/]+)/chat)", [shared](const httplib::Request& req, httplib::Response& res) {
        std::shared_ptr<const ViewState> view = sim_shared_view(shared);
        const ViewWorld* world = find_world(*view, req.matches[1]);
        if (world == nullptr) return reply_error(res, 404, "no such world");
        // A missing or non-numeric "after" (for example "after=abc") parses as 0, which returns
        // every chat line.
        uint64_t after = std::strtoull(req.get_param_value("after").c_str(), nullptr, 10);
        reply_json(res, 200, chat_json(*world, after));
    });
    http.Post(R"(/api/worlds/([^/]+)/say)",
              [viewer](const httplib::Request& req, httplib::Response& res) { post(viewer, SIM_SAY, req, res); });
    http.Post(R"(/api/worlds/([^/]+)/drop)",
              [viewer](const httplib::Request& req, httplib::Response& res) { post(viewer, SIM_DROP_WORLD, req, res); });
    http.Post("/api/universe/drop",
              [viewer](const httplib::Request& req, httplib::Response& res) { post(viewer, SIM_DROP_UNIVERSE, req, res); });
    http.Get("/api/events", [viewer](const httplib::Request& req, httplib::Response& res) { events(viewer, req, res); });
    // The fault routes go on the same server, so the same guard runs before them.
    sim_fault_routes(http, shared);
}

}  // namespace

// The command is reset first, so a refused body leaves the defaults in every field. SIM_FAULTS is
// not parsed here: it returns false without writing `error`.
bool sim_viewer_command(SimCommandKind kind, const std::string& world, const std::string& body, SimCommand* command,
                        std::string* error) {
    json parsed = json::parse(body, nullptr, false);
    // A body that parses but is not an object, such as "[1]" or "5", is treated like unreadable
    // JSON, so each case below refuses it.
    if (parsed.is_discarded() || !parsed.is_object()) parsed = json(json::value_t::discarded);
    *command = SimCommand{kind, world, "", 0, 0, {}};
    switch (kind) {
    case SIM_SAY:
        if (parsed.is_discarded() || !parsed.contains("text") || !parsed["text"].is_string()) {
            *error = "send {\"text\": \"...\"}";
            return false;
        }
        command->text = parsed["text"].get<std::string>();
        return true;
    case SIM_DROP_WORLD:
        if (!session_of(parsed, &command->session)) {
            *error = "send {\"session\": N, \"reason\": 465|466|467|489|\"all\"|\"close\"}";
            return false;
        }
        if (!drop_reason(parsed, &command->reason)) {
            *error = "reason is one of 465, 466, 467, 489, \"all\", \"close\"";
            return false;
        }
        return true;
    case SIM_DROP_UNIVERSE:
        if (!session_of(parsed, &command->session)) {
            *error = "send {\"session\": N}";
            return false;
        }
        return true;
    case SIM_FAULTS:
        break;
    }
    return false;
}

std::string sim_viewer_picture(const ViewState& view, const std::string& world, uint64_t* last_chat) {
    // "version" is in every picture. An unknown world gives {"world": name, "missing": true} and
    // leaves *last_chat unchanged.
    json picture = {{"version", view.version}};
    if (const ViewWorld* w = find_world(view, world)) {
        // The chat is taken before *last_chat moves on, and the max keeps it from going backwards.
        // With *last_chat 7 and lines up to 9, the picture carries 8 and 9, and *last_chat becomes
        // 9.
        json chat = chat_json(*w, *last_chat);
        if (!w->chat.empty()) *last_chat = std::max(*last_chat, w->chat.back().seq);
        picture.update({{"world", w->name}, {"visitor", w->visitor}, {"avatars", avatars_json(*w)},
                        {"centre", centre_json(*w)}, {"chat", chat}});
    } else {
        picture.update({{"world", world}, {"missing", true}});
    }
    return json_text(picture);
}

// The answer to a connection beyond the queue, with the headers of every answer.
std::string busy_answer(const httplib::Headers& headers) {
    const std::string body = "the viewer is busy: try again in a moment\n";
    std::string answer = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: ";
    answer += std::to_string(body.size());
    answer += "\r\nConnection: close\r\n";
    for (const auto& [name, value] : headers) {
        answer += name;
        answer += ": ";
        answer += value;
        answer += "\r\n";
    }
    answer += "\r\n";
    answer += body;
    return answer;
}

SimViewer* sim_viewer_start(SimShared* shared, const std::string& address, int port, const std::string& token,
                            int* bound_port, std::string* error) {
    auto viewer = std::make_unique<SimViewer>();
    viewer->shared = shared;
    // Request bodies above 64 KiB are not accepted by httplib.
    viewer->http.set_payload_max_length(64 * 1024);
    httplib::Headers headers;
    // One header set serves twice: as httplib's defaults and inside busy_answer.
    for (const SimHeader& header : sim_guard_headers(SIM_VIEWER_SCRIPT_SHA256, SIM_VIEWER_STYLE_SHA256)) {
        headers.emplace(header.name, header.value);
    }
    viewer->http.set_default_headers(headers);
    routes(viewer.get());
    // With port 0, bind_to_any_port returns the port it chose; a value of 0 or below means the
    // bind failed.
    if (port == 0) {
        *bound_port = viewer->http.bind_to_any_port(address);
        if (*bound_port <= 0) {
            *error = "worldsim: cannot listen for the viewer on " + address;
            return nullptr;
        }
    } else {
        if (!viewer->http.bind_to_port(address.c_str(), port)) {
            *error = "worldsim: cannot listen for the viewer on " + address + ":" + std::to_string(port);
            return nullptr;
        }
        *bound_port = port;
    }
    // The guard is filled in only after binding, so with port 0 the Host check compares against
    // the port actually bound.
    viewer->guard = SimGuard{address, *bound_port, token};
    // The stream thread starts before the server. If either start fails, it writes the reason to
    // `error`, `serve` stays null, and whatever was started is torn down below.
    viewer->streams = sim_streams_start(shared, MOST_EVENT_STREAMS, EVENT_PERIOD, EVENT_STALL, error);
    if (viewer->streams != nullptr) {
        SimServeLimits limits{HTTP_WORKERS, HTTP_QUEUED, HTTP_RESTING, busy_answer(headers)};
        viewer->serve = sim_serve_start(&viewer->http, std::move(limits), error);
    }
    if (viewer->serve == nullptr) {
        sim_viewer_stop(viewer.release());
        return nullptr;
    }
    return viewer.release();
}

void sim_viewer_stop(SimViewer* viewer) {
    // Ownership is taken at once, so the viewer is freed on every return; a null viewer returns
    // immediately.
    std::unique_ptr<SimViewer> owned(viewer);
    if (!owned) return;
    // The workers first: none may hand the stream thread a socket once it is gone.
    sim_serve_stop(owned->serve);
    sim_streams_stop(owned->streams);
    // The listening socket is taken from httplib and closed here.
    int listener = owned->http.take_listener();
    if (listener >= 0) close(listener);
}
