#include "DeviceWaiter.h"

#include <algorithm>

#include "DacInternal.h"

namespace tess::vdac::detail {

void DeviceWaiter::waitUntil(int64_t due, HANDLE wake, const std::atomic<bool>& woken) {
  if (due == INT64_MAX) {
    WaitForSingleObject(wake, INFINITE);
    return;
  }
  for (;;) {
    const int64_t now = nowTicks();
    const int64_t left = due - now;
    if (left <= 0 || woken.load(std::memory_order_acquire)) return;
    const int64_t coarse = (left - margin_) / kTicksPerMs;
    if (coarse > 0) {
      const int64_t target = now + coarse * kTicksPerMs;
      if (WaitForSingleObject(wake, static_cast<DWORD>(coarse)) == WAIT_OBJECT_0) return;
      // Keep in hand what this wait overshot by, and let the margin shrink slowly again.
      const int64_t overshoot = nowTicks() - target + kMinMargin;
      margin_ = std::clamp(std::max(overshoot, margin_ - margin_ / 32), kMinMargin, kMaxMargin);
      continue;
    }
    // The last stretch: give the processor to anyone ready, come straight back.
    SwitchToThread();
  }
}

void WakeLateness::add(int64_t ticks) {
  if (ticks < 0) ticks = 0;
  const size_t last = buckets_.size() - 1;
  const size_t bucket = static_cast<size_t>(std::min<int64_t>(ticks / kStep, static_cast<int64_t>(last)));
  ++buckets_[bucket];
  ++count_;
  max_ = std::max(max_, ticks);
}

double WakeLateness::percentileUs(double fraction) const {
  if (count_ == 0) return 0;
  const uint64_t rank = static_cast<uint64_t>(fraction * double(count_ - 1));
  uint64_t seen = 0;
  for (size_t i = 0; i < buckets_.size(); ++i) {
    seen += buckets_[i];
    if (seen > rank) return double(i) * double(kStep) / 10.0 + 5.0;  // the bucket's middle
  }
  return maxUs();
}

}  // namespace tess::vdac::detail
