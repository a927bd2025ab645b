// The virtual DAC's Core Audio face under Wine, driven as an exclusive-mode client
// program drives it: endpoints and their properties, the format rules, every error path
// of the audio client and its services, bit-exact streaming to the WAV file and back
// through loopback on the device clock, stall and removal, and that every COM object
// made is released.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "CaKit.h"
#include "VirtualDac.h"

using namespace cakit;
namespace vdac = tess::vdac;

namespace {

class CoreAudioTest : public testing::Test {
 protected:
  // Each test runs in the multithreaded COM apartment; if initialization fails, ASSERT in SetUp
  // stops the test before its body runs.
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
  // Installs the virtual DAC with the given configuration. Several tests call it more than once,
  // either to swap the configuration for the next case or to install the device again after
  // uninstalling it.
  void use(const vdac::DacConfig& config = vdac::DacConfig{}) { ASSERT_TRUE(vdac::useVirtualDac(config)); }
  void TearDown() override {
    // Every object the test made is gone, and with it every pin its clients opened.
    EXPECT_EQ(vdac::coreAudioObjects(), 0u);
    EXPECT_EQ(vdac::counters().openHandles, 0u);
    // The counts are checked before the device is taken down, so the objects and pins still open
    // at the end of the test body are what gets counted.
    vdac::stopUsingVirtualDac();
    CoUninitialize();
  }
};

// A signal of distinct, never-silent samples; within 32-bit containers of 24 valid bits
// the low byte stays 0, as the format says.
std::vector<uint8_t> pattern(size_t frames, const WAVEFORMATEXTENSIBLE& f) {
  // Bytes per sample come from the container size, not the valid bits. A 32-bit container holding
  // 24 valid bits therefore still takes 4 bytes.
  const size_t sampleBytes = f.Format.wBitsPerSample / 8;
  std::vector<uint8_t> out(frames * f.Format.nBlockAlign);
  for (size_t s = 0; s < frames * f.Format.nChannels; ++s) {
    // OR-ing 0x00010101 sets the low bit of each of the three lowest bytes. On a little-endian
    // machine the 2, 3 or 4 bytes copied then always include a nonzero byte, so no sample, and
    // hence no frame, is silent.
    uint32_t v = static_cast<uint32_t>((s + 1) * 2654435761u) | 0x00010101u;
    // Clearing the lowest byte leaves the unused low bits of a 24-in-32 sample zero. Bytes 1 and 2
    // still carry the set bits from the line above, so the sample stays nonzero.
    if (f.Format.wBitsPerSample == 32 && f.Samples.wValidBitsPerSample == 24) v &= 0xFFFFFF00u;
    std::memcpy(&out[s * sampleBytes], &v, sampleBytes);
  }
  return out;
}

// The frames that are not silence. The signal has no silent frame, so this is what was
// sent, wherever the device played or recorded silence around it: before the stream,
// after it, and for a period this thread was too late to feed (a loaded machine).
std::vector<uint8_t> heardFrames(const uint8_t* bytes, size_t size, size_t frame) {
  std::vector<uint8_t> heard;
  // A trailing run shorter than one frame is ignored, so a truncated capture or file never adds a
  // partial frame.
  for (size_t i = 0; i + frame <= size; i += frame) {
    // A frame counts as heard if any of its bytes is nonzero. A signal frame whose bytes are all
    // zero would be dropped, which the pattern rules out.
    if (std::any_of(bytes + i, bytes + i + frame, [](uint8_t b) { return b != 0; })) {
      heard.insert(heard.end(), bytes + i, bytes + i + frame);
    }
  }
  return heard;
}

std::vector<uint8_t> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector rather than an error. The size check in the
  // round trip then reports the failure.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST_F(CoreAudioTest, ListsTheDacBesideOtherDevicesWithItsHardwarePath) {
  vdac::DacConfig config;
  vdac::AudioDeviceSpec webcam;  // another maker's USB audio device, listed first
  webcam.friendlyName = "Webcam Microphone";
  vdac::AudioDeviceSpec sibling;  // the other product of the table, listed after the DAC
  sibling.vendorId = 0x1209;
  sibling.productId = 0x0008;
  sibling.listBeforeDac = false;
  config.otherAudioDevices = {webcam, sibling};
  use(config);

  const std::vector<EndpointInfo> render = listEndpoints(eRender);
  // There are four render endpoints in list order: the onboard device, the webcam (listed before
  // the DAC), the DAC itself, and the sibling (listed after it).
  ASSERT_EQ(render.size(), 4u);
  EXPECT_EQ(render[0].friendlyName, L"Speakers (High Definition Audio Device)");
  // rfind(prefix, 0) == 0 is the starts-with check. Only the prefix of these hardware paths is
  // pinned down; the DAC's path at index 2 is compared in full.
  EXPECT_EQ(render[0].hardwarePath.rfind(L"{1}.HDAUDIO\\FUNC_01&VEN_10EC", 0), 0u);
  EXPECT_EQ(render[1].hardwarePath.rfind(L"{1}.USB\\VID_046D&PID_0A44&MI_01\\", 0), 0u);
  EXPECT_EQ(render[1].friendlyName, L"Speakers (Webcam Microphone)");
  EXPECT_EQ(render[2].hardwarePath, L"{1}.USB\\VID_1209&PID_0007&MI_01\\6&2C4A6E5B&0&0001");
  EXPECT_EQ(render[2].friendlyName, L"Speakers (Tessaline USB 2.0 Audio)");
  EXPECT_EQ(render[2].state, static_cast<DWORD>(DEVICE_STATE_ACTIVE));
  // The sibling sits after the DAC but has a different product id, so it must not match the DAC's
  // path.
  EXPECT_EQ(render[3].hardwarePath.find(L"PID_0007"), std::wstring::npos);
  for (size_t i = 0; i < render.size(); ++i) {
    // Every render id carries the render prefix and differs from every earlier id, so no two
    // render endpoints share an id.
    EXPECT_EQ(render[i].id.rfind(L"{0.0.0.00000000}.{", 0), 0u);
    for (size_t j = 0; j < i; ++j) EXPECT_NE(render[i].id, render[j].id);
  }
  const std::vector<EndpointInfo> capture = listEndpoints(eCapture);
  ASSERT_EQ(capture.size(), 4u);
  EXPECT_EQ(capture[2].friendlyName, L"Line (Tessaline USB 2.0 Audio)");
  EXPECT_EQ(capture[2].id.rfind(L"{0.0.1.00000000}.{", 0), 0u);
  // Asking for both data flows returns the four render and the four capture endpoints together.
  EXPECT_EQ(listEndpoints(eAll).size(), 8u);

