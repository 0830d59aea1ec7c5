#pragma once

#include <utility>

#include "foundation/model/VXIReferenceCountedObject.h"

namespace Vantrel {

// Holds exactly one counted reference, or nothing. Pipeline builders keep the
// head of a chain in one holder so that every exit path gives it back.
//
// assign() retains the new object before releasing the old one, so assigning
// the object already held is harmless. adopt() takes over a reference the
// caller already owns (the first reference of a factory result, or a stage
// handed out by a stage manager) without retaining it again.
template <class T = VXIReferenceCountedObject>
class VXICountedRef {
 public:
  VXICountedRef() noexcept = default;
  explicit VXICountedRef(T* object) { assign(object); }
  VXICountedRef(const VXICountedRef& other) { assign(other.m_object); }
  VXICountedRef(VXICountedRef&& other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
  ~VXICountedRef() { reset(); }

  VXICountedRef& operator=(const VXICountedRef& other) { return assign(other.m_object); }
  VXICountedRef& operator=(VXICountedRef&& other) noexcept {
    if (this != &other) {
      reset();
      m_object = other.m_object;
      other.m_object = nullptr;
    }
    return *this;
  }

  // Retains object (when not null), releases the held one, stores object.
  VXICountedRef& assign(T* object) {
    if (object != nullptr) object->retain();
    T* old = m_object;
    m_object = object;
    if (old != nullptr) old->release();
    return *this;
  }

  // Stores an object whose reference the caller hands over (no retain).
  // The old reference is released even when it is the same object: the
  // caller's reference now stands for it, so keeping both would leak one.
  VXICountedRef& adopt(T* object) {
    T* old = m_object;
    m_object = object;
    if (old != nullptr) old->release();
    return *this;
  }

  static VXICountedRef adopting(T* object) {
    VXICountedRef ref;
    ref.m_object = object;
    return ref;
  }

  // Releases the held reference, if any.
  void reset() {
    T* old = m_object;
    m_object = nullptr;
    if (old != nullptr) old->release();
  }

  // Gives the held reference to the caller, who must release it.
  [[nodiscard]] T* detach() noexcept {
    T* object = m_object;
    m_object = nullptr;
    return object;
  }

  // Empties the holder and returns the slot for an out parameter that hands
  // over a new reference (createImageStage (index, ref.receive())).
  T** receive() {
    reset();
    return &m_object;
  }

  T* get() const noexcept { return m_object; }
  T* operator->() const noexcept { return m_object; }
  T& operator*() const noexcept { return *m_object; }
  explicit operator bool() const noexcept { return m_object != nullptr; }

 private:
  T* m_object = nullptr;
};

}  // namespace Vantrel
