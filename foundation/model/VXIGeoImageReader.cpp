#include "foundation/model/VXIGeoImageReader.h"

#include <string>

#include "foundation/base/VXFilePath.h"
#include "foundation/base/VXIOStreamInf.h"
#include "foundation/base/VXUtilException.h"

namespace Vantrel {

VXIGeoImageReader::VXIGeoImageReader(bool selectsBands) : VXIImageReader(selectsBands) {}

VXIGeoImageReader::~VXIGeoImageReader() = default;

VXStatus VXIGeoImageReader::init(bool useWorldFile) {
  m_useWorldFile = useWorldFile;
  return initFromImage(nullptr);
}

VXIGeoCoord VXIGeoImageReader::currentGeoCoordOrDefault() const {
  const VXIGeoCoord* current = getGeoCoord();
  return current != nullptr ? VXIGeoCoord(*current) : VXIGeoCoord();
}

VXStatus VXIGeoImageReader::readWorldFileStream(VXIOStreamInf& stream, bool& found, bool onlyWhenEnabled) {
  found = false;
  if (onlyWhenEnabled && !m_useWorldFile) return VX_OK;
  return statusOfCall([&] {
    // A copy of the current georeference keeps its WKT; the world file only
    // brings the six numbers.
    VXIGeoCoord geo = currentGeoCoordOrDefault();
    if (VXStatus st = geo.readWorldFile(stream); st != VX_OK) return st;
    found = true;
    return adoptGeoCoord(geo, "world file");
  });
}

VXStatus VXIGeoImageReader::readWorldFileFor(const VXFilePath& imagePath, bool& found, bool onlyWhenEnabled) {
  found = false;
  if (onlyWhenEnabled && !m_useWorldFile) return VX_OK;
  return statusOfCall([&] {
    VXIGeoCoord geo = currentGeoCoordOrDefault();
    bool exists = false;
    if (VXStatus st = geo.readWorldFileFor(imagePath, true, exists); st != VX_OK) {
      found = exists;
      return st;
    }
    if (!exists) return VX_OK;
    found = true;
    return adoptGeoCoord(geo, "world file");
  });
}

VXStatus VXIGeoImageReader::setUnusedGeoreferencing(uint32_t groundControlPoints, bool rpcModel) {
  m_groundControlPoints = groundControlPoints;
  m_rpcModel = rpcModel;
  if (groundControlPoints == 0 && !rpcModel) return VX_OK;
  return statusOfCall([&] {
    const bool several = groundControlPoints > 1 || (groundControlPoints > 0 && rpcModel);
    std::string what;
    if (groundControlPoints > 0)
      what = "its " + std::to_string(groundControlPoints) +
             (groundControlPoints == 1 ? " ground control point" : " ground control points");
    if (rpcModel) what += what.empty() ? "its RPC model" : " and its RPC model";
    return addNote(what + (several ? " are" : " is") + " not used: the image has no georeference from " +
                   (several ? "them" : "it"));
  });
}

}  // namespace Vantrel
