// CPPageASIO: the ASIO driver's state, device and stream as the status block publishes them,
// and the driver's preferred buffer duration and sample width, handed over through the block
// and written to the per-user settings when the page goes.
#pragma once

#include <cstdint>

#include "PPage.h"
#include "Settings.h"
#include "StatsBlockMapping.h"

class CPPageASIO : public CPPage {
  DECLARE_DYNAMIC(CPPageASIO)

 public:
  explicit CPPageASIO(CPageHost* host) : CPPage(host) {}
  ~CPPageASIO() override;  // saves the two settings, releases the block

  int Init() override;
  void Refresh();
  // The dropout counter from the stream statistics block (each poll and each refresh).
  void RefreshDropouts();
  // Colours of the counter: calm while nothing was lost, noticeable above.
  static constexpr uint32_t kDropoutsCalm = 0x00407A2E;
  static constexpr uint32_t kDropoutsNoticeable = 0x000045E6;
  // Once a second: 0 for nothing, else ID_CPL_SHOW_ASIO or ID_CPL_REFRESH_ASIO.
  UINT PendingCommand();
  void StoreWidth();
  void StoreBufferSize(int index);
  void RequestReset();
  bool IsMapped() const { return m_mapping.memory() != nullptr; }
  tess::StatusBlockView Block() const { return m_mapping.view(); }
  // Writes the two settings to the per-user key (also at the page's end).
  void SaveSettings();

 private:
  tess::CStatusBlockMapping m_mapping;
  tess::CStatsBlockMapping m_stats;
  bool m_ownerShownAlive = false;
};
