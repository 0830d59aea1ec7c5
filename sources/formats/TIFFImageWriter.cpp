#include "sources/formats/TIFFImageWriter.h"

#include <tiffio.h>
#include <xtiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "foundation/base/VXIOStreamInf.h"
#include "foundation/base/VXNumberText.h"
#include "foundation/base/VXUtilException.h"
#include "foundation/geo/VXGeoTiffKeys.h"
#include "foundation/geo/VXIMetadataWriter.h"
#include "foundation/geo/VXTiffTagDirectory.h"
#include "foundation/model/VXIGeoCoord.h"
#include "foundation/model/VXIImageStage.h"
#include "foundation/model/VXIImageUtils.h"
#include "foundation/model/VXIMetadataDatabase.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"
#include "sources/formats/InterleavedRows.h"

namespace Vantrel {

namespace {

constexpr ttag_t kTagPhotoshop = 34377;
constexpr ttag_t kTagIccProfile = 34675;
constexpr ttag_t kTagGdalNoData = 42113;
constexpr ttag_t kTagGdalMetadata = 42112;
constexpr int32_t kRecordIccProfile = 500;
constexpr int32_t kRecordPhotoshop = 501;
constexpr const char* kRasterTypeRecord = "GEOTIFF_NUM::1025::GTRasterTypeGeoKey";
constexpr uint16_t kRasterPixelIsArea = 1;
// The geo tags, in the order they are written.
constexpr ttag_t kGeoTags[] = {33550, 33920, 33922, 34264, 34735, 34736, 34737};
constexpr ttag_t kGeoKeyDirectory = 34735;
constexpr ttag_t kGeoDoubleParams = 34736;
constexpr ttag_t kGeoAsciiParams = 34737;
constexpr uint16_t kRasterTypeKey = 1025;
// A key directory: a header of four shorts (the last the number of keys),
// then four shorts per key (the first its id).
constexpr uint64_t kKeyDirectoryShorts = 4;

// Whether the source's key records give the system the WKT names: the WKT
// the records make equals it (a reader made that WKT from these records).
bool keysGiveTheSystem(const VXIMetadataDatabase& records, const char* wkt) {
  if (!hasGeoTiffKeyRecords(&records)) return false;
  char* keysWkt = nullptr;
  // Records that make no WKT make another system than the WKT's.
  (void)wktFromGeoTiffMetadata(&records, &keysWkt);
  const bool same = keysWkt != nullptr && std::strcmp(keysWkt, wkt) == 0;
  std::free(keysWkt);
  return same;
}

bool onlyRasterTypeKey(const VXTiffTagDirectory& tags) {
  const VXTiffTag* directory = tags.find(uint16_t(kGeoKeyDirectory));
  return directory != nullptr && directory->getCount() == 2 * kKeyDirectoryShorts &&
         directory->valueAsDouble(3) == 1 && directory->valueAsDouble(kKeyDirectoryShorts) == kRasterTypeKey;
}

// GDAL's metadata text of each band's scale and offset, as GDAL writes it.
std::string gdalScalingText(const std::vector<double>& scale, const std::vector<double>& offset) {
  std::string xml = "<GDALMetadata>\n";
  for (size_t b = 0; b < scale.size(); ++b) {
    const std::string band = std::to_string(b);
    xml += "  <Item name=\"OFFSET\" sample=\"" + band + "\" role=\"offset\">" + numberText(offset[b]) +
           "</Item>\n";
    xml +=
        "  <Item name=\"SCALE\" sample=\"" + band + "\" role=\"scale\">" + numberText(scale[b]) + "</Item>\n";
  }
  return xml + "</GDALMetadata>";
}

bool isSupportedColorSpace(VXIColorSpace cs) {
  return cs == VXI_CS_GRAY || cs == VXI_CS_RGB || cs == VXI_CS_CMYK || cs == VXI_CS_MULTISPECTRAL;
}

uint16_t sampleFormatOf(VXIDataType t) {
  switch (t) {
    case VXI_DT_UINT8:
    case VXI_DT_UINT16:
    case VXI_DT_UINT32:
      return SAMPLEFORMAT_UINT;
    case VXI_DT_SINT8:
    case VXI_DT_SINT16:
    case VXI_DT_SINT32:
      return SAMPLEFORMAT_INT;
    default:
      return SAMPLEFORMAT_IEEEFP;
  }
}

}  // namespace

TIFFImageWriter::TIFFImageWriter(bool writeGeoKeys)
    : VXIGeoFileImageWriter(true), m_writeGeoKeys(writeGeoKeys) {}

TIFFImageWriter::~TIFFImageWriter() {
  if (m_tif != nullptr) {
    (void)closeHandle();  // an unfinished write; the base deletes its file
  }
}

GeoTIFFImageWriter::GeoTIFFImageWriter() : TIFFImageWriter(true) { setResolutionTags(false); }

VXStatus TIFFImageWriter::initialize(VXIImageStage* source) {
  VXStatus status = setImage(source);
  if (status != VX_OK) return status;
  const VXIPixel* pixel = source->getPixelProps();
  if (pixel == nullptr) return VX_ERR_NOT_INITIALIZED;
  const VXIDataType type = pixel->getDataType();
  if (type < VXI_DT_UINT8 || type > VXI_DT_FLOAT64) return VX_ERR_WRITER_DATA_TYPE;
  if (!isSupportedColorSpace(pixel->getColorSpaceWithoutAlpha())) return VX_ERR_WRITER_COLOR_SPACE;
  m_rowBuffer.reset(new (std::nothrow) VXByteBuffer());
  return m_rowBuffer ? VX_OK : VX_ERR_NO_MEMORY;
}

VXStatus TIFFImageWriter::tagFailure() {
  const VXStatus pending = m_client ? m_client->takePending() : VX_OK;
  return pending != VX_OK ? pending : VX_ERR_TIFFW_WRITE;
}

VXStatus TIFFImageWriter::writeBegin(const VXIScene& scene) {
  VXIImageStage* source = getImage();
  if (source == nullptr || m_rowBuffer == nullptr) return VX_ERR_NOT_INITIALIZED;
  const VXIPixel& pixel = *source->getPixelProps();
  const int cols = scene.getNumCols();
  const int rows = scene.getNumRows();
  if (cols <= 0 || rows <= 0) return VX_ERR_SCENE_INVALID;
  const uint64_t bytes = uint64_t(pixel.getNumBytes()) * uint64_t(cols) * uint64_t(rows);
  if (bytes > VX_TIFF_MAX_PIXEL_BYTES) return VX_ERR_TIFFW_MISSING_VALUE;
  // The keys would hold infinities, which no reader takes for a map.
  if (const VXIGeoCoord* geo = source->getGeoCoord();
      m_writeGeoKeys && geo != nullptr && !geo->getGeoCoordAtScene(scene).isFinite())
    return VX_ERR_GEOREFERENCE_VALUE;

  VXStatus status = VXIGeoFileImageWriter::writeBegin(scene);
  if (status != VX_OK) return status;
  VXIOStreamInf* stream = getOutputStream();
  if (stream == nullptr) return failWrite(VX_ERR_WRITER_NO_OUTPUT);
  m_client.reset(new (std::nothrow)
                     TiffStreamClient(stream, VX_ERR_TIFFW_LIBRARY, false, ownsOutputStream()));
  if (!m_client) return failWrite(VX_ERR_NO_MEMORY);
  m_tif = m_client->open(stream->idText(), "w4", 0);
  if (m_tif == nullptr) return failWrite(VX_ERR_TIFFW_OPEN);
  try {
    status = writeTags(scene);
    if (status == VX_OK && m_writeGeoKeys) status = writeGeoTags(scene);
  } catch (const VXUtilException& e) {
    status = e.getCode();
  } catch (const std::bad_alloc&) {
    status = VX_ERR_NO_MEMORY;
  }
  if (status != VX_OK) return failWrite(status);
  if (m_writeResolution) {
    const VXIGeoCoord* geo = source->getGeoCoord();
    const double xr = geo != nullptr && geo->getXRes() != 0 ? std::fabs(1.0 / geo->getXRes()) : 1.0;
    const double yr = geo != nullptr && geo->getYRes() != 0 ? std::fabs(1.0 / geo->getYRes()) : 1.0;
    if (!TIFFSetField(m_tif, TIFFTAG_XRESOLUTION, xr) || !TIFFSetField(m_tif, TIFFTAG_YRESOLUTION, yr))
      return failWrite(tagFailure());
  }
  m_nextRow = 0;
  return VX_OK;
}

VXStatus TIFFImageWriter::writeTags(const VXIScene& scene) {
  const VXIImageStage& source = *getImage();
  const VXIPixel& pixel = *source.getPixelProps();
  const VXIDataType type = pixel.getDataType();
  const uint16_t bands = pixel.getNumBands();
  const uint16_t bits = uint16_t(8 * VXIImageUtils::getDataTypeSize(type));
  TIFF* t = m_tif;
  auto ok = [&](int r) { return r != 0 && !m_client->hasPending(); };
  if (!ok(TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(scene.getNumCols()))) ||
      !ok(TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(scene.getNumRows()))) ||
      !ok(TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, sampleFormatOf(type))) ||
      !ok(TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits)) ||
      !ok(TIFFSetField(t, TIFFTAG_COMPRESSION, m_compression)) ||
      !ok(TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, bands)))
    return tagFailure();
  // The default strip size depends on the width, depth and sample count.
  if (!ok(TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0))) ||
      !ok(TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG)))
    return tagFailure();
  const VXIColorSpace cs = pixel.getColorSpaceWithoutAlpha();
  uint16_t photometric = 0;
  switch (cs) {
    case VXI_CS_GRAY:
    case VXI_CS_MULTISPECTRAL:
      photometric = PHOTOMETRIC_MINISBLACK;
      break;
    case VXI_CS_RGB:
      photometric = PHOTOMETRIC_RGB;
      break;
    case VXI_CS_CMYK:
      if (!ok(TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK))) return tagFailure();
      photometric = PHOTOMETRIC_SEPARATED;
      break;
    default:
      return VX_ERR_TIFFW_DATA_TYPE;
  }
  if (!ok(TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric))) return tagFailure();
  // Every band past the photometric's colour channels is an extra sample:
  // data ("unspecified"), or the opacity where the pixel says so (the last).
  // Without the tag readers guess (libtiff warns and takes them for extra
  // samples of its own accord).
  const uint16_t colourChannels = photometric == PHOTOMETRIC_RGB         ? 3
                                  : photometric == PHOTOMETRIC_SEPARATED ? 4
                                                                         : 1;
  if (bands > colourChannels) {
    std::vector<uint16_t> extra(size_t(bands - colourChannels), uint16_t(EXTRASAMPLE_UNSPECIFIED));
    if (pixel.hasAlpha())
      extra.back() = (pixel.getColorSpace() & VXI_CS_PREMULTIPLIED_BIT) ? EXTRASAMPLE_ASSOCALPHA
                                                                        : EXTRASAMPLE_UNASSALPHA;
    if (!ok(TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(extra.size()), extra.data()))) return tagFailure();
  }
  if (const VXIMetadataDatabase* metadata = source.getMetadata()) {
    const std::pair<int32_t, ttag_t> blobs[] = {{kRecordPhotoshop, kTagPhotoshop},
                                                {kRecordIccProfile, kTagIccProfile}};
    for (const auto& [record, tag] : blobs) {
      const VXIMetadataRecord* r = nullptr;
      if (metadata->getByTag(record, r) != VX_OK || r == nullptr) continue;
      uint32_t count = 0;
      const void* data = r->getVectorData(count);
      if (!r->isVector() || data == nullptr) return VX_ERR_TIFFW_RESOURCE;
      const uint32_t bytes = r->getDataSize();
      if (!ok(TIFFSetField(t, tag, bytes, data))) return tagFailure();
    }
  }
  if (m_scale.size() == bands && m_offset.size() == bands && bands > 0) {
    static const TIFFFieldInfo kMetadataField[] = {
        {kTagGdalMetadata, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GDALMetadata")}};
    if (TIFFMergeFieldInfo(t, kMetadataField, 1) != 0) return tagFailure();
    if (!ok(TIFFSetField(t, kTagGdalMetadata, gdalScalingText(m_scale, m_offset).c_str())))
      return tagFailure();
  }
  if (!source.hasDefaultDynamicRange() && source.getMinDynamicRange() && source.getMaxDynamicRange()) {
    const VXIPixel& lo = *source.getMinDynamicRange();
    const VXIPixel& hi = *source.getMaxDynamicRange();
    double mn = lo.getSample(0)->getValueAsDouble();
    double mx = hi.getSample(0)->getValueAsDouble();
    for (uint16_t b = 1; b < lo.getNumBands() && b < hi.getNumBands(); ++b) {
      mn = std::min(mn, lo.getSample(b)->getValueAsDouble());
      mx = std::max(mx, hi.getSample(b)->getValueAsDouble());
    }
    if (type == VXI_DT_UINT8 || type == VXI_DT_UINT16) {
      // Min/MaxSampleValue are 16-bit: only unsigned types of up to 16 bits
      // fit them.
      if (!ok(TIFFSetField(t, TIFFTAG_MINSAMPLEVALUE, uint16_t(mn))) ||
          !ok(TIFFSetField(t, TIFFTAG_MAXSAMPLEVALUE, uint16_t(mx))))
        return tagFailure();
    } else {
      // libtiff writes SMin/SMaxSampleValue in the sample format and width.
      if (!ok(TIFFSetField(t, TIFFTAG_SMINSAMPLEVALUE, mn)) ||
          !ok(TIFFSetField(t, TIFFTAG_SMAXSAMPLEVALUE, mx)))
        return tagFailure();
    }
  }
  return VX_OK;
}

VXStatus TIFFImageWriter::writeGeoTags(const VXIScene& scene) {
  const VXIImageStage& source = *getImage();
  VXIMetadataDatabase copy =
      source.getMetadata() ? VXIMetadataDatabase(*source.getMetadata()) : VXIMetadataDatabase();
  VXStatus status;
  if (const VXIGeoCoord* geo = source.getGeoCoord()) {
    const VXIGeoCoord atScene = geo->getGeoCoordAtScene(scene);
    if ((status = writeGeoCoordToMetadata(atScene, &copy)) != VX_OK) return status;
    if (atScene.getWKT() != nullptr && *atScene.getWKT() != '\0' &&
        !keysGiveTheSystem(copy, atScene.getWKT())) {
      // Keys made from the WKT replace the source's whole set: keys of both
      // would describe neither system.
      if ((status = removeGeoTiffKeyRecords(&copy)) != VX_OK ||
          (status = wktToGeoTiffMetadata(atScene.getWKT(), &copy)) != VX_OK)
        return status;
    }
  }
  // Pixel-is-area, whatever the source said: the tie point below is the
  // corner of the first pixel.
  VXIMetadataWriter writer(&copy);
  if ((status = writer.putUint16ByName(kRasterTypeRecord, kRasterPixelIsArea)) != VX_OK) return status;
  VXTiffTagDirectory tags;
  if ((status = metadataToGeoTiffTags(&copy, &tags)) != VX_OK) return status;
  // A raster-type key alone names no coordinate system, yet a reader that
  // finds a key directory reads one into it (an unnamed local system): a
  // source without a system gets no keys, which leaves the type at its
  // default, pixel-is-area.
  const bool noSystem = onlyRasterTypeKey(tags);
  for (ttag_t tag : kGeoTags) {
    if (noSystem && (tag == kGeoKeyDirectory || tag == kGeoDoubleParams || tag == kGeoAsciiParams)) continue;
    const VXTiffTag* entry = tags.find(uint16_t(tag));
    if (entry == nullptr || entry->getValues() == nullptr) continue;
    int r;
    if (tag == kGeoAsciiParams)
      r = TIFFSetField(m_tif, tag, static_cast<const char*>(entry->getValues()));
    else
      r = TIFFSetField(m_tif, tag, int(entry->getCount()), entry->getValues());
    if (!r || m_client->hasPending()) return tagFailure();
  }
  if (const VXIPixel* noData = source.getNoDataPixel()) {
    static const TIFFFieldInfo kNoDataField[] = {
        {kTagGdalNoData, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GDALNoDataValue")}};
    if (TIFFMergeFieldInfo(m_tif, kNoDataField, 1) != 0) return tagFailure();
    char text[64];
    std::snprintf(text, sizeof text, "%.18g", noData->getSample(0)->getValueAsDouble());
    if (!TIFFSetField(m_tif, kTagGdalNoData, text) || m_client->hasPending()) return tagFailure();
  }
  return VX_OK;
}

VXStatus TIFFImageWriter::writeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) {
  if (m_tif == nullptr) return VX_ERR_NOT_INITIALIZED;
  const VXIPixel& pixel = buffer.getPixelProps();
  const int rows = std::max(buffer.getNumRows(), 0);
  // One band is already one interleaved row per buffer row (8-byte samples
  // still go through the export, which refuses them).
  if (pixel.getNumBands() == 1 && pixel.getSample(0)->getBytesPerSample() != 8)
    return writeScanlines(static_cast<unsigned char*>(buffer.getBandData(0)), buffer.getRowBytes(0), rows);
  const uint64_t rowBytes = uint64_t(pixel.getMaxBytesPerSample()) * pixel.getNumBands() *
                            uint64_t(std::max(buffer.getNumCols(), 0));
  const uint64_t total = rowBytes * uint64_t(rows);
  if (total > UINT32_MAX || !m_rowBuffer->resize(uint32_t(total))) return VX_ERR_WRITER_ROW_BUFFER;
  void* out = m_rowBuffer->data();
  const VXStatus status = interleaveRows(buffer, out);
  if (status != VX_OK) return status;
  return writeScanlines(static_cast<unsigned char*>(out), size_t(rowBytes), rows);
}

VXStatus TIFFImageWriter::writeScanlines(unsigned char* first, size_t rowBytes, int rows) {
  for (int r = 0; r < rows; ++r) {
    const int result = TIFFWriteScanline(m_tif, first + size_t(r) * rowBytes, m_nextRow, 0);
    ++m_nextRow;
    if (m_client->hasPending()) return m_client->takePending();
    if (result < 0 || m_client->ioFailed()) {
      (void)closeHandle();  // the scanline failure is what is reported
      return VX_ERR_TIFFW_SCANLINE;
    }
  }
  return VX_OK;
}

VXStatus TIFFImageWriter::closeHandle() {
  if (m_tif == nullptr) return VX_OK;
  VXStatus status = VX_OK;
  // The directory goes out here: a full disk shows now, not at success.
  if (TIFFFlush(m_tif) != 1) status = m_client->hasPending() ? m_client->takePending() : VX_ERR_TIFFW_WRITE;
  XTIFFClose(m_tif);
  m_tif = nullptr;
  const VXStatus pending = m_client->takePending();
  const VXStatus closed = m_client->takeCloseStatus();
  // A failed close is a flush that lost the last bytes.
  if (status == VX_OK) status = pending != VX_OK ? pending : closed != VX_OK ? VX_ERR_TIFFW_WRITE : VX_OK;
  // libtiff may close "successfully" over a failed seek or write.
  if (status == VX_OK && m_client->ioFailed()) status = VX_ERR_TIFFW_WRITE;
  return status;
}

VXStatus TIFFImageWriter::writeEnd() {
  const VXStatus status = closeHandle();
  m_client.reset();
  if (status != VX_OK) {
    (void)abort();  // the file is incomplete: it goes
    return status;
  }
  return VXIGeoFileImageWriter::writeEnd();
}

VXStatus TIFFImageWriter::abort() {
  if (m_tif != nullptr) {
    (void)closeHandle();  // the write failed already; the file goes next
    m_client.reset();
  }
  return VXIGeoFileImageWriter::abort();
}

}  // namespace Vantrel
