// Links that are lost again and again: the first retries come after a
// second, later ones ever further apart up to a minute, and a session that
// holds brings the quick retries back.
#include "tests/world/world_fixture.h"

#include <algorithm>

namespace {

class Backoff : public WorldFixture {
protected:
    void SetUp() override {
        WorldFixture::SetUp();
        ASSERT_EQ(enter("alpha"), 0);
    }

    // Nothing happens until the clock reaches a retry: the universe link
    // waits for its own, or it is up and the world link waits.
    bool waiting() {
        const uint32_t now = tick_now();
        if (bot->universe_state == UNIVERSE_RETRY) return bot->universe_retry_at != now;
        return bot->universe_state == UNIVERSE_LOGGED_IN && bot->world_state == WORLD_RETRY &&
               bot->world_retry_at != now;
    }

    // Runs the storm until the universe has been retried `count` times;
    // the delay before each universe retry, in order.
    std::vector<uint32_t> universe_delays(size_t count) {
        std::vector<uint32_t> delays;
        while (delays.size() < count) {
            if (!pump_until([&] { return waiting(); })) {
                ADD_FAILURE() << "no retry pending after " << delays.size();
                break;
            }
            const bool universe_side = bot->universe_state == UNIVERSE_RETRY;
            const uint32_t due = universe_side ? bot->universe_retry_at : bot->world_retry_at;
            const uint32_t delay = due - tick_now();
            if (universe_side) delays.push_back(delay);
            clock.advance(delay);
            pump();
        }
        return delays;
    }
};

TEST_F(Backoff, ADropAllStormIsRetriedEverLongerApartUpToAMinute) {
    world_answers_with(MSG_WORLD_DROP_ALL);
    world.send(MSG_WORLD_DROP_ALL);
    const int logins = universe.count(MSG_LOGIN);
    const std::vector<uint32_t> delays = universe_delays(16);
    ASSERT_EQ(delays.size(), 16u);
    for (size_t k = 0; k < 5; ++k) EXPECT_EQ(delays[k], 1000u) << "loss " << k + 1;
    // Each later delay lies in the upper half of its doubling.
    const uint32_t longest[] = {2000, 4000, 8000, 16000, 32000, 60000};
    for (size_t k = 5; k < delays.size(); ++k) {
        const uint32_t top = longest[std::min<size_t>(k - 5, 5)];
        EXPECT_GE(delays[k], top / 2) << "loss " << k + 1;
        EXPECT_LE(delays[k], top) << "loss " << k + 1;
    }
    EXPECT_FALSE(std::all_of(delays.end() - 4, delays.end(), [&](uint32_t d) { return d == delays.back(); }))
        << "jittered, so a flock does not come back in one burst";
    EXPECT_TRUE(universe.wait_count(MSG_LOGIN, logins + 15));
}

TEST_F(Backoff, ASessionThatHoldsIsRetriedQuicklyAgain) {
    world_answers_with(MSG_WORLD_DROP_ALL);
    world.send(MSG_WORLD_DROP_ALL);
    ASSERT_GT(universe_delays(10).back(), 1000u);

    world_answers();
    while (bot->world_state != WORLD_IN) {
        ASSERT_TRUE(pump_until([&] { return waiting() || bot->world_state == WORLD_IN; }));
        if (bot->world_state == WORLD_IN) break;
        clock.advance((bot->universe_state == UNIVERSE_RETRY ? bot->universe_retry_at : bot->world_retry_at) -
                      tick_now());
        pump();
    }
    clock.advance(SESSION_HOLDS);
    pump();
    world.send(MSG_WORLD_DROP_ALL);
    ASSERT_TRUE(pump_until([&] { return bot->universe_state == UNIVERSE_RETRY; }));
    EXPECT_EQ(bot->universe_retry_at - tick_now(), 1000u);
    EXPECT_EQ(bot->world_retry_at - tick_now(), 1000u);
}

}  // namespace
