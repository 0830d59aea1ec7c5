/*
 * Passes every plane on. Each call to processCandidate counts one unit, skips all 32 planes of an
 * empty band, and otherwise numbers the candidate and emits all its planes.
 */
#include "rz3/writer/RZ3OptAlgLossless.h"

#include <memory>
#include <new>

#include "rz3/writer/RZ3OptCandidate.h"
#include "rz3/writer/RZ3OptVisitor.h"

namespace Vantrel {

RZ3OptVisitor* RZ3OptAlgLossless::createVisitor(uint8_t orderKind, RZ3PlaneStoreClient* client,
                                                RZ3ProgressCounter* counter) {
  return new (std::nothrow) RZ3OptVisitorLossless(orderKind, this, client, counter);
}

VXStatus RZ3OptAlgLossless::processCandidate(RZ3OptCandidate* candidate) {
  std::unique_ptr<RZ3OptCandidate> c(candidate);
  ++m_unitCounter;
  if (!c) return skipPlanes(32);
  c->ordinal = m_unitCounter - 1;
  return c->emitAll();
}

}  // namespace Vantrel
