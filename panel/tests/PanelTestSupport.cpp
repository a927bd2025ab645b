/*
 * Test helpers for the panel: message pumping with deadlines, registry setup and teardown for the
 * per-user driver settings and the machine package key, finding child windows by position, reading
 * window text, and saving window areas as PNG files. pumpUntil dispatches this thread's messages
 * while it polls. waitUntil only sleeps, so it suits conditions that other threads change.
 * screenshot and windowPicture both go through writeArea, which copies pixels from a device
 * context and converts them to RGB rows.
 */
#include "PanelTestSupport.h"

#include <vector>

#include "PngWriter.h"
#include "TessConstants.h"
#include "Wnd.h"

namespace paneltest {

void pump(int milliseconds) {
  // The condition is never true, so this always dispatches messages for the whole duration.
  pumpUntil([] { return false; }, milliseconds);
}

bool pumpUntil(const std::function<bool()>& condition, int timeoutMs) {
  const ULONGLONG end = ::GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
  for (;;) {
    MSG msg;
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // A message that a window's pre-translation handled is neither translated nor dispatched a
      // second time.
      if (!CWnd::WalkPreTranslateTree(nullptr, &msg)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
      }
    }
    if (condition()) return true;
    // Checks once more at the deadline, so a condition met by the last batch still counts; a
    // timeout of zero or less still pumps once.
    if (::GetTickCount64() >= end) return condition();
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
  const ULONGLONG end = ::GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
  // Pumps no messages, so a condition that waits on this thread's own windows never changes here.
  while (!condition()) {
    if (::GetTickCount64() >= end) return false;
    ::Sleep(20);
  }
  return true;
}

namespace {
const std::string kSettingsKey = std::string(tess::kAsioKeyPath) + "\\" + tess::kDriverName;
}

void deleteAsioSettings() { ::RegDeleteTreeA(HKEY_CURRENT_USER, kSettingsKey.c_str()); }

bool readAsioSetting(const char* value, DWORD* data) {
  DWORD size = sizeof *data, type = 0;
  return ::RegGetValueA(HKEY_CURRENT_USER, kSettingsKey.c_str(), value, RRF_RT_REG_DWORD, &type, data, &size) ==
         ERROR_SUCCESS;
}

void writeAsioSetting(const char* value, DWORD data) {
  ::RegSetKeyValueA(HKEY_CURRENT_USER, kSettingsKey.c_str(), value, REG_DWORD, &data, sizeof data);
}

void deletePackageKey() {
  ::RegDeleteTreeA(HKEY_LOCAL_MACHINE, tess::kPackageKeyPath);
  ::RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Wow6432Node\\Tessaline\\Tessaline USB 2");
}

void writePageSwitch(const char* value, DWORD data) {
  ::RegSetKeyValueA(HKEY_LOCAL_MACHINE, tess::kPackageKeyPath, value, REG_DWORD, &data, sizeof data);
}

std::string besideProgram(const char* file) {
  char path[MAX_PATH] = {};
  const DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string dir(path, n);
  // With no separator, find_last_of gives npos, and npos + 1 wraps to 0, so the bare file name is
  // returned; "C:\t\p.exe" gives "C:\t\" + file.
  return dir.substr(0, dir.find_last_of("\\/") + 1) + file;
}

namespace {
struct ChildSearch {
  HWND parent;
  POINT at;
  HWND found;
};
// A named callback: the system calls it with its own convention (stdcall on x86).
BOOL CALLBACK findChildAt(HWND child, LPARAM p) {
  auto* s = reinterpret_cast<ChildSearch*>(p);
  RECT r;
  ::GetWindowRect(child, &r);
  POINT topLeft{r.left, r.top};
  ::ScreenToClient(s->parent, &topLeft);
  // Only an exact match of the top-left corner, in the parent's client coordinates, counts;
  // returning FALSE stops at the first match in enumeration order.
  if (topLeft.x == s->at.x && topLeft.y == s->at.y) {
    s->found = child;
    return FALSE;
  }
  return TRUE;
}
}  // namespace

HWND childAt(HWND parent, int x, int y) {
  ChildSearch search{parent, POINT{x, y}, nullptr};
  ::EnumChildWindows(parent, findChildAt, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::string windowText(HWND window) {
  // Longer text is cut to 299 characters.
  char text[300] = {};
  ::GetWindowTextA(window, text, sizeof text);
  return text;
}

namespace {
// Copies an area of a device context (a window's or the screen's) into a PNG.
bool writeArea(HWND owner, int x, int y, int width, int height, const std::string& path) {
  // A null owner gives the screen's context, so x and y are then screen coordinates.
  HDC screen = ::GetDC(owner);
  if (!screen) return false;
  HDC memory = ::CreateCompatibleDC(screen);
  HBITMAP bitmap = ::CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old = ::SelectObject(memory, bitmap);
  const bool copied = ::BitBlt(memory, 0, 0, width, height, screen, x, y, SRCCOPY) != FALSE;
  ::SelectObject(memory, old);
  std::vector<uint32_t> pixels(static_cast<std::size_t>(width) * height);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  // A negative height asks for top-down rows, so pixels[0] is the top-left pixel.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  const int rows = copied ? ::GetDIBits(screen, bitmap, 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS) : 0;
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  ::ReleaseDC(owner, screen);
  if (rows != height) return false;
  std::vector<uint8_t> rgb;
  rgb.reserve(pixels.size() * 3);
  // 32-bit BI_RGB pixels keep blue in the low byte, so the shifts pick out red, green, then blue.
  for (uint32_t p : pixels) rgb.insert(rgb.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
  return skintest::writePng(path, width, height, rgb);
}
}  // namespace

bool screenshot(HWND window, const std::string& path) {
  RECT r;
  if (!::GetWindowRect(window, &r)) return false;
  // Example: a 400x300 window at (40,40) is captured as 424x324 starting at (28,28).
  const int margin = 12;
  return writeArea(nullptr, r.left - margin, r.top - margin, r.right - r.left + 2 * margin,
                   r.bottom - r.top + 2 * margin, path);
}

bool windowPicture(HWND window, const std::string& path) {
  RECT r;
  if (!::GetClientRect(window, &r)) return false;
  // Only the client area is captured, through the window's own context starting at its client
  // origin.
  return writeArea(window, 0, 0, r.right, r.bottom, path);
}

}  // namespace paneltest
