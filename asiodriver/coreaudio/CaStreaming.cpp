// Streaming through audio clients: opening an exclusive, event-driven client per slot,
// running and halting them, and taking each period from or giving it to the client's own
// buffer as its event asks.
#include <windows.h>
#include <mmdeviceapi.h>
#include <audioclient.h>

#include <cstring>
#include <initializer_list>

#include "CaBackend.h"
#include "CaIds.h"
#include "CaptureGap.h"
#include "ComPtr.h"
#include "Module.h"
#include "PcmFormat.h"
#include "SampleFormat.h"

namespace tess {
namespace {

using ca::kIidAudioClient;
using ca::kIidAudioClock;
using ca::kIidCaptureClient;
using ca::kIidRenderClient;

// Captured periods one event may stand for when the pump was late.
constexpr uint32_t kMostPeriodsPerEvent = 4;

// What createBuffers reports for a client that could not be opened.
ASIOError openFailure(HRESULT hr) {
  // Held by another program, or gone: the device, not the host's request, is the cause.
  if (hr == AUDCLNT_E_DEVICE_IN_USE || hr == AUDCLNT_E_DEVICE_INVALIDATED || hr == AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED)
    return ASE_HWMalfunction;
  return hr == E_OUTOFMEMORY ? ASE_NoMemory : ASE_InvalidParameter;
}

// An activated exclusive, event-driven client of one period of `frames` frames, its buffer
// in `granted`. When the endpoint wants an aligned buffer, the documented retry: this
// client released, a new one activated and initialised with the aligned period.
HRESULT initializeClient(IMMDevice* endpoint, WAVEFORMATEXTENSIBLE& format, uint32_t frames,
                         ComPtr<IAudioClient>& client, UINT32& granted) {
  granted = 0;
  HRESULT hr = endpoint->Activate(kIidAudioClient, CLSCTX_INPROC_SERVER, nullptr, reinterpret_cast<void**>(client.put()));
  if (FAILED(hr) || !client) return FAILED(hr) ? hr : E_FAIL;
  // The endpoint's own format must be an extensible one for ours to be understood.
  WAVEFORMATEX* mix = nullptr;
  hr = client->GetMixFormat(&mix);
  const bool extensible = SUCCEEDED(hr) && mix && mix->wFormatTag == WAVE_FORMAT_EXTENSIBLE;
  if (mix) CoTaskMemFree(mix);
  if (!extensible) return FAILED(hr) ? hr : E_FAIL;
  hr = client->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, &format.Format, nullptr);
  if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
  const uint32_t rate = format.Format.nSamplesPerSec;
  auto periodOf = [rate](uint64_t f) { return static_cast<REFERENCE_TIME>((f * 10000000u + rate / 2) / rate); };
  REFERENCE_TIME period = periodOf(frames);
  hr = client->Initialize(AUDCLNT_SHAREMODE_EXCLUSIVE, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, period, period, &format.Format,
                          nullptr);
  if (hr == AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED) {
    UINT32 aligned = 0;
    if (FAILED(client->GetBufferSize(&aligned)) || aligned == 0) return hr;
    client.reset();
    period = periodOf(aligned);
    hr = endpoint->Activate(kIidAudioClient, CLSCTX_INPROC_SERVER, nullptr, reinterpret_cast<void**>(client.put()));
    if (FAILED(hr) || !client) return FAILED(hr) ? hr : E_FAIL;
    hr = client->Initialize(AUDCLNT_SHAREMODE_EXCLUSIVE, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, period, period,
                            &format.Format, nullptr);
  }
  if (FAILED(hr)) return hr;
  return client->GetBufferSize(&granted);
}

// Opens an exclusive, event-driven client of one period on `endpoint`; its event is
// `event`. `granted` is the buffer the endpoint gave. On failure nothing stays open.
HRESULT openClient(IMMDevice* endpoint, bool render, HANDLE event, const WAVEFORMATEXTENSIBLE& wanted,
                   uint32_t frames, IAudioClient** clientOut, IUnknown** serviceOut, UINT32& granted) {
  if (!endpoint || !clientOut || !serviceOut || !event || event == INVALID_HANDLE_VALUE) return E_FAIL;
  *clientOut = nullptr;
  *serviceOut = nullptr;
  ComPtr<IAudioClient> client;
  WAVEFORMATEXTENSIBLE format = wanted;
  HRESULT hr = initializeClient(endpoint, format, frames, client, granted);
  if (FAILED(hr)) return hr;
  // An ASIO host's buffer is the device's period: a buffer of any other size would not
  // meet the host's periods.
  if (granted != frames) return AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED;
  if (FAILED(hr = client->SetEventHandle(event)) || FAILED(hr = client->Reset())) return hr;
  IUnknown* service = nullptr;
  hr = client->GetService(render ? kIidRenderClient : kIidCaptureClient, reinterpret_cast<void**>(&service));
  if (FAILED(hr) || !service) return FAILED(hr) ? hr : E_FAIL;
  *serviceOut = service;
  *clientOut = client.detach();
  return S_OK;
}

}  // namespace

