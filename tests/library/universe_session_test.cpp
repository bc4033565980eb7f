// Logging in to the universe and keeping the session: limits, reconnects,
// keep-alives, keys, redirects and renumbering.
#include "tests/library/library_fixture.h"

#include <string>
#include <vector>

namespace {

class UniverseSessionTest : public LibraryTest {
protected:
    // Step mode: the login is sent, no reply is awaited.
    Instance* login_sent() {
        // universe_login only sends; the state is set by hand and the login frame is taken off the
        // history, so later expectations see only what follows the login.
        Instance* instance = create();
        EXPECT_EQ(universe_login(instance), 0);
        instance->universe_state = UNIVERSE_LOGIN_SENT;
        universe.expect(MSG_LOGIN);
        return instance;
    }

    // Loses the universe link and waits for the instance to notice.
    void lose_universe(Instance* instance) {
        // Link 0 is the only one in the tests that call this.
        universe.close(0);
        ASSERT_TRUE(pump_until([&] { return instance->universe_state == UNIVERSE_RETRY; }));
    }
};

TEST_F(UniverseSessionTest, AnAcceptedLoginCarriesTheLoginAttributes) {
    Instance* instance = create();
    // Set on the instance create just made current, before the login reads them.
    wl_string_set(ATTR_LOGIN_NAME, "Bird1");
    wl_int_set(ATTR_LOGIN_OWNER, 1234);
    wl_string_set(ATTR_LOGIN_PASSWORD, "secret");
    wl_string_set(ATTR_LOGIN_APPLICATION, "flock");
    universe.on(MSG_LOGIN, ScriptedPeer::accept_login(7, "welcome"));

    ASSERT_EQ(login(instance), 0);
    EXPECT_EQ(instance->universe_state, UNIVERSE_LOGGED_IN);
    // 1 after an accepted login; the refused-login test expects 0 and no retry.
    EXPECT_EQ(instance->universe_reconnect, 1);
    EXPECT_EQ(instance->session, 7u);
    EXPECT_STREQ(store_string(instance->attributes, ATTR_LOGIN_REPLY_TEXT), "welcome");

    const auto sent = universe.history();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].type, MSG_LOGIN);
    FieldReader fields(sent[0]);
    // The login carries, in order, the library build, the name, the owner, the password and the
    // application; done() shows nothing trails them.
    EXPECT_EQ(fields.dword(), LIBRARY_BUILD);
    EXPECT_EQ(fields.string(), "Bird1");
    EXPECT_EQ(fields.dword(), 1234);
    EXPECT_EQ(fields.string(), "secret");
    EXPECT_EQ(fields.string(), "flock");
    EXPECT_TRUE(fields.done());
}

TEST_F(UniverseSessionTest, TheTicketIsReadOnlyFromUniverseBuild23) {
    const struct {
        int build;
        Body reply;
        uint32_t session;
        uint32_t ticket;
    } rows[] = {
        {22, Body().word(3).string("old"), 3, 0},
        {23, Body().word(4).string("new").dword(0x01020304), 4, 0x01020304u},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.build);
        // The handler is replaced on every row; it captures the row by reference, and the row
        // outlives the handler's use because the login ends within the same iteration.
        universe.on(MSG_LOGIN, [&row](ScriptedPeer& peer, const PeerFrame& frame) {
            // Property tag 6 sets the build before the login reply arrives, so the reply is read
            // under that build.
            peer.send(frame.link, MSG_UNIVERSE_PROPERTIES, Body().byte(6).string(std::to_string(row.build)));
            peer.send(frame.link, MSG_LOGIN_REPLY, row.reply);
        });
        Instance* instance = create();
        ASSERT_EQ(login(instance), 0);
        EXPECT_EQ(instance->universe_build, row.build);
        EXPECT_EQ(instance->session, row.session);
        // Build 22 reads no ticket and leaves 0; build 23 reads the dword 0x01020304.
        EXPECT_EQ(instance->ticket, row.ticket);
    }
}

TEST_F(UniverseSessionTest, AReplyWithoutFieldsKeepsTheSession) {
    universe.on(MSG_LOGIN, ScriptedPeer::reply(MSG_LOGIN_REPLY));
    Instance* instance = create();
    // Set beforehand so it can be seen that a reply without fields does not overwrite it.
    instance->session = 11;
    ASSERT_EQ(login(instance), 0);
    EXPECT_EQ(instance->session, 11u);
    EXPECT_EQ(instance->universe_state, UNIVERSE_LOGGED_IN);
}

