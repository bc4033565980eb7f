// wl_counter against the traffic that the scripted peers saw.
#include "tests/world/world_fixture.h"

namespace {

// As counters 0 to 3 count it: the frames and bytes (length, type, body)
// that the peers read, and those they wrote.
std::vector<int64_t> traffic(ScriptedPeer& universe, ScriptedPeer& world) {
    std::vector<int64_t> totals(4, 0);
    for (ScriptedPeer* peer : {&universe, &world}) {
        const std::vector<PeerFrame> read = peer->history();
        const auto [frames, bytes] = peer->written();
        totals[0] += static_cast<int64_t>(read.size());
        totals[1] += frames;
        for (const PeerFrame& frame : read) totals[2] += 3 + static_cast<int64_t>(frame.body.size());
        totals[3] += bytes;
    }
    return totals;
}

TEST_F(WorldFixture, CountersRiseByWhatThePeersReadAndWrote) {
    const std::function<void()> steps[] = {
        [] {},  // the fixture's login
        [this] { ASSERT_EQ(enter("earth"), 0); },
        [] {
            for (int k = 0; k < 25; ++k) ASSERT_EQ(wl_state_change(), 0);
        },
    };
    for (const auto& step : steps) {
        step();
        std::vector<int64_t> counted;
        EXPECT_TRUE(pump_until([&] {
            counted.clear();
            for (int counter = WL_COUNTER_MESSAGES_SENT; counter <= WL_COUNTER_BYTES_RECEIVED; ++counter)
                counted.push_back(wl_counter(counter));
            return counted == traffic(universe, world);
        }));
        EXPECT_EQ(counted, traffic(universe, world));
    }
}

}  // namespace
