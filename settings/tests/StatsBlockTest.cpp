// The stream statistics block on plain memory: its byte layout, bad blocks read as no
// stats, only the status block's owner writes, and a reader never sees a torn record while
// the owner writes as fast as it can.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "AsioPageText.h"
#include "StatsBlock.h"

using namespace tess;

namespace {

// Guard band on each side of the block, filled with 0xCD. guardsIntact fails if any guard byte
// changed, so any write outside the block's kStatsBlockSize bytes fails the test.
constexpr size_t kGuard = 64;
// kOwner claims the status block in every Blocks. kOther differs in every byte, so its publish
// must be refused.
const Identity kOwner = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
const Identity kOther = {{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}};

// The block between two guard areas, so any stray access shows; a status block owned by kOwner.
struct Blocks {
  // The bytes are guard, block, guard. alignas(8) with a 64-byte guard keeps the block eight-byte
  // aligned, and a view at a 4-byte offset does not exist.
  alignas(8) uint8_t bytes[kGuard + kStatsBlockSize + kGuard];
  alignas(8) uint8_t status[kStatusBlockSize] = {};
  Blocks() {
    std::memset(bytes, 0xCD, sizeof bytes);
    // A zeroed block has magic 0 and version 0, the fresh, unstamped state.
    std::memset(stats(), 0, kStatsBlockSize);
    StatusBlockView(status).initialiseCreated();
    StatusBlockView(status).claim(kOwner);
  }
  uint8_t* stats() { return bytes + kGuard; }
  StatsBlockView view() { return StatsBlockView(stats(), kStatsBlockSize); }
  StatusBlockView statusView() { return StatusBlockView(status); }
  bool guardsIntact() const {
    for (size_t i = 0; i < kGuard; ++i)
      if (bytes[i] != 0xCD || bytes[kGuard + kStatsBlockSize + i] != 0xCD) return false;
    return true;
  }
};

// Each byte i is shifted left by 8*i, so bytes 44 33 22 11 with n = 4 read as 0x11223344.
uint64_t le(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= uint64_t{p[i]} << (8 * i);
  return v;
}

// Each field has its own distinct byte pattern, so a field written at the wrong offset, truncated
// or byte-swapped fails the layout check.
StreamStats sample() {
  StreamStats s;
  s.ownerPid = 0x11223344;
  s.generation = 7;
  s.periodsDelivered = 0x0102030405060708ull;
  s.periodsLost = 0x1112131415161718ull;
  s.resyncRequests = 0x2122232425262728ull;
  s.worstLatenessUs = 0x31323334;
  s.slowCallbacks = 0x41424344;
  s.lostSinceLoad = 0x5152535455565758ull;
  return s;
}

}  // namespace

// Expected layout: magic at 0, version 1 at 4, pid at 8, generation at 12, three 8-byte counters
// at 16, 24 and 32, two 4-byte values at 40 and 44, lostSinceLoad at 48, and the 4-byte sequence
// at 56.
TEST(StatsBlock, RecordLandsLittleEndianAtItsOffsetsInsideTheBlock) {
  Blocks b;
  StatsBlockView v = b.view();
  v.initialiseCreated();
  ASSERT_TRUE(v.valid());
  ASSERT_TRUE(v.publish(b.statusView(), kOwner, sample()));
  const uint8_t* p = b.stats();
  const struct {
    size_t offset, size;
    uint64_t value;
  } fields[] = {{0, 4, kStatsBlockMagic},       {4, 4, 1},
                {8, 4, 0x11223344},             {12, 4, 7},
                {16, 8, 0x0102030405060708ull}, {24, 8, 0x1112131415161718ull},
                {32, 8, 0x2122232425262728ull}, {40, 4, 0x31323334},
                {44, 4, 0x41424344},            {48, 8, 0x5152535455565758ull},
                {56, 4, 2}};  // one record written: the sequence went 0, 1, 2
  for (const auto& f : fields) EXPECT_EQ(le(p + f.offset, f.size), f.value) << "offset " << f.offset;
  // The same magic, already checked as a number, is also pinned to its byte order in memory.
  EXPECT_EQ(std::memcmp(p, "STAT", 4), 0);
  EXPECT_TRUE(b.guardsIntact());
  StreamStats back;
  ASSERT_TRUE(v.read(back));
  EXPECT_TRUE(back == sample());
}

