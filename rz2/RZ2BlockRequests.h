#pragma once

#include <cstdint>
#include <vector>

#include "foundation/base/VXStatus.h"
#include "rz2/RZ2Geometry.h"

namespace Vantrel {

class RZ2BlockCache;
class RZ2Msg;
class RZ2OrxletDBInfo;
class RZ2Subband;
class VXIOStreamInf;

// One block of a group: offsets from the group's corner and its size.
struct RZ2BlockLayout {
  uint32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const RZ2BlockLayout&) const = default;
};

// Blocks of bw x bh over the group rectangle, row by row from its corner;
// the right and bottom blocks are cut at the rectangle's edge. blockCount
// (countBlocks of the rectangle) bounds the entries made.
std::vector<RZ2BlockLayout> tileGroupIntoBlocks(int64_t blockCount, int64_t bw, int64_t bh,
                                                const RZ2Rect& rect);

// Writes a request for what the region (inclusive, at database level
// `level`) lacks into out, within budget bytes. 0 written; 32006 nothing
// needed (nothing written); 32005 empty region at the level; 1 the region
// needs as many cache entries as the cache holds; 32008 write failure;
// 32007 any exception. The caller holds the database's lock.
VXStatus requestBlocksForRegion(VXIOStreamInf& out, RZ2OrxletDBInfo& db, RZ2BlockCache& cache,
                                const RZ2Rect& region, int64_t level, uint32_t budget);
// The tree walk of the above.
VXStatus writeBlocksNeeded(VXIOStreamInf& out, RZ2OrxletDBInfo& db, RZ2BlockCache& cache, RZ2Subband& tree,
                           uint32_t budget);

// Reads one message from the stream and stores its group and block data.
// 32001 when the message cannot be read, or when any of its records names
// a subband, group or block the image does not have, carries another band
// count, an impossible Huffman table or more bytes than a block can take;
// then nothing is stored. The caller holds the database's lock.
VXStatus absorbReplyMessage(VXIOStreamInf& in, RZ2OrxletDBInfo& db, RZ2BlockCache& cache);
// The same for a message already read; its records move into the cache.
VXStatus absorbMessage(RZ2Msg& message, RZ2OrxletDBInfo& db, RZ2BlockCache& cache);

}  // namespace Vantrel
