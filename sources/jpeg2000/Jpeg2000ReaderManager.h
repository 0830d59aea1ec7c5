#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/model/VXIGeoCoord.h"
#include "foundation/model/VXIImageStageManager.h"

namespace Vantrel {

class JPCReader;
class Jpeg2000ReaderSource;
class VXIMetadataDatabase;

// The stage manager of a JPEG 2000 source: one image per codestream, each
// read by a JPCReader, with the georeference and metadata gathered from the
// classic-metadata, metadata-chunk and GeoJP2 uuid boxes and the GML
// association box labelled "gml.data".
class Jpeg2000ReaderManager : public VXIImageStageManager {
 public:
  using VXIImageStageManager::createImageStage;

  static constexpr size_t kUUIDSize = 16;
  static const uint8_t kClassicMetadataId[kUUIDSize];
  static const uint8_t kChunkBlockId[kUUIDSize];
  static const uint8_t kGeoJP2Id[kUUIDSize];

  // A new manager holding one reference, null when memory runs out.
  static Jpeg2000ReaderManager* create();

  // Takes the source (owned when ownsSource); every codestream is read as
  // an image once, so one that cannot be read fails open.
  VXStatus open(Jpeg2000ReaderSource* source, bool ownsSource);
  // Always 0 for an index below the number of images, else 3.
  VXStatus setStageSettings(int index, bool persistent, double rate);
  VXStatus createImageStage(int index, VXIImageStage** stage) override;
  VXStatus createReaderWithSettings(int index, bool persistent, double rate, JPCReader** reader);

  Jpeg2000ReaderSource* getSource() const { return m_source; }
  bool hasGMLGeoCoord() const { return m_hasGMLGeo; }
  // VX_ERR_GDAL_UNAVAILABLE when the file has a GML box that could not be
  // read for want of GDAL (its georeference is then missing), else 0.
  VXStatus getGMLGeoStatus() const { return m_gmlStatus; }
  const VXIGeoCoord& getGMLGeoCoord() const { return m_gmlGeo; }

  // The box readers, each writing into database. Exposed for tests.
  VXStatus readClassicMetadataBox(VXIMetadataDatabase* database);
  VXStatus readChunkBlockBox(VXIMetadataDatabase* database);
  VXStatus readGeoJP2Box(VXIMetadataDatabase* database);
  VXStatus readGMLGeo();

  // srsName values the GML parse may see: EPSG codes, URNs, the OGC's own
  // definition addresses and references into the file. Any other value is
  // blanked before GDAL reads the box, so a name in a file never makes GDAL
  // open a file or an address.
  static bool isSafeSrsName(const std::string& name);
  static std::string filterSrsNames(const std::string& xml);
  // The same, appending the filtered text to out.
  static void appendSafeSrsNames(const char* text, size_t size, std::vector<uint8_t>& out);

 protected:
  Jpeg2000ReaderManager();
  ~Jpeg2000ReaderManager() override;

 private:
  struct Settings {
    bool persistent = true;
    double rate = -1.0;
  };
  VXStatus buildStageTable();

  Jpeg2000ReaderSource* m_source = nullptr;
  bool m_ownsSource = false;
  std::vector<Settings> m_settings;
  int m_warningMode = 0;
  int m_errorMode = 2;
  bool m_hasGMLGeo = false;
  VXStatus m_gmlStatus = VX_OK;
  VXIGeoCoord m_gmlGeo;
};

}  // namespace Vantrel
