/*
 * Keeps the plane records a streamed image has received, per band of a subblock, in an LRU cache
 * under one section lock, with a running count of data bytes held that enforceByteLimit keeps
 * within the limit. Replies enter through absorb, which replays the request's run list against a
 * plane iterator and reads one record per wanted plane; saved data enters through loadFrom. Both
 * raise each component's highest known and present planes, keep m_bytesHeld in step and bump the
 * update counter when something new arrived. walkRegion splits a region into runs of subblocks in
 * and out of it, which getSceneCompleteness counts over and buildMSERequest turns into a request
 * for the planes not yet known.
 */
#include "rz3/net/RZ3ClientPlaneStore.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <new>

#include "foundation/base/VXIOStreamUtils.h"
#include "rz3/container/RZ3BandSet.h"
#include "rz3/container/RZ3ImageInfo.h"
#include "rz3/container/RZ3PlaneDescIter.h"
#include "rz3/container/RZ3PlaneStore.h"
#include "rz3/container/RZ3PlaneStoreClient.h"
#include "rz3/container/RZ3Status.h"
#include "rz3/container/RZ3SubblockIter.h"
#include "rz3/container/RZ3SubblockLocator.h"
#include "rz3/decode/RZ3BitplaneCoder.h"
#include "rz3/net/RZ3NetIO.h"
#include "rz3/net/RZ3PlaneRequestBuilder.h"
#include "rz3/net/RZ3PlaneRequestReader.h"

