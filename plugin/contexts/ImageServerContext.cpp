/*
 * Opens an image-server source: a delegate built from the URL and the member downloader, then a
 * JPEG imagelet reader over both, which is the image stage.
 */
#include "plugin/contexts/ImageServerContext.h"

#include "foundation/base/VXParsedUrl.h"

namespace Vantrel {

// The reader was given the delegate, so it goes first.
ImageServerContext::~ImageServerContext() {
  m_reader.reset();
  m_delegate.reset();
}

VXStatus ImageServerContext::Open(const VXParsedUrl& url) {
  m_delegate = VXICountedRef<VXIImageServerDelegate>::adopting(VXIImageServerDelegate::create());
  if (!m_delegate) return VX_ERR_NO_MEMORY;
  if (VXStatus s = m_delegate->initialize(url, &m_downloader); s != VX_OK) return s;
  m_reader = VXICountedRef<VXIImageletReader>::adopting(VXIImageletReader::create());
  if (!m_reader) return VX_ERR_NO_MEMORY;
  return m_reader->initialize(m_delegate.get(), &m_downloader, VX_IMAGELET_JPEG);
}

VXIImageStage* ImageServerContext::GetImage() { return m_reader.get(); }

}  // namespace Vantrel
