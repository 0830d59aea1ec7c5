#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace Vantrel {

class RZ3ImageInfo;

// A subblock order: a bijection between the subblocks of an image and the
// positions 0 .. N-1.
class Ordering {
 public:
  Ordering(uint16_t subblockSize, uint8_t levelCount, int32_t height, int32_t width)
      : m_subblockSize(subblockSize), m_levelCount(levelCount), m_height(height), m_width(width) {}
  virtual ~Ordering() = default;
  virtual uint64_t indexOf(int subband, uint32_t row, uint32_t col) const = 0;
  // False when the position is not below the subblock count.
  virtual bool subblockAt(uint64_t position, int& subband, uint32_t& row, uint32_t& col) const = 0;

 protected:
  uint16_t m_subblockSize;
  uint8_t m_levelCount;
  int32_t m_height;
  int32_t m_width;
};

// The pipelined order: subblock rows of all levels interleaved in the order
// in which the pipelined synthesis consumes them; partial last rows of every
// subband come after all full rows.
class OrderingPipe final : public Ordering {
 public:
  // Null when the image info has no subband table or memory runs out.
  static std::unique_ptr<OrderingPipe> create(const RZ3ImageInfo& info);

  uint64_t indexOf(int subband, uint32_t row, uint32_t col) const override;
  bool subblockAt(uint64_t position, int& subband, uint32_t& row, uint32_t& col) const override;
  uint64_t totalSubblocks() const { return m_total; }

 private:
  OrderingPipe(uint16_t s, uint8_t l, int32_t h, int32_t w) : Ordering(s, l, h, w) {}
  bool build(const RZ3ImageInfo& info);

  struct RowStart {
    uint64_t position;
    uint32_t row;
    uint8_t subband;
  };

  int m_subbands = 0;
  std::vector<int64_t> m_heights;       // per subband
  std::vector<int64_t> m_cols;          // per subband
  std::vector<int64_t> m_fullRows;      // per subband
  std::vector<int64_t> m_partialStart;  // per subband: P_s, or -1 without a partial row
  std::vector<int64_t> m_levelCols;     // per level 1..L: C_k
  uint64_t m_fullTotal = 0;
  uint64_t m_total = 0;
  std::vector<RowStart> m_rowStarts;                          // every full subblock row, sorted by position
  std::vector<std::pair<uint64_t, uint8_t>> m_partialStarts;  // sorted
  mutable size_t m_hint = 0;  // last row looked up; sequential walks stay O(1)
};

}  // namespace Vantrel