  // An endpoint found again by its id; the data flow it reports.
  Com<IMMDeviceEnumerator> e;
  ASSERT_EQ(enumerator(e), S_OK);
  Com<IMMDevice> device;
  ASSERT_EQ(e->GetDevice(capture[2].id.c_str(), device.put()), S_OK);
  Com<IMMEndpoint> endpoint;
  ASSERT_EQ(device->QueryInterface(__uuidof(IMMEndpoint), endpoint.putVoid()), S_OK);
  EDataFlow flow = eRender;
  EXPECT_EQ(endpoint->GetDataFlow(&flow), S_OK);
  EXPECT_EQ(flow, eCapture);
  // An id in the right shape that names no endpoint is reported as not found.
  EXPECT_EQ(e->GetDevice(L"{0.0.0.00000000}.{nothing}", device.put()), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
  Com<IMMDeviceCollection> collection;
  // A state mask of zero selects nothing and is refused, as is a data-flow value outside the
  // enumeration.
  EXPECT_EQ(e->EnumAudioEndpoints(eRender, 0, collection.put()), E_INVALIDARG);
  EXPECT_EQ(e->EnumAudioEndpoints(static_cast<EDataFlow>(7), DEVICE_STATE_ACTIVE, collection.put()), E_INVALIDARG);
  ASSERT_EQ(e->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, collection.put()), S_OK);
  // The active render collection holds four items at indices 0 to 3, so index 4 is out of range.
  EXPECT_EQ(collection->Item(4, device.put()), E_INVALIDARG);

  // Other classes still reach the system's CoCreateInstance.
  Com<IUnknown> unknown;
  // A made-up class id goes through the DAC's CoCreateInstance hook to the system, which reports
  // the class as not registered.
  EXPECT_EQ(tess::devices().coCreateInstance(GUID{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}, nullptr,
                                             CLSCTX_INPROC_SERVER, IID_IUnknown, unknown.putVoid()),
            REGDB_E_CLASSNOTREG);
}

TEST_F(CoreAudioTest, RenderOnlyDeviceAndNoEndpointsAtAll) {
  vdac::DacConfig config;
  config.renderOnly = true;
  use(config);
  Com<IMMDevice> device;
  EXPECT_EQ(dacEndpoint(eRender, device), S_OK);
  // With renderOnly set there is no capture endpoint for the DAC, and the lookup fails with
  // E_FAIL.
  EXPECT_EQ(dacEndpoint(eCapture, device), E_FAIL);

  config.renderOnly = false;
  config.coreAudio.endpoints = false;
  config.coreAudio.onboardEndpoints = false;
  // The second use() in this test replaces the first configuration. With both the DAC's and the
  // onboard endpoints turned off, nothing is listed.
  use(config);
  EXPECT_TRUE(listEndpoints(eAll).empty());
}

