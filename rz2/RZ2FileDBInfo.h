#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "rz2/RZ2DBInfo.h"
#include "rz2/RZ2FileFormat.h"

namespace Vantrel {

class VXIOStreamInf;
class RZ2FileSubbandInfo;

// A band of a group of an RZ2 file: its header, read when the group is
// loaded, and its blocks, read on demand through the subband's buffer.
class FileBand : public RZ2Band {
 public:
  FileBand(RZ2FileSubbandInfo& subband, int64_t start, int64_t end)
      : m_subband(subband), m_start(start), m_end(end) {}

  VXStatus read(VXIOStreamInf& stream, int64_t groupWidth, int64_t groupHeight) {
    return m_header.read(stream, groupWidth, groupHeight, m_start, m_end);
  }

  bool isMissing() const override { return false; }
  const uint8_t* huffmanCounts() const override { return m_header.counts; }
  const uint8_t* huffmanSymbols() const override { return m_header.symbols.data(); }
  float quantStep() const override { return m_header.step; }
  void blockSize(int64_t& width, int64_t& height) const override {
    width = m_header.blockWidth;
    height = m_header.blockHeight;
  }
  int64_t blockCount() const override { return int64_t(m_header.blockOffsets.size()); }
  int64_t blockByteCount(int64_t i) const override;
  VXStatus blockData(int64_t i, const uint8_t*& bytes) override;

  const RZ2BandHeader& header() const { return m_header; }

 private:
  RZ2FileSubbandInfo& m_subband;
  RZ2BandHeader m_header;
  int64_t m_start;
  int64_t m_end;
};

class RZ2FileDBInfo;

class RZ2FileSubbandInfo : public RZ2SubbandInfo {
 public:
  RZ2FileSubbandInfo(RZ2FileDBInfo& db, int64_t index, int64_t offset);
  ~RZ2FileSubbandInfo() override;

  // Reads every group entry of the index (whose header the caller read),
  // checks that the entries and their band offsets lie in order inside the
  // subband (8117), and builds the grid.
  VXStatus readIndex(bool cacheGroups, int64_t subbandEnd, const RZ2SubbandIndexHeader& header);
  VXStatus getGroup(int64_t index, RZ2BlockGroup*& group, bool& callerOwns) override;
  // n bytes at offset into the reused buffer; 8103 seek, 8101 short read.
  VXStatus readBytes(int64_t offset, int64_t n, const uint8_t*& bytes);

  int64_t offset() const { return m_offset; }
  int64_t end() const { return m_end; }

 private:
  VXStatus readEntry(int64_t index, RZ2GroupIndexEntry& entry);
  VXStatus loadGroup(int64_t index, RZ2BlockGroup*& group, bool& callerOwns);

  VXIOStreamInf& stream() const;
  int64_t m_offset;
  int64_t m_end = 0;
  // Entry i: the first non-zero band offset of group i (0: none); entry G:
  // the subband's end.
  std::vector<int64_t> m_dataStarts;
  std::vector<std::unique_ptr<RZ2BlockGroup>> m_cache;
  bool m_cacheGroups = false;
  std::vector<uint8_t> m_buffer;
};

// The block database of an RZ2 file, read lazily from a stream. Never
// thread-safe: a reader and its database serve one thread at a time.
class RZ2FileDBInfo : public RZ2DBInfo {
 public:
  // stream is borrowed unless ownsStream.
  RZ2FileDBInfo(VXIOStreamInf* stream, bool dither, bool keepStreamOpen, bool cacheGroups,
                bool ownsStream = false);
  ~RZ2FileDBInfo() override;

  VXStatus load();
  RZ2DBInfo* clone() override;
  bool keepsDamage() const override { return true; }

  // Grid cells of all subbands together: the stream's size in bytes, but
  // at least this many. A cell costs four bytes and a group a 20-byte index
  // entry at least, so groups that tile their subbands (rows split at
  // different columns included) make far fewer cells than the file has
  // bytes; groups placed on a diagonal would make rows x columns cells from
  // a few bytes each, and such a file is refused (8117) before its cells
  // are made.
  static constexpr int64_t kMinCellBudget = int64_t{1} << 20;
  VXStatus openStream() override;
  VXStatus closeStream() override;

  VXIOStreamInf* stream() const { return m_stream; }
  int64_t metadataOffset() const { return m_metadataOffset; }
  int64_t streamSize() const { return m_streamSize; }
  bool keepStreamOpen() const { return m_keepOpen; }
  bool cacheGroups() const { return m_cacheGroups; }

 private:
  VXStatus loadOpen();

  VXIOStreamInf* m_stream;
  bool m_ownsStream;
  bool m_keepOpen;
  bool m_cacheGroups;
  int64_t m_metadataOffset = 0;
  int64_t m_streamSize = 0;
};

}  // namespace Vantrel
