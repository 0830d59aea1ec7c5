/*
 * Turns the contents of a block database into one RZ2 section message on a stream. build() can
 * start with bytes that are already encoded. Then, for each subband that has groups, it adds an
 * index section, and for each group a BigBlkData section with each band's Huffman tables and step,
 * plus a RecData section for each block actually held. The message is written with no budget. For
 * an RZ2OrxletDBInfo database the held blocks are taken from one snapshot of its cache keys;
 * otherwise they are found by asking each band for nonzero block byte counts. lock() and unlock()
 * open the database stream and lock it, then unlock it and close it.
 */
#include "rz2/RZ2MsgBuilder.h"

#include <cstring>
#include <memory>

#include "foundation/base/VXIOStreamInf.h"
#include "rz2/RZ2DBInfo.h"
#include "rz2/RZ2Msg.h"
#include "rz2/RZ2OrxletDBInfo.h"

namespace Vantrel {

namespace {

// Sections already encoded, written as they are.
class EncodedSections : public RZ2MsgSec {
 public:
  explicit EncodedSections(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
  // The type is the byte after the marker, or 0 if the prefix is shorter than two bytes.
  uint8_t type() const override { return m_bytes.size() > 1 ? m_bytes[1] : 0; }
  // The byte count stands in for the measured size, so budget accounting in RZ2Msg::write still
  // works.
  uint32_t size() override { return uint32_t(m_bytes.size()); }
  bool write(VXIOStreamInf& s) override {
    return m_bytes.empty() || s.write(m_bytes.data(), uint32_t(m_bytes.size())) == uint32_t(m_bytes.size());
  }
  // This section is only ever written. Reading and writing the body on their own both fail.
  bool read(VXIOStreamInf&) override { return false; }

 protected:
  bool writeBody(VXIOStreamInf&) override { return false; }

 private:
  // Only a reference is kept, so the bytes must outlive the message. In build() the message is
  // local and the prefix is a parameter, which meets this.
  const std::vector<uint8_t>& m_bytes;
};

// Block size of a group: its first band's (a group without band 0 still
// has one).
bool groupBlockSize(const RZ2BlockGroup& group, int64_t& bw, int64_t& bh) {
  for (int b = 0; b < group.numBands(); ++b) {
    if (const RZ2Band* band = group.band(b)) {
      band->blockSize(bw, bh);
      // Only the first band that exists is asked. A zero or negative size counts as no block size.
      return bw > 0 && bh > 0;
    }
  }
  return false;
}

}  // namespace

VXStatus RZ2MsgBuilder::lock() {
  if (VXStatus st = m_db.openStream(); st != VX_OK) return st;
  return m_db.lock();
}

VXStatus RZ2MsgBuilder::unlock() {
  // Closing happens even if unlocking fails. The unlock error is reported first, then the close
  // error.
  const VXStatus st = m_db.unlock();
  const VXStatus closed = m_db.closeStream();
  return st != VX_OK ? st : closed;
}

std::vector<int64_t> RZ2MsgBuilder::heldBlocks(int64_t subband, const RZ2BlockGroup& group,
                                               int64_t count) const {
  std::vector<int64_t> held;
  if (m_cached) {
    // The cache knows what it holds; a group's count may be far larger.
    auto it = m_cached->find({uint32_t(subband), uint32_t(group.index())});
    if (it != m_cached->end())
      for (int32_t j : it->second)
        if (j < count) held.push_back(j);
    return held;
  }
  for (int64_t j = 0; j < count; ++j) {
    for (int b = 0; b < group.numBands(); ++b) {
      const RZ2Band* band = group.band(b);
      if (band != nullptr && !band->isMissing() && band->blockByteCount(j) != 0) {
        held.push_back(j);
        break;
      }
    }
  }
  return held;
}

VXStatus RZ2MsgBuilder::appendGroupData(RZ2Msg& message, const RZ2BlockGroup& group, int64_t groupIndex) {
  const uint32_t bands = uint32_t(m_db.bands());
  auto sec = std::make_unique<RZ2MsgSecBigBlkData>(bands, uint32_t(groupIndex));
  // makeBands gives every band zeroed counts, so a band that stays missing still has its count
  // array.
  sec->makeBands();
  for (uint32_t b = 0; b < bands; ++b) {
    const RZ2Band* band = group.band(int(b));
    RZ2MsgSecBigBlkData::Band& out = sec->bands[b];
    if (band == nullptr || band->isMissing()) continue;
    out.missing = false;
    std::memcpy(out.counts.get(), band->huffmanCounts(), 16);
    uint32_t n = 0;
    // The number of symbols is the sum of the 16 code-length counts. For example, counts of 1, 2
    // and 3 with the rest 0 give 6 symbols copied.
    for (int i = 0; i < 16; ++i) n += out.counts[size_t(i)];
    out.symbolCount = n;
    if (n > 0) {
      out.symbols.reset(new uint8_t[n]);
      std::memcpy(out.symbols.get(), band->huffmanSymbols(), n);
    }
    out.step = band->quantStep();
  }
  message.append(std::move(sec));
  return VX_OK;
}

VXStatus RZ2MsgBuilder::appendBlockData(RZ2Msg& message, const RZ2BlockGroup& group, int64_t blockIndex) {
  const uint32_t bands = uint32_t(m_db.bands());
  auto sec = std::make_unique<RZ2MsgSecRecData>(bands, uint32_t(blockIndex));
  sec->makeBands();
  for (uint32_t b = 0; b < bands; ++b) {
    RZ2Band* band = group.band(int(b));
    if (band == nullptr || band->isMissing()) continue;
    const int64_t n = band->blockByteCount(blockIndex);
    if (n <= 0) continue;
    const uint8_t* bytes = nullptr;
    if (VXStatus st = band->blockData(blockIndex, bytes); st != VX_OK) return st;
    // Each record copies n + 2 bytes of the block's data. A null data pointer, or a length that
    // would not fit in 32 bits, leaves that band's record empty instead of failing.
    if (bytes == nullptr || n + 2 > int64_t(UINT32_MAX)) continue;
    RZ2MsgSecRecData::Band& out = sec->bands[b];
    out.length = uint32_t(n + 2);
    out.bytes.reset(new uint8_t[out.length]);
    std::memcpy(out.bytes.get(), bytes, out.length);
  }
  message.append(std::move(sec));
  return VX_OK;
}

VXStatus RZ2MsgBuilder::build(VXIOStreamInf& stream, const std::vector<uint8_t>& prefix) {
  RZ2Msg message(uint32_t(m_db.bands()));
  // The snapshot is cleared first, so a cache read for an earlier build is never reused.
  m_cached.reset();
  if (auto* streamed = dynamic_cast<RZ2OrxletDBInfo*>(&m_db)) {
    // One pass over the cache's keys: the blocks it holds per group, in
    // ascending order.
    m_cached = std::make_unique<HeldBlocks>();
    for (const RZ2BlockKey& k : streamed->cache().lruKeys())
      if (k.block >= 0) (*m_cached)[{k.subband, k.group}].insert(k.block);
  }
  if (!prefix.empty()) message.append(std::make_unique<EncodedSections>(prefix));
  // Walks subband numbers 0 to 3 × levels inclusive. A subband with no info or no groups adds
  // nothing, not even its index section.
  for (int64_t s = 0; s <= 3 * m_db.levels(); ++s) {
    RZ2SubbandInfo* info = m_db.subbandInfo(s);
    if (info == nullptr) continue;
    RZ2GroupIterator it(*info);
    if (VXStatus st = it.start(info->bounds()); st != VX_OK) return st;
    if (it.current() == nullptr) continue;
    message.append(std::make_unique<RZ2MsgSecIndex>(RZ2MsgSec::kSubbandIndex, uint32_t(s)));
    while (it.current() != nullptr) {
      const RZ2BlockGroup& group = *it.current();
      if (VXStatus st = appendGroupData(message, group, group.index()); st != VX_OK) return st;
      int64_t bw = 0, bh = 0;
      // The count comes from the group's rectangle, not from band 0, which
      // a group may lack.
      const int64_t blocks = groupBlockSize(group, bw, bh) ? countBlocks(group.rect(), bw, bh) : 0;
      // Only blocks held: an empty record would pass for received and
      // never be asked for again.
      for (int64_t j : heldBlocks(s, group, blocks))
        if (VXStatus st = appendBlockData(message, group, j); st != VX_OK) return st;
      if (it.next() != VX_OK) break;  // a later group that fails only ends the walk
    }
  }
  // Written with kNoBudget. Any write failure becomes VX_ERR_RZ2S_MESSAGE.
  return message.write(stream) ? VX_OK : VX_ERR_RZ2S_MESSAGE;
}

}  // namespace Vantrel
