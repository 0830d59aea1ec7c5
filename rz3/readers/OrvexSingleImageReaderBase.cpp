#include "rz3/readers/OrvexSingleImageReaderBase.h"

#include <cstdlib>

#include "foundation/base/VXUtilException.h"
#include "foundation/geo/VXGeoTiffKeys.h"
#include "foundation/model/VXIGeoCoord.h"

namespace Vantrel {

OrvexSingleImageReaderBase::OrvexSingleImageReaderBase(bool selectsBands) : VXIGeoImageReader(selectsBands) {}

// The manager goes after the reader's own parts: it may own what they use.
OrvexSingleImageReaderBase::~OrvexSingleImageReaderBase() = default;

void OrvexSingleImageReaderBase::setStageManager(VXIImageStageManager* manager) {
  m_stageManager.assign(manager);
}

VXStatus OrvexSingleImageReaderBase::readGeoCoordFromMetadata(const VXIMetadataDatabase* metadata,
                                                              VXIGeoCoord& geo, bool& found) {
  found = false;
  VXStatus st = geo.readFromMetadata(metadata, found);
  if (st != VX_OK || !found) return st;
  if (geo.getWKT() != nullptr) return VX_OK;

  char* wkt = nullptr;
  // Without GDAL the georeference stays without its system, which the
  // records still hold and wktFromGeoRecords tells as unread.
  (void)wktFromGeoRecords(metadata, &wkt);
  if (wkt == nullptr) return VX_OK;
  try {
    geo.setWKT(wkt);
  } catch (const VXUtilException& e) {
    std::free(wkt);
    return e.getCode();
  }
  std::free(wkt);
  return VX_OK;
}

}  // namespace Vantrel
