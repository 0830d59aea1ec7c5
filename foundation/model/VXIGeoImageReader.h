#pragma once

#include "foundation/model/VXIImageReader.h"

namespace Vantrel {

class VXFilePath;
class VXIOStreamInf;

// A reader that can take its georeference from a world file.
class VXIGeoImageReader : public VXIImageReader {
 public:
  explicit VXIGeoImageReader(bool selectsBands);

  // Stores the flag and starts an empty metadata database.
  VXStatus init(bool useWorldFile);
  bool getUseWorldFile() const noexcept { return m_useWorldFile; }

  // found := false; with onlyWhenEnabled and the flag clear, 0 at once.
  // Otherwise the six numbers of the world file in stream replace those of
  // a copy of the current georeference (its WKT stays), stored on success
  // with found := true when they give the pixels an area (adoptGeoCoord;
  // else the georeference stays and a note says why). A read failure is
  // returned.
  VXStatus readWorldFileStream(VXIOStreamInf& stream, bool& found, bool onlyWhenEnabled);
  // The same with the world file next to imagePath; a missing world file is
  // 0 with found false.
  VXStatus readWorldFileFor(const VXFilePath& imagePath, bool& found, bool onlyWhenEnabled);

  // Georeferencing the file holds that the image does not use: ground
  // control points (they place the image only through a transform fitted to
  // them, which the library does not fit), a rational polynomial (RPC)
  // model and geolocation arrays. Set by the reader, with a note
  // (getNotes) when there is any.
  VXStatus setUnusedGeoreferencing(uint32_t groundControlPoints, bool rpcModel, bool geolocation = false);
  uint32_t getGroundControlPointCount() const noexcept { return m_groundControlPoints; }
  bool hasRpcModel() const noexcept { return m_rpcModel; }
  bool hasGeolocationArrays() const noexcept { return m_geolocation; }

 protected:
  ~VXIGeoImageReader() override;

 private:
  VXIGeoCoord currentGeoCoordOrDefault() const;

  bool m_useWorldFile = true;
  uint32_t m_groundControlPoints = 0;
  bool m_rpcModel = false;
  bool m_geolocation = false;
};

}  // namespace Vantrel
