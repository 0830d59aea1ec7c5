// vx-encode: lossless (or, with --drop-planes, lossy) RZ3/RZ4 encoder for
// test images and sample files. Reads any image GDAL can read.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base/VXNumericLocaleGuard.h"
#include "foundation/base/VXStatusText.h"
#include "foundation/geo/VXGdalLibrary.h"
#include "foundation/model/VXIGeoCoord.h"
#include "foundation/model/VXIImageUtils.h"
#include "foundation/model/VXIMetadataAccessor.h"
#include "foundation/model/VXIMetadataClassicalWriter.h"
#include "foundation/model/VXIPixelCodes.h"
#include "platform/VXPlatformReplacement.h"
#include "rz2/RZ2Quantizer.h"
#include "rz3/decode/DecodeBase.h"
#include "rz3/decode/RZ3EncodedFileWriter.h"
#include "rz3/decode/RZ3LosslessEncoder.h"
#include "tests/support/rz2/RZ2TestEncoder.h"
#include "tools/VXToolProcess.h"

using namespace Vantrel;

namespace {

const char kUsage[] =
    "usage: vx-encode INPUT OUTPUT.rz3|OUTPUT.rz4 [OPTION...]\n"
    "       vx-encode INPUT OUTPUT.rz2 [--levels N] [--step Q] [--block S] [--group G] [--no-dither]\n";
const char kHelp[] =
    "Encodes a picture that GDAL reads (GeoTIFF, JPEG, PNG, a .vrt ...) as a wavelet file, with its\n"
    "georeference (rotation terms and rows that run south to north included), coordinate system and\n"
    "no-data value; a no-data value the samples cannot hold, an opacity band RZ2 cannot hold and a\n"
    "mask (.msk or internal) are said to be dropped. The whole picture is held in memory as it is\n"
    "coded.\n"
    "RZ3/RZ4, lossless unless --drop-planes, of 8-bit or 16-bit integer samples:\n"
    "  --levels N       wavelet levels, at most as many as halve the picture's longer side to\n"
    "                   one pixel (default 5, or that many when fewer)\n"
    "  --subblock S     subblock size (default 64)\n"
    "  --layout 0|2     planeset layout: interleaved or data first (default 2)\n"
    "  --order 1|5      subblock order: pipelined or subband by subband (default 1)\n"
    "  --yiq            code the first three bands as YIQ\n"
    "  --rz3 | --rz4    container generation (default from the extension)\n"
    "  --drop-planes K  leave out the K finest bit-planes (lossy)\n"
    "  --threads N      encoding threads (default: all)\n"
    "RZ2, lossy, of 8-bit or 16-bit unsigned samples in 1, 3 (RGB) or 4 (CMYK) bands (of RGB\n"
    "and alpha the RGB); samples come back within about one step Q of the source:\n"
    "  --levels N       wavelet levels, as for RZ3/RZ4 (default 5, or fewer as above)\n"
    "  --step Q         quantisation step (default: the least, at least 1, at which every\n"
    "                   coefficient fits RZ2's 16-bit codes: 1 for 8-bit samples at 5 levels,\n"
    "                   some tens for 16-bit ones; a finer Q is refused)\n"
    "  --block S        block size (default 32)\n"
    "  --group G        block group size in coefficients (default 256)\n"
    "  --no-dither      mark the file so that the first band is decoded without dither\n"
    "  -h, --help       print this help and exit\n"
    "Exit status: 0; 1 when the input cannot be read or encoded or the output cannot be written;\n"
    "2 for a wrong command.\n";

void usage() {
  std::fputs(kUsage, stderr);
  std::fputs("(vx-encode --help explains each option)\n", stderr);
}

// The options of each output kind, for an option given to the other kind.
const char* const kRz34Options[] = {"--subblock", "--layout", "--order",       "--yiq",
                                    "--rz3",      "--rz4",    "--drop-planes", "--threads"};
const char* const kRz2Options[] = {"--step", "--block", "--group", "--no-dither"};

// An option unknown to the output's kind: whose it is, when it is the
// other kind's, else that it is unknown. Exit status 2.
int refuseOption(const std::string& option, bool rz2) {
  const auto has = [&](const auto& list) {
    for (const char* o : list)
      if (option == o) return true;
    return false;
  };
  if (rz2 && has(kRz34Options))
    std::fprintf(stderr,
                 "vx-encode: %s is an option of RZ3/RZ4 output; an RZ2 file (OUTPUT.rz2) takes --levels, "
                 "--step, --block, --group and --no-dither\n",
                 option.c_str());
  else if (!rz2 && has(kRz2Options))
    std::fprintf(stderr,
                 "vx-encode: %s is an option of RZ2 output (OUTPUT.rz2); RZ3/RZ4 output takes --levels, "
                 "--subblock, --layout, --order, --yiq, --rz3, --rz4, --drop-planes and --threads\n",
                 option.c_str());
  else
    std::fprintf(stderr, "vx-encode: unknown option %s\n", option.c_str());
  usage();
  return 2;
}

// The most wavelet levels a picture holds: halved that many times (rounded
// up), its longer side is one pixel, and a further level would only repeat
// that pixel.
int mostLevels(int width, int height) {
  int levels = 0;
  for (long side = std::max(width, height); side > 1; side = (side + 1) / 2) ++levels;
  return levels;
}

// The levels asked for, checked against the picture: more than it holds
// is refused when given (exit status 2, said here), and the default is
// held to what it holds.
bool fitLevels(int& levels, bool given, int width, int height) {
  const int most = mostLevels(width, height);
  if (levels <= most) return true;
  if (!given) {
    levels = most;
    return true;
  }
  std::fprintf(
      stderr,
      "vx-encode: --levels %d is more than a %d x %d picture holds: halved %d times it is one pixel, "
      "so give --levels 0 to %d\n",
      levels, width, height, most, most);
  return false;
}

bool parseInt(const char* s, int lo, int hi, int& out) {
  char* end = nullptr;
  const long v = std::strtol(s, &end, 10);
  if (!s[0] || *end || v < lo || v > hi) return false;
  out = int(v);
  return true;
}

bool endsWith(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
  return true;
}

// The output's place is looked at before the input is read: a missing
// folder, one this program may not write into or a link at the name is
// told at once, in the words and form the write would use (with the
// status for a wavelet file), not after the whole picture was encoded.
// The write still decides.
bool placeIsWritable(const std::string& output, bool wavelet) {
  const int error = VXPlatformReplacement::foresee(output.c_str());
  if (error == 0) return true;
  if (wavelet)
    std::fprintf(stderr, "vx-encode: cannot write %s: %s (status %d)\n", output.c_str(),
                 writeFailureText(error, VX_ERR_FAILURE).c_str(), int(VX_ERR_FAILURE));
  else
    std::fprintf(stderr, "vx-encode: cannot write %s: %s\n", output.c_str(),
                 platformWriteErrorText(error).c_str());
  return false;
}

// What the encoders keep of a source beyond its samples, as GDAL reads it.
struct SourceFacts {
  bool georeferenced = false;
  double gt[6] = {0, 1, 0, 0, 0, 1};
  std::string wkt;
  // One value per band, or none when a band has none.
  std::vector<double> noData;
  // Each band's scale and offset (value = sample x scale + offset), empty
  // when every band's are 1 and 0.
  std::vector<double> scale, offset;
  // Georeferencing that places the image only through a fitted transform.
  int groundControlPoints = 0;
  bool rpcModel = false;
  bool geolocation = false;
};

SourceFacts factsOf(const VXGdalRaster& ds) {
  SourceFacts f;
  // GDAL's georeference, which also picks up a world file beside the input.
  f.georeferenced = ds.geoTransform(f.gt);
  f.wkt = ds.projection();
  for (int b = 1; b <= ds.bandCount(); ++b) {
    double v = 0.0;
    if (!ds.noData(b, &v)) {
      f.noData.clear();
      break;
    }
    f.noData.push_back(v);
  }
  bool scaled = false;
  for (int b = 1; b <= ds.bandCount(); ++b) {
    double scale = 1.0, offset = 0.0;
    if (!ds.scale(b, &scale)) scale = 1.0;
    if (!ds.offset(b, &offset)) offset = 0.0;
    scaled = scaled || scale != 1.0 || offset != 0.0;
    f.scale.push_back(scale);
    f.offset.push_back(offset);
  }
  if (!scaled) f.scale.clear(), f.offset.clear();
  f.groundControlPoints = ds.gcpCount();
  f.rpcModel = !ds.metadata("RPC").empty();
  f.geolocation = !ds.metadata("GEOLOCATION").empty();
  return f;
}

// The records of each stored band's scale and offset (the first bands of
// the source's), which the readers show and a TIFF export writes.
void keepScaling(const SourceFacts& f, int bands, VXIMetadataClassicalWriter& m) {
  if (f.scale.empty() || bands > int(f.scale.size())) return;
  m.float64Record(VXIMetadataAccessor::kValueScaleRecord,
                  std::vector<double>(f.scale.begin(), f.scale.begin() + bands));
  m.float64Record(VXIMetadataAccessor::kValueOffsetRecord,
                  std::vector<double>(f.offset.begin(), f.offset.begin() + bands));
}

// Ground control points, an RPC model or geolocation arrays have no place
// in a wavelet file: said once, not kept.
void warnOfUnusedGeoreferencing(const SourceFacts& f, const std::string& input) {
  std::vector<std::string> what;
  if (f.groundControlPoints > 0)
    what.push_back("the " + std::to_string(f.groundControlPoints) +
                   (f.groundControlPoints == 1 ? " ground control point" : " ground control points"));
  if (f.rpcModel) what.push_back("the RPC model");
  if (f.geolocation) what.push_back("the geolocation arrays");
  if (what.empty()) return;
  std::string text = what[0];
  for (size_t i = 1; i < what.size(); ++i) text += (i + 1 == what.size() ? " and " : ", ") + what[i];
  const bool several = what.size() > 1 || f.groundControlPoints > 1 || f.geolocation;
  std::fprintf(stderr, "vx-encode: warning: %s of %s %s not stored: the encode has no georeference from %s\n",
               text.c_str(), input.c_str(), several ? "are" : "is", several ? "them" : "it");
}

// The georeference the wavelet readers take from the metadata records:
// the centre of the upper-left pixel (half a column and half a row from
// GDAL's corner, rotation terms included) and the whole affine map.
VXIGeoCoord geoCoordOf(const SourceFacts& f) {
  const double* gt = f.gt;
  return VXIGeoCoord(gt[0] + 0.5 * gt[1] + 0.5 * gt[2], gt[3] + 0.5 * gt[4] + 0.5 * gt[5], gt[1], gt[5],
                     gt[2], gt[4], f.wkt.empty() ? nullptr : f.wkt.c_str());
}

// The facts of a source, its georeference only where it gives the pixels an
// area, as the readers take it: a geotransform with a pixel size of 0 (or
// not finite, or steps along one line) is said and not stored, where the
// readers would otherwise be handed a map that places the image nowhere.
SourceFacts usableFactsOf(const VXGdalRaster& ds, const std::string& input) {
  SourceFacts f = factsOf(ds);
  if (f.georeferenced && !geoCoordOf(f).mapsArea()) {
    std::fprintf(
        stderr,
        "vx-encode: warning: the geotransform of %s (%.17g, %.17g, %.17g, %.17g, %.17g, %.17g) gives its "
        "pixels no area: it is not stored, and the encode has no georeference\n",
        input.c_str(), f.gt[0], f.gt[1], f.gt[2], f.gt[3], f.gt[4], f.gt[5]);
    f.georeferenced = false;
  }
  return f;
}

// Whether the no-data values are samples of the type, by the readers' one
// rule (a whole number within its range).
bool samplesHold(const std::vector<double>& values, VXIDataType type) {
  for (double v : values)
    if (!VXIImageUtils::sampleHolds(type, v)) return false;
  return true;
}

std::string valuesText(const std::vector<double>& values) {
  std::string t;
  char one[64];
  for (size_t i = 0; i < values.size(); ++i) {
    std::snprintf(one, sizeof one, "%s%.17g", i ? ", " : "", values[i]);
    t += one;
  }
  return t;
}

// The records that keep the no-data value, or one warning line that says
// it is dropped, as vx-scene says it of the file.
void keepNoData(const SourceFacts& f, const std::string& input, VXIDataType type,
                VXIMetadataClassicalWriter& m) {
  if (f.noData.empty()) return;
  if (samplesHold(f.noData, type)) {
    m.float64Record("IMAGE::TRANSPARENT_DATA_VALUE", f.noData);
    return;
  }
  std::fprintf(stderr,
               "vx-encode: warning: the no-data value %s of %s is not stored: %s samples cannot hold it\n",
               valuesText(f.noData).c_str(), input.c_str(), VXIImageUtils::sampleWords(type));
}

// A mask GDAL reads beside the bands (a .msk file or an internal mask) has
// no place in a wavelet file: said, not kept.
void warnOfMask(const VXGdalRaster& ds, const std::string& input) {
  if (ds.bandCount() < 1) return;
  if (ds.hasDatasetMask())
    std::fprintf(stderr,
                 "vx-encode: warning: the mask of %s is not stored: its masked pixels are coded as data\n",
                 input.c_str());
}

bool isColorInterp(const VXGdalRaster& ds, std::initializer_list<VXGdalColour> want) {
  int b = 1;
  for (VXGdalColour c : want)
    if (ds.colour(b++) != c) return false;
  return true;
}

// The colour space of the bands as GDAL names them, by the TIFF reader's
// rule: the last band is opacity only when GDAL says alpha (a TIFF's
// ExtraSamples marks it associated or unassociated alpha); an extra band
// GDAL calls undefined ("unspecified" in the TIFF) is data; one colour
// band is gray (whatever colour GDAL remembers it had: one band taken out
// of RGB is red), three are RGB where GDAL says red, green and blue, four
// CMYK where it says cyan, magenta, yellow and black, others
// multispectral. A TIFF and its encode then have the same label and the
// same picture: no data band is taken for opacity and masked away.
VXIColorSpace colorSpaceOf(const VXGdalRaster& ds) {
  const int n = ds.bandCount();
  const bool alpha = n >= 2 && ds.colour(n) == VXGdalColour::Alpha;
  const int colours = n - (alpha ? 1 : 0);
  VXIColorSpace cs = VXI_CS_MULTISPECTRAL;
  if (colours == 1) {
    cs = VXI_CS_GRAY;
  } else if (colours == 3 &&
             isColorInterp(ds, {VXGdalColour::Red, VXGdalColour::Green, VXGdalColour::Blue})) {
    cs = VXI_CS_RGB;
  } else if (colours == 4 && isColorInterp(ds, {VXGdalColour::Cyan, VXGdalColour::Magenta,
                                                VXGdalColour::Yellow, VXGdalColour::Black})) {
    cs = VXI_CS_CMYK;
  }
  return alpha ? (cs | VXI_CS_ALPHA) : cs;
}

std::string sampleTypeWords(const VXGdalRaster& ds, int band) {
  switch (ds.type(band)) {
    case VXGdalType::Byte:
      return "8-bit unsigned";
    case VXGdalType::UInt16:
      return "16-bit unsigned";
    case VXGdalType::Int16:
      return "16-bit signed";
    case VXGdalType::Float32:
    case VXGdalType::Float64:
      return "floating-point";
    default:
      return ds.typeName(band);
  }
}

// The input through GDAL, read-only; null when it cannot be opened, said
// here (a GDAL that cannot be loaded is told in full as it fails).
std::unique_ptr<VXGdalRaster> openInput(const std::string& input) {
  VXGdalModule* gdal = gdalModule();
  if (gdal == nullptr) {
    std::fprintf(stderr, "vx-encode: cannot read %s: %s (status %d)\n", input.c_str(),
                 statusText(VX_ERR_GDAL_UNAVAILABLE), int(VX_ERR_GDAL_UNAVAILABLE));
    return nullptr;
  }
  std::unique_ptr<VXGdalRaster> ds = gdal->openRaster(input.c_str(), nullptr, {});
  if (!ds) std::fprintf(stderr, "vx-encode: cannot open %s\n", input.c_str());
  return ds;
}

// Every band of the input, whole, as samples of type; false (said here)
// when a band cannot be read.
template <class T>
bool readBands(VXGdalRaster& ds, int bands, int width, int height, VXGdalType type,
               std::vector<std::vector<T>>& out, const std::string& input) {
  for (int b = 0; b < bands; ++b) {
    if (!ds.read(b + 1, 0, 0, width, height, out[size_t(b)].data(), width, height, type, 0, 0, {}, nullptr)) {
      std::fprintf(stderr, "vx-encode: cannot read band %d of %s\n", b + 1, input.c_str());
      return false;
    }
  }
  return true;
}

// CMYK samples in the terms the RZ2 coder takes (R, G, B and a fourth
// band) such that its decoder's YIQ-and-fourth-band to CMYK conversion
// gives them back: c = 2 (max - R) = C + K, so R = max - (C + K) / 2, and
// a fourth band of min(C, M, Y) leaves K as what the three have in common.
void cmykToCoded(vxtest::RZ2TestImage& img, double most) {
  auto& p = img.planes;
  for (size_t i = 0; i < p[0].size(); ++i) {
    const double c = p[0][i], m = p[1][i], y = p[2][i], k = p[3][i];
    p[0][i] = most - (c + k) / 2;
    p[1][i] = most - (m + k) / 2;
    p[2][i] = most - (y + k) / 2;
    p[3][i] = std::min({c, m, y});
  }
}

int encodeRz2(int argc, char** argv) {
  const std::string input = argv[1], output = argv[2];
  vxtest::RZ2EncodeOptions opt;
  opt.levels = 5;
  opt.groupSize = 256;
  opt.step = 0;  // the least that fits, at least 1, unless --step says
  opt.overflow = RZ2Overflow::kRefuse;
  bool levelsGiven = false;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](int lo, int hi, int& out) {
      if (i + 1 >= argc || !parseInt(argv[i + 1], lo, hi, out)) {
        std::fprintf(stderr, "vx-encode: bad value for %s\n", a.c_str());
        std::exit(2);
      }
      ++i;
    };
    if (a == "--levels") {
      value(0, 30, opt.levels);
      levelsGiven = true;
    } else if (a == "--block") {
      value(1, 65535, opt.blockWidth);
      opt.blockHeight = opt.blockWidth;
    } else if (a == "--group") {
      value(1, 1 << 20, opt.groupSize);
    } else if (a == "--step") {
      char* end = nullptr;
      if (i + 1 >= argc || !(opt.step = std::strtod(argv[i + 1], &end), *end == 0 && opt.step > 0)) {
        std::fprintf(stderr, "vx-encode: bad value for --step\n");
        return 2;
      }
      ++i;
    } else if (a == "--no-dither") {
      opt.dither = false;
    } else {
      return refuseOption(a, true);
    }
  }
  if (!placeIsWritable(output, false)) return 1;
  VXNumericLocaleGuard locale;
  std::unique_ptr<VXGdalRaster> ds = openInput(input);
  if (!ds) return 1;
  vxtest::RZ2TestImage img;
  img.width = ds->width();
  img.height = ds->height();
  img.bands = ds->bandCount();
  const auto refuse = [&](const std::string& why) {
    std::fprintf(stderr, "vx-encode: %s\n", why.c_str());
    return 1;
  };
  if (img.bands != 1 && img.bands != 3 && img.bands != 4)
    return refuse("RZ2 files hold 1, 3 or 4 bands, " + input + " has " + std::to_string(img.bands));
  if (!fitLevels(opt.levels, levelsGiven, img.width, img.height)) return 2;
  // Its samples come out as 8-bit or 16-bit unsigned ones (or floats that
  // no export writes): others are refused, as RZ3/RZ4 refuse floats.
  const VXGdalType type = ds->type(1);
  if (type != VXGdalType::Byte && type != VXGdalType::UInt16)
    return refuse(std::string("RZ2 files hold 8-bit or 16-bit unsigned samples; ") + input + " has " +
                  sampleTypeWords(*ds, 1) + " ones");
  opt.dataTypeCode = type == VXGdalType::Byte ? 0 : 2;
  const double most = type == VXGdalType::Byte ? 255.0 : 65535.0;
  // Four bands are CMYK in an RZ2 file; an opacity band has no place.
  bool cmyk = false;
  if (img.bands == 4) {
    cmyk = isColorInterp(
        *ds, {VXGdalColour::Cyan, VXGdalColour::Magenta, VXGdalColour::Yellow, VXGdalColour::Black});
    if (!cmyk && ds->colour(4) == VXGdalColour::Alpha) {
      std::fprintf(stderr,
                   "vx-encode: warning: RZ2 files hold no opacity: the alpha band (4) of %s is dropped, its "
                   "three colour bands are stored\n",
                   input.c_str());
      img.bands = 3;
    } else if (!cmyk) {
      return refuse("RZ2 files hold four bands as CMYK only, and the bands of " + input +
                    " are not cyan, magenta, yellow and black: give it three bands or one");
    }
  }
  const SourceFacts facts = usableFactsOf(*ds, input);
  warnOfMask(*ds, input);
  warnOfUnusedGeoreferencing(facts, input);
  // The georeference as classic metadata records: the centre of the
  // upper-left pixel, the affine map and the coordinate system's WKT; the
  // no-data value beside it.
  VXIMetadataClassicalWriter kept;
  if (facts.georeferenced) kept.geoCoordRecords(geoCoordOf(facts));
  keepNoData(facts, input, type == VXGdalType::Byte ? VXI_DT_UINT8 : VXI_DT_UINT16, kept);
  keepScaling(facts, img.bands, kept);
  opt.records = [&kept](VXIMetadataClassicalWriter& m) { m.bytes(kept.data()); };
  img.planes.assign(size_t(img.bands), std::vector<double>(size_t(img.width) * size_t(img.height)));
  if (!readBands(*ds, img.bands, img.width, img.height, VXGdalType::Float64, img.planes, input)) return 1;
  ds.reset();
  if (cmyk) cmykToCoded(img, most);
  vxtest::RZ2EncodeResult enc;
  if (!vxtest::encodeRZ2(img, opt, enc)) {
    if (opt.step > 0 && opt.step < enc.leastStep)
      std::fprintf(stderr,
                   "vx-encode: --step %g is too fine for %s: an RZ2 block codes each coefficient in 16 bits, "
                   "which takes a step of at least %.3g\n",
                   opt.step, input.c_str(), enc.leastStep);
    else
      std::fprintf(stderr, "vx-encode: these options cannot code %s\n", input.c_str());
    return 1;
  }
  if (const int error = platformReplaceFile(output.c_str(), enc.bytes.data(), enc.bytes.size(), 0666);
      error != 0) {
    std::fprintf(stderr, "vx-encode: cannot write %s: %s\n", output.c_str(),
                 platformWriteErrorText(error).c_str());
    return 1;
  }
  std::printf("%s: %dx%d, %d band(s), %d level(s), step %g, %.3f bits per pixel\n", output.c_str(), img.width,
              img.height, img.bands, opt.levels, enc.step,
              double(enc.bytes.size()) * 8.0 / (double(img.width) * img.height));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!Vantrel::tools::ignoreFileSizeSignal()) std::fprintf(stderr, "vx-encode: cannot ignore SIGXFSZ\n");
  if (!Vantrel::tools::cleanUpOnSignals())
    std::fprintf(stderr, "vx-encode: cannot clean up after SIGINT, SIGTERM and SIGHUP\n");
  if (Vantrel::tools::printHelpIfAsked(argc, argv, kUsage, kHelp)) return 0;
  if (argc < 3) {
    std::fprintf(stderr, "vx-encode: %s\n", argc < 2 ? "no INPUT and OUTPUT" : "no OUTPUT");
    usage();
    return 2;
  }
  const std::string input = argv[1], output = argv[2];
  if (endsWith(output, ".rz2")) return encodeRz2(argc, argv);
  RZ3LosslessEncoder::Settings set;
  int rz = endsWith(output, ".rz4") ? 4 : (endsWith(output, ".rz3") ? 3 : 0);
  bool levelsGiven = false;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](int lo, int hi, int& out) {
      if (i + 1 >= argc || !parseInt(argv[i + 1], lo, hi, out)) {
        std::fprintf(stderr, "vx-encode: bad value for %s\n", a.c_str());
        std::exit(2);
      }
      ++i;
    };
    if (a == "--levels") {
      value(0, 62, set.levels);
      levelsGiven = true;
    } else if (a == "--subblock") {
      // The decoder's limit, so that nothing is written that cannot be read.
      const int most = int(DecodeBase::kMaxSubblockSize);
      if (i + 1 >= argc || !parseInt(argv[i + 1], 1, most, set.subblockSize)) {
        std::fprintf(stderr, "vx-encode: --subblock takes 1 to %d (the largest size the decoder reads)\n",
                     most);
        return 2;
      }
      ++i;
    } else if (a == "--layout")
      value(0, 2, set.layout);
    else if (a == "--order")
      value(1, 5, set.order);
    else if (a == "--drop-planes")
      value(0, 31, set.dropPlanes);
    else if (a == "--threads")
      value(1, 1024, set.threads);
    else if (a == "--yiq")
      set.yiq = true;
    else if (a == "--rz3")
      rz = 3;
    else if (a == "--rz4")
      rz = 4;
    else
      return refuseOption(a, false);
  }
  if (rz == 0) {
    std::fprintf(stderr,
                 "vx-encode: the output must end in .rz2, .rz3 or .rz4 (or give --rz3 or --rz4 for an RZ3 or "
                 "RZ4 file of another name), not %s\n",
                 output.c_str());
    usage();
    return 2;
  }
  if ((set.layout != 0 && set.layout != 2) || (set.order != 1 && set.order != 5)) {
    std::fprintf(stderr, "vx-encode: --layout takes 0 or 2, --order 1 or 5\n");
    return 2;
  }
  if (!placeIsWritable(output, true)) return 1;

  VXNumericLocaleGuard locale;
  std::unique_ptr<VXGdalRaster> ds = openInput(input);
  if (!ds) return 1;
  RZ3LosslessEncoder::Image img;
  img.width = ds->width();
  img.height = ds->height();
  const int nb = ds->bandCount();
  if (nb < 1 || nb > 65535 || img.width < 1 || img.height < 1) {
    std::fprintf(stderr, "vx-encode: %s has no usable bands\n", input.c_str());
    return 1;
  }
  img.bands = uint16_t(nb);
  if (!fitLevels(set.levels, levelsGiven, img.width, img.height)) return 2;
  switch (ds->type(1)) {
    case VXGdalType::Byte:
      img.sampleType = 5;
      break;
    case VXGdalType::UInt16:
      img.sampleType = 7;
      break;
    case VXGdalType::Int16:
      img.sampleType = 8;
      break;
    default:
      std::fprintf(stderr, "vx-encode: only 8-bit and 16-bit integer samples are supported\n");
      return 1;
  }
  img.colorCode = RZ3LosslessEncoder::colorCodeOf(colorSpaceOf(*ds));
  if (set.yiq && img.bands < 3) {
    std::fprintf(stderr, "vx-encode: --yiq needs at least three bands\n");
    return 2;
  }
  const size_t pixels = size_t(img.width) * size_t(img.height);
  try {
    img.samples.assign(img.bands, std::vector<int32_t>(pixels));
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "vx-encode: image too large for memory\n");
    return 1;
  }
  if (!readBands(*ds, nb, img.width, img.height, VXGdalType::Int32, img.samples, input)) return 1;
  // The georeference as classic metadata records (the centre of the
  // upper-left pixel, the affine map, the coordinate system's WKT) and the
  // no-data value beside it. The image-properties record holds a north-up
  // map without rotation only (its readers take its y step as a size and
  // no rotation), and then gives the same position and pixel size.
  const SourceFacts facts = usableFactsOf(*ds, input);
  warnOfMask(*ds, input);
  warnOfUnusedGeoreferencing(facts, input);
  RZ3EncodedFileWriter::Georeference geo;
  VXIMetadataClassicalWriter kept;
  kept.header().som();
  bool keptAny = false;
  if (facts.georeferenced) {
    const VXIGeoCoord coord = geoCoordOf(facts);
    kept.geoCoordRecords(coord);
    keptAny = true;
    geo.present = coord.isNorthUpGrid();
    geo.xResolution = coord.getXRes();
    geo.yResolution = coord.getYRes();
    geo.upperLeftX = coord.getX();
    geo.upperLeftY = coord.getY();
  }
  const size_t before = kept.size();
  keepNoData(facts, input,
             img.sampleType == 5   ? VXI_DT_UINT8
             : img.sampleType == 8 ? VXI_DT_SINT16
                                   : VXI_DT_UINT16,
             kept);
  keepScaling(facts, img.bands, kept);
  keptAny = keptAny || kept.size() != before;
  if (keptAny) geo.classicMetadata = kept.eom().data();
  ds.reset();

  RZ3LosslessEncoder::Result enc;
  VXStatus st = RZ3LosslessEncoder::encode(img, set, enc);
  if (st != VX_OK) {
    std::fprintf(stderr, "vx-encode: encoding failed: status %d: %s\n", int(st), statusText(st));
    return 1;
  }
  int error = 0;
  st = RZ3EncodedFileWriter::writeFile(enc, geo, rz == 4, output.c_str(), &error);
  if (st != VX_OK) {
    std::fprintf(stderr, "vx-encode: cannot write %s: %s (status %d)\n", output.c_str(),
                 writeFailureText(error, st).c_str(), int(st));
    return 1;
  }
  std::printf("%s: %dx%d, %u band(s), %d level(s), %llu planes, %.3f bits per pixel\n", output.c_str(),
              img.width, img.height, unsigned(img.bands), set.levels,
              static_cast<unsigned long long>(enc.storedPlanes),
              double(enc.storedBytes) * 8.0 / double(pixels));
  return 0;
}
