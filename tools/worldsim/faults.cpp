/*
 * Turns fault items, written as --fault text or as a JSON object, into SimFaults, and writes
 * SimFaults back out as JSON and as usage text. The ITEMS table drives all of it: each entry pairs
 * a written name with a kind, an inclusive range and a member pointer into SimWayFaults or
 * SimFaults, so parsing, output and usage all walk the same table. Both written forms first become
 * a list of Given name/value pairs. apply_all resolves those in two passes, plain names first and
 * then up./down. ones, and apply writes each value through its item's member pointer. The option
 * form merges into what the book already holds for a scope, while the JSON form starts from a
 * default SimFaults and replaces its target only when every item parses.
 */
#include "tools/worldsim/faults.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iterator>
#include <nlohmann/json.hpp>
#include <vector>

#include "tools/worldsim/options.h"
#include "tools/worldsim/snapshot.h"

using nlohmann::json;

namespace {

// The kind decides how apply reads the value: a bounded number, an on/off flag, a refusal code, or
// the news mode.
enum ItemKind { ITEM_NUMBER, ITEM_FLAG, ITEM_REFUSAL, ITEM_NEWS };

// One fault as written. A directional item names a field of SimWayFaults,
// the others one of SimFaults.
struct Item {
    const char* name;
    ItemKind kind;
    // low and high are an inclusive range, used only by number items; flags, refusals and news
    // leave both at 0.
    int64_t low;
    int64_t high;
    const char* unit;
    // Each entry of ITEMS sets at most one of these four member pointers. login-refuse and news
    // set none of them, because apply writes their fields by kind.
    int64_t SimWayFaults::*way_number;
    bool SimWayFaults::*way_flag;
    int64_t SimFaults::*number;
    bool SimFaults::*flag;
    const char* form;     // for the usage text
    const char* meaning;  // lines after the first start with \n
};

// The table's order is the order of the usage lines and of the name list in the unknown-fault
// error.
const Item ITEMS[] = {
    {"latency", ITEM_NUMBER, 0, SIM_FAULT_MS_MAX, "milliseconds", &SimWayFaults::latency_ms, nullptr, nullptr, nullptr,
     "latency=MS", "each chunk waits MS (up to 60000)"},
    {"jitter", ITEM_NUMBER, 0, SIM_FAULT_MS_MAX, "milliseconds", &SimWayFaults::jitter_ms, nullptr, nullptr, nullptr,
     "jitter=MS", "plus or minus up to MS, order kept"},
    {"bandwidth", ITEM_NUMBER, 0, SIM_FAULT_RATE_MAX, "bytes per second", &SimWayFaults::bandwidth, nullptr, nullptr,
     nullptr, "bandwidth=BYTES", "bytes per second at most"},
    {"slice", ITEM_NUMBER, 0, SIM_FAULT_SLICE_MAX, "bytes", &SimWayFaults::slice, nullptr, nullptr, nullptr,
     "slice=BYTES", "segments of at most BYTES"},
    {"slice-delay", ITEM_NUMBER, 0, SIM_FAULT_MS_MAX, "milliseconds", &SimWayFaults::slice_delay_ms, nullptr, nullptr,
     nullptr, "slice-delay=MS", "between segments (default 10)"},
    {"reset-after", ITEM_NUMBER, 0, SIM_FAULT_RESET_MAX, "bytes", &SimWayFaults::reset_after, nullptr, nullptr, nullptr,
     "reset-after=BYTES", "the link is reset once BYTES have passed"},
    {"blackhole", ITEM_FLAG, 0, 0, nullptr, nullptr, &SimWayFaults::blackhole, nullptr, nullptr,
     "blackhole", "the link stays open, nothing moves"},
    {"accept-nothing", ITEM_FLAG, 0, 0, nullptr, nullptr, nullptr, nullptr, &SimFaults::accept_nothing,
     "accept-nothing", "connects hang: nothing is accepted"},
    {"login-delay", ITEM_NUMBER, 0, SIM_FAULT_MS_MAX, "milliseconds", nullptr, nullptr, &SimFaults::login_delay_ms,
     nullptr, "login-delay=MS", "the login reply waits MS"},
    {"login-refuse", ITEM_REFUSAL, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
     "login-refuse=HOW",
     "close the link, or answer the universe's result 1 to 255\nor a world's close 465, 466, 467, 489 or all"},
    {"news", ITEM_NEWS, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
     "news=per-message", "news leaves message by message, not every 20 ms"},
    {"seed", ITEM_NUMBER, 0, SIM_FAULT_SEED_MAX, "a number", nullptr, nullptr, &SimFaults::seed, nullptr,
     "seed=N", "of the jitter (default 0)"},
};

// These are matched only at the start of a name, and their length is stripped before lookup, so
// "down.latency" looks up "latency".
constexpr const char* UP = "up.";
constexpr const char* DOWN = "down.";

// One item as given: its name with any direction, and its value text.
struct Given {
    std::string name;
    std::string value;
    bool has_value;
};

// Only items that write into SimWayFaults may carry up. or down.
bool directional(const Item& item) { return item.way_number != nullptr || item.way_flag != nullptr; }

// A linear, exact and case-sensitive match, so "Latency" is unknown.
const Item* find_item(const std::string& name) {
    for (const Item& item : ITEMS) {
        if (name == item.name) return &item;
    }
    return nullptr;
}

std::string item_names() {
    std::string names;
    for (const Item& item : ITEMS) {
        if (!names.empty()) names += ", ";
        names += item.name;
    }
    return names;
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    out += text;
    out += "'";
    return out;
}

// The wording lists exactly the values parse_refusal accepts in each scope.
std::string refusal_wants(bool world) {
    return world ? "close, all, 465, 466, 467 or 489 in a world" : "close or a result from 1 to 255 for the universe";
}

// from_chars takes no leading plus or blank, and rest != end rejects trailing text such as
// "200ms". The range is inclusive: for latency, "60000" passes and "60001" fails.
bool parse_number(const std::string& text, int64_t low, int64_t high, int64_t* out) {
    int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [rest, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || rest != end || value < low || value > high) return false;
    *out = value;
    return true;
}

// "close" works in both scopes and "all" only in a world. A world's number must pass the range 1
// to 489 and then the list, so "300" fails at the list, while for the universe any value from 1 to
// 255 passes.
bool parse_refusal(const std::string& text, bool world, int* out) {
    if (text == "close") {
        *out = SIM_DROP_CLOSE;
        return true;
    }
    if (world && text == "all") {
        *out = SIM_DROP_ALL;
        return true;
    }
    int64_t code = 0;
    if (!parse_number(text, 1, world ? 489 : 255, &code)) return false;
    if (world && code != 465 && code != 466 && code != 467 && code != 489) return false;
    *out = static_cast<int>(code);
    return true;
}

// Always returns false, so callers can return its result directly. For example: "latency wants
// milliseconds from 0 to 60000, not 'x'".
bool refuse(std::string* error, const Item& item, const std::string& wants, const Given& given) {
    *error = item.name;
    *error += " wants ";
    *error += wants;
    *error += ", not ";
    *error += quoted(given.value);
    return false;
}

// Sets one item on the directions `ways` names (both, or one).
bool apply(const Item& item, const Given& given, bool world, const std::vector<int>& ways, SimFaults* out,
           std::string* error) {
    switch (item.kind) {
    case ITEM_NUMBER: {
        int64_t value = 0;
        // A number item given without "=" has an empty value, so the error shows ''.
        if (!given.has_value || !parse_number(given.value, item.low, item.high, &value)) {
            std::string wants = item.unit;
            wants += " from " + std::to_string(item.low);
            wants += " to " + std::to_string(item.high);
            return refuse(error, item, wants, given);
        }
        // A plain item writes its one field, and a directional one writes the same value into
        // every way listed in `ways`.
        if (item.number != nullptr) out->*item.number = value;
        if (item.way_number != nullptr) {
            for (int way : ways) out->way[way].*item.way_number = value;
        }
        return true;
    }
    case ITEM_FLAG: {
        // A flag named bare means on. sim_faults_parse_json maps JSON true and false to "on" and
        // "off" before they reach this check.
        if (given.has_value && given.value != "on" && given.value != "off") return refuse(error, item, "on or off (true or false in JSON)", given);
        const bool on = !given.has_value || given.value == "on";
        if (item.flag != nullptr) out->*item.flag = on;
        if (item.way_flag != nullptr) {
            for (int way : ways) out->way[way].*item.way_flag = on;
        }
        return true;
    }
    case ITEM_REFUSAL:
        // parse_refusal writes login_refusal only on success, and login_refused is set only after
        // that, so a rejected value leaves both fields as they were.
        if (!given.has_value || !parse_refusal(given.value, world, &out->login_refusal))
            return refuse(error, item, refusal_wants(world), given);
        out->login_refused = true;
        return true;
    case ITEM_NEWS:
        if (!world) {
            *error = "news is a world's fault, not the universe's";
            return false;
        }
        // This check does not use has_value: a bare "news" has an empty value and is refused here.
        if (given.value != "per-message" && given.value != "batched")
            return refuse(error, item, "per-message or batched", given);
        out->news_unbatched = given.value == "per-message";
        return true;
    }
    // Reached only if the kind matched none of the cases above.
    return false;
}

// Plain items first and those with a direction after them, so that a
// direction wins whatever the order it was written in.
bool apply_all(const std::vector<Given>& all, bool world, SimFaults* out, std::string* error) {
    // Example: "down.latency=50,latency=200". The first pass sets both ways to 200, and the second
    // sets down to 50. When this returns false, `out` may already hold the items applied before
    // the failure.
    for (const bool with_direction : {false, true}) {
        for (const Given& given : all) {
            std::string name = given.name;
            // A plain name applies to both ways; a prefix narrows it to one.
            std::vector<int> ways = {SIM_UP, SIM_DOWN};
            const bool up = name.rfind(UP, 0) == 0;
            const bool down = name.rfind(DOWN, 0) == 0;
            if (up || down) {
                name.erase(0, std::char_traits<char>::length(up ? UP : DOWN));
                ways = {up ? SIM_UP : SIM_DOWN};
            }
            if ((up || down) != with_direction) continue;
            const Item* item = find_item(name);
            if (item == nullptr) {
                *error = "unknown fault " + quoted(given.name) + "; the faults are " + item_names();
                return false;
            }
            // Rejects, for example, "up.accept-nothing", because that item writes no SimWayFaults
            // field.
            if ((up || down) && !directional(*item)) {
                *error = name + " has no direction: write it without up. or down.";
                return false;
            }
            if (!apply(*item, given, world, ways, out, error)) return false;
        }
    }
    return true;
}

json item_value(const Item& item, int64_t number) {
    // A flag only reaches here when it differs from its default of false, so it is always written
    // as true.
    if (item.kind == ITEM_FLAG) return true;
    return number;
}

// The directional item as one key when both ways agree, else a key per way
// that differs from none.
void put_directional(json* out, const Item& item, const SimFaults& faults) {
    // A default SimWayFaults supplies each field's default, so slice-delay 10 and reset-after -1
    // count as nothing set.
    static const SimWayFaults none;
    const auto number = [&](int way) {
        // A flag is widened to int64_t so that one comparison serves both numbers and flags.
        return item.way_number ? faults.way[way].*item.way_number : int64_t{faults.way[way].*item.way_flag};
    };
    const int64_t fallback = item.way_number ? none.*item.way_number : int64_t{none.*item.way_flag};
    // Example: latency 200 on both ways gives "latency": 200. Up 0 and down 50 gives only
    // "down.latency": 50. slice-delay at 10 on both ways writes nothing.
    if (number(SIM_UP) == number(SIM_DOWN)) {
        if (number(SIM_UP) != fallback) (*out)[item.name] = item_value(item, number(SIM_UP));
        return;
    }
    for (int way : {SIM_UP, SIM_DOWN}) {
        if (number(way) == fallback) continue;
        std::string key = way == SIM_UP ? UP : DOWN;
        key += item.name;
        (*out)[key] = item_value(item, number(way));
    }
}

json faults_object(const SimFaults& faults) {
    // Only fields that differ from their defaults are written, under the same names apply_all
    // reads.
    json out = json::object();
    for (const Item& item : ITEMS) {
        if (directional(item)) put_directional(&out, item, faults);
    }
    if (faults.accept_nothing) out["accept-nothing"] = true;
    if (faults.login_delay_ms != 0) out["login-delay"] = faults.login_delay_ms;
    if (faults.login_refused) {
        if (faults.login_refusal == SIM_DROP_CLOSE) {
            out["login-refuse"] = "close";
        } else if (faults.login_refusal == SIM_DROP_ALL) {
            out["login-refuse"] = "all";
        } else {
            out["login-refuse"] = faults.login_refusal;
        }
    }
    if (faults.news_unbatched) out["news"] = "per-message";
    if (faults.seed != 0) out["seed"] = faults.seed;
    return out;
}

// Compact output. error_handler_t::replace swaps invalid UTF-8 for a replacement character instead
// of throwing.
std::string json_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

std::string sim_faults_world_key(const std::string& name) {
    std::string key = name;
    // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

// Comparison with a default-built SimFaults, so slice-delay 10 or reset-after -1 still counts as
// none.
bool sim_faults_none(const SimFaults& faults) { return faults == SimFaults{}; }

bool sim_faults_shape(const SimFaults& faults) {
    const SimWayFaults none;
    // Only the per-way fields matter here; accept-nothing, the login faults, news and the seed
    // need no shaping.
    return faults.way[SIM_UP] != none || faults.way[SIM_DOWN] != none;
}

// Writes straight into `out`, so a failure can leave earlier items applied there. Words split at
// the first '=', so "a=b=c" has the value "b=c".
bool sim_faults_parse_items(const std::string& items, bool world, SimFaults* out, std::string* error) {
    std::vector<Given> all;
    size_t start = 0;
    for (;;) {
        // find returns npos for the last word, and min clamps it to the end of the text.
        const size_t comma = std::min(items.find(',', start), items.size());
        const std::string word = items.substr(start, comma - start);
        // A leading, trailing or doubled comma, or empty text, each produce an empty word and are
        // rejected.
        if (word.empty()) {
            *error = "an empty fault in " + quoted(items);
            return false;
        }
        const size_t equals = word.find('=');
        all.push_back({word.substr(0, equals), equals == std::string::npos ? "" : word.substr(equals + 1),
                       equals != std::string::npos});
        if (comma == items.size()) break;
        start = comma + 1;
    }
    return apply_all(all, world, out, error);
}

bool sim_faults_parse_option(const std::string& text, SimFaultBook* book, std::string* error) {
    static const std::string universe = "universe:";
    static const std::string world = "world:";
    if (text.rfind(universe, 0) == 0) return sim_faults_parse_items(text.substr(universe.size()), false, &book->universe, error);
    // The search starts after "world:", so the name runs up to the next colon and the items follow
    // it.
    const size_t colon = text.find(':', world.size());
    if (text.rfind(world, 0) != 0 || colon == std::string::npos) {
        *error = "--fault wants universe:FAULTS or world:NAME:FAULTS, not " + quoted(text);
        return false;
    }
    const std::string name = text.substr(world.size(), colon - world.size());
    if (!sim_options_world_name(name)) {
        *error = "--fault names a world of 1 to 8 printable characters without blanks, not " + quoted(name);
        return false;
    }
    const std::string key = sim_faults_world_key(name);
    // The count is checked before operator[] can insert, so an existing world may still be changed
    // when the book already holds 64.
    if (book->worlds.count(key) == 0 && book->worlds.size() >= SIM_FAULT_WORLDS_MAX) {
        *error = "faults are kept for at most " + std::to_string(SIM_FAULT_WORLDS_MAX) + " worlds";
        return false;
    }
    // operator[] inserts a default entry for a new world. The items are parsed onto a copy, so a
    // failure does not alter what the book held.
    SimFaults faults = book->worlds[key];
    if (!sim_faults_parse_items(text.substr(colon + 1), true, &faults, error)) {
        if (sim_faults_none(book->worlds[key])) book->worlds.erase(key);
        return false;
    }
    book->worlds[key] = faults;
    return true;
}

bool sim_faults_parse_json(const std::string& body, bool world, SimFaults* out, std::string* error) {
    // With exceptions off, malformed JSON gives a discarded value instead of throwing.
    const json parsed = json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        *error = "send a JSON object of faults, such as {\"latency\": 200, \"down.bandwidth\": 1000}";
        return false;
    }
    std::vector<Given> all;
    for (const auto& [name, value] : parsed.items()) {
        std::string text;
        if (value.is_boolean()) {
            text = value.get<bool>() ? "on" : "off";
        } else if (value.is_number_integer()) {
            text = value.dump();
        } else if (value.is_string()) {
            text = value.get<std::string>();
        } else {
            // Floats, null, arrays and objects become their JSON text, so the item's own check
            // rejects them and shows that text, for example "1.5".
            text = json_text(value);
        }
        all.push_back({name, text, true});
    }
    // Starts from defaults, so any fault not named in the object is cleared, and {} clears
    // everything.
    SimFaults faults;
    if (!apply_all(all, world, &faults, error)) return false;
    *out = faults;
    return true;
}

std::string sim_faults_json(const SimFaults& faults) { return json_text(faults_object(faults)); }

std::string sim_faults_book_json(const SimFaultBook& book) {
    json worlds = json::object();
    for (const auto& [name, faults] : book.worlds) {
        // Worlds that hold no faults are left out, while "universe" is always present, possibly as
        // {}.
        if (!sim_faults_none(faults)) worlds[name] = faults_object(faults);
    }
    return json_text({{"universe", faults_object(book.universe)}, {"worlds", worlds}});
}

std::string sim_faults_usage() {
    constexpr size_t MEANING_AT = 26;
    std::string text;
    for (const Item& item : ITEMS) {
        std::string line = "    ";
        line += item.form;
        // Pads the form to column 26, or to one blank past a longer form. For example, "
        // latency=MS" (14 characters) is padded to 26.
        line.resize(std::max(line.size() + 1, MEANING_AT), ' ');
        for (const char* c = item.meaning; *c != '\0'; ++c) {
            line += *c;
            // Continuation lines of a meaning are indented to the same column as the first line.
            if (*c == '\n') line.append(MEANING_AT, ' ');
        }
        text += line;
        text += "\n";
    }
    return text;
}
