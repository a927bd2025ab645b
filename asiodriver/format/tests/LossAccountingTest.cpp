#include "LossAccounting.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "RenderSchedule.h"

using namespace tess::fmt;

namespace {

constexpr uint64_t kMs = 1'000'000;

// A device of `periodNs` periods seen by a pump: `lateNs(k)` after the device finished
// period k (with `slipAt` periods lost before period `slipPeriod`, the queue found empty
// there when `dry`), completions quantized to `burstNs` when set, a clock `ppm` off.
struct Timeline {
  uint64_t periodNs = 2 * kMs;
  uint64_t periods = 5000;
  int64_t ppm = 0;
  uint64_t burstNs = 0;
  uint64_t slipPeriod = UINT64_MAX, slip = 0;
  bool dry = true;
  uint64_t seed = 1;
  uint64_t maxJitterNs = 700'000;  // pump wake-up latency, mostly small
  uint64_t dryEvery = 97;          // the queue found empty now and then, bridged by the device
};

struct Result {
  uint64_t lost = 0, reports = 0, worstLateNs = 0;
};

Result run(const Timeline& r) {
  DeviceTimeline timeline;
  timeline.start(r.periodNs);
  std::mt19937_64 random(r.seed);
  Result out;
  uint64_t shift = 0;
  for (uint64_t k = 0; k < r.periods; ++k) {
    if (r.dryEvery && k % r.dryEvery == 0 && r.dry) timeline.ranDry();
    if (k == r.slipPeriod) {
      shift = r.slip;
      if (r.dry) timeline.ranDry();
    }
    const long double devicePeriod = static_cast<long double>(r.periodNs) * 1e6L / (1e6L + r.ppm);
    uint64_t done = 1'000'000'000 + static_cast<uint64_t>((k + 1 + shift) * devicePeriod);
    if (r.burstNs) done = (done + r.burstNs - 1) / r.burstNs * r.burstNs;
    // Mostly on time, now and then late by up to three periods.
    uint64_t late = random() % (r.maxJitterNs + 1);
    if (random() % 50 == 0) late += random() % (3 * r.periodNs);
    const DeviceTimeline::Seen seen = timeline.periodSeen(done + late);
    out.lost += seen.lost;
    out.reports += seen.lost != 0;
    if (seen.latenessNs > out.worstLateNs) out.worstLateNs = seen.latenessNs;
  }
  return out;
}

}  // namespace

TEST(DeviceTimeline, APumpLateNowAndThenLosesNothing) {
  struct Case {
    const char* what;
    uint64_t periodNs, burstNs;
    int64_t ppm;
  } cases[] = {{"2 ms", 2 * kMs, 0, 0},
               {"2 ms in 4 ms bursts", 2 * kMs, 4 * kMs, 0},
               {"10 ms, device 100 ppm fast", 10 * kMs, 0, 100},
               {"10 ms, device 100 ppm slow, bursts", 10 * kMs, 4 * kMs, -100},
               {"2 ms, device 100 ppm slow", 2 * kMs, 0, -100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Timeline r;
    r.periodNs = c.periodNs;
    r.burstNs = c.burstNs;
    r.ppm = c.ppm;
    r.periods = 600'000 * kMs / c.periodNs / 10;  // a minute
    const Result res = run(r);
    EXPECT_EQ(res.lost, 0u);
    EXPECT_GT(res.worstLateNs, 0u);
  }
}

TEST(DeviceTimeline, ASlipAfterTheQueueRanDryIsOneLossOfItsPeriods) {
  struct Case {
    uint64_t periodNs, burstNs, slip;
    bool dry;
    uint64_t lost;
  } cases[] = {{2 * kMs, 0, 1, true, 1},      {2 * kMs, 0, 5, true, 5},   {10 * kMs, 0, 2, true, 2},
               {2 * kMs, 4 * kMs, 3, true, 3}, {2 * kMs, 0, 4, false, 0}};  // never dry: the host's own jump
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.periodNs << " ns, slip " << c.slip << (c.dry ? "" : ", queue never dry"));
    Timeline r;
    r.periodNs = c.periodNs;
    r.burstNs = c.burstNs;
    r.slipPeriod = 1234;
    r.slip = c.slip;
    r.dry = c.dry;
    const Result res = run(r);
    EXPECT_EQ(res.lost, c.lost);
    EXPECT_EQ(res.reports, c.lost ? 1u : 0u);  // the host is told once
  }
}

