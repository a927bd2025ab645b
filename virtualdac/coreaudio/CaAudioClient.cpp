/*
 * The Core Audio face's exclusive, event-driven audio client. Initialize checks the request
 * against the endpoint's shape and opens the endpoint's kernel-streaming pin on the virtual
 * device. After that, audio moves through a small pool of slots, each a KSSTREAM_HEADER with its
 * OVERLAPPED and data buffer, queued on that pin. Render slots go Free, then Held (GetBuffer),
 * then Queued (ReleaseBuffer), then Free again once the device completes them. Capture slots go
 * Queued, then Filled on completion, then Held by GetBuffer, then Free and requeued on release.
 * order_ keeps queued and filled slots in the order they were queued, and collectCompleted, run at
 * the start of most queries, advances them. Calls must come in order: Initialize, then
 * SetEventHandle, then Start.
 */
#include "CaAudioClient.h"

#include <algorithm>
#include <cstring>

namespace tess::vdac::ca {

namespace {

// The largest period Initialize accepts, in 100 ns units; anything longer fails
// AUDCLNT_E_INVALID_DEVICE_PERIOD.
constexpr REFERENCE_TIME kMaximumPeriod = 5'000'000;  // 500 ms
// Stream flags Initialize tolerates; any other bit is E_INVALIDARG, and the event-callback flag is
// also required further on.
constexpr DWORD kKnownStreamFlags = AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_NOPERSIST;

// A plain PCM record may end before cbSize; any other declares its length there.
size_t formatSize(const WAVEFORMATEX* format) {
  // Example: a WAVEFORMATEXTENSIBLE with cbSize 22 is 18 + 22 = 40 bytes, while plain PCM is read
  // as its first 16 bytes only.
  return format->wFormatTag == WAVE_FORMAT_PCM ? 16 : sizeof(WAVEFORMATEX) + format->cbSize;
}

bool parse(const WAVEFORMATEX* format, WaveFields& out) {
  return parseWaveFormat(reinterpret_cast<const uint8_t*>(format), formatSize(format), out);
}

// The endpoint's mix format (the store's value when it is a well-formed extensible one).
std::vector<uint8_t> mixFormat(const Endpoint& endpoint) {
  // 40 bytes is the size of an extensible record; a store value that is shorter, not a blob or not
  // extensible falls back to the built-in 2-channel 48 kHz 32-bit format.
  auto it = endpoint.properties.find(keyOf(kKeyMixFormat));
  WaveFields f;
  if (it != endpoint.properties.end() && it->second.type == VT_BLOB && it->second.blob.size() >= 40 &&
      parseWaveFormat(it->second.blob.data(), it->second.blob.size(), f) && f.extensible) {
    // Only the first 40 bytes are kept, even when the stored blob is longer.
    return std::vector<uint8_t>(it->second.blob.begin(), it->second.blob.begin() + 40);
  }
  return extensibleFormat(2, 48000, 32, 32, true);
}

// Allocated with CoTaskMemAlloc, so the caller frees it with CoTaskMemFree; null on allocation
// failure, which callers turn into E_OUTOFMEMORY.
WAVEFORMATEX* taskCopy(const std::vector<uint8_t>& bytes) {
  auto* out = static_cast<WAVEFORMATEX*>(CoTaskMemAlloc(bytes.size()));
  if (out) std::memcpy(out, bytes.data(), bytes.size());
  return out;
}

}  // namespace

// Whether the client renders or captures is fixed here from the endpoint and never changes.
AudioClient::AudioClient(WorldRef world, int endpoint)
    : world_(std::move(world)), endpoint_(endpoint), render_(world_->endpoints[endpoint].render) {}

AudioClient::~AudioClient() {
  detail::DacGuard guard;
  detail::Dac* dac = deviceOf(world_.get());
  if (dac && pin_) {
    // Events are detached first, so the cancellations that closing the pin completes do not set
    // the client's event.
    detachEvents();
    dac->closeObject(pin_);  // what is queued ends here, while the slots still exist
  }
}

void* AudioClient::interfaceFor(REFIID iid) {
  return iid == IID_IUnknown || iid == __uuidof(IAudioClient) ? static_cast<IAudioClient*>(this) : nullptr;
}

// Returns null when no device is installed, no pin was opened, the pin's handle is gone or dead,
// or the filter's device family was removed. dac is set in every case, and may be null.
detail::Pin* AudioClient::livePin(detail::Dac*& dac) {
  dac = deviceOf(world_.get());
  if (!dac || !pin_) return nullptr;
  detail::HandleObject* object = dac->find(pin_, detail::ObjectKind::Pin);
  if (!object || object->dead || dac->familyRemoved(dac->filters[object->pin->filter].device)) return nullptr;
  return object->pin.get();
}

// Used by calls that need no open stream (Initialize, format and period queries): they fail once
// the endpoint is not active.
bool AudioClient::endpointGone() {
  detail::Dac* dac = deviceOf(world_.get());
  return !dac || endpointState(*dac, endpoint()) != DEVICE_STATE_ACTIVE;
}

void AudioClient::detachEvents() {
  for (Slot& slot : slots_) slot.ov.hEvent = nullptr;
}

size_t AudioClient::slotsInState(SlotState s) const {
  return static_cast<size_t>(std::count_if(slots_.begin(), slots_.end(), [s](const Slot& x) { return x.state == s; }));
}

// Moves slots the device has completed: render completions and failed capture completions free
// their slot and leave order_; successful capture completions become Filled packets with a device
// position. Capture then applies the endpoint's one-buffer overwrite rule.
void AudioClient::collectCompleted() {
  detail::Dac* dac = nullptr;
  detail::Pin* pin = livePin(dac);
  // Frames the device recorded no request for still advance the capture position. Example: if
  // missedSeen_ is 480 and framesMissed is now 960, the next packet starts 480 frames later and is
  // flagged discontinuous.
  if (!render_ && pin && pin->record && pin->record->stats.framesMissed > missedSeen_) {
    // The device had no request to record into: those frames are gone.
    recordedFrames_ += pin->record->stats.framesMissed - missedSeen_;
    missedSeen_ = pin->record->stats.framesMissed;
    lostBeforeNext_ = true;
  }
  for (auto it = order_.begin(); it != order_.end();) {
    Slot& slot = slots_[*it];
    // Internal leaves the pending status once the device has completed the request, successfully
    // or not.
    if (slot.state == SlotState::Queued && slot.ov.Internal != detail::kStatusPending) {
      const bool recorded = !render_ && slot.ov.Internal == detail::kStatusSuccess;
      slot.state = recorded ? SlotState::Filled : SlotState::Free;
      if (!recorded) {
        it = order_.erase(it);
        continue;
      }
      // position is the device position of the packet's first frame; recordedAt is the header's
      // presentation time, which captureGetBuffer reports as the QPC position.
      slot.position = recordedFrames_;
      slot.recordedAt = slot.header.PresentationTime.Time;
      slot.discontinuous = lostBeforeNext_;
      lostBeforeNext_ = false;
      recordedFrames_ += slotFrames(slot);
    }
    ++it;
  }
  if (render_) return;
  // The endpoint holds one buffer: a period recorded while an older one still waits
  // unread overwrites it, and the survivor says so. The client has a whole period from
  // the older one's event before that counts against it, so that a device thread late
  // to complete both does not make the client lose what it could not yet see.
  const int64_t now = detail::nowTicks();
  // One period, in ticks. Example: a 480-frame buffer at 48 kHz is 10 ms, so the older of two
  // unread packets is dropped once 10 ms have passed since it was recorded.
  const int64_t period = framesToTicks(bufferFrames_, format_.rate);
  // Each pass looks only at the two oldest Filled slots in queue order and repeats until at most
  // one is unread or the older one is still within its period.
  for (;;) {
    int older = -1, newest = -1;
    for (size_t i : order_) {
      if (slots_[i].state != SlotState::Filled) continue;
      if (older < 0) {
        older = static_cast<int>(i);
      } else {
        newest = static_cast<int>(i);
        break;
      }
    }
    if (newest < 0 || now < slots_[static_cast<size_t>(older)].recordedAt + period) break;
    slots_[static_cast<size_t>(newest)].discontinuous = true;
    order_.erase(std::find(order_.begin(), order_.end(), static_cast<size_t>(older)));
    slots_[static_cast<size_t>(older)].state = SlotState::Free;
    // The dropped slot is queued again so the device keeps having requests to record into, but
    // only while running and while the pin lives.
    if (running_ && pin) queueSlot(*dac, *pin, static_cast<size_t>(older), bufferFrames_);
  }
}

// Frames written but not yet taken by the device. While running, the oldest queued period is
// skipped because the device holds it. Example: running with two queued 480-frame periods gives
// 480.
uint32_t AudioClient::renderWaitingFrames() const {
  uint32_t frames = 0;
  bool playing = running_;  // the oldest queued period is the device's, once it runs
  for (size_t i : order_) {
    if (slots_[i].state != SlotState::Queued) continue;
    if (playing) {
      playing = false;
      continue;
    }
    frames += slotFrames(slots_[i]);
  }
  return frames;
}

// A held packet comes first, so padding and next-packet size report it until it is released.
int AudioClient::nextCapturePacket() const {
  if (held_ >= 0) return held_;
  for (size_t i : order_) {
    if (slots_[i].state == SlotState::Filled) return static_cast<int>(i);
  }
  return -1;
}

// The position is positionBase_ plus the frames played since runOrigin_ at the pin's drifted rate.
// While a stall is in force it stays at the last value, and it never goes backwards.
uint64_t AudioClient::streamPosition(detail::Dac* dac, detail::Pin* pin) {
  uint64_t position = positionBase_;
  const bool stalled = !pin || dac->stalled || (!render_ && dac->captureStalled);
  if (running_ && !stalled) {
    position += ticksToFrames(detail::nowTicks() - runOrigin_, format_.rate, pin->clock.driftPpm());
  } else if (running_) {
    position = lastPosition_;
  }
  if (position < lastPosition_) position = lastPosition_;
  lastPosition_ = position;
  return position;
}

// The header and OVERLAPPED are rebuilt on every queueing. FrameExtent is the whole buffer;
// DataUsed is frames x blockAlign for render (480 frames of 8-byte blocks give 3840) and 0 for
// capture, which always asks for a full buffer.
void AudioClient::queueSlot(detail::Dac& dac, detail::Pin& pin, size_t index, uint32_t frames) {
  Slot& slot = slots_[index];
  slot.header = KSSTREAM_HEADER{};
  slot.header.Size = sizeof(KSSTREAM_HEADER);
  slot.header.Data = slot.data.data();
  slot.header.FrameExtent = static_cast<ULONG>(slot.data.size());
  slot.header.DataUsed = render_ ? frames * format_.blockAlign : 0;
  slot.ov = OVERLAPPED{};
  slot.ov.hEvent = event_;
  slot.state = SlotState::Queued;
  order_.push_back(index);
  dac.enqueue(pin, &slot.header, &slot.ov, render_, render_ ? frames : bufferFrames_);
}

// The order of the checks decides which error wins. For example, a shared-mode request only gets
// AUDCLNT_E_EXCLUSIVE_MODE_ONLY after the format pointer, the flags and the device have passed.
// Both durations set to 0 mean the default period.
HRESULT AudioClient::Initialize(AUDCLNT_SHAREMODE mode, DWORD flags, REFERENCE_TIME duration,
                                REFERENCE_TIME periodicity, const WAVEFORMATEX* format, LPCGUID) {
  detail::DacGuard guard;
  if (initialized_) return AUDCLNT_E_ALREADY_INITIALIZED;
  if (!format) return E_POINTER;
  if (mode != AUDCLNT_SHAREMODE_SHARED && mode != AUDCLNT_SHAREMODE_EXCLUSIVE) return E_INVALIDARG;
  if (flags & ~kKnownStreamFlags) return E_INVALIDARG;
  if (endpointGone()) return AUDCLNT_E_DEVICE_INVALIDATED;
  if (mode == AUDCLNT_SHAREMODE_SHARED) return AUDCLNT_E_EXCLUSIVE_MODE_ONLY;
  const CoreAudioShape& shape = world_->shape;
  if (shape.exclusiveNotAllowed) return AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED;
  if (!(flags & AUDCLNT_STREAMFLAGS_EVENTCALLBACK)) return E_INVALIDARG;
  WaveFields fields;
  if (!parse(format, fields) || !acceptsExclusive(endpoint().formats, fields)) return AUDCLNT_E_UNSUPPORTED_FORMAT;
  if (duration == 0 && periodicity == 0) duration = periodicity = shape.defaultPeriod;
  if (duration != periodicity) return AUDCLNT_E_BUFDURATION_PERIOD_NOT_EQUAL;
  if (periodicity < shape.minimumPeriod || periodicity > kMaximumPeriod) return AUDCLNT_E_INVALID_DEVICE_PERIOD;

  detail::Dac* dac = deviceOf(world_.get());
  Endpoint& e = world_->endpoints[endpoint_];
  if (e.filter < 0) return AUDCLNT_E_ENDPOINT_CREATE_FAILED;
  detail::FilterDevice& filter = dac->filters[e.filter];
  const int64_t now = detail::nowTicks();
  // The endpoint is in use when the pin's instances are all taken (another stream, or
  // setHeldElsewhere) or while a simulated creation failure keeps it busy.
  if (filter.instances[e.pinId] >= filter.shape.pins[e.pinId].instances.possibleCount || now < e.busyUntil) {
    return AUDCLNT_E_DEVICE_IN_USE;
  }
  // Rounded to the nearest frame. Example: 100000 ticks at 44100 Hz gives (4410000000 + 5000000) /
  // 10^7 = 441 frames; at 48000 Hz it gives 480.
  uint32_t frames =
      static_cast<uint32_t>((uint64_t(periodicity) * fields.rate + 5'000'000) / 10'000'000) + shape.bufferFramesExtra;
  // Example: a 6-byte block with 128-byte alignment needs a unit of 64 frames, so a 480-frame
  // request fails and GetBufferSize then offers 512. This check runs before the creation failures,
  // so a misaligned request does not use one of them.
  if (shape.bufferAlignBytes) {
    // The smallest whole number of frames that fills whole aligned blocks.
    uint32_t unit = 1;
    while ((uint64_t{unit} * fields.blockAlign) % shape.bufferAlignBytes != 0) ++unit;
    if (frames % unit != 0) {
      alignedFrames_ = (frames / unit + 1) * unit;
      return AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED;
    }
  }
  if (shape.bufferGranuleFrames) {
    // Example: a granule of 1024 at 44100 Hz is 940 frames, so a 441-frame request is granted 940.
    const uint32_t granule =
        std::max<uint32_t>(1, static_cast<uint32_t>(uint64_t{shape.bufferGranuleFrames} * fields.rate / 48000));
    frames = (frames + granule - 1) / granule * granule;
  }
  if (e.createFailuresLeft > 0) {
    // The endpoint said it takes the format, and then could not make the stream; it
    // stays busy cleaning up for a while.
    --e.createFailuresLeft;
    e.busyUntil = now + int64_t{shape.busyAfterFailureMs} * kTicksPerMs;
    return AUDCLNT_E_ENDPOINT_CREATE_FAILED;
  }
  // Every slot's buffer is sized to the granted frames, zero-filled.
  for (Slot& slot : slots_) slot.data.assign(size_t{frames} * fields.blockAlign, 0);
  const StreamFormat stream = streamFormatOf(fields);
  const auto* raw = reinterpret_cast<const uint8_t*>(format);
  pin_ = dac->openPin(e.filter, e.pinId, stream, std::vector<uint8_t>(raw, raw + formatSize(format)));
  if (!pin_) return E_OUTOFMEMORY;
  detail::Pin& pin = *dac->find(pin_, detail::ObjectKind::Pin)->pin;
  // Pin states change one step at a time, so STOP goes through ACQUIRE to PAUSE, leaving Start
  // only the step to RUN.
  dac->setPinState(pin, kStateAcquire);
  dac->setPinState(pin, kStatePause);
  // A baseline, so misses recorded before this stream existed are not counted against it.
  if (pin.record) missedSeen_ = pin.record->stats.framesMissed;
  format_ = fields;
  bufferFrames_ = frames;
  // Cleared, so that after success GetBufferSize reports the granted size, not a suggestion from
  // an earlier misaligned attempt.
  alignedFrames_ = 0;
  period_ = periodicity;
  initialized_ = true;
  return S_OK;
}

HRESULT AudioClient::GetBufferSize(UINT32* frames) {
  if (!frames) return E_POINTER;
  detail::DacGuard guard;
  // Only after a failed aligned Initialize; an uninitialized client with no suggestion is refused
  // below.
  if (!initialized_ && alignedFrames_ != 0) {
    *frames = alignedFrames_;  // what an aligned Initialize would be granted
    return S_OK;
  }
  if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
  *frames = bufferFrames_;
  return S_OK;
}

HRESULT AudioClient::GetStreamLatency(REFERENCE_TIME* latency) {
  if (!latency) return E_POINTER;
  detail::DacGuard guard;
  if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
  *latency = period_;
  return S_OK;
}

// Completions are collected first, so the answer reflects what the device has finished by now.
HRESULT AudioClient::GetCurrentPadding(UINT32* frames) {
  if (!frames) return E_POINTER;
  detail::DacGuard guard;
  if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
  detail::Dac* dac;
  if (!livePin(dac)) return AUDCLNT_E_DEVICE_INVALIDATED;
  collectCompleted();
  if (render_) {
    // What the client's buffer holds that the device has not taken: at an event that
    // came in time, nothing (the device took the last period as it asked for more).
    *frames = world_->shape.renderPaddingZero ? 0 : renderWaitingFrames();
  } else {
    // What the next GetBuffer hands out: never more than the buffer.
    const int next = nextCapturePacket();
    *frames = next >= 0 ? slotFrames(slots_[static_cast<size_t>(next)]) : 0;
  }
  return S_OK;
}

// Exclusive mode answers S_OK or AUDCLNT_E_UNSUPPORTED_FORMAT and leaves closest null. Shared mode
// needs closest and compares tag, channels, rate, container and valid bits with the mix format;
// any other format, even an unparseable one, gets S_FALSE and a copy of the mix format.
HRESULT AudioClient::IsFormatSupported(AUDCLNT_SHAREMODE mode, const WAVEFORMATEX* format, WAVEFORMATEX** closest) {
  if (!format) return E_POINTER;
  if (closest) *closest = nullptr;
  if (mode != AUDCLNT_SHAREMODE_SHARED && mode != AUDCLNT_SHAREMODE_EXCLUSIVE) return E_INVALIDARG;
  if (mode == AUDCLNT_SHAREMODE_SHARED && !closest) return E_POINTER;
  detail::DacGuard guard;
  if (endpointGone()) return AUDCLNT_E_DEVICE_INVALIDATED;
  WaveFields fields;
  const bool parsed = parse(format, fields);
  if (mode == AUDCLNT_SHAREMODE_EXCLUSIVE) {
    if (world_->shape.exclusiveNotAllowed) return AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED;
    return parsed && acceptsExclusive(endpoint().formats, fields) ? S_OK : AUDCLNT_E_UNSUPPORTED_FORMAT;
  }
  // Shared mode runs at the mix format only; anything else is answered with it.
  const std::vector<uint8_t> mix = mixFormat(endpoint());
  WaveFields mixFields;
  parseWaveFormat(mix.data(), mix.size(), mixFields);
  if (parsed && fields.tag == mixFields.tag && fields.channels == mixFields.channels && fields.rate == mixFields.rate &&
      fields.containerBits == mixFields.containerBits && fields.validBits == mixFields.validBits) {
    return S_OK;
  }
  *closest = taskCopy(mix);
  return *closest ? S_FALSE : E_OUTOFMEMORY;
}

HRESULT AudioClient::GetMixFormat(WAVEFORMATEX** format) {
  if (!format) return E_POINTER;
  *format = nullptr;
  detail::DacGuard guard;
  if (endpointGone()) return AUDCLNT_E_DEVICE_INVALIDATED;
  *format = taskCopy(mixFormat(endpoint()));
  return *format ? S_OK : E_OUTOFMEMORY;
}

// Either pointer may be null; only both null is refused.
HRESULT AudioClient::GetDevicePeriod(REFERENCE_TIME* defaultPeriod, REFERENCE_TIME* minimumPeriod) {
  if (!defaultPeriod && !minimumPeriod) return E_POINTER;
  detail::DacGuard guard;
  if (endpointGone()) return AUDCLNT_E_DEVICE_INVALIDATED;
  if (defaultPeriod) *defaultPeriod = world_->shape.defaultPeriod;
  if (minimumPeriod) *minimumPeriod = world_->shape.minimumPeriod;
  return S_OK;
}

// Checks run in order: initialized, live pin, not already running, event set. Completions are
// collected first, so capture can requeue every free slot before RUN.
HRESULT AudioClient::Start() {
  detail::DacGuard guard;
  if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
  detail::Dac* dac;
  detail::Pin* pin = livePin(dac);
  if (!pin) return AUDCLNT_E_DEVICE_INVALIDATED;
  if (running_) return AUDCLNT_E_NOT_STOPPED;
  if (!event_) return AUDCLNT_E_EVENTHANDLE_NOT_SET;
  collectCompleted();
  for (size_t i : order_) slots_[i].ov.hEvent = event_;  // queued before the event was set
  if (!render_) {
    for (size_t i = 0; i < kCaptureSlots; ++i) {
      if (slots_[i].state == SlotState::Free) queueSlot(*dac, *pin, i, bufferFrames_);
    }
    if (world_->shape.firstCaptureDiscontinuous) lostBeforeNext_ = true;
  }
  dac->setPinState(*pin, kStateRun);
  running_ = true;
  // Read after RUN, so the position counts from the pin's clock origin, which pins started close
  // together share.
  runOrigin_ = pin->clock.origin();
  // The device takes the period written before Start into its own buffer: the client's
  // buffer is free again at once.
  if (render_ && slotsInState(SlotState::Queued) < kRenderSlots) SetEvent(event_);
  return S_OK;
}

HRESULT AudioClient::Stop() {
  detail::DacGuard guard;
  if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
  detail::Dac* dac;
  detail::Pin* pin = livePin(dac);
  if (!pin) return AUDCLNT_E_DEVICE_INVALIDATED;
  // A second Stop is not an error: it answers S_FALSE and changes nothing.
  if (!running_) return S_FALSE;
  positionBase_ = streamPosition(dac, pin);  // the position holds while stopped
  dac->setPinState(*pin, kStatePause);  // what is queued stays, to play on the next Start
  running_ = false;
  return S_OK;
}

// Refused while running or while a packet is held. Events are detached before the queue is
// cancelled, so the cancellations set no event; every slot is then free.
HRESULT AudioClient::Reset() {
  detail::DacGuard guard;
  if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
  detail::Dac* dac;
  detail::Pin* pin = livePin(dac);
  if (!pin) return AUDCLNT_E_DEVICE_INVALIDATED;
  if (running_) return AUDCLNT_E_NOT_STOPPED;
  if (held_ >= 0) return AUDCLNT_E_BUFFER_OPERATION_PENDING;
  detachEvents();
  dac->cancelQueue(*pin, detail::kStatusCancelled);
  for (Slot& slot : slots_) slot.state = SlotState::Free;
  order_.clear();
  // A render stream starts over at position 0; a capture stream's position goes on.
  if (render_) positionBase_ = lastPosition_ = 0;
  return S_OK;
}

HRESULT AudioClient::SetEventHandle(HANDLE event) {
  if (!event || event == INVALID_HANDLE_VALUE) return E_INVALIDARG;
  detail::DacGuard guard;
  if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
  // A second event handle is refused, whether or not it is the same one.
  if (event_) return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);  // set once per stream
  event_ = event;
  return S_OK;
}

