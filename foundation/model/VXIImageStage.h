#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/base/VXStatus.h"
#include "foundation/model/VXIImage.h"
#include "foundation/model/VXIScene.h"

namespace Vantrel {

class VXIPixel;
class VXIPixelLookupTable;
class VXIGeoCoord;
class VXIMetadataDatabase;
class VXISceneBuffer;
class VXIMaskSource;
class VXIInterruptDelegate;
class VXIProgressDelegate;

// An image that can be read. A read delivers one scene in a requested pixel
// layout, one horizontal strip at a time, so no stage ever holds a whole
// large image. The base owns the protocol (validation, strip division,
// interrupt polling, progress); subclasses supply the three decode hooks.
//
// Consumers that drive a read themselves: readBegin; getNumStrips; for each
// strip getStripScene and readStrip; and readEnd once readBegin succeeded
// (also after a failed readStrip). A stage serves one read at a time.
class VXIImageStage : public VXIImage {
 public:
  VXIImageStage();

  // Delegates are borrowed, never owned.
  virtual void setProgressDelegate(VXIProgressDelegate* delegate) = 0;
  virtual VXIProgressDelegate* getProgressDelegate() const = 0;
  virtual void setInterruptDelegate(VXIInterruptDelegate* delegate) = 0;
  virtual VXIInterruptDelegate* getInterruptDelegate() const = 0;

  // The strip-read protocol. pixel names, by its samples' band indexes, the
  // image bands wanted and their order.
  virtual VXStatus readBegin(const VXIPixel& pixel, const VXIScene& scene);
  // Fills the whole buffer (whose window is exactly the strip's columns and
  // rows) with the strip scene's pixels.
  virtual VXStatus readStrip(VXISceneBuffer& buffer, const VXIScene& stripScene);
  virtual VXStatus readEnd();

  // Rows per strip of the next read (16 unless set); below 1 is refused (3).
  virtual int getStripHeight() const = 0;
  virtual VXStatus setStripHeight(int rows) = 0;
  // Size estimate of the scene (readers: bytes / 1024).
  virtual int64_t getEncodingCost(const VXIScene& scene) const = 0;
  // The scene the bottom reader decodes when this scene is read; true when
  // it is not empty.
  virtual bool getReaderScene(const VXIScene& scene, VXIScene& readerScene) const = 0;
  // Where the stage's own pieces (a codestream's tiles) are cut inside the
  // scene: the first column, and row, of each piece that begins after the
  // scene's first and not after its last, ascending, in the scene's
  // columns and rows at its magnification. A read that fails on the data
  // of one piece fails only the reads that meet it, so a reader of what
  // fails can tell good pieces from bad by reading each on its own. False
  // (the lists empty) when the stage knows no such pieces; true with empty
  // lists when the scene lies within one.
  virtual bool getTileGrid(const VXIScene& scene, std::vector<int32_t>& columns,
                           std::vector<int32_t>& rows) const;

  // Setters store deep copies (the caller keeps its object, and may pass the
  // stage's own current value); a null pixel, table or database clears it.
  virtual VXStatus setBackgroundPixel(const VXIPixel* pixel) = 0;
  virtual VXStatus setNoDataPixel(const VXIPixel* pixel) = 0;
  virtual VXStatus setGeoCoord(const VXIGeoCoord& geoCoord) = 0;
  virtual VXStatus setDynamicRange(const VXIPixel& minPixel, const VXIPixel& maxPixel) = 0;
  virtual VXStatus setPrecision(uint8_t bits) = 0;
  virtual VXStatus setPixelLookupTable(const VXIPixelLookupTable* table) = 0;
  virtual VXStatus setMetadata(const VXIMetadataDatabase* metadata) = 0;

  // Restriction of merges of this stage's pixels; null everywhere so far.
  virtual VXIMaskSource* getMaskSource() const = 0;
  // Mode 1: can magnifications that are not powers of two be read?
  virtual bool supportsMagnificationMode(int mode) const = 0;

  // The whole read of scene into buffer, strip by strip.
  VXStatus read(const VXIScene& scene, VXISceneBuffer& buffer);
  // The scene of the read in progress, or the empty scene.
  const VXIScene& getReadScene() const noexcept;
  // Only meaningful while a read is in progress (0 otherwise).
  int getNumStrips() const noexcept;
  VXIScene getStripScene(int i) const noexcept;
  // Fills the scene's columns x rows at the buffer's origin with the
  // background pixel, else the no-data pixel, else the minimum of each band.
  VXStatus fillWithBackground(const VXIScene& scene, VXISceneBuffer& buffer) const;
  // False when pixel is exactly this stage's bands in order.
  bool needsBandSelection(const VXIPixel& pixel) const;
  // The checks that open every read (magnification, position, pixel).
  VXStatus validateRead(const VXIPixel& pixel, const VXIScene& scene) const;

  static constexpr int kDefaultStripHeight = 16;
  static constexpr int kMagModeNonPowerOfTwo = 1;

 protected:
  ~VXIImageStage() override;

  virtual VXStatus decodeBegin(const VXIPixel& pixel, const VXIScene& scene) = 0;
  virtual VXStatus decodeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) = 0;
  virtual VXStatus decodeEnd() = 0;

  // Interrupt poll, then progress report; the first non-zero answer.
  VXStatus pollDelegates(float fraction) const;
  bool isReading() const noexcept { return m_context != nullptr; }

 private:
  struct StripReadContext {
    VXIScene scene;
    int stripHeight;
    int numStrips;
  };
  std::unique_ptr<StripReadContext> m_context;
};

}  // namespace Vantrel
