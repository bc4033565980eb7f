/*
 * Runs worldsim as a child process for each test and talks to its viewer over HTTP on loopback.
 * StartSim fills `sim`, whose pid and ports every other method uses. Get, Post, Put and Delete
 * each open a fresh client on the viewer port with a 5 s read timeout, and the avatar helpers
 * build on Get. TearDown leaves every bot before stopping worldsim and requires exit status 0.
 * SkyflitFixture's TearDown ends its own child and removes its directory before that.
 */
#include "tests/worldsim/sim_fixture.h"

#include <httplib.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

// Bots leave while worldsim still runs. A pid of 0 or below means worldsim never started or
// SimRunning already reaped it, so the stop and its exit check are skipped.
void SimFixture::TearDown() {
    for (RawBot& bot : bots) raw_leave(&bot);
    if (sim.pid > 0) {
        int status = sim_process_stop(&sim, 5000);
        // A clean stop is part of every test: SIGTERM must end worldsim with 0.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "worldsim status " << status;
    }
}

// The Skyflit child is killed and reaped before the base TearDown stops worldsim, so no bird
// outlives the server it talks to.
void SkyflitFixture::TearDown() {
    if (skyflit > 0) {
        kill(skyflit, SIGKILL);
        waitpid(skyflit, nullptr, 0);
    }
    // The error_code form of remove_all does not throw, so a directory that cannot be deleted is
    // ignored.
    std::error_code ignored;
    if (!directory.empty()) std::filesystem::remove_all(directory, ignored);
    SimFixture::TearDown();
}

// mkdtemp rewrites the Xs in place, so `pattern` ends up holding the created path. On failure the
// ASSERT returns from this method only and `directory` stays empty, which TearDown checks.
void SkyflitFixture::MakeDirectory() {
    char pattern[] = "/tmp/skyflit-run-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory = pattern;
}

int SkyflitFixture::BirdsIn(const std::string& world) {
    int birds = 0;
    // Each avatar whose `visitor` is false adds 1. A failed request gives null json, which
    // iterates as empty, so the count is 0.
    for (const auto& a : Avatars(world)) birds += !a["visitor"].get<bool>();
    return birds;
}

std::string SkyflitFixture::Read(const std::string& name) {
    std::ifstream file(directory / name, std::ios::binary);
    // A file that cannot be opened gives an empty iterator range, hence "".
    return {std::istreambuf_iterator<char>(file), {}};
}

void SimFixture::StartSim(const std::vector<std::string>& arguments) {
    // Port 0 lets the system choose free ports. The caller's arguments come after these defaults.
    std::vector<std::string> all = {"--bind", "127.0.0.1", "--port", "0", "--viewer-port", "0"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::string error;
    ASSERT_EQ(sim_process_start(WORLDSIM_BINARY, all, &sim, 10000, &error), 0) << error;
}

nlohmann::json SimFixture::Get(const std::string& path) {
    httplib::Client client("127.0.0.1", sim.viewer_port);
    client.set_read_timeout(5, 0);
    auto answer = client.Get(path.c_str());
    if (!answer) return nullptr;
    // With exceptions off, a body that is not JSON gives a discarded value rather than null. Null
    // means only that no answer came.
    return nlohmann::json::parse(answer->body, nullptr, false);
}

namespace {

// The status of a request's answer (0 when there was none), its body parsed
// into `reply`.
int status_of(const httplib::Result& answer, nlohmann::json* reply) {
    if (!answer) return 0;
    // `reply` is written only when an answer arrived; otherwise it keeps whatever the caller put
    // there.
    if (reply != nullptr) *reply = nlohmann::json::parse(answer->body, nullptr, false);
    return answer->status;
}

}  // namespace

int SimFixture::Post(const std::string& path, const nlohmann::json& body, nlohmann::json* reply) {
    httplib::Client client("127.0.0.1", sim.viewer_port);
    client.set_read_timeout(5, 0);
    return status_of(client.Post(path.c_str(), body.dump(), "application/json"), reply);
}

int SimFixture::Put(const std::string& path, const std::string& body, nlohmann::json* reply) {
    httplib::Client client("127.0.0.1", sim.viewer_port);
    client.set_read_timeout(5, 0);
    // The body is sent unchanged under a JSON content type, so malformed text can be put on
    // purpose.
    return status_of(client.Put(path.c_str(), body, "application/json"), reply);
}

int SimFixture::Delete(const std::string& path, nlohmann::json* reply) {
    httplib::Client client("127.0.0.1", sim.viewer_port);
    client.set_read_timeout(5, 0);
    return status_of(client.Delete(path.c_str()), reply);
}

nlohmann::json SimFixture::Avatars(const std::string& world) { return Get("/api/worlds/" + world + "/avatars"); }

nlohmann::json SimFixture::AvatarNamed(const std::string& world, const std::string& name) {
    nlohmann::json avatars = Avatars(world);
    if (!avatars.is_array()) return nullptr;
    for (const auto& a : avatars) {
        if (a["name"] == name) return a;
    }
    return nullptr;
}

int SimFixture::SessionOf(const std::string& world, const std::string& name) {
    int session = 0;
    // Polls every 20 ms. A session of 0 counts as the avatar not being there yet.
    eventually([&] {
        nlohmann::json avatar = AvatarNamed(world, name);
        session = avatar.is_object() ? avatar["session"].get<int>() : 0;
        return session != 0;
    }, 3000);
    return session;
}

bool SimFixture::SimRunning() {
    int status = 0;
    if (sim.pid <= 0) return false;
    // WNOHANG gives 0 while the child runs. A reaped pid or an error both clear `sim.pid`, so
    // TearDown will not stop it again.
    if (waitpid(sim.pid, &status, WNOHANG) == 0) return true;
    sim.pid = -1;
    return false;
}

RawBot* SimFixture::Bot(const char* name, uint32_t mask, const char* world) {
    // A deque keeps earlier elements at their addresses, so pointers from earlier calls stay
    // valid. A bot that failed to enter stays in `bots` and is still left at TearDown.
    RawBot& bot = bots.emplace_back();
    return raw_enter(sim.universe_port, world, name, mask, &bot) ? &bot : nullptr;
}

bool eventually(const std::function<bool()>& condition, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // The condition is tried before the deadline is checked, so a timeout of 0 still tries
        // once. With 50 ms the tries fall near 0, 20, 40 and 60 ms, and the one at 60 is the last.
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
