#pragma once

#include <cstdint>

#include "foundation/base/VXStatus.h"

namespace Vantrel {

class VXTiffTagDirectory;

// GeoTIFF tags.
inline constexpr uint16_t VX_TIFFTAG_MODEL_PIXEL_SCALE = 33550;
inline constexpr uint16_t VX_TIFFTAG_INTERGRAPH_MATRIX = 33920;
inline constexpr uint16_t VX_TIFFTAG_MODEL_TIEPOINT = 33922;
inline constexpr uint16_t VX_TIFFTAG_MODEL_TRANSFORMATION = 34264;
inline constexpr uint16_t VX_TIFFTAG_GEO_KEY_DIRECTORY = 34735;
inline constexpr uint16_t VX_TIFFTAG_GEO_DOUBLE_PARAMS = 34736;
inline constexpr uint16_t VX_TIFFTAG_GEO_ASCII_PARAMS = 34737;

// One GeoKey: values of type SHORT (3), DOUBLE (12) or ASCII (2, the text
// with its terminator) in an owned C-heap block.
class VXGeoKeyEntry {
 public:
  // Copies count values (ASCII: count bytes, terminated in any case).
  // Throws VXUtilException 8 when memory runs out.
  VXGeoKeyEntry(uint16_t keyId, uint16_t type, uint16_t count, const void* values);
  ~VXGeoKeyEntry();
  VXGeoKeyEntry(const VXGeoKeyEntry&) = delete;
  VXGeoKeyEntry& operator=(const VXGeoKeyEntry&) = delete;

  uint16_t getKeyId() const { return m_keyId; }
  uint16_t getType() const { return m_type; }
  uint16_t getCount() const { return m_count; }
  const void* getValues() const { return m_values; }
  VXGeoKeyEntry* getNext() const { return m_next; }

 private:
  friend class VXGeoKeyList;
  uint16_t m_keyId;
  uint16_t m_type;
  uint16_t m_count;
  void* m_values = nullptr;
  VXGeoKeyEntry* m_next = nullptr;
};

// GeoKeys sorted by ascending id, ids unique. Single owner.
class VXGeoKeyList {
 public:
  VXGeoKeyList() = default;
  ~VXGeoKeyList();
  VXGeoKeyList(const VXGeoKeyList&) = delete;
  VXGeoKeyList& operator=(const VXGeoKeyList&) = delete;

  // Takes ownership; an entry with the same id is replaced. A null entry is
  // ignored, so inserting cannot fail.
  void insert(VXGeoKeyEntry* entry);
  void clear();
  const VXGeoKeyEntry* find(uint16_t keyId) const;

  // The keys of tags 34735/34736/34737. Every offset and count is checked
  // against the tag it points into; a key that points outside (or into a
  // missing tag or an unknown location) gives 1.
  VXStatus readFromTags(const VXTiffTagDirectory* directory);
  // Writes the keys as tags 34735/34736/34737 (nothing when empty); 1 for a
  // key of another type or when the 16-bit fields cannot hold the values.
  VXStatus writeToTags(VXTiffTagDirectory* directory) const;

  int32_t getCount() const { return m_count; }
  const VXGeoKeyEntry* first() const { return m_head; }

 private:
  int32_t m_count = 0;
  VXGeoKeyEntry* m_head = nullptr;
};

}  // namespace Vantrel
