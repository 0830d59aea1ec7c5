/*
 * Opens a JPEG 2000 source for reading as image stages and gathers the metadata its boxes carry.
 * open records the source and sizes the per-stage settings. It builds one reader per codestream,
 * then looks for a GML association box. Each stage reader gets a metadata database filled from
 * three uuid boxes found by identifier: a classic metadata stream, a chunk block and a GeoTIFF tag
 * directory. When the source has no world file, the reader also gets the georeference GDAL read
 * from the GML box. XML handed to GDAL has any srsName value that fails the allowed prefixes or
 * characters emptied first.
 */
#include "sources/jpeg2000/Jpeg2000ReaderManager.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/base/VXNumericLocaleGuard.h"
#include "foundation/geo/VXGdalLibrary.h"
#include "foundation/geo/VXGeoTiffKeys.h"
#include "foundation/geo/VXIMetadataWriter.h"
#include "foundation/geo/VXTiffTagDirectory.h"
#include "foundation/model/VXIMetadataClassicalReader.h"
#include "foundation/model/VXIMetadataDatabase.h"
#include "sources/jpeg2000/J2KStreamAdapters.h"
#include "sources/jpeg2000/JP2Box.h"
#include "sources/jpeg2000/JPCReader.h"
#include "sources/jpeg2000/Jpeg2000ReaderSource.h"
#include "sources/jpeg2000/MDChunkList.h"

