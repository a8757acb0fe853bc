#pragma once

// The local HTTP server lives with the simulated server, which the demo host uses too.
#include <sim/LocalHttpServer.h>

namespace TestSupport {
using LocalHttpServer = Sim::LocalHttpServer;
} // namespace TestSupport
