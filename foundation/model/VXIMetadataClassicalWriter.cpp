/*
 * Builds classic metadata blocks as a growing byte vector through chained calls, each appending to
 * the same buffer and returning the writer. Integers go out high byte first, with u32 built from
 * two u16 and u16 from two u8. Typed record helpers turn host values into bytes with bigEndian and
 * pass them to record, which lays out name, type code, count, dimension count, dimensions, values
 * and a trailing spare word. A block is expected in call order: header, som, records, then eom or
 * emptyName; data and stream expose what has been written.
 */
#include "foundation/model/VXIMetadataClassicalWriter.h"

#include <algorithm>
#include <cstring>

#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/base/VXIOStreamInf.h"
#include "foundation/base/VXIOStreamUtils.h"
#include "foundation/model/VXIGeoCoord.h"

namespace Vantrel {

namespace {

// Copies each value's in-memory bytes and appends them last to first; on a little-endian host a
// uint16_t 0x1234 stored as 34 12 is appended as 12 34.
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

VXIMetadataClassicalWriter& VXIMetadataClassicalWriter::header(int16_t major, uint16_t minor,
                                                               uint32_t spare) {
  // The signed major is written as its raw 16 bits (-1 gives FF FF), which the reader reinterprets
  // as signed before comparing with its version limit.
  return u16(uint16_t(major)).u16(minor).u32(spare);
}

VXIMetadataClassicalWriter& VXIMetadataClassicalWriter::u8(uint8_t v) {
  m_bytes.push_back(v);
  return *this;
}

VXIMetadataClassicalWriter& VXIMetadataClassicalWriter::u16(uint16_t v) {
  // High byte first: 0xABCD appends AB then CD.
  return u8(uint8_t(v >> 8)).u8(uint8_t(v));
}

VXIMetadataClassicalWriter& VXIMetadataClassicalWriter::u32(uint32_t v) {
  // 0x01020304 appends 01 02 03 04, as two u16 halves.
  return u16(uint16_t(v >> 16)).u16(uint16_t(v));
}

VXIMetadataClassicalWriter& VXIMetadataClassicalWriter::bytes(const std::vector<uint8_t>& raw) {
  m_bytes.insert(m_bytes.end(), raw.begin(), raw.end());
  return *this;
}

// The reader stops at the first NUL, so an empty text writes a lone NUL and marks the end of a
// block.
VXIMetadataClassicalWriter& VXIMetadataClassicalWriter::name(const std::string& text) {
  m_bytes.insert(m_bytes.end(), text.begin(), text.end());
  return u8(0);
}

VXIMetadataClassicalWriter& VXIMetadataClassicalWriter::record(const std::string& recordName, uint32_t code,
                                                               uint32_t count, std::vector<uint32_t> dims,
                                                               const std::vector<uint8_t>& bigEndianValues) {
  // With no dims a record is one dimension equal to count, so three values give dims {3}; count,
  // dims and values are written as given and never checked against one another.
  if (dims.empty()) dims.push_back(count);
  name(recordName).u32(code).u32(count).u32(uint32_t(dims.size()));
  for (uint32_t d : dims) u32(d);
  bytes(bigEndianValues);
  // The reader returns at the end record before reading a spare word, so none is written there.
  if (recordName != "IMAGE::EOM") u32(0);
  return *this;
}

VXIMetadataClassicalWriter& VXIMetadataClassicalWriter::uint8Record(const std::string& n,
                                                                    const std::vector<uint8_t>& v,
                                                                    std::vector<uint32_t> dims) {
  // uint8 values are already single bytes, so they need no reordering.
  return record(n, kUint8, uint32_t(v.size()), std::move(dims), v);
}

VXIMetadataClassicalWriter& VXIMetadataClassicalWriter::uint16Record(const std::string& n,
                                                                     const std::vector<uint16_t>& v,
                                                                     std::vector<uint32_t> dims) {
  return record(n, kUint16, uint32_t(v.size()), std::move(dims), bigEndian(v));
}

VXIMetadataClassicalWriter& VXIMetadataClassicalWriter::uint32Record(const std::string& n,
                                                                     const std::vector<uint32_t>& v,
                                                                     std::vector<uint32_t> dims) {
  return record(n, kUint32, uint32_t(v.size()), std::move(dims), bigEndian(v));
}

VXIMetadataClassicalWriter& VXIMetadataClassicalWriter::sint16Record(const std::string& n,
                                                                     const std::vector<int16_t>& v) {
  // sint16, float32 and text records always take the one-dimension default, because they pass no
  // dims.
  return record(n, kSint16, uint32_t(v.size()), {}, bigEndian(v));
}

VXIMetadataClassicalWriter& VXIMetadataClassicalWriter::float32Record(const std::string& n,
                                                                      const std::vector<float>& v) {
  return record(n, kFloat32, uint32_t(v.size()), {}, bigEndian(v));
}

VXIMetadataClassicalWriter& VXIMetadataClassicalWriter::float64Record(const std::string& n,
                                                                      const std::vector<double>& v,
                                                                      std::vector<uint32_t> dims) {
  return record(n, kFloat64, uint32_t(v.size()), std::move(dims), bigEndian(v));
}

VXIMetadataClassicalWriter& VXIMetadataClassicalWriter::textRecord(const std::string& n,
                                                                   const std::vector<std::string>& texts) {
  // Each text is followed by its NUL and count is the number of texts, so {"ab", "c"} gives count
  // 2 and the five bytes a, b, 0, c, 0.
  std::vector<uint8_t> raw;
  for (const std::string& t : texts) {
    raw.insert(raw.end(), t.begin(), t.end());
    raw.push_back(0);
  }
  return record(n, kText, uint32_t(texts.size()), {}, raw);
}

VXIMetadataClassicalWriter& VXIMetadataClassicalWriter::som() {
  // Passing {0} keeps dims non-empty, so record writes one dimension of 0 instead of replacing it
  // with the count.
  return record("IMAGE::SOM", kUint8, 0, {0}, {});
}

VXIMetadataClassicalWriter& VXIMetadataClassicalWriter::eom() {
  return record("IMAGE::EOM", kUint8, 0, {0}, {});
}

// Writes only the NUL, with no type, count or spare word after it.
VXIMetadataClassicalWriter& VXIMetadataClassicalWriter::emptyName() { return u8(0); }

// n caps the copied prefix so tests can hand the reader a cut-off block; a short write deletes the
// stream and yields null.
VXIODynamicMemStream* VXIMetadataClassicalWriter::stream(size_t n) const {
  VXIODynamicMemStream* s = newMemoryStream();
  if (s == nullptr) return nullptr;
  size_t len = std::min(n, m_bytes.size());
  if (len > 0 && s->write(m_bytes.data(), uint32_t(len)) != len) {
    delete s;
    return nullptr;
  }
  (void)s->seek(0, VX_SEEK_BEGIN);  // a memory stream: seeking to its start cannot fail
  return s;
}

VXIMetadataClassicalWriter& VXIMetadataClassicalWriter::geoCoordRecords(const VXIGeoCoord& geo) {
  float64Record("IMAGE::XY_ORIGIN", {geo.getX(), geo.getY()})
      .float64Record("IMAGE::X_RESOLUTION", {geo.getXRes()});
  // A stored y resolution of 0.5 is written as -0.5.
  float64Record("IMAGE::Y_RESOLUTION", {-geo.getYRes()});
  // Only with both rotation records is the y resolution read with its sign.
  if (!geo.isNorthUpGrid())
    float64Record("IMAGE::X_ROTATION", {geo.getXRot()}).float64Record("IMAGE::Y_ROTATION", {geo.getYRot()});
  // A null or empty WKT writes no record at all.
  if (geo.getWKT() != nullptr && *geo.getWKT() != '\0') textRecord("IMAGE::WKT", {geo.getWKT()});
  return *this;
}

// Unlike geoCoordRecords, yRes is written as given and no rotation records are added; the header
// takes its defaults of 1, 0 and 0.
std::vector<uint8_t> VXIMetadataClassicalWriter::georeferenceBlock(double x, double y, double xRes,
                                                                   double yRes, const std::string& wkt) {
  VXIMetadataClassicalWriter b;
  b.header().som().float64Record("IMAGE::XY_ORIGIN", {x, y}).float64Record("IMAGE::X_RESOLUTION", {xRes});
  b.float64Record("IMAGE::Y_RESOLUTION", {yRes});
  if (!wkt.empty()) b.textRecord("IMAGE::WKT", {wkt});
  b.eom();
  return b.data();
}

}  // namespace Vantrel
