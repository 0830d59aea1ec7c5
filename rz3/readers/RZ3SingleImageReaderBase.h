#pragma once

#include <cstdint>
#include <memory>

#include "foundation/model/VXICountedRef.h"
#include "rz3/decode/RZ3DecoderTool.h"
#include "rz3/readers/OrvexSingleImageReaderBase.h"

namespace Vantrel {

class RZ3Container;
class RZ3ImageSource;
class RZ3PlaneSource;
class VXIOStreamInf;

// What the RZ3 and RZ4 per-image readers share: the open sequence (image
// properties from the metadata where it carries them, else from the image
// info and properties record), the plane source and decoder tool made on
// first need, and the wavelet face. The two readers differ in band
// selection, the default range of float images and the compression ratios.
class RZ3SingleImageReaderBase : public OrvexSingleImageReaderBase {
 public:
  // container is the stage manager's (borrowed; it outlives the reader
  // because the reader keeps the manager). worldFile is only read here.
  VXStatus initialize(VXIImageStageManager* manager, RZ3Container* container, uint32_t imageId,
                      VXIOStreamInf* worldFile, int32_t memoryUsageHint, int32_t streamUsageHint);

  uint8_t getNumLevels() const override;
  void setNumThreads(int32_t threads) override;
  int32_t getNumThreads() const override;

  VXStatus getDimsAtMag(double magnification, uint32_t& width, uint32_t& height) const override;
  const char* getSourceName() const override;
  // The file container's stream; null for a container of another kind.
  VXIOStreamInf* getSourceStream() const override;
  void setProgressDelegate(VXIProgressDelegate* delegate) override;
  void setInterruptDelegate(VXIInterruptDelegate* delegate) override;

  uint32_t getImageId() const noexcept { return m_imageId; }
  // Borrowed; null before open / before the first decode.
  RZ3ImageSource* getImageSource() const noexcept { return m_imageSource.get(); }
  RZ3PlaneSource* getPlaneSource() const noexcept { return m_planeSource.get(); }
  RZ3DecoderTool* getDecoderTool() const noexcept { return m_tool.get(); }

  // Largest magnification the readers advertise; scenes above 1 are
  // decoded at negative levels.
  static constexpr double kMaxMagnification = 1048576.0;  // 2^20

 protected:
  RZ3SingleImageReaderBase(bool rz4);
  ~RZ3SingleImageReaderBase() override;

  // The image source of this reader's kind of container, initialised.
  virtual VXStatus createImageSource();
  // Plane source and decoder tool, when not made yet.
  virtual VXStatus createPlaneSource();

  // Decoding straight through the tool (the RZ3 reader; the RZ4 reader
  // remaps bands around it).
  VXStatus decodeBegin(const VXIPixel& pixel, const VXIScene& scene) override;
  VXStatus decodeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) override;
  VXStatus decodeEnd() override;

  // Gives a newly made tool the reader's delegates, threads and strip height.
  void configureTool();
  // Starts the read on the tool; the strip and end calls go to the same
  // stage.
  VXStatus beginActiveRead(const VXIPixel& pixel, const VXIScene& scene);
  VXStatus readActiveStrip(VXISceneBuffer& buffer, const VXIScene& stripScene);
  VXStatus endActiveRead();
  // 50603 outside 1..4.
  static VXStatus memoryModelFromHint(int32_t hint, int& model);

  RZ3Container* m_container = nullptr;
  std::unique_ptr<RZ3ImageSource> m_imageSource;
  std::unique_ptr<RZ3PlaneSource> m_planeSource;
  VXICountedRef<RZ3DecoderTool> m_tool;
  VXIImageStage* m_active = nullptr;
  uint32_t m_imageId = 0;
  int32_t m_threads = -1;
  // The status of a planeset whose walk met damage (0 while none did): later
  // reads of this image fail with it at once. Passing failures (memory, a
  // stream that cannot be opened now) are not kept and are tried again.
  VXStatus m_planesetDamage = VX_OK;

 private:
  VXStatus readProperties(VXIOStreamInf* worldFile);
  VXStatus readMetadata();

  bool m_rz4;
};

}  // namespace Vantrel
