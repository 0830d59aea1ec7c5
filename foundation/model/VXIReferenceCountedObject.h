#pragma once

#include <atomic>
#include <cstdint>

namespace Vantrel {

// Intrusive reference count shared by images, stages and stage managers.
// The creator holds the first reference; the object deletes itself when the
// release that brings the count below 1 happens. Code never deletes a counted
// object directly. The count is the only thread-safe part of the object.
class VXIReferenceCountedObject {
 public:
  VXIReferenceCountedObject() noexcept : m_refCount(1) {}
  VXIReferenceCountedObject(const VXIReferenceCountedObject&) = delete;
  VXIReferenceCountedObject& operator=(const VXIReferenceCountedObject&) = delete;

  // Adds one reference; returns the new count.
  virtual int retain();
  // Gives one reference back; deletes the object on the last one. The caller
  // must not touch the object after its last release.
  virtual void release();

  // Current count, for diagnostics and tests only (stale as soon as read when
  // other threads hold references).
  int getRefCount() const noexcept { return m_refCount.load(std::memory_order_acquire); }

 protected:
  virtual ~VXIReferenceCountedObject();

 private:
  std::atomic<int32_t> m_refCount;
};

}  // namespace Vantrel
