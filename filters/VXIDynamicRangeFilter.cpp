/*
 * Implements a filter that maps each band linearly from a source range onto a destination range,
 * optionally changing the sample type. setRanges, reached directly or through initialize, stores
 * the four range pixels and replaces empty source ranges with the type's full range. It then
 * remaps the dynamic range, background and no-data pixels and derives modification flags. remap
 * walks the bands of a buffer, chooses source and destination types at run time and hands a
 * BandMap to a typed loop. Integer sources may map through a lookup table, which remapBuffer keeps
 * per band across strips; with no flags set, reads pass straight through.
 */
#include "filters/VXIDynamicRangeFilter.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include "filters/VXIFilterSupport.h"
#include "foundation/model/VXIImageUtils.h"
#include "foundation/model/VXISceneBuffer.h"

namespace Vantrel {

namespace {

// Source types the mapping accepts; setRanges refuses the rest with VX_ERR_COLOR_DATA_TYPE.
bool isSupportedType(VXIDataType t) {
  return t == VXI_DT_UINT8 || t == VXI_DT_SINT8 || t == VXI_DT_UINT16 || t == VXI_DT_SINT16 ||
         t == VXI_DT_FLOAT32;
}

// Sources of at most 16 bits with at least this many samples in a band are
// mapped through a table of every possible value; the table holds exactly what
// the arithmetic gives, so it changes no result.
constexpr int64_t kTableThreshold16 = 16384;

// Linear map v → v·k + c, clamped to the destination range, with k and c chosen so that sMin goes
// to dMin and sMax to dMax.
template <typename S, typename D>
struct BandMap {
  // Integer destinations: single precision as the arithmetic is fixed, the
  // rounding addition in double. The clamp happens in double before any
  // conversion, so NaN (mapped to the minimum) and values far outside the
  // range never reach an undefined float-to-integer conversion; results
  // inside the range are those of the 32-bit integer round trip.
  float fk = 0.0f;
  float fc = 0.0f;
  double dMin = 0.0;
  double dMax = 0.0;
  // Float destinations: double precision.
  double k = 0.0;
  double c = 0.0;

  // Example, uint8 source 0..255 to uint16 destination 0..65535: fk = 257 and fc = 0, so 10 maps
  // to 2570.
  BandMap(double sMin, double sMax, double dMinIn, double dMaxIn) {
    if constexpr (std::is_integral_v<D>) {
      const float fsMin = static_cast<float>(sMin);
      const float fsMax = static_cast<float>(sMax);
      const float fdMin = static_cast<float>(dMinIn);
      const float fdMax = static_cast<float>(dMaxIn);
      // On the setRanges path sMax > sMin in every band, so the divisor is positive.
      fk = (fdMax - fdMin) / (fsMax - fsMin);
      fc = fdMin - fk * fsMin;
      dMin = fdMin;
      dMax = fdMax;
    } else {
      k = (dMaxIn - dMinIn) / (sMax - sMin);
      c = dMinIn - k * sMin;
      dMin = dMinIn;
      dMax = dMaxIn;
    }
  }

