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

// A dynamic range filter to bytes over the image's own range at the head of
// the chain.
VXStatus mapToBytes(VXICountedRef<VXIImageStage>& chain) {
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
    if (masked == Masked::NoDataOrZero) return mask->initialize(chain.get(), nullptr);
    const VXIPixel white = VXIAlphaMaskFilter::whiteBackground(*props);
    return mask->initialize(chain.get(), &white);
  });
  if (s != VX_OK) return s;
  chain.assign(mask.get());
  return VX_OK;
}

bool VXIExportSamples::hasNarrowBytes(const VXIPixel& pixel) {
  for (uint16_t b = 0; b < pixel.getNumBands(); ++b) {
    const VXISample* s = pixel.getSample(b);
    if (s->getDataType() == VXI_DT_UINT8 && s->getPrecision() > 0 && s->getPrecision() < kByteBits)
      return true;
  }
  return false;
}

VXStatus VXIExportSamples::widenNarrowBytes(VXICountedRef<VXIImageStage>& chain) {
  if (!chain) return VX_ERR_NULL_ARG;
  const VXIPixel* props = chain->getPixelProps();
  if (props == nullptr) return VX_ERR_NOT_INITIALIZED;
  if (!hasNarrowBytes(*props)) return VX_OK;
  return mapToBytes(chain);
}

bool VXIExportSamples::hasNarrowWords(const VXIPixel& pixel) {
  for (uint16_t b = 0; b < pixel.getNumBands(); ++b) {
    const VXISample* s = pixel.getSample(b);
    if (s->getDataType() == VXI_DT_UINT16 && s->getPrecision() > 0 && s->getPrecision() < kWordBits)
      return true;
  }
  return false;
}

VXStatus VXIExportSamples::narrowWordsToBytes(VXICountedRef<VXIImageStage>& chain) {
  if (!chain) return VX_ERR_NULL_ARG;
  const VXIPixel* props = chain->getPixelProps();
  if (props == nullptr) return VX_ERR_NOT_INITIALIZED;
  if (!hasNarrowWords(*props)) return VX_OK;
  return mapToBytes(chain);
}

VXStatus VXIExportSamples::cmykToBytes(VXICountedRef<VXIImageStage>& chain) {
  if (!chain) return VX_ERR_NULL_ARG;
  const VXIPixel* props = chain->getPixelProps();
  if (props == nullptr) return VX_ERR_NOT_INITIALIZED;
  if (props->getColorSpaceWithoutAlpha() != VXI_CS_CMYK) return VX_OK;
  switch (props->getDataType()) {
    case VXI_DT_UINT8:
      if (!hasNarrowBytes(*props)) return VX_OK;
      break;
    // The types the dynamic range filter maps.
    case VXI_DT_SINT8:
    case VXI_DT_UINT16:
    case VXI_DT_SINT16:
    case VXI_DT_FLOAT32:
      break;
    default:
      return VX_OK;
  }
  return mapToBytes(chain);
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
