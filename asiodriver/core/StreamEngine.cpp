// The streaming engine: a time-critical pump thread that moves each period between the
// device (through the backend) and the host's double buffers, a watchdog that turns a
// stall into a reset request, and the message thread.
#include <windows.h>
#include <mmsystem.h>

#include <cstring>
#include <initializer_list>

#include "CAsioSample.h"
#include "DopDetect.h"
#include "SampleFormat.h"
#include "ThreadScheduling.h"

namespace tess {
namespace {

// Two seconds, relative, in 100 ns units.
constexpr LONGLONG kWatchdogDue = -20000000LL;

uint64_t nowNanoseconds() { return uint64_t{timeGetTime()} * 1000000u; }

// The performance counter in nanoseconds: the device's timeline needs finer steps than a
// millisecond.
uint64_t preciseNanoseconds() {
  static const uint64_t frequency = [] {
    LARGE_INTEGER f;
    return QueryPerformanceFrequency(&f) && f.QuadPart > 0 ? static_cast<uint64_t>(f.QuadPart) : 1000u;
  }();
  LARGE_INTEGER now;
  if (!QueryPerformanceCounter(&now)) return nowNanoseconds();
  const uint64_t ticks = static_cast<uint64_t>(now.QuadPart);
  return ticks / frequency * 1000000000u + ticks % frequency * 1000000000u / frequency;
}

}  // namespace

bool CAsioSample::createEngineObjects() {
  bool ok = true;
  auto event = [&ok](UniqueHandle& h) {
    h.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    ok = ok && h;
  };
  for (UniqueHandle& e : m_pumpEvents) event(e);
  for (UniqueHandle& e : m_messageEvents) event(e);
  event(m_watchdogStop);
  event(m_ackEvent);
  m_watchdogTimer.reset(CreateWaitableTimerA(nullptr, FALSE, nullptr));
  return ok && m_watchdogTimer;
}

void CAsioSample::closeEngineObjects() {
  for (UniqueHandle& e : m_pumpEvents) e.reset();
  for (UniqueHandle& e : m_messageEvents) e.reset();
  m_watchdogStop.reset();
  m_watchdogTimer.reset();
  m_ackEvent.reset();
}

// --- Threads --------------------------------------------------------------------------

ASIOError CAsioSample::startStreamThreads() {
  // A signal left from the previous threads (the stop event of a watchdog that had already
  // fired and gone, a start nobody took) would end or steer the new ones at once.
  for (const UniqueHandle& e : m_pumpEvents) ResetEvent(e.get());
  ResetEvent(m_watchdogStop.get());
  ResetEvent(m_ackEvent.get());
  // Cancelling leaves a timer that already expired signalled: take that signal too.
  CancelWaitableTimer(m_watchdogTimer.get());
  WaitForSingleObject(m_watchdogTimer.get(), 0);
  m_pumpThread.reset(CreateThread(nullptr, 0, pumpThreadProc, this, CREATE_SUSPENDED, &m_pumpThreadId));
  m_watchdogThread.reset(CreateThread(nullptr, 0, watchdogThreadProc, this, CREATE_SUSPENDED, nullptr));
  if (!m_pumpThread || !m_watchdogThread) {
    // Never started: they can be ended without running.
    if (m_pumpThread) TerminateThread(m_pumpThread.get(), 0);
    if (m_watchdogThread) TerminateThread(m_watchdogThread.get(), 0);
    m_pumpThread.reset();
    m_watchdogThread.reset();
    return ASE_NoMemory;
  }
  DWORD_PTR processMask = 0, systemMask = 0;
  bool haveMask = GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask) && processMask;
  for (HANDLE thread : {m_pumpThread.get(), m_watchdogThread.get()}) {
    if (haveMask) SetThreadAffinityMask(thread, processMask);
    SetThreadPriority(thread, THREAD_PRIORITY_TIME_CRITICAL);
    SetThreadPriorityBoost(thread, FALSE);
    ResumeThread(thread);
  }
  return ASE_OK;
}

void CAsioSample::stopStreamThreads() {
  // Watchdog first, then the pump; each is waited for, not polled.
  if (m_watchdogThread) {
    SetEvent(m_watchdogStop.get());
    WaitForSingleObject(m_watchdogThread.get(), INFINITE);
    m_watchdogThread.reset();
  }
  if (m_pumpThread) {
    SetEvent(m_pumpEvents[fmt::kStopEvent].get());
    WaitForSingleObject(m_pumpThread.get(), INFINITE);
    m_pumpThread.reset();
  }
}

