/*
 * Chooses a raster format for a file by its first bytes, then by its extension, opens it with that
 * format's reader, and reports a TIFF's transparency mask without reading it. On the output side,
 * the file extension picks the writer. Up front, the size a writer can hold is checked, and a
 * writer can be built only to test whether it accepts a stage. writeScene places a read-watch
 * filter between the source and the writer, so a failure while reading pixels can be told apart
 * from a failure writing the file.
 */
#include "tools/vx-scene/RasterFiles.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "filters/VXIReadWatchFilter.h"
#include "foundation/base/VXFilePath.h"
#include "foundation/model/VXIScene.h"
#include "sources/formats/BMPImageReader.h"
#include "sources/formats/BMPImageWriter.h"
#include "sources/formats/FileSignature.h"
#include "sources/formats/GDALImageReader.h"
#include "sources/formats/GIFImageWriter.h"
#include "sources/formats/JpegImageReader.h"
#include "sources/formats/JpegImageWriter.h"
#include "sources/formats/PNGImageWriter.h"
#include "sources/formats/TIFFImageWriter.h"
#include "sources/formats/TIFFXImageReader.h"

using namespace Vantrel;

namespace vxscene {

namespace {

// Lower-cased text after the last dot, or empty when there is no dot or the dot sits in a folder
// name: "a/B.TIF" gives "tif", "dir.v2/file" and "file." give "".
std::string lowerExtension(const std::string& path) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string e = path.substr(dot + 1);
  for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

}  // namespace

RasterKind rasterKindOf(const char* path) {
  // Only regular files are looked into: opening a pipe would wait for a
  // writer. Everything else goes to the wavelet reader, which refuses it.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return RasterKind::None;
  // A known signature wins over the name, so a PNG named x.jpg opens as PNG; the extension decides
  // only for content no signature matches.
  switch (fileSignatureOfFile(path)) {
    case FileSignature::kTiff:
      return RasterKind::Tiff;
    case FileSignature::kJpeg:
      return RasterKind::Jpeg;
    case FileSignature::kPng:
      return RasterKind::Png;
    case FileSignature::kBmp:
      return RasterKind::Bmp;
    default:
      break;
  }
  const std::string e = lowerExtension(path);
  if (e == "tif" || e == "tiff") return RasterKind::Tiff;
  if (e == "jpg" || e == "jpeg") return RasterKind::Jpeg;
  if (e == "png") return RasterKind::Png;
  if (e == "bmp") return RasterKind::Bmp;
  return RasterKind::None;
}

const char* rasterKindName(RasterKind kind) {
  switch (kind) {
    case RasterKind::Tiff:
      return "TIFF";
    case RasterKind::Jpeg:
      return "JPEG";
    case RasterKind::Png:
      return "PNG";
    case RasterKind::Bmp:
      return "BMP";
    default:
      return "none";
  }
}

VXStatus openRaster(const char* path, RasterKind kind, VXICountedRef<VXIImageStage>& out) {
  const VXFilePath file(path, VX_TEXT_UTF8);
  // An unknown kind (None) returns this status and leaves out untouched.
  VXStatus st = VX_ERR_BAD_PARAM;
  switch (kind) {
    case RasterKind::Tiff: {
      TIFFXImageReader* r = TIFFXImageReader::create();
      // A reader that cannot be created ends here, before out is changed.
      if (r == nullptr) return VX_ERR_NO_MEMORY;
      st = r->initialize(file, true);
      // The reader is adopted even when initialize failed, so out holds it whatever status is
      // returned.
      out = VXICountedRef<VXIImageStage>::adopting(r);
      break;
    }
    case RasterKind::Jpeg: {
      JpegImageReader* r = JpegImageReader::create();
      if (r == nullptr) return VX_ERR_NO_MEMORY;
      st = r->initialize(file, true);
      out = VXICountedRef<VXIImageStage>::adopting(r);
      break;
    }
    case RasterKind::Png: {
      PNGImageReader* r = PNGImageReader::create();
      if (r == nullptr) return VX_ERR_NO_MEMORY;
      st = r->initialize(file, true);
      out = VXICountedRef<VXIImageStage>::adopting(r);
      break;
    }
    case RasterKind::Bmp: {
      BMPImageReader* r = BMPImageReader::create();
      if (r == nullptr) return VX_ERR_NO_MEMORY;
      st = r->initialize(file, true);
      out = VXICountedRef<VXIImageStage>::adopting(r);
      break;
    }
    default:
      break;
  }
  return st;
}

std::string maskText(const VXIImageStage& stage) {
  // Only a stage that is itself the TIFF reader reports a mask; a filter over one, like any other
  // reader, gives empty text.
  const auto* tiff = dynamic_cast<const TIFFXImageReader*>(&stage);
  if (tiff == nullptr) return {};
  switch (tiff->getMask()) {
    case TIFFXImageReader::Mask::Internal:
      return "an internal mask";
    case TIFFXImageReader::Mask::Beside:
      return "a .msk file beside it";
    default:
      return {};
  }
}

bool isPngOutput(const std::string& path) { return lowerExtension(path) == "png"; }

bool isTiffOutput(const std::string& path) {
  const std::string e = lowerExtension(path);
  return e == "tif" || e == "tiff";
}

// The same extensions makeWriter builds a writer for; the two lists must stay in step.
bool isWriterOutput(const std::string& path) {
  const std::string e = lowerExtension(path);
  return e == "tif" || e == "tiff" || e == "jpg" || e == "jpeg" || e == "png" || e == "gif" || e == "bmp";
}

namespace {

// The writer that the output's extension names, initialised over stage
// (which makes it check the stage's data type and colour space); 3 for
// an extension no writer takes.
VXStatus makeWriter(const std::string& path, VXIImageStage& stage,
                    std::unique_ptr<VXIGeoFileImageWriter>& writer, const ValueScaling* scaling = nullptr) {
  const std::string e = lowerExtension(path);
  // Only an explicit georeference counts: an implicit one (the pixel grid) writes a plain TIFF and
  // no world file.
  const bool georeferenced = stage.getGeoCoord() != nullptr && !stage.isGeoCoordImplicit();
  VXStatus st = VX_ERR_BAD_PARAM;
  if (e == "tif" || e == "tiff") {
    auto w =
        georeferenced ? std::make_unique<GeoTIFFImageWriter>() : std::make_unique<TIFFImageWriter>(false);
    st = w->initialize(&stage);
    // The scaling is applied after initialize, and only TIFF output takes it; other writers ignore
    // a given scaling.
    if (scaling != nullptr) w->setValueScaling(scaling->scale, scaling->offset);
    writer = std::move(w);
  } else if (e == "jpg" || e == "jpeg") {
    auto w = std::make_unique<JpegImageWriter>();
    st = w->initialize(&stage);
    writer = std::move(w);
  } else if (e == "png") {
    auto w = std::make_unique<PNGImageWriter>();
    st = w->initialize(&stage);
    writer = std::move(w);
  } else if (e == "gif") {
    auto w = std::make_unique<GIFImageWriter>();
    st = w->initialize(&stage);
    writer = std::move(w);
  } else if (e == "bmp") {
    auto w = std::make_unique<BMPImageWriter>();
    st = w->initialize(&stage);
    writer = std::move(w);
  }
  return st;
}

}  // namespace

std::string sizeRefusal(const std::string& path, int64_t cols, int64_t rows, int64_t pixelBytes, bool gray) {
  const std::string e = lowerExtension(path);
  // Negative sizes clamp to 0 before the unsigned conversion, so they cannot wrap to huge values
  // and be refused.
  const uint64_t c = uint64_t(std::max<int64_t>(cols, 0)), r = uint64_t(std::max<int64_t>(rows, 0));
  auto sides = [&](const char* format, uint64_t most) {
    return c > most || r > most
               ? std::string(format) + " holds at most " + std::to_string(most) + " pixels a side"
               : std::string();
  };
  if (e == "jpg" || e == "jpeg") return sides("a JPEG", JpegImageWriter::kMaxSide);
  if (e == "gif") return sides("a GIF", GIFImageWriter::kMaxSide);
  if (e == "png") return sides("a PNG (as libpng writes it)", PNGImageWriter::kMaxSide);
  if (e == "bmp") {
    // fits judges the whole BMP; only when it refuses is the cause picked, side first, then file
    // size.
    if (!BMPImageWriter::fits(c, r, gray)) {
      // Past the sides' limit the size is not asked for: its product may
      // not fit 64 bits.
      if (c > BMPImageWriter::kMaxSide || r > BMPImageWriter::kMaxSide)
        return sides("a BMP", BMPImageWriter::kMaxSide);
      return "a BMP holds at most " + std::to_string(BMPImageWriter::kMaxFileBytes) +
             " bytes (this one would be " + std::to_string(BMPImageWriter::fileBytes(c, r, gray)) + ")";
    }
    return {};
  }
  if (e == "tif" || e == "tiff") {
    // A classic TIFF's offsets are 32-bit; the writer keeps room for its
    // tags and directories. Sides below 2^31 keep their product within 64
    // bits; the bytes of a pixel multiply it only after the division.
    const uint64_t each = uint64_t(std::max<int64_t>(pixelBytes, 1));
    // For example, 3 bands of 2 bytes give each = 6, and cols x rows is compared with the limit
    // divided by 6; a pixel size of 0 or less counts as 1.
    if (c * r > VX_TIFF_MAX_PIXEL_BYTES / each)
      return "a TIFF (classic, 32-bit offsets) holds at most " + std::to_string(VX_TIFF_MAX_PIXEL_BYTES) +
             " bytes of samples, here " + std::to_string(each) + " a pixel";
  }
  return {};
}

VXStatus writerTakes(const std::string& path, VXIImageStage& stage) {
  std::unique_ptr<VXIGeoFileImageWriter> writer;
  // The writer is built and initialised over the stage, then dropped; no output file is named, so
  // the caller only gets the set-up status.
  return makeWriter(path, stage, writer);
}

VXStatus writeScene(const std::string& path, VXIImageStage& source, const VXIScene& scene, bool& readFailed,
                    VXWriteFailure& failure, const ValueScaling* scaling) {
  readFailed = false;
  // Reset first, so every early return leaves no read failure and the output path with error 0.
  failure = VXWriteFailure{path, 0};
  // The writer reads through this filter, whose read status later shows whether a failure came
  // from the source.
  auto watch = VXICountedRef<VXIReadWatchFilter>::adopting(VXIReadWatchFilter::create(&source));
  if (!watch) return VX_ERR_NO_MEMORY;
  VXIImageStage& stage = *watch;
  const std::string e = lowerExtension(path);
  const bool georeferenced = stage.getGeoCoord() != nullptr && !stage.isGeoCoordImplicit();
  std::unique_ptr<VXIGeoFileImageWriter> writer;
  VXStatus st = makeWriter(path, stage, writer, scaling);
  if (st != VX_OK) return st;
  if ((st = writer->setOutputFileSpec(VXFilePath(path.c_str(), VX_TEXT_UTF8))) != VX_OK) return st;
  // GeoTIFF carries its georeference in its keys.
  writer->setWorldFileSupport(georeferenced && e != "tif" && e != "tiff");
  (void)writer->setStripHeight(64);  // a stage without strips keeps its own height
  st = writer->write(scene);
  // The failure counts as the source's when the write status equals the status the filter saw
  // while reading.
  readFailed = st != VX_OK && watch->readStatus() == st;
  // On success, failure keeps the path with error 0 set at the start.
  if (st != VX_OK) failure = writer->writeFailure();
  return st;
}

}  // namespace vxscene
