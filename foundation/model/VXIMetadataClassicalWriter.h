#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Vantrel {

class VXIODynamicMemStream;
class VXIGeoCoord;

// Writes classic metadata blocks (the layout VXIMetadataClassicalReader
// reads) byte by byte: a header, then records of name, stream type code,
// element count, dimensions, big-endian values and a spare word. The typed
// records are well formed; the raw helpers (u8/u16/u32/bytes, record with
// an explicit count) write anything, so that tests and fuzz seeds can make
// malformed blocks with the same writer.
class VXIMetadataClassicalWriter {
 public:
  // Stream type codes of the classic layout.
  static constexpr uint32_t kUint8 = 1, kUint16 = 2, kUint32 = 3, kText = 5, kFloat32 = 6, kFloat64 = 7,
                            kSint8 = 8, kSint16 = 9, kSint32 = 10;

  VXIMetadataClassicalWriter& header(int16_t major = 1, uint16_t minor = 0, uint32_t spare = 0);

  VXIMetadataClassicalWriter& u8(uint8_t v);
  VXIMetadataClassicalWriter& u16(uint16_t v);
  VXIMetadataClassicalWriter& u32(uint32_t v);
  VXIMetadataClassicalWriter& bytes(const std::vector<uint8_t>& raw);
  // Name and its NUL.
  VXIMetadataClassicalWriter& name(const std::string& text);

  // A whole record with values already in big-endian bytes. Without dims the
  // record is a vector of count. The spare word is left out after
  // "IMAGE::EOM".
  VXIMetadataClassicalWriter& record(const std::string& name, uint32_t code, uint32_t count,
                                     std::vector<uint32_t> dims, const std::vector<uint8_t>& bigEndianValues);

  VXIMetadataClassicalWriter& uint8Record(const std::string& name, const std::vector<uint8_t>& v,
                                          std::vector<uint32_t> dims = {});
  VXIMetadataClassicalWriter& uint16Record(const std::string& name, const std::vector<uint16_t>& v,
                                           std::vector<uint32_t> dims = {});
  VXIMetadataClassicalWriter& uint32Record(const std::string& name, const std::vector<uint32_t>& v,
                                           std::vector<uint32_t> dims = {});
  VXIMetadataClassicalWriter& sint16Record(const std::string& name, const std::vector<int16_t>& v);
  VXIMetadataClassicalWriter& float32Record(const std::string& name, const std::vector<float>& v);
  VXIMetadataClassicalWriter& float64Record(const std::string& name, const std::vector<double>& v,
                                            std::vector<uint32_t> dims = {});
  VXIMetadataClassicalWriter& textRecord(const std::string& name, const std::vector<std::string>& texts);

  // "IMAGE::SOM" with no values (count 0, one dimension of 0).
  VXIMetadataClassicalWriter& som();
  // "IMAGE::EOM" with no values and, as the layout has it, no spare word.
  VXIMetadataClassicalWriter& eom();
  // A lone NUL: an empty name, which also ends a block.
  VXIMetadataClassicalWriter& emptyName();

  const std::vector<uint8_t>& data() const { return m_bytes; }
  size_t size() const { return m_bytes.size(); }
  // An open memory stream at position 0 holding the first n bytes (all by
  // default); null when none can be made. The caller deletes it.
  VXIODynamicMemStream* stream(size_t n = SIZE_MAX) const;

  // The georeference records as VXIMetadataWriter::putGeoCoord makes them:
  // origin, x resolution, the y resolution negated, both rotations when one
  // is not 0 or the y resolution is positive (rows that run south to
  // north), and the WKT when the georeference has one.
  VXIMetadataClassicalWriter& geoCoordRecords(const VXIGeoCoord& geo);

  // A whole block with the georeference records (origin, resolutions) and,
  // when the text is not empty, the spatial reference as WKT.
  static std::vector<uint8_t> georeferenceBlock(double x, double y, double xRes, double yRes,
                                                const std::string& wkt);

 private:
  std::vector<uint8_t> m_bytes;
};

}  // namespace Vantrel
