#pragma once

#include <memory>
#include <vector>

#include "rz3/writer/RZ3OptAlg.h"

namespace Vantrel {

class RZ3OptCandidate;
struct RZ3OptSegment;

// Keeps, within the byte budget, the planes whose rate-distortion slopes are
// best: every candidate of the image is collected, then optimize() takes
// segments from a max-heap by slope, charging each for its bytes and for the
// skip records it adds or removes, and the decisions are emitted in order.
class RZ3OptAlgOnePass : public RZ3OptAlg {
 public:
  RZ3OptAlgOnePass() = default;
  ~RZ3OptAlgOnePass() override;

  void initialize(const RZ3ImageInfo& info, const RZ3ImageInfo& targetInfo, RZ3PlaneWriter* writer,
                  RZ3PlaneStoreClient* client, int64_t budget);

  RZ3OptVisitor* createVisitor(uint8_t orderKind, RZ3PlaneStoreClient* client,
                               RZ3ProgressCounter* counter) override;
  VXStatus processCandidate(RZ3OptCandidate* candidate) override;

  // Fixes every candidate's cut. Throws VXUtilException(8) when the heap
  // cannot grow.
  void optimize();

 private:
  void freeAll();
  VXStatus emit();

  RZ3PlaneStoreClient* m_client = nullptr;
  std::vector<RZ3OptCandidate*> m_slots;
  std::vector<RZ3PlaneDesc> m_descs;
  bool m_allocated = false;
};

}  // namespace Vantrel
