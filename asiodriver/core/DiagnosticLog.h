// The driver's opt-in diagnostic log, so that a user with a real device can send what
// happened: off unless the DWORD "DiagnosticLog" under the driver's settings key (HKCU
// "Software\ASIO\Tessaline USB 2") is non-zero; written to "Tessaline\Tessaline USB 2
// ASIO.log" in the user's local application data folder, the previous file kept as
// ".log.1" once it passes kRotateBytes. Host and message threads only: the pump thread
// leaves its events in a ring the message thread writes.
#pragma once

#include <windows.h>

#include <cstdint>

namespace tess {

inline constexpr char kValueDiagnosticLog[] = "DiagnosticLog";

class DiagnosticLog {
 public:
  static constexpr uint64_t kRotateBytes = 1u << 20;

  DiagnosticLog();
  ~DiagnosticLog();
  DiagnosticLog(const DiagnosticLog&) = delete;
  DiagnosticLog& operator=(const DiagnosticLog&) = delete;

  // Reads the switch; opens (creating the folder) when it is on. False when off or when the
  // file cannot be had (the driver works on without it).
  bool open();
  bool enabled() const { return m_file != INVALID_HANDLE_VALUE; }
  // One line, time-stamped, with the writing thread's id.
  void line(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The file's path (empty when off).
  const wchar_t* path() const { return m_path; }

 private:
  void rotateIfLong();

  HANDLE m_file = INVALID_HANDLE_VALUE;
  wchar_t m_path[MAX_PATH] = {};
  CRITICAL_SECTION m_lock;
};

}  // namespace tess
