#include "foundation/geo/VXGeoTiffKeys.h"

// libgeotiff's method interface; its private header clashes with GDAL's
// headers, so this file includes no GDAL header.
#include <geo_tiffp.h>
#include <geotiff.h>

#include <climits>
#include <cstring>
#include <new>

#include "foundation/base/VXUtilException.h"
#include "foundation/geo/VXGeoKeyList.h"
#include "foundation/geo/VXTiffTagDirectory.h"

namespace Vantrel {

namespace {

// Extra elements libgeotiff's own tag reader leaves behind the values; the
// library grows key arrays in place and expects that room.
constexpr uint64_t kSpareElements = 1000;

}  // namespace

int geoTiffTagType(void* tif, unsigned short tag) {
  switch (tag) {
    case VX_TIFFTAG_MODEL_PIXEL_SCALE:
    case VX_TIFFTAG_MODEL_TIEPOINT:
    case VX_TIFFTAG_MODEL_TRANSFORMATION:
    case VX_TIFFTAG_GEO_DOUBLE_PARAMS:
      return TYPE_DOUBLE;
    case VX_TIFFTAG_GEO_KEY_DIRECTORY:
      return TYPE_SHORT;
    case VX_TIFFTAG_GEO_ASCII_PARAMS:
      return TYPE_ASCII;
    default:
      return TYPE_UNKNOWN;
  }
}

int geoTiffTagGet(void* tif, unsigned short tag, int* count, void* values) {
  auto* directory = static_cast<VXTiffTagDirectory*>(tif);
  const VXTiffTag* t = directory ? directory->find(tag) : nullptr;
  if (!t || !count || !values) return 0;
  // Only the layout libgeotiff expects for the tag is handed over.
  uint16_t expected = 0;
  switch (geoTiffTagType(tif, tag)) {
    case TYPE_DOUBLE:
      expected = VX_TIFF_DOUBLE;
      break;
    case TYPE_SHORT:
      expected = VX_TIFF_SHORT;
      break;
    case TYPE_ASCII:
      expected = VX_TIFF_ASCII;
      break;
    default:
      return 0;
  }
  if (t->getType() != expected || t->getCount() > static_cast<uint64_t>(INT_MAX / 8)) return 0;
  const uint64_t bytes = t->getByteSize();
  // libgeotiff grows what it is given and expects ASCII text terminated,
  // so the copy is zeroed and has room to spare, as its own reader does.
  const uint64_t room = bytes + kSpareElements * tiffTypeSize(expected) + 1;
  auto* copy = static_cast<uint8_t*>(_GTIFcalloc(static_cast<gsize_t>(room)));
  if (!copy) return 0;
  if (bytes) std::memcpy(copy, t->getValues(), bytes);
  int n = static_cast<int>(t->getCount());
  if (expected == VX_TIFF_ASCII) n = static_cast<int>(std::strlen(reinterpret_cast<char*>(copy))) + 1;
  *count = n;
  *static_cast<void**>(values) = copy;
  return 1;
}

int geoTiffTagSet(void* tif, unsigned short tag, int count, void* values) {
  auto* directory = static_cast<VXTiffTagDirectory*>(tif);
  if (!directory || !values) return 0;
  VXStatus status;
  switch (tag) {
    case VX_TIFFTAG_MODEL_PIXEL_SCALE:
    case VX_TIFFTAG_MODEL_TIEPOINT:
    case VX_TIFFTAG_MODEL_TRANSFORMATION:
    case VX_TIFFTAG_GEO_DOUBLE_PARAMS:
      if (count < 0) return 0;
      status = directory->insertNew(tag, VX_TIFF_DOUBLE, static_cast<uint64_t>(count), values);
      break;
    case VX_TIFFTAG_GEO_KEY_DIRECTORY:
      if (count < 0) return 0;
      status = directory->insertNew(tag, VX_TIFF_SHORT, static_cast<uint64_t>(count), values);
      break;
    case VX_TIFFTAG_GEO_ASCII_PARAMS: {
      const char* text = static_cast<const char*>(values);
      status = directory->insertNew(tag, VX_TIFF_ASCII, std::strlen(text) + 1, text);
      break;
    }
    default:
      return 0;
  }
  return status == VX_OK ? 1 : 0;
}

gtiff* newGeoTiffHandle(VXTiffTagDirectory* directory) {
  if (!directory) return nullptr;
  TIFFMethod methods;
  methods.get = reinterpret_cast<GTGetFunction>(&geoTiffTagGet);
  methods.set = reinterpret_cast<GTSetFunction>(&geoTiffTagSet);
  methods.type = reinterpret_cast<GTTypeFunction>(&geoTiffTagType);
  return GTIFNewWithMethods(directory, &methods);
}

}  // namespace Vantrel
