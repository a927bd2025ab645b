// The stream statistics block beside the status block: what the owning driver instance
// counted of its stream (periods delivered and lost, resync requests, lateness, slow host
// callbacks). Laid out little-endian without padding; the status block stays as it is for
// peers and older panels that read it.
//
// Only the status block's owner writes it, under a sequence count: odd while a record is
// being written, so a reader in another process either sees one whole record or retries.
// A block without the magic or of another version reads as "no stats"; no access goes
// beyond the size the view was given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "StatusBlock.h"

namespace tess {

inline constexpr char kStatsBlockName[] = "Tessaline USB 2_20130107_stats";
inline constexpr uint32_t kStatsBlockMagic = 0x54415453;  // "STAT" read little-endian
inline constexpr uint32_t kStatsBlockVersion = 1;

// 4-byte packing: the 64-bit fields sit at multiples of 8 from the block's start anyway, and
// the size is the sum of the fields. Accesses go through offsets from an 8-aligned base.
#pragma pack(push, 4)
struct StatsBlockLayout {
  uint32_t magic;             // kStatsBlockMagic, written by the creator
  uint32_t version;           // kStatsBlockVersion
  uint32_t ownerPid;          // the owning driver's process, 0 when no owner
  uint32_t generation;        // incremented at each start
  uint64_t periodsDelivered;  // since start
  uint64_t periodsLost;       // since start: the device played silence or capture lost data
  uint64_t resyncRequests;    // since start
  uint32_t worstLatenessUs;   // since start
  uint32_t slowCallbacks;     // host callbacks longer than the period, since start
  uint64_t lostSinceLoad;     // periods lost since the driver was loaded
  uint32_t sequence;          // odd while the owner writes a record
};
#pragma pack(pop)

inline constexpr uint32_t kStatsBlockSize = 60;
static_assert(sizeof(StatsBlockLayout) == kStatsBlockSize, "stats block size");
static_assert(offsetof(StatsBlockLayout, magic) == 0, "magic");
static_assert(offsetof(StatsBlockLayout, version) == 4, "version");
static_assert(offsetof(StatsBlockLayout, ownerPid) == 8, "ownerPid");
static_assert(offsetof(StatsBlockLayout, generation) == 12, "generation");
static_assert(offsetof(StatsBlockLayout, periodsDelivered) == 16, "periodsDelivered");
static_assert(offsetof(StatsBlockLayout, periodsLost) == 24, "periodsLost");
static_assert(offsetof(StatsBlockLayout, resyncRequests) == 32, "resyncRequests");
static_assert(offsetof(StatsBlockLayout, worstLatenessUs) == 40, "worstLatenessUs");
static_assert(offsetof(StatsBlockLayout, slowCallbacks) == 44, "slowCallbacks");
static_assert(offsetof(StatsBlockLayout, lostSinceLoad) == 48, "lostSinceLoad");
static_assert(offsetof(StatsBlockLayout, sequence) == 56, "sequence");

// One record of the block.
struct StreamStats {
  uint32_t ownerPid = 0;
  uint32_t generation = 0;
  uint64_t periodsDelivered = 0;
  uint64_t periodsLost = 0;
  uint64_t resyncRequests = 0;
  uint32_t worstLatenessUs = 0;
  uint32_t slowCallbacks = 0;
  uint64_t lostSinceLoad = 0;
};

inline bool operator==(const StreamStats& a, const StreamStats& b) {
  return a.ownerPid == b.ownerPid && a.generation == b.generation && a.periodsDelivered == b.periodsDelivered &&
         a.periodsLost == b.periodsLost && a.resyncRequests == b.resyncRequests &&
         a.worstLatenessUs == b.worstLatenessUs && a.slowCallbacks == b.slowCallbacks &&
         a.lostSinceLoad == b.lostSinceLoad;
}

// A view of the block, or of nothing. Copyable; it does not own the memory. Memory smaller
// than the block or not 8-aligned gives an empty view.
class StatsBlockView {
 public:
  // A reader that keeps meeting a record in writing gives up after this many tries.
  static constexpr int kReadTries = 1000;

  StatsBlockView() = default;
  StatsBlockView(void* memory, size_t size);

  bool exists() const { return m_p != nullptr; }
  // Carries the magic and version 1: the precondition of every read and write.
  bool valid() const;

  // Creator (an all-zero new block): magic and version.
  void initialiseCreated();

  // One whole record; false ("no stats") when not valid or no whole record could be read.
  bool read(StreamStats& out) const;

  // Owner only: `status` must be owned by `id`. A valid block or a fresh all-zero one (whose
  // creator has not stamped it yet) is written; a block of another layout never is.
  bool publish(const StatusBlockView& status, const Identity& id, const StreamStats& s);

 private:
  uint8_t* m_p = nullptr;
};

}  // namespace tess
