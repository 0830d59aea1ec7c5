/*
 * Drops the alpha band of a source image and masks the other bands by it. initialize decides
 * whether the source carries alpha, fixes the threshold from the source data type, and publishes a
 * pixel one band narrower, with background, no-data and dynamic range cut to the same bands.
 * decodeBegin asks the source for the requested bands plus its last band. decodeStrip reads each
 * strip into a temporary buffer, then copies every colour sample through, or replaces it by the
 * substitute where alpha is below the threshold. Over a source without alpha, the begin and strip
 * reads go to the base filter.
 */
#include "filters/VXIAlphaMaskFilter.h"

#include <cstring>
#include <new>
#include <vector>

#include "filters/VXIFilterSupport.h"
#include "foundation/model/VXIImageUtils.h"
#include "foundation/model/VXISceneBuffer.h"

namespace Vantrel {

namespace {

// Alpha at or above this passes; integer thresholds are truncated toward zero
// before comparing (uint8 127.5: alpha 127 passes, 126 is masked).
double thresholdFor(VXIDataType type) {
  switch (type) {
    case VXI_DT_UINT8:
      return 127.5;
    case VXI_DT_UINT16:
      return 32767.5;
    case VXI_DT_UINT32:
      return 2147483647.5;
    case VXI_DT_FLOAT32:
    case VXI_DT_FLOAT64:
      return 0.5;
    // For signed alpha only negative values are masked; 0 and above pass.
    case VXI_DT_SINT8:
    case VXI_DT_SINT16:
    case VXI_DT_SINT32:
      return 0.0;
    default:
      return 1.0;
  }
}

// The first n samples of a pixel, or null for none.
std::unique_ptr<VXIPixel> firstBands(const VXIPixel* pixel, uint16_t n) {
  if (pixel == nullptr) return nullptr;
  return std::make_unique<VXIPixel>(*pixel, nullptr, n);
}

template <typename T>
void maskBand(const uint8_t* src, const uint8_t* alpha, int32_t tempCols, uint8_t* dst,
              std::ptrdiff_t dstStride, int32_t cols, int32_t rows, double threshold,
              const void* substitute) {
  // Without a substitute, a masked sample becomes T{}, that is zero.
  T sub{};
  if (substitute != nullptr) std::memcpy(&sub, substitute, sizeof(T));
  // The threshold in the band's own type: truncated for integers, rounded to
  // float for float32.
  const T limit = static_cast<T>(threshold);
  for (int32_t r = 0; r < rows; ++r) {
    // Rows of the temporary buffer are packed, tempCols samples each, while the destination stride
    // is in bytes and can cover more columns than cols.
    const T* s = reinterpret_cast<const T*>(src) + std::ptrdiff_t{r} * tempCols;
    const T* a = reinterpret_cast<const T*>(alpha) + std::ptrdiff_t{r} * tempCols;
    T* d = reinterpret_cast<T*>(dst + r * dstStride);
    for (int32_t i = 0; i < cols; ++i) d[i] = a[i] < limit ? sub : s[i];
  }
}

}  // namespace

VXIAlphaMaskFilter* VXIAlphaMaskFilter::create() { return new (std::nothrow) VXIAlphaMaskFilter; }

VXStatus VXIAlphaMaskFilter::initialize(VXIImageStage* source, const VXIPixel* backgroundPixel) {
  if (source == nullptr) return VX_ERR_NULL_ARG;
  return VXIFilterSupport::guarded([&]() -> VXStatus {
    const VXIPixel* props = source->getPixelProps();
    if (props == nullptr) return VX_ERR_NOT_INITIALIZED;
    // The threshold follows the source type even when the source turns out to have no alpha; it is
    // then unused, because decodeStrip returns before masking.
    m_threshold = thresholdFor(props->getDataType());
    if (VXStatus s = init(source); s != VX_OK) return s;
    // Alpha is assumed to be the last band whenever the colour space carries the alpha flag.
    m_active = (props->getColorSpace() & VXI_CS_ALPHA_MASK) != 0 && props->getNumBands() > 0;
    // Example: RGBA with 4 bands gives n = 3, while an inactive source keeps all its bands.
    const uint16_t n = static_cast<uint16_t>(props->getNumBands() - (m_active ? 1 : 0));
    if (VXStatus s = setPixelProps(VXIPixel(*props, nullptr, n)); s != VX_OK) return s;
    // A given pixel overrides both background and no-data; either way only its first n samples are
    // kept, so a pixel that still has alpha sheds it.
    auto bg = firstBands(backgroundPixel != nullptr ? backgroundPixel : source->getBackgroundPixel(), n);
    if (VXStatus s = VXIOverrideBackgroundPixelData::setBackgroundPixel(bg.get()); s != VX_OK) return s;
    auto nd = firstBands(backgroundPixel != nullptr ? backgroundPixel : source->getNoDataPixel(), n);
    if (VXStatus s = VXIOverrideBackgroundPixelData::setNoDataPixel(nd.get()); s != VX_OK) return s;
    const VXIPixel* dynMin = source->getMinDynamicRange();
    const VXIPixel* dynMax = source->getMaxDynamicRange();
    // The range is copied only when the source gives both ends.
    if (dynMin != nullptr && dynMax != nullptr) {
      return VXIOverridePixelPropsData::setDynamicRange(VXIPixel(*dynMin, nullptr, n),
                                                        VXIPixel(*dynMax, nullptr, n));
    }
    return VX_OK;
  });
}

namespace {

// Colour spaces whose samples are ink: 0 is paper white.
bool isSubtractive(const VXIPixel& pixel) {
  const VXIColorSpace cs = pixel.getColorSpaceWithoutAlpha();
  return cs == VXI_CS_CMY || cs == VXI_CS_CMYK;
}

// The colour samples of source (every band but the alpha), each at its
// type's most or least.
VXIPixel colourSamples(const VXIPixel& source, bool most) {
  const uint16_t n = source.getNumBands();
  // Only an alpha band, the last, is dropped; a pixel without alpha keeps all n samples.
  VXIPixel p(source, nullptr, static_cast<uint16_t>(n > 0 && source.hasAlpha() ? n - 1 : n));
  if (most)
    p.setSamplesToMax();
  else
    p.setSamplesToMin();
  return p;
}

}  // namespace

VXIPixel VXIAlphaMaskFilter::whiteBackground(const VXIPixel& source) {
  return colourSamples(source, !isSubtractive(source));
}

VXIPixel VXIAlphaMaskFilter::blackBackground(const VXIPixel& source) {
  return colourSamples(source, isSubtractive(source));
}

VXStatus VXIAlphaMaskFilter::setMaskedPixel(const VXIPixel& pixel) {
  return VXIFilterSupport::guarded([&]() -> VXStatus {
    // The pixel is copied, and each call replaces the one set before.
    m_maskedPixel = std::make_unique<VXIPixel>(pixel);
    return VX_OK;
  });
}

uint32_t VXIAlphaMaskFilter::getModifications(const VXIScene& scene) const {
  const VXIImageStage* source = getPreviousStage();
  // Without a previous stage the source flags default to 1.
  const uint32_t flags = source != nullptr ? source->getModifications(scene) : 1u;
  return flags | (m_active ? (VXI_MOD_MASKED | VXI_MOD_INTERPRETED_ALPHA) : 0u);
}

VXStatus VXIAlphaMaskFilter::decodeBegin(const VXIPixel& pixel, const VXIScene& scene) {
  if (!m_active) return VXIImageFilter::decodeBegin(pixel, scene);
  return VXIFilterSupport::guarded([&]() -> VXStatus {
    const VXIPixel& props = requireObject(getPreviousStage()->getPixelProps());
    std::vector<uint16_t> list = VXIFilterSupport::bandIndexes(pixel);
    // Appended after the requested bands, the source's alpha becomes the last band of the read
    // pixel, which decodeStrip takes as its alpha band.
    list.push_back(static_cast<uint16_t>(props.getNumBands() - 1));
    m_readPixel.reset();
    m_readPixel = VXIFilterSupport::selectBands(props, list);
    return getPreviousStage()->readBegin(*m_readPixel, scene);
  });
}

VXStatus VXIAlphaMaskFilter::decodeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) {
  if (!m_active) return VXIImageFilter::decodeStrip(buffer, stripScene);
  // decodeBegin must have run while active, or there is no read pixel to size the temporary
  // buffer.
  if (!m_readPixel) return VX_ERR_NOT_INITIALIZED;
  return VXIFilterSupport::guarded([&]() -> VXStatus {
    const int32_t w = stripScene.getNumCols();
    const int32_t h = stripScene.getNumRows();
    VXISceneBuffer temp(*m_readPixel, w, h);
    if (VXStatus s = getPreviousStage()->readStrip(temp, stripScene); s != VX_OK) return s;
    const int alphaBand = temp.getNumBands() - 1;
    const auto* alpha = static_cast<const uint8_t*>(temp.getBandData(alphaBand));
    // A pixel set with setMaskedPixel takes precedence over the no-data pixel; both are indexed by
    // output band.
    const VXIPixel* noData = m_maskedPixel ? m_maskedPixel.get() : getNoDataPixel();
    // Only the overlap of the strip and the destination buffer is written.
    const int32_t cols = std::min(w, buffer.getNumCols());
    const int32_t rows = std::min(h, buffer.getNumRows());
    for (int k = 0; k < buffer.getNumBands() && k < alphaBand; ++k) {
      const VXISample* sample = temp.getPixelProps().getSample(k);
      // The alpha band is read with the masked band's type; a band of another
      // type would read past the alpha samples, so such a source is refused.
      if (sample->getDataType() != temp.getPixelProps().getSample(alphaBand)->getDataType()) {
        return VX_ERR_COLOR_DATA_TYPE;
      }
      const void* sub = nullptr;
      const int b = buffer.getBandIndex(k);
      // The substitute comes from the output band this buffer band stands for, not from k: a read
      // of output band 2 alone uses sample 2. A missing or shorter pixel leaves sub null, so zero
      // is written.
      if (noData != nullptr && b < noData->getNumBands()) sub = noData->getSample(b)->getValueAddr();
      const auto* src = static_cast<const uint8_t*>(temp.getBandData(k));
      auto* dst = static_cast<uint8_t*>(buffer.getBandData(k));
      // Destination rows span the buffer's total columns, converted to bytes.
      const std::ptrdiff_t stride = std::ptrdiff_t{buffer.getTotalNumCols()} * sample->getBytesPerSample();
      // Dispatches to maskBand for the band's sample type; a type without a case is refused.
      const VXStatus st = VXIImageUtils::withSampleType(
          sample->getDataType(),
          [&](auto t) {
            maskBand<decltype(t)>(src, alpha, w, dst, stride, cols, rows, m_threshold, sub);
            return VX_OK;
          },
          [] { return VX_ERR_COLOR_DATA_TYPE; });
      if (st != VX_OK) return st;
    }
    return VX_OK;
  });
}

}  // namespace Vantrel
