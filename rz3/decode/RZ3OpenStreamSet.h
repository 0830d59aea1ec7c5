#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace Vantrel {

// The file streams one decoder tool holds open for a read, as the process's
// bounded set of open streams sees them. The tool's thread marks the slot
// busy while it decodes; an idle slot may be closed by another tool's
// thread, which first lets the owner's work-ahead finish.
class RZ3StreamSlot {
 public:
  // Called with the slot's mutex held and the slot idle and open: finish
  // any background work on the streams, then close them.
  explicit RZ3StreamSlot(std::function<void()> closeIdle) : m_closeIdle(std::move(closeIdle)) {}

  std::mutex mutex;
  bool busy = false;  // the owner decodes from the streams
  bool open = false;  // the streams are open
  bool alive = true;  // false once the owner is going away

  void closeIdle() { m_closeIdle(); }

 private:
  friend class RZ3OpenStreamSet;
  std::function<void()> m_closeIdle;
  // Guarded by the set's mutex.
  bool m_listed = false;
  std::list<std::shared_ptr<RZ3StreamSlot>>::iterator m_position;
};

// Bounds the decoder tools whose file streams are open at once, so that a
// mosaic of thousands of images reads within a process's descriptor limit:
// when a tool opens its streams beyond the limit, the idle tools used least
// recently close theirs (each reopens at its next strip). Tools that are
// decoding are never closed, so the limit is passed only while more tools
// than it decode at the same moment.
class RZ3OpenStreamSet {
 public:
  // Two descriptors per tool: 64 tools keep well under a limit of 256.
  static constexpr size_t kDefaultLimit = 64;

  static RZ3OpenStreamSet& instance();

  void setLimit(size_t tools);
  size_t limit();
  size_t openCount();

  // The slot's streams were opened by its owner (busy): counted, then idle
  // slots beyond the limit are closed, least recently used first.
  void opened(const std::shared_ptr<RZ3StreamSlot>& slot);
  // The owner finished a step and the slot is idle: most recently used.
  void idle(const std::shared_ptr<RZ3StreamSlot>& slot);
  // The owner closed the streams itself.
  void closed(const std::shared_ptr<RZ3StreamSlot>& slot);

 private:
  void unlistLocked(RZ3StreamSlot& slot);
  void evictBeyondLimit();

  std::mutex m_mutex;
  std::list<std::shared_ptr<RZ3StreamSlot>> m_idle;  // front: most recent
  size_t m_open = 0;
  size_t m_limit = kDefaultLimit;
};

}  // namespace Vantrel
