#pragma once

#include <cstdint>
#include <memory>

#include "foundation/base/VXIOStreamInf.h"
#include "foundation/base/VXStatus.h"
#include "rz3/container/RZ3PlaneDesc.h"

namespace Vantrel {

class RZ3BandSet;
class RZ3FilePlaneStore;
class RZ3ImageInfo;
class RZ3PlanesetPacket;
class RZ3SubblockPlane;

// Where a subblock's first stored plane lies: its record header and its
// fields and data (right after the header in the interleaved layout, in the
// separate data area in the data-first layouts).
struct RZ3RunPosition {
  uint64_t headerPosition = 0;
  uint64_t dataPosition = 0;
};

// The last run a forward search found, kept by the reader for the partial
// position table.
struct RZ3SearchCache {
  bool valid = false;
  RZ3PlaneDesc desc;
  int32_t row = 0;
  int32_t col = 0;
  RZ3RunPosition run;
};

// Reads one planeset layout: scans it once for its plane store, then reads
// the planes of one subblock from a run position.
class RZ3PlaneReader {
 public:
  virtual ~RZ3PlaneReader() = default;
  // Fills records (selected bands x 32, band-major) from the run start to the
  // end of the subblock.
  virtual VXStatus readPlanes(const RZ3RunPosition& run, const RZ3PlaneDesc& runStart,
                              const RZ3BandSet& bands, RZ3SubblockPlane* records) = 0;
  // Walks the whole planeset from the data position and reports every
  // present plane to the store.
  virtual VXStatus scan(RZ3FilePlaneStore& store, int64_t dataPosition) = 0;
  // Data-first layouts only: from a run start, reads plane headers forward
  // to the first stored plane of targetIndex in the same subblock row.
  virtual VXStatus seekForward(const RZ3PlaneDesc& start, const RZ3RunPosition& run, int32_t targetIndex,
                               bool& found, RZ3PlaneDesc& outDesc, RZ3RunPosition& outRun) = 0;

  virtual VXStatus openStream() = 0;
  virtual VXStatus closeStream() = 0;
  virtual RZ3SearchCache& searchCache() = 0;
};

// The reader of the packet's layout (0 interleaved, 2 data first, 3 raster
// blocks); null for another layout or when it cannot be set up. The reader
// keeps borrowed pointers to info and packet.
std::unique_ptr<RZ3PlaneReader> createPlaneReader(const RZ3ImageInfo& info, const RZ3PlanesetPacket& packet,
                                                  VXIOStreamInf* stream, bool ownsStream, bool keepOpen,
                                                  bool useStreamBuffers);

}  // namespace Vantrel
