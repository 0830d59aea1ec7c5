#include "rz3/decode/RZ3FileSimpleDecoderTool.h"

#include <new>

#include "rz3/container/RZ3FilePlaneStoreClient.h"
#include "rz3/container/RZ3FileSimpleContainer.h"
#include "rz3/container/RZ3ImageSource.h"
#include "rz3/container/RZ3PlaneSource.h"
#include "rz3/decode/RZ3DecodeStatus.h"

namespace Vantrel {

RZ3FileSimpleDecoderTool* RZ3FileSimpleDecoderTool::create() { return new (std::nothrow) RZ3FileSimpleDecoderTool(); }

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

// Opens the container's and the client's streams around one step; the
// step's failure wins over a close failure.
template <typename F>
VXStatus RZ3FileSimpleDecoderTool::bracketed(F&& f) {
  if (!m_container || !m_fileClient) return f();
  VXStatus st = m_container->openStream();
  if (st != VX_OK) return st;
  st = m_fileClient->openStream();
  if (st != VX_OK) {
    m_container->closeStream();
    return st;
  }
  const VXStatus result = f();
  VXStatus cl = m_container->closeStream();
  if (cl == VX_OK) cl = m_fileClient->closeStream();
  return result != VX_OK ? result : cl;
}

VXStatus RZ3FileSimpleDecoderTool::decodeBegin(const VXIPixel& pixel, const VXIScene& scene) {
  return bracketed([&] { return RZ3DecoderTool::decodeBegin(pixel, scene); });
}

VXStatus RZ3FileSimpleDecoderTool::decodeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) {
  return bracketed([&] { return RZ3DecoderTool::decodeStrip(buffer, stripScene); });
}

}  // namespace Vantrel
