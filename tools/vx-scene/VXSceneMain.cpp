// vx-scene: opens a wavelet file through the top-level reader, a JPEG 2000
// file through its reader manager, or a TIFF, JPEG, PNG or BMP file through
// its reader (each chosen by content, then by extension), and prints its
// properties, or writes one scene of it through
// the format writers (TIFF, JPEG, PNG, GIF, BMP) or as raw PPM/PGM. An http
// or https address is downloaded whole into the URL cache first and read
// from there, as the application opens a remote file. A jpip address is
// read through our JPIP client: the window of the scene is fetched until the
// server has sent all of it.

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "filters/VXIBandSelectFilter.h"
#include "filters/VXIExportSamples.h"
#include "filters/resample/VXIMultiResFilter.h"
#include "foundation/base/VXFilePath.h"
#include "foundation/base/VXFileSystem.h"
#include "foundation/base/VXIOFileStream.h"
#include "foundation/base/VXParsedUrl.h"
#include "foundation/base/VXStatusText.h"
#include "foundation/base/VXTextConvert.h"
#include "foundation/geo/VXGeoTiffKeys.h"
#include "foundation/geo/VXSpatialReference.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIGeoCoord.h"
#include "foundation/model/VXIGeoImageReader.h"
#include "foundation/model/VXIImageFilter.h"
#include "foundation/model/VXIMetadataAccessor.h"
#include "foundation/model/VXIMetadataDatabase.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIPixelCodes.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"
#include "platform/VXPlatformReplacement.h"
#include "rz2/RZ2ImageReader.h"
#include "rz3/container/RZ3FileSimpleContainer.h"
#include "rz3/container/RZ3HeaderPacket.h"
#include "rz3/container/RZ3PacketType.h"
#include "rz3/decode/DecodeBase.h"
#include "rz3/readers/OrvexImageReader.h"
#include "rz3/readers/OrvexImageStageManager.h"
#include "rz3/readers/RZ4SingleImageReader.h"
#include "sources/jpeg2000/J2KLimits.h"
#include "sources/jpeg2000/J2KRefusal.h"
#include "sources/jpeg2000/JPCReader.h"
#include "sources/jpeg2000/Jpeg2000ReaderManager.h"
#include "sources/jpeg2000/Jpeg2000ReaderSource.h"
#include "sources/net/JPIPDownloader.h"
#include "sources/net/SimpleDownloader.h"
#include "tools/VXToolProcess.h"
#include "tools/vx-scene/RasterFiles.h"

using namespace Vantrel;

namespace {

const char kSynopsis[] =
    "usage: vx-scene FILE|URL --info [--cacert PEM] [--min-rate B,S]\n"
    "       vx-scene FILE|URL --mag M -o OUT [--rect X0,Y0,X1,Y1] [--bands B,B,B] [--threads N]\n"
    "                [--cacert PEM] [--min-rate B,S]\n"
    "       (options in any order, before or after FILE)\n";

// One entry for each option of the synopsis.
const char kHelp[] =
    "Prints the properties of an image, or exports one scene of it through the format writers.\n"
    "  FILE          a wavelet file (.rz2 .rz3 .rz4 .orx), a JPEG 2000 file (.jp2 .jpx .jpf\n"
    "                .j2k .jpc), or a TIFF/GeoTIFF, JPEG, PNG or BMP file, each known by its\n"
    "                first bytes, else by its name; or a file:///path address (or\n"
    "                file://localhost/path)\n"
    "  URL           an http or https address, downloaded whole through the URL cache, or\n"
    "                jpip://[user:password@]host:port/path?query, read over JPIP; Orxlet\n"
    "                streams and image-server imagelets are the viewer's (vx-host)\n"
    "  --info        print the format, size, pixel layout, levels, magnifications, dynamic\n"
    "                range, georeference and metadata, and for JPEG 2000 the figures its\n"
    "                open was judged by (code-blocks, decoding work, the share of each\n"
    "                limit); nothing is written\n"
    "  --mag M       magnification of the export, output pixels per full-resolution pixel:\n"
    "                1 full resolution, 0.5 half, 0.25 a quarter, 2 twice; any positive value,\n"
    "                down to the one that leaves the shorter side one pixel, up to 1024 (more\n"
    "                for a wavelet file that holds more): --info tells the range\n"
    "  -o OUT        the file written: .tif, .jpg, .png, .gif or .bmp through the format\n"
    "                writers, or raw .ppm/.pgm; for a georeferenced image GeoTIFF keys in a\n"
    "                .tif and a world file beside the others (none for an image whose\n"
    "                georeference --info calls implicit: its pixel grid, not read from data);\n"
    "                signed samples stay signed in a .tif, elsewhere they are offset by half their\n"
    "                range, the least black (a 12-bit sample's -2048 to 2047 as 0 to 4095)\n"
    "  --rect        full-resolution pixel rectangle exported, inclusive (default: the whole\n"
    "                image)\n"
    "  --bands       image bands written, 1 (gray) or 3 (RGB); PNG also takes 2 and 4; bands\n"
    "                count from 0: 0,1,2 are an RGB image's three (default: as Save As writes\n"
    "                the image: CMYK converted to RGB, and where an opacity band is below half\n"
    "                the no-data value, else black; with --bands, the bands as the file holds\n"
    "                them)\n"
    "  --threads     decoding threads (default: all)\n"
    "  --cacert      certificate authorities to trust for https in place of the system's\n"
    "  --min-rate    a download ends (status 0x80072EE2) when, S seconds after it began, its\n"
    "                average since then is below B bytes a second (default: 16384,60); a JPIP\n"
    "                window ends, with what came, when what came toward it does (default:\n"
    "                1024,60)\n"
    "  -h, --help    print this help and exit\n"
    "For example:    vx-scene earth.tif --info\n"
    "                vx-scene earth.tif --mag 0.25 -o earth-quarter.tif\n"
    "Exit status: 0; 1 when the image cannot be read or the output cannot be written; 2 for a\n"
    "wrong command.\n";

// A wrong command: what is wrong, then the synopsis. Exit status 2.
int usageError(const std::string& why) {
  std::fprintf(stderr, "vx-scene: %s\n%s(vx-scene --help explains each option)\n", why.c_str(), kSynopsis);
  return 2;
}

bool parseDouble(const char* s, double& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtod(s, &end);
  return s[0] && !*end && errno == 0 && std::isfinite(out);
}

bool parseList(const std::string& s, std::vector<long>& out) {
  out.clear();
  size_t pos = 0;
  while (pos <= s.size()) {
    const size_t comma = s.find(',', pos);
    const std::string part = s.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(part.c_str(), &end, 10);
    if (part.empty() || *end || errno != 0) return false;
    out.push_back(v);
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return !out.empty();
}

// The share of a limit a figure takes, in per cent.
std::string share(uint64_t figure, uint64_t limit) {
  if (limit == 0) return "?";
  const double percent = 100.0 * double(figure) / double(limit);
  if (figure > 0 && percent < 0.05) return "<0.1%";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", percent);
  return text;
}

bool endsWith(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
  return true;
}

// 2012 stands for several limits; the one a wavelet image reaches, in plain
// words ending in "; ", or nothing.
// What a failed read met, in words put before the status's: a wavelet
// decoder's limit, or the folder of the JPEG 2000 reader's temporary file.
std::string limitReached(OrvexImageReader* wavelet, const JPCReader* jpeg2000, VXStatus st) {
  if (st == VX_ERR_J2K_SPILL || st == VX_ERR_J2K_SPILL_FOLDER)
    return jpeg2000 != nullptr ? "the temporary folder is " + jpeg2000->getSpillFolder() + "; "
                               : std::string();

  if (wavelet == nullptr || st != VX_ERR_RZ3_NOT_FOUND) return {};
  OrvexImageStageManager* manager = wavelet->getStageManager();
  RZ3FileSimpleContainer* container = manager != nullptr ? manager->getContainer() : nullptr;
  if (container == nullptr || container->getImageList() == nullptr) return {};
  for (const RZ3ImageDesc& d : *container->getImageList()) {
    RZ3Packet* body = nullptr;
    if (container->findFirst(RZ3PacketType::query(kRZ3PacketHeader, d.imageId), body) != VX_OK) continue;
    const auto* header = dynamic_cast<RZ3HeaderPacket*>(body);
    if (header == nullptr || header->info() == nullptr) continue;
    if (header->info()->subblockSize > DecodeBase::kMaxSubblockSize) {
      return "image " + std::to_string(d.imageId) + ": subblock size " +
             std::to_string(header->info()->subblockSize) + " is above the decoder's limit of " +
             std::to_string(DecodeBase::kMaxSubblockSize) + "; ";
    }
  }
  return {};
}

// Why a read failed, with its status: what the JPEG 2000 reader's own rules
// found in a tile (in place of the decoder's words that 50905 has, which
// it did not say), else the limit reached and the status's meaning.
std::string readFailure(OrvexImageReader* wavelet, const JPCReader* jpeg2000, VXStatus st) {
  if (jpeg2000 != nullptr && st == VX_ERR_J2K_FATAL) {
    const std::string words = jpeg2000->getFailureWords();
    if (!words.empty()) return words + " (status " + std::to_string(int(st)) + ")";
  }
  return limitReached(wavelet, jpeg2000, st) + "status " + std::to_string(int(st)) + ": " + statusText(st);
}

// Plain words for the statuses a user meets most when opening a file, put
// before the table's meaning; null for the others.
const char* openHint(VXStatus st) {
  switch (st) {
    case VX_ERR_WAVELET_NOT_READABLE:
      return "not a wavelet file";
    case VX_ERR_WAVELET_OPEN_PATH:
      return "the file cannot be opened";
    case VX_ERR_WAVELET_VERSION:
      return "unknown format version";
    case VX_ERR_WAVELET_STREAM_V4:
      return "not a raster file";
    case VX_ERR_WAVELET_FORMAT_KIND:
      return "image of an unknown kind";
    case VX_ERR_RZ3_NOT_CONTAINER:
      return "not an RZ3/RZ4 container of a known version";
    case VX_ERR_BAD_PARAM:
      return "the file holds no image";
    default:
      return nullptr;
  }
}

const char* colorSpaceName(VXIColorSpace cs) {
  switch (cs & ~VXI_CS_ALPHA_MASK) {
    case VXI_CS_GRAY:
      return "gray";
    case VXI_CS_PALETTE:
      return "palette";
    case VXI_CS_RGB:
      return "RGB";
    case VXI_CS_CMY:
      return "CMY";
    case VXI_CS_YIQ:
      return "YIQ";
    case VXI_CS_RGBK:
      return "RGBK";
    case VXI_CS_CMYK:
      return "CMYK";
    case VXI_CS_YIQK:
      return "YIQK";
    case VXI_CS_MULTISPECTRAL:
      return "multispectral";
    default:
      return "unknown";
  }
}

const char* dataTypeName(VXIDataType t) {
  static const char* const names[] = {"invalid", "uint8",  "sint8",   "uint16", "sint16",
                                      "uint32",  "sint32", "float32", "float64"};
  return t >= 0 && t <= VXI_DT_FLOAT64 ? names[t] : "unknown";
}

std::string pixelValues(const VXIPixel* p) {
  if (p == nullptr) return "none";
  std::string s;
  for (uint16_t b = 0; b < p->getNumBands(); ++b) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%.10g", b ? " " : "", p->getSample(b)->getValueAsDouble());
    s += buf;
  }
  return s;
}

// One line per record: name, element type and count, and the values when
// there are only a few of them.
void printRecord(const VXIMetadataRecord& r) {
  const uint32_t n = r.getNumElements();
  uint32_t dims = 0;
  const uint32_t* dimSizes = nullptr;
  const void* data = r.getArrayData(dims, dimSizes);
  std::printf("  %s (%u value%s)", r.getTagName() ? r.getTagName() : "?", n, n == 1 ? "" : "s");
  if (data != nullptr && n > 0 && n <= 16) {
    std::printf(":");
    for (uint32_t i = 0; i < n; ++i) {
      switch (r.getDataType()) {
        case VXI_MD_UINT8:
          std::printf(" %u", unsigned(static_cast<const uint8_t*>(data)[i]));
          break;
        case VXI_MD_SINT8:
          std::printf(" %d", int(static_cast<const int8_t*>(data)[i]));
          break;
        case VXI_MD_UINT16:
          std::printf(" %u", unsigned(static_cast<const uint16_t*>(data)[i]));
          break;
        case VXI_MD_SINT16:
          std::printf(" %d", int(static_cast<const int16_t*>(data)[i]));
          break;
        case VXI_MD_UINT32:
          std::printf(" %" PRIu32, static_cast<const uint32_t*>(data)[i]);
          break;
        case VXI_MD_SINT32:
          std::printf(" %" PRId32, static_cast<const int32_t*>(data)[i]);
          break;
        case VXI_MD_FLOAT32:
          std::printf(" %.9g", double(static_cast<const float*>(data)[i]));
          break;
        case VXI_MD_FLOAT64:
          std::printf(" %.17g", static_cast<const double*>(data)[i]);
          break;
        case VXI_MD_ASCII: {
          const char* t = static_cast<const char* const*>(data)[i];
          std::printf(" \"%s\"", t ? t : "");
          break;
        }
        default:
          std::printf(" ?");
          break;
      }
    }
  }
  std::printf("\n");
}

void printPixel(const VXIImage& image) {
  std::printf("size: %u x %u\n", image.getWidth(), image.getHeight());
  if (const VXIPixel* pixel = image.getPixelProps()) {
    std::printf("pixel: %s%s, %u band(s), %s\n", colorSpaceName(pixel->getColorSpace()),
                pixel->hasAlpha() ? " + alpha" : "", unsigned(pixel->getNumBands()),
                dataTypeName(pixel->getDataType()));
  }
}

// The largest magnification an export is asked for, where the image holds
// no larger one of its own.
constexpr double kMostExportMag = 1024.0;
// The longest side an image may have at any magnification.
constexpr double kMostSide = 2147483647.0;

// A number as it is typed back: the fewest digits that read as the same
// double, so that a bound printed is a bound taken ("0.0009765625", not
// "0.000976562", which is less than it).
std::string exactNumber(double v) {
  char text[40];
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, v);
    if (std::strtod(text, nullptr) == v) break;
  }
  return text;
}

