// wl_counter: what outlives instances and wl_term, and the passes' time.
#include "tests/library/library_fixture.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <vector>

namespace {

std::vector<int64_t> counters() {
    std::vector<int64_t> values;
    for (int counter = 0; counter < WL_COUNTER_COUNT; ++counter) values.push_back(wl_counter(counter));
    return values;
}

TEST_F(LibraryTest, CountersOutliveInstancesAndStartAgainAtInit) {
    logged_in();
    ASSERT_EQ(wl_destroy(), 0);
    const std::vector<int64_t> totals = counters(), zeros(WL_COUNTER_COUNT, 0);
    EXPECT_EQ(std::count(totals.begin(), totals.end(), 0), 0) << "the login counts in each";
    ASSERT_EQ(wl_init(LIBRARY_BUILD), 0);
    EXPECT_EQ(counters(), totals) << "a wl_init while started starts nothing";
    for (int unknown : {-1, int{WL_COUNTER_COUNT}, INT_MIN}) EXPECT_EQ(wl_counter(unknown), 0) << unknown;
    wl_term();
    EXPECT_EQ(counters(), zeros) << "after wl_term";
    ASSERT_EQ(wl_init(LIBRARY_BUILD), 0);
    EXPECT_EQ(counters(), zeros) << "after wl_init";
}

// Each waits 300 ms for input that never comes: a pass of its own, and one
// nested in the handler of a message that the other instance reads.
TEST_F(LibraryTest, PassTimeLeavesOutTheWaitsForInput) {
    logged_in(7);
    logged_in(8);
    wl_event_set(EVENT_UNIVERSE_PROPERTIES, [] { service_pass(300); });
    const std::function<void()> waits[] = {
        [] { service_pass(300); },
        [this] { EXPECT_TRUE(deliver(MSG_UNIVERSE_PROPERTIES)); },
    };
    for (const auto& wait : waits) {
        wl_wait(0);
        const int64_t counted = wl_counter(WL_COUNTER_PASS_MICROSECONDS);
        const uint64_t began = clock_microseconds();
        wait();
        const auto spent = static_cast<int64_t>(clock_microseconds() - began);
        EXPECT_LE(wl_counter(WL_COUNTER_PASS_MICROSECONDS) - counted, spent - 250000);
    }
}

}  // namespace
