// Feeds arbitrary bytes to the classic metadata reader: it must answer 0 or
// a status, never crash, hang or allocate beyond what the input holds.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/base/VXIOStreamUtils.h"
#include "foundation/model/VXIMetadataClassicalReader.h"
#include "foundation/model/VXIMetadataDatabase.h"

// Statuses of hostile input are dropped on purpose ((void)): only crashes,
// hangs, leaks and over-reads matter here.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Vantrel;
  if (size > (1u << 24)) return 0;
  std::unique_ptr<VXIODynamicMemStream> stream(newMemoryStream());
  if (!stream) return 0;
  if (size > 0) stream->write(data, uint32_t(size));
  (void)stream->seek(0, VX_SEEK_BEGIN);  // a memory stream: cannot fail
  VXIMetadataDatabase db;
  VXIMetadataClassicalReader reader(&db, stream.get());
  (void)reader.read();
  // Walk what was stored so that a record with a bad shape would show.
  for (uint32_t i = 0; i < db.getCount(); ++i) {
    const VXIMetadataRecord* r = nullptr;
    if (db.getByIndex(i, r) == VX_OK) (void)r->getDataSize();
  }
  return 0;
}
