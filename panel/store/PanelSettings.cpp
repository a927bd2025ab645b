/*
 * Reads and writes the remote page's settings under the panel's per-user key, deletes that key,
 * and records the program's folder in the per-user ASIO driver key. Each function opens its own
 * RegKey, and any failure yields defaults or false. programFolder supplies the folder that
 * recordProgramFolder stores.
 */
#include "PanelSettings.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "RegKey.h"
#include "Settings.h"
#include "TessConstants.h"

namespace panelsettings {

RemoteSetting readRemote() {
  RemoteSetting s;
  tess::RegKey key;
  // A missing key returns the default RemoteSetting.
  if (key.open(HKEY_CURRENT_USER, kKeyPath, KEY_READ) != ERROR_SUCCESS) return s;
  char text[256] = {};
  // One byte is held back so that a terminator can always be written, even when the stored string
  // has none. A value too large for the buffer fails the query, and the adapter stays empty.
  DWORD type = 0, size = sizeof text - 1;
  if (::RegQueryValueExA(key.get(), kValueRemoteAdapter, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) ==
          ERROR_SUCCESS &&
      type == REG_SZ) {
    text[size < sizeof text ? size : sizeof text - 1] = 0;
    s.adapter = text;
  }
  DWORD value = 0;
  // An out-of-range stored port such as 0 or 70000 keeps the default of 0.
  if (key.readDword(kValueRemotePort, value) && value >= 1 && value <= 65535) s.port = static_cast<uint16_t>(value);
  // Only exactly 1 counts as running, so a stored 2 reads as false.
  if (key.readDword(kValueRemoteServer, value)) s.serverRunning = value == 1;
  return s;
}

bool writeRemote(const RemoteSetting& setting) {
  tess::RegKey key;
  if (key.create(HKEY_CURRENT_USER, kKeyPath, KEY_SET_VALUE) != ERROR_SUCCESS) return false;
  // The byte count includes the terminating null.
  bool ok = ::RegSetValueExA(key.get(), kValueRemoteAdapter, 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(setting.adapter.c_str()),
                             static_cast<DWORD>(setting.adapter.size() + 1)) == ERROR_SUCCESS;
  // Using &= still performs every write after an earlier failure, so later values are written
  // anyway.
  ok &= key.writeDword(kValueRemotePort, setting.port);
  ok &= key.writeDword(kValueRemoteServer, setting.serverRunning ? 1 : 0);
  return ok;
}

// The result is ignored, so a key that is already absent is not reported as an error.
void erase() { ::RegDeleteTreeA(HKEY_CURRENT_USER, kKeyPath); }

std::string programFolder() {
  // Grown until the whole path fits.
  std::vector<char> path(MAX_PATH);
  for (;;) {
    const DWORD n = ::GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A return of 0 means the call failed.
    if (n == 0) return {};
    // A result equal to the buffer size means truncation, so the buffer doubles from MAX_PATH
    // until it reaches 32768. The folder keeps its trailing separator: "C:\P\panel.exe" gives
    // "C:\P\".
    if (n < path.size()) {
      std::string full(path.data(), n);
      const size_t slash = full.find_last_of("\\/");
      return slash == std::string::npos ? std::string() : full.substr(0, slash + 1);
    }
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
}

bool recordProgramFolder() {
  const std::string folder = programFolder();
  // The driver starts folder + program name from a MAX_PATH buffer.
  if (folder.empty() || folder.size() + std::strlen(tess::kPanelProgramName) >= MAX_PATH) return false;
  tess::RegKey asio, key;
  // Only subkey creation is needed on the ASIO parent; the value is written in the driver's
  // subkey.
  if (asio.create(HKEY_CURRENT_USER, tess::kAsioKeyPath, KEY_CREATE_SUB_KEY) != ERROR_SUCCESS) return false;
  if (key.create(asio.get(), tess::kDriverName, KEY_SET_VALUE) != ERROR_SUCCESS) return false;
  return ::RegSetValueExA(key.get(), tess::kValueControlPanelFolder, 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(folder.c_str()),
                          static_cast<DWORD>(folder.size() + 1)) == ERROR_SUCCESS;
}

}  // namespace panelsettings
