#pragma once

// What the library asks of GDAL. Every call into GDAL is made by the module
// that implements this interface (foundation/geo/gdal, libvxgdal.so), which
// is linked with GDAL's library in the ordinary way, so that the package
// tools see the dependency on it; the library loads the module when
// something first needs GDAL (VXGdalLibrary.h). Texts, numbers and the
// objects declared here cross the interface, never a GDAL handle.
//
// Callers frame the calls as the library frames GDAL's: the spatial-
// reference and GeoTIFF-key calls under the geo lock and the numeric
// locale (VXGeoScope), the raster calls under the numeric locale.
// Both sides are built from the same tree by the same compiler: a change of
// this interface changes kGdalModuleInterface.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/geo/VXGctpProjection.h"

struct gtiff;  // libgeotiff's handle (GTIF)

namespace Vantrel {

// Changed with every change of the classes below; a module that answers
// another number is refused.
inline constexpr int kGdalModuleInterface = 1;

// Sample types of GDAL's rasters and of the buffers raster reads fill.
enum class VXGdalType { Unknown, Byte, UInt16, Int16, UInt32, Int32, Float32, Float64, Other };

// Colour interpretation of a raster band.
enum class VXGdalColour {
  Undefined,
  Gray,
  Palette,
  Red,
  Green,
  Blue,
  Alpha,
  Cyan,
  Magenta,
  Yellow,
  Black,
  Other
};

// A band's colour table: how its entries read and their four components
// (c1 to c4; for RGB c4 is the opacity, 255 opaque).
struct VXGdalColourTable {
  enum class Kind { Gray, RGB, CMYK, Other };
  Kind kind = Kind::Other;
  std::vector<std::array<int16_t, 4>> entries;
};

// Configuration options set for the calling thread for one call and put
// back after it: key and value.
using VXGdalThreadOptions = std::vector<std::pair<std::string, std::string>>;

// One raster dataset, opened read-only. Bands count from 1, as GDAL's do;
// a band that does not exist reads as absent (false, Unknown, empty).
class VXGdalRaster {
 public:
  virtual ~VXGdalRaster() = default;

  virtual int width() const = 0;
  virtual int height() const = 0;
  virtual int bandCount() const = 0;
  // The short name of the driver that opened it ("PNG", "GTiff").
  virtual std::string driverName() const = 0;

  virtual VXGdalType type(int band) const = 0;
  // GDAL's name of the band's type ("CInt16"), for words about it.
  virtual std::string typeName(int band) const = 0;
  virtual VXGdalColour colour(int band) const = 0;
  // False when the band has no colour table.
  virtual bool colourTable(int band, VXGdalColourTable* table) const = 0;
  // Values the band declares; false when it declares none.
  virtual bool noData(int band, double* value) const = 0;
  virtual bool minimum(int band, double* value) const = 0;
  virtual bool maximum(int band, double* value) const = 0;
  // The scale and offset that turn a sample into the value it stands for.
  virtual bool scale(int band, double* value) const = 0;
  virtual bool offset(int band, double* value) const = 0;
  // A metadata item of a band (band 0: the dataset) in a domain (null: the
  // default one); false when absent.
  virtual bool metadataItem(int band, const char* name, const char* domain, std::string* value) const = 0;
  // The dataset's "NAME=VALUE" items of a domain, in GDAL's order.
  virtual std::vector<std::string> metadata(const char* domain) const = 0;

  // GDAL's affine georeference (corner of the first pixel); false when the
  // dataset has none.
  virtual bool geoTransform(double transform[6]) const = 0;
  // The coordinate system as WKT; empty when none.
  virtual std::string projection() const = 0;
  // How many ground control points the dataset holds.
  virtual int gcpCount() const = 0;
  // Whether its bands share a mask of the dataset's own (a .msk file or an
  // internal mask).
  virtual bool hasDatasetMask() const = 0;

  // Reads the window (x, y, w, h) of a band into a buffer of bufferWidth x
  // bufferHeight samples of type, GDAL resampling the window into it;
  // spacings in bytes (0: packed). The options hold for this read on this
  // thread. With messages, GDAL's warnings and errors of the read are
  // collected there and not told elsewhere. False when the read fails.
  virtual bool read(int band, int x, int y, int w, int h, void* buffer, int bufferWidth, int bufferHeight,
                    VXGdalType type, int64_t pixelSpacing, int64_t lineSpacing,
                    const VXGdalThreadOptions& options, std::vector<std::string>* messages) = 0;
};

// A transformation of points from one coordinate system into another.
class VXGdalTransform {
 public:
  virtual ~VXGdalTransform() = default;
  // One point, in place; false when GDAL fails it or gives a value that is
  // not finite (the point then stays as it was).
  virtual bool transform(double* x, double* y) = 0;
};

// What the GeoTIFF keys of a handle describe.
enum class VXGdalKeysSystem {
  Failed,  // no definition or no text could be made
  None,    // keys that name no coordinate system (an unnamed local one)
  Wkt      // a coordinate system, as WKT
};

class VXGdalModule {
 public:
  // GDAL's global configuration options.
  virtual void setConfigOption(const char* key, const char* value) = 0;
  virtual bool configOption(const char* key, std::string* value) = 0;
  // PROJ's folder of support files, for every PROJ context GDAL has made.
  virtual void setProjSearchPath(const char* folder) = 0;
  // The folder of GDAL's support files where GDAL looks when no option
  // names one; empty when it finds none.
  virtual std::string defaultDataFolder() = 0;

