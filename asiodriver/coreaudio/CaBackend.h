// The Core Audio way to the device: the USB device's render endpoint (and capture
// endpoint, when it has a capture path) found through the multimedia device enumerator,
// streamed by exclusive, event-driven audio clients. A slot is an endpoint; its client
// signals the slot's event once per period and the data travels through the client's own
// buffer.
#pragma once

#include <windows.h>

#include <atomic>
#include <mmdeviceapi.h>
#include <audioclient.h>

#include "CaptureGap.h"
#include "ComPtr.h"
#include "DeviceBackend.h"
#include "UniqueHandle.h"

namespace tess {

// Endpoint slots of a rate record; the device uses slot 0, with two channels.
inline constexpr uint32_t kEndpointSlots = 30;
inline constexpr uint32_t kEndpointChannels = 2;

// Windows refuses longer exclusive event-driven buffers.
inline constexpr int64_t kLongestPeriod = 5000000;  // 500 ms in 100 ns units

// What the user sees when the sound settings forbid exclusive use of the device.
inline constexpr char kExclusiveNotAllowed[] = "Exclusive mode is not allowed for this device in the Windows sound settings";

class CaBackend final : public DeviceBackend {
 public:
  ~CaBackend() override;

  bool bind(DeviceFacts& facts) override;
  bool open(const DeviceFacts& facts) override;
  void close() override;
  void buildRateRecords(Direction dir, uint32_t width, const DeviceFacts& facts, RateRecord* records) override;
  ASIOError openSlot(Direction dir, const RateRecord& record, uint32_t slot, uint32_t& channelsInUse,
                     const StreamFormat& format) override;
  void closeSlot(Direction dir, uint32_t slot) override;
  int32_t channelGroup(Direction, const RateRecord&, uint32_t) const override { return 0; }
  const char* refusal() const override { return m_refusal; }
  void limitBufferSizes(uint32_t rate, drv::BufferSizes& sizes) const override;
  bool copiesOutputAfterSwitch() const override { return false; }
  // A switch's output goes to the client with the request that begins the next period and
  // plays a period after that.
  uint32_t outputLatencyPeriods(bool) const override { return 2; }

  void pumpThread(bool begins) override;
  uint32_t waitHandles(HANDLE* handles, uint32_t room) override;
  bool startStreaming() override;
  void haltStreaming() override;
  void onSignal(uint32_t index, bool running, PumpSink& sink) override;
  DeviceSignal queuePeriod(uint64_t samplePosition, uint32_t bufferSize, uint64_t switchCount) override;
  bool beginRender(uint32_t slot, uint32_t token, fmt::RenderPacket& target) override;
  void endRender(uint32_t slot) override;
  bool beginCapture(uint32_t slot, uint32_t token, fmt::CapturePacket& source) override;
  void endCapture(uint32_t slot) override;

 private:
  // An open stream: the audio client and its render or capture service.
  struct Stream {
    ComPtr<IAudioClient> client;
    ComPtr<IAudioRenderClient> render;
    ComPtr<IAudioCaptureClient> capture;
    ComPtr<IAudioClock> clock;  // render: the device's position, to tell an underrun
    uint32_t frames = 0;      // per period
    uint32_t blockAlign = 0;  // bytes per frame
    uint32_t rate = 0;        // frames per second
    bool dsd = false;
    uint8_t* silence = nullptr;  // capture: a zeroed period for data flagged silent (module heap)
    UINT32 heldFrames = 0;       // capture: frames of the buffer taken by beginCapture
    uint64_t periods = 0;        // events taken in this run (their parity is the half)
    bool dry = false;            // render: the device had played everything at the last request
    uint64_t written = 0;        // render: frames handed to the client in this run
    BYTE* room = nullptr;        // render: the buffer GetBuffer granted at this event, not yet handed on
    fmt::CaptureGap gap;         // capture: periods lost between packets
    uint64_t clockFrequency = 0; // render: units per second of the clock's position
  };

  // Finds the device's render endpoint and, when `wantCapture`, its capture endpoint;
  // keeps them in m_endpoints. False when no render endpoint matches.
  bool findEndpoints(bool wantCapture, DeviceFacts* facts);
  void releaseEndpoints();
  Stream* stream(Direction dir, uint32_t slot);
  // Queues one period of silence on a render stream; false when the client takes none.
  static bool writeSilence(Stream& s);
  // From the device's position: true when it had played all it was given (an underrun);
  // `gone` when the device was removed.
  static bool deviceRanDry(Stream& s, bool& gone);
  // Writes a render period at its event (`event`) and every further one the client has
  // room for and the core has a switch for.
  void serveRender(Stream& s, uint32_t slot, bool event, PumpSink& sink);

  ComPtr<IMMDevice> m_endpoints[2];  // render, capture
  UniqueHandle m_events[2][kEndpointSlots];
  Stream m_streams[2][fmt::kPinSlots];
  uint32_t m_captureLost = 0;          // pump thread: captured periods really lost, not yet told
  const char* m_refusal = nullptr;     // see refusal()
  char m_sizeRefusal[128] = {};        // the text of a buffer size the endpoint does not grant
  int64_t m_minimumPeriod = 0;         // the render endpoint's shortest period (100 ns), learnt at bind
  bool m_pumpCom = false;              // the pump thread joined COM (and leaves it at its end)
};

// A new backend for one driver object; null when out of memory.
DeviceBackend* makeCaBackend();

}  // namespace tess
