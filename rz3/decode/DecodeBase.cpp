#include "rz3/decode/DecodeBase.h"

#include <tbb/parallel_pipeline.h>
#include <tbb/info.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/base/VXUtilException.h"
#include "foundation/model/VXIInterruptDelegate.h"
#include "rz3/container/RZ3BandSet.h"
#include "rz3/container/RZ3ImageInfo.h"
#include "rz3/container/RZ3PlaneStoreClient.h"
#include "rz3/container/RZ3SubblockPlane.h"
#include "rz3/decode/RZ3DecodeStatus.h"
#include "rz3/decode/RZ3SubblockCache.h"
#include "rz3/decode/SubblockDecodeJob.h"

namespace Vantrel {

DecodeBase::DecodeBase(const RZ3ImageInfo& info, RZ3PlaneStoreClient* client, VXIInterruptDelegate* interrupt,
                       int threads)
    : m_info(info), m_client(client), m_interrupt(interrupt), m_threads(threads < 1 ? 1 : threads) {}

DecodeBase::~DecodeBase() = default;

VXStatus DecodeBase::init() {
  if (!m_client) return RZ3_DEC_ERR_NO_OBJECT;
  m_size = m_info.subblockSize;
  m_subbands = m_info.subbandCount;
  m_bands = m_client->bandSelection().getMemberCount();
  if (m_size == 0 || m_bands == 0 || m_info.subbandTable.size() != m_subbands) return RZ3_DEC_ERR_NO_OBJECT;
  // A subblock's state array is sized by the subblock size of the header.
  if (uint64_t(m_size + 4) * uint64_t(m_size + 4) > kMaxStateWords) return RZ3_DEC_ERR_NO_OBJECT;
  try {
    m_transform = RZ3ColorTransformSupport::create(m_info, true, &m_client->bandSelection());
    m_buffers.clear();
    m_buffers.resize(m_subbands);
    if (m_threads > 1 && m_threads != tbb::info::default_concurrency())
      m_arena = std::make_unique<tbb::task_arena>(m_threads);
  } catch (const std::bad_alloc&) {
    return RZ3_DEC_ERR_NO_OBJECT;
  }
  return VX_OK;
}

void DecodeBase::releaseBuffers() {
  for (auto& b : m_buffers) {
    b.mem.reset();
    b.rows.clear();
    b.first = b.last = -1;
    b.stride = 0;
  }
}

uint32_t DecodeBase::refills(unsigned subband) const {
  return subband < m_buffers.size() ? m_buffers[subband].refills : 0;
}

VXStatus DecodeBase::decodeRegion(int32_t** bands, unsigned subband, int32_t y, int32_t x0, int32_t x1) {
  if (subband >= m_subbands) {
    for (uint16_t b = 0; b < m_bands; ++b) bands[b] = nullptr;
    return VX_OK;
  }
  const RZ3SubbandInfo& sb = m_info.subbandTable[subband];
  if (y < 0 || x0 < 0 || x1 < x0 || x1 >= sb.width || y >= sb.height) return RZ3_DEC_ERR_RANGE;
  const int32_t S = m_size;
  const int32_t r = y / S, c0 = x0 / S, c1 = x1 / S;
  const int32_t first = r * int32_t(sb.subblockCols) + c0, last = r * int32_t(sb.subblockCols) + c1;
  Buffer& buf = m_buffers[subband];
  if (!buf.mem || first < buf.first || last > buf.last) {
    try {
      VXStatus st = fill(buf, subband, first, last, c0);
      if (st != VX_OK) return st;
    } catch (const VXUtilException& e) {
      return e.getCode();
    } catch (const std::bad_alloc&) {
      return RZ3_DEC_ERR_NO_OBJECT;
    } catch (...) {
      return RZ3_DEC_ERR_NO_OBJECT;
    }
  }
  const int32_t firstCol = buf.first % int32_t(sb.subblockCols);
  const size_t off = size_t(y - r * S) * size_t(buf.stride) + size_t(x0 - firstCol * S);
  for (uint16_t b = 0; b < m_bands; ++b) bands[b] = buf.rows[b] + off;
  return VX_OK;
}

void DecodeBase::zeroArea(Buffer& buf, int32_t colOffset, int32_t w, int32_t h) {
  for (uint16_t b = 0; b < m_bands; ++b)
    for (int32_t y = 0; y < h; ++y) std::memset(buf.rows[b] + size_t(y) * buf.stride + colOffset, 0, size_t(w) * 4);
}

VXStatus DecodeBase::fill(Buffer& buf, unsigned subband, int32_t first, int32_t last, int32_t c0) {
  const RZ3SubbandInfo& sb = m_info.subbandTable[subband];
  const int32_t S = m_size;
  const int32_t c1 = c0 + (last - first);
  ++buf.refills;
  const int32_t stride = int32_t(std::min<int64_t>(int64_t(c1 + 1) * S, sb.width) - int64_t(c0) * S);
  const uint64_t words = uint64_t(m_bands) * uint64_t(S) * uint64_t(stride);
  if (words > kMaxBufferWords) return RZ3_DEC_ERR_NO_OBJECT;
  if (!buf.mem || buf.stride != stride) {
    buf.mem.reset();
    buf.rows.clear();
    buf.first = buf.last = -1;
    buf.mem.reset(new (std::nothrow) int32_t[size_t(words)]);
    if (!buf.mem) return RZ3_DEC_ERR_NO_OBJECT;
    buf.rows.resize(m_bands);
    for (uint16_t b = 0; b < m_bands; ++b) buf.rows[b] = buf.mem.get() + size_t(b) * size_t(S) * size_t(stride);
    buf.stride = stride;
  }
  // The run is named before decoding: after a failure the partly decoded run
  // is not decoded again for the same request.
  buf.first = first;
  buf.last = last;
  if (!m_client->hasAnyInRange(int(subband), first, last)) {
    std::memset(buf.mem.get(), 0, size_t(words) * 4);
    return VX_OK;
  }
  if (first < last && m_threads > 1) return decodePipelined(buf, subband, first, last);
  return decodeSerial(buf, subband, first, last);
}

// A cached subblock is copied into its place in the buffer instead of being
// read and decoded.
bool DecodeBase::fromCache(const SubblockDecodeJob& job, Buffer& buf, int32_t first) {
  if (!m_cache) return false;
  RZ3SubblockCache::Block block = m_cache->find(job.subband(), job.index());
  const size_t w = job.width(), h = job.height();
  if (!block || block->size() != size_t(m_bands) * w * h) return false;
  const int32_t col = int32_t(m_size) * (job.index() - first);
  const int32_t* src = block->data();
  for (uint16_t b = 0; b < m_bands; ++b)
    for (size_t y = 0; y < h; ++y, src += w)
      std::memcpy(buf.rows[b] + y * size_t(buf.stride) + col, src, w * sizeof(int32_t));
  return true;
}

void DecodeBase::toCache(const SubblockDecodeJob& job, Buffer& buf, int32_t first) {
  if (!m_cache) return;
  const size_t w = job.width(), h = job.height();
  auto block = std::make_shared<std::vector<int32_t>>(size_t(m_bands) * w * h);
  const int32_t col = int32_t(m_size) * (job.index() - first);
  int32_t* dst = block->data();
  for (uint16_t b = 0; b < m_bands; ++b)
    for (size_t y = 0; y < h; ++y, dst += w)
      std::memcpy(dst, buf.rows[b] + y * size_t(buf.stride) + col, w * sizeof(int32_t));
  m_cache->insert(job.subband(), job.index(), std::move(block));
}

VXStatus DecodeBase::finishJob(SubblockDecodeJob& job, Buffer& buf, int32_t first) {
  const int32_t col = int32_t(m_size) * (job.index() - first);
  VXStatus st = job.decode(buf.rows.data(), buf.stride, col, true);
  if (st != VX_OK) return st;
  if (m_transform) m_transform->apply(buf.rows.data(), buf.stride, col, job.width(), job.height());
  toCache(job, buf, first);
  if (m_interrupt) {
    const int s = m_interrupt->getInterruptStatus();
    if (s != 0) return s;
  }
  return VX_OK;
}

VXStatus DecodeBase::decodeSerial(Buffer& buf, unsigned subband, int32_t first, int32_t last) {
  SubblockDecodeJob job;
  for (int32_t i = first; i <= last; ++i) {
    VXStatus st = job.prepare(m_info, uint8_t(subband), i, m_bands);
    if (st != VX_OK) return st;
    if (fromCache(job, buf, first)) continue;
    if (m_client->hasSubblock(int(subband), i)) {
      st = m_client->readSubblock(int(subband), i, job.planes());
      if (st != VX_OK) return st;
      st = finishJob(job, buf, first);
      if (st != VX_OK) return st;
    } else {
      zeroArea(buf, int32_t(m_size) * (i - first), job.width(), job.height());
    }
  }
  return VX_OK;
}

VXStatus DecodeBase::decodePipelined(Buffer& buf, unsigned subband, int32_t first, int32_t last) {
  std::atomic<VXStatus> status{VX_OK};
  int32_t next = first;
  auto setStatus = [&status](VXStatus s) {
    VXStatus expected = VX_OK;
    status.compare_exchange_strong(expected, s);
  };
  // Serial, in order: the plane reader and its stream belong to one thread
  // at a time, and subblocks are read in the order they are stored.
  auto reader = [&](tbb::flow_control& fc) -> SubblockDecodeJob* {
    while (true) {
      if (next > last || status.load() != VX_OK) {
        fc.stop();
        return nullptr;
      }
      std::unique_ptr<SubblockDecodeJob> job(new (std::nothrow) SubblockDecodeJob());
      if (!job) {
        setStatus(RZ3_DEC_ERR_NO_OBJECT);
        fc.stop();
        return nullptr;
      }
      const int32_t i = next++;
      VXStatus st = job->prepare(m_info, uint8_t(subband), i, m_bands);
      if (st == VX_OK && fromCache(*job, buf, first)) continue;
      if (st == VX_OK && !m_client->hasSubblock(int(subband), i)) {
        zeroArea(buf, int32_t(m_size) * (i - first), job->width(), job->height());
        continue;
      }
      if (st == VX_OK) st = m_client->readSubblock(int(subband), i, job->planes());
      if (st != VX_OK) {
        setStatus(st);
        fc.stop();
        return nullptr;
      }
      return job.release();
    }
  };
  // Parallel: subblocks write disjoint column ranges of the buffer.
  auto decoder = [&](SubblockDecodeJob* job) {
    std::unique_ptr<SubblockDecodeJob> owned(job);
    if (!job || status.load() != VX_OK) return;
    VXStatus st = finishJob(*job, buf, first);
    if (st != VX_OK) setStatus(st);
  };
  auto run = [&] {
    tbb::parallel_pipeline(size_t(m_threads),
                           tbb::make_filter<void, SubblockDecodeJob*>(tbb::filter_mode::serial_in_order, reader) &
                               tbb::make_filter<SubblockDecodeJob*, void>(tbb::filter_mode::parallel, decoder));
  };
  if (m_arena)
    m_arena->execute(run);
  else
    run();
  return status.load();
}

}  // namespace Vantrel
