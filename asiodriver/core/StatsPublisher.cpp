#include "StatsPublisher.h"

namespace tess {

StatsPublisher::~StatsPublisher() { stopThread(); }

void StatsPublisher::claimed(StatusBlockView owned, const Identity& id, const std::atomic<uint64_t>* lostSinceLoad) {
  if (!owned.exists() || (!m_mapping.memory() && !m_mapping.attach())) return;
  StreamStats s;
  m_mapping.view().read(s);  // the generation goes on; the last owner's counts do not
  StreamStats mine;
  mine.ownerPid = GetCurrentProcessId();
  mine.generation = s.generation;
  mine.lostSinceLoad = lostSinceLoad ? lostSinceLoad->load(std::memory_order_relaxed) : 0;
  m_mapping.view().publish(owned, id, mine);
}

void StatsPublisher::started(StatusBlockView owned, const Identity& id, const fmt::StreamCounters* counters,
                             const std::atomic<uint64_t>* lostSinceLoad) {
  stopThread();
  if (!owned.exists()) return;  // not the owner: another instance's figures stay
  if (!m_mapping.memory() && !m_mapping.attach()) return;  // no block: the stream runs without it
  m_owned = owned;
  m_id = id;
  m_counters = counters;
  m_lostSinceLoad = lostSinceLoad;
  // The generation goes on from the block's, so a reader tells a new stream from the last
  // one also when another process owned the block before.
  StreamStats last;
  m_generation = (m_mapping.view().read(last) ? last.generation : 0) + 1;
  publish();
  if (!m_stop) m_stop.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  if (!m_stop) return;
  ResetEvent(m_stop.get());
  m_thread.reset(CreateThread(nullptr, 0, threadProc, this, 0, nullptr));
}

void StatsPublisher::stopped() {
  stopThread();
  if (m_counters) publish();  // the final figures of the stream
}

void StatsPublisher::released(StatusBlockView owned, const Identity& id) {
  stopThread();
  if (!owned.exists() || !m_mapping.memory()) return;
  StreamStats s;
  m_mapping.view().read(s);
  s.ownerPid = 0;
  m_mapping.view().publish(owned, id, s);
  m_counters = nullptr;
}

DWORD WINAPI StatsPublisher::threadProc(void* self) {
  auto* p = static_cast<StatsPublisher*>(self);
  while (WaitForSingleObject(p->m_stop.get(), kPeriodMs) == WAIT_TIMEOUT) p->publish();
  return 0;
}

void StatsPublisher::publish() {
  if (!m_counters) return;
  StreamStats s;
  s.ownerPid = GetCurrentProcessId();
  s.generation = m_generation;
  s.periodsDelivered = m_counters->periodsDelivered.load(std::memory_order_relaxed);
  s.periodsLost = m_counters->periodsLost.load(std::memory_order_relaxed);
  s.resyncRequests = m_counters->resyncRequests.load(std::memory_order_relaxed);
  s.worstLatenessUs = m_counters->worstLatenessUs.load(std::memory_order_relaxed);
  const uint64_t slow = m_counters->overlongCallbacks.load(std::memory_order_relaxed);
  s.slowCallbacks = slow > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(slow);
  s.lostSinceLoad = m_lostSinceLoad ? m_lostSinceLoad->load(std::memory_order_relaxed) : 0;
  m_mapping.view().publish(m_owned, m_id, s);
}

void StatsPublisher::stopThread() {
  if (!m_thread) return;
  SetEvent(m_stop.get());
  WaitForSingleObject(m_thread.get(), INFINITE);
  m_thread.reset();
}

}  // namespace tess
