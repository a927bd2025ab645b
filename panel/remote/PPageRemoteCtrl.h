// CPPageRemoteCtrl: the remote-control page of the control panel. Shows the chosen adapter's
// address in "TXT_LOCAL_IP" and the last sender's in "TXT_REMOTE_IP", opens the
// network-setting dialog ("BTN_RMCT_NETWORK_SET") and toggles the UDP receiver
// ("BTN_RMCT_START_SVR", pressed exactly while the receiver runs). The adapter, the port and
// whether the server ran are kept in the panel's settings: a new page (the next start, or a
// rebuild after the device came back) takes them up and starts the server again.
#pragma once

#include <cstdint>

#include "AdapterTable.h"
#include "PPage.h"
#include "UdpReceiver.h"

class CPPageRemoteCtrl : public CPPage {
  DECLARE_DYNAMIC(CPPageRemoteCtrl)

 public:
  static constexpr char kLocalIpLabel[] = "TXT_LOCAL_IP";
  static constexpr char kRemoteIpLabel[] = "TXT_REMOTE_IP";
  static constexpr char kServerButton[] = "BTN_RMCT_START_SVR";
  static constexpr char kNetworkButton[] = "BTN_RMCT_NETWORK_SET";

  // host: the main dialog (not owned); its window receives the datagrams.
  explicit CPPageRemoteCtrl(CPageHost* host);
  ~CPPageRemoteCtrl() override;  // stops the receiver; the button is released

  // Scans the adapters, takes the kept setting (the kept adapter when present, else the first;
  // the kept port, else 5566), shows the address and starts the server when it ran. Returns 1.
  int Init() override;

  // "BTN_RMCT_NETWORK_SET": the dialog on a copy of the setting; OK takes it back and keeps
  // it (a running server moves to a new port).
  void NetworkSetting();
  // "BTN_RMCT_START_SVR": starts or stops the receiver and keeps the choice.
  void ToggleServer();
  // A datagram handed to the main window: its sender's address is shown.
  void OnDatagram(const uint8_t* slot);

  bool IsServerRunning() const { return m_receiver.IsRunning(); }
  const remote::NetworkSetting& Setting() const { return m_setting; }

 private:
  void UpdateLocalAddressLabel();
  void StartServer();
  void StopServer();
  void ShowServerState();  // the button's look and the remote address from the receiver
  void Keep(bool serverWanted) const;

  UdpReceiver m_receiver;
  remote::NetworkSetting m_setting;
};
