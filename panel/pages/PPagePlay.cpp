/*
 * Two pages, playback and record, share helpers that work on one direction's rate and width button
 * groups. A format is read from the endpoint through the manager, shown as checked buttons and
 * reported with FormatShown. Applying reads the checked buttons back and writes them, and if the
 * write fails the endpoint's real format is shown again. Volume sliders convert through the range
 * last read from the endpoint. Every manager call is skipped when the host has no manager.
 */
#include "PPagePlay.h"

#include <cstring>

#include "AudioDeviceManager.h"
#include "EndpointKeys.h"
#include "PanelTables.h"

IMPLEMENT_DYNAMIC(CPPagePlay, CPPage)
IMPLEMENT_DYNAMIC(CPPageRecord, CPPage)

namespace {

// The rate and width button names of one direction; index i matches bit i of the masks and entry i
// of kPanelRates and kPanelBits.
struct ButtonGroups {
  const char* const* rates;
  const char* const* bits;
};
const ButtonGroups kPlayButtons{panel::kPlayRateButtons, panel::kPlayBitButtons};
const ButtonGroups kRecordButtons{panel::kRecordRateButtons, panel::kRecordBitButtons};

void showSupported(CPageHost& d, const ButtonGroups& g, uint32_t rateMask, uint32_t bitsMask) {
  // Bit i shows button i; for example a rate mask of 0b101 shows buttons 0 and 2 and hides the
  // rest.
  for (int i = 0; i < panel::kRateButtonCount; ++i) d.ShowButton(g.rates[i], (rateMask >> i) & 1u);
  for (int i = 0; i < panel::kBitButtonCount; ++i) d.ShowButton(g.bits[i], (bitsMask >> i) & 1u);
}

// The button of the format's rate and of its width checked, the others not.
void checkFormat(CPageHost& d, const ButtonGroups& g, uint32_t rate, uint32_t bits) {
  const int rateIndex = panel::panelRateIndex(rate);
  const int bitsIndex = panel::panelBitsIndex(bits);
  for (int i = 0; i < panel::kRateButtonCount; ++i) d.SetButtonCheck(g.rates[i], i == rateIndex);
  for (int i = 0; i < panel::kBitButtonCount; ++i) d.SetButtonCheck(g.bits[i], i == bitsIndex);
}

// The format the buttons show: the first checked of each group, else 44100 Hz and 16 bits.
void checkedFormat(CPageHost& d, const ButtonGroups& g, uint32_t* rate, uint16_t* bits) {
  int rateIndex = panel::kDefaultRateIndex, bitsIndex = panel::kDefaultBitsIndex;
  // Walking down from the last button leaves the lowest checked index; with none checked, the
  // defaults stay.
  for (int i = panel::kRateButtonCount - 1; i >= 0; --i)
    if (d.ButtonCheck(g.rates[i])) rateIndex = i;
  for (int i = panel::kBitButtonCount - 1; i >= 0; --i)
    if (d.ButtonCheck(g.bits[i])) bitsIndex = i;
  *rate = panel::kPanelRates[rateIndex];
  *bits = panel::kPanelBits[bitsIndex];
}

bool isLeft(const char* slider) {
  // A null or any other slider name counts as the right channel.
  return slider && (std::strcmp(slider, "SLDR_P_VOL_L") == 0 || std::strcmp(slider, "SLDR_R_VOL_L") == 0);
}

}  // namespace

// Playback --------------------------------------------------------------------------------------

int CPPagePlay::Init() {
  // The format is checked before ShowSupported hides what the device lacks, and RefreshVolume
  // loads the level range that slider moves use.
  ShowFormat();
  ShowSupported();
  RefreshVolume();
  BOOL mute = FALSE;
  // When the mute state cannot be read, the button keeps its state.
  if (Host().Manager() && SUCCEEDED(Host().Manager()->GetPlaybackMute(&mute)))
    Host().SetButtonCheck("BTN_P_MUTE", mute ? 1 : 0);
  return 1;
}

void CPPagePlay::ShowSupported() {
  const DeviceMasks masks = Host().Masks();
  showSupported(Host(), kPlayButtons, masks.playRates, masks.playBits);
}

void CPPagePlay::ShowFormat() {
  CAudioDeviceManager* manager = Host().Manager();
  EndpointFormat format;
  if (!manager || FAILED(manager->GetPlaybackFormat(&format))) return;
  Host().FormatShown(true, format.rate, format.bits);
  checkFormat(Host(), kPlayButtons, format.rate, format.bits);
}

void CPPagePlay::ApplyFormat() {
  CAudioDeviceManager* manager = Host().Manager();
  uint32_t rate = 0;
  uint16_t bits = 0;
  checkedFormat(Host(), kPlayButtons, &rate, &bits);
  if (!manager || FAILED(manager->SetPlaybackFormat(rate, bits))) {
    ShowFormat();  // the endpoint kept its format: the buttons show that one again
    return;
  }
  // Remembered, so that the next poll does not take the page's own change for an outside one.
  Host().FormatShown(true, rate, bits);
}

void CPPagePlay::ApplyVolume(const char* slider, int value) {
  // Uses the range from the last successful RefreshVolume; before one, both bounds are 0.
  const float level = panel::levelFromSlider(value, m_minLevel, m_maxLevel);
  (isLeft(slider) ? m_leftLevel : m_rightLevel) = level;
  // Only the moved channel changes; the other is sent with its remembered level.
  if (CAudioDeviceManager* manager = Host().Manager()) manager->SetPlaybackLevels(m_leftLevel, m_rightLevel);
}

