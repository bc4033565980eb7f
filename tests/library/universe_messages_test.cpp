// The inbound universe messages, each fed by the scripted universe to a
// logged-in instance.
#include "tests/library/library_fixture.h"

#include <array>
#include <bit>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace {

// One name-list entry as the handler saw it; the defaulted equality lets a whole vector of entries
// be compared in one EXPECT_EQ, order included.
struct ListEntry {
    std::string name;
    int status;
    int count;
    bool operator==(const ListEntry&) const = default;
};
// Kept at namespace scope because note_entry is handed to wl_event_set as a function without
// arguments; SetUp clears it so entries from one test never reach the next.
std::vector<ListEntry> entries;

// Reads the three list attributes at the moment the entry event fires, so each recorded entry
// holds that entry's values and not the last one in the message.
void note_entry() { entries.push_back({wl_string(ATTR_LIST_NAME), wl_int(ATTR_LIST_STATUS), wl_int(ATTR_LIST_COUNT)}); }

// One attribute and the value a message leaves in it.
struct Stored {
    int attribute;
    // The alternative held decides the check in expect_stored: an int is compared with store_int,
    // a string with store_string as C strings.
    std::variant<int, std::string> value;
};

class UniverseMessagesTest : public LibraryTest {
protected:
    // Set by SetUp; FramesCutShortLoseTheLinkCleanly replaces it for every cut, and store() and
    // link_lost() follow whichever instance it currently names.
    Instance* instance = nullptr;

    void SetUp() override {
        LibraryTest::SetUp();
        // Cleared before logged_in so that any list event fired during the login lands in an empty
        // vector.
        entries.clear();
        instance = logged_in();
    }

    AttributeStore* store() { return instance->attributes; }

    // A world address the instance asked for, as wl_enter asks.
    bool answer_lookup(const Body& body, int result = 0) {
        // Marks the address as awaited by an enter before it arrives; without it the reply would
        // be skipped whole, as the comment in FramesCutShortLoseTheLinkCleanly notes.
        instance->world_lookup = LOOKUP_BY_ENTER;
        return deliver(MSG_WORLD_ADDRESS, body, result);
    }

    void expect_stored(const std::vector<Stored>& stored) {
        for (const auto& [attribute, value] : stored) {
            SCOPED_TRACE(attribute_name(attribute));
            if (const int* number = std::get_if<int>(&value)) {
                EXPECT_EQ(store_int(store(), attribute), *number);
            } else {
                EXPECT_STREQ(store_string(store(), attribute), std::get<std::string>(value).c_str());
            }
        }
    }

    bool link_lost() {
        // The instance reaching retry and the peer seeing its end of the link close are both
        // required, so a test passes only when the loss was noticed on both sides.
        return pump_until([&] { return instance->universe_state == UNIVERSE_RETRY; }) && universe.wait_closed();
    }
};

TEST_F(UniverseMessagesTest, PingsAndAcknowledgedNoticesAreAnsweredWithAPong) {
    universe.send(MSG_UNIVERSE_PING);
    ASSERT_TRUE(pump_until([&] { return universe.count(MSG_UNIVERSE_PONG) == 1; }));
    universe.send(MSG_UNIVERSE_NOTICE, Body().dword(1).string("a").string("b").byte(1));
    // The notice's last byte 1 asks for a pong, and it comes even though no notice handler is set
    // yet.
    ASSERT_TRUE(pump_until([&] { return universe.count(MSG_UNIVERSE_PONG) == 2; })) << "even with no handler";

    wl_event_set(EVENT_UNIVERSE_NOTICE, [] { ++fired; });
    ASSERT_TRUE(deliver(MSG_UNIVERSE_NOTICE, Body().dword(1).string("a").string("b").byte(0)));
    EXPECT_EQ(fired, 1);
    // Three pongs: the two earlier ones plus one more, so the notice whose last byte is 0 added
    // none of its own.
    EXPECT_EQ(universe.count(MSG_UNIVERSE_PONG), 3) << "no pong unless asked";
    // A refused notice is consumed whole and fires nothing.
    ASSERT_TRUE(deliver(MSG_UNIVERSE_NOTICE, Body().raw({1, 2, 3, 4, 5}), 9));
    EXPECT_EQ(fired, 1);
}

