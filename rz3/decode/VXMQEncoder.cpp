#include "rz3/decode/VXMQEncoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "foundation/base/VXUtilException.h"
#include "rz3/decode/RZ3DecodeStatus.h"

namespace Vantrel {

VXBacData::~VXBacData() { std::free(m_data); }

void VXBacData::append(const uint8_t* bytes, uint32_t count) {
  if (count == 0) return;
  if (uint64_t(m_length) + count > 0xFFFFFFFFull) throw VXUtilException(VX_ERR_NO_MEMORY);
  auto* grown = static_cast<uint8_t*>(std::realloc(m_data, size_t(m_length) + count));
  if (!grown) throw VXUtilException(VX_ERR_NO_MEMORY);
  std::memcpy(grown + m_length, bytes, count);
  m_data = grown;
  m_length += count;
}

void VXBacData::truncate(uint32_t length) {
  if (length < m_length) m_length = length;
}

void VXBacData::clear() {
  std::free(m_data);
  m_data = nullptr;
  m_length = 0;
}

uint8_t* VXBacData::release() {
  uint8_t* d = m_data;
  m_data = nullptr;
  m_length = 0;
  return d;
}

VXMQEncoder::VXMQEncoder() { m_ctx.reset(); }

namespace {

// Coder registers of one codeword. C holds the code bits as in the published
// encoder (bits 19-26 form the next output byte); the pending byte B is the
// last byte produced, kept back because a carry may still change it.
class Coder {
 public:
  Coder(uint8_t* scratch, uint32_t capacity, VXBacData& out) : m_buf(scratch), m_cap(capacity), m_out(out) {}

  void codeMps(RZ3MQContexts& ctx, unsigned cx) {
    const auto& e = RZ3MQTables::kQeTable[ctx.state[cx]];
    m_a -= e.qe;
    if ((m_a & 0x8000u) == 0) {
      if (m_a < e.qe)
        m_a = e.qe;
      else
        m_c += e.qe;
      ctx.state[cx] = e.nextMps;
      renormalize();
    } else {
      m_c += e.qe;
    }
  }

  void codeLps(RZ3MQContexts& ctx, unsigned cx) {
    const auto& e = RZ3MQTables::kQeTable[ctx.state[cx]];
    m_a -= e.qe;
    if (m_a < e.qe)
      m_c += e.qe;
    else
      m_a = e.qe;
    if (e.switchMps) ctx.mps[cx] = uint8_t(1 - ctx.mps[cx]);
    ctx.state[cx] = e.nextLps;
    renormalize();
  }

  // Terminates the codeword so that the decoder, which continues with 1-bits
  // after the last stored byte, reproduces every decision: pick the value in
  // [C, C + A) with the most trailing ones and flush it. The caller then drops
  // the trailing bytes that equal the decoder's own continuation.
  void finish() {
    const uint32_t t = m_c + m_a;
    m_c |= 0xFFFFu;
    if (m_c >= t) m_c -= 0x8000u;
    m_c <<= m_ct;
    byteOut();
    m_c <<= m_ct;
    byteOut();
    if (m_hasPending && m_pending != 0xFF) put(m_pending);
    m_hasPending = false;
    flushScratch();
  }

 private:
  void renormalize() {
    do {
      m_a <<= 1;
      m_c <<= 1;
      if (--m_ct == 0) byteOut();
    } while ((m_a & 0x8000u) == 0);
  }

  void byteOut() {
    if (m_hasPending && m_pending == 0xFF) {
      emitPending((m_c >> 20) & 0xFFu);
      m_c &= 0xFFFFFu;
      m_ct = 7;
      return;
    }
    if (m_c < 0x8000000u) {
      emitPending((m_c >> 19) & 0xFFu);
      m_c &= 0x7FFFFu;
      m_ct = 8;
      return;
    }
    // Carry into the pending byte.
    ++m_pending;
    if (m_pending == 0xFF) {
      m_c &= 0x7FFFFFFu;
      emitPending((m_c >> 20) & 0xFFu);
      m_c &= 0xFFFFFu;
      m_ct = 7;
    } else {
      emitPending((m_c >> 19) & 0xFFu);
      m_c &= 0x7FFFFu;
      m_ct = 8;
    }
  }

  // The pending byte becomes final (the first one, a placeholder that
  // only absorbs carries, is never emitted) and the new byte is kept back.
  void emitPending(uint32_t next) {
    if (m_hasPending) put(m_pending);
    m_hasPending = true;
    m_pending = uint8_t(next);
  }

  void put(uint8_t b) {
    if (m_used == m_cap) flushScratch();
    m_buf[m_used++] = b;
  }

  void flushScratch() {
    if (m_used) {
      m_out.append(m_buf, m_used);
      m_used = 0;
    }
  }

  uint8_t* m_buf;
  uint32_t m_cap;
  VXBacData& m_out;
  uint32_t m_used = 0;
  uint32_t m_a = 0x8000;
  uint32_t m_c = 0;
  int m_ct = 12;
  uint8_t m_pending = 0;
  bool m_hasPending = false;
};

}  // namespace

VXStatus VXMQEncoder::encode(const uint8_t* decisions, const uint8_t* contexts, uint32_t count,
                             VXBacData& out) {
  const uint32_t cap = std::max<uint32_t>(count, 10) + 4;
  std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[cap]);
  if (!scratch) return RZ3_DEC_ERR_NO_OBJECT;
  const uint32_t before = out.length();
  RZ3MQContexts saved = m_ctx;
  try {
    Coder coder(scratch.get(), cap, out);
    for (uint32_t i = 0; i < count; ++i) {
      const unsigned cx = contexts[i];
      if (decisions[i] == m_ctx.mps[cx])
        coder.codeMps(m_ctx, cx);
      else
        coder.codeLps(m_ctx, cx);
    }
    coder.finish();
    // Trailing bytes the decoder supplies by itself need not be stored: a
    // final 0xFF, and a final 0x7F after 0xFF (after which the 0xFF goes too).
    uint32_t len = out.length();
    const uint8_t* d = out.data();
    while (len > before) {
      if (d[len - 1] == 0xFF) {
        --len;
      } else if (d[len - 1] == 0x7F && len - 1 > before && d[len - 2] == 0xFF) {
        len -= 2;
      } else {
        break;
      }
    }
    out.truncate(len);
    // A codeword that trims to nothing is stored as the single byte 0xFF: the
    // decoder reads it exactly like the continuation it stands for.
    if (len == before) {
      const uint8_t ff = 0xFF;
      out.append(&ff, 1);
    }
  } catch (...) {
    m_ctx = saved;
    out.truncate(before);
    throw;
  }
  return VX_OK;
}

}  // namespace Vantrel
