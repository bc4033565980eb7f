// wl_counter: the totals that the links and the service loop add up.
#include "worldlink/library.h"

using namespace worldlink;

// Reads one total kept since wl_init over every instance; an unknown counter number gives 0 rather
// than an error.
int64_t wl_counter(int counter) {
    // Before wl_init or after wl_term the totals are not reported, since wl_init resets them.
    if (!library.started) return 0;
    const Counters& counters = library.counters;
    switch (counter) {
    case WL_COUNTER_MESSAGES_SENT:
        return counters.links.messages_sent;
    case WL_COUNTER_MESSAGES_RECEIVED:
        return counters.links.messages_received;
    case WL_COUNTER_BYTES_SENT:
        return counters.links.bytes_sent;
    case WL_COUNTER_BYTES_RECEIVED:
        return counters.links.bytes_received;
    case WL_COUNTER_PASSES:
        return counters.passes;
    // Pass time less the waits for input, so idle blocking does not count.
    case WL_COUNTER_PASS_MICROSECONDS:
        return counters.pass_microseconds;
    default:
        return 0;
    }
}
