// The viewer under load: idle event streams, a full queue and a process out
// of descriptors leave it answering, and it never spins.
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

#include "tests/worldsim/http_socket.h"
#include "tests/worldsim/sim_fixture.h"
#include "tools/worldsim/viewer_serve.h"

namespace {

// Puts the viewer under load and checks that it keeps answering. The first test fills every
// event-stream place with streams that are never read, checks that the page and the API still
// answer, that one more stream is refused with 503, and that closing a stream frees its place. The
// second test lowers the simulator's descriptor limit with prlimit until both accept loops fail,
// then samples /proc to show that the failed accepts cost little CPU and few sleeps. The third
// test runs sim_serve_start in this process and holds its workers in a handler through a mutex and
// a condition variable, so the queue fills. MOST_STREAMS is how many streams the first test opens
// before it expects a refusal.
constexpr int MOST_STREAMS = 40;

// Reads the head and the first picture, then never reads again.
bool open_stream(HttpSocket* stream, int port) {
    // Reading as far as the first "data: " shows the stream was accepted and sent a picture; after
    // that the socket is left unread.
    return stream->Send(http_get(port, "/api/events?world=demo")) && stream->ReadUntil("data: ");
}

int count_of(const std::string& text, const std::string& part) {
    int count = 0;
    // The search resumes one past each hit, so overlapping matches count: "aa" occurs twice in
    // "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

std::string file_text(const std::string& path) {
    std::ifstream in(path);
    // A file that cannot be opened gives an empty string, because the stream fails at once.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What the kernel counts of a process: its CPU time and how often its
// threads went to sleep of their own accord, which a retry loop drives up
// whatever the machine's load.
struct Usage {
    // The process's utime plus stime from /proc/PID/stat, in clock ticks.
    long cpu_ticks = 0;
    // The voluntary_ctxt_switches of every thread, summed.
    long sleeps = 0;
};

Usage usage_of(pid_t pid) {
    Usage usage;
    const std::string root = "/proc/" + std::to_string(pid);
    std::string stat = file_text(root + "/stat");
    // The command name sits in parentheses and may itself hold spaces or ')', so parsing starts
    // two characters past the last ')', which is field 3.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    // Fields are numbered as in the proc format; fields 14 and 15 are utime and stime.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14) usage.cpu_ticks += std::stol(field);
    }
    DIR* tasks = opendir((root + "/task").c_str());
    if (tasks == nullptr) return usage;
    for (dirent* task; (task = readdir(tasks)) != nullptr;) {
        // Skips "." and "..", so only thread directories are read.
        if (task->d_name[0] == '.') continue;
        std::istringstream status(file_text(root + "/task/" + task->d_name + "/status"));
        for (std::string line; std::getline(status, line);) {
            // rfind with position 0 is a starts-with test; 24 is the length of the prefix, and
            // stol skips the blanks after it. The "nonvoluntary" line does not match.
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) usage.sleeps += std::stol(line.substr(24));
        }
    }
    closedir(tasks);
    return usage;
}

int open_descriptors(pid_t pid) {
    DIR* fds = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    int count = 0;
    // Each entry that does not start with '.' is one open descriptor; a missing directory gives 0.
    for (dirent* fd; fds != nullptr && (fd = readdir(fds)) != nullptr;) count += fd->d_name[0] != '.';
    if (fds != nullptr) closedir(fds);
    return count;
}

class WorldsimViewerLoad : public SimFixture {};

TEST_F(WorldsimViewerLoad, IdleStreamsLeaveThePageAndTheApiAnswering) {
    StartSim({"--world", "demo"});
    std::deque<HttpSocket> streams;
    for (int i = 0; i < MOST_STREAMS; ++i) {
        HttpSocket& stream = streams.emplace_back(sim.viewer_port);
        ASSERT_TRUE(open_stream(&stream, sim.viewer_port)) << "stream " << i << ": " << stream.Received();
    }
    httplib::Client client("127.0.0.1", sim.viewer_port);
    client.set_read_timeout(5, 0);
    auto worlds = client.Get("/api/worlds");
    ASSERT_TRUE(worlds);
    EXPECT_EQ(worlds->status, 200);
    auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);

    // This is stream number 41, one past MOST_STREAMS.
    HttpSocket beyond(sim.viewer_port);
    ASSERT_TRUE(beyond.Send(http_get(sim.viewer_port, "/api/events?world=demo")));
    ASSERT_TRUE(beyond.ReadUntil("try again\n")) << beyond.Received();
    EXPECT_EQ(http_status(beyond.Received()), 503);
    EXPECT_EQ(http_header(beyond.Received(), "Content-Type"), "text/plain");
    EXPECT_EQ(http_header(beyond.Received(), "X-Frame-Options"), "DENY");

    // The place of a stream whose client goes is free again.
    streams.front().Close();
    // Retried because the viewer sees the close only some time after it happens.
    EXPECT_TRUE(eventually([&] {
        HttpSocket again(sim.viewer_port);
        return again.Send(http_get(sim.viewer_port, "/api/events?world=demo")) && again.ReadUntil("\r\n\r\n") &&
               http_status(again.Received()) == 200;
    }));
}

