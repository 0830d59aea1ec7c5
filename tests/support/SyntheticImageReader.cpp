/*
 * Implements an in-memory image reader whose decode hooks fill each requested band from a formula,
 * with an oracle (expectedSample) and buffer-checking helpers that compute the same values apart
 * from the fill loop. create constructs the reader, runs setUp to store dimensions, pixel,
 * magnification range and georeference, and returns it holding the caller's reference, or null. A
 * read runs decodeBegin, then decodeStrip per strip, then decodeEnd; each hook records what it saw
 * in m_seen and returns any injected failure status. Latch state is shared between decodeBegin and
 * the control methods under m_latchMutex, signalled on m_latchChanged, so a test thread can hold a
 * background read inside decodeBegin.
 */
#include "tests/support/SyntheticImageReader.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "foundation/base/VXUtilException.h"
#include "foundation/model/VXIImageUtils.h"
#include "foundation/model/VXIInterruptDelegate.h"
#include "foundation/model/VXISceneBuffer.h"

using namespace Vantrel;

namespace vxtest {

// Constructions minus destructions across the process; atomic so readers made and destroyed on
// different threads keep the count exact.
std::atomic<int> SyntheticImageReader::s_live{0};

namespace {

// The conversion of VXISample::setValueFromDouble, per type, for one value:
// truncation toward zero, then a cut to the type's width. Out-of-range
// values (never produced by the default formula) only need to be defined.
template <class T>
T convertLikeSample(double v) {
  // Floating types take the value as is.
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(v);
  } else {
    // Magnitudes at or past 9e18, and NaN (the comparison is false), give zero, which keeps the
    // int64 cast below defined.
    if (!(std::fabs(v) < 9.0e18)) return T{};
    const int64_t t = static_cast<int64_t>(v);
    // uint32_t keeps the low 32 bits of the truncated value: -1.7 truncates to -1 and becomes
    // 4294967295.
    if constexpr (std::is_same_v<T, uint32_t>) {
      return static_cast<T>(t);
    } else {
      // Other integral types go through int32 (outside its range gives zero) and are then cut to
      // T's width: 300 in uint8_t becomes 44.
      if (t > std::numeric_limits<int32_t>::max() || t < std::numeric_limits<int32_t>::min()) return T{};
      return static_cast<T>(static_cast<int32_t>(t));
    }
  }
}

// Writes rows x cols samples of one band into rows that lie stride elements apart; buffer sample
// (c, r) holds image column firstCol + c and row firstRow + r.
template <class T>
void fillBand(void* data, int32_t stride, int cols, int rows, int firstCol, int firstRow, int band,
              double mag, const SyntheticImageReader::Formula& formula) {
  T* base = static_cast<T*>(data);
  // The magnification is fixed for a strip, so the level is found once per band.
  const int level = VXIImageUtils::magToLevel(mag);
  for (int r = 0; r < rows; ++r) {
    T* out = base + static_cast<ptrdiff_t>(r) * stride;
    const int row = firstRow + r;
    // Integral types with no configured formula: start is the default formula at column firstCol,
    // and each next column adds 3. Band 1, firstCol 10, row 2, level 0 gives 37 + 30 + 10 = 77,
    // then 80, 83.
    if (!formula && std::is_integral_v<T>) {
      // The default formula in integer steps: one add per sample, which the
      // compiler vectorises, so benchmarks measure the protocol rather than
      // the pattern.
      const int64_t start =
          int64_t{band} * 37 + int64_t{firstCol} * 3 + int64_t{row} * 5 + int64_t{level} * 11;
      for (int c = 0; c < cols; ++c) out[c] = static_cast<T>(start + int64_t{3} * c);
      continue;
    }
    // Every other case evaluates a double per sample and converts it as the sample type does.
    for (int c = 0; c < cols; ++c) {
      const double v = formula ? formula(band, firstCol + c, row, mag)
                               : SyntheticImageReader::defaultFormula(band, firstCol + c, row, mag);
      out[c] = convertLikeSample<T>(v);
    }
  }
}

}  // namespace

// selectsBands goes to the base reader; the new reader is counted in s_live.
SyntheticImageReader::SyntheticImageReader(const Config& config)
    : VXIGeoImageReader(config.selectsBands), m_config(config) {
  ++s_live;
}

SyntheticImageReader::~SyntheticImageReader() { --s_live; }

// A reader whose setUp fails has its only reference released, and the caller gets null.
SyntheticImageReader* SyntheticImageReader::create(const Config& config) {
  auto* reader = new SyntheticImageReader(config);
  if (reader->setUp() != VX_OK) {
    reader->release();
    return nullptr;
  }
  return reader;
}

// adopting takes over the reference create returns instead of adding another.
VXICountedRef<SyntheticImageReader> SyntheticImageReader::createRef(const Config& config) {
  return VXICountedRef<SyntheticImageReader>::adopting(create(config));
}