bool CAsioSample::startMessageThread() {
  m_messageThread.reset(CreateThread(nullptr, 0, messageThreadProc, this, 0, &m_messageThreadId));
  return static_cast<bool>(m_messageThread);
}

void CAsioSample::stopMessageThread() {
  if (!m_messageThread) return;
  SetEvent(m_messageEvents[kMessageExit].get());
  WaitForSingleObject(m_messageThread.get(), INFINITE);
  m_messageThread.reset();
}

DWORD WINAPI CAsioSample::pumpThreadProc(void* self) {
  static_cast<CAsioSample*>(self)->pumpLoop();
  return 0;
}
DWORD WINAPI CAsioSample::watchdogThreadProc(void* self) {
  static_cast<CAsioSample*>(self)->watchdogLoop();
  return 0;
}
DWORD WINAPI CAsioSample::messageThreadProc(void* self) {
  static_cast<CAsioSample*>(self)->messageLoop();
  return 0;
}

// start and stop hand their request to the pump and wait for its acknowledgement, or for
// the pump's end (so a pump that is gone cannot hang the host).
ASIOError CAsioSample::waitForPump(HANDLE controlEvent) {
  if (!m_pumpThread) return ASE_HWMalfunction;
  SetEvent(controlEvent);
  HANDLE waits[2] = {m_ackEvent.get(), m_pumpThread.get()};
  return WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 ? ASE_OK : ASE_HWMalfunction;
}

void CAsioSample::probeHostFeatures() {
  m_hostFeatures = HostFeatures{};
  auto message = m_callbacks.asioMessage;
  if (!message) return;
  m_hostFeatures.resync = message(kAsioSelectorSupported, kAsioResyncRequest, nullptr, nullptr) == 1;
  if (message(kAsioEngineVersion, 0, nullptr, nullptr) < 2) return;
  auto accepts = [&](int32_t selector) { return message(selector, 0, nullptr, nullptr) == 1; };
  if (m_features.canTimeInfo) m_hostFeatures.timeInfo = accepts(kAsioSupportsTimeInfo);
  if (m_features.canTimeCode && m_hostFeatures.timeInfo) m_hostFeatures.timeCode = accepts(kAsioSupportsTimeCode);
  if (m_features.canInputMonitor) m_hostFeatures.inputMonitor = accepts(kAsioSupportsInputMonitor);
  if (m_features.canInputGain) m_hostFeatures.inputGain = accepts(kAsioSupportsInputGain);
  if (m_features.canInputMeter) m_hostFeatures.inputMeter = accepts(kAsioSupportsInputMeter);
  if (m_features.canOutputGain) m_hostFeatures.outputGain = accepts(kAsioSupportsOutputGain);
  if (m_features.canOutputMeter) m_hostFeatures.outputMeter = accepts(kAsioSupportsOutputMeter);
}

void CAsioSample::watchdogLoop() {
  HANDLE waits[2] = {m_watchdogStop.get(), m_watchdogTimer.get()};
  if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1)
    SetEvent(m_pumpEvents[fmt::kWatchdogEvent].get());
  CancelWaitableTimer(m_watchdogTimer.get());
}

void CAsioSample::messageLoop() {
  HANDLE events[4];
  for (int e = 0; e < 4; ++e) events[e] = m_messageEvents[e].get();
  for (;;) {
    DWORD w = WaitForMultipleObjects(4, events, FALSE, INFINITE);
    if (w == WAIT_OBJECT_0 + kMessageExit || w >= WAIT_OBJECT_0 + 4) {
      drainPumpLog();
      return;
    }
    if (w == WAIT_OBJECT_0 + kMessageLog) {
      drainPumpLog();
    } else if (w == WAIT_OBJECT_0 + kMessageDopReport) {
      // The HID report needs device enumeration and file I/O: never on the pump thread.
      if (m_hidLockReady) EnterCriticalSection(&m_hidLock);
      if (m_dopReported) sendHidCommand(fmt::HidCommand::kDop, true);
      if (m_hidLockReady) LeaveCriticalSection(&m_hidLock);
    } else if (w == WAIT_OBJECT_0 + kMessageResync && m_state == kStateRunning) {
      // A lost period: hosts that take resync requests hear of it; others would only be
      // disturbed by a reset, so they are not asked.
      auto message = m_callbacks.asioMessage;
      if (m_features.resyncSupported && m_hostFeatures.resync && message) {
        message(kAsioResyncRequest, 0, nullptr, nullptr);
        m_losses.requestSent();
      }
    }
  }
}

