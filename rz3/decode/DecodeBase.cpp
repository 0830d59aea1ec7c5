#include "rz3/decode/DecodeBase.h"

#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "foundation/base/VXTsanHandoff.h"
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

DecodeBase::~DecodeBase() { waitAllPrefetch(); }

VXStatus DecodeBase::init() {
  if (!m_client) return RZ3_DEC_ERR_NO_OBJECT;
  m_size = m_info.subblockSize;
  m_subbands = m_info.subbandCount;
  m_bands = m_client->bandSelection().getMemberCount();
  if (m_size == 0 || m_bands == 0 || m_info.subbandTable.size() != m_subbands) return RZ3_DEC_ERR_NO_OBJECT;
  // A subblock's state array is sized by the subblock size of the header.
  if (m_size > kMaxSubblockSize) return RZ3_DEC_ERR_NO_OBJECT;
  waitAllPrefetch();
  try {
    m_transform = RZ3ColorTransformSupport::create(m_info, true, &m_client->bandSelection());
    m_buffers.clear();
    m_buffers.resize(m_subbands);
    m_next.clear();
    m_next.resize(m_subbands);
    m_rowLimit.assign(m_subbands, INT32_MAX);
    m_pass.assign(m_subbands, nullptr);
    m_aheadStatus.assign(m_subbands, VX_OK);
    m_workAhead = m_threads > 1;
    if (m_threads > 1 && m_threads != tbb::info::default_concurrency())
      m_arena = std::make_unique<tbb::task_arena>(m_threads);
  } catch (const std::bad_alloc&) {
    return RZ3_DEC_ERR_NO_OBJECT;
  }
  return VX_OK;
}

void DecodeBase::releaseBuffers() {
  waitAllPrefetch();
  for (auto& b : m_next) {
    b.mem.reset();
    b.rows.clear();
    b.first = b.last = -1;
    b.stride = 0;
  }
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
  buf.reqC0 = c0;
  buf.reqC1 = c1;
  if (!buf.mem || first < buf.first || last > buf.last) {
    const VXStatus st = statusOfAnyCall(
        [&]() -> VXStatus {
          // A pass working on another row leaves the twin alone: this row
          // is decoded here into the current buffer.
          if (m_workAhead && m_pass[subband] && m_pass[subband]->row == r) waitPrefetch(subband);
          if (m_interruptedAhead.load(std::memory_order_acquire)) {
            // An interrupt seen while working ahead, on any level, stops the
            // decode here, even when the delegate would not say it twice.
            waitAllPrefetch();
            dropPrefetched();
            m_interruptedAhead.store(false, std::memory_order_relaxed);
            return RZ3_DEC_INTERRUPTED;
          }
          if (!takePrefetched(subband, first, last)) {
            std::vector<Run> runs{Run{subband, &buf, first, last}};
            if (m_threads > 1) addSiblingRuns(subband, r, runs);
            VXStatus filled = fillRuns(runs);
            if (filled != VX_OK) return filled;
          }
          if (m_workAhead) startPrefetch(subband, r + 1);
          return VX_OK;
        },
        RZ3_DEC_ERR_NO_OBJECT, RZ3_DEC_ERR_NO_OBJECT);
    if (st != VX_OK) return st;
  }
  const int32_t firstCol = buf.first % int32_t(sb.subblockCols);
  const size_t off = size_t(y - r * S) * size_t(buf.stride) + size_t(x0 - firstCol * S);
  for (uint16_t b = 0; b < m_bands; ++b) bands[b] = buf.rows[b] + off;
  return VX_OK;
}

// The synthesis of a level asks for the same subblock row of all the
// level's subbands (low correction, HL, LH, HH; subband 0 with level 1)
// one after the other. With threads to spare, the siblings that were asked
// for before are decoded in the same parallel pass, over the columns they
// were last asked for, so that one pass has three to five times the work.
void DecodeBase::addSiblingRuns(unsigned subband, int32_t row, std::vector<Run>& runs) {
  const unsigned k = subband == 0 ? 1 : (subband + 3) / 4;
  unsigned group[5];
  unsigned n = 0;
  if (k == 1) group[n++] = 0;
  for (unsigned s = 4 * k - 3; s <= 4 * k && s < m_subbands; ++s) group[n++] = s;
  for (unsigned i = 0; i < n; ++i) {
    const unsigned s = group[i];
    if (s == subband) continue;
    Buffer& b = m_buffers[s];
    const RZ3SubbandInfo& sb = m_info.subbandTable[s];
    if (b.reqC0 < 0 || row >= int32_t(sb.subblockRows) || b.reqC1 >= int32_t(sb.subblockCols)) continue;
    const int32_t f = row * int32_t(sb.subblockCols) + b.reqC0, l = row * int32_t(sb.subblockCols) + b.reqC1;
    if (b.mem && f >= b.first && l <= b.last) continue;
    if (m_workAhead && m_pass[s] && m_pass[s]->row == row) waitPrefetch(s);
    if (takePrefetched(s, f, l)) continue;
    runs.push_back(Run{s, &b, f, l});
  }
}

