// Hostile pump timelines for the loss accounting and the render schedule: any period
// length, any order and spacing of sightings, dry moments and switch counts. Checks that
// nothing overflows or traps and that the schedule never plays a half the host is writing.
#include <cstdint>
#include <cstdlib>

#include "LossAccounting.h"
#include "RenderSchedule.h"

using namespace tess::fmt;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  uint64_t periodNs = 0;
  for (int i = 0; i < 4; ++i) periodNs = periodNs << 8 | data[i];
  periodNs %= 1'000'000'000;  // up to a second
  data += 4;
  size -= 4;
  std::atomic<uint64_t> sinceLoad{0};
  LossAccounting accounts(&sinceLoad);
  DeviceTimeline timeline;
  RenderSchedule schedule;
  accounts.begin(periodNs);
  timeline.start(periodNs);
  schedule.reset();
  uint64_t now = 0, switches = 0, lost = 0;
  for (size_t i = 0; i + 1 < size; i += 2) {
    const uint8_t op = data[i], arg = data[i + 1];
    switch (op & 3) {
      case 0: {  // a period seen after a gap
        now += uint64_t{arg} * (periodNs / 16 + 1) * ((op >> 2) + 1);
        const DeviceTimeline::Seen seen = timeline.periodSeen(now);
        if (accounts.lost(seen.lost)) lost += seen.lost;
        accounts.delivered(seen.latenessNs, uint64_t{arg} * 1000);
        ++switches;
        break;
      }
      case 1: timeline.ranDry(); break;
      case 2: {  // a render request
        const RenderSchedule::Take t = schedule.next(switches);
        if (t.write && !(t.taken >= 0 && static_cast<uint64_t>(t.taken) < switches && t.taken + 2 >= int64_t(switches)))
          std::abort();  // a switch not delivered, or a half the host has written again
        if (t.half > 1) std::abort();
        break;
      }
      default: switches += arg % 4; break;
    }
  }
  if (accounts.counters().periodsLost.load() != lost || sinceLoad.load() != lost) std::abort();
  return 0;
}
