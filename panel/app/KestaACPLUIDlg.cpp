/*
 * Runs the panel dialog from construction to shutdown and routes its messages, commands, timers,
 * skin clicks and slider moves to the page objects. OnInitDialog sets the order: system class,
 * device manager, device match and probe, page switches, pages, tray icon, USB notification, then
 * the poll timer. Every call into a page runs inside a PageCall, and work that destroys or
 * rebuilds pages goes through RunOrDefer. While any PageCall is open, that work waits in
 * m_deferred, and EndPageCall runs it in order once the outermost call returns. Shutdown runs
 * once, guarded by m_shutDown, and Exit ends the dialog through a delayed timer.
 */
#include "KestaACPLUIDlg.h"
#include "SkinBitmaps.h"

#include <cstring>

#include "AudioDeviceManager.h"
#include "DeviceSeam.h"
#include "PPageASIO.h"
#include "PPagePlay.h"
#include "PanelMessages.h"
#include "PanelResourceIds.h"
#include "SystemClass.h"
#include "TessConstants.h"
#include "PPageRemoteCtrl.h"
#include "PanelSettings.h"
#include "RemoteMessages.h"

// The receive thread and OnPrivateMessage must agree on one message number; if the two constants
// ever differ, the build fails here instead of datagrams going unhandled.
static_assert(WM_CPL_DATAGRAM == remote::kDatagramMessage, "the receiver sends the panel's datagram message");

IMPLEMENT_DYNAMIC(CKestaACPLUIDlg, CSkinDialog)

namespace {

// Only OnTimer looks at this id, where it ends the dialog.
constexpr UINT_PTR kExitTimerId = 5068;
constexpr UINT kExitDelayMs = 500;

// Exact, case-sensitive match. Both pointers must be non-null, which is why the callers reject a
// null name first.
bool is(const char* name, const char* expected) { return std::strcmp(name, expected) == 0; }

// Linear search that returns the position of name in group, or -1 when it is absent. For example,
// a name equal to group[2] gives 2. OnAsioBuffer passes that position on as the buffer choice.
int indexIn(const char* const* group, int count, const char* name) {
  for (int i = 0; i < count; ++i)
    if (is(name, group[i])) return i;
  return -1;
}

// An elevated program does not get messages from the shell's lower integrity level unless it
// lets them through; the function exists from Windows 7 on (Vista has the process-wide one).
void allowMessageFromShell(HWND window, UINT message) {
  // GetModuleHandleA takes no reference, so there is nothing to free.
  HMODULE user32 = ::GetModuleHandleA("user32.dll");
  if (!user32) return;
  using FilterEx = BOOL(WINAPI*)(HWND, UINT, DWORD, void*);
  using Filter = BOOL(WINAPI*)(UINT, DWORD);
  // The per-window filter is preferred and the process-wide one is the fallback. If neither export
  // is found, nothing changes and TaskbarCreated may simply never arrive.
  if (auto filterEx = reinterpret_cast<FilterEx>(reinterpret_cast<void*>(::GetProcAddress(user32, "ChangeWindowMessageFilterEx")))) {
    filterEx(window, message, 1 /* MSGFLT_ALLOW */, nullptr);
  } else if (auto filter = reinterpret_cast<Filter>(reinterpret_cast<void*>(::GetProcAddress(user32, "ChangeWindowMessageFilter")))) {
    filter(message, 1 /* MSGFLT_ADD */);
  }
}

}  // namespace

