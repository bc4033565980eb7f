/*
 * Checks how a wire connection reads frames, buffers them, sends them, enciphers them and times
 * out, over a socket pair. On the wire, each frame is a two-byte big-endian length followed by
 * that many content bytes. Most tests use the fixture's connection c, its pair and its fake clock.
 * Tests that need more room than the fixture's small socket buffers build their own LinkedPair and
 * point c at its connection. msg_pack and msg_unpack return a status code, where 0 means success;
 * once a connection fails, its reason is reported again by every later call.
 */
#include "wire_test_support.h"

#include <algorithm>

namespace {

using wiretest::Bytes;
using wiretest::framed;
using wiretest::LinkedPair;
using wiretest::receive_frame;

// expect_frame_content unpacks one byte per call with unpack_stop, so the frame stays open between
// bytes. It then requires unpack_end to succeed, which proves no bytes are left after the expected
// content.
struct ConnectionTest : wiretest::PairTest {
    // Receives a whole frame and checks its content bytes.
    void expect_frame(const Bytes& content) {
        ASSERT_EQ(receive_frame(c), 0);
        expect_frame_content(content);
    }
    // Reads the received frame to its end and checks its content bytes.
    void expect_frame_content(const Bytes& content) {
        EXPECT_EQ(c->message_left, static_cast<int>(content.size()));
        Bytes got(content.size());
        for (auto& b : got) EXPECT_EQ(msg_unpack(c, {unpack_byte(&b), unpack_stop()}), 0);
        EXPECT_EQ(msg_unpack(c, {unpack_end()}), 0);
        EXPECT_EQ(got, content);
    }
};

TEST_F(ConnectionTest, BytesArrivingOneAtATime) {
    // Length 0x0003, then three content bytes. Each of the first four bytes alone leaves the frame
    // incomplete, so receive must answer WIRE_NOT_YET until the fifth byte arrives.
    const Bytes frame = {0x00, 0x03, 0xA1, 0xA2, 0xA3};
    for (size_t k = 0; k + 1 < frame.size(); ++k) {
        pair.write({frame[k]});
        EXPECT_EQ(connection_receive(c), WIRE_NOT_YET) << "after byte " << k;
    }
    pair.write({frame.back()});
    expect_frame({0xA1, 0xA2, 0xA3});
}

TEST_F(ConnectionTest, EmptyFramesAreConsumedAndNeverFillTheBuffer) {
    // More than the fixture's small socket buffers hold while nobody reads.
    LinkedPair roomy;
    c = roomy.connection;
    // The 40000 zero bytes form 20000 empty frames, each a length of 0x0000. They are followed by
    // one frame of length 1 holding 0x42. The loop allows 20001 receives: one per empty frame plus
    // one for the real frame.
    Bytes stream(40000, 0);
    stream.push_back(0);
    stream.push_back(1);
    stream.push_back(0x42);
    roomy.write(stream);
    int reason = WIRE_NOT_YET;
    for (int k = 0; k < 20001 && reason == WIRE_NOT_YET; ++k) reason = connection_receive(c);
    ASSERT_EQ(reason, 0);
    expect_frame({0x42});
}

TEST_F(ConnectionTest, LargestFrameThatFits) {
    LinkedPair roomy;
    c = roomy.connection;
    // framed adds the two length bytes. The 32765 content bytes are the largest frame this test
    // expects to be accepted, and unpack_remaining reports all of them before the skip.
    roomy.write(framed(Bytes(32765, 0x33)));
    ASSERT_EQ(receive_frame(c), 0);
    int left = 0;
    EXPECT_EQ(msg_unpack(c, {unpack_remaining(&left), unpack_skip(32765), unpack_end()}), 0);
    EXPECT_EQ(left, 32765);
}

// Room for a frame near the limit is taken while it is read or sent and
// given back afterwards; an idle link holds no buffer at all.
TEST_F(ConnectionTest, BuffersGrowForALargeFrameAndShrinkOnceDrained) {
    LinkedPair roomy;
    c = roomy.connection;
    // A fresh connection that has done nothing has no buffer in either direction.
    EXPECT_EQ(c->recv_capacity + c->send_capacity, 0);

    Bytes content(32765);
    // The k * 7 pattern makes a misplaced or dropped byte change the content.
    for (size_t k = 0; k < content.size(); ++k) content[k] = static_cast<uint8_t>(k * 7);
    roomy.write(framed(content));
    ASSERT_EQ(receive_frame(c), 0);
    // Holding a near-limit frame grows the receive buffer to CONNECTION_BUFFER. Reading the frame
    // to its end shrinks it back to CONNECTION_BUFFER_START, and the small frame that follows
    // checks that the shrunk buffer still works.
    EXPECT_EQ(c->recv_capacity, CONNECTION_BUFFER);
    expect_frame_content(content);
    EXPECT_EQ(c->recv_capacity, CONNECTION_BUFFER_START);
    roomy.write(framed({0x42}));
    ASSERT_EQ(receive_frame(c), 0);
    expect_frame_content({0x42});

    const Bytes block(255, 0x5A);
    Bytes sent = {0, 0, 9};
    // pack_stop leaves the message open, so each later msg_pack call appends to it until pack_end
    // closes it.
    ASSERT_EQ(msg_pack(c, {pack_begin(9), pack_stop()}), 0);
    for (int k = 0; k < 120; ++k) {
        ASSERT_EQ(msg_pack(c, {pack_data(255, block.data()), pack_stop()}), 0);
        sent.push_back(255);
        sent.insert(sent.end(), block.begin(), block.end());
    }
    // While the message is still open, the whole of it sits in a send buffer grown to the limit.
    EXPECT_GE(c->send_capacity, c->send_fill);
    EXPECT_EQ(c->send_capacity, CONNECTION_BUFFER);
    ASSERT_EQ(msg_pack(c, {pack_end()}), 0);
    sent[0] = static_cast<uint8_t>((sent.size() - 2) >> 8);
    sent[1] = static_cast<uint8_t>(sent.size() - 2);
    Bytes arrived;
    // Each turn flushes and then reads at most 1024 bytes, for up to 200 turns. Once everything
    // has drained, the send buffer must be empty and back at its starting size.
    for (int tries = 0; tries < 200 && arrived.size() < sent.size(); ++tries) {
        ASSERT_EQ(connection_flush(c), 0);
        const Bytes bite = roomy.read(std::min<size_t>(1024, sent.size() - arrived.size()));
        arrived.insert(arrived.end(), bite.begin(), bite.end());
    }
    EXPECT_EQ(arrived, sent);
    EXPECT_EQ(c->send_fill, 0);
    EXPECT_EQ(c->send_capacity, CONNECTION_BUFFER_START);
}

TEST_F(ConnectionTest, TooLongLengthsAreReturnedNotRecorded) {
    // Each length gets a fresh pair that receives only the two length bytes. A length above
    // CONNECTION_BUFFER is returned as WIRE_MESSAGE_TOO_LONG and pending_length stays 0. Any other
    // length is recorded as pending, with WIRE_IN_BUFFER_FULL returned. Either way
    // connection_reason stays 0.
    for (int length : {32766, 32767, 32768, 32769, 65535}) {
        SCOPED_TRACE(length);
        LinkedPair fresh;
        fresh.write({static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
        EXPECT_EQ(receive_frame(fresh.connection),
                  length > CONNECTION_BUFFER ? WIRE_MESSAGE_TOO_LONG : WIRE_IN_BUFFER_FULL);
        EXPECT_EQ(connection_reason(fresh.connection), 0);
        EXPECT_EQ(fresh.connection->pending_length, length > CONNECTION_BUFFER ? 0 : length);
    }
}

TEST_F(ConnectionTest, ReceivingAgainKeepsTheUnreadFrame) {
    // Two frames arrive: length 2 holding 0x10 and 0x11, then length 1 holding 0x20.
    deliver({0, 2, 0x10, 0x11, 0, 1, 0x20});
    uint8_t first = 0;
    ASSERT_EQ(msg_unpack(c, {unpack_byte(&first), unpack_stop()}), 0);
    // The frame is still being read: its last byte must not become a length.
    EXPECT_EQ(connection_receive(c), 0);
    uint8_t second = 0;
    EXPECT_EQ(msg_unpack(c, {unpack_byte(&second), unpack_end()}), 0);
    EXPECT_EQ(second, 0x11);
    expect_frame({0x20});
}

TEST_F(ConnectionTest, PeerCloseIsStickyForEveryLaterCall) {
    // Socket 1 is the far end of the pair.
    pair.sockets.close(1);
    EXPECT_EQ(receive_frame(c), WIRE_RECEIVE_FAILED);
    EXPECT_EQ(connection_reason(c), WIRE_RECEIVE_FAILED);
    EXPECT_EQ(connection_receive(c), WIRE_RECEIVE_FAILED);
    EXPECT_EQ(msg_pack(c, {pack_begin(32), pack_end()}), WIRE_RECEIVE_FAILED);
    uint8_t byte = 0xFF;
    EXPECT_EQ(msg_unpack(c, {unpack_byte(&byte), unpack_end()}), WIRE_RECEIVE_FAILED);
    // The failed unpack sets its output to zero: the byte was 0xFF beforehand.
    EXPECT_EQ(byte, 0);
}

// Frames queued behind one another arrive with one receive and are still
// handed over one at a time, in order, deciphered as sent, and the peer's end
// only after the last; the largest frame still fits behind them.
TEST_F(ConnectionTest, FramesReceivedAheadAreHandedOverOneAtATime) {
    // The same stream runs once plain and once enciphered.
    for (const bool ciphered : {false, true}) {
        SCOPED_TRACE(ciphered ? "ciphered" : "plain");
        LinkedPair fresh;
        c = fresh.connection;
        std::vector<Bytes> contents;
        // Twelve frames of 1 to 12 bytes, filled with 0x40 + k, then one frame of the largest
        // size.
        for (int k = 0; k < 12; ++k) contents.push_back(Bytes(static_cast<size_t>(k) + 1, static_cast<uint8_t>(0x40 + k)));
        contents.push_back(Bytes(32765, 0x77));
        Bytes stream;
        for (const Bytes& content : contents) {
            const Bytes frame = framed(content);
            stream.insert(stream.end(), frame.begin(), frame.end());
        }
        if (ciphered) {
            // The same 7 goes to connection_start_ciphers and to link_keystream, so the stream is
            // enciphered just as the connection will decipher it.
            connection_start_ciphers(c, 7, 0);
            const Bytes key = wiretest::link_keystream(stream.size(), 7);
            for (size_t k = 0; k < stream.size(); ++k) stream[k] ^= key[k];
        }
        // On the wire, the small frames take 3, 4, 5 and more bytes, reaching 52 bytes after eight
        // frames. So 60 bytes hold eight whole frames plus part of the ninth, and the first
        // receive must keep bytes beyond the first frame.
        fresh.write(Bytes(stream.begin(), stream.begin() + 60));
        ASSERT_EQ(receive_frame(c), 0);
        EXPECT_GT(c->recv_ahead, 0);
        LinkedPair quiet;
        Connection* both[] = {quiet.connection, c};
        EXPECT_EQ(connection_wait(2, both, 20), c) << "bytes received ahead are input";
        fresh.write(Bytes(stream.begin() + 60, stream.end()));
        fresh.sockets.close(1);
        expect_frame_content(contents[0]);
        for (size_t k = 1; k < contents.size(); ++k) {
            ASSERT_EQ(receive_frame(c), 0) << k;
            expect_frame_content(contents[k]);
        }
        EXPECT_EQ(receive_frame(c), WIRE_RECEIVE_FAILED);
    }
}

TEST_F(ConnectionTest, WaitReturnsTheFirstConnectionWithInput) {
    LinkedPair other;
    // Null entries are skipped. With no input anywhere, the wait returns null after 20 ms.
    Connection* both[] = {nullptr, pair.connection, other.connection};
    EXPECT_EQ(connection_wait(3, both, 20), nullptr);
    other.write({0});
    pair.write({0});
    // other got its byte first, yet pair.connection is returned because it comes earlier in the
    // array.
    EXPECT_EQ(connection_wait(3, both, 2000), pair.connection);
    Connection* none[] = {nullptr, nullptr};
    EXPECT_EQ(connection_wait(2, none, 0), nullptr);
}

// Every entry point accepts null. Status calls report WIRE_NOT_OPEN, accessors give 0, false or
// -1, and the void calls simply return.
TEST(ConnectionNull, NullIsNotOpen) {
    EXPECT_EQ(connection_reason(nullptr), WIRE_NOT_OPEN);
    EXPECT_EQ(connection_receive(nullptr), WIRE_NOT_OPEN);
    EXPECT_EQ(msg_pack(nullptr, {pack_begin(1), pack_end()}), WIRE_NOT_OPEN);
    EXPECT_EQ(msg_unpack(nullptr, {unpack_end()}), WIRE_NOT_OPEN);
    EXPECT_EQ(connection_last_send(nullptr), 0u);
    EXPECT_FALSE(connection_has_cipher(nullptr));
    EXPECT_EQ(connection_handle(nullptr), -1);
    connection_close(nullptr);
    connection_start_ciphers(nullptr, 1, 2);
}

// Bytes packed while the socket would block wait in the buffer; the next
// receive flushes them first, each enciphered exactly once and in order, so
// the peer's keystream stays aligned.
TEST_F(ConnectionTest, MessagesPackedWhileBlockedAreEncipheredOnceInOrder) {
    // Both discards are zero, and link_keystream is later called without a discard argument, so
    // the two keystreams line up.
    connection_start_ciphers(c, 0, 0);
    // choke fills the socket and returns how many filler bytes it wrote. The test reads exactly
    // that many back to make room.
    const size_t filler = pair.choke();
    EXPECT_EQ(msg_pack(c, {pack_begin(8), pack_long(1), pack_end()}), 0);
    EXPECT_EQ(msg_pack(c, {pack_begin(9), pack_word(2), pack_end()}), 0);
    // The first message is 2 length bytes, a type byte and a 4-byte long, which is 7 bytes. The
    // second is 2 length bytes, a type byte and a 2-byte word, which is 5 bytes.
    EXPECT_EQ(c->send_fill, 7 + 5);
    ASSERT_EQ(pair.read(filler).size(), filler);
    // With nothing to read, the receive still flushes the 12 waiting bytes before answering
    // WIRE_NOT_YET.
    EXPECT_EQ(connection_receive(c), WIRE_NOT_YET);
    EXPECT_EQ(c->send_fill, 0);
    // The peer must see length 5, type 8, long 1, then length 3, type 9, word 2, XORed with one
    // continuous keystream.
    const Bytes plain = {0x00, 0x05, 0x08, 0, 0, 0, 1, 0x00, 0x03, 0x09, 0, 2};
    EXPECT_EQ(pair.read(plain.size()), wiretest::xor_with(plain, wiretest::link_keystream(plain.size())));
}

TEST_F(ConnectionTest, TwentySecondsWithoutProgressIsATimeout) {
    // wine moves socket data in the background, so a socket that seemed
    // full may still take some: then the case starts again from that send,
    // on a socket filled once more, until nothing moved.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // If the last-send tick moves, the socket accepted bytes after all. That attempt cannot
        // show a timeout, so it starts again.
        const uint32_t opened = connection_last_send(c);
        pair.choke();
        clock.advance(20000);
        ASSERT_EQ(msg_pack(c, {pack_begin(32), pack_end()}), 0);
        if (connection_last_send(c) != opened) {
            continue;
        }
        // One more millisecond puts the idle time past 20000 ms, and the flush must then report
        // WIRE_TIMEOUT and keep it as the reason.
        clock.advance(1);
        const int flushed = connection_flush(c);
        if (flushed == 0 && connection_last_send(c) != opened) {
            continue;
        }
        EXPECT_EQ(flushed, WIRE_TIMEOUT);
        EXPECT_EQ(connection_reason(c), WIRE_TIMEOUT);
        return;
    }
    FAIL() << "the socket never stayed full";
}

TEST_F(ConnectionTest, CompletedSendMovesTheIdleClock) {
    clock.advance(500);
    EXPECT_EQ(msg_pack(c, {pack_begin(6), pack_end()}), 0);
    // A message packed and sent sets the last-send tick to now. The frame received 500 ms later
    // must leave it alone.
    EXPECT_EQ(connection_last_send(c), tick_now());
    clock.advance(500);
    deliver({0, 1, 0});
    EXPECT_EQ(tick_elapsed(tick_now(), connection_last_send(c)), 500u) << "receiving must not move it";
}

TEST_F(ConnectionTest, PartialSendsKeepTheRestInOrderAndCountWhatWasTaken) {
    WireCounts counts{};
    // Sends are counted into the counts structure from here on.
    connection_count_into(c, &counts);
    const size_t filler = pair.choke();
    uint8_t block[200];
    Bytes expected;
    // More than the socket buffers of both ends hold once the filler is gone.
    for (int k = 0; k < 120; ++k) {
        for (uint8_t& b : block) b = static_cast<uint8_t>(k);
        ASSERT_EQ(msg_pack(c, {pack_begin(7), pack_data(sizeof block, block), pack_end()}), 0);
        // The length is 202: the type byte, the data length byte and 200 data bytes. Each frame is
        // 204 bytes on the wire, giving 24480 bytes for all 120 frames.
        const Bytes frame{0x00, 202, 7, 200};
        expected.insert(expected.end(), frame.begin(), frame.end());
        expected.insert(expected.end(), std::begin(block), std::end(block));
    }
    // Drain in small bites so the socket keeps taking part of the buffer.
    EXPECT_EQ(pair.read(filler).size(), filler);
    Bytes arrived;
    bool partly_sent = false;
    for (int tries = 0; tries < 2000 && arrived.size() < expected.size(); ++tries) {
        ASSERT_EQ(connection_flush(c), 0);
        // partly_sent records any flush after which the socket had taken some of the buffer but
        // not all of it.
        partly_sent = partly_sent || (c->send_fill > 0 && c->send_fill < static_cast<int>(expected.size()));
        const Bytes bite = pair.read(std::min<size_t>(333, expected.size() - arrived.size()));
        arrived.insert(arrived.end(), bite.begin(), bite.end());
    }
    EXPECT_EQ(connection_reason(c), 0);
    EXPECT_EQ(c->send_fill, 0);
    EXPECT_EQ(arrived, expected);
    EXPECT_TRUE(partly_sent) << "the socket never took just part of the buffer";
    EXPECT_EQ(counts.messages_sent, 120);
    // bytes_sent must equal the 24480 bytes the socket accepted, and messages_sent must be 120.
    EXPECT_EQ(counts.bytes_sent, static_cast<int64_t>(expected.size())) << "only what the socket took counts";
}

}  // namespace
