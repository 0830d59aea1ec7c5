#include "sources/formats/TIFFXImageReader.h"

#include <tiffio.h>
#include <xtiffio.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/base/VXFileSystem.h"
#include "foundation/base/VXIOStreamInf.h"
#include "foundation/base/VXIOStreamUtils.h"
#include "foundation/base/VXUtilException.h"
#include "foundation/geo/VXGeoTiffKeys.h"
#include "foundation/geo/VXIMetadataWriter.h"
#include "foundation/geo/VXTiffTagDirectory.h"
#include "foundation/model/VXIGeoCoord.h"
#include "foundation/model/VXIImageUtils.h"
#include "foundation/model/VXIMetadataAccessor.h"
#include "foundation/model/VXIMetadataDatabase.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIPixelLookupTable.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"

namespace Vantrel {

namespace {

constexpr uint16_t kTagMinSample = 280;
constexpr uint16_t kTagMaxSample = 281;
constexpr uint16_t kTagSMinSample = 340;
constexpr uint16_t kTagSMaxSample = 341;
constexpr uint16_t kTagGdalNoData = 42113;
// GDAL's own metadata as XML text: its items name each band's scale and
// offset.
constexpr uint16_t kTagGdalMetadata = 42112;
// The most of that text looked at.
constexpr uint64_t kMaxGdalMetadataBytes = uint64_t{1} << 20;
constexpr uint16_t kTagModelPixelScale = 33550;
constexpr uint16_t kTagModelTiepoint = 33922;
// I, J, K, X, Y, Z of one tie point.
constexpr uint64_t kTiepointValues = 6;
// The rational polynomial coefficients GDAL writes (RPCCoefficientTag).
constexpr uint16_t kTagRpcCoefficients = 50844;
constexpr int32_t kRecordIccProfile = 500;
constexpr int32_t kRecordPhotoshop = 501;
constexpr uint16_t kMaxPaletteBits = 16;
constexpr const char* kCompressionRecord = "IMAGE::INPUT_COMPRESSION_FORMAT";

const char* compressionName(uint32_t c) {
  switch (c) {
    case 2:
      return "Run-length encoding";
    case 3:
      return "CCITT group 3 fax";
    case 4:
      return "CCITT group 4 fax";
    case 5:
      return "Limpel-Ziv-Welsh (LZW)";
    case 6:
      return "Old JPEG";
    case 7:
      return "Standard JPEG";
    case 32766:
      return "NeXT run-length";
    case 32771:
      return "CCITT run-length encoding";
    case 32773:
      return "Pack-bits encoding";
    case 32809:
      return "ThunderScan";
    case 32908:
      return "Pixar image format";
    case 32909:
      return "Pixer image format";
    case 32946:
      return "Deflate method (for PNG)";
    case 32947:
      return "Desktop Color Separation";
    case 34661:
      return "Standard JBIG";
    default:
      return "Unknown";
  }
}

// Opens the stream for the duration of a scope and closes it after.
class StreamOpen {
 public:
  explicit StreamOpen(VXIOStreamInf& s) : m_stream(s) {}
  VXStatus open() {
    const VXStatus st = m_stream.open();
    m_opened = st == VX_OK;
    return st;
  }
  VXStatus close() {
    if (!m_opened) return VX_OK;
    m_opened = false;
    return m_stream.close();
  }
  ~StreamOpen() {
    if (m_opened) (void)m_stream.close();  // an error path already has its status
  }

