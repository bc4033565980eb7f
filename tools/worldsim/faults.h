// The faults worldsim can be told to inject, per world or for the universe
// link, and their two written forms: the items of --fault
// ("latency=200,down.bandwidth=1000,blackhole") and a JSON object with the
// same names as keys ({"latency": 200, "down.bandwidth": 1000, "blackhole":
// true}). Items without "up." or "down." that have a direction apply to both;
// one with a direction wins over the plain one, whatever their order.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// Up: client to server; down: server to client.
enum SimDirection { SIM_UP = 0, SIM_DOWN = 1 };

inline constexpr int64_t SIM_FAULT_MS_MAX = 60000;
inline constexpr int64_t SIM_FAULT_RATE_MAX = 1000000000;
inline constexpr int64_t SIM_FAULT_SLICE_MAX = 65536;
inline constexpr int64_t SIM_FAULT_RESET_MAX = 1000000000000;
inline constexpr int64_t SIM_FAULT_SEED_MAX = 0xffffffff;
// Worlds that may have faults of their own, open or not.
inline constexpr size_t SIM_FAULT_WORLDS_MAX = 64;

// What happens to the bytes of one direction of a link.
struct SimWayFaults {
    int64_t latency_ms = 0;      // each chunk waits this long, plus or minus the jitter; order is kept
    int64_t jitter_ms = 0;
    int64_t bandwidth = 0;       // bytes per second; 0: no cap
    int64_t slice = 0;           // bytes per segment; 0: chunks go out whole
    int64_t slice_delay_ms = 10; // between segments
    int64_t reset_after = -1;    // bytes, then the link is reset; -1: never
    bool blackhole = false;      // nothing moves
    bool operator==(const SimWayFaults&) const = default;
};

struct SimFaults {
    SimWayFaults way[2];
    bool accept_nothing = false;  // the listener stays, but connects are never accepted
    int64_t login_delay_ms = 0;   // the login reply waits this long
    bool login_refused = false;
    // SIM_DROP_CLOSE (0): the link is closed instead of an answer; else the
    // universe's result (1 to 255) or a world's close reason (SIM_DROP_ALL,
    // 465, 466, 467, 489).
    int login_refusal = 0;
    bool news_unbatched = false;  // worlds: news leaves per message, not on the 20 ms tick
    int64_t seed = 0;             // of the jitter
    bool operator==(const SimFaults&) const = default;
};

// Every scope's faults: the universe link's, and those of worlds by lower
// case name.
struct SimFaultBook {
    SimFaults universe;
    std::map<std::string, SimFaults> worlds;
};

// The book's key for a world's name: its lower case.
std::string sim_faults_world_key(const std::string& name);
// True when nothing is injected.
bool sim_faults_none(const SimFaults& faults);
// True when a link needs its bytes shaped (the directional faults).
bool sim_faults_shape(const SimFaults& faults);

// "universe:ITEMS" or "world:NAME:ITEMS", merged into the book over what it
// already holds for that scope. False with the reason in `error`.
bool sim_faults_parse_option(const std::string& text, SimFaultBook* book, std::string* error);
// ITEMS, comma-separated "NAME" or "NAME=VALUE", over `out`. `world` picks
// the scope's rules (news and the close reasons are for worlds only).
bool sim_faults_parse_items(const std::string& items, bool world, SimFaults* out, std::string* error);
// A JSON object whose keys are item names, replacing `out` whole.
bool sim_faults_parse_json(const std::string& body, bool world, SimFaults* out, std::string* error);
// The faults as a JSON object of the items that differ from none, in the
// form sim_faults_parse_json reads.
std::string sim_faults_json(const SimFaults& faults);
// The book as JSON: {"universe": {...}, "worlds": {"NAME": {...}}}.
std::string sim_faults_book_json(const SimFaultBook& book);
// The names and values --fault takes, for the usage text.
std::string sim_faults_usage();
