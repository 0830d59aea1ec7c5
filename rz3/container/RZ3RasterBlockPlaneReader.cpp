#include "rz3/container/RZ3RasterBlockPlaneReader.h"

#include "rz3/container/RZ3Status.h"
#include "rz3/container/RZ3StreamIO.h"

namespace Vantrel {

VXStatus RZ3RasterBlockPlaneReader::scan(RZ3FilePlaneStore& store, int64_t dataPosition) {
  VXStatus st = openStream();
  if (st != VX_OK) return st;
  RZ3ReadBuffer& hb = m_buffers[0];
  hb.seek(dataPosition);
  uint8_t n[8];
  st = hb.read(n, 8);
  if (st != VX_OK) return st;
  uint64_t blocks = 0;
  for (uint8_t b : n) blocks = (blocks << 8) | b;
  int64_t position = hb.position();
  // Each block starts where the previous one's header area ends, which the
  // block scan keeps strictly ahead, so the loop always advances.
  for (uint64_t i = 0; i < blocks; ++i) {
    int64_t headerEnd = 0;
    st = scanBlock(store, position, headerEnd);
    if (st != VX_OK) return st;
    position = headerEnd;
  }
  return VX_OK;
}

}  // namespace Vantrel