// --- Pump -----------------------------------------------------------------------------

void CAsioSample::armWatchdog() {
  LARGE_INTEGER due;
  due.QuadPart = kWatchdogDue;
  SetWaitableTimer(m_watchdogTimer.get(), &due, 0, nullptr, nullptr, FALSE);
}

void CAsioSample::periodsLost(uint64_t periods) {
  // Losses close together reach the host as one request (the event holds one signal).
  if (!m_losses.lost(periods)) return;
  SetEvent(m_messageEvents[kMessageResync].get());
  logFromPump(kPumpLost, static_cast<uint32_t>(periods), m_losses.counters().periodsLost.load());
}

void CAsioSample::askHostForReset() {
  if (m_callbacks.asioMessage) m_callbacks.asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
}

// --- Copies ---------------------------------------------------------------------------

void CAsioSample::copyOutput(uint64_t samplePosition) {
  if (!m_bufferSize) return;
  copyOutputHalf(fmt::outputHalf(samplePosition, m_bufferSize), fmt::outputPacket(samplePosition, m_bufferSize), ~0u,
                 true);
}

void CAsioSample::copyOutputHalf(uint32_t half, uint32_t token, uint32_t slots, bool hostWrote) {
  RateRecord* record = m_active[kRender];
  if (!record) return;
  const uint32_t width = m_streamWidth;
  const bool nativeDsd = m_status.field(offsetof(StatusBlockLayout, nativeDsd)) != 0;
  const bool detect = fmt::dopDetectionApplies(width, record->rate, nativeDsd);
  fmt::OutputCopy result;
  for (uint32_t s = 0; s < fmt::kPinSlots; ++s) {
    const SlotChannels& map = m_slotChannels[kRender][s];
    if (!record->slots[s].opened || !(slots & (1u << s))) continue;
    fmt::RenderPacket target{};
    if (!m_backend->beginRender(s, token, target)) continue;  // this period stays unwritten
    if (map.count && hostWrote)
      result += fmt::copyOutput(target, fmt::containerBytes(width), map.outputs[half], map.count, detect);
    m_backend->endRender(s);
  }

  fmt::DopPeriod period = fmt::judgeDopPeriod(result);
  if (period == fmt::DopPeriod::kNotScanned) return;
  bool reported = m_dopReported.load();
  if (fmt::takeDopReport(period, reported)) {
    m_dopReported.exchange(true);
    SetEvent(m_messageEvents[kMessageDopReport].get());
  }
  if (ownsBlock()) {
    fmt::DsdStatusFlags flags{m_status.field(offsetof(StatusBlockLayout, dsd)),
                              m_status.field(offsetof(StatusBlockLayout, dsd128))};
    if (fmt::applyDopToStatus(period, m_status.field(offsetof(StatusBlockLayout, rate)), flags))
      owned().publishDopFlags(identity(), flags.dsd, flags.dsd128);
  }
}

void CAsioSample::takeInput(uint32_t token, uint32_t half, bool copy) {
  RateRecord* record = m_active[kCapture];
  if (!record) return;
  const uint32_t width = m_streamWidth;
  bool missing = false;  // a slot's period came without data: the host's input of it is lost
  for (uint32_t s = 0; s < fmt::kPinSlots; ++s) {
    const SlotChannels& map = m_slotChannels[kCapture][s];
    if (!record->slots[s].opened) continue;
    fmt::CapturePacket source{};
    if (!m_backend->beginCapture(s, token, source)) {
      missing = true;
      continue;
    }
    missing = missing || !source.bytes;
    if (copy && map.count && source.bytes) fmt::copyInput(source, fmt::containerBytes(width), map.inputs[half], map.count);
    m_backend->endCapture(s);
  }
  if (copy && missing) periodsLost(1);
}

// --- Periods ----------------------------------------------------------------------------