TEST_F(UniverseSessionTest, ARefusedLoginEndsTheUniverseSide) {
    universe.on(MSG_LOGIN, ScriptedPeer::refuse_login(13));
    Instance* instance = create();
    EXPECT_EQ(login(instance), 13);
    EXPECT_EQ(instance->universe_state, UNIVERSE_NONE);
    EXPECT_EQ(instance->universe_reconnect, 0);
    EXPECT_EQ(instance->universe_link, nullptr);
    EXPECT_TRUE(universe.wait_closed());
    EXPECT_EQ(universe_login(instance), REASON_NOT_OPEN) << "nothing can be sent any more";
    EXPECT_EQ(wl_login(), REASON_NO_CONNECTION);
    EXPECT_EQ(wl_enter("earth"), REASON_NO_CONNECTION);
    EXPECT_EQ(wl_state_change(), REASON_NO_CONNECTION);
    clock.advance(5000);
    EXPECT_EQ(wl_wait(0), 0);
    // With reconnect at 0, 5000 ms go by without a retry, and no new link is opened.
    EXPECT_EQ(instance->universe_state, UNIVERSE_NONE) << "no retry after a refusal";
    EXPECT_EQ(universe.link_count(), 1);
}

TEST_F(UniverseSessionTest, NoReplyWithin30SecondsEndsTheLogin) {
    Instance* instance = login_sent();
    clock.advance(30000);
    wl_wait(0);
    // 30000 ms leaves the login pending; the extra millisecond at 30001 ends it.
    EXPECT_EQ(instance->universe_state, UNIVERSE_LOGIN_SENT) << "exactly 30000 ms is not yet too late";
    clock.advance(1);
    wl_wait(0);
    EXPECT_EQ(instance->universe_state, UNIVERSE_NONE);
    EXPECT_TRUE(universe.wait_closed());

    // A blocking login whose time runs out while it waits fails with 429.
    universe.on(MSG_LOGIN, [this](ScriptedPeer& peer, const PeerFrame& frame) {
        // The clock passes the limit inside the handler, before the reply, so the blocking login
        // finds its time used up.
        clock.advance(30001);
        peer.send(frame.link, MSG_UNIVERSE_ACK_1);
    });
    instance = create();
    EXPECT_EQ(login(instance), REASON_UNABLE_TO_CONNECT);
    EXPECT_EQ(instance->universe_state, UNIVERSE_NONE);
}

TEST_F(UniverseSessionTest, ALostSessionIsRetriedEverySecondUntilItLogsInAgain) {
    Instance* instance = logged_in(7);
    const uint16_t port = instance->universe_port;
    // Port 0 makes every reopen fail until the real port is restored.
    instance->universe_port = 0;  // nothing listens there
    lose_universe(instance);
    EXPECT_EQ(instance->universe_link, nullptr);

    clock.advance(999);
    wl_wait(0);
    EXPECT_EQ(instance->universe_state, UNIVERSE_RETRY);
    clock.advance(1);
    wl_wait(0);
    EXPECT_EQ(instance->universe_state, UNIVERSE_RETRY) << "the reopen failed";
    // Failing at 1000 ms schedules the next try 1000 ms later.
    EXPECT_EQ(instance->universe_retry_at, tick_now() + 1000) << "tried at 1000 ms, not before";

    instance->universe_port = port;
    clock.advance(1000);
    wl_wait(0);
    EXPECT_EQ(instance->universe_state, UNIVERSE_LOGIN_SENT);
    // The successful reopen is the peer's second link, and the second login overall.
    ASSERT_TRUE(universe.wait_links(2));
    ASSERT_TRUE(pump_until([&] { return instance->universe_state == UNIVERSE_LOGGED_IN; }));
    EXPECT_EQ(universe.count(MSG_LOGIN), 2);
}

TEST_F(UniverseSessionTest, AnIdleSessionSendsAKeepAliveAfter60Seconds) {
    Instance* instance = logged_in();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);  // the second round: the keep-alive restarted the idle clock
        clock.advance(60000);
        wl_wait(0);
        // At exactly 60000 idle ms nothing is sent; the keep-alive goes out at 60001 with an empty
        // body.
        EXPECT_TRUE(universe.quiet());
        clock.advance(1);
        wl_wait(0);
        EXPECT_TRUE(universe.expect(MSG_UNIVERSE_KEEPALIVE).body.empty());
    }
    EXPECT_EQ(instance->universe_state, UNIVERSE_LOGGED_IN);
}

