/*
 * Reads the shared statistics block once and returns its record only when this process is the
 * recorded owner.
 */
#include "DriverStats.h"

#include <windows.h>

#include "StatsBlockMapping.h"

namespace asiohost {

bool readDriverStats(tess::StreamStats& out) {
  tess::CStatsBlockMapping mapping;
  tess::StreamStats s;
  if (!mapping.attach(true) || !mapping.view().read(s) || s.ownerPid != GetCurrentProcessId()) return false;
  out = s;
  return true;
}

}  // namespace asiohost
