#include "filters/VXIExportSamples.h"

#include "filters/VXIAlphaMaskFilter.h"
#include "filters/VXIColorTransformer.h"
#include "filters/VXIDynamicRangeFilter.h"
#include "filters/VXIFilterSupport.h"
#include "foundation/model/VXIPixelCodes.h"

namespace Vantrel {

namespace {

constexpr int32_t kByteBits = 8;
constexpr int32_t kWordBits = 16;

// Whether some sample of the type uses fewer of its bits than it has.
bool hasNarrow(const VXIPixel& pixel, VXIDataType type, int32_t bits) {
  for (uint16_t b = 0; b < pixel.getNumBands(); ++b) {
    const VXISample* s = pixel.getSample(b);
    if (s->getDataType() == type && s->getPrecision() > 0 && s->getPrecision() < bits) return true;
  }
  return false;
}

// A dynamic range filter to bytes over the image's own range at the head of
// the chain, where the chain's pixel needs it.
VXStatus mapToBytesWhere(VXICountedRef<VXIImageStage>& chain, bool (*needs)(const VXIPixel&)) {
  if (!chain) return VX_ERR_NULL_ARG;
  const VXIPixel* props = chain->getPixelProps();
  if (props == nullptr) return VX_ERR_NOT_INITIALIZED;
  if (!needs(*props)) return VX_OK;
  auto range = VXICountedRef<VXIDynamicRangeFilter>::adopting(VXIDynamicRangeFilter::create());
  if (!range) return VX_ERR_NO_MEMORY;
  if (VXStatus s = range->initialize(chain.get(), nullptr, nullptr, VXI_DT_UINT8); s != VX_OK) return s;
  chain.assign(range.get());
  return VX_OK;
}

}  // namespace

VXStatus VXIExportSamples::maskOpacity(VXICountedRef<VXIImageStage>& chain, Masked masked) {
  if (!chain) return VX_ERR_NULL_ARG;
  // A stage without a pixel layout has no opacity to mask; the steps after
  // this one refuse it.
  const VXIPixel* props = chain->getPixelProps();
  if (props == nullptr || !props->hasAlpha()) return VX_OK;
  auto mask = VXICountedRef<VXIAlphaMaskFilter>::adopting(VXIAlphaMaskFilter::create());
  if (!mask) return VX_ERR_NO_MEMORY;
  const VXStatus s = VXIFilterSupport::guarded([&]() -> VXStatus {
    if (masked == Masked::White) {
      const VXIPixel white = VXIAlphaMaskFilter::whiteBackground(*props);
      return mask->initialize(chain.get(), &white);
    }
    if (VXStatus st = mask->initialize(chain.get(), nullptr); st != VX_OK) return st;
    // Without a no-data value, black: 0 in additive colours, but every ink
    // at its most in CMYK, whose 0 is white once converted.
    if (chain->getNoDataPixel() != nullptr) return VX_OK;
    return mask->setMaskedPixel(VXIAlphaMaskFilter::blackBackground(*props));
  });
  if (s != VX_OK) return s;
  chain.assign(mask.get());
  return VX_OK;
}

bool VXIExportSamples::hasNarrowBytes(const VXIPixel& pixel) {
  return hasNarrow(pixel, VXI_DT_UINT8, kByteBits);
}

bool VXIExportSamples::hasNarrowWords(const VXIPixel& pixel) {
  return hasNarrow(pixel, VXI_DT_UINT16, kWordBits);
}

bool VXIExportSamples::hasSignedIntegers(const VXIPixel& pixel) {
  for (uint16_t b = 0; b < pixel.getNumBands(); ++b) {
    const VXIDataType t = pixel.getSample(b)->getDataType();
    if (t == VXI_DT_SINT8 || t == VXI_DT_SINT16) return true;
  }
  return false;
}

VXStatus VXIExportSamples::offsetSigned(VXICountedRef<VXIImageStage>& chain) {
  if (!chain) return VX_ERR_NULL_ARG;
  const VXIPixel* props = chain->getPixelProps();
  if (props == nullptr) return VX_ERR_NOT_INITIALIZED;
  if (!hasSignedIntegers(*props)) return VX_OK;
  const VXIDataType type = props->getDataType();
  if (type != VXI_DT_SINT8 && type != VXI_DT_SINT16) return VX_ERR_RANGE_DATA_TYPE;
  const uint16_t n = props->getNumBands();
  return VXIFilterSupport::guarded([&]() -> VXStatus {
    // Each band's precision range, signed and unsigned: the filter maps
    // one onto the other by adding 2^(p-1), exactly (a slope of 1).
    VXIPixel sMin(*props), sMax(*props);
    VXIPixel dMin(props->getColorSpace(), n, type == VXI_DT_SINT8 ? VXI_DT_UINT8 : VXI_DT_UINT16, nullptr);
    for (uint16_t b = 0; b < n; ++b) dMin.getSample(b)->setPrecision(props->getSample(b)->getPrecision());
    VXIPixel dMax(dMin);
    sMin.setSamplesToPrecisionMin();
    sMax.setSamplesToPrecisionMax();
    dMin.setSamplesToPrecisionMin();
    dMax.setSamplesToPrecisionMax();
    auto range = VXICountedRef<VXIDynamicRangeFilter>::adopting(VXIDynamicRangeFilter::create());
    if (!range) return VX_ERR_NO_MEMORY;
    if (VXStatus s = range->setRanges(chain.get(), &sMin, &sMax, dMin, dMax); s != VX_OK) return s;
    chain.assign(range.get());
    return VX_OK;
  });
}

VXStatus VXIExportSamples::widenNarrowBytes(VXICountedRef<VXIImageStage>& chain) {
  return mapToBytesWhere(chain, hasNarrowBytes);
}

VXStatus VXIExportSamples::narrowWordsToBytes(VXICountedRef<VXIImageStage>& chain) {
  return mapToBytesWhere(chain, hasNarrowWords);
}

VXStatus VXIExportSamples::cmykToBytes(VXICountedRef<VXIImageStage>& chain) {
  return mapToBytesWhere(chain, [](const VXIPixel& p) {
    return p.getColorSpaceWithoutAlpha() == VXI_CS_CMYK &&
           (p.getDataType() != VXI_DT_UINT8 || hasNarrowBytes(p));
  });
}

VXStatus VXIExportSamples::cmykToRgb(VXICountedRef<VXIImageStage>& chain) {
  if (!chain) return VX_ERR_NULL_ARG;
  const VXIPixel* props = chain->getPixelProps();
  if (props == nullptr) return VX_ERR_NOT_INITIALIZED;
  if (props->getColorSpaceWithoutAlpha() != VXI_CS_CMYK) return VX_OK;
  if (VXStatus s = cmykToBytes(chain); s != VX_OK) return s;
  props = chain->getPixelProps();
  if (props == nullptr) return VX_ERR_NOT_INITIALIZED;
  const VXIColorSpace alpha = props->getColorSpace() & VXI_CS_ALPHA_MASK;
  // The screen pixel's type: the display converts only what arrives in it.
  const VXIPixel rgb(VXI_CS_RGB | alpha, uint16_t(props->getNumBands() - 1), VXI_DT_UINT8, nullptr);
  if (!VXIColorTransformer::canTransform(*props, rgb)) return VX_OK;
  auto transformer = VXICountedRef<VXIColorTransformer>::adopting(VXIColorTransformer::create());
  if (!transformer) return VX_ERR_NO_MEMORY;
  if (VXStatus s = transformer->initialize(chain.get(), rgb); s != VX_OK) return s;
  chain.assign(transformer.get());
  return VX_OK;
}

}  // namespace Vantrel
