// What Windows answers an exclusive, event-driven Core Audio client, one row per rule:
// the calls a client makes and what it gets back, on the default face or on the shape of
// the devices and set-ups that behave so. The face must never be more forgiving than
// this table, since the driver is tuned against the face.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include <endpointvolume.h>
#include <tuple>

#include "CaKit.h"
#include "VirtualDac.h"

using namespace cakit;
namespace vdac = tess::vdac;

namespace {

constexpr DWORD kRate = 48000;
// At this rate a period lasts 20 ms, and the sleeps in the rows below (5 × 20 + 10, 30) count in
// periods of that length.
constexpr UINT32 kPeriod = 960;  // 20 ms: a loaded machine's test thread keeps up
const WAVEFORMATEXTENSIBLE kFormat = pcm(kRate, 24, 24);

// One conformance rule. Its name becomes the test's name through the instantiation's name
// generator, so each name must be unique and a valid test name. The shape edits a default
// DacConfig before the face is put in use. The run then drives the face the way a client would.
struct Row {
  const char* name;
  void (*shape)(vdac::DacConfig&);  // null: the face as it always is
  // The ASSERT macros inside run return only from run itself, so a failed assertion ends that row
  // and nothing else.
  void (*run)();
};

// Waits for the stream's event: false after 5 s (the device clock stopped).
bool nextEvent(Stream& s) { return WaitForSingleObject(s.event, 5000) == WAIT_OBJECT_0; }

// Finds the DAC's endpoint for the flow and activates a fresh, uninitialized IAudioClient on it.
// The first failing HRESULT is returned. Rows that must retry Initialize call this again, because
// a client whose Initialize failed is not initialized a second time.
HRESULT activate(EDataFlow flow, Com<IAudioClient>& client) {
  Com<IMMDevice> device;
  HRESULT hr = dacEndpoint(flow, device);
  if (SUCCEEDED(hr)) hr = device->Activate(__uuidof(IAudioClient), CLSCTX_INPROC_SERVER, nullptr, client.putVoid());
  return hr;
}

// Initializes in exclusive, event-driven mode. Initialize takes its durations in 100-ns units, so
// 960 frames at 48 kHz comes to 200000 of them.
HRESULT initialize(IAudioClient* client, UINT32 frames, DWORD rate = kRate) {
  const WAVEFORMATEXTENSIBLE f = pcm(rate, 24, 24);
  const REFERENCE_TIME d = durationOf(frames, rate);
  // The same duration goes in as buffer and as period, as event-driven exclusive streams require,
  // so the buffer holds exactly one period.
  return client->Initialize(AUDCLNT_SHAREMODE_EXCLUSIVE, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, d, d, &f.Format, nullptr);
}

// One captured packet: its size, flags and device position, released at once.
struct Packet {
  // Starts as E_FAIL so that a Packet never read compares unequal to S_OK. The serving loop in the
  // capture row relies on this for its first packet.
  HRESULT hr = E_FAIL;
  UINT32 frames = 0;
  DWORD flags = 0;
  UINT64 position = 0;
};
// AUDCLNT_S_BUFFER_EMPTY is a success code but not S_OK. Nothing is released in that case, because
// no packet is held and releasing frames would be out of order.
Packet readPacket(Stream& s) {
  Packet p;
  BYTE* data = nullptr;
  p.hr = s.capture->GetBuffer(&data, &p.frames, &p.flags, &p.position, nullptr);
  if (p.hr == S_OK) s.capture->ReleaseBuffer(p.frames);
  return p;
}

// A client written as the platform documents it: at each event it writes the whole
// buffer, and never needs the padding. Whatever the padding reads, GetBuffer agrees with
// it: room for the buffer exactly when the padding says the buffer is free.
void writeWholeBufferEachEvent(bool paddingReadsZero) {
  Stream s;
  ASSERT_EQ(s.open(eRender, kFormat, kPeriod), S_OK);
  // Fills the one buffer before Start, so the device has a period to play as soon as it runs.
  ASSERT_EQ(s.write(nullptr), S_OK);
  ASSERT_EQ(s.client->Start(), S_OK);
  // Fifteen events, about 300 ms at this period.
  for (int i = 0; i < 15; ++i) {
    ASSERT_TRUE(nextEvent(s));
    // Preset to a non-zero value so that a call which succeeds without writing the padding cannot
    // pass the zero check.
    UINT32 padding = 1;
    ASSERT_EQ(s.client->GetCurrentPadding(&padding), S_OK);
    EXPECT_EQ(padding, 0u) << "event " << i;  // the device took the last period
    ASSERT_EQ(s.write(nullptr), S_OK) << "event " << i;
    ASSERT_EQ(s.client->GetCurrentPadding(&padding), S_OK);
    // With renderPaddingZero the padding reads zero even straight after a whole buffer was
    // written, so the GetBuffer check below does not apply.
    if (paddingReadsZero) {
      EXPECT_EQ(padding, 0u);
      continue;
    }
    // Full until the next event; free at once when this thread came so late that the
    // device had played everything and took the period as it came.
    BYTE* data = nullptr;
    // Asking for a whole period is the test of whether the buffer is free: padding 960 must give
    // AUDCLNT_E_BUFFER_TOO_LARGE, and padding 0 must give S_OK.
    const HRESULT hr = s.render->GetBuffer(kPeriod, &data);
    EXPECT_EQ(hr, padding == 0 ? S_OK : AUDCLNT_E_BUFFER_TOO_LARGE) << "event " << i << ", padding " << padding;
    if (hr == S_OK) {
      // Handing the buffer back with nothing queued keeps the padding at zero for the next event's
      // first check.
      ASSERT_EQ(s.render->ReleaseBuffer(0, 0), S_OK);  // given back unwritten
    }
  }
  EXPECT_EQ(s.client->Stop(), S_OK);
}

// Each entry becomes one instance of the parameterized test below; their order has no effect.
const Row kRows[] = {
    {"UnalignedPeriodIsRefusedAndTheAlignedSizeOffered",
     [](vdac::DacConfig& c) { c.coreAudio.bufferAlignBytes = 128; },
     [] {
       // 480 frames of 6 bytes are not whole 128-byte blocks; 512 are.
       Com<IAudioClient> client;
       ASSERT_EQ(activate(eRender, client), S_OK);
       // At 6 bytes a frame, 480 frames are 2880 bytes, which is 22.5 blocks of 128. The 512
       // frames offered are 3072 bytes, exactly 24 blocks.
       EXPECT_EQ(initialize(client.get(), 480), AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED);
       UINT32 frames = 0;
       // After AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED, GetBufferSize still answers on the failed
       // client, and it gives the aligned frame count.
       EXPECT_EQ(client->GetBufferSize(&frames), S_OK);
       EXPECT_EQ(frames, 512u);
       // The documented retry: a new client with the aligned period.
       client.reset();
       ASSERT_EQ(activate(eRender, client), S_OK);
       // frames still holds the 512 just reported.
       EXPECT_EQ(initialize(client.get(), frames), S_OK);
       EXPECT_EQ(client->GetBufferSize(&frames), S_OK);
       EXPECT_EQ(frames, 512u);
     }},
    {"AlignedPeriodIsTakenAsAskedFor",
     [](vdac::DacConfig& c) { c.coreAudio.bufferAlignBytes = 128; },
     [] {
       Com<IAudioClient> client;
       ASSERT_EQ(activate(eCapture, client), S_OK);
       // 64 frames of 6 bytes are 384 bytes, three whole blocks, so the size is granted unchanged,
       // on a capture endpoint this time.
       EXPECT_EQ(initialize(client.get(), 64), S_OK);
       UINT32 frames = 0;
       EXPECT_EQ(client->GetBufferSize(&frames), S_OK);
       EXPECT_EQ(frames, 64u);
     }},
    {"BufferIsAMultipleOfTheDriversGranule",
     [](vdac::DacConfig& c) { c.coreAudio.bufferGranuleFrames = 1024; },
     [] {
       // The expected sizes fit a granule of 1024 frames at 48 kHz that doubles to 2048 at 96 kHz.
       // So 480 rounds up to 1024, 2100 rounds up to 4096, and 2048 is already a multiple.
       for (auto [rate, asked, granted] : {std::tuple<DWORD, UINT32, UINT32>{48000, 480, 1024},
                                           {96000, 2100, 4096}, {48000, 2048, 2048}}) {
         Com<IAudioClient> client;
         ASSERT_EQ(activate(eRender, client), S_OK);
         EXPECT_EQ(initialize(client.get(), asked, rate), S_OK) << rate << " Hz, " << asked;
         UINT32 frames = 0;
         EXPECT_EQ(client->GetBufferSize(&frames), S_OK);
         EXPECT_EQ(frames, granted) << rate << " Hz, " << asked;
       }
     }},
    {"CaptureHoldsOneBufferAndALatePumpLosesTheOldest", nullptr,
     [] {
       Stream s;
       ASSERT_EQ(s.open(eCapture, kFormat, kPeriod), S_OK);
       ASSERT_EQ(s.client->Start(), S_OK);
       // 110 ms: five 20-ms periods, plus 10 ms of slack.
       Sleep(5 * 20 + 10);  // five periods recorded, none read
       UINT32 padding = 0, next = 0;
       EXPECT_EQ(s.client->GetCurrentPadding(&padding), S_OK);
       // One period and not five: capture holds a single buffer, and newer periods replace older
       // ones.
       EXPECT_EQ(padding, kPeriod);
       EXPECT_EQ(s.capture->GetNextPacketSize(&next), S_OK);
       EXPECT_EQ(next, kPeriod);
       const Packet late = readPacket(s);
       ASSERT_EQ(late.hr, S_OK);
       EXPECT_EQ(late.frames, kPeriod);
       EXPECT_EQ(late.flags, DWORD{AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY});
       // A bound with slack for timing. With five periods recorded the newest would start at 3840,
       // but the check asks only for at least 2880.
       EXPECT_GE(late.position, UINT64{3} * kPeriod);  // what came before it is gone
       // The one held packet has been read, so the buffer is now empty and readPacket releases
       // nothing.
       EXPECT_EQ(readPacket(s).hr, AUDCLNT_S_BUFFER_EMPTY);
       ResetEvent(s.event);  // signalled by the lost periods too
       // Served in time again, packets follow each other with no flag.
       Packet previous;
       // Six periods served on time.
       for (int i = 0; i < 6; ++i) {
         ASSERT_TRUE(nextEvent(s));
         const Packet p = readPacket(s);
         ASSERT_EQ(p.hr, S_OK);
         // Positions are compared only when the previous read succeeded and this packet carries no
         // flag. On the first pass previous.hr is still E_FAIL.
         if (previous.hr == S_OK && p.flags == 0) {
           // Packets are contiguous: a packet at 4800 holding 960 frames must be followed by one
           // at 5760.
           EXPECT_EQ(p.position, previous.position + previous.frames);
         }
         previous = p;
       }
       // The discontinuity flag does not stick; the last packet served on time carries none.
       EXPECT_EQ(previous.flags, 0u);
       EXPECT_EQ(s.client->Stop(), S_OK);
     }},
    {"FirstCapturePacketIsWholeByDefault", nullptr,
     [] {
       Stream s;
       ASSERT_EQ(s.open(eCapture, kFormat, kPeriod), S_OK);
       ASSERT_EQ(s.client->Start(), S_OK);
       ASSERT_TRUE(nextEvent(s));
       const Packet first = readPacket(s);
       ASSERT_EQ(first.hr, S_OK);
       EXPECT_EQ(first.flags, 0u);
       // By default the first packet starts at the stream's origin.
       EXPECT_EQ(first.position, 0u);
       EXPECT_EQ(s.client->Stop(), S_OK);
     }},
    {"FirstCapturePacketAfterStartSaysDiscontinuous",
     [](vdac::DacConfig& c) { c.coreAudio.firstCaptureDiscontinuous = true; },
     [] {
       Stream s;
       ASSERT_EQ(s.open(eCapture, kFormat, kPeriod), S_OK);
       // Two runs show the flag comes back after Stop, Reset and Start, and not only on the
       // stream's first start.
       for (int run = 0; run < 2; ++run) {
         ASSERT_EQ(s.client->Start(), S_OK);
         ASSERT_TRUE(nextEvent(s));
         const Packet first = readPacket(s);
         ASSERT_EQ(first.hr, S_OK);
         EXPECT_EQ(first.flags, DWORD{AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY}) << "run " << run;
         ASSERT_TRUE(nextEvent(s));
         EXPECT_EQ(readPacket(s).flags, 0u) << "run " << run;
         EXPECT_EQ(s.client->Stop(), S_OK);
         // Empties what was captured before the next run starts.
         EXPECT_EQ(s.client->Reset(), S_OK);
       }
     }},
    {"RenderGetBufferBeyondTheFreeSpaceIsTooLarge", nullptr,
     [] {
       Stream s;
       ASSERT_EQ(s.open(eRender, kFormat, kPeriod), S_OK);
       // Preset to a non-zero value so that the zero check is meaningful.
       UINT32 padding = 1;
       EXPECT_EQ(s.client->GetCurrentPadding(&padding), S_OK);
       EXPECT_EQ(padding, 0u);
       ASSERT_EQ(s.write(nullptr), S_OK);
       EXPECT_EQ(s.client->GetCurrentPadding(&padding), S_OK);
       EXPECT_EQ(padding, kPeriod);  // written before Start: the buffer is full
       BYTE* data = nullptr;
       // No space is free, so a request for a whole period is too large.
       EXPECT_EQ(s.render->GetBuffer(kPeriod, &data), AUDCLNT_E_BUFFER_TOO_LARGE);
       // 959 frames is also more than the zero frames free, yet the answer is a size error. The
       // face has to refuse a request that is not the whole buffer before it looks at free space.
       EXPECT_EQ(s.render->GetBuffer(kPeriod - 1, &data), AUDCLNT_E_BUFFER_SIZE_ERROR);
     }},
    {"ACorrectClientWritesTheWholeBufferAtEachEvent", nullptr, [] { writeWholeBufferEachEvent(false); }},
    {"ACorrectClientWorksWhenPaddingReadsZero",
     [](vdac::DacConfig& c) { c.coreAudio.renderPaddingZero = true; },
     [] { writeWholeBufferEachEvent(true); }},
    {"PartialRenderReleaseIsAccepted", nullptr,
     [] {
       Stream s;
       ASSERT_EQ(s.open(eRender, kFormat, kPeriod), S_OK);
       BYTE* data = nullptr;
       // On an empty buffer the whole period is free.
       ASSERT_EQ(s.render->GetBuffer(kPeriod, &data), S_OK);
       // 961 frames is more than GetBuffer gave. The release fails and the buffer stays held,
       // which is why the next release can still succeed.
       EXPECT_EQ(s.render->ReleaseBuffer(kPeriod + 1, 0), AUDCLNT_E_INVALID_SIZE);
       // Queues a quarter period, 240 frames, marked silent.
       EXPECT_EQ(s.render->ReleaseBuffer(kPeriod / 4, AUDCLNT_BUFFERFLAGS_SILENT), S_OK);
       UINT32 padding = 0;
       EXPECT_EQ(s.client->GetCurrentPadding(&padding), S_OK);
       EXPECT_EQ(padding, kPeriod / 4);
       // Only 960 − 240 = 720 frames are free, fewer than the 960 asked for.
       EXPECT_EQ(s.render->GetBuffer(kPeriod, &data), AUDCLNT_E_BUFFER_TOO_LARGE);
     }},
    {"ExclusiveModeTurnedOffIsRefused",
     [](vdac::DacConfig& c) { c.coreAudio.exclusiveNotAllowed = true; },
     [] {
       for (EDataFlow flow : {eRender, eCapture}) {
         Com<IAudioClient> client;
         ASSERT_EQ(activate(flow, client), S_OK);
         // Exclusive mode is refused before the format itself is judged, and on both flows.
         EXPECT_EQ(client->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, &kFormat.Format, nullptr),
                   AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED);
         EXPECT_EQ(initialize(client.get(), kPeriod), AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED);
       }
     }},
    {"InitializeFailsThoughTheFormatIsSupportedAndTheDeviceStaysBusy",
     [](vdac::DacConfig& c) {
       // Only the first Initialize fails; the client at the end of this row gets through.
       c.coreAudio.endpointCreateFailures = 1;
       c.coreAudio.busyAfterFailureMs = 1000;
     },
     [] {
       Com<IAudioClient> client;
       ASSERT_EQ(activate(eRender, client), S_OK);
       // The format check passes even though the Initialize that follows fails.
       EXPECT_EQ(client->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, &kFormat.Format, nullptr), S_OK);
       EXPECT_EQ(initialize(client.get(), kPeriod), AUDCLNT_E_ENDPOINT_CREATE_FAILED);
       client.reset();
       ASSERT_EQ(activate(eRender, client), S_OK);
       // A new client inside the 1000-ms busy window finds the device in use.
       EXPECT_EQ(initialize(client.get(), kPeriod), AUDCLNT_E_DEVICE_IN_USE);
       // 200 ms past the busy window.
       Sleep(1200);
       client.reset();
       ASSERT_EQ(activate(eRender, client), S_OK);
       EXPECT_EQ(initialize(client.get(), kPeriod), S_OK);
     }},
    {"SecondSetEventHandleFails", nullptr,
     [] {
       Stream s;
       ASSERT_EQ(s.open(eRender, kFormat, kPeriod), S_OK);  // sets it once
       // An auto-reset event that nothing ever waits on; it only has to be a valid handle.
       HANDLE other = CreateEventA(nullptr, FALSE, FALSE, nullptr);
       // The ERROR_INVALID_NAME code is carried as an HRESULT through HRESULT_FROM_WIN32.
       EXPECT_EQ(s.client->SetEventHandle(other), HRESULT_FROM_WIN32(ERROR_INVALID_NAME));
       CloseHandle(other);
     }},
    {"ClockCountsFramesAtTheSampleRate", nullptr,
     [] {
       Stream s;
       ASSERT_EQ(s.open(eRender, kFormat, kPeriod), S_OK);
       Com<IAudioClock> clock;
       // The clock comes from the client as a service.
       ASSERT_EQ(s.client->GetService(__uuidof(IAudioClock), clock.putVoid()), S_OK);
       // position starts non-zero so that the zero check before Start is meaningful.
       UINT64 frequency = 0, position = 1, later = 0;
       EXPECT_EQ(clock->GetFrequency(&frequency), S_OK);
       EXPECT_EQ(frequency, UINT64{kRate});
       DWORD characteristics = 0;
       EXPECT_EQ(clock->GetCharacteristics(&characteristics), S_OK);
       // The characteristics are the fixed-frequency flag alone.
       EXPECT_EQ(characteristics, DWORD{AUDIOCLOCK_CHARACTERISTIC_FIXED_FREQ});
       EXPECT_EQ(clock->GetPosition(&position, nullptr), S_OK);
       EXPECT_EQ(position, 0u);
       ASSERT_EQ(s.write(nullptr), S_OK);
       ASSERT_EQ(s.client->Start(), S_OK);
       // Four events, each rewriting one period so that playback never runs dry.
       for (int i = 0; i < 4; ++i) {
         ASSERT_TRUE(nextEvent(s));
         s.write(nullptr);
       }
       EXPECT_EQ(clock->GetPosition(&position, nullptr), S_OK);
       // Three periods have played (the fourth event came as the third ended).
       EXPECT_GE(position, UINT64{3} * kPeriod);
       EXPECT_EQ(s.client->Stop(), S_OK);
       EXPECT_EQ(clock->GetPosition(&position, nullptr), S_OK);
       // 30 ms is more than one period. A running clock would move 1440 frames in that time.
       Sleep(30);
       EXPECT_EQ(clock->GetPosition(&later, nullptr), S_OK);
       EXPECT_EQ(later, position);  // held while stopped
       EXPECT_EQ(s.client->Reset(), S_OK);
       EXPECT_EQ(clock->GetPosition(&position, nullptr), S_OK);
       EXPECT_EQ(position, 0u);  // a render stream starts over
     }},
    {"CapturePositionContinuesAcrossReset", nullptr,
     [] {
       Stream s;
       ASSERT_EQ(s.open(eCapture, kFormat, kPeriod), S_OK);
       Com<IAudioClock> clock;
       ASSERT_EQ(s.client->GetService(__uuidof(IAudioClock), clock.putVoid()), S_OK);
       ASSERT_EQ(s.client->Start(), S_OK);
       ASSERT_TRUE(nextEvent(s));
       const Packet before = readPacket(s);
       ASSERT_EQ(before.hr, S_OK);
       EXPECT_EQ(s.client->Stop(), S_OK);
       UINT64 stopped = 0, reset = 0;
       // Read after Stop, then compared with the reading after Reset.
       EXPECT_EQ(clock->GetPosition(&stopped, nullptr), S_OK);
       EXPECT_EQ(s.client->Reset(), S_OK);
       EXPECT_EQ(clock->GetPosition(&reset, nullptr), S_OK);
       // Unlike render, Reset does not return a capture clock to zero.
       EXPECT_EQ(reset, stopped);
       ASSERT_EQ(s.client->Start(), S_OK);
       ASSERT_TRUE(nextEvent(s));
       const Packet after = readPacket(s);
       ASSERT_EQ(after.hr, S_OK);
       // The packet after the restart starts no earlier than where the last one before Stop ended.
       EXPECT_GE(after.position, before.position + before.frames);
       EXPECT_EQ(s.client->Stop(), S_OK);
     }},
    {"NextPacketSizeIsTheHeldPacket", nullptr,
     [] {
       Stream s;
       ASSERT_EQ(s.open(eCapture, kFormat, kPeriod), S_OK);
       ASSERT_EQ(s.client->Start(), S_OK);
       ASSERT_TRUE(nextEvent(s));
       BYTE* data = nullptr;
       UINT32 frames = 0, next = 0;
       DWORD flags = 0;
       // Keeps the packet held, so that the next call is made while it is held.
       ASSERT_EQ(s.capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr), S_OK);
       EXPECT_EQ(s.capture->GetNextPacketSize(&next), S_OK);
       // While a packet is held, GetNextPacketSize reports that packet's size and not the size of
       // the one after it.
       EXPECT_EQ(next, frames);
       EXPECT_EQ(s.capture->ReleaseBuffer(frames), S_OK);
       EXPECT_EQ(s.client->Stop(), S_OK);
     }},
    {"CaptureReleaseOfNothingHeldSucceeds", nullptr,
     [] {
       Stream s;
       ASSERT_EQ(s.open(eCapture, kFormat, kPeriod), S_OK);
       // The stream has not started and no packet is held. Releasing zero frames is still
       // accepted.
       EXPECT_EQ(s.capture->ReleaseBuffer(0), S_OK);
       // Releasing frames that were never got is refused.
       EXPECT_EQ(s.capture->ReleaseBuffer(kPeriod), AUDCLNT_E_OUT_OF_ORDER);
     }},
    {"OutOfOrderCaptureGetBufferLeavesTheCallersValues", nullptr,
     [] {
       Stream s;
       ASSERT_EQ(s.open(eCapture, kFormat, kPeriod), S_OK);
       ASSERT_EQ(s.client->Start(), S_OK);
       ASSERT_TRUE(nextEvent(s));
       BYTE* data = nullptr;
       UINT32 frames = 0;
       DWORD flags = 0;
       ASSERT_EQ(s.capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr), S_OK);
       // A non-null value that no buffer will have, so any write to the output would show.
       BYTE* sentinel = reinterpret_cast<BYTE*>(0x1234);
       BYTE* data2 = sentinel;
       UINT32 frames2 = 77;
       DWORD flags2 = 0x55;
       UINT64 position2 = 99;
       // A second GetBuffer while the first packet is held is out of order.
       EXPECT_EQ(s.capture->GetBuffer(&data2, &frames2, &flags2, &position2, nullptr), AUDCLNT_E_OUT_OF_ORDER);
       // On that failure the face writes none of the caller's outputs.
       EXPECT_EQ(data2, sentinel);
       EXPECT_EQ(frames2, 77u);
       EXPECT_EQ(flags2, 0x55u);
       EXPECT_EQ(position2, 99u);
       // Gives back the packet held from the first GetBuffer.
       EXPECT_EQ(s.capture->ReleaseBuffer(frames), S_OK);
       EXPECT_EQ(s.client->Stop(), S_OK);
     }},
    {"NotificationRegistrationsTakeNoReference", nullptr,
     [] {
       // Counts AddRef and Release but never frees itself, since it lives on this stack.
       // QueryInterface refuses every interface, so any reference the face takes would have to
       // come through AddRef directly.
       struct Counted : IMMNotificationClient, IAudioEndpointVolumeCallback {
         ULONG refs = 1;
         HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
         ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
         ULONG STDMETHODCALLTYPE Release() override { return --refs; }
         HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
         HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
         HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return S_OK; }
         HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) override { return S_OK; }
         HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }
         HRESULT STDMETHODCALLTYPE OnNotify(PAUDIO_VOLUME_NOTIFICATION_DATA) override { return S_OK; }
       } counted;
       Com<IMMDeviceEnumerator> e;
       ASSERT_EQ(enumerator(e), S_OK);
       ASSERT_EQ(e->RegisterEndpointNotificationCallback(&counted), S_OK);
       // Still one after registering, so the enumerator took no reference.
       EXPECT_EQ(counted.refs, 1u);
       Com<IMMDevice> device;
       ASSERT_EQ(dacEndpoint(eRender, device), S_OK);
       Com<IAudioEndpointVolume> volume;
       ASSERT_EQ(device->Activate(__uuidof(IAudioEndpointVolume), CLSCTX_INPROC_SERVER, nullptr, volume.putVoid()),
                 S_OK);
       ASSERT_EQ(volume->RegisterControlChangeNotify(&counted), S_OK);
       EXPECT_EQ(counted.refs, 1u);
       EXPECT_EQ(volume->UnregisterControlChangeNotify(&counted), S_OK);
       EXPECT_EQ(e->UnregisterEndpointNotificationCallback(&counted), S_OK);
       // Still one after both unregistrations: no Release came without a matching AddRef.
       EXPECT_EQ(counted.refs, 1u);
     }},
    {"EndpointGuidPropertyIsPresent", nullptr,
     [] {
       for (EDataFlow flow : {eRender, eCapture}) {
         Com<IMMDevice> device;
         ASSERT_EQ(dacEndpoint(flow, device), S_OK);
         // GetId allocates the text with the COM task allocator; it is copied and freed straight
         // away.
         LPWSTR id = nullptr;
         ASSERT_EQ(device->GetId(&id), S_OK);
         const std::wstring endpointId = id;
         CoTaskMemFree(id);
         // The key whose text value the row expects to be a GUID in braces.
         const PROPERTYKEY guidKey{{0x1DA5D803, 0xD492, 0x4EDD, {0x8C, 0x23, 0xE0, 0xC0, 0xFF, 0xEE, 0x7F, 0x0E}}, 4};
         const std::wstring guid = textProperty(device.get(), guidKey);
         GUID parsed{};
         // CLSIDFromString accepts only the braced form, so a successful parse also shows the
         // braces are there.
         EXPECT_EQ(CLSIDFromString(guid.c_str(), &parsed), S_OK) << "a GUID in braces";
         // The endpoint's ID ends with the same GUID text.
         EXPECT_EQ(endpointId.substr(endpointId.size() - guid.size()), guid);
       }
     }},
};

// Each row runs in a multithreaded COM apartment. By TearDown the row's Com locals have gone out
// of scope, so coreAudioObjects must read zero before the face is taken out of use and COM is
// uninitialized.
class FaceConformance : public testing::TestWithParam<Row> {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
  void TearDown() override {
    EXPECT_EQ(vdac::coreAudioObjects(), 0u);
    vdac::stopUsingVirtualDac();
    CoUninitialize();
  }
};

}  // namespace

TEST_P(FaceConformance, AsWindowsAnswers) {
  const Row& row = GetParam();
  vdac::DacConfig config;
  // A null shape leaves the default configuration.
  if (row.shape) row.shape(config);
  // If the face cannot be put in use, the row does not run.
  ASSERT_TRUE(vdac::useVirtualDac(config));
  row.run();
}

// The row's name is the instance name, so a failure reads as
// Windows/FaceConformance.AsWindowsAnswers/<row name>.
INSTANTIATE_TEST_SUITE_P(Windows, FaceConformance, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });
