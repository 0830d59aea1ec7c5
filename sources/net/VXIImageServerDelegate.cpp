#include "sources/net/VXIImageServerDelegate.h"

#include <expat.h>
#include <strings.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "foundation/base/VXBaseUtils.h"
#include "foundation/base/VXIOStreamUtils.h"
#include "foundation/base/VXUtilException.h"
#include "foundation/geo/VXSpatialReference.h"
#include "foundation/model/VXIGeoCoord.h"
#include "foundation/model/VXIImageUtils.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIScene.h"
#include "sources/net/VXIDownloader.h"
#include "sources/net/VXIImageServerConnection.h"

namespace Vantrel {
namespace {

constexpr uint32_t kReadPieceBytes = 64 * 1024;
constexpr double kMaxMagnification = 16.0;
constexpr const char* kImageElement = "Image";

// Numbers of the description and of the requests are read and written
// without regard to the process locale (always '.' as decimal point).
bool parseInt(const char* text, long long& value) {
  if (!text) return false;
  while (*text == ' ' || *text == '\t') ++text;
  if (*text == '+') ++text;
  const char* end = text + std::strlen(text);
  const auto r = std::from_chars(text, end, value);
  return r.ec == std::errc() && r.ptr != text;
}

// "%lf,%lf,%lf,%lf": exactly four numbers.
bool parseFourNumbers(const char* text, double (&v)[4]) {
  const char* p = text;
  const char* end = text + std::strlen(text);
  for (int i = 0; i < 4; ++i) {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    if (p < end && *p == '+') ++p;
    const auto r = std::from_chars(p, end, v[i]);
    if (r.ec != std::errc() || r.ptr == p) return false;
    p = r.ptr;
    if (i < 3) {
      if (p >= end || *p != ',') return false;
      ++p;
    }
  }
  return true;
}

std::string formatFixed14(double v) {
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 14);
  std::string s = r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("nan");
  // Width 16, padded on the left as "%16.14f" pads.
  if (s.size() < 16) s.insert(0, 16 - s.size(), ' ');
  return s;
}

struct ParseCell {
  VXIImageServerDelegate* delegate;
  VXStatus status = VX_OK;
  bool sawImage = false;
};

void XMLCALL startElement(void* user, const XML_Char* name, const XML_Char** attributes) {
  auto* cell = static_cast<ParseCell*>(user);
  if (std::strcmp(name, kImageElement) == 0) cell->sawImage = true;
  cell->delegate->onStartElement(name, attributes, cell->status);
}

void XMLCALL endElement(void*, const XML_Char*) {}

struct ColorSpaceName {
  const char* name;
  VXIColorSpace colorSpace;
  uint16_t bands;
};
constexpr ColorSpaceName kColorSpaces[] = {
    {"rgb", VXI_CS_RGB, 3},        {"cmyk", VXI_CS_CMYK, 4}, {"gs", VXI_CS_GRAY, 1},
    {"grayscale", VXI_CS_GRAY, 1}, {"rgbk", VXI_CS_RGBK, 4}, {"yiq", VXI_CS_YIQ, 3},
    {"yiqk", VXI_CS_YIQK, 4},
};

}  // namespace

const char* findXMLAttribute(const char** attributes, const char* name) {
  if (!attributes || !name) return nullptr;
  for (size_t i = 0; attributes[i]; i += 2)
    if (std::strcmp(attributes[i], name) == 0) return attributes[i + 1];
  return nullptr;
}

VXIImageServerDelegate* VXIImageServerDelegate::create() {
  return new (std::nothrow) VXIImageServerDelegate();
}

VXStatus VXIImageServerDelegate::initialize(const VXParsedUrl& page, VXIDownloader* downloader) {
  // Nothing may be thrown through a status-returning entry point.
  return statusOfCall(
      [&]() -> VXStatus {
        if (!downloader) return VX_ERR_NULL_ARG;
        VXStatus status = VXIOverrideMetadataData::setMetadata(nullptr);
        if (status != VX_OK) return status;
        setPageUrl(page);
        VXParsedUrl description = m_baseUrl;
        description.setFileName("browse");
        description.addQueryParam({"page", "0"});
        status = downloader->invalidate(description);
        if (status != VX_OK) return status;
        std::unique_ptr<VXIOStreamInf> stream;
        status = downloader->openStream(description, stream);
        if (status != VX_OK) return status;
        status = parseDescription(*stream);
        VXIOStreamInf* raw = stream.release();
        // The description has been read; a failing close loses nothing.
        (void)closeAndDelete(raw);
        return status;
      },
      VX_ERR_NO_MEMORY);
}

