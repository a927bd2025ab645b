/*
 * Implements the network-setting dialog over its own copy m_setting. OnInitDialog binds the
 * controls, fills the combo box from the adapter table, selects the stored row and shows its
 * address and the port. OnCommand routes selection changes, Refresh and Notify to handlers that
 * edit the copy and redraw the address through ShowSelectedAddress. OnOK reads the port from the
 * edit before ending with IDOK; the page takes the copy only for IDOK, so on any other end its
 * changes are dropped.
 */
#include "RmctNic.h"

#include <commctrl.h>

#include <cstdio>

#include "NotifyBroadcast.h"

IMPLEMENT_DYNAMIC(CRmctNic, CDialog)

namespace {
// The subnet assumed for the loopback address shown when no adapter is chosen.
remote::NetAddress loopbackMask() { return remote::fromOctets(255, 0, 0, 0); }
}  // namespace

CRmctNic::CRmctNic(CWnd* parent) : CDialog(IDD_RMCT_NIC, parent) {
  // The template holds an IP-address control; its class must be registered first.
  INITCOMMONCONTROLSEX classes{sizeof classes, ICC_INTERNET_CLASSES | ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&classes);
}

BOOL CRmctNic::OnInitDialog() {
  if (!m_adapterBox.SubclassDlgItem(IDC_RMCT_ADAPTERS, this) ||
      !m_addressCtrl.SubclassDlgItem(IDC_RMCT_LOCAL_IP, this) || !m_portEdit.SubclassDlgItem(IDC_RMCT_PORT, this) ||
      !m_notifyButton.SubclassDlgItem(IDC_RMCT_NOTIFY, this)) {
    // DoModal then returns -1, which the page handles like Cancel because it accepts only IDOK.
    EndDialog(-1);
    return FALSE;
  }
  for (std::size_t row = 0; row < m_setting.adapters.Count(); ++row)
    m_adapterBox.InsertString(static_cast<int>(row), m_setting.adapters.Row(row).description);
  // A selectedRow past the end leaves the box without a selection instead of pointing at a missing
  // row.
  if (m_setting.selectedRow < static_cast<std::size_t>(m_adapterBox.GetCount()))
    m_adapterBox.SetCurSel(static_cast<int>(m_setting.selectedRow));
  ShowSelectedAddress();
  // The address follows the chosen adapter; it is shown, not typed.
  m_addressCtrl.EnableWindow(false);
  CenterOverOwner();
  char port[8];
  std::snprintf(port, sizeof port, "%d", static_cast<int>(m_setting.port));
  m_portEdit.SetWindowText(port);
  return TRUE;
}

void CRmctNic::CenterOverOwner() {
  HWND owner = ::GetWindow(m_hWnd, GW_OWNER);
  RECT over{}, own{}, work{};
  if (!owner || !::GetWindowRect(owner, &over) || !::GetWindowRect(m_hWnd, &own)) return;
  const int w = own.right - own.left, h = own.bottom - own.top;
  // Example: an owner 800 wide at x 100 and a dialog 300 wide give x = 100 + (800 - 300) / 2 =
  // 350.
  int x = over.left + (over.right - over.left - w) / 2;
  int y = over.top + (over.bottom - over.top - h) / 2;
  // Whole on the owner's monitor.
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (::GetMonitorInfoA(::MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST), &monitor)) {
    work = monitor.rcWork;
    // Right and bottom are clamped before left and top, so a dialog larger than the work area ends
    // flush with its top-left corner.
    if (x + w > work.right) x = work.right - w;
    if (y + h > work.bottom) y = work.bottom - h;
    if (x < work.left) x = work.left;
    if (y < work.top) y = work.top;
  }
  ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CRmctNic::ShowSelectedAddress() {
  // With an empty box the loopback address is shown, even if m_setting still names a row. The IP
  // control takes host order, so the stored address is converted first.
  const remote::AdapterRow* row = m_adapterBox.GetCount() > 0 ? m_setting.Selected() : nullptr;
  m_addressCtrl.SetAddress(remote::toHostOrder(row ? row->address : remote::loopbackAddress()));
}

void CRmctNic::ScanAdapters() {
  m_adapterBox.ResetContent();
  // The row goes back to 0 and the box is emptied before the scan. The callback then adds each row
  // as it is scanned, so repeated Refresh clicks never list an adapter twice.
  m_setting.selectedRow = 0;
  m_adapterList.ScanIntoTable(m_setting.adapters, [this](std::size_t row) {
    m_adapterBox.InsertString(static_cast<int>(row), m_setting.adapters.Row(row).description);
  });
  if (m_adapterBox.GetCount() > 0) m_adapterBox.SetCurSel(0);
  ShowSelectedAddress();
}

void CRmctNic::OnSelectionChange() {
  const int selection = m_adapterBox.GetCurSel();
  // GetCurSel gives -1 with no selection, and the previous row is then kept.
  if (selection >= 0) m_setting.selectedRow = static_cast<std::size_t>(selection);
  ShowSelectedAddress();
}

uint16_t CRmctNic::PortFromEdit() {
  const std::optional<uint16_t> port = remote::parsePort(m_portEdit.GetWindowText());
  // Unparsable text falls back to the current port, so OK never stores an invalid value.
  return port ? *port : m_setting.port;
}

void CRmctNic::OnNotifyRemoteController() {
  m_notifyButton.EnableWindow(false);
  const remote::AdapterRow* row = m_setting.Selected();
  // A failed broadcast is silent: the controller simply hears nothing.
  SendNotifyBroadcast(row ? row->mask : loopbackMask(), row ? row->address : remote::loopbackAddress(), PortFromEdit(),
                      kNotifyText, kNotifyLength);
  m_notifyButton.EnableWindow(true);
}

void CRmctNic::OnOK() {
  m_setting.port = PortFromEdit();
  EndDialog(IDOK);
}

BOOL CRmctNic::OnCommand(WPARAM wParam, LPARAM lParam) {
  switch (LOWORD(wParam)) {
    case IDC_RMCT_ADAPTERS:
      // Other combo notifications return FALSE so they are not reported as handled.
      if (HIWORD(wParam) != CBN_SELCHANGE) return FALSE;
      OnSelectionChange();
      return TRUE;
    case IDC_RMCT_REFRESH:
      if (HIWORD(wParam) != BN_CLICKED) return FALSE;
      ScanAdapters();
      return TRUE;
    case IDC_RMCT_NOTIFY:
      if (HIWORD(wParam) != BN_CLICKED) return FALSE;
      OnNotifyRemoteController();
      return TRUE;
    default:
      return CDialog::OnCommand(wParam, lParam);
  }
}