CKestaACPLUIDlg::CKestaACPLUIDlg(CWnd* parent) : CSkinDialog(parent) {
  HINSTANCE module = ::GetModuleHandleA(nullptr);
  // Without LR_SHARED these icons belong to the dialog, which is why the destructor calls
  // DestroyIcon. Either load may fail and leave a null handle, and every use checks for that.
  m_hIcon = static_cast<HICON>(::LoadImageA(module, MAKEINTRESOURCEA(IDI_PANEL), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
  m_hSmallIcon = static_cast<HICON>(::LoadImageA(module, MAKEINTRESOURCEA(IDI_PANEL), IMAGE_ICON,
                                                 ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), 0));
}

CKestaACPLUIDlg::~CKestaACPLUIDlg() {
  // Does nothing if DestroyWindow or OnEndSession already shut down.
  Shutdown();
  DestroyPages();  // when the shutdown ran under a page's call
  if (m_hIcon) ::DestroyIcon(m_hIcon);
  if (m_hSmallIcon) ::DestroyIcon(m_hSmallIcon);
}

BOOL CKestaACPLUIDlg::OnInitDialog() {
  CSkinDialog::OnInitDialog();
  SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hSmallIcon ? m_hSmallIcon : m_hIcon));
  SetWindowText(tess::kPanelWindowTitle);

  // The driver starts the panel from this folder for this user (the installer may have
  // recorded it for the account that elevated).
  panelsettings::recordProgramFolder();
  ClassifySystem();
  // The manager needs the window handle, so it can only be created once the base dialog exists.
  m_pManager = std::make_unique<CAudioDeviceManager>(m_hWnd);
  ClearDevice();
  // Capabilities are probed only when a matching device was found; otherwise ClearDevice's empty
  // state stands.
  if (MatchDevice()) ProbeCapabilities();
  // On a system class without endpoint support, the legacy check alone decides ASIO availability
  // and replaces whatever the probe set.
  if (!tess::isEndpointCapable(m_systemClass)) m_asioAvailable = LegacyPresenceCheck();
  // The switches and presence flags must both be settled before BuildPages, which reads them to
  // decide which pages exist.
  ReadPageSwitches();
  BuildPages();

  // A result of 0 means registration failed. The TaskbarCreated branch in OnPrivateMessage tests
  // for a nonzero value, so it then never matches.
  m_taskbarCreated = ::RegisterWindowMessageA("TaskbarCreated");
  if (m_taskbarCreated) allowMessageFromShell(m_hWnd, m_taskbarCreated);
  m_tray.Add(m_hWnd, ::GetModuleHandleA(nullptr), tess::kPanelWindowTitle);
  RegisterUsbNotification();
  // The poll starts last, so its first tick finds the pages and the manager in place.
  SetTimer(kPollTimerId, kPollPeriodMs);
  return TRUE;
}

// Shutdown ----------------------------------------------------------------------------------------

void CKestaACPLUIDlg::Exit() {
  // Calling Exit again before the timer fires just restarts the same timer, so the dialog still
  // ends only once.
  if (!m_hWnd || m_shutDown) return;
  KillTimer(kPollTimerId);
  ShowWindow(SW_HIDE);
  SetTimer(kExitTimerId, kExitDelayMs);
}

void CKestaACPLUIDlg::Shutdown() {
  if (m_shutDown) return;
  // The flag is set before anything else, so the destructor, DestroyWindow and OnEndSession can
  // all call this without repeating the work.
  m_shutDown = true;
  if (m_hWnd) {
    KillTimer(kPollTimerId);
    KillTimer(kRescanTimerId);
    KillTimer(kExitTimerId);
  }
  // Both null and INVALID_HANDLE_VALUE mean no registration was made.
  if (m_hDevNotify && m_hDevNotify != INVALID_HANDLE_VALUE) tess::devices().unregisterDeviceNotification(m_hDevNotify);
  m_hDevNotify = nullptr;
  m_tray.Delete();
  // Queued device work is dropped. EndPageCall also stops draining once m_shutDown is set, so
  // nothing queued after this point runs either.
  m_deferred.clear();
  // A page whose call is still on the stack must not be deleted under it. In that case only the
  // ASIO settings are written now, and the destructor's DestroyPages frees the pages later.
  if (m_pageCalls == 0) {
    DestroyPages();
  } else if (m_pPageAsio) {
    m_pPageAsio->SaveSettings();  // the pages go with the dialog, after the call returned
  }
  if (m_pManager) {
    // The bindings and the player are released explicitly before the manager itself is destroyed.
    m_pManager->ReleaseBindings();
    m_pManager->ReleasePlayer();
    m_pManager.reset();
  }
}

