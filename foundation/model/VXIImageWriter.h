#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/base/VXByteBuffer.h"
#include "foundation/base/VXStatus.h"

namespace Vantrel {

class VXIImageStage;
class VXIPixel;
class VXIScene;
class VXISceneBuffer;
class VXIInterruptDelegate;
class VXIProgressDelegate;

// The strip memory of a write: one growable byte buffer per band, sized for
// the samples of one strip.
class VXIBandRowBuffers {
 public:
  VXIBandRowBuffers() = default;
  ~VXIBandRowBuffers() { release(); }
  VXIBandRowBuffers(const VXIBandRowBuffers&) = delete;
  VXIBandRowBuffers& operator=(const VXIBandRowBuffers&) = delete;

  // A copy of the pixel and one empty buffer per band; throws
  // VXUtilException(8) when memory runs out.
  void init(const VXIPixel& pixel);
  // Grows band i to samples x bytes of band i; true when every band has
  // memory. False for a strip without samples and when memory runs out.
  bool reserve(uint64_t samplesPerBand);
  void fill(uint8_t value);
  void release();

  // Current data address of each band (valid until the next reserve).
  void* const* getBandPointers() const { return m_bandPointers.data(); }
  uint16_t getNumBands() const { return m_numBands; }
  // Whether the last reserve had to move a buffer.
  bool reallocated() const { return m_reallocated; }

 private:
  std::vector<std::unique_ptr<VXByteBuffer>> m_buffers;
  std::unique_ptr<VXIPixel> m_pixel;
  uint16_t m_numBands = 0;
  std::vector<void*> m_bandPointers;
  bool m_reallocated = false;
};

// Base of everything that consumes an image stage scene by scene (file and
// printer writers). It owns the pull loop: it reads the scene from its
// source strip by strip into buffers of its own, hands each strip to the
// subclass, and reports progress and honours an interrupt delegate between
// strips. Not reference counted; owned by whoever creates it.
class VXIImageWriter {
 public:
  VXIImageWriter() = default;
  // Releases the source stage.
  virtual ~VXIImageWriter();
  VXIImageWriter(const VXIImageWriter&) = delete;
  VXIImageWriter& operator=(const VXIImageWriter&) = delete;

  // The pull loop. A failure after writeBegin succeeded runs writeEnd and
  // abort before the status is returned; the source is left idle.
  virtual VXStatus write(const VXIScene& scene);
  virtual VXStatus writeBegin(const VXIScene& scene) = 0;
  virtual VXStatus writeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) = 0;
  virtual VXStatus writeEnd() = 0;
  // Releases what a failed write left (file writers close and delete the
  // partial output).
  virtual VXStatus abort() = 0;
  // The source stage's.
  virtual int getStripHeight() const;
  virtual int64_t getEncodingCost(const VXIScene& scene) const;

  // Holds one reference to the stage until destruction (a second call gives
  // the first stage back). 7 for a null stage. Takes the stage's strip
  // height as the writer's.
  VXStatus setImage(VXIImageStage* stage);
  // Borrowed.
  VXIImageStage* getImage() const { return m_source; }
  // Stores the writer's strip height and sets the source's (4 without one).
  VXStatus setStripHeight(int rows);
  // Borrowed, not owned.
  void setProgressDelegate(VXIProgressDelegate* delegate) { m_progress = delegate; }
  void setInterruptDelegate(VXIInterruptDelegate* delegate) { m_interrupt = delegate; }

 protected:
  // writeEnd, then abort (results ignored), then the status given.
  VXStatus failWrite(VXStatus status);
  // Interrupt poll, then progress: the share of rows before the strip when a
  // strip scene is given, else 1.0 when done, else 0.0.
  VXStatus reportProgress(const VXIScene& scene, const VXIScene* stripScene, bool done);

 private:
  VXIImageStage* m_source = nullptr;
  int32_t m_stripHeight = 0;
  VXIProgressDelegate* m_progress = nullptr;
  VXIInterruptDelegate* m_interrupt = nullptr;
};

}  // namespace Vantrel
