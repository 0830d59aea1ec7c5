#pragma once

#include "foundation/base/VXStatus.h"

namespace Vantrel {

class VXFilePath;
class VXFileTarget;
class VXIOStreamInf;
class VXIScene;
class VXIMetadataDatabase;

// Affine georeference of an image: the map position of the centre of the
// upper-left pixel, the per-column and per-row steps, and the coordinate
// system as WKT text.
//
//   X = x + xRes * column + xRot * row
//   Y = y + yRot * column + yRes * row
//
// yRes is negative for images whose rows run from north to south. The WKT
// text is always a private copy.
class VXIGeoCoord {
 public:
  // (0, 0, 1, -1, 0, 0, no WKT): the plain pixel grid.
  VXIGeoCoord();
  VXIGeoCoord(double x, double y, double xRes, double yRes, double xRot, double yRot, const char* wkt);
  VXIGeoCoord(const VXIGeoCoord& other);
  VXIGeoCoord& operator=(const VXIGeoCoord& other);
  ~VXIGeoCoord();

  double getX() const { return m_x; }
  double getY() const { return m_y; }
  double getXRes() const { return m_xRes; }
  double getYRes() const { return m_yRes; }
  double getXRot() const { return m_xRot; }
  double getYRot() const { return m_yRot; }
  // Borrowed; null when the coordinate system is unknown.
  const char* getWKT() const { return m_wkt; }

  void setX(double v) { m_x = v; }
  void setY(double v) { m_y = v; }
  void setXRes(double v) { m_xRes = v; }
  void setYRes(double v) { m_yRes = v; }
  void setXRot(double v) { m_xRot = v; }
  void setYRot(double v) { m_yRot = v; }
  // Leaves the WKT text alone.
  void set(double x, double y, double xRes, double yRes, double xRot, double yRot);
  // Stores a copy (null clears). Safe to hand it getWKT() of this object.
  // Throws VXUtilException(8) when memory runs out, the old text then gone.
  void setWKT(const char* wkt);

  // Positions at magnification mag (1.0 full resolution, 0.5 half size).
  VXStatus pixelToGeo(double column, double row, double mag, double& geoX, double& geoY) const;
  // 1 when the map cannot be inverted; the outputs are then untouched.
  VXStatus geoToPixel(double geoX, double geoY, double mag, double& column, double& row) const;
  // Georeference of a buffer holding the scene: x and y are the map
  // position of the scene's first pixel (pixelToGeo of its first column and
  // row at the scene's magnification), its steps those of the scene's
  // magnification.
  VXIGeoCoord getGeoCoordAtScene(const VXIScene& scene) const;

  // Whether all six numbers are finite: only then can a world file or a
  // GeoTIFF hold them.
  bool isFinite() const;
  // Whether the map gives the pixels an area: six finite numbers and steps
  // that are not parallel (a determinant other than 0, formed wide enough
  // that steps of 1e-300 do not vanish). A map that gives none (a pixel
  // size of 0, steps along one line) places every pixel on a point or a
  // line; it is no georeference, and a reader keeps its image without one.
  bool mapsArea() const;
  // Whether a y step alone, as a size, gives the map back: no rotation and
  // rows that run north to south. The records that hold the y step without
  // its sign (the resolution records alone, a GeoTIFF pixel scale, a wavelet
  // file's image properties) are read as north-up (northUpYStep); rows that
  // run south to north and rotation need the whole affine map written.
  bool isNorthUpGrid() const { return m_xRot == 0 && m_yRot == 0 && !(m_yRes > 0); }
  // The y step of a north-up map whose pixels are ySize high, whatever sign
  // the size was written with.
  static double northUpYStep(double ySize);

  // Three letters of the world-file extension of an image path plus NUL
  // into out (at least 4 bytes): first and last letter of the image's
  // extension and "w" ("W" when both are upper-case), "xxx" for extensions
  // shorter than two. 50010 without an output buffer.
  static VXStatus getWorldFileExtension(const VXFilePath& imagePath, char* out);
  // Six numbers from an open stream positioned at the start of the text;
  // the WKT is left alone and nothing changes on failure.
  VXStatus readWorldFile(VXIOStreamInf& stream);
  // With deriveName the path is the image's and the world-file name is
  // derived from it, otherwise the path is the world file. A missing file
  // is not a failure: found is false and 0 returned.
  VXStatus readWorldFileFor(const VXFilePath& path, bool deriveName, bool& found);
  // Replaces the world file whole (see VXFileTarget): 50005 when it cannot
  // be written or a symbolic link or a folder stands at its name, 50007
  // (nothing written) when a number is not finite. Each number is written
  // with 17 significant digits, so that it reads back as the same double
  // (a step of 1e-300 stays one, a position of 1e300 takes 22 characters).
  VXStatus writeWorldFile(const VXFilePath& path, bool deriveName) const;
  // The same, with the file left under its temporary name for the caller to
  // commit, so that an image and its world file are put in place together:
  // a world file that cannot be written is known before the image replaces
  // an old one. On failure the target is inactive.
  VXStatus stageWorldFile(const VXFilePath& path, bool deriveName, VXFileTarget& target) const;
  // The world file's name for an image path, or the path itself without
  // deriveName; the extension's status (50010) on failure.
  static VXStatus worldFilePath(const VXFilePath& path, bool deriveName, VXFilePath& out);

  // Reads the georeference records of a metadata database. A missing
  // required record gives found false and 0; other failures are returned.
  VXStatus readFromMetadata(const VXIMetadataDatabase* metadata, bool& found);

 private:
  double m_x = 0.0;
  double m_y = 0.0;
  double m_xRes = 1.0;
  double m_yRes = -1.0;
  double m_xRot = 0.0;
  double m_yRot = 0.0;
  char* m_wkt = nullptr;
};

}  // namespace Vantrel