void DecodeBase::setRowLimit(unsigned subband, int32_t lastRow) {
  if (subband < m_rowLimit.size()) m_rowLimit[subband] = lastRow;
}

void DecodeBase::forEachBand(unsigned bands, size_t words, const std::function<void(unsigned)>& work) {
  if (m_threads < 2 || bands < 2 || words < kParallelBandWords) {
    for (unsigned b = 0; b < bands; ++b) work(b);
    return;
  }
  // Isolated: while a band is lifted elsewhere, this thread must not pick up
  // a subblock to decode, which takes far longer than the lifting; the
  // synthesis is what everything else waits for. Tokens as in
  // decodePipelined: the bands never take each other's.
  int begun = 0, ended = 0;
  const auto lift = vxHandedTask([&](unsigned b) {
    vxHandoffAcquire(&begun);
    work(b);
    vxHandoffRelease(&ended);
  });
  auto run = [&] { tbb::this_task_arena::isolate([&] { tbb::parallel_for(0u, bands, lift); }); };
  vxHandoffRelease(&begun);
  if (m_arena)
    m_arena->execute(run);
  else
    run();
  vxHandoffAcquire(&ended);
}

void DecodeBase::waitPrefetch(unsigned subband) {
  if (subband >= m_pass.size() || !m_pass[subband]) return;
  const std::shared_ptr<Pass> pass = m_pass[subband];
  // Waiting helps: this thread may run the pass itself, or another one
  // (never isolated away from them: with every worker busy elsewhere, the
  // pass would wait for one to come back).
  if (m_arena)
    m_arena->execute([&] { pass->tasks.wait(); });
  else
    pass->tasks.wait();
  // The pass's buffers and status are now this thread's.
  vxHandoffAcquire(pass.get());
  for (unsigned s = 0; s < m_pass.size(); ++s)
    if (m_pass[s] == pass) {
      m_pass[s].reset();
      m_aheadStatus[s] = pass->status;
    }
}

void DecodeBase::waitAllPrefetch() {
  for (unsigned s = 0; s < m_pass.size(); ++s) waitPrefetch(s);
}

void DecodeBase::dropPrefetched() {
  for (unsigned s = 0; s < m_next.size(); ++s) {
    m_next[s].first = m_next[s].last = -1;
    if (s < m_aheadStatus.size()) m_aheadStatus[s] = VX_OK;
  }
}

// Swaps in the twin buffer when a background pass decoded the run asked for
// (the counts and the remembered columns stay with the subband). A failed
// pass is dropped: the ordinary fill then meets the failure (or an
// interrupt) again and reports it. A twin still being written is not taken.
bool DecodeBase::takePrefetched(unsigned subband, int32_t first, int32_t last) {
  if (subband < m_pass.size() && m_pass[subband]) return false;
  Buffer& next = m_next[subband];
  if (subband < m_aheadStatus.size() && m_aheadStatus[subband] != VX_OK) {
    m_aheadStatus[subband] = VX_OK;
    next.first = next.last = -1;
    return false;
  }
  if (!next.mem || next.first < 0 || first < next.first || last > next.last) return false;
  Buffer& cur = m_buffers[subband];
  std::swap(cur.mem, next.mem);
  std::swap(cur.rows, next.rows);
  std::swap(cur.stride, next.stride);
  cur.first = next.first;
  cur.last = next.last;
  next.first = next.last = -1;
  ++cur.refills;
  return true;
}