// The largest power of two at which the whole image stays within
// kMostSide pixels a side.
double mostMagForSize(const VXIImage& image) {
  const double side = std::max<double>({1.0, double(image.getWidth()), double(image.getHeight())});
  double mag = std::ldexp(1.0, int(std::floor(std::log2(kMostSide / side))));
  while (mag * side > kMostSide) mag /= 2;
  return mag;
}

// The magnifications --mag takes: those of the multi-resolution filter an
// export reads through, from the one that leaves the image's shorter side
// a pixel (or the image's least, if less) up to kMostExportMag (or the
// image's most, if more), and no further than keeps the image's size
// within kMostSide (mostMagForSize). Each bound is a power of two.
void exportMagRange(const VXIImage& image, double& lo, double& hi) {
  lo = std::min(image.getMinMagnification(), VXIMultiResFilter::getMinMagForSize(&image, 1));
  hi = std::min(std::max(kMostExportMag, image.getMaxMagnification()), mostMagForSize(image));
}

// The reader under a stage: a wavelet file's reader is a filter over the
// reader of its image.
const VXIImageReader* readerUnder(const VXIImage* image) {
  const auto* stage = dynamic_cast<const VXIImageStage*>(image);
  while (stage != nullptr) {
    if (const auto* reader = dynamic_cast<const VXIImageReader*>(stage)) return reader;
    const auto* filter = dynamic_cast<const VXIImageFilter*>(stage);
    stage = filter != nullptr ? filter->getPreviousStage() : nullptr;
  }
  return nullptr;
}

// What the file holds that the image does not carry, each once as a
// warning: --info and an export alike say it.
void warnOfNotes(const std::string& file, const VXIImage& image) {
  if (const VXIImageReader* reader = readerUnder(&image))
    for (const std::string& note : reader->getNotes())
      std::fprintf(stderr, "vx-scene: warning: %s: %s\n", file.c_str(), note.c_str());
}

// A value as it reads back, in its fewest significant digits, and in
// positional notation up to 17 digits before the point ("1000", "0.0001",
// "1e-300").
std::string valueText(double v) {
  char text[40];
  int digits = 1;
  for (; digits < 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, v);
    if (std::strtod(text, nullptr) == v) break;
  }
  const int before = std::isfinite(v) && v != 0 ? int(std::floor(std::log10(std::fabs(v)))) + 1 : 1;
  std::snprintf(text, sizeof text, "%.*g", std::min(std::max(digits, before), 17), v);
  return text;
}

// "scale and offset (value = sample x scale + offset: band 0 x 0.0001 +
// 1000) are", each band's.
std::string scalingText(const std::vector<double>& scale, const std::vector<double>& offset) {
  std::string text = "scale and offset (value = sample x scale + offset:";
  for (size_t b = 0; b < scale.size(); ++b)
    text += (b ? "; band " : " band ") + std::to_string(b) + " x " + valueText(scale[b]) + " + " +
            valueText(offset[b]);
  return text + ") are";
}

// Georeferencing the file holds beside what --info prints as its
// georeference, which the image does not use.
void printUnusedGeoreferencing(const VXIImage& image) {
  const auto* geo = dynamic_cast<const VXIGeoImageReader*>(readerUnder(&image));
  if (geo == nullptr) return;
  const char* without = geo->getGeoCoord() == nullptr || geo->isGeoCoordImplicit()
                            ? "the image is shown without a georeference"
                            : "the image is placed by its georeference alone";
  if (geo->getGroundControlPointCount() > 0)
    std::printf("ground control points: %u, not used; %s\n", geo->getGroundControlPointCount(), without);
  if (geo->hasRpcModel()) std::printf("RPC model: not used; %s\n", without);
  if (geo->hasGeolocationArrays()) std::printf("geolocation arrays: not used; %s\n", without);
}

