// The viewer's fault endpoints; their requests pass the viewer's guard like
// any other, so PUT and DELETE need what its writes need.
//   GET    /api/faults                  every scope's faults
//   GET    /api/universe/faults         the universe links' faults
//   PUT    /api/universe/faults         {"latency": 200, ...}: replaces them
//   DELETE /api/universe/faults         clears them
//   GET, PUT, DELETE /api/worlds/NAME/faults   the same for a world
#pragma once

#include "tools/worldsim/snapshot.h"

namespace httplib {
class Server;
}

void sim_fault_routes(httplib::Server& http, SimShared* shared);
