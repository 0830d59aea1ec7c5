// vx-encode: lossless (or, with --drop-planes, lossy) RZ3/RZ4 encoder for
// test images and sample files. Reads any image GDAL can read.

#include <gdal_priv.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/base/VXStatusText.h"
#include "foundation/model/VXIMetadataClassicalWriter.h"
#include "platform/VXPlatformReplacement.h"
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
    "Encodes a picture that GDAL reads (GeoTIFF, JPEG, PNG, a .vrt ...) of 8-bit or 16-bit integer\n"
    "samples as a wavelet file, with its georeference (its rotation terms are not stored). The\n"
    "whole picture is held in memory as it is coded.\n"
    "RZ3/RZ4, lossless unless --drop-planes:\n"
    "  --levels N       wavelet levels, at most as many as halve the picture's longer side to\n"
    "                   one pixel (default 5, or that many when fewer)\n"
    "  --subblock S     subblock size (default 64)\n"
    "  --layout 0|2     planeset layout: interleaved or data first (default 2)\n"
    "  --order 1|5      subblock order: pipelined or subband by subband (default 1)\n"
    "  --yiq            code the first three bands as YIQ\n"
    "  --rz3 | --rz4    container generation (default from the extension)\n"
    "  --drop-planes K  leave out the K finest bit-planes (lossy)\n"
    "  --threads N      encoding threads (default: all)\n"
    "RZ2, lossy, of 1, 3 (RGB) or 4 bands:\n"
    "  --levels N       wavelet levels, as for RZ3/RZ4 (default 5, or fewer as above)\n"
    "  --step Q         quantisation step (default 1)\n"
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

