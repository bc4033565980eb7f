// The library against a worldsim that injects faults: each fault shows the
// library what it is made for. Delays are checked by their lower bounds
// only; the library's own limits are reached by driving its clock.
#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_clock.h"
#include "tests/worldsim/sim_fixture.h"
#include "worldlink/library.h"

using namespace worldlink;

namespace {

std::vector<std::string> chat_heard;

void on_chat() { chat_heard.push_back(wl_string(ATTR_CHAT_MESSAGE)); }

int world_disconnects = 0;
int last_disconnect = 0;

void on_world_disconnect() {
    ++world_disconnects;
    last_disconnect = wl_int(ATTR_WORLD_DISCONNECT_REASON);
}

using Millis = std::chrono::milliseconds;

// What a case measures: a login on a new universe link, or the entry into
// "demo" of a bird already logged in.
enum Step { LOGIN, ENTER };

class FaultLibrary : public SimFixture {
protected:
    void SetUp() override {
        chat_heard.clear();
        world_disconnects = 0;
        ASSERT_EQ(wl_init(LIBRARY_BUILD), 0);
        for (int slot = 0; slot < EVENT_COUNT; ++slot) wl_event_set(slot, nullptr);
    }

    void TearDown() override {
        wl_term();
        SimFixture::TearDown();
    }

    // A new instance, left current, and its login's result.
    int Login(const char* name) {
        const int created = wl_create("127.0.0.1", sim.universe_port, nullptr);
        if (created != 0) return created;
        wl_string_set(ATTR_LOGIN_NAME, name);
        wl_int_set(ATTR_LOGIN_OWNER, 1);
        wl_string_set(ATTR_LOGIN_PASSWORD, "");
        return wl_login();
    }

    // What a step needs before it is taken: for ENTER, a bird logged in.
    int Prepare(Step step) { return step == ENTER ? Login("Bird1") : 0; }
    // The step itself: a login on a new link, or the current bird's entry.
    int Measured(Step step) { return step == LOGIN ? Login("Bird1") : wl_enter("demo"); }
    // Both; the step's result, or the failure of what it needed.
    int Take(Step step) {
        const int prepared = Prepare(step);
        return prepared != 0 ? prepared : Measured(step);
    }

    static bool Pump(const std::function<bool()>& condition, int timeout_ms = 5000) {
        return eventually([&] {
            wl_wait(0);
            return condition();
        }, timeout_ms);
    }

