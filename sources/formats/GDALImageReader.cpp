/*
 * Opens rasters through the GDAL module and delivers them as scenes of the reader's pixel model.
 * initialize stores the path and runs initializeUnguarded through statusOfAnyCall. That step opens
 * the dataset and picks a georeferenced page of a PDF. It works out colour space, data type, band
 * count, palette handling and colour-keyed transparency, then records metadata, dynamic range,
 * no-data values and the georeference. decodeStrip reads each buffer band from GDAL at the strip's
 * magnification, then expands palette indices through m_table or builds an opacity band in
 * readTransparency. The state set up by initialisation (m_expandPalette, m_table, m_tablePlanes,
 * m_tableEntries, m_transparentColour, m_colourBands, m_transparent) decides how every strip is
 * read, so initialize must succeed before decoding.
 */
#include "sources/formats/GDALImageReader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "foundation/base/VXFileSystem.h"
#include "foundation/base/VXNumericLocaleGuard.h"
#include "foundation/base/VXUtilException.h"
#include "foundation/geo/VXGdalLibrary.h"
#include "foundation/geo/VXIMetadataWriter.h"
#include "foundation/model/VXIGeoCoord.h"
#include "foundation/model/VXIImageUtils.h"
#include "foundation/model/VXIMetadataAccessor.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIPixelLookupTable.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"

