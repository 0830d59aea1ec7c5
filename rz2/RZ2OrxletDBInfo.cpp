/*
 * Builds the block database of a streamed image from its first message and then serves that
 * image's groups and blocks from the client block cache. buildFromMessage walks the message's
 * sections in order: image properties set the geometry and the per-level block sizes, metadata
 * sections are merged and decide the dither flag, and each subband section that follows the
 * properties makes an RZ2OrxletSubbandInfo with a checked grid. A subband's getGroup looks up the
 * group record under block index -1 and wraps each of its bands in an OrxletBand. Each OrxletBand
 * looks up a block's record again on every call, keyed by subband, group and block index.
 */
#include "rz2/RZ2OrxletDBInfo.h"

#include "foundation/base/VXStatus.h"
#include "foundation/model/VXIMetadataDatabase.h"
#include "rz2/RZ2FileFormat.h"
#include "rz2/RZ2Msg.h"

namespace Vantrel {

namespace {
// When the merged metadata holds this name, the dither flag is cleared.
constexpr const char* kNoDitherName = "IMAGE::NO_DITHER";
// Two bytes follow every stored block's coded bytes.
constexpr uint32_t kTrailingBytes = 2;
}  // namespace

VXStatus RZ2OrxletSubbandInfo::getGroup(int64_t index, RZ2BlockGroup*& group, bool& callerOwns) {
  group = nullptr;
  callerOwns = true;
  // An index outside the grid yields no group and still VX_OK, so callers see it as an absent
  // group rather than an error.
  if (index < 0 || index >= groupCount()) return VX_OK;
  // Block index -1 in the key selects the group's own record (band tables and steps) rather than a
  // block record.
  const RZ2BlockKey key{uint32_t(this->index()), uint32_t(index), -1};
  const auto* record = static_cast<const RZ2GroupRecord*>(m_cache.find(key));
  if (record == nullptr || record->isMissing()) return VX_OK;
  const RZ2Rect rect = cellRect(index);
  auto made = std::make_unique<RZ2BlockGroup>(m_db.bands(), index, rect);
  const int64_t blocks = countBlocks(rect, m_blockWidth, m_blockHeight);
  // Only bands present in both the database and the record get an OrxletBand; a record with fewer
  // bands leaves the rest unset.
  for (int b = 0; b < m_db.bands() && uint32_t(b) < record->numBands(); ++b)
    made->setBand(b, std::make_unique<OrxletBand>(*this, index, b, record->band(uint32_t(b)), blocks));
  // Ownership passes to the caller, as callerOwns says; a null group is returned with callerOwns
  // still true.
  group = made.release();
  return VX_OK;
}

const RZ2BlockRecord::Band* OrxletBand::stored(int64_t i) const {
  // The key holds the block index as int32_t, so indices outside [0, INT32_MAX] are treated as not
  // stored instead of wrapping onto another block.
  if (i < 0 || i > INT32_MAX) return nullptr;
  const RZ2BlockKey key{uint32_t(m_subband.index()), uint32_t(m_group), int32_t(i)};
  const auto* record = static_cast<const RZ2BlockRecord*>(m_subband.cache().find(key));
  if (record == nullptr || uint32_t(m_band) >= record->numBands()) return nullptr;
  const RZ2BlockRecord::Band& b = record->band(uint32_t(m_band));
  // A band entry without bytes counts as not stored, just like an absent record or band.
  return b.bytes ? &b : nullptr;
}

int64_t OrxletBand::blockByteCount(int64_t i) const {
  const RZ2BlockRecord::Band* b = stored(i);
  // The stored length includes the two trailing bytes; for example, a length of 10 gives 8 coded
  // bytes. A length below 2, or no stored block, gives 0.
  return b != nullptr && b->length >= kTrailingBytes ? int64_t(b->length) - kTrailingBytes : 0;
}

VXStatus OrxletBand::blockData(int64_t i, const uint8_t*& bytes) {
  const RZ2BlockRecord::Band* b = stored(i);
  // Uses the same length rule as blockByteCount, so a block too short to hold its trailer yields
  // null bytes, which decodeLeaf skips as not held. The status is VX_OK in every case.
  bytes = b != nullptr && b->length >= kTrailingBytes ? b->bytes.get() : nullptr;
  return VX_OK;
}

RZ2OrxletDBInfo::RZ2OrxletDBInfo(RZ2BlockCache& cache, VXIMetadataDatabase& metadata)
    : m_cache(cache), m_metadata(metadata) {
  // Dithering stays off unless a metadata section is read; each such section recomputes the flag.
  setThreadSafe(true);
  setDitherFlag(false);
}

std::pair<uint32_t, uint32_t> RZ2OrxletDBInfo::blockSizeOf(int64_t s) const {
  // Subband 0 uses entry 0, and each later group of three subbands shares one level's entry: s =
  // 1..3 gives 1, and s = 4 gives (3 / 3) + 1 = 2. Non-positive s maps to 0.
  const size_t i = s <= 0 ? 0 : size_t((s - 1) / 3 + 1);
  // A subband beyond the known levels, or a call before image properties were read, gets a {0, 0}
  // block size.
  return i < m_blockSizes.size() ? m_blockSizes[i] : std::pair<uint32_t, uint32_t>{0, 0};
}

VXStatus RZ2OrxletDBInfo::buildFromMessage(const RZ2Msg& message) {
  bool haveProps = false;
  int64_t groups = 0;
  // Cleared first so that a message without image properties leaves no block sizes from an earlier
  // build.
  m_blockSizes.clear();
  for (const auto& sec : message.sections()) {
    switch (sec->type()) {
      case RZ2MsgSec::kImgProps: {
        const auto& p = static_cast<const RZ2MsgSecImgProps&>(*sec);
        if (VXStatus st = RZ2Format::checkRZ2Version(p.version); st != VX_OK) return st;
        // There must be one block size per level plus one for subband 0, matching the indexing of
        // blockSizeOf.
        if (p.levels > RZ2Format::kMaxLevels || p.blockSizes.size() != size_t(p.levels) + 1)
          return VX_ERR_WAVELET_CREATE;
        for (const auto& bs : p.blockSizes)
          if (bs.first == 0 || bs.second == 0) return VX_ERR_WAVELET_CREATE;
        if (VXStatus st = setup(p.width, p.height, p.levels, int(p.bands), p.version); st != VX_OK) return st;
        m_blockSizes = p.blockSizes;
        haveProps = true;
        break;
      }
      case RZ2MsgSec::kMetadata: {
        const auto& m = static_cast<const RZ2MsgSecMetadata&>(*sec);
        (void)m_metadata.merge(m.metadata);  // a tag already present keeps its record
        setDitherFlag(!m_metadata.hasName(kNoDitherName));
        break;
      }
      case RZ2MsgSec::kSubband: {
        const auto& sb = static_cast<const RZ2MsgSecSubband&>(*sec);
        // Valid subband indices are 0..3L, and L is known only after the properties section, so a
        // subband section placed before it is refused.
        if (!haveProps || int64_t(sb.index) > 3 * levels()) return VX_ERR_WAVELET_CREATE;
        // A subband with no grid has no info; decodeLeaf then leaves its coefficients at zero.
        if (sb.columnWidths.empty() || sb.rowHeights.empty()) {
          setSubbandInfo(sb.index, nullptr);
          break;
        }
        const auto [bw, bh] = blockSizeOf(sb.index);
        auto info = std::make_unique<RZ2OrxletSubbandInfo>(*this, sb.index, m_cache, bw, bh);
        // The grid must lie inside the subband, checked in 64 bits before
        // any cell is made.
        int64_t sumW = 0, sumH = 0;
        for (uint32_t w : sb.columnWidths) {
          if (w == 0) return VX_ERR_WAVELET_CREATE;
          sumW += w;
        }
        for (uint32_t h : sb.rowHeights) {
          if (h == 0) return VX_ERR_WAVELET_CREATE;
          sumH += h;
        }
        // Cells are multiplied in 64 bits, and groups accumulates over every subband section, so
        // kMaxGroups limits the whole message, not one subband.
        const int64_t cells = int64_t(sb.columnWidths.size()) * int64_t(sb.rowHeights.size());
        groups += cells;
        // For example, column widths {100, 28} sum to 128, which a 120-wide subband refuses before
        // setGrid allocates anything.
        if (sumW > info->subbandWidth() || sumH > info->subbandHeight() ||
            cells > RZ2SubbandInfo::kMaxCells || groups > kMaxGroups)
          return VX_ERR_WAVELET_CREATE;
        std::vector<int64_t> rows(sb.rowHeights.begin(), sb.rowHeights.end());
        std::vector<int64_t> columns(sb.columnWidths.begin(), sb.columnWidths.end());
        // The dither offsets are cast to uint8_t before being stored in the grid.
        if (VXStatus st = info->setGrid(uint8_t(sb.ditherX), uint8_t(sb.ditherY), cells, rows, columns);
            st != VX_OK)
          return st;
        setSubbandInfo(sb.index, std::move(info));
        break;
      }
      default:
        break;
    }
  }
  // Even when every subband section is valid, a message without image properties fails.
  return haveProps ? VX_OK : VX_ERR_WAVELET_CREATE;
}

}  // namespace Vantrel
