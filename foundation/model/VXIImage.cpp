/*
 * Derives image answers from the abstract getters. Colour space, data type and band count read the
 * pixel properties, and fall back to none, invalid and 0 while there are none. The raw size and
 * the default background pixel build on the same properties. The dynamic-range test counts a
 * missing range pixel as default.
 */
#include "foundation/model/VXIImage.h"

#include "foundation/base/VXUtilException.h"
#include "foundation/model/VXIPixel.h"

namespace Vantrel {

VXIColorSpace VXIImage::getColorSpace() const {
  const VXIPixel* p = getPixelProps();
  return p != nullptr ? p->getColorSpace() : VXI_CS_NONE;
}

VXIDataType VXIImage::getDataType() const {
  const VXIPixel* p = getPixelProps();
  return p != nullptr ? p->getDataType() : VXI_DT_INVALID;
}

uint16_t VXIImage::getNumBands() const {
  const VXIPixel* p = getPixelProps();
  return p != nullptr ? p->getNumBands() : 0;
}

uint64_t VXIImage::getRawImageSize() const {
  const VXIPixel* p = getPixelProps();
  const uint64_t bytes = p != nullptr ? static_cast<uint64_t>(p->getNumBytesWithoutAlpha()) : 0;
  // Each factor is widened to 64 bits before multiplying, so 70000 x 70000 x 4 bytes (19.6e9) does
  // not wrap in 32 bits.
  return uint64_t{getWidth()} * uint64_t{getHeight()} * bytes;
}

bool VXIImage::hasDefaultDynamicRange() const {
  const VXIPixel* lo = getMinDynamicRange();
  const VXIPixel* hi = getMaxDynamicRange();
  return (lo == nullptr || lo->isAtMin()) && (hi == nullptr || hi->isAtMax());
}

std::unique_ptr<VXIPixel> VXIImage::createBackgroundPixelOrDefault() const {
  try {
    if (const VXIPixel* bg = getBackgroundPixel()) return std::make_unique<VXIPixel>(*bg);
    const VXIPixel* props = getPixelProps();
    if (props == nullptr) return nullptr;
    auto pixel = std::make_unique<VXIPixel>(*props);
    // Compared without alpha, so a CMYK image with an alpha band also gets the paper (maximum)
    // value.
    const VXIColorSpace c = pixel->getColorSpaceWithoutAlpha();
    if (c == VXI_CS_CMYK || c == VXI_CS_CMY) {
      pixel->setSamplesToMax();
    } else {
      pixel->setSamplesToMin();
    }
    // The last band is taken as alpha. Setting it after the colour samples overrides the minimum
    // that the other branch wrote there.
    if (pixel->hasAlpha() && pixel->getNumBands() > 0) pixel->getSample(pixel->getNumBands() - 1)->setToMax();
    return pixel;
  } catch (const VXUtilException&) {
    return nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace Vantrel
