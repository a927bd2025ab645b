/*
 * Tests EventRing's order and drop counting on one thread, then with one producer and one consumer
 * thread.
 */
#include "EventRing.h"

#include <gtest/gtest.h>

#include <thread>

using tess::fmt::EventRing;
using tess::fmt::RingEvent;

TEST(EventRing, KeepsOrderDropsWhenFullAndCrossesThreads) {
  EventRing<4> ring;
  RingEvent e{};
  EXPECT_FALSE(ring.pop(e));
  // Six pushes into four slots: the last two find head minus tail equal to 4 and are counted, not
  // stored.
  for (uint32_t i = 0; i < 6; ++i) ring.push({i, 0, 0});
  EXPECT_EQ(ring.takeDropped(), 2u);  // the two that found it full
  for (uint32_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(ring.pop(e));
    EXPECT_EQ(e.code, i);
  }
  EXPECT_FALSE(ring.pop(e));

  // One producer, one consumer: every event arrives once, in order, or is counted dropped.
  EventRing<64> shared;
  constexpr uint32_t kEvents = 200000;
  std::thread producer([&] {
    for (uint32_t i = 0; i < kEvents; ++i) shared.push({i, i * 3, uint64_t{i} << 32});
  });
  uint32_t received = 0, dropped = 0, last = 0;
  bool first = true;
  // Stops once every event is either received or counted dropped; takeDropped resets the count, so
  // no drop is counted twice.
  while (received + dropped < kEvents) {
    if (shared.pop(e)) {
      ASSERT_EQ(e.value, e.code * 3);
      ASSERT_EQ(e.detail, uint64_t{e.code} << 32);
      if (!first) {
        // Drops leave gaps, but codes must still only rise.
        ASSERT_GT(e.code, last);
      }
      first = false;
      last = e.code;
      ++received;
    }
    dropped += shared.takeDropped();
  }
  producer.join();
  dropped += shared.takeDropped();
  EXPECT_EQ(received + dropped, kEvents);
}