namespace Vantrel {

namespace {

// Plane record flag bits: kKnown means the record's length and value16 have been read, kPresent
// that its data bytes have been read (see readRecord).
constexpr uint8_t kKnown = 0x80;
constexpr uint8_t kPresent = 0x40;
constexpr int kPlanes = 32;

// Sums the data lengths of the planes whose bytes arrived; this is each component's share of
// m_bytesHeld. Planes that are only known add nothing, since they hold no data.
uint64_t dataBytes(const RZ3ComponentData& d) {
  uint64_t n = 0;
  for (const auto& p : d.planes)
    if ((p.flags & kPresent) && p.length > 0) n += static_cast<uint64_t>(p.length);
  return n;
}

// A record with neither bit is a plane answered as absent and raises both maxima, so copyPlanes
// and getSceneCompleteness still take that plane into account. Example: kKnown alone on plane 7
// with highestKnown 3 gives highestKnown 7 and leaves highestPresent as it was.
void raiseMaxima(RZ3ComponentData& d, int p) {
  const uint8_t f = d.planes[p].flags;
  const int8_t pp = static_cast<int8_t>(p);
  if (f & kKnown) {
    d.highestKnown = std::max(d.highestKnown, pp);
    if (f & kPresent) d.highestPresent = std::max(d.highestPresent, pp);
  } else if (f & kPresent) {
    d.highestPresent = std::max(d.highestPresent, pp);
  } else {
    // Answered as absent.
    d.highestKnown = std::max(d.highestKnown, pp);
    d.highestPresent = std::max(d.highestPresent, pp);
  }
}

// Walk of the subblocks of a region in order 5 (subband by subband, index
// order), given as the stretches of subblocks in and out of the region, so
// that the work grows with the region and the subband count, not with the
// image. emit(subband, firstIndex, count, inRegion).
template <typename Emit>
VXStatus walkRegion(const RZ3ImageInfo& info, const RZ3IntRect& rect, int level, Emit&& emit) {
  std::unique_ptr<RZ3SubblockRectLocator> locator(new (std::nothrow) RZ3SubblockRectLocator(info));
  if (!locator) return RZ3_ERR_CREATE;
  const VXStatus st = locator->setRect(rect, level, info.levelCount - info.levelOffset);
  if (st != VX_OK) return st;
  const int S = info.subblockSize;
  for (int s = 0; s < info.subbandCount; ++s) {
    const RZ3SubbandInfo& sb = info.subbandTable[static_cast<size_t>(s)];
    const int64_t total = int64_t{sb.subblockRows} * sb.subblockCols;
    // Empty subbands emit nothing; every other subband emits runs that together cover its indices
    // 0 to total-1 exactly once, which keeps run lists aligned with a plane walk.
    if (total == 0) continue;
    const RZ3IntRect r = locator->subbandRect(s);
    // A subband outside the level range, or with nothing of the region in it, becomes a single
    // out-of-region run.
    if (!locator->inLevelRange(s) || r.isEmpty() || S == 0) {
      VXStatus e = emit(s, 0, total, false);
      if (e != VX_OK) return e;
      continue;
    }
    // Candidate box: rect coordinates divided by the subblock size, clamped to the grid. Example:
    // S 64, x0 70, x1 200 over 4 columns gives columns 1 to 3.
    const int64_t c0 = std::max<int64_t>(0, r.x0 / S);
    const int64_t c1 = std::min<int64_t>(sb.subblockCols - 1, r.x1 / S);
    const int64_t r0 = std::max<int64_t>(0, r.y0 / S);
    const int64_t r1 = std::min<int64_t>(sb.subblockRows - 1, r.y1 / S);
    int64_t cursor = 0;
    // Row-major scan, so indices only grow and cursor marks the first index not yet emitted. Each
    // subblock the locator confirms becomes a run of one, after an out run over any gap. Example:
    // 12 subblocks in 4 columns, row 1, columns 1 to 2: out 0..4, in 5, in 6, out 7..11.
    for (int64_t row = r0; row <= r1 && c0 <= c1; ++row) {
      for (int64_t col = c0; col <= c1; ++col) {
        const int64_t index = row * sb.subblockCols + col;
        RZ3PlaneDesc d;
        d.subband = static_cast<uint8_t>(s);
        d.index = static_cast<int32_t>(index);
        d.band = 0;
        d.plane = 0;
        // Only subband and index matter for the intersection test; band and plane are set to 0.
        if (!locator->intersects(d)) continue;
        if (index > cursor) {
          VXStatus e = emit(s, cursor, index - cursor, false);
          if (e != VX_OK) return e;
        }
        VXStatus e = emit(s, index, 1, true);
        if (e != VX_OK) return e;
        cursor = index + 1;
      }
    }
    if (cursor < total) {
      VXStatus e = emit(s, cursor, total - cursor, false);
      if (e != VX_OK) return e;
    }
  }
  return VX_OK;
}

}  // namespace

// Only real components are deleted; null and the absent marker are sentinels with no storage
// behind them.
void RZ3ClientPlaneStore::ComponentDataOps::destroy(RZ3ComponentData* d) {
  if (isReal(d)) delete d;
}

RZ3ClientPlaneStore::RZ3ClientPlaneStore(const RZ3ImageInfo& info) : RZ3PlaneStore(info), m_info(info) {}

RZ3ClientPlaneStore::~RZ3ClientPlaneStore() = default;

// The cache is initialized first; the lock is created only once, so a repeated initialize reuses
// it. The byte count restarts at zero.
VXStatus RZ3ClientPlaneStore::initialize(uint32_t bucketCount, uint32_t capacity, uint64_t byteLimit) {
  VXStatus st = m_cache.initialize(bucketCount, capacity, true);
  if (st != VX_OK) return st == VX_ERR_NO_MEMORY ? VX_ERR_NO_MEMORY : st;
  m_byteLimit = byteLimit;
  m_bytesHeld = 0;
  if (!m_lock.isInitialized()) return m_lock.init();
  return VX_OK;
}

// A zero or negative side gives 0 coefficients, which then bounds every plane length of that
// subblock.
uint64_t RZ3ClientPlaneStore::coefficientsOf(unsigned subband, int32_t index) const {
  int32_t w = 0, h = 0;
  m_info.subblockExtent(int(subband), index, w, h);
  return w > 0 && h > 0 ? uint64_t(w) * uint64_t(h) : 0;
}

// The byte count is reduced with a clamp at zero so it cannot wrap, then the component is deleted;
// sentinels are ignored.
void RZ3ClientPlaneStore::release(RZ3ComponentData* d) {
  if (!isReal(d)) return;
  m_bytesHeld -= std::min(m_bytesHeld, d->bytes);
  delete d;
}

// On success the cache holds value and any entry it displaced is released, keeping the byte count
// in step; on failure the callers delete value themselves.
bool RZ3ClientPlaneStore::store(const RZ3ComponentDesc& key, RZ3ComponentData* value) {
  RZ3ComponentData* displaced = nullptr;
  if (!m_cache.put(key, value, &displaced)) return false;
  release(displaced);
  return true;
}

// Evicts from the LRU tail until the byte count is within the limit. It stops when the list is
// empty, when an erase fails, and when the tail is keep, so one component larger than the whole
// limit stays held and the count stays over the limit.
void RZ3ClientPlaneStore::enforceByteLimit(const RZ3ComponentDesc& keep) {
  while (m_bytesHeld > m_byteLimit) {
    const int32_t tail = m_cache.keys().lruTail();
    if (tail < 0) return;
    const RZ3ComponentDesc victim = m_cache.keys().keyAt(static_cast<uint32_t>(tail));
    if (ComponentDescOps::equal(victim, keep)) return;
    RZ3ComponentData* displaced = nullptr;
    if (!m_cache.erase(victim, &displaced)) return;
    release(displaced);
  }
}

VXStatus RZ3ClientPlaneStore::readRecord(VXIOStreamInf& s, RZ3SubblockPlane& rec, uint64_t coefficients,
                                         int64_t streamSize) {
  uint8_t f = 0;
  if (!RZ3NetIO::readU8(s, f)) return RZ3_ERR_READ;
  // Flags accumulate across replies: a plane known from one reply and present in a later one ends
  // with both bits.
  const uint8_t merged = static_cast<uint8_t>(rec.flags | f);
  // Neither bit even after merging: the record ends at its flag byte.
  if ((merged & (kKnown | kPresent)) == 0) {
    rec.flags = merged;
    return VX_OK;
  }
  // Raw or MQ comes from the merged flags, so an earlier answer can set the bound for data
  // arriving now.
  const bool raw = (merged & RZ3SubblockPlane::kFlagRaw) != 0;
  const uint64_t maxLength =
      std::min<uint64_t>(RZ3BitplaneCoder::maxPlaneBytes(coefficients, raw), uint64_t(INT32_MAX));
  int64_t length = rec.length;
  uint16_t value16 = rec.value16;
  // The length follows as a little-endian base-128 varint of at most 8 bytes, then value16
  // big-endian. Example: 0x96 0x01 gives 0x16 + (1 << 7) = 150; bytes 0x12 0x34 give value16
  // 0x1234.
  if (f & kKnown) {
    uint64_t v = 0;
    for (uint32_t used = 0, shift = 0;; ++used, shift += 7) {
      if (used == 8) return RZ3_ERR_MISSING;  // over-long varint
      uint8_t b = 0;
      if (!RZ3NetIO::readU8(s, b)) return RZ3_ERR_READ;
      v |= static_cast<uint64_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) break;
    }
    // Bounded before anything is allocated for it.
    if (v > maxLength) return RZ3_ERR_MALFORMED;
    uint8_t hv[2];
    if (!RZ3NetIO::readExact(s, hv, 2)) return RZ3_ERR_READ;
    length = static_cast<int64_t>(v);
    value16 = static_cast<uint16_t>((hv[0] << 8) | hv[1]);
  }
  // Data in a record without kKnown takes the length already held from an earlier one.
  if (f & kPresent) {
    if (length < 0 || static_cast<uint64_t>(length) > maxLength) return RZ3_ERR_MALFORMED;
    // A reply that ends before the data does is found before the data is
    // allocated.
    const int64_t at = s.tell();
    // Example: a 1000-byte reply at offset 990 cannot carry 20 data bytes, so the record fails
    // here.
    if (streamSize >= 0 && at >= 0 && length > streamSize - at) return RZ3_ERR_READ;
    uint8_t* data = nullptr;
    if (length > 0) {
      data = new (std::nothrow) uint8_t[static_cast<size_t>(length)];
      if (data == nullptr) return RZ3_ERR_CREATE;
      if (!RZ3NetIO::readExact(s, data, static_cast<uint32_t>(length))) {
        delete[] data;
        return RZ3_ERR_READ;
      }
    }
    // rec changes only after every read succeeded; each error return above leaves it as it was.
    // Old data is freed before the new buffer is attached, and kFlagOwnsData is set only when a
    // buffer exists, since length 0 leaves data null.
    rec.release();
    rec.data = data;
    rec.flags = static_cast<uint8_t>(merged & ~RZ3SubblockPlane::kFlagOwnsData);
    if (data != nullptr) rec.flags |= RZ3SubblockPlane::kFlagOwnsData;
  } else {
    rec.flags = merged;
  }
  rec.length = static_cast<int32_t>(length);
  rec.value16 = value16;
  return VX_OK;
}

