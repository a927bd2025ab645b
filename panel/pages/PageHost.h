// CPageHost: everything a page may ask of the main dialog and tell it. Pages act on the
// dialog's skin elements by name, read the device's facts, report the formats they show, and
// parent their own dialogs on the host's window; nothing else of the dialog is theirs.
// CSkinPageHost serves the skin part from a skin dialog; the device part answers "nothing".
#pragma once

#include <windows.h>

#include <cstdint>

class CAudioDeviceManager;
class CSkinDialog;
class CWnd;

// What the kernel-streaming probe found the device takes: bit i = entry i of the button tables.
struct DeviceMasks {
  uint32_t playRates = 0, playBits = 0, recordRates = 0, recordBits = 0;
};

class CPageHost {
 public:
  virtual ~CPageHost() = default;

  // The skin, by element name (an unknown name changes nothing; getters then return 0).
  virtual void ShowButton(const char* name, int show) = 0;
  virtual void EnableButton(const char* name, int enable) = 0;
  virtual void SetButtonCheck(const char* name, int checked) = 0;
  virtual int ButtonCheck(const char* name) = 0;
  virtual void ShowLabel(const char* name, int show) = 0;
  virtual void SetLabelText(const char* name, const char* text) = 0;
  virtual void SetLabelColour(const char* name, uint32_t colour) = 0;  // 0x00BBGGRR
  virtual void SetLabelTooltip(const char* name, const char* text) = 0;
  virtual void SetSliderPos(const char* name, int value) = 0;

  // The window that receives the pages' messages and parents their dialogs.
  virtual CWnd* Window() = 0;

  // The device.
  virtual CAudioDeviceManager* Manager() = 0;
  virtual DeviceMasks Masks() = 0;
  // The format a page shows (and believes the endpoint has), so that the poll can tell an
  // outside change from the page's own. play: the playback endpoint, else the capture ones.
  virtual void FormatShown(bool play, uint32_t rate, uint16_t bits) = 0;
  virtual void CaptureEndpointsShown(int count) = 0;
};

class CSkinPageHost : public CPageHost {
 public:
  explicit CSkinPageHost(CSkinDialog& dialog) : m_dialog(dialog) {}

  void ShowButton(const char* name, int show) override;
  void EnableButton(const char* name, int enable) override;
  void SetButtonCheck(const char* name, int checked) override;
  int ButtonCheck(const char* name) override;
  void ShowLabel(const char* name, int show) override;
  void SetLabelText(const char* name, const char* text) override;
  void SetLabelColour(const char* name, uint32_t colour) override;
  void SetLabelTooltip(const char* name, const char* text) override;
  void SetSliderPos(const char* name, int value) override;
  CWnd* Window() override;

  CAudioDeviceManager* Manager() override { return nullptr; }
  DeviceMasks Masks() override { return {}; }
  void FormatShown(bool, uint32_t, uint16_t) override {}
  void CaptureEndpointsShown(int) override {}

 private:
  CSkinDialog& m_dialog;
};
