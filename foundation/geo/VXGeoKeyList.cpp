/*
 * Converts between GeoTIFF's three key tags and a list of owned key entries kept in ascending id
 * by VXSortedChain. readFromTags walks the directory tag's four-short records and copies an inline
 * short, or a slice of the double or ASCII parameter tag, into a new entry. writeToTags walks the
 * chain in its order and rebuilds the records, appending each key's values to shared double and
 * ASCII buffers and recording their offsets.
 */
#include "foundation/geo/VXGeoKeyList.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "foundation/base/VXUtilException.h"
#include "foundation/geo/VXSortedChain.h"
#include "foundation/geo/VXTiffTagDirectory.h"

namespace Vantrel {

namespace {

constexpr uint16_t kKeyDirectoryVersion = 1;
constexpr uint16_t kKeyRevision = 1;
constexpr uint16_t kKeyMinorRevision = 0;
constexpr uint16_t kLocationInline = 0;
constexpr uint64_t kShortsPerEntry = 4;
constexpr char kAsciiSeparator = '|';
constexpr uint64_t kMax16 = std::numeric_limits<uint16_t>::max();

// Inserts a new entry; false when memory runs out.
bool insertNew(VXGeoKeyList* list, uint16_t id, uint16_t type, uint16_t count, const void* values) {
  // The constructor throws VXUtilException when calloc fails and new may throw bad_alloc; both
  // become false, which readFromTags reports as VX_ERR_NO_MEMORY.
  try {
    list->insert(new VXGeoKeyEntry(id, type, count, values));
    return true;
  } catch (const VXUtilException&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace

VXGeoKeyEntry::VXGeoKeyEntry(uint16_t keyId, uint16_t type, uint16_t count, const void* values)
    : m_keyId(keyId), m_type(type), m_count(count) {
  // ASCII gets count + 1 bytes, so a count of 0 still yields one zeroed byte, an empty text; any
  // other type with count 0 allocates nothing and m_values stays null.
  size_t bytes = 0;
  if (type == VX_TIFF_ASCII)
    bytes = static_cast<size_t>(count) + 1;  // always room for a terminator
  else
    bytes = static_cast<size_t>(count) * tiffTypeSize(type);
  if (bytes == 0) return;
  m_values = std::calloc(bytes, 1);
  if (!m_values) throw VXUtilException(VX_ERR_NO_MEMORY);
  // For ASCII only count bytes are copied; the extra byte keeps calloc's zero. With null values
  // the block stays all zero.
  if (values) std::memcpy(m_values, values, type == VX_TIFF_ASCII ? count : bytes);
  // An ASCII key's count includes its terminator: the last byte is one,
  // whatever the source held there (in the tag, the '|').
  if (type == VX_TIFF_ASCII && count > 0) static_cast<char*>(m_values)[count - 1] = '\0';
}

VXGeoKeyEntry::~VXGeoKeyEntry() { std::free(m_values); }

VXGeoKeyList::~VXGeoKeyList() { clear(); }

void VXGeoKeyList::insert(VXGeoKeyEntry* entry) {
  if (!entry) return;
  // An entry is counted only when the chain reports it as added.
  if (VXSortedChain::insert(m_head, entry, &VXGeoKeyEntry::m_next, &VXGeoKeyEntry::getKeyId)) ++m_count;
}

void VXGeoKeyList::clear() {
  VXSortedChain::clear(m_head, &VXGeoKeyEntry::m_next);
  m_count = 0;
}

const VXGeoKeyEntry* VXGeoKeyList::find(uint16_t keyId) const {
  return VXSortedChain::find(m_head, keyId, &VXGeoKeyEntry::m_next, &VXGeoKeyEntry::getKeyId);
}

VXStatus VXGeoKeyList::readFromTags(const VXTiffTagDirectory* directory) {
  if (!directory) return VX_ERR_NULL_ARG;
  const VXTiffTag* keys = directory->find(VX_TIFFTAG_GEO_KEY_DIRECTORY);
  // No key directory means no keys: success, with the list left as it was.
  if (!keys) return VX_OK;
  if (keys->getType() != VX_TIFF_SHORT) return VX_ERR_FAILURE;
  const uint64_t shorts = keys->getCount();
  // At least the four-short header is needed; its version fields are not checked.
  if (shorts < kShortsPerEntry || !keys->getValues()) return VX_ERR_FAILURE;
  const auto* k = static_cast<const uint16_t*>(keys->getValues());

  // The header may promise more keys than the tag holds.
  uint64_t n = k[3];
  // Example: a tag of 10 shorts holds 10 / 4 - 1 = 2 records after the header, so a header
  // claiming 5 keys reads only 2.
  if (n > shorts / kShortsPerEntry - 1) n = shorts / kShortsPerEntry - 1;

  const VXTiffTag* doubles = directory->find(VX_TIFFTAG_GEO_DOUBLE_PARAMS);
  const VXTiffTag* ascii = directory->find(VX_TIFFTAG_GEO_ASCII_PARAMS);
  // Record 0 is the header, so keys start at index 1. A failure below returns with the keys read
  // so far left in the list.
  for (uint64_t i = 1; i <= n; ++i) {
    const uint16_t* e = k + kShortsPerEntry * i;
    const uint16_t id = e[0], location = e[1], count = e[2], value = e[3];
    bool ok;
    if (location == kLocationInline) {
      // Outside the standard with another count: only the first value is kept.
      ok = insertNew(this, id, VX_TIFF_SHORT, 1, &value);
    } else if (location == VX_TIFFTAG_GEO_DOUBLE_PARAMS && doubles && doubles->getType() == VX_TIFF_DOUBLE) {
      // Summed in 64 bits so a 16-bit offset and count cannot wrap: offset 65535 with count 2
      // gives 65537, past any shorter tag.
      if (static_cast<uint64_t>(value) + count > doubles->getCount()) return VX_ERR_FAILURE;
      ok = insertNew(this, id, VX_TIFF_DOUBLE, count,
                     static_cast<const double*>(doubles->getValues()) + value);
    } else if (location == VX_TIFFTAG_GEO_ASCII_PARAMS && ascii && ascii->getType() == VX_TIFF_ASCII) {
      if (static_cast<uint64_t>(value) + count > ascii->getCount()) return VX_ERR_FAILURE;
      // The last character, the '|' that ends the text in the tag, becomes
      // the terminator; an empty key (count 0) stays an empty text.
      ok = insertNew(this, id, VX_TIFF_ASCII, count, static_cast<const char*>(ascii->getValues()) + value);
    } else {
      return VX_ERR_FAILURE;
    }
    if (!ok) return VX_ERR_NO_MEMORY;
  }
  return VX_OK;
}

VXStatus VXGeoKeyList::writeToTags(VXTiffTagDirectory* directory) const {
  if (!directory) return VX_ERR_NULL_ARG;
  // An empty list writes no tags and leaves existing ones in place.
  if (m_count == 0) return VX_OK;
  // The header's key count is a single short.
  if (static_cast<uint64_t>(m_count) > kMax16) return VX_ERR_FAILURE;

  std::vector<uint16_t> keys;
  std::vector<double> doubles;
  std::string ascii;
  return statusOfCall([&]() -> VXStatus {
    keys = {kKeyDirectoryVersion, kKeyRevision, kKeyMinorRevision, static_cast<uint16_t>(m_count)};
    for (const VXGeoKeyEntry* e = m_head; e; e = e->m_next) {
      uint16_t location = kLocationInline, value = 0, count = e->m_count;
      switch (e->m_type) {
        case VX_TIFF_SHORT:
          value = count > 0 ? *static_cast<const uint16_t*>(e->m_values) : 0;
          break;
        case VX_TIFF_DOUBLE:
          // The entry's 16-bit offset must reach the values.
          if (doubles.size() > kMax16) return VX_ERR_FAILURE;
          location = VX_TIFFTAG_GEO_DOUBLE_PARAMS;
          value = static_cast<uint16_t>(doubles.size());
          doubles.insert(doubles.end(), static_cast<const double*>(e->m_values),
                         static_cast<const double*>(e->m_values) + count);
          break;
        case VX_TIFF_ASCII: {
          if (ascii.size() > kMax16) return VX_ERR_FAILURE;
          location = VX_TIFFTAG_GEO_ASCII_PARAMS;
          value = static_cast<uint16_t>(ascii.size());
          // The text and its terminator, the terminator written as '|'.
          if (count > 0) {
            // A key of count n takes n bytes here, n - 1 characters and the '|', which
            // readFromTags turns back into the terminator; count 0 appends nothing but still
            // records the offset.
            ascii.append(static_cast<const char*>(e->m_values), count - 1);
            ascii.push_back(kAsciiSeparator);
          }
          break;
        }
        default:
          return VX_ERR_FAILURE;
      }
      // Each record is id, location, count, then the inline value or the offset into its parameter
      // tag.
      keys.insert(keys.end(), {e->m_keyId, location, count, value});
    }
    VXStatus st = directory->insert(
        new VXTiffTag(VX_TIFFTAG_GEO_KEY_DIRECTORY, VX_TIFF_SHORT, keys.size(), keys.data()));
    if (st == VX_OK && !doubles.empty())
      st = directory->insert(
          new VXTiffTag(VX_TIFFTAG_GEO_DOUBLE_PARAMS, VX_TIFF_DOUBLE, doubles.size(), doubles.data()));
    if (st == VX_OK && !ascii.empty())
      st = directory->insert(
          new VXTiffTag(VX_TIFFTAG_GEO_ASCII_PARAMS, VX_TIFF_ASCII, ascii.size() + 1, ascii.c_str()));
    return st;
  });
}

}  // namespace Vantrel
