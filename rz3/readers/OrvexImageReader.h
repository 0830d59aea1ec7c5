#pragma once

#include <cstdint>

#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIImageFilter.h"
#include "rz3/readers/OrvexImageReaderInterface.h"

namespace Vantrel {

class OrvexImageStageManager;
class OrvexSingleImageReaderBase;
class RZ4SingleImageReader;
class VXFilePath;
class VXIMosaicFilter;
class VXIOStreamInf;

// The stage through which a wavelet file of any generation is opened: its
// one image through that image's reader, or, with two or more images, the
// mosaic of all of them. Every image operation is forwarded to that stage.
class OrvexImageReader : public VXIImageFilter, public OrvexImageReaderInterface {
 public:
  // Rows per strip of the underlying stage, whatever the caller reads with.
  static constexpr int kStripHeight = 64;

  // A new reader with one reference, or null when memory runs out.
  static OrvexImageReader* create();

  // useWorldFile: a world file beside the image replaces its georeference.
  VXStatus initialize(const VXFilePath& path, bool useWorldFile, int32_t memoryUsageHint,
                      int32_t streamUsageHint);
  // Both streams stay the caller's; the image stream must outlive the
  // reader, the world-file stream (or null) is read only during the call.
  VXStatus initialize(VXIOStreamInf* stream, VXIOStreamInf* worldFile, int32_t memoryUsageHint,
                      int32_t streamUsageHint);

  // The single reader when the source holds one image of that generation,
  // else null; borrowed.
  OrvexSingleImageReaderBase* getRZ2Reader() const;
  RZ4SingleImageReader* getRZ4Reader() const;
  // Borrowed; null before open or when absent.
  OrvexImageStageManager* getStageManager() const noexcept { return m_manager.get(); }
  VXIMosaicFilter* getMosaic() const noexcept { return m_mosaic.get(); }
  OrvexSingleImageReaderBase* getSingleReader() const noexcept { return m_single.get(); }

  uint32_t getModifications(const VXIScene& scene) const override;
  int64_t getEncodingCost(const VXIScene& scene) const override;

  // The largest level count over the images.
  uint8_t getNumLevels() const override { return m_maxLevels; }
  void setNumThreads(int32_t threads) override;
  int32_t getNumThreads() const override;

 protected:
  OrvexImageReader() = default;
  ~OrvexImageReader() override;

  VXStatus initializeCommon(VXIOStreamInf* worldFile, bool closeImagesAfterUse);

  VXICountedRef<OrvexImageStageManager> m_manager;
  VXICountedRef<VXIMosaicFilter> m_mosaic;
  VXICountedRef<OrvexSingleImageReaderBase> m_single;
  uint8_t m_maxLevels = 0;
};

}  // namespace Vantrel
