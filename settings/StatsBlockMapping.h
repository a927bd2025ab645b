// The named file mapping of the stream statistics block: opened, or created by whoever comes
// first (driver, control panel or a tool), with the status block's security.
#pragma once

#include <windows.h>

#include "StatsBlock.h"

namespace tess {

class CStatsBlockMapping {
 public:
  CStatsBlockMapping() = default;
  ~CStatsBlockMapping() { close(); }
  CStatsBlockMapping(const CStatsBlockMapping&) = delete;
  CStatsBlockMapping& operator=(const CStatsBlockMapping&) = delete;

  // Opens the block by name or creates it (paging-file backed); the creator stamps magic and
  // version. `readOnly` opens an existing block for reading and creates nothing. False when
  // there is no view (readers then show no stats).
  bool attach(bool readOnly = false, const char* name = kStatsBlockName);
  void close();

  bool created() const { return m_created; }
  void* memory() const { return m_view; }
  StatsBlockView view() const { return StatsBlockView(m_view, m_view ? kStatsBlockSize : 0); }

 private:
  HANDLE m_mapping = nullptr;
  void* m_view = nullptr;
  bool m_created = false;
};

}  // namespace tess
