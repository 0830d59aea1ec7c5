/*
 * Adapts an Image held whole in memory to the geo image reader. initialize copies the image's
 * size, pixel layout, dynamic range, background, lookup table, metadata and georeferencing into
 * the reader, and decodeStrip asks the image for each requested rectangle band by band. setImage
 * must come before initialize, which otherwise returns VX_ERR_NOT_INITIALIZED. The base Image
 * getters throw, so a subclass serves only the sample types it overrides.
 */
#include "sources/formats/OldImageReader.h"

#include <algorithm>

#include "foundation/base/VXUtilException.h"
#include "foundation/geo/VXIMetadataWriter.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIPixelLookupTable.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"

namespace Vantrel {

Image::~Image() = default;

void Image::getFloats(const int32_t[4], float*) { throw VXUtilException(VX_ERR_JPEG_CALLBACK_1); }
void Image::getShorts(const int32_t[4], uint16_t*) { throw VXUtilException(VX_ERR_JPEG_CALLBACK_2); }
void Image::getBytes(const int32_t[4], uint8_t*) { throw VXUtilException(VX_ERR_JPEG_CALLBACK_3); }

OldImageReader::OldImageReader() : VXIGeoImageReader(false) {}

OldImageReader::~OldImageReader() = default;

VXStatus OldImageReader::initialize(const VXFilePath& path, bool useWorldFile) {
  if (!m_image) return VX_ERR_NOT_INITIALIZED;
  return statusOfCall([&]() -> VXStatus {
    VXStatus status = init(useWorldFile);
    if (status != VX_OK) return status;
    const Image& im = *m_image;
    // Dimensions are set before the default geo coord, and pixel properties before the dynamic
    // range that is built from copies of that pixel.
    if ((status = setDimensions(uint32_t(im.width), uint32_t(im.height))) != VX_OK) return status;
    if ((status = setDefaultGeoCoord(*this)) != VX_OK) return status;
    const VXIPixel pixel(im.colorSpace, uint16_t(im.numBands), im.dataType, nullptr);
    if ((status = setPixelProps(pixel)) != VX_OK) return status;
    if (im.hasDynamicRange) {
      VXIPixel mn(pixel), mx(pixel);
      mn.setSampleValuesFromDouble(im.rangeMin);
      mx.setSampleValuesFromDouble(im.rangeMax);
      if ((status = setDynamicRange(mn, mx)) != VX_OK) return status;
    }
    if ((status = setBackgroundPixel(im.background.get())) != VX_OK) return status;
    if (im.lookupTable && (status = setPixelLookupTable(im.lookupTable.get())) != VX_OK) return status;
    m_path = path;
    VXIMetadataWriter metadata(getOwnMetadata());
    if ((status = metadata.putInputName(path.text() != nullptr ? path.text() : "")) != VX_OK) return status;
    if ((status = metadata.putInputFileSize(double(im.fileSize))) != VX_OK) return status;
    // The image adds its own metadata after the input name and size. Its georeferencing, when it
    // has any, then replaces the default set above. A world file for the path is consulted last,
    // and whether one was found is not used.
    if ((status = m_image->addMetadata(getOwnMetadata())) != VX_OK) return status;
    if (im.hasGeoCoord && (status = VXIOverrideGeoCoordData::setGeoCoord(im.geoCoord)) != VX_OK)
      return status;
    bool found = false;
    return readWorldFileFor(path, found, true);
  });
}

VXStatus OldImageReader::decodeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) {
  int c0, r0, c1, r1;
  stripScene.getIntCorners(c0, r0, c1, r1);
  // Corners are inclusive, so with a width of 100 a strip may end at column 99 at most; c1 = 100
  // is outside.
  if (c0 < 0 || r0 < 0 || c1 >= m_image->width || r1 >= m_image->height) return VX_ERR_SCENE_OUTSIDE;
  const uint64_t cols = uint64_t(c1 - c0 + 1), rows = uint64_t(r1 - r0 + 1);
  const uint16_t bands = buffer.getNumBands();
  const uint64_t sampleBytes = uint64_t(buffer.getPixelProps().getMaxBytesPerSample());
  // Samples land band-separate in one buffer. An 8-bit, 3-band strip of 10 columns by 4 rows gives
  // perBand 40, a 120-byte buffer, and band pointers at offsets 0, 40 and 80 for importData. The
  // total must fit the buffer's 32-bit size.
  const uint64_t perBand = sampleBytes * rows * cols;
  if (perBand * bands > UINT32_MAX || !m_bytes.resize(uint32_t(perBand * bands))) return VX_ERR_GDAL_BUFFER;
  m_bands.assign(bands, nullptr);
  for (uint16_t i = 0; i < bands; ++i) m_bands[i] = static_cast<uint8_t*>(m_bytes.data()) + i * perBand;
  // Image rectangles run first column, last column, first row, last row, an order unlike the one
  // getIntCorners returns.
  const int32_t rect[4] = {c0, c1, r0, r1};
  const VXStatus status = statusOfAnyCall(
      [&]() -> VXStatus {
        // Only the sample width picks the getter: signed and unsigned types of one width share a
        // copy.
        switch (buffer.getPixelProps().getDataType()) {
          case VXI_DT_UINT8:
          case VXI_DT_SINT8:
            m_image->getBytes(rect, static_cast<uint8_t*>(m_bytes.data()));
            return VX_OK;
          case VXI_DT_UINT16:
          case VXI_DT_SINT16:
            m_image->getShorts(rect, reinterpret_cast<uint16_t*>(m_bytes.data()));
            return VX_OK;
          case VXI_DT_FLOAT32:
            m_image->getFloats(rect, reinterpret_cast<float*>(m_bytes.data()));
            return VX_OK;
          default:
            return VX_ERR_GDAL_DATA_TYPE;
        }
      },
      VX_ERR_NO_MEMORY, VX_ERR_GDAL_CATCH_ALL_DECODE);
  if (status != VX_OK) return status;
  return buffer.importData(m_bands.data());
}

}  // namespace Vantrel
