#pragma once

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace Vantrel {

// The observers or overlays of a viewer: in order of addition, no
// duplicates, borrowed. Decode notifications walk the list on worker
// threads while the window thread adds and removes, so each walk takes a
// snapshot, a listener is called only while still listed, and remove()
// returns only when no other thread is inside one of its callbacks: the
// caller may delete it right afterwards. A listener that removes itself from
// inside its own callback does not wait for itself.
template <class T>
class VXIListenerList {
 public:
  // Moves an already listed entry to the end. False for null.
  bool add(T* listener) {
    if (listener == nullptr) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_items.erase(std::remove(m_items.begin(), m_items.end(), listener), m_items.end());
    m_items.push_back(listener);
    return true;
  }

  // False for null. Waits for other threads' callbacks into the listener.
  bool remove(T* listener) {
    if (listener == nullptr) return false;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_items.erase(std::remove(m_items.begin(), m_items.end(), listener), m_items.end());
    const std::thread::id self = std::this_thread::get_id();
    m_idle.wait(lock, [&] {
      return std::none_of(m_busy.begin(), m_busy.end(),
                          [&](const Busy& b) { return b.listener == listener && b.thread != self; });
    });
    return true;
  }

  std::vector<T*> snapshot() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_items;
  }

  bool contains(T* listener) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::find(m_items.begin(), m_items.end(), listener) != m_items.end();
  }

  // Calls f(listener) for each listener that wants() accepts, in list order,
  // skipping those removed meanwhile.
  template <class Wants, class F>
  void forEach(Wants&& wants, F&& f) {
    for (T* listener : snapshot()) {
      if (!enter(listener)) continue;
      if (wants(listener)) f(listener);
      leave(listener);
    }
  }

  // As forEach, stopping at the first listener for which f returns true.
  template <class Wants, class F>
  bool forEachUntil(Wants&& wants, F&& f) {
    for (T* listener : snapshot()) {
      if (!enter(listener)) continue;
      const bool consumed = wants(listener) && f(listener);
      leave(listener);
      if (consumed) return true;
    }
    return false;
  }

 private:
  struct Busy {
    T* listener;
    std::thread::id thread;
  };

  bool enter(T* listener) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (std::find(m_items.begin(), m_items.end(), listener) == m_items.end()) return false;
    m_busy.push_back({listener, std::this_thread::get_id()});
    return true;
  }

  void leave(T* listener) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::thread::id self = std::this_thread::get_id();
    auto it = std::find_if(m_busy.begin(), m_busy.end(),
                           [&](const Busy& b) { return b.listener == listener && b.thread == self; });
    if (it != m_busy.end()) m_busy.erase(it);
    m_idle.notify_all();
  }

  mutable std::mutex m_mutex;
  std::condition_variable m_idle;
  std::vector<T*> m_items;
  std::vector<Busy> m_busy;
};

}  // namespace Vantrel