TEST_F(UniverseMessagesTest, UnknownTypesAreSkippedWhole) {
    // Bodies of 5 and 300 bytes under unknown types; if any of their bytes were read as the start
    // of a new frame, the state check or the last type below would be wrong.
    ASSERT_TRUE(deliver(12, Body().raw({1, 2, 3, 4, 5})));
    ASSERT_TRUE(deliver(200, Body().raw(std::vector<uint8_t>(300, 0xEE))));
    EXPECT_EQ(instance->universe_state, UNIVERSE_LOGGED_IN);
    // The last type being a ping shows the frame after the unknown ones was parsed as a message.
    EXPECT_EQ(instance->last_universe_type, MSG_UNIVERSE_PING);
}

TEST_F(UniverseMessagesTest, NameListsFireOnePerEntry) {
    ASSERT_TRUE(deliver(MSG_NAME_LIST, Body().string("ann").byte(1).word(3)));
    // Without a handler the list is consumed but the name attribute keeps its empty value.
    EXPECT_STREQ(store_string(store(), ATTR_LIST_NAME), "") << "not stored without a handler";

    wl_event_set(EVENT_NAME_LIST_ENTRY, note_entry);
    // Set to 1 beforehand so the plain list can be seen clearing it to 0.
    store_int_set(store(), ATTR_LIST_MORE, 1);
    // The count 300 does not fit in a byte, so it shows the entry's count is read as a word.
    ASSERT_TRUE(deliver(MSG_NAME_LIST, Body().string("ann").byte(1).word(300).string("bob").byte(2).word(4)));
    EXPECT_EQ(entries, (std::vector<ListEntry>{{"ann", 1, 300}, {"bob", 2, 4}}));
    EXPECT_EQ(store_int(store(), ATTR_LIST_MORE), 0);
    ASSERT_TRUE(deliver(MSG_NAME_LIST));
    EXPECT_EQ(entries.size(), 2u) << "an empty list fires nothing";

    // The counted form reads exactly its count, then whether more follow.
    ASSERT_TRUE(deliver(MSG_NAME_LIST_COUNTED,
                        Body().word(2).byte(1).dword(77).string("cy").byte(0).word(1).string("di").byte(5).word(2)));
    // The counted body here is count 2, more flag 1, resume dword 77, then two entries; the flag
    // lands in ATTR_LIST_MORE and 77 in list_resume.
    EXPECT_EQ(entries, (std::vector<ListEntry>{{"ann", 1, 300}, {"bob", 2, 4}, {"cy", 0, 1}, {"di", 5, 2}}));
    EXPECT_EQ(store_int(store(), ATTR_LIST_MORE), 1);
    EXPECT_EQ(instance->list_resume, 77u);
    // Count 0 with flag 0 fires nothing yet still updates the flag and the resume value to 78.
    ASSERT_TRUE(deliver(MSG_NAME_LIST_COUNTED, Body().word(0).byte(0).dword(78)));
    EXPECT_EQ(entries.size(), 4u);
    EXPECT_EQ(store_int(store(), ATTR_LIST_MORE), 0);
    EXPECT_EQ(instance->list_resume, 78u);
}

TEST_F(UniverseMessagesTest, AShortNameListStillEndsTheListButLosesTheLink) {
    wl_event_set(EVENT_NAME_LIST_ENTRY, note_entry);
    store_int_set(store(), ATTR_LIST_MORE, 1);
    // The header promises three entries but only one follows: that entry fires, then the missing
    // bytes lose the link, so the flag keeps the 1 from the header.
    universe.send(MSG_NAME_LIST_COUNTED, Body().word(3).byte(1).dword(5).string("ann").byte(1).word(3));
    ASSERT_TRUE(link_lost());
    EXPECT_EQ(entries.size(), 1u);
    EXPECT_EQ(store_int(store(), ATTR_LIST_MORE), 1);
    EXPECT_EQ(instance->list_resume, 0u) << "reset with the lost link";
}

