// Fuzz harness of the TIFF tag directory reader and the GeoKey reader built
// on it: any bytes must give a status, never a crash, hang or an allocation
// sized by the input.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/base/VXIOStreamUtils.h"
#include "foundation/geo/VXTiffTagDirectory.h"

#if __has_include("foundation/geo/VXGeoKeyList.h")
#include "foundation/geo/VXGeoKeyList.h"
#define VX_FUZZ_GEOKEYS 1
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<Vantrel::VXIOStreamInf> stream(Vantrel::newMemoryStream());
  if (!stream) return 0;
  if (size > 0 && stream->write(data, static_cast<uint32_t>(size)) != size) return 0;
  if (stream->seek(0, Vantrel::VX_SEEK_BEGIN) != Vantrel::VX_OK) return 0;

  Vantrel::VXTiffTagDirectory directory;
  directory.readFromStream(stream.get());
  double sink = 0;
  for (const Vantrel::VXTiffTag* t = directory.first(); t; t = t->getNext()) {
    uint64_t n = t->getCount() < 64 ? t->getCount() : 64;
    for (uint64_t i = 0; i <= n; ++i) sink += t->valueAsDouble(i);
  }
#ifdef VX_FUZZ_GEOKEYS
  Vantrel::VXGeoKeyList keys;
  keys.readFromTags(&directory);
  Vantrel::VXTiffTagDirectory rewritten;
  keys.writeToTags(&rewritten);
#endif
  (void)sink;
  return 0;
}