int encodeRz2(int argc, char** argv) {
  const std::string input = argv[1], output = argv[2];
  vxtest::RZ2EncodeOptions opt;
  opt.levels = 5;
  opt.groupSize = 256;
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
  GDALAllRegister();
  GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(input.c_str(), GA_ReadOnly));
  if (!ds) {
    std::fprintf(stderr, "vx-encode: cannot open %s\n", input.c_str());
    return 1;
  }
  vxtest::RZ2TestImage img;
  img.width = ds->GetRasterXSize();
  img.height = ds->GetRasterYSize();
  img.bands = ds->GetRasterCount();
  if (img.bands != 1 && img.bands != 3 && img.bands != 4) {
    std::fprintf(stderr, "vx-encode: RZ2 files hold 1, 3 or 4 bands, %s has %d\n", input.c_str(), img.bands);
    GDALClose(ds);
    return 1;
  }
  if (!fitLevels(opt.levels, levelsGiven, img.width, img.height)) {
    GDALClose(ds);
    return 2;
  }
  // The georeference as classic metadata records: the centre of the
  // upper-left pixel, the pixel size and the coordinate system's WKT.
  double gt[6];
  if (ds->GetGeoTransform(gt) == CE_None) {
    const double x = gt[0] + 0.5 * gt[1] + 0.5 * gt[2], y = gt[3] + 0.5 * gt[4] + 0.5 * gt[5];
    const double xRes = gt[1], yRes = gt[5];
    const char* wktText = ds->GetProjectionRef();
    const std::string wkt = wktText ? wktText : "";
    opt.records = [=](VXIMetadataClassicalWriter& m) {
      m.float64Record("IMAGE::XY_ORIGIN", {x, y}).float64Record("IMAGE::X_RESOLUTION", {xRes});
      m.float64Record("IMAGE::Y_RESOLUTION", {yRes});
      if (!wkt.empty()) m.textRecord("IMAGE::WKT", {wkt});
    };
  }
  const GDALDataType type = ds->GetRasterBand(1)->GetRasterDataType();
  opt.dataTypeCode = type == GDT_Byte ? 0 : type == GDT_UInt16 ? 2 : 1;
  for (int b = 0; b < img.bands; ++b) {
    img.planes.emplace_back(size_t(img.width) * size_t(img.height));
    if (ds->GetRasterBand(b + 1)->RasterIO(GF_Read, 0, 0, img.width, img.height, img.planes.back().data(),
                                           img.width, img.height, GDT_Float64, 0, 0) != CE_None) {
      std::fprintf(stderr, "vx-encode: cannot read band %d of %s\n", b + 1, input.c_str());
      GDALClose(ds);
      return 1;
    }
  }
  GDALClose(ds);
  vxtest::RZ2EncodeResult enc;
  if (!vxtest::encodeRZ2(img, opt, enc)) {
    std::fprintf(stderr, "vx-encode: these options cannot code %s\n", input.c_str());
    return 1;
  }
  if (const int error = platformReplaceFile(output.c_str(), enc.bytes.data(), enc.bytes.size(), 0666);
      error != 0) {
    std::fprintf(stderr, "vx-encode: cannot write %s: %s\n", output.c_str(),
                 platformWriteErrorText(error).c_str());
    return 1;
  }
  std::printf("%s: %dx%d, %d band(s), %d level(s), %.3f bits per pixel\n", output.c_str(), img.width,
              img.height, img.bands, opt.levels,
              double(enc.bytes.size()) * 8.0 / (double(img.width) * img.height));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!Vantrel::tools::ignoreFileSizeSignal()) std::fprintf(stderr, "vx-encode: cannot ignore SIGXFSZ\n");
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

  GDALAllRegister();
  GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(input.c_str(), GA_ReadOnly));
  if (!ds) {
    std::fprintf(stderr, "vx-encode: cannot open %s\n", input.c_str());
    return 1;
  }
  RZ3LosslessEncoder::Image img;
  img.width = ds->GetRasterXSize();
  img.height = ds->GetRasterYSize();
  const int nb = ds->GetRasterCount();
  if (nb < 1 || nb > 65535 || img.width < 1 || img.height < 1) {
    std::fprintf(stderr, "vx-encode: %s has no usable bands\n", input.c_str());
    GDALClose(ds);
    return 1;
  }
  img.bands = uint16_t(nb);
  if (!fitLevels(set.levels, levelsGiven, img.width, img.height)) {
    GDALClose(ds);
    return 2;
  }
  switch (ds->GetRasterBand(1)->GetRasterDataType()) {
    case GDT_Byte:
      img.sampleType = 5;
      break;
    case GDT_UInt16:
      img.sampleType = 7;
      break;
    case GDT_Int16:
      img.sampleType = 8;
      break;
    default:
      std::fprintf(stderr, "vx-encode: only 8-bit and 16-bit integer samples are supported\n");
      GDALClose(ds);
      return 1;
  }
  img.colorCode = RZ3LosslessEncoder::colorCodeFor(img.bands);
  if (set.yiq && img.bands < 3) {
    std::fprintf(stderr, "vx-encode: --yiq needs at least three bands\n");
    GDALClose(ds);
    return 2;
  }
  const size_t pixels = size_t(img.width) * size_t(img.height);
  try {
    img.samples.assign(img.bands, std::vector<int32_t>(pixels));
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "vx-encode: image too large for memory\n");
    GDALClose(ds);
    return 1;
  }
  for (int b = 0; b < nb; ++b) {
    if (ds->GetRasterBand(b + 1)->RasterIO(GF_Read, 0, 0, img.width, img.height,
                                           img.samples[size_t(b)].data(), img.width, img.height, GDT_Int32, 0,
                                           0) != CE_None) {
      std::fprintf(stderr, "vx-encode: cannot read band %d of %s\n", b + 1, input.c_str());
      GDALClose(ds);
      return 1;
    }
  }
  // GDAL's georeference, which also picks up a world file beside the input;
  // the file keeps the centre of the upper-left pixel and the pixel size.
  RZ3EncodedFileWriter::Georeference geo;
  double gt[6];
  if (ds->GetGeoTransform(gt) == CE_None) {
    geo.present = true;
    geo.xResolution = gt[1];
    geo.yResolution = gt[5];
    geo.upperLeftX = gt[0] + 0.5 * gt[1] + 0.5 * gt[2];
    geo.upperLeftY = gt[3] + 0.5 * gt[4] + 0.5 * gt[5];
    if (gt[2] != 0.0 || gt[4] != 0.0)
      std::fprintf(stderr, "vx-encode: warning: rotation terms of the georeference are not stored\n");
    // The coordinate system goes into the image's classic metadata beside
    // the same position and pixel size, so readers find its WKT.
    const char* wkt = ds->GetProjectionRef();
    if (wkt && *wkt)
      geo.classicMetadata = VXIMetadataClassicalWriter::georeferenceBlock(
          geo.upperLeftX, geo.upperLeftY, geo.xResolution, geo.yResolution, wkt);
  }
  GDALClose(ds);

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