// The stream's validity is checked under the guard; the service object is then made for this
// client. Asking for the service of the other direction gives AUDCLNT_E_WRONG_ENDPOINT_TYPE.
HRESULT AudioClient::GetService(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  {
    detail::DacGuard guard;
    if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
    detail::Dac* dac;
    if (!livePin(dac)) return AUDCLNT_E_DEVICE_INVALIDATED;
  }
  if (iid == __uuidof(IAudioRenderClient) || iid == __uuidof(IAudioCaptureClient)) {
    const bool wantsRender = iid == __uuidof(IAudioRenderClient);
    if (wantsRender != render_) return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
    *out = wantsRender ? static_cast<void*>(newRenderService(this)) : static_cast<void*>(newCaptureService(this));
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  if (iid == __uuidof(IAudioClock)) {
    *out = newClockService(this);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  return E_NOINTERFACE;
}

// A request for 0 frames succeeds with a null pointer; any other count must be exactly the buffer.
// Example: before Start with one 480-frame period queued, the room is 0
// (AUDCLNT_E_BUFFER_TOO_LARGE); after Start the device holds it and the room is 480.
HRESULT AudioClient::renderGetBuffer(UINT32 frames, BYTE** data) {
  if (!data) return E_POINTER;
  *data = nullptr;
  detail::DacGuard guard;
  detail::Dac* dac;
  if (!livePin(dac)) return AUDCLNT_E_DEVICE_INVALIDATED;
  if (held_ >= 0) return AUDCLNT_E_OUT_OF_ORDER;
  if (frames == 0) return S_OK;
  if (frames != bufferFrames_) return AUDCLNT_E_BUFFER_SIZE_ERROR;
  collectCompleted();
  // Room is what the device has taken; before Start it takes nothing yet.
  if (frames > bufferFrames_ - std::min(bufferFrames_, renderWaitingFrames())) return AUDCLNT_E_BUFFER_TOO_LARGE;
  // Even when there is room, every render slot may be queued or held, which is answered the same
  // way.
  for (size_t i = 0; i < kRenderSlots; ++i) {
    if (slots_[i].state != SlotState::Free) continue;
    slots_[i].state = SlotState::Held;
    held_ = static_cast<int>(i);
    heldFrames_ = frames;
    *data = slots_[i].data.data();
    return S_OK;
  }
  return AUDCLNT_E_BUFFER_TOO_LARGE;
}

// The hold ends before the device check, so a removed device still releases the slot. The silent
// flag zeroes only the frames released.
HRESULT AudioClient::renderReleaseBuffer(UINT32 frames, DWORD flags) {
  detail::DacGuard guard;
  if (flags & ~DWORD{AUDCLNT_BUFFERFLAGS_SILENT}) return E_INVALIDARG;
  if (held_ < 0) return AUDCLNT_E_OUT_OF_ORDER;
  if (frames > heldFrames_) return AUDCLNT_E_INVALID_SIZE;
  const size_t index = static_cast<size_t>(held_);
  held_ = -1;
  slots_[index].state = SlotState::Free;
  detail::Dac* dac;
  detail::Pin* pin = livePin(dac);
  if (!pin) return AUDCLNT_E_DEVICE_INVALIDATED;
  if (frames == 0) return S_OK;
  // Fewer frames than were asked for is a short period: the device plays just those.
  if (flags & AUDCLNT_BUFFERFLAGS_SILENT) std::memset(slots_[index].data.data(), 0, size_t{frames} * format_.blockAlign);
  queueSlot(*dac, *pin, index, frames);
  return S_OK;
}

// The flags come from the packet: a discontinuous one (after overwrite, misses or
// firstCaptureDiscontinuous) reports AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY.
HRESULT AudioClient::captureGetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64* devicePosition,
                                      UINT64* qpcPosition) {
  if (!data || !frames || !flags) return E_POINTER;
  detail::DacGuard guard;
  detail::Dac* dac;
  if (!livePin(dac)) return AUDCLNT_E_DEVICE_INVALIDATED;
  if (held_ >= 0) return AUDCLNT_E_OUT_OF_ORDER;  // the caller's values stay as they were
  *data = nullptr;
  *frames = 0;
  *flags = 0;
  collectCompleted();
  const int next = nextCapturePacket();
  if (next < 0) return AUDCLNT_S_BUFFER_EMPTY;
  Slot& slot = slots_[static_cast<size_t>(next)];
  slot.state = SlotState::Held;
  held_ = next;
  *data = slot.data.data();
  *frames = slotFrames(slot);
  if (slot.discontinuous) *flags = AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY;
  if (devicePosition) *devicePosition = slot.position;
  if (qpcPosition) *qpcPosition = static_cast<UINT64>(slot.recordedAt);
  return S_OK;
}

// Releasing 0 frames keeps the packet for the next GetBuffer. Releasing its exact frame count
// frees the slot and requeues it while running. Any other count is AUDCLNT_E_INVALID_SIZE, and the
// packet stays held.
HRESULT AudioClient::captureReleaseBuffer(UINT32 frames) {
  detail::DacGuard guard;
  if (held_ < 0) return frames == 0 ? S_OK : AUDCLNT_E_OUT_OF_ORDER;
  Slot& slot = slots_[static_cast<size_t>(held_)];
  const uint32_t packetFrames = slotFrames(slot);
  if (frames != 0 && frames != packetFrames) return AUDCLNT_E_INVALID_SIZE;
  const size_t index = static_cast<size_t>(held_);
  held_ = -1;
  detail::Dac* dac;
  detail::Pin* pin = livePin(dac);
  if (frames == 0) {
    slot.state = SlotState::Filled;  // read again by the next GetBuffer
    if (pin) collectCompleted();     // unless a newer period overwrote it meanwhile
    return pin ? S_OK : AUDCLNT_E_DEVICE_INVALIDATED;
  }
  // Even with the device gone, the released slot leaves order_ and is freed before the error is
  // returned.
  order_.erase(std::find(order_.begin(), order_.end(), index));
  slot.state = SlotState::Free;
  if (!pin) return AUDCLNT_E_DEVICE_INVALIDATED;
  if (running_) queueSlot(*dac, *pin, index, bufferFrames_);
  return S_OK;
}

HRESULT AudioClient::captureNextPacketSize(UINT32* frames) {
  if (!frames) return E_POINTER;
  *frames = 0;
  detail::DacGuard guard;
  detail::Dac* dac;
  if (!livePin(dac)) return AUDCLNT_E_DEVICE_INVALIDATED;
  collectCompleted();
  const int next = nextCapturePacket();  // while one is held, that one
  if (next >= 0) *frames = slotFrames(slots_[static_cast<size_t>(next)]);
  return S_OK;
}

// The frequency is the stream's sample rate, so IAudioClock positions are in frames.
HRESULT AudioClient::clockFrequency(UINT64* frequency) {
  if (!frequency) return E_POINTER;
  detail::DacGuard guard;
  detail::Dac* dac;
  if (!livePin(dac)) return AUDCLNT_E_DEVICE_INVALIDATED;
  *frequency = format_.rate;  // exclusive streams count their position in frames
  return S_OK;
}

// The QPC value is the time of this read, not of the frame the position names.
HRESULT AudioClient::clockPosition(UINT64* position, UINT64* qpcPosition) {
  if (!position) return E_POINTER;
  detail::DacGuard guard;
  detail::Dac* dac;
  detail::Pin* pin = livePin(dac);
  if (!pin) return AUDCLNT_E_DEVICE_INVALIDATED;
  *position = streamPosition(dac, pin);
  if (qpcPosition) *qpcPosition = static_cast<UINT64>(detail::nowTicks());
  return S_OK;
}

// Returns null when allocation fails; no exception reaches the caller.
IAudioClient* newAudioClient(WorldRef world, int endpoint) {
  return new (std::nothrow) AudioClient(std::move(world), endpoint);
}

}  // namespace tess::vdac::ca