TEST_F(CoreAudioTest, PropertyStoreReadsAndPersistsWrites) {
  use();
  Com<IMMDevice> device;
  ASSERT_EQ(dacEndpoint(eRender, device), S_OK);
  Com<IPropertyStore> reader, writer;
  ASSERT_EQ(device->OpenPropertyStore(STGM_READ, reader.put()), S_OK);
  // Only read and read-write access modes are accepted; this other mode value is refused.
  EXPECT_EQ(device->OpenPropertyStore(0x1000, writer.put()), E_INVALIDARG);
  PROPVARIANT value;
  PropVariantInit(&value);
  ASSERT_EQ(reader->GetValue(kDeviceFormat, &value), S_OK);
  ASSERT_EQ(value.vt, VT_BLOB);
  // The device format is stored as a 40-byte blob, the size of WAVEFORMATEXTENSIBLE.
  ASSERT_EQ(value.blob.cbSize, 40u);
  WAVEFORMATEXTENSIBLE stored;
  std::memcpy(&stored, value.blob.pBlobData, 40);
  EXPECT_EQ(stored.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
  EXPECT_EQ(stored.Format.nSamplesPerSec, 48000u);
  PropVariantClear(&value);
  // A store opened read-only refuses every write. The value passed here has just been cleared to
  // VT_EMPTY, so the access check is what rejects it.
  EXPECT_EQ(reader->SetValue(kDeviceFormat, value), STG_E_ACCESSDENIED);

  // A write through one store is what every later store reads.
  WAVEFORMATEXTENSIBLE f = pcm(96000, 24, 24);
  PROPVARIANT blob;
  PropVariantInit(&blob);
  blob.vt = VT_BLOB;
  blob.blob.cbSize = 40;
  // The blob points into the local f. SetValue below is expected to keep a copy, since later
  // stores compare against f byte for byte.
  blob.blob.pBlobData = reinterpret_cast<BYTE*>(&f);
  ASSERT_EQ(device->OpenPropertyStore(STGM_READWRITE, writer.put()), S_OK);
  EXPECT_EQ(writer->SetValue(kDeviceFormat, blob), S_OK);
  PROPVARIANT wrongType;
  PropVariantInit(&wrongType);
  wrongType.vt = VT_R8;
  // The device format key accepts only a blob; a double is rejected as an invalid argument.
  EXPECT_EQ(writer->SetValue(kDeviceFormat, wrongType), E_INVALIDARG);
  Com<IMMDevice> again;
  // A second device object opened afresh still reads the value written through the first store.
  // The property is therefore held per endpoint, not per device object or per store.
  ASSERT_EQ(dacEndpoint(eRender, again), S_OK);
  Com<IPropertyStore> later;
  ASSERT_EQ(again->OpenPropertyStore(STGM_READ, later.put()), S_OK);
  ASSERT_EQ(later->GetValue(kDeviceFormat, &value), S_OK);
  ASSERT_EQ(value.vt, VT_BLOB);
  EXPECT_EQ(std::memcmp(value.blob.pBlobData, &f, 40), 0);
  PropVariantClear(&value);
  // A key never written reads as empty.
  ASSERT_EQ(later->GetValue(PROPERTYKEY{kDeviceFormat.fmtid, 77}, &value), S_OK);
  EXPECT_EQ(value.vt, VT_EMPTY);
}

TEST_F(CoreAudioTest, ExclusiveFormatsFollowTheShape) {
  struct Case {
    bool packed24;
    DWORD rate;
    WORD container, valid;
    HRESULT render, capture;
  };
  const HRESULT kNo = AUDCLNT_E_UNSUPPORTED_FORMAT;
  // Render accepts rates from 44100 to 384000 Hz; capture also refuses 384000 because of the
  // configuration below. Containers of 24 bits with 16 valid bits, and 8-bit samples, are refused.
  // Without packed24, 24-bit samples are only accepted in 32-bit containers.
  const Case cases[] = {
      {true, 44100, 16, 16, S_OK, S_OK},       {true, 96000, 24, 24, S_OK, S_OK},
      {true, 48000, 32, 24, S_OK, S_OK},       {true, 384000, 32, 32, S_OK, kNo},  // capture refuses 384000
      {true, 352800, 32, 32, S_OK, S_OK},      {true, 22050, 16, 16, kNo, kNo},    // below the range
      {true, 48000, 24, 16, kNo, kNo},         {true, 48000, 8, 8, kNo, kNo},
      {false, 96000, 24, 24, kNo, kNo},        {false, 96000, 32, 24, S_OK, S_OK},  // the USB 24-in-32 shape
      {false, 192000, 16, 16, S_OK, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "packed24 " << c.packed24 << ", " << c.rate << " Hz, " << c.container << "/"
                                    << c.valid);
    vdac::DacConfig config;
    config.coreAudio.packed24 = c.packed24;
    // The refused capture rate is set for every case, so only the 384000 Hz row separates render
    // from capture.
    config.coreAudio.captureRefusedRates = {384000};
    // Each case installs the device again with its own packed24 setting before both flows are
    // queried.
    use(config);
    for (EDataFlow flow : {eRender, eCapture}) {
      Com<IMMDevice> device;
      ASSERT_EQ(dacEndpoint(flow, device), S_OK);
      Com<IAudioClient> client;
      ASSERT_EQ(device->Activate(__uuidof(IAudioClient), CLSCTX_INPROC_SERVER, nullptr, client.putVoid()), S_OK);
      const WAVEFORMATEXTENSIBLE f = pcm(c.rate, c.container, c.valid);
      EXPECT_EQ(client->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, &f.Format, nullptr),
                flow == eRender ? c.render : c.capture);
    }
  }

  Com<IMMDevice> device;
  ASSERT_EQ(dacEndpoint(eRender, device), S_OK);
  Com<IAudioClient> client;
  ASSERT_EQ(device->Activate(__uuidof(IAudioClient), CLSCTX_INPROC_SERVER, nullptr, client.putVoid()), S_OK);
  // Inconsistent records and channel counts other than the device's.
  WAVEFORMATEXTENSIBLE f = pcm(48000, 24, 24);
  // A byte rate that no longer equals rate times block align makes the record inconsistent, and it
  // is refused even though every other field is valid.
  f.Format.nAvgBytesPerSec += 1;
  EXPECT_EQ(client->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, &f.Format, nullptr), AUDCLNT_E_UNSUPPORTED_FORMAT);
  // A format with six channels is refused, because the device accepts only its own channel count.
  f = pcm(48000, 24, 24, 6);
  EXPECT_EQ(client->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, &f.Format, nullptr), AUDCLNT_E_UNSUPPORTED_FORMAT);
  f = pcm(48000, 32, 32);
  f.SubFormat.Data1 = 3;  // float
  EXPECT_EQ(client->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, &f.Format, nullptr), AUDCLNT_E_UNSUPPORTED_FORMAT);
  EXPECT_EQ(client->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, nullptr, nullptr), E_POINTER);

  // The mix format is extensible 32-bit float; shared mode answers with it.
  WAVEFORMATEX* mix = nullptr;
  ASSERT_EQ(client->GetMixFormat(&mix), S_OK);
  ASSERT_EQ(mix->wFormatTag, WAVE_FORMAT_EXTENSIBLE);
  ASSERT_GE(mix->cbSize, 22);
  EXPECT_EQ(reinterpret_cast<WAVEFORMATEXTENSIBLE*>(mix)->SubFormat.Data1, 3u);
  EXPECT_EQ(mix->wBitsPerSample, 32);
  // closest starts as a non-null value so the test can see IsFormatSupported write nullptr to it
  // when the exact mix format is accepted.
  WAVEFORMATEX* closest = reinterpret_cast<WAVEFORMATEX*>(1);
  EXPECT_EQ(client->IsFormatSupported(AUDCLNT_SHAREMODE_SHARED, mix, &closest), S_OK);
  EXPECT_EQ(closest, nullptr);
  const WAVEFORMATEXTENSIBLE integer = pcm(48000, 16, 16);
  // An integer format in shared mode gets S_FALSE plus a newly allocated closest format. That
  // format equals the mix format over all 40 bytes, and the caller frees both with CoTaskMemFree.
  EXPECT_EQ(client->IsFormatSupported(AUDCLNT_SHAREMODE_SHARED, &integer.Format, &closest), S_FALSE);
  ASSERT_NE(closest, nullptr);
  EXPECT_EQ(std::memcmp(closest, mix, 40), 0);
  CoTaskMemFree(closest);
  CoTaskMemFree(mix);

  REFERENCE_TIME defaultPeriod = 0, minimumPeriod = 0;
  EXPECT_EQ(client->GetDevicePeriod(&defaultPeriod, &minimumPeriod), S_OK);
  // REFERENCE_TIME counts 100-nanosecond units: the default period is 10 ms and the minimum period
  // is 1 ms.
  EXPECT_EQ(defaultPeriod, 100000);
  EXPECT_EQ(minimumPeriod, 10000);
}

