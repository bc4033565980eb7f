// The viewer's event streams. One thread writes every open stream's picture
// five times a second, so a stream holds a socket and a place, never a
// request thread. A client that takes nothing for as long as a write may
// wait loses its stream; one that reads slowly gets fewer pictures, each
// whole, and no chat line is skipped.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "tools/worldsim/snapshot.h"

struct SimStreams;

// Null with the reason in `error` when the thread cannot start.
SimStreams* sim_streams_start(SimShared* shared, size_t most, std::chrono::milliseconds period,
                              std::chrono::milliseconds stall, std::string* error);
// Closes every stream and joins the thread.
void sim_streams_stop(SimStreams* streams);

// Takes one of the `most` places; false when all are taken.
bool sim_streams_reserve(SimStreams* streams);
// A reserved place takes `socket`, whose answer's head (chunked) is out; the
// first picture of `world` goes at once. The place is free again once the
// stream ends.
void sim_streams_adopt(SimStreams* streams, int socket, const std::string& world);
