// Who copies the host's output of a buffer switch into the device's buffer: the host's
// outputReady, on whatever thread the host calls it, or the pump once the switch has
// returned. Exactly one copy per switch, never two at once, and none once the pump has
// handed the period to the device. Portable; lock-free (the pump never waits for more than
// a copy already under way).
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace tess::fmt {

class OutputClaim {
 public:
  // Pump: a switch begins (before the host's callback); its output may now be copied.
  void open() { state_.store(kOpen, std::memory_order_release); }
  // Pump: no switch to copy (before the first, after a halt).
  void close() { state_.store(kDone, std::memory_order_release); }

  // Any thread: true when the caller is to copy now; it calls copied() after.
  bool claim() {
    uint32_t expected = kOpen;
    return state_.compare_exchange_strong(expected, kCopying, std::memory_order_acq_rel, std::memory_order_acquire);
  }
  void copied() { state_.store(kDone, std::memory_order_release); }

  // Pump, after the switch returned and before it queues the period: true when nobody has
  // copied (the pump copies, then calls copied()); else waits for a copy under way.
  bool settle() {
    if (claim()) return true;
    while (state_.load(std::memory_order_acquire) == kCopying) std::this_thread::yield();
    return false;
  }

 private:
  static constexpr uint32_t kOpen = 0, kCopying = 1, kDone = 2;
  std::atomic<uint32_t> state_{kDone};
};

}  // namespace tess::fmt