  D operator()(S v) const {
    if constexpr (std::is_integral_v<D>) {
      const float u = static_cast<float>(v) * fk + fc;
      // Example: u = 2.5 gives floor(3.0) = 3; u = -0.4 gives 0.
      double r = std::floor(static_cast<double>(u) + 0.5);
      // The negated test also sends NaN to dMin.
      if (!(r >= dMin)) {
        r = dMin;
      } else if (r > dMax) {
        r = dMax;
      }
      return static_cast<D>(static_cast<int32_t>(r));
    } else {
      // Float results are clamped, but NaN passes through because both comparisons are false for
      // it.
      double u = static_cast<double>(v) * k + c;
      if (u < dMin) {
        u = dMin;
      } else if (u > dMax) {
        u = dMax;
      }
      return static_cast<D>(u);
    }
  }
};

// Maps rows × cols samples of one band between two byte buffers with their own row strides in
// bytes.
template <typename S, typename D>
void mapBand(const uint8_t* src, std::ptrdiff_t srcStride, uint8_t* dst, std::ptrdiff_t dstStride,
             int32_t cols, int32_t rows, const BandMap<S, D>& map, std::shared_ptr<void>* cache) {
  if constexpr (std::is_integral_v<S>) {
    constexpr int64_t kValues = int64_t{1} << (8 * sizeof(S));
    // A table is used when a cache slot is given, for 8-bit sources, or for 16-bit bands of at
    // least kTableThreshold16 samples. A 128 × 128 uint16 strip (16384 samples) qualifies; 128 ×
    // 127 does not.
    if (cache != nullptr || sizeof(S) == 1 || int64_t{cols} * rows >= kTableThreshold16) {
      std::shared_ptr<void> local;
      std::shared_ptr<void>& store = cache != nullptr ? *cache : local;
      if (!store) {
        // One entry per source value: 256 for 8-bit types, 65536 for 16-bit ones. If the
        // allocation fails, store stays empty and the direct loop below runs instead.
        std::shared_ptr<D[]> table(new (std::nothrow) D[kValues]);
        if (table) {
          for (int64_t i = 0; i < kValues; ++i) {
            // Entry i holds the result for i + min(S); for int8_t, entry 0 is the result for −128.
            table[static_cast<std::size_t>(i)] =
                map(static_cast<S>(i + static_cast<int64_t>(std::numeric_limits<S>::min())));
          }
          // The aliasing constructor keeps the array alive through a shared_ptr<void> that points
          // at its first element.
          store = std::static_pointer_cast<void>(std::shared_ptr<D>(table, table.get()));
        }
      }
      if (store) {
        const D* table = static_cast<const D*>(store.get());
        // bias turns a sample into its table index: 32768 for int16_t, so −32768 → 0, and 0 for
        // unsigned types.
        const int64_t bias = -static_cast<int64_t>(std::numeric_limits<S>::min());
        for (int32_t r = 0; r < rows; ++r) {
          const S* s = reinterpret_cast<const S*>(src + r * srcStride);
          D* d = reinterpret_cast<D*>(dst + r * dstStride);
          for (int32_t i = 0; i < cols; ++i) d[i] = table[static_cast<std::size_t>(s[i] + bias)];
        }
        return;
      }
    }
  }
  // Float sources, and integer bands that use no table, map each sample directly.
  for (int32_t r = 0; r < rows; ++r) {
    const S* s = reinterpret_cast<const S*>(src + r * srcStride);
    D* d = reinterpret_cast<D*>(dst + r * dstStride);
    for (int32_t i = 0; i < cols; ++i) d[i] = map(s[i]);
  }
}

// Chooses the destination type at run time for a fixed source type S; an unknown destination type
// returns VX_ERR_RANGE_DATA_TYPE.
template <typename S>
VXStatus mapBandTo(VXIDataType dstType, const uint8_t* src, std::ptrdiff_t srcStride, uint8_t* dst,
                   std::ptrdiff_t dstStride, int32_t cols, int32_t rows, double sMin, double sMax,
                   double dMin, double dMax, std::shared_ptr<void>* cache) {
  switch (dstType) {
    case VXI_DT_UINT8:
      mapBand<S, uint8_t>(src, srcStride, dst, dstStride, cols, rows,
                          BandMap<S, uint8_t>(sMin, sMax, dMin, dMax), cache);
      return VX_OK;
    case VXI_DT_SINT8:
      mapBand<S, int8_t>(src, srcStride, dst, dstStride, cols, rows,
                         BandMap<S, int8_t>(sMin, sMax, dMin, dMax), cache);
      return VX_OK;
    case VXI_DT_UINT16:
      mapBand<S, uint16_t>(src, srcStride, dst, dstStride, cols, rows,
                           BandMap<S, uint16_t>(sMin, sMax, dMin, dMax), cache);
      return VX_OK;
    case VXI_DT_SINT16:
      mapBand<S, int16_t>(src, srcStride, dst, dstStride, cols, rows,
                          BandMap<S, int16_t>(sMin, sMax, dMin, dMax), cache);
      return VX_OK;
    case VXI_DT_FLOAT32:
      mapBand<S, float>(src, srcStride, dst, dstStride, cols, rows, BandMap<S, float>(sMin, sMax, dMin, dMax),
                        cache);
      return VX_OK;
    default:
      return VX_ERR_RANGE_DATA_TYPE;
  }
}

}  // namespace

// Returns null instead of throwing when memory runs out.
VXIDynamicRangeFilter* VXIDynamicRangeFilter::create() { return new (std::nothrow) VXIDynamicRangeFilter; }

// The destination range is the full range of destinationType, or of the source's own type when
// destinationType is 0. The colour space and band count stay the source's.
VXStatus VXIDynamicRangeFilter::initialize(VXIImageStage* source, const VXIPixel* sourceMin,
                                           const VXIPixel* sourceMax, VXIDataType destinationType) {
  if (source == nullptr) return VX_ERR_NULL_ARG;
  return VXIFilterSupport::guarded([&]() -> VXStatus {
    const VXIPixel* props = source->getPixelProps();
    if (props == nullptr) return VX_ERR_NOT_INITIALIZED;
    if (destinationType == 0) destinationType = props->getDataType();
    VXIPixel dMin(props->getColorSpace(), props->getNumBands(), destinationType, nullptr);
    VXIPixel dMax(dMin);
    dMin.setSamplesToMin();
    dMax.setSamplesToMax();
    return setRanges(source, sourceMin, sourceMax, dMin, dMax);
  });
}

VXStatus VXIDynamicRangeFilter::setRanges(VXIImageStage* source, const VXIPixel* sourceMin,
                                          const VXIPixel* sourceMax, const VXIPixel& destinationMin,
                                          const VXIPixel& destinationMax) {
  if (source == nullptr) return VX_ERR_NULL_ARG;
  return VXIFilterSupport::guarded([&]() -> VXStatus {
    // init runs only while no previous stage is set, so a later call does not run it again.
    if (getPreviousStage() == nullptr) {
      if (VXStatus s = init(source); s != VX_OK) return s;
    }
    const VXIPixel* props = source->getPixelProps();
    // Null ranges fall back to the source's dynamic range; if either is still missing, the set-up
    // fails.
    if (sourceMin == nullptr) sourceMin = source->getMinDynamicRange();
    if (sourceMax == nullptr) sourceMax = source->getMaxDynamicRange();
    if (props == nullptr || sourceMin == nullptr || sourceMax == nullptr) return VX_ERR_NOT_INITIALIZED;
    // The mapping reads sample b of each range pixel for band b: every range
    // pixel must have one sample per source band.
    const uint16_t n = props->getNumBands();
    if (sourceMin->getNumBands() != n || sourceMax->getNumBands() != n || destinationMin.getNumBands() != n ||
        destinationMax.getNumBands() != n) {
      return VX_ERR_PIXEL_BANDS;
    }
    // Checks up to here change no member, so a failure before this point keeps the previous
    // ranges.
    if (VXStatus s = destinationMin.checkCompatible(destinationMax, false); s != VX_OK) return s;
    // Cached tables were built for the old ranges and are dropped.
    m_tables.clear();
    m_sourceMin = *sourceMin;
    m_sourceMax = *sourceMax;
    m_destinationMin = destinationMin;
    m_destinationMax = destinationMax;

    // Destination ranges must be non-empty in every band; unlike source ranges, they have no
    // fallback.
    for (uint16_t i = 0; i < n; ++i) {
      if (!(m_destinationMax.getSample(i)->getValueAsDouble() >
            m_destinationMin.getSample(i)->getValueAsDouble())) {
        return VX_ERR_RANGE_NOT_FOUND;
      }
    }
    // An empty or reversed source range in any band maps from the whole range
    // of the source type, for all bands.
    for (uint16_t i = 0; i < n; ++i) {
      if (!(m_sourceMax.getSample(i)->getValueAsDouble() > m_sourceMin.getSample(i)->getValueAsDouble())) {
        // Example: one band with min 10 and max 10 makes every band map from the type's full
        // range, not just that band.
        m_sourceMin.setSamplesToMin();
        m_sourceMax.setSamplesToMax();
        break;
      }
    }
    if (!isSupportedType(props->getDataType())) return VX_ERR_COLOR_DATA_TYPE;

    // The destination minimum serves as the output pixel layout: its colour space, bands and
    // types.
    if (VXStatus s = setPixelProps(m_destinationMin); s != VX_OK) return s;
    const VXIPixel* srcDynMin = source->getMinDynamicRange();
    const VXIPixel* srcDynMax = source->getMaxDynamicRange();
    // The source's dynamic range is remapped like any pixel, so it describes the output samples.
    if (srcDynMin != nullptr && srcDynMax != nullptr) {
      VXIPixel mappedMin(m_destinationMin);
      VXIPixel mappedMax(m_destinationMin);
      if (VXStatus s =
              remapPixel(m_sourceMin, m_sourceMax, *srcDynMin, m_destinationMin, m_destinationMax, mappedMin);
          s != VX_OK) {
        return s;
      }
      if (VXStatus s =
              remapPixel(m_sourceMin, m_sourceMax, *srcDynMax, m_destinationMin, m_destinationMax, mappedMax);
          s != VX_OK) {
        return s;
      }
      if (VXStatus s = VXIOverridePixelPropsData::setDynamicRange(mappedMin, mappedMax); s != VX_OK) return s;
    }
    for (int which = 0; which < 2; ++which) {
      const VXIPixel* special = which == 0 ? source->getBackgroundPixel() : source->getNoDataPixel();
      if (special == nullptr) continue;
      // Special pixels need one sample per band, since remap reads them by band index.
      if (special->getNumBands() != n) return VX_ERR_PIXEL_BANDS;
      VXIPixel mapped(m_destinationMin);
      if (VXStatus s =
              remapPixel(m_sourceMin, m_sourceMax, *special, m_destinationMin, m_destinationMax, mapped);
          s != VX_OK) {
        return s;
      }
      const VXStatus s = which == 0 ? VXIOverrideBackgroundPixelData::setBackgroundPixel(&mapped)
                                    : VXIOverrideBackgroundPixelData::setNoDataPixel(&mapped);
      if (s != VX_OK) return s;
    }
    updateFlags();
    return VX_OK;
  });
}

// A changed type sets VXI_MOD_CHANGED_DATATYPE; a range end that moves by more than 1e-5 sets
// VXI_MOD_ALTERED_COLOR. Example: uint8 0..255 to uint8 0..255 sets no flag, so reads pass
// through.
void VXIDynamicRangeFilter::updateFlags() {
  m_flags = 0;
  for (uint16_t i = 0; i < m_destinationMax.getNumBands(); ++i) {
    const VXISample* sMax = m_sourceMax.getSample(i);
    const VXISample* dMax = m_destinationMax.getSample(i);
    if (sMax->getDataType() != dMax->getDataType()) m_flags |= VXI_MOD_CHANGED_DATATYPE;
    if (std::fabs(sMax->getValueAsDouble() - dMax->getValueAsDouble()) > 1e-5)
      m_flags |= VXI_MOD_ALTERED_COLOR;
    if (std::fabs(m_sourceMin.getSample(i)->getValueAsDouble() -
                  m_destinationMin.getSample(i)->getValueAsDouble()) > 1e-5) {
      m_flags |= VXI_MOD_ALTERED_COLOR;
    }
  }
}

// Maps each band present in both buffers. Range samples and cache slots are chosen by
// dst.getBandIndex(band), so a buffer that holds a subset of bands still uses its own bands'
// ranges.
VXStatus VXIDynamicRangeFilter::remap(VXISceneBuffer& dst, const VXISceneBuffer& src, const VXIPixel& sMin,
                                      const VXIPixel& sMax, const VXIPixel& dMin, const VXIPixel& dMax,
                                      std::vector<std::shared_ptr<void>>* tables) {
  const int32_t cols = dst.getNumCols();
  const int32_t rows = dst.getNumRows();
  for (int band = 0; band < dst.getNumBands() && band < src.getNumBands(); ++band) {
    const int b = dst.getBandIndex(band);
    if (b >= sMin.getNumBands() || b >= dMin.getNumBands()) return VX_ERR_PIXEL_BANDS;
    const double lo = sMin.getSample(b)->getValueAsDouble();
    const double hi = sMax.getSample(b)->getValueAsDouble();
    const double dLo = dMin.getSample(b)->getValueAsDouble();
    const double dHi = dMax.getSample(b)->getValueAsDouble();
    const VXISample* ss = src.getPixelProps().getSample(band);
    const VXISample* ds = dst.getPixelProps().getSample(band);
    const auto* s = static_cast<const uint8_t*>(src.getBandData(band));
    auto* d = static_cast<uint8_t*>(dst.getBandData(band));
    // Row stride in bytes: total columns, not window columns, times the sample size.
    const std::ptrdiff_t sStride = std::ptrdiff_t{src.getTotalNumCols()} * ss->getBytesPerSample();
    const std::ptrdiff_t dStride = std::ptrdiff_t{dst.getTotalNumCols()} * ds->getBytesPerSample();
    const VXIDataType dt = ds->getDataType();
    // The table of a band depends only on its range and types, which are
    // fixed between two set-ups: it is built once and kept.
    std::shared_ptr<void>* cache = nullptr;
    if (tables != nullptr) {
      // The cache grows to one slot per range band on first use.
      if (tables->size() < static_cast<std::size_t>(sMin.getNumBands())) tables->resize(sMin.getNumBands());
      cache = &(*tables)[static_cast<std::size_t>(b)];
    }
    VXStatus status = VX_OK;
    switch (ss->getDataType()) {
      case VXI_DT_UINT8:
        status = mapBandTo<uint8_t>(dt, s, sStride, d, dStride, cols, rows, lo, hi, dLo, dHi, cache);
        break;
      case VXI_DT_SINT8:
        status = mapBandTo<int8_t>(dt, s, sStride, d, dStride, cols, rows, lo, hi, dLo, dHi, cache);
        break;
      case VXI_DT_UINT16:
        status = mapBandTo<uint16_t>(dt, s, sStride, d, dStride, cols, rows, lo, hi, dLo, dHi, cache);
        break;
      case VXI_DT_SINT16:
        status = mapBandTo<int16_t>(dt, s, sStride, d, dStride, cols, rows, lo, hi, dLo, dHi, cache);
        break;
      case VXI_DT_FLOAT32:
        status = mapBandTo<float>(dt, s, sStride, d, dStride, cols, rows, lo, hi, dLo, dHi, cache);
        break;
      default:
        status = VX_ERR_RANGE_DATA_TYPE;
        break;
    }
    if (status != VX_OK) return status;
  }
  return VX_OK;
}

// Uses the stored ranges and the per-band table cache, which every strip of a read shares.
VXStatus VXIDynamicRangeFilter::remapBuffer(VXISceneBuffer& dst, const VXISceneBuffer& src) const {
  return remap(dst, src, m_sourceMin, m_sourceMax, m_destinationMin, m_destinationMax, &m_tables);
}

// Wraps the pixel and the result, one sample per band, as 1×1 buffers and remaps them.
VXStatus VXIDynamicRangeFilter::remapPixel(const VXIPixel& sourceMin, const VXIPixel& sourceMax,
                                           const VXIPixel& pixel, const VXIPixel& destinationMin,
                                           const VXIPixel& destinationMax, VXIPixel& result) {
  return VXIFilterSupport::guarded([&]() -> VXStatus {
    std::vector<void*> in(pixel.getNumBands());
    for (uint16_t i = 0; i < pixel.getNumBands(); ++i)
      in[i] = const_cast<void*>(pixel.getSample(i)->getValueAddr());
    std::vector<void*> out(result.getNumBands());
    for (uint16_t i = 0; i < result.getNumBands(); ++i) out[i] = result.getSample(i)->getValueAddr();
    const VXISceneBuffer src(pixel, 1, 1, in.data());
    VXISceneBuffer dst(result, 1, 1, out.data());
    // With no cache, an 8-bit source still builds a local table for its one sample, and a 16-bit
    // source maps directly.
    return remap(dst, src, sourceMin, sourceMax, destinationMin, destinationMax, nullptr);
  });
}

uint32_t VXIDynamicRangeFilter::getModifications(const VXIScene& scene) const {
  const VXIImageStage* source = getPreviousStage();
  return (source != nullptr ? source->getModifications(scene) : 0u) | m_flags;
}

// Scales the source's cost by the byte-size ratio when samples shrink. Example: cost 1000 with
// 2-byte source and 1-byte output gives 500; equal or larger outputs keep the cost.
int64_t VXIDynamicRangeFilter::getEncodingCost(const VXIScene& scene) const {
  const VXIImageStage* source = getPreviousStage();
  if (source == nullptr) return 0;
  const int64_t cost = source->getEncodingCost(scene);
  const VXIPixel* own = getPixelProps();
  const VXIPixel* theirs = source->getPixelProps();
  if (own == nullptr || theirs == nullptr) return cost;
  const int64_t b = own->getMaxBytesPerSample();
  const int64_t c = theirs->getMaxBytesPerSample();
  if (b < c && c > 0) {
    return static_cast<int64_t>(static_cast<uint64_t>(cost) * static_cast<uint64_t>(b) /
                                static_cast<uint64_t>(c));
  }
  return cost;
}

VXStatus VXIDynamicRangeFilter::decodeBegin(const VXIPixel& pixel, const VXIScene& scene) {
  // With no flags, nothing needs remapping and reading goes through the base filter.
  if (m_flags == 0) return VXIImageFilter::decodeBegin(pixel, scene);
  return VXIFilterSupport::guarded([&]() -> VXStatus {
    // The requested band indexes are kept, so decodeStrip reads the same bands from the source.
    m_bandIndexes = VXIFilterSupport::bandIndexes(pixel);
    m_reading = true;
    auto readPixel =
        VXIFilterSupport::selectBands(requireObject(getPreviousStage()->getPixelProps()), m_bandIndexes);
    return getPreviousStage()->readBegin(*readPixel, scene);
  });
}

VXStatus VXIDynamicRangeFilter::decodeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) {
  if (m_flags == 0) return VXIImageFilter::decodeStrip(buffer, stripScene);
  if (!m_reading) return VX_ERR_NOT_INITIALIZED;
  return VXIFilterSupport::guarded([&]() -> VXStatus {
    // Takes only as many requested bands as the strip holds, so temp matches the strip band for
    // band.
    std::vector<uint16_t> list(
        m_bandIndexes.begin(),
        m_bandIndexes.begin() + std::min<std::size_t>(m_bandIndexes.size(), buffer.getNumBands()));
    auto readPixel = VXIFilterSupport::selectBands(requireObject(getPreviousStage()->getPixelProps()), list);
    // The source fills a temporary buffer of its own types; remapBuffer then writes the strip's
    // types.
    VXISceneBuffer temp(*readPixel, stripScene.getNumCols(), stripScene.getNumRows());
    VXStatus status = getPreviousStage()->readStrip(temp, stripScene);
    if (status != VX_OK) return status;
    return remapBuffer(buffer, temp);
  });
}

VXStatus VXIDynamicRangeFilter::decodeEnd() {
  if (m_flags == 0) return VXIImageFilter::decodeEnd();
  // Clearing the read state makes decodeStrip refuse to run until the next decodeBegin.
  m_bandIndexes.clear();
  m_reading = false;
  return getPreviousStage()->readEnd();
}

}  // namespace Vantrel