TEST_F(UniverseMessagesTest, TextsDirectoryEntriesAndRecordNoticesFireTheirEvents) {
    wl_event_set(EVENT_UNIVERSE_TEXT, [] { ++fired; });
    ASSERT_TRUE(deliver(MSG_UNIVERSE_TEXT, Body().dword(5).string("hello")));
    EXPECT_EQ(fired, 1);
    wl_event_set(EVENT_DIRECTORY_ENTRY, [] { ++fired; });
    ASSERT_TRUE(deliver(MSG_DIRECTORY_LIST,
                        Body().dword(1).byte(0).string("x").dword(2).byte(1).string("y").string("z").dword(3).byte(7)));
    // The text fired once and the directory list three times, one per entry, giving 4.
    EXPECT_EQ(fired, 4);

    ASSERT_TRUE(deliver(MSG_UNIVERSE_RECORD_NOTICE, Body().word(1).dword(2).string("t").dword(3).word(4)));
    EXPECT_STREQ(store_string(store(), ATTR_NOTICE_TEXT), "") << "not stored without a handler";
    wl_event_set(EVENT_UNIVERSE_RECORD_NOTICE, [] { ++fired; });
    // 65535 in a word comes back as 65535, not -1, while the dword -2 comes back as -2: the word
    // is stored unsigned and the dword signed.
    ASSERT_TRUE(deliver(MSG_UNIVERSE_RECORD_NOTICE, Body().word(65535).dword(-2).string("t").dword(3).word(4)));
    EXPECT_EQ(fired, 5);
    expect_stored({{ATTR_NOTICE_W1, 65535}, {ATTR_NOTICE_N1, -2}, {ATTR_NOTICE_TEXT, "t"}, {ATTR_NOTICE_N2, 3},
                   {ATTR_NOTICE_W2, 4}});
}

TEST_F(UniverseMessagesTest, RepliesFillTheirAttributes) {
    const struct {
        int type;
        Body body;
        int result;
        // The attributes expected after the reply; rows run in order on one instance and their
        // values carry over, so later rows can check values left by earlier ones.
        std::vector<Stored> stored;
    } replies[] = {
        // Tag 40 is unknown; tag 10 is true unless sent.
        {MSG_UNIVERSE_PROPERTIES, Body().byte(6).string("27").byte(5).string("yes").byte(4).string("motd").byte(40).string("x")
                                      .byte(11).string("-5"), 0,
         {{ATTR_UNIVERSE_BUILD, 27}, {ATTR_UNIVERSE_PROP_05, 1}, {ATTR_UNIVERSE_PROP_04, "motd"}, {ATTR_UNIVERSE_PROP_11, -5},
          {ATTR_UNIVERSE_PROP_10, 1}, {ATTR_UNIVERSE_PROP_09, 0}}},
        {MSG_ACCOUNT_REPLY, Body().dword(4321).byte(0).string("name").byte(3).string("mail").byte(19).string("Y").byte(25)
                                .string("last").byte(9).string("drop"), 0,
         {{ATTR_ACCOUNT_NUMBER, 4321}, {ATTR_ACCOUNT_PROP_00, "name"}, {ATTR_ACCOUNT_PROP_03, "mail"}, {ATTR_ACCOUNT_PROP_19, 1},
          {ATTR_ACCOUNT_PROP_25, "last"}}},
        {MSG_ACCOUNT_NUMBER_REPLY, Body().dword(55), 0, {{ATTR_ACCOUNT_NUMBER, 55}}},
        {MSG_NAMED_RECORD_REPLY, Body().string("rec").string("s1").dword(1).dword(2).string("s2").string("s3").dword(3).dword(4)
                                     .dword(5), 0,
         {{ATTR_NAMED_RECORD_NAME, "rec"}, {ATTR_NAMED_RECORD_S3, "s3"}, {ATTR_NAMED_RECORD_N5, 5}}},
        // A refused record reply changes only the name.
        {MSG_NAMED_RECORD_REPLY, Body().string("gone"), 4, {{ATTR_NAMED_RECORD_NAME, "gone"}, {ATTR_NAMED_RECORD_S1, "s1"}}},
        {MSG_NAMED_RECORD_NAME, Body().string("other"), 0, {{ATTR_NAMED_RECORD_NAME, "other"}}},
        // The address is kept as its four bytes were sent.
        {MSG_ADDRESS_RECORD_REPLY, Body().raw({10, 0, 0, 1}).dword(6).dword(7).string("at"), 0,
         {{ATTR_ADDRESS_RECORD_N1, 6}, {ATTR_ADDRESS_RECORD_N2, 7}, {ATTR_ADDRESS_RECORD_TEXT, "at"},
          {ATTR_ADDRESS_RECORD_ADDRESS, std::bit_cast<int>(std::array<uint8_t, 4>{10, 0, 0, 1})}}},
        {MSG_ADDRESS_RECORD_REPLY, Body().raw({1, 2, 3}), 2, {{ATTR_ADDRESS_RECORD_N1, 6}}},  // a refusal, consumed whole
        {MSG_NUMBER_RECORD_REPLY, Body().dword(1).string("x").dword(2).dword(3).dword(4).word(5), 0, {}},
        {MSG_NUMBER_RECORD_REPLY, Body().dword(1), 3, {}},
        {MSG_UNIVERSE_TEXT_REPLY, Body().string("text"), 0, {}},
        {MSG_UNIVERSE_TEXT_REPLY, Body(), 0, {}},
        {MSG_UNIVERSE_ACK_29, Body(), 17, {}},
    };
    // Only the first row is a properties reply, so fired ends at 1.
    wl_event_set(EVENT_UNIVERSE_PROPERTIES, [] { ++fired; });
    for (const auto& reply : replies) {
        SCOPED_TRACE(reply.type);
        ASSERT_TRUE(deliver(reply.type, reply.body, reply.result));
        expect_stored(reply.stored);
    }
    EXPECT_EQ(fired, 1);
    // The build comes from property tag 6, sent as the string "27" and kept as the number 27.
    EXPECT_EQ(instance->universe_build, 27);
    EXPECT_EQ(instance->universe_state, UNIVERSE_LOGGED_IN);

    // Sent directly rather than through deliver so that this reply is the last one handled and its
    // result 42 can be read afterwards.
    universe.send(MSG_UNIVERSE_ACK_31, Body(), 42);
    ASSERT_TRUE(pump_until([&] { return instance->last_universe_type == MSG_UNIVERSE_ACK_31; }));
    EXPECT_EQ(instance->last_universe_result, 42) << "a result-only reply keeps its result";
}

