#pragma once

#include <cstdint>

#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIGeoImageReader.h"
#include "foundation/model/VXIImageStageManager.h"
#include "rz3/readers/OrvexImageReaderInterface.h"

namespace Vantrel {

class VXIGeoCoord;
class VXIMetadataDatabase;

// Base of every per-image wavelet reader (RZ3, RZ4, RZ2; file and stream):
// the image-reader face of the image model plus the wavelet face, and the
// stage manager that made the reader, kept alive as long as the reader.
class OrvexSingleImageReaderBase : public VXIGeoImageReader, public OrvexImageReaderInterface {
 public:
  // selectsBands: the decode hooks handle any requested band list
  // themselves (RZ4) rather than letting the reader base pick bands (RZ3).
  explicit OrvexSingleImageReaderBase(bool selectsBands);

  // Retains the new manager (when not null) before releasing the old one.
  void setStageManager(VXIImageStageManager* manager);
  // Borrowed; null before the reader is opened.
  VXIImageStageManager* getStageManager() const noexcept { return m_stageManager.get(); }

  // Wavelet readers have no cheaper and dearer scenes to tell apart.
  int64_t getEncodingCost(const VXIScene& scene) const override { return 0; }

  // The georeference of an image from its metadata records: position and
  // steps from the IMAGE:: records, the coordinate system from their WKT or,
  // failing that, from the GeoTIFF key, classic geo key or GCTP projection
  // records, in that order. Without the IMAGE:: records found is false and
  // the status 0.
  static VXStatus readGeoCoordFromMetadata(const VXIMetadataDatabase* metadata, VXIGeoCoord& geo,
                                           bool& found);

 protected:
  ~OrvexSingleImageReaderBase() override;

 private:
  VXICountedRef<VXIImageStageManager> m_stageManager;
};

}  // namespace Vantrel