CaBackend::Stream* CaBackend::stream(Direction dir, uint32_t slot) {
  if (slot >= fmt::kPinSlots) return nullptr;
  Stream& s = m_streams[dir][slot];
  return s.client ? &s : nullptr;
}

ASIOError CaBackend::openSlot(Direction dir, const RateRecord& record, uint32_t slot, uint32_t& channelsInUse,
                              const StreamFormat& format) {
  m_refusal = nullptr;
  if (slot != 0 || !record.slots[slot].valid) return ASE_InvalidParameter;
  closeSlot(dir, slot);
  const bool render = dir == kRender;
  const WAVEFORMATEXTENSIBLE wanted =
      pcmFormat(kEndpointChannels, format.containerBits, format.validBits, format.rate);
  IAudioClient* client = nullptr;
  IUnknown* service = nullptr;
  UINT32 granted = 0;
  const HRESULT hr = openClient(m_endpoints[dir].get(), render, m_events[dir][slot].get(), wanted,
                                format.framesPerPeriod, &client, &service, granted);
  if (hr == AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED) m_refusal = kExclusiveNotAllowed;
  if (hr == AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED && granted) {
    // The host can pick the size the endpoint takes: it is named.
    wsprintfA(m_sizeRefusal, "The device's buffer size at this rate is %u frames, not %u", static_cast<unsigned>(granted),
              static_cast<unsigned>(format.framesPerPeriod));
    m_refusal = m_sizeRefusal;
  }
  if (FAILED(hr)) return openFailure(hr);
  Stream& s = m_streams[dir][slot];
  s = Stream{};
  *s.client.put() = client;
  if (render)
    *s.render.put() = static_cast<IAudioRenderClient*>(service);
  else
    *s.capture.put() = static_cast<IAudioCaptureClient*>(service);
  s.frames = format.framesPerPeriod;
  s.blockAlign = wanted.Format.nBlockAlign;
  if (render) {
    // The device's position tells an underrun; the padding does not (exclusive event mode
    // leaves it undefined). Without a clock no underrun is told from here.
    UINT64 frequency = 0;
    if (SUCCEEDED(s.client->GetService(kIidAudioClock, reinterpret_cast<void**>(s.clock.put()))) && s.clock &&
        SUCCEEDED(s.clock->GetFrequency(&frequency)) && frequency)
      s.clockFrequency = frequency;
    else
      s.clock.reset();
  }
  s.dsd = format.dsd;
  s.rate = format.rate;
  if (!render) {
    s.silence = static_cast<uint8_t*>(moduleAlloc(size_t{s.frames} * s.blockAlign));
    if (!s.silence) {
      closeSlot(dir, slot);
      return ASE_NoMemory;
    }
  }
  channelsInUse = kEndpointChannels;
  return ASE_OK;
}

void CaBackend::closeSlot(Direction dir, uint32_t slot) {
  if (slot >= fmt::kPinSlots) return;
  Stream& s = m_streams[dir][slot];
  moduleFree(s.silence);
  s = Stream{};  // releases the services, then the client
}

// --- Pump thread ------------------------------------------------------------------------

void CaBackend::pumpThread(bool begins) {
  // The clients are serviced from the pump thread: it joins the multithreaded apartment,
  // as the audio clients' own documentation asks of the threads that use them.
  if (begins) {
    m_pumpCom = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  } else if (m_pumpCom) {
    CoUninitialize();
    m_pumpCom = false;
  }
}

