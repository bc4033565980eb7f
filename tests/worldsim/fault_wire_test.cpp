// Faults seen from the wire: how fast bytes may come, how news is cut into
// segments, and what a black hole keeps and for how long.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "tests/worldsim/sim_fixture.h"
#include "worldlink/messages.h"
#include "worldlink/wire/wire.h"

using namespace worldlink;

namespace {

using Millis = std::chrono::milliseconds;

// Event-mask bits: avatar adds, changes, chat.
constexpr uint32_t HEAR_ADDS = 0x01;
constexpr uint32_t HEAR_CHANGES = 0x02;
constexpr uint32_t HEAR_CHAT = 0x04;

class FaultWire : public SimFixture {};

// Every chat byte passes the cap, which saves up at most 40 bytes of
// allowance; timed from before the first line is said to after the last
// is read, the lines cannot have come sooner than the rate allows.
TEST_F(FaultWire, ABandwidthCapBoundsThroughput) {
    constexpr int RATE = 2000;
    StartSim({"--world", "demo", "--fault", "world:demo:down.bandwidth=" + std::to_string(RATE)});
    RawBot* bird = Bot("Bird1", HEAR_ADDS | HEAR_CHAT);
    ASSERT_NE(bird, nullptr);
    RawFrame frame;
    ASSERT_TRUE(raw_read_type(bird->world, false, MSG_AVATAR_ADD, &frame, 5000)) << "the mask has arrived";
    const std::string text(200, 'x');
    constexpr int LINES = 10;
    const auto before = std::chrono::steady_clock::now();
    for (int line = 0; line < LINES; ++line) ASSERT_EQ(Post("/api/worlds/demo/say", {{"text", text}}), 200);
    for (int line = 0; line < LINES; ++line) {
        ASSERT_TRUE(raw_read_type(bird->world, false, MSG_CHAT_0, &frame, 10000)) << line;
        EXPECT_EQ(RawReader(frame.body).Left(), 2 + 1 + text.size()) << "whole: its speaker, then the text";
    }
    const auto took = std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - before).count();
    const size_t bytes = LINES * (2 + 1 + frame.body.size());  // length, type, body
    EXPECT_GE(took, static_cast<int64_t>((bytes - 40) * 1000 / RATE)) << bytes << " bytes";
}

uint32_t data_segments_in(Connection* link) {
    tcp_info info{};
    socklen_t size = sizeof info;
    getsockopt(static_cast<int>(connection_handle(link)), IPPROTO_TCP, TCP_INFO, &info, &size);
    return info.tcpi_data_segs_in;
}

// A batch of moves arrives at once; the watcher counts the segments their
// news came in.
class FaultNews : public FaultWire, public ::testing::WithParamInterface<bool> {};

TEST_P(FaultNews, ComesOnTheTickOrPerMessage) {
    constexpr int MOVES = 8;
    const bool per_message = GetParam();
    StartSim({"--world", "demo", "--heartbeat", "3600000", "--fault",
              per_message ? "world:demo:news=per-message" : "world:demo:news=batched"});
    RawBot* watcher = Bot("Watcher", HEAR_ADDS | HEAR_CHANGES);
    ASSERT_NE(watcher, nullptr);
    RawBot* mover = Bot("Mover", 0);
    ASSERT_NE(mover, nullptr);
    RawFrame frame;
    ASSERT_TRUE(raw_read_type(watcher->world, false, MSG_AVATAR_ADD, &frame, 5000));  // the visitor
    ASSERT_TRUE(raw_read_type(watcher->world, false, MSG_AVATAR_ADD, &frame, 5000));  // the mover
    const uint32_t before = data_segments_in(watcher->world);

    mover->world->hold_output = true;  // every move in one segment
    for (int move = 1; move <= MOVES; ++move) ASSERT_EQ(raw_send_state(mover->world, move, 0, 0, 0), 0);
    ASSERT_EQ(connection_flush(mover->world), 0);
    for (int move = 1; move <= MOVES; ++move) {
        ASSERT_TRUE(raw_read_type(watcher->world, false, MSG_AVATAR_CHANGE, &frame, 5000)) << move;
        RawReader reader(frame.body);
        reader.Word();
        EXPECT_EQ(reader.Long(), static_cast<uint32_t>(move)) << "in the order moved";
    }
    const uint32_t segments = data_segments_in(watcher->world) - before;
    if (per_message) {
        // The system may still join segments that wait behind one in flight.
        EXPECT_GE(segments, 2u);
    } else {
        EXPECT_EQ(segments, 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultNews, ::testing::Bool());

// Bytes sent into a black hole are kept, and move once it is cleared.
TEST_F(FaultWire, ABlackHoleKeepsTheLinkUntilCleared) {
    StartSim({"--fault", "universe:blackhole"});
    RawLink link = raw_link(sim.universe_port);
    ASSERT_NE(link, nullptr);
    ASSERT_EQ(raw_send_login(link.get(), 1, "", "Bird1"), 0);
    RawFrame frame;
    EXPECT_FALSE(raw_read(link.get(), true, &frame, 300)) << "nothing comes back";
    EXPECT_EQ(connection_reason(link.get()), 0) << "and the link stays open";
    ASSERT_EQ(Delete("/api/universe/faults"), 200);
    RawSession session;
    EXPECT_EQ(raw_login_reply(link.get(), &session), 0);
    EXPECT_NE(session.session, 0);
}

// A client that writes into a black hole is read only until its queue is
// full, then stopped like any slow reader: what it can send is bounded.
TEST_F(FaultWire, ABlackHoleStopsReadingOnceItsQueueIsFull) {
    StartSim({"--fault", "universe:blackhole"});
    RawLink link = raw_link(sim.universe_port);
    ASSERT_NE(link, nullptr);
    const int fd = static_cast<int>(connection_handle(link.get()));
    const std::vector<uint8_t> block(64 * 1024, 0x5a);
    constexpr size_t MOST = 64u << 20;
    size_t sent = 0;
    for (;;) {
        const ssize_t taken = send(fd, block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (taken > 0) {
            sent += static_cast<size_t>(taken);
            if (sent > MOST) break;
            continue;
        }
        ASSERT_TRUE(taken < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) << errno;
        pollfd writable{fd, POLLOUT, 0};
        if (poll(&writable, 1, 1000) == 0) break;  // nobody reads any more
    }
    EXPECT_LE(sent, MOST) << "worldsim went on reading";
    EXPECT_TRUE(SimRunning());
}

}  // namespace
