/*
 * Band remapping and compression ratios for RZ4 images. decodeBegin either passes the requested
 * pixel straight to the tool, or records which bands to decode, where each one lands in the
 * request, and which requested positions repeat a band; it then builds a pixel of only the decoded
 * bands. decodeStrip decodes into a view whose bands point into the caller's buffer or into
 * scratch memory, then copies the repeats. decodeEnd clears that state. Whether m_decodedPixel is
 * set is what switches a strip between the straight path and the remapped path.
 */
#include "rz3/readers/RZ4SingleImageReader.h"

#include <limits>
#include <new>

#include "foundation/base/VXUtilException.h"
#include "foundation/model/VXISceneBuffer.h"
#include "rz3/container/RZ3BandSet.h"
#include "rz3/container/RZ3CodeMaps.h"
#include "rz3/container/RZ3ImageSource.h"
#include "rz3/container/RZ3PlaneSource.h"
#include "rz3/container/RZ3Status.h"

namespace Vantrel {

namespace {

// Transform codes whose first three bands are coded as YIQ.
bool isYiqTransform(uint32_t code) { return code == 4 || code == 7 || code == 10 || code == 13; }
// Transform code treated as having no colour transform when joining colour ratios.
constexpr uint32_t kNoTransform = 1;

}  // namespace

RZ4SingleImageReader* RZ4SingleImageReader::create() { return new (std::nothrow) RZ4SingleImageReader(); }

void RZ4SingleImageReader::dropRemapping() noexcept {
  m_decodedBands.clear();
  m_positions.clear();
  m_repeats.clear();
  m_decodedPixel.reset();
}

// Builds the tool if needed and sets its strip height on every read, then clears any remapping
// left over from an earlier read.
VXStatus RZ4SingleImageReader::decodeBegin(const VXIPixel& pixel, const VXIScene& scene) {
  VXStatus st = createPlaneSource();
  if (st != VX_OK) return st;
  st = m_tool->setStripHeight(getStripHeight());
  if (st != VX_OK) return st;
  dropRemapping();
  const RZ3ImageInfo* info = m_imageSource->getImageInfo();
  const uint16_t bandCount = info->bandCount;
  try {
    RZ3BandSet set(bandCount);
    set.clear();  // a new set holds every band
    bool increasing = true;
    const uint16_t n = pixel.getNumBands();
    for (uint16_t i = 0; i < n; ++i) {
      const uint16_t band = pixel.getSample(i)->getBandIndex();
      // A band index at or beyond bandCount rejects the whole pixel before anything is decoded.
      if (band >= bandCount) return VX_ERR_PIXEL_BANDS;
      // The order must be strictly increasing, so a request of {2, 0} or {1, 1} forces remapping.
      if (i > 0 && band <= pixel.getSample(i - 1)->getBandIndex()) increasing = false;
      set.add(band);
    }
    bool added = false;
    if (isYiqTransform(info->transformCode) && bandCount >= 3) {
      // For example, a YIQ image asked for band 0 alone gives colour 1, so bands 1 and 2 are
      // added; requests for none or all three of the colour bands are left as they are.
      const int colour = int(set.contains(0)) + int(set.contains(1)) + int(set.contains(2));
      if (colour == 1 || colour == 2) {
        for (uint16_t b = 0; b < 3; ++b) set.add(b);
        added = true;
      }
    }
    // Ascending, unique bands with no added ones already match the tool's output, so
    // m_decodedPixel stays null and each strip goes straight through.
    if (!added && increasing) return beginActiveRead(pixel, scene);

    // Bands are walked in ascending order, which keeps m_decodedBands ascending. For a request of
    // {2, 0, 2}, the decoded bands are [0, 2], the positions are [1, 0] and the repeats are [(2,
    // 0)]. For a request of {1} on a YIQ image, the decoded bands are [0, 1, 2] and the positions
    // are [-1, 0, -1].
    for (uint16_t b = 0; b < bandCount; ++b) {
      if (!set.contains(b)) continue;
      int32_t position = -1;
      for (uint16_t i = 0; i < n; ++i) {
        if (pixel.getSample(i)->getBandIndex() != b) continue;
        if (position < 0)
          position = i;
        else
          m_repeats.emplace_back(int32_t(i), position);
      }
      m_decodedBands.push_back(b);
      m_positions.push_back(position);
    }
    // The decode pixel is built from the tool's pixel properties restricted to the decoded band
    // list.
    const VXIPixel* toolPixel = m_tool->getPixelProps();
    if (toolPixel == nullptr) return RZ3_ERR_MISSING;
    m_decodedPixel =
        std::make_unique<VXIPixel>(*toolPixel, m_decodedBands.data(), uint16_t(m_decodedBands.size()));
  } catch (const VXUtilException& e) {
    dropRemapping();
    return e.getCode();
  } catch (const std::bad_alloc&) {
    dropRemapping();
    return VX_ERR_NO_MEMORY;
  }
  return beginActiveRead(*m_decodedPixel, scene);
}

// Without a remapping, the caller's buffer goes directly to the tool.
VXStatus RZ4SingleImageReader::decodeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) {
  if (!m_decodedPixel) return readActiveStrip(buffer, stripScene);
  try {
    const int32_t stride = buffer.getTotalNumCols();
    const int32_t rows = buffer.getNumRows();
    std::vector<uint8_t> scratch;
    std::vector<void*> bands(m_decodedBands.size(), nullptr);
    for (size_t k = 0; k < bands.size(); ++k) {
      if (m_positions[k] >= 0) {
        bands[k] = buffer.getBandData(m_positions[k]);
      } else {
        // Bands decoded only for the transform share one scratch area.
        if (scratch.empty())
          scratch.resize(size_t(m_decodedPixel->getMaxBytesPerSample()) * size_t(stride) *
                         size_t(rows > 0 ? rows : 1));
        bands[k] = scratch.data();
      }
    }
    // The view uses the caller's memory and stride, so requested bands are decoded in place.
    VXISceneBuffer view(*m_decodedPixel, buffer.getNumCols(), rows, bands.data(), stride);
    VXStatus st = readActiveStrip(view, stripScene);
    if (st != VX_OK) return st;
    // Repeats are copied only after decoding, because the band they copy from must already be
    // filled.
    for (const auto& [to, from] : m_repeats) {
      st = buffer.copyBand(to, buffer, from);
      if (st != VX_OK) return st;
    }
    return VX_OK;
  } catch (const VXUtilException& e) {
    return e.getCode();
  } catch (const std::bad_alloc&) {
    return VX_ERR_NO_MEMORY;
  }
}

