// What the world sends: properties, avatars, chat, cells, and messages the
// library does not know.
#include "tests/world/world_fixture.h"

namespace {

// Appends one tagged property, a tag byte and then the value's characters as a data field. The
// body is taken by value, so calls nest, and the innermost call's tag comes first in the body.
Body text(Body body, int tag, const std::string& value) {
    return body.byte(tag).data(std::vector<uint8_t>(value.begin(), value.end()));
}

// Installs every event handler before each test so the heard record covers all kinds; no test is
// in a world until it calls enter_build.
class WorldMessages : public WorldFixture {
protected:
    void SetUp() override {
        WorldFixture::SetUp();
        install_every_event();
    }

    // Sets lookup_build before entering alpha, and the checks below expect that build's avatar
    // format and event mask to follow from it.
    void enter_build(int build) {
        lookup_build = build;
        ASSERT_EQ(enter("alpha"), 0);
    }

    // Sends a properties message and waits until it has been handled.
    void properties(const Body& body) {
        world.send(MSG_WORLD_PROPERTIES, body);
        // Waits for the properties event count to pass its value at the time of the send, so the
        // attributes read afterwards are the ones this message left.
        ASSERT_TRUE(until_heard(EVENT_WORLD_PROPERTIES, heard.count[EVENT_WORLD_PROPERTIES] + 1));
    }

    std::vector<uint8_t> world_data() {
        int length = 0;
        // A null pointer means nothing is stored under ATTR_WORLD_DATA and is turned into an empty
        // vector so that tests can compare against empty.
        const uint8_t* bytes = store_data(bot->attributes, ATTR_WORLD_DATA, &length);
        return bytes == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(bytes, bytes + length);
    }

    void chat(int type, int session, const std::string& line) {
        world.send(type, Body().word(session).string(line));
    }

