/*
 * Runs the host's commands against one driver instance and reports what happened. runOnDriver
 * builds a HostSession, then either runBench, which sweeps rates and buffer sizes with a fresh
 * stream per row, or runSteps, which goes through init, prepare, stream and dispose, reads the
 * driver's published counts, releases the driver, and compares captured or played audio. RunState
 * carries checks, error text and measured results from the steps to writeSummary, which writes
 * them as JSON. runCycles repeats the whole create-to-release cycle and compares process handles
 * and memory to find growth. Exit status is 0 when everything passed, 1 for failed checks, 3 when
 * the driver cannot be created or initialised, 4 for file problems, and otherwise the Failure
 * value from prepare.
 */
#include "Runner.h"

#include <psapi.h>

#include <algorithm>
#include <cmath>

#include "AsioNames.h"
#include "AsioPageText.h"
#include "Compare.h"
#include "DriverStats.h"
#include "HostSession.h"
#include "Json.h"
#include "Wav.h"

namespace asiohost {
namespace {

// Gives the command's name for the JSON summary, and "?" for any value outside the named cases.
const char* commandName(Command c) {
  switch (c) {
    case Command::List: return "list";
    case Command::Check: return "check";
    case Command::Play: return "play";
    case Command::Latency: return "latency";
    case Command::Bench: return "bench";
  }
  return "?";
}

// Prints the stream description, the request counters, the callback timing and the CPU figures,
// plus a clock line when there is clock data. Every figure comes from the session after the stream
// has ended.
void printFigures(FILE* out, const HostSession& s) {
  const TimingFigures t = s.timing();
  const HostSession::Counters c = s.counters();
  std::fprintf(
      out, "Stream: %.0f Hz%s, %d frames (%.2f ms), outputs %s x%zu, inputs %s x%zu, time info %s, outputReady %s\n",
      s.streamRate(), s.dsd() ? " (native DSD)" : "", s.bufferFrames(), t.nominalPeriodMs,
      s.outputFormat() ? s.outputFormat()->name : "-", s.outputChannels().size(),
      s.inputFormat() ? s.inputFormat()->name : "-", s.inputChannels().size(), s.usedTimeInfo() ? "on" : "off",
      s.calledOutputReady() ? "called" : "not called");
  std::fprintf(out,
               "Switches: %llu (%llu after stop); requests: reset %llu, resync %llu, latency change %llu, buffer size "
               "%llu, overload %llu\n",
               static_cast<unsigned long long>(c.switches), static_cast<unsigned long long>(c.afterStop),
               static_cast<unsigned long long>(c.resets), static_cast<unsigned long long>(c.resyncs),
               static_cast<unsigned long long>(c.latencyChanges), static_cast<unsigned long long>(c.bufferSizeChanges),
               static_cast<unsigned long long>(c.overloads));
  std::fprintf(
      out,
      "Callback interval (ms): mean %.3f, median %.3f, p99 %.3f, max %.3f; lateness p99 %.3f, max %.3f; stalls %zu; "
      "lost periods %zu\n",
      t.intervalMs.mean, t.intervalMs.median, t.intervalMs.p99, t.intervalMs.max, t.latenessP99Ms, t.latenessMaxMs,
      t.stalls, t.lostPeriods);
  // The clock line is printed only when clockOf found host points. The driver's stamp rate is
  // added only when the records also held time stamps.
  const ClockFigures k = clockOf(s.records().data(), s.records().size(), s.streamRate());
  if (k.hostPoints) {
    // If the formatted stamp text grows beyond 96 bytes, snprintf cuts it off rather than
    // overrunning the buffer.
    char stamps[96] = "no time stamps";
    if (k.stampPoints) {
      std::snprintf(stamps, sizeof stamps, "%.2f Hz by the driver's time stamps (%+.1f ppm)", k.stampRateHz,
                    k.stampPpm);
    }
    std::fprintf(out, "Clock: positions advance at %.2f Hz by the host's clock (%+.1f ppm), %s; last position %llu\n",
                 k.hostRateHz, k.hostPpm, stamps, static_cast<unsigned long long>(k.lastPosition));
  }
  // Thread and process times tick coarsely (10 ms and more): zero over a short run means unmeasured.
  char thread[32] = "n/a", process[32] = "n/a";
  if (s.cpuCallbackThreadUsPerPeriod() > 0)
    std::snprintf(thread, sizeof thread, "%.1f", s.cpuCallbackThreadUsPerPeriod());
  if (s.cpuProcessUsPerPeriod() > 0) std::snprintf(process, sizeof process, "%.1f", s.cpuProcessUsPerPeriod());
  std::fprintf(
      out, "CPU per period (us): inside callback mean %.1f, p99 %.1f, max %.1f; callback thread %s; whole process %s\n",
      t.insideUs.mean, t.insideUs.p99, t.insideUs.max, thread, process);
}

// Writes the captured inputs to a WAV file and returns 0, or returns 4 when there is no input, the
// input is DSD, or the write fails. The bit depth follows the input format: float is written as
// 32, and integer formats round up to 16, 24 or 32. For example, a 20-bit integer input is written
// as 24-bit.
int recordInputs(FILE* out, const HostSession& s, const std::string& path) {
  if (s.inputChannels().empty() || !s.inputFormat()) {
    std::fprintf(stderr, "asiohost: nothing to record: the driver has no input channel\n");
    return 4;
  }
  if (s.inputFormat()->isDsd) {
    std::fprintf(stderr, "asiohost: DSD inputs are not recorded to WAV\n");
    return 4;
  }
  WavAudio w;
  w.rate = static_cast<uint32_t>(s.streamRate());
  w.channels = static_cast<int>(s.inputChannels().size());
  // Captured audio is interleaved, so only the first capturedFrames × channels samples are copied.
  // For example, 480 frames of 2 inputs copies 960 samples.
  w.samples.assign(s.captured().begin(), s.captured().begin() + s.capturedFrames() * w.channels);
  const int bits = s.inputFormat()->isFloat      ? 32
                   : s.inputFormat()->bits <= 16 ? 16
                   : s.inputFormat()->bits <= 24 ? 24
                                                 : 32;
  std::string error;
  if (!writeWavFile(path, w, bits, error)) {
    std::fprintf(stderr, "asiohost: %s\n", error.c_str());
    return 4;
  }
  std::fprintf(out, "Recorded %zu frames of %d input(s) to %s (%d-bit)\n", s.capturedFrames(), w.channels, path.c_str(),
               bits);
  return 0;
}

// Each result has a flag that tells writeSummary whether it was filled. The flags start false, so
// a run that stops early writes only the sections it reached.
struct RunState {
  CheckList checks;
  std::string error;
  Comparison comparison;
  bool compared = false;
  LoopbackLatency loopback;
  bool measuredLoopback = false;
  Comparison inputComparison;  // --loopback: input 0 against output 0
  bool comparedInput = false;
  tess::StreamStats driverStats;  // the driver's own counts, when it publishes them
  bool readDriverStats = false;
};

// Input 0 against output 0 (--loopback): found after the round trip, then followed frame
// by frame; where it departs is a glitch.
void compareLoopbackInput(RunState& st, const HostSession& session) {
  // Both buffers are interleaved, so channel 0 is taken by striding with the channel count.
  // Without a PCM output and at least one input, the check is recorded as failed, with its reason.
  const size_t outs = session.outputChannels().size(), ins = session.inputChannels().size();
  if (outs == 0 || ins == 0 || session.dsd()) {
    st.checks.add("input follows the loopback", false, "needs a PCM output and an input");
    return;
  }
  std::vector<int32_t> sent(session.sentFrames());
  for (size_t f = 0; f < sent.size(); ++f) sent[f] = session.sent()[f * outs];
  WavAudio captured;
  captured.rate = static_cast<uint32_t>(session.streamRate());
  captured.channels = 1;
  captured.samples.resize(session.capturedFrames());
  for (size_t f = 0; f < captured.samples.size(); ++f) captured.samples[f] = session.captured()[f * ins];
  // The input trails the output by the round trip: the sent stream ends that much early.
  const size_t roundTripReach = captured.rate;
  // A sent stream no longer than the reach keeps all of its frames.
  if (sent.size() > roundTripReach) sent.resize(sent.size() - roundTripReach);
  st.inputComparison = comparePlayed(sent, 1, {0}, captured, roundTripReach);
  st.comparedInput = true;
  // The check passes only when the comparison found alignment and the compared frames matched bit
  // for bit.
  st.checks.add("input follows the loopback", st.inputComparison.aligned && st.inputComparison.bitExact,
                st.inputComparison.summary());
}

// Uses exact equality with three rates, so a nearby rate such as 2822399 is treated as PCM.
bool isDsdRate(double r) { return r == 2822400 || r == 5644800 || r == 11289600; }

// Turns the options into a StreamSetup. Inputs are wanted for latency and check runs, for
// recording, or when inputs were named. Latency runs default to output 0 and input 0, and a
// loopback play defaults to input 0.
StreamSetup setupFor(const Options& o) {
  StreamSetup setup;
  setup.rate = o.rate;
  setup.bufferFrames = o.bufferFrames;
  setup.bufferMs = o.bufferMs;
  setup.outputs = o.outputs;
  setup.inputs = o.inputs;
  setup.timeInfo = o.timeInfo;
  setup.outputReady = o.outputReady;
  setup.expectBits = o.expectBits;
  // The default tone becomes a DSD tone at a DSD rate.
  setup.signal.kind = o.signal == SignalKind::Sine && isDsdRate(o.rate) ? SignalKind::Dsd : o.signal;
  setup.signal.frequency = o.frequency;
  setup.signal.levelDb = o.levelDb;
  setup.wantInputs =
      o.command == Command::Latency || o.command == Command::Check || !o.recordFile.empty() || !o.inputs.empty();
  if (o.command == Command::Latency) {
    if (setup.outputs.empty()) setup.outputs = {0};
    if (setup.inputs.empty()) setup.inputs = {0};
  }
  if (o.loopback && o.command == Command::Play) {
    setup.wantInputs = true;
    if (setup.inputs.empty()) setup.inputs = {0};
  }
  const bool keep =
      !o.recordFile.empty() || !o.playedFile.empty() || o.command == Command::Latency || (o.loopback && o.command == Command::Play);
  // Audio is kept only when something reads it after the stream: recording, played-file
  // comparison, latency, or loopback. A check run keeps 60 s, and any other command keeps one
  // second more than it runs. For example, a 10 s play keeps 11 s.
  if (keep) setup.keepSeconds = o.command == Command::Check ? 60 : o.seconds + 1;
  return setup;
}

// Adds the loopback check. It passes only when at least one marker was sent and every marker came
// back. The driver's reported latencies appear only in the detail text and do not affect the
// result.
void addLoopbackCheck(RunState& st, const HostSession& session) {
  const LoopbackLatency& l = st.loopback;
  const double rate = session.streamRate();
  const int32_t reported = session.facts().inputLatency + session.facts().outputLatency;
  // Detail text longer than 256 bytes is cut off by snprintf.
  char d[256];
  std::snprintf(d, sizeof d,
                "%zu of %zu markers; round trip %.0f frames (%.2f ms), min %lld, max %lld; "
                "getLatencies: input %d + output %d = %d frames (%.2f ms)",
                l.markersFound, l.markersSent, l.medianFrames, l.medianFrames * 1000.0 / rate,
                static_cast<long long>(l.minFrames), static_cast<long long>(l.maxFrames), session.facts().inputLatency,
                session.facts().outputLatency, reported, reported * 1000.0 / rate);
  st.checks.add("loopback marker comes back", l.markersSent > 0 && l.markersFound == l.markersSent, d);
}

// The command's steps; returns the exit status. The driver is released on the way when
// the run gets that far (what the device played may be written only then).
int runSteps(DriverRef& driver, HostSession& session, const Options& o, HWND sysHandle, FILE* out, RunState& st) {
  // Files first: a bad one should not cost a driver start.
  StreamSetup setup = setupFor(o);
  // wav must outlive the stream, because setup.signal keeps only a pointer to it.
  WavAudio wav;
  if (o.signal == SignalKind::Wav) {
    if (!readWavFile(o.playFile, wav, st.error)) return 4;
    setup.signal.wav = &wav;
    // When no rate was given, the stream takes the file's rate, so a 44100 Hz file with no rate
    // option streams at 44100.
    if (setup.rate <= 0) setup.rate = wav.rate;
    // A rate mismatch ends the run with 4 before the driver is initialised.
    if (setup.rate != wav.rate) {
      char b[256];
      std::snprintf(b, sizeof b, "%s is %u Hz but the stream runs at %.0f Hz (no resampling here)", o.playFile.c_str(),
                    wav.rate, setup.rate);
      st.error = b;
      return 4;
    }
  }
  if (!session.init(sysHandle, st.error)) return 3;
  std::fprintf(out, "Driver: \"%s\", version %d\n", session.facts().name.c_str(), session.facts().version);
  // Only check runs query the driver's facts into the check list.
  if (o.command == Command::Check) session.query(st.checks);

  Failure failure = Failure::None;
  // When prepare fails, the Failure it set becomes the exit status.
  if (!session.prepare(setup, st.checks, failure, st.error)) return static_cast<int>(failure);

  // A check run is bounded by a switch count with zero seconds. Every other command runs for its
  // seconds with no switch target.
  const double seconds = o.command == Command::Check ? 0 : o.seconds;
  const size_t switches = o.command == Command::Check ? static_cast<size_t>(o.switches) : 0;
  std::string streamError;
  // A stream failure is only reported here, so disposal, the figures and the checks still follow.
  if (!session.stream(seconds, switches, !o.quiet, st.checks, streamError))
    std::fprintf(stderr, "asiohost: %s\n", streamError.c_str());
  // Read after the stop, before the release: the driver's final counts of this stream.
  st.readDriverStats = readDriverStats(st.driverStats);
  session.dispose(st.checks);
  // DSD rates are probed only after the buffers are disposed, and only for check runs.
  if (o.command == Command::Check) session.probeDsdRates(st.checks);
  printFigures(out, session);
  // The driver's counts are printed only when readDriverStats found this process as the owner.
  if (st.readDriverStats) {
    std::fprintf(out, "Driver's counts: %s; %s\n", tess::asioStatsLine(st.driverStats).c_str(),
                 tess::asioDropoutsText(st.driverStats).c_str());
  }
  int status = 0;
  // A nonzero recording status is never replaced by the failed-checks status set at the end.
  if (!o.recordFile.empty()) status = recordInputs(out, session, o.recordFile);
  if (o.command == Command::Latency) {
    const size_t ins = session.inputChannels().size();
    // With no input channel, the mono buffer stays empty, so measureLoopback is given zero frames.
    std::vector<int32_t> mono(ins ? session.capturedFrames() : 0);
    for (size_t f = 0; f < mono.size(); ++f) mono[f] = session.captured()[f * ins];
    st.loopback =
        measureLoopback(mono.data(), mono.size(), static_cast<uint32_t>(session.streamRate()), session.sentFrames());
    st.measuredLoopback = true;
    addLoopbackCheck(st, session);
  }

  if (o.loopback && o.command == Command::Play) compareLoopbackInput(st, session);

  // reset returns the references left after this release, and the check passes only when that
  // count is 0. The session's sent and captured buffers are still read below, after the release.
  const ULONG left = driver.reset();
  st.checks.add("release drops the last reference", left == 0, "Release returned " + std::to_string(left));
  if (!o.playedFile.empty()) {
    WavAudio played;
    // If the played file cannot be read, the run returns 4 at once, whatever the checks say.
    if (!readWavFile(o.playedFile, played, st.error)) return 4;
    const std::vector<int>& map = session.outputChannels();
    // Copies only the sent frames, as sentFrames × output channels interleaved samples.
    const std::vector<int32_t> sent(session.sent().begin(), session.sent().begin() + session.sentFrames() * map.size());
    st.comparison =
        comparePlayed(sent, static_cast<int>(map.size()), map, played, static_cast<size_t>(played.rate) * 2);
    st.compared = true;
    st.checks.add("the device played what was sent", st.comparison.aligned && st.comparison.bitExact,
                  st.comparison.summary());
    // Where the driver's position stands against the device's own count: constant (the
    // primed buffers, less what was still queued at the stop) when the driver follows
    // the device's clock, whatever its drift.
    const ClockFigures k = clockOf(session.records().data(), session.records().size(), session.streamRate());
    if (k.hostPoints) {
      // Compares the played frame count with the last position plus one buffer. For example,
      // 480960 played against 480000 + 480 gives +480 frames, which prints as +1.00 buffers.
      const long long ahead =
          static_cast<long long>(played.frames()) - static_cast<long long>(k.lastPosition + session.bufferFrames());
      std::fprintf(out,
                   "Played: %zu frames by the device; last position + one buffer %llu: the device %+lld frames "
                   "(%+.2f buffers)\n",
                   played.frames(), static_cast<unsigned long long>(k.lastPosition + session.bufferFrames()), ahead,
                   double(ahead) / session.bufferFrames());
    }
  }
  // Failed checks turn only a zero status into 1, so an earlier error status stands.
  if (status == 0 && !st.checks.allPassed()) status = 1;
  return status;
}

// Writes the command, every check, the pass and fail counts, and the session's own JSON. Each
// optional section follows only when its RunState flag is set, then exitCode, and error only when
// there is error text.
void writeSummary(JsonWriter& j, const Options& o, const HostSession& session, const RunState& st, int status) {
  j.beginObject().key("command").value(commandName(o.command));
  j.key("checks").beginArray();
  for (const CheckResult& r : st.checks.results())
    j.beginObject().key("name").value(r.name).key("passed").value(r.passed).key("detail").value(r.detail).endObject();
  j.endArray();
  j.key("passed")
      .value(static_cast<uint64_t>(st.checks.passed()))
      .key("failed")
      .value(static_cast<uint64_t>(st.checks.failed()));
  session.writeJson(j);
  if (st.compared) {
    const Comparison& c = st.comparison;
    j.key("comparison").beginObject().key("aligned").value(c.aligned).key("bitExact").value(c.bitExact);
    j.key("offsetFrames").value(static_cast<uint64_t>(c.offsetFrames));
    j.key("comparedFrames")
        .value(static_cast<uint64_t>(c.comparedFrames))
        .key("summary")
        .value(c.summary())
        .key("glitches")
        .value(static_cast<uint64_t>(c.glitches))
        .key("glitchFrames")
        .value(static_cast<uint64_t>(c.glitchFrames))
        .endObject();
  }
  if (st.comparedInput) {
    const Comparison& c = st.inputComparison;
    j.key("loopbackInput").beginObject().key("aligned").value(c.aligned).key("bitExact").value(c.bitExact);
    // For the loopback input, the comparison's offset is written as the round trip in frames.
    j.key("roundTripFrames").value(static_cast<uint64_t>(c.offsetFrames));
    j.key("glitches").value(static_cast<uint64_t>(c.glitches)).key("glitchFrames").value(static_cast<uint64_t>(c.glitchFrames));
    j.key("summary").value(c.summary()).endObject();
  }
  if (st.measuredLoopback) {
    const double rate = session.streamRate();
    j.key("loopback").beginObject().key("markersSent").value(static_cast<uint64_t>(st.loopback.markersSent));
    j.key("markersFound").value(static_cast<uint64_t>(st.loopback.markersFound));
    j.key("roundTripFrames")
        .value(st.loopback.medianFrames)
        .key("roundTripMs")
        .value(st.loopback.medianFrames * 1000.0 / rate);
    // reportedFrames is the sum of input and output latency that the driver reported, not a
    // measured value.
    j.key("reportedFrames").value(session.facts().inputLatency + session.facts().outputLatency).endObject();
  }
  if (st.readDriverStats) {
    const tess::StreamStats& d = st.driverStats;
    // Written only when this process owned the statistics block after the stream.
    j.key("driverStats").beginObject().key("periods").value(d.periodsDelivered).key("lostPeriods").value(d.periodsLost);
    j.key("resyncRequests").value(d.resyncRequests).key("worstLatenessUs").value(static_cast<uint64_t>(d.worstLatenessUs));
    j.key("slowCallbacks").value(static_cast<uint64_t>(d.slowCallbacks)).key("lostSinceLoad").value(d.lostSinceLoad);
    j.endObject();
  }
  j.key("exitCode").value(status);
  if (!st.error.empty()) j.key("error").value(st.error);
  j.endObject();
}

// One sweep row. A refused rate or a failed prepare leaves ran false with an error and zero
// counters.
struct BenchRow {
  double rate;
  int32_t frames;
  bool ran;
  std::string error;
  uint64_t switches, resets, resyncs;
  TimingFigures timing;
  double threadCpuUs, processCpuUs;
  size_t failedChecks;
  std::string firstFailure;
};

// One buffer-size sweep per rate, each row a fresh createBuffers..disposeBuffers stream.
int runBench(DriverRef& driver, HostSession& session, const Options& o, HWND sysHandle, CallGuard& guard, FILE* out,
             RunState& st, JsonWriter& rowsJson) {
  if (!session.init(sysHandle, st.error)) return 3;
  // Uses the list of rates when one was given, otherwise the single rate, otherwise 48000 and
  // 384000.
  const std::vector<double> rates = !o.rates.empty() ? o.rates
                                    : o.rate > 0     ? std::vector<double>{o.rate}
                                                     : std::vector<double>{48000, 384000};
  // The default buffer lengths are 10, 5, 4, 3 and 2 ms. The last argument of sweepBufferFrames
  // tells it whether these defaults are in use.
  const std::vector<double> durations = o.buffersMs.empty() ? std::vector<double>{10, 5, 4, 3, 2} : o.buffersMs;
  std::fprintf(out, "Driver \"%s\": %.1f s per row, time info %s\n", session.facts().name.c_str(), o.seconds,
               o.timeInfo ? "on" : "off");
  // Resync requests beside lost periods: a driver that tells the truth sends one per loss
  // at most, none without one.
  std::fprintf(out, "%8s %9s %7s %8s %6s %6s %6s %6s %11s %11s %10s %10s %10s  %s\n", "rate", "buffer ms", "frames",
               "switches", "lost", "stalls", "resets", "resync", "late p99 ms", "late max ms", "cb cpu us",
               "thread us", "process us", "checks");
  std::vector<BenchRow> rows;
  int status = 0;
  for (double rate : rates) {
    IASIO* d = driver.get();
    // Each driver call goes through the guard, and the chain stops at the first error. A refused
    // rate prints its error, adds a row, raises the status to at least 1, and skips that rate's
    // sweep.
    ASIOError rc = guard.call("canSampleRate", [&] { return d->canSampleRate(rate); });
    if (rc == ASE_OK) rc = guard.call("setSampleRate", [&] { return d->setSampleRate(rate); });
    int32_t minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
    if (rc == ASE_OK)
      rc = guard.call("getBufferSize", [&] { return d->getBufferSize(&minSize, &maxSize, &preferred, &granularity); });
    if (rc != ASE_OK) {
      std::fprintf(out, "%8.0f  refused: %s\n", rate, asioErrorName(rc).c_str());
      rows.push_back({rate, 0, false, asioErrorName(rc), 0, 0, 0, {}, 0, 0, 0, {}});
      status = std::max(status, 1);
      continue;
    }
    for (int32_t frames : sweepBufferFrames(rate, durations, minSize, maxSize, granularity, o.buffersMs.empty())) {
      // Each row is a Play at this rate and frame count. bufferMs is cleared so that the frame
      // count sets the buffer size.
      Options rowOptions = o;
      rowOptions.rate = rate;
      rowOptions.bufferFrames = frames;
      rowOptions.bufferMs = 0;
      rowOptions.command = Command::Play;
      StreamSetup setup = setupFor(rowOptions);
      CheckList checks;
      Failure failure;
      BenchRow row{rate, frames, false, {}, 0, 0, 0, {}, 0, 0, 0, {}};
      std::string error;
      if (!session.prepare(setup, checks, failure, error)) {
        row.error = error;
      } else {
        // Runs for the given seconds, with no switch target.
        row.ran = session.stream(o.seconds, 0, false, checks, error);
        if (!row.ran) row.error = error;
        // The buffers are disposed even after a failed stream. Counters and timing are read after
        // disposal, once the stream has ended.
        session.dispose(checks);
        const HostSession::Counters c = session.counters();
        row.switches = c.switches;
        row.resets = c.resets;
        row.resyncs = c.resyncs;
        row.timing = session.timing();
        row.threadCpuUs = session.cpuCallbackThreadUsPerPeriod();
        row.processCpuUs = session.cpuProcessUsPerPeriod();
      }
      row.failedChecks = checks.failed();
      for (const CheckResult& r : checks.results())
        if (!r.passed && row.firstFailure.empty()) row.firstFailure = r.name + ": " + r.detail;
      // For example, 480 frames at 48000 Hz is 10 ms.
      const double ms = 1000.0 * frames / rate;
      // A row with an error and no switches prints only the failure. A row that switched prints
      // its full figures even with an error.
      if (!row.error.empty() && row.switches == 0) {
        std::fprintf(out, "%8.0f %9.2f %7d  failed: %s\n", rate, ms, frames, row.error.c_str());
      } else {
        const TimingFigures& t = row.timing;
        // Thread and process times tick coarsely: zero over a short row means unmeasured.
        char thread[16] = "-", process[16] = "-";
        if (row.threadCpuUs > 0) std::snprintf(thread, sizeof thread, "%.1f", row.threadCpuUs);
        if (row.processCpuUs > 0) std::snprintf(process, sizeof process, "%.1f", row.processCpuUs);
        const std::string verdict =
            row.failedChecks ? std::to_string(row.failedChecks) + " failed (" + row.firstFailure + ")" : "ok";
        std::fprintf(out, "%8.0f %9.2f %7d %8llu %6zu %6zu %6llu %6llu %11.3f %11.3f %10.1f %10s %10s  %s\n", rate,
                     ms, frames, static_cast<unsigned long long>(row.switches), t.lostPeriods, t.stalls,
                     static_cast<unsigned long long>(row.resets), static_cast<unsigned long long>(row.resyncs),
                     t.latenessP99Ms, t.latenessMaxMs, t.insideUs.mean, thread, process, verdict.c_str());
      }
      // Each row is flushed so it shows up during a long sweep.
      std::fflush(out);
      // Any failed check or error raises the status to 1, and it never goes back down.
      if (row.failedChecks || !row.error.empty()) status = std::max(status, 1);
      rows.push_back(row);
    }
  }
  rowsJson.beginArray();
  for (const BenchRow& r : rows) {
    rowsJson.beginObject().key("rate").value(r.rate).key("bufferFrames").value(r.frames);
    // Refused rows have 0 frames and are written with 0 ms.
    rowsJson.key("bufferMs").value(r.frames ? 1000.0 * r.frames / r.rate : 0.0).key("switches").value(r.switches);
    rowsJson.key("stalls").value(static_cast<uint64_t>(r.timing.stalls)).key("resetRequests").value(r.resets);
    rowsJson.key("lostPeriods").value(static_cast<uint64_t>(r.timing.lostPeriods)).key("resyncRequests").value(r.resyncs);
    rowsJson.key("latenessP99Ms").value(r.timing.latenessP99Ms).key("latenessMaxMs").value(r.timing.latenessMaxMs);
    rowsJson.key("cpuInsideCallbackUs").value(r.timing.insideUs.mean).key("cpuCallbackThreadUs").value(r.threadCpuUs);
    rowsJson.key("cpuProcessUs").value(r.processCpuUs).key("failedChecks").value(static_cast<uint64_t>(r.failedChecks));
    if (!r.error.empty()) rowsJson.key("error").value(r.error);
    rowsJson.endObject();
  }
  rowsJson.endArray();
  // The driver is released once, after all rows. A nonzero reference count left over raises the
  // status to 1.
  const ULONG left = driver.reset();
  if (left != 0) {
    std::fprintf(out, "Release returned %lu, not 0\n", static_cast<unsigned long>(left));
    status = std::max(status, 1);
  }
  return status;
}

// What the process holds, for the soak: where new handles land (handles are reused
// lowest-first, so a leaked one moves it up; the handle count is 0 under some Wines),
// the handle count, private bytes and the process heap's blocks in use.
struct ProcessFigures {
  uintptr_t handleWatermark = 0;
  DWORD handleCount = 0;
  uint64_t privateBytes = 0;
  uint64_t heapBytes = 0, heapBlocks = 0;
};

// Creates 32 unnamed auto-reset events, records the highest handle value among them, then closes
// them. A failed creation returns null, which adds nothing to the maximum and is not closed.
// Handle count and private bytes stay 0 when their calls fail.
ProcessFigures measureProcess() {
  ProcessFigures f;
  HANDLE batch[32];
  for (HANDLE& h : batch) {
    h = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    f.handleWatermark = std::max(f.handleWatermark, reinterpret_cast<uintptr_t>(h));
  }
  for (HANDLE h : batch)
    if (h) CloseHandle(h);
  GetProcessHandleCount(GetCurrentProcess(), &f.handleCount);
  PROCESS_MEMORY_COUNTERS_EX m{};
  if (K32GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&m), sizeof m))
    f.privateBytes = m.PrivateUsage;
  // The process heap's blocks in use (HeapSummary is missing from some Wines).
  HANDLE heap = GetProcessHeap();
  // Locking keeps the heap from changing during the walk. If the lock fails, both heap figures
  // stay 0.
  if (HeapLock(heap)) {
    PROCESS_HEAP_ENTRY e{};
    while (HeapWalk(heap, &e)) {
      // Only entries flagged busy are counted as in use.
      if (e.wFlags & PROCESS_HEAP_ENTRY_BUSY) {
        f.heapBytes += e.cbData;
        ++f.heapBlocks;
      }
    }
    HeapUnlock(heap);
  }
  return f;
}

