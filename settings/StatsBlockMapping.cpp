#include "StatsBlockMapping.h"

#include "Settings.h"

namespace tess {

bool CStatsBlockMapping::attach(bool readOnly, const char* name) {
  close();
  m_mapping = OpenFileMappingA(readOnly ? FILE_MAP_READ : FILE_MAP_WRITE, FALSE, name);
  if (!m_mapping) {
    if (readOnly) return false;
    // The same descriptor as the status block: whichever side creates it, the other opens it.
    BlockSecurity security;
    m_mapping =
        CreateFileMappingA(INVALID_HANDLE_VALUE, security.attributes(), PAGE_READWRITE, 0, kStatsBlockSize, name);
    if (!m_mapping) return false;
    m_created = GetLastError() != ERROR_ALREADY_EXISTS;
  }
  m_view = MapViewOfFile(m_mapping, readOnly ? FILE_MAP_READ : FILE_MAP_ALL_ACCESS, 0, 0, kStatsBlockSize);
  if (!m_view) {
    close();
    return false;
  }
  // A fresh mapping is zero-filled; its creator stamps it.
  if (m_created) view().initialiseCreated();
  return true;
}

void CStatsBlockMapping::close() {
  if (m_view) UnmapViewOfFile(m_view);
  if (m_mapping) CloseHandle(m_mapping);
  m_view = nullptr;
  m_mapping = nullptr;
  m_created = false;
}

}  // namespace tess