TEST_F(CoreAudioTest, ClientAndServicesFollowThePlatformsRules) {
  vdac::DacConfig config;
  use(config);
  const WAVEFORMATEXTENSIBLE f = pcm(48000, 24, 24);
  const REFERENCE_TIME d = durationOf(480, 48000);
  Com<IMMDevice> device;
  ASSERT_EQ(dacEndpoint(eRender, device), S_OK);
  Com<IAudioClient> fresh;
  ASSERT_EQ(device->Activate(__uuidof(IAudioClient), CLSCTX_INPROC_SERVER, nullptr, fresh.putVoid()), S_OK);
  Com<IUnknown> unknown;
  // Activate hands out only audio services; asking it for an enumerator interface is refused.
  EXPECT_EQ(device->Activate(__uuidof(IMMDeviceEnumerator), CLSCTX_INPROC_SERVER, nullptr, unknown.putVoid()),
            E_NOINTERFACE);
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  UINT32 frames = 0;
  const DWORD event_ = AUDCLNT_STREAMFLAGS_EVENTCALLBACK;
  // Every Initialize attempt goes to the one client `fresh`. Each failing attempt must leave it
  // uninitialized, or the later "Initialize" step would not return S_OK.
  const auto init = [&](AUDCLNT_SHAREMODE mode, DWORD flags, REFERENCE_TIME duration, REFERENCE_TIME period,
                        const WAVEFORMATEX* format) {
    return fresh->Initialize(mode, flags, duration, period, format, nullptr);
  };
  const WAVEFORMATEXTENSIBLE refused = pcm(48000, 24, 16);
  struct Step {
    const char* what;
    std::function<HRESULT()> call;
    HRESULT expected;
  };
  // The steps run in order, one shared client throughout. First every call on an uninitialized
  // client, then each Initialize rule, and last the rules that apply once Initialize has
  // succeeded. Shared mode is refused outright, and so is a client without the event-callback
  // flag.
  const Step beforeInit[] = {
      {"GetBufferSize", [&] { return fresh->GetBufferSize(&frames); }, AUDCLNT_E_NOT_INITIALIZED},
      {"SetEventHandle", [&] { return fresh->SetEventHandle(event); }, AUDCLNT_E_NOT_INITIALIZED},
      {"Start", [&] { return fresh->Start(); }, AUDCLNT_E_NOT_INITIALIZED},
      {"Stop", [&] { return fresh->Stop(); }, AUDCLNT_E_NOT_INITIALIZED},
      {"Reset", [&] { return fresh->Reset(); }, AUDCLNT_E_NOT_INITIALIZED},
      {"GetService", [&] { return fresh->GetService(__uuidof(IAudioRenderClient), unknown.putVoid()); },
       AUDCLNT_E_NOT_INITIALIZED},
      {"shared mode", [&] { return init(AUDCLNT_SHAREMODE_SHARED, event_, d, d, &f.Format); },
       AUDCLNT_E_EXCLUSIVE_MODE_ONLY},
      {"share mode 2", [&] { return init(static_cast<AUDCLNT_SHAREMODE>(2), event_, d, d, &f.Format); }, E_INVALIDARG},
      {"unknown flag", [&] { return init(AUDCLNT_SHAREMODE_EXCLUSIVE, event_ | 0x1, d, d, &f.Format); }, E_INVALIDARG},
      {"timer-driven", [&] { return init(AUDCLNT_SHAREMODE_EXCLUSIVE, 0, d, d, &f.Format); }, E_INVALIDARG},
      {"no format", [&] { return init(AUDCLNT_SHAREMODE_EXCLUSIVE, event_, d, d, nullptr); }, E_POINTER},
      {"format refused", [&] { return init(AUDCLNT_SHAREMODE_EXCLUSIVE, event_, d, d, &refused.Format); },
       AUDCLNT_E_UNSUPPORTED_FORMAT},
      {"duration not periodicity", [&] { return init(AUDCLNT_SHAREMODE_EXCLUSIVE, event_, 2 * d, d, &f.Format); },
       AUDCLNT_E_BUFDURATION_PERIOD_NOT_EQUAL},
      {"period too short", [&] { return init(AUDCLNT_SHAREMODE_EXCLUSIVE, event_, 5000, 5000, &f.Format); },
       AUDCLNT_E_INVALID_DEVICE_PERIOD},
      {"period too long", [&] { return init(AUDCLNT_SHAREMODE_EXCLUSIVE, event_, 6'000'000, 6'000'000, &f.Format); },
       AUDCLNT_E_INVALID_DEVICE_PERIOD},
      {"Initialize", [&] { return init(AUDCLNT_SHAREMODE_EXCLUSIVE, event_, d, d, &f.Format); }, S_OK},
      {"second Initialize", [&] { return init(AUDCLNT_SHAREMODE_EXCLUSIVE, event_, d, d, &f.Format); },
       AUDCLNT_E_ALREADY_INITIALIZED},
      {"Start without event", [&] { return fresh->Start(); }, AUDCLNT_E_EVENTHANDLE_NOT_SET},
      {"null event", [&] { return fresh->SetEventHandle(nullptr); }, E_INVALIDARG},
      {"capture service", [&] { return fresh->GetService(__uuidof(IAudioCaptureClient), unknown.putVoid()); },
       AUDCLNT_E_WRONG_ENDPOINT_TYPE},
      {"Stop when stopped", [&] { return fresh->Stop(); }, S_FALSE},
  };
  // Each failing step is named in the failure message, so a mismatch can be traced within the
  // sequence.
  for (const Step& step : beforeInit) EXPECT_EQ(step.call(), step.expected) << step.what;
  EXPECT_EQ(fresh->GetBufferSize(&frames), S_OK);
  EXPECT_EQ(frames, 480u);

  // A second stream on the endpoint finds the device in use.
  Stream second;
  // `fresh` still holds the endpoint in exclusive mode, so a second stream cannot open on it.
  EXPECT_EQ(second.open(eRender, f, 480), AUDCLNT_E_DEVICE_IN_USE);
  // Releasing `fresh` frees the endpoint. Without it, s.open below would fail with device in use.
  fresh.reset();
  second.client.reset();

  Stream s;
  ASSERT_EQ(s.open(eRender, f, 480), S_OK);
  BYTE* data = nullptr;
  // This sequence runs on one render stream and shows the buffer's rules. GetBuffer and
  // ReleaseBuffer must alternate, and a get must ask for exactly one period. Releasing zero frames
  // ends a get. Once the single period is filled, nothing more can be got until it plays or Reset
  // drops it. Reset is refused while the stream runs or while a buffer is held.
  const Step buffers[] = {
      {"release without get", [&] { return s.render->ReleaseBuffer(480, 0); }, AUDCLNT_E_OUT_OF_ORDER},
      {"get other than the period", [&] { return s.render->GetBuffer(479, &data); }, AUDCLNT_E_BUFFER_SIZE_ERROR},
      {"get", [&] { return s.render->GetBuffer(480, &data); }, S_OK},
      {"get twice", [&] { return s.render->GetBuffer(480, &data); }, AUDCLNT_E_OUT_OF_ORDER},
      {"release more than got", [&] { return s.render->ReleaseBuffer(481, 0); }, AUDCLNT_E_INVALID_SIZE},
      {"release unknown flag", [&] { return s.render->ReleaseBuffer(480, 0x8); }, E_INVALIDARG},
      {"release nothing", [&] { return s.render->ReleaseBuffer(0, 0); }, S_OK},
      {"prefill", [&] { return s.write(nullptr); }, S_OK},
      {"second prefill", [&] { return s.render->GetBuffer(480, &data); }, AUDCLNT_E_BUFFER_TOO_LARGE},
      {"Start", [&] { return s.client->Start(); }, S_OK},
      {"Start again", [&] { return s.client->Start(); }, AUDCLNT_E_NOT_STOPPED},
      {"Reset while running", [&] { return s.client->Reset(); }, AUDCLNT_E_NOT_STOPPED},
      {"Stop", [&] { return s.client->Stop(); }, S_OK},
      {"period still waiting", [&] { return s.render->GetBuffer(480, &data); }, AUDCLNT_E_BUFFER_TOO_LARGE},
      {"Reset drops it", [&] { return s.client->Reset(); }, S_OK},
      {"get to hold", [&] { return s.render->GetBuffer(480, &data); }, S_OK},
      {"Reset while held", [&] { return s.client->Reset(); }, AUDCLNT_E_BUFFER_OPERATION_PENDING},
      {"release held", [&] { return s.render->ReleaseBuffer(480, 0); }, S_OK},
      {"Reset", [&] { return s.client->Reset(); }, S_OK},
  };
  for (const Step& step : buffers) EXPECT_EQ(step.call(), step.expected) << step.what;
  // padding starts at 1 so the check proves GetCurrentPadding wrote zero.
  UINT32 padding = 1;
  EXPECT_EQ(s.client->GetCurrentPadding(&padding), S_OK);
  EXPECT_EQ(padding, 0u);  // Reset dropped what was written

  Stream c;
  ASSERT_EQ(c.open(eCapture, f, 480), S_OK);
  UINT32 n = 0;
  DWORD flags = 0;
  // Before Start, a capture stream has no packet: GetBuffer returns the success code
  // AUDCLNT_S_BUFFER_EMPTY and the next packet size is zero.
  EXPECT_EQ(c.capture->GetBuffer(&data, &n, &flags, nullptr, nullptr), AUDCLNT_S_BUFFER_EMPTY);
  EXPECT_EQ(c.capture->GetNextPacketSize(&n), S_OK);
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(c.client->Start(), S_OK);
  // The first captured period arrives only once the device clock has run for one period after
  // Start. The 10-second wait bounds a stopped clock.
  ASSERT_EQ(WaitForSingleObject(c.event, 10000), WAIT_OBJECT_0);
  ASSERT_EQ(c.capture->GetBuffer(&data, &n, &flags, nullptr, nullptr), S_OK);
  EXPECT_EQ(n, 480u);
  EXPECT_EQ(c.capture->GetBuffer(&data, &n, &flags, nullptr, nullptr), AUDCLNT_E_OUT_OF_ORDER);
  // A capture release must match the packet that was got: releasing 100 of the 480 frames is
  // refused.
  EXPECT_EQ(c.capture->ReleaseBuffer(100), AUDCLNT_E_INVALID_SIZE);
  EXPECT_EQ(c.capture->ReleaseBuffer(480), S_OK);
  EXPECT_EQ(c.client->Stop(), S_OK);
  // The event was never accepted by any client in this test; it is closed here after all uses.
  CloseHandle(event);
}

