#pragma once

#include <cstdint>
#include <memory>

#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/base/VXIOStreamInf.h"
#include "foundation/base/VXStatus.h"

namespace Vantrel {

// Builds the plane-request payload of a distortion or data request: a
// run-length list of wanted and not-wanted planes in the walk order of the
// order kind, cut to fit the maximum request size.
class RZ3PlaneRequestBuilder {
 public:
  static constexpr uint8_t kMagic[4] = {0x70, 0x72, 0x63, 0x01};
  // What the maximum request size leaves for runs: budget = maximum - 18.
  // The runs stay below the budget and one final run follows them, so the
  // request stream (with its stream and message heads) may pass the maximum
  // by a few bytes: a request limited to 768 bytes carries fewer than 750
  // bytes of runs plus the final run.
  static constexpr int32_t kRequestOverhead = 18;

  RZ3PlaneRequestBuilder() = default;

  // maxRequestSize < 0: no limit.
  VXStatus begin(uint8_t orderKind, int32_t maxRequestSize);
  VXStatus addRun(uint64_t count, bool wanted);
  VXStatus finish();
  bool wantsSomething() const { return !m_nothingWanted; }
  VXStatus writeTo(VXIOStreamInf& body);

  uint8_t orderKind() const { return m_orderKind; }
  uint32_t runBytes() const { return m_written; }
  uint64_t wantedPlanes() const { return m_wantedPlanes; }

 private:
  VXStatus writeRun(uint64_t count, bool wanted);

  std::unique_ptr<VXIODynamicMemStream> m_runs;
  uint8_t m_orderKind = 5;
  bool m_pendingWanted = false;
  uint64_t m_pendingCount = 0;
  bool m_nothingWanted = true;
  uint32_t m_budget = 0xFFFFFFFFu;
  uint32_t m_written = 0;
  uint64_t m_wantedPlanes = 0;
  bool m_cut = false;
};

}  // namespace Vantrel
