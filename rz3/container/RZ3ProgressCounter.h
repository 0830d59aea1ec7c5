#pragma once

#include <cstdint>

#include "foundation/base/VXStatus.h"

namespace Vantrel {

class VXIInterruptDelegate;
class VXIProgressDelegate;

// Ticked once per subblock visited while planes are selected and written:
// polls the interrupt delegate every tick and tells the progress delegate
// the accumulated fraction every interval ticks.
class RZ3ProgressCounter {
 public:
  // Both delegates are borrowed and may be null.
  RZ3ProgressCounter(VXIProgressDelegate* progress, VXIInterruptDelegate* interrupt)
      : m_progress(progress), m_interrupt(interrupt) {}

  void setStep(double step) {
    m_step = step;
    m_accumulated = 0.0;
  }
  void setInterval(int32_t interval) {
    m_interval = interval;
    m_countdown = 1;
  }
  VXStatus tick();
  double accumulated() const { return m_accumulated; }

 private:
  VXIProgressDelegate* m_progress;
  VXIInterruptDelegate* m_interrupt;
  double m_step = 0.0;
  double m_accumulated = 0.0;
  int32_t m_interval = 0;
  int32_t m_countdown = 1;
};

}  // namespace Vantrel
