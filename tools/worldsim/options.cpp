/*
 * Turns worldsim's argv into a SimOptions through getopt_long. Number options come from one table
 * whose entries point at the SimOptions fields they fill, and each entry's index is also its
 * getopt value, so any value below the table's size goes straight to parse_int with that entry's
 * range. Other options use values from 1000 up, plus 'h' for -h. Parsing stops at the first
 * refusal or at --help/--version, returning 2 or 1 with the text in `message`; fields set before
 * that stay set, and options not given keep the defaults SimOptions starts with.
 */
#include "tools/worldsim/options.h"

#include <getopt.h>

#include <cctype>
#include <charconv>
#include <cstring>
#include <iterator>

namespace {

// The whole text must be one decimal number inside [low, high]: "70000" for a port fails the
// range, "80x" fails because from_chars stops at 'x', and an empty text fails with an error. On
// any failure *out is left untouched.
bool parse_int(const char* text, int low, int high, int* out) {
    int value = 0;
    const char* end = text + std::strlen(text);
    auto [rest, error] = std::from_chars(text, end, value);
    if (error != std::errc() || rest != end || value < low || value > high) return false;
    *out = value;
    return true;
}

// "NUMBER:PASSWORD"; the password may be empty but the colon is required.
// The refusal in `message` never shows the password: without a colon the
// whole text may be one.
bool parse_citizen(const char* text, SimCitizen* out, std::string* message) {
    // Only the first colon splits, so "7:a:b" gives number 7 and password "a:b"; "12" alone has no
    // colon and is treated as if it might be all password.
    const char* colon = std::strchr(text, ':');
    std::string digits = colon == nullptr ? "" : std::string(text, colon);
    int number = 0;
    // The range 0 to 0x7fffffff keeps the number inside SimCitizen's int32_t.
    if (colon == nullptr || !parse_int(digits.c_str(), 0, 0x7fffffff, &number)) {
        *message = "worldsim: --citizen wants NUMBER:PASSWORD, not \"";
        *message += colon == nullptr ? "****" : digits + ":****";
        *message += colon == nullptr ? "\" (it has no colon)" : "\"";
        return false;
    }
    // The limit counts bytes after the first colon, so a 256-byte password is refused and 255
    // bytes pass.
    if (std::strlen(colon + 1) > 255) {
        *message = "worldsim: --citizen ";
        *message += digits;
        *message += ": a password has at most 255 characters";
        return false;
    }
    out->number = number;
    out->password = colon + 1;
    return true;
}

}  // namespace

