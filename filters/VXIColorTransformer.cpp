/*
 * Implements the colour-space conversion filter. pairOf maps the source and destination colour
 * spaces, with alpha masked off, to a supported pair. convertRows applies that pair's formula row
 * by row through two VXIBufferRowTable views; it is instantiated per sample type and per pair, so
 * the formula is chosen at compile time. transformBuffer checks the pair and types, converts the
 * colour bands, then copies the extra bands by position, and transformPixel wraps two pixels as
 * 1×1 buffers to reuse it. initialize chooses between pass-through and conversion and sets the
 * output properties; decodeBegin, decodeStrip and decodeEnd must run in that order for each read.
 */
#include "filters/VXIColorTransformer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>

#include "filters/VXIBufferRowTable.h"
#include "filters/VXIFilterSupport.h"
#include "foundation/model/VXISceneBuffer.h"

namespace Vantrel {

namespace {

// Conversion chosen for a pair of colour spaces; kNone marks an unsupported pair, which is
// rejected before any conversion.
enum class Pair {
  kNone,
  kSame,  // colour bands copied; only the alpha / extra bands differ
  kGrayToRgb,
  kRgbToGray,
  kRgbToYiq,
  kRgbToCmyk,
  kYiqToRgb,
  kCmykToRgb,
  kCmykToRgbk,
  kCmykToYiqk,
  kYiqkToCmyk,
};

// Removing the alpha bits lets a colour space with alpha compare equal to the same space without
// it in pairOf.
VXIColorSpace withoutAlpha(VXIColorSpace c) { return c & ~VXI_CS_ALPHA_MASK; }

// Colour bands of a colour space, without alpha (0xFF counts as 1).
int32_t baseBands(VXIColorSpace c) {
  // The colour band count sits in bits 8 to 15 of the colour-space value.
  const int32_t n = (c >> 8) & 0xFF;
  return n == 0xFF ? 1 : n;
}

// Only the alpha-free spaces are compared, so equal colour spaces give kSame even when alpha
// differs; band counts are checked by the callers.
Pair pairOf(VXIColorSpace source, VXIColorSpace destination) {
  const VXIColorSpace s = withoutAlpha(source);
  const VXIColorSpace d = withoutAlpha(destination);
  if (s == d) return Pair::kSame;
  if (s == VXI_CS_GRAY && d == VXI_CS_RGB) return Pair::kGrayToRgb;
  if (s == VXI_CS_RGB && d == VXI_CS_GRAY) return Pair::kRgbToGray;
  if (s == VXI_CS_RGB && d == VXI_CS_YIQ) return Pair::kRgbToYiq;
  if (s == VXI_CS_RGB && d == VXI_CS_CMYK) return Pair::kRgbToCmyk;
  if (s == VXI_CS_YIQ && d == VXI_CS_RGB) return Pair::kYiqToRgb;
  if (s == VXI_CS_CMYK && d == VXI_CS_RGB) return Pair::kCmykToRgb;
  if (s == VXI_CS_CMYK && d == VXI_CS_RGBK) return Pair::kCmykToRgbk;
  if (s == VXI_CS_CMYK && d == VXI_CS_YIQK) return Pair::kCmykToYiqk;
  if (s == VXI_CS_YIQK && d == VXI_CS_CMYK) return Pair::kYiqkToCmyk;
  return Pair::kNone;
}

// Single-precision coefficients; every product and sum below is evaluated in
// single precision in the order written.
constexpr float k0_3 = 0.3f, k0_6 = 0.6f, k0_1 = 0.1f, k0_28 = 0.28f, k0_32 = 0.32f, k0_21 = 0.21f,
                k0_53 = 0.53f, k0_15 = 0.15f, k0_05 = 0.05f, k0_14 = 0.14f, k0_16 = 0.16f, k0_105 = 0.105f,
                k0_265 = 0.265f, kRi = 0.94521606f, kRq = 0.63271606f, kGi = 0.28935185f, kGq = 0.60185188f,
                kBi = 1.099537f, kBq = 1.712963f, kHalf = 0.5f, kTwo = 2.0f;

// Per-type result conversion: integer types round and saturate, while the float specialisation
// passes values through.
template <typename T>
struct SampleTraits {
  // Largest sample value as a float, 255 for uint8_t and 65535 for uint16_t; the formulas use it
  // as full intensity m.
  static constexpr float kMax = static_cast<float>(std::numeric_limits<T>::max());
  // floor(x + 0.5) with the addition in double, saturated to [0, max]: values
  // the arithmetic pushes outside the type (negative I and Q, YIQ to RGB
  // overshoot) stop at the ends instead of wrapping.
  static T round(float x) {
    // floor(r) for r >= 1 is its truncation; below 1 the result is 0 and at
    // or above max + 1 it is max, so no floor call is needed per sample.
    const double r = static_cast<double>(x) + 0.5;
    // The negated test also sends NaN to 0. Example: x = -0.7 gives r = -0.2, so 0; x = 254.6
    // gives r = 255.1, which truncates to 255.
    if (!(r >= 1.0)) return T(0);
    // For uint8_t, x = 300 gives r = 300.5, which is at least 256, so the result is 255.
    if (r >= static_cast<double>(kMax) + 1.0) return std::numeric_limits<T>::max();
    // Here 1 <= r < max + 1, so the int32_t conversion is defined and the value fits T.
    return static_cast<T>(static_cast<int32_t>(r));
  }
  // For integer types this is identical to round.
  static T plain(float x) { return round(x); }
};

// Float samples are normalised: the maximum is 1.0 and results keep their
// fractions.
template <>
struct SampleTraits<float> {
  // Full intensity for normalised floats, so m - x in the CMYK formulas is 1 - x.
  static constexpr float kMax = 1.0f;
  // No clamping: float results may fall below 0 or above 1.
  static float round(float x) { return x; }
  static float plain(float x) { return x; }
};

// Converts rows × cols samples per band. srcBands and dstBands say which row pointers exist, and P
// fixes one branch at compile time, so the per-sample loop has no runtime switch.
template <typename T, Pair P>
void convertRows(const VXIBufferRowTable& d, const VXIBufferRowTable& s, int32_t rows, int32_t cols,
                 int32_t colorBands, int32_t srcBands, int32_t dstBands) {
  using Tr = SampleTraits<T>;
  const float m = Tr::kMax;
  for (int32_t r = 0; r < rows; ++r) {
    if constexpr (P == Pair::kSame) {
      for (int32_t b = 0; b < colorBands; ++b) {
        // memmove also tolerates overlapping or identical source and destination rows.
        std::memmove(d.row<T>(b, r), s.row<T>(b, r), sizeof(T) * static_cast<std::size_t>(cols));
      }
    } else if constexpr (P == Pair::kGrayToRgb) {
      // The single gray row is replicated into the three destination colour bands.
      const T* g = s.row<T>(0, r);
      for (int32_t b = 0; b < 3; ++b)
        std::memmove(d.row<T>(b, r), g, sizeof(T) * static_cast<std::size_t>(cols));
    } else {
      // Row pointers in locals: stores of 1-byte samples may alias anything,
      // so the compiler would otherwise reload them for every sample.
      const T* S[4] = {};
      T* D[4] = {};
      // Only bands that exist on each side get pointers; the rest stay null. transformBuffer has
      // already ensured that each side holds the colour bands its formula uses.
      for (int32_t b = 0; b < 4; ++b) {
        if (b < srcBands) S[b] = s.row<T>(b, r);
        if (b < dstBands) D[b] = d.row<T>(b, r);
      }
      for (int32_t i = 0; i < cols; ++i) {
        if constexpr (P == Pair::kRgbToGray) {
          const float R = S[0][i], G = S[1][i], B = S[2][i];
          // Weighted sum with weights adding to 1: R = G = B = 100 gives about 100, which rounds
          // to 100.
          D[0][i] = Tr::round((k0_6 * G + k0_3 * R) + k0_1 * B);
        } else if constexpr (P == Pair::kRgbToYiq) {
          const float R = S[0][i], G = S[1][i], B = S[2][i];
          D[0][i] = Tr::round((k0_6 * G + k0_3 * R) + k0_1 * B);
          D[1][i] = Tr::round((k0_6 * R - k0_28 * G) - k0_32 * B);
          D[2][i] = Tr::round((k0_21 * R - k0_53 * G) + k0_32 * B);
        } else if constexpr (P == Pair::kRgbToCmyk) {
          // In the sample type, without rounding.
          const float c = m - static_cast<float>(S[0][i]);
          const float mm = m - static_cast<float>(S[1][i]);
          const float y = m - static_cast<float>(S[2][i]);
          // k is the smallest inverted component, so subtracting it leaves at least one of c, mm,
          // y at 0. Example for uint8_t RGB (200, 100, 50): c = 55, mm = 155, y = 205, k = 55,
          // giving (0, 100, 150, 55).
          const float k = std::min(c, std::min(mm, y));
          D[0][i] = Tr::plain(c - k);
          D[1][i] = Tr::plain(mm - k);
          D[2][i] = Tr::plain(y - k);
          D[3][i] = Tr::plain(k);
        } else if constexpr (P == Pair::kYiqToRgb) {
          const float Y = S[0][i], I = S[1][i], Q = S[2][i];
          D[0][i] = Tr::round((kRi * I + Y) + kRq * Q);
          D[1][i] = Tr::round((Y - kGi * I) - kGq * Q);
          D[2][i] = Tr::round((Y - kBi * I) + kBq * Q);
        } else if constexpr (P == Pair::kCmykToRgb) {
          // The mean of the subtractive model and of the half-black model.
          const float C = S[0][i], M = S[1][i], Y = S[2][i], K = S[3][i];
          // t scales C, M and Y by the remaining non-black share; K = m gives t = 0. m is never 0,
          // so the division is defined.
          const float t = 1.0f - K / m;
          // Example for uint8_t, C = 100, K = 0: t = 1, the first term is (255 − 100)/2 = 77.5 and
          // the second is (255 − 50)/2 = 102.5, so R = 180.
          D[0][i] = Tr::round((m - (t * C + K)) * kHalf + (m - (K + C) * kHalf) * kHalf);
          D[1][i] = Tr::round((m - (t * M + K)) * kHalf + (m - (K + M) * kHalf) * kHalf);
          D[2][i] = Tr::round((m - (t * Y + K)) * kHalf + (m - (K + Y) * kHalf) * kHalf);
        } else if constexpr (P == Pair::kCmykToRgbk) {
          const float C = S[0][i], M = S[1][i], Y = S[2][i], K = S[3][i];
          D[0][i] = Tr::round(m - (K + C) * kHalf);
          D[1][i] = Tr::round(m - (K + M) * kHalf);
          D[2][i] = Tr::round(m - (K + Y) * kHalf);
          // The fourth output is the smallest of C, M and Y from the source, not K.
          D[3][i] = Tr::round(std::min(C, std::min(M, Y)));
        } else if constexpr (P == Pair::kCmykToYiqk) {
          const float C = S[0][i], M = S[1][i], Y = S[2][i], K = S[3][i];
          D[0][i] = Tr::round((((m - K * kHalf) - C * k0_15) - M * k0_3) - Y * k0_05);
          // Both of these can come out negative; integer types then saturate to 0.
          D[1][i] = Tr::round((-C * k0_3 + M * k0_14) + Y * k0_16);
          D[2][i] = Tr::round((-C * k0_105 + M * k0_265) - Y * k0_16);
          D[3][i] = Tr::round(std::min(C, std::min(M, Y)));
        } else if constexpr (P == Pair::kYiqkToCmyk) {
          const float Y = S[0][i], I = S[1][i], Q = S[2][i], F = S[3][i];
          // Each channel is first turned back into RGB with the YIQ-to-RGB formulas, then inverted
          // and clamped into [0, m].
          const float Rc = std::clamp(m - ((kRi * I + Y) + kRq * Q), 0.0f, m);
          const float Gc = std::clamp(m - ((Y - kGi * I) - kGq * Q), 0.0f, m);
          const float Bc = std::clamp(m - ((Y - kBi * I) + kBq * Q), 0.0f, m);
          // h is twice the smallest clamped channel, and F is clamped into [0, h]. Since 2·Rc ≥ h
          // and 0 ≤ f ≤ h, each result is at least f; with f = h it equals twice the channel.
          const float h = kTwo * std::min(Rc, std::min(Gc, Bc));
          const float f = std::clamp(F, 0.0f, h);
          D[0][i] = Tr::round(kTwo * Rc - (h - f));
          D[1][i] = Tr::round(kTwo * Gc - (h - f));
          D[2][i] = Tr::round(kTwo * Bc - (h - f));
          // The fourth band receives F as read, not the clamped f.
          D[3][i] = Tr::round(F);
        }
      }
    }
  }
}

// Builds row tables for both buffers with the builder matching sizeof(T), then maps the runtime
// pair onto its compile-time instantiation.
template <typename T>
VXStatus convertTyped(Pair pair, VXISceneBuffer& dst, const VXISceneBuffer& src, int32_t colorBands) {
  VXIBufferRowTable d(dst);
  VXIBufferRowTable s(src);
  VXStatus status = VX_OK;
  if constexpr (sizeof(T) == 1) {
    status = d.buildRows8();
    if (status == VX_OK) status = s.buildRows8();
  } else if constexpr (sizeof(T) == 2) {
    status = d.buildRows16();
    if (status == VX_OK) status = s.buildRows16();
  } else {
    status = d.buildRows32();
    if (status == VX_OK) status = s.buildRows32();
  }
  // A failed table build leaves as an exception rather than a status; the pixel and strip paths
  // call transformBuffer inside VXIFilterSupport::guarded.
  if (status != VX_OK) throw VXUtilException(status);
  // Rows and columns come from the destination window. The source's rows are read at the same
  // indices, so it must cover at least as many.
  const int32_t rows = dst.getNumRows();
  const int32_t cols = dst.getNumCols();
  const int32_t srcBands = src.getNumBands();
  const int32_t dstBands = dst.getNumBands();
  switch (pair) {
    case Pair::kSame:
      convertRows<T, Pair::kSame>(d, s, rows, cols, colorBands, srcBands, dstBands);
      break;
    case Pair::kGrayToRgb:
      convertRows<T, Pair::kGrayToRgb>(d, s, rows, cols, colorBands, srcBands, dstBands);
      break;
    case Pair::kRgbToGray:
      convertRows<T, Pair::kRgbToGray>(d, s, rows, cols, colorBands, srcBands, dstBands);
      break;
    case Pair::kRgbToYiq:
      convertRows<T, Pair::kRgbToYiq>(d, s, rows, cols, colorBands, srcBands, dstBands);
      break;
    case Pair::kRgbToCmyk:
      convertRows<T, Pair::kRgbToCmyk>(d, s, rows, cols, colorBands, srcBands, dstBands);
      break;
    case Pair::kYiqToRgb:
      convertRows<T, Pair::kYiqToRgb>(d, s, rows, cols, colorBands, srcBands, dstBands);
      break;
    case Pair::kCmykToRgb:
      convertRows<T, Pair::kCmykToRgb>(d, s, rows, cols, colorBands, srcBands, dstBands);
      break;
    case Pair::kCmykToRgbk:
      convertRows<T, Pair::kCmykToRgbk>(d, s, rows, cols, colorBands, srcBands, dstBands);
      break;
    case Pair::kCmykToYiqk:
      convertRows<T, Pair::kCmykToYiqk>(d, s, rows, cols, colorBands, srcBands, dstBands);
      break;
    case Pair::kYiqkToCmyk:
      convertRows<T, Pair::kYiqkToCmyk>(d, s, rows, cols, colorBands, srcBands, dstBands);
      break;
    // Only transformBuffer calls this, and it rejects kNone first.
    case Pair::kNone:
      return VX_ERR_COLOR_SPACE_PAIR;
  }
  return VX_OK;
}

}  // namespace

// Returns null instead of throwing when memory runs out.
VXIColorTransformer* VXIColorTransformer::create() { return new (std::nothrow) VXIColorTransformer; }

// Example: a source with 3 colour bands and 4 bands in all, and a destination with 1 colour band
// and 2 in all. Each has one extra band, so the pair is accepted; the same destination with 3
// bands in all is rejected.
bool VXIColorTransformer::canTransform(const VXIPixel& source, const VXIPixel& destination) {
  if (pairOf(source.getColorSpace(), destination.getColorSpace()) == Pair::kNone) return false;
  const VXIDataType t = source.getDataType();
  if (t != destination.getDataType()) return false;
  // These are the only three types transformBuffer instantiates a conversion for.
  if (t != VXI_DT_UINT8 && t != VXI_DT_UINT16 && t != VXI_DT_FLOAT32) return false;
  const int32_t sb = baseBands(source.getColorSpace());
  const int32_t db = baseBands(destination.getColorSpace());
  // Each side must hold all its colour bands, plus the same number of extra bands, which travel by
  // position.
  if (source.getNumBands() < sb || destination.getNumBands() < db) return false;
  return source.getNumBands() - sb == destination.getNumBands() - db;
}

VXStatus VXIColorTransformer::transformBuffer(VXISceneBuffer& dst, const VXISceneBuffer& src) {
  // Colour spaces and types come from the buffers themselves, so one path serves strips and single
  // pixels.
  const Pair pair = pairOf(src.getPixelProps().getColorSpace(), dst.getPixelProps().getColorSpace());
  const int32_t srcBase = baseBands(src.getPixelProps().getColorSpace());
  const int32_t dstBase = baseBands(dst.getPixelProps().getColorSpace());
  const VXIDataType type = dst.getPixelProps().getDataType();
  // The type is taken from the destination; the source type is compared with it below.
  if (type != VXI_DT_UINT8 && type != VXI_DT_UINT16 && type != VXI_DT_FLOAT32) return VX_ERR_COLOR_DATA_TYPE;
  if (pair == Pair::kNone) return VX_ERR_COLOR_SPACE_PAIR;
  // The formulas read every colour band of the source and write every colour
  // band of the destination, all of the same type.
  if (src.getNumBands() < srcBase || dst.getNumBands() < dstBase ||
      src.getPixelProps().getDataType() != type) {
    return VX_ERR_COLOR_SPACE_PAIR;
  }
  VXStatus status = VX_OK;
  switch (type) {
    case VXI_DT_UINT8:
      // colorBands is the destination's base count. Only the kSame copy uses it, and there both
      // bases are equal.
      status = convertTyped<uint8_t>(pair, dst, src, dstBase);
      break;
    case VXI_DT_UINT16:
      status = convertTyped<uint16_t>(pair, dst, src, dstBase);
      break;
    default:
      status = convertTyped<float>(pair, dst, src, dstBase);
      break;
  }
  if (status != VX_OK) return status;
  // Extra band k of the source goes to extra band k of the destination until either side runs out.
  // Example: with bases 1 and 3, source band 1 goes to destination band 3.
  for (int32_t k = 0; srcBase + k < src.getNumBands() && dstBase + k < dst.getNumBands(); ++k) {
    // Bands that already share memory need no copy.
    if (dst.getBandData(dstBase + k) == src.getBandData(srcBase + k)) continue;
    if (VXStatus s = dst.copyBand(dstBase + k, src, srcBase + k); s != VX_OK) return s;
  }
  return VX_OK;
}

// Wraps each pixel's sample storage, one band per sample, as a 1×1 buffer. Converting a pixel then
// runs the strip code and writes straight into destination's samples.
VXStatus VXIColorTransformer::transformPixel(VXIPixel& destination, const VXIPixel& source) {
  return VXIFilterSupport::guarded([&]() -> VXStatus {
    std::vector<void*> in(source.getNumBands());
    for (uint16_t i = 0; i < source.getNumBands(); ++i)
      in[i] = const_cast<void*>(source.getSample(i)->getValueAddr());
    std::vector<void*> out(destination.getNumBands());
    for (uint16_t i = 0; i < destination.getNumBands(); ++i)
      out[i] = destination.getSample(i)->getValueAddr();
    const VXISceneBuffer src(source, 1, 1, in.data());
    VXISceneBuffer dst(destination, 1, 1, out.data());
    return transformBuffer(dst, src);
  });
}

// Must run before any read. Pass-through keeps the source's properties, ranges and special pixels.
// Otherwise the background and no-data pixels are converted, and the dynamic range is copied band
// by band.
VXStatus VXIColorTransformer::initialize(VXIImageStage* source, const VXIPixel& destination) {
  if (source == nullptr) return VX_ERR_NULL_ARG;
  return VXIFilterSupport::guarded([&]() -> VXStatus {
    const VXIPixel* props = source->getPixelProps();
    if (props == nullptr) return VX_ERR_NOT_INITIALIZED;
    if (!canTransform(*props, destination)) return VX_ERR_COLOR_SPACE_PAIR;
    // Runs only after canTransform, so a rejected pair returns before init is called.
    if (VXStatus s = init(source); s != VX_OK) return s;
    const VXIPixel* dynMin = source->getMinDynamicRange();
    const VXIPixel* dynMax = source->getMaxDynamicRange();
    // canTransform has already required equal data types, so an equal colour space and band count
    // leave nothing to convert.
    m_passThrough = destination.getColorSpace() == props->getColorSpace() &&
                    destination.getNumBands() == props->getNumBands();
    if (m_passThrough) {
      if (VXStatus s = setPixelProps(*props); s != VX_OK) return s;
      if (dynMin != nullptr && dynMax != nullptr) {
        if (VXStatus s = VXIOverridePixelPropsData::setDynamicRange(*dynMin, *dynMax); s != VX_OK) return s;
      }
      if (VXStatus s = VXIOverrideBackgroundPixelData::setBackgroundPixel(source->getBackgroundPixel());
          s != VX_OK) {
        return s;
      }
      return VXIOverrideBackgroundPixelData::setNoDataPixel(source->getNoDataPixel());
    }
    // The output pixel has the destination's colour space and band count and the source's data
    // type, which canTransform proved equal to the destination's.
    const VXIPixel own(destination.getColorSpace(), destination.getNumBands(), props->getDataType(), nullptr);
    if (VXStatus s = setPixelProps(own); s != VX_OK) return s;
    for (int which = 0; which < 2; ++which) {
      const VXIPixel* special = which == 0 ? source->getBackgroundPixel() : source->getNoDataPixel();
      if (special == nullptr) continue;
      // A copy of own gives transformPixel sample storage in the output layout to fill.
      VXIPixel converted(own);
      if (VXStatus s = transformPixel(converted, *special); s != VX_OK) return s;
      const VXStatus s = which == 0 ? VXIOverrideBackgroundPixelData::setBackgroundPixel(&converted)
                                    : VXIOverrideBackgroundPixelData::setNoDataPixel(&converted);
      if (s != VX_OK) return s;
    }
    // Dynamic range values are copied, not converted.
    if (dynMin != nullptr && dynMax != nullptr) {
      VXIPixel lo(own);
      VXIPixel hi(own);
      const bool dstAlpha = (destination.getColorSpace() & VXI_CS_ALPHA_MASK) != 0;
      const bool srcAlpha = (props->getColorSpace() & VXI_CS_ALPHA_MASK) != 0;
      // d and e count the non-alpha bands on each side. Source bands map by index, and destination
      // bands at or past e take band 0's range; with e = 1 and d = 3, bands 0, 1 and 2 all take
      // source band 0's range.
      const int32_t d = own.getNumBands() - (dstAlpha ? 1 : 0);
      const int32_t e = props->getNumBands() - (srcAlpha ? 1 : 0);
      for (int32_t i = 0; i < d; ++i) {
        const int32_t from = i < e ? i : 0;
        // When a range pixel has too few bands, that band keeps the value lo and hi were copied
        // with from own.
        if (from >= dynMin->getNumBands() || from >= dynMax->getNumBands()) continue;
        lo.getSample(i)->setValueFromBytes(dynMin->getSample(from)->getValueAddr());
        hi.getSample(i)->setValueFromBytes(dynMax->getSample(from)->getValueAddr());
      }
      // Alpha is taken as the last band. It gets the source's alpha range when both sides have
      // alpha and the source range pixels reach that band, and otherwise the full range of the
      // type.
      if (dstAlpha) {
        VXISample* a = lo.getSample(own.getNumBands() - 1);
        VXISample* b = hi.getSample(own.getNumBands() - 1);
        if (srcAlpha && e < dynMin->getNumBands() && e < dynMax->getNumBands()) {
          a->setValueFromBytes(dynMin->getSample(e)->getValueAddr());
          b->setValueFromBytes(dynMax->getSample(e)->getValueAddr());
        } else {
          a->setToMin();
          b->setToMax();
        }
      }
      if (VXStatus s = VXIOverridePixelPropsData::setDynamicRange(lo, hi); s != VX_OK) return s;
    }
    return VX_OK;
  });
}

uint32_t VXIColorTransformer::getModifications(const VXIScene& scene) const {
  const VXIImageStage* source = getPreviousStage();
  // A converting filter adds VXI_MOD_TRANSFORMED_COLORSPACE to its source's flags; pass-through
  // adds nothing.
  const uint32_t flags = source != nullptr ? source->getModifications(scene) : 1u;
  return flags | (m_passThrough ? 0u : VXI_MOD_TRANSFORMED_COLORSPACE);
}

// Plans a converting read: which own bands to produce, which source bands to read, and where each
// own band lands in the caller's strip.
VXStatus VXIColorTransformer::decodeBegin(const VXIPixel& pixel, const VXIScene& scene) {
  if (m_passThrough) return VXIImageFilter::decodeBegin(pixel, scene);
  return VXIFilterSupport::guarded([&]() -> VXStatus {
    // Cleared first, so a plan that fails below leaves decodeStrip's pointer check failing rather
    // than reusing a stale layout.
    m_ownReadPixel.reset();
    m_sourceReadPixel.reset();
    m_ownToStrip.clear();
    const VXIPixel& own = requireObject(getPixelProps());
    const VXIPixel& src = requireObject(getPreviousStage()->getPixelProps());
    const int32_t dstBase = baseBands(own.getColorSpace());
    const int32_t srcBase = baseBands(src.getColorSpace());
    const std::vector<uint16_t> requested = VXIFilterSupport::bandIndexes(pixel);
    // A band asked for twice would need two strip bands behind one own band.
    for (std::size_t i = 0; i < requested.size(); ++i) {
      for (std::size_t j = i + 1; j < requested.size(); ++j) {
        if (requested[i] == requested[j]) return VX_ERR_COLOR_CHAIN;
      }
    }
    m_colorNeeded = false;
    // Any requested colour band forces all colour bands to be converted, since each formula reads
    // every source colour band.
    for (uint16_t b : requested) m_colorNeeded = m_colorNeeded || b < dstBase;

    // Own layout: all colour bands when colour is needed, then the requested
    // extra bands in request order; the source reads the matching bands.
    std::vector<uint16_t> ownList;
    std::vector<uint16_t> srcList;
    if (m_colorNeeded) {
      for (int32_t b = 0; b < dstBase; ++b) ownList.push_back(static_cast<uint16_t>(b));
      for (int32_t b = 0; b < srcBase; ++b) srcList.push_back(static_cast<uint16_t>(b));
    }
    // Extra own band b maps to source band b − dstBase + srcBase. Example: with bases 3 and 1, own
    // band 3 reads source band 1.
    for (uint16_t b : requested) {
      if (b < dstBase) continue;
      ownList.push_back(b);
      srcList.push_back(static_cast<uint16_t>(b - dstBase + srcBase));
    }
    // Records each own band's position in the request, or −1 if it was not requested. Duplicates
    // were rejected above, so each own band has at most one position.
    for (uint16_t b : ownList) {
      int32_t at = -1;
      for (std::size_t i = 0; i < requested.size(); ++i) {
        if (requested[i] == b) at = static_cast<int32_t>(i);
      }
      m_ownToStrip.push_back(at);
    }
    m_ownReadPixel = VXIFilterSupport::selectBands(own, ownList);
    m_sourceReadPixel = VXIFilterSupport::selectBands(src, srcList);
    // Only srcList's bands are requested from the source; decodeStrip reads strips in this layout.
    return getPreviousStage()->readBegin(*m_sourceReadPixel, scene);
  });
}

// Reads the needed source bands into a separate buffer and converts them into a view whose bands
// alias either the caller's strip bands or scratch memory.
VXStatus VXIColorTransformer::decodeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) {
  if (m_passThrough) return VXIImageFilter::decodeStrip(buffer, stripScene);
  // decodeBegin has not run, has failed, or decodeEnd has released the plan.
  if (!m_ownReadPixel || !m_sourceReadPixel) return VX_ERR_NOT_INITIALIZED;
  return VXIFilterSupport::guarded([&]() -> VXStatus {
    const int32_t cols = buffer.getNumCols();
    const int32_t rows = buffer.getNumRows();
    const int32_t stride = buffer.getTotalNumCols();
    const uint16_t ownBands = m_ownReadPixel->getNumBands();
    // Own bands point at their strip bands; colour bands nobody asked for
    // share one scratch block of the strip's stride.
    std::vector<void*> ownData(ownBands, nullptr);
    std::vector<uint8_t> scratch;
    for (uint16_t j = 0; j < ownBands; ++j) {
      const int32_t at = m_ownToStrip[j];
      // A position beyond the strip's band count also sends the band to scratch.
      if (at >= 0 && at < buffer.getNumBands()) {
        ownData[j] = buffer.getBandData(at);
        continue;
      }
      // One block of maxBytesPerSample × stride × rows bytes, each count at least 1, is shared by
      // every unrequested band. Their results are written there and never read back here.
      if (scratch.empty()) {
        scratch.resize(static_cast<std::size_t>(m_ownReadPixel->getMaxBytesPerSample()) *
                       static_cast<std::size_t>(std::max(stride, 1)) *
                       static_cast<std::size_t>(std::max(rows, 1)));
      }
      ownData[j] = scratch.data();
    }
    // The view uses the strip's stride, so aliased and scratch bands share the strip's row layout.
    VXISceneBuffer ownView(*m_ownReadPixel, cols, rows, ownData.data(), stride);
    if (!m_colorNeeded) {
      // Only extra bands: they are read straight into the strip.
      VXISceneBuffer direct(*m_sourceReadPixel, cols, rows, ownData.data(), stride);
      return getPreviousStage()->readStrip(direct, stripScene);
    }
    // The source strip is read into its own buffer first; transformBuffer then writes the
    // converted bands through ownView.
    VXISceneBuffer source(*m_sourceReadPixel, cols, rows);
    if (VXStatus s = getPreviousStage()->readStrip(source, stripScene); s != VX_OK) return s;
    return transformBuffer(ownView, source);
  });
}

// Releasing the plan makes a later decodeStrip without decodeBegin return VX_ERR_NOT_INITIALIZED.
VXStatus VXIColorTransformer::decodeEnd() {
  if (m_passThrough) return VXIImageFilter::decodeEnd();
  m_ownReadPixel.reset();
  m_sourceReadPixel.reset();
  m_ownToStrip.clear();
  return getPreviousStage()->readEnd();
}

}  // namespace Vantrel
