// The avatars table holds the sessions present in the world the instance is
// in, and no more, whichever events are installed.
#include "tests/world/world_fixture.h"

namespace {

class AvatarTable : public WorldFixture {
protected:
    // Only the chat handler, as the program installs it.
    void SetUp() override {
        WorldFixture::SetUp();
        wl_event_set(EVENT_CHAT, record_event<EVENT_CHAT>);
        ASSERT_EQ(enter("alpha"), 0);
    }

    // Once a resident's line is heard, everything sent before it is handled.
    void settle(int resident) {
        const size_t before = heard.lines.size();
        world.send(MSG_CHAT_0, Body().word(resident).string("marker"));
        ASSERT_TRUE(pump_until([&] { return heard.lines.size() == before + 1; }));
    }

    void add(int session, const std::string& name) { world.send(MSG_AVATAR_ADD, avatar_add_body(30, session, name)); }
};

TEST_F(AvatarTable, VisitorsThatComeAndGoAreForgotten) {
    add(1, "Ann");
    add(2, "Bob");
    for (int visit = 0; visit < 300; ++visit) {
        add(100 + visit, "Guest");
        world.send(MSG_AVATAR_DELETE, Body().word(100 + visit));
    }
    settle(1);
    EXPECT_EQ(bot->avatars->count, 2);
    world.send(MSG_CHAT_0, Body().word(150).string("gone"));
    settle(2);
    EXPECT_EQ(heard.speakers.back(), "Bob");
    EXPECT_EQ(heard.lines, (std::vector<std::string>{"marker", "marker"}));
}

TEST_F(AvatarTable, LostWorldAndNewEntryStartEmpty) {
    add(1, "Ann");
    add(2, "Bob");
    settle(1);
    ASSERT_EQ(bot->avatars->count, 2);

    world.close(0);
    ASSERT_TRUE(pump_until([&] { return bot->world_state == WORLD_RETRY; }));
    EXPECT_EQ(bot->avatars->count, 0);
    clock.advance(1000);
    ASSERT_TRUE(pump_until([&] { return bot->world_state == WORLD_IN; }));
    add(2, "Bob");
    settle(2);
    EXPECT_EQ(bot->avatars->count, 1);

    ASSERT_EQ(enter("alpha"), 0);
    EXPECT_EQ(bot->avatars->count, 0);
}

// Newer worlds announce sessions in 32 bits and end them in 16: a visitor
// announced as 65536 + n leaves with the delete of n.
TEST_F(AvatarTable, WideSessionsLeaveWithTheirDelete) {
    add(1, "Ann");
    for (int visit = 0; visit < 300; ++visit) {
        add(65536 + 100 + visit, "Guest");
        world.send(MSG_AVATAR_DELETE, Body().word(100 + visit));
    }
    settle(1);
    EXPECT_EQ(bot->avatars->count, 1);
}

// A world that announces more avatars than a table holds: the table stops at
// its limit and counts the adds it dropped, and a place freed is taken again.
TEST_F(AvatarTable, AFullTableDropsAndCountsFurtherAdds) {
    constexpr int EXTRA = 50;
    for (int session = 1; session <= AVATARS_MAX + EXTRA; ++session) add(session, "Guest");
    // Thousands of messages: a bound to suit a loaded machine and a sanitizer.
    ASSERT_TRUE(eventually(
        [&] {
            wl_wait(0);
            return bot->avatars->count + bot->avatars->dropped == AVATARS_MAX + EXTRA;
        },
        120000));
    EXPECT_EQ(bot->avatars->count, AVATARS_MAX);
    EXPECT_EQ(bot->avatars->dropped, EXTRA);

    world.send(MSG_CHAT_0, Body().word(AVATARS_MAX + 1).string("dropped"));
    world.send(MSG_AVATAR_DELETE, Body().word(2));
    add(AVATARS_MAX + 1, "Late");
    world.send(MSG_CHAT_0, Body().word(AVATARS_MAX + 1).string("taken"));
    world.send(MSG_CHAT_0, Body().word(1).string("marker"));
    ASSERT_TRUE(pump_until([&] { return heard.lines.size() == 2; }));
    EXPECT_EQ(heard.lines, (std::vector<std::string>{"taken", "marker"}));
    EXPECT_EQ(bot->avatars->count, AVATARS_MAX);
}

}  // namespace