TEST_F(CoreAudioTest, BufferMayDifferFromThePeriodAskedFor) {
  vdac::DacConfig config;
  // The device adds 7 frames to every buffer it allocates, so asking for 441 frames gives 448.
  config.coreAudio.bufferFramesExtra = 7;
  use(config);
  Stream s;
  ASSERT_EQ(s.open(eRender, pcm(44100, 16, 16), 441), S_OK);
  EXPECT_EQ(s.frames, 448u);
  BYTE* data = nullptr;
  // Once the buffer is larger than the period asked for, GetBuffer must ask for the whole buffer.
  // 441 is refused, while s.write, which uses s.frames, succeeds.
  EXPECT_EQ(s.render->GetBuffer(441, &data), AUDCLNT_E_BUFFER_SIZE_ERROR);
  EXPECT_EQ(s.write(nullptr), S_OK);
}

namespace {

struct RoundTrip {
  bool packed24;
  DWORD rate;
  WORD container, valid;
  // Frames per period and per buffer. The instantiation below uses 441 at 44100 Hz, 960 at 96000
  // Hz and 480 at 48000 Hz (10 ms each), and 1920 at 384000 Hz (5 ms).
  UINT32 frames;  // per period
};

class CoreAudioRoundTrip : public CoreAudioTest, public testing::WithParamInterface<RoundTrip> {};

}  // namespace