bool CKestaACPLUIDlg::DestroyWindow() {
  Shutdown();
  return CSkinDialog::DestroyWindow();
}

void CKestaACPLUIDlg::OnEndSession(BOOL ending) {
  // Logoff or shutdown ends the process without the dialog's own end: settings are written now.
  if (ending) Shutdown();
}

void CKestaACPLUIDlg::OnOK() {}

void CKestaACPLUIDlg::OnCancel() { ShowWindow(SW_HIDE); }

BOOL CKestaACPLUIDlg::PreTranslateMessage(MSG* msg) {
  // Both keys are swallowed here (TRUE), so the dialog's default Enter and Esc handling never
  // runs; Esc only hides the window.
  if (msg->message == WM_KEYDOWN && (msg->wParam == VK_ESCAPE || msg->wParam == VK_RETURN)) {
    if (msg->wParam == VK_ESCAPE) ShowWindow(SW_HIDE);
    return TRUE;
  }
  return CSkinDialog::PreTranslateMessage(msg);
}

// Messages ----------------------------------------------------------------------------------------

LRESULT CKestaACPLUIDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_COMMAND:
      // Only the low word, the command id, is used. Ids that OnPanelCommand does not recognise go
      // on to the base class.
      if (OnPanelCommand(LOWORD(wParam))) return 0;
      break;
    case WM_SYSCOMMAND:
      // The low four bits of wParam are used internally by the system, so they are masked off
      // before comparing with SC_MINIMIZE.
      if ((wParam & 0xFFF0) == SC_MINIMIZE) {
        ShowWindow(SW_HIDE);  // the window lives in the tray, never on the taskbar
        return 0;
      }
      break;
    case WM_CPL_TRAY:
      // For the tray callback, lParam carries the mouse or menu message that was sent to the icon.
      if (lParam == WM_CONTEXTMENU || lParam == WM_RBUTTONDOWN) {
        m_tray.TrackMenu(IsWindowVisible());
        return 0;
      }
      if (lParam == WM_LBUTTONDBLCLK) {
        ShowWindow(SW_RESTORE);
        ::SetForegroundWindow(m_hWnd);
        return 0;
      }
      break;
    case WM_DPICHANGED: {
      // Per-monitor awareness: the system leaves the window's size to us. A new whole-number
      // scale rebuilds the skin and the pages (never under a page's call).
      if (const auto* suggested = reinterpret_cast<const RECT*>(lParam)) m_dpiSuggested = *suggested;
      // 96 dpi is scale 1. Integer division gives 144 dpi → 1 and 192 → 2, and anything below 96
      // is clamped to 1. The suggested rectangle is stored even when the scale does not change.
      const int dpiScale = LOWORD(wParam) / 96;
      // Rebuilding pages is device work, so it waits if a page call is running.
      if ((dpiScale < 1 ? 1 : dpiScale) != SkinScale()) RunOrDefer(DeviceWork::Rescale);
      return 0;
    }
    default:
      break;
  }
  return CSkinDialog::WindowProc(msg, wParam, lParam);
}

// Returns true when the command was handled, which makes WindowProc return 0 without calling the
// base class.
bool CKestaACPLUIDlg::OnPanelCommand(UINT id) {
  switch (id) {
    case ID_TRAY_SHOW:
      ShowWindow(SW_RESTORE);
      return true;
    case ID_TRAY_HIDE:
      ShowWindow(SW_HIDE);
      return true;
    case ID_TRAY_EXIT:
    case ID_CPL_EXIT:
      Exit();
      return true;
    case ID_CPL_SHOW_ASIO:
      ShowOnAsioPage();
      return true;
    case ID_CPL_REFRESH_ASIO: {
      PageCall call(*this);
      if (m_pPageAsio) m_pPageAsio->Refresh();
      return true;
    }
    default:
      return false;
  }
}

