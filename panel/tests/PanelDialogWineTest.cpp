// The control panel under Wine and Xvfb: the main dialog in this process without a device
// (page rules, keys, tray, USB notifications, session end), the ASIO page on the real status
// block and registry, and the program itself in its own process with the virtual DAC and the
// real driver streaming in another process (asiohost).
#include <gtest/gtest.h>

#include <windows.h>
#include <dbt.h>

#include <cstring>
#include <string>
#include <vector>

#include "KestaACPLUIDlg.h"
#include "PPageASIO.h"
#include "PanelMessages.h"
#include "PanelTestSupport.h"
#include "Settings.h"
#include "TessConstants.h"

using namespace paneltest;

namespace {

// Every button of the play, record, ASIO and RMCT groups. With no device, none of them may be
// visible: the first test checks this list at the start and the USB test checks it again after a
// removal.
const char* const kAllPageButtons[] = {
    "BTN_P_384K", "BTN_P_352K", "BTN_P_192K", "BTN_P_176K", "BTN_P_96K", "BTN_P_88K", "BTN_P_48K", "BTN_P_44K",
    "BTN_P_32K", "BTN_P_32B", "BTN_P_24B", "BTN_P_16B", "BTN_P_MUTE", "BTN_P_VOL_GANG",
    "BTN_R_384K", "BTN_R_352K", "BTN_R_192K", "BTN_R_176K", "BTN_R_96K", "BTN_R_88K", "BTN_R_48K", "BTN_R_44K",
    "BTN_R_32K", "BTN_R_32B", "BTN_R_24B", "BTN_R_16B", "BTN_R_MUTE", "BTN_R_VOL_GANG",
    "BTN_ASIO_16B", "BTN_ASIO_24B", "BTN_ASIO_32B", "BTN_ASIO_BFSZ_3MS", "BTN_ASIO_BFSZ_5MS", "BTN_ASIO_BFSZ_10MS",
    "BTN_ASIO_BFSZ_100MS", "BTN_RMCT_NETWORK_SET", "BTN_RMCT_START_SVR"};

// True only when the dialog has a skin button of that name and its window is visible, so a button
// the skin lacks counts as hidden instead of crashing the check.
bool buttonVisible(CSkinDialog& d, const char* name) {
  CSkinButton* b = d.FindSkinButton(name);
  return b && ::IsWindowVisible(b->m_hWnd);
}
// The label counterpart of buttonVisible: a missing label also reads as hidden.
bool labelVisible(CSkinDialog& d, const char* name) {
  CSkinLabel* l = d.FindSkinLabel(name);
  return l && ::IsWindowVisible(l->m_hWnd);
}

// A device-interface notification record as the system delivers it.
struct UsbNotification {
  // Header fields and name share one buffer, so the record is one contiguous block with the name
  // and its terminating zero at the end.
  std::vector<unsigned char> bytes;
  explicit UsbNotification(const char* name) {
    // The size is the fixed part up to dbcc_name plus strlen(name) + 1, which leaves room for the
    // terminator; the memcpy below copies exactly those name bytes.
    bytes.resize(offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + std::strlen(name) + 1);
    auto* r = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(bytes.data());
    // dbcc_size carries the full byte count, name included, so a handler that checks size against
    // type sees a complete record, unlike the bare header sent at the end of the USB test.
    r->dbcc_size = static_cast<DWORD>(bytes.size());
    r->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    std::memcpy(r->dbcc_name, name, std::strlen(name) + 1);
  }
  // The pointer is valid only while this object lives and the vector is not resized; both records
  // outlive every SendMessage that uses them.
  LPARAM param() { return reinterpret_cast<LPARAM>(bytes.data()); }
};
// The device path whose arrival and removal change the tray tip in the USB test.
const char kOurUsbDevice[] = "\\\\?\\USB#VID_1209&PID_0007#5&1a2b&0&1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
// Same interface class, other identifiers: the dialog must ignore its arrival.
const char kOtherUsbDevice[] = "\\\\?\\USB#VID_046D&PID_0A44#5&77&0&2#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

class PanelDialog : public ::testing::Test {
 protected:
  // Each test starts without the ASIO settings key and the package key, so the dialog falls back
  // to its defaults and the ASIOCPL test can assert that the value is absent before the dialog
  // opens.
  void SetUp() override {
    deleteAsioSettings();
    deletePackageKey();
  }
  // Returns null if Create fails so callers can ASSERT_TRUE on the result. The 300 ms pump lets
  // the new window handle its first messages before any check runs.
  std::unique_ptr<CKestaACPLUIDlg> open() {
    auto dialog = std::make_unique<CKestaACPLUIDlg>();
    if (!dialog->Create()) return nullptr;
    // SWP_NOSIZE keeps the skin's own window size; only the position is set.
    dialog->SetWindowPos(HWND_TOP, 40, 40, 0, 0, SWP_NOSIZE);
    dialog->ShowWindow(SW_SHOW);
    pump(300);
    return dialog;
  }
};

TEST_F(PanelDialog, WithoutADeviceTheWindowSaysSo) {
  auto dialog = open();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->GetWindowText(), tess::kPanelWindowTitle);
  EXPECT_EQ(::FindWindowA(nullptr, tess::kPanelWindowTitle), dialog->m_hWnd) << "found by its title";
  EXPECT_EQ(dialog->PlayPage(), nullptr);
  EXPECT_EQ(dialog->RecordPage(), nullptr);
  EXPECT_EQ(dialog->AsioPage(), nullptr) << "no device, no ASIO page";
  for (const char* name : kAllPageButtons) EXPECT_FALSE(buttonVisible(*dialog, name)) << name;
  // FindSkinSlider is dereferenced without a check, so all four volume sliders must exist, hidden,
  // even with no device.
  for (const char* name : {"SLDR_P_VOL_L", "SLDR_P_VOL_R", "SLDR_R_VOL_L", "SLDR_R_VOL_R"})
    EXPECT_FALSE(::IsWindowVisible(dialog->FindSkinSlider(name)->m_hWnd)) << name;
  for (const char* name : {"TXT_ASIOSTATE", "TXT_ASIODEVICE", "TXT_ASIOSTATUS", "TXT_ASIOPCM", "TXT_ASIODSD",
                           "TXT_LOCAL_IP", "TXT_REMOTE_IP", "TXT_CPL_LOAD"})
    EXPECT_FALSE(labelVisible(*dialog, name)) << name;
  EXPECT_TRUE(buttonVisible(*dialog, "BTN_HIDE"));
  // asioDrv 1 and playRec 0 are the values read once SetUp has deleted the package key.
  EXPECT_EQ(dialog->Switches().asioDrv, 1u) << "defaults without the package key";
  EXPECT_EQ(dialog->Switches().playRec, 0u);
  EXPECT_TRUE(dialog->Tray().IsAdded());
  EXPECT_EQ(dialog->Tray().Tip(), tess::kPanelWindowTitle);

