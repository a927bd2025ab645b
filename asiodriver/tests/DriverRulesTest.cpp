// The driver object's pure rules: buffer sizes, width and rate choice, names, `future`.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "DriverRules.h"

using namespace tess;
using namespace tess::drv;

// The expected sizes trace as 2 ms, 0.6 s and 10 ms of frames with a granularity of 1. At 44100
// that gives 88.2 → 88, 26460 and 441.
TEST(DriverRules, BufferSizesFollowTheRate) {
  struct Case {
    uint32_t rate;
    BufferSizes expected;
  } cases[] = {
      {44100, {88, 26460, 441, 1}},
      {48000, {96, 28800, 480, 1}},
      {384000, {768, 230400, 3840, 1}},
      {32000, {64, 19200, 320, 1}},
  };
  for (const Case& c : cases) {
    // For PCM the first two arguments are the same rate; only DSD passes a carrier that differs
    // from the host's rate.
    BufferSizes s = bufferSizes(c.rate, c.rate, kDefaultDuration);
    EXPECT_EQ(s.minSize, c.expected.minSize) << c.rate;
    EXPECT_EQ(s.maxSize, c.expected.maxSize) << c.rate;
    EXPECT_EQ(s.preferred, c.expected.preferred) << c.rate;
    EXPECT_EQ(s.granularity, c.expected.granularity) << c.rate;
  }
  // Durations are in 100-ns units. 50000 × 100 ns at 44100 gives 220.5 frames, and the fraction is
  // dropped.
  EXPECT_EQ(bufferSizes(44100, 44100, 50000).preferred, 220);  // 5 ms
  EXPECT_EQ(bufferSizes(48000, 48000, 10000).preferred, 96);    // 1 ms: no shorter than min
  // 1 s would be 48000 frames, which is clamped down to the 28800 maximum.
  EXPECT_EQ(bufferSizes(48000, 48000, 10000000).preferred, 28800);  // 1 s: no longer than max
}

// At DSD rates the minimum, preferred and granularity are one fixed block, and the maximum is ten
// blocks, whatever the carrier passed.
TEST(DriverRules, DsdRatesHaveFixedBufferSizes) {
  struct Case {
    uint32_t dsd, carrier;
    BufferSizes expected;
  } cases[] = {
      {kDsd64, 88200, {28224, 282240, 28224, 28224}},
      {kDsd128, 176400, {56448, 564480, 56448, 56448}},
      {kDsd256, 352800, {112896, 1128960, 112896, 112896}},
  };
  for (const Case& c : cases) {
    BufferSizes s = bufferSizes(c.carrier, c.dsd, kDefaultDuration);
    // memcmp compares the whole struct byte for byte, padding included, so every field is checked
    // in one step.
    EXPECT_EQ(std::memcmp(&s, &c.expected, sizeof s), 0) << c.dsd;
  }
}

TEST(DriverRules, FramesOfDurationDoNotOverflow) {
  // The product of rate and duration is far beyond 32 bits, so the result saturates at INT32_MAX
  // rather than wrapping.
  EXPECT_EQ(framesOfDuration(384000, UINT64_MAX / 384000), INT32_MAX);
  EXPECT_EQ(framesOfDuration(0, kDefaultDuration), 0);
}

// Bits 0 to 3 of the mask stand for 8, 16, 24 and 32 bits. A requested width whose bit is set is
// kept; otherwise the widest set width wins. So 20 with 0xE gives 32, and 0 with 0x6 gives 24.
TEST(DriverRules, WidthChoice) {
  EXPECT_EQ(chooseWidth(24, 0xE), 24u);
  EXPECT_EQ(chooseWidth(24, 0xA), 32u);  // 24 not supported: the widest
  EXPECT_EQ(chooseWidth(0, 0x6), 24u);
  EXPECT_EQ(chooseWidth(20, 0xE), 32u);
  EXPECT_EQ(chooseWidth(32, 0x2), 16u);
  EXPECT_EQ(widestWidth(0x1), 8u);
  EXPECT_EQ(widestWidth(0x0), 0u);
  // Bits above bit 3 count for nothing, so 0xF0 yields 0.
  EXPECT_EQ(widestWidth(0xF0), 0u);
}

