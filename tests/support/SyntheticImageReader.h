#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIGeoCoord.h"
#include "foundation/model/VXIGeoImageReader.h"
#include "foundation/model/VXIImageStageManager.h"
#include "foundation/model/VXIPixel.h"

namespace vxtest {

// An in-memory reader whose every sample is a formula of (band, column, row,
// magnification), with columns and rows counted at that magnification. Tests
// of any stage built over it compare against expectedSample(), an oracle
// written apart from the decode loop. It records what its decode hooks saw
// and can be told to fail at any step.
class SyntheticImageReader : public Vantrel::VXIGeoImageReader {
 public:
  using Formula = std::function<double(int band, int col, int row, double mag)>;

  struct Config {
    uint32_t width = 64;
    uint32_t height = 48;
    // Image pixel; RGB uint8 when not set.
    std::optional<Vantrel::VXIPixel> pixel;
    double minMagnification = 1.0;
    double maxMagnification = 1.0;
    // Georeference; the implicit grid when not set.
    std::optional<Vantrel::VXIGeoCoord> geoCoord;
    // True: decode hooks serve any requested bands themselves.
    bool selectsBands = false;
    bool isSelective = true;
    // Sample value before conversion to the type (setValueFromDouble's
    // truncating cut); defaultFormula when empty.
    Formula formula;
    std::string sourceName = "synthetic://image";
  };

  // A new reader holding one reference (the caller's).
  static SyntheticImageReader* create(const Config& config);
  static SyntheticImageReader* create() { return create(Config{}); }
  static Vantrel::VXICountedRef<SyntheticImageReader> createRef(const Config& config);

  // band x 37 + col x 3 + row x 5 + level x 11 (level = magToLevel(mag)),
  // scaled into [0, 1) for floating-point types.
  static double defaultFormula(int band, int col, int row, double mag);
  // The value a read must deliver for (band, col, row) at mag, converted to
  // the band's type as the reader stores it, then back to double.
  double expectedSample(int band, int col, int row, double mag) const;

  const char* getSourceName() const override { return m_config.sourceName.c_str(); }

  // Holds a reference to the manager that made it (stage managers' rule).
  void setStageManager(Vantrel::VXIImageStageManager* manager) { m_manager.assign(manager); }

  // Failure injection: a non-zero status is returned by that hook (for
  // decodeStrip at the given 0-based strip, or every strip with -1).
  void failDecodeBegin(Vantrel::VXStatus st) { m_failBegin = st; }
  void failDecodeStrip(Vantrel::VXStatus st, int atStrip = -1) {
    m_failStrip = st;
    m_failStripAt = atStrip;
  }
  void failDecodeEnd(Vantrel::VXStatus st) { m_failEnd = st; }
  // decodeStrip throws VXUtilException(st) instead of returning (0: off).
  void throwFromDecodeStrip(Vantrel::VXStatus st) { m_throwStrip = st; }

  // What the decode hooks saw.
  struct Seen {
    int begins = 0;
    int strips = 0;
    int ends = 0;
    std::vector<int> beginBandIndexes;  // band indexes of the pixel of the last decodeBegin
    Vantrel::VXIScene beginScene;
    std::vector<Vantrel::VXIScene> stripScenes;
  };
  const Seen& seen() const { return m_seen; }
  void clearSeen() { m_seen = Seen{}; }

  // Background-read controls, safe from any thread. latchRead(n) makes the
  // n-th decodeBegin from now (1 = the next) wait until releaseLatch() or
  // until the read's interrupt delegate answers non-zero, whose status it
  // then returns; waitUntilLatched() returns once a read waits there.
  void latchRead(int n);
  void releaseLatch();
  void waitUntilLatched();
  bool isLatched() const;
  // A latched read that was interrupted returns st instead of the
  // delegate's answer, as a decoder does that reports being stopped as a
  // failure of its own (0: the delegate's answer).
  void reportInterruptAs(Vantrel::VXStatus st) { m_interruptReport.store(st); }
  // With polling on, each decodeStrip first asks the interrupt delegate and
  // stops with its non-zero answer, so an interrupt lands between strips.
  void pollInterruptPerStrip(bool on) { m_pollPerStrip.store(on); }
  // decodeBegin calls since creation (or resetReadCount).
  int readCount() const { return m_readCount.load(); }
  void resetReadCount() { m_readCount.store(0); }
  int interruptedReads() const { return m_interrupted.load(); }

  // Readers alive in this process, for chain-lifetime tests.
  static int liveCount() { return s_live.load(); }

 protected:
  explicit SyntheticImageReader(const Config& config);
  ~SyntheticImageReader() override;

  Vantrel::VXStatus decodeBegin(const Vantrel::VXIPixel& pixel, const Vantrel::VXIScene& scene) override;
  Vantrel::VXStatus decodeStrip(Vantrel::VXISceneBuffer& buffer,
                                const Vantrel::VXIScene& stripScene) override;
  Vantrel::VXStatus decodeEnd() override;

 protected:
  // Fills the stored properties from the configuration (for subclasses made
  // with new).
  Vantrel::VXStatus setUp();

 private:
  Config m_config;
  Vantrel::VXICountedRef<Vantrel::VXIImageStageManager> m_manager;
  Seen m_seen;
  Vantrel::VXStatus m_failBegin = 0;
  Vantrel::VXStatus m_failStrip = 0;
  int m_failStripAt = -1;
  Vantrel::VXStatus m_failEnd = 0;
  Vantrel::VXStatus m_throwStrip = 0;
  int m_stripIndex = 0;
  std::atomic<int> m_readCount{0};
  std::atomic<int> m_interrupted{0};
  std::atomic<bool> m_pollPerStrip{false};
  std::atomic<int32_t> m_interruptReport{0};
  mutable std::mutex m_latchMutex;
  std::condition_variable m_latchChanged;
  int m_latchCountdown = 0;  // 0: no latch armed
  bool m_latchReleased = false;
  bool m_latchWaiting = false;
  static std::atomic<int> s_live;
};

// Sample (band, col, row) of a buffer's window as a double, by the band's type.
double bufferSample(const Vantrel::VXISceneBuffer& buffer, int band, int col, int row);

// Compares a buffer read from reader (scene at its origin, the buffer's band
// indexes naming the image bands) with the formula; empty when all samples
// match, else a description of the first mismatch.
std::string verifyRead(const SyntheticImageReader& reader, const Vantrel::VXISceneBuffer& buffer,
                       const Vantrel::VXIScene& scene);

}  // namespace vxtest
