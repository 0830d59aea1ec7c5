#pragma once

#include <cstdint>
#include <vector>

#include "foundation/base/VXStatus.h"

namespace Vantrel {

class RZ2BlockGroup;
class RZ2DBInfo;
class RZ2Msg;
class VXIOStreamInf;

// Writes the group and block data a database holds as one section message
// (the streamed reader's disk-cache content). Calling order: lock, build,
// unlock (also after a failed build).
class RZ2MsgBuilder {
 public:
  explicit RZ2MsgBuilder(RZ2DBInfo& db) : m_db(db) {}

  VXStatus lock();
  VXStatus unlock();
  // prefix: encoded sections written right after the Header (the image's
  // description, so that a reload can tell whose data it is); may be empty.
  VXStatus build(VXIOStreamInf& stream, const std::vector<uint8_t>& prefix = {});

  VXStatus appendGroupData(RZ2Msg& message, const RZ2BlockGroup& group, int64_t groupIndex);
  VXStatus appendBlockData(RZ2Msg& message, const RZ2BlockGroup& group, int64_t blockIndex);

 private:
  // Whether the block is held: for the streamed database, a record in its
  // cache; otherwise some band has bytes.
  bool holdsBlock(int64_t subband, const RZ2BlockGroup& group, int64_t blockIndex) const;

  RZ2DBInfo& m_db;
};

}  // namespace Vantrel
