#pragma once

#include "rz3/decode/RZ3DecoderTool.h"

namespace Vantrel {

class RZ3FileSimpleContainer;
class RZ3FileSimpleImageSource;
class RZ3FileSimplePlaneSource;
class RZ3FilePlaneStoreClient;

// The decoder tool over a file plane source: the container's stream and the
// client's own stream are open only around each decoding step, so that many
// images can be shown without holding their files open (unless the
// container keeps them open).
class RZ3FileSimpleDecoderTool : public RZ3DecoderTool {
 public:
  static RZ3FileSimpleDecoderTool* create();

  // Both sources are borrowed and must outlive the tool; the tool makes and
  // owns its plane-store client.
  VXStatus initialize(RZ3FileSimpleImageSource& imageSource, RZ3FileSimplePlaneSource& planeSource);

 protected:
  RZ3FileSimpleDecoderTool() = default;
  ~RZ3FileSimpleDecoderTool() override = default;
  VXStatus decodeBegin(const VXIPixel& pixel, const VXIScene& scene) override;
  VXStatus decodeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) override;

 private:
  template <typename F>
  VXStatus bracketed(F&& f);

  RZ3FileSimpleContainer* m_container = nullptr;
  RZ3FilePlaneStoreClient* m_fileClient = nullptr;
};

}  // namespace Vantrel
