#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vxtest {

// Builds byte sequences by hand for format tests and hostile inputs:
// big-endian integers of any width, raw bytes, prefix varints (flag bits at
// the top of the first byte, 8-byte or 4-byte form) and container packet
// headers in any field width, including forms no production writer makes.
// Positions can be remembered and patched later.
class ByteBuilder {
 public:
  ByteBuilder& u8(uint64_t v) { return be(v, 1); }
  ByteBuilder& u16(uint64_t v) { return be(v, 2); }
  ByteBuilder& u32(uint64_t v) { return be(v, 4); }
  ByteBuilder& u64(uint64_t v) { return be(v, 8); }
  // Big-endian value in width bytes (0 writes nothing).
  ByteBuilder& be(uint64_t v, int width);
  ByteBuilder& bytes(const std::vector<uint8_t>& b);
  ByteBuilder& bytes(const void* p, size_t n);
  ByteBuilder& text(const std::string& s);
  ByteBuilder& fill(uint8_t value, size_t n);

  // Prefix varint: flagBits (R) flag bits at the top of the first byte with
  // the values in flags (right-aligned), then the value; the 8-byte form
  // sets a continuation bit on every byte but the last; the 4-byte form
  // puts 8 plain value bits in a fourth byte.
  ByteBuilder& varint(uint64_t value, int flagBits = 0, uint8_t flags = 0, bool fourByteForm = false);
  // Plane header records (two flag bits): a skip run, or a plane of the
  // given length (raw flag optional).
  ByteBuilder& skipRecord(uint64_t count, bool fourByteForm = false) {
    return varint(count, 2, 0, fourByteForm);
  }
  ByteBuilder& planeRecord(uint64_t length, bool raw = false, bool fourByteForm = false) {
    return varint(length, 2, raw ? 3 : 2, fourByteForm);
  }

  // Container lead record: "vorx" and four version bytes.
  ByteBuilder& lead(uint8_t major = 3, uint8_t minor = 4, uint8_t revision = 0, uint8_t build = 97);

  // A packet header with every field width chosen by the caller.
  struct Header {
    uint8_t type = 0;
    uint8_t leadExtraBits = 0;  // OR-ed into the lead byte (reserved bits)
    uint32_t idA = 0;
    int idAWidth = 0;  // 0, 1, 2, 4
    uint32_t idB = 0;
    int idBWidth = 0;
    bool hasExtraWord = false;
    uint32_t extraWord = 0;
    bool hasImageId = false;
    uint32_t imageId = 0;
    bool hasFormat = false;
    uint8_t formatA = 0, formatB = 0;
    int lengthWidth = 8;  // 1, 2, 4, 8
    uint64_t length = 0;
  };
  ByteBuilder& header(const Header& h);
  // The narrowest header as the production writer makes it (8-byte length).
  ByteBuilder& packet(uint8_t type, uint32_t imageId, const std::vector<uint8_t>& body, uint8_t formatA = 0,
                      uint8_t formatB = 0, uint32_t idA = 0, uint32_t idB = 0);

  size_t size() const { return m_bytes.size(); }
  // Overwrites width bytes at pos with a big-endian value.
  ByteBuilder& patch(size_t pos, uint64_t v, int width);
  const std::vector<uint8_t>& data() const { return m_bytes; }
  std::vector<uint8_t> build() const { return m_bytes; }

 private:
  std::vector<uint8_t> m_bytes;
};

}  // namespace vxtest
