#include "plugin/contexts/JP2Context.h"

#include <new>
#include <string>

#include "foundation/base/VXIOStreamUtils.h"
#include "foundation/base/VXParsedUrl.h"
#include "sources/jpeg2000/J2KRefusal.h"
#include "sources/jpeg2000/JPCReader.h"

namespace Vantrel {

VXStatus openJpeg2000Stage(Jpeg2000ReaderManager& manager, VXICountedRef<VXIImageStage>& reader) {
  if (VXStatus s = manager.setStageSettings(0, true, -1.0); s != VX_OK) return s;
  VXIImageStage* stage = nullptr;
  if (VXStatus s = manager.createImageStage(0, &stage); s != VX_OK) {
    if (stage) stage->release();
    return s;
  }
  if (!stage) return VX_ERR_NOT_INITIALIZED;  // a manager without a reader
  reader.adopt(stage);
  return VX_OK;
}

std::string jpeg2000ReadFailureWords(const VXIImageStage* stage, VXStatus status) {
  const auto* reader = dynamic_cast<const JPCReader*>(stage);
  return reader != nullptr && status == VX_ERR_J2K_FATAL ? reader->getFailureWords() : std::string();
}

JP2Context::~JP2Context() {
  m_reader.reset();
  m_manager.reset();
  if (m_stream) (void)closeAndDelete(m_stream);  // a read-only download: nothing to lose on close
}

VXStatus JP2Context::openSource(std::unique_ptr<Jpeg2000ReaderStreamSource> source) {
  m_manager.adopt(Jpeg2000ReaderManager::create());
  if (!m_manager) return VX_ERR_NO_MEMORY;
  const Jpeg2000ReaderSource* opened = source.get();  // the manager's once handed over
  VXStatus status = m_manager->open(source.release(), true);
  if (status == VX_OK) status = openJpeg2000Stage(*m_manager, m_reader);
  // What the reader does not read, or the limit that refused the file, in
  // the words vx-scene tells them in.
  if (const J2KOpenFigures* figures = status != VX_OK ? opened->getOpenFigures(0) : nullptr)
    m_openFailureWords = describeRefusal(*figures);
  return status;
}

VXStatus JP2Context::OpenPath(const VXFilePath& path) {
  if (VXStatus s = checkRegularFile(path.systemPath()); s != VX_OK) return s;
  auto source = std::unique_ptr<Jpeg2000ReaderStreamSource>(new (std::nothrow) Jpeg2000ReaderStreamSource());
  if (!source) return VX_ERR_NO_MEMORY;
  if (VXStatus s = source->openFile(path, true); s != VX_OK) return s;
  return openSource(std::move(source));
}

VXStatus JP2Context::OpenStream(std::unique_ptr<VXIOStreamInf> stream) {
  m_stream = stream.release();
  auto source = std::unique_ptr<Jpeg2000ReaderStreamSource>(new (std::nothrow) Jpeg2000ReaderStreamSource());
  if (!source) return VX_ERR_NO_MEMORY;
  // The source borrows the stream; the context closes it after the manager.
  if (VXStatus s = source->openStream(m_stream, nullptr); s != VX_OK) return s;
  return openSource(std::move(source));
}

JPIPContext::~JPIPContext() {
  m_reader.reset();
  m_manager.reset();
}

VXStatus JPIPContext::Open(const VXParsedUrl& url) {
  const std::string server = url.authority();
  const std::string request = url.pathAndQuery(true);
  if (VXStatus s = m_downloader.connect(server.c_str(), nullptr, request.c_str(), "http", nullptr);
      s != VX_OK)
    return s;
  m_manager.adopt(Jpeg2000ReaderManager::create());
  if (!m_manager) return VX_ERR_NO_MEMORY;
  // The downloader is a member: the manager only borrows it.
  if (VXStatus s = m_manager->open(&m_downloader, false); s != VX_OK) return s;
  return openJpeg2000Stage(*m_manager, m_reader);
}

}  // namespace Vantrel
