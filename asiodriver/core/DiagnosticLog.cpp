/*
 * The diagnostic log appends timestamped lines to a file under the user's local application data
 * folder, and only when a nonzero DWORD is set under the driver's key in the current user's ASIO
 * settings. open() builds the path, rotates an oversized file aside and opens the file for
 * appending. line() formats each line, then rotates and writes under the lock. Rotation keeps one
 * older copy, named with a suffix added to the path.
 */
#include "DiagnosticLog.h"

#include <shlobj.h>

#include <cstdarg>
#include <cstdio>
#include <cwchar>

#include "RegKey.h"
#include "TessConstants.h"

namespace tess {
namespace {

constexpr wchar_t kFolder[] = L"\\Tessaline";
constexpr wchar_t kFile[] = L"\\Tessaline USB 2 ASIO.log";
constexpr wchar_t kOlder[] = L".1";

// False when either key is missing or the value cannot be read; any nonzero value switches the log
// on.
bool switchedOn() {
  RegKey asio, key;
  if (asio.open(HKEY_CURRENT_USER, kAsioKeyPath, KEY_READ) != ERROR_SUCCESS) return false;
  if (key.open(asio.get(), kDriverName, KEY_READ) != ERROR_SUCCESS) return false;
  DWORD on = 0;
  return key.readDword(kValueDiagnosticLog, on) && on != 0;
}

// Appends only when tail and its terminator fit in `room` wide characters; otherwise `to` is left
// unchanged.
bool append(wchar_t* to, size_t room, const wchar_t* tail) {
  const size_t used = std::wcslen(to), more = std::wcslen(tail);
  if (used + more + 1 > room) return false;
  std::wmemcpy(to + used, tail, more + 1);
  return true;
}

}  // namespace

DiagnosticLog::DiagnosticLog() { InitializeCriticalSection(&m_lock); }

DiagnosticLog::~DiagnosticLog() {
  if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
  DeleteCriticalSection(&m_lock);
}

bool DiagnosticLog::open() {
  if (enabled()) return true;
  if (!switchedOn()) return false;
  wchar_t path[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path)))
    return false;
  if (!append(path, MAX_PATH, kFolder)) return false;
  if (!CreateDirectoryW(path, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  // Room for the rotated name too.
  if (!append(path, MAX_PATH - 3, kFile)) return false;
  std::wmemcpy(m_path, path, MAX_PATH);
  rotateIfLong();
  m_file = CreateFileW(m_path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (m_file == INVALID_HANDLE_VALUE) m_path[0] = 0;
  return enabled();
}

void DiagnosticLog::rotateIfLong() {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(m_path, GetFileExInfoStandard, &data)) return;
  const uint64_t size = uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow;
  if (size < kRotateBytes) return;
  wchar_t older[MAX_PATH];
  std::wmemcpy(older, m_path, MAX_PATH);
  if (!append(older, MAX_PATH, kOlder)) return;
  // The open handle is closed before the rename and reopened after it, so later writes go to a new
  // file at the original path rather than to the renamed one.
  const bool wasOpen = m_file != INVALID_HANDLE_VALUE;
  if (wasOpen) CloseHandle(m_file);
  // Replaces any earlier rotated file, so only one older copy is kept; a failed move is ignored.
  MoveFileExW(m_path, older, MOVEFILE_REPLACE_EXISTING);
  if (wasOpen)
    m_file = CreateFileW(m_path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void DiagnosticLog::line(const char* format, ...) {
  if (!enabled()) return;
  char text[512];
  SYSTEMTIME t;
  GetLocalTime(&t);
  int n = std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u [%lu] ", t.wYear, t.wMonth, t.wDay,
                        t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, static_cast<unsigned long>(GetCurrentThreadId()));
  if (n < 0) return;
  va_list args;
  va_start(args, format);
  // Two bytes stay free for CR LF, and the formatted text may be cut short.
  const int m = std::vsnprintf(text + n, sizeof text - static_cast<size_t>(n) - 2, format, args);
  va_end(args);
  if (m < 0) return;
  size_t length = static_cast<size_t>(n) + static_cast<size_t>(m);
  // vsnprintf returns the untruncated length, so a long line is clamped: text ends at 509, CR and
  // LF go at 509 and 510, and 511 bytes are written.
  if (length > sizeof text - 3) length = sizeof text - 3;
  text[length++] = '\r';
  text[length++] = '\n';
  // The lock keeps rotation and the write of each line together when lines come from more than one
  // thread.
  EnterCriticalSection(&m_lock);
  rotateIfLong();
  DWORD written = 0;
  if (m_file != INVALID_HANDLE_VALUE) WriteFile(m_file, text, static_cast<DWORD>(length), &written, nullptr);
  LeaveCriticalSection(&m_lock);
}

}  // namespace tess
