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
// first period then plays later than its position says), and the switches a first request
// passes over when captured periods came in a burst before it.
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
    uint32_t lostPeriods;  // how many periods of the host's that loss is
  };

  // True when the next request would play a switch that has reached the host and whose
  // half it has not filled again.
  bool nextDelivered(uint64_t switches) const {
    const int64_t delivered = static_cast<int64_t>(switches);
    return scheduled_ && switch_ + 1 < delivered && switch_ + 3 >= delivered;
  }

  // A request of the device, after `switches` buffer switches reached the host.
  Take next(uint64_t switches) {
    const int64_t delivered = static_cast<int64_t>(switches);
    uint64_t lost = 0;
    if (!scheduled_) {
      scheduled_ = delivered > 0;
      switch_ = delivered > 2 ? delivered - 2 : 0;
      lost = static_cast<uint64_t>(switch_);  // switches passed over
      if (!scheduled_ && ++early_ > kEarlyRequests) lost = 1;
    } else if (++switch_ + 2 < delivered) {
      lost = static_cast<uint64_t>(delivered - 2 - switch_);
      switch_ = delivered - 2;
    }
    bool write = scheduled_;
    if (scheduled_ && delivered <= switch_) {
      write = false;
      --switch_;
      lost = 1;
    }
    const uint32_t periods = lost > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(lost);
    return Take{static_cast<uint32_t>(switch_ & 1), write, lost != 0, switch_, periods};
  }

 private:
  bool scheduled_ = false;
  int64_t switch_ = 0;
  uint32_t early_ = 0;
};

}  // namespace tess::fmt
