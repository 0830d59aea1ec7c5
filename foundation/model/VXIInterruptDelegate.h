#pragma once

namespace Vantrel {

// Polled during reads and writes; a non-zero answer stops the operation,
// which returns that value (the tile cache answers 51501 to cancel).
class VXIInterruptDelegate {
 public:
  virtual ~VXIInterruptDelegate() = default;
  virtual int getInterruptStatus() = 0;
};

}  // namespace Vantrel