void VXIImageServerDelegate::setPageUrl(const VXParsedUrl& page) { imageServerBaseUrl(page, m_baseUrl); }

VXStatus VXIImageServerDelegate::parseDescription(VXIOStreamInf& stream) {
  // The whole reply is read first, up to the cap, and given to expat in one
  // call: fed in small pieces, expat scans a token that spans pieces again
  // with every piece, which makes a long attribute cost quadratic time.
  std::string text;
  char piece[kReadPieceBytes];
  for (;;) {
    const uint32_t n = stream.read(piece, kReadPieceBytes);
    if (n == 0) break;
    if (text.size() + n > kMaxDescriptionBytes) return VX_ERR_FAILURE;
    text.append(piece, n);
    if (n < kReadPieceBytes) break;
  }
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (!parser) return VX_ERR_NO_MEMORY;
  // The description comes from the network: no external entity or DTD is
  // ever loaded (no handler is set for them), and expat's own guard against
  // entity expansion bombs stays at its default.
  (void)XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);  // cannot fail before parsing
  ParseCell cell{this};
  XML_SetUserData(parser, &cell);
  XML_SetElementHandler(parser, &startElement, &endElement);
  // The cap keeps the size within expat's int length.
  static_assert(kMaxDescriptionBytes <= uint64_t(INT32_MAX));
  if (XML_Parse(parser, text.data(), int(text.size()), XML_TRUE) != XML_STATUS_OK)
    cell.status = VX_ERR_FAILURE;
  XML_ParserFree(parser);
  // A reply without any "Image" element describes no image: that must not
  // pass for a 0 x 0 image.
  if (cell.status == VX_OK && !cell.sawImage) return VX_ERR_FAILURE;
  return cell.status;
}

void VXIImageServerDelegate::onStartElement(const char* name, const char** attributes, VXStatus& status) {
  if (!name || std::strcmp(name, kImageElement) != 0) return;
  // Called from the parser: nothing may be thrown through it.
  const VXStatus st =
      statusOfAnyCall([&] { return applyImage(attributes); }, VX_ERR_NO_MEMORY, VX_ERR_FAILURE);
  if (st != VX_OK) status = st;
}

