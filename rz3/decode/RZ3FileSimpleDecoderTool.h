#pragma once

#include "rz3/decode/RZ3DecoderTool.h"

namespace Vantrel {

class RZ3FileSimpleContainer;
class RZ3FileSimpleImageSource;
class RZ3FileSimplePlaneSource;
class RZ3FilePlaneStoreClient;

// The decoder tool over a file plane source: the container's stream and the
// client's own stream are open only while a scene is read (from decode
// begin to decode end), so that many images can be shown without holding
// their files open (unless the container keeps them open). They stay open
// across the strips of one read because the decoder works ahead in the
// background between strips.
class RZ3FileSimpleDecoderTool : public RZ3DecoderTool {
 public:
  static RZ3FileSimpleDecoderTool* create();

  // Both sources are borrowed and must outlive the tool; the tool makes and
  // owns its plane-store client.
  VXStatus initialize(RZ3FileSimpleImageSource& imageSource, RZ3FileSimplePlaneSource& planeSource);
  // The same with the plane source's own image source.
  VXStatus initialize(RZ3FileSimplePlaneSource& planeSource);

 protected:
  RZ3FileSimpleDecoderTool() = default;
  ~RZ3FileSimpleDecoderTool() override = default;
  VXStatus decodeBegin(const VXIPixel& pixel, const VXIScene& scene) override;
  VXStatus decodeEnd() override;

 private:
  VXStatus openStreams();
  VXStatus closeStreams();

  RZ3FileSimpleContainer* m_container = nullptr;
  RZ3FilePlaneStoreClient* m_fileClient = nullptr;
  bool m_streamsOpen = false;
};

}  // namespace Vantrel
