/*
 * Puts the constructing thread in the "Pro Audio" scheduling task, with avrt.dll's entry points
 * found at run time, and takes it out again on destruction; on any failure the library is freed
 * and nothing changes.
 */
#include "ThreadScheduling.h"

#include "SystemLibrary.h"

namespace tess {

MmcssScope::MmcssScope() {
  m_avrt = loadSystemLibrary(L"avrt.dll");
  if (!m_avrt) return;
  using Join = HANDLE(WINAPI*)(LPCSTR, LPDWORD);
  auto join = reinterpret_cast<Join>(reinterpret_cast<void*>(GetProcAddress(m_avrt, "AvSetMmThreadCharacteristicsA")));
  m_revert = reinterpret_cast<BOOL(WINAPI*)(HANDLE)>(
      reinterpret_cast<void*>(GetProcAddress(m_avrt, "AvRevertMmThreadCharacteristics")));
  DWORD taskIndex = 0;
  if (join && m_revert) m_task = join("Pro Audio", &taskIndex);
  // Without a task the library is freed here, so the destructor has nothing to undo.
  if (!m_task) {
    FreeLibrary(m_avrt);
    m_avrt = nullptr;
  }
}

MmcssScope::~MmcssScope() {
  // Reverts before FreeLibrary, since m_revert points into the library.
  if (m_task) m_revert(m_task);
  if (m_avrt) FreeLibrary(m_avrt);
}

}  // namespace tess