// Prints one line per measurement point, with bytes shown as KiB (bytes / 1024).
void printProcess(FILE* out, const char* when, const ProcessFigures& f) {
  std::fprintf(out,
               "%-22s handle watermark %6llu, handle count %5lu, private %8.1f KiB, heap in use %8.1f KiB in %llu "
               "blocks\n",
               when, static_cast<unsigned long long>(f.handleWatermark), static_cast<unsigned long>(f.handleCount),
               f.privateBytes / 1024.0, f.heapBytes / 1024.0, static_cast<unsigned long long>(f.heapBlocks));
}

}  // namespace

// Each cycle creates the driver, runs one Play stream through a HostSession, and releases the
// driver. Process figures are taken before the first cycle, after it, and after the last. Growth
// is counted from the figures after the first cycle, so one-time allocations made by that cycle
// are not counted.
int runCycles(const InstalledDriver& installed, const Options& o, HWND sysHandle, CallGuard& guard, FILE* out) {
  Options play = o;
  play.command = Command::Play;
  const StreamSetup setup = setupFor(play);
  // A negative seconds value counts as zero, and each cycle then runs 8 switches instead.
  const double seconds = o.seconds > 0 ? o.seconds : 0;
  std::fprintf(out, "Cycles: %d x (create, init, createBuffers, start, %s, stop, disposeBuffers, release)\n",
               o.cycles, seconds > 0 ? "stream" : "8 switches");
  const ProcessFigures start = measureProcess();
  ProcessFigures warm;
  int status = 0;
  size_t failedCycles = 0, refusedReleases = 0;
  for (int i = 0; i < o.cycles; ++i) {
    std::string error;
    // A failed creation ends the soak with 3 at once, without printing any figures.
    DriverRef driver = guard.call("CoCreateInstance", [&] { return createDriver(installed, error); });
    if (!driver) {
      std::fprintf(stderr, "asiohost: cycle %d: %s\n", i + 1, error.c_str());
      return 3;
    }
    {
      // The session lives only inside this block, so it is destroyed before the driver is released
      // below.
      HostSession session(driver.get(), guard, out);
      CheckList checks;
      Failure failure = Failure::None;
      bool ok = session.init(sysHandle, error) && session.prepare(setup, checks, failure, error);
      if (ok) {
        ok = session.stream(seconds, seconds > 0 ? 0 : 8, false, checks, error);
        session.dispose(checks);
      }
      if (!ok || !checks.allPassed()) {
        // Only the first failed cycle's error is printed. Later failures are only counted.
        if (failedCycles++ == 0) std::fprintf(out, "cycle %d failed: %s\n", i + 1, error.c_str());
        status = 1;
      }
    }
    if (driver.reset() != 0) ++refusedReleases;
    // The warm figures are taken after the first cycle's release.
    if (i == 0) warm = measureProcess();
  }
  const ProcessFigures end = measureProcess();
  printProcess(out, "before the first cycle", start);
  printProcess(out, "after the first cycle", warm);
  printProcess(out, "after the last cycle", end);
  // For example, a warm watermark of 672 and an end watermark of 680 give +8.
  const long long handleGrowth =
      static_cast<long long>(end.handleWatermark) - static_cast<long long>(warm.handleWatermark);
  const double privateGrowth = (static_cast<double>(end.privateBytes) - static_cast<double>(warm.privateBytes)) / 1024.0;
  const double heapGrowth = (static_cast<double>(end.heapBytes) - static_cast<double>(warm.heapBytes)) / 1024.0;
  std::fprintf(out,
               "Growth after the first cycle: handle watermark %+lld, private %+.1f KiB, heap in use %+.1f KiB; "
               "failed cycles %zu, releases that did not drop the last reference %zu\n",
               handleGrowth, privateGrowth, heapGrowth, failedCycles, refusedReleases);
  // Growth alone does not change the status. Only failed cycles and releases that left references
  // do.
  if (refusedReleases) status = 1;
  return status;
}

