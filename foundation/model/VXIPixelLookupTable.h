#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/model/VXIPixel.h"

namespace Vantrel {

// A colour lookup table. The pixel part describes one entry; the table holds
// entries x bands x bytes per sample of the pixel's common data type,
// entry-major: all bands of entry 0, then entry 1, ... A pixel whose bands
// differ in type gives a table of 0 bytes.
class VXIPixelLookupTable : public VXIPixel {
 public:
  // Zeroed table. Throws VXUtilException(8) on no memory. A negative count is
  // taken as 0.
  VXIPixelLookupTable(const VXIPixel& entryPixel, int32_t numEntries);
  VXIPixelLookupTable(const VXIPixelLookupTable& other);
  VXIPixelLookupTable& operator=(const VXIPixelLookupTable&) = delete;
  ~VXIPixelLookupTable() override;

  // Copies getTableSize() bytes from data, entry-major; null copies nothing.
  void setTable(const void* data) noexcept;
  // The same from band-separate data (all entries of band 0, then band 1,
  // ...), as some file formats store their colour maps; stored entry-major.
  void setTableFromBandSeparate(const void* data) noexcept;
  int32_t getNumEntries() const noexcept { return m_numEntries; }
  // Borrowed, getTableSize() bytes (may be empty).
  void* getTable() noexcept { return m_table.data(); }
  const void* getTable() const noexcept { return m_table.data(); }
  size_t getTableSize() const noexcept { return m_table.size(); }

 private:
  int32_t m_numEntries;
  std::vector<unsigned char> m_table;
};

}  // namespace Vantrel