// Capture starts, then render, as a host's engine does; what is written plays on the
// device clock into the WAV file and comes back through loopback, bit for bit.
TEST_P(CoreAudioRoundTrip, PlaysToTheWavFileAndLoopsBackBitExact) {
  const RoundTrip p = GetParam();
  const std::string wav = testing::TempDir() + "vdac_coreaudio_test.wav";
  vdac::DacConfig config;
  config.coreAudio.packed24 = p.packed24;
  config.loopback = true;
  config.wavPath = wav;
  use(config);
  const WAVEFORMATEXTENSIBLE f = pcm(p.rate, p.container, p.valid);
  Stream render, capture;
  ASSERT_EQ(capture.open(eCapture, f, p.frames), S_OK);
  ASSERT_EQ(render.open(eRender, f, p.frames), S_OK);
  // No extra buffer frames are configured here, so the buffer must equal the period asked for. The
  // byte offsets below depend on that.
  ASSERT_EQ(render.frames, p.frames);

  const size_t periods = 40;
  const std::vector<uint8_t> sent = pattern(periods * p.frames, f);
  // One period of signal in bytes. The write at period index i starts at i * periodBytes in
  // `sent`.
  const size_t periodBytes = size_t{p.frames} * f.Format.nBlockAlign;
  size_t written = 0;
  std::vector<uint8_t> got;
  // The first period is written before Start and counted in `written`, so the render buffer is
  // full when the clock starts.
  ASSERT_EQ(render.write(sent.data()), S_OK);  // the period written before Start
  ++written;
  const DWORD t0 = GetTickCount();
  ASSERT_EQ(capture.client->Start(), S_OK);
  ASSERT_EQ(render.client->Start(), S_OK);
  uint32_t renderEvents = 0;
  // Render until everything is sent, then record until it is all back.
  const size_t frame = f.Format.nBlockAlign;
  // (A capture client starved for longer than the device buffers loses periods, as on
  // real hardware: then the loop ends by time.)
  // A capture client late by more than a period loses data, as on Windows: then the loop
  // ends once everything is sent and a second has passed.
  const auto lost = [&] { return capture.discontinuities > 0 || vdac::pinStats(vdac::kCapturePinId).periodsMissed > 0; };
  // The loop ends in one of three ways: every sent frame has come back through capture; 20 s have
  // passed; or everything is written, data has been lost, and the whole signal's duration plus one
  // second has gone by. For 44100 Hz with 441 frames, that last bound is 40 * 441 * 1000 / 44100 +
  // 1000 = 1400 ms.
  while (heardFrames(got.data(), got.size(), frame).size() < sent.size() && GetTickCount() - t0 < 20000 &&
         !(written == periods && lost() && GetTickCount() - t0 > 1000 + periods * p.frames * 1000 / p.rate)) {
    HANDLE events[] = {render.event, capture.event};
    // Either event wakes the thread. A 10-second wait with neither event means the device stopped
    // completing periods.
    const DWORD w = WaitForMultipleObjects(2, events, FALSE, 10000);
    ASSERT_NE(w, static_cast<DWORD>(WAIT_TIMEOUT)) << "the device clock stopped";
    // When both events are signalled, WaitForMultipleObjects reports the lower index. A render
    // event can therefore hide a capture event, which is harmless because both are served on every
    // pass.
    if (w == WAIT_OBJECT_0) ++renderEvents;
    // As many periods are written as the buffer takes. AUDCLNT_E_BUFFER_TOO_LARGE means the buffer
    // is full until the next period plays, and any other failure ends the test.
    while (written < periods) {
      const HRESULT hr = render.write(sent.data() + written * periodBytes);
      if (hr == AUDCLNT_E_BUFFER_TOO_LARGE) break;
      ASSERT_EQ(hr, S_OK);
      ++written;
    }
    if (written == periods) {
      // Keep the device fed with silence while the rest comes back.
      while (render.write(nullptr) == S_OK) {
      }
    }
    // Each pass collects whatever capture has ready, whichever event woke the thread.
    capture.drain(got);
  }
  const DWORD elapsed = GetTickCount() - t0;
  ASSERT_EQ(render.client->Stop(), S_OK);
  ASSERT_EQ(capture.client->Stop(), S_OK);

  // The device's clock paces the events: the periods cannot have played faster than real
  // time (a starved test thread only makes it slower).
  EXPECT_GE(uint64_t{elapsed} + 20, uint64_t{periods - 1} * p.frames * 1000 / p.rate);
  std::printf("%lu Hz %u/%u, %u frames: %zu periods in %lu ms, %u render events\n", p.rate, p.container, p.valid,
              p.frames, periods, elapsed, renderEvents);

  const std::vector<uint8_t> played = vdac::playedBytes(vdac::kRenderPinId);
  // With silence removed, the bytes the render pin played must equal the sent signal exactly and
  // in order.
  EXPECT_TRUE(heardFrames(played.data(), played.size(), frame) == sent) << "played";
  const vdac::PinStats stats = vdac::pinStats(vdac::kRenderPinId);
  // The pin records the format it was opened with: container bits, valid bits and rate as
  // negotiated through Initialize.
  EXPECT_EQ(stats.format.bitsPerSample, p.container);
  EXPECT_EQ(stats.format.validBits, p.valid);
  EXPECT_EQ(stats.format.sampleRate, p.rate);

  // Loopback: what was sent, in order, bit for bit (unless this thread starved the
  // capture stream).
  const std::vector<uint8_t> heard = heardFrames(got.data(), got.size(), frame);
  std::printf("capture: %llu periods missed, %u packets after lost data\n",
              static_cast<unsigned long long>(vdac::pinStats(vdac::kCapturePinId).periodsMissed), capture.discontinuities);
  // Loopback is compared only when no capture period was missed and no packet reported lost data.
  // Otherwise `got` is expected to have gaps.
  if (!lost()) {
    EXPECT_TRUE(heard == sent) << "looped back: " << heard.size() << " of " << sent.size() << " bytes";
  } else {
    std::printf("capture was starved (%u packets after lost data); loopback not compared\n",
                capture.discontinuities);
  }

  render.client.reset();  // closes the pin, which completes the WAV file
  // Both the client and its render service are released before the file is read, so the WAV file
  // is complete when it is read.
  render.render.reset();
  const std::vector<uint8_t> file = fileBytes(wav);
  // Bytes 20 and 21 hold the format tag. 0xFFFE stored little-endian marks WAVE_FORMAT_EXTENSIBLE,
  // whose header with the 40-byte fmt chunk is 68 bytes; the plain PCM header is 44 bytes.
  const size_t header = file.size() >= 44 && file[20] == 0xFE && file[21] == 0xFF ? 68 : 44;
  // The data after the header must hold at least the whole signal, or heardFrames below could not
  // return all of it.
  ASSERT_GE(file.size(), header + sent.size());
  EXPECT_TRUE(heardFrames(file.data() + header, file.size() - header, frame) == sent) << "WAV";
  DeleteFileA(wav.c_str());
}

