#include "tests/rz3/container/RZ3Exercise.h"

#include <memory>
#include <vector>

#include "foundation/base/VXIODynamicMemStream.h"
#include "rz3/container/RZ3FileSimpleContainer.h"
#include "rz3/container/RZ3ImageSource.h"
#include "rz3/container/RZ3PlaneSource.h"
#include "rz3/container/RZ3PlaneStoreClient.h"
#include "rz3/container/RZ3SubblockIter.h"
#include "rz3/container/RZ3SubblockLocator.h"
#include "rz3/container/RZ3SubblockPlane.h"

using namespace Vantrel;

namespace vxtest {

// Statuses of hostile input are dropped on purpose ((void)): only crashes,
// hangs, leaks and over-reads matter here.
size_t exerciseRZ3Bytes(const uint8_t* data, size_t size) {
  VXIODynamicMemStream stream;
  if (stream.initWithGrowth(4096, 1.6f) != VX_OK || stream.open() != VX_OK) return 0;
  if (size > 0 && stream.write(data, static_cast<uint32_t>(size)) != size) return 0;
  (void)stream.seek(0, VX_SEEK_BEGIN);  // a memory stream: cannot fail
  RZ3FileSimpleContainer container(&stream, true);
  if (container.open() != VX_OK) return 0;
  for (DBObjectProxy* p : container.getPacketDB()->proxies()) {
    DBObject* body = nullptr;
    (void)p->getObject(body);
  }
  size_t read = 0;
  for (const RZ3ImageDesc& d : *container.getImageList()) {
    std::unique_ptr<VXIOStreamInf> rz2;
    (void)container.openEmbeddedRZ2(d.imageId, rz2);
    RZ3FileSimpleImageSource image(container, d.imageId);
    if (image.initialize() != VX_OK) continue;
    // The level arithmetic a reader does with the header's numbers.
    const RZ3ImageInfo& hdr = *image.getImageInfo();
    for (int level = -2; level <= hdr.levelCount + 1; ++level) {
      int32_t w = 0, h = 0;
      RZ3IntRect r;
      (void)image.getDimsAtLevel(level, w, h);
      (void)image.mapRectToLevel({0, 0, image.getWidth() - 1, image.getHeight() - 1}, level, r);
    }
    image.getNumLevels();
    {
      RZ3SubblockRectLocator loc(hdr);
      if (loc.setRect({0, 0, 3, 3}, 0, image.getNumLevels()) == VX_OK) {
        auto it = RZ3SubblockIter::create(5);
        if (it && it->init(hdr))
          for (size_t n = 0; !it->isDone() && n < 1024; it->advance(1), ++n) loc.coverage(it->desc());
      }
    }
    for (int model : {kRZ3MemoryModelFull, kRZ3MemoryModelPartial}) {
      RZ3FileSimplePlaneSource planes(image, model);
      if (planes.initialize() != VX_OK) continue;
      auto client = planes.createPlaneStoreClient();
      if (!client) continue;
      const RZ3ImageInfo& info = *planes.getImageInfo();
      std::vector<RZ3SubblockPlane> records(size_t{32} * info.bandCount);
      auto it = RZ3SubblockIter::create(info.orderKind);
      if (!it || !it->init(info)) continue;
      // Hostile headers can claim many subblocks over few bytes; a bounded
      // number of reads keeps a fuzz run quick without hiding faults.
      const size_t perRead = size_t{32} * info.bandCount;
      for (size_t n = 0; !it->isDone() && n < 4096 && n * perRead < (size_t{1} << 22); it->advance(1), ++n) {
        (void)client->readSubblock(it->desc().subband, it->desc().index, records.data());
        ++read;
      }
    }
  }
  return read;
}

}  // namespace vxtest
