// The ASIO page's dropout counter against the real driver in this process, streaming on the
// virtual DAC: "Dropouts: 0" in the calm colour while nothing is lost; a host callback held
// for a known stretch makes the device play silence for whole periods, and the block, the
// driver and the label then all give the count the device itself missed; nothing shows once
// the stream stops. Writes the screenshot of the page with a non-zero count.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <memory>
#include <string>

#include "AsioPageText.h"
#include "HostHarness.h"
#include "KestaACPLUIDlg.h"
#include "PPageASIO.h"
#include "PanelTestSupport.h"
#include "Settings.h"
#include "StatsBlockMapping.h"
#include "VirtualDac.h"

using namespace paneltest;
namespace vdac = tess::vdac;

namespace {

constexpr int32_t kFrames = 480;  // 10 ms at 48000 Hz
constexpr uint32_t kSlowSwitch = 300;  // the 300th switch is held (the next, 3 s later)

bool labelVisible(CSkinDialog& d, const char* name) {
  CSkinLabel* l = d.FindSkinLabel(name);
  return l && ::IsWindowVisible(l->m_hWnd);
}

std::string labelText(CSkinDialog& d) { return d.FindSkinLabel("TXT_ASIO_DROPOUTS")->Text(); }

struct TipSearch {
  HWND label;
  std::string text;
};

BOOL CALLBACK findTip(HWND w, LPARAM p) {
  auto* s = reinterpret_cast<TipSearch*>(p);
  char cls[64] = {};
  ::GetClassNameA(w, cls, sizeof cls);
  if (std::string(cls) != TOOLTIPS_CLASSA) return TRUE;
  char text[256] = {};
  TOOLINFOA ti{};
  ti.cbSize = sizeof ti;
  ti.hwnd = s->label;
  ti.uId = 1;
  ti.lpszText = text;
  ::SendMessageA(w, TTM_GETTEXTA, sizeof text, reinterpret_cast<LPARAM>(&ti));
  if (text[0]) s->text = text;
  return s->text.empty();
}

// The tip a tooltip window of this thread holds for the label (its tool 1), or "".
std::string tooltipOf(HWND label) {
  TipSearch search{label, ""};
  ::EnumThreadWindows(::GetCurrentThreadId(), findTip, reinterpret_cast<LPARAM>(&search));
  return search.text;
}

class PanelDropouts : public ::testing::Test {
 protected:
  void SetUp() override {
    deleteAsioSettings();
    deletePackageKey();
    writePageSwitch("PlayRecPP", 1);
    vdac::DacConfig config;
    config.renderOnly = true;
    ASSERT_TRUE(vdac::useVirtualDac(config));
  }
  void TearDown() override {
    dialog_.reset();
    vdac::stopUsingVirtualDac();
    deleteAsioSettings();
    deletePackageKey();
  }
  CKestaACPLUIDlg* open() {
    dialog_ = std::make_unique<CKestaACPLUIDlg>();
    if (!dialog_->Create()) return nullptr;
    dialog_->SetWindowPos(HWND_TOP, 40, 40, 0, 0, SWP_NOSIZE);
    dialog_->ShowWindow(SW_SHOW);
    pump(300);
    return dialog_.get();
  }
  std::unique_ptr<CKestaACPLUIDlg> dialog_;
};

TEST_F(PanelDropouts, AHeldCallbackShowsAsTheDevicesMissedPeriodsOnThePage) {
  CKestaACPLUIDlg* d = open();
  ASSERT_TRUE(d);
  ASSERT_NE(d->AsioPage(), nullptr);
  d->AsioPage()->Block().setPanelSettings(100, 24);
  EXPECT_FALSE(labelVisible(*d, "TXT_ASIO_DROPOUTS")) << "no driver yet";

  host::DriverRef driver(host::freshClsid());
  ASSERT_EQ(driver.created, S_OK);
  ASSERT_EQ(driver->init(nullptr), ASIOTrue);
  ASSERT_EQ(driver->setSampleRate(48000), ASE_OK);
  host::Harness h;
  h.sampleBytes = 3;
  h.makeInfos(2, 0);
  // One switch in the run is held: the packets queued bridge part of it, the rest plays as
  // silence, whole periods the device counts.
  h.slowSwitchEvery = kSlowSwitch;
  h.slowSwitchMs = 55;
  ASSERT_EQ(h.create(driver.driver, kFrames, kFrames * 3), ASE_OK);
  const vdac::PinStats before = vdac::pinStats(vdac::kRenderPinId);
  ASSERT_EQ(driver->start(), ASE_OK);

  // Shown while it runs, in the colour its count calls for (calm at 0).
  tess::CStatsBlockMapping stats;
  ASSERT_TRUE(stats.attach(true));
  tess::StreamStats s;
  auto labelSaysBlock = [&] { return stats.view().read(s) && labelText(*d) == tess::asioDropoutsText(s); };
  auto colourFits = [&] {
    return d->FindSkinLabel("TXT_ASIO_DROPOUTS")->TextColour() ==
           (s.periodsLost ? CPPageASIO::kDropoutsNoticeable : CPPageASIO::kDropoutsCalm);
  };
  ASSERT_TRUE(pumpUntil([&] { return labelVisible(*d, "TXT_ASIO_DROPOUTS"); }, 5000));
  // Before the held switch (a loaded machine makes the start cost periods too).
  ASSERT_TRUE(pumpUntil([&] { return h.switchCount.load() >= kSlowSwitch - 30; }, 20000));
  EXPECT_TRUE(pumpUntil(labelSaysBlock, 3000)) << labelText(*d);
  EXPECT_TRUE(colourFits());
  std::printf("before the held switch: %s\n", tess::asioStatsLine(s).c_str());

  // The held switch and a window after it, for the driver's timeline to confirm the loss;
  // then the label says what the block says.
  ASSERT_TRUE(pumpUntil([&] { return h.switchCount.load() >= kSlowSwitch + 20; }, 20000));
  EXPECT_TRUE(pumpUntil([&] { return labelSaysBlock() && s.periodsLost > 0; }, 5000))
      << labelText(*d) << " against " << s.periodsLost << " in the block";
  EXPECT_EQ(d->FindSkinLabel("TXT_ASIO_DROPOUTS")->TextColour(), CPPageASIO::kDropoutsNoticeable);
  // The tip was written at the same refresh as the label (the periods move on since).
  const std::string tip = tooltipOf(d->FindSkinLabel("TXT_ASIO_DROPOUTS")->m_hWnd);
  EXPECT_EQ(tip.rfind("Periods ", 0), 0u) << tip;
  EXPECT_NE(tip.find(", lost " + std::to_string(s.periodsLost) + ", worst lateness "), std::string::npos) << tip;
  EXPECT_NE(tip.find(" us, slow host callbacks "), std::string::npos) << tip;
  d->RedrawWindow(RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  pump(300);
  const std::string png = besideProgram("panel_asio_dropouts.png");
  EXPECT_TRUE(screenshot(d->m_hWnd, png));
  std::printf("screenshot: %s\n", png.c_str());

  ASSERT_LT(h.switchCount.load(), 2 * kSlowSwitch) << "one held switch only";
  ASSERT_EQ(driver->stop(), ASE_OK);
  const vdac::PinStats after = vdac::pinStats(vdac::kRenderPinId);
  const uint64_t deviceMissed = (after.framesMissed - before.framesMissed) / kFrames;
  const uint64_t stretches = after.periodsMissed - before.periodsMissed;
  ASSERT_TRUE(stats.view().read(s));
  const tess::fmt::StreamCounters& c = host::streamCounters(driver.driver);
  std::printf("loaded run: %s; the device missed %llu periods in %llu stretches\n",
              tess::asioStatsLine(s).c_str(),
              static_cast<unsigned long long>(deviceMissed), static_cast<unsigned long long>(stretches));
  ASSERT_GT(deviceMissed, 0u) << "the held callback cost the device periods";
  EXPECT_EQ(s.periodsLost, c.periodsLost.load()) << "the block holds the driver's final count";
  if (stretches == 1) {
    EXPECT_EQ(s.periodsLost, deviceMissed) << "the held callback alone";
  } else {
    // A loaded machine adds losses of its own, which the driver's timeline follows over
    // windows; how closely is the driver's own tests' matter (DeviceClockTest).
    std::printf("(the machine's load added %llu stretches)\n", static_cast<unsigned long long>(stretches - 1));
  }
  EXPECT_GE(s.slowCallbacks, 1u);
  EXPECT_GE(s.worstLatenessUs, 10000u) << "the held switch came periods late";
  // Stopped: the page shows no counter.
  EXPECT_TRUE(pumpUntil([&] { return !labelVisible(*d, "TXT_ASIO_DROPOUTS"); }, 5000));
  EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
}

}  // namespace