void DecodeBase::startPrefetch(unsigned subband, int32_t row) {
  const unsigned k = groupOf(subband);
  unsigned group[5];
  unsigned n = 0;
  if (k == 1) group[n++] = 0;
  for (unsigned s = 4 * k - 3; s <= 4 * k && s < m_subbands; ++s) group[n++] = s;
  auto pass = std::make_shared<Pass>();
  pass->row = row;
  for (unsigned i = 0; i < n; ++i) {
    const unsigned s = group[i];
    if (m_pass[s]) continue;  // its twin is being written
    Buffer& cur = m_buffers[s];
    const RZ3SubbandInfo& sb = m_info.subbandTable[s];
    if (cur.reqC0 < 0 || row >= int32_t(sb.subblockRows) || cur.reqC1 >= int32_t(sb.subblockCols)) continue;
    if (int64_t(row) * m_size > m_rowLimit[s]) continue;
    const int32_t f = row * int32_t(sb.subblockCols) + cur.reqC0,
                  l = row * int32_t(sb.subblockCols) + cur.reqC1;
    Buffer& next = m_next[s];
    // A twin still holding a run not yet taken (this row or the one before)
    // is left alone; one that only covers rows already passed is reused.
    if (next.first >= 0 && next.first / int32_t(sb.subblockCols) >= row - 1) continue;
    pass->runs.push_back(Run{s, &next, f, l});
  }
  // Only worth a background pass when it has work for several threads.
  size_t subblocks = 0;
  for (const Run& run : pass->runs) subblocks += size_t(run.last - run.first + 1);
  if (subblocks < size_t(m_threads)) return;
  for (const Run& run : pass->runs) m_pass[run.subband] = pass;
  // The pass is kept alive by m_pass until it has been waited for. The
  // scheduler copies the task into its own task object and a worker reads
  // the captures before anything in the body runs, so the captures are
  // handed over by the wrapper (VXTsanHandoff.h); the pass's own token
  // orders its runs and the twins it works on.
  Pass* p = pass.get();
  auto task = vxHandedTask([this, p] {
    vxHandoffAcquire(p);
    VXStatus st = VX_OK;
    try {
      st = fillRuns(p->runs);
    } catch (...) {
      st = RZ3_DEC_ERR_NO_OBJECT;
    }
    p->status = st;
    if (st == RZ3_DEC_INTERRUPTED) m_interruptedAhead.store(true, std::memory_order_release);
    vxHandoffRelease(p);
  });
  vxHandoffRelease(p);
  if (m_arena)
    m_arena->execute([&] { p->tasks.run(task); });
  else
    p->tasks.run(task);
}

void DecodeBase::zeroArea(Buffer& buf, int32_t colOffset, int32_t w, int32_t h) {
  for (uint16_t b = 0; b < m_bands; ++b)
    for (int32_t y = 0; y < h; ++y)
      std::memset(buf.rows[b] + size_t(y) * buf.stride + colOffset, 0, size_t(w) * 4);
}

// Sizes the run's buffer and names the run in it. The run is named before
// decoding: after a failure the partly decoded run is not decoded again for
// the same request.
VXStatus DecodeBase::prepareBuffer(const Run& run, bool& hasPlanes) {
  Buffer& buf = *run.buf;
  const RZ3SubbandInfo& sb = m_info.subbandTable[run.subband];
  const int32_t S = m_size;
  const int32_t c0 = run.first % int32_t(sb.subblockCols);
  const int32_t c1 = c0 + (run.last - run.first);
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
    for (uint16_t b = 0; b < m_bands; ++b)
      buf.rows[b] = buf.mem.get() + size_t(b) * size_t(S) * size_t(stride);
    buf.stride = stride;
  }
  buf.first = run.first;
  buf.last = run.last;
  {
    std::lock_guard<std::mutex> lock(m_clientMutex);
    hasPlanes = m_client->hasAnyInRange(int(run.subband), run.first, run.last);
  }
  // Runs without stored planes are zero without touching the stream.
  if (!hasPlanes) std::memset(buf.mem.get(), 0, size_t(words) * 4);
  return VX_OK;
}

