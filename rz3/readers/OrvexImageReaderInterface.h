#pragma once

#include <cstdint>

#include "foundation/base/VXStatus.h"

namespace Vantrel {

// The wavelet face of every wavelet reader, of all generations: resolution
// levels, decode threads, and the hints and lead record it was opened with.
// Callers reach it by a cast from the reader's image stage.
class OrvexImageReaderInterface {
 public:
  // "vorx" and the four version bytes of the file.
  static constexpr int kLeadSize = 8;

  OrvexImageReaderInterface() = default;
  virtual ~OrvexImageReaderInterface() = default;

  // Resolution levels of the image; level 0 is the finest.
  virtual uint8_t getNumLevels() const = 0;
  // Threads that decode in parallel; below 1 the task scheduler's default.
  virtual void setNumThreads(int32_t threads) = 0;
  // The effective thread count.
  virtual int32_t getNumThreads() const = 0;

  // Stores the opener's hints and the lead record; 0.
  VXStatus initialize(int32_t memoryUsageHint, int32_t streamUsageHint, const uint8_t lead[kLeadSize]);

  // 1 automatic, 2 partial, 3 and 4 full plane tables (4 also keeps the
  // images of a mosaic open).
  int32_t getMemoryUsageHint() const noexcept { return m_memoryUsageHint; }
  // 2 keeps the file open while the reader lives; other values open and
  // close it around each packet query and each decoded strip.
  int32_t getStreamUsageHint() const noexcept { return m_streamUsageHint; }
  const uint8_t* getLead() const noexcept { return m_lead; }

 private:
  int32_t m_memoryUsageHint = 0;
  int32_t m_streamUsageHint = 0;
  uint8_t m_lead[kLeadSize] = {};
};

}  // namespace Vantrel
