#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "rz3/writer/RZ3OptAlg.h"

namespace Vantrel {

struct RZ3OptSegment;

// Shared by the two-pass algorithms: the 65536 slope buckets ranked by the
// float whose upper half they are (rank 0 = steepest), and the pass logic:
// the first pass collects each candidate's segments into per-bucket byte
// counts, endFirstPass fixes a threshold bucket, the second pass keeps the
// segments at or above it. Memory does not grow with the image.
class RZ3OptAlgTwoPassBase : public RZ3OptAlg {
 public:
  static constexpr uint32_t kBuckets = 65536;

  RZ3OptAlgTwoPassBase();
  RZ3OptVisitor* createVisitor(uint8_t orderKind, RZ3PlaneStoreClient* client,
                               RZ3ProgressCounter* counter) override;
  VXStatus processCandidate(RZ3OptCandidate* candidate) override;

  uint16_t rankOf(uint16_t bucket) const { return m_rank[bucket]; }
  uint16_t bucketAt(uint32_t rank) const { return m_order[rank]; }
  static float bucketValue(uint16_t bucket);

 protected:
  virtual VXStatus collectCandidate(RZ3OptCandidate& c) = 0;
  virtual VXStatus emitCandidate(RZ3OptCandidate* c) = 0;
  virtual VXStatus endFirstPass() = 0;
  // Byte count of the skip record of a gap of g planes (0 for none).
  static int64_t skipCost(int64_t g);

 private:
  std::vector<uint16_t> m_order;  // rank -> bucket
  std::vector<uint16_t> m_rank;   // bucket -> rank
};

// One budget for the whole image; skip records are counted.
class RZ3OptAlgTwoPass : public RZ3OptAlgTwoPassBase {
 public:
  void initialize(const RZ3ImageInfo& info, const RZ3ImageInfo& targetInfo, RZ3PlaneWriter* writer,
                  int64_t budget);

  uint16_t thresholdBucket() const { return m_thresholdBucket; }

 protected:
  VXStatus collectCandidate(RZ3OptCandidate& c) override;
  VXStatus emitCandidate(RZ3OptCandidate* c) override;
  VXStatus endFirstPass() override;

 private:
  struct Entry {
    uint16_t bucket;
    int64_t position;  // 32 * ordinal + plane
  };
  int64_t limit() const { return m_budget == kUnlimitedBudget ? m_budget : m_budget + 1; }

  std::vector<int64_t> m_counts;
  std::vector<Entry> m_stack;
  uint16_t m_thresholdBucket = 0;
  float m_thresholdValue = 0.0f;
  int64_t m_base = 0;
  int64_t m_taken = 0;
  bool m_runOpen = false;
  int64_t m_runOrdinal = -1;
  int m_runEnd = 31;
  int64_t m_lastOrdinal = -1;
  int m_lastEnd = 31;
};

// One budget per group of bands; no skip costs are counted.
class RZ3OptAlgTwoPassPerBand : public RZ3OptAlgTwoPassBase {
 public:
  // 2009 when a band's group is not below the group count.
  VXStatus initialize(const RZ3ImageInfo& info, const RZ3ImageInfo& targetInfo, RZ3PlaneWriter* writer,
                      const std::vector<uint16_t>& bandGroups, const std::vector<uint64_t>& groupTargets);

 protected:
  VXStatus collectCandidate(RZ3OptCandidate& c) override;
  VXStatus emitCandidate(RZ3OptCandidate* c) override;
  VXStatus endFirstPass() override;

 private:
  struct Group {
    int64_t budget = kUnlimitedBudget;
    std::vector<int64_t> counts;
    uint16_t thresholdBucket = 0;
    float thresholdValue = 0.0f;
    int64_t base = 0;
    int64_t taken = 0;
  };
  int64_t overheadReserve() const;

  std::vector<uint16_t> m_bandGroups;
  std::vector<Group> m_groups;
};

}  // namespace Vantrel