// out holds 32 records per mask band in band order; o counts mask bands, so band b lands in slot
// o, not b. Each slot is cleared first, so a band with no real component comes back empty.
VXStatus RZ3ClientPlaneStore::copyPlanes(int subband, int32_t block, const RZ3BandSet& mask,
                                         RZ3SubblockPlane* out) {
  VXSectionGuard guard(&m_lock);
  for (uint16_t b = 0, o = 0; b < m_info.bandCount; ++b) {
    if (!mask.contains(b)) continue;
    RZ3SubblockPlane* dst = out + kPlanes * o++;
    for (int p = 0; p < kPlanes; ++p) {
      dst[p].release();
      dst[p].clearTopFlags();
    }
    RZ3ComponentData* d =
        lookup(RZ3ComponentDesc{static_cast<uint32_t>(block), b, static_cast<uint8_t>(subband)});
    if (!isReal(d)) continue;
    // Planes above both maxima were never answered and stay cleared.
    for (int p = 0; p < kPlanes; ++p) {
      if (p <= d->highestPresent || p <= d->highestKnown) {
        try {
          dst[p].copyFrom(d->planes[p]);
        } catch (const std::bad_alloc&) {
          return RZ3_ERR_CREATE;
        }
      }
    }
  }
  return VX_OK;
}

