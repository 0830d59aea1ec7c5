#include "foundation/model/VXIReferenceCountedObject.h"

namespace Vantrel {

VXIReferenceCountedObject::~VXIReferenceCountedObject() = default;

int VXIReferenceCountedObject::retain() { return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1; }

void VXIReferenceCountedObject::release() {
  // The decision to destroy is taken on the value this decrement produced, so
  // two threads releasing the last two references cannot both delete.
  if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1 < 1) delete this;
}

}  // namespace Vantrel
