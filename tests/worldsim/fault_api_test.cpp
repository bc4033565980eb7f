// The viewer's fault endpoints: set, shown, cleared, and refused with the
// reason, never half applied.
#include "tests/worldsim/sim_fixture.h"
#include "tools/worldsim/faults.h"

namespace {

using nlohmann::json;

// Adds nothing to SimFixture; each test starts the sim with its own command line.
class WorldsimFaultApi : public SimFixture {};

TEST_F(WorldsimFaultApi, PutShowsGetAndDeleteClears) {
    StartSim({"--world", "demo", "--fault", "world:demo:login-delay=5"});
    // The command line's demo fault is in place before any request is made.
    EXPECT_EQ(Get("/api/worlds/demo/faults"), json({{"login-delay", 5}})) << "the command line's faults";

    json reply;
    ASSERT_EQ(Put("/api/universe/faults", R"({"latency": 200, "down.bandwidth": 1000, "accept-nothing": false})", &reply),
              200);
    // accept-nothing false is left out of the reply, so only faults that are set are shown back.
    EXPECT_EQ(reply, json({{"latency", 200}, {"down.bandwidth", 1000}}));
    // The world name matches in any case, so DEMO reaches demo's faults.
    ASSERT_EQ(Put("/api/worlds/DEMO/faults", R"({"blackhole": true, "news": "per-message"})", &reply), 200);
    EXPECT_EQ(reply, json({{"blackhole", true}, {"news", "per-message"}})) << "a PUT replaces, it does not add";
    EXPECT_EQ(Get("/api/universe/faults"), json({{"latency", 200}, {"down.bandwidth", 1000}}));
    // The combined GET nests each world's faults under its name beside the universe's.
    EXPECT_EQ(Get("/api/faults"), json({{"universe", {{"latency", 200}, {"down.bandwidth", 1000}}},
                                        {"worlds", {{"demo", {{"blackhole", true}, {"news", "per-message"}}}}}}));

    ASSERT_EQ(Delete("/api/worlds/demo/faults", &reply), 200);
    // A DELETE answers with the now empty set of faults.
    EXPECT_EQ(reply, json::object());
    EXPECT_EQ(Get("/api/worlds/demo/faults"), json::object());
    ASSERT_EQ(Delete("/api/universe/faults"), 200);
    EXPECT_EQ(Get("/api/faults"), json({{"universe", json::object()}, {"worlds", json::object()}}));
}

TEST_F(WorldsimFaultApi, BadRequestsAreRefusedWithTheReasonAndChangeNothing) {
    StartSim({"--world", "demo", "--fault", "universe:latency=7", "--fault", "world:demo:latency=7"});
    const struct {
        const char* path;
        const char* body;
        int status;
        const char* says;
    } cases[] = {
        {"/api/universe/faults", "latency=5", 400, "send a JSON object of faults"},
        {"/api/universe/faults", R"({"latency": 60001})", 400, "latency wants milliseconds from 0 to 60000"},
        {"/api/universe/faults", R"({"news": "per-message"})", 400, "news is a world's fault"},
        {"/api/worlds/demo/faults", R"({"login-refuse": 13})", 400, "close, all, 465, 466, 467 or 489"},
        {"/api/worlds/nowhere/faults", R"({"latency": 5})", 404, "no such world"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        json reply;
        // Each refused PUT must give the expected status and an error whose text contains the
        // reason.
        EXPECT_EQ(Put(c.path, c.body, &reply), c.status);
        EXPECT_NE(reply["error"].get<std::string>().find(c.says), std::string::npos) << reply;
    }
    // Both scopes still hold the command line's latency of 7 after every refusal.
    EXPECT_EQ(Get("/api/universe/faults"), json({{"latency", 7}}));
    EXPECT_EQ(Get("/api/worlds/demo/faults"), json({{"latency", 7}}));
    json reply;
    EXPECT_EQ(Delete("/api/worlds/nowhere/faults", &reply), 404);
    // An unknown world's GET answers with only the error text.
    EXPECT_EQ(Get("/api/worlds/nowhere/faults")["error"], "no such world");
}

// Without --world any world may open, so its faults may wait for it; how
// many such worlds there are is bounded.
TEST_F(WorldsimFaultApi, WorldsNotYetOpenKeepTheirFaultsUpToALimit) {
    StartSim({});
    // None of these worlds is open, yet each one's faults are accepted until the limit is filled.
    for (size_t k = 0; k < SIM_FAULT_WORLDS_MAX; ++k) {
        ASSERT_EQ(Put("/api/worlds/w" + std::to_string(k) + "/faults", R"({"latency": 1})"), 200) << k;
    }
    json reply;
    EXPECT_EQ(Put("/api/worlds/another/faults", R"({"latency": 1})", &reply), 400);
    // The refusal states the limit as 64, which ties SIM_FAULT_WORLDS_MAX to that number.
    EXPECT_NE(reply["error"].get<std::string>().find("at most 64 worlds"), std::string::npos) << reply;
    EXPECT_EQ(Get("/api/worlds/w3/faults"), json({{"latency", 1}}));
    EXPECT_EQ(Get("/api/worlds"), json::array()) << "keeping faults opens no world";
    ASSERT_EQ(Delete("/api/worlds/w3/faults"), 200);
    EXPECT_EQ(Put("/api/worlds/another/faults", R"({"latency": 1})"), 200) << "a cleared world gives its place back";
}

}  // namespace