void CKestaACPLUIDlg::ShowOnAsioPage() {
  ShowWindow(SW_SHOWNORMAL);
  // Topmost and back again: in front of every window without staying there.
  SetWindowPos(HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetWindowPos(HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  {
    // The inner scope closes this PageCall before the SendMessage below. Any work deferred by the
    // first refresh therefore runs in between, and the second refresh sees the pages as they are
    // after that work.
    PageCall call(*this);
    if (m_pPageAsio) m_pPageAsio->Refresh();
  }
  SendMessage(WM_COMMAND, ID_CPL_REFRESH_ASIO);
}

bool CKestaACPLUIDlg::OnPrivateMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  *result = 0;
  PageCall call(*this);
  switch (msg) {
    case WM_CPL_VOLUME_CHANGED:
      OnVolumeChanged();
      return true;
    case WM_CPL_ENDPOINT_ACTIVE:
      RunOrDefer(DeviceWork::EndpointActive);  // after an arrival that waits, in order
      return true;
    case WM_CPL_PLAY_FORMAT_CHANGED:
      if (m_pPagePlay) m_pPagePlay->ShowFormat();
      return true;
    case WM_CPL_REC_FORMAT_CHANGED:
      // wParam is the capture endpoint index that PollPages posted.
      if (m_pPageRecord) m_pPageRecord->ShowFormat(static_cast<int>(wParam));
      return true;
    case WM_CPL_DATAGRAM:
      // Sent by the remote-control receive thread, which waits for the answer: the page shows
      // who sent it; the datagram asks nothing else of the panel.
      if (m_pPageRemote) m_pPageRemote->OnDatagram(reinterpret_cast<const uint8_t*>(lParam));
      return true;
    default:
      // A registered message has no fixed number, so it cannot be a case label and is compared
      // here instead.
      if (m_taskbarCreated && msg == m_taskbarCreated) {
        m_tray.ShellRestarted();
        return true;
      }
      return false;
  }
}

void CKestaACPLUIDlg::OnVolumeChanged() {
  if (m_pPagePlay) {
    m_pPagePlay->RefreshVolume();
    BOOL mute = FALSE;
    // If reading the mute state fails, the mute button keeps its current check. The record page
    // updates its own mute state through RefreshMute instead.
    if (m_pManager && SUCCEEDED(m_pManager->GetPlaybackMute(&mute))) SetSkinButtonCheck("BTN_P_MUTE", mute ? 1 : 0);
  }
  if (m_pPageRecord) {
    m_pPageRecord->RefreshVolume();
    m_pPageRecord->RefreshMute();
  }
}

void CKestaACPLUIDlg::OnTimer(UINT_PTR id) {
  switch (id) {
    case kPollTimerId:
      PollPages();
      return;
    case kRescanTimerId:
      // One-shot: the timer is killed before the rescan runs, so a slow rescan cannot be started
      // again by the same timer.
      KillTimer(kRescanTimerId);
      RunOrDefer(DeviceWork::Rescan);
      return;
    case kExitTimerId:
      KillTimer(kExitTimerId);
      EndDialog(IDOK);
      return;
    default:
      CSkinDialog::OnTimer(id);
  }
}

void CKestaACPLUIDlg::OnPaint() {
  if (::IsIconic(m_hWnd)) {
    CPaintDC dc(m_hWnd);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(static_cast<HDC>(dc)));
    RECT client;
    GetClientRect(&client);
    const int cx = ::GetSystemMetrics(SM_CXICON), cy = ::GetSystemMetrics(SM_CYICON);
    ::DrawIcon(dc, (client.right - client.left - cx + 1) / 2, (client.bottom - client.top - cy + 1) / 2, m_hIcon);
    return;
  }
  CSkinDialog::OnPaint();
}

