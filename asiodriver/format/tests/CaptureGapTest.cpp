/*
 * Checks that CaptureGap counts lost periods from gaps in the device positions rather than from
 * the lost-data flag, and that start() forgets the position it expected next.
 */
#include "CaptureGap.h"

#include <gtest/gtest.h>

using tess::fmt::CaptureGap;

TEST(CaptureGap, LossIsWhatThePositionsSkipNotTheFlag) {
  struct Packet {
    uint64_t position;
    bool flagged;
    uint32_t lost;
  };
  const struct Case {
    const char* name;
    Packet packets[4];
  } cases[] = {
      {"flag on the first packet after start", {{960, true, 0}, {1440, false, 0}, {1920, false, 0}, {2400, false, 0}}},
      {"flag with positions that follow on", {{0, false, 0}, {480, true, 0}, {960, false, 0}, {1440, false, 0}}},
      {"one period overwritten", {{0, false, 0}, {960, true, 1}, {1440, false, 0}, {1920, false, 0}}},
      {"three periods and a part", {{0, false, 0}, {480 + 3 * 480 + 100, true, 4}, {2500, false, 0}, {2980, false, 0}}},
      {"positions that go back: the flag counts", {{4800, false, 0}, {0, true, 1}, {0, false, 0}, {480, false, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureGap gap;
    gap.start();
    // Every packet is 480 frames with 480-frame periods. In "three periods and a part" the second
    // packet at 2020 follows one expected at 480, so (1540 + 479) / 480 gives 4; positions that go
    // back count 1 only when flagged.
    for (const Packet& p : c.packets) EXPECT_EQ(gap.packet(p.position, 480, p.flagged, 480), p.lost) << p.position;
  }
}

TEST(CaptureGap, EveryStartForgetsThePositionsBefore) {
  CaptureGap gap;
  gap.start();
  EXPECT_EQ(gap.packet(0, 480, false, 480), 0u);
  gap.start();  // stopped a while: the device position moved on
  // After start() the first packet reports nothing, flagged or not.
  EXPECT_EQ(gap.packet(96000, 480, true, 480), 0u);
  EXPECT_EQ(gap.packet(96480, 480, false, 480), 0u);
}
