// A fixed ring of small event records from one producer thread to one consumer thread,
// without locks or allocation: the pump thread leaves what the diagnostic log should say,
// the message thread writes it. A full ring drops the event and counts it. Portable.
#pragma once

#include <atomic>
#include <cstdint>

namespace tess::fmt {

struct RingEvent {
  uint32_t code;
  uint32_t value;
  uint64_t detail;
};

template <uint32_t Size>
class EventRing {
  static_assert(Size >= 2 && (Size & (Size - 1)) == 0, "a power of two");

 public:
  // Producer only.
  bool push(const RingEvent& e) {
    const uint32_t head = head_.load(std::memory_order_relaxed);
    if (head - tail_.load(std::memory_order_acquire) == Size) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    items_[head & (Size - 1)] = e;
    head_.store(head + 1, std::memory_order_release);
    return true;
  }
  // Consumer only.
  bool pop(RingEvent& e) {
    const uint32_t tail = tail_.load(std::memory_order_relaxed);
    if (tail == head_.load(std::memory_order_acquire)) return false;
    e = items_[tail & (Size - 1)];
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }
  // Events dropped because the consumer fell behind (taken and reset by the consumer).
  uint32_t takeDropped() { return dropped_.exchange(0, std::memory_order_relaxed); }

 private:
  std::atomic<uint32_t> head_{0}, tail_{0}, dropped_{0};
  RingEvent items_[Size] = {};
};

}  // namespace tess::fmt
