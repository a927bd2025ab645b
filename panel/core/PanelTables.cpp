/*
 * Maps stored audio settings onto the control panel's button tables, converts between 0..100
 * volume sliders and decibel levels, and builds the upper-case USB identity patterns that device
 * names are searched for. Index lookups scan the parallel tables from the header in order and
 * return -1 for a value not listed. The ASIO "checked" functions first try the button that matches
 * the stored value. When that button is hidden, they fall back to a shared nearest-entry search
 * over the shown buttons. Matching is case-insensitive because both sides are upper-cased before a
 * substring search.
 */
#include "PanelTables.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include "DeviceTable.h"

namespace panel {

// Names are in the same order as kPanelRates, so the index from panelRateIndex selects the play
// button's name here.
const char* const kPlayRateButtons[kRateButtonCount] = {"BTN_P_384K", "BTN_P_352K", "BTN_P_192K",
                                                        "BTN_P_176K", "BTN_P_96K",  "BTN_P_88K",
                                                        "BTN_P_48K",  "BTN_P_44K",  "BTN_P_32K"};
const char* const kRecordRateButtons[kRateButtonCount] = {"BTN_R_384K", "BTN_R_352K", "BTN_R_192K",
                                                          "BTN_R_176K", "BTN_R_96K",  "BTN_R_88K",
                                                          "BTN_R_48K",  "BTN_R_44K",  "BTN_R_32K"};
const char* const kPlayBitButtons[kBitButtonCount] = {"BTN_P_32B", "BTN_P_24B", "BTN_P_16B"};
const char* const kRecordBitButtons[kBitButtonCount] = {"BTN_R_32B", "BTN_R_24B", "BTN_R_16B"};
// The ninth name pairs with the 100 ms entry; the 600 ms table entry has no name.
const char* const kAsioBufferButtons[kAsioBufferButtonCount] = {
    "BTN_ASIO_BFSZ_3MS",  "BTN_ASIO_BFSZ_5MS",  "BTN_ASIO_BFSZ_7MS",  "BTN_ASIO_BFSZ_10MS", "BTN_ASIO_BFSZ_15MS",
    "BTN_ASIO_BFSZ_20MS", "BTN_ASIO_BFSZ_30MS", "BTN_ASIO_BFSZ_50MS", "BTN_ASIO_BFSZ_100MS"};
const char* const kAsioWidthButtons[kAsioWidthCount] = {"BTN_ASIO_16B", "BTN_ASIO_24B", "BTN_ASIO_32B"};

int panelRateIndex(uint32_t rate) {
  for (int i = 0; i < kRateButtonCount; ++i)
    if (kPanelRates[i] == rate) return i;
  return -1;
}

int panelBitsIndex(uint32_t bits) {
  for (int i = 0; i < kBitButtonCount; ++i)
    if (kPanelBits[i] == bits) return i;
  return -1;
}

int asioBufferButtonIndex(uint32_t bufferSize) {
  for (int i = 0; i < kAsioBufferCount; ++i)
    if (bufferSize <= kAsioBufferMs[i] * 10) return i < kAsioBufferButtonCount ? i : -1;
  return -1;
}

namespace {
// The index of the shown entry nearest to value (the later, larger one on a tie), or -1.
int nearestShown(uint64_t value, const uint32_t* entries, int count, const bool* shown) {
  int best = -1;
  uint64_t bestDistance = 0;
  for (int i = 0; i < count; ++i) {
    if (!shown[i]) continue;
    // Distances are taken in 64 bits, with the smaller value subtracted from the larger, so the
    // unsigned difference never wraps.
    const uint64_t distance = value > entries[i] ? value - entries[i] : entries[i] - value;
    // Using <= lets a later entry at the same distance replace an earlier one, which is how ties
    // go to the longer buffer or the wider sample.
    if (best < 0 || distance <= bestDistance) best = i, bestDistance = distance;
  }
  return best;
}
}  // namespace

int asioCheckedBufferButton(uint32_t bufferSize, uint32_t shownButtons) {
  const int own = asioBufferButtonIndex(bufferSize);
  // For example, 10 (1 ms) gives own index 0, but the 3 ms bit is clear in
  // kAsioShownBufferButtons. The search then picks 5 ms at distance 40 and returns 1.
  if (own >= 0 && (shownButtons >> own & 1u)) return own;
  uint32_t tenths[kAsioBufferButtonCount];
  bool shown[kAsioBufferButtonCount];
  for (int i = 0; i < kAsioBufferButtonCount; ++i) {
    tenths[i] = kAsioBufferMs[i] * 10;
    shown[i] = (shownButtons >> i & 1u) != 0;
  }
  return nearestShown(bufferSize, tenths, kAsioBufferButtonCount, shown);
}

int asioCheckedWidthButton(uint32_t bitsPerSample, uint32_t supportedWidths) {
  int own = -1;
  bool shown[kAsioWidthCount];
  bool any = false;
  for (int i = 0; i < kAsioWidthCount; ++i) {
    if (kAsioWidths[i] == bitsPerSample) own = i;
    shown[i] = (supportedWidths & kAsioWidthMaskBits[i]) != 0;
    any = any || shown[i];
  }
  // An unlisted width returns -1 at once. When no width is supported, the own index is kept, since
  // no button is shown anyway.
  if (own < 0 || shown[own] || !any) return own;
  // For example, 24 bits with mask 2|8: 16 and 32 are both 8 away, and the tie picks 32, index 2.
  return nearestShown(bitsPerSample, kAsioWidths, kAsioWidthCount, shown);
}

float levelFromSlider(int value, float minLevel, float maxLevel) {
  // Value 0 gives maxLevel; 50 on -60..0 gives 0 - 60*50/100 = -30.
  return maxLevel - (maxLevel - minLevel) * static_cast<float>(value) / 100.0f;
}

int sliderFromLevel(float level, float minLevel, float maxLevel) {
  const float span = maxLevel - minLevel;
  // The negated test also catches a NaN span, besides zero and reversed ranges.
  if (!(span > 0.0f)) return 0;
  const float x = (maxLevel - level) * 100.0f / span;
  const float rest = x - 100.0f;
  // Huge and non-finite results are settled before the int cast, which is undefined out of range.
  // NaN compares false and gives 0.
  if (!std::isfinite(rest) || rest > 1e6f || rest < -1e6f) return rest > 0 ? 100 : 0;
  // Truncating a negative rest rounds x up: -0.3 dB on -60..0 gives x 0.5, rest -99.5, cast -99,
  // value 1.
  return 100 + static_cast<int>(rest);  // truncated toward zero
}

std::string upperCase(const std::string& text) {
  std::string out(text);
  // toupper gets the char as unsigned char, since a negative value other than EOF is undefined for
  // it.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string usbInterfacePattern(uint16_t vendorId, uint16_t productId) {
  char text[32];
  // The output is 21 characters plus the terminator, well within the 32-byte buffer.
  std::snprintf(text, sizeof text, "USB#VID_%04X&PID_%04X", vendorId, productId);
  return text;
}

std::string endpointPattern(uint16_t vendorId, uint16_t productId, uint16_t interfaceNumber) {
  char text[32];
  // Even a four-digit interface number gives 25 characters, which fits the 32-byte buffer.
  std::snprintf(text, sizeof text, "VID_%04X&PID_%04X&MI_%02X", vendorId, productId, interfaceNumber);
  return text;
}

bool containsIgnoringCase(const std::string& text, const std::string& pattern) {
  return upperCase(text).find(upperCase(pattern)) != std::string::npos;
}

FilterIdentity filterIdentity(const char* devicePath) {
  FilterIdentity id;
  if (!devicePath) return id;
  const tess::UsbIdentity usb = tess::parseUsbIdentity(devicePath);
  // The interface number must be present for the path to count, but only vendor and product are
  // kept.
  if (!usb.hasVendor || !usb.hasProduct || !usb.hasInterface) return id;
  id.ok = true;
  id.vendorId = usb.vendorId;
  id.productId = usb.productId;
  return id;
}

}  // namespace panel
