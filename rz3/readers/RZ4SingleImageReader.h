#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/model/VXIPixel.h"
#include "rz3/readers/RZ3SingleImageReaderBase.h"

namespace Vantrel {

// The reader of one RZ4 image of a container. It selects bands itself: the
// decoder works only on the requested bands, plus the other two of the
// three YIQ-coded bands when only some of them are asked for (the colour
// transform needs all three), and the bands come out in the requested order.
class RZ4SingleImageReader : public RZ3SingleImageReaderBase {
 public:
  // A new reader with one reference, or null when memory runs out.
  static RZ4SingleImageReader* create();

  // Raw bytes over stored bytes per band (width x height x bytes per
  // sample of the valid rectangle). With joinColorBands, three or more
  // bands and a colour transform, the first three share the ratio of their
  // sum. A band without stored bytes has no ratio: its entry is NaN. ratios
  // holds bandCount entries on success.
  VXStatus getCompressionRatios(bool joinColorBands, std::vector<double>& ratios);

  // Bands the decoder read for the read in progress, ascending (empty when
  // the read needs no remapping).
  const std::vector<uint16_t>& getDecodedBands() const noexcept { return m_decodedBands; }

 protected:
  RZ4SingleImageReader() : RZ3SingleImageReaderBase(true) {}
  ~RZ4SingleImageReader() override = default;

  VXStatus decodeBegin(const VXIPixel& pixel, const VXIScene& scene) override;
  VXStatus decodeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) override;
  VXStatus decodeEnd() override;

 private:
  void dropRemapping() noexcept;

  // For each decoded band, its position in the requested pixel or -1 when
  // it is decoded only for the colour transform.
  std::vector<uint16_t> m_decodedBands;
  std::vector<int32_t> m_positions;
  // Requested positions that repeat an earlier position's band: (copy to,
  // copy from).
  std::vector<std::pair<int32_t, int32_t>> m_repeats;
  std::unique_ptr<VXIPixel> m_decodedPixel;
};

}  // namespace Vantrel
