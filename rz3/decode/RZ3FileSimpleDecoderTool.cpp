#include "rz3/decode/RZ3FileSimpleDecoderTool.h"

#include <new>

#include "rz3/container/RZ3FilePlaneStoreClient.h"
#include "rz3/container/RZ3FileSimpleContainer.h"
#include "rz3/container/RZ3ImageSource.h"
#include "rz3/container/RZ3PlaneSource.h"
#include "rz3/decode/RZ3DecodeStatus.h"

namespace Vantrel {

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

VXStatus RZ3FileSimpleDecoderTool::openStreams() {
  if (!m_container || !m_fileClient) return VX_OK;
  VXStatus st = m_container->openStream();
  if (st != VX_OK) return st;
  st = m_fileClient->openStream();
  if (st != VX_OK) {
    (void)m_container->closeStream();  // the open failure is the one reported
    return st;
  }
  m_streamsOpen = true;
  return VX_OK;
}

VXStatus RZ3FileSimpleDecoderTool::closeStreams() {
  if (!m_streamsOpen) return VX_OK;
  m_streamsOpen = false;
  VXStatus st = m_container->closeStream();
  if (st == VX_OK) st = m_fileClient->closeStream();
  return st;
}

// The decode's failure wins over a close failure.
VXStatus RZ3FileSimpleDecoderTool::decodeBegin(const VXIPixel& pixel, const VXIScene& scene) {
  VXStatus st = openStreams();
  if (st != VX_OK) return st;
  st = RZ3DecoderTool::decodeBegin(pixel, scene);
  if (st != VX_OK) {
    // The protocol ends a read whose begin failed without decode end.
    // The begin failure is reported; clean-up results would hide it.
    (void)RZ3DecoderTool::decodeEnd();
    (void)closeStreams();
  }
  return st;
}

VXStatus RZ3FileSimpleDecoderTool::decodeEnd() {
  // The base stops any background work before the streams close.
  const VXStatus st = RZ3DecoderTool::decodeEnd();
  const VXStatus cl = closeStreams();
  return st != VX_OK ? st : cl;
}

}  // namespace Vantrel