  // The window says that no device is connected, and shows nothing that waits for one.
  EXPECT_EQ(dialog->SkinBackdrop(), UINT(IDB_SKIN_NO_DEVICE));
  // RDW_UPDATENOW paints synchronously; the pump after it lets child controls finish painting
  // before any pixel is read.
  dialog->RedrawWindow(RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  pump(300);
  HDC dc = ::GetDC(dialog->m_hWnd);
  ASSERT_NE(dc, nullptr);
  // The card background colour; each later probe must equal it, which means nothing is drawn at
  // that spot.
  const COLORREF card = ::GetPixel(dc, 40, 120);
  EXPECT_EQ(::GetPixel(dc, 92, 181), card) << "no in-use legend";
  EXPECT_EQ(::GetPixel(dc, 100, 566), card) << "no empty Local IP box";
  EXPECT_EQ(::GetPixel(dc, 60, 415), card) << "no empty Device box";
  int messagePixels = 0;  // the message's dark text across the formats pane
  // Scans row 171 from x 20 to 279 and counts pixels whose red channel is below 0x90; more than 20
  // such pixels means text is drawn across the pane.
  for (int x = 20; x < 280; ++x)
    if (GetRValue(::GetPixel(dc, x, 171)) < 0x90) ++messagePixels;
  EXPECT_GT(messagePixels, 20);
  ::ReleaseDC(dialog->m_hWnd, dc);
  const std::string png = besideProgram("panel_no_device.png");
  EXPECT_TRUE(screenshot(dialog->m_hWnd, png));
  std::printf("screenshot: %s\n", png.c_str());
}

// The panel runs as the logged-on user: at its start it records its folder as "ASIOCPL" in
// that user's ASIO settings key, from which the driver's controlPanel starts it.
TEST_F(PanelDialog, TheStartRecordsTheProgramFolderForTheDriver) {
  char value[MAX_PATH + 1] = {};
  DWORD size = sizeof value, type = 0;
  const std::string key = std::string(tess::kAsioKeyPath) + "\\" + tess::kDriverName;
  // This read must fail, because SetUp removed the settings, so a value found after open() can
  // only come from the dialog's start.
  ASSERT_NE(::RegGetValueA(HKEY_CURRENT_USER, key.c_str(), "ASIOCPL", RRF_RT_ANY, &type, value, &size), ERROR_SUCCESS)
      << "the fixture starts without the settings key";
  auto dialog = open();
  ASSERT_TRUE(dialog);
  // RegGetValueA treats size as in/out, so it is reset to the buffer's capacity before the second
  // read.
  size = sizeof value;
  ASSERT_EQ(::RegGetValueA(HKEY_CURRENT_USER, key.c_str(), "ASIOCPL", RRF_RT_ANY, &type, value, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, DWORD(REG_SZ));
  // besideProgram with an empty name yields the program's folder with its trailing separator,
  // which is the exact string the value must hold.
  const std::string self = besideProgram("");
  EXPECT_EQ(std::string(value), self) << "this program's folder, ending in a separator";
  ASSERT_FALSE(self.empty());
  EXPECT_EQ(self.back(), '\\');
}

TEST_F(PanelDialog, KeysAndMinimiseSendItToTheTrayAndTheMenuFollows) {
  auto dialog = open();
  ASSERT_TRUE(dialog);
  // Runs the key-down through the pre-translate chain as a message loop would, and dispatches it
  // only if no window there consumed it; the pump lets any resulting hide take effect before the
  // check.
  auto key = [&](WPARAM vk) {
    MSG msg{dialog->m_hWnd, WM_KEYDOWN, vk, 0, 0, {}};
    if (!CWnd::WalkPreTranslateTree(dialog->m_hWnd, &msg)) ::DispatchMessageA(&msg);
    pump(50);
  };
  key(VK_RETURN);
  EXPECT_TRUE(dialog->IsWindowVisible()) << "Enter does nothing";
  // The hidden Exit button's command, sent directly, must leave the window open and shown.
  dialog->SendMessage(WM_COMMAND, IDOK);
  pump(50);
  EXPECT_TRUE(dialog->IsWindowVisible()) << "the hidden Exit button does not end a tray program";
  key(VK_ESCAPE);
  EXPECT_FALSE(dialog->IsWindowVisible()) << "Esc hides";
  EXPECT_TRUE(::IsWindow(dialog->m_hWnd));

  // The tray menu's Show command restores the window so that minimising can be tried from a
  // visible state.
  dialog->SendMessage(WM_COMMAND, ID_TRAY_SHOW);
  EXPECT_TRUE(dialog->IsWindowVisible());
  // Minimise must hide the window rather than iconify it: afterwards it is neither visible nor
  // iconic, and the tray icon stays.
  dialog->SendMessage(WM_SYSCOMMAND, SC_MINIMIZE);
  EXPECT_FALSE(dialog->IsWindowVisible()) << "minimise hides the window";
  EXPECT_FALSE(::IsIconic(dialog->m_hWnd));
  EXPECT_TRUE(dialog->Tray().IsAdded()) << "the tray icon stays";

  // Builds the tray menu for a given window visibility and reads each item's text and command id
  // by position. The menu is destroyed afterwards; the 32-character buffer fits the short item
  // names.
  auto menuItems = [](bool visible) {
    HMENU menu = CPanelTray::BuildMenu(visible);
    std::vector<std::pair<std::string, UINT>> items;
    for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
      char text[32] = {};
      ::GetMenuStringA(menu, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
      items.emplace_back(text, ::GetMenuItemID(menu, i));
    }
    ::DestroyMenu(menu);
    return items;
  };
  using Items = std::vector<std::pair<std::string, UINT>>;
  // Items are compared in order: with the window shown, Hide comes before Exit; with it hidden,
  // Show comes before Exit.
  EXPECT_EQ(menuItems(true), (Items{{"Hide", ID_TRAY_HIDE}, {"Exit", ID_TRAY_EXIT}}));
  EXPECT_EQ(menuItems(false), (Items{{"Show", ID_TRAY_SHOW}, {"Exit", ID_TRAY_EXIT}}));

  // Posted rather than sent, with the icon id in wParam and the mouse message in lParam, the way
  // the shell delivers tray callbacks; pumpUntil gives the posted message time to be handled.
  dialog->PostMessage(WM_CPL_TRAY, CPanelTray::kIconId, WM_LBUTTONDBLCLK);
  EXPECT_TRUE(pumpUntil([&] { return dialog->IsWindowVisible(); }, 2000)) << "a double click restores";
}

TEST_F(PanelDialog, UsbRemovalArrivalAndForeignDevices) {
  auto dialog = open();
  ASSERT_TRUE(dialog);
  UsbNotification ours(kOurUsbDevice), other(kOtherUsbDevice);
  // Removing our device sets the tip to "N/A" and hides every page button.
  dialog->SendMessage(WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, ours.param());
  EXPECT_EQ(dialog->Tray().Tip(), "N/A");
  for (const char* name : kAllPageButtons) EXPECT_FALSE(buttonVisible(*dialog, name)) << name;

  // The other device's arrival changes neither the tip nor the rescan flag, so the dialog must be
  // matching the device path, not reacting to any interface arrival.
  dialog->SendMessage(WM_DEVICECHANGE, DBT_DEVICEARRIVAL, other.param());
  EXPECT_EQ(dialog->Tray().Tip(), "N/A") << "a device not in the table changes nothing";
  EXPECT_FALSE(dialog->PendingRescan());

  // Our device's arrival restores the tip at once, but the page rebuild stays pending until the
  // endpoint reports itself active.
  dialog->SendMessage(WM_DEVICECHANGE, DBT_DEVICEARRIVAL, ours.param());
  EXPECT_EQ(dialog->Tray().Tip(), tess::kPanelWindowTitle);
  EXPECT_TRUE(dialog->PendingRescan()) << "waits for the endpoint to become active";
  // The endpoint's arrival starts the rescan's wait; the window keeps answering meanwhile.
  dialog->SendMessage(WM_CPL_ENDPOINT_ACTIVE);
  EXPECT_FALSE(dialog->PendingRescan());
  const ULONGLONG before = ::GetTickCount64();
  DWORD_PTR answer = 0;
  // Fails if the window thread does not answer within 500 ms; the 1500 ms bound on elapsed time
  // leaves room for scheduling delays.
  EXPECT_TRUE(::SendMessageTimeoutA(dialog->m_hWnd, WM_NULL, 0, 0, SMTO_NORMAL, 500, &answer));
  EXPECT_LT(::GetTickCount64() - before, 1500u);

  // A record too short for its type is ignored.
  DEV_BROADCAST_HDR shortRecord{sizeof shortRecord, DBT_DEVTYP_DEVICEINTERFACE, 0};
  // A bare header typed as a device interface but sized smaller than the interface record; the
  // unchanged tip shows the dialog drops it without reading a name.
  dialog->SendMessage(WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(&shortRecord));
  EXPECT_EQ(dialog->Tray().Tip(), tess::kPanelWindowTitle);
}

TEST_F(PanelDialog, SessionEndRunsTheShutdownAndTheShellRestartBringsTheIconBack) {
  auto dialog = open();
  ASSERT_TRUE(dialog);
  // The shell broadcasts this registered message when the taskbar is recreated; the tray icon must
  // be added again in response.
  const UINT taskbarCreated = ::RegisterWindowMessageA("TaskbarCreated");
  dialog->SendMessage(taskbarCreated);
  EXPECT_TRUE(dialog->Tray().IsAdded()) << "added again after the shell restarted";
  EXPECT_NE(dialog->Manager(), nullptr);
  // WM_QUERYENDSESSION must return nonzero so the session may end. WM_ENDSESSION with TRUE then
  // removes the tray icon and releases the manager.
  EXPECT_TRUE(dialog->SendMessage(WM_QUERYENDSESSION));
  dialog->SendMessage(WM_ENDSESSION, TRUE);
  EXPECT_FALSE(dialog->Tray().IsAdded());
  EXPECT_EQ(dialog->Manager(), nullptr) << "endpoint bindings and controller released";
}

// The ASIO page on the real status block and registry -------------------------------------------

class AsioPage : public PanelDialog {};

TEST_F(AsioPage, CreatesTheBlockWithDefaultsAndFollowsARunningDriver) {
  auto dialog = open();
  ASSERT_TRUE(dialog);
  {
    // The page is built directly on the dialog inside this scope; its destruction at the closing
    // brace is what writes the registry values checked at the end.
    CPPageASIO page(dialog.get());
    // Init maps the status block; since no driver exists yet, the block holds the defaults checked
    // below.
    EXPECT_EQ(page.Init(), 1);
    ASSERT_TRUE(page.IsMapped());
    tess::StatusBlockView block = page.Block();
    tess::BlockSettings s;
    ASSERT_TRUE(block.readSettings(s));
    EXPECT_EQ(s.bufferSize, 100u);
    EXPECT_EQ(s.bitsPerSample, 32u);
    EXPECT_EQ(s.supportedRates, 2u);
    EXPECT_EQ(s.supportedWidths, 2u);
    EXPECT_EQ(dialog->FindSkinLabel("TXT_ASIOSTATE")->Text(), "UNLOAD");
    EXPECT_EQ(dialog->FindSkinLabel("TXT_ASIODEVICE")->Text(), "Not Available");
    // With the default supportedWidths, only the 16-bit button is shown.
    EXPECT_TRUE(buttonVisible(*dialog, "BTN_ASIO_16B"));
    EXPECT_FALSE(buttonVisible(*dialog, "BTN_ASIO_24B"));
    EXPECT_FALSE(buttonVisible(*dialog, "BTN_ASIO_32B"));
    // Stored values whose buttons are hidden show at the nearest shown buttons, unchanged.
    EXPECT_EQ(dialog->GetSkinButtonCheck("BTN_ASIO_16B"), 1) << "32 bits stored, only 16 supported";
    EXPECT_EQ(dialog->GetSkinButtonCheck("BTN_ASIO_32B"), 0);
    // The default bufferSize of 100 shows at the 10 ms button, and 10 is called 1 ms just below.
    // The stored value is therefore in tenths of a millisecond, so 3000 is 300 ms.
    EXPECT_EQ(dialog->GetSkinButtonCheck("BTN_ASIO_BFSZ_10MS"), 1) << "the default 10 ms";
    ASSERT_TRUE(block.setPanelSettings(10, 32));  // 1 ms, stored by an older default
    page.Refresh();
    // Refresh re-reads the block. The 1 ms value maps to the hidden 3 ms button and so shows at
    // the 5 ms button, while the stored value stays 10.
    EXPECT_EQ(dialog->GetSkinButtonCheck("BTN_ASIO_BFSZ_3MS"), 0) << "1 ms belongs to the hidden 3 ms button";
    EXPECT_EQ(dialog->GetSkinButtonCheck("BTN_ASIO_BFSZ_5MS"), 1);
    ASSERT_TRUE(block.setPanelSettings(3000, 32));  // 300 ms: beyond every button
    page.Refresh();
    EXPECT_EQ(dialog->GetSkinButtonCheck("BTN_ASIO_BFSZ_100MS"), 1);
    ASSERT_TRUE(block.readSettings(s));
    EXPECT_EQ(s.bufferSize, 3000u) << "what is stored changes only with a click";
    EXPECT_EQ(s.bitsPerSample, 32u);

    // A driver in another process would write these; the fields are the same words.
    tess::CStatusBlockMapping driver;
    // Attaching as the Driver side gives a view whose claim and publish calls write the same block
    // the page reads.
    ASSERT_TRUE(driver.attach(tess::BlockSide::Driver));
    // The identity that claims the block; every publish call and the release below pass the same
    // identity.
    const tess::Identity id{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
    tess::StatusBlockView d = driver.view();
    ASSERT_TRUE(d.claim(id));
    // Init, then buffers of 480 frames, then the running state. The status line then reads 24 bits
    // at 48000 Hz and a 10.0 ms buffer, since 480 / 48000 = 10 ms.
    ASSERT_TRUE(d.publishInit(id, tess::InitPublication{100, 48000, 24, 0xE, 0x1FF}));
    ASSERT_TRUE(d.publishBuffers(id, tess::BuffersPublication{480, false, false, false, false}));
    ASSERT_TRUE(d.publishState(id, tess::kStateRunning));
    // Publishing leaves a refresh command that PendingCommand hands out once and then clears to 0.
    EXPECT_EQ(page.PendingCommand(), ID_CPL_REFRESH_ASIO);
    EXPECT_EQ(page.PendingCommand(), 0u) << "taken once";
    page.Refresh();
    EXPECT_EQ(dialog->FindSkinLabel("TXT_ASIOSTATE")->Text(), "RUNNING");
    EXPECT_EQ(dialog->FindSkinLabel("TXT_ASIODEVICE")->Text(), "USB Audio Device2");
    EXPECT_EQ(dialog->FindSkinLabel("TXT_ASIOSTATUS")->Text(), "2 Channel, 24 bits, 48000 Hz, Buffer 10.0 ms");
    EXPECT_TRUE(labelVisible(*dialog, "TXT_ASIOSTATUS"));
    EXPECT_TRUE(labelVisible(*dialog, "TXT_ASIOPCM"));
    EXPECT_TRUE(buttonVisible(*dialog, "BTN_ASIO_24B"));
    // Once the DoP flags and dsd256 are set, the PCM label hides and the DSD128 label is chosen
    // over DSD256.
    ASSERT_TRUE(d.publishDopFlags(id, 1, 1));
    d.raw()->dsd256 = 1;
    page.Refresh();
    EXPECT_FALSE(labelVisible(*dialog, "TXT_ASIOPCM"));
    EXPECT_TRUE(labelVisible(*dialog, "TXT_ASIODSD128")) << "DSD128 wins over DSD256";
    EXPECT_FALSE(labelVisible(*dialog, "TXT_ASIODSD256"));
    EXPECT_FALSE(labelVisible(*dialog, "TXT_ASIODSD"));

    // A show request from the driver side arrives as the pending ID_CPL_SHOW_ASIO command.
    ASSERT_TRUE(d.requestShowPanel());
    EXPECT_EQ(page.PendingCommand(), ID_CPL_SHOW_ASIO);

    // The dialog makes the clicked button the only checked one; the page stores it.
    dialog->SetSkinButtonCheck("BTN_ASIO_32B", 0);
    dialog->SetSkinButtonCheck("BTN_ASIO_24B", 1);
    // StoreWidth reads which width button is checked and writes 24 into the block.
    // StoreBufferSize(5) leads to 200 being stored.
    page.StoreWidth();
    page.StoreBufferSize(5);
    ASSERT_TRUE(block.readSettings(s));
    EXPECT_EQ(s.bitsPerSample, 24u);
    EXPECT_EQ(s.bufferSize, 200u);
    // RequestReset sets the block's resetRequest word to 1.
    page.RequestReset();
    EXPECT_EQ(block.raw()->resetRequest, 1u);
    DWORD value = 0;
    // The registry stays untouched while the page lives.
    EXPECT_FALSE(readAsioSetting(tess::kValueBufferSize, &value)) << "written when the page goes";
    // Releases the claim with the identity that made it, before the page is destroyed at the end
    // of the scope.
    d.release(id);
  }
  DWORD value = 0;
  // After the page's destructor has run, the registry holds the block's last buffer size and
  // width.
  EXPECT_TRUE(readAsioSetting(tess::kValueBufferSize, &value));
  EXPECT_EQ(value, 200u);
  EXPECT_TRUE(readAsioSetting(tess::kValueBitsPerSample, &value));
  EXPECT_EQ(value, 24u);
}

}  // namespace