VXStatus DecodeBase::fillRuns(std::vector<Run>& runs) {
  std::vector<Run> work;
  size_t subblocks = 0;
  for (const Run& run : runs) {
    bool hasPlanes = false;
    VXStatus st = prepareBuffer(run, hasPlanes);
    if (st != VX_OK) return st;
    if (hasPlanes) {
      work.push_back(run);
      subblocks += size_t(run.last - run.first + 1);
    }
  }
  if (work.empty()) return VX_OK;
  if (subblocks > 1 && m_threads > 1) return decodePipelined(work);
  return decodeSerial(work);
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
  // Neighbouring reads share the subblocks at the ends of a run and short
  // runs; the inside of a long run (a large read) is not worth the copy.
  if (buf.last - buf.first >= kShortRun && job.index() != buf.first && job.index() != buf.last) return;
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

VXStatus DecodeBase::decodeSerial(const std::vector<Run>& runs) {
  SubblockDecodeJob job;
  for (const Run& run : runs) {
    for (int32_t i = run.first; i <= run.last; ++i) {
      VXStatus st = job.prepare(m_info, uint8_t(run.subband), i, m_bands);
      if (st != VX_OK) return st;
      if (fromCache(job, *run.buf, run.first)) continue;
      bool stored = false;
      {
        std::lock_guard<std::mutex> lock(m_clientMutex);
        stored = m_client->hasSubblock(int(run.subband), i);
        if (stored) st = m_client->readSubblock(int(run.subband), i, job.planes());
      }
      if (stored) {
        if (st != VX_OK) return st;
        st = finishJob(job, *run.buf, run.first);
        if (st != VX_OK) return st;
      } else {
        zeroArea(*run.buf, int32_t(m_size) * (i - run.first), job.width(), job.height());
      }
    }
  }
  return VX_OK;
}

namespace {
struct Item {
  SubblockDecodeJob* job;
  size_t run;
};
}  // namespace

VXStatus DecodeBase::decodePipelined(const std::vector<Run>& runs) {
  std::atomic<VXStatus> status{VX_OK};
  size_t runIndex = 0;
  int32_t next = runs[0].first;
  auto setStatus = [&status](VXStatus s) {
    VXStatus expected = VX_OK;
    status.compare_exchange_strong(expected, s);
  };
  // Serial, in order: the plane reader and its stream belong to one thread
  // at a time, and subblocks are read in the order they are asked for.
  auto readOne = [&](tbb::flow_control& fc) -> Item {
    while (true) {
      if (runIndex < runs.size() && next > runs[runIndex].last && ++runIndex < runs.size())
        next = runs[runIndex].first;
      if (runIndex >= runs.size() || status.load() != VX_OK) {
        fc.stop();
        return Item{nullptr, 0};
      }
      const Run& run = runs[runIndex];
      std::unique_ptr<SubblockDecodeJob> job(new (std::nothrow) SubblockDecodeJob());
      if (!job) {
        setStatus(RZ3_DEC_ERR_NO_OBJECT);
        fc.stop();
        return Item{nullptr, 0};
      }
      const int32_t i = next++;
      VXStatus st = job->prepare(m_info, uint8_t(run.subband), i, m_bands);
      if (st == VX_OK && fromCache(*job, *run.buf, run.first)) continue;
      bool stored = false;
      if (st == VX_OK) {
        std::lock_guard<std::mutex> lock(m_clientMutex);
        stored = m_client->hasSubblock(int(run.subband), i);
        if (stored) st = m_client->readSubblock(int(run.subband), i, job->planes());
      }
      if (st == VX_OK && !stored) {
        zeroArea(*run.buf, int32_t(m_size) * (i - run.first), job->width(), job->height());
        continue;
      }
      if (st != VX_OK) {
        setStatus(st);
        fc.stop();
        return Item{nullptr, 0};
      }
      vxHandoffRelease(job.get());
      return Item{job.release(), runIndex};
    }
  };
  // The scheduler's queues and joins are not instrumented, so the hand-offs
  // are shown to ThreadSanitizer: the stages themselves, copied into the
  // pipeline's filters, by their wrappers (VXTsanHandoff.h); the caller's
  // set-up (token: runs) to both stages; the serial stage's own state from
  // one call to the next (runIndex), which may run on another thread; each
  // job from the reader to its decoder (the job); and everything both stages
  // wrote back to the caller (status). Decoders never take each other's
  // tokens, so a race between them shows.
  const auto reader = vxHandedTask([&](tbb::flow_control& fc) -> Item {
    vxHandoffAcquire(&runs);
    vxHandoffAcquire(&runIndex);
    const Item item = readOne(fc);
    vxHandoffRelease(&runIndex);
    vxHandoffRelease(&status);
    return item;
  });
  // Parallel: subblocks write disjoint column ranges of their buffers.
  const auto decoder = vxHandedTask([&](Item item) {
    vxHandoffAcquire(&runs);
    if (item.job) vxHandoffAcquire(item.job);
    std::unique_ptr<SubblockDecodeJob> owned(item.job);
    if (item.job && status.load() == VX_OK) {
      VXStatus st = finishJob(*item.job, *runs[item.run].buf, runs[item.run].first);
      if (st != VX_OK) setStatus(st);
    }
    owned.reset();
    vxHandoffRelease(&status);
  });
  // Isolated, so that a thread waiting for the end of this run takes no
  // other level's pass meanwhile (the run would end only with that pass).
  auto run = [&] {
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_pipeline(size_t(m_threads),
                             tbb::make_filter<void, Item>(tbb::filter_mode::serial_in_order, reader) &
                                 tbb::make_filter<Item, void>(tbb::filter_mode::parallel, decoder));
    });
  };
  vxHandoffRelease(&runs);
  if (m_arena)
    m_arena->execute(run);
  else
    run();
  vxHandoffAcquire(&status);
  return status.load();
}

}  // namespace Vantrel
