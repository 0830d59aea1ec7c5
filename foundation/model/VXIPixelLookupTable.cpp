/*
 * Sizes, copies and fills the byte table of a lookup table. Every allocation failure surfaces as
 * VXUtilException(VX_ERR_NO_MEMORY), and both setters rely on the caller's buffer holding
 * getTableSize() bytes.
 */
#include "foundation/model/VXIPixelLookupTable.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "foundation/base/VXUtilException.h"
#include "foundation/model/VXIImageUtils.h"

namespace Vantrel {

VXIPixelLookupTable::VXIPixelLookupTable(const VXIPixel& entryPixel, int32_t numEntries)
    : VXIPixel(entryPixel), m_numEntries(numEntries < 0 ? 0 : numEntries) {
  // At most 2^31 entries x 65535 bands x 8 bytes: fits size_t on this
  // platform, so the product cannot wrap.
  const size_t bytes =
      static_cast<size_t>(m_numEntries) * getNumBands() * VXIImageUtils::getDataTypeSize(getDataType());
  try {
    // assign throws bad_alloc when memory runs out and length_error when the size exceeds the
    // vector's maximum; both become the same no-memory exception.
    m_table.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    throw VXUtilException(VX_ERR_NO_MEMORY);
  } catch (const std::length_error&) {
    throw VXUtilException(VX_ERR_NO_MEMORY);
  }
}

VXIPixelLookupTable::VXIPixelLookupTable(const VXIPixelLookupTable& other)
    : VXIPixel(other), m_numEntries(other.m_numEntries) {
  try {
    m_table = other.m_table;
  } catch (const std::bad_alloc&) {
    throw VXUtilException(VX_ERR_NO_MEMORY);
  }
}

VXIPixelLookupTable::~VXIPixelLookupTable() = default;

void VXIPixelLookupTable::setTable(const void* data) noexcept {
  if (data != nullptr && !m_table.empty()) std::memcpy(m_table.data(), data, m_table.size());
}

void VXIPixelLookupTable::setTableFromBandSeparate(const void* data) noexcept {
  if (data == nullptr || m_table.empty()) return;
  const size_t bands = getNumBands();
  const size_t entries = static_cast<size_t>(m_numEntries);
  // Bytes per sample are recovered from the table size rather than looked up from the data type
  // again.
  const size_t bytes = m_table.size() / (bands * entries);
  const auto* src = static_cast<const unsigned char*>(data);
  // Transposes band-major data to entry-major. With 2 bands, 3 entries and 1 byte per sample,
  // source byte 5 (band 1, entry 2) goes to table byte 5 (entry 2 x 2 bands + band 1), and source
  // byte 1 (band 0, entry 1) goes to table byte 2.
  for (size_t b = 0; b < bands; ++b) {
    for (size_t e = 0; e < entries; ++e)
      std::memcpy(&m_table[(e * bands + b) * bytes], src + (b * entries + e) * bytes, bytes);
  }
}

}  // namespace Vantrel