TEST_F(UniverseMessagesTest, AWorldAddressIsCachedUnderTheLowerCaseNameUnlessRefused) {
    ASSERT_TRUE(answer_lookup(Body().string("EaRtH").dword(0x7F000001).word(6671).word(33)));
    // The dword and the word are kept in network order, as net_order32 and net_order16 convert
    // them.
    EXPECT_EQ(instance->world_address, net_order32(0x7F000001));
    EXPECT_EQ(instance->world_port, net_order16(6671));
    EXPECT_EQ(instance->world_build, 33);

    // The key is built from the lower-case name although the reply said EaRtH, so this lookup
    // finds the entry only if the name was lower-cased when filed.
    const WorldCacheKey key = world_cache_key(instance, "earth");
    const auto cached = [&] {
        WorldCacheValue value{};
        TableEntry* entry = table_find(library.world_address_cache, &key, sizeof key);
        EXPECT_NE(entry, nullptr);
        // The table hands back its value untyped, so it is copied byte for byte into a
        // WorldCacheValue; on a miss the zeroed value is returned and the field checks fail
        // alongside the EXPECT_NE.
        if (entry != nullptr) std::memcpy(&value, table_value(entry), sizeof value);
        return value;
    };
    WorldCacheValue value = cached();
    EXPECT_EQ(value.address, net_order32(0x7F000001));
    EXPECT_EQ(value.port, net_order16(6671));
    EXPECT_EQ(value.build, 33);
    // Kept to measure how far a later answer moves the timestamp.
    const uint32_t first_stored = value.stored_at;

    clock.advance(5000);
    ASSERT_TRUE(answer_lookup(Body().string("earth").dword(0x7F000002).word(6672).word(34)));
    value = cached();
    // 5000 ms later the same key is refreshed in place: stored_at rises by exactly 5000 and the
    // count stays 1.
    EXPECT_EQ(value.stored_at, first_stored + 5000) << "a second answer refreshes the entry";
    EXPECT_EQ(value.port, net_order16(6672));
    EXPECT_EQ(library.world_address_cache->count, 1);

    ASSERT_TRUE(answer_lookup(Body().string("nowhere"), 27));
    // waytoolongname has 14 characters, past the 8 that can be filed.
    ASSERT_TRUE(answer_lookup(Body().string("waytoolongname").dword(1).word(2).word(30)));
    EXPECT_EQ(library.world_address_cache->count, 1) << "neither a refusal nor a name beyond 8 characters is filed";
}

// A handler that ends another instance in the middle of a list: the list is
// still read to its end, so none of its names is taken for a message.
Instance* doomed = nullptr;
// Saves the reading instance, destroys the doomed one and makes the reader current again, so the
// rest of the list is handled for the instance that is reading it.
void end_doomed() {
    ++fired;
    if (doomed == nullptr) return;
    Instance* reader = wl_instance();
    // std::exchange clears doomed, so only the first entry destroys anything and later entries
    // just count.
    wl_instance_set(std::exchange(doomed, nullptr));
    wl_destroy();
    wl_instance_set(reader);
}

