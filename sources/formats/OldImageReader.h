#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/base/VXByteBuffer.h"
#include "foundation/base/VXFilePath.h"
#include "foundation/model/VXIGeoCoord.h"
#include "foundation/model/VXIGeoImageReader.h"
#include "foundation/model/VXIPixelCodes.h"

namespace Vantrel {

class VXIMetadataDatabase;
class VXIPixel;
class VXIPixelLookupTable;

// An image held whole in memory that serves rectangles of its samples,
// band-separate. Rectangles are {first column, last column, first row, last
// row}, inclusive, and lie inside the image. The base serves no type: each
// copy throws VXUtilException 7006 (float), 7007 (16-bit), 7008 (8-bit).
class Image {
 public:
  Image() = default;
  virtual ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  virtual void getFloats(const int32_t rect[4], float* out);
  virtual void getShorts(const int32_t rect[4], uint16_t* out);
  virtual void getBytes(const int32_t rect[4], uint8_t* out);
  virtual VXStatus addMetadata(VXIMetadataDatabase*) { return VX_OK; }

  int32_t numBands = 0;
  int32_t width = 0;
  int32_t height = 0;
  VXIDataType dataType = VXI_DT_UINT8;
  int64_t fileSize = 0;
  bool hasGeoCoord = false;
  bool hasDynamicRange = false;
  VXIColorSpace colorSpace = VXI_CS_NONE;
  std::unique_ptr<VXIPixel> background;
  std::unique_ptr<VXIPixelLookupTable> lookupTable;
  VXIGeoCoord geoCoord;
  double rangeMin = 0;
  double rangeMax = 0;
};

// A reader over an in-memory Image (owned), serving strips at full
// resolution.
class OldImageReader : public VXIGeoImageReader {
 public:
  const char* getSourceName() const override { return m_path.text(); }

 protected:
  OldImageReader();
  ~OldImageReader() override;

  // Takes the image's properties; the image must be set first.
  VXStatus initialize(const VXFilePath& path, bool useWorldFile);
  void setImage(std::unique_ptr<Image> image) { m_image = std::move(image); }

  VXStatus decodeBegin(const VXIPixel&, const VXIScene&) override { return VX_OK; }
  VXStatus decodeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) override;
  VXStatus decodeEnd() override { return VX_OK; }

 private:
  std::unique_ptr<Image> m_image;
  VXFilePath m_path;
  VXByteBuffer m_bytes;
  std::vector<void*> m_bands;
};

}  // namespace Vantrel