// Absent markers and uncached bands do not count; one band with real data is enough.
bool RZ3ClientPlaneStore::hasComponent(int subband, int32_t block) {
  VXSectionGuard guard(&m_lock);
  for (uint16_t b = 0; b < m_info.bandCount; ++b) {
    if (isReal(lookup(RZ3ComponentDesc{static_cast<uint32_t>(block), b, static_cast<uint8_t>(subband)})))
      return true;
  }
  return false;
}

// allKnown turns false at any in-region component not in the cache; an absent marker counts as
// answered but adds nothing. Only planes with kKnown count, their lengths (negative taken as 0)
// adding to bytesKnown, and to the present totals as well when data arrived.
VXStatus RZ3ClientPlaneStore::getSceneCompleteness(const RZ3IntRect& rect, int level, bool& allKnown,
                                                   uint32_t& planesKnown, uint32_t& planesPresent,
                                                   uint32_t& bytesKnown, uint32_t& bytesPresent) {
  allKnown = true;
  planesKnown = planesPresent = bytesKnown = bytesPresent = 0;
  VXSectionGuard guard(&m_lock);
  return walkRegion(m_info, rect, level, [&](int s, int64_t first, int64_t count, bool in) -> VXStatus {
    // Out-of-region runs cost nothing here, so the work follows the region.
    if (!in) return VX_OK;
    for (int64_t i = first; i < first + count; ++i) {
      for (uint16_t b = 0; b < m_info.bandCount; ++b) {
        RZ3ComponentData* d = lookup(RZ3ComponentDesc{static_cast<uint32_t>(i), b, static_cast<uint8_t>(s)});
        if (d == nullptr) {
          allKnown = false;
          continue;
        }
        if (!isReal(d)) continue;
        for (int p = 0; p < kPlanes; ++p) {
          if (!(p <= d->highestPresent || p <= d->highestKnown)) continue;
          const RZ3SubblockPlane& r = d->planes[p];
          if (!(r.flags & kKnown)) continue;
          const uint32_t len = r.length > 0 ? static_cast<uint32_t>(r.length) : 0u;
          ++planesKnown;
          bytesKnown += len;
          if (r.flags & kPresent) {
            ++planesPresent;
            bytesPresent += len;
          }
        }
      }
    }
    return VX_OK;
  });
}