// What --info could not read for want of GDAL: told on its own line where
// it would stand, and at the end, where it makes the exit status 1.
struct Unread {
  std::string what;  // empty when everything was read
  void note(const std::string& item) { what += (what.empty() ? "" : ", ") + item; }
  // The exit status of --info: 0, or 1 with the words of what was not read.
  int status(const char* file) const {
    if (what.empty()) return 0;
    std::fprintf(stderr, "vx-scene: %s: %s could not be read: %s (status %d)\n", file, what.c_str(),
                 statusText(VX_ERR_GDAL_UNAVAILABLE), int(VX_ERR_GDAL_UNAVAILABLE));
    return 1;
  }
};

void printRangeAndGeo(const VXIImage& image, Unread& unread) {
  double lo = 0.0, hi = 0.0;
  exportMagRange(image, lo, hi);
  // What the file holds is its levels, up to full resolution; a reader that
  // enlarges says so as a larger most magnification, which is not a level.
  const double most = image.getMaxMagnification();
  std::printf("magnifications: %s to %s (the levels the file holds)\n",
              exactNumber(image.getMinMagnification()).c_str(), exactNumber(std::min(most, 1.0)).c_str());
  std::string how =
      most > 1.0 ? "the reader enlarges up to " + exactNumber(most) : "enlarged beyond 1 by resampling";
  if (hi < std::max(kMostExportMag, most))
    how += "; past " + exactNumber(hi) + " the image would be more than " + exactNumber(kMostSide) +
           " pixels a side";
  std::printf("--mag takes: %s to %s (%s)\n", exactNumber(lo).c_str(), exactNumber(hi).c_str(), how.c_str());
  // The range a sample is stretched over for display: what the file
  // declares, else its precision's whole range; the data's own extremes
  // would take a read of every pixel, so they are not told.
  std::printf("dynamic range (for display): min %s, max %s\n",
              pixelValues(image.getMinDynamicRange()).c_str(),
              pixelValues(image.getMaxDynamicRange()).c_str());
  std::printf("background: %s\n", pixelValues(image.getBackgroundPixel()).c_str());
  std::printf("no-data: %s\n", pixelValues(image.getNoDataPixel()).c_str());
  std::vector<double> scale, offset;
  if (image.getPixelProps() != nullptr &&
      VXIMetadataAccessor(image.getMetadata())
              .getValueScaling(image.getPixelProps()->getNumBands(), scale, offset) == VX_OK) {
    std::printf("values: sample x scale + offset:");
    for (size_t b = 0; b < scale.size(); ++b)
      std::printf("%s band %zu x %s + %s", b ? ";" : "", b, valueText(scale[b]).c_str(),
                  valueText(offset[b]).c_str());
    std::printf("\n");
  }
  if (const VXIGeoCoord* g = image.getGeoCoord()) {
    std::printf(
        "georeference%s: upper-left pixel centre %.15g, %.15g; resolution %.15g, %.15g; rotation %.15g, "
        "%.15g\n",
        image.isGeoCoordImplicit() ? " (implicit)" : "", g->getX(), g->getY(), g->getXRes(), g->getYRes(),
        g->getXRot(), g->getYRot());
    char* wkt = nullptr;
    // A system that the file's records describe and only GDAL reads is
    // unread, not absent.
    if (g->getWKT() == nullptr && wktFromGeoRecords(image.getMetadata(), &wkt) == VX_ERR_GDAL_UNAVAILABLE) {
      std::printf("WKT: not read: %s (status %d)\n", statusText(VX_ERR_GDAL_UNAVAILABLE),
                  int(VX_ERR_GDAL_UNAVAILABLE));
      unread.note("the coordinate system");
    } else {
      std::printf("WKT: %s\n", g->getWKT() ? g->getWKT() : "none");
    }
    std::free(wkt);
  } else {
    std::printf("georeference: none\nWKT: none\n");
  }
  printUnusedGeoreferencing(image);
}

void printMetadata(const VXIImage& image) {
  const VXIMetadataDatabase* md = image.getMetadata();
  const uint32_t count = md ? md->getCount() : 0;
  std::printf("metadata: %u record(s)\n", count);
  for (uint32_t i = 0; i < count; ++i) {
    const VXIMetadataRecord* r = nullptr;
    if (md->getByIndex(i, r) == VX_OK && r) printRecord(*r);
  }
}

int printInfo(const char* file, OrvexImageReader& reader) {
  warnOfNotes(file, reader);
  std::printf("file: %s\n", file);
  const uint8_t* lead = reader.getLead();
  int generation = 0;
  bool raster = false;
  // The reader opened, so its lead was recognised already.
  (void)OrvexImageStageManager::getGenerationFromLead(lead, generation, raster);
  std::printf("format: RZ%d, version %u.%u.%u.%u\n", generation, lead[4], lead[5], lead[6], lead[7]);
  std::printf("images: %d%s\n", reader.getStageManager()->getNumImages(),
              reader.getMosaic() ? " (mosaic)" : "");
  printPixel(reader);
  std::printf("levels: %u\n", unsigned(reader.getNumLevels()));
  Unread unread;
  printRangeAndGeo(reader, unread);
  if (RZ4SingleImageReader* rz4 = reader.getRZ4Reader()) {
    std::vector<double> ratios;
    if (rz4->getCompressionRatios(false, ratios) == VX_OK) {
      std::printf("compression ratios:");
      for (double r : ratios) {
        if (std::isnan(r))
          std::printf(" none");
        else
          std::printf(" %.3f", r);
      }
      std::printf("\n");
    }
  }
  printMetadata(reader);
  return unread.status(file);
}

// The figures the open judged a JPEG 2000 codestream by, each beside its
// limit: how near the file is to being refused, and by what.
void printWorkRule(const J2KOpenFigures& f) {
  std::printf("code-blocks: %s in tile %u, the most of a tile: %s of the %s a tile may have\n",
              groupedCount(f.mostBlocks).c_str(), f.mostBlocksTile,
              share(f.mostBlocks, J2KLimits::kMaxTileBlocks).c_str(),
              groupedCount(J2KLimits::kMaxTileBlocks).c_str());
  std::printf("tiles x components: %s: %s of the %s a codestream may have\n",
              groupedCount(f.tileComponents).c_str(),
              share(f.tileComponents, J2KLimits::kMaxTileComponents).c_str(),
              groupedCount(J2KLimits::kMaxTileComponents).c_str());
  std::printf("decoding work: %s, %s: %s of the %s its codestream's %s bytes allow (16 a byte and %s more)\n",
              groupedCount(f.work).c_str(),
              f.counted ? "what its packet headers declare"
                        : "a bound from its code-blocks, layers, coding passes and bytes",
              share(f.work, f.allowed).c_str(), groupedCount(f.allowed).c_str(),
              groupedCount(f.bytes).c_str(), groupedCount(J2KSurvey::kWorkCeiling).c_str());
  if (f.viewDecodes > 0 && f.viewAllowed > 0)
    std::printf("whole view: %s in %s decode%s: %s of the %s a view may cost (%s times the rule's)\n",
                groupedCount(f.viewWork).c_str(), groupedCount(f.viewDecodes).c_str(),
                f.viewDecodes == 1 ? "" : "s", share(f.viewWork, f.viewAllowed).c_str(),
                groupedCount(f.viewAllowed).c_str(), groupedCount(JPCReader::kBandedViewShare).c_str());
}

// Why the open refused a JPEG 2000 codestream: what the reader does not
// read, or which limit refused it (50907), with its figures, and what an
// encoder can change to stay within it; empty when the open did not say.
std::string refusalText(const Jpeg2000ReaderManager* manager) {
  const Jpeg2000ReaderSource* source = manager != nullptr ? manager->getSource() : nullptr;
  const J2KOpenFigures* f = source != nullptr ? source->getOpenFigures(0) : nullptr;
  return f != nullptr ? describeRefusal(*f) : std::string();
}

// For a codestream cut short, what came of it and how it is drawn; empty
// for a whole one.
std::string cutShortText(const Jpeg2000ReaderManager& manager) {
  const Jpeg2000ReaderSource* source = manager.getSource();
  const J2KOpenFigures* f = source != nullptr ? source->getOpenFigures(0) : nullptr;
  if (f == nullptr || !f->cutShort) return {};
  std::string text = "the codestream ends before its last tile-part";
  const J2KCodestreamInfo* info = source->getCodestreamInfo(0);
  if (f->wholeTilesKnown && info != nullptr)
    text += " (" + groupedCount(f->wholeTiles) + " of its " +
            groupedCount(uint64_t(info->tilesX) * info->tilesY) + " tiles came whole)";
  return text + ": it is drawn from the packets that came whole, and what did not come as empty (gray)";
}

