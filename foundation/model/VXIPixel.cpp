/*
 * Holds a pixel as a vector of samples plus a band count and a colour-space code. Every
 * construction path that takes existing samples (copy, band selection, explicit samples) derives
 * the colour space again through deriveColorSpace, from the colours and source positions of the
 * samples kept. The path without samples names default colours, so a later copy derives the same
 * space back. The other members compute sizes and types from the samples, set every sample to a
 * limit, and compare pixels band by band.
 */
#include "foundation/model/VXIPixel.h"

#include <new>

#include "foundation/base/VXStatus.h"
#include "foundation/base/VXUtilException.h"
#include "foundation/model/VXIImageUtils.h"

namespace Vantrel {

namespace {

using ColorSet = unsigned;  // bit c set when colour c occurs

// Each colour code becomes one bit; colorBit below drops codes outside 0..31, because shifting by
// them would be undefined.
constexpr ColorSet bit(VXISampleColor c) { return 1u << static_cast<unsigned>(c); }
// Every wanted bit must be present: red, green, blue and black checked against kRGB give true,
// while red and green alone give false.
constexpr bool hasAll(ColorSet set, ColorSet wanted) { return (set & wanted) == wanted; }

constexpr ColorSet kRGB = bit(VXI_SC_RED) | bit(VXI_SC_GREEN) | bit(VXI_SC_BLUE);
constexpr ColorSet kCMY = bit(VXI_SC_CYAN) | bit(VXI_SC_MAGENTA) | bit(VXI_SC_YELLOW);
constexpr ColorSet kK = bit(VXI_SC_BLACK);

// A colour outside the range adds nothing to the set, so it never makes a space fit.
ColorSet colorBit(VXISampleColor c) { return (c >= 0 && c < 32) ? bit(c) : 0u; }

// Steps 2-5 of the colour-space derivation. colors: the colours of the kept
// samples; lowSources(n): how many kept samples came from a source position
// below n (YIQ and YIQK are recognised by position, not by colour).
template <class LowSources>
VXIColorSpace deriveColorSpace(VXIColorSpace start, ColorSet colors, LowSources lowSources) {
  // The alpha flags of start survive only when an alpha or premultiplied-alpha sample is among the
  // kept samples; dropping the alpha band drops them.
  const bool keepAlpha = (colors & (bit(VXI_SC_ALPHA) | bit(VXI_SC_PREMULTIPLIED_ALPHA))) != 0;
  const VXIColorSpace alpha = keepAlpha ? (start & VXI_CS_ALPHA_MASK) : 0;
  const VXIColorSpace c = start & ~VXI_CS_ALPHA_MASK;

  bool fits = false;
  // Example: an RGB source reordered as blue, green, red keeps all three colours, fits, and stays
  // RGB. The same source cut to red and green does not fit and, holding neither gray nor all three
  // colours, falls through to multispectral.
  switch (c) {
    case 0:
      fits = false;
      break;
    case VXI_CS_GRAY:
      fits = (colors & bit(VXI_SC_GRAY)) != 0;
      break;
    case VXI_CS_RGB:
      fits = hasAll(colors, kRGB);
      break;
    case VXI_CS_CMY:
      fits = hasAll(colors, kCMY);
      break;
    case VXI_CS_RGBK:
      fits = hasAll(colors, kRGB | kK);
      break;
    case VXI_CS_CMYK:
      fits = hasAll(colors, kCMY | kK);
      break;
    case VXI_CS_YIQ:
      // YIQ fits only when at least three kept samples came from source positions 0..2: bands {2,
      // 0, 1} fit, bands {0, 1} do not.
      fits = lowSources(3) >= 3;
      break;
    case VXI_CS_YIQK:
      fits = lowSources(4) >= 4;
      break;
    default:
      fits = true;
      break;  // palette, multispectral and unknown codes stay
  }
  // When the kept colours still form the start space, that space is kept; an RGBK source reordered
  // as black, red, green, blue stays RGBK.
  if (fits) return c | alpha;

  // Black among the colours decides between the three- and four-colour
  // spaces: taken strictly in the order gray, RGB, CMY, RGBK, CMYK, the first
  // match would make every red-green-blue-black set RGB and every
  // cyan-magenta-yellow-black set CMY, so the RGBK and CMYK rows could never
  // be reached and a reordered RGBK or CMYK pixel would lose its black.
  VXIColorSpace derived = VXI_CS_MULTISPECTRAL;
  // Gray takes precedence over every other colour set when it is present.
  if ((colors & bit(VXI_SC_GRAY)) != 0) {
    derived = VXI_CS_GRAY;
  } else if (hasAll(colors, kRGB) && !hasAll(colors, kK)) {
    derived = VXI_CS_RGB;
  } else if (hasAll(colors, kCMY) && !hasAll(colors, kK)) {
    derived = VXI_CS_CMY;
  } else if (hasAll(colors, kRGB | kK)) {
    derived = VXI_CS_RGBK;
  } else if (hasAll(colors, kCMY | kK)) {
    derived = VXI_CS_CMYK;
  }
  // The alpha flags are put back on whichever space was derived.
  return derived | alpha;
}

}  // namespace

VXIPixel::VXIPixel() noexcept = default;

VXIPixel::~VXIPixel() = default;

// A copy is a selection of every band, so its colour space is derived again from its own samples
// rather than taken over.
VXIPixel::VXIPixel(const VXIPixel& other) { selectFrom(other, nullptr, other.m_numBands); }

VXIPixel& VXIPixel::operator=(const VXIPixel& other) {
  if (this != &other) {
    // Built aside first so that a failed copy leaves this pixel as it was.
    VXIPixel copy(other);
    // The swap and the plain assignments cannot throw, so once the copy exists the update
    // completes.
    m_samples.swap(copy.m_samples);
    m_numBands = copy.m_numBands;
    m_colorSpace = copy.m_colorSpace;
  }
  return *this;
}

VXIPixel::VXIPixel(VXIColorSpace colorSpace, uint16_t numBands, VXIDataType dataType,
                   const VXISample* samples) {
  try {
    // resize reports running out of memory as std::bad_alloc, which is rethrown as
    // VXUtilException(VX_ERR_NO_MEMORY).
    m_samples.resize(numBands);
  } catch (const std::bad_alloc&) {
    throw VXUtilException(VX_ERR_NO_MEMORY);
  }
  m_numBands = numBands;
  // samples must hold numBands entries; each one is copied and its colour added to the set.
  if (samples != nullptr) {
    ColorSet colors = 0;
    for (uint16_t i = 0; i < numBands; ++i) {
      m_samples[i].copy(samples[i]);
      colors |= colorBit(samples[i].getColor());
    }
    m_colorSpace =
        deriveColorSpace(colorSpace, colors, [numBands](int n) { return numBands < n ? int{numBands} : n; });
    return;
  }

  // Default samples. CMY and RGBK name their colours too (not only RGB and
  // CMYK), so that a copy of such a pixel keeps its colour space.
  m_colorSpace = colorSpace;
  const VXIColorSpace c = colorSpace & ~VXI_CS_ALPHA_MASK;
  // a is 1 when the space carries either alpha flag; the last band then becomes the alpha sample.
  const int a = (colorSpace & VXI_CS_ALPHA_MASK) != 0 ? 1 : 0;
  static const VXISampleColor kGray[] = {VXI_SC_GRAY};
  static const VXISampleColor kRgb[] = {VXI_SC_RED, VXI_SC_GREEN, VXI_SC_BLUE};
  static const VXISampleColor kCmy[] = {VXI_SC_CYAN, VXI_SC_MAGENTA, VXI_SC_YELLOW};
  static const VXISampleColor kRgbk[] = {VXI_SC_RED, VXI_SC_GREEN, VXI_SC_BLUE, VXI_SC_BLACK};
  static const VXISampleColor kCmyk[] = {VXI_SC_CYAN, VXI_SC_MAGENTA, VXI_SC_YELLOW, VXI_SC_BLACK};
  const VXISampleColor* named = nullptr;
  int numNamed = 0;
  switch (c) {
    case VXI_CS_GRAY:
      named = kGray;
      numNamed = 1;
      break;
    case VXI_CS_RGB:
      named = kRgb;
      numNamed = 3;
      break;
    case VXI_CS_CMY:
      named = kCmy;
      numNamed = 3;
      break;
    case VXI_CS_RGBK:
      named = kRgbk;
      numNamed = 4;
      break;
    case VXI_CS_CMYK:
      named = kCmyk;
      numNamed = 4;
      break;
    default:
      break;
  }
  const int n = numBands;
  // Example: RGB with alpha and 4 bands gives red, green, blue, alpha. A palette or multispectral
  // space gives every band VXI_SC_OTHER, and bands beyond the named colours are VXI_SC_OTHER too.
  for (int i = 0; i < n; ++i) {
    VXISampleColor color = VXI_SC_OTHER;
    if (a == 1 && i == n - 1) {
      color = (colorSpace & VXI_CS_PREMULTIPLIED_BIT) != 0 ? VXI_SC_PREMULTIPLIED_ALPHA : VXI_SC_ALPHA;
    } else if (i < numNamed) {
      color = named[i];
    }
    // Each sample's band index is its position, and every sample gets the given data type.
    m_samples[static_cast<size_t>(i)] = VXISample(i, color, dataType, nullptr);
  }
}

VXIPixel::VXIPixel(const VXIPixel& source, const uint16_t* bandList, uint16_t count) {
  selectFrom(source, bandList, count);
}

void VXIPixel::selectFrom(const VXIPixel& source, const uint16_t* bandList, uint16_t count) {
  // The result is built in local vectors and swapped in at the end; a reserve failure is rethrown
  // as VXUtilException(VX_ERR_NO_MEMORY) before anything is stored.
  std::vector<VXISample> samples;
  std::vector<int> sourceIndex;
  try {
    // At most count samples are pushed, so after the reserve the pushes below do not reallocate.
    samples.reserve(count);
    sourceIndex.reserve(count);
  } catch (const std::bad_alloc&) {
    throw VXUtilException(VX_ERR_NO_MEMORY);
  }
  ColorSet colors = 0;
  for (uint16_t i = 0; i < count; ++i) {
    // A null bandList means bands 0..count-1 in order; listed indices may repeat and may come in
    // any order.
    const int index = bandList != nullptr ? bandList[i] : i;
    // Indices past the source's bands are skipped, so the result can hold fewer than count bands:
    // bands {0, 5} of a three-band pixel give one band.
    if (index >= source.m_numBands) continue;
    samples.push_back(source.m_samples[static_cast<size_t>(index)]);
    // The source position is kept for the YIQ and YIQK position test.
    sourceIndex.push_back(index);
    colors |= colorBit(samples.back().getColor());
  }
  // Here lowSources counts the kept samples whose source position is below n: bands {3, 0, 1, 2}
  // of a YIQK pixel give 3 for n = 3 and 4 for n = 4, so YIQK is kept.
  m_colorSpace = deriveColorSpace(source.m_colorSpace, colors, [&sourceIndex](int n) {
    int k = 0;
    for (int s : sourceIndex) k += s < n ? 1 : 0;
    return k;
  });
  m_samples.swap(samples);
  m_numBands = static_cast<uint16_t>(m_samples.size());
}

uint16_t VXIPixel::getNumBandsWithoutAlpha() const noexcept {
  // One band fewer is counted when an alpha flag is set; a zero-band pixel stays at 0 instead of
  // wrapping.
  return (hasAlpha() && m_numBands > 0) ? static_cast<uint16_t>(m_numBands - 1) : m_numBands;
}

VXIColorSpace VXIPixel::getColorSpaceWithoutAlpha() const noexcept {
  return m_colorSpace & ~VXI_CS_ALPHA_MASK;
}

bool VXIPixel::hasAlpha() const noexcept { return (m_colorSpace & VXI_CS_ALPHA_MASK) != 0; }

VXIDataType VXIPixel::getDataType() const noexcept {
  // No bands, or samples of differing types, give VXI_DT_INVALID; otherwise the result is the type
  // the samples share.
  if (m_numBands == 0) return VXI_DT_INVALID;
  const VXIDataType t = m_samples[0].getDataType();
  for (const VXISample& s : m_samples) {
    if (s.getDataType() != t) return VXI_DT_INVALID;
  }
  return t;
}

int32_t VXIPixel::getNumBytes() const noexcept {
  int32_t n = 0;
  // The result is the sum of each sample's bytes: samples of 1, 1, 1 and 2 bytes give 5.
  for (const VXISample& s : m_samples) n += s.getBytesPerSample();
  return n;
}

int32_t VXIPixel::getNumBytesWithoutAlpha() const noexcept {
  int32_t n = 0;
  const uint16_t bands = getNumBandsWithoutAlpha();
  // Only the first bands are summed, so the alpha sample is taken to be the last one, where the
  // default constructor places it.
  for (uint16_t i = 0; i < bands; ++i) n += m_samples[i].getBytesPerSample();
  return n;
}

int32_t VXIPixel::getMaxBytesPerSample() const noexcept {
  int32_t n = 0;
  for (const VXISample& s : m_samples) {
    if (s.getBytesPerSample() > n) n = s.getBytesPerSample();
  }
  return n;
}

VXStatus VXIPixel::getBandIndexes(uint16_t*& indexes) const {
  // The caller owns the array and frees it with delete[]. At least one element is allocated, so a
  // zero-band pixel still gets a non-null array.
  indexes = new (std::nothrow) uint16_t[m_numBands > 0 ? m_numBands : 1];
  if (indexes == nullptr) return VX_ERR_NO_MEMORY;
  for (uint16_t i = 0; i < m_numBands; ++i) indexes[i] = static_cast<uint16_t>(m_samples[i].getBandIndex());
  return VX_OK;
}

void VXIPixel::setSamplesToMin() noexcept {
  for (VXISample& s : m_samples) s.setToMin();
}

void VXIPixel::setSamplesToMax() noexcept {
  for (VXISample& s : m_samples) s.setToMax();
}

void VXIPixel::setSamplesToPrecisionMin() noexcept {
  for (VXISample& s : m_samples) s.setToPrecisionMin();
}

void VXIPixel::setSamplesToPrecisionMax() noexcept {
  for (VXISample& s : m_samples) s.setToPrecisionMax();
}

void VXIPixel::setSampleValuesFromDouble(double v) noexcept {
  for (VXISample& s : m_samples) s.setValueFromDouble(v);
}

// An empty pixel counts as at its minimum, and likewise at its maximum, since no sample disagrees.
bool VXIPixel::isAtMin() const noexcept {
  for (const VXISample& s : m_samples) {
    if (!s.isMin()) return false;
  }
  return true;
}

bool VXIPixel::isAtMax() const noexcept {
  for (const VXISample& s : m_samples) {
    if (!s.isMax()) return false;
  }
  return true;
}

// The checks run in the order band count, colour space, then data type at each position, so the
// first differing property decides the code.
VXStatus VXIPixel::checkCompatible(const VXIPixel& other, bool compareColorSpaces) const noexcept {
  if (m_numBands != other.m_numBands) return VX_ERR_PIXEL_BANDS;
  if (compareColorSpaces && m_colorSpace != other.m_colorSpace) return VX_ERR_PIXEL_COLOR_SPACE;
  for (uint16_t i = 0; i < m_numBands; ++i) {
    if (m_samples[i].getDataType() != other.m_samples[i].getDataType()) return VX_ERR_PIXEL_DATA_TYPE;
  }
  return VX_OK;
}

// The alpha band is left out of the count, the colour-space comparison and the type comparison, so
// an RGB pixel and an RGB-with-alpha pixel of the same sample types match.
VXStatus VXIPixel::checkCompatibleIgnoringAlpha(const VXIPixel& other) const noexcept {
  const uint16_t bands = getNumBandsWithoutAlpha();
  if (bands != other.getNumBandsWithoutAlpha()) return VX_ERR_PIXEL_BANDS;
  if (getColorSpaceWithoutAlpha() != other.getColorSpaceWithoutAlpha()) return VX_ERR_PIXEL_COLOR_SPACE;
  for (uint16_t i = 0; i < bands; ++i) {
    if (m_samples[i].getDataType() != other.m_samples[i].getDataType()) return VX_ERR_PIXEL_DATA_TYPE;
  }
  return VX_OK;
}

VXStatus VXIPixel::checkBandSelection(const VXIPixel& requested, const VXIPixel& image) noexcept {
  // Each requested sample's band index must name an existing image band of the same data type; a
  // requested pixel with no bands passes.
  for (uint16_t i = 0; i < requested.m_numBands; ++i) {
    const int32_t index = requested.m_samples[i].getBandIndex();
    // A negative index would address memory before the image's samples.
    if (index < 0 || index >= image.m_numBands) return VX_ERR_PIXEL_BANDS;
    if (requested.m_samples[i].getDataType() != image.m_samples[static_cast<size_t>(index)].getDataType()) {
      return VX_ERR_PIXEL_DATA_TYPE;
    }
  }
  return VX_OK;
}

}  // namespace Vantrel
