#pragma once

#include <cstdint>
#include <memory>

#include "foundation/base/VXStatus.h"
#include "rz3/decode/RZ3BitplaneCoder.h"

namespace Vantrel {

class RZ3ImageInfo;
class RZ3SubblockPlane;

// One subblock in flight through the decoder: bound to a subblock by
// prepare, filled with its plane records by the plane-store client, then
// decoded into the caller's buffers.
class SubblockDecodeJob {
 public:
  SubblockDecodeJob();
  ~SubblockDecodeJob();
  SubblockDecodeJob(const SubblockDecodeJob&) = delete;
  SubblockDecodeJob& operator=(const SubblockDecodeJob&) = delete;

  void reset();
  // Binds the job to a subblock; (re)allocates bandCount x 32 records when
  // the band count changes. 2012 when memory runs out, 2020 when the image
  // size overflows at the level shift.
  VXStatus prepare(const RZ3ImageInfo& info, uint8_t subband, int32_t index, uint16_t bandCount);
  // bands: one buffer per band; the subblock's top row is buffer row 0 and
  // its left edge at column `columnOffset`. 2012 when the state array cannot
  // be allocated.
  VXStatus decode(int32_t* const* bands, int32_t rowStride, int32_t columnOffset, bool reconstruct);
  void releasePlanes();

  // Band-major records: band b, plane p at b * 32 + p.
  RZ3SubblockPlane* planes() { return m_planes.get(); }
  uint8_t subband() const { return m_subband; }
  int32_t index() const { return m_index; }
  uint16_t bandCount() const { return m_bandCount; }
  uint16_t width() const { return m_width; }
  uint16_t height() const { return m_height; }
  const RZ3BitplaneCoder::Window& window() const { return m_window; }

  // The window of a subblock that can influence the image's valid rectangle;
  // everything else decodes as zero. 2020 when the size overflows.
  // Header-driven allocations beyond these are refused with 2012.
  static constexpr uint64_t kMaxRecords = uint64_t(1) << 21;
  static constexpr uint64_t kMaxStateWords = uint64_t(1) << 26;

  static VXStatus decodeWindow(const RZ3ImageInfo& info, unsigned subband, int32_t index,
                               RZ3BitplaneCoder::Window& out);

 private:
  uint8_t m_subband = 0;
  int32_t m_index = 0;
  uint16_t m_bandCount = 0;
  uint16_t m_width = 0, m_height = 0;
  RZ3BitplaneCoder::Window m_window;
  std::unique_ptr<RZ3SubblockPlane[]> m_planes;
};

}  // namespace Vantrel