TEST_F(WorldsimViewerLoad, RunningOutOfDescriptorsNeitherSpinsNorStopsServing) {
    char errors[] = "/tmp/worldsim-err-XXXXXX";
    // mkstemp creates the file; its descriptor is closed at once, and only the path is handed to
    // the simulator for its error output.
    close(mkstemp(errors));
    sim.error_path = errors;
    StartSim({"--world", "demo"});
    // Room for a few event streams and nothing more.
    constexpr int ROOM = 4;
    // The current count plus ROOM, so the simulator can open about four more descriptors. For
    // example, 23 open now gives a limit of 27.
    const rlim_t most = static_cast<rlim_t>(open_descriptors(sim.pid) + ROOM);
    const rlimit limit{most, most};
    ASSERT_EQ(prlimit(sim.pid, RLIMIT_NOFILE, &limit, nullptr), 0);
    std::deque<HttpSocket> streams;
    // These four streams use up the room, so the next accept on either listener fails.
    for (int i = 0; i < ROOM; ++i) ASSERT_TRUE(open_stream(&streams.emplace_back(sim.viewer_port), sim.viewer_port));
    // These wait in the listeners' queues, where neither accept loop can take them.
    HttpSocket waiting(sim.viewer_port);
    // One viewer request and one raw universe link, so each of the two listeners has a connection
    // it cannot take.
    ASSERT_TRUE(waiting.Send(http_get(sim.viewer_port, "/api/worlds")));
    RawLink universe = raw_link(sim.universe_port);
    // Each accept loop writes its "cannot accept" line, so 2 means both have failed at least once.
    ASSERT_TRUE(eventually([&] { return count_of(file_text(errors), "cannot accept") == 2; }))
        << file_text(errors);

    const Usage before = usage_of(sim.pid);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const Usage after = usage_of(sim.pid);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Clock ticks divided by ticks per second give seconds; 30 ticks at 100 per second is 0.3 s.
    const double cpu_seconds = static_cast<double>(after.cpu_ticks - before.cpu_ticks) / sysconf(_SC_CLK_TCK);
    EXPECT_LT(cpu_seconds, seconds / 2) << "worldsim spins while it cannot accept";
    // A loop that sleeps and retries shows up here as many voluntary switches, even on a busy
    // machine.
    EXPECT_LT(static_cast<double>(after.sleeps - before.sleeps) / seconds, 200) << "worldsim retries without rest";

    // Closing the streams frees descriptors, so the queued viewer request can be accepted and
    // answered.
    streams.clear();
    ASSERT_TRUE(waiting.ReadUntil("\r\n\r\n")) << waiting.Received();
    EXPECT_EQ(http_status(waiting.Received()), 200);
    // Both would hold their places (the answered one kept alive) against the
    // connections below.
    waiting.Close();
    universe.reset();
    // The bot logs in through the universe and then the world, so this needs both listeners to
    // accept again.
    EXPECT_NE(Bot("Bird1", 0), nullptr) << "the universe and the world accept again";
    EXPECT_TRUE(eventually([&] { return Get("/api/worlds").is_array(); }, 20000));
    const std::string said = file_text(errors);
    // Exactly one line each: repeated failures of the same kind are reported once.
    EXPECT_EQ(count_of(said, "worldsim: the viewer cannot accept a connection (too many open sockets)"), 1) << said;
    EXPECT_EQ(count_of(said, "worldsim: cannot accept a connection (too many open sockets)"), 1) << said;
    std::remove(errors);
}

// The queue in front of the workers, in this process: two workers held in a
// handler, two connections queued, and the next answered busy at once.
TEST(WorldsimViewerServe, AConnectionBeyondTheQueueIsAnsweredBusyAtOnce) {
    SimHttp http;
    std::mutex lock;
    std::condition_variable changed;
    int inside = 0;
    bool release = false;
    // Each call counts itself in, wakes the test, and waits up to 20 seconds for release.
    http.Get("/hold", [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock<std::mutex> guard(lock);
        ++inside;
        changed.notify_all();
        changed.wait_for(guard, std::chrono::seconds(20), [&] { return release; });
        res.set_content("held", "text/plain");
    });
    const int port = http.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    const std::string busy = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 5\r\n\r\nbusy\n";
    std::string error;
    // Two workers and a queue of two, as the comment above says; busy is the exact reply written
    // to a connection beyond them.
    SimServe* serve = sim_serve_start(&http, {2, 2, 8, busy}, &error);
    ASSERT_NE(serve, nullptr) << error;

    std::deque<HttpSocket> held;
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(held.emplace_back(port).Send(http_get(port, "/hold")));
    {
        std::unique_lock<std::mutex> guard(lock);
        // Waits until both workers are inside the handler, so the next two connections go to the
        // queue and not to a worker.
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(5), [&] { return inside == 2; }));
    }
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(held.emplace_back(port).Send(http_get(port, "/hold")));
    HttpSocket beyond(port);
    ASSERT_TRUE(beyond.Send(http_get(port, "/hold")));
    EXPECT_TRUE(beyond.ReadUntil("busy\n")) << beyond.Received();
    // The reply must be the busy bytes exactly, written without reading the request.
    EXPECT_EQ(beyond.Received(), busy);

    {
        std::lock_guard<std::mutex> guard(lock);
        // Set under the lock so that the handlers' wait predicate sees it.
        release = true;
    }
    changed.notify_all();
    // Every held connection is answered "held", including the two that were queued.
    for (HttpSocket& socket : held) EXPECT_TRUE(socket.ReadUntil("held")) << socket.Received();
    sim_serve_stop(serve);
}

}  // namespace
