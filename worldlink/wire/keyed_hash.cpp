// A hash no peer can aim at: SipHash-1-3 under a key drawn once per process.
// Tables whose keys come from servers choose their slots with it, so chosen
// keys spread like any others and no message can make a lookup slow.
#include "worldlink/wire/wire.h"

#include <chrono>
#include <cstring>
#include <random>

namespace worldlink {

namespace {

struct HashKey {
    uint64_t k0;
    uint64_t k1;
};

HashKey draw_key() {
    // The time and an address stand in when the system offers no entropy;
    // a key that is merely hard to guess still spreads chosen keys.
    uint64_t words[2] = {static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()),
                         static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&words))};
    try {
        std::random_device device;
        for (uint64_t& word : words) word ^= (static_cast<uint64_t>(device()) << 32) ^ device();
    } catch (...) {
    }
    return {words[0], words[1]};
}

const HashKey& process_key() {
    static const HashKey key = draw_key();
    return key;
}

constexpr uint64_t rotl(uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

struct SipState {
    uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = rotl(v1, 13) ^ v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16) ^ v2;
        v0 += v3;
        v3 = rotl(v3, 21) ^ v0;
        v2 += v1;
        v1 = rotl(v1, 17) ^ v2;
        v2 = rotl(v2, 32);
    }

    void absorb(uint64_t word) {
        v3 ^= word;
        round();
        v0 ^= word;
    }
};

uint64_t little_word(const uint8_t* bytes, int count) {
    uint64_t word = 0;
    for (int k = 0; k < count; ++k) word |= static_cast<uint64_t>(bytes[k]) << (8 * k);
    return word;
}

}  // namespace

uint64_t keyed_hash(const void* bytes, int length) {
    const HashKey& key = process_key();
    SipState state{key.k0 ^ 0x736F6D6570736575ull, key.k1 ^ 0x646F72616E646F6Dull, key.k0 ^ 0x6C7967656E657261ull,
                   key.k1 ^ 0x7465646279746573ull};
    const auto* at = static_cast<const uint8_t*>(bytes);
    int left = length;
    for (; left >= 8; left -= 8, at += 8) state.absorb(little_word(at, 8));
    state.absorb(little_word(at, left) | static_cast<uint64_t>(static_cast<uint8_t>(length)) << 56);
    state.v2 ^= 0xFF;
    for (int k = 0; k < 3; ++k) state.round();
    return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

}  // namespace worldlink