TEST_F(UniverseMessagesTest, AnotherInstanceEndedInAListLeavesTheListWhole) {
    struct Case {
        const char* name;
        int type;
        int event;
        Body body;
        int entries;
    };
    const Case cases[] = {
        {"name list", MSG_NAME_LIST, EVENT_NAME_LIST_ENTRY,
         Body().string("ann").byte(1).word(3).string("bob").byte(2).word(4).string("cy").byte(0).word(1), 3},
        {"counted name list", MSG_NAME_LIST_COUNTED, EVENT_NAME_LIST_ENTRY,
         Body().word(3).byte(0).dword(9).string("ann").byte(1).word(3).string("bob").byte(2).word(4).string("cy").byte(0).word(1),
         3},
        {"directory list", MSG_DIRECTORY_LIST, EVENT_DIRECTORY_ENTRY,
         Body().dword(1).byte(0).string("x").dword(2).byte(1).string("y").string("z").dword(3).byte(7), 3},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Reset per case because each case checks an exact entry count.
        fired = 0;
        // Created before the reader so that the reader has the newest link.
        doomed = logged_in(8);
        Instance* reader = logged_in(9);  // the newest link, which deliver uses
        wl_event_set(test.event, end_doomed);
        ASSERT_TRUE(deliver(test.type, test.body)) << "the message after the list is read whole";
        EXPECT_EQ(doomed, nullptr);
        EXPECT_EQ(fired, test.entries);
        EXPECT_EQ(reader->universe_state, UNIVERSE_LOGGED_IN);
        // Removed so that the next case installs its own event without this handler still set.
        wl_event_set(test.event, nullptr);
    }
}

TEST_F(UniverseMessagesTest, ALinkClosedInTheMiddleOfAFrameIsLostCleanly) {
    // A frame cut short on the wire, after which the link is closed at once.
    universe.send_raw(0, {0x00, 0x09, 0x00, MSG_WORLD_ADDRESS, 0x05, 'e'});
    universe.close(0);
    EXPECT_TRUE(link_lost());
}

// Every message cut short at each length: the link is lost, nothing crashes,
// and a new instance works as before.
TEST_F(UniverseMessagesTest, FramesCutShortLoseTheLinkCleanly) {
    // Both handlers are installed so that cuts inside list entries and inside properties exercise
    // the code that fires events.
    wl_event_set(EVENT_NAME_LIST_ENTRY, note_entry);
    wl_event_set(EVENT_UNIVERSE_PROPERTIES, [] { ++fired; });
    struct Message {
        int type;
        Body body;
        size_t shortest_cut;  // shorter ones are whole messages without fields
    };
    const std::vector<Message> messages = {
        {MSG_LOGIN_REPLY, Body().word(7).string("welcome"), 3},
        {MSG_WORLD_ADDRESS, Body().string("earth").dword(1).word(2).word(3), 1},
        {MSG_UNIVERSE_PROPERTIES, Body().byte(6).string("27"), 3},
        {MSG_NAME_LIST_COUNTED, Body().word(1).byte(1).dword(5).string("ann").byte(1).word(3), 1},
        {MSG_UNIVERSE_REDIRECT, Body().raw({127, 0, 0, 1}).word(1), 1},
        {MSG_ACCOUNT_NUMBER_REPLY, Body().dword(1), 1},
        {MSG_UNIVERSE_RECORD_NOTICE, Body().word(1).dword(2).string("t").dword(3).word(4), 1},
    };
    int cases = 0;
    for (const auto& [type, body, shortest_cut] : messages) {
        // The content starts with the bytes 0 and the type, followed by the body.
        std::vector<uint8_t> content{0, static_cast<uint8_t>(type)};
        content.insert(content.end(), body.bytes().begin(), body.bytes().end());
        // Each cut is shorter than the whole content, so every case sends a truncated message.
        for (size_t cut = shortest_cut; cut < content.size(); ++cut) {
            SCOPED_TRACE(testing::Message() << "type " << type << " cut at " << cut);
            // Every cut gets a fresh instance and link; the fresh link is the newest, hence
            // link_count() - 1.
            wl_destroy();
            instance = logged_in();
            instance->world_lookup = LOOKUP_BY_ENTER;  // an answer nobody awaits is skipped whole
            universe.send_content(universe.link_count() - 1, std::vector<uint8_t>(content.begin(), content.begin() + cut));
            ASSERT_TRUE(link_lost());
            // A nonzero session shows the new instance had logged in before the truncated message
            // was sent.
            EXPECT_NE(instance->session, 0u);
            ++cases;
        }
    }
    // Guards against a table so short that the loops barely run.
    EXPECT_GT(cases, 35);
}

}  // namespace