// The session lives in an inner block, so it is destroyed before the JSON file is written and
// before the driver reference is dropped at return.
int runOnDriver(DriverRef driver, const Options& o, HWND sysHandle, CallGuard& guard, FILE* out) {
  RunState st;
  JsonWriter json;
  int status;
  {
    HostSession session(driver.get(), guard, out);
    if (o.command == Command::Bench) {
      JsonWriter rows;
      // Bench rows go into their own writer and are embedded raw. They are written as "[]" when
      // runBench returned before writing any, for example after a failed init.
      status = runBench(driver, session, o, sysHandle, guard, out, st, rows);
      // Error text goes to stderr only for statuses of 2 and above. Check failures show in the
      // printed list instead.
      if (status >= 2 && !st.error.empty()) std::fprintf(stderr, "asiohost: %s\n", st.error.c_str());
      json.beginObject().key("command").value("bench").key("driver").value(session.facts().name);
      json.key("secondsPerRow").value(o.seconds).key("exitCode").value(status);
      if (!st.error.empty()) json.key("error").value(st.error);
      json.key("rows");
      json.raw(rows.text().empty() ? "[]" : rows.text());
      json.endObject();
    } else {
      status = runSteps(driver, session, o, sysHandle, out, st);
      if (status >= 2 && !st.error.empty()) std::fprintf(stderr, "asiohost: %s\n", st.error.c_str());
      // Checks are printed when the run finished with 0 or 1, or when any check was recorded.
      if (status <= 1 || !st.checks.results().empty()) {
        std::fprintf(out, "Checks:\n");
        st.checks.print(out);
      }
      writeSummary(json, o, session, st, status);
    }
  }
  if (!o.jsonFile.empty()) {
    // A file name of "-" sends the JSON to the report output instead.
    if (o.jsonFile == "-") {
      std::fprintf(out, "%s\n", json.text().c_str());
    } else {
      FILE* f = std::fopen(o.jsonFile.c_str(), "w");
      const bool written = f && std::fputs(json.text().c_str(), f) >= 0;
      const bool closed = f && std::fclose(f) == 0;
      // A failed write or close gives status 4 only when the run had otherwise succeeded.
      if (!written || !closed) {
        std::fprintf(stderr, "asiohost: cannot write %s\n", o.jsonFile.c_str());
        if (status == 0) status = 4;
      }
    }
  }
  return status;
}

}  // namespace asiohost
