#pragma once

#include "rz3/writer/RZ3OptAlg.h"

namespace Vantrel {

// Makes no choice: every plane that is there goes to the writer. Its visitor
// writes the planes itself; processCandidate serves the region algorithm.
class RZ3OptAlgLossless : public RZ3OptAlg {
 public:
  RZ3OptVisitor* createVisitor(uint8_t orderKind, RZ3PlaneStoreClient* client,
                               RZ3ProgressCounter* counter) override;
  VXStatus processCandidate(RZ3OptCandidate* candidate) override;
};

}  // namespace Vantrel