 private:
  VXIOStreamInf& m_stream;
  bool m_opened = false;
};

// count values of a chunk row of bits-per-sample 1, 4 or 12 into bytes
// (1, 4) or 16-bit words (12). A set bit becomes 0xFF, the full byte
// range, except for colour-map indices, which must stay 1 to find entry 1.
// Signed 4- and 12-bit values are two's complement in their own width and
// are widened with their sign, so that -1 stays -1 and not 15 or 4095.
VXStatus unpackRow(const uint8_t* src, uint8_t* dst, uint64_t count, uint16_t bits, bool indices,
                   bool isSigned) {
  const uint8_t set = indices ? 0x01 : 0xFF;
  switch (bits) {
    case 1:
      for (uint64_t i = 0; i < count; ++i) dst[i] = (src[i >> 3] & (0x80u >> (i & 7))) ? set : 0x00;
      return VX_OK;
    case 4: {
      const uint8_t sign = isSigned ? 0xF0 : 0x00;
      for (uint64_t i = 0; i < count; ++i) {
        const uint8_t v = (i & 1) ? (src[i >> 1] & 0x0F) : (src[i >> 1] >> 4);
        dst[i] = (v & 0x08) ? uint8_t(v | sign) : v;
      }
      return VX_OK;
    }
    case 12: {
      const uint16_t sign = isSigned ? 0xF000 : 0x0000;
      auto widen = [sign](uint16_t v) { return (v & 0x0800) ? uint16_t(v | sign) : v; };
      auto* out = reinterpret_cast<uint16_t*>(dst);
      for (uint64_t i = 0; i < count; i += 2) {
        const uint8_t* p = src + (i / 2) * 3;
        out[i] = widen(uint16_t((p[0] << 4) | (p[1] >> 4)));
        if (i + 1 < count) out[i + 1] = widen(uint16_t(((p[1] & 0x0F) << 8) | p[2]));
      }
      return VX_OK;
    }
    default:
      return VX_ERR_TIFF_SAMPLE_FORMAT;
  }
}

// n samples of bytes bytes, one every stride bytes of src, packed into dst.
// Typed per width: a call of memcpy per sample costs more than the copy.
template <class T>
void gatherTyped(uint8_t* dst, const uint8_t* src, int64_t n, uint32_t stride) {
  for (int64_t i = 0; i < n; ++i) std::memcpy(dst + i * int64_t(sizeof(T)), src + i * stride, sizeof(T));
}

void gatherSamples(uint8_t* dst, const uint8_t* src, int64_t n, uint32_t bytes, uint32_t stride) {
  switch (bytes) {
    case 1:
      for (int64_t i = 0; i < n; ++i) dst[i] = src[i * stride];
      break;
    case 2:
      gatherTyped<uint16_t>(dst, src, n, stride);
      break;
    case 4:
      gatherTyped<uint32_t>(dst, src, n, stride);
      break;
    default:
      gatherTyped<uint64_t>(dst, src, n, stride);
      break;
  }
}

// The value of attribute name in the text of an XML element's start tag,
// empty when it has none.
std::string attributeOf(const std::string& tag, const char* name) {
  const std::string key = std::string(name) + "=\"";
  for (size_t at = tag.find(key); at != std::string::npos; at = tag.find(key, at + 1)) {
    if (at > 0 && !std::isspace(static_cast<unsigned char>(tag[at - 1]))) continue;
    const size_t begin = at + key.size(), end = tag.find('"', begin);
    return end == std::string::npos ? std::string() : tag.substr(begin, end - begin);
  }
  return {};
}

// Each band's scale and offset among the items of GDAL's metadata text
// (<Item name="SCALE" sample="0" role="scale">0.0001</Item>): bands values
// each, 1 and 0 where an item is missing. False when there is none.
bool scalingFromGdalMetadata(const std::string& xml, uint16_t bands, std::vector<double>& scale,
                             std::vector<double>& offset) {
  scale.assign(bands, 1.0);
  offset.assign(bands, 0.0);
  bool any = false;
  for (size_t at = xml.find("<Item"); at != std::string::npos; at = xml.find("<Item", at + 1)) {
    const size_t close = xml.find('>', at);
    const size_t end = close == std::string::npos ? close : xml.find("</Item>", close);
    if (end == std::string::npos) break;
    const std::string tag = xml.substr(at, close - at);
    std::string role = attributeOf(tag, "role");
    if (role.empty()) role = attributeOf(tag, "name");
    for (char& c : role) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (role != "scale" && role != "offset") continue;
    const std::string sample = attributeOf(tag, "sample");
    unsigned band = 0;
    double value = 0;
    const char* text = xml.data() + close + 1;
    const auto parsedBand = std::from_chars(sample.data(), sample.data() + sample.size(), band);
    const auto parsedValue = std::from_chars(text, xml.data() + end, value);
    // A value read whole (locale-free, as GDAL writes it), for a band the
    // image has.
    if (parsedBand.ec != std::errc() || parsedBand.ptr != sample.data() + sample.size() || band >= bands ||
        parsedValue.ec != std::errc() || parsedValue.ptr != xml.data() + end || !std::isfinite(value))
      continue;
    (role == "scale" ? scale : offset)[band] = value;
    any = true;
  }
  return any;
}

}  // namespace

TIFFXImageReader* TIFFXImageReader::create() { return new (std::nothrow) TIFFXImageReader(true); }

TIFFImageReader* TIFFImageReader::create() { return new (std::nothrow) TIFFImageReader(); }

TIFFXImageReader::TIFFXImageReader(bool readGeoKeys) : VXIGeoImageReader(true), m_readGeoKeys(readGeoKeys) {}

TIFFXImageReader::~TIFFXImageReader() {
  if (m_tif != nullptr) XTIFFClose(m_tif);
  if (m_stream && m_stream->isOpen()) (void)m_stream->close();  // reading only: nothing to lose
}

VXStatus TIFFXImageReader::initialize(const VXFilePath& path, bool useWorldFile) {
  return statusOfCall([&]() -> VXStatus {
    m_path = path;
    m_hasPath = true;
    m_name = path.text() != nullptr ? path.text() : "";
    std::unique_ptr<VXIOFileStream> file(new VXIOFileStream());
    if (file->init(path, "rb") != VX_OK) return VX_ERR_RASTER_OPEN;
    m_stream = std::move(file);
    return initializeUnguarded(useWorldFile);
  });
}

VXStatus TIFFXImageReader::initializeStream(std::unique_ptr<VXIOStreamInf> stream, const char* name,
                                            bool useWorldFile) {
  if (!stream) return VX_ERR_NULL_ARG;
  return statusOfCall([&]() -> VXStatus {
    m_name = name != nullptr ? name : (stream->idText() != nullptr ? stream->idText() : "");
    m_stream = std::move(stream);
    return initializeUnguarded(useWorldFile);
  });
}

VXStatus TIFFXImageReader::initializeUnguarded(bool useWorldFile) {
  VXStatus status = init(useWorldFile);
  if (status != VX_OK) return status;
  if (m_tif != nullptr) return VX_ERR_NOT_IN_MODE;  // initialised once
  VXTiffTagDirectory tags;
  int64_t fileBytes = 0;
  {
    StreamOpen scope(*m_stream);
    if (m_stream->isOpen()) (void)m_stream->close();  // start from the beginning
    if (scope.open() != VX_OK) return VX_ERR_RASTER_OPEN;
    m_client.reset(new TiffStreamClient(m_stream.get(), VX_ERR_TIFF_SHORT_DATA, true));
    m_tif = m_client->open(m_name.c_str(), "rm", kMaxChunkBytes);
    if (m_tif == nullptr) {
      const VXStatus pending = m_client->takePending();
      return pending != VX_OK ? pending : VX_ERR_TIFF_SHORT_DATA;
    }
    if (m_client->hasPending()) return m_client->takePending();
    if ((status = m_stream->seek(0, VX_SEEK_BEGIN)) != VX_OK) return m_stream->lastError();
    // The directory is read again on our side for the tags libtiff does not
    // hand out the way the model wants them (no-data, S/Min/Max, geo keys).
    if ((status = tags.readFromStream(m_stream.get())) != VX_OK) return VX_ERR_TIFF_SHORT_DATA;
    fileBytes = streamSize(m_stream.get());
    m_fileBytes = fileBytes;
    if ((status = findInternalMask()) != VX_OK) return status;
    if ((status = scope.close()) != VX_OK) return status;
  }
  VXIMetadataWriter metadata(getOwnMetadata());
  if ((status = metadata.putInputName(m_name.c_str())) != VX_OK) return status;
  if (!TIFFGetField(m_tif, TIFFTAG_IMAGEWIDTH, &m_width) ||
      !TIFFGetField(m_tif, TIFFTAG_IMAGELENGTH, &m_height) || m_width == 0 || m_height == 0)
    return VX_ERR_TIFF_MISSING_FIELD;
  if ((status = setDimensions(m_width, m_height)) != VX_OK) return status;
  if ((status = setDefaultGeoCoord(*this)) != VX_OK) return status;
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(m_tif, TIFFTAG_COMPRESSION, &compression);
  m_compression = compression;

  if ((status = describePixel(tags)) != VX_OK) return status;
  if ((status = describeLayout()) != VX_OK) return status;
  if ((status = readDynamicRange(tags)) != VX_OK) return status;
  if ((status = readMetadataAndGeo(tags)) != VX_OK) return status;
  if ((status = metadata.putInputFileSize(double(std::max<int64_t>(fileBytes, 0)))) != VX_OK) return status;
  setIsSelective(m_compression == COMPRESSION_NONE && m_height != m_chunkHeight);
  if (m_mask == Mask::None && m_hasPath && m_path.text() != nullptr &&
      pathExists(VXFilePath((std::string(m_path.text()) + ".msk").c_str(), VX_TEXT_UTF8)))
    m_mask = Mask::Beside;
  return VX_OK;
}

VXStatus TIFFXImageReader::findInternalMask() {
  bool found = false;
  for (int n = 0; n < kMaxMaskDirectories && !found && TIFFReadDirectory(m_tif); ++n) {
    uint32_t type = 0;
    found = TIFFGetField(m_tif, TIFFTAG_SUBFILETYPE, &type) && (type & FILETYPE_MASK) != 0;
  }
  // What libtiff said of the later directories does not concern the image:
  // a damaged one only ends the search.
  (void)m_client->takePending();
  (void)m_client->takeDamageWarning();
  if (TIFFCurrentDirectory(m_tif) != 0 && !TIFFSetDirectory(m_tif, 0)) {
    const VXStatus pending = m_client->takePending();
    return pending != VX_OK ? pending : VX_ERR_TIFF_SHORT_DATA;
  }
  if (m_client->hasPending()) return m_client->takePending();
  m_mask = found ? Mask::Internal : Mask::None;
  return VX_OK;
}

VXStatus TIFFXImageReader::describePixel(VXTiffTagDirectory& tags) {
  uint16_t bits = 1, format = SAMPLEFORMAT_UINT, spp = 1;
  TIFFGetFieldDefaulted(m_tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(m_tif, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(m_tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  if (spp == 0 || bits == 0) return VX_ERR_TIFF_LAYOUT;
  m_bitsPerSample = bits;
  m_samplesPerPixel = spp;
  VXIDataType type = VXI_DT_INVALID;
  switch (format) {
    case SAMPLEFORMAT_UINT:
      type = bits <= 8    ? VXI_DT_UINT8
             : bits <= 16 ? VXI_DT_UINT16
             : bits <= 32 ? VXI_DT_UINT32
                          : VXI_DT_INVALID;
      break;
    case SAMPLEFORMAT_INT:
      type = bits <= 8    ? VXI_DT_SINT8
             : bits <= 16 ? VXI_DT_SINT16
             : bits <= 32 ? VXI_DT_SINT32
                          : VXI_DT_INVALID;
      break;
    case SAMPLEFORMAT_IEEEFP:
      type = bits <= 32 ? VXI_DT_FLOAT32 : bits <= 64 ? VXI_DT_FLOAT64 : VXI_DT_INVALID;
      break;
    default:
      return VX_ERR_TIFF_SAMPLE_FORMAT;
  }
  if (type == VXI_DT_INVALID) return VX_ERR_TIFF_BITS_PER_SAMPLE;
  m_bytesPerSample = (bits + 7u) / 8u;
  // Unpacking makes 1 and 4 bits one byte, 12 bits two; other widths must
  // be whole bytes of the type's size.
  if (bits % 8 != 0 && bits != 1 && bits != 4 && bits != 12) return VX_ERR_TIFF_SAMPLE_FORMAT;
  if (bits == 12) m_bytesPerSample = 2;

  VXIColorSpace alpha = 0;
  uint16_t extraCount = 0;
  uint16_t* extra = nullptr;
  // Opacity only where the file marks it so, the last of the extra samples
  // (as writers put it); an "unspecified" extra sample is data.
  if (TIFFGetField(m_tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount >= 1 && extra != nullptr) {
    if (extra[extraCount - 1] == EXTRASAMPLE_ASSOCALPHA) alpha = VXI_CS_PREMULTIPLIED;
    if (extra[extraCount - 1] == EXTRASAMPLE_UNASSALPHA) alpha = VXI_CS_ALPHA;
  }
  const uint16_t alphaBands = alpha ? 1 : 0;
  // Extra samples follow the colour samples: the one opacity sample is last.
  m_alphaSample = alpha ? int(spp) - 1 : -1;
  uint16_t photometric = PHOTOMETRIC_MINISWHITE;
  if (!TIFFGetField(m_tif, TIFFTAG_PHOTOMETRIC, &photometric)) photometric = PHOTOMETRIC_MINISWHITE;
  m_photometric = photometric;
  // The type of the samples as unpacked, before a map turns them into bytes.
  const VXIDataType sampleType = type;
  VXIColorSpace cs = VXI_CS_NONE;
  uint16_t bands = spp;
  std::unique_ptr<VXIPixelLookupTable> table;
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
      cs = spp == 1 + alphaBands ? VXI_CS_GRAY : VXI_CS_MULTISPECTRAL;
      break;
    case PHOTOMETRIC_RGB:
      cs = spp == 3 + alphaBands ? VXI_CS_RGB : VXI_CS_MULTISPECTRAL;
      break;
    case PHOTOMETRIC_SEPARATED: {
      uint16_t inkset = INKSET_CMYK;
      TIFFGetFieldDefaulted(m_tif, TIFFTAG_INKSET, &inkset);
      cs = inkset == INKSET_CMYK ? VXI_CS_CMYK : VXI_CS_MULTISPECTRAL;
      break;
    }
    case PHOTOMETRIC_YCBCR:
      if (spp != 3) return VX_ERR_TIFF_LAYOUT;
      if (m_compression == COMPRESSION_JPEG) {
        if (!TIFFSetField(m_tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB)) return VX_ERR_TIFF_LAYOUT;
      } else {
        // Other codecs hand out the samples as stored (subsampled chroma in
        // blocks): libtiff's RGBA reading converts them, with the file's
        // coefficients and reference black and white, as tiff2rgba and GDAL
        // read them.
        char why[1024] = {};
        if (bits != 8 || format != SAMPLEFORMAT_UINT || !TIFFRGBAImageOK(m_tif, why))
          return VX_ERR_TIFF_LAYOUT;
        m_ycbcrToRgb = true;
      }
      cs = VXI_CS_RGB;
      break;
    case PHOTOMETRIC_PALETTE: {
      // Indices wider than 16 bits would ask for a colour map of billions
      // of entries.
      if (bits > kMaxPaletteBits || format != SAMPLEFORMAT_UINT || spp != 1 + alphaBands)
        return VX_ERR_TIFF_LAYOUT;
      uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
      if (!TIFFGetField(m_tif, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue)
        return VX_ERR_TIFF_MISSING_FIELD;
      const uint32_t n = 1u << bits;
      bool gray = true;
      // The identity ramp of the index width (entry i is i, in bytes for
      // indices of up to 8 bits, else in 16-bit words) changes no sample:
      // the indices are the gray levels. Any other map, gray or not, is
      // applied here: nothing downstream applies a lookup table.
      bool identity = true;
      m_paletteTable.assign(size_t(n) * 3, 0);
      for (uint32_t i = 0; i < n; ++i) {
        m_paletteTable[i] = uint8_t(red[i] >> 8);
        m_paletteTable[n + i] = uint8_t(green[i] >> 8);
        m_paletteTable[2 * n + i] = uint8_t(blue[i] >> 8);
        if (red[i] != green[i] || red[i] != blue[i]) gray = false;
        if ((bits <= 8 ? uint32_t(red[i] >> 8) : uint32_t(red[i])) != i) identity = false;
      }
      table =
          std::make_unique<VXIPixelLookupTable>(VXIPixel(VXI_CS_RGB, 3, VXI_DT_UINT8, nullptr), int32_t(n));
      table->setTableFromBandSeparate(m_paletteTable.data());
      if (gray && identity) {
        cs = VXI_CS_GRAY;
        bands = 1 + alphaBands;
      } else {
        // Map entries are delivered as bytes; an alpha sample beside
        // wide indices would mix types.
        if (alphaBands && type != VXI_DT_UINT8) return VX_ERR_TIFF_LAYOUT;
        m_palette = true;
        m_paletteBands = gray ? 1 : 3;
        cs = gray ? VXI_CS_GRAY : VXI_CS_RGB;
        bands = m_paletteBands + alphaBands;
        type = VXI_DT_UINT8;
      }
      break;
    }
    default:
      return VX_ERR_TIFF_LAYOUT;
  }
  m_signedSamples = format == SAMPLEFORMAT_INT;
  VXIPixel pixel(cs | alpha, bands, type, nullptr);
  // The precision tells the bits that the delivered samples use, and with it
  // the image's range when the file declares none: 1-bit samples are
  // delivered as bytes 0x00 and 0xFF, a colour map gives bytes, and the
  // indices of a gray map come as read in a byte or more.
  int32_t precision = bits;
  if (bits == 1 || m_palette)
    precision = 8;
  else if (photometric == PHOTOMETRIC_PALETTE)
    precision = std::max<int32_t>(bits, 8);
  for (uint16_t b = 0; b < bands; ++b) pixel.getSample(b)->setPrecision(precision);
  VXStatus status = setPixelProps(pixel);
  if (status != VX_OK) return status;
  if (table && (status = setPixelLookupTable(table.get())) != VX_OK) return status;

  double noDataValue = 0.0;
  if (const VXTiffTag* noData = tags.find(kTagGdalNoData)) {
    noDataValue = noData->valueAsDouble(0);
    if (noData->getType() == VX_TIFF_ASCII && noData->getValues() != nullptr && noData->getCount() > 0) {
      // The text is NUL-terminated by the directory reader only when the
      // file says so; copy it bounded.
      std::string text(static_cast<const char*>(noData->getValues()),
                       size_t(std::min<uint64_t>(noData->getCount(), 256)));
      noDataValue = std::strtod(text.c_str(), nullptr);
    }
    // Kept only where the samples hold it; else a note says so.
    if ((status = adoptNoDataValues(std::vector<double>(pixel.getNumBands(), noDataValue))) != VX_OK)
      return status;
  }
  // A block without data holds the no-data value as the file's samples
  // would (an index where there is a map), converted as the no-data pixel
  // is; 1-bit samples are unpacked to 0x00 and 0xFF, so any other value is
  // a set bit. A value the samples cannot hold fills as GDAL fills it:
  // held to the samples' range and rounded, NaN as 0.
  VXIPixel fill(VXI_CS_GRAY, 1, sampleType, nullptr);
  if (!VXIImageUtils::sampleHolds(sampleType, noDataValue)) {
    VXIPixel lo(fill), hi(fill);
    lo.setSamplesToMin();
    hi.setSamplesToMax();
    noDataValue = std::isnan(noDataValue)
                      ? 0.0
                      : std::clamp(std::nearbyint(noDataValue), lo.getSample(0)->getValueAsDouble(),
                                   hi.getSample(0)->getValueAsDouble());
  }
  fill.getSample(0)->setValueFromDouble(noDataValue);
  if (bits == 1 && !m_palette) fill.getSample(0)->setValueUint8(noDataValue != 0.0 ? 0xFF : 0x00);
  const auto* value = static_cast<const uint8_t*>(fill.getSample(0)->getValueAddr());
  m_sparseSample.assign(value, value + m_bytesPerSample);
  return VX_OK;
}

VXStatus TIFFXImageReader::describeLayout() {
  uint16_t planar = PLANARCONFIG_CONTIG;
  TIFFGetFieldDefaulted(m_tif, TIFFTAG_PLANARCONFIG, &planar);
  if (planar != PLANARCONFIG_CONTIG && planar != PLANARCONFIG_SEPARATE) return VX_ERR_TIFF_PLANAR_CONFIG;
  m_chunky = m_samplesPerPixel > 1 && planar == PLANARCONFIG_CONTIG;
  m_tiled = TIFFIsTiled(m_tif) != 0;
  if (m_tiled) {
    if (!TIFFGetField(m_tif, TIFFTAG_TILEWIDTH, &m_chunkWidth) ||
        !TIFFGetField(m_tif, TIFFTAG_TILELENGTH, &m_chunkHeight))
      return VX_ERR_TIFF_MISSING_FIELD;
  } else {
    uint32_t rowsPerStrip = m_height;
    TIFFGetFieldDefaulted(m_tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    m_chunkWidth = m_width;
    m_chunkHeight = std::min(rowsPerStrip, m_height);
  }
  if (m_chunkWidth == 0 || m_chunkHeight == 0) return VX_ERR_TIFF_MISSING_FIELD;
  m_chunksAcross = uint32_t((uint64_t(m_width) + m_chunkWidth - 1) / m_chunkWidth);
  m_chunksDown = uint32_t((uint64_t(m_height) + m_chunkHeight - 1) / m_chunkHeight);
  const uint64_t samplesPerPixel = m_chunky ? m_samplesPerPixel : 1;
  m_packedRowBytes = (uint64_t(m_chunkWidth) * samplesPerPixel * m_bitsPerSample + 7) / 8;
  m_unpackedRowBytes = uint64_t(m_chunkWidth) * samplesPerPixel * m_bytesPerSample;
  // 64-bit sizes, capped before anything is allocated.
  if (m_unpackedRowBytes * m_chunkHeight > kMaxChunkBytes ||
      m_packedRowBytes * m_chunkHeight > kMaxChunkBytes ||
      (m_ycbcrToRgb && uint64_t(m_chunkWidth) * m_chunkHeight * sizeof(uint32_t) > kMaxChunkBytes))
    return VX_ERR_TIFF_SHORT_DATA;
  const int stripRows = int(std::min<uint32_t>(m_chunkHeight, 1u << 30));
  return setStripHeight(stripRows);
}

VXStatus TIFFXImageReader::readDynamicRange(VXTiffTagDirectory& tags) {
  const VXTiffTag* lo = tags.find(kTagSMinSample);
  if (lo == nullptr) lo = tags.find(kTagMinSample);
  const VXTiffTag* hi = tags.find(kTagSMaxSample);
  if (hi == nullptr) hi = tags.find(kTagMaxSample);
  const VXIPixel& pixel = *getPixelProps();
  const uint16_t bands = pixel.getNumBands();
  if (lo == nullptr || hi == nullptr || lo->getCount() != bands || hi->getCount() != bands) return VX_OK;
  VXIPixel mn(pixel), mx(pixel);
  bool differs = false;
  for (uint16_t b = 0; b < bands; ++b) {
    const double a = lo->valueAsDouble(b), z = hi->valueAsDouble(b);
    if (std::isnan(a) || std::isnan(z)) return VX_OK;
    mn.getSample(b)->setValueFromDouble(a);
    mx.getSample(b)->setValueFromDouble(z);
    if (a != z) differs = true;
  }
  return differs ? setDynamicRange(mn, mx) : VX_OK;
}

VXStatus TIFFXImageReader::readMetadataAndGeo(VXTiffTagDirectory& tags) {
  VXStatus status;
  VXIMetadataWriter metadata(getOwnMetadata());
  float xres = 0, yres = 0;
  const bool hasX = TIFFGetField(m_tif, TIFFTAG_XRESOLUTION, &xres) != 0;
  const bool hasY = TIFFGetField(m_tif, TIFFTAG_YRESOLUTION, &yres) != 0;
  if (!hasX) xres = 0;
  if (!hasY) yres = 0;
  if (xres != 0 || yres != 0) {
    if (xres == 0) xres = 1;
    if (yres == 0) yres = 1;
    // Formed in single precision, as the tags are.
    const float y = float(m_height - 1) / yres;
    VXIGeoCoord geo(0.0, double(y), 1.0 / double(xres), -1.0 / double(yres), 0.0, 0.0, nullptr);
    if ((status = VXIOverrideGeoCoordData::setGeoCoord(geo)) != VX_OK) return status;
  }
  if (m_compression != COMPRESSION_NONE &&
      (status = metadata.putStringByName(kCompressionRecord, compressionName(m_compression))) != VX_OK)
    return status;
  const std::pair<ttag_t, int32_t> blobs[] = {{TIFFTAG_PHOTOSHOP, kRecordPhotoshop},
                                              {TIFFTAG_ICCPROFILE, kRecordIccProfile}};
  for (const auto& [tag, record] : blobs) {
    uint32_t count = 0;
    void* data = nullptr;
    if (TIFFGetField(m_tif, tag, &count, &data) && count > 0 && data != nullptr &&
        (status = metadata.putUint8Vector(record, static_cast<const uint8_t*>(data), count)) != VX_OK)
      return status;
  }
  // A colour map's entries are delivered, not the indices a scale would
  // map.
  if (const VXTiffTag* gdal = tags.find(kTagGdalMetadata);
      !m_palette && gdal != nullptr && gdal->getType() == VX_TIFF_ASCII && gdal->getValues() != nullptr) {
    const std::string xml(static_cast<const char*>(gdal->getValues()),
                          size_t(std::min<uint64_t>(gdal->getCount(), kMaxGdalMetadataBytes)));
    const uint16_t bands = getPixelProps()->getNumBands();
    std::vector<double> scale, offset;
    if (scalingFromGdalMetadata(xml.c_str(), bands, scale, offset) &&
        ((status = metadata.putFloat64VectorByName(VXIMetadataAccessor::kValueScaleRecord, scale.data(),
                                                   bands)) != VX_OK ||
         (status = metadata.putFloat64VectorByName(VXIMetadataAccessor::kValueOffsetRecord, offset.data(),
                                                   bands)) != VX_OK))
      return status;
  }
  bool fromKeys = false;
  uint32_t gcps = 0;
  if (m_readGeoKeys && (hasGeoTiffTags(&tags) || tags.find(kTagRpcCoefficients) != nullptr)) {
    VXIMetadataDatabase* md = getOwnMetadata();
    if ((status = geoTiffTagsToMetadata(&tags, md)) != VX_OK) return status;
    VXIGeoCoord geo;
    status = VXIMetadataAccessor(md).getGeoCoord(geo);
    if (status == VX_OK) {
      if ((status = VXIMetadataAccessor(md).removeGeoRecords()) != VX_OK) return status;
      if ((status = adoptGeoCoord(geo, "GeoTIFF keys")) != VX_OK) return status;
      fromKeys = geo.mapsArea();
    } else if (status == VX_SIG_TAG_NOT_FOUND) {
      if ((status = noteUnusedGeoTags(tags, gcps)) != VX_OK) return status;
    } else {
      return status;
    }
    // An RPC model is not used beside a map either: the image is placed by
    // the map alone.
    if ((status = setUnusedGeoreferencing(gcps, tags.find(kTagRpcCoefficients) != nullptr)) != VX_OK)
      return status;
  }
  bool fromWorld = false;
  if (m_hasPath && getUseWorldFile()) {
    for (const char* ext : {"tfw", "tifw"}) {
      const VXFilePath world = m_path.replaceExtension(ext);
      VXIGeoCoord geo = getGeoCoord() ? VXIGeoCoord(*getGeoCoord()) : VXIGeoCoord();
      bool found = false;
      if ((status = geo.readWorldFileFor(world, false, found)) != VX_OK) return status;
      if (found) {
        if ((status = adoptGeoCoord(geo, "world file")) != VX_OK) return status;
        fromWorld = geo.mapsArea();
        break;
      }
    }
  }
  return metadata.putInputFormat(fromWorld ? "TIFF w/ World File" : fromKeys ? "GeoTIFF" : "TIFF");
}

VXStatus TIFFXImageReader::noteUnusedGeoTags(const VXTiffTagDirectory& tags, uint32_t& gcps) {
  gcps = 0;
  const VXTiffTag* scale = tags.find(kTagModelPixelScale);
  const VXTiffTag* tie = tags.find(kTagModelTiepoint);
  const uint64_t tiepoints = tie != nullptr ? tie->getCount() / kTiepointValues : 0;
  if (scale != nullptr && scale->getCount() >= 2 && tiepoints == 1) {
    // A pixel scale with a step of 0: the map the file meant, which gives
    // the pixels no area (adoptGeoCoord says so and keeps none).
    const double sx = scale->valueAsDouble(0), sy = scale->valueAsDouble(1);
    return adoptGeoCoord(
        VXIGeoCoord(tie->valueAsDouble(3), tie->valueAsDouble(4), sx, -std::fabs(sy), 0, 0, nullptr),
        "GeoTIFF keys");
  }
  // Tie points without a pixel scale, or more than one: ground control
  // points, which place the image only through a fitted transform.
  gcps = uint32_t(std::min<uint64_t>(tiepoints, UINT32_MAX));
  return VX_OK;
}

VXStatus TIFFXImageReader::decodeBegin(const VXIPixel&, const VXIScene&) {
  return statusOfCall([&] {
    if (m_packedRowBytes != m_unpackedRowBytes) m_packed.resize(size_t(m_packedRowBytes * m_chunkHeight));
    m_unpacked.resize(size_t(m_unpackedRowBytes * m_chunkHeight));
    return VX_OK;
  });
}

VXStatus TIFFXImageReader::decodeEnd() {
  std::vector<uint8_t>().swap(m_packed);
  std::vector<uint8_t>().swap(m_unpacked);
  std::vector<uint32_t>().swap(m_rgba);
  return VX_OK;
}

bool TIFFXImageReader::isSparse(uint32_t index) const {
  // Old-style JPEG may find its data through JPEGInterchangeFormat rather
  // than the block's own offset and count: libtiff decides there.
  if (m_compression == COMPRESSION_OJPEG) return false;
  if (index >= (m_tiled ? TIFFNumberOfTiles(m_tif) : TIFFNumberOfStrips(m_tif))) return false;
  int failed = 0;
  const uint64_t offset = TIFFGetStrileOffsetWithErr(m_tif, index, &failed);
  if (failed) return false;
  const uint64_t count = TIFFGetStrileByteCountWithErr(m_tif, index, &failed);
  // A count array shorter than the blocks reads as zeros past its end.
  return !failed && (offset == 0 || count == 0);
}

void TIFFXImageReader::fillSparse(uint32_t rows) {
  const size_t bytes = size_t(uint64_t(rows) * m_unpackedRowBytes);
  const size_t width = m_sparseSample.size();
  if (std::all_of(m_sparseSample.begin(), m_sparseSample.end(), [](uint8_t b) { return b == 0; })) {
    std::memset(m_unpacked.data(), 0, bytes);
    return;
  }
  for (size_t at = 0; at + width <= bytes; at += width)
    std::memcpy(m_unpacked.data() + at, m_sparseSample.data(), width);
}

VXStatus TIFFXImageReader::readChunk(uint32_t index, uint32_t rows) {
  const uint64_t want = uint64_t(rows) * m_packedRowBytes;
  if (m_unpacked.size() < uint64_t(rows) * m_unpackedRowBytes) return VX_ERR_TIFF_SHORT_DATA;
  // A block the writer never filled (GDAL's SPARSE_OK) has no bytes to
  // decode: libtiff would read whatever lies at offset 0, or refuse a
  // compressed one. It is drawn as GDAL draws it.
  const bool sparse = isSparse(index);
  if (const VXStatus pending = m_client->takePending(); pending != VX_OK) return pending;
  if (sparse) {
    fillSparse(rows);
    return VX_OK;
  }
  if (m_ycbcrToRgb) return readChunkAsRgb(index, rows);
  // Whole-byte samples need no unpacking: they are decoded in place.
  const bool direct = m_packedRowBytes == m_unpackedRowBytes;
  if (!direct && want > m_packed.size()) return VX_ERR_TIFF_SHORT_DATA;
  uint8_t* target = direct ? m_unpacked.data() : m_packed.data();
  const tmsize_t got = m_tiled ? TIFFReadEncodedTile(m_tif, index, target, tmsize_t(want))
                               : TIFFReadEncodedStrip(m_tif, index, target, tmsize_t(want));
  const VXStatus pending = m_client->takePending();
  // A decoder that warns of damage has filled in samples and libtiff
  // counts the block as read: the filler is never delivered.
  const bool damaged = m_client->takeDamageWarning();
  // libtiff may fail without a message (a short file); that is still a
  // failure, never a strip of stale bytes.
  if (got != tmsize_t(want) || pending != VX_OK || damaged) return chunkFailure(index, pending);
  if (direct) return VX_OK;
  const uint64_t count = m_unpackedRowBytes / m_bytesPerSample;
  for (uint32_t r = 0; r < rows; ++r) {
    const VXStatus st =
        unpackRow(m_packed.data() + r * m_packedRowBytes, m_unpacked.data() + r * m_unpackedRowBytes, count,
                  m_bitsPerSample, m_palette, m_signedSamples);
    if (st != VX_OK) return st;
  }
  return VX_OK;
}

VXStatus TIFFXImageReader::readChunkAsRgb(uint32_t index, uint32_t rows) {
  const uint64_t pixels = uint64_t(m_chunkWidth) * m_chunkHeight;
  if (m_rgba.size() < pixels) m_rgba.resize(size_t(pixels));
  // libtiff puts the chunk's first row last: a strip's rows read bottom up
  // from its first row, a tile's from the tile's full height (an edge tile
  // padded below).
  int ok = 0;
  uint32_t bottom = rows;
  if (m_tiled) {
    ok = TIFFReadRGBATile(m_tif, (index % m_chunksAcross) * m_chunkWidth,
                          (index / m_chunksAcross) * m_chunkHeight, m_rgba.data());
    bottom = m_chunkHeight;
  } else {
    ok = TIFFReadRGBAStrip(m_tif, index * m_chunkHeight, m_rgba.data());
  }
  const VXStatus pending = m_client->takePending();
  const bool damaged = m_client->takeDamageWarning();
  if (!ok || pending != VX_OK || damaged) return chunkFailure(index, pending);
  const uint32_t width = m_chunkWidth;
  for (uint32_t r = 0; r < rows && r < bottom; ++r) {
    const uint32_t* from = m_rgba.data() + uint64_t(bottom - 1 - r) * width;
    uint8_t* to = m_unpacked.data() + uint64_t(r) * m_unpackedRowBytes;
    for (uint32_t c = 0; c < width; ++c) {
      to[3 * c] = uint8_t(TIFFGetR(from[c]));
      to[3 * c + 1] = uint8_t(TIFFGetG(from[c]));
      to[3 * c + 2] = uint8_t(TIFFGetB(from[c]));
    }
  }
  return VX_OK;
}

VXStatus TIFFXImageReader::chunkFailure(uint32_t index, VXStatus pending) {
  const VXStatus shortData = pending != VX_OK ? pending : VX_ERR_TIFF_SHORT_DATA;
  // Uncompressed rows can only be too few.
  if (m_compression == COMPRESSION_NONE || m_fileBytes < 0) return shortData;
  int failed = 0;
  const uint64_t offset = TIFFGetStrileOffsetWithErr(m_tif, index, &failed);
  const uint64_t count = failed ? 0 : TIFFGetStrileByteCountWithErr(m_tif, index, &failed);
  (void)m_client->takePending();  // a failed look-up's error: the block's own failure is what counts
  // The decoder ran out of bytes or libtiff could not read them all: the
  // block's bytes are not all in the file (or past what the reader reads
  // into memory at once).
  const uint64_t file = uint64_t(m_fileBytes);
  if (failed || count > kMaxChunkBytes || offset > file || count > file - offset) return shortData;
  // Every byte of the block was there: its decoder found them damaged.
  return m_compression == COMPRESSION_JPEG || m_compression == COMPRESSION_OJPEG ? VX_ERR_JPEG_DAMAGED
                                                                                 : VX_ERR_TIFF_CORRUPT;
}

VXStatus TIFFXImageReader::decodeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) {
  return statusOfCall([&] {
    StreamOpen scope(*m_stream);
    if (m_stream->isOpen()) (void)m_stream->close();  // reopened below from a clean state
    VXStatus status = scope.open();
    if (status != VX_OK) return status;
    status = decodeStripUnguarded(buffer, stripScene);
    const VXStatus closed = scope.close();
    return status != VX_OK ? status : closed;
  });
}

namespace {

template <class T>
void invertWithin(void* data, int32_t stride, int cols, int rows, uint32_t bits) {
  for (int r = 0; r < rows; ++r) {
    T* p = static_cast<T*>(data) + ptrdiff_t(r) * stride;
    if constexpr (std::is_signed_v<T>) {
      for (int c = 0; c < cols; ++c) p[c] = T(~p[c]);
    } else {
      // Within the precision: 4-bit 0..15 maps to 15..0, not to 255..240.
      // 1-bit samples were widened to 0x00/0xFF and invert as bytes.
      const uint32_t top =
          bits == 1 ? 0xFFu : (bits >= sizeof(T) * 8 ? uint32_t(T(~T(0))) : (1u << bits) - 1);
      for (int c = 0; c < cols; ++c) p[c] = T(top - std::min<uint32_t>(p[c], top));
    }
  }
}

}  // namespace

VXStatus TIFFXImageReader::decodeStripUnguarded(VXISceneBuffer& buffer, const VXIScene& stripScene) {
  int c0, r0, c1, r1;
  stripScene.getIntCorners(c0, r0, c1, r1);
  c0 = std::max(c0, 0);
  r0 = std::max(r0, 0);
  c1 = std::min<int64_t>(c1, int64_t(m_width) - 1);
  r1 = std::min<int64_t>(r1, int64_t(m_height) - 1);
  if (c1 < c0 || r1 < r0) return VX_OK;
  int fc, fr, lc, lr;
  stripScene.getIntCorners(fc, fr, lc, lr);
  const uint32_t bps = m_bytesPerSample;
  const uint32_t pixelStride = m_chunky ? m_samplesPerPixel * bps : bps;
  const int32_t stride = buffer.getTotalNumCols();
  const uint32_t across0 = uint32_t(c0) / m_chunkWidth, across1 = uint32_t(c1) / m_chunkWidth;
  const uint32_t down0 = uint32_t(r0) / m_chunkHeight, down1 = uint32_t(r1) / m_chunkHeight;
  const uint16_t nb = buffer.getNumBands();

  // Which file sample each output band takes, and whether it goes through
  // the palette.
  auto fileSampleOf = [&](int bandIndex, bool& viaPalette) -> int {
    viaPalette = m_palette && bandIndex < m_paletteBands;
    if (m_palette) return bandIndex < m_paletteBands ? 0 : bandIndex - m_paletteBands + 1;
    return bandIndex;
  };
  for (uint16_t b = 0; b < nb; ++b) {
    bool via = false;
    const int s = fileSampleOf(buffer.getBandIndex(b), via);
    if (s < 0 || s >= m_samplesPerPixel) return VX_ERR_PIXEL_BANDS;
  }
  const uint32_t paletteEntries = m_palette ? uint32_t(m_paletteTable.size() / 3) : 0;

  auto copyChunk = [&](uint32_t cx, uint32_t cy, int sampleInChunk, uint16_t band, bool viaPalette) {
    const int64_t chunkCol0 = int64_t(cx) * m_chunkWidth, chunkRow0 = int64_t(cy) * m_chunkHeight;
    const int64_t x0 = std::max<int64_t>(c0, chunkCol0),
                  x1 = std::min<int64_t>(c1, chunkCol0 + m_chunkWidth - 1);
    const int64_t y0 = std::max<int64_t>(r0, chunkRow0),
                  y1 = std::min<int64_t>(r1, chunkRow0 + m_chunkHeight - 1);
    uint8_t* dstBase = static_cast<uint8_t*>(buffer.getBandData(band));
    const int outBytes = buffer.getPixelProps().getSample(band)->getBytesPerSample();
    for (int64_t y = y0; y <= y1; ++y) {
      const uint8_t* src = m_unpacked.data() + uint64_t(y - chunkRow0) * m_unpackedRowBytes +
                           uint64_t(x0 - chunkCol0) * pixelStride + uint64_t(sampleInChunk) * bps;
      uint8_t* dst = dstBase + (uint64_t(y - fr) * uint64_t(stride) + uint64_t(x0 - fc)) * uint64_t(outBytes);
      const int64_t n = x1 - x0 + 1;
      if (viaPalette) {
        const uint8_t* table = m_paletteTable.data() + size_t(buffer.getBandIndex(band)) * paletteEntries;
        for (int64_t i = 0; i < n; ++i) {
          const uint32_t index =
              bps == 1 ? src[i * pixelStride] : *reinterpret_cast<const uint16_t*>(src + i * pixelStride);
          dst[i] = index < paletteEntries ? table[index] : 0;
        }
      } else if (pixelStride == bps) {
        std::memcpy(dst, src, size_t(n) * bps);
      } else {
        gatherSamples(dst, src, n, bps, pixelStride);
      }
    }
  };

  VXStatus status;
  if (m_chunky) {
    for (uint32_t cy = down0; cy <= down1; ++cy) {
      const uint32_t rows = std::min<uint32_t>(m_chunkHeight, m_height - cy * m_chunkHeight);
      for (uint32_t cx = across0; cx <= across1; ++cx) {
        if ((status = readChunk(cx + m_chunksAcross * cy, m_tiled ? m_chunkHeight : rows)) != VX_OK)
          return status;
        for (uint16_t b = 0; b < nb; ++b) {
          bool via = false;
          const int s = fileSampleOf(buffer.getBandIndex(b), via);
          copyChunk(cx, cy, s, b, via);
        }
      }
    }
  } else {
    for (uint16_t b = 0; b < nb; ++b) {
      bool via = false;
      const int s = fileSampleOf(buffer.getBandIndex(b), via);
      for (uint32_t cy = down0; cy <= down1; ++cy) {
        const uint32_t rows = std::min<uint32_t>(m_chunkHeight, m_height - cy * m_chunkHeight);
        for (uint32_t cx = across0; cx <= across1; ++cx) {
          const uint64_t index =
              uint64_t(cx) + uint64_t(m_chunksAcross) * cy + uint64_t(s) * m_chunksAcross * m_chunksDown;
          if (index > UINT32_MAX) return VX_ERR_TIFF_SHORT_DATA;
          if ((status = readChunk(uint32_t(index), m_tiled ? m_chunkHeight : rows)) != VX_OK) return status;
          copyChunk(cx, cy, 0, b, via);
        }
      }
    }
  }

  if (m_photometric == PHOTOMETRIC_MINISWHITE) {
    for (uint16_t b = 0; b < nb; ++b) {
      // Min-is-white tells how gray is coded, not opacity.
      if (buffer.getBandIndex(b) == m_alphaSample) continue;
      const VXISample* s = buffer.getPixelProps().getSample(b);
      void* data =
          static_cast<uint8_t*>(buffer.getBandData(b)) +
          (uint64_t(r0 - fr) * uint64_t(stride) + uint64_t(c0 - fc)) * uint64_t(s->getBytesPerSample());
      const int cols = c1 - c0 + 1, rows = r1 - r0 + 1;
      switch (s->getDataType()) {
        case VXI_DT_UINT8:
          invertWithin<uint8_t>(data, stride, cols, rows, m_bitsPerSample);
          break;
        case VXI_DT_SINT8:
          invertWithin<int8_t>(data, stride, cols, rows, m_bitsPerSample);
          break;
        case VXI_DT_UINT16:
          invertWithin<uint16_t>(data, stride, cols, rows, m_bitsPerSample);
          break;
        case VXI_DT_SINT16:
          invertWithin<int16_t>(data, stride, cols, rows, m_bitsPerSample);
          break;
        default:
          return VX_ERR_TIFF_SAMPLE_FORMAT;
      }
    }
  }
  return VX_OK;
}

}  // namespace Vantrel
