#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/base/VXStatus.h"
#include "foundation/model/VXIPixelCodes.h"
#include "foundation/model/VXISample.h"

namespace Vantrel {

// Layout of a pixel (ordered samples, one per band, and a colour space), and
// optionally its values. Serves as an image's pixel properties, as the layout
// a read asks for (each sample's band index names the image band it wants),
// as special values and as the entry layout of a lookup table.
class VXIPixel {
 public:
  // No samples, colour space 0.
  VXIPixel() noexcept;
  // Copies colour space and samples. Throws VXUtilException(8) on no memory.
  VXIPixel(const VXIPixel& other);
  VXIPixel& operator=(const VXIPixel& other);
  // With samples: copies the first numBands of them and checks colorSpace
  // against their colours. Without: default samples for colorSpace (colours
  // of the space, band indexes 0.., type dataType, values 0).
  VXIPixel(VXIColorSpace colorSpace, uint16_t numBands, VXIDataType dataType, const VXISample* samples);
  // The source's samples chosen by index (null list: 0 .. count-1), indexes
  // beyond the source skipped; the colour space derived again.
  VXIPixel(const VXIPixel& source, const uint16_t* bandList, uint16_t count);
  virtual ~VXIPixel();

  uint16_t getNumBands() const noexcept { return m_numBands; }
  uint16_t getNumBandsWithoutAlpha() const noexcept;
  // Borrowed; i must be below getNumBands().
  VXISample* getSample(int i) noexcept { return &m_samples[static_cast<size_t>(i)]; }
  const VXISample* getSample(int i) const noexcept { return &m_samples[static_cast<size_t>(i)]; }
  VXIColorSpace getColorSpace() const noexcept { return m_colorSpace; }
  VXIColorSpace getColorSpaceWithoutAlpha() const noexcept;
  bool hasAlpha() const noexcept;
  // The type shared by all samples; 0 when they differ or there are none.
  VXIDataType getDataType() const noexcept;
  // Bytes per pixel (all bands) and without the alpha band.
  int32_t getNumBytes() const noexcept;
  int32_t getNumBytesWithoutAlpha() const noexcept;
  int32_t getMaxBytesPerSample() const noexcept;
  // New array of the band indexes (caller delete[]s it); 8 on no memory.
  VXStatus getBandIndexes(uint16_t*& indexes) const;

  void setSamplesToMin() noexcept;
  void setSamplesToMax() noexcept;
  // Every sample to the limits of its precision (VXISample).
  void setSamplesToPrecisionMin() noexcept;
  void setSamplesToPrecisionMax() noexcept;
  void setSampleValuesFromDouble(double v) noexcept;
  bool isAtMin() const noexcept;
  bool isAtMax() const noexcept;

  // 50018 band counts differ; 50017 colour spaces differ (when asked);
  // 50016 a data type differs.
  VXStatus checkCompatible(const VXIPixel& other, bool compareColorSpaces) const noexcept;
  // The same over the colour bands only.
  VXStatus checkCompatibleIgnoringAlpha(const VXIPixel& other) const noexcept;
  // The pixel test of every read: for each requested sample, 50018 when its
  // band index is negative or not below the image's band count, 50016 when
  // its type differs from the image band's.
  static VXStatus checkBandSelection(const VXIPixel& requested, const VXIPixel& image) noexcept;

 private:
  void selectFrom(const VXIPixel& source, const uint16_t* bandList, uint16_t count);

  std::vector<VXISample> m_samples;
  uint16_t m_numBands = 0;
  VXIColorSpace m_colorSpace = 0;
};

}  // namespace Vantrel