    // The current bird moves to x and the world has seen it. Its link keeps
    // the order, so the event mask sent on entry has then arrived too.
    bool Moved(int x) {
        wl_int_set(ATTR_MY_X, x);
        return wl_state_change() == 0 && Pump([&] { return AvatarNamed("demo", "Bird1")["x"] == x; });
    }
};

// A fault, the step it is seen in, and what that step should come to.
struct StepCase {
    const char* fault;
    Step step;
    int expected;
};

void PrintTo(const StepCase& c, std::ostream* out) { *out << c.fault; }

// The endpoint of the faults that the step meets.
const char* faults_path(Step step) { return step == LOGIN ? "/api/universe/faults" : "/api/worlds/demo/faults"; }

class FaultDelays : public FaultLibrary, public ::testing::WithParamInterface<StepCase> {};

TEST_P(FaultDelays, TheAnswerComesNoSoonerThanTheDelay) {
    const StepCase& c = GetParam();
    StartSim({"--world", "demo", "--fault", c.fault});
    ASSERT_EQ(Prepare(c.step), 0);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(Measured(c.step), 0);
    EXPECT_GE(std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - before).count(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultDelays,
                         ::testing::Values(StepCase{"universe:latency=150", LOGIN, 300},  // the login up, its reply down
                                           StepCase{"universe:down.latency=300", LOGIN, 300},
                                           StepCase{"universe:login-delay=400", LOGIN, 400},
                                           StepCase{"world:demo:latency=150", ENTER, 300},
                                           StepCase{"world:demo:login-delay=400", ENTER, 400}));

class FaultRefusals : public FaultLibrary, public ::testing::WithParamInterface<StepCase> {};

TEST_P(FaultRefusals, TheLoginReturnsTheFailure) {
    const StepCase& c = GetParam();
    StartSim({"--world", "demo", "--fault", c.fault});
    EXPECT_EQ(Take(c.step), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultRefusals,
    ::testing::Values(StepCase{"universe:login-refuse=13", LOGIN, REASON_INVALID_PASSWORD},
                      StepCase{"universe:login-refuse=close", LOGIN, REASON_UNABLE_TO_CONNECT},
                      StepCase{"world:demo:login-refuse=467", ENTER, REASON_NOT_WELCOME},
                      StepCase{"world:demo:login-refuse=close", ENTER, REASON_UNABLE_TO_CONTACT_WORLD}));

// Frames cut into segments of a few bytes still arrive whole, both ways.
class FaultSlices : public FaultLibrary, public ::testing::WithParamInterface<const char*> {};

TEST_P(FaultSlices, FramesArriveWhole) {
    StartSim({"--world", "demo", "--fault", GetParam()});
    wl_event_set(EVENT_CHAT, on_chat);
    ASSERT_EQ(Take(ENTER), 0);
    ASSERT_TRUE(Moved(4321));
    ASSERT_EQ(Post("/api/worlds/demo/say", {{"text", "cut to pieces, yet whole"}}), 200);
    EXPECT_TRUE(Pump([] { return !chat_heard.empty(); }));
    EXPECT_EQ(chat_heard, std::vector<std::string>{"cut to pieces, yet whole"});
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultSlices,
                         ::testing::Values("universe:slice=3,slice-delay=1", "world:demo:down.slice=2,down.slice-delay=1",
                                           "world:demo:up.slice=1,up.slice-delay=1"));

TEST_F(FaultLibrary, JitterKeepsTheOrder) {
    StartSim({"--world", "demo", "--fault", "world:demo:latency=20,jitter=20,seed=5"});
    wl_event_set(EVENT_CHAT, on_chat);
    ASSERT_EQ(Take(ENTER), 0);
    ASSERT_TRUE(Moved(1234));
    std::vector<std::string> said;
    for (int line = 1; line <= 20; ++line) {
        said.push_back("line " + std::to_string(line));
        ASSERT_EQ(Post("/api/worlds/demo/say", {{"text", said.back()}}), 200);
    }
    EXPECT_TRUE(Pump([&] { return chat_heard.size() == said.size(); }));
    EXPECT_EQ(chat_heard, said);
}

// The library's clock is driven, so its limits come when the test says.
class FaultClock : public FaultLibrary {
protected:
    FakeClock clock;  // before wl_init in SetUp

    // Runs the blocking call while a thread moves the library's clock a
    // second at a time; its result, and the library time it took in `spent`.
    int Driven(const std::function<int()>& call, uint32_t* spent) {
        std::atomic<bool> returned{false};
        std::thread driver([&] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!returned && std::chrono::steady_clock::now() < deadline) {
                clock.advance(1000);
                std::this_thread::sleep_for(Millis(10));
            }
            if (!returned) wl_cancel();  // the call never gave up: end it, the test fails below
        });
        const uint32_t before = tick_now();
        const int result = call();
        *spent = tick_elapsed(tick_now(), before);
        returned = true;
        driver.join();
        return result;
    }
};

class FaultBlackHoles : public FaultClock, public ::testing::WithParamInterface<StepCase> {};

TEST_P(FaultBlackHoles, ALoginWaitsForTheLibrarysLimit) {
    const StepCase& c = GetParam();
    StartSim({"--world", "demo", "--fault", c.fault});
    ASSERT_EQ(Prepare(c.step), 0);
    uint32_t spent = 0;
    EXPECT_EQ(Driven([&] { return Measured(c.step); }, &spent), c.expected);
    EXPECT_GE(spent, LOGIN_LIMIT);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultBlackHoles,
                         ::testing::Values(StepCase{"universe:blackhole", LOGIN, REASON_UNABLE_TO_CONNECT},
                                           StepCase{"world:demo:blackhole", ENTER, REASON_UNABLE_TO_CONTACT_WORLD}));

class FaultListeners : public FaultClock, public ::testing::WithParamInterface<StepCase> {};

TEST_P(FaultListeners, ConnectsHangUntilTheFaultIsCleared) {
    const StepCase& c = GetParam();
    StartSim({"--world", "demo", "--fault", c.fault});
    ASSERT_EQ(Prepare(c.step), 0);
    const auto connect = [&] {
        return c.step == LOGIN ? wl_create("127.0.0.1", sim.universe_port, nullptr) : wl_enter("demo");
    };
    uint32_t spent = 0;
    EXPECT_EQ(Driven(connect, &spent), c.expected);
    EXPECT_GE(spent, 10000u);
    ASSERT_EQ(Delete(faults_path(c.step)), 200);
    EXPECT_EQ(connect(), 0) << "the listener accepts again";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultListeners,
    ::testing::Values(StepCase{"universe:accept-nothing", LOGIN, WSA_TIMED_OUT},
                      StepCase{"world:demo:accept-nothing", ENTER, WSA_TIMED_OUT}));

// What sends the first byte after the fault is set.
enum Trigger { HEARTBEAT, BIRD_MOVES, KEEPALIVE_FALLS_DUE };

struct ResetCase {
    const char* name;
    bool world;
    const char* faults;
    Trigger trigger;
};

void PrintTo(const ResetCase& c, std::ostream* out) { *out << c.name; }

class FaultResets : public FaultClock, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(FaultResets, TheLinkIsLostAndTakenUpAgain) {
    const ResetCase& c = GetParam();
    const char* path = faults_path(c.world ? ENTER : LOGIN);
    StartSim({"--world", "demo", "--heartbeat", "100"});
    wl_event_set(EVENT_WORLD_DISCONNECT, on_world_disconnect);
    ASSERT_EQ(Take(ENTER), 0);
    Instance* bird = wl_instance();
    ASSERT_EQ(Put(path, c.faults), 200);
    switch (c.trigger) {
    case HEARTBEAT:  // every 100 ms
        break;
    case BIRD_MOVES:
        ASSERT_EQ(wl_state_change(), 0);
        break;
    case KEEPALIVE_FALLS_DUE:
        clock.advance(61000);
        break;
    }
    const auto lost = [&] {
        return c.world ? world_disconnects == 1 && last_disconnect == REASON_CONNECTION_LOST
                       : bird->universe_state == UNIVERSE_RETRY;
    };
    const auto back = [&] {
        return c.world ? bird->world_state == WORLD_IN : bird->universe_state == UNIVERSE_LOGGED_IN;
    };
    ASSERT_TRUE(Pump(lost));
    ASSERT_EQ(Delete(path), 200);
    // Retries come a second apart on the library's clock.
    for (int step = 0; step < 20 && !back(); ++step) {
        clock.advance(500);
        Pump(back, 200);
    }
    EXPECT_TRUE(back());
    EXPECT_TRUE(eventually([&] { return AvatarNamed("demo", "Bird1").is_object(); }));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultResets,
    ::testing::Values(ResetCase{"world, down", true, R"({"down.reset-after": 1})", HEARTBEAT},
                      ResetCase{"world, up", true, R"({"up.reset-after": 1})", BIRD_MOVES},
                      ResetCase{"universe, up", false, R"({"up.reset-after": 1})", KEEPALIVE_FALLS_DUE}));

}  // namespace