VXStatus VXIImageServerDelegate::applyImage(const char** attributes) {
  // 1. Colour space and band count.
  VXIColorSpace colorSpace = VXI_CS_RGB;
  uint16_t bands = 3;
  const char* cs = findXMLAttribute(attributes, "colorspace");
  if (cs && strcasecmp(cs, "multispectral") == 0) {
    long long spp = 0;
    const uint16_t count = parseInt(findXMLAttribute(attributes, "samplesperpixel"), spp) ? uint16_t(spp) : 0;
    if (count == 0) return VX_ERR_UNKNOWN_REQUEST;
    colorSpace = count > 2 ? VXI_CS_RGB : VXI_CS_GRAY;
    bands = count > 2 ? 3 : 1;
  } else if (cs) {
    for (const ColorSpaceName& c : kColorSpaces)
      if (strcasecmp(cs, c.name) == 0) {
        colorSpace = c.colorSpace;
        bands = c.bands;
      }
  }
  // 2. Pixel properties: unsigned 8-bit samples.
  VXStatus status =
      VXIOverridePixelPropsData::setPixelProps(VXIPixel(colorSpace, bands, VXI_DT_UINT8, nullptr));
  if (status != VX_OK) return status;
  // 3. Size. A value that is no positive 32-bit number is as useless as
  // none: it would describe an empty or absurd image.
  long long width = 0, height = 0;
  if (!parseInt(findXMLAttribute(attributes, "width"), width) ||
      !parseInt(findXMLAttribute(attributes, "height"), height) || width <= 0 || height <= 0 ||
      width > UINT32_MAX || height > UINT32_MAX)
    return VX_ERR_FAILURE;
  status = setDimensions(uint32_t(width), uint32_t(height));
  if (status != VX_OK) return status;
  // 4. Magnifications 2^-(n-1) to 16.
  // Levels past the one at which the larger side has shrunk to one pixel
  // describe no image (a minimum magnification that rounds to 0 gives a
  // 0 x 0 one) and would make every level range in the viewer absurd.
  long long levels = 1;
  if (!parseInt(findXMLAttribute(attributes, "numlevels"), levels) || levels < 1) levels = 1;
  const uint32_t larger = uint32_t(std::max(width, height));
  if (levels > 1 + std::bit_width(larger - 1)) return VX_ERR_FAILURE;
  status = setMagnification(powTwoNeg(int(levels - 1)), kMaxMagnification);
  if (status != VX_OK) return status;
  // 5. Georeference.
  const char* georgn = findXMLAttribute(attributes, "georgn");
  if (!georgn) return setDefaultGeoCoord(*this);
  double v[4];
  if (!parseFourNumbers(georgn, v)) return VX_ERR_FAILURE;
  // NaN and infinity read as numbers, but place the image nowhere; a finite
  // extent whose width overflows does too.
  const double xRes = (v[2] - v[0]) / double(width), yRes = (v[3] - v[1]) / double(height);
  for (double d : {v[0], v[1], xRes, yRes})
    if (!std::isfinite(d)) return VX_ERR_FAILURE;
  char* wkt = nullptr;
  if (const char* srs = findXMLAttribute(attributes, "srs")) {
    // An unusable text leaves the extent without a spatial reference.
    if (wktFromUserInput(srs, &wkt) != VX_OK) wkt = nullptr;
  }
  std::unique_ptr<char, decltype(&std::free)> owned(wkt, &std::free);
  const VXIGeoCoord geo(v[0], v[1], xRes, yRes, 0.0, 0.0, wkt);
  return VXIOverrideGeoCoord::setGeoCoord(geo);
}

VXStatus VXIImageServerDelegate::buildRequest(const VXIScene& scene, int formatId, VXParsedUrl& url) const {
  return statusOfCall(
      [&]() -> VXStatus {
        url = m_baseUrl;
        url.setFileName("getimage");
        const double m = scene.getMagnification();
        const std::string cp = formatFixed14(scene.getCenterX() / (double(getWidth()) * m)) + "," +
                               formatFixed14(scene.getCenterY() / (double(getHeight()) * m));
        url.addQueryParam({"cp", cp});
        url.addQueryParam({"lev", std::to_string(levelFromMagnification(m))});
        url.addQueryParam({"wid", std::to_string(scene.getNumCols())});
        url.addQueryParam({"hei", std::to_string(scene.getNumRows())});
        if (formatId != VX_IMAGELET_JPEG) return VX_ERR_IMAGELET_FORMAT;
        url.addQueryParam({"oif", "jpeg"});
        const VXIColorSpace cs = getColorSpace();
        if (cs == VXI_CS_GRAY)
          url.addQueryParam({"cs", "gs"});
        else if (cs == VXI_CS_RGB)
          url.addQueryParam({"cs", "rgb"});
        return VX_OK;
      },
      VX_ERR_NO_MEMORY);
}

VXStatus VXIImageServerDelegate::getDimsAtMag(double magnification, uint32_t& width, uint32_t& height) const {
  if (magnification < m_minMagnification || magnification > m_maxMagnification) return VX_ERR_MAGNIFICATION;
  return VXIImageUtils::getDimsAtMag(m_width, m_height, magnification, width, height);
}

uint32_t VXIImageServerDelegate::getModifications(const VXIScene& scene) const {
  // The server renders each imagelet as JPEG at the scene's level.
  uint32_t flags = VXI_MOD_COMPRESSED;
  if (scene.getMagnification() != 1.0) flags |= VXI_MOD_SCALED;
  return flags;
}

}  // namespace Vantrel