HCURSOR CKestaACPLUIDlg::OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(m_hIcon); }

// Page calls ----------------------------------------------------------------------------------------

void CKestaACPLUIDlg::EndPageCall() {
  // Only the end of the outermost call, when the count falls to 0, drains the queue.
  // m_runningDeferred stops a drain inside a drain when Run itself opens and closes page calls.
  if (--m_pageCalls > 0 || m_runningDeferred) return;
  m_runningDeferred = true;
  // Work queued while draining is appended and runs in this same loop, in FIFO order. The loop
  // pauses if a page call is still open, and stops for good once shutdown has started.
  while (!m_deferred.empty() && m_pageCalls == 0 && !m_shutDown) {
    // The item is copied out before it is erased, because Run may push onto m_deferred and that
    // can invalidate any reference into the vector.
    const DeviceWork work = m_deferred.front();
    m_deferred.erase(m_deferred.begin());
    Run(work);
  }
  m_runningDeferred = false;
}

void CKestaACPLUIDlg::RunOrDefer(DeviceWork work) {
  // Work arriving during a drain is queued rather than run directly, which keeps it after the
  // earlier items.
  if (m_pageCalls > 0 || m_runningDeferred) {
    m_deferred.push_back(work);
    return;
  }
  Run(work);
}

void CKestaACPLUIDlg::Run(DeviceWork work) {
  switch (work) {
    case DeviceWork::Arrival: OnUsbArrival(); return;
    case DeviceWork::Removal: OnUsbRemoval(); return;
    case DeviceWork::EndpointActive: OnEndpointActive(); return;
    case DeviceWork::Rescan: Rescan(); return;
    case DeviceWork::Retry: RetryRescan(); return;
    case DeviceWork::Rescale: Rescale(); return;
  }
}