    // Announces session 1 and has it say "marker"; once that is heard, every
    // message sent earlier has been handled.
    void settle() {
        const size_t before = heard.lines.size();
        // The add is sent on every call and uses the world's own build, so settle still works
        // after session 1 has been deleted, as in ChatNeedsAKnownSpeaker.
        world.send(MSG_AVATAR_ADD, avatar_add_body(bot->world_build, 1, "Ann"));
        chat(MSG_CHAT_0, 1, "marker");
        ASSERT_TRUE(pump_until([&] { return heard.lines.size() == before + 1; }));
    }
};

TEST_F(WorldMessages, SecondPropertiesResetEverythingAndSendNoSecondMask) {
    // Tags 5, 0, 14 and 3 are written in that order. Tag 14 set to Y is what keeps the object path
    // and tag 22's raw bytes, as the later checks with property 14 false show.
    Body first = text(text(text(text(Body(), 5, "77"), 0, "first"), 14, "Y"), 3, "http://objects.example");
    first.byte(22).data({1, 2, 3});
    world_answers(first);
    enter_build(30);
    // The first body never sends tag 13, so 178 is PROP_13's value when it is absent; PROP_05
    // takes 77 from tag 5.
    expect_ints({{ATTR_WORLD_PROP_05, 77}, {ATTR_WORLD_PROP_13, 178}});
    EXPECT_STREQ(wl_string(ATTR_WORLD_PROP_00), "first");
    EXPECT_STREQ(wl_string(ATTR_WORLD_OBJECT_PATH), "http://objects.example");
    EXPECT_EQ(world_data(), (std::vector<uint8_t>{1, 2, 3}));
    ASSERT_TRUE(world.wait_count(MSG_EVENT_MASK, 1));
    EXPECT_EQ(FieldReader(world_frames(MSG_EVENT_MASK)[0]).dword(), 0x7F);

    properties(text(Body(), 13, "5"));
    // The second body has no tag 5, so PROP_05 falls back to 10080 instead of keeping 77:
    // properties are reset, not merged.
    expect_ints({{ATTR_WORLD_PROP_05, 10080}, {ATTR_WORLD_PROP_13, 5}});
    EXPECT_STREQ(wl_string(ATTR_WORLD_PROP_00), "");
    EXPECT_STREQ(wl_string(ATTR_WORLD_OBJECT_PATH), "");  // property 14 is false again
    EXPECT_TRUE(world_data().empty());
    // Waits 200 ms for a second mask and expects none, because only the first properties message
    // leads to one.
    EXPECT_FALSE(world.wait_count(MSG_EVENT_MASK, 2, 200));
}

TEST_F(WorldMessages, WorldsOfBuild20GetNoMask) {
    enter_build(20);
    settle();
    // Counting only after settle ensures the entry's messages have been handled before the absence
    // of a mask is checked.
    EXPECT_EQ(world.count(MSG_EVENT_MASK), 0);
}

TEST_F(WorldMessages, HexadecimalWorldDataAndCappedProperty60) {
    enter_build(30);
    const Body keep = text(Body(), 14, "Y");
    // Tag 57 is hexadecimal text with two digits per byte, so 0aff gives 0x0A then 0xFF; tag 60's
    // 5000 is held to 999.
    properties(text(text(keep, 57, "0aff"), 60, "5000"));
    EXPECT_EQ(world_data(), (std::vector<uint8_t>{0x0A, 0xFF}));
    EXPECT_EQ(wl_int(ATTR_WORLD_PROP_60), 999);

    // An odd count of digits is not refused: abc gives 0xAB and the last digit is dropped.
    properties(text(text(keep, 57, "abc"), 60, "1000"));
    EXPECT_EQ(world_data(), (std::vector<uint8_t>{0xAB}));
    EXPECT_EQ(wl_int(ATTR_WORLD_PROP_60), 999);

    // Text that is not hexadecimal is refused whole: the raw data stays.
    Body mixed = keep;
    mixed.byte(22).data({7, 8});
    // The g makes the hex text invalid, so the raw 7, 8 from tag 22 stay; PROP_60 returns to 10
    // because this body sends no tag 60.
    properties(text(mixed, 57, "0g12"));
    EXPECT_EQ(world_data(), (std::vector<uint8_t>{7, 8}));
    EXPECT_EQ(wl_int(ATTR_WORLD_PROP_60), 10);

    // Tags without an attribute or out of range are passed over.
    properties(text(text(text(Body(), 4, "x"), 61, "x"), 255, "x"));
    properties(text(Body(), 57, "0aff"));  // property 14 false: no data kept
    EXPECT_TRUE(world_data().empty());
    // The ignored tags and the dropped data still leave the instance in the world.
    EXPECT_EQ(bot->world_state, WORLD_IN);
}

TEST_F(WorldMessages, AvatarAddOfBuild27HasNoTrailingFields) {
    enter_build(27);
    world.send(MSG_AVATAR_ADD, avatar_add_body(27, 7, "Alice").raw({9, 9}));  // extra bytes tolerated
    ASSERT_TRUE(until_heard(EVENT_AVATAR_ADD, 1));
    EXPECT_STREQ(wl_string(ATTR_AVATAR_NAME), "Alice");
    // W1 of 0 and N1, N2 of -1 are what an add without trailing fields leaves.
    expect_ints({{ATTR_AVATAR_SESSION, 7}, {ATTR_AVATAR_X, 1000}, {ATTR_AVATAR_Y, -200}, {ATTR_AVATAR_YAW, -900},
                 {ATTR_AVATAR_EXTRA, 200}, {ATTR_AVATAR_W1, 0}, {ATTR_AVATAR_N1, -1}, {ATTR_AVATAR_N2, -1}});
    chat(MSG_CHAT_1, 7, "hi");
    ASSERT_TRUE(until_heard(EVENT_CHAT, 1));
    // The chat's speaker is found by session in the avatar table, here the session 7 just added.
    EXPECT_EQ(heard.speakers[0], "Alice");
}

TEST_F(WorldMessages, AvatarAddOfBuild30HasWideSessionAndTrailingFields) {
    enter_build(30);
    // Session 70000 does not fit in 16 bits and relies on the build-30 add carrying a 32-bit
    // session.
    world.send(MSG_AVATAR_ADD, avatar_add_body(30, 70000, "Bob"));
    const std::string long_name = "Abcdefghijklmnopqrstuvwxy";  // 25 characters
    world.send(MSG_AVATAR_ADD, avatar_add_body(30, 300, long_name));
    ASSERT_TRUE(until_heard(EVENT_AVATAR_ADD, 2));
    EXPECT_STREQ(wl_string(ATTR_AVATAR_NAME), long_name.c_str());
    expect_ints({{ATTR_AVATAR_W1, 0xFFFE}, {ATTR_AVATAR_N1, 11}, {ATTR_AVATAR_N2, -12}});
    // 70000 & 0xFFFF is 4464, and the key is passed as a four-byte uint32_t to match how the entry
    // was filed.
    uint32_t filed_as = 70000 & 0xFFFF;  // the width that deletes, moves and chat use
    TableEntry* entry = table_find(bot->avatars, &filed_as, sizeof filed_as);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(static_cast<const char*>(table_value(entry)), "Bob");
    chat(MSG_CHAT_2, 300, "long");
    ASSERT_TRUE(until_heard(EVENT_CHAT, 1));
    // The full 25-character name reaches ATTR_AVATAR_NAME, but the chat speaker is cut to its
    // first 18 characters.
    EXPECT_EQ(heard.speakers[0], long_name.substr(0, 18));
}

TEST_F(WorldMessages, ChatNeedsAKnownSpeaker) {
    enter_build(30);
    world.send(MSG_AVATAR_ADD, avatar_add_body(30, 1, "Ann"));
    // Session 99 was never added, so this line yields no event and only the next three are
    // expected.
    chat(MSG_CHAT_1, 99, "from nobody");
    chat(MSG_CHAT_1, 1, "one");
    chat(MSG_CHAT_0, 1, "zero");
    chat(MSG_CHAT_2, 1, "two");
    ASSERT_TRUE(until_heard(EVENT_CHAT, 3));
    EXPECT_EQ(heard.lines, (std::vector<std::string>{"one", "zero", "two"}));
    // chat_types records each message's type in arrival order: 1, 0, 2.
    EXPECT_EQ(heard.chat_types, (std::vector<int>{1, 0, 2}));

    world.send(MSG_AVATAR_DELETE, Body().word(1));
    ASSERT_TRUE(until_heard(EVENT_AVATAR_DELETE, 1));
    // The delete event can still read the departing avatar's name.
    EXPECT_STREQ(wl_string(ATTR_AVATAR_NAME), "Ann");
    chat(MSG_CHAT_1, 1, "gone");
    // settle adds session 1 again, so its marker is heard even though the gone line before it was
    // not.
    settle();
    EXPECT_EQ(heard.lines.back(), "marker");
    EXPECT_EQ(heard.count[EVENT_CHAT], 4);  // "gone" was dropped
}

TEST_F(WorldMessages, CellObjectsAreOffsetFromTheirCell) {
    enter_build(30);
    const Body first = object_body(1, 500, 10, 500);
    const Body second = object_body(2, -500, 0, -1);
    // The cell header holds x -2, z 3 and a dword 9, followed by the bytes of both objects.
    world.send(MSG_CELL_DATA, Body().word(-2).word(3).dword(9).raw(first.bytes()).raw(second.bytes()));
    ASSERT_TRUE(until_heard(EVENT_CELL_END, 1));
    EXPECT_EQ(heard.count[EVENT_CELL_BEGIN], 1);
    // Offsets are added to the cell origin at 1000 per cell: x -2000 + 500 = -1500 and -2000 - 500
    // = -2500; z 3000 + 500 = 3500 and 3000 - 1 = 2999.
    EXPECT_EQ(heard.object_x, (std::vector<int>{-1500, -2500}));
    EXPECT_EQ(heard.object_z, (std::vector<int>{3500, 2999}));
    // CELL_SIZE counts only the object bytes, not the header before them.
    expect_ints({{ATTR_CELL_SIZE, static_cast<int>(first.bytes().size() + second.bytes().size())}, {ATTR_CELL_X, -2}});
}

TEST_F(WorldMessages, UnknownTypesAreSkippedWhole) {
    enter_build(30);
    world.send(16, Body().raw({1, 2, 3, 4, 5}));
    // This body starts like a chat message, but it is skipped by its length and never read as one.
    world.send(200, Body().raw({MSG_CHAT_0, 0, 1}));
    settle();
    EXPECT_EQ(heard.lines, (std::vector<std::string>{"marker"}));
    // An unknown type does not close the link.
    EXPECT_FALSE(world.closed(0));
}

TEST_F(WorldMessages, ResultsAndKeys) {
    enter_build(30);
    // A dword object number and a result byte; byte 3 is expected back as reason 203 and byte 0 as
    // 0.
    world.send(MSG_WORLD_RESULT, Body().dword(77).byte(3));
    settle();
    EXPECT_EQ(bot->world_result_reason, 203);
    EXPECT_EQ(wl_int(ATTR_OBJECT_NUMBER), 77);
    world.send(MSG_WORLD_RESULT, Body().dword(78).byte(0));
    settle();
    EXPECT_EQ(bot->world_result_reason, 0);

    // After the key both directions are enciphered and still understood. The
    // peer deciphers from the key on, so it must have read all plain frames.
    ASSERT_TRUE(world.wait_count(MSG_EVENT_MASK, 1));
    // The settle that follows shows enciphered frames from the world are read, and the whisper
    // shows the peer can decipher the library's frames.
    world.send_key(0, 3, 5);
    settle();
    ASSERT_EQ(wl_whisper(1, "secret"), 0);
    ASSERT_TRUE(world.wait_count(MSG_WHISPER, 1));
    EXPECT_EQ(world_frames(MSG_WHISPER)[0].body, Body().word(1).string("secret").bytes());
}

// Ejected in the world: one disconnect event, no retry. A truncated frame is a
// lost link instead, which is retried.
TEST_F(WorldMessages, EjectionClosesForGoodATruncatedFrameIsRetried) {
    enter_build(30);
    // This body stops after the dword that follows the name, short of a full build-30 add, so the
    // link is dropped and no add event is raised.
    world.send(MSG_AVATAR_ADD, Body().dword(1).string("Ann").dword(5));
    ASSERT_TRUE(until_heard(EVENT_WORLD_DISCONNECT, 1));
    EXPECT_EQ(heard.disconnect_reason, REASON_CONNECTION_LOST);
    EXPECT_EQ(heard.count[EVENT_AVATAR_ADD], 0);
    // The lost link is retried once the fixture clock has moved 1000 ms.
    clock.advance(1000);
    ASSERT_TRUE(pump_until([&] { return bot->world_state == WORLD_IN; }));

    world.send(MSG_WORLD_DROP_466);
    ASSERT_TRUE(until_heard(EVENT_WORLD_DISCONNECT, 2));
    EXPECT_EQ(heard.disconnect_reason, REASON_EJECTED);
    // WORLD_NONE rather than WORLD_RETRY means nothing is scheduled after an ejection.
    EXPECT_EQ(bot->world_state, WORLD_NONE);
    EXPECT_TRUE(stays_out());
    EXPECT_EQ(heard.count[EVENT_WORLD_DISCONNECT], 2);
}

}  // namespace