void CPPagePlay::RefreshVolume() {
  CAudioDeviceManager* manager = Host().Manager();
  ChannelLevels levels;
  // An unread result leaves the remembered levels, range and sliders untouched.
  if (!manager || FAILED(manager->GetPlaybackLevels(&levels)) || !levels.read) return;
  m_leftLevel = levels.left;
  m_rightLevel = levels.right;
  m_minLevel = levels.minLevel;
  m_maxLevel = levels.maxLevel;
  Host().SetSliderPos("SLDR_P_VOL_L", panel::sliderFromLevel(m_leftLevel, m_minLevel, m_maxLevel));
  Host().SetSliderPos("SLDR_P_VOL_R", panel::sliderFromLevel(m_rightLevel, m_minLevel, m_maxLevel));
}

void CPPagePlay::ApplyMute() {
  if (CAudioDeviceManager* manager = Host().Manager())
    manager->SetPlaybackMute(Host().ButtonCheck("BTN_P_MUTE") ? TRUE : FALSE);
}

// Record ----------------------------------------------------------------------------------------

int CPPageRecord::Init() {
  CAudioDeviceManager* manager = Host().Manager();
  m_captureCount = manager ? manager->CaptureCount() : 0;
  // Capped so every index stays within m_jackSubtypes; ten endpoints count as 8.
  if (m_captureCount > kMaxCapture) m_captureCount = kMaxCapture;
  Host().CaptureEndpointsShown(m_captureCount);
  // Chosen before the volume and mute reads, which address m_volumeEndpoint.
  ChooseVolumeEndpoint();
  ShowFormat(0);
  ShowSupported();
  RefreshVolume();
  RefreshMute();
  return 1;
}

void CPPageRecord::ChooseVolumeEndpoint() {
  CAudioDeviceManager* manager = Host().Manager();
  // Endpoint 0 stays chosen when no line connector is found. Example: line connectors at 1 and 2:
  // i=2 picks 2, then i=1 picks 1.
  m_volumeEndpoint = 0;
  // From the last down, so that the lowest-indexed line input wins.
  for (int i = m_captureCount - 1; i >= 0; --i) {
    m_jackSubtypes[i] = manager ? manager->CaptureJackSubtype(i) : GUID{};
    if (IsEqualGUID(m_jackSubtypes[i], endpoint::kNodeLineConnector)) m_volumeEndpoint = i;
  }
}

void CPPageRecord::ShowSupported() {
  const DeviceMasks masks = Host().Masks();
  showSupported(Host(), kRecordButtons, masks.recordRates, masks.recordBits);
}

bool CPPageRecord::ReadAndShow(int index) {
  CAudioDeviceManager* manager = Host().Manager();
  EndpointFormat format;
  if (!manager || FAILED(manager->GetCaptureFormat(index, &format))) return false;
  Host().FormatShown(false, format.rate, format.bits);
  checkFormat(Host(), kRecordButtons, format.rate, format.bits);
  return true;
}

void CPPageRecord::ShowFormat(int index) {
  // Every capture endpoint of the device takes the format read from this one; a format that
  // could not be read is written nowhere.
  if (ReadAndShow(index)) ApplyFormat();
}

void CPPageRecord::ApplyFormat() {
  CAudioDeviceManager* manager = Host().Manager();
  if (!manager) return;
  uint32_t rate = 0;
  uint16_t bits = 0;
  checkedFormat(Host(), kRecordButtons, &rate, &bits);
  bool all = true;
  // The &= runs every write even after one fails; all is true only when each endpoint took the
  // format.
  for (int i = 0; i < m_captureCount; ++i) all &= SUCCEEDED(manager->SetCaptureFormat(i, rate, bits));
  if (all) {
    Host().FormatShown(false, rate, bits);
  } else {
    ReadAndShow(0);  // what the first endpoint really has, not what was clicked
  }
}

void CPPageRecord::ApplyVolume(const char* slider, int value) {
  const float level = panel::levelFromSlider(value, m_minLevel, m_maxLevel);
  (isLeft(slider) ? m_leftLevel : m_rightLevel) = level;
  if (CAudioDeviceManager* manager = Host().Manager())
    manager->SetCaptureLevels(m_volumeEndpoint, m_leftLevel, m_rightLevel);
}

void CPPageRecord::RefreshVolume() {
  CAudioDeviceManager* manager = Host().Manager();
  ChannelLevels levels;
  if (!manager || FAILED(manager->GetCaptureLevels(m_volumeEndpoint, &levels)) || !levels.read) return;
  m_leftLevel = levels.left;
  m_rightLevel = levels.right;
  m_minLevel = levels.minLevel;
  m_maxLevel = levels.maxLevel;
  Host().SetSliderPos("SLDR_R_VOL_L", panel::sliderFromLevel(m_leftLevel, m_minLevel, m_maxLevel));
  Host().SetSliderPos("SLDR_R_VOL_R", panel::sliderFromLevel(m_rightLevel, m_minLevel, m_maxLevel));
}

void CPPageRecord::ApplyMute() {
  if (CAudioDeviceManager* manager = Host().Manager())
    manager->SetCaptureMute(m_volumeEndpoint, Host().ButtonCheck("BTN_R_MUTE") ? TRUE : FALSE);
}

void CPPageRecord::RefreshMute() {
  CAudioDeviceManager* manager = Host().Manager();
  BOOL mute = FALSE;
  // When the mute state cannot be read, the button keeps its state.
  if (manager && SUCCEEDED(manager->GetCaptureMute(m_volumeEndpoint, &mute)))
    Host().SetButtonCheck("BTN_R_MUTE", mute ? 1 : 0);
}
