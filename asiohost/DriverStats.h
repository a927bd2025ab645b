// The stream counts a Tessaline driver in this process publishes beside its status block:
// what the driver itself says it delivered and lost, printed beside the host's own figures.
// Other drivers publish nothing, and nothing is printed for them.
#pragma once

#include "StatsBlock.h"

namespace asiohost {

// The record of the driver loaded in this process; false when there is none (another
// driver, another process's stream, or no block).
bool readDriverStats(tess::StreamStats& out);

}  // namespace asiohost
