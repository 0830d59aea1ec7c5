/*
 * Encodes and decodes RZ2 section messages: each section is a 0xFF marker, a type byte and a body,
 * and a message runs from a Header section to a Trailer section. RZ2Msg::readSection reads the
 * framing, makes the matching RZ2MsgSec subclass and lets its read() parse the body; RZ2Msg::read
 * loops over it until the Trailer. Writing goes the other way: RZ2MsgSec::write emits the framing
 * and then the subclass's writeBody. The message shares two counters with its sections through
 * pointers: the band count, which an ImgProps read sets and which sizes later BigBlkData and
 * RecData sections, and the running total of expanded block-number lists, which is capped for the
 * whole message.
 */
#include "rz2/RZ2Msg.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/base/VXUtilException.h"
#include "rz2/RZ2FileFormat.h"
#include "rz2/RZ2Wire.h"

namespace Vantrel {

namespace {

constexpr const char* kHeaderTag = "orxlet";
constexpr uint32_t kVersionByteCount = 3;
constexpr uint32_t kHuffmanCountBytes = 16;
constexpr uint32_t kScratchSize = 4096;
constexpr float kScratchGrowth = 1.6f;

bool writeFraming(VXIOStreamInf& s, uint8_t type) {
  const uint8_t b[2] = {RZ2MsgSec::kMarker, type};
  return s.write(b, 2) == 2;
}

// n elements of elementBytes each must fit in what the stream has left.
bool fits(VXIOStreamInf& s, uint64_t n, uint64_t elementBytes) {
  if (n == 0) return true;
  const int64_t left = wireBytesLeft(s);
  return left >= 0 && n <= uint64_t(left) / elementBytes;
}

bool readU32Array(VXIOStreamInf& s, std::vector<uint32_t>& out) {
  uint32_t n = 0;
  if (!readWireU32(s, n) || !fits(s, n, 4)) return false;
  out.assign(n, 0);
  for (uint32_t& v : out)
    if (!readWireU32(s, v)) return false;
  return true;
}

bool writeU32Array(VXIOStreamInf& s, const std::vector<uint32_t>& values) {
  if (!writeWireU32(s, uint32_t(values.size()))) return false;
  for (uint32_t v : values)
    if (!writeWireU32(s, v)) return false;
  return true;
}

// code gives the wire width: 1 reads a byte, 2 reads a u16 and 3 reads a u32. Any other code
// fails.
bool readCoded(VXIOStreamInf& s, uint8_t code, uint32_t& v) {
  switch (code) {
    case 1: {
      uint8_t b = 0;
      if (!readWireU8(s, b)) return false;
      v = b;
      return true;
    }
    case 2: {
      uint16_t h = 0;
      if (!readWireU16(s, h)) return false;
      v = h;
      return true;
    }
    case 3:
      return readWireU32(s, v);
    default:
      return false;
  }
}

// Values are truncated to the width. Any code other than 1 or 2 writes a u32, so callers pick the
// code with widthCode first.
bool writeCoded(VXIOStreamInf& s, uint8_t code, uint32_t v) {
  switch (code) {
    case 1:
      return writeWireU8(s, uint8_t(v));
    case 2:
      return writeWireU16(s, uint16_t(v));
    default:
      return writeWireU32(s, v);
  }
}

}  // namespace

// Measures by really encoding into a growable memory stream and reading back its position. This
// costs a full write. It returns kUnmeasurable if the scratch stream fails, the write fails or the
// length does not fit below that value.
uint32_t RZ2MsgSec::size() {
  VXIODynamicMemStream scratch;
  if (scratch.initWithGrowth(kScratchSize, kScratchGrowth) != VX_OK || scratch.open() != VX_OK)
    return kUnmeasurable;
  if (!write(scratch)) return kUnmeasurable;
  const int64_t n = scratch.tell();
  return n < 0 || n >= int64_t(kUnmeasurable) ? kUnmeasurable : uint32_t(n);
}

bool RZ2MsgSec::write(VXIOStreamInf& s) { return writeFraming(s, type()) && writeBody(s); }

bool RZ2MsgSecHeader::read(VXIOStreamInf& s) {
  std::string tag;
  // A wrong tag throws rather than returning false, so RZ2Msg::read gives up on the whole message
  // instead of going on with a foreign stream.
  if (!readWireText(s, tag) || tag != kHeaderTag) throw VXUtilException(VX_ERR_RZ2S_STREAM_KIND);
  return readWireU8(s, version) && readWireU32(s, reserved);
}

bool RZ2MsgSecHeader::writeBody(VXIOStreamInf& s) {
  return writeWireText(s, kHeaderTag) && writeWireU8(s, version) && writeWireU32(s, reserved);
}

bool RZ2MsgSecImgProps::read(VXIOStreamInf& s) {
  uint32_t n = 0;
  if (!readWireU32(s, width) || !readWireU32(s, height) || !readWireU32(s, bands)) return false;
  // The band count becomes the message's, which sizes every later group
  // and block record: any other count is refused here, before it can.
  if (!RZ2Format::isBandCount(bands)) return false;
  if (!readWireU32(s, levels)) return false;
  if (!readWireU32(s, n) || n != kVersionByteCount) return false;
  if (s.read(version, kVersionByteCount) != kVersionByteCount) return false;
  // The count is compared in 64 bits so that levels = 0xFFFFFFFF cannot wrap levels + 1 to 0. Each
  // entry is a pair of u32, which is why each takes 8 bytes.
  if (!readWireU32(s, n) || uint64_t(n) != uint64_t(levels) + 1 || !fits(s, n, 8)) return false;
  std::vector<std::pair<uint32_t, uint32_t>> sizes(n);
  for (auto& p : sizes)
    if (!readWireU32Pair(s, p.first, p.second)) return false;
  // blockSizes and the linked band count change only after every field has been read, so a failed
  // read leaves the message's band count as it was.
  blockSizes = std::move(sizes);
  if (m_bandCount != nullptr) *m_bandCount = bands;
  return true;
}

bool RZ2MsgSecImgProps::writeBody(VXIOStreamInf& s) {
  if (!writeWireU32(s, width) || !writeWireU32(s, height) || !writeWireU32(s, bands) ||
      !writeWireU32(s, levels) || !writeWireU32(s, kVersionByteCount) ||
      s.write(version, kVersionByteCount) != kVersionByteCount ||
      !writeWireU32(s, uint32_t(blockSizes.size())))
    return false;
  for (const auto& p : blockSizes)
    if (!writeWireU32Pair(s, p.first, p.second)) return false;
  return true;
}

// The count of records is not checked against the stream's length, since each record is read and
// checked one at a time. A null record is skipped without failing.
bool RZ2MsgSecMetadata::read(VXIOStreamInf& s) {
  uint32_t n = 0;
  if (!readWireU32(s, n)) return false;
  for (uint32_t i = 0; i < n; ++i) {
    std::unique_ptr<VXIMetadataRecord> record;
    if (!readMetadataRecord(s, record)) return false;
    if (record) (void)metadata.add(record.get());  // a tag already present keeps its first record
  }
  return true;
}

bool RZ2MsgSecMetadata::writeBody(VXIOStreamInf& s) {
  const uint32_t n = metadata.getCount();
  if (!writeWireU32(s, n)) return false;
  for (uint32_t i = 0; i < n; ++i) {
    const VXIMetadataRecord* record = nullptr;
    if (metadata.getByIndex(i, record) != VX_OK || record == nullptr || !writeMetadataRecord(s, *record))
      return false;
  }
  return true;
}

bool RZ2MsgSecSubband::read(VXIOStreamInf& s) {
  return readWireU32(s, index) && readWireU32(s, ditherX) && readWireU32(s, ditherY) &&
         readU32Array(s, columnWidths) && readU32Array(s, rowHeights);
}

bool RZ2MsgSecSubband::writeBody(VXIOStreamInf& s) {
  return writeWireU32(s, index) && writeWireU32(s, ditherX) && writeWireU32(s, ditherY) &&
         writeU32Array(s, columnWidths) && writeU32Array(s, rowHeights);
}

bool RZ2MsgSecIndex::read(VXIOStreamInf& s) { return readWireU32(s, value); }
bool RZ2MsgSecIndex::writeBody(VXIOStreamInf& s) { return writeWireU32(s, value); }

bool RZ2MsgSecBlksNeed::read(VXIOStreamInf& s) {
  uint8_t idCode = 0, listCode = 0;
  if (!readWireU8(s, idCode)) return false;
  // An id code outside 1 to 3 reads no id and leaves id unchanged. The list code, however, must be
  // 1 to 3.
  if (idCode >= 1 && idCode <= 3 && !readCoded(s, idCode, id)) return false;
  if (!readWireU8(s, listCode) || listCode < 1 || listCode > 3) return false;
  uint32_t count = 0;
  // Code 3 means u32, so its width is 4 rather than 3.
  const uint32_t width = listCode == 3 ? 4 : listCode;
  if (!readWireU32(s, count) || !fits(s, count, width)) return false;
  // Values are pairs of run bounds: an odd count cannot be one.
  if (count % 2 != 0) return false;
  std::vector<uint32_t> bounds(count);
  for (uint32_t& v : bounds)
    if (!readCoded(s, listCode, v)) return false;
  numbers.clear();
  // The cap counts all lists read in this message when a running total is linked, so many small
  // sections cannot add up past kMaxExpanded.
  uint64_t expanded = m_expanded != nullptr ? *m_expanded : 0;
  // Each pair of bounds expands to a closed range: bounds {3,5} give 3, 4, 5 and add 3 to the
  // total. A pair whose first bound is above its last is skipped.
  for (size_t i = 0; i + 1 < bounds.size(); i += 2) {
    const uint32_t first = bounds[i], last = bounds[i + 1];
    if (first > last) continue;
    expanded += uint64_t(last) - first + 1;
    if (expanded > kMaxExpanded) return false;
    // Counted in 64 bits so that a run ending at 0xFFFFFFFF stops.
    for (uint64_t v = first; v <= last; ++v) numbers.push_back(uint32_t(v));
  }
  if (m_expanded != nullptr) *m_expanded = expanded;
  return true;
}

// Packs runs of consecutive numbers into pairs of bounds, so {3,4,5,9} becomes {3,5,9,9}. The test
// against 0xFFFFFFFF stops a + 1 from wrapping, which would join 0xFFFFFFFF and 0 into one run.
bool RZ2MsgSecBlksNeed::writeBody(VXIOStreamInf& s) {
  std::vector<uint32_t> bounds;
  for (size_t i = 0; i < numbers.size();) {
    size_t j = i;
    while (j + 1 < numbers.size() && numbers[j] != 0xFFFFFFFFu && numbers[j + 1] == numbers[j] + 1) ++j;
    bounds.push_back(numbers[i]);
    bounds.push_back(numbers[j]);
    i = j + 1;
  }
  // The list's width code covers the largest bound, and it also covers the bound count itself. In
  // the example {3,5,9,9} the largest value is 9, which gives code 1 (one byte per bound).
  uint32_t largest = uint32_t(std::min<size_t>(bounds.size(), 0xFFFFFFFFu));
  for (uint32_t v : bounds) largest = std::max(largest, v);
  const uint8_t idCode = widthCode(id), listCode = widthCode(largest);
  if (!writeWireU8(s, idCode) || !writeCoded(s, idCode, id) || !writeWireU8(s, listCode) ||
      !writeWireU32(s, uint32_t(bounds.size())))
    return false;
  for (uint32_t v : bounds)
    if (!writeCoded(s, listCode, v)) return false;
  return true;
}

// Reads the group index and a missing flag. A missing group has no band records. Otherwise there
// is one record per band of the message's band count: a missing byte, and for a present band 16
// code-length counts, the symbols and the step.
bool RZ2MsgSecBigBlkData::read(VXIOStreamInf& s) {
  if (!readWireU32(s, groupIndex) || !readWireBool(s, groupMissing)) return false;
  bands.clear();
  if (groupMissing) return true;
  // Every band record takes at least its missing byte.
  if (!fits(s, m_bandCount, 1)) return false;
  for (uint32_t i = 0; i < m_bandCount; ++i) {
    bool missing = true;
    if (!readWireBool(s, missing)) return false;
    if (missing) continue;
    // Records are made for the bands present only (and those before them).
    bands.resize(size_t(i) + 1);
    Band& b = bands[i];
    b.missing = false;
    uint32_t n = 0;
    if (!readWireU32(s, n) || n != kHuffmanCountBytes) return false;
    b.counts.reset(new uint8_t[kHuffmanCountBytes]);
    if (s.read(b.counts.get(), kHuffmanCountBytes) != kHuffmanCountBytes) return false;
    if (!readWireU32(s, n) || !fits(s, n, 1)) return false;
    b.symbols.reset(n > 0 ? new uint8_t[n] : nullptr);
    b.symbolCount = n;
    if (n > 0 && s.read(b.symbols.get(), n) != n) return false;
    uint32_t bits = 0;
    if (!readWireU32(s, bits)) return false;
    // The step is carried as the raw bit pattern of a 32-bit float.
    std::memcpy(&b.step, &bits, 4);
  }
  return true;
}

bool RZ2MsgSecBigBlkData::writeBody(VXIOStreamInf& s) {
  if (!writeWireU32(s, groupIndex) || !writeWireU8(s, groupMissing ? 1 : 0)) return false;
  if (groupMissing) return true;
  for (uint32_t i = 0; i < m_bandCount; ++i) {
    // Absent entries past the end of bands, or entries marked missing, are written as a single
    // missing byte of 1, which matches what read() gives back.
    const Band* b = i < bands.size() ? &bands[i] : nullptr;
    if (b == nullptr || b->missing) {
      if (!writeWireU8(s, 1)) return false;
      continue;
    }
    uint32_t bits = 0;
    std::memcpy(&bits, &b->step, 4);
    static const uint8_t kNoCounts[kHuffmanCountBytes] = {};
    const uint8_t* counts = b->counts ? b->counts.get() : kNoCounts;
    if (!writeWireU8(s, 0) || !writeWireU32(s, kHuffmanCountBytes) ||
        s.write(counts, kHuffmanCountBytes) != kHuffmanCountBytes || !writeWireU32(s, b->symbolCount) ||
        (b->symbolCount > 0 && s.write(b->symbols.get(), b->symbolCount) != b->symbolCount) ||
        !writeWireU32(s, bits))
      return false;
  }
  return true;
}

bool RZ2MsgSecRecData::read(VXIOStreamInf& s) {
  if (!readWireU32(s, blockIndex)) return false;
  // Each band record takes at least its 4-byte length, so the whole band count is checked before
  // any record is made.
  if (!fits(s, m_bandCount, 4)) return false;
  bands.clear();
  bands.resize(m_bandCount);
  for (Band& b : bands) {
    uint32_t n = 0;
    if (!readWireU32(s, n) || !fits(s, n, 1)) return false;
    // A zero length leaves the band empty, with a null buffer and length 0.
    if (n == 0) continue;
    b.bytes.reset(new uint8_t[n]);
    if (s.read(b.bytes.get(), n) != n) {
      // The buffer is dropped on a short read so that length 0 and a null buffer stay together.
      b.bytes.reset();
      return false;
    }
    b.length = n;
  }
  return true;
}

bool RZ2MsgSecRecData::writeBody(VXIOStreamInf& s) {
  if (!writeWireU32(s, blockIndex)) return false;
  for (uint32_t i = 0; i < m_bandCount; ++i) {
    const Band* b = i < bands.size() ? &bands[i] : nullptr;
    // A band that has no buffer, or that lies past the end of bands, is written with length 0.
    const uint32_t n = b != nullptr && b->bytes ? b->length : 0;
    if (!writeWireU32(s, n) || (n > 0 && s.write(b->bytes.get(), n) != n)) return false;
  }
  return true;
}

// The Trailer has no body and returns null, which is how read() knows the message has ended.
std::unique_ptr<RZ2MsgSec> RZ2Msg::readSection(VXIOStreamInf& s) {
  uint8_t marker = 0, type = 0;
  if (!readWireU8(s, marker) || marker != RZ2MsgSec::kMarker)
    throw VXUtilException(VX_ERR_RZ2S_SECTION_MARKER);
  if (!readWireU8(s, type)) throw VXUtilException(VX_ERR_RZ2S_SECTION_KIND);
  std::unique_ptr<RZ2MsgSec> sec;
  switch (type) {
    case RZ2MsgSec::kHeader:
      sec = std::make_unique<RZ2MsgSecHeader>();
      break;
    case RZ2MsgSec::kTrailer:
      return nullptr;
    case RZ2MsgSec::kImgProps:
      // The section gets a pointer to m_bandCount, so an ImgProps section must come before the
      // BigBlkData and RecData sections whose record counts depend on it.
      sec = std::make_unique<RZ2MsgSecImgProps>(&m_bandCount);
      break;
    case RZ2MsgSec::kMetadata:
      sec = std::make_unique<RZ2MsgSecMetadata>();
      break;
    case RZ2MsgSec::kSubband:
      sec = std::make_unique<RZ2MsgSecSubband>();
      break;
    case RZ2MsgSec::kSubbandIndex:
    case RZ2MsgSec::kGroupIndex:
      // The value 0 is only a placeholder until read() fills it in. The same holds for the ids and
      // indices below.
      sec = std::make_unique<RZ2MsgSecIndex>(type, 0);
      break;
    case RZ2MsgSec::kGroupsNeeded:
    case RZ2MsgSec::kBlocksNeeded:
      sec = std::make_unique<RZ2MsgSecBlksNeed>(type, 0, &m_expanded);
      break;
    case RZ2MsgSec::kBigBlkData:
      // The band count is copied when the section is made, so a later ImgProps section does not
      // change sections already read.
      sec = std::make_unique<RZ2MsgSecBigBlkData>(m_bandCount, 0);
      break;
    case RZ2MsgSec::kRecData:
      sec = std::make_unique<RZ2MsgSecRecData>(m_bandCount, 0);
      break;
    default:
      throw VXUtilException(VX_ERR_RZ2S_SECTION_KIND);
  }
  // A body that ends early or fails its own checks leaves the stream where
  // it stopped; the next marker test ends the message.
  if (!sec->read(s)) m_allBodiesRead = false;
  return sec;
}

bool RZ2Msg::read(VXIOStreamInf& s) {
  clear();
  // Both trackers are reset on each read, so the cap on expanded lists applies per message.
  m_allBodiesRead = true;
  m_expanded = 0;
  try {
    (void)readSection(s);  // the Header; its read has tested the tag
    for (;;) {
      std::unique_ptr<RZ2MsgSec> sec = readSection(s);
      if (!sec) return true;
      m_sections.push_back(std::move(sec));
    }
  } catch (...) {
    // Any throw (bad marker, bad type or foreign Header tag) ends the read with false. Sections
    // pushed before it stay in the list.
    return false;
  }
}

bool RZ2Msg::write(VXIOStreamInf& s, uint32_t budget) {
  RZ2MsgSecHeader header;
  if (!header.write(s)) return false;
  // Reserves the 20 framing bytes of the Header and Trailer. With budget 100 and sections of 37,
  // 45 and 30 bytes, remaining starts at 80. The first section fits and leaves 43, the second does
  // not and ends the list, and 57 bytes are written in all.
  uint32_t remaining = budget - kFramingBytes;
  for (const auto& sec : m_sections) {
    const uint32_t n = sec->size();
    // A section that reports kUnmeasurable never fits, even with kNoBudget, because remaining then
    // starts 20 below it.
    if (n > remaining) break;
    remaining -= n;
    if (!sec->write(s)) return false;
  }
  return RZ2MsgSecTrailer().write(s);
}

}  // namespace Vantrel
