/*
 * Turns a Save As writer index into one concrete image writer and runs a single export with it.
 * The table gives each writer's extension, its filter description and whether it writes a world
 * file. writeExport builds the writer for the index and initialises it over the stage. It then
 * sets the strip height, the world file and the output path, in that order, before writing. It
 * returns the first status that is not VX_OK.
 */
#include "plugin/ui/ExportWriters.h"

#include <memory>
#include <new>

#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIScene.h"
#include "sources/formats/BMPImageWriter.h"
#include "sources/formats/GIFImageWriter.h"
#include "sources/formats/JpegImageWriter.h"
#include "sources/formats/PNGImageWriter.h"
#include "sources/formats/TIFFImageWriter.h"

namespace Vantrel {

// Index 0 is GeoTIFF without a world file and index 1 is TIFF with one; both use TIFFImageWriter,
// told apart by its constructor flag.
const ExportWriterInfo kExportWriters[kExportWriterCount] = {
    {"tif", "GeoTIFF Image", false},           {"tif", "TIFF Image w/ world file", true},
    {"jpg", "JPEG Image w/ world file", true}, {"png", "PNG Image w/ world file", true},
    {"gif", "GIF Image w/ world file", true},  {"bmp", "BMP Image w/ world file", true}};

namespace {

// Library defaults for quality and smoothing.
constexpr int kJpegQuality = 0;
constexpr int kJpegSmoothing = 0;

}  // namespace

VXStatus writeExport(int32_t writerIndex, VXIImageStage* stage, const std::string& path,
                     const VXIScene& scene, int stripHeight, VXWriteFailure* failure) {
  // An index outside 0..5 is rejected before any writer is built; index 5 reaches the default
  // case.
  if (writerIndex < 0 || writerIndex >= kExportWriterCount) return VX_ERR_BAD_PARAM;
  VXStatus s = VX_OK;
  std::unique_ptr<VXIGeoFileImageWriter> writer;
  switch (writerIndex) {
    case 0:
    case 1: {
      std::unique_ptr<TIFFImageWriter> w(new (std::nothrow) TIFFImageWriter(writerIndex == 0));
      if (!w) return VX_ERR_NO_MEMORY;
      s = w->initialize(stage);
      writer = std::move(w);
      break;
    }
    case 2: {
      std::unique_ptr<JpegImageWriter> w(new (std::nothrow) JpegImageWriter());
      if (!w) return VX_ERR_NO_MEMORY;
      s = w->initialize(stage, kJpegQuality, kJpegSmoothing);
      writer = std::move(w);
      break;
    }
    case 3: {
      std::unique_ptr<PNGImageWriter> w(new (std::nothrow) PNGImageWriter());
      if (!w) return VX_ERR_NO_MEMORY;
      s = w->initialize(stage);
      writer = std::move(w);
      break;
    }
    case 4: {
      std::unique_ptr<GIFImageWriter> w(new (std::nothrow) GIFImageWriter());
      if (!w) return VX_ERR_NO_MEMORY;
      s = w->initialize(stage);
      writer = std::move(w);
      break;
    }
    default: {
      std::unique_ptr<BMPImageWriter> w(new (std::nothrow) BMPImageWriter());
      if (!w) return VX_ERR_NO_MEMORY;
      s = w->initialize(stage);
      writer = std::move(w);
      break;
    }
  }
  // A failed initialise returns here, and the unique_ptr frees the writer.
  if (s != VX_OK) return s;
  if (s = writer->setStripHeight(stripHeight); s != VX_OK) return s;
  writer->setWorldFileSupport(kExportWriters[writerIndex].worldFile);
  if (s = writer->setOutputFileSpec(path.c_str()); s != VX_OK) return s;
  s = writer->write(scene);
  // *failure is filled only when write itself fails, not when an earlier setup step does.
  if (s != VX_OK && failure != nullptr) *failure = writer->writeFailure();
  return s;
}

}  // namespace Vantrel