  // GDAL's messages on this thread are dropped from push to pop (nested).
  virtual void pushQuietErrors() = 0;
  virtual void popQuietErrors() = 0;
  // GDAL's messages go to handler (process-wide) where no thread drops
  // them; the error classes are GDAL's (1 debug, 2 warning, 3 failure, 4
  // fatal).
  virtual void setErrorHandler(void (*handler)(int errorClass, int number, const char* message)) = 0;
  // The block cache's limit.
  virtual void setCacheMax(int64_t bytes) = 0;

  // Spatial references. A false answer returns no text.
  // WKT of a text GDAL's user-input parser takes, which may not make it
  // open files or the network (the text may come from files or servers).
  virtual bool wktFromUserInput(const char* text, std::string* wkt) = 0;
  // WKT of an EPSG code whose definition imports and validates.
  virtual bool wktFromEpsgCode(int code, std::string* wkt) = 0;
  // The EPSG code that the WKT's root authority names (-1 when none); true
  // when that code's definition was imported, exact then telling whether
  // the WKT describes exactly that system.
  virtual bool epsgMatch(const char* wkt, int32_t* code, bool* exact) = 0;
  // The name of the system (its root node's value).
  virtual bool crsName(const char* wkt, std::string* name) = 0;
  // The unit of the system: angular for a geographic system (size in
  // radians), linear for any other (size in metres). False when the WKT
  // does not parse; the name may be empty.
  virtual bool units(const char* wkt, bool* geographic, std::string* name, double* size) = 0;
  // WKT of a UTM zone (1 to 60) on WGS 84.
  virtual bool utmWkt(int zone, bool north, std::string* wkt) = 0;
  // Null when GDAL cannot make the transformation.
  virtual std::unique_ptr<VXGdalTransform> transformation(const char* fromWkt, const char* toWkt) = 0;
  // WKT of the GCTP projection records (projection null: map information
  // only), with the map unit's size in metres and the record's State Plane
  // zone as a USGS code. False when no coordinate system results.
  virtual bool wktFromGctp(const VXGctpProjection* projection, const VXGctpMapInfo& info,
                           double metresPerUnit, int32_t usgsZone, std::string* wkt) = 0;

  // GeoTIFF keys of a libgeotiff handle. The WKT of a system whose keys
  // name an EPSG code but change its definition does not claim the code.
  virtual VXGdalKeysSystem wktFromGeoTiffKeys(gtiff* handle, std::string* wkt) = 0;
  // Sets the handle's keys from a WKT (GTIFWriteKeys writes them).
  virtual bool setGeoTiffKeys(gtiff* handle, const char* wkt) = 0;

  // Rasters. Opens a file with one of the drivers named (null-terminated;
  // null: any); the options hold for the open. Null when it does not open.
  virtual std::unique_ptr<VXGdalRaster> openRaster(const char* path, const char* const* drivers,
                                                   const VXGdalThreadOptions& options) = 0;
  // A 12-bit JPEG of band-separate 16-bit samples (values up to 4095),
  // width x height per band, at a quality of 1 to 100.
  virtual bool encodeJpeg12(int width, int height, int bands, const uint16_t* samples, int quality,
                            std::vector<uint8_t>* out) = 0;
  // The georeference a JPEG 2000 file's GML box gives: the bytes of the
  // association box that holds it (its header included), read as GDAL
  // reads JPEG 2000 metadata boxes; false when they give none. The
  // transform is GDAL's (corner of the first pixel, x the longitude or
  // easting); wkt is empty when the system has no WKT.
  virtual bool gmlGeoreference(const uint8_t* box, size_t size, double transform[6], std::string* wkt) = 0;

 protected:
  ~VXGdalModule() = default;
};

}  // namespace Vantrel

// The module's one exported function: its interface, when the module
// implements interface number `version`, else null.
extern "C" Vantrel::VXGdalModule* vxGdalModule(int version);
