// The two written forms of faults: what --fault and a JSON body take, what
// they refuse and why, and that what GET shows reads back as the same.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/worldsim/faults.h"
#include "tools/worldsim/snapshot.h"

namespace {

TEST(WorldsimFaultItems, OptionsSetTheirScopeAndDirection) {
    SimFaultBook book;
    std::string error;
    // latency with no direction sets both ways, while down.bandwidth sets only down, leaving up at
    // 0.
    ASSERT_TRUE(sim_faults_parse_option("universe:latency=200,jitter=50,down.bandwidth=1000,seed=7", &book, &error))
        << error;
    // A direction wins over the plain item whatever their order.
    ASSERT_TRUE(sim_faults_parse_option("world:Demo:down.slice=3,slice=9,blackhole,login-refuse=all", &book, &error))
        << error;
    // A second option for the same world adds its items to what the first set instead of replacing
    // them.
    ASSERT_TRUE(sim_faults_parse_option("world:demo:news=per-message,up.reset-after=0", &book, &error)) << error;

    const SimFaults& universe = book.universe;
    EXPECT_EQ(universe.way[SIM_UP].latency_ms, 200);
    EXPECT_EQ(universe.way[SIM_DOWN].latency_ms, 200);
    EXPECT_EQ(universe.way[SIM_DOWN].jitter_ms, 50);
    EXPECT_EQ(universe.way[SIM_UP].bandwidth, 0);
    EXPECT_EQ(universe.way[SIM_DOWN].bandwidth, 1000);
    EXPECT_EQ(universe.seed, 7);

    // The option spelled the name Demo, but the book stores it as demo.
    ASSERT_EQ(book.worlds.count("demo"), 1u) << "world names are kept in lower case";
    const SimFaults& world = book.worlds["demo"];
    EXPECT_EQ(world.way[SIM_UP].slice, 9);
    // slice=9 reaches only the up way: down.slice=3 came earlier, and a direction outranks the
    // plain item.
    EXPECT_EQ(world.way[SIM_DOWN].slice, 3);
    // A bare blackhole with no value turns it on in both directions.
    EXPECT_TRUE(world.way[SIM_UP].blackhole && world.way[SIM_DOWN].blackhole);
    EXPECT_TRUE(world.login_refused);
    // login-refuse=all sets both the refused flag and the kind of refusal.
    EXPECT_EQ(world.login_refusal, SIM_DROP_ALL);
    EXPECT_TRUE(world.news_unbatched) << "a second --fault for the scope adds to the first";
    EXPECT_EQ(world.way[SIM_UP].reset_after, 0);
    // Down keeps -1, the value of an unset reset-after, which is distinct from the 0 set upward.
    EXPECT_EQ(world.way[SIM_DOWN].reset_after, -1);
}

TEST(WorldsimFaultItems, RefusalsSayWhatIsWanted) {
    // Each row pairs an option with part of the error it must give: a missing scope, an empty name
    // or fault, values out of range or not numbers, an unknown fault, and faults that the scope or
    // a direction does not take.
    const struct {
        const char* option;
        const char* says;
    } cases[] = {
        {"latency=5", "universe:FAULTS or world:NAME:FAULTS"},
        {"world:demo", "universe:FAULTS or world:NAME:FAULTS"},
        {"world::latency=5", "1 to 8 printable characters"},
        {"universe:", "an empty fault"},
        {"universe:latency=5,,jitter=1", "an empty fault"},
        {"universe:latency", "latency wants milliseconds from 0 to 60000, not ''"},
        {"universe:latency=60001", "from 0 to 60000, not '60001'"},
        {"universe:bandwidth=1000000001", "bytes per second from 0 to 1000000000"},
        {"universe:slice=65537", "bytes from 0 to 65536"},
        {"universe:reset-after=99999999999999999999", "bytes from 0 to"},
        {"universe:seed=4294967296", "a number from 0 to 4294967295"},
        {"universe:blackhole=yes", "blackhole wants on or off"},
        {"universe:speed=5", "unknown fault 'speed'; the faults are latency, jitter,"},
        {"universe:up.login-delay=5", "login-delay has no direction"},
        {"universe:news=per-message", "news is a world's fault"},
        {"universe:login-refuse=467", "close or a result from 1 to 255"},
        {"world:demo:login-refuse=13", "close, all, 465, 466, 467 or 489"},
        {"world:demo:news=sometimes", "news wants per-message or batched"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        SimFaultBook book;
        std::string error;
        // A fresh book per case means anything a refusal left behind would show in book.worlds.
        EXPECT_FALSE(sim_faults_parse_option(c.option, &book, &error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_TRUE(book.worlds.empty()) << "a refused world leaves nothing behind";
    }
}

TEST(WorldsimFaultItems, AFullBookTakesNoNewWorld) {
    SimFaultBook book;
    std::string error;
    for (size_t k = 0; k < SIM_FAULT_WORLDS_MAX; ++k) {
        ASSERT_TRUE(sim_faults_parse_option("world:w" + std::to_string(k) + ":latency=1", &book, &error)) << error;
    }
    // The 65th distinct world is refused, while the 64 already held are kept.
    EXPECT_FALSE(sim_faults_parse_option("world:another:latency=1", &book, &error));
    EXPECT_NE(error.find("at most 64 worlds"), std::string::npos) << error;
    EXPECT_TRUE(sim_faults_parse_option("world:w0:jitter=1", &book, &error)) << "a world it holds can still change";
}

// What GET answers is what a PUT of it sets again.
TEST(WorldsimFaultItems, TheJsonShownReadsBackTheSame) {
    // Each row gives items, whether they belong to a world, and the exact JSON they must print as.
    const struct {
        const char* items;
        bool world;
        const char* json;
    } cases[] = {
        {"latency=5", false, R"({"latency":5})"},
        {"up.latency=5", false, R"({"up.latency":5})"},
        {"up.latency=5,down.latency=7,slice=2,slice-delay=0", false,
         R"({"down.latency":7,"slice":2,"slice-delay":0,"up.latency":5})"},
        {"blackhole,down.blackhole=off", false, R"({"up.blackhole":true})"},
        {"reset-after=0,login-delay=300,seed=3", false, R"({"login-delay":300,"reset-after":0,"seed":3})"},
        {"login-refuse=close,accept-nothing", false, R"({"accept-nothing":true,"login-refuse":"close"})"},
        {"login-refuse=13", false, R"({"login-refuse":13})"},
        {"login-refuse=489,news=per-message", true, R"({"login-refuse":489,"news":"per-message"})"},
        {"login-refuse=all,news=batched", true, R"({"login-refuse":"all"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.items);
        SimFaults faults;
        std::string error;
        ASSERT_TRUE(sim_faults_parse_items(c.items, c.world, &faults, &error)) << error;
        const std::string shown = sim_faults_json(faults);
        // The JSON keys come out sorted and hold only faults that are set; a direction prefix
        // appears only where the two ways differ, and 0 for slice-delay and reset-after is printed
        // because zero differs from unset.
        EXPECT_EQ(shown, c.json);
        SimFaults again;
        ASSERT_TRUE(sim_faults_parse_json(shown, c.world, &again, &error)) << error;
        // Parsing the printed JSON back must give faults equal to the original, so printing loses
        // nothing.
        EXPECT_TRUE(again == faults);
    }
}

TEST(WorldsimFaultItems, JsonBodiesAreCheckedLikeItems) {
    const struct {
        const char* body;
        const char* says;
    } cases[] = {
        {"", "send a JSON object of faults"},
        {"[1, 2]", "send a JSON object of faults"},
        {R"({"latency": 1.5})", "latency wants milliseconds from 0 to 60000, not '1.5'"},
        {R"({"latency": "200ms"})", "not '200ms'"},
        {R"({"latency": null})", "not 'null'"},
        {R"({"blackhole": 1})", "blackhole wants on or off (true or false in JSON), not '1'"},
        {R"({"jitter": {"ms": 5}})", "jitter wants milliseconds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        SimFaults faults;
        // The preset latency of 9 is how the loop shows that a refused body leaves its target as
        // it was.
        faults.way[SIM_UP].latency_ms = 9;
        std::string error;
        // world is passed as true, so the refusals come from the form of each value, not from the
        // scope.
        EXPECT_FALSE(sim_faults_parse_json(c.body, true, &faults, &error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(faults.way[SIM_UP].latency_ms, 9) << "a refused body changes nothing";
    }
    SimFaults faults;
    faults.way[SIM_UP].latency_ms = 9;
    std::string error;
    // A body holding only a default leaves every fault unset, so the preset latency of 9 is
    // cleared too.
    ASSERT_TRUE(sim_faults_parse_json(R"({"blackhole": false})", true, &faults, &error)) << error;
    EXPECT_TRUE(sim_faults_none(faults)) << "a body replaces the faults whole";
}

}  // namespace