namespace Vantrel {

namespace {

// Every file first gets the range from kMinMagnification to 1; a PDF is given kPdfMinMagnification
// to kPdfMaxMagnification (1/16 to 4) once its driver is known.
constexpr double kMinMagnification = 1.0 / 512.0;
constexpr double kPdfMinMagnification = 0.0625;
constexpr double kPdfMaxMagnification = 4.0;

// GDAL's error classes, as its handler receives them.
constexpr int kErrorDebug = 1;
constexpr int kErrorWarning = 2;
constexpr int kErrorFailure = 3;
constexpr int kErrorFatal = 4;

// Undefined becomes multispectral, so bands without a declared meaning still load; any
// interpretation not listed gives VXI_CS_NONE, which initializeUnguarded refuses.
VXIColorSpace colorSpaceOf(VXGdalColour interp) {
  switch (interp) {
    case VXGdalColour::Undefined:
      return VXI_CS_MULTISPECTRAL;
    case VXGdalColour::Gray:
      return VXI_CS_GRAY;
    case VXGdalColour::Palette:
      return VXI_CS_PALETTE;
    case VXGdalColour::Red:
    case VXGdalColour::Green:
    case VXGdalColour::Blue:
      return VXI_CS_RGB;
    case VXGdalColour::Alpha:
      return VXI_CS_ALPHA;
    case VXGdalColour::Cyan:
    case VXGdalColour::Magenta:
    case VXGdalColour::Yellow:
    case VXGdalColour::Black:
      return VXI_CS_CMYK;
    default:
      return VXI_CS_NONE;
  }
}

// Only these four sample types are delivered; any other GDAL type gives VXI_DT_INVALID, and the
// file is refused with VX_ERR_GDAL_BAND_DATA_TYPE.
VXIDataType dataTypeOf(VXGdalType t) {
  switch (t) {
    case VXGdalType::Byte:
      return VXI_DT_UINT8;
    case VXGdalType::UInt16:
      return VXI_DT_UINT16;
    case VXGdalType::Int16:
      return VXI_DT_SINT16;
    case VXGdalType::Float32:
      return VXI_DT_FLOAT32;
    default:
      return VXI_DT_INVALID;
  }
}

// The inverse of dataTypeOf, used so that GDAL converts into the buffer's own sample type while
// reading; Unknown makes decoding fail.
VXGdalType gdalTypeOf(VXIDataType t) {
  switch (t) {
    case VXI_DT_UINT8:
      return VXGdalType::Byte;
    case VXI_DT_UINT16:
      return VXGdalType::UInt16;
    case VXI_DT_SINT16:
      return VXGdalType::Int16;
    case VXI_DT_FLOAT32:
      return VXGdalType::Float32;
    default:
      return VXGdalType::Unknown;
  }
}

// The dataset path without a "PDF:n:" prefix.
bool isSubdatasetOf(const std::string& name, const std::string& file) {
  if (name.rfind("PDF:", 0) != 0) return false;
  const size_t colon = name.find(':', 4);
  return colon != std::string::npos && name.substr(colon + 1) == file;
}

}  // namespace

// Installed once as GDAL's process-wide handler. It writes debug, warning, failure and fatal
// messages to stderr with their error number, drops every other class, and prints an empty text
// for a null message.
void GDALImageReader::errorHandler(int errorClass, int errorNumber, const char* message) {
  const char* format = nullptr;
  switch (errorClass) {
    case kErrorDebug:
      format = "GDAL: DEBUG: %s [%d]\n";
      break;
    case kErrorWarning:
      format = "GDAL: WARNING: %s [%d]\n";
      break;
    case kErrorFailure:
      format = "GDAL: FAILURE: %s [%d]\n";
      break;
    case kErrorFatal:
      format = "GDAL: FATAL: %s [%d]\n";
      break;
    default:
      return;
  }
  std::fprintf(stderr, format, message != nullptr ? message : "", errorNumber);
}

GDALImageReader::GDALImageReader() : VXIGeoImageReader(true) {}

GDALImageReader::~GDALImageReader() {
  if (m_dataset != nullptr) {
    // The dataset is released under the same VXNumericLocaleGuard that brackets the other GDAL
    // calls here.
    VXNumericLocaleGuard locale;
    m_dataset.reset();
  }
}

VXStatus GDALImageReader::initialize(const VXFilePath& path, bool useWorldFile) {
  return statusOfAnyCall(
      [&] {
        // The path is stored before the unguarded work runs, so the reader keeps it even when
        // initialisation fails.
        m_path = path;
        return initializeUnguarded(useWorldFile);
      },
      VX_ERR_NO_MEMORY, VX_ERR_FAILURE);
}

VXStatus GDALImageReader::initializeUnguarded(bool useWorldFile) {
  VXStatus status = init(useWorldFile);
  if (status != VX_OK) return status;
  if ((status = setMagnification(kMinMagnification, 1.0)) != VX_OK) return status;
  VXGdalModule* gdal = gdalModule();
  if (gdal == nullptr) return VX_ERR_GDAL_UNAVAILABLE;
  VXNumericLocaleGuard locale;
  static std::once_flag once;
  // The error handler and the cache size are process-wide GDAL settings, so they are applied only
  // on the first initialisation in the process, however many readers or threads follow.
  std::call_once(once, [gdal] {
    gdal->setErrorHandler(&GDALImageReader::errorHandler);
    gdal->setCacheMax(kCacheBytes);
  });
  // Called on every initialisation; the subclass decides what it registers, and PNGImageReader
  // registers nothing.
  registerDriver();
  // A second initialize on the same reader stops here, after m_path has already been replaced.
  if (m_dataset != nullptr) return VX_ERR_NOT_IN_MODE;  // initialised once
  const std::string file = m_path.systemPath() != nullptr ? m_path.systemPath() : "";
  // The file as GDAL opens it, noted by a stream that then lets it go.
  auto noted = std::make_unique<VXIOFileStream>();
  // m_file is set only when the file opens for reading; if it does not, m_file stays empty and
  // GDAL's own open decides the outcome.
  if (noted->init(m_path, "rb") == VX_OK && noted->open() == VX_OK) {
    (void)noted->close();  // read only: nothing to lose
    m_file = std::move(noted);
  }
  m_dataset = gdal->openRaster(file.c_str(), allowedDrivers(), {});
  // allowedDrivers limits which GDAL drivers may claim the file; a dataset without a band is
  // refused in the same way as one that fails to open.
  if (m_dataset == nullptr || m_dataset->bandCount() < 1) return VX_ERR_RASTER_OPEN;

  m_isPdf = m_dataset->driverName() == "PDF";
  if (m_isPdf) {
    double gt[6];
    // A PDF whose top level has no geotransform is searched for the first page of the same file
    // that has one. If no such page is found, the top-level dataset stays, and initGeoCoord later
    // returns VX_ERR_GDAL_NO_GEOTRANSFORM.
    if (!m_dataset->geoTransform(gt)) {
      const std::vector<std::string> subdatasets = m_dataset->metadata("SUBDATASETS");
      for (size_t i = 0; i < subdatasets.size(); ++i) {
        char key[64];
        // For index i, the whole list is scanned for an item that starts with SUBDATASET_i_NAME=,
        // and the text after the key is the dataset name; a later duplicate item overrides an
        // earlier one.
        std::snprintf(key, sizeof key, "SUBDATASET_%zu_NAME=", i);
        std::string name;
        for (const std::string& item : subdatasets)
          if (item.rfind(key, 0) == 0) name = item.substr(std::strlen(key));
        // Only pages of this same file: a name from the file's metadata must
        // not make the reader open anything else.
        if (name.empty() || !isSubdatasetOf(name, file)) continue;
        std::unique_ptr<VXGdalRaster> sub = gdal->openRaster(name.c_str(), allowedDrivers(), {});
        // A page replaces the dataset only when it has bands and a geotransform; the search then
        // stops at that first page.
        if (sub != nullptr && sub->bandCount() > 0 && sub->geoTransform(gt)) {
          m_dataset = std::move(sub);
          break;
        }
      }
    }
    // Applied even when no georeferenced page was found, and it replaces the range set earlier.
    if ((status = setMagnification(kPdfMinMagnification, kPdfMaxMagnification)) != VX_OK) return status;
  }

  const int count = m_dataset->bandCount();
  status = setDimensions(uint32_t(m_dataset->width()), uint32_t(m_dataset->height()));
  if (status != VX_OK) return status;
  if ((status = setDefaultGeoCoord(*this)) != VX_OK) return status;

  // The first band fixes the colour space, and it may be neither alpha nor unmapped. A later alpha
  // band only adds alpha; any other band whose space differs turns the image multispectral. For
  // example, red, green, blue, alpha gives RGB with alpha, while gray followed by red gives
  // multispectral.
  VXIColorSpace cs = colorSpaceOf(m_dataset->colour(1));
  if (cs == VXI_CS_NONE || cs == VXI_CS_ALPHA) return VX_ERR_GDAL_COLOR_INTERP;
  bool alpha = false;
  for (int b = 2; b <= count; ++b) {
    const VXIColorSpace other = colorSpaceOf(m_dataset->colour(b));
    if (other == VXI_CS_ALPHA) {
      alpha = true;
    } else if (other == VXI_CS_NONE) {
      return VX_ERR_GDAL_COLOR_INTERP;
    } else if (other != cs) {
      cs = VXI_CS_MULTISPECTRAL;
    }
  }
  const VXGdalType gdalType = m_dataset->type(1);
  VXIDataType type = dataTypeOf(gdalType);
  if (type == VXI_DT_INVALID) return VX_ERR_GDAL_BAND_DATA_TYPE;
  // One pixel description covers every band, so all bands must share band 1's type.
  for (int b = 2; b <= count; ++b)
    if (m_dataset->type(b) != gdalType) return VX_ERR_GDAL_MIXED_TYPES;

  int bands = count;
  std::unique_ptr<VXIPixelLookupTable> table;
  if (cs == VXI_CS_PALETTE) {
    VXGdalColourTable ct;
    // One index band, optionally with alpha.
    if (count - (alpha ? 1 : 0) != 1 || !m_dataset->colourTable(1, &ct)) return VX_ERR_GDAL_PALETTE;
    // Set when every colour component of each entry i equals i, so the palette is a ramp from 0
    // that the index alone reproduces.
    bool identity = false;
    // The entries' opacity (a PNG's tRNS) where no alpha band gives one.
    if ((status = buildLookupTable(ct, !alpha, table, identity)) != VX_OK) return status;
    if ((status = setPixelLookupTable(table.get())) != VX_OK) return status;
    // A ramp without opacity needs no table: the index band is read as gray, and clearing
    // m_expandPalette stops decodeUnguarded from expanding it.
    if (identity && !m_tableOpacity) {
      cs = VXI_CS_GRAY;
      m_expandPalette = false;
    } else if (identity) {
      // A gray ramp with opacity: the index is the gray, beside the
      // entries' opacity (the last plane).
      const size_t n = size_t(m_tableEntries);
      // m_table holds its planes one after another, n bytes each. The last n bytes (the opacity)
      // move to the second plane, so plane 0 keeps the first component, which equals the index,
      // and plane 1 holds the opacity. For RGB with n = 4, bytes 12 to 15 go to 4 to 7, and the
      // table is cut to 8.
      std::copy(m_table.end() - std::ptrdiff_t(n), m_table.end(), m_table.begin() + std::ptrdiff_t(n));
      m_table.resize(2 * n);
      m_tablePlanes = 2;
      alpha = true;
      cs = VXI_CS_GRAY;
      type = VXI_DT_UINT8;
      bands = 2;
    } else {
      // Otherwise the palette is expanded: the pixel takes the table's colour space and type, plus
      // one alpha band when an alpha band exists or the entries carry opacity.
      alpha = alpha || m_tableOpacity;
      cs = table->getColorSpace();
      type = table->getDataType();
      bands = table->getNumBands() + (alpha ? 1 : 0);
    }
  } else {
    m_expandPalette = false;
    // A gray or RGB image of 8 or 16 bits without alpha, where noDataIsTransparency allows it,
    // gets one added opacity band keyed on the colour that every band calls no-data. For example,
    // RGB with no-data 0, 0, 0 gains a fourth band that is transparent wherever all three samples
    // are 0.
    if (!alpha && noDataIsTransparency() && (type == VXI_DT_UINT8 || type == VXI_DT_UINT16) &&
        ((cs == VXI_CS_GRAY && count == 1) || (cs == VXI_CS_RGB && count == 3))) {
      // The colour every band calls no-data is the transparent one.
      const double top = type == VXI_DT_UINT8 ? 255.0 : 65535.0;
      m_transparent.resize(size_t(count));
      m_transparentColour = true;
      for (int b = 0; b < count; ++b) {
        double v = 0.0;
        // Each band must have a no-data value that is a whole number within the type's range; the
        // negated range test also rejects NaN. One failing band cancels the key for all bands.
        if (!m_dataset->noData(b + 1, &v) || !(v >= 0 && v <= top) || v != std::floor(v)) {
          m_transparentColour = false;
          break;
        }
        m_transparent[size_t(b)] = uint32_t(v);
      }
      if (m_transparentColour) {
        alpha = true;
        m_colourBands = count;
        bands = count + 1;
      }
    }
  }
  if (alpha) cs |= VXI_CS_ALPHA;
  VXIPixel pixel(cs, uint16_t(bands), type, nullptr);
  // Samples narrower than their type (a 2- or 4-bit PNG, NBITS set beside
  // the file) come as read, so their precision gives the image its range;
  // expanded palette entries are the table's, whatever the index width.
  if (!m_expandPalette) {
    // Bounded by count, so an added opacity band takes no precision from GDAL.
    for (int b = 0; b < std::min<int>(count, bands); ++b) {
      std::string nbits;
      const long n = m_dataset->metadataItem(b + 1, "NBITS", "IMAGE_STRUCTURE", &nbits)
                         ? std::strtol(nbits.c_str(), nullptr, 10)
                         : 0;
      // Only a width below the type's bits is recorded: NBITS=4 on an 8-bit band sets precision 4,
      // while 8, a missing item or text strtol cannot parse (giving 0) leaves the sample as it is.
      if (n >= 1 && n < 8 * VXIImageUtils::getDataTypeSize(type))
        pixel.getSample(b)->setPrecision(int32_t(n));
    }
  }
  if ((status = setPixelProps(pixel)) != VX_OK) return status;

  VXIMetadataWriter metadata(getOwnMetadata());
  // A path without display text is recorded as an empty name, and a negative file size is recorded
  // as 0.
  if ((status = metadata.putInputName(m_path.text() != nullptr ? m_path.text() : "")) != VX_OK) return status;
  if ((status = metadata.putInputFileSize(double(std::max<int64_t>(fileSize(m_path), 0)))) != VX_OK)
    return status;

  // Statistics GDAL knows (stored beside the file or in it) are a declared
  // range and win; a band without them keeps the range of its precision.
  VXIPixel mn(*getMinDynamicRange()), mx(*getMaxDynamicRange());
  // These are sized by output band but filled only for the first min(count, bands) GDAL bands; the
  // rest keep no-data 0, scale 1 and offset 0.
  std::vector<double> noDataValues(size_t(bands), 0.0);
  std::vector<double> scale(size_t(bands), 1.0), offset(size_t(bands), 0.0);
  bool anyNoData = false, anyRange = false, anyScaling = false;
  for (int b = 0; b < std::min<int>(count, bands); ++b) {
    double lo = 0.0, hi = 0.0;
    const bool okMin = m_dataset->minimum(b + 1, &lo);
    const bool okMax = m_dataset->maximum(b + 1, &hi);
    const bool okNoData = m_dataset->noData(b + 1, &noDataValues[size_t(b)]);
    if (okMin) mn.getSample(b)->setValueFromDouble(lo);
    if (okMax) mx.getSample(b)->setValueFromDouble(hi);
    anyRange = anyRange || okMin || okMax;
    // An expanded palette's no-data value names an index, not a colour (a
    // PNG's one transparent entry, which its opacity gives).
    anyNoData = anyNoData || (okNoData && !m_expandPalette);
    // So do its scale and offset.
    if (!m_expandPalette && m_dataset->scale(b + 1, &scale[size_t(b)]) && scale[size_t(b)] != 1.0)
      anyScaling = true;
    if (!m_expandPalette && m_dataset->offset(b + 1, &offset[size_t(b)]) && offset[size_t(b)] != 0.0)
      anyScaling = true;
  }
  // Kept only where the samples hold it (else a note says so).
  if (anyNoData && (status = adoptNoDataValues(noDataValues)) != VX_OK) return status;
  if (anyRange && (status = setDynamicRange(mn, mx)) != VX_OK) return status;
  // Scale and offset are stored for all bands together, as two vectors of bands values each,
  // whenever any one band's scale is not 1 or its offset is not 0.
  if (anyScaling && ((status = metadata.putFloat64VectorByName(VXIMetadataAccessor::kValueScaleRecord,
                                                               scale.data(), uint32_t(bands))) != VX_OK ||
                     (status = metadata.putFloat64VectorByName(VXIMetadataAccessor::kValueOffsetRecord,
                                                               offset.data(), uint32_t(bands))) != VX_OK))
    return status;
  // Runs last, after the dimensions and pixel properties are set.
  return initGeoCoord();
}

// Builds the band-separate byte table that both the lookup-table object and decodeUnguarded use:
// entry i of plane k sits at k*n+i. The opacity plane follows the colour planes only when opacity
// is requested and some entry is not 255. Sets m_tableOpacity, m_tablePlanes and m_tableEntries,
// and fails when any kept value lies outside 0 to 255.
VXStatus GDALImageReader::buildLookupTable(const VXGdalColourTable& ct, bool opacity,
                                           std::unique_ptr<VXIPixelLookupTable>& table, bool& identity) {
  // The entry count is clamped to int; an empty table is a palette error.
  const int n = int(std::min<size_t>(ct.entries.size(), size_t(std::numeric_limits<int>::max())));
  if (n <= 0) return VX_ERR_GDAL_PALETTE;
  int components;
  VXIColorSpace cs;
  switch (ct.kind) {
    case VXGdalColourTable::Kind::Gray:
      components = 1, cs = VXI_CS_GRAY;
      break;
    case VXGdalColourTable::Kind::RGB:
      components = 3, cs = VXI_CS_RGB;
      break;
    // Four components would put the fourth at band index 3, where the
    // expansion reads the alpha band: not delivered.
    default:
      return VX_ERR_GDAL_COLOR_INTERP;
  }
  int lo = 0, hi = 0;
  identity = true;
  // The colour components, then the entries' opacity (c4, 255 for opaque).
  std::vector<int> values(size_t(n) * (components + 1));
  bool translucent = false;
  for (int i = 0; i < n; ++i) {
    const std::array<int16_t, 4>& c = ct.entries[size_t(i)];
    for (int k = 0; k < components; ++k) {
      values[size_t(k) * n + i] = c[k];
      lo = std::min<int>(lo, c[k]);
      hi = std::max<int>(hi, c[k]);
      if (c[k] != i) identity = false;
    }
    // The opacity of every entry is collected even when it is not kept. values holds the planes in
    // the same order as m_table, and the copy below stops at n*m_tablePlanes, so a dropped opacity
    // plane is simply never copied.
    values[size_t(components) * n + i] = c[3];
    translucent = translucent || c[3] != 255;
  }
  m_tableOpacity = opacity && translucent;
  m_tablePlanes = components + (m_tableOpacity ? 1 : 0);
  // Opacity takes part in the range check only when it is kept.
  if (m_tableOpacity)
    for (int i = 0; i < n; ++i) {
      lo = std::min<int>(lo, values[size_t(components) * n + i]);
      hi = std::max<int>(hi, values[size_t(components) * n + i]);
    }
  // Expansion writes bytes: wider entries are not delivered.
  if (lo < 0 || hi > 255) return VX_ERR_GDAL_BAND_DATA_TYPE;
  m_table.resize(size_t(n) * m_tablePlanes);
  for (size_t i = 0; i < m_table.size(); ++i) m_table[i] = uint8_t(values[i]);
  m_tableEntries = n;
  // Declared with the colour components only; the opacity plane stays in m_table for
  // decodeUnguarded.
  table = std::make_unique<VXIPixelLookupTable>(VXIPixel(cs, uint16_t(components), VXI_DT_UINT8, nullptr), n);
  table->setTableFromBandSeparate(m_table.data());
  return VX_OK;
}

VXStatus GDALImageReader::initGeoCoord() {
  VXNumericLocaleGuard locale;
  double gt[6];
  bool noArea = false;
  if (!m_dataset->geoTransform(gt)) {
    // A file without a geotransform is still accepted, except a PDF, which must have one.
    if (m_isPdf) return VX_ERR_GDAL_NO_GEOTRANSFORM;
  } else {
    // gt[0] and gt[3] give the first pixel's outer corner; adding half of gt[1] and gt[5] moves it
    // to the centre, so gt[0] = 1000 with gt[1] = 10 gives 1005. An empty projection is passed as
    // null.
    const std::string projection = m_dataset->projection();
    // The model places the georeference at the centre of the first pixel.
    VXIGeoCoord geo(gt[0] + gt[1] / 2, gt[3] + gt[5] / 2, gt[1], gt[5], gt[2], gt[4],
                    projection.empty() ? nullptr : projection.c_str());
    const VXStatus status = adoptGeoCoord(geo, "geotransform");
    if (status != VX_OK) return status;
    // A geotransform that maps no area was already reported, so the world-file lookup below is
    // skipped.
    noArea = !geo.mapsArea();
  }
  // Ground control points, an RPC model and geolocation arrays place the
  // image only through a fitted transform: named, not used.
  const int gcps = m_dataset->gcpCount();
  const VXStatus status =
      setUnusedGeoreferencing(uint32_t(std::max(gcps, 0)), !m_dataset->metadata("RPC").empty(),
                              !m_dataset->metadata("GEOLOCATION").empty());
  if (status != VX_OK) return status;
  // GDAL's geotransform holds the world file beside the file where there is
  // one: one that gives the pixels no area was said already.
  if (noArea) return VX_OK;
  bool found = false;
  // found is not consulted; the outcome is readWorldFileFor's status.
  return readWorldFileFor(m_path, found, true);
}

VXStatus GDALImageReader::decodeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) {
  return statusOfAnyCall([&] { return decodeUnguarded(buffer, stripScene); }, VX_ERR_NO_MEMORY,
                         VX_ERR_FAILURE);
}