TEST_F(UniverseSessionTest, AKeyMessageStartsAndRestartsBothCiphers) {
    Instance* instance = logged_in();
    universe.send_key(0, 3, 5);
    universe.send(MSG_UNIVERSE_PING);
    // A pong after the key shows that messages still pass both ways once the cipher is on.
    ASSERT_TRUE(pump_until([&] { return universe.count(MSG_UNIVERSE_PONG) == 1; }));
    EXPECT_TRUE(connection_has_cipher(instance->universe_link));
    // A second key on the same link restarts the ciphers without closing it.
    universe.send_key(0, 700, 0);
    universe.send(MSG_UNIVERSE_PING);
    ASSERT_TRUE(pump_until([&] { return universe.count(MSG_UNIVERSE_PONG) == 2; }));
    EXPECT_EQ(instance->universe_state, UNIVERSE_LOGGED_IN);
    EXPECT_FALSE(universe.closed());
}

TEST_F(UniverseSessionTest, ARedirectLogsInAtTheNewAddress) {
    ScriptedPeer elsewhere(PeerRole::universe);
    elsewhere.on(MSG_LOGIN, ScriptedPeer::accept_login(21));
    Instance* instance = logged_in(7);
    // Changed after the first login, so the redirected login is shown to read the current name.
    wl_string_set(ATTR_LOGIN_NAME, "Bird2");

    universe.send(MSG_UNIVERSE_REDIRECT, Body().address(elsewhere.address_network()).word(elsewhere.port()));
    ASSERT_TRUE(pump_until([&] { return instance->session == 21u; }));
    EXPECT_EQ(instance->universe_state, UNIVERSE_LOGGED_IN);
    // The stored port is compared in network order.
    EXPECT_EQ(instance->universe_port, elsewhere.port_network());
    EXPECT_TRUE(universe.wait_closed(0));
    ASSERT_EQ(elsewhere.count(MSG_LOGIN), 1);
    FieldReader fields(elsewhere.history()[0]);
    // Skips the build so that the name can be checked.
    fields.dword();
    EXPECT_EQ(fields.string(), "Bird2");
}

TEST_F(UniverseSessionTest, ARedirectToNowhereEndsANewSession) {
    Instance* instance = login_sent();
    universe.send(MSG_UNIVERSE_REDIRECT, Body().address(universe.address_network()).word(0));
    // The session never logged in, so the failed redirect leaves it in NONE, not RETRY.
    ASSERT_TRUE(pump_until([&] { return instance->universe_state == UNIVERSE_NONE; }))
        << "never logged in: no reconnect";
    EXPECT_EQ(instance->universe_link, nullptr);
}

// A universe that answers every login with a redirect to itself: after a
// few rounds the session is lost as a broken link would be.
TEST_F(UniverseSessionTest, RedirectsRoundInCirclesEndTheLogin) {
    // Every login, on any link, is answered with a redirect to this same peer.
    universe.on(MSG_LOGIN, [](ScriptedPeer& peer, const PeerFrame& frame) {
        peer.send(frame.link, MSG_UNIVERSE_REDIRECT, Body().address(peer.address_network()).word(peer.port()));
    });
    Instance* instance = create();
    ASSERT_EQ(universe_login(instance), 0);
    instance->universe_state = UNIVERSE_LOGIN_SENT;
    ASSERT_TRUE(pump_until([&] { return instance->universe_state == UNIVERSE_NONE; }));
    EXPECT_EQ(universe.link_count(), 5) << "the first link and four redirects";
}

// Addresses that name no one host are not connected to, wherever they come
// from; the link is lost as when a connect fails.
TEST_F(UniverseSessionTest, ARedirectToNoOneHostIsNotFollowed) {
    // The all-zero address, an address under 0, two multicast addresses and the broadcast address.
    const uint8_t addresses[][4] = {{0, 0, 0, 0}, {0, 1, 2, 3}, {224, 0, 0, 1}, {239, 255, 255, 250}, {255, 255, 255, 255}};
    for (const auto& octets : addresses) {
        SCOPED_TRACE(testing::Message() << int{octets[0]} << "." << int{octets[1]} << "." << int{octets[2]} << "."
                                        << int{octets[3]});
        // Ends the instance of the previous row so that each row starts on a new instance and
        // link.
        wl_destroy();
        Instance* instance = login_sent();
        universe.send(universe.link_count() - 1, MSG_UNIVERSE_REDIRECT,
                      Body().raw({octets[0], octets[1], octets[2], octets[3]}).word(5670));
        ASSERT_TRUE(pump_until([&] { return instance->universe_state == UNIVERSE_NONE; }));
        // Each refused address is recorded as the connect failure reason.
        EXPECT_EQ(instance->universe_connect_reason, WSA_ADDRESS_NOT_AVAILABLE);
    }
}

