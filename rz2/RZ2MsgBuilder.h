#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>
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
  // The blocks below count that the database holds, ascending: for the
  // streamed database, those with a record in its cache; otherwise those
  // for which some band has bytes.
  std::vector<int64_t> heldBlocks(int64_t subband, const RZ2BlockGroup& group, int64_t count) const;

  using HeldBlocks = std::map<std::pair<uint32_t, uint32_t>, std::set<int32_t>>;
  RZ2DBInfo& m_db;
  std::unique_ptr<HeldBlocks> m_cached;  // during a build of the streamed database
};

}  // namespace Vantrel
