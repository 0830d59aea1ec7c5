#include "rz3/decode/RZ3DecoderTool.h"

#include <tbb/info.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include <utility>

#include "foundation/base/VXBaseUtils.h"
#include "foundation/base/VXUtilException.h"
#include "foundation/model/VXIGeoCoord.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXISample.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"
#include "rz3/container/RZ3BandSet.h"
#include "rz3/container/RZ3CodeMaps.h"
#include "rz3/container/RZ3Container.h"
#include "rz3/container/RZ3ImageSource.h"
#include "rz3/container/RZ3LevelMath.h"
#include "rz3/container/RZ3PlaneSource.h"
#include "rz3/container/RZ3PlaneStoreClient.h"
#include "rz3/decode/DecodeBase.h"
#include "rz3/decode/PipelinedWaveletDecoder.h"
#include "rz3/decode/RZ3ColorTransformSupport.h"
#include "rz3/decode/RZ3DecodeStatus.h"
#include "rz3/decode/RZ3SubblockCache.h"

namespace Vantrel {

namespace {

// Exceptions never leave the read hooks: the library's exception carries its
// code, memory exhaustion is 2012 like every other failed creation here.
template <typename F>
VXStatus guarded(F&& f) {
  return statusOfAnyCall(std::forward<F>(f), RZ3_DEC_ERR_NO_OBJECT, RZ3_DEC_ERR_NO_OBJECT);
}

std::atomic<int> g_defaultThreads{0};

}  // namespace

RZ3DecoderTool::RZ3DecoderTool()
    : VXIImageReader(true), m_cache(new (std::nothrow) RZ3SubblockCache(RZ3SubblockCache::kDefaultBytes)) {}

void RZ3DecoderTool::setCacheBytes(size_t bytes) {
  m_cache.reset(bytes ? new (std::nothrow) RZ3SubblockCache(bytes) : nullptr);
}
RZ3DecoderTool::~RZ3DecoderTool() = default;

RZ3DecoderTool* RZ3DecoderTool::create() { return new (std::nothrow) RZ3DecoderTool(); }

int RZ3DecoderTool::defaultThreadCount() {
  int n = g_defaultThreads.load(std::memory_order_relaxed);
  if (n < 1) {
    n = std::max(1, tbb::info::default_concurrency());
    g_defaultThreads.store(n, std::memory_order_relaxed);
  }
  return n;
}

int RZ3DecoderTool::getNumThreads() const { return m_threads >= 1 ? m_threads : defaultThreadCount(); }

const char* RZ3DecoderTool::getSourceName() const { return m_client ? m_sourceName.c_str() : nullptr; }

VXStatus RZ3DecoderTool::initialize(const SourceInfo& src, RZ3PlaneStoreClient* client, bool adoptClient) {
  if (adoptClient) m_ownedClient.reset(client);
  return guarded([&]() -> VXStatus {
    if (!src.info || !client) return RZ3_DEC_ERR_NO_OBJECT;
    m_client = client;
    m_info = *src.info;
    m_sourceName = src.sourceName;
    VXStatus st = initFromImage(nullptr);
    if (st != VX_OK) return st;
    st = setDimensions(uint32_t(m_info.width), uint32_t(m_info.height));
    if (st != VX_OK) return st;
    const VXIColorSpace cs = RZ3CodeMaps::colorSpaceFromCode(m_info.colorCode);
    if (cs == 0) return RZ3_DEC_ERR_COLOR_CODE;
    const VXIDataType dt = RZ3CodeMaps::dataTypeFromSampleType(m_info.sampleType);
    if (dt == 0) return RZ3_DEC_ERR_DATA_TYPE;
    const VXIPixel pixel(cs, m_info.bandCount, dt, nullptr);
    st = setPixelProps(pixel);
    if (st != VX_OK) return st;
    if (src.background && (st = setBackgroundPixel(src.background)) != VX_OK) return st;
    if (src.noData && (st = setNoDataPixel(src.noData)) != VX_OK) return st;
    if (src.hasGeo) {
      st = setGeoCoord(VXIGeoCoord(src.geoX, src.geoY, src.geoXRes, VXIGeoCoord::northUpYStep(src.geoYRes),
                                   0.0, 0.0, nullptr));
    } else {
      st = setDefaultGeoCoord(*this);
    }
    if (st != VX_OK) return st;
    // Dynamic range: per band for float images with ranges, else the coded range.
    VXIPixel lo(pixel), hi(pixel);
    for (uint16_t b = 0; b < m_info.bandCount; ++b) {
      double mn = m_info.rangeMin, mx = m_info.rangeMax;
      if (m_info.sampleType == 13 && b < m_info.bandRanges.size()) {
        mn = double(m_info.bandRanges[b].step) * m_info.rangeMin + m_info.bandRanges[b].base;
        mx = double(m_info.bandRanges[b].step) * m_info.rangeMax + m_info.bandRanges[b].base;
      }
      lo.getSample(b)->setValueFromDouble(mn);
      hi.getSample(b)->setValueFromDouble(mx);
    }
    st = setDynamicRange(lo, hi);
    if (st != VX_OK) return st;
    st = setMagnification(std::ldexp(1.0, -int(src.numLevels)), std::ldexp(1.0, 127));
    if (st != VX_OK) return st;
    st = setStripHeight(16);
    if (st != VX_OK) return st;
    m_levelCount = m_info.levelCount;
    if (m_info.codingByte != 0 || m_info.codingWord != 0) return RZ3_DEC_ERR_RANGE;
    return VX_OK;
  });
}

VXStatus RZ3DecoderTool::initialize(const RZ3ImageSource& imageSource, const RZ3PlaneSource& planeSource,
                                    RZ3PlaneStoreClient* client, bool adoptClient) {
  SourceInfo s;
  s.info = planeSource.getImageInfo();
  s.numLevels = imageSource.getNumLevels();
  s.hasGeo = imageSource.hasGeo();
  s.geoX = imageSource.getGeoX();
  s.geoY = imageSource.getGeoY();
  s.geoXRes = imageSource.getGeoXRes();
  s.geoYRes = imageSource.getGeoYRes();
  s.noData = imageSource.getNoDataPixel();
  s.background = imageSource.getBackgroundPixel();
  if (RZ3Container* c = planeSource.getContainer()) {
    const char* name = c->getSourceName();
    if (name) s.sourceName = name;
  }
  return initialize(s, client, adoptClient);
}

VXStatus RZ3DecoderTool::initialize(const RZ3PlaneSource& planeSource, RZ3PlaneStoreClient* client,
                                    bool adoptClient) {
  return initialize(planeSource.getImageSource(), planeSource, client, adoptClient);
}

VXStatus RZ3DecoderTool::getDimsAtMag(double magnification, uint32_t& width, uint32_t& height) const {
  if (magnification < getMinMagnification() || magnification > getMaxMagnification())
    return RZ3_DEC_ERR_MAGNIFICATION;
  const int level = levelFromMagnification(magnification);
  RZ3IntRect r;
  VXStatus st = m_info.mapImageRect(level, true, true, r);
  if (st != VX_OK) return st;
  width = uint32_t(r.x1 - r.x0 + 1);
  height = uint32_t(r.y1 - r.y0 + 1);
  return VX_OK;
}

void RZ3DecoderTool::dropDecoder() {
  if (m_decoder) {
    m_decoder->release();
    m_decoder.reset();
  }
}

VXStatus RZ3DecoderTool::decodeBegin(const VXIPixel& pixel, const VXIScene& scene) {
  const VXStatus st = guarded([&] { return beginImpl(pixel, scene); });
  if (st != VX_OK) dropDecoder();
  // The read may stop after this hook without decode end (readBegin's
  // interrupt poll or progress report, here or in a stage above, answering
  // non-zero), and the tool may then be destroyed. The work ahead that the
  // first rows started polls this read's interrupt delegate, which its
  // caller may destroy at once, so it ends here; later work ahead ends in
  // decode end, which every read that began is given.
  finishWorkAhead();
  return st;
}

VXStatus RZ3DecoderTool::beginImpl(const VXIPixel& pixel, const VXIScene& scene) {
  if (!m_client) return RZ3_DEC_ERR_NO_OBJECT;
  if (m_client->hasChanged()) {
    if (m_base) m_base->releaseBuffers();
    if (m_cache) m_cache->clear();
  }
  const int sceneLevel = levelFromMagnification(scene.getMagnification());
  const int decodeLevel = sceneLevel + m_info.levelOffset;
  // Magnified scenes (negative levels) synthesise extra levels whose detail
  // subbands do not exist and read as zero: wavelet interpolation.
  if (decodeLevel > m_levelCount || decodeLevel < -32) return RZ3_DEC_ERR_RANGE;
  m_sceneLevel = int8_t(sceneLevel);
  m_decodeLevel = int8_t(decodeLevel);
  int32_t W, H;
  VXStatus st = RZ3LevelMath::dimsAtLevel(m_info.width, m_info.height, int8_t(decodeLevel), W, H);
  if (st != VX_OK) return st;
  const RZ3IntRect valid{m_info.validX0, m_info.validY0, m_info.validX1, m_info.validY1};
  RZ3IntRect scaled = valid;
  RZ3LevelMath::scaleRectIfInside(valid, sceneLevel, valid, scaled);
  int fc, fr, lc, lr;
  scene.getIntCorners(fc, fr, lc, lr);
  m_sceneRect = VXIIntRect(fc, fr, lc, lr);
  m_sceneFirstRow = fr;
  m_offsetRect = VXIIntRect(fc + scaled.x0, fr + scaled.y0, lc + scaled.x0, lr + scaled.y0);
  m_decodeRect =
      VXIIntRect::intersection(m_offsetRect, VXIIntRect(scaled.x0, scaled.y0, scaled.x1, scaled.y1));
  if (m_decodeRect.x1 < m_decodeRect.x0 || m_decodeRect.y1 < m_decodeRect.y0 || m_decodeRect.x1 >= W ||
      m_decodeRect.y1 >= H)
    return RZ3_DEC_ERR_RANGE;

  // Band check: the set of requested bands, each once.
  RZ3BandSet& set = m_client->bandSelection();
  set.clear();
  const uint16_t nb = pixel.getNumBands();
  for (uint16_t i = 0; i < nb; ++i) {
    const int32_t band = pixel.getSample(i)->getBandIndex();
    if (band < 0 || band >= m_info.bandCount) return RZ3_DEC_ERR_BAND_SELECTION;
    set.add(uint16_t(band));
  }
  if (set.getMemberCount() < nb) return RZ3_DEC_ERR_BAND_SELECTION;
  // Bands coded as YIQ come back as RGB only together: a request for some of
  // the first three bands decodes all three (the transform needs them) and
  // hands out the ones asked for.
  if (RZ3ColorTransformSupport::appliesTo(m_info.transformCode, m_info.bandCount, nullptr) &&
      (set.contains(0) || set.contains(1) || set.contains(2))) {
    set.add(0);
    set.add(1);
    set.add(2);
  }
  // The conversion writes 8- and 16-bit integers and 32-bit floats only; any
  // other requested type would leave the buffer unwritten.
  if (!PipelinedWaveletDecoder::canConvert(pixel)) return RZ3_DEC_ERR_DATA_TYPE;
  m_bandOf.assign(nb, 0);
  for (uint16_t i = 0; i < nb; ++i) {
    const int32_t band = pixel.getSample(i)->getBandIndex();
    uint16_t rank = 0;
    for (int32_t b = 0; b < band; ++b) rank += set.contains(uint16_t(b)) ? 1 : 0;
    m_bandOf[i] = rank;
  }

  dropDecoder();
  m_base.reset();
  m_base.reset(new (std::nothrow) DecodeBase(m_info, m_client, getInterruptDelegate(), getNumThreads()));
  if (!m_base) return RZ3_DEC_ERR_NO_OBJECT;
  if (m_cache) {
    // The cache holds blocks of one band selection.
    std::vector<uint16_t> key;
    for (uint16_t b = 0; b < m_info.bandCount; ++b)
      if (set.contains(b)) key.push_back(b);
    m_cache->setKey(key);
    m_cache->beginRead();
    m_base->setCache(m_cache.get());
  }
  st = m_base->init();
  if (st != VX_OK) {
    m_base.reset();
    return st;
  }
  const RZ3IntRect rect{m_decodeRect.x0, m_decodeRect.y0, m_decodeRect.x1, m_decodeRect.y1};
  m_decoder = PipelinedWaveletDecoder::create(rect, unsigned(m_levelCount - decodeLevel), H, W,
                                              set.getMemberCount(), decodeLevel, m_base.get(), m_info);
  if (!m_decoder) return RZ3_DEC_ERR_RANGE;
  st = m_decoder->begin(getStripHeight(), m_info.rangeMin, m_info.rangeMax);
  if (st != VX_OK) return st;
  m_outputRect = VXIIntRect(m_decodeRect.x0 - m_offsetRect.x0, m_decodeRect.y0 - m_offsetRect.y0,
                            m_decodeRect.x1 - m_offsetRect.x0, m_decodeRect.y1 - m_offsetRect.y0);
  return VX_OK;
}

VXStatus RZ3DecoderTool::decodeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) {
  const VXStatus st = guarded([&] { return stripImpl(buffer, stripScene); });
  if (st != VX_OK) dropDecoder();
  return st;
}

// The strips follow the read protocol's division of the scene: the strip's
// rows (relative to the scene) that meet the output rectangle are decoded
// into the matching rows and columns of the strip buffer.
VXStatus RZ3DecoderTool::stripImpl(VXISceneBuffer& buffer, const VXIScene& stripScene) {
  if (!m_decoder) return RZ3_DEC_ERR_RANGE;
  const int r0 = stripScene.getFirstRow() - m_sceneFirstRow;
  const int r1 = r0 + buffer.getNumRows() - 1;
  const int ya = std::max(r0, m_outputRect.y0), yb = std::min(r1, m_outputRect.y1);
  if (ya > yb) return VX_OK;
  return m_decoder->readStrip(ya + m_offsetRect.y0, yb + m_offsetRect.y0, buffer, m_outputRect.x0, ya - r0,
                              m_bandOf);
}

void RZ3DecoderTool::finishWorkAhead() {
  if (m_base) m_base->finishWorkAhead();
}

VXStatus RZ3DecoderTool::decodeEnd() {
  dropDecoder();
  if (m_base) m_base->releaseBuffers();
  // After the work ahead has stopped: what it decoded belongs to this read.
  if (m_cache) m_cache->endRead();
  return VX_OK;
}

}  // namespace Vantrel
