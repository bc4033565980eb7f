/*
 * Implements a bare loopback TCP client for the viewer, plus three helpers that build a request
 * line and read an answer's status and headers. The constructor connects at once and closes the
 * descriptor if that fails, so Open() is the only sign of success, and Send and ReadUntil both
 * refuse once the socket is closed. ReadUntil appends to received_, which grows across calls and
 * is never trimmed, so a later call can find text that an earlier one already read.
 */
#include "tests/worldsim/http_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

HttpSocket::HttpSocket(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Close();
}

HttpSocket::~HttpSocket() { Close(); }

bool HttpSocket::Send(const std::string& bytes) {
    return Open() && send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

bool HttpSocket::ReadUntil(const std::string& text, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // Only what has come since the last look can complete the text.
    size_t from = 0;
    while (received_.find(text, from) == std::string::npos) {
        // Starting the next search text.size() bytes before the old end lets a match span old and
        // new data: with 10 bytes held and a 4-byte text, the search resumes at 6.
        from = received_.size() < text.size() ? 0 : received_.size() - text.size();
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (!Open() || left.count() <= 0) return false;
        pollfd watch{fd_, POLLIN, 0};
        // A poll timeout or interrupted poll loops back, and the deadline check above then ends
        // the wait.
        if (poll(&watch, 1, static_cast<int>(left.count())) <= 0) continue;
        char block[65536];
        ssize_t got = recv(fd_, block, sizeof block, 0);
        // A peer that closed (0) or a receive error ends the wait without the text.
        if (got <= 0) return false;
        received_.append(block, static_cast<size_t>(got));
    }
    return true;
}

void HttpSocket::Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

std::string http_get(int port, const std::string& path, const std::string& method) {
    std::string request = method;
    request += " ";
    request += path;
    request += " HTTP/1.1\r\nHost: 127.0.0.1:";
    request += std::to_string(port);
    request += "\r\n\r\n";
    return request;
}

int http_status(const std::string& answer) {
    int status = 0;
    // Only an HTTP/1.1 status line parses, so an "HTTP/1.0 200" head gives 0.
    return std::sscanf(answer.c_str(), "HTTP/1.1 %d", &status) == 1 ? status : 0;
}

std::string http_header(const std::string& answer, const std::string& name) {
    const size_t end = answer.find("\r\n\r\n");
    // Each header starts just after a CRLF found before the blank line, so the status line itself
    // is never taken as a header.
    for (size_t at = answer.find("\r\n"); at != std::string::npos && at < end; at = answer.find("\r\n", at + 2)) {
        const size_t line = at + 2;
        const size_t colon = answer.find(':', line);
        // The name must fill the whole span up to the first colon, so "Host" does not match a
        // "Hostname:" line.
        if (colon == std::string::npos || colon - line != name.size()) continue;
        if (strncasecmp(answer.c_str() + line, name.c_str(), name.size()) != 0) continue;
        const size_t value = answer.find_first_not_of(' ', colon + 1);
        return answer.substr(value, answer.find("\r\n", value) - value);
    }
    return "";
}
