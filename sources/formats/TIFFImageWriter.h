#pragma once

#include <memory>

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
