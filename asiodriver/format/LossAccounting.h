// What a stream lost and what the host was told, counted per stream since its start, and
// how the pump tells a period the device really lost from one it bridged.
//
// A device that runs dry plays silence (records nothing) and goes on at its own pace, so
// every later period finishes whole periods later than before: its timeline slips. One
// that bridged a late packet from its own buffer keeps its timeline. The pump sees each
// finished period no earlier than it happened and often later (it is not always running),
// so the device's timeline is the least offset of a window of periods against the period
// grid; a rise of it by whole periods after the queue had run dry, still there a window
// later, is a loss. A slow drift of the device's clock moves it a little at a time and is
// followed.
//
// Portable. Single writer (the pump thread) for each counter; any thread reads them.
#pragma once

#include <atomic>
#include <cstdint>

namespace tess::fmt {

// Per stream since its start. A later reader (a status publication) takes them as they are.
struct StreamCounters {
  std::atomic<uint64_t> periodsDelivered{0};   // buffer switches given to the host
  std::atomic<uint64_t> periodsLost{0};        // the device played silence / capture lost data
  std::atomic<uint64_t> resyncRequests{0};     // kAsioResyncRequest sent (message thread)
  std::atomic<uint32_t> worstLatenessUs{0};    // latest switch behind the device's period
  std::atomic<uint64_t> overlongCallbacks{0};  // host callbacks longer than a period

  void clear() {
    periodsDelivered.store(0, std::memory_order_relaxed);
    periodsLost.store(0, std::memory_order_relaxed);
    resyncRequests.store(0, std::memory_order_relaxed);
    worstLatenessUs.store(0, std::memory_order_relaxed);
    overlongCallbacks.store(0, std::memory_order_relaxed);
  }
};

// The device's timeline as the pump sees it: the periods it lost.
class DeviceTimeline {
 public:
  // Windows are at least this many periods and this long, so that a pump late for a while
  // is not taken for a device that slipped.
  static constexpr uint32_t kMinWindowPeriods = 8;
  static constexpr uint64_t kMinWindowNs = 50'000'000;

  void start(uint64_t periodNs) {
    periodNs_ = periodNs ? periodNs : 1;
    uint64_t periods = (kMinWindowNs + periodNs_ - 1) / periodNs_;
    window_ = periods < kMinWindowPeriods ? kMinWindowPeriods : static_cast<uint32_t>(periods > 4096 ? 4096 : periods);
    index_ = 0;
    seenInWindow_ = 0;
    windowMin_ = kNone;
    haveBase_ = false;
    base_ = 0;
    dryNow_ = dryBefore_ = false;
    pendingLost_ = 0;
    pendingBase_ = 0;
  }

  // The device may have run out of data (its queue was found empty): only then can a slip
  // be a loss.
  void ranDry() { dryNow_ = true; }

  struct Seen {
    uint64_t lost;       // periods the device lost, known now (0 mostly)
    uint64_t latenessNs; // how far behind the device's timeline this period was seen
  };

  // The device finished its next period; the pump saw it at `seenNs` (any monotonic clock).
  Seen periodSeen(uint64_t seenNs) {
    Seen out{0, 0};
    const int64_t offset = static_cast<int64_t>(seenNs) - static_cast<int64_t>(index_ * periodNs_);
    ++index_;
    if (haveBase_ && offset > base_) out.latenessNs = static_cast<uint64_t>(offset - base_);
    if (offset < windowMin_) windowMin_ = offset;
    if (++seenInWindow_ < window_) return out;

    const int64_t least = windowMin_;
    seenInWindow_ = 0;
    windowMin_ = kNone;
    const bool dry = dryNow_ || dryBefore_;
    dryBefore_ = dryNow_;
    dryNow_ = false;
    if (!haveBase_) {
      haveBase_ = true;
      base_ = least;
      return out;
    }
    const int64_t period = static_cast<int64_t>(periodNs_);
    // A slip counts once the next window shows the timeline stayed there: a pump late
    // through a whole window looks like a slip for that window only.
    if (pendingLost_) {
      const int64_t still = least - pendingBase_;
      const uint64_t stayed = still >= period / 2 ? static_cast<uint64_t>((still + period / 2) / period) : 0;
      out.lost = stayed < pendingLost_ ? stayed : pendingLost_;
      base_ = pendingBase_ + static_cast<int64_t>(out.lost) * period;
      pendingLost_ = 0;
    }
    const int64_t slip = least - base_;
    if (dry && slip >= period / 2) {
      pendingLost_ = static_cast<uint64_t>((slip + period / 2) / period);
      pendingBase_ = base_;
      dryBefore_ = false;  // this dry moment is spent
    }
    // Followed either way: what remains is the device's drift (or the pump's jitter).
    base_ = least;
    return out;
  }

  uint32_t window() const { return window_; }

 private:
  static constexpr int64_t kNone = INT64_MAX;
  uint64_t periodNs_ = 1;
  uint32_t window_ = kMinWindowPeriods;
  uint64_t index_ = 0;
  uint32_t seenInWindow_ = 0;
  int64_t windowMin_ = kNone;
  bool haveBase_ = false;
  int64_t base_ = 0;
  bool dryNow_ = false, dryBefore_ = false;
  uint64_t pendingLost_ = 0;  // a slip waiting for the next window to confirm it
  int64_t pendingBase_ = 0;   // the timeline before that slip
};

// The pump's bookkeeping of one stream: the counters, and when the host is to be told.
class LossAccounting {
 public:
  // `sinceLoad` counts the periods lost by every stream since the driver was loaded.
  explicit LossAccounting(std::atomic<uint64_t>* sinceLoad = nullptr) : sinceLoad_(sinceLoad) {}

  void begin(uint64_t periodNs) {
    periodNs_ = periodNs;
    counters_.clear();
  }

  // A switch went to the host `latenessNs` behind the device's period; its callback took
  // `callbackNs`.
  void delivered(uint64_t latenessNs, uint64_t callbackNs) {
    counters_.periodsDelivered.store(counters_.periodsDelivered.load(std::memory_order_relaxed) + 1,
                                     std::memory_order_relaxed);
    const uint64_t us = latenessNs / 1000;
    const uint32_t lateUs = us > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(us);
    if (lateUs > counters_.worstLatenessUs.load(std::memory_order_relaxed))
      counters_.worstLatenessUs.store(lateUs, std::memory_order_relaxed);
    if (periodNs_ && callbackNs > periodNs_)
      counters_.overlongCallbacks.store(counters_.overlongCallbacks.load(std::memory_order_relaxed) + 1,
                                        std::memory_order_relaxed);
  }

  // One loss of `periods` periods. True when the host is to be asked to resync: once per
  // loss, never for none.
  bool lost(uint64_t periods) {
    if (periods == 0) return false;
    counters_.periodsLost.store(counters_.periodsLost.load(std::memory_order_relaxed) + periods,
                                std::memory_order_relaxed);
    if (sinceLoad_) sinceLoad_->fetch_add(periods, std::memory_order_relaxed);
    return true;
  }

  // The message thread sent a request (its own counter: one writer).
  void requestSent() { counters_.resyncRequests.fetch_add(1, std::memory_order_relaxed); }

  const StreamCounters& counters() const { return counters_; }

 private:
  std::atomic<uint64_t>* sinceLoad_;
  uint64_t periodNs_ = 0;
  StreamCounters counters_;
};

}  // namespace tess::fmt