int printJpeg2000Info(const char* file, Jpeg2000ReaderManager& manager, const VXIImage& image) {
  warnOfNotes(file, image);
  const Jpeg2000ReaderSource* source = manager.getSource();
  const J2KColourOrigin colours = source->getColourOrigin();
  std::printf(
      "file: %s\nformat: JPEG 2000 %s\n", file,
      source->hasJPXReader() || colours == J2KColourOrigin::kHeaderBoxes ? "JP2/JPX file" : "codestream");
  std::printf("images: %d\n", manager.getNumImages());
  switch (colours) {
    case J2KColourOrigin::kHeaderBoxes:
      std::printf("colour description: the JP2 header boxes\n");
      break;
    case J2KColourOrigin::kComponents:
      std::printf("colour description: none (a codestream): its components as they are\n");
      break;
    case J2KColourOrigin::kUnknown:
      std::printf(
          "colour description: unknown (the JPIP server sent no JP2 header boxes): the components as they "
          "are\n");
      break;
  }
  if (const std::string cut = cutShortText(manager); !cut.empty())
    std::printf("cut short: %s\n", cut.c_str());
  Unread unread;
  if (manager.hasGMLGeoCoord()) {
    std::printf("georeferencing: GML box\n");
  } else if (const VXStatus gml = manager.getGMLGeoStatus(); gml != VX_OK) {
    std::printf("georeferencing: GML box, not read: %s (status %d)\n", statusText(gml), int(gml));
    unread.note("the georeference (GML box)");
  }
  printPixel(image);
  std::printf("levels: %ld\n", std::lround(-std::log2(image.getMinMagnification())));
  printRangeAndGeo(image, unread);
  if (const J2KOpenFigures* figures = source->getOpenFigures(0)) printWorkRule(*figures);
  printMetadata(image);
  return unread.status(file);
}

// The names the viewer knows a JPEG 2000 file by; any other name is one by
// its first bytes.
bool isJpeg2000Name(const std::string& name) {
  const size_t dot = name.rfind('.');
  const size_t slash = name.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext == "jp2" || ext == "jpx" || ext == "jpf" || ext == "j2k" || ext == "jpc";
}

// The names the viewer knows a wavelet file by.
bool isWaveletName(const std::string& name) {
  return endsWith(name, ".rz2") || endsWith(name, ".rz3") || endsWith(name, ".rz4") || endsWith(name, ".orx");
}

// Whether a regular file starts as a JPEG 2000 file does: the JP2
// signature box, or a codestream's SOC followed by SIZ.
bool isJpeg2000File(const VXFilePath& path) {
  VXIOFileStream stream;
  if (stream.init(path, "rb") != VX_OK || stream.open() != VX_OK) return false;
  int kind = 0;
  const bool known = Jpeg2000ReaderStreamSource::sniffJpeg2000Stream(&stream, kind) == VX_OK && kind != 0;
  (void)stream.close();  // only read
  return known;
}

// Image 0 of a JPEG 2000 file through the reader manager, as the plug-in
// opens it.
VXStatus openJpeg2000(const VXFilePath& path, VXICountedRef<Jpeg2000ReaderManager>& manager,
                      VXICountedRef<VXIImageStage>& stage) {
  manager = VXICountedRef<Jpeg2000ReaderManager>::adopting(Jpeg2000ReaderManager::create());
  auto source = std::make_unique<Jpeg2000ReaderStreamSource>();
  if (!manager.get()) return VX_ERR_NO_MEMORY;
  VXStatus st = source->openFile(path, true);
  if (st == VX_OK) st = manager->open(source.release(), true);
  if (st == VX_OK) st = manager->setStageSettings(0, true, -1.0);
  VXIImageStage* made = nullptr;
  if (st == VX_OK) st = manager->createImageStage(0, &made);
  stage = VXICountedRef<VXIImageStage>::adopting(made);
  return st;
}

// Image 0 of a JPIP address (jpip://authority/request) through the reader
// manager over our JPIP downloader, which must outlive the manager.
VXStatus openJpip(const std::string& address, const JPIPClientOptions& options,
                  std::unique_ptr<JPIPDownloader>& downloader, VXICountedRef<Jpeg2000ReaderManager>& manager,
                  VXICountedRef<VXIImageStage>& stage) {
  const std::string rest = address.substr(std::strlen("jpip://"));
  const size_t slash = rest.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == rest.size()) return VX_ERR_BAD_PARAM;
  downloader = std::make_unique<JPIPDownloader>(options);
  VXStatus st = downloader->connect(rest.substr(0, slash).c_str(), nullptr, rest.substr(slash + 1).c_str(),
                                    "http", nullptr);
  manager = VXICountedRef<Jpeg2000ReaderManager>::adopting(Jpeg2000ReaderManager::create());
  if (st == VX_OK && !manager.get()) st = VX_ERR_NO_MEMORY;
  if (st == VX_OK) st = manager->open(downloader.get(), false);
  if (st == VX_OK) st = manager->setStageSettings(0, true, -1.0);
  VXIImageStage* made = nullptr;
  if (st == VX_OK) st = manager->createImageStage(0, &made);
  stage = VXICountedRef<VXIImageStage>::adopting(made);
  return st;
}

int printRasterInfo(const char* file, const char* format, const VXIImageStage& image) {
  warnOfNotes(file, image);
  std::printf("file: %s\nformat: %s\n", file, format);
  printPixel(image);
  Unread unread;
  printRangeAndGeo(image, unread);
  if (const std::string mask = vxscene::maskText(image); !mask.empty())
    std::printf("mask: %s, not read (masked pixels are read as the file holds them)\n", mask.c_str());
  printMetadata(image);
  return unread.status(file);
}

// Whether out names the file at source: the same device and inode, by the
// same path or another, through a symbolic link or as a hard link.
bool isSameFile(const VXFilePath& source, const std::string& out) {
  VXFileIdentity a, b;
  return pathIdentity(source, a) == 0 && pathIdentity(VXFilePath(out.c_str(), VX_TEXT_UTF8), b) == 0 &&
         a.device == b.device && a.inode == b.inode;
}

// An export onto the file it reads would replace its source with a scene
// of it (and read from a file while it is replaced): refused before
// anything is read or written, as a wrong command.
int refuseOwnSource(const std::string& out, const std::string& source) {
  std::fprintf(
      stderr,
      "vx-scene: the output %s is the file being read (%s): an export never replaces its source; name "
      "another output\n",
      out.c_str(), source.c_str());
  return 2;
}

// The world file an export to out would write, where one exists there
// already and is a world file the source at local is placed by (its own
// name's, or a TIFF's .tfw or .tifw): x.jpg and x.jpeg share x.jgw, and the
// scene's world file would replace the source's georeference. Empty if none.
std::string sourceWorldFileAt(const VXFilePath& local, const std::string& out) {
  if (vxscene::isTiffOutput(out)) return {};  // a GeoTIFF output writes no world file
  VXFilePath written;
  if (VXIGeoCoord::worldFilePath(VXFilePath(out.c_str(), VX_TEXT_UTF8), true, written) != VX_OK ||
      !pathExists(written))
    return {};
  VXFilePath own;
  const bool named = VXIGeoCoord::worldFilePath(local, true, own) == VX_OK;
  for (const VXFilePath& world :
       {named ? own : VXFilePath(), local.replaceExtension("tfw"), local.replaceExtension("tifw")})
    if (!world.isEmpty() && isSameFile(world, written.text())) return written.text();
  return {};
}

// The maxval a PGM or PPM of the pixel's samples declares: 255 for bytes;
// for 16-bit samples the largest value of their depth, 2^p - 1 for 9 to 16
// bits, since readers scale by the maxval (12-bit samples under 65535 show
// 16 times too dark). The deepest band counts. A depth a two-byte sample
// cannot mean (8 bits or fewer) keeps 65535.
int pnmMaxval(const VXIPixel& pixel) {
  if (pixel.getDataType() != VXI_DT_UINT16) return 255;
  int32_t depth = 0;
  for (int b = 0; b < pixel.getNumBands(); ++b) depth = std::max(depth, pixel.getSample(b)->getPrecision());
  return depth >= 9 && depth <= 16 ? int((1u << depth) - 1) : 65535;
}

