// The panel's vocabularies and rules: volume mapping, buffer buttons, device matching.
#include <gtest/gtest.h>

#include "PanelTables.h"

using namespace panel;

namespace {

// Round trips between sliders and levels on a -60..0 dB range. It includes the round-up of levels
// just below the maximum and a zero-width range.
TEST(PanelVolume, SliderAndLevelMapBothWays) {
  // A range of -60..0 dB as a USB volume unit reports it.
  EXPECT_FLOAT_EQ(levelFromSlider(0, -60.0f, 0.0f), 0.0f) << "value 0 is the loudest end";
  EXPECT_FLOAT_EQ(levelFromSlider(100, -60.0f, 0.0f), -60.0f);
  EXPECT_FLOAT_EQ(levelFromSlider(50, -60.0f, 0.0f), -30.0f);
  const struct {
    float level;
    int value;
  } cases[] = {
      {0.0f, 0}, {-60.0f, 100}, {-30.0f, 50}, {-0.3f, 1},  // less than 1/100 below the maximum shows as 1
      {-0.6f, 1}, {-0.61f, 2}, {-59.99f, 100},
  };
  // For -0.61, x is about 1.017 and rest -98.98 truncates to -98, giving 2; for -59.99, x is just
  // under 100 and rest truncates to 0, giving 100.
  for (const auto& c : cases) EXPECT_EQ(sliderFromLevel(c.level, -60.0f, 0.0f), c.value) << c.level;
  // Every tenth slider value survives levelFromSlider followed by sliderFromLevel unchanged.
  for (int v = 0; v <= 100; v += 10) EXPECT_EQ(sliderFromLevel(levelFromSlider(v, -60.0f, 0.0f), -60.0f, 0.0f), v);
  // A span of 0 fails the span > 0 test, so 0 comes back before any division.
  EXPECT_EQ(sliderFromLevel(-10.0f, 0.0f, 0.0f), 0) << "an empty range divides by nothing";
}

// Stored BufferSize values in tenths of a millisecond, at and just past each boundary. 30 stays on
// 3 ms and 31 moves to 5 ms. Values from 1001 up either reach the buttonless 600 ms entry or pass
// every entry, and both give -1.
TEST(PanelAsio, StoredBufferSizeShowsAtTheNextLongerButton) {
  const struct {
    uint32_t bufferSize;
    int index;
  } cases[] = {
      {0, 0}, {10, 0}, {30, 0}, {31, 1}, {100, 3}, {101, 4}, {1000, 8}, {1001, -1}, {6000, -1}, {6001, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(asioBufferButtonIndex(c.bufferSize), c.index) << c.bufferSize;
}

// The checked button under the window's shown mask and under custom masks, first for buffers, then
// for widths.
TEST(PanelAsio, StoredValueOfAHiddenButtonIsShownAtTheNearestShownOne) {
  // All nine buffer bits set, so the 3 ms button counts as shown too.
  const uint32_t all = (1u << kAsioBufferButtonCount) - 1;
  const struct {
    uint32_t bufferSize, shown;
    int index;
  } buffers[] = {
      {10, kAsioShownBufferButtons, 1},  // the default 1 ms: 5 ms, not the hidden 3 ms
      {30, kAsioShownBufferButtons, 1},   {0, kAsioShownBufferButtons, 1},
      {30, all, 0},                       {31, kAsioShownBufferButtons, 1},
      {100, kAsioShownBufferButtons, 3},  {1000, kAsioShownBufferButtons, 8},
      {1001, kAsioShownBufferButtons, 8},  // above 100 ms, up to 600 ms: the longest button
      {6000, kAsioShownBufferButtons, 8}, {0xFFFFFFFFu, kAsioShownBufferButtons, 8},
      {150, 0x1u | 0x100u, 0},             // 15 ms with only 3 and 100 ms shown
      {515, 0x1u | 0x100u, 8},             // exactly between 3 and 100 ms: the longer
      {10, 0, -1},
  };
  // With only 3 and 100 ms shown, 150 is 120 from 30 and 850 from 1000, giving index 0. 515 is 485
  // from each, and the tie goes to index 8.
  for (const auto& c : buffers)
    EXPECT_EQ(asioCheckedBufferButton(c.bufferSize, c.shown), c.index) << c.bufferSize << " shown " << c.shown;

  // Masks use bits 2, 4 and 8 for 16, 24 and 32 bits. 24 with 14 (all three) keeps its own index
  // 1, while 20 and 0 bits are not in the table and give -1.
  const struct {
    uint32_t bits, mask;
    int index;
  } widths[] = {
      {32, 2, 0},       // the default: 32 bits stored, only 16 supported
      {32, 2 | 4, 1},   {16, 8, 2},  {16, 4 | 8, 1}, {24, 2 | 8, 2},  // a tie: the wider
      {24, 4, 1},       {24, 14, 1}, {32, 0, 2},  // nothing supported: its own, all hidden
      {20, 14, -1},     {0, 2, -1},
  };
  for (const auto& c : widths) EXPECT_EQ(asioCheckedWidthButton(c.bits, c.mask), c.index) << c.bits << " mask " << c.mask;
}

// Rate and width lookups, their default indices, and the button names at given indices.
TEST(PanelTables, RateAndWidthIndices) {
  EXPECT_EQ(panelRateIndex(384000), 0);
  EXPECT_EQ(panelRateIndex(44100), kDefaultRateIndex);
  EXPECT_EQ(panelRateIndex(22050), -1);
  EXPECT_EQ(panelBitsIndex(16), kDefaultBitsIndex);
  EXPECT_EQ(panelBitsIndex(20), -1);
  // Index 4 is 96000 Hz in kPanelRates, so its play name ends in 96K.
  EXPECT_STREQ(kPlayRateButtons[4], "BTN_P_96K");
  EXPECT_STREQ(kRecordBitButtons[1], "BTN_R_24B");
}

// The header's patterns and filter-path parsing against sample paths written in lower case.
TEST(PanelDeviceMatch, InterfaceNamesEndpointStringsAndFilterPaths) {
  EXPECT_EQ(usbInterfacePattern(0x1209, 0x0007), "USB#VID_1209&PID_0007");
  EXPECT_EQ(endpointPattern(0x1209, 0x0008, 1), "VID_1209&PID_0008&MI_01");
  // The upper-case pattern is found inside a lower-case interface path because both sides are
  // upper-cased first.
  EXPECT_TRUE(containsIgnoringCase("\\\\?\\usb#vid_1209&pid_0007#5&1a&0&1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
                                   usbInterfacePattern(0x1209, 0x0007)));
  EXPECT_TRUE(containsIgnoringCase("{1}.USB\\vid_1209&pid_0007&mi_01\\6&2f&0&0001", endpointPattern(0x1209, 7, 1)))
      << "lower-case instance strings match";
  // A different MI_ number is enough to fail the endpoint match.
  EXPECT_FALSE(containsIgnoringCase("{1}.USB\\VID_1209&PID_0007&MI_02\\6", endpointPattern(0x1209, 7, 1)));
  // A path with vendor, product and interface gives back vendor and product as numbers.
  FilterIdentity id = filterIdentity("\\\\?\\usb#vid_1209&pid_0008&mi_01#6&2f#{6994ad04-93ef-11d0-a3cc-00a0c9223196}");
  EXPECT_TRUE(id.ok);
  EXPECT_EQ(id.vendorId, 0x1209);
  EXPECT_EQ(id.productId, 0x0008);
  // The interface part is required even though its number is not kept.
  EXPECT_FALSE(filterIdentity("\\\\?\\usb#vid_1209&pid_0008#6&2f").ok) << "no MI_";
  // A path without VID_ and PID_ is rejected.
  EXPECT_FALSE(filterIdentity("\\\\?\\hdaudio#func_01&ven_10ec").ok);
  // A null path returns the default, not-ok identity.
  EXPECT_FALSE(filterIdentity(nullptr).ok);
}

}  // namespace
