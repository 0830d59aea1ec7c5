#pragma once

#include <memory>
#include <vector>

#include "foundation/base/VXByteBuffer.h"
#include "sources/formats/TiffStreamClient.h"
#include "sources/formats/VXIGeoFileImageWriter.h"

namespace Vantrel {

class VXIImageStage;

// Writes a scene as a single-image, strip-organised, uncompressed classic
// TIFF through libtiff over the writer's output stream.
class TIFFImageWriter : public VXIGeoFileImageWriter {
 public:
  explicit TIFFImageWriter(bool writeGeoKeys);
  ~TIFFImageWriter() override;

  // 7 null source; 50403 a data type outside 1..8 or mixed types; 50402 a
  // colour space other than gray, RGB, CMYK or multispectral (alpha aside).
  VXStatus initialize(VXIImageStage* source);
  void setResolutionTags(bool on) { m_writeResolution = on; }
  // Each band's scale and offset (value = sample x scale + offset) written
  // as GDAL's metadata (tag 42112), which GDAL and GIS programs read as the
  // band's; for a caller whose samples are the source's as stored (none
  // by default: a stretched or converted scene's samples are not). Vectors
  // of another length than the bands are not written.
  void setValueScaling(std::vector<double> scale, std::vector<double> offset) {
    m_scale = std::move(scale);
    m_offset = std::move(offset);
  }

  VXStatus writeBegin(const VXIScene& scene) override;
  VXStatus writeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) override;
  VXStatus writeEnd() override;
  VXStatus abort() override;

 protected:
  // 50410: the bytes libtiff handed over did not all reach the file.
  VXStatus writeFailureStatus(VXStatus) const override { return VX_ERR_TIFFW_WRITE; }

 private:
  VXStatus writeTags(const VXIScene& scene);
  VXStatus writeGeoTags(const VXIScene& scene);
  // Flushes and closes the handle; the first failure of the flush, of
  // libtiff or of the stream's close. The handle is null afterwards.
  VXStatus closeHandle();
  VXStatus tagFailure();
  // rows scanlines of rowBytes each, from first on, at the next row.
  VXStatus writeScanlines(unsigned char* first, size_t rowBytes, int rows);

  TIFF* m_tif = nullptr;
  std::unique_ptr<TiffStreamClient> m_client;
  bool m_writeResolution = true;
  bool m_writeGeoKeys;
  uint32_t m_nextRow = 0;
  uint16_t m_compression = 1;
  std::unique_ptr<VXByteBuffer> m_rowBuffer;
  std::vector<double> m_scale;
  std::vector<double> m_offset;
};

// The TIFF writer with GeoTIFF keys and without resolution tags.
class GeoTIFFImageWriter : public TIFFImageWriter {
 public:
  GeoTIFFImageWriter();
};

// Largest pixel data, in bytes, that a classic TIFF can take with room left
// for its directory (2^32 - 1,000,000).
inline constexpr uint64_t VX_TIFF_MAX_PIXEL_BYTES = (uint64_t{1} << 32) - 1000000;

}  // namespace Vantrel
