/*
 * Turns one reading of the driver's status block and its stats block into the texts and flags the
 * ASIO page shows. readAsioPageView reads the block once: it settles the state first, counting a
 * dead owner as unloaded, then derives the state word and device caption from it. Only while
 * running does it read the stream line and the PCM/DSD mode. readAsioDropouts builds on that page
 * view and adds the dropout counter only for a running, live owner. The formatting helpers also
 * stand alone.
 */
#include "AsioPageText.h"

#include <cstdio>

namespace tess {

// Values not listed, kStateUnload among them, fall to the default.
const char* asioStateWord(uint32_t state) {
  switch (state) {
    case kStateLoaded: return "LOADED";
    case kStateInitialized: return "INITIALIZED";
    case kStatePrepared: return "PREPARED";
    case kStateRunning: return "RUNNING";
    default: return "UNLOAD";
  }
}

const char* asioDeviceCaption(uint32_t state) {
  return state == kStateInitialized || state == kStatePrepared || state == kStateRunning ? "USB Audio Device2"
                                                                                          : "Not Available";
}

std::string asioStreamLine(uint32_t widthInUse, uint32_t rate, uint32_t buffer) {
  // Example: 480 frames at 48000 Hz gives 480*1000/48000 = 10.0 ms, computed in double and
  // narrowed to float. A rate of 0 skips the division and prints 0.0.
  const float ms = rate ? static_cast<float>(static_cast<double>(buffer) * 1000.0 / rate) : 0.0f;
  char text[260];
  std::snprintf(text, sizeof text, "2 Channel, %d bits, %d Hz, Buffer %.1f ms", static_cast<int>(widthInUse),
                static_cast<int>(rate), static_cast<double>(ms));
  return text;
}

// Only a dsd of exactly 1 leaves PCM. When both dsd128 and dsd256 are 1, DSD128 wins; with neither
// set, the mode is DSD64.
AsioMode asioMode(uint32_t dsd, uint32_t dsd128, uint32_t dsd256) {
  if (dsd != 1) return AsioMode::Pcm;
  if (dsd128 == 1) return AsioMode::Dsd128;
  if (dsd256 == 1) return AsioMode::Dsd256;
  return AsioMode::Dsd64;
}

const char* asioModeText(AsioMode mode) {
  switch (mode) {
    case AsioMode::Dsd64: return "DSD64";
    case AsioMode::Dsd128: return "DSD128";
    case AsioMode::Dsd256: return "DSD256";
    default: return "PCM";
  }
}

AsioPageView readAsioPageView(const StatusBlockView& block) {
  AsioPageView view;
  // An invalid block leaves every default: not valid, "UNLOAD", "Not Available", no stream line,
  // PCM.
  if (!block.valid()) return view;
  view.valid = true;
  view.ownerAlive = block.ownerAlive();
  // An owner whose process died left its last state behind: it is unloaded.
  view.state = block.ownerDied() ? kStateUnload : block.state();
  view.stateWord = asioStateWord(view.state);
  view.deviceCaption = asioDeviceCaption(view.state);
  view.running = view.state == kStateRunning;
  // While not running, streamLine stays empty and mode stays Pcm.
  if (view.running) {
    // field() gives 0 for an invalid block, so a rate of 0 here yields the 0.0 ms line.
    view.streamLine = asioStreamLine(block.field(offsetof(StatusBlockLayout, widthInUse)),
                                     block.field(offsetof(StatusBlockLayout, rate)),
                                     block.field(offsetof(StatusBlockLayout, buffer)));
    view.mode = asioMode(block.field(offsetof(StatusBlockLayout, dsd)), block.field(offsetof(StatusBlockLayout, dsd128)),
                         block.field(offsetof(StatusBlockLayout, dsd256)));
  }
  return view;
}

AsioDropoutsView readAsioDropouts(const AsioPageView& page, const StatsBlockView& stats) {
  // Any failed condition returns a view with shown false and empty texts. A read that keeps
  // meeting a record in writing also counts as failed.
  AsioDropoutsView view;
  // A dead owner's figures stay in the block: they describe no running stream.
  if (!page.running || !page.ownerAlive || !stats.read(view.stats) || view.stats.ownerPid == 0) return view;
  view.shown = true;
  // Only losses in the current stream count here, not lostSinceLoad.
  view.noticeable = view.stats.periodsLost != 0;
  view.text = asioDropoutsText(view.stats);
  view.tooltip = asioDropoutsTooltip(view.stats);
  return view;
}

std::string asioDropoutsText(const StreamStats& s) {
  char text[48];
  std::snprintf(text, sizeof text, "Dropouts: %llu", static_cast<unsigned long long>(s.periodsLost));
  return text;
}

std::string asioDropoutsTooltip(const StreamStats& s) {
  char text[160];
  std::snprintf(text, sizeof text, "Periods %llu, lost %llu, worst lateness %lu us, slow host callbacks %lu",
                static_cast<unsigned long long>(s.periodsDelivered), static_cast<unsigned long long>(s.periodsLost),
                static_cast<unsigned long>(s.worstLatenessUs), static_cast<unsigned long>(s.slowCallbacks));
  return text;
}

std::string asioStatsLine(const StreamStats& s) {
  char text[260];
  // Prints every field of the record except ownerPid.
  std::snprintf(text, sizeof text,
                "periods %llu, lost %llu, resync requests %llu, worst lateness %lu us, slow host callbacks %lu, "
                "lost since load %llu, generation %lu",
                static_cast<unsigned long long>(s.periodsDelivered), static_cast<unsigned long long>(s.periodsLost),
                static_cast<unsigned long long>(s.resyncRequests), static_cast<unsigned long>(s.worstLatenessUs),
                static_cast<unsigned long>(s.slowCallbacks), static_cast<unsigned long long>(s.lostSinceLoad),
                static_cast<unsigned long>(s.generation));
  return text;
}

}  // namespace tess
