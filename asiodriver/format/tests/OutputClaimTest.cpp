#include "OutputClaim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using tess::fmt::OutputClaim;

// A pump running switches while two host threads call outputReady at any moment: each
// switch's output is copied exactly once, by one thread at a time, and never after the
// pump queued the period.
TEST(OutputClaim, OneCopyPerSwitchWhoeverAsksAndNoneAfterTheQueue) {
  constexpr uint32_t kSwitches = 20000;
  OutputClaim claim;
  std::vector<std::atomic<uint32_t>> copies(kSwitches);
  std::vector<std::atomic<bool>> queued(kSwitches);
  std::atomic<uint32_t> current{0}, copying{0}, faults{0};
  std::atomic<bool> done{false};

  auto copy = [&] {
    if (copying.fetch_add(1) != 0) ++faults;  // two copies at once
    const uint32_t n = current.load();
    if (queued[n].load()) ++faults;  // into a period already handed over
    copies[n].fetch_add(1);
    copying.fetch_sub(1);
  };
  auto host = [&] {
    while (!done.load()) {
      if (claim.claim()) {
        copy();
        claim.copied();
      }
    }
  };
  std::thread first(host), second(host);
  for (uint32_t n = 0; n < kSwitches; ++n) {
    current.store(n);
    claim.open();
    if (n % 3 == 0) std::this_thread::yield();  // the host's switch takes a while
    if (claim.settle()) {
      copy();
      claim.copied();
    }
    queued[n].store(true);
  }
  done.store(true);
  first.join();
  second.join();
  EXPECT_EQ(faults.load(), 0u);
  for (uint32_t n = 0; n < kSwitches; ++n) ASSERT_EQ(copies[n].load(), 1u) << n;
  // Outside a switch nobody copies.
  claim.close();
  EXPECT_FALSE(claim.claim());
  EXPECT_FALSE(claim.settle());
}
