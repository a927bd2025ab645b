// Captured periods really lost, told from the device positions of the packets a client
// hands out (its clock counts every frame, recorded or lost). The lost-data flag alone is
// no loss: a device may set it on the first packet after a start, with nothing of the run
// lost. Portable; pump thread only.
#pragma once

#include <cstdint>

namespace tess::fmt {

class CaptureGap {
 public:
  void start() {
    first_ = true;
    next_ = 0;
  }

  // A packet of `frames` frames at device position `position`; `flagged` when it carries
  // the lost-data flag. Returns the periods of `periodFrames` lost before it.
  uint32_t packet(uint64_t position, uint32_t frames, bool flagged, uint32_t periodFrames) {
    const bool first = first_;
    const uint64_t expected = next_;
    first_ = false;
    next_ = position + frames;
    if (first || periodFrames == 0) return 0;
    if (position > expected) {
      const uint64_t periods = (position - expected + periodFrames - 1) / periodFrames;
      return periods > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(periods);
    }
    // Positions that do not follow on say nothing: then the flag is one period lost.
    return flagged && position != expected ? 1 : 0;
  }

 private:
  bool first_ = true;
  uint64_t next_ = 0;
};

}  // namespace tess::fmt
