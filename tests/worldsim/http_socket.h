// A bare TCP connection to the viewer, for what httplib's client never does:
// hold an event stream without reading it, or send a broken request.
#pragma once

#include <string>

class HttpSocket {
public:
    // Connects to 127.0.0.1:port; Open() tells whether it did.
    explicit HttpSocket(int port);
    ~HttpSocket();
    HttpSocket(const HttpSocket&) = delete;
    HttpSocket& operator=(const HttpSocket&) = delete;

    bool Open() const { return fd_ >= 0; }
    bool Send(const std::string& bytes);
    // Reads until `text` has arrived (true), the peer closes or timeout_ms passes.
    bool ReadUntil(const std::string& text, int timeout_ms = 5000);
    // All read so far.
    const std::string& Received() const { return received_; }
    void Close();

private:
    int fd_ = -1;
    std::string received_;
};

// A GET of `path` naming the viewer on `port` in its Host.
std::string http_get(int port, const std::string& path, const std::string& method = "GET");
// The status of an answer's head, 0 when it has none.
int http_status(const std::string& answer);
// The value of header `name` (any case) in an answer's head, empty when absent.
std::string http_header(const std::string& answer, const std::string& name);