// Sizes are counted in bytes: "lobby" passes, "my world" fails on the blank, and a nine-byte name
// fails on length.
bool sim_options_world_name(const std::string& name) {
    if (name.empty() || name.size() > 8) return false;
    for (char c : name) {
        if (std::isspace(static_cast<unsigned char>(c)) || !std::isprint(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

std::string sim_options_usage() {
    // The fault names from sim_faults_usage are spliced in after the --fault entry, whose example
    // ends in a colon to introduce them, and before the note on direction prefixes.
    std::string text =
        "usage: worldsim [options]\n"
        "  --help                  print this text\n"
        "  --version               print worldsim's build and the builds it announces\n"
        "  --bind ADDRESS          listen address (default 127.0.0.1)\n"
        "  --port N                universe port, 0 picks one (default 5670)\n"
        "  --viewer-port N         web viewer port, 0 picks one (default 5680)\n"
        "  --world-port-base N     first world port; 0 picks one per world (default 0)\n"
        "  --world NAME            serve only the named worlds (repeatable)\n"
        "  --citizen N:PASSWORD    accept only these citizens (repeatable)\n"
        "  --bot-limit N           sessions per owner (default: no limit)\n"
        "  --universe-build N      universe build announced (default 24)\n"
        "  --world-build N         world build announced (default 30)\n"
        "  --heartbeat MS          world flag period (default 30000)\n"
        "  --login-timeout MS      drop connections that do not log in, or stop\n"
        "                          half-way through a frame, for this long (default 30000)\n"
        "  --socket-buffer BYTES   send buffer of accepted sockets (default: the system's)\n"
        "  --verbose               log logins and drops on stderr\n"
        "  --fault universe:FAULTS, --fault world:NAME:FAULTS\n"
        "                          inject faults on the links of the universe or of a\n"
        "                          world (repeatable); FAULTS are NAME[=VALUE] joined by\n"
        "                          commas, such as latency=200,down.bandwidth=1000:\n";
    text += sim_faults_usage();
    text +=
        "                          The first seven take up. or down. for one direction\n"
        "                          (up: client to server); without, they apply to both.\n"
        "With --port 0 or --viewer-port 0 the chosen ports appear on the first line\n"
        "of stdout: universe ADDRESS:PORT viewer http://ADDRESS:PORT/\n";
    return text;
}

namespace {

// getopt_long's values for the options that are not numbers, above every
// character so that optopt tells an unknown short option from a long one; a
// number option's value is its index in the table of numbers.
enum : int {
    // 'h' is 104, well above the nine table indexes, so it cannot be mistaken for a number option.
    OPTION_SHORT_HELP = 'h',
    OPTION_HELP = 1000,
    OPTION_VERSION,
    OPTION_VERBOSE,
    OPTION_BIND,
    OPTION_WORLD,
    OPTION_CITIZEN,
    OPTION_FAULT,
};

std::string quoted(const char* word) { return std::string("'") + word + "'"; }

}  // namespace

// Builds come from a fresh SimOptions, so this reports the defaults even when --universe-build or
// --world-build appear earlier on the line.
std::string sim_options_version() {
    const SimOptions defaults;
    return "worldsim announces universe build " + std::to_string(defaults.universe_build) + " and world build " +
           std::to_string(defaults.world_build) + "\n";
}

int sim_options_parse(int argc, const char* const* argv, SimOptions* out, std::string* message) {
    struct IntOption {
        const char* name;
        int* target;
        int low;
        int high;
    };
    // Example ranges: --world-build refuses anything under 19, and --socket-buffer tops out at 64
    // << 20, that is 67108864 bytes.
    const IntOption ints[] = {
        {"port", &out->universe_port, 0, 65535},
        {"viewer-port", &out->viewer_port, 0, 65535},
        {"world-port-base", &out->world_port_base, 0, 65535},
        {"bot-limit", &out->bot_limit, 0, 1000000},
        {"universe-build", &out->universe_build, 0, 65535},
        {"world-build", &out->world_build, 19, 65535},
        {"heartbeat", &out->heartbeat_ms, 10, 3600000},
        {"login-timeout", &out->login_timeout_ms, 10, 3600000},
        {"socket-buffer", &out->socket_buffer, 0, 64 << 20},
    };
    std::vector<option> options;
    for (const IntOption& o : ints) {
        // The value is the entry's index by pointer difference, e.g. "viewer-port" gets 1; a null
        // flag makes getopt_long return that value.
        options.push_back({o.name, required_argument, nullptr, static_cast<int>(&o - ints)});
    }
    // getopt_long needs the table to end in an all-zero entry.
    options.insert(options.end(), {
                                      {"help", no_argument, nullptr, OPTION_HELP},
                                      {"version", no_argument, nullptr, OPTION_VERSION},
                                      {"verbose", no_argument, nullptr, OPTION_VERBOSE},
                                      {"bind", required_argument, nullptr, OPTION_BIND},
                                      {"world", required_argument, nullptr, OPTION_WORLD},
                                      {"citizen", required_argument, nullptr, OPTION_CITIZEN},
                                      {"fault", required_argument, nullptr, OPTION_FAULT},
                                      {nullptr, 0, nullptr, 0},
                                  });
    // getopt_long reorders the words it is given (never their text), so it
    // gets a copy; optind 0 starts it afresh on every parse.
    std::vector<char*> words;
    for (int i = 0; i < argc; ++i) words.push_back(const_cast<char*>(argv[i]));
    // The trailing null stands where argv[argc] would.
    words.push_back(nullptr);
    optind = 0;
    // opterr 0 keeps getopt from printing its own messages; the leading ':' in ":h" makes a
    // missing value return ':' instead of '?'.
    opterr = 0;
    for (;;) {
        const int found = getopt_long(argc, words.data(), ":h", options.data(), nullptr);
        if (found == -1) break;
        if (found >= 0 && found < static_cast<int>(std::size(ints))) {
            const IntOption& o = ints[found];
            // On refusal the field keeps its old value; the message names the range, e.g. "--port
            // wants a number from 0 to 65535, not "x"".
            if (!parse_int(optarg, o.low, o.high, o.target)) {
                *message = std::string("worldsim: --") + o.name + " wants a number from " + std::to_string(o.low) +
                           " to " + std::to_string(o.high) + ", not \"" + optarg + "\"";
                return 2;
            }
            continue;
        }
        switch (found) {
        case OPTION_SHORT_HELP:
        case OPTION_HELP:
            *message = sim_options_usage();
            return 1;
        case OPTION_VERSION:
            *message = sim_options_version();
            return 1;
        case OPTION_VERBOSE:
            out->verbose = true;
            break;
        case OPTION_BIND:
            out->bind = optarg;
            break;
        case OPTION_WORLD:
            // The name is stored with its case as given; the server lowers it when comparing.
            if (!sim_options_world_name(optarg)) {
                *message = std::string("worldsim: a world name has 1 to 8 printable characters without blanks: \"") +
                           optarg + "\"";
                return 2;
            }
            out->worlds.push_back(optarg);
            break;
        case OPTION_CITIZEN: {
            SimCitizen citizen{};
            // parse_citizen writes its own refusal into `message`.
            if (!parse_citizen(optarg, &citizen, message)) return 2;
            out->citizens.push_back(citizen);
            break;
        }
        case OPTION_FAULT: {
            std::string error;
            if (!sim_faults_parse_option(optarg, &out->faults, &error)) {
                *message = "worldsim: " + error;
                return 2;
            }
            break;
        }
        // Only long options take values here, so words[optind - 1] is the option that lacked one,
        // e.g. "'--port' needs a value" for a trailing --port.
        case ':':
            *message = "worldsim: option " + quoted(words[optind - 1]) + " needs a value";
            return 2;
        default: {
            // An unknown short option leaves its character in optopt, so "-x" is shown as '-x'; a
            // long one leaves 0 or, for "--verbose=1", its value from 1000 up, so its word is
            // taken from the argument list instead.
            const bool short_option = optopt > 0 && optopt < OPTION_HELP;
            const std::string word = short_option ? std::string{'-', static_cast<char>(optopt)} : words[optind - 1];
            *message = "worldsim: unknown option " + quoted(word.c_str()) + "\n" +
                       sim_options_usage();
            return 2;
        }
        }
    }
    // getopt_long moves non-options to the end, so a stray word anywhere, as in "worldsim foo
    // --verbose", is caught here.
    if (optind < argc) {
        *message = "worldsim: unexpected argument " + quoted(words[optind]) + "\n" + sim_options_usage();
        return 2;
    }
    return 0;
}
