/*
 * Builds classic metadata blocks in a byte buffer, with every multi-byte number written high byte
 * first. Each record is a NUL-terminated name, a type code, a count, a dimension count, the
 * dimensions, the value bytes and then a zero word, which IMAGE::EOM leaves out. The typed record
 * methods turn their values into big-endian bytes and pass them to record(). stream() copies a
 * prefix of the finished block into a new memory stream, so tests can also feed truncated blocks.
 */
#include "tests/support/ClassicMetadataBuilder.h"

#include <algorithm>
#include <cstring>

#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/base/VXIOStreamInf.h"
#include "foundation/base/VXIOStreamUtils.h"

namespace vxtest {

namespace {

// Writes the in-memory bytes of each value in reverse order, which on a little-endian host gives
// big-endian order. Floats keep their raw bit pattern.
template <typename T>
std::vector<uint8_t> bigEndian(const std::vector<T>& values) {
  std::vector<uint8_t> out;
  for (const T& v : values) {
    uint8_t raw[sizeof(T)];
    std::memcpy(raw, &v, sizeof(T));
    for (size_t i = sizeof(T); i > 0; --i) out.push_back(raw[i - 1]);
  }
  return out;
}

}  // namespace

ClassicMetadataBuilder& ClassicMetadataBuilder::header(int16_t major, uint16_t minor, uint32_t spare) {
  // The signed major keeps its two's-complement bits, so -1 is written as FF FF.
  return u16(uint16_t(major)).u16(minor).u32(spare);
}

ClassicMetadataBuilder& ClassicMetadataBuilder::u8(uint8_t v) {
  m_bytes.push_back(v);
  return *this;
}

ClassicMetadataBuilder& ClassicMetadataBuilder::u16(uint16_t v) { return u8(uint8_t(v >> 8)).u8(uint8_t(v)); }

ClassicMetadataBuilder& ClassicMetadataBuilder::u32(uint32_t v) {
  return u16(uint16_t(v >> 16)).u16(uint16_t(v));
}

ClassicMetadataBuilder& ClassicMetadataBuilder::bytes(const std::vector<uint8_t>& raw) {
  m_bytes.insert(m_bytes.end(), raw.begin(), raw.end());
  return *this;
}

ClassicMetadataBuilder& ClassicMetadataBuilder::name(const std::string& text) {
  m_bytes.insert(m_bytes.end(), text.begin(), text.end());
  return u8(0);
}

ClassicMetadataBuilder& ClassicMetadataBuilder::record(const std::string& recordName, uint32_t code,
                                                       uint32_t count, std::vector<uint32_t> dims,
                                                       const std::vector<uint8_t>& bigEndianValues) {
  // With no dimensions given, one dimension equal to count is used: count 3 writes dimension count
  // 1, then 3. dims is taken by value, so only the local copy changes.
  if (dims.empty()) dims.push_back(count);
  name(recordName).u32(code).u32(count).u32(uint32_t(dims.size()));
  for (uint32_t d : dims) u32(d);
  bytes(bigEndianValues);
  // Every record except IMAGE::EOM gets a trailing zero word.
  if (recordName != "IMAGE::EOM") u32(0);
  return *this;
}

ClassicMetadataBuilder& ClassicMetadataBuilder::uint8Record(const std::string& n,
                                                            const std::vector<uint8_t>& v,
                                                            std::vector<uint32_t> dims) {
  return record(n, kUint8, uint32_t(v.size()), std::move(dims), v);
}

ClassicMetadataBuilder& ClassicMetadataBuilder::uint16Record(const std::string& n,
                                                             const std::vector<uint16_t>& v,
                                                             std::vector<uint32_t> dims) {
  return record(n, kUint16, uint32_t(v.size()), std::move(dims), bigEndian(v));
}

ClassicMetadataBuilder& ClassicMetadataBuilder::uint32Record(const std::string& n,
                                                             const std::vector<uint32_t>& v,
                                                             std::vector<uint32_t> dims) {
  return record(n, kUint32, uint32_t(v.size()), std::move(dims), bigEndian(v));
}

ClassicMetadataBuilder& ClassicMetadataBuilder::sint16Record(const std::string& n,
                                                             const std::vector<int16_t>& v) {
  return record(n, kSint16, uint32_t(v.size()), {}, bigEndian(v));
}

ClassicMetadataBuilder& ClassicMetadataBuilder::float32Record(const std::string& n,
                                                              const std::vector<float>& v) {
  return record(n, kFloat32, uint32_t(v.size()), {}, bigEndian(v));
}

ClassicMetadataBuilder& ClassicMetadataBuilder::float64Record(const std::string& n,
                                                              const std::vector<double>& v,
                                                              std::vector<uint32_t> dims) {
  return record(n, kFloat64, uint32_t(v.size()), std::move(dims), bigEndian(v));
}

ClassicMetadataBuilder& ClassicMetadataBuilder::textRecord(const std::string& n,
                                                           const std::vector<std::string>& texts) {
  // Each string is followed by a NUL, and count is the number of strings, not bytes: {"ab","c"}
  // gives 61 62 00 63 00 with count 2.
  std::vector<uint8_t> raw;
  for (const std::string& t : texts) {
    raw.insert(raw.end(), t.begin(), t.end());
    raw.push_back(0);
  }
  return record(n, kText, uint32_t(texts.size()), {}, raw);
}

// Passing {0} keeps the dimensions non-empty, so the marker writes one dimension of 0 and no
// values.
ClassicMetadataBuilder& ClassicMetadataBuilder::som() { return record("IMAGE::SOM", kUint8, 0, {0}, {}); }

ClassicMetadataBuilder& ClassicMetadataBuilder::eom() { return record("IMAGE::EOM", kUint8, 0, {0}, {}); }

// A lone NUL, i.e. a name of zero length with nothing after it.
ClassicMetadataBuilder& ClassicMetadataBuilder::emptyName() { return u8(0); }

Vantrel::VXIODynamicMemStream* ClassicMetadataBuilder::stream(size_t n) const {
  Vantrel::VXIODynamicMemStream* s = Vantrel::newMemoryStream();
  if (s == nullptr) return nullptr;
  // n caps the copy, so stream(10) on a 40-byte block holds only the first 10 bytes. Passing a
  // large n copies everything.
  size_t len = std::min(n, m_bytes.size());
  if (len > 0) s->write(m_bytes.data(), uint32_t(len));
  // Rewinds so that readers start at the first byte instead of after the written data.
  s->seek(0, Vantrel::VX_SEEK_BEGIN);
  return s;
}

}  // namespace vxtest
