/*
 * Reads and writes the image-properties block: a flag byte, then six georeference doubles, a
 * 32-bit value, a no-data pixel and a background pixel, each present only when its bit is set and
 * always in that order. Doubles travel as their raw 64-bit patterns. Pixels use a self-describing
 * form, band count, type byte and values, handled by readPixel and writePixel, which accept only
 * 8- and 16-bit integer samples. read fills members as each part arrives, so a failure partway
 * leaves earlier parts set.
 */
#include "rz3/container/RZ3ImageProperties.h"

#include <bit>
#include <new>

#include "foundation/base/VXUtilException.h"
#include "rz3/container/RZ3CodeMaps.h"
#include "rz3/container/RZ3Status.h"
#include "rz3/container/RZ3StreamIO.h"

namespace Vantrel {

namespace {
// The bit pattern is kept as is, so NaN and infinities round-trip.
bool readDouble(VXIOStreamInf& s, double& v) {
  uint64_t bits;
  if (!RZ3StreamIO::readU64(s, bits)) return false;
  v = std::bit_cast<double>(bits);
  return true;
}

// One pixel: band count, sample type (5 uint8, 6 sint8, 7 uint16, 8
// sint16), one value per band. Another sample type cannot be read: its value
// width is unknown, so everything after it would be parsed from the wrong
// bytes; that is refused with 2005.
VXStatus readPixel(VXIOStreamInf& s, uint32_t colorCode, std::unique_ptr<VXIPixel>& out) {
  uint16_t bands = 0;
  uint8_t type = 0;
  if (!RZ3StreamIO::readU16(s, bands) || !RZ3StreamIO::readU8(s, type)) return RZ3_ERR_READ;
  if (type < 5 || type > 8) return RZ3_ERR_MALFORMED;
  // Types 5 and 6 take one byte per band, 7 and 8 two.
  const int width = (type <= 6) ? 1 : 2;
  const int64_t left = RZ3StreamIO::remaining(s);
  // The band count is checked against the bytes left before the pixel is allocated; a negative
  // remaining size is refused too.
  if (left < 0 || static_cast<int64_t>(bands) * width > left) return RZ3_ERR_READ;
  std::unique_ptr<VXIPixel> px;
  try {
    // The colour space comes from the block's colorCode, not from the pixel bytes.
    px.reset(new VXIPixel(static_cast<VXIColorSpace>(RZ3CodeMaps::colorSpaceFromCode(colorCode)), bands,
                          static_cast<VXIDataType>(RZ3CodeMaps::dataTypeFromSampleType(type)), nullptr));
  } catch (const VXUtilException&) {
    return RZ3_ERR_CREATE;
  } catch (const std::bad_alloc&) {
    return RZ3_ERR_CREATE;
  }
  for (uint16_t b = 0; b < bands; ++b) {
    uint64_t v;
    if (!RZ3StreamIO::readUN(s, width, v)) return RZ3_ERR_READ;
    // Every stored band is read to keep the stream aligned, but only bands the pixel actually has
    // are set.
    if (b < px->getNumBands()) {
      if (width == 1)
        px->getSample(b)->setValueUint8(static_cast<uint8_t>(v));
      else
        px->getSample(b)->setValueUint16(static_cast<uint16_t>(v));
    }
  }
  out = std::move(px);
  return VX_OK;
}

bool writePixel(VXIOStreamInf& s, const VXIPixel& px) {
  // The first band's data type stands for all bands; a pixel with no bands is written as type 5
  // with count 0.
  const VXIDataType dt = px.getNumBands() > 0 ? px.getSample(0)->getDataType() : VXI_DT_UINT8;
  uint8_t type = dt == VXI_DT_UINT8    ? 5
                 : dt == VXI_DT_SINT8  ? 6
                 : dt == VXI_DT_UINT16 ? 7
                 : dt == VXI_DT_SINT16 ? 8
                                       : 0;
  // Any other data type has no encoding here, so write reports RZ3_ERR_WRITE.
  if (type == 0) return false;
  if (!RZ3StreamIO::writeU16(s, px.getNumBands()) || !RZ3StreamIO::writeU8(s, type)) return false;
  for (uint16_t b = 0; b < px.getNumBands(); ++b) {
    const VXISample* smp = px.getSample(b);
    bool ok = type <= 6 ? RZ3StreamIO::writeU8(s, smp->getValueUint8())
                        : RZ3StreamIO::writeU16(s, smp->getValueUint16());
    if (!ok) return false;
  }
  return true;
}
}  // namespace

VXStatus RZ3ImageProperties::read(VXIOStreamInf& s, uint32_t colorCode) {
  uint8_t flags = 0;
  if (!RZ3StreamIO::readU8(s, flags)) return RZ3_ERR_READ;
  // Only the four known bits may be set.
  if (flags > 15) return RZ3_ERR_MALFORMED;
  if (flags & kHasGeo) {
    if (!readDouble(s, upperLeftX) || !readDouble(s, upperLeftY) || !readDouble(s, geoValue3) ||
        !readDouble(s, geoValue4) || !readDouble(s, xResolution) || !readDouble(s, yResolution))
      return RZ3_ERR_READ;
    hasGeo = true;
  }
  if (flags & kHasExtra) {
    if (!RZ3StreamIO::readU32(s, extraValue)) return RZ3_ERR_READ;
    hasExtraValue = true;
  }
  if (flags & kHasNoData) {
    VXStatus st = readPixel(s, colorCode, noDataPixel);
    if (st != VX_OK) return st;
  }
  if (flags & kHasBackground) {
    VXStatus st = readPixel(s, colorCode, backgroundPixel);
    if (st != VX_OK) return st;
  }
  return VX_OK;
}

VXStatus RZ3ImageProperties::write(VXIOStreamInf& s) const {
  // The flag byte is rebuilt from the members, so a pixel is written whenever its pointer is set.
  uint8_t flags =
      static_cast<uint8_t>((hasGeo ? kHasGeo : 0) | (hasExtraValue ? kHasExtra : 0) |
                           (noDataPixel ? kHasNoData : 0) | (backgroundPixel ? kHasBackground : 0));
  if (!RZ3StreamIO::writeU8(s, flags)) return RZ3_ERR_WRITE;
  if (hasGeo) {
    for (double v : {upperLeftX, upperLeftY, geoValue3, geoValue4, xResolution, yResolution})
      if (!RZ3StreamIO::writeU64(s, std::bit_cast<uint64_t>(v))) return RZ3_ERR_WRITE;
  }
  if (hasExtraValue && !RZ3StreamIO::writeU32(s, extraValue)) return RZ3_ERR_WRITE;
  if (noDataPixel && !writePixel(s, *noDataPixel)) return RZ3_ERR_WRITE;
  if (backgroundPixel && !writePixel(s, *backgroundPixel)) return RZ3_ERR_WRITE;
  return VX_OK;
}

}  // namespace Vantrel