VXStatus GDALImageReader::decodeUnguarded(VXISceneBuffer& buffer, const VXIScene& stripScene) {
  const double m = stripScene.getMagnification();
  if (!(m > 0)) return VX_ERR_MAGNIFICATION;
  const int firstCol = stripScene.getFirstCol(), firstRow = stripScene.getFirstRow();
  const int cols = buffer.getNumCols(), rows = buffer.getNumRows();
  // An empty buffer, or a window clipped to nothing below, leaves the buffer untouched and
  // succeeds.
  if (cols <= 0 || rows <= 0) return VX_OK;
  const int width = m_dataset->width(), height = m_dataset->height();
  // The strip is given in output pixels at magnification m; dividing by m and clipping gives the
  // dataset window. For example, with m = 0.5, first column 100 and 200 columns, the window spans
  // file columns 200 to 600, which GDAL resamples into cols by rows.
  const int x0 = std::max(0, int(std::floor(firstCol / m)));
  const int y0 = std::max(0, int(std::floor(firstRow / m)));
  const int x1 = std::min(width, int(std::floor((firstCol + stripScene.getNumCols()) / m)));
  const int y1 = std::min(height, int(std::floor((firstRow + stripScene.getNumRows()) / m)));
  if (x1 <= x0 || y1 <= y0) return VX_OK;
  VXNumericLocaleGuard locale;
  int indexSample = -1;
  int opacitySample = -1;
  // Each buffer band is filled by one GDAL read in its own sample type. When a palette is
  // expanded, the first buffer band below m_tablePlanes receives the raw index from GDAL band 1,
  // and the other plane bands wait for the expansion. A band at or past m_tablePlanes is alpha,
  // read from GDAL band 2 onward. With a colour key, the added opacity band is skipped here and
  // filled by readTransparency.
  for (uint16_t i = 0; i < buffer.getNumBands(); ++i) {
    const int b = buffer.getBandIndex(i);
    int gdalBand;
    if (m_expandPalette) {
      // The table's planes come from the index band; an alpha band after
      // them is GDAL's second band.
      if (b >= m_tablePlanes) {
        gdalBand = b - m_tablePlanes + 2;
      } else if (indexSample < 0) {
        gdalBand = 1;
        indexSample = i;
      } else {
        continue;
      }
    } else if (m_transparentColour && b == m_colourBands) {
      opacitySample = i;
      continue;
    } else {
      gdalBand = b + 1;
    }
    const VXISample* s = buffer.getPixelProps().getSample(i);
    const VXGdalType t = gdalTypeOf(s->getDataType());
    if (t == VXGdalType::Unknown) return VX_ERR_GDAL_BAND_DATA_TYPE;
    if (gdalBand > m_dataset->bandCount()) return VX_ERR_GDAL_READ;
    const int bytes = s->getBytesPerSample();
    // The pixel spacing and row spacing are the buffer's own, so GDAL converts the type and
    // resamples directly into the band.
    if (!m_dataset->read(gdalBand, x0, y0, x1 - x0, y1 - y0, buffer.getBandData(i), cols, rows, t, bytes,
                         int64_t(buffer.getRowBytes(i)), {}, nullptr))
      return VX_ERR_GDAL_READ;
  }
  if (indexSample >= 0) {
    // The index band is rewritten last, because every other plane reads its indices from it.
    const size_t stride = buffer.getRowBytes(indexSample);
    const auto* index = static_cast<const uint8_t*>(buffer.getBandData(indexSample));
    auto entry = [&](int band, uint8_t i) -> uint8_t {
      // Indices at or past m_tableEntries give 0.
      return i < m_tableEntries ? m_table[size_t(band) * m_tableEntries + i] : 0;
    };
    for (uint16_t i = 0; i < buffer.getNumBands(); ++i) {
      const int b = buffer.getBandIndex(i);
      if (int(i) == indexSample || b >= m_tablePlanes) continue;
      auto* out = static_cast<uint8_t*>(buffer.getBandData(i));
      for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) out[r * stride + c] = entry(b, index[r * stride + c]);
    }
    const int own = buffer.getBandIndex(indexSample);
    auto* out = static_cast<uint8_t*>(buffer.getBandData(indexSample));
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) out[r * stride + c] = entry(own, out[r * stride + c]);
  }
  if (opacitySample >= 0) {
    // The window is in dataset pixels, so the colour bands read for the key cover the same area as
    // the buffer.
    const int window[4] = {x0, y0, x1 - x0, y1 - y0};
    return readTransparency(buffer, opacitySample, window);
  }
  return VX_OK;
}

