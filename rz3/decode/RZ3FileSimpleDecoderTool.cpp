#include "rz3/decode/RZ3FileSimpleDecoderTool.h"

#include <mutex>
#include <new>

#include "rz3/container/RZ3FilePlaneStoreClient.h"
#include "rz3/container/RZ3FileSimpleContainer.h"
#include "rz3/container/RZ3ImageSource.h"
#include "rz3/container/RZ3PlaneSource.h"
#include "rz3/decode/RZ3DecodeStatus.h"
#include "rz3/decode/RZ3OpenStreamSet.h"

namespace Vantrel {

RZ3FileSimpleDecoderTool::RZ3FileSimpleDecoderTool()
    : m_slot(std::make_shared<RZ3StreamSlot>([this] {
        // Called from another tool's thread while this one is idle: the work
        // ahead ends first, then the streams close. A failed close of a
        // stream that is only read leaves nothing to undo; the next open
        // reports any trouble.
        finishWorkAhead();
        (void)closeStreamsLocked();  // see above: read-only streams
      })) {}

RZ3FileSimpleDecoderTool::~RZ3FileSimpleDecoderTool() {
  bool wasOpen = false;
  {
    std::lock_guard<std::mutex> g(m_slot->mutex);
    m_slot->alive = false;
    wasOpen = m_slot->open;
    m_slot->open = false;
  }
  if (wasOpen) RZ3OpenStreamSet::instance().closed(m_slot);
}

RZ3FileSimpleDecoderTool* RZ3FileSimpleDecoderTool::create() {
  return new (std::nothrow) RZ3FileSimpleDecoderTool();
}

VXStatus RZ3FileSimpleDecoderTool::initialize(RZ3FileSimpleImageSource& imageSource,
                                              RZ3FileSimplePlaneSource& planeSource) {
  std::unique_ptr<RZ3PlaneStoreClient> client;
  try {
    client = planeSource.createPlaneStoreClient();
  } catch (...) {
    return RZ3_DEC_ERR_NO_OBJECT;
  }
  auto* fileClient = dynamic_cast<RZ3FilePlaneStoreClient*>(client.get());
  if (!fileClient) return RZ3_DEC_ERR_NO_OBJECT;
  m_container = &imageSource.fileContainer();
  m_fileClient = fileClient;
  return RZ3DecoderTool::initialize(imageSource, planeSource, client.release(), true);
}

VXStatus RZ3FileSimpleDecoderTool::initialize(RZ3FileSimplePlaneSource& planeSource) {
  auto* image = dynamic_cast<RZ3FileSimpleImageSource*>(&planeSource.getImageSource());
  if (!image) return RZ3_DEC_ERR_NO_OBJECT;
  return initialize(*image, planeSource);
}

VXStatus RZ3FileSimpleDecoderTool::openStreamsLocked() {
  VXStatus st = m_container->openStream();
  if (st != VX_OK) return st;
  st = m_fileClient->openStream();
  if (st != VX_OK) {
    (void)m_container->closeStream();  // the open failure is what counts
    return st;
  }
  return VX_OK;
}

VXStatus RZ3FileSimpleDecoderTool::closeStreamsLocked() {
  const VXStatus st = m_container->closeStream();
  const VXStatus cl = m_fileClient->closeStream();
  return st != VX_OK ? st : cl;
}

VXStatus RZ3FileSimpleDecoderTool::acquireStreams() {
  if (!m_container || !m_fileClient) return VX_OK;
  bool reopened = false;
  {
    std::lock_guard<std::mutex> g(m_slot->mutex);
    m_slot->busy = true;
    if (!m_slot->open) {
      const VXStatus st = openStreamsLocked();
      if (st != VX_OK) {
        m_slot->busy = false;
        return st;
      }
      m_slot->open = true;
      reopened = true;
    }
  }
  // Our own slot is busy, so making room never closes it.
  if (reopened) RZ3OpenStreamSet::instance().opened(m_slot);
  return VX_OK;
}

void RZ3FileSimpleDecoderTool::releaseStreams() {
  if (!m_container || !m_fileClient) return;
  bool open = false;
  {
    std::lock_guard<std::mutex> g(m_slot->mutex);
    m_slot->busy = false;
    open = m_slot->open;
  }
  if (open) RZ3OpenStreamSet::instance().idle(m_slot);
}

VXStatus RZ3FileSimpleDecoderTool::closeStreams() {
  if (!m_container || !m_fileClient) return VX_OK;
  VXStatus st = VX_OK;
  bool wasOpen = false;
  {
    std::lock_guard<std::mutex> g(m_slot->mutex);
    if (m_slot->open) {
      st = closeStreamsLocked();
      m_slot->open = false;
      wasOpen = true;
    }
    m_slot->busy = false;
  }
  if (wasOpen) RZ3OpenStreamSet::instance().closed(m_slot);
  return st;
}

// The decode's failure wins over a close failure.
VXStatus RZ3FileSimpleDecoderTool::decodeBegin(const VXIPixel& pixel, const VXIScene& scene) {
  VXStatus st = acquireStreams();
  if (st != VX_OK) return st;
  st = RZ3DecoderTool::decodeBegin(pixel, scene);
  if (st != VX_OK) {
    // The protocol ends a read whose begin failed without decode end.
    (void)RZ3DecoderTool::decodeEnd();  // the begin's failure is what counts
    (void)closeStreams();
    return st;
  }
  releaseStreams();
  return VX_OK;
}

VXStatus RZ3FileSimpleDecoderTool::decodeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) {
  const VXStatus st = acquireStreams();
  if (st != VX_OK) return st;
  const VXStatus decoded = RZ3DecoderTool::decodeStrip(buffer, stripScene);
  releaseStreams();
  return decoded;
}

VXStatus RZ3FileSimpleDecoderTool::decodeEnd() {
  if (m_slot) {
    // Busy, so that no other tool closes the streams while the base stops
    // the background work.
    std::lock_guard<std::mutex> g(m_slot->mutex);
    m_slot->busy = true;
  }
  const VXStatus st = RZ3DecoderTool::decodeEnd();
  const VXStatus cl = closeStreams();
  return st != VX_OK ? st : cl;
}

}  // namespace Vantrel
