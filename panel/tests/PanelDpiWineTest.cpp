// The panel on a 200 % screen: the skin doubles with each pixel repeated (crisp, not smoothed),
// the window doubles, and every control sits at its doubled place, so clicks land where the
// artwork shows them. Wine takes its DPI from the user's "LogPixels" at a process's start, so
// the window opens in a child run of this program started after the value is set.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>

#include "KestaACPLUIDlg.h"
#include "PanelTestSupport.h"
#include "SkinBitmaps.h"
#include "SkinResourceIds.h"

using namespace paneltest;

namespace {

const char kDesktopKey[] = "Control Panel\\Desktop";

TEST(PanelDpi, DISABLED_AtTwiceTheDpiTheSkinDoublesCrisply) {
  ASSERT_TRUE(::SetProcessDPIAware()) << "as the program's manifest declares";
  auto dialog = std::make_unique<CKestaACPLUIDlg>();
  ASSERT_TRUE(dialog->Create());
  dialog->SetWindowPos(HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE);
  dialog->ShowWindow(SW_SHOW);
  pump(500);
  ASSERT_EQ(dialog->SkinScale(), 2);
  RECT window{};
  ::GetWindowRect(dialog->m_hWnd, &window);
  EXPECT_EQ(window.right - window.left, 2 * 299);
  EXPECT_EQ(window.bottom - window.top, 2 * 640);

  // Hit testing: the Hide button's window is its table rectangle {270, 5, 22, 22}, doubled.
  RECT hide{};
  ::GetWindowRect(dialog->FindSkinButton("BTN_HIDE")->m_hWnd, &hide);
  ::MapWindowPoints(nullptr, dialog->m_hWnd, reinterpret_cast<POINT*>(&hide), 2);
  EXPECT_EQ(hide.left, 540);
  EXPECT_EQ(hide.top, 10);
  EXPECT_EQ(hide.right, 584);
  EXPECT_EQ(hide.bottom, 54);
  EXPECT_EQ(childAt(dialog->m_hWnd, 540, 10), dialog->FindSkinButton("BTN_HIDE")->m_hWnd);

  // Crisp: across the title's text and the card edges every skin pixel is a 2 x 2 block of
  // one colour; a smoothed enlargement mixes neighbours at each edge.
  dialog->RedrawWindow(RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  pump(300);
  HDC dc = ::GetDC(dialog->m_hWnd);
  ASSERT_NE(dc, nullptr);
  int blocks = 0, mixed = 0, colourChanges = 0;
  for (int y : {17, 171, 355, 441}) {  // the title, the two no-device messages, the ASIO heading
    COLORREF previous = CLR_INVALID;
    for (int x = 0; x < 2 * 299; x += 2) {
      const COLORREF c = ::GetPixel(dc, x, 2 * y);
      ++blocks;
      if (::GetPixel(dc, x + 1, 2 * y) != c || ::GetPixel(dc, x, 2 * y + 1) != c ||
          ::GetPixel(dc, x + 1, 2 * y + 1) != c)
        ++mixed;
      if (c != previous) ++colourChanges;
      previous = c;
    }
  }
  ::ReleaseDC(dialog->m_hWnd, dc);
  EXPECT_GT(colourChanges, 60) << "the rows cross text and edges";
  EXPECT_EQ(mixed, 0) << "of " << blocks << " blocks";
  const std::string png = besideProgram("panel_dpi_200.png");
  EXPECT_TRUE(windowPicture(dialog->m_hWnd, png)) << "taller than the test screen";
  std::printf("screenshot: %s\n", png.c_str());
}

// Sets 192 dpi for the child run and puts the user's value back after it.
TEST(PanelDpi, TheSkinIsDoubledCrisplyAt200Percent) {
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExA(HKEY_CURRENT_USER, kDesktopKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key,
                              nullptr),
            ERROR_SUCCESS);
  DWORD old = 0, type = 0, size = sizeof old;
  const bool hadValue = ::RegQueryValueExA(key, "LogPixels", nullptr, &type, reinterpret_cast<BYTE*>(&old), &size) ==
                        ERROR_SUCCESS;
  const DWORD dpi = 192;
  ASSERT_EQ(::RegSetValueExA(key, "LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof dpi),
            ERROR_SUCCESS);

  char self[MAX_PATH] = {};
  ASSERT_GT(::GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
  std::string line = std::string("\"") + self +
                     "\" --gtest_also_run_disabled_tests"
                     " --gtest_filter=PanelDpi.DISABLED_AtTwiceTheDpiTheSkinDoublesCrisply";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const bool started = ::CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  DWORD code = 1;
  if (started) {
    if (::WaitForSingleObject(pi.hProcess, 90000) != WAIT_OBJECT_0) ::TerminateProcess(pi.hProcess, 3);
    ::GetExitCodeProcess(pi.hProcess, &code);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
  }
  if (hadValue)
    ::RegSetValueExA(key, "LogPixels", 0, type, reinterpret_cast<const BYTE*>(&old), size);
  else
    ::RegDeleteValueA(key, "LogPixels");
  ::RegCloseKey(key);
  ASSERT_TRUE(started);
  EXPECT_EQ(code, 0u) << "the run at 192 dpi failed (its output is above)";
}

}  // namespace
