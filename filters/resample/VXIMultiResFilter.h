#pragma once

#include <cstdint>
#include <memory>

#include "filters/resample/VXIResampler.h"
#include "foundation/model/VXIImageFilter.h"
#include "foundation/model/VXIOverrideDimensions.h"
#include "foundation/model/VXIOverrideGeoCoord.h"
#include "foundation/model/VXIOverrideMagnification.h"
#include "foundation/model/VXIOverrideStripHeight.h"
#include "foundation/model/VXIScene.h"

namespace Vantrel {

class VXISceneBuffer;

// Makes a source readable at any magnification inside a wide range, and
// optionally scales it by a fixed factor per axis. For each read it picks the
// source magnification that serves the request best (the request itself for
// sources that decode any magnification, the power of two around it for
// wavelet sources, the one magnification of a plain raster), reads the
// matching source rectangle strip by strip and resamples it.
//
// Mapping modes of a read: 1 resample across two kept source strips, 2 pass
// source strips through, 3 read the source row by row (strong reductions of
// a single-resolution selective source), 4 resample from one source strip
// that holds the whole source scene.
class VXIMultiResFilter
    : public VXIOverrideDimensions<
          VXIOverrideGeoCoord<VXIOverrideMagnification<VXIOverrideStripHeight<VXIImageFilter>>>> {
 public:
  // log2(4/3): the source is upsampled by at most 4/3 and downsampled by
  // less than 3/2 when snapped to a power of two.
  static constexpr double kDefaultRoundingOffset = 0.4150374992788438;
  // Largest kept source strip. Strong reductions of a single-resolution
  // source that cannot read row by row would otherwise keep two strips of
  // the whole source width and a factor's rows each (2.4 GB for a 100,000 x
  // 100,000 RGB source at its smallest magnification); such a read fails
  // with 8, as when the strip cannot be allocated.
  static constexpr uint64_t kMaxKeptStripBytes = uint64_t(256) << 20;

  static VXIMultiResFilter* create();

  // Must precede initialize to take effect.
  void setScale(double scaleX, double scaleY) {
    m_scaleX = scaleX;
    m_scaleY = scaleY;
  }
  VXStatus initialize(VXIImageStage* source, double scale, double minMag, double maxMag);
  VXStatus initializeWithDefaults(VXIImageStage* source);
  // The power of two at which the source's smaller side comes to n pixels
  // or just under.
  static double getMinMagForSize(const VXIImage* stage, int32_t n);
  // initialize overwrites it, so callers set it afterwards.
  void setMagnificationRoundingOffset(double offset) { m_roundingOffset = offset; }
  double getMagnificationRoundingOffset() const { return m_roundingOffset; }
  // 50203 when no resampler exists for the source's data type and kind.
  VXStatus setResamplerKind(int32_t kind);

  double getScaleX() const { return m_scaleX; }
  double getScaleY() const { return m_scaleY; }

  struct Mapping {
    int32_t mode = 0;
    double factorX = 0.0;
    double factorY = 0.0;
    VXIScene sourceScene;
  };
  // The source magnification, factors and rectangle serving a scene; false
  // when the magnification is outside the range, the clipped rectangle is
  // empty or the source cannot give its dimensions.
  bool mapScene(const VXIScene& scene, Mapping& mapping) const;
  // Mode of the read in progress (for tests and diagnostics).
  int32_t getMappingMode() const { return m_mode; }

  VXStatus getDimsAtMag(double magnification, uint32_t& width, uint32_t& height) const override;
  uint32_t getModifications(const VXIScene& scene) const override;
  int64_t getEncodingCost(const VXIScene& scene) const override;
  bool getReaderScene(const VXIScene& scene, VXIScene& readerScene) const override;
  // The source's pieces at the magnification it is read at, mapped to the
  // scene: a cut falls where the columns on either side read from either
  // side of the source's; where one column reads from both (a reduction
  // whose factor does not divide the source's cut), that column is a piece
  // of its own.
  bool getTileGrid(const VXIScene& scene, std::vector<int32_t>& columns,
                   std::vector<int32_t>& rows) const override;
  bool supportsMagnificationMode(int mode) const override;

 protected:
  VXIMultiResFilter() = default;
  ~VXIMultiResFilter() override;

  VXStatus decodeBegin(const VXIPixel& pixel, const VXIScene& scene) override;
  VXStatus decodeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) override;
  VXStatus decodeEnd() override;

 private:
  struct KeptStrip {
    VXIScene scene;
    std::unique_ptr<VXISceneBuffer> buffer;
  };

  VXStatus beginRead(const VXIPixel& pixel, const VXIScene& scene);
  VXStatus stripRowByRow(VXISceneBuffer& buffer);
  VXStatus stripAcrossKept(VXISceneBuffer& buffer);
  VXStatus readSourceStrip(int32_t index, KeptStrip& into);
  // The magnification the source is read at for a wanted one: the wanted
  // one itself, or the power of two around it, within the source's range.
  double sourceMagnification(const VXIImageStage& source, double wanted) const;

  double m_scaleX = 0.0;
  double m_scaleY = 0.0;
  double m_roundingOffset = kDefaultRoundingOffset;
  int32_t m_mode = 0;
  double m_factorX = 0.0;
  double m_factorY = 0.0;
  VXIScene m_sourceScene;
  double m_xOffset = 0.0;
  double m_yOffset = 0.0;
  double m_currentSourceRow = 0.0;
  int32_t m_nextSourceStrip = 0;
  int32_t m_stripsDelivered = 0;
  uint32_t m_sourceStripHeight = 0;
  // A source read is open (modes 1, 2 and 4; mode 3 reads whole scenes).
  bool m_sourceReading = false;
  std::unique_ptr<VXIPixel> m_readPixel;
  KeptStrip m_kept[2];
  std::unique_ptr<VXIResampler> m_resampler;
};

}  // namespace Vantrel