// The remapping is cleared before the read ends, and the tool's end status is returned.
VXStatus RZ4SingleImageReader::decodeEnd() {
  dropRemapping();
  return endActiveRead();
}

VXStatus RZ4SingleImageReader::getCompressionRatios(bool joinColorBands, std::vector<double>& ratios) {
  // Cleared first so that every failure leaves ratios empty.
  ratios.clear();
  VXStatus st = createPlaneSource();
  if (st != VX_OK) return st;
  // Stored band sizes come only from a file plane source; any other kind of plane source gives
  // RZ3_ERR_MISSING.
  auto* planes = dynamic_cast<RZ3FileSimplePlaneSource*>(m_planeSource.get());
  if (planes == nullptr) return RZ3_ERR_MISSING;
  const RZ3ImageInfo* info = m_imageSource->getImageInfo();
  const uint16_t n = info->bandCount;
  try {
    std::vector<uint64_t> stored(n, 0);
    st = planes->getStoredBandSizes(stored);
    if (st != VX_OK) return st;
    // A size list shorter than the band count is treated as missing data.
    if (stored.size() < n) return RZ3_ERR_MISSING;
    // For example, a 1000 × 1000 image with 1 byte per sample gives a raw size of 1e6; 250000
    // stored bytes then give a ratio of 4.
    const double raw = double(m_imageSource->getWidth()) *
                       double(RZ3CodeMaps::bytesPerSample(info->sampleType)) *
                       double(m_imageSource->getHeight());
    // Nothing stored gives no ratio rather than an infinite one.
    auto ratio = [](double r, uint64_t s) {
      return s == 0 ? std::numeric_limits<double>::quiet_NaN() : r / double(s);
    };
    ratios.resize(n);
    for (uint16_t b = 0; b < n; ++b) ratios[b] = ratio(raw, stored[b]);
    // The joined ratio compares three raw bands with their combined storage; for example, a raw
    // size of 1e6 with stored sizes of 100000, 50000 and 50000 gives 3e6 / 200000 = 15.
    if (joinColorBands && n >= 3 && info->transformCode != kNoTransform)
      ratios[0] = ratios[1] = ratios[2] = ratio(3.0 * raw, stored[0] + stored[1] + stored[2]);
  } catch (const std::bad_alloc&) {
    ratios.clear();
    return VX_ERR_NO_MEMORY;
  }
  return VX_OK;
}

}  // namespace Vantrel