void CAsioSample::deliverBufferSwitch(uint32_t half, uint64_t latenessNs) {
  ++m_switchCount;
  const uint64_t began = preciseNanoseconds();
  m_reported.store(m_samplePosition, m_systemTime);
  if (m_backend->copiesOutputAfterSwitch()) m_outputClaim.open();
  if (m_features.canTimeInfo && m_hostFeatures.timeInfo && m_callbacks.bufferSwitchTimeInfo) {
    std::memset(&m_timeInfo, 0, sizeof m_timeInfo);
    AsioTimeInfo& t = m_timeInfo.timeInfo;
    t.speed = 1.0;
    t.systemTime = asioFromU64(m_systemTime);
    t.samplePosition = asioFromU64(m_samplePosition);
    t.sampleRate = m_asioRate;  // the host's rate: positions count its samples
    t.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
    if (m_rateChanged.exchange(false)) t.flags |= kSampleRateChanged;
    if (m_features.canTimeCode && m_hostFeatures.timeCode && m_future.timeCodeRead)
      m_timeInfo.timeCode.flags = kTcValid | kTcRunning | kTcOnspeed;
    m_callbacks.bufferSwitchTimeInfo(&m_timeInfo, static_cast<int32_t>(half), ASIOTrue);
  } else if (m_callbacks.bufferSwitch) {
    m_callbacks.bufferSwitch(static_cast<int32_t>(half), ASIOTrue);
  }
  // A host that did not call outputReady during the switch still gets its output played;
  // one that did on another thread has its copy finished before the period is queued.
  if (m_backend->copiesOutputAfterSwitch() && m_outputClaim.settle()) {
    copyOutput(m_samplePosition);
    m_outputClaim.copied();
  }
  m_losses.delivered(latenessNs, preciseNanoseconds() - began);
}

void CAsioSample::periodStep(uint32_t half) {
  // stop has asked for the halt: the period in progress no longer reaches the host.
  if (m_stopRequested) return;
  if (m_switchCount != 0) m_samplePosition += m_bufferSize;
  m_systemTime = nowNanoseconds();
  // Where this period stands on the device's timeline: a slip after the queue ran dry is
  // a loss the host hears of; a dry moment the device bridged is none.
  const fmt::DeviceTimeline::Seen seen = m_timeline.periodSeen(preciseNanoseconds());
  if (seen.lost) periodsLost(seen.lost);
  // A client holds about a period beyond the one it asks for: a period seen more than half
  // a period late may have left it empty (its padding is read too late to show it).
  if (!m_backend->copiesOutputAfterSwitch() && seen.latenessNs > m_periodNs / 2) m_timeline.ranDry();
  deliverBufferSwitch(half, seen.latenessNs);
  switch (m_backend->queuePeriod(m_samplePosition, m_bufferSize, m_switchCount)) {
    case DeviceSignal::kMayHaveRunDry: m_timeline.ranDry(); break;
    case DeviceSignal::kLost: periodsLost(1); break;
    case DeviceSignal::kGone: deviceGone(); break;
    case DeviceSignal::kNothing: break;
  }
  // Only a period that reached the host holds the watchdog off: a device whose one
  // direction stops while the other runs on stalls the host as surely as one that stops
  // whole. (Armed after the switch: stop must find no switch begun after its request.)
  if (!m_goneTold) armWatchdog();
}

void CAsioSample::slotFinished(Direction dir, uint32_t slot, uint32_t half, uint32_t token) {
  const bool run = m_streaming && !m_stopRequested;
  if (dir == kRender) {
    if (run && !m_backend->copiesOutputAfterSwitch()) renderOnRequest(slot, token);
    if (m_renderPaces && m_gate.renderDone(slot, half, m_streaming).periodDue) periodStep(half);
    return;
  }
  const fmt::PeriodGate::Step step = m_gate.captureDone(slot, half, m_streaming);
  if (step.pinsComplete) {
    // The period that finished, not the one the position points at: capture may run
    // ahead of render. The first periods after the start carry nothing of this run.
    takeInput(token, half, run && fmt::inputCopyDue(m_capturePeriods));
    ++m_capturePeriods;
  }
  if (step.periodDue) periodStep(half);
}

void CAsioSample::renderOnRequest(uint32_t slot, uint32_t token) {
  // The schedule (RenderSchedule.h) says which switch's half this request plays. A device
  // that may have run dry (`token`) lost a period only when its timeline shows it.
  if (token != 0) m_timeline.ranDry();
  const fmt::RenderSchedule::Take take = m_renderSchedule.next(m_switchCount);
  copyOutputHalf(take.half, 0, 1u << slot, take.write);
  if (take.lost) periodsLost(take.lostPeriods);
}

bool CAsioSample::renderDue(uint32_t) {
  if (!m_streaming || m_stopRequested || m_backend->copiesOutputAfterSwitch()) return false;
  // Render paces: room is a period the device took. Else only a switch that has come:
  // silence written ahead would push the output a period late.
  return m_renderPaces || m_renderSchedule.nextDelivered(m_switchCount);
}

