/*
 * Plays an ASIO host in-process for the driver tests: DriverRef builds a driver object through the
 * chosen variant's class object, and Harness lays out the channel buffers, hands the driver a
 * callback set and records each switch. Callbacks carry no context, so each Harness claims one of
 * four global slots at construction, and the callback set bound to that slot finds it there. Call
 * makeInfos before create, since create passes infos to createBuffers. onSwitch runs on the
 * driver's pump thread, and the test thread reads its results through the atomics.
 */
#include "HostHarness.h"

#include <thread>

#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CAsioClsFactory.h"
#include "CAsioSample.h"
#include "CaBackend.h"
#include "KsBackend.h"
#include "Module.h"

namespace host {

CLSID freshClsid() {
  CLSID id{};
  CoCreateGuid(&id);
  return id;
}

const char* variantName(Variant v) { return v == Variant::CoreAudio ? "CoreAudio" : "KernelStreaming"; }

// The static runs moduleAttach once per process, on the first DriverRef. If the class object is
// refused, created stays E_FAIL and driver stays null.
DriverRef::DriverRef(const CLSID& clsid, Variant variant) {
  // The driver's module state, as DllMain would set it up.
  static const bool attached = (tess::moduleAttach(GetModuleHandleA(nullptr)), true);
  (void)attached;
  IClassFactory* factory = nullptr;
  const tess::BackendFactory backends = variant == Variant::CoreAudio ? &tess::makeCaBackend : &tess::makeKsBackend;
  if (tess::driverClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory), backends) != S_OK) return;
  // created keeps CreateInstance's HRESULT, which tests assert before using driver.
  created = factory->CreateInstance(nullptr, clsid, reinterpret_cast<void**>(&driver));
  factory->Release();
}

// Releases the one reference CreateInstance returned.
DriverRef::~DriverRef() {
  if (driver) driver->Release();
}

namespace {

// ASIO callbacks carry no context: each live harness owns one of a few slots, and its
// callbacks are the set that reports to that slot only. A second harness (a second host)
// thus never receives the switches of a driver that another harness is streaming.
constexpr size_t kSlots = 4;
// A null slot is free; a set slot routes that slot's callbacks to its harness.
std::atomic<Harness*> g_slots[kSlots];

template <size_t Slot>
void cdeclBufferSwitch(int32_t half, ASIOBool) {
  // A switch arriving after the harness released its slot finds null and is dropped.
  if (Harness* h = g_slots[Slot].load()) h->onSwitch(half, nullptr);
}
template <size_t Slot>
ASIOTime* cdeclBufferSwitchTimeInfo(ASIOTime* params, int32_t half, ASIOBool) {
  if (Harness* h = g_slots[Slot].load()) h->onSwitch(half, params);
  return params;
}
template <size_t Slot>
void cdeclRateChanged(ASIOSampleRate rate) {
  Harness* h = g_slots[Slot].load();
  if (!h) return;
  h->lastRateChange = rate;
  h->rateChanges++;
}
template <size_t Slot>
int32_t cdeclMessage(int32_t selector, int32_t value, void*, double*) {
  Harness* h = g_slots[Slot].load();
  if (!h) return 0;
  switch (selector) {
    // Answers 1 only for the four selectors handled below.
    case kAsioSelectorSupported:
      return value == kAsioResetRequest || value == kAsioEngineVersion || value == kAsioResyncRequest ||
             value == kAsioSupportsTimeInfo;
    case kAsioEngineVersion: return 2;
    // acceptTimeInfo lets a test make the host refuse time info.
    case kAsioSupportsTimeInfo: return h->acceptTimeInfo ? 1 : 0;
    case kAsioResetRequest: h->resetRequests++; return 1;
    case kAsioResyncRequest: h->resyncRequests++; return 1;
    default: return 0;
  }
}

template <size_t Slot>
constexpr ASIOCallbacks slotCallbacks() {
  return ASIOCallbacks{cdeclBufferSwitch<Slot>, cdeclRateChanged<Slot>, cdeclMessage<Slot>,
                       cdeclBufferSwitchTimeInfo<Slot>};
}
constexpr ASIOCallbacks kSlotCallbacks[kSlots] = {slotCallbacks<0>(), slotCallbacks<1>(), slotCallbacks<2>(),
                                                  slotCallbacks<3>()};

}  // namespace

const tess::fmt::StreamCounters& streamCounters(IASIO* driver) {
  // Valid only because the in-process object behind the interface is a CAsioSample.
  return static_cast<tess::CAsioSample*>(driver)->streamCounters();
}

Harness::Harness() {
  // compare_exchange claims the first null slot, so two harnesses built at once never share one.
  for (slot = 0; slot < kSlots; ++slot) {
    Harness* free = nullptr;
    if (g_slots[slot].compare_exchange_strong(free, this)) break;
  }
  // All four slots taken: a fifth harness would have no callback set of its own.
  if (slot == kSlots) {
    std::fprintf(stderr, "HostHarness: more than %u harnesses at once\n", static_cast<unsigned>(kSlots));
    std::abort();
  }
  callbacks = kSlotCallbacks[slot];
}

