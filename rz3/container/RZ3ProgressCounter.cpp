/*
 * Implements the counter's tick: a nonzero interrupt status is returned at once, and without a
 * progress delegate nothing accumulates.
 */
#include "rz3/container/RZ3ProgressCounter.h"

#include "foundation/model/VXIInterruptDelegate.h"
#include "foundation/model/VXIProgressDelegate.h"

namespace Vantrel {

VXStatus RZ3ProgressCounter::tick() {
  if (m_interrupt != nullptr) {
    const int st = m_interrupt->getInterruptStatus();
    if (st != 0) return st;
  }
  if (m_progress == nullptr) return VX_OK;
  // The step is added before reporting; with interval 3, reports fall on ticks 1, 5 and 9.
  const bool report = m_countdown == 1;
  --m_countdown;
  m_accumulated += m_step;
  if (!report) return VX_OK;
  m_countdown = m_interval + 1;
  return m_progress->setProgressStatus(static_cast<float>(m_accumulated));
}

}  // namespace Vantrel
