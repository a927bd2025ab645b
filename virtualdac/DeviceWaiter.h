// How the device thread sleeps until its next due time. The platform's timed waits wake
// on whole milliseconds at best (and usually some way after), which would put every
// completion up to a millisecond late and make short periods bimodal. The waiter sleeps
// coarsely until shortly before the due time, then yields until it arrives: it learns
// how late its coarse waits come back and keeps that much in hand.
#pragma once

#include <windows.h>

#include <array>
#include <atomic>
#include <cstdint>

#include "StreamClock.h"

namespace tess::vdac::detail {

class DeviceWaiter {
 public:
  // Returns at `due` (PC ticks; INT64_MAX: no due time), or earlier once `woken` is set
  // (its event `wake` is signalled with it).
  void waitUntil(int64_t due, HANDLE wake, const std::atomic<bool>& woken);

 private:
  static constexpr int64_t kMinMargin = kTicksPerMs * 3 / 10;
  static constexpr int64_t kMaxMargin = kTicksPerMs * 6 / 5;
  int64_t margin_ = kMaxMargin;  // what a coarse wait may overshoot by
};

// How late the device thread came to its due times: a histogram in 10 us steps.
class WakeLateness {
 public:
  void add(int64_t ticks);
  void clear() { *this = WakeLateness{}; }
  uint64_t count() const { return count_; }
  double percentileUs(double fraction) const;
  double maxUs() const { return double(max_) / 10.0; }

 private:
  static constexpr int64_t kStep = 100;  // ticks: 10 us
  std::array<uint32_t, 2001> buckets_{};  // the last one: 20 ms and more
  uint64_t count_ = 0;
  int64_t max_ = 0;
};

}  // namespace tess::vdac::detail
