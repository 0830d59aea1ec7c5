#include "sources/formats/GDALImageReader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <string>

#include "foundation/base/VXFileSystem.h"
#include "foundation/base/VXNumericLocaleGuard.h"
#include "foundation/base/VXUtilException.h"
#include "foundation/geo/VXGdalApi.h"
#include "foundation/geo/VXIMetadataWriter.h"
#include "foundation/model/VXIGeoCoord.h"
#include "foundation/model/VXIImageUtils.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIPixelLookupTable.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"

namespace Vantrel {

namespace {

constexpr double kMinMagnification = 1.0 / 512.0;
constexpr double kPdfMinMagnification = 0.0625;
constexpr double kPdfMaxMagnification = 4.0;

void CPL_STDCALL gdalErrorHandler(CPLErr errorClass, CPLErrorNum number, const char* message) {
  GDALImageReader::errorHandler(int(errorClass), int(number), message);
}

VXIColorSpace colorSpaceOf(GDALColorInterp interp) {
  switch (interp) {
    case GCI_Undefined:
      return VXI_CS_MULTISPECTRAL;
    case GCI_GrayIndex:
      return VXI_CS_GRAY;
    case GCI_PaletteIndex:
      return VXI_CS_PALETTE;
    case GCI_RedBand:
    case GCI_GreenBand:
    case GCI_BlueBand:
      return VXI_CS_RGB;
    case GCI_AlphaBand:
      return VXI_CS_ALPHA;
    case GCI_CyanBand:
    case GCI_MagentaBand:
    case GCI_YellowBand:
    case GCI_BlackBand:
      return VXI_CS_CMYK;
    default:
      return VXI_CS_NONE;
  }
}

VXIDataType dataTypeOf(GDALDataType t) {
  switch (t) {
    case GDT_Byte:
      return VXI_DT_UINT8;
    case GDT_UInt16:
      return VXI_DT_UINT16;
    case GDT_Int16:
      return VXI_DT_SINT16;
    case GDT_Float32:
      return VXI_DT_FLOAT32;
    default:
      return VXI_DT_INVALID;
  }
}

GDALDataType gdalTypeOf(VXIDataType t) {
  switch (t) {
    case VXI_DT_UINT8:
      return GDT_Byte;
    case VXI_DT_UINT16:
      return GDT_UInt16;
    case VXI_DT_SINT16:
      return GDT_Int16;
    case VXI_DT_FLOAT32:
      return GDT_Float32;
    default:
      return GDT_Unknown;
  }
}

// The dataset path without a "PDF:n:" prefix.
bool isSubdatasetOf(const std::string& name, const std::string& file) {
  if (name.rfind("PDF:", 0) != 0) return false;
  const size_t colon = name.find(':', 4);
  return colon != std::string::npos && name.substr(colon + 1) == file;
}

}  // namespace

void GDALImageReader::errorHandler(int errorClass, int errorNumber, const char* message) {
  const char* format = nullptr;
  switch (errorClass) {
    case CE_Debug:
      format = "GDAL: DEBUG: %s [%d]\n";
      break;
    case CE_Warning:
      format = "GDAL: WARNING: %s [%d]\n";
      break;
    case CE_Failure:
      format = "GDAL: FAILURE: %s [%d]\n";
      break;
    case CE_Fatal:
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
    VXNumericLocaleGuard locale;
    GDALClose(m_dataset);
  }
}

VXStatus GDALImageReader::initialize(const VXFilePath& path, bool useWorldFile) {
  return statusOfAnyCall(
      [&] {
        m_path = path;
        return initializeUnguarded(useWorldFile);
      },
      VX_ERR_NO_MEMORY, VX_ERR_FAILURE);
}

VXStatus GDALImageReader::initializeUnguarded(bool useWorldFile) {
  VXStatus status = init(useWorldFile);
  if (status != VX_OK) return status;
  if ((status = setMagnification(kMinMagnification, 1.0)) != VX_OK) return status;
  if (!loadGdal()) return VX_ERR_RASTER_OPEN;
  VXNumericLocaleGuard locale;
  static std::once_flag once;
  std::call_once(once, [] {
    CPLSetErrorHandler(gdalErrorHandler);
    GDALSetCacheMax(kCacheBytes);
  });
  registerDriver();
  if (m_dataset != nullptr) return VX_ERR_NOT_IN_MODE;  // initialised once
  const std::string file = m_path.systemPath() != nullptr ? m_path.systemPath() : "";
  // The file as GDAL opens it, noted by a stream that then lets it go.
  auto noted = std::make_unique<VXIOFileStream>();
  if (noted->init(m_path, "rb") == VX_OK && noted->open() == VX_OK) {
    (void)noted->close();  // read only: nothing to lose
    m_file = std::move(noted);
  }
  m_dataset = GDALOpenEx(file.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, allowedDrivers(), nullptr, nullptr);
  if (m_dataset == nullptr || GDALGetRasterCount(m_dataset) < 1) return VX_ERR_RASTER_OPEN;

  GDALDriverH driver = GDALGetDatasetDriver(m_dataset);
  m_isPdf = driver != nullptr && std::strcmp(GDALGetDriverShortName(driver), "PDF") == 0;
  if (m_isPdf) {
    double gt[6];
    if (GDALGetGeoTransform(m_dataset, gt) != CE_None) {
      char** subdatasets = CSLDuplicate(GDALGetMetadata(m_dataset, "SUBDATASETS"));
      const int entries = CSLCount(subdatasets);
      for (int i = 0; i < entries; ++i) {
        char key[64];
        std::snprintf(key, sizeof key, "SUBDATASET_%d_NAME", i);
        const char* name = CSLFetchNameValue(subdatasets, key);
        // Only pages of this same file: a name from the file's metadata must
        // not make the reader open anything else.
        if (name == nullptr || !isSubdatasetOf(name, file)) continue;
        GDALDatasetH sub =
            GDALOpenEx(name, GDAL_OF_RASTER | GDAL_OF_READONLY, allowedDrivers(), nullptr, nullptr);
        if (sub != nullptr && GDALGetRasterCount(sub) > 0 && GDALGetGeoTransform(sub, gt) == CE_None) {
          GDALClose(m_dataset);
          m_dataset = sub;
          break;
        }
        if (sub != nullptr) GDALClose(sub);
      }
      CSLDestroy(subdatasets);
    }
    if ((status = setMagnification(kPdfMinMagnification, kPdfMaxMagnification)) != VX_OK) return status;
  }

  const int count = GDALGetRasterCount(m_dataset);
  status = setDimensions(uint32_t(GDALGetRasterXSize(m_dataset)), uint32_t(GDALGetRasterYSize(m_dataset)));
  if (status != VX_OK) return status;
  if ((status = setDefaultGeoCoord(*this)) != VX_OK) return status;

  GDALRasterBandH first = GDALGetRasterBand(m_dataset, 1);
  VXIColorSpace cs = colorSpaceOf(GDALGetRasterColorInterpretation(first));
  if (cs == VXI_CS_NONE || cs == VXI_CS_ALPHA) return VX_ERR_GDAL_COLOR_INTERP;
  bool alpha = false;
  for (int b = 2; b <= count; ++b) {
    const VXIColorSpace other =
        colorSpaceOf(GDALGetRasterColorInterpretation(GDALGetRasterBand(m_dataset, b)));
    if (other == VXI_CS_ALPHA) {
      alpha = true;
    } else if (other == VXI_CS_NONE) {
      return VX_ERR_GDAL_COLOR_INTERP;
    } else if (other != cs) {
      cs = VXI_CS_MULTISPECTRAL;
    }
  }
  const GDALDataType gdalType = GDALGetRasterDataType(first);
  VXIDataType type = dataTypeOf(gdalType);
  if (type == VXI_DT_INVALID) return VX_ERR_GDAL_BAND_DATA_TYPE;
  for (int b = 2; b <= count; ++b)
    if (GDALGetRasterDataType(GDALGetRasterBand(m_dataset, b)) != gdalType) return VX_ERR_GDAL_MIXED_TYPES;

  int bands = count;
  std::unique_ptr<VXIPixelLookupTable> table;
  if (cs == VXI_CS_PALETTE) {
    GDALColorTableH ct = GDALGetRasterColorTable(first);
    // One index band, optionally with alpha.
    if (count - (alpha ? 1 : 0) != 1 || ct == nullptr) return VX_ERR_GDAL_PALETTE;
    bool identity = false;
    // The entries' opacity (a PNG's tRNS) where no alpha band gives one.
    if ((status = buildLookupTable(ct, !alpha, table, identity)) != VX_OK) return status;
    if ((status = setPixelLookupTable(table.get())) != VX_OK) return status;
    if (identity && !m_tableOpacity) {
      cs = VXI_CS_GRAY;
      m_expandPalette = false;
    } else if (identity) {
      // A gray ramp with opacity: the index is the gray, beside the
      // entries' opacity (the last plane).
      const size_t n = size_t(m_tableEntries);
      std::copy(m_table.end() - std::ptrdiff_t(n), m_table.end(), m_table.begin() + std::ptrdiff_t(n));
      m_table.resize(2 * n);
      m_tablePlanes = 2;
      alpha = true;
      cs = VXI_CS_GRAY;
      type = VXI_DT_UINT8;
      bands = 2;
    } else {
      alpha = alpha || m_tableOpacity;
      cs = table->getColorSpace();
      type = table->getDataType();
      bands = table->getNumBands() + (alpha ? 1 : 0);
    }
  } else {
    m_expandPalette = false;
    if (!alpha && noDataIsTransparency() && (type == VXI_DT_UINT8 || type == VXI_DT_UINT16) &&
        ((cs == VXI_CS_GRAY && count == 1) || (cs == VXI_CS_RGB && count == 3))) {
      // The colour every band calls no-data is the transparent one.
      const double top = type == VXI_DT_UINT8 ? 255.0 : 65535.0;
      m_transparent.resize(size_t(count));
      m_transparentColour = true;
      for (int b = 0; b < count; ++b) {
        int ok = 0;
        const double v = GDALGetRasterNoDataValue(GDALGetRasterBand(m_dataset, b + 1), &ok);
        if (!ok || !(v >= 0 && v <= top) || v != std::floor(v)) {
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
    for (int b = 0; b < std::min<int>(count, bands); ++b) {
      const char* nbits =
          GDALGetMetadataItem(GDALGetRasterBand(m_dataset, b + 1), "NBITS", "IMAGE_STRUCTURE");
      const long n = nbits != nullptr ? std::strtol(nbits, nullptr, 10) : 0;
      if (n >= 1 && n < 8 * VXIImageUtils::getDataTypeSize(type))
        pixel.getSample(b)->setPrecision(int32_t(n));
    }
  }
  if ((status = setPixelProps(pixel)) != VX_OK) return status;

  VXIMetadataWriter metadata(getOwnMetadata());
  if ((status = metadata.putInputName(m_path.text() != nullptr ? m_path.text() : "")) != VX_OK) return status;
  if ((status = metadata.putInputFileSize(double(std::max<int64_t>(fileSize(m_path), 0)))) != VX_OK)
    return status;

  // Statistics GDAL knows (stored beside the file or in it) are a declared
  // range and win; a band without them keeps the range of its precision.
  VXIPixel mn(*getMinDynamicRange()), mx(*getMaxDynamicRange()), nd(pixel);
  bool anyNoData = false, anyRange = false;
  for (int b = 0; b < std::min<int>(count, bands); ++b) {
    GDALRasterBandH band = GDALGetRasterBand(m_dataset, b + 1);
    int okMin = 0, okMax = 0, okNoData = 0;
    const double lo = GDALGetRasterMinimum(band, &okMin);
    const double hi = GDALGetRasterMaximum(band, &okMax);
    const double noData = GDALGetRasterNoDataValue(band, &okNoData);
    if (okMin) mn.getSample(b)->setValueFromDouble(lo);
    if (okMax) mx.getSample(b)->setValueFromDouble(hi);
    nd.getSample(b)->setValueFromDouble(noData);
    anyRange = anyRange || okMin || okMax;
    // An expanded palette's no-data value names an index, not a colour (a
    // PNG's one transparent entry, which its opacity gives).
    anyNoData = anyNoData || (okNoData && !m_expandPalette);
  }
  if (anyNoData && (status = setNoDataPixel(&nd)) != VX_OK) return status;
  if (anyRange && (status = setDynamicRange(mn, mx)) != VX_OK) return status;
  return initGeoCoord();
}

VXStatus GDALImageReader::buildLookupTable(void* colorTable, bool opacity,
                                           std::unique_ptr<VXIPixelLookupTable>& table, bool& identity) {
  GDALColorTableH ct = static_cast<GDALColorTableH>(colorTable);
  const int n = GDALGetColorEntryCount(ct);
  if (n <= 0) return VX_ERR_GDAL_PALETTE;
  int components;
  VXIColorSpace cs;
  switch (GDALGetPaletteInterpretation(ct)) {
    case GPI_Gray:
      components = 1, cs = VXI_CS_GRAY;
      break;
    case GPI_RGB:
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
    const GDALColorEntry* e = GDALGetColorEntry(ct, i);
    const short c[4] = {e->c1, e->c2, e->c3, e->c4};
    for (int k = 0; k < components; ++k) {
      values[size_t(k) * n + i] = c[k];
      lo = std::min<int>(lo, c[k]);
      hi = std::max<int>(hi, c[k]);
      if (c[k] != i) identity = false;
    }
    values[size_t(components) * n + i] = e->c4;
    translucent = translucent || e->c4 != 255;
  }
  m_tableOpacity = opacity && translucent;
  m_tablePlanes = components + (m_tableOpacity ? 1 : 0);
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
  table = std::make_unique<VXIPixelLookupTable>(VXIPixel(cs, uint16_t(components), VXI_DT_UINT8, nullptr), n);
  table->setTableFromBandSeparate(m_table.data());
  return VX_OK;
}

VXStatus GDALImageReader::initGeoCoord() {
  VXNumericLocaleGuard locale;
  double gt[6];
  if (GDALGetGeoTransform(m_dataset, gt) != CE_None) {
    if (m_isPdf) return VX_ERR_GDAL_NO_GEOTRANSFORM;
  } else {
    const char* projection = GDALGetProjectionRef(m_dataset);
    // The model places the georeference at the centre of the first pixel.
    VXIGeoCoord geo(gt[0] + gt[1] / 2, gt[3] + gt[5] / 2, gt[1], gt[5], gt[2], gt[4],
                    projection != nullptr && *projection ? projection : nullptr);
    const VXStatus status = VXIOverrideGeoCoordData::setGeoCoord(geo);
    if (status != VX_OK) return status;
  }
  bool found = false;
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
  if (cols <= 0 || rows <= 0) return VX_OK;
  const int width = GDALGetRasterXSize(m_dataset), height = GDALGetRasterYSize(m_dataset);
  const int x0 = std::max(0, int(std::floor(firstCol / m)));
  const int y0 = std::max(0, int(std::floor(firstRow / m)));
  const int x1 = std::min(width, int(std::floor((firstCol + stripScene.getNumCols()) / m)));
  const int y1 = std::min(height, int(std::floor((firstRow + stripScene.getNumRows()) / m)));
  if (x1 <= x0 || y1 <= y0) return VX_OK;
  VXNumericLocaleGuard locale;
  int indexSample = -1;
  int opacitySample = -1;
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
    const GDALDataType t = gdalTypeOf(s->getDataType());
    if (t == GDT_Unknown) return VX_ERR_GDAL_BAND_DATA_TYPE;
    GDALRasterBandH band = GDALGetRasterBand(m_dataset, gdalBand);
    if (band == nullptr) return VX_ERR_GDAL_READ;
    const int bytes = s->getBytesPerSample();
    if (GDALRasterIO(band, GF_Read, x0, y0, x1 - x0, y1 - y0, buffer.getBandData(i), cols, rows, t, bytes,
                     int(buffer.getRowBytes(i))) != CE_None)
      return VX_ERR_GDAL_READ;
  }
  if (indexSample >= 0) {
    const size_t stride = buffer.getRowBytes(indexSample);
    const auto* index = static_cast<const uint8_t*>(buffer.getBandData(indexSample));
    auto entry = [&](int band, uint8_t i) -> uint8_t {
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
  const GDALDataType t = gdalTypeOf(type);
  const int bytes = VXIImageUtils::getDataTypeSize(type);
  if (type != VXI_DT_UINT8 && type != VXI_DT_UINT16) return VX_ERR_GDAL_BAND_DATA_TYPE;
  // The colour samples of the same window: the buffer's where it holds the
  // band, else read for the opacity alone.
  std::vector<const void*> colour(size_t(m_colourBands), nullptr);
  std::vector<size_t> strides(size_t(m_colourBands), static_cast<size_t>(cols));
  std::vector<std::vector<uint8_t>> scratch;
  scratch.reserve(size_t(m_colourBands));
  for (int b = 0; b < m_colourBands; ++b) {
    for (uint16_t i = 0; i < buffer.getNumBands(); ++i)
      if (buffer.getBandIndex(i) == b && buffer.getPixelProps().getSample(i)->getDataType() == type) {
        colour[size_t(b)] = buffer.getBandData(i);
        strides[size_t(b)] = buffer.getRowBytes(i) / size_t(bytes);
      }
    if (colour[size_t(b)] != nullptr) continue;
    scratch.emplace_back(size_t(cols) * size_t(rows) * size_t(bytes));
    GDALRasterBandH band = GDALGetRasterBand(m_dataset, b + 1);
    if (band == nullptr || GDALRasterIO(band, GF_Read, window[0], window[1], window[2], window[3],
                                        scratch.back().data(), cols, rows, t, bytes, cols * bytes) != CE_None)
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

PNGImageReader* PNGImageReader::create() { return new (std::nothrow) PNGImageReader(); }

void PNGImageReader::registerDriver() {
  static std::once_flag once;
  std::call_once(once, [] { GDALAllRegister(); });
}

const char* const* PNGImageReader::allowedDrivers() const {
  static const char* const drivers[] = {"PNG", nullptr};
  return drivers;
}

}  // namespace Vantrel