void CAsioSample::deviceGone() {
  // Once per run: the host resets (or stops); the watchdog would only ask again.
  if (m_goneTold) return;
  m_goneTold = true;
  CancelWaitableTimer(m_watchdogTimer.get());
  logFromPump(kPumpGone, 0, 0);
  askHostForReset();
}

void CAsioSample::startStreaming() {
  if (m_streaming) return;
  m_goneTold = false;
  m_gate.clear();
  m_capturePeriods = 0;
  m_renderSchedule.reset();
  m_switchCount = 0;
  m_outputClaim.close();
  m_reported.store(0, 0);
  m_samplePosition = 0;
  m_systemTime = nowNanoseconds();
  // A period's length on the device (the host's buffer at the host's rate: DSD too).
  const uint64_t periodNs = m_asioRate ? uint64_t{m_bufferSize} * 1000000000u / m_asioRate : 0;
  m_periodNs = periodNs;
  m_timeline.start(periodNs);
  m_losses.begin(periodNs);
  m_streaming = m_backend->startStreaming();
  logFromPump(kPumpStarted, m_streaming ? 1 : 0, 0);
  // A device that refuses to run (busy, removed) must not be reported as streaming.
  m_startResult = m_streaming ? ASE_OK : ASE_HWMalfunction;
}

void CAsioSample::pumpLoop() {
  // Time-critical priority alone is not enough under load: join "Pro Audio" too.
  MmcssScope proAudio;
  m_backend->pumpThread(true);
  // The wait list: the four control events, then the backend's events of the opened slots.
  HANDLE waits[MAXIMUM_WAIT_OBJECTS];
  for (uint32_t e = 0; e < fmt::kControlEvents; ++e) waits[e] = m_pumpEvents[e].get();
  const DWORD count = fmt::kControlEvents +
                      m_backend->waitHandles(waits + fmt::kControlEvents, MAXIMUM_WAIT_OBJECTS - fmt::kControlEvents);
  const uint32_t renderSlots = m_active[kRender] ? m_active[kRender]->openedSlots : 0;
  const uint32_t captureSlots = m_active[kCapture] ? m_active[kCapture]->openedSlots : 0;
  // Captured periods arrive one by one even when the pump is late; requests for output
  // merge then. So periods follow capture wherever the device asks for output itself.
  m_renderPaces = m_backend->copiesOutputAfterSwitch() || !captureSlots;
  m_gate.reset(m_renderPaces ? renderSlots : 0, captureSlots);
  m_streaming = false;
  bool running = true;
  bool requestTaken = false;  // a start request was acted on before its event arrived

  auto start = [&] {
    // Completions of the requests a halt cancelled belong to no period of this run.
    for (DWORD i = fmt::kControlEvents; i < count; ++i) ResetEvent(waits[i]);
    startStreaming();
  };
  while (running) {
    // A start request counts before the wait: the start event then only confirms it.
    if (m_startRequested && !m_streaming && m_startRequested.exchange(false)) {
      start();
      requestTaken = true;
    }
    DWORD w = WaitForMultipleObjects(count, waits, FALSE, INFINITE);
    if (w >= WAIT_OBJECT_0 + count) break;  // a wait failure ends the pump
    const uint32_t index = w - WAIT_OBJECT_0;
    if (index < fmt::kControlEvents) {
      switch (index) {
        case fmt::kStopEvent:
          CancelWaitableTimer(m_watchdogTimer.get());
          running = false;
          break;
        case fmt::kStartEvent:
          m_startRequested.exchange(false);
          if (!m_streaming && !requestTaken) start();
          requestTaken = false;
          if (m_streaming) armWatchdog();
          SetEvent(m_ackEvent.get());
          break;
        case fmt::kHaltEvent:
          if (m_streaming) logFromPump(kPumpHalted, 0, m_switchCount);
          if (m_streaming) m_backend->haltStreaming();
          m_streaming = false;
          CancelWaitableTimer(m_watchdogTimer.get());
          m_stopRequested.exchange(false);
          SetEvent(m_ackEvent.get());
          break;
        case fmt::kWatchdogEvent:
          armWatchdog();
          if (m_rateChanged.exchange(false) && m_callbacks.sampleRateDidChange)
            m_callbacks.sampleRateDidChange(m_asioRate);
          askHostForReset();
          break;
      }
    } else {
      m_backend->onSignal(index - fmt::kControlEvents, m_streaming, *this);
    }
    if (owned().takeResetRequest(identity())) askHostForReset();
  }
  if (m_streaming) m_backend->haltStreaming();
  m_streaming = false;
  m_backend->pumpThread(false);
}

}  // namespace tess