// The run list follows walkRegion's order, with each band's 32 planes per subblock; an
// out-of-region run skips count × bandCount × 32 planes at once.
VXStatus RZ3ClientPlaneStore::buildMSERequest(const RZ3IntRect& rect, int level,
                                              RZ3PlaneRequestBuilder& builder) {
  VXSectionGuard guard(&m_lock);
  const uint64_t perSubblock = uint64_t{m_info.bandCount} * kPlanes;
  return walkRegion(m_info, rect, level, [&](int s, int64_t first, int64_t count, bool in) -> VXStatus {
    if (!in) return builder.addRun(static_cast<uint64_t>(count) * perSubblock, false);
    for (int64_t i = first; i < first + count; ++i) {
      for (uint16_t b = 0; b < m_info.bandCount; ++b) {
        RZ3ComponentData* d = lookup(RZ3ComponentDesc{static_cast<uint32_t>(i), b, static_cast<uint8_t>(s)});
        VXStatus st = VX_OK;
        // Uncached, or cached with nothing known, asks for all 32 planes; an absent marker asks
        // for none.
        if (d == nullptr) {
          st = builder.addRun(kPlanes, true);
        } else if (!isReal(d)) {
          st = builder.addRun(kPlanes, false);
        } else if (d->highestKnown < 0) {
          st = builder.addRun(kPlanes, true);
        } else {
          // Planes up to highestKnown are skipped and the rest asked for. Example: highestKnown 5
          // gives 6 skipped then 26 wanted; 31 gives a single run of 32 skipped.
          const int k = d->highestKnown;
          st = builder.addRun(static_cast<uint64_t>(k + 1), false);
          if (st == VX_OK && k != 31) st = builder.addRun(static_cast<uint64_t>(31 - k), true);
        }
        if (st != VX_OK) return st;
      }
    }
    return VX_OK;
  });
}

// The iterator takes the request's own order, so the n-th wanted plane reads the n-th record of
// the reply; unwanted runs advance it without reading.
VXStatus RZ3ClientPlaneStore::absorb(RZ3PlaneRequestReader& request, VXIOStreamInf& reply, bool pin) {
  VXSectionGuard guard(&m_lock);
  RZ3PlaneDescIter it;
  if (!it.init(m_info, request.orderKind())) return RZ3_ERR_RANGE;
  it.reset();
  request.rewind();
  const int64_t replySize = streamSize(&reply);
  bool anyNew = false;
  VXStatus st = VX_OK;
  while (st == VX_OK && !request.atEnd() && !it.isDone()) {
    uint64_t count = 0;
    bool wanted = false;
    st = request.nextRun(count, wanted);
    if (st != VX_OK) break;
    if (!wanted) {
      it.skip(count);
      continue;
    }
    // The walk ends the run early when a hostile count reaches past it.
    for (uint64_t i = 0; i < count && !it.isDone(); ++i, it.next()) {
      const RZ3PlaneDesc& desc = it.desc();
      const RZ3ComponentDesc key{static_cast<uint32_t>(desc.index), desc.band, desc.subband};
      const int p = desc.plane;
      const uint64_t coefficients = coefficientsOf(desc.subband, desc.index);
      RZ3ComponentData* d = lookup(key);
      // Existing component: the record merges into its plane in place and m_bytesHeld moves by the
      // change in the component's bytes. Example: held 1000, component 100 before and 160 after
      // gives 1060.
      if (isReal(d)) {
        st = readRecord(reply, d->planes[p], coefficients, replySize);
        if (st != VX_OK) break;
        raiseMaxima(*d, p);
        const uint64_t before = d->bytes;
        d->bytes = dataBytes(*d);
        m_bytesHeld = m_bytesHeld - std::min(m_bytesHeld, before) + d->bytes;
        if (d->planes[p].flags & (kKnown | kPresent)) anyNew = true;
        // keep is this key, so the component just updated is never evicted by this step.
        enforceByteLimit(key);
        continue;
      }
      // Uncached or absent: the record goes to a scratch plane first, so nothing is cached for a
      // record that fails to read.
      RZ3SubblockPlane scratch;
      st = readRecord(reply, scratch, coefficients, replySize);
      if (st != VX_OK) {
        scratch.release();
        break;
      }
      // Nothing answered: a new key gets the absent marker; an existing marker stays.
      if ((scratch.flags & (kKnown | kPresent)) == 0) {
        if (d == nullptr && !store(key, absentMarker())) st = RZ3_ERR_CREATE;
        if (st != VX_OK) break;
        // Pinning unlinks the key's slot from the LRU list whose tail enforceByteLimit takes its
        // victims from.
        if (pin) {
          const int32_t slot = m_cache.keys().find(key);
          if (slot >= 0) m_cache.keys().unlink(static_cast<uint32_t>(slot));
        }
        continue;
      }
      RZ3ComponentData* fresh = new (std::nothrow) RZ3ComponentData();
      if (fresh == nullptr) {
        scratch.release();
        st = RZ3_ERR_CREATE;
        break;
      }
      fresh->planes[p].moveFrom(scratch);
      scratch.release();
      raiseMaxima(*fresh, p);
      fresh->bytes = dataBytes(*fresh);
      // A new key is stored; an absent marker is replaced in place. On failure the fresh component
      // is deleted and the walk ends.
      const bool ok = d == nullptr ? store(key, fresh) : m_cache.replace(key, fresh);
      if (!ok) {
        delete fresh;
        st = RZ3_ERR_CREATE;
        break;
      }
      m_bytesHeld += fresh->bytes;
      if (pin) {
        const int32_t slot = m_cache.keys().find(key);
        if (slot >= 0) m_cache.keys().unlink(static_cast<uint32_t>(slot));
      }
      anyNew = true;
      enforceByteLimit(key);
    }
  }
  // The counter moves once per absorb, and only when it succeeded and brought something.
  if (st == VX_OK && anyNew) m_updateCount.fetch_add(1, std::memory_order_acq_rel);
  return st;
}