// init comes first; the other setters fill the properties it prepares, and any failing status from
// init or setPixelProps ends setup.
VXStatus SyntheticImageReader::setUp() {
  if (VXStatus st = init(true); st != VX_OK) return st;
  (void)setDimensions(m_config.width, m_config.height);  // always 0
  const VXIPixel pixel = m_config.pixel ? *m_config.pixel : VXIPixel(VXI_CS_RGB, 3, VXI_DT_UINT8, nullptr);
  if (VXStatus st = setPixelProps(pixel); st != VX_OK) return st;
  (void)setMagnification(m_config.minMagnification, m_config.maxMagnification);  // always 0
  setIsSelective(m_config.isSelective);
  return m_config.geoCoord ? VXIOverrideGeoCoordData::setGeoCoord(*m_config.geoCoord)
                           : setDefaultGeoCoord(*this);
}

// Band 2, column 4, row 1 at level 0: 74 + 12 + 5 = 91. The level term makes each magnification's
// values differ.
double SyntheticImageReader::defaultFormula(int band, int col, int row, double mag) {
  return double(band) * 37 + double(col) * 3 + double(row) * 5 + double(VXIImageUtils::magToLevel(mag)) * 11;
}

// Works on a copy of the band's sample so the value is converted by that band's own data type.
// Float bands with the default formula get the same fold decodeStrip writes: 1100 becomes
// fmod(1100, 1024) / 1024 = 0.07421875.
double SyntheticImageReader::expectedSample(int band, int col, int row, double mag) const {
  VXISample s(*getPixelProps()->getSample(band));
  const double v =
      m_config.formula ? m_config.formula(band, col, row, mag) : defaultFormula(band, col, row, mag);
  if (VXIImageUtils::isIntegralDataType(s.getDataType())) {
    s.setValueFromDouble(v);
  } else {
    // Float samples of the default formula are folded into [0, 1).
    s.setValueFromDouble(m_config.formula ? v : std::fmod(std::fabs(v), 1024.0) / 1024.0);
  }
  return s.getValueAsDouble();
}

// Clearing m_latchReleased keeps an earlier releaseLatch from letting the new latch pass. n of 0
// or less arms nothing, as decodeBegin tests for a count above zero.
void SyntheticImageReader::latchRead(int n) {
  std::lock_guard<std::mutex> lock(m_latchMutex);
  m_latchCountdown = n;
  m_latchReleased = false;
}

// Zeroing the countdown also disarms a latch no read has reached yet; notify_all wakes a read
// waiting in decodeBegin.
void SyntheticImageReader::releaseLatch() {
  std::lock_guard<std::mutex> lock(m_latchMutex);
  m_latchReleased = true;
  m_latchCountdown = 0;
  m_latchChanged.notify_all();
}

// Blocks until some decodeBegin sets m_latchWaiting; a latch already released before this call is
// not seen, so it then waits for the next latched read.
void SyntheticImageReader::waitUntilLatched() {
  std::unique_lock<std::mutex> lock(m_latchMutex);
  m_latchChanged.wait(lock, [&] { return m_latchWaiting; });
}

bool SyntheticImageReader::isLatched() const {
  std::lock_guard<std::mutex> lock(m_latchMutex);
  return m_latchWaiting;
}

// Every call is counted here, including latched reads that end interrupted.
VXStatus SyntheticImageReader::decodeBegin(const VXIPixel& pixel, const VXIScene& scene) {
  ++m_readCount;
  {
    std::unique_lock<std::mutex> lock(m_latchMutex);
    // Only the call that brings the countdown to zero latches: after latchRead(2) the first call
    // goes 2 to 1 and passes, the second goes 1 to 0 and waits.
    if (m_latchCountdown > 0 && --m_latchCountdown == 0) {
      m_latchWaiting = true;
      m_latchChanged.notify_all();
      VXStatus interrupted = VX_OK;
      // Polls the interrupt delegate while it waits, as a real decoder polls
      // between pieces of work, so a stopped cache frees a latched worker.
      while (!m_latchReleased) {
        // Wakes at least every 2 ms, so the delegate is polled even when nobody notifies.
        m_latchChanged.wait_for(lock, std::chrono::milliseconds(2));
        if (VXIInterruptDelegate* d = getInterruptDelegate()) {
          // The mutex is dropped while the delegate answers, so control calls from other threads
          // are not held up by it.
          lock.unlock();
          interrupted = d->getInterruptStatus();
          lock.lock();
          if (interrupted != VX_OK) break;
        }
      }
      // Waiters in waitUntilLatched or isLatched see the read leave the latch.
      m_latchWaiting = false;
      m_latchChanged.notify_all();
      // An interrupted read returns before anything is recorded in m_seen, with the status set by
      // reportInterruptAs when non-zero, else the delegate's.
      if (interrupted != VX_OK) {
        ++m_interrupted;
        const VXStatus reported = m_interruptReport.load();
        return reported != VX_OK ? reported : interrupted;
      }
    }
  }
  // Recording happens before the injected status is returned, so a failing begin is still seen.
  // The strip index restarts so failDecodeStrip's strip number counts from each read's first
  // strip.
  ++m_seen.begins;
  m_seen.beginBandIndexes.clear();
  for (uint16_t i = 0; i < pixel.getNumBands(); ++i)
    m_seen.beginBandIndexes.push_back(pixel.getSample(i)->getBandIndex());
  m_seen.beginScene = scene;
  m_stripIndex = 0;
  return m_failBegin;
}

