/*
 * Reads an RZ2 file into the database model and serves its groups and block bytes on demand. load
 * opens the stream; loadOpen measures the stream, reads the file header, sets the geometry and the
 * presented window, and then, for each present subband, reads its index header, bounds it inside
 * the file and builds an RZ2FileSubbandInfo. readIndex checks every group entry's band offsets and
 * builds the cell grid from the group rectangles. getGroup later re-reads one entry and parses its
 * band headers, optionally caching the group. FileBand block reads go through the subband's single
 * shared buffer.
 */
#include "rz2/RZ2FileDBInfo.h"

#include <algorithm>
#include <new>

#include "foundation/base/VXIOStreamInf.h"

namespace Vantrel {

// Block i ends where block i + 1 starts; the last block ends at m_end. With offsets {100, 160} and
// m_end 300, the blocks are 60 and 140 bytes long. An index out of range counts 0.
int64_t FileBand::blockByteCount(int64_t i) const {
  const std::vector<uint32_t>& offsets = m_header.blockOffsets;
  if (i < 0 || i >= int64_t(offsets.size())) return 0;
  const int64_t next = i + 1 < int64_t(offsets.size()) ? int64_t{offsets[size_t(i + 1)]} : m_end;
  return next - offsets[size_t(i)];
}

VXStatus FileBand::blockData(int64_t i, const uint8_t*& bytes) {
  bytes = nullptr;
  if (i < 0 || i >= blockCount()) return VX_ERR_RZ2_BOUNDS;
  // The two bytes after the block are read too, into the subband's shared buffer, so the pointer
  // stays valid only until that subband's next read.
  return m_subband.readBytes(m_header.blockOffsets[size_t(i)], blockByteCount(i) + 2, bytes);
}

RZ2FileSubbandInfo::RZ2FileSubbandInfo(RZ2FileDBInfo& db, int64_t index, int64_t offset)
    : RZ2SubbandInfo(db, index), m_offset(offset) {}

RZ2FileSubbandInfo::~RZ2FileSubbandInfo() = default;

// The static_cast holds because the constructor accepts only an RZ2FileDBInfo.
VXIOStreamInf& RZ2FileSubbandInfo::stream() const { return *static_cast<RZ2FileDBInfo&>(m_db).stream(); }

VXStatus RZ2FileSubbandInfo::readEntry(int64_t index, RZ2GroupIndexEntry& entry) {
  // Entries have a fixed size for a given band count, so entry `index` is reached by a seek
  // without reading the entries before it.
  const int64_t pos =
      m_offset + RZ2Format::kSubbandIndexHeaderSize + index * RZ2GroupIndexEntry::sizeFor(m_db.bands());
  if (stream().seek(pos, VX_SEEK_BEGIN) != VX_OK) return VX_ERR_RZ2_SEEK;
  return entry.read(stream(), uint32_t(m_db.bands()));
}

VXStatus RZ2FileSubbandInfo::readIndex(bool cacheGroups, int64_t subbandEnd,
                                       const RZ2SubbandIndexHeader& header) {
  const int bands = m_db.bands();
  const int64_t entries = m_offset + RZ2Format::kSubbandIndexHeaderSize +
                          int64_t{header.groupCount} * RZ2GroupIndexEntry::sizeFor(uint32_t(bands));
  // The entries lie inside the subband: this bounds the group count by the
  // file's size before anything is allocated for it.
  if (entries > subbandEnd) return VX_ERR_RZ2_HEADER;
  m_end = subbandEnd;
  std::vector<RZ2Rect> rects(header.groupCount);
  // Holds the first nonzero band offset of each group (0 when the group has no band data), plus a
  // final slot holding subbandEnd; loadGroup uses these to find where a group's last band ends.
  m_dataStarts.assign(size_t(header.groupCount) + 1, 0);
  // Starting at the end of the entries means band data must follow the index.
  int64_t previous = entries;
  for (uint32_t i = 0; i < header.groupCount; ++i) {
    RZ2GroupIndexEntry entry;
    if (VXStatus st = readEntry(i, entry); st != VX_OK) return st;
    rects[i] = RZ2Rect(entry.rect[0], entry.rect[1], entry.rect[2], entry.rect[3]);
    for (int b = 0; b < bands; ++b) {
      const int64_t off = entry.bandOffsets[size_t(b)];
      if (off == 0) continue;
      // Band data in the order of the entries, each inside the subband.
      if (off < previous || off >= subbandEnd) return VX_ERR_RZ2_HEADER;
      // Setting previous to off + 1 makes offsets strictly increasing across bands and groups: a
      // repeated offset such as 500 then 500 is refused.
      previous = off + 1;
      if (m_dataStarts[i] == 0) m_dataStarts[i] = off;
    }
  }
  m_dataStarts[header.groupCount] = subbandEnd;
  // The grid is built only after every entry has passed, and the cache is sized only if the grid
  // succeeds.
  if (VXStatus st = setGridFromRects(header.ditherX, header.ditherY, rects); st != VX_OK) return st;
  m_cacheGroups = cacheGroups;
  if (cacheGroups) m_cache.resize(header.groupCount);
  return VX_OK;
}

VXStatus RZ2FileSubbandInfo::getGroup(int64_t index, RZ2BlockGroup*& group, bool& callerOwns) {
  const VXStatus st = loadGroup(index, group, callerOwns);
  // A group whose index entry or band headers do not parse fails every read
  // that meets its cells: the decode learns it before it decodes anything.
  if (st != VX_OK && index >= 0 && index < m_groupCount) m_db.noteDamage(m_index, cellRect(index), 0, st);
  return st;
}

VXStatus RZ2FileSubbandInfo::loadGroup(int64_t index, RZ2BlockGroup*& group, bool& callerOwns) {
  group = nullptr;
  callerOwns = false;
  if (index < 0 || index >= m_groupCount) return VX_ERR_RZ2_SUBBAND_INDEX;
  // A cached group is lent out, and callerOwns stays false.
  if (m_cacheGroups && m_cache[size_t(index)]) {
    group = m_cache[size_t(index)].get();
    return VX_OK;
  }
  RZ2GroupIndexEntry entry;
  if (VXStatus st = readEntry(index, entry); st != VX_OK) return st;
  const RZ2Rect rect(entry.rect[0], entry.rect[1], entry.rect[2], entry.rect[3]);
  auto loaded = std::make_unique<RZ2BlockGroup>(m_db.bands(), index, rect);
  for (int b = 0; b < m_db.bands(); ++b) {
    // A band ends at the next nonzero offset among this entry's later bands, otherwise at the
    // first data start of a later group, otherwise at the subbandEnd in the final slot. With
    // offsets {1000, 0, 1400}, band 0 ends at 1400.
    const int64_t start = entry.bandOffsets[size_t(b)];
    if (start == 0) continue;
    int64_t end = 0;
    for (int n = b + 1; n < m_db.bands() && end == 0; ++n) end = entry.bandOffsets[size_t(n)];
    for (int64_t g = index + 1; g <= m_groupCount && end == 0; ++g) end = m_dataStarts[size_t(g)];
    auto band = std::make_unique<FileBand>(*this, start, end);
    if (stream().seek(start, VX_SEEK_BEGIN) != VX_OK) return VX_ERR_RZ2_SEEK;
    // On failure the partly built group is destroyed and nothing is cached.
    if (VXStatus st = band->read(stream(), rect.width(), rect.height()); st != VX_OK) return st;
    loaded->setBand(b, std::move(band));
  }
  if (m_cacheGroups) {
    m_cache[size_t(index)] = std::move(loaded);
    group = m_cache[size_t(index)].get();
    return VX_OK;
  }
  // Without a cache every load gives a fresh group that the caller must delete.
  group = loaded.release();
  callerOwns = true;
  return VX_OK;
}

VXStatus RZ2FileSubbandInfo::readBytes(int64_t offset, int64_t n, const uint8_t*& bytes) {
  bytes = nullptr;
  const int64_t size = static_cast<RZ2FileDBInfo&>(m_db).streamSize();
  // The read must lie inside the measured stream, and n must fit the 32-bit read count.
  if (n < 0 || offset < 0 || offset + n > size || n > UINT32_MAX) return VX_ERR_RZ2_READ;
  // The buffer only grows, so one allocation serves later reads of the same size or smaller.
  if (size_t(n) > m_buffer.size()) m_buffer.assign(size_t(n), 0);
  if (stream().seek(offset, VX_SEEK_BEGIN) != VX_OK) return VX_ERR_RZ2_SEEK;
  if (stream().read(m_buffer.data(), uint32_t(n)) != uint32_t(n)) return VX_ERR_RZ2_READ;
  bytes = m_buffer.data();
  return VX_OK;
}

RZ2FileDBInfo::RZ2FileDBInfo(VXIOStreamInf* stream, bool dither, bool keepStreamOpen, bool cacheGroups,
                             bool ownsStream)
    : m_stream(stream), m_ownsStream(ownsStream), m_keepOpen(keepStreamOpen), m_cacheGroups(cacheGroups) {
  setDitherFlag(dither);
}

// The subbands are destroyed before an owned stream is deleted.
RZ2FileDBInfo::~RZ2FileDBInfo() {
  m_subbands.clear();
  if (m_ownsStream) delete m_stream;
}

VXStatus RZ2FileDBInfo::openStream() {
  if (m_stream == nullptr) return VX_ERR_RZ2_SEEK;
  if (m_stream->isOpen()) return VX_OK;
  const VXStatus st = m_stream->open();
  // Another file at the path says so: the view tells it, not a seek.
  if (st == VX_OK || st == VX_ERR_STREAM_FILE_CHANGED) return st;
  return VX_ERR_RZ2_SEEK;
}

VXStatus RZ2FileDBInfo::closeStream() {
  // With keepStreamOpen the stream stays open between strips and loads.
  if (m_keepOpen || m_stream == nullptr || !m_stream->isOpen()) return VX_OK;
  return m_stream->close() == VX_OK ? VX_OK : VX_ERR_RZ2_SEEK;
}

// The clone gets its own copy of the stream, which it owns, and rereads the whole index. On any
// failure it returns null after deleting what it made.
RZ2DBInfo* RZ2FileDBInfo::clone() {
  if (m_stream == nullptr) return nullptr;
  VXIOStreamInf* copy = m_stream->clone();
  if (copy == nullptr) return nullptr;
  auto* db = new (std::nothrow) RZ2FileDBInfo(copy, ditherFlag(), m_keepOpen, m_cacheGroups, true);
  if (db == nullptr) {
    delete copy;
    return nullptr;
  }
  if (db->load() != VX_OK) {
    delete db;
    return nullptr;
  }
  return db;
}

VXStatus RZ2FileDBInfo::load() {
  if (VXStatus st = openStream(); st != VX_OK) return st;
  VXStatus st = VX_OK;
  // Only bad_alloc is converted to a status. The stream is closed on every path, and a load error
  // takes precedence over a close error.
  try {
    st = loadOpen();
  } catch (const std::bad_alloc&) {
    st = VX_ERR_NO_MEMORY;
  }
  const VXStatus closed = closeStream();
  return st != VX_OK ? st : closed;
}

VXStatus RZ2FileDBInfo::loadOpen() {
  // The size is measured by seeking to the end, then the stream goes back to where it was, and the
  // header is read from that position.
  const int64_t start = m_stream->tell();
  if (start < 0 || m_stream->seek(0, VX_SEEK_END) != VX_OK) return VX_ERR_RZ2_SEEK;
  m_streamSize = m_stream->tell();
  if (m_streamSize < 0 || m_stream->seek(start, VX_SEEK_BEGIN) != VX_OK) return VX_ERR_RZ2_SEEK;
  RZ2FileHeader header;
  if (VXStatus st = header.read(*m_stream); st != VX_OK) return st;
  m_metadataOffset = header.metadataOffset;
  if (VXStatus st = setup(header.width, header.height, header.levels, int(header.bands), header.version);
      st != VX_OK)
    return st;
  if (header.regionGiven) {
    const RZ2Rect r(header.region[0], header.region[1], header.region[2], header.region[3]);
    if (VXStatus st = setRegion(r, header.levelOffset); st != VX_OK) return st;
  }
  // The cell budget grows with the file's size but is never below kMinCellBudget, so the grid
  // memory of all subbands is bounded by the bytes present.
  setCellBudget(std::max(kMinCellBudget, m_streamSize));
  const std::vector<uint32_t>& offsets = header.subbandOffsets;
  for (size_t j = 0; j < offsets.size(); ++j) {
    // A zero offset marks an absent subband; a subband with no groups is skipped too and gets no
    // info object.
    if (offsets[j] == 0) continue;
    const int64_t offset = offsets[j];
    if (m_stream->seek(offset, VX_SEEK_BEGIN) != VX_OK) return VX_ERR_RZ2_SEEK;
    RZ2SubbandIndexHeader index;
    if (VXStatus st = index.read(*m_stream); st != VX_OK) return st;
    if (index.groupCount == 0) continue;
    int64_t end = 0;
    // A subband ends at the next nonzero subband offset, otherwise at the metadata offset,
    // otherwise two bytes before the end of the stream.
    for (size_t n = j + 1; n < offsets.size() && end == 0; ++n) end = offsets[n];
    if (end == 0) end = m_metadataOffset != 0 ? m_metadataOffset : m_streamSize - 2;
    // Subbands in file order, each ending inside the stream (its last block
    // is read with the two bytes behind it).
    if (end <= offset || end > m_streamSize - 2) return VX_ERR_RZ2_HEADER;
    auto info = std::make_unique<RZ2FileSubbandInfo>(*this, int64_t(j), offset);
    // readIndex also checks that the subband's entries fit before this end.
    if (VXStatus st = info->readIndex(m_cacheGroups, end, index); st != VX_OK) return st;
    setSubbandInfo(int64_t(j), std::move(info));
  }
  return VX_OK;
}

}  // namespace Vantrel
