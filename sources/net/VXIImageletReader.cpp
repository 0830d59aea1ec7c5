#include "sources/net/VXIImageletReader.h"

#include <new>

#include "foundation/base/VXUtilException.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIScene.h"
#include "sources/formats/BMPImageReader.h"
#include "sources/formats/GDALImageReader.h"
#include "sources/formats/JpegImageReader.h"
#include "sources/formats/TIFFXImageReader.h"
#include "sources/net/VXIDownloader.h"
#include "sources/net/VXNetStatus.h"

namespace Vantrel {

VXIImageletReader* VXIImageletReader::create() { return new (std::nothrow) VXIImageletReader(); }

VXStatus VXIImageletReader::initialize(Delegate* delegate, VXIDownloader* downloader, int formatId) {
  if (!delegate || !downloader) return VX_ERR_NULL_ARG;
  m_delegate.assign(delegate);
  m_downloader = downloader;
  m_formatId = formatId;
  return initFromImage(delegate);
}

VXStatus VXIImageletReader::fetchImagelet(const VXIScene& scene, VXFilePath& path) {
  // Nothing may be thrown through a status-returning entry point.
  return statusOfCall(
      [&]() -> VXStatus {
        if (!m_delegate || !m_downloader) return VX_ERR_NOT_INITIALIZED;
        VXParsedUrl url;
        VXStatus status = m_delegate->buildRequest(scene, m_formatId, url);
        if (status != VX_OK) return status;
        // Every imagelet is fetched anew: the server may render differently now.
        status = m_downloader->invalidate(url);
        if (status != VX_OK) return status;
        status = m_downloader->download(url, path);
        // A transfer that ended without an image is a failed transfer like
        // any other, told apart from damage in an image that did arrive: a
        // later request may succeed, a smaller piece of the scene cannot. A
        // server's error status says so itself (httpReplyStatus); a reply
        // the cache could not keep (marked not to be stored) is not one.
        return status == VX_ERR_FAILURE ? VX_NET_BAD_REPLY : status;
      },
      VX_ERR_NO_MEMORY);
}

VXStatus VXIImageletReader::decodeBegin(const VXIPixel& pixel, const VXIScene& scene) {
  // The imagelet is exactly the requested scene, at its own full size.
  const VXIScene local(0, 0, scene.getNumCols(), scene.getNumRows(), 1.0);
  m_formatReader.reset();
  VXFilePath path;
  VXStatus status = fetchImagelet(scene, path);
  if (status != VX_OK) return status;
  VXIImageStage* opened = nullptr;
  status = openImageletReader(m_formatId, path, opened);
  if (status != VX_OK) return status;
  m_formatReader.adopt(opened);
  const VXIPixel* theirs = opened->getPixelProps();
  const VXIPixel* ours = getPixelProps();
  status = theirs && ours ? theirs->checkCompatible(*ours, false) : VX_ERR_PIXEL_BANDS;
  if (status == VX_OK) status = opened->setStripHeight(getStripHeight());
  if (status == VX_OK) status = opened->readBegin(pixel, local);
  if (status != VX_OK) m_formatReader.reset();
  return status;
}

VXStatus VXIImageletReader::decodeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) {
  if (!m_formatReader) return VX_ERR_FAILURE;
  const VXIScene local(0, stripScene.getFirstRow() - getReadScene().getFirstRow(), stripScene.getNumCols(),
                       stripScene.getNumRows(), 1.0);
  return m_formatReader->readStrip(buffer, local);
}

VXStatus VXIImageletReader::decodeEnd() {
  if (!m_formatReader) return VX_OK;
  const VXStatus status = m_formatReader->readEnd();
  m_formatReader.reset();
  return status;
}

namespace {

// Makes and initialises one format reader; a failed start releases it.
template <class Reader>
VXStatus openWith(const VXFilePath& path, VXIImageStage*& reader) {
  Reader* made = Reader::create();
  if (!made) return VX_ERR_NO_MEMORY;
  const VXStatus status = made->initialize(path, true);
  if (status != VX_OK) {
    made->release();
    return status;
  }
  reader = made;
  return VX_OK;
}

}  // namespace

VXStatus openImageletReader(int formatId, const VXFilePath& path, VXIImageStage*& reader) {
  reader = nullptr;
  switch (formatId) {
    case VX_IMAGELET_JPEG:
      return openWith<JpegImageReader>(path, reader);
    case VX_IMAGELET_PNG:
    case VX_IMAGELET_PNG_ALT:
      return openWith<PNGImageReader>(path, reader);
    case VX_IMAGELET_TIFF:
      return openWith<TIFFImageReader>(path, reader);
    case VX_IMAGELET_BMP:
      return openWith<BMPImageReader>(path, reader);
    default:
      return VX_ERR_IMAGELET_FORMAT;
  }
}

}  // namespace Vantrel