// An absent marker gives way to a real component when the file has data for that key; lengths are
// checked against the subblock's coefficients as in readRecord.
VXStatus RZ3ClientPlaneStore::loadFrom(RZ3PlaneStoreClient& fileClient) {
  VXSectionGuard guard(&m_lock);
  const size_t recordCount = size_t{m_info.bandCount} * kPlanes;
  std::unique_ptr<RZ3SubblockPlane[]> records(new (std::nothrow) RZ3SubblockPlane[recordCount]);
  if (!records) return RZ3_ERR_CREATE;
  // The walk order does not matter for a load; subband by subband is always
  // available.
  std::unique_ptr<RZ3SubblockIter> iter = RZ3SubblockIter::create(RZ3SubblockIter::kOrderSubbandBySubband);
  if (!iter) return RZ3_ERR_CREATE;
  if (!iter->init(m_info)) return RZ3_ERR_RANGE;
  bool anyNew = false;
  VXStatus st = VX_OK;
  for (iter->reset(); !iter->isDone() && st == VX_OK; iter->advance(1)) {
    const RZ3PlaneDesc sb = iter->desc();
    if (!fileClient.hasAnyInRange(sb.subband, sb.index, sb.index)) continue;
    // records receives bandCount × 32 records of this subblock, band-major.
    st = fileClient.readSubblock(sb.subband, sb.index, records.get());
    if (st != VX_OK) break;
    for (uint16_t b = 0; b < m_info.bandCount && st == VX_OK; ++b) {
      const RZ3ComponentDesc key{static_cast<uint32_t>(sb.index), b, sb.subband};
      for (int p = 0; p < kPlanes; ++p) {
        RZ3SubblockPlane& r = records[size_t{b} * kPlanes + static_cast<size_t>(p)];
        if ((r.flags & (kKnown | kPresent)) == 0) continue;
        // A negative or oversized length ends the whole load as malformed; components filled
        // before stay cached.
        if (r.length < 0 ||
            static_cast<uint64_t>(r.length) >
                RZ3BitplaneCoder::maxPlaneBytes(coefficientsOf(sb.subband, sb.index), r.isRaw())) {
          st = RZ3_ERR_MALFORMED;
          break;
        }
        RZ3ComponentData* d = lookup(key);
        if (d == absentMarker()) {
          m_cache.erase(key);
          d = nullptr;
        }
        // When store fails the new component is deleted here; when the allocation failed, d is
        // null.
        if (d == nullptr) {
          d = new (std::nothrow) RZ3ComponentData();
          if (d == nullptr || !store(key, d)) {
            delete d;
            st = RZ3_ERR_CREATE;
            break;
          }
        }
        try {
          d->planes[p].copyFrom(r);
        } catch (const std::bad_alloc&) {
          st = RZ3_ERR_CREATE;
          break;
        }
        raiseMaxima(*d, p);
        const uint64_t before = d->bytes;
        d->bytes = dataBytes(*d);
        m_bytesHeld = m_bytesHeld - std::min(m_bytesHeld, before) + d->bytes;
        anyNew = true;
      }
      // The byte limit is enforced once per band, after its planes, keeping the component just
      // filled.
      if (st == VX_OK) enforceByteLimit(key);
    }
  }
  // Runs after every break as well, freeing the copies held in records.
  for (size_t i = 0; i < recordCount; ++i) records[i].release();
  // Unlike absorb, the counter moves even when the load then stopped with an error, as long as
  // something was copied.
  if (anyNew) m_updateCount.fetch_add(1, std::memory_order_acq_rel);
  return st;
}

}  // namespace Vantrel