// Samples of pixel (c, r), interleaved, in the output's byte order: PNG and
// PPM both store 16-bit samples most significant byte first, and PPM two
// bytes for any maxval above 255. The file is replaced whole or not at all,
// as the format writers do theirs. 0, or the errno of the call that failed.
int writeRaw(const std::string& path, const VXISceneBuffer& buf, int maxval) {
  const bool sixteen = maxval > 255;
  VXPlatformReplacement target;
  if (const int refused = target.begin(path.c_str()); refused != 0) return refused;
  std::FILE* f = target.createFile(0666);
  if (!f) return errno;
  const int bands = buf.getNumBands();
  // The errno of the first call that failed.
  int error = 0;
  if (std::fprintf(f, "P%c\n%d %d\n%d\n", bands == 1 ? '5' : '6', buf.getNumCols(), buf.getNumRows(),
                   maxval) < 0)
    error = errno != 0 ? errno : EIO;
  std::vector<uint8_t> row(size_t(buf.getNumCols()) * size_t(bands) * (sixteen ? 2 : 1));
  for (int r = 0; r < buf.getNumRows() && error == 0; ++r) {
    size_t k = 0;
    for (int c = 0; c < buf.getNumCols(); ++c)
      for (int b = 0; b < bands; ++b) {
        const size_t at = size_t(r) * size_t(buf.getTotalNumCols()) + size_t(c);
        if (sixteen) {
          const uint16_t v = static_cast<const uint16_t*>(buf.getBandData(b))[at];
          row[k++] = uint8_t(v >> 8);
          row[k++] = uint8_t(v);
        } else {
          row[k++] = static_cast<const uint8_t*>(buf.getBandData(b))[at];
        }
      }
    if (std::fwrite(row.data(), 1, row.size(), f) != row.size()) error = errno != 0 ? errno : EIO;
  }
  // Closing writes what is still buffered: a full disk may only show here.
  if (std::fclose(f) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  if (error != 0) {
    target.discard();
    return error;
  }
  return target.commit();
}

// Returned by a step after which the command goes on; any other value is
// the exit status to end with.
constexpr int kGoOn = -1;

// What the command line asks.
struct Request {
  const char* file = nullptr;
  bool info = false;
  double mag = 0.0;
  bool haveMag = false;
  std::vector<long> rect, bands;
  long threads = 0;
  std::string out;
  bool haveOut = false;
  std::string caFile;
  VXDownloadOptions downloadOptions;
  JPIPClientOptions jpipOptions;
};

// The options and the file or address, then whether they make one
// command: --info, or an export with --mag and -o.
int parseArguments(int argc, char** argv, Request& q) {
  static const char* const kTakesValue[] = {"--mag",    "--rect",     "--bands", "--threads",
                                            "--cacert", "--min-rate", "-o"};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--info") {
      q.info = true;
    } else if (a == "--mag" && hasValue) {
      if (!parseDouble(argv[++i], q.mag) || !(q.mag > 0.0)) {
        std::fprintf(stderr, "vx-scene: --mag needs a positive number\n");
        return 2;
      }
      q.haveMag = true;
    } else if (a == "--rect" && hasValue) {
      std::vector<long>& rect = q.rect;
      if (!parseList(argv[++i], rect) || rect.size() != 4 || rect[0] < 0 || rect[1] < 0 ||
          rect[2] < rect[0] || rect[3] < rect[1]) {
        std::fprintf(stderr, "vx-scene: --rect takes X0,Y0,X1,Y1 with X0 <= X1 and Y0 <= Y1, not negative\n");
        return 2;
      }
    } else if (a == "--bands" && hasValue) {
      if (!parseList(argv[++i], q.bands) || q.bands.size() > 4) {
        std::fprintf(stderr, "vx-scene: --bands takes one to four band numbers\n");
        return 2;
      }
    } else if (a == "--threads" && hasValue) {
      std::vector<long> t;
      if (!parseList(argv[++i], t) || t.size() != 1 || t[0] < 1 || t[0] > 1024) {
        std::fprintf(stderr, "vx-scene: --threads takes 1 to 1024\n");
        return 2;
      }
      q.threads = t[0];
    } else if (a == "--cacert" && hasValue) {
      q.caFile = argv[++i];
    } else if (a == "--min-rate" && hasValue) {
      std::vector<long> r;
      constexpr long kMaxGraceSeconds = 86400;
      if (!parseList(argv[++i], r) || r.size() != 2 || r[0] < 1 || r[0] > INT32_MAX || r[1] < 1 ||
          r[1] > kMaxGraceSeconds) {
        std::fprintf(stderr,
                     "vx-scene: --min-rate takes B,S: 1 or more bytes a second, 1 to 86400 seconds\n");
        return 2;
      }
      q.downloadOptions.averageFloorBytesPerSecond = int32_t(r[0]);
      q.downloadOptions.averageGraceMs = int32_t(r[1] * 1000);
      q.jpipOptions.windowFloorBytesPerSecond = uint32_t(r[0]);
      q.jpipOptions.windowGraceMs = int(r[1] * 1000);
    } else if (a == "-o" && hasValue) {
      q.out = argv[++i];
      q.haveOut = true;
    } else if (std::find(std::begin(kTakesValue), std::end(kTakesValue), a) != std::end(kTakesValue)) {
      return usageError(a + " needs a value");
    } else if (q.file == nullptr && (i == 1 || a.empty() || a[0] != '-')) {
      // The first argument is the file whatever it looks like, as it always
      // was; elsewhere a name that starts with '-' reads as an option.
      q.file = argv[i];
    } else if (a.size() > 1 && a[0] == '-') {
      return usageError("unknown option " + a);
    } else {
      return usageError(std::string("one FILE or URL only: ") + q.file + " and " + a);
    }
  }
  if (q.file == nullptr) return usageError("no FILE or URL");
  if (q.info) {
    // --info writes nothing: the options of an export are refused rather
    // than ignored, so that no one waits for a file that never comes.
    std::string exportOptions;
    for (const auto& [given, name] :
         {std::pair{q.haveOut, "-o"}, std::pair{q.haveMag, "--mag"}, std::pair{!q.rect.empty(), "--rect"},
          std::pair{!q.bands.empty(), "--bands"}})
      if (given) exportOptions += std::string(exportOptions.empty() ? "" : ", ") + name;
    if (!exportOptions.empty())
      return usageError("--info prints the properties and writes nothing: leave out " + exportOptions +
                        ", or --info to export (--mag M -o OUT)");
  } else if (!q.haveMag && !q.haveOut) {
    return usageError("give --info, or --mag M -o OUT to export");
  } else if (!q.haveMag) {
    return usageError(
        "the export needs --mag M, its magnification: 1 full resolution, 0.5 half, 0.25 a quarter, 2 twice");
  } else if (!q.haveOut) {
    return usageError(
        "the export needs -o OUT, the file to write (.tif, .jpg, .png, .gif, .bmp, .ppm or .pgm)");
  }
  return kGoOn;
}