// A rate index counts only when both render and capture hold it. An empty table chooses 0 and
// yields an empty mask.
TEST(DriverRules, RateChoiceNeedsBothDirections) {
  RateValidity v{};
  EXPECT_EQ(choosePcmRate(44100, v), 0u);
  EXPECT_EQ(supportedRatesMask(v), 0u);
  for (int i = 1; i < kRateCount; ++i) v.render[i] = true;  // render from 44100
  for (int i = 0; i < 6; ++i) v.capture[i] = true;         // capture up to 176400
  EXPECT_EQ(choosePcmRate(96000, v), 96000u);
  // Render holds indices 1 and up, capture 0 to 5, so the common indices are 1 to 5, which is mask
  // 0x3E. A rate outside them, or unknown, falls back to index 1.
  EXPECT_EQ(choosePcmRate(384000, v), 44100u);  // capture lacks it: first common rate
  EXPECT_EQ(choosePcmRate(32000, v), 44100u);
  EXPECT_EQ(choosePcmRate(12345, v), 44100u);
  EXPECT_EQ(supportedRatesMask(v), 0x3Eu);
}

// Only whole, positive, finite values within range are taken. Fractions, negatives, zero, overflow
// and NaN all give 0.
TEST(DriverRules, RatesFromTheHost) {
  EXPECT_EQ(rateFromAsio(44100.0), 44100u);
  EXPECT_EQ(rateFromAsio(11289600.0), 11289600u);
  EXPECT_EQ(rateFromAsio(44100.5), 0u);
  EXPECT_EQ(rateFromAsio(-48000.0), 0u);
  EXPECT_EQ(rateFromAsio(0.0), 0u);
  EXPECT_EQ(rateFromAsio(1e300), 0u);
  EXPECT_EQ(rateFromAsio(std::nan("")), 0u);
}

// The name is the device name, then _O or _I, then L for even channels and R for odd ones, so
// channel 5 is R.
TEST(DriverRules, ChannelNames) {
  char name[32];
  channelName(name, "Tessaline USB 2", false, 0);
  EXPECT_STREQ(name, "Tessaline USB 2_O_L");
  channelName(name, "Tessaline USB 2", false, 1);
  EXPECT_STREQ(name, "Tessaline USB 2_O_R");
  channelName(name, "Tessaline USB 2", true, 5);
  EXPECT_STREQ(name, "Tessaline USB 2_I_R");
  std::string longName(100, 'x');
  channelName(name, longName.c_str(), true, 0);
  // The 100-character name is cut to fit the 32-byte buffer: 31 characters plus the terminator.
  EXPECT_EQ(std::strlen(name), 31u);
}

TEST(DriverRules, FutureSelectors) {
  FutureState state;
  const FeatureFlags& f = kOfferedFeatures;
  EXPECT_EQ(futureSelector(kAsioEnableTimeCodeRead, nullptr, f, state), ASE_NotPresent);
  EXPECT_EQ(futureSelector(kAsioDisableTimeCodeRead, nullptr, f, state), ASE_NotPresent);
  // Every selector from kAsioSetInputMonitor through kAsioGetOutputMeter is refused as not
  // present.
  for (int32_t s = kAsioSetInputMonitor; s <= kAsioGetOutputMeter; ++s)
    EXPECT_EQ(futureSelector(s, nullptr, f, state), ASE_NotPresent) << s;
  EXPECT_EQ(futureSelector(kAsioCanInputMonitor, nullptr, f, state), ASE_NotPresent);
  EXPECT_EQ(futureSelector(kAsioCanTimeInfo, nullptr, f, state), ASE_SUCCESS);
  for (int32_t s = kAsioCanTimeCode; s <= kAsioCanOutputMeter; ++s)
    EXPECT_EQ(futureSelector(s, nullptr, f, state), ASE_NotPresent) << s;
  EXPECT_EQ(futureSelector(kAsioCanDoIoFormat, nullptr, f, state), ASE_SUCCESS);
  // An unknown selector is an invalid parameter, not an absent feature.
  EXPECT_EQ(futureSelector(12345, nullptr, f, state), ASE_InvalidParameter);

  // Time code is granted only through the feature flags, and enabling its reading is recorded in
  // the state.
  FeatureFlags withTimeCode = f;
  withTimeCode.canTimeCode = true;
  EXPECT_EQ(futureSelector(kAsioEnableTimeCodeRead, nullptr, withTimeCode, state), ASE_SUCCESS);
  EXPECT_TRUE(state.timeCodeRead);
  EXPECT_EQ(futureSelector(kAsioCanTimeCode, nullptr, withTimeCode, state), ASE_SUCCESS);
}

