// The main dialog with the virtual DAC while the device leaves and comes back during a page's
// own call: the "Network Setting" dialog open over the remote page (its modal loop dispatches
// the device change and the rescan timer), and the server button's look across a rebuild.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "KestaACPLUIDlg.h"
#include "PPageRemoteCtrl.h"
#include "PanelSettings.h"
#include "PanelTestSupport.h"
#include "RemoteResourceIds.h"
#include "VirtualDac.h"

using namespace paneltest;
namespace vdac = tess::vdac;

namespace {

const char kNetworkDialogTitle[] = "Network Setting (Remote Control)";

bool buttonChecked(CSkinDialog& d, const char* name) { return d.GetSkinButtonCheck(name) != 0; }

// True when a UDP socket cannot bind the port on every address: someone listens there.
bool portBound(uint16_t port) {
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  const bool bound = s != INVALID_SOCKET && ::bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0;
  if (s != INVALID_SOCKET) ::closesocket(s);
  ::WSACleanup();
  return bound;
}

class PanelRebuild : public ::testing::Test {
 protected:
  void SetUp() override {
    deleteAsioSettings();
    deletePackageKey();
    panelsettings::erase();
    writePageSwitch("PlayRecPP", 1);
    writePageSwitch("RmtCtrlPP", 1);
    vdac::DacConfig config;
    ASSERT_TRUE(vdac::useVirtualDac(config));
  }
  void TearDown() override {
    dialog_.reset();
    vdac::stopUsingVirtualDac();
    deletePackageKey();
    deleteAsioSettings();
    panelsettings::erase();
  }
  CKestaACPLUIDlg* open() {
    dialog_ = std::make_unique<CKestaACPLUIDlg>();
    if (!dialog_->Create()) return nullptr;
    dialog_->SetWindowPos(HWND_TOP, 40, 40, 0, 0, SWP_NOSIZE);
    dialog_->ShowWindow(SW_SHOW);
    pump(300);
    return dialog_.get();
  }
  // The device leaves and comes back; true once the pages were rebuilt after its return.
  bool unplugAndReplug(CKestaACPLUIDlg& d) {
    vdac::setRemoved(true);
    if (!pumpUntil([&] { return d.RemotePage() == nullptr; }, 3000)) return false;
    vdac::setRemoved(false);
    return pumpUntil([&] { return d.RemotePage() != nullptr; }, 10000);
  }
  std::unique_ptr<CKestaACPLUIDlg> dialog_;
};

// Runs on a helper thread while the UI thread sits in the Network Setting dialog's loop: the
// device leaves and comes back, the rescan's wait passes, then OK.
void unplugReplugThenOk(std::atomic<bool>& found) {
  HWND dialog = nullptr;
  for (int i = 0; i < 2000 && !dialog; ++i) {
    dialog = ::FindWindowA("#32770", kNetworkDialogTitle);
    if (dialog && !::IsWindowVisible(dialog)) dialog = nullptr;
    if (!dialog) ::Sleep(10);
  }
  if (!dialog) return;
  found = true;
  vdac::setRemoved(true);  // WM_DEVICECHANGE, sent: the dialog's loop runs it
  ::Sleep(300);
  vdac::setRemoved(false);
  ::Sleep(3500);  // past the rescan's 2 s wait, whose timer the dialog's loop runs too
  ::SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

// The rebuild waits until the page's call has returned: OK lands in the page that opened the
// dialog, and the pages are rebuilt after it. Run under the heap checker by the test below.
TEST_F(PanelRebuild, DISABLED_DeviceChangeDuringNetworkSettingRebuildsAfterTheDialog) {
  CKestaACPLUIDlg* d = open();
  ASSERT_TRUE(d);
  ASSERT_NE(d->RemotePage(), nullptr);
  std::atomic<bool> found{false};
  std::thread helper([&] { unplugReplugThenOk(found); });
  d->OnSkinButtonClicked(CPPageRemoteCtrl::kNetworkButton);
  helper.join();
  ASSERT_TRUE(found) << "the Network Setting dialog opened";
  // The deferred removal and arrival run now; the rescan follows the endpoint's return.
  ASSERT_TRUE(pumpUntil([&] { return d->RemotePage() != nullptr && d->PlayPage() != nullptr; }, 10000));
  EXPECT_TRUE(::IsWindowVisible(d->FindSkinButton(CPPageRemoteCtrl::kServerButton)->m_hWnd));
  pump(200);
}

// The case above in a process of its own with Wine's heap checking, which fills freed blocks:
// a write through a page freed under its own call then fails at once instead of by chance.
TEST(PanelRebuildUnderHeapCheck, DeviceChangeDuringNetworkSettingTouchesNoFreedPage) {
  char self[MAX_PATH] = {};
  ASSERT_GT(::GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
  std::string line = std::string("\"") + self +
                     "\" --gtest_also_run_disabled_tests"
                     " --gtest_filter=PanelRebuild.DISABLED_DeviceChangeDuringNetworkSettingRebuildsAfterTheDialog";
  ASSERT_TRUE(::SetEnvironmentVariableA("WINEDEBUG", "warn+heap"));
  // A crash ends the child at once (no debugger), and the error mode is inherited.
  const UINT errorMode = ::SetErrorMode(SEM_NOGPFAULTERRORBOX | SEM_FAILCRITICALERRORS);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const bool started = ::CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  ::SetEnvironmentVariableA("WINEDEBUG", "-all");
  ::SetErrorMode(errorMode);
  ASSERT_TRUE(started);
  DWORD code = 1;
  if (::WaitForSingleObject(pi.hProcess, 90000) != WAIT_OBJECT_0) ::TerminateProcess(pi.hProcess, 3);
  ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  EXPECT_EQ(code, 0u) << "the run under the heap checker failed (its output is above), code 0x" << std::hex << code;
}

// The server button shows what the receiver does: a rebuild starts the listener again when it
// ran, and the button stays pressed only because it runs.
TEST_F(PanelRebuild, AServerThatRanRunsAgainAfterARebuildAndTheButtonSaysSo) {
  CKestaACPLUIDlg* d = open();
  ASSERT_TRUE(d);
  auto* page = d->RemotePage();
  ASSERT_NE(page, nullptr);
  const uint16_t port = page->Setting().port;
  ASSERT_FALSE(portBound(port)) << "port " << port << " is taken by another program";
  d->OnSkinButtonClicked(CPPageRemoteCtrl::kServerButton);
  ASSERT_TRUE(portBound(port));
  ASSERT_TRUE(buttonChecked(*d, CPPageRemoteCtrl::kServerButton));

  ASSERT_TRUE(unplugAndReplug(*d));
  EXPECT_TRUE(portBound(port)) << "the listener runs again after the rebuild";
  EXPECT_TRUE(buttonChecked(*d, CPPageRemoteCtrl::kServerButton));
  const std::string png = besideProgram("panel_remote_after_rebuild.png");
  EXPECT_TRUE(screenshot(d->m_hWnd, png));
  std::printf("screenshot: %s\n", png.c_str());

  // Stopped, then rebuilt: stays stopped, and the button says so.
  d->OnSkinButtonClicked(CPPageRemoteCtrl::kServerButton);
  EXPECT_FALSE(portBound(port));
  EXPECT_FALSE(buttonChecked(*d, CPPageRemoteCtrl::kServerButton));
  ASSERT_TRUE(unplugAndReplug(*d));
  EXPECT_FALSE(portBound(port));
  EXPECT_FALSE(buttonChecked(*d, CPPageRemoteCtrl::kServerButton));
}

// Where and how "Network Setting" opens: centred over the panel, the address shown but not
// typed, the adapters a list to choose from. Looked at from a helper thread while the UI thread
// runs the dialog's loop; Cancel ends it.
TEST_F(PanelRebuild, TheNetworkDialogIsCentredOverThePanelAndItsFieldsAreChoicesNotText) {
  CKestaACPLUIDlg* d = open();
  ASSERT_TRUE(d);
  ASSERT_NE(d->RemotePage(), nullptr);
  RECT panel{};
  ::GetWindowRect(d->m_hWnd, &panel);
  std::atomic<bool> found{false};
  RECT shown{};
  LONG comboStyle = 0;
  BOOL addressEnabled = TRUE;
  std::thread helper([&] {
    HWND dialog = nullptr;
    for (int i = 0; i < 2000 && !dialog; ++i) {
      dialog = ::FindWindowA("#32770", kNetworkDialogTitle);
      if (dialog && !::IsWindowVisible(dialog)) dialog = nullptr;
      if (!dialog) ::Sleep(10);
    }
    if (!dialog) return;
    ::GetWindowRect(dialog, &shown);
    comboStyle = ::GetWindowLongA(::GetDlgItem(dialog, IDC_RMCT_ADAPTERS), GWL_STYLE);
    addressEnabled = ::IsWindowEnabled(::GetDlgItem(dialog, IDC_RMCT_LOCAL_IP));
    found = true;
    ::SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  });
  d->OnSkinButtonClicked(CPPageRemoteCtrl::kNetworkButton);
  helper.join();
  ASSERT_TRUE(found);
  const int panelX = (panel.left + panel.right) / 2, panelY = (panel.top + panel.bottom) / 2;
  const int shownX = (shown.left + shown.right) / 2, shownY = (shown.top + shown.bottom) / 2;
  EXPECT_LE(std::abs(shownX - panelX), 1) << "centred across";
  EXPECT_LE(std::abs(shownY - panelY), 1) << "centred down";
  EXPECT_EQ(comboStyle & 0x3, CBS_DROPDOWNLIST) << "the adapters are chosen, not typed";
  EXPECT_FALSE(addressEnabled) << "the address follows the adapter";
}

// A datagram reaching the running server shows its sender in the "Remote IP" box.
TEST_F(PanelRebuild, ADatagramShowsItsSenderAsRemoteIp) {
  CKestaACPLUIDlg* d = open();
  ASSERT_TRUE(d);
  auto* page = d->RemotePage();
  ASSERT_NE(page, nullptr);
  const uint16_t port = page->Setting().port;
  ASSERT_FALSE(portBound(port)) << "port " << port << " is taken by another program";
  d->OnSkinButtonClicked(CPPageRemoteCtrl::kServerButton);
  ASSERT_TRUE(portBound(port));
  CSkinLabel* remoteIp = d->FindSkinLabel("TXT_REMOTE_IP");
  ASSERT_NE(remoteIp, nullptr);
  EXPECT_FALSE(::IsWindowVisible(remoteIp->m_hWnd)) << "nobody has sent anything yet";

  WSADATA data;
  ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
  const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  ASSERT_NE(s, INVALID_SOCKET);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const char payload[] = "hello";
  const int sent = ::sendto(s, payload, sizeof payload, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  ::closesocket(s);
  ::WSACleanup();
  ASSERT_EQ(sent, static_cast<int>(sizeof payload));
  EXPECT_TRUE(pumpUntil([&] { return ::IsWindowVisible(remoteIp->m_hWnd) != FALSE; }, 3000));
  EXPECT_EQ(remoteIp->Text(), "127.0.0.1");
  d->OnSkinButtonClicked(CPPageRemoteCtrl::kServerButton);
  EXPECT_FALSE(::IsWindowVisible(remoteIp->m_hWnd)) << "a stopped server hears nobody";
}

}  // namespace
