/*
 * Implements the remote-control page on top of a UdpReceiver and the panel settings. Init fills
 * m_setting from an adapter scan and the kept setting, shows the local address and restarts the
 * receiver if it was running. NetworkSetting and ToggleServer change m_setting or the receiver,
 * then call ShowServerState so the button follows IsRunning, and Keep to write the result back.
 * OnDatagram shows the sender address taken from the front of a slot.
 */
#include "PPageRemoteCtrl.h"

#include <winsock2.h>

#include <cstring>

#include "AdapterList.h"
#include "DatagramSlots.h"
#include "PanelSettings.h"
#include "RmctNic.h"
#include "Wnd.h"

IMPLEMENT_DYNAMIC(CPPageRemoteCtrl, CPPage)

CPPageRemoteCtrl::CPPageRemoteCtrl(CPageHost* host) : CPPage(host), m_receiver(host->Window()->m_hWnd) {}

// The receiver is stopped first, then the host's button check and remote label are reset, because
// the host is not owned and still shows them after the page is gone.
CPPageRemoteCtrl::~CPPageRemoteCtrl() {
  m_receiver.Stop();
  Host().SetButtonCheck(kServerButton, 0);
  Host().ShowLabel(kRemoteIpLabel, 0);
}

int CPPageRemoteCtrl::Init() {
  AdapterList adapters;
  adapters.ScanIntoTable(m_setting.adapters);
  const panelsettings::RemoteSetting kept = panelsettings::readRemote();
  m_setting.selectedRow = 0;
  // If several rows share the kept description, the last one wins; an empty kept name leaves row
  // 0.
  for (std::size_t row = 0; row < m_setting.adapters.Count(); ++row)
    if (!kept.adapter.empty() && kept.adapter == m_setting.adapters.Row(row).description) m_setting.selectedRow = row;
  // A kept port of 0 counts as unset.
  m_setting.port = kept.port ? kept.port : remote::kDefaultPort;
  UpdateLocalAddressLabel();
  if (kept.serverRunning) StartServer();
  ShowServerState();
  return 1;
}

void CPPageRemoteCtrl::UpdateLocalAddressLabel() {
  if (const remote::AdapterRow* row = m_setting.Selected()) {
    Host().SetLabelText(kLocalIpLabel, remote::formatDottedQuad(row->address).c_str());
    Host().ShowLabel(kLocalIpLabel, 1);
  } else {
    Host().ShowLabel(kLocalIpLabel, 0);
  }
}

void CPPageRemoteCtrl::StartServer() {
  if (m_receiver.IsRunning()) return;
  if (FAILED(m_receiver.Start(m_setting.port))) m_receiver.Stop();  // releases what the failed start set up
}

void CPPageRemoteCtrl::StopServer() { m_receiver.Stop(); }

void CPPageRemoteCtrl::ShowServerState() {
  const bool running = m_receiver.IsRunning();
  Host().SetButtonCheck(kServerButton, running ? 1 : 0);
  if (!running) Host().ShowLabel(kRemoteIpLabel, 0);
}

void CPPageRemoteCtrl::Keep(bool serverWanted) const {
  panelsettings::RemoteSetting kept;
  if (const remote::AdapterRow* row = m_setting.Selected()) kept.adapter = row->description;
  kept.port = m_setting.port;
  kept.serverRunning = serverWanted;
  panelsettings::writeRemote(kept);
}

void CPPageRemoteCtrl::NetworkSetting() {
  CRmctNic dialog(Host().Window());
  dialog.m_setting = m_setting;
  if (dialog.DoModal() != IDOK) return;
  const uint16_t oldPort = m_setting.port;
  m_setting = dialog.m_setting;
  UpdateLocalAddressLabel();
  // The receiver is restarted only when it runs and the port changed. If the new port cannot be
  // bound it stays stopped, and Keep then records false.
  if (m_receiver.IsRunning() && m_setting.port != oldPort) {
    StopServer();
    StartServer();
  }
  ShowServerState();
  Keep(m_receiver.IsRunning());
}

void CPPageRemoteCtrl::ToggleServer() {
  // The button stays disabled while the receiver starts or stops, and is enabled again even when
  // the start failed.
  Host().EnableButton(kServerButton, 0);
  if (m_receiver.IsRunning()) {
    StopServer();
  } else {
    StartServer();
  }
  ShowServerState();
  Keep(m_receiver.IsRunning());
  Host().EnableButton(kServerButton, 1);
}

void CPPageRemoteCtrl::OnDatagram(const uint8_t* slot) {
  if (!slot) return;
  sockaddr_in from{};
  // from is zeroed, then at most kSlotAddressBytes are copied, so a shorter address area leaves
  // the tail zero; any family other than AF_INET is ignored.
  std::memcpy(&from, slot, sizeof from < remote::kSlotAddressBytes ? sizeof from : remote::kSlotAddressBytes);
  if (from.sin_family != AF_INET) return;
  Host().SetLabelText(kRemoteIpLabel, remote::formatDottedQuad(from.sin_addr.s_addr).c_str());
  Host().ShowLabel(kRemoteIpLabel, 1);
}
