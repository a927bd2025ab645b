// The driver's publication in the stream statistics block: its process while it owns the
// status block, a new generation at each start, the counts while it runs and exactly its
// own counts once stopped, no owner once released; an instance that does not own the status
// block writes nothing.
#include <windows.h>

#include "DriverFixture.h"
#include "Module.h"
#include "AsioPageText.h"
#include "StatsBlockMapping.h"

using namespace tess;
using host::DriverRef;
using host::Harness;

namespace {

class StatsPublicationTest : public DriverTest {
 protected:
  StreamStats stats() {
    if (!m_stats.memory()) m_stats.attach();
    StreamStats s;
    EXPECT_TRUE(m_stats.view().read(s));
    return s;
  }
  ASIOError open(DriverRef& d, Harness& h) {
    choose(100, 24);
    if (d.created != S_OK || d->init(nullptr) != ASIOTrue) return ASE_NotPresent;
    EXPECT_EQ(d->setSampleRate(48000), ASE_OK);
    h.sampleBytes = 3;
    h.makeInfos(2, 0);
    return h.create(d.driver, 480, 480 * 3);
  }

 private:
  CStatsBlockMapping m_stats;
};

}  // namespace

TEST_F(StatsPublicationTest, OwnerPublishesEachStreamAndLetsGo) {
  const DWORD self = GetCurrentProcessId();
  {
    DriverRef d(host::freshClsid());
    Harness h;
    ASSERT_EQ(open(d, h), ASE_OK);
    EXPECT_EQ(stats().ownerPid, self) << "claimed at bind";
    const uint32_t before = stats().generation;
    EXPECT_EQ(stats().periodsDelivered, 0u);

    // A second instance (not the owner) starts no publication of its own.
    DriverRef other(host::freshClsid());
    ASSERT_EQ(other.created, S_OK);

    for (uint32_t run = 1; run <= 2; ++run) {
      SCOPED_TRACE(run);
      h.switchCount = 0;
      ASSERT_EQ(d->start(), ASE_OK);
      EXPECT_EQ(stats().generation, before + run) << "published at start";
      ASSERT_TRUE(h.waitForSwitches(40, 20000));
      // Published while running, a few times a second.
      const DWORD t0 = GetTickCount();
      while (stats().periodsDelivered < 20 && GetTickCount() - t0 < 5000) Sleep(20);
      EXPECT_GE(stats().periodsDelivered, 20u);
      ASSERT_EQ(d->stop(), ASE_OK);
      // Stopped: exactly the driver's own counts.
      const fmt::StreamCounters& c = host::streamCounters(d.driver);
      const StreamStats s = stats();
      EXPECT_EQ(s.ownerPid, self);
      EXPECT_EQ(s.generation, before + run);
      EXPECT_EQ(s.periodsDelivered, c.periodsDelivered.load());
      EXPECT_EQ(s.periodsDelivered, h.switchCount.load());
      EXPECT_EQ(s.periodsLost, c.periodsLost.load());
      EXPECT_EQ(s.resyncRequests, c.resyncRequests.load());
      EXPECT_EQ(s.worstLatenessUs, c.worstLatenessUs.load());
      EXPECT_EQ(s.slowCallbacks, c.overlongCallbacks.load());
      EXPECT_EQ(s.lostSinceLoad, modulePeriodsLost().load());
      std::printf("quiet run %u: %s\n", run, asioStatsLine(s).c_str());
    }
    EXPECT_EQ(d->disposeBuffers(), ASE_OK);
  }
  EXPECT_EQ(stats().ownerPid, 0u) << "released";
}
