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
  // with found := true. A read failure is returned.
  VXStatus readWorldFileStream(VXIOStreamInf& stream, bool& found, bool onlyWhenEnabled);
  // The same with the world file next to imagePath; a missing world file is
  // 0 with found false.
  VXStatus readWorldFileFor(const VXFilePath& imagePath, bool& found, bool onlyWhenEnabled);

 protected:
  ~VXIGeoImageReader() override;

 private:
  VXIGeoCoord currentGeoCoordOrDefault() const;

  bool m_useWorldFile = true;
};

}  // namespace Vantrel
