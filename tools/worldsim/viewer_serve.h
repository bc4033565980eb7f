// How the viewer takes its connections, in place of httplib's own listen
// loop. One thread accepts them and watches every connection between its
// requests; a connection whose request has come joins a bounded queue, and a
// fixed number of workers answer from it through httplib's routing, so a
// quiet connection holds no worker. What the queue (or the watch) cannot
// hold is answered 503 at once. When the process runs out of descriptors,
// accepting rests for a moment instead of failing again at once. A handler
// may keep the connection it answers (sim_serve_keep).
#pragma once

#include <httplib.h>

#include <cstddef>
#include <functional>
#include <string>

// httplib's routing and answers over connections accepted elsewhere.
class SimHttp : public httplib::Server {
public:
    // Reads one request from `stream` and answers it; false when the
    // connection is to end. `last` answers with "Connection: close".
    bool answer(httplib::Stream& stream, bool last, bool* closed) {
        return process_request(stream, last, *closed, nullptr);
    }
    // The socket bind_to_port made; it is the caller's from then on.
    int take_listener() { return static_cast<int>(svr_sock_.exchange(INVALID_SOCKET)); }
    int keep_alive_requests() const { return static_cast<int>(keep_alive_max_count_); }
    // How long a connection may stay quiet before (or between) its requests.
    int keep_alive_ms() const { return static_cast<int>(keep_alive_timeout_sec_ * 1000); }
    int read_ms() const { return static_cast<int>(read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000); }
    int write_ms() const { return static_cast<int>(write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000); }
};

struct SimServeLimits {
    int workers;
    size_t queued;     // connections with a request waiting for a worker, at the most
    size_t resting;    // connections waiting for their next request, at the most
    std::string busy;  // the whole answer, head and body, to one beyond either
};

struct SimServe;

// Serves `http`'s bound socket, which it takes. Null with the reason in
// `error` when the threads cannot start.
SimServe* sim_serve_start(SimHttp* http, SimServeLimits limits, std::string* error);
// Stops accepting, ends the connections being answered, joins every thread
// and closes the listener.
void sim_serve_stop(SimServe* serve);

// From a handler on a worker: once the answer's head is out, `take` gets the
// connection's socket instead of its being answered further or closed. False
// (and nothing kept) outside a worker.
bool sim_serve_keep(std::function<void(int socket)> take);
