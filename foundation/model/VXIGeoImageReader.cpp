/*
 * Lets a reader take the six affine numbers from a world file while keeping the WKT of its current
 * georeference. It also records georeferencing that the file holds but the image does not use, and
 * adds a note about it. Both world-file readers clear found and skip the read only when
 * onlyWhenEnabled is set and the flag is off. They read into a copy and pass it to adoptGeoCoord
 * only after a successful read.
 */
#include "foundation/model/VXIGeoImageReader.h"

#include <string>
#include <vector>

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
  // Without a georeference yet, the base is the plain pixel grid with no WKT.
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
      // The file's existence is already known when parsing fails, so an existing but unreadable
      // world file gives found true together with the error.
      found = exists;
      return st;
    }
    if (!exists) return VX_OK;
    found = true;
    return adoptGeoCoord(geo, "world file");
  });
}

VXStatus VXIGeoImageReader::setUnusedGeoreferencing(uint32_t groundControlPoints, bool rpcModel,
                                                    bool geolocation) {
  // The values are stored before the note is built, so the getters report them even when adding
  // the note fails.
  m_groundControlPoints = groundControlPoints;
  m_rpcModel = rpcModel;
  m_geolocation = geolocation;
  return statusOfCall([&] {
    std::vector<std::string> what;
    if (groundControlPoints > 0)
      what.push_back("its " + std::to_string(groundControlPoints) +
                     (groundControlPoints == 1 ? " ground control point" : " ground control points"));
    if (rpcModel) what.push_back("its RPC model");
    if (geolocation) what.push_back("its geolocation arrays");
    if (what.empty()) return VX_OK;
    std::string text = what[0];
    // Items are joined with ", " and the last with " and ", giving "A, B and C".
    for (size_t i = 1; i < what.size(); ++i) text += (i + 1 == what.size() ? " and " : ", ") + what[i];
    // Plural wording is needed for more than one item, more than one point, or the geolocation
    // arrays. For example, 1 point alone gives "its 1 ground control point is not used: the image
    // has no georeference from it".
    const bool several = what.size() > 1 || groundControlPoints > 1 || geolocation;
    return addNote(text + (several ? " are" : " is") + " not used: the image has no georeference from " +
                   (several ? "them" : "it"));
  });
}

}  // namespace Vantrel