// Only a block with zero magic and zero version may be written, and read still fails on it
// beforehand. Any other bad header leaves bytes 8 onward all zero after publish.
TEST(StatsBlock, BadBlocksReadAsNoStatsAndAreNeverWritten) {
  struct Case {
    const char* what;
    uint32_t magic, version;
    bool written;  // the owner may write it
  } cases[] = {{"fresh, not stamped yet", 0, 0, true},
               {"no magic", 0x12345678, 1, false},
               {"another version", kStatsBlockMagic, 2, false},
               {"version without magic", 0, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Blocks b;
    std::memcpy(b.stats(), &c.magic, 4);
    std::memcpy(b.stats() + 4, &c.version, 4);
    StreamStats out;
    EXPECT_FALSE(b.view().read(out));
    EXPECT_EQ(b.view().publish(b.statusView(), kOwner, sample()), c.written);
    if (!c.written) {
      for (size_t i = 8; i < kStatsBlockSize; ++i) ASSERT_EQ(b.stats()[i], 0) << i;
    } else {
      // The read succeeding after publish shows that publish stamped magic and version itself.
      EXPECT_TRUE(b.view().read(out));
    }
    EXPECT_TRUE(b.guardsIntact());
  }
  // Too small or misaligned memory gives no view at all.
  Blocks b;
  // One byte short, a 4-byte offset and a null pointer each give a view that does not exist.
  EXPECT_FALSE(StatsBlockView(b.stats(), kStatsBlockSize - 1).exists());
  EXPECT_FALSE(StatsBlockView(b.stats() + 4, kStatsBlockSize).exists());
  EXPECT_FALSE(StatsBlockView(nullptr, kStatsBlockSize).exists());
  StreamStats out;
  // A default view behaves like no block: read and publish both return false.
  EXPECT_FALSE(StatsBlockView().read(out));
  EXPECT_FALSE(StatsBlockView().publish(b.statusView(), kOwner, sample()));
}

TEST(StatsBlock, OnlyTheStatusBlocksOwnerWrites) {
  Blocks b;
  b.view().initialiseCreated();
  // A foreign identity or an empty status view is refused. The block then reads as all-zero stats
  // with sequence 0.
  EXPECT_FALSE(b.view().publish(b.statusView(), kOther, sample()));
  EXPECT_FALSE(b.view().publish(StatusBlockView(), kOwner, sample()));
  StreamStats out;
  ASSERT_TRUE(b.view().read(out));
  EXPECT_TRUE(out == StreamStats{});
  EXPECT_EQ(le(b.stats() + 56, 4), 0u) << "no record begun";
  // Released: no owner, no writes.
  ASSERT_TRUE(b.statusView().release(kOwner));
  EXPECT_FALSE(b.view().publish(b.statusView(), kOwner, sample()));
}

// The owner writes records whose fields all derive from one number; a reader in another
// thread checks every record it gets is whole.
TEST(StatsBlock, AReaderNeverSeesATornRecord) {
  Blocks b;
  b.view().initialiseCreated();
  // Every field is a different function of n, and ownerPid keeps n's low 32 bits. The reader
  // rebuilds the whole expected record from ownerPid; for example, 5 expects generation 15,
  // periodsDelivered 25 and periodsLost ~5. Since n stays below 400000, the truncation loses
  // nothing.
  auto record = [](uint64_t n) {
    StreamStats s;
    s.ownerPid = static_cast<uint32_t>(n);
    s.generation = static_cast<uint32_t>(n * 3);
    s.periodsDelivered = n * 5;
    s.periodsLost = ~n;
    s.resyncRequests = n << 20;
    s.worstLatenessUs = static_cast<uint32_t>(n ^ 0xA5A5A5A5u);
    s.slowCallbacks = static_cast<uint32_t>(n + 11);
    s.lostSinceLoad = n * 0x100000001ull;
    return s;
  };
  ASSERT_TRUE(b.view().publish(b.statusView(), kOwner, record(0)));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // The writer ignores publish's result and never pauses, to race the reader as hard as
    // possible.
    for (uint64_t n = 1; n < 400000; ++n) b.view().publish(b.statusView(), kOwner, record(n));
    done = true;
  });
  uint64_t reads = 0, torn = 0, missed = 0, last = 0;
  bool moved = false;
  while (!done.load()) {
    StreamStats s;
    // A failed read counts as given up, not torn. Only a record that does succeed must be whole.
    if (!b.view().read(s)) {
      ++missed;
      continue;
    }
    ++reads;
    if (!(s == record(s.ownerPid))) ++torn;
    // moved rules out a reader that only ever saw one record.
    if (s.ownerPid != last) moved = true;
    last = s.ownerPid;
  }
  writer.join();
  std::printf("%llu whole reads, %llu given up\n", static_cast<unsigned long long>(reads),
              static_cast<unsigned long long>(missed));
  EXPECT_EQ(torn, 0u);
  EXPECT_GT(reads, 0u);
  EXPECT_TRUE(moved) << "the reader saw the records change";
  StreamStats final;
  ASSERT_TRUE(b.view().read(final));
  // After join no write is in flight, so the read must return the last record, n = 399999.
  EXPECT_TRUE(final == record(399999));
}

