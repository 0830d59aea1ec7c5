/*
 * Works out an image type from a URL and an optional MIME type. ClassifyExtension maps the text
 * after a file name's last dot to a kind number. It checks fixed tables in order, ignoring case,
 * and tests two-letter series codes between kinds 16 and 18. ImageTypeOfMimeType matches whole
 * MIME names. SelectImageType checks the URL's scheme first, then the MIME type, then the
 * extension kind.
 */
#include "plugin/ui/ImageTypeSelection.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

namespace Vantrel {
namespace {

struct ExtensionKind {
  int32_t kind;
  const char* const* extensions;
};

const char* const kTiff[] = {"tif", "tiff", "tifw", "tifg", nullptr};
const char* const kJpeg[] = {"jpg", "jpeg", nullptr};
const char* const kRas[] = {"ras", nullptr};
const char* const kNitf[] = {"ntf", "nsf", nullptr};
const char* const kDoq[] = {"doq", "nes", "ses", "sws", "nws", nullptr};
const char* const kRawBands[] = {"bbb", "bil", "bip", "bsq", "raw", nullptr};
const char* const kLan[] = {"lan", nullptr};
const char* const kBmp[] = {"bmp", nullptr};
const char* const kImg[] = {"img", nullptr};
const char* const kJpeg2000[] = {"jp2", "jpc", "jpx", "jpf", "j2k", nullptr};
const char* const kWavelet[] = {"orx", "rz4", "rz3", "rz2", nullptr};
const char* const kAux[] = {"aux", "txt", nullptr};
const char* const kDted[] = {"dt0", "dt1", "dt2", nullptr};
const char* const kEcw[] = {"ecw", nullptr};
const char* const kPng[] = {"png", nullptr};
const char* const kShp[] = {"shp", nullptr};
const char* const kGml[] = {"gml", nullptr};
const char* const kNull[] = {"null", nullptr};

// Tested in this order; the first match wins. Kind 17 (series codes) sits
// between 16 and 18 and is handled apart.
const ExtensionKind kBeforeSeries[] = {{1, kTiff},     {3, kRas},  {2, kJpeg},  {4, kNitf}, {5, kDoq},
                                       {7, kRawBands}, {8, kLan},  {9, kBmp},   {10, kImg}, {11, kJpeg2000},
                                       {12, kWavelet}, {13, kAux}, {14, kDted}, {15, kEcw}, {16, kPng}};
const ExtensionKind kAfterSeries[] = {{18, kShp}, {19, kGml}, {20, kNull}};

// Two-letter series codes of kind 17, in their test order.
const char* const kSeriesCodes[] = {
    "GN", "JN", "OH", "ON", "OW", "TP", "LF", "L1", "L2", "L3", "L4", "L5", "LN", "JG", "JA", "JR",
    "JO", "VT", "F1", "F2", "F3", "F4", "F5", "AT", "VH", "TN", "TR", "TC", "RV", "TL", "UL", "TT",
    "TQ", "HA", "CO", "OA", "CG", "C1", "C2", "C3", "C4", "C5", "C6", "C7", "C8", "C9", "CA", "CB",
    "CC", "CD", "CE", "CF", "CH", "CJ", "CK", "CL", "CN", "CP", "CQ", "CR", "CS", "CT", "CM", "A1",
    "A2", "A3", "A4", "MI", "M1", "M2", "VN", "MM", "I1", "I2", "I3", "I4", "I5", "IV", "D1", "D2"};

// Ignores case and stops at the list's null entry.
bool inList(const char* ext, const char* const* list) {
  for (; *list; ++list) {
    if (strcasecmp(ext, *list) == 0) return true;
  }
  return false;
}

struct MimeType {
  const char* name;
  int32_t type;
};
// Three streaming MIME names all map to the same JPIP stream type.
const MimeType kMimeTypes[] = {
    {"image/x-orvex-image", kImageTypeWaveletFile},   {"image/jpeg2000", kImageTypeJpeg2000File},
    {"image/x-orxlet-image", kImageTypeOrxletStream}, {"image/jpip-stream", kImageTypeJpipStream},
    {"image/jpp-stream", kImageTypeJpipStream},       {"image/jpt-stream", kImageTypeJpipStream}};

}  // namespace

// Returns 0 for a null name, no dot, an empty extension or no match. Earlier tables win, so "txt"
// is kind 13 and never a series code. The series test needs at least three characters and compares
// only the first two, case-folded: "c1x" and "C1Z" both give 17, while "c1" gives 0.
int32_t ClassifyExtension(const char* fileName) {
  if (!fileName) return 0;
  const char* dot = std::strrchr(fileName, '.');
  if (!dot) return 0;
  const char* ext = dot + 1;
  for (const auto& k : kBeforeSeries) {
    if (inList(ext, k.extensions)) return k.kind;
  }
  if (std::strlen(ext) >= 3) {
    const char a = static_cast<char>(std::toupper(static_cast<unsigned char>(ext[0])));
    const char b = static_cast<char>(std::toupper(static_cast<unsigned char>(ext[1])));
    for (const char* code : kSeriesCodes) {
      if (code[0] == a && code[1] == b) return 17;
    }
  }
  for (const auto& k : kAfterSeries) {
    if (inList(ext, k.extensions)) return k.kind;
  }
  return 0;
}

// The comparison is case-sensitive and covers the whole string, so a name followed by parameters
// is unknown.
int32_t ImageTypeOfMimeType(const char* mimeType) {
  if (!mimeType) return kImageTypeUnknown;
  for (const auto& m : kMimeTypes) {
    if (std::strcmp(mimeType, m.name) == 0) return m.type;
  }
  return kImageTypeUnknown;
}

// An http or https URL whose file name is getimage or browse gives an orxlet stream whatever the
// MIME type. Next come the jpip and orxlet schemes, then a recognised MIME type. The extension
// comes last and counts only for the JPEG 2000 and wavelet kinds. So map.jp2 served as text/html
// gives the JPEG 2000 file type. An empty MIME string counts as none, and schemes and file names
// compare case-sensitively.
int32_t SelectImageType(const VXParsedUrl& url, const char* mimeType) {
  const int32_t byMime = (mimeType && *mimeType) ? ImageTypeOfMimeType(mimeType) : kImageTypeUnknown;
  const int32_t kind = ClassifyExtension(url.fileName().c_str());
  const int32_t byExtension = kind == kExtensionKindJpeg2000  ? kImageTypeJpeg2000File
                              : kind == kExtensionKindWavelet ? kImageTypeWaveletFile
                                                              : kImageTypeUnknown;
  const std::string& scheme = url.scheme();
  const std::string& file = url.fileName();
  if ((scheme == "http" || scheme == "https") && (file == "getimage" || file == "browse"))
    return kImageTypeOrxletStream;
  if (scheme == "jpip") return kImageTypeJpipStream;
  if (scheme == "orxlet") return kImageTypeOrxletStream;
  return byMime != kImageTypeUnknown ? byMime : byExtension;
}

}  // namespace Vantrel
