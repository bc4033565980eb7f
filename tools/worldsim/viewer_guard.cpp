/*
 * Decides whether a request may reach the viewer's handlers, and builds the headers every answer
 * carries. sim_guard_check runs its tests in a fixed order: Host, then Origin, then token, then
 * method, then content type. It returns the status of the first test that fails, so a wrong Host
 * gets 403 even with a good token. sim_guard_headers turns hex digests into the base64 a content
 * security policy uses. The file also provides a loopback test on IPv4 addresses and a generator
 * for random tokens.
 */
#include "tools/worldsim/viewer_guard.h"

#include <arpa/inet.h>

#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <random>

namespace {

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool is_ipv4(const std::string& text) {
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// "name:port" with our port and a name we answer to. A wildcard bind answers
// on every address of the machine, and an address literal cannot be
// rebound, so any IPv4 literal is ours there.
bool host_allowed(const SimGuard& guard, const std::string& host) {
    // The port is compared as text after the last colon. "localhost:8080" passes for port 8080,
    // but "localhost" and "localhost:08080" fail.
    size_t colon = host.rfind(':');
    if (colon == std::string::npos || host.substr(colon + 1) != std::to_string(guard.port)) return false;
    std::string name = lower(host.substr(0, colon));
    if (name == "localhost" || name == "127.0.0.1" || name == guard.bound) return true;
    return guard.bound == "0.0.0.0" && is_ipv4(name);
}

// No Origin: not a browser, or a browser fetching from its own page.
bool origin_allowed(const SimGuard& guard, const std::string& origin) {
    static const std::string scheme = "http://";
    if (origin.empty()) return true;
    return lower(origin).rfind(scheme, 0) == 0 && host_allowed(guard, origin.substr(scheme.size()));
}

bool is_json(const std::string& content_type) {
    // Parameters and surrounding blanks are stripped before comparing: "Application/JSON;
    // charset=utf-8" counts as JSON, and an empty or blank header does not.
    std::string media = content_type.substr(0, content_type.find(';'));
    size_t first = media.find_first_not_of(" \t");
    size_t last = media.find_last_not_of(" \t");
    if (first == std::string::npos) return false;
    return lower(media.substr(first, last - first + 1)) == "application/json";
}

// Compares every byte, so the time taken tells nothing of the token.
bool same_token(const std::string& expected, const std::string& given) {
    // Only the length check returns early, so the token's length is not hidden.
    if (expected.size() != given.size()) return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        difference |= static_cast<unsigned char>(expected[i] ^ given[i]);
    }
    return difference == 0;
}

// A content security policy names a digest in base64; CMake gives it in hex.
std::string base64_of_hex(const std::string& hex) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    // Each pair of hex digits becomes one byte, and a trailing odd digit is ignored. A pair that
    // from_chars cannot read leaves the value at 0.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        unsigned value = 0;
        std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
        bytes += static_cast<char>(value);
    }
    std::string out;
    // Each three bytes become four characters, with '=' in place of the bytes missing from the
    // last group. A 32-byte SHA-256 gives ten full groups and one group of two bytes, so 44
    // characters ending in one '='.
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (i + 1 < bytes.size()) group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
        out += digits[group >> 18 & 63];
        out += digits[group >> 12 & 63];
        out += i + 1 < bytes.size() ? digits[group >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? digits[group & 63] : '=';
    }
    return out;
}

}  // namespace

int sim_guard_check(const SimGuard& guard, const SimGuardRequest& request, std::string* why) {
    if (!host_allowed(guard, request.host)) {
        std::string names = guard.bound == "127.0.0.1" ? "" : guard.bound + ", ";
        *why = "worldsim answers only to " + names + "localhost or 127.0.0.1 with port " + std::to_string(guard.port);
        return 403;
    }
    if (!origin_allowed(guard, request.origin)) {
        *why = "requests from other web pages are refused";
        return 403;
    }
    // An empty token turns this test off. Otherwise it applies to every method, GET and HEAD
    // included.
    if (!guard.token.empty() && !same_token(guard.token, request.token)) {
        *why = "the viewer token is missing or wrong: open the viewer address worldsim printed at start";
        return 403;
    }
    if (request.method == "GET" || request.method == "HEAD") return 0;
    if (request.method != "POST" && request.method != "PUT" && request.method != "DELETE") {
        *why = "only GET, POST, PUT and DELETE are answered";
        return 405;
    }
    // A DELETE carries no body; like a PUT, a browser sends it across sites
    // only after the preflight that is never answered.
    if (request.method != "DELETE" && !is_json(request.content_type)) {
        *why = "send the body as application/json";
        return 415;
    }
    return 0;
}

std::vector<SimHeader> sim_guard_headers(const std::string& script_sha256, const std::string& style_sha256) {
    std::string policy = "default-src 'none'; script-src 'sha256-";
    policy += base64_of_hex(script_sha256);
    policy += "'; style-src 'sha256-";
    policy += base64_of_hex(style_sha256);
    policy += "'; img-src data:; connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
    return {{"Content-Security-Policy", policy},
            {"X-Frame-Options", "DENY"},
            {"X-Content-Type-Options", "nosniff"},
            {"Referrer-Policy", "no-referrer"}};
}

bool sim_address_is_loopback(const std::string& address) {
    in_addr parsed{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) return false;
    // The top octet of the host-order address decides: 127.x.y.z is loopback, and anything that is
    // not IPv4 text is not.
    return (ntohl(parsed.s_addr) >> 24) == 127;
}

std::string sim_guard_new_token() {
    std::random_device source;
    std::string token;
    // Four 32-bit draws, each printed as 8 hex digits, give the 32 digits.
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", static_cast<uint32_t>(source()));
        token += part;
    }
    return token;
}
