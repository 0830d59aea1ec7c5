// Fuzz harness of the TIFF tag directory reader and the GeoKey reader built
// on it: any bytes must give a status, never a crash, hang or an allocation
// sized by the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "foundation/base/VXIOStreamUtils.h"
#include "foundation/geo/VXGeoKeyList.h"
#include "foundation/geo/VXGeoTiffKeys.h"
#include "foundation/geo/VXSpatialReference.h"
#include "foundation/geo/VXTiffTagDirectory.h"
#include "foundation/model/VXIMetadataDatabase.h"

namespace {
// libgeotiff and GDAL read the keys through the directory's callbacks; they
// need GDAL's support files, found where the platform installs them.
[[maybe_unused]] bool configured = [] {
  const char* data = std::getenv("GDAL_DATA");
  (void)Vantrel::setGdalDataOption(data ? data : "/usr/share/gdal");  // always 0
  return true;
}();
}  // namespace

// Statuses of hostile input are dropped on purpose ((void)): only crashes,
// hangs, leaks and over-reads matter here.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<Vantrel::VXIOStreamInf> stream(Vantrel::newMemoryStream());
  if (!stream) return 0;
  if (size > 0 && stream->write(data, static_cast<uint32_t>(size)) != size) return 0;
  if (stream->seek(0, Vantrel::VX_SEEK_BEGIN) != Vantrel::VX_OK) return 0;

  Vantrel::VXTiffTagDirectory directory;
  (void)directory.readFromStream(stream.get());
  double sink = 0;
  for (const Vantrel::VXTiffTag* t = directory.first(); t; t = t->getNext()) {
    uint64_t n = t->getCount() < 64 ? t->getCount() : 64;
    for (uint64_t i = 0; i <= n; ++i) sink += t->valueAsDouble(i);
  }
  Vantrel::VXGeoKeyList keys;
  if (keys.readFromTags(&directory) == Vantrel::VX_OK) {
    Vantrel::VXTiffTagDirectory rewritten;
    (void)keys.writeToTags(&rewritten);
  }
  if (Vantrel::hasGeoTiffTags(&directory)) {
    Vantrel::VXIMetadataDatabase metadata;
    (void)Vantrel::geoTiffTagsToMetadata(&directory, &metadata);
  }
  (void)sink;
  return 0;
}
