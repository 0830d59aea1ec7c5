#pragma once

namespace Vantrel {

// Told the fraction done (0.0 to 1.0) during reads and writes; a non-zero
// answer stops the operation with that value.
class VXIProgressDelegate {
 public:
  virtual ~VXIProgressDelegate() = default;
  virtual int setProgressStatus(float fraction) = 0;
};

}  // namespace Vantrel