TEST(StatsBlock, PageShowsDropoutsOnlyForALiveRunningOwnerWithARecord) {
  Blocks b;
  b.view().initialiseCreated();
  StreamStats s = sample();
  s.periodsLost = 3;
  s.periodsDelivered = 12000;
  s.worstLatenessUs = 812;
  s.slowCallbacks = 1;
  ASSERT_TRUE(b.view().publish(b.statusView(), kOwner, s));
  AsioPageView running;
  running.running = running.ownerAlive = true;
  // With running and ownerAlive set and a record present, the text counts periodsLost. The tooltip
  // lists delivered periods, lost periods, worst lateness and slow callbacks.
  AsioDropoutsView d = readAsioDropouts(running, b.view());
  EXPECT_TRUE(d.shown);
  EXPECT_TRUE(d.noticeable);
  EXPECT_EQ(d.text, "Dropouts: 3");
  EXPECT_EQ(d.tooltip, "Periods 12000, lost 3, worst lateness 812 us, slow host callbacks 1");
  // With zero lost periods the counter stays shown but is not noticeable.
  s.periodsLost = 0;
  ASSERT_TRUE(b.view().publish(b.statusView(), kOwner, s));
  d = readAsioDropouts(running, b.view());
  EXPECT_TRUE(d.shown);
  EXPECT_FALSE(d.noticeable) << "calm at 0";
  EXPECT_EQ(d.text, "Dropouts: 0");

  // stopped sets only ownerAlive and dead sets only running. Either one alone hides the counter,
  // as does a view without a block.
  AsioPageView stopped;
  stopped.ownerAlive = true;
  AsioPageView dead;
  dead.running = true;
  EXPECT_FALSE(readAsioDropouts(stopped, b.view()).shown);
  EXPECT_FALSE(readAsioDropouts(dead, b.view()).shown);
  EXPECT_FALSE(readAsioDropouts(running, StatsBlockView()).shown);
  // An ownerPid of 0 hides the counter even though the record is valid.
  s.ownerPid = 0;
  ASSERT_TRUE(b.view().publish(b.statusView(), kOwner, s));
  EXPECT_FALSE(readAsioDropouts(running, b.view()).shown) << "no owner";
}
