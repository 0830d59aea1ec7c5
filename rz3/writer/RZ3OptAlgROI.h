#pragma once

#include <memory>
#include <vector>

#include "rz3/container/RZ3PlaneWriter.h"
#include "rz3/container/RZ3SubblockPlane.h"
#include "rz3/writer/RZ3OptAlg.h"

namespace Vantrel {

// Runs one algorithm for a region of interest and one for the rest of the
// image, each deciding into a record array of its own, and merges their
// decisions subblock by subblock: the outside algorithm's planes where it
// wants the subblock, the region algorithm's elsewhere, and for subblocks
// that straddle the region border (decode boundary) the region's window
// pasted into the outside result and re-encoded.
class RZ3OptAlgROI : public RZ3OptAlg {
 public:
  // Collects the decisions of one inner algorithm for one subblock.
  class ROIPlaneWriter : public RZ3PlaneWriter {
   public:
    explicit ROIPlaneWriter(size_t recordCount)
        : RZ3PlaneWriter(5, 0, false), m_records(new RZ3SubblockPlane[recordCount]), m_count(recordCount) {}
    VXStatus begin() override { return VX_OK; }
    VXStatus writePlane(const RZ3PlaneDesc& desc, const RZ3SubblockPlane& plane) override;
    VXStatus skipPlane() override;
    VXStatus skipPlanes(uint64_t count) override;
    VXStatus end() override { return VX_OK; }
    // Starts the next subblock: every record emptied.
    void restart();
    bool wroteSomething() const { return m_written; }
    RZ3SubblockPlane* records() { return m_records.get(); }

   private:
    std::unique_ptr<RZ3SubblockPlane[]> m_records;
    size_t m_count;
    size_t m_next = 0;
    bool m_written = false;
  };

  // Takes ownership of both inner algorithms' writers through initialize.
  RZ3OptAlgROI();
  ~RZ3OptAlgROI() override;

  // 2014 when both inner algorithms are lossless.
  VXStatus initialize(const RZ3ImageInfo& info, const RZ3ImageInfo& targetInfo, RZ3PlaneWriter* writer,
                      std::unique_ptr<RZ3OptAlg> region, std::unique_ptr<ROIPlaneWriter> regionWriter,
                      std::unique_ptr<RZ3OptAlg> outside, std::unique_ptr<ROIPlaneWriter> outsideWriter,
                      bool regionLossless, bool outsideLossless);

  RZ3OptVisitor* createVisitor(uint8_t orderKind, RZ3PlaneStoreClient* client,
                               RZ3ProgressCounter* counter) override;
  VXStatus processSubblock(RZ3PlaneDesc desc, RZ3SubblockPlane* records, int bandCount, bool decode) override;
  VXStatus processCandidate(RZ3OptCandidate* candidate) override;
  void consumeBudget(uint64_t bytes) override;
  void setBudgetActive(bool active) override;
  void setRequestMode(bool requestMode) override;

 private:
  VXStatus merge(const RZ3PlaneDesc& desc, int bandCount, bool wanted, bool decode, bool decode2);

  std::unique_ptr<RZ3OptAlg> m_region;
  std::unique_ptr<RZ3OptAlg> m_outside;
  std::unique_ptr<ROIPlaneWriter> m_regionWriter;
  std::unique_ptr<ROIPlaneWriter> m_outsideWriter;
  bool m_regionLossless = false;
  bool m_outsideLossless = false;
  std::unique_ptr<RZ3SubblockPlane[]> m_copy;
};

}  // namespace Vantrel
