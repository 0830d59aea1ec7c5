/*
 * Opens an Orvex image from a local path or a downloaded stream into a reader that is the image
 * stage. Paths are first checked as regular files and probed for raster content, with a message
 * box for files without raster data. Either open ends in keepDamage, which keeps the manager's
 * failure text. The reader is released before the owned stream it reads.
 */
#include "plugin/contexts/OrvexContext.h"

#include <cstdio>
#include <string>

#include "foundation/base/VXIOStreamUtils.h"
#include "platform/ui/VXWinDialogs.h"
#include "rz3/readers/OrvexImageStageManager.h"

namespace Vantrel {

namespace {
constexpr const char* kPointCloudCaption = "Couldn't open image";
constexpr const char* kPointCloudText =
    "includes LiDAR data and must be opened with Vantrel Atlasio or another application that supports Orvex "
    "files containing LiDAR data.";
}  // namespace

OrvexContext::~OrvexContext() {
  m_reader.reset();
  if (m_stream) (void)closeAndDelete(m_stream);  // a read-only download: nothing to lose on close
}

VXStatus OrvexContext::OpenPath(const VXFilePath& path) {
  const char* text = path.systemPath();
  if (VXStatus s = checkRegularFile(text); s != VX_OK) return s;
  int generation = 0;
  bool isRaster = true;
  if (VXStatus s = OrvexImageStageManager::getGenerationOfFile(path, generation, isRaster); s != VX_OK)
    return s;
  // A file without raster data (the message speaks of LiDAR) gets the notice and fails with a
  // generic status, so no failure words are kept.
  if (!isRaster) {
    std::string message = std::string(text ? text : "") + " " + kPointCloudText;
    (void)win::MessageBoxA(nullptr, message.c_str(), kPointCloudCaption, win::MB_OK);  // a notice only
    return VX_ERR_FAILURE;
  }
  m_reader.adopt(OrvexImageReader::create());
  if (!m_reader) return VX_ERR_NO_MEMORY;
  return keepDamage(m_reader->initialize(path, true, kMemoryUsageHint, kStreamUsageHint));
}

VXStatus OrvexContext::OpenStream(std::unique_ptr<VXIOStreamInf> stream) {
  // The released stream is closed by the destructor only after the reader is reset.
  m_stream = stream.release();
  m_reader.adopt(OrvexImageReader::create());
  if (!m_reader) return VX_ERR_NO_MEMORY;
  return keepDamage(m_reader->initialize(m_stream, nullptr, kMemoryUsageHint, kStreamUsageHint));
}

VXStatus OrvexContext::keepDamage(VXStatus status) {
  // Where the container's packets stop, when the open failed there: the
  // status is shared by every read that runs short.
  const OrvexImageStageManager* manager = m_reader ? m_reader->getStageManager() : nullptr;
  if (status != VX_OK && manager != nullptr) m_openFailureWords = manager->getOpenFailureText();
  return status;
}

VXIImageStage* OrvexContext::GetImage() { return m_reader.get(); }

}  // namespace Vantrel
