/*
 * Checks the keyed hash table. table_add returns the entry for a key, creating it when the key is
 * absent, and sets found to 1 when the key was already present. table_find looks a key up, and
 * table_remove returns 1 or 0 depending on whether a key was removed. table_value gives each
 * entry's value area, and table_clear and table_create_keyed are covered too. The fixture builds a
 * table of 101 buckets, and its destructor destroys whatever table it holds at the end.
 */
#include "wire_test_support.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

struct TableTest : ::testing::Test {
    KeyedTable* table = table_create(101);
    int found = -1;
    ~TableTest() override { table_destroy(table); }

    TableEntry* add(const std::string& key, int value_size = 16) {
        return table_add(table, key.data(), static_cast<int>(key.size()), value_size, &found);
    }
    TableEntry* find(const std::string& key) { return table_find(table, key.data(), static_cast<int>(key.size())); }
    int remove(const std::string& key) { return table_remove(table, key.data(), static_cast<int>(key.size())); }
};

TEST_F(TableTest, AddingAPresentKeyReturnsTheSameEntry) {
    TableEntry* first = add("world");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(found, 0);
    // The value is written before the second add. Its bytes surviving shows the present entry
    // comes back unchanged.
    std::memcpy(table_value(first), "0123456789abcdef", 16);
    EXPECT_EQ(add("world"), first);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(table->count, 1);
    EXPECT_EQ(std::memcmp(table_value(first), "0123456789abcdef", 16), 0);

    // The empty key is one valid key, filed in bucket 0.
    EXPECT_EQ(table_hash("", 0), 0u);
    // A null pointer with length 0 is the empty key. Since table_hash gives 0 for it, the entry is
    // filed in bucket 0.
    TableEntry* empty = table_add(table, nullptr, 0, 4, &found);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(table->buckets[0], empty);
    EXPECT_EQ(add(""), empty);
    EXPECT_EQ(found, 1);
}

// One bucket, so every key meets every other in the same chain.
TEST_F(TableTest, PrefixKeysAreDistinctAndRemovalIsExact) {
    table_destroy(table);
    // This replaces the fixture's table, and the destructor then frees the replacement.
    table = table_create(1);
    // Removing a key from an empty table returns 0.
    EXPECT_EQ(remove("nobody"), 0);
    TableEntry* short_key = add("ab");
    TableEntry* long_key = add("abc");
    EXPECT_EQ(found, 0);
    EXPECT_NE(short_key, long_key);
    EXPECT_EQ(find("ab"), short_key);
    // "a" is a prefix of both stored keys and still must not match, so lookups compare the length
    // as well as the bytes.
    EXPECT_EQ(find("a"), nullptr);
    EXPECT_EQ(remove("ab"), 1);
    EXPECT_EQ(remove("ab"), 0);
    EXPECT_EQ(find("abc"), long_key);
    EXPECT_EQ(remove("abc"), 1);
    EXPECT_EQ(table->count, 0);
    EXPECT_EQ(table->buckets[0], nullptr) << "the only entry of its bucket is gone";
}

TEST_F(TableTest, ValueAreasAreAlignedAndDoNotOverlapTheKey) {
    // Key lengths run from 0 to 39 with an odd 19-byte value. The value area must start on a
    // multiple of 8, and filling all 19 bytes must leave the key findable.
    for (int length = 0; length < 40; ++length) {
        SCOPED_TRACE(length);
        const std::string key(static_cast<size_t>(length), 'k');
        TableEntry* entry = add(key, 19);
        auto* value = static_cast<uint8_t*>(table_value(entry));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(value) % 8, 0u);
        std::memset(value, 0xAB, 19);
        EXPECT_EQ(find(key), entry);
    }
}

TEST_F(TableTest, ThousandsOfEntriesAreAllFound) {
    constexpr uint32_t COUNT = 5000;
    for (uint32_t session = 0; session < COUNT; ++session) {
        // Each key is the four bytes of a session number. The even sessions are then removed,
        // leaving 2500 entries, each holding its own number as its value.
        TableEntry* entry = table_add(table, &session, 4, 4, &found);
        ASSERT_NE(entry, nullptr);
        ASSERT_EQ(found, 0);
        std::memcpy(table_value(entry), &session, 4);
    }
    for (uint32_t session = 0; session < COUNT; session += 2) EXPECT_EQ(table_remove(table, &session, 4), 1);
    EXPECT_EQ(table->count, static_cast<int>(COUNT / 2));
    for (uint32_t session = 0; session < COUNT; ++session) {
        TableEntry* entry = table_find(table, &session, 4);
        ASSERT_EQ(entry != nullptr, session % 2 == 1) << session;
        if (entry != nullptr) {
            EXPECT_EQ(std::memcmp(table_value(entry), &session, 4), 0) << session;
        }
    }
    // Cleared, the table is empty and as usable as a new one.
    table_clear(table);
    EXPECT_EQ(table->count, 0);
    const uint32_t again = 7;
    EXPECT_EQ(table_find(table, &again, 4), nullptr);
    ASSERT_NE(table_add(table, &again, 4, 4, &found), nullptr);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(table->count, 1);
}

// A hash at or above 2^31 would turn negative in signed bucket arithmetic.
TEST(TableHash, ResultsFitInThirtyOneBits) {
    // Four-byte keys from 0 to 99999 in steps of 7 must all hash below 0x80000000.
    for (uint32_t k = 0; k < 100000; k += 7) EXPECT_LT(table_hash(&k, 4), 0x80000000u);
}

// Keys chosen to share one bucket of the fixed hash: a plain table files
// them all in one chain, a keyed one spreads them like any keys.
TEST(KeyedTableTest, KeysChosenForOneBucketSpread) {
    constexpr int BUCKETS = 4093;
    constexpr int CHOSEN = 800;
    std::vector<std::string> keys;
    // Guest names are drawn until 800 of them hash to bucket 0 of 4093 under table_hash. A plain
    // table may then chain all 800 names in one bucket, but a keyed table must keep its longest
    // chain at 12 or fewer.
    for (uint32_t draw = 0; keys.size() < CHOSEN; ++draw) {
        const std::string key = "guest" + std::to_string(draw);
        if (table_hash(key.data(), static_cast<int>(key.size())) % BUCKETS == 0) keys.push_back(key);
    }
    struct Kind {
        const char* name;
        KeyedTable* (*create)(int);
        int longest_at_most;
    };
    for (const Kind& kind : {Kind{"plain", table_create, CHOSEN}, Kind{"keyed", table_create_keyed, 12}}) {
        SCOPED_TRACE(kind.name);
        KeyedTable* table = kind.create(BUCKETS);
        int found = 0;
        for (const std::string& key : keys)
            ASSERT_NE(table_add(table, key.data(), static_cast<int>(key.size()), 4, &found), nullptr);
        EXPECT_EQ(table->count, CHOSEN);
        EXPECT_LE(table_longest_chain(table), kind.longest_at_most);
        for (const std::string& key : keys) EXPECT_NE(table_find(table, key.data(), static_cast<int>(key.size())), nullptr);
        table_destroy(table);
    }
}

}  // namespace