namespace {

// Opacity of rows x cols pixels from their colour samples (band-separate,
// each with its row stride in samples): 0 where every sample equals the
// transparent colour, else the type's maximum.
template <class T>
void opacityFromColour(const std::vector<const void*>& colour, const std::vector<size_t>& strides,
                       const std::vector<uint32_t>& transparent, int rows, int cols, void* out,
                       size_t outStride) {
  constexpr T kOpaque = std::numeric_limits<T>::max();
  for (int r = 0; r < rows; ++r) {
    T* o = static_cast<T*>(out) + size_t(r) * outStride;
    for (int c = 0; c < cols; ++c) {
      bool clear = true;
      // Comparison stops at the first band that differs; an opaque pixel gets T's maximum, 255 or
      // 65535.
      for (size_t b = 0; b < colour.size() && clear; ++b)
        clear = static_cast<const T*>(colour[b])[size_t(r) * strides[b] + size_t(c)] == T(transparent[b]);
      o[c] = clear ? T(0) : kOpaque;
    }
  }
}

}  // namespace

VXStatus GDALImageReader::readTransparency(VXISceneBuffer& buffer, int sample, const int window[4]) {
  const int cols = buffer.getNumCols(), rows = buffer.getNumRows();
  const VXIDataType type = buffer.getPixelProps().getSample(uint16_t(sample))->getDataType();
  const VXGdalType t = gdalTypeOf(type);
  const int bytes = VXIImageUtils::getDataTypeSize(type);
  // Only 8- and 16-bit opacity is produced, matching the types for which initializeUnguarded turns
  // the colour key on.
  if (type != VXI_DT_UINT8 && type != VXI_DT_UINT16) return VX_ERR_GDAL_BAND_DATA_TYPE;
  // The colour samples of the same window: the buffer's where it holds the
  // band, else read for the opacity alone.
  std::vector<const void*> colour(size_t(m_colourBands), nullptr);
  std::vector<size_t> strides(size_t(m_colourBands), static_cast<size_t>(cols));
  std::vector<std::vector<uint8_t>> scratch;
  scratch.reserve(size_t(m_colourBands));
  for (int b = 0; b < m_colourBands; ++b) {
    // A colour band is used in place only when the buffer holds it in the opacity's type; if
    // several buffer bands hold it, the last one wins.
    for (uint16_t i = 0; i < buffer.getNumBands(); ++i)
      if (buffer.getBandIndex(i) == b && buffer.getPixelProps().getSample(i)->getDataType() == type) {
        colour[size_t(b)] = buffer.getBandData(i);
        strides[size_t(b)] = buffer.getRowBytes(i) / size_t(bytes);
      }
    if (colour[size_t(b)] != nullptr) continue;
    scratch.emplace_back(size_t(cols) * size_t(rows) * size_t(bytes));
    // A colour band the buffer lacks is read for the same dataset window and resampled to the
    // buffer's size, so each scratch pixel lines up with the opacity pixel it decides.
    if (b + 1 > m_dataset->bandCount() ||
        !m_dataset->read(b + 1, window[0], window[1], window[2], window[3], scratch.back().data(), cols, rows,
                         t, bytes, int64_t(cols) * bytes, {}, nullptr))
      return VX_ERR_GDAL_READ;
    colour[size_t(b)] = scratch.back().data();
  }
  void* out = buffer.getBandData(uint16_t(sample));
  const size_t outStride = buffer.getRowBytes(uint16_t(sample)) / size_t(bytes);
  if (type == VXI_DT_UINT8)
    opacityFromColour<uint8_t>(colour, strides, m_transparent, rows, cols, out, outStride);
  else
    opacityFromColour<uint16_t>(colour, strides, m_transparent, rows, cols, out, outStride);
  return VX_OK;
}

// Returns null instead of throwing when allocation fails.
PNGImageReader* PNGImageReader::create() { return new (std::nothrow) PNGImageReader(); }

// The module registers GDAL's drivers when it opens its first raster.
void PNGImageReader::registerDriver() {}

// A null-terminated list that limits openRaster to GDAL's PNG driver.
const char* const* PNGImageReader::allowedDrivers() const {
  static const char* const drivers[] = {"PNG", nullptr};
  return drivers;
}

}  // namespace Vantrel
