#pragma once

#include <cstdint>
#include <memory>

#include "foundation/base/VXStatus.h"
#include "foundation/model/VXIRowSpanMask.h"
#include "rz3/container/RZ3PlaneDesc.h"

namespace Vantrel {

class MSEAdjuster;
class RZ3ImageInfo;
class RZ3OptCandidate;
class RZ3OptVisitor;
class RZ3PlaneStoreClient;
class RZ3PlaneWriter;
class RZ3ProgressCounter;
class RZ3SubblockPlane;

// Base of the optimizer algorithms: decides, band by band of every subblock,
// which bit-planes to keep, and hands the decisions to a plane writer in
// visiting order.
class RZ3OptAlg {
 public:
  static constexpr int64_t kUnlimitedBudget = 0x7FFFFFFFFFFFFFFFll;

  RZ3OptAlg();
  virtual ~RZ3OptAlg();
  RZ3OptAlg(const RZ3OptAlg&) = delete;
  RZ3OptAlg& operator=(const RZ3OptAlg&) = delete;

  // records: bandCount * 32, band-major. decode asks for the subblock to be
  // rebuilt from its coefficients first.
  virtual VXStatus processSubblock(RZ3PlaneDesc desc, RZ3SubblockPlane* records, int bandCount, bool decode);
  // Null when memory runs out. The caller owns the visitor.
  virtual RZ3OptVisitor* createVisitor(uint8_t orderKind, RZ3PlaneStoreClient* client,
                                       RZ3ProgressCounter* counter) = 0;
  virtual void consumeBudget(uint64_t bytes);
  virtual void setBudgetActive(bool active) { m_budgetActive = active; }
  virtual void setRequestMode(bool requestMode) { m_requestMode = requestMode; }
  // Takes ownership of the candidate (null: the band has no planes).
  virtual VXStatus processCandidate(RZ3OptCandidate* candidate) = 0;

  void initialize(const RZ3ImageInfo& info, const RZ3ImageInfo& targetInfo, RZ3PlaneWriter* writer,
                  int64_t budget);
  void setAdjuster(MSEAdjuster* adjuster, bool owned);
  MSEAdjuster* adjuster() const { return m_adjuster; }

  bool wantsSubblock(const RZ3PlaneDesc& desc) const;
  bool needsDecode(const RZ3PlaneDesc& desc) const;
  // The 16-bit figure as the upper half of a float, weighted by the adjuster.
  float weightedDistortion(uint16_t value16, const RZ3PlaneDesc& desc) const;
  // The low-band boost: a value added to every coefficient of the first band
  // of the coarsest subband's subblocks, which are then coded again. With a
  // mask (rows and columns of the coarsest subband) only coefficients inside
  // its row spans change. The settings build every algorithm with 0 (off).
  // 8 when the mask cannot be copied (the boost is then off).
  VXStatus setLowBandBoost(int32_t value, const VXIRowSpanMask* mask = nullptr);
  bool boostApplies(const RZ3PlaneDesc& desc) const {
    return m_boost != 0 && desc.subband == 0 && desc.band == 0;
  }
  VXStatus applyLowBandBoost(const RZ3PlaneDesc& desc, RZ3SubblockPlane* records);

  // Rebuilds the subblock's planes from its coefficients, coding only the
  // part of the subblock inside the region (all of it without a region):
  // every band gets fresh lengths and 16-bit values; an all-zero subblock
  // loses all its planes.
  VXStatus reencodeSubblock(const RZ3PlaneDesc& desc, RZ3SubblockPlane* records, int bandCount);

  VXStatus writePlane(const RZ3PlaneDesc& desc, const RZ3SubblockPlane& record);
  VXStatus skipPlane();
  VXStatus skipPlanes(uint64_t n);

  uint8_t passCount() const { return m_passCount; }
  bool requestMode() const { return m_requestMode; }
  int64_t budget() const { return m_budget; }
  uint64_t unitCount() const { return m_unitCount; }
  const RZ3ImageInfo* imageInfo() const { return m_info; }
  const RZ3ImageInfo* targetInfo() const { return m_targetInfo; }
  RZ3PlaneWriter* planeWriter() const { return m_writer; }
  // Bytes a stored plane's body carries besides its data.
  uint8_t recordOverhead() const;

 protected:
  uint8_t m_passCount = 1;
  bool m_secondPass = false;
  const RZ3ImageInfo* m_info = nullptr;
  const RZ3ImageInfo* m_targetInfo = nullptr;
  RZ3PlaneWriter* m_writer = nullptr;
  int64_t m_budget = kUnlimitedBudget;
  bool m_budgetActive = true;
  uint64_t m_unitCount = 0;
  uint64_t m_unitCounter = 0;
  bool m_requestMode = false;
  int32_t m_boost = 0;
  std::unique_ptr<VXIRowSpanMask> m_boostMask;
  MSEAdjuster* m_adjuster = nullptr;
  bool m_ownsAdjuster = false;
};

// Byte count of a plane-header varint with two flag bits (1 byte up to 31,
// one more per further seven bits, 9 at most).
uint32_t rz3HeaderVarintBytes(uint64_t value);

}  // namespace Vantrel