// Later callbacks for this slot find null and do nothing.
Harness::~Harness() { g_slots[slot].store(nullptr); }

void Harness::makeInfos(int32_t numOutputs, int32_t numInputs) {
  outputs = numOutputs;
  inputs = numInputs;
  infos.clear();
  // Outputs come first, so onSwitch finds output c at infos[c] and input 0 at infos[outputs].
  for (int32_t c = 0; c < numOutputs; ++c) infos.push_back(ASIOBufferInfo{ASIOFalse, c, {nullptr, nullptr}});
  for (int32_t c = 0; c < numInputs; ++c) infos.push_back(ASIOBufferInfo{ASIOTrue, c, {nullptr, nullptr}});
}

ASIOError Harness::create(IASIO* d, int32_t size, uint32_t hostHalfBytes) {
  driver = d;
  bufferSize = size;
  halfBytes = hostHalfBytes;
  // Room for a few thousand switches of logs, allocated before streaming starts.
  inputLog.assign(size_t{hostHalfBytes} * 512, 0);
  outputLog.assign(static_cast<size_t>(outputs), std::vector<uint8_t>(size_t{hostHalfBytes} * 512, 0));
  return d->createBuffers(infos.data(), static_cast<int32_t>(infos.size()), size, &callbacks);
}

bool Harness::waitForSwitches(uint32_t count, DWORD timeoutMs) const {
  DWORD start = GetTickCount();
  // Unsigned DWORD subtraction keeps the timeout right across a GetTickCount wrap.
  while (switchCount.load() < count) {
    if (GetTickCount() - start > timeoutMs) return false;
    Sleep(5);
  }
  return true;
}

void Harness::onSwitch(int32_t half, const ASIOTime* time) {
  if (stopCalled.load()) ++switchesAfterStop;
  uint32_t n = switchCount.load();
  // Past 4096 switches nothing more is recorded, but the count still rises.
  if (n < kMaxSwitches) {
    Switch& s = switches[n];
    s.half = half;
    s.flags = time ? time->timeInfo.flags : 0;
    s.sampleRate = time ? time->timeInfo.sampleRate : 0;
    ASIOSamples pos{}, stamp{};
    if (time) {
      pos = time->timeInfo.samplePosition;
      stamp = time->timeInfo.systemTime;
    } else {
      // Plain bufferSwitch carries no time, so the position is asked of the driver.
      driver->getSamplePosition(&pos, &stamp);
    }
    s.position = asioToU64(pos);
    s.systemTime = asioToU64(stamp);
  }
  // Inputs: channel 0 into the log.
  size_t logged = inputLogBytes.load();
  // The log fills once and then stops; it never wraps.
  if (inputs > 0 && logged + halfBytes <= inputLog.size()) {
    const ASIOBufferInfo& in = infos[static_cast<size_t>(outputs)];
    std::memcpy(inputLog.data() + logged, in.buffers[half], halfBytes);
    inputLogBytes.store(logged + halfBytes);
  }
  // Outputs: a running counter per channel, little-endian, sampleBytes wide.
  size_t written = outputLogBytes.load();
  if (writePattern) {
    uint64_t frame0 = framesWritten.load();
    // For example, 1440 bytes at 3 bytes a sample gives 480 samples.
    uint32_t samples = halfBytes / sampleBytes;
    for (int32_t c = 0; c < outputs; ++c) {
      auto* dst = static_cast<uint8_t*>(infos[static_cast<size_t>(c)].buffers[half]);
      for (uint32_t i = 0; i < samples; ++i) {
        // Channel c at frame f holds 2f+c+1: frame 0 gives 1 and 2, frame 1 gives 3 and 4, so no
        // two samples of the first two channels match.
        uint64_t v = (frame0 + i) * 2 + static_cast<uint64_t>(c) + 1;
        for (uint32_t b = 0; b < sampleBytes; ++b) dst[i * sampleBytes + b] = static_cast<uint8_t>(v >> (8 * b));
      }
      if (written + halfBytes <= outputLog[static_cast<size_t>(c)].size())
        std::memcpy(outputLog[static_cast<size_t>(c)].data() + written, dst, halfBytes);
    }
    framesWritten.store(frame0 + samples);
    // All channel logs have the same size, so one byte count serves every channel.
    if (outputs > 0 && written + halfBytes <= outputLog.front().size()) outputLogBytes.store(written + halfBytes);
  }
  // With slowSwitchEvery 1, n % 1 is always 0, so every switch sleeps.
  if (slowSwitchEvery && n % slowSwitchEvery == slowSwitchEvery - 1) Sleep(slowSwitchMs);
  if (callOutputReady && outputReadyOnAnotherThread) {
    // Joined, so the switch still returns only after outputReady.
    std::thread worker([this] { driver->outputReady(); });
    worker.join();
  } else if (callOutputReady) {
    driver->outputReady();
  }
  if (stopInSwitch && n == 2) stopInSwitchResult = driver->stop();
  // Stored last, so waitForSwitches counts a switch only once all its work is done.
  switchCount.store(n + 1);
  if (releaseInSwitch && n == 3) driver->Release();  // the driver is not touched after this
}

}  // namespace host
