// The one way into the driver object: every IASIO method runs its body through entry(),
// which gives a failure without a message of its own one that names the call, and writes
// the call to the diagnostic log when it is switched on (never from the pump thread: the
// pump leaves its events in a ring the message thread writes).
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "CAsioSample.h"

namespace tess {
namespace {

// Both ASE_OK and ASE_SUCCESS count as success; every other code, including one errorName does not
// know, is a failure.
bool failed(ASIOError e) { return e != ASE_OK && e != ASE_SUCCESS; }

// Gives an error code's constant name for messages and log lines; a code outside the listed ones
// gets a generic phrase instead of its number.
const char* errorName(ASIOError e) {
  switch (e) {
    case ASE_OK: return "ASE_OK";
    case ASE_SUCCESS: return "ASE_SUCCESS";
    case ASE_NotPresent: return "ASE_NotPresent";
    case ASE_HWMalfunction: return "ASE_HWMalfunction";
    case ASE_InvalidParameter: return "ASE_InvalidParameter";
    case ASE_InvalidMode: return "ASE_InvalidMode";
    case ASE_SPNotAdvancing: return "ASE_SPNotAdvancing";
    case ASE_NoClock: return "ASE_NoClock";
    case ASE_NoMemory: return "ASE_NoMemory";
    default: return "an unknown error";
  }
}

}  // namespace

// Runs the body, then handles the message and the log for it. If the body failed without setting a
// message of its own (the serial is unchanged), the host's message becomes "<name> failed:
// <error>". A kProbe call never writes that message. kLogged calls are always logged; kQuiet and
// kProbe calls are logged only when they fail. Example: getSampleRate returns ASE_NoClock and
// leaves the serial at 7, so it gets "getSampleRate failed: ASE_NoClock" and a log line. Its
// ASE_OK returns stay out of the log.
template <class Body>
ASIOError CAsioSample::entry(const char* name, Call call, Body&& body) {
  // Taken before the body runs: setErrorMessage bumps the serial, so a message the body wrote is
  // kept and not overwritten with the generic one.
  const uint32_t serial = m_messageSerial;
  const ASIOError result = body();
  const bool quiet = call != Call::kLogged;
  if (failed(result) && call != Call::kProbe && m_messageSerial == serial) {
    char text[kErrorMessageBytes];
    std::snprintf(text, sizeof text, "%s failed: %s", name, errorName(result));
    setErrorMessage(text);
  }
  if (!m_log.enabled() || (quiet && !failed(result))) return result;
  // Only the name's address travels through the ring. Every caller here passes a string literal,
  // so the pointer is still valid when drainPumpLog reads it.
  if (onPumpThread()) {
    logFromPump(kPumpCall, static_cast<uint32_t>(result), reinterpret_cast<uintptr_t>(name));
  } else if (failed(result)) {
    m_log.line("%s -> %s: %s", name, errorName(result), m_errorMessage);
  } else {
    m_log.line("%s -> %s", name, errorName(result));
  }
  return result;
}

// Queues the event and wakes the message thread through its log event. Nothing is queued while
// logging is off.
void CAsioSample::logFromPump(uint32_t code, uint32_t value, uint64_t detail) {
  if (!m_log.enabled()) return;
  m_pumpLog.push(fmt::RingEvent{code, value, detail});
  SetEvent(m_messageEvents[kMessageLog].get());
}

// Runs on the message thread and empties the ring, turning each event into one line. Codes it does
// not know are skipped.
void CAsioSample::drainPumpLog() {
  fmt::RingEvent e;
  while (m_pumpLog.pop(e)) {
    switch (e.code) {
      case kPumpCall:
        // detail holds the address entry stored, turned back into the call's name.
        m_log.line("%s (in a buffer switch) -> %s", reinterpret_cast<const char*>(static_cast<uintptr_t>(e.detail)),
                   errorName(static_cast<ASIOError>(e.value)));
        break;
      case kPumpStarted: m_log.line("pump: the device %s", e.value ? "streams" : "refused to start"); break;
      case kPumpLost:
        // value is the periods lost in this report; detail is the running total for the stream.
        m_log.line("pump: the device lost %u period(s) (%llu lost in this stream)", e.value,
                   static_cast<unsigned long long>(e.detail));
        break;
      case kPumpGone: m_log.line("pump: the device is gone; the host is asked to reset"); break;
      case kPumpHalted: m_log.line("pump: halted after %llu switches", static_cast<unsigned long long>(e.detail)); break;
      default: break;
    }
  }
  // Events the ring could not hold are reported once, as a count.
  if (const uint32_t dropped = m_pumpLog.takeDropped()) m_log.line("pump: %u event(s) not logged", dropped);
}

// --- IASIO ----------------------------------------------------------------------------

ASIOBool CAsioSample::init(void* sysHandle) {
  // init returns an ASIOBool rather than an ASIOError, so it does not go through entry. It keeps
  // the same serial check to supply its own fallback message.
  const uint32_t serial = m_messageSerial;
  const ASIOBool ok = initImpl(sysHandle);
  // A refused init always says why.
  if (!ok && m_messageSerial == serial) setErrorMessage("init failed");
  if (ok)
    m_log.line("init -> ASIOTrue (%u Hz, %u bits, preferred %u us)", m_pcmRate, m_widthInUse,
               static_cast<unsigned>(m_preferredDuration / 10));
  else
    m_log.line("init -> ASIOFalse: %s", m_errorMessage);
  return ok;
}

ASIOError CAsioSample::start() {
  return entry("start", Call::kLogged, [&] { return startImpl(); });
}
ASIOError CAsioSample::stop() {
  return entry("stop", Call::kLogged, [&] { return stopImpl(); });
}
ASIOError CAsioSample::getChannels(int32_t* numInputChannels, int32_t* numOutputChannels) {
  return entry("getChannels", Call::kLogged, [&] { return getChannelsImpl(numInputChannels, numOutputChannels); });
}
ASIOError CAsioSample::getLatencies(int32_t* inputLatency, int32_t* outputLatency) {
  return entry("getLatencies", Call::kLogged, [&] { return getLatenciesImpl(inputLatency, outputLatency); });
}
ASIOError CAsioSample::getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize,
                                     int32_t* granularity) {
  return entry("getBufferSize", Call::kLogged, [&] { return getBufferSizeImpl(minSize, maxSize, preferredSize, granularity); });
}
ASIOError CAsioSample::canSampleRate(ASIOSampleRate sampleRate) {
  // A refused rate is an ordinary answer to a probe. It is logged but leaves the host's error
  // message as it was.
  return entry("canSampleRate", Call::kProbe, [&] { return canSampleRateImpl(sampleRate); });
}
ASIOError CAsioSample::getSampleRate(ASIOSampleRate* sampleRate) {
  // Quiet: a success is never logged, but a failure still sets the message and writes a line.
  return entry("getSampleRate", Call::kQuiet, [&] { return getSampleRateImpl(sampleRate); });
}
ASIOError CAsioSample::setSampleRate(ASIOSampleRate sampleRate) {
  return entry("setSampleRate", Call::kLogged, [&] { return setSampleRateImpl(sampleRate); });
}
ASIOError CAsioSample::getClockSources(ASIOClockSource* clocks, int32_t* numSources) {
  return entry("getClockSources", Call::kLogged, [&] { return getClockSourcesImpl(clocks, numSources); });
}
ASIOError CAsioSample::setClockSource(int32_t reference) {
  return entry("setClockSource", Call::kLogged, [&] { return setClockSourceImpl(reference); });
}
ASIOError CAsioSample::getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) {
  return entry("getSamplePosition", Call::kQuiet, [&] { return getSamplePositionImpl(sPos, tStamp); });
}
ASIOError CAsioSample::getChannelInfo(ASIOChannelInfo* info) {
  return entry("getChannelInfo", Call::kLogged, [&] { return getChannelInfoImpl(info); });
}
ASIOError CAsioSample::createBuffers(ASIOBufferInfo* bufferInfos, int32_t numChannels, int32_t bufferSize,
                                     ASIOCallbacks* callbacks) {
  const ASIOError result = entry("createBuffers", Call::kLogged, [&] {
    return createBuffersImpl(bufferInfos, numChannels, bufferSize, callbacks);
  });
  // Written after entry's own line so the summary follows it. m_asioRate is the host's rate, which
  // may be a DSD rate.
  if (result == ASE_OK) m_log.line("  %d channels, %d frames at %u Hz", numChannels, bufferSize, m_asioRate);
  return result;
}
ASIOError CAsioSample::disposeBuffers() {
  return entry("disposeBuffers", Call::kLogged, [&] { return disposeBuffersImpl(); });
}
ASIOError CAsioSample::controlPanel() {
  return entry("controlPanel", Call::kLogged, [&] { return controlPanelImpl(); });
}
ASIOError CAsioSample::future(int32_t selector, void* opt) {
  // Hosts probe selectors freely: only a refusal of a known one is worth a line.
  return entry("future", Call::kProbe, [&] { return futureImpl(selector, opt); });
}
ASIOError CAsioSample::outputReady() {
  // Quiet like getSamplePosition: a success leaves no line, but a failure still sets the message
  // and writes a line.
  return entry("outputReady", Call::kQuiet, [&] { return outputReadyImpl(); });
}

}  // namespace tess
