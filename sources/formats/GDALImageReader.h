#pragma once

#include <memory>
#include <vector>

#include "foundation/base/VXFilePath.h"
#include "foundation/base/VXIOFileStream.h"
#include "foundation/model/VXIGeoImageReader.h"

namespace Vantrel {

class VXGdalRaster;
struct VXGdalColourTable;
class VXIPixelLookupTable;

// A reader over a GDAL raster dataset opened read-only: GDAL does the
// format, the reader maps bands, colour interpretation, colour table,
// statistics, no-data and geotransform onto the image model and reads any
// magnification by letting GDAL resample a source window.
class GDALImageReader : public VXIGeoImageReader {
 public:
  // VX_ERR_GDAL_UNAVAILABLE when GDAL cannot be loaded; 7012 the dataset
  // cannot be opened or has no bands; 50312 an unusable
  // colour interpretation; 50313 a palette image of several bands or
  // without a table; 50314 an unsupported data type or table range; 50315
  // bands of different types; 50316 a PDF without a geotransform.
  VXStatus initialize(const VXFilePath& path, bool useWorldFile);

  const char* getSourceName() const override { return m_path.text(); }
  // A stream on the file, opened once as GDAL opened the file and closed
  // again (GDAL reads through its own handle): what a read asks whether
  // the file is still the one GDAL opened. Null when it could not be had.
  VXIOStreamInf* getSourceStream() const override { return m_file.get(); }

  // The handler installed in GDAL once per process: GDAL's messages go to
  // standard error only.
  static void errorHandler(int errorClass, int errorNumber, const char* message);

  // Block cache limit set with the handler.
  static constexpr int kCacheBytes = 50000000;

 protected:
  GDALImageReader();
  ~GDALImageReader() override;

  // Registers the format's driver (once per process).
  virtual void registerDriver() = 0;
  // The drivers GDAL may use to open the file (null-terminated list).
  virtual const char* const* allowedDrivers() const = 0;
  // Whether a gray or RGB image's no-data value (in every colour band) is
  // the file's transparent colour, which gives the image its opacity.
  virtual bool noDataIsTransparency() const { return false; }

  VXStatus decodeBegin(const VXIPixel&, const VXIScene&) override { return VX_OK; }
  VXStatus decodeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) override;
  VXStatus decodeEnd() override { return VX_OK; }

 private:
  VXStatus initializeUnguarded(bool useWorldFile);
  VXStatus buildLookupTable(const VXGdalColourTable& colorTable, bool opacity,
                            std::unique_ptr<VXIPixelLookupTable>& table, bool& identity);
  VXStatus initGeoCoord();
  VXStatus decodeUnguarded(VXISceneBuffer& buffer, const VXIScene& stripScene);
  VXStatus readTransparency(VXISceneBuffer& buffer, int sample, const int window[4]);

  VXFilePath m_path;
  std::unique_ptr<VXIOFileStream> m_file;
  std::unique_ptr<VXGdalRaster> m_dataset;
  bool m_isPdf = false;
  bool m_expandPalette = true;
  // Band-separate table entries as bytes, for the expansion: the table's
  // colour components, then its opacity when some entry is not opaque.
  std::vector<uint8_t> m_table;
  int m_tableEntries = 0;
  int m_tablePlanes = 0;
  bool m_tableOpacity = false;
  // A transparent colour (a PNG's tRNS of gray or RGB): the opacity band
  // after the colour bands is 0 where every colour sample equals it, else
  // the type's maximum.
  bool m_transparentColour = false;
  int m_colourBands = 0;
  std::vector<uint32_t> m_transparent;
};

// PNG files through GDAL's PNG driver only.
class PNGImageReader : public GDALImageReader {
 public:
  static PNGImageReader* create();

 protected:
  PNGImageReader() = default;
  ~PNGImageReader() override = default;
  void registerDriver() override;
  const char* const* allowedDrivers() const override;
  // GDAL gives a gray or RGB PNG's tRNS colour as its no-data value.
  bool noDataIsTransparency() const override { return true; }
};

}  // namespace Vantrel
