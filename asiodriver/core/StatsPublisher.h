// The driver's publication of its stream counts in the stream statistics block: a thread
// of its own copies the counters (atomics the pump keeps) into the block a few times a
// second while the stream runs, so the pump neither locks nor allocates for it. Only the
// status block's owner publishes; one writer at a time (start and stop publish on the host's
// thread while the publishing thread is not running).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "LossAccounting.h"
#include "StatsBlockMapping.h"
#include "StatusBlock.h"
#include "UniqueHandle.h"

namespace tess {

class StatsPublisher {
 public:
  static constexpr DWORD kPeriodMs = 250;

  StatsPublisher() = default;
  ~StatsPublisher();
  StatsPublisher(const StatsPublisher&) = delete;
  StatsPublisher& operator=(const StatsPublisher&) = delete;

  // This instance claimed the status block: the block names its process, no stream yet.
  void claimed(StatusBlockView owned, const Identity& id, const std::atomic<uint64_t>* lostSinceLoad);
  // The stream started (its counters cleared): the next generation, published at once, then
  // every kPeriodMs. `owned` is the status block when this instance owns it, else empty.
  void started(StatusBlockView owned, const Identity& id, const fmt::StreamCounters* counters,
               const std::atomic<uint64_t>* lostSinceLoad);
  // The stream stopped: the thread ends and the final counts stay in the block.
  void stopped();
  // The owner lets go of the status block: the block says no owner.
  void released(StatusBlockView owned, const Identity& id);

 private:
  static DWORD WINAPI threadProc(void* self);
  void publish();
  void stopThread();

  CStatsBlockMapping m_mapping;
  StatusBlockView m_owned;
  Identity m_id{};
  const fmt::StreamCounters* m_counters = nullptr;
  const std::atomic<uint64_t>* m_lostSinceLoad = nullptr;
  uint32_t m_generation = 0;
  UniqueHandle m_stop;
  UniqueHandle m_thread;
};

}  // namespace tess
