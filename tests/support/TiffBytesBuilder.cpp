/*
 * Collects directory entries whose values are already in file byte order, and build lays out the
 * header, one image file directory and, after it, the values too large for an entry. The directory
 * always follows the header directly: header of 8 or 16 bytes, entry count of 2 or 8, entries of
 * 12 or 20, next-directory offset of 4 or 8, then the tail. entryCount and firstOffset change only
 * the numbers written, never this layout, so the output can disagree with itself on purpose.
 */
#include "tests/support/TiffBytesBuilder.h"

#include <algorithm>
#include <cstring>

namespace vxtest {

// Each element of elementSize bytes is reversed on its own for big-endian output; the count
// written is the element count.
TiffBytesBuilder& TiffBytesBuilder::entry(uint16_t tag, uint16_t type, const void* values, uint64_t count,
                                          uint32_t elementSize) {
  Entry e{tag, type, count, {}};
  const auto* p = static_cast<const uint8_t*>(values);
  for (uint64_t i = 0; i < count; ++i) {
    std::vector<uint8_t> element(p + i * elementSize, p + (i + 1) * elementSize);
    if (bigEndian_) std::reverse(element.begin(), element.end());
    e.bytes.insert(e.bytes.end(), element.begin(), element.end());
  }
  entries_.push_back(std::move(e));
  return *this;
}

TiffBytesBuilder& TiffBytesBuilder::shorts(uint16_t tag, const std::vector<uint16_t>& v) {
  return entry(tag, 3, v.data(), v.size(), 2);
}
TiffBytesBuilder& TiffBytesBuilder::longs(uint16_t tag, const std::vector<uint32_t>& v) {
  return entry(tag, 4, v.data(), v.size(), 4);
}
TiffBytesBuilder& TiffBytesBuilder::doubles(uint16_t tag, const std::vector<double>& v) {
  return entry(tag, 12, v.data(), v.size(), 8);
}
TiffBytesBuilder& TiffBytesBuilder::ascii(uint16_t tag, const std::string& text) {
  // The count includes the terminating zero: "ab" gives count 3.
  return entry(tag, 2, text.c_str(), text.size() + 1, 1);
}

// A raw entry carries no bytes; build writes rawValue in its value field unchanged.
TiffBytesBuilder& TiffBytesBuilder::raw(uint16_t tag, uint16_t type, uint64_t count, uint64_t valueOrOffset) {
  Entry e{tag, type, count, {}};
  e.raw = true;
  e.rawValue = valueOrOffset;
  entries_.push_back(std::move(e));
  return *this;
}

TiffBytesBuilder& TiffBytesBuilder::entryCount(uint64_t count) {
  overrideCount_ = true;
  count_ = count;
  return *this;
}

TiffBytesBuilder& TiffBytesBuilder::firstOffset(uint64_t offset) {
  overrideOffset_ = true;
  offset_ = offset;
  return *this;
}

// Writes the low `bytes` bytes of v: 42 in two bytes is 2A 00 little-endian, 00 2A big-endian.
void TiffBytesBuilder::put(std::vector<uint8_t>& out, uint64_t v, int bytes) const {
  for (int i = 0; i < bytes; ++i) {
    int shift = bigEndian_ ? 8 * (bytes - 1 - i) : 8 * i;
    out.push_back(static_cast<uint8_t>(v >> shift));
  }
}

std::vector<uint8_t> TiffBytesBuilder::build() const {
  std::vector<uint8_t> out;
  out.push_back(bigEndian_ ? 'M' : 'I');
  out.push_back(bigEndian_ ? 'M' : 'I');
  const int offsetBytes = bigTiff_ ? 8 : 4;
  const uint64_t headerBytes = bigTiff_ ? 16 : 8;
  // BigTIFF follows its version with the offset size 8 and a zero.
  put(out, bigTiff_ ? 43 : 42, 2);
  if (bigTiff_) {
    put(out, 8, 2);
    put(out, 0, 2);
  }
  // The default first offset is the header's end, where the directory is written either way.
  put(out, overrideOffset_ ? offset_ : headerBytes, offsetBytes);

  const uint64_t entryBytes = bigTiff_ ? 20 : 12;
  // Start of the tail: classic with 3 entries gives 8 + 2 + 36 + 4 = 50.
  uint64_t extra = headerBytes + (bigTiff_ ? 8 : 2) + entries_.size() * entryBytes + offsetBytes;
  std::vector<uint8_t> tail;
  put(out, overrideCount_ ? count_ : entries_.size(), bigTiff_ ? 8 : 2);
  for (const Entry& e : entries_) {
    put(out, e.tag, 2);
    put(out, e.type, 2);
    put(out, e.count, offsetBytes);
    if (e.raw) {
      put(out, e.rawValue, offsetBytes);
    } else if (e.bytes.size() <= static_cast<size_t>(offsetBytes)) {
      std::vector<uint8_t> field(e.bytes);
      field.resize(offsetBytes, 0);
      out.insert(out.end(), field.begin(), field.end());
    } else {
      put(out, extra + tail.size(), offsetBytes);
      tail.insert(tail.end(), e.bytes.begin(), e.bytes.end());
      // Padding keeps the tail even-length, so every later offset is even.
      if (tail.size() % 2) tail.push_back(0);
    }
  }
  put(out, 0, offsetBytes);  // no next directory
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

}  // namespace vxtest
