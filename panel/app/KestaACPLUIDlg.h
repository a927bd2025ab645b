// CKestaACPLUIDlg: the control panel's one window. It finds the device among the audio
// endpoints and kernel-streaming filters, decides which pages exist, shows and hides their
// skin elements, and routes skin clicks, slider moves, endpoint notifications, USB arrivals
// and removals and the one-second poll to the page objects. It lives in the tray.
#pragma once

#include <windows.h>
#include <dbt.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "PageHost.h"
#include "PanelTables.h"
#include "PanelTray.h"
#include "SkinDialog.h"

class CAudioDeviceManager;
class CPPagePlay;
class CPPageRecord;
class CPPageASIO;
class CPPageRemoteCtrl;

class CKestaACPLUIDlg : public CSkinDialog, public CPageHost {
  DECLARE_DYNAMIC(CKestaACPLUIDlg)

 public:
  // The window's panes (the skin's cards and columns), covered while their page is absent.
  static constexpr RECT kPlayPane{5, 38, 151, 331};
  static constexpr RECT kRecordPane{153, 38, 295, 331};
  static constexpr RECT kAsioPane{5, 340, 295, 548};
  static constexpr RECT kRemotePane{5, 555, 295, 612};

  explicit CKestaACPLUIDlg(CWnd* parent = nullptr);
  ~CKestaACPLUIDlg() override;

  BOOL OnInitDialog() override;
  bool DestroyWindow() override;  // the shutdown order, then the window goes
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  BOOL PreTranslateMessage(MSG* msg) override;
  void OnSkinButtonClicked(const char* name) override;
  void OnSkinSliderChanged(const char* name, int code, int value) override;
  void OnOK() override;      // Enter: nothing (the Exit button is hidden under the skin)
  void OnCancel() override;  // Esc, Alt+F4: to the tray

  // Ends the program: the poll stops at once, the window hides and the dialog ends a moment
  // later, so that a callback already posted finds everything still in place.
  void Exit();
  // The orderly shutdown: timers, device notification, tray icon, pages (the ASIO page writes
  // its settings), endpoint bindings and controller. Runs once.
  void Shutdown();

  CPPagePlay* PlayPage() const { return m_pPagePlay; }
  CPPageRecord* RecordPage() const { return m_pPageRecord; }
  CPPageASIO* AsioPage() const { return m_pPageAsio; }
  CPPageRemoteCtrl* RemotePage() const { return m_pPageRemote; }
  CPanelTray& Tray() { return m_tray; }
  const panel::PageSwitches& Switches() const { return m_switches; }
  bool PendingRescan() const { return m_pendingRescan; }
  // A page's call is running (pages are then neither destroyed nor rebuilt).
  bool InPageCall() const { return m_pageCalls > 0; }

  // What the pages may ask and tell (CPageHost).
  void ShowButton(const char* name, int show) override { ShowSkinButton(name, show); }
  void EnableButton(const char* name, int enable) override { EnableSkinButton(name, enable); }
  void SetButtonCheck(const char* name, int checked) override { SetSkinButtonCheck(name, checked); }
  int ButtonCheck(const char* name) override { return GetSkinButtonCheck(name); }
  void ShowLabel(const char* name, int show) override { ShowSkinLabel(name, show); }
  void SetLabelText(const char* name, const char* text) override { SetSkinLabelText(name, text); }
  void SetLabelColour(const char* name, uint32_t colour) override { SetSkinLabelColour(name, colour); }
  void SetLabelTooltip(const char* name, const char* text) override { SetSkinLabelTooltip(name, text); }
  void SetSliderPos(const char* name, int value) override { SetSkinSliderPos(name, value); }
  CWnd* Window() override { return this; }
  CAudioDeviceManager* Manager() override { return m_pManager.get(); }
  DeviceMasks Masks() override { return {m_playRateMask, m_playBitsMask, m_recordRateMask, m_recordBitsMask}; }
  void FormatShown(bool play, uint32_t rate, uint16_t bits) override;
  void CaptureEndpointsShown(int count) override { m_captureEndpointCount = count; }

