#pragma once

#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/base/VXStatus.h"
#include "rz3/decode/RZ3ColorTransformSupport.h"
#include "rz3/decode/RZ3SubbandRows.h"

namespace Vantrel {

class RZ3ImageInfo;
class RZ3PlaneStoreClient;
class VXIInterruptDelegate;
class SubblockDecodeJob;
class RZ3SubblockCache;

// Answers the synthesis pipe's requests for subband rows: decodes, when a
// request falls outside what it holds, the run of subblocks of one subblock
// row that covers the requested columns, into one buffer per subband. A run
// of several subblocks with more than one thread allowed goes through a
// two-stage pipeline: plane reading serial and in order (the plane reader
// and its stream are not shareable: every use of the plane-store client
// holds one lock), bit-plane decoding and the colour transform in parallel.
// With more than one thread, every level works ahead on its own (see
// startPrefetch), so the pool always has another level's subblocks to
// decode while one run ends or the synthesis catches up.
class DecodeBase : public RZ3SubbandRows {
 public:
  // info and client are borrowed and must outlive this object; the band
  // selection of the client decides which bands are decoded. interrupt may
  // be null; it is polled after every subblock, from worker threads too.
  DecodeBase(const RZ3ImageInfo& info, RZ3PlaneStoreClient* client, VXIInterruptDelegate* interrupt,
             int threads);
  ~DecodeBase() override;
  DecodeBase(const DecodeBase&) = delete;
  DecodeBase& operator=(const DecodeBase&) = delete;

  // Decoded subblocks are looked up in and added to this cache (borrowed,
  // may be null); it must hold blocks of this image and band selection only.
  void setCache(RZ3SubblockCache* cache) { m_cache = cache; }

  // Second phase of construction: colour transformer and buffer table.
  // 2012 when they cannot be created.
  VXStatus init();

  VXStatus decodeRegion(int32_t** bands, unsigned subband, int32_t y, int32_t x0, int32_t x1) override;
  void setRowLimit(unsigned subband, int32_t lastRow) override;
  // With more than one thread, the bands of a long row are lifted at once
  // by threads that have nothing to decode.
  void forEachBand(unsigned bands, size_t words, const std::function<void(unsigned)>& work) override;
  void releaseBuffers();
  // Waits for the background decoding of the next subblock rows, so that the
  // plane-store client's stream can be closed; the work done is kept.
  void finishWorkAhead() { waitAllPrefetch(); }

  uint16_t bandCount() const { return m_bands; }
  int threads() const { return m_threads; }
  // Number of times the subband's buffer was (re)filled.
  uint32_t refills(unsigned subband) const;

  // Largest decode buffer and subblock state array accepted, in 32-bit
  // words: header fields beyond them are refused with 2012 rather than
  // allocated.
  static constexpr uint64_t kMaxBufferWords = uint64_t(1) << 29;
  static constexpr uint64_t kMaxStateWords = uint64_t(1) << 26;
  // Largest subblock size whose state array (two samples of border on each
  // side) fits in kMaxStateWords; the encoder refuses larger ones so that it
  // never writes a file this decoder cannot read.
  static constexpr uint32_t kMaxSubblockSize = 8188;
  static_assert(uint64_t(kMaxSubblockSize + 4) * (kMaxSubblockSize + 4) <= kMaxStateWords &&
                uint64_t(kMaxSubblockSize + 5) * (kMaxSubblockSize + 5) > kMaxStateWords);
  // Rows shorter than this (words per band) are lifted band after band:
  // the hand-over would cost more than the lifting.
  static constexpr size_t kParallelBandWords = 1024;
  // Runs of up to this many subblocks go to the cache whole.
  static constexpr int32_t kShortRun = 8;

 private:
  struct Buffer {
    int32_t first = -1, last = -1;
    int32_t stride = 0;
    uint32_t refills = 0;
    // Subblock columns of the last request, -1 before the first.
    int32_t reqC0 = -1, reqC1 = -1;
    std::unique_ptr<int32_t[]> mem;
    std::vector<int32_t*> rows;  // per band, row 0 of the buffer
  };
  // One run of subblocks to decode into a subband's buffer.
  struct Run {
    unsigned subband;
    Buffer* buf;
    int32_t first, last;
  };

  VXStatus prepareBuffer(const Run& run, bool& hasPlanes);
  VXStatus fillRuns(std::vector<Run>& runs);
  VXStatus decodeSerial(const std::vector<Run>& runs);
  VXStatus decodePipelined(const std::vector<Run>& runs);
  VXStatus finishJob(SubblockDecodeJob& job, Buffer& buf, int32_t first);
  void addSiblingRuns(unsigned subband, int32_t row, std::vector<Run>& runs);
  // Working ahead: while the synthesis consumes a subblock row of a level,
  // the next subblock row of each of the level's subbands is decoded in the
  // background into the subband's twin buffer, for all levels at once (a
  // window of one subblock row per subband bounds the memory). A background
  // pass covers the subbands whose twins were free when it started, and a
  // subband waits only for the pass that writes its own twin: the passes of
  // a level overlap, so the pool goes on with the next run while one run
  // ends instead of idling until the synthesis asks again. A twin is touched
  // only by its pass or, after waiting for it, by the synthesis thread.
  struct Pass {
    tbb::task_group tasks;
    int32_t row = -1;  // the subblock row it decodes
    std::vector<Run> runs;
    // Written by the pass, read after waiting for it. The object's address
    // is the pass's hand-off token (VXTsanHandoff.h) in both directions.
    VXStatus status = VX_OK;
  };
  static unsigned groupOf(unsigned subband) { return subband == 0 ? 1 : (subband + 3) / 4; }
  void startPrefetch(unsigned subband, int32_t row);
  void waitPrefetch(unsigned subband);
  void waitAllPrefetch();
  void dropPrefetched();
  bool takePrefetched(unsigned subband, int32_t first, int32_t last);
  bool fromCache(const SubblockDecodeJob& job, Buffer& buf, int32_t first);
  void toCache(const SubblockDecodeJob& job, Buffer& buf, int32_t first);
  void zeroArea(Buffer& buf, int32_t colOffset, int32_t w, int32_t h);

  const RZ3ImageInfo& m_info;
  RZ3PlaneStoreClient* m_client;
  VXIInterruptDelegate* m_interrupt;
  int m_threads;
  uint16_t m_size = 0;
  uint8_t m_subbands = 0;
  uint16_t m_bands = 0;
  std::unique_ptr<RZ3ColorTransformSupport::Transformer> m_transform;
  std::vector<Buffer> m_buffers;
  std::unique_ptr<tbb::task_arena> m_arena;
  RZ3SubblockCache* m_cache = nullptr;
  std::vector<Buffer> m_next;
  std::vector<int32_t> m_rowLimit;
  bool m_workAhead = false;
  // Per subband, synthesis thread only: the pass writing its twin (null
  // when none), and how the last pass waited for ended for it.
  std::vector<std::shared_ptr<Pass>> m_pass;
  std::vector<VXStatus> m_aheadStatus;
  // Set by a background pass that met an interrupt: the next request stops
  // the decode, whichever level it asks for.
  std::atomic<bool> m_interruptedAhead{false};
  std::mutex m_clientMutex;  // every use of m_client
};

}  // namespace Vantrel
