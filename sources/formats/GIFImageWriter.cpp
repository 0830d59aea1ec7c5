/*
 * Writes a scene as a one-image GIF. writeGif reads the whole scene into one buffer and has giflib
 * quantise it to a 256-entry colour map plus one index byte per pixel. Only then does it call
 * writeBegin and stream the file through giflib, whose output callback writes to the writer's
 * output stream. write runs writeGif between beginOwnWrite and finishOwnWrite. Once writeBegin has
 * succeeded, every failure goes through failWrite.
 */
#include "sources/formats/GIFImageWriter.h"

#include <gif_lib.h>

#include <memory>
#include <new>
#include <vector>

#include "foundation/base/VXIOStreamInf.h"
#include "foundation/base/VXUtilException.h"
#include "foundation/model/VXIImageStage.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"

namespace Vantrel {

namespace {

constexpr int kColours = 256;
constexpr int kColourResolution = 8;

// giflib ignores the result of its last write (the trailer), so the output
// remembers any short write itself.
struct GifOutput {
  VXIOStreamInf* stream;
  bool shortWrite;
};

// The giflib output callback. It returns the bytes actually put, so giflib sees any short count,
// and it also sets shortWrite for the trailer write, whose result giflib ignores.
int writeToStream(GifFileType* gif, const GifByteType* bytes, int count) {
  auto* out = static_cast<GifOutput*>(gif->UserData);
  if (count <= 0) return 0;
  const uint32_t put = out->stream->write(bytes, uint32_t(count));
  if (put != uint32_t(count)) out->shortWrite = true;
  return int(put);
}

// Only giflib's write-failed and not-writeable codes count as output failures; every other code
// becomes the generic GIF error.
VXStatus mapGifError(int error) {
  return error == E_GIF_ERR_WRITE_FAILED || error == E_GIF_ERR_NOT_WRITEABLE ? VX_ERR_GIFW_WRITE
                                                                             : VX_ERR_GIFW_OTHER;
}

// Frees the colour map with giflib's own function on every return path of writeGif.
struct MapDeleter {
  void operator()(ColorMapObject* m) const { GifFreeMapObject(m); }
};

}  // namespace

GIFImageWriter::GIFImageWriter() : VXIGeoFileImageWriter(true) {}

// setImage's status comes first. After that the quantiser's limits apply: samples must be uint8,
// and the colour space gray or RGB.
VXStatus GIFImageWriter::initialize(VXIImageStage* source) {
  VXStatus status = setImage(source);
  if (status != VX_OK) return status;
  const VXIPixel* pixel = source->getPixelProps();
  if (pixel == nullptr) return VX_ERR_NOT_INITIALIZED;
  if (pixel->getDataType() != VXI_DT_UINT8) return VX_ERR_WRITER_DATA_TYPE;
  if (pixel->getColorSpace() != VXI_CS_GRAY && pixel->getColorSpace() != VXI_CS_RGB)
    return VX_ERR_WRITER_COLOR_SPACE;
  return VX_OK;
}

VXStatus GIFImageWriter::write(const VXIScene& scene) {
  beginOwnWrite();
  const VXStatus status = statusOfAnyCall([&] { return writeGif(scene); }, VX_ERR_NO_MEMORY, VX_ERR_FAILURE);
  return finishOwnWrite(status);
}

VXStatus GIFImageWriter::writeGif(const VXIScene& scene) {
  VXIImageStage* source = getImage();
  if (source == nullptr) return VX_ERR_NULL_ARG;
  const int w = scene.getNumCols(), h = scene.getNumRows();
  if (w <= 0 || h <= 0) return VX_ERR_SCENE_INVALID;
  // Checked before anything is read, since GIF stores each side in a 16-bit field.
  if (uint32_t(w) > kMaxSide || uint32_t(h) > kMaxSide) return VX_ERR_GIFW_OTHER;

  // The whole scene, read before the file exists.
  const VXIPixel& pixel = *source->getPixelProps();
  // Holds the whole scene; for example, 2000 x 1000 RGB takes 6 MB, plus 2 MB of index below.
  VXISceneBuffer buffer(pixel, w, h);
  VXStatus status = source->read(scene, buffer);
  if (status != VX_OK) return status;
  const size_t count = size_t(w) * size_t(h);
  std::vector<GifByteType> index(count);
  std::unique_ptr<ColorMapObject, MapDeleter> map(GifMakeMapObject(kColours, nullptr));
  if (!map) return VX_ERR_NO_MEMORY;
  // Gray is fed in as all three channels, so the table holds grays only.
  const bool gray = pixel.getNumBands() == 1;
  // Gray maps all three channels to band 0, so every colour the quantiser makes has equal
  // components.
  auto channel = [&](int band) { return static_cast<GifByteType*>(buffer.getBandData(gray ? 0 : band)); };
  int mapSize = kColours;
  if (GifQuantizeBuffer(unsigned(w), unsigned(h), &mapSize, channel(0), channel(1), channel(2), index.data(),
                        map->Colors) == GIF_ERROR)
    return VX_ERR_NO_MEMORY;

  // The output is opened only after the read and quantisation succeeded, so their failures leave
  // no file behind.
  status = writeBegin(scene);
  if (status != VX_OK) return status;
  int error = 0;
  GifOutput output{getOutputStream(), false};
  GifFileType* gif = EGifOpen(&output, writeToStream, &error);
  // From here on, failures go through failWrite, since writeBegin has run.
  if (gif == nullptr) return failWrite(VX_ERR_NO_MEMORY);
  // The screen descriptor carries the global map; the image descriptor covers the whole screen, is
  // not interlaced and has no local map.
  bool ok = EGifPutScreenDesc(gif, w, h, kColourResolution, 0, map.get()) == GIF_OK &&
            EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr) == GIF_OK;
  // Rows go out top to bottom, and the loop stops at the first failed row.
  for (int r = 0; ok && r < h; ++r) ok = EGifPutLine(gif, index.data() + size_t(r) * size_t(w), w) == GIF_OK;
  // The error is taken before EGifCloseFile, which releases gif.
  if (!ok) error = gif->Error;
  int closeError = 0;
  // Closed even after a failure so that gif is released; closing also writes the trailer.
  const bool closed = EGifCloseFile(gif, &closeError) == GIF_OK;
  // A short write is a write failure whatever giflib names it: inside the
  // image data it reports a full disk, not a failed write.
  if (output.shortWrite) return failWrite(VX_ERR_GIFW_WRITE);
  // A short write takes precedence, then a failed put, then a failed close.
  if (!ok) return failWrite(mapGifError(error));
  if (!closed) return failWrite(mapGifError(closeError));
  return writeEnd();
}

}  // namespace Vantrel