uint32_t CaBackend::waitHandles(HANDLE* handles, uint32_t room) {
  // Every slot event of both directions, the render slots' first: a request for output is
  // served before the host's switch of a period captured at the same moment, so the
  // device never waits for the host.
  uint32_t count = 0;
  for (Direction dir : {kRender, kCapture})
    for (const UniqueHandle& event : m_events[dir])
      if (event && count < room) handles[count++] = event.get();
  return count;
}

bool CaBackend::startStreaming() {
  m_captureLost = 0;
  bool ok = true;
  for (Direction dir : {kRender, kCapture}) {
    for (uint32_t slot = 0; slot < fmt::kPinSlots; ++slot) {
      Stream* s = stream(dir, slot);
      if (!s) continue;
      s->periods = 0;
      s->dry = false;
      s->written = 0;
      s->room = nullptr;
      s->gap.start();
      // A halted client keeps what it held: every run begins empty.
      ok &= SUCCEEDED(s->client->Reset());
    }
  }
  // One period of silence ahead of the start, so the first event leaves a period of time.
  for (uint32_t slot = 0; ok && slot < fmt::kPinSlots; ++slot)
    if (Stream* s = stream(kRender, slot)) ok = writeSilence(*s);
  for (Direction dir : {kCapture, kRender})
    for (uint32_t slot = 0; ok && slot < fmt::kPinSlots; ++slot)
      if (Stream* s = stream(dir, slot)) ok = SUCCEEDED(s->client->Start());
  // A device that refuses to start (held, removed) runs nothing.
  if (!ok) haltStreaming();
  return ok;
}

bool CaBackend::writeSilence(Stream& s) {
  BYTE* data = nullptr;
  if (FAILED(s.render->GetBuffer(s.frames, &data)) || !data) return false;
  fmt::fillSilence(data, size_t{s.frames} * s.blockAlign, s.dsd);
  if (FAILED(s.render->ReleaseBuffer(s.frames, 0))) return false;
  s.written += s.frames;
  return true;
}

bool CaBackend::deviceRanDry(Stream& s, bool& gone) {
  gone = false;
  if (!s.clock || s.periods == 0) return false;
  UINT64 position = 0;
  const HRESULT hr = s.clock->GetPosition(&position, nullptr);
  gone = hr == AUDCLNT_E_DEVICE_INVALIDATED;
  if (FAILED(hr)) return false;
  // Played as far as everything it was given: the device ran dry before this request.
  const uint64_t frames = s.clockFrequency == s.rate ? position : position * s.rate / s.clockFrequency;
  return frames >= s.written;
}

void CaBackend::haltStreaming() {
  for (Direction dir : {kCapture, kRender})
    for (uint32_t slot = 0; slot < fmt::kPinSlots; ++slot)
      if (Stream* s = stream(dir, slot)) s->client->Stop();
}

void CaBackend::onSignal(uint32_t index, bool running, PumpSink& sink) {
  const Direction dir = index < kEndpointSlots ? kRender : kCapture;
  const uint32_t slot = index % kEndpointSlots;
  Stream* s = stream(dir, slot);
  if (!s) return;
  if (dir == kRender) {
    if (!running) {
      sink.slotFinished(kRender, slot, static_cast<uint32_t>(s->periods++ & 1), 0);
      return;
    }
    serveRender(*s, slot, true, sink);
    return;
  }
  // Auto-reset events merge when the pump is late: take every period the client holds.
  // A packet recorded while the pump was taking the one before sets the event again after
  // it was taken with it: an event that finds no packet brings no period.
  UINT32 next = 0;
  uint32_t taken = 0;
  HRESULT more = running ? s->capture->GetNextPacketSize(&next) : S_OK;
  if (running && SUCCEEDED(more) && next == 0) return;
  if (SUCCEEDED(more)) {
    do {
      sink.slotFinished(kCapture, slot, static_cast<uint32_t>(s->periods++ & 1), 0);
    } while (running && ++taken < kMostPeriodsPerEvent && SUCCEEDED(more = s->capture->GetNextPacketSize(&next)) &&
             next);
  }
  // Removed: the host is asked to reset.
  if (more == AUDCLNT_E_DEVICE_INVALIDATED) sink.deviceGone();
  if (m_captureLost) sink.periodsLost(m_captureLost);
  m_captureLost = 0;
  // Switches came: render room left at the last event (events merged) may take them now.
  for (uint32_t r = 0; running && r < fmt::kPinSlots; ++r)
    if (Stream* out = stream(kRender, r)) serveRender(*out, r, false, sink);
}

