/*
 * Enumerates plane descriptors on top of a subblock iterator of the chosen order, writing band and
 * plane straight into that iterator's own descriptor. For each subblock, bands run from 0 up to
 * the band count and planes from 0 to 31 within each band. init must succeed before reset, next or
 * skip do anything. skip carries plane overflow into band and band overflow into subblock
 * advances.
 */
#include "rz3/container/RZ3PlaneDescIter.h"

#include "rz3/container/RZ3ImageInfo.h"

namespace Vantrel {

bool RZ3PlaneDescIter::init(const RZ3ImageInfo& info, int orderKind) {
  m_iter = RZ3SubblockIter::create(orderKind);
  if (!m_iter || info.bandCount == 0) return false;
  m_bandCount = info.bandCount;
  if (!m_iter->init(info)) {
    m_iter.reset();
    return false;
  }
  reset();
  return true;
}

void RZ3PlaneDescIter::reset() {
  if (!m_iter) return;
  m_iter->reset();
  if (m_iter->isDone()) return;
  m_iter->desc().band = 0;
  m_iter->desc().plane = 0;
}

void RZ3PlaneDescIter::next() {
  if (isDone()) return;
  RZ3PlaneDesc& d = m_iter->desc();
  if (d.plane < 31) {
    ++d.plane;
    return;
  }
  d.plane = 0;
  if (d.band + 1 < m_bandCount) {
    ++d.band;
    return;
  }
  d.band = 0;
  m_iter->advance(1);
}

void RZ3PlaneDescIter::skip(uint64_t count) {
  if (isDone()) return;
  RZ3PlaneDesc& d = m_iter->desc();
  // Example with 3 bands at band 1, plane 30, skipping 5: c = 35, q = 1, plane 3, f = 2, sub = 0,
  // so the result is band 2, plane 3 of the same subblock.
  uint64_t c = static_cast<uint64_t>(d.plane) + count;  // count < 2^64 - 32 for any real skip
  if (c < count) c = UINT64_MAX;
  uint64_t q = c / 32;
  uint8_t plane = static_cast<uint8_t>(c % 32);
  uint64_t f = d.band + q;
  if (f < q) f = UINT64_MAX;
  uint64_t sub = f / m_bandCount;
  d.plane = plane;
  if (sub > 0) m_iter->advance(sub);
  if (!m_iter->isDone()) {
    m_iter->desc().band = static_cast<uint16_t>(f % m_bandCount);
    m_iter->desc().plane = plane;
  }
}

}  // namespace Vantrel
