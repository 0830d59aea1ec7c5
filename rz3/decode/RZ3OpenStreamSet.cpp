#include "rz3/decode/RZ3OpenStreamSet.h"

namespace Vantrel {

RZ3OpenStreamSet& RZ3OpenStreamSet::instance() {
  // Never destroyed: tools may close their streams during static destruction.
  static RZ3OpenStreamSet* set = new RZ3OpenStreamSet;
  return *set;
}

void RZ3OpenStreamSet::setLimit(size_t tools) {
  {
    std::lock_guard<std::mutex> g(m_mutex);
    m_limit = tools < 1 ? 1 : tools;
  }
  evictBeyondLimit();
}

size_t RZ3OpenStreamSet::limit() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_limit;
}

size_t RZ3OpenStreamSet::openCount() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_open;
}

void RZ3OpenStreamSet::unlistLocked(RZ3StreamSlot& slot) {
  if (!slot.m_listed) return;
  m_idle.erase(slot.m_position);
  slot.m_listed = false;
}

void RZ3OpenStreamSet::opened(const std::shared_ptr<RZ3StreamSlot>& slot) {
  {
    std::lock_guard<std::mutex> g(m_mutex);
    ++m_open;
    unlistLocked(*slot);
  }
  evictBeyondLimit();
}

void RZ3OpenStreamSet::idle(const std::shared_ptr<RZ3StreamSlot>& slot) {
  std::lock_guard<std::mutex> g(m_mutex);
  unlistLocked(*slot);
  m_idle.push_front(slot);
  slot->m_position = m_idle.begin();
  slot->m_listed = true;
}

void RZ3OpenStreamSet::closed(const std::shared_ptr<RZ3StreamSlot>& slot) {
  std::lock_guard<std::mutex> g(m_mutex);
  unlistLocked(*slot);
  if (m_open > 0) --m_open;
}

// The set's lock is never held while a slot's lock is taken, nor while its
// streams close: closing waits for the owner's background decoding.
void RZ3OpenStreamSet::evictBeyondLimit() {
  for (;;) {
    std::shared_ptr<RZ3StreamSlot> victim;
    {
      std::lock_guard<std::mutex> g(m_mutex);
      if (m_open <= m_limit || m_idle.empty()) return;
      victim = m_idle.back();
      unlistLocked(*victim);
    }
    bool closedHere = false;
    {
      std::lock_guard<std::mutex> g(victim->mutex);
      // A slot busy again is listed anew when its owner is done with it.
      if (victim->alive && victim->open && !victim->busy) {
        victim->closeIdle();
        victim->open = false;
        closedHere = true;
      }
    }
    if (closedHere) {
      std::lock_guard<std::mutex> g(m_mutex);
      if (m_open > 0) --m_open;
    }
  }
}

}  // namespace Vantrel
