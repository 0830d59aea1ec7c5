#pragma once

#include <memory>

#include "rz3/decode/RZ3DecoderTool.h"

namespace Vantrel {

class RZ3FileSimpleContainer;
class RZ3FileSimpleImageSource;
class RZ3FileSimplePlaneSource;
class RZ3FilePlaneStoreClient;
class RZ3StreamSlot;

// The decoder tool over a file plane source: the container's stream and the
// client's own stream are open only while a scene is read (from decode
// begin to decode end), so that many images can be shown without holding
// their files open (unless the container keeps them open). Between the
// strips of a read they stay open for the decoder's work ahead, but only as
// long as the process's set of open streams (RZ3OpenStreamSet) has room: a
// mosaic reads the strips of many images in turn, and the least recently
// used idle tools close their streams, to reopen them at their next strip.
class RZ3FileSimpleDecoderTool : public RZ3DecoderTool {
 public:
  static RZ3FileSimpleDecoderTool* create();

  // Both sources are borrowed and must outlive the tool; the tool makes and
  // owns its plane-store client.
  VXStatus initialize(RZ3FileSimpleImageSource& imageSource, RZ3FileSimplePlaneSource& planeSource);
  // The same with the plane source's own image source.
  VXStatus initialize(RZ3FileSimplePlaneSource& planeSource);

 protected:
  RZ3FileSimpleDecoderTool();
  ~RZ3FileSimpleDecoderTool() override;
  VXStatus decodeBegin(const VXIPixel& pixel, const VXIScene& scene) override;
  VXStatus decodeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) override;
  VXStatus decodeEnd() override;

 private:
  // Marks the streams in use, opening them when they are closed.
  VXStatus acquireStreams();
  // Done with them until the next step: they may be closed from now on.
  void releaseStreams();
  // End of the read: closes them for good.
  VXStatus closeStreams();
  VXStatus openStreamsLocked();
  VXStatus closeStreamsLocked();

  RZ3FileSimpleContainer* m_container = nullptr;
  RZ3FilePlaneStoreClient* m_fileClient = nullptr;
  std::shared_ptr<RZ3StreamSlot> m_slot;
};

}  // namespace Vantrel