INSTANTIATE_TEST_SUITE_P(Formats, CoreAudioRoundTrip,
                         testing::Values(RoundTrip{true, 44100, 16, 16, 441}, RoundTrip{true, 96000, 24, 24, 960},
                                         RoundTrip{false, 48000, 32, 24, 480}, RoundTrip{true, 384000, 32, 32, 1920}));

TEST_F(CoreAudioTest, StallStopsTheEventsAndRemovalInvalidatesTheStream) {
  use();
  const WAVEFORMATEXTENSIBLE f = pcm(48000, 24, 24);
  Stream render, capture;
  ASSERT_EQ(capture.open(eCapture, f, 480), S_OK);
  ASSERT_EQ(render.open(eRender, f, 480), S_OK);
  ASSERT_EQ(render.write(nullptr), S_OK);
  ASSERT_EQ(capture.client->Start(), S_OK);
  ASSERT_EQ(render.client->Start(), S_OK);
  std::vector<uint8_t> got;
  // Waits for `events` wake-ups. Each time it tops up the render buffer with silence and drains
  // capture, and it returns false if 10 s pass without any event.
  const auto serve = [&](int events) {
    for (int i = 0; i < events; ++i) {
      HANDLE hs[] = {render.event, capture.event};
      if (WaitForMultipleObjects(2, hs, FALSE, 10000) == WAIT_TIMEOUT) return false;
      while (render.write(nullptr) == S_OK) {
      }
      capture.drain(got);
    }
    return true;
  };
  ASSERT_TRUE(serve(5));

  // A stalled device completes nothing: no event comes.
  vdac::setStalled(true);
  // Events signalled before the stall are cleared, so the 300 ms wait below sees only events
  // raised while stalled.
  ResetEvent(render.event);
  ResetEvent(capture.event);
  HANDLE both[] = {render.event, capture.event};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 300), static_cast<DWORD>(WAIT_TIMEOUT));
  vdac::setStalled(false);
  // Clearing the stall lets the clock complete periods again, and five more events must arrive.
  EXPECT_TRUE(serve(5));

  // Removal: the pending periods end (waking the client), and every call fails from then
  // on, also once the device is back.
  vdac::setRemoved(true);
  // Removal completes the pending periods, so the render event fires even though no period played.
  EXPECT_EQ(WaitForSingleObject(render.event, 10000), WAIT_OBJECT_0);
  BYTE* data = nullptr;
  UINT32 n = 0;
  DWORD flags = 0;
  EXPECT_EQ(render.render->GetBuffer(480, &data), AUDCLNT_E_DEVICE_INVALIDATED);
  EXPECT_EQ(capture.capture->GetBuffer(&data, &n, &flags, nullptr, nullptr), AUDCLNT_E_DEVICE_INVALIDATED);
  EXPECT_EQ(render.client->Stop(), AUDCLNT_E_DEVICE_INVALIDATED);
  EXPECT_EQ(render.client->Reset(), AUDCLNT_E_DEVICE_INVALIDATED);
  EXPECT_EQ(capture.client->GetCurrentPadding(&n), AUDCLNT_E_DEVICE_INVALIDATED);
  WAVEFORMATEX* mix = nullptr;
  EXPECT_EQ(render.client->GetMixFormat(&mix), AUDCLNT_E_DEVICE_INVALIDATED);

  // The endpoints are unplugged: out of the active lists, refused for activation.
  for (const EndpointInfo& e : listEndpoints(eAll)) EXPECT_EQ(e.hardwarePath.find(L"PID_0007"), std::wstring::npos);
  // With every state included, the removed DAC is still listed as the second render endpoint,
  // after the onboard one, in the unplugged state.
  const std::vector<EndpointInfo> all = listEndpoints(eRender, DEVICE_STATEMASK_ALL);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].state, static_cast<DWORD>(DEVICE_STATE_UNPLUGGED));
  Com<IMMDeviceEnumerator> e;
  ASSERT_EQ(enumerator(e), S_OK);
  Com<IMMDevice> unplugged;
  ASSERT_EQ(e->GetDevice(all[1].id.c_str(), unplugged.put()), S_OK);
  Com<IAudioClient> refused;
  EXPECT_EQ(unplugged->Activate(__uuidof(IAudioClient), CLSCTX_INPROC_SERVER, nullptr, refused.putVoid()),
            AUDCLNT_E_DEVICE_INVALIDATED);

  vdac::setRemoved(false);
  // The stream opened before removal stays invalid after the device returns; only a new stream
  // works.
  EXPECT_EQ(render.client->Start(), AUDCLNT_E_DEVICE_INVALIDATED);
  // Both the render service and the client are released so the endpoint is free for `fresh`.
  render.render.reset();
  render.client.reset();
  Stream fresh;  // the returned device streams again once the old stream is released
  EXPECT_EQ(fresh.open(eRender, f, 480), S_OK);
}