namespace Vantrel {

// The identifiers are matched against held uuid boxes through findHeldUUID.
const uint8_t Jpeg2000ReaderManager::kClassicMetadataId[kUUIDSize] = {
    0xC0, 0xD4, 0x8E, 0x27, 0x9F, 0x13, 0x4B, 0x6A, 0x83, 0xE5, 0x71, 0xA2, 0xF6, 0xB9, 0xD0, 0x4C};
const uint8_t Jpeg2000ReaderManager::kChunkBlockId[kUUIDSize] = {
    0x3B, 0x71, 0xE0, 0xC4, 0x5A, 0x92, 0x4D, 0x1F, 0xB6, 0x08, 0x2E, 0x9C, 0x47, 0xD1, 0xA3, 0x5F};
const uint8_t Jpeg2000ReaderManager::kGeoJP2Id[kUUIDSize] = {0xB1, 0x4B, 0xF8, 0xBD, 0x08, 0x3D, 0x4B, 0x43,
                                                             0xA5, 0xAE, 0x8C, 0xD7, 0xD5, 0xA6, 0xCE, 0x03};

namespace {

// Matched exactly, case included, with strcmp against the label key of an association box.
constexpr char kGMLLabel[] = "gml.data";

// The payload of a uuid box held by the source, read where it is held, for
// the metadata readers that take a stream.
class HeldBytesStream : public J2KReadOnlyStream {
 public:
  // Only a reference is kept, so the vector must outlive the stream; each caller passes the
  // payload of a box the source holds.
  explicit HeldBytesStream(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
  uint32_t read(void* buffer, uint32_t count) override {
    // left is zero once the position reaches the end, so a read there copies nothing.
    const uint64_t left = m_bytes.size() - std::min<uint64_t>(m_pos, m_bytes.size());
    const uint32_t n = uint32_t(std::min<uint64_t>(count, left));
    if (n > 0) std::memcpy(buffer, m_bytes.data() + m_pos, n);
    m_pos += n;
    // Any short read sets the end flag: asking for 8 bytes with 5 left returns 5 and sets it.
    m_atEnd = n < count;
    return n;
  }
  VXStatus seek(int64_t offset, int origin) override {
    const int64_t base = origin == VX_SEEK_BEGIN     ? 0
                         : origin == VX_SEEK_CURRENT ? int64_t(m_pos)
                         : origin == VX_SEEK_END     ? int64_t(m_bytes.size())
                                                     : -1;
    // An unknown origin gives base -1 and fails. A target before the start or past the end fails.
    // Seeking to exactly the size is allowed.
    if (base < 0 || base + offset < 0 || uint64_t(base + offset) > m_bytes.size())
      return VX_ERR_J2K_FILE_READ;
    m_pos = uint64_t(base + offset);
    m_atEnd = false;
    return VX_OK;
  }
  // Cloning is not supported: callers get null.
  VXIOStreamInf* clone() override { return nullptr; }
  const char* idText() override { return "vx_j2kbox:"; }

 private:
  const std::vector<uint8_t>& m_bytes;
};

bool startsWithNoCase(const std::string& s, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (s.size() < n) return false;
  // Each byte is passed to tolower as uint8_t, because a negative char value is undefined for it.
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(uint8_t(s[i])) != std::tolower(uint8_t(prefix[i]))) return false;
  return true;
}

// A box tree written into out as it is held, but for its XML boxes, whose
// srsName values are filtered on the way: each payload is copied once.
VXStatus writeSafe(const JPXBox* box, JP2OutputBox* parent, std::vector<uint8_t>* out) {
  // Other box types are copied unchanged by their own write, which needs a parent; at the top
  // level only XML and association boxes are accepted.
  if (box->getType() != JPXBox::kXML && box->getType() != JPXBox::kAssociation)
    return parent != nullptr ? box->write(nullptr, parent) : VX_ERR_J2K_BOX_READ;
  JP2OutputBox o;
  const uint32_t type = box->getType() == JPXBox::kXML ? JP2Type::kXML : JP2Type::kAssociation;
  if (parent != nullptr) {
    o.open(type, parent);
  } else {
    // At the top level, the box's bytes go into the out vector.
    o.open(type, out);
  }
  if (box->getType() == JPXBox::kXML) {
    const std::vector<uint8_t>& text = static_cast<const JPXBoxXML*>(box)->text();
    // The filtered text is appended straight into the box contents, so the payload is copied only
    // once.
    Jpeg2000ReaderManager::appendSafeSrsNames(reinterpret_cast<const char*>(text.data()), text.size(),
                                              o.contents());
  } else {
    const auto* a = static_cast<const JPXBoxAssoc*>(box);
    if (a->key() != nullptr) {
      // The key and each child recurse with this box as their parent, so nested XML boxes are
      // filtered too; the first failure stops the write.
      if (VXStatus st = writeSafe(a->key(), &o, nullptr); st != VX_OK) return st;
    }
    for (size_t i = 0; i < a->childCount(); ++i)
      if (VXStatus st = writeSafe(a->child(i), &o, nullptr); st != VX_OK) return st;
  }
  return o.close() ? VX_OK : VX_ERR_J2K_BOX_READ;
}

}  // namespace

bool Jpeg2000ReaderManager::isSafeSrsName(const std::string& name) {
  static const char* const kAllowed[] = {"epsg:",
                                         "urn:ogc:def:crs:",
                                         "urn:x-ogc:def:crs:",
                                         "http://www.opengis.net/def/crs/",
                                         "http://www.opengis.net/gml/srs/",
                                         "gmljp2://xml/"};
  // Prefixes compare without case: "EPSG:4326" passes just as "epsg:4326" does.
  for (const char* prefix : kAllowed)
    if (startsWithNoCase(name, prefix)) {
      // Only the characters such names use: no path or query tricks.
      return std::all_of(name.begin(), name.end(), [](char c) {
        // "epsg:4326" passes; "epsg:4326?x" fails on the '?' and "epsg: 4326" fails on the space.
        return std::isalnum(uint8_t(c)) || std::strchr(":/._-#", c) != nullptr;
      });
    }
  // A name with none of the allowed prefixes is refused.
  return false;
}

std::string Jpeg2000ReaderManager::filterSrsNames(const std::string& xml) {
  std::vector<uint8_t> out;
  appendSafeSrsNames(xml.data(), xml.size(), out);
  return std::string(out.begin(), out.end());
}

void Jpeg2000ReaderManager::appendSafeSrsNames(const char* text, size_t size, std::vector<uint8_t>& out) {
  const std::string_view xml(text, size);
  auto append = [&out, &xml](size_t from, size_t count) {
    const std::string_view piece = xml.substr(from, count);
    out.insert(out.end(), piece.begin(), piece.end());
  };
  size_t pos = 0;
  static constexpr std::string_view kAttribute = "srsName";
  for (;;) {
    // Each search starts at pos and matches "srsName" anywhere, even inside a longer word.
    const size_t at = xml.find(kAttribute, pos);
    if (at == std::string_view::npos) break;
    size_t q = at + kAttribute.size();
    while (q < xml.size() && std::isspace(uint8_t(xml[q]))) ++q;
    // With no '=' after the name, the text up to q is copied and the search resumes there; q is
    // past the match, so the loop always advances.
    if (q >= xml.size() || xml[q] != '=') {
      append(pos, q - pos);
      pos = q;
      continue;
    }
    ++q;
    while (q < xml.size() && std::isspace(uint8_t(xml[q]))) ++q;
    // A value that is not quoted is copied as it stands, unfiltered.
    if (q >= xml.size() || (xml[q] != '"' && xml[q] != '\'')) {
      append(pos, q - pos);
      pos = q;
      continue;
    }
    const char quote = xml[q];
    const size_t end = xml.find(quote, q + 1);
    if (end == std::string_view::npos) {
      // An unterminated value: nothing after it is handed on.
      append(pos, q + 1 - pos);
      return;
    }
    // Text up to and including the opening quote is copied; the value goes in only when safe. So
    // srsName="epsg:4326" is unchanged, while srsName="file:x" becomes srsName="".
    append(pos, q + 1 - pos);
    if (isSafeSrsName(std::string(xml.substr(q + 1, end - q - 1)))) append(q + 1, end - q - 1);
    out.push_back(uint8_t(quote));
    pos = end + 1;
  }
  // Everything after the last attribute is copied whole; npos makes substr run to the end.
  append(pos, std::string_view::npos);
}

Jpeg2000ReaderManager* Jpeg2000ReaderManager::create() { return new (std::nothrow) Jpeg2000ReaderManager(); }

Jpeg2000ReaderManager::Jpeg2000ReaderManager() = default;

Jpeg2000ReaderManager::~Jpeg2000ReaderManager() {
  // The source is deleted only when open was told the manager owns it.
  if (m_ownsSource) delete m_source;
}

VXStatus Jpeg2000ReaderManager::open(Jpeg2000ReaderSource* source, bool ownsSource) {
  if (source == nullptr) return VX_ERR_NULL_ARG;
  m_source = source;
  m_ownsSource = ownsSource;
  // The image count is set first, because buildStageTable sizes the settings from it.
  setNumImages(source->getCodestreamCount());
  if (VXStatus st = buildStageTable(); st != VX_OK) return st;
  // The GML box is read after the stage table, so the readers made while building the table,
  // released at once, never take its georeference.
  return readGMLGeo();
}

VXStatus Jpeg2000ReaderManager::setStageSettings(int index, bool persistent, double rate) {
  // Before open the settings are empty, so every index is refused.
  if (index < 0 || size_t(index) >= m_settings.size()) return VX_ERR_BAD_PARAM;
  m_settings[size_t(index)] = {persistent, rate};
  return VX_OK;
}

VXStatus Jpeg2000ReaderManager::buildStageTable() {
  // Each stage starts with default settings; a negative count gives an empty table.
  m_settings.assign(size_t(std::max(getNumImages(), 0)), Settings());
  for (int i = 0; i < getNumImages(); ++i) {
    JPCReader* reader = nullptr;
    // Each codestream's reader is built once, with persistent true and rate -1, so a codestream
    // that cannot initialise makes open fail. The reader is released whether or not it succeeded.
    const VXStatus st = createReaderWithSettings(i, true, -1.0, &reader);
    if (reader != nullptr) reader->release();
    if (st != VX_OK) return st;
  }
  return VX_OK;
}

VXStatus Jpeg2000ReaderManager::createImageStage(int index, VXIImageStage** stage) {
  if (stage == nullptr) return VX_ERR_NULL_ARG;
  *stage = nullptr;
  if (index < 0 || size_t(index) >= m_settings.size()) return VX_ERR_J2K_COMPONENT_INDEX;
  JPCReader* reader = nullptr;
  const Settings& s = m_settings[size_t(index)];
  const VXStatus st = createReaderWithSettings(index, s.persistent, s.rate, &reader);
  if (st != VX_OK) {
    // createReaderWithSettings can leave a reader in out even when it fails; it is released here.
    if (reader != nullptr) reader->release();
    return st;
  }
  *stage = reader;
  return VX_OK;
}

VXStatus Jpeg2000ReaderManager::createReaderWithSettings(int index, bool persistent, double rate,
                                                         JPCReader** out) {
  if (out == nullptr) return VX_ERR_NULL_ARG;
  *out = nullptr;
  VXIMetadataDatabase database;
  // The box readers run only when the source has boxes or a JPX reader, and their statuses are
  // ignored.
  if (m_source->getBoxCount() > 0 || m_source->hasJPXReader()) {
    // A damaged metadata box leaves the image readable.
    (void)readClassicMetadataBox(&database);
    (void)readChunkBlockBox(&database);
    (void)readGeoJP2Box(&database);
  }
  JPCReader* reader = JPCReader::create();
  if (reader == nullptr) return VX_ERR_NO_MEMORY;
  *out = reader;
  reader->setMessageModes(m_warningMode, m_errorMode);
  if (VXStatus st = reader->initialize(this, m_source, index, persistent, rate, &database); st != VX_OK)
    return st;
  // A world file's georeference takes precedence; the GML one is used only when there is none.
  if (m_hasGMLGeo && m_source->getWorldFileStream() == nullptr) {
    if (VXStatus st = reader->adoptGeoCoord(reader->onImageGrid(m_gmlGeo), "GML box"); st != VX_OK) return st;
  }
  return VX_OK;
}

VXStatus Jpeg2000ReaderManager::readClassicMetadataBox(VXIMetadataDatabase* database) {
  const JPXBoxUUID* box = m_source->findHeldUUID(kClassicMetadataId);
  // An absent box is not an error.
  if (box == nullptr) return VX_OK;
  HeldBytesStream stream(box->data());
  VXIMetadataClassicalReader reader(database, &stream);
  return reader.read();
}

VXStatus Jpeg2000ReaderManager::readChunkBlockBox(VXIMetadataDatabase* database) {
  const JPXBoxUUID* box = m_source->findHeldUUID(kChunkBlockId);
  if (box == nullptr) return VX_OK;
  MDChunkList block;
  // A non-zero parse result becomes VX_ERR_J2K_CHUNK_BOX.
  if (block.parse(box->data().data(), box->data().size()) != 0) return VX_ERR_J2K_CHUNK_BOX;
  double d[6];
  // The six values are used only when the block holds a geo chunk; they go to VXIGeoCoord
  // reordered, with the fourth negated.
  if (block.getGeoChunk(d[0], d[1], d[2], d[3], d[4], d[5])) {
    const VXIGeoCoord geo(d[4], d[5], d[0], -d[3], d[1], d[2], nullptr);
    return VXIMetadataWriter(database).putGeoCoord(geo);
  }
  return VX_OK;
}

VXStatus Jpeg2000ReaderManager::readGeoJP2Box(VXIMetadataDatabase* database) {
  const JPXBoxUUID* box = m_source->findHeldUUID(kGeoJP2Id);
  if (box == nullptr) return VX_OK;
  HeldBytesStream stream(box->data());
  VXTiffTagDirectory directory;
  if (VXStatus st = directory.readFromStream(&stream); st != VX_OK) return st;
  return geoTiffTagsToMetadata(&directory, database);
}

VXStatus Jpeg2000ReaderManager::readGMLGeo() {
  m_hasGMLGeo = false;
  m_gmlStatus = VX_OK;
  // The association box as held (within the source's cap), written once
  // for GDAL with its srsName values filtered.
  std::vector<uint8_t> memory;
  // Only the first association whose key is a label reading exactly "gml.data" is taken; later
  // ones are ignored.
  for (size_t i = 0; i < m_source->getBoxCount(); ++i) {
    const JPXBox* box = m_source->getBox(i);
    if (box->getType() != JPXBox::kAssociation) continue;
    const JPXBox* key = static_cast<const JPXBoxAssoc*>(box)->key();
    if (key == nullptr || key->getType() != JPXBox::kLabel ||
        std::strcmp(static_cast<const JPXBoxLabel*>(key)->text(), kGMLLabel) != 0)
      continue;
    // Writes the whole association at the top level into memory, with its srsName values filtered.
    if (VXStatus st = writeSafe(box, nullptr, &memory); st != VX_OK) return st;
    break;
  }
  if (memory.empty()) return VX_OK;  // GDAL would find nothing
  // Without GDAL the box is not read: the image opens, and what the box
  // holds is known to be missing.
  VXGdalModule* gdal = gdalModule();
  if (gdal == nullptr) {
    // The missing module is recorded in m_gmlStatus while open still succeeds.
    m_gmlStatus = VX_ERR_GDAL_UNAVAILABLE;
    return VX_OK;
  }
  double gt[6];
  std::string wkt;
  bool read = false;
  {
    // The locale guard lives only for the GDAL call.
    VXNumericLocaleGuard locale;
    read = gdal->gmlGeoreference(memory.data(), memory.size(), gt, &wkt);
  }
  // Half of each step pair is added to the origin. With gt {100, 2, 0, 500, 0, -2}, x is 100 + (2
  // + 0) / 2 = 101 and y is 500 + (0 - 2) / 2 = 499.
  if (read) {
    // A system that cannot be written as WKT (or none) leaves the
    // georeference without one.
    m_gmlGeo = VXIGeoCoord(gt[0] + (gt[1] + gt[2]) / 2, gt[3] + (gt[4] + gt[5]) / 2, gt[1], gt[5], gt[2],
                           gt[4], wkt.empty() ? nullptr : wkt.c_str());
    m_hasGMLGeo = true;
  }
  return VX_OK;
}

}  // namespace Vantrel
