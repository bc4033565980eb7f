// A listener that accepts nothing while it keeps listening: its accept
// queue is cut to the shortest and filled with connects of our own, so the
// system drops every further handshake and a client's connect hangs, as at a
// host that drops packets.
#pragma once

#include <cstdint>
#include <vector>

// Stops watching the listener (registered in `epoll` under `id`) and fills
// its queue; the connects that fill it go to `plugs`.
void sim_listener_hold(int epoll, int listener, uint64_t id, std::vector<int>* plugs);
// Closes the plugs, restores the queue and watches the listener again.
void sim_listener_release(int epoll, int listener, uint64_t id, std::vector<int>* plugs);
