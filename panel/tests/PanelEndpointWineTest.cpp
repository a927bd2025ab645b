// The main dialog in this process with the virtual DAC's audio endpoints: the playback and
// record pages as the kernel-streaming probe and the endpoints' formats show them, format
// writes read back from the endpoints' property stores, volume both ways, and the device
// leaving and coming back.
#include <gtest/gtest.h>

#include <windows.h>
#include <endpointvolume.h>
#include <mmdeviceapi.h>
#include <mmreg.h>
#include <propidl.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AudioDeviceManager.h"
#include "DeviceSeam.h"
#include "EndpointKeys.h"
#include "KestaACPLUIDlg.h"
#include "PanelTables.h"
#include "PanelTestSupport.h"
#include "Settings.h"
#include "SystemClass.h"
#include "TessConstants.h"
#include "VirtualDac.h"

using namespace paneltest;
namespace vdac = tess::vdac;

namespace {

// Holds one COM reference and releases it on reset or destruction. put() releases any held pointer
// first, so one Com can serve several out-parameter calls in turn.
template <typename T>
struct Com {
  T* p = nullptr;
  ~Com() { reset(); }
  void reset() {
    if (p) p->Release();
    p = nullptr;
  }
  T** put() {
    reset();
    return &p;
  }
  T* operator->() const { return p; }
};

// The DAC's endpoints of one direction, seen as any other program sees them.
std::vector<IMMDevice*> dacEndpoints(EDataFlow flow) {
  // Each device returned keeps the reference obtained from Item; callers free them with
  // releaseAll.
  std::vector<IMMDevice*> out;
  Com<IMMDeviceEnumerator> enumerator;
  // The enumerator is created through tess::devices() rather than a direct CoCreateInstance. Any
  // failure returns an empty list, which the fixture's size assertions then catch.
  if (FAILED(tess::devices().coCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                              __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(enumerator.put()))))
    return out;
  Com<IMMDeviceCollection> list;
  UINT count = 0;
  // Only active endpoints of the given direction are listed.
  if (FAILED(enumerator->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, list.put())) || FAILED(list->GetCount(&count)))
    return out;
  for (UINT i = 0; i < count; ++i) {
    IMMDevice* device = nullptr;
    if (FAILED(list->Item(i, &device))) continue;
    Com<IPropertyStore> store;
    PROPVARIANT v;
    ::PropVariantInit(&v);
    bool ours = false;
    // An endpoint counts as the DAC's when its instance-id string contains that vendor and product
    // pair; a missing value or one of another type leaves it out.
    if (SUCCEEDED(device->OpenPropertyStore(STGM_READ, store.put())) &&
        SUCCEEDED(store->GetValue(endpoint::kKeyInstanceId, &v)) && v.vt == VT_LPWSTR)
      ours = std::wcsstr(v.pwszVal, L"VID_1209&PID_0007") != nullptr;
    ::PropVariantClear(&v);
    // Matching devices are kept with their reference; all others are released at once.
    if (ours) {
      out.push_back(device);
    } else {
      device->Release();
    }
  }
  return out;
}
void releaseAll(std::vector<IMMDevice*>& devices) {
  for (IMMDevice* d : devices) d->Release();
  devices.clear();
}

// The blob under a key; empty when there is none.
std::vector<uint8_t> readBlob(IMMDevice* device, const PROPERTYKEY& key) {
  // Empty when the store cannot be opened or the value is not a blob with data; the tests use
  // empty to mean the key was not written.
  std::vector<uint8_t> out;
  Com<IPropertyStore> store;
  if (FAILED(device->OpenPropertyStore(STGM_READ, store.put()))) return out;
  PROPVARIANT v;
  ::PropVariantInit(&v);
  // The bytes are copied into the vector before PropVariantClear frees the store's copy of the
  // blob.
  if (SUCCEEDED(store->GetValue(key, &v)) && v.vt == VT_BLOB && v.blob.pBlobData)
    out.assign(v.blob.pBlobData, v.blob.pBlobData + v.blob.cbSize);
  ::PropVariantClear(&v);
  return out;
}
WAVEFORMATEXTENSIBLE readFormat(IMMDevice* device, const PROPERTYKEY& key) {
  // At most sizeof(WAVEFORMATEXTENSIBLE) bytes are copied onto a zeroed struct, so a shorter blob
  // leaves the tail zero.
  WAVEFORMATEXTENSIBLE f{};
  const std::vector<uint8_t> blob = readBlob(device, key);
  std::memcpy(&f, blob.data(), blob.size() < sizeof f ? blob.size() : sizeof f);
  return f;
}