// Capture stops while render plays on, as a capture endpoint that hangs does: set at run
// time, or struck a while after capture starts.
TEST_F(CoreAudioTest, CaptureStallStopsOnlyCapture) {
  for (bool afterAWhile : {false, true}) {
    SCOPED_TRACE(afterAWhile ? "captureStallAfterMs" : "setCaptureStalled");
    vdac::DacConfig config;
    // In the second pass the stall is set through the configuration and strikes 200 ms after
    // capture starts, instead of being set at run time.
    if (afterAWhile) config.captureStallAfterMs = 200;
    use(config);
    const WAVEFORMATEXTENSIBLE f = pcm(48000, 24, 24);
    Stream render, capture;
    ASSERT_EQ(capture.open(eCapture, f, 480), S_OK);
    ASSERT_EQ(render.open(eRender, f, 480), S_OK);
    ASSERT_EQ(render.write(nullptr), S_OK);
    ASSERT_EQ(capture.client->Start(), S_OK);
    ASSERT_EQ(render.client->Start(), S_OK);
    std::vector<uint8_t> got;
    // Serves both for `ms` and counts the events of each.
    const auto serve = [&](DWORD ms, int& renderEvents, int& captureEvents) {
      // The counters are reset on every call, so each serve call reports only the events seen in
      // its own window.
      renderEvents = captureEvents = 0;
      for (const DWORD t0 = GetTickCount(); GetTickCount() - t0 < ms;) {
        HANDLE hs[] = {render.event, capture.event};
        // A 100 ms wait lets the loop check the clock even when no event comes.
        const DWORD w = WaitForMultipleObjects(2, hs, FALSE, 100);
        if (w == WAIT_OBJECT_0) ++renderEvents;
        if (w == WAIT_OBJECT_0 + 1) ++captureEvents;
        while (render.write(nullptr) == S_OK) {
        }
        capture.drain(got);
      }
    };
    int renderEvents = 0, captureEvents = 0;
    if (afterAWhile) {
      serve(600, renderEvents, captureEvents);  // capture ran for its first 200 ms only
    } else {
      serve(200, renderEvents, captureEvents);
      EXPECT_GT(captureEvents, 0);
      vdac::setCaptureStalled(true);
    }
    // A 50 ms window absorbs capture events already under way when the stall took effect; its
    // counts are overwritten by the next call.
    serve(50, renderEvents, captureEvents);  // what was under way when it stalled
    serve(300, renderEvents, captureEvents);
    EXPECT_EQ(captureEvents, 0);
    // At 480 frames per 10 ms period, a 300 ms window holds about 30 render periods. More than 10
    // shows render carries on while capture stays silent.
    EXPECT_GT(renderEvents, 10);
    if (!afterAWhile) {
      vdac::setCaptureStalled(false);
      serve(200, renderEvents, captureEvents);
      EXPECT_GT(captureEvents, 0);
    }
    EXPECT_EQ(render.client->Stop(), S_OK);
    EXPECT_EQ(capture.client->Stop(), S_OK);
  }
}

TEST_F(CoreAudioTest, ObjectsOutliveTheDevice) {
  use();
  Stream s;
  ASSERT_EQ(s.open(eRender, pcm(48000, 16, 16), 480), S_OK);
  Com<IMMDevice> device;
  ASSERT_EQ(dacEndpoint(eRender, device), S_OK);
  // Uninstalling invalidates the open stream, while the device object the test still holds stays
  // usable.
  vdac::uninstall();
  EXPECT_EQ(s.client->Start(), AUDCLNT_E_DEVICE_INVALIDATED);
  EXPECT_EQ(s.write(nullptr), AUDCLNT_E_DEVICE_INVALIDATED);
  DWORD state = 0;
  // The device object outlives the installation and reports itself unplugged instead of failing.
  EXPECT_EQ(device->GetState(&state), S_OK);
  EXPECT_EQ(state, static_cast<DWORD>(DEVICE_STATE_UNPLUGGED));
  // A device installed again is a new device: the old objects stay gone.
  use();
  // Installing again gives a new device. The old stream stays invalidated, while a fresh stream
  // opens normally.
  EXPECT_EQ(s.client->Start(), AUDCLNT_E_DEVICE_INVALIDATED);
  Stream fresh;
  EXPECT_EQ(fresh.open(eRender, pcm(48000, 16, 16), 480), S_OK);
}
