/*
 * Implements the writer side. VXIBandRowBuffers keeps one growable byte buffer per band of a pixel
 * layout, and VXIImageWriter::write pulls a source stage's strips through those buffers into the
 * subclass's writeStrip. The order is writeBegin, a progress poll, the source's strip height,
 * readBegin, then for each strip reserve, readStrip, writeStrip and progress, and finally readEnd
 * and writeEnd. A failure after writeBegin goes through failWrite; after readBegin it also ends
 * the source's read first. The writer holds one reference to its source stage.
 */
#include "foundation/model/VXIImageWriter.h"

#include <new>

#include "foundation/base/VXUtilException.h"
#include "foundation/model/VXIImageStage.h"
#include "foundation/model/VXIInterruptDelegate.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIProgressDelegate.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"

namespace Vantrel {

// ---------------------------------------------------------------------------
// VXIBandRowBuffers

void VXIBandRowBuffers::init(const VXIPixel& pixel) {
  // Released first so that re-initialising with another layout keeps no buffers of the old band
  // count.
  release();
  try {
    // The copied layout gives reserve each band's bytes per sample.
    m_pixel = std::make_unique<VXIPixel>(pixel);
    m_numBands = pixel.getNumBands();
    m_buffers.resize(m_numBands);
    for (auto& b : m_buffers) b = std::make_unique<VXByteBuffer>();
    m_bandPointers.assign(m_numBands, nullptr);
  } catch (const std::bad_alloc&) {
    // A bad_alloc partway through would leave mixed state; it is cleared and rethrown as a status
    // exception, which write turns into a failure.
    release();
    throw VXUtilException(VX_ERR_NO_MEMORY);
  }
}

// True only when every band has a buffer of at least samplesPerBand samples; false with no bands
// or zero samples.
bool VXIBandRowBuffers::reserve(uint64_t samplesPerBand) {
  m_reallocated = false;
  if (m_numBands == 0 || samplesPerBand == 0) return false;
  bool all = true;
  for (uint16_t b = 0; b < m_numBands; ++b) {
    // E.g. 1000 samples of a 2-byte band need 2000 bytes.
    uint64_t bytes = samplesPerBand * uint64_t(m_pixel->getSample(b)->getBytesPerSample());
    VXByteBuffer& buffer = *m_buffers[b];
    // The buffer only grows; a strip needing more than it can address is as
    // much a failure as running out of memory.
    bool ok = true;
    if (bytes > buffer.size()) {
      // The byte buffer's size is 32-bit, so a larger strip fails here like a failed allocation.
      ok = bytes <= UINT32_MAX && buffer.resize(uint32_t(bytes));
      if (ok && buffer.reallocated()) m_reallocated = true;
    }
    // A failed band gets a null pointer, so no stale pointer is handed out.
    m_bandPointers[b] = ok ? buffer.data() : nullptr;
    if (!ok || m_bandPointers[b] == nullptr) all = false;
  }
  return all;
}

void VXIBandRowBuffers::fill(uint8_t value) {
  for (auto& b : m_buffers) b->fill(value);
}

void VXIBandRowBuffers::release() {
  m_buffers.clear();
  m_pixel.reset();
  m_bandPointers.clear();
  m_numBands = 0;
  m_reallocated = false;
}

// ---------------------------------------------------------------------------
// VXIImageWriter

VXIImageWriter::~VXIImageWriter() {
  // Drops the one reference taken in setImage.
  if (m_source != nullptr) m_source->release();
}

VXStatus VXIImageWriter::setImage(VXIImageStage* stage) {
  if (stage == nullptr) return VX_ERR_NULL_ARG;
  // Retaining before releasing the old source keeps a stage passed in twice from reaching zero
  // references in between.
  stage->retain();
  if (m_source != nullptr) m_source->release();
  m_source = stage;
  m_stripHeight = getStripHeight();
  return VX_OK;
}

VXStatus VXIImageWriter::setStripHeight(int rows) {
  if (m_source == nullptr) return VX_ERR_NOT_INITIALIZED;
  // Stored even if the source refuses it; write applies it again before each read.
  m_stripHeight = rows;
  return m_source->setStripHeight(rows);
}

int VXIImageWriter::getStripHeight() const {
  return m_source != nullptr ? m_source->getStripHeight() : m_stripHeight;
}

int64_t VXIImageWriter::getEncodingCost(const VXIScene& scene) const {
  return m_source != nullptr ? m_source->getEncodingCost(scene) : 0;
}

VXStatus VXIImageWriter::failWrite(VXStatus status) {
  // The first failure is the one reported; the clean-up's own results would
  // only hide it.
  (void)writeEnd();
  (void)abort();
  return status;
}

// The interrupt is polled first. The fraction is the share of rows before the strip: scene y 0,
// height 100, strip y 32 gives 0.32; 0 at the start and 1 when done.
VXStatus VXIImageWriter::reportProgress(const VXIScene& scene, const VXIScene* stripScene, bool done) {
  if (m_interrupt != nullptr) {
    int status = m_interrupt->getInterruptStatus();
    if (status != 0) return status;
  }
  if (m_progress != nullptr) {
    float fraction = 0.0f;
    if (stripScene != nullptr)
      fraction = float((stripScene->getY() - scene.getY()) / scene.getHeight());
    else if (done)
      fraction = 1.0f;
    int status = m_progress->setProgressStatus(fraction);
    if (status != 0) return status;
  }
  return VX_OK;
}

VXStatus VXIImageWriter::write(const VXIScene& scene) {
  if (m_source == nullptr) return VX_ERR_NULL_ARG;
  VXIImageStage& source = *m_source;
  VXStatus status = writeBegin(scene);
  if (status != VX_OK) return status;

  status = reportProgress(scene, nullptr, false);
  if (status != VX_OK) return failWrite(status);
  // Set before readBegin, which divides the scene into strips by this height.
  status = source.setStripHeight(m_stripHeight);
  if (status != VX_OK) return failWrite(status);
  const VXIPixel* pixel = source.getPixelProps();
  if (pixel == nullptr) return failWrite(VX_ERR_NOT_INITIALIZED);
  status = source.readBegin(*pixel, scene);
  if (status != VX_OK) return failWrite(status);

  // From here on every exit ends the source's read.
  auto failReading = [&](VXStatus failure) {
    (void)source.readEnd();  // the failure that stopped the read is reported
    return failWrite(failure);
  };
  VXIBandRowBuffers rows;
  try {
    rows.init(*pixel);
  } catch (const VXUtilException& e) {
    return failReading(e.getCode());
  }
  // Without a background pixel the buffers are zeroed before each strip, so bytes from an earlier
  // strip never reach writeStrip where the source writes nothing.
  const bool zeroFill = source.getBackgroundPixel() == nullptr;
  const int numStrips = source.getNumStrips();
  for (int i = 0; i < numStrips; ++i) {
    VXIScene strip = source.getStripScene(i);
    int cols = strip.getNumCols();
    int stripRows = strip.getNumRows();
    uint64_t samples = (cols > 0 && stripRows > 0) ? uint64_t(cols) * uint64_t(stripRows) : 0;
    // Breaking leads to the normal readEnd and writeEnd path.
    if (samples == 0) break;  // a strip without samples: nothing more to pull
    // Memory for a strip that has samples must not end the loop quietly:
    // the output would be cut short and reported as written.
    if (!rows.reserve(samples)) return failReading(VX_ERR_WRITER_ROW_BUFFER);
    if (zeroFill) rows.fill(0);
    try {
      // The view spans the band buffers with a row stride of cols; a VXUtilException from it or
      // from either strip call becomes the status.
      VXISceneBuffer buffer(*pixel, cols, stripRows, rows.getBandPointers(), cols);
      status = source.readStrip(buffer, strip);
      if (status == VX_OK) status = writeStrip(buffer, strip);
    } catch (const VXUtilException& e) {
      status = e.getCode();
    }
    if (status == VX_OK) status = reportProgress(scene, &strip, false);
    if (status != VX_OK) {
      rows.release();
      return failReading(status);
    }
  }
  rows.release();
  // The read ends before the final progress report and writeEnd. Its failure goes to failWrite
  // alone, as the source's read has already ended.
  status = source.readEnd();
  if (status != VX_OK) return failWrite(status);
  status = reportProgress(scene, nullptr, true);
  if (status != VX_OK) return failWrite(status);
  return writeEnd();
}

}  // namespace Vantrel