// Builds a stereo extensible PCM or float format. Block align is bytes per sample times two: 24
// bits gives 6 bytes, so 96000 Hz gives 576000 bytes per second. cbSize 22 is the size of the
// extension, and valid bits equal container bits.
WAVEFORMATEXTENSIBLE pcm(uint32_t rate, uint16_t bits, const GUID& subtype) {
  WAVEFORMATEXTENSIBLE f{};
  f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.Format.nChannels = 2;
  f.Format.nSamplesPerSec = rate;
  f.Format.wBitsPerSample = bits;
  f.Format.nBlockAlign = static_cast<WORD>(bits / 8 * 2);
  f.Format.nAvgBytesPerSec = f.Format.nBlockAlign * rate;
  f.Format.cbSize = 22;
  f.Samples.wValidBitsPerSample = bits;
  f.dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
  f.SubFormat = subtype;
  return f;
}

// Writes the whole struct as a blob under the device-format key, the way the system's sound
// settings would.
bool writeFormat(IMMDevice* device, const WAVEFORMATEXTENSIBLE& format) {
  Com<IPropertyStore> store;
  if (FAILED(device->OpenPropertyStore(STGM_READWRITE, store.put()))) return false;
  PROPVARIANT v;
  ::PropVariantInit(&v);
  v.vt = VT_BLOB;
  v.blob.cbSize = sizeof format;
  // The PROPVARIANT only points at the caller's struct and is not cleared afterwards, because it
  // owns nothing.
  v.blob.pBlobData = reinterpret_cast<BYTE*>(const_cast<WAVEFORMATEXTENSIBLE*>(&format));
  return SUCCEEDED(store->SetValue(endpoint::kKeyDeviceFormat, v));
}

