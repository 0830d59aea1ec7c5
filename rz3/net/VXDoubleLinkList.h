#pragma once

#include <cstdint>
#include <new>
#include <vector>

#include "foundation/base/VXStatus.h"

namespace Vantrel {

// Index-linked recency list over a fixed set of slots: the cache's LRU order.
// Links live in two flat arrays so that moving a slot never allocates. A slot
// that is not in the list has both links kNotListed.
class VXDoubleLinkList {
 public:
  static constexpr int32_t kNone = -1;
  static constexpr int32_t kNotListed = -2;

  VXDoubleLinkList() = default;
  virtual ~VXDoubleLinkList() = default;

  VXStatus initialize(uint32_t capacity) {
    try {
      m_older.assign(capacity, kNotListed);
      m_newer.assign(capacity, kNotListed);
    } catch (const std::bad_alloc&) {
      m_older.clear();
      m_newer.clear();
      return VX_ERR_NO_MEMORY;
    }
    m_head = kNone;
    m_tail = kNone;
    return VX_OK;
  }

  uint32_t capacity() const { return static_cast<uint32_t>(m_older.size()); }
  int32_t head() const { return m_head; }  // most recently used
  int32_t tail() const { return m_tail; }  // least recently used
  bool isListed(uint32_t slot) const { return slot < m_older.size() && m_older[slot] != kNotListed; }
  int32_t older(uint32_t slot) const { return m_older[slot]; }
  int32_t newer(uint32_t slot) const { return m_newer[slot]; }

  // Puts an unlisted slot at the head.
  void pushFront(uint32_t slot) {
    m_older[slot] = m_head;
    m_newer[slot] = kNone;
    if (m_head != kNone) m_newer[m_head] = static_cast<int32_t>(slot);
    m_head = static_cast<int32_t>(slot);
    if (m_tail == kNone) m_tail = m_head;
  }

  // Takes a listed slot out; its links become kNotListed.
  void remove(uint32_t slot) {
    const int32_t o = m_older[slot];
    const int32_t n = m_newer[slot];
    if (n != kNone) {
      m_older[static_cast<uint32_t>(n)] = o;
    } else {
      m_head = o;
    }
    if (o != kNone) {
      m_newer[static_cast<uint32_t>(o)] = n;
    } else {
      m_tail = n;
    }
    m_older[slot] = kNotListed;
    m_newer[slot] = kNotListed;
  }

  void moveToFront(uint32_t slot) {
    if (!isListed(slot) || m_head == static_cast<int32_t>(slot)) return;
    remove(slot);
    pushFront(slot);
  }

 private:
  std::vector<int32_t> m_older;
  std::vector<int32_t> m_newer;
  int32_t m_head = kNone;
  int32_t m_tail = kNone;
};

}  // namespace Vantrel