TEST(DriverRules, IoFormatSelectors) {
  FutureState state;
  ASIOIoFormat io{};
  io.FormatType = kASIODSDFormat;
  EXPECT_EQ(futureSelector(kAsioSetIoFormat, &io, kOfferedFeatures, state), ASE_SUCCESS);
  io.FormatType = 77;
  EXPECT_EQ(futureSelector(kAsioGetIoFormat, &io, kOfferedFeatures, state), ASE_SUCCESS);
  EXPECT_EQ(io.FormatType, kASIODSDFormat);
  io.FormatType = 2;
  // An unsupported format is refused. The caller's FormatType is set to -1, and the stored DSD
  // format stays.
  EXPECT_EQ(futureSelector(kAsioSetIoFormat, &io, kOfferedFeatures, state), ASE_NotPresent);
  EXPECT_EQ(io.FormatType, -1);
  EXPECT_EQ(state.ioFormat, kASIODSDFormat);
  EXPECT_EQ(futureSelector(kAsioSetIoFormat, nullptr, kOfferedFeatures, state), ASE_InvalidParameter);
  EXPECT_EQ(futureSelector(kAsioGetIoFormat, nullptr, kOfferedFeatures, state), ASE_InvalidParameter);
}

// Matching ignores case and needs vendor 1209, product 7 or 8, an MI_ marker and four hex digits
// each. Empty and null paths fail.
TEST(DriverRules, DevicePaths) {
  struct Case {
    const char* path;
    bool match;
    uint16_t pid;
  } cases[] = {
      {"\\\\?\\usb#vid_1209&pid_0007&mi_01#7&1&0#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\global", true, 7},
      {"\\\\?\\USB#VID_1209&PID_0008&MI_01#x", true, 8},
      {"\\\\?\\USB#VID_1209&PID_0007#x", false, 0},     // no interface marker
      {"\\\\?\\USB#VID_1209&PID_0009&MI_01#x", false, 0},  // another product
      {"\\\\?\\USB#VID_046D&PID_0007&MI_01#x", false, 0},  // another vendor
      {"\\\\?\\USB#VID_12&PID_0007&MI_01", false, 0},      // too few digits
      {"", false, 0},
      {nullptr, false, 0},
  };
  for (const Case& c : cases) {
    uint16_t vid = 0, pid = 0;
    EXPECT_EQ(matchDevicePath(c.path, vid, pid), c.match) << (c.path ? c.path : "null");
    if (c.match) {
      EXPECT_EQ(vid, 0x1209);
      EXPECT_EQ(pid, c.pid);
    }
  }
  // The identifiers start after character 300, beyond the part of the path that is examined, so
  // they are never seen.
  std::string longPath(300, 'A');
  longPath += "VID_1209&PID_0007&MI_01";  // beyond the 259 characters looked at
  uint16_t vid = 0, pid = 0;
  EXPECT_FALSE(matchDevicePath(longPath.c_str(), vid, pid));
}