// A file:// address as the local file it names (q.file then that file's
// path); addresses of schemes vx-scene does not read refused, with the
// viewer's command where the viewer shows them.
int resolveAddress(Request& q, VXFilePath& local) {
  const char* file = q.file;
  const char* colon = std::strstr(file, "://");
  if (colon == nullptr) return kGoOn;
  std::string scheme(file, size_t(colon - file));
  for (char& c : scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (scheme == "file") {
    const VXParsedUrl url(file);
    if (!url.host().empty() && strcasecmp(url.host().c_str(), "localhost") != 0) {
      std::fprintf(stderr,
                   "vx-scene: %s names the host %s: a local file's address has none (file:///path, three "
                   "slashes)\n",
                   file, url.host().c_str());
      return 1;
    }
    if (url.toFilePath(local, VX_TEXT_UTF8) != VX_OK || local.systemPath() == nullptr) {
      std::fprintf(stderr, "vx-scene: %s names no local file\n", file);
      return 1;
    }
    q.file = local.systemPath();
  } else if (const VXParsedUrl url(file); (scheme == "http" || scheme == "https") &&
                                          (strcasecmp(url.fileName().c_str(), "getimage") == 0 ||
                                           strcasecmp(url.fileName().c_str(), "browse") == 0)) {
    // The plug-in takes such an address for an Orxlet stream or an image
    // server's imagelets, which are read a region at a time, not whole.
    std::fprintf(stderr,
                 "vx-scene: cannot open %s: an image server's address (getimage, browse) is the viewer's: "
                 "show it with vx-host src=%s\n",
                 urlCacheKey(url).c_str(), urlCacheKey(url).c_str());
    return 1;
  } else if (scheme != "http" && scheme != "https" && scheme != "jpip") {
    const std::string viewer =
        scheme == "orxlet"
            ? std::string("; an Orxlet stream is the viewer's: show it with vx-host src=") + file
            : std::string();
    std::fprintf(stderr,
                 "vx-scene: cannot open %s: vx-scene reads files and http, https and jpip addresses, not %s "
                 "ones%s\n",
                 file, scheme.c_str(), viewer.c_str());
    return 1;
  }
  return kGoOn;
}

// Only a plain file is read: a FIFO would wait for a writer and a device
// or folder holds no image. An export onto it, or onto its world file, is
// refused before anything is read.
int checkLocalFile(const Request& q, const VXFilePath& local) {
  const char* file = q.file;
  if (std::strstr(file, "://") != nullptr) return kGoOn;
  VXFileInfo fi;
  if (const int error = fileStat(local, fi); error != 0) {
    std::fprintf(stderr, "vx-scene: %s: %s\n", file, std::strerror(error));
    // A file address without its two slashes reads as a path.
    if (strncasecmp(file, "file:", 5) == 0)
      std::fprintf(stderr,
                   "vx-scene: a local file's address is file:///absolute/path (three slashes), or give its "
                   "path\n");
    return 1;
  }
  if (!fi.isRegular) {
    std::fprintf(stderr, "vx-scene: %s: not a regular file\n", file);
    return 1;
  }
  if (q.haveOut && isSameFile(local, q.out)) return refuseOwnSource(q.out, file);
  if (const std::string world = q.haveOut ? sourceWorldFileAt(local, q.out) : std::string(); !world.empty()) {
    std::fprintf(stderr,
                 "vx-scene: the output %s would write its world file over %s, the world file of the file "
                 "being read (%s): an export never replaces its source; name another output\n",
                 q.out.c_str(), world.c_str(), file);
    return 2;
  }
  return kGoOn;
}

// An http or https address downloaded whole into the URL cache (local then
// names the copy, shown the address without its user name or password).
int downloadAddress(const Request& q, VXFilePath& local, std::string& shown) {
  const char* file = q.file;
  if (std::strncmp(file, "http://", 7) != 0 && std::strncmp(file, "https://", 8) != 0) return kGoOn;
  VXDownloadOptions options = q.downloadOptions;
  options.caFile = q.caFile;
  SimpleDownloader downloader(options);
  VXParsedUrl url(file);
  // The URL cache's copy is the source too: known before the download
  // when it is there already, else once it came.
  if (VXFilePath cached;
      q.haveOut && downloader.findCachedFile(urlCacheKey(url), cached) && isSameFile(cached, q.out))
    return refuseOwnSource(q.out, "the cached copy of " + urlCacheKey(url));
  const VXStatus got = downloader.download(url, local);
  if (got != VX_OK) {
    // The address is shown without any user name or password it holds.
    if (httpStatusOf(got) != 0)
      std::fprintf(stderr, "vx-scene: %s (status 0x%08X)\n", httpReplyText(got, urlCacheKey(url)).c_str(),
                   static_cast<unsigned>(got));
    else
      std::fprintf(stderr, "vx-scene: cannot download %s (status 0x%08X): %s\n", urlCacheKey(url).c_str(),
                   static_cast<unsigned>(got), statusText(got));
    return 1;
  }
  shown = urlCacheKey(url);
  if (q.haveOut && isSameFile(local, q.out)) return refuseOwnSource(q.out, "the cached copy of " + shown);
  return kGoOn;
}

// The image opened, and what tells its failures.
struct OpenedImage {
  // Declared before the stages that read from it, so it outlives them.
  std::unique_ptr<JPIPDownloader> jpip;
  VXICountedRef<VXIImageStage> reader;
  OrvexImageReader* wavelet = nullptr;  // borrowed from reader, for failure messages
  const JPCReader* jpeg2000 = nullptr;  // likewise
  std::string warning;                  // about what is read, told before the export
};

// Each open below tells a refusal in words, prints --info and ends there,
// or readies the image for the export.

void useDecodeThreads(const Request& q, OpenedImage& im) {
  if (auto* jpc = dynamic_cast<JPCReader*>(im.reader.get()); jpc != nullptr && q.threads > 0)
    jpc->setDecodeThreads(int(q.threads));
  im.jpeg2000 = dynamic_cast<const JPCReader*>(im.reader.get());
}

int openOverJpip(const Request& q, std::string& shown, OpenedImage& im) {
  VXICountedRef<Jpeg2000ReaderManager> manager;
  const VXStatus st = openJpip(q.file, q.jpipOptions, im.jpip, manager, im.reader);
  if (st != VX_OK) {
    // The open's refusal in words (a cap's limit, what the reader does
    // not read); a server given up, why.
    const std::string refused = refusalText(manager.get());
    const std::string limit = !refused.empty() ? refused
                              : im.jpip        ? im.jpip->getClient().failureText()
                                               : std::string();
    const char* name = im.jpip ? im.jpip->getName() : "the address";
    if (isTransferFailure(st) && st < 0 && !limit.empty()) {
      // The server's answer, with the status the downloader gives the
      // same answer over HTTP (0x80190194 for a 404).
      std::fprintf(stderr, "vx-scene: cannot open %s over JPIP (status 0x%08X): %s\n", name,
                   static_cast<unsigned>(st), limit.c_str());
    } else {
      std::fprintf(stderr, "vx-scene: cannot open %s over JPIP: status %d: %s%s%s\n", name, int(st),
                   statusText(st), limit.empty() ? "" : "; ", limit.c_str());
    }
    return 1;
  }
  shown = im.jpip->getName();
  if (q.info) return printJpeg2000Info(shown.c_str(), *manager, *im.reader);
  useDecodeThreads(q, im);
  return kGoOn;
}

int openRasterFile(const Request& q, const VXFilePath& local, vxscene::RasterKind kind,
                   const std::string& shown, OpenedImage& im) {
  const VXStatus st = vxscene::openRaster(local.text(), kind, im.reader);
  if (st != VX_OK) {
    std::fprintf(stderr, "vx-scene: cannot open %s as %s: status %d: %s\n", shown.c_str(),
                 vxscene::rasterKindName(kind), int(st), statusText(st));
    return 1;
  }
  if (q.info) return printRasterInfo(shown.c_str(), vxscene::rasterKindName(kind), *im.reader);
  if (const std::string mask = vxscene::maskText(*im.reader); !mask.empty())
    std::fprintf(stderr, "vx-scene: warning: %s has %s, which is not read: its masked pixels are written\n",
                 shown.c_str(), mask.c_str());
  return kGoOn;
}

int openJpeg2000File(const Request& q, const VXFilePath& local, const std::string& shown, OpenedImage& im) {
  VXICountedRef<Jpeg2000ReaderManager> manager;
  const VXStatus st = openJpeg2000(local, manager, im.reader);
  if (st != VX_OK) {
    // Taken for one by its name: its bytes are what is wrong.
    const std::string limit = st == VX_ERR_J2K_NO_STREAM
                                  ? "it is named as a JPEG 2000 file but does not start as one (a JP2 "
                                    "signature box, or a codestream's SOC and SIZ)"
                                  : refusalText(manager.get());
    std::fprintf(stderr, "vx-scene: cannot open %s as JPEG 2000: status %d: %s%s%s\n", shown.c_str(), int(st),
                 statusText(st), limit.empty() ? "" : "; ", limit.c_str());
    return 1;
  }
  if (q.info) return printJpeg2000Info(shown.c_str(), *manager, *im.reader);
  // Written without the georeference its GML box holds, the export would
  // pass for one of a file that has none.
  if (const VXStatus gml = manager->getGMLGeoStatus(); gml != VX_OK) {
    std::fprintf(stderr,
                 "vx-scene: cannot export %s: its georeference (GML box) cannot be read: %s (status %d)\n",
                 shown.c_str(), statusText(gml), int(gml));
    return 1;
  }
  // The export succeeds (what came is drawn), but the picture is not the
  // whole file's: said once, before it is written.
  if (const std::string cut = cutShortText(*manager); !cut.empty())
    im.warning = "vx-scene: warning: " + shown + " is cut short: " + cut + "\n";
  useDecodeThreads(q, im);
  return kGoOn;
}

// Every file that is no raster and no JPEG 2000 file comes here.
int openWaveletFile(const Request& q, const VXFilePath& local, const std::string& shown, OpenedImage& im) {
  const char* file = q.file;
  VXICountedRef<OrvexImageReader> orvex =
      VXICountedRef<OrvexImageReader>::adopting(OrvexImageReader::create());
  if (!orvex.get()) {
    std::fprintf(stderr, "vx-scene: out of memory\n");
    return 1;
  }
  const VXStatus st = orvex->initialize(local, true, 1, 3);
  // One that reads but is no wavelet file either is of a format vx-scene
  // does not read, which the status's words ("does not start with vorx")
  // do not say.
  if (std::FILE* f = nullptr; st == VX_ERR_WAVELET_NOT_READABLE && std::strstr(file, "://") == nullptr &&
                              (f = std::fopen(local.systemPath(), "rb")) != nullptr) {
    std::fclose(f);
    // Taken for one by its name: its bytes are what is wrong.
    if (isWaveletName(file))
      std::fprintf(stderr,
                   "vx-scene: cannot open %s: it is named as a wavelet file but does not start as one (with "
                   "the bytes \"vorx\"), nor as a JPEG 2000, TIFF, JPEG, PNG or BMP file (status %d)\n",
                   shown.c_str(), int(st));
    else
      std::fprintf(
          stderr,
          "vx-scene: cannot open %s: not a format vx-scene reads (status %d); it reads wavelet files "
          "(.rz2 .rz3 .rz4 .orx), JPEG 2000 files (.jp2 .jpx .jpf .j2k .jpc) and TIFF/GeoTIFF, JPEG, "
          "PNG and BMP files, each known by its first bytes, else by its name\n",
          shown.c_str(), int(st));
    return 1;
  }
  if (st != VX_OK) {
    // Where the container's packets were damaged, when the open failed
    // there, says more than a status shared by every refused container.
    const OrvexImageStageManager* manager = orvex->getStageManager();
    const std::string damage = manager != nullptr ? manager->getOpenFailureText() : std::string();
    const char* hint = damage.empty() ? openHint(st) : damage.c_str();
    std::fprintf(stderr, "vx-scene: cannot open %s: %s%sstatus %d: %s\n", shown.c_str(), hint ? hint : "",
                 hint ? "; " : "", int(st), statusText(st));
    return 1;
  }
  if (q.threads > 0) orvex->setNumThreads(int32_t(q.threads));
  if (q.info) return printInfo(shown.c_str(), *orvex);
  im.reader.assign(orvex.get());
  im.wavelet = orvex.get();
  return kGoOn;
}

// A file (or what an address downloaded) is known by its first bytes,
// then by its name: JPEG 2000 and the raster formats have signatures no
// other format starts with.
int openImage(const Request& q, const VXFilePath& local, std::string& shown, OpenedImage& im) {
  const bool jpip = std::strncmp(q.file, "jpip://", 7) == 0;
  const bool jpeg2000File = !jpip && isJpeg2000File(local);
  const vxscene::RasterKind kind =
      jpeg2000File ? vxscene::RasterKind::None : vxscene::rasterKindOf(local.systemPath());
  if (jpip) return openOverJpip(q, shown, im);
  if (kind != vxscene::RasterKind::None) return openRasterFile(q, local, kind, shown, im);
  if (jpeg2000File || isJpeg2000Name(q.file)) return openJpeg2000File(q, local, shown, im);
  return openWaveletFile(q, local, shown, im);
}

// The bands and the output the export writes, checked against the image
// before anything is built.
struct ExportPlan {
  std::vector<uint16_t> bands;
  bool bandsAsked = false;  // --bands given: the file's bands, not what Save As writes
  bool formatted = false;   // a writer's format, else raw PPM/PGM
};

int planExport(Request& q, const std::string& shown, const VXIImageStage& reader, ExportPlan& plan) {
  const VXIPixel* props = reader.getPixelProps();
  if (props == nullptr) {
    std::fprintf(stderr, "vx-scene: %s has no pixel layout\n", shown.c_str());
    return 1;
  }
  // Without --bands the output is what Save As writes (CMYK as RGB, opacity
  // masked); with it, the bands as the file holds them.
  plan.bandsAsked = !q.bands.empty();
  if (q.bands.empty()) {
    if (props->getNumBands() >= 3)
      q.bands = {0, 1, 2};
    else
      q.bands = {0};
  }
  for (long b : q.bands) {
    if (b < 0 || b >= props->getNumBands()) {
      const unsigned count = props->getNumBands();
      const std::string has = count == 1 ? "band 0 only" : "bands 0 to " + std::to_string(count - 1);
      std::fprintf(stderr, "vx-scene: band %ld does not exist: bands count from 0; the image has %s\n", b,
                   has.c_str());
      return 2;
    }
    plan.bands.push_back(uint16_t(b));
  }
  plan.formatted = vxscene::isWriterOutput(q.out);
  const bool ppm = endsWith(q.out, ".ppm"), pgm = endsWith(q.out, ".pgm");
  if (!plan.formatted && !ppm && !pgm) {
    std::fprintf(stderr, "vx-scene: the output must end in .tif, .jpg, .png, .gif, .bmp, .ppm or .pgm\n");
    return 2;
  }
  if ((ppm && plan.bands.size() != 3) || (pgm && plan.bands.size() != 1)) {
    std::fprintf(stderr, "vx-scene: PPM takes three bands and PGM one\n");
    return 2;
  }
  const VXIDataType type = props->getDataType();
  if (type != VXI_DT_UINT8 && type != VXI_DT_UINT16 && type != VXI_DT_SINT8 && type != VXI_DT_SINT16) {
    std::fprintf(stderr,
                 "vx-scene: only 8-bit and 16-bit integer samples can be written (the image has %s)\n",
                 dataTypeName(type));
    return 1;
  }
  std::vector<long>& rect = q.rect;
  if (rect.empty()) rect = {0, 0, long(reader.getWidth()) - 1, long(reader.getHeight()) - 1};
  if (rect[2] >= long(reader.getWidth()) || rect[3] >= long(reader.getHeight())) {
    std::fprintf(stderr, "vx-scene: the rectangle reaches beyond the image (%u x %u)\n", reader.getWidth(),
                 reader.getHeight());
    return 2;
  }
  return kGoOn;
}

// The stages the export reads: the reader, its opacity mask, the
// resampling to any magnification, and the conversions to the samples
// shown.
struct ExportChain {
  VXICountedRef<VXIMultiResFilter> multi;
  VXICountedRef<VXIImageStage> view;
  double minMag = 0.0, maxMag = 0.0;  // the range --mag takes
  // Samples that went through a conversion are no longer the file's: its
  // scale and offset do not map them to its values.
  bool converted = false;
};

int buildExportChain(const Request& q, const ExportPlan& plan, VXIImageStage& reader, ExportChain& chain) {
  // An image with opacity as Save As writes it (unless --bands asks for the
  // file's bands, the opacity among them): the opacity band dropped, pixels
  // whose opacity is below half the no-data value or black. Masked before
  // the resampling, where Save As masks.
  VXICountedRef<VXIImageStage> source(&reader);
  VXStatus st =
      plan.bandsAsked ? VX_OK : VXIExportSamples::maskOpacity(source, VXIExportSamples::Masked::NoDataOrZero);
  if (st != VX_OK) {
    std::fprintf(stderr, "vx-scene: cannot build the opacity mask: status %d: %s\n", int(st), statusText(st));
    return 1;
  }
  // Any magnification: the multi-resolution filter reads the power of two
  // the decoder serves (negative levels for enlargements) and resamples.
  chain.multi = VXICountedRef<VXIMultiResFilter>::adopting(VXIMultiResFilter::create());
  if (!chain.multi.get()) return 1;
  exportMagRange(reader, chain.minMag, chain.maxMag);
  st = chain.multi->initialize(source.get(), 1.0, chain.minMag, chain.maxMag);
  if (st != VX_OK) {
    std::fprintf(stderr, "vx-scene: cannot build the resampling filter: status %d: %s\n", int(st),
                 statusText(st));
    return 1;
  }
  // The samples as the viewer shows them: CMYK as RGB (unless --bands asks
  // for the file's bands); signed samples, outside a TIFF (which keeps
  // them signed, their range recorded), offset into unsigned ones, the
  // least shown black and the most white; samples narrower than their
  // bytes over the whole byte; in a PNG, samples narrower than their 16-bit
  // words over 8 bits, as Save As writes them (PNG's readers scale samples
  // by the file's depth; TIFF records the range and PPM's maxval gives it).
  chain.view.assign(chain.multi.get());
  if (!plan.bandsAsked) st = VXIExportSamples::cmykToRgb(chain.view);
  if (st == VX_OK && !vxscene::isTiffOutput(q.out)) st = VXIExportSamples::offsetSigned(chain.view);
  if (st == VX_OK) st = VXIExportSamples::widenNarrowBytes(chain.view);
  if (st == VX_OK && vxscene::isPngOutput(q.out)) st = VXIExportSamples::narrowWordsToBytes(chain.view);
  if (st != VX_OK) {
    std::fprintf(stderr, "vx-scene: cannot build the conversion to the shown samples: status %d: %s\n",
                 int(st), statusText(st));
    return 1;
  }
  chain.converted = chain.view.get() != chain.multi.get();
  return kGoOn;
}

// The scene of --rect at --mag, refused when the output cannot hold it,
// before anything is fetched, read or created.
int sceneToWrite(const Request& q, const ExportPlan& plan, const ExportChain& chain, VXIScene& scene) {
  const double mag = q.mag;
  const std::vector<long>& rect = q.rect;
  // The range --info prints (the filter itself reaches as far as the
  // reader enlarges, past the largest size an image may have).
  if (mag < chain.minMag || mag > chain.maxMag) {
    std::fprintf(stderr, "vx-scene: magnification %s is outside %s to %s, the range --mag takes here\n",
                 exactNumber(mag).c_str(), exactNumber(chain.minMag).c_str(),
                 exactNumber(chain.maxMag).c_str());
    return 2;
  }
  // Every output pixel the rectangle touches, within the image's size at the
  // magnification: a 1-pixel image stays 1 pixel at 1/8, not an empty scene.
  uint32_t magWidth = 0, magHeight = 0;
  const VXStatus st = chain.multi->getDimsAtMag(mag, magWidth, magHeight);
  if (st != VX_OK) {
    std::fprintf(stderr, "vx-scene: no size at magnification %s: status %d: %s\n", exactNumber(mag).c_str(),
                 int(st), statusText(st));
    return 1;
  }
  const double c0 = std::floor(double(rect[0]) * mag), r0 = std::floor(double(rect[1]) * mag);
  const double c1 = std::min(std::ceil(double(rect[2] + 1) * mag), double(magWidth));
  const double r1 = std::min(std::ceil(double(rect[3] + 1) * mag), double(magHeight));
  scene = VXIScene(c0, r0, c1 - c0, r1 - r0, mag);
  const int cols = scene.getNumCols(), rows = scene.getNumRows();
  if (cols < 1 || rows < 1) {
    std::fprintf(stderr, "vx-scene: the scene is empty at magnification %s\n", exactNumber(mag).c_str());
    return 2;
  }
  // A writer would fail only once it began (a PNG of 2^19 pixels a side
  // fits libpng's limit, then runs for days). A raw PPM/PGM is held whole;
  // past 2 GiB ask for a smaller rectangle.
  const int64_t sampleBytes = chain.view->getPixelProps()->getMaxBytesPerSample();
  const int64_t pixelBytes = int64_t(plan.bands.size()) * sampleBytes;
  if (plan.formatted) {
    if (const std::string why = vxscene::sizeRefusal(q.out, cols, rows, pixelBytes, plan.bands.size() == 1);
        !why.empty()) {
      std::fprintf(
          stderr,
          "vx-scene: the scene (%d x %d) is too large for %s: %s; ask for a smaller --rect or --mag\n", cols,
          rows, q.out.c_str(), why.c_str());
      return 2;
    }
  } else if (int64_t(cols) * int64_t(rows) * pixelBytes > (int64_t(1) << 31)) {
    std::fprintf(stderr, "vx-scene: the scene (%d x %d) is too large to hold in memory at once\n", cols,
                 rows);
    return 2;
  }
  return kGoOn;
}

// The data of the scene over JPIP, all of them, before anything is
// written: what the server did not send is never written as if it had.
int fetchScene(const Request& q, const OpenedImage& im, const VXIScene& scene) {
  if (!im.jpip) return kGoOn;
  std::string why;
  const VXStatus st = im.jpip->fetch(scene, why);
  if (st != VX_OK) {
    std::fprintf(
        stderr, "vx-scene: %s did not send the data of the scene; %s is not written: status %d: %s%s%s\n",
        im.jpip->getName(), q.out.c_str(), int(st), statusText(st), why.empty() ? "" : "; ", why.c_str());
    return 1;
  }
  return kGoOn;
}

// The file's scale and offset as they go into a TIFF of its samples as
// stored; else said to be left out.
vxscene::ValueScaling valueScalingToWrite(const Request& q, const ExportPlan& plan, const ExportChain& chain,
                                          const std::string& shown, const VXIImageStage& reader) {
  std::vector<double> fileScale, fileOffset;
  vxscene::ValueScaling written;
  const bool scaled =
      VXIMetadataAccessor(reader.getMetadata())
          .getValueScaling(reader.getPixelProps()->getNumBands(), fileScale, fileOffset) == VX_OK;
  if (scaled && plan.formatted && vxscene::isTiffOutput(q.out) && !chain.converted) {
    for (uint16_t b : plan.bands) {
      written.scale.push_back(fileScale[b]);
      written.offset.push_back(fileOffset[b]);
    }
  } else if (scaled) {
    std::fprintf(stderr, "vx-scene: warning: %s: its %s not written: %s\n", shown.c_str(),
                 scalingText(fileScale, fileOffset).c_str(),
                 !vxscene::isTiffOutput(q.out) ? "only a TIFF output holds them"
                                               : "the samples written are converted from the file's");
  }
  return written;
}

int reportWritten(const Request& q, const ExportPlan& plan, const VXIScene& scene) {
  std::printf("%s: %d x %d, %zu band(s), magnification %s\n", q.out.c_str(), scene.getNumCols(),
              scene.getNumRows(), plan.bands.size(), exactNumber(q.mag).c_str());
  return 0;
}

// Through the format writers: the chosen bands as a stage of their own,
// so the writers see the colour space they write.
int writeFormatted(const Request& q, const ExportPlan& plan, const ExportChain& chain, const OpenedImage& im,
                   const VXIScene& scene, const vxscene::ValueScaling& written) {
  static const VXIColorSpace kSpaces[] = {VXI_CS_NONE, VXI_CS_GRAY, VXI_CS_GRAY | VXI_CS_ALPHA, VXI_CS_RGB,
                                          VXI_CS_RGB | VXI_CS_ALPHA};
  const std::vector<uint16_t>& bandList = plan.bands;
  const VXIPixel* props = chain.view->getPixelProps();
  const bool same = bandList.size() == props->getNumBands() &&
                    std::is_sorted(bandList.begin(), bandList.end()) &&
                    bandList.back() == bandList.size() - 1;
  auto selectBands = [&](VXIColorSpace space, VXICountedRef<VXIBandSelectFilter>& select) -> VXStatus {
    select = VXICountedRef<VXIBandSelectFilter>::adopting(VXIBandSelectFilter::create());
    if (!select.get()) return VX_ERR_NO_MEMORY;
    return select->initialize(chain.view.get(), bandList.data(), uint16_t(bandList.size()), space);
  };
  VXICountedRef<VXIBandSelectFilter> select;
  VXStatus st = selectBands(same ? props->getColorSpace() : kSpaces[bandList.size()], select);
  // All the bands in the file's order keep its colour space where the
  // writer takes it (a multispectral TIFF stays one); one it refuses (a
  // four-band codestream is multispectral, which PNG is not) is written
  // as any other order of the same bands is.
  if (st == VX_OK && same && vxscene::writerTakes(q.out, *select) == VX_ERR_WRITER_COLOR_SPACE)
    st = selectBands(kSpaces[bandList.size()], select);
  bool readFailed = false;
  VXWriteFailure failure{q.out, 0};
  if (st == VX_OK)
    st = vxscene::writeScene(q.out, *select, scene, readFailed, failure,
                             written.scale.empty() ? nullptr : &written);
  if (st != VX_OK && readFailed) {
    std::fprintf(stderr, "vx-scene: reading the scene for %s failed: %s\n", q.out.c_str(),
                 readFailure(im.wavelet, im.jpeg2000, st).c_str());
    return 1;
  }
  if (st != VX_OK) {
    std::fprintf(stderr, "vx-scene: cannot write %s: %s (status %d)\n", failure.path.c_str(),
                 writeFailureText(failure.error, st).c_str(), int(st));
    return 1;
  }
  return reportWritten(q, plan, scene);
}

// As raw PPM/PGM: the scene read whole, then written.
int writeRawScene(const Request& q, const ExportPlan& plan, const ExportChain& chain, const OpenedImage& im,
                  const VXIScene& scene) {
  const VXIPixel pixel(*chain.view->getPixelProps(), plan.bands.data(), uint16_t(plan.bands.size()));
  const int cols = scene.getNumCols(), rows = scene.getNumRows();
  std::unique_ptr<VXISceneBuffer> buffer;
  try {
    buffer = std::make_unique<VXISceneBuffer>(pixel, cols, rows);
  } catch (...) {
    std::fprintf(stderr, "vx-scene: out of memory for a %d x %d scene\n", cols, rows);
    return 1;
  }
  const VXStatus st = chain.view->read(scene, *buffer);
  if (st != VX_OK) {
    std::fprintf(stderr, "vx-scene: reading the scene failed: %s\n",
                 readFailure(im.wavelet, im.jpeg2000, st).c_str());
    return 1;
  }
  if (const int error = writeRaw(q.out, *buffer, pnmMaxval(pixel)); error != 0) {
    std::fprintf(stderr, "vx-scene: cannot write %s: %s\n", q.out.c_str(),
                 platformWriteErrorText(error).c_str());
    return 1;
  }
  return reportWritten(q, plan, scene);
}

// The export of an opened image: its plan, its chain, its scene, the data
// fetched, the warnings told, and the scene written.
int exportScene(Request& q, const std::string& shown, OpenedImage& im) {
  ExportPlan plan;
  if (const int rc = planExport(q, shown, *im.reader, plan); rc != kGoOn) return rc;
  ExportChain chain;
  if (const int rc = buildExportChain(q, plan, *im.reader, chain); rc != kGoOn) return rc;
  VXIScene scene;
  if (const int rc = sceneToWrite(q, plan, chain, scene); rc != kGoOn) return rc;
  if (const int rc = fetchScene(q, im, scene); rc != kGoOn) return rc;
  std::fputs(im.warning.c_str(), stderr);
  warnOfNotes(shown, *im.reader);
  const vxscene::ValueScaling written = valueScalingToWrite(q, plan, chain, shown, *im.reader);
  if (plan.formatted) return writeFormatted(q, plan, chain, im, scene, written);
  return writeRawScene(q, plan, chain, im, scene);
}

}  // namespace

