/*
 * Builds request messages naming the group headers and blocks that a region still lacks in the
 * client cache, and stores the server's replies in that cache. A request comes from walking the
 * leaves of a subband tree made for the clipped region. For each grid cell that meets a leaf's
 * rectangle, the walk looks up the group record and then each block record, and appends sections
 * only for what is absent. A reply is absorbed in two passes over its sections: the first checks
 * every index, count and length against the database, and the second moves the data into cache
 * records.
 */
#include "rz2/RZ2BlockRequests.h"

#include <algorithm>
#include <memory>

#include "foundation/base/VXIOStreamInf.h"
#include "foundation/base/VXUtilException.h"
#include "rz2/RZ2BlockCache.h"
#include "rz2/RZ2Msg.h"
#include "rz2/RZ2OrxletDBInfo.h"
#include "rz2/RZ2Subband.h"

namespace Vantrel {

namespace {

// Alphabet bound: a table with more symbols than a byte can name is rejected.
constexpr uint32_t kSymbolLimit = 256;
constexpr int kCodeLengths = 16;
// A block's coded bytes never exceed eight bytes a coefficient plus a few
// of framing; the stored form adds the two bytes after it.
constexpr uint64_t kBytesPerCoefficient = 8;
constexpr uint64_t kBlockFramingBytes = 8;

// Whether 16 code-length counts describe a prefix code (Kraft) whose
// symbols fit a byte alphabet.
bool possibleTable(const uint8_t* counts, uint32_t symbolCount) {
  // sum counts the codes. space adds each code's share of a 2^16 code space, where a code of
  // length i+1 takes 2^(15-i). For example, two length-1 codes fill exactly 65536 and pass, while
  // three give 98304 and fail.
  uint64_t sum = 0, space = 0;
  for (int i = 0; i < kCodeLengths; ++i) {
    sum += counts[i];
    space += uint64_t(counts[i]) << (kCodeLengths - 1 - i);
  }
  // The counts must also match the symbol count sent alongside them.
  return sum == symbolCount && sum <= kSymbolLimit && space <= (uint64_t(1) << kCodeLengths);
}

}  // namespace

std::vector<RZ2BlockLayout> tileGroupIntoBlocks(int64_t blockCount, int64_t bw, int64_t bh,
                                                const RZ2Rect& rect) {
  std::vector<RZ2BlockLayout> out;
  // Rectangles are inclusive, hence the +1 in each extent.
  const int64_t W = rect.x1 - rect.x0 + 1, H = rect.y1 - rect.y0 + 1;
  if (bw <= 0 || bh <= 0 || W <= 0 || H <= 0 || blockCount <= 0) return out;
  // The reservation is capped at 65536 entries so a huge blockCount does not allocate up front;
  // the vector grows past that if needed.
  out.reserve(size_t(std::min<int64_t>(blockCount, 1 << 16)));
  // Rows run in the outer loop. The inner loop stops adding once blockCount entries exist. For
  // example, W = 10 and bw = 4 give x = 0, 4, 8 with widths 4, 4, 2.
  for (int64_t y = 0; y < H; y += bh)
    for (int64_t x = 0; x < W && int64_t(out.size()) < blockCount; x += bw)
      out.push_back({uint32_t(x), uint32_t(y), uint32_t(std::min(bw, W - x)), uint32_t(std::min(bh, H - y))});
  return out;
}

VXStatus writeBlocksNeeded(VXIOStreamInf& out, RZ2OrxletDBInfo& db, RZ2BlockCache& cache, RZ2Subband& tree,
                           uint32_t budget) {
  RZ2Msg message(0);
  // The region counts feed the capacity check. blocksNeeded only decides whether anything is
  // written.
  int64_t blocksInRegion = 0, groupsInRegion = 0, blocksNeeded = 0;
  for (RZ2Subband* leaf : tree.leaves()) {
    const int64_t s = leaf->leafNumber();
    const RZ2Rect& R = leaf->rect();
    // A database with L levels has 3L+1 subbands, so leaf numbers outside 0..3L are skipped.
    if (s < 0 || s >= 3 * db.levels() + 1 || R.empty()) continue;
    RZ2SubbandInfo* info = db.subbandInfo(s);
    if (info == nullptr || info->numRows() <= 0 || info->numColumns() <= 0) continue;
    const auto [bwU, bhU] = db.blockSizeOf(s);
    const int64_t bw = bwU, bh = bhU;
    if (bw <= 0 || bh <= 0) continue;
    // Opened at most once per leaf, on the first uncached block. It lists the groups whose headers
    // are not cached.
    RZ2MsgSecBlksNeed* groupsSection = nullptr;
    // Only the cells that meet the region can hold groups it needs; they
    // are visited in group-index order (row-major).
    const int64_t r0 = RZ2SubbandInfo::cellOf(info->rowEdges(), R.y0),
                  r1 = RZ2SubbandInfo::cellOf(info->rowEdges(), R.y1);
    const int64_t c0 = RZ2SubbandInfo::cellOf(info->columnEdges(), R.x0),
                  c1 = RZ2SubbandInfo::cellOf(info->columnEdges(), R.x1);
    for (int64_t row = r0; row <= r1; ++row) {
      for (int64_t column = c0; column <= c1; ++column) {
        int64_t g = 0;
        // Cells that no group covers give no index.
        if (!info->groupAt(row, column, g)) continue;
        const RZ2BlockKey groupKey{uint32_t(s), uint32_t(g), -1};
        const auto* groupRecord = static_cast<const RZ2GroupRecord*>(cache.find(groupKey));
        // The server has no data for a missing group, so none of its blocks are asked for.
        if (groupRecord != nullptr && groupRecord->isMissing()) continue;
        const RZ2Rect rect = info->cellRect(g);
        const RZ2Rect part = rect.intersect(R);
        if (part.empty()) continue;
        // Blocks per row, rounded up. For example, width 10 and bw 4 give 3.
        const int64_t nx = (rect.width() + bw - 1) / bw;
        RZ2MsgSecBlksNeed* blocksSection = nullptr;
        bool firstInGroup = true;
        // Only the block rows and columns that overlap the region part are visited; offsets are
        // taken from the group's corner.
        for (int64_t by = (part.y0 - rect.y0) / bh; by <= (part.y1 - rect.y0) / bh; ++by) {
          for (int64_t bx = (part.x0 - rect.x0) / bw; bx <= (part.x1 - rect.x0) / bw; ++bx) {
            // Blocks are numbered row-major within the group, matching tileGroupIntoBlocks.
            const int64_t j = by * nx + bx;
            ++blocksInRegion;
            // A group counts once, at its first block in the region, for its own header entry.
            if (firstInGroup) ++groupsInRegion;
            firstInGroup = false;
            // The answer is known once the region needs the whole cache;
            // walking on would only cost time (a hostile grid may hold
            // billions of blocks).
            if (blocksInRegion + groupsInRegion >= cache.capacity()) return VX_ERR_FAILURE;
            // Block keys hold a signed 32-bit index.
            if (j > INT32_MAX) throw VXUtilException(VX_ERR_RZ2S_CATCH_ALL_REQUEST);
            // A cached block is skipped. find also moves it to the head of the LRU list, so the
            // region's entries stay recent.
            if (cache.find(RZ2BlockKey{uint32_t(s), uint32_t(g), int32_t(j)}) != nullptr) continue;
            if (blocksSection == nullptr) {
              // The first uncached block of a group opens the leaf's group section if needed,
              // names the group there only when its header is not cached, and opens a section for
              // the group's block indices.
              if (groupsSection == nullptr)
                groupsSection = static_cast<RZ2MsgSecBlksNeed*>(message.appendNew(
                    std::make_unique<RZ2MsgSecBlksNeed>(RZ2MsgSec::kGroupsNeeded, uint32_t(s))));
              if (groupRecord == nullptr) groupsSection->numbers.push_back(uint32_t(g));
              blocksSection = static_cast<RZ2MsgSecBlksNeed*>(message.appendNew(
                  std::make_unique<RZ2MsgSecBlksNeed>(RZ2MsgSec::kBlocksNeeded, uint32_t(g))));
            }
            blocksSection->numbers.push_back(uint32_t(j));
            ++blocksNeeded;
          }
        }
      }
    }
  }
  // Besides the in-loop check, this also fails for a cache of capacity 0, where even an empty walk
  // reaches the capacity.
  if (blocksInRegion + groupsInRegion >= cache.capacity()) return VX_ERR_FAILURE;
  // Nothing is written when every block is cached. A failed write within the byte budget gives a
  // message error.
  if (blocksNeeded > 0 && !message.write(out, budget)) return VX_ERR_RZ2S_MESSAGE;
  return VX_OK;
}

VXStatus requestBlocksForRegion(VXIOStreamInf& out, RZ2OrxletDBInfo& db, RZ2BlockCache& cache,
                                const RZ2Rect& region, int64_t level, uint32_t budget) {
  // The decode's last column and row at the level: a coarse level's edge
  // column exists even when the width is not a multiple of 2^level.
  const int64_t lastX = level >= 0 ? RZ2Geometry::shiftRight(db.width() - 1, level)
                                   : RZ2Geometry::shiftLeft(db.width(), -level) - 1;
  const int64_t lastY = level >= 0 ? RZ2Geometry::shiftRight(db.height() - 1, level)
                                   : RZ2Geometry::shiftLeft(db.height(), -level) - 1;
  // Negative corners clip to 0 and far corners to the level's last column and row.
  const RZ2Rect clipped(std::max<int64_t>(region.x0, 0), std::max<int64_t>(region.y0, 0),
                        std::min(region.x1, lastX), std::min(region.y1, lastY));
  // A region that lies wholly outside the image at this level clips to empty.
  if (clipped.empty()) return VX_ERR_RZ2S_REGION_OVERFLOW;
  try {
    std::unique_ptr<RZ2Subband> tree = RZ2Subband::create(db, clipped, level);
    // The stream position is compared after the walk to tell a request from nothing to request.
    const int64_t start = out.tell();
    if (VXStatus st = writeBlocksNeeded(out, db, cache, *tree, budget); st != VX_OK) return st;
    return out.tell() == start ? VX_SIG_NOTHING_TO_REQUEST : VX_OK;
  } catch (...) {
    return VX_ERR_RZ2S_CATCH_ALL_REQUEST;
  }
}

VXStatus absorbMessage(RZ2Msg& message, RZ2OrxletDBInfo& db, RZ2BlockCache& cache) {
  const uint32_t bands = uint32_t(db.bands());
  // First pass: every record must name something the image has. A reply
  // that fails stores nothing.
  int64_t subband = -1, group = -1;
  RZ2SubbandInfo* info = nullptr;
  for (const auto& sec : message.sections()) {
    switch (sec->type()) {
      case RZ2MsgSec::kSubbandIndex: {
        const uint32_t v = static_cast<const RZ2MsgSecIndex&>(*sec).value;
        // Indices above 3*levels are rejected before the lookup.
        info = int64_t(v) <= 3 * db.levels() ? db.subbandInfo(v) : nullptr;
        if (info == nullptr) return VX_ERR_RZ2S_CATCH_ALL_DATA;
        subband = v;
        group = -1;
        break;
      }
      case RZ2MsgSec::kGroupIndex: {
        const uint32_t v = static_cast<const RZ2MsgSecIndex&>(*sec).value;
        // A group index is only valid after a subband index, and below that subband's group count.
        if (info == nullptr || int64_t(v) >= info->groupCount()) return VX_ERR_RZ2S_CATCH_ALL_DATA;
        group = v;
        break;
      }
      case RZ2MsgSec::kBigBlkData: {
        const auto& d = static_cast<const RZ2MsgSecBigBlkData&>(*sec);
        if (info == nullptr || int64_t(d.groupIndex) >= info->groupCount() || d.bandCount() != bands)
          return VX_ERR_RZ2S_CATCH_ALL_DATA;
        if (!d.groupMissing) {
          // Fewer band entries than bands are allowed; the remaining bands of the record stay
          // cleared.
          if (d.bands.size() > bands) return VX_ERR_RZ2S_CATCH_ALL_DATA;
          for (const auto& b : d.bands)
            if (!b.missing && (!b.counts || !possibleTable(b.counts.get(), b.symbolCount)))
              return VX_ERR_RZ2S_CATCH_ALL_DATA;
        }
        // Group data also becomes the current group for the block records that follow it.
        group = d.groupIndex;
        break;
      }
      case RZ2MsgSec::kRecData: {
        const auto& d = static_cast<const RZ2MsgSecRecData&>(*sec);
        // A block record needs a current group and exactly one entry per band.
        if (info == nullptr || group < 0 || d.bandCount() != bands || d.bands.size() != bands)
          return VX_ERR_RZ2S_CATCH_ALL_DATA;
        const auto [bw, bh] = db.blockSizeOf(subband);
        if (int64_t(d.blockIndex) >= countBlocks(info->cellRect(group), bw, bh))
          return VX_ERR_RZ2S_CATCH_ALL_DATA;
        // For example, 64 x 64 blocks allow 8*4096+8 = 32776 bytes per band.
        const uint64_t limit = kBytesPerCoefficient * bw * bh + kBlockFramingBytes;
        for (const auto& b : d.bands)
          if (b.length > limit) return VX_ERR_RZ2S_CATCH_ALL_DATA;
        break;
      }
      default:
        break;
    }
  }
  // Second pass: the records move from the sections into the cache.
  subband = -1;
  group = -1;
  for (const auto& sec : message.sections()) {
    switch (sec->type()) {
      case RZ2MsgSec::kSubbandIndex:
        subband = static_cast<const RZ2MsgSecIndex&>(*sec).value;
        group = -1;
        break;
      case RZ2MsgSec::kGroupIndex:
        group = static_cast<const RZ2MsgSecIndex&>(*sec).value;
        break;
      case RZ2MsgSec::kBigBlkData: {
        auto& d = static_cast<RZ2MsgSecBigBlkData&>(*sec);
        // Missing groups are stored too, so later requests skip them instead of asking again.
        auto record = std::make_unique<RZ2GroupRecord>(bands, d.groupMissing);
        if (!d.groupMissing) {
          for (uint32_t b = 0; b < bands && b < d.bands.size(); ++b) {
            RZ2MsgSecBigBlkData::Band& in = d.bands[b];
            if (in.missing) continue;
            RZ2GroupRecord::Band& entry = record->band(b);
            entry.counts = std::move(in.counts);
            entry.symbols = std::move(in.symbols);
            entry.symbolCount = in.symbolCount;
            entry.step = in.step;
            // Zeroing and marking the section band ensures nothing in the message still refers to
            // the moved buffers.
            in.symbolCount = 0;
            in.missing = true;  // what it held now belongs to the record
          }
        }
        group = d.groupIndex;
        // No room in the cache: the group is fetched again when needed.
        (void)cache.insert(RZ2BlockKey{uint32_t(subband), uint32_t(group), -1}, std::move(record));
        break;
      }
      case RZ2MsgSec::kRecData: {
        auto& d = static_cast<RZ2MsgSecRecData&>(*sec);
        auto record = std::make_unique<RZ2BlockRecord>(bands);
        for (uint32_t b = 0; b < bands; ++b) {
          RZ2MsgSecRecData::Band& in = d.bands[b];
          // Bands with no bytes stay empty in the record.
          if (in.length > 0) record->setBand(b, std::move(in.bytes), in.length);
          in.length = 0;
        }
        // No room in the cache: the block is fetched again when needed.
        (void)cache.insert(RZ2BlockKey{uint32_t(subband), uint32_t(group), int32_t(d.blockIndex)},
                           std::move(record));
        break;
      }
      default:
        break;
    }
  }
  return VX_OK;
}

VXStatus absorbReplyMessage(VXIOStreamInf& in, RZ2OrxletDBInfo& db, RZ2BlockCache& cache) {
  try {
    RZ2Msg message(uint32_t(db.bands()));
    // A message with unread bodies is rejected like one that fails to read.
    if (!message.read(in) || !message.allBodiesRead()) return VX_ERR_RZ2S_CATCH_ALL_DATA;
    return absorbMessage(message, db, cache);
  } catch (const VXUtilException& e) {
    // A VXUtilException's own code is returned as the status.
    return e.getCode();
  } catch (...) {
    return VX_ERR_RZ2S_CATCH_ALL_DATA;
  }
}

}  // namespace Vantrel
