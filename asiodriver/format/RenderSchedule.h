// Which buffer switch's output a device that asks for each period (a Core Audio client)
// gets at each request. Portable; pump thread only.
//
// Each request takes the switch after the one the request before took, so pump jitter never
// moves the output against the switches. The first request with a switch behind it takes
// the oldest whose half is still the host's (the first switch, unless captured periods came
// in a burst). A request whose switch has not come yet (the captured period that ends with
// it was seen after it) plays silence and moves the schedule a period back, where either
// order of the two finds its switch; a schedule the switches have overtaken (the host has
// filled that half again) moves on to the older intact half. Those two are periods lost,
// as is a request before the first switch beyond the two a start asks for (the host's
// first period then plays later than its position says).
#pragma once

#include <cstdint>

namespace tess::fmt {

class RenderSchedule {
 public:
  // Requests a start makes before the host's first switch can come.
  static constexpr uint32_t kEarlyRequests = 2;

  void reset() {
    scheduled_ = false;
    switch_ = 0;
    early_ = 0;
  }

  struct Take {
    uint32_t half;  // the host half to play
    bool write;     // false: play silence (no switch for this request yet)
    bool lost;      // the host's period for this request is lost (silence, or skipped)
    int64_t taken;  // the switch taken (0-based), or the one waited for
  };

  // A request of the device, after `switches` buffer switches reached the host.
  Take next(uint64_t switches) {
    const int64_t delivered = static_cast<int64_t>(switches);
    bool lost = false;
    if (!scheduled_) {
      scheduled_ = delivered > 0;
      switch_ = delivered > 2 ? delivered - 2 : 0;
      if (!scheduled_ && ++early_ > kEarlyRequests) lost = true;
    } else if (++switch_ + 2 < delivered) {
      switch_ = delivered - 2;
      lost = true;
    }
    bool write = scheduled_;
    if (scheduled_ && delivered <= switch_) {
      write = false;
      --switch_;
      lost = true;
    }
    return Take{static_cast<uint32_t>(switch_ & 1), write, lost, switch_};
  }

 private:
  bool scheduled_ = false;
  int64_t switch_ = 0;
  uint32_t early_ = 0;
};

}  // namespace tess::fmt