::testing::AssertionResult sameFormat(const WAVEFORMATEXTENSIBLE& got, const WAVEFORMATEXTENSIBLE& want) {
  // Compares the whole struct byte for byte. Both sides come from zeroed structs, so only the
  // fields set can differ; on a mismatch the message lists the fields read back.
  if (std::memcmp(&got, &want, sizeof got) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << got.Format.nChannels << " ch, " << got.Format.nSamplesPerSec
                                       << " Hz, " << got.Format.wBitsPerSample << "/"
                                       << got.Samples.wValidBitsPerSample << " bits, align " << got.Format.nBlockAlign
                                       << ", tag " << got.Format.wFormatTag << ", mask " << got.dwChannelMask;
}

bool visible(CSkinDialog& d, const char* name) {
  CSkinButton* b = d.FindSkinButton(name);
  return b && ::IsWindowVisible(b->m_hWnd);
}

float channelLevel(IMMDevice* device, UINT channel) {
  Com<IAudioEndpointVolume> volume;
  float db = -1000;
  if (SUCCEEDED(device->Activate(__uuidof(IAudioEndpointVolume), CLSCTX_ALL, nullptr,
                                 reinterpret_cast<void**>(volume.put()))))
    volume->GetChannelVolumeLevel(channel, &db);
  return db;
}
// Sets one channel's level from outside the panel, with no event context, as another program
// would.
bool setChannelLevel(IMMDevice* device, UINT channel, float db) {
  Com<IAudioEndpointVolume> volume;
  return SUCCEEDED(device->Activate(__uuidof(IAudioEndpointVolume), CLSCTX_ALL, nullptr,
                                    reinterpret_cast<void**>(volume.put()))) &&
         SUCCEEDED(volume->SetChannelVolumeLevel(channel, db, nullptr));
}

// Each test gets the virtual DAC with one render and three capture endpoints, plus the test's own
// references to them, taken before the dialog opens.
class PanelEndpoints : public ::testing::Test {
 protected:
  void SetUp() override {
    deleteAsioSettings();
    deletePackageKey();
    // Turns on the PlayRecPP page switch before the dialog reads it.
    writePageSwitch("PlayRecPP", 1);
    vdac::DacConfig config;
    // Two line inputs and one S/PDIF input; the record page must keep all three on one format.
    config.coreAudio.captureEndpoints = {{vdac::CaptureJack::Line}, {vdac::CaptureJack::Spdif},
                                         {vdac::CaptureJack::Line}};
    ASSERT_TRUE(vdac::useVirtualDac(config));
    render_ = dacEndpoints(eRender);
    capture_ = dacEndpoints(eCapture);
    ASSERT_EQ(render_.size(), 1u);
    ASSERT_EQ(capture_.size(), 3u);
  }
  // The dialog is destroyed first, then the test's references are released, and only then is the
  // virtual DAC stopped.
  void TearDown() override {
    dialog_.reset();
    releaseAll(render_);
    releaseAll(capture_);
    vdac::stopUsingVirtualDac();
    deletePackageKey();
    deleteAsioSettings();
  }
  CKestaACPLUIDlg* open() {
    dialog_ = std::make_unique<CKestaACPLUIDlg>();
    if (!dialog_->Create()) return nullptr;
    dialog_->SetWindowPos(HWND_TOP, 40, 40, 0, 0, SWP_NOSIZE);
    dialog_->ShowWindow(SW_SHOW);
    pump(300);
    return dialog_.get();
  }
  std::unique_ptr<CKestaACPLUIDlg> dialog_;
  std::vector<IMMDevice*> render_, capture_;
};

TEST_F(PanelEndpoints, PagesShowWhatTheDeviceTakesAndTheEndpointsFormats) {
  // Formats chosen before the panel starts: it shows them, and the record page puts every
  // capture endpoint on the format of the first.
  ASSERT_TRUE(writeFormat(render_[0], pcm(176400, 32, endpoint::kSubtypePcm)));
  ASSERT_TRUE(writeFormat(capture_[0], pcm(48000, 16, endpoint::kSubtypePcm)));
  ASSERT_TRUE(writeFormat(capture_[2], pcm(96000, 24, endpoint::kSubtypePcm)));
  CKestaACPLUIDlg* d = open();
  ASSERT_TRUE(d);
  ASSERT_NE(d->PlayPage(), nullptr);
  ASSERT_NE(d->RecordPage(), nullptr);
  EXPECT_NE(d->AsioPage(), nullptr);
  EXPECT_EQ(d->Manager()->CaptureCount(), 3);
  // The device takes 16, 24 and 32 bits at 32000 to 384000 Hz in both directions.
  for (const char* const* group : {panel::kPlayRateButtons, panel::kRecordRateButtons})
    for (int i = 0; i < panel::kRateButtonCount; ++i) EXPECT_TRUE(visible(*d, group[i])) << group[i];
  for (const char* const* group : {panel::kPlayBitButtons, panel::kRecordBitButtons})
    for (int i = 0; i < panel::kBitButtonCount; ++i) EXPECT_TRUE(visible(*d, group[i])) << group[i];
  for (const char* name : {"BTN_P_MUTE", "BTN_P_VOL_GANG", "BTN_R_MUTE", "BTN_R_VOL_GANG"})
    EXPECT_FALSE(visible(*d, name)) << name;

  // Joins the names of the checked buttons with spaces, so a single expected name means exactly
  // one button in the group is checked.
  auto checked = [&](const char* const* group, int count) {
    std::string names;
    for (int i = 0; i < count; ++i)
      if (d->GetSkinButtonCheck(group[i])) names += std::string(names.empty() ? "" : " ") + group[i];
    return names;
  };
  EXPECT_EQ(checked(panel::kPlayRateButtons, panel::kRateButtonCount), "BTN_P_176K");
  EXPECT_EQ(checked(panel::kPlayBitButtons, panel::kBitButtonCount), "BTN_P_32B");
  EXPECT_EQ(checked(panel::kRecordRateButtons, panel::kRateButtonCount), "BTN_R_48K");
  EXPECT_EQ(checked(panel::kRecordBitButtons, panel::kBitButtonCount), "BTN_R_16B");
  for (IMMDevice* c : capture_) {
    const WAVEFORMATEXTENSIBLE f = readFormat(c, endpoint::kKeyDeviceFormat);
    EXPECT_EQ(f.Format.nSamplesPerSec, 48000u);
    EXPECT_EQ(f.Format.wBitsPerSample, 16u);
  }

  // A device that takes 24 bits only in 32-bit containers and one rate fewer for recording.
  dialog_.reset();
  releaseAll(render_);
  releaseAll(capture_);
  vdac::DacConfig narrow;
  // With only these rates and widths, the 32K, 88K and 384K buttons, the 32B buttons and the
  // record 192K button must be hidden.
  narrow.ranges.rates = {44100, 48000, 96000};
  narrow.ranges.widths = {16, 24};
  ASSERT_TRUE(vdac::useVirtualDac(narrow));
  d = open();
  ASSERT_TRUE(d);
  ASSERT_NE(d->PlayPage(), nullptr);
  for (const char* name : {"BTN_P_44K", "BTN_P_48K", "BTN_P_96K", "BTN_P_16B", "BTN_P_24B", "BTN_R_44K", "BTN_R_96K"})
    EXPECT_TRUE(visible(*d, name)) << name;
  for (const char* name : {"BTN_P_32K", "BTN_P_88K", "BTN_P_384K", "BTN_P_32B", "BTN_R_32B", "BTN_R_192K"})
    EXPECT_FALSE(visible(*d, name)) << name;
}

TEST_F(PanelEndpoints, FormatClicksWriteTheKeysAndOutsideChangesReachEveryCaptureEndpoint) {
  CKestaACPLUIDlg* d = open();
  ASSERT_TRUE(d);
  ASSERT_NE(d->PlayPage(), nullptr);
  // Clicks go straight to the dialog's handler, width first and then rate; both end up checked.
  d->OnSkinButtonClicked("BTN_P_24B");
  d->OnSkinButtonClicked("BTN_P_96K");
  EXPECT_EQ(d->GetSkinButtonCheck("BTN_P_96K"), 1);
  EXPECT_EQ(d->GetSkinButtonCheck("BTN_P_24B"), 1);
  const WAVEFORMATEXTENSIBLE device = pcm(96000, 24, endpoint::kSubtypePcm);
  // The mix format is always 32-bit float at the chosen rate, whatever width was clicked.
  const WAVEFORMATEXTENSIBLE mix = pcm(96000, 32, endpoint::kSubtypeFloat);
  EXPECT_TRUE(sameFormat(readFormat(render_[0], endpoint::kKeyDeviceFormat), device));
  EXPECT_TRUE(sameFormat(readFormat(render_[0], endpoint::kKeyMixFormat), mix));
  const tess::SystemClass system = tess::querySystemClass();
  ASSERT_TRUE(system.ok);
  // Only for system classes 6, 7 and 10 must the three engine keys hold the mix format; for any
  // other class they must stay absent.
  const bool engineKeys = system.systemClass == 6 || system.systemClass == 7 || system.systemClass == 10;
  std::printf("system class %d: engine keys %s\n", system.systemClass, engineKeys ? "written" : "not written");
  // The last test runs this one again in a process Wine presents as Windows 10, so both branches
  // below are exercised.
  EXPECT_TRUE(system.systemClass == 4 || system.systemClass == 10) << "run as Windows 7 and as Windows 10";
  for (const PROPERTYKEY& key : {endpoint::kKeyEngineFormat3, endpoint::kKeyEngineFormat2, endpoint::kKeyRenderFormat3}) {
    if (engineKeys) {
      EXPECT_TRUE(sameFormat(readFormat(render_[0], key), mix));
    } else {
      EXPECT_TRUE(readBlob(render_[0], key).empty());
    }
  }

  // Record: four keys per capture endpoint (the playback-only one not).
  d->OnSkinButtonClicked("BTN_R_16B");
  d->OnSkinButtonClicked("BTN_R_44K");
  for (IMMDevice* c : capture_) {
    EXPECT_TRUE(sameFormat(readFormat(c, endpoint::kKeyDeviceFormat), pcm(44100, 16, endpoint::kSubtypePcm)));
    EXPECT_TRUE(sameFormat(readFormat(c, endpoint::kKeyMixFormat), pcm(44100, 32, endpoint::kSubtypeFloat)));
    if (engineKeys) {
      EXPECT_TRUE(sameFormat(readFormat(c, endpoint::kKeyEngineFormat2), pcm(44100, 32, endpoint::kSubtypeFloat)));
    }
  }

  // Changed in the system's sound settings on the second capture endpoint.
  ASSERT_TRUE(writeFormat(capture_[1], pcm(192000, 32, endpoint::kSubtypePcm)));
  const ULONGLONG start = ::GetTickCount64();
  EXPECT_TRUE(pumpUntil([&] { return d->GetSkinButtonCheck("BTN_R_192K") && d->GetSkinButtonCheck("BTN_R_32B"); }, 5000));
  std::printf("outside change shown after %llu ms\n", static_cast<unsigned long long>(::GetTickCount64() - start));
  EXPECT_EQ(d->GetSkinButtonCheck("BTN_R_44K"), 0);
  for (IMMDevice* c : capture_)
    EXPECT_TRUE(sameFormat(readFormat(c, endpoint::kKeyDeviceFormat), pcm(192000, 32, endpoint::kSubtypePcm)));
  // The playback side saw nothing of it.
  EXPECT_EQ(d->GetSkinButtonCheck("BTN_P_96K"), 1);
}

TEST_F(PanelEndpoints, VolumeSlidersMapToLevelsBothWaysAndGangKeepsChannelsEqual) {
  CKestaACPLUIDlg* d = open();
  ASSERT_TRUE(d);
  ASSERT_NE(d->PlayPage(), nullptr);
  // The face's range: -60..0 dB.
  struct Case {
    int value;
    float db;
  };
  // Positions 0..100 map linearly to 0..-60 dB, at -0.6 dB per step, so 50 gives -30 dB.
  for (const Case& c : {Case{0, 0.0f}, Case{50, -30.0f}, Case{100, -60.0f}}) {
    d->OnSkinSliderChanged("SLDR_P_VOL_L", 8, c.value);
    EXPECT_FLOAT_EQ(channelLevel(render_[0], 0), c.db) << c.value;
  }
  d->OnSkinSliderChanged("SLDR_P_VOL_R", 8, 50);
  EXPECT_FLOAT_EQ(channelLevel(render_[0], 1), -30.0f);
  EXPECT_FLOAT_EQ(channelLevel(render_[0], 0), -60.0f) << "the other channel keeps its level";

  // Changed elsewhere: the hidden sliders follow through the volume callback.
  ASSERT_TRUE(setChannelLevel(render_[0], 0, -15.0f));
  EXPECT_TRUE(pumpUntil([&] { return d->GetSkinSliderPos("SLDR_P_VOL_L") == 25; }, 3000))
      << d->GetSkinSliderPos("SLDR_P_VOL_L");
  // -0.5 dB is 0.83 of a step, which shows as position 1 rather than 0.
  ASSERT_TRUE(setChannelLevel(render_[0], 1, -0.5f));
  EXPECT_TRUE(pumpUntil([&] { return d->GetSkinSliderPos("SLDR_P_VOL_R") == 1; }, 3000))
      << "less than a hundredth below the top shows as 1: " << d->GetSkinSliderPos("SLDR_P_VOL_R");
  // The record page's sliders follow the first line input.
  ASSERT_TRUE(setChannelLevel(capture_[0], 0, -45.0f));
  EXPECT_TRUE(pumpUntil([&] { return d->GetSkinSliderPos("SLDR_R_VOL_L") == 75; }, 3000))
      << d->GetSkinSliderPos("SLDR_R_VOL_L");

  // Gang: on copies the left to the right; then either slider moves both.
  d->OnSkinButtonClicked("BTN_P_VOL_GANG");
  EXPECT_EQ(d->GetSkinSliderPos("SLDR_P_VOL_R"), 25);
  EXPECT_FLOAT_EQ(channelLevel(render_[0], 1), -15.0f);
  // With gang on, moving the right slider to 100 moves the left as well, and both channels go to
  // -60 dB.
  d->OnSkinSliderChanged("SLDR_P_VOL_R", 8, 100);
  EXPECT_EQ(d->GetSkinSliderPos("SLDR_P_VOL_L"), 100);
  EXPECT_FLOAT_EQ(channelLevel(render_[0], 0), -60.0f);
  EXPECT_FLOAT_EQ(channelLevel(render_[0], 1), -60.0f);
  // The record gang works the same way: the left slider at 0 puts both capture channels at 0 dB.
  d->OnSkinButtonClicked("BTN_R_VOL_GANG");
  d->OnSkinSliderChanged("SLDR_R_VOL_L", 8, 0);
  EXPECT_FLOAT_EQ(channelLevel(capture_[0], 0), 0.0f);
  EXPECT_FLOAT_EQ(channelLevel(capture_[0], 1), 0.0f);
}

TEST_F(PanelEndpoints, RemovalHidesThePagesAndArrivalRebuildsThemAfterTheEndpointReturns) {
  CKestaACPLUIDlg* d = open();
  ASSERT_TRUE(d);
  ASSERT_NE(d->PlayPage(), nullptr);
  // With the device: its own face; only the remote pane, whose page is switched off, is covered.
  EXPECT_EQ(d->SkinBackdrop(), 0u);
  EXPECT_FALSE(d->SkinAreaCovered(CKestaACPLUIDlg::kPlayPane));
  EXPECT_FALSE(d->SkinAreaCovered(CKestaACPLUIDlg::kAsioPane));
  EXPECT_TRUE(d->SkinAreaCovered(CKestaACPLUIDlg::kRemotePane)) << "no Local IP caption without its box";
  // The test's references are dropped before the removal; new ones are enumerated after the device
  // returns.
  releaseAll(render_);
  releaseAll(capture_);
  // Once removed, the dialog notices within 3 s (tip "N/A"), drops all three pages and shows the
  // no-device backdrop.
  vdac::setRemoved(true);
  EXPECT_TRUE(pumpUntil([&] { return d->Tray().Tip() == "N/A"; }, 3000));
  EXPECT_EQ(d->SkinBackdrop(), UINT(IDB_SKIN_NO_DEVICE)) << "the window says no device is connected";
  EXPECT_EQ(d->PlayPage(), nullptr);
  EXPECT_EQ(d->RecordPage(), nullptr);
  EXPECT_EQ(d->AsioPage(), nullptr);
  for (const char* const* group : {panel::kPlayRateButtons, panel::kRecordRateButtons})
    for (int i = 0; i < panel::kRateButtonCount; ++i) EXPECT_FALSE(visible(*d, group[i])) << group[i];
  for (const char* const* group : {panel::kPlayBitButtons, panel::kRecordBitButtons})
    for (int i = 0; i < panel::kBitButtonCount; ++i) EXPECT_FALSE(visible(*d, group[i])) << group[i];
  for (int i = 0; i < panel::kAsioWidthCount; ++i)
    EXPECT_FALSE(visible(*d, panel::kAsioWidthButtons[i])) << panel::kAsioWidthButtons[i];
  pump(300);

  const ULONGLONG back = ::GetTickCount64();
  // After the return, the tip comes back at once, but the pages are rebuilt only after the
  // endpoint settles: at least 1900 ms later and within 10 s.
  vdac::setRemoved(false);
  EXPECT_EQ(d->Tray().Tip(), tess::kPanelWindowTitle);
  EXPECT_EQ(d->PlayPage(), nullptr) << "not before the endpoint has settled";
  ASSERT_TRUE(pumpUntil([&] { return d->PlayPage() != nullptr; }, 10000));
  const ULONGLONG took = ::GetTickCount64() - back;
  std::printf("pages rebuilt %llu ms after the device returned\n", static_cast<unsigned long long>(took));
  EXPECT_GE(took, 1900u);
  EXPECT_NE(d->RecordPage(), nullptr);
  EXPECT_NE(d->AsioPage(), nullptr);
  EXPECT_TRUE(visible(*d, "BTN_P_96K"));
  EXPECT_TRUE(visible(*d, "BTN_R_96K"));
  EXPECT_EQ(d->SkinBackdrop(), 0u) << "the device's face again";
  // The new bindings work: a click reaches the returned endpoint.
  render_ = dacEndpoints(eRender);
  ASSERT_EQ(render_.size(), 1u);
  d->OnSkinButtonClicked("BTN_P_16B");
  d->OnSkinButtonClicked("BTN_P_48K");
  EXPECT_TRUE(sameFormat(readFormat(render_[0], endpoint::kKeyDeviceFormat), pcm(48000, 16, endpoint::kSubtypePcm)));
}

// Capture endpoint 0's format cannot be read (a value of another type where the format should
// be): the record page shows nothing chosen and writes no format of its own to the others.
TEST_F(PanelEndpoints, AnUnreadableFirstCaptureFormatIsWrittenNowhere) {
  {
    Com<IPropertyStore> store;
    // A VT_UI4 value under the device-format key makes capture 0's format unreadable; the store is
    // released at the end of the block, before the other writes.
    ASSERT_EQ(capture_[0]->OpenPropertyStore(STGM_READWRITE, store.put()), S_OK);
    PROPVARIANT v;
    ::PropVariantInit(&v);
    v.vt = VT_UI4;
    v.ulVal = 44100;
    ASSERT_EQ(store->SetValue(endpoint::kKeyDeviceFormat, v), S_OK);
  }
  ASSERT_TRUE(writeFormat(capture_[1], pcm(96000, 24, endpoint::kSubtypePcm)));
  ASSERT_TRUE(writeFormat(capture_[2], pcm(48000, 16, endpoint::kSubtypePcm)));
  CKestaACPLUIDlg* d = open();
  ASSERT_TRUE(d);
  ASSERT_NE(d->RecordPage(), nullptr);
  // The other two endpoints keep their own formats, so the record page wrote nothing over them.
  EXPECT_TRUE(sameFormat(readFormat(capture_[1], endpoint::kKeyDeviceFormat), pcm(96000, 24, endpoint::kSubtypePcm)));
  EXPECT_TRUE(sameFormat(readFormat(capture_[2], endpoint::kKeyDeviceFormat), pcm(48000, 16, endpoint::kSubtypePcm)));
}

// A topology in which the walk finds no volume part: the endpoint stays bound without
// hardware controls, so the pages that show its formats, and the ASIO page, are there.
TEST_F(PanelEndpoints, AnEndpointWithoutVolumePartKeepsItsPages) {
  releaseAll(render_);
  releaseAll(capture_);
  vdac::DacConfig config;
  // Both the render endpoint and the first capture endpoint get the unconnected topology shape.
  config.coreAudio.renderEndpoints = {vdac::TopologyShape::Unconnected};
  config.coreAudio.captureEndpoints = {{vdac::CaptureJack::Line, vdac::TopologyShape::Unconnected},
                                       {vdac::CaptureJack::Line}};
  ASSERT_TRUE(vdac::useVirtualDac(config));
  render_ = dacEndpoints(eRender);
  ASSERT_EQ(render_.size(), 1u);
  CKestaACPLUIDlg* d = open();
  ASSERT_TRUE(d);
  EXPECT_NE(d->PlayPage(), nullptr);
  EXPECT_NE(d->RecordPage(), nullptr);
  EXPECT_NE(d->AsioPage(), nullptr) << "the ASIO page goes with the playback endpoint";
  EXPECT_EQ(d->Manager()->CaptureCount(), 2) << "the capture endpoint without controls is kept";
  EXPECT_EQ(d->SkinBackdrop(), 0u);
  ChannelLevels levels;
  // The level query succeeds but reports nothing read, and the mute query fails with E_FAIL, while
  // format clicks still reach the endpoint.
  EXPECT_EQ(d->Manager()->GetPlaybackLevels(&levels), S_OK);
  EXPECT_FALSE(levels.read) << "no level control: nothing to show";
  BOOL muted = FALSE;
  EXPECT_EQ(d->Manager()->GetPlaybackMute(&muted), E_FAIL);
  // Its formats still work.
  d->OnSkinButtonClicked("BTN_P_16B");
  d->OnSkinButtonClicked("BTN_P_48K");
  EXPECT_TRUE(sameFormat(readFormat(render_[0], endpoint::kKeyDeviceFormat), pcm(48000, 16, endpoint::kSubtypePcm)));
}

// A host that crashed: a process claims the status block (on a thread that ends at once, as
// host threads do), streams, and is killed. The ASIO page stops showing it as running.
const char kHostReadyEvent[] = "TessPanelTestHostReady";

// The child-process half of the next test, run only when started by name with the disabled-tests
// flag. It opens the parent's event, claims the block, publishes a running stream, signals the
// event and sleeps until killed.
TEST(PanelCrashedHost, DISABLED_ClaimTheBlockStreamAndWaitToBeKilled) {
  HANDLE ready = ::OpenEventA(EVENT_MODIFY_STATE, FALSE, kHostReadyEvent);
  ASSERT_NE(ready, nullptr);
  tess::CStatusBlockMapping mapping;
  ASSERT_TRUE(mapping.attach(tess::BlockSide::Driver));
  tess::StatusBlockView block = mapping.view();
  const tess::Identity id{{9, 8, 7, 6, 5, 4, 3, 2, 1, 9, 8, 7, 6, 5, 4, 3}};
  // The claim is made on a thread that ends at once, so the claiming thread is gone while the
  // process and its published state live on.
  std::thread claimer([&] { block.claim(id); });
  claimer.join();
  ASSERT_TRUE(block.ownedBy(id));
  ASSERT_TRUE(block.publishInit(id, tess::InitPublication{100, 48000, 24, 0xE, 0x1FF}));
  ASSERT_TRUE(block.publishBuffers(id, tess::BuffersPublication{480, false, false, false, false}));
  ASSERT_TRUE(block.publishState(id, tess::kStateRunning));
  ::SetEvent(ready);
  ::CloseHandle(ready);
  ::Sleep(INFINITE);
}

TEST_F(PanelEndpoints, AHostKilledWhileStreamingShowsAsUnloaded) {
  CKestaACPLUIDlg* d = open();
  ASSERT_TRUE(d);
  ASSERT_NE(d->AsioPage(), nullptr);
  // A manual-reset event, created before the child starts so that the child's OpenEventA finds it
  // by name.
  HANDLE ready = ::CreateEventA(nullptr, TRUE, FALSE, kHostReadyEvent);
  ASSERT_NE(ready, nullptr);
  char self[MAX_PATH] = {};
  ASSERT_GT(::GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
  std::string line = std::string("\"") + self +
                     "\" --gtest_also_run_disabled_tests"
                     " --gtest_filter=PanelCrashedHost.DISABLED_ClaimTheBlockStreamAndWaitToBeKilled";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(::CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  // The outcomes are kept in bools so that the child is terminated and its handles closed before
  // any assertion can end the test.
  const bool claimed = ::WaitForSingleObject(ready, 30000) == WAIT_OBJECT_0;
  ::CloseHandle(ready);
  auto state = [&] { return d->FindSkinLabel("TXT_ASIOSTATE")->Text(); };
  // The page must first show RUNNING; only then does the later UNLOAD prove that the kill was
  // noticed.
  const bool running = claimed && pumpUntil([&] { return state() == "RUNNING"; }, 5000);
  ::TerminateProcess(pi.hProcess, 9);
  ::WaitForSingleObject(pi.hProcess, 30000);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  ASSERT_TRUE(claimed);
  ASSERT_TRUE(running) << "the host's stream was shown";
  // The poll sees the owner's token gone within about a second.
  EXPECT_TRUE(pumpUntil([&] { return state() == "UNLOAD"; }, 5000)) << state();
  // Once the owner is gone, the device label, stream line and PCM label return to the no-driver
  // display.
  EXPECT_EQ(d->FindSkinLabel("TXT_ASIODEVICE")->Text(), "Not Available");
  EXPECT_FALSE(::IsWindowVisible(d->FindSkinLabel("TXT_ASIOSTATUS")->m_hWnd)) << "no stream line";
  EXPECT_FALSE(::IsWindowVisible(d->FindSkinLabel("TXT_ASIOPCM")->m_hWnd));
  d->RedrawWindow(RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  pump(300);
  const std::string png = besideProgram("panel_crashed_host.png");
  EXPECT_TRUE(screenshot(d->m_hWnd, png));
  std::printf("screenshot: %s\n", png.c_str());
}

// The same clicks on Windows 10, where three more keys are written: this program again, in a
// process that Wine presents as Windows 10 (the system's version is fixed for a process).
TEST(PanelEndpointsWindows10, FormatClicksWriteTheEngineKeysToo) {
  char self[MAX_PATH] = {};
  ASSERT_GT(::GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
  const char* base = std::strrchr(self, '\\');
  // Wine's per-executable AppDefaults key, named by the file name after the last backslash, sets
  // the Windows version the child process sees.
  const std::string appDefaults = std::string("Software\\Wine\\AppDefaults\\") + (base ? base + 1 : self);
  const char version[] = "win10";
  ASSERT_EQ(::RegSetKeyValueA(HKEY_CURRENT_USER, appDefaults.c_str(), "Version", REG_SZ, version, sizeof version),
            ERROR_SUCCESS);
  // The child runs only the format-click test; an exit code of 0 means it passed.
  std::string line = std::string("\"") + self +
                     "\" --gtest_filter=PanelEndpoints.FormatClicksWriteTheKeysAndOutsideChangesReachEveryCaptureEndpoint";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const bool started = ::CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  DWORD code = 1;
  if (started) {
    // Waits up to 180 s. The AppDefaults key is deleted whether or not the child finished, so
    // later runs see the default version.
    EXPECT_EQ(::WaitForSingleObject(pi.hProcess, 180000), WAIT_OBJECT_0);
    ::GetExitCodeProcess(pi.hProcess, &code);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
  }
  ::RegDeleteTreeA(HKEY_CURRENT_USER, appDefaults.c_str());
  // The assertions come after the registry cleanup so that a failure cannot leave the Windows 10
  // setting behind.
  ASSERT_TRUE(started);
  EXPECT_EQ(code, 0u) << "the Windows 10 run failed (its output is above)";
}

}  // namespace