void CKestaACPLUIDlg::Rescale() {
  // The window's actual scale is checked again, because it may have changed back while this work
  // waited in the queue.
  if (skin::SkinScaleForWindow(m_hWnd) == SkinScale()) return;
  LoadSkin();  // sizes the window for the new scale
  // SWP_NOSIZE keeps the size that LoadSkin just set; only the position comes from the rectangle
  // stored by WM_DPICHANGED.
  SetWindowPos(nullptr, m_dpiSuggested.left, m_dpiSuggested.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  // BuildPages destroys the old pages first, then builds them again for the new skin.
  BuildPages();
}

// Records the format a page is showing, which PollPages compares against. For example, if 48000/24
// is shown and the manager later reports 44100/24, the poll posts a format-changed message.
void CKestaACPLUIDlg::FormatShown(bool play, uint32_t rate, uint16_t bits) {
  (play ? m_playRate : m_recordRate) = rate;
  (play ? m_playBits : m_recordBits) = bits;
}

// Skin dispatch -------------------------------------------------------------------------------------

void CKestaACPLUIDlg::OnButtonOfGroup(const char* const* group, int count, const char* clicked) {
  // Behaves like a radio group: every button in the group is cleared, then the clicked one is
  // checked.
  for (int i = 0; i < count; ++i) SetSkinButtonCheck(group[i], 0);
  SetSkinButtonCheck(clicked, 1);
}

const std::vector<CKestaACPLUIDlg::ClickRoute>& CKestaACPLUIDlg::ClickRoutes() {
  using namespace panel;
  // The table is built once, on first use. The lookup walks it in order, and the first entry whose
  // name matches wins.
  static const std::vector<ClickRoute> routes = [] {
    std::vector<ClickRoute> r;
    for (int i = 0; i < kRateButtonCount; ++i) {
      r.push_back({kPlayRateButtons[i], &CKestaACPLUIDlg::OnPlayFormatButton});
      r.push_back({kRecordRateButtons[i], &CKestaACPLUIDlg::OnRecordFormatButton});
    }
    for (int i = 0; i < kBitButtonCount; ++i) {
      r.push_back({kPlayBitButtons[i], &CKestaACPLUIDlg::OnPlayFormatButton});
      r.push_back({kRecordBitButtons[i], &CKestaACPLUIDlg::OnRecordFormatButton});
    }
    for (int i = 0; i < kAsioWidthCount; ++i) r.push_back({kAsioWidthButtons[i], &CKestaACPLUIDlg::OnAsioWidth});
    for (int i = 0; i < kAsioBufferButtonCount; ++i)
      r.push_back({kAsioBufferButtons[i], &CKestaACPLUIDlg::OnAsioBuffer});
    r.push_back({"BTN_HIDE", &CKestaACPLUIDlg::OnHide});
    r.push_back({"BTN_P_MUTE", &CKestaACPLUIDlg::OnPlayMute});
    r.push_back({"BTN_R_MUTE", &CKestaACPLUIDlg::OnRecordMute});
    r.push_back({"BTN_P_VOL_GANG", &CKestaACPLUIDlg::OnPlayGang});
    r.push_back({"BTN_R_VOL_GANG", &CKestaACPLUIDlg::OnRecordGang});
    r.push_back({"BTN_ASIO_RESET", &CKestaACPLUIDlg::OnAsioReset});
    r.push_back({"BTN_RMCT_NETWORK_SET", &CKestaACPLUIDlg::OnNetworkSetting});
    r.push_back({"BTN_RMCT_START_SVR", &CKestaACPLUIDlg::OnServerButton});
    return r;
  }();
  return routes;
}

void CKestaACPLUIDlg::OnSkinButtonClicked(const char* name) {
  if (!name) return;
  for (const ClickRoute& route : ClickRoutes()) {
    if (!is(name, route.name)) continue;
    // The PageCall covers only a matched handler; an unknown name does nothing at all.
    PageCall call(*this);
    (this->*route.handler)(name);
    return;
  }
}

void CKestaACPLUIDlg::OnHide(const char*) { ShowWindow(SW_HIDE); }

void CKestaACPLUIDlg::OnPlayFormatButton(const char* name) {
  using namespace panel;
  // A single click matches either the rate group or the bit group, and only that group's checks
  // change. The page is told to apply in both cases.
  if (indexIn(kPlayRateButtons, kRateButtonCount, name) >= 0) OnButtonOfGroup(kPlayRateButtons, kRateButtonCount, name);
  if (indexIn(kPlayBitButtons, kBitButtonCount, name) >= 0) OnButtonOfGroup(kPlayBitButtons, kBitButtonCount, name);
  if (m_pPagePlay) m_pPagePlay->ApplyFormat();
}

void CKestaACPLUIDlg::OnRecordFormatButton(const char* name) {
  using namespace panel;
  if (indexIn(kRecordRateButtons, kRateButtonCount, name) >= 0)
    OnButtonOfGroup(kRecordRateButtons, kRateButtonCount, name);
  if (indexIn(kRecordBitButtons, kBitButtonCount, name) >= 0) OnButtonOfGroup(kRecordBitButtons, kBitButtonCount, name);
  if (m_pPageRecord) m_pPageRecord->ApplyFormat();
}

void CKestaACPLUIDlg::OnPlayMute(const char* name) {
  // The button's check is toggled before the page is told to apply the mute.
  SetSkinButtonCheck(name, !GetSkinButtonCheck(name));
  if (m_pPagePlay) m_pPagePlay->ApplyMute();
}

void CKestaACPLUIDlg::OnRecordMute(const char* name) {
  SetSkinButtonCheck(name, !GetSkinButtonCheck(name));
  if (m_pPageRecord) m_pPageRecord->ApplyMute();
}

void CKestaACPLUIDlg::OnPlayGang(const char* name) {
  // Switching the gang on snaps the right slider to the left one and applies that value to the
  // right channel. Switching it off leaves both sliders where they are.
  m_playGang = !GetSkinButtonCheck(name);
  SetSkinButtonCheck(name, m_playGang);
  if (!m_playGang) return;
  const int value = GetSkinSliderPos("SLDR_P_VOL_L");
  SetSkinSliderPos("SLDR_P_VOL_R", value);
  if (m_pPagePlay) m_pPagePlay->ApplyVolume("SLDR_P_VOL_R", value);
}

void CKestaACPLUIDlg::OnRecordGang(const char* name) {
  m_recordGang = !GetSkinButtonCheck(name);
  SetSkinButtonCheck(name, m_recordGang);
  if (!m_recordGang) return;
  const int value = GetSkinSliderPos("SLDR_R_VOL_L");
  SetSkinSliderPos("SLDR_R_VOL_R", value);
  if (m_pPageRecord) m_pPageRecord->ApplyVolume("SLDR_R_VOL_R", value);
}

void CKestaACPLUIDlg::OnAsioWidth(const char* name) {
  OnButtonOfGroup(panel::kAsioWidthButtons, panel::kAsioWidthCount, name);
  if (m_pPageAsio && m_pPageAsio->IsMapped()) m_pPageAsio->StoreWidth();
}

void CKestaACPLUIDlg::OnAsioBuffer(const char* name) {
  OnButtonOfGroup(panel::kAsioBufferButtons, panel::kAsioBufferButtonCount, name);
  // The buffer choice is the button's position in the table; for example, the third button gives
  // 2.
  const int buffer = indexIn(panel::kAsioBufferButtons, panel::kAsioBufferButtonCount, name);
  if (m_pPageAsio && m_pPageAsio->IsMapped()) m_pPageAsio->StoreBufferSize(buffer);
}

void CKestaACPLUIDlg::OnAsioReset(const char*) {
  if (m_pPageAsio && m_pPageAsio->IsMapped()) m_pPageAsio->RequestReset();
}

void CKestaACPLUIDlg::OnNetworkSetting(const char*) {
  if (m_pPageRemote) m_pPageRemote->NetworkSetting();
}

void CKestaACPLUIDlg::OnServerButton(const char*) {
  if (m_pPageRemote) m_pPageRemote->ToggleServer();
}

// The code argument is not used. A slider whose page is absent is ignored.
void CKestaACPLUIDlg::OnSkinSliderChanged(const char* name, int, int value) {
  if (!name) return;
  PageCall call(*this);
  const bool play = is(name, "SLDR_P_VOL_L") || is(name, "SLDR_P_VOL_R");
  const bool record = is(name, "SLDR_R_VOL_L") || is(name, "SLDR_R_VOL_R");
  if (play && m_pPagePlay) {
    // With the gang on, moving either slider to 70 moves the other one to 70 too, and both
    // channels get 70.
    if (m_playGang) {
      SetSkinSliderPos(is(name, "SLDR_P_VOL_L") ? "SLDR_P_VOL_R" : "SLDR_P_VOL_L", value);
      m_pPagePlay->ApplyVolume("SLDR_P_VOL_L", value);
      m_pPagePlay->ApplyVolume("SLDR_P_VOL_R", value);
    } else {
      m_pPagePlay->ApplyVolume(name, value);
    }
  } else if (record && m_pPageRecord) {
    if (m_recordGang) {
      SetSkinSliderPos(is(name, "SLDR_R_VOL_L") ? "SLDR_R_VOL_R" : "SLDR_R_VOL_L", value);
      m_pPageRecord->ApplyVolume("SLDR_R_VOL_L", value);
      m_pPageRecord->ApplyVolume("SLDR_R_VOL_R", value);
    } else {
      m_pPageRecord->ApplyVolume(name, value);
    }
  }
}
