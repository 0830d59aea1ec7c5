/*
 * Wraps std::list in a small interface for the codec. RZ3List holds its values directly, and the
 * two iterator classes are thin wrappers over the list's own iterators. They support dereference,
 * pre-increment and comparison, which is enough for range-for loops. erase unwraps an iterator
 * through base() and wraps the result again, so an iterator must come from the same list. pushBack
 * reports allocation failure as VXUtilException instead of std::bad_alloc.
 */
#pragma once

#include <list>
#include <new>

#include "foundation/base/VXUtilException.h"

namespace Vantrel {

template <typename T>
class RZ3List;

// One node pointer each; equality compares the node.
template <typename T>
class RZ3ListIterator {
 public:
  RZ3ListIterator() = default;
  explicit RZ3ListIterator(typename std::list<T>::iterator it) : m_it(it) {}
  T& operator*() const { return *m_it; }
  T* operator->() const { return &*m_it; }
  RZ3ListIterator& operator++() {
    ++m_it;
    return *this;
  }
  bool operator==(const RZ3ListIterator& o) const { return m_it == o.m_it; }
  bool operator!=(const RZ3ListIterator& o) const { return m_it != o.m_it; }
  // Exposes the wrapped std::list iterator so RZ3List::erase can pass it straight to
  // std::list::erase.
  typename std::list<T>::iterator base() const { return m_it; }

 private:
  typename std::list<T>::iterator m_it{};
};

// Read-only counterpart returned by the const begin and end, so range-for over a const RZ3List
// yields const references; it has no base(), so it cannot be passed to erase.
template <typename T>
class RZ3ListConstIterator {
 public:
  RZ3ListConstIterator() = default;
  explicit RZ3ListConstIterator(typename std::list<T>::const_iterator it) : m_it(it) {}
  const T& operator*() const { return *m_it; }
  const T* operator->() const { return &*m_it; }
  RZ3ListConstIterator& operator++() {
    ++m_it;
    return *this;
  }
  bool operator==(const RZ3ListConstIterator& o) const { return m_it == o.m_it; }
  bool operator!=(const RZ3ListConstIterator& o) const { return m_it != o.m_it; }

 private:
  typename std::list<T>::const_iterator m_it{};
};

// The codec's owned list of values. Appending when memory runs out throws
// VXUtilException(8) like every constructor of the library.
template <typename T>
class RZ3List {
 public:
  using iterator = RZ3ListIterator<T>;
  using const_iterator = RZ3ListConstIterator<T>;

  RZ3List() = default;

  iterator begin() { return iterator(m_items.begin()); }
  iterator end() { return iterator(m_items.end()); }
  const_iterator begin() const { return const_iterator(m_items.cbegin()); }
  const_iterator end() const { return const_iterator(m_items.cend()); }

  size_t size() const { return m_items.size(); }
  bool empty() const { return m_items.empty(); }
  // Requires a non-empty list, as std::list::front does.
  T& front() { return m_items.front(); }
  const T& front() const { return m_items.front(); }

  void pushBack(const T& value) {
    try {
      m_items.push_back(value);
    } catch (const std::bad_alloc&) {
      throw VXUtilException(VX_ERR_NO_MEMORY);
    }
  }
  void popFront() { m_items.pop_front(); }
  // Returns the position after the removed element, so a loop can erase while walking; iterators
  // to the other elements stay valid.
  iterator erase(iterator it) { return iterator(m_items.erase(it.base())); }
  void clear() { m_items.clear(); }

 private:
  std::list<T> m_items;
};

}  // namespace Vantrel