TEST_F(UniverseSessionTest, ARenumberRestartsTheWorldLinkWithTheNewSession) {
    ScriptedPeer world(PeerRole::world);
    Instance* instance = logged_in(7);
    place_in_world(instance, world, 20);

    // Renumbering to 99 closes the world link and puts it into retry, so the next world login can
    // carry the new session.
    universe.send(MSG_SESSION_RENUMBER, Body().word(99));
    ASSERT_TRUE(pump_until([&] { return instance->session == 99u; }));
    EXPECT_EQ(instance->world_state, WORLD_RETRY);
    EXPECT_EQ(instance->world_link, nullptr);
    EXPECT_TRUE(world.wait_closed(0));

    clock.advance(1000);
    wl_wait(0);
    // After 1000 ms the world login goes out as V2, with the name, the new session 99 and a byte
    // 50.
    EXPECT_EQ(instance->world_state, WORLD_LOGIN_SENT);
    FieldReader fields(world.expect(MSG_WORLD_LOGIN_V2));
    EXPECT_EQ(fields.string(), "earth");
    EXPECT_EQ(fields.word(), 99);
    EXPECT_EQ(fields.byte(), 50);
    EXPECT_TRUE(fields.done());
}

TEST_F(UniverseSessionTest, AReconnectedUniverseSendsTheWorldLoginAgain) {
    ScriptedPeer world(PeerRole::world);
    Instance* instance = logged_in(7);
    place_in_world(instance, world, 28);
    // Set by hand so that it can be recognised in the world login.
    instance->ticket = 0x0A0B0C0D;

    lose_universe(instance);
    // Losing the universe leaves the world link up.
    EXPECT_EQ(instance->world_state, WORLD_IN) << "the world link stays up";
    clock.advance(1000);
    ASSERT_TRUE(pump_until([&] { return instance->universe_state == UNIVERSE_LOGGED_IN; }));
    // Once the universe is logged in again, the world login is sent once more as V4 with the
    // session, the ticket and the library build.
    EXPECT_EQ(instance->world_state, WORLD_LOGIN_SENT);
    FieldReader fields(world.expect(MSG_WORLD_LOGIN_V4));
    EXPECT_EQ(fields.string(), "earth");
    EXPECT_EQ(fields.dword(), 7);
    EXPECT_EQ(fields.dword(), 0x0A0B0C0D);
    EXPECT_EQ(fields.word(), LIBRARY_BUILD);
    EXPECT_TRUE(fields.done());
}

TEST_F(UniverseSessionTest, ALoginEndsAtOnceWhenAHandlerDestroysItsInstance) {
    universe.on(MSG_LOGIN, [](ScriptedPeer& peer, const PeerFrame& frame) {
        peer.send(frame.link, MSG_UNIVERSE_PROPERTIES);
        peer.send(frame.link, MSG_LOGIN_REPLY, Body().word(1).string(""));
    });
    // The properties event comes before the login reply, so the instance is destroyed while
    // wl_login is still waiting.
    wl_event_set(EVENT_UNIVERSE_PROPERTIES, [] { wl_destroy(); });
    create();
    EXPECT_EQ(wl_login(), REASON_INVALID_INSTANCE);
    EXPECT_EQ(library.instance_count, 0);
    // Nothing is left: no instances and no current instance.
    EXPECT_EQ(wl_instance(), nullptr);
}

// Several instances stay logged in through lost links and idle hours.
TEST_F(UniverseSessionTest, AFlockStaysLoggedIn) {
    universe.on(MSG_LOGIN, ScriptedPeer::accept_login(5));
    std::vector<Instance*> flock;
    for (int bird = 1; bird <= 4; ++bird) {
        flock.push_back(create());
        // Named on the instance just created, before its login.
        wl_string_set(ATTR_LOGIN_NAME, ("Bird" + std::to_string(bird)).c_str());
        ASSERT_EQ(wl_login(), 0);
    }
    const auto all_in = [&](int state) {
        for (Instance* bird : flock)
            if (bird->universe_state != state) return false;
        return true;
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const int links = universe.link_count();
        // All links are closed, including those from earlier rounds.
        for (int link = 0; link < links; ++link) universe.close(link);
        ASSERT_TRUE(pump_until([&] { return all_in(UNIVERSE_RETRY); }));
        clock.advance(1000);
        ASSERT_TRUE(pump_until([&] { return all_in(UNIVERSE_LOGGED_IN); }));
        // Each round adds exactly one new link per bird.
        EXPECT_EQ(universe.link_count(), links + 4);

        const int keepalives = universe.count(MSG_UNIVERSE_KEEPALIVE);
        clock.advance(60001);
        // 60001 idle ms later each bird sends one keep-alive.
        ASSERT_TRUE(pump_until([&] { return universe.count(MSG_UNIVERSE_KEEPALIVE) == keepalives + 4; }));
        EXPECT_TRUE(all_in(UNIVERSE_LOGGED_IN));
    }
    // 16 logins: the first four plus four more in each of the three rounds.
    EXPECT_EQ(universe.count(MSG_LOGIN), 16);
}

}  // namespace
