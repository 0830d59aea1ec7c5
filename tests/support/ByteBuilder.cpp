/*
 * Appends bytes to one growing buffer, and every writer returns the builder so that calls chain.
 * be() writes big-endian integers and underlies u8 to u64, lead and header. varint() writes prefix
 * varints, with the two-flag-bit plane records as thin wrappers over it. header() packs the width
 * of each field into a code in its second byte and then writes the fields in a fixed order, while
 * packet() chooses the narrowest widths for header(). patch() rewrites bytes already written, for
 * instance a length once the body's size is known.
 */
#include "tests/support/ByteBuilder.h"

namespace vxtest {

namespace {
// Width codes for the id fields: 0, 1 and 2 map to themselves and any other width, meant as 4,
// maps to 3.
int widthCode(int w) { return w == 0 ? 0 : w == 1 ? 1 : w == 2 ? 2 : 3; }
// Length-width code: 1→0, 2→1, 4→2, and any other width, meant as 8, →3.
int lengthCode(int w) { return w == 1 ? 0 : w == 2 ? 1 : w == 4 ? 2 : 3; }
// Smallest id width that holds v, e.g. 300 → 2 and 70000 → 4.
int narrow(uint32_t v) { return v == 0 ? 0 : v <= 0xFF ? 1 : v <= 0xFFFF ? 2 : 4; }
}  // namespace

ByteBuilder& ByteBuilder::be(uint64_t v, int width) {
  // Walks from the most significant byte down, so 0x0102 with width 2 gives 01 02; width 0 skips
  // the loop.
  for (int i = width - 1; i >= 0; --i) m_bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return *this;
}

ByteBuilder& ByteBuilder::bytes(const std::vector<uint8_t>& b) {
  m_bytes.insert(m_bytes.end(), b.begin(), b.end());
  return *this;
}

ByteBuilder& ByteBuilder::bytes(const void* p, size_t n) {
  auto* c = static_cast<const uint8_t*>(p);
  m_bytes.insert(m_bytes.end(), c, c + n);
  return *this;
}

ByteBuilder& ByteBuilder::text(const std::string& s) { return bytes(s.data(), s.size()); }

ByteBuilder& ByteBuilder::fill(uint8_t value, size_t n) {
  m_bytes.insert(m_bytes.end(), n, value);
  return *this;
}

ByteBuilder& ByteBuilder::varint(uint64_t value, int flagBits, uint8_t flags, bool fourByteForm) {
  // b is the number of value bits in the first byte; the bit just above them is the continuation
  // bit. With flagBits 0 that bit is 0x80.
  const int b = 7 - flagBits;
  // Flags are right-aligned in the argument and shifted to the top of the first byte, e.g. flags 2
  // with two flag bits gives 0x80.
  uint8_t first = static_cast<uint8_t>(flagBits ? (flags << (8 - flagBits)) : 0);
  first |= static_cast<uint8_t>(value & ((1u << b) - 1));
  value >>= b;
  if (value == 0) {
    m_bytes.push_back(first);
    return *this;
  }
  // Trace with two flag bits, flags 2 and value 100: the first byte is 0x80|4 = 0x84, 3 remains,
  // so 0xA4 is pushed here and the loop then pushes 03.
  m_bytes.push_back(static_cast<uint8_t>(first | (1u << b)));
  for (int i = 1;; ++i) {
    // The fourth byte of the 4-byte form carries 8 plain bits of the value with no continuation
    // bit, and the encoding stops there.
    if (fourByteForm && i == 3) {
      m_bytes.push_back(static_cast<uint8_t>(value & 0xFF));
      return *this;
    }
    uint8_t byte = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
    if (value == 0) {
      m_bytes.push_back(byte);
      return *this;
    }
    m_bytes.push_back(static_cast<uint8_t>(byte | 0x80));
  }
}

ByteBuilder& ByteBuilder::lead(uint8_t major, uint8_t minor, uint8_t revision, uint8_t build) {
  text("vorx");
  u8(major).u8(minor).u8(revision).u8(build);
  return *this;
}

ByteBuilder& ByteBuilder::header(const Header& h) {
  // Lead byte: the type in the low four bits, 0x40 when the format bytes follow, and any reserved
  // bits OR-ed in unchecked.
  u8((h.type & 0x0F) | (h.hasFormat ? 0x40 : 0) | h.leadExtraBits);
  // Bits 7–6 and 5–4 hold the id width codes, 0x08 and 0x04 announce the optional words, and bits
  // 1–0 hold the length code.
  u8((widthCode(h.idAWidth) << 6) | (widthCode(h.idBWidth) << 4) | (h.hasExtraWord ? 0x08 : 0) |
     (h.hasImageId ? 0x04 : 0) | lengthCode(h.lengthWidth));
  be(h.idA, h.idAWidth);
  be(h.idB, h.idBWidth);
  if (h.hasExtraWord) u32(h.extraWord);
  if (h.hasImageId) u32(h.imageId);
  if (h.hasFormat) u8(h.formatA).u8(h.formatB);
  be(h.length, h.lengthWidth);
  return *this;
}

ByteBuilder& ByteBuilder::packet(uint8_t type, uint32_t imageId, const std::vector<uint8_t>& body,
                                 uint8_t formatA, uint8_t formatB, uint32_t idA, uint32_t idB) {
  // lengthWidth keeps its default of 8 and hasExtraWord stays false.
  Header h;
  h.type = type;
  h.idA = idA;
  h.idAWidth = narrow(idA);
  h.idB = idB;
  h.idBWidth = narrow(idB);
  h.hasImageId = imageId != 0;
  h.imageId = imageId;
  h.hasFormat = formatA != 0 || formatB != 0;
  h.formatA = formatA;
  h.formatB = formatB;
  h.length = body.size();
  header(h);
  return bytes(body);
}

ByteBuilder& ByteBuilder::patch(size_t pos, uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) {
    // Fills from the last byte backward, taking the low byte each step; pos + width must not
    // exceed size(), since operator[] does no bounds check.
    m_bytes[pos + static_cast<size_t>(i)] = static_cast<uint8_t>(v);
    v >>= 8;
  }
  return *this;
}

}  // namespace vxtest
