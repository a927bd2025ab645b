#include "StatsBlock.h"

#include <cstdint>

namespace tess {
namespace {

// Every field is naturally aligned from the 8-aligned base; loads and stores are atomic so
// that the sequence orders them across processes.
template <class T>
T* at(uint8_t* base, size_t offset) {
  return reinterpret_cast<T*>(base + offset);
}
template <class T>
T load(uint8_t* base, size_t offset) {
  return __atomic_load_n(at<T>(base, offset), __ATOMIC_RELAXED);
}
template <class T>
void store(uint8_t* base, size_t offset, T value) {
  __atomic_store_n(at<T>(base, offset), value, __ATOMIC_RELAXED);
}

constexpr size_t kSequence = offsetof(StatsBlockLayout, sequence);

}  // namespace

StatsBlockView::StatsBlockView(void* memory, size_t size) {
  if (memory && size >= kStatsBlockSize && reinterpret_cast<uintptr_t>(memory) % 8 == 0)
    m_p = static_cast<uint8_t*>(memory);
}

bool StatsBlockView::valid() const {
  return m_p && load<uint32_t>(m_p, offsetof(StatsBlockLayout, magic)) == kStatsBlockMagic &&
         load<uint32_t>(m_p, offsetof(StatsBlockLayout, version)) == kStatsBlockVersion;
}

void StatsBlockView::initialiseCreated() {
  if (!m_p) return;
  store<uint32_t>(m_p, offsetof(StatsBlockLayout, version), kStatsBlockVersion);
  __atomic_store_n(at<uint32_t>(m_p, offsetof(StatsBlockLayout, magic)), kStatsBlockMagic, __ATOMIC_RELEASE);
}

bool StatsBlockView::read(StreamStats& out) const {
  if (!valid()) return false;
  for (int i = 0; i < kReadTries; ++i) {
    const uint32_t before = __atomic_load_n(at<uint32_t>(m_p, kSequence), __ATOMIC_ACQUIRE);
    if (before & 1) continue;  // a record in writing
    StreamStats s;
    s.ownerPid = load<uint32_t>(m_p, offsetof(StatsBlockLayout, ownerPid));
    s.generation = load<uint32_t>(m_p, offsetof(StatsBlockLayout, generation));
    s.periodsDelivered = load<uint64_t>(m_p, offsetof(StatsBlockLayout, periodsDelivered));
    s.periodsLost = load<uint64_t>(m_p, offsetof(StatsBlockLayout, periodsLost));
    s.resyncRequests = load<uint64_t>(m_p, offsetof(StatsBlockLayout, resyncRequests));
    s.worstLatenessUs = load<uint32_t>(m_p, offsetof(StatsBlockLayout, worstLatenessUs));
    s.slowCallbacks = load<uint32_t>(m_p, offsetof(StatsBlockLayout, slowCallbacks));
    s.lostSinceLoad = load<uint64_t>(m_p, offsetof(StatsBlockLayout, lostSinceLoad));
    __atomic_thread_fence(__ATOMIC_ACQUIRE);  // the fields are read before the sequence again
    if (__atomic_load_n(at<uint32_t>(m_p, kSequence), __ATOMIC_RELAXED) == before) {
      out = s;
      return true;
    }
  }
  return false;
}

bool StatsBlockView::publish(const StatusBlockView& status, const Identity& id, const StreamStats& s) {
  if (!m_p || !status.ownedBy(id)) return false;
  if (!valid()) {
    // A block its creator has not stamped yet is all zero; anything else is not ours to write.
    if (load<uint32_t>(m_p, offsetof(StatsBlockLayout, magic)) != 0 ||
        load<uint32_t>(m_p, offsetof(StatsBlockLayout, version)) != 0)
      return false;
    initialiseCreated();
  }
  // One writer (the owner), so the sequence is ours to step: odd, the fields, even again.
  const uint32_t sequence = load<uint32_t>(m_p, kSequence) | 1u;
  store<uint32_t>(m_p, kSequence, sequence);
  __atomic_thread_fence(__ATOMIC_RELEASE);  // the odd count is seen before any field
  store<uint32_t>(m_p, offsetof(StatsBlockLayout, ownerPid), s.ownerPid);
  store<uint32_t>(m_p, offsetof(StatsBlockLayout, generation), s.generation);
  store<uint64_t>(m_p, offsetof(StatsBlockLayout, periodsDelivered), s.periodsDelivered);
  store<uint64_t>(m_p, offsetof(StatsBlockLayout, periodsLost), s.periodsLost);
  store<uint64_t>(m_p, offsetof(StatsBlockLayout, resyncRequests), s.resyncRequests);
  store<uint32_t>(m_p, offsetof(StatsBlockLayout, worstLatenessUs), s.worstLatenessUs);
  store<uint32_t>(m_p, offsetof(StatsBlockLayout, slowCallbacks), s.slowCallbacks);
  store<uint64_t>(m_p, offsetof(StatsBlockLayout, lostSinceLoad), s.lostSinceLoad);
  __atomic_store_n(at<uint32_t>(m_p, kSequence), sequence + 1, __ATOMIC_RELEASE);
  return true;
}

}  // namespace tess