void CaBackend::serveRender(Stream& s, uint32_t slot, bool event, PumpSink& sink) {
  // The whole buffer, as an exclusive event-driven client writes it at each event; and as
  // long as the client has room, the next (events merged when the device's driver completed
  // several periods at once; Windows' double buffer has room once per event). No room is an
  // event that brings no period: the request waits, so no host period is passed over.
  for (uint32_t n = 0; n < kMostPeriodsPerEvent; ++n) {
    if ((n > 0 || !event) && !sink.renderDue(slot)) return;
    bool gone = false;
    const bool dry = n == 0 && deviceRanDry(s, gone);
    BYTE* data = nullptr;
    const HRESULT hr = gone ? AUDCLNT_E_DEVICE_INVALIDATED : s.render->GetBuffer(s.frames, &data);
    if (hr == AUDCLNT_E_DEVICE_INVALIDATED) {
      sink.deviceGone();  // removed: no period of it
      return;
    }
    if (hr == AUDCLNT_E_BUFFER_TOO_LARGE || (n > 0 && FAILED(hr))) return;
    s.room = SUCCEEDED(hr) ? data : nullptr;
    // Once per stretch: a device that waits for late data keeps finding nothing.
    const uint32_t ranDry = dry && !s.dry ? 1 : 0;
    if (n == 0) s.dry = dry;
    sink.slotFinished(kRender, slot, static_cast<uint32_t>(s.periods++ & 1), ranDry);
    if (s.room) {
      // Not handed on (the run is stopping): the device still gets a period, of silence.
      fmt::fillSilence(s.room, size_t{s.frames} * s.blockAlign, s.dsd);
      endRender(slot);
    }
  }
}

DeviceSignal CaBackend::queuePeriod(uint64_t, uint32_t, uint64_t) {
  // Nothing to queue: each client asks for its periods (losses are told as they are seen).
  return DeviceSignal::kNothing;
}

bool CaBackend::beginRender(uint32_t slot, uint32_t, fmt::RenderPacket& target) {
  Stream* s = stream(kRender, slot);
  if (!s) return false;
  BYTE* data = s->room;  // granted when the event came
  if (!data) return false;  // the client refused the buffer: this period stays unwritten
  const size_t bytes = size_t{s->frames} * s->blockAlign;
  // Channels the host has no buffer for play silence, not what the buffer held before.
  fmt::fillSilence(data, bytes, s->dsd);
  target = fmt::RenderPacket{data, bytes, kEndpointChannels};
  return true;
}

void CaBackend::endRender(uint32_t slot) {
  Stream* s = stream(kRender, slot);
  if (!s || !s->room) return;
  s->room = nullptr;
  if (SUCCEEDED(s->render->ReleaseBuffer(s->frames, 0))) s->written += s->frames;
}

bool CaBackend::beginCapture(uint32_t slot, uint32_t, fmt::CapturePacket& source) {
  Stream* s = stream(kCapture, slot);
  if (!s) return false;
  BYTE* data = nullptr;
  UINT32 frames = 0;
  DWORD flags = 0;
  UINT64 position = 0;
  const HRESULT hr = s->capture->GetBuffer(&data, &frames, &flags, &position, nullptr);
  if (hr != S_OK || !data) return false;  // failed, or nothing recorded yet
  s->heldFrames = frames;
  m_captureLost += s->gap.packet(position, frames, (flags & AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY) != 0, s->frames);
  // More than a period would overrun the host's half; silence is what the device says it is.
  const UINT32 copied = frames < s->frames ? frames : s->frames;
  const uint8_t* from = (flags & AUDCLNT_BUFFERFLAGS_SILENT) ? s->silence : data;
  source = fmt::CapturePacket{from, size_t{copied} * s->blockAlign, kEndpointChannels};
  return true;
}

void CaBackend::endCapture(uint32_t slot) {
  Stream* s = stream(kCapture, slot);
  if (!s) return;
  s->capture->ReleaseBuffer(s->heldFrames);
  s->heldFrames = 0;
}

}  // namespace tess