int main(int argc, char** argv) {
  if (!Vantrel::tools::ignoreFileSizeSignal()) std::fprintf(stderr, "vx-scene: cannot ignore SIGXFSZ\n");
  if (!Vantrel::tools::cleanUpOnSignals())
    std::fprintf(stderr, "vx-scene: cannot clean up after SIGINT, SIGTERM and SIGHUP\n");
  // What a view's decodes free stays for the next piece (README); refused,
  // the view is slower, not wrong.
  (void)Vantrel::tools::keepFreedMemory();
  if (Vantrel::tools::printHelpIfAsked(argc, argv, kSynopsis, kHelp)) return 0;
  installRZ2Readers();
  Request q;
  if (const int rc = parseArguments(argc, argv, q); rc != kGoOn) return rc;

  // As the application does at start-up: GDAL's support files, for
  // coordinate systems given as GeoTIFF keys or projection records.
  const char* gdalData = std::getenv("GDAL_DATA");
  (void)setGdalDataOption(gdalData ? gdalData : "/usr/share/gdal");  // always 0

  VXFilePath local(q.file, VX_TEXT_UTF8);
  std::string shown = q.file;
  if (const int rc = resolveAddress(q, local); rc != kGoOn) return rc;
  if (const int rc = checkLocalFile(q, local); rc != kGoOn) return rc;
  if (const int rc = downloadAddress(q, local, shown); rc != kGoOn) return rc;
  OpenedImage im;
  if (const int rc = openImage(q, local, shown, im); rc != kGoOn) return rc;
  return exportScene(q, shown, im);
}