VXStatus SyntheticImageReader::decodeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) {
  // With polling on, a non-zero answer stops the strip before it is recorded or counted.
  if (m_pollPerStrip.load()) {
    if (VXIInterruptDelegate* d = getInterruptDelegate()) {
      if (const int st = d->getInterruptStatus(); st != 0) {
        ++m_interrupted;
        return st;
      }
    }
  }
  ++m_seen.strips;
  m_seen.stripScenes.push_back(stripScene);
  // The index also advances for strips that then fail or throw.
  const int index = m_stripIndex++;
  // A negative m_failStripAt fails every strip; otherwise only the strip with that index.
  if (m_failStrip != VX_OK && (m_failStripAt < 0 || m_failStripAt == index)) return m_failStrip;
  if (m_throwStrip != VX_OK) throw VXUtilException(m_throwStrip);

  const VXIPixel& layout = buffer.getPixelProps();
  const int cols = buffer.getNumCols();
  const int rows = buffer.getNumRows();
  const int firstCol = stripScene.getFirstCol();
  const int firstRow = stripScene.getFirstRow();
  const double mag = stripScene.getMagnification();
  // Buffer band b may hold any image band; the formula is evaluated with the image band index.
  for (uint16_t b = 0; b < layout.getNumBands(); ++b) {
    const VXISample* s = layout.getSample(b);
    const int band = s->getBandIndex();
    void* data = buffer.getBandData(b);
    // Rows are getTotalNumCols samples apart, which can exceed the window's column count.
    const int32_t stride = buffer.getTotalNumCols();
    Formula f = m_config.formula;
    const VXStatus st = VXIImageUtils::withSampleType(
        s->getDataType(),
        [&](auto t) {
          using T = decltype(t);
          // Floating types without a configured formula get the folded default as a formula, so
          // fillBand takes its per-sample path and writes what expectedSample returns.
          if constexpr (std::is_floating_point_v<T>) {
            if (!f)
              f = [](int bd, int c, int r, double m) {
                return std::fmod(std::fabs(defaultFormula(bd, c, r, m)), 1024.0) / 1024.0;
              };
          }
          fillBand<T>(data, stride, cols, rows, firstCol, firstRow, band, mag, f);
          return VX_OK;
        },
        [] { return VX_ERR_DATA_TYPE; });
    if (st != VX_OK) return st;
  }
  return VX_OK;
}

// Counts the end and returns the injected status, zero unless failDecodeEnd set one.
VXStatus SyntheticImageReader::decodeEnd() {
  ++m_seen.ends;
  return m_failEnd;
}

// Offset is (row x total columns + col) x bytes per sample: row 2, col 3, 64 total columns, 2-byte
// samples give (128 + 3) x 2 = 262.
double bufferSample(const VXISceneBuffer& buffer, int band, int col, int row) {
  const VXISample* s = buffer.getPixelProps().getSample(band);
  const size_t offset =
      (static_cast<size_t>(row) * static_cast<size_t>(buffer.getTotalNumCols()) + static_cast<size_t>(col)) *
      static_cast<size_t>(s->getBytesPerSample());
  VXISample value(*s);
  value.setValueFromBytes(static_cast<const unsigned char*>(buffer.getBandData(band)) + offset);
  return value.getValueAsDouble();
}

// Buffer position (c, r) is compared with image position (firstCol + c, firstRow + r) at the
// scene's magnification; exact equality holds because both sides pass through the same sample
// conversion.
std::string verifyRead(const SyntheticImageReader& reader, const VXISceneBuffer& buffer,
                       const VXIScene& scene) {
  const int cols = scene.getNumCols();
  const int rows = scene.getNumRows();
  for (uint16_t b = 0; b < buffer.getNumBands(); ++b) {
    const int band = buffer.getPixelProps().getSample(b)->getBandIndex();
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) {
        const double want = reader.expectedSample(band, scene.getFirstCol() + c, scene.getFirstRow() + r,
                                                  scene.getMagnification());
        const double got = bufferSample(buffer, b, c, r);
        if (want != got) {
          return "buffer band " + std::to_string(b) + " (image band " + std::to_string(band) + ") at col " +
                 std::to_string(c) + " row " + std::to_string(r) + ": want " + std::to_string(want) +
                 ", got " + std::to_string(got);
        }
      }
    }
  }
  // Also returned when the scene has no rows or columns.
  return {};
}

}  // namespace vxtest
