/*
 * Writes server-sent pictures to sockets that request handlers hand over, all from one thread. A
 * handler first takes a place with sim_streams_reserve, then passes its socket to
 * sim_streams_adopt, which queues it in `arriving` under the lock and wakes the writer. The writer
 * sends each arrival its first picture at once, then every live stream once per period. A stream
 * whose send fails or stalls is closed, and its place is returned by lowering `taken`.
 */
#include "tools/worldsim/viewer_streams.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "tools/worldsim/viewer.h"

using Clock = std::chrono::steady_clock;

namespace {

struct Stream {
    int socket;
    std::string world;
    uint64_t last_chat;
    // While this is not empty, the next advance finishes this chunk instead of making a new
    // picture, so pictures never interleave on the wire.
    std::string pending;  // what the socket has not yet taken of the last chunk
    Clock::time_point progress_at;  // when it last took a byte, or began
};

void end_stream(const Stream& stream) {
    shutdown(stream.socket, SHUT_RDWR);
    close(stream.socket);
}

// One chunk of the chunked answer: a picture as a server-sent event.
std::string chunk_of(const std::string& picture) {
    std::string event = "data: ";
    event += picture;
    event += "\n\n";
    char size[24];
    // The chunk size is hex: a picture "ab" makes the 10-byte event "data: ab\n\n", so the head is
    // "a\r\n".
    std::snprintf(size, sizeof size, "%zx\r\n", event.size());
    std::string chunk = size;
    chunk += event;
    chunk += "\r\n";
    return chunk;
}

// Sends what it can of the stream's next picture; a new picture only once
// the last is wholly out. False once the stream is over: the client is gone
// or has taken nothing for `stall`.
bool advance(Stream& stream, const ViewState& view, Clock::time_point now, std::chrono::milliseconds stall) {
    if (stream.pending.empty()) stream.pending = chunk_of(sim_viewer_picture(view, stream.world, &stream.last_chat));
    ssize_t sent = 0;
    do sent = send(stream.socket, stream.pending.data(), stream.pending.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    // EAGAIN only means the socket's buffer is full; the stall check below decides whether the
    // stream ends.
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (sent > 0) {
        stream.pending.erase(0, static_cast<size_t>(sent));
        stream.progress_at = now;
    }
    // With a stall of 2000 ms, a stream that has taken no byte for 2000 ms since adoption or its
    // last progress returns false.
    return now - stream.progress_at < stall;
}

}  // namespace

struct SimStreams {
    SimShared* shared;
    size_t most;
    std::chrono::milliseconds period;
    std::chrono::milliseconds stall;
    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
    size_t taken = 0;              // places reserved or streaming
    std::vector<Stream> arriving;  // adopted, not yet written to
    std::thread writer;
};

namespace {

// Writes the streams that arrive at once, then every stream each period.
void write_streams(SimStreams* streams) {
    std::vector<Stream> live;
    // Set at 502 before first use, because `live` starts empty.
    Clock::time_point next;  // the next picture of every live stream
    std::unique_lock<std::mutex> guard(streams->lock);
    while (!streams->stopping) {
        auto woken = [streams] { return streams->stopping || !streams->arriving.empty(); };
        if (live.empty()) {
            streams->wake.wait(guard, woken);
            next = Clock::now();
        } else {
            // Wakes at `next`, or earlier for an arrival, so new streams need not wait a period.
            streams->wake.wait_until(guard, next, woken);
        }
        if (streams->stopping) break;
        std::vector<Stream> writing;
        writing.swap(streams->arriving);
        // Sending happens unlocked, so reserve and adopt never wait on a slow socket.
        guard.unlock();
        const Clock::time_point now = Clock::now();
        if (now >= next) {
            next += streams->period;
            // A writer that has fallen behind starts afresh rather than burst: with period 200,
            // next 1000 and now 1450, next becomes 1200, which has passed, so it becomes 1650.
            if (next <= now) next = now + streams->period;
            for (Stream& stream : live) writing.push_back(std::move(stream));
            live.clear();
        }
        // One snapshot serves every stream written this round.
        std::shared_ptr<const ViewState> view = sim_shared_view(streams->shared);
        size_t ended = 0;
        for (Stream& stream : writing) {
            if (advance(stream, *view, now, streams->stall)) {
                live.push_back(std::move(stream));
            } else {
                end_stream(stream);
                ++ended;
            }
        }
        guard.lock();
        // Places come back only after their sockets are closed.
        streams->taken -= ended;
    }
    // Streams still in `arriving` at stop are closed by sim_streams_stop after the join.
    for (const Stream& stream : live) end_stream(stream);
}

}  // namespace

SimStreams* sim_streams_start(SimShared* shared, size_t most, std::chrono::milliseconds period,
                              std::chrono::milliseconds stall, std::string* error) {
    auto streams = std::make_unique<SimStreams>();
    streams->shared = shared;
    streams->most = most;
    streams->period = period;
    streams->stall = stall;
    SimStreams* raw = streams.get();
    try {
        raw->writer = std::thread([raw] { write_streams(raw); });
    } catch (const std::system_error&) {
        *error = "worldsim: cannot start the viewer's stream thread";
        // `streams` goes out of scope here, so its memory is freed.
        return nullptr;
    }
    return streams.release();
}

void sim_streams_stop(SimStreams* streams) {
    std::unique_ptr<SimStreams> owned(streams);
    if (!owned) return;
    {
        std::lock_guard<std::mutex> guard(owned->lock);
        owned->stopping = true;
    }
    owned->wake.notify_all();
    if (owned->writer.joinable()) owned->writer.join();
    for (const Stream& stream : owned->arriving) end_stream(stream);
}

bool sim_streams_reserve(SimStreams* streams) {
    std::lock_guard<std::mutex> guard(streams->lock);
    // Refusing while stopping keeps adopt from having to give a place straight back.
    if (streams->stopping || streams->taken >= streams->most) return false;
    ++streams->taken;
    return true;
}

void sim_streams_adopt(SimStreams* streams, int socket, const std::string& world) {
    // The stall clock starts at adoption, so a client that never reads still ends after `stall`.
    Stream stream{socket, world, 0, "", Clock::now()};
    {
        std::lock_guard<std::mutex> guard(streams->lock);
        if (!streams->stopping) {
            streams->arriving.push_back(std::move(stream));
            streams->wake.notify_one();
            return;
        }
        // The stream never becomes live, so its reserved place is released here.
        --streams->taken;
    }
    end_stream(stream);
}