TEST(DeviceTimeline, APumpLateThroughAWholeWindowIsNoLoss) {
  DeviceTimeline timeline;
  const uint64_t period = 2 * kMs;
  timeline.start(period);
  uint64_t lost = 0;
  for (uint64_t k = 0; k < 2000; ++k) {
    // A whole window of periods seen 0.9 of a period late, the queue found dry.
    const bool late = k >= 500 && k < 500 + timeline.window();
    if (late) timeline.ranDry();
    lost += timeline.periodSeen(1'000'000'000 + (k + 1) * period + (late ? period * 9 / 10 : 0)).lost;
  }
  EXPECT_EQ(lost, 0u);
}

TEST(LossAccounting, CountsPerStreamAndSinceLoad) {
  std::atomic<uint64_t> sinceLoad{0};
  LossAccounting accounts(&sinceLoad);
  accounts.begin(2 * kMs);
  EXPECT_FALSE(accounts.lost(0));
  EXPECT_TRUE(accounts.lost(3));
  accounts.requestSent();
  accounts.delivered(1500 * 1000, 1 * kMs);
  accounts.delivered(200 * 1000, 3 * kMs);  // a callback longer than the period
  const StreamCounters& c = accounts.counters();
  EXPECT_EQ(c.periodsDelivered.load(), 2u);
  EXPECT_EQ(c.periodsLost.load(), 3u);
  EXPECT_EQ(c.resyncRequests.load(), 1u);
  EXPECT_EQ(c.worstLatenessUs.load(), 1500u);
  EXPECT_EQ(c.overlongCallbacks.load(), 1u);
  accounts.begin(2 * kMs);  // a new stream starts from zero; the load's count goes on
  EXPECT_TRUE(accounts.lost(2));
  EXPECT_EQ(c.periodsLost.load(), 2u);
  EXPECT_EQ(c.periodsDelivered.load(), 0u);
  EXPECT_EQ(sinceLoad.load(), 5u);
}

TEST(RenderSchedule, EachRequestTakesTheNextSwitchAndLossesAreTold) {
  struct Step {
    uint64_t switches;  // delivered when the request comes
    bool write, lost;
    int64_t taken;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"before any switch: silence, nothing scheduled", {{0, false, false, 0}, {1, true, false, 0}, {2, true, false, 1}}},
      {"a third request before the first switch is a period lost",
       {{0, false, false, 0}, {0, false, false, 0}, {0, false, true, 0}, {1, true, false, 0}}},
      {"in step", {{1, true, false, 0}, {2, true, false, 1}, {3, true, false, 2}, {4, true, false, 3}}},
      {"a burst of captured periods: the oldest intact half, the first passed over",
       {{3, true, true, 1}, {3, true, false, 2}}},
      {"a request before its switch steps back", {{1, true, false, 0}, {1, false, true, 0}, {2, true, false, 1}}},
      {"overtaken by the switches: on to the older intact half", {{1, true, false, 0}, {6, true, true, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RenderSchedule schedule;
    schedule.reset();
    for (const Step& s : c.steps) {
      const RenderSchedule::Take t = schedule.next(s.switches);
      EXPECT_EQ(t.write, s.write) << s.switches;
      EXPECT_EQ(t.lost, s.lost) << s.switches;
      if (t.write) {
        EXPECT_EQ(t.taken, s.taken) << s.switches;
        EXPECT_EQ(t.half, uint32_t(s.taken & 1));
      }
    }
  }
  // The periods a loss stands for: the switches passed over.
  RenderSchedule schedule;
  schedule.reset();
  EXPECT_EQ(schedule.next(5).lostPeriods, 3u);  // first request after five switches takes the fourth
  EXPECT_EQ(schedule.next(5).lostPeriods, 0u);
  EXPECT_EQ(schedule.next(10).lostPeriods, 3u);  // on to switch 8: 5, 6 and 7 passed over
}
