// Who may use the viewer's HTTP API. Any web page the user visits can make
// the browser send a simple request (a form or text/plain POST) to our port,
// and a page whose host name is rebound to 127.0.0.1 can even read the
// answers. So every request must name us in Host, a browser's Origin must be
// ours, and writes must carry JSON (a DELETE has no body), which browsers
// send across sites only after a preflight that is never answered. Off
// loopback, every request also needs the token worldsim prints at start.
#pragma once

#include <string>
#include <vector>

inline constexpr const char* SIM_TOKEN_HEADER = "X-Worldsim-Token";

struct SimGuard {
    std::string bound;  // the IPv4 address the viewer listens on
    int port;
    std::string token;  // empty: no request needs one
};

struct SimGuardRequest {
    std::string method;
    std::string host;          // the Host header
    std::string origin;        // the Origin header; empty when absent
    std::string content_type;
    std::string token;         // the SIM_TOKEN_HEADER header, else the "token" query parameter
};

// 0 when the request may proceed; otherwise the HTTP status to refuse it
// with (403, 405 or 415) and the reason in `why`.
int sim_guard_check(const SimGuard& guard, const SimGuardRequest& request, std::string* why);

struct SimHeader {
    std::string name;
    std::string value;
};

// What every answer carries, refusals included: no other page may frame the
// viewer, the browser runs only the page's own script and style (given as
// the hex SHA-256 of each) and connects only back to worldsim, nothing is
// sniffed into another type, and no address, which may hold the token, goes
// on as a referrer.
std::vector<SimHeader> sim_guard_headers(const std::string& script_sha256, const std::string& style_sha256);

// True for 127.0.0.0/8: nobody else can reach the viewer there.
bool sim_address_is_loopback(const std::string& address);

// 32 hex digits from the system's random source.
std::string sim_guard_new_token();
