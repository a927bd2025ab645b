/*
 * Keeps one tray icon's shell record in m_data. Add fills in and adds the record, Modify changes
 * the tip and optionally the icon, and Delete removes it; the destructor calls Delete. m_added
 * records whether the shell accepted the add: Modify and Delete do nothing without it, and Add
 * first deletes a previous icon.
 */
#include "NotifyIcon.h"

#include <shlwapi.h>

#include <cstring>

#include "SystemLibrary.h"

namespace {
void copyTip(NOTIFYICONDATAA& data, const char* tip) {
  std::memset(data.szTip, 0, sizeof data.szTip);
  // The tip is truncated to leave a final zero byte, and a null tip leaves it empty.
  if (tip) std::strncpy(data.szTip, tip, sizeof data.szTip - 1);
}
}  // namespace

CNotifyIcon::~CNotifyIcon() { Delete(); }

DWORD CNotifyIcon::RecordSize() {
  // Uses the V2 record size unless shell32's DllGetVersion reports major version 5 or later, in
  // which case the full structure size is used.
  DWORD size = NOTIFYICONDATAA_V2_SIZE;
  HMODULE shell = tess::loadSystemLibrary(L"shell32.dll");
  if (!shell) return size;
  auto getVersion = reinterpret_cast<DLLGETVERSIONPROC>(
      reinterpret_cast<void*>(::GetProcAddress(shell, "DllGetVersion")));
  if (getVersion) {
    DLLVERSIONINFO info{};
    info.cbSize = sizeof info;
    if (SUCCEEDED(getVersion(&info)) && info.dwMajorVersion >= 5) size = sizeof(NOTIFYICONDATAA);
  }
  ::FreeLibrary(shell);
  return size;
}

bool CNotifyIcon::Add(HWND owner, UINT id, UINT callbackMessage, HICON icon, const char* tip) {
  if (m_added) Delete();
  std::memset(&m_data, 0, sizeof m_data);
  m_data.cbSize = RecordSize();
  m_data.hWnd = owner;
  m_data.uID = id;
  m_data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  m_data.uCallbackMessage = callbackMessage;
  m_data.hIcon = icon;
  copyTip(m_data, tip);
  m_added = ::Shell_NotifyIconA(NIM_ADD, &m_data) != FALSE;
  return m_added;
}

bool CNotifyIcon::Modify(HICON icon, const char* tip) {
  if (!m_added) return false;
  m_data.uFlags = NIF_TIP | (icon ? NIF_ICON : 0);
  if (icon) m_data.hIcon = icon;
  copyTip(m_data, tip);
  return ::Shell_NotifyIconA(NIM_MODIFY, &m_data) != FALSE;
}

bool CNotifyIcon::Delete() {
  if (!m_added) return false;
  // The flag is cleared before the call, so a failed delete still counts as removed.
  m_added = false;
  m_data.uFlags = 0;
  return ::Shell_NotifyIconA(NIM_DELETE, &m_data) != FALSE;
}
