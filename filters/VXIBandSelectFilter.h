#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIImageFilter.h"
#include "foundation/model/VXIOverrideBackgroundPixel.h"
#include "foundation/model/VXIOverrideMetadata.h"
#include "foundation/model/VXIOverridePixelProps.h"
#include "foundation/model/VXIPixel.h"

namespace Vantrel {

// One output band: a band of a source stage, and the position of an earlier
// entry that reads the same band of the same stage (-1 when none).
struct VXIBandSelectEntry {
  VXICountedRef<VXIImageStage> stage;
  uint16_t sourceBand = 0;
  int32_t firstReader = -1;
};

// One distinct source stage of a map: the pixel of the bands the entries read
// (increasing band order), and per source band the first entry reading it.
struct VXIBandSelectSource {
  std::unique_ptr<VXIPixel> pixel;
  std::vector<int32_t> bandSlots;
  VXICountedRef<VXIImageStage> stage;
};

struct VXIBandSelectMap {
  std::vector<VXIBandSelectEntry> entries;
  std::vector<std::unique_ptr<VXIBandSelectSource>> sources;

  // Groups the entries by stage (in order of first appearance) and finds
  // repeated bands. 50231 for a band not below its stage's band count.
  VXStatus groupSources();
};

// Output bands chosen from the bands of the source: a subset, reordered
// (RGB to BGR), repeated (gray shown as RGB), relabelled with a new colour
// space. Each source stage is read once per strip with just the bands it
// needs, straight into the strip bands that want them; repeated bands are
// copied afterwards.
class VXIBandSelectFilter
    : public VXIOverridePixelProps<VXIOverrideBackgroundPixel<VXIOverrideMetadata<VXIImageFilter>>> {
 public:
  static VXIBandSelectFilter* create();

  // Output band i is band indices[i] of the source; the output pixel has the
  // given colour space and count and the source's data type.
  VXStatus initialize(VXIImageStage* source, const uint16_t* indices, uint16_t count,
                      VXIColorSpace colorSpace);
  // 4 unless the map has exactly one source; else one value per output band.
  VXStatus getBandMap(uint16_t* out) const;
  // Replaces the source band of every output band (as many values as the
  // filter has bands). The new map is kept even when it is refused (50231),
  // so reads then fail until a valid map is set.
  VXStatus setBandMap(const uint16_t* indices);

  uint32_t getModifications(const VXIScene& scene) const override;
  int getStripHeight() const override;
  VXStatus setStripHeight(int rows) override;
  int64_t getEncodingCost(const VXIScene& scene) const override;

 protected:
  VXIBandSelectFilter() = default;
  ~VXIBandSelectFilter() override = default;

  VXStatus decodeBegin(const VXIPixel& pixel, const VXIScene& scene) override;
  VXStatus decodeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) override;
  VXStatus decodeEnd() override;

 private:
  VXStatus setup(uint16_t count, VXIColorSpace colorSpace, bool copyMetadata);

  std::unique_ptr<VXIBandSelectMap> m_bandMap;
  std::unique_ptr<VXIBandSelectMap> m_readMap;
};

}  // namespace Vantrel
