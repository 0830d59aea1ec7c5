/*
 * Mix-in that answers the base's delegate getters and setters from two plain pointers. A setter
 * overwrites its pointer, and a getter returns whatever was last set, which is null before any
 * set.
 */
#pragma once

#include "foundation/model/VXIInterruptDelegate.h"
#include "foundation/model/VXIProgressDelegate.h"

namespace Vantrel {

// Stored progress and interrupt delegates (borrowed, not owned).
struct VXIOverrideDelegatesData {
  // Borrowed: the caller keeps a delegate alive while it is set; null means no delegate.
  VXIProgressDelegate* m_progressDelegate = nullptr;
  VXIInterruptDelegate* m_interruptDelegate = nullptr;
};

template <class Base>
class VXIOverrideDelegates : public Base, public VXIOverrideDelegatesData {
 public:
  using Base::Base;
  void setProgressDelegate(VXIProgressDelegate* delegate) override { m_progressDelegate = delegate; }
  VXIProgressDelegate* getProgressDelegate() const override { return m_progressDelegate; }
  void setInterruptDelegate(VXIInterruptDelegate* delegate) override { m_interruptDelegate = delegate; }
  VXIInterruptDelegate* getInterruptDelegate() const override { return m_interruptDelegate; }
};

}  // namespace Vantrel