 private:
  // The device's state.
  int m_systemClass = 4;
  bool m_x86 = true;
  uint32_t m_build = 0;
  uint16_t m_vendorId = 0, m_productId = 0;
  bool m_playPresent = false, m_recordPresent = false, m_asioAvailable = false;
  bool m_playGang = false, m_recordGang = false;
  uint32_t m_playRate = 0;
  uint16_t m_playBits = 0;
  uint32_t m_recordRate = 0;
  uint16_t m_recordBits = 0;
  int m_captureEndpointCount = 0;
  uint32_t m_playRateMask = 0, m_playBitsMask = 0, m_recordRateMask = 0, m_recordBitsMask = 0;

 protected:
  void OnPaint() override;
  HCURSOR OnQueryDragIcon() override;
  BOOL OnDeviceChange(UINT event, DWORD_PTR data) override;
  void OnTimer(UINT_PTR id) override;
  bool OnPrivateMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  void OnEndSession(BOOL ending) override;

 private:
  // Device (DlgDevice.cpp).
  void ClassifySystem();
  bool MatchDevice();
  void ProbeCapabilities();
  bool LegacyPresenceCheck();
  void OnUsbArrival();
  void OnUsbRemoval();
  void OnEndpointActive();
  void Rescan();
  void RetryRescan();
  static constexpr int kRescanRetries = 60;
  void RegisterUsbNotification();
  void ClearDevice();
  // Pages (DlgPages.cpp).
  void ReadPageSwitches();
  void BuildPages();
  void ShowPanes(bool remoteBuilt);
  // The window moved to a screen of another DPI: the skin at the new scale, the pages again.
  void Rescale();
  RECT m_dpiSuggested{};
  void DestroyPages();
  void PollPages();
  // Page calls: every call into a page runs inside one; work that would destroy or rebuild
  // pages (USB arrival and removal, the rescan) waits until the outermost has returned, since
  // a page's call may run a nested message loop (a modal dialog, a wait that dispatches).
  class PageCall {
   public:
    explicit PageCall(CKestaACPLUIDlg& dialog) : m_dialog(dialog) { ++m_dialog.m_pageCalls; }
    ~PageCall() { m_dialog.EndPageCall(); }
    PageCall(const PageCall&) = delete;
    PageCall& operator=(const PageCall&) = delete;

   private:
    CKestaACPLUIDlg& m_dialog;
  };
  enum class DeviceWork { Arrival, Removal, EndpointActive, Rescan, Retry, Rescale };
  void EndPageCall();
  void RunOrDefer(DeviceWork work);
  void Run(DeviceWork work);
  // By-name skin clicks: one table entry per element name.
  using ClickHandler = void (CKestaACPLUIDlg::*)(const char* name);
  struct ClickRoute {
    const char* name;
    ClickHandler handler;
  };
  static const std::vector<ClickRoute>& ClickRoutes();
  void OnHide(const char*);
  void OnPlayFormatButton(const char* name);
  void OnRecordFormatButton(const char* name);
  void OnPlayMute(const char* name);
  void OnRecordMute(const char* name);
  void OnPlayGang(const char* name);
  void OnRecordGang(const char* name);
  void OnAsioWidth(const char* name);
  void OnAsioBuffer(const char* name);
  void OnAsioReset(const char*);
  void OnNetworkSetting(const char*);
  void OnServerButton(const char*);
  // Commands and the tray (KestaACPLUIDlg.cpp).
  bool OnPanelCommand(UINT id);
  void ShowOnAsioPage();
  void OnVolumeChanged();
  void OnButtonOfGroup(const char* const* group, int count, const char* clicked);

  HICON m_hIcon = nullptr;
  HICON m_hSmallIcon = nullptr;
  std::unique_ptr<CAudioDeviceManager> m_pManager;
  CPPagePlay* m_pPagePlay = nullptr;
  CPPageRecord* m_pPageRecord = nullptr;
  CPPageASIO* m_pPageAsio = nullptr;
  CPPageRemoteCtrl* m_pPageRemote = nullptr;
  int m_pageCalls = 0;
  bool m_runningDeferred = false;
  std::vector<DeviceWork> m_deferred;
  bool m_pendingRescan = false;
  panel::PageSwitches m_switches;
  bool m_retrying = false;  // a rescan found nothing yet: tried again each second
  int m_retryCountdown = 60;
  CPanelTray m_tray;
  HDEVNOTIFY m_hDevNotify = nullptr;
  UINT m_taskbarCreated = 0;
  bool m_shutDown = false;
};
